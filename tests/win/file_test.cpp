/*
 * Drives Win32-style file calls on a POSIX system and compares their results with what is really
 * on disk. A typical test makes a scratch folder, acts through CreateFileA and the handle it
 * returns, or through a call that takes a path, reads GetLastError straight afterwards, and then
 * looks at the file with streams, stat or std::filesystem. The last error is shared state that a
 * later call may replace, so its place right after the call matters. The write tests near the end
 * put another file system under the handle calls, to force short writes and a full disk, and take
 * it out again before they look at the results.
 */
#include "win/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "scratch_dir.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/machine.h"

namespace {

// Reads through a stream rather than ReadFile, so the content is judged independently of the calls
// under test. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the text is
// on disk before the next call looks at the file. Existing content is replaced.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
// with st_mode 0100600 gives 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Failure is INVALID_HANDLE_VALUE and not null, so callers compare with that. A share of 0 asks
// for the file exclusively.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

// Runs each disposition against a missing and an existing file, in a fresh folder per case so that
// no case sees the file of another.
TEST(CreateFile, DispositionsOnExistingAndMissingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        // Checked on success too: CREATE_ALWAYS and OPEN_ALWAYS open a file that was there and
        // still report ERROR_ALREADY_EXISTS, which is how a caller learns that it was not new.
        DWORD lastError;
        const char* contentAfter;  // nullptr: no file afterwards
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        scratch::Dir dir;
        std::string path = dir / "f.txt";
        if (c.exists) WriteAll(path, "old");
        HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        // Taken before the trace, the expectations and CloseHandle, since work done there could
        // replace the last error.
        DWORD error = GetLastError();
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << " exists " << c.exists);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.lastError);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // "old" means the open kept the content, an empty string that it made or emptied the file.
        // A failed CREATE_NEW must leave "old" untouched.
        if (c.contentAfter) {
            EXPECT_EQ(ReadAll(path), c.contentAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike the ERROR_FILE_NOT_FOUND of a
// missing last part. A folder cannot be opened as a file, even for reading only.
TEST(CreateFile, MissingDirectoryIsPathNotFoundAndDirectoryIsDenied) {
    scratch::Dir dir;
    EXPECT_EQ(Open(dir / "no/such/f", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(dir.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileHandles, WriteReadSizeAndSeekWithBackslashPaths) {
    scratch::Dir dir;
    // The last separator is a backslash. Reading dir / "data.bin" back further down shows that it
    // was taken as a separator and not as a character of the file name.
    std::string windowsStyle = dir.path() + "\\data.bin";
    HANDLE h = Open(windowsStyle, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    // Starts at 99 to show that the call writes the high half: a size of 11 fits in the low half,
    // so high must become 0.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    // Offset 6 skips "hello ", so the next read gets the five bytes of "world" although it asks
    // for 16, and leaves the position at the end.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u) << "end of file is success with nothing read";
    // The end is at 11, so -20 would land at -9, before the start of the file.
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, hence the check of
    // the last error as well.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadAll(dir / "data.bin"), "hello world");

    // The access asked for at the open binds the handle: this one cannot read, although the file
    // itself is readable.
    HANDLE writeOnly = Open(dir / "data.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_FALSE(ReadFile(writeOnly, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(writeOnly);

    // Both h and writeOnly are closed by now, so even a handle value used a second time would be
    // stale here. Closing and writing must both notice that.
    EXPECT_FALSE(CloseHandle(h)) << "a handle closes once";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A file without any write bit is read-only, for root too: it can be neither
// written, replaced nor deleted until the attribute is cleared.
TEST(ReadOnlyAttribute, ProtectsTheFileUntilCleared) {
    scratch::Dir dir;
    std::string path = dir / "ro.txt";
    WriteAll(path, "keep");
    WriteAll(dir / "other.txt", "other");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // 0222 covers the write bits of owner, group and others; the attribute counts as set when none
    // of them is left.
    EXPECT_EQ(ModeOf(path) & 0222, 0u);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_READONLY);

    // The three dispositions differ in what they do to the content, but each open asks for
    // GENERIC_WRITE, and that alone is refused. OPEN_EXISTING fails too, although it would change
    // nothing by itself.
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // POSIX unlink and rename look at the permissions of the folder, not at those of the file. The
    // refusals here and in the move below therefore have to come from a check of the attribute.
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The source is writable; it is the read-only target that stops the replacement.
    EXPECT_FALSE(MoveFileExA((dir / "other.txt").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadAll(path), "keep");
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "reading stays allowed";
    CloseHandle(reader);

    // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so setting it clears read-only. The
    // steps after it repeat the refused write and delete, which now succeed.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

// Two opens can coexist only if each one's access fits the share mode of the other.
TEST(ShareModes, UnsharedHandleExcludesOthersAndReadersShare) {
    scratch::Dir dir;
    std::string path = dir / "locked.dat";
    HANDLE writer = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The reader is willing to share, but the first handle was opened with share 0, and that is
    // enough to refuse it.
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // CREATE_ALWAYS would empty the file, so the sharing check has to refuse it before anything is
    // truncated.
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(writer);

    // Closing the writer ends its claim. Both handles now only read and both allow other readers,
    // so neither stands in the way of the other.
    HANDLE r1 = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    HANDLE r2 = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(r1, INVALID_HANDLE_VALUE);
    EXPECT_NE(r2, INVALID_HANDLE_VALUE);
    // This fails on both sides: the readers do not share writing, and the writer with share 0 does
    // not put up with the readers.
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE)
        << "a writer must wait for the readers";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(r1);
    CloseHandle(r2);
}

TEST(MoveFileEx, ReplacesOnlyWhenAsked) {
    scratch::Dir dir;
    WriteAll(dir / "new.tmp", "new");
    WriteAll(dir / "target", "old");
    // Without the replace flag an existing target stops the move and keeps its content. The source
    // has to stay as well, because the next call moves it.
    EXPECT_FALSE(MoveFileExA((dir / "new.tmp").c_str(), (dir / "target").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadAll(dir / "target"), "old");
    EXPECT_TRUE(MoveFileExA((dir / "new.tmp").c_str(), (dir / "target").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadAll(dir / "target"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.tmp"));
    // The source is missing and the target exists. The missing source is what gets reported, not
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileExA((dir / "gone").c_str(), (dir / "target").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Directories, CreateReportsExistingAndMissingParent) {
    scratch::Dir dir;
    std::string sub = dir / "sub";
    EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    // The comparison is exact: a plain new folder has the directory attribute and no other.
    EXPECT_EQ(GetFileAttributesA(sub.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last level is made. The parent "a" is missing, so the call fails instead of
    // creating it on the way.
    EXPECT_FALSE(CreateDirectoryA((dir / "a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The refused delete must leave the folder in place, which the successful RemoveDirectoryA
    // after it confirms.
    EXPECT_FALSE(DeleteFileA(sub.c_str())) << "a directory is no file";
    EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
}

TEST(CurrentAndTempDirectory, BufferRulesAndTmpdir) {
    scratch::Dir dir;
    scratch::Cwd cwd(dir.path());
    char small[4];
    // A buffer that is too small gets the size needed with the terminator; a successful call
    // returns the length without it. A path of 20 characters gives 21 here and 20 below.
    DWORD needed = GetCurrentDirectoryA(sizeof small, small);
    EXPECT_EQ(needed, std::filesystem::current_path().string().size() + 1);
    std::string buf(needed, '\0');
    EXPECT_EQ(GetCurrentDirectoryA(needed, buf.data()), needed - 1);
    // The string buf also holds the terminator as its last character, so it is compared through
    // c_str(), which stops before it.
    EXPECT_EQ(buf.c_str(), std::filesystem::current_path().string());

    scratch::Env tmp("TMPDIR", dir.path());
    char path[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, path);
    // TMPDIR is set without a slash at the end; the result has to carry one so that a file name
    // can be appended directly.
    EXPECT_EQ(std::string(path, n), dir.path() + "/");
    // With TMPDIR unset the call falls back to /tmp, again with the slash.
    scratch::Env noTmp("TMPDIR", std::nullopt);
    GetTempPathA(MAX_PATH, path);
    EXPECT_STREQ(path, "/tmp/");
}

TEST(TempFileName, ThousandCallsGiveThousandNewEmptyPrivateFiles) {
    scratch::Dir dir;
    // A set drops duplicates, so its final size of 1000 proves that no name was handed out twice.
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[MAX_PATH];
        // The number 0 asks the call to choose one and create the file. Earlier files stay in the
        // folder, so later calls have to find names that are still free.
        UINT number = GetTempFileNameA(dir.path().c_str(), "archive", 0, name);
        ASSERT_NE(number, 0u);
        names.insert(name);
        std::string file = std::filesystem::path(name).filename().string();
        ASSERT_EQ(std::filesystem::path(name).parent_path().string(), dir.path());
        // Only the first three characters of the prefix are used: "archive" becomes "arc".
        ASSERT_EQ(file.substr(0, 3), "arc") << file;
        ASSERT_EQ(file.substr(file.size() - 4), ".tmp") << file;
        // From index 3 on, the first character that is not an upper-case hex digit must be the dot
        // of ".tmp". In arc1F.tmp, nine characters long, that is index 5, which is 9 - 4.
        ASSERT_EQ(file.find_first_not_of("0123456789ABCDEF", 3), file.size() - 4) << file;
        ASSERT_EQ(std::filesystem::file_size(name), 0u);
        // The file is for its owner alone from the start.
        ASSERT_EQ(ModeOf(name), 0600u);
    }
    EXPECT_EQ(names.size(), 1000u);
}

TEST(TempFileName, ShortPrefixGivenNumberAndMissingDirectory) {
    scratch::Dir dir;
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(dir.path().c_str(), "a", 0, name), 0u);
    EXPECT_EQ(std::filesystem::path(name).filename().string().substr(0, 1), "a");
    // A number given by the caller is used as it is, returned, and written with four hex digits:
    // 0x2A becomes 002A.
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "xyz", 0x2A, name), 0x2Au);
    EXPECT_EQ(std::string(name), dir / "xyz002A.tmp");
    EXPECT_FALSE(std::filesystem::exists(name)) << "a given number creates nothing";
    // 0 is the failure result, which is why a successful call must return something else.
    EXPECT_EQ(GetTempFileNameA((dir / "missing").c_str(), "x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// The seam lets a test make the disk full: WriteFile reports what reached the
// file and the error.
TEST(FileSystemSeam, InjectedDiskFullReachesWriteFile) {
    // A disk with room for a fixed number of bytes. It really writes the part that fits through
    // the next file system and fails with ENOSPC only on a call that finds no room left.
    class FullAfter : public win::ForwardingFileSystem {
    public:
        explicit FullAfter(size_t room) : room_(room) {}
        ssize_t Write(int fd, const void* b, size_t n) override {
            if (room_ == 0) {
                errno = ENOSPC;
                return -1;
            }
            size_t take = std::min(n, room_);
            room_ -= take;
            return Next().Write(fd, b, take);
        }

    private:
        size_t room_;
    };

    scratch::Dir dir;
    FullAfter full(3);
    // The file system is installed by pointer, so full must outlive its use; it is taken out again
    // below, before full goes out of scope.
    win::SetFileSystem(&full);
    HANDLE h = Open(dir / "out", GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD written = 99;
    // The first write takes "abc" and uses up the room of 3. The error can only come from a second
    // call for "def", so WriteFile must go on after a short write and still count the 3 bytes.
    BOOL ok = WriteFile(h, "abcdef", 6, &written, nullptr);
    DWORD error = GetLastError();
    CloseHandle(h);
    win::SetFileSystem(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ReadAll(dir / "out"), "abc");
}

// Several pieces written at once arrive whole and in order when the system
// takes fewer bytes than asked (a pipe, a signal, a nearly full disk), and a
// failure after some of them counts what reached the file.
TEST(WriteFileGathered, ShortWritesGoOnWhereTheSystemStopped) {
    // Takes at most `each` bytes per call and `room` bytes in total, and passes just that part on,
    // so the file holds exactly the bytes reported as taken.
    class Takes : public win::ForwardingFileSystem {
    public:
        size_t each = 0;  // bytes taken per call
        size_t room = SIZE_MAX;
        int calls = 0;
        ssize_t WriteGather(int fd, const struct iovec* iov, int count) override {
            ++calls;
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            // The length of the first piece is a limit too, so even with each at 100 one call
            // never crosses from one piece into the next.
            size_t take = std::min({each, room, iov[0].iov_len});
            room -= take;
            // Only a part of the first piece, at most: the caller must go on
            // from the byte after it.
            (void)count;
            return Next().Write(fd, iov[0].iov_base, take);
        }
    };
    const std::string a = "length", b = "", c = "0123456789";
    // The pieces add up to 6 + 10 = 16 bytes. The two empty ones, one without data and one with a
    // pointer, must add nothing and must not stop the loop.
    const win::WritePiece pieces[] = {
        {a.data(), DWORD(a.size())}, {nullptr, 0}, {c.data(), DWORD(c.size())}, {b.data(), 0}};
    // With each 4 and room 9 the calls take 4 and 2 bytes of "length", then 3 digits; the next
    // finds no room. So 9 bytes are written and the file holds "length012". With room 0 the count
    // must go from 99 to 0.
    struct Case {
        size_t each, room;
        bool ok;
        DWORD written;
    } cases[] = {
        {1, SIZE_MAX, true, 16}, {3, SIZE_MAX, true, 16},   {6, SIZE_MAX, true, 16},
        {7, SIZE_MAX, true, 16}, {100, SIZE_MAX, true, 16}, {4, 9, false, 9},
        {100, 0, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "each " << k.each << ", room " << k.room);
        scratch::Dir dir;
        Takes fs;
        fs.each = k.each;
        fs.room = k.room;
        HANDLE h = Open(dir / "out", GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 99;
        BOOL ok;
        DWORD error;
        {
            // Only the gathered write runs on the limited file system. The error is read inside
            // the scope, before its end could change it.
            win::ScopedFileSystem scope(fs);
            ok = win::WriteFileGathered(h, pieces, 4, &written);
            error = GetLastError();
        }
        CloseHandle(h);
        EXPECT_EQ(bool(ok), k.ok);
        EXPECT_EQ(written, k.written);
        EXPECT_EQ(ReadAll(dir / "out"), (a + c).substr(0, k.written));
        if (!k.ok) {
            EXPECT_EQ(error, ERROR_DISK_FULL);
        }
    }
}

TEST(WriteFileGathered, RefusesWhatItCannotWrite) {
    scratch::Dir dir;
    HANDLE h = Open(dir / "out", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char byte = 'x';
    // One piece more than the limit. The same array without its last piece serves below as the
    // largest accepted call.
    win::WritePiece many[win::kMaxWritePieces + 1];
    for (auto& p : many) p = {&byte, 1};
    // Null data is refused only with a length above 0; the test before passes a null piece of
    // length 0.
    const win::WritePiece noData[] = {{&byte, 1}, {nullptr, 3}};
    // The sum is 0xFFFFFFFF + 1, which would wrap to 0 in a DWORD. Only one byte is really there,
    // so the refusal has to come before any data is read.
    const win::WritePiece tooLong[] = {{&byte, 0xFFFFFFFFu}, {&byte, 1}};
    struct Case {
        const char* what;
        const win::WritePiece* pieces;
        int count;
    } cases[] = {
        {"more pieces than it takes", many, win::kMaxWritePieces + 1},
        {"a piece with bytes but no data", noData, 2},
        {"more bytes than a count holds", tooLong, 2},
        {"a negative count", many, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD written = 99;
        EXPECT_FALSE(win::WriteFileGathered(h, c.pieces, c.count, &written));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // A refused call reports 0 bytes and writes none, not even the valid first piece. The file
        // content at the end confirms it: just the bytes of the one accepted call.
        EXPECT_EQ(written, 0u);
    }
    DWORD written = 0;
    EXPECT_TRUE(win::WriteFileGathered(h, many, win::kMaxWritePieces, &written));
    EXPECT_EQ(written, DWORD(win::kMaxWritePieces));
    CloseHandle(h);
    EXPECT_EQ(ReadAll(dir / "out"), std::string(win::kMaxWritePieces, 'x'));
    EXPECT_FALSE(win::WriteFileGathered(h, many, 1, &written));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(MachineRoot, SystemDirectoriesLiveUnderItAndAreCreated) {
    scratch::Dir dir;
    {
        // The slash at the end of the root must not turn up doubled in the paths below.
        scratch::Env root("SETUP_ROOT", dir / "machine/");
        char buf[MAX_PATH];
        UINT n = GetWindowsDirectoryA(buf, MAX_PATH);
        EXPECT_EQ(std::string(buf, n), dir / "machine/windows");
        n = GetSystemDirectoryA(buf, MAX_PATH);
        EXPECT_EQ(std::string(buf, n), dir / "machine/windows/system32");
        EXPECT_TRUE(std::filesystem::is_directory(buf));
        // The size needed counts the terminator, hence one more than the length n.
        EXPECT_EQ(GetSystemDirectoryA(buf, 5), n + 1) << "too small: the size needed";
    }
    // The root is looked for in SETUP_ROOT, then XDG_DATA_HOME, then HOME. Each earlier variable
    // has to be unset to let the next one show, and the answer follows the environment from call
    // to call.
    scratch::Env noRoot("SETUP_ROOT", std::nullopt);
    {
        scratch::Env data("XDG_DATA_HOME", dir / "data");
        EXPECT_EQ(win::MachineRoot(), dir / "data/setup-machine");
    }
    scratch::Env noData("XDG_DATA_HOME", std::nullopt);
    scratch::Env home("HOME", dir / "home");
    EXPECT_EQ(win::MachineRoot(), dir / "home/.local/share/setup-machine");
}
