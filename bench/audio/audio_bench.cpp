// One analysis (LoadSamples + Transform) for N = 256 ... 65536 beside FFTW's
// plan-once complex transform of the same size, and one whole block at the
// demo's settings (recorder block -> analysis -> three views drawing) against
// the real-time budget of a block (256 samples at 11025 Hz: 23.2 ms); the
// conversion of a device's 44.1 or 48 kHz to 11025 Hz per block, beside
// libsamplerate's, and a demo block that includes it.
//
// Runs without a screen or a sound card: the recorder takes its blocks from
// the scripted wave-in device, and Qt draws offscreen.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <samplerate.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "sample/fft.h"
#include "sample/recorder.h"
#include "sonvue/f_main.h"
#include "sonvue/program.h"
#include "vcl/forms.h"
#include "winmm/pcm.h"
#include "winmm/scripted.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBlockSeconds = 256.0 / 11025.0;

void Pump() { QCoreApplication::sendPostedEvents(); }

// A recorder on the scripted device: one of its own in the demo's format but
// for the bits per sample (mono, 11025 Hz, 256-sample blocks), or the demo
// form's.
class ScriptedRecorder {
public:
    explicit ScriptedRecorder(int Bits)
        : device_(std::make_shared<winmm::ScriptedDevice>()), owned_(true) {
        UseScriptedDevice();
        rec = new TRecorder(nullptr);
        rec->Quality()->SetBitsPerSample(Bits);
    }
    // A recorder that another owner made (the demo's form), not yet started.
    explicit ScriptedRecorder(TRecorder* Existing)
        : rec(Existing), device_(std::make_shared<winmm::ScriptedDevice>()), owned_(false) {
        UseScriptedDevice();
    }
    ~ScriptedRecorder() {
        if (owned_) rec->Free();
        Pump();
        winmm::UseDefaultDrivers();
    }
    void Start() {
        rec->Start();
        Pump();
    }
    // The device returns the next buffer with these bytes; the recorder
    // handles the message, which runs the listeners.
    bool Complete(const std::vector<BYTE>& bytes) { return device_->Complete(bytes); }
    // Records the bytes as the device would, into the queued buffers.
    void Feed(const std::vector<BYTE>& bytes) { device_->Feed(bytes); }

    TRecorder* rec;

private:
    void UseScriptedDevice() {
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(device_));
        winmm::SetDrivers(std::move(drivers));
    }

    std::shared_ptr<winmm::ScriptedDevice> device_;
    bool owned_;
};

// 16-bit noise at full scale: every bin of the transform busy.
std::vector<BYTE> NoiseBlock16(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<BYTE> b(512);
    for (BYTE& x : b) x = static_cast<BYTE>(byte(rng));
    return b;
}

void BM_Analysis(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ScriptedRecorder source(16);
    TFFT fft(nullptr);
    fft.SetBufSize(n);
    fft.SetSource(source.rec);
    source.Start();
    std::mt19937 rng(1);
    // Fill the whole history once; the block stays readable afterwards.
    for (int filled = 0; filled < n; filled += 256) {
        source.Complete(NoiseBlock16(rng));
        Pump();
    }
    for (auto _ : state) {
        fft.LoadSamples();
        fft.Transform();
        benchmark::DoNotOptimize(fft.Magnitude(1));
    }
    fft.SetSource(nullptr);
}

void BM_FFTW(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int i = 0; i < n; ++i) {
        in[i][0] = sample(rng);
        in[i][1] = 0;
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

// Both side by side in alternating batches, so that load from elsewhere on
// the machine hits both alike; reports their ratio.
void BM_AnalysisOverFFTW(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ScriptedRecorder source(16);
    TFFT fft(nullptr);
    fft.SetBufSize(n);
    fft.SetSource(source.rec);
    source.Start();
    std::mt19937 rng(1);
    for (int filled = 0; filled < n; filled += 256) {
        source.Complete(NoiseBlock16(rng));
        Pump();
    }
    fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) {
        in[i][0] = fft.History(i);
        in[i][1] = 0;
    }
    const int batch = std::max(1, 65536 / n);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            fft.LoadSamples();
            fft.Transform();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) fftw_execute(plan);
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    state.counters["analysis_us"] = ours / calls * 1e6;
    state.counters["fftw_us"] = theirs / calls * 1e6;
    state.counters["ratio"] = ours / theirs;
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    fft.SetSource(nullptr);
}

// The demo's window as the program makes it from its form file (the resource
// TMAINFORM): the three views at their sizes in a client area of 530 x 506, a
// recorder at its defaults that starts itself, a 1024-point analyser.
struct Demo {
    Demo()
        : form(new sonvue::TMainForm(nullptr)),
          source(std::make_unique<ScriptedRecorder>(form->Recorder1)) {
        Pump();  // the recorder starts itself
        Pump();  // and tells its listeners that the device is open

        // A tone gliding over a second of blocks, with a little noise.
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 3);
        double phase = 0;
        for (int b = 0; b < 43; ++b) {
            std::vector<BYTE> block;
            for (int i = 0; i < 256; ++i) {
                const double hz = 300 + 2700.0 * (b * 256 + i) / (43 * 256);
                phase += 2 * 3.14159265358979 * hz / 11025;
                const double s = 128 + 90 * std::sin(phase) + noise(rng);
                block.push_back(static_cast<BYTE>(std::clamp(std::lround(s), 0L, 255L)));
            }
            blocks.push_back(block);
        }
    }
    ~Demo() {
        form->Free();
        source.reset();
    }
    sonvue::TMainForm* form;
    std::unique_ptr<ScriptedRecorder> source;
    std::vector<std::vector<BYTE>> blocks;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The share of a block's real-time budget that one block took, in real time
