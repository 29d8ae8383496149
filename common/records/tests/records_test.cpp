/*
 * Pins the byte layout of the binary records and the arithmetic of raster lines against literal
 * numbers. Some tests fill a record and read it back through a byte pointer, one compares field
 * offsets, and the raster test runs line-width values through JobLineBytes and JobLinePixels. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "korv/driver_devmode.h"
#include "korv/job_stream.h"
#include "korv/paper_table.h"
#include "korv/printer_data.h"

namespace {

// The signature is one 32-bit value written little-endian: its letters lie
// in memory in reverse order.
TEST(SettingsRecord, SignatureLiesReversedInMemory) {
    DRIVER_DEVMODE dm;
    std::memset(&dm, 0, sizeof dm);
    dm.dmPrivate.dwSignature = DEVMODE_PRIVATE_SIGNATURE;
    const auto* bytes = reinterpret_cast<const char*>(&dm) + DRIVER_DEVMODE_PUBLIC_SIZE;
    EXPECT_EQ(std::string(bytes, 4), "VROK");
}

TEST(SettingsRecord, PrivateFieldsLandAtTheirRecordOffsets) {
    struct Case {
        size_t offset;
        size_t fieldOffset;
    };
    // Each offset is 220, the size of a DEVMODEW, plus a position in the private part. The first
    // two rows put one CUSTOM_FORM_SLOT at 280 bytes, and the last leaves 1232 bytes for the
    // private part.
    const Case cases[] = {
        {220 + 76, offsetof(DRIVER_DEVMODE, dmPrivate.aCustomForms)},
        {220 + 356, offsetof(DRIVER_DEVMODE, dmPrivate.aCustomForms) + sizeof(CUSTOM_FORM_SLOT)},
        {220 + 928, offsetof(DRIVER_DEVMODE, dmPrivate.wPagesPerSheet)},
        {220 + 952, offsetof(DRIVER_DEVMODE, dmPrivate.dwAppFlags)},
        {220 + 1228, offsetof(DRIVER_DEVMODE, dmPrivate.wUserPaperCode)},
        {1452, sizeof(DRIVER_DEVMODE)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.offset, c.fieldOffset);
}

TEST(SettingsRecord, PrinterDataAndFlagRecordsAreLittleEndian) {
    APP_FLAG_RECORD r{0x00020001u, 0x00040003u, APPFLAG_TOGGLE | APPFLAG_APP_SCALE};
    // 0x00020001 gives 01 00 02 00, low half first and low byte first within it. The two flags
    // together make 0x80000008.
    const unsigned char expected[12] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
                                        0x04, 0x00, 0x08, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(&r, expected, sizeof expected), 0);

    PRINTER_DATA_RECORD p{};
    p.wVersion = PRINTER_DATA_VERSION;
    p.wSize = sizeof p;
    p.dwFlags = PRINTER_DATA_FLAG_PRINTER_HT;
    const auto* b = reinterpret_cast<const unsigned char*>(&p);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x05);
    EXPECT_EQ(b[2], 92);
    EXPECT_EQ(b[4], 0x02);
}

// Rendered bands, blank bands, the tail and the setup packet share one
// line length; it covers the printable width in whole words except when the
// line-width value is a multiple of 32, where the last pixel is cut.
TEST(JobStreamRecords, OneLineLengthForEveryRaster) {
    // v is one less than the pixels wanted. 33 wants 34 pixels and takes two 32-bit words, 8
    // bytes; 32 wants 33 but gets one word, so its pixels stop at 32.
    struct Case {
        DWORD v, bytes, pixels;
    } const cases[] = {
        {1, 4, 2},        {30, 4, 31},      {31, 4, 32},       {32, 4, 32},       {33, 8, 34},
        {2431, 304, 2432}, {4863, 608, 4864}, {4864, 608, 4864}, {4735, 592, 4736}, {2367, 296, 2368},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobLineBytes(c.v), c.bytes) << c.v;
        EXPECT_EQ(JobLinePixels(c.v), c.pixels) << c.v;
        EXPECT_EQ(JobLineBytes(c.v) % 4, 0u) << c.v;
    }
}

TEST(JobStreamRecords, FieldsLieLittleEndianAtTheirOffsets) {
    // The paper height in bytes 36 and 37 is the packet's last word, in line with the 38 in the
    // header.
    PAGE_SETUP_PACKET s{};
    s.hdr = {JSP_PAGE_SETUP, sizeof s};
    s.wModelValue = PSP_MODEL_VALUE;
    s.wPaperHeight = 0x1234;
    const auto* b = reinterpret_cast<const unsigned char*>(&s);
    EXPECT_EQ(b[0], 0xA0);
    EXPECT_EQ(b[1], 0xD0);
    EXPECT_EQ(b[2], 38);
    EXPECT_EQ(b[6], 0xA4);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[36], 0x34);
    EXPECT_EQ(b[37], 0x12);
}

}  // namespace
