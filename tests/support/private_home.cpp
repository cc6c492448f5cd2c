/*
 * Builds the folders inside the scratch directory that dir_ has already made when the constructor
 * body starts, and points each variable at its folder only once that folder is ready.
 */
#include "private_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace test_support {

PrivateHome::PrivateHome() {
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        {"XDG_STATE_HOME", "/home/.local/state"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (const auto& f : folders) {
        const std::string dir = path() + f.folder;
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        // create_directories leaves the mode to the umask, so chmod sets 0700 explicitly on the
        // folder itself.
        if (error || ::chmod(dir.c_str(), 0700) != 0)
            throw std::runtime_error("cannot make " + dir);
        ::setenv(f.variable, dir.c_str(), 1);
    }
}

}  // namespace test_support
