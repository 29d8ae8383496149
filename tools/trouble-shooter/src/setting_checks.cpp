// The setting checks and their repairs: the printer's port, the parallel
// port service "Tervane", the language monitor's registration and the
// driver's registration values.
#include <vector>

#include "trouble_shooter.h"
#include "win/service.h"

namespace {

// Compares the printer's port, the port driver service, the language monitor and the driver's
// registry values with fixed expectations. CheckPort answers 1 for right, whereas the other checks
// return a fault mask in which 0 means that no fault was found. The mask goes to the matching Fix
// method, which writes the parts it names and answers 1 for success. The service must have its
// configuration in order before it is started, so FixPortDriverService deals with configuration
// bits first.
constexpr LPCWSTR kPrintKey = u"SYSTEM\\CurrentControlSet\\Control\\Print";
constexpr LPCWSTR kPortService = u"Tervane";
constexpr LPCWSTR kPortDriverFile = u"ZUDLPTN.SYS";
constexpr LPCWSTR kLoadOrderGroup = u"Extended base";
// What the setup gives the service, dependencies included.
constexpr WCHAR kDependencies[] = u"ParPort\0+Parallel arbitrator\0";
// The Win32 code ERROR_SERVICE_NEVER_STARTED, which the service manager reports as the exit code
// of a service not started since the system came up.
constexpr DWORD kNeverStarted = 1077;

CString SystemDirectory() {
    WCHAR system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return system;
}

CString PortDriverPath() { return SystemDirectory() + u"\\drivers" + u"\\" + kPortDriverFile; }

// A null on either side counts as different, so a configuration string that is absent shows up as
// a fault.
bool SameNoCase(LPCWSTR a, LPCWSTR b) { return a && b && ::lstrcmpiW(a, b) == 0; }

// A REG_SZ read into 64 bytes, as the checks read them; empty when missing
// or of another type.
CString ReadShortString(HKEY key, LPCWSTR name, bool* present) {
    // The buffer holds 32 characters. A longer value makes the query fail and so counts as not
    // present, which the checks then report as a fault.
    WCHAR data[32] = {};
    DWORD size = sizeof(data), type = 0;
    LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    *present = rc == ERROR_SUCCESS && type == REG_SZ;
    // Stored text may lack its terminator, so the last character is forced to null before the
    // buffer is read as a string.
    data[31] = 0;
    return *present ? CString(data) : CString();
}

// The size is in bytes and includes the terminator: "abc" takes 8.
LONG WriteString(HKEY key, LPCWSTR name, LPCWSTR text) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>((::lstrlenW(text) + 1) * sizeof(WCHAR)));
}

CString DriverKey(LPCWSTR driverName) {
    return CString(kPrintKey) + u"\\" + u"Environments\\Windows NT x86\\Drivers\\Version-3" +
           u"\\" + driverName;
}

CString MonitorKey() { return CString(kPrintKey) + u"\\" + u"Monitors\\KORV Monitor"; }

// The match with kDriverGroup1 is exact, case included; every other driver name gets the second
// help file.
CString HelpFileOf(LPCWSTR driverName) {
    return ::lstrcmpW(driverName, kDriverGroup1) == 0 ? CString(u"ZUD1.HLP")
                                                      : CString(u"ZUD1A.HLP");
}

// Starts the service; one that runs already counts as started.
bool StartPortService(SC_HANDLE service) {
    return ::StartServiceW(service, 0, nullptr) ||
           ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
}

// The service as the setup creates it, then started.
bool CreatePortService() {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return false;
    SC_HANDLE service = ::CreateServiceW(manager, kPortService, kPortService, SERVICE_ALL_ACCESS,
                                         SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                                         SERVICE_ERROR_IGNORE, PortDriverPath(), kLoadOrderGroup,
                                         nullptr, kDependencies, nullptr, nullptr);
    // A service that was created but could not be started still counts as a failure.
    bool ok = service && StartPortService(service);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return ok;
}

// True just when the service manager says that the service does not exist. A refused open or an
// unreachable manager gives false, so FixPortDriverService then tries to change the service rather
// than create it.
bool PortServiceMissing() {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    if (!manager) return false;
    SC_HANDLE service = ::OpenServiceW(manager, kPortService, SERVICE_QUERY_STATUS);
    // The error code is read before the handles are closed, since a later call may replace it.
    bool missing = !service && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return missing;
}

}  // namespace

