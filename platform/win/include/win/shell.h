// The shell's "open" verb: hand a file to the desktop's default application.
#pragma once

#include <functional>
#include <string>

#include "win/types.h"

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

// lpOperation "open" (or nullptr): starts the opener program with lpFile as
// its one argument, directly (no shell reads the name), and does not wait for
// it. The opener is $SETUP_SHELL_OPEN when set, else xdg-open, found on PATH.
// hwnd, lpParameters, lpDirectory and nShowCmd are ignored. Returns a value
// above 32 when the opener was started, ERROR_FILE_NOT_FOUND when it could not
// be, SE_ERR_NOASSOC for any other verb.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int nShowCmd);

namespace win {

// Replaces the opener for "open" inside this process (a test records what was
// opened); the handler returns whether it succeeded. An empty handler restores
// the real opener.
using ShellOpenHandler = std::function<bool(const std::string& file)>;
void SetShellOpenHandler(ShellOpenHandler handler);

}  // namespace win
