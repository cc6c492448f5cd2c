// A file system for fuzz targets that carry out scripts: every call that names
// a path outside one directory fails with EACCES, so that whatever paths an
// input names, nothing outside that directory is created, changed, removed or
// opened. Paths are judged by their text (relative ones against the current
// directory), which holds because nothing the targets run creates symbolic
// links. Calls on open descriptors pass through.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include "win/filesystem.h"

namespace fuzz {

class ConfinedFiles final : public win::FileSystem {
  public:
    // REQUIRES: `root` is absolute and canonical.
    explicit ConfinedFiles(std::string root) : root_(std::move(root)) {}

    bool Inside(const char* path) const {
        if (path == nullptr || *path == '\0') return false;
        std::error_code error;
        std::filesystem::path p(path);
        if (p.is_relative()) p = std::filesystem::current_path(error) / p;
        if (error) return false;
        const std::string n = p.lexically_normal().string();
        return n == root_ || (n.size() > root_.size() && n.compare(0, root_.size(), root_) == 0 &&
                              n[root_.size()] == '/');
    }

    int Open(const char* path, int flags, mode_t mode) override {
        return Inside(path) ? real().Open(path, flags, mode) : Refuse();
    }
    int Close(int fd) override { return real().Close(fd); }
    ssize_t Read(int fd, void* buf, size_t count) override { return real().Read(fd, buf, count); }
    ssize_t ReadAt(int fd, void* buf, size_t count, off_t offset) override {
        return real().ReadAt(fd, buf, count, offset);
    }
    ssize_t Write(int fd, const void* buf, size_t count) override {
        return real().Write(fd, buf, count);
    }
    off_t Seek(int fd, off_t offset, int whence) override { return real().Seek(fd, offset, whence); }
    int Truncate(int fd, off_t length) override { return real().Truncate(fd, length); }
    int Sync(int) override { return 0; }  // nothing here needs to reach the disk
    int Lock(int fd, int operation) override { return real().Lock(fd, operation); }
    int StatHandle(int fd, struct stat* st) override { return real().StatHandle(fd, st); }
    int Stat(const char* path, struct stat* st) override {
        return Inside(path) ? real().Stat(path, st) : Refuse();
    }
    int Chmod(const char* path, mode_t mode) override {
        return Inside(path) ? real().Chmod(path, mode) : Refuse();
    }
    int Unlink(const char* path) override { return Inside(path) ? real().Unlink(path) : Refuse(); }
    int Rename(const char* from, const char* to) override {
        return Inside(from) && Inside(to) ? real().Rename(from, to) : Refuse();
    }
    int MakeDirectory(const char* path, mode_t mode) override {
        return Inside(path) ? real().MakeDirectory(path, mode) : Refuse();
    }
    int RemoveDirectory(const char* path) override {
        return Inside(path) ? real().RemoveDirectory(path) : Refuse();
    }

  private:
    static win::FileSystem& real() { return win::PosixFiles(); }
    static int Refuse() {
        errno = EACCES;
        return -1;
    }

    std::string root_;
};

}  // namespace fuzz
