// The Page Setup page's arithmetic on its own: the output-size scale with
// custom forms in both units, the page-order mapping, the index repairs
// and the layout preview's sheet, page and cell rectangles.
#include <gtest/gtest.h>

#include <memory>

#include "../src/page_setup.h"
#include "korv/settings.h"
#include "settings_fixture.h"

namespace {

// Fixture that gives each test a fresh settings block with the library's real paper table,
// portrait orientation and a scale of 100 %. No window is opened; the functions are called
// directly on the block.
class PageLayoutTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The block is value-initialised, so whatever SetUp does not set starts at zero: fit off,
        // manual scaling off, one page per sheet, empty custom forms.
        ps_ = std::make_unique<PAGE_SETTINGS>();
        PAPER_TABLE table;
        ASSERT_TRUE(LoadPaperTable(module_, &table));
        // The expected numbers in these tests rest on the rows of this table: 0 is Letter, 2 is
        // A4, and rows 10 and up are the custom forms.
        std::memcpy(ps_->layout.aPaperTable, table.rows, sizeof table.rows);
        ps_->dmPublic.dmOrientation = DMORIENT_PORTRAIT;
        ps_->layout.wManualScale = 100;
    }
    // Slot 0 ("Form 1", row 10) in 0.1 mm (unit 0) or 1/1000 inch (unit 1).
    void Form(WORD unit, WORD cx, WORD cy, LONG left, LONG top, LONG right, LONG bottom) {
        // Only slot 0 is written. The four edges are in the same unit as the size, and right and
        // bottom are positions, not margins.
        CUSTOM_FORM_SLOT& s = ps_->forms.aCustomForms[0];
        s.unit = unit, s.cx = cx, s.cy = cy;
        s.left = left, s.top = top, s.right = right, s.bottom = bottom;
    }
    std::unique_ptr<PAGE_SETTINGS> ps_;
};

TEST_F(PageLayoutTest, OutputSizeScale) {
    struct Case {
        const char* name;
        SHORT page;
        // The page is named by its paper code but the output by its row in the table, so Form 1
        // appears as 580 on one side and as 10 on the other.
        SHORT output;
        DWORD fit;
        int scale;
    } cases[] = {
        {"Letter on A4", DMPAPER_LETTER, 2, 1, 97},
        {"A4 on Letter", DMPAPER_A4, 0, 1, 93},
        {"Index card on Letter", 570, 0, 1, 200},
        {"Index card on Executive", 570, 4, 1, 200},
        {"Letter on Letter", DMPAPER_LETTER, 0, 1, 100},
        {"fit off", DMPAPER_LETTER, 2, 0, 100},
        {"a page size not in the table", 12345, 2, 1, 100},
        {"an output index outside the table", DMPAPER_LETTER, 13, 1, 100},
        // Form 1: 100 x 150 mm with a printable 100 x 140 mm.
        {"Letter on a form in 0.1 mm", DMPAPER_LETTER, 10, 1, 48},
        {"a form in 0.1 mm on Letter", 580, 0, 1, 192},
    };
    // With this form the height decides the scale onto Letter: 192 % takes the printable 140 mm to
    // 268.8 mm, just inside Letter's 279.4 mm. Results above 200 are cut, as the index card cases
    // show, and a page or output that is not in the table gives 100.
    Form(0, 1000, 1500, 0, 0, 1000, 1400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps_->dmPublic.dmPaperSize = c.page;
        ps_->layout.wOutputPaperIndex = c.output;
        ps_->layout.dwFitToOutputSize = c.fit;
        EXPECT_EQ(GetOutputSizeScale(ps_.get()), c.scale);
    }
}

