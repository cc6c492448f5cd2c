#include "setup/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "rtl/sysutils.h"

namespace setup {
namespace {

// The decimal number that `text` is, digits only; 0 when it is none or too
// large for a process id.
long ProcessId(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= INT_MAX ? value : 0;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The files setup puts into its private directory: temporary archives, the
// file the archiver writes an archive under before it takes the archive's name
// (the archive's name, a dot and six letters or digits), and the marker.
bool IsPrivateFile(const std::string& name) {
    if (name == kPrivateMarkerFile || name.ends_with(".tmp")) return true;
    if (name.size() < 11 || name.compare(name.size() - 11, 5, ".tmp.") != 0) return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i)
        if (!IsAlphanumeric(name[i])) return false;
    return true;
}

// Whether the directory open as `dir` carries the marker that names it
// `name`: a regular file of this user holding exactly the name and a line feed.
bool CarriesMarker(int dir, const std::string& name) {
    const int fd =
        ::openat(dir, kPrivateMarkerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char text[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 && std::string(text, static_cast<std::size_t>(n)) == name + "\n";
}

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Whether someone holds a lock on the file or directory. A temporary file is
// locked while its writer has it open (it is opened without sharing), and a
// private directory while its program runs: a lock that cannot be had means
// the owner lives, whatever its process id says (a process of another pid
// namespace that shares the directory, for one). Unknown counts as in use.
bool InUse(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                                            (directory ? O_DIRECTORY : 0));
    if (fd < 0) return true;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// A leftover of a process that has ended, made by this user, of the given
// kind (a regular file or a directory; a symbolic link is neither).
bool IsStale(const std::string& path, long owner, bool directory) {
    if (owner <= 0 || owner == static_cast<long>(::getpid()) || ProcessExists(owner)) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    return !InUse(path, directory);
}

}  // namespace

bool ProcessExists(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long TemporaryOwner(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return 0;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string::npos || !AllDigits(middle.substr(dash + 1))) return 0;
    return ProcessId(middle.substr(0, dash));
}

long PrivateDirectoryOwner(const std::string& name) {
    const std::string prefix = "setup-";
    if (!name.starts_with(prefix)) return 0;
    const std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || name.size() != dash + 7) return 0;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!IsAlphanumeric(name[i])) return 0;
    return ProcessId(name.substr(prefix.size(), dash - prefix.size()));
}

int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix,
                           const std::string& suffix) {
    int removed = 0;
    // Script paths may use '\' as the delimiter.
    const std::string base = directory.empty() ? std::string(".") : NativePath(directory);
    for (const std::string& name : Names(base)) {
        const std::string path = base + "/" + name;
        if (IsStale(path, TemporaryOwner(name, prefix, suffix), false) &&
            ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

int RemoveStalePrivateDirectories(const std::string& tempDirectory) {
    int removed = 0;
    const std::string base = NativePath(tempDirectory);
    const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    for (const std::string& name : Names(base)) {
        const long owner = PrivateDirectoryOwner(name);
        if (owner <= 0 || owner == static_cast<long>(::getpid()) || ProcessExists(owner)) continue;
        // Everything from here on goes through the directory's descriptor, so
        // that what is examined is what is emptied.
        const int dir =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st;
        const bool ours = ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() &&
                          (st.st_mode & 0077) == 0 && CarriesMarker(dir, name) &&
                          ::flock(dir, LOCK_EX | LOCK_NB) == 0;
        if (ours) {
            std::vector<std::string> entries;
            const int listing = ::dup(dir);
            if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
                while (dirent* entry = ::readdir(d)) entries.emplace_back(entry->d_name);
                ::closedir(d);
            } else if (listing >= 0) {
                ::close(listing);
            }
            // The marker goes last: a directory interrupted while being
            // emptied is still known as setup's.
            bool kept = false;
            for (const std::string& entry : entries) {
                if (entry == "." || entry == ".." || entry == kPrivateMarkerFile) continue;
                const bool gone = IsPrivateFile(entry) &&
                                  ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISREG(st.st_mode) && ::unlinkat(dir, entry.c_str(), 0) == 0;
                kept = kept || !gone;
            }
            if (!kept && ::unlinkat(dir, kPrivateMarkerFile, 0) == 0 &&
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        }
        ::close(dir);
    }
    ::close(folder);
    return removed;
}

}  // namespace setup
