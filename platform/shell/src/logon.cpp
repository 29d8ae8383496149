// A logon: the Run and RunOnce values of the machine and the user, then the
// Startup shortcuts, each started as the user in the user's session.
#include "plat/logon.h"

#include <cstdlib>
#include <string>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/sessions.h"
#include "plat/shell.h"
#include "win/shell.h"
#include "windows.h"

namespace plat::machine {
namespace {

// Starts the programs that belong to a logon and returns one LogonStart per attempt, failed ones
// included. Logon records the logon, switches the process to the user through Identity, and then
// works through the registry keys and the two Startup folders in a fixed order. ReadCommands
// finishes with a key before Start launches its first entry, and StartShortcuts turns link files
// into command lines for the same Start. The identity lives in process-wide environment variables,
// so the Identity object has to outlast every read and start.
constexpr const char16_t* kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char16_t* kRunOnce = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The first call only measures, the second fills the string. The length is passed explicitly, so
// no terminator is counted in n; empty text returns early because the conversion rejects a length
// of zero.
std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The process takes the user's identity for the logon and gives it back.
class Identity {
  public:
    // Both old values are saved before either variable is overwritten. Reload comes last so that
    // it runs with the new user and session in place.
    Identity(const std::u16string& user, DWORD session) {
        Save("KORV_USER", user_);
        Save("KORV_SESSION", session_);
        ::setenv("KORV_USER", Utf8(user).c_str(), 1);
        ::setenv("KORV_SESSION", std::to_string(session).c_str(), 1);
        Reload();
    }
    // Runs on every way out of the scope, and reloads only after both variables are back.
    ~Identity() {
        Restore("KORV_USER", user_);
        Restore("KORV_SESSION", session_);
        Reload();
    }

