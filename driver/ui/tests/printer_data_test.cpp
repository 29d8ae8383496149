// Printer data, custom form slots from the spooler's forms, the conversion
// entry: against the platform's spooler on a fresh machine.
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "korv/settings_spooler.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "settings_fixture.h"


namespace {

// Gives each test its own machine folder with one installed driver and one printer, opened with
// full access as printer_. Tests write raw printer data through Set, SetDword and SetText, then
// call the settings code on the same handle and compare what it makes of those values. SetUp has
// to go in order: folder and environment first, then the driver, then the printer that names it.
// TearDown lets go of the handle, the spooler and the registry before it deletes the folder.
class PrinterSettingsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/korv-settings-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::spooler::ResetForTests();
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(u"Velto QMT-A10");
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        // The driver must be installed before AddPrinterW, which looks it up by the name in
        // pDriverName.
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)));
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(kPrinter);
        info.pPortName = const_cast<LPWSTR>(u"LPT1:");
        info.pDriverName = const_cast<LPWSTR>(u"Velto QMT-A10");
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(added, nullptr);
        ClosePrinter(added);
        // Writing printer data and adding forms need administer access, which PRINTER_ALL_ACCESS
        // includes.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &defaults));
    }
    void TearDown() override {
        // TearDown also runs when an assertion stops SetUp early, and printer_ is then still null.
        if (printer_) ClosePrinter(printer_);
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        SettingsTest::TearDown();
    }
    // The size is in bytes. A failed assertion returns from this helper only, so the calling test
    // is marked as failed but carries on.
    void Set(const char16_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), type,
                                  static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  DWORD(ERROR_SUCCESS));
    }
    void SetDword(const char16_t* name, DWORD v) { Set(name, REG_DWORD, &v, 4); }
    void SetText(const char16_t* name, const std::u16string& text) {
        // The terminator is counted and each character takes two bytes: "01A.EXE" is stored as (7
        // + 1) * 2 = 16 bytes.
        Set(name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
    }
    static constexpr const char16_t* kPrinter = u"Office Laser";
    std::string root_;
    HANDLE printer_ = nullptr;
};

}  // namespace

TEST_F(PrinterSettingsTest, PrinterDataRoundTripAndDefaults) {
    PPRINTER_DATA_RECORD fresh = GetPrinterDataRecord(printer_);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->wVersion, 0x500);
    EXPECT_EQ(fresh->wSize, 92);
    EXPECT_EQ(fresh->dwFlags, 0u);  // no "PrinterHT", inch locale
    LocalFree(fresh);

    // "0" is the metric value of the locale's measure setting, so the next default record gains
    // the metric flag that the fresh one lacked.
    SetMeasure(u"0");
    DWORD one = 1;
    Set(u"PrinterHT", REG_BINARY, &one, 4);
    PPRINTER_DATA_RECORD made = CreateDefaultPrinterData(printer_);
    EXPECT_EQ(made->dwFlags, PRINTER_DATA_FLAG_METRIC | PRINTER_DATA_FLAG_PRINTER_HT);
    // A mark far into the reserved bytes makes the compare fail if saving or reading back drops
    // the tail of the record.
    made->reserved[83] = 0x5A;
    ASSERT_TRUE(SavePrinterData(printer_, made, sizeof(*made)));
    PPRINTER_DATA_RECORD back = GetPrinterDataRecord(printer_);
    EXPECT_EQ(std::memcmp(back, made, sizeof(*made)), 0);
    LocalFree(back);

    // "PrinterHT" follows bit 1 of what was saved.
    made->dwFlags = 0;
    ASSERT_TRUE(SavePrinterData(printer_, made, sizeof(*made)));
    // Starts at 7 so that the 0 expected below can only come from the read.
    DWORD ht = 7, type = 0, needed = 0;
    GetPrinterDataW(printer_, const_cast<LPWSTR>(u"PrinterHT"), &type, reinterpret_cast<LPBYTE>(&ht), 4, &needed);
    EXPECT_EQ(ht, 0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    LocalFree(made);
}

