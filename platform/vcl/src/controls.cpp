/*
 * Gives controls their geometry, inherited font and colour, alignment, focus and painting on top
 * of Qt widgets. A TWinControl holds a QWidget; a TGraphicControl has none and draws into its own
 * QImage, which the parent copies into its widget. Qt events enter through HostWidget and pass
 * through WidgetAccess to the control; painting ends up in PaintWidget, which fills the face and
 * then shows the graphic children. Changes go the other way: a setter stores the value and calls a
 * hook such as BoundsChanged, which updates the widget, and aligned controls have the parent lay
 * out its children again in AlignControls.
 */
#include "vcl/controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>

#include "rtl/exceptions.h"
#include "vcl/eventloop.h"
#include "vcl/published.h"
#include "widgethost.h"

// Lets the host widget reach the control's private paint and event entry points.
class WidgetAccess {
public:
    static void Paint(TWinControl* c, QPainter& p, const TRect& clip) { c->PaintWidget(p, clip); }
    static void Resized(TWinControl* c, int w, int h) { c->WidgetResized(w, h); }
    static bool CloseRequested(TWinControl* c) { return c->WidgetCloseRequested(); }
    static bool DialogKey(TWinControl* c, bool escape) { return c->DialogKey(escape); }
};

namespace vcl::detail {

HostWidget::HostWidget(bool window) : QWidget(nullptr, window ? Qt::Window : Qt::Widget) {
    // Tells Qt not to clear the area before paintEvent, so the control has to cover all of the
    // clip itself, as PaintWindow does with a plain fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void HostWidget::paintEvent(QPaintEvent* e) {
    if (control == nullptr) return;
    QPainter p(this);
    const QRect r = e->rect();
    // QRect's right and bottom name the last pixel inside, while TRect's lie one past it. An
    // update at x 10 with width 5 gives right() 14 and so Right 15.
    WidgetAccess::Paint(control, p, TRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1));
}

void HostWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (control != nullptr && isWindow())
        WidgetAccess::Resized(control, e->size().width(), e->size().height());
}

void HostWidget::closeEvent(QCloseEvent* e) {
    // The control decides (and hides the window itself when it should).
    e->ignore();
    if (control != nullptr) {
        TWinControl* c = control;
        vcl::Guarded(c, [c] { WidgetAccess::CloseRequested(c); });
    }
}

void HostWidget::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool escape = e->key() == Qt::Key_Escape;
    // Enter on the numeric keypad carries this modifier and counts as plain Enter, while
    // Shift+Enter and the like go on to Qt.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if (control != nullptr && (enter || escape) && mods == Qt::NoModifier) {
        bool handled = false;
        TWinControl* c = control;
        vcl::Guarded(c, [&] { handled = WidgetAccess::DialogKey(c, escape); });
        if (handled) {
            e->accept();
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

namespace {

// Where Guarded sends what escapes a paint: shown once the paint is over.
void ReportLater(std::exception_ptr error) {
    QMetaObject::invokeMethod(
        qApp,
        [error] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                vcl::HandleEventException(nullptr);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

void Raise(QWidget* w) {
    // The offscreen platform cannot stack windows and says so on every call.
    if (!w->isWindow() || QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

// Keeps exceptions from running through Qt's event code, which does not support them, and lets the
// caller carry on, as PaintNow must to reset painting_.
void PaintGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        ReportLater(std::current_exception());
    }
}

}  // namespace vcl::detail

using vcl::detail::HostWidget;

// ---- TControl ----------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), font_(std::make_unique<TFont>()) {
    font_->OnChange = TNotifyEvent(this, &TControl::FontChange);
}

TControl::~TControl() {
    if (parent_ != nullptr) {
        TWinControl* p = parent_;
        parent_ = nullptr;
        p->RemoveControl(this);
    }
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == parent_) return;
    if (AParent != nullptr) {
        if (AParent == this) throw EInvalidOperation("A control cannot be its own parent");
        // Without this check the parent chain could form a loop, and the walks up it, as in
        // ContainsControl or CanFocus, would not end.
        if (auto* self = dynamic_cast<TWinControl*>(this);
            self != nullptr && self->ContainsControl(AParent))
            throw EInvalidOperation("A control cannot be the parent of its own parent");
    }
    TWinControl* old = parent_;
    if (old != nullptr) {
        parent_ = nullptr;
        old->RemoveControl(this);
    }
    parent_ = AParent;
    if (AParent != nullptr) AParent->InsertControl(this);
    // Font and colour are taken over before ParentChanged, which attaches the widget and may show
    // it, so it appears with its final looks.
    if (parentFont_ && AParent != nullptr) ParentFontChanged();
    if (parentColor_ && AParent != nullptr) ParentColorChanged();
    ParentChanged(old);
    if (AParent != nullptr && align_ != alNone) RequestAlign();
}

void TControl::ParentChanged(TWinControl*) {}

// Meant for changes from outside the layout: an aligned control asks the parent to lay out again,
// which may override the new position. AlignControls calls ApplyBounds instead, so that placing a
// child does not ask for another layout.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
    ApplyBounds(ALeft, ATop, AWidth, AHeight);
    if (align_ != alNone) RequestAlign();
}

