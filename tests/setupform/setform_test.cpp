#include "setup/setform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProgressBar>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captions_fit.h"
#include "run_test_peer.h"
#include "scratch_dir.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "win/file.h"
#include "win/library.h"
#include "win/shell.h"

namespace {

using setup::window::MainForm;
using setup::window::TMainForm;

using Peer = setup::RunTestPeer;

void SetArgs(std::vector<const char*> argv) {
    win::SetCommandLineFromArgs(static_cast<int>(argv.size()), argv.data());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> LogLines(const TMainForm* form) { return form->Log->Lines()->Items(); }

// What a run that has finished asks of its window.
void FinishedRun(TMainForm* form) {
    form->ProgressFile("");
    form->OfferClose();
}

// A clean application object per test: forms created through it are freed and
// its state (Terminated, MainForm) reset when the test ends.
class AppTest : public ::testing::Test {
protected:
    AppTest() : scope_(argc_, argv_) {}

    static inline int argc_ = 1;
    static inline char name_[] = "setupform_test";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ApplicationScope scope_;
    vcl::ScriptedDialogs dialogs;
};

// ---- Window -------------------------------------------------------------------------

TEST_F(AppTest, WindowLaysOutItsControls) {
    SetArgs({"setup", "x.gen"});
    Application->CreateForm(MainForm);
    TMainForm* f = MainForm;

    EXPECT_EQ(f->Caption(), "Progress...");
    EXPECT_EQ(f->BorderStyle(), bsDialog);
    EXPECT_EQ(f->Position(), poScreenCenter);
    EXPECT_EQ(f->Color(), clBtnFace);
    EXPECT_EQ(f->Font()->Name(), "MS Sans Serif");
    EXPECT_EQ(f->Font()->Height(), -11);
    EXPECT_EQ(f->ClientWidth(), 313);
    EXPECT_EQ(f->ClientHeight(), 171);

    EXPECT_FALSE(f->instr->Visible());
    EXPECT_FALSE(f->instr->WordWrap());
    EXPECT_EQ(f->instr->ScrollBars(), ssBoth);
    EXPECT_EQ(f->instr->BoundsRect(), Bounds(0, 0, 525, 49));

    // The panel keeps its 82 pixels at the bottom; the log fills the rest.
    EXPECT_EQ(f->Panel1->BoundsRect(), Bounds(0, 89, 313, 82));
    EXPECT_EQ(f->Panel1->BevelOuter(), bvNone);
    EXPECT_EQ(f->Log->BoundsRect(), Bounds(0, 0, 313, 89));
    EXPECT_EQ(f->Log->ScrollBars(), ssVertical);

    EXPECT_EQ(f->tProgress->Parent(), f->Panel1);
    EXPECT_EQ(f->tProgress->BoundsRect(), Bounds(0, 8, 313, 13));
    EXPECT_EQ(f->tProgress->Alignment(), taCenter);
    EXPECT_FALSE(f->tProgress->AutoSize());
    EXPECT_EQ(f->bProgress->BoundsRect(), Bounds(0, 24, 313, 16));
    EXPECT_EQ(f->bProgress->Min(), 0);
    EXPECT_EQ(f->bProgress->Max(), 100);
    EXPECT_EQ(f->bCancel->BoundsRect(), Bounds(120, 48, 75, 25));
    EXPECT_EQ(f->bCancel->Caption(), "Cancel");
    EXPECT_TRUE(f->bCancel->Cancel());
    EXPECT_FALSE(f->bCancel->Default());

    EXPECT_EQ(f->GenTimer->Interval(), 10u);
    EXPECT_EQ(f->DeTimer->Interval(), 10u);
    EXPECT_FALSE(f->Showing());

    EXPECT_EQ(f->FindComponent("Log"), f->Log);
    EXPECT_EQ(f->FindComponent("bCancel"), f->bCancel);
}

TEST_F(AppTest, RunStateStartsEmpty) {
    SetArgs({"setup", "x.dat"});
    Application->CreateForm(MainForm);
    setup::InstallationRun* f = MainForm->Installation();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(Peer::InputFile(*f).Valid());
    EXPECT_FALSE(Peer::Started(*f) || f->Stopped() || Peer::CancelRequested(*f) ||
                 Peer::InTick(*f) || Peer::RegistryOnly(*f));
    EXPECT_EQ(Peer::LineIndex(*f), 0);
    EXPECT_EQ(Peer::Names(*f).Count() + Peer::Values(*f).Count() + Peer::TempFiles(*f).Count(), 0);
    EXPECT_EQ(Peer::RecordBuffer(*f), nullptr);
    EXPECT_EQ(Peer::RecordCapacity(*f), 0u);
    EXPECT_FALSE(Peer::UnzipLoaded(*f));
    EXPECT_FALSE(Peer::UnzipBound(*f));
    EXPECT_EQ(Peer::LibraryUses(*f), 0);
    EXPECT_EQ(setup::kLibraryUseLimit, 15);
    EXPECT_TRUE(f->ReadmeFile().empty());
}

// ---- Command line -------------------------------------------------------------------

TEST_F(AppTest, CommandLineChoosesTheTimer) {
    struct Case {
        std::vector<const char*> argv;
        bool generate, install;
        std::string inputName;
    } cases[] = {
        {{"setup"}, false, true, ""},
        {{"/opt/my tools/setup"}, false, true, ""},
        {{"setup", "Pkg.DAT"}, false, true, "Pkg.DAT"},
        {{"setup", "SCRIPT.GEN"}, true, false, "SCRIPT.GEN"},
        {{"setup", "my dir/x.gen"}, true, false, "my dir/x.gen"},
        {{"setup", "a.gen", "b.gen"}, true, false, "a.gen b.gen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputName);
        SetArgs(c.argv);
        auto* f = new TMainForm(nullptr);
        EXPECT_EQ(f->GenTimer->Enabled(), c.generate);
        EXPECT_EQ(f->DeTimer->Enabled(), c.install);
        EXPECT_EQ(f->Generation() != nullptr, c.generate);
        EXPECT_EQ(Peer::InputName(f->Run()), c.inputName);
        f->Free();
    }
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(AppTest, RejectedArgumentEndsWithoutWindow) {
    for (const char* arg : {"x.txt", "a.gen ", "noext"}) {
        SCOPED_TRACE(arg);
        dialogs.messages.clear();
        SetArgs({"setup", arg});
        auto* f = new TMainForm(nullptr);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "Command-line argument not understood");
        EXPECT_EQ(dialogs.messages[0].caption, "Error");
        EXPECT_EQ(dialogs.messages[0].flags, MB_OK);
        EXPECT_TRUE(Application->Terminated());
        EXPECT_FALSE(f->GenTimer->Enabled() || f->DeTimer->Enabled());
        EXPECT_FALSE(f->Showing());
        f->Free();
    }
}

// The real program entry, with dialogs answered by the probe linked into it.
std::string RunProgram(const std::string& program, const std::string& args, int* status) {
    std::string output;
    std::string cmd = "timeout 30 '" + program + "' " + args + " 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
        *status = pclose(p);
    }
    return output;
}

TEST(Program, UnknownExtensionShowsErrorAndEnds) {
    int status = -1;
    std::string out = RunProgram(SETUP_PROBE, "notes.txt", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "box: Error | Command-line argument not understood | 0\n");
}

TEST(Program, HelpPrintsUsage) {
    int status = -1;
    std::string out = RunProgram(SETUP_PROGRAM, "--help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("Usage: setup", 0), 0u) << out;
}

// ---- Ticks --------------------------------------------------------------------------

// The tick discipline itself is tested on the run engine (tests/runengine).

// ---- Cancel and Close ---------------------------------------------------------------

// Presses a key on the window, as a user would.
void Key(TForm* form, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Widget(), &press);
}

class CloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetShellOpenHandler([this](const std::string& file) {
            opened.push_back(file);
            return true;
        });
    }
    void TearDown() override { win::SetShellOpenHandler(nullptr); }

