// The uninstaller's removal steps. Every step goes on after failures; only
// names that are plain names are joined onto the folders they belong in,
// so a damaged or hostile data file cannot reach outside them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "plat/handles.h"
#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "uninstaller.h"
#include "win/shell.h"

// Takes an installed printer product off the machine: its printers, driver registrations, port
// service, registry trees, shortcuts and files. Two tests pick a printer: FindProductPrinters
// looks for ZUDMON among the driver's dependent files, while ProductPrinterHasUnprintedJob and
// DeleteProductPrinters go by the exact driver names in kProductModels. The installed data files
// say which shortcuts and files go, so the shortcut steps must run before
// DeleteAllConfiguredFiles, which may delete those data files too. Listed files and help indexes
// that cannot be deleted at once are left for Windows to delete at the restart RestartPrompt
// offers.
const LPCWSTR kProductModels[4] = {u"Velto Tarnel QMT-C40", u"Velto QMT-A10", u"Velto Tarnel QMT-B30",
                                   u"Velto QMT-A20"};

namespace {

constexpr LPCWSTR kEnvironment = u"Windows NT x86";
// Ends in a backslash, so an environment name can be appended directly.
constexpr LPCWSTR kPrintEnvironments = u"System\\CurrentControlSet\\Control\\Print\\Environments\\";
// Deeper than any key the product writes; a deeper tree is not ours.
constexpr int kMaxKeyDepth = 32;

// The match is exact, upper and lower case included, and a null driver name counts as no match.
// The comparison goes through a string view because comparing the two pointers would compare
// addresses, not text.
bool IsProductModel(LPCWSTR driver) {
    if (!driver) return false;
    for (LPCWSTR model : kProductModels)
        if (std::u16string_view(driver) == model) return true;
    return false;
}

// Empty on failure. When the buffer is too small, Windows returns the size it needs instead of a
// length, so n at or above MAX_PATH means the buffer holds no usable path.
std::u16string SystemDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return (n > 0 && n < MAX_PATH) ? std::u16string(buffer, n) : std::u16string();
}

std::u16string WindowsDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    return (n > 0 && n < MAX_PATH) ? std::u16string(buffer, n) : std::u16string();
}

// The FALSE asks Windows not to create a folder that is missing; the result is then empty, and
// callers must test for that before joining a name onto it.
std::u16string SpecialFolder(int csidl) {
    WCHAR buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
    return buffer;
}

// Both printer lists of level 2 in one buffer; false when the enumeration
// fails.
bool EnumPrinters2(DWORD flags, std::vector<BYTE>& buffer, DWORD& count) {
    // The first call passes no buffer and only learns the size. Its success means there was
    // nothing to return, so count stays 0 and the empty buffer is never read. On the second call
    // the structures and the strings they point to both land in buffer, so callers must keep it
    // alive while they use any name from it.
    DWORD needed = 0;
    count = 0;
    if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count)) return true;  // none
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    buffer.assign(needed, 0);
    return EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count) != FALSE;
}

// Tells the top-level windows that the "windows" section of the profile changed, so they can read
// the default printer again. The timeout of 1000 ms applies to each window in turn, so a hung
// program delays the removal but cannot block it for good.
void BroadcastWindowsChange() {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(u"windows"), SMTO_NORMAL, 1000,
                        &result);
}

// The running program's own file: Windows cannot delete it while it runs,
// so it goes at the restart (the setup refuses to install while it waits).
bool IsOwnProgram(const std::u16string& path) {
    WCHAR own[MAX_PATH] = {};
    // A result of MAX_PATH means the path was cut short; it could not be compared, so the answer
    // is then false.
    const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
    return n > 0 && n < MAX_PATH && lstrcmpiW(own, path.c_str()) == 0;
}

