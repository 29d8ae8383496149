// The maintenance helpers. The W and A forms differ only in the Windows
// functions they call; each pair shares one body through a small traits
// struct.
#include "setup/maintenance.h"

#include <string>

#include "plat/handles.h"

namespace {

// The value of the current-process pseudo handle; it needs no closing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Supplies the character type and the system calls to the templates below. Ansi must offer the
// same member names and signatures, since the templates use either one.
struct Wide {
    using Char = WCHAR;
    static SC_HANDLE OpenManager(DWORD access) { return OpenSCManagerW(nullptr, nullptr, access); }
    static SC_HANDLE OpenService(SC_HANDLE scm, DWORD access) { return OpenServiceW(scm, u"Spooler", access); }
    static BOOL LookUp(const Char* name, LUID* luid) { return LookupPrivilegeValueW(nullptr, name, luid); }
    static DWORD Attributes(const Char* path) { return GetFileAttributesW(path); }
    static BOOL SetAttributes(const Char* path, DWORD a) { return SetFileAttributesW(path, a); }
};

struct Ansi {
    using Char = CHAR;
    static SC_HANDLE OpenManager(DWORD access) { return OpenSCManagerA(nullptr, nullptr, access); }
    static SC_HANDLE OpenService(SC_HANDLE scm, DWORD access) { return OpenServiceA(scm, "Spooler", access); }
    static BOOL LookUp(const Char* name, LUID* luid) { return LookupPrivilegeValueA(nullptr, name, luid); }
    static DWORD Attributes(const Char* path) { return GetFileAttributesA(path); }
    static BOOL SetAttributes(const Char* path, DWORD a) { return SetFileAttributesA(path, a); }
};

template <class T>
SpoolerCheck Spooler() {
    // Asks for read access only, unlike IsAdministrator, because the state is merely queried.
    SC_HANDLE scm = T::OpenManager(GENERIC_READ);
    if (!scm) return SpoolerCheck::NoManager;
    // Stands for every state that is read successfully but is not SERVICE_RUNNING, such as
    // stopped, paused or still starting.
    SpoolerCheck result = SpoolerCheck::NotRunning;
    SC_HANDLE service = T::OpenService(scm, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service) {
        result = SpoolerCheck::NoService;
    } else if (!QueryServiceStatus(service, &status)) {
        result = SpoolerCheck::NoStatus;
    } else if (status.dwCurrentState == SERVICE_RUNNING) {
        result = SpoolerCheck::Running;
    }
    // Close without losing the error that the caller may report.
    const DWORD error = GetLastError();
    // The service handle is null after NoService; the manager handle is valid on every path that
    // gets here.
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    SetLastError(error);
    return result;
}

// Opens the process token, turns the name into a LUID and adjusts that one privilege. The returned
// step says where it stopped, and the last error is kept for the caller's report.
template <class T>
PrivilegeStep Privilege(const typename T::Char* name, bool enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(kCurrentProcess, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return PrivilegeStep::Token;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    PrivilegeStep step = PrivilegeStep::Done;
    if (!name || !T::LookUp(name, &privileges.Privileges[0].Luid)) {
        step = PrivilegeStep::LookUp;
    } else {
        // An attribute value of 0 disables the privilege but leaves it in the token, so it can be
        // enabled again later. The FALSE below limits the change to the listed privilege.
        privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        // The call succeeds for a privilege the token lacks; only the last
        // error (ERROR_NOT_ALL_ASSIGNED) tells.
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        // Must directly follow the adjustment: another system call in between could overwrite the
        // last error, the one sign of a privilege that was not assigned.
        if (GetLastError() != ERROR_SUCCESS) step = PrivilegeStep::Adjust;
    }
    const DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return step;
}

template <class T>
BOOL ClearReadOnlyOf(const typename T::Char* path) {
    const DWORD attributes = T::Attributes(path);
    // A path whose attributes cannot be read, for example a missing file, counts as success,
    // because there is nothing to clear.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return TRUE;
    // Only the read-only bit is dropped: 0x21 (archive and read-only) becomes 0x20.
    return T::SetAttributes(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) ? TRUE : FALSE;
}

// Takes over the handle and closes it at once; callers learn only whether the open succeeded.
BOOL Opened(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(file);
    return TRUE;
}

}  // namespace

HRESULT CreateShortcut(LPCWSTR target, LPCWSTR folder, LPCWSTR linkName, LPCWSTR arguments, LPCWSTR iconPath,
                       int& iconIndex) {
    if (!target || !folder || !linkName) return E_POINTER;
    const std::u16string linkPath = std::u16string(folder) + u"\\" + linkName + u".LNK";
    // COM may already be on with another threading mode; then it is not ours
    // to end.
    const HRESULT init = CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    // Each step runs only if the one before succeeded, so hr ends as the first failure or as the
    // result of Save. Pointers not obtained stay null for the clean-up.
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        link->SetPath(target);
        link->SetDescription(linkName);
        const std::u16string path(target);
        const size_t slash = path.rfind(u'\\');
        // "C:\Dir\TOOL.EXE" gives "C:\Dir". A target without a backslash leaves the working
        // directory unset.
        if (slash != std::u16string::npos) link->SetWorkingDirectory(path.substr(0, slash).c_str());
        if (arguments && *arguments) link->SetArguments(arguments);
        if (iconPath && *iconPath) link->SetIconLocation(iconPath, iconIndex);
        hr = file->Save(linkPath.c_str(), TRUE);
        SHChangeNotify(SHCNE_CREATE | SHCNE_UPDATEDIR, SHCNF_PATHW, folder, linkPath.c_str());
    }
    // Both interfaces must be released before CoUninitialize, which may unload the library that
    // implements them.
    if (file) file->Release();
    if (link) link->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return hr;
}

