// TFingerprintView: a sweeping spectrogram of its analyser. Each spectrum
// becomes a column two pixels wide, frequency rising from the bottom row, one
// bin per row, each magnitude coloured on a scale of 6 dB steps (Scale =
// lsLinear), or on a colour map from MinLevel to MaxLevel dBFS (lsDecibel).
#pragma once

#include <vector>

#include "sample/levelscale.h"
#include "sample/source.h"
#include "sample/viewsource.h"
#include "vcl/controls.h"

class TFFT;

// The columns sweep from left to right and wrap to the left edge; a cursor line
// in the Line colour marks the column to be overwritten next. Nothing scrolls:
// each spectrum overwrites two columns in place.
//
// At run time Paint draws nothing at all: after a repaint the parent's
// background shows until the sweep has drawn over it again. In a designer
// Paint draws a preview with frequency labels and grid lines.
// Thread: the GUI thread only.
class TFingerprintView : public TGraphicControl {
public:
    explicit TFingerprintView(TComponent* AOwner);
    ~TFingerprintView() override;

    // Stores a different colour and invalidates the view.
    virtual void SetLine(TColor Value);
    // The listener registered with the analyser: seData draws every
    // SkipFrames + 1-th spectrum; seDestroying forgets the registration.
    virtual void SourceEvent(TObject* Sender, TSourceEvent Event);
    // Draws the analyser's spectrum as the next column.
    // REQUIRES: called while the spectrum is valid (inside seData).
    virtual void DrawFrame(TFFT* Source);

    // The colour of a level (magnitude / 256, truncated), or clNone for levels
    // up to 8, which are not drawn.
    static TColor LevelColor(int Level);

    TFFT* Source() const { return FSource.Get(); }
    // Unregisters from the old analyser, registers with the new one (also when
    // it is the same) and asks to be told of its destruction.
    void SetSource(TFFT* Value);
    bool Attached() const { return FSource.Attached(); }

    TColor Line() const { return FLine; }
    int SkipFrames() const { return FSkipFrames; }
    void SetSkipFrames(int Value) { FSkipFrames = Value; }
    // The x of the next column to draw.
    int Column() const { return FColumn; }

    // Each stores a different value and invalidates the view.
    TLevelScale Scale() const { return FScale; }
    void SetScale(TLevelScale Value);
    // The decibel colour map's range in dBFS: levels at or below MinLevel are
    // not drawn, MaxLevel and above are red (defaults -96 and 0).
    int MinLevel() const { return FMinLevel; }
    void SetMinLevel(int Value);
    int MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(int Value);
    // The colour of a level in dBFS on the decibel map: clNone at or below Min,
    // else navy through blue, green, yellow and orange to red at Max, blended.
    static TColor DecibelColor(double Db, int Min, int Max);

    // Instead of sweeping and wrapping, spreads the next Spectra spectra over
    // the whole width once (as a picture of a whole recording of Seconds
    // seconds), with a time axis along the bottom kTimeAxisHeight pixels; each
    // column shows the strongest level of the spectra that fall on it. 0
    // returns to the sweep. Starts again at the left edge.
    void SetSpan(int Spectra, double Seconds);
    int Span() const { return FSpan; }
    static constexpr int kTimeAxisHeight = 14;

protected:
    void Paint() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TSourceListener Listener() { return TSourceListener(this, &TFingerprintView::SourceEvent); }

    sample::ViewSource<TFFT> FSource;
    sample::FrameCounter FFrames;
    TColor FLine = clWhite;
    int FSkipFrames = 0;
    int FColumn = 0;
    TLevelScale FScale = lsLinear;
    int FMinLevel = -96;
    int FMaxLevel = 0;
    int FSpan = 0;
    double FSpanSeconds = 0;
    int FSpanIndex = 0;
    std::vector<double> FSpanMax;  // per bin, of the spectra on the open column

    TColor ColourOf(TFFT* Source, double Magnitude) const;
    void DrawSpanFrame(TFFT* Source);
    void DrawTimeAxis();

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
