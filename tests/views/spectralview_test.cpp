#include "sample/spectralview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "block_feeder.h"
#include "sample/fft.h"
#include "sample/levelscale.h"
#include "sample/viewsource.h"
#include "view_helpers.h"

namespace {

// A spectral view of the given size and bands on an analyser of size n on a
// scripted recorder (mono 16-bit, 256-sample blocks, 11025 Hz), started.
struct SpectralRig {
    SpectralRig(int width, int height, int bands, int n = 1024) {
        fft = new TFFT(nullptr);
        fft->SetBufSize(n);
        fft->SetSource(feeder.rec);
        view = new TSpectralView(nullptr);
        view->SetBounds(0, 0, width, height);
        view->SetBands(bands);
        view->SetSource(fft);
        feeder.Start();
        view->Update();
        Mark(*view);
    }
    ~SpectralRig() {
        view->Free();
        fft->Free();
    }
    void Feed(const std::vector<int>& samples) {
        for (std::size_t i = 0; i < samples.size(); i += 256)
            feeder.Push(std::vector<int>(samples.begin() + static_cast<long>(i),
                                         samples.begin() + static_cast<long>(i + 256)));
    }
    // Column x: the green rows of its bar, everything above black.
    ::testing::AssertionResult Bar(int x, int level) const {
        const int h = view->Height();
        if (ColumnHits(*view, x, clGreen) != Range(h - level, h) ||
            ColumnHits(*view, x, clBlack) != Range(0, h - level))
            return ::testing::AssertionFailure() << "column " << x << " is not a bar of " << level;
        return ::testing::AssertionSuccess();
    }
    BlockFeeder feeder;
    TFFT* fft = nullptr;
    TSpectralView* view = nullptr;
};

TEST(SpectralView, Defaults) {
    TSpectralView view(nullptr);
    EXPECT_EQ(view.Width(), 200);
    EXPECT_EQ(view.Height(), 100);
    EXPECT_EQ(view.Color(), clBlack);
    EXPECT_EQ(view.Line(), clGreen);
    EXPECT_EQ(view.Bands(), 10);
    EXPECT_EQ(view.SkipFrames(), 0);
}

TEST(SpectralView, TheDemosSettings) {
    // N 1024, 20 bands: 25 bins per band, bars over bins 0 to 499, 26 pixels
    // wide in a view 530 wide. A tone in bin 499 (magnitude 16400) lifts the
    // last bar by 16400 / (25 * 32) = 20; one in bin 505 is not shown.
    SpectralRig rig(530, 162, 20);
    rig.Feed(Tones(1024, {{499, 1025}, {505, 4000}}));
    for (int b = 0; b < 19; ++b) {
        EXPECT_TRUE(rig.Bar(26 * b, 0)) << b;
        EXPECT_TRUE(rig.Bar(26 * b + 25, 0)) << b;
    }
    EXPECT_TRUE(rig.Bar(494, 20));
    EXPECT_TRUE(rig.Bar(519, 20));
    // The 10 rightmost columns are not touched.
    for (int x = 520; x < 530; ++x)
        EXPECT_EQ(ColumnHits(*rig.view, x, kMarker), Range(0, 162)) << x;
}

TEST(SpectralView, LevelIsTheMeanMagnitudeOver32ClampedToTheHeight) {
    // A constant 2500 puts 32 * 2500 = 80000 into bin 0: band 0's 25 bins sum
    // to 80000, level 100.
    for (int height : {80, 120}) {
        SpectralRig rig(530, height, 20);
        rig.Feed(std::vector<int>(1024, 2500));
        EXPECT_TRUE(rig.Bar(0, std::min(100, height))) << height;
        EXPECT_TRUE(rig.Bar(25, std::min(100, height))) << height;
        EXPECT_TRUE(rig.Bar(26, 0)) << height;
    }
}

TEST(SpectralView, BandCountsWithoutBars) {
    // Below 1 nothing is drawn; more bands than N / 2 bins leaves every band
    // without bins, so every bar has level 0.
    {
        SpectralRig rig(200, 50, 0, 256);
        rig.feeder.Push(std::vector<int>(256, 30000));
        EXPECT_EQ(CountNot(*rig.view, kMarker), 0);
    }
    {
        SpectralRig rig(400, 50, 200, 256);
        rig.feeder.Push(std::vector<int>(256, 30000));
        EXPECT_EQ(CountNot(*rig.view, clBlack), 0);
    }
}

TEST(SpectralView, HugeBandCountsFinishWithoutDrawingBandsNarrowerThanAPixel) {
    // Ten million bands in a view 530 pixels wide: no bar is a pixel wide, so
    // neither a spectrum nor the design-time preview draws any band or label.
    SpectralRig rig(530, 162, 10000000);
    rig.feeder.Push(std::vector<int>(256, 30000));
    EXPECT_EQ(CountNot(*rig.view, kMarker), 0);

    rig.view->SetColor(clNavy);
    rig.view->SetDesigning(true);
    rig.view->Invalidate();
    rig.view->Update();
    EXPECT_EQ(CountNot(*rig.view, clNavy), 0);

    // As many bands as pixels: every column is a bar of its own.
    rig.view->SetDesigning(false);
    rig.view->SetBands(530);
    rig.view->Update();
    Mark(*rig.view);
    rig.feeder.Push(std::vector<int>(256, 30000));
    EXPECT_EQ(CountNot(*rig.view, kMarker), 530 * 162);
}

TEST(SpectralView, ChangingBandsOrLineInvalidatesAndTheRepaintShowsOnlyColor) {
    for (bool bands : {true, false}) {
        SpectralRig rig(200, 100, 10);
        rig.view->SetColor(clNavy);
        rig.view->Update();
        rig.feeder.Push(std::vector<int>(256, 30000));
        ASSERT_GT(CountNot(*rig.view, clNavy), 0);
        if (bands)
            rig.view->SetBands(5);
        else
            rig.view->SetLine(clRed);
        rig.view->Update();
        EXPECT_EQ(CountNot(*rig.view, clNavy), 0) << (bands ? "Bands" : "Line");
    }
}

TEST(SpectralView, PreviewBarHeights) {
    // Line 32768: heights ((32778 * i) mod nb) * h / (nb + 2). With 10 bands
    // (or 0, read as 10) they are 0, 8, 6, 4, 2, 0, 8, 6, 4, 2 times h / 12.
    for (int bands : {10, 0}) {
        TSpectralView view(nullptr);
        view.SetBounds(0, 0, 200, 120);
        view.SetBands(bands);
        view.SetColor(clNavy);
        view.SetDesigning(true);
        view.Invalidate();
        view.Update();
        const int heights[] = {0, 80, 60, 40, 20, 0, 80, 60, 40, 20};
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(ColumnHits(view, 20 * i + 10, clGreen), Range(120 - heights[i], 120)) << i;
            EXPECT_EQ(ColumnHits(view, 20 * i + 10, clNavy), Range(0, 120 - heights[i])) << i;
        }
    }
}

