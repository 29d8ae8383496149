// The family of fault dialogs, the wait dialogs and the file mismatch
// report.
#include "dialogs.h"
#include "network.h"
#include "resource.h"
#include "trouble_shooter.h"

#include "win/wnet.h"

// ---- The family ----

ProblemDialog::ProblemDialog(UINT idd, std::vector<int> buttons, DWORD helpContext, LPCWSTR icon, int iconX,
                             int iconY)
    : CDialog(idd), buttons_(std::move(buttons)), helpContext_(helpContext), icon_(icon), iconX_(iconX),
      iconY_(iconY) {}

// The string resource is the format and insert fills its placeholder. Because insert is declared
// as a plain text pointer, a CString argument is converted before it reaches Format's variable
// arguments.
void ProblemDialog::SetFormatted(int control, UINT id, LPCWSTR insert) {
    CString text;
    text.Format(id, insert);
    SetDlgItemText(control, text);
}

// The index is a place in the constructor's button list, and the control ID found there becomes
// the dialog's result. In PortProblemDialog, for example, OnButton1 ends with IDC_PORT_NO. The
// order of the list and the message map must therefore agree; a handler without an entry makes
// at() throw.
void ProblemDialog::OnButton0() { EndDialog(buttons_.at(0)); }
void ProblemDialog::OnButton1() { EndDialog(buttons_.at(1)); }
void ProblemDialog::OnButton2() { EndDialog(buttons_.at(2)); }

// A help context of 0 means that the dialog has no topic, and the click then does nothing.
void ProblemDialog::OnHelpButton() {
    if (helpContext_) AfxGetApp()->WinHelp(helpContext_);
}

// F1 arrives here. TRUE is returned even without a topic, so the key counts as handled and is not
// passed on.
BOOL ProblemDialog::OnHelpInfo(HELPINFO*) {
    if (helpContext_) AfxGetApp()->WinHelp(helpContext_);
    return TRUE;
}

void ProblemDialog::OnPaint() {
    // The paint object is made even when there is no icon: it marks the window area as painted,
    // and without it Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    // RestartDialog passes a null icon and draws nothing. The position is in client pixels, not in
    // dialog units. A standard icon is shared by the system, so it is not destroyed here.
    if (icon_) dc.DrawIcon(iconX_, iconY_, AfxGetApp()->LoadStandardIcon(icon_));
}

// Only the handlers common to the family are mapped here. The buttons have different IDs in each
// dialog, so each member's own map ties them to OnButton0 to OnButton2 and names this class as its
// base, which is how F1 and painting still arrive here.
BEGIN_MESSAGE_MAP(ProblemDialog, CDialog)
ON_WM_HELPINFO()
ON_WM_PAINT()
END_MESSAGE_MAP()

// Each member's table row: resource, buttons in the order their handlers
// take them, help context, icon and where it is painted.
#define KORV_PROBLEM_CTOR(cls, idd, help, icon, x, y, ...) \
    cls::cls() : ProblemDialog(idd, {__VA_ARGS__}, help, icon, x, y) {}

KORV_PROBLEM_CTOR(SpoolerStoppedDialog, IDD_SPOOLER_STOPPED, 0, IDI_HAND, 20, 33, IDOK)
KORV_PROBLEM_CTOR(RestartDialog, IDD_RESTART, 0, nullptr, 0, 0, IDC_RESTART_WINDOWS, IDC_RETURN_TO_WINDOWS)
KORV_PROBLEM_CTOR(FileMissingDialog, IDD_FILE_MISSING, HIDC_FILE_MISSING, IDI_EXCLAMATION, 20, 23,
                  IDC_FILE_MISSING_CONTINUE, IDC_FILE_MISSING_EXIT)
KORV_PROBLEM_CTOR(PortProblemDialog, IDD_PORT_PROBLEM, HIDC_PORT_PROBLEM, IDI_EXCLAMATION, 20, 23, IDC_PORT_YES,
                  IDC_PORT_NO, IDC_PORT_EXIT)
KORV_PROBLEM_CTOR(MonitorMissingDialog, IDD_MONITOR_MISSING, 0, IDI_EXCLAMATION, 20, 23, IDC_MONITOR_YES,
                  IDC_MONITOR_NO, IDC_MONITOR_EXIT)
