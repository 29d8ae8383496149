// The printer events and the driver upgrade: which event runs the setup
// library or starts the setup program (with which command line), the
// user-mode driver's name in printer data, the record upgrade, the cache
// refresh's identity switch and the message when the setup library is
// missing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "korv/printer_data.h"
#include "plat/handles.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace {

namespace script = plat::user::script;
constexpr const char16_t* kPrinter = u"Office Laser";

// Keeps the low byte of each 16-bit unit, so it suits ASCII text only, which is what the message
// box checks compare.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Each test gets its own machine with the printer installed, the driver's UI library loaded from
// the driver folder and its two entry points looked up by name. The tests call those entries
// directly.
class PrinterEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        script::Reset();
        korv::testsupport::DriverSpec driver;
        driver.files = {{KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL"},
                        {KORV_SETUP_RECORDER, "ZUD1SETK.DLL"},
                        {KORV_SETUP_PROGRAM, "ZUD1SETN.EXE"}};
        // The machine has to stand before the library is loaded, because DriverFolder() gives the
        // path to load it from.
        ASSERT_TRUE(machine_.CreateWithPrinter("korv-events", driver)) << machine_.Error();
        ui_ = LoadLibraryW((machine_.DriverFolder() + u"ZUD1UIK.DLL").c_str());
        ASSERT_NE(ui_, nullptr);
        event_ = reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(ui_, "DrvPrinterEvent"));
        upgrade_ = reinterpret_cast<PFN_DrvUpgradePrinter>(GetProcAddress(ui_, "DrvUpgradePrinter"));
        ASSERT_TRUE(event_ && upgrade_);
        // Clears what may have been noted before the test begins, so that whatever a test reads
        // here comes from its own events.
        std::filesystem::remove(Linux("DoSetup.txt"));
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp stopped at a failed ASSERT, hence the null check.
        // The library goes before the machine whose folder it was loaded from.
        if (ui_) FreeLibrary(ui_);
        script::Reset();
        machine_.TearDown();
    }

    std::string Linux(const std::string& rel) const { return machine_.Root() + "/drive_c/" + rel; }
    // A file that does not exist reads as an empty string. The tests use this: expecting "" means
    // nothing was noted.
    std::string ReadLinux(const std::string& rel) const {
        std::ifstream in(Linux(rel), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The entry point takes a writable name, so the literal is first copied into a local string.
    BOOL Event(const char16_t* printer, INT event, DWORD flags = PRINTER_EVENT_FLAG_NO_UI) {
        std::u16string name = printer;
        return event_(name.data(), event, flags, 0);
    }

    // Sets a printer data value (type, bytes).
    void SetData(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        ASSERT_NE(h, nullptr);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(name), type, static_cast<LPBYTE>(const_cast<void*>(data)),
                                  size),
                  DWORD(ERROR_SUCCESS));
        ClosePrinter(h);
    }
    // Returns the raw bytes, with a string's terminator included. Any failed read gives
    // "<missing>", also for a value larger than the 512-byte buffer.
    std::string Data(const char16_t* name, DWORD* type = nullptr) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        BYTE buffer[512] = {};
        DWORD t = 0, needed = 0;
        const DWORD rc = GetPrinterDataW(h, const_cast<LPWSTR>(name), &t, buffer, sizeof buffer, &needed);
        ClosePrinter(h);
        if (type) *type = t;
        return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(buffer), needed) : "<missing>";
    }
    void DeleteData(const char16_t* name) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        // The result is ignored, so deleting a value that is not there is no failure.
        DeletePrinterDataW(h, const_cast<LPWSTR>(name));
        ClosePrinter(h);
    }
    // A stored printer-wide record of the given bytes.
    void StoreRecord(const std::vector<BYTE>& bytes) {
        // PrinterDataSize is the number of bytes really stored, whatever size the record's own
        // header claims.
        const DWORD size = static_cast<DWORD>(bytes.size());
        SetData(u"PrinterDataSize", REG_DWORD, &size, 4);
        SetData(u"PrinterData", REG_BINARY, bytes.data(), size);
    }

    korv::testsupport::TestMachine machine_;
    HMODULE ui_ = nullptr;
    PFN_DrvPrinterEvent event_ = nullptr;
    PFN_DrvUpgradePrinter upgrade_ = nullptr;
};

// "ZUD1UMN.dll" is 11 characters, with the terminator 12, so 24 bytes of UTF-16. The length is
// given because the zeros inside would end the string early, and the literal is split before the 1
// because "\01" would be read as one octal escape.
const std::string kUtf16Name("Z\0U\0D\0""1\0U\0M\0N\0.\0d\0l\0l\0\0\0", 24);

