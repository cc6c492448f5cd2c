/*
 * Implements the file, directory and temporary-name calls on top of the replaceable file system
 * that win::Files() returns. An open file is a descriptor registered in one shared handle table;
 * calls on a handle look the descriptor up there, and CloseHandle takes it out before closing it.
 * Names go through PathOf first, and failures are turned into a last error before the call
 * returns. Changes to folders are also announced through win::FoldersChanged. The current
 * directory is the exception to the file system layer, since it is read and set with getcwd and
 * chdir directly.
 */
#include "win/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "rtl/sysutils.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/walk.h"

namespace {

// Its address serves as the handle, so it is allocated on its own and must not move while the
// handle is open.
struct FileObject {
    int fd;
};

// Open handles; a HANDLE is the address of its FileObject.
class HandleTable {
public:
    // Takes over a descriptor that is already open. The address is read before the pointer is
    // moved into the map, because the moved-from pointer would be null.
    HANDLE Add(int fd) {
        auto object = std::make_unique<FileObject>(FileObject{fd});
        HANDLE h = object.get();
        std::lock_guard lock(mutex_);
        objects_.emplace(h, std::move(object));
        return h;
    }
    // The descriptor of an open handle, or -1.
    int Find(HANDLE h) {
        // Looks the handle up as a key and does not follow it as a pointer, so a stale or made-up
        // value gives -1 instead of a bad memory access.
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        return it == objects_.end() ? -1 : it->second->fd;
    }
    // Forgets the handle and gives its descriptor, or -1.
    int Remove(HANDLE h) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end()) return -1;
        int fd = it->second->fd;
        // Frees the FileObject but leaves the descriptor open; closing it is up to the caller.
        objects_.erase(it);
        return fd;
    }

private:
    // Guards the map only. Reads and writes on the descriptors run outside it, so a slow transfer
    // does not hold up other handles.
    std::mutex mutex_;
    std::unordered_map<HANDLE, std::unique_ptr<FileObject>> objects_;
};

// Built on first use, so it is ready even for calls made while other static objects are being
// constructed.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Read-only means that nobody has write permission: 0444 qualifies, 0644 does not. It looks at the
// mode bits alone, not at what the current user may do.
bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

std::string PathOf(LPCSTR name) { return NativePath(name != nullptr ? name : ""); }