// Deletes one listed file: the setup library and the driver's user
// interface may be loaded, so they always go at the next restart; any
// other file goes now, or at the restart when it cannot.
void DeleteListedFile(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty() || !IsPlainName(name)) return;
    const std::u16string path = folder + u"\\" + name;
    // DeleteFileW refuses a read-only file, so the attribute has to go before either way of
    // deleting.
    ClearReadOnly(path.c_str());
    if (name == u"ZUD1SETK.DLL" || name == u"ZUD1UIK.DLL" || IsOwnProgram(path)) {
        // A null target together with the delay flag means delete, not rename: Windows notes the
        // path and removes the file early in the next start.
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return;
    }
    if (DeleteFileW(path.c_str())) return;
    const DWORD error = GetLastError();
    // A file or a folder that is not there needs nothing at the restart.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void DeleteConfiguredFiles(const std::u16string& dataFile) {
    const auto body = ReadFileConfigSection(dataFile.c_str());
    if (!body) return;
    for (const FileConfigEntry& entry : ParseFileConfigSection(*body)) {
        // An entry can name up to three folders, and the file is deleted from each one whose code
        // parses and is meant for the uninstaller. An unused or unknown code skips just that
        // folder, not the entry.
        for (const std::u16string* dir : {&entry.dir1, &entry.dir2, &entry.dir3}) {
            const auto code = ParseDirectoryCode(*dir);
            if (!code || !ReaderUsesDirectory(DataFileReader::Uninstaller, *code)) continue;
            DeleteListedFile(DirectoryPath(*code), entry.fileName);
        }
    }
}

// The older layout gives no use to the folder codes of an entry: each listed name is tried in
// Win40\0 and then in Win40 itself. A file missing from one of them is normal, since
// DeleteListedFile ignores files that are not there.
void DeleteLegacyConfiguredFiles(const std::u16string& dataFile) {
    const auto body = ReadFileConfigSection(dataFile.c_str());
    if (!body) return;
    const std::u16string win40 = SystemDirectory() + u"\\Spool\\Drivers\\Win40";
    for (const FileConfigEntry& entry : ParseFileConfigSection(*body)) {
        DeleteListedFile(win40 + u"\\0", entry.fileName);
        DeleteListedFile(win40, entry.fileName);
    }
}

// The whole file converted from the system code page and upper-cased;
// none when it cannot be read or is larger than a data file may be.
bool ReadUpperText(const std::u16string& path, std::u16string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    // The size is checked before the buffer is made, so a huge file that happens to match the
    // pattern costs no memory. INVALID_FILE_SIZE is tested as well because it is an error mark,
    // not a length.
    bool ok = size != INVALID_FILE_SIZE && size <= kMaxDataFileBytes;
    std::string bytes(ok ? size : 0, '\0');
    DWORD read = 0;
    if (ok && size > 0) ok = ReadFile(file, bytes.data(), size, &read, nullptr) && read == size;
    CloseHandle(file);
    if (!ok) return false;
    text.clear();
    // An empty file is a successful read with empty text. MultiByteToWideChar rejects a length of
    // 0, so it must not be reached with one.
    if (bytes.empty()) return true;
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    text.assign(size_t(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), text.data(), n);
    CharUpperBuffW(text.data(), DWORD(text.size()));
    return true;
}

// The section names are searched in capitals, so the text must already be upper-cased, as
// ReadUpperText leaves it. [VELTO] alone is not enough: one of the two KORV sections must be there
// too, which keeps setup files for other products of the same maker.
bool IsProductInf(const std::u16string& upper) {
    return upper.find(u"[VELTO]") != std::u16string::npos &&
           (upper.find(u"[KORV_DATA]") != std::u16string::npos ||
            upper.find(u"[KORVFILECONFIG]") != std::u16string::npos);
}

// Deletes a setup information file; access denied once more after its
// attributes were reset is a failure.
bool DeleteInfFile(const std::u16string& path) {
    if (DeleteFileW(path.c_str())) return true;
    // Only access denied is worth another try, because clearing the attributes may cure it. Any
    // other error, such as a file that is already gone, is not reported as a failure.
    if (GetLastError() != ERROR_ACCESS_DENIED) return true;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) return true;
    return GetLastError() != ERROR_ACCESS_DENIED;
}

