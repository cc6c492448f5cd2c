/*
 * Checks package records, each a four-byte length, lowest byte first, followed by that many data
 * bytes. WriteRecord and ReadRecord run first against a file kept in memory, where space and read
 * errors can be set, then against real files, where a replaced file system layer counts or limits
 * the writes. The reader's buffer, capacity and length belong to the caller and carry over from
 * one record to the next. The last test reads a real file at chosen offsets instead of record by
 * record.
 */
#include "setup/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using setup::RecordStatus;

// A package data file in memory that can run out of space or refuse reads.
class MemoryFile : public setup::RecordFile {
public:
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    // Unlimited by default; a test lowers it to make a write stop partway.
    std::size_t spaceLeft = std::numeric_limits<std::size_t>::max();
    bool refuseReads = false;
    // Counts the bytes asked for, not those delivered, so a test can tell that a bad length was
    // refused before its data was requested.
    std::uint64_t bytesRequested = 0;

    std::string Name() const override { return "pkg.dat"; }
    // Stores as much as fits and reports a short write as failure: with 2 bytes of space and n of
    // 4, written is 2 and the result is false.
    bool Write(const void* data, std::uint32_t n, std::uint32_t& written) override {
        written = static_cast<std::uint32_t>(std::min<std::size_t>(n, spaceLeft));
        auto p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + written);
        spaceLeft -= written;
        return written == n;
    }
    // At the end of the bytes this succeeds with got at 0, while a refused read returns false.
    // That difference lets a caller tell the end of the file from an error. Since got is capped by
    // what remains, pos cannot pass bytes.size() and the subtraction cannot wrap.
    bool Read(void* data, std::uint32_t n, std::uint32_t& got) override {
        bytesRequested += n;
        got = 0;
        if (refuseReads) return false;
        got = static_cast<std::uint32_t>(std::min<std::size_t>(n, bytes.size() - pos));
        std::memcpy(data, bytes.data() + pos, got);
        pos += got;
        return true;
    }
    // Counts from pos, so once a length has been read it gives the data bytes that are really
    // there.
    bool BytesLeft(std::uint64_t& left) override {
        left = bytes.size() - pos;
        return true;
    }
    std::string ErrorText() const override {
        return refuseReads ? "Input/output error" : "No space left on device";
    }
};

// Keeps the three values ReadRecord updates together across calls, which is what makes buffer
// reuse visible to the tests.
struct Reader {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t capacity = 0;
    std::uint32_t length = 0;

    setup::RecordResult Read(MemoryFile& f) {
        return setup::ReadRecord(f, buffer, capacity, length);
    }
    // Goes by length rather than capacity, because the buffer may be larger than the record and
    // still hold bytes of an earlier one.
    std::string Text() const { return std::string(reinterpret_cast<char*>(buffer.get()), length); }
};

// The stated length and the number of data bytes are separate, so a test can make them disagree. A
// length of 16385 (0x4001) is stored as 01 40 00 00.
void Append(MemoryFile& f, std::uint32_t length, std::size_t dataBytes) {
    for (int i = 0; i < 4; ++i) f.bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    f.bytes.insert(f.bytes.end(), dataBytes, 0xAB);
}

TEST(PackageRecords, RoundTripInOrder) {
    MemoryFile f;
    const std::string script = "def(a, b)\r\nfile(x, <dst>\\x)\r\n";
    const std::string first(20000, 'p');
    ASSERT_TRUE(setup::WriteRecord(f, script.data(), script.size()).ok());
    ASSERT_TRUE(setup::WriteRecord(f, first.data(), first.size()).ok());
    auto r = setup::WriteRecord(f, "zz", 2);
    ASSERT_TRUE(r.ok());
    // The count includes the length field: 4 + 2 = 6.
    EXPECT_EQ(r.bytesWritten, 6u);
    EXPECT_EQ(f.bytes.size(), 4 + script.size() + 4 + first.size() + 4 + 2);
    // One byte is enough to compare here because the script is 29 bytes long, so the three higher
    // length bytes are zero.
    EXPECT_EQ(f.bytes[0], script.size());
    // 20000 is 0x4E20, so 0x20 comes first and 0x4E second, right after the script's record.
    EXPECT_EQ(f.bytes[4 + script.size()], 20000 & 0xFF);
    EXPECT_EQ(f.bytes[5 + script.size()], 20000 >> 8);

    Reader rd;
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.Text(), script);
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.Text(), first);
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.Text(), "zz");
    // Running out exactly between two records is a normal end, not damage, and it also resets the
    // length left by "zz".
    auto end = rd.Read(f);
    EXPECT_EQ(end.status, RecordStatus::EndOfPackage);
    EXPECT_EQ(rd.length, 0u);
}

