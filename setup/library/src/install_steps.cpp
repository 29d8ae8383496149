// The installation's steps after the files are in place: the language
// monitor, the printer's driver and attributes, the parallel-port
// service, the registry entries, the status window, the application flags
// and the shortcuts.
#include <map>
#include <vector>

#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "setup_library.h"

namespace {

// Carries out the single installation steps that RunInstallation calls in order, each reporting
// success as a BOOL. The steps take their names and files from the shared Setup() state, which
// must be filled first. The spooler steps ask the spooler to make a change, look at the registry
// to see whether it holds, and otherwise write the registry themselves and set restartNeeded. The
// sound, group and startup steps read their items from the data file, and the flag step from its
// own file, skipping items that do not parse or hold unsuitable names. The shortcut steps rely on
// the folder that CreateProgramGroup stored.
std::u16string W32_3() { return DriverDirectory(); }

std::u16string SystemDirectory() {
    WCHAR buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length, so it ends as an empty string
    // just like a failure.
    return n > 0 && n < MAX_PATH ? std::u16string(buffer) : std::u16string();
}

std::u16string DataFilePath() { return W32_3() + u"\\" + Setup().dataFile; }

// Returns the registry's error code, not a BOOL. The size counts bytes including the closing null:
// "AB" is stored as 3 characters, 6 bytes. A null name writes the key's default value.
LONG SetString(HKEY key, LPCWSTR name, const std::u16string& value, DWORD type = REG_SZ) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::optional<std::u16string> QueryString(HKEY root, const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buffer[MAX_PATH + 1] = {};
    // One character less than the buffer is offered, and the buffer starts as zeros, so a string
    // stored without its closing null still ends. A longer value fails the query and gives no
    // value.
    DWORD size = sizeof(buffer) - sizeof(WCHAR), type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    // An expandable string is returned as stored, with its %variables% not replaced.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    return std::u16string(buffer);
}

// The quotes keep a command whose path contains spaces together as one program name.
std::u16string Quoted(const std::u16string& path) { return u"\"" + path + u"\""; }

// The caller must close a handle that is not null with ClosePrinter. The access is chosen by the
// caller because reading and changing need different rights.
HANDLE OpenSetupPrinter(DWORD access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(Setup().printerName.data(), &printer, &defaults)) return nullptr;
    return printer;
}

// The answer of a Get call by the size-query protocol, or empty.
template <typename Call>
std::vector<BYTE> Query(Call call) {
    // The first call has no buffer and is expected to fail; only the size it leaves in needed
    // counts. Strings in the answer lie in the same block, so pointers in the structure hold only
    // while the returned vector lives.
    DWORD needed = 0;
    call(nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<BYTE> block(needed);
    if (!call(block.data(), needed, &needed)) return {};
    return block;
}

// A shortcut for an item of "KORV Groups" or "KORV Startup": its Target in
// the driver folder, with the item's arguments and icon.
void CreateItemShortcut(const ShortcutItem& item, const std::u16string& folder) {
    // Both names come from the data file. Refusing anything but plain file names keeps the target
    // in the driver folder and the link in the given folder.
    if (!IsPlainFileName(item.target) || !IsPlainFileName(item.linkName)) return;
    const std::u16string target = W32_3() + u"\\" + item.target;
    int iconIndex = item.iconIndex;
    CreateShortcut(target.c_str(), folder.c_str(), item.linkName.c_str(),
                   item.arguments.empty() ? nullptr : item.arguments.c_str(),
                   item.iconFromTarget ? target.c_str() : nullptr, iconIndex);
}

void CreateSectionShortcuts(LPCWSTR section, DWORD limit, const std::u16string& folder) {
    const std::u16string path = DataFilePath();
    // An item that does not parse is passed over, and the remaining ones are still created.
    for (const std::u16string& text : ReadSectionItems(path.c_str(), section, u"KORVItem", limit, u""))
        if (auto item = ParseShortcutItem(text)) CreateItemShortcut(*item, folder);
}

// The applications that APPINFO names ("NNname;" each) with their counts.
std::map<std::u16string, int> AppInfoNames(std::u16string_view text) {
    // "03Foo;12Bar;" gives Foo the count 3 and Bar the count 12. A last entry without its ";" is
    // not taken, and a repeated name keeps the later count.
    std::map<std::u16string, int> names;
    while (text.size() >= 3) {
        const size_t end = text.find(u';');
        if (end == std::u16string_view::npos) break;
        const std::u16string_view entry = text.substr(0, end);
        // The entry is removed before it is checked, so skipping a malformed one still moves the
        // scan forward.
        text.remove_prefix(end + 1);
        if (entry.size() < 3 || entry[0] < u'0' || entry[0] > u'9' || entry[1] < u'0' || entry[1] > u'9') continue;
        names[std::u16string(entry.substr(2))] = (entry[0] - u'0') * 10 + (entry[1] - u'0');
    }
    return names;
}

// "APP-<name>-NN" for a name of APPINFO with NN between 1 and its count.
bool IsListedAppValue(const std::u16string& value, const std::map<std::u16string, int>& names) {
    // The shortest accepted value has 8 characters: "APP-", a name of one character, and "-NN".
    // This test must come first, since the indexes from the end rely on it.
    if (value.size() < 8 || !value.starts_with(u"APP-") || value[value.size() - 3] != u'-') return false;
    const char16_t a = value[value.size() - 2], b = value[value.size() - 1];
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9') return false;
    const int number = (a - u'0') * 10 + (b - u'0');
    // The 7 characters left out are "APP-" and "-NN". For "APP-Foo-02" the length is 10, so the 3
    // characters from position 4 give "Foo", and 2 is accepted if its count is at least 2. A name
    // may contain "-" itself, as the number is taken from the end.
    const auto it = names.find(value.substr(4, value.size() - 7));
    return it != names.end() && number >= 1 && number <= it->second;
}

}  // namespace

