// Large inputs through setupc as a user runs it: a script of 100,000 lines, a
// package of 10,000 files and a file of 1 GiB are made into packages and
// installed. Each run must finish, install exactly the sources and stay within
// a stated peak memory, read from the finished child's resource usage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr long kMiB = 1024 * 1024;

struct ChildRun {
    int status = -1;   // exit status; 128 + signal when killed
    long peakKiB = 0;  // peak resident set size of the child
    std::string out;   // standard output and error together
};

// setupc started in `dir` with its output going to a file there.
ChildRun RunSetupc(const std::vector<std::string>& args, const std::string& dir) {
    const std::string outPath = dir + "/setupc.out";
    std::vector<std::string> copies = args;
    std::string program = SETUPC;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.out = text.str();
    return run;
}

// The tail of a long log, enough to see why a run failed.
std::string Tail(const std::string& out) {
    return out.size() <= 2000 ? out : "..." + out.substr(out.size() - 2000);
}

// Peak memory is checked in optimised builds; under the sanitizers shadow
// memory and quarantine make it meaningless.
void ExpectPeakBelow(const ChildRun& run, long limitMiB, const char* what) {
    std::printf("[ peak     ] setupc %s: %ld MiB\n", what, run.peakKiB / 1024);
#ifdef LARGE_UNDER_SANITIZERS
    (void)run, (void)limitMiB, (void)what;
#else
    EXPECT_LT(run.peakKiB, limitMiB * 1024)
        << what << ": peak resident set " << run.peakKiB / 1024 << " MiB";
#endif
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Record lengths of a package data file, read from its 4-byte length fields
// without holding the records.
std::vector<std::uint32_t> RecordLengths(const std::string& path) {
    std::vector<std::uint32_t> lengths;
    std::ifstream in(path, std::ios::binary);
    unsigned char header[4];
    while (in.read(reinterpret_cast<char*>(header), 4)) {
        const std::uint32_t n = header[0] | header[1] << 8 | header[2] << 16 |
                                static_cast<std::uint32_t>(header[3]) << 24;
        lengths.push_back(n);
        in.seekg(n, std::ios::cur);
    }
    return lengths;
}

// A small file's contents, different for every index and of varying size
// (some empty).
std::string SmallContent(int i) {
    std::string s;
    for (int k = 0; k < i % 37; ++k)
        s += "file " + std::to_string(i) + " line " + std::to_string(k) + " of the tree\n";
    return s;
}

std::string RegistryString(const std::string& key, const std::string& name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "<no key>";
    char data[512];
    DWORD size = sizeof data;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ) return "<no value>";
    return std::string(data, ::strnlen(data, size));
}

// What a run left in the temporary directory, apart from the runtime
// directory that Qt makes there for itself.
std::vector<std::string> LeftIn(const std::string& dir) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("runtime-")) left.push_back(name);
    }
    return left;
}

// Each case works in a scratch directory that is also the machine root and
// holds the children's temporary directory; all of it goes at the end.
class LargeTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return work_ / name; }

    scratch::Dir work_;
    std::string tmp_ = [this] {
        fs::create_directory(work_ / "tmp");
        return work_ / "tmp";
    }();
    scratch::Env tmpdir_{"TMPDIR", tmp_};
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
};

// ---- 100,000 script lines ----------------------------------------------------------

