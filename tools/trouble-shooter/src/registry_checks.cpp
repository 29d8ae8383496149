// The registry, attribute and shortcut checks and their repairs: the
// printer's application flags, the product's sound scheme and the status
// window's application path, the printer's bidirectional and hold
// attributes, the status window's start-up shortcut, the program group and
// its shortcuts.
#include <string_view>

#include "plat/handles.h"
#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "trouble_shooter.h"
#include "win/shell.h"

namespace {

// Compares the registry and the shell's common folders with what the model's data file asks for,
// and writes back what differs. Each method finds the data file again from szDriverName and the
// printer's key from strPrinterName, so a check hands its repair no more than a fault mask, and
// often nothing. CheckSoundScheme answers with a mask of faults that FixRegistrySettings takes;
// the other checks answer 1 for right and 0 for wrong. Names of groups, links and wave files go
// through IsPlainName before they are joined to a folder path.
constexpr LPCWSTR kSoundSchemeKey = u"SOFTWARE\\Velto\\KORV\\SOUND\\Standard";
constexpr LPCWSTR kAppPathKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE";
constexpr LPCWSTR kStatusWindow = u"ZUDPSWK.EXE";
constexpr DWORD kPrinterAttributeEnableBidi = 0x800;
constexpr DWORD kPrinterAttributeEnableDevq = 0x80;

// Gives a path without a closing backslash, such as C:\Windows\System32\spool\drivers\w32x86\3, so
// callers add the separator themselves.
CString DriverDirectory3() {
    WCHAR system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return CString(system) + u"\\spool\\drivers\\w32x86\\3";
}

// Sharing both reading and writing lets the open succeed while another program has the file open
// in the usual way. Most callers test this first, so that a data file that cannot be read ends the
// work before its items are asked for.
bool DataFileOpens(const CString& path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// An access of 0 asks for neither reading nor writing, so this tests for existence and needs fewer
// rights than DataFileOpens. A folder of the same name does not count, because opening one takes a
// flag that is not given here.
bool FileOpens(const CString& path) {
    HANDLE file = ::CreateFileW(path, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// The final FALSE means that a missing folder is not created. Failure gives an empty string; code
// that goes on to write must test for it, or the joined path would begin at the root of the
// current drive.
CString SpecialFolder(int csidl) {
    WCHAR path[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return CString();
    return path;
}

// A REG_SZ value of any length; false when missing or not text.
bool ReadText(HKEY key, LPCWSTR name, CString& text) {
    // The first query passes no buffer and learns just the type and the size in bytes. If the
    // value grows before the second query, that one fails and the answer is false.
    DWORD size = 0, type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Registry text need not end in a null, so one zeroed character is kept behind the data: 10
    // bytes give 5 characters and a buffer of 6.
    std::u16string data(size / sizeof(WCHAR) + 1, u'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                           &size) != ERROR_SUCCESS)
        return false;
    // Taking the text through c_str() stops at the first null, which drops the stored terminator
    // and the spare one.
    text = data.c_str();
    return true;
}

// The registry counts bytes and expects the terminator to be included: "abc" is written as (3 + 1)
// * 2 = 8 bytes.
LONG WriteText(HKEY key, LPCWSTR name, LPCWSTR text) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>((::lstrlenW(text) + 1) * sizeof(WCHAR)));
}

// The group's folder name: the whole value, as the setup makes the folder.
CString GroupName(const CString& dataFile) {
    return ReadProfileText(dataFile, kGroupsSection, u"GroupName", kNameNone, kGroupItemChars)
        .c_str();
}

// The first [KORV Startup] item for the status window.
std::optional<ShortcutItem> StatusWindowStartupItem(const CString& dataFile) {
    // Items are numbered from 1, as KORVItem1, KORVItem2 and so on. An item that does not parse is
    // passed over, and the target must match exactly, upper and lower case included.
    UINT items = ReadNumItems(dataFile, kStartupSection);
    for (UINT i = 1; i <= items; ++i) {
        CString key;
        key.Format(u"KORVItem%u", i);
        auto item = ParseShortcutItem(
            ReadProfileText(dataFile, kStartupSection, key, kNameNone, kGroupItemChars));
        if (item && item->target == kStatusWindow) return item;
    }
    return std::nullopt;
}

// Each [KORV Sound] item with a plain wave file name, in order, while fn
// answers true; items counted but missing or short are skipped.
template <class Fn>
void ForEachSoundItem(const CString& dataFile, Fn fn) {
    UINT items = ReadNumItems(dataFile, kSoundSection);
    for (UINT i = 1; i <= items; ++i) {
        CString name;
        name.Format(u"KORVItem%u", i);
        auto item = ParseSoundItem(ReadProfileText(dataFile, kSoundSection, name, u""));
        // A wave name holding a path is skipped just like an unreadable item; the numbering goes
        // on, so one bad item does not hide those behind it.
        if (!item || !IsPlainName(item->waveFile.c_str())) continue;
        if (!fn(*item)) return;
    }
}

}  // namespace

// Accepts a name that can be joined to a folder and still lie directly inside it. Null, empty, "."
// and ".." are refused, and so are control characters, separators, and the wildcards and other
// characters that Windows bars from file names. For example, "Tools\Old" fails at the backslash.
bool IsPlainName(LPCWSTR name) {
    if (!name || !*name || ::lstrcmpW(name, u".") == 0 || ::lstrcmpW(name, u"..") == 0)
        return false;
    for (LPCWSTR p = name; *p; ++p)
        if (*p < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(*p) != std::u16string_view::npos)
            return false;
    return true;
}

// A backslash separates registry keys, so one inside a printer name has to be replaced: \\srv\prn
// becomes ,,srv,prn and remains a single key name.
CString PrinterKeyOf(const CString& printerName) {
    CString comma = printerName;
    comma.Replace(u'\\', u',');
    return CString(u"SYSTEM\\CurrentControlSet\\Control\\Print") + u"\\" + u"Printers" + u"\\" +
           comma;
}

// ---- Application flags ----

int TroubleShooterApp::CheckAppInfo() {
    CString comma = strPrinterName;
    comma.Replace(u'\\', u',');
    CString key;
    if (bConnection) {
        // For a connection the server has a key of its own, so just the share name is wanted. In
        // ,,srv,prn the last comma is at 5 and Mid(6) gives prn; with no comma ReverseFind gives
        // -1 and Mid(0) keeps the whole name.
        int last = comma.ReverseFind(u',');
        key =
            CString(
                u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print "
                u"Services\\Servers") +
            u"\\" + strServerName + u"\\" + u"Printers" + u"\\" + comma.Mid(last + 1);
    } else {
        key = PrinterKeyOf(strPrinterName);
    }
    key += CString(u"\\") + u"PrinterDriverData";
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    // With null buffers the queries ask just whether the values exist; their type and contents are
    // not looked at. Both must be there for an answer of 1.
    bool both =
        ::RegQueryValueExW(h, u"APPINFO", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        ::RegQueryValueExW(h, u"APPINFO-SIZE", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(h);
    return both ? 1 : 0;
}

// ---- Sound scheme and application path ----

int TroubleShooterApp::CheckSoundScheme() {
    int mask = 0;
    const CString dataFile = ModelDataFile(szDriverName);
    const CString dir = DriverDirectory3();
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoundSchemeKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        mask |= REGISTRY_SOUND_SCHEME;
    } else {
        // With no data file there is nothing to compare the scheme with, so the answer is 0 and
        // the application path is not looked at either.
        if (!DataFileOpens(dataFile)) {
            ::RegCloseKey(key);
            return 0;
        }
        auto title = ParseSoundTitle(
            ReadProfileText(dataFile, kSoundSection, u"SoundTitle", kDefaultSoundTitle));
        CString ignored;
        // The title value has to exist as text, but what it says is not compared. If the title
        // itself does not parse, the check goes straight on to the sound items.
        if (title && !ReadText(key, title->valueName.c_str(), ignored)) {
            mask |= REGISTRY_SOUND_SCHEME;
        } else {
            // Each event value must name its wave file in the driver directory, ignoring case. The
            // first mismatch ends the walk, since the repair writes the whole scheme anew however
            // many values are wrong.
            ForEachSoundItem(dataFile, [&](const SoundItem& item) {
                CString value;
                if (ReadText(key, item.eventName.c_str(), value) &&
                    value.CompareNoCase(dir + u"\\" + item.waveFile.c_str()) == 0)
                    return true;
                mask |= REGISTRY_SOUND_SCHEME;
                return false;
            });
        }
        ::RegCloseKey(key);
    }

    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        mask |= REGISTRY_APP_PATH;
    } else {
        CString path;
        // A null value name reads the key's default value, which is where Windows looks up a
        // program's full path.
        if (ReadText(key, nullptr, path) && path.CompareNoCase(dir + u"\\" + kStatusWindow) != 0)
            mask |= REGISTRY_APP_PATH;
        ::RegCloseKey(key);
    }
    return mask;
}

// Takes the mask that CheckSoundScheme returned. A failed sound scheme does not stop the
// application path from being written, and the answer is 1 if every repair asked for succeeded,
// which includes a mask of 0.
int TroubleShooterApp::FixRegistrySettings(int mask) {
    bool ok = true;
    if (mask & REGISTRY_SOUND_SCHEME) ok &= WriteSoundScheme() != 0;
    if (mask & REGISTRY_APP_PATH) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            ok = false;
        } else {
            ok &= WriteText(key, nullptr, DriverDirectory3() + u"\\" + kStatusWindow) ==
                  ERROR_SUCCESS;
            ::RegCloseKey(key);
        }
    }
    return ok ? 1 : 0;
}

// Rebuilds the scheme from the data file. The answer tells whether the title value was written; it
// does not reflect the event values.
int TroubleShooterApp::WriteSoundScheme() {
    HKEY key = nullptr;
    // Deleting the key first keeps values of an earlier scheme from staying among the new ones.
    // RegDeleteKeyW refuses a key that has subkeys; the create call below then opens the existing
    // key and the values are written into it.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoundSchemeKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        ::RegCloseKey(key);
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSoundSchemeKey);
    }
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSoundSchemeKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    const CString dataFile = ModelDataFile(szDriverName);
    int titleWritten = 0;
    if (DataFileOpens(dataFile)) {
        auto title = ParseSoundTitle(
            ReadProfileText(dataFile, kSoundSection, u"SoundTitle", kDefaultSoundTitle));
        // The title comes first, and without it no event value is written.
        if (title &&
            WriteText(key, title->valueName.c_str(), title->title.c_str()) == ERROR_SUCCESS) {
            titleWritten = 1;
            const CString dir = DriverDirectory3();
            // After the first value that cannot be written, none is.
            ForEachSoundItem(dataFile, [&](const SoundItem& item) {
                return WriteText(key, item.eventName.c_str(),
                                 dir + u"\\" + item.waveFile.c_str()) == ERROR_SUCCESS;
            });
        }
    }
    ::RegCloseKey(key);
    return titleWritten;
}

