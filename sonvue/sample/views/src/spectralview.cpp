#include "sample/spectralview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sample/fft.h"
#include "sample/recorder.h"
#include "vcl/published.h"

using sample::DecibelHeight;
using sample::DrawLevelAxis;
using sample::Wrap32;

void TSpectralView::RegisterClass() {
    static const vcl::Published<TSpectralView, TGraphicControl> published(
        "TSpectralView", [](vcl::ClassDecl<TSpectralView>& c) {
            c.Property("Align", &TControl::Align, &TControl::SetAlign, alNone);
            c.Property("Source", &TSpectralView::Source, &TSpectralView::SetSource);
            c.Property("Color", &TControl::Color, &TControl::SetColor, clBlack);
            c.Property("Line", &TSpectralView::Line, &TSpectralView::SetLine, TColor(0x008000));
            c.Property("Bands", &TSpectralView::Bands, &TSpectralView::SetBands, 10);
            c.Property("SkipFrames", &TSpectralView::SkipFrames, &TSpectralView::SetSkipFrames, 0);
            c.Property("Scale", &TSpectralView::Scale, &TSpectralView::SetScale, lsLinear);
            c.Property("MinLevel", &TSpectralView::MinLevel, &TSpectralView::SetMinLevel, -96);
            c.Property("MaxLevel", &TSpectralView::MaxLevel, &TSpectralView::SetMaxLevel, 0);
            c.Property("PeakHold", &TSpectralView::PeakHold, &TSpectralView::SetPeakHold, false);
            c.Property("PeakFall", &TSpectralView::PeakFall, &TSpectralView::SetPeakFall, 50);
        });
}

TSpectralView::TSpectralView(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(Left(), Top(), 200, 100);
    SetLine(TColor(0x008000));
    SetColor(clBlack);
}

TSpectralView::~TSpectralView() { FSource.Detach(Listener()); }

void TSpectralView::SetSource(TFFT* Value) { FSource.Set(Value, this, Listener()); }

void TSpectralView::SetLine(TColor Value) {
    if (Value == FLine) return;
    FLine = Value;
    Invalidate();
}

void TSpectralView::SetBands(int Value) {
    if (Value == FBands) return;
    FBands = Value;
    Invalidate();
}

void TSpectralView::SetScale(TLevelScale Value) {
    if (Value == FScale) return;
    FScale = Value;
    FPeaks.clear();
    Invalidate();
}

void TSpectralView::SetMinLevel(int Value) {
    if (Value == FMinLevel) return;
    FMinLevel = Value;
    FPeaks.clear();
    Invalidate();
}

void TSpectralView::SetMaxLevel(int Value) {
    if (Value == FMaxLevel) return;
    FMaxLevel = Value;
    FPeaks.clear();
    Invalidate();
}

void TSpectralView::SetPeakHold(bool Value) {
    if (Value == FPeakHold) return;
    FPeakHold = Value;
    FPeaks.clear();
    Invalidate();
}

void TSpectralView::SetPeakFall(int Value) {
    if (Value == FPeakFall) return;
    FPeakFall = Value;
    Invalidate();
}

int TSpectralView::PeakHeight(int Band) const {
    if (Band < 0 || Band >= static_cast<int>(FPeaks.size())) return 0;
    return static_cast<int>(std::lround(FPeaks[static_cast<std::size_t>(Band)]));
}

void TSpectralView::SourceEvent(TObject* /*Sender*/, TSourceEvent Event) {
    if (FSource.Take(Event, FFrames, FSkipFrames)) DrawFrame(FSource.Get());
}