void TControl::ApplyBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
    left_ = ALeft;
    top_ = ATop;
    width_ = AWidth;
    height_ = AHeight;
    BoundsChanged();
}

TRect TControl::ClientRect() const { return TRect(0, 0, width_, height_); }

// Keeps the difference between outer and client width. With a width of 200 and a client width of
// 190, asking for 300 sets the width to 200 - 190 + 300 = 310.
void TControl::SetClientWidth(int Value) { SetWidth(width_ - ClientWidth() + Value); }

void TControl::SetClientHeight(int Value) { SetHeight(height_ - ClientHeight() + Value); }

void TControl::SetAlign(TAlign Value) {
    if (Value == align_) return;
    const TAlign old = align_;
    align_ = Value;
    if (old != alNone || Value != alNone) RequestAlign();
}

void TControl::SetVisible(bool Value) {
    if (Value == visible_) return;
    visible_ = Value;
    VisibleChanged();
    if (align_ != alNone) RequestAlign();
}

bool TControl::Showing() const { return visible_ && parent_ != nullptr && parent_->Showing(); }

void TControl::SetEnabled(bool Value) {
    if (Value == enabled_) return;
    enabled_ = Value;
    EnabledChanged();
}

void TControl::SetColor(TColor Value) {
    // An explicit colour ends the inheritance, even when it equals the current one.
    parentColor_ = false;
    if (Value == color_) return;
    color_ = Value;
    ColorChanged();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_) c->ParentColorChanged();
}

void TControl::SetParentColor(bool Value) {
    if (Value == parentColor_) return;
    parentColor_ = Value;
    if (Value && parent_ != nullptr) ParentColorChanged();
}

void TControl::ParentColorChanged() {
    if (!parentColor_ || parent_ == nullptr) return;
    const TColor c = parent_->color_;
    if (c == color_) return;
    color_ = c;
    ColorChanged();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* child : self->controls_) child->ParentColorChanged();
}

void TControl::SetFont(TFont* Value) {
    if (Value != nullptr) font_->Assign(Value);
}

void TControl::SetParentFont(bool Value) {
    if (Value == parentFont_) return;
    parentFont_ = Value;
    if (Value && parent_ != nullptr) ParentFontChanged();
}

void TControl::ParentFontChanged() {
    if (!parentFont_ || parent_ == nullptr) return;
    // Assign reports back through OnChange to FontChange, which would take the copy for a font set
    // on this control and clear parentFont_ if this flag were not set. It is reset on failure too,
    // or later real changes would be mistaken for inherited ones.
    copyingParentFont_ = true;
    try {
        font_->Assign(parent_->font_.get());
    } catch (...) {
        copyingParentFont_ = false;
        throw;
    }
    copyingParentFont_ = false;
}

void TControl::FontChange(TObject*) {
    if (!copyingParentFont_) parentFont_ = false;
    FontChanged();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_) c->ParentFontChanged();
}

