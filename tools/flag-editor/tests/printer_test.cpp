// The editor against a real printer's data on a fresh machine: loading,
// saving (stale and renamed values, failures midway), the exports read
// back by ZUDAFEN's import, by the setup's reader and by the user-interface
// library's flag lookup, and double-byte names on code page 932.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "afe.h"
#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "plat/faults.h"
#include "plat/locale_settings.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "setup/data_file.h"
#include "editor_machine.h"

namespace {

namespace script = plat::user::script;

// Fixture that gives each test its own machine with printers whose data is written directly
// through the spooler calls, then read or changed through the editor's functions. The static
// helpers go around the editor on purpose: they seed values the editor would not write itself and
// check results without relying on its loader. Locale, armed faults, the scripted message boxes
// and Table() live outside the fixture and outlast a test, so SetUp and TearDown both reset what
// could leak.
class EditorPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion that can end SetUp early, because TearDown still runs after a
        // fatal failure here and puts this value back.
        saved_ = plat::locale::Current();
        script::Reset();
        plat::faults::DisarmAll();
        ASSERT_TRUE(machine_.Create("korv-afe")) << machine_.Machine().Error();
    }
    void TearDown() override {
        // Faults are disarmed first, so that one a test left armed cannot hit the machine's own
        // cleanup.
        plat::faults::DisarmAll();
        machine_.TearDown();
        plat::locale::Set(saved_);
        script::Reset();
        // The exports and the import work on this shared table, so its printer name and entries
        // would otherwise carry over into the next test.
        Table() = EditorFlagTable{};
    }
    // Changes the code page only and keeps the other locale settings. Call it before any narrow
    // name is converted; TearDown restores the old settings.
    void UseCodePage(UINT cp) {
        auto s = plat::locale::Current();
        s.codePage = cp;
        plat::locale::Set(s);
    }
    // The returned handle belongs to machine_, which closes it at teardown, so tests must not
    // close it themselves.
    HANDLE AddPrinter(const std::u16string& name, const std::u16string& driver = u"Velto QMT-A10") {
        return machine_.Printer(name, driver);
    }
    // The size is in bytes, also for text. The assertion sits in a void helper: a failure is
    // recorded and leaves the helper, but the calling test goes on.
    static void SetW(HANDLE h, const std::u16string& name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(name.c_str()), type,
                                  static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Writes one version record of 12 bytes: high version, low version, flags. The name must be
    // the complete value name, such as APP-A.EXE-01, since nothing is added to it here.
    static void SetRecord(HANDLE h, const std::u16string& name, DWORD ms, DWORD ls, DWORD flags) {
        APP_FLAG_RECORD r{ms, ls, flags};
        SetW(h, name, REG_BINARY, &r, sizeof r);
    }
    // Writes the text and its separate size value. Without an explicit size both agree and count
    // the terminator: "01A.EXE;" is 8 characters, so (8 + 1) * 2 = 18 bytes. Passing a size makes
    // the two disagree, while the text is still stored whole.
    static void SetAppInfo(HANDLE h, const std::u16string& text, std::optional<DWORD> size = std::nullopt) {
        SetW(h, u"APPINFO", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
        const DWORD s = size.value_or(static_cast<DWORD>((text.size() + 1) * 2));
        SetW(h, u"APPINFO-SIZE", REG_DWORD, &s, 4);
    }
    // Every value name of the printer's data.
    static std::set<std::u16string> Names(HANDLE h) {
        std::set<std::u16string> out;
        WCHAR name[256];
        BYTE data[4096];
        for (DWORD i = 0;; ++i) {
            DWORD nb = 0, db = 0, type = 0;
            // Name and data sizes are given in bytes. Any result other than success ends the list,
            // not just the end of the data, so values must fit the 4096-byte buffer to be counted.
            if (EnumPrinterDataW(h, i, name, sizeof name, &nb, &type, data, sizeof data, &db) != ERROR_SUCCESS) break;
            out.insert(name);
        }
        return out;
    }
    static std::u16string AppInfoOf(HANDLE h) {
        // Zeroed because the result of the call is not checked: if nothing is written, the caller
        // gets an empty string.
        WCHAR text[2048] = {};
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, const_cast<LPWSTR>(u"APPINFO"), &type, reinterpret_cast<LPBYTE>(text), sizeof text, &needed);
        return text;
    }
    // What the user-interface library's lookup gives a program.
    static DWORD LookUp(HANDLE h, LPCWSTR program, DWORD high, DWORD low) {
        APP_FLAG_TABLE table{};
        EXPECT_TRUE(LoadAppFlagTable(h, &table));
        const DWORD flags = MatchApplicationFlags(&table, program, high, low);
        FreeAppFlagTable(&table);
        return flags;
    }
    // Gives the texts of the message boxes since the last script::Reset(), in order. Tests that
    // compare the whole list must reset first if earlier steps could have shown a box.
    static std::vector<std::u16string> Texts() {
        std::vector<std::u16string> out;
        for (const auto& b : script::MessageBoxes()) out.push_back(b.text);
        return out;
    }

    EditorMachine machine_;
    plat::locale::Settings saved_;
};

