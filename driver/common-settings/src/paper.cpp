// The paper table resource, the custom form slots and the lookups over them.
#include <cstring>
#include <utility>

#include "korv/settings.h"
#include "windows.h"

namespace {

// Looks up paper rows in a table resource and derives sheet dimensions, the paper list and the
// scale for several pages per sheet. Each lookup loads a fresh copy of the table, finds the row by
// code with the top bit masked off, and overlays the size from the record's custom form slot when
// the row stands for one. The changes go to a local row, so the resource and the slots stay as
// they are. A table that fails to load leads to a neutral answer, such as 100 percent or unchanged
// dimensions.
const PAPER_TABLE_ENTRY* FindRow(const PAPER_TABLE& table, SHORT code) {
    const SHORT wanted = SHORT(code & 0x7FFF);
    for (const PAPER_TABLE_ENTRY& row : table.rows)
        if (row.code == wanted) return &row;
    return nullptr;
}

// A slot size in 0.1 mm.
int SlotTenthsMm(WORD value, WORD unit) { return unit ? MulDivInt(value, 254, 1000) : value; }

}  // namespace

BOOL LoadPaperTable(HMODULE hModule, PPAPER_TABLE pTable) {
    HRSRC info = FindResourceW(hModule, MAKEINTRESOURCEW(PAPER_TABLE_RESOURCE_ID),
                               MAKEINTRESOURCEW(PAPER_TABLE_RESOURCE_TYPE));
    if (!info) return FALSE;
    // The copy below takes a whole PAPER_TABLE, so a shorter resource is refused before it can be
    // read past its end.
    if (SizeofResource(hModule, info) < sizeof(PAPER_TABLE)) return FALSE;
    HGLOBAL data = LoadResource(hModule, info);
    if (!data) return FALSE;
    const void* bytes = LockResource(data);
    if (!bytes) return FALSE;
    std::memcpy(pTable, bytes, sizeof(PAPER_TABLE));
    // Callers index rows with this value unchecked, so one past the last row becomes 0.
    if (pTable->defaultIndex >= PAPER_TABLE_ROWS) pTable->defaultIndex = 0;
    return TRUE;
}

// A row stands for a custom form by its code or by its string id; either yields slot 0 to 2.
// Callers use the result as an index into aCustomForms and must test for -1 first.
int PaperEntryFormSlot(const PAPER_TABLE_ENTRY* pEntry) {
    if (pEntry->code >= PAPER_CODE_FORM1 && pEntry->code <= PAPER_CODE_FORM3)
        return pEntry->code - PAPER_CODE_FORM1;
    if (pEntry->stringId >= IDS_FORM1_PAPER && pEntry->stringId <= IDS_FORM1_PAPER + 2)
        return pEntry->stringId - IDS_FORM1_PAPER;
    return -1;
}

// Changes pdmCurrent as well as answering: for an unknown code it stores the table's default paper
// there. If the table cannot be loaded, the code is accepted unchecked.
BOOL IsPaperSizeSupported(HMODULE hModule, PDRIVER_DEVMODE pdmCurrent, const DEVMODEW* pdmIn) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return TRUE;
    if (FindRow(table, pdmIn->dmPaperSize)) return TRUE;
    pdmCurrent->dmPublic.dmPaperSize = table.rows[table.defaultIndex].code;
    return FALSE;
}

// The casts to SHORT need sizes up to 0x7FFF, a limit that SanitizeDevmodePrivate enforces on the
// slots. Margins and printable area of the row are not touched.
void SetPaperEntryFromSlot(PPAPER_TABLE_ENTRY pEntry, const CUSTOM_FORM_SLOT* pSlot) {
    pEntry->width = SHORT(pSlot->cx);
    pEntry->height = SHORT(pSlot->cy);
    pEntry->unit = pSlot->unit ? PAPER_UNIT_INCH_1000 : PAPER_UNIT_MM_10;
}

