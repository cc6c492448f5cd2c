// The machine root: the one directory that stands for this machine's system
// folders and holds the registry database.
//
// It is $SETUP_ROOT when that is set and not empty, else
// $XDG_DATA_HOME/setup-machine, else $HOME/.local/share/setup-machine. The
// variables are read at every call, so a test can point the layer elsewhere.
// Layout: <root>/windows (Windows directory), <root>/windows/system32 (system
// directory), <root>/registry.db (registry). The layer makes the root 0700
// and the folders below it 0755.
#pragma once

#include <sys/types.h>

#include <string>

#include "win/types.h"

namespace win {

// The root without a trailing '/'. Does not create it.
std::string MachineRoot();
// The directories (not created).
std::string WindowsDirectory();
std::string SystemDirectory();
// Creates the directory and its missing parents, each with `mode` (less the
// umask); an existing one is left as it is. False with the last error set
// when that fails (also when a non-directory is in the way).
bool EnsureDirectory(const std::string& path, mode_t mode = 0755);
// Creates the machine root when it does not exist yet: private to its owner
// (0700, missing parents likewise), as the folders of a user's data are, for
// it holds the registry. A root that exists keeps its mode. False with the
// last error set when it cannot be made.
bool EnsureMachineRoot();

}  // namespace win

// Copy the directory (no trailing '/') into lpBuffer and return its length;
// when uSize is too small, return the size needed including the terminator and
// write nothing. 0 with the last error set when the directory cannot be made.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
