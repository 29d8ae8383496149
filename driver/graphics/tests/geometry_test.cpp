// Page geometry: page and output paper in device dots, scale, logical
// resolution, band height and where every page of a sheet goes.
#include <vector>

#include "driver_fixture.h"
#include "korv/output_size.h"
#include "korv/settings.h"

using drvtest::DriverTest;

namespace {

// Where one logical page goes: the placement flags, then the offsets in device dots, which may be
// negative.
struct Cell {
    WORD flags;
    int x, y;
};

// One set-up and its results. The pages index runs from 0 to 4 and stands for 1, 2, 4, 8 and 9
// pages per sheet, which is also the number of cells a row must list.
struct GeometryCase {
    SHORT paper, orientation, pagesIndex, dpi, order;
    // The paper table counts dots at 300 dpi. A4 is 2368 wide there, which gives 2367 at 300 dpi
    // and 2 * 2368 - 1 = 4735 at 600.
    int W, H;          // page printable width and height minus 1, dots
    int N;             // pages-per-sheet reduction
    // The logical resolution is the device's times the scale: 600 * 47 / 100 = 282. No other
    // scaling is on in these rows, so the scale equals the reduction.
    int scale, logicalDpi, band;
    int unused;
    // Offsets step by a whole fraction of the printable side. Nine A4 pages at 600 dpi step by
    // 4735 / 3 = 1578 and 6775 / 3 = 2258; eight step by 6775 / 4 = 1693 along the long side.
    std::vector<Cell> cells;  // logical pages 1..n
};

// Worked out by hand from the paper table rows (fit to output off, manual
// scaling off, so the output paper is the page's own).
const GeometryCase kCases[] = {
    {9, 1, 2, 600, 0, 4735, 6775, 47, 47, 282, 104, 0, {{0x0, 2479, 3507}, {0x2, 2479, 3507}, {0x1, 2479, 3507}, {0x3, 2479, 3507}}},
    {9, 1, 0, 600, 0, 4735, 6775, 100, 100, 600, 104, 0, {{0x0, 0, 0}}},
    {9, 2, 0, 300, 0, 3387, 2367, 100, 100, 300, 208, 0, {{0x0, 0, 0}}},
    {1, 1, 1, 600, 0, 4863, 6359, 62, 62, 372, 104, 0, {{0x0, 2431, -3299}, {0x1, 2431, -3299}}},
    {1, 2, 1, 600, 1, 6359, 4863, 62, 62, 372, 104, 0, {{0x1, 2431, 3299}, {0x0, 2431, 3299}}},
    {9, 1, 3, 600, 2, 4735, 6775, 31, 31, 186, 104, 0, {{0x0, 2479, 0}, {0x2, 2479, 0}, {0x21, 2479, -1693}, {0x23, 2479, -1693}, {0x41, 2479, -3386}, {0x43, 2479, -3386}, {0x81, 2479, -5079}, {0x83, 2479, -5079}}},
    {9, 2, 3, 300, 3, 3387, 2367, 31, 31, 93, 208, 0, {{0x2, 1239, 0}, {0x23, 1239, 846}, {0x43, 1239, 1692}, {0x83, 1239, 2538}, {0x0, 1239, 0}, {0x21, 1239, 846}, {0x41, 1239, 1692}, {0x81, 1239, 2538}}},
    {9, 1, 4, 600, 0, 4735, 6775, 30, 30, 180, 104, 0, {{0x0, 0, 0}, {0x202, 1578, 0}, {0x402, 3156, 0}, {0x21, 0, 2258}, {0x223, 1578, 2258}, {0x423, 3156, 2258}, {0x41, 0, 4516}, {0x243, 1578, 4516}, {0x443, 3156, 4516}}},
    {9, 2, 4, 600, 1, 6775, 4735, 30, 30, 180, 104, 0, {{0x41, 0, -4516}, {0x21, 0, -2258}, {0x0, 0, 0}, {0x243, 1578, -4516}, {0x223, 1578, -2258}, {0x202, 1578, 0}, {0x443, 3156, -4516}, {0x423, 3156, -2258}, {0x402, 3156, 0}}},
    {5, 2, 2, 300, 3, 4079, 2431, 47, 47, 141, 208, 0, {{0x1, 1274, -2099}, {0x3, 1274, -2099}, {0x0, 1274, -2099}, {0x2, 1274, -2099}}},
    {570, 1, 4, 300, 2, 767, 1379, 21, 21, 63, 208, 0, {{0x0, 0, 0}, {0x21, 0, 459}, {0x41, 0, 918}, {0x202, 255, 0}, {0x223, 255, 459}, {0x243, 255, 918}, {0x402, 510, 0}, {0x423, 510, 459}, {0x443, 510, 918}}},
    {20, 2, 1, 600, 0, 5459, 2239, 41, 41, 246, 104, 0, {{0x0, 1119, 2849}, {0x1, 1119, 2849}}},
    {13, 1, 2, 300, 1, 2015, 2914, 46, 46, 138, 208, 0, {{0x2, 1074, 1517}, {0x0, 1074, 1517}, {0x3, 1074, 1517}, {0x1, 1074, 1517}}},
    {1, 2, 3, 600, 0, 6359, 4863, 28, 28, 168, 104, 0, {{0x0, 2549, 0}, {0x2, 2549, 0}, {0x21, 2549, 1589}, {0x23, 2549, 1589}, {0x41, 2549, 3178}, {0x43, 2549, 3178}, {0x81, 2549, 4767}, {0x83, 2549, 4767}}},
};

class GeometryTest : public DriverTest {
protected:
    // Takes the settings by value, and that copy ends with the call. Tests that look at settings
    // afterwards therefore read them from p->dm.
    PDEV* EnableWith(DRIVER_DEVMODE dm) { return Enable(&dm.dmPublic); }
};

TEST_F(GeometryTest, PaperOrientationLayoutAndResolutionGiveScaleBandsAndCells) {
    for (const GeometryCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "paper " << c.paper << " orientation " << c.orientation << " pages index "
                                        << c.pagesIndex << " dpi " << c.dpi << " order " << c.order);
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPaperSize = c.paper;
        dm.dmPublic.dmOrientation = c.orientation;
        // Both directions get the same resolution.
        dm.dmPublic.dmPrintQuality = dm.dmPublic.dmYResolution = c.dpi;
        dm.dmPrivate.wPagesPerSheet = c.pagesIndex;
        // Each layout has an order setting of its own. Writing all four saves working out which
        // one the pages index selects.
        dm.dmPrivate.wOrder2Up = dm.dmPrivate.wOrder4Up = dm.dmPrivate.wOrder8Up = dm.dmPrivate.wOrder9Up = c.order;
        GDIINFO gi{};
        PDEV* p = Enable(&dm.dmPublic, &gi);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pagePaper.code, c.paper);
        EXPECT_EQ(p->pagePaper.unit, c.dpi);
        EXPECT_EQ(p->pagePaper.printableWidth, c.W);
        EXPECT_EQ(p->pagePaper.printableHeight, c.H);
        // Calls the reduction directly as well, so a wrong scale can be told apart from a wrong
        // reduction.
        EXPECT_EQ(ComputeNupReduction(&p->pagePaper, c.pagesIndex, c.orientation == 2), c.N);
        EXPECT_EQ(p->wScale, c.scale);
        EXPECT_EQ(p->ulLogicalDpi, ULONG(c.logicalDpi));
        EXPECT_EQ(gi.ulLogPixelsX, ULONG(c.logicalDpi));
        EXPECT_EQ(p->wBandHeight, c.band);
        // Gives 24 at 600 dpi and 12 at 300.
        EXPECT_EQ(p->dwStyleDenominator, DWORD(c.dpi / 25));
        const SHORT pages = SHORT(c.cells.size());
        EXPECT_EQ(p->wPagesPerSheet, pages);
        EXPECT_EQ(p->wNupCode, c.pagesIndex);
        EXPECT_EQ(p->wNupOrder, c.pagesIndex ? c.order : 0);
        // Two and eight pages lie turned on the sheet, so portrait pages need a landscape sheet
        // and landscape pages a portrait one. One, four and nine keep the page's own orientation.
        const bool turned = pages == 2 || pages == 8;
        EXPECT_EQ(p->bSheetLandscape, DWORD((c.orientation == 2) != turned));
        // The sheet as it lies in the printer: portrait order.
        EXPECT_EQ(p->wOutputCx, c.orientation == 2 ? c.H : c.W);
        EXPECT_EQ(p->wOutputCy, c.orientation == 2 ? c.W : c.H);
        EXPECT_EQ(p->wOutputLength, p->wOutputCy);
        // Logical pages are numbered from 1, while the cells are indexed from 0.
        for (WORD k = 1; k <= pages; ++k) {
            PAGE_PLACEMENT place{};
            EXPECT_EQ(PlaceLogicalPage(p, k, &place), c.cells[k - 1].flags) << "page " << k;
            EXPECT_EQ(place.wFlags, c.cells[k - 1].flags) << "page " << k;
            // One page per sheet has no offsets at all.
            EXPECT_EQ(place.x, pages == 1 ? 0 : c.cells[k - 1].x) << "page " << k;
            EXPECT_EQ(place.y, pages == 1 ? 0 : c.cells[k - 1].y) << "page " << k;
        }
        Disable(p);
    }
}

