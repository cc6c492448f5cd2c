// File records of a package read and unpacked ahead of an installation run by
// worker threads, while the run writes the files in script order.
//
// The archiver library keeps its state in static variables, so every worker
// loads unzip32 into an anonymous memory file of its own (a separate instance
// with its own statics) and reloads it after kLibraryUseLimit uses. What the
// library prints is kept with the record, never written by the worker: the run
// writes it to the log when the record's file line comes, exactly where a run
// without workers would have.
//
// Memory stays bounded: at most a fixed number of records (and of bytes) are
// read or unpacked ahead of the one the run takes. A record larger than the
// record window, or one whose file is larger, is not taken ahead: the run
// reads and unpacks it itself, as without workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace setup {

// One file record as the workers left it for the run.
struct AheadRecord {
    enum class State {
        // Not taken ahead (too large, not readable here): the run reads the
        // record from the package itself.
        NotRead,
        // The record's bytes are in `record`; the run unpacks it itself (the
        // library could not be had, or the entry is the run's to refuse).
        ReadOnly,
        // Read and unpacked: see `way`, `lines`, `data` and `unpacked`.
        Unpacked,
    };
    // How the library was asked: piece by piece (UnzipToStream) or whole
    // into memory (Wiz_UnzipToMemory, as for a link or a library without the
    // former).
    enum class Way { Stream, Memory };
    // A line that the library printed (as the log shows it) and how many
    // pieces of data it had handed over before it.
    struct Line {
        std::string text;
        std::size_t piecesBefore = 0;
    };

    State state = State::NotRead;
    // The record's data: its version block, then the archive.
    std::vector<std::uint8_t> record;
    Way way = Way::Stream;
    std::vector<Line> lines;
    // The unpacked bytes, and the sizes of the pieces they came in (one piece
    // for Way::Memory).
    std::string data;
    std::vector<std::uint32_t> pieces;
    // The library's result: true when it unpacked the entry whole.
    bool unpacked = false;
};

class InflateAhead {
public:
    // One file record in the package.
    struct Job {
        std::uint64_t offset = 0;  // of the record's length field
        std::uint32_t length = 0;  // of its data
        std::uint64_t size = 0;    // of the file it holds, unpacked
        // How the library's lines name the archive (the package and record).
        std::string shownAs;
    };
    // What a worker makes of a record's archive (its bytes after the version
    // block): a file, a link (unpacked whole into memory) or one that the run
    // handles itself.
    enum class Kind { File, Link, RunHandles };
    using Classify = std::function<Kind(const std::uint8_t* archive, std::size_t size)>;

    struct Limits {
        // Records read or unpacked ahead of the one the run takes.
        std::size_t records = 16;
        // Their packed and unpacked bytes together (one record is always
        // allowed, so that no record waits for room forever).
        std::uint64_t bytes = 64ull << 20;
        // A record or a file larger than this is left to the run.
        std::uint64_t largest = 4ull << 20;
    };

    // Starts `workers` threads that read the records of `jobs` from the
    // package open as descriptor `package` (read at their offsets, never
    // moving its position; the descriptor must stay open while this lives)
    // and unpack them in order, as far ahead as `limits` allow. The unzip32
    // image comes from the program's resource.
    InflateAhead(int package, std::vector<Job> jobs, int workers, Classify classify, Limits limits);
    InflateAhead(int package, std::vector<Job> jobs, int workers, Classify classify)
        : InflateAhead(package, std::move(jobs), workers, std::move(classify), Limits{}) {}
    // Stops the workers, dropping whatever was done ahead (nothing of it is on
    // disk: the archives are in memory files of the workers).
    ~InflateAhead();
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // Record `index` (0-based, in package order), waiting until it is done.
    // Records are taken in order, each once; an index past the jobs, or not
    // the next one, gives NotRead.
    AheadRecord Take(std::size_t index);

    // For tests: how many times the workers loaded the library in all, and
    // the most records that were ahead of the run at once.
    int LibraryLoads() const;
    std::size_t MostAhead() const;

private:
    struct Slot;
    class Worker;

    void WorkerLoop(Worker& worker);
    // Unpacks the record read into `record` with the worker's library; left
    // ReadOnly when that cannot be done ahead.
    void Unpack(Worker& worker, const Job& job, AheadRecord& record);
    // Whether record `next` may be started now. REQUIRES: mutex_ held.
    bool RoomFor(std::size_t next) const;
    std::uint64_t Weight(std::size_t index) const;

    const int package_;
    const std::vector<Job> jobs_;
    const Classify classify_;
    const Limits limits_;

    mutable std::mutex mutex_;
    // Workers wait on room_ for a record they may start; the run waits on
    // done_ (runWaiting_ set) for the record it takes.
    std::condition_variable room_;
    std::condition_variable done_;
    bool runWaiting_ = false;
    int workersWaiting_ = 0;
    bool stopping_ = false;
    // The next record a worker starts, and the next one the run takes.
    std::size_t nextStart_ = 0;
    std::size_t nextTake_ = 0;
    // Bytes of the records started and not yet taken.
    std::uint64_t bytesAhead_ = 0;
    std::size_t mostAhead_ = 0;
    int libraryLoads_ = 0;
    // Records from nextTake_ on, started or not; done ones have `done` set.
    std::deque<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace setup
