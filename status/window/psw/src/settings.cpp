// The window's settings (per user and per printer, and the machine-wide
// status sense) and the kind of the printer's port.
#include <cwctype>

#include "psw.h"
#include "win/wnet.h"

namespace {

// Ends in a backslash because UserSettingsKey appends the printer name to it directly.
constexpr char16_t kProductKey[] = u"Software\\Velto\\KORV\\";

// Gives the default when the key or value is missing or when the data is not exactly four bytes
// long. A longer value makes the query itself fail, and a shorter one fails the size test.
DWORD ReadDword(HKEY root, const std::u16string& key, LPCWSTR value, DWORD defaultValue) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return defaultValue;
    DWORD data = 0, size = sizeof data, type = 0;
    const LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && size == sizeof data ? data : defaultValue;
}

// Creates the key with its missing parents, so the first write for a printer needs no preparation.
// False means that either the creation or the write failed.
bool WriteDword(HKEY root, const std::u16string& key, LPCWSTR value, DWORD data) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok =
        RegSetValueExW(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// Case-sensitive. A string shorter than the prefix needs no length check: for "US" against "USB"
// the terminator differs from 'B' and ends the loop.
bool StartsWith(LPCWSTR s, const char16_t* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (*s != *prefix) return false;
    return true;
}

// 1: not redirected (or asked in vain), 0: redirected to "\\...".
DWORD RedirectionKind(LPCWSTR port) {
    const std::u16string local = port;
    // The first call passes no buffer and only asks for the length. It stays 0 when the device has
    // no network connection, which makes the port local.
    DWORD length = 0;
    DWORD rc = WNetGetConnectionW(local.c_str(), nullptr, &length);
    if (length == 0) return PSW_PORT_LOCAL;
    // The extra zeroed element keeps the text terminated and makes remote[1] readable even for a
    // length of 1.
    std::vector<WCHAR> remote(length + 1, 0);
    rc = WNetGetConnectionW(local.c_str(), remote.data(), &length);
    // ERROR_CONNECTION_UNAVAIL stands for a remembered connection that is not up now. Its remote
    // name is still delivered, so it is judged like a live one.
    if (rc != NO_ERROR && rc != ERROR_CONNECTION_UNAVAIL) return PSW_PORT_LOCAL;
    return remote[0] == u'\\' && remote[1] == u'\\' ? PSW_PORT_REMOTE : PSW_PORT_LOCAL;
}

}  // namespace

// The leading backslashes must go, or the path would hold empty key names. "\\srv\prn" ends as
// "srv\prn\PSW", with the server as a key level of its own.
std::u16string UserSettingsKey(LPCWSTR printer) {
    std::u16string name = printer ? printer : u"";
    if (name.starts_with(u"\\\\")) name.erase(0, 2);
    return kProductKey + name + u"\\PSW";
}

// Unlike the per-user key, the whole name becomes a single key level: "\\srv\prn" turns into
// ",,srv,prn".
std::u16string MachineSettingsKey(LPCWSTR printer) {
    std::u16string name = printer ? printer : u"";
    for (char16_t& c : name)
        if (c == u'\\') c = u',';
    return u"SOFTWARE\\Velto\\KORV\\" + name + u"\\PSW";
}

DWORD ReadUserSetting(LPCWSTR printer, LPCWSTR value, DWORD defaultValue) {
    return ReadDword(HKEY_CURRENT_USER, UserSettingsKey(printer), value, defaultValue);
}
// A failed write is not reported; the next read then yields the old value or the caller's default.
void WriteUserSetting(LPCWSTR printer, LPCWSTR value, DWORD data) {
    WriteDword(HKEY_CURRENT_USER, UserSettingsKey(printer), value, data);
}
DWORD ReadStatusSense(LPCWSTR printer) {
    return ReadDword(HKEY_LOCAL_MACHINE, MachineSettingsKey(printer), u"StatusSense", 1);
}
// Returns FALSE when the machine key cannot be written, for example for lack of rights.
BOOL WriteStatusSense(LPCWSTR printer, DWORD data) {
    return WriteDword(HKEY_LOCAL_MACHINE, MachineSettingsKey(printer), u"StatusSense", data);
}

