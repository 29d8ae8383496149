// The registry, attribute and shortcut checks on a machine: application
// flags of a printer and of a connection, the sound scheme and the status
// window's path, the printer attributes, the start-up shortcut, the
// program folder with its repair inside IDD 146, and the group shortcuts.
#include <functional>

#include "dialogs.h"
#include "plat/handles.h"
#include "resource.h"
#include "setup/maintenance.h"
#include "trsk_test_support.h"

namespace trsk_test {
namespace {

// Puts the registry, the driver's data file and the shortcut folders into a known state, then asks
// a check for its verdict, and in most tests runs the matching repair and asks again. The data
// file says which sounds and shortcuts should exist, so tests replace or delete it to change what
// counts as correct. The opener below creates a key that is not there, hence merely calling it
// changes the machine; its callers must close the handle, and a failure is recorded but does not
// stop the test.
HKEY Key(const std::u16string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

const std::u16string kScheme = u"SOFTWARE\\Velto\\KORV\\SOUND\\Standard";
// The default value of this key holds the full path of the program, which is why the tests pass a
// null value name for it.
const std::u16string kAppPath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE";
const std::u16string kPrinterKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser";

// The sound section mixes good and bad items. PrintStart is split by a comma and PaperJam by a
// space, and both must be understood. Broken names no file, Escape points out of the driver
// folder, and NumItems=5 counts an item that is not listed; these three must neither be reported
// as faults nor stop the others from being handled.
const char kDataFile[] =
    "[KORV Groups]\r\n"
    "GroupName=Velto KORV Tools\r\n"
    "KORVItem1=ZUDPSWK.EXE,Printer Status Window,@,@,@\r\n"
    "KORVItem2=ZUD1TRSK.EXE,Trouble Shooter,@,@,@\r\n"
    "NumItems=2\r\n"
    "[KORV Startup]\r\n"
    "KORVItem1=ZUDAFEN.EXE,Flag Editor,,@,@\r\n"
    "KORVItem2=ZUDPSWK.EXE,Printer Status Window,!S,1,0\r\n"
    "NumItems=2\r\n"
    "[KORV Sound]\r\n"
    "SoundTitle=Title,Standard\r\n"
    "KORVItem1=PrintStart,ZUDSTART.WAV\r\n"
    "KORVItem2=PaperJam ZUDJAM.WAV\r\n"
    "KORVItem3=Broken\r\n"
    "KORVItem4=Escape,..\\..\\evil.wav\r\n"
    "NumItems=5\r\n";

class RegistryChecks : public TroubleShooterMachine {
  protected:
    // The base class sets up the machine that AddPrinter and DriverDir work on, so it goes first.
    // Tests that need other data overwrite or delete the file written here.
    void SetUp() override {
        TroubleShooterMachine::SetUp();
        AddPrinter(u"Office Laser", u"LPT1:");
        app_.PreparePaths();
        lstrcpynW(app_.szDriverName, kDriverGroup1, MAX_PATH);
        app_.strPrinterName = u"Office Laser";
        Put(DriverDir() + u"\\ZUD1INFK.DAT", kDataFile);
    }
    TroubleShooterApp app_;
};

// Both values must be present for the check to pass. For a local printer they are under its own
// key, for a connection under the LanMan provider's cache, filed by server and share name.
TEST_F(RegistryChecks, ApplicationFlagsOfAPrinterAndOfAConnection) {
    const std::u16string cache =
        u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print "
        u"Services\\Servers\\SRV\\"
        u"Printers\\laser\\PrinterDriverData";
    struct Case {
        const char* what;
        BOOL connection;
        // Compared by address further down, to tell the printer's key, which still needs its
        // PrinterDriverData part, from the cache path, which already ends in it.
        const std::u16string* key;
        bool info, size;
        int passes;
    } const cases[] = {
        {"printer with both", FALSE, &kPrinterKey, true, true, 1},
        {"printer without the size", FALSE, &kPrinterKey, true, false, 0},
        {"printer without either", FALSE, &kPrinterKey, false, false, 0},
        {"connection with both", TRUE, &cache, true, true, 1},
        {"connection without the table", TRUE, &cache, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string data =
            c.key == &kPrinterKey ? kPrinterKey + u"\\PrinterDriverData" : cache;
        HKEY key = Key(data);
        // Cases share the two keys. Without this the second case would still find the APPINFO-SIZE
        // written by the first and wrongly pass.
        RegDeleteValueW(key, u"APPINFO");
        RegDeleteValueW(key, u"APPINFO-SIZE");
        // One variable serves both values: its four bytes are the table, and its value 4 is the
        // table's size, so the two agree.
        DWORD v = 4;
        if (c.info)
            RegSetValueExW(key, u"APPINFO", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), 4);
        if (c.size)
            RegSetValueExW(key, u"APPINFO-SIZE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                           4);
        RegCloseKey(key);
        // For \\SRV\laser the check has to arrive at Servers\SRV\Printers\laser, which the names
        // set here make up. The server name is given without backslashes.
        app_.bConnection = c.connection;
        app_.strPrinterName = c.connection ? u"\\\\SRV\\laser" : u"Office Laser";
        app_.strServerName = u"SRV";
        EXPECT_EQ(app_.CheckAppInfo(), c.passes);
    }
}

TEST_F(RegistryChecks, SoundSchemeAndTheStatusWindowsPath) {
    const std::string dir = Narrow(DriverDir());
    // Restores the correct state before each case, so cases do not depend on their order. The
    // scheme key is deleted as a whole first, which also clears values that an earlier case added.
    auto installed = [&] {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kScheme.c_str());
        SetText(kScheme, u"Title", u"Standard");
        SetText(kScheme, u"PrintStart", DriverDir() + u"\\ZUDSTART.WAV");
        SetText(kScheme, u"PaperJam", DriverDir() + u"\\ZUDJAM.WAV");
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPath.c_str());
        SetText(kAppPath, nullptr, DriverDir() + u"\\ZUDPSWK.EXE");
    };
    // The mask is 0 when all is correct, otherwise one bit for each damaged part, and both when
    // both are wrong. Paths are compared without regard to letter case.
    struct Case {
        const char* what;
        std::function<void()> change;
        int mask;
    } const cases[] = {
        {"as installed", [] {}, 0},
        {"other letter case", [] { SetText(kScheme, u"PaperJam", DriverDir() + u"\\zudjam.wav"); },
         0},
        {"a sound changed", [] { SetText(kScheme, u"PaperJam", u"C:\\other.wav"); },
         REGISTRY_SOUND_SCHEME},
        {"a sound missing",
         [] {
             HKEY k = Key(kScheme);
             RegDeleteValueW(k, u"PrintStart");
             RegCloseKey(k);
         },
         REGISTRY_SOUND_SCHEME},
        {"no title",
         [] {
             HKEY k = Key(kScheme);
             RegDeleteValueW(k, u"Title");
             RegCloseKey(k);
         },
         REGISTRY_SOUND_SCHEME},
        {"no scheme", [] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kScheme.c_str()); },
         REGISTRY_SOUND_SCHEME},
        {"path changed", [] { SetText(kAppPath, nullptr, u"C:\\ZUDPSWK.EXE"); }, REGISTRY_APP_PATH},
        {"path key without a default value",
         [] {
             // Deleting the key and opening it again leaves an empty key. The check accepts that,
             // whereas a key that is missing altogether sets REGISTRY_APP_PATH.
             RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPath.c_str());
             RegCloseKey(Key(kAppPath));
         },
         0},
        {"no path key, scheme changed",
         [] {
             RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPath.c_str());
             SetText(kScheme, u"PaperJam", u"C:\\other.wav");
         },
         REGISTRY_SOUND_SCHEME | REGISTRY_APP_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installed();
        // A value that the data file does not name. It is no fault for the check, as the first
        // case shows, but a rebuild removes it.
        SetText(kScheme, u"Unlisted", u"C:\\x.wav");
        c.change();
        int mask = app_.CheckSoundScheme();
        EXPECT_EQ(mask, c.mask);
        if (!mask) continue;
        // The repair takes the mask that the check returned. Checking again then proves that check
        // and repair agree on what is correct.
        EXPECT_EQ(app_.FixRegistrySettings(mask), 1);
        EXPECT_EQ(app_.CheckSoundScheme(), 0);
        if (mask & REGISTRY_SOUND_SCHEME) {
            // Rebuilt from the data file alone.
            EXPECT_EQ(GetText(kScheme, u"Title"), "Standard");
            EXPECT_EQ(GetText(kScheme, u"PaperJam"), dir + "\\ZUDJAM.WAV");
            EXPECT_EQ(GetText(kScheme, u"Unlisted"), "<missing>");
            EXPECT_EQ(GetText(kScheme, u"Escape"), "<missing>");
        }
        if (mask & REGISTRY_APP_PATH) {
            EXPECT_EQ(GetText(kAppPath, nullptr), dir + "\\ZUDPSWK.EXE");
        }
    }
    // An empty sound section with the title present is correct; without
    // the data file nothing of the scheme is examined.
    Put(DriverDir() + u"\\ZUD1INFK.DAT", "[KORV Sound]\r\nSoundTitle=Title,Standard\r\n");
    // The registry now holds sounds that the shortened data file no longer lists, and they are
    // still no fault.
    installed();
    EXPECT_EQ(app_.CheckSoundScheme(), 0);
    DeleteFileW((DriverDir() + u"\\ZUD1INFK.DAT").c_str());
    SetText(kScheme, u"PaperJam", u"C:\\other.wav");
    // The changed PaperJam goes unnoticed because there is nothing to compare it with, and the
    // program's path is still as installed. Writing the scheme, however, reports failure with 0.
    EXPECT_EQ(app_.CheckSoundScheme(), 0);
    EXPECT_EQ(app_.WriteSoundScheme(), 0);
}

