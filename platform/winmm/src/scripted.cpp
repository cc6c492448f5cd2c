/*
 * Plays a recording device whose answers and data come from a ScriptedDevice shared with the
 * caller. The driver answers from that object's settings and notes queries in it. Opening creates
 * a stream that points the object at the Capture; destroying the stream clears the pointer.
 * Between the two, bytes can be put straight into the Capture's queued buffers, without a frame
 * queue or conversion.
 */
#include "winmm/scripted.h"

namespace winmm {

std::vector<const WAVEHDR*> ScriptedDevice::Queued() const {
    return capture_ != nullptr ? capture_->QueuedHeaders() : std::vector<const WAVEHDR*>{};
}

// Returns the front buffer even if Bytes fills it partly, recording or not; surplus bytes are cut
// off. False without a capture or a queued buffer.
bool ScriptedDevice::Complete(const std::vector<BYTE>& Bytes) {
    return capture_ != nullptr && capture_->CompleteNext(Bytes.data(), Bytes.size());
}

// Unlike Complete, ignored while not recording, and a buffer goes back only once full.
void ScriptedDevice::Feed(const std::vector<BYTE>& Bytes) {
    if (capture_ != nullptr) capture_->Deliver(Bytes.data(), Bytes.size());
}

class ScriptedStream : public Stream {
public:
    ScriptedStream(std::shared_ptr<ScriptedDevice> device, Capture& target)
        : device_(std::move(device)) {
        device_->capture_ = &target;
        ++device_->opens;
    }
    ~ScriptedStream() override {
        device_->capture_ = nullptr;
        ++device_->closes;
    }

private:
    std::shared_ptr<ScriptedDevice> device_;
};

class ScriptedDriver : public Driver {
public:
    explicit ScriptedDriver(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}

    int DeviceCount() override { return 1; }
    int DefaultDevice() override { return 0; }

    DeviceCaps Caps(int) override {
        DeviceCaps caps{device_->name, 0, 2};
        for (const auto& s : kStandardFormats) {
            if (device_->accepts(PcmFormat(s.rate, s.channels, s.bits))) caps.formats |= s.bit;
        }
        return caps;
    }

    MMRESULT Query(int, const WAVEFORMATEX& f) override {
        ++device_->queries;
        device_->lastFormat = f;
        return device_->accepts(f) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    MMRESULT Open(int, Capture& target, std::unique_ptr<Stream>& result) override {
        if (device_->IsOpen()) return MMSYSERR_ALLOCATED;
        if (device_->openResult != MMSYSERR_NOERROR) return device_->openResult;
        result = std::make_unique<ScriptedStream>(device_, target);
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<ScriptedDevice> device_;
};

std::unique_ptr<Driver> MakeScriptedDriver(std::shared_ptr<ScriptedDevice> Device) {
    return std::make_unique<ScriptedDriver>(std::move(Device));
}

}  // namespace winmm
