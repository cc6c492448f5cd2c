// unzip32: unpacks one entry of a ZIP archive into memory, on libzip.
//
// Archives come from package files that may be damaged or made by someone else, so
// nothing in them is trusted: sizes are checked against the archive's own size and
// a limit before anything is allocated, and the data is checked against both the
// declared size and the CRC-32.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "archivers/archiver.h"
#include "archivers/archiver_print.h"

static_assert(std::is_same_v<decltype(&Wiz_UnzipToMemory), Wiz_UnzipToMemoryFn>);
static_assert(std::is_same_v<decltype(&UzpFreeMemBuffer), UzpFreeMemBufferFn>);
static_assert(std::is_same_v<decltype(&UnzipToStream), UnzipToStreamFn>);

namespace {

using archiver::Printable;

// Deflate cannot expand data by more than 1032 to 1; a larger declared size is a lie.
constexpr zip_uint64_t kMaxDeflateRatio = 1032;
constexpr zip_uint64_t kRatioSlack = 1024;
// Size of the pieces that UnzipToStream hands over.
constexpr zip_int64_t kStreamPiece = 1 << 20;
// An archive up to this size is read whole with one call and unpacked from
// memory: the library's own reading of a file takes a dozen calls of its own.
constexpr off_t kInMemoryArchive = 1 << 20;

// The descriptor that a path of the form /proc/self/fd/N names in this
// process (the memory file a caller hands over by its path), or -1. Reading
// it gives what opening the path again would.
int NamedDescriptor(const std::string& path) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
    long n = 0;
    for (std::size_t i = kPrefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || n > 1'000'000) return -1;
        n = n * 10 + (path[i] - '0');
    }
    return static_cast<int>(n);
}

