// A printer's status window run exactly as ZUDPSWK's per-printer process
// runs it (the same start-up steps, window and message loop), for tests
// that watch it from outside its session: no window of another session can
// be seen or drawn from there. Every message that changes what the window
// shows prints a line "state <code> <shown 0/1> <auto-hide state>";
// commands on standard input are carried out on the window's thread:
// "save <host path>" (a PNG of the window; answers "saved 1" or "saved 0")
// and "close" (as the tray closes it). The end of the input closes it too.
// Usage: psw_session_peer <printer> <port>
// Two more uses look at the session's status window processes from inside
// the session: "psw_session_peer windows" prints "window <title>" for every
// printer's window, then "tray 0" or "tray 1"; "psw_session_peer exit-all"
// chooses the tray's exit item ("posted 1", or "posted 0" without a tray).
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "plat/user.h"
#include "psw.h"

namespace {

constexpr UINT kCommand = WM_APP + 0x240;

std::mutex g_lock;
std::deque<std::string> g_commands;
HWND g_window = nullptr;  // under g_lock
HANDLE g_windowMade = nullptr;
WNDPROC g_windowProc = nullptr;
DWORD g_lastCode = 0xFFFFFFFF;
int g_lastShown = -1;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void ReportChange(HWND hwnd, bool always) {
    const PswWindow& w = Win();
    const int shown = IsWindowVisible(hwnd) ? 1 : 0;
    if (!always && w.display.dwCode == g_lastCode && shown == g_lastShown) return;
    g_lastCode = w.display.dwCode;
    g_lastShown = shown;
    Say("state " + std::to_string(w.display.dwCode) + " " + std::to_string(shown) + " " + std::to_string(w.autoHide));
}

LRESULT CALLBACK Watcher(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kCommand) {
        std::string command;
        {
            std::lock_guard guard(g_lock);
            if (g_commands.empty()) return 0;
            command = g_commands.front();
            g_commands.pop_front();
        }
        if (command.rfind("save ", 0) == 0)
            Say(std::string("saved ") + (plat::user::SavePicture(hwnd, command.substr(5)) ? "1" : "0"));
        else if (command == "close")
            PostMessageW(hwnd, WM_PSW_CLOSE, 0, 0);
        else if (command == "state")
            ReportChange(hwnd, true);
        return 0;
    }
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if ((msg == WM_COPYDATA || msg == WM_TIMER || msg == WM_PSW_SHOW || msg == WM_PSW_PORT_CLOSED) && IsWindow(hwnd))
        ReportChange(hwnd, false);
    return r;
}

void WindowMade(HWND hwnd) {
    const LONG_PTR watcher = reinterpret_cast<LONG_PTR>(Watcher);
    g_windowProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, watcher));
    {
        std::lock_guard guard(g_lock);
        g_window = hwnd;
    }
    SetEvent(g_windowMade);
    Say("window");
}

void Post(const std::string& command) {
    HWND window;
    {
        std::lock_guard guard(g_lock);
        g_commands.push_back(command);
        window = g_window;
    }
    PostMessageW(window, kCommand, 0, 0);
}

void ReadCommands() {
    WaitForSingleObject(g_windowMade, INFINITE);
    std::string line;
    while (std::getline(std::cin, line))
        if (!line.empty()) Post(line);
    Post("close");
}

std::u16string Wide(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += char16_t(static_cast<unsigned char>(*s));
    return out;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string use = argc == 2 ? argv[1] : "";
    if (use == "windows") {
        for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, PSW_WINDOW_CLASS, nullptr));) {
            WCHAR title[PSW_TITLE_CCH] = {};
            GetWindowTextW(h, title, int(PSW_TITLE_CCH));
            Say("window " + Narrow(title));
        }
        Say(std::string("tray ") + (FindWindowW(PSW_TRAY_CLASS, nullptr) ? "1" : "0"));
        return 0;
    }
    if (use == "exit-all") {
        HWND tray = FindWindowW(PSW_TRAY_CLASS, nullptr);
        Say(std::string("posted ") + (tray && PostMessageW(tray, WM_COMMAND, IDC_TRAY_EXIT_ALL, 0) ? "1" : "0"));
        return 0;
    }
    if (argc != 3) {
        Say("usage");
        return 2;
    }
    PswProcess& p = Psw();
    const std::u16string line = u"psw_session_peer !D" + Wide(argv[1]) + u" !P" + Wide(argv[2]);
    if (ParsePswCommandLine(line.c_str(), p.printerName, p.portName) != PSW_MODE_PRINTER_WINDOW) {
        Say("usage");
        return 2;
    }
    g_windowMade = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread(ReadCommands).detach();
    const int code = RunPrinterWindow(GetModuleHandleW(nullptr), WindowMade);
    Say("ended " + std::to_string(code));
    std::fflush(stdout);
    std::_Exit(code);  // the reader thread may still wait on the input
}
