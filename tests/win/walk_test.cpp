// The walk through open folders against a folder that another user swaps for
// a link of their own while a write or a removal is under way. The swaps are
// made by a file system double at a chosen step of the walk, so every race
// is met the same way on every run.
#include "win/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "other_user.h"
#include "scratch_dir.h"
#include "win/file.h"
#include "win/filesystem.h"
#include "win/replacefile.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int EntriesIn(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Puts a link of the other user at `path`, pointing at `target`, after
// moving what was there to `away`.
void SwapForForeignLink(const std::string& path, const std::string& target,
                        const std::string& away) {
    fs::rename(path, away);
    fs::create_symlink(target, path);
    ASSERT_EQ(::lchown(path.c_str(), other_user::kUid, other_user::kGid), 0);
}

// Runs `swap` once, at the first call of the chosen kind that names `name`:
// before the walk opens it ("open"), before a folder is made in it ("mkdir"),
// or before the temporary is made in the folder the walk holds ("create").
class SwapAt : public win::ForwardingFileSystem {
public:
    SwapAt(std::string kind, std::string name, std::function<void()> swap)
        : kind_(std::move(kind)), name_(std::move(name)), swap_(std::move(swap)) {}
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
        Maybe((flags & O_CREAT) != 0 ? "create" : "open", name);
        return win::PosixFiles().OpenAt(dir, name, flags, mode);
    }
    int MakeDirectoryAt(int dir, const char* name, mode_t mode) override {
        Maybe("mkdir", name);
        return win::PosixFiles().MakeDirectoryAt(dir, name, mode);
    }
    int CreateNewAt(int dir, const char* name, mode_t mode,
                    const std::function<void(int)>& made) override {
        Maybe("create", "");
        return win::PosixFiles().CreateNewAt(dir, name, mode, made);
    }
    int RenameAt(int fromDir, const char* from, int toDir, const char* to) override {
        return win::PosixFiles().RenameAt(fromDir, from, toDir, to);
    }
    bool Swapped() const { return done_; }

private:
    void Maybe(const char* kind, const std::string& name) {
        if (done_ || kind_ != kind || (!name_.empty() && name != name_)) return;
        done_ = true;
        swap_();
    }
    std::string kind_, name_;
    std::function<void()> swap_;
    bool done_ = false;
};

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to a second user";
        fs::create_directories(dir_ / "user/sub");
        fs::create_directories(dir_ / "rootonly");
        ::chmod((dir_ / "rootonly").c_str(), 0700);
    }
    std::string User(const std::string& name) const { return dir_ / ("user/" + name); }
    std::string RootOnly() const { return dir_ / "rootonly"; }
    scratch::Dir dir_;
};

