/*
 * Provides the file operations behind the rest of the platform layer, with one implementation that
 * goes straight to the system calls and one that forwards to another file system. Files() hands
 * out the implementation set with SetFileSystem, or the POSIX one if none is set. Results follow
 * POSIX habits throughout: a negative value means failure with the reason in errno. The forwarding
 * class rebuilds the composite operations from simpler ones such as Open, Write and Rename,
 * turning directory descriptors back into paths where needed.
 */
#include "win/filesystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace win {
namespace {

class PosixFileSystem final : public FileSystem {
public:
    int Open(const char* path, int flags, mode_t mode) override {
        // O_CLOEXEC is added to each open here, so descriptors do not leak into programs started
        // later.
        return ::open(path, flags | O_CLOEXEC, mode);
    }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Read(int fd, void* buf, size_t count) override { return ::read(fd, buf, count); }
    ssize_t ReadAt(int fd, void* buf, size_t count, off_t offset) override {
        return ::pread(fd, buf, count, offset);
    }
    ssize_t Write(int fd, const void* buf, size_t count) override {
        return ::write(fd, buf, count);
    }
    ssize_t WriteGather(int fd, const struct iovec* iov, int count) override {
        return ::writev(fd, iov, count);
    }
    off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
    int Sync(int fd) override { return ::fsync(fd); }
    int Lock(int fd, int operation) override { return ::flock(fd, operation); }
    int StatHandle(int fd, struct stat* st) override { return ::fstat(fd, st); }
    int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
    int LinkStat(const char* path, struct stat* st) override { return ::lstat(path, st); }
    ssize_t ReadLink(const char* path, char* buf, size_t size) override {
        return ::readlink(path, buf, size);
    }
    int ChmodHandle(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int ChownHandle(int fd, uid_t owner, gid_t group) override {
        return ::fchown(fd, owner, group);
    }
    int SetTimesHandle(int fd, const struct timespec times[2]) override {
        return ::futimens(fd, times);
    }
    int Chmod(const char* path, mode_t mode) override { return ::chmod(path, mode); }
    int Unlink(const char* path) override { return ::unlink(path); }
    int Rename(const char* from, const char* to) override { return ::rename(from, to); }
    // Makes the file without a name first, lets `made` work on it, and then links it in, so others
    // never see it half prepared. An existing path is not replaced; the call fails with EEXIST.
    // Where this way is not available the file is created directly under its name.
    int CreateNew(const char* dir, const char* path, mode_t mode,
                  const std::function<void(int)>& made) override {
        int fd = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (made) made(fd);
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            // Linking through /proc gives the unnamed file its name; AT_SYMLINK_FOLLOW is needed
            // to reach the file behind that entry instead of the link itself.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return fd;
            // Saved because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            // A taken name is a final answer. Other errors may only mean that linking does not
            // work here, so they lead on to the named way.
            if (err == EEXIST) {
                errno = err;
                return -1;
            }
        }
        // No file without a name here (or no way to name it): the named way.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // This is a different file from the unnamed one above, so `made` can run twice in one call
        // and must not assume otherwise.
        if (fd >= 0 && made) made(fd);
        return fd;
    }
    int MakeDirectory(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
    int RemoveDirectory(const char* path) override { return ::rmdir(path); }

    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
        return ::openat(dir, name, flags | O_CLOEXEC, mode);
    }
    int StatAt(int dir, const char* name, struct stat* st, int flags) override {
        return ::fstatat(dir, name, st, flags);
    }
    ssize_t ReadLinkAt(int dir, const char* name, char* buf, size_t size) override {
        return ::readlinkat(dir, name, buf, size);
    }
    int MakeDirectoryAt(int dir, const char* name, mode_t mode) override {
        return ::mkdirat(dir, name, mode);
    }
    int UnlinkAt(int dir, const char* name, int flags) override {
        return ::unlinkat(dir, name, flags);
    }
    int RenameAt(int fromDir, const char* from, int toDir, const char* to) override {
        return ::renameat(fromDir, from, toDir, to);
    }
    int SetTimesAt(int dir, const char* name, const struct timespec times[2], int flags) override {
        return ::utimensat(dir, name, times, flags);
    }
    int SymlinkAt(const char* target, int dir, const char* name) override {
        return ::symlinkat(target, dir, name);
    }
    // Same two ways as CreateNew, but relative to an open directory, so the result does not depend
    // on that directory's path staying the same.
    int CreateNewAt(int dir, const char* name, mode_t mode,
                    const std::function<void(int)>& made) override {
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (made) made(fd);
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) return fd;
            const int err = errno;
            ::close(fd);
            if (err == EEXIST) {
                errno = err;
                return -1;
            }
        }
        fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 && made) made(fd);
        return fd;
    }
    int CreateUnnamedAt(int dir, mode_t mode) override {
        // Named later through /proc: without it such a file could never
        // be named.
        static const bool named = ::access("/proc/self/fd", X_OK) == 0;
        // The check runs once per process and its answer is kept. EOPNOTSUPP tells the caller to
        // use another way.
        if (!named) {
            errno = EOPNOTSUPP;
            return -1;
        }
        const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        // These are the ways openat reports that O_TMPFILE is not known or not usable here; they
        // are merged into one code for callers to test.
        if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
        return fd;
    }
    int LinkHandleAt(int fd, int dir, const char* name) override {
        // Large enough: the prefix has 14 characters, an int at most 11, and one is left for the
        // NUL.
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
    }
};