// Bit 0x800 enables two-way communication and bit 0x80 holds mismatched jobs. From 0x02C8 the
// first repair gives 0x0AC8 and the second 0x0A48; the other bits must come through unchanged.
TEST_F(RegistryChecks, AttributeExamples) {
    struct Case {
        DWORD before;
        // Here 1 means that the setting is as it should be: two-way communication on, holding off.
        int bidi, hold;
        DWORD afterBidi, afterHold;
    } const cases[] = {
        {0x0A48, 1, 1, 0x0A48, 0x0A48},
        {0x0248, 0, 1, 0x0A48, 0x0A48},
        {0x08C8, 1, 0, 0x08C8, 0x0848},
        {0x02C8, 0, 0, 0x0AC8, 0x0A48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        HKEY key = Key(kPrinterKey);
        RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.before),
                       4);
        EXPECT_EQ(app_.CheckBidiEnabled(), c.bidi);
        EXPECT_EQ(app_.CheckHoldMismatchedOff(), c.hold);
        DWORD value = 0, size = 4;
        // The repair answers 1 also when the bit was already set, and the value then stays as it
        // was. The second repair works on the result of the first.
        EXPECT_EQ(app_.EnableBidi(), 1);
        RegQueryValueExW(key, u"Attributes", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size);
        EXPECT_EQ(value, c.afterBidi);
        EXPECT_EQ(app_.DisableHoldMismatched(), 1);
        RegQueryValueExW(key, u"Attributes", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size);
        EXPECT_EQ(value, c.afterHold);
        RegCloseKey(key);
    }
    // A printer whose key is gone: both checks fail and nothing is written.
    app_.strPrinterName = u"Nowhere";
    EXPECT_EQ(app_.CheckBidiEnabled(), 0);
    EXPECT_EQ(app_.CheckHoldMismatchedOff(), 0);
    EXPECT_EQ(app_.EnableBidi(), 0);
    EXPECT_EQ(app_.DisableHoldMismatched(), 0);
}

