#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "korv/devmode_bounds.h"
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
// The size check reads the header at its stored offsets (spec version at
// 64, public size at 68, private size at 70) and trusts a claim only when
// it lies within the bytes present.
TEST(SettingsRecord, SizeFieldsAreTrustedOnlyWithinTheBytesPresent) {
    struct Case {
        const char* what;
        uint16_t spec, size, extra;
        size_t present;
        size_t trusted;
    };
    const Case cases[] = {
        {"the driver's record", 0x0401, 220, 1232, 1452, 1452},
        {"more bytes than claimed", 0x0401, 220, 1232, 2000, 1452},
        {"public part only", 0x0401, 220, 0, 220, 220},
        {"smallest public part", 0x0400, 76, 0, 76, 76},
        {"known size, no version word", 0, 212, 0, 212, 212},
        {"private part past the bytes", 0x0401, 220, 4000, 120, 0},
        {"one byte short", 0x0401, 220, 1232, 1451, 0},
        {"public part under its header", 0x0401, 75, 0, 1452, 0},
        {"unknown size, no version word", 0, 100, 0, 1452, 0},
        {"too short to hold the size fields", 0x0401, 76, 0, 71, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record(std::max<size_t>(c.present, 72), 0);
        record[64] = uint8_t(c.spec), record[65] = uint8_t(c.spec >> 8);
        record[68] = uint8_t(c.size), record[69] = uint8_t(c.size >> 8);
        record[70] = uint8_t(c.extra), record[71] = uint8_t(c.extra >> 8);
        EXPECT_EQ(DevmodeTrustedSize(record.data(), c.present), c.trusted) << c.what;
    }
    EXPECT_EQ(DevmodeTrustedSize(nullptr, 100), 0u);
}

TEST(JobStreamRecords, OneLineLengthForEveryRaster) {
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
