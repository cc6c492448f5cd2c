// Binding of the archiver libraries (zip32, unzip32) that setup carries as its
// resources ZIP and UNZIP, and the callbacks both libraries are given.
//
// Where a library is loaded from: never the current directory, where anyone
// may have put a file of that name. The embedded copy is written into a
// directory the program creates for itself (PrivateDirectory) and loaded from
// there by its absolute path; a same-named file in the current directory is
// neither loaded nor deleted.
//
// Everything here runs on the GUI thread; the libraries call the callbacks
// synchronously inside their own calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "win/types.h"

class TMemo;

// The log that PrintCallback writes to. The print callback gets no context of
// its own, so whoever hands the callbacks to a library points this at its log
// first. nullptr: library output is dropped.
extern TMemo* callbackLog;

// Print callback of both libraries: appends "zip: " and the first `length`
// characters of `text`, every line feed left out (carriage returns kept), as
// one line to callbackLog. Returns `length`.
std::int32_t PrintCallback(const char* text, std::uint32_t length);
// Comment callback of zip32: an empty comment (the text's first character set
// to zero); returns the same text.
char* CommentCallback(char* text);
// Password callback of both libraries: returns 1 and touches nothing.
std::int32_t PasswordCallback(char* buffer, std::int32_t size, const char* prompt,
                              const char* name);
// The further callbacks of unzip32's user-function record.
void SoundCallback();
std::int32_t ReplaceCallback(char* name);
void MessageCallback(std::uint32_t uncompressedSize, std::uint32_t compressedSize,
                     std::uint32_t ratioPercent, std::uint32_t month, std::uint32_t day,
                     std::uint32_t year, std::uint32_t hour, std::uint32_t minute,
                     std::uint32_t second, const char* name, const char* method, std::uint32_t crc,
                     std::int32_t encrypted);
std::int32_t ServiceCallback(const char* name, std::uint32_t size);

namespace setup {

// Names of the libraries' files and of the resources that hold them.
inline constexpr const char* kZipResource = "ZIP";
inline constexpr const char* kZipLibraryFile = "zip32.dll";
inline constexpr const char* kUnzipResource = "UNZIP";
inline constexpr const char* kUnzipLibraryFile = "unzip32.dll";

// After this many archive or extract operations a library is unloaded, and
// the next operation loads it afresh.
inline constexpr int kLibraryUseLimit = 15;

// A directory that only this program writes to: created on first use with
// mkdtemp under the temporary directory (GetTempPathA) as
// "setup-<pid>-XXXXXX", mode 0700; it holds the archiver libraries and the
// temporary archives. Creating it also removes such directories of processes
// that have ended (setup/leftovers.h); the directory stays locked while it is
// in use. Its destructor (or Remove) deletes the files still in it and the
// directory.
// Meant to be destroyed after the libraries loaded from it have been unloaded
// and after the owner has deleted the files it wrote there.
class PrivateDirectory {
  public:
    PrivateDirectory() = default;
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // The directory's absolute path (no trailing '/'), created when it does not
    // exist yet; empty, with the last error set, when it cannot be created.
    const std::string& Path();
    // Whether the directory has been created (and not removed since).
    bool Created() const { return !path_.empty(); }
    // Deletes what is left in the directory, then the directory. Safe to call
    // when nothing was created; the next Path() creates a new directory.
    void Remove();

  private:
    std::string path_;
    // Open on the directory and locked (flock, exclusive) while it exists, so
    // that another run can tell it is in use whatever its process id says.
    int lock_ = -1;
};

// Writes a library file from a resource and records it for deletion; returns
// false (after logging why) when the file could not be written. The progress
// window's WriteResourceFile fits this.
using ResourceFileWriter =
    std::function<bool(const std::string& resourceName, const std::string& path)>;

// Loads the library `fileName` from `directory`. When the directory holds no
// such file yet, it is first written there from resource `resourceName` with
// `writeResource`. The current directory is never looked at. nullptr when the
// directory cannot be made, the file cannot be written or it does not load.
HMODULE LoadEmbeddedLibrary(PrivateDirectory& directory, const std::string& resourceName,
                            const std::string& fileName, const ResourceFileWriter& writeResource);

// Writes the bytes of resource `resourceName` of the program itself to `path`,
// replacing any file there. On failure returns false and `error` holds one log
// line: the system's text for a missing resource, "Unable to write " + path +
// ": " + the reason otherwise; a file that was only partly written is deleted.
bool WriteResourceBytes(const std::string& resourceName, const std::string& path,
                        std::string& error);

}  // namespace setup
