// The contract between the language monitor, the engine and the port
// monitor below it: the port monitor's control ids and their records, its
// function table, and the language monitor's callbacks.
#pragma once

#include <cstddef>

#include "windows.h"

// GetPrinterDataFromPort control ids.
inline constexpr DWORD PORTCTL_RESET = 7;
inline constexpr DWORD PORTCTL_DEVICE_ID = 17;        // 8-bit text on types 4-6, UTF-16 otherwise
inline constexpr DWORD PORTCTL_WRITE_DATA = 1028;     // input: one packet
inline constexpr DWORD PORTCTL_SET_PARAM = 1029;      // input: PORT_PARAM_INPUT
inline constexpr DWORD PORTCTL_GET_PORT_RECORD = 1030;  // output: PORT_RECORD
inline constexpr DWORD PORTCTL_SET_PORT_RECORD = 1031;  // input: PORT_RECORD with the new mode
inline constexpr DWORD PORTCTL_GET_PORT_TYPE = 1034;  // output: u32
inline constexpr DWORD PORTCTL_CONNECT = 1035;
inline constexpr DWORD PORTCTL_DISCONNECT = 1036;

// StartDocPort's last error on a network adapter port that cannot be reached.
inline constexpr DWORD PORT_ERR_ADAPTER_UNREACHABLE = 0x20000200;

#pragma pack(push, 1)
// The 40-byte port record of PORTCTL_GET_PORT_RECORD / PORTCTL_SET_PORT_RECORD.
struct PORT_RECORD {
    DWORD reserved0[2];
    DWORD dwModes;  // supported modes ("Attribute")
    DWORD reserved12;
    DWORD dwMode;   // current mode ("CurrentMode")
    DWORD reserved20[5];
};

// The input of PORTCTL_SET_PARAM.
struct PORT_PARAM_INPUT {
    DWORD dwValue;
    BYTE bMarker;  // always PORT_PARAM_MARKER
    BYTE pad[3];
};
#pragma pack(pop)

static_assert(sizeof(PORT_RECORD) == 40);
static_assert(offsetof(PORT_RECORD, dwModes) == 8 && offsetof(PORT_RECORD, dwMode) == 16);
static_assert(sizeof(PORT_PARAM_INPUT) == 8 && offsetof(PORT_PARAM_INPUT, bMarker) == 4);
inline constexpr BYTE PORT_PARAM_MARKER = 67;

// The port monitor's function table is the spooler's MONITOR (windows.h);
// the engine keeps a copy of it.
static_assert(sizeof(MONITOR) == 14 * sizeof(void*));

// The language monitor's callbacks; their results are not used.
struct SM_SPL_CALLBACKS {
    BOOL(WINAPI* pfnCancelJob)(DWORD JobId);
    BOOL(WINAPI* pfnPrinterRemoved)(LPCWSTR pPrinterName);
    BOOL(WINAPI* pfnPrinterRenamed)(LPCWSTR pOldName, LPCWSTR pNewName);
};
