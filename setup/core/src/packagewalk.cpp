/*
 * Walks a package from its first byte to its last and checks that each file record holds a version
 * block and a ZIP archive with exactly one entry whose headers agree. WalkPackage reads the script
 * record, then hands each file record to a RecordChecker, which fills a PackedFile or throws
 * ArchiveDamage; the problem is noted and the walk goes on. PairWithFileLines then matches the
 * records with the script's file lines in order, and CheckPackedData unpacks a record's data to
 * verify size and CRC, using the offset the walk has set. Reads go through a PackageSource, which
 * HandlePackageSource implements with a read-ahead buffer.
 */
#include "setup/packagewalk.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "setup/messagetext.h"
#include "setup/package.h"
#include "win/error.h"
#include "win/file.h"

namespace setup {

namespace {

// Signatures as read little-endian: in the file this one is the bytes 50 4B 03 04, which start
// with "PK".
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// The fixed part of each header; name, extra field and comment come on top.
constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndSize = 22;
constexpr std::uint32_t kVersionBlockSize = 16;
// Set where CRC and sizes follow the data in a descriptor because they were not known when the
// local header was written.
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint32_t kMaxComment = 0xFFFF;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }

// A problem of one archive: thrown inside the record's check, caught there.
struct ArchiveDamage {
    // Completes a sentence that Damaged starts with package and record, hence the wording with
    // "it" or "its".
    std::string what;
};

// The extra fields of a header: well formed (each block's length within the
// field), and the 64-bit sizes of a ZIP64 block where the 32-bit ones are
// all ones. `file`, when given, gets the modification time of an
// extended-timestamp block (0x5455) that has one.
void ReadExtraField(const std::uint8_t* extra, std::size_t length, std::uint64_t& size,
                    std::uint64_t& packedSize, const char* where, PackedFile* file = nullptr) {
    std::size_t at = 0;
    while (at < length) {
        // at is below length here, so the subtraction cannot wrap; the same holds below, where at
        // has moved by the 4 bytes just found present.
        if (length - at < 4)
            throw ArchiveDamage{std::string("the extra field of its ") + where +
                                " ends inside a block header"};
        const std::uint16_t id = Le16(extra + at);
        const std::uint16_t n = Le16(extra + at + 2);
        at += 4;
        if (n > length - at)
            throw ArchiveDamage{std::string("the extra field of its ") + where +
                                " has a block longer than the field"};
        if (id == 0x0001) {
            std::size_t z = at;
            // A ZIP64 block holds just the values whose 32-bit field is all ones, the unpacked
            // size first. If only the packed size is, its value stands at the block's start, so z
            // moves on only when size was taken.
            if (size == 0xFFFFFFFF && z + 8 <= at + n) size = Le64(extra + z), z += 8;
            if (packedSize == 0xFFFFFFFF && z + 8 <= at + n) packedSize = Le64(extra + z);
        }
        // Bit 0 of the flag byte says that a modification time follows; flag and time together
        // need 5 bytes.
        if (id == 0x5455 && file != nullptr && n >= 5 && (extra[at] & 1) != 0) {
            file->hasUnixTime = true;
            file->unixTime = static_cast<std::int32_t>(Le32(extra + at + 1));
        }
        at += n;
    }
}

// Checks one record from the end inwards, as a ZIP is meant to be read: the end record gives the
// central directory, that fills the PackedFile, and the local header is compared with it. It keeps
// references, so package and file must outlive it, and offset and length of the file must be set
// beforehand.
class RecordChecker {
public:
    RecordChecker(PackageSource& package, PackedFile& file) : package_(package), file_(file) {}

