#include "sample/fingerprintview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_feeder.h"
#include "sample/fft.h"
#include "sample/viewsource.h"
#include "vcl/forms.h"
#include "view_helpers.h"

namespace {

constexpr TColor kNavy = TColor(0x800000), kBlue = TColor(0xFF0000),
                 kBrightGreen = TColor(0x00FF00), kYellow = TColor(0x00FFFF),
                 kOrange = TColor(0x0080FF), kRed = TColor(0x0000FF);

// A fingerprint view of the given size on an analyser of size n on a
// scripted recorder (mono 16-bit, 256-sample blocks), started.
struct FingerprintRig {
    FingerprintRig(int width, int height, int n = 256) {
        fft = new TFFT(nullptr);
        fft->SetBufSize(n);
        fft->SetSource(feeder.rec);
        view = new TFingerprintView(nullptr);
        view->SetBounds(0, 0, width, height);
        view->SetSource(fft);
        feeder.Start();
        view->Update();
        Mark(*view);
    }
    ~FingerprintRig() {
        view->Free();
        fft->Free();
    }
    // Feeds a whole history's worth of samples, one block at a time.
    void Feed(const std::vector<int>& samples) {
        for (std::size_t i = 0; i < samples.size(); i += 256)
            feeder.Push(std::vector<int>(samples.begin() + static_cast<long>(i),
                                         samples.begin() + static_cast<long>(i + 256)));
    }
    BlockFeeder feeder;
    TFFT* fft = nullptr;
    TFingerprintView* view = nullptr;
};

TEST(FingerprintView, Defaults) {
    TFingerprintView view(nullptr);
    EXPECT_EQ(view.Width(), 200);
    EXPECT_EQ(view.Height(), 100);
    EXPECT_EQ(view.Color(), clBlack);
    EXPECT_EQ(view.Line(), TColor(0xFFFFFF));
    EXPECT_EQ(view.SkipFrames(), 0);
    EXPECT_EQ(view.Column(), 0);
}

TEST(FingerprintView, LevelsAndTheirColours) {
    // With N 256 a constant c puts magnitude 16c into bin 0 and nothing
    // elsewhere: level c / 16.
    struct Case {
        int constant;
        TColor colour;  // clBlack: not drawn
    };
    const Case cases[] = {
        {143, clBlack},  // magnitude 2288, just below 2304: level 8
        {144, kNavy},    // 2304: level 9
        {255, kNavy},         {256, kBlue},    {511, kBlue},    {512, kBrightGreen},
        {1023, kBrightGreen}, {1024, kYellow}, {2047, kYellow}, {2048, kOrange},
        {4095, kOrange},      {4096, kRed},    {32767, kRed},   {-4096, kRed},
    };
    FingerprintRig rig(200, 100);
    int x = 0;
    for (const Case& c : cases) {
        rig.feeder.Push(std::vector<int>(256, c.constant));
        EXPECT_EQ(Px(*rig.view, x, 99), c.colour) << c.constant;
        EXPECT_EQ(Px(*rig.view, x + 1, 99), c.colour) << c.constant;
        // Every other row of the pair was cleared to Color.
        EXPECT_EQ(ColumnHits(*rig.view, x, clBlack), Range(0, c.colour == clBlack ? 100 : 99))
            << c.constant;
        EXPECT_EQ(ColumnHits(*rig.view, x + 2, clWhite), Range(0, 100))
            << "cursor after " << c.constant;
        x += 2;
    }
    EXPECT_EQ(rig.view->Column(), x);
    EXPECT_EQ(TFingerprintView::LevelColor(65536 / 256), kRed);
    EXPECT_EQ(TFingerprintView::LevelColor(8), clNone);
}

TEST(FingerprintView, OneBinPerRowFromTheBottomUpToTheHeight) {
    // Tones at bins 158, 159 and 511 of a 1024-point transform, magnitude
    // 16000 each (bright green). The fourth spectrum holds only the tones.
    const auto signal = Tones(1024, {{158, 1000}, {159, 1000}, {511, 1000}});
    struct Case {
        int height;
        std::vector<int> lit;  // rows of the fourth column
    };
    const Case cases[] = {
        {159, {0}},             // bins 0 to 158: the top row is bin 158
        {600, {88, 440, 441}},  // bins 0 to 511 fill the bottom 512 rows
    };
    for (const Case& c : cases) {
        FingerprintRig rig(530, c.height, 1024);
        rig.Feed(signal);
        ASSERT_EQ(rig.view->Column(), 8);
        EXPECT_EQ(ColumnHits(*rig.view, 6, kBrightGreen), c.lit) << c.height;
        EXPECT_EQ(ColumnHits(*rig.view, 7, kBrightGreen), c.lit) << c.height;
        // The rows above the spectrum are cleared, not left as they were.
        EXPECT_TRUE(ColumnHits(*rig.view, 6, kMarker).empty());
        EXPECT_EQ(ColumnHits(*rig.view, 8, kMarker), std::vector<int>{}) << "cursor";
        EXPECT_EQ(ColumnHits(*rig.view, 9, kMarker), Range(0, c.height)) << "not yet reached";
    }
}

TEST(FingerprintView, TheSweepWrapsAtTheRightEdge) {
    struct Case {
        int width, spectraToFill, lastPair;
    };
    // 530: columns 0, 2, ..., 528. 101: the last pair starts at column 100,
    // its second column lying just outside.
    for (const Case c : {Case{530, 265, 528}, Case{101, 51, 100}}) {
        FingerprintRig rig(c.width, 50);
        for (int i = 1; i < c.spectraToFill; ++i) rig.feeder.Push(std::vector<int>(256, 4096));
        EXPECT_EQ(rig.view->Column(), c.lastPair) << c.width;
        rig.feeder.Push(std::vector<int>(256, 4096));
        EXPECT_EQ(rig.view->Column(), 0) << c.width;
        EXPECT_EQ(Px(*rig.view, c.lastPair, 49), kRed) << c.width;
        EXPECT_EQ(ColumnHits(*rig.view, 0, clWhite), Range(0, 50)) << "cursor back at the left";
        rig.feeder.Push(std::vector<int>(256, 4096));
        EXPECT_EQ(rig.view->Column(), 2);
        EXPECT_EQ(Px(*rig.view, 0, 49), kRed);
    }
}

TEST(FingerprintView, ARunTimeRepaintShowsTheParentsBackground) {
    TForm form(nullptr);
    form.SetColor(clTeal);
    FingerprintRig rig(100, 50);
    rig.view->SetParent(&form);
    rig.feeder.Push(std::vector<int>(256, 4096));
    ASSERT_EQ(Px(*rig.view, 0, 49), kRed);
    rig.view->SetLine(clYellow);  // invalidates
    rig.view->Update();
    EXPECT_EQ(CountNot(*rig.view, clTeal), 0);
    // The sweep draws over it again, column by column.
    rig.feeder.Push(std::vector<int>(256, 4096));
    EXPECT_EQ(Px(*rig.view, 2, 49), kRed);
    EXPECT_EQ(ColumnHits(*rig.view, 4, kYellow), Range(0, 50));
    EXPECT_EQ(Px(*rig.view, 0, 49), clTeal);
    rig.view->SetParent(nullptr);
}

TEST(FingerprintView, TheDesignTimePreview) {
    // N 1024 at 11025 Hz in a view 100 pixels high: labels and grid lines at
    // r = 0, 30, 60, 90.
    FingerprintRig rig(200, 100, 1024);
    rig.view->SetDesigning(true);
    rig.view->SetColor(clNavy);
    rig.view->Invalidate();
    rig.view->Update();
    for (int r : {0, 30, 60, 90}) EXPECT_EQ(Px(*rig.view, 120, 99 - r), clGreen) << r;
    for (int r : {0, 30, 60})  // the label of r = 90 sits partly above the view
        EXPECT_TRUE(ShowsText(*rig.view, 15, 77 - r,
                              sample::FrequencyLabel(rig.fft->BinFrequency(r)), 8, clGreen, clNavy))
            << r;
    EXPECT_EQ(Px(*rig.view, 120, 98), clNavy);
    EXPECT_EQ(ColumnHits(*rig.view, 5, clWhite), Range(0, 100));  // the cursor, over the grid
    EXPECT_TRUE(ShowsText(*rig.view, 15, 77, "0.0KHz", 8, clGreen, clNavy));

    // Without a source only the background.
    rig.view->SetSource(nullptr);
    rig.view->Invalidate();
    rig.view->Update();
    EXPECT_EQ(CountNot(*rig.view, clNavy), 0);
}

TEST(FrequencyLabel, WholeKilohertzAndTheHundredsDigit) {
    struct Case {
        int hz;
        const char* text;
    };
    for (const Case c :
         {Case{0, "0.0KHz"}, Case{99, "0.0KHz"}, Case{129, "0.1KHz"}, Case{398, "0.3KHz"},
          Case{5512, "5.5KHz"}, Case{10900, "10.9KHz"}, Case{22050, "22.0KHz"}})
        EXPECT_EQ(sample::FrequencyLabel(c.hz), c.text) << c.hz;
}

}  // namespace