BOOL WriteUninstallEntry() {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                    nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        // The failure is reported as not serious, and RunInstallation goes on whatever this
        // function returns.
        ReportNotSerious(12, static_cast<DWORD>(rc));
        return FALSE;
    }
    std::u16string name = LoadSetupString(IDS_SETUP_DISPLAY_NAME);
    if (name.empty()) name = u"Velto KORV printers";
    // The command is written only if the display name was, and the key is closed in either case.
    const bool ok = SetString(key, u"DisplayName", name) == ERROR_SUCCESS &&
                    SetString(key, u"UninstallString", Quoted(W32_3() + u"\\ZUD1UNIK.EXE")) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? TRUE : FALSE;
}

BOOL InstallMonitor() {
    // The Driver value in the registry decides whether the monitor is installed, both before and
    // after the spooler is asked. That is why the result of AddMonitorW is not looked at.
    auto registered = [] {
        auto driver = QueryString(HKEY_LOCAL_MACHINE, kMonitorKey, u"Driver");
        return driver && *driver == kMonitorLibrary;
    };
    if (registered()) return TRUE;
    MONITOR_INFO_2W info{const_cast<LPWSTR>(kMonitorName), const_cast<LPWSTR>(kEnvironment),
                         const_cast<LPWSTR>(kMonitorLibrary)};
    AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (registered()) return TRUE;
    // The spooler did not take it: the registration waits for its next start.
    Setup().restartNeeded = TRUE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    // Writing the same value that registered() looks for means a later installation finds the
    // monitor and leaves early.
    const bool ok = SetString(key, u"Driver", kMonitorLibrary) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? TRUE : FALSE;
}

BOOL SetDriverMonitor() {
    HANDLE printer = OpenSetupPrinter(PRINTER_ALL_ACCESS);
    if (!printer) return FALSE;
    // The complete level 3 description is fetched so that the driver can be registered again with
    // nothing but its monitor changed.
    std::vector<BYTE> block = Query([&](LPBYTE out, DWORD size, LPDWORD needed) {
        return GetPrinterDriverW(printer, nullptr, 3, out, size, needed);
    });
    ClosePrinter(printer);
    if (block.size() < sizeof(DRIVER_INFO_3W)) return FALSE;
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(block.data());
    if (info->pMonitorName && lstrcmpW(info->pMonitorName, kMonitorName) == 0) return TRUE;
    // The field may point to a constant because the block is only read from here on, by
    // AddPrinterDriverW and for pName.
    info->pMonitorName = const_cast<LPWSTR>(kMonitorName);
    if (AddPrinterDriverW(nullptr, 3, block.data())) return TRUE;
    // The spooler refused: the registration takes the monitor and the
    // spooler reads it at its next start.
    const std::u16string path = std::u16string(kDriversKey) + (info->pName ? info->pName : Setup().driverName);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return FALSE;
    BOOL ok = TRUE;
    auto current = QueryString(HKEY_LOCAL_MACHINE, path, u"Monitor");
    // A restart is asked for only when the registry still lacks the monitor; if it is already
    // there, nothing is written and the step succeeds.
    if (!current || *current != kMonitorName) {
        Setup().restartNeeded = TRUE;
        ok = SetString(key, u"Monitor", kMonitorName) == ERROR_SUCCESS ? TRUE : FALSE;
    }
    RegCloseKey(key);
    return ok;
}

