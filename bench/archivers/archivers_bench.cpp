// Packing and unpacking with the archiver libraries, one archive per file as setup
// uses them, against Debian's zip and unzip run once over the same tree.
// Trees: 1000 files of 4 KiB, and 20 files of 5 MiB of mixed compressible data.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archivers/archiver.h"

namespace fs = std::filesystem;
// posix_spawnp takes the environment as an argument, so the tools get this process's own through
// environ.
extern char** environ;

namespace {

// Builds repeatable data: two text lines, then 512 bytes of xorshift noise, in a cycle that starts
// at a phase set by the seed. With seed 0, blocks 0 and 1 are lines of 52 bytes and block 2 is
// noise, so the first cycle is 616 bytes, about five sixths of it hard to compress.
std::string MixedBytes(size_t n, unsigned seed) {
    std::string s;
    // A zero state would make xorshift yield zeros forever; the + 1 starts seed 0 at 1.
    unsigned x = seed * 2654435761u + 1;
    unsigned block = seed;
    while (s.size() < n) {
        if (block % 3 == 2) {
            for (int i = 0; i < 512; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                s += static_cast<char>(x >> 24);
            }
        } else {
            s +=
                "line " + std::to_string(block) + ": the quick brown fox jumps over the lazy dog\n";
        }
        ++block;
    }
    // Blocks are appended whole, so the loop usually overshoots n and the tail is cut here.
    s.resize(n);
    return s;
}

// Runs a program found through PATH and waits for it. Returns its exit code, or -1 when it could
// not be started or was ended by a signal.
int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the child's start; the cast only satisfies the
    // char* const[] parameter.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; messages on standard error still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Prints nothing but reports the full length as handled. Serves both the zip library's callbacks
// and the unzip library's print.
int32_t Quiet(const char*, uint32_t length) { return static_cast<int32_t>(length); }

// The trees, the libraries and one archive per file, made once.
struct World {
    fs::path root;
    std::vector<fs::path> small, big;
    void* zip = nullptr;
    void* unzip = nullptr;
    ZpArchiveFn ZpArchive = nullptr;
    Wiz_UnzipToMemoryFn Unzip = nullptr;
    UzpFreeMemBufferFn FreeBuffer = nullptr;

    World() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/archivers-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        for (int i = 0; i < 1000; ++i) small.push_back(Write("small", i, 4096));
        for (int i = 0; i < 20; ++i) big.push_back(Write("big", i, 5u << 20));
        fs::create_directories(root / "lib");
        fs::copy_file(ZIP32_PATH, root / "lib/zip32.so");
        fs::copy_file(UNZIP32_PATH, root / "lib/unzip32.so");
        zip = ::dlopen((root / "lib/zip32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        unzip = ::dlopen((root / "lib/unzip32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ZipCallbacks callbacks{Quiet, nullptr, nullptr};
        // Callbacks and options are set before the first Pack, which goes through ZpArchive.
        reinterpret_cast<ZpInitFn>(::dlsym(zip, "ZpInit"))(&callbacks);
        reinterpret_cast<ZpSetOptionsFn>(::dlsym(zip, "ZpSetOptions"))(ZipOptions{});
        ZpArchive = reinterpret_cast<ZpArchiveFn>(::dlsym(zip, "ZpArchive"));
        Unzip = reinterpret_cast<Wiz_UnzipToMemoryFn>(::dlsym(unzip, "Wiz_UnzipToMemory"));
        FreeBuffer = reinterpret_cast<UzpFreeMemBufferFn>(::dlsym(unzip, "UzpFreeMemBuffer"));
        for (const auto* tree : {&small, &big})
            for (const fs::path& f : *tree) Pack(f, ArchiveOf(f));
        // The relative names "small" and "big" resolve against the current directory, both here
        // and in BM_PackZipTool.
        fs::current_path(root);
        Spawn({"zip", "-q", "-r", (root / "small.zip").string(), "small"});
        Spawn({"zip", "-q", "-r", (root / "big.zip").string(), "big"});
    }
    ~World() {
        ::dlclose(zip);
        ::dlclose(unzip);
        fs::remove_all(root);
    }

    fs::path Write(const char* dir, int i, size_t size) {
        fs::path p = root / dir / (std::to_string(i) + ".dat");
        fs::create_directories(p.parent_path());
        std::string data = MixedBytes(size, static_cast<unsigned>(i));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
        return p;
    }
    // concat adds no separator: small/0.dat gives small/0.dat.zip, beside its source.
    static fs::path ArchiveOf(const fs::path& f) { return fs::path(f).concat(".zip"); }

    void Pack(const fs::path& source, const fs::path& archive) {
        // BM_PackLibrary reuses one archive path for every file, so each call must start without
        // the previous archive. Removing a missing file is no error.
        fs::remove(archive);
        // Named strings keep the pointers in the command valid during the call.
        const std::string s = source.string(), a = archive.string();
        const char* names[] = {s.c_str()};
        if (ZpArchive(ZipCommand{1, a.c_str(), names}) != 0) std::abort();
    }
};

// Built on first use. Each benchmark calls this before its timing loop, so setup is not measured.
World& TheWorld() {
    static World world;
    return world;
}

const std::vector<fs::path>& Tree(World& w, int which) { return which == 0 ? w.small : w.big; }

void BM_PackLibrary(benchmark::State& state) {
    World& w = TheWorld();
    const auto& tree = Tree(w, static_cast<int>(state.range(0)));
    const fs::path archive = w.root / "one.tmp";
    for (auto _ : state)
        for (const fs::path& f : tree) w.Pack(f, archive);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.size()));
}

