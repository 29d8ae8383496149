// Page geometry: where and how large the page and the sheet are in device
// dots, the scale, and where each page of a pages-per-sheet sheet goes.
#include <utility>

#include "korv/output_size.h"
#include "korv/settings.h"
#include "pdev.h"

namespace {

namespace os = korv::output_size;

// Placement flags by layout (2, 4, 8, 9), page orientation (portrait,
// landscape), page order and logical page.
constexpr WORD kPlace2[4][2] = {{0, 1}, {1, 0}, {0, 1}, {1, 0}};
// Indexed by orientation, order and page. Portrait with order 0 reads {0, 2, 1, 3}: page 2 carries
// PLACE_ADD_X, page 3 PLACE_ADD_Y and page 4 both.
constexpr WORD kPlace4[2][4][4] = {
    {{0, 2, 1, 3}, {2, 0, 3, 1}, {0, 1, 2, 3}, {2, 3, 0, 1}},
    {{0, 1, 2, 3}, {1, 0, 3, 2}, {0, 2, 1, 3}, {1, 3, 0, 2}},
};
// The high bits choose the quarter down the sheet: 0x43 is PLACE_Y_QUARTER_2 with both add bits,
// 0x81 is PLACE_Y_QUARTER_3 with PLACE_ADD_Y alone.
constexpr WORD kPlace8[2][4][8] = {
    {{0, 0x21, 0x41, 0x81, 2, 0x23, 0x43, 0x83},
     {0x81, 0x41, 0x21, 0, 0x83, 0x43, 0x23, 2},
     {0, 2, 0x21, 0x23, 0x41, 0x43, 0x81, 0x83},
     {0x81, 0x83, 0x41, 0x43, 0x21, 0x23, 0, 2}},
    {{0, 2, 0x21, 0x23, 0x41, 0x43, 0x81, 0x83},
     {2, 0, 0x23, 0x21, 0x43, 0x41, 0x83, 0x81},
     {0, 0x21, 0x41, 0x81, 2, 0x23, 0x43, 0x83},
     {2, 0x23, 0x43, 0x83, 0, 0x21, 0x41, 0x81}},
};
// Here the quarter bits count thirds: 0x423 is two thirds in x and one third in y, with both add
// bits.
constexpr WORD kPlace9[2][4][9] = {
    {{0, 0x202, 0x402, 0x21, 0x223, 0x423, 0x41, 0x243, 0x443},
     {0x402, 0x202, 0, 0x423, 0x223, 0x21, 0x443, 0x243, 0x41},
     {0, 0x21, 0x41, 0x202, 0x223, 0x243, 0x402, 0x423, 0x443},
     {0x402, 0x423, 0x443, 0x202, 0x223, 0x243, 0, 0x21, 0x41}},
    {{0, 0x21, 0x41, 0x202, 0x223, 0x243, 0x402, 0x423, 0x443},
     {0x41, 0x21, 0, 0x243, 0x223, 0x202, 0x443, 0x423, 0x402},
     {0, 0x202, 0x402, 0x21, 0x223, 0x423, 0x41, 0x243, 0x443},
     {0x41, 0x243, 0x443, 0x21, 0x223, 0x423, 0, 0x202, 0x402}},
};

// 0.1 mm to 300-dpi dots, truncating.
SHORT TenthsMmTo300(long v) { return SHORT(v * 300 / 254); }

// The top bit of the code is ignored, so 0x8009 finds the row whose code is 9. Answers -1 when no
// row matches.
int FindRowByCode(const PAPER_TABLE_ENTRY* rows, SHORT code) {
    const SHORT wanted = SHORT(code & 0x7FFF);
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i)
        if (rows[i].code == wanted) return i;
    return -1;
}

void SwapToLandscape(PAPER_TABLE_ENTRY& row) {
    std::swap(row.width, row.height);
    std::swap(row.printableWidth, row.printableHeight);
    std::swap(row.leftMargin, row.topMargin);
}

// A row mixes units: the paper size is in the row's own unit, the printable area and margins are
// in 300-dpi dots. A printable width of 2400 at 600 dpi gives 2400 * 600 / 300 - 1 = 4799.
PAPER_GEOMETRY ToDeviceDots(const PAPER_TABLE_ENTRY& row, SHORT R) {
    PAPER_GEOMETRY g{};
    g.code = row.code;
    g.paperNumber = row.paperNumber;
    g.stringId = row.stringId;
    // A row without a positive unit counts as tenths of a millimetre, which also keeps the
    // divisions below from dividing by zero.
    const int unit = row.unit > 0 ? row.unit : PAPER_UNIT_MM_10;
    g.unit = R;
    g.width = SHORT(long(row.width) * R / unit);
    g.height = SHORT(long(row.height) * R / unit);
    g.printableWidth = SHORT(long(row.printableWidth) * R / 300 - 1);
    g.printableHeight = SHORT(long(row.printableHeight) * R / 300 - 1);
    g.leftMargin = SHORT(long(row.leftMargin) * R / 300);
    g.topMargin = SHORT(long(row.topMargin) * R / 300);
    return g;
}

}  // namespace

