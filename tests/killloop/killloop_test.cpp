// setupc generate and setupc install, each killed with SIGKILL at a random
// moment of its run, many times over. After every kill nothing may stand under
// a final name but the old contents or the complete new ones, the registry
// must open and hold each value whole or not at all, and a rerun must finish
// the job and sweep away what the killed run left behind.
//
// KILLLOOP_RUNS sets the number of killed runs of each command; KILLLOOP_SEED
// repeats the kill moments of an earlier run (both are printed). A moment is a
// fraction of the length of an unkilled run, measured on this machine first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "setup/uninstallrecord.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 0) : fallback;
}

// ---- Running setupc -----------------------------------------------------------------------

struct Outcome {
    bool killed = false;  // the signal ended it, not the program itself
    pid_t pid = 0;
    int status = -1;  // exit status when it ended by itself
    double seconds = 0;
    std::string out;
    std::string err;
};

// Starts programs in a directory with a few variables of the environment set,
// their output captured in files.
class Runner {
public:
    Runner(const std::string& outputDir, std::map<std::string, std::string> env)
        : outputDir_(outputDir) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) env_.push_back(entry);
        }
        for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
    }

    // Runs `args` in `dir`. With `killAfter` the program gets SIGKILL once that
    // much time has passed, unless it ended before. A program that hangs is
    // killed after two minutes and reported with status -2.
    Outcome Run(const std::vector<std::string>& args, const std::string& dir,
                std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
        const std::string outName = outputDir_ + "/out";
        const std::string errName = outputDir_ + "/err";
        std::vector<std::string> argStore = args;
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = env_;
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        const Clock::time_point start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(dir.c_str()) != 0)
                ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid < 0) throw std::runtime_error("fork failed");

        const Clock::time_point deadline =
            start + (killAfter
                         ? std::chrono::duration_cast<Clock::duration>(*killAfter)
                         : std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(2)));
        int status = 0;
        bool signalled = false;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                signalled = true;
                break;
            }
            std::this_thread::sleep_for(
                std::min<Clock::duration>(deadline - now, std::chrono::microseconds(200)));
        }
        Outcome o;
        o.pid = pid;
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
        if (signalled && !killAfter) o.status = -2;
        o.out = ReadAll(outName);
        o.err = ReadAll(errName);
        return o;
    }

private:
    std::string outputDir_;
    std::vector<std::string> env_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- The package tree ---------------------------------------------------------------------

struct SourceFile {
    std::string name;    // below src/ in the tree, and below its folder at the destination
    std::string folder;  // "small" or "large"
    std::size_t size;
};

// Small files between which kills land, and a few large ones that take long
// enough to pack and unpack that kills land inside them too.
const std::vector<SourceFile>& SourceFiles() {
    static const std::vector<SourceFile> files = [] {
        std::vector<SourceFile> list;
        constexpr std::size_t kLarge = 1024 * 1024;
        int large = 0;
        for (int i = 0; i < 14; ++i) {
            list.push_back(
                {"s" + std::to_string(i) + ".txt", "small", static_cast<std::size_t>(i * i * 37)});
            if (i % 5 == 4)
                list.push_back({"L" + std::to_string(large++) + ".bin", "large", kLarge});
        }
        return list;
    }();
    return files;
}

// Contents that deflate has work with: bytes from a small alphabet, so they
// pack to about half without long matches.
std::string Contents(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + random() % 16);
    return bytes;
}

// One version of the package: its source tree and script in `dir`.
struct Version {
    std::string name;  // "one", "two"
    std::string dir;
    std::map<std::string, std::string> contents;  // destination's relative path -> bytes

    std::string Package() const { return dir + "/pkg.dat"; }
};

