// HOME and the XDG folders of this process, and of every process it starts,
// pointed into a fresh folder that only this user can enter, so that nothing a
// test runs (Qt's settings, a sound server's cookie, a program's own files)
// lands in the real home.
#pragma once

#include <string>

#include "scratch_dir.h"

namespace test_support {

class PrivateHome {
public:
    // Makes the folder below $TMPDIR (or /tmp) and sets HOME, XDG_CONFIG_HOME,
    // XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR (mode
    // 0700) to folders inside it; whatever they held before is overridden.
    // Throws std::runtime_error when the folder cannot be made.
    PrivateHome();
    // The folder goes with everything in it when the home does; a child
    // forked from this process leaves it alone.
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    scratch::Dir dir_{"test-home"};
};

}  // namespace test_support
