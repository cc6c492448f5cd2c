#include "win/replacefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "other_user.h"
#include "scratch_dir.h"
#include "win/error.h"
#include "win/file.h"
#include "win/filesystem.h"

namespace {

constexpr uid_t kOtherUser = other_user::kUid;
constexpr gid_t kOtherGroup = other_user::kGid;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct stat LinkStatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// What the folder holds besides the names a case made itself: a leftover
// temporary would show here.
int EntriesIn(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

bool IsRoot() { return ::geteuid() == 0; }

// Refuses new files in one folder, as a folder without write permission does
// for an ordinary user (root passes permission checks, so the tests make the
// folder refuse through the seam).
class FolderRefusesNewFiles : public win::ForwardingFileSystem {
public:
    explicit FolderRefusesNewFiles(std::string dir) : dir_(std::move(dir) + "/") {}
    int Open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) != 0 && std::string(path).rfind(dir_, 0) == 0) {
            struct stat st;
            if (::lstat(path, &st) != 0) {
                errno = EACCES;
                return -1;
            }
        }
        return Next().Open(path, flags, mode);
    }

private:
    std::string dir_;
};

enum class Kind { Missing, Regular, OwnLink, DanglingLink, Fifo, Directory, Device, ReadOnly };

struct Case {
    const char* name;
    Kind kind;
    bool folderWritable;
    bool written;         // the new contents reach the destination
    const char* message;  // part of Error() when refused
};