// Reads `size` bytes of `fd` from its start into `data`; false with errno set.
bool ReadWhole(int fd, std::string& data, std::size_t size) {
    data.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // shorter than it was a moment ago
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// '*' matches any run of characters ('/' included), '?' any one character.
bool Matches(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool MatchesAll(const char* pattern) {
    return pattern == nullptr || pattern[0] == '\0' || std::string_view(pattern) == "*" ||
           std::string_view(pattern) == "*.*";
}

uint32_t Saturated(zip_uint64_t value) {
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

uint32_t RatioPercent(zip_uint64_t size, zip_uint64_t compressed) {
    if (size == 0 || compressed >= size) return 0;
    return static_cast<uint32_t>((size - compressed) * 100 / size);
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct MemoryFree {
    void operator()(char* p) const { std::free(p); }
};

class Unpacker {
public:
    Unpacker(std::string path, UnzipUserFunctions* functions)
        : path_(std::move(path)), functions_(functions) {}

    // The unpacked data and its length, or nullptr after printing the reason.
    std::unique_ptr<char, MemoryFree> Unpack(const char* pattern, uint32_t& length);
    // Hands the unpacked data to `write` in pieces of at most kStreamPiece
    // bytes; true once all of it was handed over and its size and CRC-32 were
    // found right. False after printing the reason, also when `write` refused
    // a piece.
    bool Stream(const char* pattern, UnzipWriteFn write, void* context);

private:
    void Print(const std::string& line) {
        archiver::PrintLine(functions_ != nullptr ? functions_->print : nullptr, line);
    }
    void Fail(const std::string& what) { Print("error: " + what); }
    bool Open();
    // Opens the archive from `source`, or prints why not (`error` set).
    bool OpenFrom(zip_source_t* source, zip_error_t& error);
    void FillCounters();
    bool Plausible(const zip_stat_t& st, zip_uint64_t sizeLimit);
    void Announce(const zip_stat_t& st);
    // Opens the archive and finds, checks and announces the entry; false
    // after printing the reason.
    bool Select(const char* pattern, zip_stat_t& st, zip_uint64_t& index, zip_uint64_t sizeLimit);

    std::string path_;
    UnzipUserFunctions* functions_;
    off_t archiveSize_ = 0;
    // A small archive's bytes, which the library reads from memory.
    std::string bytes_;
    std::unique_ptr<zip_t, ArchiveCloser> za_;
};

bool Unpacker::Open() {
    const std::string shown = Printable(path_);
    struct stat info {};
    zip_error_t error;
    // A memory file handed over by its path: read where it is, unopened.
    if (const int held = NamedDescriptor(path_); held >= 0 && ::fstat(held, &info) == 0 &&
                                                 S_ISREG(info.st_mode) &&
                                                 info.st_size <= kInMemoryArchive) {
        archiveSize_ = info.st_size;
        zip_error_init(&error);
        if (!ReadWhole(held, bytes_, static_cast<std::size_t>(info.st_size))) {
            zip_error_set(&error, ZIP_ER_READ, errno);
            return OpenFrom(nullptr, error);
        }
        return OpenFrom(zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error), error);
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        Fail("cannot open archive " + shown);
        return false;
    }
    archiveSize_ = info.st_size;
    zip_error_init(&error);
    if (info.st_size <= kInMemoryArchive) {
        const bool read = ReadWhole(fd, bytes_, static_cast<std::size_t>(info.st_size));
        const int readError = errno;
        ::close(fd);
        if (!read) {
            zip_error_set(&error, ZIP_ER_READ, readError);
            return OpenFrom(nullptr, error);
        }
        return OpenFrom(zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error), error);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        zip_error_fini(&error);
        Fail("cannot open archive " + shown);
        return false;
    }
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (source == nullptr) std::fclose(file);
    return OpenFrom(source, error);
}

bool Unpacker::OpenFrom(zip_source_t* source, zip_error_t& error) {
    if (source != nullptr) {
        za_.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
        if (za_ == nullptr) zip_source_free(source);
    }
    if (za_ == nullptr) {
        const std::string shown = Printable(path_);
        // The file is open, so "not found" can only be libzip missing the
        // extra field that a size or offset of 0xFFFFFFFF announces.
        if (zip_error_code_zip(&error) == ZIP_ER_NOENT)
            Fail("cannot read archive " + shown +
                 ": damaged archive: an entry declares a size or offset of 0xFFFFFFFF but "
                 "carries no 64-bit field with the real value");
        else
            Fail("cannot read archive " + shown + ": " + zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    return true;
}

void Unpacker::FillCounters() {
    if (functions_ == nullptr) return;
    zip_uint64_t packed = 0, unpacked = 0;
    zip_int64_t count = zip_get_num_entries(za_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za_.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        if (st.valid & ZIP_STAT_COMP_SIZE) packed += st.comp_size;
        if (st.valid & ZIP_STAT_SIZE) unpacked += st.size;
    }
    int commentLength = 0;
    zip_get_archive_comment(za_.get(), &commentLength, ZIP_FL_ENC_RAW);
    functions_->compressedTotal = Saturated(packed);
    functions_->uncompressedTotal = Saturated(unpacked);
    functions_->ratioPercent = RatioPercent(unpacked, packed);
    functions_->entryCount = Saturated(static_cast<zip_uint64_t>(count < 0 ? 0 : count));
    functions_->commentLength = static_cast<uint16_t>(commentLength);
}

bool Unpacker::Plausible(const zip_stat_t& st, zip_uint64_t sizeLimit) {
    const std::string name = Printable(st.name);
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & needed) != needed) {
        Fail(name + ": incomplete entry header");
        return false;
    }
    if (st.encryption_method != ZIP_EM_NONE) {
        Fail(name + ": encrypted entries are not supported");
        return false;
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
        Fail(name + ": unsupported compression method " + std::to_string(st.comp_method));
        return false;
    }
    const std::string sizes =
        ": declares " + std::to_string(st.size) + " bytes from " + std::to_string(st.comp_size);
    if (st.size > sizeLimit) {
        Fail(name + sizes + ", more than the limit of " + std::to_string(sizeLimit));
        return false;
    }
    const bool fits = st.comp_size <= static_cast<zip_uint64_t>(archiveSize_);
    const bool consistent = st.comp_method == ZIP_CM_STORE
                                ? st.size == st.comp_size
                                : st.size <= st.comp_size * kMaxDeflateRatio + kRatioSlack;
    if (!fits || !consistent) {
        Fail(name + sizes + " in an archive of " + std::to_string(archiveSize_) +
             " bytes: damaged archive");
        return false;
    }
    return true;
}

void Unpacker::Announce(const zip_stat_t& st) {
    if (functions_ == nullptr || functions_->message == nullptr) return;
    std::tm t{};
    std::time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    ::localtime_r(&mtime, &t);
    functions_->message(static_cast<uint32_t>(st.size), static_cast<uint32_t>(st.comp_size),
                        RatioPercent(st.size, st.comp_size), static_cast<uint32_t>(t.tm_mon + 1),
                        static_cast<uint32_t>(t.tm_mday), static_cast<uint32_t>(t.tm_year + 1900),
                        static_cast<uint32_t>(t.tm_hour), static_cast<uint32_t>(t.tm_min),
                        static_cast<uint32_t>(t.tm_sec), st.name,
                        st.comp_method == ZIP_CM_STORE ? "Stored" : "Deflated", st.crc, 0);
}

bool Unpacker::Select(const char* pattern, zip_stat_t& st, zip_uint64_t& index,
                      zip_uint64_t sizeLimit) {
    if (!Open()) return false;
    FillCounters();

    bool found = false;
    zip_int64_t count = zip_get_num_entries(za_.get(), 0);
    for (zip_int64_t i = 0; i < count && !found; ++i) {
        index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(za_.get(), index, ZIP_FL_ENC_RAW, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME))
            continue;
        std::string_view name = st.name;
        if (name.empty() || name.back() == '/') continue;  // directory entry
        found = MatchesAll(pattern) || Matches(pattern, name);
    }
    if (!found) {
        Fail("no entry matching " + Printable(pattern != nullptr ? pattern : "*") + " in " +
             Printable(path_));
        return false;
    }
    if (!Plausible(st, sizeLimit)) return false;

    const std::string name = Printable(st.name);
    Announce(st);
    if (functions_ != nullptr && functions_->service != nullptr &&
        functions_->service(st.name, Saturated(st.size)) != 0) {
        Print("unpacking of " + name + " cancelled");
        return false;
    }
    Print((st.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") + name);
    return true;
}

std::unique_ptr<char, MemoryFree> Unpacker::Unpack(const char* pattern, uint32_t& length) {
    zip_stat_t st;
    zip_uint64_t index = 0;
    if (!Select(pattern, st, index, UNZIP_MAX_ENTRY_SIZE)) return nullptr;
    const std::string name = Printable(st.name);

    const size_t size = static_cast<size_t>(st.size);
    std::unique_ptr<char, MemoryFree> data(static_cast<char*>(std::malloc(size > 0 ? size : 1)));
    if (data == nullptr) {
        Fail(name + ": out of memory");
        return nullptr;
    }
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za_.get(), index, 0));
    if (entry == nullptr) {
        Fail(name + ": " + zip_strerror(za_.get()));
        return nullptr;
    }
    size_t done = 0;
    while (done < size) {
        zip_int64_t n = zip_fread(entry.get(), data.get() + done, size - done);
        if (n < 0) {
            Fail(name + ": " + zip_file_strerror(entry.get()));
            return nullptr;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != size) {
        Fail(name + ": data ends after " + std::to_string(done) + " of " + std::to_string(size) +
             " bytes");
        return nullptr;
    }
    // Reading on to the end makes libzip compare the CRC and the size as well.
    char extra;
    zip_int64_t n = zip_fread(entry.get(), &extra, 1);
    if (n != 0) {
        Fail(name + ": " +
             (n < 0 ? std::string(zip_file_strerror(entry.get()))
                    : std::string("more data than declared")));
        return nullptr;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t at = 0; at < size;) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(size - at, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.get() + at), chunk);
        at += chunk;
    }
    if (crc != st.crc) {
        Fail(name + ": bad CRC");
        return nullptr;
    }
    length = static_cast<uint32_t>(size);
    return data;
}

