// One-pixel lines against the textbook Bresenham loop, pixel for pixel, on a
// canvas whose clip lies inside its image (the pixels around the clip must
// keep their sentinel colour).

#include <gtest/gtest.h>

#include <QImage>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vcl/graphics.h"

namespace {

constexpr std::uint32_t kBackground = 0xFF102030u;
constexpr std::uint32_t kSentinel = 0xFFABCDEFu;

// A canvas on its own image, drawing only inside Clip, that records the
// areas it reports as changed.
class ClipCanvas : public TCanvas {
public:
    ClipCanvas(int w, int h, const TRect& clip) : image_(w, h, QImage::Format_RGB32), clip_(clip) {
        Reset();
    }
    void Reset() {
        for (int y = 0; y < image_.height(); ++y)
            for (int x = 0; x < image_.width(); ++x)
                image_.setPixel(x, y, clip_.Contains(TPoint(x, y)) ? kBackground : kSentinel);
        changed.clear();
    }
    TRect ClipRect() const override { return clip_; }
    const QImage& Image() const { return image_; }
    std::vector<TRect> changed;

protected:
    QImage* Surface() const override { return &image_; }
    void Changed(const TRect& area) override { changed.push_back(area); }

private:
    mutable QImage image_;
    TRect clip_;
};

// The textbook loop, one pixel per step, each checked against the clip.
void ReferenceLine(QImage& image, const TRect& clip, TPoint from, TPoint to, std::uint32_t rgb) {
    const long long dx = std::llabs(static_cast<long long>(to.x) - from.x);
    const long long dy = std::llabs(static_cast<long long>(to.y) - from.y);
    const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    long long x = from.x, y = from.y, err = dx - dy;
    for (long long i = 0; i < std::max(dx, dy); ++i) {
        if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom)
            image.setPixel(static_cast<int>(x), static_cast<int>(y), rgb);
        const long long e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

std::string Hex(std::uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Draws from -> to on the canvas (by LineTo, or as a two-point Polyline) and
// compares every pixel with the reference; returns the first difference.
::testing::AssertionResult SameAsReference(ClipCanvas& canvas, TPoint from, TPoint to,
                                           bool polyline) {
    canvas.Reset();
    canvas.Pen()->SetColor(static_cast<TColor>(0x3366CC));
    const std::uint32_t rgb = vcl::ToQRgb(canvas.Pen()->Color());
    if (polyline) {
        const TPoint points[] = {from, to};
        canvas.Polyline(points);
    } else {
        canvas.MoveTo(from.x, from.y);
        canvas.LineTo(to.x, to.y);
    }
    QImage expected = canvas.Image().copy();
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (canvas.ClipRect().Contains(TPoint(x, y))) expected.setPixel(x, y, kBackground);
    ReferenceLine(expected, canvas.ClipRect(), from, to, rgb);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (canvas.Image().pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "(" << from.x << "," << from.y << ") to (" << to.x << "," << to.y << ")"
                       << (polyline ? " as a polyline" : "") << ": pixel (" << x << "," << y
                       << ") is " << Hex(canvas.Image().pixel(x, y)) << ", expected "
                       << Hex(expected.pixel(x, y));
    return ::testing::AssertionSuccess();
}

TEST(CanvasLine, MatchesTheTextbookLoopInEveryOctantAndAtEveryClipEdge) {
    // Image 40 x 30; the clip leaves a sentinel border of 3, 2, 4 and 5 pixels.
    const TRect clip(3, 2, 36, 25);
    const TPoint c(19, 13);
    const std::vector<std::pair<TPoint, TPoint>> lines = {
        // The eight octants, both axes and the four diagonals, from the middle.
        {c, {29, 17}},
        {c, {23, 23}},
        {c, {15, 23}},
        {c, {9, 17}},
        {c, {9, 9}},
        {c, {15, 3}},
        {c, {23, 3}},
        {c, {29, 9}},
        {c, {30, 13}},
        {c, {19, 24}},
        {c, {5, 13}},
        {c, {19, 3}},
        {c, {28, 22}},
        {c, {10, 22}},
        {c, {10, 4}},
        {c, {28, 4}},
        // Leaving through each edge, and entering through it.
        {c, {-20, 16}},
        {{-20, 16}, c},
        {c, {60, 8}},
        {{60, 8}, c},
        {c, {16, -30}},
        {{16, -30}, c},
        {c, {22, 70}},
        {{22, 70}, c},
        // Through two edges (and through corners), steep and shallow, both ways.
        {{-7, 3}, {45, 21}},
        {{45, 21}, {-7, 3}},
        {{4, -9}, {31, 40}},
        {{31, 40}, {4, -9}},
        {{-10, -11}, {48, 36}},
        {{48, 36}, {-10, -11}},
        {{-5, 31}, {44, -6}},
        {{0, -1}, {39, 26}},
        {{2, 1}, {36, 25}},
        {{36, 1}, {2, 25}},
        // Along the edges: on the first and last row and column inside, and just outside.
        {{0, 2}, {40, 2}},
        {{40, 24}, {0, 24}},
        {{3, 0}, {3, 30}},
        {{35, 30}, {35, 0}},
        {{0, 1}, {40, 1}},
        {{0, 25}, {40, 25}},
        {{2, 0}, {2, 30}},
        {{36, 0}, {36, 30}},
        // Ending exactly on an edge, starting just outside one.
        {c, {3, 13}},
        {c, {35, 2}},
        {{2, 13}, c},
        {{19, 25}, c},
        // Entirely outside on each side, and passing a corner outside.
        {{-9, 5}, {1, 20}},
        {{37, 3}, {52, 24}},
        {{5, -8}, {30, 1}},
        {{5, 26}, {30, 40}},
        {{-5, 5}, {6, -6}},
        // Short ones, and none at all.
        {c, {20, 13}},
        {c, {20, 14}},
        {c, {19, 12}},
        {c, {21, 14}},
        {c, c},
        {{3, 2}, {3, 2}},
        {{-4, -4}, {-4, -4}},
    };
    ClipCanvas canvas(40, 30, clip);
    for (int width : {0, 1}) {  // the views draw with the default width of 1
        canvas.Pen()->SetWidth(width);
        for (const auto& [from, to] : lines) {
            EXPECT_TRUE(SameAsReference(canvas, from, to, false)) << "pen width " << width;
            EXPECT_TRUE(SameAsReference(canvas, from, to, true)) << "pen width " << width;
        }
    }
}

TEST(CanvasLine, MatchesTheTextbookLoopForEveryLineBetweenGridPointsAndForLongRandomLines) {
    // Every pair of end points around a small clip: short lines of every slope
    // with every way of crossing its edges.
    ClipCanvas small(9, 7, TRect(1, 1, 8, 6));
    std::vector<TPoint> grid;
    for (int y = -3; y <= 9; ++y)
        for (int x = -3; x <= 11; ++x) grid.push_back(TPoint(x, y));
    int failures = 0;
    for (const TPoint& from : grid)
        for (const TPoint& to : grid) {
            const ::testing::AssertionResult r = SameAsReference(small, from, to, false);
            if (!r && ++failures <= 5) ADD_FAILURE() << r.message();
        }
    EXPECT_EQ(failures, 0);

    // Long lines from far outside, where the first pixel inside lies many
    // steps from the start.
    ClipCanvas large(40, 30, TRect(3, 2, 36, 25));
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> coordinate(-700, 740);
    for (int i = 0; i < 3000; ++i) {
        const TPoint from(coordinate(random), coordinate(random)),
            to(coordinate(random), coordinate(random));
        const ::testing::AssertionResult r = SameAsReference(large, from, to, i % 2 == 1);
        if (!r && ++failures <= 5) ADD_FAILURE() << r.message();
    }
    EXPECT_EQ(failures, 0);
}

// Lines whose end points lie far apart used to overflow the step count and
// walked every step outside the canvas one by one.
TEST(CanvasLine, EndPointsAtTheEndsOfTheCoordinateRangeDrawTheVisiblePartAndReportItOnly) {
    struct Case {
        TPoint from, to;
        int y0, y1;  // rows of the expected pixels at x = 0 and at every x > 0
        bool diagonal;
    } cases[] = {
        {{INT_MIN, 5}, {INT_MAX, 5}, 5, 5, false},
        {{INT_MAX, 5}, {INT_MIN, 5}, 5, 5, false},
        {{-2000000000, 7}, {2000000000, 7}, 7, 7, false},
        // Half way along, between x = 0 and x = 1, the line moves one row.
        {{INT_MIN + 2, 0}, {INT_MAX, 1}, 0, 1, false},
        {{INT_MAX, 1}, {INT_MIN + 2, 0}, 0, 1, false},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 0, 0, true},
        {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << k.from.x << "," << k.from.y << ") to ("
                                          << k.to.x << "," << k.to.y << ")");
        ClipCanvas canvas(10, 8, TRect(0, 0, 10, 8));
        canvas.Pen()->SetColor(clRed);
        canvas.MoveTo(k.from.x, k.from.y);
        canvas.LineTo(k.to.x, k.to.y);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool on = k.diagonal ? x == y : y == (x == 0 ? k.y0 : k.y1);
                EXPECT_EQ(canvas.Image().pixel(x, y), on ? vcl::ToQRgb(clRed) : kBackground)
                    << x << "," << y;
            }
        ASSERT_EQ(canvas.changed.size(), 1u);
        const TRect& area = canvas.changed.front();
        if (k.diagonal)
            EXPECT_EQ(area, TRect(0, 0, 10, 8));
        else
            EXPECT_EQ(area,
                      TRect(0, std::min(k.from.y, k.to.y), 10, std::max(k.from.y, k.to.y) + 1));
    }

    // Far outside the canvas nothing is drawn, and the area reported is empty.
    ClipCanvas canvas(10, 8, TRect(0, 0, 10, 8));
    canvas.MoveTo(INT_MIN, -3);
    canvas.LineTo(INT_MAX, -1);
    canvas.MoveTo(-3, INT_MIN);
    canvas.LineTo(INT_MAX, INT_MIN + 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(canvas.Image().pixel(x, y), kBackground);
    EXPECT_EQ(canvas.changed, (std::vector<TRect>{TRect(), TRect()}));
}

}  // namespace