// and in processor time of this (the GUI) thread.
void ReportBudget(benchmark::State& state, double seconds, double cpuSeconds) {
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["budget_pct"] = 100 * seconds / blocks / kBlockSeconds;
    state.counters["budget_pct_cpu"] = 100 * cpuSeconds / blocks / kBlockSeconds;
}

// One block: the recorder takes the buffer, the wave view draws it, the
// analyser transforms it, the fingerprint and spectral views draw the spectrum.
void BM_DemoBlock(benchmark::State& state) {
    Demo demo;
    std::size_t next = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        demo.source->Complete(demo.blocks[next]);
        Pump();
        cpu += ThreadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        next = (next + 1) % demo.blocks.size();
    }
    ReportBudget(state, seconds, cpu);
}

// The same with the window shown, and the event loop's pass that puts what
// the views drew on the window (Qt's offscreen platform).
void BM_DemoBlockOnScreen(benchmark::State& state) {
    Demo demo;
    demo.form->Show();
    Application->ProcessMessages();
    std::size_t next = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        demo.source->Complete(demo.blocks[next]);
        Application->ProcessMessages();
        cpu += ThreadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        next = (next + 1) % demo.blocks.size();
    }
    ReportBudget(state, seconds, cpu);
}

// A device rate's worth of input for one 256-sample block at 11025 Hz: a tone
// at 1 kHz with a little noise, mono float, as a sound card delivers it.
std::vector<float> DeviceBlocks(double rate, std::size_t blocks) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.01);
    const auto frames = static_cast<std::size_t>(std::ceil(blocks * 256 * rate / 11025));
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] =
            static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 1000 * i / rate) + noise(rng));
    return x;
}

// What the device recorded in one block's time (1024 frames at 44100 Hz, about
// 1115 at 48000 Hz), converted to 11025 Hz and encoded as 8-bit PCM, block
// after block.
class ConvertedInput {
public:
    explicit ConvertedInput(double Rate)
        : in_(DeviceBlocks(Rate, kBlocks)),
          perBlock_(in_.size() / kBlocks),
          converter_(1, Rate, 1, 11025),
          writer_(1, 8) {}
    const std::vector<BYTE>& Next() {
        out_.clear();
        converter_.Process(in_.data() + next_ * perBlock_, perBlock_, out_);
        writer_.Write(out_.data(), out_.size(), bytes_);
        next_ = (next_ + 1) % kBlocks;
        return bytes_;
    }

private:
    static constexpr std::size_t kBlocks = 64;
    std::vector<float> in_;
    std::size_t perBlock_;
    winmm::FrameConverter converter_;
    winmm::PcmWriter writer_;
    std::vector<float> out_;
    std::vector<BYTE> bytes_;
    std::size_t next_ = 0;
};

void BM_ConvertBlock(benchmark::State& state) {
    ConvertedInput input(static_cast<double>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(input.Next().data());
}

// The same conversion through libsamplerate, the other resampler Debian
// offers: Arg 1 is its converter, 2 SRC_SINC_FASTEST or 1 SRC_SINC_MEDIUM_QUALITY.
void BM_ConvertBlockLibsamplerate(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    const auto type = static_cast<int>(state.range(1));
    const std::size_t blocks = 64;
    const std::vector<float> in = DeviceBlocks(rate, blocks);
    const std::size_t perBlock = in.size() / blocks;
    int error = 0;
    SRC_STATE* src = src_new(type, 1, &error);
    std::vector<float> out(perBlock);
    winmm::PcmWriter writer(1, 8);
    std::vector<BYTE> bytes;
    std::size_t next = 0;
    for (auto _ : state) {
        SRC_DATA data{};
        data.data_in = in.data() + next * perBlock;
        data.input_frames = static_cast<long>(perBlock);
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = 11025 / rate;
        src_process(src, &data);
        writer.Write(out.data(), static_cast<std::size_t>(data.output_frames_gen), bytes);
        benchmark::DoNotOptimize(bytes.data());
        next = (next + 1) % blocks;
    }
    src_delete(src);
}

// One demo block when the device records at its own rate: the conversion to
// 11025 Hz, the device filling the recorder's buffer, and everything the
// block then causes (as BM_DemoBlock).
void BM_DemoBlockConverted(benchmark::State& state) {
    Demo demo;
    ConvertedInput input(static_cast<double>(state.range(0)));
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        demo.source->Feed(input.Next());
        Pump();
        cpu += ThreadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ReportBudget(state, seconds, cpu);
}

BENCHMARK(BM_Analysis)->RangeMultiplier(2)->Range(256, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FFTW)->RangeMultiplier(2)->Range(256, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalysisOverFFTW)
    ->RangeMultiplier(2)
    ->Range(256, 65536)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoBlockOnScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertBlock)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertBlockLibsamplerate)
    ->Args({44100, SRC_SINC_FASTEST})
    ->Args({48000, SRC_SINC_FASTEST})
    ->Args({44100, SRC_SINC_MEDIUM_QUALITY})
    ->Args({48000, SRC_SINC_MEDIUM_QUALITY})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoBlockConverted)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    vcl::ApplicationScope scope(argc, argv);
    sonvue::RegisterClasses();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
