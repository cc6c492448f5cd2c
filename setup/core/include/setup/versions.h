// File version numbers: read from a file's version resource, compared, and
// stored as the 16-byte block of the package data file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace setup {

// Four numbers read from a file's "FileVersion" text, first to fourth (major,
// minor, release, build); all zero when the file has no usable version.
struct VersionNumbers {
    std::int32_t part[4] = {0, 0, 0, 0};

    friend bool operator==(const VersionNumbers&, const VersionNumbers&) = default;
};

// The numbers of the file's version resource: the "FileVersion" string of the
// first translation's string table. Zeros when the file, the resource, the
// translation or the string is missing.
VersionNumbers GetFileVersionNumbers(const std::string& fileName);

// The reading rule for a "FileVersion" text: four parts separated by '.' or
// ',', blanks before each part skipped, missing parts 0. A part reads its
// leading decimal digits (so "1 (beta)" is 1 and "x" is 0); a number beyond
// 2147483647 reads as 2147483647.
VersionNumbers ParseVersionText(const std::string& text);

// -1 when a is older than b, 1 when newer, 0 when equal: the first differing
// part, compared as signed numbers, decides.
int CompareVersions(const VersionNumbers& a, const VersionNumbers& b);

// The 16-byte block of a version in the package data file: the four numbers as
// signed 32-bit little-endian integers, first first.
std::array<std::uint8_t, 16> VersionBlock(const VersionNumbers& v);
VersionNumbers VersionFromBlock(const std::uint8_t* block);

}  // namespace setup
