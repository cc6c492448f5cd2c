// Loading shared libraries and finding their entry points by name.
//
// Libraries are loaded by absolute path only: the caller decides where the
// file comes from, and nothing is ever picked up from the current directory.
#pragma once

#include <cstddef>
#include <string>

#include "win/types.h"

// Loads the library at an absolute path (with '\' read as '/'), resolving all
// its symbols now; nullptr on failure with ERROR_MOD_NOT_FOUND (missing file or
// a relative name) or ERROR_BAD_EXE_FORMAT (a file that is no loadable
// library). Each successful call must be matched by one FreeLibrary; once the
// last one is freed, a new LoadLibraryA loads the file afresh.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// The exported function of that name, or nullptr with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

namespace win {

// A library's bytes held in an anonymous file in memory and loaded from
// there. The file exists in no folder, so nobody can put another file in its
// place between two loads; once filled it is sealed, so that not even a
// process that reaches it through /proc can change it. Load may be called
// again after every earlier load was freed: the library is then mapped afresh
// from the same memory. Not thread-safe; the owner keeps it alive while a
// library loaded from it is in use.
class MemoryLibrary {
public:
    MemoryLibrary() = default;
    ~MemoryLibrary() { Reset(); }
    MemoryLibrary(const MemoryLibrary&) = delete;
    MemoryLibrary& operator=(const MemoryLibrary&) = delete;

    // Copies `size` bytes into a new anonymous file named `name` (shown in the
    // process's memory map as "/memfd:NAME"), replacing what was held before.
    // False with the last error set when the file cannot be made or filled.
    bool Create(const std::string& name, const void* bytes, std::size_t size);
    bool Created() const { return fd_ >= 0; }
    // Lets go of the bytes; libraries already loaded stay mapped.
    void Reset();
    // Loads the library, resolving all its symbols now: LoadLibraryA's
    // result and errors (ERROR_MOD_NOT_FOUND when nothing is held).
    HMODULE Load() const;

private:
    int fd_ = -1;
};

}  // namespace win
