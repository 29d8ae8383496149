// The application object and the framework's entry.
#include "mfc/app.h"

#include <algorithm>

#include "mfc/wnd.h"

namespace {
// Not owned. It is null before any constructor runs, so an application object defined as a global
// can register itself during startup.
CWinApp* g_app = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR appName) {
    // The first application object is the program's.
    if (!g_app) g_app = this;
    if (appName) {
        // Kept as a copy, so that m_pszAppName doesn't depend on the caller's buffer. With a null
        // name AfxWinMain fills both in later.
        appName_ = appName;
        m_pszAppName = appName_.c_str();
    }
}

CWinApp::~CWinApp() {
    // Destroying a second application object must not unregister the first.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetResourceHandle() {
    // Before AfxWinMain has set the instance, or without an application object, resources come
    // from the program's own module.
    if (g_app && g_app->m_hInstance) return g_app->m_hInstance;
    return ::GetModuleHandleW(nullptr);
}

void CWinApp::SetHelpFilePath(LPCWSTR path) {
    // Null becomes an empty path, which still counts as set, so AfxWinMain won't replace it with
    // the default. The pointer is taken again because the assignment may move the text.
    helpPath_ = path ? path : u"";
    m_pszHelpFilePath = helpPath_.c_str();
}

void CWinApp::WinHelpFor(HWND hwnd, DWORD_PTR data, UINT command) {
    ::WinHelpW(hwnd, m_pszHelpFilePath, command, data);
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
    WinHelpFor(::GetActiveWindow(), data, command);
}

void CWinApp::OnHelp() { WinHelp(0, HELP_FINDER); }

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
}

HICON CWinApp::LoadStandardIcon(LPCWSTR name) const { return ::LoadIconW(nullptr, name); }

int CWinApp::Run() {
    MSG msg;
    for (;;) {
        // 0 means WM_QUIT, whose wParam is the exit code; -1 is an error, and msg then holds
        // nothing to dispatch.
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got == -1) return -1;
        // Modeless dialogs of the framework get the dialog keyboard.
        HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // The message usually belongs to a control, so the dialog is looked up through its root
        // window. A message the dialog has handled must not be dispatched a second time.
        if (top && dynamic_cast<CDialog*>(CWnd::FromHandle(top)) && ::IsDialogMessageW(top, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    // Set before InitInstance, which may already load resources.
    app->m_hInstance = ::GetModuleHandleW(nullptr);
    // The program's name and help file until the program says otherwise:
    // its file name, and that name with ".HLP".
    WCHAR path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string file(path, std::min<DWORD>(n, MAX_PATH));
    if (!app->m_pszAppName) {
        size_t slash = file.find_last_of(u"\\/");
        app->appName_ = file.substr(slash == std::u16string::npos ? 0 : slash + 1);
        size_t dot = app->appName_.rfind(u'.');
        if (dot != std::u16string::npos) app->appName_.resize(dot);
        app->m_pszAppName = app->appName_.c_str();
    }
    if (!app->m_pszHelpFilePath && !file.empty()) {
        size_t dot = file.rfind(u'.');
        size_t slash = file.find_last_of(u"\\/");
        // A dot counts only after the last slash: C:\My.Dir\Tool keeps its folder and becomes
        // C:\My.Dir\Tool.HLP.
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            file.resize(dot);
        app->SetHelpFilePath((file + u".HLP").c_str());
    }
    if (!app->InitInstance()) {
        // Cleanup runs even when starting failed, but its result is dropped and the program ends
        // with 0.
        app->ExitInstance();
        return 0;
    }
    // Stored before ExitInstance runs, whose return value becomes the exit code.
    app->runResult_ = app->Run();
    return app->ExitInstance();
}
