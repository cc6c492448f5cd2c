// HOME and the XDG folders of this process, and of every process it starts,
// pointed into a fresh folder that only this user can enter, so that nothing a
// test runs (Qt's settings, a sound server's cookie, a program's own files)
// lands in the real home.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class PrivateHome {
public:
    // Makes the folder below $TMPDIR (or /tmp) and sets HOME, XDG_CONFIG_HOME,
    // XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR (mode
    // 0700) to folders inside it; whatever they held before is overridden.
    // Throws std::runtime_error when the folder cannot be made.
    PrivateHome();
    // Removes the folder with everything in it; a child forked from this
    // process leaves it alone.
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_;
};

}  // namespace test_support