void BM_PackZipTool(benchmark::State& state) {
    World& w = TheWorld();
    const char* dir = state.range(0) == 0 ? "small" : "big";
    const fs::path archive = w.root / "tool.zip";
    for (auto _ : state) {
        // zip adds to an archive that exists, so it is removed first, inside the timed loop.
        fs::remove(archive);
        if (Spawn({"zip", "-q", "-r", archive.string(), dir}) != 0) state.SkipWithError("zip");
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(Tree(w, static_cast<int>(state.range(0))).size()));
}

void BM_UnpackLibrary(benchmark::State& state) {
    World& w = TheWorld();
    const auto& tree = Tree(w, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const fs::path& f : tree) {
            UnzipUserFunctions functions{};
            functions.print = Quiet;
            UnzipMemBuffer buffer{};
            // Zero means failure here, the opposite of ZpArchive and Spawn.
            if (w.Unzip(World::ArchiveOf(f).c_str(), "*.*", &functions, &buffer) == 0)
                state.SkipWithError("unpack");
            benchmark::DoNotOptimize(buffer.data);
            // The library hands out the buffer and takes it back here; without this, one pass over
            // the big tree would keep about 100 MiB.
            w.FreeBuffer(&buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.size()));
}

// unzip writes the files out, which the library leaves to its caller: the
// comparison favours unzip by the cost of those writes.
void BM_UnpackUnzipTool(benchmark::State& state) {
    World& w = TheWorld();
    const fs::path archive = w.root / (state.range(0) == 0 ? "small.zip" : "big.zip");
    const fs::path out = w.root / "out";
    for (auto _ : state) {
        // Each pass creates its files anew instead of overwriting; the removal is part of the
        // measured time.
        fs::remove_all(out);
        if (Spawn({"unzip", "-q", "-o", archive.string(), "-d", out.string()}) != 0)
            state.SkipWithError("unzip");
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(Tree(w, static_cast<int>(state.range(0))).size()));
}

// Argument 0: 1000 files of 4 KiB; 1: 20 files of 5 MiB.
BENCHMARK(BM_PackLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The work happens in a child process, whose processor time the default measure of this process
// would miss, so real time is used.
BENCHMARK(BM_PackZipTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnpackLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnpackUnzipTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
