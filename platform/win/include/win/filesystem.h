// The one place where the layer's file calls reach the operating system.
//
// Every file and directory call of the layer (CreateFileA and its kin, the
// replace-file writer, the version reader, temporary names) goes through the
// current FileSystem, so a test can install one that fails chosen calls (a
// full disk, a file that vanishes) and watch how a program copes. Of the
// registry database only its creation comes through here: SQLite reads and
// writes it on its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <functional>
#include <string>

namespace win {

// Each member behaves as the POSIX call it is named after: on failure it
// returns -1 and sets errno. Implementations must be safe to call from any
// thread.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int Open(const char* path, int flags, mode_t mode) = 0;  // open
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buf, size_t count) = 0;
    virtual ssize_t ReadAt(int fd, void* buf, size_t count, off_t offset) = 0;  // pread
    virtual ssize_t Write(int fd, const void* buf, size_t count) = 0;
    // writev: the buffers one after another, in one call.
    virtual ssize_t WriteGather(int fd, const struct iovec* iov, int count) = 0;
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;  // lseek
    virtual int Truncate(int fd, off_t length) = 0;            // ftruncate
    virtual int Sync(int fd) = 0;                              // fsync
    virtual int Lock(int fd, int operation) = 0;               // flock
    virtual int StatHandle(int fd, struct stat* st) = 0;       // fstat
    virtual int Stat(const char* path, struct stat* st) = 0;
    virtual int LinkStat(const char* path, struct stat* st) = 0;             // lstat
    virtual ssize_t ReadLink(const char* path, char* buf, size_t size) = 0;  // readlink
    virtual int ChmodHandle(int fd, mode_t mode) = 0;                        // fchmod
    virtual int ChownHandle(int fd, uid_t owner, gid_t group) = 0;           // fchown
    virtual int SetTimesHandle(int fd, const struct timespec times[2]) = 0;  // futimens
    virtual int Chmod(const char* path, mode_t mode) = 0;
    virtual int Unlink(const char* path) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    // Makes the new file `path` in the folder `dir` for writing, exclusively
    // (EEXIST when the name is taken), and calls `made` with its descriptor
    // once the file exists. Where the file system allows, that is before the
    // file has its name (made with O_TMPFILE, then linked under `path`), so
    // that nothing `made` is to know of can exist unknown to it; elsewhere
    // just after an exclusive create.
    virtual int CreateNew(const char* dir, const char* path, mode_t mode,
                          const std::function<void(int)>& made) = 0;
    virtual int MakeDirectory(const char* path, mode_t mode) = 0;  // mkdir
    virtual int RemoveDirectory(const char* path) = 0;             // rmdir

    // The same relative to an open folder `dir` (AT_FDCWD: the current one),
    // as openat, fstatat, readlinkat, mkdirat, unlinkat and renameat. The
    // walk through folders (win/walk.h) and the writers built on it act only
    // through these, so that what was checked is what is used.
    virtual int OpenAt(int dir, const char* name, int flags, mode_t mode) = 0;
    virtual int StatAt(int dir, const char* name, struct stat* st, int flags) = 0;
    virtual ssize_t ReadLinkAt(int dir, const char* name, char* buf, size_t size) = 0;
    virtual int MakeDirectoryAt(int dir, const char* name, mode_t mode) = 0;
    virtual int UnlinkAt(int dir, const char* name, int flags) = 0;
    virtual int RenameAt(int fromDir, const char* from, int toDir, const char* to) = 0;
    // utimensat and symlinkat.
    virtual int SetTimesAt(int dir, const char* name, const struct timespec times[2],
                           int flags) = 0;
    virtual int SymlinkAt(const char* target, int dir, const char* name) = 0;
    // CreateNew in the open folder `dir`.
    virtual int CreateNewAt(int dir, const char* name, mode_t mode,
                            const std::function<void(int)>& made) = 0;
    // A new file for writing in the folder `dir` that has no name yet (gone
    // with its last descriptor unless LinkHandleAt names it); -1 with errno
    // EOPNOTSUPP where the file system or the process cannot make or later
    // name one.
    virtual int CreateUnnamedAt(int dir, mode_t mode) = 0;
    // Gives the file open as `fd` (made by CreateUnnamedAt) the name `name`
    // in `dir`, exclusively: EEXIST when the name is taken.
    virtual int LinkHandleAt(int fd, int dir, const char* name) = 0;
};

