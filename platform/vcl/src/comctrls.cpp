/*
 * A progress bar over a Qt widget, and a page control that shows one of its tab sheets at a time.
 * The progress bar's setters store a value and leave it to Apply to clamp it and pass it to Qt. A
 * sheet joins or leaves a page control through a change of parent, which leads to InsertPage or
 * RemovePage; these keep the page list and the sheet's back pointer in step. SetActivePage does
 * the switching, with visibility and keyboard focus.
 */
#include "vcl/comctrls.h"

#include <QPainter>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>

#include "rtl/exceptions.h"
#include "vcl/published.h"
#include "widgethost.h"

// ---- TProgressBar --------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* AOwner)
    : TWinControl(AOwner, vcl::detail::NewWidget<QProgressBar>()) {
    auto* bar = static_cast<QProgressBar*>(Widget());
    bar->setTextVisible(false);
    SetBounds(0, 0, 150, 16);
    Apply();
}

void TProgressBar::SetMin(int Value) {
    min_ = Value;
    Apply();
}

void TProgressBar::SetMax(int Value) {
    max_ = Value;
    Apply();
}

void TProgressBar::SetPosition(int Value) {
    position_ = Value;
    Apply();
}

// A Max below Min counts as Min here, which also keeps std::clamp's bounds in order, while max_
// itself is kept: Min 50 with Max 20 gives an empty range and position 50, and a later SetMin(0)
// gives 0 to 20 with position 20. A clamped position does not come back when the range grows
// again.
void TProgressBar::Apply() {
    const int top = std::max(min_, max_);
    position_ = std::clamp(position_, min_, top);
    auto* bar = static_cast<QProgressBar*>(Widget());
    if (top == min_) {
        // Qt shows an empty range as a busy animation that never ends; the
        // bar has nowhere to go, so it stays empty.
        bar->setRange(0, 1);
        bar->setValue(0);
        return;
    }
    // Range first: QProgressBar ignores a value outside its current range.
    bar->setRange(min_, top);
    bar->setValue(position_);
}

// ---- TTabSheet -------------------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
    SetColor(clBtnFace);
    SetVisible(false);
    // A page fills its page control's display area.
    SetAlign(alClient);
}

// The page control holds plain pointers, so a sheet freed on its own must take itself off the
// list. When the page control dies first, its destructor has already cleared pageControl_.
TTabSheet::~TTabSheet() {
    if (pageControl_ != nullptr) pageControl_->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* Value) { SetParent(Value); }

int TTabSheet::PageIndex() const {
    if (pageControl_ == nullptr) return -1;
    const auto& pages = pageControl_->pages_;
    const auto it = std::find(pages.begin(), pages.end(), this);
    return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

// pageControl_ still names the previous page control here. The sheet must leave that one before
// joining the new, because InsertPage overwrites the pointer and the old list would keep the
// sheet.
void TTabSheet::ParentChanged(TWinControl* OldParent) {
    TWinControl::ParentChanged(OldParent);
    if (pageControl_ != nullptr) pageControl_->RemovePage(this);
    if (auto* pc = dynamic_cast<TPageControl*>(Parent())) pc->InsertPage(this);
}

// ---- TPageControl ----------------------------------------------------------------------

namespace {
// Where the tab row and the frame would be.
constexpr int kTabRowHeight = 28;
constexpr int kFrame = 4;
}  // namespace

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
    SetColor(clBtnFace);
    SetBounds(0, 0, 289, 193);
    SetTabStop(true);
}

TPageControl::~TPageControl() {
    // The pages are freed with the other children after this body; they must
    // not reach back into this part of the object.
    for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
    pages_.clear();
    activePage_ = nullptr;
}

// The back pointer is set before SetActivePage, which refuses a page that belongs elsewhere. With
// no active page the newcomer becomes active.
void TPageControl::InsertPage(TTabSheet* Page) {
    pages_.push_back(Page);
    Page->pageControl_ = this;
    if (activePage_ == nullptr)
        SetActivePage(Page);
    else
        Page->SetVisible(false);
}

void TPageControl::RemovePage(TTabSheet* Page) {
    const auto it = std::find(pages_.begin(), pages_.end(), Page);
    if (it == pages_.end()) return;
    const auto index = it - pages_.begin();
    pages_.erase(it);
    Page->pageControl_ = nullptr;
    if (activePage_ != Page) return;
    // Cleared first so that SetActivePage does not touch the leaving page, which may be in its
    // destructor. The page that followed takes over, or else the new last one: of three pages,
    // removing active index 1 activates the old index 2, and removing active index 2 gives min(2,
    // 1) = 1.
    activePage_ = nullptr;
    if (!pages_.empty() && !ComponentState().Contains(csDestroying))
        SetActivePage(
            pages_[static_cast<std::size_t>(std::min<std::ptrdiff_t>(index, PageCount() - 1))]);
}

namespace {

// The first control below Parent, in tab order, that Tab would stop at:
// containers that are no tab stop themselves are looked into.
TWinControl* FirstTabStop(const TWinControl* Parent) {
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        auto* w = dynamic_cast<TWinControl*>(Parent->Controls(i));
        // A control that cannot take focus is skipped together with everything inside it.
        if (w == nullptr || !w->CanFocus()) continue;
        if (w->TabStop()) return w;
        if (TWinControl* inner = FirstTabStop(w)) return inner;
    }
    return nullptr;
}

}  // namespace

