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

class ConfinedFiles final : public win::ForwardingFileSystem {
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
        return Inside(path) ? Next().Open(path, flags, mode) : Refuse();
    }
    int Sync(int) override { return 0; }  // nothing here needs to reach the disk
    int Stat(const char* path, struct stat* st) override {
        return Inside(path) ? Next().Stat(path, st) : Refuse();
    }
    int LinkStat(const char* path, struct stat* st) override {
        return Inside(path) ? Next().LinkStat(path, st) : Refuse();
    }
    ssize_t ReadLink(const char* path, char* buf, size_t size) override {
        return Inside(path) ? Next().ReadLink(path, buf, size) : Refuse();
    }
    int Chmod(const char* path, mode_t mode) override {
        return Inside(path) ? Next().Chmod(path, mode) : Refuse();
    }
    int Unlink(const char* path) override { return Inside(path) ? Next().Unlink(path) : Refuse(); }
    int Rename(const char* from, const char* to) override {
        return Inside(from) && Inside(to) ? Next().Rename(from, to) : Refuse();
    }
    int MakeDirectory(const char* path, mode_t mode) override {
        return Inside(path) ? Next().MakeDirectory(path, mode) : Refuse();
    }
    int RemoveDirectory(const char* path) override {
        return Inside(path) ? Next().RemoveDirectory(path) : Refuse();
    }

private:
    static int Refuse() {
        errno = EACCES;
        return -1;
    }

    std::string root_;
};

}  // namespace fuzz
