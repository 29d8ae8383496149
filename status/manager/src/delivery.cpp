// Status delivery inside the spooler: the engines' status callback and the
// hidden "SMWindow", which takes registrations, job requests and polls from
// status windows and the RPC server program.
#include <algorithm>
#include <cstring>
#include <thread>

#include "payload.h"
#include "plat/broker.h"
#include "plat/modules.h"
#include "rights.h"
#include "sm_state.h"

namespace korv::sm {

namespace {

constexpr DWORD kWindowStopSteps = 10;
constexpr DWORD kWindowStopStepMs = 300;
constexpr UINT kStatusWindowTimeoutMs = 5000;

std::atomic_ref<DWORD> Flags(SM_ENGINE_NODE* node) { return std::atomic_ref<DWORD>(node->dwFlags); }

DWORD HandleValue(HWND h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

DWORD ThisSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    return session;
}

// A UTF-16 string at `offset` of a payload; false when it does not lie
// whole (terminator included) inside the payload.
bool PayloadString(const COPYDATASTRUCT* cds, DWORD offset, std::u16string& out) {
    const auto* bytes = static_cast<const BYTE*>(cds->lpData);
    if (!bytes || offset < SM_PAYLOAD_STRINGS || offset >= cds->cbData) return false;
    out.clear();
    for (DWORD at = offset; at + 1 < cds->cbData; at += 2) {
        const char16_t c = char16_t(bytes[at] | (bytes[at + 1] << 8));
        if (!c) return true;
        out.push_back(c);
    }
    return false;
}

DWORD Word(const COPYDATASTRUCT* cds, DWORD offset) {
    const auto* b = static_cast<const BYTE*>(cds->lpData) + offset;
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

// Who sent the message "SMWindow" handles: a process of this machine (the
// broker vouches for it), or none for a message of the spooler's own.
struct From {
    bool other = false;  // another process
    plat::broker::Sender sender;
};
From Sender() {
    From f;
    f.other = plat::broker::CurrentMessageSender(f.sender);
    return f;
}

// The process that owns a window; 0 when there is no such window.
DWORD WindowProcess(HWND window) {
    DWORD pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &pid)) return 0;
    return pid;
}

// The fixed head of a record payload, or nothing.
bool HasHead(const COPYDATASTRUCT* cds) { return cds && cds->lpData && cds->cbData >= SM_PAYLOAD_STRINGS; }

void WriteShareResult(const std::u16string& share, DWORD result) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, share.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&result), sizeof result);
    RegCloseKey(key);
}

// The engine node of a printer record's registered port, under the lock.
SM_ENGINE_NODE* RegisteredNode(SM_PRINTER_RECORD* record) {
    if (!record || record->registeredPort.empty()) return nullptr;
    return FindNode(record->printerName, record->registeredPort);
}

// Carries out a job request for a printer; under the lock.
void CarryOut(SM_PRINTER_RECORD* record, SM_ENGINE_NODE* node, DWORD code, DWORD value) {
    State& s = S();
    if (code == SM_REQ_REGISTER_SESSION) {
        SM_PSW_CLIENT* client = FindClient(record->printerName, value);
        if (!client) client = CreateClient(record->printerName, {}, value);
        if (client) client->dwSession = value;
        return;
    }
    if (code == SM_REQ_CANCEL && s.haveCallbacks && s.callbacks.pfnCancelJob) s.callbacks.pfnCancelJob(value);
    // The port's close clears the handle under this lock before it closes
    // the engine, so a handle seen here is live for the call.
    if (node && node->hEngine) node->Functions.pfnControl(node->hEngine, code, value);
}

// A remote request's answer: the share's result, written under the name of
// the share (or printer) it matched; nothing is written for a name that
// matched nothing.
LRESULT ShareAnswer(const std::u16string& matched, DWORD result) {
    if (!matched.empty()) WriteShareResult(matched, result);
    return SM_SHARE_ANSWERED | result;
}

