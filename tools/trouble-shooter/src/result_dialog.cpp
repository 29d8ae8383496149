// The result dialog (the summary, the whole log, the name to save it under
// and the save loop) and the write-failed dialog.
#include <vector>

#include "plat/handles.h"
#include "dialogs.h"
#include "resource.h"
#include "trouble_shooter.h"

namespace {

// Shows the outcome of the checks and settles what becomes of the working log: it is moved to the
// name the user chose, or deleted. The dialogs share the application object, whose szTempLogPath
// names the working log and whose szSavedLogPath names its destination. OnInitDialog fills in the
// summary, the log and a proposed name; OnOK stores the final name and tries the move. If that
// fails, WriteFailedDialog asks what to do, and its answer of 0, 1 or 2 steers the loop in OnOK.
constexpr int kSaveAsChars = 520;

// The working log as text: read whole, converted from the system code page.
CString ReadWorkingLog(LPCWSTR path) {
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return CString();
    DWORD size = ::GetFileSize(h, nullptr);
    // A failed size query is treated like an empty file, and both lead to an empty text.
    std::vector<char> bytes(size == INVALID_FILE_SIZE ? 0 : size);
    DWORD read = 0;
    bool ok = !bytes.empty() && ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    ::CloseHandle(h);
    if (!ok || read == 0) return CString();
    // The first conversion just counts the characters. Because the byte count is given, no
    // terminator is counted or written, so ReleaseBuffer has to be told the length.
    int chars = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), nullptr, 0);
    if (chars <= 0) return CString();
    CString text;
    LPWSTR buffer = text.GetBuffer(chars);
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), buffer, chars);
    text.ReleaseBuffer(chars);
    return text;
}

}  // namespace

// ---- Shared helpers ----

CString ResultSummary() {
    TroubleShooterApp* app = TheTroubleShooter();
    // A recorded previous port takes precedence over the present one in the text.
    CString port = app->strPreviousPortName.IsEmpty() ? app->strPortName : app->strPreviousPortName;
    CString local = LoadText(IDS_LOCAL);
    // LPT1: with a network path of \\srv\prn reads LPT1:[\\srv\prn]; without one it gets the local
    // text. USB-style LPT names get the local text whatever the network path. A port that is
    // itself a \\srv\prn path, with no LPT or USB in it, stays as it is.
    if (port.Find(u"LPT") >= 0) {
        if (port.Find(u"LPT-USB") >= 0 || port.Find(u"LPT_USB") >= 0)
            port += local;
        else if (app->szNetworkPath[0])
            port += CString(u"[") + app->szNetworkPath + u"]";
        else
            port += local;
    } else if (port.Find(u"USB") >= 0 || port.Find(u"\\\\") < 0) {
        port += local;
    }
    CString text;
    // Incorrect settings outrank an incorrect network, so just one of the two is reported. The
    // advice to install again is added to the settings text alone.
    if (app->bResultFlags & RESULT_SETTINGS_INCORRECT) {
        text.FormatMessage(IDS_SETTINGS_INCORRECT, app->szDriverName, port);
        if (app->bResultFlags & RESULT_REINSTALL) {
            CString again;
            again.Format(IDS_INSTALL_AGAIN, app->szDriverName);
            text += again;
        }
    } else if (app->bResultFlags & RESULT_NETWORK_INCORRECT) {
        text.FormatMessage(IDS_NETWORK_INCORRECT, app->szDriverName, port);
    } else {
        text.FormatMessage(IDS_SETTINGS_CORRECT, app->szDriverName, port);
    }
    return text;
}

// The directory must already end in a backslash, as LogDirectory returns it. The number always has
// two digits, 07 or 12 for example, and the first name that has no file attributes is taken as
// free.
CString ProposedLogName(const CString& directory, const CString& date) {
    CString name;
    for (int n = 0; n < 100; ++n) {
        if (n < 10)
            name.Format(u"%s%s0%1d.LOG", directory, date, n);
        else
            name.Format(u"%s%s%2d.LOG", directory, date, n);
        if (::GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return name;
    }
    return name;  // all taken: the last, 99
}

CString LogDirectory() {
    WCHAR temp[MAX_PATH] = {};
    DWORD n = ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW gives 0 on failure and the needed size when the buffer is too small; both fall
    // back to the Windows directory.
    CString dir = n > 0 && n < MAX_PATH ? CString(temp) : CString();
    if (!dir.IsEmpty() && FolderExists(dir.Right(1) == u"\\" ? dir.Left(dir.GetLength() - 1) : dir))
        return dir.Right(1) == u"\\" ? dir : dir + u"\\";
    WCHAR windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    return CString(windows) + u"\\";
}

// ---- IDD 129 ----

ResultDialog::ResultDialog() : CDialog(IDD_RESULT) {}

void ResultDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LOG_VIEW, m_log);
    DDX_Control(dx, IDC_SAVE_RESULT, m_save);
}

BOOL ResultDialog::OnInitDialog() {
    // The base call runs the data exchange that binds m_log and m_save; m_save cannot be used
    // before it.
    CDialog::OnInitDialog();
    m_icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    SetIcon(m_icon, TRUE);
    SetIcon(m_icon, FALSE);
    SetDlgItemText(IDC_SUMMARY, ResultSummary());
    SetDlgItemText(IDC_LOG_VIEW, ReadWorkingLog(TheTroubleShooter()->szTempLogPath));
    WCHAR date[16] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, 0, nullptr, u"yyMMdd", date, 16);
    SetDlgItemText(IDC_FILE_NAME, ProposedLogName(LogDirectory(), date));
    m_save.SetCheck(BST_CHECKED);
    // SetCheck sends no click notification, so the handler is called by hand to bring the name
    // field and its button into line with the box.
    OnSaveClicked();
    return TRUE;
}

