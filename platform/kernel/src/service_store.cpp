// The service control manager's store: service keys read and written as
// configurations, run states as small files in <root>/run/scm, and the
// file locks that make the machine's processes take turns, see each
// other's open handles and hold the database lock (a lock of a process
// that dies is let go by the system).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "machine_internal.h"
#include "plat/machine.h"
#include "service_internal.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/string.h"
#include "win/sync.h"

namespace plat::scm {
namespace {

using plat::machine::detail::EqualNoCase;
using plat::machine::detail::Fold;
using plat::machine::detail::Utf16ToUtf8;

// Creates the folder on demand, so every caller can use the path at once. An empty result means
// the machine has no root; StorePath passes it on and OpenLockFile turns it into -1.
std::string StoreFolder() {
    const std::string root = plat::machine::Root();
    if (root.empty()) return {};
    const std::string folder = root + "/run/scm";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string StorePath(const std::u16string& own, const char* suffix) {
    const std::string folder = StoreFolder();
    if (folder.empty()) return {};
    // Names are folded, so every spelling of a service reaches one file;
    // a name never holds a slash (OpenService refuses them).
    return folder + "/" + Utf16ToUtf8(Fold(own)) + suffix;
}

// The caller owns the descriptor. Each call makes an open file description of its own, so flock
// conflicts even between two opens in one process. O_CLOEXEC keeps a program started meanwhile
// from inheriting the descriptor and holding the lock after this process closed it.
int OpenLockFile(const std::string& path) {
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// Asks for the size first, then for the data. The text comes back unexpanded even for
// REG_EXPAND_SZ; a missing value, another type or less than one character all read as empty.
std::u16string ReadString(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2)
        return {};
    // Sizes are in bytes: "abc" with its terminator is 8 bytes, so 4 units, and stripping the
    // terminator leaves 3.
    std::u16string text(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    text.resize(size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// Reads a REG_MULTI_SZ into its items, and takes a plain string as a list of one. Other types and
// failures give an empty list.
std::vector<std::u16string> ReadList(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    std::vector<std::u16string> list;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < 2)
        return list;
    std::u16string text(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS)
        return list;
    text.resize(size / 2);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        if (!text.empty()) list.push_back(text);
        return list;
    }
    if (type != REG_MULTI_SZ) return list;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\0', pos);
        // A last item without its terminator still counts.
        if (end == std::u16string::npos) end = text.size();
        // An empty item ends the list: in a, 0, b, 0, 0 the items start at 0 and 2, and at 4 the
        // end equals the position.
        if (end == pos) break;
        list.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return list;
}

// Touches value only on success, so a caller's default survives a missing value, a wrong type or a
// wrong size.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    DWORD v = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return false;
    value = v;
    return true;
}

// Empty text is stored as no value at all, which ReadString reads back as empty. Deleting a value
// that was not there counts as success.
LONG SetString(HKEY key, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    if (text.empty()) {
        LONG rc = RegDeleteValueW(key, name);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    // The stored size includes the terminator: "abc" is (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

LONG SetList(HKEY key, const char16_t* name, const std::vector<std::u16string>& list) {
    if (list.empty()) {
        LONG rc = RegDeleteValueW(key, name);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    // Each item gets a terminator and the list one more: a and b become a, 0, b, 0, 0, which is 10
    // bytes. Items must not be empty, since ReadList stops at the first empty one.
    std::u16string text;
    for (const auto& item : list) {
        text += item;
        text.push_back(u'\0');
    }
    text.push_back(u'\0');
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * 2));
}

LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// Handles of this process that hold the database lock.
int& OwnLocks() {
    // Read and changed only with LocksMutex held.
    static int count = 0;
    return count;
}

// The locks this process handed out; anything else given back is refused
// rather than followed.
std::mutex& LocksMutex() {
    static std::mutex m;
    return m;
}
std::set<void*>& IssuedLocks() {
    // Allocated once and never destroyed, so it stays valid while static destructors run at exit.
    static std::set<void*>* issued = new std::set<void*>;
    return *issued;
}

}  // namespace

// A service handle holds a shared lock on the service's .open file for as long as it lives;
// OpenSomewhere finds it by trying for the exclusive one. Manager handles take no lock.
ServiceObject::ServiceObject(bool manager, std::u16string name, DWORD access)
    : plat::KernelObject(plat::ObjectKind::Other),
      manager(manager),
      name(std::move(name)),
      access(access) {
    if (!manager) {
        // The parameter called name was moved from above, so the member has to be named through
        // this.
        openFd_ = OpenLockFile(StorePath(this->name, ".open"));
        if (openFd_ >= 0) ::flock(openFd_, LOCK_SH);
    }
}

ServiceObject::~ServiceObject() { Release(); }

// Closing the descriptor lets the shared lock go. Setting it to -1 makes a second call harmless,
// so the destructor can follow an explicit Release.
void ServiceObject::Release() {
    if (openFd_ >= 0) ::close(openFd_);
    openFd_ = -1;
}

// The handle may belong to another kind of object, hence the dynamic cast. The shared pointer
// keeps the object alive while the caller works with it.
std::shared_ptr<ServiceObject> Lookup(SC_HANDLE handle) {
    auto object = std::dynamic_pointer_cast<ServiceObject>(
        plat::LookupHandle(reinterpret_cast<HANDLE>(handle)));
    if (!object) plat::SetInvalidHandleError();
    return object;
}

// Generic rights are kept as they were asked for and widened here, at each check, to the specific
// rights of a manager or of a service.
bool HasRight(const ServiceObject& object, DWORD right) {
    DWORD access = object.access;
    if (access & GENERIC_ALL) access |= object.manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
    if (object.manager) {
        if (access & GENERIC_READ)
            access |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
        if (access & GENERIC_WRITE)
            access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
        if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    } else {
        if (access & GENERIC_READ)
            access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                      SERVICE_ENUMERATE_DEPENDENTS;
        if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
        if (access & GENERIC_EXECUTE)
            access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                      SERVICE_USER_DEFINED_CONTROL;
    }
    // Every bit asked for must be there: a service handle with only GENERIC_READ passes for
    // SERVICE_QUERY_STATUS but fails for that together with SERVICE_START.
    return (access & right) == right;
}

std::vector<std::u16string> ServiceNames() {
    std::vector<std::u16string> names;
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        WCHAR keyName[256];
        // RegEnumKeyExW overwrites the length with that of the name it found, so it is set anew
        // each round.
        DWORD length = 256;
        if (RegEnumKeyExW(services, i, keyName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(services, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        DWORD type = 0;
        // A key without a DWORD Type is not a service and is left out.
        if (ReadDword(key, u"Type", type)) names.emplace_back(keyName);
        RegCloseKey(key);
    }
    RegCloseKey(services);
    return names;
}

// Compares without case and hands back the name as the registry spells it. The outputs are written
// only when true is returned.
bool FindService(const std::u16string& name, std::u16string& own, DWORD* type) {
    for (const auto& candidate : ServiceNames()) {
        if (!EqualNoCase(candidate, name)) continue;
        Config config;
        if (!ReadConfig(candidate, config)) return false;
        own = candidate;
        if (type) *type = config.type;
        return true;
    }
    return false;
}

// Only Type is required; the other values keep the defaults of Config or read as empty. The result
// is built aside, so out is untouched on failure.
bool ReadConfig(const std::u16string& own, Config& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\" + own).c_str(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    Config c;
    c.name = own;
    const bool ok = ReadDword(key, u"Type", c.type);
    ReadDword(key, u"Start", c.start);
    ReadDword(key, u"ErrorControl", c.errorControl);
    c.imagePath = ReadString(key, u"ImagePath");
    c.group = ReadString(key, u"Group");
    c.dependServices = ReadList(key, u"DependOnService");
    c.dependGroups = ReadList(key, u"DependOnGroup");
    c.displayName = ReadString(key, u"DisplayName");
    c.objectName = ReadString(key, u"ObjectName");
    DWORD flag = 0;
    // A DeleteFlag that is missing or 0 means the service is not marked for deletion.
    c.deleteFlag = ReadDword(key, u"DeleteFlag", flag) && flag;
    RegCloseKey(key);
    if (ok) out = std::move(c);
    return ok;
}

// Creates the key if need be and stops at the first error; values written before it stay written.
LONG WriteConfig(const Config& c) {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\" + c.name).c_str(),
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (rc == ERROR_SUCCESS) rc = SetDword(key, u"Type", c.type);
    if (rc == ERROR_SUCCESS) rc = SetDword(key, u"Start", c.start);
    if (rc == ERROR_SUCCESS) rc = SetDword(key, u"ErrorControl", c.errorControl);
    // Stored as REG_EXPAND_SZ, so variables in the path remain as text until a reader such as
    // DriverImage expands them.
    if (rc == ERROR_SUCCESS) rc = SetString(key, u"ImagePath", c.imagePath, REG_EXPAND_SZ);
    if (rc == ERROR_SUCCESS) rc = SetString(key, u"Group", c.group);
    if (rc == ERROR_SUCCESS) rc = SetList(key, u"DependOnService", c.dependServices);
    if (rc == ERROR_SUCCESS) rc = SetList(key, u"DependOnGroup", c.dependGroups);
    if (rc == ERROR_SUCCESS) rc = SetString(key, u"DisplayName", c.displayName);
    if (rc == ERROR_SUCCESS) rc = SetString(key, u"ObjectName", c.objectName);
    // The flag is only ever set here: a configuration without it leaves a stored DeleteFlag as it
    // is.
    if (rc == ERROR_SUCCESS && c.deleteFlag) rc = SetDword(key, u"DeleteFlag", 1);
    RegCloseKey(key);
    return rc;
}

bool IsDriver(DWORD type) { return (type & SERVICE_DRIVER) != 0; }

// For a service process the named event decides whether it runs, and the file only supplies the
// exit code. For a driver the file decides both.
RunState ReadRunState(const Config& config) {
    RunState state;
    if (!IsDriver(config.type)) {
        // A service process says itself that it runs (its event).
        if (HANDLE event = OpenEventW(
                SYNCHRONIZE, FALSE, plat::machine::ServiceRunningEventName(config.name).c_str())) {
            // A zero timeout only looks at the event and never waits.
            if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0)
                state = {SERVICE_RUNNING, ERROR_SUCCESS};
            CloseHandle(event);
        }
        if (state.state == SERVICE_RUNNING) return state;
    }
    std::ifstream in(StorePath(config.name, ".state"));
    DWORD s = 0, code = 0;
    // The file holds state and exit code, as in "4 0": a driver then reads as running (4), a
    // service process as stopped with exit code 0. Without a readable file the defaults of
    // RunState stand.
    if (in >> s >> code) {
        state.exitCode = code;
        // A service process that ended no longer runs, whatever it said.
        state.state = IsDriver(config.type) ? s : SERVICE_STOPPED;
    }
    return state;
}

void WriteRunState(const std::u16string& own, const RunState& state) {
    const std::string path = StorePath(own, ".state");
    if (path.empty()) return;
    // The new text goes to a second file and is renamed over the old one, so a reader never meets
    // a half-written state. The temporary name is the same for all writers of a service, so they
    // must not overlap.
    const std::string temp = path + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temp, std::ios::trunc);
        out << state.state << ' ' << state.exitCode << '\n';
    }
    std::rename(temp.c_str(), path.c_str());
}

void ForgetRunStates() {
    const std::string folder = StoreFolder();
    if (folder.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Lock files stay: if one were removed while held, the next opener would create a new file
        // and lock that without conflict.
        if (entry.path().extension() == ".state") std::filesystem::remove(entry.path(), ec);
    }
}

// Waits until no other Turn is alive on the machine, and starts over when a signal interrupts the
// wait. Turns must not be nested: a second one in the same thread opens the file anew and would
// wait for the first forever.
Turn::Turn() {
    fd_ = OpenLockFile(StoreFolder().empty() ? std::string() : StoreFolder() + "/.turn");
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

Turn::~Turn() {
    if (fd_ >= 0) ::close(fd_);
}

// Handles of this process count too, so one that is being closed must be released before asking.
bool OpenSomewhere(const std::u16string& own) {
    const int fd = OpenLockFile(StorePath(own, ".open"));
    if (fd < 0) return false;
    // Succeeds only if nobody holds the shared lock; the close below gives the probe's own lock
    // back at once.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

// A service marked for deletion goes only once it is stopped and its last handle is closed. Until
// then this does nothing, so it can be called again at each such change.
void RemoveIfDeleted(const std::u16string& own) {
    Config config;
    if (!ReadConfig(own, config) || !config.deleteFlag) return;
    if (ReadRunState(config).state != SERVICE_STOPPED || OpenSomewhere(own)) return;
    DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kServicesKey) + u"\\" + own);
    std::error_code ec;
    // Otherwise a later service of the same name would start out with the old state and exit code.
    std::filesystem::remove(StorePath(own, ".state"), ec);
}

// RegDeleteKeyW refuses a key that has subkeys, so the children go first. The first failure ends
// the work, with what was deleted by then gone.
LONG DeleteTree(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // Names are collected before anything is deleted, because a deletion would shift the indexes
    // of the enumeration.
    std::vector<std::u16string> children;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        children.emplace_back(name);
    }
    RegCloseKey(key);
    for (const auto& child : children) {
        rc = DeleteTree(root, path + u"\\" + child);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return RegDeleteKeyW(root, path.c_str());
}

bool LockedByOther() {
    {
        std::lock_guard guard(LocksMutex());
        // Must come before the probe: a fresh descriptor conflicts with this process's own lock
        // too, and would report it as another's.
        if (OwnLocks() > 0) return false;
    }
    const int fd = OpenLockFile(StoreFolder().empty() ? std::string() : StoreFolder() + "/.lock");
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

// Turns the forms an ImagePath may take into a full path. The prefixed forms are tested first,
// since they also start with a backslash and would otherwise just get C: put in front.
std::u16string DriverImage(const Config& config) {
    std::u16string path = config.imagePath;
    if (path.empty())
        return plat::machine::SystemDirectory() + u"\\drivers\\" + config.name + u".sys";
    DWORD n = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (n) {
        std::u16string expanded(n, u'\0');
        if (ExpandEnvironmentStringsW(path.c_str(), expanded.data(), n) == n) {
            // The count returned includes the terminator, which the string must not keep.
            expanded.resize(n - 1);
            path = expanded;
        }
    }
    if (path.rfind(u"\\??\\", 0) == 0) return path.substr(4);
    const std::u16string systemRoot = u"\\SystemRoot\\";
    if (path.size() > systemRoot.size() &&
        EqualNoCase(path.substr(0, systemRoot.size()), systemRoot))
        return plat::machine::WindowsDirectory() + u"\\" + path.substr(systemRoot.size());
    if (path.size() > 2 && path[1] == u':') return path;
    if (!path.empty() && path[0] == u'\\') return u"C:" + path;
    return plat::machine::WindowsDirectory() + u"\\" + path;  // relative to the Windows folder
}

// The database lock: one holder across the machine.
namespace lock_detail {

// Its address is the SC_LOCK the caller gets; the open descriptor is what holds the lock.
struct LockObject {
    int fd;
};

}  // namespace lock_detail

}  // namespace plat::scm

using plat::scm::lock_detail::LockObject;

SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE hSCManager) {
    auto scm = plat::scm::Lookup(hSCManager);
    if (!scm) return nullptr;
    if (!scm->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!plat::scm::HasRight(*scm, SC_MANAGER_LOCK)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::string folder = plat::scm::StoreFolder();
    const int fd = plat::scm::OpenLockFile(folder.empty() ? std::string() : folder + "/.lock");
    std::lock_guard guard(plat::scm::LocksMutex());
    // Never waits: a lock held by this process or another fails at once. The own count is tested
    // before flock is tried, and the mutex keeps count, set and file lock in step.
    if (fd < 0 || plat::scm::OwnLocks() > 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return nullptr;
    }
    ++plat::scm::OwnLocks();
    auto* lock = new LockObject{fd};
    plat::scm::IssuedLocks().insert(lock);
    SetLastError(ERROR_SUCCESS);
    return lock;
}

BOOL WINAPI UnlockServiceDatabase(SC_LOCK ScLock) {
    std::lock_guard guard(plat::scm::LocksMutex());
    // Erasing is both test and removal: it compares addresses only, so an unknown pointer is never
    // followed and a second unlock of the same lock is refused.
    if (!plat::scm::IssuedLocks().erase(ScLock)) {
        SetLastError(ERROR_INVALID_SERVICE_LOCK);
        return FALSE;
    }
    auto* lock = static_cast<LockObject*>(ScLock);
    ::close(lock->fd);
    delete lock;
    --plat::scm::OwnLocks();
    return TRUE;
}