void TSpectralView::DrawFrame(TFFT* Source) {
    const int bands = FBands;
    if (bands < 1) return;
    const int n = Source->BufSize();
    const int w = ClientWidth();
    const int h = ClientHeight();
    const auto binsPerBand = static_cast<int>(n / (std::int64_t{2} * bands));
    const bool decibel = FScale == lsDecibel;
    const int axis = decibel ? kAxisWidth : 0;
    const int barWidth = (w - axis) / bands;
    // Bars narrower than a pixel cover nothing: however many bands there are,
    // the work stays bounded by the width.
    if (barWidth < 1) return;
    TCanvas* canvas = Canvas();
    // The axis stays until a repaint clears the view.
    if (decibel && !FAxisDrawn) {
        DrawLevelAxis(canvas, axis, h, FMinLevel, FMaxLevel, clSilver, clBlack);
        FAxisDrawn = true;
    }
    if (FPeakHold && static_cast<int>(FPeaks.size()) != bands)
        FPeaks.assign(static_cast<std::size_t>(bands), 0.0);
    // How far a marker falls in one drawn spectrum.
    double fall = 0;
    if (FPeakHold && Source->SampleRate() > 0 && Source->Source() != nullptr)
        fall = FPeakFall / 100.0 * h * (FSkipFrames + 1.0) * Source->Source()->BufSize() /
               Source->SampleRate();
    for (int b = 0; b < bands; ++b) {
        const int x = axis + b * barWidth;
        const int first = b * binsPerBand;
        int level = 0;
        if (decibel) {
            // The band's power: a sine reads its own level in its band, however
            // many bins the band holds.
            double power = 0;
            for (int j = first; j < first + binsPerBand; ++j) {
                const double m = Source->Magnitude(j);
                power += m * m;
            }
            level = DecibelHeight(Source->ToDb(std::sqrt(power)), FMinLevel, FMaxLevel, h);
        } else {
            // Magnitudes are never negative, so this adds up their integer
            // parts. 64 bits: the sum of many large magnitudes would overflow 32.
            std::int64_t sum = 0;
            for (int j = first; j < first + binsPerBand; ++j)
                sum = static_cast<std::int64_t>(Source->Magnitude(j) + static_cast<double>(sum));
            std::int64_t linear = binsPerBand > 0 ? sum / (std::int64_t{binsPerBand} * 32) : 0;
            level = static_cast<int>(linear > h ? h : linear);
        }
        const int top = h - level;
        canvas->Brush()->SetColor(clGreen);
        canvas->FillRect(TRect(x, top, x + barWidth, h));
        canvas->Brush()->SetColor(clBlack);
        canvas->FillRect(TRect(x, 0, x + barWidth, top));
        if (FPeakHold) {
            double& peak = FPeaks[static_cast<std::size_t>(b)];
            peak = std::max(static_cast<double>(level), peak - fall);
            const int marker = h - static_cast<int>(std::lround(peak));
            if (peak >= 1) {
                canvas->Brush()->SetColor(kPeakColor);
                canvas->FillRect(TRect(x, std::max(0, marker - 2), x + barWidth, marker));
            }
        }
    }
}

void TSpectralView::Paint() {
    FAxisDrawn = false;
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(canvas->ClipRect());
    if (!ComponentState().Contains(csDesigning)) return;

    canvas->Pen()->SetColor(FLine);
    canvas->Brush()->SetColor(FLine);
    canvas->Font()->SetColor(FLine);
    canvas->Font()->SetHeight(8);
    const int w = ClientWidth();
    const int h = ClientHeight();
    const int nb = FBands == 0 ? 10 : FBands;
    // On the decibel scale the preview shows the level axis the bars will stand beside.
    const int axis = FScale == lsDecibel ? kAxisWidth : 0;
    if (axis > 0) {
        DrawLevelAxis(canvas, axis, h, FMinLevel, FMaxLevel, FLine, Color());
        canvas->Font()->SetHeight(8);
        canvas->Font()->SetColor(FLine);
        canvas->Pen()->SetColor(FLine);
        canvas->Brush()->SetColor(FLine);
    }
    const int barWidth = (w - axis) / nb;
    // Bands narrower than a pixel (and their labels, all of which would pile
    // up at the left edge) are not drawn, so a huge band count costs nothing.
    if (barWidth < 1) return;
    TFFT* source = FSource.Get();
    const auto binsPerBand =
        source != nullptr ? static_cast<int>(source->BufSize() / (std::int64_t{2} * nb)) : 0;
    int labelBin = 0;
    const int labelHeight = source != nullptr ? canvas->TextHeight("0") : 0;
    for (int i = 0; i < nb; ++i) {
        const int x = axis + i * barWidth;
        // A fixed, uneven pattern that depends on Line, in 32-bit arithmetic
        // (which wraps for large colours and many bands).
        const std::int32_t step = Wrap32(std::int64_t{FLine} + 10);
        const std::int32_t height =
            Wrap32(std::int64_t{Wrap32(std::int64_t{step} * i) % nb} * h / (std::int64_t{nb} + 2));
        const TRect bar(x, h - height, x + barWidth, h);
        if (source != nullptr) {
            // A label wholly above or below the control would be clipped away.
            const int labelTop = h - height - 16;
            if (labelTop + labelHeight > 0 && labelTop < h) {
                canvas->Brush()->SetColor(clBlack);
                canvas->TextOut(
                    x, labelTop,
                    sample::FrequencyLabel(source->BinFrequency(binsPerBand / 2 + labelBin)));
            }
            labelBin += binsPerBand;
            canvas->Brush()->SetColor(FLine);
        }
        canvas->FillRect(bar);
    }
}

void TSpectralView::Notification(TComponent* AComponent, TOperation Operation) {
    // The layer keeps its bookkeeping of free notifications in the inherited
    // handler.
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove) FSource.Removed(AComponent, Listener());
}
