// The page settings' links to the profiles, the paper table and the
// spooling settings. The profile selection belongs to its own code; until
// it is in, a sheet starts with no chosen profile.
#include <cstring>

#include "ui_session.h"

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

BOOL LoadPaperTableCopy(PPAGE_SETTINGS pSettings) {
    PAPER_TABLE table;
    if (!LoadPaperTable(UiModule(), &table)) return FALSE;
    std::memcpy(pSettings->layout.aPaperTable, table.rows, sizeof(table.rows));
    return TRUE;
}
