// The update tool. Every failure has its own code; the tool never goes on
// after one. Texts are built by plain substitution, so nothing read from
// the settings file is ever used as a format.
#include "update_tool.h"

#include <vector>

#include "plat/handles.h"
#include "resource.h"
#include "setup/data_file.h"
#include "setup/maintenance.h"

namespace {

// ShowUpdateMessage passes these on unchanged. Only the box with Yes and No can return IDYES, the
// answer that Run tests for before it replaces files or restarts.
constexpr UINT kStop = MB_OK | MB_ICONHAND;
constexpr UINT kExclamation = MB_OK | MB_ICONEXCLAMATION;
constexpr UINT kInformation = MB_OK | MB_ICONINFORMATION;
constexpr UINT kAskInformation = MB_YESNO | MB_ICONINFORMATION;
constexpr const char* kSection = "KORV Update";
// Handed to the profile call as its default, so a missing key comes back as this text and can be
// told from a real value.
constexpr const char* kDefault = "_def_";
constexpr const char* kShutdown = "SeShutdownPrivilege";

using K = UpdateTextKind;

// Returns false in every case, so a check can record its failure and leave in one statement, or
// stand behind || in a chain. The value is mostly the system error, and 0 where there is none to
// report.
bool Fail(UpdateTool& tool, DWORD code, DWORD value) {
    tool.errorCode = code;
    tool.errorValue = value;
    return false;
}

// A text holds at most 260 characters; a longer one is cut. A missing string gives an empty text,
// not an error.
std::string LoadText(UINT id) {
    char buffer[261] = {};
    const int n = LoadStringA(GetModuleHandleA(nullptr), id, buffer, 261);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
}

// Replaces the first occurrence of a marker by the text.
void Substitute(std::string& text, const char* marker, const std::string& with) {
    const size_t at = text.find(marker);
    // Two characters are taken out whatever the marker is, so a marker must be exactly two long,
    // like "%s" and "%d". A text without the marker stays as it is.
    if (at != std::string::npos) text.replace(at, 2, with);
}

// A name that stays inside the folder it is joined to.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
    return true;
}

// A setting: missing, empty and "_def_" all count as missing.
bool ReadSetting(UpdateTool& tool, const char* key, DWORD limit, std::string& out) {
    // One more than the limit for the terminating zero. A longer value is cut to limit characters
    // without an error.
    std::vector<char> buffer(limit + 1, '\0');
    GetPrivateProfileStringA(kSection, key, kDefault, buffer.data(), limit + 1, tool.settingsPath.c_str());
    out = buffer.data();
    // The out string is filled even when false is returned, so after a failure it can hold
    // "_def_".
    return !out.empty() && out != kDefault;
}

// Goes first in Run because it fills the fields the later steps use: the prefix for the marker
// key, the driver name for the printer search, the ID and file name for the paths. Code 5 stands
// for either missing file, the settings or the update itself.
bool CheckSettings(UpdateTool& tool) {
    tool.settingsPath = UpdateSettingsPath(tool.ownDirectory, tool.ownName);
    if (tool.settingsPath.empty()) return Fail(tool, 18, 0);
    if (!FileExistsA(tool.settingsPath.c_str())) return Fail(tool, 5, GetLastError());
    if (!ReadSetting(tool, "DriverName", MAX_PATH, tool.driverName)) return Fail(tool, 19, 0);
    if (!ReadSetting(tool, "DriverPrefix", MAX_PATH, tool.driverPrefix)) return Fail(tool, 20, 0);
    // The ID becomes a folder name below the driver directory, and the update file is joined to
    // two directories. Both must therefore be plain names as well as present.
    if (!ReadSetting(tool, "DriverID", MAX_PATH, tool.driverId) || !IsPlainFileName(tool.driverId))
        return Fail(tool, 22, 0);
    if (!ReadSetting(tool, "UpdateFile", MAX_PATH, tool.updateFile) || !IsPlainFileName(tool.updateFile))
        return Fail(tool, 23, 0);
    ReadSetting(tool, "MsgView", 250, tool.msgView);  // read; it changes nothing
    if (!FileExistsA((tool.ownDirectory + "\\" + tool.updateFile).c_str())) return Fail(tool, 5, GetLastError());
    return true;
}

