// What an instance reads from the settings and the printer, and what it
// tells the engine: settings merge, printer data, GDIINFO, DEVINFO,
// "CurDevHTInfo" and the escapes.
#include <array>
#include <vector>

#include "driver_fixture.h"
#include "korv/settings.h"
#include "korv/settings_spooler.h"

using drvtest::DriverTest;

namespace {

// Tests here follow one path: settings go in first, through the DEVMODE or the printer data, then
// Enable builds an instance, the checks read its fields or the structures it filled, and Disable
// ends it. A setting written after Enable would come too late for the instance under test.
class DeviceTest : public DriverTest {
protected:
    void SetDword(const char16_t* name, DWORD v) { SetPrinterData(name, REG_DWORD, &v, 4); }
    void SetText(const char16_t* name, const std::u16string& text) {
        // The spooler takes the size in bytes and with the terminating zero, so u"x7" is stored as
        // (2 + 1) * 2 = 6 bytes.
        SetPrinterData(name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
    }
};

// The resolution ends up as 300 or 600 whatever was asked. Of the negative codes, DMRES_HIGH and
// the undefined -7 give 600, and medium, low and draft give 300. Of the positive ones, 300 stays
// and 150 becomes 600. The band height moves the other way, 104 rows at 600 and 208 at 300, so a
// band covers the same height on paper.
TEST_F(DeviceTest, NegativeQualitiesBecomeDotsPerInchAndBandHeights) {
    struct Case {
        SHORT quality;
        SHORT dpi, band;
    } cases[] = {{DMRES_HIGH, 600, 104}, {-7, 600, 104}, {DMRES_MEDIUM, 300, 208}, {DMRES_LOW, 300, 208},
                 {DMRES_DRAFT, 300, 208}, {300, 300, 208}, {600, 600, 104}, {150, 600, 104}};
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPrintQuality = c.quality;
        // Taken after the quality is set, so the comparison below finds only what Enable itself
        // changed.
        const DRIVER_DEVMODE before = dm;
        PDEV* p = Enable(&dm.dmPublic);
        ASSERT_NE(p, nullptr) << c.quality;
        EXPECT_EQ(p->wResolution, c.dpi) << c.quality;
        // A negative code has no dots per inch of its own, so the merge has to put the chosen
        // value into dmYResolution. For positive qualities the test leaves that field open.
        if (c.quality < 0) {
            EXPECT_EQ(p->dm.dmPublic.dmYResolution, c.dpi) << c.quality;
        }
        EXPECT_EQ(p->wBandHeight, c.band) << c.quality;
        // The application's record is left as it was.
        EXPECT_EQ(0, std::memcmp(&before, &dm, sizeof(dm))) << c.quality;
        Disable(p);
    }
}

TEST_F(DeviceTest, DefaultsWithoutADevmodeAndTheCopiesDrawingReads) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->wResolution, 600);
    EXPECT_EQ(p->pagePaper.code, DMPAPER_A4);  // the driver's table defaults to A4
    EXPECT_EQ(p->dm.dmPublic.dmFormName[0], 0);  // no names are loaded
    EXPECT_EQ(p->wCopies, 1);
    EXPECT_EQ(p->wBrightness256, 128);
    EXPECT_EQ(p->wContrast, 50);
    EXPECT_EQ(p->wHalftoning, 1);
    EXPECT_EQ(p->wModel, 2);
    EXPECT_EQ(p->dwHalftone, 1u);
    EXPECT_EQ(p->dwDefaultSource, 4u);
    EXPECT_EQ(p->dwSourceA, 0u);
    EXPECT_EQ(p->dwSourceB, 0u);
    // 0xCC is the ROP3 code of a plain source copy, and 0xF0 below is that of a pattern copy.
    EXPECT_EQ(p->bPendingRop3, 0xCC);
    EXPECT_EQ(p->wPendingBrush, 0x8140);
    EXPECT_EQ(p->bLastFillRop, 0xF0);
    EXPECT_EQ(p->dwState, 0u);
    EXPECT_EQ(p->cPagesStarted, 0u);
    EXPECT_EQ(p->bOutOfMemory, 0u);
    Disable(p);
}

