// Reading the views' pixels, and signals with known spectra.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vcl/controls.h"
#include "vcl/graphics.h"

inline TColor Px(const TGraphicControl& view, int x, int y) {
    return view.Canvas()->GetPixel(x, y);
}

// Covers the whole view with a colour that no view draws, so that what a
// view clears or leaves alone shows.
constexpr TColor kMarker = TColor(0x123456);
inline void Mark(TGraphicControl& view) {
    view.Canvas()->Brush()->SetColor(kMarker);
    view.Canvas()->FillRect(TRect(0, 0, view.Width(), view.Height()));
}

// The x of every pixel of that colour in row y.
inline std::vector<int> RowHits(const TGraphicControl& view, int y, TColor c) {
    std::vector<int> xs;
    for (int x = 0; x < view.Width(); ++x)
        if (Px(view, x, y) == c) xs.push_back(x);
    return xs;
}

// The y of every pixel of that colour in column x.
inline std::vector<int> ColumnHits(const TGraphicControl& view, int x, TColor c) {
    std::vector<int> ys;
    for (int y = 0; y < view.Height(); ++y)
        if (Px(view, x, y) == c) ys.push_back(y);
    return ys;
}

inline int CountNot(const TGraphicControl& view, TColor c) {
    int n = 0;
    for (int y = 0; y < view.Height(); ++y)
        for (int x = 0; x < view.Width(); ++x) n += Px(view, x, y) != c;
    return n;
}

inline std::vector<int> Range(int from, int to) {  // from..to - 1
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

// N samples holding whole periods of cosines: amplitude A at bin k shows as
// magnitude A * sqrt(N) / 2 there.
struct Tone {
    int bin;
    double amplitude;
};
inline std::vector<int> Tones(int n, std::initializer_list<Tone> tones) {
    const double pi = std::acos(-1.0);
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (const Tone& t : tones) s += t.amplitude * std::cos(2 * pi * t.bin * i / n);
        out.push_back(static_cast<int>(std::lround(s)));
    }
    return out;
}

// Text as a canvas draws it with that font height, colour and background,
// on a bitmap of its own.
inline std::unique_ptr<TBitmap> RenderText(const std::string& text, int height, TColor colour,
                                           TColor background) {
    auto b = std::make_unique<TBitmap>();
    TCanvas* c = b->Canvas();
    c->Font()->SetHeight(height);
    c->Font()->SetColor(colour);
    b->SetSize(c->TextWidth(text), c->TextHeight(text));
    c->Brush()->SetColor(background);
    c->TextOut(0, 0, text);
    return b;
}

// Whether the view shows text's rendering with its top left corner at (x, y),
// compared over at most maxWidth columns.
inline ::testing::AssertionResult ShowsText(const TGraphicControl& view, int x, int y,
                                            const std::string& text, int height, TColor colour,
                                            TColor background, int maxWidth = 1 << 30) {
    const auto want = RenderText(text, height, colour, background);
    int ink = 0;
    for (int dy = 0; dy < want->Height(); ++dy)
        for (int dx = 0; dx < want->Width() && dx < maxWidth; ++dx) {
            const TColor w = want->Canvas()->GetPixel(dx, dy);
            const TColor got = Px(view, x + dx, y + dy);
            if (got != w)
                return ::testing::AssertionFailure()
                       << "'" << text << "' at (" << x << ", " << y << "): pixel (" << x + dx
                       << ", " << y + dy << ") is " << got << ", not " << w;
            ink += w != background;
        }
    if (ink == 0) return ::testing::AssertionFailure() << "'" << text << "' renders without ink";
    return ::testing::AssertionSuccess();
}
