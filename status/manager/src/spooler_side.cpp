// The language monitor's side of the status manager: start and stop, one
// engine node per printer and port, closing a port's engines.
#include <cstring>

#include "plat/export.h"
#include "sm_state.h"

namespace korv::sm {

namespace {

// StartRpcServer sleeps between tries, not before the first, so five failed tries cost about four
// seconds, spent with g_splLock held when SmSpl_Init is the caller.
constexpr DWORD kServerTries = 5;
constexpr DWORD kServerRetryMs = 1000;
// Counted in bytes as the registry does: 260 bytes are 130 UTF-16 units, terminator included.
constexpr DWORD kDriverValueBytes = 260;

// Serialises the language monitor's open and close calls. The global lock
// is never held while an engine closes: its notify thread may be waiting
// for that lock inside our status callback.
std::mutex g_splLock;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Closes the key at the end of the scope, so ReadText can return from its failure checks without
// leaking the handle.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// A string value of HKLM, at most `limit` bytes; nullopt when missing.
bool ReadText(const std::u16string& path, LPCWSTR value, std::u16string& out, DWORD limit = 0) {
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key.h) != ERROR_SUCCESS) return false;
    // The first query fetches type and size alone. A value that grows before the second query
    // makes that one fail, and the read then counts as failed.
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.h, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    // REG_EXPAND_SZ text is taken as stored, with its variables unexpanded; a limit of 0 means no
    // limit.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || (limit && size > limit)) return false;
    // One unit of slack. LPT1 stored with its terminator has a size of 10: the buffer gets 6
    // units, is cut to 5, and dropping the trailing null leaves 4.
    std::u16string text(size / 2 + 1, u'\0');
    if (RegQueryValueExW(key.h, value, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    text.resize(size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    out = text;
    return true;
}

// The copy lives on the process heap because FreeNode releases it with HeapFree. The zero fill of
// size + 1 units supplies the terminator that the memcpy leaves out.
LPWSTR HeapCopy(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * (text.size() + 1)));
    if (copy) std::memcpy(copy, text.data(), 2 * text.size());
    return copy;
}

// MakeNode passes a zero-filled table to the library, so an entry it did not set is still null
// here. One null entry rejects the library, which lets later calls go through the table without
// checking.
bool TableComplete(const EMON_FUNCTIONS& f) {
    return f.pfnOpen && f.pfnClose && f.pfnStartDoc && f.pfnEndDoc && f.pfnWritePage && f.pfnControl &&
           f.pfnJobInfo && f.pfnRead && f.pfnGetData && f.pfnAllocPageMemory && f.pfnFreePageMemory &&
           f.pfnSetPrinterName;
}

// A node for the printer and port with its engine library bound; null with
// the last error when the printer's driver is not ours or its library
// cannot be used.
SM_ENGINE_NODE* MakeNode(const std::u16string& printer, const std::u16string& port) {
    std::u16string driver, monitor, driverFile;
    // The path leads from the printer to its driver's name and from there to the driver's monitor.
    // The comparison with kMonitorName is exact, case included.
    if (!ReadText(std::u16string(kPrintersKey) + printer, u"Printer Driver", driver) ||
        !ReadText(std::u16string(kDriversKey) + driver, u"Monitor", monitor) || monitor != kMonitorName) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    std::u16string library;
    if (!ReadText(std::u16string(kDriversKey) + driver, u"Driver", driverFile, kDriverValueBytes) ||
        (library = EngineLibraryName(driverFile)).empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return nullptr;
    }
    auto* node = static_cast<SM_ENGINE_NODE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SM_ENGINE_NODE)));
    if (!node) return nullptr;
    node->wSignature = SM_NODE_SIGNATURE;
    node->dwSequenceBase = GetTickCount();  // the blobs' sequence bases count on from here
    node->pszPrinterName = HeapCopy(printer);
    node->pszPortName = HeapCopy(port);
    // The error follows the stage reached: out of memory until both names are copied, then the
    // loader's own error, then ERROR_PROC_NOT_FOUND for a missing EMON_Init, a failed init or an
    // incomplete table.
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (node->pszPrinterName && node->pszPortName) {
        node->hEngineModule = LoadLibraryW(EngineLibraryPath(library).c_str());
        error = GetLastError();
        if (node->hEngineModule) {
            auto init = reinterpret_cast<PFN_EMON_INIT>(GetProcAddress(node->hEngineModule, "EMON_Init"));
            error = ERROR_PROC_NOT_FOUND;
            if (init && init(SM_MONITOR_KEY, &node->Functions) && TableComplete(node->Functions)) {
                // The number is drawn once the library has proved usable, so a failed attempt uses
                // none up. The node is returned unlinked; SmSpl_OpenPrinter puts it on the list.
                node->dwContext = ++S().nextContext;
                return node;
            }
        }
    }
    // FreeNode copes with a half-built node: the unlink finds nothing, and the zero fill marks the
    // parts not reached yet. The error was saved before because the cleanup may overwrite it.
    FreeNode(node);
    SetLastError(error ? error : ERROR_GEN_FAILURE);
    return nullptr;
}

}  // namespace

