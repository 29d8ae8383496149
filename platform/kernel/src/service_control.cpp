// The service control manager seen from a program of the machine: the
// manager and its services are opened with access checked against the
// caller (standard users may only look), and a service runs while its
// running event (plat::machine::ServiceRunningEventName) is signalled; the
// service processes signal it themselves (services.cpp starts them).
#include <memory>
#include <string>

#include "machine_internal.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "text_internal.h"
#include "win/machine.h"
#include "win/service.h"
#include "win/string.h"
#include "win/sync.h"

namespace {

using plat::machine::detail::EqualNoCase;

constexpr const char16_t* kServicesKey = u"System\\CurrentControlSet\\Services";

// What a standard user may ask of the manager and of a service.
constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS |
                                     READ_CONTROL | GENERIC_READ | GENERIC_EXECUTE;
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                     SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL | GENERIC_READ;

class ServiceObject : public plat::KernelObject {
public:
    ServiceObject(bool manager, std::u16string name, DWORD access)
        : plat::KernelObject(plat::ObjectKind::Other), manager(manager), name(std::move(name)), access(access) {}
    const bool manager;
    const std::u16string name;  // the service key's own name (empty for the manager)
    const DWORD access;
};

SC_HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<ServiceObject> Lookup(SC_HANDLE handle) {
    auto object = std::dynamic_pointer_cast<ServiceObject>(plat::LookupHandle(reinterpret_cast<HANDLE>(handle)));
    if (!object) plat::SetInvalidHandleError();
    return object;
}

bool IsLocalComputer(std::u16string name) {
    if (name.empty()) return true;
    if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') name.erase(0, 2);
    WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(own, &size) && EqualNoCase(name, own);
}

SC_HANDLE OpenManager(const std::u16string& machine, const std::u16string& database, DWORD access) {
    if (!IsLocalComputer(machine)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    if (!database.empty() && !EqualNoCase(database, SERVICES_ACTIVE_DATABASEW)) return Fail(ERROR_INVALID_NAME);
    if ((access & ~kManagerReadRights) && !plat::machine::IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(plat::InsertHandle(std::make_shared<ServiceObject>(true, u"", access)));
}

// The DWORD "Type" of a service key below the Services key.
bool ReadType(HKEY services, const char16_t* keyName, DWORD& type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(services, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = sizeof type, valueType = 0;
    const bool ok = RegQueryValueExW(key, u"Type", nullptr, &valueType, reinterpret_cast<BYTE*>(&type), &size) ==
                        ERROR_SUCCESS &&
                    valueType == REG_DWORD && size == sizeof type;
    RegCloseKey(key);
    return ok;
}

// The service key's own name when the key is a service (has a DWORD Type).
bool FindService(const std::u16string& name, std::u16string& own, DWORD* type = nullptr) {
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS) return false;
    bool found = false;
    for (DWORD i = 0; !found; ++i) {
        WCHAR keyName[256];
        DWORD length = 256;
        if (RegEnumKeyExW(services, i, keyName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!EqualNoCase(keyName, name)) continue;
        DWORD value = 0;
        found = ReadType(services, keyName, value);
        if (found) own = keyName;
        if (found && type) *type = value;
        break;
    }
    RegCloseKey(services);
    return found;
}

SC_HANDLE OpenOneService(SC_HANDLE manager, const std::u16string& name, DWORD access) {
    auto scm = Lookup(manager);
    if (!scm) return nullptr;
    if (!scm->manager) return Fail(ERROR_INVALID_HANDLE);
    if (name.empty() || name.size() > 256 || name.find_first_of(u"\\/") != std::u16string::npos)
        return Fail(ERROR_INVALID_NAME);
    std::u16string own;
    if (!FindService(name, own)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if ((access & ~kServiceReadRights) && !plat::machine::IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(plat::InsertHandle(std::make_shared<ServiceObject>(false, own, access)));
}

std::u16string FromAnsi(LPCSTR text) { return text ? plat::text::Widen(CP_ACP, text) : std::u16string(); }
std::u16string FromWide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    return OpenManager(FromWide(lpMachineName), FromWide(lpDatabaseName), dwDesiredAccess);
}

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    return OpenManager(FromAnsi(lpMachineName), FromAnsi(lpDatabaseName), dwDesiredAccess);
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    return OpenOneService(hSCManager, FromWide(lpServiceName), dwDesiredAccess);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    return OpenOneService(hSCManager, FromAnsi(lpServiceName), dwDesiredAccess);
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    auto service = Lookup(hService);
    if (!service) return FALSE;
    if (service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(service->access & (SERVICE_QUERY_STATUS | GENERIC_READ))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::u16string own;
    DWORD type = 0;
    if (!FindService(service->name, own, &type)) {  // deleted since it was opened
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    bool running = false;
    if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, plat::machine::ServiceRunningEventName(own).c_str())) {
        running = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        CloseHandle(event);
    }
    *lpServiceStatus = SERVICE_STATUS{};
    lpServiceStatus->dwServiceType = type;
    lpServiceStatus->dwCurrentState = running ? SERVICE_RUNNING : SERVICE_STOPPED;
    lpServiceStatus->dwControlsAccepted = running ? SERVICE_ACCEPT_STOP : 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    if (!Lookup(hSCObject)) return FALSE;
    plat::RemoveHandle(reinterpret_cast<HANDLE>(hSCObject));
    return TRUE;
}