// The names of the files (never sub-folders, "." or "..") in a folder that
// match a pattern, listed before any of them is touched.
std::vector<std::u16string> FileNames(const std::u16string& folder, const std::u16string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + u"\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Deletes the product's files matching the pattern in one folder, with
// their compiled companions.
bool DeleteProductInfFiles(const std::u16string& folder, const std::u16string& pattern) {
    bool ok = true;
    for (const std::u16string& name : FileNames(folder, pattern)) {
        const std::u16string path = folder + u"\\" + name;
        std::u16string text;
        // The pattern only narrows the search; the contents decide. A file that cannot be read is
        // left alone, since nothing then shows that it belongs to the product.
        if (!ReadUpperText(path, text) || !IsProductInf(text)) continue;
        if (!DeleteInfFile(path)) ok = false;
        // The companion has the same name with another extension: for oem12.inf the last dot is at
        // 5, so substr gives oem12 and the path ends in oem12.pnf. It is tried even when the .inf
        // itself could not be deleted.
        const size_t dot = name.rfind(u'.');
        const std::u16string compiled = folder + u"\\" + name.substr(0, dot) + u".pnf";
        if (GetFileAttributesW(compiled.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteInfFile(compiled)) ok = false;
    }
    return ok;
}

// RegDeleteKeyW on Windows NT refuses a key that still has subkeys, so the children go first, by
// recursion, and the key itself last. The first failure ends the walk and returns false up through
// every level; subkeys deleted before it stay deleted. A key that does not exist also gives false.
bool DeleteKeyTreeAt(HKEY root, const std::u16string& path, int depth) {
    if (depth > kMaxKeyDepth) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    // Runs from the highest index down because each deletion renumbers the subkeys behind it. With
    // three subkeys the order is 2, 1, 0; counting upwards would delete 0, then skip the old 1,
    // which had moved into its place.
    for (DWORD i = subkeys; i-- > 0;) {
        WCHAR name[256] = {};
        // Must be set again for each subkey, as the call overwrites it with the length of the name
        // found. 256 holds the longest key name, 255 characters, and its terminator.
        DWORD length = 256;
        const LONG r = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // The count was taken before the loop, so an index past the end only means that subkeys
        // have vanished since; the walk goes on with the lower ones.
        if (r == ERROR_NO_MORE_ITEMS) continue;
        if (r != ERROR_SUCCESS || !DeleteKeyTreeAt(root, path + u"\\" + name, depth + 1)) {
            RegCloseKey(key);
            return false;
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace

// Guards names from data files before they are joined onto a folder. Without separators, a colon
// or ".." a name cannot leave that folder, and without wildcards it stands for one file. For
// example, "..\X.DLL" fails at its backslash, while "X.DLL" passes.
bool IsPlainName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
            c == u'>' || c == u'|')
            return false;
    return true;
}

// Returns false only when the printers cannot be listed; an empty list with true means none
// belongs to the product. A printer that cannot be opened, or whose driver gives no information,
// is passed over.
bool FindProductPrinters(std::vector<std::u16string>& names) {
    names.clear();
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!EnumPrinters2(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, buffer, count)) return false;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!printers[i].pPrinterName || !OpenPrinterW(printers[i].pPrinterName, &printer, &access)) continue;
        DWORD needed = 0;
        // Called for the size alone: it fails by design and leaves the byte count in needed. If
        // needed stays 0, the printer is skipped by the test below.
        GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        if (needed && GetPrinterDriverW(printer, nullptr, 3, info.data(), needed, &needed)) {
            const auto* driver = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
            // A double-terminated list, joined with blanks.
            std::u16string files;
            // Each step jumps over one name and its terminator, and the empty string at the end
            // stops the loop. "A.DLL", "ZUDMON.DLL" becomes "A.DLL ZUDMON.DLL "; the blank keeps
            // the end of one name and the start of the next from forming a false match.
            for (LPCWSTR p = driver->pDependentFiles; p && *p; p += lstrlenW(p) + 1) files += std::u16string(p) + u" ";
            if (FindStringNoCase(files.c_str(), u"ZUDMON")) names.emplace_back(printers[i].pPrinterName);
        }
        ClosePrinter(printer);
    }
    return true;
}

