// DoSetup from start to end on a clean machine: everything a complete
// installation leaves, each fatal step rolling the installation back, and
// a reinstallation after a roll-back that equals a clean one.
#include "setup_fixture.h"

#include "plat/sessions.h"

namespace setup_test {
namespace {

class DoSetupTest : public SetupLibraryTest {
protected:
    // The base set-up comes first because the files and the printer are placed on the machine it
    // prepares. The table of fatal steps also calls this directly, to start every case afresh.
    void SetUp() override {
        SetupLibraryTest::SetUp();
        InstallDataFiles();
        InstallStatusStandIn();
        InstallPrinter();
    }

    // TRUE installs a local printer and FALSE a connection, which skips the monitor, the service
    // and the application flags.
    BOOL Install(BOOL local = TRUE) { return RunDoSetup(kPrinter, local); }

    // What a complete installation leaves, as "what = value" lines.
    std::vector<std::string> Installed() {
        std::vector<std::string> out;
        // An absent file still yields a line, ending in "missing", so the later lines keep their
        // positions and the comparison points at the file itself.
        auto file = [&](const std::string& rel) {
            out.push_back(rel + (std::filesystem::exists(Linux(rel)) ? " present" : " missing"));
        };
        for (const char* f : {"ZUDSMK.DLL", "ZUD1EMN.DLL", "ZUDRPCSK.EXE", "ZUDMONK.DLL"})
            file(std::string("WINDOWS/system32/") + f);
        file("WINDOWS/system32/drivers/ZUDLPTN.SYS");
        for (const char* f : {"ZUDSTART.WAV", "ZUDJAM.WAV", "ZUDBUSY.WAV"})
            file(std::string("WINDOWS/system32/spool/drivers/w32x86/3/") + f);
        const std::string programs = "Documents and Settings/All Users/Start Menu/Programs/";
        for (const char* f : {"Printer Status Window.LNK", "Trouble Shooter.LNK", "Application Flag Editor.LNK",
                              "Uninstall.LNK"})
            file(programs + "Velto KORV Tools/" + f);
        file(programs + "Startup/Printer Status Window.LNK");
        file("Documents and Settings/All Users/Desktop/Velto KORV Tools.LNK");

        // A null name stands for the key's default value and is printed as "@". A value that does
        // not exist reads as "<missing>", so it too keeps its line in the list.
        auto value = [&](const std::u16string& key, const char16_t* name) {
            out.push_back(Narrow(key) + " " + (name ? Narrow(name) : "@") + " = " +
                          Value(HKEY_LOCAL_MACHINE, key, name));
        };
        value(kUninstallKey, u"DisplayName");
        value(kUninstallKey, u"UninstallString");
        value(kMonitorKey, u"Driver");
        value(DriverKey(), u"Monitor");
        value(std::u16string(kPrintersKey) + kPrinter, u"Attributes");
        const std::u16string service = u"System\\CurrentControlSet\\Services\\Tervane";
        for (const char16_t* n : {u"Type", u"Start", u"ErrorControl", u"ImagePath", u"Group", u"DisplayName"})
            value(service, n);
        value(kEventLogKey, u"EventMessageFile");
        value(kEventLogKey, u"TypesSupported");
        value(kSoundSchemeKey, u"Title");
        value(kSoundSchemeKey, u"PaperJam");
        value(kAppPathKey, nullptr);
        value(kRunKey, u"ZUDON");
        value(std::u16string(kPrintersKey) + kPrinter + u"\\PrinterDriverData", u"APPINFO-SIZE");

        // Every step depends on the one before: without a manager or a service the handle is null,
        // the && chain stops before QueryServiceStatus, and the line reads "not running". A
        // service that is only starting counts as not running as well.
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE handle = manager ? OpenServiceW(manager, u"Tervane", SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS status{};
        const bool running = handle && QueryServiceStatus(handle, &status) && status.dwCurrentState == SERVICE_RUNNING;
        out.push_back(std::string("Tervane ") + (running ? "running" : "not running"));
        if (handle) CloseServiceHandle(handle);
        if (manager) CloseServiceHandle(manager);
        return out;
    }

    // The expected counterpart of Installed(), in the same order: files, shortcuts, registry
    // values, then the service. An item added to one list needs its line at the same place in the
    // other.
    static std::vector<std::string> Complete() {
        // Registry data is compared as text, so letter case counts: the values hold
        // "Spool\Drivers", while the file checks above use lower-case folder names.
        const std::string w32 = "C:\\WINDOWS\\system32\\Spool\\Drivers\\w32x86\\3\\";
        const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velto Ostrelle ";
        const std::string service = "System\\CurrentControlSet\\Services\\Tervane ";
        const std::string programs = "Documents and Settings/All Users/Start Menu/Programs/";
        return {
            "WINDOWS/system32/ZUDSMK.DLL present",
            "WINDOWS/system32/ZUD1EMN.DLL present",
            "WINDOWS/system32/ZUDRPCSK.EXE present",
            "WINDOWS/system32/ZUDMONK.DLL present",
            "WINDOWS/system32/drivers/ZUDLPTN.SYS present",
            "WINDOWS/system32/spool/drivers/w32x86/3/ZUDSTART.WAV present",
            "WINDOWS/system32/spool/drivers/w32x86/3/ZUDJAM.WAV present",
            "WINDOWS/system32/spool/drivers/w32x86/3/ZUDBUSY.WAV present",
            programs + "Velto KORV Tools/Printer Status Window.LNK present",
            programs + "Velto KORV Tools/Trouble Shooter.LNK present",
            programs + "Velto KORV Tools/Application Flag Editor.LNK present",
            programs + "Velto KORV Tools/Uninstall.LNK present",
            programs + "Startup/Printer Status Window.LNK present",
            "Documents and Settings/All Users/Desktop/Velto KORV Tools.LNK present",
            uninstall + "DisplayName = Velto KORV printers",
            uninstall + "UninstallString = \"" + w32 + "ZUD1UNIK.EXE\"",
            "System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor Driver = ZUDMONK.DLL",
            "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\Velto "
            "QMT-A10 Monitor = KORV Monitor",
            "System\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser Attributes = 0x840",
            service + "Type = 0x1",
            service + "Start = 0x2",
            service + "ErrorControl = 0x0",
            service + "ImagePath = \\??\\C:\\WINDOWS\\system32\\Drivers\\ZUDLPTN.SYS",
            service + "Group = Extended base",
            service + "DisplayName = Tervane",
            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Tervane EventMessageFile = "
            "%SystemRoot%\\System32\\IoLogMsg.dll;%SystemRoot%\\System32\\Drivers\\ZUDLPTN.SYS",
            "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Tervane TypesSupported = 0x7",
            "SOFTWARE\\Velto\\KORV\\SOUND\\Standard Title = Standard",
            "SOFTWARE\\Velto\\KORV\\SOUND\\Standard PaperJam = " + w32 + "ZUDJAM.WAV",
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE @ = " + w32 + "ZUDPSWK.EXE",
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run ZUDON = \"" + w32 + "ZUDONN.EXE\"",
            "System\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser\\PrinterDriverData APPINFO-SIZE = 0x54",
            "Tervane running",
        };
    }

    // Checks just the two things RollBackInstall deletes, the printer and its driver key. Files or
    // registry values that earlier steps wrote are not looked at here.
    void ExpectRolledBack() {
        EXPECT_FALSE(PrinterExists());
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, DriverKey()));
    }