KORV_PROBLEM_CTOR(DriverSettingsDialog, IDD_DRIVER_SETTINGS, 0, IDI_EXCLAMATION, 20, 23, IDC_DRIVER_YES,
                  IDC_DRIVER_NO, IDC_DRIVER_EXIT)
KORV_PROBLEM_CTOR(StatusWindowMissingDialog, IDD_STATUS_WINDOW_MISSING, 0, IDI_EXCLAMATION, 20, 23,
                  IDC_STATUS_YES, IDC_STATUS_NO, IDC_STATUS_EXIT)
KORV_PROBLEM_CTOR(BidiDisabledDialog, IDD_BIDI_DISABLED, 0, IDI_EXCLAMATION, 20, 23, IDC_BIDI_YES, IDC_BIDI_NO,
                  IDC_BIDI_EXIT)
KORV_PROBLEM_CTOR(FolderItemMissingDialog, IDD_FOLDER_ITEM_MISSING, 0, IDI_EXCLAMATION, 20, 23, IDC_ITEM_YES,
                  IDC_ITEM_NO, IDC_ITEM_EXIT)
KORV_PROBLEM_CTOR(PortDriverDialog, IDD_PORT_DRIVER, 0, IDI_EXCLAMATION, 20, 13, IDC_PORT_DRIVER_YES,
                  IDC_PORT_DRIVER_NO, IDC_PORT_DRIVER_EXIT)
KORV_PROBLEM_CTOR(UnexpectedErrorDialog, IDD_UNEXPECTED_ERROR, 0, IDI_HAND, 20, 23, IDC_UNEXPECTED_EXIT)
KORV_PROBLEM_CTOR(NoAuthorityDialog, IDD_NO_AUTHORITY, HIDC_NO_AUTHORITY, IDI_EXCLAMATION, 20, 23,
                  IDC_AUTHORITY_CONTINUE, IDC_AUTHORITY_EXIT)
KORV_PROBLEM_CTOR(PrintServerErrorDialog, IDD_PRINT_SERVER_ERROR, HIDC_PRINT_SERVER, IDI_EXCLAMATION, 20, 23,
                  IDC_SERVER_CONTINUE, IDC_SERVER_EXIT)
KORV_PROBLEM_CTOR(NetworkPrinterErrorDialog, IDD_NETWORK_PRINTER_ERROR, HIDC_NETWORK_PRINTER, IDI_EXCLAMATION, 20,
                  23, IDC_NETPRINTER_CONTINUE, IDC_NETPRINTER_EXIT)
KORV_PROBLEM_CTOR(RegistryFixDialog, IDD_REGISTRY_FIX, 0, IDI_EXCLAMATION, 20, 23, IDC_REGFIX_YES, IDC_REGFIX_NO,
                  IDC_REGFIX_EXIT)
KORV_PROBLEM_CTOR(RegistryReinstallDialog, IDD_REGISTRY_REINSTALL, HIDC_REGISTRY_REINSTALL, IDI_EXCLAMATION, 20, 23,
                  IDC_REGREINSTALL_CONTINUE, IDC_REGREINSTALL_EXIT)
KORV_PROBLEM_CTOR(HoldMismatchedDialog, IDD_HOLD_MISMATCHED, 0, IDI_EXCLAMATION, 20, 23, IDC_HOLD_YES, IDC_HOLD_NO,
                  IDC_HOLD_EXIT)
KORV_PROBLEM_CTOR(ProgramFolderMissingDialog, IDD_PROGRAM_FOLDER_MISSING, 0, IDI_EXCLAMATION, 20, 23,
                  IDC_FOLDER_YES, IDC_FOLDER_NO, IDC_FOLDER_EXIT)
KORV_PROBLEM_CTOR(FileMismatchDialog, IDD_FILE_MISMATCH, 0, IDI_EXCLAMATION, 20, 23, IDC_MISMATCH_CONTINUE,
                  IDC_MISMATCH_EXIT)

// Initialisation of the members without texts of their own.
#define KORV_PLAIN_INIT(cls) \
    BOOL cls::OnInitDialog() { return CDialog::OnInitDialog(); }

