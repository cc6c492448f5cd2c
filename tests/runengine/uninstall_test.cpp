// Installations undone through the engine: a package installed and removed
// again by the uninstall run with a recording host, the machine root, the
// destination and the registry compared with what was there before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "other_user.h"
#include "recording_host.h"
#include "scratch_dir.h"
#include "setup/generation.h"
#include "setup/installation.h"
#include "setup/setform.h"
#include "setup/uninstallation.h"
#include "setup/uninstallrecord.h"
#include "setup/wizardmodel.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/file.h"
#include "win/filesystem.h"
#include "win/registry.h"

namespace {

using setup::window::MainForm;

namespace fs = std::filesystem;
using enginetest::ReadFile;
using enginetest::RecordingHost;
using enginetest::WriteFile;
using Lines = std::vector<std::string>;

// Everything a run may change: files (path -> contents), folders (path ->
// "<dir>") and registry values ("root\key=name" -> type:data; a key alone as
// "root\key" -> "<key>").
using Snapshot = std::map<std::string, std::string>;

void AddRegistry(HKEY root, const std::string& rootName, const std::string& path, Snapshot& s) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    const std::string shown = rootName + "\\" + path;
    if (!path.empty()) s[shown] = "<key>";
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD length = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::string data(size, '\0');
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        s[shown + "=" + name] = std::to_string(type) + ":" + data;
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name);
    }
    RegCloseKey(key);
    for (const std::string& sub : subkeys)
        AddRegistry(root, rootName, path.empty() ? sub : path + "\\" + sub, s);
}

class Uninstall : public ::testing::Test {
public:
    Uninstall() : cwd_(work_.path()) {
        fs::create_directories(Path("src"));
        WriteFile(Path("src/a.txt"), "alpha");
        WriteFile(Path("src/b.txt"), "beta");
        WriteFile(Path("src/c.txt"), "gamma");
        WriteFile(Path("pkg.gen"),
                  "req(dst)\n"
                  "dir(<dst>\\sub)\n"
                  "dir(<dst>\\sub\\deep)\n"
                  "key(HKEY_CURRENT_USER\\Software\\Acme\\\\Tool)\n"
                  "key(HKEY_CURRENT_USER\\Software\\Shared)\n"
                  "val(HKEY_CURRENT_USER\\Software\\Acme\\\\Home, <dst>)\n"
                  "val(HKEY_CURRENT_USER\\Software\\Shared\\\\Mode, tool)\n"
                  "file(src/a.txt, <dst>\\a.txt)\n"
                  "file(src/b.txt, <dst>\\sub\\b.txt)\n"
                  "file(src/c.txt, <dst>\\sub\\deep\\c.txt)\n");
        RecordingHost host;
        setup::GenerationRun run(host, "pkg.gen");
        host.Drive(run);
        EXPECT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished)
            << ::testing::PrintToString(host.log);
        // The machine as it stands before any installation: its folders, and
        // a key of someone else's that the package writes a value into.
        EXPECT_TRUE(setup::ReadSpecialDirectories().error.empty());
        Regset("Software\\Shared", "Other", "theirs");
    }
    ~Uninstall() override { win::CloseRegistry(); }

    std::string Path(const std::string& name) const { return work_ / name; }
    std::string Dst() const { return Path("dst"); }

protected:
    static void Regset(const std::string& key, const std::string& name, const std::string& value) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(handle);
    }

    Snapshot Take() const {
        Snapshot s;
        for (const std::string& top : {Dst(), Path("machine")}) {
            if (!fs::exists(top)) continue;
            for (const auto& e : fs::recursive_directory_iterator(top)) {
                const std::string name = e.path().filename().string();
                // The database is compared by its contents, below.
                if (name.starts_with("registry.db")) continue;
                s[e.path().string()] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
            }
            s[top] = "<dir>";
        }
        AddRegistry(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "", s);
        AddRegistry(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "", s);
        return s;
    }

    setup::InstallationRun::Outcome Install() {
        RecordingHost host;
        host.choices = {"", Dst(), false};
        setup::InstallationRun run(host, "pkg.dat");
        host.Drive(run);
        EXPECT_EQ(run.Failures(), 0) << ::testing::PrintToString(host.log);
        return run.CurrentOutcome();
    }

    // The uninstall run's log; `cancelAfter` > 0 cancels at that many pumps.
    Lines Remove(setup::UninstallRun::Outcome expected, int cancelAfter = 0,
                 RecordingHost* seen = nullptr) {
        RecordingHost host;
        setup::UninstallRun run(host, "pkg");
        int pumps = 0;
        host.onPump = [&] {
            if (++pumps == cancelAfter) run.RequestCancel();
        };
        host.Drive(run);
        EXPECT_EQ(run.CurrentOutcome(), expected) << ::testing::PrintToString(host.log);
        if (seen != nullptr) *seen = host;
        return host.log;
    }

    scratch::Dir work_;
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Env tmp_{"TMPDIR", work_.path()};
    scratch::Cwd cwd_;
};