std::u16string ReadSoundScheme(LPCWSTR printer) {
    // Kept beside the other per-user values, so a connection's scheme
    // does not land under an empty key name.
    HKEY k = nullptr;
    // Stays the answer when the key or value is missing, is no REG_SZ, is empty or does not fit
    // the buffer.
    std::u16string out = u"Standard";
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UserSettingsKey(printer).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return out;
    WCHAR data[256] = {};
    // One character less than the buffer, so a value stored without its terminator still ends at
    // the zeroed last element.
    DWORD size = sizeof data - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(k, u"Sound", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
        type == REG_SZ && data[0])
        out = data;
    RegCloseKey(k);
    return out;
}

// Any name that begins with "LPT-USB" or "LPT_USB" counts. A plain "USB" name needs exactly three
// more characters and a number other than 0: "USB001" passes, "USB000" and "USB01" do not.
BOOL IsUsbPort(LPCWSTR port) {
    if (!port) return FALSE;
    if (StartsWith(port, u"LPT-USB") || StartsWith(port, u"LPT_USB")) return TRUE;
    if (!StartsWith(port, u"USB")) return FALSE;
    LPCWSTR rest = port + 3;
    if (std::char_traits<char16_t>::length(rest) != 3) return FALSE;
    int value = 0;
    for (LPCWSTR p = rest; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + (*p - u'0');
    return value != 0;
}

// Looks for the port as a subkey directly below each print monitor's key, then reads KORVCompliant
// from the monitor's key, not from the port's.
BOOL IsCompliantMonitorPort(LPCWSTR port) {
    if (!port || !*port) return FALSE;
    HKEY monitors = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Monitors", 0, KEY_READ,
                      &monitors) != ERROR_SUCCESS)
        return FALSE;
    BOOL found = FALSE;
    for (DWORD i = 0; !found; ++i) {
        WCHAR name[256] = {};
        DWORD cch = 256;
        if (RegEnumKeyExW(monitors, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY monitor = nullptr;
        if (RegOpenKeyExW(monitors, name, 0, KEY_READ, &monitor) != ERROR_SUCCESS) continue;
        HKEY portKey = nullptr;
        if (RegOpenKeyExW(monitor, port, 0, KEY_READ, &portKey) == ERROR_SUCCESS) {
            RegCloseKey(portKey);
            DWORD data = 0, size = sizeof data, type = 0;
            if (RegQueryValueExW(monitor, u"KORVCompliant", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
                    ERROR_SUCCESS ||
                size != sizeof data)
                data = 0;
            // Only the value 3 ends the search; a monitor that has the port but another value lets
            // the loop go on.
            found = data == 3;
        }
        RegCloseKey(monitor);
    }
    RegCloseKey(monitors);
    return found;
}

// The order of the tests matters: a network name is settled without asking the system, LPT and USB
// ports depend on their redirection, and the rest on the port monitor. A port no test recognises,
// the empty one included, counts as remote.
DWORD GetPortKind(LPCWSTR printer, LPCWSTR port) {
    if (!port) port = u"";
    if (StartsWith(port, u"\\\\") || (printer && StartsWith(printer, u"\\\\"))) return PSW_PORT_REMOTE;
    const bool lpt = lstrcmpW(port, u"LPT1:") == 0 || lstrcmpW(port, u"LPT2:") == 0 || lstrcmpW(port, u"LPT3:") == 0;
    if (lpt || IsUsbPort(port)) return RedirectionKind(port);
    return IsCompliantMonitorPort(port) ? PSW_PORT_COMPLIANT : PSW_PORT_REMOTE;
}
