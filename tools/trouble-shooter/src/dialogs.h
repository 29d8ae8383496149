// The trouble shooter's dialogs: the family of fault dialogs, the two wait
// dialogs, the start dialog, the port selection, the file mismatch report,
// the result dialog and the write-failed dialog. A fault dialog only shows
// its texts and answers the id of the button pressed; the check sequence
// decides what that means.
#pragma once

#include <vector>

#include "mfc/mfc.h"

// What every fault dialog shares: each button ends it with its own id, Help
// and F1 open its help topic (when it has one), Esc and the close box do
// nothing, the OK command ends it with IDOK, and it paints its system icon.
class ProblemDialog : public CDialog {
public:
    // The text member that a caller fills before DoModal (a file path, a
    // link name or a message).
    CString m_text;

protected:
    ProblemDialog(UINT idd, std::vector<int> buttons, DWORD helpContext, LPCWSTR icon, int iconX, int iconY);
    void OnCancel() override {}
    // Sets control id to the string id with one %s insert.
    void SetFormatted(int control, UINT id, LPCWSTR insert);

    afx_msg void OnButton0();
    afx_msg void OnButton1();
    afx_msg void OnButton2();
    afx_msg void OnHelpButton();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnPaint();

    std::vector<int> buttons_;
    DWORD helpContext_;
    LPCWSTR icon_;
    int iconX_, iconY_;

    DECLARE_MESSAGE_MAP()
};

#define KORV_PROBLEM_DIALOG(cls)  \
    class cls : public ProblemDialog { \
    public:                       \
        cls();                    \
                                  \
    protected:                    \
        BOOL OnInitDialog() override; \
        DECLARE_MESSAGE_MAP()     \
    };

KORV_PROBLEM_DIALOG(SpoolerStoppedDialog)        // IDD 133
KORV_PROBLEM_DIALOG(RestartDialog)               // IDD 135
KORV_PROBLEM_DIALOG(FileMissingDialog)           // IDD 136
KORV_PROBLEM_DIALOG(PortProblemDialog)           // IDD 138
KORV_PROBLEM_DIALOG(MonitorMissingDialog)        // IDD 141
KORV_PROBLEM_DIALOG(DriverSettingsDialog)        // IDD 142
KORV_PROBLEM_DIALOG(StatusWindowMissingDialog)   // IDD 143
KORV_PROBLEM_DIALOG(BidiDisabledDialog)          // IDD 144
KORV_PROBLEM_DIALOG(FolderItemMissingDialog)     // IDD 148
KORV_PROBLEM_DIALOG(PortDriverDialog)            // IDD 151
KORV_PROBLEM_DIALOG(UnexpectedErrorDialog)       // IDD 152
KORV_PROBLEM_DIALOG(NoAuthorityDialog)           // IDD 153
KORV_PROBLEM_DIALOG(PrintServerErrorDialog)      // IDD 154
KORV_PROBLEM_DIALOG(NetworkPrinterErrorDialog)   // IDD 155
KORV_PROBLEM_DIALOG(RegistryFixDialog)           // IDD 158
KORV_PROBLEM_DIALOG(RegistryReinstallDialog)     // IDD 159
KORV_PROBLEM_DIALOG(HoldMismatchedDialog)        // IDD 160

// IDD 146: its Yes creates the program folder first (for an administrator).
class ProgramFolderMissingDialog : public ProblemDialog {
public:
    ProgramFolderMissingDialog();

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnYes();
    DECLARE_MESSAGE_MAP()
};

// IDD 150: version, size and time-stamp reports of one file.
class FileMismatchDialog : public ProblemDialog {
public:
    FileMismatchDialog();
    CString m_message, m_currentLabel, m_currentValue, m_expectedLabel, m_expectedValue;

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnMismatchHelp();
    afx_msg BOOL OnMismatchHelpInfo(HELPINFO* info);
    DWORD TopicByLabel() const;
    DECLARE_MESSAGE_MAP()
};

// IDD 147 and IDD 149: modeless, shown while checks run.
class WaitDialog : public CDialog {
public:
    WaitDialog() = default;
};
class NetworkWaitDialog : public CDialog {
public:
    NetworkWaitDialog() = default;
};

// IDD 137: the port selection behind the port fault's Yes. OK re-points
// the printer and ends with IDOK; when the spooler refuses the change it
// ends with kPortChangeRefused; Cancel with IDCANCEL.
inline constexpr int kPortChangeRefused = IDABORT;
class PortSelectDialog : public CDialog {
public:
    PortSelectDialog();
    CComboBox m_ports;
    CString m_port;
    // Whether the list offers a port (its name and monitor) for a driver.
    static bool Offered(LPCWSTR driverName, LPCWSTR port, LPCWSTR monitor);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
};

// IDD 102: system information, the product's printers, classification.
class StartDialog : public CDialog {
public:
    StartDialog();
    CListBox m_list;
    CString m_printer;
    HICON m_icon = nullptr;
    int m_lptNumber = 0;
    BOOL m_redirected = FALSE;

    // Works out the kind of port of the selected printer into the
    // application's fields.
    void Classify();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void FillList();
    afx_msg void OnYes();
    afx_msg void OnNo();
    afx_msg void OnSelChange();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    DECLARE_MESSAGE_MAP()
};

// IDD 129: the summary, the log, the name to save it under.
class ResultDialog : public CDialog {
public:
    ResultDialog();
    CEdit m_log;
    CButton m_save;
    HICON m_icon = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnSaveClicked();
    afx_msg void OnChangeFileName();
    afx_msg void OnLogFocus();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    DECLARE_MESSAGE_MAP()
};

// IDD 134: the saved log could not be written. Retry 0, Back 1, Cancel 2.
class WriteFailedDialog : public CDialog {
public:
    WriteFailedDialog();

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    afx_msg void OnRetry();
    afx_msg void OnBack();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnPaint();
    DECLARE_MESSAGE_MAP()
};

// ---- Helpers the dialogs and the sequence share ----

// The summary of a run: string 13/14/16 (and 15) for the result flags with
// the port text of the result dialog's rules.
CString ResultSummary();
// The proposed saved log name in directory (with its trailing backslash)
// for the date text yyMMdd: the first of NN = 00 .. 99 that does not
// exist, or 99 when all do.
CString ProposedLogName(const CString& directory, const CString& date);
// The temporary directory with its trailing backslash when it exists, else
// the Windows directory and a backslash.
CString LogDirectory();
