#include "win/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "rtl/sysutils.h"
#include "win/error.h"

extern char** environ;

namespace {

std::mutex handlerMutex;
win::ShellOpenHandler handler;

HINSTANCE Result(std::intptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

// Starts the opener on `file` without waiting for it; a detached thread reaps
// it so that no zombie is left behind.
bool StartOpener(const std::string& file) {
    const char* env = std::getenv("SETUP_SHELL_OPEN");
    std::string opener = env != nullptr && *env != '\0' ? env : "xdg-open";
    // A name that starts with '-' must not be read as an option.
    std::string arg = !file.empty() && file[0] == '-' ? "./" + file : file;
    char* argv[] = {opener.data(), arg.data(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int) {
    if (lpOperation != nullptr && std::string(lpOperation) != "open") {
        SetLastError(SE_ERR_NOASSOC);
        return Result(SE_ERR_NOASSOC);
    }
    std::string file = NativePath(lpFile != nullptr ? lpFile : "");
    win::ShellOpenHandler h;
    {
        std::lock_guard lock(handlerMutex);
        h = handler;
    }
    bool ok = h ? h(file) : StartOpener(file);
    if (!ok) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Result(ERROR_FILE_NOT_FOUND);
    }
    return Result(42);
}

namespace win {

void SetShellOpenHandler(ShellOpenHandler h) {
    std::lock_guard lock(handlerMutex);
    handler = std::move(h);
}

}  // namespace win
