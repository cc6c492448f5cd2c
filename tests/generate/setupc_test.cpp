// setupc generate as a user runs it: a subprocess whose output, exit status and
// files are looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package_files.h"
#include "scratch_dir.h"

namespace {

// Outcome of one ended run. A status of 128 or more here means death by a signal, for example 130
// for SIGINT (128 + 2), while an interrupt the program handles itself gives its own exit status.
struct Finished {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

// setupc started in a directory, with its standard output and error captured.
class Setupc {
public:
    // Everything execv needs is built before fork, so the child makes nothing but system calls
    // before it becomes the program. Throws when a pipe cannot be made.
    Setupc(const std::vector<std::string>& args, const std::string& dir) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        std::vector<char*> argv;
        std::string program = SETUPC_PROGRAM;
        argv.push_back(program.data());
        // execv wants writable char pointers, so the arguments are copied. The pointers in argv
        // point into these strings, which is why the whole vector is filled first and must not
        // change or go out of scope before execv.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            // The directory changes before execv, so a relative program path would be looked up
            // from dir; PATH is not searched. _exit leaves without running the test program's exit
            // handlers or flushing its copied stdio buffers a second time.
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // Only the read ends are kept. If this process still held a write end, read would not
        // report the end of the output after the child exits, and both ReadLine and Wait could
        // block for good.
        out_ = out[0];
        err_ = err[0];
    }
    // Covers a test that leaves before Wait, such as after a failed ASSERT: the child is killed
    // and reaped rather than left running. After Wait pid_ is -1 and this step is passed over,
    // since kill(-1) would signal every process the user may signal.
    ~Setupc() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The next line of standard output (without its line feed); false at the end.
    bool ReadLine(std::string& line) {
        // Takes a line from pending_ and reads more only when no full line is there. With "a\nb"
        // pending, the caller gets "a", consumed_ grows by "a\n" and "b" stays for the next call.
        for (;;) {
            if (auto at = pending_.find('\n'); at != std::string::npos) {
                line = pending_.substr(0, at);
                consumed_ += pending_.substr(0, at + 1);
                pending_.erase(0, at + 1);
                return true;
            }
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // An unfinished last line is not handed out here, but it stays in pending_ and Wait
            // still returns it. `line` keeps its former value.
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // For use before Wait, which reaps the child and sets pid_ to -1.
    void Signal(int sig) { ::kill(pid_, sig); }

    // Collects the rest of both streams, then reaps the child. Both pipes are polled together
    // because a child that fills one pipe blocks; reading the other to its end first would then
    // hang both sides.
    Finished Wait() {
        Finished f;
        // Starts from what ReadLine already took, so `out` is the complete standard output even
        // when a test has followed it line by line.
        f.out = consumed_ + pending_;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                // A closed pipe reports POLLHUP, which also makes revents nonzero; the read below
                // then returns 0 and ends that stream.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[65536];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    // poll ignores a negative descriptor, so a finished stream no longer wakes the
                    // loop. The descriptor itself stays open until the destructor closes it
                    // through out_ or err_.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process id is free for reuse once reaped, so the destructor must not signal it.
        pid_ = -1;
        f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return f;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    // Standard output already read from the pipe is split in two: pending_ has not been handed out
    // yet, consumed_ has, line feeds included. Joined, consumed_ first, they give the stream as it
    // came.
    std::string pending_;
    std::string consumed_;
};

// Gives each test a fresh working directory with its own TMPDIR inside it, so whatever a run
// leaves behind can be found by listing two directories.
class SetupcTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return work_ / name; }
    void Write(const std::string& name, const std::string& bytes) {
        pkg::WriteAll(Path(name), bytes);
    }
    Finished Run(const std::vector<std::string>& args) { return Setupc(args, work_.path()).Wait(); }
    // Names of temporary files still present: those in the working directory with ".dat." inside
    // the name, and everything in TMPDIR. A finished "t.dat" does not match, because no dot
    // follows "dat".
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const std::string& n : pkg::List(work_.path()))
            if (n.find(".dat.") != std::string::npos) left.push_back(n);
        for (const std::string& n : pkg::List(tmp_)) left.push_back("tmp/" + n);
        return left;
    }