// Reads digits up to the first other character: "12a" gives 12, and null or no digit gives 0. Once
// the value has nine digits further ones are ignored, so "1234567890" gives 123456789 and a 32-bit
// long cannot overflow.
long LeadingDecimal(LPCWSTR text) {
    long value = 0;
    if (!text) return 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
        if (value < 100000000) value = value * 10 + (*text - u'0');
    return value;
}

bool InParallelDeviceMap(const CString& device) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\PARALLEL PORTS", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return false;
    DWORD values = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr);
    bool found = false;
    for (DWORD i = 0; i < values && !found; ++i) {
        // The name and both lengths are set up again on each turn, because RegEnumValueW
        // overwrites the lengths with what it returned.
        WCHAR name[256] = {};
        DWORD nameChars = 256;
        // The array is one character longer than the size passed on, so the text stays terminated
        // even when the data fills that size.
        WCHAR data[MAX_PATH + 1] = {};
        DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
        LONG rc = ::RegEnumValueW(key, i, name, &nameChars, nullptr, &type,
                                  reinterpret_cast<LPBYTE>(data), &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // One value that is too long or not text does not end the search.
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // The device name may stand anywhere in the data, so LPT1 is found in \DosDevices\LPT1.
        found = CString(data).Find(device) >= 0;
    }
    ::RegCloseKey(key);
    return found;
}

// Reads the number from the fourth character on: USB001 gives 1 and passes, USB000 gives 0 and
// fails, and a bare USB is too short. Drivers other than kDriverGroup2 are refused whatever the
// port.
bool UsbPortAcceptable(LPCWSTR driverName, const CString& port) {
    return ::lstrcmpW(driverName, kDriverGroup2) == 0 && port.Find(u"USB") >= 0 &&
           port.GetLength() > 3 && LeadingDecimal(static_cast<LPCWSTR>(port) + 3) != 0;
}

// ---- The port ----

int TroubleShooterApp::CheckPort() {
    // A port already marked as compliant is not examined further.
    if (bCompliantPort) return 1;
    const CString port = strPortName;
    if (port.Find(u"LPT") < 0) return UsbPortAcceptable(szDriverName, port) ? 1 : 0;
    if (port.Find(u"LPT_USB") >= 0 || port.Find(u"LPT-USB") >= 0) return 1;
    // The device map is searched without the colon: in LPT1: it stands at 4, and Left(4) gives
    // LPT1.
    int colon = port.ReverseFind(u':');
    CString device = colon >= 0 ? port.Left(colon) : port;
    if (InParallelDeviceMap(device)) return 1;
    // Set on this path alone, so that the flag tells a parallel port missing from the device map
    // from a refused USB port.
    bPortMissingFromDeviceMap = TRUE;
    return 0;
}

// ---- The port driver service ----

int TroubleShooterApp::CheckPortDriverService() {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    // 0 means that no fault was found, and a manager that cannot be opened is reported that way
    // too.
    if (!manager) return 0;
    SC_HANDLE service = ::OpenServiceW(manager, kPortService, SERVICE_QUERY_CONFIG);
    if (!service) {
        // Without the service nothing drives the parallel port.
        DWORD error = ::GetLastError();
        ::CloseServiceHandle(manager);
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? PORT_DRIVER_MISSING : 0;
    }
    int mask = 0;
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
    if (needed && ::QueryServiceConfigW(service, config, needed, &needed)) {
        if (config->dwServiceType != SERVICE_KERNEL_DRIVER) mask |= 0x4;
        if (config->dwErrorControl != SERVICE_ERROR_IGNORE) mask |= 0x10;
        if (!SameNoCase(config->lpBinaryPathName, u"\\??\\" + PortDriverPath())) mask |= 0x20;
        if (!SameNoCase(config->lpLoadOrderGroup, kLoadOrderGroup)) mask |= 0x40;
        if (!SameNoCase(config->lpDisplayName, kPortService)) mask |= 0x80;
        // Dependencies are strings laid end to end and closed by an empty one. ParPort is 7
        // characters long, so the second begins at index 8; a leading plus sign marks a load order
        // group instead of a service.
        LPCWSTR first =
            config->lpDependencies && *config->lpDependencies ? config->lpDependencies : nullptr;
        LPCWSTR second = first ? first + ::lstrlenW(first) + 1 : nullptr;
        if (!SameNoCase(first, u"ParPort")) mask |= 0x100;
        if (!second || !*second || !SameNoCase(second, u"+Parallel arbitrator")) mask |= 0x200;
        if (config->dwStartType != SERVICE_AUTO_START) mask |= PORT_DRIVER_DISABLED;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);

    manager = ::OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    if (!manager) return 0;
    service = ::OpenServiceW(manager, kPortService, SERVICE_QUERY_STATUS);
    if (!service) {
        ::CloseServiceHandle(manager);
        return 0;
    }
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service, &status)) {
        // A service that has not been started since the system came up is counted as disabled,
        // even if its start type is automatic.
        if (status.dwWin32ExitCode == kNeverStarted) mask |= PORT_DRIVER_DISABLED;
        if (status.dwCurrentState == SERVICE_STOPPED) mask |= PORT_DRIVER_STOPPED;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return mask;
}

