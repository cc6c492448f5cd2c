// Records of the package data file: a 32-bit little-endian length, then that
// many bytes of data. The first record is the script, every further one a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "win/types.h"

namespace setup {

// The open package data file as the record functions see it. Implementations
// wrap a real file handle; tests use one in memory.
class RecordFile {
public:
    virtual ~RecordFile() = default;

    // The file's name, for messages.
    virtual std::string Name() const = 0;
    // Writes n bytes at the current position; `written` tells how many reached
    // the file. False (with ErrorText) when fewer than n did.
    virtual bool Write(const void* data, std::uint32_t n, std::uint32_t& written) = 0;
    // Writes na bytes of `a`, then nb bytes of `b`, as two Writes would (this
    // one makes them); `written` counts both. Files that can write both in one
    // call do so instead.
    virtual bool WritePair(const void* a, std::uint32_t na, const void* b, std::uint32_t nb,
                           std::uint32_t& written);
    // Reads up to n bytes; `got` tells how many. False only on an error, not at
    // the end of the file.
    virtual bool Read(void* data, std::uint32_t n, std::uint32_t& got) = 0;
    // Bytes between the current position and the end of the file; false (with
    // ErrorText) when the system cannot tell.
    virtual bool BytesLeft(std::uint64_t& left) = 0;
    // Describes the last failed call.
    virtual std::string ErrorText() const = 0;
    // Moves the position n bytes on; false (with ErrorText) when that fails.
    // This one reads and discards; files that can seek do so instead.
    virtual bool Skip(std::uint64_t n);
};

// A package data file opened with CreateFileA. The handle stays the caller's.
class HandleRecordFile : public RecordFile {
public:
    HandleRecordFile(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    std::string Name() const override { return name_; }
    bool Write(const void* data, std::uint32_t n, std::uint32_t& written) override;
    bool WritePair(const void* a, std::uint32_t na, const void* b, std::uint32_t nb,
                   std::uint32_t& written) override;
    bool Read(void* data, std::uint32_t n, std::uint32_t& got) override;
    bool BytesLeft(std::uint64_t& left) override;
    std::string ErrorText() const override { return error_; }
    bool Skip(std::uint64_t n) override;

private:
    bool Fail();

    HANDLE handle_;
    std::string name_;
    std::string error_;
};

enum class RecordStatus {
    Ok,
    EndOfPackage,  // no record left: the file ends where a record would start
    Damaged,       // the file ends inside a length, or a length exceeds what is left
    ReadFailed,    // the system refused a read, or no memory for the record
    WriteFailed,   // a write did not complete, or the data is too large for a record
};

struct RecordResult {
    RecordStatus status = RecordStatus::Ok;
    // Bytes of this record (length field included) that reached the file; on a
    // failed write the file holds a partial record of this many bytes.
    std::uint64_t bytesWritten = 0;
    // A log line naming the file and what went wrong; empty when Ok.
    std::string message;

    bool ok() const { return status == RecordStatus::Ok; }
};

// Smallest record buffer, and the growth rule: a buffer too small for a
// record of `length` bytes is replaced by one of max(16384, 3*length/2).
constexpr std::uint32_t kMinRecordCapacity = 16384;
std::uint32_t GrownRecordCapacity(std::uint64_t length);

// Makes `buffer` hold at least `needed` bytes. When it does not, frees it and
// allocates GrownRecordCapacity(sizeFrom) bytes (never fewer than `needed`),
// contents not kept, and sets `capacity`. A buffer never shrinks.
// REQUIRES: needed <= 0xFFFFFFFF. Throws std::bad_alloc when memory runs out.
void GrowRecordBuffer(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& capacity,
                      std::uint64_t needed, std::uint64_t sizeFrom);

// Appends one record: the 4-byte length, then the data.
RecordResult WriteRecord(RecordFile& file, const void* data, std::uint64_t length);

// A record too large to be held whole (a packed file of any size) is written
// and read in pieces: its length first, then its data in pieces of at most
// kRecordWindow bytes, all of which pass through the record buffer. The
// package format is the same either way.
constexpr std::uint32_t kRecordWindow = 4u << 20;

// Writes the 4-byte length of a record whose `length` data bytes follow by
// WriteRecordData. WriteFailed also when the length does not fit 32 bits.
RecordResult WriteRecordLength(RecordFile& file, std::uint64_t length);
RecordResult WriteRecordData(RecordFile& file, const void* data, std::uint32_t n);

// Reads the length of the next record and checks it against the rest of the
// file, as ReadRecord does, leaving the position at the record's data. On any
// failure `length` is 0.
RecordResult ReadRecordLength(RecordFile& file, std::uint32_t& length);
// Reads the next n bytes of the current record; Damaged when the file ends first.
RecordResult ReadRecordData(RecordFile& file, void* data, std::uint32_t n);
// Passes over the next n bytes of the current record.
RecordResult SkipRecordData(RecordFile& file, std::uint64_t n);

// Reads the next record into `buffer`, growing it by the rule above, and sets
// `length`. A length that the rest of the file cannot satisfy is reported as
// Damaged before anything is allocated or read. On any failure `length` is 0.
RecordResult ReadRecord(RecordFile& file, std::unique_ptr<std::uint8_t[]>& buffer,
                        std::uint32_t& capacity, std::uint32_t& length);

// The name of the first entry of the ZIP archive whose bytes start at
// `archive` (read from its local header), or nothing when the bytes do not
// start with a whole local header.
std::optional<std::string> FirstEntryName(const std::uint8_t* archive, std::size_t size);

// Whether an archive entry named `entry` is the file that a file line with the
// source `source` packs: the whole entry name that generation gives that
// source (archiver::EntryName), never a name that merely ends like it. A
// source that gives no entry name at all matches any entry.
bool EntryHoldsSource(const std::string& entry, const std::string& source);

}  // namespace setup
