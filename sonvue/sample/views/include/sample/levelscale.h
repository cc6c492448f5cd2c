// How the spectrum views turn a level into a height or a colour: the linear
// scales the views always had, or a decibel scale over a chosen range of dBFS.
#pragma once

#include <string>

#include "vcl/types.h"

class TCanvas;

// lsLinear: heights and colours proportional to the magnitude (the views'
// own scales); lsDecibel: between MinLevel and MaxLevel dBFS.
enum TLevelScale { lsLinear, lsDecibel };
const vcl::EnumNames& EnumNamesOf(TLevelScale);

namespace sample {

// The height in pixels (0..Height) of a level of Db dBFS on a scale from Min
// (height 0) to Max (full height), rounded to the nearest pixel; a range that
// is empty or reversed gives 0 for levels up to Max and Height above it.
int DecibelHeight(double Db, int Min, int Max, int Height);

// Where a level lies on the range, 0 at Min and 1 at Max, clamped.
double DecibelFraction(double Db, int Min, int Max);

// The step between labels of a level axis: the smallest of 1, 2, 3, 6, 10,
// 12, 20, 24, 30, 40, 48, 60 ... dB that puts labels at least MinPixels apart
// on a range of Max - Min dB drawn over Height pixels.
int AxisStep(int Min, int Max, int Height, int MinPixels);

// Draws a level axis down the strip of the given Width at the left of a view
// of Height pixels: a label and a tick every AxisStep dB, in Colour on
// Background.
void DrawLevelAxis(TCanvas* Canvas, int Width, int Height, int Min, int Max, TColor Colour,
                   TColor Background);

}  // namespace sample