Version MakeVersion(const std::string& name, const std::string& dir, unsigned seed) {
    Version v{name, dir, {}};
    std::mt19937 random(seed);
    std::string script = "%% Kill loop fixture, version " + name +
                         "\n"
                         "def(title, Kill loop)\n"
                         "def(ver, " +
                         name +
                         ")\n"
                         "req(dst)\n"
                         "dir(<dst>\\small)\n"
                         "dir(<dst>\\large)\n"
                         "key(Software\\KillLoop)\n"
                         "val(Software\\KillLoop\\\\Version, <ver>)\n";
    for (const SourceFile& f : SourceFiles()) {
        const std::string bytes = Contents(random, f.size);
        WriteAll(dir + "/src/" + f.name, bytes);
        v.contents[f.folder + "/" + f.name] = bytes;
        script += "file(src/" + f.name + ", <dst>\\" + f.folder + "\\" + f.name + ")\n";
    }
    script += "val(Software\\KillLoop\\\\Done, <ver>-done)\n";
    WriteAll(dir + "/pkg.gen", script);
    return v;
}

// ---- What a killed run may leave ----------------------------------------------------------

// Where the end of a package file falls: after the last whole record, or
// inside one.
bool EndsBetweenRecords(const std::string& bytes) {
    std::size_t at = 0;
    while (bytes.size() - at >= 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
        if (bytes.size() - at - 4 < n) return false;
        at += 4 + n;
    }
    return at == bytes.size();
}

struct TempCount {
    int privateDirs = 0;  // the archiver libraries' directories
    int files = 0;        // anything else
    int total() const { return privateDirs + files; }
};

TempCount CountTemporaries(const std::string& tmp) {
    TempCount c;
    for (const auto& e : fs::directory_iterator(tmp)) {
        if (e.is_directory() && e.path().filename().string().starts_with("setup-"))
            ++c.privateDirs;
        else
            ++c.files;
    }
    return c;
}

// The registry database must open and pass SQLite's own check.
void ExpectRegistryIntact(const std::string& database) {
    if (!Exists(database)) return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string verdict;
    char* error = nullptr;
    const int rc = sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "(null)";
            return 0;
        },
        &verdict, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    EXPECT_EQ(rc, SQLITE_OK) << message;
    EXPECT_EQ(verdict, "ok");
}

// ---- The loop -----------------------------------------------------------------------------

class KillLoop : public ::testing::Test {
protected:
    KillLoop()
        : runner_(MakeDir("out"), {{"TMPDIR", MakeDir("tmp")},
                                   {"SETUP_ROOT", work_ / "root"},
                                   {"XDG_RUNTIME_DIR", MakeDir("run", 0700)},
                                   {"QT_QPA_PLATFORM", "offscreen"}}) {
        seed_ = EnvNumber("KILLLOOP_SEED", std::random_device{}());
        runs_ = EnvNumber("KILLLOOP_RUNS", KILLLOOP_DEFAULT_RUNS);
        std::printf("kill loop: seed %lu (KILLLOOP_SEED), %lu runs (KILLLOOP_RUNS)\n", seed_,
                    runs_);
        one_ = MakeVersion("one", MakeDir("one"), 1);
        two_ = MakeVersion("two", MakeDir("two"), 2);
    }

    std::string MakeDir(const std::string& name, mode_t mode = 0755) {
        const std::string dir = work_ / name;
        fs::create_directories(dir);
        fs::permissions(dir, static_cast<fs::perms>(mode));
        return dir;
    }
    std::string Tmp() const { return work_ / "tmp"; }
    std::string Root() const { return work_ / "root"; }

