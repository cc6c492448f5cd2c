// Interface of the two archiver libraries, zip32 (makes ZIP archives) and unzip32
// (unpacks one entry of a ZIP archive into memory). A caller loads a library at run
// time, looks its entry points up by name and calls them through the typedefs below.
//
// Threading: the libraries keep their state in static variables and are not
// thread-safe; every call and every callback runs on the caller's thread, inside the
// library call. Strings are 8-bit and NUL-terminated unless a length is given.
// Paths accept '\' as a directory delimiter as well as '/'.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ARCHIVER_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Callbacks shared by both libraries
// ---------------------------------------------------------------------------

// Receives one line of the library's output: `length` bytes that end with a line
// feed (the text is also NUL-terminated after them). Control characters taken from
// file or entry names are shown as '?', so every call is exactly one line.
// Returns `length`; the libraries do not look at the result.
typedef int32_t (*ArchiverPrintFn)(const char* text, uint32_t length);

// Asked for a password: may write up to size - 1 characters and a NUL into
// buffer; returns non-zero when it gave one. The libraries never ask (neither
// encrypts nor decrypts), but callers pass one for completeness.
typedef int32_t (*ArchiverPasswordFn)(char* buffer, int32_t size, const char* prompt,
                                      const char* name);

// ---------------------------------------------------------------------------
// zip32
// ---------------------------------------------------------------------------

// Size of the buffer handed to the comment callback.
#define ZIP_COMMENT_BUFFER_SIZE 65536

// Asked for the archive comment when ZipOptions.comment is set. `text` points to a
// zeroed buffer of ZIP_COMMENT_BUFFER_SIZE bytes; the callback returns a
// NUL-terminated comment (that buffer or text of its own, valid until it returns
// control to the library). An empty text means no comment. At most 65535
// characters are used.
typedef char* (*ZipCommentFn)(char* text);

// Given to ZpInit; the library copies the three entries. A NULL entry is never called.
typedef struct ZipCallbacks {
    ArchiverPrintFn print;
    ZipCommentFn comment;
    ArchiverPasswordFn password;
} ZipCallbacks;

// The option block given to ZpSetOptions, by value. All flags are 0 (off) or
// non-zero (on) unless noted. For one-file archives the library honours `level`,
// `quiet`, `verbose`, `junkDirs`, `comment` and `storeLinks`, refuses `encrypt`
// (ZpArchive then fails rather than write an unprotected archive) and ignores the
// rest. Every entry carries its source's modification time to the second in an
// extended-timestamp extra field (0x5455, flags 0x01 and the 4-byte Unix time, in
// the local and the central header) besides the DOS time. A link entry is made on
// Unix, its external attributes are (S_IFLNK | 0777) << 16 and its stored data is
// the link's target exactly as readlink gives it.
typedef struct ZipOptions {
    char date[16];          // 0: date of the date filter as text; empty when none
    int32_t encrypt;        // 16: encrypt entries
    int32_t recurse;        // 20: descend into directories named in the list
    int32_t comment;        // 24: ask the comment callback for an archive comment
    int32_t moveFiles;      // 28: delete the sources once archived
    int32_t deleteEntries;  // 32: delete the named entries from the archive instead
    int32_t dateFilter;     // 36: 0 none, 1 only files changed on or after `date`,
                            //     2 only files changed before it
    int32_t junkDirs;       // 40: store the names without their directories
    int32_t translateEol;   // 44: 0 none, 1 LF to CR LF, 2 CR LF to LF
    int32_t quiet;          // 48: print errors and warnings only
    int32_t verbose;        // 52: print sizes and totals as well
    int32_t repair;         // 56: 0 none, 1 repair, 2 repair thoroughly
    char level;             // 60: '0' (store) to '9' (best), or NUL: default level
    char storeLinks;        // 61: non-zero: a source that is a symbolic link becomes a
                            //     link entry holding its target (zero: links are
                            //     followed)
    char reserved[56];      // 62: zero
    char rootDir[130];      // 118: up to 129 characters and a NUL; relative source
                            //      names are taken from here (empty: the current
                            //      directory of the process)
} ZipOptions;

#ifdef __cplusplus
static_assert(sizeof(ZipOptions) == 248, "the option block is 248 bytes");
static_assert(offsetof(ZipOptions, rootDir) == 118, "the root directory starts at 118");
static_assert(offsetof(ZipOptions, storeLinks) == 61, "the link switch is byte 61");
#else
_Static_assert(sizeof(ZipOptions) == 248, "the option block is 248 bytes");
_Static_assert(offsetof(ZipOptions, rootDir) == 118, "the root directory starts at 118");
_Static_assert(offsetof(ZipOptions, storeLinks) == 61, "the link switch is byte 61");
#endif

// The command block given to ZpArchive, by value.
//
// archiveName: the archive to write; a relative name is taken from the process's
// current directory (not from rootDir). An existing archive gets the entries added
// (an entry of the same name is replaced); otherwise a new archive is made.
//
// fileNames: fileCount source names. A relative name is resolved against
// ZipOptions.rootDir; an absolute one is used as it is. The entry is named after
// the source name as given, with any leading '/', "." and ".." components removed
// (only the last component with junkDirs).
typedef struct ZipCommand {
    int32_t fileCount;
    const char* archiveName;
    const char* const* fileNames;
} ZipCommand;

// ZpArchive results; anything but ZIP_RESULT_OK leaves the archive as it was
// (absent, or unchanged) and the reason has been printed.
enum {
    ZIP_RESULT_OK = 0,
    ZIP_RESULT_BAD_COMMAND = 1,  // no archive name or no source names
    ZIP_RESULT_NOT_FOUND = 2,    // a source is missing or is not a regular file
    ZIP_RESULT_UNSUPPORTED = 3,  // an option asked for something not supported (encryption)
    ZIP_RESULT_BAD_ARCHIVE = 4,  // the existing archive cannot be read
    ZIP_RESULT_WRITE = 5,        // reading a source or writing the archive failed
};

