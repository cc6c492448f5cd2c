// setupc install: the installation run without a window, as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "package_builder.h"
#include "setup/minisign.h"

// Runs the setupc program as a child process on a scratch machine and checks its exit status, its
// text, and the files, registry values and records it leaves. A test either packs raw records with
// the fixture's helpers or lets setupc generate a package from a .gen script, then installs it and
// looks at the disk. SetupcTrust extends SetupcInstall and starts from two generated packages, for
// signing, verifying and listing. Across the tests exit status 0 means done, 1 done with failures
// or damage found, 2 refused and 3 cancelled.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Commands name packages relatively ("install p.dat") while the tests write them through Path(),
// so the child has to run with machine.dir as its working directory.
class SetupcInstall : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return machine.dir / name; }
    std::string FileRecord(const std::string& content) {
        return pkg::FileRecordData(Path("work.zip"), content);
    }
    // Records are matched to the script's file lines by position, so they must be given in the
    // order of those lines. Nothing here checks that the counts agree.
    void WritePackage(const std::string& name, const std::string& script,
                      const std::vector<std::string>& records) {
        pkg::WriteFile(Path(name), pkg::Package(script, records));
    }
    // The arguments go into a command line as they are: the caller quotes paths and names with
    // spaces, and may add a redirection. With withStderr the error text is part of `out` too, so
    // an exact comparison then also proves that nothing else was written there.
    fixture::Output Setupc(const std::string& args, bool withStderr = false) {
        return fixture::Run(fixture::Quote(SETUPC) + " " + args, withStderr);
    }
    // Only the text is returned and the exit status is dropped, so tests recognise a missing key
    // by empty output or by its name not appearing.
    std::string Regtool(const std::string& args) {
        return fixture::Run(fixture::Quote(REGTOOL) + " " + args).out;
    }

    fixture::Machine machine;
    // Initialised from machine.dir, so it must stay declared after `machine`: members are
    // initialised in declaration order. The folder is only named here, not created, which lets
    // tests check that a refused run did not make it.
    std::string dst = machine.dir / "dst";
};

// Generated, then installed from the console: the wizard's summary comes
// first, then the log; files are byte-identical and the values readable.
TEST_F(SetupcInstall, GeneratedPackageInstallsWithTheSummaryFirst) {
    fs::create_directories(Path("src"));
    pkg::WriteFile(Path("src/a.txt"), "alpha\n");
    std::string data;
    // A fixed pattern that runs through many byte values, zero and line breaks among them, so a
    // text-mode copy would show. For i = 1, 7919 >> 3 is 989 (0x3DD), and the byte kept is 0xDD.
    // The largest product, 69999 * 7919, still fits an int.
    for (int i = 0; i < 70000; ++i) data += static_cast<char>((i * 7919) >> 3);
    pkg::WriteFile(Path("src/b.bin"), data);
    fs::create_directories(Path("orvel"));
    // Gives the application folder the file that the script's reqappsuggfile line names.
    pkg::WriteFile(Path("orvel/orvel.exe"), "marker");
    // In the script a double backslash parts a key from its value's name: Software\Console\\Home
    // is the value Home in the key Software\Console. The C++ literals double each of these again.
    pkg::WriteFile(Path("p.gen"),
                   "def(title, Console)\n"
                   "req(dst)\n"
                   "req(app)\n"
                   "def(reqappname, Orvel directory:)\n"
                   "def(reqappsuggfile, orvel.exe)\n"
                   "dir(<dst>\\data)\n"
                   "key(HKEY_CURRENT_USER\\Software\\Console)\n"
                   "val(HKEY_CURRENT_USER\\Software\\Console\\\\Home, <dst>)\n"
                   "file(src/a.txt, <dst>\\data\\a.txt)\n"
                   "file(src/b.bin, <app>\\plugin.bin)\n");
    ASSERT_EQ(Setupc("generate p.gen").status, 0);
    fs::create_directories(dst + "/data");
    // This file is there before the run, so the summary must list a.txt under the files to
    // replace, while plugin.bin, which is absent, belongs under those to create.
    pkg::WriteFile(dst + "/data/a.txt", "an older a");

    const std::string app = Path("orvel");
    // Passes --dest with its value as a separate argument and --app with an equals sign, so both
    // spellings are covered.
    const fixture::Output r =
        Setupc("install p.dat --dest " + fixture::Quote(dst) + " --app=" + fixture::Quote(app));
    EXPECT_EQ(r.status, 0) << r.out;
    // Paths are shown with the script's backslashes after the destination, though the files are
    // read back below with slashes. In the log a key line ends in a backslash and a value line
    // reads key=name, both without the root key's name.
    EXPECT_EQ(fixture::WithoutLibraryLines(fixture::Lines(r.out)),
              (Lines{"Not signed", "", "Files to replace:", "  " + dst + "\\data\\a.txt", "",
                     "Files to create:", "  " + app + "\\plugin.bin", "",
                     "Reg-keys to set:", "  HKEY_CURRENT_USER\\Software\\Console\\\\Home=" + dst,
                     "", "Software\\Console\\", "Software\\Console=Home", dst + "\\data\\a.txt",
                     app + "\\plugin.bin", "", "Finished!"}));
    EXPECT_EQ(pkg::ReadFile(dst + "/data/a.txt"), "alpha\n");
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes of binary data.
    EXPECT_TRUE(pkg::ReadFile(app + "/plugin.bin") == data);
    EXPECT_EQ(Regtool("query 'HKCU\\Software\\Console' /v Home"), "Home REG_SZ " + dst + "\n");
}

