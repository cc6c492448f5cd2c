// The archiver libraries, loaded as setup loads them: a copy in a directory of its
// own, opened by absolute path. Archives are checked with independent readers
// (Debian's unzip -t and python's zipfile); damaged and lying archives are built
// by hand here.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivers/archiver.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Files and processes

std::string ReadFile(const fs::path& path) {
    // A file that can't be opened gives an empty string, the same as an empty file, so a test that
    // must tell the two apart asks fs::exists as well.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the missing parent directories and replaces what the file held. Tests that need a
// directory to be absent must therefore not write through here.
void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct Output {
    int status;
    std::string text;
};

// Runs a shell command line and collects its standard output and error.
Output RunCommand(const std::string& command) {
    // The status stays -1 when the shell can't be started, and it becomes -1 again when the
    // command ends by a signal. A status of 0 thus means that the command ran to its end and
    // reported success.
    Output r{-1, {}};
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) r.text.append(chunk, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep spaces and shell characters in a path literal; the path must not hold a
// single quote itself.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Pseudo-random bytes: incompressible.
std::string RandomBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The same seed gives the same bytes in every run, so a failure can be repeated. The added 1
    // makes seed 0 start from 1: from a state of 0 the shifts and XORs below would yield nothing
    // but zeros.
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Text runs interleaved with random blocks: compressible, but not trivially.
std::string MixedBytes(size_t n) {
    std::string s;
    // Two lines of text are followed by 512 random bytes, over and over. The block number is also
    // the seed, so the random blocks differ from one another and deflate can't replace a later one
    // with a reference to an earlier one.
    unsigned block = 0;
    while (s.size() < n) {
        if (block % 3 == 2)
            s += RandomBytes(512, block);
        else
            s +=
                "line " + std::to_string(block) + ": the quick brown fox jumps over the lazy dog\n";
        ++block;
    }
    // The loop stops at or past n; the cut makes the length exact, as tests compare byte totals
    // such as 50000.
    s.resize(n);
    return s;
}

// Reads the compression method from the local header at the very start of the archive: 0 is
// stored, 8 is deflated. An archive too short to hold the field gives 0xFFFF, which matches
// neither.
uint16_t MethodOfFirstEntry(const std::string& archive) {
    if (archive.size() < 10) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<unsigned char>(archive[8]) |
                                 static_cast<unsigned char>(archive[9]) << 8);
}

// What the headers of an archive's first entry say about it, read here.
struct FirstEntry {
    // The high byte of the "version made by" field. The value 3 stands for Unix and is what gives
    // the high half of the external attributes its meaning as a file mode.
    uint8_t madeOn = 0;
    uint32_t mode = 0;  // the high half of the external attributes
    uint16_t method = 0;
    std::string data;  // a stored entry's bytes
    // The 0x5455 field's modification time in each header; -1 when absent.
    int64_t localTime = -1, centralTime = -1;
};

// Reads a little-endian number of up to 4 bytes by starting at its last byte: 50 4B gives 0x4B50.
// The at() call throws beyond the end of the string, so a short archive fails the test instead of
// yielding stray memory.
uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// Walks the records of an extra field: a 2-byte id, a 2-byte length n, then n bytes. Only a record
// with 5 bytes counts, which is a flag byte of 1 (modification time alone) and 4 bytes of signed
// seconds. One that also carries access or creation time is passed over and reads as absent.
int64_t TimeStamp(const std::string& extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint32_t id = Le(extra, at, 2), n = Le(extra, at + 2, 2);
        if (id == 0x5455 && n == 5 && extra[at + 4] == 1)
            return static_cast<int32_t>(Le(extra, at + 5, 4));
        // The length doesn't include the 4 bytes of id and length, so a record with n = 5 takes up
        // 9 bytes.
        at += 4 + n;
    }
    return -1;
}

FirstEntry FirstEntryOf(const std::string& zip) {
    FirstEntry e;
    // The end record is the last 22 bytes of the archive, and the offset of the central directory
    // lies 16 bytes into it. With an archive comment the end record would sit earlier and this
    // would read the wrong bytes.
    const size_t c = Le(zip, zip.size() - 22 + 16, 4);  // no archive comment
    e.madeOn = static_cast<uint8_t>(zip.at(c + 5));
    e.method = static_cast<uint16_t>(Le(zip, c + 10, 2));
    e.mode = Le(zip, c + 38, 4) >> 16;
    // A central record has 46 fixed bytes, then the name (length at 28), then the extra field
    // (length at 30).
    e.centralTime = TimeStamp(zip.substr(c + 46 + Le(zip, c + 28, 2), Le(zip, c + 30, 2)));
    // The local header gives its own lengths, since its extra field may differ in size from the
    // central one. Its fixed part is 30 bytes, so the data begins at 30 + name + extra.
    const uint32_t name = Le(zip, 26, 2), extra = Le(zip, 28, 2);
    e.localTime = TimeStamp(zip.substr(30 + name, extra));
    // The length is the compressed size in the local header, so the writer must have put the size
    // there and not in a descriptor after the data. Only a stored entry is copied, because its
    // bytes are the content itself.
    if (e.method == 0) e.data = zip.substr(30 + name + extra, Le(zip, 18, 4));
    return e;
}

// What python's zipfile makes of an archive: every entry passes testzip(), the
// names, the comment, and the bytes of the first entry.
struct PythonView {
    bool ok = false;
    std::vector<std::string> names;
    std::string comment;
    std::string firstEntry;
    std::string diagnostics;
};

// The script leaves its results in files next to scratch (the entry's bytes in scratch itself, the
// names and the comment under added suffixes). That keeps binary data apart from the command's
// output, which carries only diagnostics.
PythonView ReadWithPython(const fs::path& archive, const fs::path& scratch) {
    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "if bad is not None: sys.exit('bad entry ' + bad)\n"
        "open(sys.argv[2] + '.names', 'w', encoding='latin-1').write("
        "''.join(n + '\\n' for n in z.namelist()))\n"
        "open(sys.argv[2] + '.comment', 'wb').write(z.comment)\n"
        "open(sys.argv[2], 'wb').write(z.read(z.namelist()[0]) if z.namelist() else b'')\n";
    WriteFile(scratch.string() + ".py", script);
    Output out = RunCommand("/usr/bin/python3 " + Quoted(scratch.string() + ".py") + " " +
                            Quoted(archive) + " " + Quoted(scratch));
    PythonView v;
    v.diagnostics = out.text;
    // testzip() returns the name of the first entry that fails its check, and sys.exit with a text
    // prints it and ends with status 1. The result then has ok false and the reason in
    // diagnostics, and the files of an earlier call are not read.
    if (out.status != 0) return v;
    v.ok = true;
    std::istringstream names(ReadFile(scratch.string() + ".names"));
    // One name per line, so an entry name with a line break in it would come back as two names.
    for (std::string line; std::getline(names, line);) v.names.push_back(line);
    v.comment = ReadFile(scratch.string() + ".comment");
    v.firstEntry = ReadFile(scratch);
    return v;
}

// ---------------------------------------------------------------------------
// Hand-built archives, so that headers can say what the test wants

