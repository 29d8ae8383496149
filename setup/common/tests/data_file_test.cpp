// The setup data file readers: the raw [KORVFileConfig] section with its
// tokenisation, directory codes, and the profile sections' items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/data_file.h"
#include "setup_machine.h"

namespace {

using korv_machine_test::Narrow;
using setup_test::SetupMachine;

// Checks the data file readers against tables that pair literal input with the expected result.
// The parsers that take text run directly on it, while the tests that need a file first write its
// bytes into the driver folder of a simulated machine, whose code page and Windows folders then
// apply. Section entries are flattened to one text with bars between the fields, so a missing
// field shows as two bars in a row. Where a result is optional, its presence is checked before its
// fields are read.
std::string Join(const FileConfigEntry& e) {
    std::u16string s = e.fileName + u"|" + e.installAlways + u"|" + e.installOnClient + u"|" + e.flag3 + u"|" + e.dir1 +
                       u"|" + e.dir2 + u"|" + e.dir3;
    for (const auto& r : e.rest) s += u"|" + r;
    return Narrow(s);
}

// Parses a section body and flattens each entry, so one comparison covers the number of entries,
// their order and all their fields.
std::vector<std::string> Entries(std::u16string_view body) {
    std::vector<std::string> out;
    for (const FileConfigEntry& e : ParseFileConfigSection(body)) out.push_back(Join(e));
    return out;
}

// The name and six named fields come first and whatever follows goes to rest: the full line has
// ten values after its name, so its last four land there. Missing fields stay empty, as in "A =
// 1", which gives a name, one value and five empty fields. Blank lines and comment lines yield no
// entry.
TEST(FileConfigSection, LinesBecomeEntries) {
    const struct {
        const char* what;
        const char16_t* body;
        std::vector<std::string> entries;
    } cases[] = {
        {"full line, blanks around =",
         u"\r\nZUD1K.DLL = 1,1,0,W32_3,W32_3,SYS32,123456,12:00:00,2007/03/01,5.1.2.100\r\n",
         {"ZUD1K.DLL|1|1|0|W32_3|W32_3|SYS32|123456|12:00:00|2007/03/01|5.1.2.100"}},
        {"no blanks around =, tabs", u"\nZUD1K.DLL=1,0,0,W32_3,\tDRV,W32,1,0:0:0,2000/1/1,0.0.0.0\n",
         {"ZUD1K.DLL|1|0|0|W32_3|DRV|W32|1|0:0:0|2000/1/1|0.0.0.0"}},
        {"comment lines", u"\r\n; text = 1,1,0,W32_3\r\n;ZUD1K.DLL = 1,1,0,W32_3,W32_3,W32_3,1,x,y,z\r\nA = 0,0,0,W32_3,W32_3,W32_3,1,x,y,z\r\n",
         {"A|0|0|0|W32_3|W32_3|W32_3|1|x|y|z"}},
        {"the rest of the header line is no entry", u" B = 1,1,1,W32_3,W32_3,W32_3,1\r\nC = 1,1,1,DRV,DRV,DRV,2\r\n",
         {"C|1|1|1|DRV|DRV|DRV|2"}},
        {"a line ending after Dir3 keeps the next line", u"\r\nA = 1,1,0,W32_3,W32_3,SYS32\r\nB = 1,0,0,DRV,DRV,DRV,5\r\n",
         {"A|1|1|0|W32_3|W32_3|SYS32", "B|1|0|0|DRV|DRV|DRV|5"}},
        {"a short line leaves its fields empty", u"\nA = 1\n\n   \nB=0,1\n", {"A|1|||||", "B|0|1||||"}},
        {"no line end at all", u"\nLAST.DLL = 1,1,0,W32_3,W32_3,W32_3", {"LAST.DLL|1|1|0|W32_3|W32_3|W32_3"}},
        {"empty body", u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Entries(c.body), c.entries) << c.what;
}

class DataFile : public SetupMachine {
protected:
    // Returns the full path for the readers. Cases in a loop share the default name, so each one's
    // bytes take the place of the previous content.
    std::u16string Write(const std::string& bytes, const char16_t* name = u"ZUD1INFK.DAT") {
        const std::u16string path = DriverFolder() + u"\\" + name;
        WriteBytes(path, bytes);
        return path;
    }
};

// Two outcomes are kept apart: a readable file without the section gives an empty text, while a
// file that cannot be read gives no value at all. A body starts right behind its header, so the
// header's own line end is part of it.
TEST_F(DataFile, SectionIsCutFromTheWholeFile) {
    const struct {
        const char* what;
        // Holds a std::string because the row with the NUL needs an explicit length: 23 bytes
        // before the NUL, the NUL itself and 6 after it make 30. Built from a plain literal, it
        // would end at the NUL and test nothing.
        std::string file;
        std::optional<std::u16string> body;
    } cases[] = {
        {"between sections", "[KORV Groups]\r\nNumItems=0\r\n[KORVFileConfig]\r\nA = 1\r\n[KORV Sound]\r\nx=1\r\n",
         u"\r\nA = 1\r\n"},
        {"to the end", "[KORVFileConfig]\nA = 1\n", u"\nA = 1\n"},
        {"header in other case is no header", "[korvfileconfig]\nA = 1\n", u""},
        {"no section", "[KORV Groups]\nNumItems=0\n", u""},
        {"empty file", "", u""},
        {"text ends at a NUL byte", std::string("[KORVFileConfig]\nA = 1\n\0B = 1\n", 30), u"\nA = 1\n"},
    };
    for (const auto& c : cases) {
        const std::u16string path = Write(c.file);
        EXPECT_EQ(ReadFileConfigSection(path.c_str()), c.body) << c.what;
    }
    EXPECT_EQ(ReadFileConfigSection((DriverFolder() + u"\\MISSING.DAT").c_str()), std::nullopt);
    // A null path gives no value, just as a missing file does.
    EXPECT_EQ(ReadFileConfigSection(nullptr), std::nullopt);
}

TEST_F(DataFile, OversizedFileIsRefused) {
    std::string big = "[KORVFileConfig]\n";
    // Blanks after a valid header bring the file to one byte over the limit, so its size is the
    // only reason for the refusal.
    big.resize(kMaxDataFileBytes + 1, ' ');
    const std::u16string path = Write(big);
    EXPECT_EQ(ReadFileConfigSection(path.c_str()), std::nullopt);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

// The literal in the file text is split after \xDC because a hex escape swallows every hex digit
// that follows, and B and E are hex digits.
TEST_F(DataFile, TextIsInTheSystemCodePage) {
    // 0xDC is "U umlaut" in code page 1252.
    const std::u16string path = Write("[KORVFileConfig]\r\n\xDC" "BER.TXT = 1,1,0,W32_3,W32_3,W32_3,1\r\n");
    const auto body = ReadFileConfigSection(path.c_str());
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(body);
    const auto entries = ParseFileConfigSection(*body);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fileName, u"\u00DC" u"BER.TXT");
}

// The same fixture on a machine whose system code page is 932, where one character can take two
// bytes.
class DataFile932 : public DataFile {
protected:
    plat::machine::Options options() override {
        plat::machine::Options o;
        o.codePage = 932;
        return o;
    }
};

// The comma before the equals sign splits as well, so the second name lands in installAlways and
// the values after it move along by one field. Both names must come out whole, which fails if the
// bytes are split at a backslash before they are converted.
TEST_F(DataFile932, DoubleByteNamesSurviveTheDelimiters) {
    // U+8868 is 0x95 0x5C in code page 932: its trail byte is a backslash,
    // and no delimiter may split it.
    const std::u16string path = Write("[KORVFileConfig]\r\n\x95\x5C,\x95\x5C.WAV = 1,1,0,W32_3,W32_3,W32_3,1\r\n");
    const auto body = ReadFileConfigSection(path.c_str());
    ASSERT_TRUE(body);
    const auto entries = ParseFileConfigSection(*body);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fileName, u"\u8868");
    EXPECT_EQ(entries[0].installAlways, u"\u8868.WAV");
}

// Each row ties a code's text to its value, its folder and the programs that act on it. The
// uninstaller uses all seven codes, the setup four and the trouble shooter three. SYS and SYS32
// name the same folder but differ in who uses them.
TEST_F(DataFile, DirectoryCodesAndTheirReaders) {
    const std::u16string system = SystemDirectory();
    // Asked from the machine and not spelled out, so the WIN row follows whatever Windows folder
    // it has.
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const struct {
        const char16_t* text;
        DirectoryCode code;
        std::u16string path;
        bool setup, uninstaller, troubleShooter;
    } cases[] = {
        {u"W32_3", DirectoryCode::W32_3, system + u"\\Spool\\Drivers\\w32x86\\3", true, true, true},
        {u"W32_2", DirectoryCode::W32_2, system + u"\\Spool\\Drivers\\w32x86\\2", false, true, false},
        {u"W32", DirectoryCode::W32, system + u"\\Spool\\Drivers\\w32x86", true, true, false},
        {u"SYS32", DirectoryCode::SYS32, system, true, true, true},
        {u"SYS", DirectoryCode::SYS, system, false, true, false},
        {u"DRV", DirectoryCode::DRV, system + u"\\Drivers", true, true, true},
        {u"WIN", DirectoryCode::WIN, windows, false, true, false},
    };
    for (const auto& c : cases) {
        const auto code = ParseDirectoryCode(c.text);
        // Has to be an ASSERT, since the lines below dereference the code.
        ASSERT_EQ(code, c.code) << Narrow(c.text);
        EXPECT_EQ(DirectoryPath(*code), c.path);
        EXPECT_EQ(ReaderUsesDirectory(DataFileReader::Setup, *code), c.setup) << Narrow(c.text);
        EXPECT_EQ(ReaderUsesDirectory(DataFileReader::Uninstaller, *code), c.uninstaller) << Narrow(c.text);
        EXPECT_EQ(ReaderUsesDirectory(DataFileReader::TroubleShooter, *code), c.troubleShooter) << Narrow(c.text);
    }
    // The match is exact: another case, a trailing blank or an empty text gives no code.
    for (const char16_t* unknown : {u"w32_3", u"W32_4", u"", u"SYS32 ", u"Win"})
        EXPECT_EQ(ParseDirectoryCode(unknown), std::nullopt) << Narrow(unknown);
    EXPECT_EQ(DriverDirectory(), system + u"\\Spool\\Drivers\\w32x86\\3");
    // The paths above are built from SystemDirectory itself, so this literal is what shows that
    // the common prefix is right.
    EXPECT_EQ(system, u"C:\\WINDOWS\\system32");
}

// Two driver names select the first pair of files. The other rows, an unrelated printer among
// them, get the second pair, so an unknown name leads to a default and not to an error.
TEST(DataFiles, ChosenByTheDriverName) {
    const struct {
        const char16_t* driver;
        const char16_t* dataFile;
        const char16_t* appFlagFile;
    } cases[] = {
        {u"Velto QMT-A10", u"ZUD1INFK.DAT", u"ZUD1APP.DAT"},
        {u"Velto Tarnel QMT-C40", u"ZUD1INFK.DAT", u"ZUD1APP.DAT"},
        {u"Velto QMT-A20", u"ZUD1AINK.DAT", u"ZUD1AAPP.DAT"},
        {u"velto qmt-a10", u"ZUD1AINK.DAT", u"ZUD1AAPP.DAT"},  // exact comparison
        {u"Office Laser", u"ZUD1AINK.DAT", u"ZUD1AAPP.DAT"},
    };
    for (const auto& c : cases) {
        const SetupDataFiles files = DataFilesForDriver(c.driver);
        // Wrapped in a string so that the characters are compared and not the pointers.
        EXPECT_EQ(std::u16string(files.dataFile), c.dataFile) << Narrow(c.driver);
        EXPECT_EQ(std::u16string(files.appFlagFile), c.appFlagFile) << Narrow(c.driver);
    }
}

TEST_F(DataFile, ProfileItemsWithTheirDefaultsAndLimits) {
    // Longer than an item may be: of these 300 characters, 255 are expected back.
    const std::string longItem(300, 'x');
    const std::u16string path = Write(
        "[KORV Groups]\r\nGroupName=My Tools\r\nNumItems=3\r\nKORVItem1=ZUDPSWK.EXE,Status Window,@,@,@\r\n"
        "KORVItem3=" + longItem + "\r\n"
        "[KORV Startup]\r\nNumItems=-1\r\n"
        "[KORV Sound]\r\nNumItems=5000\r\n");
    EXPECT_EQ(ReadProfileText(path.c_str(), kGroupsSection, u"GroupName", kDefaultGroupName), u"My Tools");
    // The Startup section has no GroupName, so the default passed in comes back.
    EXPECT_EQ(ReadProfileText(path.c_str(), kStartupSection, u"GroupName", kDefaultGroupName), u"Velto KORV Tools");

    // NumItems sets the number of results, not the keys present. The absent second item therefore
    // keeps its place with the default text, and the third is not moved up.
    const auto items = ReadSectionItems(path.c_str(), kGroupsSection, u"KORVItem", kGroupItemChars, kNameNone);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], u"ZUDPSWK.EXE,Status Window,@,@,@");
    EXPECT_EQ(items[1], u"NAME_NONE!");                  // missing item
    EXPECT_EQ(items[2], std::u16string(255, u'x'));      // cut to the limit
    EXPECT_TRUE(ReadSectionItems(path.c_str(), kStartupSection, u"KORVItem", kItemChars, u"").empty());  // negative
    // A count above the maximum is cut down to it, whereas the negative one above yields no items.
    EXPECT_EQ(ReadNumItems(path.c_str(), kSoundSection), kMaxSectionItems);
    EXPECT_EQ(ReadNumItems(path.c_str(), kAppFlagSection), 0u);
    EXPECT_EQ(ReadNumItems((DriverFolder() + u"\\MISSING.DAT").c_str(), kGroupsSection), 0u);
}