// Null stands for the POSIX implementation, so there is a working file system before anything is
// set.
std::atomic<FileSystem*> current{nullptr};

}  // namespace

// Goes through Open by name, so the creation passes the same point as other opens. The file is
// therefore visible while `made` runs.
int ForwardingFileSystem::CreateNew(const char*, const char* path, mode_t mode,
                                    const std::function<void(int)>& made) {
    const int fd = Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0 && made) made(fd);
    return fd;
}

// Reports unnamed files as unsupported, which leaves callers to create files by name.
int ForwardingFileSystem::CreateUnnamedAt(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}

// Breaks the gather into single Write calls but keeps the contract of writev. For pieces of 10 and
// 20 bytes where the second write takes 5, it stops and returns 15.
ssize_t ForwardingFileSystem::WriteGather(int fd, const struct iovec* iov, int count) {
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (iov[i].iov_len == 0) continue;
        const ssize_t n = Write(fd, iov[i].iov_base, iov[i].iov_len);
        // Bytes already written win over the error: the caller gets the count, and meets the error
        // when it tries the rest.
        if (n < 0) return total > 0 ? total : n;
        total += n;
        if (static_cast<size_t>(n) < iov[i].iov_len) break;
    }
    return total;
}

int ForwardingFileSystem::OpenAt(int dir, const char* name, int flags, mode_t mode) {
    // Only opens that may create a file are turned into a path and sent through Open; the others
    // keep the directory descriptor and go straight on.
    if ((flags & O_CREAT) == 0) return Next().OpenAt(dir, name, flags, mode);
    return Open(PathAt(dir, name).c_str(), flags, mode);
}

int ForwardingFileSystem::RenameAt(int fromDir, const char* from, int toDir, const char* to) {
    // Both ends become full paths so that the move goes through Rename.
    return Rename(PathAt(fromDir, from).c_str(), PathAt(toDir, to).c_str());
}

int ForwardingFileSystem::CreateNewAt(int dir, const char* name, mode_t mode,
                                      const std::function<void(int)>& made) {
    const std::string path = PathAt(dir, name);
    // An empty name makes PathAt return the directory itself.
    return CreateNew(PathAt(dir, "").c_str(), path.c_str(), mode, made);
}

// Finds the present path of an open directory through /proc and appends the name. An absolute name
// is returned unchanged, as the *at calls ignore the directory for those too.
std::string PathAt(int dir, const std::string& name) {
    std::string base;
    if (dir == AT_FDCWD) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
    } else {
        char target[4096];
        const std::string self = "/proc/self/fd/" + std::to_string(dir);
        const ssize_t n = ::readlink(self.c_str(), target, sizeof target);
        // readlink adds no NUL and cuts long targets without an error, so a completely filled
        // buffer is treated as unusable.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof target) base.assign(target, n);
    }
    if (name.empty()) return base.empty() ? "/" : base;
    if (!name.empty() && name.front() == '/') return name;
    // The root is dropped before joining, so "/" and "a" give "/a" and not "//a".
    return (base == "/" ? std::string() : base) + "/" + name;
}

FileSystem& PosixFiles() {
    static PosixFileSystem posix;
    return posix;
}

FileSystem& Files() {
    // Pairs with the release store in SetFileSystem, so a thread that sees the new pointer also
    // sees the object fully set up.
    FileSystem* fs = current.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : PosixFiles();
}

// Only the pointer is stored. The object stays with the caller and must outlive its use; null
// brings back the POSIX one.
void SetFileSystem(FileSystem* fs) { current.store(fs, std::memory_order_release); }

FileSystem& ForwardingFileSystem::Next() { return next_ != nullptr ? *next_ : PosixFiles(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) { SetFileSystem(&fs); }

// Goes back to the POSIX file system and not to one set earlier, so these scopes are not meant to
// be nested.
ScopedFileSystem::~ScopedFileSystem() { SetFileSystem(nullptr); }

}  // namespace win