BOOL SetBidiAttribute() {
    HANDLE printer = OpenSetupPrinter(PRINTER_ALL_ACCESS);
    if (!printer) return FALSE;
    std::vector<BYTE> block = Query([&](LPBYTE out, DWORD size, LPDWORD needed) {
        return GetPrinterW(printer, 2, out, size, needed);
    });
    if (block.size() < sizeof(PRINTER_INFO_2W)) {
        ClosePrinter(printer);
        return FALSE;
    }
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
    // With the attribute already set, the step ends here without writing to the spooler or the
    // registry.
    if (info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) {
        ClosePrinter(printer);
        return TRUE;
    }
    info->Attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
    // The security descriptor stays as it is.
    info->pSecurityDescriptor = nullptr;
    // The result is not examined; the printer's Attributes value read below shows whether the
    // change arrived.
    SetPrinterW(printer, 2, block.data(), 0);
    ClosePrinter(printer);

    // The printer's key: its name after the last "\" and before the last ",".
    std::u16string name = Setup().printerName;
    // "\\server\Laser,Local" becomes "Laser,Local" here and "Laser" in the next step. A name with
    // neither character is used whole.
    if (size_t slash = name.rfind(u'\\'); slash != std::u16string::npos) name = name.substr(slash + 1);
    if (size_t comma = name.rfind(u','); comma != std::u16string::npos) name = name.substr(0, comma);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kPrintersKey) + name).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD attributes = 0, size = sizeof(attributes), type = 0;
    BOOL ok = TRUE;
    if (RegQueryValueExW(key, u"Attributes", nullptr, &type, reinterpret_cast<LPBYTE>(&attributes), &size) !=
            ERROR_SUCCESS ||
        !(attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI)) {
        // The spooler did not store the bit, so it is added to the registry value directly and
        // takes effect after a restart.
        Setup().restartNeeded = TRUE;
        attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
        ok = RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes),
                            sizeof(attributes)) == ERROR_SUCCESS
                 ? TRUE
                 : FALSE;
    }
    RegCloseKey(key);
    return ok;
}

BOOL CreatePortService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        ReportFatal(2, GetLastError());
        return FALSE;
    }
    const std::u16string binary = SystemDirectory() + u"\\Drivers\\ZUDLPTN.SYS";
    // The list is a row of null-terminated strings closed by an empty one; the literal's own final
    // null supplies that end. A leading "+" marks a load-order group instead of a single service.
    static const WCHAR kDependencies[] = u"Parport\0+Parallel arbitrator\0";
    // The driver starts with the system, and SERVICE_ERROR_IGNORE lets the system start go on if
    // the driver fails to load.
    SC_HANDLE service = CreateServiceW(manager, kPortService, kPortService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, binary.c_str(), u"Extended base",
                                       nullptr, kDependencies, nullptr, nullptr);
    // The error is taken before the handles are closed, because closing them may change the last
    // error.
    const DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // A service left by an earlier installation counts as success and keeps its existing settings.
    // Any other error is fatal, and RunInstallation then rolls back.
    if (service || error == ERROR_SERVICE_EXISTS) return TRUE;
    ReportFatal(2, error);
    return FALSE;
}