    // Throws ArchiveDamage.
    void Check() {
        if (file_.length < kVersionBlockSize)
            throw ArchiveDamage{"it is " + std::to_string(file_.length) +
                                " bytes long, shorter than its version block"};
        std::uint8_t block[kVersionBlockSize];
        Read(file_.offset + 4, block, sizeof block);
        for (int i = 0; i < 4; ++i)
            file_.version[i] = static_cast<std::int32_t>(Le32(block + 4 * i));
        // From here on, ZIP offsets count from archive_, while Read takes offsets in the package.
        // The 4 skipped bytes are the record's length.
        archive_ = file_.offset + 4 + kVersionBlockSize;
        size_ = file_.length - kVersionBlockSize;
        // One entry needs at least 30 + 46 + 22 = 98 bytes. Below that, the offsets that FindEnd
        // counts back from the end could fall before the archive.
        if (size_ < kLocalHeaderSize + kCentralHeaderSize + kEndSize)
            throw ArchiveDamage{"its " + std::to_string(size_) +
                                " bytes after the version block are no complete ZIP archive"};
        // The order matters: FindEnd sets the central directory's place, and CheckCentralDirectory
        // sets file_ and central_, which CheckLocalHeader compares against.
        const std::uint64_t endAt = FindEnd();
        CheckCentralDirectory(endAt);
        CheckLocalHeader();
    }

private:
    // Served from the record's first and last bytes, each read once, where
    // they hold the range: a small record costs two reads.
    void Read(std::uint64_t offset, void* data, std::uint32_t n) {
        const std::uint64_t start = file_.offset + 4;
        const std::uint64_t end = start + file_.length;
        if (head_.empty() && file_.length > 0)
            Load(head_, start, std::min<std::uint64_t>(file_.length, kWindow));
        if (tail_.empty() && file_.length > 0) {
            const std::uint64_t n2 = std::min<std::uint64_t>(file_.length, kWindow);
            Load(tail_, end - n2, n2);
        }
        // For a record of 10,000 bytes the head serves bytes 0 to 4095 and the tail 5904 to 9999;
        // a range such as 4000 to 4200 lies in neither window and goes to the package.
        if (offset >= start && offset + n <= start + head_.size()) {
            std::memcpy(data, head_.data() + (offset - start), n);
            return;
        }
        const std::uint64_t tailStart = end - tail_.size();
        if (offset >= tailStart && offset + n <= end) {
            std::memcpy(data, tail_.data() + (offset - tailStart), n);
            return;
        }
        if (!package_.ReadAt(offset, data, n))
            throw ArchiveDamage{"it cannot be read: " + package_.ErrorText()};
    }
    void Load(std::vector<std::uint8_t>& into, std::uint64_t offset, std::uint64_t n) {
        into.resize(n);
        if (!package_.ReadAt(offset, into.data(), static_cast<std::uint32_t>(n)))
            throw ArchiveDamage{"it cannot be read: " + package_.ErrorText()};
    }
    static constexpr std::uint64_t kWindow = 4096;
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> tail_;

