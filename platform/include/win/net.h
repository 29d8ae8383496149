// Mailslots (net): creating a mailslot and reading or changing its sizes
// and read timeout. Messages are read with ReadFile on the returned handle
// and sent with CreateFileW(\\.\mailslot\..., \\<computer>\mailslot\... or
// \\*\mailslot\...) and WriteFile. The RPC runtime is in win/rpc.h and
// network connections in win/wnet.h.
#pragma once

#include "win/types.h"
#include "win/error.h"

// ---- mailslots (served by the machine broker; see docs/platform-broker.md)

#define MAILSLOT_WAIT_FOREVER ((DWORD)0xFFFFFFFF)
#define MAILSLOT_NO_MESSAGE ((DWORD)0xFFFFFFFF)

HANDLE WINAPI CreateMailslotW(LPCWSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes);
HANDLE WINAPI CreateMailslotA(LPCSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI GetMailslotInfo(HANDLE hMailslot, LPDWORD lpMaxMessageSize, LPDWORD lpNextSize, LPDWORD lpMessageCount,
                            LPDWORD lpReadTimeout);
BOOL WINAPI SetMailslotInfo(HANDLE hMailslot, DWORD lReadTimeout);
