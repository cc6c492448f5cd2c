// A wave-in device that a test drives buffer by buffer. Install it with
// winmm::SetDrivers({winmm::MakeScriptedDriver(device)}); the test keeps the
// ScriptedDevice to look at and act on the open device.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "winmm/driver.h"

namespace winmm {

// Everything here runs on the test's (GUI) thread.
class ScriptedDevice {
public:
    // --- settings ---
    std::string name = "Scripted input";
    // Which formats the device accepts (consistent PCM records only reach it).
    std::function<bool(const WAVEFORMATEX&)> accepts = [](const WAVEFORMATEX&) { return true; };
    // The result of an open whose format was accepted.
    MMRESULT openResult = MMSYSERR_NOERROR;

    // --- what happened ---
    int queries = 0;  // format queries, also those made by an open
    int opens = 0;    // successful opens
    int closes = 0;
    WAVEFORMATEX lastFormat{};

    bool IsOpen() const { return capture_ != nullptr; }
    bool Started() const { return capture_ != nullptr && capture_->Recording(); }
    // The headers queued now, in completion order (empty when closed).
    std::vector<const WAVEHDR*> Queued() const;

    // --- acting as the device ---
    // Returns the first queued buffer done holding exactly Bytes (cut to its
    // length). False when the device is closed or nothing is queued.
    bool Complete(const std::vector<BYTE>& Bytes);
    // Records Bytes as a real device would: into the queued buffers in order,
    // only while started.
    void Feed(const std::vector<BYTE>& Bytes);

private:
    friend class ScriptedDriver;
    friend class ScriptedStream;
    Capture* capture_ = nullptr;
};

std::unique_ptr<Driver> MakeScriptedDriver(std::shared_ptr<ScriptedDevice> Device);

}  // namespace winmm
