// Special folders: the Windows XP layout the machine creates, per user
// (the profile folder) and for all users.
#include <cstring>
#include <mutex>

#include "plat/machine.h"
#include "plat/shell.h"
#include "windows.h"
#include "win/shell.h"

namespace {

// Expects the id without CSIDL_FLAG_CREATE. An id outside the list gives an empty string, which
// SHGetSpecialFolderPathW reports as an invalid parameter. The profile is looked up on each call,
// so the result follows the current user.
std::u16string FolderOf(int csidl) {
    const std::u16string allUsers = u"C:\\Documents and Settings\\All Users";
    std::u16string profile = plat::machine::ProfileDirectory(plat::machine::CurrentUser());
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: return profile + u"\\Desktop";
        case CSIDL_PERSONAL: return profile + u"\\My Documents";
        case CSIDL_STARTMENU: return profile + u"\\Start Menu";
        case CSIDL_PROGRAMS: return profile + u"\\Start Menu\\Programs";
        case CSIDL_STARTUP: return profile + u"\\Start Menu\\Programs\\Startup";
        case CSIDL_APPDATA: return profile + u"\\Application Data";
        case CSIDL_LOCAL_APPDATA: return profile + u"\\Local Settings\\Application Data";
        case CSIDL_COMMON_STARTMENU: return allUsers + u"\\Start Menu";
        case CSIDL_COMMON_PROGRAMS: return allUsers + u"\\Start Menu\\Programs";
        case CSIDL_COMMON_STARTUP: return allUsers + u"\\Start Menu\\Programs\\Startup";
        case CSIDL_COMMON_DESKTOPDIRECTORY: return allUsers + u"\\Desktop";
        case CSIDL_COMMON_APPDATA: return allUsers + u"\\Application Data";
        case CSIDL_WINDOWS: return plat::machine::WindowsDirectory();
        case CSIDL_SYSTEM: return plat::machine::SystemDirectory();
        case CSIDL_FONTS: return plat::machine::WindowsDirectory() + u"\\Fonts";
        case CSIDL_PROGRAM_FILES: return u"C:\\Program Files";
        default: return {};
    }
}

bool IsFolder(const std::u16string& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the folder and any missing parents.
bool MakeFolder(const std::u16string& path) {
    // Searching from index 3 skips the backslash of "C:\". For C:\A\B the passes handle C:\A, then
    // the full path once no separator is left.
    for (size_t at = path.find(u'\\', 3); ; at = path.find(u'\\', at + 1)) {
        std::u16string part = at == std::u16string::npos ? path : path.substr(0, at);
        // ERROR_ALREADY_EXISTS is accepted because another thread may create the folder between
        // the check and the call.
        if (!IsFolder(part) && !CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (at == std::u16string::npos) return true;
    }
}

// Must be held around every use of Changes().
std::mutex g_changesLock;
std::vector<plat::shell::ChangeNotification>& Changes() {
    // Never deleted, so the list stays usable while other static objects are destroyed at exit.
    static auto* changes = new std::vector<plat::shell::ChangeNotification>;
    return *changes;
}

// Copies the text, so the record does not depend on the caller's pointer. Item types other than
// paths and printers give an empty string.
std::u16string ItemText(UINT flags, const void* item) {
    if (!item) return {};
    switch (flags & SHCNF_TYPE) {
        case SHCNF_PATHW:
        case SHCNF_PRINTERW: return static_cast<LPCWSTR>(item);
        case SHCNF_PATHA:
        case SHCNF_PRINTERA: {
            std::u16string out;
            // Each byte becomes one UTF-16 unit with no code page applied; reading it as unsigned
            // turns 0xE9 into U+00E9 instead of sign-extending it.
            for (auto* p = static_cast<const unsigned char*>(item); *p; p++) out.push_back(*p);
            return out;
        }
        default: return {};
    }
}

}  // namespace

BOOL WINAPI SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Leaves an empty string for callers that ignore a failure.
    path[0] = 0;
    create = create || (csidl & CSIDL_FLAG_CREATE);
    std::u16string folder = FolderOf(csidl & ~CSIDL_FLAG_CREATE);
    // A length of MAX_PATH would leave no room for the terminator.
    if (folder.empty() || folder.size() >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsFolder(folder) && (!create || !MakeFolder(folder))) {
        // When creation was tried and failed, the error set by CreateDirectoryW is kept.
        if (!create) SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

void WINAPI SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
    std::lock_guard lock(g_changesLock);
    Changes().push_back({event, flags, ItemText(flags, item1), ItemText(flags, item2)});
}

namespace plat::shell {

std::vector<ChangeNotification> ChangeNotifications() {
    std::lock_guard lock(g_changesLock);
    // The copy is made before the lock is released, so callers can read it without locking.
    return Changes();
}

void ClearChangeNotifications() {
    std::lock_guard lock(g_changesLock);
    Changes().clear();
}

}  // namespace plat::shell