// CustomFormScale takes table rows for both sides, unlike the paper code used above. It answers
// 100 when neither side is a custom form, and its result is kept between 10 and 200.
TEST_F(PageLayoutTest, CustomFormScaleInBothUnitsAndClamped) {
    struct Case {
        const char* name;
        WORD unit, cx, cy;
        LONG left, top, right, bottom;
        int page, output;
        int scale;
    } cases[] = {
        // 8 x 10.5 inch printable (2032 x 2667) onto Letter less its margins.
        {"1/1000 inch form on Letter", 1, 8500, 11000, 250, 250, 8250, 10750, 10, 0, 101},
        {"Letter on the 1/1000 inch form", 1, 8500, 11000, 250, 250, 8250, 10750, 0, 10, 98},
        {"form on the same form", 0, 1000, 1500, 0, 0, 1000, 1400, 10, 10, 100},
        {"raised to 10", 0, 200, 200, 0, 0, 100, 100, 0, 10, 10},
        {"cut to 200", 0, 200, 200, 0, 0, 100, 100, 10, 0, 200},
        // No printable area and no size: nothing to divide by.
        {"empty form", 0, 0, 0, 0, 0, 0, 0, 0, 10, 100},
        {"two standard papers", 0, 1000, 1500, 0, 0, 1000, 1400, 0, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 0 is rewritten in each round, unit included. For the form in 1/1000 inch, the edges
        // 250 and 8250 span 8000, which is 8 inches or 2032 tenths of a millimetre; after that
        // both units go through the same division.
        Form(c.unit, c.cx, c.cy, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(CustomFormScale(ps_.get(), c.page, c.output), c.scale);
    }
    // Both limits belong to the range: 10 and 200 come back unchanged, while 5 and -3 rise to 10
    // and 201 drops to 200.
    for (auto [in, out] : {std::pair{5, 10}, {10, 10}, {150, 150}, {200, 200}, {201, 200}, {-3, 10}})
        EXPECT_EQ(ClampScale(in), out) << in;
}

TEST_F(PageLayoutTest, ValidatePageSizeAndDefaults) {
    SetMeasure(u"0");  // metric
    // No paper has the code 999, so it is replaced by the paper of the measuring system, A4 for
    // metric. As fit is off, the output row must follow the page, and 7 becomes 2.
    ps_->dmPublic.dmPaperSize = 999;
    ps_->layout.wOutputPaperIndex = 7;
    ps_->layout.wManualScale = 150;
    ValidatePageSize(ps_.get());
    EXPECT_EQ(ps_->dmPublic.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(ps_->layout.wOutputPaperIndex, 2);
    EXPECT_EQ(ps_->layout.wManualScale, 100);  // automatic, fit being off

    SetMeasure(u"1");  // U.S.
    ps_->dmPublic.dmPaperSize = 999;
    // Fit is now on, so the output paper is a choice of its own and survives the repair of the
    // page size.
    ps_->layout.dwFitToOutputSize = 1;
    ps_->layout.wOutputPaperIndex = 2;
    ps_->layout.dwManualScaling = 1;
    ps_->layout.wManualScale = 150;
    ValidatePageSize(ps_.get());
    EXPECT_EQ(ps_->dmPublic.dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(ps_->layout.wOutputPaperIndex, 2);  // fit keeps the output paper
    EXPECT_EQ(ps_->layout.wManualScale, 150);     // manual scaling keeps its value

    // Under APPFLAG_APP_SCALE the application's own scale is the one in effect.
    ps_->dwAppFlags = APPFLAG_APP_SCALE;
    // The page is Letter and the output A4 with fit on, so the automatic scale is 97. It goes to
    // dmScale because of the flag, and wManualScale keeps its 150 from before.
    ps_->layout.dwManualScaling = 0;
    ps_->dmPublic.dmScale = 100;
    ValidatePageSize(ps_.get());
    EXPECT_EQ(ps_->dmPublic.dmScale, 97);
    EXPECT_EQ(ps_->layout.wManualScale, 150);

    // These fields are set away from their defaults so that the reset is visible. The measuring
    // system is still U.S., hence Letter and row 0 below.
    ps_->layout.wPagesPerSheet = 3;
    ps_->layout.wOrder9Up = 2;
    ps_->dmPublic.dmCopies = 5;
    ps_->dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
    RestorePageSetupDefaults(ps_.get());
    EXPECT_EQ(ps_->dmPublic.dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(ps_->layout.wOutputPaperIndex, 0);
    EXPECT_EQ(ps_->layout.wLastPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(ps_->dmPublic.dmCopies, 1);
    EXPECT_EQ(ps_->dmPublic.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(ps_->dmPublic.dmScale, 100);
    EXPECT_EQ(ps_->layout.dwFitToOutputSize, 0u);
    EXPECT_EQ(ps_->layout.wPagesPerSheet, 0);
    EXPECT_EQ(ps_->layout.wOrder9Up, 0);
}

// A value outside its range is replaced, not clamped to the nearest limit. Pages per sheet runs
// from 0 to 4, the 2-up order from 0 to 1 and the other orders from 0 to 3; a bad value in any of
// them becomes 0.
TEST_F(PageLayoutTest, LayoutIndexesAreBroughtIntoRange) {
    struct Case {
        const char* name;
        SHORT output, pages, order2, order4, order8, order9;
        SHORT wantOutput, wantPages, want2, want4, want8, want9;
    } cases[] = {
        {"all in range", 12, 4, 1, 3, 3, 3, 12, 4, 1, 3, 3, 3},
        {"output past the table", 13, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
        {"negative output", -1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
        {"pages per sheet 5", 2, 5, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
        {"2-up order is the item index", 2, 1, 2, 0, 0, 0, 2, 1, 0, 0, 0, 0},
        {"other orders 0 to 3", 2, 2, 0, 4, -1, 7, 2, 2, 0, 0, 0, 0},
    };
    // A bad output row is replaced by the row of the page size, so with A4 set here both 13 and -1
    // become 2.
    ps_->dmPublic.dmPaperSize = DMPAPER_A4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PAGE_LAYOUT_BLOCK& L = ps_->layout;
        L.wOutputPaperIndex = c.output, L.wPagesPerSheet = c.pages;
        L.wOrder2Up = c.order2, L.wOrder4Up = c.order4, L.wOrder8Up = c.order8, L.wOrder9Up = c.order9;
        NormalizeLayoutIndexes(ps_.get());
        EXPECT_EQ(L.wOutputPaperIndex, c.wantOutput);
        EXPECT_EQ(L.wPagesPerSheet, c.wantPages);
        EXPECT_EQ(L.wOrder2Up, c.want2);
        EXPECT_EQ(L.wOrder4Up, c.want4);
        EXPECT_EQ(L.wOrder8Up, c.want8);
        EXPECT_EQ(L.wOrder9Up, c.want9);
    }
}

TEST_F(PageLayoutTest, OrderItemsAndStoredOrders) {
    // 4, 8 and 9 pages: the box shows Down from Left second, stored as 2.
    for (int pages : {2, 3, 4}) {
        // Items 1 and 2 trade places, so the mapping is its own inverse: item 1 is stored as 2,
        // and a stored 2 is shown as item 1. The pages value is the layout's index, where 2, 3 and
        // 4 mean 4, 8 and 9 pages.
        const int stored[4] = {0, 2, 1, 3};
        for (int item = 0; item < 4; ++item) {
            EXPECT_EQ(OrderStoredFromItem(pages, item), stored[item]) << pages << " " << item;
            EXPECT_EQ(OrderItemFromStored(pages, stored[item]), item) << pages << " " << item;
        }
    }
    // With two pages per sheet there is no swap; the item and the stored value are the same.
    EXPECT_EQ(OrderStoredFromItem(1, 1), 1);
    EXPECT_EQ(OrderItemFromStored(1, 0), 0);
}

// A 162-pixel square control, as on the page.
constexpr int kSide = 162;

TEST_F(PageLayoutTest, SheetRectangles) {
    struct Case {
        const char* name;
        SHORT output;
        // Two and eight pages per sheet turn the sheet against the chosen orientation, so A4
        // portrait is drawn 138 x 96. Four and nine pages keep the orientation.
        short orientation;
        SHORT pages;
        LONG width, height;
    } cases[] = {
        {"A4", 2, DMORIENT_PORTRAIT, 0, 96, 138},
        {"Letter", 0, DMORIENT_PORTRAIT, 0, 102, 133},
        {"Index card", 9, DMORIENT_PORTRAIT, 0, 60, 100},
        {"Legal", 1, DMORIENT_PORTRAIT, 0, 91, 153},
        {"A4 landscape", 2, DMORIENT_LANDSCAPE, 0, 138, 96},
        {"A4 2-up portrait", 2, DMORIENT_PORTRAIT, 1, 138, 96},
        {"A4 2-up landscape", 2, DMORIENT_LANDSCAPE, 1, 96, 138},
        {"A4 4-up landscape", 2, DMORIENT_LANDSCAPE, 2, 138, 96},
        {"A4 8-up portrait", 2, DMORIENT_PORTRAIT, 3, 138, 96},
        {"A4 8-up landscape", 2, DMORIENT_LANDSCAPE, 3, 96, 138},
        {"A4 9-up landscape", 2, DMORIENT_LANDSCAPE, 4, 138, 96},
        // A form wider than high lies wide; one without a size draws Letter.
        {"wide form", 10, DMORIENT_PORTRAIT, 0, 138, 96},
        {"form without a size", 11, DMORIENT_PORTRAIT, 0, 102, 133},
    };
    // Row 10 becomes A4 lying on its side, and row 11, cleared below, has no size at all.
    Form(0, 2970, 2100, 0, 0, 0, 0);
    ps_->forms.aCustomForms[1] = CUSTOM_FORM_SLOT{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps_->layout.wOutputPaperIndex = c.output;
        ps_->dmPublic.dmOrientation = c.orientation;
        ps_->layout.wPagesPerSheet = c.pages;
        const RECT r = ComputeSheetRect(kSide, kSide, ps_.get());
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
        // The sheet is centred with one pixel taken off before halving. For A4 portrait this gives
        // (162 - 96 - 1) / 2 = 32 on the left and (162 - 138 - 1) / 2 = 11 at the top, the
        // rectangle the next test starts from.
        EXPECT_EQ(r.left, (kSide - c.width - 1) / 2);
        EXPECT_EQ(r.top, (kSide - c.height - 1) / 2);
    }
}

TEST_F(PageLayoutTest, PageAreaAndCells) {
    const RECT sheet{32, 11, 128, 149};  // A4 portrait, 96 x 138
    struct Area {
        const char* name;
        // The page area at 100 % is the sheet less 14 pixels on each side, here 68 x 110. The
        // ratio scales it from its fixed top left corner: 50 % makes it 34 x 55, and 150 % would
        // reach 148 on the right, so it stops at 127.
        int ratio;
        RECT want;
    } areas[] = {
        {"100 %", 100, {46, 25, 114, 135}},
        {"50 %", 50, {46, 25, 80, 80}},
        // 200 % would pass the sheet: one pixel short of its edges.
        {"200 %", 200, {46, 25, 127, 148}},
        {"150 %", 150, {46, 25, 127, 148}},
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(a.name);
        const RECT r = ComputeContentRect(sheet, a.ratio);
        EXPECT_EQ(r.left, a.want.left);
        EXPECT_EQ(r.top, a.want.top);
        EXPECT_EQ(r.right, a.want.right);
        EXPECT_EQ(r.bottom, a.want.bottom);
    }
    struct Cell {
        const char* name;
        RECT sheet;
        // Cells share the 100 % page area with gaps of 10 pixels between them. Two across a width
        // of 110 get (110 - 10) / 2 = 50 each, so the second starts at 25 + 50 + 10 = 85. In the
        // last case only 2 pixels remain for two gaps, and the cell collapses instead of turning
        // negative.
        int pages;
        short orientation;
        int index;
        RECT want;
    } cells[] = {
        // 2-up portrait: a landscape sheet, two cells side by side.
        {"2-up portrait, first", {11, 32, 149, 128}, 1, DMORIENT_PORTRAIT, 0, {25, 46, 75, 114}},
        {"2-up portrait, second", {11, 32, 149, 128}, 1, DMORIENT_PORTRAIT, 1, {85, 46, 135, 114}},
        // 8-up landscape: a portrait sheet, 2 columns and 4 rows.
        {"8-up landscape, first", {32, 11, 128, 149}, 3, DMORIENT_LANDSCAPE, 0, {46, 25, 75, 45}},
        {"8-up landscape, last", {32, 11, 128, 149}, 3, DMORIENT_LANDSCAPE, 7, {85, 115, 114, 135}},
        {"9-up, centre", {11, 32, 149, 128}, 4, DMORIENT_LANDSCAPE, 4, {65, 72, 95, 88}},
        // A sheet too small for the gaps has empty cells.
        {"too small", {0, 0, 30, 30}, 4, DMORIENT_PORTRAIT, 0, {14, 14, 14, 14}},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name);
        const RECT r = ComputeNupCellRect(c.sheet, c.pages, c.orientation, c.index);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

// The ratio is the manual scale relative to the automatic one, since the preview already shows the
// automatic scale as 100 %. For A4 on Letter the automatic scale is 93, so 50 % gives 50 * 100 /
// 93 = 53, cut to a whole number. With manual scaling off the stored scale is ignored.
TEST_F(PageLayoutTest, ScaleRatio) {
    struct Case {
        const char* name;
        DWORD manual;
        SHORT scale;
        DWORD fit;
        int ratio;
    } cases[] = {
        {"manual scaling off", 0, 150, 1, 100},
        {"150 % of an automatic 100 %", 1, 150, 0, 150},
        {"200 % of an automatic 100 %", 1, 200, 0, 200},
        {"the automatic scale itself", 1, 93, 1, 100},
        {"50 % of an automatic 93 %", 1, 50, 1, 53},
    };
    ps_->dmPublic.dmPaperSize = DMPAPER_A4;
    ps_->layout.wOutputPaperIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps_->layout.dwManualScaling = c.manual;
        ps_->layout.wManualScale = c.scale;
        ps_->layout.dwFitToOutputSize = c.fit;
        EXPECT_EQ(GetScaleRatio(ps_.get()), c.ratio);
    }
}

}  // namespace

namespace {

// Looks the resources up by number in the built library, so an icon or bitmap that was dropped or
// saved in another size is noticed here and not as an empty spot on the page.
TEST_F(PageLayoutTest, IconsAndTheTextLineBitmapAreInTheLibrary) {
    for (WORD id : {101, 102, 103, 104, 105, 110, 111, 118, 119, 120, 121, 122, 123, 124, 125}) {
        HRSRC group = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
        ASSERT_NE(group, nullptr) << id;
        const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module_, group)));
        ASSERT_NE(dir, nullptr);
        // A group icon resource opens with three 16-bit words, so the first image's width and
        // height are bytes 6 and 7.
        EXPECT_EQ(dir[6], 32) << id;  // 32 x 32
        EXPECT_EQ(dir[7], 32) << id;
    }
    HRSRC bitmap = FindResourceW(module_, MAKEINTRESOURCEW(IDB_TEXT_LINES), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    ASSERT_NE(bitmap, nullptr);
    BITMAPINFOHEADER h;
    // A bitmap resource has no file header and begins directly with its BITMAPINFOHEADER. The
    // header is copied out so that it can be read as an ordinary object.
    std::memcpy(&h, LockResource(LoadResource(module_, bitmap)), sizeof h);
    // The preview's pixel test relies on this pattern repeating every 8 pixels.
    EXPECT_EQ(h.biWidth, 8);
    EXPECT_EQ(h.biHeight, 8);
}

}  // namespace
