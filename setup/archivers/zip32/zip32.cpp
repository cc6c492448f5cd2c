// zip32: makes standard ZIP archives (deflate) of named files, on libzip.
//
// A changed archive is written to a temporary file beside it and renamed into place
// on success (by libzip), and a new one is kept in memory while it is small and
// takes its name only when complete (ArchiveOutput): either way a failed call never
// leaves a partial archive under the name.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "archivers/archiver.h"
#include "archivers/archiver_print.h"
#include "archivers/entry_name.h"

static_assert(std::is_same_v<decltype(&ZpInit), ZpInitFn>);
static_assert(std::is_same_v<decltype(&ZpSetOptions), ZpSetOptionsFn>);
static_assert(std::is_same_v<decltype(&ZpArchive), ZpArchiveFn>);

namespace {

using archiver::Printable;

// Process-wide state of the library; a fresh load starts with it zeroed.
ZipCallbacks g_callbacks{};
ZipOptions g_options{};

void Print(const std::string& line) { archiver::PrintLine(g_callbacks.print, line); }

std::string Slashed(std::string_view path) {
    std::string r(path);
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

// Where the source is read from: absolute names as they are, relative ones below
// the root directory (or the current directory when it is empty).
std::string SourcePath(std::string_view source) {
    std::string path = Slashed(source);
    if (path.empty() || path.front() == '/' || g_options.rootDir[0] == '\0') return path;
    std::string root = Slashed(g_options.rootDir);
    if (root.back() != '/') root += '/';
    return root + path;
}

// The descriptor that a name of the form /proc/self/fd/N reaches (this
// process's own open file N), else -1. Such a file is used through its
// descriptor, which spares the lookups of a path in /proc.
int OwnDescriptor(const std::string& name) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 9 ||
        name.compare(0, kPrefix.size(), kPrefix) != 0)
        return -1;
    int fd = 0;
    for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        fd = fd * 10 + (name[i] - '0');
    }
    return fd;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Source {
    std::string given;  // as the caller named it
    std::string entry;
    FilePtr file;
    struct stat info {};
    // A symbolic link kept as a link: its target as readlink gives it.
    bool link = false;
    std::string target;
};

// The symbolic link at `path` (not followed), its target in `target`; false
// when it is no link or cannot be read.
bool ReadLink(const std::string& path, struct stat& info, std::string& target) {
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::vector<char> buffer(static_cast<std::size_t>(std::max<off_t>(info.st_size, 255)) + 1);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        // The link changed under us and grew: read it again with room to spare.
        buffer.resize(buffer.size() * 2);
    }
}

// The extended-timestamp extra field (0x5455): flags 0x01 (modification time
// present) and the time as a 4-byte little-endian Unix time. The same five bytes
// serve the local and the central header. False when the time does not fit.
bool TimestampField(time_t mtime, zip_uint8_t (&field)[5]) {
    if (mtime < INT32_MIN || mtime > INT32_MAX) return false;
    const auto t = static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime));
    field[0] = 0x01;
    for (int i = 0; i < 4; ++i) field[1 + i] = static_cast<zip_uint8_t>(t >> (8 * i));
    return true;
}

// Opens a regular file for reading without blocking on FIFOs or devices, and
// keeps it open so that what was checked is what gets archived.
FilePtr OpenRegularFile(const std::string& path, struct stat& info) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // O_NONBLOCK is left on: it changes nothing for a regular file's reads.
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return FilePtr(f);
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

