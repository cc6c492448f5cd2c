#include "sample/waveview.h"

#include <gtest/gtest.h>

#include <vector>

#include "block_feeder.h"
#include "view_helpers.h"

namespace {

constexpr TColor kGreen = TColor(0x00FF00);

// A wave view of the given size on a scripted recorder, started.
struct WaveRig {
    WaveRig(int width, int height, int bits = 16) : feeder(1, bits, 256) {
        view = new TWaveView(nullptr);
        view->SetBounds(0, 0, width, height);
        view->SetSource(feeder.rec);
        feeder.Start();
        view->Update();  // done with the repaint its construction asked for
        Mark(*view);
    }
    ~WaveRig() {
        if (view != nullptr) view->Free();
    }
    BlockFeeder feeder;
    TWaveView* view = nullptr;
};

TEST(WaveView, Defaults) {
    TWaveView view(nullptr);
    EXPECT_EQ(view.Width(), 200);
    EXPECT_EQ(view.Height(), 100);
    EXPECT_EQ(view.Color(), clBlack);
    EXPECT_EQ(view.Line(), kGreen);
    EXPECT_EQ(view.SkipFrames(), 0);
    EXPECT_EQ(view.Source(), nullptr);
    EXPECT_EQ(view.Align(), alNone);
}

TEST(WaveView, ABlockNoWiderThanTheViewIsSpreadOverItsWidth) {
    // 256 samples on 512 columns: sample i at x = 2i. Only sample 100 reaches
    // the top row (-8192 maps to y 0 at height 100).
    WaveRig rig(512, 100);
    std::vector<int> block(256, 0);
    block[100] = -8192;
    rig.feeder.Push(block);
    EXPECT_EQ(RowHits(*rig.view, 0, kGreen), std::vector<int>{200});
    // The middle row runs from the first point; the last point is not drawn.
    EXPECT_EQ(Px(*rig.view, 0, 50), kGreen);
    EXPECT_EQ(Px(*rig.view, 509, 50), kGreen);
    EXPECT_EQ(Px(*rig.view, 510, 50), clBlack);
    EXPECT_TRUE(RowHits(*rig.view, 0, kMarker).empty());  // cleared first
}

TEST(WaveView, ALongerBlockShowsItsFirstSamplesAndGathersTheRestAtTheRightEdge) {
    // 256 samples on 100 columns: samples 0 to 99 take x 0 to 99, the rest sit
    // at (99, 49), so the trace ends with a line from sample 99 to there.
    WaveRig rig(100, 100);
    std::vector<int> block(256, 8191);  // would be drawn in the bottom row
    for (int i = 0; i < 100; ++i) block[static_cast<std::size_t>(i)] = 0;
    block[40] = -8192;
    block[99] = -8192;
    rig.feeder.Push(block);
    EXPECT_EQ(RowHits(*rig.view, 0, kGreen), (std::vector<int>{40, 99}));
    EXPECT_EQ(ColumnHits(*rig.view, 99, kGreen), Range(0, 49));  // (99, 49) is the end point
    EXPECT_TRUE(RowHits(*rig.view, 99, kGreen).empty());
}

TEST(WaveView, SamplesMapToRowsWithTruncationAndClamping) {
    struct Case {
        int bits, height, sample, row;
    };
    const Case cases[] = {
        // mono 8-bit samples are (byte - 128) * 64
        {8, 185, 0, 92},                      // byte 128
        {8, 185, -8192, 0},                   // byte 0
        {8, 185, 8128, 183},                  // byte 255
        {16, 100, 32767, 99},                 // y 249, clamped to the bottom row
        {16, 100, -32768, 0},                 // y -150, clamped to the top row
        {16, 100, 8192, 99},                  // y 100 = h: the bottom row
        {16, 100, -1, 50},                    // -100 / 16384 truncates to 0
        {16, 100, -163, 50},                  // -0.99... truncates to 0
        {16, 100, -164, 49},                  // -1.0009 truncates to -1
        {16, 100, 164, 51},   {16, 1, 0, 0},  // a one-row view
    };
    for (const Case& c : cases) {
        WaveRig rig(256, c.height, c.bits);
        if (c.bits == 8)
            rig.feeder.PushBytes(std::vector<BYTE>(256, static_cast<BYTE>(c.sample / 64 + 128)));
        else
            rig.feeder.Push(std::vector<int>(256, c.sample));
        EXPECT_EQ(ColumnHits(*rig.view, 0, kGreen), std::vector<int>{c.row})
            << c.bits << "-bit " << c.sample << " at height " << c.height;
    }
}

TEST(WaveView, AnEmptyBlockClearsTheViewAndDrawsNothing) {
    WaveRig rig(120, 80);
    rig.feeder.Push(std::vector<int>(256, 1000));
    rig.feeder.PushBytes({});
    EXPECT_EQ(rig.feeder.rec->BlockLength(), 0);
    EXPECT_EQ(CountNot(*rig.view, clBlack), 0);
}

TEST(WaveView, NoClientWidthDrawsNoTrace) {
    WaveRig rig(0, 50);
    rig.feeder.Push(std::vector<int>(256, 1000));  // no division by a zero width
    EXPECT_EQ(rig.view->Canvas()->GetPixel(0, 0), CLR_INVALID);
}

TEST(WaveView, ChangingLineInvalidatesAndTheRepaintShowsOnlyTheBackground) {
    WaveRig rig(200, 100);
    rig.view->SetColor(clNavy);
    rig.view->Update();
    rig.feeder.Push(std::vector<int>(256, 0));
    ASSERT_GT(CountNot(*rig.view, clNavy), 0);
    rig.view->SetLine(clRed);
    rig.view->Update();  // the pending repaint
    EXPECT_EQ(CountNot(*rig.view, clNavy), 0);
    // The next block is drawn in the new colour.
    rig.feeder.Push(std::vector<int>(256, 0));
    EXPECT_EQ(RowHits(*rig.view, 50, clRed), Range(0, 200));
}

TEST(WaveView, TheDesignTimePreview) {
    TWaveView view(nullptr);  // 200 x 100
    view.SetDesigning(true);
    view.SetColor(clNavy);
    view.Invalidate();
    view.Update();
    // A polyline through (0, 49), (50, 25), (150, 75), (199, 49).
    EXPECT_EQ(Px(view, 0, 49), kGreen);
    EXPECT_EQ(Px(view, 50, 25), kGreen);
    EXPECT_EQ(Px(view, 150, 75), kGreen);
    EXPECT_EQ(Px(view, 198, 50), kGreen);
    EXPECT_EQ(Px(view, 199, 49), clNavy);  // the last point is not drawn
    EXPECT_EQ(Px(view, 100, 10), clNavy);
}

TEST(WaveView, DestroyingTheRecorderLeavesTheViewWithoutSource) {
    WaveRig rig(200, 100);
    rig.feeder.DestroyRecorder();
    EXPECT_EQ(rig.view->Source(), nullptr);
    EXPECT_FALSE(rig.view->Attached());
}

TEST(WaveView, AViewFreedFirstIsTakenOutOfTheRecorder) {
    WaveRig rig(200, 100);
    rig.view->Free();
    rig.view = nullptr;
    // The recorder's four entries are all free again: a stale entry would
    // leave room for three listeners only, and ASan would see the call.
    struct Consumer {
        int blocks = 0;
        void On(TObject*, TSourceEvent Event) { blocks += Event == seData; }
    } consumers[4];
    for (Consumer& c : consumers) rig.feeder.rec->AddListener(TSourceListener(&c, &Consumer::On));
    rig.feeder.Push(std::vector<int>(256, 0));
    for (const Consumer& c : consumers) EXPECT_EQ(c.blocks, 1);
    for (Consumer& c : consumers)
        rig.feeder.rec->RemoveListener(TSourceListener(&c, &Consumer::On));
}

}  // namespace
