// The editor's table and its files without a printer: sorting, the ".afe"
// dump and the INI export byte for byte, strict import, and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afe.h"

namespace {

// APP.EXE's two versions lie on either side of OTHER.EXE's one, so output that groups by
// application differs from output that simply follows the slots. An entry here is application
// index, VersionMS, VersionLS and flags.
EditorFlagTable Sample() {
    EditorFlagTable t;
    t.names = {"APP.EXE", "OTHER.EXE"};
    t.entries = {{0, 0x00010000, 0x00000000, 0x00000008},
                 {1, 0x00050001, 0x00020003, 0x80000000},
                 {0, 0x00020000, 0x00000000, 0x80000008}};
    return t;
}

// Goes through VersionsOf, which yields indices into entries, so two tables compare equal when an
// application's versions come in the same order, even if they sit in different slots.
std::vector<std::pair<DWORD, DWORD>> Versions(const EditorFlagTable& t, size_t app) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (size_t e : VersionsOf(t, app)) out.emplace_back(t.entries[e].VersionMS, t.entries[e].VersionLS);
    return out;
}

TEST(FlagTableSort, OrdersByMostThenLeastSignificantUnsigned) {
    EditorFlagTable t;
    t.names = {"A.EXE", "B.EXE"};
    // Application 0 owns slots 0, 2, 3 and 4, application 1 owns slot 1. Sorting has to refill
    // those four in version order and leave slot 1 alone, so the flags by slot go from 1, 9, 2, 3,
    // 4 to 4, 9, 3, 1, 2.
    t.entries = {{0, 0x00020000, 0x00000000, 1}, {1, 0x00000001, 0, 9}, {0, 0xFFFFFFFF, 0xFFFFFFFF, 2},
                 {0, 0x00010000, 0x00000005, 3}, {0, 0x00010000, 0x00000002, 4}};
    t.currentApplication = 0;
    SortVersions(t);
    // 0xFFFFFFFF comes last because the halves compare as unsigned; read as signed it would be -1
    // and come first. The two 0x00010000 entries are decided by the low half, 2 before 5.
    EXPECT_EQ(Versions(t, 0), (std::vector<std::pair<DWORD, DWORD>>{
                                  {0x00010000, 2}, {0x00010000, 5}, {0x00020000, 0}, {0xFFFFFFFF, 0xFFFFFFFF}}));
    // The flags travel with their versions; the other application's slot stays.
    EXPECT_EQ(t.entries[0].flags, 4u);
    EXPECT_EQ(t.entries[1].flags, 9u);
    EXPECT_EQ(t.entries[4].flags, 2u);
    EXPECT_TRUE(t.modified);
}

TEST(FlagTableSort, EqualVersionsKeepTheirOrder) {
    EditorFlagTable t;
    t.names = {"A.EXE"};
    // Version 2 stands first and has to move behind the two equal entries, so the tie is tested
    // during a real move. Swapping slots 0 and 2 would order the versions just as well but leave
    // flags 3 before 2.
    t.entries = {{0, 2, 0, 1}, {0, 1, 0, 2}, {0, 1, 0, 3}};
    SortVersions(t);
    // The earliest of equals is taken first: flags 2 before 3.
    EXPECT_EQ(t.entries[0].flags, 2u);
    EXPECT_EQ(t.entries[1].flags, 3u);
    EXPECT_EQ(t.entries[2].flags, 1u);
}