// An empty record still takes up its length field and reads back as a success with no buffer
// allocated. Its status is therefore what separates it from the end of the package, where the
// length is 0 too.
TEST(PackageRecords, EmptyScriptIsFourZeroBytes) {
    MemoryFile f;
    ASSERT_TRUE(setup::WriteRecord(f, "", 0).ok());
    EXPECT_EQ(f.bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    Reader rd;
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.length, 0u);
    EXPECT_EQ(rd.capacity, 0u);
}

// Capacity starts at no less than 16384 and grows to one and a half times the record when that is
// too small. So 100 gives 16384, 16384 fits exactly, 16385 gives 24577 (the half is dropped), and
// 40000 gives 60000. The buffer does not shrink for the final 50 bytes. The equal pointers show
// that no new block was allocated.
TEST(PackageRecords, BufferGrowsByHalfAndIsReused) {
    MemoryFile f;
    Append(f, 100, 100);
    Append(f, 16384, 16384);
    Append(f, 16385, 16385);
    Append(f, 40000, 40000);
    Append(f, 50, 50);

    Reader rd;
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.capacity, 16384u);
    const std::uint8_t* first = rd.buffer.get();
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.capacity, 16384u);
    EXPECT_EQ(rd.buffer.get(), first);
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.capacity, 16385u * 3 / 2);
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.capacity, 60000u);
    const std::uint8_t* big = rd.buffer.get();
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.capacity, 60000u);
    EXPECT_EQ(rd.buffer.get(), big);
    EXPECT_EQ(rd.length, 50u);
}

TEST(PackageRecords, ArchiveSizeRuleLeavesRoomForVersionBlock) {
    // The archiving side grows from the archive's size S but needs S + 16 bytes.
    for (std::uint64_t s : {0ull, 16368ull, 16369ull, 10922ull, 10923ull, 1000000ull}) {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::uint32_t capacity = 0;
        // Growth is worked out from s, yet the result must hold s + 16. Below the 16384 floor
        // there is ample room, and above it half of s far exceeds 16. The sizes sit on the edges:
        // 10922 gives 16383 and is raised to the floor, 10923 gives 16384 by itself, and 16368 and
        // 16369 need 16384 and 16385 bytes.
        setup::GrowRecordBuffer(buffer, capacity, s + 16, s);
        EXPECT_EQ(capacity, std::max<std::uint64_t>(16384, s * 3 / 2)) << s;
        EXPECT_GE(capacity, s + 16) << s;
    }
    // One and a half times this size does not fit in 32 bits, so the result stops at the largest
    // value instead of wrapping to a small one.
    EXPECT_EQ(setup::GrownRecordCapacity(0xFFFFFFFFull), 0xFFFFFFFFu);
}

TEST(PackageRecords, DamagedFileIsReportedNotRead) {
    struct Case {
        const char* what;
        std::uint32_t length;
        std::size_t dataBytes;
        std::size_t headerBytes;
    } cases[] = {
        {"truncated record", 100, 10, 4},
        {"absurd length", 0xFFFFFFFFu, 3, 4},
        {"length just one byte too long", 64, 63, 4},
        {"file ends inside the length", 0x12345678u, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile f;
        Append(f, c.length, c.dataBytes);
        // Changes nothing when headerBytes is 4. In the last case it leaves 2 bytes, so the file
        // stops halfway through the length field.
        f.bytes.resize(c.headerBytes + c.dataBytes);
        Reader rd;
        auto r = rd.Read(f);
        EXPECT_EQ(r.status, RecordStatus::Damaged);
        EXPECT_NE(r.message.find("pkg.dat is damaged"), std::string::npos) << r.message;
        // The length is judged before memory is set aside, so even 0xFFFFFFFF costs no allocation.
        EXPECT_EQ(rd.capacity, 0u);
        EXPECT_EQ(rd.buffer, nullptr);
        EXPECT_EQ(rd.length, 0u);
        // Just the length field was requested; the data was not touched.
        EXPECT_EQ(f.bytesRequested, 4u);
    }
}

TEST(PackageRecords, DamagedRecordDoesNotLeaveTheLastOneValid) {
    MemoryFile f;
    Append(f, 10, 10);
    Append(f, 500, 5);
    Reader rd;
    ASSERT_TRUE(rd.Read(f).ok());
    EXPECT_EQ(rd.Read(f).status, RecordStatus::Damaged);
    // The first read left 10 here. If the failed one kept it, a caller could take the old bytes
    // for the damaged record.
    EXPECT_EQ(rd.length, 0u);
}

TEST(PackageRecords, ReadErrorIsReported) {
    MemoryFile f;
    Append(f, 10, 10);
    // The stored record is intact, so the status must name the read error rather than damage.
    f.refuseReads = true;
    Reader rd;
    auto r = rd.Read(f);
    EXPECT_EQ(r.status, RecordStatus::ReadFailed);
    EXPECT_EQ(r.message, "Unable to read package data file pkg.dat: Input/output error");
}

TEST(PackageRecords, FailedWriteIsReportedWithBytesWritten) {
    const std::string data(10, 'd');
    // Each size stops the 14-byte record (4 + 10) at a different place: before it, inside the
    // length, right after the length, and 5 bytes into the data.
    for (std::size_t space : {0u, 2u, 4u, 9u}) {
        SCOPED_TRACE(space);
        MemoryFile f;
        f.spaceLeft = space;
        auto r = setup::WriteRecord(f, data.data(), data.size());
        EXPECT_EQ(r.status, RecordStatus::WriteFailed);
        EXPECT_EQ(r.bytesWritten, space);
        EXPECT_EQ(f.bytes.size(), space);
        EXPECT_EQ(r.message,
                  "Unable to write package data file pkg.dat: No space left on device (" +
                      std::to_string(space) + " of 14 bytes of a record written)");
    }
    MemoryFile f;
    // This size is one more than a 32-bit length can express. It is refused before anything is
    // written, and the null data pointer is acceptable because no data is needed.
    auto r = setup::WriteRecord(f, nullptr, 0x100000000ull);
    EXPECT_EQ(r.status, RecordStatus::WriteFailed);
    EXPECT_TRUE(f.bytes.empty());
}

}  // namespace

