// Reaching a folder or a file through open folders, never through a path
// string that could change between a check and a use.
//
// A path is walked from the root one component at a time: each folder is
// opened from the one before without following a symbolic link, and what is
// then made, replaced or removed is made relative to the last folder opened.
// A symbolic link on the way is followed only when the rules allow (it
// belongs to the running user or to root, and the walk was asked to follow
// links at all); it is then opened itself, its owner checked on that
// descriptor and its text read from it, so the link that was checked is the
// link that is followed. Whoever controls a folder on the way can swap a
// component for a link of their own at any moment: the walk then stops at
// that link instead of going where it points.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace win {

// An open descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Links the running user may follow: its own and root's.
bool TrustedOwner(uid_t owner);

struct WalkOptions {
    // Follow the links that belong to the running user or root; false: any
    // link on the way stops the walk.
    bool followLinks = true;
    // Make the folders that are missing (mkdirat with `mode`, less the umask).
    bool create = false;
    mode_t mode = 0777;
    // Told of every folder the walk made: its path and its fstat.
    std::function<void(const std::string& path, const struct stat& made)> made;
};

// How a walk ended when it did not reach its end.
enum class WalkStop {
    None,
    Missing,     // a folder on the way does not exist (and was not to be made)
    NotAFolder,  // a component on the way is a file, FIFO, ...
    Link,        // a link that the rules do not let follow
    TooManyLinks,
    Failed,  // any other error of the system (errno kept)
};

struct WalkResult {
    WalkStop stop = WalkStop::None;
    int error = 0;    // errno of the call that stopped the walk
    std::string why;  // a sentence naming the component ("the symbolic link ... belongs
                      // to another user and is not followed")
};

// Opens the folder `path` (absolute, or from the current folder; '/' as the
// delimiter, "." and ".." as the folders they name on disk) by the walk. The
// descriptor is opened with O_PATH: good for the *at calls, not for reading
// the folder. `resolved` receives the path that was really walked, links
// replaced by what they point to.
UniqueFd OpenDirectoryPath(const std::string& path, const WalkOptions& options,
                           std::string& resolved, WalkResult& result);

// A name in an open folder, as the walk reached it.
struct WalkedName {
    UniqueFd dir;         // the folder that holds it
    std::string dirPath;  // that folder's path as walked ("/" for the root)
    std::string name;     // one component, never "." or ".."
    int links = 0;        // links followed to get here
    // With followLast: what the walk's last look at `name` (no link
    // followed) found, which was no link: its lstat (lookError 0), or the
    // errno of that look (ENOENT when nothing stands there).
    int lookError = 0;
    struct stat seen {};
    std::string Path() const { return (dirPath == "/" ? "" : dirPath) + "/" + name; }
};

// Opens the folder that holds the last component of `path`. With
// `followLast`, a last component that is a link the rules let follow is
// replaced by what it points to (repeatedly), so that `out` names the object
// really meant; a link of another user there stops the walk. False with
// `result` saying why; a path that ends in "/", "." or ".." names no file
// (NotAFolder).
bool WalkToName(const std::string& path, bool followLast, const WalkOptions& options,
                WalkedName& out, WalkResult& result);

// The folders a run has walked to, held open. While one is current
// (ScopedWalkedFolders), WalkToName starts a walk to a folder it holds from
// that folder, instead of from the root: the folders on the way are not
// opened and looked at again. What is made in it then is made in the folder
// that was checked, whatever has become of its path meanwhile, as with a
// folder a single walk holds. Only folders reached without a symbolic link
// and without making a folder are held, at most kMaxHeld of them. The run's
// own changes to folders (a folder made, removed or renamed through this
// layer) forget them all.
class WalkedFolders {
public:
    static constexpr std::size_t kMaxHeld = 64;

    WalkedFolders() = default;
    WalkedFolders(const WalkedFolders&) = delete;
    WalkedFolders& operator=(const WalkedFolders&) = delete;

    // A new descriptor of the folder held for `path` (absolute, walked with
    // links followed or not as `followLinks` says), or an invalid one.
    UniqueFd Find(const std::string& path, bool followLinks);
    void Hold(const std::string& path, bool followLinks, int dir);
    void Forget();
    std::size_t Held();

private:
    struct Entry {
        std::string path;
        bool followLinks;
        UniqueFd dir;
    };
    std::mutex mutex_;
    std::list<Entry> held_;  // the latest first
};

// Makes `folders` the current ones for the length of a scope.
class ScopedWalkedFolders {
public:
    explicit ScopedWalkedFolders(WalkedFolders& folders);
    ~ScopedWalkedFolders();
    ScopedWalkedFolders(const ScopedWalkedFolders&) = delete;
    ScopedWalkedFolders& operator=(const ScopedWalkedFolders&) = delete;

private:
    WalkedFolders* previous_;
};

// Tells the current walked folders, if any, that a folder was made, removed
// or renamed: they are forgotten.
void FoldersChanged();

}  // namespace win
