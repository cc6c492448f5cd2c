#include "setup/setform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProgressBar>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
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

// Takes the program name as first element, and has to run before the form is constructed. The list
// needs no null pointer at its end, because the count goes along.
void SetArgs(std::vector<const char*> argv) {
    win::SetCommandLineFromArgs(static_cast<int>(argv.size()), argv.data());
}

// Tries to open the file for reading, so a file that cannot be read counts as absent.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// without a separate check.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before the caller goes on.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> LogLines(const TMainForm* form) { return form->Log->Lines()->Items(); }

// What a run that has finished asks of its window.
void FinishedRun(TMainForm* form) {
    // The empty name clears the caption over the bar, and OfferClose turns Cancel into a default
    // button named Close.
    form->ProgressFile("");
    form->OfferClose();
}

// A clean application object per test: forms created through it are freed and
// its state (Terminated, MainForm) reset when the test ends.
class AppTest : public ::testing::Test {
protected:
    AppTest() : scope_(argc_, argv_) {}

    // Static, since Qt needs argc and argv to stay valid for as long as its application object
    // lives.
    static inline int argc_ = 1;
    static inline char name_[] = "setupform_test";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ApplicationScope scope_;
    // Declared after the scope, so it is constructed when the application already exists and
    // destroyed before the scope goes.
    vcl::ScriptedDialogs dialogs;
};

// ---- Window -------------------------------------------------------------------------

// Where a control lies in its window's client area.
TRect InWindow(const TControl* c) {
    // Starts from a position relative to the direct parent and adds the offset of each container
    // on the way up. A control at Left 10 on a panel at Left 20 gives 30.
    TRect r = c->BoundsRect();
    // Stops before the form, whose own Left and Top place the window and not something inside it.
    for (const TWinControl* p = c->Parent(); p != nullptr && !p->IsForm(); p = p->Parent()) {
        r.Left += p->Left();
        r.Right += p->Left();
        r.Top += p->Top();
        r.Bottom += p->Top();
    }
    return r;
}

// The shown window, top to bottom: the log, the name of the file at hand, the
// progress bar and the Cancel button in the middle, each whole inside the
// client area and none over another. The script being read is never shown.
TEST_F(AppTest, WindowShowsTheLogAboveTheProgressAndCancel) {
    SetArgs({"setup", "x.dat"});
    Application->CreateForm(MainForm);
    TMainForm* f = MainForm;
    // The .dat argument enabled this timer. It is switched off so that no installation starts
    // while the window is being measured.
    f->DeTimer->SetEnabled(false);
    f->Show();
    ASSERT_TRUE(f->Showing());
    const TRect client = f->ClientRect();
    const TControl* const topToBottom[] = {f->Log, f->tProgress, f->bProgress, f->bCancel};
    // Holds the bottom edge of the control before. As the next one must start at or below it, one
    // comparison proves both the order and that the two do not overlap.
    int above = client.Top;
    for (const TControl* c : topToBottom) {
        SCOPED_TRACE(c->Name());
        const TRect r = InWindow(c);
        EXPECT_TRUE(c->Visible());
        EXPECT_FALSE(r.IsEmpty());
        EXPECT_GE(r.Top, above);
        EXPECT_GE(r.Left, client.Left);
        EXPECT_LE(r.Right, client.Right);
        EXPECT_LE(r.Bottom, client.Bottom);
        above = r.Bottom;
    }
    const TRect cancel = InWindow(f->bCancel);
    // Compares the left and right margins. Two pixels are allowed because an odd remainder cannot
    // be halved: 201 pixels to share leave 100 and 101.
    EXPECT_LE(std::abs((cancel.Left - client.Left) - (client.Right - cancel.Right)), 2);
    EXPECT_FALSE(f->instr->Visible());
}

// ---- Command line -------------------------------------------------------------------

