// What crosses the status manager's boundaries: the engine node it hands
// the language monitor, its spooler-side entry points, the flattened status
// block and the messages and payloads between "SMWindow" and the status
// windows. The status window side includes this header too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korv/emon.h"
#include "korv/monitor_contract.h"
#include "windows.h"

// ---- The engine node --------------------------------------------------------

// One per printer and port, handed to the language monitor, which reads the
// engine handle and the entry table from it. It lives in memory only, so it
// keeps the documented field order with native pointer sizes. On a 32-bit
// build the fields sit at 0, 8, 12, 16, 20, 24, 28, 32, 36, 40 and 44 and the
// node is 96 bytes; here every pointer-sized field is 8 bytes and aligned,
// which moves them to 0, 8, 16, 24, 32, 40, 48, 56, 64, 72 and 80.
struct SM_ENGINE_NODE {
    WORD wSignature;  // "LP"
    WORD wUnused;
    DWORD dwContext;  // our own: the engine's 32-bit context value for this node
    SM_ENGINE_NODE* pNext;
    LPWSTR pszPrinterName;
    LPWSTR pszPortName;
    DWORD dwFlags;  // SM_NODE_*
    HANDLE hEngine;
    HANDLE hPrinter;  // the owner's printer handle, closed with the node
    HMODULE hEngineModule;
    LPBYTE pLastBlob;       // EMON_STATUS_BLOB, process heap
    DWORD dwSequenceBase;   // that blob's sequence base: counts on from the tick count when the node was made
    EMON_FUNCTIONS Functions;
};

inline constexpr WORD SM_NODE_SIGNATURE = 'L' | ('P' << 8);
inline constexpr DWORD SM_NODE_CLOSING = 0x1;     // no status report is taken any more
inline constexpr DWORD SM_NODE_DELIVERING = 0x2;  // a status report is being delivered

static_assert(offsetof(SM_ENGINE_NODE, pNext) == 8);
static_assert(offsetof(SM_ENGINE_NODE, pszPrinterName) == 8 + sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, pszPortName) == 8 + 2 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, dwFlags) == 8 + 3 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, hEngine) == 8 + 4 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, hPrinter) == 8 + 5 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, hEngineModule) == 8 + 6 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, pLastBlob) == 8 + 7 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, dwSequenceBase) == 8 + 8 * sizeof(void*));
static_assert(offsetof(SM_ENGINE_NODE, Functions) == 8 + 9 * sizeof(void*));
static_assert(sizeof(SM_ENGINE_NODE) == 8 + 9 * sizeof(void*) + sizeof(EMON_FUNCTIONS));

// The spooler-side entry points of ZUDSMK.DLL, as the language monitor binds them.
typedef BOOL(WINAPI* PFN_SMSPL_INIT)(const SM_SPL_CALLBACKS* callbacks);
typedef BOOL(WINAPI* PFN_SMSPL_OPENPRINTER)(LPCWSTR printerName, LPCWSTR portName, HANDLE portHandle,
                                            const MONITOR* portMonitor, SM_ENGINE_NODE** node);
typedef BOOL(WINAPI* PFN_SMSPL_CLOSEPORT)(LPCWSTR portName);
typedef BOOL(WINAPI* PFN_SMSPL_TERMINATE)();

// The status window's entry points of ZUDSMK.DLL. The client handle is the
// status manager's own record; the window gets status as WM_COPYDATA.
typedef BOOL(WINAPI* PFN_SMPSW_OPENPRINTER)(HWND window, LPCWSTR printerName, LPCWSTR portName, HANDLE* client);
typedef BOOL(WINAPI* PFN_SMPSW_CLOSEPRINTER)(HANDLE client);
typedef BOOL(WINAPI* PFN_SMPSW_GETPRINTERSTATUS)(HANDLE client, BOOL announce);
typedef BOOL(WINAPI* PFN_SMPSW_JOBREQUEST)(HANDLE client, DWORD code, DWORD value);
typedef BOOL(WINAPI* PFN_SMPSW_CHANGEPRINTERNAME)(HANDLE client, LPCWSTR newName);
typedef BOOL(WINAPI* PFN_SMPSW_STARTPOLLING)(HANDLE client);
typedef BOOL(WINAPI* PFN_SMPSW_STOPPOLLING)(HANDLE client);