TEST(FlagTableFiles, AfeDumpIsByteExact) {
    const auto dump = BuildAfe(Sample());
    ASSERT_TRUE(dump);
    // APPINFO "02APP.EXE;01OTHER.EXE;" has 22 characters: size 2 x 23.
    EXPECT_EQ(*dump,
              "00046\n"
              "02APP.EXE;01OTHER.EXE;\n"
              "000100000000000000000008\n"
              "000200000000000080000008\n"
              "000500010002000380000000\n");
    EditorFlagTable back;
    std::string why;
    ASSERT_TRUE(ParseAfe(*dump, back, &why)) << why;
    EXPECT_EQ(back.names, Sample().names);
    // Read back in APPINFO order: the table holds the same versions per application.
    EXPECT_EQ(Versions(back, 0), Versions(Sample(), 0));
    EXPECT_EQ(Versions(back, 1), Versions(Sample(), 1));
    // Slot 1 now holds APP.EXE's second version, where Sample() has OTHER.EXE: the dump wrote the
    // lines grouped by application, so slots may change over a round trip although the versions
    // per application do not.
    EXPECT_EQ(back.entries[1].flags, 0x80000008u);
}

TEST(FlagTableFiles, EmptyTableDumpsAndReadsBack) {
    const auto dump = BuildAfe(EditorFlagTable{});
    ASSERT_TRUE(dump);
    // An empty APPINFO still counts its terminator: 2 x (0 + 1) = 2, followed by an empty APPINFO
    // line and no version lines.
    EXPECT_EQ(*dump, "00002\n\n");
    EditorFlagTable back;
    EXPECT_TRUE(ParseAfe(*dump, back));
    EXPECT_TRUE(back.names.empty());
}

