// TSpectralView: the analyser's latest spectrum as a row of Bands bars. Each
// bar stands for an equal run of adjacent bins counted from bin 0; its height
// in pixels is the mean magnitude of those bins divided by 32 (Scale =
// lsLinear), or the band's power (the root of the summed squared magnitudes)
// in dBFS placed between MinLevel and MaxLevel (Scale = lsDecibel, with a
// labelled level axis at the left): a sine reads its own level in its band.
#pragma once

#include <vector>

#include "sample/levelscale.h"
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

    // Each stores a different value and invalidates the view.
    TLevelScale Scale() const { return FScale; }
    void SetScale(TLevelScale Value);
    // The decibel scale's range in dBFS: MinLevel at the bottom, MaxLevel at
    // the top (defaults -96 and 0).
    int MinLevel() const { return FMinLevel; }
    void SetMinLevel(int Value);
    int MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(int Value);
    // A marker above each bar at the highest it reached, falling by PeakFall
    // percent of the view's height per second of sound (default 50).
    bool PeakHold() const { return FPeakHold; }
    void SetPeakHold(bool Value);
    int PeakFall() const { return FPeakFall; }
    void SetPeakFall(int Value);
    // The height in pixels a band's marker stands at (0 without PeakHold).
    int PeakHeight(int Band) const;

    // Pixels at the left that the level axis takes with Scale = lsDecibel.
    static constexpr int kAxisWidth = 34;
    // The colour of the peak markers.
    static constexpr TColor kPeakColor = TColor(0x00FFFF);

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
    TLevelScale FScale = lsLinear;
    int FMinLevel = -96;
    int FMaxLevel = 0;
    bool FPeakHold = false;
    int FPeakFall = 50;
    std::vector<double> FPeaks;  // pixels, per band
    bool FAxisDrawn = false;     // since the last repaint

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
