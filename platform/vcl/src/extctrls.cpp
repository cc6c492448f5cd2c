/*
 * Implements a bevelled panel and an interval timer, and registers the published properties of
 * both. The panel's setters store a value and ask for a repaint, preceded by a realignment where
 * the room for children changes. The timer's setters lead to UpdateTimer, which starts or stops a
 * Ticker; that object posts an event per timeout and calls back into Tick, which runs OnTimer.
 * Timer and ticker point at each other, and whichever goes first clears the link.
 */
#include "vcl/extctrls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

#include "vcl/eventloop.h"
#include "vcl/published.h"

// ---- TPanel ----------------------------------------------------------------------

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
    SetColor(clBtnFace);
    SetBounds(0, 0, 185, 41);
}

void TPanel::SetBevelOuter(TBevelCut Value) {
    bevelOuter_ = Value;
    Realign();
    Invalidate();
}

void TPanel::SetBevelInner(TBevelCut Value) {
    bevelInner_ = Value;
    Realign();
    Invalidate();
}

void TPanel::SetBevelWidth(int Value) {
    // Zero and negative widths become 1; a bevel is switched off with bvNone instead.
    bevelWidth_ = std::max(Value, 1);
    Realign();
    Invalidate();
}

void TPanel::SetBorderWidth(int Value) {
    borderWidth_ = std::max(Value, 0);
    Realign();
    Invalidate();
}

void TPanel::SetAlignment(TAlignment Value) {
    alignment_ = Value;
    Invalidate();
}

void TPanel::TextChanged() { Invalidate(); }

// Must take off the same amounts as PaintWindow, or aligned children would cover the bevels. With
// a border of 2, a bevel width of 1 and only the outer bevel set, the inset is 3, so 185 by 41
// leaves 179 by 35. A bvSpace bevel counts too.
void TPanel::AdjustClientRect(TRect& Rect) const {
    int inset = borderWidth_;
    if (bevelOuter_ != bvNone) inset += bevelWidth_;
    if (bevelInner_ != bvNone) inset += bevelWidth_;
    Rect = TRect(Rect.Left + inset, Rect.Top + inset, Rect.Right - inset, Rect.Bottom - inset);
}

namespace {

// Light edges top and left, dark edges bottom and right, Width pixels deep;
// R shrinks by Width on every side.
void Frame3D(QPainter& p, TRect& r, TColor top, TColor bottom, int width) {
    const QColor t = QColor::fromRgb(vcl::ToQRgb(top)), b = QColor::fromRgb(vcl::ToQRgb(bottom));
    // Stops once nothing is left: a width of 10 on a wide rectangle 6 pixels high ends after three
    // rounds. The dark edges are drawn last and so own the corners they share with the light ones.
    for (int i = 0; i < width && !r.IsEmpty(); ++i) {
        p.fillRect(r.Left, r.Top, r.Width(), 1, t);
        p.fillRect(r.Left, r.Top, 1, r.Height(), t);
        p.fillRect(r.Left, r.Bottom - 1, r.Width(), 1, b);
        p.fillRect(r.Right - 1, r.Top, 1, r.Height(), b);
        r = TRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    }
}

// Shrinks r for the next layer. bvSpace takes the room without drawing, and a lowered bevel is a
// raised one with its colours swapped.
void Bevel(QPainter& p, TRect& r, TBevelCut cut, int width) {
    if (cut == bvNone) return;
    if (cut == bvSpace) {
        r = TRect(r.Left + width, r.Top + width, r.Right - width, r.Bottom - width);
        return;
    }
    const bool raised = cut == bvRaised;
    Frame3D(p, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
            width);
}

}  // namespace

// Works from the outside in, with r passed from layer to layer: background, outer bevel, border,
// inner bevel, then the caption in what remains.
void TPanel::PaintWindow(QPainter& Painter, const TRect& Clip) {
    TWinControl::PaintWindow(Painter, Clip);
    TRect r = ClientRect();
    Bevel(Painter, r, bevelOuter_, bevelWidth_);
    r = TRect(r.Left + borderWidth_, r.Top + borderWidth_, r.Right - borderWidth_,
              r.Bottom - borderWidth_);
    Bevel(Painter, r, bevelInner_, bevelWidth_);
    const std::string caption = Caption();
    if (caption.empty() || r.IsEmpty()) return;
    Painter.setFont(Font()->ToQFont());
    Painter.setPen(QColor::fromRgb(vcl::ToQRgb(Font()->Color())));
    // With TextShowMnemonic an ampersand underlines the character after it and is not drawn
    // itself.
    int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    flags |= alignment_ == taCenter         ? Qt::AlignHCenter
             : alignment_ == taRightJustify ? Qt::AlignRight
                                            : Qt::AlignLeft;
    Painter.drawText(QRect(r.Left, r.Top, r.Width(), r.Height()), flags,
                     QString::fromStdString(caption));
}

// ---- TTimer ------------------------------------------------------------------------

namespace {
const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::User + 0x7E1);
}  // namespace

// Turns the Qt timer into ticks delivered as posted events. Qt never lets a
// timer's handler run inside itself, but a tick posted from the timer may be
// delivered inside ProcessMessages called by the handler of an earlier tick,
// as the component library's timer messages are.
class TTimer::Ticker : public QObject {
public:
    // The application is the parent, so it must exist already. If it is destroyed before the
    // timer, it deletes the ticker, whose destructor then clears the owner's pointer.
    explicit Ticker(TTimer* owner) : QObject(QCoreApplication::instance()), owner_(owner) {}
    ~Ticker() override {
        if (owner_ != nullptr) owner_->ticker_ = nullptr;
    }