    std::vector<std::string> opened;
    vcl::ScriptedDialogs dialogs;
};

// The program's application object, fresh for one window.
struct OneWindow {
    OneWindow() : scope(argc, argv) {
        SetArgs({"setup", "x.dat"});
        Application->CreateForm(MainForm);
        MainForm->DeTimer->SetEnabled(false);
        MainForm->Show();
    }
    static inline int argc = 1;
    static inline char name[] = "setupform_test";
    static inline char* argv[] = {name, nullptr};
    vcl::ApplicationScope scope;
};

TEST_F(CloseTest, CancelDuringRunOnlyAsks) {
    OneWindow w;
    Key(MainForm, Qt::Key_Escape);
    EXPECT_TRUE(Peer::CancelRequested(MainForm->Run()));
    EXPECT_FALSE(Application->Terminated());
    // Enter does not press Cancel while it is not the default button.
    Peer::CancelRequested(MainForm->Run()) = false;
    Key(MainForm, Qt::Key_Return);
    EXPECT_FALSE(Peer::CancelRequested(MainForm->Run()));
    EXPECT_TRUE(opened.empty());
}

TEST_F(CloseTest, CloseAfterRunOpensReadme) {
    struct Case {
        std::string readme;
        int key;
        std::vector<std::string> opened;
    } cases[] = {
        {"/pkg/readme.txt", Qt::Key_Escape, {"/pkg/readme.txt"}},
        {"", Qt::Key_Escape, {}},
        {"/pkg/readme.txt", Qt::Key_Return, {"/pkg/readme.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readme);
        opened.clear();
        OneWindow w;
        Peer::Stopped(MainForm->Run()) = true;
        Peer::ReadmeFile(*MainForm->Installation()) = c.readme;
        FinishedRun(MainForm);
        Key(MainForm, c.key);
        EXPECT_EQ(opened, c.opened);
        EXPECT_TRUE(Application->Terminated());
    }
}

TEST_F(CloseTest, FinishedWindowTakesEnterAndNoTypingInTheLog) {
    OneWindow w;
    MainForm->AddLog("Generating x.gen --> x.dat");
    MainForm->AddLog("Finished!");
    QCoreApplication::processEvents();
    Peer::Stopped(MainForm->Run()) = true;
    Peer::ReadmeFile(*MainForm->Installation()) = "/pkg/readme.txt";
    FinishedRun(MainForm);
    // Keys typed where the keyboard focus is, and into the log itself.
    QWidget* log = MainForm->Log->Widget();
    log->setFocus();
    QCoreApplication::processEvents();
    const std::vector<std::string> before = LogLines(MainForm);
    for (QWidget* target : {QApplication::focusWidget(), log}) {
        if (target == nullptr) continue;
        for (const char* letter : {"a", "q"}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter[0] - 'a'), Qt::NoModifier,
                            letter);
            QCoreApplication::sendEvent(target, &press);
        }
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &del);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(LogLines(MainForm), before);
    EXPECT_FALSE(Application->Terminated());

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(log, &enter);
    EXPECT_EQ(opened, (std::vector<std::string>{"/pkg/readme.txt"}));
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(LogLines(MainForm), before);
}