void ResultDialog::OnSaveClicked() {
    BOOL on = m_save.GetCheck() == BST_CHECKED;
    GetDlgItem(IDC_CHANGE_FILE_NAME)->EnableWindow(on);
    GetDlgItem(IDC_FILE_NAME)->EnableWindow(on);
}

void ResultDialog::OnChangeFileName() {
    WCHAR file[kSaveAsChars] = {};
    CString current;
    GetDlgItemText(IDC_FILE_NAME, current);
    ::lstrcpynW(file, current, kSaveAsChars);
    WCHAR windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    // The filter is a list of pairs closed by an additional null, which the literal's own
    // terminator supplies.
    static const WCHAR filter[] = u"*.*\0*.*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = kSaveAsChars;
    ofn.lpstrInitialDir = windows;
    // The overwrite prompt matters because OnOK deletes a file of the chosen name before it moves
    // the log there.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    // If the user cancels, the name field keeps its text.
    if (::GetSaveFileNameW(&ofn)) SetDlgItemText(IDC_FILE_NAME, file);
}

// Clears the selection that a dialog makes when an edit field gets the focus, and puts the caret
// at the start of the log.
void ResultDialog::OnLogFocus() { m_log.SetSel(0, 0); }

void ResultDialog::OnOK() {
    TroubleShooterApp* app = TheTroubleShooter();
    CString name;
    GetDlgItemText(IDC_FILE_NAME, name);
    if (m_save.GetCheck() == BST_CHECKED && name.GetLength() >= MAX_PATH) {
        // The saved name must fit its 260 characters; a longer one is
        // refused rather than cut to another file's name.
        CString text;
        text.Format(IDS_CANT_WRITE, name);
        ::MessageBoxW(m_hWnd, text, LoadText(IDS_TITLE), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    ::lstrcpynW(app->szSavedLogPath, name.Left(MAX_PATH - 1), MAX_PATH);
    if (m_save.GetCheck() != BST_CHECKED) {
        ::DeleteFileW(app->szTempLogPath);
        EndDialog(IDOK);
        return;
    }
    // MoveFileW does not replace an existing file, so the destination is deleted before each
    // attempt.
    for (;;) {
        ::DeleteFileW(app->szSavedLogPath);
        if (::MoveFileW(app->szTempLogPath, app->szSavedLogPath)) {
            EndDialog(IDOK);
            return;
        }
        WriteFailedDialog failed;
        INT_PTR answer = failed.DoModal();
        // Any answer other than 0 or 1 gives up: the working log is deleted and the dialog closes.
        if (answer == 0) continue;  // Retry
        if (answer == 1) return;    // Back: the user may change the name
        ::DeleteFileW(app->szTempLogPath);
        EndDialog(IDOK);
        return;
    }
}

void ResultDialog::OnCancel() {
    ::DeleteFileW(TheTroubleShooter()->szTempLogPath);
    EndDialog(IDCANCEL);
}

// Reports the help request as handled, so that it goes no further.
BOOL ResultDialog::OnHelpInfo(HELPINFO*) { return TRUE; }

void ResultDialog::OnPaint() {
    CPaintDC dc(this);
    if (IsIconic()) {
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon in the minimized window: with a width of 36 and an icon of 32, (36 - 32
        // + 1) / 2 gives 2.
        dc.DrawIcon((rect.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2,
                    (rect.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2, m_icon);
        return;
    }
    dc.DrawIcon(5, 10, AfxGetApp()->LoadStandardIcon(IDI_ASTERISK));
}

HCURSOR ResultDialog::OnQueryDragIcon() { return static_cast<HCURSOR>(m_icon); }

BEGIN_MESSAGE_MAP(ResultDialog, CDialog)
ON_BN_CLICKED(IDC_SAVE_RESULT, OnSaveClicked)
ON_BN_CLICKED(IDC_CHANGE_FILE_NAME, OnChangeFileName)
ON_EN_SETFOCUS(IDC_LOG_VIEW, OnLogFocus)
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

// ---- IDD 134 ----

WriteFailedDialog::WriteFailedDialog() : CDialog(IDD_WRITE_FAILED) {}

BOOL WriteFailedDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CString text;
    // The name comes from the application object, so ResultDialog::OnOK has to store it before
    // this dialog opens.
    text.Format(IDS_CANT_WRITE, TheTroubleShooter()->szSavedLogPath);
    SetDlgItemText(IDC_WRITE_FAILED_TEXT, text);
    return TRUE;
}

void WriteFailedDialog::OnRetry() { EndDialog(0); }
void WriteFailedDialog::OnBack() { EndDialog(1); }
// 2 is also the value of IDCANCEL.
void WriteFailedDialog::OnCancel() { EndDialog(2); }
BOOL WriteFailedDialog::OnHelpInfo(HELPINFO*) { return TRUE; }

void WriteFailedDialog::OnPaint() {
    CPaintDC dc(this);
    dc.DrawIcon(20, 13, AfxGetApp()->LoadStandardIcon(IDI_EXCLAMATION));
}

BEGIN_MESSAGE_MAP(WriteFailedDialog, CDialog)
ON_BN_CLICKED(IDC_WRITE_RETRY, OnRetry)
ON_BN_CLICKED(IDC_WRITE_BACK, OnBack)
ON_WM_HELPINFO()
ON_WM_PAINT()
END_MESSAGE_MAP()