// Passes every call on to another file system (the real one unless told
// otherwise). A test double derives from it and overrides only the calls it
// changes.
class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem* next = nullptr) : next_(next) {}

    int Open(const char* path, int flags, mode_t mode) override {
        return Next().Open(path, flags, mode);
    }
    int Close(int fd) override { return Next().Close(fd); }
    ssize_t Read(int fd, void* buf, size_t count) override { return Next().Read(fd, buf, count); }
    ssize_t ReadAt(int fd, void* buf, size_t count, off_t offset) override {
        return Next().ReadAt(fd, buf, count, offset);
    }
    ssize_t Write(int fd, const void* buf, size_t count) override {
        return Next().Write(fd, buf, count);
    }
    // Written through Write, buffer by buffer, so that a double that
    // overrides Write sees every byte written as it always did.
    ssize_t WriteGather(int fd, const struct iovec* iov, int count) override;
    off_t Seek(int fd, off_t offset, int whence) override {
        return Next().Seek(fd, offset, whence);
    }
    int Truncate(int fd, off_t length) override { return Next().Truncate(fd, length); }
    int Sync(int fd) override { return Next().Sync(fd); }
    int Lock(int fd, int operation) override { return Next().Lock(fd, operation); }
    int StatHandle(int fd, struct stat* st) override { return Next().StatHandle(fd, st); }
    int Stat(const char* path, struct stat* st) override { return Next().Stat(path, st); }
    int LinkStat(const char* path, struct stat* st) override { return Next().LinkStat(path, st); }
    ssize_t ReadLink(const char* path, char* buf, size_t size) override {
        return Next().ReadLink(path, buf, size);
    }
    int ChmodHandle(int fd, mode_t mode) override { return Next().ChmodHandle(fd, mode); }
    int ChownHandle(int fd, uid_t owner, gid_t group) override {
        return Next().ChownHandle(fd, owner, group);
    }
    int SetTimesHandle(int fd, const struct timespec times[2]) override {
        return Next().SetTimesHandle(fd, times);
    }
    int Chmod(const char* path, mode_t mode) override { return Next().Chmod(path, mode); }
    int Unlink(const char* path) override { return Next().Unlink(path); }
    int Rename(const char* from, const char* to) override { return Next().Rename(from, to); }
    // Made the named way through Open, so that a double that overrides Open
    // sees new files as it always did.
    int CreateNew(const char* dir, const char* path, mode_t mode,
                  const std::function<void(int)>& made) override;
    int MakeDirectory(const char* path, mode_t mode) override {
        return Next().MakeDirectory(path, mode);
    }
    int RemoveDirectory(const char* path) override { return Next().RemoveDirectory(path); }

    // Calls on an open folder go on to the next file system as they are,
    // except those that make or rename a file: they go through Open,
    // CreateNew and Rename with the folder's present path, so that a double
    // that overrides those sees every file the writers make, as it always did.
    // A symbolic link is made as it is asked for (SymlinkAt), and takes its
    // name through Rename.
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override;
    int StatAt(int dir, const char* name, struct stat* st, int flags) override {
        return Next().StatAt(dir, name, st, flags);
    }
    ssize_t ReadLinkAt(int dir, const char* name, char* buf, size_t size) override {
        return Next().ReadLinkAt(dir, name, buf, size);
    }
    int MakeDirectoryAt(int dir, const char* name, mode_t mode) override {
        return Next().MakeDirectoryAt(dir, name, mode);
    }
    int UnlinkAt(int dir, const char* name, int flags) override {
        return Next().UnlinkAt(dir, name, flags);
    }
    int RenameAt(int fromDir, const char* from, int toDir, const char* to) override;
    int SetTimesAt(int dir, const char* name, const struct timespec times[2], int flags) override {
        return Next().SetTimesAt(dir, name, times, flags);
    }
    int SymlinkAt(const char* target, int dir, const char* name) override {
        return Next().SymlinkAt(target, dir, name);
    }
    int CreateNewAt(int dir, const char* name, mode_t mode,
                    const std::function<void(int)>& made) override;
    // None: a double sees every new file made the named way (CreateNewAt),
    // as it always did.
    int CreateUnnamedAt(int dir, mode_t mode) override;
    int LinkHandleAt(int fd, int dir, const char* name) override {
        return Next().LinkHandleAt(fd, dir, name);
    }

protected:
    FileSystem& Next();

private:
    FileSystem* next_;
};

// Installs a file system for the length of a scope and restores the real one
// at its end.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

// The file system that every call uses now.
FileSystem& Files();
// The real one, straight to the operating system.
FileSystem& PosixFiles();
// Makes `fs` the current file system; nullptr restores the real one. The
// caller keeps ownership and keeps `fs` alive while it is installed. Install
// before the calls that should see it start, not while they run.
void SetFileSystem(FileSystem* fs);

// The present path of an open folder (AT_FDCWD: the current one) joined with
// `name`; for messages and for doubles that work by path.
std::string PathAt(int dir, const std::string& name);

}  // namespace win
