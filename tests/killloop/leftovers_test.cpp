// Which leftovers of killed runs a later run removes: only names of setup's
// own forms, of this user, whose process has ended.
#include "setup/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "setup/archiverbinding.h"
#include "win/replacefile.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has come and gone.
long DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

TEST(Leftovers, OwnerIsReadOnlyFromNamesOfExactlyTheForm) {
    struct Case {
        const char* name;
        long owner;
    } cases[] = {
        {"pkg.dat.123-0.tmp", 123}, {"pkg.dat.123-17.tmp", 123},      {"pkg.dat.123-.tmp", 0},
        {"pkg.dat.-0.tmp", 0},      {"pkg.dat.+12-0.tmp", 0},         {"pkg.dat.12a-0.tmp", 0},
        {"pkg.dat.12-0-1.tmp", 0},  {"pkg.dat.123-0.tmp.keep", 0},    {"pkg.dat.tmp", 0},
        {"xpkg.dat.123-0.tmp", 0},  {"pkg.dat.99999999999-0.tmp", 0}, {"pkg.dat.0-0.tmp", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setup::TemporaryOwner(c.name, "pkg.dat.", ".tmp"), c.owner) << c.name;

    struct DirCase {
        const char* name;
        long owner;
    } dirs[] = {
        {"setup-123-aZ09xY", 123}, {"setup-aZ09xY", 0},  // no process id in the name
        {"setup-123-aZ09x", 0},                          // five characters where mkdtemp gives six
        {"setup-123-aZ09xYz", 0},  {"setup-123-aZ.9xY", 0},
        {"setup-12x-aZ09xY", 0},   {"setupc-123-aZ09xY", 0},
    };
    for (const DirCase& c : dirs)
        EXPECT_EQ(setup::PrivateDirectoryOwner(c.name), c.owner) << c.name;
}

// A lock held on the file or directory: what a live owner holds whatever its
// process id looks like from here.
class Held {
public:
    explicit Held(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~Held() { ::close(fd_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    int fd_;
};

// A run that writes: each destination gets its temporary (named with
// `prefix`), partly written (or, with `links`, a new symbolic link not yet in
// place), and the run waits to be killed. Gives its process id once the
// temporaries are there.
pid_t StartWriting(const std::vector<std::string>& destinations,
                   const std::string& prefix = ".setup-", bool links = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        setup::PrivateDirectory directory;
        std::vector<std::unique_ptr<win::FileWriter>> writers;
        std::vector<std::unique_ptr<win::LinkWriter>> linkers;
        for (const std::string& destination : destinations) {
            if (links) {
                linkers.push_back(std::make_unique<win::LinkWriter>());
                if (!linkers.back()->Open(destination, "target.so", prefix)) ::_exit(1);
                continue;
            }
            writers.push_back(std::make_unique<win::FileWriter>());
            if (!writers.back()->Open(destination, prefix) || !writers.back()->Write("part", 4))
                ::_exit(1);
        }
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "!", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the writing process failed";
    ::close(ready[0]);
    return pid;
}

// Kills a run: what it made stays as it was, its private directory under
// $TMPDIR and that directory's journal included.
long Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writing process ended on its own";
    return pid;
}

long KilledWhileWriting(const std::vector<std::string>& destinations) {
    return Kill(StartWriting(destinations));
}

// A user's file put under the name that a recorded temporary had: a file of
// its own (another inode), as when the user renames their file there.
void ReplaceByUsersFile(const std::string& path) {
    Touch(path + ".mine");
    fs::rename(path + ".mine", path);
}

// Only a temporary that the journal of a killed run's private directory
// records goes: a user's file of exactly the form (right owner, process
// ended, unlocked) stays, as does anything else of the form.
TEST(Leftovers, OnlyRecordedTemporariesOfEndedProcessesAreRemoved) {
    scratch::Dir tmp, dir;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    // Three runs killed at once (a run that starts sweeps those that ended).
    const pid_t runs[] = {StartWriting({dir / "pkg.dat"}, "pkg.dat."),
                          StartWriting({dir / "pkg.dat"}, "pkg.dat."),
                          StartWriting({dir / "pkg.dat"}, "pkg.dat.")};
    const std::string killed = std::to_string(Kill(runs[0]));
    const std::string swapped = std::to_string(Kill(runs[1]));
    const std::string busy = std::to_string(Kill(runs[2]));
    ReplaceByUsersFile(dir / ("pkg.dat." + swapped + "-0.tmp"));
    Held writing(dir / ("pkg.dat." + busy + "-0.tmp"));
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::set<std::string> users = {
        "pkg.dat." + killed + "-1.tmp",  // the killed run's pid, never recorded
        "pkg.dat." + dead + "-0.tmp",    // a process that left no private directory
        "pkg.dat." + alive + "-0.tmp",
        "pkg.dat." + self + "-0.tmp",
        "pkg.dat." + killed + "-0.tmp.keep",
        "other.dat." + killed + "-0.tmp",
        "pkg.dat",
    };
    for (const std::string& name : users) Touch(dir / name);
    fs::create_directory(dir / ("pkg.dat." + dead + "-1.tmp"));
    fs::create_symlink(dir / "pkg.dat", dir / ("pkg.dat." + dead + "-2.tmp"));
    ASSERT_TRUE(fs::exists(dir / ("pkg.dat." + killed + "-0.tmp")));

    EXPECT_EQ(setup::RemoveStaleTemporaries(dir.path(), "pkg.dat.", ".tmp"), 1);
    std::set<std::string> kept = users;
    kept.insert({"pkg.dat." + swapped + "-0.tmp", "pkg.dat." + busy + "-0.tmp",
                 "pkg.dat." + dead + "-1.tmp", "pkg.dat." + dead + "-2.tmp"});
    EXPECT_EQ(Names(dir.path()), kept);
    EXPECT_EQ(ReadText(dir / ("pkg.dat." + swapped + "-0.tmp")), "x");
    // The symbolic link went nowhere, nor did what it points to.
    EXPECT_TRUE(fs::exists(dir / "pkg.dat"));
}

// Destinations in scripts use '\\': the directory beside one reaches the file
// system only with '/'.
TEST(Leftovers, DirectoryWrittenWithBackslashesIsSwept) {
    scratch::Dir tmp, dir;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    fs::create_directory(dir / "small");
    KilledWhileWriting({dir / "small/a.txt"});
    EXPECT_EQ(setup::RemoveStaleTemporaries(dir.path() + "\\small\\", ".setup-", ".tmp"), 1);
    EXPECT_TRUE(Names(dir / "small").empty());
}

// New links that a killed installation was putting in place go as its files
// do, beside their destinations or with its private directory; a link of the
// user of the same form, or one the journal names but that was put there
// since, stays.
TEST(Leftovers, LinksAKilledRunWasMakingAreSwept) {
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside the destination" : "with the private directory");
        scratch::Dir tmp, dir;
        scratch::Env tmpdir("TMPDIR", tmp.path());
        const std::string killed = std::to_string(
            Kill(StartWriting({dir / "a.so", dir / "b.so", dir / "c.so"}, ".setup-", true)));
        const std::string a = ".setup-" + killed + "-0.tmp";
        ASSERT_TRUE(fs::is_symlink(dir / a));
        ASSERT_EQ(Names(dir.path()).size(), 3u);
        // The user's links under the names of two of them, and one more of the form.
        std::set<std::string> kept;
        for (const std::string& name : Names(dir.path())) {
            if (name == a) continue;
            // Made before the old one goes, so it is another link (a link
            // made after would take the freed inode).
            fs::create_symlink("mine", dir / (name + ".mine"));
            fs::rename(dir / (name + ".mine"), dir / name);
            kept.insert(name);
        }
        fs::create_symlink("mine", dir / (".setup-" + killed + "-9.tmp"));
        kept.insert(".setup-" + killed + "-9.tmp");
        if (beside) {
            EXPECT_EQ(setup::RemoveStaleTemporaries(dir.path(), ".setup-", ".tmp"), 1);
        } else {
            EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 1);
            EXPECT_TRUE(Names(tmp.path()).empty());
        }
        EXPECT_EQ(Names(dir.path()), kept);
    }
}

// The sweep of a killed run's private directory takes the temporaries its
// journal records with it, wherever they are; one still in use keeps the
// directory and its journal, so that a later sweep removes both.
TEST(Leftovers, PrivateDirectoryTakesItsRecordedTemporariesWithIt) {
    scratch::Dir tmp, dir;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    fs::create_directories(dir / "a/b");
    const std::string killed =
        std::to_string(KilledWhileWriting({dir / "a/x.txt", dir / "a/b/y.txt", dir / "a/b/z.txt"}));
    ASSERT_EQ(Names(dir / "a/b").size(), 2u);
    // A user's file of the form beside them is no temporary of that run.
    Touch(dir / ("a/.setup-" + killed + "-7.tmp"));
    ASSERT_EQ(Names(tmp.path()).size(), 1u);
    {
        Held inUse(dir / ("a/b/.setup-" + killed + "-1.tmp"));
        EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 0);
        EXPECT_EQ(Names(dir / "a"), (std::set<std::string>{"b", ".setup-" + killed + "-7.tmp"}));
        EXPECT_EQ(Names(dir / "a/b"), std::set<std::string>{".setup-" + killed + "-1.tmp"});
        ASSERT_EQ(Names(tmp.path()).size(), 1u);
    }
    EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 1);
    EXPECT_TRUE(Names(tmp.path()).empty());
    EXPECT_TRUE(Names(dir / "a/b").empty());
    EXPECT_EQ(Names(dir / "a"), (std::set<std::string>{"b", ".setup-" + killed + "-7.tmp"}));
}