  private:
    // The flag tells an unset variable from one set to an empty text; Restore unsets the first and
    // sets the second.
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void Save(const char* name, Saved& saved) {
        const char* v = std::getenv(name);
        saved.set = v != nullptr;
        // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
        if (v) saved.value = v;
    }
    static void Restore(const char* name, const Saved& saved) {
        if (saved.set) {
            ::setenv(name, saved.value.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    Saved user_, session_;
};

struct Entry {
    std::u16string name, command;
};

// The command values of a key (strings only), in their order; with
// deleteThem the values go before anything starts.
std::vector<Entry> ReadCommands(HKEY root, const char16_t* path, bool deleteThem) {
    std::vector<Entry> entries;
    HKEY key = nullptr;
    // Write access is requested only when values are to be deleted. A key that cannot be opened
    // counts as having no commands.
    if (RegOpenKeyExW(root, path, 0, KEY_READ | (deleteThem ? KEY_SET_VALUE : 0), &key) !=
        ERROR_SUCCESS)
        return entries;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        // With no data buffer this call yields just the type and the size in bytes; the text is
        // fetched by a second call for the same index.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        // The extra unit makes room for an odd byte count: 7 bytes give 7 / 2 + 1 = 4 units, which
        // is 8 bytes.
        std::u16string data(size / 2 + 1, u'\0');
        // The first call replaced the capacity with the length of the name, so it must be reset
        // before the buffer is reused.
        nameLength = 16384;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
            continue;
        // Stored text may or may not include its terminator. A value of 12 bytes holding "a.exe"
        // becomes 6 units, and the loop below strips it to 5.
        data.resize(size / 2);
        while (!data.empty() && data.back() == u'\0') data.pop_back();
        if (type == REG_EXPAND_SZ) {
            DWORD n = ExpandEnvironmentStringsW(data.c_str(), nullptr, 0);
            std::u16string expanded(n, u'\0');
            // The returned length includes the terminator, hence n - 1. If the second call does
            // not return the same length, the unexpanded text is kept.
            if (n && ExpandEnvironmentStringsW(data.c_str(), expanded.data(), n) == n) {
                expanded.resize(n - 1);
                data = expanded;
            }
        }
        if (!data.empty()) entries.push_back({name, data});
    }
    // Deletion waits until the enumeration is over, since removing a value would shift the indices
    // still to be visited. Only collected entries go; values of other types stay.
    if (deleteThem)
        for (const auto& e : entries) RegDeleteValueW(key, e.name.c_str());
    RegCloseKey(key);
    return entries;
}

LogonStart Start(const std::string& source, const std::u16string& name,
                 const std::u16string& commandLine, const std::u16string& folder = {}) {
    LogonStart start{source, name, commandLine, ERROR_SUCCESS, 0, nullptr};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW takes a writable command line, so it gets a copy and the recorded text stays
    // unchanged.
    std::u16string line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        start.error = GetLastError();
        return start;
    }
    CloseHandle(info.hThread);
    start.processId = info.dwProcessId;
    // The process handle stays open and passes to the caller in the result; only the thread handle
    // is closed here.
    start.process = info.hProcess;
    return start;
}

void StartShortcuts(const std::string& source, int csidl, std::vector<LogonStart>& out) {
    WCHAR folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) return;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((std::u16string(folder) + u"\\*.lnk").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    // Names are collected and the search is closed before any program starts, so what those
    // programs do to the folder cannot affect the listing.
    std::vector<std::u16string> names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const auto& name : names) {  // the listing comes sorted
        plat::shell::Link link;
        if (!plat::shell::ReadLinkFile(std::u16string(folder) + u"\\" + name, link)) {
            // An unreadable shortcut is reported with the error ReadLinkFile left behind, and the
            // remaining ones still run.
            out.push_back({source, name, u"", GetLastError(), 0, nullptr});
            continue;
        }
        // Only the target is quoted. The arguments are appended as they stand, because that text
        // may already hold several arguments.
        std::u16string line = QuoteArgument(link.target);
        if (!link.arguments.empty()) line += u" " + link.arguments;
        out.push_back(Start(source, name, line, link.workingDirectory));
    }
}

}  // namespace

std::vector<LogonStart> Logon(const std::u16string& user, DWORD session, DWORD* error) {
    std::vector<LogonStart> started;
    // Checked before the identity changes, so a refused logon starts nothing and has nothing to
    // restore.
    if (!RecordLogon(user, session)) {
        if (error) *error = ERROR_NO_SUCH_USER;
        return started;
    }
    // The comparison ignores case, so the spelling in the user list replaces the caller's: "anna"
    // becomes "Anna" if that is how the list has it.
    std::u16string spelled = user;
    for (const auto& u : Current().users)
        if (lstrcmpiW(u.name.c_str(), user.c_str()) == 0) spelled = u.name;
    Identity identity(spelled, session);
    // Declared outside the block so the commands outlive the system scope; the programs start
    // after that scope has ended.
    std::vector<Entry> machineOnce;
    {
        // The machine's RunOnce is emptied by the system, whoever logs on.
        plat::registry::SystemScope system;
        machineOnce = ReadCommands(HKEY_LOCAL_MACHINE, kRunOnce, true);
    }
    for (const auto& e : machineOnce) started.push_back(Start("HKLM RunOnce", e.name, e.command));
    for (const auto& e : ReadCommands(HKEY_LOCAL_MACHINE, kRun, false))
        started.push_back(Start("HKLM Run", e.name, e.command));
    for (const auto& e : ReadCommands(HKEY_CURRENT_USER, kRun, false))
        started.push_back(Start("HKCU Run", e.name, e.command));
    for (const auto& e : ReadCommands(HKEY_CURRENT_USER, kRunOnce, true))
        started.push_back(Start("HKCU RunOnce", e.name, e.command));
    StartShortcuts("Common Startup", CSIDL_COMMON_STARTUP, started);
    StartShortcuts("Startup", CSIDL_STARTUP, started);
    if (error) *error = ERROR_SUCCESS;
    return started;
}

}  // namespace plat::machine
