// A second user for the tests that act as one: root forks a child that
// becomes nobody (65534), which owns nothing and belongs to no group of ours.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace other_user {

constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

// Turns the calling process into the other user for good; false when it
// cannot. Call it in a forked child only.
inline bool Become() {
    return ::setresgid(kGid, kGid, kGid) == 0 && ::setresuid(kUid, kUid, kUid) == 0;
}

// Why a case cannot act as the other user in `dir`, or an empty string when
// it can: this process must be root, and the other user must be able to
// reach dir, which fails when a folder above it (a private $TMPDIR, say) is
// closed to others. Check after giving dir the modes the case needs.
inline std::string CannotWorkIn(const std::string& dir) {
    if (::geteuid() != 0) return "needs root to act as a second user";
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork to act as a second user";
    if (child == 0) ::_exit(!Become() ? 2 : ::access(dir.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the second user's probe did not end";
    switch (WEXITSTATUS(status)) {
        case 0:
            return "";
        case 1:
            return "the second user (nobody) cannot reach " + dir +
                   ": a folder above it is closed to others (TMPDIR of mode 0700?)";
        default:
            return "cannot become the second user (nobody)";
    }
}

}  // namespace other_user