void TControl::SetText(const std::string& Value) {
    if (Value == GetText()) return;
    text_ = Value;
    TextChanged();
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::Invalidate() {}

void TControl::Update() {}

void TControl::Loaded() {
    TComponent::Loaded();
    if (align_ != alNone) RequestAlign();
}

void TControl::RequestAlign() {
    if (parent_ != nullptr) parent_->AlignControls();
}

// ---- TWinControl ---------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner)
    : TWinControl(AOwner, vcl::detail::NewWidget<HostWidget>(false)) {}

// Takes ownership of Widget, which must not be null and is deleted in the destructor. Only a
// HostWidget gets a pointer back to the control.
TWinControl::TWinControl(TComponent* AOwner, QWidget* Widget) : TControl(AOwner), widget_(Widget) {
    if (auto* host = dynamic_cast<HostWidget*>(widget_)) host->control = this;
    widget_->hide();
    widget_->setAutoFillBackground(false);
    // The widget starts out with the control's font and colours.
    TWinControl::FontChanged();
    TWinControl::ColorChanged();
}

// Created on first use as a context object for signal connections. Qt drops a connection when its
// context is deleted, which is how DetachSignals ends all those made with it at once.
QObject* TWinControl::SignalContext() {
    if (signalContext_ == nullptr) signalContext_ = new QObject();
    return signalContext_;
}

void TWinControl::DetachSignals() {
    delete signalContext_;
    signalContext_ = nullptr;
}

TWinControl::~TWinControl() {
    // With csDestroying set, RemoveControl and AlignControls skip repaint and layout as the
    // children leave one by one.
    Destroying();
    if (auto* host = dynamic_cast<HostWidget*>(widget_)) host->control = nullptr;
    // A parent frees its children, whoever owns them; each leaves this list
    // (and its owner's) as it goes.
    while (!controls_.empty()) controls_.back()->Free();
    if (parent_ != nullptr) {
        TWinControl* p = parent_;
        parent_ = nullptr;
        p->RemoveControl(this);
    }
    DetachSignals();
    // Must come after the children are freed: their widgets are Qt children of this one, and Qt
    // would delete those along with it.
    delete widget_;
    widget_ = nullptr;
}

bool TWinControl::ContainsControl(const TControl* Control) const {
    for (const TControl* c = Control; c != nullptr; c = c->Parent())
        if (c->Parent() == this) return true;
    return false;
}

void TWinControl::InsertControl(TControl* Control) { controls_.push_back(Control); }

void TWinControl::RemoveControl(TControl* Control) {
    auto it = std::find(controls_.begin(), controls_.end(), Control);
    if (it == controls_.end()) return;
    controls_.erase(it);
    if (ComponentState().Contains(csDestroying)) return;
    // A graphic control has no widget of its own, so Qt does not know that its area needs
    // painting; where a widget leaves, Qt sees to that itself.
    if (dynamic_cast<TGraphicControl*>(Control) != nullptr) {
        const TRect r = Control->BoundsRect();
        widget_->update(r.Left, r.Top, r.Width(), r.Height());
    }
    if (Control->Align() != alNone) AlignControls();
}

void TWinControl::DisableAlign() { ++alignDisabled_; }

// Calls nest. After two DisableAlign calls the first EnableAlign leaves the count at 1 and does
// nothing; the second reaches 0 and lays out if a request came in meanwhile. An EnableAlign
// without a matching DisableAlign is ignored.
void TWinControl::EnableAlign() {
    if (alignDisabled_ > 0 && --alignDisabled_ == 0 && alignPending_) AlignControls();
}

void TWinControl::Realign() { AlignControls(); }

void TWinControl::AdjustClientRect(TRect&) const {}

void TWinControl::AlignControls() {
    if (ComponentState().Contains(csDestroying)) return;
    // A layout asked for while one runs, while disabled or while loading is only noted in
    // alignPending_. The aligning_ test also stops the recursion that a child's SetBounds would
    // start from within ApplyBounds.
    if (aligning_ || alignDisabled_ > 0 || ComponentState().Contains(csLoading)) {
        alignPending_ = true;
        return;
    }
    alignPending_ = false;
    aligning_ = true;
    TRect r = ClientRect();
    AdjustClientRect(r);
    // Copy: laying a child out may run code that changes the list.
    const std::vector<TControl*> children = controls_;
    try {
        // Each pass cuts strips off r, so top and bottom get the full width, left and right the
        // height between them, and client the rest. In 200 by 100, an alTop child 20 high, an
        // alLeft child 50 wide and an alClient child end up at (0, 0, 200, 20), (0, 20, 50, 80)
        // and (50, 20, 150, 80), given as left, top, width and height.
        for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
            for (TControl* c : children) {
                if (c->align_ != pass || !c->visible_) continue;
                if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
                // Read before ApplyBounds, whose hooks may change the size again. If the strips
                // need more room than there is, the rest of r turns negative and ApplyBounds
                // clamps the size to 0.
                const int w = c->width_, h = c->height_;
                switch (pass) {
                    case alTop:
                        c->ApplyBounds(r.Left, r.Top, r.Width(), h);
                        r.Top += h;
                        break;
                    case alBottom:
                        c->ApplyBounds(r.Left, r.Bottom - h, r.Width(), h);
                        r.Bottom -= h;
                        break;
                    case alLeft:
                        c->ApplyBounds(r.Left, r.Top, w, r.Height());
                        r.Left += w;
                        break;
                    case alRight:
                        c->ApplyBounds(r.Right - w, r.Top, w, r.Height());
                        r.Right -= w;
                        break;
                    default:
                        c->ApplyBounds(r.Left, r.Top, r.Width(), r.Height());
                        break;
                }
            }
        }
    } catch (...) {
        aligning_ = false;
        throw;
    }
    aligning_ = false;
}

