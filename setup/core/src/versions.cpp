/*
 * Reads a file's version as four numbers, compares such versions and converts them to and from a
 * 16-byte block. GetFileVersionNumbers takes the FileVersion string from the file's version
 * resource and hands it to ParseVersionText; any failure on the way yields the untouched default
 * VersionNumbers.
 */
#include "setup/versions.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rtl/sysutils.h"
#include "win/version.h"

namespace setup {
namespace {

// The leading decimal digits of `part` (none: 0), saturating at INT32_MAX.
std::int32_t LeadingNumber(const std::string& part) {
    std::int64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Stopping here also keeps the 64-bit value from overflowing on a long run of digits.
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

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
    // The string table is named by language and code page as eight hex digits: 0x0409 and 0x04E4
    // give 040904e4. Only the first translation listed is used.
    std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%08lx\\%s",
                  static_cast<unsigned long>(language << 16 | codePage), "FileVersion");
    if (!VerQueryValueA(info.data(), subBlock, &value, &length)) return zeros;
    const auto* text = static_cast<const char*>(value);
    return ParseVersionText(std::string(text, strnlen(text, length)));
}

// Parts end at a dot or comma, and text after the digits is dropped: "1, 2.3b" gives 1, 2, 3 and
// leaves the fourth at its default.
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

int CompareVersions(const VersionNumbers& a, const VersionNumbers& b) {
    for (int i = 0; i < 4; ++i) {
        if (a.part[i] < b.part[i]) return -1;
        if (a.part[i] > b.part[i]) return 1;
    }
    return 0;
}

// Shifting writes the low byte first whatever the machine's byte order, so 0x01020304 is stored as
// 04 03 02 01.
std::array<std::uint8_t, 16> VersionBlock(const VersionNumbers& v) {
    std::array<std::uint8_t, 16> block{};
    for (int i = 0; i < 4; ++i) {
        auto u = static_cast<std::uint32_t>(v.part[i]);
        for (int b = 0; b < 4; ++b) block[4 * i + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    return block;
}

// Undoes VersionBlock; the caller must supply 16 readable bytes.
VersionNumbers VersionFromBlock(const std::uint8_t* block) {
    VersionNumbers v;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t u = 0;
        for (int b = 3; b >= 0; --b) u = u << 8 | block[4 * i + b];
        v.part[i] = static_cast<std::int32_t>(u);
    }
    return v;
}

}  // namespace setup
