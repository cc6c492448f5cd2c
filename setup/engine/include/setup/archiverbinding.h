// Binding of the archiver libraries (zip32, unzip32) that setup carries as its
// resources ZIP and UNZIP, and the callbacks both libraries are given.
//
// Where a library is loaded from: never a file in any folder. The embedded
// copy is put into an anonymous file in memory (win::MemoryLibrary) and loaded
// from there, also when it is loaded again after kLibraryUseLimit uses; a file
// of the library's name in the current directory is neither loaded nor
// deleted. Temporary archives live in a directory of the program's own
// (PrivateDirectory), reached through its descriptor once it is made.
//
// A loaded library instance is used by one thread at a time; the libraries
// call the callbacks synchronously inside their own calls, on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "archivers/archiver.h"
#include "setup/leftovers.h"
#include "win/file.h"
#include "win/filesystem.h"
#include "win/library.h"
#include "win/replacefile.h"
#include "win/types.h"

namespace setup {
class PrivateDirectory;
class ArchiveSlot;

// Receives the lines that the archiver libraries print (see PrintCallback).
class LogSink {
public:
    virtual void AddLog(const std::string& line) = 0;

protected:
    ~LogSink() = default;
};
}  // namespace setup

// The directory whose descriptor path PrintCallback writes as the directory's
// name, so that the libraries' lines name temporary archives as a user finds
// them. Set with callbackLog; nullptr: lines are passed on as they are.
// Each thread has its own, as it has its own library instance.
extern thread_local const setup::PrivateDirectory* callbackDirectory;

// The archive that a library works on now: PrintCallback writes its Path() as
// its Shown() name (a memory file's descriptor path as the package and record
// it stands for). nullptr: no archive is named. One per thread.
extern thread_local const setup::ArchiveSlot* callbackArchive;

// The log that PrintCallback writes to: the run that uses the library. The
// print callback gets no context of its own, so a run points this at itself
// before it hands the callbacks to a library. nullptr: library output is
// dropped. Each thread has its own: a worker thread that archives through
// its own library instance collects that instance's lines here.
extern thread_local setup::LogSink* callbackLog;

// Print callback of both libraries: appends "zip: " and the first `length`
// characters of `text`, every line feed left out (carriage returns kept), as
// one line to callbackLog. Returns `length`.
std::int32_t PrintCallback(const char* text, std::uint32_t length);
// The line PrintCallback makes of `text` before the private directory is
// shown by name: "zip: ", the text without line feeds, and every
// `memoryPath` in it (when not empty) written as `shownAs`.
std::string PrintedLine(const char* text, std::uint32_t length, const std::string& memoryPath,
                        const std::string& shownAs);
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
// unzip32's user-function record: `print` and the callbacks above, totals
// zero.
UnzipUserFunctions UnzipFunctions(ArchiverPrintFn print);

namespace setup {

// Names of the libraries' files and of the resources that hold them.
inline constexpr const char* kZipResource = "ZIP";
inline constexpr const char* kZipLibraryFile = "zip32.dll";
inline constexpr const char* kUnzipResource = "UNZIP";
inline constexpr const char* kUnzipLibraryFile = "unzip32.dll";

// After this many archive or extract operations a library is unloaded, and
// the next operation loads it afresh.
inline constexpr int kLibraryUseLimit = 15;

// A directory that only this program writes to: created on first use as
// "setup-<pid>-XXXXXX" (six random letters or digits) with mode 0700 in
// SafeTemporaryFolder(); it holds the temporary archives. It carries a marker
// file that names it, so that a later run can tell it from a directory that
// merely has such a name. Creating it also removes such directories of
// processes that have ended (setup/leftovers.h); the directory stays locked
// while it is in use. Its destructor (or Remove) deletes the files still in it
// and the directory.
//
// Once made, the directory is only reached through its open descriptor:
// Path() is "/proc/self/fd/N", which leads to this directory whatever happens
// to its name, so that nobody can swap a file or the directory itself between
// two accesses, even by renaming the directory away.
//
// The directory also keeps the journal of the temporaries that the run's file
// writers make beside their destinations (win::TemporaryRecorder): the first
// PrivateDirectory of a process installs itself as the recorder while it
// lives, and the directory is made when the first temporary is recorded.
// That record is what lets a later run remove a killed run's temporaries and
// nothing else (setup/leftovers.h).
class PrivateDirectory : public win::TemporaryRecorder {
public:
    PrivateDirectory();
    ~PrivateDirectory() override;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // The path through the directory's descriptor (no trailing '/'), the
    // directory being created when it does not exist yet; empty when it cannot
    // be created, with Error() telling why.
    const std::string& Path();
    // The directory's name in the temporary folder (a full path), for messages
    // and tests; empty while it does not exist.
    const std::string& Name() const { return name_; }
    // `text` with every path below Path() written below Name() instead, as a
    // user finds it.
    std::string Shown(const std::string& text) const;
    // Why Path() gave nothing: a log line naming the folder.
    const std::string& Error() const { return error_; }
    // Whether the directory has been created (and not removed since).
    bool Created() const { return !path_.empty(); }
    // Deletes what is left in the directory, then the directory. Safe to call
    // when nothing was created; the next Path() creates a new directory.
    void Remove();