// The window's captions fit at its font, while running and once finished.
TEST_F(CloseTest, EveryCaptionFits) {
    OneWindow w;
    MainForm->tProgress->SetCaption("readme.txt");
    ASSERT_FALSE(MainForm->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(MainForm), std::vector<std::string>{});
    FinishedRun(MainForm);
    ASSERT_FALSE(MainForm->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(MainForm), std::vector<std::string>{});
}

// ---- Script, records, progress ------------------------------------------------------

TEST_F(AppTest, ScriptTextKeepsLinesAsStored) {
    SetArgs({"setup", "x.gen"});
    Application->CreateForm(MainForm);
    struct Case {
        std::string in, stored;
        std::vector<std::string> lines;
    } cases[] = {
        {"", "", {}},
        {"a\r\nb\r\n", "a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", "a\r\nb\r\nc", {"a", "b", "c"}},
        {"a\n\nb", "a\r\n\r\nb", {"a", "", "b"}},
        {"\n", "\r\n", {""}},
        {std::string(5000, 'x') + "\ny",
         std::string(5000, 'x') + "\r\ny",
         {std::string(4096, 'x'), "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 20));
        setup::RunFrame& run = MainForm->Run();
        run.SetScriptText(c.in);
        EXPECT_EQ(run.ScriptText(), c.stored);
        std::vector<std::string> lines;
        for (int i = 0; i < run.ScriptLineCount(); ++i) lines.push_back(run.ScriptLine(i));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(AppTest, ParseLineWritesItsMessagesToTheLog) {
    SetArgs({"setup", "x.gen"});
    Application->CreateForm(MainForm);
    Peer::AddVariable(MainForm->Run(), "dst", "/opt/x");
    Peer::AddVariable(MainForm->Run(), "dst", "/ignored");
    auto r = MainForm->Run().ParseLine(4, "file(a, <dst>/<nope>)");
    EXPECT_EQ(r.value, "/opt/x/<nope>");
    EXPECT_EQ(MainForm->Run().LookupVariable("dst"), "/opt/x");
    EXPECT_EQ(LogLines(MainForm), std::vector<std::string>{
                                      "Variable <nope> not found in line 4:file(a, <dst>/<nope>)"});
}

TEST_F(AppTest, RecordFailuresReachTheLog) {
    scratch::Dir dir;
    SetArgs({"setup", "x.dat"});
    Application->CreateForm(MainForm);
    setup::InstallationRun* f = MainForm->Installation();

    const std::string name = Peer::InputName(*f) = dir / "cut.dat";
    WriteAll(name, std::string("\x05\x00\x00\x00"
                               "ab",
                               6));
    win::UniqueHandle& input = Peer::InputFile(*f);
    input.Reset(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(input.Valid());
    EXPECT_EQ(f->ReadRecord().status, setup::RecordStatus::Damaged);
    EXPECT_EQ(Peer::RecordLength(*f), 0u);
    EXPECT_EQ(Peer::RecordBuffer(*f), nullptr);

    // A handle opened for reading refuses writes.
    setup::GenerationRun writer(*MainForm, name);
    Peer::OutputName(writer) = name;
    Peer::OutputFile(writer) = input.Get();
    EXPECT_EQ(writer.WriteRecord("x", 1).status, setup::RecordStatus::WriteFailed);
    Peer::OutputFile(writer) = INVALID_HANDLE_VALUE;

    auto log = LogLines(MainForm);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Package data file " + name +
                          " is damaged: a record of 5 bytes, but only 2 bytes follow");
    EXPECT_EQ(log[1].rfind("Unable to write package data file " + name + ": ", 0), 0u) << log[1];
}

TEST_F(AppTest, ProgressFollowsTheLines) {
    SetArgs({"setup", "x.gen"});
    Application->CreateForm(MainForm);
    TMainForm* f = MainForm;
    f->ProgressRange(4);
    EXPECT_EQ(f->bProgress->Max(), 4);
    f->ProgressPosition(3);
    EXPECT_EQ(f->bProgress->Position(), 3);
    f->tProgress->SetCaption("file.txt");
    FinishedRun(f);
    EXPECT_EQ(f->tProgress->Caption(), "");
    EXPECT_EQ(f->bCancel->Caption(), "Close");
    EXPECT_TRUE(f->bCancel->Default());

    // One line: the range 0 to 0 shows an empty bar, not a busy animation.
    f->ProgressRange(0);
    EXPECT_EQ(f->bProgress->Max(), 0);
    const auto* bar = static_cast<const QProgressBar*>(f->bProgress->Widget());
    EXPECT_LT(bar->minimum(), bar->maximum());
    EXPECT_EQ(bar->value(), bar->minimum());
}

// ---- Destruction --------------------------------------------------------------------

TEST_F(AppTest, DestructionUnloadsLibrariesThenDeletesFiles) {
    scratch::Dir dir;
    const std::string first = dir / "first.tmp", second = dir / "second.tmp";
    WriteAll(first, "1");
    WriteAll(second, "2");
    scratch::Env report("UNLOAD_PROBE_REPORT", dir / "report");
    scratch::Env watch("UNLOAD_PROBE_WATCH", first);

    SetArgs({"setup", "x.gen"});
    auto* f = new TMainForm(nullptr);
    setup::GenerationRun* run = f->Generation();
    Peer::ZipLibrary(*run).Reset(LoadLibraryA(UNLOAD_PROBE));
    ASSERT_NE(Peer::ZipLibrary(*run).Get(), nullptr);
    Peer::TempFiles(*run).Add(first);
    Peer::TempFiles(*run).Add(dir / "never-written.tmp");
    Peer::TempFiles(*run).Add(second);
    f->Free();

    EXPECT_EQ(ReadAll(dir / "report"), "present");
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
}

TEST_F(AppTest, ClosingMidGenerationLeavesNoPartialPackage) {
    scratch::Dir dir;
    SetArgs({"setup", "x.gen"});
    auto* f = new TMainForm(nullptr);
    setup::GenerationRun* run = f->Generation();
    const std::string name = Peer::OutputName(*run) = dir / "x.dat";
    Peer::OutputFile(*run) = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Peer::OutputFile(*run), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(run->WriteRecord("script", 6).ok());
    f->Free();
    EXPECT_FALSE(Exists(dir / "x.dat"));
}

}  // namespace