bool TWinControl::Focused() const {
    return widget_ != nullptr && widget_->window()->focusWidget() == widget_;
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c != nullptr; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    const TWinControl* top = this;
    while (top->Parent() != nullptr) top = top->Parent();
    return top->IsForm();
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    widget_->setFocus(Qt::OtherFocusReason);
}

void TWinControl::SetTabStop(bool Value) {
    tabStop_ = Value;
    Qt::FocusPolicy policy = widget_->focusPolicy();
    // StrongFocus accepts both Tab and click. Switching the tab stop off removes just the Tab bit
    // and leaves click focus as it was.
    if (Value)
        policy = Qt::StrongFocus;
    else
        policy = static_cast<Qt::FocusPolicy>(policy & ~Qt::TabFocus);
    widget_->setFocusPolicy(policy);
}

// Counts windowed siblings only. With the children label, edit and button, where the label is a
// graphic control, the button's order is 1; without a parent the answer is -1.
int TWinControl::TabOrder() const {
    if (parent_ == nullptr) return -1;
    int i = 0;
    for (TControl* c : parent_->controls_) {
        if (c == this) return i;
        if (dynamic_cast<TWinControl*>(c) != nullptr) ++i;
    }
    return -1;
}

// Positions are counted with this control taken out. Of A, B and C, moving C to 0 gives C, A, B; a
// negative value or one past the end puts it last. AlignControls follows the same list, so the
// order of aligned siblings can change too at the next layout.
void TWinControl::SetTabOrder(int Value) {
    if (parent_ == nullptr) return;
    auto& list = parent_->controls_;
    list.erase(std::find(list.begin(), list.end(), this));
    // Insert before the Value-th windowed sibling; other siblings keep their places.
    auto pos = list.end();
    int i = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (dynamic_cast<TWinControl*>(*it) == nullptr) continue;
        if (i++ == Value) {
            pos = it;
            break;
        }
    }
    list.insert(pos, this);
    parent_->ApplyTabOrder();
}

void TWinControl::ApplyTabOrder() {
    QWidget* previous = nullptr;
    for (TControl* c : controls_) {
        auto* w = dynamic_cast<TWinControl*>(c);
        if (w == nullptr) continue;
        if (previous != nullptr) QWidget::setTabOrder(previous, w->widget_);
        previous = w->widget_;
    }
}

void TWinControl::Invalidate() {
    // The images hold the parent's colour as their background, so they have to be painted anew
    // along with the face.
    for (TControl* c : controls_)
        if (auto* g = dynamic_cast<TGraphicControl*>(c)) g->invalid_ = true;
    widget_->update();
}

void TWinControl::Update() {
    if (widget_->isVisible()) widget_->repaint();
    // The repaint reaches PaintWidget, which clears invalid_ on the children it paints; those left
    // over, for instance because the widget is hidden, are painted here.
    for (TControl* c : controls_)
        if (auto* g = dynamic_cast<TGraphicControl*>(c); g != nullptr && g->invalid_) g->Update();
}

void TWinControl::Loaded() {
    TControl::Loaded();
    AlignControls();
}

void TWinControl::BoundsChanged() {
    ApplyGeometry();
    AlignControls();
}

void TWinControl::ApplyGeometry() { widget_->setGeometry(Left(), Top(), Width(), Height()); }

void TWinControl::VisibleChanged() {
    // A Qt widget without a parent would open as a window of its own.
    if (parent_ != nullptr) widget_->setVisible(Visible());
}

void TWinControl::EnabledChanged() { widget_->setEnabled(Enabled()); }

void TWinControl::ColorChanged() {
    QPalette pal = widget_->palette();
    const QColor c = QColor::fromRgb(vcl::ToQRgb(Color()));
    pal.setColor(QPalette::Base, c);
    pal.setColor(QPalette::Window, c);
    widget_->setPalette(pal);
    Invalidate();
}

