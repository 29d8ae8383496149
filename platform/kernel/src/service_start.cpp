// Starting and controlling services. A driver has no process here: its
// start checks what Windows would (its image, its start type, the device's
// config flags, its dependencies) and then records it running; the state
// is volatile (run/scm) and so is its device instance below its Enum key.
// Service processes start through plat::machine::StartServiceProcess.
#include <set>
#include <string>

#include "machine_internal.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "service_internal.h"
#include "win/file.h"
#include "win/registry.h"

namespace plat::scm {
namespace {

using plat::machine::detail::EqualNoCase;
using plat::machine::detail::Utf16ToUtf8;

// Ends with a backslash so that an instance id can be appended directly.
constexpr const char16_t* kProfileEnum =
    u"System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\";
constexpr DWORD kConfigFlagDisabled = 0x1;  // CSCONFIGFLAG_DISABLED

// Changes ASCII letters only; other characters, accented ones included, pass through as they are.
std::u16string Upper(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// A legacy driver's device instance.
std::u16string InstanceId(const std::u16string& own) {
    // For example, "beep" gives "Root\LEGACY_BEEP\0000". The same id is looked up in the hardware
    // profile and written to the Enum key, so both places must keep using this function.
    return u"Root\\LEGACY_" + Upper(own) + u"\\0000";
}

// A driver counts as disabled only when the value exists, is a DWORD and has the bit set. A
// missing key, a missing value or another type all mean enabled.
bool DisabledInProfile(const std::u16string& own) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kProfileEnum + InstanceId(own)).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD flags = 0, type = 0, size = sizeof flags;
    // The flag is tested as a bit, so 0x3 disables the driver and 0x2 does not.
    const bool set = RegQueryValueExW(key, u"CSConfigFlags", nullptr, &type,
                                      reinterpret_cast<BYTE*>(&flags), &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && (flags & kConfigFlagDisabled);
    RegCloseKey(key);
    return set;
}

// The volatile Enum key a started driver gets.
void WriteEnumKey(const std::u16string& own) {
    // A failure to create the key is ignored on purpose of control flow: the function returns
    // nothing, and StartByName has already recorded the driver as running.
    HKEY key = nullptr;
    if (RegCreateKeyExW(
            HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\" + own + u"\\Enum").c_str(), 0,
            nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const std::u16string id = InstanceId(own);
    // REG_SZ data is counted in bytes with its terminator: "Root\LEGACY_BEEP\0000" has 21
    // characters, so (21 + 1) * 2 = 44 bytes are written.
    RegSetValueExW(key, u"0", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                   static_cast<DWORD>((id.size() + 1) * 2));
    const DWORD one = 1;
    RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegSetValueExW(key, u"NextInstance", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    RegCloseKey(key);
}

bool Running(const std::u16string& own) {
    Config config;
    return ReadConfig(own, config) && ReadRunState(config).state == SERVICE_RUNNING;
}

// A group dependency is met by one running member. A group without members counts as deleted, and
// members marked for deletion are left out, so a group made up of only those is empty too.
DWORD StartGroup(const std::u16string& group, int depth) {
    std::vector<std::u16string> members;
    for (const auto& name : ServiceNames()) {
        Config config;
        if (ReadConfig(name, config) && !config.deleteFlag && EqualNoCase(config.group, group))
            members.push_back(name);
    }
    if (members.empty()) return ERROR_SERVICE_DEPENDENCY_DELETED;
    // All members are checked before any is started, so that a group already served by a later
    // member does not get a second one started.
    for (const auto& member : members)
        if (Running(member)) return ERROR_SUCCESS;
    // Members are tried in registry order up to the first that starts. The individual errors are
    // dropped and the caller sees only ERROR_SERVICE_DEPENDENCY_FAIL.
    for (const auto& member : members)
        if (StartByName(member, depth + 1) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return ERROR_SERVICE_DEPENDENCY_FAIL;
}

// Services (running ones) that name this one, or its group, as a dependency.
bool DependentsRunning(const Config& config) {
    for (const auto& name : ServiceNames()) {
        Config other;
        if (!ReadConfig(name, other) || ReadRunState(other).state != SERVICE_RUNNING) continue;
        for (const auto& dep : other.dependServices)
            if (EqualNoCase(dep, config.name)) return true;
        // A service without a group must skip this test, or an empty entry in another service's
        // list would match it.
        if (!config.group.empty())
            for (const auto& dep : other.dependGroups)
                if (EqualNoCase(dep, config.group)) return true;
    }
    return false;
}

}  // namespace

// While the service runs the exit code is reported as ERROR_SUCCESS, whatever is stored; the
// stored code shows only in other states. Fields not set here stay zero.
SERVICE_STATUS StatusOf(const Config& config) {
    const RunState run = ReadRunState(config);
    SERVICE_STATUS status{};
    status.dwServiceType = config.type;
    status.dwCurrentState = run.state;
    status.dwControlsAccepted = run.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = run.state == SERVICE_RUNNING ? ERROR_SUCCESS : run.exitCode;
    return status;
}

// Works depth first: services it depends on, then groups, then the service itself. Nothing is
// rolled back, so dependencies already started keep running when a later step fails. The caller
// must hold the turn, which the recursive calls share.
DWORD StartByName(const std::u16string& own, int depth) {
    // A cycle is found by depth alone, because a service is recorded only after its dependencies:
    // A needing B needing A would otherwise recurse forever. Depths 0 to 32 are allowed, so a
    // straight chain of more than 33 services is reported as circular as well.
    if (depth > 32) return ERROR_CIRCULAR_DEPENDENCY;
    Config config;
    if (!ReadConfig(own, config)) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (config.deleteFlag) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // Comes before the disabled checks, so a running service that has since been set to disabled
    // still reports that it is already running.
    if (ReadRunState(config).state == SERVICE_RUNNING) return ERROR_SERVICE_ALREADY_RUNNING;
    if (depth == 0 && plat::faults::ShouldFail(plat::faults::Kind::ServiceStart))
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (config.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (IsDriver(config.type) && DisabledInProfile(own)) return ERROR_SERVICE_DISABLED;
    for (const auto& dep : config.dependServices) {
        std::u16string depOwn;
        Config depConfig;
        if (!FindService(dep, depOwn) || !ReadConfig(depOwn, depConfig) || depConfig.deleteFlag)
            return ERROR_SERVICE_DEPENDENCY_DELETED;
        const DWORD rc = StartByName(depOwn, depth + 1);
        // Passed up unchanged so that the outermost caller learns of the cycle; other failures
        // become ERROR_SERVICE_DEPENDENCY_FAIL. A dependency that already runs is as good as one
        // just started.
        if (rc == ERROR_CIRCULAR_DEPENDENCY) return rc;
        if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_ALREADY_RUNNING)
            return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    for (const auto& group : config.dependGroups) {
        // Takes the current depth, since StartGroup adds one itself for each member it starts.
        const DWORD rc = StartGroup(group, depth);
        if (rc != ERROR_SUCCESS) return rc;
    }
    if (!IsDriver(config.type)) {
        const DWORD rc = plat::machine::StartServiceProcess(own);
        // Stopped is recorded even after a successful start, because a live service process is
        // recognised by its running event and not by this record. A failed start leaves its error
        // here as the exit code.
        WriteRunState(own, {SERVICE_STOPPED, rc});  // what it ended with once it stops
        return rc;
    }
    // Only the attributes are read; the image is never loaded. A directory is treated like a
    // missing file, and the error is stored so that later status queries show it.
    const DWORD attributes = GetFileAttributesW(DriverImage(config).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        WriteRunState(own, {SERVICE_STOPPED, ERROR_FILE_NOT_FOUND});
        return ERROR_FILE_NOT_FOUND;
    }
    WriteRunState(own, {SERVICE_RUNNING, ERROR_SUCCESS});
    WriteEnumKey(own);
    return ERROR_SUCCESS;
}

void StartDriversAtRestart(std::vector<std::string>* log) {
    // Must come first: a leftover running state would make the loop below skip the driver as
    // already started.
    ForgetRunStates();
    Turn turn;
    for (const auto& name : ServiceNames()) {
        Config config;
        if (!ReadConfig(name, config)) continue;
        if (config.deleteFlag) {
            // Unlike RemoveIfDeleted, this does not ask whether the service is running or open.
            DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kServicesKey) + u"\\" + name);
            if (log) log->push_back("removed service " + Utf16ToUtf8(name));
        }
    }
    // The names are read again, so keys removed above are no longer among them.
    for (const auto& name : ServiceNames()) {
        Config config;
        // Start types are ordered numbers: boot 0, system 1 and automatic 2 pass, demand 3 and
        // disabled 4 do not. Drivers are started in registry order, not by start type. One that
        // fails is logged and the loop goes on.
        if (!ReadConfig(name, config) || !IsDriver(config.type) ||
            config.start > SERVICE_AUTO_START)
            continue;
        if (Running(name)) continue;            // started as another one's dependency
        const DWORD rc = StartByName(name, 1);  // the start fault is for callers' starts
        if (log)
            log->push_back(rc == ERROR_SUCCESS ? "started driver " + Utf16ToUtf8(name)
                                               : "could not start driver " + Utf16ToUtf8(name) +
                                                     " (error " + std::to_string(rc) + ")");
    }
}

}  // namespace plat::scm

// The start arguments are ignored.
BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR*) {
    auto service = plat::scm::Lookup(hService);
    if (!service) return FALSE;
    if (service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!plat::scm::HasRight(*service, SERVICE_START)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (plat::scm::LockedByOther()) {
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return FALSE;
    }
    DWORD rc;
    {
        // One turn covers the whole dependency chain, and the block ends it before the last error
        // is set.
        plat::scm::Turn turn;
        rc = plat::scm::StartByName(service->name);
    }
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    auto service = plat::scm::Lookup(hService);
    if (!service) return FALSE;
    if (service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each control needs its own right on the handle. Codes without a case are refused before
    // rights are looked at: 200 lies in the user-defined range and gives
    // ERROR_INVALID_SERVICE_CONTROL, while 5 gives ERROR_INVALID_PARAMETER.
    DWORD right = 0;
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            right = SERVICE_STOP;
            break;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            right = SERVICE_PAUSE_CONTINUE;
            break;
        case SERVICE_CONTROL_INTERROGATE:
            right = SERVICE_INTERROGATE;
            break;
        default:
            SetLastError(dwControl >= 128 && dwControl <= 255 ? ERROR_INVALID_SERVICE_CONTROL
                                                              : ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    if (!plat::scm::HasRight(*service, right)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Held to the end of the call, so no start made under the turn can slip in between the check
    // for running dependents and the recorded stop.
    plat::scm::Turn turn;
    plat::scm::Config config;
    if (!plat::scm::ReadConfig(service->name, config)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    // The caller's structure is filled before the control is judged, so it holds the current
    // status even when the call then fails, for example with ERROR_SERVICE_NOT_ACTIVE.
    SERVICE_STATUS status = plat::scm::StatusOf(config);
    *lpServiceStatus = status;
    // A stopped service takes no control; continue never starts one.
    if (status.dwCurrentState != SERVICE_RUNNING) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    DWORD rc = ERROR_SUCCESS;
    if (dwControl == SERVICE_CONTROL_STOP) {
        if (!plat::scm::IsDriver(config.type)) {
            rc = ERROR_INVALID_SERVICE_CONTROL;  // service processes end by themselves
        } else if (plat::scm::DependentsRunning(config)) {
            rc = ERROR_DEPENDENT_SERVICES_RUNNING;
        } else {
            // Stopping a driver only changes its record. The status is then built again, because
            // the copy handed out above still says running.
            plat::scm::WriteRunState(config.name, {SERVICE_STOPPED, ERROR_SUCCESS});
            *lpServiceStatus = plat::scm::StatusOf(config);
        }
    } else if (dwControl != SERVICE_CONTROL_INTERROGATE) {
        rc = ERROR_INVALID_SERVICE_CONTROL;  // neither drivers nor our services pause
    }
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}