// A file written into a folder that is swapped for another user's link: at
// any step, nothing reaches the folder the link points to. Swapped before
// the walk reaches it, the write is refused naming the link; swapped once
// the walk holds it, the write goes on in the folder that was checked.
TEST_F(Walk, WriteNeverFollowsAFolderSwappedForAForeignLink) {
    struct Case {
        const char* kind;
        bool written;  // into the folder that was checked (now "away")
    } cases[] = {{"open", false}, {"create", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(User("away"));
        fs::remove_all(User("sub"));
        fs::create_directories(User("sub"));
        SwapAt seam(c.kind, c.kind == std::string("open") ? "sub" : "",
                    [&] { SwapForForeignLink(User("sub"), RootOnly(), User("away")); });
        win::FileWriter writer;
        bool ok;
        {
            win::ScopedFileSystem scope(seam);
            ok = writer.Open(User("sub/f.txt")) && writer.Write("new", 3) && writer.Commit();
        }
        EXPECT_TRUE(seam.Swapped());
        EXPECT_EQ(EntriesIn(RootOnly()), 0) << "written through the other user's link";
        EXPECT_EQ(ok, c.written) << writer.Error();
        if (c.written) {
            EXPECT_EQ(ReadAll(User("away/f.txt")), "new");
        } else {
            EXPECT_EQ(writer.Error(), "the symbolic link " + User("sub") +
                                          " belongs to another user and is not followed");
        }
    }
}

// Folders made along a path (the destination, dir lines): a folder on the
// way swapped for another user's link before or while the walk makes the
// folders below it never gets them made where the link points.
TEST_F(Walk, FoldersAreNeverMadeThroughAFolderSwappedForAForeignLink) {
    struct Case {
        const char* kind;
        bool reached;
    } cases[] = {{"open", false}, {"mkdir", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(User("away"));
        fs::remove_all(User("sub"));
        fs::create_directories(User("sub"));
        SwapAt seam(c.kind, c.kind == std::string("open") ? "sub" : "a",
                    [&] { SwapForForeignLink(User("sub"), RootOnly(), User("away")); });
        std::vector<std::string> made;
        win::WalkOptions options;
        options.create = true;
        options.made = [&](const std::string& path, const struct stat&) { made.push_back(path); };
        std::string resolved;
        win::WalkResult result;
        bool opened;
        {
            win::ScopedFileSystem scope(seam);
            opened = win::OpenDirectoryPath(User("sub/a/b"), options, resolved, result).Valid();
        }
        EXPECT_TRUE(seam.Swapped());
        EXPECT_EQ(EntriesIn(RootOnly()), 0) << "made through the other user's link";
        EXPECT_EQ(opened, c.reached) << result.why;
        if (c.reached) {
            EXPECT_TRUE(fs::is_directory(User("away/a/b")));
            // Named as they were made: the folder had its name then.
            EXPECT_EQ(made, (std::vector<std::string>{User("sub/a"), User("sub/a/b")}));
        } else {
            EXPECT_EQ(result.stop, win::WalkStop::Link);
            EXPECT_TRUE(made.empty());
        }
    }
}

// Which links the walk follows: its own user's and root's, not another
// user's, and none at all when told so; a link's target may climb with "..".
TEST_F(Walk, FollowsOnlyTheLinksTheRulesAllow) {
    fs::create_directories(User("real/inner"));
    fs::create_symlink("../real", User("sub/own"));
    fs::create_symlink(User("real"), User("foreign"));
    ASSERT_EQ(::lchown(User("foreign").c_str(), other_user::kUid, other_user::kGid), 0);
    fs::create_symlink("loop", User("loop"));
    struct Case {
        std::string path;
        bool follow;
        win::WalkStop stop;
        std::string resolved;
    } cases[] = {
        {User("sub/own/inner"), true, win::WalkStop::None, User("real/inner")},
        {User("sub/own/inner"), false, win::WalkStop::Link, ""},
        {User("foreign/inner"), true, win::WalkStop::Link, ""},
        {User("loop/x"), true, win::WalkStop::TooManyLinks, ""},
        {User("missing/x"), true, win::WalkStop::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        win::WalkOptions options;
        options.followLinks = c.follow;
        std::string resolved;
        win::WalkResult result;
        const win::UniqueFd fd = win::OpenDirectoryPath(c.path, options, resolved, result);
        EXPECT_EQ(result.stop, c.stop) << result.why;
        EXPECT_EQ(fd.Valid(), c.stop == win::WalkStop::None);
        if (fd.Valid()) {
            EXPECT_EQ(resolved, c.resolved);
        }
    }
}

}  // namespace

namespace {

// Counts the folders the walk opens on its way.
class CountingOpens : public win::ForwardingFileSystem {
public:
    int folderOpens = 0;
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
        if ((flags & O_DIRECTORY) != 0) ++folderOpens;
        return win::ForwardingFileSystem::OpenAt(dir, name, flags, mode);
    }
};

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    win::FileWriter writer;
    const bool ok = writer.Open(path) && writer.Write(text.data(), text.size()) && writer.Commit();
    error = writer.Error();
    return ok;
}

}  // namespace

