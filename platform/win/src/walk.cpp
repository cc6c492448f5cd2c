/*
 * Resolves a path one component at a time from an open descriptor of the root, opening each folder
 * relative to the one before it and reading links in code instead of letting the kernel follow
 * them. OpenDirectoryPath walks the whole path; WalkToName stops before the last component and
 * hands back the open parent folder with the name to use in it. Both explain a failure through
 * WalkResult. Folders reached without links are kept in the WalkedFolders that a
 * ScopedWalkedFolders has installed, until FoldersChanged empties it.
 */
#include "win/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"

namespace win {
namespace {

// As the kernel allows.
constexpr int kMaxLinks = 40;

// With these flags a link fails to open with ENOTDIR or ELOOP instead of being followed, which is
// what sends Walk to ReadTrustedLink.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

// Not owned; null means that no folders are kept.
std::atomic<WalkedFolders*> currentFolders{nullptr};

// The folder part of a path's components ("" for the root), or false when
// it holds "." or "..", which only the walk resolves.
bool FolderKey(const std::deque<std::string>& parts, std::string& key) {
    key.clear();
    // The last component is left out: "/a/b/c" gives "/a/b" and "/c" gives "".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return false;
        key += "/" + parts[i];
    }
    return true;
}

std::string WorkingDirectory() {
    std::string dir(256, '\0');
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::char_traits<char>::length(dir.c_str()));
    return dir;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". A caller that cares about a trailing
// slash has to look at the text itself.
std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

std::string Absolute(const std::string& path) {
    std::string native = NativePath(path);
    // A working directory of "/" gives "//name" here, which Components reads the same as "/name".
    if (native.empty() || native.front() != '/') native = WorkingDirectory() + "/" + native;
    return native;
}

// "" stands for the root while walking.
void DropLast(std::string& path) {
    // "/a/b" becomes "/a", "/a" becomes "", and "" stays as it is, so ".." at the root stays at
    // the root.
    const std::size_t slash = path.find_last_of('/');
    path.erase(slash == std::string::npos ? 0 : slash);
}

std::string SysErrorMessage(int err) { return ErrorReason(ErrorFromErrno(err)); }

// Returns false so that a caller can record the reason and fail in one statement.
bool Stop(WalkResult& result, WalkStop stop, int error, std::string why) {
    result.stop = stop;
    result.error = error;
    result.why = std::move(why);
    return false;
}

// Reads the link `name` in `dir` through a descriptor of the link itself,
// after checking its owner on that descriptor. False with `result` set.
bool ReadTrustedLink(int dir, const std::string& name, const std::string& shown,
                     const WalkOptions& options, std::string& target, WalkResult& result) {
    auto& fs = Files();
    // The owner check and the read share this descriptor, so a name replaced in between cannot
    // pair one link's owner with another link's target.
    const UniqueFd link(fs.OpenAt(dir, name.c_str(), O_PATH | O_NOFOLLOW, 0));
    struct stat st;
    if (!link.Valid() || fs.StatHandle(link.Get(), &st) != 0)
        return Stop(result, WalkStop::Failed, errno, shown + ": " + SysErrorMessage(errno));
    // Tested before followLinks, so a plain file on the way is reported as no folder even when
    // links are refused.
    if (!S_ISLNK(st.st_mode))
        return Stop(result, WalkStop::NotAFolder, ENOTDIR, shown + " is not a folder");
    if (!options.followLinks)
        return Stop(result, WalkStop::Link, ELOOP,
                    "the symbolic link " + shown + " is on the way and is not followed");
    if (!TrustedOwner(st.st_uid))
        return Stop(result, WalkStop::Link, EACCES,
                    "the symbolic link " + shown + " belongs to another user and is not followed");
    target.assign(4096, '\0');
    const ssize_t n = fs.ReadLinkAt(link.Get(), "", target.data(), target.size());
    // A result that fills the buffer may be cut short, so 4095 bytes is the longest target
    // accepted. Refusing 0 lets the callers use target.front() and target.back().
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return Stop(result, WalkStop::Failed, n < 0 ? errno : ENAMETOOLONG,
                    "the symbolic link " + shown + " cannot be read");
    target.resize(static_cast<std::size_t>(n));
    return true;
}

// Walks `todo` from the open folder `dir` (whose path is `done`, "" for the
// root). On success `dir` and `done` are the folder reached.
bool Walk(UniqueFd& dir, std::string& done, std::deque<std::string> todo,
          const WalkOptions& options, int& links, WalkResult& result) {
    auto& fs = Files();
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // Resolved paths hold no link, so the folder above on disk is the
            // one the text names.
            UniqueFd up(fs.OpenAt(dir.Get(), "..", kFolderFlags, 0));
            if (!up.Valid())
                return Stop(result, WalkStop::Failed, errno,
                            (done.empty() ? "/" : done) + "/..: " + SysErrorMessage(errno));
            dir = std::move(up);
            DropLast(done);
            continue;
        }
        const std::string candidate = done + "/" + part;
        UniqueFd next(fs.OpenAt(dir.Get(), part.c_str(), kFolderFlags, 0));
        bool made = false;
        // EEXIST means that the folder appeared after the first open. It is then walked like one
        // that was there before, and options.made is not told of it.
        if (!next.Valid() && errno == ENOENT && options.create) {
            if (fs.MakeDirectoryAt(dir.Get(), part.c_str(), options.mode) == 0) {
                made = true;
                FoldersChanged();
            } else if (errno != EEXIST)
                return Stop(result, WalkStop::Failed, errno,
                            candidate + ": " + SysErrorMessage(errno));
            next.Reset(fs.OpenAt(dir.Get(), part.c_str(), kFolderFlags, 0));
        }
        if (next.Valid()) {
            if (made && options.made) {
                struct stat st;
                if (fs.StatHandle(next.Get(), &st) == 0) options.made(candidate, st);
            }
            // dir and done change together, and only after the next folder is open, so they keep
            // naming the same place.
            dir = std::move(next);
            done = candidate;
            continue;
        }
        // Comes from whichever open ran last, and is saved before other calls can overwrite it.
        const int err = errno;
        if (err == ENOENT)
            return Stop(result, WalkStop::Missing, err, candidate + " does not exist");
        // A plain file gives ENOTDIR just as a link does; ReadTrustedLink tells them apart.
        if (err != ENOTDIR && err != ELOOP)
            return Stop(result, WalkStop::Failed, err, candidate + ": " + SysErrorMessage(err));
        std::string target;
        if (!ReadTrustedLink(dir.Get(), part, candidate, options, target, result)) return false;
        // The caller owns the count, so links met in several walks for one path add up. The 40th
        // is still followed and the 41st stops the walk, which also ends a cycle of links.
        if (++links > kMaxLinks)
            return Stop(result, WalkStop::TooManyLinks, ELOOP,
                        "too many symbolic links on the way to " + candidate);
        // A relative target goes on from dir, the folder that holds the link; an absolute one
        // starts again at the root.
        if (target.front() == '/') {
            UniqueFd root(fs.OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
            if (!root.Valid())
                return Stop(result, WalkStop::Failed, errno, "/: " + SysErrorMessage(errno));
            dir = std::move(root);
            done.clear();
        }
        // The target goes in front of what is left: with "c" still to do, a link to "x/y" makes it
        // "x", "y", "c".
        std::deque<std::string> more = Components(target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

bool OpenRoot(UniqueFd& dir, WalkResult& result) {
    dir.Reset(Files().OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
    if (dir.Valid()) return true;
    return Stop(result, WalkStop::Failed, errno, "/: " + SysErrorMessage(errno));
}

}  // namespace

// Takes ownership of fd and closes the descriptor held until now.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) Files().Close(fd_);
    fd_ = fd;
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A link in the last position is followed like the others, if the options allow it. On failure the
// returned descriptor is empty and resolved is left untouched.
UniqueFd OpenDirectoryPath(const std::string& path, const WalkOptions& options,
                           std::string& resolved, WalkResult& result) {
    result = {};
    UniqueFd dir;
    if (!OpenRoot(dir, result)) return {};
    std::string done;
    int links = 0;
    if (!Walk(dir, done, Components(Absolute(path)), options, links, result)) return {};
    resolved = done.empty() ? "/" : done;
    return dir;
}

bool WalkToName(const std::string& path, bool followLast, const WalkOptions& options,
                WalkedName& out, WalkResult& result) {
    result = {};
    std::deque<std::string> parts = Components(Absolute(path));
    const std::string native = NativePath(path);
    // The slash test needs the text, since Components has dropped a trailing slash. Past this
    // check parts has a last name, which the loop below takes.
    if (parts.empty() || parts.back() == "." || parts.back() == ".." ||
        (!native.empty() && native.back() == '/'))
        return Stop(result, WalkStop::NotAFolder, EISDIR, native + " names a folder");
    UniqueFd dir;
    std::string done;
    // A folder the run has walked to already is taken as it was reached then.
    WalkedFolders* const held = options.create ? nullptr : currentFolders.load();
    std::string key;
    const bool keep = held != nullptr && FolderKey(parts, key);
    if (keep) {
        // Find gives a descriptor of our own, so dir can move on without touching the held one.
        // For "/a/b/c" found under "/a/b", parts shrinks to "c" and the first Walk has nothing to
        // do.
        dir = held->Find(key, options.followLinks);
        if (dir.Valid()) {
            done = key;
            parts.erase(parts.begin(), parts.end() - 1);
        }
    }
    // Taken before OpenRoot, which makes dir valid as well.
    const bool found = dir.Valid();
    if (!found && !OpenRoot(dir, result)) return false;
    int links = 0;
    auto& fs = Files();
    // Each turn walks all but the last name, then looks at that name. If it is a link to follow,
    // its target becomes the path for the next turn, starting from dir.
    for (bool first = true;; first = false) {
        std::string name = std::move(parts.back());
        parts.pop_back();
        if (!Walk(dir, done, std::move(parts), options, links, result)) return false;
        parts.clear();
        // Only a first walk that met no link ends at the folder that key spells. After a link, dir
        // is somewhere else and would be held under the wrong path.
        if (first && keep && !found && links == 0) held->Hold(key, options.followLinks, dir.Get());
        struct stat st;
        const int looked =
            followLast ? fs.StatAt(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : -1;
        const int lookError = looked == 0 ? 0 : errno;
        // A last name that does not exist also ends the walk with success; lookError then carries
        // the reason of the failed look.
        if (!followLast || looked != 0 || !S_ISLNK(st.st_mode)) {
            out.dir = std::move(dir);
            out.dirPath = done.empty() ? "/" : done;
            out.name = std::move(name);
            out.links = links;
            out.lookError = lookError;
            out.seen = {};
            if (looked == 0) out.seen = st;
            return true;
        }
        const std::string shown = done + "/" + name;
        std::string target;
        if (!ReadTrustedLink(dir.Get(), name, shown, options, target, result)) return false;
        if (++links > kMaxLinks)
            return Stop(result, WalkStop::TooManyLinks, ELOOP,
                        "too many symbolic links on the path " + native);
        if (target.front() == '/') {
            if (!OpenRoot(dir, result)) return false;
            done.clear();
        }
        parts = Components(target);
        // A target such as "/" or "d/" leaves no last name to hand back. The check also keeps
        // parts filled for the next turn.
        if (parts.empty() || parts.back() == "." || parts.back() == ".." || target.back() == '/')
            return Stop(result, WalkStop::NotAFolder, EISDIR,
                        "the symbolic link " + shown + " points to a folder");
    }
}

// A hit moves to the front, which keeps the list in order of last use. The caller owns the
// duplicate returned; if duplicating fails, it is as if nothing was found.
UniqueFd WalkedFolders::Find(const std::string& path, bool followLinks) {
    std::lock_guard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->path != path || it->followLinks != followLinks) continue;
        held_.splice(held_.begin(), held_, it);
        return UniqueFd(::fcntl(it->dir.Get(), F_DUPFD_CLOEXEC, 0));
    }
    return {};
}

void WalkedFolders::Hold(const std::string& path, bool followLinks, int dir) {
    // The caller keeps its own descriptor. When no duplicate can be made, the folder is just not
    // held.
    UniqueFd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!copy.Valid()) return;
    std::lock_guard lock(mutex_);
    // Two threads can miss the same folder and both hold it; removing the earlier entry keeps one
    // for each path and followLinks pair.
    held_.remove_if([&](const Entry& e) { return e.path == path && e.followLinks == followLinks; });
    held_.push_front({path, followLinks, std::move(copy)});
    // The last entry is the one unused for longest.
    if (held_.size() > kMaxHeld) held_.pop_back();
}

// Descriptors that Find gave out are duplicates and stay open.
void WalkedFolders::Forget() {
    std::lock_guard lock(mutex_);
    held_.clear();
}

std::size_t WalkedFolders::Held() {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// Remembers the store installed before, so scopes can nest; they must end in reverse order, and
// folders must outlive its scope.
ScopedWalkedFolders::ScopedWalkedFolders(WalkedFolders& folders)
    : previous_(currentFolders.exchange(&folders)) {}

ScopedWalkedFolders::~ScopedWalkedFolders() { currentFolders.store(previous_); }

// An open descriptor stays with its folder through a rename or removal, so a held one could stop
// matching its path. The whole store is emptied instead of looking for the paths concerned.
void FoldersChanged() {
    if (WalkedFolders* held = currentFolders.load()) held->Forget();
}

}  // namespace win
