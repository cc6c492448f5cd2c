// The registry database locked by another process or damaged: regtool and
// setupc install say so, give up after a short wait, and lose nothing else.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "faulty_run.h"

namespace {

using faults::FaultTest;
using faults::Lines;

const std::string kKey = "HKCU\\Software\\Orvel";
// Calls give up on a lock after this long, so that the tests do not wait the
// programs' default.
const std::map<std::string, std::string> kShortWait{{"SETUP_REGISTRY_TIMEOUT_MS", "200"}};

// Another connection (this process) holding the registry's lock: a write
// transaction, which leaves readers alone, or an exclusive lock, which
// shuts everyone out.
class RegistryLock {
public:
    RegistryLock(const std::string& path, bool exclusive) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        const char* sql = exclusive ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                      "UPDATE keys SET name = name WHERE id = 1;"
                                    : "BEGIN IMMEDIATE; UPDATE keys SET name = name WHERE id = 1;";
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~RegistryLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

class RegistryFaultTest : public FaultTest {
protected:
    std::string Database() const { return Path("root/registry.db"); }
    faults::Result Regtool(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = kShortWait) const {
        return Run(REGTOOL, args, {}, env);
    }
    // A registry with one key and two values, closed again.
    void MakeRegistry() const {
        ASSERT_EQ(Regtool({"add", kKey, "/v", "InstallDir", "/d", "/opt/orvel"}).status, 0);
        ASSERT_EQ(Regtool({"add", kKey, "/v", "Runs", "/t", "REG_DWORD", "/d", "3"}).status, 0);
    }
    const Lines kValues{"InstallDir REG_SZ /opt/orvel", "Runs REG_DWORD 0x3"};
};

// ---- regtool --------------------------------------------------------------------------

// A writer that holds its transaction keeps others from writing, not from
// reading: a change fails with status 3 after the short wait, a query still
// shows what is there, and once the lock is gone nothing was lost.
TEST_F(RegistryFaultTest, RegtoolWithAWriteLockHeldElsewhereFailsToWriteButReads) {
    MakeRegistry();
    {
        RegistryLock lock(Database(), false);
        faults::Result r = Regtool({"add", kKey, "/v", "Runs", "/t", "REG_DWORD", "/d", "4"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.lines, Lines{"regtool: " + kKey +
                                 ": The configuration registry key could not be "
                                 "written."});
        r = Regtool({"delete", kKey, "/v", "Runs"});
        EXPECT_EQ(r.status, 3) << Joined(r.lines);
        r = Regtool({"query", kKey});
        EXPECT_EQ(r.status, 0) << Joined(r.lines);
        EXPECT_EQ(r.lines, kValues);
    }
    EXPECT_EQ(Regtool({"query", kKey}).lines, kValues);
}

// An exclusive lock shuts readers out too. Without a wait of its own set,
// regtool gives up after its default wait of a few seconds, not never.
TEST_F(RegistryFaultTest, RegtoolWithAnExclusiveLockHeldElsewhereGivesUp) {
    MakeRegistry();
    {
        RegistryLock lock(Database(), true);
        const auto start = std::chrono::steady_clock::now();
        faults::Result r = Regtool({"query", kKey}, {});
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 3) << Joined(r.lines);  // 124 would be the 60 s guard
        EXPECT_EQ(r.lines, Lines{"regtool: key " + kKey +
                                 ": The configuration registry key could not "
                                 "be opened."});
        EXPECT_LT(waited, std::chrono::seconds(30));
        r = Regtool({"add", kKey, "/v", "Runs", "/d", "4"});
        EXPECT_EQ(r.status, 3) << Joined(r.lines);
    }
    EXPECT_EQ(Regtool({"query", kKey}).lines, kValues);
}

// No room for the database's journal or index files: the change fails with
// status 3, and what the registry held is still there afterwards.
TEST_F(RegistryFaultTest, RegtoolOnAFullDiskFailsAndKeepsWhatWasThere) {
    MakeRegistry();
    const faults::Result r =
        Run(REGTOOL, {"add", kKey, "/v", "Runs", "/t", "REG_DWORD", "/d", "4"},
            {{"FAULT_WATCH", "registry.db"}, {"FAULT_SPACE", "0"}}, kShortWait);
    EXPECT_FALSE(r.injected.empty()) << "the fault was never met";
    EXPECT_EQ(r.status, 3) << Joined(r.lines);
    ASSERT_EQ(r.lines.size(), 1u) << Joined(r.lines);
    EXPECT_TRUE(r.lines[0].starts_with("regtool: " + kKey + ": The configuration registry"))
        << r.lines[0];
    EXPECT_EQ(Regtool({"query", kKey}).lines, kValues);
}

struct Damage {
    const char* name;
    // Makes the damaged database from a good one.
    std::string (*damage)(const std::string& good);
};

// A database that is not one, that lost its end, or whose values are
// overwritten: every command reports the registry as damaged with status 3
// (a query never prints a key without values as if all were well), and the
// file is left as it was for whoever repairs it.
TEST_F(RegistryFaultTest, RegtoolOnADamagedDatabaseFailsAndLeavesItAlone) {
    constexpr std::size_t kPage = 4096;
    const Damage cases[] = {
        {"garbage", [](const std::string&) { return std::string(8192, 'x'); }},
        {"cut inside the header", [](const std::string& good) { return good.substr(0, 60); }},
        {"cut after the first pages",
         [](const std::string& good) { return good.substr(0, 2 * kPage); }},
        // The tables of keys come first; from the fourth page on, values.
        {"values overwritten",
         [](const std::string& good) {
             return good.substr(0, 3 * kPage) + std::string(3 * kPage, 'x') +
                    good.substr(6 * kPage);
         }},
    };
    // Values enough that the key's rows spread over many pages.
    ASSERT_EQ(Regtool({"add", kKey}).status, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Regtool({"add", kKey, "/v", "V" + std::to_string(i), "/d",
                           std::string(3000, char('a' + i))})
                      .status,
                  0);
    const std::string good = Read("root/registry.db");
    ASSERT_GT(good.size(), 8 * kPage);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = c.damage(good);
        std::error_code ec;
        for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(Database() + side, ec);
        Write("root/registry.db", damaged);

        faults::Result r = Regtool({"query", kKey});
        EXPECT_EQ(r.status, 3) << Joined(r.lines);
        EXPECT_EQ(r.lines, Lines{"regtool: key " + kKey +
                                 ": The configuration registry database is corrupt."});
        r = Regtool({"add", kKey, "/v", "New", "/d", "x"});
        EXPECT_EQ(r.status, 3) << Joined(r.lines);
        EXPECT_EQ(Read("root/registry.db"), damaged);
    }
}

// ---- setupc install -------------------------------------------------------------------

class InstallRegistryFaultTest : public RegistryFaultTest {
protected:
    void SetUp() override {
        Write("p.dat", pkg::Package("req(dst)\n"
                                    "key(HKEY_CURRENT_USER\\Software\\Orvel\\\\Settings)\n"
                                    "val(HKEY_CURRENT_USER\\Software\\Orvel\\Settings\\\\Path, "
                                    "<dst>)\n"
                                    "file(packed.bin, <dst>\\a.cfg)\n",
                                    {pkg::FileRecordData(Path("zip.work"), "contents of a")}));
    }
    faults::Result Install() const {
        return Run(SETUPC, {"install", "p.dat", "--dest", Path("dst")}, {}, kShortWait);
    }
    // The last `n` lines of the output, those the archiver printed aside: the
    // run's log, after the summary that stands in for the wizard.
    static Lines RunLog(const Lines& lines, std::size_t n) {
        const Lines log = fixture::WithoutLibraryLines(lines);
        return log.size() < n ? log : Lines(log.end() - static_cast<std::ptrdiff_t>(n), log.end());
    }
    const std::string kKeyLine = "key(HKEY_CURRENT_USER\\Software\\Orvel\\\\Settings)";
    std::string ValLine() const {
        return "val(HKEY_CURRENT_USER\\Software\\Orvel\\Settings\\\\Path, <dst>)";
    }
};

// Each failed registry line says why, in the system's words.
const std::string kLocked = "The configuration registry key could not be written.";
const std::string kCorrupt = "The configuration registry database is corrupt.";

// The registry lines fail, each with its line, after the short wait; the file
// line still installs its file, and the run ends with the status of a run in
// which lines failed. What the registry held before is still there.
TEST_F(InstallRegistryFaultTest, LockedRegistryFailsTheRegistryLinesOnly) {
    MakeRegistry();
    ASSERT_EQ(Regtool({"add", "HKCU\\Software\\Orvel\\Settings"}).status, 0);
    faults::Result r;
    {
        RegistryLock lock(Database(), false);
        r = Install();
    }
    EXPECT_EQ(r.status, 1) << Joined(r.lines);
    const std::string file = Path("dst") + "\\a.cfg";
    EXPECT_EQ(RunLog(r.lines, 7),
              (Lines{"Failed to create key Software\\Orvel\\Settings (" + kLocked +
                         ") in line 1:" + kKeyLine,
                     "Software\\Orvel\\Settings",
                     "Failed to set reg value Path (" + kLocked + ") in line 2:" + ValLine(),
                     "Software\\Orvel\\Settings=Path", file, "", "Finished!"}));
    EXPECT_EQ(Read("dst/a.cfg"), "contents of a");
    Lines valuesAndSubkey = kValues;
    valuesAndSubkey.push_back("HKEY_CURRENT_USER\\Software\\Orvel\\Settings");
    EXPECT_EQ(Regtool({"query", kKey}).lines, valuesAndSubkey);
    EXPECT_EQ(Regtool({"query", "HKCU\\Software\\Orvel\\Settings"}).lines, Lines{});
}

TEST_F(InstallRegistryFaultTest, DamagedRegistryFailsTheRegistryLinesOnly) {
    const std::string garbage(8192, 'x');
    Write("root/registry.db", garbage);
    const faults::Result r = Install();
    EXPECT_EQ(r.status, 1) << Joined(r.lines);
    const std::string file = Path("dst") + "\\a.cfg";
    EXPECT_EQ(RunLog(r.lines, 6), (Lines{"Failed to create key Software\\Orvel\\Settings (" +
                                             kCorrupt + ") in line 1:" + kKeyLine,
                                         "Software\\Orvel\\Settings",
                                         "Failed to open key Software\\Orvel\\Settings (" +
                                             kCorrupt + ") in line 2:" + ValLine(),
                                         file, "", "Finished!"}));
    EXPECT_EQ(Read("dst/a.cfg"), "contents of a");
    EXPECT_EQ(Read("root/registry.db"), garbage);
}

}  // namespace
