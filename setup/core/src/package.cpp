/*
 * Reads and writes a package as a chain of records, each a 4-byte little-endian length followed by
 * that many bytes. The record functions work on the RecordFile interface; HandleRecordFile
 * implements it over a Win32 handle, while RecordFile itself supplies slower versions of WritePair
 * and Skip made from Write and Read. Outcomes travel as a RecordResult with a status and a
 * finished message, so end of package, damage and failed calls stay distinct. Reading follows the
 * file position: a length first, then exactly its data read or skipped before the next length.
 */
#include "setup/package.h"

#include <algorithm>
#include <limits>
#include <new>

#include "archivers/entry_name.h"
#include "setup/messagetext.h"
#include "win/error.h"
#include "win/file.h"

namespace setup {

namespace {

// The length field has 32 bits, so a record holds at most 4,294,967,295 bytes.
constexpr std::uint64_t kMaxRecordLength = std::numeric_limits<std::uint32_t>::max();

RecordResult Failure(RecordStatus status, std::string message, std::uint64_t written = 0) {
    RecordResult r;
    r.status = status;
    r.bytesWritten = written;
    r.message = std::move(message);
    return r;
}

}  // namespace

// Must directly follow the failing call, while the last-error code is still that call's. Returning
// false lets callers write "return Fail()".
bool HandleRecordFile::Fail() {
    error_ = LastErrorReason();
    return false;
}

bool HandleRecordFile::Write(const void* data, std::uint32_t n, std::uint32_t& written) {
    DWORD done = 0;
    BOOL ok = WriteFile(handle_, data, n, &done, nullptr);
    written = done;
    // A short write is a failure even where WriteFile reports success; written is set either way,
    // so the caller knows how much reached the file.
    if (!ok || done != n) return Fail();
    return true;
}

bool HandleRecordFile::WritePair(const void* a, std::uint32_t na, const void* b, std::uint32_t nb,
                                 std::uint32_t& written) {
    const win::WritePiece pieces[2] = {{a, na}, {b, nb}};
    DWORD done = 0;
    BOOL ok = win::WriteFileGathered(handle_, pieces, 2, &done);
    written = done;
    // Added in 64 bits, because na + nb could wrap in 32 and then match a wrong count.
    if (!ok || done != std::uint64_t(na) + nb) return Fail();
    return true;
}

bool HandleRecordFile::Read(void* data, std::uint32_t n, std::uint32_t& got) {
    DWORD done = 0;
    BOOL ok = ReadFile(handle_, data, n, &done, nullptr);
    got = done;
    // Reaching the end is no failure here: got is then less than n, or 0. ReadRecordLength depends
    // on that to tell a regular end from a cut record.
    return ok ? true : Fail();
}

bool HandleRecordFile::BytesLeft(std::uint64_t& left) {
    DWORD sizeHigh = 0;
    // INVALID_FILE_SIZE is also the valid low half of a size such as 4,294,967,295 bytes. The last
    // error decides between the two, so it must be cleared first. The seeks below need the same.
    SetLastError(ERROR_SUCCESS);
    DWORD sizeLow = GetFileSize(handle_, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return Fail();
    LONG posHigh = 0;
    SetLastError(ERROR_SUCCESS);
    // A move by 0 from the current place reports the position without changing it.
    DWORD posLow = SetFilePointer(handle_, 0, &posHigh, FILE_CURRENT);
    if (posLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return Fail();
    std::uint64_t size = std::uint64_t(sizeHigh) << 32 | sizeLow;
    // The high half is signed; without the cast to DWORD its widening could fill the upper bits
    // with ones.
    std::uint64_t pos = std::uint64_t(static_cast<DWORD>(posHigh)) << 32 | posLow;
    left = size > pos ? size - pos : 0;
    return true;
}

bool HandleRecordFile::Skip(std::uint64_t n) {
    if (n == 0) return true;
    // The distance goes in as two halves: 0x100000005 is high 1 and low 5. Seeking past the end
    // succeeds, so n has to be checked against BytesLeft beforehand, as ReadRecordLength does.
    LONG high = static_cast<LONG>(n >> 32);
    SetLastError(ERROR_SUCCESS);
    DWORD low = SetFilePointer(handle_, static_cast<LONG>(n & 0xFFFFFFFFu), &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return Fail();
    return true;
}

// For files without a gathered write. The second piece is not tried after a failed or short first
// one, and written counts the bytes of both.
bool RecordFile::WritePair(const void* a, std::uint32_t na, const void* b, std::uint32_t nb,
                           std::uint32_t& written) {
    written = 0;
    std::uint32_t done = 0;
    bool ok = Write(a, na, done);
    written += done;
    if (!ok || done != na) return false;
    done = 0;
    ok = Write(b, nb, done);
    written += done;
    return ok && done == nb;
}

// For files that cannot seek: reads and discards up to 64 KiB at a time. Unlike the seeking
// version it notices an early end, as a read of 0 bytes.
bool RecordFile::Skip(std::uint64_t n) {
    std::uint8_t scratch[65536];
    while (n > 0) {
        std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, sizeof scratch));
        std::uint32_t got = 0;
        if (!Read(scratch, want, got) || got == 0) return false;
        n -= got;
    }
    return true;
}

// Half as much again as asked for, within the minimum and the 32-bit limit, so that slightly
// longer records later fit without a new allocation: 1,000,000 gives 1,500,000 unless the minimum
// is higher.
std::uint32_t GrownRecordCapacity(std::uint64_t length) {
    std::uint64_t size = std::max<std::uint64_t>(kMinRecordCapacity, length * 3 / 2);
    return static_cast<std::uint32_t>(std::min(size, kMaxRecordLength));
}

void GrowRecordBuffer(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& capacity,
                      std::uint64_t needed, std::uint64_t sizeFrom) {
    if (needed <= capacity) return;
    // The growth is figured from sizeFrom, which may be smaller than needed, so needed is the
    // lower bound. It must itself fit in 32 bits.
    std::uint32_t size = std::max<std::uint64_t>(GrownRecordCapacity(sizeFrom), needed);
    // The old block goes first so that both are not held at once; its contents are lost. Capacity
    // drops to 0 before the allocation, so if that throws, buffer and capacity still agree.
    buffer.reset();
    capacity = 0;
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    capacity = size;
}

RecordResult WriteRecord(RecordFile& file, const void* data, std::uint64_t length) {
    if (length > kMaxRecordLength)
        return Failure(RecordStatus::WriteFailed,
                       "Unable to write package data file " + file.Name() + ": a record of " +
                           std::to_string(length) + " bytes is too large");
    auto n = static_cast<std::uint32_t>(length);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 24)};

