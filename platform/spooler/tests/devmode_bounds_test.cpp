// The device-mode size check the spooler makes on every record it stores and
// hands out (and drivers on a caller's record).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plat/devmode_bounds.h"

// The size check reads the header at its stored offsets (spec version at
// 64, public size at 68, private size at 70) and trusts a claim only when
// it lies within the bytes present.
TEST(DevmodeBounds, SizeFieldsAreTrustedOnlyWithinTheBytesPresent) {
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

