// The status window's side of the status manager: the seven SmPsw_
// functions. A client record gives one status window the status of one
// printer: from "SMWindow" for a printer of the spooler's session, else by
// SmRpc polls and requests to the printer's server and status by mailslot.
#include <cstdlib>

#include "payload.h"
#include "plat/export.h"
#include "sm_state.h"
#include "smrpc/smrpc.h"
#include "win/wnet.h"

// The blocks the RPC runtime hands the stubs.
void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace korv::sm {

namespace {

// The position in kEndpoints is also the index into the record's hBindings, so the order must
// agree with kBindingNetBios (0), kBindingTcp (1) and kBindingPipe (2).
struct Endpoint {
    const char16_t* protseq;
    const char16_t* endpoint;
};
// In the order of the client's bindings: NetBIOS, TCP, named pipe.
constexpr Endpoint kEndpoints[3] = {
    {u"ncacn_nb_nb", u"100"},
    {u"ncacn_ip_tcp", u"1000"},
    {u"ncacn_np", u"\\pipe\\ZUD1"},
};

RPC_WSTR W(const char16_t* s) { return const_cast<RPC_WSTR>(reinterpret_cast<const WCHAR*>(s)); }

// The record's flags are plain DWORDs that the window's thread and the poll thread both use. Going
// through an atomic_ref makes each access atomic without changing the record's layout.
std::atomic_ref<DWORD> Remote(SM_PSW_CLIENT* c) { return std::atomic_ref<DWORD>(c->dwRemote); }
std::atomic_ref<DWORD> PollingOn(SM_PSW_CLIENT* c) { return std::atomic_ref<DWORD>(c->dwPollingOn); }
std::atomic_ref<DWORD> LastSequence(SM_PSW_CLIENT* c) { return std::atomic_ref<DWORD>(c->dwLastSequence); }
bool PushMode(const SM_PSW_CLIENT* c) { return c->dwOptions[0] == 0; }

// A check need not go on once the client closed or, polling, was told to stop.
bool NoLongerWanted(SM_PSW_CLIENT* c) { return !Remote(c).load() || (!PushMode(c) && !PollingOn(c).load()); }

// Waits between binding checks; false when the client closed meanwhile.
bool Pause(SM_PSW_CLIENT* c, DWORD ms) { return !c->hQuit || WaitForSingleObject(c->hQuit, ms) != WAIT_OBJECT_0; }

// Keeps the transport CheckBinding chose under the printer's OPTION key: 1 for TCP, 0 for NetBIOS.
// A failure is ignored, since the running client goes by hBinding and not by this value.
void WriteTcpip(SM_PSW_CLIENT* c, DWORD value) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kProductKey) + CommaName(c->printerName) + u"\\OPTION";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, u"TCPIP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

std::u16string ThisComputer() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::u16string(name) : std::u16string();
}

// A failed query counts as session 0, which SmPsw_OpenPrinter treats as the spooler's own session.
DWORD ThisSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    return session;
}

// "\\server\share..." into server and share.
bool SplitUnc(const std::u16string& path, std::u16string& server, std::u16string& share) {
    // For "\\srv\laser" the separator is found at 5, giving server "srv" and share "laser".
    // "\\srv" and "\\srv\" are refused for want of a share, and the outputs are then left
    // untouched. Anything after a further backslash stays part of the share.
    if (path.size() < 3 || path.compare(0, 2, u"\\\\") != 0) return false;
    const size_t slash = path.find(u'\\', 2);
    if (slash == std::u16string::npos || slash == 2 || slash + 1 >= path.size()) return false;
    server = path.substr(2, slash - 2);
    share = path.substr(slash + 1);
    return true;
}

struct PrinterFacts {
    std::u16string server, share;  // of the printer's server, when it has one
    std::u16string localShare;     // the share of a printer of this computer
};