// With --jobs, the records unpacked ahead on several threads: the terminal
// shows what one job shows, line for line, and the files are the same.
TEST_F(SetupcInstall, JobsChangeNothingAUserSees) {
    fs::create_directories(Path("src"));
    std::string script = "req(dst)\n";
    // Each file has its own length and letter, so records that were swapped between threads would
    // show. f0.txt is empty, f1.txt holds 131 times b, and f29.txt, the longest, has 3799 bytes.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        pkg::WriteFile(Path("src/" + name),
                       std::string(static_cast<std::size_t>(i * 131), 'a' + i % 26));
        script += "file(src/" + name + ", <dst>\\" + name + ")\n";
    }
    pkg::WriteFile(Path("p.gen"), script);
    const fixture::Output made = Setupc("generate p.gen", true);
    ASSERT_TRUE(fs::exists(Path("p.dat"))) << made.out;
    // Holds the output of the run with one job, the yardstick for the run that follows; "1" must
    // therefore stay first in the list.
    std::optional<fixture::Output> one;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        // Both runs must start from the same machine. Files left in dst would move from the create
        // list to the replace list, and a record left behind would make the second run an update
        // of the first, so the outputs would differ for reasons other than the jobs.
        fs::remove_all(dst);
        fs::remove_all(machine.dir / "root/uninstall");
        // A folder where a file goes: that line fails alone.
        fs::create_directories(dst + "/f12.txt");
        // Standard error is included so that the failure of f12.txt is part of the text compared
        // between the two runs.
        const fixture::Output r = Setupc(
            std::string("install p.dat --jobs ") + jobs + " --dest " + fixture::Quote(dst), true);
        // One failed line makes the status 1, yet the loop below expects the 29 other files to be
        // complete.
        EXPECT_EQ(r.status, 1) << r.out;
        for (int i = 0; i < 30; ++i) {
            if (i != 12) {
                EXPECT_EQ(pkg::ReadFile(dst + "/f" + std::to_string(i) + ".txt"),
                          pkg::ReadFile(Path("src/f" + std::to_string(i) + ".txt")));
            }
        }
        if (one) {
            EXPECT_EQ(fixture::Lines(r.out), fixture::Lines(one->out));
        } else {
            one = r;
        }
    }
}

// A file that could not be packed has no record; the next line's record,
// whose name merely ends like the failed one's, stays with its own line.
TEST_F(SetupcInstall, FailedFileNeverTakesALaterFilesContents) {
    fs::create_directories(Path("sub"));
    // A named pipe exists under the right name but is no regular file, so generate has nothing it
    // can pack for that line.
    ASSERT_EQ(::mkfifo(Path("x.txt").c_str(), 0600), 0);
    pkg::WriteFile(Path("sub/x.txt"), "the contents of sub/x.txt");
    pkg::WriteFile(Path("f.gen"),
                   "req(dst)\nfile(x.txt, <dst>\\x.txt)\nfile(sub/x.txt, <dst>\\sub-x.txt)\n");
    // Status 1 reports the line that failed, but f.dat must still be written: the installation
    // below uses it. It holds one record, sub/x.txt, for two file lines.
    EXPECT_EQ(Setupc("generate f.gen").status, 1);
    const fixture::Output r = Setupc("install f.dat --dest " + fixture::Quote(dst));
    EXPECT_EQ(r.status, 1) << r.out;
    // The first line finds the record of sub/x.txt next in the package. A comparison of file names
    // alone, or of endings, would accept it for x.txt. The line must fail without using the record
    // up, so that the second line can still take it.
    EXPECT_NE(r.out.find("No record for " + dst +
                         "\\x.txt: the next record of f.dat holds "
                         "sub/x.txt, not x.txt"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dst + "/x.txt"));
    EXPECT_EQ(pkg::ReadFile(dst + "/sub-x.txt"), "the contents of sub/x.txt");
}

// A system message is one line in the log, whatever line breaks the
// system's text has.
TEST_F(SetupcInstall, SystemMessageIsOneLine) {
    WritePackage("p.dat", "req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")});
    fs::create_directories(Path("root"));
    // A plain file where a folder is needed makes recording fail with a message from the system,
    // while the installation itself can go on.
    pkg::WriteFile(Path("root/uninstall"), "a file where the records' folder belongs");
    const fixture::Output r = Setupc("install p.dat --dest " + fixture::Quote(dst));
    const std::string said =
        "Not recording this installation for removal: " + Path("root/uninstall") + ": ";
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts the line from the message to its end. If no line break follows, find returns npos and
    // substr simply takes the rest of the text.
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // Control characters are written as \x and two hex digits, so a carriage return or line feed
    // kept from the system's text would appear as an escape starting with \x0. The search is for
    // those characters as visible text, not for a control byte.
    EXPECT_EQ(line.find("\\x0"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(".")) << line;
    EXPECT_EQ(pkg::ReadFile(dst + "/a.txt"), "A");
}

// A machine root too long for <win> and <sys> refuses only the packages
// that name them, and makes neither folder.
TEST_F(SetupcInstall, TooLongMachineRootRefusesOnlyWhatWouldBeCut) {
    WritePackage("plain.dat", "req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")});
    WritePackage("system.dat", "req(dst)\nfile(packed.bin, <sys>\\a.dll)\n", {FileRecord("A")});
    // The 250 characters are one path component, which still fits the usual limit of 255 bytes for
    // a file name. The folder could thus be created, and the refusal has to come from the length
    // of the whole path.
    const std::string root = Path(std::string(250, 'r'));
    // env sets the variable for that one command, so the fixture's own root stays in force for
    // everything else.
    const std::string withRoot = "env SETUP_ROOT=" + fixture::Quote(root) + " ";
    const fixture::Output refused =
        fixture::Run(withRoot + fixture::Quote(SETUPC) + " install system.dat --dest " + dst, true);
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.out.find("The Windows directory " + root + "/windows is "), std::string::npos)
        << refused.out;
    EXPECT_FALSE(fs::exists(root + "/windows"));
    // The same root with a package that uses only <dst> must work, which shows that the length is
    // checked when <win> or <sys> is needed and not at every start.
    const fixture::Output plain =
        fixture::Run(withRoot + fixture::Quote(SETUPC) + " install plain.dat --dest " + dst, true);
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(pkg::ReadFile(dst + "/a.txt"), "A");
    EXPECT_FALSE(fs::exists(root + "/windows"));
}