// MODEL is text and HALFTONE a DWORD, and each falls back on its own: with "x7" the model stays at
// its default 2 while the halftone value 5 is still taken.
TEST_F(DeviceTest, PrinterDataModelAndHalftone) {
    struct Case {
        const char* what;
        std::u16string model;  // empty: not set
        int halftone;          // -1: not set
        SHORT expectModel;
        DWORD expectHalftone;
    } cases[] = {
        {"missing values keep the defaults", u"", -1, 2, 1},
        {"decimal model and halftone off", u"3", 0, 3, 0},
        {"model that is no number", u"x7", 5, 2, 5},
    };
    for (const Case& c : cases) {
        // Printer data outlives the instance. Without the two deletes, the "3" of the second case
        // could still be there for a case that sets no model.
        DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"MODEL"));
        DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"HALFTONE"));
        if (!c.model.empty()) SetText(u"MODEL", c.model);
        if (c.halftone >= 0) SetDword(u"HALFTONE", DWORD(c.halftone));
        PDEV* p = Enable();
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->wModel, c.expectModel) << c.what;
        // The model is held twice, in the instance and in its private DEVMODE part, and the two
        // must agree.
        EXPECT_EQ(p->dm.dmPrivate.wModel, c.expectModel) << c.what;
        EXPECT_EQ(p->dwHalftone, c.expectHalftone) << c.what;
        Disable(p);
    }
}

TEST_F(DeviceTest, CustomPaperFlagsOfTheApplication) {
    // The user paper stands for the real custom form the application chose.
    DRIVER_DEVMODE dm = Defaults();
    dm.dmPrivate.dwAppFlags = APPFLAG_CUSTOM_AS_USER_PAPER | APPFLAG_CUSTOM_PAPER_DIMS;
    dm.dmPublic.dmPaperSize = PAPER_CODE_USER;
    dm.dmPrivate.wUserPaperCode = PAPER_CODE_FORM2;
    dm.dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
    // Tenths of a millimetre, given as the landscape page lies: 297 mm wide and 210 mm long. The
    // merge swaps them to 2100 x 2970, since the instance keeps paper sizes in portrait order.
    dm.dmPublic.dmPaperWidth = 2970;
    dm.dmPublic.dmPaperLength = 2100;
    PDEV* p = Enable(&dm.dmPublic);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dm.dmPublic.dmPaperSize, PAPER_CODE_FORM2);
    EXPECT_EQ(p->pagePaper.code, PAPER_CODE_FORM2);
    EXPECT_TRUE(p->dm.dmPublic.dmFields & DM_PAPERWIDTH);
    EXPECT_EQ(p->dm.dmPublic.dmPaperWidth, 2100);  // portrait order
    EXPECT_EQ(p->dm.dmPublic.dmPaperLength, 2970);
    Disable(p);

    // Without the first flag 256 is no paper of the table: drawn as A4, and
    // the dimension bits are cleared for it.
    dm.dmPrivate.dwAppFlags = APPFLAG_CUSTOM_PAPER_DIMS;
    p = Enable(&dm.dmPublic);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pagePaper.code, DMPAPER_A4);
    EXPECT_FALSE(p->dm.dmPublic.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH));
    Disable(p);
}