    Outcome Generate(const Version& v, std::optional<std::chrono::microseconds> killAfter = {}) {
        return runner_.Run({SETUPC, "generate", "pkg.gen"}, v.dir, killAfter);
    }
    Outcome Install(const std::string& package, const std::string& dest,
                    std::optional<std::chrono::microseconds> killAfter = {}) {
        return runner_.Run({SETUPC, "install", package, "--dest", dest}, work_.path(), killAfter);
    }
    // The values below HKCU\Software\KillLoop, by name; none when the key is absent.
    std::map<std::string, std::string> RegistryValues() {
        const Outcome o = runner_.Run({REGTOOL, "query", "HKCU\\Software\\KillLoop"}, work_.path());
        std::map<std::string, std::string> values;
        if (o.status == 1) return values;
        EXPECT_EQ(o.status, 0) << "regtool: " << o.err;
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t type = line.find(" REG_SZ ");
            EXPECT_NE(type, std::string::npos) << line;
            if (type != std::string::npos) values[line.substr(0, type)] = line.substr(type + 8);
        }
        return values;
    }

    // An empty destination and machine root; with `earlier`, the user's own
    // file at `userFile` and value HKCU\Software\KillLoop\Version.
    void PrepareMachine(const std::string& dest, const std::string& userFile, bool earlier) {
        fs::remove_all(dest);
        fs::remove_all(Root());
        if (!earlier) return;
        WriteAll(userFile, "the user's");
        ASSERT_EQ(runner_
                      .Run({REGTOOL, "add", "HKCU\\Software\\KillLoop", "/v", "Version", "/d",
                            "the user's"},
                           work_.path())
                      .status,
                  0);
    }

    // A kill moment: a fraction of an unkilled run's length.
    std::chrono::microseconds Moment(double length, double& fraction) {
        fraction = std::uniform_real_distribution<double>(0, 1)(random_);
        return std::chrono::microseconds(static_cast<long long>(fraction * length * 1e6));
    }

    scratch::Dir work_;
    Runner runner_;
    unsigned long seed_ = 0;
    unsigned long runs_ = 0;
    std::mt19937_64 random_;
    Version one_, two_;
};

// A package is written under a name of its own and renamed into place: a kill
// leaves the earlier package (or none), never a part of the new one.
TEST_F(KillLoop, GenerateKilledLeavesOldOrCompletePackage) {
    random_.seed(seed_);
    const Clock::time_point begin = Clock::now();

    ASSERT_EQ(Generate(one_).status, 0);
    const std::string packageOne = ReadAll(one_.Package());
    std::vector<double> lengths;
    for (int i = 0; i < 3; ++i) {
        const Outcome o = Generate(two_);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        lengths.push_back(o.seconds);
    }
    const std::string packageTwo = ReadAll(two_.Package());
    ASSERT_NE(packageOne, packageTwo);
    const double length = Median(lengths);
    const std::size_t fileCount = SourceFiles().size();
    const std::regex temporary(R"(pkg\.dat\.[0-9]+-[0-9]+\.tmp)");

    std::map<std::string, int> phases, packages;
    int killed = 0, ended = 0, insideRecord = 0, betweenRecords = 0, packageTemps = 0,
        privateDirs = 0, tempFiles = 0;
    for (unsigned long run = 0; run < runs_; ++run) {
        // Every second run replaces an earlier package.
        const bool earlier = run % 2 == 1;
        if (earlier)
            WriteAll(two_.Package(), packageOne);
        else
            fs::remove(two_.Package());
        double fraction = 0;
        const auto moment = Moment(length, fraction);
        SCOPED_TRACE("seed " + std::to_string(seed_) + ", run " + std::to_string(run) +
                     ", fraction " + std::to_string(fraction));
        const Outcome o = Generate(two_, moment);

        if (!o.killed) {
            ASSERT_EQ(o.status, 0) << o.out << o.err;
            ++ended;
        } else {
            ++killed;
            std::size_t packed = 0;
            for (std::size_t at = 0; (at = o.out.find("zip: ", at)) != std::string::npos; ++at)
                ++packed;
            ++phases[o.out.empty()                                  ? "starting"
                     : o.out.find("Finished!") != std::string::npos ? "finishing"
                     : packed == 0                                  ? "checking"
                     : packed < fileCount                           ? "packing"
                                                                    : "closing"];
        }

        // Under the final name: nothing, the earlier package, or the whole new one.
        if (!Exists(two_.Package())) {
            EXPECT_FALSE(earlier) << "the earlier package was destroyed";
            ++packages["absent"];
        } else {
            const std::string bytes = ReadAll(two_.Package());
            if (bytes == packageTwo) {
                ++packages["new"];
            } else {
                EXPECT_TRUE(earlier && bytes == packageOne)
                    << "a package of " << bytes.size() << " bytes stands under the final name";
                ++packages["earlier"];
            }
        }
        for (const auto& e : fs::directory_iterator(two_.dir)) {
            const std::string name = e.path().filename();
            if (name == "pkg.gen" || name == "src" || name == "pkg.dat") continue;
            EXPECT_TRUE(std::regex_match(name, temporary)) << "unexpected file " << name;
            ++packageTemps;
            (EndsBetweenRecords(ReadAll(e.path())) ? betweenRecords : insideRecord)++;
        }
        const TempCount temps = CountTemporaries(Tmp());
        privateDirs += temps.privateDirs;
        tempFiles += temps.files;

        // A file of the user's named as the killed run's temporaries are (its
        // process id, this user's, unlocked) but never recorded by it.
        const std::string mine = o.killed ? "pkg.dat." + std::to_string(o.pid) + "-9.tmp" : "";
        if (o.killed) WriteAll(two_.dir + "/" + mine, "mine");

        // A rerun completes the package and sweeps up after the killed run.
        const Outcome again = Generate(two_);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(ReadAll(two_.Package()), packageTwo);
        for (const auto& e : fs::directory_iterator(two_.dir)) {
            const std::string name = e.path().filename();
            EXPECT_TRUE(name == "pkg.gen" || name == "src" || name == "pkg.dat" || name == mine)
                << name << " left after the rerun";
        }
        if (o.killed) {
            EXPECT_EQ(ReadAll(two_.dir + "/" + mine), "mine") << "the user's file was removed";
            fs::remove(two_.dir + "/" + mine);
        }
        EXPECT_EQ(CountTemporaries(Tmp()).total(), 0) << "temporaries left after the rerun";
        if (HasFatalFailure()) return;
    }

    std::printf("generate: %lu runs, %d killed, unkilled run %.0f ms, %.1f s in all\n", runs_,
                killed, length * 1000, std::chrono::duration<double>(Clock::now() - begin).count());
    for (const auto& [phase, n] : phases) std::printf("  killed while %s: %d\n", phase.c_str(), n);
    std::printf("  ended before the kill: %d\n", ended);
    for (const auto& [state, n] : packages)
        std::printf("  package under its final name: %s %d\n", state.c_str(), n);
    std::printf(
        "  left by the killed runs: %d partial packages (%d ending inside a record, %d between "
        "records), %d private directories, %d other temporary files; none after the reruns\n",
        packageTemps, insideRecord, betweenRecords, privateDirs, tempFiles);
}