void TWinControl::FontChanged() {
    widget_->setFont(Font()->ToQFont());
    QPalette pal = widget_->palette();
    const QColor c = QColor::fromRgb(vcl::ToQRgb(Font()->Color()));
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    widget_->setPalette(pal);
}

void TWinControl::ParentChanged(TWinControl*) { AttachWidget(); }

void TWinControl::AttachWidget() {
    if (parent_ == nullptr) {
        widget_->hide();
        widget_->setParent(nullptr);
        return;
    }
    // In Qt, setParent hides the widget and moves it to the origin of the new parent, so geometry
    // and visibility have to be set again.
    widget_->setParent(parent_->widget_);
    ApplyGeometry();
    widget_->setVisible(Visible());
    parent_->ApplyTabOrder();
}

bool TWinControl::DialogKey(bool Escape) {
    TWinControl* top = this;
    while (top->Parent() != nullptr) top = top->Parent();
    // A form that gets here has not handled the key itself; without this test it would pass the
    // key to itself forever.
    if (top == this || !top->IsForm()) return false;
    return WidgetAccess::DialogKey(top, Escape);
}

void TWinControl::WidgetResized(int, int) {}

bool TWinControl::WidgetCloseRequested() { return true; }

void TWinControl::PaintWindow(QPainter& Painter, const TRect& Clip) {
    Painter.fillRect(Clip.Left, Clip.Top, Clip.Width(), Clip.Height(),
                     QColor::fromRgb(vcl::ToQRgb(Color())));
}

void TWinControl::PaintWidget(QPainter& Painter, const TRect& Clip) {
    vcl::detail::PaintGuarded([&] { PaintWindow(Painter, Clip); });
    const std::vector<TControl*> children = controls_;
    for (TControl* c : children) {
        auto* g = dynamic_cast<TGraphicControl*>(c);
        if (g == nullptr || !g->Visible() || g->Width() == 0 || g->Height() == 0) continue;
        const TRect b = g->BoundsRect();
        if (b.Right <= Clip.Left || b.Left >= Clip.Right || b.Bottom <= Clip.Top ||
            b.Top >= Clip.Bottom)
            continue;
        if (g->invalid_) g->PaintNow();
        // PaintNow runs Paint, which may have removed the control, so it is looked up before it is
        // used again.
        if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
        if (QImage* image = g->Surface()) Painter.drawImage(b.Left, b.Top, *image);
        g->showRequested_ = false;
    }
}

// ---- TGraphicControl ---------------------------------------------------------------

class TGraphicControl::ControlCanvas : public TCanvas {
public:
    explicit ControlCanvas(TGraphicControl* owner) : owner_(owner) {}

protected:
    QImage* Surface() const override { return owner_->Surface(); }
    void Changed(const TRect&) override { owner_->SurfaceChanged(); }

private:
    TGraphicControl* owner_;
};

TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TControl(AOwner),
      image_(std::make_unique<QImage>()),
      canvas_(std::make_unique<ControlCanvas>(this)) {}

TGraphicControl::~TGraphicControl() {
    // The parent shows its own face again where the control was (it cannot
    // tell from ~TControl that this was a windowless control).
    if (Parent() != nullptr && !Parent()->ComponentState().Contains(csDestroying)) {
        const TRect b = BoundsRect();
        Parent()->Widget()->update(b.Left, b.Top, b.Width(), b.Height());
    }
}

TCanvas* TGraphicControl::Canvas() const { return canvas_.get(); }

// Null for an empty control. A change of size replaces the image, which loses what was drawn and
// sets invalid_ so that Paint runs again. The format has no alpha, so the control is opaque and
// starts out in the parent's colour.
QImage* TGraphicControl::Surface() {
    if (Width() <= 0 || Height() <= 0) return nullptr;
    if (image_->width() != Width() || image_->height() != Height()) {
        QImage next(Width(), Height(), QImage::Format_RGB32);
        const TColor back = Parent() != nullptr ? Parent()->Color() : Color();
        next.fill(QColor::fromRgb(vcl::ToQRgb(back)));
        *image_ = std::move(next);
        invalid_ = true;
    }
    return image_.get();
}

void TGraphicControl::SurfaceChanged() {
    // One pending request covers all drawing done up to the next show, where PaintWidget resets
    // showRequested_.
    if (painting_ || showRequested_ || Parent() == nullptr || !Visible()) return;
    showRequested_ = true;
    const TRect b = BoundsRect();
    Parent()->Widget()->update(b.Left, b.Top, b.Width(), b.Height());
}