std::string OpenError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Where a new archive is written: in memory while it is small, which spares the
// file system a temporary file and a rename per archive (and libzip the random
// name it would make for one); once it grows past kSpillSize it continues in a
// temporary file beside the archive's name, which gets the archive only on
// commit. A name that holds an empty file (`intoEmptyFile`) is written in
// place instead, and emptied again when the archive cannot be completed: so
// the archive may go to a file that has no folder, such as an anonymous file
// in memory reached through /proc/self/fd. As the source of an archive opened
// with zip_open_from_source, it supports writing only.
class ArchiveOutput {
public:
    ArchiveOutput(std::string name, bool intoEmptyFile)
        : name_(std::move(name)), inPlace_(intoEmptyFile), own_(OwnDescriptor(name_)) {
        zip_error_init(&error_);
    }
    ~ArchiveOutput() {
        Discard();
        zip_error_fini(&error_);
    }
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ArchiveOutput*>(state)->Command(data, length, command);
    }
    // The committed archive's bytes when it never left memory, else nullptr.
    const std::string* InMemory() const { return committed_ && inMemory_ ? &buffer_ : nullptr; }

private:
    static constexpr std::size_t kSpillSize = 1u << 20;

    zip_int64_t Fail(int zipError, int systemError) {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }
    bool Refuse(int zipError, int systemError) {
        zip_error_set(&error_, zipError, systemError);
        return false;
    }

    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                    ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                    ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
            case ZIP_SOURCE_STAT:
                // There is no archive yet: libzip makes a new one.
                return Fail(ZIP_ER_READ, ENOENT);
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_BEGIN_WRITE:
                committed_ = inMemory_ = false;
                Discard();
                return 0;
            case ZIP_SOURCE_WRITE:
                return Write(data, length) ? static_cast<zip_int64_t>(length) : -1;
            case ZIP_SOURCE_SEEK_WRITE: {
                const zip_int64_t at =
                    zip_source_seek_compute_offset(position_, size_, data, length, &error_);
                if (at < 0) return -1;
                position_ = static_cast<zip_uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(position_);
            case ZIP_SOURCE_COMMIT_WRITE:
                return Commit() ? 0 : -1;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                Discard();
                return 0;
            case ZIP_SOURCE_REMOVE:
                // An archive without entries: no file, or the file found
                // empty left empty.
                Discard();
                if (inPlace_) {
                    Empty();
                    return 0;
                }
                if (::unlink(name_.c_str()) != 0 && errno != ENOENT)
                    return Fail(ZIP_ER_REMOVE, errno);
                return 0;
            default:
                return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    // Writes at position_: what lies before the buffer went to the file already.
    bool Write(const void* data, zip_uint64_t length) {
        const auto* bytes = static_cast<const char*>(data);
        if (position_ < spilled_) {
            const zip_uint64_t n = std::min<zip_uint64_t>(length, spilled_ - position_);
            if (!PutToFile(bytes, n, position_)) return false;
            bytes += n;
            length -= n;
            position_ += n;
        }
        if (length > 0) {
            const std::size_t at = position_ - spilled_;
            if (buffer_.size() < at + length) buffer_.resize(at + length);
            std::memcpy(buffer_.data() + at, bytes, length);
            position_ += length;
        }
        size_ = std::max(size_, position_);
        return buffer_.size() <= kSpillSize || Spill();
    }

    bool PutToFile(const char* bytes, zip_uint64_t length, zip_uint64_t at) {
        while (length > 0) {
            const ssize_t n = ::pwrite(fd_, bytes, length, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Refuse(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            bytes += n;
            length -= static_cast<zip_uint64_t>(n);
            at += static_cast<zip_uint64_t>(n);
        }
        return true;
    }

    // Moves the buffer to the file: the archive's own in place, else a
    // temporary file made beside its name.
    bool Spill() {
        if (inPlace_ && fd_ < 0 && !OpenInPlace()) return Refuse(ZIP_ER_OPEN, errno);
        for (int attempt = 0; fd_ < 0; ++attempt) {
            unsigned char random[6];
            if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                return Refuse(ZIP_ER_TMPOPEN, errno);
            std::string temp = name_ + ".";
            for (unsigned char c : random) temp += "abcdefghijklmnopqrstuvwxyz0123456789"[c % 36];
            fd_ = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                temp_ = std::move(temp);
            } else if (errno != EEXIST || attempt == 100) {
                return Refuse(ZIP_ER_TMPOPEN, errno);
            }
        }
        if (!PutToFile(buffer_.data(), buffer_.size(), spilled_)) return false;
        spilled_ += buffer_.size();
        buffer_.clear();
        return true;
    }

    bool Commit() {
        if (inPlace_) {
            // An archive that never left memory is written in one go and its
            // bytes kept for the report.
            const bool whole = fd_ < 0;
            bool written = false;
            if (!whole) {
                written = Spill();
            } else if (!OpenInPlace()) {
                Fail(ZIP_ER_OPEN, errno);
            } else {
                written = PutToFile(buffer_.data(), buffer_.size(), 0);
            }
            const int closed = CloseFile();
            if (!written || closed != 0) {
                if (written) Fail(ZIP_ER_WRITE, errno);
                Empty();
                return false;
            }
            committed_ = true;
            inMemory_ = whole;
            return true;
        }
        if (temp_.empty()) {
            // Never left memory: written under the name in one go, and taken
            // away again when that fails part way.
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0) return Refuse(ZIP_ER_OPEN, errno);
            const bool written = PutToFile(buffer_.data(), buffer_.size(), 0);
            const int closed = ::close(fd_);
            fd_ = -1;
            if (!written || closed != 0) {
                if (written) Fail(ZIP_ER_WRITE, errno);
                ::unlink(name_.c_str());
                return false;
            }
            committed_ = inMemory_ = true;
            return true;
        }
        if (!Spill()) return false;
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return Refuse(ZIP_ER_WRITE, errno);
        if (::rename(temp_.c_str(), name_.c_str()) != 0) return Refuse(ZIP_ER_RENAME, errno);
        temp_.clear();
        buffer_.clear();
        committed_ = true;
        return true;
    }

    // The file written in place, open for writing in fd_: the descriptor
    // itself for a name in /proc/self/fd when it was opened for writing (and
    // not for appending), else the file opened again by its name.
    bool OpenInPlace() {
        if (own_ >= 0) {
            const int flags = ::fcntl(own_, F_GETFL);
            // Written at offsets from 0, which O_APPEND would not allow.
            if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_APPEND) == 0) {
                fd_ = own_;
                return true;
            }
        }
        fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    // Closes fd_ (a borrowed descriptor stays open); close's result.
    int CloseFile() {
        const int fd = fd_;
        fd_ = -1;
        if (fd < 0 || fd == own_) return 0;
        return ::close(fd);
    }

    // Leaves the file written in place empty again, as it was found.
    void Empty() {
        if (own_ >= 0 && ::ftruncate(own_, 0) == 0) return;
        const int fd = ::open(name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    // Forgets what was written: the temporary file goes, a file written in
    // place is emptied.
    void Discard() {
        const bool open = fd_ >= 0;
        CloseFile();
        if (inPlace_ && (open || spilled_ > 0) && !committed_) Empty();
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        if (!committed_) buffer_.clear();
        spilled_ = position_ = size_ = 0;
    }
    std::string name_;
    const bool inPlace_;
    // The descriptor that name_ reaches when it is /proc/self/fd/N, else -1.
    const int own_;
    zip_error_t error_;
    // The bytes from spilled_ on; those before are in the temporary file.
    std::string buffer_;
    zip_uint64_t spilled_ = 0;
    zip_uint64_t position_ = 0;
    zip_uint64_t size_ = 0;
    int fd_ = -1;
    std::string temp_;
    bool committed_ = false;
    // Committed without a temporary file: buffer_ holds the whole archive.
    bool inMemory_ = false;
};

// Opens a new archive that writes through `output`; nullptr with `openError`
// set when libzip refuses.
zip_t* OpenNewArchive(ArchiveOutput& output, int& openError) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ArchiveOutput::Callback, &output, &error);
    zip_t* za = source != nullptr ? zip_open_from_source(source, ZIP_CREATE, &error) : nullptr;
    if (za == nullptr) {
        if (source != nullptr) zip_source_free(source);
        openError = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return za;
}