// Each file is written beside its destination and renamed over it; registry
// values are set one statement each. A kill leaves every destination old or
// new and every value whole or absent.
TEST_F(KillLoop, InstallKilledLeavesOldOrNewFilesAndWholeValues) {
    random_.seed(seed_ ^ 0x5eedu);
    const Clock::time_point begin = Clock::now();
    ASSERT_EQ(Generate(two_).status, 0);
    const std::string package = two_.Package();
    const std::string dest = work_ / "dst";
    const std::string database = Root() + "/registry.db";

    // Before a run: nothing installed, or version one with its values.
    auto prepare = [&](bool earlier) {
        fs::remove_all(dest);
        fs::remove_all(Root());
        if (!earlier) return;
        for (const auto& [path, bytes] : one_.contents) WriteAll(dest + "/" + path, bytes);
        for (const char* name : {"Version", "Done"}) {
            const std::string value = name == std::string("Version") ? "one" : "one-done";
            ASSERT_EQ(
                runner_
                    .Run({REGTOOL, "add", "HKCU\\Software\\KillLoop", "/v", name, "/d", value},
                         work_.path())
                    .status,
                0);
        }
    };

    std::vector<double> lengths;
    for (int i = 0; i < 3; ++i) {
        prepare(i % 2 == 1);
        const Outcome o = Install(package, dest);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        lengths.push_back(o.seconds);
    }
    const double length = Median(lengths);
    const std::size_t fileCount = SourceFiles().size();
    const std::regex temporary(R"(\.setup-[0-9]+-[0-9]+\.tmp)");

    std::map<std::string, int> phases;
    int killed = 0, ended = 0, destTemps = 0, privateDirs = 0, tempFiles = 0, oldFiles = 0,
        newFiles = 0, absentFiles = 0, oldValues = 0, newValues = 0, absentValues = 0;
    for (unsigned long run = 0; run < runs_; ++run) {
        const bool earlier = run % 2 == 1;
        prepare(earlier);
        if (HasFatalFailure()) return;
        double fraction = 0;
        const auto moment = Moment(length, fraction);
        SCOPED_TRACE("seed " + std::to_string(seed_) + ", run " + std::to_string(run) +
                     ", fraction " + std::to_string(fraction));
        const Outcome o = Install(package, dest, moment);

        if (!o.killed) {
            ASSERT_EQ(o.status, 0) << o.out << o.err;
            ++ended;
        } else {
            ++killed;
            std::size_t done = 0;
            std::istringstream lines(o.out);
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with(dest)) ++done;
            ++phases[o.out.empty()                                  ? "starting"
                     : o.out.find("Finished!") != std::string::npos ? "finishing"
                     : done == 0                                    ? "before the first file"
                     : done < fileCount                             ? "writing files"
                                                                    : "after the last file"];
        }

        // Every destination: absent only where nothing was installed before,
        // else the old or the new contents, whole.
        for (const auto& [path, bytes] : two_.contents) {
            const std::string file = dest + "/" + path;
            if (!Exists(file)) {
                EXPECT_FALSE(earlier) << path << ": the old file was destroyed";
                ++absentFiles;
                continue;
            }
            const std::string now = ReadAll(file);
            if (earlier && now == one_.contents.at(path)) {
                ++oldFiles;
            } else {
                EXPECT_TRUE(now == bytes)
                    << path << ": " << now.size() << " bytes, neither old nor new";
                ++newFiles;
            }
        }
        if (Exists(dest)) {
            for (const auto& e : fs::recursive_directory_iterator(dest)) {
                const std::string relative = fs::relative(e.path(), dest);
                if (e.is_directory() || two_.contents.contains(relative)) continue;
                EXPECT_TRUE(std::regex_match(e.path().filename().string(), temporary))
                    << "unexpected file " << relative;
                ++destTemps;
            }
        }
        ExpectRegistryIntact(database);
        const std::map<std::string, std::string> values = RegistryValues();
        for (const char* name : {"Version", "Done"}) {
            const auto found = values.find(name);
            const std::optional<std::string> value =
                found != values.end() ? std::optional(found->second) : std::nullopt;
            const std::string suffix = name == std::string("Done") ? "-done" : "";
            if (!value) {
                EXPECT_FALSE(earlier) << name << ": the old value was lost";
                ++absentValues;
            } else if (*value == "two" + suffix) {
                ++newValues;
            } else {
                EXPECT_TRUE(earlier && *value == "one" + suffix) << name << " = " << *value;
                ++oldValues;
            }
        }
        const TempCount temps = CountTemporaries(Tmp());
        privateDirs += temps.privateDirs;
        tempFiles += temps.files;

        // A file of the user's named as the killed run's temporaries are, in
        // a folder the rerun installs into, but never recorded by it.
        const std::string mine = o.killed ? ".setup-" + std::to_string(o.pid) + "-9.tmp" : "";
        if (o.killed) {
            fs::create_directories(dest);
            WriteAll(dest + "/" + mine, "mine");
        }

        // A rerun installs everything and sweeps up after the killed run.
        const Outcome again = Install(package, dest);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        for (const auto& [path, bytes] : two_.contents)
            EXPECT_TRUE(ReadAll(dest + "/" + path) == bytes) << path << " after the rerun";
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            const std::string relative = fs::relative(e.path(), dest);
            EXPECT_TRUE(e.is_directory() || two_.contents.contains(relative) || relative == mine)
                << relative << " left after the rerun";
        }
        if (o.killed) {
            EXPECT_EQ(ReadAll(dest + "/" + mine), "mine") << "the user's file was removed";
            fs::remove(dest + "/" + mine);
        }
        EXPECT_EQ(RegistryValues(),
                  (std::map<std::string, std::string>{{"Version", "two"}, {"Done", "two-done"}}));
        EXPECT_EQ(CountTemporaries(Tmp()).total(), 0) << "temporaries left after the rerun";
        if (HasFatalFailure()) return;
    }

    std::printf("install: %lu runs, %d killed, unkilled run %.0f ms, %.1f s in all\n", runs_,
                killed, length * 1000, std::chrono::duration<double>(Clock::now() - begin).count());
    for (const auto& [phase, n] : phases) std::printf("  killed while %s: %d\n", phase.c_str(), n);
    std::printf("  ended before the kill: %d\n", ended);
    std::printf("  files after the kill: %d old, %d new, %d absent (never installed)\n", oldFiles,
                newFiles, absentFiles);
    std::printf("  values after the kill: %d old, %d new, %d absent (never set)\n", oldValues,
                newValues, absentValues);
    std::printf(
        "  left by the killed runs: %d partial files beside destinations, %d private "
        "directories, %d other temporary files; none after the reruns\n",
        destTemps, privateDirs, tempFiles);
}

}  // namespace