TEST(SpectralView, PreviewLabelsNameTheMiddleBinOfEachBand) {
    // 20 bands, N 1024, 11025 Hz: the middle bins 12, 37, 62, ... on black,
    // 16 pixels above their bars.
    SpectralRig rig(530, 220, 20);
    rig.view->SetColor(clWhite);
    rig.view->SetDesigning(true);
    rig.view->Invalidate();
    rig.view->Update();
    const char* first[] = {"0.1KHz", "0.3KHz", "0.6KHz"};
    for (int i = 0; i < 20; ++i) {
        // ((32778 * i) mod 20) * 220 / 22
        const int height = ((18 * i) % 20) * 10;
        const std::string text = i < 3 ? std::string(first[i])
                                       : sample::FrequencyLabel(rig.fft->BinFrequency(12 + 25 * i));
        EXPECT_TRUE(ShowsText(*rig.view, 26 * i, 220 - height - 16, text, 8, clGreen, clBlack, 26))
            << i;
    }
}

}  // namespace

namespace {

// The height a band's power reaches on a decibel scale, worked out from its
// definition: 0 dBFS is a full-scale (32768) sine centred on a bin, magnitude
// 32768 * sqrt(n) / 2.
int ExpectedDbHeight(double bandMagnitude, int n, int min, int max, int height) {
    const double db = 20 * std::log10(bandMagnitude / (32768 * std::sqrt(n) / 2));
    const double f = std::clamp((db - min) / (max - min), 0.0, 1.0);
    return static_cast<int>(std::lround(f * height));
}

}  // namespace

// On the decibel scale each bar stands at its band's power between
// MinLevel and MaxLevel, right of the level axis; quiet tones that the linear
// scale shows as nothing stand clearly above the floor.
TEST(SpectralView, DecibelBarsStandAtTheirBandsPowerRightOfTheAxis) {
    struct Case {
        double amplitude;  // of a tone in bin 12 (band 0)
        int min, max;
    };
    const Case cases[] = {
        {32767, -96, 0}, {3277, -96, 0},   {328, -96, 0}, {33, -96, 0},
        {328, -48, 0},   {3277, -60, -30}, {3, -48, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.amplitude) + " on " + std::to_string(c.min) + ".." +
                     std::to_string(c.max));
        SpectralRig rig(530, 162, 20);
        rig.view->SetScale(lsDecibel);
        rig.view->SetMinLevel(c.min);
        rig.view->SetMaxLevel(c.max);
        rig.Feed(Tones(1024, {{12, c.amplitude}}));
        // 25 bins per band, one of them holding the tone: the band's power is
        // the tone's.
        const int want = ExpectedDbHeight(c.amplitude * 16, 1024, c.min, c.max, 162);
        // (530 - 34) / 20 = 24 pixels a bar, from x = 34.
        const int x0 = TSpectralView::kAxisWidth;
        const int h = 162;
        EXPECT_EQ(ColumnHits(*rig.view, x0, clGreen), Range(h - want, h));
        EXPECT_EQ(ColumnHits(*rig.view, x0 + 23, clGreen), Range(h - want, h));
        // Silent bands read far below any floor.
        EXPECT_TRUE(ColumnHits(*rig.view, x0 + 24, clGreen).empty());
        // The axis strip holds labels, never a bar.
        EXPECT_TRUE(ColumnHits(*rig.view, 0, clGreen).empty());
    }
    // Two equal tones in one band add their powers: 3 dB above one of them.
    {
        SpectralRig rig(530, 162, 20);
        rig.view->SetScale(lsDecibel);
        rig.Feed(Tones(1024, {{5, 3277}, {12, 3277}}));
        const int want = ExpectedDbHeight(3277 * 16 * std::sqrt(2.0), 1024, -96, 0, 162);
        EXPECT_EQ(ColumnHits(*rig.view, TSpectralView::kAxisWidth, clGreen),
                  Range(162 - want, 162));
    }
    // A full-scale sine centred on a bin reads 0 dBFS there.
    SpectralRig rig(530, 162, 20);
    rig.Feed(Tones(1024, {{12, 32767}}));
    EXPECT_NEAR(rig.fft->MagnitudeDb(12), 0.0, 0.01);
    EXPECT_NEAR(rig.fft->MagnitudeDb(12 + 1), TFFT::kSilenceDb, 1e-9);
}