TEST_F(PrinterSettingsTest, MalformedPrinterDataGivesDefaults) {
    PRINTER_DATA_RECORD record{};
    record.wVersion = 0x500;
    record.wSize = 92;
    // In the inch locale a default record has flags 0, so any trace of 0x80 in the result shows
    // that the stored record was accepted.
    record.dwFlags = 0x80;
    struct Case {
        const char* name;
        // claimed goes into "PrinterDataSize", while stored is the number of bytes really written
        // to "PrinterData". The two are separate values and can disagree.
        DWORD claimed;
        DWORD stored;
        WORD version;
    } cases[] = {
        {"size claims more than stored", 100000, 40, 0x500},
        {"short record", 40, 40, 0x500},
        {"other version", 92, 92, 0x400},
        {"zero size", 0, 92, 0x500},
    };
    for (const Case& c : cases) {
        record.wVersion = c.version;
        SetDword(u"PrinterDataSize", c.claimed);
        Set(u"PrinterData", REG_BINARY, &record, c.stored);
        DWORD size = 0;
        LPBYTE block = ReadPrinterDataBlock(printer_, &size, PRINTER_DATA_PAIR_PRINTER_DATA);
        // The reported size must follow the data and not the claim: with 100000 claimed and 40
        // stored it may be at most 40. The block itself may be null.
        EXPECT_LE(size, c.stored) << c.name;
        if (block) LocalFree(block);
        PPRINTER_DATA_RECORD got = GetPrinterDataRecord(printer_);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(got->dwFlags, 0u) << c.name;  // a default, not the stored flags
        LocalFree(got);
    }
}

TEST_F(PrinterSettingsTest, AppFlagTableFromPrinterData) {
    // Each entry is a two-digit record count, a program name and a semicolon. "02APP.EXE;"
    // therefore leads to the values "APP-APP.EXE-01" and "APP-APP.EXE-02".
    SetText(u"APPINFO", u"02APP.EXE;01OTHER.EXE;");
    SetDword(u"APPINFO-SIZE", DWORD(std::u16string(u"02APP.EXE;01OTHER.EXE;").size() + 1) * 2);
    APP_FLAG_RECORD r1{0x10000, 0, 0x8}, r2{0x20000, 0, 0x80000008}, other{0x10000, 0, 0x40};
    Set(u"APP-APP.EXE-01", REG_BINARY, &r1, 12);
    Set(u"APP-APP.EXE-02", REG_BINARY, &r2, 12);
    Set(u"APP-OTHER.EXE-01", REG_BINARY, &other, 8);  // wrong size: skipped
    APP_FLAG_TABLE table{};
    ASSERT_TRUE(LoadAppFlagTable(printer_, &table));
    ASSERT_EQ(table.dwCount, 2u);
    // Names match without regard to case, and a record applies when its version is not below the
    // program's. At 1.0 both records qualify, and the result is 0x80000008; an XOR of the two
    // would leave 0x80000000. At 3.0 both are too old and nothing applies.
    EXPECT_EQ(MatchApplicationFlags(&table, u"app.exe", 0x10000, 0), 0x80000008u);
    EXPECT_EQ(MatchApplicationFlags(&table, u"app.exe", 0x20000, 0), 0x80000008u);
    EXPECT_EQ(MatchApplicationFlags(&table, u"app.exe", 0x30000, 0), 0u);
    FreeAppFlagTable(&table);
}

