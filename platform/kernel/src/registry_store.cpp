// The registry's store. Layout of <root>/registry.db:
//   keys(id, parent, name, fold, volatile, class, written)
//   vals(id, key, name, fold, type, data)
//   stamps(hive, n): commits to each hive (1 machine, 2 users), for the
//   hive change stamps of other processes
// and <root>/registry.commits: two 64-bit counters, of commits begun and
// ended (CommitBeacon).
// Key 1 is the machine hive (HKEY_LOCAL_MACHINE), key 2 the users' root
// (HKEY_USERS); parent 0 marks them. `fold` is the case-folded name as
// UTF-16BE bytes, so that its byte order is the order of the folded code
// units: subkeys enumerate in that order, values in insertion order (id).
// Ids are never reused, so a handle to a deleted key cannot reach a new one.
#include "registry_store.h"
#include "text_internal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/registry.h"

namespace plat::registry::detail {

// ---------------------------------------------------------------- text

// Windows' simple upper-case mapping of one code unit, shared with the
// kernel's text functions.
char16_t FoldUnit(char16_t c) { return plat::text::ToUpper(c); }

std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = FoldUnit(c);
    return out;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp = b;
        size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (i + extra >= text.size()) extra = 0;  // truncated sequence: take the byte alone
        if (extra) cp = b & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

namespace {

std::string FoldKey(std::u16string_view name) {
    std::string out;
    out.reserve(name.size() * 2);
    for (char16_t c : name) {
        c = FoldUnit(c);
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------- SQLite

constexpr int64_t kMachineKey = 1;
constexpr int64_t kUsersKey = 2;
constexpr int kBusyTimeoutMs = 20000;
const BYTE kEmpty = 0;  // a non-null pointer for empty blobs (null binds NULL)

// Prepared statements of the process's connection, kept between calls: a
// one-page job makes thousands of registry calls, and preparing each
// statement afresh was a third of their cost. Touched only with the state's
// lock held, as the connection is; other connections (a machine's database
// opened read-only for one read, the restart's) prepare as before.
struct StatementCache {
    std::atomic<sqlite3*> db{nullptr};
    std::unordered_map<std::string_view, sqlite3_stmt*> idle;  // keys view each statement's own text

    // Forgets every statement; `finalize` false for a connection inherited
    // through fork, which this process must not touch.
    void Clear(bool finalize) {
        if (finalize)
            for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
        idle.clear();
        db.store(nullptr);
    }
};

StatementCache& statements() {
    static auto* cache = new StatementCache;  // outlives static destructors of callers
    return *cache;
}

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        StatementCache& cache = statements();
        if (db && db == cache.db.load(std::memory_order_relaxed)) {
            cached_ = true;
            if (auto it = cache.idle.find(std::string_view(sql)); it != cache.idle.end()) {
                stmt_ = it->second;
                cache.idle.erase(it);
                return;
            }
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
                stmt_ = nullptr;
            return;
        }
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Stmt() {
        if (!stmt_) return;
        if (cached_) {
            // Reset at once: a statement left stepped would keep its read
            // transaction open and see no other process's commits.
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            // The same text in use twice at once: the second copy goes.
            if (statements().idle.emplace(std::string_view(sqlite3_sql(stmt_)), stmt_).second) return;
        }
        sqlite3_finalize(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Stmt& Int(int i, int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Stmt& Text(int i, const std::string& v) {
        if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const void* data, size_t size) {
        if (stmt_) sqlite3_bind_blob64(stmt_, i, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const std::string& v) { return Blob(i, v.data(), v.size()); }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

    int64_t ColInt(int c) { return sqlite3_column_int64(stmt_, c); }
    std::string ColText(int c) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, c))) : std::string();
    }
    std::vector<BYTE> ColBlob(int c) {
        auto p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, c));
        int n = sqlite3_column_bytes(stmt_, c);
        return p && n > 0 ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// One statement without rows through the cache (transaction control).
bool Run(sqlite3* db, const char* sql) { return Stmt(db, sql).Step() == SQLITE_DONE; }

// The two hives a write can touch, as a mask: caches of one hive's keys
// (the spooler's printers below HKEY_LOCAL_MACHINE) keep their copies
// while another hive is written (a user's settings below HKEY_USERS).
constexpr unsigned kMachineHiveBit = 1, kUsersHiveBit = 2, kBothHives = 3;

// Write transactions this process began, in all and per hive: a part of
// ChangeStamp, so that a cache sees this process's own writes (the data
// version shows only other connections' commits).
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_hiveWrites[2]{};

// A read transaction around the several statements of one call (a path of
// seven keys is seven look-ups): each statement alone would take and drop
// the database's read lock, two system calls each. Ended when the call
// returns, so the next call sees other processes' commits; a write begun
// inside the call ends it first. Used with the state's lock held.
class ReadTxn;
thread_local ReadTxn* g_readTxn = nullptr;

class ReadTxn {
public:
    explicit ReadTxn(sqlite3* db) : db_(db) {
        if (db_ && !g_readTxn && sqlite3_get_autocommit(db_) && Run(db_, "BEGIN")) {
            open_ = true;
            g_readTxn = this;
        }
    }
    ~ReadTxn() { End(); }
    ReadTxn(const ReadTxn&) = delete;
    ReadTxn& operator=(const ReadTxn&) = delete;
    sqlite3* db() const { return db_; }
    void End() {
        if (!open_) return;
        open_ = false;
        g_readTxn = nullptr;
        if (!Run(db_, "COMMIT")) Run(db_, "ROLLBACK");
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

// Commits to a machine's database, counted where every process of the
// machine sees them without reading the database: <root>/registry.commits
// holds the number of commits begun and the number ended. A process that
// finds both equal, and equal to what they were at its last look, knows
// that nothing was committed since and skips the read transaction a look
// costs (several system calls); otherwise it reads the database's data
// version as before. A writer that died inside a commit leaves the two
// unequal, and every look then reads the database.
class CommitBeacon {
public:
    CommitBeacon() = default;
    CommitBeacon(const CommitBeacon&) = delete;
    CommitBeacon& operator=(const CommitBeacon&) = delete;
    ~CommitBeacon() { Unmap(); }

    // False when the file cannot be opened for writing: no commit may then
    // be made, since the other processes would never hear of it.
    bool Map(const std::string& root) {
        Unmap();
        const int fd = ::open((root + "/registry.commits").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        struct stat st {};
        void* at = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_size >= static_cast<off_t>(kBytes) || ::ftruncate(fd, kBytes) == 0))
            at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (at == MAP_FAILED) return false;
        counts_ = static_cast<std::atomic<uint64_t>*>(at);
        return true;
    }
    void Unmap() {
        if (counts_) ::munmap(counts_, kBytes);
        counts_ = nullptr;
    }
    bool mapped() const { return counts_ != nullptr; }

    void Begin() { counts_[0].fetch_add(1); }
    void End() { counts_[1].fetch_add(1); }
    // The number of commits ended, when none is under way. Ended is read
    // first: a commit begun after it leaves begun ahead of it.
    std::optional<uint64_t> Settled() const {
        if (!counts_) return std::nullopt;
        const uint64_t ended = counts_[1].load();
        const uint64_t begun = counts_[0].load();
        if (begun != ended) return std::nullopt;
        return ended;
    }

private:
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters shared between processes");
    static constexpr size_t kBytes = 2 * sizeof(uint64_t);
    std::atomic<uint64_t>* counts_ = nullptr;
};

// A write transaction. IMMEDIATE takes the write lock at once (waiting
// through the busy timeout), so a read never has to be upgraded later.
// Its commit counts it in the database's per-hive stamps, so that other
// processes learn which hive changed, and in the machine's commit beacon.
class WriteTxn {
public:
    WriteTxn(sqlite3* db, CommitBeacon& beacon, unsigned hives) : db_(db), beacon_(beacon), hives_(hives) {
        if (g_readTxn && g_readTxn->db() == db) g_readTxn->End();
        open_ = beacon_.mapped() && Run(db, "BEGIN IMMEDIATE");
        g_writes.fetch_add(1);
        for (int h = 0; h < 2; ++h)
            if (hives_ & (1u << h)) g_hiveWrites[h].fetch_add(1);
    }
    ~WriteTxn() {
        if (open_) Run(db_, "ROLLBACK");
    }
    bool ok() const { return open_; }
    bool Commit() {
        if (!open_) return false;
        open_ = false;
        bool ok = true;
        for (int h = 0; h < 2 && ok; ++h) {
            if (!(hives_ & (1u << h))) continue;
            Stmt s(db_, "INSERT INTO stamps (hive, n) VALUES (?1, 1) ON CONFLICT (hive) DO UPDATE SET n = n + 1");
            ok = s.Int(1, h + 1).Step() == SQLITE_DONE;
        }
        if (ok) {
            beacon_.Begin();
            ok = Run(db_, "COMMIT");
            beacon_.End();
            if (ok) return true;
        }
        Run(db_, "ROLLBACK");
        return false;
    }

private:
    sqlite3* db_;
    CommitBeacon& beacon_;
    unsigned hives_;
    bool open_ = false;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold BLOB NOT NULL,"
    " volatile INTEGER NOT NULL DEFAULT 0,"
    " class TEXT NOT NULL DEFAULT '',"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE (parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (key, fold));"
    "CREATE TABLE IF NOT EXISTS stamps ("
    " hive INTEGER PRIMARY KEY,"
    " n INTEGER NOT NULL);";

LONG OpenDatabase(const std::string& root, sqlite3** out, CommitBeacon& beacon) {
    *out = nullptr;
    if (root.empty()) return ERROR_FILE_NOT_FOUND;  // no machine: KORV_MACHINE unset
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (!beacon.Map(root)) return ERROR_REGISTRY_IO_FAILED;
    sqlite3* db = nullptr;
    std::string path = root + "/registry.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return ERROR_REGISTRY_IO_FAILED;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    bool ok = Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "PRAGMA synchronous=NORMAL");
    if (ok) {
        WriteTxn txn(db, beacon, 0);  // a new connection moves every stamp of its own
        ok = txn.ok() && Exec(db, kSchema);
        for (auto [id, name] : {std::pair<int64_t, const char16_t*>{kMachineKey, u"MACHINE"}, {kUsersKey, u"USER"}}) {
            if (!ok) break;
            Stmt s(db, "INSERT OR IGNORE INTO keys (id, parent, name, fold) VALUES (?1, 0, ?2, ?3)");
            ok = s.Int(1, id).Text(2, ToUtf8(name)).Blob(3, FoldKey(name)).Step() == SQLITE_DONE;
        }
        ok = ok && txn.Commit();
    }
    if (!ok) {
        sqlite3_close_v2(db);
        return ERROR_REGISTRY_IO_FAILED;
    }
    *out = db;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- state

// Which part of the registry a key lies in decides who may write it:
// administrators everywhere, standard users only in their own hive.
enum class Zone { Machine, Users, OwnHive, OtherHive };

unsigned HiveBit(Zone zone) { return zone == Zone::Machine ? kMachineHiveBit : kUsersHiveBit; }

struct OpenKeyEntry {
    int64_t id;
    REGSAM access;
    Zone zone;
    uint64_t generation;
};

struct Ref {
    int64_t id = 0;
    REGSAM access = 0;
    Zone zone = Zone::Machine;
    bool predefined = false;
};

// HKEY values of open keys: multiples of 4 well away from kernel handles and
// below the predefined keys, never reused within the process.
constexpr uint32_t kFirstKeyHandle = 0x40000000;

struct State {
    std::mutex lock;
    sqlite3* db = nullptr;
    std::string root;
    pid_t pid = 0;
    uint64_t generation = 0;  // changes with the machine; older HKEYs die
    std::unordered_map<uint32_t, OpenKeyEntry> keys;
    uint32_t next = kFirstKeyHandle;
    // ChangeStamp: raised by this process's writes, and when the
    // connection's data version shows another connection's commit.
    uint64_t stamp = 1;
    int64_t dataVersion = -1;
    CommitBeacon beacon;
    uint64_t beaconSeen = 0;  // its count of commits at the last look
    // Per hive: the database's count of commits to it as last read, and how
    // often it was seen to move (another connection wrote that hive).
    int64_t hiveCommits[2] = {-1, -1};
    uint64_t hiveMoves[2] = {0, 0};
    uint64_t commitsSeen = 0;  // times the data version was seen to move
};

State& state() {
    static State* s = new State;  // outlives static destructors of callers
    return *s;
}

// Opens (or re-opens after a change of machine or a fork) the process's
// connection. Called with the state locked.
LONG Connect(State& s) {
    std::string root = machine::Root();
    pid_t pid = getpid();
    if (s.db && s.root == root && s.pid == pid) return ERROR_SUCCESS;
    if (s.db) {
        // A connection inherited through fork belongs to the parent: SQLite
        // forbids using it here, and closing it could drop the parent's locks.
        statements().Clear(s.pid == pid);
        if (s.pid == pid) sqlite3_close_v2(s.db);
        s.db = nullptr;
    }
    if (s.root != root) {
        s.root = root;
        ++s.generation;
    }
    s.pid = pid;
    ++s.stamp;  // a new connection: whatever was read before may be stale
    s.dataVersion = -1;
    LONG rc = OpenDatabase(root, &s.db, s.beacon);
    if (rc == ERROR_SUCCESS) statements().db.store(s.db);
    return rc;
}

thread_local int t_systemScopes = 0;

bool Writable(Zone zone) { return zone == Zone::OwnHive || t_systemScopes > 0 || machine::IsAdministrator(); }

Zone ChildZone(Zone parent, const std::u16string& first) {
    if (parent != Zone::Users) return parent;
    return Fold(first) == Fold(machine::CurrentUser()) ? Zone::OwnHive : Zone::OtherHive;
}

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

LONG Grant(REGSAM sam, Zone zone, REGSAM* granted) {
    bool mayWrite = Writable(zone);
    sam &= ~REGSAM(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (sam & MAXIMUM_ALLOWED) sam = (sam & ~REGSAM(MAXIMUM_ALLOWED)) | (mayWrite ? KEY_ALL_ACCESS : KEY_READ);
    if (sam & GENERIC_READ) sam |= KEY_READ;
    if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
    if (sam & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
    sam &= ~REGSAM(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if ((sam & kWriteRights) && !mayWrite) return ERROR_ACCESS_DENIED;
    *granted = sam;
    return ERROR_SUCCESS;
}

LONG SplitPath(std::u16string_view path, std::vector<std::u16string>* parts) {
    parts->clear();
    if (!path.empty() && path[0] == u'\\') return ERROR_BAD_PATHNAME;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > pos) parts->emplace_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return ERROR_SUCCESS;
}

// The child of `parent` with the name, or 0 when there is none (or -1 on a
// database error).
int64_t FindChild(sqlite3* db, int64_t parent, std::u16string_view name) {
    Stmt s(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    int rc = s.Int(1, parent).Blob(2, FoldKey(name)).Step();
    if (rc == SQLITE_ROW) return s.ColInt(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

bool KeyExists(sqlite3* db, int64_t id) {
    Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
    return s.Int(1, id).Step() == SQLITE_ROW;
}

bool KeyVolatile(sqlite3* db, int64_t id) {
    Stmt s(db, "SELECT volatile FROM keys WHERE id = ?1");
    return s.Int(1, id).Step() == SQLITE_ROW && s.ColInt(0) != 0;
}

bool TouchKey(sqlite3* db, int64_t id) {
    Stmt s(db, "UPDATE keys SET written = ?1 WHERE id = ?2");
    return s.Int(1, int64_t(clock::NowFileTime())).Int(2, id).Step() == SQLITE_DONE;
}

// Inserts a child key; answers its id or 0.
int64_t InsertKey(sqlite3* db, int64_t parent, const std::u16string& name, bool isVolatile,
                  std::u16string_view cls) {
    Stmt s(db, "INSERT INTO keys (parent, name, fold, volatile, class, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.Int(1, parent).Text(2, ToUtf8(name)).Blob(3, FoldKey(name)).Int(4, isVolatile ? 1 : 0);
    s.Text(5, ToUtf8(cls)).Int(6, int64_t(clock::NowFileTime()));
    if (s.Step() != SQLITE_DONE || !TouchKey(db, parent)) return 0;
    return sqlite3_last_insert_rowid(db);
}

// The key at a path below `parent`, created with its missing parents
// (non-volatile) when absent. For the keys behind predefined handles.
LONG EnsurePath(sqlite3* db, int64_t parent, std::initializer_list<std::u16string> path, int64_t* id) {
    int64_t at = parent;
    bool complete = true;
    for (const auto& name : path) {
        int64_t child = FindChild(db, at, name);
        if (child < 0) return ERROR_REGISTRY_IO_FAILED;
        if (child == 0) {
            complete = false;
            break;
        }
        at = child;
    }
    if (complete) {
        *id = at;
        return ERROR_SUCCESS;
    }
    WriteTxn txn(db, state().beacon, parent == kUsersKey ? kUsersHiveBit : kMachineHiveBit);
    if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
    at = parent;
    for (const auto& name : path) {
        int64_t child = FindChild(db, at, name);
        if (child < 0) return ERROR_REGISTRY_IO_FAILED;
        if (child == 0 && (child = InsertKey(db, at, name, false, {})) == 0) return ERROR_REGISTRY_IO_FAILED;
        at = child;
    }
    if (!txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
    *id = at;
    return ERROR_SUCCESS;
}

// The predefined key number (0x80000000 + n) or -1.
int PredefinedIndex(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    uint64_t high = uint64_t(v) >> 32;
    if (high != 0 && high != 0xFFFFFFFFu) return -1;
    auto low = uint32_t(v);
    if (low < 0x80000000u || low > 0x80000006u) return -1;
    return int(low - 0x80000000u);
}

LONG ResolvePredefined(sqlite3* db, int index, Ref* ref) {
    ref->predefined = true;
    LONG rc = ERROR_SUCCESS;
    switch (index) {
    case 0:  // HKEY_CLASSES_ROOT
        ref->zone = Zone::Machine;
        rc = EnsurePath(db, kMachineKey, {u"Software", u"Classes"}, &ref->id);
        break;
    case 1:  // HKEY_CURRENT_USER
        ref->zone = Zone::OwnHive;
        rc = EnsurePath(db, kUsersKey, {machine::CurrentUser()}, &ref->id);
        break;
    case 2:  // HKEY_LOCAL_MACHINE
        ref->zone = Zone::Machine;
        ref->id = kMachineKey;
        break;
    case 3:  // HKEY_USERS
        ref->zone = Zone::Users;
        ref->id = kUsersKey;
        break;
    case 5:  // HKEY_CURRENT_CONFIG
        ref->zone = Zone::Machine;
        rc = EnsurePath(db, kMachineKey, {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"},
                        &ref->id);
        break;
    default:
        return ERROR_INVALID_HANDLE;
    }
    ref->access = Writable(ref->zone) ? REGSAM(KEY_ALL_ACCESS) : REGSAM(KEY_READ);
    return rc;
}

// Connects and resolves a handle. Called with the state locked.
LONG Resolve(State& s, HKEY key, Ref* ref) {
    LONG rc = Connect(s);
    if (rc != ERROR_SUCCESS) return rc;
    int index = PredefinedIndex(key);
    if (index >= 0) return ResolvePredefined(s.db, index, ref);
    auto v = reinterpret_cast<uintptr_t>(key);
    auto it = v <= 0xFFFFFFFFu ? s.keys.find(uint32_t(v)) : s.keys.end();
    if (it == s.keys.end() || it->second.generation != s.generation) return ERROR_INVALID_HANDLE;
    ref->id = it->second.id;
    ref->access = it->second.access;
    ref->zone = it->second.zone;
    ref->predefined = false;
    return KeyExists(s.db, ref->id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Walks existing keys from `base`; `depth` receives how many components
// exist (all of them when the answer is ERROR_SUCCESS).
LONG Walk(sqlite3* db, const Ref& base, const std::vector<std::u16string>& parts, Ref* out, size_t* depth) {
    Ref at = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 0) at.zone = ChildZone(base.zone, parts[0]);
        int64_t child = FindChild(db, at.id, parts[i]);
        if (child < 0) return ERROR_REGISTRY_IO_FAILED;
        if (child == 0) {
            *out = at;
            if (depth) *depth = i;
            return ERROR_FILE_NOT_FOUND;
        }
        at.id = child;
        at.predefined = false;
    }
    *out = at;
    if (depth) *depth = parts.size();
    return ERROR_SUCCESS;
}

HKEY NewHandle(State& s, const Ref& ref, REGSAM access) {
    uint32_t value = s.next;
    s.next += 4;
    if (s.next >= 0x80000000u) s.next = kFirstKeyHandle;  // a billion opens: wrap rather than overflow
    s.keys[value] = OpenKeyEntry{ref.id, access, ref.zone, s.generation};
    return reinterpret_cast<HKEY>(uintptr_t(value));
}

bool InjectedWriteFailure() { return faults::ShouldFail(faults::Kind::RegistryWrite); }

// Runs `body(state, key)` with the state locked and the handle resolved,
// once the handle is known to carry the rights `need`.
template <class Body>
LONG WithKey(HKEY key, REGSAM need, Body body) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (LONG rc = Connect(s); rc != ERROR_SUCCESS) return rc;
    ReadTxn txn(s.db);
    Ref ref;
    LONG rc = Resolve(s, key, &ref);
    if (rc != ERROR_SUCCESS) return rc;
    if ((ref.access & need) != need) return ERROR_ACCESS_DENIED;
    return body(s, ref);
}

// The existing key that a handle and a path below it name; under the lock.
LONG FindKey(State& s, HKEY key, std::u16string_view subkey, Ref* target) {
    Ref base;
    LONG rc = Resolve(s, key, &base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> parts;
    if ((rc = SplitPath(subkey, &parts)) != ERROR_SUCCESS) return rc;
    return Walk(s.db, base, parts, target, nullptr);
}

// A value row selected as (name, type, data).
LONG ReadValueRow(Stmt& q, int step, LONG none, ValueRecord* out) {
    if (step == SQLITE_DONE) return none;
    if (step != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    out->name = FromUtf8(q.ColText(0));
    out->type = DWORD(q.ColInt(1));
    out->data = q.ColBlob(2);
    return ERROR_SUCCESS;
}

}  // namespace

bool IsPredefined(HKEY key) { return PredefinedIndex(key) >= 0; }

// ---------------------------------------------------------------- keys

LONG OpenKey(HKEY parent, std::u16string_view subkey, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (LONG rc = Connect(s); rc != ERROR_SUCCESS) return rc;
    ReadTxn txn(s.db);
    Ref target;
    LONG rc = FindKey(s, parent, subkey, &target);
    if (rc != ERROR_SUCCESS) return rc;
    REGSAM granted = 0;
    if ((rc = Grant(sam, target.zone, &granted)) != ERROR_SUCCESS) return rc;
    *result = NewHandle(s, target, granted);
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY parent, std::u16string_view subkey, std::u16string_view cls, DWORD options, REGSAM sam,
               HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & REG_OPTION_CREATE_LINK) return ERROR_INVALID_PARAMETER;  // symbolic links are not kept
    const bool wantVolatile = (options & REG_OPTION_VOLATILE) != 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Ref base;
    LONG rc = Resolve(s, parent, &base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> parts;
    if ((rc = SplitPath(subkey, &parts)) != ERROR_SUCCESS) return rc;
    for (const auto& part : parts) {
        if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    }
    const Zone zone = parts.empty() ? base.zone : ChildZone(base.zone, parts[0]);
    Ref target;
    size_t depth = 0;
    rc = Walk(s.db, base, parts, &target, &depth);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    REGSAM granted = 0;
    if ((rc = Grant(sam, zone, &granted)) != ERROR_SUCCESS) return rc;
    bool exists = depth == parts.size();
    if (!exists && !Writable(zone)) return ERROR_ACCESS_DENIED;
    if (InjectedWriteFailure()) return ERROR_REGISTRY_IO_FAILED;
    if (!exists) {
        // Walk again inside the transaction: another process may have
        // created part of the path meanwhile.
        WriteTxn txn(s.db, s.beacon, HiveBit(zone));
        if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
        if ((rc = Walk(s.db, base, parts, &target, &depth)) == ERROR_FILE_NOT_FOUND) {
            if (!KeyExists(s.db, target.id)) return ERROR_KEY_DELETED;
            if (KeyVolatile(s.db, target.id) && !wantVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
            for (size_t i = depth; i < parts.size(); ++i) {
                bool last = i + 1 == parts.size();
                target.id = InsertKey(s.db, target.id, parts[i], wantVolatile, last ? cls : std::u16string_view());
                if (target.id == 0) return ERROR_REGISTRY_IO_FAILED;
            }
            if (!txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
        } else if (rc == ERROR_SUCCESS) {
            exists = true;
        } else {
            return rc;
        }
    }
    target.zone = zone;
    *result = NewHandle(s, target, granted);
    if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LONG CloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto v = reinterpret_cast<uintptr_t>(key);
    auto it = v <= 0xFFFFFFFFu ? s.keys.find(uint32_t(v)) : s.keys.end();
    if (it == s.keys.end()) return ERROR_INVALID_HANDLE;
    s.keys.erase(it);
    return ERROR_SUCCESS;
}

LONG FlushKey(HKEY key) {
    // Every change is committed when its call returns; nothing to flush.
    return WithKey(key, 0, [](State&, const Ref&) { return LONG(ERROR_SUCCESS); });
}

LONG DeleteKey(HKEY key, std::u16string_view subkey) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Ref target;
    LONG rc = FindKey(s, key, subkey, &target);
    if (rc != ERROR_SUCCESS) return rc;
    // The roots, the hives below HKEY_USERS and the keys behind predefined
    // handles are not deleted.
    if (target.predefined || target.id == kMachineKey || target.id == kUsersKey) return ERROR_ACCESS_DENIED;
    {
        Stmt p(s.db, "SELECT parent FROM keys WHERE id = ?1");
        if (p.Int(1, target.id).Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        if (p.ColInt(0) == kUsersKey) return ERROR_ACCESS_DENIED;
    }
    if (!Writable(target.zone)) return ERROR_ACCESS_DENIED;
    Stmt child(s.db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    if (child.Int(1, target.id).Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // as Windows: subkeys first
    if (InjectedWriteFailure()) return ERROR_REGISTRY_IO_FAILED;

    WriteTxn txn(s.db, s.beacon, HiveBit(target.zone));
    if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
    Stmt again(s.db, "SELECT parent, (SELECT COUNT(*) FROM keys WHERE parent = ?1) FROM keys WHERE id = ?1");
    int step = again.Int(1, target.id).Step();
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? ERROR_KEY_DELETED : ERROR_REGISTRY_IO_FAILED;
    if (again.ColInt(1) != 0) return ERROR_ACCESS_DENIED;
    int64_t parentId = again.ColInt(0);
    Stmt dv(s.db, "DELETE FROM vals WHERE key = ?1");
    Stmt dk(s.db, "DELETE FROM keys WHERE id = ?1");
    if (dv.Int(1, target.id).Step() != SQLITE_DONE || dk.Int(1, target.id).Step() != SQLITE_DONE ||
        !TouchKey(s.db, parentId) || !txn.Commit())
        return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
}

LONG EnumKey(HKEY key, DWORD index, SubkeyRecord* out) {
    return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](State& s, const Ref& ref) -> LONG {
        Stmt q(s.db, "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
        int step = q.Int(1, ref.id).Int(2, index).Step();
        if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
        if (step != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        out->name = FromUtf8(q.ColText(0));
        out->cls = FromUtf8(q.ColText(1));
        out->writeTime = uint64_t(q.ColInt(2));
        return ERROR_SUCCESS;
    });
}

LONG QueryInfo(HKEY key, KeyInfo* out) {
    return WithKey(key, KEY_QUERY_VALUE, [&](State& s, const Ref& ref) -> LONG {
        *out = KeyInfo{};
        Stmt self(s.db, "SELECT class, written FROM keys WHERE id = ?1");
        if (self.Int(1, ref.id).Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        out->cls = FromUtf8(self.ColText(0));
        out->writeTime = uint64_t(self.ColInt(1));
        Stmt subs(s.db, "SELECT length(fold) / 2, class FROM keys WHERE parent = ?1");
        subs.Int(1, ref.id);
        int step;
        while ((step = subs.Step()) == SQLITE_ROW) {
            ++out->subkeys;
            out->maxSubkeyLen = std::max(out->maxSubkeyLen, DWORD(subs.ColInt(0)));
            out->maxClassLen = std::max(out->maxClassLen, DWORD(FromUtf8(subs.ColText(1)).size()));
        }
        if (step != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        Stmt vals(s.db,
                  "SELECT COUNT(*), COALESCE(MAX(length(fold)), 0) / 2, COALESCE(MAX(length(data)), 0) "
                  "FROM vals WHERE key = ?1");
        if (vals.Int(1, ref.id).Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        out->values = DWORD(vals.ColInt(0));
        out->maxValueNameLen = DWORD(vals.ColInt(1));
        out->maxValueLen = DWORD(vals.ColInt(2));
        return ERROR_SUCCESS;
    });
}

// ---------------------------------------------------------------- values

LONG QueryValue(HKEY key, std::u16string_view name, ValueRecord* out) {
    return WithKey(key, KEY_QUERY_VALUE, [&](State& s, const Ref& ref) {
        Stmt q(s.db, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
        return ReadValueRow(q, q.Int(1, ref.id).Blob(2, FoldKey(name)).Step(), ERROR_FILE_NOT_FOUND, out);
    });
}

LONG EnumValue(HKEY key, DWORD index, ValueRecord* out) {
    return WithKey(key, KEY_QUERY_VALUE, [&](State& s, const Ref& ref) {
        Stmt q(s.db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        return ReadValueRow(q, q.Int(1, ref.id).Int(2, index).Step(), ERROR_NO_MORE_ITEMS, out);
    });
}

LONG SetValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
    if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
    if (!data && size) return ERROR_NOACCESS;
    return WithKey(key, KEY_SET_VALUE, [&](State& s, const Ref& ref) -> LONG {
        if (InjectedWriteFailure()) return ERROR_REGISTRY_IO_FAILED;
        WriteTxn txn(s.db, s.beacon, HiveBit(ref.zone));
        if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
        if (!KeyExists(s.db, ref.id)) return ERROR_KEY_DELETED;
        // An existing value keeps its place in the enumeration and its name's case.
        Stmt up(s.db,
                "INSERT INTO vals (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT (key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        up.Int(1, ref.id).Text(2, ToUtf8(name)).Blob(3, FoldKey(name)).Int(4, type).Blob(5, data, size);
        if (up.Step() != SQLITE_DONE || !TouchKey(s.db, ref.id) || !txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY key, std::u16string_view name) {
    return WithKey(key, KEY_SET_VALUE, [&](State& s, const Ref& ref) -> LONG {
        if (InjectedWriteFailure()) return ERROR_REGISTRY_IO_FAILED;
        WriteTxn txn(s.db, s.beacon, HiveBit(ref.zone));
        if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
        Stmt del(s.db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
        if (del.Int(1, ref.id).Blob(2, FoldKey(name)).Step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        if (sqlite3_changes(s.db) == 0) return ERROR_FILE_NOT_FOUND;
        if (!TouchKey(s.db, ref.id) || !txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
        return ERROR_SUCCESS;
    });
}

}  // namespace plat::registry::detail

// ---------------------------------------------------------------- plat interface

namespace plat::registry {

std::string DatabasePath(const std::string& root) {
    std::string r = root.empty() ? machine::Root() : root;
    return r.empty() ? std::string() : r + "/registry.db";
}

LONG DropVolatileKeys(const std::string& root) {
    std::string r = root.empty() ? machine::Root() : root;
    sqlite3* db = nullptr;
    detail::CommitBeacon beacon;
    LONG rc = detail::OpenDatabase(r, &db, beacon);
    if (rc != ERROR_SUCCESS) return rc;
    bool ok;
    {
        detail::WriteTxn txn(db, beacon, detail::kBothHives);
        ok = txn.ok() &&
             detail::Exec(db, "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile <> 0);"
                              "DELETE FROM keys WHERE volatile <> 0;") &&
             txn.Commit();
    }
    sqlite3_close_v2(db);
    return ok ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

namespace {

// Opens another machine's database read-only (and without creating
// anything) for one read, finds the key below HKEY_LOCAL_MACHINE and runs
// `read` on it.
template <class Read>
LONG WithMachineKey(const std::string& root, std::u16string_view keyPath, Read read) {
    std::string path = DatabasePath(root);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return ERROR_FILE_NOT_FOUND;
    }
    sqlite3_busy_timeout(db, detail::kBusyTimeoutMs);
    LONG rc = ERROR_SUCCESS;
    std::vector<std::u16string> parts;
    int64_t key = detail::kMachineKey;
    if (detail::SplitPath(keyPath, &parts) != ERROR_SUCCESS) rc = ERROR_BAD_PATHNAME;
    for (size_t i = 0; rc == ERROR_SUCCESS && i < parts.size(); ++i) {
        key = detail::FindChild(db, key, parts[i]);
        if (key <= 0) rc = key == 0 ? ERROR_FILE_NOT_FOUND : ERROR_REGISTRY_IO_FAILED;
    }
    if (rc == ERROR_SUCCESS) rc = read(db, key);
    sqlite3_close_v2(db);
    return rc;
}

}  // namespace

LONG ReadMachineValue(const std::string& root, std::u16string_view keyPath, std::u16string_view name, DWORD* type,
                      std::vector<BYTE>* data) {
    return WithMachineKey(root, keyPath, [&](sqlite3* db, int64_t key) -> LONG {
        detail::Stmt q(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
        int step = q.Int(1, key).Blob(2, detail::FoldKey(name)).Step();
        if (step != SQLITE_ROW) return step == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ERROR_REGISTRY_IO_FAILED;
        if (type) *type = static_cast<DWORD>(q.ColInt(0));
        if (data) *data = q.ColBlob(1);
        return ERROR_SUCCESS;
    });
}

LONG ReadMachineKey(const std::string& root, std::u16string_view keyPath, std::vector<std::u16string>* subkeys,
                    std::vector<MachineValue>* values) {
    return WithMachineKey(root, keyPath, [&](sqlite3* db, int64_t key) -> LONG {
        if (subkeys) {
            subkeys->clear();
            detail::Stmt q(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
            q.Int(1, key);
            int step;
            while ((step = q.Step()) == SQLITE_ROW) subkeys->push_back(detail::FromUtf8(q.ColText(0)));
            if (step != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
        if (values) {
            values->clear();
            detail::Stmt q(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
            q.Int(1, key);
            int step;
            while ((step = q.Step()) == SQLITE_ROW)
                values->push_back({detail::FromUtf8(q.ColText(0)), static_cast<DWORD>(q.ColInt(1)), q.ColBlob(2)});
            if (step != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
        return ERROR_SUCCESS;
    });
}

SystemScope::SystemScope() { ++detail::t_systemScopes; }
SystemScope::~SystemScope() { --detail::t_systemScopes; }

void Disconnect() {
    auto& s = detail::state();
    std::lock_guard<std::mutex> guard(s.lock);
    detail::statements().Clear(s.db && s.pid == getpid());
    if (s.db && s.pid == getpid()) sqlite3_close_v2(s.db);
    s.db = nullptr;
    s.beacon.Unmap();
    ++s.stamp;
}

namespace {

// Looks for other connections' commits since the last look; under the
// state's lock. Which hives they wrote is read from the database's stamps in the same
// read transaction, so a commit in between is seen the next time.
void LookForCommits(detail::State& s) {
    if (detail::Connect(s) != ERROR_SUCCESS) {
        ++s.stamp;
        return;
    }
    // Taken before the read: a commit after it shows at the next look.
    const std::optional<uint64_t> settled = s.beacon.Settled();
    if (settled && s.dataVersion >= 0 && *settled == s.beaconSeen) return;
    s.beaconSeen = settled ? *settled : ~uint64_t{0};
    detail::ReadTxn txn(s.db);
    detail::Stmt q(s.db, "PRAGMA data_version");
    const int64_t version = q.Step() == SQLITE_ROW ? q.ColInt(0) : -1;
    if (version >= 0 && version == s.dataVersion) return;
    s.dataVersion = version;
    ++s.commitsSeen;
    int64_t commits[2] = {0, 0};
    detail::Stmt rows(s.db, "SELECT hive, n FROM stamps");
    int step;
    while ((step = rows.Step()) == SQLITE_ROW)
        if (const int64_t hive = rows.ColInt(0); hive == 1 || hive == 2) commits[hive - 1] = rows.ColInt(1);
    if (version < 0 || step != SQLITE_DONE) {
        ++s.stamp;  // unreadable: never the same twice
        s.hiveCommits[0] = s.hiveCommits[1] = -1;
        return;
    }
    for (int h = 0; h < 2; ++h) {
        if (commits[h] != s.hiveCommits[h]) ++s.hiveMoves[h];
        s.hiveCommits[h] = commits[h];
    }
}

}  // namespace

uint64_t ChangeStamp() {
    auto& s = detail::state();
    std::lock_guard<std::mutex> guard(s.lock);
    LookForCommits(s);
    return s.stamp + s.commitsSeen + detail::g_writes.load();
}

uint64_t ChangeStamp(HKEY hive) {
    const int index = detail::PredefinedIndex(hive);
    int h;
    switch (index) {
        case 0:  // HKEY_CLASSES_ROOT
        case 2:  // HKEY_LOCAL_MACHINE
        case 5:  // HKEY_CURRENT_CONFIG
            h = 0;
            break;
        case 1:  // HKEY_CURRENT_USER
        case 3:  // HKEY_USERS
            h = 1;
            break;
        default: return ChangeStamp();
    }
    auto& s = detail::state();
    std::lock_guard<std::mutex> guard(s.lock);
    LookForCommits(s);
    return s.stamp + s.hiveMoves[h] + detail::g_hiveWrites[h].load();
}

}  // namespace plat::registry