// A run killed while removing its private directory after the marker went
// but before the journal (the order of earlier versions) left a directory
// with only its journal: swept once none of the temporaries it records is
// still there as recorded; one still there, or any other file, keeps it.
TEST(Leftovers, DirectoryLeftWithOnlyItsJournalIsSwept) {
    scratch::Dir tmp, dir;
    const std::string dead = std::to_string(DeadPid());
    const std::string temporary = dir / (".setup-" + dead + "-0.tmp");
    Touch(temporary);
    struct stat st {};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    const std::string journal = setup::JournalRecord(temporary, st);
    auto make = [&](const std::string& name, bool otherFile) {
        fs::create_directory(tmp / name);
        fs::permissions(tmp / name, fs::perms::owner_all);
        std::ofstream(tmp / name + "/" + setup::kJournalFile, std::ios::binary) << journal;
        if (otherFile) Touch(tmp / name + "/notes.txt");
    };
    make("setup-" + dead + "-aaa111", false);
    make("setup-" + dead + "-bbb222", true);
    EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 0) << "its temporary is there";
    fs::remove(temporary);
    EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 1);
    EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"setup-" + dead + "-bbb222"});
}

TEST(Leftovers, JournalRecordsCutShortAreLeftOut) {
    struct stat st {};
    st.st_dev = 2049;
    st.st_ino = 123456789012ull;
    const std::string one = setup::JournalRecord("/a/.setup-1-0.tmp", st);
    const std::string odd = setup::JournalRecord("/a b/x\nline.1-0.tmp", st);
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {one + odd, {"/a/.setup-1-0.tmp", "/a b/x\nline.1-0.tmp"}},
        {one + odd.substr(0, odd.size() - 1), {"/a/.setup-1-0.tmp"}},  // the last one cut short
        {std::string("12 x /a") + '\0' + one, {"/a/.setup-1-0.tmp"}},
        {std::string("12 34 relative") + '\0', {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const setup::RecordedTemporary& r : setup::ParseJournal(c.text)) {
            EXPECT_EQ(r.device, st.st_dev);
            EXPECT_EQ(r.inode, st.st_ino);
            paths.push_back(r.path);
        }
        EXPECT_EQ(paths, c.paths);
    }
}