// Malformed text is not an error: the load still returns TRUE and the table holds what could be
// read. A bad count ends the parsing, so the good entry after "1A.EXE;" is lost, while an overlong
// name is skipped and the entry after it is kept.
TEST_F(PrinterSettingsTest, MalformedAppInfoNeverReadsOutsideItsText) {
    APP_FLAG_RECORD r{0x10000, 0, 0x8};
    Set(u"APP-A.EXE-01", REG_BINARY, &r, 12);
    struct Case {
        const char* name;
        std::u16string text;
        // Byte size written to "APPINFO-SIZE"; 0 means that the value is deleted.
        DWORD claimed;
        DWORD entries;
    } cases[] = {
        {"claimed size far beyond the text", u"01A.EXE", 1000000, 1},
        {"count of one digit", u"1A.EXE;01A.EXE", 40, 0},
        {"size claims less than the text: read fails", u"01A.EXE", 14, 0},
        {"name without a closing semicolon", u"01A.EXE", 16, 1},
        {"cut inside the count", u"0", 2, 0},
        {"name over 80 characters skipped", u"01" + std::u16string(81, u'B') + u";01A.EXE;", 400, 1},
        {"size missing", u"01A.EXE", 0, 0},
    };
    for (const Case& c : cases) {
        SetText(u"APPINFO", c.text);
        // The value from the previous case is still there, so the missing-size case has to delete
        // it.
        if (c.claimed)
            SetDword(u"APPINFO-SIZE", c.claimed);
        else
            DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"APPINFO-SIZE"));
        APP_FLAG_TABLE table{};
        EXPECT_TRUE(LoadAppFlagTable(printer_, &table)) << c.name;
        EXPECT_EQ(table.dwCount, c.entries) << c.name;
        FreeAppFlagTable(&table);
    }
}

TEST_F(PrinterSettingsTest, CustomFormSlotsFromTheSpoolersForms) {
    FORM_INFO_1W form{};
    form.Flags = FORM_USER;
    form.pName = const_cast<LPWSTR>(u"Cheque");
    // Spooler forms are in thousandths of a millimetre and slots with unit 0 in tenths, so 100000
    // becomes 1000 and the right edge 95000 becomes 950.
    form.Size = {100000, 200000};
    form.ImageableArea = {5000, 5000, 95000, 195000};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
    CUSTOM_FORM_SLOT slots[3];
    CopyStringN(slots[1].name, u"Cheque", CUSTOM_FORM_NAME_CHARS);
    ASSERT_TRUE(SaveCustomFormNames(printer_, slots, 2));
    // No spooler form has this name, so slot 2 must fall back to its default. The 16 is a byte
    // size: seven characters and the terminator.
    ASSERT_TRUE(WriteCustomPaperName(printer_, u"Nowhere", 16, 2));
    ASSERT_TRUE(LoadCustomFormSlots(module_, printer_, slots, 3, FALSE));
    EXPECT_EQ(slots[1].cx, 1000);
    EXPECT_EQ(slots[1].cy, 2000);
    EXPECT_EQ(slots[1].unit, 0);
    EXPECT_EQ(slots[1].right, 950);
    EXPECT_EQ(std::u16string(slots[1].name), u"Cheque");
    for (int i : {0, 2}) {
        // The fallback is Letter in tenths of a millimetre under the slot's own "Form" name. Its
        // bottom edge, 2744, is the length 2794 less a margin of 50.
        EXPECT_EQ(slots[i].cx, 2159);
        EXPECT_EQ(slots[i].bottom, 2744);
        EXPECT_EQ(std::u16string(slots[i].name), std::u16string(u"Form ") + char16_t(u'1' + i));
    }
    WCHAR name[64];
    EXPECT_FALSE(ReadCustomPaperName(printer_, name, sizeof(name), 3));
}