    // Adds the temporary to the journal, the directory being created when it
    // does not exist yet. Nothing is recorded when that fails.
    void Record(const std::string& path, const struct stat& file) override;

private:
    std::string path_;
    std::string name_;
    std::string error_;
    // The directory, open and locked (flock, exclusive) while it exists, so
    // that another run can tell it is in use whatever its process id says.
    int fd_ = -1;
    // The folder it was made in, for removing it by its entry there.
    int folder_ = -1;
    // The journal, open for appending once the first temporary is recorded.
    int journal_ = -1;
};

// Held while an archiver library is loaded (Load walks the loader's list of
// libraries) and while one is let go, so that threads that each load their
// own instance never walk the list while another changes it.
std::mutex& LibraryLoaderMutex();

// One of the embedded libraries: the resource's bytes are copied into memory
// on the first Load, and every later Load maps them afresh from there.
class EmbeddedLibrary {
public:
    // `resourceName`: ZIP or UNZIP; `fileName`: the library's name, for
    // messages and for the memory map.
    EmbeddedLibrary(std::string resourceName, std::string fileName)
        : resource_(std::move(resourceName)), file_(std::move(fileName)) {}

    // The loaded library, or nullptr: then `error` holds the log line for a
    // resource that is missing or could not be copied into memory, and is
    // empty when the bytes are no loadable library. After a failure the bytes
    // are let go, so that the next Load starts from the resource again.
    HMODULE Load(std::string& error);
    // True while the bytes are held in memory.
    bool Held() const { return image_.Created(); }

private:
    std::string resource_;
    std::string file_;
    win::MemoryLibrary image_;
};

// Writes the bytes of resource `resourceName` of the program itself to `path`,
// replacing any file there. On failure returns false and `error` holds one log
// line: the system's text for a missing resource, "Unable to write " + path +
// ": " + the reason otherwise; a file that was only partly written is deleted.
bool WriteResourceBytes(const std::string& resourceName, const std::string& path,
                        std::string& error);

// An anonymous file in memory for the one archive that an archiver library
// writes or reads next: made on first use and refilled (or emptied) for every
// archive, handed to the library by its "/proc/self/fd/N" path. Nothing of it
// is ever in a folder.
class MemoryArchive {
public:
    MemoryArchive() = default;
    ~MemoryArchive();
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;

    // Makes `size` bytes from `data` the file's whole contents; false, with
    // errno set, when the file cannot be made or filled.
    bool Hold(const void* data, std::size_t size);
    // Whether the file holds nothing (or was never made).
    bool Empty() const;
    // The file's size, asked of its descriptor; -1 with errno set when
    // it cannot be told (or the file was never made).
    std::int64_t Size() const;
    // Reads `n` bytes at `offset` straight from the file, without opening it
    // again; false with errno set when it cannot (EIO when it ends first).
    bool ReadAt(std::uint64_t offset, void* to, std::size_t n) const;
    // The path to open; valid after a successful Hold.
    const std::string& Path() const { return path_; }
    // How messages name it: as the system lists the process's open files.
    static constexpr const char* kName = "memfd:setup-archive.tmp";

private:
    int fd_ = -1;
    std::string path_;
};

// Deletes a file (a temporary archive) when the scope ends, whichever way it
// ends.
class FileRemover {
public:
    FileRemover() = default;
    ~FileRemover() {
        if (!path_.empty()) win::Files().Unlink(path_.c_str());
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    void Set(const std::string& path) { path_ = path; }

private:
    std::string path_;
};

// Where an archiver library writes or reads the next archive: the run's
// memory archive, or a name of its own in the private directory, whose file
// is deleted with the slot.
class ArchiveSlot {
public:
    enum class Problem {
        None,
        // The private directory could not be made; its Error() says why.
        NoDirectory,
        // No name could be had in it; the last error says why.
        NoName,
    };

    // Lifetime: `directory` and `memory` must outlive the slot.
    ArchiveSlot(PrivateDirectory& directory, MemoryArchive& memory)
        : directory_(directory), memory_(memory) {}
    ArchiveSlot(const ArchiveSlot&) = delete;
    ArchiveSlot& operator=(const ArchiveSlot&) = delete;

    // Reserves the slot. The private directory is made first, also for an
    // archive that then goes to memory. The slot is the memory archive when
    // `fillMemory` fills it; otherwise a name in the directory made by
    // GetTempFileNameA from `prefix`. With `counter` (the run's count of the
    // names it took) the name gets the next number (0 skipped), so that
    // nothing needs to be made, and deleted again, to reserve it; without, an
    // empty file is made that holds the name.
    // REQUIRES: called once.
    Problem Reserve(const std::string& prefix,
                    const std::function<bool(MemoryArchive&)>& fillMemory,
                    unsigned* counter = nullptr);

    bool InMemory() const { return inMemory_; }
    // The path to hand to the library; valid once reserved.
    const std::string& Path() const { return path_; }
    // Names the archive in messages by what it stands for (the package and its
    // record) instead of the memory file that holds it.
    void ShowAs(std::string name) { shownAs_ = std::move(name); }
    // How messages name the archive: the name given to ShowAs when it is in
    // memory (MemoryArchive::kName without one), or the file as a user finds
    // it.
    std::string Shown() const;

private:
    PrivateDirectory& directory_;
    MemoryArchive& memory_;
    bool inMemory_ = false;
    std::string path_;
    std::string shownAs_;
    FileRemover remover_;
};

// Points callbackArchive at `archive` for as long as it lives.
class ArchiveNamedInLog {
public:
    explicit ArchiveNamedInLog(const ArchiveSlot& archive) { callbackArchive = &archive; }
    ~ArchiveNamedInLog() { callbackArchive = nullptr; }
    ArchiveNamedInLog(const ArchiveNamedInLog&) = delete;
    ArchiveNamedInLog& operator=(const ArchiveNamedInLog&) = delete;
};

}  // namespace setup
