// The page settings' links to the overlay, the profiles, the paper table
// and the spooling settings. Loading the overlay's placement and the
// profile selection belongs to their own code; until it is in, a sheet
// starts with no overlay change and no chosen profile.
#include <cstring>

#include "ui_session.h"

void InitOverlaySettings(const DRIVER_DEVMODE* pdm, PPAGE_SETTINGS pSettings, PUI_SESSION pSession) {
    if (pdm)
        pSettings->dmOverlay = *pdm;
    else
        std::memset(&pSettings->dmOverlay, 0, sizeof(pSettings->dmOverlay));
    pSettings->bOverlayChanged = FALSE;
    pSettings->pSession = pSession;
    pSettings->overlay.dwFilePos = ReadOverlayFilePos(pSession->hPrinter);
}

BOOL ApplyOverlayToDevmode(PPAGE_SETTINGS pSettings, PDRIVER_DEVMODE pdm) {
    if (!pSettings || !pSettings->bOverlayChanged) return FALSE;
    pdm->dmPrivate.bOverlay = static_cast<BYTE>(pSettings->overlay.dwFilePos);
    return TRUE;
}

DWORD ReadOverlayFilePos(HANDLE hPrinter) {
    WCHAR name[] = u"OVER-FilePos";
    DWORD type = 0, value = 0, needed = 0;
    if (GetPrinterDataW(hPrinter, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) !=
            ERROR_SUCCESS ||
        needed != sizeof value)
        return 0;
    return value;
}

void LoadProfileSelection(PPAGE_SETTINGS pSettings) {
    pSettings->dwProfilePosition = static_cast<DWORD>(-1);
    pSettings->bProfileModified = FALSE;
}

void SaveProfileSelection(PPAGE_SETTINGS) {}

void ClearProfileState(PPAGE_SETTINGS pSettings) {
    pSettings->pProfileList = nullptr;
    pSettings->phProfileIcons = nullptr;
}

LONG_PTR MarkProfileModified(HWND) { return FALSE; }

// Until the overlay dialog is in, Overlay... changes nothing.
INT_PTR CALLBACK OverlayDlgProc(HWND hDlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) EndDialog(hDlg, IDCANCEL);
    return FALSE;
}

BOOL LoadPaperTableCopy(PPAGE_SETTINGS pSettings) {
    PAPER_TABLE table;
    if (!LoadPaperTable(UiModule(), &table)) return FALSE;
    std::memcpy(pSettings->layout.aPaperTable, table.rows, sizeof(table.rows));
    return TRUE;
}
