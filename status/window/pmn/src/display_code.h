// From a printer state to the display code the status window shows.
#pragma once

#include "korv/status_manager.h"
#include "windows.h"

namespace pmn {

// Printer-status bits as the status record carries them.
inline constexpr DWORD PS_WRONG_PORT = 1u << 31;
inline constexpr DWORD PS_PORT_BUSY = 1u << 29;
inline constexpr DWORD PS_ADAPTER_COMM_ERROR = 1u << 28;
inline constexpr DWORD PS_PRINTER_COMM_ERROR = 1u << 27;
inline constexpr DWORD PS_INCOMPATIBLE_PRINTER = 1u << 26;
inline constexpr DWORD PS_PRINTER_BUSY = 1u << 25;
inline constexpr DWORD PS_SERVICE_ERROR = 1u << 24;
inline constexpr DWORD PS_PAPER_JAM = 1u << 23;
inline constexpr DWORD PS_COVER_OPEN = 1u << 22;
inline constexpr DWORD PS_NO_CARTRIDGE = 1u << 21;
inline constexpr DWORD PS_PAPER_MISMATCH = 1u << 19;
inline constexpr DWORD PS_CHANGE_PAPER = 1u << 18;
inline constexpr DWORD PS_NO_PAPER = 1u << 17;
inline constexpr DWORD PS_ADD_PAPER = 1u << 16;
inline constexpr DWORD PS_REALTIME_FAULT = 1u << 15;
inline constexpr DWORD PS_INSUFFICIENT_MEMORY = 1u << 14;
inline constexpr DWORD PS_CLEANING = 1u << 13;
inline constexpr DWORD PS_PAUSE = 1u << 0;

// Job-status bits.
inline constexpr DWORD JS_ABORT_REQUEST = 1u << 8;
inline constexpr DWORD JS_PRINTING = 1u << 3;
inline constexpr DWORD JS_ABORTED = 1u << 2;
inline constexpr DWORD JS_COMPLETED = 1u << 1;

// The display code of a status record (only its 124-byte head is read).
DWORD GetDisplayCode(const EMON_STATUS_BLOB& status);
// The display code of a status-manager state.
DWORD GetPseudoDisplayCode(DWORD state);

}  // namespace pmn
