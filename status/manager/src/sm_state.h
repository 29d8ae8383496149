// The status manager's process-wide state inside the spooler: engine nodes,
// printer records and client records under one lock, the events that steer
// the RPC server program, the "SMWindow" thread and the language monitor's
// callbacks.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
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
BOOL WINAPI SmPsw_OpenPrinter(HWND window, LPCWSTR printerName, LPCWSTR portName, HANDLE* client);
BOOL WINAPI SmPsw_ClosePrinter(HANDLE client);
BOOL WINAPI SmPsw_GetPrinterStatus(HANDLE client, BOOL announce);
BOOL WINAPI SmPsw_JobRequest(HANDLE client, DWORD code, DWORD value);
BOOL WINAPI SmPsw_ChangePrinterName(HANDLE client, LPCWSTR newName);
BOOL WINAPI SmPsw_StartPolling(HANDLE client);
BOOL WINAPI SmPsw_StopPolling(HANDLE client);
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
    std::u16string driver;          // our own: pairs a renamed printer with its record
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
    SM_PSW_CLIENT* pPrev;  // our own: taking a record out needs no walk of the list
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
    // Our own: the receiver's slot while it is open (the closing side wakes
    // the receiver through it), and how push mode's message timer asks
    // whether the server still listens (null: it does not).
    HANDLE hMailslot;
    std::u16string mailslotName;
    // Set by the receiver once its slot exists or could not be made: the
    // start waits for it, so that no answer to a first poll comes before
    // anyone listens.
    HANDLE hReceiverReady;
    BOOL (*pfnServerReachable)(SM_PSW_CLIENT* client);
    // A status window's own record (SmPsw_OpenPrinter): its threads use it
    // until SmPsw_ClosePrinter, so nothing else removes it.
    bool bOwned;
    // Push mode's message timer runs from the receiver's start, not only
    // from its first datagram.
    bool bTimerFromStart;
    // Set when the record closes: ends the waits between binding checks.
    HANDLE hQuit;
    std::u16string thisComputer;  // the name polls and requests give as the client's
    // A record a poller of another computer made (its name); empty for a
    // session of this computer. The two kinds are kept apart: a poller from
    // elsewhere never takes the place of a session here.
    std::u16string pollerComputer;
    // Counts the times the window was told ServerNotReady and the last
    // sequence forgotten (ForgetLastSequence): the receiver forgets what it
    // saw once for each, not before every datagram while the sequence is 0.
    DWORD dwNotReadyTold;
};

struct State {
    // Guards the three lists and every field other threads read. Recursive:
    // list helpers take it too when called under it.
    std::recursive_mutex lock;
    SM_ENGINE_NODE* nodes = nullptr;
    SM_PRINTER_RECORD* printers = nullptr;
    SM_PSW_CLIENT* clients = nullptr;
    SM_PSW_CLIENT* clientsTail = nullptr;
    // The client records of each printer (name folded to upper case): by
    // session, and the ones no window owns in age order (oldest first), so
    // that no lookup walks the records of every printer.
    struct ClientBucket {
        std::multimap<DWORD, SM_PSW_CLIENT*> bySession;
        std::deque<SM_PSW_CLIENT*> unowned;        // this computer's sessions, oldest first
        std::deque<SM_PSW_CLIENT*> remoteUnowned;  // other computers' pollers, oldest first
    };
    std::unordered_map<std::u16string, ClientBucket> clientIndex;
    size_t clientVisits = 0;  // records looked at by lookups and creations (for tests)
    DWORD nextContext = 0;  // engine context values are never reused
    HMODULE module = nullptr;  // this library's, kept at process attach

    std::atomic<LONG> shareCount{0};
    std::atomic<bool> serverStarted{false};
    // The RPC server program this manager started: only it may send remote
    // requests and polls; a server that died is started again.
    std::atomic<DWORD> rpcServerPid{0};
    HANDLE rpcServerProcess = nullptr;
    std::atomic<bool> rescanRunning{false};
    std::atomic<HWND> window{nullptr};
    HANDLE windowThread = nullptr;
    SM_SPL_CALLBACKS callbacks{};
    bool haveCallbacks = false;
    HANDLE rpcStart = nullptr, rpcStop = nullptr, rpcTerminate = nullptr;
    std::u16string computerName;
    UINT codePage = 0;
    std::vector<std::u16string> trace;  // the last things worth telling, newest last
};

State& S();

// ---- Nodes (spooler_side.cpp) ------------------------------------------------

