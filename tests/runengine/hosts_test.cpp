// The same scripts through every host: the recording host (no window), the
// progress window and setupc (the console host, run as a user runs it, from a
// shell without a display). Each gives the same log lines and the same
// package bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording_host.h"
#include "scratch_dir.h"
#include "setup/generation.h"
#include "setup/installation.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "wizard_answer.h"

namespace {

using setup::window::InstallForm;
using setup::window::MainForm;

namespace fs = std::filesystem;
using enginetest::RecordingHost;
using Lines = std::vector<std::string>;

using enginetest::ReadFile;
using enginetest::WriteFile;

// A final newline adds no empty line, but blank lines inside the text are kept, as the comparison
// with the log needs.
Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps spaces and shell characters in s literal; s itself must hold no single quote, which would
// end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Output {
    // Stays -1 when the command could not be started, a value no exit code can have.
    int status = -1;
    std::string out;
    std::string err;
};

struct Script {
    const char* name;
    const char* text;
    bool asksDest;  // has req(dst): the destination is given
};

// The expected outcome is not stored: the test takes it from the recording host. asksDest must
// agree with the text, since it decides whether a destination is passed on.
const Script kScripts[] = {
    {"plain",
     "def(title, Plain)\n"
     "req(dst)\n"
     "dir(<dst>\\sub)\n"
     "file(a.txt, <dst>\\sub\\a.txt)\n"
     "%% a comment\n"
     "\n"
     "file(b.bin, <dst>\\b.bin)\n",
     true},
    {"definitions only", "def(a, 1)\ndef(b, <a>2)\n", false},
    {"substitution problems",
     "req(dst)\n"
     "def(x, <nope>)\n"
     "def(y, <x>)\n"
     "file(a.txt, <dst>\\<x>.txt)\n",
     true},
    {"registry",
     "req(dst)\n"
     "key(HKEY_CURRENT_USER\\Software\\Hosts)\n"
     "val(HKEY_CURRENT_USER\\Software\\Hosts\\\\Home, <dst>)\n"
     "val(HKEY_CURRENT_USER\\Software\\Missing\\\\V, x)\n"
     "file(a.txt, <dst>\\a.txt)\n",
     true},
    {"refused", "file(a.txt, <nowhere>\\a.txt)\nDEF(x, y)\n", false},
};

