// The whole package looked at before anything is installed from it: every
// record length against the file, every file record's ZIP archive by its
// headers (the local header, the central directory and its end), and the
// records paired with the script's file lines. Only headers are read, never
// the compressed data, so the walk costs next to nothing even for a package
// of gigabytes; damage that only a CRC shows is found by CheckPackedData or
// while extracting.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace setup {

// Reads a package at given offsets. Implementations wrap a file handle; tests
// use bytes in memory.
class PackageSource {
public:
    virtual ~PackageSource() = default;
    // The package's name, for messages.
    virtual std::string Name() const = 0;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes at `offset`; false (with ErrorText) when the system
    // refused or the file ended first.
    virtual bool ReadAt(std::uint64_t offset, void* data, std::uint32_t n) = 0;
    virtual std::string ErrorText() const = 0;
};

// A package opened with CreateFileA. The handle stays the caller's; the
// position of the handle is left wherever the last read put it.
class HandlePackageSource : public PackageSource {
public:
    // Takes the file's size now; `ok()` is false (with ErrorText) when it
    // cannot be had.
    HandlePackageSource(HANDLE handle, std::string name);

    bool ok() const { return ok_; }
    std::string Name() const override { return name_; }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* data, std::uint32_t n) override;
    std::string ErrorText() const override { return error_; }

private:
    bool Fail();
    // Up to `n` bytes at `offset` (`got` fewer at the file's end); false
    // only when reading fails.
    bool ReadSpan(std::uint64_t offset, void* data, std::uint32_t n, std::uint32_t& got);

    // Bytes read ahead of small reads, and where in the file they start.
    static constexpr std::uint64_t kAhead = 64 * 1024;
    std::vector<std::uint8_t> ahead_;
    std::uint64_t aheadAt_ = 0;

    HANDLE handle_;
    std::string name_;
    std::uint64_t size_ = 0;
    bool ok_ = true;
    std::string error_;
};

// One file record as its headers describe it.
struct PackedFile {
    int number = 0;            // 1 for the first file record (the script's is not counted)
    std::uint64_t offset = 0;  // of the record's length field in the package
    std::uint32_t length = 0;  // of the record's data
    std::array<std::int32_t, 4> version{};  // the version block
    std::string entry;                      // the archive's one entry name
    std::uint16_t method = 0;               // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t dataOffset = 0;  // of the compressed data in the package
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    // Permission bits and file type when the archive says (made on Unix);
    // 0 otherwise.
    std::uint32_t mode = 0;
    // The modification time (seconds since 1970, UTC) of the central
    // directory's extended-timestamp field, when it has one.
    bool hasUnixTime = false;
    std::int64_t unixTime = 0;
};

struct PackageWalk {
    std::string script;  // the script record's text
    std::vector<PackedFile> files;
    // One line per problem, each naming the package and the record; the
    // first is the one an installation reports. Empty for a sound package.
    std::vector<std::string> problems;
    // Set when the file could not be read at all (or its size not had): the
    // problems then say why and nothing else was looked at.
    bool unreadable = false;

    bool sound() const { return problems.empty(); }
};

// Walks the whole package: the script record, then every file record up to
// the exact end of the file. After a length that the file cannot satisfy the
// walk stops (what follows is no longer read in step); a record whose
// archive is damaged is reported and the walk goes on with the next one.
PackageWalk WalkPackage(PackageSource& package);

// A file line of the script as the run carries it out: its number (0-based,
// as the log counts) and its source after substitution.
struct FileLineSource {
    int line = 0;
    std::string source;
};

// Pairs the file records with the file lines in order, as the installation
// does: a line takes the next record when that record's entry is the line's
// source (EntryHoldsSource); a line whose file could not be packed has none.
// Adds a problem to `walk` for the first record that no line takes (a record
// out of its place, or one too many). `paired`, when given, receives for
// every line the index in walk.files of its record, or -1.
void PairWithFileLines(PackageWalk& walk, const std::string& packageName,
                       const std::vector<FileLineSource>& lines,
                       std::vector<int>* paired = nullptr);

// Inflates the entry of `file` from the package and compares its CRC-32 and
// size with the headers'. Empty when they agree, else what is wrong.
// `progress`, when given, is told the packed bytes read so far.
using PackedBytesRead = void (*)(void* context, std::uint64_t bytes);
std::string CheckPackedData(PackageSource& package, const PackedFile& file,
                            PackedBytesRead progress = nullptr, void* context = nullptr);

// The entry's time in local time: "YYYY-MM-DD HH:MM:SS" from its
// extended-timestamp field, else its DOS date and time as DosTimeText.
std::string PackedTimeText(const PackedFile& file);
// The DOS date and time of an entry as "YYYY-MM-DD HH:MM".
std::string DosTimeText(std::uint16_t date, std::uint16_t time);

}  // namespace setup