// Lookup for the public calls: on -1 the last error is already set and the caller only has to
// return its failure value.
int HandleFd(HANDLE h) {
    int fd = Handles().Find(h);
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

// Fails with `code` after closing fd.
HANDLE FailOpen(int fd, DWORD code) {
    // The code was worked out before this call, so it does not matter if Close changes errno.
    win::Files().Close(fd);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Copies `text` into a caller's buffer by the rules of GetCurrentDirectoryA.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
    // With "/tmp", a size of 5 copies the text and returns 4, while a size of 4 copies nothing and
    // returns 5, the size needed with the NUL. A result below the given size therefore means
    // success.
    if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Ends a write that the system stopped (`n`: what the last call gave, 0 or
// -1 with errno set) after `total` bytes: the last error says why.
BOOL WriteStopped(ssize_t n, DWORD total, LPDWORD written) {
    // A result of 0 sets no errno, so it gets a fixed code. EBADF becomes "access denied" because
    // the handle was found in the table, which leaves a descriptor not opened for writing. Nothing
    // may touch errno between the failed write and this point.
    if (n == 0)
        SetLastError(ERROR_WRITE_FAULT);
    else
        SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : win::ErrorFromErrno(errno));
    if (written != nullptr) *written = total;
    return FALSE;
}

}  // namespace

// From here on the handle owns the descriptor, and CloseHandle will close it.
HANDLE win::AdoptDescriptor(int fd) { return Handles().Add(fd); }

// Leaves the last error alone, unlike HandleFd. The descriptor still belongs to the handle, so the
// caller must not close it.
int win::DescriptorOf(HANDLE h) { return Handles().Find(h); }

// Works in a fixed order: open without changing the content, check the kind of file and its
// permissions, take the lock, and only then truncate. A call refused at any of the earlier steps
// thus leaves existing data intact. On success the last error still carries news:
// ERROR_ALREADY_EXISTS if CREATE_ALWAYS or OPEN_ALWAYS met an existing file.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE) {
    std::string path = PathOf(lpFileName);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool wantRead = dwDesiredAccess & GENERIC_READ;
    const bool wantWrite = dwDesiredAccess & GENERIC_WRITE;
    // Never blocks in open: a FIFO without a peer or a device would otherwise
    // hold the caller for good. Only regular files are kept (below), where the
    // flag changes nothing.
    int flags = (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
    bool create = false;
    bool exclusive = false;
    bool truncate = false;
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            create = exclusive = true;
            break;
        case CREATE_ALWAYS:
            create = truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            create = true;
            break;
        case TRUNCATE_EXISTING:
            // Emptying a file needs a writable descriptor, so this is refused before anything is
            // opened.
            if (!wantWrite) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // The process umask still takes bits away from this mode.
    const mode_t newMode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    auto& fs = win::Files();

    // Open without truncating: the lock and the read-only check come first.
    int fd = -1;
    bool created = false;
    if (create) {
        // Tell a new file from an existing one; retry if the file vanishes or
        // appears between the two attempts.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            // O_EXCL makes success proof that this call made the file, which the checks below rely
            // on.
            fd = fs.Open(path.c_str(), flags | O_CREAT | O_EXCL, newMode);
            if (fd >= 0) {
                created = true;
                break;
            }
            // Only an existing file leads on to the plain open, and for CREATE_NEW that is already
            // the failure.
            if (errno != EEXIST || exclusive) break;
            fd = fs.Open(path.c_str(), flags, 0);
            // ENOENT here means the file vanished after the first attempt, so the loop tries to
            // create it again.
            if (fd < 0 && errno != ENOENT) break;
        }
    } else {
        fd = fs.Open(path.c_str(), flags, 0);
    }
    if (fd < 0) {
        if (errno == EEXIST && exclusive)
            SetLastError(ERROR_FILE_EXISTS);
        else if (errno == ENXIO)  // a FIFO without a reader, a device without its unit
            SetLastError(ERROR_BAD_FILE_TYPE);
        else
            win::SetLastErrorFromErrno(errno, path.c_str());
        return INVALID_HANDLE_VALUE;
    }

    // Asks about the open descriptor and not the path, so the answers hold for this very file even
    // if the name now leads elsewhere.
    struct stat st;
    if (fs.StatHandle(fd, &st) != 0) return FailOpen(fd, win::ErrorFromErrno(errno));
    // Opening a directory for reading succeeds on POSIX, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return FailOpen(fd, ERROR_ACCESS_DENIED);
    if (!S_ISREG(st.st_mode)) return FailOpen(fd, ERROR_BAD_FILE_TYPE);
    // A file just created as read-only is exempt, so its creator can fill it. For existing files
    // the test is explicit because a privileged user could open them regardless of the mode.
    if (wantWrite && !created && IsReadOnlyMode(st.st_mode))
        return FailOpen(fd, ERROR_ACCESS_DENIED);

    // Share modes are reduced to one whole-file lock. Reading with FILE_SHARE_READ takes a shared
    // lock, writing with only FILE_SHARE_READ an exclusive one, and writing with FILE_SHARE_WRITE
    // a shared one again. LOCK_NB makes a conflict fail at once instead of waiting.
    const bool exclusiveLock = dwShareMode == 0 || (wantWrite && !(dwShareMode & FILE_SHARE_WRITE));
    // A file system without locks only loses the share checks.
    if (fs.Lock(fd, (exclusiveLock ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return FailOpen(fd, ERROR_SHARING_VIOLATION);
    // Runs under the lock, so a file in use by another holder is not emptied. New and empty files
    // need no call.
    if (truncate && !created && st.st_size != 0 && fs.Truncate(fd, 0) != 0)
        return FailOpen(fd, win::ErrorFromErrno(errno));

    HANDLE h = Handles().Add(fd);
    const bool reportExisting = !created && (dwCreationDisposition == CREATE_ALWAYS ||
                                             dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Keeps reading until the request is filled or the file ends. Reaching the end is success: asking
// for 100 bytes with 30 left returns TRUE and a count of 30, and the next call returns TRUE with
// 0.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd = HandleFd(hFile);
    if (fd < 0) return FALSE;
    auto* out = static_cast<char*>(lpBuffer);
    DWORD total = 0;
    while (total < nNumberOfBytesToRead) {
        ssize_t n = win::Files().Read(fd, out + total, nNumberOfBytesToRead - total);
        if (n < 0) {
            // A signal came before any byte was moved; the same read is simply repeated.
            if (errno == EINTR) continue;
            // The handle is valid; it was not opened for reading.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : win::ErrorFromErrno(errno));
            // Bytes read before the error are already in the buffer, so they are still counted.
            if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Success means that every byte was taken; short writes are continued from where they stopped. On
// failure the count tells how much went out before.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd = HandleFd(hFile);
    if (fd < 0) return FALSE;
    const auto* in = static_cast<const char*>(lpBuffer);
    DWORD total = 0;
    while (total < nNumberOfBytesToWrite) {
        ssize_t n = win::Files().Write(fd, in + total, nNumberOfBytesToWrite - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WriteStopped(n, total, lpNumberOfBytesWritten);
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Writes the pieces in order as if they were one block, and continues after short writes. All
// arguments are checked before the first byte goes out, so a bad piece cannot leave half a record
// behind.
BOOL win::WriteFileGathered(HANDLE hFile, const WritePiece* pieces, int count,
                            LPDWORD lpNumberOfBytesWritten) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (count < 0 || count > kMaxWritePieces || (count > 0 && pieces == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A working copy that is moved forward as bytes are taken; the caller's pieces stay unchanged.
    struct iovec left[kMaxWritePieces];
    std::uint64_t wanted = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].data == nullptr && pieces[i].size != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        left[i].iov_base = const_cast<void*>(pieces[i].data);
        left[i].iov_len = pieces[i].size;
        wanted += pieces[i].size;
    }
    // The byte count is reported in a 32-bit DWORD, so a larger sum could not be expressed. The
    // sum itself is kept in 64 bits to make this test valid.
    if (wanted > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd = HandleFd(hFile);
    if (fd < 0) return FALSE;
    DWORD total = 0;
    int first = 0;
    while (first < count) {
        // Empty pieces are stepped over, since a gather of nothing but empty pieces would return 0
        // and be taken for a stopped write.
        if (left[first].iov_len == 0) {
            ++first;
            continue;
        }
        ssize_t n = win::Files().WriteGather(fd, left + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WriteStopped(n, total, lpNumberOfBytesWritten);
        total += static_cast<DWORD>(n);
        // A short write: on from the first byte the system did not take.
        auto done = static_cast<size_t>(n);
        // With pieces of 10 and 20 bytes and n = 15, the first round uses up piece one and the
        // second moves piece two on by 5, leaving 15 bytes. The loop cannot run past the last
        // piece, as n is at most what was offered.
        while (done > 0) {
            const size_t take = std::min(done, left[first].iov_len);
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
            left[first].iov_len -= take;
            done -= take;
            if (left[first].iov_len == 0) ++first;
        }
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Splits the size into two 32-bit halves: 5 GiB is 0x140000000, which gives 1 in the high part and
// 0x40000000 as the result. A low half can equal INVALID_FILE_SIZE, so success clears the last
// error to let callers tell the two apart.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    int fd = HandleFd(hFile);
    if (fd < 0) return INVALID_FILE_SIZE;
    struct stat st;
    if (win::Files().StatHandle(fd, &st) != 0) {
        win::SetLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// Returns the low half of the new position and stores the high half if asked to. As with
// GetFileSize, a low half equal to the failure value is told apart by the last error.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    int fd = HandleFd(hFile);
    if (fd < 0) return INVALID_SET_FILE_POINTER;
    std::int64_t distance = lDistanceToMove;
    // With a high part the two halves form one signed 64-bit distance: high 1 and low 0 mean
    // 4294967296, high -1 and low -10 mean -10. The low half goes through uint32_t so that its
    // sign does not spill into the high one. Without a high part the 32-bit value keeps its own
    // sign.
    if (lpDistanceToMoveHigh != nullptr)
        distance = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
            static_cast<std::uint32_t>(lDistanceToMove));
    int whence;
    switch (dwMoveMethod) {
        case FILE_BEGIN:
            whence = SEEK_SET;
            break;
        case FILE_CURRENT:
            whence = SEEK_CUR;
            break;
        case FILE_END:
            whence = SEEK_END;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
    }
    off_t pos = win::Files().Seek(fd, static_cast<off_t>(distance), whence);
    if (pos < 0) {
        // The move method was checked above, so EINVAL is read as a position before the start of
        // the file.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win::ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    auto upos = static_cast<std::uint64_t>(pos);
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(upos >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(upos & 0xFFFFFFFFu);
}

BOOL FlushFileBuffers(HANDLE hFile) {
    int fd = HandleFd(hFile);
    if (fd < 0) return FALSE;
    if (win::Files().Sync(fd) != 0) {
        win::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    // Taken out of the table before the close. A second CloseHandle then fails cleanly, where
    // closing the number again could hit a descriptor that has been reused since.
    int fd = Handles().Remove(hObject);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The descriptor is gone even when close reports an error (Linux semantics).
    if (win::Files().Close(fd) != 0 && errno != EINTR) {
        win::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    std::string path = PathOf(lpFileName);
    auto& fs = win::Files();
    struct stat st;
    if (fs.Stat(path.c_str(), &st) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    // Unlinking depends on the rights of the folder and not of the file, so a read-only file would
    // go without this check.
    if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fs.Unlink(path.c_str()) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    std::string from = PathOf(lpExistingFileName);
    std::string to = PathOf(lpNewFileName);
    auto& fs = win::Files();
    struct stat st;
    if (fs.Stat(from.c_str(), &st) != 0) {
        win::SetLastErrorFromErrno(errno, from.c_str());
        return FALSE;
    }
    // Rename replaces an existing target silently, so the rules for replacing are enforced here
    // beforehand.
    if (fs.Stat(to.c_str(), &st) == 0) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (fs.Rename(from.c_str(), to.c_str()) != 0) {
        win::SetLastErrorFromErrno(errno, to.c_str());
        return FALSE;
    }
    // It may have been a folder a run holds.
    win::FoldersChanged();
    // Syncing the target's folder pushes the new name itself to disk. The move has already
    // happened, so trouble at this step does not change the result.
    if (dwFlags & MOVEFILE_WRITE_THROUGH) {
        std::string dir = ExtractFilePath(to);
        int fd = fs.Open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
        if (fd >= 0) {
            fs.Sync(fd);
            fs.Close(fd);
        }
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    std::string path = PathOf(lpFileName);
    struct stat st;
    if (path.empty() || win::Files().Stat(path.c_str(), &st) != 0) {
        // Stat was not called for an empty path, so errno would be left over from something else;
        // ENOENT stands in for it.
        win::SetLastErrorFromErrno(path.empty() ? ENOENT : errno, path.c_str());
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return IsReadOnlyMode(st.st_mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Only the read-only attribute has an effect; other attribute bits are ignored.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    std::string path = PathOf(lpFileName);
    auto& fs = win::Files();
    struct stat st;
    if (fs.Stat(path.c_str(), &st) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    // Directories are left as they are and reported as done, since write permission on a folder
    // governs creating and deleting its entries.
    if (S_ISDIR(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    // Setting read-only turns 0664 into 0444. Clearing it gives write permission back to the owner
    // alone, so 0444 becomes 0644. A file that is already writable keeps its mode.
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        wanted = mode & ~mode_t{0222};
    else if (IsReadOnlyMode(mode))
        wanted = mode | S_IWUSR;
    if (wanted != mode && fs.Chmod(path.c_str(), wanted) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string path = PathOf(lpPathName);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (win::Files().MakeDirectory(path.c_str(), 0777) != 0) {
        // For a new directory ENOENT can only concern the folders above it, so it is reported as a
        // missing path.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win::ErrorFromErrno(errno));
        return FALSE;
    }
    win::FoldersChanged();
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    std::string path = PathOf(lpPathName);
    if (win::Files().RemoveDirectory(path.c_str()) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    win::FoldersChanged();
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string dir(256, '\0');
    // ERANGE means the buffer is too short, so it doubles, 256 then 512 and so on, until the path
    // fits. Other errors end the call.
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) {
            win::SetLastErrorFromErrno(errno);
            return 0;
        }
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return CopyOut(dir, nBufferLength, lpBuffer);
}

// Changes the directory of the whole process, so relative names used on other threads are affected
// too.
BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    std::string path = PathOf(lpPathName);
    if (::chdir(path.c_str()) != 0) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    return CopyOut(IncludeTrailingPathDelimiter(dir), nBufferLength, lpBuffer);
}

// With a number given, only builds the name. With 0, picks a number and creates an empty file
// under that name to reserve it. The caller's buffer is taken to hold MAX_PATH characters, and 0
// is returned on failure.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                      LPSTR lpTempFileName) {
    if (lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string given = PathOf(lpPathName);
    const std::string dir = IncludeTrailingPathDelimiter(given.empty() ? std::string(".") : given);
    std::string prefix = lpPrefixString != nullptr ? lpPrefixString : "";
    prefix = prefix.substr(0, 3);

    auto nameFor = [&](UINT number) {
        char digits[16];
        // At least four hex digits: prefix "abc" and number 26 give abc001A.tmp, while larger
        // numbers take up to eight.
        std::snprintf(digits, sizeof digits, "%04X", number);
        return dir + prefix + digits + ".tmp";
    };
    auto fits = [&](const std::string& name) {
        if (name.size() + 1 <= MAX_PATH) return true;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    };

    // Nothing is created or checked on disk here, so the name may already be in use.
    if (uUnique != 0) {
        std::string name = nameFor(uUnique);
        if (!fits(name)) return 0;
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }

    auto& fs = win::Files();
    struct stat st;
    if (fs.Stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // A random start keeps processes that use the same prefix from walking the
    // same sequence; existing names are skipped.
    static std::mutex randomMutex;
    static std::mt19937 random{std::random_device{}()};
    UINT number;
    {
        // The generator is shared by all threads and is not thread-safe by itself; the search that
        // follows needs no lock.
        std::lock_guard lock(randomMutex);
        number = static_cast<UINT>(random());
    }
    for (int attempt = 0; attempt < 65536; ++attempt, ++number) {
        // The counter can wrap round to 0, which is the failure result and so cannot serve as a
        // number.
        if (number == 0) continue;
        std::string name = nameFor(number);
        if (!fits(name)) return 0;
        // O_EXCL makes testing and claiming the name one step, so two processes cannot get the
        // same file. Mode 0600 keeps other users out of it.
        int fd = fs.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            win::SetLastErrorFromErrno(errno, name.c_str());
            return 0;
        }
        fs.Close(fd);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return number;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
