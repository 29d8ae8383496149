// Attributes and creation times beside the files, in <root>/files.db.
// Linux permission bits cannot carry them: tests run as root, which ignores
// them, and Linux keeps no settable creation time. Keys are paths relative
// to drive_c so a machine folder can be moved.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "machine_internal.h"
#include "win/file.h"

namespace plat::machine::detail {
namespace {

// Keeps one SQLite row per file and falls back on what stat tells when a value is missing. A
// caller's Linux path is cut to a key, the lock of the one shared Store is taken, Db() yields the
// connection for the current root, and a statement or transaction runs on it. Because Db() closes
// the old connection when Root() changes, the lock must be held from that call until the last use
// of the pointer it returned. The time conversions and whole-file helpers at the end touch no
// shared state.
struct Store {
    std::mutex lock;
    std::string root;
    sqlite3* db = nullptr;
    // A file's row, asked for at every open and attribute query: prepared
    // once a connection rather than once a call.
    sqlite3_stmt* selectInfo = nullptr;
};

Store& store() {
    static Store* s = new Store;
    return *s;
}

// The open database for the current machine (under the store's lock).
sqlite3* Db(Store& s) {
    std::string root = Root();
    if (root != s.root) {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(s.selectInfo);
        s.selectInfo = nullptr;
        if (s.db) sqlite3_close(s.db);
        s.db = nullptr;
        s.root = root;
        if (root.empty()) return nullptr;
        if (sqlite3_open_v2((root + "/files.db").c_str(), &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails, and it must be closed all the
            // same.
            sqlite3_close(s.db);
            s.db = nullptr;
            return nullptr;
        }
        sqlite3_busy_timeout(s.db, 10000);
        // Both value columns may be NULL, since a row can be born from storing just one of them.
        sqlite3_exec(s.db,
                     "CREATE TABLE IF NOT EXISTS info(path TEXT PRIMARY KEY, attributes INTEGER, creation INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v3(s.db, "SELECT attributes, creation FROM info WHERE path = ?", -1, SQLITE_PREPARE_PERSISTENT,
                           &s.selectInfo, nullptr);
    }
    return s.db;
}

// Path relative to drive_c, or empty when the path lies elsewhere.
std::string Key(const std::string& linuxPath) {
    // With root /m, "/m/drive_c/WINDOWS/a.txt" gives "WINDOWS/a.txt". The closing slash keeps a
    // sibling such as /m/drive_c2 from matching; drive_c itself has no key and so no row.
    std::string drive = Root() + "/drive_c/";
    if (linuxPath.rfind(drive, 0) != 0) return "";
    return linuxPath.substr(drive.size());
}

struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Statement() { sqlite3_finalize(st); }
    Statement& Bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
        sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, int64_t v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    // A failed prepare leaves st null and shows up here as SQLITE_ERROR.
    int Step() { return st ? sqlite3_step(st) : SQLITE_ERROR; }
};

}  // namespace

StoredInfo LoadInfo(const std::string& linuxPath) {
    StoredInfo info;
    std::string key = Key(linuxPath);
    if (key.empty()) return info;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    sqlite3* db = Db(s);
    if (!db) return info;
    sqlite3_stmt* q = s.selectInfo;
    if (!q) return info;
    // No copy is needed here: key lives until the bindings are cleared below.
    sqlite3_bind_text(q, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(q) == SQLITE_ROW) {
        if (sqlite3_column_type(q, 0) != SQLITE_NULL) {
            info.hasAttributes = true;
            info.attributes = static_cast<DWORD>(sqlite3_column_int64(q, 0));
        }
        if (sqlite3_column_type(q, 1) != SQLITE_NULL) {
            info.hasCreation = true;
            info.creation = static_cast<uint64_t>(sqlite3_column_int64(q, 1));
        }
    }
    // The statement is shared by later calls; without the reset it would keep its read open and
    // refuse new bindings.
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    return info;
}

namespace {

// Sets one column of a file's row; `upsert` binds the path then the value.
void StoreInfo(const std::string& linuxPath, const char* upsert, int64_t value) {
    std::string key = Key(linuxPath);
    if (key.empty()) return;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (sqlite3* db = Db(s)) Statement(db, upsert).Bind(1, key).Bind(2, value).Step();
}

}  // namespace

// The upsert names one column only, so a creation time already in the row survives, and
// StoreCreation spares the attributes likewise.
void StoreAttributes(const std::string& linuxPath, DWORD attributes) {
    StoreInfo(linuxPath,
              "INSERT INTO info(path, attributes) VALUES(?, ?) "
              "ON CONFLICT(path) DO UPDATE SET attributes = excluded.attributes",
              static_cast<int64_t>(attributes));
}

void StoreCreation(const std::string& linuxPath, uint64_t creation) {
    StoreInfo(linuxPath,
              "INSERT INTO info(path, creation) VALUES(?, ?) "
              "ON CONFLICT(path) DO UPDATE SET creation = excluded.creation",
              static_cast<int64_t>(creation));
}

// Drops the path's own row and those of everything below it. Comparing a prefix that ends in '/'
// spares "ab" when "a" goes, and unlike LIKE gives no meaning to % or _ in names.
void ForgetInfo(const std::string& linuxPath) {
    std::string key = Key(linuxPath);
    if (key.empty()) return;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (sqlite3* db = Db(s)) {
        Statement(db, "DELETE FROM info WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
            .Bind(1, key)
            .Step();
    }
}

void MoveInfo(const std::string& from, const std::string& to) {
    std::string a = Key(from), b = Key(to);
    if (a.empty() || b.empty()) return;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    sqlite3* db = Db(s);
    if (!db) return;
    // One transaction, so other connections never see the target's rows gone and the source's not
    // yet moved.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Rows left at the target go first; path is the primary key, and a leftover would make the
    // update fail.
    Statement(db, "DELETE FROM info WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
        .Bind(1, b)
        .Step();
    // Moving "A" to "B" turns "A/x" into "B" plus substr from character 2, "/x", hence "B/x"; "A"
    // itself becomes "B".
    Statement(db,
              "UPDATE info SET path = ?2 || substr(path, length(?1) + 1) "
              "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
        .Bind(1, a)
        .Bind(2, b)
        .Step();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// FILETIME counts 100 ns from 1601; Unix time counts from 1970.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

// 1 s and 500 ns give the epoch plus 10000005. Times before 1970 become the epoch itself.
uint64_t ToFileTime(const struct timespec& ts) {
    if (ts.tv_sec < 0) return kUnixEpoch;
    return kUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// The reverse of ToFileTime; anything before 1970 becomes zero.
struct timespec FromFileTime(uint64_t ft) {
    struct timespec ts {};
    if (ft < kUnixEpoch) return ts;
    ft -= kUnixEpoch;
    ts.tv_sec = static_cast<time_t>(ft / 10000000ull);
    ts.tv_nsec = static_cast<long>((ft % 10000000ull) * 100);
    return ts;
}

DWORD AttributesOf(const std::string& linuxPath, const struct stat& st) {
    StoredInfo info = LoadInfo(linuxPath);
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (S_ISDIR(st.st_mode)) {
        return FILE_ATTRIBUTE_DIRECTORY | (info.hasAttributes ? (info.attributes & kKept) : 0);
    }
    // A new file carries the archive attribute until someone clears it.
    DWORD a = info.hasAttributes ? (info.attributes & kKept) : FILE_ATTRIBUTE_ARCHIVE;
    // NORMAL stands only when no other attribute does: no row gives ARCHIVE, a stored 0 gives
    // NORMAL.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Without a stored time the last write time stands in, so it moves with later writes until one is
// stored.
uint64_t CreationTimeOf(const std::string& linuxPath, const struct stat& st) {
    StoredInfo info = LoadInfo(linuxPath);
    if (info.hasCreation) return info.creation;
    return ToFileTime(st.st_mtim);
}

bool ReadWholeFile(const std::string& linuxPath, std::string& out) {
    std::ifstream in(linuxPath, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

bool WriteWholeFile(const std::string& linuxPath, const std::string& data) {
    std::ofstream out(linuxPath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, still reaches the
    // test below.
    out.close();
    return !out.fail();
}

}  // namespace plat::machine::detail