TEST_F(PrinterSettingsTest, ConvertEntryDefaultsAndUnknownModes) {
    HMODULE library = LoadLibraryW(Widen(KORV_UI_LIBRARY_PATH).c_str());
    ASSERT_NE(library, nullptr);
    using ConvertFn = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);
    auto DrvConvertDevMode = reinterpret_cast<ConvertFn>(GetProcAddress(library, "DrvConvertDevMode"));
    ASSERT_NE(DrvConvertDevMode, nullptr);
    // Four bytes beyond the 1452 needed keep the 0xEE fill, so a write past the end shows up at
    // index 1452.
    std::vector<BYTE> buffer(1452 + 4, 0xEE);
    auto* out = reinterpret_cast<PDEVMODEW>(buffer.data());
    // In: the size of the buffer, here one byte short. Out: the size required, which the next call
    // then passes back in as a sufficient size.
    LONG needed = 1451;
    EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinter), nullptr, out, &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 1452);
    // A refused call must not have started to fill the buffer.
    EXPECT_EQ(buffer[0], 0xEE);

    SetMeasure(u"0");
    // A success leaves the caller's last error alone, whatever the size
    // queries on the way said.
    SetLastError(0x1234);
    EXPECT_TRUE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinter), nullptr, out, &needed, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), 0x1234u);
    EXPECT_EQ(needed, 1452);
    // The device name is that of the driver, not of the printer, which is called "Office Laser".
    EXPECT_EQ(std::u16string(out->dmDeviceName), u"Velto QMT-A10");
    EXPECT_EQ(out->dmPaperSize, 9);
    EXPECT_EQ(buffer[1452], 0xEE);

    EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(u"No Such Printer"), nullptr, out, &needed, CDM_DRIVER_DEFAULT));

    // Cleared first, so the error code checked below must come from this call. The buffer already
    // holds a valid DEVMODE, which leaves the mode 0x40 as the reason for refusal.
    SetLastError(0);
    EXPECT_FALSE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinter), out, out, &needed, 0x40));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    FreeLibrary(library);
}

// The test program (version 2.0) copied into the machine stands in for an
// application; the program path is what GetModuleFileNameW answers.
TEST_F(PrinterSettingsTest, ApplicationFlagsOfTheCallingProgram) {
    const std::u16string text = u"02APP.EXE;01OTHER.EXE;";
    SetText(u"APPINFO", text);
    SetDword(u"APPINFO-SIZE", DWORD(text.size() + 1) * 2);
    // The 9.0 record would pass the version test for a 2.0 program, so its 0x40 turning up in the
    // result would mean that names were not compared.
    APP_FLAG_RECORD older{0x10000, 0, 0x8}, equal{0x20000, 0, 0x80000008}, other{0x90000, 0, 0x40};
    Set(u"APP-APP.EXE-01", REG_BINARY, &older, 12);
    Set(u"APP-APP.EXE-02", REG_BINARY, &equal, 12);
    Set(u"APP-OTHER.EXE-01", REG_BINARY, &other, 12);

    std::filesystem::create_directories(root_ + "/drive_c/APPS");
    const auto folder = plat::machine::MapPath(u"C:\\APPS");
    ASSERT_TRUE(folder);
    std::filesystem::copy_file("/proc/self/exe", *folder + "/app.exe");
    {
        std::FILE* f = std::fopen((*folder + "/plain.exe").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("no version here", f);
        std::fclose(f);
    }
    struct Case {
        const char* program;
        bool spooler;
        DWORD expected;
    } cases[] = {
        {"C:\\APPS\\app.exe", false, 0x80000008},  // 01 older: no effect; 02 equal: XORed
        {"C:\\APPS\\plain.exe", false, 0},         // no version resource: cleared, nothing matched
        {"C:\\APPS\\app.exe", true, 0x1234},       // inside the spooler the flags stay
    };
    for (const Case& c : cases) {
        setenv("KORV_PROGRAM_PATH", c.program, 1);
        // Nothing in the loop takes this mark back, so the spooler case has to stay last.
        if (c.spooler) plat::spooler::MarkSpoolerProcess();
        DRIVER_DEVMODE dm = Defaults(false);
        // A start value other than 0 tells cleared flags from untouched ones. Without the
        // clearing, 0x1234 XOR 0x80000008 would give 0x8000123C.
        dm.dmPrivate.dwAppFlags = 0x1234;
        EXPECT_TRUE(GetApplicationFlags(printer_, &dm)) << c.program;
        EXPECT_EQ(dm.dmPrivate.dwAppFlags, c.expected) << c.program << (c.spooler ? " in the spooler" : "");
    }
    unsetenv("KORV_PROGRAM_PATH");
}