TEST_F(GeometryTest, TwoUpOrdersTwoAndThreePlaceLikeZeroAndOne) {
    for (SHORT order : {0, 1, 2, 3}) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPrivate.wPagesPerSheet = 1;
        dm.dmPrivate.wOrder2Up = order;
        PDEV* p = EnableWith(dm);
        ASSERT_NE(p, nullptr);
        // Only the parity counts: with order 3 page 1 gets flag 1 and page 2 gets 0, just as with
        // order 1.
        const WORD first = order % 2 == 0 ? 0 : 1;
        // The placement pointer may be null when only the flags are wanted.
        EXPECT_EQ(PlaceLogicalPage(p, 1, nullptr), first) << order;
        EXPECT_EQ(PlaceLogicalPage(p, 2, nullptr), WORD(1 - first)) << order;
        // 0 is also the answer for a page in the first cell, so the return value alone does not
        // tell a caller that the page number was out of range.
        EXPECT_EQ(PlaceLogicalPage(p, 3, nullptr), 0) << "beyond the sheet";
        Disable(p);
    }
}

TEST_F(GeometryTest, ScaleSourcesFitToOutputAndManualScaling) {
    // Each row switches fit to output, manual scaling and the application's scale on or off, to
    // show which one wins.
    struct Case {
        const char* what;
        SHORT paper, outputIndex, pagesIndex;
        DWORD fit, manual;
        SHORT manualScale;
        DWORD appFlags;
        SHORT appScale;
        // The two-per-sheet row works out to 68: (3387 - 120) * 100 / 4735 is 68 and 4735 * 100 /
        // 6775 is 69, and the smaller is taken. The manual 150 plays no part in it.
        int expectScale;
        // With fit to output off, the output paper is the page's own: the A4 rows expect 9 even
        // where the output index is 0, which stands for Letter when fit is on.
        SHORT expectOutputCode;
    } cases[] = {
        {"Letter page on A4 output", 1, 2, 0, 1, 0, 100, 0, 100, 97, 9},
        {"Index card on Letter", 570, 0, 0, 1, 0, 100, 0, 100, 200, 1},
        {"manual scaling wins over fit on one page per sheet", 1, 2, 0, 1, 1, 150, 0, 100, 150, 9},
        {"manual scaling off: the output size scale", 1, 2, 0, 1, 0, 150, 0, 100, 97, 9},
        {"fit off, manual on, 1 per sheet: manual stays", 9, 0, 0, 0, 1, 150, 0, 100, 150, 9},
        {"fit off, manual on, 2 per sheet: 100 before the reduction", 9, 0, 1, 0, 1, 150, 0, 100,
         std::min((6775 / 2 - 120) * 100 / 4735, 4735 * 100 / 6775), 9},
        {"application scale with manual scaling on", 9, 2, 0, 0, 1, 100, APPFLAG_APP_SCALE, 80, 80, 9},
        {"application scale with manual scaling off", 9, 2, 0, 0, 0, 100, APPFLAG_APP_SCALE, 80, 100, 9},
    };
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPaperSize = c.paper;
        dm.dmPrivate.wOutputPaperIndex = c.outputIndex;
        dm.dmPrivate.wPagesPerSheet = c.pagesIndex;
        dm.dmPrivate.dwFitToOutputSize = c.fit;
        dm.dmPrivate.dwManualScaling = c.manual;
        dm.dmPrivate.wManualScale = c.manualScale;
        dm.dmPrivate.dwAppFlags = c.appFlags;
        // A DEVMODE member counts only when dmFields names it, so the scale and its bit are set
        // together.
        if (c.appFlags & APPFLAG_APP_SCALE) {
            dm.dmPublic.dmScale = c.appScale;
            dm.dmPublic.dmFields |= DM_SCALE;
        }
        PDEV* p = EnableWith(dm);
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->wScale, c.expectScale) << c.what;
        EXPECT_EQ(p->outputPaper.code, c.expectOutputCode) << c.what;
        // Follows from the final scale: 97 gives 582 and 150 gives 900.
        EXPECT_EQ(p->ulLogicalDpi, ULONG(c.expectScale * 600 / 100)) << c.what;
        // Remembers the page's paper and not the output paper: Letter on A4 stores 1, though the
        // output code is 9.
        EXPECT_EQ(p->dm.dmPrivate.wLastPaperSize, c.paper) << c.what;
        Disable(p);
    }
}

