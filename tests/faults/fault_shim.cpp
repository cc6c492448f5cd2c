// Preloaded into a program (LD_PRELOAD) to make chosen file calls fail as a
// full disk or a vanishing file would. It sits below everything the program
// and its libraries do (the system layer, libzip's own files, SQLite), so what
// the program shows is what a user would see. Set by environment variables:
//
//   FAULT_WATCH=S1|S2   a file opened under a path that contains S1 or S2 is
//                       watched (paths as the program passes them) ...
//   FAULT_WATCH_UNDER=D ... when its path also starts with D; an anonymous
//                       file in memory (memfd_create) is watched when S1 or
//                       S2 is in "memfd:NAME", wherever D points
//   FAULT_SPACE=N       the watched files take N bytes in all; a write beyond
//                       that writes what still fits, the next one fails ENOSPC
//   FAULT_SYNC=1        fsync of a watched file fails with ENOSPC (what a
//                       file system with delayed allocation reports)
//   FAULT_CLOSE=1       closing a watched file that was written to fails
//                       with ENOSPC (the descriptor is closed all the same)
//   FAULT_RENAME=S      a rename onto a path that contains S fails with ENOSPC,
//                       as does the link that gives a file made without a
//                       name (O_TMPFILE) such a path, unless it is a
//                       temporary one (".tmp" at its end): the step that
//                       puts a complete file in place
//   FAULT_VANISH=S      a file whose path contains S vanishes ...
//   FAULT_VANISH_AT=K:N ... just before the N-th call of kind K (stat or open)
//                       that names it; with FAULT_VANISH_DIR=1 an empty
//                       directory takes its place
//   FAULT_REPORT=FILE   every fault injected appends one line to FILE, so a
//                       test can tell that its fault was met
//
// Everything here may run before the program's own initialisation and on any
// thread: no dynamic initialisation, state in plain arrays and atomics.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define REAL(name) static const auto real_##name = Next<decltype(&::name)>(#name)

constexpr int kMaxFd = 4096;
constexpr int kPathSize = 512;

// Per descriptor: 0 not watched, 1 watched, 2 watched and written to.
std::atomic<int> fdState[kMaxFd];
char fdPath[kMaxFd][kPathSize];
std::mutex spaceMutex;
long long spaceUsed = 0;
std::atomic<int> vanishCalls{0};

struct Config {
    char watch[8][kPathSize] = {};
    int watchCount = 0;
    const char* under = nullptr;
    long long space = -1;
    bool failSync = false;
    bool failClose = false;
    const char* rename = nullptr;
    const char* vanish = nullptr;
    char vanishKind[8] = {};
    int vanishAt = 0;
    bool vanishDir = false;
    const char* report = nullptr;

    Config() {
        if (const char* w = std::getenv("FAULT_WATCH")) {
            while (*w != '\0' && watchCount < 8) {
                const char* end = std::strchr(w, '|');
                const std::size_t n = end ? std::size_t(end - w) : std::strlen(w);
                if (n > 0 && n < kPathSize) std::memcpy(watch[watchCount++], w, n);
                if (end == nullptr) break;
                w = end + 1;
            }
        }
        under = NonEmpty("FAULT_WATCH_UNDER");
        if (const char* s = std::getenv("FAULT_SPACE")) space = std::atoll(s);
        failSync = Flag("FAULT_SYNC");
        failClose = Flag("FAULT_CLOSE");
        rename = NonEmpty("FAULT_RENAME");
        vanish = NonEmpty("FAULT_VANISH");
        if (const char* at = std::getenv("FAULT_VANISH_AT")) {
            const char* colon = std::strchr(at, ':');
            if (colon != nullptr && std::size_t(colon - at) < sizeof vanishKind) {
                std::memcpy(vanishKind, at, std::size_t(colon - at));
                vanishAt = std::atoi(colon + 1);
            }
        }
        vanishDir = Flag("FAULT_VANISH_DIR");
        report = NonEmpty("FAULT_REPORT");
    }
    static bool Flag(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && std::strcmp(v, "1") == 0;
    }
    static const char* NonEmpty(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0' ? v : nullptr;
    }
    bool Watched(const char* path) const {
        if (path == nullptr) return false;
        if (under != nullptr && std::strncmp(path, under, std::strlen(under)) != 0) return false;
        return Named(path);
    }
    bool Named(const char* path) const {
        for (int i = 0; i < watchCount; ++i)
            if (std::strstr(path, watch[i]) != nullptr) return true;
        return false;
    }
};

const Config& Settings() {
    static const Config config;
    return config;
}

void Report(const char* what, const char* path) {
    const char* file = Settings().report;
    if (file == nullptr) return;
    REAL(open);
    REAL(write);
    REAL(close);
    int fd = real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[kPathSize + 64];
    int n = std::snprintf(line, sizeof line, "%s %s\n", what, path != nullptr ? path : "?");
    if (n > 0) (void)!real_write(fd, line, std::size_t(n) < sizeof line ? n : sizeof line - 1);
    real_close(fd);
}