    // The archive's end of central directory, at its very end (after a
    // comment, if any); its offset within the archive.
    std::uint64_t FindEnd() {
        std::uint8_t end[kEndSize];
        // First tries the common case of an archive without a comment, where the end record is the
        // last 22 bytes.
        Read(archive_ + size_ - kEndSize, end, kEndSize);
        if (Le32(end) == kEndSignature && Le16(end + 20) == 0)
            return ParseEnd(end, size_ - kEndSize);
        // A comment's length has 16 bits, so the end record starts at most 65,557 bytes before the
        // end.
        const std::uint32_t tail =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size_, kEndSize + kMaxComment));
        std::vector<std::uint8_t> bytes(tail);
        Read(archive_ + size_ - tail, bytes.data(), tail);
        // Starts one too high because the test decrements: the body first sees tail - 22, the last
        // place where an end record fits, and finally 0.
        for (std::uint32_t at = tail - kEndSize + 1; at-- > 0;) {
            // The comment must reach exactly to the end, so signature bytes that merely occur
            // inside other data are passed over unless their length happens to fit too.
            if (Le32(&bytes[at]) == kEndSignature && at + kEndSize + Le16(&bytes[at + 20]) == tail)
                return ParseEnd(&bytes[at], size_ - tail + at);
        }
        throw ArchiveDamage{
            "its ZIP archive has no end of central directory at its end (cut short, or "
            "damaged there)"};
    }

    std::uint64_t ParseEnd(const std::uint8_t* end, std::uint64_t at) {
        if (Le16(end + 4) != 0 || Le16(end + 6) != 0)
            throw ArchiveDamage{"its ZIP archive's end of central directory names another disk"};
        if (Le16(end + 8) != 1 || Le16(end + 10) != 1)
            throw ArchiveDamage{"its ZIP archive lists " + std::to_string(Le16(end + 10)) +
                                " entries instead of one"};
        centralSize_ = Le32(end + 12);
        centralOffset_ = Le32(end + 16);
        // Both are held in 64 bits, so the sum of two 32-bit values cannot wrap. A directory at
        // 500 of 60 bytes requires the end record at 560; a gap or an overlap is damage.
        if (centralOffset_ + centralSize_ != at)
            throw ArchiveDamage{
                "its ZIP archive's central directory does not end where its end record starts"};
        return at;
    }

    void CheckCentralDirectory(std::uint64_t /*endAt*/) {
        // Name, extra field and comment have 16-bit lengths, so one entry takes 46 to 196,651
        // bytes. This also bounds the allocation below.
        if (centralSize_ < kCentralHeaderSize || centralSize_ > kCentralHeaderSize + 3 * 0xFFFFu)
            throw ArchiveDamage{"its ZIP archive's central directory has an impossible size of " +
                                std::to_string(centralSize_) + " bytes"};
        std::vector<std::uint8_t> c(centralSize_);
        Read(archive_ + centralOffset_, c.data(), static_cast<std::uint32_t>(centralSize_));
        if (Le32(c.data()) != kCentralSignature)
            throw ArchiveDamage{"its ZIP archive's central directory does not start with an entry"};
        const std::uint16_t nameLength = Le16(&c[28]);
        const std::uint16_t extraLength = Le16(&c[30]);
        const std::uint16_t commentLength = Le16(&c[32]);
        // An exact fit proves that nothing hides behind the one entry, and that the slices taken
        // below stay inside c.
        if (kCentralHeaderSize + nameLength + extraLength + commentLength != centralSize_)
            throw ArchiveDamage{
                "its ZIP archive's central directory entry does not fill the directory"};
        // The disk number and the local header's offset; both must be 0, since CheckLocalHeader
        // reads at the very start of the archive.
        if (Le16(&c[34]) != 0 || Le32(&c[42]) != 0)
            throw ArchiveDamage{
                "its ZIP archive's central directory places the entry somewhere else than at "
                "the start"};
        // Fields that only the central directory holds cannot be compared
        // with the local header; what the archiver writes there is checked
        // instead: made on Unix or DOS by a known version, no internal
        // attributes (the archiver never marks text), of the DOS attributes
        // only read-only (and only for a file without write permission) and
        // archive.
        if (Le16(&c[36]) != 0)
            throw ArchiveDamage{
                "its ZIP archive's central directory has undefined internal attributes"};
        // c[5] is the system (0 DOS, 3 Unix) and c[4] the version in tenths, so 10 to 63 stands
        // for 1.0 to 6.3. It may not be lower than the version needed to extract.
        if ((c[5] != 0 && c[5] != 3) || c[4] < 10 || c[4] > 63 || c[4] < Le16(&c[6]))
            throw ArchiveDamage{
                "its ZIP archive's central directory names an unknown system or version that "
                "made the entry"};
        // 0x01 is read-only and 0x20 archive. Only the low half is tested; on Unix the high half
        // holds the file mode.
        if ((Le16(&c[38]) & ~0x21u) != 0)
            throw ArchiveDamage{
                "its ZIP archive's central directory gives the entry undefined attributes"};
        // Keeps the fixed fields for CheckLocalHeader, as c ends with this method.
        central_.assign(c.begin(), c.begin() + kCentralHeaderSize);
        file_.entry.assign(reinterpret_cast<const char*>(&c[kCentralHeaderSize]), nameLength);
        if (file_.entry.empty()) throw ArchiveDamage{"its ZIP archive's entry has an empty name"};
        file_.method = Le16(&c[10]);
        file_.dosTime = Le16(&c[12]);
        file_.dosDate = Le16(&c[14]);
        file_.crc = Le32(&c[16]);
        file_.packedSize = Le32(&c[20]);
        file_.size = Le32(&c[24]);
        // Replaces sizes that are all ones by their 64-bit values, so file_ holds the real sizes
        // before the local header is compared. The timestamp is taken from this header alone.
        ReadExtraField(&c[kCentralHeaderSize + nameLength], extraLength, file_.size,
                       file_.packedSize, "central directory entry", &file_);
        const std::uint8_t madeOn = c[5];
        const std::uint32_t external = Le32(&c[38]);
        // External attributes of 0x81A40000 give 0100644, a regular file. An entry made on DOS
        // gets 0, meaning that no mode is known, and the checks of the mode below let it pass.
        file_.mode = madeOn == 3 ? external >> 16 : 0;
        if ((external & 1) != 0 && (file_.mode & 0222) != 0)
            throw ArchiveDamage{
                "its ZIP archive's central directory marks a writable entry read-only"};
        if (file_.mode != 0) {
            // 0100000 is a regular file and 0120000 a symbolic link; directories and devices are
            // refused.
            const std::uint32_t type = file_.mode & 0170000;
            if (type != 0100000 && type != 0120000)
                throw ArchiveDamage{
                    "its ZIP archive's central directory gives the entry a file type that is "
                    "neither a file nor a link"};
        }
    }

    void CheckLocalHeader() {
        std::uint8_t l[kLocalHeaderSize];
        Read(archive_, l, kLocalHeaderSize);
        if (Le32(l) != kLocalSignature)
            throw ArchiveDamage{"its ZIP archive does not start with a local header"};
        const std::uint16_t nameLength = Le16(l + 26);
        const std::uint16_t extraLength = Le16(l + 28);
        // Makes sure that name and extra field lie before the central directory, and that the
        // subtraction from centralOffset_ further down cannot wrap.
        if (kLocalHeaderSize + nameLength + extraLength > centralOffset_)
            throw ArchiveDamage{"its ZIP archive's local header runs into the central directory"};
        std::vector<std::uint8_t> rest(nameLength + extraLength);
        if (!rest.empty())
            Read(archive_ + kLocalHeaderSize, rest.data(), static_cast<std::uint32_t>(rest.size()));
        const std::string name(reinterpret_cast<const char*>(rest.data()), nameLength);
        auto disagree = [](const std::string& what) {
            return ArchiveDamage{
                "its ZIP archive's local header and central directory disagree "
                "on the entry's " +
                what};
        };
        if (name != file_.entry) throw disagree("name");
        // Version needed, flags, method, time and date sit at the same places
        // relative to each other in both headers.
        const std::uint8_t* c = central_.data();
        // The central header has an extra field, the version made by, in front, so its offsets are
        // 2 higher than the local ones.
        if (Le16(l + 4) != Le16(c + 6)) throw disagree("version needed to extract");
        const std::uint16_t flags = Le16(l + 6);
        if (flags != Le16(c + 8)) throw disagree("flags");
        if (Le16(l + 8) != file_.method) throw disagree("compression method");
        if (Le16(l + 10) != file_.dosTime || Le16(l + 12) != file_.dosDate)
            throw disagree("modification time");
        // Widened by the local header's own ZIP64 block before comparing, because file_ already
        // holds 64-bit values.
        std::uint64_t size = Le32(l + 22);
        std::uint64_t packedSize = Le32(l + 18);
        ReadExtraField(rest.data() + nameLength, extraLength, size, packedSize, "local header");
        // A descriptor excuses a value of 0 only; a local header that does give a CRC or a size
        // must still match.
        const bool described = (flags & kDataDescriptorFlag) != 0;
        // With a data descriptor the local header may leave CRC and sizes at 0.
        if (!(described && Le32(l + 14) == 0) && Le32(l + 14) != file_.crc)
            throw disagree("CRC-32");
        if (!(described && packedSize == 0) && packedSize != file_.packedSize)
            throw disagree("packed size");
        if (!(described && size == 0) && size != file_.size) throw disagree("size");
        const std::uint64_t dataStart = kLocalHeaderSize + nameLength + extraLength;
        // Compared before adding: a 64-bit size could wrap the sum.
        if (file_.packedSize > centralOffset_ - dataStart)
            throw ArchiveDamage{"its ZIP archive's entry (" + std::to_string(file_.packedSize) +
                                " packed bytes) runs into the central directory"};
        const std::uint64_t dataEnd = dataStart + file_.packedSize;
        if (dataEnd > centralOffset_)
            throw ArchiveDamage{"its ZIP archive's entry (" + std::to_string(file_.packedSize) +
                                " packed bytes) runs into the central directory"};
        // What remains may only be a data descriptor: CRC and two 32-bit sizes make 12 bytes, or
        // 16 with a signature; with 64-bit sizes it is 20 or 24. Its length is checked, not its
        // contents.
        const std::uint64_t gap = centralOffset_ - dataEnd;
        if (gap != 0 && !(described && (gap == 12 || gap == 16 || gap == 20 || gap == 24)))
            throw ArchiveDamage{"its ZIP archive has " + std::to_string(gap) +
                                " unaccounted bytes between the entry and the central directory"};
        // An offset in the package, not in the archive; CheckPackedData reads from it directly.
        file_.dataOffset = archive_ + dataStart;
    }

    PackageSource& package_;
    PackedFile& file_;
    // archive_ is an offset in the package, whereas centralOffset_ below counts from archive_.
    std::uint64_t archive_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t centralOffset_ = 0;
    std::uint64_t centralSize_ = 0;
    std::vector<std::uint8_t> central_;
};

