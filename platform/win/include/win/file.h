// Files and directories with the calls, flags and results of the system
// interface.
//
// Paths: '\' counts as a delimiter and becomes '/' before a path reaches the
// file system, so scripts may write either.
// Read-only attribute: a file with no write permission bit at all
// (mode & 0222 == 0). Opening it for writing, replacing it or deleting it
// fails with ERROR_ACCESS_DENIED, for root too.
// Share modes are honoured between users of this layer (advisory locks): a
// handle opened without sharing excludes every other open of the file, and a
// handle that writes without FILE_SHARE_WRITE excludes other handles; a
// conflict fails with ERROR_SHARING_VIOLATION.
// Handles may be used from any thread, but one handle by one thread at a time.
#pragma once

#include <cstdint>

#include "win/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// dwDesiredAccess: GENERIC_READ and/or GENERIC_WRITE. dwCreationDisposition:
// CREATE_NEW, CREATE_ALWAYS (an existing file is emptied and the last error is
// ERROR_ALREADY_EXISTS on success), OPEN_EXISTING, OPEN_ALWAYS,
// TRUNCATE_EXISTING. dwFlagsAndAttributes: FILE_ATTRIBUTE_NORMAL, or
// FILE_ATTRIBUTE_READONLY for a new file that should be read-only.
// lpSecurityAttributes and hTemplateFile are ignored. A directory cannot be
// opened (ERROR_ACCESS_DENIED). Returns INVALID_HANDLE_VALUE on failure, with
// the last error set. The handle belongs to the caller until CloseHandle.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reads up to nNumberOfBytesToRead bytes; *lpNumberOfBytesRead is 0 at the end
// of the file (still TRUE). lpOverlapped must be nullptr.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// Writes all bytes or fails: FALSE with the last error (ERROR_DISK_FULL, ...)
// and *lpNumberOfBytesWritten telling how many reached the file.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// Low 32 bits of the size; the high 32 bits go to *lpFileSizeHigh when given.
// INVALID_FILE_SIZE with the last error set on failure (check the last error:
// that value can also be a real low part).
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Moves the file pointer; returns the new position's low 32 bits (high part in
// *lpDistanceToMoveHigh when given), INVALID_SET_FILE_POINTER on failure.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
// Forces written data to the disk.
BOOL FlushFileBuffers(HANDLE hFile);
// Closes a handle of this layer; an unknown handle gives ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);

BOOL DeleteFileA(LPCSTR lpFileName);
// Renames a file, atomically on one file system. With MOVEFILE_REPLACE_EXISTING
// an existing target is replaced (unless it is read-only); without it an
// existing target gives ERROR_ALREADY_EXISTS. MOVEFILE_WRITE_THROUGH also
// flushes the directory.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_READONLY for a file
// without write bits, FILE_ATTRIBUTE_NORMAL for a file with neither;
// INVALID_FILE_ATTRIBUTES when the path does not exist (or cannot be examined).
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Only FILE_ATTRIBUTE_READONLY has an effect: set, it removes every write bit;
// cleared, it gives the owner the write bit back.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// Creates one directory (not its parents); ERROR_ALREADY_EXISTS when the path
// exists, ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);

// Copies the current directory (no trailing '/') into lpBuffer and returns its
// length; when nBufferLength is too small, returns the size needed including
// the terminator and writes nothing.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);

// The temporary directory: $TMPDIR, else /tmp, always with a trailing '/'.
// Buffer rules as GetCurrentDirectoryA.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// Writes into lpTempFileName (MAX_PATH bytes) the name
// lpPathName + '/' + (at most the first three characters of the prefix) +
// the number in upper-case hexadecimal (at least four digits) + ".tmp".
// uUnique 0: the layer picks a number whose file does not exist yet and creates
// that file, empty, exclusively, with mode 0600. Otherwise the name is built
// from uUnique and nothing is created. Returns the number used, 0 on failure
// (directory missing: ERROR_DIRECTORY; a name of MAX_PATH characters or more:
// ERROR_FILENAME_EXCED_RANGE; every number taken: ERROR_FILE_EXISTS).
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);

namespace win {
// A HANDLE of the file calls for an open descriptor, which the handle owns
// from now on (CloseHandle closes it). For the layer's own writers.
HANDLE AdoptDescriptor(int fd);
// The descriptor behind a handle of the file calls, or -1.
int DescriptorOf(HANDLE h);

// One of the buffers WriteFileGathered writes.
struct WritePiece {
    LPCVOID data;
    DWORD size;
};
// Writes the `count` pieces one after another at the file's position, as
// WriteFile would write them joined, in one system call where the system
// takes them all at once. Fails as WriteFile does, with the bytes that reached
// the file in *lpNumberOfBytesWritten; ERROR_INVALID_PARAMETER when `count`
// exceeds kMaxWritePieces, a piece with bytes has no data, or the pieces come
// to more than 0xFFFFFFFF bytes.
inline constexpr int kMaxWritePieces = 8;
BOOL WriteFileGathered(HANDLE hFile, const WritePiece* pieces, int count,
                       LPDWORD lpNumberOfBytesWritten);
}  // namespace win
