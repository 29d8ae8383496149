// The installation's steps one by one: the pending rename list, the
// version order, copying the configured files, names from the data files
// that are not plain file names, the application flags and the status
// window's start.
#include "setup_fixture.h"

#include "plat/sessions.h"

namespace setup_test {
namespace {

class SetupStepsTest : public SetupLibraryTest {
protected:
    void SetUp() override {
        SetupLibraryTest::SetUp();
        InstallPrinter();
        // TRUE stands for a local installation; the copying test passes FALSE here for a
        // connection.
        ResetSetupState(kPrinter, TRUE);
    }

    // Writes the list exactly as given and adds no terminator, so the caller's string has to carry
    // its closing NULs. The byte count comes from the string's size, because a length taken up to
    // the first NUL would cut the list after its first name.
    static void SetPendingRenames(const std::u16string& list) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(list.data()),
                                 static_cast<DWORD>(list.size() * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The target is relative to the root of drive C: "V1.DLL" becomes C:\V1.DLL.
    void CopyBuilt(const char* built, const std::string& windowsRel) {
        std::filesystem::copy_file(built, Linux(windowsRel), std::filesystem::copy_options::overwrite_existing);
    }

    static std::u16string Sys32() { return SystemDirectory(); }
};

// ---- Pending renames ----

TEST_F(SetupStepsTest, PendingRenamesThatStopOrDelayTheInstallation) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Names come in pairs, source then target. An empty target means delete at restart, and a
        // leading "!" lets the move overwrite an existing target.
        std::u16string list;  // REG_MULTI_SZ, final NULs included
        // FALSE means that the installation must stop; the restart column below is for cases where
        // it goes on but needs a restart to finish.
        BOOL proceed;
        BOOL restart;
    };
    const std::u16string unik = u"\\??\\C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UNIK.EXE";
    // Only a pending delete of the uninstaller at its own path stops the installation, in whatever
    // letter case it is written; a move of it, or a file of the same name elsewhere, does not. The
    // monitor counts both as source and as target. The s suffix on the literals keeps their inner
    // NULs, which a conversion from a plain pointer would lose.
    const Case cases[] = {
        {"uninstaller deletes itself", unik + u"\0\0"s, FALSE, FALSE},
        {"same in other letter case",
         u"\\??\\c:\\windows\\SYSTEM32\\Spool\\Drivers\\W32X86\\3\\zud1unik.exe\0\0"s, FALSE, FALSE},
        {"after other pairs", u"\\??\\C:\\a.tmp\0!\\??\\C:\\b.dll\0"s + unik + u"\0\0"s, FALSE, FALSE},
        {"uninstaller moved, not deleted", unik + u"\0!\\??\\C:\\Temp\\ZUD1UNIK.EXE\0\0"s, TRUE, FALSE},
        {"an uninstaller elsewhere", u"\\??\\C:\\Temp\\ZUD1UNIK.EXE\0\0"s, TRUE, FALSE},
        {"monitor replaced at restart", u"\\??\\C:\\Temp\\ZUD1.TMP\0!\\??\\C:\\WINDOWS\\system32\\zudmonk.dll\0\0"s,
         TRUE, TRUE},
        {"monitor deleted at restart", u"\\??\\C:\\WINDOWS\\system32\\ZUDMONK.DLL\0\0"s, TRUE, TRUE},
        {"unrelated", u"\\??\\C:\\a.txt\0\0"s, TRUE, FALSE},
        {"too short to read", u"\0\0"s, TRUE, FALSE},
    };
    for (const Case& c : cases) {
        SetPendingRenames(c.list);
        // Without a reset for each case, a restart flag set by the monitor cases could still be
        // standing when the unrelated list is checked.
        ResetSetupState(kPrinter, TRUE);
        EXPECT_EQ(CheckPendingUninstall(), c.proceed) << c.name;
        EXPECT_EQ(::Setup().restartNeeded, c.restart) << c.name;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // An absent value is a case of its own, apart from the list of two NULs above: the check must
    // let the installation go on when there is nothing to read.
    RegDeleteValueW(key, u"PendingFileRenameOperations");
    RegCloseKey(key);
    ResetSetupState(kPrinter, TRUE);
    EXPECT_TRUE(CheckPendingUninstall()) << "no list";
}

// ---- Version order ----

TEST_F(SetupStepsTest, VersionOrderDecidesWhetherATargetIsOlder) {
    CopyBuilt(KORV_VERSION1, "V1.DLL");  // 1.0.0.5
    CopyBuilt(KORV_VERSION2, "V2.DLL");  // 1.0.1.0
    CopyBuilt(KORV_VERSION3, "V3.DLL");  // 2.0.0.0
    // A file without version information, to stand on either side of the comparison.
    MakeFile(u"C:\\PLAIN.DAT");
    struct Case {
        const char16_t* source;
        const char16_t* target;
        BOOL older;
    };
    const Case cases[] = {
        {u"C:\\V2.DLL", u"C:\\V1.DLL", TRUE},     {u"C:\\V2.DLL", u"C:\\V2.DLL", FALSE},
        {u"C:\\V2.DLL", u"C:\\V3.DLL", FALSE},    {u"C:\\V3.DLL", u"C:\\V1.DLL", TRUE},
        {u"C:\\V1.DLL", u"C:\\V2.DLL", FALSE},    {u"C:\\V2.DLL", u"C:\\PLAIN.DAT", TRUE},
        {u"C:\\PLAIN.DAT", u"C:\\V2.DLL", TRUE},  {u"C:\\V2.DLL", u"C:\\MISSING.DLL", TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTargetOlder(c.source, c.target), c.older) << Narrow(c.source) << " over " << Narrow(c.target);
}

// ---- Copying the configured files ----

class CopyFilesTest : public SetupStepsTest {
protected:
    void SetUp() override {
        SetupStepsTest::SetUp();
        const std::string w32 = "WINDOWS/system32/spool/drivers/w32x86/3/";
        // Of the fields after the equals sign, 1,0,0 copies in both kinds of installation, 0,1,0
        // only for a connection and 0,0,0 in neither. The fourth field is the source folder, with
        // W32_3 for the driver folder; the fifth is the target, with SYS32 for system32 and DRV
        // for its drivers folder.
        WriteLinux(w32 + "ZUD1INFK.DAT",
                   "; test list\r\n[KORVFileConfig]\r\n"
                   "ALWAYS.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "CLIENT.DLL = 0,1,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "NEVER.DLL = 0,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "OLDER.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "EQUAL.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "NEWER.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "PLAIN.DAT = 1,0,0,W32_3,DRV,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "INUSE.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "ODDDIR.DLL = 1,0,0,W32_3,WIN,SYS,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "NOSOURCE.DLL = 1,0,0,HOME,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n"
                   "..\\..\\EVIL.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n");
        // The sources get text of their own, so that a target that was never written cannot pass
        // for a copy.
        for (const char* f : {"ALWAYS.DLL", "CLIENT.DLL", "NEVER.DLL", "ODDDIR.DLL", "NOSOURCE.DLL"})
            WriteLinux(w32 + f, std::string("new ") + f);
        WriteLinux("WINDOWS/EVIL.DLL", "evil");
        CopyBuilt(KORV_VERSION2, w32 + "OLDER.DLL");
        CopyBuilt(KORV_VERSION2, w32 + "EQUAL.DLL");
        CopyBuilt(KORV_VERSION2, w32 + "NEWER.DLL");
        CopyBuilt(KORV_VERSION2, w32 + "INUSE.DLL");
        WriteLinux(w32 + "PLAIN.DAT", "new data");
        CopyBuilt(KORV_VERSION1, "WINDOWS/system32/OLDER.DLL");
        CopyBuilt(KORV_VERSION2, "WINDOWS/system32/EQUAL.DLL");
        CopyBuilt(KORV_VERSION3, "WINDOWS/system32/NEWER.DLL");
        // The target is older, so the version check wants it replaced and only the open handle in
        // the test stands in the way.
        CopyBuilt(KORV_VERSION1, "WINDOWS/system32/INUSE.DLL");
        WriteLinux("WINDOWS/system32/drivers/PLAIN.DAT", "old data");
    }

    // Reads a target in system32, while W32 below reads its source in the driver folder. A file
    // that does not exist reads as an empty string, so equal contents mean that the copy took
    // place.
    std::string Sys(const char* f) { return ReadLinux(std::string("WINDOWS/system32/") + f); }
    std::string W32(const char* f) { return ReadLinux(std::string("WINDOWS/system32/spool/drivers/w32x86/3/") + f); }
};

TEST_F(CopyFilesTest, WhatALocalAndAConnectionInstallationCopy) {
    struct Case {
        BOOL local;
        const char* file;
        bool copied;
    };
    const Case cases[] = {
        {TRUE, "ALWAYS.DLL", true},  {TRUE, "CLIENT.DLL", false},  {TRUE, "NEVER.DLL", false},
        {FALSE, "ALWAYS.DLL", true}, {FALSE, "CLIENT.DLL", true},  {FALSE, "NEVER.DLL", false},
    };
    for (const Case& c : cases) {
        // A copy left by an earlier case would count for this one, as with CLIENT.DLL. Removing a
        // file that is not there is no error, so the first case needs no check.
        std::filesystem::remove(Linux("WINDOWS/system32/") + c.file);
        ResetSetupState(kPrinter, c.local);
        ASSERT_TRUE(CopyConfiguredFiles());
        EXPECT_EQ(Sys(c.file) == W32(c.file), c.copied) << c.file << (c.local ? " local" : " connection");
    }
}

TEST_F(CopyFilesTest, TargetsAreReplacedByVersionAndInUseOnesAtRestart) {
    const std::string olderBefore = Sys("OLDER.DLL"), equalBefore = Sys("EQUAL.DLL"), newerBefore = Sys("NEWER.DLL"),
                      inUseBefore = Sys("INUSE.DLL");
    // The running program holds the file.
    HANDLE held = CreateFileW((Sys32() + u"\\INUSE.DLL").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 refuses every other open of the file, so the handle has to stay open until the
    // copying step has returned.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CopyConfiguredFiles());
    CloseHandle(held);

    EXPECT_EQ(Sys("OLDER.DLL"), W32("OLDER.DLL")) << "an older target is replaced";
    EXPECT_EQ(Sys("EQUAL.DLL"), equalBefore) << "an equal target stays";
    EXPECT_EQ(Sys("NEWER.DLL"), newerBefore) << "a newer target stays";
    EXPECT_EQ(ReadLinux("WINDOWS/system32/drivers/PLAIN.DAT"), "new data") << "an unversioned target is replaced";
    // Shows that the two files differed at the start; otherwise their being equal after the step
    // would prove nothing.
    EXPECT_NE(olderBefore, W32("OLDER.DLL"));
    // The file in use waits for the restart; the source stays in place.
    EXPECT_EQ(Sys("INUSE.DLL"), inUseBefore);
    // The source must still be a whole library, not moved away or emptied. The literal is split
    // because E is a hexadecimal digit and would be read as part of the \x7f escape.
    EXPECT_EQ(W32("INUSE.DLL").substr(0, 4), "\x7f" "ELF");
    EXPECT_TRUE(::Setup().restartNeeded);
    const std::string pending = Value(HKEY_LOCAL_MACHINE, kSessionManagerKey, u"PendingFileRenameOperations");
    std::string text;
    // The value comes back as the raw bytes of 16-bit text, low byte first, so every second byte
    // gives the ASCII character: the bytes 43 00 3A 00 become "C:". NULs turn into bars so that
    // the names stay apart in a failure message.
    for (size_t i = 0; i + 1 < pending.size(); i += 2) text += pending[i] ? pending[i] : '|';
    EXPECT_NE(text.find("!\\??\\C:\\WINDOWS\\system32\\INUSE.DLL"), std::string::npos) << text;
    // After the restart the new file is in place.
    plat::machine::Restart();
    EXPECT_EQ(Sys("INUSE.DLL"), W32("INUSE.DLL"));
}

TEST_F(CopyFilesTest, UnknownCodesAndNamesThatAreNoPlainFileNamesCopyNothing) {
    // Lines that cannot be used are passed over and do not fail the step: the answer is still
    // TRUE.
    ASSERT_TRUE(CopyConfiguredFiles());
    EXPECT_EQ(Sys("ODDDIR.DLL"), "") << "the setup does not use WIN or SYS";
    EXPECT_EQ(ReadLinux("WINDOWS/ODDDIR.DLL"), "");
    // NOSOURCE.DLL does exist in the driver folder, so an empty target shows that the code HOME
    // was not taken for that folder.
    EXPECT_EQ(Sys("NOSOURCE.DLL"), "");
    EXPECT_EQ(Sys("EVIL.DLL"), "");
    EXPECT_FALSE(::Setup().restartNeeded);
}

TEST_F(CopyFilesTest, WithoutADataFileNothingIsCopiedAndTheStepFails) {
    std::filesystem::remove(Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUD1INFK.DAT"));
    EXPECT_FALSE(CopyConfiguredFiles());
    EXPECT_EQ(Sys("ALWAYS.DLL"), "");
    // The folder above the driver folder is the second place to look.
    WriteLinux("WINDOWS/system32/spool/drivers/w32x86/ZUD1INFK.DAT",
               "[KORVFileConfig]\r\nALWAYS.DLL = 1,0,0,W32_3,SYS32,W32_3,0,00:00:00,2007/01/01,0.0.0.0\r\n");
    // The state is not reset in between, so a run that failed for want of the list does not keep a
    // later one from working.
    EXPECT_TRUE(CopyConfiguredFiles());
    EXPECT_EQ(Sys("ALWAYS.DLL"), W32("ALWAYS.DLL"));
}

TEST_F(CopyFilesTest, ReadOnlyAttributesAreClearedInEveryDirectory) {
    // The copy comes first because ALWAYS.DLL is not in system32 until then.
    ASSERT_TRUE(CopyConfiguredFiles());
    // One file is a copied target, the other a source whose flags are 0,0,0: clearing goes by the
    // names in the list, whether or not the file is copied.
    const std::u16string files[] = {Sys32() + u"\\ALWAYS.DLL", DriverFolder() + u"\\NEVER.DLL"};
    for (const auto& f : files) ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
    ClearConfiguredReadOnly();
    for (const auto& f : files) EXPECT_FALSE(GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_READONLY) << Narrow(f);
}

// ---- Names from the data files ----

TEST_F(SetupStepsTest, NamesThatAreNoPlainFileNamesAreSkipped) {
    struct Case {
        const char16_t* name;
        bool plain;
    };
    // Spaces are allowed, as in a shortcut's name. Separators, colons, wildcards, control
    // characters, the empty name and the two dot names are not.
    const Case cases[] = {
        {u"ZUDPSWK.EXE", true},   {u"Printer Status Window", true}, {u"..", false},          {u".", false},
        {u"..\\x.wav", false},    {u"C:\\x.wav", false},            {u"a/b", false},         {u"", false},
        {u"x:y", false},          {u"a*b", false},                  {u"a\tb", false},        {u"\\\\srv\\s", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << Narrow(c.name);
}

TEST_F(SetupStepsTest, HostileDataFilesReachNoOtherFolder) {
    const std::string w32 = "WINDOWS/system32/spool/drivers/w32x86/3/";
    // In each section the bad entry differs in where the path sits: the group's name, the program
    // of item 1, the shortcut name of item 2, the sound file. Item 3 and the second sound are
    // good, to show that a bad neighbour does not stop them.
    WriteLinux(w32 + "ZUD1INFK.DAT",
               "[KORVFileConfig]\r\n"
               "[KORV Groups]\r\nGroupName=..\\..\\Startup\r\nNumItems=0\r\n"
               "[KORV Startup]\r\nNumItems=3\r\n"
               "KORVItem1=..\\..\\..\\cmd.exe,Evil,@,@,@\r\n"
               "KORVItem2=ZUDPSWK.EXE,..\\..\\..\\Desktop\\Evil,@,@,@\r\n"
               "KORVItem3=ZUDPSWK.EXE,Fine,!S,1,0\r\n"
               "[KORV Sound]\r\nNumItems=2\r\nKORVItem1=PrintStart,..\\..\\evil.wav\r\nKORVItem2=PaperJam,JAM.WAV\r\n");
    // AppInfo lists one application, WORD.EXE, with a count of 01, so only APP-WORD.EXE-01 is
    // acceptable. The size given here is far too large and must not reach the printer's data.
    WriteLinux(w32 + "ZUD1APP.DAT",
               "[DEFAPPFLAG]\r\nAppInfoSize=999999999\r\nAppInfo=01WORD.EXE;\r\nNumItems=4\r\n"
               "AppFlag1=APP-WORD.EXE-01,1,2,3\r\nAppFlag2=APP-WORD.EXE-02,1,2,3\r\n"
               "AppFlag3=APP-EVIL.EXE-01,1,2,3\r\nAppFlag4=PrinterData,1,2,3\r\n");
    // The group has a single name and nothing to fall back on, so a bad one fails the whole step,
    // whereas a bad startup item is merely skipped.
    EXPECT_FALSE(CreateProgramGroup());
    EXPECT_TRUE(CreateStartupShortcuts());
    std::vector<std::string> startup;
    // The search covers all of Documents and Settings, so a shortcut that climbed out of the
    // Startup folder to a desktop would be found too.
    for (auto& e : std::filesystem::recursive_directory_iterator(Linux("Documents and Settings")))
        if (e.path().extension() == ".LNK") startup.push_back(e.path().filename().string());
    EXPECT_EQ(startup, std::vector<std::string>{"Fine.LNK"});

    EXPECT_TRUE(WriteSoundScheme());
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kSoundSchemeKey, u"PrintStart"), "<missing>");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kSoundSchemeKey, u"PaperJam"),
              "C:\\WINDOWS\\system32\\Spool\\Drivers\\w32x86\\3\\JAM.WAV");

    EXPECT_TRUE(WriteApplicationFlags());
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
    // Gives exactly the bytes the spooler reports, zeros included, since the expected values are
    // binary.
    auto data = [&](const char16_t* name) {
        BYTE buffer[64] = {};
        DWORD type = 0, needed = 0;
        const DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, buffer, sizeof buffer, &needed);
        return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(buffer), needed) : std::string("<missing>");
    };
    // The size is that of the text written: 11 characters and the terminator.
    EXPECT_EQ(data(u"APPINFO-SIZE"), std::string("\x18\0\0\0", 4));
    // The numbers 1,2,3 are stored as three DWORDs, low byte first: 12 bytes. The expected string
    // needs its explicit length, or it would end at the first zero.
    EXPECT_EQ(data(u"APP-WORD.EXE-01"), std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12));
    EXPECT_EQ(data(u"APP-WORD.EXE-02"), "<missing>") << "beyond the application's count";
    EXPECT_EQ(data(u"APP-EVIL.EXE-01"), "<missing>") << "not in APPINFO";
    EXPECT_EQ(data(u"PrinterData"), "<missing>");
    ClosePrinter(printer);
}

