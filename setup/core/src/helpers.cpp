/*
 * Independent helpers whose one shared state is the thread's last-error code: they create
 * directory chains, phrase system errors, make text fit for a terminal, and handle version numbers
 * and registry paths. A version is four 32-bit parts: GetFileVersionNumbers takes a text from a
 * file's version resource, ParseVersionText splits it, CompareVersions orders the results, and
 * VersionBlock and VersionFromBlock turn them into 16 bytes and back. A registry path is one
 * string of root, key and value name; RegistryRoot, RegistryKeyPath and RegistryValueName each
 * take their piece out of the same string.
 */
#include "setup/helpers.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/file.h"
#include "win/registry.h"
#include "win/version.h"

namespace setup {
namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The leading decimal digits of `part` (none: 0), saturating at INT32_MAX.
std::int32_t LeadingNumber(const std::string& part) {
    // Held in 64 bits so that the step times ten cannot overflow before the test below:
    // "2147483648" comes out as 2147483647, and "10b7" as 10.
    std::int64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

bool IsDirectory(const std::string& path) {
    // The test for INVALID_FILE_ATTRIBUTES has to come along with the bit test: that value has all
    // bits set, so a missing path would otherwise pass as a directory.
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeDirPath(const std::string& path) {
    if (path.empty()) return;
    // Resolved as text first: "d/new/../x" makes d/x, never d/new.
    std::string dir = NormalizePath(path);
    if (IsDelimiter(dir.back())) dir.pop_back();
    // The root rule: "/" is empty once its delimiter is dropped, and neither it
    // nor an empty path is ever created.
    if (dir.empty() || IsDirectory(dir)) return;
    std::string parent = ExtractFilePath(dir);
    // Ends the recursion for a path that has no parent but itself.
    if (parent == dir) return;
    // CreateDirectoryA makes just the last component, so the parents come first: with only "a"
    // present, "a/b/c" makes "a/b" and then "a/b/c". No result is returned; a caller that must
    // know asks IsDirectory afterwards.
    MakeDirPath(parent);
    CreateDirectoryA(dir.c_str(), nullptr);
}

std::string LastErrorText() {
    // Fetched before anything else, because later calls may replace the code.
    const DWORD code = GetLastError();
    char buffer[1024];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    // Put back so that a caller can still ask GetLastError for the same failure after taking its
    // text.
    SetLastError(code);
    // A text of several lines reads as one: its lines are joined by a blank.
    std::string text;
    for (DWORD i = 0; i < length; ++i) {
        // Carriage returns vanish and a line feed becomes a blank only between texts:
        // "A.\r\nB.\r\n" gives "A. B.", as the last line feed has nothing after it. When
        // FormatMessageA fails, length is 0 and the text stays empty.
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
    // 0xC0 and 0xC1 could start only overlong forms, and leads above 0xF4 only points beyond
    // Unicode, so none of them is accepted.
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
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not well formed.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

// The C1 controls and the marks, embeddings, overrides and isolates that steer text direction;
// shown raw, they could change how the surrounding text appears.
bool TerminalActsOn(std::uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
           point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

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
            // Only the one byte is passed over, so a well-formed sequence starting right behind a
            // stray byte is still recognised.
            if (length == 0) {
                escape(c);
                ++i;
                continue;
            }
            for (std::size_t k = 0; k < length; ++k) {
                // A point the terminal would act on is escaped byte by byte: U+202E becomes
                // "\xe2\x80\xae".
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

// Reads the "FileVersion" text of the resource's first translation, not the binary version fields.
// A missing file, resource, translation or text gives the default numbers, so a caller cannot tell
// these cases apart.
VersionNumbers GetFileVersionNumbers(const std::string& fileName) {
    VersionNumbers zeros;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &handle);
    if (size == 0) return zeros;
    std::vector<std::uint8_t> info(size);
    if (!GetFileVersionInfoA(fileName.c_str(), handle, size, info.data())) return zeros;

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return zeros;
    const auto* t = static_cast<const std::uint8_t*>(value);
    const std::uint32_t language = t[0] | t[1] << 8;
    const std::uint32_t codePage = t[2] | t[3] << 8;
    char subBlock[64];
    // The string table is named by language and code page in eight hex digits: 0x0409 and 0x04E4
    // look up "\StringFileInfo\040904e4\FileVersion".
    std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%08lx\\%s",
                  static_cast<unsigned long>(language << 16 | codePage), "FileVersion");
    if (!VerQueryValueA(info.data(), subBlock, &value, &length)) return zeros;
    const auto* text = static_cast<const char*>(value);
    // The value points into info, so it is copied here; strnlen drops a terminator counted in
    // length and stays within it when there is none.
    return ParseVersionText(std::string(text, strnlen(text, length)));
}

// Splits at dots and commas and skips blanks before a number: "1.2, 3" sets 1, 2 and 3 and leaves
// the fourth part at its initial value. What follows a fourth part is ignored.
VersionNumbers ParseVersionText(const std::string& text) {
    VersionNumbers v;
    std::size_t i = 0;
    for (auto& number : v.part) {
        if (i >= text.size()) break;
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != '.' && text[i] != ',') ++i;
        number = LeadingNumber(text.substr(start, i - start));
        if (i < text.size()) ++i;
    }
    return v;
}

// Compares as numbers from the first part on, so 1.10 is above 1.9.
int CompareVersions(const VersionNumbers& a, const VersionNumbers& b) {
    for (int i = 0; i < 4; ++i) {
        if (a.part[i] < b.part[i]) return -1;
        if (a.part[i] > b.part[i]) return 1;
    }
    return 0;
}

std::array<std::uint8_t, 16> VersionBlock(const VersionNumbers& v) {
    std::array<std::uint8_t, 16> block{};
    for (int i = 0; i < 4; ++i) {
        auto u = static_cast<std::uint32_t>(v.part[i]);
        for (int b = 0; b < 4; ++b) block[4 * i + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    return block;
}

// The caller must supply 16 readable bytes; no length is passed to check against.
VersionNumbers VersionFromBlock(const std::uint8_t* block) {
    VersionNumbers v;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t u = 0;
        for (int b = 3; b >= 0; --b) u = u << 8 | block[4 * i + b];
        v.part[i] = static_cast<std::int32_t>(u);
    }
    return v;
}

// A path that names none of the four roots falls back to HKEY_CURRENT_USER, so an unknown root is
// not reported as an error.
HKEY RegistryRoot(const std::string& path) {
    if (StartsWith(path, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (StartsWith(path, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (StartsWith(path, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (StartsWith(path, "HKEY_USERS")) return HKEY_USERS;
    return HKEY_CURRENT_USER;
}

std::string RootKeyName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    return "HKEY_???";
}

// Drops the root, one leading backslash and everything from the last doubled backslash on:
// `HKEY_LOCAL_MACHINE\Software\App\\Version` leaves `Software\App`, and RegistryValueName gives
// `Version` for it.
std::string RegistryKeyPath(const std::string& path) {
    std::string key = path;
    for (const char* prefix : {"HKEY_CURRENT_USER\\", "HKEY_LOCAL_MACHINE\\", "HKEY_CLASSES_ROOT\\",
                               "HKEY_USERS\\", "\\"})
        if (StartsWith(key, prefix)) key.erase(0, std::strlen(prefix));
    auto pair = key.rfind("\\\\");
    if (pair != std::string::npos) key.erase(pair);
    return key;
}

std::string RegistryValueName(const std::string& path) {
    auto pair = path.rfind("\\\\");
    return pair == std::string::npos ? std::string() : path.substr(pair + 2);
}

}  // namespace setup
