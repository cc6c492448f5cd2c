// The recorder on the built-in test signal, paced in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "capture.h"
#include "spectrum.h"

namespace {

using namespace testing_audio;

struct SignalCase {
    int frequency, channels, bits;
};

TEST(TestSignalCapture, BlocksArriveInRealTimeAndCarryTheTones) {
    ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeTestSignalDriver())));
    for (const SignalCase c : {SignalCase{11025, 1, 8}, SignalCase{22050, 2, 16}}) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz " + std::to_string(c.channels) + "x" +
                     std::to_string(c.bits));
        auto* rec = new TRecorder(nullptr);
        rec->Quality()->SetFrequency(c.frequency);
        rec->Quality()->SetChannels(c.channels);
        rec->Quality()->SetBitsPerSample(c.bits);
        Collector got;
        got.rec = rec;
        rec->AddListener(TSourceListener(&got, &Collector::On));
        rec->Start();
        // At 256 frames to a block, 24 blocks last 6144 / 11025 = 0.56 s in the first case and
        // 0.28 s in the second, well inside the ten-second limit.
        const std::size_t wanted = 24;
        ASSERT_TRUE(
            RunUntil([&] { return got.blocks.size() >= wanted; }, std::chrono::seconds(10)));
        // Read before Free, after which rec must not be used.
        const DWORD position = rec->SamplePos();
        rec->Free();
        QCoreApplication::sendPostedEvents();

        // Pace: 20 blocks span 20 block durations (loosely: the machine is shared).
        const double expected = 20.0 * 256 / c.frequency;
        // Block 3 to block 23 is 20 intervals, 5120 / 11025 = 0.46 s in the first case; skipping
        // the earliest arrivals keeps start-up delay out of the measure.
        const double took = std::chrono::duration<double>(got.arrived[23] - got.arrived[3]).count();
        EXPECT_GT(took, expected * 0.5);
        EXPECT_LT(took, expected * 2.0);
        EXPECT_GE(position, wanted * 256);

        // Four blocks at a time: the glide where the signal's clock says, and
        // the steady tone below it.
        const double rate = c.frequency;
        // Four joined blocks make 1024 samples, so a bin is 10.8 Hz wide at 11025 Hz and 21.5 Hz
        // at 22050 Hz.
        const double bin = rate / 1024;
        for (std::size_t first = 0; first + 4 <= wanted; first += 4) {
            const std::vector<double> x = got.Joined(first, 4);
            // The glide moves within the window, so it is compared at the window's centre: for
            // first = 4 that is (1024 + 512) / 11025 = 0.139 s.
            const double middle = (static_cast<double>(first) * 256 + 512) / rate;
            EXPECT_NEAR(testing_audio::PeakHz(x, rate), winmm::TestSignalGlideHz(middle), 3 * bin)
                << first;
            const auto mags = testing_audio::Magnitudes(x);
            // Nearest bin; its neighbours count too, since a tone between two bins spreads over
            // both.
            const auto steady =
                static_cast<std::size_t>(std::lround(winmm::kTestSignalSteadyHz / bin));
            const double peak = *std::max_element(mags.begin(), mags.end());
            EXPECT_GT(std::max(mags[steady - 1], std::max(mags[steady], mags[steady + 1])),
                      0.25 * peak)
                << first;
            // Bin 417 at 11025 Hz and 208 at 22050 Hz, both below half the sample rate (bin 512).
            const auto far = static_cast<std::size_t>(4500 / bin);
            EXPECT_LT(mags[far], 0.02 * peak) << first;
        }
    }
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

}  // namespace