// One table for the status and the message of runs that finish, finish with a failed line, or are
// refused. A refused run must leave dst without files.
TEST_F(SetupcInstall, ExitStatusTellsWhatHappened) {
    WritePackage("plain.dat", "req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")});
    WritePackage("app.dat",
                 "req(app)\ndef(reqappname, Orvel directory:)\nfile(packed.bin, <app>\\a.txt)\n",
                 {FileRecord("A")});
    // Both folders are left for setup to suggest. The script offers dst/fromscript for the
    // application and also a registry value that holds dst/fromregistry; b.txt is expected in the
    // latter, so the registry comes before the script's own suggestion.
    WritePackage("suggested.dat",
                 "req(dst)\nreq(app)\n"
                 "def(sugg, " +
                     dst +
                     "/suggested)\n"
                     "def(reqappsugg, " +
                     dst +
                     "/fromscript)\n"
                     "def(reqappsuggkey, HKEY_LOCAL_MACHINE\\Software\\Orvel\\\\Home)\n"
                     "dir(<app>)\nfile(packed.bin, <dst>\\a.txt)\nfile(packed.bin, <app>\\b.txt)\n",
                 {FileRecord("A"), FileRecord("B")});
    WritePackage("failing.dat", "req(dst)\nDEF(x, y)\nfile(packed.bin, <dst>\\a.txt)\n",
                 {FileRecord("A")});
    WritePackage(
        "registry.dat",
        "req(dst)\nfile(packed.bin, <dst>\\a.txt)\nkey(HKEY_CURRENT_USER\\Software\\Only)\n"
        "val(HKEY_CURRENT_USER\\Software\\Only\\\\V, set)\n",
        {FileRecord("A")});
    // Must be set before the table runs, as the suggested.dat case reads its application folder
    // from here.
    Regtool("add 'HKLM\\Software\\Orvel' /v Home /d " + fixture::Quote(dst + "/fromregistry"));

    struct Case {
        std::string args;
        int status;
        std::string said;  // part of what the program writes
        Lines files;       // below dst afterwards
    } cases[] = {
        {"install plain.dat --dest " + dst, 0, "Finished!", {"a.txt"}},
        {"install plain.dat", 2, "Please select a destination directory", {}},
        {"install app.dat", 2, "Please locate the Orvel directory:", {}},
        {"install suggested.dat", 0, "Finished!", {"fromregistry/b.txt", "suggested/a.txt"}},
        {"install failing.dat --dest " + dst,
         1,
         "Command DEF unrecognised in line 1:DEF(x, y)",
         {"a.txt"}},
        {"install registry.dat --registry-only --dest " + dst, 0, "Software\\Only=V", {}},
        {"install nothere.dat", 2, "File nothere.dat does not exist", {}},
        {"install plain.txt", 2, "must end with .dat", {}},
        {"install plain.dat --dest", 2, "--dest needs a directory", {}},
        {"install plain.dat --force", 2, "unknown option --force", {}},
        {"install", 2, "needs the package", {}},
    };
    // Only dst is cleared between cases; the registry and the installation records carry over from
    // one to the next. A new case must not depend on either being fresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(dst);
        const fixture::Output r = Setupc(c.args, true);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        // Compares the full list of files, so an unwanted file fails the case as much as a missing
        // one. The registry-only case expects none although its package has a file line.
        EXPECT_EQ(fixture::Machine::FilesBelow(dst), c.files);
    }
    // Checked after the loop because only the --registry-only case installs this package, so the
    // value proves that the option still sets what the script asks for.
    EXPECT_EQ(Regtool("query 'HKCU\\Software\\Only' /v V"), "V REG_SZ set\n");
}

// Only what the wizard would let a user choose for the package: an option for
// a field or box the wizard does not show is refused before anything is done.
TEST_F(SetupcInstall, OptionsTheWizardWouldNotOfferAreRefused) {
    // The destination is written into the script as a plain path, with no req line, so there is no
    // question that --dest could answer.
    WritePackage("nodest.dat", "dir(" + dst + ")\nfile(packed.bin, " + dst + "\\a.txt)\n",
                 {FileRecord("A")});
    WritePackage("noapp.dat", "req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")});
    // Has a key line but no val line: a key alone is not enough for --registry-only to be
    // accepted.
    WritePackage("noval.dat",
                 "req(dst)\nkey(HKEY_CURRENT_USER\\Software\\NoVal)\n"
                 "file(packed.bin, <dst>\\a.txt)\n",
                 {FileRecord("A")});
    const std::string app = Path("app");
    struct Case {
        std::string args;
        std::string said;  // on standard error
    } cases[] = {
        {"install nodest.dat --dest " + dst, "--dest: the package asks for no destination"},
        {"install noapp.dat --dest " + dst + " --app " + app,
         "--app: the package asks for no application directory"},
        {"install noval.dat --dest " + dst + " --registry-only",
         "--registry-only: the package sets no registry values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(dst);
        const fixture::Output r = Setupc(c.args, true);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        // Status and message alone would not show that the run stopped early, so the end of the
        // log and both folders are checked as well.
        EXPECT_EQ(r.out.find("Finished!"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dst));
        EXPECT_FALSE(fs::exists(app));
    }
    // The refused run must not have created the key either. This has to come before the successful
    // installation of noval.dat below, which asks for that key.
    EXPECT_EQ(Regtool("query 'HKCU\\Software\\NoVal'").find("NoVal"), std::string::npos);
    // The same packages install when given only what they offer.
    EXPECT_EQ(Setupc("install nodest.dat").status, 0);
    EXPECT_EQ(Setupc("install noval.dat --dest " + dst).status, 0);
}

// The help text is looked for on standard output alone, with status 0, since asking for help is
// not an error.
TEST_F(SetupcInstall, HelpDescribesInstall) {
    const fixture::Output r = Setupc("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("install PACKAGE.dat [--dest DIR] [--app DIR] [--registry-only]"),
              std::string::npos);
    EXPECT_NE(r.out.find("generate SCRIPT.gen"), std::string::npos);
}

