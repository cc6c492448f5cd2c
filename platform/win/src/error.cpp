/*
 * Keeps the last error of each thread and translates between errno values, system error codes and
 * message texts. Failing calls pass errno through ErrorFromErrno, or through SetLastErrorFromErrno
 * when a path can sharpen the answer. An errno value without a counterpart is carried as an offset
 * from ERROR_ERRNO_BASE, and SystemMessageText undoes that offset to fetch the text from the C
 * library. The other text functions build on SystemMessageText, where an empty string means that
 * the code has no text.
 */
#include "win/error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "rtl/sysutils.h"
#include "win/filesystem.h"

namespace {

// One value per thread, so a failure on one thread cannot overwrite the reason another is about to
// read.
thread_local DWORD lastError = ERROR_SUCCESS;

struct MessageText {
    DWORD code;
    const char* text;  // lines separated by CR LF, the last one ending with CR LF
};

// Searched from the top by SystemMessageText. A code without a row here gets a text only if it
// lies in the errno range.
constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL,
     "There is not enough space on the disk.\r\n"
     "Free some space on the disk, then try again.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid program or library.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_BAD_FILE_TYPE, "The file is not a regular file.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_BADDB, "The configuration registry database is corrupt.\r\n"},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened.\r\n"},
    {ERROR_CANTREAD, "The configuration registry key could not be read.\r\n"},
    {ERROR_CANTWRITE, "The configuration registry key could not be written.\r\n"},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND,
     "The specified image file did not contain a resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the image file.\r\n"},
};

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

// Only system messages are served, without filling in inserts such as %1. The result is the text
// length without the final NUL, and 0 means failure with the reason in the last error.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                     void*) {
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = win::SystemMessageText(dwMessageId);
    if (text.empty()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // The NUL needs room too: "Access is denied." with its CR LF is 19 characters, so nSize must
    // be at least 20. A buffer that is too small is left untouched.
    if (text.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

namespace win {

// Several errno values can share one code, so the mapping cannot be reversed, except for those
// that reach the default case.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        // Using a directory as a file is reported as a refusal, the same answer CreateFileA gives
        // when it opens one.
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
        // A file that would grow past its size limit is reported like a full disk, as is an
        // exhausted quota.
        case EFBIG:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EIO:
            return ERROR_GEN_FAILURE;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_BUSY;
        // This is what a non-blocking lock gives when someone else holds the file.
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ELOOP:
            return ERROR_INVALID_NAME;
        default:
            // Keeps the errno number inside the code, so SystemMessageText can still find its
            // text.
            return ERROR_ERRNO_BASE + static_cast<DWORD>(err);
    }
}

// Refines "file not found" by looking at the folder: for /a/b/c.txt the code becomes
// ERROR_PATH_NOT_FOUND if /a/b is missing or no directory, and stays ERROR_FILE_NOT_FOUND if /a/b
// is there. The errno value comes in as an argument, so the Stat call here may overwrite errno
// without harm.
void SetLastErrorFromErrno(int err, const char* path) {
    DWORD code = ErrorFromErrno(err);
    if (code == ERROR_FILE_NOT_FOUND && path != nullptr) {
        std::string dir = ExcludeTrailingPathDelimiter(ExtractFilePath(NativePath(path)));
        struct stat st;
        // A bare file name has no folder part to test, so its code stays as it is.
        if (!dir.empty() && (Files().Stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            code = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(code);
}

std::string SystemMessageText(DWORD code) {
    for (const auto& m : kMessages)
        if (m.code == code) return m.text;
    // Both ends are excluded: the base itself would mean errno 0, and the upper limit keeps
    // unrelated large codes away from strerror_r.
    if (code > ERROR_ERRNO_BASE && code < ERROR_ERRNO_BASE + 4096) {
        int err = static_cast<int>(code - ERROR_ERRNO_BASE);
        char buf[256];
        // The GNU strerror_r returns the text, which need not be in buf.
        const char* text = strerror_r(err, buf, sizeof buf);
        // Ends the text like the table rows, so callers can treat both kinds alike.
        return std::string(text) + ".\r\n";
    }
    // An empty result tells callers that the code is unknown; FormatMessageA and ErrorReason both
    // test for it.
    return {};
}

// Drops the CRs and turns each inner LF into one space, so the two lines for ERROR_DISK_FULL
// become "There is not enough space on the disk. Free some space on the disk, then try again." The
// closing line break leaves no space behind, because nothing follows it.
std::string OneLineMessageText(DWORD code) {
    const std::string text = SystemMessageText(code);
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            line += c;
        else if (c == '\n' && i + 1 < text.size() && !line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

// Gives a non-empty reason even for an unknown code, by falling back to its number.
std::string ErrorReason(DWORD code) {
    std::string text = OneLineMessageText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace win