// Percentage saved, truncated toward zero; negative when the entry grew.
long long Savings(zip_uint64_t size, zip_uint64_t compressed) {
    if (size == 0) return 0;
    return (static_cast<long long>(size) - static_cast<long long>(compressed)) * 100 /
           static_cast<long long>(size);
}

// What an entry became, as the central directory of a finished archive says.
struct EntryFacts {
    zip_uint64_t size = 0;
    zip_uint64_t packed = 0;
    zip_uint16_t method = 0;
};

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The entries of an archive held in memory, read from its central directory
// (the end record found before whatever comment follows); false for libzip
// to read it instead when that is not plain: 64-bit sizes, names not in
// ASCII, or anything out of place.
bool ReadCentralDirectory(const std::string& bytes,
                          std::vector<std::pair<std::string, EntryFacts>>& entries) {
    constexpr std::size_t kEnd = 22, kCentral = 46;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kEnd) return false;
    std::size_t end = bytes.size() - kEnd;
    for (;; --end) {
        if (Le32(data + end) == 0x06054b50 && end + kEnd + Le16(data + end + 20) == bytes.size())
            break;
        if (end == 0 || bytes.size() - end > kEnd + 0xFFFF) return false;
    }
    const std::uint16_t count = Le16(data + end + 10);
    const std::uint32_t size = Le32(data + end + 12);
    const std::uint32_t offset = Le32(data + end + 16);
    if (count == 0xFFFF || offset > end || size > end - offset) return false;
    std::size_t at = offset;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (end - at < kCentral || Le32(data + at) != 0x02014b50) return false;
        EntryFacts facts;
        facts.method = Le16(data + at + 10);
        facts.packed = Le32(data + at + 20);
        facts.size = Le32(data + at + 24);
        if (facts.packed == 0xFFFFFFFF || facts.size == 0xFFFFFFFF) return false;
        const std::size_t name = Le16(data + at + 28);
        const std::size_t rest = name + Le16(data + at + 30) + Le16(data + at + 32);
        if (end - at - kCentral < rest) return false;
        // libzip matches other names after converting them.
        if (std::any_of(data + at + kCentral, data + at + kCentral + name,
                        [](unsigned char c) { return c >= 0x80; }))
            return false;
        entries.emplace_back(std::string(bytes, at + kCentral, name), facts);
        at += kCentral + rest;
    }
    return true;
}

