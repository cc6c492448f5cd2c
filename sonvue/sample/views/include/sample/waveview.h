// TWaveView: draws each block of its recorder as a waveform trace, straight
// onto its canvas inside the recorder's notification.
#pragma once

#include <vector>

#include "sample/source.h"
#include "sample/viewsource.h"
#include "vcl/controls.h"

class TRecorder;

// Sample i of a block of n goes to column i * w / min(n, w); samples beyond
// the width gather at the right edge's middle row. The mono 8-bit range
// (-8192..8128) spans the full height; louder samples are clamped to the top
// or bottom row; positive samples lie below the middle, as y grows downward.
//
// At run time Paint only clears to Color: after a repaint the view shows the
// background until the next drawn block. In a designer Paint draws a preview.
// Thread: the GUI thread only.
class TWaveView : public TGraphicControl {
public:
    explicit TWaveView(TComponent* AOwner);
    ~TWaveView() override;

    // Stores a different colour and invalidates the view.
    virtual void SetLine(TColor Value);
    // The listener registered with the source: seData draws every
    // SkipFrames + 1-th block; seDestroying forgets the registration.
    virtual void SourceEvent(TObject* Sender, TSourceEvent Event);
    // Clears the view and draws the recorder's current block.
    // REQUIRES: called while the block is readable (inside seData).
    virtual void DrawFrame(TRecorder* Source);

    TRecorder* Source() const { return FSource.Get(); }
    // Unregisters from the old recorder, registers with the new one (also when
    // it is the same) and asks to be told of its destruction.
    void SetSource(TRecorder* Value);
    bool Attached() const { return FSource.Attached(); }

    TColor Line() const { return FLine; }
    int SkipFrames() const { return FSkipFrames; }
    void SetSkipFrames(int Value) { FSkipFrames = Value; }

protected:
    void Paint() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TSourceListener Listener() { return TSourceListener(this, &TWaveView::SourceEvent); }

    sample::ViewSource<TRecorder> FSource;
    sample::FrameCounter FFrames;
    TColor FLine = clBlack;
    int FSkipFrames = 0;
    // One point per sample; grows to the longest block seen, never shrinks.
    std::vector<TPoint> FPoints;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
