/*
 * Converts between integers and text, trims, compares text with only ASCII letters folded, and
 * takes file paths apart. The helpers depend on nothing but their arguments, except for the two
 * existence checks, which ask the file system. Those go through NativePath, which builds on
 * NormalizePath, so a path with dots or backslashes can be tested directly.
 */
#include "rtl/sysutils.h"

#include <sys/stat.h>

#include <climits>
#include <vector>

#include "rtl/exceptions.h"

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Accepts leading blanks and one sign, then digits to the very end; trailing blanks fail. On
// failure `out` keeps its value.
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
        // Lets 2147483648 through so that "-2147483648" can still become INT_MIN; the check after
        // the sign refuses it when positive. Leaving early keeps `value` far from overflow.
        if (value > std::int64_t{INT_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int StrToInt(const std::string& s) {
    int value = 0;
    if (!ParseInt(s, value)) throw EConvertError("'" + s + "' is not a valid integer value");
    return value;
}

// The fallback also covers numbers out of range, not just malformed text.
int StrToIntDef(const std::string& s, int fallback) {
    int value = 0;
    return ParseInt(s, value) ? value : fallback;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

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

// Only A to Z change; bytes of multi-byte characters pass through, so "Ä" and "ä" stay different
// for SameText.
std::string AnsiLowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string AnsiUpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool SameText(const std::string& a, const std::string& b) {
    return AnsiLowerCase(a) == AnsiLowerCase(b);
}

std::string ExtractFilePath(const std::string& fileName) {
    for (std::size_t i = fileName.size(); i > 0; --i)
        if (IsDelimiter(fileName[i - 1])) return fileName.substr(0, i);
    return {};
}

std::string ExtractFileName(const std::string& fileName) {
    return fileName.substr(ExtractFilePath(fileName).size());
}

std::string ExtractFileExt(const std::string& fileName) {
    std::string name = ExtractFileName(fileName);
    auto dot = name.rfind('.');
    // The dot is part of the result, and a name such as ".profile" is all extension.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Removes the old extension by its length, so `ext` must bring its own dot: "a/b.txt" with ".bak"
// gives "a/b.bak".
std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    std::string ext0 = ExtractFileExt(fileName);
    return fileName.substr(0, fileName.size() - ext0.size()) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsDelimiter(path.back())) return path;
    return path + "/";
}

// Takes off one delimiter at most: "a//" becomes "a/", and "/" becomes empty.
std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsDelimiter(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

std::string NormalizePath(const std::string& path) {
    // Components with the delimiter written after each; empty components (a
    // doubled delimiter) are dropped once the path has to be rebuilt.
    struct Part {
        std::string name;
        char delimiter;
    };
    std::size_t at = 0;
    while (at < path.size() && IsDelimiter(path[at])) ++at;
    // All leading delimiters form the root, which ".." cannot climb above: "/../x" gives "/x".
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
            // The dropped component's delimiter replaces the one before it, so "a/.\b" becomes
            // "a\b".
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
        parts.push_back({std::move(name), delimiter});
    }
    // Without a dot component the input returns untouched, doubled delimiters included.
    if (!dotted) return path;
    std::string r = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        r += parts[i].name;
        if (i + 1 < parts.size()) r += parts[i].delimiter != '\0' ? parts[i].delimiter : '/';
    }
    // A trailing delimiter stays, as written.
    if (!parts.empty() && IsDelimiter(path.back())) r += path.back();
    // Everything cancelled out, as in "a/..", and an empty string would no longer name the current
    // directory.
    if (r.empty()) r = ".";
    return r;
}

std::string NativePath(const std::string& path) {
    std::string r = NormalizePath(path);
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

bool FileExists(const std::string& fileName) {
    struct stat st;
    // A link is judged by its target, and a failing stat gives false.
    return !fileName.empty() && ::stat(NativePath(fileName).c_str(), &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
    struct stat st;
    return !dir.empty() && ::stat(NativePath(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