// A local sender's request, as its user may make it.
bool LocalMayRequest(const From& from, const std::u16string& printer, DWORD code, DWORD value) {
    if (!from.other) return rights::NeedFor(code) != rights::Need::None;
    rights::Caller caller;
    caller.user = caller.jobUser = from.sender.user;
    caller.computer = S().computerName;
    caller.session = from.sender.sessionId;
    caller.administrator = rights::IsAdministrator(from.sender.user);
    return rights::MayRequest(caller, printer, code, value);
}

LRESULT OnJobRequest(const COPYDATASTRUCT* cds, bool remote, const From& from) {
    if (!HasHead(cds)) return 0;
    std::u16string name;
    if (!PayloadString(cds, Word(cds, 8), name)) return 0;
    const DWORD code = Word(cds, 0), value = Word(cds, 4);
    if (rights::NeedFor(code) == rights::Need::None) return 0;
    DWORD result = SM_SHARE_DONE;
    std::u16string matched, printer;
    {
        std::lock_guard lock(S().lock);
        SM_PRINTER_RECORD* record = remote ? FindPrinterByShare(name) : nullptr;
        if (record) matched = record->shareName;
        if (!record && (record = FindPrinter(name))) matched = record->printerName;
        if (record) printer = record->printerName;
    }
    // The RPC server program checked its caller; a local sender is checked
    // here, outside the lock (the job's owner is the spooler's to tell).
    if (!remote && printer.empty()) return 0;
    if (!remote && !LocalMayRequest(from, printer, code, value)) return SM_REQUEST_REFUSED;
    {
        std::lock_guard lock(S().lock);
        SM_PRINTER_RECORD* record = printer.empty() ? nullptr : FindPrinter(printer);
        SM_ENGINE_NODE* node = RegisteredNode(record);
        if (!record)
            result = SM_SHARE_NO_PRINTER;
        else if (!node)
            result = SM_SHARE_NO_NODE;
        // Without a node for the registered port nothing is carried out.
        if (record && node) CarryOut(record, node, code, value);
    }
    return remote ? ShareAnswer(matched, result) : 0;
}

LRESULT OnRegister(const COPYDATASTRUCT* cds, const From& from) {
    if (!HasHead(cds)) return 0;
    std::u16string printer, port;
    if (!PayloadString(cds, Word(cds, 8), printer) || !PayloadString(cds, Word(cds, 12), port)) return 0;
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(Word(cds, 0)));
    const DWORD session = Word(cds, 4);
    // Only a window of the sender's own, for the sender's own session.
    if (from.other && (WindowProcess(window) != from.sender.processId || session != from.sender.sessionId)) return 0;
    bool known = false;
    {
        std::lock_guard lock(S().lock);
        known = FindPrinter(printer) != nullptr;
    }
    if (!known) {
        S().rescanRunning = true;
        RescanPrinters();
        S().rescanRunning = false;
    }
    std::vector<BYTE> blob;
    DWORD sequenceBase = 0;
    std::u16string share;
    {
        std::lock_guard lock(S().lock);
        SM_PRINTER_RECORD* record = FindPrinter(printer);
        if (!record) return 0;
        record->registeredPort = port;
        record->hWindow = window;
        if (SM_ENGINE_NODE* node = FindNode(record->printerName, port)) {
            blob = CopyBlob(node);
            sequenceBase = node->dwSequenceBase;
        }
        if (!record->shareName.empty() && record->dwPushMode) share = record->shareName;
    }
    if (blob.empty()) return 0;
    SendStatus(window, blob);
    if (!share.empty()) SendBlobByMailslot(u"*", share, session, blob, sequenceBase);
    return 0;
}