const Case kCases[] = {
    {"new file", Kind::Missing, true, true, ""},
    {"existing file", Kind::Regular, true, true, ""},
    {"own link", Kind::OwnLink, true, true, ""},
    {"own dangling link", Kind::DanglingLink, true, true, ""},
    {"fifo", Kind::Fifo, true, false, "is not a regular file"},
    {"directory", Kind::Directory, true, false, "is a directory"},
    {"device behind own link", Kind::Device, true, false, "is not a regular file"},
    {"read-only file", Kind::ReadOnly, true, false, "is read-only"},
    {"existing file, folder refuses", Kind::Regular, false, true, ""},
    {"own link, folder refuses", Kind::OwnLink, false, true, ""},
    {"new file, folder refuses", Kind::Missing, false, false, "Access is denied"},
    {"fifo, folder refuses", Kind::Fifo, false, false, "is not a regular file"},
    {"read-only file, folder refuses", Kind::ReadOnly, false, false, "is read-only"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceFileCases : public ::testing::TestWithParam<Case> {};

}  // namespace

// Every kind of destination, with a folder that takes new files and one that
// does not: what is on disk afterwards and what the writer says.
TEST_P(ReplaceFileCases, DestinationKindByFolderWritability) {
    const Case& c = GetParam();
    scratch::Dir dir;
    const std::string dest = dir / "dest";
    const std::string target = dir / "target";  // where a link points
    switch (c.kind) {
        case Kind::Missing:
            break;
        case Kind::Regular:
            WriteAll(dest, "old");
            ::chmod(dest.c_str(), 0750);
            break;
        case Kind::OwnLink:
            WriteAll(target, "old");
            ::chmod(target.c_str(), 0640);
            ASSERT_EQ(::symlink("target", dest.c_str()), 0);
            break;
        case Kind::DanglingLink:
            ASSERT_EQ(::symlink("target", dest.c_str()), 0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(dest.c_str(), 0644), 0);
            break;
        case Kind::Directory:
            ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
            break;
        case Kind::Device:
            ASSERT_EQ(::symlink("/dev/null", dest.c_str()), 0);
            break;
        case Kind::ReadOnly:
            WriteAll(dest, "old");
            ::chmod(dest.c_str(), 0444);
            break;
    }
    const int entriesBefore = EntriesIn(dir.path());
    const struct stat before = LinkStatOf(c.kind == Kind::Missing ? dir.path() : dest);
    struct stat targetBefore {};
    ::stat(dest.c_str(), &targetBefore);

    FolderRefusesNewFiles refusing(dir.path());
    std::optional<win::ScopedFileSystem> scope;
    if (!c.folderWritable) scope.emplace(refusing);
    std::string error;
    const bool ok = win::ReplaceFileContents(dest, "new contents", 12, error);
    scope.reset();

    EXPECT_EQ(ok, c.written) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    const bool creates = c.kind == Kind::Missing || c.kind == Kind::DanglingLink;
    EXPECT_EQ(EntriesIn(dir.path()), entriesBefore + (creates && ok ? 1 : 0))
        << "a temporary was left behind";
    const struct stat after = LinkStatOf(c.kind == Kind::Missing && !ok ? dir.path() : dest);
    switch (c.kind) {
        case Kind::Missing:
            if (ok) {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                EXPECT_EQ(after.st_mode & 0777, 0666 & ~mask);
            }
            break;
        case Kind::Regular:
            EXPECT_EQ(after.st_mode & 07777, 0750u);
            // In place when the folder refuses: the same file, new contents.
            EXPECT_EQ(after.st_ino == before.st_ino, !c.folderWritable);
            break;
        case Kind::OwnLink:
        case Kind::DanglingLink:
            EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays a link";
            EXPECT_EQ(ReadAll(target), "new contents");
            if (c.kind == Kind::OwnLink) {
                EXPECT_EQ(LinkStatOf(target).st_mode & 07777, 0640u);
            }
            break;
        case Kind::Fifo:
            EXPECT_TRUE(S_ISFIFO(after.st_mode));
            break;
        case Kind::Directory:
            EXPECT_TRUE(S_ISDIR(after.st_mode));
            break;
        case Kind::Device: {
            EXPECT_TRUE(S_ISLNK(after.st_mode));
            struct stat null;
            ASSERT_EQ(::stat("/dev/null", &null), 0);
            EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null was replaced";
            break;
        }
        case Kind::ReadOnly:
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(ReadAll(dest), "old");
            break;
    }
    if (c.written) {
        EXPECT_EQ(ReadAll(dest), "new contents");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceFileCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A failure while writing or renaming leaves the destination as it was and
// no temporary beside it.
TEST(ReplaceFile, FailedWriteOrRenameKeepsTheEarlierFile) {
    struct Faulty : win::ForwardingFileSystem {
        bool failWrite = false;
        ssize_t Write(int fd, const void* buf, size_t n) override {
            if (!failWrite) return Next().Write(fd, buf, n);
            errno = ENOSPC;
            return -1;
        }
        int Rename(const char*, const char*) override {
            errno = EIO;
            return -1;
        }
    };
    for (bool failWrite : {true, false}) {
        scratch::Dir dir;
        WriteAll(dir / "f", "old");
        Faulty faulty;
        faulty.failWrite = failWrite;
        std::string error;
        {
            win::ScopedFileSystem scope(faulty);
            EXPECT_FALSE(win::ReplaceFileContents(dir / "f", "new", 3, error));
        }
        EXPECT_EQ(ReadAll(dir / "f"), "old");
        EXPECT_EQ(EntriesIn(dir.path()), 1);
        EXPECT_NE(error.find(failWrite ? "not enough space on the disk. Free" : "device"),
                  std::string::npos)
            << error;
    }
}

// Temporary + rename gives the name a new file: other hard links keep the
// earlier contents (the way package managers replace files, and no write
// reaches a name the writer was not given).
TEST(ReplaceFile, HardLinksKeepTheEarlierContents) {
    scratch::Dir dir;
    WriteAll(dir / "f", "old");
    ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
    std::string error;
    ASSERT_TRUE(win::ReplaceFileContents(dir / "f", "new", 3, error)) << error;
    EXPECT_EQ(ReadAll(dir / "f"), "new");
    EXPECT_EQ(ReadAll(dir / "g"), "old");
}

// Links on the way are followed only when they belong to the running user or
// to root; a link of another user stops the write and is named.
TEST(ReplaceFile, LinksOfAnotherUserAreNotFollowed) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to give a link to another user";
    struct LinkCase {
        const char* name;
        const char* linkName;  // the link, in the scratch folder
        const char* linkTo;
        const char* writeTo;  // relative to the scratch folder
    };
    const LinkCase cases[] = {
        {"final name", "dest", "elsewhere/file", "dest"},
        {"folder on the path", "sub", "elsewhere", "sub/file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool foreign : {true, false}) {
            scratch::Dir dir;
            ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
            WriteAll(dir / "elsewhere/file", "old");
            const std::string link = dir / c.linkName;
            ASSERT_EQ(::symlink((dir / c.linkTo).c_str(), link.c_str()), 0);
            if (foreign) {
                ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
            }
            std::string error;
            const bool ok = win::ReplaceFileContents(dir / c.writeTo, "new", 3, error);
            EXPECT_EQ(ok, !foreign) << error;
            EXPECT_EQ(ReadAll(dir / "elsewhere/file"), foreign ? "old" : "new");
            EXPECT_TRUE(S_ISLNK(LinkStatOf(link).st_mode));
            if (foreign) {
                EXPECT_NE(error.find(link), std::string::npos) << error;
            }
        }
    }
}

// Root replacing a file of another user keeps its owner, group and mode.
TEST(ReplaceFile, RootKeepsOwnerGroupAndMode) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to own files of another user";
    scratch::Dir dir;
    WriteAll(dir / "f", "old");
    ASSERT_EQ(::chown((dir / "f").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 02750), 0);
    std::string error;
    ASSERT_TRUE(win::ReplaceFileContents(dir / "f", "new", 3, error)) << error;
    const struct stat st = LinkStatOf(dir / "f");
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherGroup);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
}

