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

BOOL IsNetworkModelConnection(HANDLE hPrinter) {
    static const WCHAR* const kModels[] = {u"Velto QMT-A10", u"Velto QMT-A20", u"Velto Tarnel QMT-C40",
                                           u"Velto Tarnel QMT-B30"};
    auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(hPrinter, 2));
    if (!info) return FALSE;
    BOOL answer = FALSE;
    if (info->pPrinterName && info->pPrinterName[0] == u'\\' && info->pPrinterName[1] == u'\\' &&
        info->pDriverName)
        for (const WCHAR* model : kModels)
            if (lstrcmpiW(info->pDriverName, model) == 0) answer = TRUE;
    LocalFree(info);
    return answer;
}
