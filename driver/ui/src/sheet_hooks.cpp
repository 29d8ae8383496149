// The page settings' links to the paper table and the spooling settings.
#include <cstring>

#include "ui_session.h"

BOOL LoadPaperTableCopy(PPAGE_SETTINGS pSettings) {
    PAPER_TABLE table;
    if (!LoadPaperTable(UiModule(), &table)) return FALSE;
    std::memcpy(pSettings->layout.aPaperTable, table.rows, sizeof(table.rows));
    return TRUE;
}