// ---- The flattened status record -------------------------------------------

#pragma pack(push, 1)
// The head of EMON_STATUS_BLOB: EMON_STATUS with every pointer turned into
// the byte offset of its data from the blob's start (0 for none). What
// follows, in this order: the device ID; cSources paper codes; cSources
// offsets of the source paper names; paper name, machine, user, document and
// notify name (each when present); the cSources source paper names (an
// empty string for a source without one). Strings are UTF-16LE with their
// terminating zero. Little-endian throughout.
struct EMON_STATUS_BLOB {
    DWORD cbSize;  // 124
    DWORD dwPrinterStatus;
    DWORD dwJobStatus;
    DWORD reserved12;
    DWORD reserved16;
    DWORD pszDeviceId;
    DWORD dwModelInfo1;
    DWORD dwModelInfo2;
    DWORD dwSourceIndex;
    DWORD dwSourceParam;
    DWORD cSources;
    DWORD pdwSourcePaper;
    DWORD ppszSourcePaperName;
    DWORD dwJobId;
    DWORD dwTotalPages;
    DWORD dwPagesStarted;
    DWORD dwPagesPrinted;
    DWORD dwPagePhase;
    DWORD dwJobOverheadMs;
    DWORD dwPageTimeMs;
    LONG dwPageTimeAdjustMs;
    DWORD dwPaperSize;
    DWORD pszPaperName;
    DWORD pszMachine;
    DWORD pszUser;
    DWORD pszDocument;
    DWORD pszNotifyName;
    DWORD reserved108[4];
};
#pragma pack(pop)

inline constexpr DWORD EMON_STATUS_BLOB_HEAD = 124;
static_assert(sizeof(EMON_STATUS_BLOB) == EMON_STATUS_BLOB_HEAD);
static_assert(offsetof(EMON_STATUS_BLOB, pszDeviceId) == 20);
static_assert(offsetof(EMON_STATUS_BLOB, cSources) == 40);
static_assert(offsetof(EMON_STATUS_BLOB, pdwSourcePaper) == 44);
static_assert(offsetof(EMON_STATUS_BLOB, ppszSourcePaperName) == 48);
static_assert(offsetof(EMON_STATUS_BLOB, dwJobId) == 52);
static_assert(offsetof(EMON_STATUS_BLOB, dwPageTimeAdjustMs) == 80);
static_assert(offsetof(EMON_STATUS_BLOB, dwPaperSize) == 84);
static_assert(offsetof(EMON_STATUS_BLOB, pszPaperName) == 88);
static_assert(offsetof(EMON_STATUS_BLOB, pszMachine) == 92);
static_assert(offsetof(EMON_STATUS_BLOB, pszUser) == 96);
static_assert(offsetof(EMON_STATUS_BLOB, pszDocument) == 100);
static_assert(offsetof(EMON_STATUS_BLOB, pszNotifyName) == 104);
static_assert(offsetof(EMON_STATUS_BLOB, reserved108) == 108);

// ---- Messages ---------------------------------------------------------------

#define SM_WINDOW_CLASS u"SMWindowClass"
#define SM_WINDOW_NAME u"SMWindow"
#define SM_MONITOR_KEY u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor"
#define SM_WINDOW_HANDLE_VALUE u"LP Window handle"  // REG_BINARY, 4 bytes, under SM_MONITOR_KEY

// WM_COPYDATA codes (dwData) sent to "SMWindow".
inline constexpr ULONG_PTR SMCD_JOB_REQUEST = 1;         // SM_JOB_REQUEST, printer name
inline constexpr ULONG_PTR SMCD_REGISTER_PSW = 3;        // SM_REGISTER_PSW
inline constexpr ULONG_PTR SMCD_UNREGISTER_PSW = 4;      // the printer name
inline constexpr ULONG_PTR SMCD_REMOTE_JOB_REQUEST = 5;  // SM_JOB_REQUEST, share (or printer) name
inline constexpr ULONG_PTR SMCD_REMOTE_POLL = 6;         // SM_REMOTE_POLL
// WM_COPYDATA codes sent to a status window (wParam: the "SMWindow" handle).
inline constexpr ULONG_PTR SMCD_STATUS = 1;            // EMON_STATUS_BLOB
inline constexpr ULONG_PTR SMCD_PSEUDO_STATUS = 2;     // SM_PSEUDO_STATUS
inline constexpr ULONG_PTR SMCD_PRINTER_RENAMED = 3;   // the new printer name