std::string Damaged(const std::string& package, const std::string& where, const std::string& what) {
    return "Package data file " + package + " is damaged: " + where + ": " + what;
}

std::string FileRecordName(const PackedFile& f) {
    return "file record " + std::to_string(f.number) + " (at byte " + std::to_string(f.offset) +
           ")";
}

}  // namespace

HandlePackageSource::HandlePackageSource(HANDLE handle, std::string name)
    : handle_(handle), name_(std::move(name)) {
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(handle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        // The constructor cannot return a failure, so it leaves ok_ false and the reason in
        // error_.
        ok_ = Fail();
        return;
    }
    size_ = std::uint64_t(high) << 32 | low;
}

bool HandlePackageSource::Fail() {
    error_ = LastErrorReason();
    return false;
}

bool HandlePackageSource::ReadSpan(std::uint64_t offset, void* data, std::uint32_t n,
                                   std::uint32_t& got) {
    got = 0;
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low =
        SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return Fail();
    auto* to = static_cast<std::uint8_t*>(data);
    // ReadFile may deliver less than asked, so it is repeated. The end of the file stops the loop
    // without an error, and the caller has to compare got with n.
    while (got < n) {
        DWORD piece = 0;
        if (!ReadFile(handle_, to + got, n - got, &piece, nullptr)) return Fail();
        if (piece == 0) break;
        got += piece;
    }
    return true;
}

