// A small program on the framework, built the way the trouble shooter is:
// everything happens in InitInstance, one modal dialog after another, a
// modeless wait dialog behind the fault dialog, and InitInstance answers
// FALSE so the program ends.
#include "sample_app.h"

#include "sample_ids.h"

SampleRun g_run;

namespace {

constexpr LPCWSTR kDriver = u"Velto QMT-A10";

// The start dialog: the printers in a sorted list, the chosen one kept by
// data exchange, the application icon painted while minimised.
class StartDialog : public CDialog {
  public:
    StartDialog() : CDialog(IDD_START) {}
    CListBox m_list;
    CString m_printer;
    HICON m_icon = nullptr;

  protected:
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_PRINTERS, m_list);
        DDX_LBString(dx, IDC_PRINTERS, m_printer);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_icon = AfxGetApp()->LoadIcon(IDR_APPICON);
        SetIcon(m_icon, TRUE);
        SetIcon(m_icon, FALSE);
        m_list.ResetContent();
        for (const auto& name : g_run.printers) m_list.AddString(name.c_str());
        GetDlgItem(IDC_START_YES)->EnableWindow(m_list.GetCount() > 0);
        // The printer asked for when it is listed, else the first line.
        UpdateData(FALSE);
        if (m_list.GetCount() > 0 && m_list.GetCurSel() < 0) m_list.SetCurSel(0);
        return TRUE;
    }
    afx_msg void OnYes() {
        UpdateData(TRUE);
        EndDialog(IDC_START_YES);
    }
    afx_msg void OnNo() { EndDialog(IDC_START_NO); }
    afx_msg void OnSelChange() {
        UpdateData(TRUE);
        CString text;
        text.Format(IDS_CHOSEN, m_printer);
        SetDlgItemText(IDC_CHOSEN, text);
    }
    afx_msg void OnPaint() {
        if (!IsIconic()) {
            CDialog::OnPaint();
            return;
        }
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
        dc.DrawIcon(x, y, m_icon);
    }
    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_icon); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(StartDialog, CDialog)
ON_BN_CLICKED(IDC_START_YES, OnYes)
ON_BN_CLICKED(IDC_START_NO, OnNo)
ON_LBN_SELCHANGE(IDC_PRINTERS, OnSelChange)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

// A fault dialog: every button ends it with its id but Help, Esc and the
// close box do nothing, F1 opens the topic, the warning icon is painted.
class PortProblemDialog : public CDialog {
  public:
    PortProblemDialog() : CDialog(IDD_PORT_PROBLEM) {}

  protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CString text;
        text.Format(IDS_PORT_PROBLEM, kDriver);
        SetDlgItemText(IDC_PORT_MESSAGE, text);
        return TRUE;
    }
    void OnCancel() override {}
    afx_msg void OnYes() { EndDialog(IDC_PORT_YES); }
    afx_msg void OnNo() { EndDialog(IDC_PORT_NO); }
    afx_msg void OnExit() { EndDialog(IDC_PORT_EXIT); }
    afx_msg void OnHelpButton() { AfxGetApp()->WinHelp(5050); }
    afx_msg BOOL OnHelpInfo(HELPINFO*) {
        AfxGetApp()->WinHelp(5050);
        return TRUE;
    }
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        dc.DrawIcon(20, 23, AfxGetApp()->LoadStandardIcon(IDI_EXCLAMATION));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PortProblemDialog, CDialog)
ON_BN_CLICKED(IDC_PORT_YES, OnYes)
ON_BN_CLICKED(IDC_PORT_NO, OnNo)
ON_BN_CLICKED(IDC_PORT_EXIT, OnExit)
ON_BN_CLICKED(IDC_PORT_HELP, OnHelpButton)
ON_WM_HELPINFO()
ON_WM_PAINT()
END_MESSAGE_MAP()

class WaitDialog : public CDialog {
  public:
    WaitDialog() = default;
};

class SampleApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        Enable3dControls();
        SetHelpFilePath(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1.HLP");

        StartDialog start;
        start.m_printer = u"Office Laser";
        g_run.startResult = start.DoModal();
        if (g_run.startResult != IDC_START_YES) return FALSE;
        g_run.chosen = start.m_printer.str();

        auto* wait = new WaitDialog;
        wait->Create(IDD_WAIT);
        wait->ShowWindow(SW_SHOW);
        wait->UpdateWindow();
        g_run.waitWindow = wait->m_hWnd;

        PortProblemDialog fault;
        g_run.faultResult = fault.DoModal();

        wait->DestroyWindow();
        delete wait;

        CString summary;
        summary.FormatMessage(IDS_SUMMARY, kDriver, start.m_printer + u":[local]");
        g_run.summary = summary.str();
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SampleApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

SampleApp theApp;

}  // namespace
