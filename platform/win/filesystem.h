// The one place where the layer's file calls reach the operating system.
//
// Every file and directory call of the layer (CreateFileA and its kin, the
// version reader, temporary names) goes through the current FileSystem, so a
// test can install one that fails chosen calls (a full disk, a file that
// vanishes) and watch how a program copes. The registry database is not
// covered: SQLite does its own file access.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;  // lseek
    virtual int Truncate(int fd, off_t length) = 0;            // ftruncate
    virtual int Sync(int fd) = 0;                              // fsync
    virtual int Lock(int fd, int operation) = 0;               // flock
    virtual int StatHandle(int fd, struct stat* st) = 0;       // fstat
    virtual int Stat(const char* path, struct stat* st) = 0;
    virtual int Chmod(const char* path, mode_t mode) = 0;
    virtual int Unlink(const char* path) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    virtual int MakeDirectory(const char* path, mode_t mode) = 0;  // mkdir
    virtual int RemoveDirectory(const char* path) = 0;             // rmdir
};

// The file system that every call uses now.
FileSystem& Files();
// The real one, straight to the operating system.
FileSystem& PosixFiles();
// Makes `fs` the current file system; nullptr restores the real one. The
// caller keeps ownership and keeps `fs` alive while it is installed. Install
// before the calls that should see it start, not while they run.
void SetFileSystem(FileSystem* fs);

}  // namespace win