// Where the printer lives: its level-2 information, else a port written as
// a network path, else the port's network connection.
PrinterFacts FindServer(const std::u16string& printer, const std::u16string& port) {
    PrinterFacts facts;
    HANDLE h = nullptr;
    if (OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) {
        DWORD needed = 0;
        // This first call only asks for the size: it fails by design and leaves the bytes needed
        // in `needed`, which stays 0 when the printer gives nothing.
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (needed && GetPrinterW(h, 2, buffer.data(), needed, &needed)) {
            const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
            const std::u16string server = info->pServerName ? info->pServerName : u"";
            const std::u16string share = info->pShareName ? info->pShareName : u"";
            // A name of two characters or fewer, such as a bare "\\", is no server. Without a
            // server name, a shared printer still yields its share, so that its states can be
            // broadcast under that name.
            if (server.size() > 2 && !share.empty()) {
                facts.server = server.compare(0, 2, u"\\\\") == 0 ? server.substr(2) : server;
                facts.share = share;
            } else if ((info->Attributes & PRINTER_ATTRIBUTE_SHARED) && !share.empty()) {
                facts.localShare = share;
            }
        }
        ClosePrinter(h);
    }
    if (!facts.server.empty()) return facts;
    if (SplitUnc(port, facts.server, facts.share)) return facts;
    // Only the server pair is reset between attempts; a localShare found above stays for the
    // caller, which uses it when no server turns up.
    facts.server.clear();
    facts.share.clear();
    if (!port.empty()) {
        WCHAR remote[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        const DWORD rc = WNetGetConnectionW(port.c_str(), remote, &length);
        // A remembered connection that is not established at the moment still reports its network
        // path, so ERROR_CONNECTION_UNAVAIL is as good as success here.
        if ((rc == NO_ERROR || rc == ERROR_CONNECTION_UNAVAIL) && SplitUnc(remote, facts.server, facts.share))
            return facts;
        facts.server.clear();
        facts.share.clear();
    }
    return facts;
}

BOOL WINAPI ServerReachable(SM_PSW_CLIENT* c) { return CheckBinding(c) ? TRUE : FALSE; }

// The outer loop sleeps until polling is switched on, the inner one polls at intervals. Whoever
// changes dwRemote or dwPollingOn must do so before setting hPollEvent: the event resets itself,
// so a signal set just before the wait is kept, and the thread finds the new flags when it wakes.
DWORD WINAPI PollThread(LPVOID parameter) {
    auto* c = static_cast<SM_PSW_CLIENT*>(parameter);
    while (Remote(c).load()) {
        WaitForSingleObject(c->hPollEvent, INFINITE);
        while (Remote(c).load() && PollingOn(c).load()) {
            const BYTE done = PollServer(c);
            // A poll can take as long as the binding retries. If the client was closed or stopped
            // meanwhile, its window must not be told ServerNotReady.
            if (!Remote(c).load() || !PollingOn(c).load()) break;
            // PollingInterval1 applies after an answered poll, PollingInterval2 after a failed
            // one. The wait is on the event, so a start, stop or close cuts it short.
            DWORD wait = c->dwOptions[2];
            if (!done) {
                SendState(c, ServerNotReady);
                ForgetLastSequence(c);
                wait = c->dwOptions[3];
            }
            WaitForSingleObject(c->hPollEvent, wait);
        }
    }
    return 0;
}

// Waits for a thread that may be sending to this thread's windows: what it
// sends is served meanwhile.
void JoinServing(HANDLE thread) {
    // A null thread is accepted, so Release can pass a poll thread that was never made.
    if (!thread) return;
    while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) {
        MSG msg;
        // PeekMessageW delivers messages sent from other threads before it looks at the queue, and
        // PM_NOREMOVE leaves posted ones there. Without it, a thread blocked in a send to this
        // thread's window and this wait would hold each other up for good.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    CloseHandle(thread);
}

// The caller's record, when it is one of this process's status windows'.
SM_PSW_CLIENT* Owned(HANDLE handle) {
    // The handle is compared with the listed records and not dereferenced, so a closed or foreign
    // value simply gives null. Records that stand for other sessions or remote pollers are not
    // owned and are not found either.
    std::lock_guard lock(S().lock);
    for (SM_PSW_CLIENT* c = S().clients; c; c = c->pNext)
        if (c == handle && c->bOwned) return c;
    return nullptr;
}

// Ends a record's threads and frees it with its bindings and handles.
void Release(SM_PSW_CLIENT* c) {
    // The order matters: flags first, then the events, so that woken threads see they must end;
    // then both threads are joined, and only after that do the bindings, events and record they
    // use go away. SmPsw_OpenPrinter also calls this for a half-made record, hence the null
    // checks.
    Remote(c).store(0);
    PollingOn(c).store(0);
    if (c->hQuit) SetEvent(c->hQuit);
    if (c->hPollEvent) SetEvent(c->hPollEvent);
    if (c->hReceiverThread) {
        // Zero wait, because a plain wait here would not serve messages the receiver may be
        // sending to this thread; JoinServing does the waiting.
        StopMailslotReceiver(c, 0);  // wakes its read
        JoinServing(c->hReceiverThread);
        c->hReceiverThread = nullptr;
    }
    JoinServing(c->hPollThread);
    c->hPollThread = nullptr;
    FreeBindings(c);
    UnlinkClient(c);
    for (HANDLE* h : {&c->hPollEvent, &c->hQuit})
        if (*h) CloseHandle(*h);
    delete c;
}

// True means only that a window handle was found and the message sent; whether the request was
// carried out is told by `answer`. SendMessageW returns after the window has handled the message,
// so the payload can live on this stack frame.
bool SendToManager(ULONG_PTR code, std::vector<BYTE> payload, LRESULT* answer = nullptr) {
    HWND window = ReadManagerWindow();
    if (!window) return false;
    COPYDATASTRUCT cds{code, DWORD(payload.size()), payload.data()};
    const LRESULT got = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    if (answer) *answer = got;
    return true;
}

// Sensing counts as on (1) unless the printer's PSW key holds a four-byte value saying otherwise;
// SmPsw_GetPrinterStatus asks for nothing when it is 0.
DWORD StatusSense(const std::u16string& printer) {
    HKEY key = nullptr;
    DWORD value = 1;
    const std::u16string path = std::u16string(kProductKey) + CommaName(printer) + u"\\PSW";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    DWORD read = 0, type = 0, size = sizeof read;
    if (RegQueryValueExW(key, u"StatusSense", nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size) ==
            ERROR_SUCCESS &&
        size == sizeof read)
        value = read;
    RegCloseKey(key);
    return value;
}

// Asks the language monitor for a fresh status record; the read's answer.
DWORD AskForStatus(const std::u16string& printer) {
    // The request travels in the value name, "GetStatus:" and the printer. No buffer is passed
    // because only the return code counts; the status itself reaches the window by another path.
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return GetLastError();
    std::u16string value = u"GetStatus:" + printer;
    DWORD type = 0, needed = 0;
    const DWORD rc = GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
    ClosePrinter(h);
    return rc;
}

// A state for the window and, for a shared printer in push mode, for
// every status window of its share.
void Announce(SM_PSW_CLIENT* c, DWORD state) {
    // The target "*" addresses the whole domain, so status windows on other computers that listen
    // for this share and session get the state too.
    SendState(c, state);
    if (c->dwShared && PushMode(c)) SendStateDatagram(u"*", c->share, c->dwSession, state);
}

}  // namespace

