/*
 * Draws on small in-memory bitmaps and on a control placed on a shown form, then reads the result
 * back pixel by pixel. The bitmap tests count pixels of one exact colour, so a shape one pixel too
 * long or too short changes the total. The form tests compare the control's own canvas with a
 * screenshot of the form, and use a paint counter to tell drawing that went straight to the screen
 * from drawing done by Paint.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <vector>

#include "helpers.h"
#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"

namespace {

using testing_vcl::Pump;
using testing_vcl::Shot;

// A white bitmap of the given size.
struct Board {
    explicit Board(int w = 12, int h = 12) {
        bmp.SetSize(w, h);
        c = bmp.Canvas();
    }
    // Matches the colour exactly, so a blended pixel counts for neither of the two colours it lies
    // between. The text test relies on this.
    int Count(TColor color) const {
        int n = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) n += c->GetPixel(x, y) == color;
        return n;
    }
    TBitmap bmp;
    TCanvas* c;
};

TEST(Canvas, FillRectIncludesLeftTopAndExcludesRightBottom) {
    Board b;
    b.c->Brush()->SetColor(clRed);
    // Covers x 2..4 and y 3..6: 3 columns by 4 rows, 12 pixels.
    b.c->FillRect(Rect(2, 3, 5, 7));
    EXPECT_EQ(b.Count(clRed), 3 * 4);
    EXPECT_EQ(b.c->Pixels[2][3], clRed);
    EXPECT_EQ(b.c->Pixels[4][6], clRed);
    EXPECT_EQ(b.c->Pixels[5][3], clWhite);  // right edge excluded
    EXPECT_EQ(b.c->Pixels[2][7], clWhite);  // bottom edge excluded
    EXPECT_EQ(b.c->Pixels[1][3], clWhite);
    EXPECT_EQ(b.c->Pixels[2][2], clWhite);

    // Empty, inverted and off-canvas rectangles fill nothing; a partly
    // outside one is clipped.
    Board e;
    e.c->Brush()->SetColor(clRed);
    e.c->FillRect(Rect(5, 5, 5, 9));
    e.c->FillRect(Rect(6, 6, 2, 2));
    e.c->FillRect(Rect(20, 20, 30, 30));
    EXPECT_EQ(e.Count(clRed), 0);
    // Clipping leaves x 0..1 in row 0, so 2 pixels.
    e.c->FillRect(Rect(-3, -3, 2, 1));
    EXPECT_EQ(e.Count(clRed), 2);
    e.c->Brush()->SetStyle(bsClear);
    e.c->FillRect(Rect(0, 0, 12, 12));
    // These are still the 2 pixels of the fill before; a brush that went on filling would give 12
    // * 12 = 144.
    EXPECT_EQ(e.Count(clRed), 2);
}

TEST(Canvas, LineToExcludesItsEndPointInEveryDirection) {
    // The horizontal, the vertical and one diagonal line run both ways. Then come the other
    // diagonal, a steep line, a shallow one going left, and a single step.
    struct Case {
        TPoint from, to;
    } cases[] = {
        {{1, 5}, {9, 5}}, {{9, 5}, {1, 5}}, {{4, 1}, {4, 10}}, {{4, 10}, {4, 1}}, {{1, 1}, {8, 8}},
        {{8, 8}, {1, 1}}, {{1, 9}, {9, 1}}, {{2, 1}, {5, 10}}, {{10, 3}, {0, 6}}, {{3, 3}, {4, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "(" << k.from.x << "," << k.from.y << ") to (" << k.to.x
                                        << "," << k.to.y << ")");
        // A new board for each case, or the counts would add up.
        Board b;
        b.c->Pen()->SetColor(clBlue);
        b.c->MoveTo(k.from.x, k.from.y);
        b.c->LineTo(k.to.x, k.to.y);
        EXPECT_EQ(b.c->Pixels[k.from.x][k.from.y], clBlue);
        EXPECT_EQ(b.c->Pixels[k.to.x][k.to.y], clWhite);
        // One pixel for each step along the longer axis, the end left out: (2,1) to (5,10) gives
        // max(3, 9) = 9.
        EXPECT_EQ(b.Count(clBlue),
                  std::max(std::abs(k.to.x - k.from.x), std::abs(k.to.y - k.from.y)));
        // The pen still moves to the undrawn end, so a following LineTo would draw that point as
        // its start.
        EXPECT_EQ(b.c->PenPos(), k.to);
    }
    // A line to where the pen already is draws nothing.
    Board b;
    b.c->MoveTo(3, 3);
    b.c->LineTo(3, 3);
    EXPECT_EQ(b.Count(clBlack), 0);
}

TEST(Canvas, PolylineLeavesOutOnlyItsLastPointAndKeepsThePenPosition) {
    Board b;
    b.c->Pen()->SetColor(clGreen);
    // Parked away from the polyline, so that a Polyline which moved the pen would be noticed.
    b.c->MoveTo(11, 11);
    const std::vector<TPoint> open = {{1, 1}, {6, 1}, {6, 4}};
    b.c->Polyline(open);
    // (1,1) to (6,1) sets x 1..5, and (6,1) to (6,4) sets y 1..3.
    EXPECT_EQ(b.Count(clGreen), 5 + 3);
    EXPECT_EQ(b.c->Pixels[6][1], clGreen);  // an inner point is drawn (as the next start)
    EXPECT_EQ(b.c->Pixels[6][4], clWhite);  // the last is not
    EXPECT_EQ(b.c->PenPos(), TPoint(11, 11));

    // A closed outline sets every border pixel once, corners included.
    Board r;
    r.c->Pen()->SetColor(clGreen);
    r.c->Brush()->SetStyle(bsClear);
    r.c->Rectangle(2, 2, 7, 6);
    // The outline lies on x 2..6 and y 2..5: two rows of 5, plus two sides of 2 between them, 14
    // in all.
    EXPECT_EQ(r.Count(clGreen), 2 * 5 + 2 * 2);
    EXPECT_EQ(r.c->Pixels[6][5], clGreen);
    EXPECT_EQ(r.c->Pixels[7][6], clWhite);
    EXPECT_EQ(r.c->Pixels[4][4], clWhite);  // clear brush: inside untouched
}

TEST(Canvas, ColoursAreBlueGreenRedAndReachTheImageAsRgb) {
    Board b(4, 1);
    b.c->Pixels[0][0] = static_cast<TColor>(0x0000FF);
    b.c->Pixels[1][0] = static_cast<TColor>(0x00FF00);
    b.c->Pixels[2][0] = static_cast<TColor>(0xFF0000);
    b.c->Pixels[3][0] = static_cast<TColor>(0x123456);
    const QImage& img = b.bmp.Image();
    EXPECT_EQ(qRed(img.pixel(0, 0)), 255);
    EXPECT_EQ(qBlue(img.pixel(0, 0)), 0);
    EXPECT_EQ(qGreen(img.pixel(1, 0)), 255);
    EXPECT_EQ(qBlue(img.pixel(2, 0)), 255);
    EXPECT_EQ(qRed(img.pixel(2, 0)), 0);
    // TColor 0x123456 has blue 0x12, green 0x34 and red 0x56, while QRgb keeps red on top. The
    // mask drops the alpha byte.
    EXPECT_EQ(img.pixel(3, 0) & 0xFFFFFF, 0x563412u);
    EXPECT_EQ(b.c->Pixels[3][0], static_cast<TColor>(0x123456));

    // System colours are resolved when drawn.
    b.c->Pixels[0][0] = clBtnFace;
    EXPECT_EQ(static_cast<std::int32_t>(b.c->Pixels[0][0]), ColorToRGB(clBtnFace));

    // Outside the canvas: reads give CLR_INVALID, writes do nothing.
    EXPECT_EQ(b.c->Pixels[4][0], CLR_INVALID);
    EXPECT_EQ(b.c->Pixels[-1][0], CLR_INVALID);
    // The board has one row, so y = 1 is outside. The red first put at (0,0) has been overwritten
    // by clBtnFace, so any red found now would come from this write.
    b.c->Pixels[0][1] = clRed;
    EXPECT_EQ(b.Count(clRed), 0);
}

TEST(Canvas, TextOutDrawsInTheFontColourOnTheBrushAndMovesThePen) {
    Board b(80, 30);
    b.c->Font()->SetColor(clRed);
    b.c->Font()->SetHeight(-14);
    b.c->Brush()->SetColor(clYellow);
    b.c->TextOut(2, 3, "Hi 8");
    const int w = b.c->TextWidth("Hi 8"), h = b.c->TextHeight("Hi 8");
    ASSERT_GT(w, 10);
    ASSERT_GE(h, 14);
    EXPECT_GT(b.Count(clRed), 15);
    EXPECT_GT(b.Count(clYellow), 15);
    // The brush fills a box of exactly w by h. The board must be large enough to hold it from
    // (2,3) on, or the sum would fall short.
    EXPECT_EQ(b.Count(clRed) + b.Count(clYellow), w * h);  // crisp glyphs: nothing in between
    EXPECT_EQ(b.c->Pixels[1][3], clWhite);
    EXPECT_EQ(b.c->PenPos(), TPoint(2 + w, 3));

    Board clear(80, 30);
    clear.c->Brush()->SetStyle(bsClear);
    clear.c->TextOut(2, 3, "Hi 8");
    EXPECT_EQ(clear.Count(clYellow), 0);
    // The font colour was not set here, so the default is expected. It is resolved first because
    // the pixels hold resolved colours.
    EXPECT_GT(clear.Count(static_cast<TColor>(ColorToRGB(clWindowText))), 15);
}

// Paints its background and counts its paints.
class Probe : public TGraphicControl {
public:
    explicit Probe(TComponent* owner) : TGraphicControl(owner) {}
    int paints = 0;
    TColor background = clNavy;

protected:
    // Sets the brush on each call, because tests leave other colours on the same canvas. A changed
    // background shows only after the next Paint.
    void Paint() override {
        ++paints;
        Canvas()->Brush()->SetColor(background);
        Canvas()->FillRect(ClientRect());
    }
};

// The scope comes first because the form is created with Application as its owner. The form in
// turn owns the probe, so the fixture deletes neither.
struct GraphicFixture : testing::Test {
    testing_vcl::AppScope app;
    TForm* form = new TForm(Application);
    Probe* probe = new Probe(form);
    GraphicFixture() {
        form->SetClientWidth(100);
        form->SetClientHeight(80);
        form->SetColor(clWhite);
        probe->SetParent(form);
        // On the form this is x 10..39 and y 20..59; the screenshot checks below use these
        // numbers.
        probe->SetBounds(10, 20, 30, 40);
        form->Show();
        testing_vcl::PumpUntil([&] { return probe->paints > 0; });
    }
};

TEST_F(GraphicFixture, DrawingOutsidePaintReachesTheScreenWithoutAPaint) {
    // The fixture ignores the result of PumpUntil, so a first paint that never came is caught
    // here.
    ASSERT_GT(probe->paints, 0);
    EXPECT_EQ(Shot(form->Widget()).pixel(10, 20) & 0xFFFFFF, vcl::ToQRgb(clNavy) & 0xFFFFFF);
    const int paints = probe->paints;

    // As a view does inside a notification: canvas coordinates start at the
    // control's corner, and nothing spills outside its bounds.
    probe->Canvas()->Pen()->SetColor(clRed);
    probe->Canvas()->MoveTo(-50, 5);
    // Row 5 of the control is row 25 of the form, and the line must be cut to columns 10..39.
    probe->Canvas()->LineTo(200, 5);
    probe->Canvas()->Brush()->SetColor(clLime);
    // Lands on x 10..14 and y 30..34 of the form, which holds the pixel (12,32) checked below.
    probe->Canvas()->FillRect(Rect(0, 10, 5, 15));
    Pump();
    const QImage shown = Shot(form->Widget());
    EXPECT_EQ(probe->paints, paints);
    EXPECT_EQ(shown.pixel(10, 25) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(39, 25) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(9, 25) & 0xFFFFFF, 0xFFFFFFu);  // the form around it
    EXPECT_EQ(shown.pixel(40, 25) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shown.pixel(12, 32) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(probe->Canvas()->ClipRect(), Rect(0, 0, 30, 40));

    // Invalidate makes Paint run at the next pass of the loop.
    probe->background = clMaroon;
    probe->Invalidate();
    EXPECT_EQ(probe->paints, paints);
    ASSERT_TRUE(testing_vcl::PumpUntil([&] { return probe->paints > paints; }));
    // This pixel was red from the line above: a new Paint covers what was drawn outside it.
    EXPECT_EQ(Shot(form->Widget()).pixel(10, 25) & 0xFFFFFF, vcl::ToQRgb(clMaroon) & 0xFFFFFF);

    // Repaint paints at once.
    const int before = probe->paints;
    probe->Repaint();
    EXPECT_EQ(probe->paints, before + 1);
    EXPECT_EQ(probe->Canvas()->Pixels[0][0], clMaroon);
}

TEST_F(GraphicFixture, PaintStartsFromTheParentsColourAndFollowsSize) {
    // A Paint that draws nothing shows the parent's colour.
    probe->background = clBlue;
    probe->Repaint();
    probe->SetBounds(50, 10, 20, 20);
    ASSERT_TRUE(testing_vcl::PumpUntil([&] { return probe->Canvas()->Pixels[19][19] == clBlue; }));
    const QImage shown = Shot(form->Widget());
    // Screenshot values are in QRgb order, where 0x0000FF is blue; as a TColor the same number is
    // red.
    EXPECT_EQ(shown.pixel(50, 10) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown.pixel(10, 20) & 0xFFFFFF, 0xFFFFFFu);  // the old place is the form's again
    EXPECT_EQ(probe->Canvas()->ClipRect(), Rect(0, 0, 20, 20));
    probe->SetVisible(false);
    Pump();
    EXPECT_EQ(Shot(form->Widget()).pixel(50, 10) & 0xFFFFFF, 0xFFFFFFu);

    // A freed control leaves the parent's face behind, not its last picture.
    probe->SetVisible(true);
    Pump();
    // Makes sure the control is showing again, so that the white seen after Free is not left over
    // from hiding it.
    ASSERT_EQ(Shot(form->Widget()).pixel(50, 10) & 0xFFFFFF, 0x0000FFu);
    probe->Free();
    Pump();
    EXPECT_EQ(Shot(form->Widget()).pixel(50, 10) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(GraphicControl, WithoutAParentItPaintsIntoItsOwnPicture) {
    // Lives on the stack, so it must have no owner that would free it too.
    Probe p(nullptr);
    p.SetBounds(0, 0, 5, 4);
    p.Repaint();
    EXPECT_EQ(p.paints, 1);
    EXPECT_EQ(p.Canvas()->Pixels[4][3], clNavy);
    p.Canvas()->Pixels[1][1] = clRed;
    EXPECT_EQ(p.Canvas()->Pixels[1][1], clRed);
    // Neither reading nor writing pixels caused another Paint, which would have wiped out the red
    // one.
    EXPECT_EQ(p.paints, 1);
}

}  // namespace