// ---- Printer attributes ----

namespace {

// The output can be used when the answer is true. A missing key, a missing value and a value that
// is not a REG_DWORD all give false.
bool ReadAttributes(const CString& printerName, DWORD& attributes) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyOf(printerName), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD size = sizeof(attributes), type = 0;
    LONG rc = ::RegQueryValueExW(key, u"Attributes", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(&attributes), &size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD;
}

// Changes single bits of the stored value and keeps the rest, so the present value must be
// readable first; a missing one is not created. Clearing comes after setting, so a bit given in
// both masks ends up cleared.
int WriteAttributes(const CString& printerName, DWORD set, DWORD clear) {
    DWORD attributes = 0;
    if (!ReadAttributes(printerName, attributes)) return 0;
    attributes = (attributes | set) & ~clear;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyOf(printerName), 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return 0;
    LONG rc = ::RegSetValueExW(key, u"Attributes", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&attributes), sizeof(attributes));
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

int TroubleShooterApp::CheckBidiEnabled() {
    DWORD attributes = 0;
    // Attributes that cannot be read give 0, the same answer as a cleared bit.
    return ReadAttributes(strPrinterName, attributes) && (attributes & kPrinterAttributeEnableBidi)
               ? 1
               : 0;
}

// The sense is turned round here: 1 means that the bit is clear. Unreadable attributes still give
// 0, not 1.
int TroubleShooterApp::CheckHoldMismatchedOff() {
    DWORD attributes = 0;
    return ReadAttributes(strPrinterName, attributes) && !(attributes & kPrinterAttributeEnableDevq)
               ? 1
               : 0;
}

// Nothing is cleared: stored attributes of 0x40 become 0x840.
int TroubleShooterApp::EnableBidi() {
    return WriteAttributes(strPrinterName, kPrinterAttributeEnableBidi, 0);
}

// Nothing is set: stored attributes of 0x8C0 become 0x840.
int TroubleShooterApp::DisableHoldMismatched() {
    return WriteAttributes(strPrinterName, 0, kPrinterAttributeEnableDevq);
}

// ---- The status window's start-up shortcut ----

int TroubleShooterApp::CheckStartupShortcut() {
    const CString dataFile = ModelDataFile(szDriverName);
    // An unreadable data file counts as a failed check, unlike a readable one that merely lists no
    // usable item, which passes below.
    if (!DataFileOpens(dataFile)) return 0;
    auto item = StatusWindowStartupItem(dataFile);
    // No start-up item for the status window: nothing to look for.
    if (!item || !IsPlainName(item->linkName.c_str())) return 1;
    return FileOpens(SpecialFolder(CSIDL_COMMON_STARTUP) + u"\\" + item->linkName.c_str() + u".lnk")
               ? 1
               : 0;
}

int TroubleShooterApp::RecreateStartupShortcut() { return CreateStartupShortcutItem(); }

int TroubleShooterApp::CreateStartupShortcutItem() {
    const CString dataFile = ModelDataFile(szDriverName);
    const CString startup = SpecialFolder(CSIDL_COMMON_STARTUP);
    if (!DataFileOpens(dataFile) || startup.IsEmpty()) return 0;
    auto item = StatusWindowStartupItem(dataFile);
    // CheckStartupShortcut answers 1 in this case because nothing is expected; here the answer is
    // 0 because no shortcut was made.
    if (!item || !IsPlainName(item->linkName.c_str())) return 0;
    int icon = 0;
    // The shortcut points at the status window in the driver directory. Empty arguments are passed
    // as null rather than as an empty string.
    HRESULT hr =
        CreateShortcut(DriverDirectory3() + u"\\" + kStatusWindow, startup, item->linkName.c_str(),
                       item->arguments.empty() ? nullptr : item->arguments.c_str(), nullptr, icon);
    return SUCCEEDED(hr) ? 1 : 0;
}

// ---- The program group ----

int TroubleShooterApp::CheckProgramGroup() {
    const CString dataFile = ModelDataFile(szDriverName);
    if (!DataFileOpens(dataFile)) return 0;
    const CString group = GroupName(dataFile);
    if (!IsPlainName(group)) return 1;  // not a name the setup would use
    return FolderExists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + u"\\" + group) ? 1 : 0;
}