TEST_F(EditorPrinter, WithoutApplicationInfoSizeTheTableIsEmptyAndSilent) {
    HANDLE h = AddPrinter(u"Office Laser");
    SetW(h, u"APPINFO", REG_SZ, u"01A.EXE;", 18);  // no size: not a table
    EditorFlagTable t;
    EXPECT_TRUE(LoadPrinterTable(nullptr, "Office Laser", t));
    EXPECT_TRUE(t.names.empty());
    EXPECT_TRUE(t.entries.empty());
    EXPECT_TRUE(script::MessageBoxes().empty());
}

TEST_F(EditorPrinter, SaveRenumbersWritesAppInfoAndDropsStaleValues) {
    HANDLE h = AddPrinter(u"Office Laser");
    // The stale value is the printer's first value.
    SetRecord(h, u"APP-OLD.EXE-01", 1, 0, 0x10);
    // The higher version is stored first, so that a save which sorted the versions would show up
    // in the checks below.
    SetRecord(h, u"APP-KEEP.EXE-01", 0x00020000, 0, 0x1);
    SetRecord(h, u"APP-KEEP.EXE-02", 0x00010000, 0, 0x2);
    SetRecord(h, u"app-gone.exe-01", 5, 5, 5);  // another case, not in APPINFO
    SetAppInfo(h, u"01OLD.EXE;02KEEP.EXE;");
    WCHAR first[64];
    DWORD nb = 0, db = 0, type = 0;
    BYTE data[64];
    // Pins the starting point: the value to be deleted has index 0. This covers a save that
    // removes the very first value while the others must survive.
    ASSERT_EQ(EnumPrinterDataW(h, 0, first, sizeof first, &nb, &type, data, sizeof data, &db), ERROR_SUCCESS);
    ASSERT_EQ(std::u16string(first), u"APP-OLD.EXE-01");

    EditorFlagTable t;
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", t));
    t.printerName = "Office Laser";
    ASSERT_EQ(t.names, (std::vector<std::string>{"OLD.EXE", "KEEP.EXE"}));
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[0].flags, 0x10u);
    ASSERT_EQ(RenameApplication(t, 0, "NEW.EXE"), Refusal::None);
    ASSERT_EQ(AddVersion(t, 1, 0x00030000, 7), Refusal::None);
    // Relies on AddVersion having appended the new entry at the end of the table.
    t.entries.back().flags = 0x80000000;
    ASSERT_TRUE(SavePrinterTable(nullptr, t));

    EXPECT_EQ(Names(h), (std::set<std::u16string>{u"APP-NEW.EXE-01", u"APP-KEEP.EXE-01", u"APP-KEEP.EXE-02",
                                                  u"APP-KEEP.EXE-03", u"APPINFO", u"APPINFO-SIZE"}));
    // KEEP.EXE counts 03 because its two loaded versions got a third. The text is 10 + 11 = 21
    // characters, which gives the 44 bytes checked below once the terminator is added.
    EXPECT_EQ(AppInfoOf(h), u"01NEW.EXE;03KEEP.EXE;");
    DWORD size = 0, needed = 0;
    GetPrinterDataW(h, const_cast<LPWSTR>(u"APPINFO-SIZE"), &type, reinterpret_cast<LPBYTE>(&size), 4, &needed);
    EXPECT_EQ(size, 2u * (21 + 1));
    // The versions keep their table order 01, 02, 03 (unsorted).
    APP_FLAG_RECORD r{};
    GetPrinterDataW(h, const_cast<LPWSTR>(u"APP-KEEP.EXE-01"), &type, reinterpret_cast<LPBYTE>(&r), 12, &needed);
    EXPECT_EQ(r.dwFileVersionMS, 0x00020000u);
    GetPrinterDataW(h, const_cast<LPWSTR>(u"APP-KEEP.EXE-03"), &type, reinterpret_cast<LPBYTE>(&r), 12, &needed);
    EXPECT_EQ(r.dwFileVersionMS, 0x00030000u);
    EXPECT_EQ(r.dwFileVersionLS, 7u);
    EXPECT_EQ(r.dwFlags, 0x80000000u);

    EditorFlagTable again;
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", again));
    EXPECT_EQ(again.names, t.names);
    ASSERT_EQ(again.entries.size(), 4u);
    // The renamed application keeps the flags of its old record, and the lookup ignores case.
    EXPECT_EQ(LookUp(h, u"new.exe", 1, 0), 0x10u);
}