bool HandlePackageSource::ReadAt(std::uint64_t offset, void* data, std::uint32_t n) {
    const std::uint64_t held = ahead_.size();
    // Each test guards the subtraction in the next one against wrapping. With 500 bytes held from
    // 1000 on, a request at 1400 is served for 100 bytes but not for 101.
    if (offset >= aheadAt_ && offset - aheadAt_ <= held && n <= held - (offset - aheadAt_)) {
        std::memcpy(data, ahead_.data() + (offset - aheadAt_), n);
        return true;
    }
    std::uint32_t got = 0;
    if (n > kAhead / 2) {
        // Large pieces are read as they are asked for.
        if (!ReadSpan(offset, data, n, got)) return false;
    } else {
        // The walk asks for a few bytes at a time, front to back: one read
        // serves the next records too.
        const std::uint64_t left = offset < size_ ? size_ - offset : 0;
        // At least n even past the end of the file: the read then comes back short and is reported
        // below instead of being cut silently.
        const auto want =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(n, std::min(left, kAhead)));
        ahead_.resize(want);
        aheadAt_ = offset;
        if (!ReadSpan(offset, ahead_.data(), want, got)) {
            // Emptied so that a later request is not answered with bytes of a failed read.
            ahead_.clear();
            return false;
        }
        // Cut to what really arrived, because the test at the top takes the buffer's size as the
        // number of valid bytes.
        ahead_.resize(got);
        if (got >= n) std::memcpy(data, ahead_.data(), n);
    }
    if (got < n) {
        // No system call has failed here, so the reason is set by hand rather than through Fail.
        error_ = "the file ends early";
        return false;
    }
    return true;
}