    // Returns the message texts, not the box titles, cut to the first line plus the error code.
    // "An unexpected error occurred while setting up the printer.\nInstallation cancelled.
    // (ErrorCode: S2,5L)" becomes "An unexpected error occurred while setting up the
    // printer.(ErrorCode: S2,5L)". A text without "(ErrorCode" keeps its first line alone, and one
    // without a line break is kept whole.
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (const auto& m : script::MessageBoxes()) {
            const std::string text = Narrow(m.text);
            out.push_back(text.substr(0, text.find('\n')) +
                          (text.find("(ErrorCode") != std::string::npos ? text.substr(text.find("(ErrorCode")) : ""));
        }
        return out;
    }
};

// Besides the full list, exactly one message is allowed, so no step reported a failure on the way.
// Its style 50000 is hexadecimal: MB_SETFOREGROUND (10000) plus MB_TOPMOST (40000), with MB_OK
// adding zero.
TEST_F(DoSetupTest, ACleanMachineGetsTheWholeInstallation) {
    ASSERT_TRUE(Install());
    EXPECT_EQ(Installed(), Complete());
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Installation of the software for your Velto QMT-A10 is now complete.|Velto QMT-A10 "
                        "Installation|50000");
    EXPECT_EQ(script::GaveUpOn().size(), 0u);
}