void SetDevmodePaperDimensions(HMODULE hModule, PDRIVER_DEVMODE pdm) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return;
    const PAPER_TABLE_ENTRY* found = FindRow(table, pdm->dmPublic.dmPaperSize);
    if (!found) return;
    PAPER_TABLE_ENTRY row = *found;
    const int slot = PaperEntryFormSlot(&row);
    if (slot >= 0) SetPaperEntryFromSlot(&row, &pdm->dmPrivate.aCustomForms[slot]);
    int width = row.width, height = row.height;
    if (pdm->dmPublic.dmOrientation == DMORIENT_LANDSCAPE) std::swap(width, height);
    // The row's unit serves as the divisor, as units per inch, and 254 is an inch in tenths of a
    // millimetre. A width of 8500 thousandths gives 8500 * 254 / 1000 = 2159.
    pdm->dmPublic.dmPaperWidth = SHORT(MulDivInt(width, 254, row.unit));
    pdm->dmPublic.dmPaperLength = SHORT(MulDivInt(height, 254, row.unit));
}

// Returns a LocalAlloc block with one entry per table row, which the caller has to free. On
// failure the result is null and pCount is not written.
PPAPER_LIST_ENTRY BuildPaperList(HMODULE hModule, PDWORD pCount, const DRIVER_DEVMODE* pdm) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return nullptr;
    auto* list = static_cast<PPAPER_LIST_ENTRY>(
        LocalAlloc(LPTR, sizeof(PAPER_LIST_ENTRY) * PAPER_TABLE_ROWS));
    if (!list) return nullptr;
    const bool asUser = (pdm->dmPrivate.dwAppFlags & APPFLAG_CUSTOM_AS_USER_PAPER) != 0;
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i) {
        PAPER_TABLE_ENTRY row = table.rows[i];
        PAPER_LIST_ENTRY& e = list[i];
        const int slot = PaperEntryFormSlot(&row);
        e.code = WORD(row.code);
        e.stringId = WORD(row.stringId);
        if (slot >= 0) {
            const CUSTOM_FORM_SLOT& s = pdm->dmPrivate.aCustomForms[slot];
            SetPaperEntryFromSlot(&row, &s);
            CopyStringN(e.name, s.name, 32);
            // Under this flag the form rows share one code, so the code alone no longer tells the
            // slots apart.
            if (asUser) e.code = PAPER_CODE_USER;
        } else {
            LoadStringW(hModule, UINT(WORD(row.stringId)), e.name, 32);
        }
        // Micrometres: 1/1000 inch x 25.4, 0.1 mm x 100.
        if (row.unit == PAPER_UNIT_INCH_1000) {
            // 8500 thousandths of an inch become 215900 micrometres; below, 2100 tenths of a
            // millimetre become 210000. The WORD casts read the stored 16 bits as unsigned.
            e.width = MulDivInt(WORD(row.width), 254, 10);
            e.height = MulDivInt(WORD(row.height), 254, 10);
        } else {
            e.width = MulDivInt(WORD(row.width), 1000, 10);
            e.height = MulDivInt(WORD(row.height), 1000, 10);
        }
        e.leftMargin = row.leftMargin;
        e.topMargin = row.topMargin;
    }
    *pCount = PAPER_TABLE_ROWS;
    return list;
}

// Brings the printable area and the margins to the record's resolution, then leaves the fitting to
// NupReductionPercent. An unknown paper gives 100.
SHORT GetNupReductionScale(HMODULE hModule, const DRIVER_DEVMODE* pdm) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return 100;
    const PAPER_TABLE_ENTRY* found = FindRow(table, pdm->dmPublic.dmPaperSize);
    if (!found) return 100;
    PAPER_TABLE_ENTRY row = *found;
    const int slot = PaperEntryFormSlot(&row);
    if (slot >= 0) {
        const CUSTOM_FORM_SLOT& s = pdm->dmPrivate.aCustomForms[slot];
        SetPaperEntryFromSlot(&row, &s);
        row.leftMargin = 60;
        row.topMargin = 60;
        // A form has no printable area in the table, so it is worked out in dots at 300 per inch.
        // A width of 2100 gives 2480 dots, less 121 leaves 2359.
        row.printableWidth = SHORT(MulDivInt(SlotTenthsMm(s.cx, s.unit), 300, 254) - 121);
        row.printableHeight = SHORT(MulDivInt(SlotTenthsMm(s.cy, s.unit), 300, 254) - 121);
    }
    const bool landscape = pdm->dmPublic.dmOrientation == DMORIENT_LANDSCAPE;
    if (landscape) {
        // Size, printable area and margins must turn together, otherwise the margins would be
        // taken from the wrong sides.
        std::swap(row.width, row.height);
        std::swap(row.printableWidth, row.printableHeight);
        std::swap(row.leftMargin, row.topMargin);
    }
    // A record that says DMRES_HIGH or MEDIUM means that many dots per inch.
    const int d = ResolutionToDpi(pdm->dmPublic.dmPrintQuality);
    // Continuing the example at 600 dots per inch, 2359 doubles to 4718 and less 1 is 4717.
    const int w = SHORT(MulDivInt(row.printableWidth, d, 300) - 1);
    const int h = SHORT(MulDivInt(row.printableHeight, d, 300) - 1);
    const int L = MulDivInt(row.leftMargin, d, 300);
    const int T = MulDivInt(row.topMargin, d, 300);
    return NupReductionPercent(w, h, L, T, pdm->dmPrivate.wPagesPerSheet, landscape);
}