TEST_F(SetupStepsTest, ApplicationFlagsOfTheShippedList) {
    InstallDataFiles();
    EXPECT_TRUE(WriteApplicationFlags());
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
    BYTE buffer[256] = {};
    DWORD type = 0, needed = 0;
    ASSERT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO"), &type, buffer, sizeof buffer, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The digits before each name are its number of flag entries. The text has 14 + 12 + 15 = 41
    // characters, so APPINFO itself takes 82 bytes.
    const std::u16string text = u"02WINWORD.EXE;01EXCEL.EXE;01POWERPNT.EXE;";
    EXPECT_EQ(needed, text.size() * 2) << "the text without its terminator";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), needed / 2), text);
    DWORD size = 0;
    ASSERT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO-SIZE"), &type, reinterpret_cast<LPBYTE>(&size),
                              sizeof size, &needed),
              DWORD(ERROR_SUCCESS));
    // Unlike the length of APPINFO, this size counts the terminator: (41 + 1) * 2 = 84.
    EXPECT_EQ(size, DWORD(84));
    // The counts lead to these names: 02 for WINWORD.EXE gives -01 and -02, and 01 for each of the
    // others gives -01 alone.
    for (const char16_t* name : {u"APP-WINWORD.EXE-01", u"APP-WINWORD.EXE-02", u"APP-EXCEL.EXE-01",
                                 u"APP-POWERPNT.EXE-01"}) {
        EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, buffer, sizeof buffer, &needed),
                  DWORD(ERROR_SUCCESS))
            << Narrow(name);
        EXPECT_EQ(needed, 12u);
    }
    ClosePrinter(printer);
}

