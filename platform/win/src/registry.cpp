#include "win/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win/error.h"
#include "win/filesystem.h"
#include "win/machine.h"

namespace {

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// Our own transactions last milliseconds; a lock held longer belongs to
// something else (another program's open transaction, a stuck process), and
// every registry call would wait that long again, so the wait is kept short.
constexpr auto kDefaultBusyTimeout = std::chrono::milliseconds(5000);

// How long a call waits for another connection's lock:
// SETUP_REGISTRY_TIMEOUT_MS when it holds a number, else the default.
std::chrono::milliseconds BusyTimeout() {
    static const std::chrono::milliseconds timeout = [] {
        const char* text = std::getenv("SETUP_REGISTRY_TIMEOUT_MS");
        if (text == nullptr || *text == '\0') return kDefaultBusyTimeout;
        char* end = nullptr;
        errno = 0;
        const long long ms = std::strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || ms < 0) return kDefaultBusyTimeout;
        return std::chrono::milliseconds(ms);
    }();
    return timeout;
}

// Waits while another connection holds the lock. Transactions here are
// short, so a waiter polls often at first instead of SQLite's default
// back-off of up to 100 ms a try; it gives up after BusyTimeout().
int WaitWhileBusy(void*, int tries) {
    thread_local std::chrono::steady_clock::time_point start;
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) start = now;
    if (now - start > BusyTimeout()) return 0;
    std::this_thread::sleep_for(tries < 100    ? std::chrono::microseconds(100)
                                : tries < 1000 ? std::chrono::microseconds(1000)
                                               : std::chrono::microseconds(10000));
    return 1;
}

// ---- one database connection ---------------------------------------------

class Database {
public:
    explicit Database(sqlite3* db) : db_(db) {}
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* Handle() const { return db_; }
    // Held for the whole of one registry call: a call's statements and its
    // transaction must not interleave with another thread's.
    std::mutex& Mutex() { return mutex_; }

private:
    sqlite3* db_;
    std::mutex mutex_;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    Statement& Bind(int i, std::int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, const std::string& text) {
        if (stmt_)
            sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int i, const void* data, std::size_t n) {
        if (!stmt_) return *this;
        // An empty blob must not become NULL.
        if (n == 0)
            sqlite3_bind_zeroblob(stmt_, i, 0);
        else
            sqlite3_bind_blob(stmt_, i, data, static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::vector<std::uint8_t> Blob(int col) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }
    int Changes() const { return sqlite3_changes(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

LSTATUS FromSqlite(int rc, LSTATUS otherwise) {
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) return ERROR_BADDB;
    // A database opened only for reading (see OpenDatabase).
    if (rc == SQLITE_READONLY) return ERROR_ACCESS_DENIED;
    return otherwise;
}

// A write transaction, taken at once (BEGIN IMMEDIATE) so that concurrent
// writers queue on the busy timeout instead of failing on lock upgrades.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {
        rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open_ = rc_ == SQLITE_OK;
    }
    ~Transaction() {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Begun() const { return open_; }
    int BeginCode() const { return rc_; }
    bool Commit() {
        rc_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc_ == SQLITE_OK) open_ = false;
        return rc_ == SQLITE_OK;
    }

private:
    sqlite3* db_;
    int rc_;
    bool open_;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, name));"
    // Enumeration walks a key's values and sub-keys in creation order.
    "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);"
    "CREATE INDEX IF NOT EXISTS keys_in_order ON keys(parent, id);"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES"
    "  (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'),"
    "  (3, 0, 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS');";

// True when every table and index of kSchema is there (the root keys are
// created in the same transaction as the tables).
bool HasSchema(sqlite3* db) {
    Statement s(db,
                "SELECT count(*) FROM sqlite_master WHERE name IN "
                "('keys', 'vals', 'vals_in_order', 'keys_in_order')");
    return s.Step() == SQLITE_ROW && s.Int(0) == 4;
}

enum class Access { None, ReadOnly, ReadWrite };