// Ctrl-C cancels between two files: exit status 3, later files not written.
TEST_F(SetupcInstall, InterruptCancelsTheRun) {
    std::string script = "req(dst)\n";
    std::vector<std::string> records;
    // Enough files that the run is still busy when the signal arrives. With only a few it could
    // finish first and leave nothing to cancel.
    const int count = 400;
    for (int i = 0; i < count; ++i) {
        script += "file(packed.bin, <dst>\\f" + std::to_string(i) + ".txt)\n";
        // All the records share the entry name packed.bin and are told apart by position and by
        // contents: record 7 holds "file 7".
        records.push_back(FileRecord("file " + std::to_string(i)));
    }
    WritePackage("many.dat", script, records);

    // fixture::Run returns only when the command has ended, but this test needs the process id and
    // the output while setupc is running, so it starts the program itself with its standard output
    // on a pipe.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child does not need the read end. On the other side the parent closes its copy of the
    // write end after the spawn: while any write end is open, read would wait forever instead of
    // reporting the end.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string package = Path("many.dat");
    // No shell is involved here, so the paths are passed unquoted. The list must end with a null
    // pointer, and the strings behind the pointers must live until the spawn returns.
    const char* argv[] = {SETUPC, "install", package.c_str(), "--dest", dst.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SETUPC, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string text;
    bool signalled = false;
    char buf[4096];
    ssize_t n;
    // Reads on to the end of the output even after the signal. If the parent stopped reading, the
    // child could block on a full pipe and the wait below would not return.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        // The search covers everything read so far, because one read may end in the middle of a
        // line. The flag makes sure that the signal is sent once.
        if (!signalled && text.find(dst + "\\f0.txt\n") != std::string::npos) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
    }
    ::close(out[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Without this check a run that never showed the first file would fail further down with a
    // misleading status.
    ASSERT_TRUE(signalled) << text;
    // The program must catch the interrupt and exit by itself. If the signal killed it, WIFEXITED
    // would be false and there would be no exit status to compare.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 3);
    EXPECT_EQ(text.find("Finished!"), std::string::npos);
    const std::size_t written = fixture::Machine::FilesBelow(dst).size();
    // Some files written and fewer than 400: the run was cut off part-way, neither before it began
    // nor after it was through.
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, static_cast<std::size_t>(count));
}

// What the terminal shows is what happens on disk: the summary lists the
// paths the run writes, dots resolved as text; escape sequences in a package
// reach the terminal visibly escaped; a machine root too long for <win> is a
// refusal, never a write below the file system's root.
TEST_F(SetupcInstall, TerminalShowsWhatHappensOnDisk) {
    fs::create_directories(dst);
    pkg::WriteFile(dst + "/y.txt", "old y");
    // Clears a terminal's screen and then sets its window title, the title ended by the bell
    // character. A terminal that received these bytes raw would act on them instead of showing
    // them.
    const std::string esc = "\x1b[2J\x1b]0;owned\x07";
    // The first case defines dst in the script as well: the destination from the command line must
    // win, so Path("shown") may appear neither in the text nor on disk. In the second, new\.. has
    // to cancel out as text, since the folder new does not exist and the file system could not
    // follow the path through it.
    struct Case {
        const char* name;
        std::string script;
        std::string args;
        int status;
        Lines shown;       // lines that the output holds, in this order
        Lines files;       // below dst afterwards
        std::string root;  // SETUP_ROOT, when not the machine's
    } cases[] = {
        {"a def of dst is shadowed as in the run",
         "req(dst)\ndef(dst, " + Path("shown") + ")\nfile(packed.bin, <dst>\\x.txt)\n",
         "--dest " + dst,
         0,
         {"Files to create:", "  " + dst + "\\x.txt", dst + "\\x.txt", "Finished!"},
         {"x.txt", "y.txt"},
         ""},
        {"a folder that does not exist yet does not hide the file after ..",
         "req(dst)\nfile(packed.bin, <dst>\\new\\..\\y.txt)\n",
         "--dest " + dst,
         0,
         {"Files to replace:", "  " + dst + "\\y.txt", "Files to create:", "  <none>",
          dst + "\\y.txt", "Finished!"},
         {"y.txt"},
         ""},
        {"escape sequences are shown, not obeyed",
         "req(dst)\nfile(packed.bin, <dst>\\a" + esc + ".txt)\n",
         "--dest " + dst,
         0,
         {"  " + dst + "\\a\\x1b[2J\\x1b]0;owned\\x07.txt", "Finished!"},
         {"a" + esc + ".txt", "y.txt"},
         ""},
        {"a machine root too long for the Windows directory",
         "req(dst)\nfile(packed.bin, <win>\\x.dll)\n",
         "--dest " + dst,
         2,
         {"Error: The Windows directory "},
         {"y.txt"},
         Path(std::string(250, 'r'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its package over the previous one under the same name, always with a
        // single record because each script has one file line.
        WritePackage("t.dat", c.script, {FileRecord("new contents")});
        // Together with the two lines at the end of the loop this brings dst back to holding only
        // y.txt with its old contents, which the expected file lists rely on. Removing a file that
        // is not there is no error.
        fs::remove(dst + "/x.txt");
        // Declared outside the if so that the setting lasts until the end of the iteration and
        // covers the run below; inside, it would be gone before setupc starts.
        std::optional<scratch::Env> root;
        if (!c.root.empty()) root.emplace("SETUP_ROOT", c.root);
        const fixture::Output r = Setupc("install t.dat " + c.args, true);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
        std::size_t at = 0;
        for (const std::string& line : c.shown) {
            // Each search begins where the last match ended, which proves the order. It also tells
            // the two mentions of a path apart: the first match for x.txt is the summary's
            // indented line, so the next one must come from the log after it.
            const std::size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
            // Moves on only after a match. Adding to npos would wrap round to a small number and
            // make the later searches meaningless; this way they continue from the last good
            // place.
            if (found != std::string::npos) at = found + line.size();
        }
        Lines files;
        for (const std::string& f : fixture::Machine::FilesBelow(dst)) files.push_back(f);
        EXPECT_EQ(files, c.files);
        EXPECT_FALSE(fs::exists(Path("shown")));
        // With an empty <win>, the script's <win>\x.dll would become this very path.
        EXPECT_FALSE(fs::exists("/x.dll"));
        fs::remove(dst + "/a" + esc + ".txt");
        pkg::WriteFile(dst + "/y.txt", "old y");
    }
}

// Two runs at once in one temporary folder: each loads its library from its
// own memory and keeps its archives in its own directory, so neither can end
// up with the other's library or archive, and nothing is left afterwards.
TEST_F(SetupcInstall, RunsRacingInOneTemporaryFolderKeepTheirOwnFiles) {
    constexpr int kFiles = 20;
    std::string script = "req(dst)\n";
    for (int i = 0; i < kFiles; ++i)
        script += "file(packed.bin, <dst>\\f" + std::to_string(i) + ".txt)\n";
    // Both packages have the same script and entry names and differ only in contents: f3.txt is
    // "one 3" in the first and "two 3" in the second. An archive taken from the other run
    // therefore shows in the text.
    for (const char* run : {"one", "two"}) {
        std::vector<std::string> records;
        for (int i = 0; i < kFiles; ++i)
            records.push_back(FileRecord(std::string(run) + " " + std::to_string(i)));
        WritePackage(std::string(run) + ".dat", script, records);
    }
    // Repeated because a clash depends on timing. From the second round on, the runs also replace
    // files that are already there.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> pids;
        // Both programs are started before either is waited for, which is what makes them overlap.
        // Waiting inside this loop would run them one after the other.
        for (const char* run : {"one", "two"}) {
            const std::string package = Path(std::string(run) + ".dat");
            const std::string dest = Path(std::string("dst-") + run);
            const char* argv[] = {SETUPC,   "install",    package.c_str(),
                                  "--dest", dest.c_str(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            EXPECT_EQ(
                posix_spawn(&pid, SETUPC, &actions, nullptr, const_cast<char**>(argv), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int raw = 0;
            ::waitpid(pid, &raw, 0);
            // On failure the raw wait status is printed, which tells an exit with an error from a
            // death by signal.
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
        }
        for (const char* run : {"one", "two"})
            for (int i = 0; i < kFiles; ++i)
                EXPECT_EQ(pkg::ReadFile(
                              Path(std::string("dst-") + run + "/f" + std::to_string(i) + ".txt")),
                          std::string(run) + " " + std::to_string(i));
        // Qt keeps a runtime folder of its own there; setup leaves nothing.
        for (const auto& e : fs::directory_iterator(Path("tmp")))
            EXPECT_TRUE(e.path().filename().string().starts_with("runtime-")) << e.path();
    }
}

}  // namespace

namespace {

// Installed, listed and removed from the console as a user would: the log of
// the removal on standard output, nothing on standard error, and the
// machine as it was; a second removal has nothing to do.
TEST_F(SetupcInstall, InstalledPackageIsListedAndRemoved) {
    fs::create_directories(Path("src"));
    pkg::WriteFile(Path("src/a.txt"), "alpha\n");
    // The package's name comes from the file's name, not from a title in the script. The space in
    // it checks that the name survives the record, the listing and the command line.
    pkg::WriteFile(Path("My Tool.gen"),
                   "req(dst)\n"
                   "dir(<dst>\\doc)\n"
                   "key(HKEY_CURRENT_USER\\Software\\MyTool)\n"
                   "val(HKEY_CURRENT_USER\\Software\\MyTool\\\\Home, <dst>)\n"
                   "file(src/a.txt, <dst>\\doc\\a.txt)\n");
    ASSERT_EQ(Setupc("generate 'My Tool.gen'").status, 0);
    EXPECT_EQ(Setupc("installed").out, "No installation is recorded.\n");
    ASSERT_EQ(Setupc("install 'My Tool.dat' --dest " + fixture::Quote(dst)).status, 0);

    const fixture::Output listed = Setupc("installed", true);
    EXPECT_EQ(listed.status, 0);
    // The line holds the time of the installation, which differs in every run. So only its two
    // ends are compared: the name with the start of the year, and the Z of the time stamp with the
    // file count and the destination.
    EXPECT_TRUE(listed.out.starts_with("My Tool  20")) << listed.out;
    EXPECT_TRUE(listed.out.ends_with("Z  1 file  " + dst + "\n")) << listed.out;

    const fixture::Output removed = Setupc("uninstall 'My Tool'", true);
    EXPECT_EQ(removed.status, 0) << removed.out;
    // The exact order matters: files go first, then the value, then keys from the innermost
    // outwards, then folders from the innermost outwards, because a folder must be empty to be
    // removed. The key Software goes too, as it was not there before the installation. Standard
    // error is part of this text, so the match also shows that it stayed empty.
    EXPECT_EQ(fixture::Lines(removed.out),
              (Lines{"Removing My Tool", "Removed " + dst + "/doc/a.txt",
                     "Deleted value HKEY_CURRENT_USER\\Software\\MyTool=Home",
                     "Deleted key HKEY_CURRENT_USER\\Software\\MyTool",
                     "Deleted key HKEY_CURRENT_USER\\Software", "Removed folder " + dst + "/doc",
                     "Removed folder " + dst, "", "Finished!"}));
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(Regtool("query 'HKCU\\Software\\MyTool'"), "");
    EXPECT_EQ(Setupc("installed").out, "No installation is recorded.\n");

    const fixture::Output again = Setupc("uninstall 'My Tool'", true);
    // The first removal deleted the record, so the name is unknown now and the command is refused.
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.out.find("Error: No installation of My Tool is recorded"), std::string::npos)
        << again.out;
}

// Version 2 installed over version 1: the summary lists first what goes, the
// log says it went, and the record keeps only what stays.
TEST_F(SetupcInstall, InstallingAgainRemovesWhatTheNewVersionDropped) {
    fs::create_directories(Path("src"));
    pkg::WriteFile(Path("src/a.txt"), "alpha\n");
    pkg::WriteFile(Path("src/b.txt"), "beta\n");
    pkg::WriteFile(Path("p.gen"),
                   "req(dst)\n"
                   "file(src/a.txt, <dst>\\a.txt)\n"
                   "dir(<dst>\\old)\n"
                   "file(src/b.txt, <dst>\\old\\b.txt)\n");
    ASSERT_EQ(Setupc("generate p.gen").status, 0);
    ASSERT_EQ(Setupc("install p.dat --dest " + fixture::Quote(dst)).status, 0);
    // The script keeps its file name, so the new package is still called p and counts as the next
    // version of the one installed. The old folder and b.txt are dropped.
    pkg::WriteFile(Path("p.gen"), "req(dst)\nfile(src/a.txt, <dst>\\a.txt)\n");
    ASSERT_EQ(Setupc("generate p.gen").status, 0);

    const fixture::Output r = Setupc("install p.dat --dest " + fixture::Quote(dst));
    EXPECT_EQ(r.status, 0) << r.out;
    // The obsolete file goes only after the new version's files are in place, and its folder after
    // that, once it is empty. Recorded paths appear with slashes, those from the script with a
    // backslash after the destination.
    EXPECT_EQ(fixture::WithoutLibraryLines(fixture::Lines(r.out)),
              (Lines{"Not signed", "", "Files to remove:", "  " + dst + "/old/b.txt", "",
                     "Files to replace:", "  " + dst + "\\a.txt", "",
                     "Files to create:", "  <none>", "", "Reg-keys to set:", "  <none>", "",
                     dst + "\\a.txt", "Removed obsolete " + dst + "/old/b.txt",
                     "Removed obsolete folder " + dst + "/old", "", "Finished!"}));
    EXPECT_EQ(fixture::Machine::FilesBelow(dst), Lines{"a.txt"});
    EXPECT_FALSE(fs::exists(dst + "/old"));
    // The count falls from two files to one, so the record was rewritten for the new version and
    // not merely added to.
    EXPECT_TRUE(Setupc("installed").out.ends_with("Z  1 file  " + dst + "\n"));

    // Nothing is left to remove: the summary is as it always was.
    const fixture::Output again = Setupc("install p.dat --dest " + fixture::Quote(dst));
    EXPECT_EQ(again.status, 0) << again.out;
    // Guards the index below: with fewer lines, reading the third would be out of bounds. The
    // first two are the signature line and an empty one, so "Files to remove:" would stand third
    // if it were shown.
    ASSERT_GE(fixture::Lines(again.out).size(), 3u);
    EXPECT_EQ(fixture::Lines(again.out)[2], "Files to replace:");
}

// The user may not make the destination: the log names the folder and the
// reason (for the destination, each dir line and each file line in it), and
// no record is left for `setupc installed` to list.
TEST_F(SetupcInstall, DestinationThatCannotBeMadeSaysWhyAndIsNotRecorded) {
    fs::create_directories(Path("src"));
    pkg::WriteFile(Path("src/tool"), "#!/bin/sh\n");
    pkg::WriteFile(Path("x.gen"), "req(dst)\ndir(<dst>\\bin)\nfile(src/tool, <dst>\\bin\\tool)\n");
    ASSERT_EQ(Setupc("generate x.gen").status, 0);
    // An empty file, so no folder can be created beneath it, whoever runs the test. That case also
    // works for root.
    pkg::WriteFile(Path("blocker"), "");
    fs::create_directories(Path("opt"));
    // The folder named by the file line differs between the cases: below the blocker it is the
    // innermost one, x/bin, while under the read-only opt it is x, where creation already stops.
    struct Case {
        std::string name;
        std::string dest;
        std::string folder;  // named by the file line
        std::string said;    // the folder and why, as the dir lines say
        bool asUser;         // root may write anywhere
    } cases[] = {
        {"a file where a folder should be", Path("blocker/x"), Path("blocker/x/bin"),
         Path("blocker/x/bin") + ": " + Path("blocker") + " is not a folder", false},
        {"no permission on the folder above", Path("opt/x"), Path("opt/x"),
         Path("opt/x") + ": Access is denied.", true},
    };
    ::chmod(Path("opt").c_str(), 0555);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not stop root, so for root the folder would simply be created and the
        // expected messages would not come.
        if (c.asUser && ::geteuid() == 0) continue;
        const fixture::Output r = Setupc("install x.dat --dest " + fixture::Quote(c.dest), true);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Unable to create folder " + c.said + "\n"), std::string::npos)
            << r.out;
        // Takes what follows the first colon and space, the 2 being their length. For the first
        // case this leaves the blocker's path and "is not a folder", which the file line must
        // repeat after its own wording.
        const std::string reason = c.said.substr(c.said.find(": ") + 2);
        EXPECT_NE(r.out.find("Unable to create file " + c.dest + "\\bin\\tool: the folder " +
                             c.folder + " could not be created: " + reason + "\n"),
                  std::string::npos)
            << r.out;
        // This general message would hide the real cause, so it must not appear beside the
        // specific one.
        EXPECT_EQ(r.out.find("The system cannot find the path specified."), std::string::npos)
            << r.out;
        EXPECT_EQ(Setupc("installed").out, "No installation is recorded.\n");
        // With no record left behind, there is nothing to uninstall either, and the command is
        // refused.
        EXPECT_EQ(Setupc("uninstall x").status, 2);
    }
    ::chmod(Path("opt").c_str(), 0755);
}

// Arguments the commands do not take, and a record that is not one.
TEST_F(SetupcInstall, UninstallRefusesWhatItCannotDo) {
    fs::create_directories(Path("root/uninstall"));
    pkg::WriteFile(Path("root/uninstall/broken"), "setup uninstall record 1\npackage\tbroken\nx\n");
    // The same damaged record gives status 2 for uninstall, which refuses to act on it, but 1 for
    // installed, which reports it as a problem in the listing. In the last case the slashes and
    // the leading dot of the name are percent-encoded, so ../../etc/passwd stays a single file
    // name inside the uninstall folder instead of leading out of it.
    struct Case {
        std::string args;
        int status;
        std::string said;
    } cases[] = {
        {"uninstall", 2, "setupc: uninstall takes one package name"},
        {"uninstall a b", 2, "setupc: uninstall takes one package name"},
        {"installed x", 2, "setupc: installed takes no arguments"},
        {"uninstall broken", 2,
         "Error: Cannot uninstall broken: the uninstall record " + Path("root/uninstall/broken") +
             " is damaged: line 3: unknown entry \"x\"; nothing was changed"},
        {"installed", 1, "is damaged: line 3"},
        {"uninstall ../../etc/passwd", 2, "uninstall/%2E.%2F..%2Fetc%2Fpasswd does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fixture::Output r = Setupc(c.args, true);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
    // The message promises that nothing was changed, so the damaged record must still be there
    // byte for byte.
    EXPECT_EQ(pkg::ReadFile(Path("root/uninstall/broken")),
              "setup uninstall record 1\npackage\tbroken\nx\n");
    EXPECT_NE(Setupc("--help").out.find("  uninstall NAME\n"), std::string::npos);
}

// ---- Checked whole, listed, verified, signed ----------------------------------------------

class SetupcTrust : public SetupcInstall {
protected:
    // p.dat sets a registry value, makes a folder and has two files, 6 and 70000 bytes long; q.dat
    // is a second package whose signature can be put beside the first. If an assertion fails here,
    // GoogleTest does not run the test's body.
    void SetUp() override {
        fs::create_directories(Path("src"));
        pkg::WriteFile(Path("src/a.txt"), "alpha\n");
        pkg::WriteFile(Path("src/b.bin"), std::string(70000, 'b'));
        pkg::WriteFile(
            Path("p.gen"),
            "def(title, Trusted)\nreq(dst)\nkey(HKEY_CURRENT_USER\\Software\\T)\n"
            "val(HKEY_CURRENT_USER\\Software\\T\\\\Home, <dst>)\n"
            "dir(<dst>\\bin)\nfile(src/a.txt, <dst>\\a.txt)\nfile(src/b.bin, <dst>\\bin\\b.bin)\n");
        pkg::WriteFile(Path("q.gen"), "req(dst)\nfile(src/a.txt, <dst>\\q.txt)\n");
        ASSERT_EQ(Setupc("generate p.gen").status, 0);
        ASSERT_EQ(Setupc("generate q.gen").status, 0);
    }
    // Standard error is merged in, so refusals and the log can be searched in one text. The
    // options are appended unquoted.
    fixture::Output Install(const std::string& options = "") {
        return Setupc("install p.dat --dest " + fixture::Quote(dst) + " " + options, true);
    }
    // Nothing of an installation on the machine: no destination, no record,
    // no registry key.
    void ExpectNothingWritten() {
        EXPECT_FALSE(fs::exists(dst));
        EXPECT_FALSE(fs::exists(machine.dir / "root/uninstall"));
        // The key is the one p.gen sets, so this helper only says something about p.dat. Tests
        // that install it successfully must call the helper before that, not after.
        EXPECT_EQ(Regtool("query 'HKCU\\Software\\T'"), "");
    }
    // The shell's command -v succeeds only if the program can be found on the PATH.
    static bool HaveMinisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }
};

TEST_F(SetupcTrust, KeyPairIsPrivateAndNeverReplaced) {
    const fixture::Output made = Setupc("keygen k --no-password", true);
    ASSERT_EQ(made.status, 0) << made.out;
    // Masking with perms::all leaves the ordinary permission bits, which must be exactly 0600:
    // read and write for the owner, nothing for group or others.
    EXPECT_EQ(fs::status(Path("k.key")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string secret = pkg::ReadFile(Path("k.key"));
    // Either file of the pair is reason enough to stop. Overwriting the secret key would make it
    // impossible to sign again with a public key already given out, so its bytes are compared
    // below.
    const fixture::Output again = Setupc("keygen k --no-password", true);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.out, "setupc: k.pub exists already; nothing was written\n");
    EXPECT_EQ(pkg::ReadFile(Path("k.key")), secret);
}

TEST_F(SetupcTrust, EncryptedKeySignsOnlyWithItsPassword) {
    setup::sign::KeyFiles files;
    std::string error;
    // Made through the library rather than with keygen, which lets the test choose the password
    // directly and a low cost for deriving the key from it. Only the secret half is written, as
    // nothing is verified here.
    ASSERT_TRUE(setup::sign::GenerateKeyPair(std::string("secret words"), files, error,
                                             setup::sign::KdfCost::Low()));
    pkg::WriteFile(Path("e.key"), files.secretText);
    // Standard input is empty, so the program must report the missing password and not wait for
    // one.
    const fixture::Output wrong = Setupc("sign p.dat --key e.key < /dev/null", true);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("it is encrypted and no password was given"), std::string::npos);
    // The password is read from standard input, ended by a line break. This one lacks the last
    // letter of "secret words", and the message must say so plainly instead of calling the key
    // file damaged.
    const fixture::Output typo = fixture::Run(
        "printf 'secret word\\n' | " + fixture::Quote(SETUPC) + " sign p.dat --key e.key", true);
    EXPECT_EQ(typo.status, 2);
    EXPECT_EQ(typo.out,
              "setupc: Unable to use the secret key e.key: wrong password for that key\n");
    // Neither failed attempt may leave a signature file, not even an empty one; a file there would
    // also spoil the check after the right password.
    EXPECT_FALSE(fs::exists(Path("p.dat.sig")));
    const fixture::Output right = fixture::Run(
        "printf 'secret words\\n' | " + fixture::Quote(SETUPC) + " sign p.dat --key e.key", true);
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_TRUE(fs::exists(Path("p.dat.sig")));
}

// A signature beside the package is always checked: only a key the machine
// trusts (or one given with --key) lets the package in, and only the package
// it was made for.
TEST_F(SetupcTrust, SignatureDecidesBeforeAnythingIsWritten) {
    ASSERT_EQ(Setupc("keygen k --no-password").status, 0);
    ASSERT_EQ(Setupc("sign p.dat --key k.key").status, 0);
    ASSERT_EQ(Setupc("sign q.dat --key k.key").status, 0);
    setup::sign::PublicKey key;
    std::string error;
    // The key's id is random, so it is worked out from the public key file to build the messages
    // expected below.
    ASSERT_TRUE(setup::sign::ParsePublicKey(pkg::ReadFile(Path("k.pub")), key, error));
    const std::string id = setup::sign::KeyIdText(key.id);

    // The signature itself is correct, but the key is unknown to this machine. That is refused
    // even though an unsigned package would be accepted: a signature that is present has to count.
    fixture::Output r = Install();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Package p.dat is refused: it is signed by key " + id +
                         ", which this machine does not trust"),
              std::string::npos)
        << r.out;
    ExpectNothingWritten();

    const std::string own = pkg::ReadFile(Path("p.dat.sig"));
    // Puts the signature of q.dat beside p.dat. Both come from the same key, and --key accepts it
    // below, so the only thing wrong is that the signature belongs to other contents.
    pkg::WriteFile(Path("p.dat.sig"), pkg::ReadFile(Path("q.dat.sig")));
    r = Install("--key k.pub");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("is not valid: it does not match the file"), std::string::npos) << r.out;
    ExpectNothingWritten();
    pkg::WriteFile(Path("p.dat.sig"), own);

    // --key accepts the key for this run alone; the machine's own list is first changed by the
    // trust command further down.
    r = Install("--key k.pub");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fixture::Lines(r.out).front(), "Signed by " + id + " (trusted)");
    EXPECT_EQ(pkg::ReadFile(dst + "/a.txt"), "alpha\n");

    fs::remove_all(dst);
    const fixture::Output trusted = Setupc("trust k.pub", true);
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    // No --key this time: the key must come from what the trust command stored on the machine.
    r = Install();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fixture::Lines(r.out).front(), "Signed by " + id + " (trusted)");
}

TEST_F(SetupcTrust, UnsignedPackageInstallsUnlessASignatureIsRequired) {
    fixture::Output r = Install("--require-signature");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Package p.dat is refused: it is not signed"), std::string::npos);
    ExpectNothingWritten();
    fs::create_directories(machine.dir / "root/trusted");
    // The file is empty, so its presence alone is the setting. It has the same effect as
    // --require-signature, without the option being given.
    pkg::WriteFile(machine.dir / "root/trusted/require-signature", "");
    EXPECT_EQ(Install().status, 2);
    ExpectNothingWritten();
    fs::remove(machine.dir / "root/trusted/require-signature");
    r = Install();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fixture::Lines(r.out).front(), "Not signed");
}