namespace {

// An installation killed at any moment leaves an uninstall record that names
// everything it changed; uninstalling then gives back what was there before:
// nothing at all on a fresh machine, the user's own file (unless the run had
// replaced it, which is then kept) and value otherwise.
TEST_F(KillLoop, InstallKilledThenUninstalledLeavesWhatWasThere) {
    random_.seed(seed_ ^ 0x0dd5u);
    ASSERT_EQ(Generate(two_).status, 0);
    const std::string package = two_.Package();
    const std::string dest = work_ / "dst";
    const std::string record = Root() + "/uninstall/pkg";
    const std::string userFile = dest + "/small/s1.txt";
    auto prepare = [&](bool earlier) { PrepareMachine(dest, userFile, earlier); };
    std::vector<double> lengths;
    for (int i = 0; i < 3; ++i) {
        prepare(false);
        const Outcome o = Install(package, dest);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        lengths.push_back(o.seconds);
    }
    const double length = Median(lengths);
    const std::regex temporary(R"(\.setup-[0-9]+-[0-9]+\.tmp)");

    int killed = 0, withoutRecord = 0, userFileKept = 0;
    for (unsigned long run = 0; run < runs_; ++run) {
        const bool earlier = run % 2 == 1;
        prepare(earlier);
        if (HasFatalFailure()) return;
        double fraction = 0;
        const auto moment = Moment(length, fraction);
        SCOPED_TRACE("seed " + std::to_string(seed_) + ", run " + std::to_string(run) +
                     ", fraction " + std::to_string(fraction));
        const Outcome o = Install(package, dest, moment);
        if (o.killed) ++killed;

        // The record names every folder and file of the run that is on disk.
        setup::UninstallRecord recorded;
        if (Exists(record)) {
            std::string error;
            ASSERT_TRUE(recorded.Parse(ReadAll(record), error)) << error;
        } else {
            ++withoutRecord;
        }
        std::set<std::string> paths;
        for (const setup::RecordEntry& e : recorded.entries) paths.insert(e.path);
        if (!earlier && Exists(dest)) {
            EXPECT_TRUE(paths.contains(dest));
            for (const auto& e : fs::recursive_directory_iterator(dest)) {
                if (std::regex_match(e.path().filename().string(), temporary)) continue;
                EXPECT_TRUE(paths.contains(e.path().string())) << e.path() << " not recorded";
            }
        }
        if (!earlier && !RegistryValues().empty()) {
            EXPECT_TRUE(paths.contains("Software\\KillLoop"));
        }

        const bool hadRecord = Exists(record);
        const Outcome u = runner_.Run({SETUPC, "uninstall", "pkg"}, work_.path());
        EXPECT_EQ(u.status, hadRecord ? 0 : 2) << u.out << u.err;
        EXPECT_FALSE(Exists(record));
        const std::map<std::string, std::string> values = RegistryValues();
        if (!earlier) {
            EXPECT_FALSE(Exists(dest)) << u.out;
            EXPECT_TRUE(values.empty());
            continue;
        }
        // Only what stood before is left, and the killed run's temporaries.
        const std::string now = ReadAll(userFile);
        if (now == "the user's")
            ++userFileKept;
        else
            EXPECT_EQ(now, two_.contents.at("small/s1.txt"));
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (e.is_directory() || e.path() == userFile) continue;
            EXPECT_TRUE(std::regex_match(e.path().filename().string(), temporary))
                << "left behind: " << e.path();
        }
        EXPECT_EQ(values, (std::map<std::string, std::string>{{"Version", "the user's"}}));
    }
    std::printf(
        "uninstall after kill: %lu runs, %d killed, %d without a record, %d kept the "
        "user's file\n",
        runs_, killed, withoutRecord, userFileKept);
}