TEST_F(RegistryChecks, StartUpShortcutOfTheStatusWindow) {
    // The file is named after the item's title in the start-up section, not after the program.
    const std::u16string link =
        SpecialFolder(CSIDL_COMMON_STARTUP) + u"\\Printer Status Window.lnk";
    EXPECT_EQ(app_.CheckStartupShortcut(), 0);
    EXPECT_EQ(app_.RecreateStartupShortcut(), 1);
    EXPECT_EQ(app_.CheckStartupShortcut(), 1);
    EXPECT_TRUE(FileThere(link));
    // The item's own arguments; no icon.
    std::string bytes = ReadBytes(link);
    std::string wide;
    // The shortcut stores its arguments as UTF-16, low byte first, so "!S" is looked for as the
    // bytes 21 00 53 00.
    for (char c : std::string("!S")) wide += std::string{c, '\0'};
    EXPECT_NE(bytes.find(wide), std::string::npos);
    // Without a start-up item for the status window there is nothing to
    // look for; without the data file it cannot be looked for.
    Put(DriverDir() + u"\\ZUD1INFK.DAT",
        "[KORV Startup]\r\nKORVItem1=ZUDAFEN.EXE,Flag Editor,@,@,@\r\nNumItems=1\r\n");
    DeleteFileW(link.c_str());
    // The link was just deleted, yet the check passes because the data file asks for none.
    // Creating it gives 0 all the same, as there is no item to create it from.
    EXPECT_EQ(app_.CheckStartupShortcut(), 1);
    EXPECT_EQ(app_.CreateStartupShortcutItem(), 0);
    DeleteFileW((DriverDir() + u"\\ZUD1INFK.DAT").c_str());
    EXPECT_EQ(app_.CheckStartupShortcut(), 0);
    EXPECT_EQ(app_.CreateStartupShortcutItem(), 0);
}