TEST_F(SetupcTrust, MinisignSignaturesInstallBothWays) {
    if (!HaveMinisign()) GTEST_SKIP() << "the minisign program is not installed";
    // -G makes a key pair and -W leaves the secret key without a password, so that signing does
    // not ask for one.
    ASSERT_EQ(fixture::Run("minisign -G -W -p m.pub -s m.key").status, 0);
    ASSERT_EQ(fixture::Run("minisign -Sm p.dat -s m.key").status, 0);
    // Status 2 shows that setupc found minisign's signature by itself: taken as unsigned, the
    // package would have been installed.
    EXPECT_EQ(Install().status, 2);
    ExpectNothingWritten();
    const fixture::Output r = Install("--key=m.pub");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fixture::Lines(r.out).front().rfind("Signed by ", 0), 0u);

    ASSERT_EQ(Setupc("keygen k --no-password").status, 0);
    ASSERT_EQ(Setupc("sign q.dat --key k.key").status, 0);
    // The other direction: minisign must accept a signature and a public key made by setupc. One
    // byte appended afterwards must make it fail, which proves that it really checked the
    // contents.
    EXPECT_EQ(fixture::Run("minisign -Vm q.dat -p k.pub").status, 0);
    pkg::WriteFile(Path("q.dat"), pkg::ReadFile(Path("q.dat")) + "x");
    EXPECT_NE(fixture::Run("minisign -Vm q.dat -p k.pub").status, 0);
}

