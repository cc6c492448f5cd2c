// The private directory of a fuzz target: made with mkdtemp under
// $FUZZ_SCRATCH_BASE, /dev/shm or the temporary directory when first asked for, emptied between
// inputs by the target, and removed when the process exits normally. A crashed run leaves it behind
// (its path is in the fuzzer's log).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& ScratchDirectory() {
    struct Directory {
        std::string path;
        Directory() {
            // FUZZ_SCRATCH_BASE when set; else a memory file system where
            // there is one: the runs write and sync many small files, which on
            // a disk costs most of their time.
            const char* given = std::getenv("FUZZ_SCRATCH_BASE");
            const char* tmp = std::getenv("TMPDIR");
            std::string base = given != nullptr && *given != '\0' ? given
                               : ::access("/dev/shm", W_OK) == 0  ? "/dev/shm"
                               : tmp != nullptr && *tmp != '\0'   ? tmp
                                                                  : "/tmp";
            std::string pattern = base + "/fuzz-scratch-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            // The canonical path, so that paths the target checks compare by prefix.
            path = std::filesystem::canonical(pattern).string();
        }
        ~Directory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Directory directory;
    return directory.path;
}

// Removes everything inside the directory, keeping the directory itself.
inline void EmptyDirectory(const std::string& dir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace fuzz
