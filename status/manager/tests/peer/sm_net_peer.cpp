// A status window's process for the tests of whole machines, on whichever
// machine KORV_MACHINE names:
//   sm_net_peer receive SERVER SHARE SESSION
//     runs the status manager's mailslot receiver for a printer of SERVER
//     shared (or, on the server itself, named) SHARE, for SESSION, and
//     tells what its window gets: "ready" once the slot exists, then
//     "status HEX" for each blob (every byte) and "state N" for each state.
//   sm_net_peer window PRINTER PORT
//     registers a window with "SMWindow" as a status window of the
//     spooler's session does and tells "status HEX", "renamed NAME",
//     "close", "port-closed" and "removed" as they come.
//   sm_net_peer psw
//     a status window's process that loads ZUDSMK.DLL from the system
//     folder and takes commands, one a line, on its standard input:
//       open PRINTER PORT|-   SmPsw_OpenPrinter ("open 1" or "open 0 ERROR")
//       job CODE VALUE        SmPsw_JobRequest ("job N")
//       status 0|1            SmPsw_GetPrinterStatus ("getstatus N")
//       start, stop           SmPsw_StartPolling, SmPsw_StopPolling ("ok")
//       close                 SmPsw_ClosePrinter ("closed")
//       print PRINTER SHEETS  submits a job of SHEETS pages ("printed JOBID")
//       option PRINTER NAME N writes a status window option ("ok")
//     ('|' in a word stands for a space)
//     and tells "status HEX" and "state N" as its window gets them; it
//     ends when its input ends.
//   sm_net_peer poll SERVER SHARE SESSION
//     one authenticated SmRpc poll of SERVER's RPC server program, as a
//     status window of SESSION does ("poll N").
//   Started with "!..." (installed as the status window program), it adds
//   its command line to C:\psw-started.txt and ends.
// Both run until they are ended.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "../sm_payload.h"
#include "sm_state.h"
#include "smrpc/smrpc.h"
#include "testsupport/stream_builder.h"
#include "windows.h"

// Carries out one command of the status window's process.
void Obey(HWND window, const std::string& line);