// On the decibel scale a level is coloured by where it lies between MinLevel
// and MaxLevel: nothing at or below the floor, navy just above it, red at the
// top, blended in between.
TEST(FingerprintView, DecibelColoursSpanTheChosenRange) {
    struct Case {
        double db;
        TColor colour;
    };
    const Case cases[] = {
        {-100, clNone},   {-96, clNone},         {-95.99, kNavy},
        {-76.8, kBlue},   {-57.6, kBrightGreen}, {-48, TColor(0x00FF80)},
        {-38.4, kYellow}, {-19.2, kOrange},      {0, kRed},
        {12, kRed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFingerprintView::DecibelColor(c.db, -96, 0), c.colour) << c.db;

    // A -48 dBFS tone in bin 10 on N 256, 16-bit: half way up -96..0, and a
    // quarter of the way up -64..0.
    for (int min : {-96, -64}) {
        FingerprintRig rig(200, 100);
        rig.view->SetScale(lsDecibel);
        rig.view->SetMinLevel(min);
        rig.Feed(Tones(256, {{10, 32768 * std::pow(10.0, -48 / 20.0)}}));
        EXPECT_EQ(Px(*rig.view, 0, 99 - 10), TFingerprintView::DecibelColor(-48, min, 0)) << min;
        EXPECT_EQ(Px(*rig.view, 1, 99 - 10), TFingerprintView::DecibelColor(-48, min, 0)) << min;
        // The silent bins around it are not drawn.
        EXPECT_EQ(Px(*rig.view, 0, 99 - 30), clBlack);
    }
}

// Spread over a whole recording, the spectra fill the width once (no wrap, no
// cursor) above a time axis; several spectra on one column show the loudest.
TEST(FingerprintView, ASpanCoversTheWidthOnceAboveATimeAxis) {
    FingerprintRig rig(200, 100);
    rig.view->SetScale(lsDecibel);
    rig.view->SetSpan(8, 2.0);
    const int rows = 100 - TFingerprintView::kTimeAxisHeight;
    // Eight spectra on 200 columns: 25 columns each. The first four hold a
    // tone in bin 5, the last four one in bin 20.
    for (int k = 0; k < 8; ++k) rig.Feed(Tones(256, {{k < 4 ? 5 : 20, 16000}}));
    // With N 256 each block is a spectrum of its own.
    const TColor loud = TFingerprintView::DecibelColor(rig.fft->MagnitudeDb(20), -96, 0);
    ASSERT_NE(loud, clNone);
    for (int x : {0, 24, 25, 99, 100, 199}) {
        SCOPED_TRACE(x);
        const int bin = x < 100 ? 5 : 20, other = x < 100 ? 20 : 5;
        EXPECT_EQ(Px(*rig.view, x, rows - 1 - bin), loud);
        EXPECT_EQ(Px(*rig.view, x, rows - 1 - other), clBlack);
    }
    // No cursor line anywhere, and no wrap: a ninth spectrum draws nothing.
    EXPECT_TRUE(ColumnHits(*rig.view, 0, clWhite).empty());
    const int drawn = CountNot(*rig.view, kMarker);
    rig.Feed(Tones(256, {{40, 16000}}));
    EXPECT_EQ(CountNot(*rig.view, kMarker), drawn);
    // The axis along the bottom: background with ticks and labels in silver.
    int axis = 0;
    for (int y = rows; y < 100; ++y)
        for (int x = 0; x < 200; ++x) axis += Px(*rig.view, x, y) == clSilver;
    EXPECT_GT(axis, 20);
    EXPECT_EQ(ColumnHits(*rig.view, 0, clSilver).front(), rows);  // the tick at 0 s
}