TEST_F(EditorPrinter, ASaveThatFailsMidwayLeavesAReadableTable) {
    HANDLE h = AddPrinter(u"Office Laser");
    SetRecord(h, u"APP-A.EXE-01", 1, 0, 0x1);
    SetRecord(h, u"APP-A.EXE-02", 2, 0, 0x2);
    SetRecord(h, u"APP-B.EXE-01", 1, 0, 0x4);
    SetAppInfo(h, u"02A.EXE;01B.EXE;");
    // The new table: B renamed C, A with a third version. The n-th registry
    // write of the save fails, for every n until a save goes through.
    std::set<std::u16string> kinds;
    // The loop ends when n exceeds the number of writes a save needs: the fault then never fires
    // and the save succeeds. The bound of 64 only keeps a save that never succeeds from looping
    // forever.
    for (uint32_t n = 1; n < 64; ++n) {
        SCOPED_TRACE(n);
        script::Reset();
        EditorFlagTable t;
        ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", t));
        t.printerName = "Office Laser";
        // The last name is B.EXE in each round, because the end of the loop restores the same two
        // applications.
        RenameApplication(t, t.names.size() - 1, "C.EXE");
        AddVersion(t, 0, 10 + n, 0);
        plat::faults::Arm(plat::faults::Kind::RegistryWrite, n);
        const BOOL saved = SavePrinterTable(nullptr, t);
        // Disarmed at once, so that neither the checks nor the save that restores the printer can
        // run into the fault.
        plat::faults::DisarmAll();
        if (saved) {
            EXPECT_TRUE(Texts().empty());
            break;
        }
        ASSERT_FALSE(Texts().empty());
        // Keeps only the first line of the message, without the error code, so the set collects
        // which kind of write failed.
        kinds.insert(Texts()[0].substr(0, Texts()[0].find(u'\n')));
        // Every version that APPINFO lists can be read, by the editor and by
        // the user-interface library.
        script::Reset();
        EditorFlagTable after;
        ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", after));
        EXPECT_TRUE(Texts().empty());
        // The printer started with three versions and the new table has four, so a half-finished
        // save may show either state or a mix, but never fewer than three.
        EXPECT_GE(after.entries.size(), 3u);
        APP_FLAG_TABLE table{};
        EXPECT_TRUE(LoadAppFlagTable(h, &table));
        EXPECT_EQ(table.dwCount, after.entries.size());
        FreeAppFlagTable(&table);
        // Put the printer back for the next round.
        EditorFlagTable base;
        base.printerName = "Office Laser";
        base.names = {"A.EXE", "B.EXE"};
        // Each entry is application index, high version, low version, flags. These are the three
        // records the test began with, so each n starts from the same data.
        base.entries = {{0, 1, 0, 1}, {0, 2, 0, 2}, {1, 1, 0, 4}};
        ASSERT_TRUE(SavePrinterTable(nullptr, base));
    }
    // Proves that the loop reached each kind of write: the records, the APPINFO text, its size and
    // the removal of stale values. A save that skipped one of them would fail here.
    EXPECT_EQ(kinds, (std::set<std::u16string>{u"SetPrinterData fail(binary)", u"SetPrinterData fail(sz)",
                                               u"SetPrinterData fail(dword)", u"DeletePrinterData fail"}));
}

