// The status manager's process-wide state inside the spooler: engine nodes,
// printer records and client records under one lock, the events that steer
// the RPC server program, the "SMWindow" thread and the language monitor's
// callbacks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "korv/status_manager.h"
#include "plat/handles.h"
#include "windows.h"

// The exported entry points for the language monitor.
extern "C" {
BOOL WINAPI SmSpl_Init(const SM_SPL_CALLBACKS* callbacks);
BOOL WINAPI SmSpl_OpenPrinter(LPCWSTR printerName, LPCWSTR portName, HANDLE portHandle, const MONITOR* portMonitor,
                              SM_ENGINE_NODE** node);
BOOL WINAPI SmSpl_ClosePort(LPCWSTR portName);
BOOL WINAPI SmSpl_Terminate();
}

namespace korv::sm {

inline constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
inline constexpr char16_t kDriversKey[] =
    u"System\\CurrentControlSet\\control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";
inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Velto\\KORV\\";
inline constexpr char16_t kMonitorName[] = u"KORV Monitor";
inline constexpr char16_t kEventRpcStart[] = u"ZUDSM_EVENT_RPC_START";
inline constexpr char16_t kEventRpcStop[] = u"ZUDSM_EVENT_RPC_STOP";
inline constexpr char16_t kEventRpcTerminate[] = u"ZUDSM_EVENT_RPC_TERMINATE";

// One per product printer of this computer.
struct SM_PRINTER_RECORD {
    SM_PRINTER_RECORD* pNext;
    std::u16string printerName;
    std::u16string port;
    std::u16string registeredPort;  // empty: no status window of the spooler's session registered
    std::u16string shareName;       // empty while not shared
    HWND hWindow;
    DWORD dwPushMode;  // 1: every report is broadcast ("PollingMode" 0)
    DWORD dwSession;   // for broadcasts; always 0
};

// A status window's view of one printer. Inside the spooler these stand for
// status windows of other sessions and for remote pollers.
struct SM_PSW_CLIENT {
    WORD wSignature;  // "LP"
    SM_PSW_CLIENT* pNext;
    std::u16string printerName;
    std::u16string portName;
    HWND hWindow;
    DWORD dwRemote;
    DWORD dwShared;
    HANDLE hReceiverThread;
    HANDLE hBinding;
    HANDLE hBindings[3];  // NetBIOS, TCP, named pipe
    std::u16string server;
    std::u16string share;
    DWORD dwTimer;
    HANDLE hPollThread;
    HANDLE hPollEvent;
    DWORD dwPollingOn;
    DWORD dwOptions[5];  // PollingMode, TCPIP, PollingInterval1, PollingInterval2, MessageInterval
    DWORD dwLastSequence;
    DWORD dwRetry[3];    // OpeningRetry, RunningRetry, RetryInterval
    DWORD dwSession;
};

struct State {
    // Guards the three lists and every field other threads read. Recursive:
    // list helpers take it too when called under it.
    std::recursive_mutex lock;
    SM_ENGINE_NODE* nodes = nullptr;
    SM_PRINTER_RECORD* printers = nullptr;
    SM_PSW_CLIENT* clients = nullptr;
    DWORD nextContext = 0;  // engine context values are never reused

    std::atomic<LONG> shareCount{0};
    std::atomic<bool> serverStarted{false};
    std::atomic<bool> rescanRunning{false};
    std::atomic<HWND> window{nullptr};
    HANDLE windowThread = nullptr;
    SM_SPL_CALLBACKS callbacks{};
    bool haveCallbacks = false;
    HANDLE rpcStart = nullptr, rpcStop = nullptr, rpcTerminate = nullptr;
    std::u16string computerName;
    UINT codePage = 0;
};

State& S();

// ---- Nodes (spooler_side.cpp) ------------------------------------------------

// The engine library's name for a driver file: the character before the
// first '.' and everything from there give way to "EMN.DLL". Empty when the
// name has no dot or nothing before it.
std::u16string EngineLibraryName(const std::u16string& driverFile);
bool SameText(const std::u16string& a, const std::u16string& b);  // without regard to case
SM_ENGINE_NODE* FindNode(const std::u16string& printer, const std::u16string& port);  // under the lock
SM_ENGINE_NODE* NodeByContext(DWORD context);                                          // under the lock
// Unlinks and frees a node whose engine is closed (names, blob, the
// owner's printer handle).
void FreeNode(SM_ENGINE_NODE* node);
// Starts ZUDRPCSK.EXE once; TRUE while it was started.
BOOL StartRpcServer();

// ---- Status delivery (delivery.cpp) ------------------------------------------

BOOL WINAPI StatusCallback(DWORD context, EMON_STATUS* status);
// Starts the "SMWindow" thread and waits until its window exists or it failed.
bool StartWindowThread();
void StopWindowThread();
// A copy of the node's last blob, taken under the lock (empty when none).
std::vector<BYTE> CopyBlob(const SM_ENGINE_NODE* node);
// Sends SMCD_STATUS with a blob to a status window.
void SendStatus(HWND window, const std::vector<BYTE>& blob);

// ---- Flattening (blob.cpp) ---------------------------------------------------

// The record flattened into one process-heap block; null when memory is
// short or the record is not sound (its size then 0).
LPBYTE FlattenStatus(const EMON_STATUS& status, DWORD* size);
// The size of a blob that FlattenStatus made.
DWORD BlobSize(const BYTE* blob);

// ---- Printer and client records (tracking.cpp, clients.cpp) -------------------

SM_PRINTER_RECORD* FindPrinter(const std::u16string& name);       // under the lock
SM_PRINTER_RECORD* FindPrinterByShare(const std::u16string& share);  // under the lock
void ScanPrinters();
void RescanPrinters();
void ReevaluateSharing(SM_PRINTER_RECORD* record);
void RemoveAllPrinters();
SM_PSW_CLIENT* FindClient(const std::u16string& printer, DWORD session);  // under the lock
SM_PSW_CLIENT* CreateClient(const std::u16string& printer, const std::u16string& port, DWORD session);
void FreeAllClients();

// ---- Mailslot transport (mailslot.cpp) -----------------------------------------

BOOL SendBlobByMailslot(const std::u16string& target, const std::u16string& share, DWORD session,
                        const std::vector<BYTE>& blob, DWORD sequenceBase);
BOOL SendStateDatagram(const std::u16string& target, const std::u16string& share, DWORD session, DWORD state);

}  // namespace korv::sm