// A directory is taken as setup's only when it carries the marker that names
// it: one that merely has such a name is a user's and is never touched.
TEST(Leftovers, PrivateDirectoriesOfEndedProcessesGoWithTheirOwnFilesOnly) {
    scratch::Dir tmp;
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid());
    auto make = [&](const std::string& name, std::initializer_list<const char*> files,
                    const char* marker = "own", fs::perms perms = fs::perms::owner_all) {
        fs::create_directory(tmp / name);
        fs::permissions(tmp / name, perms);
        for (const char* f : files) Touch(tmp / name + "/" + f);
        if (std::string(marker) == "own")
            std::ofstream(tmp / name + "/" + setup::kPrivateMarkerFile) << name << "\n";
        else if (marker[0] != '\0')
            std::ofstream(tmp / name + "/" + setup::kPrivateMarkerFile) << marker;
    };
    make("setup-" + dead + "-abc123", {"big1A2B.tmp", "big3C4D.tmp.x8Yz0q"});
    make("setup-" + dead + "-def456", {"notes.txt", "a.tmp.x8Yz0", "a.tmp.x8Yz0q~"});
    make("setup-" + alive + "-ghi789", {"a.tmp"});
    make("setup-jkl012", {"a.tmp"});
    make("setup-" + dead + "-pqr678", {"a.tmp"});
    Held running(tmp / ("setup-" + dead + "-pqr678"));
    Touch(tmp / ("setup-" + dead + "-mno345"));
    // Names of the form, but no proof that setup made them.
    make("setup-" + dead + "-stu901", {"report.tmp"}, "");
    make("setup-" + dead + "-vwx234", {"report.tmp"}, "setup-1-aaaaaa\n");
    make("setup-" + dead + "-yza567", {"report.tmp"}, "own", fs::perms::all);
    // Killed between making the directory and writing its marker: nothing in
    // it to lose, so it goes; one holding a text that is no beginning of its
    // marker stays.
    make("setup-" + dead + "-bcd890", {}, "");
    make("setup-" + dead + "-efg123", {}, ("setup-" + dead).c_str());
    make("setup-" + dead + "-hij456", {}, "notes");
    make("setup-" + dead + "-klm789", {}, "");
    std::ofstream(tmp / ("setup-" + dead + "-klm789") + "/" + setup::kPrivateMarkerFile);
    make("setup-" + alive + "-nop012", {}, "");

    EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 4);
    EXPECT_EQ(Names(tmp.path()),
              (std::set<std::string>{"setup-" + dead + "-def456", "setup-" + alive + "-ghi789",
                                     "setup-jkl012", "setup-" + dead + "-mno345",
                                     "setup-" + dead + "-pqr678", "setup-" + dead + "-stu901",
                                     "setup-" + dead + "-vwx234", "setup-" + dead + "-yza567",
                                     "setup-" + dead + "-hij456", "setup-" + alive + "-nop012"}));
    // A file that setup never makes keeps its directory, and the marker stays
    // with it.
    EXPECT_EQ(Names(tmp / ("setup-" + dead + "-def456")),
              (std::set<std::string>{"notes.txt", "a.tmp.x8Yz0", "a.tmp.x8Yz0q~",
                                     setup::kPrivateMarkerFile}));
    for (const char* unproven : {"-stu901", "-vwx234", "-yza567"})
        EXPECT_TRUE(Names(tmp / ("setup-" + dead + unproven)).contains("report.tmp")) << unproven;
}