// pRows must have room for PAPER_TABLE_ROWS entries. Nothing is written to it when the table
// cannot be loaded.
BOOL ReadPaperGeometryTable(HMODULE hModule, PAPER_TABLE_ENTRY* pRows, const DRIVER_DEVMODE* pdm) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return FALSE;
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i) {
        PAPER_TABLE_ENTRY& row = pRows[i] = table.rows[i];
        if (row.code < PAPER_CODE_FORM1 || row.code > PAPER_CODE_FORM3) continue;
        const CUSTOM_FORM_SLOT& slot = pdm->dmPrivate.aCustomForms[row.code - PAPER_CODE_FORM1];
        row.width = SHORT(slot.cx);
        row.height = SHORT(slot.cy);
        // The size stays in the slot's unit, which the row records for ToDeviceDots. The printable
        // area is turned into 300-dpi dots at once, as in the other rows: 2100 tenths of a
        // millimetre become 2480.
        row.unit = slot.unit == 1 ? PAPER_UNIT_INCH_1000 : PAPER_UNIT_MM_10;
        const os::Area area = os::SlotPrintableArea(slot);
        row.printableWidth = TenthsMmTo300(area.width);
        row.printableHeight = TenthsMmTo300(area.height);
        row.leftMargin = TenthsMmTo300(area.left);
        row.topMargin = TenthsMmTo300(area.top);
    }
    return TRUE;
}

// FALSE has two causes: the default row is row 1, or the table could not be read.
BOOL IsPaperTableMetric(HMODULE hModule) {
    PAPER_TABLE table;
    if (!LoadPaperTable(hModule, &table)) return FALSE;
    return table.defaultIndex != 1;
}

SHORT GetBandHeight(SHORT resolution) { return resolution == 600 ? BAND_HEIGHT_600 : BAND_HEIGHT_OTHER; }

SHORT PagesPerSheetFromCode(SHORT code) {
    static constexpr SHORT kPages[5] = {1, 2, 4, 8, 9};
    return (code >= 0 && code < 5) ? kPages[code] : 1;
}

SHORT ComputeNupReduction(const PAPER_GEOMETRY* pPage, SHORT nupCode, BOOL bLandscape) {
    return NupReductionPercent(pPage->printableWidth, pPage->printableHeight, pPage->leftMargin,
                               pPage->topMargin, nupCode, bLandscape);
}

// Needs the settings copy, orientation and resolution of the instance to be set beforehand. It
// also writes back to the settings: the scale and, for a known paper, the output row and last
// paper code.
BOOL ComputePageGeometry(PDEV* ppdev) {
    DRIVER_DEVMODE& dm = ppdev->dm;
    DEVMODE_PRIVATE& priv = dm.dmPrivate;
    PAPER_TABLE_ENTRY rows[PAPER_TABLE_ROWS];
    if (!ReadPaperGeometryTable(ppdev->hModule, rows, &dm)) return FALSE;

    const bool appScale = (priv.dwAppFlags & APPFLAG_APP_SCALE) != 0;
    int S = appScale ? dm.dmPublic.dmScale : priv.wManualScale;
    const bool nupOn = priv.wPagesPerSheet != 0;
    const bool manualOff = priv.dwManualScaling == 0;

    int pageRow, outputRow;
    const int P = FindRowByCode(rows, dm.dmPublic.dmPaperSize);
    // An unknown paper code puts page and output on the same default row. The requested scale
    // stays, and the remembered paper fields are not touched.
    if (P < 0) {
        PAPER_TABLE table;
        pageRow = outputRow = LoadPaperTable(ppdev->hModule, &table) ? table.defaultIndex : PAPER_DEFAULT_ROW;
    } else {
        // A manual scale stands only when manual scaling is on and there is one page per sheet.
        // Otherwise it is replaced, by the fitted scale here or by 100 when page and output are
        // the same paper.
        if (priv.dwFitToOutputSize == 1) {
            if (nupOn || manualOff)
                S = os::ComputeOutputSizeScale(dm, P, priv.wOutputPaperIndex);
        } else {
            priv.wOutputPaperIndex = SHORT(P);
            if (nupOn || manualOff) S = 100;
        }
        priv.wLastPaperSize = rows[P].code;
        pageRow = P;
        outputRow = priv.wOutputPaperIndex;
    }
    // The output row may come from a stored index, so it is checked before it is used on the
    // table.
    if (outputRow < 0 || outputRow >= PAPER_TABLE_ROWS) outputRow = pageRow;
    // Scales come from records that may be damaged; keep them in range.
    if (S < os::kMinPercent || S > 400) S = 100;

    PAPER_TABLE_ENTRY page = rows[pageRow], output = rows[outputRow];
    const BOOL landscape = ppdev->bLandscape;
    // Only the local copies are turned. From here on, width runs along the x axis of the page as
    // it is read.
    if (landscape) {
        SwapToLandscape(page);
        SwapToLandscape(output);
    }
    const SHORT R = ppdev->wResolution;
    ppdev->pagePaper = ToDeviceDots(page, R);
    ppdev->outputPaper = ToDeviceDots(output, R);

    const SHORT N = ComputeNupReduction(&ppdev->pagePaper, priv.wPagesPerSheet, landscape);
    // The two percentages multiply: 80 with a reduction of 50 gives 40. Truncation could reach 0,
    // hence the floor of 1 below.
    int scale = nupOn ? S * N / 100 : S;
    if (scale < 1) scale = 1;
    ppdev->wScale = SHORT(scale);
    ppdev->ulLogicalDpi = ULONG(scale * R / 100);
    // S is stored without the pages-per-sheet reduction. Storing the combined scale would apply
    // the reduction again on the next run.
    if (appScale)
        dm.dmPublic.dmScale = SHORT(S);
    else
        priv.wManualScale = SHORT(S);

    ppdev->wNupCode = priv.wPagesPerSheet;
    ppdev->wPagesPerSheet = PagesPerSheetFromCode(priv.wPagesPerSheet);
    static_assert(offsetof(DEVMODE_PRIVATE, wOrder9Up) - offsetof(DEVMODE_PRIVATE, wOrder2Up) == 6);
    const SHORT orders[4] = {priv.wOrder2Up, priv.wOrder4Up, priv.wOrder8Up, priv.wOrder9Up};
    ppdev->wNupOrder = nupOn ? orders[priv.wPagesPerSheet - 1] : 0;
    // Two or eight pages sit on a sheet turned against them: two portrait pages lie side by side
    // on a landscape sheet.
    const bool inverted = ppdev->wPagesPerSheet == 2 || ppdev->wPagesPerSheet == 8;
    ppdev->bSheetLandscape = inverted ? !landscape : landscape;

    // The sheet as it lies in the printer: portrait order whatever the page.
    const PAPER_GEOMETRY& out = ppdev->outputPaper;
    // The output paper was swapped for landscape above, so width and height are crossed again to
    // get the sheet's portrait order.
    ppdev->wOutputCx = landscape ? out.printableHeight : out.printableWidth;
    ppdev->wOutputCy = landscape ? out.printableWidth : out.printableHeight;
    ppdev->wOutputLength = ppdev->wOutputCy;
    ppdev->wBandHeight = GetBandHeight(R);
    return TRUE;
}

