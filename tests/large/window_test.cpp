// The progress window stays responsive over many files: in both runs the
// event loop gets control between every two files, and by then the progress
// bar shows the file just done. The runs are driven by the real event loop,
// as in the program, not tick by tick.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run_test_peer.h"
#include "scratch_dir.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "wizard_answer.h"

namespace fs = std::filesystem;

namespace {

using setup::window::InstallForm;
using setup::window::MainForm;

// Sees every pass of the event loop: a posted call that posts itself again,
// noting each time how far the run is (the next line, the progress bar).
class LoopProbe {
public:
    void Start() { Post(); }
    // (lineIndex, bProgress position) at each pass while the window exists.
    const std::vector<std::pair<int, int>>& Seen() const { return seen_; }

private:
    void Post() {
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (MainForm != nullptr)
                    seen_.emplace_back(setup::RunTestPeer::LineIndex(MainForm->Run()),
                                       MainForm->bProgress->Position());
                Post();
            },
            Qt::QueuedConnection);
    }

    QObject context_;
    std::vector<std::pair<int, int>> seen_;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest() { scope_.emplace(argc_, argv_); }
    ~WindowTest() override { scope_.reset(); }

    // A new application for the next run: the windows of the last one go.
    void Fresh() {
        scope_.reset();
        scope_.emplace(argc_, argv_);
    }

    std::string Path(const std::string& name) const { return work_ / name; }

    // The program's message loop until the run stops.
    void RunLoop() {
        for (int passes = 0; !MainForm->Run().Stopped() && !Application->Terminated(); ++passes) {
            ASSERT_LT(passes, 10000000) << "the run does not end";
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }

    scratch::Dir work_;
    std::string tmp_ = [this] {
        fs::create_directory(work_ / "tmp");
        return work_ / "tmp";
    }();
    scratch::Env tmpdir_{"TMPDIR", tmp_};
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Cwd cwd_{work_.path()};
    static inline int argc_ = 1;
    static inline char name_[] = "large_test";
    static inline char* argv_[] = {name_, nullptr};
    std::optional<vcl::ApplicationScope> scope_;
};

TEST_F(WindowTest, EventLoopRunsBetweenEveryTwoFiles) {
    constexpr int kFiles = 120;
    fs::create_directory(Path("src"));
    // Two lines per file, so that a batch is more than its file line.
    std::string script = "req(dst)\ndir(<dst>\\files)\n";
    std::set<std::pair<int, int>> expected;  // after each file line: (next line, position)
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(Path("src/f" + std::to_string(i))) << "file " << i << "\n";
        script += "def(v" + std::to_string(i) + ", x)\n";
        script +=
            "file(src/f" + std::to_string(i) + ", <dst>\\files\\f" + std::to_string(i) + ")\n";
        const int fileLine = 3 + 2 * i;
        expected.emplace(fileLine + 1, fileLine);
    }
    std::ofstream(Path("t.gen")) << script;
    const int lastLine = 2 + 2 * kFiles - 1;

    auto missing = [&expected](const LoopProbe& probe) {
        const std::set<std::pair<int, int>> seen(probe.Seen().begin(), probe.Seen().end());
        std::vector<std::pair<int, int>> left;
        for (const auto& e : expected)
            if (!seen.contains(e)) left.push_back(e);
        return left.size();
    };

    {
        SCOPED_TRACE("generation");
        const char* args[] = {"setup", "t.gen"};
        win::SetCommandLineFromArgs(2, args);
        Application->CreateForm(MainForm);
        LoopProbe probe;
        probe.Start();
        RunLoop();
        ASSERT_EQ(MainForm->Generation()->CurrentOutcome(),
                  setup::GenerationRun::Outcome::Finished);
        EXPECT_TRUE(MainForm->Visible());
        EXPECT_EQ(MainForm->bProgress->Max(), lastLine);
        EXPECT_EQ(missing(probe), 0u) << "passes of the event loop: " << probe.Seen().size();
    }
    Fresh();
    {
        SCOPED_TRACE("installation");
        const char* args[] = {"setup", "t.dat"};
        win::SetCommandLineFromArgs(2, args);
        Application->CreateForm(MainForm);
        Application->CreateForm(InstallForm);
        wizardtest::AnswerWhenShown({Path("dst"), "", false});
        LoopProbe probe;
        probe.Start();
        RunLoop();
        ASSERT_EQ(MainForm->Installation()->CurrentOutcome(),
                  setup::InstallationRun::Outcome::Finished);
        EXPECT_EQ(MainForm->Installation()->Failures(), 0);
        EXPECT_TRUE(MainForm->Visible());
        EXPECT_EQ(missing(probe), 0u) << "passes of the event loop: " << probe.Seen().size();
        EXPECT_TRUE(fs::exists(Path("dst/files/f" + std::to_string(kFiles - 1))));
    }
}

}  // namespace