// Directory, registry, definition, comment, blank and file lines, with
// references to the latest definition (the far end of the variable table).
// Every pass over the script (check, generation, wizard, installation) must
// stay linear in its length.
TEST_F(LargeTest, ScriptOfOneHundredThousandLines) {
    constexpr int kLines = 100000;
    constexpr int kBlock = 20;  // lines per directory
    fs::create_directories(Path("src"));
    std::vector<std::string> lines = {"def(title, Large script)", "req(dst)"};
    std::vector<std::pair<std::string, std::string>> files;  // source, installed path
    for (int i = 0; static_cast<int>(lines.size()) < kLines; ++i) {
        const int d = i / kBlock;
        const std::string dir = "<dst>\\d" + std::to_string(d);
        const std::string key = "Software\\LargeTest\\K" + std::to_string(d);
        switch (i % kBlock) {
            case 0:
                lines.push_back("dir(" + dir + ")");
                break;
            case 1:
                lines.push_back("key(" + key + ")");
                break;
            case 2:
                lines.push_back("def(n" + std::to_string(d) + ", value " + std::to_string(d) + ")");
                break;
            case 3:
                lines.push_back("val(" + key + "\\\\v, <n" + std::to_string(d) + "> in " + dir +
                                ")");
                break;
            case 4:
                lines.push_back("%% comment " + std::to_string(i));
                break;
            case 5:
                lines.push_back("");
                break;
            case 6:
                if (d % 50 == 0) {
                    const std::string name = "f" + std::to_string(d) + ".txt";
                    WriteFile(Path("src/" + name), SmallContent(d));
                    lines.push_back("file(src/" + name + ", " + dir + "\\" + name + ")");
                    files.emplace_back("src/" + name, "out/d" + std::to_string(d) + "/" + name);
                    break;
                }
                [[fallthrough]];
            default:
                lines.push_back("def(m" + std::to_string(i) + ", <title> <n" + std::to_string(d) +
                                ">)");
        }
    }
    std::string script;
    for (const std::string& l : lines) script += l + "\n";
    WriteFile(Path("case.gen"), script);

    const ChildRun gen = RunSetupc({"generate", "case.gen"}, work_.path());
    ASSERT_EQ(gen.status, 0) << Tail(gen.out);
    EXPECT_TRUE(gen.out.ends_with("\nFinished!\n")) << Tail(gen.out);
    const auto records = RecordLengths(Path("case.dat"));
    ASSERT_EQ(records.size(), files.size() + 1);
    EXPECT_EQ(records[0], script.size() + lines.size());  // every break became CR LF
    ExpectPeakBelow(gen, 256, "generate");

    const ChildRun inst = RunSetupc({"install", "case.dat", "--dest", Path("out")}, work_.path());
    ASSERT_EQ(inst.status, 0) << Tail(inst.out);
    EXPECT_TRUE(inst.out.ends_with("\nFinished!\n")) << Tail(inst.out);
    EXPECT_EQ(inst.out.find("not found in line"), std::string::npos) << Tail(inst.out);
    ExpectPeakBelow(inst, 256, "install");

    for (const auto& [source, installed] : files)
        EXPECT_EQ(ReadFile(Path(installed)), ReadFile(Path(source))) << installed;
    const int dirs = kLines / kBlock;
    EXPECT_TRUE(fs::is_directory(Path("out/d" + std::to_string(dirs - 1))));
    for (int d : {0, dirs / 2, dirs - 1})
        EXPECT_EQ(RegistryString("Software\\LargeTest\\K" + std::to_string(d), "v"),
                  "value " + std::to_string(d) + " in " + Path("out") + "\\d" + std::to_string(d));
}

// ---- 10,000 files ------------------------------------------------------------------

TEST_F(LargeTest, PackageOfTenThousandFiles) {
#ifdef LARGE_UNDER_SANITIZERS
    GTEST_SKIP() << "skipped in the sanitizer build: 10,000 files take too long there";
#endif
    constexpr int kFiles = 10000;
    constexpr int kDirs = 100;
    std::string script = "def(title, Many files)\nreq(dst)\n";
    for (int d = 0; d < kDirs; ++d) {
        fs::create_directories(Path("src/d" + std::to_string(d)));
        script += "dir(<dst>\\d" + std::to_string(d) + ")\n";
    }
    auto name = [](int i) {
        return "d" + std::to_string(i % kDirs) + "/f" + std::to_string(i) + ".txt";
    };
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(Path("src/" + name(i)), SmallContent(i));
        std::string dest = name(i);
        dest.replace(dest.find('/'), 1, "\\");
        script += "file(src/" + name(i) + ", <dst>\\" + dest + ")\n";
    }
    WriteFile(Path("case.gen"), script);

    const ChildRun gen = RunSetupc({"generate", "case.gen"}, work_.path());
    ASSERT_EQ(gen.status, 0) << Tail(gen.out);
    EXPECT_EQ(RecordLengths(Path("case.dat")).size(), kFiles + 1u);
    ExpectPeakBelow(gen, 128, "generate");

    const ChildRun inst = RunSetupc({"install", "case.dat", "--dest", Path("out")}, work_.path());
    ASSERT_EQ(inst.status, 0) << Tail(inst.out);
    EXPECT_TRUE(inst.out.ends_with("\nFinished!\n")) << Tail(inst.out);
    ExpectPeakBelow(inst, 128, "install");

    int wrong = 0;
    for (int i = 0; i < kFiles; ++i)
        if (ReadFile(Path("out/" + name(i))) != SmallContent(i) && ++wrong <= 5)
            ADD_FAILURE() << "out/" << name(i) << " differs from its source";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(LeftIn(tmp_), std::vector<std::string>{});
}