// ---- The status window's start ----

class StatusStartTest : public SetupStepsTest {
protected:
    void SetUp() override {
        SetupStepsTest::SetUp();
        InstallStatusStandIn();
        // The event exists before anything is started, and it is manual-reset, so a start that is
        // over before the wait begins is still seen. The Global prefix makes the name the same in
        // every session.
        started_ = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvStatusStandIn");
        ASSERT_NE(started_, nullptr);
    }
    void TearDown() override {
        CloseHandle(started_);
        SetupStepsTest::TearDown();
    }
    // "user|session|command line" of the stand-in's start, or empty.
    std::string StartedAs() {
        // The fixture runs waits a hundred times faster, so 600000 ms comes to about 6 seconds. A
        // timeout gives an empty string, which fails the caller's comparison.
        if (WaitForSingleObject(started_, 600000) != WAIT_OBJECT_0) return {};
        std::string line = ReadLinux("WINDOWS/Temp/status-starts.txt");
        // Only one line end is taken off, so a second recorded start would stay in the text and
        // fail the comparison.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    HANDLE started_ = nullptr;
};

TEST_F(StatusStartTest, FromTheServiceTheWindowStartsAsTheUserAtTheConsole) {
    // The logon is recorded before the switch to SYSTEM, so that the service finds a user in
    // session 0. The expected line names that user and not the account that called.
    ASSERT_TRUE(plat::machine::RecordLogon(u"User", 0));
    RunAs("SYSTEM");
    ASSERT_TRUE(StartStatusWindow());
    EXPECT_EQ(StartedAs(), "User|0|\"C:\\WINDOWS\\system32\\Spool\\Drivers\\w32x86\\3\\ZUDPSWK.EXE\"");
}

TEST_F(StatusStartTest, FromTheServiceWithNobodyLoggedOnNothingStarts) {
    RunAs("SYSTEM");
    // With no user to start the window for, the step answers FALSE; it does not fall back to
    // running the window as SYSTEM.
    EXPECT_FALSE(StartStatusWindow());
    EXPECT_EQ(ReadLinux("WINDOWS/Temp/status-starts.txt"), "");
}

TEST_F(StatusStartTest, AUsersOwnProgramStartsItInItsSession) {
    // No logon is recorded here: outside the service the window runs under the caller's own
    // account, which is Administrator.
    ASSERT_TRUE(StartStatusWindow());
    EXPECT_EQ(StartedAs(), "Administrator|0|\"C:\\WINDOWS\\system32\\Spool\\Drivers\\w32x86\\3\\ZUDPSWK.EXE\"");
}

}  // namespace
}  // namespace setup_test