TEST_F(EditorPrinter, ApplicationInfoIsReadWithinTheBytesReturned) {
    HANDLE h = AddPrinter(u"Office Laser");
    SetRecord(h, u"APP-A.EXE-01", 1, 0, 1);
    // The size names fewer bytes than the text holds: refused, not overrun.
    SetAppInfo(h, u"01A.EXE;", 4);
    EditorFlagTable t;
    EXPECT_FALSE(LoadPrinterTable(nullptr, "Office Laser", t));
    ASSERT_EQ(Texts().size(), 1u);
    // 234 is ERROR_MORE_DATA: the text needs 18 bytes and the size value promised 4.
    EXPECT_EQ(Texts()[0], u"Get application name fail\nCode=234");
    EXPECT_TRUE(t.names.empty());

    // A listed version that is missing or of another size is reported and skipped.
    script::Reset();
    // The count 03 makes the loader look for versions 01 to 03. The first is valid, the second
    // does not exist (code 2), and the third has 5 bytes instead of 12 (code 13), so one entry
    // remains.
    SetAppInfo(h, u"03A.EXE;");
    SetW(h, u"APP-A.EXE-03", REG_BINARY, "short", 5);
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", t));
    EXPECT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"get flag data fail\nCode=2", u"get flag data fail\nCode=13"}));
}

TEST_F(EditorPrinter, DataPastALimitLoadsTruncatedAndIsNotSaved) {
    HANDLE h = AddPrinter(u"Office Laser");
    // One application has a name of 81 characters, which the editor does not take in. The other
    // one is ordinary and must still load.
    const std::u16string longName(81, u'L');
    SetRecord(h, u"APP-A.EXE-01", 1, 0, 1);
    SetRecord(h, u"APP-" + longName + u"-01", 1, 0, 2);
    SetAppInfo(h, u"01A.EXE;01" + longName + u";");
    EditorFlagTable t;
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Office Laser", t));
    EXPECT_TRUE(t.truncated);
    EXPECT_EQ(t.names, (std::vector<std::string>{"A.EXE"}));
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    t.printerName = "Office Laser";
    // A truncated table lacks the long name, so saving it would drop that application's value from
    // the printer as stale. The refusal keeps both APPINFO and the record.
    EXPECT_FALSE(SavePrinterTable(nullptr, t));
    EXPECT_EQ(AppInfoOf(h), u"01A.EXE;01" + longName + u";");  // nothing lost
    EXPECT_EQ(Names(h).count(u"APP-" + longName + u"-01"), 1u);
}

