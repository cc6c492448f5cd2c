// The demo run in this process, as the entry point runs it: errors that end
// the run, and the layout while the window is resized during capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sample/fingerprintview.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "scratch_dir.h"
#include "sonvue/f_main.h"
#include "sonvue/program.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/resource.h"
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