// ---- Records on a real file, through the system layer ----

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "win/error.h"
#include "win/file.h"
#include "win/filesystem.h"

namespace {

// Passes every call to the real file system, but a write finds the disk full
// once `room` bytes have been written.
class FullDisk : public win::ForwardingFileSystem {
public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    ssize_t Write(int fd, const void* b, size_t n) override {
        if (room_ == 0) {
            // The system layer's callers look to errno for the reason, so it is set before
            // returning -1.
            errno = ENOSPC;
            return -1;
        }
        // Shortens the write to the room left, giving a partial write first and ENOSPC on the next
        // call.
        n = std::min(n, room_);
        ssize_t done = Next().Write(fd, b, n);
        // Subtracts what was really written. A result of -1 must be skipped, since as an unsigned
        // size it would be huge.
        if (done > 0) room_ -= static_cast<std::size_t>(done);
        return done;
    }

private:
    std::size_t room_;
};

class PackageFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal. Each test thereby gets a directory of its own.
        char dir[] = "/tmp/pkgtestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/pkg.dat";
    }
    void TearDown() override {
        // Runs even when an ASSERT ends a test early, so a replacement living on that test's stack
        // does not stay installed. The file then goes before the directory, because rmdir needs an
        // empty one.
        win::SetFileSystem(nullptr);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // CREATE_ALWAYS empties an existing file, so a test can call this in a loop and start afresh
    // each time.
    HANDLE Create() {
        return CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE Open() {
        return CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string dir_, path_;
};

TEST_F(PackageFile, RoundTripThroughHandles) {
    HANDLE out = Create();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    {
        // The inner block ends this object before the handle is closed; closing is left to the
        // test.
        setup::HandleRecordFile f(out, path_);
        ASSERT_TRUE(setup::WriteRecord(f, "script", 6).ok());
        std::string big(70000, 'z');
        ASSERT_TRUE(setup::WriteRecord(f, big.data(), big.size()).ok());
    }
    CloseHandle(out);

    HANDLE in = Open();
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    setup::HandleRecordFile f(in, path_);
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t capacity = 0, length = 0;
    ASSERT_TRUE(setup::ReadRecord(f, buffer, capacity, length).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), length), "script");
    ASSERT_TRUE(setup::ReadRecord(f, buffer, capacity, length).ok());
    EXPECT_EQ(length, 70000u);
    // The buffer from "script" is too small for 70000 bytes, so it grows to 70000 * 3 / 2.
    EXPECT_EQ(capacity, 105000u);
    EXPECT_EQ(setup::ReadRecord(f, buffer, capacity, length).status, RecordStatus::EndOfPackage);
    CloseHandle(in);
}