// A run keeps its private directory locked until it removes it: a sweeper
// that cannot trust the process id still leaves it alone.
TEST(Leftovers, PrivateDirectoryIsLockedWhileItExists) {
    scratch::Dir tmp;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    setup::PrivateDirectory directory;
    ASSERT_FALSE(directory.Path().empty()) << directory.Error();
    const std::string name = directory.Name();
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(tmp.path()));
    EXPECT_EQ(setup::PrivateDirectoryOwner(fs::path(name).filename()), ::getpid());
    EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_all);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    directory.Remove();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_TRUE(Names(tmp.path()).empty());
}

// Once made, the directory is reached through its descriptor only: another
// process that renames it away and puts its own in its place (which a folder
// that others may write into would allow) changes nothing that this run reads,
// writes or deletes.
TEST(Leftovers, PrivateDirectoryCannotBeSwappedByItsName) {
    scratch::Dir tmp;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    setup::PrivateDirectory directory;
    const std::string path = directory.Path();
    ASSERT_FALSE(path.empty()) << directory.Error();
    const std::string name = directory.Name();
    std::ofstream(path + "/a.tmp") << "our archive";

    fs::rename(name, tmp / "moved");
    fs::create_directory(name);
    std::ofstream(name + "/a.tmp") << "planted";

    EXPECT_EQ(ReadText(path + "/a.tmp"), "our archive");
    std::ofstream(path + "/b.tmp") << "written after the swap";
    EXPECT_TRUE(fs::exists(tmp / "moved/b.tmp"));
    EXPECT_FALSE(fs::exists(name + "/b.tmp"));
    EXPECT_EQ(directory.Shown(path + "/b.tmp"), name + "/b.tmp");
    directory.Remove();
    // What was emptied is this run's own directory; the one now under its
    // name is not its to delete.
    EXPECT_TRUE(Names(tmp / "moved").empty());
    EXPECT_EQ(Names(name), std::set<std::string>{"a.tmp"});
    EXPECT_EQ(ReadText(name + "/a.tmp"), "planted");
}

