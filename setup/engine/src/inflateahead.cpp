#include "setup/inflateahead.h"

#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "archivers/archiver.h"
#include "setup/archiverbinding.h"
#include "win/handles.h"
#include "win/library.h"

namespace setup {

namespace {

// What the library of the worker on this thread prints goes to the record it
// unpacks now; the library calls the callbacks on the caller's thread.
struct Printing {
    AheadRecord* record = nullptr;
    const std::string* memoryPath = nullptr;
    const std::string* shownAs = nullptr;
    // Set when a line or a piece could not be kept (memory), or the data grew
    // past what may be held ahead.
    bool lost = false;
    std::uint64_t largest = 0;
};
thread_local Printing printing;

std::int32_t WorkerPrint(const char* text, std::uint32_t length) {
    if (text == nullptr || printing.record == nullptr) return static_cast<std::int32_t>(length);
    try {
        printing.record->lines.push_back(
            {PrintedLine(text, length, *printing.memoryPath, *printing.shownAs),
             printing.record->pieces.size()});
    } catch (const std::exception&) {
        printing.lost = true;
    }
    return static_cast<std::int32_t>(length);
}

std::int32_t WorkerReceive(void* context, const char* data, std::uint32_t length) {
    auto& record = *static_cast<AheadRecord*>(context);
    // The library is stopped; the run unpacks this record again itself.
    if (record.data.size() + length > printing.largest) {
        printing.lost = true;
        return 1;
    }
    try {
        record.data.append(data, length);
        record.pieces.push_back(length);
    } catch (const std::exception&) {
        printing.lost = true;
        return 1;
    }
    return 0;
}

// Reads exactly the record at `job` (its length field, checked, and its data)
// from `package` without moving the descriptor's position.
bool ReadJob(int package, const InflateAhead::Job& job, std::vector<std::uint8_t>& data) {
    data.resize(job.length);
    std::uint8_t header[4];
    std::uint64_t offset = job.offset;
    std::size_t headerDone = 0, dataDone = 0;
    while (headerDone < sizeof header || dataDone < data.size()) {
        iovec parts[2];
        int count = 0;
        if (headerDone < sizeof header)
            parts[count++] = {header + headerDone, sizeof header - headerDone};
        if (dataDone < data.size())
            parts[count++] = {data.data() + dataDone, data.size() - dataDone};
        const ssize_t n = ::preadv(package, parts, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        std::size_t got = static_cast<std::size_t>(n);
        offset += got;
        const std::size_t toHeader = std::min(got, sizeof header - headerDone);
        headerDone += toHeader;
        dataDone += got - toHeader;
    }
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) |
                                 (static_cast<std::uint32_t>(header[3]) << 24);
    return length == job.length;
}

// Every file is written by the run's thread; the workers only work ahead of
// it. Where they would share a core with it, the run goes first: a little
// less weight for the worker thread (its own nice value, the process's is
// left alone).
void YieldToTheRun() {
    constexpr int kLessWeight = 5;
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(now + kLessWeight, 19));
}

}  // namespace

struct InflateAhead::Slot {
    AheadRecord record;
    bool done = false;
};

// A worker's own instance of unzip32 and memory file for the archive.
class InflateAhead::Worker {
public:
    // False when the library cannot be had; the run then binds it itself and
    // says why.
    bool Bind(int& loads) {
        if (library_.Get() != nullptr) return true;
        std::string error;
        library_.Reset(embedded_.Load(error));
        if (library_.Get() == nullptr) return false;
        ++loads;
        toMemory = reinterpret_cast<Wiz_UnzipToMemoryFn>(
            GetProcAddress(library_.Get(), "Wiz_UnzipToMemory"));
        freeBuffer = reinterpret_cast<UzpFreeMemBufferFn>(
            GetProcAddress(library_.Get(), "UzpFreeMemBuffer"));
        toStream =
            reinterpret_cast<UnzipToStreamFn>(GetProcAddress(library_.Get(), "UnzipToStream"));
        if (toMemory == nullptr || freeBuffer == nullptr) {
            Release();
            return false;
        }
        return true;
    }
    // Counts one use; the instance is let go after kLibraryUseLimit of them.
    void Used() {
        if (++uses_ == kLibraryUseLimit) Release();
    }
    void Release() {
        toMemory = nullptr;
        freeBuffer = nullptr;
        toStream = nullptr;
        uses_ = 0;
        const std::lock_guard lock(LibraryLoaderMutex());
        library_.Reset();
    }

    MemoryArchive memory;
    Wiz_UnzipToMemoryFn toMemory = nullptr;
    UzpFreeMemBufferFn freeBuffer = nullptr;
    UnzipToStreamFn toStream = nullptr;

private:
    // Its own memory file, hence an instance of its own.
    EmbeddedLibrary embedded_{kUnzipResource, kUnzipLibraryFile};
    win::UniqueLibrary library_;
    int uses_ = 0;
};

InflateAhead::InflateAhead(int package, std::vector<Job> jobs, int workers, Classify classify,
                           Limits limits)
    : package_(package), jobs_(std::move(jobs)), classify_(std::move(classify)), limits_(limits) {
    const int count = std::max(1, workers);
    for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { WorkerLoop(*workers_[i]); });
}