// ---- One file of 1 GiB -------------------------------------------------------------

// 1 GiB in blocks of 1 MiB: every fourth block pseudo-random (incompressible),
// the others text, so the package record is large (about 300 MiB) without the
// run taking minutes. The same bytes come back from the block number alone,
// so the installed file is compared with them after the source is gone.
class BigFile {
public:
    static constexpr std::uint64_t kBlock = 1 << 20;
    static constexpr std::uint64_t kBlocks = 1024;

    void Fill(std::uint64_t block, std::string& out) const {
        out.resize(kBlock);
        if (block % 4 == 0) {
            std::uint64_t x = 0x9E3779B97F4A7C15ull * (block + 1);
            for (std::uint64_t i = 0; i < kBlock; i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(out.data() + i, &x, 8);
            }
        } else {
            const std::string stamp = "block " + std::to_string(block) + ": ";
            for (std::uint64_t i = 0; i < kBlock;) {
                const std::string line = stamp + text_;
                const std::uint64_t n = std::min<std::uint64_t>(line.size(), kBlock - i);
                std::memcpy(out.data() + i, line.data(), n);
                i += n;
            }
        }
    }

private:
    std::string text_ = "the quick brown fox jumps over the lazy dog, again and again.\n";
};

TEST_F(LargeTest, SingleFileOfOneGibibyte) {
#ifdef LARGE_UNDER_SANITIZERS
    GTEST_SKIP() << "skipped in the sanitizer build: 1 GiB takes too long there";
#endif
    const BigFile big;
    fs::create_directories(Path("src"));
    {
        std::ofstream out(Path("src/big.bin"), std::ios::binary);
        std::string block;
        for (std::uint64_t b = 0; b < BigFile::kBlocks; ++b) {
            big.Fill(b, block);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out.good());
    }
    WriteFile(Path("case.gen"),
              "def(title, One big file)\nreq(dst)\nfile(src/big.bin, <dst>\\big.bin)\n");

    const ChildRun gen = RunSetupc({"generate", "case.gen"}, work_.path());
    ASSERT_EQ(gen.status, 0) << Tail(gen.out);
    // The source goes before installing: disk use stays below 2 GiB.
    fs::remove(Path("src/big.bin"));
    const auto records = RecordLengths(Path("case.dat"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_GT(records[1], 200 * kMiB);  // far beyond the record window
    // Whole in memory, the record alone would be over 200 MiB.
    ExpectPeakBelow(gen, 128, "generate");

    const ChildRun inst = RunSetupc({"install", "case.dat", "--dest", Path("out")}, work_.path());
    ASSERT_EQ(inst.status, 0) << Tail(inst.out);
    EXPECT_TRUE(inst.out.ends_with("\nFinished!\n")) << Tail(inst.out);
    // Whole in memory, the record and the unpacked file would be over 1.2 GiB.
    ExpectPeakBelow(inst, 128, "install");
    fs::remove(Path("case.dat"));

    ASSERT_EQ(fs::file_size(Path("out/big.bin")), BigFile::kBlock * BigFile::kBlocks);
    std::ifstream in(Path("out/big.bin"), std::ios::binary);
    std::string expected, got(BigFile::kBlock, '\0');
    for (std::uint64_t b = 0; b < BigFile::kBlocks; ++b) {
        big.Fill(b, expected);
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        ASSERT_TRUE(in.good() && got == expected) << "block " << b << " differs";
    }
    EXPECT_EQ(LeftIn(tmp_), std::vector<std::string>{});
}

}  // namespace