    // The length and the data in one write where their sum can be counted:
    // a package of small files takes one call per record.
    std::uint64_t total = 0;
    std::uint32_t written = 0;
    bool ok = false;
    // WritePair counts in 32 bits, so header and data go together up to 4,294,967,291 bytes.
    // Longer records take two writes, and an empty one is just its header.
    if (n > 0 && n <= kMaxRecordLength - 4) {
        ok = file.WritePair(header, 4, data, n, written);
        total = written;
    } else {
        ok = file.Write(header, 4, written);
        total = written;
        if (ok && written == 4 && n > 0) {
            written = 0;
            ok = file.Write(data, n, written);
            total += written;
        }
    }
    ok = ok && total == std::uint64_t(n) + 4;
    if (!ok)
        return Failure(RecordStatus::WriteFailed,
                       "Unable to write package data file " + file.Name() + ": " +
                           file.ErrorText() + " (" + std::to_string(total) + " of " +
                           std::to_string(length + 4) + " bytes of a record written)",
                       total);
    RecordResult r;
    r.bytesWritten = total;
    return r;
}

// For a record whose data follows in pieces through WriteRecordData. The caller must then write
// exactly length bytes in total; nothing here counts them, and a wrong total would shift the start
// of the next record.
RecordResult WriteRecordLength(RecordFile& file, std::uint64_t length) {
    if (length > kMaxRecordLength)
        return Failure(RecordStatus::WriteFailed,
                       "Unable to write package data file " + file.Name() + ": a record of " +
                           std::to_string(length) + " bytes is too large");
    const auto n = static_cast<std::uint32_t>(length);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 24)};
    return WriteRecordData(file, header, 4);
}

RecordResult WriteRecordData(RecordFile& file, const void* data, std::uint32_t n) {
    std::uint32_t written = 0;
    if (n > 0 && (!file.Write(data, n, written) || written != n))
        return Failure(RecordStatus::WriteFailed,
                       "Unable to write package data file " + file.Name() + ": " + file.ErrorText(),
                       written);
    RecordResult r;
    r.bytesWritten = n;
    return r;
}