InflateAhead::~InflateAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    // The workers' libraries go before their memory images (member order).
    for (auto& w : workers_) w->Release();
}

std::uint64_t InflateAhead::Weight(std::size_t index) const {
    const Job& job = jobs_[index];
    if (job.length > limits_.largest || job.size > limits_.largest) return 0;
    return job.length + job.size;
}

bool InflateAhead::RoomFor(std::size_t next) const {
    const std::size_t ahead = next - nextTake_;
    if (ahead == 0) return true;
    if (ahead >= limits_.records) return false;
    return bytesAhead_ + Weight(next) <= limits_.bytes;
}

void InflateAhead::WorkerLoop(Worker& worker) {
    YieldToTheRun();
    for (;;) {
        std::size_t index = 0;
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            ++workersWaiting_;
            room_.wait(lock, [&] {
                return stopping_ || (nextStart_ < jobs_.size() && RoomFor(nextStart_));
            });
            --workersWaiting_;
            if (stopping_) return;
            index = nextStart_++;
            slots_.push_back(std::make_unique<Slot>());
            slot = slots_.back().get();
            bytesAhead_ += Weight(index);
            mostAhead_ = std::max(mostAhead_, nextStart_ - nextTake_);
            // Another waiting worker may start the next one too.
            if (workersWaiting_ > 0 && nextStart_ < jobs_.size() && RoomFor(nextStart_))
                room_.notify_one();
        }
        AheadRecord record;
        const Job& job = jobs_[index];
        // Too large to be held ahead, or too short for its version block:
        // the run's own.
        if (Weight(index) != 0 && job.length >= 16) {
            try {
                if (ReadJob(package_, job, record.record)) {
                    record.state = AheadRecord::State::ReadOnly;
                    int loads = 0;
                    const bool bound = worker.Bind(loads);
                    if (loads != 0) {
                        const std::lock_guard lock(mutex_);
                        libraryLoads_ += loads;
                    }
                    if (bound) Unpack(worker, job, record);
                } else {
                    record = AheadRecord{};
                }
            } catch (const std::exception&) {
                // Out of memory: the run reads the record itself.
                record = AheadRecord{};
            }
        }
        bool wanted = false;
        {
            const std::lock_guard lock(mutex_);
            slot->record = std::move(record);
            slot->done = true;
            wanted = runWaiting_ && index == nextTake_;
        }
        if (wanted) done_.notify_one();
    }
}

void InflateAhead::Unpack(Worker& worker, const Job& job, AheadRecord& record) {
    const std::uint8_t* archive = record.record.data() + 16;
    const std::size_t size = record.record.size() - 16;
    const Kind kind = classify_(archive, size);
    if (kind == Kind::RunHandles || !worker.memory.Hold(archive, size)) return;
    printing = Printing{&record, &worker.memory.Path(), &job.shownAs, false, limits_.largest};
    UnzipUserFunctions functions = UnzipFunctions(WorkerPrint);
    const char* path = worker.memory.Path().c_str();
    if (kind == Kind::Link || worker.toStream == nullptr) {
        record.way = AheadRecord::Way::Memory;
        UnzipMemBuffer buffer{0, nullptr};
        record.unpacked = worker.toMemory(path, "*.*", &functions, &buffer) != 0;
        if (record.unpacked) {
            if (buffer.length > limits_.largest) {
                printing.lost = true;
            } else {
                try {
                    record.data.assign(buffer.data, buffer.length);
                    record.pieces.push_back(buffer.length);
                } catch (const std::exception&) {
                    printing.lost = true;
                }
            }
        }
        worker.freeBuffer(&buffer);
    } else {
        record.way = AheadRecord::Way::Stream;
        // The size its headers give, held at once (a damaged one stops at
        // the limit all the same).
        try {
            record.data.reserve(static_cast<std::size_t>(std::min(job.size, limits_.largest)));
        } catch (const std::exception&) {
        }
        record.unpacked = worker.toStream(path, "*.*", &functions, &WorkerReceive, &record) != 0;
    }
    const bool lost = printing.lost;
    printing = Printing{};
    worker.Used();
    if (lost) {
        // The run unpacks it again itself, and says what the library says then.
        record.lines.clear();
        record.data.clear();
        record.pieces.clear();
        record.unpacked = false;
        return;
    }
    record.state = AheadRecord::State::Unpacked;
}

AheadRecord InflateAhead::Take(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (index != nextTake_ || index >= jobs_.size()) return {};
    runWaiting_ = true;
    done_.wait(lock, [&] { return !slots_.empty() && slots_.front()->done; });
    runWaiting_ = false;
    AheadRecord record = std::move(slots_.front()->record);
    slots_.pop_front();
    bytesAhead_ -= Weight(index);
    ++nextTake_;
    const bool wake = workersWaiting_ > 0;
    lock.unlock();
    // Room for one more record ahead.
    if (wake) room_.notify_one();
    return record;
}

int InflateAhead::LibraryLoads() const {
    const std::lock_guard lock(mutex_);
    return libraryLoads_;
}

std::size_t InflateAhead::MostAhead() const {
    const std::lock_guard lock(mutex_);
    return mostAhead_;
}

}  // namespace setup
