// The start dialog: system information, the product's printers, and the
// classification of the chosen printer's port into the application's
// fields. Yes creates the working log with its header.
#include <vector>

#include "plat/handles.h"
#include "dialogs.h"
#include "resource.h"
#include "sys_util.h"
#include "trouble_shooter.h"

#include "win/wnet.h"

namespace {

// The printers of the local machine and its connections, level 2.
std::vector<BYTE> EnumeratePrinters(DWORD& count) {
    // Asks twice: the first call, without a buffer, only reports the bytes needed, the second
    // fills a buffer of that size. The entries' string pointers point into this same buffer, so a
    // caller must keep the vector for as long as it reads the entries.
    count = 0;
    DWORD needed = 0;
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    ::EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    // Zero bytes means no printers. The second call also fails when the list has grown in between.
    // Either way count goes back to 0, so that callers' loops never touch the empty buffer.
    if (needed == 0 || !::EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) {
        count = 0;
        buffer.clear();
    }
    return buffer;
}

// lstrcmpW compares the whole name and minds case; a null name is no match.
bool IsProductDriver(LPCWSTR driver) {
    return driver && (::lstrcmpW(driver, kDriverGroup1) == 0 || ::lstrcmpW(driver, kDriverGroup2) == 0);
}

// Finds the port's monitor through the spooler's port list and leaves the verdict to
// MonitorIsCompliant. An empty or unreadable list gives false.
bool PortIsCompliant(const CString& port) {
    DWORD needed = 0, count = 0;
    ::EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed);
    if (!::EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count)) return false;
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    bool compliant = false;
    for (DWORD i = 0; i < count; ++i) {
        // No break after a match: should a name be listed more than once, one entry with a
        // compliant monitor is enough.
        if (!ports[i].pPortName || port != ports[i].pPortName) continue;
        if (ports[i].pMonitorName && ports[i].pMonitorName[0] && MonitorIsCompliant(ports[i].pMonitorName))
            compliant = true;
    }
    return compliant;
}

// The local date and time of now as the user's locale writes them.
CString LocalDate(LPCWSTR picture, DWORD flags) {
    // Zeroed first, so a failed format call gives an empty text instead of stray characters.
    WCHAR text[80] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, flags, nullptr, picture, text, 80);
    return text;
}

CString LocalTime() {
    WCHAR text[80] = {};
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, text, 80);
    return text;
}

}  // namespace

// True only when the monitor's key holds KORVCompliant as a DWORD of exactly 3. A missing key, a
// missing value, another type or another number all give false.
bool MonitorIsCompliant(LPCWSTR monitor) {
    CString key = CString(u"System\\CurrentControlSet\\control\\Print\\Monitors") + u"\\" + monitor;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    // size goes in as the room available, 4 bytes; longer data makes the query fail instead of
    // running over value.
    DWORD value = 0, size = sizeof(value), type = 0;
    LONG rc = ::RegQueryValueExW(h, u"KORVCompliant", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_DWORD && value == 3;
}

StartDialog::StartDialog() : CDialog(IDD_START) {}

void StartDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PRINTER_LIST, m_list);
    // Copies the selected text into m_printer on UpdateData(TRUE); Classify looks the printer up
    // by that text.
    DDX_LBString(dx, IDC_PRINTER_LIST, m_printer);
}

BOOL StartDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    SetIcon(m_icon, TRUE);
    SetIcon(m_icon, FALSE);
    CString text;
    text.Format(u"%ld", static_cast<long>(SysUtil::GetFreeDiskSpaceMB()));
    SetDlgItemText(IDC_DISK_SPACE, text);
    // Bytes to KB: 536870912 bytes are shown as 524288.
    text.Format(u"%ld", static_cast<long>(SysUtil::GetFreePhysicalMemory() / 1024));
    SetDlgItemText(IDC_FREE_MEMORY, text);
    // Yes stays disabled until FillList has found at least one printer, so OnYes has a selection
    // to work with.
    GetDlgItem(IDC_START_YES)->EnableWindow(FALSE);
    FillList();
    return TRUE;
}