TEST_F(SetupcTrust, GenerateSignsWhatItMade) {
    ASSERT_EQ(Setupc("keygen k --no-password").status, 0);
    ASSERT_EQ(Setupc("generate p.gen --sign k.key").status, 0);
    // Only verifies, as a signature made by generate must hold for the package exactly as it was
    // written to disk.
    const fixture::Output v = Setupc("verify p.dat --key k.pub", true);
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(fixture::Lines(v.out).back().rfind("p.dat is sound: 2 files; Signed by ", 0), 0u)
        << v.out;
}

// verify reads every byte: what the headers cannot show (a flipped data byte)
// as well as what the installation refuses.
TEST_F(SetupcTrust, VerifyFindsDamageAndListShowsTheContents) {
    const std::string good = pkg::ReadFile(Path("p.dat"));
    fixture::Output r = Setupc("verify p.dat", true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "p.dat is sound: 2 files; Not signed\n");

    // Five bytes into the last entry's data, past its name and extra field.
    const std::size_t local = good.rfind("PK\x03\x04");
    // The casts to unsigned char are needed: where char is signed, a byte of 0x80 or more would
    // otherwise turn negative and spoil the sum.
    auto le16 = [&good](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(good[at]) |
                                        static_cast<unsigned char>(good[at + 1]) << 8);
    };
    // A ZIP local header has 30 fixed bytes, with the name's length at offset 26 and the extra
    // field's at 28. For a name of nine bytes and no extra field, the data starts at local + 39
    // and the chosen byte is local + 44.
    const std::size_t data = local + 30 + le16(local + 26) + le16(local + 28) + 5;
    // The flip changes one bit and no length, so only reading the data can find it. Cutting 30
    // bytes leaves the last record shorter than its stated length. The third case goes back 20
    // bytes from the first archive, over the 16-byte version block and the 4-byte length, and
    // appends the file records from there on a second time.
    struct Case {
        const char* kind;
        std::string bytes;
        int status;
        std::string found;
    } cases[] = {
        {"a flipped data byte",
         good.substr(0, data) + char(good[data] ^ 0x40) + good.substr(data + 1), 1,
         "file record 2 "},
        {"cut short", good.substr(0, good.size() - 30), 1, "file record 2 "},
        {"an extra record", good + good.substr(good.find("PK\x03\x04") - 20), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        pkg::WriteFile(Path("d.dat"), c.bytes);
        r = Setupc("verify d.dat", true);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find("Package data file d.dat is damaged: " + c.found), std::string::npos)
            << r.out;
        // After the individual findings the last line must sum them up for the file as a whole.
        EXPECT_EQ(fixture::Lines(r.out).back().rfind("d.dat has ", 0), 0u) << r.out;
    }
    // A package that cannot be opened is status 2, as opposed to 1 for one that was read and found
    // damaged.
    EXPECT_EQ(Setupc("verify missing.dat").status, 2);

    r = Setupc("list p.dat");
    EXPECT_EQ(r.status, 0) << r.out;
    const Lines lines = fixture::Lines(r.out);
    // Must hold before the lines are indexed. The mode further down is compared only up to its
    // first digit: the line's last nine characters have the form of "  -  0644", and the rest
    // depends on the umask the sources were created under.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "Trusted");
    EXPECT_EQ(lines[2].rfind("<dst>\\a.txt  6  ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("<dst>\\bin\\b.bin  70000  ", 0), 0u) << lines[3];
    // No version, then the mode the source had.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 9, 6), "  -  0") << lines[3];
    // The placeholder stays unresolved, because list is given no destination to put in its place.
    EXPECT_EQ(lines[6], "  HKEY_CURRENT_USER\\Software\\T\\\\Home=<dst>");
    ExpectNothingWritten();
}

// Progress goes to standard error only when that is a terminal, so the log on
// standard output is the same either way.
TEST_F(SetupcTrust, ProgressShowsOnATerminalOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the script program (bsdutils) is not installed";
    const fixture::Output plain = Install();
    ASSERT_EQ(plain.status, 0) << plain.out;
    fs::remove_all(dst);
    // Clears the machine's records as well as the files, so that the second run is a first
    // installation again and its log can equal the first.
    fs::remove_all(machine.dir / "root");
    // Only standard output is redirected. Standard error stays on the terminal that script
    // provides, and this is what should switch the progress display on.
    const std::string command = fixture::Quote(SETUPC) + " install p.dat --dest " +
                                fixture::Quote(dst) + " > " + fixture::Quote(Path("out.log"));
    // -q leaves out script's own messages, -e passes on the command's exit status and -c names the
    // command to run. What the terminal received is kept in terminal.txt.
    const fixture::Output tty = fixture::Run("script -qec " + fixture::Quote(command) + " " +
                                             fixture::Quote(Path("terminal.txt")));
    EXPECT_EQ(tty.status, 0);
    // The first run's text includes standard error while out.log is standard output alone. Being
    // equal, they show that no progress was written without a terminal and that none got into the
    // log with one.
    EXPECT_EQ(pkg::ReadFile(Path("out.log")), plain.out);
    const std::string terminal = pkg::ReadFile(Path("terminal.txt"));
    // The two files make 6 + 70000 = 70006 bytes, and 70006 / 1024 is 68.37, shown as 68.4 KiB.
    // The final state must be shown, with both files and all bytes counted.
    EXPECT_NE(terminal.find("files 2 of 2, 68.4 KiB of 68.4 KiB"), std::string::npos) << terminal;
}

}  // namespace
