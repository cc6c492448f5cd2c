#include "setup/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "rtl/sysutils.h"
#include "win/file.h"
#include "win/walk.h"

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

// The text of the marker in the directory open as `dir` (its first 64 bytes)
// when it is a regular file of this user; nothing otherwise.
std::optional<std::string> MarkerText(int dir) {
    const int fd =
        ::openat(dir, kPrivateMarkerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    char text[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
}

// Whether the directory open as `dir` carries the marker that names it
// `name`: a regular file of this user holding exactly the name and a line feed.
bool CarriesMarker(int dir, const std::string& name) { return MarkerText(dir) == name + "\n"; }

// Why a folder will not do for private directories; empty when it will.
std::string Unsafe(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return "it cannot be examined (" + std::string(std::strerror(errno)) + ")";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "others may write into it and it has no sticky bit";
    return {};
}

// The folder `path`, reached by the walk (links followed only where the
// writing rules follow them), opened for reading; -1 when it cannot be.
int OpenFolder(const std::string& path) {
    std::string resolved;
    win::WalkResult walk;
    const win::UniqueFd reached = win::OpenDirectoryPath(path, {}, resolved, walk);
    if (!reached.Valid()) return -1;
    return ::openat(reached.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names in the folder open as `dir`.
std::vector<std::string> NamesIn(int dir) {
    std::vector<std::string> names;
    const int listing = ::dup(dir);
    if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (dirent* entry = ::readdir(d)) names.emplace_back(entry->d_name);
        ::closedir(d);
    } else if (listing >= 0) {
        ::close(listing);
    }
    return names;
}

// Whether `owner` is a process that has ended (and not this one).
bool OwnerEnded(long owner) {
    return owner > 0 && owner != static_cast<long>(::getpid()) && !ProcessExists(owner);
}

// Whether the name reads a prefix (not ending in a digit) + `owner` + "-" +
// number + ".tmp": the form of every temporary a writer makes beside a
// destination.
bool NamedByOwner(const std::string& name, long owner) {
    if (!name.ends_with(".tmp")) return false;
    const std::string stem = name.substr(0, name.size() - 4);
    const std::size_t dash = stem.find_last_of('-');
    if (dash == std::string::npos || !AllDigits(stem.substr(dash + 1))) return false;
    const std::string pid = std::to_string(owner);
    if (dash <= pid.size() || stem.compare(dash - pid.size(), pid.size(), pid) != 0) return false;
    const char before = stem[dash - pid.size() - 1];
    return before < '0' || before > '9';
}

// The journal of the directory open as `dir`: a regular file of this user.
std::string ReadJournal(int dir) {
    const int fd = ::openat(dir, kJournalFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Calls `visit(folder, name, owner, dir)` for each private directory in
// `tempDirectory` whose process has ended and that is provably setup's: of
// this user, mode 0700, passing `proof(dir, name)` (CarriesMarker: it carries
// the marker that names it), and locked here (nobody else holds it) for the
// length of the call.
template <typename Proof, typename Visit>
void ForEachStalePrivateDirectory(const std::string& tempDirectory, Proof proof, Visit visit) {
    const int folder = OpenFolder(NativePath(tempDirectory));
    if (folder < 0) return;
    for (const std::string& name : NamesIn(folder)) {
        const long owner = PrivateDirectoryOwner(name);
        if (owner <= 0 || owner == static_cast<long>(::getpid()) || ProcessExists(owner)) continue;
        // Everything from here on goes through the directory's descriptor, so
        // that what is examined is what is emptied.
        const int dir =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st;
        if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
            proof(dir, name) && ::flock(dir, LOCK_EX | LOCK_NB) == 0)
            visit(folder, name, owner, dir);
        ::close(dir);
    }
    ::close(folder);
}

// Removes a temporary that the journal of `owner`'s private directory records,
// when the file under its path is still the one recorded. False when that file
// is there but stays (in use, or it could not be removed).
bool RemoveRecorded(const RecordedTemporary& record, long owner) {
    const std::size_t slash = record.path.find_last_of('/');
    if (slash == std::string::npos) return true;
    const std::string name = record.path.substr(slash + 1);
    if (!NamedByOwner(name, owner)) return true;
    const std::string folderPath = slash == 0 ? "/" : record.path.substr(0, slash);
    const int folder = OpenFolder(folderPath);
    if (folder < 0) return true;
    struct stat st;
    bool done = true;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        st.st_uid == ::geteuid() && st.st_dev == record.device && st.st_ino == record.inode) {
        // A new link is never held open: its writer's end is its end.
        done = ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    } else if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_dev == record.device &&
               st.st_ino == record.inode) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Removed while the lock is held: the name still leads to the file
        // examined unless someone who may write the folder changed it.
        done = free && (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT);
        if (fd >= 0) ::close(fd);
    }
    ::close(folder);
    return done;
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

namespace {

using RecordedSet = std::set<std::tuple<long, dev_t, ino_t, std::string>>;

// Removes the symbolic link `name` in `dir` when it is a temporary of the
// ended process `owner` that its journal records. True when it went.
bool RemoveRecordedLink(int dir, const std::string& name, long owner, const RecordedSet& recorded) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
           st.st_uid == ::geteuid() && recorded.contains({owner, st.st_dev, st.st_ino, name}) &&
           ::unlinkat(dir, name.c_str(), 0) == 0;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix,
                           const std::string& suffix) {
    // Script paths may use '\\' as the delimiter. Everything below acts in
    // the folder as the walk reached it, never by its path again.
    const int dir = OpenFolder(directory.empty() ? std::string(".") : NativePath(directory));
    if (dir < 0) return 0;
    const std::vector<std::string> names = NamesIn(dir);
    // What the private directories of ended runs record, by file: looked up
    // only when a name here has the form of an ended run's temporary, which
    // a folder seldom holds.
    RecordedSet recorded;
    if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return OwnerEnded(TemporaryOwner(name, prefix, suffix));
        })) {
        std::string error;
        const std::string temp = SafeTemporaryFolder(error);
        if (!temp.empty())
            ForEachStalePrivateDirectory(
                temp, CarriesMarker, [&](int, const std::string&, long owner, int journalDir) {
                    for (const RecordedTemporary& record : ParseJournal(ReadJournal(journalDir)))
                        recorded.emplace(owner, record.device, record.inode,
                                         record.path.substr(record.path.find_last_of('/') + 1));
                });
    }
    int removed = 0;
    for (const std::string& name : names) {
        const long owner = TemporaryOwner(name, prefix, suffix);
        if (!OwnerEnded(owner)) continue;
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A new symbolic link, which nobody can hold open or lock: it
            // lives only within one call of its writer, whose process ended.
            if (errno == ELOOP && RemoveRecordedLink(dir, name, owner, recorded)) ++removed;
            continue;
        }
        struct stat st, named;
        // Locked while removed: a temporary whose writer still has it open
        // stays, whatever its process id says.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            recorded.contains({owner, st.st_dev, st.st_ino, name}) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino &&
            ::unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::close(dir);
    return removed;
}

