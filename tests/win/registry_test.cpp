/*
 * Tests Win32-style registry calls that keep their keys and values in a database file under the
 * machine root. The fixture points SETUP_ROOT at a scratch folder, and its helpers wrap creating,
 * opening, setting, reading and listing, so that the tests read as short sequences of registry
 * steps. The process holds a connection to the database until CloseRegistry, which therefore has
 * to run before the root changes or goes away and before a fork. Two tests bring in other
 * processes: a forked reader under another user, and two spawned writers that share the same
 * database.
 */
#include "win/registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "other_user.h"
#include "scratch_dir.h"
#include "win/error.h"
#include "win/machine.h"

// Handed to posix_spawn further down, so that the writers inherit SETUP_ROOT and open the same
// database as the test.
extern char** environ;

namespace {

// Every test gets a registry of its own.
class Registry : public testing::Test {
protected:
    // Uses dir_, which works because dir_ is declared before root_ and members are built in that
    // order.
    Registry() : root_("SETUP_ROOT", dir_.path()) {}
    // The body runs before the members are destroyed, so the database is closed while its folder
    // and SETUP_ROOT are still in place.
    ~Registry() override { win::CloseRegistry(); }

    // Opens the key if it exists and makes it otherwise; the disposition tells which. A failure is
    // recorded here, so callers use the handle directly.
    static HKEY Create(HKEY parent, const std::string& path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS)
            << path;
        return key;
    }
    // Returns the status instead of checking it, because several tests expect the open to fail.
    static LSTATUS Open(HKEY parent, const std::string& path, HKEY& key,
                        REGSAM access = KEY_ALL_ACCESS) {
        return RegOpenKeyExA(parent, path.c_str(), 0, access, &key);
    }
    // The size counts the terminator, as is usual for REG_SZ data.
    static LSTATUS SetString(HKEY key, const std::string& name, const std::string& data) {
        return RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>(data.size() + 1));
    }
    // The string value, or "<error N>".
    static std::string GetString(HKEY key, const std::string& name) {
        char buf[512];
        // Goes in as the size of the buffer and comes back as the number of bytes stored,
        // terminator included. That is why buf[size - 1] must be the null.
        DWORD size = sizeof buf;
        DWORD type = 0;
        LSTATUS r = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(buf), &size);
        if (r != ERROR_SUCCESS) return "<error " + std::to_string(r) + ">";
        EXPECT_TRUE(type == REG_SZ || type == REG_EXPAND_SZ);
        EXPECT_EQ(buf[size - 1], '\0');
        return buf;
    }
    // Asks for index 0, 1, 2 and so on until the call says there are no more items. Another error
    // ends the list too, but fails the test.
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // Set again for each index: the call takes the capacity here and replaces it with the
            // length of the name, without the terminator.
            DWORD n = sizeof name;
            LSTATUS r = RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
            if (r != ERROR_SUCCESS) {
                EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
                return names;
            }
            names.emplace_back(name, n);
        }
    }
    static std::vector<std::string> KeyNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD n = sizeof name;
            if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return names;
            names.emplace_back(name, n);
        }
    }

    // Keep this order: root_ is built from the path of dir_ and is destroyed before it.
    scratch::Dir dir_;
    scratch::Env root_;
};

}  // namespace

