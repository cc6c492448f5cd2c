/*
 * Derives the folders that stand in for a Windows machine from environment variables and creates
 * them on demand. MachineRoot picks the root and the other paths are built on it; the variables
 * are read again on each call. The two Win32 queries pass their path to CopyDirectory, which makes
 * the folder before reporting it.
 */
#include "win/machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win/error.h"
#include "win/filesystem.h"

namespace win {
namespace {

std::string FromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

UINT CopyDirectory(const std::string& dir, LPSTR buffer, UINT size);

}  // namespace

// Creates missing parents first by recursion: for /a/b/c with only /a present, it makes /a/b, then
// /a/b/c.
bool EnsureDirectory(const std::string& path, mode_t mode) {
    auto& fs = Files();
    struct stat st;
    if (fs.Stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash), mode))
        return false;
    // EEXIST counts as success because another process may have made the folder since the Stat.
    if (fs.MakeDirectory(path.c_str(), mode) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno, path.c_str());
        return false;
    }
    return true;
}

namespace {

// For the 10-character path /r/windows, a buffer under 11 bytes returns 11, success returns 10
// without the terminator, and failure to create returns 0.
UINT CopyDirectory(const std::string& dir, LPSTR buffer, UINT size) {
    // A buffer too small is told so before anything is made.
    if (buffer == nullptr || size < dir.size() + 1) return static_cast<UINT>(dir.size() + 1);
    // The root comes first so that it gets mode 0700.
    if (!EnsureMachineRoot() || !EnsureDirectory(dir)) return 0;
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}

}  // namespace

std::string MachineRoot() {
    std::string root = FromEnv("SETUP_ROOT");
    // SETUP_ROOT wins, then XDG_DATA_HOME, then HOME; an empty variable counts as unset.
    if (root.empty()) {
        std::string data = FromEnv("XDG_DATA_HOME");
        if (data.empty()) {
            std::string home = FromEnv("HOME");
            data = (home.empty() ? std::string(".") : home) + "/.local/share";
        }
        root = WithoutTrailingSlashes(data) + "/setup-machine";
    }
    return WithoutTrailingSlashes(root);
}

bool EnsureMachineRoot() { return EnsureDirectory(MachineRoot(), 0700); }

std::string WindowsDirectory() { return MachineRoot() + "/windows"; }

std::string SystemDirectory() { return MachineRoot() + "/windows/system32"; }

}  // namespace win

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return win::CopyDirectory(win::WindowsDirectory(), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return win::CopyDirectory(win::SystemDirectory(), lpBuffer, uSize);
}
