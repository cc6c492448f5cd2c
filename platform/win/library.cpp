/*
 * Maps the module calls onto dlopen, dlsym and dlclose, with a loaded module's handle being the
 * dlopen handle itself. The handle that GetModuleHandleA(nullptr) gives is the exception: lookups
 * on it search the global symbol scope and freeing it does nothing. Failures return null or FALSE
 * and leave the reason in the last error.
 */
#include "win/library.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/resource.h"

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    std::string path = NativePath(lpLibFileName != nullptr ? lpLibFileName : "");
    if (path.empty() || path[0] != '/') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    // A directory counts as a missing module, which leaves ERROR_BAD_EXE_FORMAT for files that
    // dlopen itself refuses.
    if (win::Files().Stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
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
    // Tested first so that this handle never reaches dlclose.
    if (hLibModule == GetModuleHandleA(nullptr)) return TRUE;
    if (hLibModule == nullptr || ::dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
