#include <gtest/gtest.h>

#include <cstring>

#include "win/ddi.h"
#include "windows.h"

namespace {

// A device mode travels in spool files and settings records: its public
// part must keep Windows' byte layout exactly.
TEST(RecordLayout, DevModePublicPartIsByteExact) {
    DEVMODEW dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    dm.dmPaperSize = DMPAPER_A4;
    dm.dmPrintQuality = DMRES_HIGH;
    dm.dmYResolution = 600;

    const auto* b = reinterpret_cast<const unsigned char*>(&dm);
    EXPECT_EQ(sizeof dm, 220u);
    EXPECT_EQ(b[64], 0x01);  // dmSpecVersion 0x0401, little-endian
    EXPECT_EQ(b[65], 0x04);
    EXPECT_EQ(b[68], 220);  // dmSize
    EXPECT_EQ(b[72], 0x03);  // dmFields
    EXPECT_EQ(b[76], 2);     // dmOrientation
    EXPECT_EQ(b[78], 9);     // dmPaperSize
    EXPECT_EQ(b[90], 0xFC);  // dmPrintQuality -4
    EXPECT_EQ(b[91], 0xFF);
    EXPECT_EQ(b[96], 0x58);  // dmYResolution 600
    EXPECT_EQ(b[97], 0x02);
}

TEST(RecordLayout, DriverInterfaceRecords) {
    EXPECT_EQ(sizeof(LOGFONTW), 92u);
    EXPECT_EQ(sizeof(COLORINFO), 120u);
    EXPECT_EQ(sizeof(RECTL), 16u);
    EXPECT_EQ(offsetof(CLIPLINE, arun), 24u);
    EXPECT_EQ(offsetof(GDIINFO, ciDevice), 108u);  // 22 ULONGs, a POINTL, a SIZEL, a ULONG
    EXPECT_EQ(INDEX_DrvStretchBltROP, 69);
    EXPECT_EQ(HOOK_STRETCHBLTROP, 0x2000);
}

}  // namespace