// The fields are target, link name, arguments, icon and icon index, and only the first two are
// required. An index of 1 or 2 is taken as it is; "@", 3 or a missing field gives 0. Without an
// icon the index is 0 too, even where the text says 2.
TEST(ShortcutItem, FieldsAndTheirAtSigns) {
    const struct {
        const char16_t* text;
        bool valid;
        const char16_t* arguments;
        bool icon;
        int index;
    } cases[] = {
        {u"ZUDPSWK.EXE,Printer Status Window,@,1,2", true, u"", false, 0},   // "@" arguments: no icon either
        {u"ZUDPSWK.EXE,Printer Status Window,!L,1,2", true, u"!L", true, 2},
        {u"ZUDPSWK.EXE,Status, /x ,ico,1", true, u" /x ", true, 1},          // blanks belong to the field
        {u"ZUDPSWK.EXE,Status,!L,@,2", true, u"!L", false, 0},
        {u"ZUDPSWK.EXE,Status,!L,1,@", true, u"!L", true, 0},
        {u"ZUDPSWK.EXE,Status,!L,1,3", true, u"!L", true, 0},
        {u"ZUDPSWK.EXE,Status,!L,1", true, u"!L", true, 0},
        {u"ZUDPSWK.EXE,Status", true, u"", false, 0},
        {u"ZUDPSWK.EXE", false, u"", false, 0},
        {u"NAME_NONE!", false, u"", false, 0},
        {u"", false, u"", false, 0},
    };
    for (const auto& c : cases) {
        const auto item = ParseShortcutItem(c.text);
        ASSERT_EQ(item.has_value(), c.valid) << Narrow(c.text);
        // A refused text has no fields to compare.
        if (!item) continue;
        EXPECT_EQ(item->target, u"ZUDPSWK.EXE");
        EXPECT_EQ(item->arguments, c.arguments) << Narrow(c.text);
        EXPECT_EQ(item->iconFromTarget, c.icon) << Narrow(c.text);
        EXPECT_EQ(item->iconIndex, c.index) << Narrow(c.text);
    }
    // The loop does not look at linkName, so this item checks it, including the blank inside the
    // name.
    EXPECT_EQ(ParseShortcutItem(u"ZUD1TRSK.EXE,Trouble Shooter,@,@,@")->linkName, u"Trouble Shooter");
}