// Shared by CheckMarker, which reads the key, and ReplaceBoth, which writes it. Inside the key the
// value is again named after the program, so both sides must build the name the same way.
std::string MarkerKey(const UpdateTool& tool) { return "SOFTWARE\\Velto\\" + tool.driverPrefix + "\\" + tool.ownName; }

// Stops a second run while replaced files still wait for the restart. No key or no value means
// that nothing is waiting. Only a REG_DWORD of 1 stops the tool; any other type, size or number
// lets it go on.
bool CheckMarker(UpdateTool& tool) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, MarkerKey(tool).c_str(), 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) return Fail(tool, 7, DWORD(r));
    BYTE data[256] = {};
    DWORD type = 0, size = sizeof(data);
    r = RegQueryValueExA(key, tool.ownName.c_str(), nullptr, &type, data, &size);
    RegCloseKey(key);
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) return Fail(tool, 8, DWORD(r));
    DWORD value = 0;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        memcpy(&value, data, sizeof value);
        if (value == 1) return Fail(tool, 6, 0);
    }
    return true;
}

bool CheckWindowsVersion(UpdateTool& tool) {
    OSVERSIONINFOEXA version{};
    // The size must be set before the call; it tells Windows that the longer structure, the one
    // with the service pack, is meant.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return Fail(tool, 11, GetLastError());
    // Accepts version 5.1 from service pack 2 and 5.2 from service pack 1. 5.1 with service pack 1
    // ends in code 12, and so does any other version, such as 6.0.
    const bool xp = version.dwMajorVersion == 5 && version.dwMinorVersion == 1 && version.wServicePackMajor >= 2;
    const bool server = version.dwMajorVersion == 5 && version.dwMinorVersion == 2 && version.wServicePackMajor >= 1;
    return (xp || server) ? true : Fail(tool, 12, 0);
}

bool CheckSpoolerRuns(UpdateTool& tool) {
    switch (CheckSpoolerA()) {
        case SpoolerCheck::Running: return true;
        case SpoolerCheck::NoManager: return Fail(tool, 14, GetLastError());
        case SpoolerCheck::NoService: return Fail(tool, 15, GetLastError());
        case SpoolerCheck::NoStatus: return Fail(tool, 16, GetLastError());
        case SpoolerCheck::NotRunning: return Fail(tool, 17, GetLastError());
    }
    // Reached only for a value outside the listed ones; it counts as not running.
    return Fail(tool, 17, 0);
}

bool CheckPrinter(UpdateTool& tool) {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // Asks for the size first. Too small a buffer is the expected failure here; any other error is
    // real. If there are no printers at all, needed stays 0 and the result is the same code 29 as
    // for no match.
    if (!EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return Fail(tool, 25, GetLastError());
    if (needed == 0) return Fail(tool, 29, 0);
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersA(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return Fail(tool, 25, GetLastError());
    // The names point into the buffer, so it has to outlive the search. The comparison is exact,
    // including upper and lower case.
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pDriverName && tool.driverName == printers[i].pDriverName) return true;
    return Fail(tool, 29, 0);
}

// A file that can't be opened or read counts as different, so true means that both were read to
// the end. Two files of 100000 bytes take three rounds: 65536, 34464 and 0 bytes, the last of
// which ends the loop.
bool SameBytes(const std::string& a, const std::string& b) {
    HANDLE fa = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE fb = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    bool same = fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE && GetFileSize(fa, nullptr) == GetFileSize(fb, nullptr);
    std::vector<char> ba(65536), bb(65536);
    while (same) {
        DWORD ra = 0, rb = 0;
        if (!ReadFile(fa, ba.data(), DWORD(ba.size()), &ra, nullptr) || !ReadFile(fb, bb.data(), DWORD(bb.size()), &rb, nullptr) ||
            ra != rb || memcmp(ba.data(), bb.data(), ra) != 0) {
            same = false;
            break;
        }
        if (ra == 0) break;
    }
    if (fa != INVALID_HANDLE_VALUE) CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE) CloseHandle(fb);
    return same;
}