bool MakeBindings(SM_PSW_CLIENT* c) {
    for (int i = 0; i < 3; ++i) {
        // A protocol this computer lacks is not an error: its slot stays empty and CheckBinding
        // passes over it.
        if (RpcNetworkIsProtseqValidW(W(kEndpoints[i].protseq)) != RPC_S_OK) continue;
        RPC_WSTR text = nullptr;
        RPC_BINDING_HANDLE binding = nullptr;
        RPC_STATUS status = RpcStringBindingComposeW(nullptr, W(kEndpoints[i].protseq),
                                                     const_cast<RPC_WSTR>(c->server.c_str()),
                                                     W(kEndpoints[i].endpoint), nullptr, &text);
        if (status == RPC_S_OK) status = RpcBindingFromStringBindingW(text, &binding);
        if (text) RpcStringFreeW(&text);
        // Every call carries the caller's identity: the server takes no other.
        if (status == RPC_S_OK)
            status = RpcBindingSetAuthInfoW(binding, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr, 0);
        // One supported protocol that fails undoes the whole set. The binding at hand is not in
        // the record yet, so FreeBindings would miss it and it is freed here.
        if (status != RPC_S_OK) {
            if (binding) RpcBindingFree(&binding);
            FreeBindings(c);
            return false;
        }
        c->hBindings[i] = binding;
    }
    return true;
}