// Blanks and commas separate alike, and a run of them counts as one, as in "  CoverOpen ,
// ZUDCOVER.WAV extra". A word beyond the needed ones is dropped, while a missing one refuses the
// whole item.
TEST(SoundAndAppFlagItems, SplitAtBlankOrComma) {
    auto title = ParseSoundTitle(kDefaultSoundTitle);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->valueName, u"Title");
    EXPECT_EQ(title->title, u"Standard");
    EXPECT_FALSE(ParseSoundTitle(u"Title"));

    const struct {
        const char16_t* text;
        const char16_t* event;  // null: refused
        const char16_t* wave;
    } sounds[] = {
        {u"PrintStart ZUDSTART.WAV", u"PrintStart", u"ZUDSTART.WAV"},
        {u"PaperJam,ZUDJAM.WAV", u"PaperJam", u"ZUDJAM.WAV"},
        {u"  CoverOpen , ZUDCOVER.WAV extra", u"CoverOpen", u"ZUDCOVER.WAV"},
        {u"PrintStart", nullptr, nullptr},
        {u"", nullptr, nullptr},
    };
    for (const auto& s : sounds) {
        const auto item = ParseSoundItem(s.text);
        // A null event marks the rows to be refused, so the table needs no separate flag.
        ASSERT_EQ(item.has_value(), s.event != nullptr) << Narrow(s.text);
        if (!item) continue;
        EXPECT_EQ(item->eventName, s.event);
        EXPECT_EQ(item->waveFile, s.wave);
    }

    // Three numbers follow the name and are read as hexadecimal without a prefix: 123456789 gives
    // 0x12345678, its ninth digit dropped, and 12G4 gives 0x12. A field that starts with a
    // non-digit, or a missing third number, refuses the item.
    const struct {
        const char16_t* text;
        bool valid;
        DWORD ms, ls, flags;
    } flags[] = {
        {u"APP-WINWORD.EXE-01,000A0000,00001234,00080020", true, 0x000A0000, 0x00001234, 0x00080020},
        {u"APP-EXCEL.EXE-01 0005000a 0000ffff 1", true, 0x0005000A, 0x0000FFFF, 1},
        {u"APP-X.EXE-02,123456789,0,0", true, 0x12345678, 0, 0},  // eight digits at most
        {u"APP-X.EXE-02,12G4,0,0", true, 0x12, 0, 0},             // up to the first non-digit
        {u"APP-X.EXE-02,G,0,0", false, 0, 0, 0},
        {u"APP-X.EXE-02,1,2", false, 0, 0, 0},
    };
    for (const auto& f : flags) {
        const auto item = ParseAppFlagItem(f.text);
        ASSERT_EQ(item.has_value(), f.valid) << Narrow(f.text);
        if (!item) continue;
        EXPECT_EQ(item->record.dwFileVersionMS, f.ms) << Narrow(f.text);
        EXPECT_EQ(item->record.dwFileVersionLS, f.ls) << Narrow(f.text);
        EXPECT_EQ(item->record.dwFlags, f.flags) << Narrow(f.text);
    }
}

}  // namespace
