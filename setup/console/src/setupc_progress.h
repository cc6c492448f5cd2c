// One line of progress on standard error while a run goes, shown only when
// standard error is a terminal: files N of M, bytes, rate and time left. It
// never touches standard output, so the log there stays as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace setupc {

class TerminalProgress {
public:
    // Shown when standard error is a terminal (or when `force`, for tests).
    explicit TerminalProgress(bool force = false);
    ~TerminalProgress() { Clear(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool Shown() const { return enabled_; }
    void Totals(std::uint64_t files, std::uint64_t bytes);
    // A file (or step) starts; counted from 1.
    void NextFile();
    void Bytes(std::uint64_t done);
    void Lines(int done, int total);
    // Takes the line away (before other output, and at the end); the next
    // update draws it again.
    void Clear();

    // The text of the line for the given state, without terminal controls.
    static std::string Text(std::uint64_t file, std::uint64_t files, std::uint64_t bytes,
                            std::uint64_t totalBytes, double seconds, int line, int lines);

private:
    // At most a few times a second, unless `now`.
    void Draw(bool now = false);

    bool enabled_ = false;
    bool drawn_ = false;
    std::uint64_t files_ = 0, file_ = 0, bytes_ = 0, totalBytes_ = 0;
    int line_ = 0, lines_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace setupc
