// Processes and sessions (kernel, served across processes by the broker).
#pragma once

#include "win/types.h"
#include "win/error.h"

// The session of any process of the machine (the machine broker knows the
// others). ERROR_INVALID_PARAMETER for a process that is not the machine's.
BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
