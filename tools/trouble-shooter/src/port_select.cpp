// The port selection dialog behind the port fault's Yes.
#include "dialogs.h"
#include "resource.h"
#include "trouble_shooter.h"

PortSelectDialog::PortSelectDialog() : CDialog(IDD_PORT_SELECT) {}

void PortSelectDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PORT_LIST, m_ports);
}

BOOL PortSelectDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // NOT BUILT YET: the list of acceptable ports comes with the port
    // checks. Until then the list stays empty and OK is disabled.
    if (m_ports.GetCount() > 0) {
        m_ports.SetCurSel(0);
        GotoDlgCtrl(GetDlgItem(IDOK));
        return FALSE;
    }
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    return TRUE;
}

void PortSelectDialog::OnOK() {
    // NOT BUILT YET: re-pointing the printer comes with the port checks;
    // the chosen text is kept for them.
    int selection = m_ports.GetCurSel();
    if (selection >= 0) m_ports.GetLBText(selection, m_port);
    EndDialog(IDOK);
}
