// Ending the Windows session, the logged-on users of the sessions and
// starting a program as one of them (kernel).
#pragma once

#include "win/process.h"
#include "win/types.h"

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_POWEROFF 0x00000008
#define EWX_FORCEIFHUNG 0x00000010

// Needs SeShutdownPrivilege switched on for shutdown, restart and power
// off (ERROR_PRIVILEGE_NOT_HELD). The request is recorded for the machine
// (plat/sessions.h); whoever runs the machine ends its processes and
// restarts it.
BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason);

// The session at the machine's console: the session of the latest logon,
// else the first user session (0 before Vista, 1 from Vista on).
DWORD WINAPI WTSGetActiveConsoleSessionId(void);

// A primary token of the user logged on to the session. Only the system
// account may ask (ERROR_PRIVILEGE_NOT_HELD); nobody there:
// ERROR_NO_TOKEN.
BOOL WINAPI WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);

// CreateProcessW as the token's user, in the token's session.
BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                 BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation);