// Compares a cell of the sheet with the full page in both directions and takes the tighter
// percentage. Index 1 splits the sheet in two, 2 into 2 x 2, 3 into 4 x 2 and 4 into 3 x 3; other
// values give 100.
SHORT NupReductionPercent(int w, int h, int L, int T, int pagesIndex, BOOL bLandscape) {
    if (w <= 0 || h <= 0) return 100;  // nothing printable to divide by
    const bool landscape = bLandscape != FALSE;
    int a = 100, b = 100;
    switch (pagesIndex) {
        case 1:
            if (landscape) {
                a = (w / 2 - L) * 100 / h;
                b = h * 100 / w;
            } else {
                // Two portrait pages lie turned, one above the other, so half the height is set
                // against the page width. With w = 4717, h = 6771 and T = 120, a is 326500 / 4717
                // = 69 and b is also 69.
                a = (h / 2 - T) * 100 / w;
                b = w * 100 / h;
            }
            break;
        case 2:
            a = (w / 2 - L) * 100 / w;
            b = (h / 2 - T) * 100 / h;
            break;
        case 3:
            if (landscape) {
                // Eight pages are turned as well: the long side is cut into four after six margins
                // are taken off, the short side into two.
                a = ((w - 6 * L) / 4) * 100 / h;
                b = (h / 2 - T) * 100 / w;
            } else {
                a = ((h - 6 * T) / 4) * 100 / w;
                b = (w / 2 - L) * 100 / h;
            }
            break;
        case 4:
            a = ((w - 4 * L) / 3) * 100 / w;
            b = ((h - 4 * T) / 3) * 100 / h;
            break;
        default:
            return 100;
    }
    const int n = a < b ? a : b;
    // Margins that eat a whole cell leave no usable reduction: keep the page.
    if (n <= 0) return 100;
    return SHORT(n > 100 ? 100 : n);
}

// The name is cut to CUSTOM_FORM_NAME_CUT characters before the copy, so a larger buffer does not
// bring back more of it.
BOOL LoadCustomFormName(HMODULE hModule, LPWSTR pBuffer, int cchBuffer, int slot) {
    if (slot < 0 || slot >= CUSTOM_FORM_SLOTS || cchBuffer <= 0) return FALSE;
    WCHAR name[CUSTOM_FORM_NAME_CHARS] = {};
    LoadStringW(hModule, IDS_CUSTOM_FORM1 + slot, name, CUSTOM_FORM_NAME_CHARS);
    name[CUSTOM_FORM_NAME_CUT] = 0;
    CopyStringN(pBuffer, name, cchBuffer);
    return TRUE;
}

BOOL GetCustomPaperValueName(LPWSTR pBuffer, int cchBuffer, int slot) {
    static const WCHAR* const kNames[CUSTOM_FORM_SLOTS] = {u"CustomPaperName1", u"CustomPaperName2",
                                                           u"CustomPaperName3"};
    if (slot < 0 || slot >= CUSTOM_FORM_SLOTS) return FALSE;
    CopyStringN(pBuffer, kNames[slot], cchBuffer);
    // A short buffer receives a cut name but the result is FALSE, so the caller does not use it as
    // a key. The names have 16 characters and need room for 17.
    return cchBuffer > lstrlenW(kNames[slot]);
}