TEST_F(GeometryTest, TheScaleBeforeTheReductionIsWrittenBack) {
    DRIVER_DEVMODE dm = Defaults();
    dm.dmPrivate.wPagesPerSheet = 2;  // 4 per sheet: A4 reduction 47
    dm.dmPrivate.dwFitToOutputSize = 1;
    dm.dmPrivate.wOutputPaperIndex = 0;  // A4 page on Letter: 93
    PDEV* p = EnableWith(dm);
    ASSERT_NE(p, nullptr);
    // The stored value is the 93 from fitting the page to the sheet, without the layout's
    // reduction.
    EXPECT_EQ(p->dm.dmPrivate.wManualScale, 93);
    // The two percentages are multiplied and rounded down: 93 * 47 / 100 = 43.
    EXPECT_EQ(p->wScale, 93 * 47 / 100);
    EXPECT_EQ(p->outputPaper.code, 1);
    Disable(p);
}

TEST_F(GeometryTest, UnknownPaperIsDrawnAsA4) {
    DRIVER_DEVMODE dm = Defaults();
    dm.dmPublic.dmPaperSize = 66;
    PDEV* p = EnableWith(dm);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pagePaper.code, DMPAPER_A4);
    // The output paper falls back as well, so page and sheet still agree.
    EXPECT_EQ(p->outputPaper.code, DMPAPER_A4);
    Disable(p);
}