BOOL StartPortService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // With no manager the service stays null as well, so one branch reports both failures and
    // closes only what was opened.
    SC_HANDLE service = manager ? OpenServiceW(manager, kPortService, SERVICE_ALL_ACCESS) : nullptr;
    if (!service) {
        ReportFatal(3, GetLastError());
        if (manager) CloseServiceHandle(manager);
        return FALSE;
    }
    BOOL started = StartServiceW(service, 0, nullptr);
    // There are three outcomes: started, already running, or failed. The first two succeed at
    // once, while a failure gets one more attempt after a pause.
    if (!started && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        Sleep(kServiceWaitMs);
        started = StartServiceW(service, 0, nullptr);
        // The service may have come up during the pause, in which case the second start reports it
        // as already running, and that is success too.
        if (!started && GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) started = TRUE;
    } else {
        started = TRUE;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (started) return TRUE;
    // The wait window goes away before the question is asked. RunInstallation shows it again if
    // the installation continues.
    HideWaitWindow();
    // A printer on another port needs no parallel port; nobody answering
    // goes on as well.
    return AskParallelPort() == IDNO ? FALSE : TRUE;
}

BOOL WriteEventLogSource() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    const DWORD types = 7;
    // REG_EXPAND_SZ is needed here because the text contains %SystemRoot%, which readers expand
    // only for that type.
    const bool ok =
        SetString(key, u"EventMessageFile",
                  u"%SystemRoot%\\System32\\IoLogMsg.dll;%SystemRoot%\\System32\\Drivers\\ZUDLPTN.SYS",
                  REG_EXPAND_SZ) == ERROR_SUCCESS &&
        RegSetValueExW(key, u"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof(types)) ==
            ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? TRUE : FALSE;
}

BOOL WriteSoundScheme() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoundSchemeKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The key was opened just to see whether it exists. Deleting it removes values of an
        // earlier installation, so events no longer configured do not remain.
        RegCloseKey(key);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSoundSchemeKey);
    }
    // This also succeeds when the old key could not be deleted, for instance because it has
    // subkeys; it is then opened with its contents.
    const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSoundSchemeKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        ReportNotSerious(13, static_cast<DWORD>(rc));
        return FALSE;
    }
    const std::u16string path = DataFilePath();
    BOOL result = FALSE;
    // The single pass lets each failing check leave by break to the common end, where the key is
    // closed.
    do {
        if (!FileExists(path.c_str())) break;
        const auto title = ParseSoundTitle(ReadProfileText(path.c_str(), kSoundSection, u"SoundTitle",
                                                           kDefaultSoundTitle, kItemChars));
        if (!title || SetString(key, title->valueName.c_str(), title->title) != ERROR_SUCCESS) break;
        for (const std::u16string& text : ReadSectionItems(path.c_str(), kSoundSection, u"KORVItem", kItemChars, u"")) {
            const auto item = ParseSoundItem(text);
            // Malformed items and names that are not plain files are left out without ending the
            // scheme.
            if (!item || !IsPlainFileName(item->waveFile)) continue;
            if (SetString(key, item->eventName.c_str(), W32_3() + u"\\" + item->waveFile) != ERROR_SUCCESS) break;
        }
        result = TRUE;
    } while (false);
    RegCloseKey(key);
    return result;
}

BOOL WriteAppPath() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    // The null name sets the key's default value, which is where Windows looks for a program's
    // full path under App Paths.
    const bool ok = SetString(key, nullptr, W32_3() + u"\\ZUDPSWK.EXE") == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? TRUE : FALSE;
}

