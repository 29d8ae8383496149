// The notification-area process: one per session, its icon, the printer
// menu and the exit-all item.
#include "psw.h"
#include "win/shell.h"

namespace {

// The menu opened last stays alive after TrackPopupMenuEx returns, because the choice arrives
// later as WM_COMMAND and ShowOrStart reads the printer's name from the item's text. DropMenu
// destroys it.
HMENU g_menu = nullptr;
POINT g_menuAt{};
HINSTANCE g_instance = nullptr;


void AddIcon(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    // The first version's size limits szTip to 64 characters, which is why the tip below is cut to
    // 63 and a terminator.
    nid.cbSize = DWORD(NOTIFYICONDATAW_V1_SIZE);
    nid.hWnd = hwnd;
    // Window and id together name the icon to the shell, so DeleteIcon must give the same pair.
    nid.uID = 1001;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_PSW_TRAY_NOTIFY;
    nid.hIcon = static_cast<HICON>(LoadImageW(g_instance, MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON, 16, 16, 0));
    const std::u16string tip = LoadPswString(IDS_TRAY_TIP, u"Printer Status Window");
    lstrcpynW(nid.szTip, tip.c_str(), 64);
    Shell_NotifyIconW(NIM_ADD, &nid);
}

void DeleteIcon(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = DWORD(NOTIFYICONDATAW_V1_SIZE);
    nid.hWnd = hwnd;
    nid.uID = 1001;
    Shell_NotifyIconW(NIM_DELETE, &nid);
}

void TellStatusManager(UINT msg) {
    if (HWND sm = StatusManagerWindow()) SendMessageW(sm, msg, 0, 0);
}

void DropMenu() {
    if (g_menu) DestroyMenu(g_menu);
    g_menu = nullptr;
}

void OpenMenu(HWND hwnd) {
    // Without the foreground the menu would not close on a click elsewhere; the WM_NULL posted
    // afterwards completes the switch, so that the next menu does not vanish at once.
    SetForegroundWindow(hwnd);
    TrackPopupMenuEx(g_menu, TPM_BOTTOMALIGN | TPM_RIGHTALIGN, g_menuAt.x, g_menuAt.y, hwnd, nullptr);
    PostMessageW(hwnd, WM_NULL, 0, 0);
}

void CloseEach(HWND hwnd) {
    WCHAR title[PSW_TITLE_CCH] = {};
    GetWindowTextW(hwnd, title, int(PSW_TITLE_CCH));
    // Posted, so that a window that hangs cannot hold the tray.
    if (lstrcmpW(title, Psw().windowTitle) != 0) PostMessageW(hwnd, WM_PSW_CLOSE, 0, 0);
}

// Turns the chosen item back into a printer name, then shows the window titled with that name or
// starts a process for it. The text must be read before DropMenu destroys the menu.
void ShowOrStart(HWND hwnd, UINT id) {
    WCHAR text[520] = {};
    GetMenuStringW(g_menu, id, text, 519, MF_BYCOMMAND);
    std::u16string name;
    for (const WCHAR* p = text; *p; ++p) {
        name += *p;
        // AddProductPrinterItems doubled the ampersands, so the second of a pair is skipped:
        // "R&&D" becomes "R&D".
        if (p[0] == u'&' && p[1] == u'&') ++p;
    }
    if (HWND w = FindWindowW(PSW_WINDOW_CLASS, name.c_str())) {
        SetForegroundWindow(w);
        if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOW);
        if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
        SendMessageW(w, WM_PSW_SHOW, 0, 0);
    } else if (NameFitsCommandLine(name)) {
        WCHAR port[PSW_PORT_CCH] = {};
        GetPrinterPortIfProduct(name.c_str(), port);
        if (NameFitsCommandLine(port)) StartPswProcess(0, name.c_str(), port);
    } else {
        PswTrace(u"cannot start a window for \"" + name + u"\": its name holds '!'");
    }
    DropMenu();
}