// Configuration faults are dealt with first and return at once: a missing service is created and
// started, an existing one has its configuration changed but is not started here. The rest handles
// a service that is merely stopped or disabled.
int TroubleShooterApp::FixPortDriverService(int mask) {
    if (mask & PORT_DRIVER_CONFIG_BITS) {
        if (PortServiceMissing()) return CreatePortService() ? 1 : 0;
        // SERVICE_NO_CHANGE, like null for the strings below, leaves a setting as it is, so just
        // the parts named in the mask are written.
        DWORD type = mask & 0x4 ? SERVICE_KERNEL_DRIVER : SERVICE_NO_CHANGE;
        DWORD start = mask & PORT_DRIVER_FIX_AUTO_START ? SERVICE_AUTO_START : SERVICE_NO_CHANGE;
        DWORD error = mask & 0x10 ? SERVICE_ERROR_IGNORE : SERVICE_NO_CHANGE;
        CString path = PortDriverPath();
        SC_HANDLE manager =
            ::OpenSCManagerW(nullptr, nullptr, GENERIC_WRITE | SC_MANAGER_ALL_ACCESS);
        if (!manager) return 0;
        // The lock is not a condition: without it the change is still tried, and it is released
        // only if it was obtained.
        SC_LOCK lock = ::LockServiceDatabase(manager);
        SC_HANDLE service = ::OpenServiceW(manager, kPortService, SERVICE_ALL_ACCESS);
        // The dependencies can be written only as a whole list, so either bit, 0x100 or 0x200,
        // rewrites both entries; 0x300 tests for the two together.
        BOOL changed =
            service && ::ChangeServiceConfigW(service, type, start, error,
                                              mask & 0x20 ? static_cast<LPCWSTR>(path) : nullptr,
                                              mask & 0x40 ? kLoadOrderGroup : nullptr, nullptr,
                                              mask & 0x300 ? kDependencies : nullptr, nullptr,
                                              nullptr, mask & 0x80 ? kPortService : nullptr);
        if (lock) ::UnlockServiceDatabase(lock);
        if (service) ::CloseServiceHandle(service);
        ::CloseServiceHandle(manager);
        return changed ? 1 : 0;
    }
    // From here on the mask must be exactly one of these two values; any other, 0 included, is
    // answered with 0.
    if (mask != PORT_DRIVER_STOPPED && mask != PORT_DRIVER_DISABLED) return 0;

    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return 0;
    SC_HANDLE service = ::OpenServiceW(manager, kPortService, SERVICE_ALL_ACCESS);
    bool ok = service != nullptr;
    // This has to come before the start, because Windows refuses to start a service whose start
    // type is disabled.
    if (ok && mask == PORT_DRIVER_DISABLED) {
        // A disabled device and a start type other than automatic both keep
        // the driver from starting, now and at the next restart.
        ResetPortDriverConfigFlags();
        ok = ::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                    SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr) != FALSE;
    }
    // Continue never starts a stopped service: it is started.
    if (ok) ok = StartPortService(service);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return ok ? 1 : 0;
}

