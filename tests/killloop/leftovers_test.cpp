// Which leftovers of killed runs a later run removes: only names of setup's
// own forms, of this user, whose process has ended.
#include "setup/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "scratch_dir.h"
#include "setup/archiving.h"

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

TEST(Leftovers, OnlyRegularFilesOfEndedProcessesAreRemoved) {
    scratch::Dir dir;
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    Touch(dir / ("pkg.dat." + dead + "-0.tmp"));
    Touch(dir / ("pkg.dat." + dead + "-3.tmp"));
    Touch(dir / ("pkg.dat." + alive + "-0.tmp"));
    Touch(dir / ("pkg.dat." + self + "-0.tmp"));
    Touch(dir / ("pkg.dat." + dead + "-0.tmp.keep"));
    Touch(dir / ("other.dat." + dead + "-0.tmp"));
    Touch(dir / "pkg.dat");
    fs::create_directory(dir / ("pkg.dat." + dead + "-1.tmp"));
    fs::create_symlink(dir / "pkg.dat", dir / ("pkg.dat." + dead + "-2.tmp"));
    Touch(dir / ("pkg.dat." + dead + "-4.tmp"));
    Held writing(dir / ("pkg.dat." + dead + "-4.tmp"));

    EXPECT_EQ(setup::RemoveStaleTemporaries(dir.path(), "pkg.dat.", ".tmp"), 2);
    EXPECT_EQ(
        Names(dir.path()),
        (std::set<std::string>{"pkg.dat." + alive + "-0.tmp", "pkg.dat." + self + "-0.tmp",
                               "pkg.dat." + dead + "-0.tmp.keep", "other.dat." + dead + "-0.tmp",
                               "pkg.dat", "pkg.dat." + dead + "-1.tmp",
                               "pkg.dat." + dead + "-2.tmp", "pkg.dat." + dead + "-4.tmp"}));
    // The symbolic link went nowhere, nor did what it points to.
    EXPECT_TRUE(fs::exists(dir / "pkg.dat"));
}

// Destinations in scripts use '\\': the directory beside one reaches the file
// system only with '/'.
TEST(Leftovers, DirectoryWrittenWithBackslashesIsSwept) {
    scratch::Dir dir;
    fs::create_directory(dir / "small");
    const std::string name = ".setup-" + std::to_string(DeadPid()) + "-0.tmp";
    Touch(dir / "small/" + name);
    EXPECT_EQ(setup::RemoveStaleTemporaries(dir.path() + "\\small\\", ".setup-", ".tmp"), 1);
    EXPECT_TRUE(Names(dir / "small").empty());
}

TEST(Leftovers, PrivateDirectoriesOfEndedProcessesGoWithTheirOwnFilesOnly) {
    scratch::Dir tmp;
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid());
    auto make = [&](const std::string& name, std::initializer_list<const char*> files) {
        fs::create_directory(tmp / name);
        for (const char* f : files) Touch(tmp / name + "/" + f);
    };
    make("setup-" + dead + "-abc123",
         {"zip32.dll", "unzip32.dll", "big1A2B.tmp", "big3C4D.tmp.x8Yz0q"});
    make("setup-" + dead + "-def456", {"zip32.dll", "notes.txt", "a.tmp.x8Yz0", "a.tmp.x8Yz0q~"});
    make("setup-" + alive + "-ghi789", {"zip32.dll"});
    make("setup-jkl012", {"zip32.dll"});
    make("setup-" + dead + "-pqr678", {"zip32.dll"});
    Held running(tmp / ("setup-" + dead + "-pqr678"));
    Touch(tmp / ("setup-" + dead + "-mno345"));

    EXPECT_EQ(setup::RemoveStalePrivateDirectories(tmp.path()), 1);
    EXPECT_EQ(Names(tmp.path()),
              (std::set<std::string>{"setup-" + dead + "-def456", "setup-" + alive + "-ghi789",
                                     "setup-jkl012", "setup-" + dead + "-mno345",
                                     "setup-" + dead + "-pqr678"}));
    // A file that setup never makes keeps its directory.
    EXPECT_EQ(Names(tmp / ("setup-" + dead + "-def456")),
              (std::set<std::string>{"notes.txt", "a.tmp.x8Yz0", "a.tmp.x8Yz0q~"}));
    EXPECT_EQ(Names(tmp / ("setup-" + alive + "-ghi789")), std::set<std::string>{"zip32.dll"});
}

// A run keeps its private directory locked until it removes it: a sweeper
// that cannot trust the process id still leaves it alone.
TEST(Leftovers, PrivateDirectoryIsLockedWhileItExists) {
    scratch::Dir tmp;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    setup::PrivateDirectory directory;
    const std::string path = directory.Path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(setup::PrivateDirectoryOwner(fs::path(path).filename()), ::getpid());
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    directory.Remove();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_TRUE(Names(tmp.path()).empty());
}

}  // namespace