// As an ordinary user: a file the user may write in a folder the user may
// not is rewritten in place; a new file there is refused.
TEST(ReplaceFile, OrdinaryUserRewritesInPlaceInReadOnlyFolder) {
    scratch::Dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);  // root's, not writable by others
    if (const std::string why = other_user::CannotWorkIn(dir.path()); !why.empty())
        GTEST_SKIP() << why;
    WriteAll(dir / "f", "old");
    ASSERT_EQ(::chown((dir / "f").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    const ino_t inode = LinkStatOf(dir / "f").st_ino;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!other_user::Become()) ::_exit(10);
        std::string error;
        if (!win::ReplaceFileContents(dir / "f", "new", 3, error)) ::_exit(11);
        if (win::ReplaceFileContents(dir / "g", "new", 3, error)) ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(dir / "f"), "new");
    EXPECT_EQ(LinkStatOf(dir / "f").st_ino, inode);
    EXPECT_EQ(LinkStatOf(dir / "f").st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1);
}

// The time a writer is given is the new file's modification and access time
// from the moment it has its name: on a new file, on a replaced one, and on a
// file rewritten in place by its owner. A file of another user rewritten in
// place keeps its times (only its owner may set them), and the write still
// succeeds.
TEST(ReplaceFile, NewContentsTakeTheGivenTime) {
    constexpr time_t kTime = 981173106;  // 2001-02-03 04:05:06 UTC
    struct Case {
        const char* name;
        bool existed;
        bool folderWritable;
    } cases[] = {{"new file", false, true},
                 {"replaced file", true, true},
                 {"rewritten in place", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::Dir dir;
        if (c.existed) WriteAll(dir / "f", "old");
        FolderRefusesNewFiles refusing(dir.path());
        std::optional<win::ScopedFileSystem> scope;
        if (!c.folderWritable) scope.emplace(refusing);
        win::FileWriter writer;
        writer.SetFileTime(kTime);
        ASSERT_TRUE(writer.Open(dir / "f")) << writer.Error();
        ASSERT_TRUE(writer.Write("new", 3));
        ASSERT_TRUE(writer.Commit()) << writer.Error();
        scope.reset();
        EXPECT_EQ(writer.InPlace(), !c.folderWritable);
        const struct stat st = LinkStatOf(dir / "f");
        EXPECT_EQ(st.st_mtim.tv_sec, kTime);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_sec, kTime);
        EXPECT_EQ(ReadAll(dir / "f"), "new");
    }

    scratch::Dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    if (const std::string why = other_user::CannotWorkIn(dir.path()); !why.empty())
        GTEST_SKIP() << why;
    WriteAll(dir / "f", "old");
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0666), 0);  // root's, writable by anyone
    const struct stat before = LinkStatOf(dir / "f");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!other_user::Become()) ::_exit(10);
        win::FileWriter writer;
        writer.SetFileTime(kTime);
        ::_exit(writer.Open(dir / "f") && writer.Write("new", 3) && writer.Commit() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(dir / "f"), "new");
    EXPECT_NE(LinkStatOf(dir / "f").st_mtim.tv_sec, kTime);
    EXPECT_EQ(LinkStatOf(dir / "f").st_ino, before.st_ino);
}