namespace {

std::mutex g_out;

void Say(const std::string& line) {
    std::lock_guard lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Hex(const BYTE* b, DWORD n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < n; ++i) out += {digits[b[i] >> 4], digits[b[i] & 15]};
    return out;
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        const auto* b = static_cast<const BYTE*>(cds->lpData);
        if (cds->dwData == SMCD_STATUS) {
            Say("status " + Hex(b, cds->cbData));
        } else if (cds->dwData == SMCD_PSEUDO_STATUS && cds->cbData == 8) {
            Say("state " + std::to_string(b[4]));
        } else if (cds->dwData == SMCD_PRINTER_RENAMED) {
            std::u16string name;
            for (DWORD i = 0; i + 1 < cds->cbData && (b[i] | b[i + 1]); i += 2) name.push_back(char16_t(b[i] | b[i + 1] << 8));
            Say("renamed " + Narrow(name));
        }
        return 0;
    }
    if (m == WM_PSW_CLOSE || m == WM_PSW_PORT_CLOSED || m == WM_PSW_PRINTER_REMOVED) {
        Say(m == WM_PSW_CLOSE ? "close" : m == WM_PSW_PORT_CLOSED ? "port-closed" : "removed");
        return 0;
    }
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (m == WM_APP) {
        auto* command = reinterpret_cast<std::string*>(l);
        Obey(h, *command);
        delete command;
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"SmNetPeerWindow";
    if (!RegisterClassW(&wc)) return nullptr;
    return CreateWindowExW(0, wc.lpszClassName, u"Net Peer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

int Loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

int StatusWindowStarted() {
    HANDLE file = CreateFileW(u"C:\\psw-started.txt", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    const std::string line = Narrow(GetCommandLineW()) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

// ---- A status window's process through ZUDSMK.DLL's exports ----------------

using OpenFn = PFN_SMPSW_OPENPRINTER;
using CloseFn = PFN_SMPSW_CLOSEPRINTER;
using StatusFn = PFN_SMPSW_GETPRINTERSTATUS;
using JobFn = PFN_SMPSW_JOBREQUEST;
using PollingFn = PFN_SMPSW_STARTPOLLING;

struct Library {
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    StatusFn status = nullptr;
    JobFn job = nullptr;
    PollingFn start = nullptr, stop = nullptr;
} g_sm;
HANDLE g_client = nullptr;

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        // '|' joins words that hold spaces ("Velto|QMT-A20" is one name).
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(at, end - at);
        for (char& c : word)
            if (c == '|') c = ' ';
        if (!word.empty()) words.push_back(word);
        at = end + 1;
    }
    return words;
}

// A job of `sheets` small pages through the spooler; its id, 0 on failure.
DWORD Print(const std::u16string& printer, size_t sheets) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return 0;
    std::u16string name = u"Remote job", type = u"RAW";
    DOC_INFO_1W doc{name.data(), nullptr, type.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    korv::testsupport::SetupSpec spec;
    spec.resolution = 0x11;
    spec.bytesPerLine = 64;
    spec.lines = 403;
    spec.paperWidth = 512;
    spec.paperHeight = 400;
    std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
    for (size_t y = 0; y < rows.size(); ++y) rows[y][y % spec.bytesPerLine] = 0x81;
    const auto stream = korv::testsupport::OneJob(256, spec, std::vector<std::vector<korv::testsupport::Line>>(sheets, rows));
    bool ok = job != 0 && StartPagePrinter(h);
    DWORD written = 0;
    ok = ok && WritePrinter(h, const_cast<uint8_t*>(stream.data()), DWORD(stream.size()), &written) &&
         written == stream.size() && EndPagePrinter(h);
    ok = EndDocPrinter(h) && ok;
    ClosePrinter(h);
    return ok ? job : 0;
}

}  // namespace

void Obey(HWND window, const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return;
    if (w[0] == "open" && w.size() == 3) {
        const std::u16string printer = Widen(w[1]), port = Widen(w[2]);
        const BOOL ok = g_sm.open(window, printer.c_str(), w[2] == "-" ? nullptr : port.c_str(), &g_client);
        Say("open " + std::to_string(ok) + (ok ? "" : " " + std::to_string(GetLastError())));
    } else if (w[0] == "job" && w.size() == 3) {
        Say("job " + std::to_string(g_sm.job(g_client, DWORD(std::stoul(w[1])), DWORD(std::stoul(w[2])))));
    } else if (w[0] == "status" && w.size() == 2) {
        Say("getstatus " + std::to_string(g_sm.status(g_client, w[1] == "1")));
    } else if (w[0] == "start" || w[0] == "stop") {
        (w[0] == "start" ? g_sm.start : g_sm.stop)(g_client);
        Say("ok");
    } else if (w[0] == "close") {
        g_sm.close(g_client);
        g_client = nullptr;
        Say("closed");
    } else if (w[0] == "option" && w.size() == 4) {
        // The status window's options for a printer, on this computer.
        std::u16string printer = Widen(w[1]);
        for (char16_t& c : printer)
            if (c == u'\\') c = u',';
        HKEY key = nullptr;
        const DWORD value = DWORD(std::stoul(w[3]));
        const std::u16string name = Widen(w[2]);
        const bool ok =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"SOFTWARE\\Velto\\KORV\\" + printer + u"\\OPTION").c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS &&
            RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        Say(ok ? "ok" : "option failed");
    } else if (w[0] == "print" && w.size() == 3) {
        Say("printed " + std::to_string(Print(Widen(w[1]), std::stoul(w[2]))));
    } else {
        Say("unknown " + line);
    }
}

namespace {

int StatusWindowProcess() {
    HMODULE library = LoadLibraryW(u"ZUDSMK.DLL");
    if (!library) return 5;
    g_sm.open = reinterpret_cast<OpenFn>(GetProcAddress(library, "SmPsw_OpenPrinter"));
    g_sm.close = reinterpret_cast<CloseFn>(GetProcAddress(library, "SmPsw_ClosePrinter"));
    g_sm.status = reinterpret_cast<StatusFn>(GetProcAddress(library, "SmPsw_GetPrinterStatus"));
    g_sm.job = reinterpret_cast<JobFn>(GetProcAddress(library, "SmPsw_JobRequest"));
    g_sm.start = reinterpret_cast<PollingFn>(GetProcAddress(library, "SmPsw_StartPolling"));
    g_sm.stop = reinterpret_cast<PollingFn>(GetProcAddress(library, "SmPsw_StopPolling"));
    if (!g_sm.open || !g_sm.close || !g_sm.status || !g_sm.job || !g_sm.start || !g_sm.stop ||
        !GetProcAddress(library, "SmPsw_ChangePrinterName"))
        return 6;
    HWND window = MakeWindow();
    if (!window) return 2;
    // Commands come on the window's thread, as a status window's own calls do.
    std::thread([window] {
        std::string line;
        while (std::getline(std::cin, line)) PostMessageW(window, WM_APP, 0, reinterpret_cast<LPARAM>(new std::string(line)));
        PostMessageW(window, WM_CLOSE, 0, 0);
    }).detach();
    Say("ready");
    Loop();
    if (g_client) g_sm.close(g_client);
    return 0;
}

int PollOnce(const std::string& server, const std::string& share, DWORD session) {
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    const std::u16string address = Widen(server);
    if (RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"), const_cast<RPC_WSTR>(address.c_str()),
                                 const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr, &text) != RPC_S_OK ||
        RpcBindingFromStringBindingW(text, &binding) != RPC_S_OK ||
        RpcBindingSetAuthInfoW(binding, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr, 0) != RPC_S_OK)
        return 3;
    RpcStringFreeW(&text);
    WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(own, &size);
    std::u16string name = Widen(share);
    int answer = -1;
    RpcTryExcept { answer = SmRpc_PollStatus(binding, 0, LONG(session), name.data(), own); }
    RpcExcept(1) { answer = -int(RpcExceptionCode()); }
    RpcEndExcept;
    RpcBindingFree(&binding);
    Say("poll " + std::to_string(answer));
    return 0;
}

int Receive(const std::string& server, const std::string& share, DWORD session) {
    HWND window = MakeWindow();
    if (!window) return 2;
    auto* client = new korv::sm::SM_PSW_CLIENT{};
    client->hWindow = window;
    client->server = Widen(server);
    client->share = Widen(share);
    client->dwSession = session;
    client->dwRemote = 1;
    client->dwOptions[0] = 1;  // no message timer: the test ends the peer
    if (!korv::sm::StartMailslotReceiver(client)) return 3;
    // The start returns once the slot exists, or the receiver gave up.
    if (!std::atomic_ref<HANDLE>(client->hMailslot).load()) return 4;
    Say("ready");
    return Loop();
}

int Window(const std::string& printer, const std::string& port) {
    HKEY key = nullptr;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
    const LONG rc = RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                     &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != 4) return 3;
    HWND sm = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    HWND window = MakeWindow();
    if (!window) return 2;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::vector<BYTE> payload =
        sm_test::Payload(DWORD(reinterpret_cast<uintptr_t>(window)), session, Widen(printer), Widen(port));
    COPYDATASTRUCT cds{SMCD_REGISTER_PSW, DWORD(payload.size()), payload.data()};
    SendMessageW(sm, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&cds));
    Say("registered");
    return Loop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1][0] == '!') return StatusWindowStarted();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "receive" && argc == 5) return Receive(argv[2], argv[3], DWORD(std::stoul(argv[4])));
    if (mode == "window" && argc == 4) return Window(argv[2], argv[3]);
    if (mode == "psw" && argc == 2) return StatusWindowProcess();
    if (mode == "poll" && argc == 5) return PollOnce(argv[2], argv[3], DWORD(std::stoul(argv[4])));
    return 2;
}