std::string RawDeflate(const std::string& data) {
    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream with neither zlib header nor
    // checksum, which is the form a ZIP entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can reach, so the single Z_FINISH call below
    // has room for all of it and no loop is needed.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts off the unused rest of the buffer; those zero bytes would otherwise be counted in the
    // entry's compressed size.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ZIP headers carry the CRC-32 of the uncompressed content, so this is always given the content
// and not the deflated bytes.
uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One entry for BuildZip. The setters change the object and return it, so that a row of a table
// can say FakeEntry("a", text).WithSize(500u). The returned reference may point to a temporary and
// has to be copied within the same expression, as the tables do.
struct FakeEntry {
    FakeEntry(std::string n, std::string c, uint16_t m = 8)
        : name(std::move(n)), content(std::move(c)), method(m) {}
    FakeEntry& WithFlags(uint16_t v) { return flags = v, *this; }
    FakeEntry& WithCrc(uint32_t v) { return crc = v, *this; }
    FakeEntry& WithSize(uint32_t v) { return size = v, *this; }
    FakeEntry& WithCompressedSize(uint32_t v) { return compressedSize = v, *this; }

    std::string name;
    std::string content;
    uint16_t method;
    uint16_t flags = 0;
    // Header values that differ from the truth, when set.
    std::optional<uint32_t> crc, size, compressedSize;
};

// Low byte first, as ZIP requires; bits above the 16th are dropped.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first: 0x04034b50 becomes the bytes 50 4B 03 04, the "PK" signature of a local
// header.
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Writes the local headers and data into out and gathers the central records on the side, because
// the central directory has to follow the last entry. The end record then says where that
// directory starts, how long it is and how many records it has.
std::string BuildZip(const std::vector<FakeEntry>& entries) {
    std::string out, central;
    for (const FakeEntry& e : entries) {
        // Only method 8 is really compressed. With any other number the content goes in as it is,
        // so method 12 makes an entry whose header names a method its data doesn't use.
        const std::string data = e.method == 8 ? RawDeflate(e.content) : e.content;
        // Each header value is the true one unless the entry overrides it; the data itself is
        // never altered to match.
        const uint32_t crc = e.crc.value_or(Crc(e.content));
        const uint32_t size = e.size.value_or(static_cast<uint32_t>(e.content.size()));
        const uint32_t packed = e.compressedSize.value_or(static_cast<uint32_t>(data.size()));
        // Taken before the local header is appended, as the central record must point to the
        // header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // These 26 bytes are the same, in the same order, in the local header (after its
        // signature) and in the central record (after the version that made it). Sharing them puts
        // a false value into both, so a reader can't detect it by comparing the two headers.
        auto common = [&](std::string& s) {
            Put16(s, 20);  // version needed
            Put16(s, e.flags);
            Put16(s, e.method);
            // DOS time keeps the hour in the top 5 bits: 0x6000 >> 11 is 12.
            Put16(s, 0x6000);  // 12:00
            // DOS date keeps the years since 1980 above bit 8, the month in bits 5 to 8 and the
            // day in the low 5 bits: 0x5821 gives 44, 1 and 1. The message callback test expects
            // this date.
            Put16(s, 0x5821);  // 2024-01-01
            Put32(s, crc);
            Put32(s, packed);
            Put32(s, size);
            Put16(s, static_cast<uint32_t>(e.name.size()));
            Put16(s, 0);  // extra length
        };
        Put32(out, 0x04034b50);
        common(out);
        out += e.name + data;

        Put32(central, 0x02014b50);
        Put16(central, 0x0314);  // made by: Unix, 2.0
        common(central);
        Put16(central, 0);  // comment length
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        // The mode of a regular file with permissions rw-r--r--, in the high half where Unix
        // archivers keep it.
        Put32(central, 0100644u << 16);
        Put32(central, offset);
        central += e.name;
    }
    // Must be read before the central directory is appended, as it is the place where the
    // directory starts.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    // Two disk numbers, both 0, come first, then the entry count twice: for this disk and for the
    // whole archive.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// ---------------------------------------------------------------------------
// Callbacks

std::vector<std::string> g_lines;
// The print callback gets only text and length and has no context argument, so what it collects
// has to live in globals. SetUp empties them for each test.
std::vector<std::string> g_badCalls;  // print calls that were not exactly one line
// The thread that runs the test, set in SetUp. A print call from another thread counts as a bad
// call.
std::thread::id g_callerThread;

int32_t CapturePrint(const char* text, uint32_t length) {
    std::string line(text, length);
    // A good call passes exactly one line: not empty, with its only line break at the end, a zero
    // byte right after the given length, and on the test's own thread. Violations are gathered
    // here and fail the test in TearDown, so a test need not check for them itself.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        text[length] != '\0' || std::this_thread::get_id() != g_callerThread)
        g_badCalls.push_back(line);
    // Lines are kept without their line break, so tests can compare them with plain text.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    g_lines.push_back(line);
    return static_cast<int32_t>(length);
}

// Looks for a fragment and not a whole line, so that tests can leave out percentages and
// compressed sizes, which depend on the compressor.
bool Printed(const std::string& fragment) {
    for (const std::string& line : g_lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

std::string AllLines() {
    std::string s;
    for (const std::string& line : g_lines) s += line + "\n";
    return s;
}

// ---------------------------------------------------------------------------
// A library loaded from its own copy

class Library {
public:
    // Copies the built library into dir and loads the copy. Both libraries of a test share one
    // directory and are told apart by their file names.
    Library(const fs::path& built, const fs::path& dir) : path_(dir / built.filename()) {
        fs::create_directories(dir);
        fs::copy_file(built, path_, fs::copy_options::overwrite_existing);
        // ASSERT_NE returns from the function it stands in, which works only where there is no
        // return value and not in a constructor. Load is therefore a void method of its own; after
        // a failure handle_ stays null.
        Load();
    }
    ~Library() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    // A copied object would close the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Looks up an exported function and casts it to the function pointer type F. A missing symbol
    // fails the test but still returns null, since ASSERT can't be used in a function that returns
    // a value. The pointers are valid only until Reload or the destructor closes the library.
    template <class F>
    F Get(const char* name) {
        void* symbol = ::dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F>(symbol);
    }
    void Reload() {
        ASSERT_EQ(::dlclose(handle_), 0);
        // Cleared before loading again, so that the destructor doesn't close the old handle twice
        // if Load fails.
        handle_ = nullptr;
        Load();
    }
    const fs::path& Path() const { return path_; }

private:
    void Load() {
        // RTLD_NOW resolves every symbol at once, so an unresolved function fails here and not in
        // the middle of a test. RTLD_LOCAL keeps this library's symbols from being used to resolve
        // those of the other one.
        handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
    }
    fs::path path_;
    void* handle_ = nullptr;
};

// Gives each test a temporary directory, freshly loaded copies of both libraries and options that
// have src_ as the root. Tests put sources into src_, call Archive, and read the result back
// through Unpack, Python or the unzip command.
class Archivers : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be an array that
        // can be changed and not a pointer to a literal.
        char pattern[] = "/tmp/archivers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        src_ = tmp_ / "src";
        fs::create_directories(src_);
        zip_ = std::make_unique<Library>(ZIP32_PATH, tmp_ / "lib");
        unzip_ = std::make_unique<Library>(UNZIP32_PATH, tmp_ / "lib");
        Bind();
        // The captured lines and the thread id must be in place before ZpInit hands CapturePrint
        // to the library.
        g_lines.clear();
        g_badCalls.clear();
        g_callerThread = std::this_thread::get_id();
        ASSERT_NE(ZpInit(&callbacks_), 0);
        // A zeroed block means the default level, normal printing and no comment. strcpy doesn't
        // check the length, so the temporary path has to fit into rootDir.
        ZipOptions options{};
        std::strcpy(options.rootDir, src_.c_str());
        ASSERT_NE(ZpSetOptions(options), 0);
    }

    void TearDown() override {
        EXPECT_TRUE(g_badCalls.empty())
            << "print calls that were not one line: " << g_badCalls.size();
        // Unloads the libraries before their files are deleted. The function pointers of the
        // fixture must not be called after this.
        zip_.reset();
        unzip_.reset();
        // The current directory belongs to the whole process. Without going back, the next test
        // would start in a directory that the next line deletes.
        if (!oldCwd_.empty()) fs::current_path(oldCwd_);
        fs::remove_all(tmp_);
    }

    // Fetches the function pointers anew. It has to run again after either library is reloaded,
    // because the old addresses belong to the closed module.
    void Bind() {
        ZpInit = zip_->Get<ZpInitFn>("ZpInit");
        ZpSetOptions = zip_->Get<ZpSetOptionsFn>("ZpSetOptions");
        ZpArchive = zip_->Get<ZpArchiveFn>("ZpArchive");
        Unzip = unzip_->Get<Wiz_UnzipToMemoryFn>("Wiz_UnzipToMemory");
        FreeBuffer = unzip_->Get<UzpFreeMemBufferFn>("UzpFreeMemBuffer");
        Stream = unzip_->Get<UnzipToStreamFn>("UnzipToStream");
    }

    // The bytes that UnzipToStream hands over (checking the size of each
    // piece), or nothing when it refused. Prints nowhere.
    std::optional<std::string> StreamUnpack(const fs::path& archive, const char* pattern) {
        // The receiver is a plain function pointer, so its lambda can't capture anything. It
        // reaches this struct through the context pointer that Stream passes on.
        struct Received {
            std::string data;
            bool badPiece = false;
        } received;
        UnzipUserFunctions quiet{};
        const int32_t ok = Stream(
            archive.c_str(), pattern, &quiet,
            [](void* context, const char* data, uint32_t length) -> int32_t {
                auto& r = *static_cast<Received*>(context);
                // A piece holds between 1 byte and 1 MiB (1048576 bytes); an empty one would be a
                // wasted call and counts as wrong.
                if (length == 0 || length > (1u << 20)) r.badPiece = true;
                r.data.append(data, length);
                // Zero asks for the next piece; any other answer stops the unpacking.
                return 0;
            },
            &received);
        EXPECT_FALSE(received.badPiece);
        // Pieces that arrived before the refusal are dropped, so that the result can be compared
        // directly with what unpacking to memory gives.
        if (ok == 0) return std::nullopt;
        return received.data;
    }

    // ZpSetOptions takes a complete block, so each call starts again from zeroes and the usual
    // root instead of adding to earlier options. The change runs last and may replace the root
    // too.
    ZipOptions OptionsWith(const std::function<void(ZipOptions&)>& change) {
        ZipOptions options{};
        std::strcpy(options.rootDir, src_.c_str());
        change(options);
        return options;
    }

    // The list holds pointers into names, and name keeps the archive's path alive until the call
    // returns. Without names the count is 0, which the library has to refuse.
    int32_t Archive(const std::vector<std::string>& names, const fs::path& archive) {
        std::vector<const char*> list;
        for (const std::string& n : names) list.push_back(n.c_str());
        const std::string name = archive.string();
        return ZpArchive(ZipCommand{static_cast<int32_t>(list.size()), name.c_str(), list.data()});
    }

    // The unpacked bytes, or nothing when the library refused.
    std::optional<std::string> Unpack(const fs::path& archive, const char* pattern = "*.*",
                                      UnzipUserFunctions* functions = nullptr) {
        // The default functions only print. A test that passes its own gets a single call, without
        // the streaming comparison, so that its callbacks and totals see one unpacking.
        UnzipUserFunctions own{};
        own.print = CapturePrint;
        UnzipMemBuffer buffer{0, nullptr};
        int32_t ok = Unzip(archive.c_str(), pattern, functions ? functions : &own, &buffer);
        // Unpacking piece by piece gives the same answer, data or refusal.
        const std::optional<std::string> streamed =
            functions == nullptr ? StreamUnpack(archive, pattern) : std::nullopt;
        if (ok == 0) {
            // A refusal must leave the caller's buffer as it was, with nothing to free.
            EXPECT_EQ(buffer.length, 0u);
            EXPECT_EQ(buffer.data, nullptr);
            EXPECT_FALSE(streamed.has_value()) << "streaming accepted what memory refused";
            return std::nullopt;
        }
        if (functions == nullptr) {
            // An empty optional never equals a string, so this also fails when streaming refused
            // what memory accepted.
            EXPECT_TRUE(streamed == std::string(buffer.data, buffer.length))
                << "streaming gave other data";
        }
        // Holds for an entry of length 0 as well: even then a successful call has to give a
        // pointer.
        EXPECT_NE(buffer.data, nullptr);
        // Copied with the length, as the data may contain zero bytes, and before FreeBuffer
        // releases it through the library that allocated it.
        std::string data(buffer.data, buffer.length);
        FreeBuffer(&buffer);
        EXPECT_EQ(buffer.data, nullptr);
        FreeBuffer(&buffer);  // a second free does nothing
        return data;
    }

    PythonView Python(const fs::path& archive) { return ReadWithPython(archive, tmp_ / "py.out"); }

    // Remembers the directory to return to in TearDown. Call it once per test at most: a second
    // call would remember the directory set by the first.
    void ChangeDirectory(const fs::path& dir) {
        oldCwd_ = fs::current_path();
        fs::current_path(dir);
    }

    fs::path tmp_, src_, oldCwd_;
    std::unique_ptr<Library> zip_, unzip_;
    ZipCallbacks callbacks_{CapturePrint, nullptr, nullptr};
    ZpInitFn ZpInit = nullptr;
    ZpSetOptionsFn ZpSetOptions = nullptr;
    ZpArchiveFn ZpArchive = nullptr;
    Wiz_UnzipToMemoryFn Unzip = nullptr;
    UzpFreeMemBufferFn FreeBuffer = nullptr;
    UnzipToStreamFn Stream = nullptr;
};

// ---------------------------------------------------------------------------
// Archiving and unpacking

TEST_F(Archivers, ArchivedFileReadsBackExactlyWithEveryReader) {
    struct Case {
        const char* what;
        std::string content;
    };
    std::string allBytes;
    // 2048 bytes: the cast keeps the low 8 bits, so the values 0 to 255 come round eight times.
    for (int i = 0; i < 256 * 8; ++i) allBytes += static_cast<char>(i);
    const Case cases[] = {
        {"every byte value", allBytes},
        {"incompressible", RandomBytes(70000, 7)},
        {"empty", ""},
        {"5 MiB mixed", MixedBytes(5u << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        WriteFile(src_ / "sub" / "data.bin", c.content);
        const fs::path archive = tmp_ / "out" / "a.zip";
        fs::create_directories(archive.parent_path());
        // An archive left by the case before would be added to and not replaced.
        fs::remove(archive);

        ASSERT_EQ(Archive({"sub/data.bin"}, archive), ZIP_RESULT_OK) << AllLines();
        // Ends at the bracket because the text after it depends on the case: some contents are
        // deflated, others stored.
        EXPECT_TRUE(Printed("  adding: sub/data.bin (")) << AllLines();

        Output test = RunCommand("unzip -t -q " + Quoted(archive));
        EXPECT_EQ(test.status, 0) << test.text;
        PythonView py = Python(archive);
        ASSERT_TRUE(py.ok) << py.diagnostics;
        EXPECT_EQ(py.names, std::vector<std::string>{"sub/data.bin"});
        // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data, as
        // EXPECT_EQ would.
        EXPECT_TRUE(py.firstEntry == c.content);

        // Without this, the "adding" line from above would satisfy the last check of the loop.
        g_lines.clear();
        std::optional<std::string> unpacked = Unpack(archive);
        ASSERT_TRUE(unpacked.has_value()) << AllLines();
        EXPECT_TRUE(*unpacked == c.content);
        EXPECT_TRUE(Printed("sub/data.bin")) << AllLines();
    }
}

// Checks the method in the header and the text of the report against each other, then that
// unpacking prints one line and no more.
TEST_F(Archivers, CompressibleDataIsDeflatedAndReportedSo) {
    WriteFile(src_ / "text.txt", MixedBytes(100000));
    ASSERT_EQ(Archive({"text.txt"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
    EXPECT_EQ(MethodOfFirstEntry(ReadFile(tmp_ / "a.zip")), 8);
    EXPECT_TRUE(Printed("  adding: text.txt (deflated ")) << AllLines();
    g_lines.clear();
    ASSERT_TRUE(Unpack(tmp_ / "a.zip").has_value());
    EXPECT_EQ(g_lines, std::vector<std::string>{"  inflating: text.txt"});
}

// Every entry keeps its source's modification time to the second (in both
// headers); a link is archived as a link only when the options ask for it.
TEST_F(Archivers, EntriesKeepTheirTimeAndLinksStayLinksWhenAsked) {
    constexpr time_t kOld = 981173106;  // 2001-02-03 04:05:06 UTC
    WriteFile(src_ / "data.bin", "data bytes");
    const timespec old[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ / "data.bin").c_str(), old, 0), 0);
    ASSERT_EQ(::symlink("data.bin", (src_ / "link").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (src_ / "dangling").c_str()), 0);
    // The link gets a time of its own, 7 seconds after its target, to show which of the two an
    // entry took. At 04:05:13 it is also an odd second, which the DOS time field with its steps of
    // two seconds can't hold.
    const timespec linkTime[2] = {{kOld + 7, 0}, {kOld + 7, 0}};
    // AT_SYMLINK_NOFOLLOW changes the link itself; without it the call would change the time of
    // data.bin.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ / "link").c_str(), linkTime, AT_SYMLINK_NOFOLLOW), 0);
    struct Case {
        const char* source;
        bool storeLinks;
        int32_t result;
        uint32_t mode;
        std::string data;
        int64_t time;
    };
    // A followed link gives the mode, bytes and time of its target. A kept one has the link mode
    // 0120777, its target's name as data and its own time. The time -2 means "ask the file
    // system", since the time of the dangling link isn't set above. The mode 0644 doesn't depend
    // on the umask, because data.bin is set to it before the loop.
    const Case cases[] = {
        {"data.bin", false, ZIP_RESULT_OK, 0100644, "data bytes", kOld},
        {"data.bin", true, ZIP_RESULT_OK, 0100644, "data bytes", kOld},
        {"link", false, ZIP_RESULT_OK, 0100644, "data bytes", kOld},
        {"link", true, ZIP_RESULT_OK, 0120777, "data.bin", kOld + 7},
        {"dangling", true, ZIP_RESULT_OK, 0120777, "gone", -2},
        {"dangling", false, ZIP_RESULT_NOT_FOUND, 0, "", 0},
    };
    ::chmod((src_ / "data.bin").c_str(), 0644);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.storeLinks ? " kept" : " followed"));
        ASSERT_NE(ZpSetOptions(OptionsWith([&](ZipOptions& o) {
                      // Level 0 stores the entry, so FirstEntryOf can return its bytes without
                      // inflating.
                      o.level = '0';
                      o.storeLinks = c.storeLinks ? 1 : 0;
                  })),
                  0);
        const fs::path archive = tmp_ / "a.zip";
        fs::remove(archive);
        ASSERT_EQ(Archive({c.source}, archive), c.result) << AllLines();
        if (c.result != ZIP_RESULT_OK) continue;
        const FirstEntry e = FirstEntryOf(ReadFile(archive));
        EXPECT_EQ(e.madeOn, 3);
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.method, 0);
        EXPECT_EQ(e.data, c.data);
        struct stat st;
        // lstat reads the link itself; stat would follow the dangling link and fail.
        ASSERT_EQ(::lstat((src_ / c.source).c_str(), &st), 0);
        const int64_t time = c.time == -2 ? st.st_mtime : c.time;
        EXPECT_EQ(e.centralTime, time);
        EXPECT_EQ(e.localTime, time);
        // Independent readers take the entry, the extra field included.
        const Output test = RunCommand("unzip -t -q " + Quoted(archive));
        EXPECT_EQ(test.status, 0) << test.text;
    }
}

TEST_F(Archivers, EntryNamesFollowTheSourceNameAndTheRoot) {
    const std::string absolute = (src_ / "sub" / "f.txt").string();
    struct Case {
        std::string given;
        std::string root;  // "<src>" for the source folder
        bool junkDirs;
        std::string entry;
    };
    // Separators of both kinds become one slash, and "." parts and leading ".." parts vanish from
    // the entry name though they still count for finding the file. An absolute name loses its
    // leading slash: "/tmp/x" would be stored as "tmp/x".
    const Case cases[] = {
        {"sub/f.txt", "<src>", false, "sub/f.txt"},
        {"sub/f.txt", "<src>", true, "f.txt"},
        {"./sub/./f.txt", "<src>", false, "sub/f.txt"},
        {"sub\\f.txt", "<src>", false, "sub/f.txt"},
        {"sub//f.txt", "<src>/", false, "sub/f.txt"},
        {"../sub/f.txt", "<src>/other", false, "sub/f.txt"},
        {"../../sub/f.txt", "<src>/other/deeper", false, "sub/f.txt"},
        // An absolute name is read where it says, whatever the root.
        {absolute, "/no/such/root", false, absolute.substr(1)},
        {absolute, "/no/such/root", true, "f.txt"},
        // An empty root means the current directory.
        {"sub/f.txt", "", false, "sub/f.txt"},
    };
    const std::string content = "entry name test\n";
    WriteFile(src_ / "sub" / "f.txt", content);
    // The folders must exist for names such as "../../sub/f.txt" to lead from the root back to the
    // file.
    fs::create_directories(src_ / "other" / "deeper");
    // Needed for the row with the empty root, which looks for the file from the current directory.
    ChangeDirectory(src_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given + " in " + c.root);
        std::string root = c.root;
        // The marker is 5 characters long, so "<src>/other" becomes the source folder followed by
        // "/other".
        if (root.rfind("<src>", 0) == 0) root = src_.string() + root.substr(5);
        ASSERT_NE(ZpSetOptions(OptionsWith([&](ZipOptions& o) {
                      std::strcpy(o.rootDir, root.c_str());
                      o.junkDirs = c.junkDirs;
                  })),
                  0);
        const fs::path archive = tmp_ / "names.zip";
        fs::remove(archive);
        ASSERT_EQ(Archive({c.given}, archive), ZIP_RESULT_OK) << AllLines();
        PythonView py = Python(archive);
        ASSERT_TRUE(py.ok) << py.diagnostics;
        EXPECT_EQ(py.names, std::vector<std::string>{c.entry});
        EXPECT_EQ(py.firstEntry, content);
    }
}