std::string SafeTemporaryFolder(std::string& error) {
    error.clear();
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    const std::string temp = n == 0 || n >= sizeof buffer
                                 ? "/tmp"
                                 : ExcludeTrailingPathDelimiter(std::string(buffer, n));
    const std::string why = Unsafe(temp);
    if (why.empty()) return temp;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string fallback = ExcludeTrailingPathDelimiter(runtime);
        if (Unsafe(fallback).empty()) return fallback;
    }
    error = "The temporary folder " + temp + " is not used: " + why +
            "; set TMPDIR to a folder of your own";
    return {};
}

std::string JournalRecord(const std::string& path, const struct stat& file) {
    std::string record = std::to_string(static_cast<unsigned long long>(file.st_dev)) + " " +
                         std::to_string(static_cast<unsigned long long>(file.st_ino)) + " " + path;
    record += '\0';
    return record;
}

std::vector<RecordedTemporary> ParseJournal(const std::string& text) {
    std::vector<RecordedTemporary> records;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
        const std::string record = text.substr(at, end - at);
        const std::size_t first = record.find(' ');
        const std::size_t second = first == std::string::npos ? first : record.find(' ', first + 1);
        if (second == std::string::npos) continue;
        const std::string device = record.substr(0, first);
        const std::string inode = record.substr(first + 1, second - first - 1);
        if (!AllDigits(device) || !AllDigits(inode) || device.size() > 20 || inode.size() > 20)
            continue;
        RecordedTemporary r;
        r.path = record.substr(second + 1);
        r.device = static_cast<dev_t>(std::stoull(device));
        r.inode = static_cast<ino_t>(std::stoull(inode));
        if (!r.path.starts_with("/")) continue;
        records.push_back(std::move(r));
    }
    return records;
}