TEST_F(DeviceTest, CustomFormFromTheSpoolerGivesPageAndFormName) {
    FORM_INFO_1W form{};
    form.Flags = FORM_USER;
    form.pName = const_cast<LPWSTR>(u"Postcard Large");
    // Form sizes are in thousandths of a millimetre: 150000 is 150 mm, which is the 1500 tenths
    // used in the expectations below.
    form.Size = {150000, 200000};
    form.ImageableArea = {10000, 10000, 140000, 190000};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
    const std::u16string name = u"Postcard Large";
    // The length counts bytes including the terminating zero: 14 characters give 30.
    ASSERT_TRUE(WriteCustomPaperName(printer_, name.c_str(), DWORD((name.size() + 1) * 2), 1));
    DRIVER_DEVMODE dm = Defaults();
    dm.dmPublic.dmPaperSize = PAPER_CODE_FORM2;
    PDEV* p = Enable(&dm.dmPublic);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pagePaper.width, 1500 * 600 / 254);
    // Printable sizes and margins are rounded down at 300 dpi first and then doubled, so the order
    // of the integer operations matters. The height gives 1800 * 300 / 254 = 2125, then 4250 - 1 =
    // 4249, while working at 600 directly would give 4251 before the subtraction. The paper width
    // above is computed at 600 directly: 3543.
    EXPECT_EQ(p->pagePaper.printableWidth, 1300 * 300 / 254 * 2 - 1);
    EXPECT_EQ(p->pagePaper.printableHeight, 1800 * 300 / 254 * 2 - 1);
    EXPECT_EQ(p->pagePaper.leftMargin, 100 * 300 / 254 * 2);
    EXPECT_EQ(std::u16string(p->szFormName), name);
    Disable(p);
}

TEST_F(DeviceTest, GdiInfoByResolutionAndScale) {
    struct Case {
        SHORT dpi, pagesIndex;
        // Negative sizes tell GDI that the unit is micrometres. They follow from the printable
        // pixels: 4735 * 25400 / 600 = 200448, and at 300 dpi 2367 * 25400 / 300 = 200406.
        LONG horzSize, vertSize;
        // With several pages per sheet, the pixel counts and the logical dpi shrink by the scale
        // while the physical size stays: 600 * 47 / 100 = 282 and 4735 * 47 / 100 = 2225. An
        // application thus still sees a full A4 page, only with fewer dots. The aspect values, the
        // style step and the pattern size keep to the device's 600 dpi. aspectXY is the diagonal,
        // 600 times the square root of 2, cut to 848.
        ULONG horzRes, vertRes, logDpi, aspectXY, patternSize;
        LONG denStyle, offX, offY, physX, physY;
    } cases[] = {
        // A4 portrait: printable 4735 x 6775 at 600, 2367 x 3387 at 300.
        {600, 0, -200448, -286808, 4735, 6775, 600, 848, 7, 24, 112, 120, 4960, 7015},
        {300, 0, -200406, -286766, 2367, 3387, 300, 424, 5, 12, 56, 60, 2480, 3507},
        // 4 per sheet at 600: scale 47.
        {600, 2, -200448, -286808, 4735 * 47 / 100, 6775 * 47 / 100, 282, 848, 7, 24, 112 * 47 / 100,
         120 * 47 / 100, 4960 * 47 / 100, 7015 * 47 / 100},
    };
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPrintQuality = dm.dmPublic.dmYResolution = c.dpi;
        dm.dmPrivate.wPagesPerSheet = c.pagesIndex;
        GDIINFO gi{};
        PDEV* p = Enable(&dm.dmPublic, &gi);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gi.ulVersion, 0x400u);
        EXPECT_EQ(gi.ulTechnology, ULONG(DT_RASPRINTER));
        EXPECT_EQ(LONG(gi.ulHorzSize), c.horzSize) << c.dpi;
        EXPECT_EQ(LONG(gi.ulVertSize), c.vertSize) << c.dpi;
        EXPECT_EQ(gi.ulHorzRes, c.horzRes) << c.dpi;
        EXPECT_EQ(gi.ulVertRes, c.vertRes) << c.dpi;
        EXPECT_EQ(gi.cBitsPixel, 1u);
        EXPECT_EQ(gi.cPlanes, 1u);
        EXPECT_EQ(gi.ulNumColors, 2u);
        EXPECT_EQ(gi.ulLogPixelsX, c.logDpi);
        EXPECT_EQ(gi.ulLogPixelsY, c.logDpi);
        EXPECT_EQ(gi.flTextCaps, 0x19F7u);
        EXPECT_EQ(gi.ulAspectX, ULONG(c.dpi));
        EXPECT_EQ(gi.ulAspectXY, c.aspectXY);
        EXPECT_EQ(gi.xStyleStep, 1);
        EXPECT_EQ(gi.denStyleStep, c.denStyle);
        EXPECT_EQ(gi.ptlPhysOffset.x, c.offX);
        EXPECT_EQ(gi.ptlPhysOffset.y, c.offY);
        EXPECT_EQ(gi.szlPhysSize.cx, c.physX);
        EXPECT_EQ(gi.szlPhysSize.cy, c.physY);
        EXPECT_EQ(gi.ciDevice.Red.x, 6380);
        EXPECT_EQ(gi.ciDevice.MagentaInYellowDye, 10000);
        EXPECT_EQ(gi.ulDevicePelsDPI, 0u);
        EXPECT_EQ(gi.ulHTPatternSize, c.patternSize);
        EXPECT_EQ(gi.ulHTOutputFormat, ULONG(HT_FORMAT_1BPP));
        EXPECT_EQ(gi.flHTFlags, ULONG(HT_FLAG_HAS_BLACK_DYE));
        Disable(p);
    }
}

