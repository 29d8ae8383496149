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
//   Started with "!..." (installed as the status window program), it adds
//   its command line to C:\psw-started.txt and ends.
// Both run until they are ended.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../sm_payload.h"
#include "sm_state.h"
#include "windows.h"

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
    // The slot exists once the receiver keeps its handle.
    while (!std::atomic_ref<HANDLE>(client->hMailslot).load()) {
        if (WaitForSingleObject(client->hReceiverThread, 1) == WAIT_OBJECT_0) return 4;
    }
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
    return 2;
}
