// Small stateless helpers that both modes of setup share: registry path texts,
// file version numbers, directory creation and the last error's text.
//
// File paths may use '/' or '\' as delimiter. Registry paths always use '\'.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace setup {

// Four numbers read from a file's "FileVersion" text, first to fourth (major,
// minor, release, build); all zero when the file has no usable version.
struct VersionNumbers {
    std::int32_t part[4] = {0, 0, 0, 0};

    friend bool operator==(const VersionNumbers&, const VersionNumbers&) = default;
};

// True when the path names an existing directory.
bool IsDirectory(const std::string& path);

// Creates the directory and its missing parents, "." and ".." resolved as
// text first (NormalizePath). One trailing delimiter is
// ignored; an existing directory is left alone; the recursion stops at the root
// "/" or at an empty path. Failures are not reported.
void MakeDirPath(const std::string& path);

// The system's text for the calling thread's last error, as one line (every CR
// and LF removed); empty when the system has no text for the code.
std::string LastErrorText();

// `text` as a terminal may be given it: every character that a terminal would
// act on instead of showing is written out as \xNN, one per byte, so that no
// text can move the cursor, clear or recolour the screen, or hide what stands
// before it. These are the control characters (0x00-0x1F and 0x7F, tab and
// line feed included), the 8-bit controls (U+0080-U+009F), the marks that turn
// the direction of text (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and every byte that is not part of well-formed UTF-8.
std::string VisibleText(const std::string& text);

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

// The root a registry path starts with ("HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_USERS", compared exactly);
// HKEY_CURRENT_USER when it starts with none of them.
HKEY RegistryRoot(const std::string& path);
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
// or "HKEY_???" for any other key.
std::string RootKeyName(HKEY root);
// The key path: without the root prefix and its backslash (or a lone leading
// backslash), cut before the last pair of adjacent backslashes.
std::string RegistryKeyPath(const std::string& path);
// Everything after the last pair of adjacent backslashes; empty (the key's
// default value) when there is no such pair.
std::string RegistryValueName(const std::string& path);

}  // namespace setup
