// zip32: makes standard ZIP archives (deflate) of named files, on libzip.
//
// libzip writes a changed archive to a temporary file beside it and renames it into
// place on success, so a failed call never leaves a partial archive under the name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "archiver.h"
#include "archiver_print.h"
#include "entry_name.h"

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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Source {
    std::string given;  // as the caller named it
    std::string entry;
    FilePtr file;
    struct stat info {};
};

// Opens a regular file for reading without blocking on FIFOs or devices, and
// keeps it open so that what was checked is what gets archived.
FilePtr OpenRegularFile(const std::string& path, struct stat& info) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

// Percentage saved, truncated toward zero; negative when the entry grew.
long long Savings(zip_uint64_t size, zip_uint64_t compressed) {
    if (size == 0) return 0;
    return (static_cast<long long>(size) - static_cast<long long>(compressed)) * 100 /
           static_cast<long long>(size);
}

// Reports what each entry became, read back from the finished archive.
void ReportEntries(const std::string& archiveName, const std::vector<Source>& sources) {
    if (g_options.quiet) return;
    int error = 0;
    ArchivePtr za(zip_open(archiveName.c_str(), ZIP_RDONLY, &error));
    zip_uint64_t totalIn = 0, totalOut = 0;
    for (const Source& s : sources) {
        zip_stat_t st;
        std::string line = "  adding: " + Printable(s.entry);
        if (za == nullptr || zip_stat(za.get(), s.entry.c_str(), 0, &st) != 0) {
            Print(line);
            continue;
        }
        totalIn += st.size;
        totalOut += st.comp_size;
        if (g_options.verbose)
            line +=
                " (in=" + std::to_string(st.size) + ") (out=" + std::to_string(st.comp_size) + ")";
        if (st.comp_method == ZIP_CM_STORE)
            line += " (stored 0%)";
        else
            line += " (deflated " + std::to_string(Savings(st.size, st.comp_size)) + "%)";
        Print(line);
    }
    if (g_options.verbose)
        Print("total bytes=" + std::to_string(totalIn) +
              ", compressed=" + std::to_string(totalOut) + " -> " +
              std::to_string(Savings(totalIn, totalOut)) + "% savings");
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
    bool missing = false;
    for (int32_t i = 0; i < command.fileCount; ++i) {
        const char* given = command.fileNames[i] != nullptr ? command.fileNames[i] : "";
        Source s;
        s.given = given;
        s.entry = archiver::EntryName(given, g_options.junkDirs != 0);
        if (!s.entry.empty()) s.file = OpenRegularFile(SourcePath(given), s.info);
        if (s.file == nullptr) {
            Print("zip warning: name not found or empty: " + Printable(s.given));
            missing = true;
            continue;
        }
        sources.push_back(std::move(s));
    }
    if (missing) {
        Print("zip error: " + Printable(archiveName) + " not written");
        return ZIP_RESULT_NOT_FOUND;
    }

    int openError = 0;
    ArchivePtr za(zip_open(archiveName.c_str(), ZIP_CREATE, &openError));
    if (za == nullptr) {
        Print("zip error: cannot open " + Printable(archiveName) + ": " + OpenError(openError));
        return ZIP_RESULT_BAD_ARCHIVE;
    }

    for (Source& s : sources) {
        zip_source_t* data = zip_source_filep(za.get(), s.file.get(), 0, -1);
        if (data == nullptr) {
            Print("zip error: " + Printable(s.given) + ": " + zip_strerror(za.get()));
            return ZIP_RESULT_WRITE;
        }
        s.file.release();  // the source owns the stream now
        zip_int64_t index =
            zip_file_add(za.get(), s.entry.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(data);
            Print("zip error: " + Printable(s.given) + ": " + zip_strerror(za.get()));
            return ZIP_RESULT_WRITE;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // No level: deflate at the default level, except that libzip stores small
        // entries that deflate would only make larger.
        if (g_options.level == '\0')
            zip_set_file_compression(za.get(), at, ZIP_CM_DEFAULT, 0);
        else if (g_options.level == '0')
            zip_set_file_compression(za.get(), at, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za.get(), at, ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(g_options.level - '0'));
        zip_file_set_external_attributes(za.get(), at, 0, ZIP_OPSYS_UNIX,
                                         (static_cast<zip_uint32_t>(s.info.st_mode) & 0xFFFF)
                                             << 16);
    }

    if (g_options.comment && g_callbacks.comment != nullptr) {
        std::vector<char> buffer(ZIP_COMMENT_BUFFER_SIZE, '\0');
        const char* text = g_callbacks.comment(buffer.data());
        if (text != nullptr) {
            size_t length = ::strnlen(text, 0xFFFF);
            if (length > 0)
                zip_set_archive_comment(za.get(), text, static_cast<zip_uint16_t>(length));
        }
    }

    if (zip_close(za.get()) != 0) {
        Print("zip error: cannot write " + Printable(archiveName) + ": " + zip_strerror(za.get()));
        return ZIP_RESULT_WRITE;
    }
    za.release();  // closed
    ReportEntries(archiveName, sources);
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
