// The wave-in layer's drivers. A driver offers numbered devices; the layer
// numbers all devices of its driver set one after another. Each open device has
// a Capture (the queue of buffers the caller handed in) which the driver fills
// from its own thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winmm/wavein.h"

namespace winmm {

struct DeviceCaps {
    std::string name;
    DWORD formats = 0;  // WAVE_FORMAT_* bits the device accepts
    WORD channels = 0;  // most channels it records
};

// The queued buffers of one open device. The GUI thread adds, starts, stops,
// resets; the driver thread fills. All members are safe from any thread.
class Capture {
public:
    // Messages go to Callback (nullptr: none), with Handle as WParam.
    Capture(HWAVEIN Handle, const WAVEFORMATEX& Format, HWND Callback);

    const WAVEFORMATEX& Format() const { return format_; }
    HWAVEIN Handle() const { return handle_; }

    // Writes recorded bytes into the queued buffers, in queue order, while the
    // device is started; a buffer that becomes full is returned done. Bytes
    // for which no buffer is queued, or that arrive while stopped, are lost.
    // Data should hold whole sample frames.
    void Deliver(const BYTE* Data, std::size_t Bytes);
    // Returns the first queued buffer done with exactly these bytes (cut to
    // its length), started or not. False when no buffer is queued.
    bool CompleteNext(const BYTE* Data, std::size_t Bytes);
    bool Started() const;

    MMRESULT Add(WAVEHDR* Header);
    bool Queued(const WAVEHDR* Header) const;
    std::vector<const WAVEHDR*> QueuedHeaders() const;
    bool Empty() const;
    void Start();
    void Stop();
    void Reset();
    // Bytes recorded since the open or the last Reset.
    std::uint64_t PositionBytes() const;

    void Post(UINT Msg, LPARAM LParam) const;

private:
    struct Entry {
        WAVEHDR* header;
        BYTE* data;  // as queued: the caller may rewrite the header meanwhile
        DWORD length;
        DWORD recorded;
    };
    void CompleteFront();  // REQUIRES: mutex_ held, queue not empty

    const HWAVEIN handle_;
    const WAVEFORMATEX format_;
    const HWND callback_;
    mutable std::mutex mutex_;
    std::deque<Entry> queue_;
    bool started_ = false;
    std::uint64_t position_ = 0;
};

// The driver's part of one open device. Destroying it stops the driver's
// threads: no Deliver or CompleteNext follows once the destructor returns.
class Stream {
public:
    virtual ~Stream() = default;
};

// Every call comes from the GUI thread.
class Driver {
public:
    virtual ~Driver() = default;
    virtual int DeviceCount() = 0;
    // REQUIRES: 0 <= Device < DeviceCount().
    virtual DeviceCaps Caps(int Device) = 0;
    // The device that WAVE_MAPPER means, or -1 when this driver has no default.
    virtual int DefaultDevice() = 0;
    // Whether the device can record the format (already checked to be a
    // consistent 8- or 16-bit PCM record). MMSYSERR_NOERROR or WAVERR_BADFORMAT.
    virtual MMRESULT Query(int Device, const WAVEFORMATEX& Format) = 0;
    // Opens the device to fill Capture (which outlives the stream).
    virtual MMRESULT Open(int Device, Capture& Target, std::unique_ptr<Stream>& Result) = 0;
};

// Replaces the driver set; the devices are numbered anew. Returns false (and
// changes nothing) while a device is open.
bool SetDrivers(std::vector<std::unique_ptr<Driver>> Drivers);
// Goes back to the set chosen by the environment variable WAVEIN_DRIVERS: a
// comma-separated list of "portaudio" and "testsignal", in device order
// (default "portaudio,testsignal"). Returns false while a device is open.
bool UseDefaultDrivers();

// Capture devices of the machine through PortAudio.
std::unique_ptr<Driver> MakePortAudioDriver();
// One device, "Test signal": a tone gliding between 300 Hz and 3 kHz over a
// quieter steady 200 Hz tone, in any 8- or 16-bit PCM format, paced in real time.
std::unique_ptr<Driver> MakeTestSignalDriver();

// The test signal's gliding tone after Seconds of recording, in Hz.
double TestSignalGlideHz(double Seconds);
constexpr double kTestSignalSteadyHz = 200.0;

// Product names are cut to this many characters.
constexpr std::size_t kMaxProductName = MAXPNAMELEN - 1;

// Whether a format record is one this layer can record at all: PCM, 8 or 16
// bits, at least one channel, a rate, and block align and byte rate that agree.
bool ValidPcm(const WAVEFORMATEX& Format);

}  // namespace winmm
