// Matching a program against the application flag table.
#include <gtest/gtest.h>

#include "korv/settings.h"

namespace {

// One record of a test's table; a program may appear several times, each with its own version and
// flags.
struct Entry {
    const char16_t* name;
    APP_FLAG_RECORD record;
};

// Builds a table in the given order, which matters because flags are folded in record by record.
// The result is taken before the table is freed.
DWORD Match(std::initializer_list<Entry> entries, const char16_t* program, DWORD high, DWORD low) {
    APP_FLAG_TABLE table{};
    for (const Entry& e : entries) EXPECT_TRUE(AddAppFlagEntry(&table, e.name, &e.record));
    const DWORD flags = MatchApplicationFlags(&table, program, high, low);
    FreeAppFlagTable(&table);
    return flags;
}

// Puts the major version in the high word, so V(1, 5) is 0x10005.
constexpr DWORD V(DWORD major, DWORD minor) { return (major << 16) | minor; }

}  // namespace

TEST(AppFlags, VersionsOlderEqualAndNewer) {
    const auto table = {Entry{u"APP.EXE", {V(1, 0), 0, 0x8}},
                        Entry{u"APP.EXE", {V(2, 0), 0, 0x80000008}},
                        Entry{u"OTHER.EXE", {V(9, 0), 0, 0x40}}};
    struct { DWORD high, low, flags; } cases[] = {
        {V(2, 0), 0, 0x80000008},  // 01 older; 02 equal, XORed into 0
        {V(1, 5), 0, 0x80000008},  // only 02 is newer
        {V(1, 0), 0, 0x80000008},  // 01 equal, ORed; 02 newer, ORed
        {V(3, 0), 0, 0},
        {V(2, 0), 1, 0},           // the low half counts too
    };
    for (auto c : cases) EXPECT_EQ(Match(table, u"app.exe", c.high, c.low), c.flags) << std::hex << c.high << "." << c.low;
}

TEST(AppFlags, ToggleAfterANewerRecordClearsItsBits) {
    // The newer 3.0 record ORs in 0x8, then the equal 2.0 record XORs 0x80000008 over it, leaving
    // 0x80000000.
    EXPECT_EQ(Match({{u"APP.EXE", {V(3, 0), 0, 0x8}}, {u"APP.EXE", {V(2, 0), 0, 0x80000008}}}, u"App.Exe", V(2, 0), 0),
              0x80000000u);
}

TEST(AppFlags, OtherProgramsAndEmptyTables) {
    // The name must match whole: the shared start "APP" is not enough.
    EXPECT_EQ(Match({{u"APP.EXE", {V(3, 0), 0, 0x8}}}, u"APP2.EXE", V(1, 0), 0), 0u);
    EXPECT_EQ(Match({}, u"APP.EXE", 0, 0), 0u);
}

TEST(AppFlags, TableGrowsPastItsFirstBlock) {
    APP_FLAG_TABLE table{};
    const APP_FLAG_RECORD r{V(1, 0), 0, 0};
    for (DWORD i = 0; i < 40; ++i) {
        APP_FLAG_RECORD ri = r;
        // Entry 39 gets bit 39 % 32 = 7, the one expected below for LAST.EXE.
        ri.dwFlags = 1u << (i % 32);
        ASSERT_TRUE(AddAppFlagEntry(&table, i == 39 ? u"LAST.EXE" : u"X.EXE", &ri));
    }
    EXPECT_EQ(table.dwCount, 40u);
    EXPECT_EQ(MatchApplicationFlags(&table, u"last.exe", V(1, 0), 0), 1u << 7);
    FreeAppFlagTable(&table);
    EXPECT_EQ(table.pEntries, nullptr);
}
