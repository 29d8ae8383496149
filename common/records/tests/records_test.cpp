#include <gtest/gtest.h>

#include <cstring>

#include "korv/driver_devmode.h"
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

}  // namespace