// A run that writes many files into one folder walks to it once; what it
// then writes lands where a fresh walk would have put it, also after the run
// itself renamed the folder, made a new one in its place or removed it.
TEST(WalkedFolders, AFolderIsWalkedOnceUntilTheRunChangesAFolder) {
    scratch::Dir dir;
    fs::create_directories(dir / "a/b/c");
    win::WalkedFolders folders;
    win::ScopedWalkedFolders scope(folders);
    CountingOpens counting;
    win::ScopedFileSystem seam(counting);
    std::string error;

    ASSERT_TRUE(WriteText(dir / "a/b/c/1.txt", "one", error)) << error;
    const int firstWalk = counting.folderOpens;
    EXPECT_GE(firstWalk, 3);
    for (const char* name : {"2.txt", "3.txt", "4.txt"})
        ASSERT_TRUE(WriteText(dir / "a/b/c/" + name, name, error)) << error;
    EXPECT_EQ(counting.folderOpens, firstWalk) << "the held folder is walked to again";
    EXPECT_EQ(ReadAll(dir / "a/b/c/4.txt"), "4.txt");
    EXPECT_EQ(EntriesIn(dir / "a/b/c"), 4);

    // The folder moved aside and a new one made in its place by the run.
    ASSERT_TRUE(MoveFileExA((dir / "a/b/c").c_str(), (dir / "a/b/old").c_str(), 0));
    ASSERT_TRUE(CreateDirectoryA((dir / "a/b/c").c_str(), nullptr));
    ASSERT_TRUE(WriteText(dir / "a/b/c/5.txt", "five", error)) << error;
    EXPECT_EQ(ReadAll(dir / "a/b/c/5.txt"), "five");
    EXPECT_FALSE(fs::exists(dir / "a/b/old/5.txt"));

    // Removed by the run: the next write finds it missing.
    fs::remove(dir / "a/b/c/5.txt");
    ASSERT_TRUE(RemoveDirectoryA((dir / "a/b/c").c_str()));
    EXPECT_FALSE(WriteText(dir / "a/b/c/6.txt", "six", error));
    EXPECT_FALSE(fs::exists(dir / "a/b/old/6.txt"));

    // Folders made by a walk forget too.
    std::string resolved;
    win::WalkResult result;
    win::WalkOptions make;
    make.create = true;
    ASSERT_TRUE(win::OpenDirectoryPath(dir / "a/b/c/d", make, resolved, result).Valid());
    EXPECT_EQ(folders.Held(), 0u);
}

// Only a folder reached without a symbolic link is held: a link on the way
// is looked at again by every walk, so a run never writes through a link it
// would no longer follow.
TEST(WalkedFolders, FoldersReachedThroughALinkAreNotHeld) {
    scratch::Dir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    win::WalkedFolders folders;
    win::ScopedWalkedFolders scope(folders);
    std::string error;
    ASSERT_TRUE(WriteText(dir / "link/f.txt", "through", error)) << error;
    EXPECT_EQ(folders.Held(), 0u);
    ASSERT_TRUE(WriteText(dir / "real/g.txt", "direct", error)) << error;
    EXPECT_EQ(folders.Held(), 1u);
    EXPECT_EQ(ReadAll(dir / "real/f.txt"), "through");
}

// Held folders and another user's link: a folder swapped for one after the
// run walked to it takes the run's later files in the folder that was
// checked, as a single write that holds it does; nothing goes where the link
// points.
TEST_F(Walk, AHeldFolderSwappedForAForeignLinkKeepsTakingTheFiles) {
    win::WalkedFolders folders;
    win::ScopedWalkedFolders scope(folders);
    std::string error;
    ASSERT_TRUE(WriteText(User("sub/1.txt"), "one", error)) << error;
    SwapForForeignLink(User("sub"), RootOnly(), User("away"));
    ASSERT_TRUE(WriteText(User("sub/2.txt"), "two", error)) << error;
    EXPECT_EQ(EntriesIn(RootOnly()), 0) << "written through the other user's link";
    EXPECT_EQ(ReadAll(User("away/2.txt")), "two");
    // Once the run changes a folder, the walk starts from the root again and
    // stops at the link.
    folders.Forget();
    EXPECT_FALSE(WriteText(User("sub/3.txt"), "three", error));
    EXPECT_EQ(error,
              "the symbolic link " + User("sub") + " belongs to another user and is not followed");
    EXPECT_EQ(EntriesIn(RootOnly()), 0);
}
