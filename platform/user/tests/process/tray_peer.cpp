// Another process of the machine with a tray icon, for the tray's
// cross-process test: adds its icon, tells each callback it gets, adds the
// icon again when the shell restarts, and takes it away when closed.
#include <cstdint>
#include <cstdio>

#include "windows.h"
#include "win/shell.h"

namespace {

constexpr UINT kTrayMessage = WM_USER + 20;
constexpr UINT kIconId = 7;
UINT g_taskbarCreated = 0;

// The line the test waits for before it goes on.
void Say(const char* format, unsigned long a, unsigned long b = 0) {
    std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

NOTIFYICONDATAW Icon(HWND h) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = h;
    d.uID = kIconId;
    d.uFlags = NIF_MESSAGE | NIF_TIP;
    d.uCallbackMessage = kTrayMessage;
    const char16_t tip[] = u"Peer Status";
    for (size_t i = 0; tip[i]; i++) d.szTip[i] = tip[i];
    return d;
}

LRESULT CALLBACK TrayWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kTrayMessage) {
        Say("callback %lu %lu", static_cast<unsigned long>(w), static_cast<unsigned long>(l));
        return 0;
    }
    if (g_taskbarCreated && m == g_taskbarCreated) {
        NOTIFYICONDATAW d = Icon(h);
        Say("readded %lu", Shell_NotifyIconW(NIM_ADD, &d));
        return 0;
    }
    if (m == WM_DESTROY) {
        NOTIFYICONDATAW d = Icon(h);
        Shell_NotifyIconW(NIM_DELETE, &d);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

}  // namespace

int main() {
    g_taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TrayWindowProc;
    wc.lpszClassName = u"KorvTrayPeer";
    if (!RegisterClassExW(&wc)) return 2;
    HWND h = CreateWindowExW(0, wc.lpszClassName, u"Tray Peer", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    if (!h) return 2;
    NOTIFYICONDATAW d = Icon(h);
    if (!Shell_NotifyIconW(NIM_ADD, &d)) return 2;
    Say("window %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