// The vanishing file, when this call is the one chosen for it.
void MaybeVanish(const char* kind, const char* path) {
    const Config& c = Settings();
    if (c.vanish == nullptr || path == nullptr || std::strcmp(c.vanishKind, kind) != 0) return;
    if (std::strstr(path, c.vanish) == nullptr) return;
    if (++vanishCalls != c.vanishAt) return;
    REAL(unlink);
    real_unlink(path);
    if (c.vanishDir) ::mkdir(path, 0755);
    Report(c.vanishDir ? "replaced-by-directory" : "vanished", path);
}

// The descriptor that a path of the form /proc/self/fd/N reopens, or -1.
int ReopenedDescriptor(const char* path) {
    constexpr char kPrefix[] = "/proc/self/fd/";
    if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    char* end = nullptr;
    const long n = std::strtol(path + sizeof kPrefix - 1, &end, 10);
    return end != path + sizeof kPrefix - 1 && *end == '\0' && n >= 0 && n < kMaxFd ? int(n) : -1;
}

void Track(int fd, const char* path) {
    if (fd < 0 || fd >= kMaxFd) return;
    // A watched memory file stays watched when it is opened again by its path.
    const int reopened = ReopenedDescriptor(path);
    if (reopened >= 0 && fdState[reopened].load() != 0) {
        std::memcpy(fdPath[fd], fdPath[reopened], kPathSize);
        fdState[fd].store(1);
    } else if (Settings().Watched(path)) {
        std::snprintf(fdPath[fd], kPathSize, "%s", path);
        fdState[fd].store(1);
    } else {
        fdState[fd].store(0);
    }
}

bool IsWatched(int fd) { return fd >= 0 && fd < kMaxFd && fdState[fd].load() != 0; }

// How many of `count` bytes a watched file may still take; -1 when none and
// the write is to fail.
long long Room(int fd, long long count) {
    const long long space = Settings().space;
    if (space < 0) return count;
    std::lock_guard lock(spaceMutex);
    const long long left = space - spaceUsed;
    if (left <= 0 && count > 0) {
        Report("ENOSPC-write", fdPath[fd]);
        return -1;
    }
    const long long n = count < left ? count : left;
    spaceUsed += n;
    return n;
}

// The path a name in an open folder stands for: the folder's path (through
// /proc/self/fd) joined with the name; the name itself when it is absolute
// or relative to the current folder. Written into `buf` (kPathSize bytes).
const char* Joined(int dir, const char* name, char* buf) {
    if (name == nullptr || name[0] == '/' || dir == AT_FDCWD) return name;
    REAL(readlink);
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
    const ssize_t n = real_readlink(self, buf, kPathSize - 1);
    if (n <= 0) return name;
    buf[n] = '\0';
    if (name[0] != '\0') std::snprintf(buf + n, kPathSize - std::size_t(n), "/%s", name);
    return buf;
}

int OpenMode(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" {

int memfd_create(const char* name, unsigned int flags) {
    REAL(memfd_create);
    const int fd = real_memfd_create(name, flags);
    if (fd < 0 || fd >= kMaxFd) return fd;
    std::snprintf(fdPath[fd], kPathSize, "memfd:%s", name != nullptr ? name : "");
    fdState[fd].store(Settings().Named(fdPath[fd]) ? 1 : 0);
    return fd;
}

int open(const char* path, int flags, ...) {
    REAL(open);
    va_list args;
    va_start(args, flags);
    const int mode = OpenMode(flags, args);
    va_end(args);
    MaybeVanish("open", path);
    int fd = real_open(path, flags, mode);
    Track(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    REAL(open64);
    va_list args;
    va_start(args, flags);
    const int mode = OpenMode(flags, args);
    va_end(args);
    MaybeVanish("open", path);
    int fd = real_open64(path, flags, mode);
    Track(fd, path);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    va_list args;
    va_start(args, flags);
    const int mode = OpenMode(flags, args);
    va_end(args);
    char joined[kPathSize];
    const char* full = Joined(dir, path, joined);
    MaybeVanish("open", full);
    int fd = real_openat(dir, path, flags, mode);
    Track(fd, full);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    REAL(openat64);
    va_list args;
    va_start(args, flags);
    const int mode = OpenMode(flags, args);
    va_end(args);
    char joined[kPathSize];
    const char* full = Joined(dir, path, joined);
    MaybeVanish("open", full);
    int fd = real_openat64(dir, path, flags, mode);
    Track(fd, full);
    return fd;
}

FILE* fopen(const char* path, const char* mode) {
    REAL(fopen);
    MaybeVanish("open", path);
    FILE* f = real_fopen(path, mode);
    if (f != nullptr) Track(::fileno(f), path);
    return f;
}

FILE* fopen64(const char* path, const char* mode) {
    REAL(fopen64);
    MaybeVanish("open", path);
    FILE* f = real_fopen64(path, mode);
    if (f != nullptr) Track(::fileno(f), path);
    return f;
}

int stat(const char* path, struct stat* st) {
    REAL(stat);
    MaybeVanish("stat", path);
    return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
    REAL(stat64);
    MaybeVanish("stat", path);
    return real_stat64(path, st);
}

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write);
    if (!IsWatched(fd)) return real_write(fd, buf, count);
    fdState[fd].store(2);
    const long long n = Room(fd, static_cast<long long>(count));
    if (n < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, buf, static_cast<size_t>(n));
}

