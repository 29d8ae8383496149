// Starting the status window once the files, the monitor, the service and
// the sounds are in place. The setup runs inside the spooler, so the
// window is started for the user at the console, as that user; with
// nobody there, the start-up shortcut starts it at the next logon.
#include "setup_library.h"
#include "setup/data_file.h"

BOOL StartStatusWindow() {
    const std::u16string program = DriverDirectory() + u"\\ZUDPSWK.EXE";
    std::u16string commandLine = u"\"" + program + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};

    const DWORD session = WTSGetActiveConsoleSessionId();
    BOOL started = FALSE;
    HANDLE token = nullptr;
    if (WTSQueryUserToken(session, &token)) {
        started = CreateProcessAsUserW(token, program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                       NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process);
        CloseHandle(token);
    } else if (GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
        // Not a service: the caller is a user's program, which starts the
        // window itself, but only into its own session at the console.
        DWORD own = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &own) || own != session) return FALSE;
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                 nullptr, nullptr, &startup, &process);
    }
    if (!started) return FALSE;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TRUE;
}