// Returns a pointer into the caller's text, not a copy, so it is valid only as long as that text.
// Searching "C:\Spool" for "SPOOL" returns the address of index 3.
LPCWSTR FindStringNoCase(LPCWSTR text, LPCWSTR pattern) {
    if (!text || !pattern || !*pattern) return nullptr;
    // Folds only A to Z, so the result does not depend on the locale: an accented capital does not
    // match its small form.
    auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; };
    const std::u16string_view haystack(text), needle(pattern);
    if (needle.size() > haystack.size()) return nullptr;
    // Adding the pattern's length to i, rather than subtracting it from the text's length, avoids
    // unsigned wrap-around and keeps i + k inside the text.
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && fold(haystack[i + k]) == fold(needle[k])) ++k;
        if (k == needle.size()) return text + i;
    }
    return nullptr;
}

BOOL IsAdministrator() {
    // The attempt itself is the test; the handle is not used for anything and is closed at once.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return FALSE;
    CloseServiceHandle(scm);
    return TRUE;
}

SpoolerCheck CheckSpooler() { return Spooler<Wide>(); }
SpoolerCheck CheckSpoolerA() { return Spooler<Ansi>(); }
BOOL IsSpoolerRunning() { return CheckSpooler() == SpoolerCheck::Running ? TRUE : FALSE; }

PrivilegeStep SwitchPrivilege(LPCWSTR name, bool enable) { return Privilege<Wide>(name, enable); }
PrivilegeStep SwitchPrivilegeA(LPCSTR name, bool enable) { return Privilege<Ansi>(name, enable); }
// TRUE needs the step Done, so a privilege the token does not hold gives FALSE even though the
// adjusting call itself succeeds.
BOOL EnablePrivilege(LPCWSTR name) { return SwitchPrivilege(name, true) == PrivilegeStep::Done; }
BOOL DisablePrivilege(LPCWSTR name) { return SwitchPrivilege(name, false) == PrivilegeStep::Done; }
BOOL EnablePrivilegeA(LPCSTR name) { return SwitchPrivilegeA(name, true) == PrivilegeStep::Done; }
BOOL DisablePrivilegeA(LPCSTR name) { return SwitchPrivilegeA(name, false) == PrivilegeStep::Done; }

BOOL IsVistaOrLater() {
    OSVERSIONINFOW version{};
    // GetVersionExW checks this size to tell which structure it was given, and fails if it is not
    // set.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return FALSE;
    return version.dwMajorVersion < 3 || version.dwMajorVersion > 5 ? TRUE : FALSE;
}

BOOL IsMajorVersionAboveFive() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // The result can be ignored because the structure starts zeroed: if the call fails, the major
    // version stays 0 and the answer is FALSE.
    GetVersionExW(&version);
    return version.dwMajorVersion > 5 ? TRUE : FALSE;
}

BOOL FileExists(LPCWSTR path) {
    if (!path) return FALSE;
    // FALSE does not prove that the file is absent: a folder, a denied access or a file that
    // another program has open for writing also fails to open here.
    return Opened(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

BOOL FileExistsA(LPCSTR path) {
    if (!path) return FALSE;
    return Opened(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A null path gives TRUE, in line with a file whose attributes cannot be read.
BOOL ClearReadOnly(LPCWSTR path) { return path ? ClearReadOnlyOf<Wide>(path) : TRUE; }
BOOL ClearReadOnlyA(LPCSTR path) { return path ? ClearReadOnlyOf<Ansi>(path) : TRUE; }