void TPageControl::SetActivePage(TTabSheet* Page) {
    // A page of another control is ignored without an error.
    if (Page != nullptr && Page->pageControl_ != this) return;
    if (Page == activePage_) return;
    TTabSheet* old = activePage_;
    // The keyboard follows the pages: focus on the page being hidden moves to
    // the first tab stop of the page being shown, not to whatever control
    // comes next in the window's focus chain.
    QWidget* focus = Widget()->window()->focusWidget();
    // Worked out before any page is hidden, since Qt moves the focus away from a widget being
    // hidden.
    const bool focusOnOld = old != nullptr && focus != nullptr &&
                            (focus == old->Widget() || old->Widget()->isAncestorOf(focus));
    activePage_ = Page;
    if (Page != nullptr) {
        Page->SetVisible(true);
        vcl::detail::Raise(Page->Widget());
    }
    if (old != nullptr) old->SetVisible(false);
    if (focusOnOld && Page != nullptr)
        if (TWinControl* first = FirstTabStop(Page)) first->Widget()->setFocus(Qt::TabFocusReason);
}

int TPageControl::ActivePageIndex() const {
    return activePage_ == nullptr ? -1 : activePage_->PageIndex();
}

void TPageControl::SetActivePageIndex(int Index) {
    // -1 deselects, matching what ActivePageIndex returns without an active page; other indexes
    // outside the list throw.
    if (Index == -1) return SetActivePage(nullptr);
    if (Index < 0 || Index >= PageCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    SetActivePage(pages_[static_cast<std::size_t>(Index)]);
}

// Keeps the pages clear of the tab row and the frame: a rectangle from (0, 0) to (289, 193)
// becomes (4, 28) to (285, 189).
void TPageControl::AdjustClientRect(TRect& Rect) const {
    Rect = TRect(Rect.Left + kFrame, Rect.Top + kTabRowHeight, Rect.Right - kFrame,
                 Rect.Bottom - kFrame);
}

void TPageControl::PaintWindow(QPainter& Painter, const TRect& Clip) {
    TWinControl::PaintWindow(Painter, Clip);
    // The frame around the pages; no tabs are drawn.
    const QColor light = QColor::fromRgb(vcl::ToQRgb(clBtnHighlight));
    const QColor dark = QColor::fromRgb(vcl::ToQRgb(clBtnShadow));
    // Two pixels outside the page area on each side, so that the pages do not cover the lines; at
    // 289 by 193 this is (2, 26) to (287, 191). Right and Bottom are exclusive, hence the - 1
    // below.
    const TRect r(kFrame - 2, kTabRowHeight - 2, Width() - kFrame + 2, Height() - kFrame + 2);
    if (r.IsEmpty()) return;
    Painter.fillRect(r.Left, r.Top, r.Width(), 1, light);
    Painter.fillRect(r.Left, r.Top, 1, r.Height(), light);
    Painter.fillRect(r.Left, r.Bottom - 1, r.Width(), 1, dark);
    Painter.fillRect(r.Right - 1, r.Top, 1, r.Height(), dark);
}

// ---- Published properties -----------------------------------------------------------------

namespace vcl::comctrls {

// The static locals make each registration here happen once, however often this is called.
void RegisterClasses() {
    controls::RegisterClasses();
    static const Published<TProgressBar, TWinControl> progressBarClass(
        "TProgressBar", [](ClassDecl<TProgressBar>& c) {
            c.Property("Align", &TProgressBar::Align, &TProgressBar::SetAlign, alNone);
            c.Property("Enabled", &TProgressBar::Enabled, &TProgressBar::SetEnabled, true);
            c.Property("Min", &TProgressBar::Min, &TProgressBar::SetMin, 0);
            c.Property("Max", &TProgressBar::Max, &TProgressBar::SetMax, 100);
            c.Property("Position", &TProgressBar::Position, &TProgressBar::SetPosition, 0);
            c.Property("Step", &TProgressBar::Step, &TProgressBar::SetStep, 10);
            c.Property("TabOrder", &TProgressBar::TabOrder, &TProgressBar::SetTabOrder).NotStored();
            c.Property("Visible", &TProgressBar::Visible, &TProgressBar::SetVisible, true);
        });
    static const Published<TTabSheet, TWinControl> tabSheetClass(
        "TTabSheet", [](ClassDecl<TTabSheet>& c) {
            c.Property("Caption", &TTabSheet::Caption, &TTabSheet::SetCaption, std::string());
            c.Property("Enabled", &TTabSheet::Enabled, &TTabSheet::SetEnabled, true);
            c.Property("Font", &TTabSheet::Font, &TTabSheet::SetFont)
                .StoredWhen([](const TTabSheet& x) { return !x.ParentFont(); });
            c.Property("ParentFont", &TTabSheet::ParentFont, &TTabSheet::SetParentFont, true);
        });
    static const Published<TPageControl, TWinControl> pageControlClass(
        "TPageControl", [](ClassDecl<TPageControl>& c) {
            // The setter drops a sheet that is not on this control, so the value takes effect only
            // if the sheet has been parented here before.
            c.Property("ActivePage", &TPageControl::ActivePage, &TPageControl::SetActivePage);
            c.Property("Align", &TPageControl::Align, &TPageControl::SetAlign, alNone);
            c.Property("Enabled", &TPageControl::Enabled, &TPageControl::SetEnabled, true);
            c.Property("Font", &TPageControl::Font, &TPageControl::SetFont)
                .StoredWhen([](const TPageControl& x) { return !x.ParentFont(); });
            c.Property("ParentFont", &TPageControl::ParentFont, &TPageControl::SetParentFont, true);
            c.Property("TabOrder", &TPageControl::TabOrder, &TPageControl::SetTabOrder).NotStored();
            c.Property("Visible", &TPageControl::Visible, &TPageControl::SetVisible, true);
        });
}

}  // namespace vcl::comctrls
