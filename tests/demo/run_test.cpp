// The demo run in this process, as the entry point runs it: errors that end
// the run, and the layout while the window is resized during capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "scratch_dir.h"
#include "sonvue/f_main.h"
#include "sonvue/program.h"
#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "wav_file.h"
#include "win/resource.h"
#include "winmm/driver.h"
#include "winmm/scripted.h"

using sonvue::MainForm;
using sonvue::TMainForm;

namespace {

// A fresh application state for one run; the forms are freed at the end.
class AppScope {
public:
    AppScope() : scope_(argc_, argv_) {}
    ~AppScope() { MainForm = nullptr; }

private:
    static inline int argc_ = 1;
    static inline char name_[] = "sonvue";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ApplicationScope scope_;
};

void PumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Puts a form text in place of the program's form resource for a scope.
class FormResourceOverride {
public:
    explicit FormResourceOverride(std::string_view text)
        : original_(win::ResourceBytes("TMAINFORM")) {
        win::RegisterResource("TMAINFORM", text.data(), text.size());
    }
    ~FormResourceOverride() {
        win::RegisterResource("TMAINFORM", original_.data(), original_.size());
    }
    FormResourceOverride(const FormResourceOverride&) = delete;
    FormResourceOverride& operator=(const FormResourceOverride&) = delete;

private:
    std::span<const std::uint8_t> original_;
};

constexpr std::string_view kDamagedForm =
    "object MainForm: TMainForm\n"
    "  Bands = 20\n"
    "end\n";

class DemoRun : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(winmm::UseDefaultDrivers()); }

    std::shared_ptr<winmm::ScriptedDevice> InstallScriptedDevice() {
        auto device = std::make_shared<winmm::ScriptedDevice>();
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(device));
        EXPECT_TRUE(winmm::SetDrivers(std::move(drivers)));
        return device;
    }
};

}  // namespace

