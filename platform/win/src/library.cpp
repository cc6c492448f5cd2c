/*
 * Maps the Win32 module calls onto the dynamic loader, so a loaded HMODULE is the pointer dlopen
 * returned. LoadLibraryA starts from a path, while MemoryLibrary copies bytes into an anonymous
 * file, seals it and loads it by descriptor, so Create must succeed before Load. GetProcAddress
 * and FreeLibrary treat the handle from GetModuleHandleA(nullptr) as the program itself.
 */
#include "win/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/resource.h"

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    std::string path = NativePath(lpLibFileName != nullptr ? lpLibFileName : "");
    // Only absolute paths go on, since dlopen would search the library directories for a bare
    // name.
    if (path.empty() || path[0] != '/') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    if (win::Files().Stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr || lpProcName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // RTLD_DEFAULT does not reach libraries opened with RTLD_LOCAL; their symbols need their own
    // handle.
    void* handle = hModule == GetModuleHandleA(nullptr) ? RTLD_DEFAULT : hModule;
    ::dlerror();
    void* symbol = ::dlsym(handle, lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == GetModuleHandleA(nullptr)) return TRUE;
    if (hLibModule == nullptr || ::dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace win {

bool MemoryLibrary::Create(const std::string& name, const void* bytes, std::size_t size) {
    Reset();
    // F_ADD_SEALS below would be refused without MFD_ALLOW_SEALING.
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const auto* at = static_cast<const char*>(bytes);
    // One write may take only part: if 6 of 10 bytes go out, the next round sends the other 4.
    for (std::size_t left = size; left > 0;) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        SetLastErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    // Stored only once sealed, so a failed Create leaves the object empty.
    fd_ = fd;
    return true;
}

void MemoryLibrary::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

HMODULE MemoryLibrary::Load() const {
    if (fd_ < 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The loader opens the path, which leads to this very file whatever
    // happens in any folder meanwhile.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

}  // namespace win