LRESULT CALLBACK TrayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        AddIcon(hwnd);
        TellStatusManager(WM_SM_START_RPC);
        return 0;
    case WM_DESTROY:
        DeleteIcon(hwnd);
        DropMenu();
        TellStatusManager(WM_SM_STOP_RPC);
        PostQuitMessage(0);
        return 0;
    case WM_PSW_TRAY_NOTIFY:
        if (lParam == WM_LBUTTONDOWN) {
            GetCursorPos(&g_menuAt);
            // A menu dismissed without a choice is still held here and is destroyed before its
            // handle is overwritten.
            DropMenu();
            g_menu = CreatePopupMenu();
            AddProductPrinterItems(g_menu, IDC_TRAY_FIRST_PRINTER);
            OpenMenu(hwnd);
        } else if (lParam == WM_RBUTTONDOWN) {
            GetCursorPos(&g_menuAt);
            DropMenu();
            g_menu = CreatePopupMenu();
            const std::u16string text = LoadPswString(IDS_TRAY_EXIT_ALL, u"Exit all Printer Status Window");
            AppendMenuW(g_menu, MF_STRING, IDC_TRAY_EXIT_ALL, text.c_str());
            OpenMenu(hwnd);
        }
        return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        if (id == IDC_TRAY_EXIT_ALL) {
            for (HWND w : AllPswWindows()) CloseEach(w);
            DestroyWindow(hwnd);
        } else if (id >= IDC_TRAY_FIRST_PRINTER && id < IDC_TRAY_EXIT_ALL && g_menu) {
            ShowOrStart(hwnd, id);
        }
        return 0;
    }
    case WM_PSW_CLOSE:
        if (!SenderMaySendPswMessage()) return 0;
        DestroyWindow(hwnd);
        return 0;
    case WM_PSW_TRAY_RESET:
        if (!SenderMaySendPswMessage()) return 0;
        // NIM_ADD fails for an icon that is still registered, so the old one is removed first; if
        // it is already gone, the deletion changes nothing.
        DeleteIcon(hwnd);
        AddIcon(hwnd);
        return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Ids run upward from firstId in enumeration order. TrayProc takes ids below IDC_TRAY_EXIT_ALL as
// printers, so the list must stay below that value.
void AddProductPrinterItems(HMENU menu, UINT firstId) {
    UINT id = firstId;
    for (const ProductPrinter& p : EnumProductPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS)) {
        std::u16string text;
        for (char16_t c : p.name) {
            text += c;
            // A single '&' in a menu text marks the next character as the shortcut key; doubled,
            // it is shown as itself.
            if (c == u'&') text += u'&';
        }
        UINT flags = MF_STRING;
        if (HWND w = FindWindowW(PSW_WINDOW_CLASS, p.name.c_str()))
            if (GetWindowLongPtrW(w, GWLP_USERDATA) == 1) flags |= MF_GRAYED;
        AppendMenuW(menu, flags, id++, text.c_str());
    }
}

HWND CreateTrayWindow(HINSTANCE instance) {
    g_instance = instance;
    WNDCLASSW wc{};
    wc.lpfnWndProc = TrayProc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = PSW_TRAY_CLASS;
    // A class registered earlier in this process is accepted, so a second call can still create a
    // window.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return CreateWindowExW(0, PSW_TRAY_CLASS, u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

int RunTray(HINSTANCE instance) {
    g_instance = instance;
    InitCommonControls();
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE mutex = CreateMutexW(&sa, TRUE, PSW_TRAY_MUTEX);
    // GetLastError is read straight after CreateMutexW, which succeeds even when the mutex exists
    // and tells the two cases apart only through it.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another tray of this session: it shows its icon again.
        if (HWND other = FindWindowW(PSW_TRAY_CLASS, nullptr)) SendMessageW(other, WM_PSW_TRAY_RESET, 0, 0);
        if (mutex) CloseHandle(mutex);
        return 0;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = TrayProc;
    wc.hInstance = instance;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = PSW_TRAY_CLASS;
    HWND tray = nullptr;
    if (RegisterClassW(&wc)) tray = CreateWindowExW(0, PSW_TRAY_CLASS, u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (tray) {
        MSG msg;
        // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
