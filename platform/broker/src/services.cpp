// What a service of the machine runs as, read straight from the machine's
// registry (only administrators write the services' keys), and the program
// it runs, so that a launch ticket for a service is good for that program
// only: whoever asks for the start cannot lend the service's account to a
// program of their own.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "server.h"
#include "win/error.h"

namespace korv::broker {

namespace {

constexpr int64_t kMachineHive = 1;  // the registry store's HKEY_LOCAL_MACHINE
constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;
constexpr uint32_t kServiceDisabled = 4;
constexpr uint32_t kOwnOrSharedProcess = 0x30;

// The registry's folded name: upper-cased UTF-16 code units, big-endian.
std::string Folded(const std::u16string& name) {
    std::string out;
    for (char16_t c : name) {
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

struct Database {
    sqlite3* db = nullptr;
    explicit Database(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            db = nullptr;
        } else {
            sqlite3_busy_timeout(db, 5000);
        }
    }
    ~Database() {
        if (db) sqlite3_close_v2(db);
    }

    int64_t Child(int64_t parent, const std::u16string& name) {
        sqlite3_stmt* s = nullptr;
        int64_t id = 0;
        if (sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2", -1, &s, nullptr) ==
            SQLITE_OK) {
            const std::string fold = Folded(name);
            sqlite3_bind_int64(s, 1, parent);
            sqlite3_bind_blob(s, 2, fold.data(), int(fold.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
        return id;
    }

    bool Value(int64_t key, const std::u16string& name, uint32_t& type, std::vector<uint8_t>& data) {
        sqlite3_stmt* s = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1, &s, nullptr) ==
            SQLITE_OK) {
            const std::string fold = Folded(name);
            sqlite3_bind_int64(s, 1, key);
            sqlite3_bind_blob(s, 2, fold.data(), int(fold.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) {
                type = uint32_t(sqlite3_column_int64(s, 0));
                const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
                data.assign(bytes, bytes + sqlite3_column_bytes(s, 1));
                found = true;
            }
        }
        sqlite3_finalize(s);
        return found;
    }

    std::u16string Text(int64_t key, const std::u16string& name, bool& present) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        present = Value(key, name, type, data) && (type == kRegSz || type == kRegExpandSz);
        std::u16string text;
        if (!present) return text;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            const char16_t c = char16_t(data[i] | data[i + 1] << 8);
            if (!c) break;
            text += c;
        }
        return text;
    }

    bool Dword(int64_t key, const std::u16string& name, uint32_t& out) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (!Value(key, name, type, data) || type != kRegDword || data.size() != 4) return false;
        out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        return true;
    }
};

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t ch : s) out += ch < 0x80 ? static_cast<char>(ch) : '?';
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The machine's file for a Windows path of drive C:, each part found
// without regard to case. Empty when it is not there.
std::string MachineFile(const std::string& root, std::string path) {
    for (const char* var : {"%SYSTEMROOT%", "%WINDIR%"})
        if (path.size() >= std::strlen(var) && EqualNoCase(path.substr(0, std::strlen(var)), var))
            path = "C:\\WINDOWS" + path.substr(std::strlen(var));
    if (path.size() < 3 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' || path[2] != '\\') return {};
    std::string linux = root + "/drive_c";
    size_t at = 3;
    while (at < path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == "." || part == "..") return {};
        std::string found;
        if (DIR* d = ::opendir(linux.c_str())) {
            while (dirent* e = ::readdir(d))
                if (EqualNoCase(e->d_name, part)) {
                    found = e->d_name;
                    break;
                }
            ::closedir(d);
        }
        if (found.empty()) return {};
        linux += "/" + found;
    }
    return linux;
}

// The program of a service's command line: the quoted first part, else the
// text up to ".exe" and the first blank after it, else the first part.
std::string ProgramOf(const std::string& commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t close = commandLine.find('"', 1);
        return close == std::string::npos ? std::string() : commandLine.substr(1, close - 1);
    }
    std::string upper = commandLine;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t exe = upper.find(".EXE");
    if (exe != std::string::npos && (exe + 4 == upper.size() || upper[exe + 4] == ' '))
        return commandLine.substr(0, exe + 4);
    return commandLine.substr(0, commandLine.find(' '));
}

}  // namespace

// The account a service is configured with, as the user a process of it
// is: LocalSystem (or none) is SYSTEM, the built-in service accounts keep
// their names, ".\name" and "COMPUTER\name" are users of this machine.
uint32_t Server::ServiceLaunch(const std::u16string& service, std::u16string& user, std::string& program) {
    if (service.empty() || service.find(u'\\') != std::u16string::npos) return ERROR_INVALID_NAME;
    Database db(root_ + "/registry.db");
    if (!db.db) return ERROR_SERVICE_DOES_NOT_EXIST;
    int64_t key = kMachineHive;
    for (const std::u16string& part : {std::u16string(u"System"), std::u16string(u"CurrentControlSet"),
                                       std::u16string(u"Services"), service}) {
        key = db.Child(key, part);
        if (!key) return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    uint32_t type = 0, start = 0;
    if (!db.Dword(key, u"Type", type) || !(type & kOwnOrSharedProcess)) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (db.Dword(key, u"Start", start) && start == kServiceDisabled) return ERROR_SERVICE_DISABLED;
    bool present = false;
    program = MachineFile(root_, ProgramOf(Narrow(db.Text(key, u"ImagePath", present))));
    if (program.empty()) return ERROR_FILE_NOT_FOUND;
    std::string account = Narrow(db.Text(key, u"ObjectName", present));
    if (!present || account.empty() || EqualNoCase(account, "LocalSystem")) {
        user = u"SYSTEM";
        return ERROR_SUCCESS;
    }
    if (EqualNoCase(account, "NT AUTHORITY\\LocalService")) {
        user = u"LOCAL SERVICE";
        return ERROR_SUCCESS;
    }
    if (EqualNoCase(account, "NT AUTHORITY\\NetworkService")) {
        user = u"NETWORK SERVICE";
        return ERROR_SUCCESS;
    }
    const size_t slash = account.find('\\');
    if (slash != std::string::npos) {
        const std::string domain = account.substr(0, slash);
        if (domain != "." && !EqualNoCase(domain, Narrow(computer_))) return ERROR_SERVICE_LOGON_FAILED;
        account = account.substr(slash + 1);
    }
    std::string upper = account;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!users_.count(upper)) return ERROR_SERVICE_LOGON_FAILED;
    user.assign(account.begin(), account.end());
    return ERROR_SUCCESS;
}

// Whether a process runs the given program file (the same file, however
// it was reached).
bool RunsProgram(uint32_t pid, const std::string& program) {
    struct stat running{}, wanted{};
    return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
           ::stat(program.c_str(), &wanted) == 0 && running.st_dev == wanted.st_dev &&
           running.st_ino == wanted.st_ino;
}

}  // namespace korv::broker