LRESULT OnUnregister(const COPYDATASTRUCT* cds, const From& from) {
    if (!cds || !cds->lpData || cds->cbData < 2) return 0;
    // The payload is the name alone.
    std::u16string printer;
    const auto* bytes = static_cast<const BYTE*>(cds->lpData);
    bool terminated = false;
    for (DWORD at = 0; at + 1 < cds->cbData; at += 2) {
        const char16_t c = char16_t(bytes[at] | (bytes[at + 1] << 8));
        if (!c) {
            terminated = true;
            break;
        }
        printer.push_back(c);
    }
    if (!terminated) return 0;
    HWND registered = nullptr;
    {
        std::lock_guard lock(S().lock);
        if (SM_PRINTER_RECORD* record = FindPrinter(printer)) registered = record->hWindow;
    }
    // Only the registered window's process takes its registration back.
    if (from.other && (!registered || WindowProcess(registered) != from.sender.processId)) return 0;
    std::lock_guard lock(S().lock);
    if (SM_PRINTER_RECORD* record = FindPrinter(printer); record && record->hWindow == registered) {
        record->registeredPort.clear();
        record->hWindow = nullptr;
    }
    return 0;
}

LRESULT OnRemotePoll(const COPYDATASTRUCT* cds) {
    if (!HasHead(cds)) return 0;
    std::u16string share, computer;
    if (!PayloadString(cds, Word(cds, 8), share) || !PayloadString(cds, Word(cds, 12), computer)) return 0;
    // The reply goes to a computer by name: only a name a slot can carry.
    if (!rights::IsNetbiosName(computer)) return 0;
    const DWORD lastSequence = Word(cds, 0), session = Word(cds, 4);
    DWORD result = SM_SHARE_DONE;
    std::u16string matched;
    std::vector<BYTE> blob;
    DWORD sequenceBase = 0;
    {
        std::lock_guard lock(S().lock);
        SM_PRINTER_RECORD* record = FindPrinterByShare(share);
        if (record) matched = record->shareName;
        if (!record && (record = FindPrinter(share))) matched = record->printerName;
        SM_ENGINE_NODE* node = RegisteredNode(record);
        if (!record) {
            result = SM_SHARE_NO_PRINTER;
        } else if (!node) {
            result = SM_SHARE_NO_NODE;
        } else {
            // A poller of another computer stands for a session there, never
            // for one of ours.
            const std::u16string poller = SameText(computer, S().computerName) ? std::u16string() : computer;
            SM_PSW_CLIENT* client = poller.empty() ? FindClient(record->printerName, session)
                                                   : FindRemoteClient(record->printerName, poller, session);
            if (!client) client = CreateClient(record->printerName, {}, session, poller);
            // The poller already holds this blob when its last sequence is
            // the blob's first datagram's.
            if (node->pLastBlob && lastSequence != node->dwSequenceBase + 1) {
                blob = CopyBlob(node);
                sequenceBase = node->dwSequenceBase;
            }
        }
    }
    if (!blob.empty()) SendBlobByMailslot(computer, share, session, blob, sequenceBase);
    return ShareAnswer(matched, result);
}

// The server program started now: the share count starts again from 0 and
// every share is read anew (the first sets START). The share names stay
// in the records meanwhile, so a remote request by share keeps working.
void OnStartRpc() {
    if (!StartRpcServer()) return;
    S().rescanRunning = true;
    ReevaluateAllSharing(true);
    S().rescanRunning = false;
}