// An uninstallation killed at any moment leaves a record that may still name
// entries it undid; a second one finds them undone, finishes the job and
// leaves the machine as it was before the installation (the user's file that
// the installation replaced is kept as installed).
TEST_F(KillLoop, UninstallKilledThenRerunLeavesWhatWasThere) {
    random_.seed(seed_ ^ 0x0b5eu);
    ASSERT_EQ(Generate(two_).status, 0);
    const std::string package = two_.Package();
    const std::string dest = work_ / "dst";
    const std::string record = Root() + "/uninstall/pkg";
    const std::string userFile = dest + "/small/s1.txt";
    auto uninstall = [&](std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
        return runner_.Run({SETUPC, "uninstall", "pkg"}, work_.path(), killAfter);
    };

    std::vector<double> lengths;
    for (int i = 0; i < 3; ++i) {
        PrepareMachine(dest, userFile, false);
        ASSERT_EQ(Install(package, dest).status, 0);
        const Outcome o = uninstall();
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        lengths.push_back(o.seconds);
    }
    const double length = Median(lengths);

    int killed = 0, recordLeft = 0;
    for (unsigned long run = 0; run < runs_; ++run) {
        const bool earlier = run % 2 == 1;
        PrepareMachine(dest, userFile, earlier);
        if (HasFatalFailure()) return;
        const Outcome installed = Install(package, dest);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        double fraction = 0;
        const auto moment = Moment(length, fraction);
        SCOPED_TRACE("seed " + std::to_string(seed_) + ", run " + std::to_string(run) +
                     ", fraction " + std::to_string(fraction));
        if (uninstall(moment).killed) ++killed;

        const bool hadRecord = Exists(record);
        if (hadRecord) {
            ++recordLeft;
            setup::UninstallRecord left;
            std::string error;
            EXPECT_TRUE(left.Parse(ReadAll(record), error)) << error;
        }
        const Outcome u = uninstall();
        EXPECT_EQ(u.status, hadRecord ? 0 : 2) << u.out << u.err;
        // What the killed run gave back is not mistaken for the user's change.
        EXPECT_EQ(u.out.find("changed since"), std::string::npos) << u.out;
        EXPECT_FALSE(Exists(Root() + "/uninstall"));
        const std::map<std::string, std::string> values = RegistryValues();
        if (!earlier) {
            EXPECT_FALSE(Exists(dest)) << u.out;
            EXPECT_TRUE(values.empty());
            continue;
        }
        EXPECT_EQ(ReadAll(userFile), two_.contents.at("small/s1.txt"));
        for (const auto& e : fs::recursive_directory_iterator(dest))
            EXPECT_TRUE(e.is_directory() || e.path() == userFile) << "left behind: " << e.path();
        EXPECT_EQ(values, (std::map<std::string, std::string>{{"Version", "the user's"}}));
    }
    std::printf("uninstall killed, then run again: %lu runs, %d killed, %d left a record\n", runs_,
                killed, recordLeft);
}

}  // namespace