namespace {

// Whether the directory open as `dir` is one that a killed run had only begun:
// nothing in it but, at most, a marker of this user cut short (empty, or a
// beginning of the name and a line feed). A run is killed there when the kill
// falls between making the directory and writing its marker; removing such a
// directory loses nothing, as it holds nothing.
bool IsUnfinished(int dir, const std::string& name) {
    const int listing = ::dup(dir);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool unfinished = true;
    while (dirent* entry = ::readdir(d)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (entryName != kPrivateMarkerFile) {
            unfinished = false;
            break;
        }
        const std::optional<std::string> text = MarkerText(dir);
        const std::string whole = name + "\n";
        unfinished = text && text->size() < whole.size() && whole.starts_with(*text);
        if (!unfinished) break;
    }
    ::closedir(d);
    return unfinished;
}

// Whether `tempDirectory` holds a name of a private directory whose process
// has ended (what ForEachStalePrivateDirectory looks at further).
bool AnyStalePrivateDirectory(const std::string& tempDirectory) {
    const int folder = OpenFolder(NativePath(tempDirectory));
    if (folder < 0) return false;
    const std::vector<std::string> names = NamesIn(folder);
    ::close(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return OwnerEnded(PrivateDirectoryOwner(name));
    });
}

// Removes the private directories in `tempDirectory` that a killed run had
// only begun (see IsUnfinished): of this user, mode 0700, its process ended,
// unlocked. Gives the number removed.
int RemoveUnfinishedPrivateDirectories(const std::string& tempDirectory) {
    int removed = 0;
    ForEachStalePrivateDirectory(
        tempDirectory, IsUnfinished, [&](int folder, const std::string& name, long, int dir) {
            if ((::unlinkat(dir, kPrivateMarkerFile, 0) == 0 || errno == ENOENT) &&
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        });
    return removed;
}

// Whether the directory open as `dir` is one that a killed run was removing
// and had taken the marker from but not yet the journal (as a run of an
// earlier version did, marker first): nothing in it but the journal, a
// regular file of this user, and none of the temporaries it records still
// there as recorded. Nothing it proves ours is left to remove, so it goes.
bool HoldsOnlySpentJournal(int dir, const std::string&) {
    const int listing = ::dup(dir);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool journalOnly = false, other = false;
    while (dirent* entry = ::readdir(d)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (entryName == kJournalFile)
            journalOnly = true;
        else
            other = true;
    }
    ::closedir(d);
    if (!journalOnly || other) return false;
    struct stat st;
    if (::fstatat(dir, kJournalFile, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    for (const RecordedTemporary& record : ParseJournal(ReadJournal(dir))) {
        if (::lstat(record.path.c_str(), &st) == 0 && st.st_dev == record.device &&
            st.st_ino == record.inode)
            return false;
    }
    return true;
}

}  // namespace

int RemoveStalePrivateDirectories(const std::string& tempDirectory) {
    // Mostly there is none: one look at the folder's names spares the three
    // passes below, each of which reads the folder whole.
    if (!AnyStalePrivateDirectory(tempDirectory)) return 0;
    int removed = RemoveUnfinishedPrivateDirectories(tempDirectory);
    ForEachStalePrivateDirectory(tempDirectory, HoldsOnlySpentJournal,
                                 [&](int folder, const std::string& name, long, int dir) {
                                     if (::unlinkat(dir, kJournalFile, 0) == 0 &&
                                         ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
                                         ++removed;
                                 });
    ForEachStalePrivateDirectory(
        tempDirectory, CarriesMarker,
        [&](int folder, const std::string& name, long owner, int dir) {
            // What the run made outside first: a temporary that stays keeps the
            // journal that proves it ours, and so the directory.
            bool kept = false;
            for (const RecordedTemporary& record : ParseJournal(ReadJournal(dir)))
                if (!RemoveRecorded(record, owner)) kept = true;
            std::vector<std::string> entries;
            const int listing = ::dup(dir);
            if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
                while (dirent* entry = ::readdir(d)) entries.emplace_back(entry->d_name);
                ::closedir(d);
            } else if (listing >= 0) {
                ::close(listing);
            }
            // The journal and the marker go last: a directory interrupted while
            // being emptied is still known as setup's, with what it made.
            struct stat st;
            for (const std::string& entry : entries) {
                if (entry == "." || entry == ".." || entry == kPrivateMarkerFile ||
                    entry == kJournalFile)
                    continue;
                const bool gone = IsPrivateFile(entry) &&
                                  ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISREG(st.st_mode) && ::unlinkat(dir, entry.c_str(), 0) == 0;
                kept = kept || !gone;
            }
            if (!kept && (::unlinkat(dir, kJournalFile, 0) == 0 || errno == ENOENT) &&
                ::unlinkat(dir, kPrivateMarkerFile, 0) == 0 &&
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        });
    return removed;
}

}  // namespace setup
