#include "sample/spectralview.h"

#include <cstdint>

#include "sample/fft.h"
#include "vcl/published.h"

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
    const int barWidth = w / bands;
    // Bars narrower than a pixel cover nothing: however many bands there are,
    // the work stays bounded by the width.
    if (barWidth < 1) return;
    TCanvas* canvas = Canvas();
    for (int b = 0; b < bands; ++b) {
        const int x = b * barWidth;
        const int first = b * binsPerBand;
        // Magnitudes are never negative, so this adds up their integer parts.
        // 64 bits: the sum of many large magnitudes would overflow 32.
        std::int64_t sum = 0;
        for (int j = first; j < first + binsPerBand; ++j)
            sum = static_cast<std::int64_t>(Source->Magnitude(j) + static_cast<double>(sum));
        std::int64_t level = binsPerBand > 0 ? sum / (std::int64_t{binsPerBand} * 32) : 0;
        if (level > h) level = h;
        const int top = h - static_cast<int>(level);
        canvas->Brush()->SetColor(clGreen);
        canvas->FillRect(TRect(x, top, x + barWidth, h));
        canvas->Brush()->SetColor(clBlack);
        canvas->FillRect(TRect(x, 0, x + barWidth, top));
    }
}

void TSpectralView::Paint() {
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
    const int barWidth = w / nb;
    // Bands narrower than a pixel (and their labels, all of which would pile
    // up at the left edge) are not drawn, so a huge band count costs nothing.
    if (barWidth < 1) return;
    TFFT* source = FSource.Get();
    const auto binsPerBand =
        source != nullptr ? static_cast<int>(source->BufSize() / (std::int64_t{2} * nb)) : 0;
    int labelBin = 0;
    const int labelHeight = source != nullptr ? canvas->TextHeight("0") : 0;
    for (int i = 0; i < nb; ++i) {
        const int x = i * barWidth;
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