TEST_F(DoSetupTest, ASecondInstallationChangesNothingButTheFinalMessage) {
    ASSERT_TRUE(Install());
    // Clears the first run's messages, so that the count of one below belongs to the second
    // installation alone.
    script::Reset();
    ASSERT_TRUE(Install());
    EXPECT_EQ(Installed(), Complete());
    EXPECT_EQ(Messages().size(), 1u);
}

// Every case prepares one obstacle, expects Install() to fail, and then checks both what the user
// was told and that the printer and driver are gone.
TEST_F(DoSetupTest, EachFatalStepRollsBackAndAReinstallEqualsACleanOne) {
    // arrange runs after the machine is set up and before the installation. messages is compared
    // with Titles() in full, so an empty list means that nothing at all may be shown.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> messages;
    };
    // The cases differ in how much the user hears. A thread or service failure shows the fatal
    // message with its step and error, such as S1 with error 8. A refused parallel-port question
    // and a pending uninstallation show only their own text. A missing ZUD1INFK.DAT fails
    // silently, yet still rolls back.
    const Case cases[] = {
        {"the thread does not start", [] { plat::faults::Arm(plat::faults::Kind::Thread, 1); },
         {"An unexpected error occurred while setting up the printer.(ErrorCode: S1,8L)"}},
        {"the service cannot be created",
         [] {
             // Another service has taken the display name.
             SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
             // The service name "Other" differs and only the display name collides, so creating
             // the real service fails with 1078 (ERROR_DUPLICATE_SERVICE_NAME) rather than with
             // the error for a service that already exists.
             SC_HANDLE s = CreateServiceW(m, u"Other", u"Tervane", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, u"C:\\other.sys", nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
             // Closing the handles does not delete the service; it stays registered and keeps the
             // display name taken during the installation.
             CloseServiceHandle(s);
             CloseServiceHandle(m);
         },
         {"An unexpected error occurred while setting up the printer.(ErrorCode: S2,1078L)"}},
        {"the service does not start and the user stops",
         [this] {
             // Without its image the driver starts neither time.
             std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUDLPTN.SYS"));
             // IDNO declines to continue without the parallel port. The expected list holds that
             // question alone, so no fatal message may follow the user's own refusal.
             script::AnswerMessageBoxesWith([](const script::MessageBoxRecord&) { return IDNO; });
         },
         {"Cannot configure parallel port."}},
        {"an uninstallation waits for a restart",
         [] {
             // The value holds pairs of strings, a file and its new name, and an empty new name
             // means deletion at the next restart. The first null ends the path and the second is
             // the empty name. Both are appended by hand because building a string from a literal
             // stops at its first null.
             const std::u16string list =
                 std::u16string(u"\\??\\C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UNIK.EXE") + u'\0' +
                 u'\0';
             HKEY key = nullptr;
             // Opens the key when it exists and creates it otherwise, so the case does not depend
             // on what the fresh machine already holds.
             RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
             // The size is in bytes, two for each character, and list.size() already counts both
             // nulls.
             RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(list.data()), DWORD(list.size() * 2));
             RegCloseKey(key);
         },
         {"An unexpected error occurred while setting up the printer."}},
        {"the data file cannot be read",
         [this] { std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUD1INFK.DAT")); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already called SetUp() once before the body and calls TearDown()
        // once after it. Tearing down first therefore keeps the calls paired, and each case starts
        // without the remains of the one before.
        TearDown();
        SetUp();
        // Must follow SetUp(), since some cases remove files that SetUp() has just placed.
        c.arrange();
        EXPECT_FALSE(Install());
        // A fault that was armed but not used up must not strike the checks below or the next
        // case's set-up.
        plat::faults::DisarmAll();
        EXPECT_EQ(Titles(), c.messages);
        ExpectRolledBack();
    }
}

// The first run fails because the service has no image and the user answers no. After the printer
// and files are put back, the second run must give the full list, so nothing left over from the
// failed run may disturb it.
TEST_F(DoSetupTest, AReinstallAfterARollBackEqualsACleanInstallation) {
    std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUDLPTN.SYS"));
    script::AnswerMessageBoxesWith([](const script::MessageBoxRecord&) { return IDNO; });
    ASSERT_FALSE(Install());
    ExpectRolledBack();
    script::Reset();
    // Restores the ZUDLPTN.SYS removed above; the next line brings back the printer that the
    // roll-back deleted. Without both, the second installation would not start from the same
    // conditions as a clean one.
    InstallDataFiles();
    InstallPrinter();
    ASSERT_TRUE(Install());
    EXPECT_EQ(Installed(), Complete());
}

// The armed fault hits the first start only, and the retry succeeds. The single message is the
// completion; had the parallel-port question been asked, there would be two.
TEST_F(DoSetupTest, AServiceThatStartsOnlyTheSecondTimeAsksNothing) {
    plat::faults::Arm(plat::faults::Kind::ServiceStart, 1);
    ASSERT_TRUE(Install());
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DoSetupTest, AServiceThatDoesNotStartGoesOnWhenTheUserSaysYes) {
    // One function answers both boxes by their style. The question's 50034 has the MB_YESNO bit
    // (4) set and gets IDYES; the completion's 50000 does not and gets IDOK.
    script::AnswerMessageBoxesWith(
        [](const script::MessageBoxRecord& m) { return m.type & MB_YESNO ? IDYES : IDOK; });
    // Without its image the driver starts neither time.
    std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUDLPTN.SYS"));
    ASSERT_TRUE(Install());
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Cannot configure parallel port.",
                                                  "Installation of the software for your Velto QMT-A10 is now "
                                                  "complete."}));
    EXPECT_TRUE(PrinterExists());
}