// The engine library's name for a driver file (its file name only): the
// character before the first '.' and everything from there give way to
// "EMN.DLL". Empty when the name has no dot or nothing before it.
std::u16string EngineLibraryName(const std::u16string& driverFile);
// Where that library is loaded from: the driver directory, by absolute path.
std::u16string EngineLibraryPath(const std::u16string& library);
bool SameText(const std::u16string& a, const std::u16string& b);  // without regard to case
SM_ENGINE_NODE* FindNode(const std::u16string& printer, const std::u16string& port);  // under the lock
SM_ENGINE_NODE* NodeByContext(DWORD context);                                          // under the lock
// Unlinks and frees a node whose engine is closed (names, blob, the
// owner's printer handle).
void FreeNode(SM_ENGINE_NODE* node);
// Set in a node's flags when closing its engine left a thread of the engine
// library running: that library is then never freed.
inline constexpr DWORD SM_NODE_ENGINE_LEFT = 0x4;
// Closes a node's engine (taken out of the node by the caller).
void CloseNodeEngine(SM_ENGINE_NODE* node, HANDLE engine);
// Starts ZUDRPCSK.EXE once; TRUE while it was started.
BOOL StartRpcServer();

// ---- Status delivery (delivery.cpp) ------------------------------------------

BOOL WINAPI StatusCallback(DWORD context, EMON_STATUS* status);
// Starts the "SMWindow" thread and waits until its window exists or it failed.
bool StartWindowThread();
void StopWindowThread();
// A copy of the node's last blob, taken under the lock (empty when none).
std::vector<BYTE> CopyBlob(const SM_ENGINE_NODE* node);
// Sends SMCD_STATUS with a blob to a status window (wParam: "SMWindow"),
// giving up on a hung window after 5 s.
void SendStatus(HWND window, const std::vector<BYTE>& blob);
void SendToStatusWindow(HWND window, ULONG_PTR code, const void* bytes, DWORD size);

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
// Compares the records with the registry: vanished printers (a key gone or
// being deleted), port changes, renames, new printers. The caller marks
// the rescan as running.
void RescanPrinters();
// Follows a record's share: new, renamed or gone, with their broadcasts
// and the server's events on the share count's edges. With `recount` the
// count was reset and every share counts anew.
void ReevaluateSharing(SM_PRINTER_RECORD* record, bool recount = false);
void ReevaluateAllSharing(bool recount);
// Keeps a line for whoever looks into the manager's state (tests, tools).
void Trace(const std::u16string& line);
void RemoveAllPrinters();
// A session of this computer's record of a printer (under the lock).
SM_PSW_CLIENT* FindClient(const std::u16string& printer, DWORD session);
// A poller of another computer's record (under the lock).
SM_PSW_CLIENT* FindRemoteClient(const std::u16string& printer, const std::u16string& computer, DWORD session);
// A new record; `pollerComputer` names another computer's poller, empty for
// a session of this computer. Each kind has its own budget per printer.
SM_PSW_CLIENT* CreateClient(const std::u16string& printer, const std::u16string& port, DWORD session,
                            const std::u16string& pollerComputer = {});
// Takes a record out of the list (the caller frees it).
void UnlinkClient(SM_PSW_CLIENT* client);
// Marks a record as a status window's own (it is never evicted).
void OwnClient(SM_PSW_CLIENT* client);
// Gives a record another printer name (its index entry moves with it).
void RenameClient(SM_PSW_CLIENT* client, const std::u16string& printer);
// The records of a printer, by session (under the lock).
std::vector<SM_PSW_CLIENT*> ClientsOf(const std::u16string& printer);
// At most this many records of a printer that no window owns, of this
// computer's sessions, and as many again of other computers' pollers.
inline constexpr size_t kMaxClientsPerPrinter = 64;
// The printer's "Port" value up to its first ';' (empty when unknown).
std::u16string RegistryPort(const std::u16string& printer);
// The eight options of a printer ("SOFTWARE\Velto\KORV\<name, '\' as ','>\OPTION")
// into a client record: a REG_DWORD of 4 bytes each, else the default;
// intervals at least 100 ms, retries 1 to 100.
void ReadClientOptions(SM_PSW_CLIENT* client);
// The printer's name as its keys under the product key spell it.
std::u16string CommaName(const std::u16string& printer);
void FreeAllClients();

// ---- Mailslot transport (mailslot.cpp) -----------------------------------------

inline constexpr DWORD kMaxMailslotParts = 186;  // 64 KiB of blob
inline constexpr size_t kMaxComputerChars = 15;

// The number of datagrams a blob of `size` bytes goes in.
constexpr DWORD BlobParts(DWORD size) { return (size + SM_MAILSLOT_PAYLOAD - 1) / SM_MAILSLOT_PAYLOAD; }
// The sequence base of a node's next blob: past every sequence of the
// previous blob (size 0: not known), never 0, and no part's sequence wraps.
DWORD NextSequenceBase(DWORD previousBase, DWORD previousSize);

