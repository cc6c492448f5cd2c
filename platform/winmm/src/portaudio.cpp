// Capture devices of the machine through PortAudio. Any of the standard
// formats is offered when the device records at all: the stream runs at the
// asked rate when the device allows it, else at the device's own rate; the
// capture converts it to the asked rate, channel count and sample width.
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <tuple>

#include "winmm/driver.h"

namespace winmm {
namespace {

// PortAudio's back ends (ALSA, JACK) write pages of diagnostics to stderr while
// they probe devices; keep them off the user's terminal.
class QuietStderr {
public:
    QuietStderr() {
        // Flushed before the switch, so that text already buffered still reaches the real stderr.
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Without a saved copy the old stderr could not be put back, so the redirection is then
        // left out.
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        // Descriptor 2 holds its own reference to /dev/null by now; this one is no longer needed.
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        // Flushed while descriptor 2 still points to /dev/null, else buffered diagnostics would
        // come out after the restore.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

struct PaDevice {
    // PortAudio's own index, which counts output devices too; the driver's device numbers are
    // positions in devices_.
    PaDeviceIndex index;
    std::string name;
    int maxChannels;
    double defaultRate;
    PaTime latency;
    std::optional<DeviceCaps> caps;  // computed on first request
};

// What the device is opened with. It may differ from the format asked for; Capture::OpenInput gets
// these values and builds the conversion from them.
struct Plan {
    int channels;  // the stream's
    double rate;   // the stream's
};

// One running PortAudio input stream. The capture and its queue are held by reference and must
// outlive it, since the callback uses both until the stream is stopped.
class PortAudioStream : public Stream {
public:
    PortAudioStream(Capture& target, FrameQueue& input) : target_(target), input_(input) {}
    ~PortAudioStream() override {
        if (stream_ == nullptr) return;
        QuietStderr quiet;
        // Returns once the callback has finished, so nothing touches target_ or input_ after the
        // destructor.
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
    }

    // Opens and starts the stream. On failure stream_ is null again, and the destructor then has
    // nothing to stop or close.
    PaError Open(const PaDevice& dev, const Plan& plan) {
        PaStreamParameters in{};
        in.device = dev.index;
        in.channelCount = plan.channels;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = dev.latency;
        QuietStderr quiet;
        // The null output parameters make the stream input-only. Callback gets this object's
        // address, so the object must stay where it is while the stream is open.
        PaError e = Pa_OpenStream(&stream_, &in, nullptr, plan.rate, paFramesPerBufferUnspecified,
                                  paClipOff, &PortAudioStream::Callback, this);
        if (e != paNoError) {
            stream_ = nullptr;
            return e;
        }
        e = Pa_StartStream(stream_);
        if (e != paNoError) {
            // Opened but not started: closed here, as the destructor skips a null stream_.
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        return e;
    }

private:
    // On PortAudio's real-time thread: hands the frames as they are to the GUI
    // thread, which converts them. No lock, no allocation.
    static int Callback(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* s = static_cast<PortAudioStream*>(self);
        // The stream runs on while the capture is stopped; its frames are just not queued. When
        // the queue is full, Push counts the frames it cannot take, so its result is not needed
        // here.
        if (input != nullptr && s->target_.Recording())
            s->input_.Push(static_cast<const float*>(input), frames);
        return paContinue;
    }

    const Capture& target_;
    FrameQueue& input_;
    PaStream* stream_ = nullptr;
};

class PortAudioDriver : public Driver {
public:
    ~PortAudioDriver() override {
        // Pa_Terminate must be paired with a successful Pa_Initialize.
        if (initialized_) {
            QuietStderr quiet;
            Pa_Terminate();
        }
    }

    int DeviceCount() override {
        Init();
        return static_cast<int>(devices_.size());
    }

    // Works out the formats on the first request and keeps them in the device's entry. A device
    // number outside the list makes at() throw.
    DeviceCaps Caps(int device) override {
        Init();
        PaDevice& d = devices_.at(static_cast<std::size_t>(device));
        if (!d.caps) {
            // Each row covers the 8-bit and the 16-bit format, because the stream delivers floats
            // and the sample width matters only to the later conversion.
            static constexpr struct {
                DWORD bit;
                double rate;
                int channels;
            } kStandard[] = {
                {WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16, 11025, 1},
                {WAVE_FORMAT_1S08 | WAVE_FORMAT_1S16, 11025, 2},
                {WAVE_FORMAT_2M08 | WAVE_FORMAT_2M16, 22050, 1},
                {WAVE_FORMAT_2S08 | WAVE_FORMAT_2S16, 22050, 2},
                {WAVE_FORMAT_4M08 | WAVE_FORMAT_4M16, 44100, 1},
                {WAVE_FORMAT_4S08 | WAVE_FORMAT_4S16, 44100, 2},
            };
            DeviceCaps caps{d.name, 0, static_cast<WORD>(d.maxChannels)};
            for (const auto& s : kStandard)
                if (MakePlan(d, s.channels, s.rate)) caps.formats |= s.bit;
            d.caps = caps;
        }
        return *d.caps;
    }

    int DefaultDevice() override {
        Init();
        return default_;
    }

    MMRESULT Query(int device, const WAVEFORMATEX& f) override {
        Init();
        return MakePlan(devices_.at(static_cast<std::size_t>(device)), f.nChannels,
                        f.nSamplesPerSec)
                   ? MMSYSERR_NOERROR
                   : WAVERR_BADFORMAT;
    }

    MMRESULT Open(int device, Capture& target, std::unique_ptr<Stream>& result) override {
        Init();
        const PaDevice& d = devices_.at(static_cast<std::size_t>(device));
        const WAVEFORMATEX& f = target.Format();
        auto plan = MakePlan(d, f.nChannels, f.nSamplesPerSec);
        if (!plan) return WAVERR_BADFORMAT;
        // The queue has to exist before the stream starts: the callback may push frames before
        // Open returns.
        FrameQueue* input = target.OpenInput(plan->channels, plan->rate);
        if (input == nullptr) return MMSYSERR_NOMEM;
        auto stream = std::make_unique<PortAudioStream>(target, *input);
        PaError e = stream->Open(d, *plan);
        if (e == paDeviceUnavailable) return MMSYSERR_ALLOCATED;
        if (e != paNoError) return MMSYSERR_ERROR;
        // Handed over only once the stream runs; on the error returns above, the local stream is
        // destroyed and result stays untouched.
        result = std::move(stream);
        return MMSYSERR_NOERROR;
    }

private:
    // Starts PortAudio and lists the input devices on first use. A failure is remembered and not
    // retried: the list stays empty and default_ stays -1.
    void Init() {
        if (initialized_ || failed_) return;
        QuietStderr quiet;
        if (Pa_Initialize() != paNoError) {
            failed_ = true;
            return;
        }
        initialized_ = true;
        const PaDeviceIndex defaultIndex = Pa_GetDefaultInputDevice();
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info == nullptr || info->maxInputChannels <= 0) continue;
            // A position in devices_, not PortAudio's index: if device 0 only plays and 1 and 2
            // record, default index 2 becomes 1 here.
            if (i == defaultIndex) default_ = static_cast<int>(devices_.size());
            devices_.push_back(PaDevice{i,
                                        info->name ? info->name : "",
                                        info->maxInputChannels,
                                        info->defaultSampleRate,
                                        info->defaultLowInputLatency,
                                        {}});
        }
    }

    // Asks PortAudio once per device, channel count and rate and keeps the answer, yes or no, for
    // the driver's lifetime.
    bool Supported(const PaDevice& d, int channels, double rate) {
        auto key = std::make_tuple(d.index, channels, rate);
        auto it = supported_.find(key);
        if (it != supported_.end()) return it->second;
        PaStreamParameters in{};
        in.device = d.index;
        in.channelCount = channels;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = d.latency;
        bool ok;
        {
            QuietStderr quiet;
            ok = Pa_IsFormatSupported(&in, nullptr, rate) == paFormatIsSupported;
        }
        supported_.emplace(key, ok);
        return ok;
    }

    // How to record `channels` at `rate` from the device, if it can: mono and
    // stereo from any device (copied or mixed), more only from a device that has them.
    std::optional<Plan> MakePlan(const PaDevice& d, int channels, double rate) {
        if (channels > 2 && channels > d.maxChannels) return std::nullopt;
        // Stereo from a mono device gives {1}, and the capture copies the channel.
        std::vector<int> counts{std::min(channels, d.maxChannels)};
        // Mono from a stereo device gives {1, 2}: if it refuses one channel, both are recorded and
        // mixed.
        if (counts[0] != d.maxChannels && d.maxChannels <= 2) counts.push_back(d.maxChannels);
        // The channel count weighs more than the rate. Mono at 11025 Hz from a stereo device with
        // a default of 48000 tries 1 channel at 11025, 1 at 48000, then 2 at 11025 and 2 at 48000.
        for (int c : counts)
            for (double r : {rate, d.defaultRate})
                if (r > 0 && Supported(d, c, r)) return Plan{c, r};
        return std::nullopt;
    }

    bool initialized_ = false;
    bool failed_ = false;
    std::vector<PaDevice> devices_;
    // Stays -1 when no listed device is the default input.
    int default_ = -1;
    std::map<std::tuple<PaDeviceIndex, int, double>, bool> supported_;
};

}  // namespace

// PortAudio is not started here but by the first call that needs the device list.
std::unique_ptr<Driver> MakePortAudioDriver() { return std::make_unique<PortAudioDriver>(); }

}  // namespace winmm