KORV_PLAIN_INIT(SpoolerStoppedDialog)
KORV_PLAIN_INIT(RestartDialog)
KORV_PLAIN_INIT(MonitorMissingDialog)
KORV_PLAIN_INIT(StatusWindowMissingDialog)
KORV_PLAIN_INIT(BidiDisabledDialog)
KORV_PLAIN_INIT(UnexpectedErrorDialog)
KORV_PLAIN_INIT(NoAuthorityDialog)
KORV_PLAIN_INIT(RegistryFixDialog)
KORV_PLAIN_INIT(HoldMismatchedDialog)
KORV_PLAIN_INIT(ProgramFolderMissingDialog)

BOOL FileMissingDialog::OnInitDialog() {
    // The base initialisation runs first, here and in the other members, and the texts are set
    // afterwards.
    CDialog::OnInitDialog();
    // The caller must set m_text before the dialog is run, since it is read only once, here.
    SetFormatted(IDC_FILE_MISSING_TEXT, IDS_MISSING, m_text);
    // The same string resource, filled with the driver name, also serves RegistryReinstallDialog
    // and FileMismatchDialog, so a change to its wording or placeholder shows in all three.
    SetFormatted(IDC_FILE_MISSING_REINSTALL, IDS_INSTALL_AGAIN, TheTroubleShooter()->szDriverName);
    return TRUE;
}

BOOL PortProblemDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The driver's name, not the port's, is put into this text.
    SetFormatted(IDC_PORT_TEXT, IDS_PORT_INCORRECT, TheTroubleShooter()->szDriverName);
    return TRUE;
}

BOOL DriverSettingsDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The text takes exactly one insert, the driver name; another placeholder in the resource
    // would read an argument that is not passed.
    SetFormatted(IDC_DRIVER_TEXT, IDS_DRIVER_SETTINGS_INCORRECT, TheTroubleShooter()->szDriverName);
    return TRUE;
}

BOOL FolderItemMissingDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The insert is m_text, which the caller sets before running the dialog.
    SetFormatted(IDC_ITEM_TEXT, IDS_FOLDER_ITEM_MISSING, m_text);
    return TRUE;
}

BOOL PortDriverDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Here m_text is the complete message and not an insert: it goes to the control unformatted,
    // so a percent sign in it is shown as it stands.
    SetDlgItemText(IDC_PORT_DRIVER_TEXT, m_text);
    // The service cannot be repaired while the port itself is missing.
    GetDlgItem(IDC_PORT_DRIVER_YES)->EnableWindow(!TheTroubleShooter()->bPortMissingFromDeviceMap);
    return TRUE;
}

BOOL PrintServerErrorDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The server is worked out again from the port text, the same way CheckPrintServer does it, so
    // the message names the server that was asked: a port "\\srv\laser" shows "\\srv". The
    // temporary string lives until the call has returned, so the pointer passed on stays valid.
    SetFormatted(IDC_SERVER_TEXT, IDS_SERVER_UNREACHABLE, NetPrinterPath(TheTroubleShooter()->NetworkPortText()).ServerPart());
    return TRUE;
}

BOOL NetworkPrinterErrorDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // This is the path CheckNetworkShare looked for among the server's shares, so the user sees
    // the very name that was compared.
    SetFormatted(IDC_NETPRINTER_TEXT, IDS_NETWORK_PRINTER_UNREACHABLE, TheTroubleShooter()->szNetworkPath);
    return TRUE;
}

BOOL RegistryReinstallDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The text sits in this dialog's own control, though the string is the shared one that asks
    // with the driver name.
    SetFormatted(IDC_REGREINSTALL_TEXT, IDS_INSTALL_AGAIN, TheTroubleShooter()->szDriverName);
    return TRUE;
}

