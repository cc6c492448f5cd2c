/*
 * Runs the regtool program as a child process and checks its exit status, standard output and
 * standard error. The fixture ties SETUP_ROOT to a scratch folder and passes the environment on,
 * so successive runs within one test build on the same registry state. One test instead writes
 * through the registry API in this process and reads the value back through the tool. Across the
 * cases, status 0 means done, 1 means the key or value is absent, and 2 means the command line was
 * refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "win/registry.h"

// POSIX leaves this declaration to the program. It is handed to the child so that the child sees
// SETUP_ROOT.
extern char** environ;

namespace {

struct Result {
    // Stays -1 when the child could not be started or did not exit normally; a real exit status is
    // 0 to 255, so the two cannot be confused.
    int status = -1;
    std::string out;
    std::string err;
};

class Regtool : public testing::Test {
protected:
    Regtool() : root_("SETUP_ROOT", dir_.path()) {}
    // The body runs before the members are destroyed, so this process closes the registry while
    // the scratch folder and the variable still exist.
    ~Regtool() override { win::CloseRegistry(); }

    // Runs regtool with these arguments (the machine root is this test's).
    Result Run(std::vector<std::string> args) {
        // Must come before the pointers are collected: inserting shifts the strings and may
        // reallocate, which would leave argv dangling.
        args.insert(args.begin(), REGTOOL);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string out = dir_ / "out.txt", err = dir_ / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Files rather than pipes let the parent wait first and read later, with no pipe to fill
        // up and block the child. O_TRUNC matters because every run in a test reuses the same two
        // names.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid;
        Result r;
        // posix_spawn returns an error number, not -1. On failure pid is not usable, so the wait
        // is skipped.
        if (posix_spawn(&pid, REGTOOL, &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            // WEXITSTATUS means something only after a normal exit; a child killed by a signal
            // reports -1 and so fails any expected status.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        auto slurp = [](const std::string& path) {
            std::ifstream in(path);
            return std::string((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        };
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Declared before root_ because root_ is initialised from its path.
    scratch::Dir dir_;
    scratch::Env root_;
};

}  // namespace

TEST_F(Regtool, AddThenQueryPrintsNameTypeAndData) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Tool";
    EXPECT_EQ(Run({"add", key, "/v", "InstallDir", "/d", "/opt/tool dir"}).status, 0);
    EXPECT_EQ(Run({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "0x10"}).status, 0);
    // Without /v the data goes to the key's unnamed value, which query prints as (Default).
    EXPECT_EQ(Run({"add", key, "/d", "default"}).status, 0);
    EXPECT_EQ(Run({"add", key, "/v", "Blob", "/t", "reg_binary", "/d", "00ff10"}).status, 0);
    // The literal holds four characters: a, backslash, 0, b. The typed pair \0 separates the parts
    // "a" and "b".
    EXPECT_EQ(Run({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}).status, 0);

    Result all = Run({"query", "HKCU\\software\\TOOL"});
    EXPECT_EQ(all.status, 0) << all.err;
    // Values come back in the order they were added, not sorted, and binary data is printed in
    // upper case whatever was typed.
    EXPECT_EQ(all.out,
              "InstallDir REG_SZ /opt/tool dir\n"
              "Count REG_DWORD 0x10\n"
              "(Default) REG_SZ default\n"
              "Blob REG_BINARY 00FF10\n"
              "List REG_MULTI_SZ a\\0b\n");
    // The name matches in any letter case, but the output shows it as stored.
    Result one = Run({"query", key, "/v", "installdir"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "InstallDir REG_SZ /opt/tool dir\n");
}

TEST_F(Regtool, SeesWhatTheProgramsWroteUnderTheMachineRoot) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvel", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Five bytes: the four characters of C:\X and the terminating null.
    ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\X"), 5),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Result r = Run({"query", "HKLM\\Software\\Orvel", "/v", "Path"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Path REG_SZ C:\\X\n");
}

TEST_F(Regtool, MissingKeysAndValuesExitWithOne) {
    const std::string key = "HKCU\\Software\\Gone";
    EXPECT_EQ(Run({"query", key}).status, 1);
    EXPECT_EQ(Run({"add", key, "/v", "x", "/d", "1"}).status, 0);
    EXPECT_EQ(Run({"query", key, "/v", "y"}).status, 1);
    EXPECT_EQ(Run({"delete", key, "/v", "y"}).status, 1);
    EXPECT_EQ(Run({"delete", key, "/v", "x"}).status, 0);
    EXPECT_EQ(Run({"query", key, "/v", "x"}).status, 1);
    // An existing key with no values left still answers 0, unlike a missing one.
    EXPECT_EQ(Run({"query", key}).status, 0) << "the key itself stays";
    // Deleting the parent takes Software\Gone with it, which the next query confirms.
    EXPECT_EQ(Run({"delete", "HKCU\\Software"}).status, 0);
    Result gone = Run({"query", key});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("does not exist"), std::string::npos) << gone.err;
    EXPECT_EQ(Run({"delete", key}).status, 1);
}

TEST_F(Regtool, UsageErrorsExitWithTwoAndHelpWithZero) {
    // An empty entry runs the tool with no arguments. The boundary cases sit just past a limit:
    // 0x100000000 needs 33 bits where a DWORD has 32, and a 256-character key name exceeds the 255
    // Windows allows.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"query"},
        {"list", "HKCU\\X"},
        {"query", "HKEY_NOWHERE\\X"},
        {"query", "Software\\X"},
        {"add", "HKCU\\X", "/t", "REG_FLOAT", "/d", "1"},
        {"add", "HKCU\\X", "/t", "REG_DWORD", "/d", "ten"},
        {"add", "HKCU\\X", "/t", "REG_DWORD", "/d", "0x100000000"},
        {"add", "HKCU\\X", "/v"},
        {"add", "HKCU\\X", "/v", "a", "/v", "b"},
        {"query", "HKCU\\X", "/d", "1"},
        {"delete", "HKLM"},
        {"query", "HKCU\\X", "/x"},
        {"query", "HKCU\\X", "--bogus"},
        {"query", "HKCU\\X", "--value"},
        {"query", "HKCU\\X", "extra"},
        // Names longer than the registry takes.
        {"add", "HKCU\\X", "/v", std::string(17000, 'v'), "/d", "1"},
        {"query", "HKCU\\" + std::string(256, 'k')},
        // An empty part would end the list and lose the parts after it.
        {"add", "HKCU\\X", "/v", "L", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
        {"add", "HKCU\\X", "/v", "L", "/t", "REG_MULTI_SZ", "/d", "a\\0"},
        {"add", "HKCU\\X", "/v", "L", "/t", "REG_MULTI_SZ", "/d", "\\0a"},
    };
    for (const auto& args : bad) {
        Result r = Run(args);
        // back() on an empty vector is undefined, hence the separate label.
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        // One line saying what is wrong, then where to read more.
        EXPECT_TRUE(r.err.starts_with("regtool: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'regtool --help' for more information.\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Several refused lines were adds to this key. Had one created it, even without a value, the
    // status would be 0.
    EXPECT_EQ(Run({"query", "HKCU\\X"}).status, 1) << "a refused line changed nothing";
    // Help takes precedence over the query itself, which would exit with 1 because the key is
    // absent.
    for (const char* asked : {"--help", "-h", "/?"}) {
        Result help = Run({"query", "HKCU\\X", asked});
        EXPECT_EQ(help.status, 0) << asked;
        EXPECT_NE(help.out.find("regtool query"), std::string::npos) << asked;
    }
}

// The switches as Windows writes them (/v, /T, either letter case) and as
// getopt reads them (-v, --value NAME, --value=NAME) are the same switches,
// and a switch's value is taken as typed even when it looks like a switch.
TEST_F(Regtool, SwitchesTakeEveryWrittenForm) {
    const std::string key = "HKCU\\Software\\Forms";
    EXPECT_EQ(Run({"add", key, "/V", "a", "/T", "REG_DWORD", "/D", "1"}).status, 0);
    EXPECT_EQ(Run({"add", key, "-v", "b", "-t", "REG_DWORD", "-d", "2"}).status, 0);
    // Switches may also come before the key.
    EXPECT_EQ(Run({"add", "--value", "c", key, "--type=REG_DWORD", "--data", "3"}).status, 0);
    EXPECT_EQ(Run({"add", key, "/v", "d", "/d", "/v"}).status, 0);
    EXPECT_EQ(Run({"add", key, "--value=e", "/d", "-x"}).status, 0);
    EXPECT_EQ(Run({"query", key}).out,
              "a REG_DWORD 0x1\n"
              "b REG_DWORD 0x2\n"
              "c REG_DWORD 0x3\n"
              "d REG_SZ /v\n"
              "e REG_SZ -x\n");
    EXPECT_EQ(Run({"query", key, "--value", "D"}).out, "d REG_SZ /v\n");
}

// A key's sub-keys follow its values, each as the full key a further query
// takes; a key with nothing but sub-keys lists them instead of nothing.
TEST_F(Regtool, QueryListsSubkeysAfterTheValues) {
    // With neither /v nor /d only the key is created, with no default value; the empty output
    // further down relies on that.
    EXPECT_EQ(Run({"add", "HKCU\\Software\\Orvel\\Plugins"}).status, 0);
    EXPECT_EQ(Run({"add", "HKCU\\Software\\Orvel\\Skins", "/v", "n", "/d", "1"}).status, 0);
    Result onlySubkeys = Run({"query", "hkcu\\software\\"});
    EXPECT_EQ(onlySubkeys.status, 0) << onlySubkeys.err;
    // The root is written out in full, the typed part keeps the caller's letter case without its
    // trailing backslash, and the sub-key appears as stored.
    EXPECT_EQ(onlySubkeys.out, "HKEY_CURRENT_USER\\software\\Orvel\n");
    EXPECT_EQ(Run({"add", "HKCU\\Software\\Orvel", "/v", "Home", "/d", "/opt"}).status, 0);
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Orvel"}).out,
              "Home REG_SZ /opt\n"
              "HKEY_CURRENT_USER\\Software\\Orvel\\Plugins\n"
              "HKEY_CURRENT_USER\\Software\\Orvel\\Skins\n");
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Orvel\\Plugins"}).out, "");
    EXPECT_EQ(Run({"query", "HKCU"}).out, "HKEY_CURRENT_USER\\Software\n");
    // Asking for one value leaves the sub-keys out.
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Orvel", "/v", "Home"}).out, "Home REG_SZ /opt\n");
}
