/*
 * Maps decibel levels onto pixels and draws the level axis from the same mapping, so a caller that
 * scales its bars with DecibelHeight over the same range gets matching labels. Levels outside the
 * range are clamped to its ends.
 */
#include "sample/levelscale.h"

#include <cmath>

#include "vcl/graphics.h"

const vcl::EnumNames& EnumNamesOf(TLevelScale) {
    static const vcl::EnumNames names("TLevelScale", {"lsLinear", "lsDecibel"});
    return names;
}

namespace sample {

double DecibelFraction(double Db, int Min, int Max) {
    // An empty or reversed range would divide by zero or flip the scale, so it acts as a threshold
    // at Max.
    if (Max <= Min) return Db > Max ? 1.0 : 0.0;
    const double f = (Db - Min) / (static_cast<double>(Max) - Min);
    return f < 0 ? 0.0 : f > 1 ? 1.0 : f;
}

int DecibelHeight(double Db, int Min, int Max, int Height) {
    return static_cast<int>(std::lround(DecibelFraction(Db, Min, Max) * Height));
}

// Returns the smallest listed step that is tall enough: for -96..0 on 100 pixels with 12 wanted,
// 10 gives 10.4 and 12 gives 12.5, so 12.
int AxisStep(int Min, int Max, int Height, int MinPixels) {
    static const int steps[] = {1, 2, 3, 6, 10, 12, 20, 24, 30, 40, 48, 60, 100, 120, 200};
    const double range = Max > Min ? static_cast<double>(Max) - Min : 1.0;
    for (int s : steps)
        if (s * Height / range >= MinPixels) return s;
    return static_cast<int>(range);
}

void DrawLevelAxis(TCanvas* Canvas, int Width, int Height, int Min, int Max, TColor Colour,
                   TColor Background) {
    Canvas->Brush()->SetColor(Background);
    Canvas->FillRect(TRect(0, 0, Width, Height));
    if (Max <= Min || Height < 2) return;
    Canvas->Font()->SetHeight(10);
    Canvas->Font()->SetColor(Colour);
    Canvas->Pen()->SetColor(Colour);
    const int textHeight = Canvas->TextHeight("0");
    const int step = AxisStep(Min, Max, Height, textHeight + 2);
    // Labels at multiples of the step, from the top of the range down.
    int level = Max >= 0 ? Max / step * step : -((-Max + step - 1) / step * step);
    // A Max of -5 with step 10 starts at -10.
    for (; level >= Min; level -= step) {
        // Scaling by Height - 1 puts Max on row 0 and Min on the last row.
        const int y = Height - 1 - DecibelHeight(level, Min, Max, Height - 1);
        Canvas->MoveTo(Width - 4, y);
        Canvas->LineTo(Width, y);
        const std::string text = std::to_string(level);
        int top = y - textHeight / 2;
        if (top < 0) top = 0;
        if (top + textHeight > Height) top = Height - textHeight;
        Canvas->TextOut(Width - 5 - Canvas->TextWidth(text), top, text);
    }
}

}  // namespace sample
