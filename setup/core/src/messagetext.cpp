/*
 * Turns system errors and arbitrary text into single-line messages fit to show. LastErrorReason
 * builds on LastErrorText and falls back to the bare code; VisibleText walks its input as UTF-8
 * and escapes what a terminal would act on. The error functions depend on the thread's last-error
 * code, so they must be called before another system call replaces it.
 */
#include "setup/messagetext.h"

#include <cstdint>
#include <cstdio>

#include "win/error.h"

namespace setup {

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char buffer[1024];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    // LastErrorReason relies on this: it asks GetLastError again once the text has turned out
    // empty.
    SetLastError(code);
    // A text of several lines reads as one: its lines are joined by a blank.
    std::string text;
    for (DWORD i = 0; i < length; ++i) {
        if (buffer[i] != '\r' && buffer[i] != '\n')
            text += buffer[i];
        else if (buffer[i] == '\n' && i + 1 < length && !text.empty() && text.back() != ' ')
            text += ' ';
    }
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (2 to 4) and its code
// point; 0 when there is none.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, std::uint32_t& point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop reads on, so a sequence cut off by the end of the text counts as
    // malformed.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not well formed.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, the table rejects points that a shorter form could hold: E0 80 80 yields
    // 0, below the 0x800 that three bytes must reach.
    if (point < kSmallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

bool TerminalActsOn(std::uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
           point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

// Gives a non-empty reason in each case: without a system text for code 1234 it reads "error
// 1234".
std::string LastErrorReason() {
    std::string text = LastErrorText();
    return text.empty() ? "error " + std::to_string(GetLastError()) : text;
}

// Control bytes, DEL and malformed bytes become \x and two hex digits, so an escape byte shows as
// "\x1b" and a line feed as "\x0a"; other ASCII and harmless UTF-8 pass unchanged. The result can
// be up to four times as long as the input.
std::string VisibleText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string r;
    r.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        r += "\\x";
        r += kHex[c >> 4];
        r += kHex[c & 0x0F];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            r += static_cast<char>(c);
            ++i;
        } else {
            std::uint32_t point = 0;
            const std::size_t length = Utf8Sequence(text, i, point);
            if (length == 0) {
                escape(c);
                ++i;
                continue;
            }
            for (std::size_t k = 0; k < length; ++k) {
                if (TerminalActsOn(point))
                    escape(static_cast<unsigned char>(text[i + k]));
                else
                    r += text[i + k];
            }
            i += length;
        }
    }
    return r;
}

}  // namespace setup
