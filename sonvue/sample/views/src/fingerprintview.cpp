#include "sample/fingerprintview.h"

#include <cstdint>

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
        });
}

TFingerprintView::TFingerprintView(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(Left(), Top(), 200, 100);
    SetColor(clBlack);
}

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

TColor TFingerprintView::LevelColor(int Level) {
    if (Level <= 8) return clNone;
    if (Level < 16) return TColor(0x800000);   // navy
    if (Level < 32) return TColor(0xFF0000);   // blue
    if (Level < 64) return TColor(0x00FF00);   // bright green
    if (Level < 128) return TColor(0x00FFFF);  // yellow
    if (Level < 256) return TColor(0x0080FF);  // orange
    return TColor(0x0000FF);                   // red
}

void TFingerprintView::DrawFrame(TFFT* Source) {
    const int n = Source->BufSize();
    const int w = ClientWidth();
    const int h = ClientHeight();
    const int x = FColumn;
    TCanvas* canvas = Canvas();

    canvas->Pen()->SetColor(Color());
    canvas->MoveTo(x, 0);
    canvas->LineTo(x, h);
    canvas->MoveTo(x + 1, 0);
    canvas->LineTo(x + 1, h);

    for (int i = 0; i < n / 2 && i < h; ++i) {
        // Truncated toward zero, as the integer part of magnitude / 256.
        const auto level = static_cast<std::int64_t>(Source->Magnitude(i) * 0.00390625);
        if (level <= 8) continue;
        const TColor colour = LevelColor(level > 256 ? 256 : static_cast<int>(level));
        canvas->Pixels[x][h - i - 1] = colour;
        canvas->Pixels[x + 1][h - i - 1] = colour;
    }

    FColumn = x + 2;
    if (FColumn >= w) FColumn = 0;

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