// With one page per sheet, or k outside 1..n, the flags and both offsets are zero.
WORD PlaceLogicalPage(const PDEV* ppdev, WORD k, PAGE_PLACEMENT* pOut) {
    PAGE_PLACEMENT p{0, 0, 0};
    const int n = ppdev->wPagesPerSheet;
    int order = ppdev->wNupOrder;
    // The order indexes the tables below, so a value outside 0..3 becomes 0.
    if (order < 0 || order > 3) order = 0;
    const int o = ppdev->bLandscape ? 1 : 0;
    const int Wo = ppdev->outputPaper.printableWidth, Ho = ppdev->outputPaper.printableHeight;
    const int Lo = ppdev->outputPaper.leftMargin, To = ppdev->outputPaper.topMargin;
    const bool portrait = o == 0;
    if (n > 1 && k >= 1 && k <= n) {
        const int i = k - 1;
        int x = 0, y = 0;
        WORD f = 0;
        switch (n) {
            case 2:
                f = kPlace2[order][i];
                // For two and four pages the offsets are the same for each page of the sheet; the
                // flags alone tell the pages apart.
                x = portrait ? Wo / 2 : Ho / 2;
                y = portrait ? -(Ho / 2 + To) : Wo / 2 + Lo;
                break;
            case 4:
                f = kPlace4[o][order][i];
                x = portrait ? Wo / 2 + Lo : Ho / 2 + To;
                y = portrait ? Ho / 2 + To : -(Wo / 2 + Lo);
                break;
            case 8: {
                f = kPlace8[o][order][i];
                // Flags 0x43 give q = 2. The division comes first, so the steps are equal: a
                // height of 6799 gives 1699 * 2 = 3398, negated in portrait.
                const int q = (f & PLACE_Y_QUARTER_1) ? 1 : (f & PLACE_Y_QUARTER_2) ? 2 : (f & PLACE_Y_QUARTER_3) ? 3 : 0;
                x = portrait ? Wo / 2 + Lo : Ho / 2 + To;
                y = portrait ? -(Ho / 4 * q) : Wo / 4 * q;
                break;
            }
            case 9: {
                f = kPlace9[o][order][i];
                // Flags 0x423 give r = 2 and s = 1. A portrait width of 4799 then puts x at 1599 *
                // 2 = 3198.
                const int r = (f & PLACE_X_THIRD_1) ? 1 : (f & PLACE_X_THIRD_2) ? 2 : 0;
                const int s = (f & PLACE_Y_QUARTER_1) ? 1 : (f & PLACE_Y_QUARTER_2) ? 2 : 0;
                x = portrait ? Wo / 3 * r : Ho / 3 * r;
                y = portrait ? Ho / 3 * s : -(Wo / 3 * s);
                break;
            }
        }
        p.wFlags = f;
        p.x = SHORT(x);
        p.y = SHORT(y);
    }
    if (pOut) *pOut = p;
    return p.wFlags;
}
