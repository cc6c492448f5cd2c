/*
 * Draws spectra as vertical strips of coloured pixels, lowest bin at the bottom, directly on the
 * canvas from within the source's notification. SourceEvent passes a block to DrawFrame, which
 * either sweeps two-pixel columns round the view or, after SetSpan with a positive count, fits
 * that many spectra once across the width above a time axis. Both modes share FColumn and take
 * their colours from ColourOf, which follows the chosen scale. At run time Paint draws nothing, so
 * columns lost to a repaint are not restored.
 */
#include "sample/fingerprintview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "sample/fft.h"
#include "vcl/published.h"

void TFingerprintView::RegisterClass() {
    static const vcl::Published<TFingerprintView, TGraphicControl> published(
        "TFingerprintView", [](vcl::ClassDecl<TFingerprintView>& c) {
            c.Property("Align", &TControl::Align, &TControl::SetAlign, alNone);
            c.Property("Source", &TFingerprintView::Source, &TFingerprintView::SetSource);
            c.Property("Color", &TControl::Color, &TControl::SetColor, clBlack);
            c.Property("Line", &TFingerprintView::Line, &TFingerprintView::SetLine,
                       TColor(0xFFFFFF));
            c.Property("SkipFrames", &TFingerprintView::SkipFrames,
                       &TFingerprintView::SetSkipFrames, 0);
            c.Property("Scale", &TFingerprintView::Scale, &TFingerprintView::SetScale, lsLinear);
            c.Property("MinLevel", &TFingerprintView::MinLevel, &TFingerprintView::SetMinLevel,
                       -96);
            c.Property("MaxLevel", &TFingerprintView::MaxLevel, &TFingerprintView::SetMaxLevel, 0);
        });
}

TFingerprintView::TFingerprintView(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(Left(), Top(), 200, 100);
    SetColor(clBlack);
}

// The source's table holds a listener bound to this view, so it has to be taken out before the
// view is gone.
TFingerprintView::~TFingerprintView() { FSource.Detach(Listener()); }

void TFingerprintView::SetSource(TFFT* Value) { FSource.Set(Value, this, Listener()); }

void TFingerprintView::SetLine(TColor Value) {
    if (Value == FLine) return;
    FLine = Value;
    Invalidate();
}

void TFingerprintView::SourceEvent(TObject* /*Sender*/, TSourceEvent Event) {
    if (FSource.Take(Event, FFrames, FSkipFrames)) DrawFrame(FSource.Get());
}

// Takes a magnitude already divided by 256, as ColourOf does. clNone tells the caller to leave the
// pixel as background: level 8 gives nothing, 9 to 15 navy, 256 and above red.
TColor TFingerprintView::LevelColor(int Level) {
    if (Level <= 8) return clNone;
    if (Level < 16) return TColor(0x800000);   // navy
    if (Level < 32) return TColor(0xFF0000);   // blue
    if (Level < 64) return TColor(0x00FF00);   // bright green
    if (Level < 128) return TColor(0x00FFFF);  // yellow
    if (Level < 256) return TColor(0x0080FF);  // orange
    return TColor(0x0000FF);                   // red
}

void TFingerprintView::SetScale(TLevelScale Value) {
    if (Value == FScale) return;
    FScale = Value;
    Invalidate();
}

void TFingerprintView::SetMinLevel(int Value) {
    if (Value == FMinLevel) return;
    FMinLevel = Value;
    Invalidate();
}

void TFingerprintView::SetMaxLevel(int Value) {
    if (Value == FMaxLevel) return;
    FMaxLevel = Value;
    Invalidate();
}

