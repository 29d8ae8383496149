// The application object: one per program, registered by its constructor
// and run by the framework's entry (platform_mfc_main): InitInstance FALSE
// ends the program (ExitInstance, exit code 0); TRUE runs the message loop
// (Run), then ExitInstance, whose answer is the exit code.
#pragma once

#include <string>

#include "mfc/cmdtarget.h"

class CWinApp : public CCmdTarget {
  public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    // Answers the program's exit code: the base gives Run's.
    virtual int ExitInstance() { return runResult_; }
    // The message loop until WM_QUIT; answers its code. Dialogs made with
    // CDialog::Create get their keyboard here.
    virtual int Run();

    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    // The help file; replaced only through SetHelpFilePath, which copies.
    LPCWSTR m_pszHelpFilePath = nullptr;

    // The 3-D look is the only look here: TRUE, nothing to do.
    BOOL Enable3dControls() { return TRUE; }
    void SetHelpFilePath(LPCWSTR path);
    // WinHelpW with the help file, for the active window.
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
    // The help command: the help file's contents (HELP_FINDER).
    afx_msg void OnHelp();
    HICON LoadIcon(UINT id) const;
    HICON LoadStandardIcon(LPCWSTR name) const;

    // WinHelp on behalf of a window.
    void WinHelpFor(HWND hwnd, DWORD_PTR data, UINT command);

  protected:
    DECLARE_MESSAGE_MAP()

  private:
    friend int AfxWinMain();
    std::u16string helpPath_;
    std::u16string appName_;
    int runResult_ = 0;
};

CWinApp* AfxGetApp();
// The module the framework loads dialogs, strings and icons from: the
// program's.
HINSTANCE AfxGetResourceHandle();
// The framework's entry, which platform_mfc_main's main calls: runs the
// application registered by its constructor and answers the exit code.
int AfxWinMain();