// A temporary folder that others may write into without the sticky bit is not
// used: $XDG_RUNTIME_DIR is, when it is safe, else the run is refused with a
// message that names the folder.
TEST(Leftovers, TemporaryFolderThatOthersMayChangeIsNotUsed) {
    scratch::Dir work;
    fs::create_directory(work / "open");
    fs::permissions(work / "open", fs::perms::all);
    fs::create_directory(work / "sticky");
    fs::permissions(work / "sticky", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(work / "own");
    fs::create_directory(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    struct Case {
        std::string tmpdir;
        std::optional<std::string> runtime;
        std::string folder;  // empty: refused
    } cases[] = {
        {work / "own", std::nullopt, work / "own"},
        {work / "sticky", std::nullopt, work / "sticky"},
        {work / "open", work / "runtime", work / "runtime"},
        {work / "open", work / "open", ""},
        {work / "open", std::nullopt, ""},
        {work / "missing", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir + " / " + c.runtime.value_or("(none)"));
        scratch::Env tmpdir("TMPDIR", c.tmpdir);
        scratch::Env runtime("XDG_RUNTIME_DIR", c.runtime);
        std::string error;
        EXPECT_EQ(setup::SafeTemporaryFolder(error), c.folder);
        setup::PrivateDirectory directory;
        if (c.folder.empty()) {
            EXPECT_NE(error.find("The temporary folder " + c.tmpdir + " is not used: "),
                      std::string::npos)
                << error;
            EXPECT_TRUE(directory.Path().empty());
            EXPECT_EQ(directory.Error(), error);
        } else {
            EXPECT_EQ(error, "");
            ASSERT_FALSE(directory.Path().empty());
            EXPECT_EQ(fs::path(directory.Name()).parent_path(), fs::path(c.folder));
        }
    }
    EXPECT_TRUE(Names(work / "open").empty());
}

}  // namespace