// The first record is the script, the others are files. A bad length ends the walk, since the next
// record's start depends on it; damage inside a record is only noted, since its length still leads
// on.
PackageWalk WalkPackage(PackageSource& package) {
    PackageWalk walk;
    const std::string name = package.Name();
    const std::uint64_t size = package.Size();
    std::uint64_t at = 0;
    auto readLength = [&](const std::string& where, std::uint32_t& length) {
        std::uint8_t header[4];
        // at does not pass size, as each accepted length was checked against the rest, so the
        // difference cannot wrap.
        if (size - at < 4) {
            walk.problems.push_back(Damaged(name, where, "the file ends inside its length"));
            return false;
        }
        if (!package.ReadAt(at, header, 4)) {
            // Marks a failed read, as opposed to damage, which is reported in problems alone.
            walk.unreadable = true;
            walk.problems.push_back("Unable to read package data file " + name + ": " +
                                    package.ErrorText());
            return false;
        }
        length = Le32(header);
        if (length > size - at - 4) {
            walk.problems.push_back(Damaged(name, where,
                                            "a length of " + std::to_string(length) +
                                                " bytes, but only " +
                                                std::to_string(size - at - 4) + " bytes follow"));
            return false;
        }
        return true;
    };

    if (size == 0) {
        walk.problems.push_back("Unable to read data file " + name + ": the file is empty");
        return walk;
    }
    std::uint32_t scriptLength = 0;
    if (!readLength("the script record", scriptLength)) return walk;
    walk.script.resize(scriptLength);
    if (scriptLength > 0 && !package.ReadAt(4, walk.script.data(), scriptLength)) {
        walk.unreadable = true;
        walk.problems.push_back("Unable to read package data file " + name + ": " +
                                package.ErrorText());
        return walk;
    }
    // Added in 64 bits; a length close to 4 GiB plus 4 would wrap in 32.
    at = 4 + std::uint64_t(scriptLength);
    while (at < size) {
        PackedFile file;
        file.number = static_cast<int>(walk.files.size()) + 1;
        file.offset = at;
        if (!readLength(FileRecordName(file), file.length)) return walk;
        try {
            RecordChecker(package, file).Check();
        } catch (const ArchiveDamage& damage) {
            walk.problems.push_back(Damaged(name, FileRecordName(file), damage.what));
        }
        at += 4 + std::uint64_t(file.length);
        // A damaged record is kept as well, with the fields set up to the problem, so that numbers
        // and positions still follow the package.
        walk.files.push_back(std::move(file));
    }
    return walk;
}

// Matches greedily in one pass, so lines and records must be in the same order. For lines A, B, C
// and records A, C, paired becomes 0, -1, 1. A line without a record is no problem; a record
// without a line is. paired may be null.
void PairWithFileLines(PackageWalk& walk, const std::string& packageName,
                       const std::vector<FileLineSource>& lines, std::vector<int>* paired) {
    if (paired != nullptr) paired->assign(lines.size(), -1);
    std::size_t next = 0;
    for (std::size_t i = 0; i < lines.size() && next < walk.files.size(); ++i) {
        // The line is passed over while the same record waits for a later one.
        if (!EntryHoldsSource(walk.files[next].entry, lines[i].source)) continue;
        if (paired != nullptr) (*paired)[i] = static_cast<int>(next);
        ++next;
    }
    if (next == walk.files.size()) return;
    // Only the first record left over is named: it blocked those behind it, which might otherwise
    // have found their lines.
    const PackedFile& left = walk.files[next];
    const std::size_t count = walk.files.size() - next;
    walk.problems.push_back(
        Damaged(packageName, FileRecordName(left),
                "it holds " + left.entry + ", which no file line at its place names" +
                    (count > 1 ? " (" + std::to_string(count) + " records are left over from there)"
                               : std::string())));
}