State& S() {
    static State* state = new State;  // engine threads may still report during static destruction
    return *state;
}

// Ignores case, so LPT1: and lpt1: are the same port.
bool SameText(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// For a bare file name find_last_of yields npos, and npos + 1 wraps to 0, so the name is kept
// whole.
std::u16string EngineLibraryName(const std::u16string& driverFile) {
    // Only the file's own name counts: a stored path says nothing about
    // where the engine library may be loaded from.
    const std::u16string file = driverFile.substr(driverFile.find_last_of(u"\\/") + 1);
    // The first dot counts, and the character before it is dropped too: ABCD.DLL has its dot at 4,
    // keeps ABC and gives ABCEMN.DLL. Without a dot, or with a leading one, the result is empty
    // and MakeNode reports an unknown driver.
    const size_t dot = file.find(u'.');
    if (dot == std::u16string::npos || dot == 0) return {};
    return file.substr(0, dot - 1) + u"EMN.DLL";
}

std::u16string EngineLibraryPath(const std::u16string& library) {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::u16string(system) + u"\\spool\\drivers\\w32x86\\3\\" + library;
}

// The lock covers the walk alone. A caller that relies on the list staying as it is takes the lock
// around the call, as LastBlob does.
SM_ENGINE_NODE* FindNode(const std::u16string& printer, const std::u16string& port) {
    std::lock_guard lock(S().lock);
    for (SM_ENGINE_NODE* n = S().nodes; n; n = n->pNext)
        if (SameText(n->pszPrinterName, printer) && SameText(n->pszPortName, port)) return n;
    return nullptr;
}

// Turns the number handed to an engine at open back into its node; null once that node has left
// the list.
SM_ENGINE_NODE* NodeByContext(DWORD context) {
    std::lock_guard lock(S().lock);
    for (SM_ENGINE_NODE* n = S().nodes; n; n = n->pNext)
        if (n->dwContext == context) return n;
    return nullptr;
}

// Unlinks first, so that walks under the lock no longer meet the node while its parts are
// released. The engine must have been closed before, as nothing here calls pfnClose.
void FreeNode(SM_ENGINE_NODE* node) {
    {
        std::lock_guard lock(S().lock);
        // Points at the link that leads to the node, so removing the head needs no special case.
        for (SM_ENGINE_NODE** at = &S().nodes; *at; at = &(*at)->pNext)
            if (*at == node) {
                *at = node->pNext;
                break;
            }
    }
    if (node->pLastBlob) HeapFree(GetProcessHeap(), 0, node->pLastBlob);
    // The node's hold on its engine library goes with it, unless an engine
    // thread was left running in that library's code.
    if (node->hEngineModule && !(std::atomic_ref<DWORD>(node->dwFlags).load() & SM_NODE_ENGINE_LEFT))
        FreeLibrary(node->hEngineModule);
    node->hEngineModule = nullptr;
    if (node->hPrinter) ClosePrinter(node->hPrinter);
    if (node->pszPrinterName) HeapFree(GetProcessHeap(), 0, node->pszPrinterName);
    if (node->pszPortName) HeapFree(GetProcessHeap(), 0, node->pszPortName);
    HeapFree(GetProcessHeap(), 0, node);
}

// TRUE means that this call started the program. FALSE covers a failed start as well as a server
// still running, so SmSpl_Init signals rpcStart for a fresh server alone.
BOOL StartRpcServer() {
    State& s = S();
    if (s.serverStarted) {
        // A server program that ended is started again.
        if (!s.rpcServerProcess || WaitForSingleObject(s.rpcServerProcess, 0) != WAIT_OBJECT_0) return FALSE;
        s.serverStarted = false;
    }
    if (s.rpcServerProcess) CloseHandle(s.rpcServerProcess);
    s.rpcServerProcess = nullptr;
    s.rpcServerPid = 0;
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::u16string command = std::u16string(system) + u"\\ZUDRPCSK.EXE";
    for (DWORD attempt = 0; attempt < kServerTries; ++attempt) {
        if (attempt) Sleep(kServerRetryMs);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into its command line, so each try gets a new copy.
        std::u16string line = command;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                           &si, &pi)) {
            CloseHandle(pi.hThread);
            s.rpcServerProcess = pi.hProcess;
            s.rpcServerPid = pi.dwProcessId;
            s.serverStarted = true;
            break;
        }
    }
    return s.serverStarted ? TRUE : FALSE;
}

