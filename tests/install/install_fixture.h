// A machine of its own for each test: a scratch directory that is the current
// directory, the machine root (SETUP_ROOT: Windows directory, system directory,
// registry) and the temporary directory (TMPDIR), so that no test touches the
// user's machine root or sees another test's files.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "win/registry.h"

namespace fixture {

namespace fs = std::filesystem;

class Machine {
public:
    Machine() : root_("SETUP_ROOT", dir / "root"), tmp_("TMPDIR", dir / "tmp"), cwd_(dir.path()) {
        fs::create_directories(dir / "tmp");
        win::CloseRegistry();
    }
    ~Machine() { win::CloseRegistry(); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Files left directly in the temporary directory (temporary archives);
    // the libraries' private directories are not counted.
    std::vector<std::string> TempFilesLeft() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / "tmp"))
            if (!e.is_directory()) left.push_back(e.path().filename().string());
        return left;
    }

    // Every regular file below `directory`, relative to it, sorted.
    static std::vector<std::string> FilesBelow(const std::string& directory) {
        std::vector<std::string> found;
        if (!fs::exists(directory)) return found;
        for (const auto& e : fs::recursive_directory_iterator(directory))
            if (e.is_regular_file()) found.push_back(fs::relative(e.path(), directory).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    scratch::Dir dir;

private:
    scratch::Env root_;
    scratch::Env tmp_;
    scratch::Cwd cwd_;
};

struct Output {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
};

// Runs a command through the shell (arguments quoted by the caller) and
// collects its standard output, and its standard error too when asked.
inline Output Run(const std::string& command, bool withStderr = false) {
    Output r;
    // As from a plain shell: no display and no runtime folder.
    const std::string full = "env -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR timeout 60 " + command +
                             (withStderr ? " 2>&1" : " 2>/dev/null");
    if (FILE* p = popen(full.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return r;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines without those the archiver libraries printed ("zip: ...").
inline std::vector<std::string> WithoutLibraryLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind("zip: ", 0) != 0) kept.push_back(l);
    return kept;
}

}  // namespace fixture
