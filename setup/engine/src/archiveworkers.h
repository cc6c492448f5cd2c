// Worker threads that look at, read and archive the sources of a generation
// run ahead of it, each through a zip32 instance of its own, while the run
// thread logs what each made and writes the records in script order.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/archiverbinding.h"
#include "setup/versions.h"
#include "win/replacefile.h"

namespace setup {

// What a source file is, as KindOfFile tells, and its size; with `seen`,
// what the look found (zeroed when nothing was found).
win::FileKind LookAtSource(const std::string& path, std::uint64_t& size,
                           struct stat* seen = nullptr);
// A source that is to be packed as a link, not followed: Regular for a link
// (its size the length of its target), else what LookAtSource tells.
win::FileKind LookAtLink(const std::string& path, std::uint64_t& size, struct stat* seen = nullptr);
// Whether two looks at a source found the same file, unchanged.
bool SameFileSeen(const struct stat& a, const struct stat& b);
// The line for an archive too large for a package record (its length is a
// 32-bit number); empty when it fits.
std::string RecordTooLarge(const std::string& source, std::uint64_t archiveSize);

// One file line of the script, and what a worker made of its source.
struct ArchivedSource {
    // ---- Given: the line (of the script as expanded) and its source ----
    int line = 0;
    std::string source;
    bool keepLink = false;

    // ---- Made by the worker ----
    win::FileKind kind = win::FileKind::Missing;
    std::uint64_t size = 0;
    // What the worker's look at the source found.
    struct stat seen {};
    // The log lines of the archiving, in the order a run on one thread writes
    // them: the library's lines and the failures. An archive made in memory
    // is named by kRecordName, which the run replaces with the record's name.
    std::vector<std::string> lines;
    int failures = 0;
    // The library could not be set up (or the worker ran out of memory): the
    // run archives this source itself, and every later one.
    bool redo = false;
    // An archive was made, to be appended with `version`: in `archive` when
    // it was made in memory, else in the file of `file`.
    bool packed = false;
    VersionNumbers version;
    std::vector<std::uint8_t> archive;
    std::unique_ptr<ArchiveSlot> file;

    // Stands for the record an archive in memory is for, in `lines`.
    static constexpr const char* kRecordName = "\x1b[record]\x1b";
};

// The workers over a run's file lines, taken in script order. Each worker
// loads zip32 from the program's resource into a memory file of its own (a
// separate instance with its own state), reloads it after kLibraryUseLimit
// uses, and archives into its own memory file or a name of its own in the
// run's private directory. At most a fixed number of sources are in flight
// (taken and not yet handed back), so memory does not grow with the package.
class ArchiveWorkers {
public:
    // `root`: the directory relative sources are read from; `directory`: the
    // run's private directory, already made. Both outlive the workers.
    ArchiveWorkers(std::vector<ArchivedSource> sources, unsigned workers, std::string root,
                   PrivateDirectory& directory);
    // Stops the workers once the sources they hold are done; what they made
    // and did not hand over is dropped, its files deleted.
    ~ArchiveWorkers();
    ArchiveWorkers(const ArchiveWorkers&) = delete;
    ArchiveWorkers& operator=(const ArchiveWorkers&) = delete;

    // Whether any worker thread could be started.
    bool Started() const { return !threads_.empty(); }

    // The next source in script order once its worker is done with it;
    // nullptr when every source has been handed over.
    ArchivedSource* Next();
    // The run is done with the source Next gave: its memory and file go.
    void Done();

    // How many sources may be in flight for `workers` workers. An archive
    // held in memory is at most about kRecordWindow bytes (a larger one is
    // made in a file), so this bounds the memory they take.
    static constexpr std::size_t kMostAhead = 32;
    static std::size_t Window(unsigned workers) {
        return std::min<std::size_t>(std::max<std::size_t>(4 * std::size_t(workers), 2),
                                     kMostAhead);
    }

private:
    struct Instance;
    void Work(unsigned number);
    void Archive(Instance& zip, ArchivedSource& job);

    std::vector<ArchivedSource> sources_;
    std::vector<bool> ready_;
    std::string root_;
    PrivateDirectory& directory_;
    std::size_t window_;
    std::mutex mutex_;
    // The run waits on ready_ for the source it takes (runWaiting_ set),
    // the workers on room_ for one they may take (workersWaiting_ of them):
    // each side is woken only when the other has something for it.
    std::condition_variable readyChanged_;
    std::condition_variable room_;
    bool runWaiting_ = false;
    unsigned workersWaiting_ = 0;
    std::size_t taken_ = 0;   // sources given to workers so far
    std::size_t handed_ = 0;  // sources handed to the run and done with
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace setup