// The level axis names levels at even steps from MaxLevel down, a tick each.
TEST(SpectralView, TheLevelAxisIsLabelled) {
    SpectralRig rig(530, 162, 20);
    rig.view->SetScale(lsDecibel);
    rig.Feed(std::vector<int>(1024, 0));
    int axisPixels = 0;
    for (int y = 0; y < 162; ++y)
        for (int x = 0; x < TSpectralView::kAxisWidth; ++x)
            axisPixels += Px(*rig.view, x, y) != clBlack;
    EXPECT_GT(axisPixels, 100);
    // Ticks at the right edge of the strip: MaxLevel at the top, MinLevel at
    // the bottom, and steps of 10 dB on 162 pixels: 0 to -90.
    const auto ticks = ColumnHits(*rig.view, TSpectralView::kAxisWidth - 1, clSilver);
    EXPECT_EQ(sample::AxisStep(-96, 0, 162, 14), 10);
    EXPECT_EQ(sample::AxisStep(-48, 0, 162, 14), 6);
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks.front(), 0);
    EXPECT_EQ(ticks.back(), 151);
}

// A marker above each bar stays at the highest level and falls at PeakFall
// percent of the height per second of sound once the level is lower.
TEST(SpectralView, PeakMarkersHoldAndFall) {
    SpectralRig rig(530, 162, 20);
    rig.view->SetPeakHold(true);
    rig.view->SetPeakFall(50);
    // Band 0 ends at 100 pixels; while the history filled it stood higher.
    rig.Feed(std::vector<int>(1024, 2500));
    const int top = rig.view->PeakHeight(0);
    EXPECT_GE(top, 100);
    EXPECT_EQ(ColumnHits(*rig.view, 0, TSpectralView::kPeakColor), Range(160 - top, 162 - top));
    EXPECT_EQ(ColumnHits(*rig.view, 0, clGreen), Range(62, 162));
    rig.Feed(std::vector<int>(1024, 0));  // the history is silent now
    const int before = rig.view->PeakHeight(0);
    EXPECT_GT(before, 90);
    rig.Feed(std::vector<int>(2560, 0));
    // Ten blocks of 256 at 11025 Hz fall 0.5 * 162 * 2560 / 11025 = 18.8 pixels.
    EXPECT_NEAR(before - rig.view->PeakHeight(0), 18.8, 1.0);
    EXPECT_EQ(ColumnHits(*rig.view, 0, clGreen), std::vector<int>{});
    const int p = rig.view->PeakHeight(0);
    EXPECT_EQ(ColumnHits(*rig.view, 0, TSpectralView::kPeakColor), Range(160 - p, 162 - p));
    // Without PeakHold nothing marks the bars.
    rig.view->SetPeakHold(false);
    rig.Feed(std::vector<int>(1024, 2500));
    EXPECT_TRUE(rig.Bar(0, 100));
}

// In a designer the decibel scale shows its level axis beside the preview's
// bars, which move over to make room for it.
TEST(SpectralView, PreviewOnTheDecibelScaleShowsTheAxis) {
    TSpectralView view(nullptr);
    view.SetBounds(0, 0, 234, 120);
    view.SetColor(clNavy);
    view.SetScale(lsDecibel);
    view.SetDesigning(true);
    view.Invalidate();
    view.Update();
    // (234 - 34) / 10 = 20 pixels a bar, from x = 34; heights as without the axis.
    const int heights[] = {0, 80, 60, 40, 20, 0, 80, 60, 40, 20};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ColumnHits(view, 34 + 20 * i + 10, clGreen), Range(120 - heights[i], 120)) << i;
    // The axis: a tick in the Line colour at the top (0 dBFS) and labels.
    EXPECT_EQ(Px(view, TSpectralView::kAxisWidth - 1, 0), clGreen);
    int labelPixels = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < TSpectralView::kAxisWidth - 5; ++x)
            labelPixels += Px(view, x, y) != clNavy;
    EXPECT_GT(labelPixels, 30);
}
