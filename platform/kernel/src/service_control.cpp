// The service control manager seen from a program of the machine: the
// manager and its services are opened with access checked against the
// caller (standard users may only look). A service process runs while its
// running event (plat::machine::ServiceRunningEventName) is signalled (the
// service processes signal it themselves, services.cpp starts them); a
// driver's run state is kept by the manager (service_start.cpp).
#include <memory>
#include <string>

#include "machine_internal.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "service_internal.h"
#include "text_internal.h"
#include "win/machine.h"
#include "win/service.h"
#include "win/string.h"
#include "win/sync.h"

namespace {

using plat::machine::detail::EqualNoCase;

// What a standard user may ask of the manager and of a service.
constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL | GENERIC_READ |
                                     GENERIC_EXECUTE;
// A request with one bit outside this mask is refused whole for a standard user, not trimmed:
// SERVICE_QUERY_STATUS | SERVICE_START fails because SERVICE_START is not listed. GENERIC_EXECUTE
// is in the manager's mask but not here, since for a service it includes starting and stopping.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | READ_CONTROL | GENERIC_READ;

SC_HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

using plat::scm::FindService;
using plat::scm::Lookup;
using plat::scm::ServiceObject;

// An empty name means this machine. Otherwise one leading pair of backslashes is dropped and the
// rest compared without case, so "\\BOX" matches a computer named "box". Two backslashes alone are
// not stripped and so match nothing.
bool IsLocalComputer(std::u16string name) {
    if (name.empty()) return true;
    if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') name.erase(0, 2);
    WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(own, &size) && EqualNoCase(name, own);
}

// The checks run in a fixed order that decides which error wins: a foreign machine is reported
// before a bad database name, and both before missing rights.
SC_HANDLE OpenManager(const std::u16string& machine, const std::u16string& database, DWORD access) {
    if (!IsLocalComputer(machine)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    if (!database.empty() && !EqualNoCase(database, SERVICES_ACTIVE_DATABASEW))
        return Fail(ERROR_INVALID_NAME);
    if ((access & ~kManagerReadRights) && !plat::machine::IsAdministrator())
        return Fail(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(
        plat::InsertHandle(std::make_shared<ServiceObject>(true, u"", access)));
}

// The handle must come from the manager, not from another service. Existence is checked before
// access, so a standard user asking for too much on an absent service gets
// ERROR_SERVICE_DOES_NOT_EXIST, not ERROR_ACCESS_DENIED.
SC_HANDLE OpenOneService(SC_HANDLE manager, const std::u16string& name, DWORD access) {
    auto scm = Lookup(manager);
    if (!scm) return nullptr;
    if (!scm->manager) return Fail(ERROR_INVALID_HANDLE);
    // The name becomes one component of a registry path, so a separator in it would reach a
    // different key.
    if (name.empty() || name.size() > 256 || name.find_first_of(u"\\/") != std::u16string::npos)
        return Fail(ERROR_INVALID_NAME);
    std::u16string own;
    if (!FindService(name, own)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    {
        // A service marked for deletion goes once its last holder went,
        // also when that holder died; until then it cannot be opened.
        plat::scm::Turn turn;
        // Runs before the config is read: if this removes the key, ReadConfig fails and the caller
        // hears that the service does not exist, while a service still held elsewhere is reported
        // as marked for deletion.
        plat::scm::RemoveIfDeleted(own);
        plat::scm::Config config;
        if (!plat::scm::ReadConfig(own, config)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
        if (config.deleteFlag) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    }
    if ((access & ~kServiceReadRights) && !plat::machine::IsAdministrator())
        return Fail(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(
        plat::InsertHandle(std::make_shared<ServiceObject>(false, own, access)));
}

// Null becomes an empty string, which OpenManager takes as the default machine or database and
// OpenOneService rejects as ERROR_INVALID_NAME.
std::u16string FromAnsi(LPCSTR text) {
    return text ? plat::text::Widen(CP_ACP, text) : std::u16string();
}
std::u16string FromWide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName,
                                DWORD dwDesiredAccess) {
    return OpenManager(FromWide(lpMachineName), FromWide(lpDatabaseName), dwDesiredAccess);
}

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName,
                                DWORD dwDesiredAccess) {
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
    if (!plat::scm::HasRight(*service, SERVICE_QUERY_STATUS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The handle keeps only the name, so the config is read again on each query and the status
    // reflects the present state rather than the one at opening.
    plat::scm::Config config;
    if (!plat::scm::ReadConfig(service->name, config)) {  // deleted since it was opened
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpServiceStatus = plat::scm::StatusOf(config);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    auto object = Lookup(hSCObject);
    if (!object) return FALSE;
    // The shared pointer from Lookup keeps the object alive past this point, so its name can still
    // be used below.
    plat::RemoveHandle(reinterpret_cast<HANDLE>(hSCObject));
    if (!object->manager) {
        // The marker must be dropped before RemoveIfDeleted. The object still exists here, and its
        // own lock would make the service look open and keep a marked one from being removed.
        object->Release();
        plat::scm::Turn turn;
        plat::scm::RemoveIfDeleted(object->name);
    }
    return TRUE;
}