TEST_F(PrinterEventsTest, EachEventRunsTheSetupOrStartsTheSetupProgram) {
    // An auto-reset event: each successful wait clears it, so every expected start of the program
    // needs a signal of its own.
    HANDLE started = CreateEventW(nullptr, FALSE, FALSE, u"Global\\ZUD1SETN.Started");
    ASSERT_NE(started, nullptr);
    const std::string program = "\"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1SETN.EXE\"";
    struct Case {
        INT event;
        const char16_t* printer;
        BOOL answer;
        std::string setup;    // what DoSetup noted
        std::string started;  // the setup program's command line
    };
    // Connections and local printers differ in the word DoSetup notes and in the /CLIENT switch.
    // For "Fail Laser" the call is noted, yet the event answers FALSE. The last two events answer
    // TRUE and run nothing.
    const Case cases[] = {
        {PRINTER_EVENT_ADD_CONNECTION, u"\\\\SERVER\\laser", TRUE, "\\\\SERVER\\laser connection\n", ""},
        {PRINTER_EVENT_DELETE_CONNECTION, u"\\\\SERVER\\laser", TRUE, "",
         program + " /UNINSTALL /ADDPRINTER /CLIENT\r\n"},
        {PRINTER_EVENT_INITIALIZE, kPrinter, TRUE, "Office Laser local\n", ""},
        {PRINTER_EVENT_DELETE, kPrinter, TRUE, "", program + " /UNINSTALL /ADDPRINTER\r\n"},
        {PRINTER_EVENT_INITIALIZE, u"Fail Laser", FALSE, "Fail Laser local\n", ""},
        {PRINTER_EVENT_ADD_CONNECTION, u"Fail Laser", FALSE, "Fail Laser connection\n", ""},
        {PRINTER_EVENT_CONFIGURATION_CHANGE, kPrinter, TRUE, "", ""},
        {PRINTER_EVENT_ATTRIBUTES_CHANGED, kPrinter, TRUE, "", ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Linux("DoSetup.txt"));
        std::filesystem::remove(Linux("WINDOWS/ZUD1SETN.LOG"));
        EXPECT_EQ(Event(c.printer, c.event), c.answer) << "event " << c.event;
        // The program runs as a process of its own, so its log can be read only after it has
        // signalled. The other cases have no signal to wait for.
        if (!c.started.empty()) {
            ASSERT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0) << "event " << c.event;
        }
        EXPECT_EQ(ReadLinux("DoSetup.txt"), c.setup) << "event " << c.event;
        EXPECT_EQ(ReadLinux("WINDOWS/ZUD1SETN.LOG"), c.started) << "event " << c.event;
    }
    // No reset happens inside the loop, so this covers all the cases together.
    EXPECT_TRUE(script::MessageBoxes().empty()) << "a failed DoSetup reports nothing more";
    CloseHandle(started);
}

TEST_F(PrinterEventsTest, TheUserModeDriverIsNamedAndTheRecordUpgradedOnlyWhenMissing) {
    struct Case {
        const char* name;
        std::optional<std::u16string> stored;
        bool rewritten;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"other letter case", u"zud1umn.DLL", false},
        {"another library", u"OTHER.dll", true},
    };
    std::vector<BYTE> old(60, 0x5A);
    // The header is little-endian: version 0x0400 in bytes 0 and 1, size 60 in bytes 2 and 3.
    old[0] = 0x00, old[1] = 0x04, old[2] = 60, old[3] = 0;
    for (const Case& c : cases) {
        // Both the name and the record are set afresh for each case, since the case before may
        // have rewritten the name and grown the record to 92 bytes.
        DeleteData(u"SPLUserModePrinterDriver");
        if (c.stored) SetData(u"SPLUserModePrinterDriver", REG_SZ, c.stored->c_str(), DWORD((c.stored->size() + 1) * 2));
        StoreRecord(old);
        EXPECT_TRUE(Event(kPrinter, PRINTER_EVENT_INITIALIZE)) << c.name;
        DWORD type = 0;
        const std::string value = Data(u"SPLUserModePrinterDriver", &type);
        if (c.rewritten) {
            EXPECT_EQ(value, kUtf16Name) << c.name;
            EXPECT_EQ(type, DWORD(REG_SZ)) << c.name;
        } else {
            // The stored spelling stays byte for byte, which shows that names are compared without
            // regard to case.
            EXPECT_EQ(value, std::string(reinterpret_cast<const char*>(c.stored->c_str()), (c.stored->size() + 1) * 2))
                << c.name;
        }
        EXPECT_EQ(Data(u"PrinterData").size(), c.rewritten ? 92u : 60u) << c.name << ": upgraded only when written";
    }
}