// Looks up the device instance that belongs to the service and clears its flags in the current
// hardware profile. Each failure ends the method silently, and the repair carries on without it.
void TroubleShooterApp::ResetPortDriverConfigFlags() {
    HKEY key = nullptr;
    CString enumKey =
        CString(u"SYSTEM\\CurrentControlSet\\Services") + u"\\" + kPortService + u"\\" + u"Enum";
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, enumKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    WCHAR id[256 + 1] = {};
    // 512 bytes fill 256 of the 257 characters, so the last one stays null and ends the text.
    DWORD size = 512, type = 0;
    // The values under the Enum key are numbered, and "0" holds the instance path of the service's
    // first device.
    LONG rc = ::RegQueryValueExW(key, u"0", nullptr, &type, reinterpret_cast<LPBYTE>(id), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || !id[0]) return;
    CString device = CString(u"System\\CurrentControlSet\\Hardware Profiles\\Current") + u"\\" +
                     u"System\\CurrentControlSet\\Enum" + u"\\" + id;
    // The key is opened, not created: with no entry for this device in the profile there are no
    // flags to reset.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, device, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    DWORD zero = 0;
    ::RegSetValueExW(key, u"CSConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                     sizeof(zero));
    ::RegCloseKey(key);
}

// ---- The language monitor ----

int TroubleShooterApp::CheckLanguageMonitor() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKey(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return LANGUAGE_MONITOR_FAULT;
    bool present = false;
    CString driver = ReadShortString(key, u"Driver", &present);
    ::RegCloseKey(key);
    // A missing value, one of another type and a different file name all give the same fault as a
    // missing key, since one repair covers them all.
    return present && SameNoCase(driver, u"ZUDMONK.DLL") ? 0 : LANGUAGE_MONITOR_FAULT;
}

int TroubleShooterApp::FixLanguageMonitor(int fault) {
    if (!(fault & LANGUAGE_MONITOR_FAULT)) return 0;
    HKEY key = nullptr;
    // The create call opens the key if it exists already, so this mends a missing key as well as a
    // wrong value.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, MonitorKey(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    LONG rc = WriteString(key, u"Driver", u"ZUDMONK.DLL");
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// ---- The driver's registration ----

namespace {

// The bit serves twice: it reports the value's fault in the mask and selects the expected text in
// ExpectedDriverValue.
struct DriverValue {
    int bit;
    LPCWSTR name;
};
constexpr DriverValue kDriverValues[] = {
    {0x1, u"Configuration File"}, {0x2, u"Data File"}, {0x8, u"Driver"},
    {0x10, u"Help File"},         {0x20, u"Monitor"},  {0x40, u"Version"}};

CString ExpectedDriverValue(int bit, LPCWSTR driverName) {
    switch (bit) {
        case 0x1:
            return u"ZUD1UIK.DLL";
        case 0x2:
        case 0x8:
            return u"ZUD1K.DLL";
        case 0x10:
            return HelpFileOf(driverName);
        case 0x20:
            return u"KORV Monitor";
        // Version, bit 0x40, ends up here; it is a number, so both callers deal with it before
        // asking for a text.
        default:
            return CString();
    }
}

}  // namespace

int TroubleShooterApp::CheckDriverValues() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, DriverKey(szDriverName), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return -1;
    int mask = 0;
    for (const DriverValue& v : kDriverValues) {
        // For a connection the Monitor value is not judged.
        if (v.bit == 0x20 && bConnection) continue;
        // Version must be a REG_DWORD of 3, in keeping with the Version-3 part of the key; a 3
        // stored as text is a fault.
        if (v.bit == 0x40) {
            DWORD version = 0, size = sizeof(version), type = 0;
            if (::RegQueryValueExW(key, v.name, nullptr, &type, reinterpret_cast<LPBYTE>(&version),
                                   &size) != ERROR_SUCCESS ||
                type != REG_DWORD || version != 3)
                mask |= v.bit;
            continue;
        }
        bool present = false;
        CString text = ReadShortString(key, v.name, &present);
        if (!present || !SameNoCase(text, ExpectedDriverValue(v.bit, szDriverName))) mask |= v.bit;
    }
    ::RegCloseKey(key);
    return mask;
}

int TroubleShooterApp::FixDriverValues(int mask) {
    HKEY key = nullptr;
    // Creates the key if it is missing, so a driver without any registration can be repaired too.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, DriverKey(szDriverName), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return 0;
    bool ok = true;
    // A value that cannot be written does not stop the rest, but the answer is then 0.
    for (const DriverValue& v : kDriverValues) {
        if (!(mask & v.bit)) continue;
        if (v.bit == 0x40) {
            DWORD three = 3;
            ok &= ::RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three),
                                   sizeof(three)) == ERROR_SUCCESS;
        } else {
            ok &=
                WriteString(key, v.name, ExpectedDriverValue(v.bit, szDriverName)) == ERROR_SUCCESS;
        }
    }
    ::RegCloseKey(key);
    return ok ? 1 : 0;
}