// Several steps fail for the same lack of rights, but the list allows one warning followed by the
// completion. The completion names "Office Laser", the printer, where a local installation names
// the driver.
TEST_F(DoSetupTest, AConnectionWithoutRightsIsWarnedOnceAndCompletes) {
    ASSERT_TRUE(plat::machine::RecordLogon(u"User", 0));
    RunAs("User");
    ASSERT_TRUE(Install(FALSE));
    EXPECT_EQ(Titles(), (std::vector<std::string>{
                            "Install a network with the \"Administrators\" privilege. ",
                            "Installation of the software for your Office Laser is now complete."}));
    // Titles() drops this code because the warning writes "(S12,E5L)" without the word ErrorCode,
    // so the raw text is searched. Step 12 is the first to report, with error 5
    // (ERROR_ACCESS_DENIED).
    const std::string first = Narrow(script::MessageBoxes()[0].text);
    EXPECT_NE(first.find("(S12,E5L)"), std::string::npos) << first;
    // A connection skips the monitor, the service and the flags.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kMonitorKey, u"Driver"), "<missing>");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Tervane"));
    // A standard user writes no system folder: the copies are refused, and
    // so is their move at the next restart; the installation goes on.
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/system32/ZUDSMK.DLL")));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager",
                    u"PendingFileRenameOperations"),
              "<missing>");
}

// The same files and printer on a Vista machine, where messages go to the active session's screen
// instead of a plain box.
class DoSetupVistaTest : public DoSetupTest {
protected:
    plat::machine::Options options() override {
        plat::machine::Options o;
        o.version = plat::machine::WindowsVersion::Vista;
        return o;
    }
};

// The missing image that ends an installation when the user says no is harmless here: the question
// cannot be delivered, AskParallelPort() returns 0, and that counts as going on.
TEST_F(DoSetupVistaTest, WithNobodyLoggedOnMessagesAreDroppedAndTheInstallationGoesOn) {
    // Neither start of the service works; nobody can be asked, so it goes on.
    std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUDLPTN.SYS"));
    ASSERT_TRUE(Install());
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(PrinterExists());
    // The Run value is a quoted command, so a leading quote proves it was written; an absent one
    // would read "<missing>" and begin with "<".
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kRunKey, u"ZUDON").substr(0, 1), "\"");
}

}  // namespace
}  // namespace setup_test
