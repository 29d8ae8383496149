// The machine's auto-start services, started when the machine restarts:
// each service key below System\CurrentControlSet\Services whose Start is
// SERVICE_AUTO_START runs its ImagePath, the spooler first, and the start
// waits until the service says it runs (its named event) or ends.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "machine_internal.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "win/machine.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"

namespace plat::machine {
namespace {

constexpr const char16_t* kServicesKey = u"System\\CurrentControlSet\\Services";
constexpr DWORD kAutoStart = 2;       // SERVICE_AUTO_START
constexpr DWORD kWin32Process = 0x30;  // SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS
constexpr DWORD kStartTimeoutMs = 30000;

struct Service {
    std::u16string name, imagePath;
    std::u16string account;  // ObjectName: empty for LocalSystem
};

// The user a service's process is, as its own environment says (the
// broker, which reads the same configuration, is who others ask).
std::u16string AccountUser(const std::u16string& account) {
    if (account.empty() || detail::EqualNoCase(account, u"LocalSystem")) return u"SYSTEM";
    if (detail::EqualNoCase(account, u"NT AUTHORITY\\LocalService")) return u"LOCAL SERVICE";
    if (detail::EqualNoCase(account, u"NT AUTHORITY\\NetworkService")) return u"NETWORK SERVICE";
    const size_t slash = account.find(u'\\');
    return slash == std::u16string::npos ? account : account.substr(slash + 1);
}

std::u16string ReadString(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2)
        return {};
    std::u16string text(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::u16string expanded(n, u'\0');
        if (n && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) == n) {
            expanded.resize(n - 1);
            return expanded;
        }
    }
    return text;
}

// The services whose program runs as a process of its own (only the
// automatic ones when autoOnly).
std::vector<Service> InstalledServices(bool autoOnly) {
    std::vector<Service> list;
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS) return list;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        DWORD start = 0, type = 0, size = sizeof(DWORD), valueType = 0;
        const bool auto_ = RegQueryValueExW(key, u"Start", nullptr, &valueType, reinterpret_cast<BYTE*>(&start),
                                            &size) == ERROR_SUCCESS &&
                           valueType == REG_DWORD && start == kAutoStart;
        size = sizeof(DWORD);
        const bool process = RegQueryValueExW(key, u"Type", nullptr, &valueType, reinterpret_cast<BYTE*>(&type),
                                              &size) == ERROR_SUCCESS &&
                             valueType == REG_DWORD && (type & kWin32Process);
        std::u16string image = ReadString(key, u"ImagePath");
        std::u16string account = ReadString(key, u"ObjectName");
        RegCloseKey(key);
        if ((auto_ || !autoOnly) && process && !image.empty()) list.push_back({name, image, account});
    }
    RegCloseKey(services);
    return list;
}

std::vector<Service> AutoStartServices() {
    std::vector<Service> list = InstalledServices(true);
    // The spooler comes first: programs started with the machine print.
    std::stable_partition(list.begin(), list.end(),
                          [](const Service& s) { return detail::EqualNoCase(s.name, u"Spooler"); });
    return list;
}

}  // namespace

std::u16string ServiceRunningEventName(const std::u16string& service) {
    return u"Global\\KorvServiceRunning." + service;
}

namespace {

// Starts one service and waits until it says it runs or ends. Starters of
// the same service take turns (a machine-wide mutex), so that a service
// started by another process meanwhile is seen as running, not started twice.
DWORD StartOne(const Service& service, const std::function<void(const std::u16string&)>& note) {
    HANDLE turn = CreateMutexW(nullptr, FALSE, (u"Global\\KorvServiceStart." + service.name).c_str());
    if (turn) {
        const DWORD w = WaitForSingleObject(turn, kStartTimeoutMs);
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
            CloseHandle(turn);
            turn = nullptr;
        }
    }
    auto done = [&](DWORD rc) {
        if (turn) {
            ReleaseMutex(turn);
            CloseHandle(turn);
        }
        return rc;
    };
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, ServiceRunningEventName(service.name).c_str());
    if (running && WaitForSingleObject(running, 0) == WAIT_OBJECT_0) {
        note(service.name + u" runs already");
        CloseHandle(running);
        return done(ERROR_SUCCESS);
    }
    std::u16string commandLine = service.imagePath;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The service runs as its configured account, not as whoever started it.
    if (!plat::process::CreateServiceProcess(service.name, AccountUser(service.account), commandLine.data(),
                                             DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, &startup, &info)) {
        const DWORD error = GetLastError();
        note(u"could not start " + service.name + u" (error " + detail::Utf8ToUtf16(std::to_string(error)) + u")");
        if (running) CloseHandle(running);
        return done(error ? error : DWORD(ERROR_SERVICE_NO_THREAD));
    }
    const std::u16string pid = detail::Utf8ToUtf16(std::to_string(info.dwProcessId));
    HANDLE waits[2] = {info.hProcess, running};
    const DWORD r = WaitForMultipleObjects(running ? 2 : 1, waits, FALSE, kStartTimeoutMs);
    DWORD rc = ERROR_SUCCESS;
    if (r == WAIT_OBJECT_0 + 1) {
        note(u"started " + service.name + u" (process " + pid + u")");
    } else if (r == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        note(service.name + u" ended as it started (exit code " + detail::Utf8ToUtf16(std::to_string(code)) + u")");
        rc = ERROR_SERVICE_NO_THREAD;
    } else {
        note(service.name + u" did not report running (process " + pid + u")");
        rc = ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (running) CloseHandle(running);
    return done(rc);
}

}  // namespace

DWORD StartAutoStartServices(std::vector<std::string>* log) {
    auto note = [&](const std::u16string& text) {
        if (log) log->push_back(detail::Utf16ToUtf8(text));
    };
    for (const Service& service : AutoStartServices()) StartOne(service, note);
    return ERROR_SUCCESS;
}

DWORD StartServiceProcess(const std::u16string& name, std::vector<std::string>* log) {
    auto note = [&](const std::u16string& text) {
        if (log) log->push_back(detail::Utf16ToUtf8(text));
    };
    for (const Service& service : InstalledServices(false))
        if (detail::EqualNoCase(service.name, name)) return StartOne(service, note);
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

bool ServiceInstalled(const std::u16string& name) {
    for (const Service& service : InstalledServices(false))
        if (detail::EqualNoCase(service.name, name)) return true;
    return false;
}

}  // namespace plat::machine