// Whatever ends the run with an error, the entry shows its message once
// (after the window, when the window could be made) and the program ends;
// a screenshot that was asked for is then not written and the status says so.
TEST_F(DemoRun, AnErrorIsShownOnceAndEndsTheRun) {
    struct Case {
        const char* name;
        std::function<void(winmm::ScriptedDevice&)> arrange;
        bool damagedForm;
        bool screenshot;
        std::string message;
        bool windowFirst;
        int status;
    };
    const Case cases[] = {
        {"device refuses the format",
         [](auto& d) { d.accepts = [](const WAVEFORMATEX&) { return false; }; }, false, false,
         "Format not supported", true, 0},
        {"device fails to open", [](auto& d) { d.openResult = MMSYSERR_ALLOCATED; }, false, false,
         "Error opening wavein", true, 0},
        {"damaged form resource", [](auto&) {}, true, false,
         "resource TMAINFORM, line 2: property Bands: unknown property Bands of TMainForm", false,
         0},
        {"device refuses the format during a screenshot run",
         [](auto& d) { d.accepts = [](const WAVEFORMATEX&) { return false; }; }, false, true,
         "Format not supported", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = InstallScriptedDevice();
        c.arrange(*device);
        std::optional<FormResourceOverride> damaged;
        if (c.damagedForm) damaged.emplace(kDamagedForm);
        scratch::Dir dir;
        sonvue::Options options;
        if (c.screenshot) {
            options.screenshot = dir / "shot.png";
            options.seconds = 30;  // the error must end the run long before
        }

        AppScope scope;
        vcl::ScriptedDialogs dialogs;
        std::vector<bool> windowShown;
        dialogs.onMessage = [&](const vcl::ScriptedDialogs::Message&) {
            windowShown.push_back(MainForm != nullptr && MainForm->Showing());
        };
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(sonvue::RunDemo(options), c.status);
        EXPECT_LT(elapsed.elapsed(), 10000);

        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.message);
        EXPECT_EQ(windowShown, std::vector<bool>{c.windowFirst});
        EXPECT_EQ(device->opens, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
    }
    // The program's windows carry its icon MAINICON.
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

// The wave view keeps its height at the top and the spectral view its height
// at the bottom; the fingerprint view takes what lies between, down to
// nothing. Capture goes on meanwhile, so the views draw at every size.
TEST_F(DemoRun, ResizingKeepsTheTopAndBottomHeights) {
    AppScope scope;
    Application->CreateForm(MainForm);
    MainForm->Show();
    PumpFor(100);
    struct Size {
        int width, height;  // of the client area
    };
    for (const Size s : {Size{700, 800}, Size{400, 420}, Size{300, 300}, Size{530, 506}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // As the window system resizes it when the user drags its frame.
        MainForm->Widget()->resize(s.width, s.height);
        PumpFor(150);
        ASSERT_EQ(MainForm->ClientWidth(), s.width);
        ASSERT_EQ(MainForm->ClientHeight(), s.height);
        EXPECT_EQ(MainForm->WaveView1->BoundsRect(), Bounds(0, 0, s.width, 185));
        EXPECT_EQ(MainForm->SpectralView1->BoundsRect(), Bounds(0, s.height - 162, s.width, 162));
        EXPECT_EQ(MainForm->FingerprintView1->BoundsRect(),
                  Bounds(0, 185, s.width, std::max(0, s.height - 347)));
    }
    // The same through the form's own size, frame included.
    MainForm->SetBounds(MainForm->Left(), MainForm->Top(), 638, 733);
    PumpFor(50);
    EXPECT_EQ(MainForm->WaveView1->BoundsRect(), Bounds(0, 0, 630, 185));
    EXPECT_EQ(MainForm->FingerprintView1->BoundsRect(), Bounds(0, 185, 630, 359));
    EXPECT_EQ(MainForm->SpectralView1->BoundsRect(), Bounds(0, 544, 630, 162));
}

namespace {

std::vector<std::unique_ptr<winmm::Driver>> DriverList(std::unique_ptr<winmm::Driver> a,
                                                       std::unique_ptr<winmm::Driver> b) {
    std::vector<std::unique_ptr<winmm::Driver>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
}

// One in-process run of the demo with these options, a screenshot after
// Seconds so that it ends; what it printed on standard error.
struct RunResult {
    int status = -1;
    std::string title, err;
    std::vector<std::string> messages;
    int device = 0;
    // The status line's text and height; empty and 0 without one.
    std::string statusLine;
    int statusHeight = 0;
};

RunResult RunWith(sonvue::Options options, double seconds = 0.3,
                  std::function<void()> during = nullptr) {
    scratch::Dir dir;
    if (options.screenshot.empty()) {
        options.screenshot = dir / "shot.png";
        options.seconds = seconds;
    }
    AppScope scope;
    vcl::ScriptedDialogs dialogs;
    RunResult r;
    if (during) during();
    ::testing::internal::CaptureStderr();
    r.status = sonvue::RunDemo(options);
    r.err = ::testing::internal::GetCapturedStderr();
    if (MainForm != nullptr) {
        r.title = MainForm->Caption();
        r.device = MainForm->Recorder1->Device()->id();
        for (int i = 0; i < MainForm->ComponentCount(); ++i)
            if (auto* p = dynamic_cast<TPanel*>(MainForm->Components(i))) {
                r.statusLine = p->Caption();
                r.statusHeight = p->Height();
            }
    }
    for (const auto& m : dialogs.messages) r.messages.push_back(m.text);
    return r;
}

}  // namespace

// When the built-in test signal stands in for a device, the title says so and
// standard error says why; asked for on purpose, only the title says it. A
// device that does not exist ends the run before the window; one that refuses
// the format is named on standard error before the usual message box.
TEST_F(DemoRun, TheTitleAndStandardErrorSayWhatIsRecorded) {
    const std::string test = "Audio Sampling \u2014 test signal";
    struct Case {
        const char* name;
        std::function<void(winmm::ScriptedDevice&)> arrange;
        bool withTestSignal;
        std::string device;
        int rate;
        int status;
        std::string title, err;
        std::vector<std::string> messages;
        int recorderDevice;
    };
    const Case cases[] = {
        {"a working default device", [](auto&) {}, true, "", 0, 0, "Audio Sampling", "", {}, -1},
        {"no device but the test signal",
         nullptr,
         true,
         "",
         0,
         0,
         test,
         "sonvue: no input device found; showing the built-in test signal instead\n",
         {},
         -1},
        {"the default device fails to open",
         [](auto& d) { d.openResult = MMSYSERR_ALLOCATED; },
         true,
         "",
         0,
         0,
         test,
         "sonvue: the default input device 0 (Scripted) fails: Error opening wavein (code 4); "
         "showing the built-in test signal instead\n",
         {},
         1},
        {"the test signal asked for", [](auto&) {}, true, "test", 0, 0, test, "", {}, 1},
        {"a device by name", [](auto&) {}, true, "SCRIPT", 0, 0, "Audio Sampling", "", {}, 0},
        {"a device number out of range",
         [](auto&) {},
         true,
         "2",
         0,
         2,
         "",
         "sonvue: there is no input device 2 (2 devices; sonvue --list-devices shows them)\n",
         {},
         0},
        {"a name no device has",
         [](auto&) {},
         true,
         "usb",
         0,
         2,
         "",
         "sonvue: there is no input device called 'usb'",
         {},
         0},
        {"no test signal to ask for",
         [](auto&) {},
         false,
         "test",
         0,
         2,
         "",
         "sonvue: there is no test signal device",
         {},
         0},
        {"a format the device refuses",
         [](auto& d) {
             d.accepts = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
         },
         false,
         "0",
         44100,
         1,  // the screenshot that ends the run is not taken
         "Audio Sampling",
         "sonvue: input device 0 (Scripted) does not record 44100 Hz, mono, 8 bits\n",
         {"Format not supported"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<winmm::ScriptedDevice>();
        device->name = "Scripted";
        if (c.arrange) c.arrange(*device);
        ASSERT_TRUE(winmm::SetDrivers(DriverList(
            c.arrange ? winmm::MakeScriptedDriver(device) : winmm::MakeTestSignalDriver(),
            c.arrange && c.withTestSignal ? winmm::MakeTestSignalDriver() : nullptr)));
        sonvue::Options options;
        options.device = c.device;
        options.rate = c.rate;
        const RunResult r = RunWith(options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.title.empty()) {
            EXPECT_EQ(r.title, c.title);
            EXPECT_EQ(r.device, c.recorderDevice);
        }
        EXPECT_EQ(r.messages, c.messages);
        // Nothing else of the program's own on standard error.
        std::string own;
        std::size_t at = 0;
        while ((at = r.err.find("sonvue: ", at)) != std::string::npos) {
            const std::size_t end = r.err.find('\n', at);
            const std::string line = r.err.substr(at, end - at + 1);
            if (line.find("no screenshot written") == std::string::npos) own += line;
            at = end;
        }
        if (c.err.empty())
            EXPECT_EQ(own, "");
        else
            EXPECT_EQ(own.substr(0, c.err.size()), c.err);
    }
}

// Space freezes the views while the recorder and the analyser go on; Space
// again lets them draw live. The title says when they are frozen.
TEST_F(DemoRun, SpaceFreezesTheViewsAndLetsThemGoOn) {
    ASSERT_TRUE(winmm::SetDrivers(DriverList(winmm::MakeTestSignalDriver(), nullptr)));
    auto space = [] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(MainForm->Widget(), &press);
    };
    // Another window (a message box, say) keeps its Space.
    std::string titleAfterOtherWindow;
    QWidget other;
    int columnAtFreeze = -1, columnLater = -1;
    DWORD samplesAtFreeze = 0, samplesLater = 0;
    std::string frozenTitle, liveTitle;
    const RunResult r = RunWith({}, 1.5, [&] {
        QTimer::singleShot(200, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
            QApplication::sendEvent(&other, &press);
            titleAfterOtherWindow = MainForm->Caption();
        });
        QTimer::singleShot(400, [&] {
            space();
            frozenTitle = MainForm->Caption();
            columnAtFreeze = MainForm->FingerprintView1->Column();
            samplesAtFreeze = MainForm->Recorder1->SamplePos();
        });
        QTimer::singleShot(900, [&] {
            columnLater = MainForm->FingerprintView1->Column();
            samplesLater = MainForm->Recorder1->SamplePos();
            space();
            liveTitle = MainForm->Caption();
        });
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(titleAfterOtherWindow, "Audio Sampling \u2014 test signal");
    EXPECT_EQ(frozenTitle, "Audio Sampling \u2014 test signal \u2014 paused");
    EXPECT_EQ(liveTitle, "Audio Sampling \u2014 test signal");
    EXPECT_GT(columnAtFreeze, 0);
    EXPECT_EQ(columnLater, columnAtFreeze);
    EXPECT_GT(samplesLater, samplesAtFreeze + 11025 / 4);
}

// A sound file analysed whole for a screenshot: the fingerprint spans the
// file's length with each tone at its height in its half, the status line
// reads the last tone, and the exported spectrum peaks at the louder tone.
// A full-scale sine centred on a bin reads 0 dBFS there.
TEST_F(DemoRun, ASoundFileIsAnalysedWholeAndExported) {
    scratch::Dir dir;
    const int rate = 44100;
    auto tone = [&](double hz, double db, double seconds, std::vector<int>& out) {
        const double a = 32767 * std::pow(10.0, db / 20);
        const int n = static_cast<int>(seconds * rate);
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<int>(std::lround(a * std::sin(2 * M_PI * hz * i / rate))));
    };
    std::vector<int> twoTones;
    tone(1000, -20, 5, twoTones);
    tone(3000, -30, 5, twoTones);
    testing_audio::WriteWav(dir / "two.wav", rate, 1, 16, twoTones);
    std::vector<int> centred;
    tone(24.0 * rate / 1024, 0, 2, centred);
    testing_audio::WriteWav(dir / "centred.wav", rate, 1, 16, centred);

    auto csvPeak = [](const std::string& path, double& hz, double& peak, double& mean, int& lines) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "frequency_hz,mean_dbfs,peak_dbfs");
        peak = -1000;
        lines = 0;
        while (std::getline(in, line)) {
            ++lines;
            double f = 0, m = 0, p = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &f, &m, &p), 3) << line;
            if (p > peak) hz = f, peak = p, mean = m;
        }
    };
    {
        sonvue::Options options;
        options.input = dir / "two.wav";
        options.db = true;
        options.screenshot = dir / "two.png";
        options.exportSpectrum = dir / "two.csv";
        const RunResult r = RunWith(options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.title, "Audio Sampling \u2014 two.wav");
        EXPECT_THAT(r.statusLine, ::testing::HasSubstr("Strongest: 30"));
        EXPECT_THAT(r.statusLine, ::testing::HasSubstr("end of file"));

        QImage shot(QString::fromStdString(dir / "two.png"));
        ASSERT_FALSE(shot.isNull());
        // The views keep their heights; the status line is added below.
        EXPECT_EQ(shot.height(), 506 + r.statusHeight);
        EXPECT_GT(r.statusHeight, 0);
        // Fingerprint rows above the time axis: 159 - 14; bin b at row 144 - b.
        const int top = 185, rows = 159 - TFingerprintView::kTimeAxisHeight;
        auto bright = [&](int x, int bin) {
            const QRgb c = shot.pixel(x, top + rows - 1 - bin);
            return qRed(c) > 200;  // yellow to red: near the top of the range
        };
        const int low = static_cast<int>(std::lround(1000.0 * 1024 / rate));   // 23
        const int high = static_cast<int>(std::lround(3000.0 * 1024 / rate));  // 70
        for (int x : {10, 130, 250}) {
            EXPECT_TRUE(bright(x, low)) << x;
            EXPECT_FALSE(bright(x, high)) << x;
        }
        for (int x : {280, 400, 520}) {
            EXPECT_TRUE(bright(x, high)) << x;
            EXPECT_FALSE(bright(x, low)) << x;
        }
        double hz = 0, peak = 0, mean = 0;
        int lines = 0;
        csvPeak(dir / "two.csv", hz, peak, mean, lines);
        EXPECT_EQ(lines, 513);
        EXPECT_NEAR(hz, 1000, 44100.0 / 1024);
        EXPECT_NEAR(peak, -20, 4);  // off the bin's centre, the level spreads
    }
    {
        sonvue::Options options;
        options.input = dir / "centred.wav";
        options.screenshot = dir / "centred.png";
        options.exportSpectrum = dir / "centred.csv";
        const RunResult r = RunWith(options);
        ASSERT_EQ(r.status, 0) << r.err;
        double hz = 0, peak = 0, mean = 0;
        int lines = 0;
        csvPeak(dir / "centred.csv", hz, peak, mean, lines);
        EXPECT_NEAR(hz, 24.0 * rate / 1024, 0.01);
        EXPECT_NEAR(peak, 0, 0.05);
        EXPECT_NEAR(mean, 0, 0.5);
    }
}

// A file that cannot be read ends the run before the window, naming it.
TEST_F(DemoRun, AnUnreadableSoundFileIsNamed) {
    scratch::Dir dir;
    sonvue::Options options;
    options.input = dir / "missing.wav";
    const RunResult r = RunWith(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("missing.wav does not exist"));
}