LRESULT CALLBACK WindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (!cds) return 0;
            const From from = Sender();
            // Remote requests and polls come only through the RPC server
            // program this manager started, which checked their callers.
            const bool fromServer = !from.other || (S().rpcServerPid && from.sender.processId == S().rpcServerPid);
            switch (cds->dwData) {
                case SMCD_JOB_REQUEST: return OnJobRequest(cds, false, from);
                case SMCD_REGISTER_PSW: return OnRegister(cds, from);
                case SMCD_UNREGISTER_PSW: return OnUnregister(cds, from);
                case SMCD_REMOTE_JOB_REQUEST: return fromServer ? OnJobRequest(cds, true, from) : 0;
                case SMCD_REMOTE_POLL: return fromServer ? OnRemotePoll(cds) : 0;
                default: return 0;
            }
        }
        case WM_WININICHANGE: {
            const auto* section = reinterpret_cast<LPCWSTR>(lParam);
            if (!section || lstrcmpiW(section, u"devices") != 0) return 0;
            // Marked as running until the sharing is done too: the records
            // must outlive it.
            S().rescanRunning = true;
            RescanPrinters();
            ReevaluateAllSharing(false);
            S().rescanRunning = false;
            return 0;
        }
        case WM_SM_START_RPC:
            OnStartRpc();
            return 0;
        case WM_SM_STOP_RPC:
            if (S().serverStarted) {
                if (S().rpcTerminate) SetEvent(S().rpcTerminate);
                S().serverStarted = false;
            }
            return 0;
        case WM_ENDSESSION:
            if (wParam && static_cast<DWORD>(lParam) != ENDSESSION_LOGOFF) RemoveAllPrinters();
            return 0;
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, message, wParam, lParam);
    }
}

struct ThreadStart {
    HANDLE ready;
};