bool Writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Makes the database's folder (with its missing parents) and an empty
// database file when they are missing, all private to their owner: the registry holds what programs
// store about the user and the machine, which is nobody else's to read.
// ReadOnly when the database may be read but it or its folder may not be
// written (its journal files cannot be made then); None with the last error
// set when it cannot be had at all.
Access PrepareDatabaseFile(const std::string& path) {
    auto& fs = win::Files();
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat st;
    if (slash != std::string::npos && slash > 0 && !win::EnsureDirectory(dir, 0700))
        return Access::None;
    if (fs.Stat(path.c_str(), &st) == 0)
        return Writable(path) && Writable(dir) ? Access::ReadWrite : Access::ReadOnly;
    const int fd = fs.Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) {
        win::SetLastErrorFromErrno(errno, path.c_str());
        return Access::None;
    }
    if (fd >= 0) fs.Close(fd);
    return Access::ReadWrite;
}

// The URI that opens the database for reading only. Without its write-ahead
// log beside it, and without the right to make one, the file holds all there
// is and is read as it stands.
std::string ReadOnlyUri(const std::string& path) {
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    uri += "?mode=ro";
    struct stat st;
    if (win::Files().Stat((path + "-wal").c_str(), &st) != 0) uri += "&immutable=1";
    return uri;
}

// The connection to the database at `path`, created with its tables when
// new; nullptr with `error` set when it cannot be had (ERROR_BADDB for a file
// that is no database or a damaged one, ERROR_CANTOPEN otherwise).
std::shared_ptr<Database> OpenDatabase(const std::string& path, LSTATUS& error) {
    error = ERROR_CANTOPEN;
    const Access access = PrepareDatabaseFile(path);
    if (access == Access::None) return nullptr;
    sqlite3* raw = nullptr;
    int rc;
    if (access == Access::ReadWrite) {
        rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    } else {
        rc = sqlite3_open_v2(ReadOnlyUri(path).c_str(), &raw,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    }
    auto db = std::make_shared<Database>(raw);  // closes raw also after a failed open
    auto failed = [&error](int code) {
        error = FromSqlite(code, ERROR_CANTOPEN);
        return nullptr;
    };
    if (rc != SQLITE_OK) return failed(rc);
    if (access == Access::ReadOnly) {
        sqlite3_busy_handler(raw, WaitWhileBusy, nullptr);
        sqlite3_extended_result_codes(raw, 0);
        // Queries answer from what is there; every change is refused.
        return db;
    }
    sqlite3_busy_handler(raw, WaitWhileBusy, nullptr);
    sqlite3_extended_result_codes(raw, 0);
    // Two processes switching a new database to WAL at the same moment can
    // meet in a lock that SQLite answers with SQLITE_BUSY at once, without the
    // busy handler: try again within the same time limit.
    const auto giveUp = std::chrono::steady_clock::now() + BusyTimeout();
    for (;;) {
        rc = sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                          nullptr, nullptr);
        if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rc != SQLITE_OK) return failed(rc);
    // A database that has its tables is opened without a write: a reader
    // must not have to wait for, or fail on, another process's write lock.
    if (HasSchema(raw)) return db;
    Transaction txn(raw);
    if (!txn.Begun()) return failed(txn.BeginCode());
    rc = sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    if (!txn.Commit()) return failed(txn.BeginCode());
    return db;
}

// ---- connections and handles -----------------------------------------------

struct KeyObject {
    std::shared_ptr<Database> db;
    std::int64_t id;
    REGSAM access;
};

struct State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Database>> connections;
    std::unordered_map<HKEY, std::unique_ptr<KeyObject>> handles;
};

State& Registry() {
    static State state;
    return state;
}

std::optional<std::int64_t> RootId(HKEY h) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if (v >= 0x80000000u && v <= 0x80000003u) return static_cast<std::int64_t>(v - 0x80000000u + 1);
    return std::nullopt;
}

