/*
 * Compares two packed port records with their expected little-endian bytes and pins the first and
 * last entry offsets of the engine's function table, so a layout change that would break callers
 * across the interface fails here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korv/emon.h"
#include "korv/monitor_contract.h"

namespace {

std::vector<BYTE> Bytes(const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    return {b, b + n};
}

TEST(MonitorContract, RecordsHaveTheirWireBytes) {
    PORT_PARAM_INPUT param{};
    param.dwValue = 4;
    param.bMarker = PORT_PARAM_MARKER;
    EXPECT_EQ(Bytes(&param, sizeof param), (std::vector<BYTE>{4, 0, 0, 0, 67, 0, 0, 0}));

    PORT_RECORD record{};
    record.dwModes = 0x07;
    // Two different bytes make the order visible: 0x0102 must appear as 02 at offset 16 and 01 at
    // 17.
    record.dwMode = 0x0102;
    std::vector<BYTE> expected(40, 0);
    expected[8] = 0x07;
    expected[16] = 0x02;
    expected[17] = 0x01;
    EXPECT_EQ(Bytes(&record, sizeof record), expected);
}

TEST(MonitorContract, EntryTableKeepsItsSlotOrder) {
    // The size field is our record's size; the twelve entries follow it.
    EXPECT_EQ(offsetof(EMON_FUNCTIONS, pfnOpen), sizeof(void*));
    EXPECT_EQ(offsetof(EMON_FUNCTIONS, pfnSetPrinterName), 12 * sizeof(void*));
    EXPECT_EQ(sizeof(EMON_FUNCTIONS), 13 * sizeof(void*));
}

}  // namespace
