// The recorder started, stopped, reset and reopened over and over while a
// driver thread keeps recording: meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "capture.h"

namespace {

using namespace testing_audio;

constexpr int kCycle = 65535;  // the count runs through -32767 .. 32767

// A device whose thread counts: frame k holds k (modulo kCycle) as a 16-bit
// value, pushed in small pieces as fast as the thread runs. Frames that do not
// fit are skipped, so the count read back may jump but never repeat or go back.
class CountingStream : public winmm::Stream {
public:
    CountingStream(const winmm::Capture& target, winmm::FrameQueue& queue)
        : target_(target), queue_(queue), thread_([this] { Run(); }) {}
    ~CountingStream() override {
        quit_ = true;
        thread_.join();
    }

private:
    void Run() {
        float piece[48];
        int next = 0;
        while (!quit_) {
            if (target_.Recording()) {
                for (float& v : piece) {
                    v = static_cast<float>(next - 32767) / 32767.0f;
                    next = (next + 1) % kCycle;
                }
                queue_.Push(piece, std::size(piece));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    const winmm::Capture& target_;
    winmm::FrameQueue& queue_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

class CountingDriver : public winmm::Driver {
public:
    int DeviceCount() override { return 1; }
    winmm::DeviceCaps Caps(int) override { return {"Counting", 0, 1}; }
    int DefaultDevice() override { return 0; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    MMRESULT Open(int, winmm::Capture& target, std::unique_ptr<winmm::Stream>& result) override {
        winmm::FrameQueue* queue = target.OpenInput(1, target.Format().nSamplesPerSec);
        if (queue == nullptr) return MMSYSERR_NOMEM;
        capture = &target;
        result = std::make_unique<CountingStream>(target, *queue);
        return MMSYSERR_NOERROR;
    }
    winmm::Capture* capture = nullptr;  // of the latest open
};

// Checks that, within one open, every sample follows the one before.
struct OrderCheck {
    TRecorder* rec = nullptr;
    bool have = false;
    int last = 0;
    int blocks = 0;
    int backwards = 0;

    void On(TObject*, TSourceEvent event) {
        if (event == seOpened) have = false;
        if (event != seData) return;
        const int n = rec->BlockLength();
        if (n > 0) ++blocks;
        for (int i = 0; i < n; ++i) {
            const int v = rec->SampleAt(i) + 32767;
            const int step = ((v - last) % kCycle + kCycle) % kCycle;
            if (have && (step == 0 || step > kCycle / 2)) ++backwards;
            last = v;
            have = true;
        }
    }
};

void RunFor(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

TEST(RecorderStress, StartStopResetAndReopenWhileTheDriverThreadRecords) {
    auto owned = std::make_unique<CountingDriver>();
    CountingDriver* driver = owned.get();
    ASSERT_TRUE(winmm::SetDrivers(Drivers(std::move(owned))));
    auto* rec = new TRecorder(nullptr);
    rec->Quality()->SetBitsPerSample(16);
    rec->SetBufSize(64);
    OrderCheck check;
    check.rec = rec;
    rec->AddListener(TSourceListener(&check, &OrderCheck::On));

    rec->Start();
    for (int i = 0; i < 120; ++i) {
        switch (i % 6) {
            case 0:
                rec->Stop();
                break;
            case 1:
            case 3:
            case 5:
                rec->Start();  // the fifth reopens with the new block size
                break;
            case 2:
                rec->Reset();
                break;
            case 4:
                rec->SetBufSize(rec->BufSize() == 64 ? 96 : 64);
                break;
        }
        RunFor(std::chrono::milliseconds(i % 4 == 0 ? 1 : 6));
    }
    rec->Stop();
    RunFor(std::chrono::milliseconds(20));
    const std::size_t held = driver->capture->QueuedHeaders().size();
    rec->Free();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(winmm::UseDefaultDrivers());

    EXPECT_GT(check.blocks, 50);
    EXPECT_EQ(check.backwards, 0);
    EXPECT_EQ(held, 7u);
}

}  // namespace