TEST_F(GeometryTest, CustomFormsTakeTheirSlotAndAnEmptyAreaGetsMargins) {
    PAPER_TABLE_ENTRY rows[PAPER_TABLE_ROWS];
    DRIVER_DEVMODE dm = Defaults();
    CUSTOM_FORM_SLOT& inch = dm.dmPrivate.aCustomForms[0];
    inch.cx = 5000;
    inch.cy = 7000;
    inch.unit = 1;  // 1/1000 inch
    inch.left = 250;
    inch.top = 500;
    inch.right = 4750;
    inch.bottom = 6500;
    CUSTOM_FORM_SLOT& empty = dm.dmPrivate.aCustomForms[1];
    empty.cx = 1500;
    empty.cy = 2000;
    empty.unit = 0;  // 0.1 mm, no printable area
    ASSERT_TRUE(ReadPaperGeometryTable(module_, rows, &dm));
    // Custom slots must leave the standard rows alone; this is A4's width in dots at 300 dpi.
    EXPECT_EQ(rows[2].printableWidth, 2368);  // standard rows as stored
    // Row 10 is the first custom slot and row 11 the second, following the standard rows 0 to 9.
    const PAPER_TABLE_ENTRY& a = rows[10];
    EXPECT_EQ(a.code, 580);
    EXPECT_EQ(a.unit, 1000);
    // The paper size stays in the form's own unit, while the printable area and margins below are
    // converted to dots at 300 per inch.
    EXPECT_EQ(a.width, 5000);
    // Goes from 1/1000 inch to 0.1 mm and then to dots, rounding down at each step: 4500 becomes
    // 1143 and then 1350.
    EXPECT_EQ(a.printableWidth, 4500 * 254 / 1000 * 300 / 254);
    EXPECT_EQ(a.printableHeight, 6000 * 254 / 1000 * 300 / 254);
    // Here the order of the steps shows: 250 becomes 63 and then 74, where a direct conversion
    // would give 75.
    EXPECT_EQ(a.leftMargin, 250 * 254 / 1000 * 300 / 254);
    EXPECT_EQ(a.topMargin, 500 * 254 / 1000 * 300 / 254);
    const PAPER_TABLE_ENTRY& b = rows[11];
    EXPECT_EQ(b.unit, 254);
    // With no area given, 5 mm come off each side. 1500 - 100 = 1400 tenths of a millimetre make
    // 1653 dots, and each margin makes 59.
    EXPECT_EQ(b.printableWidth, (1500 - 100) * 300 / 254);
    EXPECT_EQ(b.printableHeight, (2000 - 100) * 300 / 254);
    EXPECT_EQ(b.leftMargin, 50 * 300 / 254);
    EXPECT_EQ(b.topMargin, 50 * 300 / 254);

    EXPECT_TRUE(IsPaperTableMetric(module_));
    EXPECT_FALSE(IsPaperTableMetric(nullptr));  // no table: not metric
    // Without a module there is no table to read, and the call says so even though custom slots
    // are filled in.
    EXPECT_FALSE(ReadPaperGeometryTable(nullptr, rows, &dm));
}