void TGraphicControl::Invalidate() {
    invalid_ = true;
    if (Parent() == nullptr) return;
    const TRect b = BoundsRect();
    Parent()->Widget()->update(b.Left, b.Top, b.Width(), b.Height());
}

void TGraphicControl::Update() {
    if (!invalid_) return;
    // The repaint leads through PaintWidget to PaintNow at once. If the widget is hidden or the
    // control lies outside what is painted, invalid_ stays set and the image is painted directly
    // below.
    if (Parent() != nullptr && Parent()->Widget()->isVisible() && Visible()) {
        const TRect b = BoundsRect();
        Parent()->Widget()->repaint(b.Left, b.Top, b.Width(), b.Height());
    }
    if (invalid_) PaintNow();
}

void TGraphicControl::PaintNow() {
    // Surface may set invalid_ itself, so the flag is cleared after it. Clearing it before Paint
    // lets an Invalidate from inside Paint count for a further round. painting_ keeps a nested
    // call, such as an Update from within Paint, from recursing.
    QImage* image = Surface();
    invalid_ = false;
    if (image == nullptr || painting_) return;
    const TColor back = Parent() != nullptr ? Parent()->Color() : Color();
    image->fill(QColor::fromRgb(vcl::ToQRgb(back)));
    painting_ = true;
    vcl::detail::PaintGuarded([this] { Paint(); });
    painting_ = false;
}

// The fields already hold the new bounds when this runs, so the old place is no longer known and
// the whole parent widget is updated.
void TGraphicControl::BoundsChanged() {
    // Repaint where the control was and where it is now.
    if (Parent() != nullptr) Parent()->Widget()->update();
    Invalidate();
}

void TGraphicControl::VisibleChanged() {
    if (Parent() == nullptr) return;
    const TRect b = BoundsRect();
    Parent()->Widget()->update(b.Left, b.Top, b.Width(), b.Height());
    if (Visible()) invalid_ = true;
}

void TGraphicControl::ParentChanged(TWinControl* OldParent) {
    if (OldParent != nullptr) {
        const TRect b = BoundsRect();
        OldParent->Widget()->update(b.Left, b.Top, b.Width(), b.Height());
    }
    Invalidate();
}

// ---- Form tree for form files and published properties -------------------------------

namespace {

// Lists what belongs to the form under container: its child controls in order, without those that
// root does not own, such as the inner parts of a composite control. For the root itself,
// non-visual components and parentless controls follow, so nothing is listed twice.
std::vector<TComponent*> FormChildren(TComponent* container, TComponent* root) {
    std::vector<TComponent*> out;
    if (auto* w = dynamic_cast<TWinControl*>(container)) {
        for (int i = 0; i < w->ControlCount(); ++i)
            if (w->Controls(i)->Owner() == root) out.push_back(w->Controls(i));
    }
    if (container == root) {
        // Then everything the root owns that no parent holds.
        for (int i = 0; i < root->ComponentCount(); ++i) {
            TComponent* c = root->Components(i);
            auto* ctl = dynamic_cast<TControl*>(c);
            if (ctl == nullptr || ctl->Parent() == nullptr) out.push_back(c);
        }
    }
    return out;
}

void PlaceChild(TComponent* child, TComponent* container) {
    auto* ctl = dynamic_cast<TControl*>(child);
    auto* parent = dynamic_cast<TWinControl*>(container);
    if (ctl != nullptr && parent != nullptr) ctl->SetParent(parent);
}

}  // namespace

namespace vcl::controls {

void RegisterClasses() {
    graphics::RegisterClasses();
    SetFormTreeHooks(FormTreeHooks{PlaceChild, FormChildren});
    // Static locals register each class once, however often this function runs, and the base comes
    // before the classes built on it.
    static const Published<TControl, TComponent> controlClass(
        "TControl", [](ClassDecl<TControl>& c) {
            c.Property("Left", &TControl::Left, &TControl::SetLeft);
            c.Property("Top", &TControl::Top, &TControl::SetTop);
            c.Property("Width", &TControl::Width, &TControl::SetWidth);
            c.Property("Height", &TControl::Height, &TControl::SetHeight);
        });
    static const Published<TWinControl, TControl> winControlClass("TWinControl");
    static const Published<TGraphicControl, TControl> graphicControlClass("TGraphicControl");
}

}  // namespace vcl::controls
