// The recorder on a real capture device, served by a PulseAudio daemon of the
// test's own; and PortAudio's start-up kept off the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "capture.h"
#include "spectrum.h"

// Under the leak checker: the sound system's libraries (ALSA and the plugins it
// loads, JACK, PulseAudio) keep memory for the life of the process. Recognising
// it needs full stacks, as some of it is allocated by plugins unloaded since.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libasound.so\nleak:libportaudio.so\nleak:libpulse\nleak:libjack\n";
}
// Under the thread checker: the same libraries are not built with it, and their
// threads hand memory to each other through atomics it cannot see.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libasound.so\nrace:libportaudio.so\nrace:libpulse\nrace:libjack\n";
}

namespace {

using namespace testing_audio;

// A PulseAudio daemon with a null sink, in a directory of its own (it exits by
// itself once idle, should the test die before stopping it); clients of
// this process (and its children) reach it through the environment.
class PulseDaemon {
public:
    ~PulseDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 200 && ::kill(pid_, 0) == 0; ++i) QThread::msleep(10);
        }
        Restore("PULSE_RUNTIME_PATH", oldRuntime_);
        Restore("PULSE_SERVER", oldServer_);
        Restore("PULSE_STATE_PATH", oldState_);
    }

    // Returns why it could not start, or nothing when it runs.
    std::optional<std::string> Start() {
        const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
        if (pulseaudio.isEmpty()) return "pulseaudio is not installed";
        if (!dir_.isValid()) return "no temporary directory";
        const QString d = dir_.path();
        QFile script(d + "/custom.pa");
        if (!script.open(QIODevice::WriteOnly)) return "cannot write the daemon's script";
        script.write(("load-module module-native-protocol-unix auth-anonymous=1 socket=" + d +
                      "/native\n"
                      "load-module module-null-sink sink_name=test_sink rate=48000 channels=2\n"
                      "set-default-sink test_sink\n"
                      "set-default-source test_sink.monitor\n")
                         .toUtf8());
        script.close();
        Save("PULSE_RUNTIME_PATH", oldRuntime_, d);
        Save("PULSE_SERVER", oldServer_, "unix:" + d + "/native");
        Save("PULSE_STATE_PATH", oldState_, d);
        const int rc = QProcess::execute(pulseaudio,
                                         {"-D", "-n", "-F", d + "/custom.pa", "--exit-idle-time=30",
                                          "--log-target=file:" + d + "/pa.log"});
        if (rc != 0) return "pulseaudio did not start (exit " + std::to_string(rc) + "): " + Log();
        for (int i = 0; i < 300 && pid_ <= 0; ++i) {
            QFile pidFile(d + "/pid");
            if (QFile::exists(d + "/native") && pidFile.open(QIODevice::ReadOnly))
                pid_ = pidFile.readAll().trimmed().toInt();
            if (pid_ <= 0) QThread::msleep(10);
        }
        if (pid_ <= 0) return "the daemon's socket never appeared: " + Log();
        return std::nullopt;
    }

    QString Dir() const { return dir_.path(); }

private:
    std::string Log() const {
        QFile f(dir_.path() + "/pa.log");
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(400).toStdString()
                                           : std::string("(no log)");
    }
    static void Save(const char* name, std::optional<std::string>& old, const QString& value) {
        if (const char* v = std::getenv(name)) old = v;
        ::setenv(name, value.toUtf8().constData(), 1);
    }
    static void Restore(const char* name, const std::optional<std::string>& old) {
        if (old)
            ::setenv(name, old->c_str(), 1);
        else
            ::unsetenv(name);
    }

    QTemporaryDir dir_;
    qint64 pid_ = 0;
    std::optional<std::string> oldRuntime_, oldServer_, oldState_;
};

// Ten seconds of a 1 kHz tone at half scale, 48 kHz stereo 16-bit.
bool WriteToneWav(const QString& path) {
    const std::uint32_t rate = 48000, frames = rate * 10;
    QByteArray data;
    auto put = [&data](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    data.append("RIFF");
    put(36 + frames * 4, 4);
    data.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    data.append("data");
    put(frames * 4, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(
            std::lround(16383 * std::sin(2 * std::numbers::pi * 1000 * i / rate)));
        put(static_cast<std::uint16_t>(s), 2);
        put(static_cast<std::uint16_t>(s), 2);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(RealCapture, RecorderOnTheDefaultDeviceHearsAOneKilohertzTone) {
    PulseDaemon pulse;
    if (auto why = pulse.Start()) GTEST_SKIP() << "No PulseAudio daemon could be started: " << *why;
    const QString paplay = QStandardPaths::findExecutable("paplay");
    ASSERT_FALSE(paplay.isEmpty()) << "paplay is not installed";
    const QString tone = pulse.Dir() + "/tone.wav";
    ASSERT_TRUE(WriteToneWav(tone));
    QProcess player;
    player.start(paplay, {"--latency-msec=20", "-d", "test_sink", tone});
    ASSERT_TRUE(player.waitForStarted(3000));

    ASSERT_TRUE(
        winmm::SetDrivers(Drivers(winmm::MakePortAudioDriver(), winmm::MakeTestSignalDriver())));
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STRNE(caps.szPname, "Test signal") << "the default input should be the daemon's";

    auto* rec = new TRecorder(nullptr);  // WAVE_MAPPER, 11025 Hz, mono, 8-bit
    Collector got;
    got.rec = rec;
    rec->AddListener(TSourceListener(&got, &Collector::On));
    rec->Start();
    // The first blocks may be silent while the player fills its stream, and on
    // a loaded machine the player may fall behind for a moment: the tone is
    // judged on the first nine blocks in a row that all carry it.
    auto loud = [&got](std::size_t k) {
        double peak = 0;
        for (double v : got.blocks[k]) peak = std::max(peak, std::fabs(v));
        return peak > 1000;
    };
    std::optional<std::size_t> first;
    std::size_t run = 0;  // loud blocks in a row, ending at `checked`
    std::size_t checked = 0;
    const bool heard = RunUntil(
        [&] {
            for (; !first && checked < got.blocks.size(); ++checked) {
                run = loud(checked) ? run + 1 : 0;
                if (run == 9) first = checked + 1 - run;
            }
            return first.has_value();
        },
        std::chrono::seconds(8));
    rec->Free();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(winmm::UseDefaultDrivers());
    player.kill();
    player.waitForFinished(3000);

    ASSERT_TRUE(heard) << got.blocks.size() << " blocks, no nine loud ones in a row";
    // Skip the block where the tone set in; then eight blocks, 2048 samples.
    const std::vector<double> x = got.Joined(*first + 1, 8);
    EXPECT_NEAR(testing_audio::PeakHz(x, 11025, 50, 5000), 1000, 1.5 * 11025 / 2048.0);
}

TEST(PortAudio, StartsWithoutWritingToStderr) {
    std::fflush(stderr);
    char path[] = "/tmp/winmm_stderr_XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    int saved = dup(2);
    dup2(file, 2);
    {
        auto driver = winmm::MakePortAudioDriver();
        const int count = driver->DeviceCount();
        for (int i = 0; i < count; ++i) driver->Caps(i);
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const off_t size = lseek(file, 0, SEEK_END);
    close(file);
    unlink(path);
    EXPECT_EQ(size, 0);
}

}  // namespace