void FreeBindings(SM_PSW_CLIENT* c) {
    for (HANDLE& b : c->hBindings)
        if (b) {
            // RpcBindingFree takes the address of an RPC_BINDING_HANDLE and clears it, so it works
            // on a copy and the record's slot is cleared separately.
            RPC_BINDING_HANDLE binding = b;
            RpcBindingFree(&binding);
            b = nullptr;
        }
    // hBinding is only a second reference to one of the three handles, so it is cleared and not
    // freed.
    c->hBinding = nullptr;
}

bool CheckBinding(SM_PSW_CLIENT* c) {
    const DWORD runningRetry = c->dwRetry[1], openingRetry = c->dwRetry[0], interval = c->dwRetry[2];
    // The window's thread (job requests) and the poll thread both check.
    std::atomic_ref<HANDLE> chosen(c->hBinding);
    // Once chosen, a binding is kept: later checks test this one alone and do not move to another
    // protocol if its server goes away.
    if (HANDLE binding = chosen.load()) {
        RPC_STATUS status = RpcMgmtIsServerListening(binding);
        // The server holds its endpoints but does not listen: it may be
        // about to.
        for (DWORD i = 0; status == RPC_S_NOT_LISTENING && i < runningRetry; ++i) {
            // True here means "do not report the server as gone", not that it listens; a closing
            // or stopped client should cause no ServerNotReady.
            if (!Pause(c, interval) || NoLongerWanted(c)) return true;
            status = RpcMgmtIsServerListening(binding);
        }
        return status == RPC_S_OK;
    }
    // With the TCPIP option set the order is TCP, NetBIOS, pipe; with 0 it is NetBIOS, TCP, pipe.
    // The named pipe is the last resort in both.
    const int order[3] = {c->dwOptions[1] ? kBindingTcp : kBindingNetBios,
                          c->dwOptions[1] ? kBindingNetBios : kBindingTcp, kBindingPipe};
    for (DWORD round = 0; round < openingRetry; ++round) {
        for (int i : order) {
            if (!c->hBindings[i] || RpcMgmtIsServerListening(c->hBindings[i]) != RPC_S_OK) continue;
            chosen.store(c->hBindings[i]);
            // The value can express only TCP or NetBIOS, so a choice of the pipe leaves the stored
            // preference as it was.
            if (i != kBindingPipe) WriteTcpip(c, i == kBindingTcp ? 1 : 0);
            return true;
        }
        // This returns true with hBinding still null, so callers must test the binding after a
        // successful check. In polling mode with polling off, the search therefore ends after one
        // round.
        if (NoLongerWanted(c)) return true;
        // No pause follows the last round: 3 rounds at 1000 ms wait 2 seconds between them, not 3.
        if (round + 1 < openingRetry && !Pause(c, interval)) return true;
    }
    return false;
}

BYTE PollServer(SM_PSW_CLIENT* c) {
    if (!CheckBinding(c)) return 0;
    HANDLE binding = std::atomic_ref<HANDLE>(c->hBinding).load();
    if (!binding) return 0;
    BYTE result = 0;
    // The RPC runtime reports a lost or refusing server by raising an exception, not by a return
    // value. The filter 1 takes each of them and turns it into 0, the same as a failed poll.
    RpcTryExcept {
        result = SmRpc_PollStatus(binding, LONG(LastSequence(c).load()), LONG(c->dwSession),
                                  const_cast<WCHAR*>(c->share.c_str()), const_cast<WCHAR*>(c->thisComputer.c_str()));
    }
    RpcExcept(1) { result = 0; }
    RpcEndExcept;
    return result;
}

}  // namespace korv::sm