TEST(FlagTableFiles, MalformedDumpsAreRefused) {
    // Three of the cases below are this accepted dump with its end altered: the last version line
    // cut off, the last line feed cut off, and one line feed too many.
    const std::string good = *BuildAfe(Sample());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string line1 = "000100000000000000000008\n", line2 = "000200000000000080000008\n",
                      line3 = "000500010002000380000000\n";
    // An accepted size is 2 x (APPINFO characters + 1). Keep that in mind when changing a case, or
    // it is refused for its size instead: "2APP.EXE;01OTHER.EXE;" has 21 characters, so that case
    // says 00044, and "01;;" with 4 says 00010.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"size of four digits", "0046\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"size not decimal", "0004x\n"},
        {"odd size", "00045\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"size 0", "00000\n\n"},
        {"carriage return after size", "00046\r02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"APPINFO longer than the size", "00044\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"APPINFO shorter than the size", "00048\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"count of one digit", "00044\n2APP.EXE;01OTHER.EXE;\n" + line1 + line2 + line3},
        {"no closing semicolon and a line short", "00044\n02APP.EXE;01OTHER.EXE\n" + line1 + line2},
        {"an entry of count and semicolon only", "00010\n01;;\n" + line1},
        {"empty name", "00008\n01;\n" + line1},
        {"duplicate name", "00034\n01APP.EXE;01app.exe;\n" + line1 + line2},
        {"a version missing", good.substr(0, good.size() - line3.size())},
        {"version of seven digits", "00046\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + "00050001000200038000000\n"},
        {"version not hexadecimal", "00046\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + "0005000100020003800000G0\n"},
        {"version line of 25 digits", "00046\n02APP.EXE;01OTHER.EXE;\n" + line1 + line2 + "0005000100020003800000001\n"},
        {"no line feed at the end", good.substr(0, good.size() - 1)},
        {"text after the last line", good + "\n"},
        {"a name of 81 characters", "00174\n01" + std::string(81, 'N') + ";\n" + line1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorFlagTable t;
        EXPECT_FALSE(ParseAfe(c.bytes, t));
    }
}

// APPINFO in a dump is walked as a printer's is loaded: a last entry
// without its ";", an empty entry and an application without versions are
// what a printer may hold, and the export writes them as they were read.
TEST(FlagTableFiles, DumpsAreReadAsAPrintersApplicationInfoIsLoaded) {
    // The version lines must add up to the counts: 02 and 01 take three lines, 00 and 01 take one.
    // In the first case line1 comes twice, so a repeated version of one application is read as two
    // entries and not refused.
    const std::string line1 = "000100000000000000000008\n", line3 = "000500010002000380000000\n";
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        std::vector<size_t> counts;
    } cases[] = {
        {"no closing semicolon", "00044\n02APP.EXE;01OTHER.EXE\n" + line1 + line1 + line3, {"APP.EXE", "OTHER.EXE"},
         {2, 1}},
        {"count 00", "00046\n00APP.EXE;01OTHER.EXE;\n" + line3, {"APP.EXE", "OTHER.EXE"}, {0, 1}},
        {"an empty entry", "00048\n01APP.EXE;;01OTHER.EXE;\n" + line1 + line3, {"APP.EXE", "OTHER.EXE"}, {1, 1}},
    };
    for (const auto& c : cases) {
        EditorFlagTable t;
        std::string why;
        ASSERT_TRUE(ParseAfe(c.bytes, t, &why)) << c.what << ": " << why;
        EXPECT_EQ(t.names, c.names) << c.what;
        // A count of 0 is compared too: with "00APP.EXE;" the name stays in the table although no
        // entry refers to it.
        for (size_t a = 0; a < c.counts.size(); ++a) EXPECT_EQ(VersionsOf(t, a).size(), c.counts[a]) << c.what;
    }
    // The text given is what is written, whatever the table would make of it.
    const std::string asRead = "02APP.EXE;01OTHER.EXE";
    // The 28 characters are the 5 size digits, a line feed, the 21 characters of asRead and
    // another line feed. The size follows the given text, 2 x 22 = 44, not the 46 that the table's
    // own APPINFO would give.
    EXPECT_EQ(BuildAfe(Sample(), &asRead)->substr(0, 28), "00044\n02APP.EXE;01OTHER.EXE\n");
    EXPECT_NE(BuildIni(Sample(), &asRead)->find("AppInfoSize = 44\r\nAppInfo = 02APP.EXE;01OTHER.EXE\r\n"),
              std::string::npos);
}

TEST(FlagTableFiles, IniExportIsTheSetupsSection) {
    const auto ini = BuildIni(Sample());
    ASSERT_TRUE(ini);
    // Two numberings run side by side: AppFlag1 to AppFlag3 count through the whole section, while
    // the -01, -02 after the name start again with each application. NumItems equals the last
    // AppFlag number.
    EXPECT_EQ(*ini,
              "[DEFAPPFLAG]\r\n"
              "AppInfoSize = 46\r\n"
              "AppInfo = 02APP.EXE;01OTHER.EXE;\r\n"
              "AppFlag1 = APP-APP.EXE-01,00010000,00000000,00000008\r\n"
              "AppFlag2 = APP-APP.EXE-02,00020000,00000000,80000008\r\n"
              "AppFlag3 = APP-OTHER.EXE-01,00050001,00020003,80000000\r\n"
              "NumItems = 3\r\n");
    EditorFlagTable spaced = Sample();
    spaced.names[1] = "MY APP.EXE";
    EXPECT_FALSE(BuildIni(spaced));  // the setup splits items at blanks
    // The comma separates the fields of an AppFlag value, so a name that contains one cannot be
    // told from two fields.
    spaced.names[1] = "A,B.EXE";
    EXPECT_FALSE(BuildIni(spaced));
}

TEST(FlagTableEdits, NamesAndLimits) {
    EditorFlagTable t = Sample();
    struct Case {
        const char* name;
        Refusal expected;
    };
    // The cases run in order on one table. The refused names leave application 0 as it was; then
    // it becomes APP.exe and at last NEW.EXE, which is checked after the loop.
    const Case renames[] = {
        {"", Refusal::Empty},           {"other.exe", Refusal::Exists}, {"A;B.EXE", Refusal::Semicolon},
        {"APP.exe", Refusal::None},  // its own name in another case
        {"NEW.EXE", Refusal::None},
    };
    for (const auto& c : renames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenameApplication(t, 0, c.name), c.expected);
    }
    EXPECT_EQ(t.names[0], "NEW.EXE");
    EXPECT_EQ(RenameApplication(t, 0, std::string(81, 'X')), Refusal::TooLong);
    EXPECT_EQ(RenameApplication(t, 0, std::string(80, 'X')), Refusal::None);

    // 99 versions per application; the 100th is refused.
    EditorFlagTable v;
    // A new application brings its first version along, here 0-0, so the loop adds 98 more (1 to
    // 98) to reach 99.
    ASSERT_EQ(AddApplication(v, "V.EXE", 0, 0), Refusal::None);
    for (DWORD i = 1; i < 99; ++i) ASSERT_EQ(AddVersion(v, 0, i, 0), Refusal::None);
    // Version 100 is not in the table yet, so the refusal comes from the limit and not from a
    // duplicate.
    EXPECT_EQ(AddVersion(v, 0, 100, 0), Refusal::TooManyVersions);
    EXPECT_EQ(VersionsOf(v, 0).size(), 99u);

    // 5000 applications; the 5001st is refused.
    EditorFlagTable a;
    // One entry per application makes 5000 entries, well below the limit on entries, so the next
    // refusal is about the number of applications.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(AddApplication(a, "A" + std::to_string(i) + ".EXE", 1, 0), Refusal::None);
    EXPECT_EQ(AddApplication(a, "LAST.EXE", 1, 0), Refusal::TooManyApplications);

    // 10000 entries in all.
    EditorFlagTable e;
    // The 102 applications bring 102 entries. The loop below adds up to 98 to each, and 101 x 98 =
    // 9898 fills the rest of 10000. Application 101 is therefore left with its first version
    // alone.
    for (int i = 0; i < 102; ++i) ASSERT_EQ(AddApplication(e, "E" + std::to_string(i) + ".EXE", 0, 0), Refusal::None);
    for (int i = 0; i < 102 && e.entries.size() < kMaxEntries; ++i)
        for (DWORD n = 1; n < 99 && e.entries.size() < kMaxEntries; ++n) ASSERT_EQ(AddVersion(e, i, n, 0), Refusal::None);
    ASSERT_EQ(e.entries.size(), kMaxEntries);
    // Application 101 has one version, far from its 99, so the limit on entries is what refuses
    // this. In a filled application the limit on versions would be reached as well.
    EXPECT_EQ(AddVersion(e, 101, 500, 0), Refusal::TooManyEntries);
    EXPECT_EQ(AddApplication(e, "MORE.EXE", 0, 0), Refusal::TooManyEntries);
}

TEST(FlagTableEdits, DeletingAnApplicationMovesLaterOnesDown) {
    EditorFlagTable t = Sample();
    // A third application is needed to see the shift: after index 0 goes, the entries of 1 and 2
    // must refer to 0 and 1, or their versions would belong to the wrong name.
    t.names.push_back("THIRD.EXE");
    t.entries.push_back({2, 7, 7, 7});
    DeleteApplication(t, 0);
    EXPECT_EQ(t.names, (std::vector<std::string>{"OTHER.EXE", "THIRD.EXE"}));
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[0].application, 0);
    EXPECT_EQ(t.entries[0].flags, 0x80000000u);
    EXPECT_EQ(t.entries[1].application, 1);
    EXPECT_EQ(BuildAppInfo(t), "01OTHER.EXE;01THIRD.EXE;");
}

TEST(FlagTableFiles, DumpOverTheSizeFieldIsRefused) {
    EditorFlagTable t;
    // 650 names of 80 characters: APPINFO alone passes 99999 / 2.
    for (int i = 0; i < 650; ++i) {
        // The number in front keeps the names distinct, and the padding brings each to exactly 80
        // characters, the longest name accepted.
        std::string name = std::to_string(i);
        name += std::string(80 - name.size(), 'N');
        ASSERT_EQ(AddApplication(t, name, 0, 0), Refusal::None);
    }
    // Each name takes 2 + 80 + 1 = 83 characters, so APPINFO has 53950 and its size would be 2 x
    // 53951 = 107902, which does not fit the five digits.
    EXPECT_FALSE(BuildAfe(t));
}

}  // namespace
