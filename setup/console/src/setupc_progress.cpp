/*
 * Keeps the latest counts of a run and redraws them as one line that overwrites itself. The update
 * methods store their numbers and call Draw, which limits how often it writes and has Text compose
 * the line. No timer is involved, so the line changes only when an update arrives. Clear must run
 * before other output, or that output lands on the same terminal row.
 */
#include "setupc_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace setupc {

namespace {

constexpr auto kRefresh = std::chrono::milliseconds(250);

std::string Size(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
    else if (bytes >= 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

std::string Duration(double seconds) {
    // Adding 0.5 before the cut rounds to the nearest second: 59.6 becomes 60 and shows as 1:00,
    // 3725 as 1:02:05.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

TerminalProgress::TerminalProgress(bool force) : enabled_(force || ::isatty(STDERR_FILENO)) {}

std::string TerminalProgress::Text(std::uint64_t file, std::uint64_t files, std::uint64_t bytes,
                                   std::uint64_t totalBytes, double seconds, int line, int lines) {
    std::string text;
    if (files > 0)
        text = "files " + std::to_string(file) + " of " + std::to_string(files);
    else if (lines > 0)
        text = "line " + std::to_string(line) + " of " + std::to_string(lines) +
               (file > 0 ? ", files " + std::to_string(file) : "");
    if (totalBytes > 0) {
        text += ", " + Size(static_cast<double>(bytes)) + " of " +
                Size(static_cast<double>(totalBytes));
        // The first half second gives no steady rate, and the two tests keep both divisors above
        // zero. With 1 MiB of 4 MiB done in 2 s the rate is 512 KiB/s, and the remaining 3 MiB
        // take 0:06.
        if (seconds >= 0.5 && bytes > 0) {
            const double rate = bytes / seconds;
            text += ", " + Size(rate) + "/s, " +
                    Duration(static_cast<double>(totalBytes - std::min(bytes, totalBytes)) / rate) +
                    " left";
        }
    } else if (files > 0 && file > 0 && seconds >= 0.5) {
        // Without bytes (a removal) the time left follows the files.
        text += ", " +
                Duration(seconds / file * static_cast<double>(files - std::min(file, files))) +
                " left";
    }
    return text;
}

void TerminalProgress::Totals(std::uint64_t files, std::uint64_t bytes) {
    files_ = files;
    totalBytes_ = bytes;
    // The clock restarts here, so time spent before the totals were known does not lower the rate.
    start_ = std::chrono::steady_clock::now();
    Draw(true);
}

void TerminalProgress::NextFile() {
    ++file_;
    Draw();
}

void TerminalProgress::Bytes(std::uint64_t done) {
    bytes_ = done;
    Draw();
}

void TerminalProgress::Lines(int done, int total) {
    line_ = done;
    lines_ = total;
    Draw();
}

void TerminalProgress::Draw(bool now) {
    if (!enabled_) return;
    const auto t = std::chrono::steady_clock::now();
    // After Clear drawn_ is false, so the next update draws at once instead of waiting out the
    // interval.
    if (!now && drawn_ && t - drawnAt_ < kRefresh) return;
    drawnAt_ = t;
    const double seconds = std::chrono::duration<double>(t - start_).count();
    // The file count is capped at the total, so an eleventh NextFile of 10 still shows "files 10
    // of 10".
    const std::string text = Text(std::min(file_, files_ > 0 ? files_ : file_), files_, bytes_,
                                  totalBytes_, seconds, line_, lines_);
    if (text.empty()) return;
    // Buffered log text has to reach the terminal first, or it would appear behind the progress
    // line.
    std::fflush(stdout);
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fflush(stdout);
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace setupc