// Replaces an existing file only; a missing target is code 30, not a reason to create it. The
// read-only flag is cleared first, as it would make the copy fail even when the file isn't in use.
bool Replace(UpdateTool& tool, const std::string& target) {
    const std::string source = tool.ownDirectory + "\\" + tool.updateFile;
    if (!FileExistsA(target.c_str())) return Fail(tool, 30, GetLastError());
    if (!ClearReadOnlyA(target.c_str())) return Fail(tool, 31, GetLastError());
    if (CopyFileA(source.c_str(), target.c_str(), FALSE)) return true;
    // In use: stage a copy beside it and move it over at the next restart.
    const std::string staged = target + ".UWR";
    if (!CopyFileA(source.c_str(), staged.c_str(), FALSE)) return Fail(tool, 36, GetLastError());
    if (!FileExistsA(staged.c_str())) return Fail(tool, 34, GetLastError());
    // Compared before the move is queued, because at the restart nobody checks the copy any more.
    // A difference has no system error of its own, so ERROR_INVALID_DATA is reported.
    if (!SameBytes(source, staged)) return Fail(tool, 34, ERROR_INVALID_DATA);
    // CopyFileA carries the attributes of the source over, so the staged copy can be read-only
    // too.
    if (!ClearReadOnlyA(staged.c_str())) return Fail(tool, 35, GetLastError());
    if (!MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        return Fail(tool, 38, GetLastError());
    // Pending operations run in the order they were queued. This deletion comes after the move and
    // clears away a staged copy that is still there by then.
    if (!MoveFileExA(staged.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Fail(tool, 37, GetLastError());
    tool.restartNeeded = true;
    return true;
}

std::string SystemDirectoryA() {
    char buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    // For a path that doesn't fit, the call returns the size it needs, which is at least MAX_PATH.
    // That is treated like a failure and gives an empty string.
    return (n > 0 && n < MAX_PATH) ? std::string(buffer, n) : std::string();
}

// The file is kept in two folders, "3" and the one named by the driver ID, and both must be
// replaced. If either copy has to wait for the restart, the marker is written once for both.
bool ReplaceBoth(UpdateTool& tool) {
    const std::string w32x86 = SystemDirectoryA() + "\\Spool\\Drivers\\w32x86\\";
    if (!Replace(tool, w32x86 + "3\\" + tool.updateFile)) return false;
    if (!Replace(tool, w32x86 + tool.driverId + "\\" + tool.updateFile)) return false;
    if (!tool.restartNeeded) return true;
    HKEY key = nullptr;
    // A volatile key lives in memory and is gone after a restart. The marker thus lasts just as
    // long as the files are waiting, and no step has to remove it.
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, MarkerKey(tool).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return Fail(tool, 9, DWORD(r));
    const DWORD one = 1;
    r = RegSetValueExA(key, tool.ownName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? true : Fail(tool, 10, DWORD(r));
}

// A process holds the shutdown privilege switched off, so it is switched on for the call and off
// again after it. Codes 39 to 41 belong to the first switch and 42 to 44 to the second, so the
// message tells which one failed.
bool Restart(UpdateTool& tool) {
    switch (SwitchPrivilegeA(kShutdown, true)) {
        case PrivilegeStep::Done: break;
        case PrivilegeStep::Token: return Fail(tool, 39, GetLastError());
        case PrivilegeStep::LookUp: return Fail(tool, 40, GetLastError());
        case PrivilegeStep::Adjust: return Fail(tool, 41, GetLastError());
    }
    // Returns as soon as the restart has been started, so the privilege can be dropped while
    // Windows is already closing down.
    if (!ExitWindowsEx(EWX_REBOOT, 0)) return Fail(tool, 45, GetLastError());
    switch (SwitchPrivilegeA(kShutdown, false)) {
        case PrivilegeStep::Done: return true;
        case PrivilegeStep::Token: return Fail(tool, 42, GetLastError());
        case PrivilegeStep::LookUp: return Fail(tool, 43, GetLastError());
        case PrivilegeStep::Adjust: return Fail(tool, 44, GetLastError());
    }
    return true;
}

// Steps 3 to 7 of one run; the result is in the tool.
void Run(UpdateTool& tool) {
    // The chain ends at the first failure, and its code is the one shown. Nothing has been changed
    // on the machine up to here.
    const bool checked = CheckSettings(tool) && CheckMarker(tool) && CheckWindowsVersion(tool) &&
                         (IsAdministrator() || Fail(tool, 13, GetLastError())) && CheckSpoolerRuns(tool) &&
                         CheckPrinter(tool);
    if (!checked) {
        ShowUpdateMessage(tool);
        return;
    }
    // Questions and closing notices use the same table as the errors. They are put on a copy, so
    // the tool itself keeps only real failures and its errorValue remains what RunUpdateTool hands
    // on.
    UpdateTool ask = tool;
    ask.errorCode = 1;
    // Anything but Yes ends the run with nothing changed, including a box that couldn't be shown.
    if (ShowUpdateMessage(ask) != IDYES) return;
    if (!ReplaceBoth(tool)) {
        ShowUpdateMessage(tool);
        return;
    }
    UpdateTool done = tool;
    if (!tool.restartNeeded) {
        done.errorCode = 47;
        ShowUpdateMessage(done);
        return;
    }
    done.errorCode = 46;
    if (ShowUpdateMessage(done) == IDYES) {
        if (!Restart(tool)) ShowUpdateMessage(tool);
        return;
    }
    // The user chose not to restart now. The queued moves and the marker stay in place and take
    // effect at the next restart.
    done.errorCode = 48;
    ShowUpdateMessage(done);
}

}  // namespace

// Each row gives the code, the string, how its markers are filled and the box type. Codes 1 and 46
// are the questions, 47 and 48 the closing notices. Many failures share string 12, where only the
// two numbers filled in tell them apart.
const UpdateMessageRow kUpdateMessageTable[kUpdateMessageRows] = {
    {1, 8, K::DriverName, kAskInformation},  {2, 12, K::ErrorCodes, kStop},  {3, 12, K::ErrorCodes, kStop},
    {4, 12, K::ErrorCodes, kStop},           {5, 6, K::ErrorCodes, kStop},   {6, 2, K::DriverName, kExclamation},
    {7, 12, K::ErrorCodes, kStop},           {8, 12, K::ErrorCodes, kStop},  {9, 12, K::ErrorCodes, kStop},
    {10, 12, K::ErrorCodes, kStop},          {11, 12, K::ErrorCodes, kStop}, {12, 3, K::Plain, kExclamation},
    {13, 4, K::Plain, kExclamation},         {14, 12, K::ErrorCodes, kStop}, {15, 12, K::ErrorCodes, kStop},
    {16, 12, K::ErrorCodes, kStop},          {17, 5, K::Plain, kExclamation}, {18, 12, K::ErrorCodes, kStop},
    {19, 6, K::Plain, kStop},                {20, 6, K::Plain, kStop},       {21, 6, K::Plain, kStop},
    {22, 6, K::Plain, kStop},                {23, 6, K::Plain, kStop},       {24, 12, K::ErrorCodes, kStop},
    {25, 12, K::ErrorCodes, kStop},          {26, 12, K::ErrorCodes, kStop}, {27, 12, K::ErrorCodes, kStop},
    {28, 12, K::ErrorCodes, kStop},          {29, 7, K::Plain, kExclamation}, {30, 12, K::ErrorCodes, kStop},
    {31, 12, K::ErrorCodes, kStop},          {32, 12, K::ErrorCodes, kStop}, {33, 12, K::ErrorCodes, kStop},
    {34, 12, K::ErrorCodes, kStop},          {35, 12, K::ErrorCodes, kStop}, {36, 12, K::ErrorCodes, kStop},
    {37, 12, K::ErrorCodes, kStop},          {38, 12, K::ErrorCodes, kStop}, {39, 12, K::ErrorCodes, kStop},
    {40, 12, K::ErrorCodes, kStop},          {41, 12, K::ErrorCodes, kStop}, {42, 12, K::ErrorCodes, kStop},
    {43, 12, K::ErrorCodes, kStop},          {44, 12, K::ErrorCodes, kStop}, {45, 12, K::ErrorCodes, kStop},
    {46, 10, K::DriverName, kAskInformation}, {47, 9, K::DriverName, kInformation}, {48, 11, K::Plain, kInformation},
};

const UpdateMessageRow* FindUpdateMessage(DWORD code) {
    for (const auto& row : kUpdateMessageTable)
        if (row.code == code) return &row;
    return nullptr;
}

std::string UpdateMessageText(const UpdateTool& tool, const UpdateMessageRow& row) {
    std::string text = LoadText(row.stringId);
    if (row.kind == UpdateTextKind::DriverName) Substitute(text, "%s", tool.driverName);
    if (row.kind == UpdateTextKind::ErrorCodes) {
        // The same marker twice: the first call takes the first "%d" for the code, which leaves
        // the second for the value. Code 7 with error 5 puts in 7, then 5. As int, a value such as
        // 0x80070005 appears as -2147024891.
        Substitute(text, "%d", std::to_string(int(tool.errorCode)));
        Substitute(text, "%d", std::to_string(int(tool.errorValue)));
    }
    return text;
}

int ShowUpdateMessage(const UpdateTool& tool) {
    const UpdateMessageRow* row = FindUpdateMessage(tool.errorCode);
    // A code without a row shows nothing. IDOK isn't IDYES, so a caller that asked a question
    // takes it as a refusal.
    if (!row) return IDOK;
    return MessageBoxA(GetDesktopWindow(), UpdateMessageText(tool, *row).c_str(), LoadText(IDS_UPDATE_TITLE).c_str(),
                       row->boxType);
}

std::string UpdateSettingsPath(const std::string& directory, const std::string& fileName) {
    // The last dot counts: "ZUDUPDT.EXE" gives "ZUDUPDT.DAT" and "A.B.EXE" gives "A.B.DAT".
    // Without a dot the path is empty, which CheckSettings reports as code 18.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {};
    return directory + "\\" + fileName.substr(0, dot + 1) + "DAT";
}

// The name of the program itself decides three things: the settings file, the marker and the
// mutex. A renamed copy thus reads other settings and doesn't exclude this one. The return value
// is 0 on every path; the outcome is left in the last error.
int RunUpdateTool() {
    UpdateTool tool;
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string own(path, n < MAX_PATH ? n : 0);
    const size_t cut = own.rfind('\\');
    // A path that is too long is cut and n is then MAX_PATH, so it is refused here and not used in
    // part. This test comes first because own is empty in that case and would otherwise be
    // reported as code 4.
    if (n == 0 || n >= MAX_PATH) {
        Fail(tool, 2, GetLastError());
    } else if (cut == std::string::npos || cut == 0) {
        Fail(tool, 4, 0);
    } else if (cut + 1 == own.size()) {
        Fail(tool, 3, 0);
    }
    if (tool.errorCode) {
        ShowUpdateMessage(tool);
        SetLastError(tool.errorValue);
        return 0;
    }
    // From "C:\Tools\ZUDUPDT.EXE" cut is 8, which gives the directory "C:\Tools" without its last
    // backslash and the name from position 9.
    tool.ownDirectory = own.substr(0, cut);
    tool.ownName = own.substr(cut + 1);

    HANDLE mutex = CreateMutexA(nullptr, FALSE, tool.ownName.c_str());
    // If the mutex exists already the call still succeeds and returns a handle, so the last error
    // has to be read at once and the handle closed. A second copy ends without a message.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (mutex) CloseHandle(mutex);
        SetLastError(0);
        return 0;
    }
    Run(tool);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    // Set last, as releasing and closing the mutex can change the last error.
    SetLastError(tool.errorValue);
    return 0;
}