// Posted to a status window.
inline constexpr UINT WM_PSW_PORT_CLOSED = 1026;       // wParam 0
inline constexpr UINT WM_PSW_CLOSE = 1027;             // wParam: the "SMWindow" handle
inline constexpr UINT WM_PSW_PRINTER_REMOVED = 1031;   // wParam: the "SMWindow" handle
// Taken by "SMWindow" (wParam and lParam 0).
inline constexpr UINT WM_SM_START_RPC = 1124;
inline constexpr UINT WM_SM_STOP_RPC = 1125;

// Job request codes: the engine control codes, and registering a session.
inline constexpr DWORD SM_REQ_CANCEL = EMON_CTL_CANCEL;  // 2048
inline constexpr DWORD SM_REQ_LAST_ENGINE_CONTROL = 2055;
inline constexpr DWORD SM_REQ_REGISTER_SESSION = 2062;   // value: the session id

// Results left under SM_MONITOR_KEY, named after the share of a remote request.
inline constexpr DWORD SM_SHARE_DONE = 0;
inline constexpr DWORD SM_SHARE_NO_PRINTER = 1;
inline constexpr DWORD SM_SHARE_NO_NODE = 2;

#pragma pack(push, 1)
// The fixed heads of the WM_COPYDATA payloads; the strings follow from
// offset 16 (UTF-16LE, each with its terminator).
struct SM_JOB_REQUEST {
    DWORD dwRequest;
    DWORD dwValue;
    DWORD dwNameOffset;  // 16
    DWORD dwReserved;    // 0
};
struct SM_REGISTER_PSW {
    DWORD hWindow;           // the status window's 32-bit handle value
    DWORD dwSessionId;
    DWORD dwPrinterOffset;   // 16
    DWORD dwPortOffset;
};
struct SM_REMOTE_POLL {
    DWORD dwLastSequence;
    DWORD dwSessionId;
    DWORD dwShareOffset;     // 16
    DWORD dwComputerOffset;
};
struct SM_PSEUDO_STATUS {
    DWORD cbSize;  // 8
    DWORD dwState;
};
#pragma pack(pop)

static_assert(sizeof(SM_JOB_REQUEST) == 16 && offsetof(SM_JOB_REQUEST, dwNameOffset) == 8);
static_assert(sizeof(SM_REGISTER_PSW) == 16 && offsetof(SM_REGISTER_PSW, dwPortOffset) == 12);
static_assert(sizeof(SM_REMOTE_POLL) == 16 && offsetof(SM_REMOTE_POLL, dwComputerOffset) == 12);
static_assert(sizeof(SM_PSEUDO_STATUS) == 8);

inline constexpr DWORD SM_PAYLOAD_STRINGS = 16;  // where a payload's strings begin

// SM_PSEUDO_STATUS states.
inline constexpr DWORD NoStatus = 0;
inline constexpr DWORD GettingStatus = 1;
inline constexpr DWORD CannotGetStatus = 2;
inline constexpr DWORD ServerNotReady = 3;

// ---- Mailslot datagrams -----------------------------------------------------

#pragma pack(push, 1)
// The head of every datagram. A blob goes in parts of at most 352 bytes,
// each with its 1-based number, the number of parts and the blob's
// sequence base plus the part's number; a state datagram has a head of
// zeros and an SM_PSEUDO_STATUS as its payload.
struct SM_MAILSLOT_HEADER {
    WORD wPart;
    WORD wParts;
    DWORD dwSequence;
};
#pragma pack(pop)

static_assert(sizeof(SM_MAILSLOT_HEADER) == 8);
static_assert(offsetof(SM_MAILSLOT_HEADER, wParts) == 2 && offsetof(SM_MAILSLOT_HEADER, dwSequence) == 4);

inline constexpr DWORD SM_MAILSLOT_HEADER_SIZE = sizeof(SM_MAILSLOT_HEADER);
inline constexpr DWORD SM_MAILSLOT_PAYLOAD = 352;                                        // per part at most
inline constexpr DWORD SM_STATE_DATAGRAM_SIZE = SM_MAILSLOT_HEADER_SIZE + sizeof(SM_PSEUDO_STATUS);  // 16