// Several buffers in one call: as much of them, in order, as there is room for.
ssize_t writev(int fd, const struct iovec* iov, int count) {
    REAL(writev);
    if (!IsWatched(fd) || count < 0) return real_writev(fd, iov, count);
    fdState[fd].store(2);
    long long wanted = 0;
    for (int i = 0; i < count; ++i) wanted += static_cast<long long>(iov[i].iov_len);
    long long n = Room(fd, wanted);
    if (n < 0) {
        errno = ENOSPC;
        return -1;
    }
    if (n == wanted) return real_writev(fd, iov, count);
    REAL(write);
    ssize_t total = 0;
    for (int i = 0; i < count && n > 0; ++i) {
        const size_t piece = iov[i].iov_len < static_cast<size_t>(n) ? iov[i].iov_len : size_t(n);
        const ssize_t done = real_write(fd, iov[i].iov_base, piece);
        if (done < 0) return total > 0 ? total : done;
        total += done;
        n -= done;
        if (static_cast<size_t>(done) < piece) break;
    }
    return total;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    REAL(pwrite);
    if (!IsWatched(fd)) return real_pwrite(fd, buf, count, offset);
    fdState[fd].store(2);
    const long long n = Room(fd, static_cast<long long>(count));
    if (n < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_pwrite(fd, buf, static_cast<size_t>(n), offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    REAL(pwrite64);
    if (!IsWatched(fd)) return real_pwrite64(fd, buf, count, offset);
    fdState[fd].store(2);
    const long long n = Room(fd, static_cast<long long>(count));
    if (n < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_pwrite64(fd, buf, static_cast<size_t>(n), offset);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    REAL(fwrite);
    const int fd = ::fileno(stream);
    if (!IsWatched(fd) || size == 0) return real_fwrite(data, size, count, stream);
    fdState[fd].store(2);
    const long long n = Room(fd, static_cast<long long>(size * count));
    if (n < 0) {
        errno = ENOSPC;
        return 0;
    }
    const size_t whole = static_cast<size_t>(n) / size;
    const size_t done = real_fwrite(data, size, whole, stream);
    if (done < count) errno = ENOSPC;
    return done;
}

int fsync(int fd) {
    REAL(fsync);
    if (IsWatched(fd) && Settings().failSync) {
        Report("ENOSPC-fsync", fdPath[fd]);
        errno = ENOSPC;
        return -1;
    }
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (IsWatched(fd) && Settings().failSync) {
        Report("ENOSPC-fsync", fdPath[fd]);
        errno = ENOSPC;
        return -1;
    }
    return real_fdatasync(fd);
}

int close(int fd) {
    REAL(close);
    const bool written = fd >= 0 && fd < kMaxFd && fdState[fd].exchange(0) == 2;
    const int rc = real_close(fd);
    if (rc == 0 && written && Settings().failClose) {
        Report("ENOSPC-close", fdPath[fd]);
        errno = ENOSPC;
        return -1;
    }
    return rc;
}

int fclose(FILE* stream) {
    REAL(fclose);
    const int fd = ::fileno(stream);
    const bool written = fd >= 0 && fd < kMaxFd && fdState[fd].exchange(0) == 2;
    const int rc = real_fclose(stream);
    if (rc == 0 && written && Settings().failClose) {
        Report("ENOSPC-close", fdPath[fd]);
        errno = ENOSPC;
        return EOF;
    }
    return rc;
}

// A file made without a name (O_TMPFILE) is watched from the moment it takes
// a watched name through its /proc/self/fd link, if its folder was not
// watched already (then it stays as it was, written to or not).
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    const int fd = ReopenedDescriptor(from);
    char joined[kPathSize];
    const char* full = Joined(toDir, to, joined);
    const char* target = Settings().rename;
    const std::size_t length = full != nullptr ? std::strlen(full) : 0;
    if (fd >= 0 && target != nullptr && full != nullptr && std::strstr(full, target) != nullptr &&
        !(length >= 4 && std::strcmp(full + length - 4, ".tmp") == 0)) {
        Report("ENOSPC-rename", full);
        errno = ENOSPC;
        return -1;
    }
    const int result = real_linkat(fromDir, from, toDir, to, flags);
    if (result == 0 && fd >= 0 && !IsWatched(fd)) Track(fd, full);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    const char* target = Settings().rename;
    char joined[kPathSize];
    const char* full = Joined(toDir, to, joined);
    if (target != nullptr && full != nullptr && std::strstr(full, target) != nullptr) {
        Report("ENOSPC-rename", full);
        errno = ENOSPC;
        return -1;
    }
    return real_renameat(fromDir, from, toDir, to);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    const char* target = Settings().rename;
    if (target != nullptr && to != nullptr && std::strstr(to, target) != nullptr) {
        Report("ENOSPC-rename", to);
        errno = ENOSPC;
        return -1;
    }
    return real_rename(from, to);
}

}  // extern "C"
