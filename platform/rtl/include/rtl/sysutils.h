// Conversions, text and file-name helpers of the run-time library.
// Texts are 8-bit strings, read as UTF-8 where letters matter.
#pragma once

#include <cstdint>
#include <string>

// Decimal text to a signed 32-bit number: leading blanks (and control
// characters) allowed, an optional sign, at least one digit, nothing after it.
// Throws EConvertError, quoting the text, otherwise (overflow included).
int StrToInt(const std::string& s);
// As StrToInt, but gives `fallback` instead of throwing.
int StrToIntDef(const std::string& s, int fallback);
std::string IntToStr(std::int64_t value);

// Removes leading and trailing blanks and control characters (codes up to 32).
// Text quoted for a message: 'TEXT' when it is at most 80 characters long,
// else its first 80 characters (a UTF-8 sequence is never cut) and its
// length: 'ABC...' (10485760 bytes). A message about a bad value never grows
// with the value.
std::string QuotedExcerpt(const std::string& s);

std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// Every letter of UTF-8 text in one case, character for character (so an
// upper-case ß stays ß); bytes that are not well-formed UTF-8 are kept as
// they are, ASCII letters among them still mapped.
std::string AnsiLowerCase(const std::string& s);
std::string AnsiUpperCase(const std::string& s);
// Equal after AnsiLowerCase.
bool SameText(const std::string& a, const std::string& b);
// Appends a character code (up to U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// File names. Both '/' and '\' count as delimiters (scripts may use either);
// the functions never touch the file system.
std::string ExtractFilePath(const std::string& fileName);  // up to and including the last delimiter
std::string ExtractFileName(const std::string& fileName);  // after the last delimiter
std::string ExtractFileExt(
    const std::string& fileName);  // from the last dot of the name, dot included
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// The path with its "." and ".." components resolved as text, the way Windows
// resolves a path before it looks at the disk: "d\new\..\y.txt" is
// "d\y.txt" whether or not "new" exists, and ".." at the root stays at the
// root. Delimiters keep the characters they were written with; a path with no
// "." or ".." component comes back unchanged. A relative path keeps the ".."
// components it cannot resolve; one that resolves to nothing is ".".
std::string NormalizePath(const std::string& path);
// NormalizePath, then every '\\' turned into '/': the form in which a script's
// path reaches the file system.
std::string NativePath(const std::string& path);

// True when a file (not a directory) exists at the path.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
