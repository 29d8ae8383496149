#include "overlay.h"

INT_PTR CALLBACK OverlayDlgProc(HWND hDlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) EndDialog(hDlg, IDCANCEL);
    return FALSE;
}