TEST_F(AppTest, CommandLineChoosesTheTimer) {
    // The extension decides whatever its case, and without an argument an installation is chosen
    // with an empty input name. Words after the program name are joined with a blank into one
    // name, while a blank within the program's own path must not be taken for an argument.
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
        // Created without an owner and not through Application, so the test has to free it at the
        // end of each round.
        auto* f = new TMainForm(nullptr);
        EXPECT_EQ(f->GenTimer->Enabled(), c.generate);
        EXPECT_EQ(f->DeTimer->Enabled(), c.install);
        // Generation() is null when the window was set up to install, so callers have to test it
        // before use.
        EXPECT_EQ(f->Generation() != nullptr, c.generate);
        EXPECT_EQ(Peer::InputName(f->Run()), c.inputName);
        f->Free();
    }
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(AppTest, RejectedArgumentEndsWithoutWindow) {
    // The second word ends in a blank: the name is not trimmed, so its extension does not count as
    // .gen.
    for (const char* arg : {"x.txt", "a.gen ", "noext"}) {
        SCOPED_TRACE(arg);
        // The recorder keeps adding up, so it is emptied to count the boxes of this argument
        // alone.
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
// Standard error is read too with `withStderr`, else dropped.
std::string RunProgram(const std::string& program, const std::string& args, int* status,
                       bool withStderr = false) {
    std::string output;
    // The program path is quoted but the arguments are not, so the shell splits them and obeys
    // quotes inside them. The timeout ends a program that hangs, for instance in a window that
    // nobody closes.
    std::string cmd =
        "timeout 30 '" + program + "' " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
    // If the shell cannot be started, the output stays empty and the status keeps the value the
    // caller gave it, which is why callers start with -1.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // A line longer than the buffer arrives in pieces and is put together again by the
        // appending.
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
    // The whole output is compared, so a window would show up as an extra "shown:" line and fail
    // the test. The last number is the box's flags, 0 for MB_OK.
    EXPECT_EQ(out, "box: Error | Command-line argument not understood | 0\n");
}

// Options are read by the options parser: a word it does not know is one line
// and a pointer to the help, before any window; the words that are not
// options still form the one argument as the system would pass it.
TEST(Program, OptionsAreReadApartFromTheOneArgument) {
    // A word with a leading dash is an option even if it ends in .gen. The uninstall option needs
    // exactly one name: none, an empty one and a name followed by a further word are all refused.
    const struct {
        const char* args;
        const char* said;
    } refused[] = {
        {"--bogus", "unknown option --bogus"},
        {"-x.gen", "unknown option -x.gen"},
        {"--uninstall", "--uninstall takes one package name"},
        {"--uninstall=", "--uninstall takes one package name"},
        {"--uninstall=a x.gen", "--uninstall takes one package name"},
    };
    for (const auto& c : refused) {
        int status = -1;
        EXPECT_EQ(RunProgram(SETUP_PROGRAM, c.args, &status, true),
                  std::string("setup: ") + c.said + "\nTry 'setup --help' for more information.\n")
            << c.args;
        // The status comes from pclose and has the exit code packed inside, so it is unpacked
        // before the comparison with 2.
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.args;
    }
    // After "--" a leading dash no longer marks an option. Two words and one quoted word with a
    // blank both end up as a single file name.
    const struct {
        const char* args;
        const char* shown;
    } taken[] = {
        {"-- -x.gen", "box: Error | File -x.gen does not exist | 0\n"},
        {"a.gen b.gen", "box: Error | File a.gen b.gen does not exist | 0\n"},
        {"'a b.gen'", "box: Error | File a b.gen does not exist | 0\n"},
    };
    for (const auto& c : taken) {
        int status = -1;
        EXPECT_EQ(RunProgram(SETUP_PROBE, c.args, &status), c.shown) << c.args;
    }
    int status = -1;
    // The name may follow as a separate word or after "=", and both spellings must print the same.
    // Here the message is looked for inside the output, which leaves room for other lines.
    const std::string spaced = RunProgram(SETUP_PROBE, "--uninstall nothing", &status);
    EXPECT_NE(spaced.find("No installation of nothing is recorded"), std::string::npos) << spaced;
    EXPECT_EQ(RunProgram(SETUP_PROBE, "--uninstall=nothing", &status), spaced);
}

TEST(Program, HelpPrintsUsage) {
    int status = -1;
    std::string out = RunProgram(SETUP_PROGRAM, "--help", &status);
    EXPECT_EQ(status, 0);
    // Searching backwards from position 0 can match nowhere but at the start, so this tests for a
    // prefix.
    EXPECT_EQ(out.rfind("Usage: setup", 0), 0u) << out;
}

// ---- Ticks --------------------------------------------------------------------------

// The tick discipline itself is tested on the run engine (tests/runengine).

// ---- Cancel and Close ---------------------------------------------------------------

// Presses a key on the window, as a user would.
void Key(TForm* form, int key) {
    // The event is delivered before sendEvent returns, so callers can check the outcome at once,
    // and the event may live on the stack because sendEvent does not take it over.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Widget(), &press);
}

// Has no application scope of its own, unlike AppTest. A test makes a OneWindow where it needs
// one, because closing the window leaves Application terminated. Files that would be opened for
// the user are collected in a list.
class CloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetShellOpenHandler([this](const std::string& file) {
            opened.push_back(file);
            return true;
        });
    }
    // The handler holds a pointer to this fixture, so it must be gone before the fixture is.
    void TearDown() override { win::SetShellOpenHandler(nullptr); }

    std::vector<std::string> opened;
    vcl::ScriptedDialogs dialogs;
};

// The program's application object, fresh for one window.
struct OneWindow {
    // The scope is initialized ahead of the body, so Application exists when the form is created.
    // The arguments come before the form that reads them, and the timer is off before events could
    // fire it.
    OneWindow() : scope(argc, argv) {
        SetArgs({"setup", "x.dat"});
        Application->CreateForm(MainForm);
        MainForm->DeTimer->SetEnabled(false);
        MainForm->Show();
    }
    static inline int argc = 1;
    static inline char name[] = "setupform_test";
    static inline char* argv[] = {name, nullptr};
    // The form was created through Application, so it is freed when this scope ends with the
    // OneWindow.
    vcl::ApplicationScope scope;
};