TEST_F(DeviceTest, GdiInfoCopiesNoMoreThanTheCallerAsked) {
    // The buffer has room for the whole structure, so a copy that ignores the length of 8 shows up
    // as a changed byte 8 and not as a write past the vector.
    std::vector<BYTE> buffer(sizeof(GDIINFO) + 16, 0xAB);
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(FillGdiInfo(p, 8, reinterpret_cast<ULONG*>(buffer.data())));
    EXPECT_EQ(buffer[0], 0x00);  // ulVersion 0x400, low byte
    EXPECT_EQ(buffer[1], 0x04);
    EXPECT_EQ(buffer[4], DT_RASPRINTER);
    EXPECT_EQ(buffer[8], 0xAB);  // untouched
    Disable(p);
}

// The value holds the pattern size at byte 4, the device pels at byte 8 and a COLORINFO from byte
// 12, 132 bytes in all. One byte more or less and the whole value is ignored: pattern 7, red x
// 6380 and pels 0 stay. At the right size, 15 is still accepted as a pattern size, but 16 is
// replaced by 5, and the colours and pels of the same value still apply.
TEST_F(DeviceTest, CurDevHTInfoOnlyAtExactlyItsSize) {
    struct Case {
        size_t bytes;
        DWORD patternSize;
        bool used;
        ULONG expectPattern;
    } cases[] = {{131, 9, false, 7}, {132, 9, true, 9}, {133, 9, false, 7}, {132, 16, true, 5}, {132, 15, true, 15}};
    for (const Case& c : cases) {
        std::vector<BYTE> value(c.bytes, 0);
        // A different number in each byte makes a COLORINFO copied from a shifted offset fail the
        // comparison.
        for (size_t i = 12; i < c.bytes; ++i) value[i] = BYTE(i);
        std::memcpy(value.data() + 4, &c.patternSize, 4);
        const DWORD pels = 1200;
        std::memcpy(value.data() + 8, &pels, 4);
        SetPrinterData(u"CurDevHTInfo", REG_BINARY, value.data(), DWORD(value.size()));
        BYTE read[CUR_DEV_HT_INFO_SIZE];
        EXPECT_EQ(ReadCurDevHTInfo(printer_, read) != FALSE, c.used) << c.bytes;
        GDIINFO gi{};
        PDEV* p = Enable(nullptr, &gi);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gi.ulHTPatternSize, c.expectPattern) << c.bytes << " " << c.patternSize;
        if (c.used) {
            EXPECT_EQ(0, std::memcmp(&gi.ciDevice, value.data() + 12, sizeof(COLORINFO))) << c.bytes;
            EXPECT_EQ(gi.ulDevicePelsDPI, 1200u);
        } else {
            EXPECT_EQ(gi.ciDevice.Red.x, 6380) << c.bytes;
            EXPECT_EQ(gi.ulDevicePelsDPI, 0u);
        }
        Disable(p);
    }
}

