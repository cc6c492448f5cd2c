// Helpers for tests that record from real-time devices.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "sample/recorder.h"
#include "winmm/driver.h"

namespace testing_audio {

using Clock = std::chrono::steady_clock;

// Keeps every non-empty block and when it arrived.
struct Collector {
    TRecorder* rec = nullptr;
    std::vector<std::vector<double>> blocks;
    std::vector<Clock::time_point> arrived;

    void On(TObject*, TSourceEvent event) {
        if (event != seData || rec->BlockLength() == 0) return;
        std::vector<double> b;
        for (int i = 0; i < rec->BlockLength(); ++i) b.push_back(rec->SampleAt(i));
        blocks.push_back(std::move(b));
        arrived.push_back(Clock::now());
    }
    // Blocks first .. first + count - 1, end to end.
    std::vector<double> Joined(std::size_t first, std::size_t count) const {
        std::vector<double> x;
        for (std::size_t k = first; k < first + count; ++k)
            x.insert(x.end(), blocks[k].begin(), blocks[k].end());
        return x;
    }
};

// Runs the message loop until done() or the time is up; returns done().
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

// A driver set of one or two drivers, in device order.
inline std::vector<std::unique_ptr<winmm::Driver>> Drivers(
    std::unique_ptr<winmm::Driver> a, std::unique_ptr<winmm::Driver> b = nullptr) {
    std::vector<std::unique_ptr<winmm::Driver>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
}

}  // namespace testing_audio
