// Paper table resource, paper dimensions, the paper list, custom form names
// and the pages-per-sheet reduction.
#include <cstring>
#include <algorithm>
#include <vector>

#include "settings_fixture.h"

// The table is compared as raw 16-bit values. 13 rows of ten SHORTs take 260 bytes, and two more
// for defaultIndex make the 262 expected here, so a change in row count or field width breaks the
// byte compares below.
TEST_F(SettingsTest, PaperTableResourceIsExact) {
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(200));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(SizeofResource(module_, info), 262u);
    PAPER_TABLE table;
    ASSERT_TRUE(LoadPaperTable(module_, &table));
    EXPECT_EQ(table.defaultIndex, 2);
    const SHORT a4[10] = {9, 3, 80, 254, 2100, 2970, 2368, 3388, 56, 60};
    EXPECT_EQ(std::memcmp(&table.rows[2], a4, sizeof(a4)), 0);
    // The fifth and sixth values are the paper size. This row holds it in 1/1000 inch, 8.5 by 14
    // inches, while the A4 row uses tenths of a millimetre.
    const SHORT form3[10] = {582, 29, 97, 1000, 8500, 14000, 2432, 4080, 59, 60};
    EXPECT_EQ(std::memcmp(&table.rows[12], form3, sizeof(form3)), 0);
    const SHORT codes[13] = {1, 5, 9, 13, 7, 27, 20, 28, 37, 570, 580, 581, 582};
    const char16_t* names[13] = {u"Letter", u"Legal", u"A4", u"B5", u"Executive", u"Envelope DL",
                                 u"Envelope #10", u"Envelope C5", u"Envelope Monarch", u"Index Card",
                                 u"Form 1", u"Form 2", u"Form 3"};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(table.rows[i].code, codes[i]);
        // Cleared on each pass, so a string that fails to load shows up as an empty name and not
        // as the previous one.
        WCHAR name[40] = {};
        LoadStringW(module_, table.rows[i].stringId, name, 40);
        EXPECT_EQ(std::u16string(name), names[i]);
    }
}

TEST_F(SettingsTest, PaperSizeSupportedAtTheTableBounds) {
    // Bit 15 does not take part in the lookup: 0x8000 | 582 is found as 582, while -1 becomes
    // 32767 and matches no row.
    struct { SHORT code; BOOL known; } cases[] = {
        {1, TRUE}, {582, TRUE}, {570, TRUE}, {SHORT(0x8000 | 582), TRUE}, {0, FALSE}, {66, FALSE},
        {583, FALSE}, {256, FALSE}, {-1, FALSE}};
    for (auto c : cases) {
        DRIVER_DEVMODE current = Defaults(false);
        DRIVER_DEVMODE input = Defaults(false);
        input.dmPublic.dmPaperSize = c.code;
        EXPECT_EQ(IsPaperSizeSupported(module_, &current, &input.dmPublic), c.known) << c.code;
        // A supported code is not copied into current: 582 still leaves 1 there. An unsupported
        // code leaves 9, the A4 code.
        EXPECT_EQ(current.dmPublic.dmPaperSize, c.known ? 1 : 9) << c.code;
    }
}

