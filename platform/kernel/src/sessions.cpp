// Logons, the console session and the end of the Windows session. What a
// program asks is recorded in the machine's run folder (logons, exit
// request), so the tools that run the machine see it; a restart forgets it.
#include "plat/sessions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "machine_internal.h"
#include "plat/machine.h"
#include "security_internal.h"
#include "win/security.h"
#include "win/session.h"

namespace plat::machine {
namespace {

using detail::EqualNoCase;
using detail::Utf16ToUtf8;
using detail::Utf8ToUtf16;

// Without a machine root the path is empty; reading it then finds nothing and WriteAtomically does
// nothing.
std::string RunFile(const char* name) {
    const std::string root = Root();
    return root.empty() ? std::string() : root + "/run/" + name;
}

// session -> user, in logon order (the last line is the latest logon).
std::vector<std::pair<DWORD, std::u16string>> ReadLogons() {
    std::vector<std::pair<DWORD, std::u16string>> logons;
    // A missing file reads as no logons.
    std::ifstream in(RunFile("logons"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // The number ends at the tab: a line of 2, a tab and Guest gives session 2 and user Guest.
        // Lines without a tab are skipped.
        logons.emplace_back(static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10)),
                            Utf8ToUtf16(line.substr(tab + 1)));
    }
    return logons;
}

void WriteAtomically(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    // The process id keeps writers in different processes off each other's temporary file; the
    // rename then swaps the whole text in at once.
    const std::string temp = path + "." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
    }
    std::rename(temp.c_str(), path.c_str());
}

}  // namespace

bool IsLocalSystem() { return EqualNoCase(CurrentUser(), u"SYSTEM"); }

// A user the machine does not know is refused and nothing is written.
bool RecordLogon(const std::u16string& user, DWORD session) {
    std::u16string spelled;  // as the machine spells the name
    for (const auto& u : Current().users)
        if (EqualNoCase(u.name, user)) spelled = u.name;
    if (spelled.empty()) return false;
    auto logons = ReadLogons();
    // The session's old entry goes and the new one is added at the end, so a session appears once
    // and the last line is the latest logon. With 1 and 2 logged on, a new logon to 1 leaves the
    // order 2, 1.
    std::erase_if(logons, [&](const auto& l) { return l.first == session; });
    logons.emplace_back(session, spelled);
    std::string text;
    for (const auto& [s, u] : logons) text += std::to_string(s) + "\t" + Utf16ToUtf8(u) + "\n";
    WriteAtomically(RunFile("logons"), text);
    return true;
}

std::optional<std::u16string> LoggedOnUser(DWORD session) {
    for (const auto& [s, u] : ReadLogons())
        if (s == session) return u;
    return std::nullopt;
}

std::optional<ExitRequest> PendingExit() {
    std::ifstream in(RunFile("exit-windows"));
    ExitRequest request;
    std::string user;
    // All three numbers must be readable, or there is no request.
    if (!(in >> request.flags >> request.reason >> request.processId)) return std::nullopt;
    // Skips the one space after the process id; the rest of the line is the user, whose name may
    // hold spaces, as LOCAL SERVICE does.
    in.ignore(1);
    std::getline(in, user);
    request.user = Utf8ToUtf16(user);
    return request;
}

// Forgets the logons along with the request. Files that are not there are no error.
void ClearPendingExit() {
    std::error_code ec;
    for (const char* name : {"exit-windows", "logons"}) {
        const std::string path = RunFile(name);
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
}

}  // namespace plat::machine

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    namespace m = plat::machine;
    // EWX_LOGOFF is 0 and has no bit to test, so logging off is what remains when none of these is
    // set.
    const UINT action = uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    if (uFlags & ~UINT(EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF | EWX_FORCE | EWX_FORCEIFHUNG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Logging off needs no privilege; ending Windows does.
    if (action && !plat::security::ProcessPrivilegeEnabled(SE_SHUTDOWN_NAME)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    const std::string path = m::RunFile("exit-windows");
    if (path.empty()) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // Only records the request; nothing is ended here. The fields and their order are those
    // PendingExit reads, and the flags are kept whole, force bits included.
    m::WriteAtomically(path, std::to_string(uFlags) + " " + std::to_string(dwReason) + " " +
                                 std::to_string(::getpid()) + " " +
                                 m::detail::Utf16ToUtf8(m::CurrentUser()) + "\n");
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI WTSGetActiveConsoleSessionId(void) {
    namespace m = plat::machine;
    const auto logons = m::ReadLogons();
    // The latest logon counts as the console. With none, Windows 6 and later answers 1, since
    // session 0 is kept for services there, and earlier ones 0.
    if (!logons.empty()) return logons.back().first;
    return m::Current().majorVersion >= 6 ? 1 : 0;
}

BOOL WINAPI WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
    namespace m = plat::machine;
    if (!phToken) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phToken = nullptr;
    // The output is already null here, so each failure below leaves no stale handle with the
    // caller.
    if (!m::IsLocalSystem()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    const auto user = m::LoggedOnUser(SessionId);
    if (!user) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    *phToken = plat::security::NewUserToken(*user, SessionId, &error);
    // Sets the error on both paths: it stays ERROR_SUCCESS unless NewUserToken changed it.
    SetLastError(error);
    return *phToken ? TRUE : FALSE;
}