// Opens the node's engine when it has none; under the open/close lock.
static BOOL OpenEngine(SM_ENGINE_NODE* node, HANDLE portHandle, const MONITOR* portMonitor) {
    HANDLE engine = nullptr;
    {
        std::lock_guard lock(S().lock);
        if (node->hEngine) return TRUE;
    }
    // Called without the global lock, as engine threads may need it to report. The caller's
    // g_splLock keeps a second open from slipping in between the check above and the store below.
    if (!node->Functions.pfnOpen(node->pszPortName, portHandle, portMonitor, &engine, node->dwContext, StatusCallback,
                                 node->pszPrinterName))
        return FALSE;
    std::lock_guard lock(S().lock);
    node->hEngine = engine;
    // Nodes outlive the close of their port, so the mark left by ClosePortEngines has to go once a
    // new engine is in place.
    std::atomic_ref<DWORD>(node->dwFlags).fetch_and(~SM_NODE_CLOSING);
    return TRUE;
}

// Closes every open engine of the port; the nodes stay for a later open.
static void ClosePortEngines(const std::u16string& port) {
    struct Closing {
        SM_ENGINE_NODE* node;
        HANDLE engine;
    };
    std::vector<Closing> closing;
    {
        std::lock_guard lock(S().lock);
        for (SM_ENGINE_NODE* n = S().nodes; n; n = n->pNext) {
            if (!SameText(n->pszPortName, port) || !n->hEngine) continue;
            // Marking the node and taking its handle form one locked step, so a second close of
            // the port finds no engine and skips the node.
            std::atomic_ref<DWORD>(n->dwFlags).fetch_or(SM_NODE_CLOSING);
            closing.push_back({n, n->hEngine});
            n->hEngine = nullptr;
        }
    }
    for (const auto& c : closing) CloseNodeEngine(c.node, c.engine);
    std::vector<std::pair<std::u16string, DWORD>> notReady;  // shares to tell
    std::vector<HWND> windows;
    {
        std::lock_guard lock(S().lock);
        for (const auto& c : closing) {
            // Without a blob the node is passed over by LastBlob, so the closed port's old status
            // is not broadcast again.
            if (c.node->pLastBlob) HeapFree(GetProcessHeap(), 0, c.node->pLastBlob);
            c.node->pLastBlob = nullptr;
            // FindPrinter takes S().lock again while it is held here, so that lock has to be
            // recursive.
            SM_PRINTER_RECORD* record = FindPrinter(c.node->pszPrinterName);
            if (record && SameText(record->registeredPort, port) && !record->shareName.empty() && record->dwPushMode)
                notReady.emplace_back(record->shareName, record->dwSession);
        }
        for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext)
            if (!r->registeredPort.empty() && SameText(r->registeredPort, port) && r->hWindow)
                windows.push_back(r->hWindow);
    }
    for (const auto& [share, session] : notReady) SendStateDatagram(u"*", share, session, ServerNotReady);
    for (HWND window : windows) PostMessageW(window, WM_PSW_PORT_CLOSED, 0, 0);
}

// Expects a handle already taken out of the node, and no global lock held. ERROR_BUSY sets the
// mark that makes FreeNode leave the library loaded.
void CloseNodeEngine(SM_ENGINE_NODE* node, HANDLE engine) {
    if (!engine) return;
    if (!node->Functions.pfnClose(engine) && GetLastError() == ERROR_BUSY)
        std::atomic_ref<DWORD>(node->dwFlags).fetch_or(SM_NODE_ENGINE_LEFT);
}

}  // namespace korv::sm

using namespace korv::sm;

