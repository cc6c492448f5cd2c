/*
 * Turns a recorder block into a polyline and draws it at once, within the recorder's seData event.
 * SourceEvent applies frame skipping and calls DrawFrame, which computes the points into the
 * reused FPoints, has Paint clear the old trace and then draws the new one. No trace is kept for
 * repainting.
 */
#include "sample/waveview.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "sample/recorder.h"
#include "vcl/published.h"

void TWaveView::RegisterClass() {
    // The static local makes the first call register the class and later calls do nothing. The
    // values given for Color, Line and SkipFrames equal those a new view has, so change them
    // together with the constructor.
    static const vcl::Published<TWaveView, TGraphicControl> published(
        "TWaveView", [](vcl::ClassDecl<TWaveView>& c) {
            c.Property("Align", &TControl::Align, &TControl::SetAlign, alNone);
            c.Property("Source", &TWaveView::Source, &TWaveView::SetSource);
            c.Property("Color", &TControl::Color, &TControl::SetColor, clBlack);
            c.Property("Line", &TWaveView::Line, &TWaveView::SetLine, TColor(0x00FF00));
            c.Property("SkipFrames", &TWaveView::SkipFrames, &TWaveView::SetSkipFrames, 0);
        });
}

TWaveView::TWaveView(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(Left(), Top(), 200, 100);
    SetColor(clBlack);
    SetLine(TColor(0x00FF00));
}

TWaveView::~TWaveView() { FSource.Detach(Listener()); }

void TWaveView::SetSource(TRecorder* Value) { FSource.Set(Value, this, Listener()); }

void TWaveView::SetLine(TColor Value) {
    if (Value == FLine) return;
    FLine = Value;
    Invalidate();
}

void TWaveView::SourceEvent(TObject* /*Sender*/, TSourceEvent Event) {
    if (FSource.Take(Event, FFrames, FSkipFrames)) DrawFrame(FSource.Get());
}

void TWaveView::DrawFrame(TRecorder* Source) {
    const int n = std::max(Source->BlockLength(), 0);
    // The buffer only grows, so it may still hold points of a longer earlier block past n.
    if (static_cast<std::size_t>(n) > FPoints.size()) FPoints.resize(static_cast<std::size_t>(n));
    const int h = ClientHeight();
    const int w = ClientWidth();
    const int m = std::min(n, w);
    // Without a column to put a sample in there is no trace.
    const int count = m > 0 ? n : 0;
    for (int i = 0; i < count; ++i) {
        // 64-bit products: the quotients are those of 32-bit arithmetic,
        // without its overflow for very long blocks or tall views.
        const auto x = static_cast<int>(std::int64_t{i} * w / m);
        const std::int64_t s = Source->SampleAt(i);
        // With h = 100, sample 4096 gives 25 + 50 = row 75, and -8192 gives -50 + 50 = row 0.
        const std::int64_t y = s * h / 16384 + h / 2;
        TPoint& p = FPoints[static_cast<std::size_t>(i)];
        if (x >= w)
            p = TPoint(w - 1, (h - 1) / 2);
        else if (y < 0)
            p = TPoint(x, 0);
        else if (y >= h)
            p = TPoint(x, h - 1);
        else
            p = TPoint(x, static_cast<int>(y));
    }
    // Paint fills the background, so it has to run before the trace is drawn; called directly, it
    // takes effect now, not at a later repaint.
    Paint();
    Canvas()->Pen()->SetColor(FLine);
    // The span stops at count, keeping leftover points out of the trace.
    Canvas()->Polyline(std::span<const TPoint>(FPoints.data(), static_cast<std::size_t>(count)));
}

void TWaveView::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(canvas->ClipRect());
    if (!ComponentState().Contains(csDesigning)) return;
    const int w = ClientWidth();
    const int h = ClientHeight();
    // Four points sketch one wave, a quarter of the height above and below the middle.
    const TPoint preview[] = {TPoint(0, (h - 1) / 2), TPoint(w / 4, h / 4),
                              TPoint(3 * w / 4, 3 * h / 4), TPoint(w - 1, (h - 1) / 2)};
    canvas->Pen()->SetColor(FLine);
    canvas->Polyline(preview);
}

void TWaveView::Notification(TComponent* AComponent, TOperation Operation) {
    // The layer keeps its bookkeeping of free notifications in the inherited
    // handler.
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove) FSource.Removed(AComponent, Listener());
}
