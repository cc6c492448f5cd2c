// Loading shared libraries and finding their entry points by name.
//
// Libraries are loaded by absolute path only: the caller decides where the
// file comes from, and nothing is ever picked up from the current directory.
#pragma once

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