TEST_F(Registry, CreatesMissingParentsOpensSetsAndQueries) {
    DWORD disposition = 0;
    // One call makes all three levels; Vendor is opened by itself further down although no call
    // asked for it alone.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\App", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetString(key, "Path", "C:\\Apps\\Tool"), ERROR_SUCCESS);
    // The empty name is the default value of the key, kept beside the named ones.
    EXPECT_EQ(SetString(key, "", "default text"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY again = Create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\App", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(again);

    HKEY vendor;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Vendor", vendor, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(KeyNames(vendor), std::vector<std::string>{"App"});
    HKEY app;
    // A path is relative to the handle it is given with, so an opened key serves as a parent just
    // as a root does.
    ASSERT_EQ(Open(vendor, "App", app, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(GetString(app, "Path"), "C:\\Apps\\Tool");
    EXPECT_EQ(GetString(app, ""), "default text");
    // 2 is ERROR_FILE_NOT_FOUND: the key exists, the value does not.
    EXPECT_EQ(GetString(app, "Missing"), "<error 2>");
    RegCloseKey(app);
    RegCloseKey(vendor);
    EXPECT_EQ(RegCloseKey(vendor), ERROR_INVALID_HANDLE);

    HKEY none;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Other", none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Vendor\\App", none), ERROR_FILE_NOT_FOUND)
        << "each root is a tree of its own";
    EXPECT_TRUE(std::filesystem::exists(dir_ / "registry.db"));
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\MyApp");
    ASSERT_EQ(SetString(key, "InstallPath", "one"), ERROR_SUCCESS);
    RegCloseKey(key);

    // Other capitals and a backslash at the end still lead to the key made above.
    HKEY other = Create(HKEY_CURRENT_USER, "SOFTWARE\\myapp\\");
    EXPECT_EQ(GetString(other, "INSTALLPATH"), "one");
    // Replaces the data of the existing value instead of adding a second one, so the list shows
    // one name, in the spelling of the first write.
    ASSERT_EQ(SetString(other, "installpath", "two"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(other), std::vector<std::string>{"InstallPath"});
    EXPECT_EQ(GetString(other, "InstallPath"), "two");
    RegCloseKey(other);

    HKEY software;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "software", software), ERROR_SUCCESS);
    EXPECT_EQ(KeyNames(software), std::vector<std::string>{"MyApp"});
    RegCloseKey(software);
}

// Quotes, percent signs and SQL text in names and data are stored as they are
// and touch nothing else.
TEST_F(Registry, StoresQuotesPercentAndSqlLiterally) {
    // Lies outside the Software branch. If some text below were run as SQL instead of stored, the
    // loss of this value could show it.
    HKEY witness = Create(HKEY_CURRENT_USER, "Witness");
    ASSERT_EQ(SetString(witness, "kept", "yes"), ERROR_SUCCESS);
    RegCloseKey(witness);

    const std::string texts[] = {
        "it's",
        "say \"hi\"",
        "100% %s %n %d",
        "x'); DROP TABLE keys; --",
        "\"; DELETE FROM vals WHERE 1=1; --",
        "a' OR '1'='1",
        "back\\slash%_",
    };
    // Everything is written before anything is read back, so a write that damaged an earlier entry
    // would be noticed.
    for (const auto& text : texts) {
        // Each text is used as a key name on two levels, then as value name and data. The last one
        // holds a backslash, which separates keys in a path but is an ordinary character in a
        // value name.
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\" + text + "\\" + text);
        ASSERT_EQ(SetString(key, text, text), ERROR_SUCCESS) << text;
        RegCloseKey(key);
    }
    for (const auto& text : texts) {
        HKEY key;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\" + text + "\\" + text, key), ERROR_SUCCESS)
            << text;
        EXPECT_EQ(ValueNames(key), std::vector<std::string>{text});
        EXPECT_EQ(GetString(key, text), text);
        RegCloseKey(key);
    }
    HKEY software;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software", software), ERROR_SUCCESS);
    // Six texts are one key each, and "back\slash%_" splits and adds only "back" at this level: 6
    // + 1 = 7.
    EXPECT_EQ(KeyNames(software).size(), 7u) << "seven first levels, 'back' among them";
    RegCloseKey(software);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Witness", witness), ERROR_SUCCESS);
    EXPECT_EQ(GetString(witness, "kept"), "yes");
    RegCloseKey(witness);
}

TEST_F(Registry, QueryBufferRulesAndTypedValues) {
    HKEY key = Create(HKEY_CURRENT_USER, "Types");
    const DWORD number = 0x01020304;
    ASSERT_EQ(
        RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
        ERROR_SUCCESS);
    // The first byte is 0, so the data would be cut short if it were handled as a string.
    const BYTE raw[] = {0, 1, 2, 255};
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // A string stored without its terminator comes back terminated.
    ASSERT_EQ(
        RegSetValueExA(key, "Bare", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%TEMP%"), 6),
        ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // Without a buffer the call succeeds and gives only the type and the size, which lets a caller
    // allocate first.
    ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    DWORD got = 0;
    // size still holds the 4 from the query above, which now serves as the capacity of got.
    ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, number);

    BYTE buf[8];
    // Says that the buffer holds 2 bytes. The call refuses and puts the size needed, 4, in its
    // place, so size has to be set again before the next try.
    size = 2;
    EXPECT_EQ(RegQueryValueExA(key, "Raw", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "Raw", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + size), std::vector<BYTE>(raw, raw + 4));
    size = sizeof buf;
    // An empty value is found and has size 0, unlike a missing one, which is an error.
    ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);

    ASSERT_EQ(RegQueryValueExA(key, "Bare", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // Six characters were stored without a terminator; the one added on reading makes it 7.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(GetString(key, "Bare"), "%TEMP%") << "stored as written, not expanded";
    RegCloseKey(key);
}

TEST_F(Registry, DeletingKeysValuesAndTrees) {
    // The handles to the leaf and the tree stay open while keys are deleted, to see how each of
    // them behaves afterwards.
    HKEY leaf = Create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf");
    ASSERT_EQ(SetString(leaf, "v", "1"), ERROR_SUCCESS);
    HKEY tree = Create(HKEY_CURRENT_USER, "Tree");
    ASSERT_EQ(SetString(tree, "keep", "1"), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteValueA(leaf, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(leaf, "v"), ERROR_FILE_NOT_FOUND);
    // RegDeleteKeyA takes only a key without sub-keys; RegDeleteTreeA below removes Branch with
    // everything under it.
    EXPECT_EQ(RegDeleteKeyA(tree, "Branch"), ERROR_ACCESS_DENIED) << "it has a sub-key";
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "a root stays";
    EXPECT_EQ(RegDeleteTreeA(tree, "branch"), ERROR_SUCCESS);
    EXPECT_TRUE(KeyNames(tree).empty());
    EXPECT_EQ(GetString(tree, "keep"), "1");
    // The handle itself is still open, but its key went with the branch. The write is refused and
    // must not bring the key back.
    EXPECT_EQ(SetString(leaf, "v", "2"), ERROR_KEY_DELETED) << "handle of a deleted key";
    RegCloseKey(leaf);
    RegCloseKey(tree);
    // Tree still holds the value "keep". Values do not prevent the deletion, only sub-keys do.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Tree"), ERROR_SUCCESS);
    HKEY gone;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Tree", gone), ERROR_FILE_NOT_FOUND);
}

// A new database is its owner's alone, and so is the machine root that holds
// it, whichever call makes the root first; the folders below the root are
// ordinary. A root that exists keeps its mode, and its database keeps working.
TEST_F(Registry, NewDatabaseAndMachineRootArePrivate) {
    namespace fs = std::filesystem;
    // 0700 for what must be private and 0755 for ordinary folders.
    const fs::perms priv = fs::perms::owner_all;
    const fs::perms open = priv | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // This and the two functions after it are the different ways in which a program may touch the
    // machine root first. Each reports only whether its call worked.
    auto registry = [] {
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Private");
        const LSTATUS r = SetString(key, "v", "x");
        RegCloseKey(key);
        return r == ERROR_SUCCESS;
    };
    auto windows = [] {
        char buf[MAX_PATH];
        return GetWindowsDirectoryA(buf, MAX_PATH) > 0;
    };
    auto system = [] {
        char buf[MAX_PATH];
        return GetSystemDirectoryA(buf, MAX_PATH) > 0;
    };
    struct Case {
        const char* root;  // below the scratch folder
        std::function<bool()> first;
        std::optional<fs::perms> existing;  // the root's mode when it exists beforehand
        fs::perms after;
    } cases[] = {
        {"by-registry", registry, std::nullopt, priv},
        {"by-windows", windows, std::nullopt, priv},
        {"by-system/deeper/root", system, std::nullopt, priv},
        {"existing", windows, open, open},
    };
    // A fixed mask makes the ordinary folders come out as 0755 whatever mask the test was started
    // with. The old mask is put back after the loop.
    const ::mode_t mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const fs::path root = fs::path(dir_.path()) / c.root;
        // create_directories follows the mask, so the mode is set explicitly to make the starting
        // point certain.
        if (c.existing) {
            fs::create_directories(root);
            fs::permissions(root, *c.existing);
        }
        scratch::Env nested("SETUP_ROOT", root.string());
        // Runs alone first, so that it is the call that makes the root. The other calls follow to
        // show that none of them changes the mode afterwards.
        ASSERT_TRUE(c.first());
        ASSERT_TRUE(windows() && system() && registry());
        EXPECT_EQ(fs::status(root).permissions(), c.after);
        // Missing parents are made as private as the root.
        for (fs::path up = root.parent_path(); up != fs::path(dir_.path()); up = up.parent_path())
            EXPECT_EQ(fs::status(up).permissions(), priv) << up;
        EXPECT_EQ(fs::status(root / "windows").permissions(), open);
        EXPECT_EQ(fs::status(root / "windows/system32").permissions(), open);
        // The two side files of the database need not exist at this moment, so they are checked
        // only when they do.
        for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
            const fs::path file = root / name;
            if (!fs::exists(file)) continue;
            EXPECT_EQ(fs::status(file).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write)
                << name;
        }
        // The database stays where stored installs look for it.
        win::CloseRegistry();
        // The connection was closed just before, so this value comes from the database file and
        // not from an open connection.
        HKEY key = nullptr;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Private", key), ERROR_SUCCESS);
        EXPECT_EQ(GetString(key, "v"), "x");
        RegCloseKey(key);
        EXPECT_EQ(win::RegistryDatabasePath(), (root / "registry.db").string());
        // The next case sets another root, and a connection left open would still belong to this
        // one.
        win::CloseRegistry();
    }
    ::umask(mask);
}

// Someone who may read the database but not write its folder can still query
// it; changes are refused, not lost.
TEST_F(Registry, ReaderWithoutWriteAccessToTheFolderCanQuery) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    ASSERT_EQ(SetString(key, "Dir", "/opt/shared"), ERROR_SUCCESS);
    RegCloseKey(key);
    win::CloseRegistry();  // a connection does not belong in a forked child
    // The folder may be entered and listed by others but not written, and the database is readable
    // to them. That is the situation the test needs.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ / "registry.db").c_str(), 0644), 0);
    // Without the means to switch to another user here, the test is skipped rather than failed.
    if (const std::string why = other_user::CannotWorkIn(dir_.path()); !why.empty())
        GTEST_SKIP() << why;
    // The child leaves through _exit, so it does not run the rest of the test or the parent's exit
    // handlers. Its exit code names the step that failed: 10 switching user, 11 opening, 12
    // reading, 13 a change that was not refused as expected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!other_user::Become()) ::_exit(10);
        HKEY k = nullptr;
        if (Open(HKEY_LOCAL_MACHINE, "Software\\Shared", k, KEY_READ) != ERROR_SUCCESS) ::_exit(11);
        if (GetString(k, "Dir") != "/opt/shared") ::_exit(12);
        RegCloseKey(k);
        HKEY w = nullptr;
        LSTATUS r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &w, nullptr);
        ::_exit(r == ERROR_ACCESS_DENIED ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that died from a signal has no exit code, so this is checked before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced) {
    HKEY created = Create(HKEY_CURRENT_USER, "Locked");
    RegCloseKey(created);
    HKEY reader;
    // The rights asked for here bind the handle, although the same user could open the key with
    // full access.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Locked", reader, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(SetString(reader, "x", "y"), ERROR_ACCESS_DENIED);
    HKEY sub;
    // Asking for KEY_ALL_ACCESS on the new key does not help: the rights of the parent handle
    // decide.
    EXPECT_EQ(RegCreateKeyExA(reader, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
}

// Two processes that each write 1000 values at the same time lose none.
TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kCount = 1000;
    std::vector<pid_t> pids;
    // Both writers are started before either is waited for, so that their writes can overlap.
    for (const char* prefix : {"first", "second"}) {
        std::string count = std::to_string(kCount);
        // The arguments are key, prefix and count, closed by a null pointer. The casts are needed
        // because posix_spawn takes char* without const.
        char* argv[] = {const_cast<char*>(REG_WRITER), const_cast<char*>("Software\\Shared"),
                        const_cast<char*>(prefix), count.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, REG_WRITER, nullptr, nullptr, argv, environ), 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    HKEY key;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "software\\shared", key, KEY_READ), ERROR_SUCCESS);
    auto names = ValueNames(key);
    // The prefixes keep the names apart, from first-0 to second-999, so neither writer replaces a
    // value of the other and 2000 must be there.
    EXPECT_EQ(names.size(), 2u * kCount);
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < kCount; i += 97) {
            // Steps of 97 check the data of 11 values per prefix, from 0 to 970; the count above
            // already covers the names.
            std::string suffix = std::to_string(i);
            EXPECT_EQ(GetString(key, std::string(prefix) + "-" + suffix),
                      std::string(prefix) + " data " + suffix);
        }
    RegCloseKey(key);
}