TEST_F(CloseTest, CancelDuringRunOnlyAsks) {
    OneWindow w;
    // The run has not stopped, so Escape just sets the request flag and the window stays open; the
    // run itself has to act on it.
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
    // Without a readme file nothing is opened, but the window closes all the same. Enter does here
    // what Escape does, since the finished window has made its button the default.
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
        // Made inside the loop, so each row gets a fresh Application that is not yet terminated.
        OneWindow w;
        // Takes the place of a real run that ended. With it set, the same key closes the window
        // where it would otherwise ask for a cancel.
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
    // Gives the log some text, so that a Backspace that got through would have something to
    // delete.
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
    // The focus widget can be null when the window was not activated, so the log is listed as a
    // target of its own.
    for (QWidget* target : {QApplication::focusWidget(), log}) {
        if (target == nullptr) continue;
        // The key code is counted from A, so "q" is 16 further on. The letter goes along as text
        // too, because a text field inserts the event's text and not its code.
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
    // Sent to the log and not to the window: Enter must reach the default button even from there,
    // and open the readme once.
    QCoreApplication::sendEvent(log, &enter);
    EXPECT_EQ(opened, (std::vector<std::string>{"/pkg/readme.txt"}));
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(LogLines(MainForm), before);
}

// The window's captions fit at its font, while running and once finished.
TEST_F(CloseTest, EveryCaptionFits) {
    OneWindow w;
    MainForm->tProgress->SetCaption("readme.txt");
    // Painting the window into a picture settles its layout, so that the captions are measured at
    // their final sizes.
    ASSERT_FALSE(MainForm->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(MainForm), std::vector<std::string>{});
    // Changes the button's caption to Close, so everything is painted and measured a second time.
    FinishedRun(MainForm);
    ASSERT_FALSE(MainForm->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(MainForm), std::vector<std::string>{});
}

// ---- Script, records, progress ------------------------------------------------------

TEST_F(AppTest, ScriptTextKeepsLinesAsStored) {
    SetArgs({"setup", "x.gen"});
    Application->CreateForm(MainForm);
    // The text is stored whole with CR LF breaks, and just the lines handed out are clipped: 5000
    // characters stay 5000 in the text but come back as 4096. A final break opens no further line,
    // so a lone break is one empty line.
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
    // The known variable is filled in and the unknown one stays in the value, while the message
    // quotes the line with both references.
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
    // A length of 5 in four little-endian bytes, then just two bytes of data. The literal is split
    // because \x00ab would be read as one escape, and the size 6 is given since the text contains
    // NULs.
    WriteAll(name, std::string("\x05\x00\x00\x00"
                               "ab",
                               6));
    win::UniqueHandle& input = Peer::InputFile(*f);
    input.Reset(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(input.Valid());
    EXPECT_EQ(f->ReadRecord().status, setup::RecordStatus::Damaged);
    // A damaged record must leave no half-filled buffer behind: length and pointer are both reset.
    EXPECT_EQ(Peer::RecordLength(*f), 0u);
    EXPECT_EQ(Peer::RecordBuffer(*f), nullptr);

    // A handle opened for reading refuses writes.
    setup::GenerationRun writer(*MainForm, name);
    Peer::OutputName(writer) = name;
    Peer::OutputFile(writer) = input.Get();
    EXPECT_EQ(writer.WriteRecord("x", 1).status, setup::RecordStatus::WriteFailed);
    // The handle still belongs to the input, which closes it, so the writer has to let go of it
    // before it is destroyed.
    Peer::OutputFile(writer) = INVALID_HANDLE_VALUE;

    auto log = LogLines(MainForm);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Package data file " + name +
                          " is damaged: a record of 5 bytes, but only 2 bytes follow");
    // Just the beginning is compared, as what follows the colon depends on the system's error.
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
    // Qt shows a busy animation when minimum and maximum are both 0. The widget therefore needs a
    // real range with its value at the minimum, although Max() still reports 0.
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
    // The library reads both variables while it is being unloaded, so they have to stay set until
    // the form has been freed.
    scratch::Env report("UNLOAD_PROBE_REPORT", dir / "report");
    scratch::Env watch("UNLOAD_PROBE_WATCH", first);

    SetArgs({"setup", "x.gen"});
    auto* f = new TMainForm(nullptr);
    setup::GenerationRun* run = f->Generation();
    Peer::ZipLibrary(*run).Reset(LoadLibraryA(UNLOAD_PROBE));
    ASSERT_NE(Peer::ZipLibrary(*run).Get(), nullptr);
    Peer::TempFiles(*run).Add(first);
    // This file does not exist. Failing to delete it must not keep the run from deleting the one
    // after it.
    Peer::TempFiles(*run).Add(dir / "never-written.tmp");
    Peer::TempFiles(*run).Add(second);
    f->Free();

    // "present" means that the first file was still there when the library went. Had the library
    // not been unloaded, there would be no report and the text would be empty.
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
    // One whole record is written, so the file has content, and then the form is freed with the
    // output still open.
    ASSERT_TRUE(run->WriteRecord("script", 6).ok());
    f->Free();
    EXPECT_FALSE(Exists(dir / "x.dat"));
}

}  // namespace