// The report's lines, an entry's facts from `find` (false: not found).
template <typename Find>
void ReportFacts(const std::vector<Source>& sources, Find find) {
    zip_uint64_t totalIn = 0, totalOut = 0;
    for (const Source& s : sources) {
        EntryFacts st;
        std::string line = "  adding: " + Printable(s.entry);
        if (!find(s.entry, st)) {
            Print(line);
            continue;
        }
        totalIn += st.size;
        totalOut += st.packed;
        if (g_options.verbose)
            line += " (in=" + std::to_string(st.size) + ") (out=" + std::to_string(st.packed) + ")";
        if (st.method == ZIP_CM_STORE)
            line += " (stored 0%)";
        else
            line += " (deflated " + std::to_string(Savings(st.size, st.packed)) + "%)";
        Print(line);
    }
    if (g_options.verbose)
        Print("total bytes=" + std::to_string(totalIn) +
              ", compressed=" + std::to_string(totalOut) + " -> " +
              std::to_string(Savings(totalIn, totalOut)) + "% savings");
}

// Reports what each entry became, read back from the finished archive.
// `inMemory`: the archive's bytes when they are at hand, else it is read from
// archiveName.
void ReportEntries(const std::string& archiveName, const std::string* inMemory,
                   const std::vector<Source>& sources) {
    if (g_options.quiet) return;
    std::vector<std::pair<std::string, EntryFacts>> entries;
    if (inMemory != nullptr && ReadCentralDirectory(*inMemory, entries)) {
        ReportFacts(sources, [&entries](const std::string& name, EntryFacts& facts) {
            for (const auto& [entry, f] : entries) {
                if (entry != name) continue;
                facts = f;
                return true;
            }
            return false;
        });
        return;
    }
    int error = 0;
    ArchivePtr za;
    if (inMemory != nullptr) {
        zip_source_t* bytes =
            zip_source_buffer_create(inMemory->data(), inMemory->size(), 0, nullptr);
        za.reset(bytes != nullptr ? zip_open_from_source(bytes, ZIP_RDONLY, nullptr) : nullptr);
        if (za == nullptr && bytes != nullptr) zip_source_free(bytes);
    } else {
        za.reset(zip_open(archiveName.c_str(), ZIP_RDONLY, &error));
    }
    ReportFacts(sources, [&za](const std::string& name, EntryFacts& facts) {
        zip_stat_t st;
        if (za == nullptr || zip_stat(za.get(), name.c_str(), 0, &st) != 0) return false;
        facts = {st.size, st.comp_size, st.comp_method};
        return true;
    });
}