// Returns nothing, so a caller learns the outcome by running CheckProgramGroup again. Without
// administrator rights it does nothing.
void TroubleShooterApp::RepairProgramFolder() {
    if (!bAdministrator) return;
    const CString programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    // Being able to enter the folder serves as the test that it is usable. The process's current
    // directory stays changed afterwards.
    if (programs.IsEmpty() || !::SetCurrentDirectoryW(programs)) return;
    const CString dataFile = ModelDataFile(szDriverName);
    if (!DataFileOpens(dataFile)) return;
    const CString group = GroupName(dataFile);
    // The programs folder is also the template for the new one, which takes over its attributes.
    if (!IsPlainName(group)) return;
    ::CreateDirectoryExW(programs, programs + u"\\" + group, nullptr);
}

int TroubleShooterApp::CheckGroupShortcut(LPCWSTR linkName) {
    const CString group = GroupName(ModelDataFile(szDriverName));
    // A name that could not be a file or folder name has no shortcut to look for, so it passes;
    // RecreateGroupShortcut answers 0 for the same names.
    if (!IsPlainName(group) || !IsPlainName(linkName)) return 1;
    return FileOpens(SpecialFolder(CSIDL_COMMON_PROGRAMS) + u"\\" + group + u"\\" + linkName +
                     u".lnk")
               ? 1
               : 0;
}

int TroubleShooterApp::RecreateGroupShortcut(LPCWSTR target, LPCWSTR linkName, LPCWSTR arguments,
                                             LPCWSTR, int iconIndex) {
    const CString programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    if (programs.IsEmpty()) return 0;
    const CString group = GroupName(ModelDataFile(szDriverName));
    // The target must be a bare file name as well, because it is joined to the driver directory
    // below.
    if (!IsPlainName(group) || !IsPlainName(target) || !IsPlainName(linkName)) return 0;
    // Made without an icon.
    int icon = iconIndex;
    HRESULT hr =
        CreateShortcut(DriverDirectory3() + u"\\" + target, programs + u"\\" + group, linkName,
                       arguments && *arguments ? arguments : nullptr, nullptr, icon);
    return SUCCEEDED(hr) ? 1 : 0;
}
