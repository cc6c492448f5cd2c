// The built-in test-signal device: synthetic sound paced in real time by a
// thread of its own, so that everything downstream works without a microphone.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>

#include "winmm/driver.h"

namespace winmm {

namespace {

constexpr double kLowHz = 300.0;
constexpr double kHighHz = 3000.0;
constexpr double kGlidePeriod = 10.0;  // seconds for one glide up and down
// The two levels add up, so the mix peaks at 0.7 and stays within the usual -1 to 1 range of float
// samples.
constexpr float kGlideLevel = 0.5f;
constexpr float kSteadyLevel = 0.2f;
constexpr DWORD kMaxRate = 384000;
constexpr WORD kMaxChannels = 8;

// Keeps references to the capture and its queue, so both must outlive the stream. The destructor
// joins the thread, after which nothing here touches them.
class TestSignalStream : public Stream {
public:
    TestSignalStream(const Capture& target, FrameQueue& input)
        : target_(target), input_(input), rate_(target.Format().nSamplesPerSec) {
        // Started in the body because mutex_, wake_ and quit_ are declared after thread_ and must
        // exist before Run uses them.
        thread_ = std::thread([this] { Run(); });
    }
    ~TestSignalStream() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Run();

    const Capture& target_;
    FrameQueue& input_;
    const double rate_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
};

void TestSignalStream::Run() {
    using Clock = std::chrono::steady_clock;
    const double rate = rate_;
    std::vector<float> mono;
    std::uint64_t produced = 0;  // frames made while started
    double glidePhase = 0, steadyPhase = 0;
    bool running = false;
    Clock::time_point since;
    std::uint64_t producedAtStart = 0;

    std::unique_lock lock(mutex_);
    // Wakes about every 5 ms, or at once on quit. The lock is released only while waiting, so the
    // destructor may wait for one pass to finish.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return quit_; })) {
        if (!target_.Recording()) {
            running = false;
            continue;
        }
        const auto now = Clock::now();
        if (!running) {
            running = true;
            since = now;
            // A restart counts from the frames already made, so a pause produces no backlog and
            // the glide resumes where it stopped.
            producedAtStart = produced;
        }
        const double elapsed = std::chrono::duration<double>(now - since).count();
        // Counted from the start time rather than per pass, so rounding never accumulates: at
        // 44100 Hz, 5 ms gives 220 frames and 10 ms gives 441, so the second pass makes 221.
        const auto due = producedAtStart + static_cast<std::uint64_t>(elapsed * rate);
        // After a long stall, skip ahead rather than flood the buffers.
        std::uint64_t frames = due - produced;
        // One second of frames. The phases below are not moved by a skip, so the wave stays
        // continuous even though the glide's pitch jumps.
        const auto cap = static_cast<std::uint64_t>(rate);
        if (frames > cap) {
            produced = due - cap;
            frames = cap;
        }
        if (frames == 0) continue;
        mono.resize(frames);
        for (std::uint64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(produced + i) / rate;
            // Adds up the phase step by step, because the glide's frequency changes with every
            // sample; computing sin(2 * pi * f * t) directly would give the wrong pitch.
            glidePhase += 2 * std::numbers::pi * TestSignalGlideHz(t) / rate;
            steadyPhase += 2 * std::numbers::pi * kTestSignalSteadyHz / rate;
            if (glidePhase > 2 * std::numbers::pi) glidePhase -= 2 * std::numbers::pi;
            if (steadyPhase > 2 * std::numbers::pi) steadyPhase -= 2 * std::numbers::pi;
            mono[i] = kGlideLevel * static_cast<float>(std::sin(glidePhase)) +
                      kSteadyLevel * static_cast<float>(std::sin(steadyPhase));
        }
        produced += frames;
        input_.Push(mono.data(), mono.size());
    }
}

class TestSignalDriver : public Driver {
public:
    int DeviceCount() override { return 1; }
    DeviceCaps Caps(int) override { return {"Test signal", 0x0FFF, 2}; }
    int DefaultDevice() override { return 0; }
    MMRESULT Query(int, const WAVEFORMATEX& f) override {
        return f.nChannels <= kMaxChannels && f.nSamplesPerSec <= kMaxRate ? MMSYSERR_NOERROR
                                                                           : WAVERR_BADFORMAT;
    }
    bool Synthetic() const override { return true; }
    MMRESULT Open(int, Capture& target, std::unique_ptr<Stream>& result) override {
        // Made at the asked rate, in one channel that the capture copies to all.
        FrameQueue* input = target.OpenInput(1, target.Format().nSamplesPerSec);
        if (input == nullptr) return MMSYSERR_NOMEM;
        result = std::make_unique<TestSignalStream>(target, *input);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

// Expects Seconds >= 0; a negative time would fall below kLowHz. At 0 s tri is 0 and the result
// 300 Hz, at 2.5 s tri is 0.5 and the result about 949 Hz, at 5 s it is 3000 Hz, and by 10 s it is
// back at 300.
double TestSignalGlideHz(double Seconds) {
    // Up and down between the two ends, evenly on a log scale, as a triangle.
    double u = std::fmod(Seconds / kGlidePeriod, 1.0);
    double tri = 1.0 - std::fabs(2.0 * u - 1.0);
    return kLowHz * std::pow(kHighHz / kLowHz, tri);
}

std::unique_ptr<Driver> MakeTestSignalDriver() { return std::make_unique<TestSignalDriver>(); }

}  // namespace winmm
