// TSpectralView: the analyser's latest spectrum as a row of Bands bars. Each
// bar stands for an equal run of adjacent bins counted from bin 0; its height
// in pixels is the mean magnitude of those bins divided by 32.
#pragma once

#include "sample/source.h"
#include "sample/viewsource.h"
#include "vcl/controls.h"

class TFFT;

// At run time the bars are drawn green on black straight onto the canvas,
// each band's column repainted whole (bar and background), so nothing
// flickers; Paint only clears to Color. In a designer Paint draws a preview
// in the Line colour with frequency labels. Thread: the GUI thread only.
class TSpectralView : public TGraphicControl {
public:
    explicit TSpectralView(TComponent* AOwner);
    ~TSpectralView() override;

    // Each stores a different value and invalidates the view.
    virtual void SetLine(TColor Value);
    virtual void SetBands(int Value);
    // The listener registered with the analyser: seData draws every
    // SkipFrames + 1-th spectrum; seDestroying forgets the registration.
    virtual void SourceEvent(TObject* Sender, TSourceEvent Event);
    // Draws the analyser's spectrum as bars. Bands below 1 draw nothing.
    // REQUIRES: called while the spectrum is valid (inside seData).
    virtual void DrawFrame(TFFT* Source);

    TFFT* Source() const { return FSource.Get(); }
    // Unregisters from the old analyser, registers with the new one (also when
    // it is the same) and asks to be told of its destruction.
    void SetSource(TFFT* Value);
    bool Attached() const { return FSource.Attached(); }

    TColor Line() const { return FLine; }
    int Bands() const { return FBands; }
    int SkipFrames() const { return FSkipFrames; }
    void SetSkipFrames(int Value) { FSkipFrames = Value; }

protected:
    void Paint() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TSourceListener Listener() { return TSourceListener(this, &TSpectralView::SourceEvent); }

    sample::ViewSource<TFFT> FSource;
    sample::FrameCounter FFrames;
    TColor FLine = clBlack;
    int FBands = 10;
    int FSkipFrames = 0;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