void StartDialog::FillList() {
    m_list.ResetContent();
    DWORD count = 0;
    std::vector<BYTE> buffer = EnumeratePrinters(count);
    auto* printers = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pPrinterName && IsProductDriver(printers[i].pDriverName))
            m_list.AddString(printers[i].pPrinterName);
    if (m_list.GetCount() > 0) {
        GetDlgItem(IDC_START_YES)->EnableWindow(TRUE);
        // Selecting from code sends no LBN_SELCHANGE, so Classify does not run for this first
        // entry; OnYes therefore calls it itself.
        m_list.SetCurSel(0);
    }
}

// Looks the selected printer up afresh, works out its port text and then sorts that text into the
// flags that RunChecks branches on.
void StartDialog::Classify() {
    TroubleShooterApp* app = TheTroubleShooter();
    UpdateData(TRUE);
    // Runs again on each selection change and on Yes, so the flags of the printer chosen before
    // must be cleared first.
    app->bLptUsbPort = app->bCompliantPort = app->bOtherPort = FALSE;
    app->bNetworkPrinter = app->bLptRedirected = app->bUsbPort = app->bConnection = FALSE;
    BOOL redirected = FALSE;

    DWORD count = 0;
    std::vector<BYTE> buffer = EnumeratePrinters(count);
    auto* printers = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    CString port;
    for (DWORD i = 0; i < count; ++i) {
        if (!printers[i].pPrinterName || m_printer != printers[i].pPrinterName) continue;
        ::lstrcpynW(app->szDriverName, printers[i].pDriverName ? printers[i].pDriverName : u"", MAX_PATH);
        // A server name marks a connection, and the port text becomes the share path. Server
        // "\\PS1" with share "Laser" gives strServerName "PS1" and port "\\PS1\Laser".
        if (printers[i].pServerName && printers[i].pServerName[0]) {
            app->bConnection = TRUE;
            CString server = printers[i].pServerName;
            app->strServerName = server.Left(2) == u"\\\\" ? server.Mid(2) : server;
            port = server + u"\\" + (printers[i].pShareName ? printers[i].pShareName : u"");
        } else {
            port = printers[i].pPortName ? printers[i].pPortName : u"";
        }
        break;
    }
    app->strPortName = port;

    // LPT is tested before USB because a name such as "LPT_USB1" contains both and belongs in this
    // branch.
    int lpt = port.Find(u"LPT");
    if (lpt >= 0) {
        if (port.Find(u"LPT_USB") >= 0 || port.Find(u"LPT-USB") >= 0) app->bLptUsbPort = TRUE;
        // Four characters drop the colon: "LPT1:" becomes "LPT1" and the loop below yields 1.
        // "LPT_USB1" becomes "LPT_", which has no digit at the fourth place, and yields 0.
        CString device = port.Mid(lpt, 4);  // "LPTn"
        m_lptNumber = 0;
        for (int i = 3; i < device.GetLength() && device.GetAt(i) >= u'0' && device.GetAt(i) <= u'9'; ++i)
            m_lptNumber = m_lptNumber * 10 + (device.GetAt(i) - u'0');
        WCHAR remote[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        DWORD error = ::WNetGetConnectionW(device, remote, &length);
        // ERROR_CONNECTION_UNAVAIL means a remembered connection that is not up at the moment; the
        // port still counts as redirected to a network path.
        if (error == NO_ERROR || error == ERROR_CONNECTION_UNAVAIL) {
            ::lstrcpynW(app->szNetworkPath, remote, MAX_PATH);
            app->bNetworkPrinter = TRUE;
            redirected = TRUE;
        } else {
            app->bNetworkPrinter = FALSE;
        }
    } else if (port.Find(u"USB") >= 0) {
        app->bUsbPort = TRUE;
        m_lptNumber = 0;
    } else if (port.Find(u'\\') >= 0) {
        m_lptNumber = 0;
        app->bNetworkPrinter = TRUE;
        ::lstrcpynW(app->szNetworkPath, port, MAX_PATH);
    } else {
        m_lptNumber = 0;
        // Counts as another port until its monitor says otherwise: compliant and other exclude
        // each other.
        app->bOtherPort = TRUE;
        app->bNetworkPrinter = FALSE;
        if (PortIsCompliant(port)) {
            app->bCompliantPort = TRUE;
            app->bOtherPort = FALSE;
        }
    }
    m_redirected = redirected;
    app->bLptRedirected = redirected;
}

// Classify has to come first, as the header and the help file below read the fields it fills. The
// log must exist before EndDialog, because RunChecks starts writing to it as soon as the dialog
// closes.
void StartDialog::OnYes() {
    TroubleShooterApp* app = TheTroubleShooter();
    Classify();

    // A fresh working log: an old one goes, the new one is made exclusively
    // so that nothing planted under its name is written through.
    ::DeleteFileW(app->szTempLogPath);
    HANDLE log = ::CreateFileW(app->szTempLogPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    // Closed at once: the handle shares reading only, so while it was open AppendLogLine could not
    // open the file for writing.
    if (log != INVALID_HANDLE_VALUE) ::CloseHandle(log);

    app->strPrinterName = m_printer;

    // A local port gets the IDS_LOCAL text, a redirected one its target, as in
    // "LPT2:[\\PS1\Laser]". A connection's port text is already the share path and stays as it is.
    CString portText = app->strPortName;
    if (!app->bNetworkPrinter) {
        CString local;
        local.LoadString(IDS_LOCAL);
        portText += local;
    } else if (app->bLptRedirected) {
        portText += CString(u"[") + app->szNetworkPath + u"]";
    }
    CString line;
    line.FormatMessage(IDS_LOG_HEADER, app->szDriverName, portText, LocalDate(nullptr, DATE_SHORTDATE), LocalTime());
    SysUtil::AppendLogLine(app->szTempLogPath, line + u"\r\n");

    struct {
        UINT label, unit;
        int control;
    } const rows[] = {{IDS_FREE_DISK_SPACE, IDS_MB, IDC_DISK_SPACE}, {IDS_FREE_MEMORY, IDS_KB, IDC_FREE_MEMORY}};
    for (const auto& row : rows) {
        CString label, unit, value;
        label.LoadString(row.label);
        unit.LoadString(row.unit);
        // Read back from the dialog's controls, so the log shows the same figures the user saw.
        GetDlgItemText(row.control, value);
        value = value.Left(32);
        line.Format(u"%s: %s%s", label, value, unit);
        SysUtil::AppendLogLine(app->szTempLogPath, line + u"\r\n");
    }

    // Replaces the help file that PreparePaths set before a printer was known.
    app->SetHelpFilePath(ModelHelpFile(app->szDriverName));
    EndDialog(IDC_START_YES);
}

// RunChecks goes on only for IDC_START_YES; this result ends the run without a summary.
void StartDialog::OnNo() { EndDialog(IDC_START_NO); }

void StartDialog::OnSelChange() { Classify(); }

// TRUE reports the F1 request as handled, so nothing further is opened for it.
BOOL StartDialog::OnHelpInfo(HELPINFO*) { return TRUE; }

void StartDialog::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect rect;
    GetClientRect(&rect);
    // Centres the icon, with the 1 rounding an odd remainder up: a width of 37 and an icon of 32
    // give (37 - 32 + 1) / 2 = 3.
    int x = (rect.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rect.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_icon);
}

HCURSOR StartDialog::OnQueryDragIcon() { return static_cast<HCURSOR>(m_icon); }

BEGIN_MESSAGE_MAP(StartDialog, CDialog)
ON_BN_CLICKED(IDC_START_YES, OnYes)
ON_BN_CLICKED(IDC_START_NO, OnNo)
ON_LBN_SELCHANGE(IDC_PRINTER_LIST, OnSelChange)
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()
