// The service control manager's writing side and its lists: creating,
// deleting and re-configuring services (their keys below Services are the
// mirror of what it was told), a service's configuration and the list of
// services with their states.
#include <cstring>
#include <string>
#include <vector>

#include "machine_internal.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "service_internal.h"
#include "win/registry.h"

namespace {

using plat::machine::detail::EqualNoCase;
using plat::scm::Config;

// Sets the error and passes the value through, so that functions with different return types can
// fail in a single statement.
template <class T>
T Fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

// Null and empty text become the same here. Where the difference matters, as in
// ChangeServiceConfigW, the pointer has to be tested first.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// A double-terminated list; a leading '+' names a group.
void SplitDependencies(LPCWSTR list, std::vector<std::u16string>& services,
                       std::vector<std::u16string>& groups) {
    // Clearing first means that a null or empty list leaves no dependencies behind.
    services.clear();
    groups.clear();
    if (!list) return;
    for (const char16_t* p = list; *p;) {
        std::u16string item(p);
        // Steps over the item and its NUL, onto the next item or the NUL that ends the list.
        // "Tcpip\0+NDIS\0\0" gives the service Tcpip and the group NDIS; a lone "+" is dropped.
        p += item.size() + 1;
        if (item[0] == u'+') {
            if (item.size() > 1) groups.push_back(item.substr(1));
        } else {
            services.push_back(item);
        }
    }
}

// A driver's absolute path is kept in the form the system loader reads.
std::u16string StoredImagePath(DWORD type, const std::u16string& path) {
    if (plat::scm::IsDriver(type) && path.size() > 2 && path[1] == u':') return u"\\??\\" + path;
    return path;
}

bool ValidType(DWORD type) {
    // The interactive flag is taken off before the comparison and is accepted with the two Win32
    // types alone. Comparing for equality also turns away a mix of base types: 0x110 passes as
    // 0x10, but 0x30 does not.
    const DWORD base = type & ~DWORD(SERVICE_INTERACTIVE_PROCESS);
    if (base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER)
        return !(type & SERVICE_INTERACTIVE_PROCESS);
    return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

bool ValidStart(DWORD type, DWORD start) {
    if (start > SERVICE_DISABLED) return false;
    // Only drivers are loaded by the boot loader and the system.
    return plat::scm::IsDriver(type) || start >= SERVICE_AUTO_START;
}

bool ValidName(const std::u16string& name) {
    // The name becomes a registry key below Services, where a backslash would start another level.
    return !name.empty() && name.size() <= 256 &&
           name.find_first_of(u"\\/") == std::u16string::npos;
}

// Whether a name or display name is taken by another service.
bool NameTaken(const std::u16string& name, const std::u16string& except) {
    // The name is compared with both the key name and the display name of each other service,
    // without regard to case. Pass the service's own name as the exception when it is being
    // changed, or an empty string to leave none out.
    for (const auto& other : plat::scm::ServiceNames()) {
        if (EqualNoCase(other, except)) continue;
        Config config;
        if (!plat::scm::ReadConfig(other, config)) continue;
        if (EqualNoCase(other, name) || EqualNoCase(config.displayName, name)) return true;
    }
    return false;
}

// Gives the service object behind a handle if the handle has the right, else null. When Lookup
// itself fails, no error is set here. A handle of the manager is refused, as it names no service.
std::shared_ptr<plat::scm::ServiceObject> ServiceWith(SC_HANDLE handle, DWORD right) {
    auto service = plat::scm::Lookup(handle);
    if (!service) return nullptr;
    if (service->manager) return Fail(ERROR_INVALID_HANDLE, nullptr);
    if (!plat::scm::HasRight(*service, right)) return Fail(ERROR_ACCESS_DENIED, nullptr);
    return service;
}

std::shared_ptr<plat::scm::ServiceObject> ManagerWith(SC_HANDLE handle, DWORD right) {
    auto scm = plat::scm::Lookup(handle);
    if (!scm) return nullptr;
    if (!scm->manager) return Fail(ERROR_INVALID_HANDLE, nullptr);
    if (!plat::scm::HasRight(*scm, right)) return Fail(ERROR_ACCESS_DENIED, nullptr);
    return scm;
}

// Text packed at the end of a caller's buffer, growing downwards.
class Packer {
  public:
    // Has no lower limit of its own. The caller must first have added up TextBytes for each text,
    // because Put moves down by exactly that many bytes.
    explicit Packer(BYTE* end) : end_(end) {}
    LPWSTR Put(const std::u16string& text) {
        const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        end_ -= bytes;
        auto* out = reinterpret_cast<LPWSTR>(end_);
        // Copies by size and not up to the first NUL, so a dependency list with NULs inside
        // arrives whole. The final NUL comes from c_str.
        std::memcpy(out, text.c_str(), bytes);
        return out;
    }
    BYTE* end() const { return end_; }

  private:
    BYTE* end_;
};

// Must agree with Packer::Put, terminator included: three characters take 8 bytes.
size_t TextBytes(const std::u16string& text) { return (text.size() + 1) * sizeof(WCHAR); }

}  // namespace

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                                LPCWSTR lpServiceStartName, LPCWSTR) {
    auto scm = ManagerWith(hSCManager, SC_MANAGER_CREATE_SERVICE);
    if (!scm) return nullptr;
    const std::u16string name = Text(lpServiceName);
    if (!ValidName(name)) return Fail(ERROR_INVALID_NAME, SC_HANDLE(nullptr));
    // Load order tags belong to boot and system start, so asking for one with a later start type
    // is an error.
    if (!ValidType(dwServiceType) || !ValidStart(dwServiceType, dwStartType) ||
        dwErrorControl > SERVICE_ERROR_CRITICAL || !lpBinaryPathName || !*lpBinaryPathName ||
        (lpdwTagId && dwStartType > SERVICE_SYSTEM_START))
        return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE(nullptr));
    Config config;
    config.name = name;
    config.type = dwServiceType;
    config.start = dwStartType;
    config.errorControl = dwErrorControl;
    config.imagePath = StoredImagePath(dwServiceType, lpBinaryPathName);
    config.group = Text(lpLoadOrderGroup);
    SplitDependencies(lpDependencies, config.dependServices, config.dependGroups);
    config.displayName = lpDisplayName && *lpDisplayName ? std::u16string(lpDisplayName) : name;
    // Without an account a driver gets an empty name and a service runs as LocalSystem.
    config.objectName = lpServiceStartName                   ? std::u16string(lpServiceStartName)
                        : plat::scm::IsDriver(dwServiceType) ? std::u16string()
                                                             : std::u16string(u"LocalSystem");
    {
        // The name checks and the write share one Turn; ending it between them would let the
        // checks go stale before the write.
        plat::scm::Turn turn;
        std::u16string own;
        if (plat::scm::FindService(name, own)) {
            // A service marked for deletion may be ready to go by now. If it is, its name is free
            // again; if its configuration can still be read, the mark decides which error the
            // caller sees.
            plat::scm::RemoveIfDeleted(own);
            Config existing;
            if (plat::scm::ReadConfig(own, existing))
                return Fail(
                    existing.deleteFlag ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS,
                    SC_HANDLE(nullptr));
        }
        if (NameTaken(name, u"") || NameTaken(config.displayName, u""))
            return Fail(ERROR_DUPLICATE_SERVICE_NAME, SC_HANDLE(nullptr));
        const LONG rc = plat::scm::WriteConfig(config);
        if (rc != ERROR_SUCCESS) {
            // A failed write may have left part of the key behind, so the tree is removed and no
            // half-made service shows up.
            plat::scm::DeleteTree(HKEY_LOCAL_MACHINE,
                                  std::u16string(plat::scm::kServicesKey) + u"\\" + name);
            return Fail(static_cast<DWORD>(rc), SC_HANDLE(nullptr));
        }
    }
    // No tags are handed out; a caller who asks for one gets 0.
    if (lpdwTagId) *lpdwTagId = 0;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(plat::InsertHandle(
        std::make_shared<plat::scm::ServiceObject>(false, name, dwDesiredAccess)));
}