TEST_F(PrinterEventsTest, AnOlderRecordIsCarriedIntoTheCurrentVersion) {
    struct Case {
        const char* name;
        std::vector<BYTE> stored;
        std::string expected;  // empty: a default record
    };
    std::vector<BYTE> v400(60);
    // Neighbouring bytes all differ, so a copy shifted by even one byte would fail the comparison.
    for (size_t i = 0; i < v400.size(); ++i) v400[i] = BYTE(i + 1);
    v400[0] = 0x00, v400[1] = 0x04, v400[2] = 60, v400[3] = 0;
    // The expected record has a new header (version 0x0500, size 92), bytes 4 to 59 carried over
    // in place, and zeros from 60 to 91.
    std::string upgraded(92, '\0');
    upgraded[0] = 0x00, upgraded[1] = 0x05, upgraded[2] = 92;
    for (size_t i = 4; i < 60; ++i) upgraded[i] = char(i + 1);
    // A record that claims 92 bytes but holds 60: only what was read comes over.
    std::vector<BYTE> shortClaim = v400;
    shortClaim[2] = 92;
    std::vector<BYTE> newer(92, 0x11);
    newer[0] = 0x00, newer[1] = 0x06, newer[2] = 92, newer[3] = 0;
    const Case cases[] = {
        {"0x400 of 60 bytes", v400, upgraded},
        {"0x400 claiming more than it holds", shortClaim, upgraded},
        {"a later version", newer, ""},
    };
    for (const Case& c : cases) {
        StoreRecord(c.stored);
        DRIVER_UPGRADE_INFO_1 info{const_cast<LPWSTR>(kPrinter), nullptr};
        ASSERT_TRUE(upgrade_(1, reinterpret_cast<LPBYTE>(&info))) << c.name;
        const std::string record = Data(u"PrinterData");
        ASSERT_EQ(record.size(), 92u) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(record, c.expected) << c.name;
        } else {
            EXPECT_EQ(record[1], 0x05) << c.name;
            // The newer record is filled with 0x11, so finding none in bytes 4 to 11 shows that
            // its contents were dropped.
            EXPECT_EQ(record.substr(4, 8).find('\x11'), std::string::npos) << c.name << ": defaults, not the bytes";
        }
        // 0x5c is 92, stored as a little-endian DWORD: the size value has to follow the record's
        // new length.
        EXPECT_EQ(Data(u"PrinterDataSize"), std::string("\x5c\0\0\0", 4)) << c.name;
    }
}

TEST_F(PrinterEventsTest, UpgradeRefusesBadArguments) {
    DRIVER_UPGRADE_INFO_1 info{const_cast<LPWSTR>(kPrinter), nullptr};
    DRIVER_UPGRADE_INFO_1 nobody{const_cast<LPWSTR>(u"Nobody"), nullptr};
    struct Case {
        DWORD level;
        DRIVER_UPGRADE_INFO_1* info;
    };
    // In turn a level other than 1, no info at all, and a printer that does not exist.
    const Case cases[] = {{2, &info}, {1, nullptr}, {1, &nobody}};
    for (const Case& c : cases) {
        // Cleared so that an error code left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(upgrade_(c.level, reinterpret_cast<LPBYTE>(c.info)));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(PrinterEventsTest, ACacheRefreshNeedsTheSpoolersIdentitySwitch) {
    // With the record gone, any upgrade by the event would show as a record that has come back.
    DeleteData(u"PrinterData");
    // Without SPOOLSS.DLL the event fails before anything else.
    EXPECT_FALSE(Event(kPrinter, PRINTER_EVENT_CACHE_REFRESH));
    // With it the event goes through (a connection's cached data is not
    // this computer's to write, so nothing more shows here) and never
    // upgrades the record.
    ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_SPOOLSS));
    EXPECT_TRUE(Event(kPrinter, PRINTER_EVENT_CACHE_REFRESH));
    EXPECT_EQ(Data(u"PrinterData"), "<missing>");
    EXPECT_EQ(ReadLinux("DoSetup.txt"), "") << "a refresh runs no setup";
}

TEST_F(PrinterEventsTest, AMissingSetupLibraryIsReportedWithItsStep) {
    // The UI library is already loaded at this point, and the event still fails: the setup library
    // is looked for only when the event needs it.
    std::filesystem::remove(machine_.DriverFolderPath() + "/ZUD1SETK.DLL");
    struct Case {
        DWORD flags;
        UINT type;
    };
    // The NO_UI flag does not silence the message. It changes only the box's style; text and
    // caption are the same in both cases.
    const Case cases[] = {{PRINTER_EVENT_FLAG_NO_UI, MB_ICONHAND | MB_SETFOREGROUND | MB_TOPMOST},
                          {0, MB_SYSTEMMODAL | MB_ICONHAND}};
    for (const Case& c : cases) {
        script::Reset();
        EXPECT_FALSE(Event(kPrinter, PRINTER_EVENT_INITIALIZE, c.flags));
        const auto boxes = script::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        // 126 is the system's error code for a module that cannot be found.
        EXPECT_EQ(Narrow(boxes[0].text),
                  "An unexpected error occured while setting up the printer.\nThis setup failed. (ErrorCode: U3,126L)");
        EXPECT_EQ(Narrow(boxes[0].caption), "XSN System Installation");
        EXPECT_EQ(boxes[0].type, c.type);
    }
}

}  // namespace