TColor TFingerprintView::DecibelColor(double Db, int Min, int Max) {
    if (Db <= Min) return clNone;
    // Blue, green, red bytes of navy, blue, green, yellow, orange, red.
    static const int stops[6][3] = {{0x80, 0, 0},    {0xFF, 0, 0},    {0, 0xFF, 0},
                                    {0, 0xFF, 0xFF}, {0, 0x80, 0xFF}, {0, 0, 0xFF}};
    // Six stops leave five intervals, so the fraction is stretched to 0..5. For -48 dB in -96..0,
    // t is 2.5, halfway from green to yellow, giving the bytes 0, 255, 128.
    const double t = sample::DecibelFraction(Db, Min, Max) * 5.0;
    // At the top of the range t is 5; holding i at 4 keeps stops[i + 1] inside the table, and f
    // becomes 1, which is pure red.
    const int i = t >= 5.0 ? 4 : static_cast<int>(t);
    const double f = t - i;
    int bgr[3];
    for (int c = 0; c < 3; ++c)
        bgr[c] = static_cast<int>(std::lround(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
    return TColor((bgr[0] << 16) | (bgr[1] << 8) | bgr[2]);
}

TColor TFingerprintView::ColourOf(TFFT* Source, double Magnitude) const {
    if (FScale == lsDecibel) return DecibelColor(Source->ToDb(Magnitude), FMinLevel, FMaxLevel);
    // Truncated toward zero, as the integer part of magnitude / 256.
    const auto level = static_cast<std::int64_t>(Magnitude * 0.00390625);
    if (level <= 8) return clNone;
    // Capping at 256 loses nothing, as red starts there, and keeps the 64-bit level within int.
    // Magnitude 2304 gives level 9, the first one drawn.
    return LevelColor(level > 256 ? 256 : static_cast<int>(level));
}

// Starts a fresh span even when the values are unchanged, since index, maxima and column all
// return to the start. A count of zero or less switches DrawFrame back to the endless sweep.
void TFingerprintView::SetSpan(int Spectra, double Seconds) {
    FSpan = Spectra > 0 ? Spectra : 0;
    FSpanSeconds = Seconds;
    FSpanIndex = 0;
    FSpanMax.clear();
    FColumn = 0;
}

void TFingerprintView::DrawTimeAxis() {
    const int w = ClientWidth();
    const int h = ClientHeight();
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(TRect(0, h - kTimeAxisHeight, w, h));
    // The negated comparison also turns away a NaN duration, leaving the strip cleared but
    // unlabelled.
    if (!(FSpanSeconds > 0) || w < 2) return;
    canvas->Font()->SetHeight(10);
    canvas->Font()->SetColor(clSilver);
    canvas->Pen()->SetColor(clSilver);
    // A label every 1, 2 or 5 times a power of ten seconds, at least 60 pixels apart.
    double step = 0.001;
    // Factors 2, 2.5 and 2 in turn walk through 1, 2, 5, 10. With 600 pixels for 60 seconds, 5 s
    // covers 50 pixels and 10 s covers 100, so the step becomes 10 s.
    for (int i = 0; step * w / FSpanSeconds < 60 && i < 40; ++i) step *= (i % 3 == 1) ? 2.5 : 2.0;
    const int top = h - kTimeAxisHeight;
    for (int k = 0;; ++k) {
        // Multiplying afresh for each tick avoids the rounding error that repeated adding would
        // build up.
        const double t = k * step;
        if (t > FSpanSeconds) break;
        const int x = static_cast<int>(std::lround(t / FSpanSeconds * w));
        if (x >= w) break;
        canvas->MoveTo(x, top);
        canvas->LineTo(x, top + 3);
        char text[32];
        std::snprintf(text, sizeof text, step < 1 ? "%.1f s" : "%.0f s", t);
        // A label that would run past the right edge is left out, though its tick stays.
        if (x + canvas->TextWidth(text) + 2 < w) canvas->TextOut(x + 2, top + 1, text);
    }
}

void TFingerprintView::DrawSpanFrame(TFFT* Source) {
    const int half = Source->BufSize() / 2;
    const int w = ClientWidth();
    const int rows = ClientHeight() - kTimeAxisHeight;
    // Once FSpan spectra have been taken, later ones are ignored until SetSpan is called again.
    // With no rows above the axis, a spectrum is dropped without being counted.
    if (FSpanIndex >= FSpan || rows < 1) return;
    if (FSpanIndex == 0) DrawTimeAxis();
    // A changed block size alters the number of bins, so maxima gathered for an unfinished column
    // are discarded.
    if (static_cast<int>(FSpanMax.size()) != half)
        FSpanMax.assign(static_cast<std::size_t>(half), 0);
    for (int i = 0; i < half && i < rows; ++i)
        FSpanMax[static_cast<std::size_t>(i)] =
            std::max(FSpanMax[static_cast<std::size_t>(i)], Source->Magnitude(i));
    const int k = FSpanIndex++;
    // Spectrum k covers columns x0 up to but excluding x1. With 1000 spectra on 200 pixels, k = 0
    // to 3 give x1 = 0 and only add to the maxima; k = 4 gives x1 = 1 and draws column 0. The last
    // spectrum ends exactly at w.
    const auto x0 = static_cast<int>(static_cast<std::int64_t>(k) * w / FSpan);
    const auto x1 = static_cast<int>(static_cast<std::int64_t>(k + 1) * w / FSpan);
    if (x1 == x0) return;  // more spectra fall on this column
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    // Bins coloured clNone are skipped below, so the old contents must be cleared first.
    canvas->FillRect(TRect(x0, 0, x1, rows));
    for (int i = 0; i < half && i < rows; ++i) {
        const TColor colour = ColourOf(Source, FSpanMax[static_cast<std::size_t>(i)]);
        if (colour == clNone) continue;
        for (int x = x0; x < x1; ++x) canvas->Pixels[x][rows - i - 1] = colour;
    }
    // Without this reset a loud bin would carry over into all the columns that follow.
    std::fill(FSpanMax.begin(), FSpanMax.end(), 0.0);
    FColumn = x1 >= w ? 0 : x1;
}

void TFingerprintView::DrawFrame(TFFT* Source) {
    if (FSpan > 0) {
        DrawSpanFrame(Source);
        return;
    }
    const int n = Source->BufSize();
    const int w = ClientWidth();
    const int h = ClientHeight();
    const int x = FColumn;
    TCanvas* canvas = Canvas();

    // Erasing both columns also removes the marker line that the previous call left at FColumn.
    canvas->Pen()->SetColor(Color());
    canvas->MoveTo(x, 0);
    canvas->LineTo(x, h);
    canvas->MoveTo(x + 1, 0);
    canvas->LineTo(x + 1, h);

    // One bin takes one row, so bins beyond the height of the view are not shown.
    for (int i = 0; i < n / 2 && i < h; ++i) {
        const TColor colour = ColourOf(Source, Source->Magnitude(i));
        if (colour == clNone) continue;
        canvas->Pixels[x][h - i - 1] = colour;
        canvas->Pixels[x + 1][h - i - 1] = colour;
    }

    FColumn = x + 2;
    if (FColumn >= w) FColumn = 0;

    // The marker stands at the column to be overwritten next, dividing the newest spectra from the
    // oldest.
    canvas->Pen()->SetColor(FLine);
    canvas->MoveTo(FColumn, 0);
    canvas->LineTo(FColumn, h);
}

void TFingerprintView::Paint() {
    if (!ComponentState().Contains(csDesigning)) return;
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(canvas->ClipRect());
    TFFT* source = FSource.Get();
    if (source == nullptr) return;

    const int n = source->BufSize();
    const int w = ClientWidth();
    const int h = ClientHeight();
    canvas->Pen()->SetColor(clGreen);
    canvas->Font()->SetColor(clGreen);
    canvas->Font()->SetHeight(8);
    // As in DrawFrame, r is both bin and row, so each line marks the height at which that
    // frequency is drawn.
    for (int r = 0; r < n / 2 && r < h; r += 30)
        canvas->TextOut(15, h - r - 23, sample::FrequencyLabel(source->BinFrequency(r)));
    for (int r = 0; r < n / 2 && r < h; r += 30) {
        canvas->MoveTo(0, h - r - 1);
        canvas->LineTo(w, h - r - 1);
    }
    canvas->Pen()->SetColor(FLine);
    canvas->MoveTo(5, 0);
    canvas->LineTo(5, h);
}

void TFingerprintView::Notification(TComponent* AComponent, TOperation Operation) {
    // The layer keeps its bookkeeping of free notifications in the inherited
    // handler.
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove) FSource.Removed(AComponent, Listener());
}