bool Holds(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Each case: what stands before the installation, what happens between
// installing and removing, and what differs from the state before the
// installation once the removal is done.
TEST_F(Uninstall, RemovalLeavesTheMachineAsItWas) {
    using Outcome = setup::UninstallRun::Outcome;
    struct Case {
        std::string name;
        std::function<void(Uninstall&)> before;  // before installing
        int installs;
        std::function<void(Uninstall&)> between;          // after installing
        Lines logged;                                     // lines the removal logs
        std::function<void(Uninstall&, Snapshot&)> kept;  // how the end differs
    };
    const auto nothing = [](Uninstall&) {};
    const auto same = [](Uninstall&, Snapshot&) {};
    const Case cases[] = {
        {"fresh",
         nothing,
         1,
         nothing,
         {"Removed " + Dst() + "/sub/deep/c.txt", "Removed folder " + Dst(),
          "Deleted value HKEY_CURRENT_USER\\Software\\Acme=Home",
          "Deleted key HKEY_CURRENT_USER\\Software\\Acme\\Tool",
          "Deleted key HKEY_CURRENT_USER\\Software\\Acme", "", "Finished!"},
         same},
        {"file changed after installing",
         nothing,
         1,
         [](Uninstall& t) { WriteFile(t.Dst() + "/sub/b.txt", "edited"); },
         {"Kept " + Dst() + "/sub/b.txt: changed since it was installed",
          "Kept folder " + Dst() + "/sub: it is not empty"},
         [](Uninstall& t, Snapshot& s) {
             s[t.Dst()] = s[t.Dst() + "/sub"] = "<dir>";
             s[t.Dst() + "/sub/b.txt"] = "edited";
         }},
        {"value and file there before",
         [](Uninstall& t) {
             Regset("Software\\Shared", "Mode", "user");
             fs::create_directories(t.Dst());
             WriteFile(t.Dst() + "/a.txt", "earlier");
         },
         1,
         nothing,
         {"Restored value HKEY_CURRENT_USER\\Software\\Shared=Mode",
          "Kept " + Dst() + "/a.txt: it replaced an earlier file"},
         [](Uninstall& t, Snapshot& s) { s[t.Dst() + "/a.txt"] = "alpha"; }},
        {"installed twice",
         [](Uninstall&) { Regset("Software\\Shared", "Mode", "user"); },
         2,
         nothing,
         {"Restored value HKEY_CURRENT_USER\\Software\\Shared=Mode", "Finished!"},
         same},
        {"value changed after installing",
         nothing,
         1,
         [](Uninstall&) { Regset("Software\\Shared", "Mode", "mine"); },
         {"Kept value HKEY_CURRENT_USER\\Software\\Shared=Mode: changed since it was installed"},
         [](Uninstall&, Snapshot& s) {
             s["HKEY_CURRENT_USER\\Software\\Shared=Mode"] = std::string("1:mine\0", 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dst());
        fs::remove_all(Path("machine"));
        win::CloseRegistry();
        ASSERT_TRUE(setup::ReadSpecialDirectories().error.empty());
        Regset("Software\\Shared", "Other", "theirs");
        c.before(*this);
        Snapshot expected = Take();
        for (int i = 0; i < c.installs; ++i)
            ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
        EXPECT_NE(Take(), expected);
        c.between(*this);
        const Lines log = Remove(Outcome::Finished);
        for (const std::string& line : c.logged) EXPECT_TRUE(Holds(log, line)) << line;
        c.kept(*this, expected);
        EXPECT_EQ(Take(), expected);
        EXPECT_FALSE(fs::exists(setup::RecordPath("pkg")));
    }
}

// What takes an installed file's or folder's place between installing and
// removing is never removed through, and never removed in its stead. Each
// case: what stands before installing, what is done after it, the lines the
// removal logs, and what must still be there at the end.
TEST_F(Uninstall, RemovalTouchesOnlyWhatTheInstallationMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to a second user";
    const std::string dst = Dst();
    const std::string elsewhere = Path("elsewhere"), rootOnly = Path("rootonly"),
                      away = Path("away");
    // A copy of the installed sub folder, the same names and contents.
    const auto copySub = [](const std::string& to) {
        fs::create_directories(to + "/deep");
        WriteFile(to + "/b.txt", "beta");
        WriteFile(to + "/deep/c.txt", "gamma");
    };
    struct Case {
        std::string name;
        std::function<void()> before, between;
        Lines logged;
        Lines stay, gone;
    };
    const Case cases[] = {
        {"own dangling link written through",
         [&] {
             fs::create_directories(dst);
             fs::create_directories(elsewhere);
             fs::create_symlink(elsewhere + "/a.txt", dst + "/a.txt");
         },
         [] {},
         {"Removed " + elsewhere + "/a.txt", "Removed folder " + dst + "/sub"},
         {dst + "/a.txt"},
         {elsewhere + "/a.txt", dst + "/sub"}},
        {"folder swapped for another user's link",
         [] {},
         [&] {
             fs::rename(dst + "/sub", away);
             copySub(rootOnly);
             fs::create_symlink(rootOnly, dst + "/sub");
             ASSERT_EQ(::lchown((dst + "/sub").c_str(), other_user::kUid, other_user::kGid), 0);
         },
         {"Kept " + dst + "/sub/b.txt: the symbolic link " + dst +
              "/sub is on the way and is not followed",
          "Kept folder " + dst + "/sub: it is a symbolic link now", "Removed " + dst + "/a.txt"},
         {rootOnly + "/b.txt", rootOnly + "/deep/c.txt", dst + "/sub"},
         {dst + "/a.txt"}},
        {"own link added after installing",
         [] {},
         [&] {
             fs::rename(dst + "/a.txt", Path("copy.txt"));
             fs::create_symlink(Path("copy.txt"), dst + "/a.txt");
         },
         {"Kept " + dst + "/a.txt: it is a symbolic link now"},
         {Path("copy.txt"), dst + "/a.txt"},
         {}},
        {"folder replaced by a copy",
         [] {},
         [&] {
             fs::rename(dst + "/sub", away);
             copySub(dst + "/sub");
         },
         {"Kept " + dst + "/sub/b.txt: it is not the file the installation wrote",
          "Kept folder " + dst + "/sub/deep: it is not the folder the installation made"},
         {dst + "/sub/b.txt", dst + "/sub/deep/c.txt", away + "/b.txt"},
         {dst + "/a.txt"}},
        {"record of the previous version (no device and inode)",
         [] {},
         [] {
             const std::string path = setup::RecordPath("pkg");
             std::string text = ReadFile(path);
             text = std::regex_replace(
                 text, std::regex("^(dir\t[^\t\n]*)(\t[^\n]*)?$", std::regex::multiline), "$1");
             text = std::regex_replace(
                 text, std::regex("^(file(\t[^\t\n]*){4})(\t[^\n]*)?$", std::regex::multiline),
                 "$1");
             WriteFile(path, text);
         },
         {"Removed " + dst + "/sub/deep/c.txt", "Removed folder " + dst},
         {},
         {dst}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& p :
             {dst, elsewhere, rootOnly, away, Path("copy.txt"), Path("machine")})
            fs::remove_all(p);
        win::CloseRegistry();
        ASSERT_TRUE(setup::ReadSpecialDirectories().error.empty());
        c.before();
        ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
        c.between();
        const Lines log = Remove(setup::UninstallRun::Outcome::Finished);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(Holds(log, line)) << line << "\n" << ::testing::PrintToString(log);
        for (const std::string& p : c.stay)
            EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p << " is gone";
        for (const std::string& p : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p << " is still there";
    }
}

// Two installations of one package at once: the second waits for the record
// and says so, both end recorded, and one removal undoes both. The test
// holds the record's lock until both runs are waiting (the barrier), then
// lets them go together.
TEST_F(Uninstall, TwoInstallationsOfOnePackageAtOnceAreBothRecorded) {
    setup::RecordLock held;
    std::string error;
    ASSERT_TRUE(held.Acquire("pkg", nullptr, nullptr, error)) << error;
    struct Child {
        FILE* out;
    };
    std::vector<Child> children;
    for (const std::string& dest : {Path("one"), Path("two")}) {
        const std::string command = std::string(SETUPC) + " install pkg.dat --dest " + dest;
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        children.push_back({out});
    }
    const std::string waiting = "Waiting for another installation of pkg to finish...";
    std::vector<std::string> outputs(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        char line[4096];
        while (std::fgets(line, sizeof line, children[i].out) != nullptr) {
            outputs[i] += line;
            if (outputs[i].find(waiting) != std::string::npos) break;
        }
        ASSERT_NE(outputs[i].find(waiting), std::string::npos) << outputs[i];
    }
    held.Release();
    for (std::size_t i = 0; i < children.size(); ++i) {
        char line[4096];
        while (std::fgets(line, sizeof line, children[i].out) != nullptr) outputs[i] += line;
        const int status = ::pclose(children[i].out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << outputs[i];
        EXPECT_NE(outputs[i].find("Finished!"), std::string::npos) << outputs[i];
    }
    setup::UninstallRecord record;
    ASSERT_EQ(setup::LoadRecord("pkg", record, error), setup::LoadResult::Loaded) << error;
    EXPECT_EQ(record.installs.size(), 2u);
    Remove(setup::UninstallRun::Outcome::Finished);
    EXPECT_FALSE(fs::exists(Path("one")));
    EXPECT_FALSE(fs::exists(Path("two")));
    EXPECT_FALSE(fs::exists(setup::RecordPath("pkg")));
}

// Cancel while waiting for another run of the package ends the wait, with
// nothing changed.
TEST_F(Uninstall, CancelEndsTheWaitForAnotherRun) {
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    const Snapshot before = Take();
    setup::RecordLock held;
    std::string error;
    ASSERT_TRUE(held.Acquire("pkg", nullptr, nullptr, error)) << error;
    RecordingHost seen;
    const Lines log = Remove(setup::UninstallRun::Outcome::Cancelled, 1, &seen);
    EXPECT_EQ(log, Lines{"Waiting for another installation of pkg to finish..."});
    EXPECT_EQ(seen.boxes, Lines{"Setup: Cancelled"});
    EXPECT_EQ(Take(), before);
}

// The disk of the machine root is full for the record: the installation
// still ends, but says before "Finished!" that it cannot be removed, and
// counts as failed (exit status 1 from setupc).
TEST_F(Uninstall, InstallationWhoseRecordCannotBeWrittenSaysSo) {
    class RecordDiskFull : public win::ForwardingFileSystem {
    public:
        int Open(const char* path, int flags, mode_t mode) override {
            const int fd = Next().Open(path, flags, mode);
            if (fd >= 0 && std::string(path).find("/uninstall/") != std::string::npos &&
                (flags & (O_WRONLY | O_RDWR)) != 0)
                full_.insert(fd);
            return fd;
        }
        int Close(int fd) override {
            full_.erase(fd);
            return Next().Close(fd);
        }
        ssize_t Write(int fd, const void* buf, size_t count) override {
            if (full_.count(fd) == 0) return Next().Write(fd, buf, count);
            errno = ENOSPC;
            return -1;
        }

    private:
        std::set<int> full_;
    } full;
    RecordingHost host;
    host.choices = {"", Dst(), false};
    {
        win::ScopedFileSystem scope(full);
        setup::InstallationRun run(host, "pkg.dat");
        host.Drive(run);
        EXPECT_EQ(run.CurrentOutcome(), setup::InstallationRun::Outcome::Finished);
        EXPECT_GE(run.Failures(), 1);
    }
    ASSERT_GE(host.log.size(), 4u);
    const Lines end(host.log.end() - 4, host.log.end());
    EXPECT_EQ(end[0].rfind("This installation cannot be removed: the uninstall record " +
                               setup::RecordPath("pkg"),
                           0),
              0u)
        << end[0];
    EXPECT_NE(end[0].find("There is not enough space on the disk"), std::string::npos) << end[0];
    EXPECT_EQ(end[1], "Its files and registry changes stay until they are removed by hand.");
    EXPECT_EQ(end[3], "Finished!");
    EXPECT_EQ(ReadFile(Dst() + "/a.txt"), "alpha");
}

// A record that an installation holds open for writing reads all the same
// (what `setupc installed` does while a package installs).
TEST_F(Uninstall, RecordReadsWhileARunHoldsIt) {
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    const std::string path = setup::RecordPath("pkg");
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    setup::UninstallRecord record;
    std::string error;
    EXPECT_EQ(setup::LoadRecord("pkg", record, error), setup::LoadResult::Loaded) << error;
    EXPECT_EQ(record.FileCount(), 3);
    CloseHandle(writer);
}

// A file that two packages install (a shared runtime) stays while either
// record claims it, whichever is removed first, and goes with the last; so
// do the folders that one made and the other installs into.
TEST_F(Uninstall, FileSharedByTwoPackagesGoesWithTheLast) {
    WriteFile(Path("other.gen"),
              "req(dst)\ndir(<dst>\\sub)\nfile(src/a.txt, <dst>\\a.txt)\n"
              "file(src/b.txt, <dst>\\sub\\other.txt)\n");
    {
        RecordingHost host;
        setup::GenerationRun run(host, "other.gen");
        host.Drive(run);
        ASSERT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished);
    }
    const auto install = [&](const std::string& package) {
        RecordingHost host;
        host.choices = {"", Dst(), false};
        setup::InstallationRun run(host, package + ".dat");
        host.Drive(run);
        EXPECT_EQ(run.Failures(), 0) << ::testing::PrintToString(host.log);
    };
    const auto remove = [&](const std::string& package) {
        RecordingHost host;
        setup::UninstallRun run(host, package);
        host.Drive(run);
        EXPECT_EQ(run.CurrentOutcome(), setup::UninstallRun::Outcome::Finished);
        return host.log;
    };
    const std::string shared = Dst() + "/a.txt";
    for (const bool firstInstalledFirst : {true, false}) {
        SCOPED_TRACE(firstInstalledFirst ? "first installed, first removed"
                                         : "last installed, first removed");
        fs::remove_all(Dst());
        install("pkg");
        install("other");
        const std::string first = firstInstalledFirst ? "pkg" : "other";
        const std::string last = firstInstalledFirst ? "other" : "pkg";
        Lines log = remove(first);
        EXPECT_TRUE(Holds(log, "Kept " + shared + ": the package " + last + " still uses it"))
            << ::testing::PrintToString(log);
        EXPECT_EQ(ReadFile(shared), "alpha");
        EXPECT_TRUE(fs::exists(Dst() + "/sub/" + (first == "pkg" ? "other.txt" : "b.txt")));
        log = remove(last);
        EXPECT_TRUE(Holds(log, "Removed " + shared)) << ::testing::PrintToString(log);
        EXPECT_FALSE(fs::exists(Dst())) << ::testing::PrintToString(log);
    }
}

// A long value is kept in the record as a digest only: the record stays
// small, and removal still tells the value as set from one changed since.
TEST_F(Uninstall, LongValuesAreRecordedByTheirDigest) {
    const std::string value(3000, 'v');
    WriteFile(Path("long.gen"),
              "key(HKEY_CURRENT_USER\\Software\\Long\\\\Sub)\n"
              "val(HKEY_CURRENT_USER\\Software\\Long\\\\A, " +
                  value +
                  ")\n"
                  "val(HKEY_CURRENT_USER\\Software\\Long\\\\B, " +
                  value + ")\n");
    {
        RecordingHost host;
        setup::GenerationRun run(host, "long.gen");
        host.Drive(run);
        ASSERT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished)
            << ::testing::PrintToString(host.log);
    }
    RecordingHost host;
    setup::InstallationRun install(host, "long.dat");
    host.Drive(install);
    ASSERT_EQ(install.Failures(), 0) << ::testing::PrintToString(host.log);
    const std::string record = ReadFile(setup::RecordPath("long"));
    EXPECT_LT(record.size(), 2000u);
    EXPECT_NE(record.find("sha256:" + setup::DataHash(value + '\0')), std::string::npos);
    Regset("Software\\Long", "B", "changed");
    RecordingHost removal;
    setup::UninstallRun run(removal, "long");
    removal.Drive(run);
    EXPECT_TRUE(Holds(removal.log, "Deleted value HKEY_CURRENT_USER\\Software\\Long=A"))
        << ::testing::PrintToString(removal.log);
    EXPECT_TRUE(Holds(removal.log,
                      "Kept value HKEY_CURRENT_USER\\Software\\Long=B: changed since it was "
                      "installed"));
}

// Definitions that refer to each other can ask for far more memory than the
// script's size: past the limit the check pass stops at the line that passes
// it, before any value is built.
TEST(DefinitionSize, TheLineThatPassesTheLimitIsNamed) {
    const std::string big = "def(a, " + std::string(4000, 'x') + ")\n";
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "<a>";
    struct Case {
        std::string name;
        std::string script;
        std::string problem;  // its start; empty: none
    } cases[] = {
        {"a few definitions", big + "def(b, <a><a>)\ndef(c, <b>)\n", ""},
        {"many small ones",
         [] {
             std::string s;
             for (int i = 0; i < 20000; ++i) s += "def(v" + std::to_string(i) + ", text)\n";
             return s;
         }(),
         ""},
        {"each 64,000 bytes",
         [&] {
             std::string s = big;
             for (int i = 0; i < 2000; ++i)
                 s += "def(v" + std::to_string(i) + ", " + sixteen + ")\n";
             return s;
         }(),
         "Definitions take more than 64 MiB together by line 1049:def(v1048, <a>"},
        {"a thousand of 64,000 bytes, just under",
         [&] {
             std::string s = big;
             for (int i = 0; i < 1000; ++i)
                 s += "def(v" + std::to_string(i) + ", " + sixteen + ")\n";
             return s;
         }(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup::ScriptLines script;
        script.SetText(c.script);
        const std::string problem = setup::DefinitionSizeProblem(script);
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
}

// A cancel between two entries keeps the rest in the record; a second run
// finishes the job.
TEST_F(Uninstall, CancelledRemovalKeepsWhatIsLeftInTheRecord) {
    const Snapshot before = Take();
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    setup::UninstallRecord full, left;
    std::string error;
    ASSERT_EQ(setup::LoadRecord("pkg", full, error), setup::LoadResult::Loaded) << error;
    RecordingHost seen;
    Remove(setup::UninstallRun::Outcome::Cancelled, 1, &seen);
    EXPECT_EQ(seen.boxes, Lines{"Setup: Cancelled"});
    ASSERT_EQ(setup::LoadRecord("pkg", left, error), setup::LoadResult::Loaded) << error;
    // The last file went in the first batch; everything before it is left.
    ASSERT_EQ(left.entries.size() + 1, full.entries.size());
    EXPECT_EQ(left.entries.back().Line(), full.entries[full.entries.size() - 2].Line());
    EXPECT_FALSE(fs::exists(Dst() + "/sub/deep/c.txt"));
    EXPECT_TRUE(fs::exists(Dst() + "/sub/b.txt"));

    Remove(setup::UninstallRun::Outcome::Finished);
    EXPECT_EQ(Take(), before);
}

// A run killed before it rewrote the record leaves entries in it that it
// undid: a later run finds them undone, says so, and ends with the machine
// as it was.
TEST_F(Uninstall, EntriesUndoneAlreadyAreLeftAlone) {
    Regset("Software\\Shared", "Mode", "user");
    const Snapshot before = Take();
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    const std::string path = setup::RecordPath("pkg");
    const std::string record = ReadFile(path);
    Remove(setup::UninstallRun::Outcome::Finished);
    ASSERT_EQ(Take(), before);

    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, record);
    const Lines log = Remove(setup::UninstallRun::Outcome::Finished);
    for (const std::string& line :
         Lines{Dst() + "/sub/deep/c.txt is gone already", "Folder " + Dst() + " is gone already",
               "Value HKEY_CURRENT_USER\\Software\\Shared=Mode holds its earlier data already",
               "Key HKEY_CURRENT_USER\\Software\\Acme is gone already"})
        EXPECT_TRUE(Holds(log, line)) << line << "\n" << ::testing::PrintToString(log);
    EXPECT_EQ(Take(), before);
    EXPECT_FALSE(fs::exists(path));
}

// `setup --uninstall NAME`: the progress window runs the removal on its
// timer and offers Close at the end.
TEST_F(Uninstall, ProgressWindowRunsTheRemoval) {
    const Snapshot before = Take();
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    int argc = 1;
    char name[] = "runengine_test";
    char* argv[] = {name, nullptr};
    vcl::ScriptedDialogs dialogs;
    vcl::ApplicationScope scope(argc, argv);
    Application->CreateForm(MainForm, "pkg");
    EXPECT_TRUE(MainForm->DeTimer->Enabled());
    for (int ticks = 0; ticks < 1000 && !MainForm->Run().Stopped(); ++ticks)
        MainForm->DeTimerTimer(MainForm->DeTimer);
    const Lines log = MainForm->Log->Lines()->Items();
    EXPECT_EQ(MainForm->bCancel->Caption(), "Close");
    EXPECT_FALSE(MainForm->DeTimer->Enabled());
    MainForm->Free();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "Removing pkg");
    EXPECT_EQ(log.back(), "Finished!");
    EXPECT_EQ(Take(), before);
}

// A record that cannot be read as one is refused whole: a message naming the
// file and the line, and nothing changed.
TEST_F(Uninstall, DamagedRecordChangesNothing) {
    ASSERT_EQ(Install(), setup::InstallationRun::Outcome::Finished);
    const std::string path = setup::RecordPath("pkg");
    const std::string good = ReadFile(path);
    struct Case {
        std::string name;
        std::string text;
        std::string said;
    } cases[] = {
        {"no package line", "setup uninstall record 1\ndir\t/x\n",
         "line 2: the package line is missing"},
        {"unknown entry", good + "pipe\t/x\n", "line 14: unknown entry \"pipe\""},
        {"link without its text", good + "link\t/x\t\tnew\n",
         "line 14: the text of a link is empty or holds a zero byte"},
        {"bad hash", good + "file\t/x\t1\tnothex\tnew\n",
         "line 14: the content hash of a file is not 64 hexadecimal digits"},
        {"relative path", good + "dir\tx/y\n", "line 14: a dir line holds one absolute path"},
        {"other version", "setup uninstall record 9\n" + good.substr(good.find('\n') + 1),
         "line 1: not an uninstall record of this version"},
        {"another package's", "setup uninstall record 1\npackage\tother\n",
         "it names the package other"},
        {"empty", "", "the record is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        const Snapshot before = Take();
        RecordingHost seen;
        const Lines log = Remove(setup::UninstallRun::Outcome::NothingDone, 0, &seen);
        EXPECT_TRUE(log.empty());
        ASSERT_EQ(seen.boxes.size(), 1u);
        EXPECT_NE(seen.boxes[0].find("Error: Cannot uninstall pkg: the uninstall record " + path +
                                     " is damaged"),
                  std::string::npos)
            << seen.boxes[0];
        EXPECT_NE(seen.boxes[0].find(c.said), std::string::npos) << seen.boxes[0];
        EXPECT_TRUE(seen.terminated);
        EXPECT_EQ(Take(), before);
        EXPECT_EQ(ReadFile(path), c.text);
    }
}

// Package names become file names that stay in the folder, hide nothing
// and meet no other name.
TEST(RecordFileName, NamesStayInTheFolderAndApart) {
    const std::string names[] = {"hello",
                                 "Hello",
                                 "..",
                                 ".",
                                 ".hidden",
                                 "a/b",
                                 "a%2Fb",
                                 "a b",
                                 "a\nb",
                                 "é",
                                 "a~b",
                                 std::string(300, 'x'),
                                 std::string(300, 'x') + "y",
                                 std::string(300, '/')};
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string file = setup::RecordFileName(name);
        SCOPED_TRACE(file);
        EXPECT_TRUE(seen.insert(file).second);
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_NE(file[0], '.');
        EXPECT_LE(file.size(), 200u);
        EXPECT_FALSE(file.empty());
    }
    EXPECT_EQ(setup::RecordFileName("hello-1.0_x"), "hello-1.0_x");
    EXPECT_EQ(setup::RecordFileName(".."), "%2E.");
}

// Every field survives the record's text, whatever bytes it holds.
TEST(UninstallRecordText, RoundTripsAnyBytes) {
    setup::UninstallRecord r;
    r.name = "we\tird%\n";
    r.installs.push_back({"2026-01-01T00:00:00Z", "/d\tst", "/p/%41.dat"});
    setup::RecordEntry value;
    value.kind = setup::RecordKind::Value;
    value.root = "HKEY_USERS";
    value.path = "S\\K";
    value.valueName = "";
    value.type = 3;
    value.data = std::string("\0\xff\n", 3);
    value.hadPrevious = true;
    value.previousType = 4;
    value.previousData = "";
    setup::RecordEntry file;
    file.kind = setup::RecordKind::File;
    file.path = "/a\r\nb";
    file.size = 18446744073709551615ull;
    file.hash = std::string(64, 'a');
    file.replaced = true;
    r.entries = {value, file};
    setup::UninstallRecord back;
    std::string error;
    ASSERT_TRUE(back.Parse(r.Text(), error)) << error;
    EXPECT_EQ(back.Text(), r.Text());
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.entries[0].data, value.data);
    EXPECT_TRUE(back.entries[0].hadPrevious);
    EXPECT_EQ(back.entries[1].path, file.path);
    EXPECT_EQ(back.entries[1].size, file.size);

    // Lines appended while an installation ran: a target written again
    // changes its entry where it stands, and a last line cut short (its
    // change never made) is left out.
    setup::RecordEntry again = file;
    again.size = 7;
    again.replaced = false;
    ASSERT_TRUE(back.Parse(r.Text() + again.Line() + "\n" + "dir\t/cut", error)) << error;
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].size, 7u);
    EXPECT_TRUE(back.entries[1].replaced);
}

// Appended lines name targets written again, in any order and any number of
// times: each is taken into the entry of its first line, which keeps its
// place and what the target held before; registry names match whatever
// their letter case, paths and file names exactly.
TEST(UninstallRecordText, RepeatedTargetsMergeIntoTheirFirstEntry) {
    auto file = [](const std::string& path, std::uint64_t size, bool replaced) {
        setup::RecordEntry e;
        e.kind = setup::RecordKind::File;
        e.path = path;
        e.size = size;
        e.hash = std::string(64, 'b');
        e.replaced = replaced;
        return e;
    };
    auto value = [](const std::string& key, const std::string& name, const std::string& data,
                    const std::string& previous) {
        setup::RecordEntry e;
        e.kind = setup::RecordKind::Value;
        e.root = "HKEY_CURRENT_USER";
        e.path = key;
        e.valueName = name;
        e.type = 1;
        e.data = data;
        e.hadPrevious = !previous.empty();
        e.previousType = 1;
        e.previousData = previous;
        return e;
    };
    std::string text = "setup uninstall record 1\npackage\tp\n";
    for (int round = 0; round < 300; ++round) {
        const std::string n = std::to_string(round);
        text += file("/d/a", round, round == 0).Line() + "\n";
        text += file("/d/A", round + 1, false).Line() + "\n";
        text +=
            value(round % 2 ? "S\\K" : "s\\k", "", "v" + n, round == 0 ? "was" : "").Line() + "\n";
        // The same bytes split otherwise between key path and name.
        text += value("S", "\\K", "w" + n, "").Line() + "\n";
        text += file("/d/f" + n, 1, false).Line() + "\n";
    }
    setup::UninstallRecord r;
    std::string error;
    ASSERT_TRUE(r.Parse(text, error)) << error;
    ASSERT_EQ(r.entries.size(), 4u + 300u);
    EXPECT_EQ(r.entries[0].Line(), file("/d/a", 299, true).Line());
    EXPECT_EQ(r.entries[1].Line(), file("/d/A", 300, false).Line());
    EXPECT_EQ(r.entries[2].Line(), value("s\\k", "", "v299", "was").Line());
    EXPECT_EQ(r.entries[3].Line(), value("S", "\\K", "w299", "").Line());
    EXPECT_EQ(r.entries[4].path, "/d/f0");
    EXPECT_EQ(r.entries.back().path, "/d/f299");

    // Entries cut off (a change taken back) are found no more, and may come
    // back at a new place, also when more were appended before the next lookup.
    r.Truncate(3);
    for (int i = 0; i < 10; ++i) r.entries.push_back(file("/d/n" + std::to_string(i), 1, false));
    EXPECT_EQ(r.Find(file("/d/n9", 1, false)), &r.entries[12]);
    EXPECT_EQ(r.Find(file("/d/f7", 1, false)), nullptr);
    EXPECT_EQ(r.Merge(file("/d/f7", 2, false)), 13u);
    EXPECT_EQ(r.Merge(value("S", "\\k", "y", "")), 14u);
    EXPECT_EQ(r.Merge(value("s", "\\K", "z", "")), 14u);
    EXPECT_EQ(r.entries[14].data, "z");
    EXPECT_EQ(r.Merge(value("S\\K", "", "q", "")), 2u);
    EXPECT_EQ(r.entries[2].previousData, "was");
    EXPECT_EQ(r.Merge(file("/d/a", 9, false)), 0u);
    EXPECT_TRUE(r.entries[0].replaced);
}

}  // namespace