// Looks only at local printers, as their queues are the ones DeleteProductPrinters aborts;
// connections to a server are merely dropped. A failed listing, or a printer that cannot be
// opened, counts as having no waiting job.
bool ProductPrinterHasUnprintedJob() {
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!EnumPrinters2(PRINTER_ENUM_LOCAL, buffer, count)) return false;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!IsProductModel(printers[i].pDriverName)) continue;
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(printers[i].pPrinterName, &printer, &access)) continue;
        DWORD needed = 0, jobs = 0;
        // Asks for the first 512 jobs, again once for the size and once for the data. If a new job
        // arrives between the calls, the second one may fail and the printer is then taken as
        // having none.
        EnumJobsW(printer, 0, 512, 1, nullptr, 0, &needed, &jobs);
        std::vector<BYTE> list(needed);
        bool unprinted = false;
        if (needed && EnumJobsW(printer, 0, 512, 1, list.data(), needed, &needed, &jobs)) {
            const auto* job = reinterpret_cast<const JOB_INFO_1W*>(list.data());
            for (DWORD j = 0; j < jobs; ++j)
                if (!(job[j].Status & JOB_STATUS_PRINTED)) unprinted = true;
        }
        ClosePrinter(printer);
        if (unprinted) return true;
    }
    return false;
}

// Must run before DeleteProductDrivers, because Windows refuses to delete a driver that a printer
// still uses. A failure on one printer does not stop the others.
void DeleteProductPrinters() {
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (EnumPrinters2(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, buffer, count)) {
        const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const PRINTER_INFO_2W& p = printers[i];
            if (!p.pPrinterName || !IsProductModel(p.pDriverName)) continue;
            if (p.Attributes & PRINTER_ATTRIBUTE_DEFAULT) {
                // The device entry holds the default printer as name, driver and port, split by
                // commas; ",," leaves the three parts empty so that it no longer names a printer
                // about to go.
                WriteProfileStringW(u"windows", u"device", u",,");
                BroadcastWindowsChange();
            }
            // A server name marks a connection to a shared printer. Only the connection is
            // removed; the printer on the server is not touched.
            if (p.pServerName && *p.pServerName) {
                DeletePrinterConnectionW(p.pPrinterName);
                continue;
            }
            HANDLE printer = nullptr;
            // Deleting needs administrative access to the printer, unlike the queries above, which
            // ask only for use.
            PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
            if (!OpenPrinterW(p.pPrinterName, &printer, &access)) continue;
            AbortPrinter(printer);
            DeletePrinter(printer);
            ClosePrinter(printer);
        }
    }
    BroadcastWindowsChange();
}

// This removes only the driver's registration from the spooler and leaves its files on disk;
// RemoveDriverFolder and DeleteAllConfiguredFiles deal with those.
void DeleteProductDrivers() {
    for (LPCWSTR model : kProductModels)
        DeletePrinterDriverW(nullptr, const_cast<LPWSTR>(kEnvironment), const_cast<LPWSTR>(model));
}

void RemoveDriverFolder() {
    WCHAR directory[MAX_PATH] = {};
    DWORD needed = 0;
    // Level 1 returns a plain path, and the size is given in bytes, hence sizeof and not MAX_PATH.
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof(directory),
                                    &needed))
        return;
    const std::u16string folder = std::u16string(directory) + u"\\VeltoQMT_A20AC2D";
    // Sub-folders are never followed.
    for (const std::u16string& name : FileNames(folder, u"*")) {
        const std::u16string path = folder + u"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
    // Succeeds only on an empty folder, so a sub-folder or a file still in use keeps it in place.
    RemoveDirectoryW(folder.c_str());
}