TEST_F(SettingsTest, PaperDimensionsInTenthsOfMillimetres) {
    struct Case {
        SHORT code, orientation;
        SHORT width, length;
    } cases[] = {
        {9, 2, 2970, 2100},             // landscape A4
        {1, 1, 2159, 2794},             // Letter
        {SHORT(0x8001), 1, 2159, 2794}, // bit 15 ignored
        {581, 1, 1000, 2000},           // slot 1 in 0.1 mm
        {580, 2, 2794, 2159},           // slot 0 in 1/1000 inch, landscape
    };
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults(false);
        dm.dmPrivate.aCustomForms[1].cx = 1000;
        dm.dmPrivate.aCustomForms[1].cy = 2000;
        dm.dmPrivate.aCustomForms[1].unit = 0;
        // The unit of slot 0 is not set here, so the case relies on Defaults(false) leaving it at
        // 1/1000 inch. 8500 * 254 / 1000 gives 2159 and 11000 gives 2794, which landscape then
        // swaps.
        dm.dmPrivate.aCustomForms[0].cx = 8500;
        dm.dmPrivate.aCustomForms[0].cy = 11000;
        dm.dmPublic.dmPaperSize = c.code;
        dm.dmPublic.dmOrientation = c.orientation;
        // Kept to show that filling in width and length does not also mark them as set in
        // dmFields.
        const DWORD fields = dm.dmPublic.dmFields;
        SetDevmodePaperDimensions(module_, &dm);
        EXPECT_EQ(dm.dmPublic.dmPaperWidth, c.width) << c.code;
        EXPECT_EQ(dm.dmPublic.dmPaperLength, c.length) << c.code;
        EXPECT_EQ(dm.dmPublic.dmFields, fields);
    }
    DRIVER_DEVMODE unknown = Defaults(false);
    // No row has code 66, so the call must leave the old width in place; 77 is a value no paper
    // would produce.
    unknown.dmPublic.dmPaperSize = 66;
    unknown.dmPublic.dmPaperWidth = 77;
    SetDevmodePaperDimensions(module_, &unknown);
    EXPECT_EQ(unknown.dmPublic.dmPaperWidth, 77);
}

TEST_F(SettingsTest, PaperListCarriesTheSlots) {
    DRIVER_DEVMODE dm = Defaults(false);
    CUSTOM_FORM_SLOT& slot = dm.dmPrivate.aCustomForms[1];
    slot.cx = 1000;
    slot.cy = 2000;
    slot.unit = 0;
    CopyStringN(slot.name, u"Cheques", CUSTOM_FORM_NAME_CHARS);
    // The flag changes the codes of the custom entries only. Sizes, names and the count must be
    // the same in both passes.
    for (DWORD flags : {0u, unsigned(APPFLAG_CUSTOM_AS_USER_PAPER)}) {
        dm.dmPrivate.dwAppFlags = flags;
        DWORD count = 0;
        PPAPER_LIST_ENTRY list = BuildPaperList(module_, &count, &dm);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(count, 13u);
        EXPECT_EQ(list[0].code, 1);
        // List sizes are in thousandths of a millimetre, the unit of spooler forms: 2159 tenths
        // become 215900, and the 1000 of slot 1 becomes 100000.
        EXPECT_EQ(list[0].width, 215900);
        EXPECT_EQ(list[0].height, 279400);
        EXPECT_EQ(std::u16string(list[0].name), u"Letter");
        EXPECT_EQ(list[2].width, 210000);
        EXPECT_EQ(list[2].leftMargin, 56);
        EXPECT_EQ(list[11].width, 100000);
        EXPECT_EQ(list[11].height, 200000);
        EXPECT_EQ(std::u16string(list[11].name), u"Cheques");
        EXPECT_EQ(std::u16string(list[10].name), u"Form 1");
        EXPECT_EQ(list[10].width, 215900);  // slot 0: Letter in 1/1000 inch
        // Slots 0 to 2 sit at indexes 10 to 12. Without the flag they keep 580, 581 and 582; with
        // it they share 256, which is DMPAPER_USER, so the code no longer tells them apart.
        for (int i = 10; i < 13; ++i) EXPECT_EQ(list[i].code, flags ? 256 : 580 + i - 10);
        EXPECT_EQ(list[9].code, 570);
        // Each call allocates a new list that the caller must free.
        LocalFree(list);
    }
}