TEST_F(EditorPrinter, ExportsReadBackByImportSetupAndLookup) {
    HANDLE h = AddPrinter(u"Office Laser");
    // A reference to the shared table, because the exports and the import take no table argument
    // and use this one.
    EditorFlagTable& t = Table();
    t.printerName = "Office Laser";
    ASSERT_EQ(AddApplication(t, "APP.EXE", 0x00010000, 0), Refusal::None);
    ASSERT_EQ(AddVersion(t, 0, 0x00020000, 0), Refusal::None);
    ASSERT_EQ(AddApplication(t, "OTHER.EXE", 0x00030000, 0x00000001), Refusal::None);
    t.entries[0].flags = APPFLAG_APP_SCALE;
    t.entries[1].flags = APPFLAG_TOGGLE | APPFLAG_APP_SCALE;
    t.entries[2].flags = APPFLAG_NO_COPIES;
    // The save must come before the exports, which read the printer's stored data and not the
    // entries in memory.
    ASSERT_TRUE(SavePrinterTable(nullptr, t));
    // A real copy: t refers to the shared table, which is cleared and filled again below.
    const EditorFlagTable saved = t;

    // .afe out and back in: the same table.
    const std::string afeWindows = "C:\\table.afe";
    ASSERT_TRUE(plat::machine::MapPath(u"C:\\table.afe"));
    const std::string afeHost = *plat::machine::MapPath(u"C:\\table.afe");
    ASSERT_TRUE(ExportAfe(nullptr, afeWindows.c_str()));
    std::ifstream in(afeHost, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dump, *BuildAfe(saved));
    // Only names and entries are cleared. The content checked afterwards can therefore come only
    // from the file.
    Table().names.clear();
    Table().entries.clear();
    ASSERT_TRUE(ImportAfe(nullptr, afeWindows.c_str()));
    EXPECT_EQ(Table().names, saved.names);
    ASSERT_EQ(Table().entries.size(), saved.entries.size());
    for (size_t i = 0; i < saved.entries.size(); ++i) {
        EXPECT_EQ(Table().entries[i].VersionMS, saved.entries[i].VersionMS);
        EXPECT_EQ(Table().entries[i].flags, saved.entries[i].flags);
    }

    // A malformed dump leaves the table as it was.
    {
        std::ofstream bad(afeHost, std::ios::binary | std::ios::trunc);
        // Cuts the final newline and two of the 24 hex digits of the last record, so the dump ends
        // in an incomplete line.
        bad << dump.substr(0, dump.size() - 3);
    }
    // Cleared so that the check after the refused import shows that a failure does not mark the
    // table as changed.
    Table().modified = FALSE;
    EXPECT_FALSE(ImportAfe(nullptr, afeWindows.c_str()));
    EXPECT_EQ(Table().names, saved.names);
    EXPECT_FALSE(Table().modified);

    // The INI export in place of the setup's data file: the setup's reader
    // gives the values a new printer gets, and the lookup sees the flags.
    const std::u16string ini = machine_.Machine().DriverFolder() + u"ZUD1AAPP.DAT";
    // Narrowing character by character works only because the path is plain ASCII.
    std::string iniA(ini.begin(), ini.end());
    ASSERT_TRUE(ExportIni(nullptr, iniA.c_str()));
    const UINT size = GetPrivateProfileIntW(kAppFlagSection, u"AppInfoSize", 0, ini.c_str());
    const std::u16string appInfo = ReadProfileText(ini.c_str(), kAppFlagSection, u"AppInfo", u"", 4096);
    EXPECT_EQ(appInfo, u"02APP.EXE;01OTHER.EXE;");
    // The text has 10 + 12 = 22 characters; with the terminator that is 23 * 2 = 46 bytes.
    EXPECT_EQ(size, 46u);
    HANDLE fresh = AddPrinter(u"New Laser", u"Velto QMT-A10");
    SetW(fresh, u"APPINFO-SIZE", REG_DWORD, &size, 4);
    SetW(fresh, u"APPINFO", REG_SZ, appInfo.c_str(), static_cast<DWORD>((appInfo.size() + 1) * 2));
    const auto items = ReadSectionItems(ini.c_str(), kAppFlagSection, u"AppFlag", kItemChars, u"");
    ASSERT_EQ(items.size(), 3u);
    for (const auto& text : items) {
        auto item = ParseAppFlagItem(text);
        ASSERT_TRUE(item);
        SetW(fresh, item->valueName, REG_BINARY, &item->record, sizeof item->record);
    }
    for (HANDLE printer : {h, fresh}) {
        SCOPED_TRACE(printer == h ? "edited printer" : "new printer");
        // 2.0: the older record has no effect, the equal one is XORed into 0.
        EXPECT_EQ(LookUp(printer, u"APP.EXE", 0x00020000, 0), APPFLAG_TOGGLE | APPFLAG_APP_SCALE);
        EXPECT_EQ(LookUp(printer, u"app.exe", 0x00010000, 0), APPFLAG_APP_SCALE | APPFLAG_TOGGLE);
        EXPECT_EQ(LookUp(printer, u"APP.EXE", 0x00030000, 0), 0u);
        // A record applies to programs up to its own version. OTHER.EXE was recorded as 3.0 with
        // low part 1, so 3.0 with low part 0 is still covered, while 4.0 is newer and gets no
        // flags.
        EXPECT_EQ(LookUp(printer, u"OTHER.EXE", 0x00030000, 0), APPFLAG_NO_COPIES);
        EXPECT_EQ(LookUp(printer, u"OTHER.EXE", 0x00040000, 0), 0u);
    }
}

