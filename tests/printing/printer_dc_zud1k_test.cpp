// A DC for a printer of the package's graphics driver ZUD1K: created from
// the printer's driver file, asked for its capabilities, used for empty
// pages and deleted, leaving nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "halftone_data/halftone_data.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/memory.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

namespace {

constexpr const char16_t* kPrinter = u"Office Laser";

class Zud1kPrinting : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-printing-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        ASSERT_TRUE(plat::machine::Create(root_, {}));
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        plat::spooler::ResetForTests();
        // The driver and its halftone data in the driver folder, as the setup leaves them.
        auto folder3 = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3");
        ASSERT_TRUE(folder3);
        std::filesystem::create_directories(*folder3);
        std::filesystem::copy_file(ZUD1K_PATH, *folder3 + "/ZUD1K.DLL");
        ASSERT_TRUE(outside::halftone_data::WriteBoth(*folder3));
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(u"Velto QMT-A10");
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(kPrinter);
        info.pPortName = const_cast<LPWSTR>(u"LPT1:");
        info.pDriverName = driver.pName;
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }
    void TearDown() override {
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        plat::machine::Reload();
    }
    std::string root_;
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
