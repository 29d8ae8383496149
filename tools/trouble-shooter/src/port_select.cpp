// The port selection behind the port fault's Yes: the ports the printer
// may use, and OK re-pointing the printer at the chosen one.
#include <vector>

#include "dialogs.h"
#include "network.h"
#include "resource.h"
#include "trouble_shooter.h"

PortSelectDialog::PortSelectDialog() : CDialog(IDD_PORT_SELECT) {}

void PortSelectDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORT_LIST, m_ports);
}

bool PortSelectDialog::Offered(LPCWSTR driverName, LPCWSTR port, LPCWSTR monitor) {
    CString name(port ? port : u"");
    // An empty name and a name with two backslashes in a row, as in a network path, are refused
    // before any other test.
    if (name.IsEmpty() || name.Find(u"\\\\") >= 0) return false;
    if (name.Find(u"LPT") >= 0) {
        if (name.Find(u"LPT_USB") >= 0 || name.Find(u"LPT-USB") >= 0) return true;
        int colon = name.ReverseFind(u':');
        // The device map is asked without the colon: "LPT1:" is looked up as "LPT1".
        return InParallelDeviceMap(colon >= 0 ? name.Left(colon) : name);
    }
    // From here on the port is no LPT port, and only the driver named by kDriverGroup2 may use
    // such a port; the comparison respects case.
    if (::lstrcmpW(driverName, kDriverGroup2) != 0) return false;
    if (name.Find(u"USBPRN") >= 0) return true;
    if (UsbPortAcceptable(driverName, name)) return true;
    return monitor && *monitor && MonitorIsCompliant(monitor);
}

BOOL PortSelectDialog::OnInitDialog() {
    // The base call runs DoDataExchange, which ties m_ports to its control; the list cannot be
    // filled before that.
    CDialog::OnInitDialog();
    LPCWSTR driver = TheTroubleShooter()->szDriverName;
    DWORD needed = 0, count = 0;
    ::EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    // The first call gave the size needed. At least one byte is kept, and a failing second call
    // leaves the list empty, which disables OK below.
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (needed && ::EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count)) {
        auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (Offered(driver, ports[i].pPortName, ports[i].pMonitorName))
                m_ports.AddString(ports[i].pPortName);
    }
    if (m_ports.GetCount() > 0) {
        m_ports.SetCurSel(0);
        GotoDlgCtrl(GetDlgItem(IDOK));
        // FALSE tells the dialog manager that the focus was set here; TRUE would let it move the
        // focus to its own default control.
        return FALSE;
    }
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    return TRUE;
}

namespace {

// Points the printer at the port; FALSE when the spooler refuses.
bool RepointPrinter(const CString& printerName, const CString& port) {
    HANDLE printer = nullptr;
    // Changing a printer's settings needs more than the default access, so a user without those
    // rights fails already at the open.
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!::OpenPrinterW(const_cast<LPWSTR>(static_cast<LPCWSTR>(printerName)), &printer, &access))
        return false;
    DWORD needed = 0;
    ::GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    // SetPrinterW at level 2 takes the whole structure, so the present settings are read first and
    // only changed where needed.
    bool ok = needed && ::GetPrinterW(printer, 2, buffer.data(), needed, &needed);
    if (ok) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        // Only the pointer is replaced, so port must live until SetPrinterW has returned, as must
        // the buffer that holds the other strings.
        info->pPortName = const_cast<LPWSTR>(static_cast<LPCWSTR>(port));
        // The security descriptor is left as it is.
        info->pSecurityDescriptor = nullptr;
        ok = ::SetPrinterW(printer, 2, buffer.data(), 0) != FALSE;
    }
    ::ClosePrinter(printer);
    return ok;
}

}  // namespace

void PortSelectDialog::OnOK() {
    TroubleShooterApp* app = TheTroubleShooter();
    int selection = m_ports.GetCurSel();
    // With nothing selected the dialog stays open.
    if (selection < 0) return;
    m_ports.GetLBText(selection, m_port);
    m_port = m_port.Left(MAX_PATH - 1);
    // The trouble shooter's own idea of the port follows the printer only
    // when the spooler took the change.
    if (!RepointPrinter(app->strPrinterName, m_port)) {
        // The caller learns of the refusal by this result, and none of the application's port
        // fields has changed.
        EndDialog(kPortChangeRefused);
        return;
    }
    // The old port's kind is wiped first, so that the branches below set only the flags that fit
    // the new port.
    app->bLptUsbPort = app->bCompliantPort = app->bNetworkPrinter = app->bLptRedirected =
        app->bUsbPort = FALSE;
    // The old name must be saved before the next line replaces it.
    app->strPreviousPortName = app->strPortName;
    app->strPortName = m_port;

    // LPT is tested before USB because a name such as "LPT_USB1" holds both and belongs to this
    // branch.
    if (m_port.Find(u"LPT") >= 0) {
        if (m_port.Find(u"LPT_USB") >= 0 || m_port.Find(u"LPT-USB") >= 0) {
            app->nLptNumber = 0;
            app->bLptUsbPort = TRUE;
        } else {
            int at = m_port.Find(u"LPT");
            app->nLptNumber =
                static_cast<int>(LeadingDecimal(static_cast<LPCWSTR>(m_port) + at + 3));
            CString device;
            device.Format(u"LPT%d", app->nLptNumber);
            // The device is named without a colon. For "LPT2" the lookup reads the user's
            // remembered path of LPT2; if there is one, it lands in szNetworkPath and the port
            // counts as a redirected network printer.
            if (NetPrinterPath(device).PersistentPath(app->szNetworkPath)) {
                app->bNetworkPrinter = TRUE;
                app->bLptRedirected = TRUE;
            }
        }
    } else if (m_port.Find(u"USB") >= 0) {
        app->nLptNumber = 0;
        app->bUsbPort = TRUE;
    } else {
        // A name with neither LPT nor USB got into the list through UsbPortAcceptable or
        // MonitorIsCompliant in Offered.
        app->bCompliantPort = TRUE;
    }
    app->bOtherPort = FALSE;
    EndDialog(IDOK);
}