TEST_F(SettingsTest, CustomFormNamesAndValueNames) {
    WCHAR buffer[40];
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_TRUE(LoadCustomFormName(module_, buffer, 40, slot));
        EXPECT_EQ(std::u16string(buffer), std::u16string(u"Form ") + char16_t(u'1' + slot));
        ASSERT_TRUE(GetCustomPaperValueName(buffer, 40, slot));
        EXPECT_EQ(std::u16string(buffer), std::u16string(u"CustomPaperName") + char16_t(u'1' + slot));
    }
    EXPECT_FALSE(LoadCustomFormName(module_, buffer, 40, 3));
    EXPECT_FALSE(LoadCustomFormName(module_, buffer, 40, -1));
    EXPECT_FALSE(GetCustomPaperValueName(buffer, 40, 3));
    // "CustomPaperName1" needs 16 characters and a terminator. With room for 8 the call fails
    // instead of cutting the name short.
    EXPECT_FALSE(GetCustomPaperValueName(buffer, 8, 0));  // would not fit
}

// The scale is the smaller of two whole percentages, cell width to page width and cell height to
// page height, with margins taken out between cells. For 4-up, (4735 / 2 - 112) * 100 / 4735 is 47
// and (6775 / 2 - 120) * 100 / 6775 is 48, so 47 wins.
TEST_F(SettingsTest, NupReductionScale) {
    struct Case {
        const char* name;
        // pagesIndex is a position, not a page count: 0 to 4 stand for 1, 2, 4, 8 and 9 pages. For
        // 2 and 8 pages the page lies turned on the sheet, so cell height is measured against page
        // width.
        SHORT code, orientation, pagesIndex, quality;
        SHORT expected;
    } cases[] = {
        {"A4 4-up portrait 600", 9, 1, 2, 600, 47},
        {"A4 4-up at DMRES_HIGH counts as 600", 9, 1, 2, DMRES_HIGH, 47},
        {"A4 1-up", 9, 1, 0, 600, 100},
        {"index out of range", 9, 1, 7, 600, 100},
        {"unknown paper", 66, 1, 2, 600, 100},
        // w = 4735, h = 6775, L = 112, T = 120
        {"A4 2-up portrait", 9, 1, 1, 600, SHORT(std::min((6775 / 2 - 120) * 100 / 4735, 4735 * 100 / 6775))},
        {"A4 9-up", 9, 1, 4, 600, SHORT(std::min((4735 - 4 * 112) / 3 * 100 / 4735, (6775 - 4 * 120) / 3 * 100 / 6775))},
        {"A4 8-up portrait", 9, 1, 3, 600, SHORT(std::min((6775 - 6 * 120) / 4 * 100 / 4735, (4735 / 2 - 112) * 100 / 6775))},
        // landscape: w = 6775, h = 4735, L = 120, T = 112
        {"A4 2-up landscape", 9, 2, 1, 600, SHORT(std::min((6775 / 2 - 120) * 100 / 4735, 4735 * 100 / 6775))},
    };
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults(true);
        dm.dmPublic.dmPaperSize = c.code;
        dm.dmPublic.dmOrientation = c.orientation;
        dm.dmPublic.dmPrintQuality = c.quality;
        dm.dmPrivate.wPagesPerSheet = c.pagesIndex;
        EXPECT_EQ(GetNupReductionScale(module_, &dm), c.expected) << c.name;
    }
}

// The page extents are divisors in the percentage, and one unit can round down to no dots: 1/1000
// inch at 600 dpi is 0.6. The answer must then be 100, no reduction.
TEST_F(SettingsTest, NupReductionOfATinyCustomFormDoesNotDivideByZero) {
    DRIVER_DEVMODE dm = Defaults(true);
    dm.dmPublic.dmPaperSize = 580;
    dm.dmPrivate.aCustomForms[0].cx = 1;
    dm.dmPrivate.aCustomForms[0].cy = 1;
    // Index 2 asks for 4-up; index 0 would give 100 for normal papers too and prove nothing.
    dm.dmPrivate.wPagesPerSheet = 2;
    EXPECT_EQ(GetNupReductionScale(module_, &dm), 100);
}
