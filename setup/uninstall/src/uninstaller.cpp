// The uninstaller's program: one window of class "ZUD1UNI" whose creation
// runs the checks and the removal, a mutex that keeps a second copy out.
#include <string>
#include <vector>

#include "resource.h"
#include "plat/handles.h"
#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "uninstaller.h"

namespace {

// Drives the removal steps behind a small window. RunUninstaller fills g_program, takes the mutex
// and creates the window; WindowProc then does the whole job inside WM_CREATE: Checks, the wait
// text, Remove and RestartPrompt. The message loop afterwards mostly just collects the quit
// message. The class name also serves as the mutex name.
constexpr LPCWSTR kClassName = u"ZUD1UNI";
constexpr UINT kStopBox = MB_ICONHAND | MB_SETFOREGROUND | MB_TOPMOST;

// Shared by the window and dialog procedures, which receive no pointer to it. The instance must be
// set before LoadText is used, and the title before Message. The observer may be null.
struct Program {
    HINSTANCE instance = nullptr;
    std::u16string title;
    HICON icon = nullptr;
    bool productPrinters = false;
    std::vector<std::u16string> printers;
    const UninstallObserver* observer = nullptr;
};
Program g_program;

// An identifier without a string gives an empty text; longer ones are cut at 511 characters.
std::u16string LoadText(UINT id) {
    WCHAR buffer[512] = {};
    const int n = LoadStringW(g_program.instance, id, buffer, 512);
    return std::u16string(buffer, n > 0 ? size_t(n) : 0);
}

int Message(HWND owner, UINT id, UINT type) {
    return MessageBoxW(owner, LoadText(id).c_str(), g_program.title.c_str(), type);
}

INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowTextW(dialog, g_program.title.c_str());
            SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_program.icon));
            SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_program.icon));
            for (const std::u16string& name : g_program.printers)
                SendDlgItemMessageW(dialog, IDC_PRINTER_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // The button's identifier becomes the result of DialogBoxParamW, which Checks
                // compares with IDOK.
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

// The checks, in order; false stops the program (nothing changed).
bool Checks(HWND window) {
    if (!IsAdministrator()) {
        Message(window, IDS_NOT_ADMINISTRATOR, MB_OK | kStopBox);
        return false;
    }
    if (!IsSpoolerRunning()) {
        Message(window, IDS_SPOOLER_STOPPED, MB_OK | kStopBox);
        return false;
    }
    // A failed listing stops the program without a message, as there is then no telling what would
    // be removed.
    if (!FindProductPrinters(g_program.printers)) return false;
    g_program.productPrinters = !g_program.printers.empty();
    if (g_program.productPrinters) {
        // A dialog that cannot be shown returns -1, which is not IDOK either, so nothing is
        // removed without an answer.
        if (DialogBoxParamW(g_program.instance, MAKEINTRESOURCEW(IDD_CONFIRM), window, ConfirmProc, 0) != IDOK)
            return false;
    } else if (Message(window, IDS_CONFIRM, MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST) != IDYES) {
        return false;
    }
    // Asked after the confirmation, so jobs queued while the question stood open are counted too.
    if (ProductPrinterHasUnprintedJob()) {
        Message(window, IDS_JOBS_LEFT, MB_OK | kStopBox);
        return false;
    }
    return true;
}

// The order matters: printers before the drivers they use, and shortcuts before
// DeleteAllConfiguredFiles, because both shortcut steps read the data files that it may delete.
void Remove() {
    DeleteProductPrinters();
    DeleteProductDrivers();
    RemoveDriverFolder();
    RemovePortService();
    RemoveRegistryTrees();
    const std::u16string w32_3 = DirectoryPath(DirectoryCode::W32_3);
    const std::u16string dataFiles[] = {w32_3 + u"\\ZUD1INFK.DAT", w32_3 + u"\\ZUD1AINK.DAT"};
    for (const auto& file : dataFiles) RemoveProgramGroup(file);
    for (const auto& file : dataFiles) DeleteStartupShortcuts(file);
    DeleteAllConfiguredFiles();
    DeleteHelpIndexFiles();
    DeleteOemInfFiles();
}

void Paint(HWND window) {
    const std::u16string text = LoadText(IDS_REMOVING);
    // Comes before GetClientRect, so the text is laid out in the window as it stands after this
    // call.
    CenterProgressWindow(window, g_program.title.c_str(), text.c_str());
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), int(text.size()), &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &ps);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (Checks(window)) {
                ShowWindow(window, SW_SHOW);
                // Sends WM_PAINT at once. Remove runs without handling messages, so a paint left
                // in the queue would not show the text in time.
                UpdateWindow(window);
                if (g_program.observer && g_program.observer->waitWindowShown)
                    g_program.observer->waitWindowShown(window);
                Remove();
                ShowWindow(window, SW_HIDE);
                RestartPrompt(window);
            }
            return -1;  // done: the window goes, which ends the program
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int RunUninstaller(HINSTANCE instance, const UninstallObserver* observer) {
    // Starts from a clean state, so nothing is carried over from an earlier call in the same
    // process.
    g_program = Program{};
    g_program.instance = instance;
    g_program.observer = observer;
    g_program.icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_UNINSTALL));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = g_program.icon;
    wc.hIconSm = g_program.icon;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    g_program.title = LoadText(IDS_TITLE);

    HANDLE mutex = CreateMutexW(nullptr, FALSE, kClassName);
    // The last error must be read directly after CreateMutexW, before another call replaces it. A
    // second copy still gets a valid handle, which it has to close.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        Message(GetFocus(), IDS_ALREADY_ACTIVE, MB_OK | kStopBox);
        if (mutex) CloseHandle(mutex);
        UnregisterClassW(kClassName, instance);
        return 0;
    }
    // Returns only when the whole run is over. Since WM_CREATE ends with -1, the window is already
    // destroyed and the result would be null, so it is not kept.
    CreateWindowExW(0, kClassName, g_program.title.c_str(), WS_DLGFRAME, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                    nullptr, instance, nullptr);
    MSG msg;
    int code = 0;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (msg.message == WM_QUIT) code = int(msg.wParam);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    // Possible only now that the window is gone; it lets a later call register the class again.
    UnregisterClassW(kClassName, instance);
    return code;
}