    // The order of these members matters: tmp_ is made inside work_, and the environment settings
    // use paths built from both. Destruction runs the other way, so the settings go before the
    // directory does.
    scratch::Dir work_;
    std::string tmp_ = [this] {
        std::string t = work_ / "tmp";
        ::mkdir(t.c_str(), 0700);
        return t;
    }();
    scratch::Env tmpdir_{"TMPDIR", tmp_};
    // Qt would otherwise make its runtime directory in TMPDIR.
    scratch::Env runtime_{"XDG_RUNTIME_DIR", [this] {
                              std::string r = work_ / "run";
                              ::mkdir(r.c_str(), 0700);
                              return r;
                          }()};
};

TEST_F(SetupcTest, HelpExplainsTheCommandAndItsExitStatus) {
    Finished f = Run({"--help"});
    EXPECT_EQ(f.status, 0);
    for (const char* text : {"generate SCRIPT.gen", "SCRIPT.dat", "Exit status", "0  finished",
                             "1  finished, but", "2  nothing was written", "3  cancelled"})
        EXPECT_NE(f.out.find(text), std::string::npos) << text;
}

// Every command reads its words alike, and a word it does not understand is
// one line naming it and a pointer to the help, never the whole help.
TEST_F(SetupcTest, UsageErrorIsOneLineAndAPointerToTheHelp) {
    // Each message is matched as a prefix. The packages and most scripts named here do not exist,
    // so these cases also require that words are judged before files are opened. For --jobs, 0 and
    // 257 sit just outside the range, and -1 must be read as the option's value, not as another
    // option.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{}, "a command is needed"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x", "generate", "ok.gen"}, "unknown option -x"},
        {{"pack", "ok.gen"}, "unknown command pack"},
        {{"generate"}, "generate takes one argument"},
        {{"generate", "a.gen", "b.gen"}, "generate takes one argument"},
        {{"generate", "--fast", "ok.gen"}, "unknown option --fast"},
        {{"install", "p.dat", "--dest"}, "--dest needs a directory"},
        {{"install", "p.dat", "--dest="}, "--dest needs a directory"},
        {{"install", "p.dat", "--app", ""}, "--app needs a directory"},
        {{"install", "p.dat", "--registry-only=yes"}, "--registry-only takes no value"},
        {{"install", "a.dat", "b.dat"}, "install takes one package"},
        {{"uninstall"}, "uninstall takes one package name"},
        {{"installed", "x"}, "installed takes no arguments"},
        {{"generate", "--jobs", "0", "ok.gen"}, "--jobs needs a whole number from 1 to 256: 0"},
        {{"generate", "-j", "257", "ok.gen"}, "--jobs needs a whole number from 1 to 256: 257"},
        {{"generate", "--jobs=2x", "ok.gen"}, "--jobs needs a whole number from 1 to 256: 2x"},
        {{"generate", "--jobs", "-1", "ok.gen"}, "--jobs needs a whole number from 1 to 256: -1"},
        {{"install", "p.dat", "--jobs"}, "--jobs needs a number"},
        {{"install", "p.dat", "--jobs", "99999999999"}, "--jobs needs a whole number"},
    };
    for (const auto& c : cases) {
        Finished f = Run(c.args);
        // The first case has no arguments, so args[0] may not be read there.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.out, "");
        EXPECT_TRUE(f.err.starts_with(std::string("setupc: ") + c.said)) << f.err;
        EXPECT_TRUE(f.err.ends_with("\nTry 'setupc --help' for more information.\n")) << f.err;
        // Two line feeds: one ends the message, the other the pointer to the help. A third would
        // mean that more was printed.
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 2) << f.err;
    }
}

