// A file system for fuzz targets that carry out scripts: every call that names
// a path outside one directory fails with EACCES, so that whatever paths an
// input names, nothing outside that directory is created, changed, removed or
// opened. Paths are judged by their text (relative ones against the current
// directory); a name relative to an open folder by the folder's real path.
// The folders above the directory may be opened as paths and looked at, since
// every walk through folders starts at the root. A symbolic link may be made
// only when its target, read as text from the link's folder, lies inside, so
// that the text of a path keeps telling where it leads. Calls on open
// descriptors of files pass through.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "win/filesystem.h"

namespace fuzz {

class ConfinedFiles final : public win::ForwardingFileSystem {
public:
    // REQUIRES: `root` is absolute and canonical.
    explicit ConfinedFiles(std::string root) : root_(std::move(root)) {}

    bool Inside(const char* path) const {
        const std::string n = Normal(path);
        return !n.empty() && Within(n);
    }
    // Inside, or one of the folders on the way to the directory.
    bool InsideOrAbove(const char* path) const {
        const std::string n = Normal(path);
        if (n.empty()) return false;
        return Within(n) || n == "/" ||
               (root_.size() > n.size() && root_.compare(0, n.size(), n) == 0 &&
                root_[n.size()] == '/');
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
    int CreateNew(const char* dir, const char* path, mode_t mode,
                  const std::function<void(int)>& made) override {
        return Inside(path) ? Next().CreateNew(dir, path, mode, made) : Refuse();
    }

    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
        const std::string path = PathAt(dir, name);
        const bool allowed =
            (flags & O_PATH) != 0 ? InsideOrAbove(path.c_str()) : Inside(path.c_str());
        return allowed ? Next().OpenAt(dir, name, flags, mode) : Refuse();
    }
    int StatAt(int dir, const char* name, struct stat* st, int flags) override {
        return InsideOrAbove(PathAt(dir, name).c_str()) ? Next().StatAt(dir, name, st, flags)
                                                        : Refuse();
    }
    ssize_t ReadLinkAt(int dir, const char* name, char* buf, size_t size) override {
        return InsideOrAbove(PathAt(dir, name).c_str()) ? Next().ReadLinkAt(dir, name, buf, size)
                                                        : Refuse();
    }
    int MakeDirectoryAt(int dir, const char* name, mode_t mode) override {
        return Inside(PathAt(dir, name).c_str()) ? Next().MakeDirectoryAt(dir, name, mode)
                                                 : Refuse();
    }
    int UnlinkAt(int dir, const char* name, int flags) override {
        return Inside(PathAt(dir, name).c_str()) ? Next().UnlinkAt(dir, name, flags) : Refuse();
    }
    int RenameAt(int fromDir, const char* from, int toDir, const char* to) override {
        return Inside(PathAt(fromDir, from).c_str()) && Inside(PathAt(toDir, to).c_str())
                   ? Next().RenameAt(fromDir, from, toDir, to)
                   : Refuse();
    }
    int SetTimesAt(int dir, const char* name, const struct timespec times[2], int flags) override {
        return Inside(PathAt(dir, name).c_str()) ? Next().SetTimesAt(dir, name, times, flags)
                                                 : Refuse();
    }
    int SymlinkAt(const char* target, int dir, const char* name) override {
        const std::string link = PathAt(dir, name);
        if (!Inside(link.c_str()) || target == nullptr || *target == '\0') return Refuse();
        const std::filesystem::path folder =
            std::filesystem::path(Normal(link.c_str())).parent_path();
        const std::string leads =
            target[0] == '/' ? std::string(target) : (folder / target).string();
        return Inside(leads.c_str()) ? Next().SymlinkAt(target, dir, name) : Refuse();
    }
    int CreateNewAt(int dir, const char* name, mode_t mode,
                    const std::function<void(int)>& made) override {
        return Inside(PathAt(dir, name).c_str()) ? Next().CreateNewAt(dir, name, mode, made)
                                                 : Refuse();
    }

private:
    static int Refuse() {
        errno = EACCES;
        return -1;
    }

    // The path as text, absolute and without "." and ".." (and without a
    // trailing '/'); empty when there is none.
    static std::string Normal(const char* path) {
        if (path == nullptr || *path == '\0') return {};
        std::error_code error;
        std::filesystem::path p(path);
        if (p.is_relative()) p = std::filesystem::current_path(error) / p;
        if (error) return {};
        std::string n = p.lexically_normal().string();
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        return n;
    }

    bool Within(const std::string& n) const {
        return n == root_ || (n.size() > root_.size() && n.compare(0, root_.size(), root_) == 0 &&
                              n[root_.size()] == '/');
    }

    // What `name` names from the open folder `dir`: by the folder's real
    // path (empty when it cannot be told).
    static std::string PathAt(int dir, const char* name) {
        if (name == nullptr) return {};
        if (name[0] == '/' || dir == AT_FDCWD) return name;
        char folder[4096];
        const std::string fdPath = "/proc/self/fd/" + std::to_string(dir);
        const ssize_t n = ::readlink(fdPath.c_str(), folder, sizeof folder - 1);
        if (n <= 0 || folder[0] != '/') return {};
        return std::string(folder, static_cast<std::size_t>(n)) + "/" + name;
    }

    std::string root_;
};

}  // namespace fuzz