bool Unpacker::Stream(const char* pattern, UnzipWriteFn write, void* context) {
    zip_stat_t st;
    zip_uint64_t index = 0;
    if (!Select(pattern, st, index, std::numeric_limits<zip_uint64_t>::max())) return false;
    const std::string name = Printable(st.name);

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za_.get(), index, 0));
    if (entry == nullptr) {
        Fail(name + ": " + zip_strerror(za_.get()));
        return false;
    }
    std::unique_ptr<char[]> piece(new char[kStreamPiece]);
    uLong crc = crc32(0L, Z_NULL, 0);
    zip_uint64_t done = 0;
    // One read past the declared size makes libzip compare the CRC and the
    // size as well, and shows data beyond the declared size.
    for (;;) {
        zip_int64_t n = zip_fread(entry.get(), piece.get(), kStreamPiece);
        if (n < 0) {
            Fail(name + ": " + zip_file_strerror(entry.get()));
            return false;
        }
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
        if (done > st.size) {
            Fail(name + ": more data than declared");
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.get()), static_cast<uInt>(n));
        // The receiver says itself why it stopped.
        if (write(context, piece.get(), static_cast<uint32_t>(n)) != 0) return false;
    }
    if (done != st.size) {
        Fail(name + ": data ends after " + std::to_string(done) + " of " + std::to_string(st.size) +
             " bytes");
        return false;
    }
    if (crc != st.crc) {
        Fail(name + ": bad CRC");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

ARCHIVER_API int32_t Wiz_UnzipToMemory(const char* archivePath, const char* pattern,
                                       UnzipUserFunctions* functions, UnzipMemBuffer* buffer) {
    if (buffer == nullptr) return 0;
    buffer->length = 0;
    buffer->data = nullptr;
    ArchiverPrintFn print = functions != nullptr ? functions->print : nullptr;
    if (archivePath == nullptr || archivePath[0] == '\0') {
        archiver::PrintLine(print, "error: no archive name given");
        return 0;
    }
    try {
        std::string path(archivePath);
        for (char& c : path)
            if (c == '\\') c = '/';
        Unpacker unpacker(path, functions);
        uint32_t length = 0;
        auto data = unpacker.Unpack(pattern, length);
        if (data == nullptr) return 0;
        buffer->length = length;
        buffer->data = data.release();
        return 1;
    } catch (...) {  // no exception may cross the C interface
        archiver::PrintLine(print, "error: out of memory");
        return 0;
    }
}

ARCHIVER_API int32_t UnzipToStream(const char* archivePath, const char* pattern,
                                   UnzipUserFunctions* functions, UnzipWriteFn write,
                                   void* context) {
    ArchiverPrintFn print = functions != nullptr ? functions->print : nullptr;
    if (archivePath == nullptr || archivePath[0] == '\0') {
        archiver::PrintLine(print, "error: no archive name given");
        return 0;
    }
    if (write == nullptr) {
        archiver::PrintLine(print, "error: no receiver for the data given");
        return 0;
    }
    try {
        std::string path(archivePath);
        for (char& c : path)
            if (c == '\\') c = '/';
        Unpacker unpacker(path, functions);
        return unpacker.Stream(pattern, write, context) ? 1 : 0;
    } catch (...) {  // no exception may cross the C interface
        archiver::PrintLine(print, "error: out of memory");
        return 0;
    }
}

ARCHIVER_API void UzpFreeMemBuffer(UnzipMemBuffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
}

}  // extern "C"
