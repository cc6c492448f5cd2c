#include "archiveworkers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "archivers/archiver.h"
#include "rtl/sysutils.h"
#include "setup/package.h"
#include "setup/run.h"
#include "win/error.h"
#include "win/filesystem.h"
#include "win/library.h"

using win::FileKind;

namespace setup {

FileKind LookAtSource(const std::string& path, std::uint64_t& size, struct stat* seen) {
    struct stat st {};
    size = 0;
    const bool found = win::Files().Stat(NativePath(path).c_str(), &st) == 0;
    if (seen != nullptr) {
        const struct stat nothing {};
        *seen = found ? st : nothing;
    }
    if (!found) return FileKind::Missing;
    size = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

FileKind LookAtLink(const std::string& path, std::uint64_t& size, struct stat* seen) {
    struct stat st;
    if (::lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        if (seen != nullptr) *seen = st;
        return FileKind::Regular;
    }
    return LookAtSource(path, size, seen);
}

bool SameFileSeen(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string RecordTooLarge(const std::string& source, std::uint64_t archiveSize) {
    if (archiveSize + 16 <= std::numeric_limits<std::uint32_t>::max()) return {};
    return "File " + source + " is too large for a package record (archive of " +
           std::to_string(archiveSize) + " bytes)";
}

namespace {

// Collects what a worker's library prints, for the run to log in order.
class CollectedLines final : public LogSink {
public:
    void AddLog(const std::string& line) override {
        if (lines != nullptr) lines->push_back(line);
    }
    std::vector<std::string>* lines = nullptr;
};

// Where the temporary archives of worker `number` are numbered from: far
// from the run's own numbers and from each other's.
unsigned FirstArchiveNumber(unsigned number) { return (number + 1) << 24; }

}  // namespace

// A worker's own zip32: loaded from its own memory copy of the resource, with
// its own options and the memory file its small archives are made in.
struct ArchiveWorkers::Instance {
    EmbeddedLibrary embedded{kZipResource, kZipLibraryFile};
    win::UniqueLibrary library;
    ZpArchiveFn archive = nullptr;
    ZpSetOptionsFn setOptions = nullptr;
    ZipOptions options{};
    int uses = 0;
    unsigned archiveNumber = 0;
    MemoryArchive memory;
    CollectedLines printed;

    // Loads and sets up the library as the run does; false when any step
    // fails (the instance is let go then).
    bool Bind(const std::string& root) {
        std::string error;
        library.Reset(embedded.Load(error));
        if (library.Get() == nullptr) return false;
        auto init = reinterpret_cast<ZpInitFn>(GetProcAddress(library.Get(), "ZpInit"));
        setOptions =
            reinterpret_cast<ZpSetOptionsFn>(GetProcAddress(library.Get(), "ZpSetOptions"));
        archive = reinterpret_cast<ZpArchiveFn>(GetProcAddress(library.Get(), "ZpArchive"));
        ZipCallbacks callbacks{PrintCallback, CommentCallback, PasswordCallback};
        if (init == nullptr || setOptions == nullptr || archive == nullptr ||
            init(&callbacks) == 0) {
            Unload();
            return false;
        }
        std::memset(&options, 0, sizeof options);
        if (root.size() < sizeof options.rootDir)
            std::memcpy(options.rootDir, root.c_str(), root.size());
        setOptions(options);
        return true;
    }
    void Unload() {
        archive = nullptr;
        setOptions = nullptr;
        if (library.Get() != nullptr) {
            const std::lock_guard turn(LibraryLoaderMutex());
            library.Reset();
        }
        uses = 0;
    }
};

ArchiveWorkers::ArchiveWorkers(std::vector<ArchivedSource> sources, unsigned workers,
                               std::string root, PrivateDirectory& directory)
    : sources_(std::move(sources)),
      ready_(sources_.size(), false),
      root_(std::move(root)),
      directory_(directory),
      window_(Window(workers)) {
    // As many as the system lets start; with none, the run archives alone.
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this, i] { Work(i); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

ArchiveWorkers::~ArchiveWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
}

ArchivedSource* ArchiveWorkers::Next() {
    std::unique_lock lock(mutex_);
    if (handed_ >= sources_.size()) return nullptr;
    if (!ready_[handed_]) {
        runWaiting_ = true;
        readyChanged_.wait(lock, [this] { return ready_[handed_]; });
        runWaiting_ = false;
    }
    return &sources_[handed_];
}

void ArchiveWorkers::Done() {
    std::unique_lock lock(mutex_);
    ArchivedSource& done = sources_[handed_];
    // Given back whole: assigning {} would keep what the vectors hold.
    std::vector<std::string>().swap(done.lines);
    std::vector<std::uint8_t>().swap(done.archive);
    done.file.reset();
    ++handed_;
    // Room for one more source in flight.
    const bool wake = workersWaiting_ > 0 && taken_ < sources_.size();
    lock.unlock();
    if (wake) room_.notify_one();
}

void ArchiveWorkers::Work(unsigned number) {
    Instance zip;
    zip.archiveNumber = FirstArchiveNumber(number);
    // The library's lines go to the source being archived, its archives are
    // named as the run names them.
    callbackLog = &zip.printed;
    callbackDirectory = &directory_;
    for (;;) {
        std::size_t k;
        {
            std::unique_lock lock(mutex_);
            ++workersWaiting_;
            room_.wait(lock, [this] {
                return stop_ || taken_ >= sources_.size() || taken_ < handed_ + window_;
            });
            --workersWaiting_;
            if (stop_ || taken_ >= sources_.size()) break;
            k = taken_++;
        }
        ArchivedSource& job = sources_[k];
        try {
            Archive(zip, job);
        } catch (...) {
            // Out of memory, most likely: the run tries it itself.
            zip.printed.lines = nullptr;
            job.redo = true;
        }
        bool wanted = false;
        {
            std::lock_guard lock(mutex_);
            ready_[k] = true;
            wanted = runWaiting_ && k == handed_;
        }
        if (wanted) readyChanged_.notify_one();
    }
    zip.Unload();
    callbackLog = nullptr;
    callbackDirectory = nullptr;
}

void ArchiveWorkers::Archive(Instance& zip, ArchivedSource& job) {
    job.kind = job.keepLink ? LookAtLink(job.source, job.size, &job.seen)
                            : LookAtSource(job.source, job.size, &job.seen);
    // What is no regular file the run reports itself; nothing is archived.
    if (job.kind != FileKind::Regular) return;
    zip.printed.lines = &job.lines;
    if (zip.library.Get() == nullptr && !zip.Bind(root_)) {
        zip.printed.lines = nullptr;
        job.redo = true;
        return;
    }
    auto failure = [&job](const std::string& message) {
        job.lines.push_back(message);
        ++job.failures;
    };
    job.file = std::make_unique<ArchiveSlot>(directory_, zip.memory);
    ArchiveSlot& slot = *job.file;
    slot.ShowAs(ArchivedSource::kRecordName);
    const std::uint64_t size = job.size;
    const ArchiveSlot::Problem problem = slot.Reserve(
        ChangeFileExt(ExtractFileName(job.source), ""),
        [size](MemoryArchive& memory) { return size <= kRecordWindow && memory.Hold(nullptr, 0); },
        &zip.archiveNumber);
    bool linksTold = true;
    const char wanted = job.keepLink ? 1 : 0;
    if (problem == ArchiveSlot::Problem::None && zip.options.storeLinks != wanted) {
        zip.options.storeLinks = wanted;
        if (zip.setOptions(zip.options) == 0) {
            zip.options.storeLinks = 0;
            failure("ZpSetOptions gave an error.");
            linksTold = false;
        }
    }
    if (problem != ArchiveSlot::Problem::None) {
        failure("Unable to create a temporary zip file for " + job.source + ": " +
                (problem == ArchiveSlot::Problem::NoDirectory ? directory_.Error()
                                                              : SystemErrorText()));
    } else if (linksTold) {
        // A link kept as a link has no version: it is not followed.
        job.version = job.keepLink ? VersionNumbers{} : GetFileVersionNumbers(job.source);
        const char* fileNames[] = {job.source.c_str()};
        ZipCommand command{1, slot.Path().c_str(), fileNames};
        bool packed;
        {
            const ArchiveNamedInLog named(slot);
            packed = zip.archive(command) == 0;
        }
        if (!packed) {
            failure("Error archiving " + job.source + "-->" + slot.Shown());
        } else if (!slot.InMemory()) {
            // The run reads a large archive from its file as it writes it.
            job.packed = true;
        } else {
            // A small one is read here, straight from the memory file.
            const std::int64_t held = zip.memory.Size();
            const std::string tooLarge =
                held > 0 ? RecordTooLarge(job.source, std::uint64_t(held)) : std::string();
            if (held <= 0) {
                failure("Unable to open temporary zip file " + job.source);
            } else if (!tooLarge.empty()) {
                failure(tooLarge);
            } else {
                job.archive.resize(static_cast<std::size_t>(held));
                if (zip.memory.ReadAt(0, job.archive.data(), job.archive.size())) {
                    job.packed = true;
                } else {
                    win::SetLastErrorFromErrno(errno);
                    failure("Unable to read temporary zip file " + slot.Shown() + " of " +
                            job.source + ": " + SystemErrorText());
                    std::vector<std::uint8_t>().swap(job.archive);
                }
            }
        }
    }
    zip.printed.lines = nullptr;
    if (!job.packed || slot.InMemory()) job.file.reset();
    if (++zip.uses >= kLibraryUseLimit) zip.Unload();
}

}  // namespace setup