// Deletion has two steps: the flag is stored in the service's key, then RemoveIfDeleted is tried
// at once. Until the key is gone, further deletes and changes fail with
// ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL WINAPI DeleteService(SC_HANDLE hService) {
    auto service = ServiceWith(hService, DELETE);
    if (!service) return FALSE;
    plat::scm::Turn turn;
    Config config;
    if (!plat::scm::ReadConfig(service->name, config))
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    if (config.deleteFlag) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    HKEY key = nullptr;
    LONG rc =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      (std::u16string(plat::scm::kServicesKey) + u"\\" + service->name).c_str(), 0,
                      KEY_SET_VALUE, &key);
    // rc holds the result of whichever call came last, so one test below covers both the open and
    // the write.
    if (rc == ERROR_SUCCESS) {
        const DWORD one = 1;
        rc = RegSetValueExW(key, u"DeleteFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                            sizeof one);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc), FALSE);
    // The key goes once the service is stopped and every handle is closed.
    plat::scm::RemoveIfDeleted(service->name);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig,
                                DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    auto service = ServiceWith(hService, SERVICE_QUERY_CONFIG);
    if (!service) return FALSE;
    if (!pcbBytesNeeded) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    Config config;
    if (!plat::scm::ReadConfig(service->name, config))
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    std::u16string dependencies;
    // Each item brings its own NUL, and TextBytes adds the one that ends the list. Service A and
    // group G give "A\0+G\0", 5 units, and with the end 6 units or 12 bytes. An empty list is a
    // single NUL.
    for (const auto& s : config.dependServices) dependencies += s + u'\0';
    for (const auto& g : config.dependGroups) dependencies += u"+" + g + u'\0';
    // The list's own end: one more NUL after the last string's.
    const size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + TextBytes(config.imagePath) +
                          TextBytes(config.group) + TextBytes(dependencies) +
                          TextBytes(config.objectName) + TextBytes(config.displayName);
    *pcbBytesNeeded = static_cast<DWORD>(needed);
    if (!lpServiceConfig || cbBufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    auto* base = reinterpret_cast<BYTE*>(lpServiceConfig);
    // Starts at the needed size and not at the end of the caller's buffer, so the texts lie
    // directly behind the structure. The five texts packed here must be the five counted above, or
    // the last one would run into the structure.
    Packer pack(base + needed);
    QUERY_SERVICE_CONFIGW out{};
    out.dwServiceType = config.type;
    out.dwStartType = config.start;
    out.dwErrorControl = config.errorControl;
    out.dwTagId = 0;
    // These pointers lead into the caller's own buffer, so they are valid just as long as it stays
    // in place.
    out.lpDisplayName = pack.Put(config.displayName);
    out.lpServiceStartName = pack.Put(config.objectName);
    out.lpDependencies = pack.Put(dependencies);
    out.lpLoadOrderGroup = pack.Put(config.group);
    out.lpBinaryPathName = pack.Put(config.imagePath);
    *lpServiceConfig = out;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                 DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                 LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR,
                                 LPCWSTR lpDisplayName) {
    auto service = ServiceWith(hService, SERVICE_CHANGE_CONFIG);
    if (!service) return FALSE;
    plat::scm::Turn turn;
    Config config;
    if (!plat::scm::ReadConfig(service->name, config))
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    if (config.deleteFlag) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    // The new values are merged into the stored ones and the result is checked as a whole. Turning
    // a boot-start driver into a Win32 service without a new start type fails, since start 0 is
    // below SERVICE_AUTO_START.
    if (dwServiceType != SERVICE_NO_CHANGE) config.type = dwServiceType;
    if (dwStartType != SERVICE_NO_CHANGE) config.start = dwStartType;
    if (dwErrorControl != SERVICE_NO_CHANGE) config.errorControl = dwErrorControl;
    if (!ValidType(config.type) || !ValidStart(config.type, config.start) ||
        config.errorControl > SERVICE_ERROR_CRITICAL || (lpBinaryPathName && !*lpBinaryPathName) ||
        (lpdwTagId && config.start > SERVICE_SYSTEM_START))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (lpBinaryPathName) config.imagePath = StoredImagePath(config.type, lpBinaryPathName);
    // Null keeps the old group and an empty string clears it. The same goes for the dependencies
    // and the account below.
    if (lpLoadOrderGroup) config.group = lpLoadOrderGroup;
    if (lpDependencies)
        SplitDependencies(lpDependencies, config.dependServices, config.dependGroups);
    if (lpServiceStartName) config.objectName = lpServiceStartName;
    // Here an empty string keeps the old name, unlike the fields above.
    if (lpDisplayName && *lpDisplayName) {
        if (NameTaken(lpDisplayName, config.name)) return Fail(ERROR_DUPLICATE_SERVICE_NAME, FALSE);
        config.displayName = lpDisplayName;
    }
    // Up to this point only the local copy was changed, so the earlier failures leave the stored
    // configuration alone.
    const LONG rc = plat::scm::WriteConfig(config);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc), FALSE);
    if (lpdwTagId) *lpdwTagId = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI EnumServicesStatusW(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                                LPENUM_SERVICE_STATUSW lpServices, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
                                LPDWORD lpResumeHandle) {
    auto scm = ManagerWith(hSCManager, SC_MANAGER_ENUMERATE_SERVICE);
    if (!scm) return FALSE;
    if (!pcbBytesNeeded || !lpServicesReturned) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    // The type must include a driver or Win32 bit and no unknown ones; the state must be active,
    // inactive or both, which are 1, 2 and 3.
    if (!(dwServiceType & (SERVICE_DRIVER | SERVICE_WIN32)) ||
        (dwServiceType & ~DWORD(SERVICE_TYPE_ALL)) || dwServiceState < SERVICE_ACTIVE ||
        dwServiceState > SERVICE_STATE_ALL)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    struct Entry {
        std::u16string name, display;
        SERVICE_STATUS status;
    };
    std::vector<Entry> entries;
    for (const auto& name : plat::scm::ServiceNames()) {
        Config config;
        if (!plat::scm::ReadConfig(name, config) ||
            !(config.type & dwServiceType & (SERVICE_DRIVER | SERVICE_WIN32)))
            continue;
        const SERVICE_STATUS status = plat::scm::StatusOf(config);
        // Whatever is not stopped counts as active, services just starting or stopping included.
        const bool active = status.dwCurrentState != SERVICE_STOPPED;
        if (!(dwServiceState & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE))) continue;
        entries.push_back({name, config.displayName.empty() ? name : config.displayName, status});
    }
    // The resume handle is an index into the filtered list, which is built anew at each call. It
    // is meaningful with the same filters, and one past the end is cut back to the end.
    size_t index = lpResumeHandle ? *lpResumeHandle : 0;
    if (index > entries.size()) index = entries.size();
    auto bytesOf = [](const Entry& e) {
        return sizeof(ENUM_SERVICE_STATUSW) + TextBytes(e.name) + TextBytes(e.display);
    };
    // Records from the front, texts from the back, as many as fit.
    const DWORD capacity = cbBufSize & ~DWORD(1);  // texts stay aligned
    size_t used = 0, count = 0;
    auto* base = reinterpret_cast<BYTE*>(lpServices);
    Packer pack(base ? base + capacity : nullptr);
    while (index + count < entries.size()) {
        const Entry& e = entries[index + count];
        // Record and texts are counted together, so the records growing up cannot meet the texts
        // growing down. With a 48-byte record, name "ab" and display name "abc" take 48 + 6 + 8 =
        // 62 bytes; a capacity of 100 holds one such entry. Without a buffer the loop ends here,
        // before Put is called.
        if (!lpServices || used + bytesOf(e) > capacity) break;
        ENUM_SERVICE_STATUSW record{};
        record.lpDisplayName = pack.Put(e.display);
        record.lpServiceName = pack.Put(e.name);
        record.ServiceStatus = e.status;
        lpServices[count] = record;
        used += bytesOf(e);
        ++count;
    }
    *lpServicesReturned = static_cast<DWORD>(count);
    size_t rest = 0;
    // Counts the entries still to come, not those already returned: it is the size to provide for
    // the next call.
    for (size_t i = index + count; i < entries.size(); ++i) rest += bytesOf(entries[i]);
    *pcbBytesNeeded = static_cast<DWORD>(rest);
    // Back to 0 when the list is finished, so the next call starts from the beginning.
    if (lpResumeHandle) *lpResumeHandle = rest ? static_cast<DWORD>(index + count) : 0;
    // FALSE with ERROR_MORE_DATA is a partial success; the records returned so far are valid.
    if (rest) return Fail(ERROR_MORE_DATA, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
