// What passes between the engine and the port monitor: control ids, the
// port record, the data parameter input and the function table. Kept here
// until the contract types move to the package's shared records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

namespace korv::portmon {

inline constexpr DWORD PORTCTL_RESET = 7;
inline constexpr DWORD PORTCTL_DEVICE_ID = 17;       // 8-bit text on types 4-6, UTF-16 otherwise
inline constexpr DWORD PORTCTL_WRITE_DATA = 1028;    // input: one packet
inline constexpr DWORD PORTCTL_SET_PARAM = 1029;     // input: PORT_PARAM_INPUT
inline constexpr DWORD PORTCTL_GET_PORT_RECORD = 1030;
inline constexpr DWORD PORTCTL_SET_PORT_RECORD = 1031;
inline constexpr DWORD PORTCTL_GET_PORT_TYPE = 1034;  // output: u32
inline constexpr DWORD PORTCTL_CONNECT = 1035;
inline constexpr DWORD PORTCTL_DISCONNECT = 1036;

// StartDocPort's last error on a network adapter port that cannot be reached.
inline constexpr DWORD kAdapterUnreachable = 0x20000200;

// Port types 0-7 as GetPrinterDataFromPort(PORTCTL_GET_PORT_TYPE) answers them:
// 0 unusable; 2 band data through PORTCTL_WRITE_DATA; 3 network adapter
// (connect, disconnect, held pages); 4-6 replies polled with ReadPort
// (TRUE with 0 bytes = nothing yet); 5 and 6 also take writes in pieces.
inline constexpr DWORD kPortTypeCount = 8;

#pragma pack(push, 1)
struct PORT_RECORD {
    DWORD reserved0[2];
    DWORD dwModes;  // supported modes
    DWORD reserved12;
    DWORD dwMode;   // current mode
    DWORD reserved20[5];
};

struct PORT_PARAM_INPUT {
    DWORD dwValue;
    BYTE bMarker;  // always 67
    BYTE pad[3];
};
#pragma pack(pop)

static_assert(sizeof(PORT_RECORD) == 40);
static_assert(offsetof(PORT_RECORD, dwModes) == 8 && offsetof(PORT_RECORD, dwMode) == 16);
static_assert(sizeof(PORT_PARAM_INPUT) == 8 && offsetof(PORT_PARAM_INPUT, bMarker) == 4);
inline constexpr BYTE kParamMarker = 67;

// The port monitor's function table in the order of the spooler's monitor
// table (14 entries); the engine copies it whole.
struct PortFunctions {
    BOOL (*pfnEnumPorts)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
    BOOL (*pfnOpenPort)(LPWSTR, PHANDLE);
    BOOL (*pfnOpenPortEx)(LPWSTR, LPWSTR, PHANDLE, void*);
    BOOL (*pfnStartDocPort)(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE);
    BOOL (*pfnWritePort)(HANDLE, LPBYTE, DWORD, LPDWORD);
    BOOL (*pfnReadPort)(HANDLE, LPBYTE, DWORD, LPDWORD);
    BOOL (*pfnEndDocPort)(HANDLE);
    BOOL (*pfnClosePort)(HANDLE);
    BOOL (*pfnAddPort)(LPWSTR, HWND, LPWSTR);
    BOOL (*pfnAddPortEx)(LPWSTR, DWORD, LPBYTE, LPWSTR);
    BOOL (*pfnConfigurePort)(LPWSTR, HWND, LPWSTR);
    BOOL (*pfnDeletePort)(LPWSTR, HWND, LPWSTR);
    BOOL (*pfnGetPrinterDataFromPort)(HANDLE, DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD);
    BOOL (*pfnSetPortTimeOuts)(HANDLE, void*, DWORD);
};

}  // namespace korv::portmon