// The device entry must be looked up before the service is deleted, since its path is stored under
// the service's own key. The service part runs whether or not that lookup worked.
void RemovePortService() {
    HKEY enumKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Tervane\\Enum", 0, KEY_READ,
                      &enumKey) == ERROR_SUCCESS) {
        WCHAR instance[MAX_PATH] = {};
        // One character less than the buffer is offered, so the zero at its end survives even if
        // the stored text has no terminator.
        DWORD type = 0, size = sizeof(instance) - sizeof(WCHAR);
        const LONG r = RegQueryValueExW(enumKey, u"0", nullptr, &type, reinterpret_cast<LPBYTE>(instance), &size);
        RegCloseKey(enumKey);
        const std::u16string path = (r == ERROR_SUCCESS && type == REG_SZ) ? std::u16string(instance) : u"";
        // A device instance path: names joined by "\", none empty.
        const bool wellFormed = !path.empty() && path.front() != u'\\' && path.back() != u'\\' &&
                                path.find(u"\\\\") == std::u16string::npos;
        if (wellFormed) {
            const std::u16string base =
                u"System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\";
            if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, (base + path).c_str()) == ERROR_SUCCESS) {
                // Goes up one level: from "Root\NAME\0000" the cut leaves "Root\NAME". That key
                // holds the device's instances, and its deletion simply fails while another
                // instance is still under it.
                const size_t cut = path.rfind(u'\\');
                if (cut != std::u16string::npos) RegDeleteKeyW(HKEY_LOCAL_MACHINE, (base + path.substr(0, cut)).c_str());
            }
        }
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return;
    SC_HANDLE service = OpenServiceW(manager, u"Tervane", SERVICE_ALL_ACCESS);
    if (service) {
        SERVICE_STATUS status{};
        // The stop request returns before the driver has finished, so the code waits one second.
        // DeleteService only marks the service; the entry goes once it has stopped and its open
        // handles are closed, which is why the handle is closed right after.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        Sleep(1000);
        DeleteService(service);
        CloseServiceHandle(service);
        DeleteKeyTree(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\EventLog\\System\\Tervane");
    }
    CloseServiceHandle(manager);
}

bool DeleteKeyTree(HKEY root, const std::u16string& path) {
    // An empty path would name the root's own key.
    if (path.empty()) return false;
    return DeleteKeyTreeAt(root, path, 0);
}

// Results are ignored on purpose of the whole: a tree that was never written, or that the spooler
// has already removed, just gives false and the next one is tried.
void RemoveRegistryTrees() {
    for (LPCWSTR model : kProductModels)
        DeleteKeyTree(HKEY_LOCAL_MACHINE,
                      std::u16string(kPrintEnvironments) + u"Windows NT x86\\Drivers\\Version-3\\" + model);
    for (LPCWSTR model : kProductModels) {
        DeleteKeyTree(HKEY_LOCAL_MACHINE,
                      std::u16string(kPrintEnvironments) + u"Windows NT x86\\Drivers\\Version-2\\" + model);
        DeleteKeyTree(HKEY_LOCAL_MACHINE,
                      std::u16string(kPrintEnvironments) + u"Windows 4.0\\Drivers\\Version-0\\" + model);
    }
    DeleteKeyTree(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor");
    DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV");
    DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\MICROSOFT\\WINDOWS\\CurrentVersion\\App Paths\\ZUDPSWK.EXE");
    for (LPCWSTR entry : {u"Velto QMT-A10", u"Velto Tarnel QMT-C40", u"Velto Ostrelle"})
        DeleteKeyTree(HKEY_LOCAL_MACHINE,
                      std::u16string(u"Software\\MICROSOFT\\WINDOWS\\CurrentVersion\\Uninstall\\") + entry);

    // The running user's profile selections; the other profile items stay.
    HKEY user = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Velto\\KORV", 0, KEY_READ, &user) == ERROR_SUCCESS) {
        DWORD subkeys = 0;
        RegQueryInfoKeyW(user, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        // The names are collected and the key closed first, so the deletions below cannot disturb
        // the enumeration. If the count could not be read it stays 0 and nothing is deleted.
        std::vector<std::u16string> names;
        for (DWORD i = subkeys; i-- > 0;) {
            WCHAR name[256] = {};
            DWORD length = 256;
            if (RegEnumKeyExW(user, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                names.emplace_back(name);
        }
        RegCloseKey(user);
        for (const std::u16string& name : names) {
            const std::u16string path = u"Software\\Velto\\KORV\\" + name + u"\\PROFILE\\PRESET_SELECT";
            HKEY selection = nullptr;
            // Opened only to learn whether the selection exists and may be changed; it is closed
            // again because DeleteKeyTree opens the path itself.
            if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &selection) != ERROR_SUCCESS)
                continue;
            RegCloseKey(selection);
            DeleteKeyTree(HKEY_CURRENT_USER, path);
        }
    }

    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_ALL_ACCESS,
                      &run) == ERROR_SUCCESS) {
        // Only the one value goes, as the Run key is shared with other programs.
        RegDeleteValueW(run, u"ZUDON");
        RegCloseKey(run);
    }
}