    // Stopping first keeps a single Qt timer per ticker. The interval is capped because startTimer
    // takes an int: 4000000000 becomes 2147483647 instead of a negative number.
    void Start(unsigned ms) {
        Stop();
        timerId_ =
            startTimer(static_cast<int>(std::min<unsigned>(ms, 0x7FFFFFFF)), Qt::PreciseTimer);
    }
    void Stop() {
        if (timerId_ != 0) killTimer(timerId_);
        timerId_ = 0;
    }
    // The owner goes away: no more ticks. Frees the ticker now, or once the
    // tick that is running (and freeing the owner) has returned.
    void Abandon() {
        // Cleared first, so that neither the destructor nor a tick still queued reaches the dying
        // owner.
        owner_ = nullptr;
        Stop();
        if (depth_ > 0)
            deleteLater();
        else
            delete this;
    }

protected:
    // At most one tick is queued at a time; timeouts that come while it waits are dropped, so a
    // slow program does not build up a backlog.
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != timerId_ || pending_) return;
        pending_ = true;
        QCoreApplication::postEvent(this, new QEvent(kTickEvent));
    }

    bool event(QEvent* e) override {
        if (e->type() != kTickEvent) return QObject::event(e);
        // Reset before the handler runs; otherwise a handler that processes messages could not
        // receive further ticks.
        pending_ = false;
        if (owner_ == nullptr) return true;
        // Tells Abandon that this function is still on the stack. The handler may free the timer,
        // so after Tick only the ticker's own members are used.
        ++depth_;
        owner_->Tick();
        --depth_;
        return true;
    }

private:
    TTimer* owner_;
    int timerId_ = 0;
    bool pending_ = false;
    int depth_ = 0;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { UpdateTimer(); }

TTimer::~TTimer() {
    if (ticker_ != nullptr) {
        Ticker* t = ticker_;
        ticker_ = nullptr;
        t->Abandon();
    }
}

void TTimer::SetEnabled(bool Value) {
    if (Value == enabled_) return;
    enabled_ = Value;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned Value) {
    // Setting the same value again must not restart the running interval, whereas a new value
    // starts it afresh.
    if (Value == interval_) return;
    interval_ = Value;
    UpdateTimer();
}

// An interval of 0 stops the timer even while it is enabled. The ticker is made on first need and
// kept when stopped, ready for the next start.
void TTimer::UpdateTimer() {
    if (enabled_ && interval_ > 0) {
        vcl::EnsureQtApplication();
        if (ticker_ == nullptr) ticker_ = new Ticker(this);
        ticker_->Start(interval_);
    } else if (ticker_ != nullptr) {
        ticker_->Stop();
    }
}

void TTimer::Tick() {
    // Checked again because a tick posted before the timer was stopped is still delivered
    // afterwards.
    if (!enabled_ || interval_ == 0 || !OnTimer) return;
    // Nothing of this object is touched after the handler: it may free the timer.
    TNotifyEvent handler = OnTimer;
    // The lambda holds its own copy, so the handler can replace or clear OnTimer without
    // destroying the callable being run.
    vcl::Guarded(this, [this, handler] { handler(this); });
}

// ---- Published properties -------------------------------------------------------------

namespace vcl::extctrls {

// The base classes are registered first, as the panel builds on TWinControl. The static objects
// make repeated calls harmless: each class is registered once.
void RegisterClasses() {
    controls::RegisterClasses();
    static const Published<TPanel, TWinControl> panelClass("TPanel", [](ClassDecl<TPanel>& c) {
        c.Property("Align", &TPanel::Align, &TPanel::SetAlign, alNone);
        c.Property("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, taCenter);
        c.Property("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner, bvNone);
        c.Property("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter, bvRaised);
        c.Property("BevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth, 1);
        c.Property("BorderWidth", &TPanel::BorderWidth, &TPanel::SetBorderWidth, 0);
        c.Property("Caption", &TPanel::Caption, &TPanel::SetCaption, std::string());
        // Repeats the colour set in the constructor; change both together.
        c.Property("Color", &TPanel::Color, &TPanel::SetColor, clBtnFace);
        c.Property("Enabled", &TPanel::Enabled, &TPanel::SetEnabled, true);
        // A font taken from the parent is not stored, only one of the panel's own.
        c.Property("Font", &TPanel::Font, &TPanel::SetFont).StoredWhen([](const TPanel& x) {
            return !x.ParentFont();
        });
        c.Property("ParentColor", &TPanel::ParentColor, &TPanel::SetParentColor, false);
        c.Property("ParentFont", &TPanel::ParentFont, &TPanel::SetParentFont, true);
        c.Property("TabOrder", &TPanel::TabOrder, &TPanel::SetTabOrder).NotStored();
        c.Property("Visible", &TPanel::Visible, &TPanel::SetVisible, true);
    });
    static const Published<TTimer, TComponent> timerClass("TTimer", [](ClassDecl<TTimer>& c) {
        c.Property("Enabled", &TTimer::Enabled, &TTimer::SetEnabled, true);
        c.Property("Interval", &TTimer::Interval, &TTimer::SetInterval, 1000u);
        c.Property("OnTimer", &TTimer::OnTimer, &TTimer::OnTimer);
    });
}

}  // namespace vcl::extctrls
