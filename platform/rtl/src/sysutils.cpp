/*
 * Provides number, case, trimming and path helpers for byte strings that hold UTF-8. Case mapping
 * decodes each character, maps it in a fixed locale and encodes it again, and SameText compares
 * the lowered results. Both integer readers share one strict parser and differ only in how they
 * answer a failure. The name functions cut a path as written, while the file checks first resolve
 * dots and turn backslashes into slashes.
 */
#include "rtl/sysutils.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <climits>
#include <vector>

#include "rtl/exceptions.h"

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The character set's own case tables, whatever locale the process runs in.
locale_t Utf8Locale() {
    // Created on the first call and kept for the life of the process. If the system lacks this
    // locale the result is null, which MapLetterCase has to test before using it.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// Decodes one well-formed UTF-8 sequence at s[i]; gives its length, or 0 for
// a byte that does not start one (a stray continuation byte, an overlong or
// truncated sequence, a surrogate, a code beyond U+10FFFF).
std::size_t DecodeUtf8(const std::string& s, std::size_t i, char32_t& code) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    // `min` is the smallest code that needs this length, so a longer spelling of a smaller code is
    // refused: C0 AF would decode to 2F, which is below 80.
    char32_t min = 0;
    if (b0 < 0x80) {
        code = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, code = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, code = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 9F gives 3, then (3 << 6) | 1F = DF, the letter
        // ß.
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

// Maps every letter of UTF-8 text to one case, one character for one (ß
// stays ß in upper case). Bytes that are no well-formed UTF-8 pass unchanged,
// so text in another encoding still has its ASCII letters mapped.
std::string MapLetterCase(const std::string& s, bool upper) {
    const locale_t locale = Utf8Locale();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t code = 0;
        const std::size_t len = DecodeUtf8(s, i, code);
        if (len == 0) {
            // Moves on by a single byte, so a good sequence right after a bad byte is still
            // recognised.
            out += s[i++];
            continue;
        }
        if (code < 0x80) {
            char c = static_cast<char>(code);
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out += c;
        } else if (locale == locale_t{}) {
            out.append(s, i, len);
        } else {
            const auto wc = static_cast<wint_t>(code);
            // Encoded anew because the other case may need a different number of bytes; `i` still
            // advances by the source length.
            AppendUtf8(out, static_cast<char32_t>(upper ? towupper_l(wc, locale)
                                                        : towlower_l(wc, locale)));
        }
        i += len;
    }
    return out;
}

// Skips leading blanks and control bytes, takes one optional sign, then wants digits up to the
// end: " -42" gives -42, while "", "+" and "42 " fail. `out` is written only on success.
bool ParseInt(const std::string& s, int& out) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size()) return false;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // The limit is one above INT_MAX because the sign is applied later: 2147483648 must pass
        // here to become INT_MIN. Stopping at once also keeps `value` from overflowing on long
        // digit strings.
        if (value > std::int64_t{INT_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

// Cuts after 80 characters rather than bytes, so a UTF-8 sequence is not split. A hundred letters
// x give the first 80, then the dots and "(100 bytes)".
std::string QuotedExcerpt(const std::string& s) {
    constexpr std::size_t kCharacters = 80;
    std::size_t end = 0;
    for (std::size_t chars = 0; end < s.size() && chars < kCharacters; ++chars) {
        ++end;
        // Continuation bytes belong to the character before them.
        while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    if (end == s.size()) return "'" + s + "'";
    return "'" + s.substr(0, end) + "...' (" + std::to_string(s.size()) + " bytes)";
}

int StrToInt(const std::string& s) {
    int value = 0;
    if (!ParseInt(s, value))
        throw EConvertError(QuotedExcerpt(s) + " is not a valid integer value");
    return value;
}

int StrToIntDef(const std::string& s, int fallback) {
    int value = 0;
    return ParseInt(s, value) ? value : fallback;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

// The cast to unsigned char matters where char is signed: UTF-8 bytes above 7F would be negative
// and count as blanks.
std::string TrimLeft(const std::string& s) {
    std::size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return s.substr(b);
}

std::string TrimRight(const std::string& s) {
    std::size_t e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(0, e);
}

std::string Trim(const std::string& s) { return TrimRight(TrimLeft(s)); }

// Picks the shortest form by range: U+20AC is below 10000 and becomes E2 82 AC. The caller must
// pass a valid code point.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string AnsiLowerCase(const std::string& s) { return MapLetterCase(s, false); }

std::string AnsiUpperCase(const std::string& s) { return MapLetterCase(s, true); }

// Characters map one to one, so "ß" and "SS" differ.
bool SameText(const std::string& a, const std::string& b) {
    return AnsiLowerCase(a) == AnsiLowerCase(b);
}

// Keeps the last delimiter, so this result and ExtractFileName's join back to the input: "a/b.txt"
// splits into "a/" and "b.txt".
std::string ExtractFilePath(const std::string& fileName) {
    for (std::size_t i = fileName.size(); i > 0; --i)
        if (IsDelimiter(fileName[i - 1])) return fileName.substr(0, i);
    return {};
}

std::string ExtractFileName(const std::string& fileName) {
    return fileName.substr(ExtractFilePath(fileName).size());
}

std::string ExtractFileExt(const std::string& fileName) {
    // Only the last component is searched, so the dot in "lib.d/readme" is not taken for an
    // extension.
    std::string name = ExtractFileName(fileName);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    std::string ext0 = ExtractFileExt(fileName);
    return fileName.substr(0, fileName.size() - ext0.size()) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsDelimiter(path.back())) return path;
    return path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsDelimiter(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

// Resolves "." and ".." by text alone, without looking at the disk, and returns a path that has
// neither exactly as it came. For "a/./b/../c" it pushes a, skips the dot, pushes b, pops b and
// pushes c, giving "a/c".
std::string NormalizePath(const std::string& path) {
    // Components with the delimiter written after each; empty components (a
    // doubled delimiter) are dropped once the path has to be rebuilt.
    struct Part {
        std::string name;
        char delimiter;
    };
    std::size_t at = 0;
    while (at < path.size() && IsDelimiter(path[at])) ++at;
    const std::string root = path.substr(0, at);
    std::vector<Part> parts;
    bool dotted = false;
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !IsDelimiter(path[end])) ++end;
        std::string name = path.substr(at, end - at);
        const char delimiter = end < path.size() ? path[end] : '\0';
        at = end < path.size() ? end + 1 : end;
        if (name == "." || name == "..") dotted = true;
        if (name.empty() || name == ".") {
            if (!parts.empty() && delimiter != '\0') parts.back().delimiter = delimiter;
            continue;
        }
        if (name == "..") {
            if (!parts.empty() && parts.back().name != "..") {
                parts.pop_back();
                continue;
            }
            // Above the root there is only the root.
            if (!root.empty()) continue;
        }
        // A ".." gets here only in a relative path with nothing left to pop, so "../../x" keeps
        // both.
        parts.push_back({std::move(name), delimiter});
    }
    if (!dotted) return path;
    std::string r = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        r += parts[i].name;
        if (i + 1 < parts.size()) r += parts[i].delimiter != '\0' ? parts[i].delimiter : '/';
    }
    // A trailing delimiter stays, as written.
    if (!parts.empty() && IsDelimiter(path.back())) r += path.back();
    if (r.empty()) r = ".";
    return r;
}

std::string NativePath(const std::string& path) {
    std::string r = NormalizePath(path);
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

// Anything that exists and is no directory counts. A link is judged by its target, and a failing
// stat gives false.
bool FileExists(const std::string& fileName) {
    struct stat st;
    return !fileName.empty() && ::stat(NativePath(fileName).c_str(), &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
    struct stat st;
    return !dir.empty() && ::stat(NativePath(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
