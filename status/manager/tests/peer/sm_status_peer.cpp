// Another process of the machine for the status manager's cross-process
// tests.
//   sm_status_peer window PRINTER PORT
//     registers a window for the printer with "SMWindow" the way a status
//     window of the spooler's session does, and tells each message it gets:
//     "status SIZE PRINTERSTATUS DEVICEID" for a status block,
//     "port-closed" for WM_PSW_PORT_CLOSED; ends when closed.
//   sm_status_peer send DATA A B NAME [NAME2]
//     sends "SMWindow" a WM_COPYDATA of code DATA with the payload
//     (A, B, NAME, NAME2) and tells "answer N".
//   sm_status_peer register SESSION PRINTER PORT [WINDOW]
//     registers its own window (or the handle WINDOW) for SESSION and
//     tells "answer N".
//   sm_status_peer unregister PRINTER
//     takes back a registration and tells "answer N".
//   Started with "!S" or "!D..." (installed as the status window program),
//   it writes its command line to C:\psw-started.txt and ends.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korv/status_manager.h"
#include "plat/handles.h"
#include "../sm_payload.h"
#include "windows.h"

namespace {

HWND g_sm = nullptr;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

DWORD U32(const BYTE* b) { return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24; }

// The device ID of a status block, checked against the block's size.
std::u16string DeviceId(const BYTE* blob, DWORD size) {
    std::u16string id;
    const DWORD at = U32(blob + 20);
    if (at < EMON_STATUS_BLOB_HEAD || at >= size) return u"-";
    for (DWORD i = at; i + 1 < size; i += 2) {
        const char16_t c = char16_t(blob[i] | blob[i + 1] << 8);
        if (!c) return id;
        id.push_back(c);
    }
    return u"(unterminated)";
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        if (cds->dwData != SMCD_STATUS) return 0;
        const auto* blob = static_cast<const BYTE*>(cds->lpData);
        if (reinterpret_cast<HWND>(w) != g_sm || cds->cbData < EMON_STATUS_BLOB_HEAD || U32(blob) != 124) {
            Say("bad-status");
            return 0;
        }
        char status[16];
        std::snprintf(status, sizeof status, "%08X", U32(blob + 4));
        Say("status " + std::to_string(cds->cbData) + " " + status + " " + Narrow(DeviceId(blob, cds->cbData)));
        return 0;
    }
    if (m == WM_PSW_PORT_CLOSED) {
        Say("port-closed");
        return 0;
    }
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

int StatusWindowStarted() {
    HANDLE file = CreateFileW(u"C:\\psw-started.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    const std::string line = Narrow(GetCommandLineW());
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool FindManager() {
    HKEY key = nullptr;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const LONG rc = RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                     &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != 4) return false;
    g_sm = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    return true;
}

int Answer(ULONG_PTR code, std::vector<BYTE> payload) {
    COPYDATASTRUCT cds{code, DWORD(payload.size()), payload.data()};
    const LRESULT answer = SendMessageW(g_sm, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    Say("answer " + std::to_string(answer));
    return 0;
}

// The one-shot senders: each sends one message and tells the answer.
int Send(int argc, char** argv) {
    const std::string mode = argv[1];
    if (!FindManager()) return 3;
    if (mode == "send" && (argc == 6 || argc == 7))
        return Answer(std::stoul(argv[2]), sm_test::Payload(DWORD(std::stoul(argv[3])), DWORD(std::stoul(argv[4])),
                                                            Widen(argv[5]), argc == 7 ? Widen(argv[6]) : u""));
    if (mode == "unregister" && argc == 3) {
        std::vector<BYTE> name;
        for (char16_t c : Widen(argv[2])) name.push_back(BYTE(c)), name.push_back(BYTE(c >> 8));
        name.push_back(0), name.push_back(0);
        return Answer(SMCD_UNREGISTER_PSW, name);
    }
    if (mode == "register" && (argc == 5 || argc == 6)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"SmPeerOneShot";
        RegisterClassW(&wc);
        HWND own = CreateWindowExW(0, wc.lpszClassName, u"One Shot", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        const DWORD window = argc == 6 ? DWORD(std::stoul(argv[5])) : DWORD(reinterpret_cast<uintptr_t>(own));
        return Answer(SMCD_REGISTER_PSW,
                      sm_test::Payload(window, DWORD(std::stoul(argv[2])), Widen(argv[3]), Widen(argv[4])));
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1][0] == '!') return StatusWindowStarted();
    if (argc >= 2 && std::string(argv[1]) != "window") return Send(argc, argv);
    if (argc != 4) return 2;
    const std::string printerText = argv[2], portText = argv[3];
    const std::u16string printer(printerText.begin(), printerText.end()), port(portText.begin(), portText.end());

    HKEY key = nullptr;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
    const LONG rc = RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                     &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != 4) return 3;
    g_sm = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));

    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"SmPeerStatusWindow";
    if (!RegisterClassW(&wc)) return 2;
    HWND h = CreateWindowExW(0, wc.lpszClassName, u"Peer Status", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    if (!h) return 2;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::vector<BYTE> payload = sm_test::Payload(DWORD(reinterpret_cast<uintptr_t>(h)), session, printer, port);
    COPYDATASTRUCT cds{SMCD_REGISTER_PSW, DWORD(payload.size()), payload.data()};
    Say("window " + std::to_string(reinterpret_cast<uintptr_t>(h)));
    // The first status arrives while this send still waits.
    SendMessageW(g_sm, WM_COPYDATA, reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(&cds));
    Say("registered");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