// This map is searched before those of the base classes, so IDOK goes to OnButton0 and not to
// CDialog's own OK handling. There is no help entry, in keeping with the help context 0 in the
// constructor's row.
BEGIN_MESSAGE_MAP(SpoolerStoppedDialog, ProblemDialog)
ON_BN_CLICKED(IDOK, OnButton0)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(RestartDialog, ProblemDialog)
ON_BN_CLICKED(IDC_RESTART_WINDOWS, OnButton0)
ON_BN_CLICKED(IDC_RETURN_TO_WINDOWS, OnButton1)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(FileMissingDialog, ProblemDialog)
ON_BN_CLICKED(IDC_FILE_MISSING_CONTINUE, OnButton0)
ON_BN_CLICKED(IDC_FILE_MISSING_EXIT, OnButton1)
ON_BN_CLICKED(IDC_FILE_MISSING_HELP, OnHelpButton)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(PortProblemDialog, ProblemDialog)
ON_BN_CLICKED(IDC_PORT_YES, OnButton0)
ON_BN_CLICKED(IDC_PORT_NO, OnButton1)
ON_BN_CLICKED(IDC_PORT_EXIT, OnButton2)
ON_BN_CLICKED(IDC_PORT_HELP, OnHelpButton)
END_MESSAGE_MAP()

#define KORV_YES_NO_EXIT_MAP(cls, yes, no, exit) \
    BEGIN_MESSAGE_MAP(cls, ProblemDialog)        \
    ON_BN_CLICKED(yes, OnButton0)                \
    ON_BN_CLICKED(no, OnButton1)                 \
    ON_BN_CLICKED(exit, OnButton2)               \
    END_MESSAGE_MAP()

KORV_YES_NO_EXIT_MAP(MonitorMissingDialog, IDC_MONITOR_YES, IDC_MONITOR_NO, IDC_MONITOR_EXIT)
KORV_YES_NO_EXIT_MAP(DriverSettingsDialog, IDC_DRIVER_YES, IDC_DRIVER_NO, IDC_DRIVER_EXIT)
KORV_YES_NO_EXIT_MAP(StatusWindowMissingDialog, IDC_STATUS_YES, IDC_STATUS_NO, IDC_STATUS_EXIT)
KORV_YES_NO_EXIT_MAP(BidiDisabledDialog, IDC_BIDI_YES, IDC_BIDI_NO, IDC_BIDI_EXIT)
KORV_YES_NO_EXIT_MAP(FolderItemMissingDialog, IDC_ITEM_YES, IDC_ITEM_NO, IDC_ITEM_EXIT)
KORV_YES_NO_EXIT_MAP(PortDriverDialog, IDC_PORT_DRIVER_YES, IDC_PORT_DRIVER_NO, IDC_PORT_DRIVER_EXIT)
KORV_YES_NO_EXIT_MAP(RegistryFixDialog, IDC_REGFIX_YES, IDC_REGFIX_NO, IDC_REGFIX_EXIT)
KORV_YES_NO_EXIT_MAP(HoldMismatchedDialog, IDC_HOLD_YES, IDC_HOLD_NO, IDC_HOLD_EXIT)

BEGIN_MESSAGE_MAP(UnexpectedErrorDialog, ProblemDialog)
ON_BN_CLICKED(IDC_UNEXPECTED_EXIT, OnButton0)
END_MESSAGE_MAP()

#define KORV_CONTINUE_EXIT_HELP_MAP(cls, cont, exit, help) \
    BEGIN_MESSAGE_MAP(cls, ProblemDialog)                  \
    ON_BN_CLICKED(cont, OnButton0)                         \
    ON_BN_CLICKED(exit, OnButton1)                         \
    ON_BN_CLICKED(help, OnHelpButton)                      \
    END_MESSAGE_MAP()

KORV_CONTINUE_EXIT_HELP_MAP(NoAuthorityDialog, IDC_AUTHORITY_CONTINUE, IDC_AUTHORITY_EXIT, IDC_AUTHORITY_HELP)
KORV_CONTINUE_EXIT_HELP_MAP(PrintServerErrorDialog, IDC_SERVER_CONTINUE, IDC_SERVER_EXIT, IDC_SERVER_HELP)
KORV_CONTINUE_EXIT_HELP_MAP(NetworkPrinterErrorDialog, IDC_NETPRINTER_CONTINUE, IDC_NETPRINTER_EXIT,
                            IDC_NETPRINTER_HELP)
KORV_CONTINUE_EXIT_HELP_MAP(RegistryReinstallDialog, IDC_REGREINSTALL_CONTINUE, IDC_REGREINSTALL_EXIT,
                            IDC_REGREINSTALL_HELP)