TEST(OutputSizeScale, StandardAndCustomRowsAndTheirLimits) {
    namespace os = korv::output_size;
    // These checks are plain arithmetic on a settings record, so they need neither the fixture nor
    // a loaded driver.
    DRIVER_DEVMODE dm{};
    // Gives a slot the A4 size of 2100 x 2970 and the printable rectangle passed in. Slots 0, 1
    // and 2 are rows 10, 11 and 12 of the table.
    auto slot = [&dm](int i, WORD unit, LONG l, LONG t, LONG r, LONG b) {
        CUSTOM_FORM_SLOT& s = dm.dmPrivate.aCustomForms[i];
        s.cx = 2100;
        s.cy = 2970;
        s.unit = unit;
        s.left = l, s.top = t, s.right = r, s.bottom = b;
    };
    slot(0, 0, 0, 0, 1000, 2000);     // 100 x 200 mm printable
    slot(1, 1, 0, 0, 8000, 10000);    // 8 x 10 inch = 2032 x 2540
    slot(2, 0, 0, 0, 100, 100);       // 1 cm square: scales past the limits
    // a is the page's row and b the sheet's. The smaller of the width and height ratios is
    // expected: row 10 on A4 gives 2000 * 100 / 1000 = 200 and 2870 * 100 / 2000 = 143, so 143.
    struct Case {
        int a, b, expected;
    } cases[] = {
        {0, 2, 97}, {9, 0, 200}, {2, 2, 100}, {10, 10, 100}, {5, 8, 85},
        // custom page on a standard sheet: size less 5 mm margins / printable area
        {10, 2, std::min((2100 - 100) * 100 / 1000, (2970 - 100) * 100 / 2000)},
        // standard page on a custom sheet
        {2, 11, std::min(2032 * 100 / (2100 - 100), 2540 * 100 / (2970 - 100))},
        // both custom
        {10, 11, std::min(2032 * 100 / 1000, 2540 * 100 / 2000)},
        {12, 2, 200},  // tiny page: held to 200
        {2, 12, 10},   // tiny sheet: held to 10
        {-1, 2, 100}, {2, 13, 100},  // rows outside the table
    };
    for (const Case& c : cases) EXPECT_EQ(os::ComputeOutputSizeScale(dm, c.a, c.b), c.expected) << c.a << " on " << c.b;

    // An empty printable area is given 5 mm margins instead; a form too
    // small even for those never divides.
    slot(0, 0, 0, 0, 0, 0);
    // With 5 mm margins on both, page and sheet areas are equal, so the result is exactly 100.
    EXPECT_EQ(os::ComputeOutputSizeScale(dm, 10, 2),
              std::min((2100 - 100) * 100 / (2100 - 100), (2970 - 100) * 100 / (2970 - 100)));
    dm.dmPrivate.aCustomForms[0].cx = 80;  // 8 mm wide: nothing left inside the margins
    // Tried both as page and as sheet, since the area is the divisor in one case and the dividend
    // in the other. Both give 100 and not one of the limits, 10 or 200.
    EXPECT_EQ(os::ComputeOutputSizeScale(dm, 10, 2), 100);
    EXPECT_EQ(os::ComputeOutputSizeScale(dm, 2, 10), 100);
}

TEST(NupReduction, EmptyAreasAndMarginsThatEatTheCellKeepThePageWhole) {
    // Fields not set here stay zero, so only the printable size and the two margins can affect the
    // result.
    PAPER_GEOMETRY g{};
    g.printableWidth = 4735;
    g.printableHeight = 6775;
    g.leftMargin = 112;
    g.topMargin = 120;
    // Half the width less its margin is 2367 - 112 = 2255, or 47 percent of 4735; the height
    // allows 48, and the smaller wins.
    EXPECT_EQ(ComputeNupReduction(&g, 2, FALSE), 47);
    EXPECT_EQ(ComputeNupReduction(&g, 0, FALSE), 100);
    // 5 is past the last layout, so the page is left at full size, as it is for one page per
    // sheet.
    EXPECT_EQ(ComputeNupReduction(&g, 5, FALSE), 100);
    // A zero width could not be divided by; it too must give 100.
    g.printableWidth = 0;
    EXPECT_EQ(ComputeNupReduction(&g, 2, FALSE), 100);
    g.printableWidth = 200;
    // Half of 200 is 100, which is less than the margin of 150, so nothing would be left for the
    // page.
    g.leftMargin = 150;  // a cell narrower than its margin
    EXPECT_EQ(ComputeNupReduction(&g, 2, FALSE), 100);
    EXPECT_EQ(GetBandHeight(600), 104);
    EXPECT_EQ(GetBandHeight(300), 208);
    // 600 dpi gets the lower band; 1200 gets the same height as 300.
    EXPECT_EQ(GetBandHeight(1200), 208);
}

}  // namespace