// Opens every source that `command` names into `sources`; false when one is
// not there or is empty (each such one is reported).
bool OpenSources(const ZipCommand& command, std::vector<Source>& sources) {
    bool missing = false;
    for (int32_t i = 0; i < command.fileCount; ++i) {
        const char* given = command.fileNames[i] != nullptr ? command.fileNames[i] : "";
        Source s;
        s.given = given;
        s.entry = archiver::EntryName(given, g_options.junkDirs != 0);
        if (!s.entry.empty() && g_options.storeLinks != 0)
            s.link = ReadLink(SourcePath(given), s.info, s.target);
        if (!s.entry.empty() && !s.link) s.file = OpenRegularFile(SourcePath(given), s.info);
        if (s.file == nullptr && !s.link) {
            Print("zip warning: name not found or empty: " + Printable(s.given));
            missing = true;
            continue;
        }
        sources.push_back(std::move(s));
    }
    return !missing;
}

// Adds each source as an entry at the chosen compression, the source's file
// handed to the archive (a link's target text, stored); ZIP_RESULT_WRITE
// (reported) when one cannot be.
int32_t AddEntries(zip_t* za, std::vector<Source>& sources) {
    for (Source& s : sources) {
        // The target stays in `sources` until the archive is closed.
        zip_source_t* data = s.link ? zip_source_buffer(za, s.target.data(), s.target.size(), 0)
                                    : zip_source_filep(za, s.file.get(), 0, -1);
        if (data == nullptr) {
            Print("zip error: " + Printable(s.given) + ": " + zip_strerror(za));
            return ZIP_RESULT_WRITE;
        }
        s.file.release();  // the source owns the stream now
        zip_int64_t index =
            zip_file_add(za, s.entry.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(data);
            Print("zip error: " + Printable(s.given) + ": " + zip_strerror(za));
            return ZIP_RESULT_WRITE;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        zip_uint8_t stamp[5];
        if (TimestampField(s.info.st_mtime, stamp) &&
            zip_file_extra_field_set(za, at, 0x5455, ZIP_EXTRA_FIELD_NEW, stamp, sizeof stamp,
                                     ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
            Print("zip error: " + Printable(s.given) + ": " + zip_strerror(za));
            return ZIP_RESULT_WRITE;
        }
        if (s.link) {
            // The link's own time, its target stored as it is, and its type.
            zip_file_set_mtime(za, at, s.info.st_mtime, 0);
            zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
            zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
            continue;
        }
        // No level: deflate at the default level, except that libzip stores small
        // entries that deflate would only make larger.
        if (g_options.level == '\0')
            zip_set_file_compression(za, at, ZIP_CM_DEFAULT, 0);
        else if (g_options.level == '0')
            zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za, at, ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(g_options.level - '0'));
        zip_file_set_external_attributes(
            za, at, 0, ZIP_OPSYS_UNIX, (static_cast<zip_uint32_t>(s.info.st_mode) & 0xFFFF) << 16);
    }
    return ZIP_RESULT_OK;
}

// The archive's comment, from the comment callback, when the options ask for one.
void SetComment(zip_t* za) {
    if (!g_options.comment || g_callbacks.comment == nullptr) return;
    std::vector<char> buffer(ZIP_COMMENT_BUFFER_SIZE, '\0');
    const char* text = g_callbacks.comment(buffer.data());
    if (text == nullptr) return;
    size_t length = ::strnlen(text, 0xFFFF);
    if (length > 0) zip_set_archive_comment(za, text, static_cast<zip_uint16_t>(length));
}

int32_t Archive(const ZipCommand& command) {
    if (command.archiveName == nullptr || command.archiveName[0] == '\0' || command.fileCount < 1 ||
        command.fileNames == nullptr) {
        Print("zip error: no archive name or no file names given");
        return ZIP_RESULT_BAD_COMMAND;
    }
    const std::string archiveName = Slashed(command.archiveName);
    if (g_options.encrypt) {
        Print("zip error: encryption is not supported; " + Printable(archiveName) + " not written");
        return ZIP_RESULT_UNSUPPORTED;
    }

    std::vector<Source> sources;
    if (!OpenSources(command, sources)) {
        Print("zip error: " + Printable(archiveName) + " not written");
        return ZIP_RESULT_NOT_FOUND;
    }

    // A new archive (no file, or an empty one, under the name) is written
    // through ArchiveOutput; one that exists (or whose name cannot be looked
    // at) is libzip's to open and change.
    struct stat existing;
    const int own = OwnDescriptor(archiveName);
    const bool absent =
        (own >= 0 ? ::fstat(own, &existing) : ::stat(archiveName.c_str(), &existing)) != 0 &&
        (errno == ENOENT || errno == EBADF);
    const bool empty = !absent && S_ISREG(existing.st_mode) && existing.st_size == 0;
    const bool isNew = absent || empty;
    ArchiveOutput output(archiveName, empty);
    int openError = 0;
    ArchivePtr za(isNew ? OpenNewArchive(output, openError)
                        : zip_open(archiveName.c_str(), ZIP_CREATE, &openError));
    if (za == nullptr) {
        Print("zip error: cannot open " + Printable(archiveName) + ": " + OpenError(openError));
        return ZIP_RESULT_BAD_ARCHIVE;
    }
    if (const int32_t added = AddEntries(za.get(), sources); added != ZIP_RESULT_OK) return added;
    SetComment(za.get());

    if (zip_close(za.get()) != 0) {
        Print("zip error: cannot write " + Printable(archiveName) + ": " + zip_strerror(za.get()));
        return ZIP_RESULT_WRITE;
    }
    za.release();  // closed
    ReportEntries(archiveName, output.InMemory(), sources);
    return ZIP_RESULT_OK;
}

}  // namespace

extern "C" {

ARCHIVER_API int32_t ZpInit(const ZipCallbacks* callbacks) {
    if (callbacks == nullptr) return 0;
    g_callbacks = *callbacks;
    return 1;
}

ARCHIVER_API int32_t ZpSetOptions(ZipOptions options) {
    bool levelOk = options.level == '\0' || (options.level >= '0' && options.level <= '9');
    bool rootOk = ::memchr(options.rootDir, '\0', sizeof options.rootDir) != nullptr;
    bool dateOk = ::memchr(options.date, '\0', sizeof options.date) != nullptr;
    if (!levelOk || !rootOk || !dateOk) return 0;
    g_options = options;
    return 1;
}

ARCHIVER_API int32_t ZpArchive(ZipCommand command) {
    try {
        return Archive(command);
    } catch (...) {  // no exception may cross the C interface
        Print("zip error: out of memory");
        return ZIP_RESULT_WRITE;
    }
}

}  // extern "C"