// ---- IDD 146 ----

void ProgramFolderMissingDialog::OnYes() {
    // The folder repair runs inside the dialog, for an administrator only;
    // the sequence then looks whether the folder exists.
    TheTroubleShooter()->RepairProgramFolder();
    // Yes is returned whatever the repair achieved, so the result tells the caller what was
    // chosen, not that the folder now exists.
    EndDialog(IDC_FOLDER_YES);
}

// Yes goes to OnYes, which does the repair before closing. No and Exit still use places 1 and 2 of
// the button list, so IDC_FOLDER_YES must keep its place 0 there although OnButton0 is not mapped.
BEGIN_MESSAGE_MAP(ProgramFolderMissingDialog, ProblemDialog)
ON_BN_CLICKED(IDC_FOLDER_YES, OnYes)
ON_BN_CLICKED(IDC_FOLDER_NO, OnButton1)
ON_BN_CLICKED(IDC_FOLDER_EXIT, OnButton2)
END_MESSAGE_MAP()

// ---- IDD 150 ----

BOOL FileMismatchDialog::OnInitDialog() {
    // The message, labels and values are shown just as the caller left them in the members, so
    // they must be filled before the dialog is run.
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_MISMATCH_MESSAGE, m_message);
    SetDlgItemText(IDC_MISMATCH_CURRENT_LABEL, m_currentLabel);
    SetDlgItemText(IDC_MISMATCH_CURRENT_VALUE, m_currentValue);
    SetDlgItemText(IDC_MISMATCH_EXPECTED_LABEL, m_expectedLabel);
    SetDlgItemText(IDC_MISMATCH_EXPECTED_VALUE, m_expectedValue);
    // Only this line is built here, from the shared string and the driver name.
    SetFormatted(IDC_MISMATCH_REINSTALL, IDS_INSTALL_AGAIN, TheTroubleShooter()->szDriverName);
    return TRUE;
}

// The topic follows the kind of report, told by its current label.
DWORD FileMismatchDialog::TopicByLabel() const {
    // Each row pairs the string resource of a label with its help topic. A new kind of report
    // needs a row here, or its Help button and F1 do nothing.
    struct {
        UINT label;
        DWORD topic;
    } static const topics[] = {{IDS_LABEL_CURRENT_VERSION, HIDC_MISMATCH_VERSION},
                               {IDS_CURRENT_SIZE, HIDC_MISMATCH_SIZE},
                               {IDS_LABEL_CURRENT_TIME, HIDC_MISMATCH_TIME}};
    for (const auto& t : topics) {
        CString label;
        label.LoadString(t.label);
        // The texts themselves are compared, so m_currentLabel must have been loaded from the same
        // string resource. A label worded in any other way finds no row, and the first row that
        // matches decides.
        if (label == m_currentLabel) return t.topic;
    }
    // No topic; OnMismatchHelp then opens nothing.
    return 0;
}

void FileMismatchDialog::OnMismatchHelp() {
    // The topic is looked up at each click. The base class's OnHelpButton would not do, because
    // this dialog's constructor row gives it help context 0.
    if (DWORD topic = TopicByLabel()) AfxGetApp()->WinHelp(topic);
}

BOOL FileMismatchDialog::OnMismatchHelpInfo(HELPINFO*) {
    // F1 takes the same path as the Help button, so both open the same topic.
    OnMismatchHelp();
    return TRUE;
}

// The WM_HELP entry is written out because ON_WM_HELPINFO would bind the method named OnHelpInfo.
// As this map is searched before ProblemDialog's, F1 reaches OnMismatchHelpInfo and not the base
// handler.
BEGIN_MESSAGE_MAP(FileMismatchDialog, ProblemDialog)
ON_BN_CLICKED(IDC_MISMATCH_CONTINUE, OnButton0)
ON_BN_CLICKED(IDC_MISMATCH_EXIT, OnButton1)
ON_BN_CLICKED(IDC_MISMATCH_HELP, OnMismatchHelp)
{WM_HELP, 0, 0, 0, AfxSig_bHELPINFO, nullptr, nullptr,
 afx_detail::BHelpInfo<ThisClass>(&ThisClass::OnMismatchHelpInfo)},
END_MESSAGE_MAP()