// --NAME=VALUE and --NAME VALUE are one option, before or after the operand;
// "--" lets a name start with '-'; --help after a command is the help.
TEST_F(SetupcTest, OptionsTakeTheirValueEitherWayAndStandAnywhere) {
    Write("a.txt", "a");
    Write("-d.gen", "req(dst)\nfile(a.txt, <dst>\\a.txt)\n");
    Finished dashed = Run({"generate", "--", "-d.gen"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(Run({"install", "--dest=" + Path("d1"), "--", "-d.dat"}).status, 0);
    // After "--" the words --dest and its directory are operands too, which makes three of them,
    // hence the complaint about the count.
    EXPECT_EQ(Run({"install", "--", "-d.dat", "--dest", Path("d2")}).err,
              "setupc: install takes one package\nTry 'setupc --help' for more information.\n");
    // With "./" in front the name no longer starts with a dash, so it needs no "--".
    EXPECT_EQ(Run({"install", "./-d.dat", "--dest", Path("d2")}).status, 0);
    EXPECT_EQ(pkg::ReadAll(Path("d1/a.txt")), "a");
    EXPECT_EQ(pkg::ReadAll(Path("d2/a.txt")), "a");
    for (const char* command : {"generate", "check", "install", "uninstall", "installed"}) {
        Finished help = Run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_TRUE(help.out.starts_with("Usage: setupc")) << command;
    }
}

// check runs the check pass alone and warns about what the language passes
// over without a word, each warning with its line; nothing is written.
TEST_F(SetupcTest, CheckWarnsAboutWhatTheScriptLanguageIgnores) {
    Write("a.txt", "a");
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    std::string lowerBase = work_.path();
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char.
    for (char& ch : lowerBase) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const struct {
        const char* script;
        int status;
        std::vector<std::string> log;  // after "Checking t.gen"
    } cases[] = {
        {"file(a.txt, <dst>\\a.txt)\n", 0, {"No errors or warnings."}},
        {"def(x, y)\n  file(a.txt, <dst>\\a.txt)\n",
         1,
         {"Warning: Indented command line ignored in line 1:  file(a.txt, <dst>\\a.txt)",
          "No errors; 1 warning."}},
        {"def(x, \"y)\ndef(z, (w)\n",
         1,
         {"Warning: Unbalanced quote in line 0:def(x, \"y)",
          "Warning: Unbalanced parenthesis in line 1:def(z, (w)", "No errors; 2 warnings."}},
        {"file(a.txt)\n",
         2,
         {"Warning: File line without a comma (no destination) in line 0:file(a.txt)",
          "Dir  nonexistent at line 0:file(a.txt)", "Not proceeding due to errors."}},
        {"file(folder, <dst>\\f)\n",
         2,
         {"Source file folder missing at line 0:file(folder, <dst>\\f)",
          "Warning: Source folder is a folder, which cannot be packed, in line "
          "0:file(folder, <dst>\\f)",
          "Not proceeding due to errors."}},
        // The directory as the check compares it, in lower case.
        {"file(a.txt, <dst>\\sub\\a.txt)\n",
         2,
         {"Dir " + lowerBase + "\\dst\\sub nonexistent at line 0:file(a.txt, <dst>\\sub\\a.txt)",
          "Not proceeding due to errors."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Write("t.gen", c.script);
        Finished f = Run({"check", "t.gen"});
        EXPECT_EQ(f.status, c.status) << f.err;
        std::string expected = "Checking t.gen\n";
        for (const std::string& line : c.log) expected += line + "\n";
        // The whole output is compared, so an additional warning fails the case as surely as a
        // missing one.
        EXPECT_EQ(f.out, expected);
        EXPECT_FALSE(pkg::Exists(Path("t.dat")));
        EXPECT_TRUE(Leftovers().empty());
    }
    // A script that cannot be found is reported on standard error, unlike findings within a
    // script, which go to the log on standard output.
    Finished missing = Run({"check", "missing.gen"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("File missing.gen does not exist"), std::string::npos);
}

// One run of the command and what it must leave. `name` becomes part of the test's name, and
// `package` says whether the .dat file exists afterwards.
struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Lines that standard output must hold in this order (other lines, such
    // as the library's, may come between them), and a text on standard error.
    std::vector<std::string> out;
    std::string err;
    bool package;
};

// GoogleTest finds this by overload and prints the case's name; without it a failure would show
// the struct as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class SetupcExitTest : public SetupcTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SetupcExitTest, ExitStatusTellsHowTheRunEnded) {
    const ExitCase& c = GetParam();
    Write("a.txt", "a");
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    // Three scripts for three endings: ok.gen declares the directory it packs into, bad.gen lacks
    // that line and is refused by the check, and pipe.gen passes the check but has a FIFO that
    // fails while packing, so the rest is still packed and the status is 1.
    Write("ok.gen", "dir(<dst>\\d)\nfile(a.txt, <dst>\\d\\a.txt)\n");
    Write("bad.gen", "file(a.txt, <dst>\\d\\a.txt)\n");
    Write("pipe.gen", "file(pipe, <dst>\\p)\nfile(a.txt, <dst>\\a.txt)\n");
    Finished f = Run(c.args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    std::size_t at = 0;
    for (const std::string& line : c.out) {
        std::size_t found = f.out.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << f.out;
        // Moves past the match and its line feed, so the next expected line has to come later in
        // the output.
        at = found + line.size() + 1;
    }
    EXPECT_NE(f.err.find(c.err), std::string::npos) << f.err;
    const std::vector<std::string>& args = c.args;
    if (args.size() == 2) {
        // Swaps the last four characters for ".dat": "ok.gen" gives "ok.dat". For "a.txt" it gives
        // "a.dat", which must not appear either.
        std::string package = args[1].substr(0, args[1].size() - 4) + ".dat";
        EXPECT_EQ(pkg::Exists(Path(package)), c.package);
    }
    EXPECT_TRUE(Leftovers().empty()) << pkg::List(tmp_).size();
}

// The last argument names each test after its case. GoogleTest requires these names to be unique
// and made of letters and digits, so a new case needs such a name.
INSTANTIATE_TEST_SUITE_P(
    Runs, SetupcExitTest,
    ::testing::Values(
        ExitCase{
            "Finished",
            {"generate", "ok.gen"},
            0,
            {"Generating ok.gen --> ok.dat", "zip:   adding: a.txt (stored 0%)", "", "Finished!"},
            "",
            true},
        ExitCase{"FinishedWithAFailedLine",
                 {"generate", "pipe.gen"},
                 1,
                 {"Generating pipe.gen --> pipe.dat",
                  "Unable to open file pipe: it is not a regular file", "Finished!"},
                 "",
                 true},
        ExitCase{"Refused",
                 {"generate", "bad.gen"},
                 2,
                 {"Generating bad.gen --> bad.dat", "Not proceeding due to errors."},
                 "",
                 false},
        ExitCase{"MissingScript",
                 {"generate", "missing.gen"},
                 2,
                 {},
                 "Error: File missing.gen does not exist",
                 false},
        ExitCase{"NotAScript", {"generate", "a.txt"}, 2, {}, "must end with .gen", false},
        ExitCase{"UnknownCommand", {"pack", "ok.gen"}, 2, {}, "unknown command pack", false}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// --jobs (or -j) changes how many threads archive, never the package or the
// log; install takes it as well.
TEST_F(SetupcTest, JobsGiveTheSamePackageAndLog) {
    std::string script = "req(dst)\ndir(<dst>\\f)\n";
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Sizes run from 1 byte for f0 to 1951 bytes for f39, so the archiving jobs are of unequal
        // length and may finish out of order.
        Write(name, std::string(50 * i + 1, 'a' + i % 26));
        script += "file(" + name + ", <dst>\\f\\" + name + ")\n";
    }
    Write("t.gen", script);
    std::string package;
    Finished first;
    // The run with one job comes first because it is the reference for the others. The empty entry
    // leaves the job count to the program's default.
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"--jobs", "1"}, {"-j", "3"}, {"--jobs=8"}, {}}) {
        std::vector<std::string> args{"generate", "t.gen"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        const Finished f = Run(args);
        SCOPED_TRACE(jobs.empty() ? "default" : jobs.back());
        EXPECT_EQ(f.status, 0) << f.err;
        // An empty `package` marks the first run, which has nothing to be compared with yet.
        if (package.empty()) {
            package = pkg::ReadAll(Path("t.dat"));
            first = f;
            continue;
        }
        EXPECT_EQ(f.out, first.out);
        EXPECT_TRUE(pkg::ReadAll(Path("t.dat")) == package) << "the packages differ";
    }
    const Finished installed = Run({"install", "t.dat", "--dest", Path("d"), "--jobs", "2"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    // The last file as generated above: 50 * 39 + 1 = 1951 bytes of 'n', since 39 % 26 is 13.
    EXPECT_EQ(pkg::ReadAll(Path("d/f/f39")), std::string(50 * 39 + 1, 'a' + 39 % 26));
}

TEST_F(SetupcTest, InterruptCancelsBetweenFilesAndLeavesNothing) {
    std::string script = "dir(<dst>\\f)\n";
    // The number of files gives the signal time to arrive while work remains; with a handful the
    // run could finish first and exit with 0.
    for (int i = 0; i < 2000; ++i) {
        std::string name = "f" + std::to_string(i);
        Write(name, name);
        script += "file(" + name + ", <dst>\\f\\" + name + ")\n";
    }
    Write("t.gen", script);
    Write("t.dat", "earlier package");
    Setupc run({"generate", "t.gen"}, work_.path());
    std::string line;
    // Waits until the archiver has reported a file, so the interrupt lands in the packing and not
    // in the check. If the output ends first, the loop stops too and the assertion below shows the
    // last line read.
    while (run.ReadLine(line) && !line.starts_with("zip: ")) {
    }
    ASSERT_TRUE(line.starts_with("zip: ")) << line;
    run.Signal(SIGINT);
    Finished f = run.Wait();
    EXPECT_EQ(f.status, 3) << f.err;
    EXPECT_NE(f.err.find("Setup: Cancelled"), std::string::npos) << f.err;
    // f.out includes the lines read above, so this covers the log from its start.
    EXPECT_EQ(f.out.find("Finished!"), std::string::npos);
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    EXPECT_TRUE(Leftovers().empty()) << pkg::List(tmp_).size();
}

}  // namespace

namespace {

// On a terminal, generation shows files and bytes as it goes (on standard
// error); the log on standard output is the same as without one.
TEST_F(SetupcTest, ProgressOnATerminalCountsFilesAndBytes) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the script program (bsdutils) is not installed";
    Write("a.txt", std::string(3000, 'a'));
    Write("b.txt", std::string(1000, 'b'));
    Write("t.gen", "req(dst)\nfile(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\n");
    const Finished plain = Run({"generate", "t.gen"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Standard output goes to a file inside the command, which leaves standard error as the stream
    // on the terminal. The cd makes out.log land in the working directory.
    const std::string command =
        "cd '" + work_.path() + "' && '" + SETUPC_PROGRAM + "' generate t.gen > out.log";
    // script runs the command on a pseudo-terminal and records what appears there; -e passes on
    // the command's exit status, which the next assertion relies on. The double quotes keep the
    // redirection for the inner shell.
    const std::string line = "script -qec \"" + command + "\" '" + Path("terminal.txt") + "'";
    ASSERT_EQ(std::system((line + " > /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(pkg::ReadAll(Path("out.log")), plain.out);
    const std::string terminal = pkg::ReadAll(Path("terminal.txt"));
    // 3000 + 1000 = 4000 bytes, and 4000 / 1024 is about 3.9.
    EXPECT_NE(terminal.find("files 2 of 2, 3.9 KiB of 3.9 KiB"), std::string::npos) << terminal;
}

}  // namespace

namespace {

// A folder in one line, from the console: checked, packed, listed (times to
// the second, links with their target) and verified.
TEST_F(SetupcTest, TreeIsCheckedPackedListedAndVerified) {
    ::mkdir(Path("src").c_str(), 0755);
    ::mkdir(Path("src/bin").c_str(), 0755);
    Write("src/bin/tool", "#!/bin/sh\n");
    ::chmod(Path("src/bin/tool").c_str(), 0755);
    ASSERT_EQ(::symlink("bin/tool", Path("src/tool").c_str()), 0);
    // Access time, then modification time. They are set after the file is written, since writing
    // would bring the modification time back to now.
    const timespec old[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("src/bin/tool").c_str(), old, 0), 0);
    // AT_SYMLINK_NOFOLLOW dates the link itself; without it the call would follow the link and
    // date bin/tool again.
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("src/tool").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    Write("t.gen", "def(title, T)\nreq(dst)\ntree(src, <dst>)\n");
    // The child inherits the environment, so the listing shows the times in UTC whatever zone the
    // machine uses.
    scratch::Env utc("TZ", "UTC");

    Finished f = Run({"check", "t.gen"});
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(f.out, "Checking t.gen\nNo errors or warnings.\n");

    f = Run({"generate", "t.gen"});
    ASSERT_EQ(f.status, 0) << f.out;
    f = Run({"list", "t.dat"});
    EXPECT_EQ(f.status, 0) << f.out;
    // Sizes follow from the content: the link counts the 8 characters of its target "bin/tool",
    // the script its 10 bytes.
    EXPECT_EQ(f.out,
              "T\n\n"
              "<dst>\\tool  8  8  2001-02-03 04:05:06  -  link -> bin/tool\n"
              "<dst>\\bin\\tool  10  10  2001-02-03 04:05:06  -  0755\n");
    f = Run({"verify", "t.dat"});
    EXPECT_EQ(f.status, 0) << f.out;
    // The link counts as a file here; the folder bin does not.
    EXPECT_EQ(f.out, "t.dat is sound: 2 files; Not signed\n");

    // The blank second line is counted, which puts the tree line at 2 when counting from 0.
    Write("bad.gen", "req(dst)\n\ntree(nothere, <dst>)\n");
    f = Run({"check", "bad.gen"});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.out.find("Source folder nothere missing at line 2:tree(nothere, <dst>)\n"),
              std::string::npos)
        << f.out;
}

}  // namespace
