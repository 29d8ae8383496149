/*
 * Runs the model table through its lookup, its paper code conversions and the hooks its rows
 * carry. A driver name selects a row, and that row's function pointers then act on an engine
 * record and a raw setup packet. The engines here are zeroed locals with no port behind them, so
 * whatever a test reads back was put there by the test or by a hook. Rows are addressed by index,
 * so reordering the table changes what these tests expect.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "model_table.h"

namespace {

// Matching ignores case but takes the whole string: a name cut to "QMT-A2" or one with a trailing
// space finds nothing. Two driver names may share a row, so the test compares row addresses.
TEST(ModelTable, DriverNamesChooseTheirRow) {
    struct Case {
        const char16_t* driver;
        int row;  // -1: not ours
    };
    const Case cases[] = {
        {u"Velto QMT-A10", 0},        {u"Velto Tarnel QMT-C40", 0}, {u"Velto QMT-A20", 1},
        {u"velto qmt-a20", 1},        {u"VELTO TARNEL QMT-B30", 1}, {u"Velto QMT-A2", -1},
        {u"Velto QMT-A20 ", -1},      {u"", -1},
    };
    for (const auto& c : cases) {
        // A narrow gtest message cannot print a char16_t string, so the trace shows its length: 14
        // means the name with the trailing space.
        SCOPED_TRACE(std::u16string(c.driver).size());
        const EMON_MODEL_ROW* row = EmonFindModelRow(c.driver);
        if (c.row < 0) {
            EXPECT_EQ(row, nullptr);
        } else {
            EXPECT_EQ(row, &g_EmonModelRows[c.row]);
        }
    }
    EXPECT_EQ(EmonFindModelRow(nullptr), nullptr);
    EXPECT_FALSE(EmonRowTakesPortsFiveSix(&g_EmonModelRows[0]));
    EXPECT_TRUE(EmonRowTakesPortsFiveSix(&g_EmonModelRows[1]));
}

// The two code sets are mapped in both directions from the same rows, so an entry changed one way
// only fails here. DEVMODE 0 and printer code 19 are the pair that unknown codes fall back to.
TEST(ModelTable, PaperCodesBothWaysWithFallbacks) {
    struct Case {
        DWORD devmode;
        DWORD printer;
        const char16_t* name;
    };
    const Case rows[] = {
        {1, 13, u"Letter"},   {5, 12, u"Legal"},     {7, 10, u"Executive"},  {9, 2, u"A4"},
        {11, 3, u"A5"},       {13, 7, u"B5"},        {20, 22, u"Env #10"},   {27, 24, u"Env DL"},
        {28, 21, u"Env C5"},  {37, 23, u"Monarch"},  {43, 14, u"Post Card"}, {570, 64, u"Index Card"},
        {91, 26, u"Youkei 4"}, {31, 28, u"Youkei 2"}, {0, 19, u"User Defined"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EmonPrinterPaperCode(r.devmode), r.printer) << r.devmode;
        EXPECT_EQ(EmonDevmodePaperCode(r.printer), r.devmode) << r.printer;
        EXPECT_EQ(std::u16string(EmonPaperName(r.printer)), r.name) << r.printer;
    }
    // Unknown codes: a free DEVMODE size prints as user defined; an unknown
    // printer code reads as DEVMODE 0, "User Defined".
    EXPECT_EQ(EmonPrinterPaperCode(256), 19u);
    EXPECT_EQ(EmonDevmodePaperCode(99), 0u);
    EXPECT_EQ(std::u16string(EmonPaperName(99)), u"User Defined");
}

// A setup packet with the fields the hooks read.
std::vector<BYTE> SetupPacket(BYTE paper, BYTE source, BYTE companion, BYTE resolution, WORD width, WORD height) {
    std::vector<BYTE> s(EMON_SETUP_MIN_SIZE, 0);
    s[EMON_SETUP_PAPER] = paper;
    s[EMON_SETUP_SOURCE] = source;
    s[EMON_SETUP_COMPANION] = companion;
    s[EMON_SETUP_RESOLUTION] = resolution;
    s[EMON_SETUP_WIDTH] = BYTE(width);
    s[EMON_SETUP_WIDTH + 1] = BYTE(width >> 8);
    s[EMON_SETUP_HEIGHT] = BYTE(height);
    s[EMON_SETUP_HEIGHT + 1] = BYTE(height >> 8);
    return s;
}

TEST(ModelTable, PageHookGivesPageTimes) {
    struct Case {
        BYTE resolution;
        WORD width, height;
        DWORD geometryHeight, pageTime;
        LONG adjust;
    };
    // Page time is the height at 300 dpi times 1640 / 1000, cut to a whole number, plus a constant
    // that drops at height 3035. A4: 7016 halves to 3508, which gives 5753 + 1750 = 7503. A5: 2480
    // gives 4067 + 4250 = 8317. The adjustment changes sign at the same step.
    const Case cases[] = {
        {0x11, 9920, 7016, 3508, 7503, 1250},   // A4 at 600 dpi
        {0x00, 1748, 2480, 2480, 8317, -1250},  // A5 at 300 dpi
        {0x00, 100, 3034, 3034, 3034 * 1640 / 1000 + 4250, -1250},  // just below the step
        {0x00, 100, 3035, 3035, 3035 * 1640 / 1000 + 1750, 1250},   // at the step
    };
    const EMON_MODEL_ROW& row = g_EmonModelRows[0];
    for (const auto& c : cases) {
        auto setup = SetupPacket(2, 3, 4, c.resolution, c.width, c.height);
        EXPECT_EQ(EmonPageGeometry(setup.data()).dwHeight, c.geometryHeight);
        EMON_ENGINE engine{};
        row.pfnPage(&engine, setup.data());
        EXPECT_EQ(engine.status.dwPageTimeMs, c.pageTime) << c.height;
        EXPECT_EQ(engine.status.dwPageTimeAdjustMs, c.adjust) << c.height;
        EXPECT_EQ(engine.status.dwJobOverheadMs, 8700u);
        EXPECT_EQ(engine.status.dwSourceIndex, 3u);
        EXPECT_EQ(engine.status.dwSourceParam, 4u);
    }
    // The resolution byte carries separate shifts for the two axes: 0x01 halves the width of 4960
    // to 2480 and leaves the height alone, while 0x11 above halved the height as well.
    auto setup = SetupPacket(2, 0, 0, 0x01, 4960, 7016);
    EXPECT_EQ(EmonPageGeometry(setup.data()).dwWidth, 2480u);  // width shift from the low bits
    EXPECT_EQ(EmonPageGeometry(setup.data()).dwHeight, 7016u);
    EXPECT_EQ(EmonPageGeometry(setup.data()).dwPaperCode, 2u);
}

// The source and companion hooks write to the packet itself, clearing the 3 and 4 set here,
// whereas the status hook writes to the engine.
TEST(ModelTable, SetupAndStatusHooks) {
    const EMON_MODEL_ROW& row = g_EmonModelRows[1];
    auto setup = SetupPacket(2, 3, 4, 0, 1, 1);
    EMON_ENGINE engine{};
    row.pfnSource(&engine, setup.data());
    row.pfnCompanion(&engine, setup.data());
    EXPECT_EQ(setup[EMON_SETUP_SOURCE], 0);
    EXPECT_EQ(setup[EMON_SETUP_COMPANION], 0);
    row.pfnStatus(&engine);
    EXPECT_EQ(engine.status.dwModelInfo1, 1u);
    EXPECT_EQ(engine.status.dwModelInfo2, 1u);
}

// The first entry names source 1 and is passed over. The second gives the record: printer paper
// code 2 comes out as DEVMODE code 9, and the little-endian sizes 2480 and 3436 widen to 32 bits.
TEST(ModelTable, SourcesRecordFromTheFirstSourceZero) {
    EMON_ENGINE engine{};
    BYTE* second = engine.paperInfo + EMON_PAPER_ENTRY;
    engine.paperInfo[1] = 1;  // source 1 first
    second[0] = 0x70;
    second[1] = 0;
    second[3] = 2;  // A4
    second[4] = 0xB0, second[5] = 0x09;  // 2480
    second[6] = 0x6C, second[7] = 0x0D;  // 3436
    BYTE out[40];
    std::fill(std::begin(out), std::end(out), 0xEE);
    DWORD count = 0;
    ASSERT_TRUE(g_EmonModelRows[0].pfnSources(&engine, out, sizeof out, &count));
    EXPECT_EQ(count, 32u);
    const std::vector<BYTE> expected = {32, 0, 0, 0, 4, 0, 0, 0, 0x70, 0, 0, 0, 9, 0, 0, 0,
                                        0xB0, 9, 0, 0, 0x6C, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<BYTE>(out, out + 32), expected);
    EXPECT_EQ(out[32], 0xEE);

    // A comm error leaves only the head; a short buffer only the count.
    engine.printerStatus = EMON_PS_PRINTER_COMM_ERROR;
    ASSERT_TRUE(g_EmonModelRows[0].pfnSources(&engine, out, sizeof out, &count));
    // The buffer still holds the record from the call before, so zeros here mean the hook cleared
    // it.
    EXPECT_EQ(std::vector<BYTE>(out + 8, out + 32), std::vector<BYTE>(24, 0));
    std::fill(std::begin(out), std::end(out), 0xEE);
    // One byte short of the 32 needed: the call still succeeds and reports the size, and the
    // buffer stays untouched.
    ASSERT_TRUE(g_EmonModelRows[0].pfnSources(&engine, out, 31, &count));
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