// The exports write APPINFO as the printer holds it: a missing version
// value leaves its count as it was (the dump then cannot be read back, and
// the export says so), and a text without its last ";" stays without it.
TEST_F(EditorPrinter, ExportsWriteTheApplicationInfoAsItWasRead) {
    // Reads in binary mode, so the line ends can be compared exactly: the dump uses LF and the INI
    // file CR LF.
    const auto fileOf = [](const std::string& windows) {
        const auto host = plat::machine::MapPath(std::u16string(windows.begin(), windows.end()));
        std::ifstream in(*host, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // What a setup given the INI export writes into a new printer: the
    // setup's own reader of the file.
    const auto setUpFrom = [&](const std::u16string& ini, const std::u16string& printer) {
        HANDLE fresh = AddPrinter(printer);
        const UINT size = GetPrivateProfileIntW(kAppFlagSection, u"AppInfoSize", 0, ini.c_str());
        const std::u16string appInfo = ReadProfileText(ini.c_str(), kAppFlagSection, u"AppInfo", u"", 4096);
        SetW(fresh, u"APPINFO-SIZE", REG_DWORD, &size, 4);
        SetW(fresh, u"APPINFO", REG_SZ, appInfo.c_str(), static_cast<DWORD>((appInfo.size() + 1) * 2));
        for (const auto& text : ReadSectionItems(ini.c_str(), kAppFlagSection, u"AppFlag", kItemChars, u"")) {
            auto item = ParseAppFlagItem(text);
            EXPECT_TRUE(item);
            // A fatal assertion cannot be used in a lambda that returns a value, so a bad item is
            // recorded as a failure and then skipped.
            if (item) SetW(fresh, item->valueName, REG_BINARY, &item->record, sizeof item->record);
        }
        return fresh;
    };
    const std::u16string ini = machine_.Machine().DriverFolder() + u"ZUD1AAPP.DAT";
    const std::string iniA(ini.begin(), ini.end());

    // APPINFO without its last ";": it goes out and comes back whole.
    HANDLE open = AddPrinter(u"Office Laser");
    SetRecord(open, u"APP-APP.EXE-01", 0x00010000, 0, APPFLAG_APP_SCALE);
    SetRecord(open, u"APP-OTHER.EXE-01", 0x00030000, 1, APPFLAG_NO_COPIES);
    SetAppInfo(open, u"01APP.EXE;01OTHER.EXE");
    // Setting the name is enough to choose what is exported; the table's entries are still empty
    // at this point.
    Table().printerName = "Office Laser";
    ASSERT_TRUE(ExportAfe(nullptr, "C:\\open.afe"));
    // The first line is the size in bytes: 10 + 11 = 21 characters plus the terminator, times 2,
    // is 44. Each record line then holds high version, low version and flags as 8 hex digits each,
    // with no application name, so its meaning depends on its position.
    EXPECT_EQ(fileOf("C:\\open.afe"),
              "00044\n01APP.EXE;01OTHER.EXE\n000100000000000000000008\n000300000000000100400000\n");
    ASSERT_TRUE(ImportAfe(nullptr, "C:\\open.afe"));
    EXPECT_EQ(Table().names, (std::vector<std::string>{"APP.EXE", "OTHER.EXE"}));
    ASSERT_EQ(Table().entries.size(), 2u);
    EXPECT_EQ(Table().entries[1].VersionLS, 1u);
    ASSERT_TRUE(ExportIni(nullptr, iniA.c_str()));
    EXPECT_NE(fileOf(iniA).find("AppInfoSize = 44\r\nAppInfo = 01APP.EXE;01OTHER.EXE\r\n"), std::string::npos);
    HANDLE copy = setUpFrom(ini, u"New Laser");
    EXPECT_EQ(AppInfoOf(copy), u"01APP.EXE;01OTHER.EXE");
    // The lookup finds the same in both, the last application included.
    EXPECT_NE(LookUp(open, u"OTHER.EXE", 0x00020000, 0), 0u);
    // The versions lie below, at and above both records, so the two printers are compared on
    // either side of each limit.
    for (DWORD high : {0x00000001u, 0x00010000u, 0x00020000u, 0x00030000u, 0x00040000u}) {
        EXPECT_EQ(LookUp(copy, u"APP.EXE", high, 0), LookUp(open, u"APP.EXE", high, 0)) << high;
        EXPECT_EQ(LookUp(copy, u"OTHER.EXE", high, 0), LookUp(open, u"OTHER.EXE", high, 0)) << high;
    }

    // A listed version that is missing: the count stays as the printer has
    // it (never "00"); the dump lacks the line, the export reports it and
    // the import refuses the dump whole.
    script::Reset();
    HANDLE gap = AddPrinter(u"Back Office");
    SetRecord(gap, u"APP-OTHER.EXE-01", 0x00030000, 1, APPFLAG_NO_COPIES);
    SetAppInfo(gap, u"01GONE.EXE;01OTHER.EXE;");
    Table().printerName = "Back Office";
    EXPECT_FALSE(ExportAfe(nullptr, "C:\\gap.afe"));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"get flag data fail\nCode=2"}));
    // The file is written even though the export reports failure. APPINFO announces two records,
    // one for each application, but only one record line follows, which is why the import below
    // refuses it.
    EXPECT_EQ(fileOf("C:\\gap.afe"), "00048\n01GONE.EXE;01OTHER.EXE;\n000300000000000100400000\n");
    const auto before = Table().names;
    EXPECT_FALSE(ImportAfe(nullptr, "C:\\gap.afe"));
    EXPECT_EQ(Table().names, before);
    // The INI leaves the version out and does not count it; the setup
    // gives a new printer what this one holds.
    ASSERT_TRUE(ExportIni(nullptr, iniA.c_str()));
    const std::string text = fileOf(iniA);
    EXPECT_NE(text.find("AppInfo = 01GONE.EXE;01OTHER.EXE;\r\n"), std::string::npos);
    EXPECT_NE(text.find("AppFlag1 = APP-OTHER.EXE-01,00030000,00000001,00400000\r\nNumItems = 1\r\n"),
              std::string::npos);
    HANDLE again = setUpFrom(ini, u"Third Laser");
    EXPECT_EQ(AppInfoOf(again), u"01GONE.EXE;01OTHER.EXE;");
    EditorFlagTable source, copied;
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Back Office", source));
    ASSERT_TRUE(LoadPrinterTable(nullptr, "Third Laser", copied));
    EXPECT_EQ(copied.names, source.names);
    // Both printers list GONE.EXE without having its record, so both loads skip it and end with
    // the same single entry.
    EXPECT_EQ(copied.entries.size(), source.entries.size());
    EXPECT_EQ(LookUp(again, u"OTHER.EXE", 0x00020000, 0), LookUp(gap, u"OTHER.EXE", 0x00020000, 0));
}