// Each row counts the print calls of one archive with a single file: none when quiet, one
// normally, two when verbose.
TEST_F(Archivers, OptionsChooseLevelAndHowMuchIsPrinted) {
    struct Case {
        char level;
        bool quiet, verbose;
        uint16_t method;
        size_t lines;  // print calls of one successful archive
    };
    const Case cases[] = {
        {'\0', false, false, 8, 1},  // default level
        {'9', false, false, 8, 1},  {'1', false, false, 8, 1}, {'0', false, false, 0, 1},  // stored
        {'\0', true, false, 8, 0},  {'\0', false, true, 8, 2},  // the entry with sizes, and the
                                                                // totals
    };
    WriteFile(src_ / "text.txt", MixedBytes(50000));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("level '") + c.level + "' quiet " + std::to_string(c.quiet) +
                     " verbose " + std::to_string(c.verbose));
        ASSERT_NE(ZpSetOptions(OptionsWith([&](ZipOptions& o) {
                      o.level = c.level;
                      o.quiet = c.quiet;
                      o.verbose = c.verbose;
                  })),
                  0);
        g_lines.clear();
        fs::remove(tmp_ / "a.zip");
        ASSERT_EQ(Archive({"text.txt"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
        EXPECT_EQ(MethodOfFirstEntry(ReadFile(tmp_ / "a.zip")), c.method);
        EXPECT_EQ(g_lines.size(), c.lines) << AllLines();
        if (c.verbose) {
            EXPECT_TRUE(Printed("(in=50000) (out=")) << AllLines();
            EXPECT_TRUE(Printed("total bytes=50000, compressed=")) << AllLines();
        }
        if (c.method == 0) {
            EXPECT_TRUE(Printed("  adding: text.txt (stored 0%)")) << AllLines();
        }
        ASSERT_EQ(Unpack(tmp_ / "a.zip"), ReadFile(src_ / "text.txt"));
    }
    // Quiet keeps errors.
    ASSERT_NE(ZpSetOptions(OptionsWith([](ZipOptions& o) { o.quiet = 1; })), 0);
    // The error has to come through although quiet suppressed the line for a successful entry.
    g_lines.clear();
    EXPECT_NE(Archive({"absent.txt"}, tmp_ / "b.zip"), ZIP_RESULT_OK);
    EXPECT_TRUE(Printed("zip warning: name not found or empty: absent.txt")) << AllLines();
}

TEST_F(Archivers, InvalidOptionBlocksAreRefusedAndChangeNothing) {
    // Level '0' is the mark to look for at the end. The refused blocks below don't hold it, so if
    // one of them took effect even in part, the last archive would no longer be stored.
    ASSERT_NE(ZpSetOptions(OptionsWith([](ZipOptions& o) { o.level = '0'; })), 0);
    // The level has to be a digit character, so the number 9 is refused as much as 'x'. The memset
    // calls fill rootDir and date to their last byte, which leaves no terminating zero.
    const std::function<void(ZipOptions&)> invalid[] = {
        [](ZipOptions& o) { o.level = 'x'; },
        [](ZipOptions& o) { o.level = static_cast<char>(9); },
        [](ZipOptions& o) { std::memset(o.rootDir, 'r', sizeof o.rootDir); },
        [](ZipOptions& o) { std::memset(o.date, '1', sizeof o.date); },
    };
    for (const auto& change : invalid) EXPECT_EQ(ZpSetOptions(OptionsWith(change)), 0);
    WriteFile(src_ / "text.txt", MixedBytes(5000));
    // The relative name is found only if the root from the first call still holds too.
    ASSERT_EQ(Archive({"text.txt"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
    EXPECT_EQ(MethodOfFirstEntry(ReadFile(tmp_ / "a.zip")), 0) << "the stored level still holds";
    EXPECT_EQ(ZpInit(nullptr), 0);
}

TEST_F(Archivers, CommentComesFromTheCommentCallbackWhenAsked) {
    struct Case {
        ZipCommentFn callback;
        int32_t flag;
        std::string comment;
    };
    // The same callback gives a comment with the flag set and none without it. An empty text or a
    // null answer from the callback gives an archive without a comment, not a failure.
    const Case cases[] = {
        {[](char* text) -> char* { return std::strcpy(text, "release 1.0"); }, 1, "release 1.0"},
        {[](char* text) -> char* { return std::strcpy(text, "release 1.0"); }, 0, ""},
        {[](char* text) -> char* {  // the installer's own callback: an empty comment
             text[0] = '\0';
             return text;
         },
         1, ""},
        {[](char*) -> char* { return nullptr; }, 1, ""},
    };
    WriteFile(src_ / "f.txt", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        ZipCallbacks callbacks{CapturePrint, c.callback, nullptr};
        // A further ZpInit replaces the callbacks that SetUp registered.
        ASSERT_NE(ZpInit(&callbacks), 0);
        ASSERT_NE(ZpSetOptions(OptionsWith([&](ZipOptions& o) { o.comment = c.flag; })), 0);
        fs::remove(tmp_ / "a.zip");
        ASSERT_EQ(Archive({"f.txt"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
        PythonView py = Python(tmp_ / "a.zip");
        ASSERT_TRUE(py.ok) << py.diagnostics;
        EXPECT_EQ(py.comment, c.comment);
    }
}

TEST_F(Archivers, FailuresLeaveNoArchiveAndSayWhy) {
    WriteFile(src_ / "f.txt", "content");
    fs::create_directories(src_ / "dir");
    // Opening a fifo for reading waits for a writer, and there is none here. An archiver that
    // opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((src_ / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string archive;  // below tmp_
        std::optional<std::string> existing;
        std::function<void(ZipOptions&)> options;
        std::string message;
    };
    auto none = [](ZipOptions&) {};
    const std::string notFound = "zip warning: name not found or empty: ";
    // One missing source among several fails the whole call, even though the other file could have
    // been added.
    const Case cases[] = {
        {"missing source", {"absent.txt"}, "a.zip", {}, none, notFound + "absent.txt"},
        {"directory", {"dir"}, "a.zip", {}, none, notFound + "dir"},
        {"fifo (must not block)", {"fifo"}, "a.zip", {}, none, notFound + "fifo"},
        {"one of two missing", {"f.txt", "absent.txt"}, "a.zip", {}, none, notFound + "absent.txt"},
        {"nothing but dots", {".."}, "a.zip", {}, none, notFound + ".."},
        {"no names", {}, "a.zip", {}, none, "no archive name or no file names given"},
        {"archive directory missing",
         {"f.txt"},
         "no/such/dir/a.zip",
         {},
         none,
         "zip error: cannot write "},
        {"existing file is no archive",
         {"f.txt"},
         "a.zip",
         "not a zip file, just text",
         none,
         "zip error: cannot open "},
        {"existing archive, missing source",
         {"absent.txt"},
         "a.zip",
         BuildZip({FakeEntry("old.txt", "old", 0)}),
         none,
         notFound + "absent.txt"},
        {"encryption asked for",
         {"f.txt"},
         "a.zip",
         {},
         [](ZipOptions& o) { o.encrypt = 1; },
         "encryption is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(ZpSetOptions(OptionsWith(c.options)), 0);
        const fs::path archive = tmp_ / c.archive;
        fs::remove(archive);
        // Done only when the case has a file to begin with: WriteFile creates parent directories,
        // and "no/such/dir" must stay missing.
        if (c.existing) WriteFile(archive, *c.existing);
        g_lines.clear();

        EXPECT_NE(Archive(c.names, archive), ZIP_RESULT_OK);
        EXPECT_TRUE(Printed(c.message)) << AllLines();
        if (c.existing)
            EXPECT_EQ(ReadFile(archive), *c.existing);
        else
            EXPECT_FALSE(fs::exists(archive));
        // Nothing else left beside it (no temporary archive).
        if (fs::exists(archive.parent_path())) {
            size_t files = 0;
            // Counts the names that begin with "a.zip", so a temporary file named after the
            // archive with something appended would show up. The directory is checked first
            // because the iterator throws when it is missing.
            for (const auto& e : fs::directory_iterator(archive.parent_path()))
                files += e.path().filename().string().rfind("a.zip", 0) == 0;
            EXPECT_EQ(files, c.existing ? 1u : 0u);
        }
    }
    // Calls the library directly, as Archive always passes a valid archive name.
    EXPECT_EQ(ZpArchive(ZipCommand{1, nullptr, nullptr}), ZIP_RESULT_BAD_COMMAND);
}

// A name that holds an empty file (such as the anonymous memory file setup
// hands over, which has no folder) gets the archive written in place: byte
// for byte the archive a new name gets, small or past the size kept in
// memory, with nothing made beside it.
TEST_F(Archivers, EmptyFileUnderTheNameIsWrittenInPlace) {
    for (const std::string& content : {std::string("small"), MixedBytes(3u << 20)}) {
        SCOPED_TRACE(content.size());
        WriteFile(src_ / "f.bin", content);
        const fs::path fresh = tmp_ / "fresh" / "a.zip";
        fs::create_directories(fresh.parent_path());
        // In the second round the archive of the first would still be here, and it would gain an
        // entry instead of being new.
        fs::remove(fresh);
        ASSERT_EQ(Archive({"f.bin"}, fresh), ZIP_RESULT_OK) << AllLines();
        const std::string expected = ReadFile(fresh);

        const fs::path empty = tmp_ / "empty" / "a.zip";
        // Also empties the archive that the round before left under this name.
        WriteFile(empty, "");
        ASSERT_EQ(Archive({"f.bin"}, empty), ZIP_RESULT_OK) << AllLines();
        EXPECT_TRUE(ReadFile(empty) == expected);
        // The distance from the first directory entry to the end is the number of entries: only
        // a.zip itself.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(empty.parent_path()), fs::directory_iterator()),
            1);

        const int memory = ::memfd_create("archive", MFD_CLOEXEC);
        ASSERT_GE(memory, 0);
        // A memory file has no folder for a temporary file to be made in and renamed from. Opening
        // its path under /proc/self/fd gives a new descriptor for the same file, which is also how
        // ReadFile gets at the result below.
        const std::string path = "/proc/self/fd/" + std::to_string(memory);
        ASSERT_EQ(Archive({"f.bin"}, path), ZIP_RESULT_OK) << AllLines();
        EXPECT_TRUE(ReadFile(path) == expected);
        ::close(memory);

        // A descriptor that is open for reading only, or for appending: the
        // file is reached through its name all the same.
        for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND}) {
            SCOPED_TRACE(flags);
            const fs::path held = tmp_ / "held" / "a.zip";
            // Written again for each flag, so the archive starts from an empty file each time.
            WriteFile(held, "");
            const int fd = ::open(held.c_str(), flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(Archive({"f.bin"}, "/proc/self/fd/" + std::to_string(fd)), ZIP_RESULT_OK)
                << AllLines();
            EXPECT_TRUE(ReadFile(held) == expected);
            ::close(fd);
        }
    }
}

// What the report says of each entry is what libzip reads back from the
// archive (here: from one that existed, which it opens itself), also with a
// comment after the central directory and names beyond ASCII.
TEST_F(Archivers, ReportSaysWhatTheArchiveHolds) {
    ZipCallbacks callbacks{
        CapturePrint, [](char* text) -> char* { return std::strcpy(text, "a comment"); }, nullptr};
    ASSERT_NE(ZpInit(&callbacks), 0);
    WriteFile(src_ / "text.txt", MixedBytes(20000));
    WriteFile(src_ / "caf\xc3\xa9.txt", MixedBytes(30000));
    WriteFile(src_ / "tiny", "x");
    const std::vector<std::string> sets[] = {{"text.txt", "tiny"},
                                             {"text.txt", "caf\xc3\xa9.txt", "tiny"}};
    // Four combinations: with and without a name beyond ASCII, each with and without an archive
    // comment.
    for (const std::vector<std::string>& sources : sets) {
        for (const int comment : {0, 1}) {
            SCOPED_TRACE(std::to_string(sources.size()) + " sources, comment " +
                         std::to_string(comment));
            ASSERT_NE(ZpSetOptions(OptionsWith([&](ZipOptions& o) {
                          o.verbose = 1;
                          o.comment = comment;
                      })),
                      0);
            const fs::path archive = tmp_ / "report.zip";
            fs::remove(archive);
            g_lines.clear();
            ASSERT_EQ(Archive(sources, archive), ZIP_RESULT_OK) << AllLines();
            const std::vector<std::string> fresh = g_lines;
            g_lines.clear();
            // The archive now exists and already holds these names. The lines must not differ from
            // those of the first run.
            ASSERT_EQ(Archive(sources, archive), ZIP_RESULT_OK) << AllLines();
            EXPECT_EQ(fresh, g_lines);
            // One line for each source and one with the totals.
            ASSERT_EQ(fresh.size(), sources.size() + 1) << AllLines();
            // "tiny" is the last source in both sets, so its line stands just before the totals. A
            // single byte can't be made smaller and is stored.
            EXPECT_NE(fresh[sources.size() - 1].find("tiny (in=1) (out=1) (stored 0%)"),
                      std::string::npos)
                << AllLines();
            // The totals are 20000 + 1 and 20000 + 30000 + 1.
            EXPECT_NE(fresh.back().find(sources.size() == 2 ? "total bytes=20001, compressed="
                                                            : "total bytes=50001, compressed="),
                      std::string::npos)
                << AllLines();
        }
    }
}

TEST_F(Archivers, ExistingArchiveGainsEntriesAndPatternsPickThem) {
    WriteFile(src_ / "one.txt", "first file\n");
    WriteFile(src_ / "b1.dat", RandomBytes(3000, 1));
    WriteFile(src_ / "img" / "two.txt", "second file\n");
    const fs::path archive = tmp_ / "multi.zip";
    ASSERT_EQ(Archive({"one.txt", "b1.dat"}, archive), ZIP_RESULT_OK);
    // A second call with another source adds to the archive and leaves the earlier entries in
    // front, as the order of the names shows.
    ASSERT_EQ(Archive({"img/two.txt"}, archive), ZIP_RESULT_OK);
    EXPECT_EQ(RunCommand("unzip -t -q " + Quoted(archive)).status, 0);
    PythonView py = Python(archive);
    ASSERT_TRUE(py.ok) << py.diagnostics;
    EXPECT_EQ(py.names, (std::vector<std::string>{"one.txt", "b1.dat", "img/two.txt"}));

    struct Case {
        const char* pattern;
        std::optional<std::string> expected;
    };
    // Several entries can match, but only the first in the archive is returned. A null pattern
    // matches as "*" does, "?" stands for one character, and upper and lower case are different.
    const Case cases[] = {
        {"*.*", "first file\n"},     {"*", "first file\n"},
        {nullptr, "first file\n"},   {"img/*", "second file\n"},
        {"*two*", "second file\n"},  {"b?.dat", ReadFile(src_ / "b1.dat")},
        {"one.txt", "first file\n"}, {"ONE.TXT", std::nullopt},
        {"*.none", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        g_lines.clear();
        EXPECT_EQ(Unpack(archive, c.pattern), c.expected) << AllLines();
    }

    UnzipUserFunctions functions{};
    functions.print = CapturePrint;
    UnzipMemBuffer buffer{};
    ASSERT_NE(Unzip(archive.c_str(), "*.*", &functions, &buffer), 0);
    FreeBuffer(&buffer);
    EXPECT_EQ(functions.entryCount, 3u);
    // The totals cover the whole archive and not just the entry that was returned: 11 + 3000 + 12
    // bytes.
    EXPECT_EQ(functions.uncompressedTotal, 11u + 3000u + 12u);
    EXPECT_GT(functions.compressedTotal, 0u);
}

TEST_F(Archivers, UnpackingTellsTheMessageAndServiceCallbacks) {
    // Static, so that the lambdas below can use them without a capture, which a plain function
    // pointer doesn't allow. They outlive the test, hence the clear() for a repeated run in the
    // same process.
    static std::vector<std::string> seen;
    static int32_t serviceAnswer;
    seen.clear();
    UnzipUserFunctions functions{};
    functions.print = CapturePrint;
    functions.message = [](uint32_t size, uint32_t packed, uint32_t, uint32_t month, uint32_t day,
                           uint32_t year, uint32_t, uint32_t, uint32_t, const char* name,
                           const char* method, uint32_t crc, int32_t encrypted) {
        seen.push_back(std::string(name) + " " + std::to_string(size) + " " +
                       std::to_string(packed) + " " + std::to_string(year) + "-" +
                       std::to_string(month) + "-" + std::to_string(day) + " " + method + " " +
                       std::to_string(crc) + " " + std::to_string(encrypted));
    };
    functions.service = [](const char* name, uint32_t size) -> int32_t {
        seen.push_back(std::string("service ") + name + " " + std::to_string(size));
        return serviceAnswer;
    };
    const std::string content = "hello";
    WriteFile(tmp_ / "fake.zip", BuildZip({FakeEntry("hello.txt", content, 0)}));

    serviceAnswer = 0;
    // The service callback answers 0, so unpacking goes on. The message callback is told about the
    // entry before the service callback is asked.
    EXPECT_EQ(Unpack(tmp_ / "fake.zip", "*.*", &functions), content);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "hello.txt 5 5 2024-1-1 Stored " + std::to_string(Crc(content)) + " 0",
                        "service hello.txt 5"}));

    serviceAnswer = 1;
    g_lines.clear();
    EXPECT_EQ(Unpack(tmp_ / "fake.zip", "*.*", &functions), std::nullopt);
    EXPECT_TRUE(Printed("cancelled")) << AllLines();
}

TEST_F(Archivers, StreamingStopsSilentlyWhenTheReceiverRefuses) {
    // Pieces are at most 1 MiB, so 3 MiB take at least three of them and the second is never the
    // last.
    WriteFile(src_ / "big.bin", MixedBytes(3u << 20));
    ASSERT_EQ(Archive({"big.bin"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
    UnzipUserFunctions functions{};
    functions.print = CapturePrint;
    int pieces = 0;
    g_lines.clear();
    const int32_t ok = Stream((tmp_ / "a.zip").c_str(), "*.*", &functions,
                              [](void* context, const char*, uint32_t) -> int32_t {
                                  // Counts the call, then refuses from the second one. The count
                                  // of 2 below shows that the library didn't call again after the
                                  // refusal.
                                  return ++*static_cast<int*>(context) == 2 ? 1 : 0;
                              },
                              &pieces);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(pieces, 2);
    // The receiver says why it stopped; the library adds nothing after its
    // announcement of the entry.
    ASSERT_EQ(g_lines.size(), 1u) << AllLines();
    EXPECT_TRUE(Printed("inflating: big.bin")) << AllLines();
    // Without a receiver the call is refused.
    EXPECT_EQ(Stream((tmp_ / "a.zip").c_str(), "*.*", &functions, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Damaged and hostile archives

TEST_F(Archivers, TruncatedArchivesAreRefused) {
    WriteFile(src_ / "t.txt", MixedBytes(3000));
    ASSERT_EQ(Archive({"t.txt"}, tmp_ / "good.zip"), ZIP_RESULT_OK);
    const std::string good = ReadFile(tmp_ / "good.zip");
    // Keeps the subtractions below from wrapping round and the cuts within the archive.
    ASSERT_GT(good.size(), 100u);
    // The cuts leave nothing, only the signature, one byte less than the 30-byte local header, the
    // header with the 5-letter name, half the archive, everything but the 22-byte end record, and
    // everything but the last byte.
    const size_t lengths[] = {0, 4, 29, 30 + 5, good.size() / 2, good.size() - 22, good.size() - 1};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        WriteFile(tmp_ / "cut.zip", good.substr(0, length));
        g_lines.clear();
        EXPECT_EQ(Unpack(tmp_ / "cut.zip"), std::nullopt);
        EXPECT_TRUE(Printed("error: ")) << AllLines();
    }
    EXPECT_EQ(Unpack(tmp_ / "absent.zip"), std::nullopt);
    EXPECT_EQ(Unpack(src_), std::nullopt);  // a directory
    UnzipMemBuffer buffer{};
    EXPECT_EQ(Unzip(nullptr, "*.*", nullptr, &buffer), 0);
    EXPECT_EQ(Unzip((tmp_ / "good.zip").c_str(), "*.*", nullptr, nullptr), 0);
}

// An archive is read the same whatever its size and however it is handed
// over: a file by its name, or a memory file by its /proc/self/fd path, whose
// own position is left where the caller had it. A damaged one is refused
// with the same words either way.
TEST_F(Archivers, ArchivesReadAlikeFromFilesAndMemoryFilesOfAnySize) {
    const std::string small = MixedBytes(5000);
    // 1.5 MiB of random bytes: they don't compress, so the archive is as large as its content.
    const std::string large = RandomBytes((3u << 20) / 2, 7);  // above what is read whole
    WriteFile(src_ / "small.bin", small);
    WriteFile(src_ / "large.bin", large);
    ASSERT_EQ(Archive({"small.bin"}, tmp_ / "small.zip"), ZIP_RESULT_OK);
    ASSERT_EQ(Archive({"large.bin"}, tmp_ / "large.zip"), ZIP_RESULT_OK);
    const std::string goodSmall = ReadFile(tmp_ / "small.zip");
    // Takes off the 22-byte end record and the last 8 bytes of the central directory.
    WriteFile(tmp_ / "cut.zip", goodSmall.substr(0, goodSmall.size() - 30));
    struct Case {
        const char* archive;
        std::optional<std::string> content;
    } cases[] = {
        {"small.zip", small},
        {"large.zip", large},
        {"cut.zip", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = ReadFile(tmp_ / c.archive);
        g_lines.clear();
        EXPECT_TRUE(Unpack(tmp_ / c.archive) == c.content);
        const std::string fromFile = AllLines();

        const int fd = ::memfd_create("archive", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // A position that is neither the start nor the end would show a library that reads from
        // where the caller stopped, or that moves the shared position.
        ASSERT_EQ(::lseek(fd, 17, SEEK_SET), 17);
        g_lines.clear();
        const fs::path named = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_TRUE(Unpack(named) == c.content);
        // The lines name the /proc path, which is replaced below by the file's path so that the
        // two reports can be compared word for word.
        std::string fromMemory = AllLines();
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 17) << "the caller's position moved";
        ::close(fd);
        // The lines name the archive as it was given.
        for (std::size_t at; (at = fromMemory.find(named.string())) != std::string::npos;)
            fromMemory.replace(at, named.string().size(), (tmp_ / c.archive).string());
        EXPECT_EQ(fromMemory, fromFile);
        if (!c.content) {
            EXPECT_NE(fromFile.find("error: "), std::string::npos) << fromFile;
        }
    }
}

TEST_F(Archivers, AnyFlippedByteGivesTheOriginalOrARefusal) {
    // Kept small because every single byte of the archive is changed in turn, and each changed
    // archive is unpacked twice, to memory and as a stream.
    const std::string content = MixedBytes(600);
    WriteFile(src_ / "f.bin", content);
    ASSERT_EQ(Archive({"f.bin"}, tmp_ / "good.zip"), ZIP_RESULT_OK);
    const std::string good = ReadFile(tmp_ / "good.zip");
    size_t refused = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // XOR with a value other than 0 always changes the byte. A changed name may now hold
        // control characters, and TearDown would report any line they broke.
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        WriteFile(tmp_ / "bad.zip", bad);
        std::optional<std::string> got = Unpack(tmp_ / "bad.zip");
        // Acceptance is allowed, since some header bytes, such as the time, have no bearing on the
        // content; what counts is that the content is right.
        if (got) {
            EXPECT_TRUE(*got == content) << "wrong data accepted after a flip at " << at;
        } else {
            ++refused;
        }
    }
    // Every byte of the compressed data is covered by the CRC.
    EXPECT_GT(refused, good.size() / 2);
}

TEST_F(Archivers, LyingHeadersAreRefusedBeforeAnythingIsAllocated) {
    const std::string text = MixedBytes(1000);
    // Compresses to a tiny fraction of its size, to show that the check on the deflate ratio
    // doesn't refuse honest data.
    const std::string zeros(200000, '\0');
    struct Case {
        const char* what;
        FakeEntry entry;
        std::string message;  // "" for an archive that must unpack
    };
    // Deflate can't expand by more than about 1032 to 1, so the 1000 bytes or fewer of the packed
    // text can't give the 50000000 that one row declares. In the stored row the sizes 1000 and
    // 2000 contradict each other. Where the false size is plausible, 1500 or 500 for 1000 bytes,
    // only unpacking can show it. Flag bit 0 marks an entry as encrypted.
    const Case cases[] = {
        {"honest deflated entry (the builder works)", FakeEntry("a", text), ""},
        {"honest stored entry", FakeEntry("a", text, 0), ""},
        {"highly compressed but honest", FakeEntry("z", zeros), ""},
        {"size near 4 GiB", FakeEntry("a", text).WithSize(0xFFFFFFF0u), "more than the limit"},
        // 0xFFFFFFFF announces a 64-bit size in an extra field that is not there.
        {"size of 0xFFFFFFFF", FakeEntry("a", text).WithSize(0xFFFFFFFFu),
         "damaged archive: an entry declares a size or offset of 0xFFFFFFFF"},
        {"compressed size of 0xFFFFFFFF", FakeEntry("a", text).WithCompressedSize(0xFFFFFFFFu),
         "damaged archive: an entry declares a size or offset of 0xFFFFFFFF"},
        {"size just above the limit", FakeEntry("a", text).WithSize(UNZIP_MAX_ENTRY_SIZE + 1),
         "more than the limit"},
        {"size beyond any deflate ratio", FakeEntry("a", text).WithSize(50000000u),
         "damaged archive"},
        {"stored sizes disagree", FakeEntry("a", text, 0).WithSize(2000u), "damaged archive"},
        {"compressed size beyond the archive", FakeEntry("a", text).WithCompressedSize(0x40000000u),
         "error: "},
        {"size larger than the data", FakeEntry("a", text).WithSize(1500u), "error: "},
        {"size smaller than the data", FakeEntry("a", text).WithSize(500u), "error: "},
        {"wrong CRC", FakeEntry("a", text).WithCrc(0x12345678u), "error: "},
        {"unknown method", FakeEntry("a", text, 12), "unsupported compression method"},
        {"encrypted", FakeEntry("a", text, 0).WithFlags(1), "error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp_ / "lie.zip", BuildZip({c.entry}));
        g_lines.clear();
        std::optional<std::string> got = Unpack(tmp_ / "lie.zip");
        if (c.message.empty()) {
            EXPECT_TRUE(got && *got == c.entry.content) << AllLines();
        } else {
            EXPECT_EQ(got, std::nullopt);
            // The message shows that the archive was refused for the expected reason and not by
            // some other check.
            EXPECT_TRUE(Printed(c.message)) << AllLines();
        }
    }
}

TEST_F(Archivers, ControlCharactersInNamesNeverBreakALine) {
    // Printed as it is, the name would start a new line that looks like a message of the library.
    // Each control character has to appear as a question mark instead. The entry's content must
    // still unpack.
    WriteFile(tmp_ / "odd.zip", BuildZip({FakeEntry("evil\nzip: forged\r.txt", "x", 0)}));
    EXPECT_EQ(Unpack(tmp_ / "odd.zip"), "x");
    EXPECT_TRUE(Printed("evil?zip: forged?.txt")) << AllLines();

    // Linux allows a line break in a file name, so archiving faces the same problem with a real
    // file.
    WriteFile(src_ / "two\nlines.txt", "y");
    g_lines.clear();
    ASSERT_EQ(Archive({"two\nlines.txt"}, tmp_ / "a.zip"), ZIP_RESULT_OK);
    EXPECT_TRUE(Printed("  adding: two?lines.txt")) << AllLines();
    // TearDown checks that every print call was exactly one line.
}

// ---------------------------------------------------------------------------
// The libraries as loadable modules

TEST_F(Archivers, ReloadStartsWithFreshState) {
    WriteFile(src_ / "f.txt", MixedBytes(5000));
    ASSERT_NE(ZpSetOptions(OptionsWith([](ZipOptions& o) { o.level = '0'; })), 0);
    ASSERT_EQ(Archive({"f.txt"}, tmp_ / "before.zip"), ZIP_RESULT_OK);
    ASSERT_EQ(MethodOfFirstEntry(ReadFile(tmp_ / "before.zip")), 0);

    zip_->Reload();
    // The pointers fetched in SetUp belong to the module that was just closed.
    Bind();
    g_lines.clear();
    // No callbacks and no root directory any more: nothing printed, and the
    // relative name is looked for in the current directory, not in src_.
    EXPECT_EQ(Archive({"f.txt"}, tmp_ / "lost.zip"), ZIP_RESULT_NOT_FOUND);
    EXPECT_TRUE(g_lines.empty()) << AllLines();
    // Default level again.
    ASSERT_NE(ZpInit(&callbacks_), 0);
    // The options are gone as well, so the source is given by its absolute path, which needs no
    // root.
    ASSERT_EQ(Archive({(src_ / "f.txt").string()}, tmp_ / "after.zip"), ZIP_RESULT_OK);
    EXPECT_EQ(MethodOfFirstEntry(ReadFile(tmp_ / "after.zip")), 8);
    EXPECT_FALSE(g_lines.empty());
}

TEST_F(Archivers, OnlyTheEntryPointsAreExported) {
    struct Case {
        const Library* library;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {zip_.get(), {"ZpInit", "ZpSetOptions", "ZpArchive"}},
        {unzip_.get(), {"Wiz_UnzipToMemory", "UzpFreeMemBuffer", "UnzipToStream"}},
    };
    for (const Case& c : cases) {
        // -D lists the dynamic symbols and --defined-only leaves out those the library merely
        // imports.
        Output nm = RunCommand("nm -D --defined-only " + Quoted(c.library->Path()));
        ASSERT_EQ(nm.status, 0) << nm.text;
        std::set<std::string> exported;
        std::istringstream lines(nm.text);
        // Each line of nm has three fields: address, type and name. Comparing whole sets makes the
        // test fail for a missing entry point as well as for a helper that became visible.
        for (std::string address, type, name; lines >> address >> type >> name;)
            exported.insert(name);
        EXPECT_EQ(exported, c.names) << nm.text;
    }
}

}  // namespace