// Returns an empty text when the data is sound, otherwise the reason. Works through pieces of 256
// KiB, so memory use does not grow with the entry. progress may be null; it receives the count of
// packed bytes read so far.
std::string CheckPackedData(PackageSource& package, const PackedFile& file,
                            PackedBytesRead progress, void* context) {
    if (file.method != 0 && file.method != 8)
        return "compression method " + std::to_string(file.method) + " cannot be checked";
    z_stream z{};
    // Negative window bits select raw deflate data, as a ZIP stores it without the zlib header and
    // checksum.
    if (file.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return "no memory to inflate";
    // Frees the inflate state on each of the returns below; inactive for stored data, for which it
    // was not set up.
    struct End {
        z_stream& z;
        bool active;
        ~End() {
            if (active) inflateEnd(&z);
        }
    } end{z, file.method == 8};
    constexpr std::uint32_t kPiece = 256 * 1024;
    auto in = std::make_unique<std::uint8_t[]>(kPiece);
    auto out = std::make_unique<std::uint8_t[]>(kPiece);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t produced = 0;
    std::uint64_t read = 0;
    // Stored data has no end marker of its own, so it counts as ended from the start and passes
    // the test after the loop.
    bool streamEnd = file.method == 0;
    while (read < file.packedSize) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, file.packedSize - read));
        if (!package.ReadAt(file.dataOffset + read, in.get(), n))
            return "it cannot be read: " + package.ErrorText();
        read += n;
        if (progress != nullptr) progress(context, read);
        if (file.method == 0) {
            crc = crc32(crc, in.get(), n);
            produced += n;
            continue;
        }
        // The stream finished in an earlier piece, yet packed bytes remain.
        if (streamEnd) return "its deflated data ends before its packed size";
        z.next_in = in.get();
        z.avail_in = n;
        // One piece of input can unpack to many times its size, so the output buffer is filled and
        // summed repeatedly until the input is used up.
        while (z.avail_in > 0 && !streamEnd) {
            z.next_out = out.get();
            z.avail_out = kPiece;
            const int r = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR just means that no progress was possible for now; it is not damage.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                return "its deflated data is damaged" +
                       (z.msg ? " (" + std::string(z.msg) + ")" : std::string());
            const std::uint32_t got = kPiece - z.avail_out;
            crc = crc32(crc, out.get(), got);
            produced += got;
            if (r == Z_STREAM_END) streamEnd = true;
            if (r == Z_BUF_ERROR && got == 0) break;
        }
    }
    // Also catches a deflated entry with a packed size of 0, for which the loop does not run: even
    // empty content needs an end marker.
    if (!streamEnd) return "its deflated data ends early";
    // For stored data this is where a packed size that differs from the size shows up.
    if (produced != file.size)
        return "it unpacks to " + std::to_string(produced) + " bytes, not the " +
               std::to_string(file.size) + " its headers give";
    if (crc != file.crc) {
        char text[80];
        std::snprintf(text, sizeof text, "its CRC-32 is %08lx, not the %08x its headers give",
                      static_cast<unsigned long>(crc), file.crc);
        return text;
    }
    return {};
}

// Prefers the Unix time, shown in the local time zone with seconds; without one, or if it cannot
// be converted, the DOS time is shown as stored.
std::string PackedTimeText(const PackedFile& file) {
    if (!file.hasUnixTime) return DosTimeText(file.dosDate, file.dosTime);
    const auto t = static_cast<time_t>(file.unixTime);
    struct tm local {};
    char text[40];
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return DosTimeText(file.dosDate, file.dosTime);
    return text;
}

// The date packs years since 1980 in 7 bits, the month in 4 and the day in 5; the time has hours
// in 5 bits and minutes in 6. So 0x0021 reads 1980-01-01 and 0x6C60 reads 13:35. The low 5 bits of
// the time, seconds in steps of two, are left out.
std::string DosTimeText(std::uint16_t date, std::uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    return text;
}

}  // namespace setup
