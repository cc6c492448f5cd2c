// The wave-in layer's drivers. A driver offers numbered devices; the layer
// numbers all devices of its driver set one after another. Each open device has
// a Capture (the queue of buffers the caller handed in). A driver that records
// on a thread of its own hands its frames to the GUI thread through the
// capture's FrameQueue, which fills the buffers there; a driver driven from the
// GUI thread (the scripted one) may fill them directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "winmm/mmtypes.h"

namespace winmm {

struct DeviceCaps {
    std::string name;
    DWORD formats = 0;  // WAVE_FORMAT_* bits the device accepts
    WORD channels = 0;  // most channels it records
};

// Float frames on their way from one driver thread to the GUI thread: a
// lock-free single-producer/single-consumer ring and a wake-up of the GUI
// thread. Made by Capture::OpenInput; the driver thread only calls Push.
class FrameQueue {
public:
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // DRIVER THREAD (one at a time). Copies the whole frames that fit (Samples
    // holds Frames × Channels() interleaved values, full scale -1 to 1); the
    // rest is dropped and counted, as a device overrun drops it. Then wakes the
    // GUI thread unless a wake-up is already on its way. Never blocks, never
    // allocates, takes no lock: safe in a real-time audio callback.
    std::size_t Push(const float* Samples, std::size_t Frames);

    int Channels() const { return channels_; }
    double Rate() const { return rate_; }
    // Frames that did not fit. Any thread.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    friend class Capture;
    struct Ring;
    FrameQueue(int Channels, double Rate, std::size_t CapacityFrames);
    // GUI thread: takes up to MaxFrames frames; returns how many.
    std::size_t Pop(float* Out, std::size_t MaxFrames);
    // GUI thread: clears a pending wake-up; true when there was one.
    bool TakeWake();

    const int channels_;
    const double rate_;
    std::unique_ptr<Ring> ring_;
    int wakeFd_ = -1;  // an eventfd; written by Push, read by the GUI thread
    std::atomic<bool> wakePending_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

// The queued buffers of one open device and what fills them.
//
// Threads: the GUI thread owns everything here except the FrameQueue's Push,
// Recording(), and Format() and Handle() (fixed at construction), the only
// members a driver thread may call. Buffers are
// filled, returned done and reported (MM_WIM_DATA) on the GUI thread: when the
// queue's wake-up arrives (through the GUI thread's event loop), and before
// Stop, Reset and a position is answered, so that they see every frame
// recorded before them. A driver thread never touches a WAVEHDR.
class Capture {
public:
    // Messages go to Callback (nullptr: none), with Handle as WParam.
    Capture(HWAVEIN Handle, const WAVEFORMATEX& Format, HWND Callback);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const WAVEFORMATEX& Format() const { return format_; }
    HWAVEIN Handle() const { return handle_; }

    // --- for a driver's Open (GUI thread), before its thread starts ---
    // The queue through which a driver thread hands over what it records:
    // float frames of Channels interleaved values at Rate, converted here to
    // Format (channels copied round-robin or mixed down to mono, rate
    // converted with an anti-aliasing resampler). Holds about a second.
    // nullptr when the converter cannot be made. At most one per capture.
    FrameQueue* OpenInput(int Channels, double Rate);

    // --- any thread ---
    // Whether the device records (started and not stopped or reset since).
    bool Recording() const { return started_.load(std::memory_order_acquire); }

    // --- GUI thread ---
    // Writes recorded bytes into the queued buffers, in queue order, while the
    // device is started; a buffer that becomes full is returned done. Bytes
    // for which no buffer is queued, or that arrive while stopped, are lost.
    // Data should hold whole sample frames.
    void Deliver(const BYTE* Data, std::size_t Bytes);
    // Returns the first queued buffer done with exactly these bytes (cut to
    // its length), started or not. False when no buffer is queued.
    bool CompleteNext(const BYTE* Data, std::size_t Bytes);
    // Moves what the driver thread handed over into the buffers (dropped
    // while stopped).
    void Drain();

    MMRESULT Add(WAVEHDR* Header);
    bool Queued(const WAVEHDR* Header) const;
    std::vector<const WAVEHDR*> QueuedHeaders() const;
    bool Empty() const { return queue_.empty(); }
    // Bytes the queued buffers can still take.
    std::size_t QueuedRoom() const;
    void Start();
    void Stop();
    void Reset();
    // Bytes recorded since the open or the last Reset.
    std::uint64_t PositionBytes();

    void Post(UINT Msg, LPARAM LParam) const;

private:
    struct Entry {
        WAVEHDR* header;
        BYTE* data;  // as queued: the caller may rewrite the header meanwhile
        DWORD length;
        DWORD recorded;
    };
    struct Input;
    void CompleteFront();  // REQUIRES: queue not empty

    const HWAVEIN handle_;
    const WAVEFORMATEX format_;
    const HWND callback_;
    std::deque<Entry> queue_;
    std::atomic<bool> started_{false};
    std::uint64_t position_ = 0;
    std::unique_ptr<Input> input_;
};

// The driver's part of one open device. Destroying it (on the GUI thread)
// stops the driver's threads: no Push follows once the destructor returns.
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
    // Whether the driver's devices make their sound up (the test signal).
    virtual bool Synthetic() const { return false; }
};

// Replaces the driver set; the devices are numbered anew. Returns false (and
// changes nothing) while a device is open.
bool SetDrivers(std::vector<std::unique_ptr<Driver>> Drivers);
// Goes back to the set chosen by the environment variable WAVEIN_DRIVERS: a
// comma-separated list of "portaudio" and "testsignal", in device order
// (default "portaudio,testsignal"). Returns false while a device is open.
bool UseDefaultDrivers();

// The device number that WAVE_MAPPER opens now, or -1 when there is none.
int MapperDevice();
// Whether device Id (a number or WAVE_MAPPER) makes its sound up instead of
// recording it: the built-in test signal.
bool IsSyntheticDevice(UINT Id);
// The number of the first synthetic device, or -1.
int FirstSyntheticDevice();

// What a sound file holds, as libsndfile reads it.
struct SoundFileInfo {
    int rate = 0;
    int channels = 0;
    // 8 for 8-bit PCM files, else 16: the widest the wave-in layer records.
    int bits = 16;
    std::int64_t frames = 0;
    // The file's encoding in words ("WAV (Microsoft), Signed 16 bit PCM").
    std::string format;
};
// Reads the header of the sound file Path, only when it is a regular file.
// False with a sentence naming the file and the problem in Error.
bool ProbeSoundFile(const std::string& Path, SoundFileInfo& Info, std::string& Error);

// How far a sound-file device has read. GUI thread only.
struct SoundFileProgress {
    std::int64_t framesRead = 0;
    // The whole file has been read (or reading failed: error says why).
    bool ended = false;
    std::string error;
};

// One device, named after the file, that plays the sound file Path from its
// start at every open, at the file's own rate and channels (the capture
// converts them to the asked format). Paced: in real time, as a microphone
// would; otherwise as fast as the buffers come back: the converted sound goes
// into the buffers only as far as the queued ones can hold it, so nothing is
// lost. Reads, converts (with the capture's resampler) and fills on the GUI
// thread, from a timer of its event loop. Progress (optional) is kept up to
// date.
std::unique_ptr<Driver> MakeSoundFileDriver(std::string Path, bool Paced,
                                            std::shared_ptr<SoundFileProgress> Progress);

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