TEST_F(EditorPrinter, DoubleBytePrinterAndApplicationNamesOnCodePage932) {
    UseCodePage(932);
    // "ソ" ends in the byte 0x5C, "プリンタ" is four double-byte characters.
    HANDLE h = AddPrinter(u"ソプリンタ", u"Velto QMT-A10");
    AddPrinter(u"Plain Laser", u"Other Driver");  // not the product's
    UINT error = 0;
    const std::vector<std::string> texts = ProductPrinterTexts(&error);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(texts.size(), 1u);
    const std::string sjisPrinter = "\x83\x5C\x83\x76\x83\x8A\x83\x93\x83\x5E";
    // The text is printer, port and driver joined by semicolons, in the bytes of the code page.
    // The second byte of the first character equals a backslash and must not be taken for one.
    EXPECT_EQ(texts[0], sjisPrinter + ";LPT1:;Velto QMT-A10");
    std::string printer, port, driver;
    ASSERT_TRUE(SplitPrinterText(texts[0], printer, port, driver));
    EXPECT_EQ(printer, sjisPrinter);
    EXPECT_EQ(port, "LPT1:");
    EXPECT_EQ(driver, "Velto QMT-A10");

    EditorFlagTable t;
    t.printerName = printer;
    ASSERT_EQ(AddApplication(t, "\x83\x76\x83\x8A\x83\x93\x83\x5E.EXE", 1, 0), Refusal::None);
    t.entries[0].flags = 0x80000000;
    ASSERT_TRUE(SavePrinterTable(nullptr, t));
    // The narrow name from the table is stored as UTF-16, both in APPINFO and in the value name,
    // so the lookup by wide name below can match it.
    EXPECT_EQ(AppInfoOf(h), u"01プリンタ.EXE;");
    EXPECT_EQ(Names(h).count(u"APP-プリンタ.EXE-01"), 1u);
    EditorFlagTable back;
    ASSERT_TRUE(LoadPrinterTable(nullptr, printer, back));
    EXPECT_EQ(back.names, t.names);
    EXPECT_EQ(LookUp(h, u"プリンタ.EXE", 1, 0), 0x80000000u);
}

TEST_F(EditorPrinter, LoadAndSaveReportWhatFailed) {
    HANDLE h = AddPrinter(u"Office Laser");
    SetRecord(h, u"APP-A.EXE-01", 1, 0, 1);
    SetAppInfo(h, u"01A.EXE;");
    EditorFlagTable t;
    EXPECT_FALSE(LoadPrinterTable(nullptr, "No Such Printer", t));
    // 1801 is ERROR_INVALID_PRINTER_NAME. Loading adds the printer's name as a third line; saving,
    // checked at the end, does not.
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Open Printer fail\nCode=1801\nNo Such Printer"}));

    script::Reset();
    plat::faults::Arm(plat::faults::Kind::Global, 1);  // the APPINFO buffer
    EXPECT_FALSE(LoadPrinterTable(nullptr, "Office Laser", t));
    plat::faults::DisarmAll();
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"GlobalAlloc fail"}));
    // A load that fails must not leave names behind in the table passed to it.
    EXPECT_TRUE(t.names.empty());

    script::Reset();
    t.printerName = "No Such Printer";
    EXPECT_FALSE(SavePrinterTable(nullptr, t));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Open Printer fail\nCode=1801"}));
}

}  // namespace