// A link writer puts a link in the destination's place, made beside it (the
// recorder sees it while it has its temporary name) and renamed over it: a
// file or link there is replaced, never written through, and whatever else
// stands there is refused and left as it was, without a temporary left over.
TEST(ReplaceFile, LinkWriterPutsALinkInPlace) {
    struct Recorder : win::TemporaryRecorder {
        std::string path;
        struct stat file {};
        void Record(const std::string& p, const struct stat& st) override {
            path = p;
            file = st;
        }
    };
    constexpr time_t kTime = 981173106;
    enum class Stands { Nothing, File, Link, DanglingLink, Fifo, Folder, ReadOnlyFile, HeldFile };
    struct LinkCase {
        const char* name;
        Stands kind;
        const char* message;  // empty: the link is made
    } cases[] = {
        {"new", Stands::Nothing, ""},
        {"over a file", Stands::File, ""},
        {"over a link", Stands::Link, ""},
        {"over a dangling link", Stands::DanglingLink, ""},
        {"fifo", Stands::Fifo, "it is not a regular file"},
        {"directory", Stands::Folder, "it is a directory"},
        {"read-only file", Stands::ReadOnlyFile, "it is read-only"},
        {"file held without sharing", Stands::HeldFile, "being used by another process"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::Dir dir;
        const std::string dest = dir / "dest";
        WriteAll(dir / "target", "theirs");
        std::optional<win::UniqueHandle> held;
        switch (c.kind) {
            case Stands::File:
            case Stands::ReadOnlyFile:
                WriteAll(dest, "old");
                if (c.kind == Stands::ReadOnlyFile) ::chmod(dest.c_str(), 0444);
                break;
            case Stands::Link:
                ASSERT_EQ(::symlink("target", dest.c_str()), 0);
                break;
            case Stands::DanglingLink:
                ASSERT_EQ(::symlink("nowhere", dest.c_str()), 0);
                break;
            case Stands::Fifo:
                ASSERT_EQ(::mkfifo(dest.c_str(), 0644), 0);
                break;
            case Stands::Folder:
                ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
                break;
            case Stands::HeldFile:
                WriteAll(dest, "old");
                held.emplace(CreateFileA(dest.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(held->Valid());
                break;
            case Stands::Nothing:
                break;
        }
        const int entriesBefore = EntriesIn(dir.path());
        struct stat before {};
        const bool existed = ::lstat(dest.c_str(), &before) == 0;
        Recorder recorder;
        win::SetTemporaryRecorder(&recorder);
        win::LinkWriter writer;
        writer.SetFileTime(kTime);
        const bool ok = writer.Open(dest, "libx.so.1", ".setup-") && writer.Commit();
        win::SetTemporaryRecorder(nullptr);
        held.reset();

        EXPECT_NE(writer.Error().find(c.message), std::string::npos) << writer.Error();
        EXPECT_EQ(ReadAll(dir / "target"), "theirs");
        if (*c.message != '\0') {
            EXPECT_FALSE(ok);
            EXPECT_EQ(EntriesIn(dir.path()), entriesBefore);
            const struct stat after = LinkStatOf(dest);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            continue;
        }
        ASSERT_TRUE(ok) << writer.Error();
        EXPECT_EQ(writer.Existed(), existed);
        EXPECT_EQ(EntriesIn(dir.path()), entriesBefore + (existed ? 0 : 1));
        const struct stat after = LinkStatOf(dest);
        ASSERT_TRUE(S_ISLNK(after.st_mode));
        EXPECT_EQ(std::filesystem::read_symlink(dest).string(), "libx.so.1");
        EXPECT_EQ(after.st_mtim.tv_sec, kTime);
        EXPECT_EQ(after.st_ino, writer.Written().st_ino);
        EXPECT_EQ(recorder.path, dir / (".setup-" + std::to_string(::getpid()) + "-0.tmp"));
        EXPECT_EQ(recorder.file.st_ino, after.st_ino);
        EXPECT_EQ(writer.Target(), dest);
    }
}

// Inputs: only regular files are opened; a FIFO or a device is refused at
// once instead of blocking the reader or never ending.
// A new file that replaces nothing has no name at all until it is complete
// when the writer asks for that and the file system allows: nothing for a
// recorder to see, nothing in the folder while it is written. Otherwise
// a recorder is shown each temporary before it has its name where the file
// system allows (so that no temporary of a killed process goes unrecorded),
// else just after it is made; either way the record names the file that the
// temporary is. A file system double that overrides Open sees the named way.
TEST(ReplaceFile, RecorderSeesEachTemporaryBeforeItIsNamed) {
    struct Recorder : win::TemporaryRecorder {
        std::string path;
        struct stat file {};
        bool existed = false;
        void Record(const std::string& p, const struct stat& st) override {
            path = p;
            file = st;
            existed = ::access(p.c_str(), F_OK) == 0;
        }
    };
    win::ForwardingFileSystem named;
    struct Case {
        const char* name;
        win::FileSystem* fs;  // nullptr: the real one
        bool unnamed;         // the writer asks for a new file without a name
        bool replaces;        // a file stands at the name before
        bool recorded;        // a temporary is shown to the recorder
        bool existedWhenRecorded;
    } cases[] = {{"real, new file", nullptr, false, false, true, false},
                 {"real, new file, unnamed", nullptr, true, false, false, false},
                 {"real, replacing, unnamed", nullptr, true, true, true, false},
                 {"double, new file, unnamed", &named, true, false, true, true},
                 {"double, replacing", &named, false, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::Dir dir;
        if (c.replaces) WriteAll(dir / "a.txt", "old");
        const int entries = EntriesIn(dir.path());
        Recorder recorder;
        win::SetTemporaryRecorder(&recorder);
        if (c.fs != nullptr) win::SetFileSystem(c.fs);
        {
            win::FileWriter writer;
            writer.SetUnnamedWhenNew(c.unnamed);
            ASSERT_TRUE(writer.Open(dir / "a.txt", ".setup-")) << writer.Error();
            ASSERT_TRUE(writer.Write("new", 3));
            if (c.recorded) {
                EXPECT_EQ(recorder.path, dir / (".setup-" + std::to_string(::getpid()) + "-0.tmp"));
                EXPECT_EQ(recorder.existed, c.existedWhenRecorded);
                const struct stat now = LinkStatOf(recorder.path);
                EXPECT_EQ(now.st_dev, recorder.file.st_dev);
                EXPECT_EQ(now.st_ino, recorder.file.st_ino);
            } else {
                EXPECT_TRUE(recorder.path.empty()) << recorder.path;
                EXPECT_EQ(EntriesIn(dir.path()), entries);
            }
            ASSERT_TRUE(writer.Commit()) << writer.Error();
            EXPECT_EQ(LinkStatOf(dir / "a.txt").st_ino, writer.Written().st_ino);
        }
        win::SetFileSystem(nullptr);
        win::SetTemporaryRecorder(nullptr);
        EXPECT_EQ(ReadAll(dir / "a.txt"), "new");
        EXPECT_EQ(EntriesIn(dir.path()), 1);
        if (c.recorded) {
            EXPECT_FALSE(std::filesystem::exists(recorder.path));
        }
    }
}

// A new file dropped before it is complete leaves nothing; one whose name
// something else took while it was written replaces that, as a temporary
// renamed into place does, the recorder shown the temporary first.
TEST(ReplaceFile, UnnamedNewFileIsDroppedOrTakesATakenName) {
    struct Recorder : win::TemporaryRecorder {
        std::vector<std::string> paths;
        void Record(const std::string& p, const struct stat&) override { paths.push_back(p); }
    };
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "name taken meanwhile" : "dropped");
        scratch::Dir dir;
        Recorder recorder;
        win::SetTemporaryRecorder(&recorder);
        {
            win::FileWriter writer;
            writer.SetUnnamedWhenNew(true);
            writer.SetNewFileMode(0640);
            ASSERT_TRUE(writer.Open(dir / "a.txt", ".setup-")) << writer.Error();
            ASSERT_TRUE(writer.Write("new", 3));
            if (commit) {
                WriteAll(dir / "a.txt", "theirs");
                ASSERT_TRUE(writer.Commit()) << writer.Error();
                EXPECT_FALSE(writer.Existed());
            }
        }
        win::SetTemporaryRecorder(nullptr);
        if (!commit) {
            EXPECT_EQ(EntriesIn(dir.path()), 0);
            EXPECT_TRUE(recorder.paths.empty());
            continue;
        }
        EXPECT_EQ(ReadAll(dir / "a.txt"), "new");
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(LinkStatOf(dir / "a.txt").st_mode & 0777, 0640 & ~mask);
        EXPECT_EQ(EntriesIn(dir.path()), 1);
        ASSERT_EQ(recorder.paths.size(), 1u);
        EXPECT_EQ(recorder.paths[0], dir / (".setup-" + std::to_string(::getpid()) + "-0.tmp"));
    }
}

TEST(InputFiles, OnlyRegularFilesAreRead) {
    scratch::Dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    WriteAll(dir / "plain", "x");
    struct InputCase {
        std::string path;
        const char* message;  // empty: readable
    };
    const InputCase cases[] = {
        {dir / "plain", ""},
        {dir / "fifo", "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {dir / "folder", "is a directory"},
        {dir / "none", "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string problem = win::CheckInputFile(c.path);
        if (*c.message == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem, c.path + " " + c.message);
        }
    }
    for (const char* path : {"fifo", "/dev/zero"}) {
        const std::string name = path[0] == '/' ? std::string(path) : dir / path;
        for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
            HANDLE h = CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
            EXPECT_EQ(GetLastError(), ERROR_BAD_FILE_TYPE) << name;
        }
    }
    EXPECT_TRUE(S_ISFIFO(LinkStatOf(dir / "fifo").st_mode));
}

TEST(ErrorText, MessagesOfSeveralLinesReadAsOneSentence) {
    EXPECT_EQ(win::OneLineMessageText(ERROR_DISK_FULL),
              "There is not enough space on the disk. Free some space on the disk, then try "
              "again.");
    EXPECT_EQ(win::OneLineMessageText(ERROR_ACCESS_DENIED), "Access is denied.");
}