class EveryHost : public ::testing::Test {
protected:
    // Members are built in declaration order, so work_ exists before the two environment settings
    // and cwd_ that take their paths from it, and it is destroyed after them.
    EveryHost() : cwd_(work_.path()) {
        WriteFile(Path("a.txt"), "alpha\n");
        std::string bytes;
        // A fixed pattern that gives the same bytes on every run, zeros included: i = 1 gives 7919
        // >> 3 = 989, whose low byte is 0xDD. The largest product, about 396 million, still fits
        // an int.
        for (int i = 0; i < 50000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
        WriteFile(Path("b.bin"), bytes);
    }
    std::string Path(const std::string& name) const { return work_ / name; }

    // setupc from a plain shell: no display, no runtime directory.
    Output Setupc(const std::string& args) {
        // The pipe carries standard output alone, so errors go to a file and can be checked on
        // their own.
        const std::string err = Path("stderr.txt");
        const std::string command = "cd " + Quote(work_.path()) +
                                    " && env -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR " +
                                    Quote(SETUPC) + " " + args + " 2>" + Quote(err);
        Output r;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
            // pclose returns a wait status, not an exit code. Death by a signal is reported as a
            // shell would, 128 plus its number: signal 11 gives 139.
            const int raw = pclose(p);
            r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        r.err = ReadFile(err);
        // Keeps this helper's own file out of later looks at the folder.
        fs::remove(err);
        return r;
    }

    // The progress window, ticked as its timer would.
    Lines Window(const std::string& argument, const setup::InstallChoices* choices) {
        // Each window is a program of its own: closing the main form ends it.
        vcl::ApplicationScope scope(argc_, argv_);
        const char* args[] = {"setup", argument.c_str()};
        win::SetCommandLineFromArgs(2, args);
        Application->CreateForm(MainForm);
        Application->CreateForm(InstallForm);
        // Set up before the first tick, because the ticks run the installation that asks for the
        // answers. A null choices means a generation, which has no wizard and is driven by the
        // other timer.
        if (choices != nullptr) wizardtest::AnswerWhenShown({choices->dest, choices->app});
        // The limit turns a run that never stops into a failed comparison instead of an endless
        // loop.
        for (int ticks = 0;
             ticks < 10000 && !MainForm->Run().Stopped() && !Application->Terminated(); ++ticks)
            (choices ? MainForm->DeTimerTimer(MainForm->DeTimer)
                     : MainForm->GenTimerTimer(MainForm->GenTimer));
        // Copied while the form still exists; Free follows at once.
        Lines log = MainForm->Log->Lines()->Items();
        MainForm->Free();
        InstallForm->Free();
        return log;
    }

    static inline int argc_ = 1;
    // A writable array, because argv_ holds plain char pointers, which a string literal cannot
    // initialise.
    static inline char name_[] = "runengine_test";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ScriptedDialogs dialogs_;
    scratch::Dir work_;
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Env tmp_{"TMPDIR", work_.path()};
    scratch::Cwd cwd_;
};

TEST_F(EveryHost, SameLogAndPackageBytesThroughEveryHost) {
    for (const Script& s : kScripts) {
        SCOPED_TRACE(s.name);
        WriteFile(Path("t.gen"), s.text);
        // The previous script may have left a package, which would make one that writes none look
        // successful.
        fs::remove(Path("t.dat"));

        RecordingHost host;
        {
            setup::GenerationRun run(host, "t.gen");
            host.Drive(run);
        }
        // The recording host sets the reference: whether there is a package, and its bytes. The
        // file is then removed, here and after the window, so that the next host has to write its
        // own.
        const bool packaged = fs::exists(Path("t.dat"));
        const std::string package = packaged ? ReadFile(Path("t.dat")) : "";
        fs::remove(Path("t.dat"));

        EXPECT_EQ(Window("t.gen", nullptr), host.log);
        EXPECT_EQ(packaged ? ReadFile(Path("t.dat")) : "", package);
        fs::remove(Path("t.dat"));

        const Output console = Setupc("generate t.gen");
        EXPECT_EQ(console.status, packaged ? 0 : 2);
        EXPECT_EQ(SplitLines(console.out), host.log);
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(packaged ? ReadFile(Path("t.dat")) : "", package);
        if (!packaged) continue;

        // The package installed through each host into the same place.
        const std::string dst = Path("dst");
        // The fields are the application, left empty here, then the destination, then the
        // registry-only choice.
        const setup::InstallChoices choices{"", s.asksDest ? dst : "", false};
        RecordingHost installer;
        installer.choices = choices;
        {
            setup::InstallationRun run(installer, "t.dat");
            installer.Drive(run);
        }
        // Each installation must start without the files of the one before, or the logs could
        // differ for that reason alone.
        fs::remove_all(dst);
        EXPECT_EQ(Window("t.dat", &choices), installer.log);
        fs::remove_all(dst);
        const Output installed =
            Setupc("install t.dat" + (s.asksDest ? " --dest " + Quote(dst) : std::string()));
        const Lines out = SplitLines(installed.out);
        // The console prints the wizard's summary first, then the log.
        ASSERT_GE(out.size(), installer.log.size());
        // Compares the last log.size() lines; the size check before it keeps the iterator from
        // landing in front of the beginning.
        EXPECT_EQ(Lines(out.end() - installer.log.size(), out.end()), installer.log);
        EXPECT_EQ(installed.err, "");
        fs::remove_all(dst);
    }
}

// setupc from a plain shell prints nothing that is not its own and leaves no
// runtime folder behind.
TEST_F(EveryHost, SetupcNeedsNoDisplayAndWritesNoRuntimeFolder) {
    WriteFile(Path("t.gen"), kScripts[0].text);
    const Output r = Setupc("generate t.gen");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // TMPDIR points to this folder, so a runtime folder that Qt creates for want of
    // XDG_RUNTIME_DIR would show up here.
    for (const auto& entry : fs::directory_iterator(work_.path()))
        EXPECT_EQ(entry.path().filename().string().find("runtime"), std::string::npos)
            << entry.path();
}

}  // namespace