// Each link is tried in the group folder and on the common desktop, because the item does not tell
// here where it was placed. Items that do not parse or carry an unsafe name are skipped, and
// missing links are ignored.
void DeleteGroupShortcuts(const std::u16string& groupFolder, const std::u16string& dataFile) {
    const std::u16string desktop = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    for (const std::u16string& item :
         ReadSectionItems(dataFile.c_str(), kGroupsSection, u"KORVItem", kGroupItemChars, kNameNone)) {
        const auto shortcut = ParseShortcutItem(item);
        if (!shortcut || !IsPlainName(shortcut->linkName)) continue;
        const std::u16string link = u"\\" + shortcut->linkName + u".LNK";
        DeleteFileW((groupFolder + link).c_str());
        if (!desktop.empty()) DeleteFileW((desktop + link).c_str());
    }
    const std::u16string group =
        ReadProfileText(dataFile.c_str(), kGroupsSection, u"GroupName", kDefaultGroupName, MAX_PATH + 1);
    // The desktop can also hold one shortcut named after the group itself, which is not among the
    // items.
    if (!desktop.empty() && IsPlainName(group)) DeleteFileW((desktop + u"\\" + group + u".LNK").c_str());
}

// Needs the data file for the group's name and items, so it does nothing once that file is gone.
// The links must be deleted first, or RemoveDirectoryW would find the folder occupied.
void RemoveProgramGroup(const std::u16string& dataFile) {
    if (GetFileAttributesW(dataFile.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    const std::u16string group =
        ReadProfileText(dataFile.c_str(), kGroupsSection, u"GroupName", kDefaultGroupName, MAX_PATH + 1);
    const std::u16string programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    if (programs.empty() || !IsPlainName(group)) return;
    const std::u16string folder = programs + u"\\" + group;
    DeleteGroupShortcuts(folder, dataFile);
    RemoveDirectoryW(folder.c_str());  // goes only when empty
    // A folder window may show the full path or just the folder name in its title, so both are
    // tried. The window is hidden, not closed.
    HWND explorer = FindWindowW(u"CabinetWClass", folder.c_str());
    if (!explorer) explorer = FindWindowW(u"CabinetWClass", group.c_str());
    if (explorer) ShowWindow(explorer, SW_HIDE);
}

void DeleteStartupShortcuts(const std::u16string& dataFile) {
    if (GetFileAttributesW(dataFile.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    const std::u16string startup = SpecialFolder(CSIDL_COMMON_STARTUP);
    if (startup.empty()) return;
    for (const std::u16string& item :
         ReadSectionItems(dataFile.c_str(), kStartupSection, u"KORVItem", kItemChars, kNameNone)) {
        const auto shortcut = ParseShortcutItem(item);
        if (!shortcut || !IsPlainName(shortcut->linkName)) continue;
        DeleteFileW((startup + u"\\" + shortcut->linkName + u".LNK").c_str());
    }
}

// Each data file is the list of what to delete, and one that is missing adds nothing. The lists
// are read whole before their first deletion, so a list that names its own file is still worked
// through to the end.
void DeleteAllConfiguredFiles() {
    const std::u16string w32_3 = DirectoryPath(DirectoryCode::W32_3);
    const std::u16string w32_2 = DirectoryPath(DirectoryCode::W32_2);
    for (const std::u16string& file : {w32_3 + u"\\ZUD1AINK.DAT", w32_3 + u"\\ZUD1INFK.DAT", w32_2 + u"\\ZUD1AINN.DAT",
                                       w32_2 + u"\\ZUD1INFN.DAT"})
        DeleteConfiguredFiles(file);
    const std::u16string win40 = SystemDirectory() + u"\\Spool\\Drivers\\Win40\\0\\";
    for (LPCWSTR old : {u"ZUD1AIN.DAT", u"ZUD1INF.DAT", u"ZUD1SET.INF"}) DeleteLegacyConfiguredFiles(win40 + old);
    DeleteConfiguredFiles(w32_2 + u"\\ZUD1SETN.INF");
}

// Windows Help creates .GID and .FTS files beside a help file when it is used. Four names in three
// folders make twelve paths to try.
void DeleteHelpIndexFiles() {
    const std::u16string folders[] = {DirectoryPath(DirectoryCode::W32_3), DirectoryPath(DirectoryCode::W32_2),
                                      SystemDirectory() + u"\\Spool\\Drivers\\w32x86"};
    auto remove = [&](LPCWSTR name) {
        for (const std::u16string& folder : folders) {
            const std::u16string path = folder + u"\\" + name;
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            if (!DeleteFileW(path.c_str())) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    };
    for (LPCWSTR name : {u"ZUD1.GID", u"ZUD1.FTS", u"ZUD1A.GID"}) remove(name);
    remove(u"ZUD1A.FTS");
}

// Windows keeps copies of added setup files as oem0.inf, oem1.inf and so on, so the name says
// nothing about the product and DeleteProductInfFiles checks the contents. The folders in
// OtherDevicePath are searched next. False means that access to some file stayed denied; a missing
// registry value is no failure.
bool DeleteOemInfFiles() {
    bool ok = DeleteProductInfFiles(WindowsDirectory() + u"\\Inf", u"oem*.inf");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ok;
    WCHAR value[261] = {};  // 520 bytes and a terminator
    DWORD type = 0, size = 520;
    const LONG r = RegQueryValueExW(key, u"OtherDevicePath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return ok;
    WCHAR expanded[1024] = {};
    const DWORD n = ExpandEnvironmentStringsW(value, expanded, 1024);
    // The result counts the terminator, so exactly 1024 still fits; a larger number is the size
    // needed and means the text is incomplete.
    if (n == 0 || n > 1024) return ok;
    for (const std::u16string& folder : SplitTokens(expanded, u";")) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (!DeleteProductInfFiles(folder, u"VeltoZUD*.inf")) ok = false;
    }
    return ok;
}

void RestartPrompt(HWND owner) {
    WCHAR title[128] = {}, text[512] = {};
    HINSTANCE instance = GetModuleHandleW(nullptr);
    LoadStringW(instance, 200, title, 128);
    LoadStringW(instance, 204, text, 512);
    constexpr UINT kAlways = MB_SETFOREGROUND | MB_TOPMOST;
    if (MessageBoxW(owner, text, title, MB_OKCANCEL | MB_ICONWARNING | kAlways) == IDOK) {
        // Windows lets a program restart the machine only with this privilege switched on.
        // ExitWindowsEx just starts the shutdown and returns, so the privilege is dropped again
        // straight away.
        if (EnablePrivilege(u"SeShutdownPrivilege")) ExitWindowsEx(EWX_REBOOT, 0);
        DisablePrivilege(u"SeShutdownPrivilege");
        return;
    }
    // Reached only when the restart is declined; until one happens, the delayed deletions stay
    // pending.
    LoadStringW(instance, 208, text, 512);
    MessageBoxW(owner, text, title, MB_OK | MB_ICONWARNING | kAlways);
}