TEST_F(RegistryChecks, ProgramFolderItsRepairInTheDialogAndItsShortcuts) {
    const std::u16string group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + u"\\Velto KORV Tools";
    EXPECT_EQ(app_.CheckProgramGroup(), 0);
    // The user without administrator rights comes first, since a folder once made would stay and
    // hide that this case makes none.
    struct Case {
        BOOL administrator;
        int exists;
    } const cases[] = {{FALSE, 0}, {TRUE, 1}};
    for (const Case& c : cases) {
        app_.bAdministrator = c.administrator;
        script::Then([](HWND dlg) {
            SavePicture(dlg, "trsk-146-program-folder.png");
            script::Click(GetDlgItem(dlg, IDC_FOLDER_YES));
        });
        ProgramFolderMissingDialog dialog;
        // The dialog returns the button pressed, not the success of the repair: it is
        // IDC_FOLDER_YES also where no folder was made. Whether the folder exists must be asked
        // separately.
        EXPECT_EQ(dialog.DoModal(), IDC_FOLDER_YES);
        EXPECT_EQ(app_.CheckProgramGroup(), c.exists);
    }
    EXPECT_TRUE(FolderExists(group.c_str()));

    // Shortcuts go into the group folder, so this part relies on the folder made by the
    // administrator case above.
    EXPECT_EQ(app_.CheckGroupShortcut(u"Trouble Shooter"), 0);
    EXPECT_EQ(app_.RecreateGroupShortcut(u"ZUD1TRSK.EXE", u"Trouble Shooter", nullptr, nullptr, 0),
              1);
    EXPECT_EQ(app_.CheckGroupShortcut(u"Trouble Shooter"), 1);
    EXPECT_TRUE(FileThere(group + u"\\Trouble Shooter.lnk"));
    // Names that are not plain file names are never made.
    EXPECT_EQ(
        app_.RecreateGroupShortcut(u"ZUD1TRSK.EXE", u"..\\..\\Startup\\Evil", nullptr, nullptr, 0),
        0);
    // The program name is held to the same rule as the title, so a harmless title does not let a
    // path through.
    EXPECT_EQ(app_.RecreateGroupShortcut(u"..\\cmd.exe", u"Evil", nullptr, nullptr, 0), 0);
    EXPECT_FALSE(FileThere(group + u"\\Evil.lnk"));
}

}  // namespace
}  // namespace trsk_test