KORV_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE hModule, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) S().module = reinterpret_cast<HMODULE>(hModule);
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmSpl_Init(const SM_SPL_CALLBACKS* callbacks) {
    std::lock_guard spl(g_splLock);
    State& s = S();
    if (s.window) return TRUE;  // already running
    // The events and the started server have to come before ScanPrinters: CountShare signals the
    // first share only when both are there.
    s.rpcStart = CreateEventW(nullptr, FALSE, FALSE, kEventRpcStart);
    s.rpcStop = CreateEventW(nullptr, FALSE, FALSE, kEventRpcStop);
    s.rpcTerminate = CreateEventW(nullptr, FALSE, FALSE, kEventRpcTerminate);
    if (StartRpcServer() && s.rpcStart) SetEvent(s.rpcStart);
    {
        std::lock_guard lock(s.lock);
        s.haveCallbacks = callbacks != nullptr;
        // Copied, so the caller's structure need not outlive the call.
        s.callbacks = callbacks ? *callbacks : SM_SPL_CALLBACKS{};
    }
    if (!StartWindowThread()) {
        const DWORD error = GetLastError();
        for (HANDLE* e : {&s.rpcStart, &s.rpcStop, &s.rpcTerminate}) {
            if (*e) CloseHandle(*e);
            *e = nullptr;
        }
        return Fail(error ? error : ERROR_GEN_FAILURE);
    }
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(name, &size)) s.computerName = name;
    s.codePage = GetACP();
    ScanPrinters();

    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::u16string line = std::u16string(system) + u"\\spool\\drivers\\w32x86\\3\\ZUDPSWK.EXE !S";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The outcome is not checked: initialisation succeeds even if this program does not start.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmSpl_OpenPrinter(LPCWSTR printerName, LPCWSTR portName, HANDLE portHandle,
                                          const MONITOR* portMonitor, SM_ENGINE_NODE** node) {
    if (!printerName || !portName || !node) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard spl(g_splLock);
    SM_ENGINE_NODE* found = FindNode(printerName, portName);
    if (!found) {
        found = MakeNode(printerName, portName);
        if (!found) return FALSE;
        std::lock_guard lock(S().lock);
        // Linked before the engine opens, so NodeByContext can already find the node during the
        // open. If the open fails, the node stays listed and the next call tries again with it.
        SM_ENGINE_NODE** at = &S().nodes;
        while (*at) at = &(*at)->pNext;
        *at = found;
    }
    if (!OpenEngine(found, portHandle, portMonitor)) return FALSE;
    *node = found;
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmSpl_ClosePort(LPCWSTR portName) {
    if (!portName) return TRUE;
    std::lock_guard spl(g_splLock);
    ClosePortEngines(portName);
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmSpl_Terminate() {
    std::lock_guard spl(g_splLock);
    State& s = S();
    while (s.rescanRunning) Sleep(500);
    // Done while the window thread and the events still exist: RemovePrinter passes the manager's
    // window in its messages, and CountShare signals rpcStop when the last share goes.
    RemoveAllPrinters();
    // Nodes of printers that never had a record (added after the last scan)
    // must not keep engines running into a library about to go.
    for (;;) {
        SM_ENGINE_NODE* node = nullptr;
        {
            std::lock_guard lock(s.lock);
            node = s.nodes;
            if (node) std::atomic_ref<DWORD>(node->dwFlags).fetch_or(SM_NODE_CLOSING);
        }
        if (!node) break;
        HANDLE engine = nullptr;
        {
            std::lock_guard lock(s.lock);
            engine = node->hEngine;
            node->hEngine = nullptr;
        }
        CloseNodeEngine(node, engine);
        // Waits up to five seconds for a delivery under way, since FreeNode releases the node
        // itself.
        for (int i = 0; i < 5 && (std::atomic_ref<DWORD>(node->dwFlags).load() & SM_NODE_DELIVERING); ++i) Sleep(1000);
        FreeNode(node);
    }
    FreeAllClients();
    if (s.serverStarted && s.rpcTerminate) SetEvent(s.rpcTerminate);
    // Cleared so that a later SmSpl_Init launches the server again instead of taking it for
    // running.
    s.serverStarted = false;
    for (HANDLE* e : {&s.rpcStart, &s.rpcStop, &s.rpcTerminate}) {
        if (*e) CloseHandle(*e);
        *e = nullptr;
    }
    StopWindowThread();
    s.shareCount = 0;
    return TRUE;
}
