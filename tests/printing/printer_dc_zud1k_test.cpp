// A DC for a printer of the package's graphics driver ZUD1K: created from
// the printer's driver file, asked for its capabilities, used for empty
// pages and deleted, leaving nothing behind.
#include <gtest/gtest.h>

#include "plat/handles.h"
#include "plat/memory.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace {

constexpr const char16_t* kPrinter = u"Office Laser";

class Zud1kPrinting : public ::testing::Test {
protected:
    // The driver and its halftone data in the driver folder, as the setup leaves them.
    void SetUp() override {
        ASSERT_TRUE(machine_.CreateWithPrinter("korv-printing", korv::testsupport::PackageDriver(ZUD1K_PATH),
                                               {kPrinter, u"Velto QMT-A10", u"LPT1:"}))
            << machine_.Error();
    }
    void TearDown() override { machine_.TearDown(); }
    korv::testsupport::TestMachine machine_;
};

TEST_F(Zud1kPrinting, CapabilitiesAndEmptyPagesWithoutLeaks) {
    const size_t handles = plat::OpenHandleCount();
    const size_t heapBlocks = plat::memory::LiveHeapBlocksAll();
    const size_t globalBlocks = plat::memory::LiveGlobalBlocks();

    for (int round = 0; round < 2; ++round) {
        DEVMODEW dm{};
        dm.dmSize = sizeof(dm);
        dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
        dm.dmPrintQuality = dm.dmYResolution = round == 0 ? 600 : 300;
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm);
        ASSERT_NE(dc, nullptr) << GetLastError();

        const int dpi = round == 0 ? 600 : 300;
        EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), dpi);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), dpi);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
        EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 2);
        // A portrait page a little under 8.5 or 8.27 inches wide, with its margins.
        const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
        EXPECT_GT(width, dpi * 7);
        EXPECT_LT(width, dpi * 17 / 2);
        EXPECT_GT(height, width);
        EXPECT_GT(GetDeviceCaps(dc, PHYSICALWIDTH), width);
        EXPECT_GT(GetDeviceCaps(dc, PHYSICALOFFSETX), 0);
        EXPECT_GT(GetDeviceCaps(dc, PHYSICALOFFSETY), 0);
        const int mm = GetDeviceCaps(dc, HORZSIZE);
        EXPECT_NEAR(mm, width * 254 / (dpi * 10), 1);
        char tech[8] = {};
        EXPECT_EQ(ExtEscape(dc, GETTECHNOLOGY, 0, nullptr, sizeof(tech), tech), 1);
        EXPECT_STREQ(tech, "KORV");

        DOCINFOW doc{};
        doc.cbSize = sizeof(doc);
        doc.lpszDocName = u"Empty pages";
        EXPECT_GT(StartDocW(dc, &doc), 0) << GetLastError();
        for (int page = 0; page < 3; ++page) {
            EXPECT_GT(StartPage(dc), 0) << page;
            EXPECT_GT(EndPage(dc), 0) << page;
        }
        EXPECT_GT(EndDoc(dc), 0);
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_EQ(GetModuleHandleW(u"ZUD1K.DLL"), nullptr);  // unloaded with its last DC
    }
    EXPECT_EQ(plat::OpenHandleCount(), handles);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBlocks);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), globalBlocks);
}

TEST_F(Zud1kPrinting, InformationContextAndReset) {
    HDC ic = CreateICW(nullptr, kPrinter, nullptr, nullptr);
    ASSERT_NE(ic, nullptr) << GetLastError();
    EXPECT_GT(GetDeviceCaps(ic, HORZRES), 0);
    EXPECT_TRUE(DeleteDC(ic));

    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{};
    doc.cbSize = sizeof(doc);
    doc.lpszDocName = u"Reset";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);
    // Landscape from the second page on: the page is wider than high.
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = DM_ORIENTATION;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    EXPECT_EQ(ResetDCW(dc, &dm), dc) << GetLastError();
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