BOOL WriteRunValue() {
    HKEY key = nullptr;
    // The key is opened and not created. Message 14 stands for failing to open it and 15 for
    // failing to write the value, so the two can be told apart.
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS) {
        ReportNotSerious(14, static_cast<DWORD>(rc));
        return FALSE;
    }
    rc = SetString(key, u"ZUDON", Quoted(W32_3() + u"\\ZUDONN.EXE"));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        ReportNotSerious(15, static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

BOOL WriteApplicationFlags() {
    const std::u16string path = W32_3() + u"\\" + Setup().appFlagFile;
    // Administer access is requested because SetPrinterDataW needs it to store printer data.
    HANDLE printer = OpenSetupPrinter(PRINTER_ACCESS_ADMINISTER);
    if (!printer) return FALSE;
    if (!FileExists(path.c_str())) {
        ClosePrinter(printer);
        return FALSE;
    }
    BOOL result = FALSE;
    do {
        const UINT declared = GetPrivateProfileIntW(kAppFlagSection, u"AppInfoSize", 0, path.c_str());
        // The file's own size is limited by the cap before memory is taken, and one character is
        // added for the closing null. A declared size of 0 gives room for that null only, so the
        // text comes out empty.
        const DWORD limit = (declared < kAppInfoSizeCap ? declared : kAppInfoSizeCap) + 1;
        std::vector<WCHAR> text(limit, u'\0');
        GetPrivateProfileStringW(kAppFlagSection, u"AppInfo", u"", text.data(), limit, path.c_str());
        // Built from a pointer, the string ends at the first null and not at the buffer's size.
        const std::u16string appInfo(text.data());
        // The size says what was written, whatever the file claimed.
        DWORD size = appInfo.empty() ? 0 : static_cast<DWORD>((appInfo.size() + 1) * sizeof(WCHAR));
        if (SetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO-SIZE"), REG_DWORD, reinterpret_cast<LPBYTE>(&size),
                            sizeof(size)) != ERROR_SUCCESS)
            break;
        if (SetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO"), REG_SZ,
                            reinterpret_cast<LPBYTE>(const_cast<char16_t*>(appInfo.c_str())),
                            static_cast<DWORD>(appInfo.size() * sizeof(WCHAR))) != ERROR_SUCCESS)
            break;
        // The names come from the text just stored, so a flag is written only for an application
        // and number that APPINFO announces.
        const auto names = AppInfoNames(appInfo);
        for (const std::u16string& item :
             ReadSectionItems(path.c_str(), kAppFlagSection, u"AppFlag", kItemChars, u"")) {
            auto flag = ParseAppFlagItem(item);
            if (!flag || !IsListedAppValue(flag->valueName, names)) continue;
            // A flag that cannot be stored does not stop the others or change the result.
            SetPrinterDataW(printer, flag->valueName.data(), REG_BINARY, reinterpret_cast<LPBYTE>(&flag->record),
                            sizeof(flag->record));
        }
        result = TRUE;
    } while (false);
    ClosePrinter(printer);
    return result;
}

BOOL CreateProgramGroup() {
    SetupState& s = Setup();
    const std::u16string path = DataFilePath();
    // The name is kept in the state because CreateGroupShortcuts uses it for the desktop link.
    s.groupName = ReadProfileText(path.c_str(), kGroupsSection, u"GroupName", kDefaultGroupName, kItemChars);
    // The name becomes a single folder below the common programs folder, so an empty one or one
    // with separators ends the step.
    if (!IsPlainFileName(s.groupName)) return FALSE;
    auto* folder = static_cast<LPWSTR>(LocalAlloc(LPTR, (MAX_PATH + 1) * sizeof(WCHAR)));
    if (!folder) {
        ReportNotSeriousAlways(8, GetLastError());
        return FALSE;
    }
    const BOOL found = SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_PROGRAMS, FALSE);
    if (found) s.groupFolder = std::u16string(folder) + u"\\" + s.groupName;
    LocalFree(folder);
    if (!found) return FALSE;
    // A group folder from an earlier installation is used again. On any other error the step
    // fails, and RunInstallation then creates no shortcuts.
    if (CreateDirectoryW(s.groupFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return TRUE;
    ReportNotSerious(9, GetLastError());
    return FALSE;
}

BOOL CreateGroupShortcuts() {
    SetupState& s = Setup();
    WCHAR desktop[MAX_PATH + 1] = {};
    // The group folder was set by CreateProgramGroup, which must have succeeded first. Without the
    // common desktop no group items are created either.
    if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_COMMON_DESKTOPDIRECTORY, FALSE)) return FALSE;
    int noIcon = 0;
    // This link opens the group folder itself; the items inside the folder follow from the data
    // file.
    CreateShortcut(s.groupFolder.c_str(), desktop, s.groupName.c_str(), nullptr, nullptr, noIcon);
    CreateSectionShortcuts(kGroupsSection, kGroupItemChars, s.groupFolder);
    return TRUE;
}

BOOL CreateStartupShortcuts() {
    WCHAR startup[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, startup, CSIDL_COMMON_STARTUP, FALSE)) return FALSE;
    // The startup items go straight into the common startup folder and need no folder of their
    // own.
    CreateSectionShortcuts(kStartupSection, kItemChars, startup);
    return TRUE;
}
