// Panels and timers.
#pragma once

#include <memory>

#include "rtl/method.h"
#include "vcl/component.h"
#include "vcl/controls.h"
#include "vcl/types.h"

class QPainter;

// A container with a raised or lowered 3D frame and an optional centred caption.
// Aligned children share the area inside the bevels and BorderWidth.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);

    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut Value);
    TBevelCut BevelInner() const { return bevelInner_; }
    void SetBevelInner(TBevelCut Value);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int Value);
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int Value);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment Value);

protected:
    void AdjustClientRect(TRect& Rect) const override;
    void PaintWindow(QPainter& Painter, const TRect& Clip) override;
    void TextChanged() override;

private:
    TBevelCut bevelOuter_ = bvRaised;
    TBevelCut bevelInner_ = bvNone;
    int bevelWidth_ = 1;
    int borderWidth_ = 0;
    TAlignment alignment_ = taCenter;
};

// Calls OnTimer every Interval milliseconds on the GUI thread while Enabled,
// from the event loop (Run, ProcessMessages, a modal form's loop). At most one
// tick is pending at a time. A tick may arrive while an earlier tick's handler
// is still running and lets events through (ProcessMessages, a message box);
// handlers that must not run twice guard themselves. An exception that
// escapes OnTimer is shown with Application->HandleException. The timer may be
// freed inside its own handler.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool Value);
    // Milliseconds; 0 stops the timer (as if disabled) until set again.
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned Value);

    TNotifyEvent OnTimer;

private:
    class Ticker;
    void UpdateTimer();
    void Tick();

    bool enabled_ = true;
    unsigned interval_ = 1000;
    Ticker* ticker_ = nullptr;  // owned; see ~TTimer
};

namespace vcl::extctrls {
// Registers TPanel and TTimer (and the control classes) for form files.
void RegisterClasses();
}  // namespace vcl::extctrls