// The smaller of the two resolutions decides, so 179 x 600 gives 3. The pairs 400/399 and 180/179
// sit on both sides of a limit: 400 gives 7 and 399 gives 5, 180 gives 5 and 179 gives 3. The
// reduce argument takes the next smaller size, 7 to 5 at 600 and 5 to 3 at 300.
TEST(DefaultHalftonePatternSize, ByTheSmallerResolution) {
    struct Case {
        ULONG x, y;
        BOOL reduce;
        ULONG expected;
    } cases[] = {{2400, 2400, FALSE, 15}, {1800, 2400, FALSE, 13}, {1200, 1200, FALSE, 11}, {900, 1000, FALSE, 9},
                 {600, 600, FALSE, 7},    {400, 600, FALSE, 7},    {399, 600, FALSE, 5},    {300, 300, FALSE, 5},
                 {180, 180, FALSE, 5},    {179, 600, FALSE, 3},    {600, 600, TRUE, 5},     {300, 300, TRUE, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(DefaultHalftonePatternSize(c.x, c.y, c.reduce), c.expected) << c.x << "x" << c.y;
}

// Two bits vary over the fixed 0x14C: 0x10 (GCAPS_HALFTONE) when the halftone setting is not 0,
// and 0x2000 (GCAPS_DONTJOURNAL) when EMF spooling is off. Spooling is turned off by the private
// setting or by the application's "no" flag, and the "allow" flag wins over both: halftone 1 with
// spooling off gives 0x215C, and with "allow" added 0x15C.
TEST_F(DeviceTest, DevInfoCapsFollowHalftoneAndEmfSpooling) {
    struct Case {
        DWORD halftone, emfOff, appFlags;
        FLONG caps;
    } cases[] = {
        {0, 0, 0, 0x14C},
        {1, 0, 0, 0x15C},
        {1, 1, 0, 0x215C},
        {0, 0, APPFLAG_NO_EMF_SPOOLING, 0x214C},
        {1, 1, APPFLAG_ALLOW_EMF_SPOOLING, 0x15C},
        {1, 0, APPFLAG_NO_EMF_SPOOLING | APPFLAG_ALLOW_EMF_SPOOLING, 0x15C},
    };
    for (const Case& c : cases) {
        SetDword(u"HALFTONE", c.halftone);
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPrivate.dwEmfSpoolingOff = c.emfOff;
        dm.dmPrivate.dwAppFlags = c.appFlags;
        DEVINFO di{};
        PDEV* p = Enable(&dm.dmPublic, nullptr, &di);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(di.flGraphicsCaps, c.caps) << c.halftone << " " << c.emfOff << " " << std::hex << c.appFlags;
        EXPECT_EQ(di.cFonts, 0u);
        EXPECT_EQ(di.iDitherFormat, ULONG(BMF_24BPP));
        EXPECT_EQ(di.cxDither, 0);
        EXPECT_EQ(di.hpalDefault, p->hPalette);
        Disable(p);
    }
}

class EscapeTest : public DeviceTest {
protected:
    // Calls the escape through the driver's entry table, as the engine does. The surface carries
    // nothing but the instance handle.
    ULONG Escape(PDEV* p, ULONG esc, ULONG cjIn, void* in, ULONG cjOut, void* out) {
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        return Fn<PFN_DrvEscape>(INDEX_DrvEscape)(&so, esc, cjIn, in, cjOut, out);
    }
};

TEST_F(EscapeTest, QuerySupportAndTechnology) {
    for (DWORD flags : {0u, APPFLAG_NO_SETCOPYCOUNT}) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPrivate.dwAppFlags = flags;
        PDEV* p = Enable(&dm.dmPublic);
        ASSERT_NE(p, nullptr);
        struct Case {
            WORD escape;
            ULONG answer;
        } cases[] = {{QUERYESCSUPPORT, 1}, {GETTECHNOLOGY, 1}, {SETCOPYCOUNT, flags ? 0u : 1u}, {99, 0}, {0, 0}};
        for (const Case& c : cases) {
            WORD in = c.escape;
            EXPECT_EQ(Escape(p, QUERYESCSUPPORT, 2, &in, 0, nullptr), c.answer) << c.escape << " flags " << flags;
        }
        WORD in = SETCOPYCOUNT;
        // Cleared first, so that an error code left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(Escape(p, QUERYESCSUPPORT, 1, &in, 0, nullptr), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(Escape(p, QUERYESCSUPPORT, 2, nullptr, 0, nullptr), 0u);
        EXPECT_EQ(Escape(p, 4096, 0, nullptr, 0, nullptr), 0u);  // unknown escape
        Disable(p);
    }
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    char out[8];
    std::memset(out, 'x', sizeof(out));
    SetLastError(0);
    // The name needs 5 bytes, four letters and the zero. A shorter buffer is refused untouched,
    // and this escape reports failure as -1, where the refused queries above answer 0.
    EXPECT_EQ(Escape(p, GETTECHNOLOGY, 0, nullptr, 4, out), ULONG(-1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(Escape(p, GETTECHNOLOGY, 0, nullptr, 0, nullptr), ULONG(-1));
    EXPECT_EQ(Escape(p, GETTECHNOLOGY, 0, nullptr, 5, out), 1u);
    // The three x bytes show that nothing is written after the terminating zero, even though the
    // array is longer.
    EXPECT_EQ(0, std::memcmp(out, "KORV\0xxx", 8));
    Disable(p);
}

// The count is clamped to 1..999, and the output, where given, receives the count now in effect: 5
// for an input of 5, and the current 1 when there is no input. Both buffers are checked before
// anything is stored, so a good input of 7 with a 1-byte output leaves the count at 1.
TEST_F(EscapeTest, SetCopyCount) {
    struct Case {
        DWORD flags;
        int in;  // -1: no input
        ULONG cjIn, cjOut;
        bool withOut;
        ULONG answer;
        SHORT copies;  // wCopies afterwards (from 1)
    } cases[] = {
        {0, 5, 2, 2, true, 1, 5},
        {0, -1, 0, 2, true, 1, 1},         // only asks
        {0, 0, 2, 0, false, 1, 1},         // at least one copy
        {0, 5000, 2, 0, false, 1, 999},    // at most 999
        {0, 7, 1, 0, false, 0, 1},         // short input
        {0, 7, 2, 1, true, 0, 1},          // short output
        {APPFLAG_NO_SETCOPYCOUNT, 7, 2, 2, true, 0, 1},
    };
    for (const Case& c : cases) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPrivate.dwAppFlags = c.flags;
        PDEV* p = Enable(&dm.dmPublic);
        ASSERT_NE(p, nullptr);
        // 0xEEEE lies outside the valid counts, so a refused call that still wrote to the output
        // would be noticed. For the case without input, the converted -1 is never passed on,
        // because the pointer is null.
        WORD in = WORD(c.in), out = 0xEEEE;
        const ULONG answer = Escape(p, SETCOPYCOUNT, c.cjIn, c.in >= 0 ? &in : nullptr, c.cjOut,
                                    c.withOut ? &out : nullptr);
        EXPECT_EQ(answer, c.answer) << c.in;
        EXPECT_EQ(p->wCopies, c.copies) << c.in;
        if (c.withOut) {
            EXPECT_EQ(out, answer ? WORD(c.copies) : 0xEEEE) << c.in;
        }
        Disable(p);
    }
}

}  // namespace