// A record's length and data reach the system in one call, whatever its size;
// the bytes are those two writes would have made.
TEST_F(PackageFile, EachRecordIsOneWrite) {
    // Forwards both kinds of write unchanged, so the file can be read back and compared after
    // counting.
    class Counting : public win::ForwardingFileSystem {
    public:
        int writes = 0, gathers = 0;
        ssize_t Write(int fd, const void* b, size_t n) override {
            ++writes;
            return Next().Write(fd, b, n);
        }
        ssize_t WriteGather(int fd, const struct iovec* iov, int count) override {
            ++gathers;
            return Next().WriteGather(fd, iov, count);
        }
    };
    const std::string big(300000, 'z');
    struct Case {
        std::string data;
        int gathers, writes;
    } cases[] = {{"0123456789", 1, 0}, {big, 1, 0}, {"", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        HANDLE out = Create();
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        Counting counting;
        win::SetFileSystem(&counting);
        setup::HandleRecordFile f(out, path_);
        auto r = setup::WriteRecord(f, c.data.data(), c.data.size());
        // Comes before the checks, so reading back uses the normal file system and no pointer to
        // counting outlives this pass of the loop.
        win::SetFileSystem(nullptr);
        CloseHandle(out);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.bytesWritten, c.data.size() + 4);
        EXPECT_EQ(counting.gathers, c.gathers);
        EXPECT_EQ(counting.writes, c.writes);

        HANDLE in = Open();
        setup::HandleRecordFile g(in, path_);
        std::unique_ptr<std::uint8_t[]> buffer;
        std::uint32_t capacity = 0, length = 0;
        ASSERT_TRUE(setup::ReadRecord(g, buffer, capacity, length).ok());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), length), c.data);
        // Finding the end right after the one record shows that no extra bytes were written.
        EXPECT_EQ(setup::ReadRecord(g, buffer, capacity, length).status,
                  RecordStatus::EndOfPackage);
        CloseHandle(in);
    }
}

TEST_F(PackageFile, FullDiskIsReported) {
    HANDLE out = Create();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // The first record takes 14 of the 20 bytes. The 6 left hold the second one's length and 2
    // bytes of its data, which is the count expected below.
    FullDisk disk(20);
    win::SetFileSystem(&disk);
    setup::HandleRecordFile f(out, path_);
    ASSERT_TRUE(setup::WriteRecord(f, "0123456789", 10).ok());
    auto r = setup::WriteRecord(f, "0123456789", 10);
    win::SetFileSystem(nullptr);
    CloseHandle(out);
    EXPECT_EQ(r.status, RecordStatus::WriteFailed);
    EXPECT_EQ(r.bytesWritten, 6u);
    EXPECT_NE(r.message.find("Unable to write package data file " + path_ + ": "),
              std::string::npos);
    EXPECT_NE(r.message.find("(6 of 14 bytes of a record written)"), std::string::npos)
        << r.message;
}

}  // namespace

#include "setup/packagewalk.h"

namespace {

// Reads of a package file give its bytes wherever they fall, whether served
// from what an earlier small read brought in or read on their own; a read
// past the end fails, also when the file was cut short after it was opened.
TEST_F(PackageFile, SourceReadsGiveTheFilesBytesWhereverTheyFall) {
    std::string bytes(200000, '\0');
    // Neighbouring bytes differ (the first are 0, 16, 32, 49), so a read that is off by one gives
    // visibly wrong data.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    HANDLE out = Create();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(out);

    HANDLE in = Open();
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    setup::HandlePackageSource source(in, path_);
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(source.Size(), bytes.size());
    struct Read {
        std::uint64_t offset;
        std::uint32_t n;
        bool ok;
    } reads[] = {
        {0, 4, true},         {4, 3000, true},       {3004, 16, true},  {65530, 20, true},
        {100, 8, true},       {131000, 40000, true}, {65536, 1, true},  {199990, 10, true},
        {199990, 11, false},  {200000, 1, false},    {199999, 1, true}, {0, 200000, true},
        {150000, 4096, true},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.n));
        // The filler makes bytes that a read left unwritten show up in the comparison.
        std::string got(r.n, '\x55');
        ASSERT_EQ(source.ReadAt(r.offset, got.data(), r.n), r.ok) << source.ErrorText();
        if (r.ok)
            EXPECT_TRUE(got == bytes.substr(r.offset, r.n));
        else
            EXPECT_EQ(source.ErrorText(), "the file ends early");
    }
    // Cut short after the size was taken: what is left still reads.
    ASSERT_EQ(::truncate(path_.c_str(), 70000), 0);
    // This source is opened at 70000 bytes and the file then shrinks to 50000. A read of 49000 to
    // 49100 still fits. One of 49950 to 50050 lies within the old size but beyond the new end, so
    // it must fail on what the file really holds.
    setup::HandlePackageSource cut(in, path_);
    ASSERT_EQ(::truncate(path_.c_str(), 50000), 0);
    std::string got(100, '\0');
    EXPECT_TRUE(cut.ReadAt(49000, got.data(), 100));
    EXPECT_TRUE(got == bytes.substr(49000, 100));
    EXPECT_FALSE(cut.ReadAt(49950, got.data(), 100));
    EXPECT_EQ(cut.ErrorText(), "the file ends early");
    CloseHandle(in);
}

}  // namespace