DWORD WINAPI WindowThread(LPVOID parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    const HINSTANCE module = plat::modules::ModuleFromAddress(reinterpret_cast<const void*>(&WindowProc));
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = module;
    wc.lpszClassName = SM_WINDOW_CLASS;
    RegisterClassW(&wc);  // already there after an earlier start
    HWND window = CreateWindowExW(0, SM_WINDOW_CLASS, SM_WINDOW_NAME, WS_OVERLAPPED | WS_DISABLED, 0, 0, 0, 0,
                                  nullptr, nullptr, module, nullptr);
    if (!window) {
        SetEvent(start->ready);
        return 1;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        const DWORD value = HandleValue(window);
        RegSetValueExW(key, SM_WINDOW_HANDLE_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    S().window = window;
    SetEvent(start->ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    S().window = nullptr;
    return 0;
}

}  // namespace

std::vector<BYTE> CopyBlob(const SM_ENGINE_NODE* node) {
    std::lock_guard lock(S().lock);
    if (!node->pLastBlob) return {};
    const DWORD size = BlobSize(node->pLastBlob);
    return std::vector<BYTE>(node->pLastBlob, node->pLastBlob + size);
}

void SendToStatusWindow(HWND window, ULONG_PTR code, const void* bytes, DWORD size) {
    COPYDATASTRUCT cds{code, size, const_cast<void*>(bytes)};
    // A hung status window must not hold up an engine's notify thread or
    // "SMWindow".
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(S().window.load()), reinterpret_cast<LPARAM>(&cds),
                        SMTO_ABORTIFHUNG, kStatusWindowTimeoutMs, &ignored);
}

void SendStatus(HWND window, const std::vector<BYTE>& blob) {
    SendToStatusWindow(window, SMCD_STATUS, blob.data(), static_cast<DWORD>(blob.size()));
}

BOOL WINAPI StatusCallback(DWORD context, EMON_STATUS* status) {
    State& s = S();
    SM_ENGINE_NODE* node = nullptr;
    {
        std::lock_guard lock(s.lock);
        node = NodeByContext(context);
        if (!node || !status || (Flags(node).load() & SM_NODE_CLOSING)) return FALSE;
        Flags(node).fetch_or(SM_NODE_DELIVERING);
    }
    DWORD size = 0;
    LPBYTE fresh = FlattenStatus(*status, &size);
    auto done = [&](BOOL result) {
        Flags(node).fetch_and(~SM_NODE_DELIVERING);
        return result;
    };

    HWND window = nullptr;
    std::vector<BYTE> blob;
    DWORD sequenceBase = 0;
    std::u16string printer, port, share;
    bool shared = false, push = false;
    DWORD spoolerSession = 0;
    {
        std::lock_guard lock(s.lock);
        DWORD previousSize = 0;
        if (node->pLastBlob) {
            previousSize = BlobSize(node->pLastBlob);
            HeapFree(GetProcessHeap(), 0, node->pLastBlob);
        }
        node->pLastBlob = fresh;  // a report that could not be kept is dropped
        // Past every sequence of the previous blob, so that two blobs of one
        // tick are not taken for repeats.
        node->dwSequenceBase = NextSequenceBase(node->dwSequenceBase, previousSize);
        if (Flags(node).load() & SM_NODE_CLOSING) return done(FALSE);
        if (!fresh) return done(TRUE);
        SM_PRINTER_RECORD* record = FindPrinter(node->pszPrinterName);
        if (!record || record->registeredPort.empty() || !SameText(record->registeredPort, node->pszPortName))
            return done(TRUE);
        printer = record->printerName;
        port = record->port;
        spoolerSession = ThisSession();
        if (!FindClient(printer, spoolerSession)) CreateClient(printer, port, spoolerSession);
        window = record->hWindow;
        share = record->shareName;
        shared = !share.empty();
        push = record->dwPushMode != 0;
        blob.assign(fresh, fresh + size);
        sequenceBase = node->dwSequenceBase;
    }
    if (window) SendStatus(window, blob);
    if (Flags(node).load() & SM_NODE_CLOSING) return done(FALSE);

    // Other sessions and computers. A broadcast goes once per session that
    // a client of the printer stands for (the spooler's own among them).
    struct Target {
        std::u16string target, share;
        DWORD session;
        bool operator==(const Target&) const = default;
    };
    std::vector<Target> targets;
    auto add = [&](Target t) {
        if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(std::move(t));
    };
    {
        std::lock_guard lock(s.lock);
        if (shared && push) add({u"*", share, spoolerSession});
        for (SM_PSW_CLIENT* c : ClientsOf(printer)) {
            if (!c->portName.empty() && !SameText(c->portName, port)) continue;
            if (!shared) {
                // Another computer's poller has no session here.
                if (!c->pollerComputer.empty()) continue;
                if (c->dwSession != 0) add({u".", printer, c->dwSession});
            } else if (push) {
                add({u"*", share, c->dwSession});
            }
        }
        if (shared && !push && status->pszMachine) {
            std::u16string machine = status->pszMachine;
            if (machine.rfind(u"\\\\", 0) == 0) machine = machine.substr(2);
            if (!machine.empty() && !SameText(machine, s.computerName)) add({machine, share, spoolerSession});
        }
    }
    for (const auto& t : targets) SendBlobByMailslot(t.target, t.share, t.session, blob, sequenceBase);
    return done(TRUE);
}

bool StartWindowThread() {
    State& s = S();
    ThreadStart start{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (!start.ready) return false;
    DWORD id = 0;
    s.windowThread = CreateThread(nullptr, 0, WindowThread, &start, 0, &id);
    if (!s.windowThread) {
        CloseHandle(start.ready);
        return false;
    }
    WaitForSingleObject(start.ready, INFINITE);
    CloseHandle(start.ready);
    if (!s.window) {
        WaitForSingleObject(s.windowThread, INFINITE);
        CloseHandle(s.windowThread);
        s.windowThread = nullptr;
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

void StopWindowThread() {
    State& s = S();
    if (HWND window = s.window) PostMessageW(window, WM_CLOSE, 0, 0);
    for (DWORD i = 0; i < kWindowStopSteps && s.window; ++i) Sleep(kWindowStopStepMs);
    if (!s.windowThread) return;
    // A thread still running is left alone (it may be inside a send); its
    // handle is dropped and the window is forgotten.
    if (WaitForSingleObject(s.windowThread, s.window ? 0 : INFINITE) == WAIT_OBJECT_0) {}
    CloseHandle(s.windowThread);
    s.windowThread = nullptr;
    s.window = nullptr;
}

}  // namespace korv::sm