// The key a handle stands for: its database, key id and access rights.
LSTATUS Resolve(HKEY h, KeyObject& out) {
    auto& state = Registry();
    std::lock_guard lock(state.mutex);
    if (auto root = RootId(h)) {
        std::string path = win::RegistryDatabasePath();
        auto& db = state.connections[path];
        LSTATUS error = ERROR_SUCCESS;
        if (!db) db = OpenDatabase(path, error);
        if (!db) {
            state.connections.erase(path);
            return error;
        }
        out = KeyObject{db, *root, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto it = state.handles.find(h);
    if (it == state.handles.end()) return ERROR_INVALID_HANDLE;
    out = *it->second;
    return ERROR_SUCCESS;
}

HKEY NewHandle(const KeyObject& key) {
    auto object = std::make_unique<KeyObject>(key);
    HKEY h = reinterpret_cast<HKEY>(object.get());
    auto& state = Registry();
    std::lock_guard lock(state.mutex);
    state.handles.emplace(h, std::move(object));
    return h;
}

LSTATUS Done(LSTATUS result) {
    SetLastError(static_cast<DWORD>(result));
    return result;
}

std::vector<std::string> SplitPath(LPCSTR subKey) {
    std::vector<std::string> parts;
    if (subKey == nullptr) return parts;
    std::string path = subKey;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

std::string ValueName(LPCSTR name) { return name != nullptr ? name : ""; }

bool KeyExists(sqlite3* db, std::int64_t id) {
    Statement s(db, "SELECT 1 FROM keys WHERE id = ?");
    return s.Bind(1, id).Step() == SQLITE_ROW;
}

// The child of `parent` with that name, compared without regard to case.
std::optional<std::int64_t> FindChild(sqlite3* db, std::int64_t parent, const std::string& name,
                                      int& rc) {
    Statement s(db, "SELECT id FROM keys WHERE parent = ? AND name = ?");
    rc = s.Bind(1, parent).Bind(2, name).Step();
    if (rc == SQLITE_ROW) {
        rc = SQLITE_OK;
        return s.Int(0);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    return std::nullopt;
}

// Walks from `start` down the path without creating anything.
LSTATUS Walk(sqlite3* db, std::int64_t start, const std::vector<std::string>& parts,
             std::int64_t& id) {
    id = start;
    if (start > 4 && !KeyExists(db, start)) return ERROR_KEY_DELETED;
    for (const auto& part : parts) {
        int rc;
        auto child = FindChild(db, id, part, rc);
        if (rc != SQLITE_OK) return FromSqlite(rc, ERROR_CANTREAD);
        if (!child) return ERROR_FILE_NOT_FOUND;
        id = *child;
    }
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Hands a value to the caller by the buffer rules of RegQueryValueExA.
LSTATUS FillValue(DWORD type, const std::vector<std::uint8_t>& data, LPDWORD lpType, LPBYTE lpData,
                  LPDWORD lpcbData) {
    const bool addTerminator = IsStringType(type) && (data.empty() || data.back() != 0);
    const std::size_t size = data.size() + (addTerminator ? 1 : 0);
    if (lpType != nullptr) *lpType = type;
    if (lpData == nullptr) {
        if (lpcbData != nullptr) *lpcbData = static_cast<DWORD>(size);
        return ERROR_SUCCESS;
    }
    if (lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (*lpcbData < size) {
        *lpcbData = static_cast<DWORD>(size);
        return ERROR_MORE_DATA;
    }
    if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
    if (addTerminator) lpData[data.size()] = 0;
    *lpcbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

// Copies a name by the buffer rules of RegEnumValueA.
LSTATUS FillName(const std::string& name, LPSTR buffer, LPDWORD cch) {
    if (buffer == nullptr || cch == nullptr) return ERROR_INVALID_PARAMETER;
    if (*cch < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LSTATUS OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, HKEY* phkResult,
                     LPDWORD lpdwDisposition, bool create) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyObject parent;
    if (LSTATUS r = Resolve(hKey, parent); r != ERROR_SUCCESS) return r;
    auto parts = SplitPath(lpSubKey);
    for (const auto& part : parts)
        if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;

    sqlite3* db = parent.db->Handle();
    std::lock_guard lock(parent.db->Mutex());
    std::int64_t id = parent.id;
    bool createdNew = false;
    if (!create) {
        if (LSTATUS r = Walk(db, parent.id, parts, id); r != ERROR_SUCCESS) return r;
    } else {
        Transaction txn(db);
        if (!txn.Begun()) return FromSqlite(txn.BeginCode(), ERROR_CANTWRITE);
        if (parent.id > 4 && !KeyExists(db, parent.id)) return ERROR_KEY_DELETED;
        for (const auto& part : parts) {
            int rc;
            auto child = FindChild(db, id, part, rc);
            if (rc != SQLITE_OK) return FromSqlite(rc, ERROR_CANTWRITE);
            if (child) {
                id = *child;
                continue;
            }
            if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            Statement ins(db, "INSERT INTO keys(parent, name) VALUES(?, ?)");
            rc = ins.Bind(1, id).Bind(2, part).Step();
            if (rc != SQLITE_DONE) return FromSqlite(rc, ERROR_CANTWRITE);
            id = sqlite3_last_insert_rowid(db);
            createdNew = true;
        }
        if (!txn.Commit()) return FromSqlite(txn.BeginCode(), ERROR_CANTWRITE);
    }
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(KeyObject{parent.db, id, samDesired});
    return ERROR_SUCCESS;
}

// Deletes every key below `id` and their values (not `id` itself).
int DeleteBelow(sqlite3* db, std::int64_t id) {
    static constexpr const char* kBelow =
        "WITH RECURSIVE below(id) AS ("
        "  SELECT id FROM keys WHERE parent = ?1"
        "  UNION ALL SELECT k.id FROM keys k JOIN below b ON k.parent = b.id) ";
    Statement vals(db, (std::string(kBelow) + "DELETE FROM vals WHERE key IN below").c_str());
    int rc = vals.Bind(1, id).Step();
    if (rc != SQLITE_DONE) return rc;
    Statement keys(db, (std::string(kBelow) + "DELETE FROM keys WHERE id IN below").c_str());
    return keys.Bind(1, id).Step();
}

int DeleteKeyRow(sqlite3* db, std::int64_t id) {
    Statement vals(db, "DELETE FROM vals WHERE key = ?");
    int rc = vals.Bind(1, id).Step();
    if (rc != SQLITE_DONE) return rc;
    Statement key(db, "DELETE FROM keys WHERE id = ?");
    return key.Bind(1, id).Step();
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, HKEY* phkResult, LPDWORD lpdwDisposition) {
    return Done(OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition, true));
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
    return Done(OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, nullptr, false));
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (RootId(hKey)) return Done(ERROR_SUCCESS);
    auto& state = Registry();
    std::unique_ptr<KeyObject> object;
    {
        std::lock_guard lock(state.mutex);
        auto it = state.handles.find(hKey);
        if (it == state.handles.end()) return Done(ERROR_INVALID_HANDLE);
        object = std::move(it->second);
        state.handles.erase(it);
    }
    return Done(ERROR_SUCCESS);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    if (lpData == nullptr && cbData != 0) return Done(ERROR_INVALID_PARAMETER);
    std::string name = ValueName(lpValueName);
    if (name.size() > kMaxValueNameLength) return Done(ERROR_INVALID_PARAMETER);
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    if (!(key.access & KEY_SET_VALUE)) return Done(ERROR_ACCESS_DENIED);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Transaction txn(db);
    if (!txn.Begun()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    if (key.id > 4 && !KeyExists(db, key.id)) return Done(ERROR_KEY_DELETED);
    Statement s(db,
                "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?) "
                "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    int rc = s.Bind(1, key.id)
                 .Bind(2, name)
                 .Bind(3, std::int64_t{dwType})
                 .BindBlob(4, lpData, cbData)
                 .Step();
    if (rc != SQLITE_DONE) return Done(FromSqlite(rc, ERROR_CANTWRITE));
    if (!txn.Commit()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    return Done(ERROR_SUCCESS);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    if (!(key.access & KEY_QUERY_VALUE)) return Done(ERROR_ACCESS_DENIED);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Statement s(db, "SELECT type, data FROM vals WHERE key = ? AND name = ?");
    int rc = s.Bind(1, key.id).Bind(2, ValueName(lpValueName)).Step();
    if (rc == SQLITE_DONE)
        return Done(key.id > 4 && !KeyExists(db, key.id) ? ERROR_KEY_DELETED
                                                         : ERROR_FILE_NOT_FOUND);
    if (rc != SQLITE_ROW) return Done(FromSqlite(rc, ERROR_CANTREAD));
    return Done(FillValue(static_cast<DWORD>(s.Int(0)), s.Blob(1), lpType, lpData, lpcbData));
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    if (!(key.access & KEY_SET_VALUE)) return Done(ERROR_ACCESS_DENIED);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Statement s(db, "DELETE FROM vals WHERE key = ? AND name = ?");
    int rc = s.Bind(1, key.id).Bind(2, ValueName(lpValueName)).Step();
    if (rc != SQLITE_DONE) return Done(FromSqlite(rc, ERROR_CANTWRITE));
    if (s.Changes() == 0)
        return Done(key.id > 4 && !KeyExists(db, key.id) ? ERROR_KEY_DELETED
                                                         : ERROR_FILE_NOT_FOUND);
    return Done(ERROR_SUCCESS);
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Transaction txn(db);
    if (!txn.Begun()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    std::int64_t id;
    if (LSTATUS r = Walk(db, key.id, SplitPath(lpSubKey), id); r != ERROR_SUCCESS) return Done(r);
    if (id <= 4) return Done(ERROR_ACCESS_DENIED);
    Statement children(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int rc = children.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return Done(ERROR_ACCESS_DENIED);
    if (rc != SQLITE_DONE) return Done(FromSqlite(rc, ERROR_CANTREAD));
    rc = DeleteKeyRow(db, id);
    if (rc != SQLITE_DONE) return Done(FromSqlite(rc, ERROR_CANTWRITE));
    if (!txn.Commit()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    return Done(ERROR_SUCCESS);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Transaction txn(db);
    if (!txn.Begun()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    auto parts = SplitPath(lpSubKey);
    std::int64_t id;
    if (LSTATUS r = Walk(db, key.id, parts, id); r != ERROR_SUCCESS) return Done(r);
    int rc = DeleteBelow(db, id);
    if (rc == SQLITE_DONE) {
        if (parts.empty()) {
            Statement vals(db, "DELETE FROM vals WHERE key = ?");
            rc = vals.Bind(1, id).Step();
        } else {
            rc = DeleteKeyRow(db, id);
        }
    }
    if (rc != SQLITE_DONE) return Done(FromSqlite(rc, ERROR_CANTWRITE));
    if (!txn.Commit()) return Done(FromSqlite(txn.BeginCode(), ERROR_CANTWRITE));
    return Done(ERROR_SUCCESS);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    if (!(key.access & KEY_QUERY_VALUE)) return Done(ERROR_ACCESS_DENIED);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Statement s(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    int rc = s.Bind(1, key.id).Bind(2, std::int64_t{dwIndex}).Step();
    if (rc == SQLITE_DONE)
        return Done(key.id > 4 && !KeyExists(db, key.id) ? ERROR_KEY_DELETED : ERROR_NO_MORE_ITEMS);
    if (rc != SQLITE_ROW) return Done(FromSqlite(rc, ERROR_CANTREAD));
    if (LSTATUS r = FillName(s.Text(0), lpValueName, lpcchValueName); r != ERROR_SUCCESS)
        return Done(r);
    if (lpData == nullptr && lpcbData == nullptr) {
        if (lpType != nullptr) *lpType = static_cast<DWORD>(s.Int(1));
        return Done(ERROR_SUCCESS);
    }
    return Done(FillValue(static_cast<DWORD>(s.Int(1)), s.Blob(2), lpType, lpData, lpcbData));
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                      LPSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime) {
    if (lpClass != nullptr || lpcchClass != nullptr || lpftLastWriteTime != nullptr)
        return Done(ERROR_INVALID_PARAMETER);
    KeyObject key;
    if (LSTATUS r = Resolve(hKey, key); r != ERROR_SUCCESS) return Done(r);
    if (!(key.access & KEY_ENUMERATE_SUB_KEYS)) return Done(ERROR_ACCESS_DENIED);
    sqlite3* db = key.db->Handle();
    std::lock_guard lock(key.db->Mutex());
    Statement s(db, "SELECT name FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
    int rc = s.Bind(1, key.id).Bind(2, std::int64_t{dwIndex}).Step();
    if (rc == SQLITE_DONE)
        return Done(key.id > 4 && !KeyExists(db, key.id) ? ERROR_KEY_DELETED : ERROR_NO_MORE_ITEMS);
    if (rc != SQLITE_ROW) return Done(FromSqlite(rc, ERROR_CANTREAD));
    return Done(FillName(s.Text(0), lpName, lpcchName));
}

namespace win {

std::string RegistryDatabasePath() { return MachineRoot() + "/registry.db"; }

void CloseRegistry() {
    auto& state = Registry();
    std::lock_guard lock(state.mutex);
    state.handles.clear();
    state.connections.clear();
}

}  // namespace win
