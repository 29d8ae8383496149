// The wait window shown before Vista while the installation runs. The
// installation thread has no message loop, so showing the window paints
// it at once.
#include "setup/maintenance.h"
#include "setup_library.h"

namespace {

// Shows a centred line of text in a small window whose class and caption come from the module's
// resources. Create registers the class and makes the window hidden, Show and Hide switch it, and
// Destroy undoes both. The window procedure finds its object through the window's user data, so
// the object must stay in place until Destroy. ShowWaitWindow and HideWaitWindow do nothing when
// the state holds no window.
LRESULT CALLBACK ProgressWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // The pointer is stored only after the window exists, so it is null for messages that arrive
    // during creation.
    auto* window = reinterpret_cast<SetupProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, window->Text(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // EndPaint is called even without an object, to complete the BeginPaint above.
    EndPaint(hwnd, &ps);
    return 0;
}

}  // namespace

BOOL SetupProgressWindow::Create() {
    HINSTANCE module = SetupModule();
    if (LoadStringW(module, IDS_SETUP_WAIT, text_, 260) <= 0) return FALSE;
    if (LoadStringW(module, IDS_SETUP_CLASS, className_, 32) <= 0) return FALSE;

    WNDCLASSEXW wcx{};
    wcx.cbSize = sizeof(wcx);
    wcx.style = CS_VREDRAW | CS_HREDRAW | CS_NOCLOSE;
    wcx.lpfnWndProc = ProgressWindowProc;
    wcx.hInstance = module;
    wcx.hIcon = LoadIconW(module, MAKEINTRESOURCEW(IDI_SETUP));
    wcx.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wcx.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wcx.lpszClassName = className_;
    if (!RegisterClassExW(&wcx)) {
        const DWORD error = GetLastError();
        // A class that is already registered is used as it is; only another error leads to the
        // second attempt.
        if (error != ERROR_CLASS_ALREADY_EXISTS) {
            // The older registration call, once more.
            WNDCLASSW wc{};
            wc.style = wcx.style;
            wc.lpfnWndProc = wcx.lpfnWndProc;
            wc.hInstance = module;
            wc.hIcon = wcx.hIcon;
            wc.hCursor = wcx.hCursor;
            wc.hbrBackground = wcx.hbrBackground;
            wc.lpszClassName = className_;
            if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
        }
    }
    registered_ = true;

    hwnd_ = CreateWindowExW(0, className_, u"", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, nullptr);
    if (!hwnd_) {
        // Destroy also takes back the class registration made above.
        Destroy();
        return FALSE;
    }
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(hwnd_, SW_HIDE);
    const std::u16string title = SetupTitle();
    SetWindowTextW(hwnd_, title.c_str());
    CenterProgressWindow(hwnd_, title.c_str(), text_);
    return TRUE;
}

void SetupProgressWindow::Show() {
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    // UpdateWindow sends the paint message straight to the procedure, without passing through a
    // queue.
    UpdateWindow(hwnd_);
}

void SetupProgressWindow::Hide() {
    if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void SetupProgressWindow::Destroy() {
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    // Clearing both fields makes a second call harmless.
    if (hwnd_) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    if (registered_) UnregisterClassW(className_, SetupModule());
    registered_ = false;
}

void HideWaitWindow() {
    if (Setup().waitWindow) Setup().waitWindow->Hide();
}

void ShowWaitWindow() {
    if (Setup().waitWindow) Setup().waitWindow->Show();
}