using namespace korv::sm;

KORV_EXPORT BOOL WINAPI SmPsw_OpenPrinter(HWND window, LPCWSTR printerName, LPCWSTR portName, HANDLE* client) {
    if (!printerName || !*printerName || !client) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *client = nullptr;
    const std::u16string printer = printerName;
    const DWORD session = ThisSession();
    const std::u16string port = portName ? std::u16string(portName) : RegistryPort(printer);
    SM_PSW_CLIENT* c = nullptr;
    {
        // One step: no other open of the same printer, port and session
        // can come between the check and the new record.
        std::lock_guard lock(S().lock);
        // Only status windows' own records block an open, compared without regard to case; the
        // same printer on another port or in another session may be opened beside them.
        for (SM_PSW_CLIENT* o = S().clients; o; o = o->pNext)
            if (o->bOwned && o->dwSession == session && SameText(o->printerName, printer) &&
                SameText(o->portName, port)) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
        c = CreateClient(printer, port, session);
        OwnClient(c);
        c->hWindow = window;
        c->thisComputer = ThisComputer();
        if (S().computerName.empty()) S().computerName = c->thisComputer;
        if (!S().codePage) S().codePage = GetACP();
    }
    // The error is set after Release, whose own system calls could otherwise overwrite it. The
    // caller's handle is still null at this point.
    auto fail = [&](DWORD error) {
        Release(c);
        SetLastError(error);
        return FALSE;
    };
    // A name that starts with a backslash belongs to another computer, so the local "SMWindow" is
    // not told of it.
    if (printer[0] != u'\\') {
        // Window handles have 32 significant bits even in a 64-bit process, so the payload's DWORD
        // carries the whole value.
        const DWORD handle = DWORD(reinterpret_cast<uintptr_t>(window));
        if (!SendToManager(SMCD_REGISTER_PSW, RecordPayload(handle, session, printer, c->portName)))
            return fail(ERROR_FILE_NOT_FOUND);
    }
    const PrinterFacts facts = FindServer(printer, c->portName);
    if (facts.server.empty()) {
        // A printer of this computer.
        c->server = c->thisComputer;
        c->share = printer;
        if (!facts.localShare.empty()) {
            c->share = facts.localShare;
            c->dwShared = 1;
        }
        // The spooler's session: status comes from "SMWindow" itself.
        if (session == 0) {
            *client = c;
            return TRUE;
        }
    } else {
        c->server = facts.server;
        c->share = facts.share;
    }

    // Set before the threads start: their work lasts only while the mark is 1, and CheckBinding
    // would give up after one round without it.
    Remote(c).store(1);
    if (!MakeBindings(c)) return fail(ERROR_INVALID_NAME);
    // Manual reset, so that one signal at closing ends the binding waits of both the window's
    // thread and the poll thread, and later ones at once.
    c->hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->pfnServerReachable = ServerReachable;
    c->bTimerFromStart = PushMode(c);
    if (!c->hQuit || !StartMailslotReceiver(c)) return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!PushMode(c)) {
        c->hPollEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD id = 0;
        if (c->hPollEvent) c->hPollThread = CreateThread(nullptr, 0, PollThread, c, 0, &id);
        if (!c->hPollThread) return fail(ERROR_NOT_ENOUGH_MEMORY);
        // A hidden window causes no polling; the thread sleeps until SmPsw_StartPolling.
        if (IsWindowVisible(window)) {
            PollingOn(c).store(1);
            SetEvent(c->hPollEvent);
        }
    } else if (!PollServer(c)) {
        SendState(c, ServerNotReady);
        ForgetLastSequence(c);
    }
    *client = c;
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmPsw_ClosePrinter(HANDLE client) {
    SM_PSW_CLIENT* c = Owned(client);
    if (!c) return TRUE;
    // Must come before Release, which frees the name.
    if (c->printerName[0] != u'\\') SendToManager(SMCD_UNREGISTER_PSW, NamePayload(c->printerName));
    Release(c);
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmPsw_GetPrinterStatus(HANDLE client, BOOL announce) {
    SM_PSW_CLIENT* c = Owned(client);
    if (!c) return FALSE;
    std::u16string printer;
    {
        std::lock_guard lock(S().lock);
        printer = c->printerName;
    }
    // A remote client has nothing to ask here, since its status comes with the polls and
    // datagrams.
    if (Remote(c).load() || StatusSense(printer) == 0) return TRUE;
    if (announce) Announce(c, GettingStatus);
    if (AskForStatus(printer) == ERROR_SUCCESS) return TRUE;
    if (announce) Announce(c, CannotGetStatus);
    return FALSE;
}

// A local client's request goes to "SMWindow", a remote one's to the server by RPC. Either way a
// refusal gives FALSE with ERROR_ACCESS_DENIED; other failures give FALSE without setting an error
// here.
KORV_EXPORT BOOL WINAPI SmPsw_JobRequest(HANDLE client, DWORD code, DWORD value) {
    SM_PSW_CLIENT* c = Owned(client);
    if (!c) return FALSE;
    if (!Remote(c).load()) {
        std::u16string printer;
        {
            // The name is copied under the lock because a rename may replace it; the send, which
            // can block, then runs without the lock.
            std::lock_guard lock(S().lock);
            printer = c->printerName;
        }
        LRESULT answer = 0;
        if (!SendToManager(SMCD_JOB_REQUEST, RecordPayload(code, value, printer), &answer)) return FALSE;
        if (answer == SM_REQUEST_REFUSED) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return TRUE;
    }
    if (!CheckBinding(c)) return FALSE;
    HANDLE binding = std::atomic_ref<HANDLE>(c->hBinding).load();
    // CheckBinding also answers true when it broke off its search without choosing a binding.
    if (!binding) return FALSE;
    BYTE result = 0;
    RpcTryExcept {
        result = SmRpc_JobRequest(binding, LONG(code), LONG(value), const_cast<WCHAR*>(c->share.c_str()),
                                  const_cast<WCHAR*>(c->thisComputer.c_str()));
    }
    RpcExcept(1) {
        result = 0;
        // The server refuses a request the caller may not make.
        if (RpcExceptionCode() == ERROR_ACCESS_DENIED) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    RpcEndExcept;
    return result ? TRUE : FALSE;
}

KORV_EXPORT BOOL WINAPI SmPsw_ChangePrinterName(HANDLE client, LPCWSTR newName) {
    SM_PSW_CLIENT* c = Owned(client);
    if (!c || !newName) return TRUE;
    RenameClient(c, newName);
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmPsw_StartPolling(HANDLE client) {
    SM_PSW_CLIENT* c = Owned(client);
    if (!c) return TRUE;
    if (Remote(c).load()) {
        if (!PushMode(c) && c->hPollEvent) {
            // The flag goes first: a thread woken with it still 0 would go straight back to sleep.
            PollingOn(c).store(1);
            SetEvent(c->hPollEvent);
        }
        return TRUE;
    }
    std::u16string printer;
    {
        std::lock_guard lock(S().lock);
        printer = c->printerName;
    }
    AskForStatus(printer);  // a fresh status record follows
    return TRUE;
}

KORV_EXPORT BOOL WINAPI SmPsw_StopPolling(HANDLE client) {
    SM_PSW_CLIENT* c = Owned(client);
    if (c && Remote(c).load() && !PushMode(c) && c->hPollEvent) {
        // The signal cuts short a wait between polls; the thread then sees the cleared flag and
        // returns to its endless wait.
        PollingOn(c).store(0);
        SetEvent(c->hPollEvent);
    }
    return TRUE;
}