// A computer name as the slot names carry it: without a leading double
// backslash, a DNS name cut at its first '.'; false when it is then empty,
// still over 15 characters or has characters outside the NetBIOS set.
bool MailslotComputerName(const std::u16string& name, std::u16string& out);
// "\\" target "\mailslot\" computer "\ZUD" session "\" share "!z", the
// parts escaped and cut into pieces in the code page; a target naming this
// computer becomes ".".
std::u16string ComposeMailslotName(const std::u16string& target, const std::u16string& computer,
                                   const std::u16string& share, DWORD session, const std::u16string& ownComputer,
                                   UINT codePage);
// The name for a send from this computer (the spooler's name and code page).
std::u16string MailslotName(const std::u16string& target, const std::u16string& share, DWORD session);

// A blob in parts with the sequences base+1, base+2, ...; the first part
// that cannot be sent ends the send with FALSE.
BOOL SendBlobToSlot(const std::u16string& name, const std::vector<BYTE>& blob, DWORD sequenceBase);
BOOL SendBlobByMailslot(const std::u16string& target, const std::u16string& share, DWORD session,
                        const std::vector<BYTE>& blob, DWORD sequenceBase);
BOOL SendStateDatagram(const std::u16string& target, const std::u16string& share, DWORD session, DWORD state);

// Puts blobs together from their datagrams, as the receiver reads them.
class Reassembler {
public:
    struct Output {
        enum Kind { None, Pseudo, Blob } kind = None;
        std::vector<BYTE> bytes;  // SM_PSEUDO_STATUS or a checked blob
        DWORD firstSequence = 0;  // a blob's first part's
    };
    Output Take(const BYTE* message, DWORD size);
    // The message timer found the server gone: the assembly is dropped and
    // the next blob is taken whatever its numbers.
    void Forget();
    // Told ServerNotReady: the next blob is taken whatever its numbers (a
    // blob being put together goes on; its parts still follow each other).
    void ForgetUnlessAssembling();
    // The client's count of ServerNotReady tellings: each new one is applied once.
    void Told(DWORD count) {
        if (count == told_) return;
        told_ = count;
        ForgetUnlessAssembling();
    }
    DWORD LastSeen() const { return lastSeen_; }

private:
    void Abandon();
    DWORD lastSeen_ = 0;
    DWORD delivered_ = 0;  // the first sequence of the last blob handed on (0: none)
    DWORD told_ = 0;
    bool assembling_ = false;
    DWORD first_ = 0;
    WORD parts_ = 0;
    WORD nextPart_ = 0;
    std::vector<BYTE> buffer_;
};

// Forgets the client's last sequence because its window is told
// ServerNotReady; answers the new count of such tellings.
DWORD ForgetLastSequence(SM_PSW_CLIENT* client);
// One datagram read by the client's receiver: what to hand the window. The
// client's last sequence follows the blobs handed on and the states told.
Reassembler::Output ReceiveDatagram(SM_PSW_CLIENT* client, Reassembler& reassembler, const BYTE* message, DWORD size);

// Sends a state (SM_PSEUDO_STATUS) to the client's window.
void SendState(SM_PSW_CLIENT* client, DWORD state);

// ---- The status window's side (psw.cpp) ------------------------------------------

inline constexpr int kBindingNetBios = 0, kBindingTcp = 1, kBindingPipe = 2;
// A binding for each protocol sequence this computer supports, each with
// Windows NT authentication at connect level; false when a supported one
// cannot be made.
bool MakeBindings(SM_PSW_CLIENT* client);
void FreeBindings(SM_PSW_CLIENT* client);
// Whether the client has a binding whose server listens, choosing one when
// it has none yet (and writing the choice as "TCPIP").
bool CheckBinding(SM_PSW_CLIENT* client);
// One poll of the server: its answer, 0 when it failed.
BYTE PollServer(SM_PSW_CLIENT* client);

// The slot a client's receiver listens on: this computer, the client's
// server, share and session; empty when the server's name cannot be used.
std::u16string ReceiverSlotName(const SM_PSW_CLIENT* client);
// The receiver thread of a status window's process: status of the client's
// printer from its server to the client's window while the client is remote.
DWORD WINAPI MailslotReceiver(LPVOID client);
// Starts the receiver and returns once its slot exists (or the receiver
// ended without one); null when the thread cannot be started.
HANDLE StartMailslotReceiver(SM_PSW_CLIENT* client);
// Clears the client's remote mark, wakes its receiver and waits for it to
// end (at most waitMs); FALSE when it did not.
BOOL StopMailslotReceiver(SM_PSW_CLIENT* client, DWORD waitMs);

}  // namespace korv::sm