// Stores the callbacks; returns non-zero on success, 0 when `callbacks` is NULL.
typedef int32_t (*ZpInitFn)(const ZipCallbacks* callbacks);
// Stores the options; returns non-zero when accepted, 0 (options unchanged) when the
// level is not NUL or a digit or rootDir has no terminating NUL.
typedef int32_t (*ZpSetOptionsFn)(ZipOptions options);
// Archives the named files; returns ZIP_RESULT_OK (0) on success.
typedef int32_t (*ZpArchiveFn)(ZipCommand command);

ARCHIVER_API int32_t ZpInit(const ZipCallbacks* callbacks);
ARCHIVER_API int32_t ZpSetOptions(ZipOptions options);
ARCHIVER_API int32_t ZpArchive(ZipCommand command);

// ---------------------------------------------------------------------------
// unzip32
// ---------------------------------------------------------------------------

typedef void (*UnzipSoundFn)(void);
// Asked before a file on disk would be replaced; unpacking to memory never asks.
typedef int32_t (*UnzipReplaceFn)(char* name);
// Told about the entry about to be unpacked: sizes, compression ratio in percent,
// modification time (month 1-12, day, four-digit year, hour, minute, second),
// name, compression method as text, CRC-32 and whether it is encrypted.
typedef void (*UnzipMessageFn)(uint32_t uncompressedSize, uint32_t compressedSize,
                               uint32_t ratioPercent, uint32_t month, uint32_t day, uint32_t year,
                               uint32_t hour, uint32_t minute, uint32_t second, const char* name,
                               const char* method, uint32_t crc, int32_t encrypted);
// Asked before an entry is unpacked; a non-zero result cancels the unpacking.
typedef int32_t (*UnzipServiceFn)(const char* name, uint32_t size);

// The user-function record given to Wiz_UnzipToMemory. NULL functions are never
// called. The caller sets the counters to 0; the library fills them with totals
// over all entries of the archive (sizes saturate at 0xFFFFFFFF) and the length
// of the archive comment, once the archive could be opened.
typedef struct UnzipUserFunctions {
    ArchiverPrintFn print;
    UnzipSoundFn sound;
    UnzipReplaceFn replace;
    ArchiverPasswordFn password;
    UnzipMessageFn message;
    UnzipServiceFn service;
    uint32_t compressedTotal;
    uint32_t uncompressedTotal;
    uint32_t ratioPercent;  // 100 - 100 * compressedTotal / uncompressedTotal
    uint32_t entryCount;
    uint16_t commentLength;
} UnzipUserFunctions;

// Unpacked data: `length` bytes at `data`, owned by the library until
// UzpFreeMemBuffer. On this 64-bit platform the pointer is 64 bits wide.
typedef struct UnzipMemBuffer {
    uint32_t length;
    char* data;
} UnzipMemBuffer;

// Largest entry that Wiz_UnzipToMemory unpacks (2 GiB - 1), so that the length
// also fits callers that count in signed 32-bit numbers.
#define UNZIP_MAX_ENTRY_SIZE 0x7FFFFFFFu

// Unpacks the first file entry whose name matches `pattern` ('*' any characters,
// '?' one character; "*.*", "*" or NULL match every entry) from the archive at
// `archivePath` into memory that the library allocates, after checking the
// declared sizes against the archive's size and UNZIP_MAX_ENTRY_SIZE, and checks
// the CRC-32. Returns non-zero on success with `buffer` filled; 0 on any failure
// (reason printed) with `buffer` set to { 0, NULL }. Only stored and deflated,
// unencrypted entries are unpacked.
typedef int32_t (*Wiz_UnzipToMemoryFn)(const char* archivePath, const char* pattern,
                                       UnzipUserFunctions* functions, UnzipMemBuffer* buffer);
// Frees what Wiz_UnzipToMemory put into `buffer` and sets it to { 0, NULL };
// calling it again, or on an empty record, does nothing.
typedef void (*UzpFreeMemBufferFn)(UnzipMemBuffer* buffer);

// Receives the next piece of unpacked data (1 to 1 MiB bytes, in order) for
// UnzipToStream; a non-zero result stops the unpacking, which then fails
// without printing anything more.
typedef int32_t (*UnzipWriteFn)(void* context, const char* data, uint32_t length);

// Our own addition to the library's interface: unpacks as Wiz_UnzipToMemory
// does (same entry choice, checks and callbacks), but hands the data to `write`
// piece by piece instead of holding the whole entry in memory, so that entries
// of any size unpack in bounded memory (and UNZIP_MAX_ENTRY_SIZE does not
// apply). The size and CRC-32 can only be checked at the end: returns non-zero
// when every byte was handed over and both were right; 0 on any failure
// (reason printed), and the receiver must then discard what it was given.
typedef int32_t (*UnzipToStreamFn)(const char* archivePath, const char* pattern,
                                   UnzipUserFunctions* functions, UnzipWriteFn write,
                                   void* context);

ARCHIVER_API int32_t Wiz_UnzipToMemory(const char* archivePath, const char* pattern,
                                       UnzipUserFunctions* functions, UnzipMemBuffer* buffer);
ARCHIVER_API void UzpFreeMemBuffer(UnzipMemBuffer* buffer);
ARCHIVER_API int32_t UnzipToStream(const char* archivePath, const char* pattern,
                                   UnzipUserFunctions* functions, UnzipWriteFn write,
                                   void* context);

#ifdef __cplusplus
}  // extern "C"
#endif