// Leaves length at 0 on failure. No bytes at all is the regular EndOfPackage, one to three are a
// damaged length, and four are checked against the rest of the file.
RecordResult ReadRecordLength(RecordFile& file, std::uint32_t& length) {
    length = 0;
    std::uint8_t header[4];
    std::uint32_t got = 0;
    if (!file.Read(header, 4, got))
        return Failure(RecordStatus::ReadFailed,
                       "Unable to read package data file " + file.Name() + ": " + file.ErrorText());
    if (got == 0)
        return Failure(RecordStatus::EndOfPackage,
                       "Package data file " + file.Name() + " has no further record");
    if (got < 4)
        return Failure(RecordStatus::Damaged, "Package data file " + file.Name() +
                                                  " is damaged: it ends inside a record length");
    std::uint32_t n = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                      std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    // The position is now just behind the length, so left counts the bytes available for data.
    // Checking here keeps a damaged length from causing an allocation of up to 4 GiB; n equal to
    // left is a valid last record.
    std::uint64_t left = 0;
    if (!file.BytesLeft(left))
        return Failure(RecordStatus::ReadFailed,
                       "Unable to read package data file " + file.Name() + ": " + file.ErrorText());
    if (n > left)
        return Failure(RecordStatus::Damaged, "Package data file " + file.Name() +
                                                  " is damaged: a record of " + std::to_string(n) +
                                                  " bytes, but only " + std::to_string(left) +
                                                  " bytes follow");
    length = n;
    return {};
}

RecordResult ReadRecordData(RecordFile& file, void* data, std::uint32_t n) {
    if (n == 0) return {};
    std::uint32_t got = 0;
    if (!file.Read(data, n, got))
        return Failure(RecordStatus::ReadFailed,
                       "Unable to read package data file " + file.Name() + ": " + file.ErrorText());
    if (got < n)
        return Failure(RecordStatus::Damaged,
                       "Package data file " + file.Name() + " is damaged: it ends inside a record");
    return {};
}

RecordResult SkipRecordData(RecordFile& file, std::uint64_t n) {
    if (!file.Skip(n))
        return Failure(RecordStatus::ReadFailed,
                       "Unable to read package data file " + file.Name() + ": " + file.ErrorText());
    return {};
}

// The buffer is reused from call to call and may be larger than the record, so length, not
// capacity, says how much is valid. It is set only once the data is complete.
RecordResult ReadRecord(RecordFile& file, std::unique_ptr<std::uint8_t[]>& buffer,
                        std::uint32_t& capacity, std::uint32_t& length) {
    length = 0;
    std::uint32_t n = 0;
    RecordResult r = ReadRecordLength(file, n);
    if (!r.ok()) return r;
    try {
        GrowRecordBuffer(buffer, capacity, n, n);
    } catch (const std::bad_alloc&) {
        return Failure(
            RecordStatus::ReadFailed,
            "Not enough memory for a record of " + std::to_string(n) + " bytes in " + file.Name());
    }
    r = ReadRecordData(file, buffer.get(), n);
    if (!r.ok()) return r;
    length = n;
    return {};
}

// Takes the name from a ZIP local header: 30 fixed bytes with the name's length at 26 and the name
// right behind them. The start of an archive is enough, provided the whole name is in it;
// otherwise there is no result.
std::optional<std::string> FirstEntryName(const std::uint8_t* archive, std::size_t size) {
    constexpr std::size_t kLocalHeader = 30;
    if (archive == nullptr || size < kLocalHeader) return std::nullopt;
    const auto le16 = [&](std::size_t at) {
        return static_cast<std::size_t>(archive[at] | archive[at + 1] << 8);
    };
    if (le16(0) != 0x4b50 || le16(2) != 0x0403) return std::nullopt;
    const std::size_t length = le16(26);
    if (size < kLocalHeader + length) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(archive + kLocalHeader), length);
}

bool EntryHoldsSource(const std::string& entry, const std::string& source) {
    const std::string expected = archiver::EntryName(source);
    // A source for which EntryName gives no name matches whatever entry is there.
    return expected.empty() || entry == expected;
}

}  // namespace setup
