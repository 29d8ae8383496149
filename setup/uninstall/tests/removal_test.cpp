// The uninstaller's removal steps on their own: setup information files
// found by their sections in any letter case (also through
// "OtherDevicePath"), hostile names in data files, key trees, and a file in
// use that is deleted at the restart.
#include <gtest/gtest.h>

#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "product_machine.h"
#include "uninstaller.h"

namespace {

using uninstall_test::ProductMachine;

// Runs single removal steps, without the uninstaller's window or dialogs, against a machine built
// fresh for each test. The tests plant files, keys and data files by hand through ProductMachine's
// static helpers instead of installing the product, so each test holds only what its step should
// meet. They then call the step and look at what is left. Things that must survive are planted
// beside things that must go, so a step that deletes too much fails just as one that deletes too
// little.
class Removal : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no removal step runs without a
    // machine.
    void SetUp() override { ASSERT_TRUE(machine_.Create("korv-removal")) << machine_.Machine().Error(); }
    static std::u16string Inf() {
        WCHAR windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        return std::u16string(windows) + u"\\Inf";
    }
    ProductMachine machine_;
};

TEST_F(Removal, SetupInformationFilesAreRecognisedByTheirSections) {
    const std::u16string extra = u"C:\\Drivers\\Velto";
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Drivers", nullptr));
    ASSERT_TRUE(CreateDirectoryW(extra.c_str(), nullptr));
    struct Case {
        std::u16string folder, name, text;
        bool goes;
    };
    // An INF goes only when it has the maker's section and one of the two KORV sections. In the
    // Inf folder its name must also be an oem one, while VeltoZUD1.inf in the extra folder goes
    // under another name.
    const Case cases[] = {
        {Inf(), u"oem1.inf", u"[Velto]\r\n[KORV_Data]\r\n", true},
        {Inf(), u"OEM2.INF", u"[velto]\r\n[korvfileconfig]\r\n", true},
        {Inf(), u"oem3.inf", u"[Velto]\r\n", false},                 // the maker alone
        {Inf(), u"oem4.inf", u"[KORV_DATA]\r\n[Other]\r\n", false},  // the data alone
        {Inf(), u"other.inf", u"[VELTO]\r\n[KORV_DATA]\r\n", false}, // not an oem file
        {extra, u"VeltoZUD1.inf", u"[VELTO]\r\n[Korv_Data]\r\n", true},
        {extra, u"VeltoZUD2.inf", u"[Contoso]\r\n", false},
    };
    // Called at the start of each pass, because the pass before has deleted some of the files.
    auto arrange = [&] {
        for (const auto& c : cases) {
            ProductMachine::Write(c.folder + u"\\" + c.name, std::string(c.text.begin(), c.text.end()));
            // Cuts the last three letters and keeps the dot: "OEM2.INF" gives "OEM2.pnf".
            ProductMachine::Write(c.folder + u"\\" + c.name.substr(0, c.name.size() - 3) + u"pnf", "compiled");
        }
        // Windows refuses to delete a read-only file, so the step has to clear the attribute for
        // oem1.inf to go.
        SetFileAttributesW((Inf() + u"\\oem1.inf").c_str(), FILE_ATTRIBUTE_READONLY);
    };
    // Without "OtherDevicePath" only the Inf folder is searched; with it,
    // each existing folder it names (missing ones and blanks skipped).
    for (bool withPath : {false, true}) {
        SCOPED_TRACE(withPath);
        arrange();
        // Key stores the value as REG_SZ, so %SystemDrive% is expanded only if the step does it.
        // The value stays once set, which is why the pass without it comes first.
        if (withPath)
            ProductMachine::Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"OtherDevicePath",
                                u"C:\\Missing;%SystemDrive%\\Drivers\\Velto;;");
        EXPECT_TRUE(DeleteOemInfFiles());
        for (const auto& c : cases) {
            SCOPED_TRACE(uninstall_test::Narrow(c.name));
            // VeltoZUD1.inf, for example, stays in the first pass and goes in the second; oem1.inf
            // goes in both. The .pnf shares the fate of its .inf.
            const bool gone = c.goes && (withPath || c.folder == Inf());
            EXPECT_EQ(ProductMachine::Exists(c.folder + u"\\" + c.name), !gone);
            EXPECT_EQ(ProductMachine::Exists(c.folder + u"\\" + c.name.substr(0, c.name.size() - 3) + u"pnf"), !gone);
        }
    }
}

TEST_F(Removal, HostileNamesInDataFilesReachNothingOutsideTheirFolders) {
    const std::u16string w32_3 = ProductMachine::W32_3();
    // Files that a path in a name would reach.
    ProductMachine::Write(u"C:\\victim.txt", "keep");
    ProductMachine::Write(ProductMachine::SystemDirectory() + u"\\victim.dll", "keep");
    ProductMachine::Write(u"C:\\Documents and Settings\\All Users\\Desktop\\victim.LNK", "keep");
    // The control: its deletion shows that the data file was read and its good lines still obeyed,
    // so the survivors below were not spared by a step that did nothing.
    ProductMachine::Write(w32_3 + u"\\plain.dll", "goes");
    ProductMachine::Write(w32_3 + u"\\ZUD1INFK.DAT",
                          "[KORVFileConfig]\r\n"
                          "..\\..\\..\\..\\..\\victim.txt = 0,0,0,W32_3,W32_3,W32_3\r\n"
                          "C:\\victim.txt = 0,0,0,W32_3,SYS32,W32\r\n"
                          "..\\..\\victim.dll = 0,0,0,W32_3\r\n"
                          "plain.dll = 0,0,0,W32_3\r\n"
                          "[KORV Groups]\r\n"
                          "GroupName=..\\..\\..\\..\r\n"
                          "KORVItem1=X.EXE,..\\..\\Desktop\\victim,@,@,@\r\n"
                          "NumItems=1\r\n"
                          "[KORV Startup]\r\n"
                          "KORVItem1=X.EXE,..\\Desktop\\victim,@,@,@\r\n"
                          "NumItems=1\r\n");
    DeleteAllConfiguredFiles();
    RemoveProgramGroup(w32_3 + u"\\ZUD1INFK.DAT");
    DeleteStartupShortcuts(w32_3 + u"\\ZUD1INFK.DAT");
    EXPECT_TRUE(ProductMachine::Exists(u"C:\\victim.txt"));
    EXPECT_TRUE(ProductMachine::Exists(ProductMachine::SystemDirectory() + u"\\victim.dll"));
    EXPECT_TRUE(ProductMachine::Exists(u"C:\\Documents and Settings\\All Users\\Desktop\\victim.LNK"));
    EXPECT_TRUE(ProductMachine::Exists(u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs"));
    EXPECT_FALSE(ProductMachine::Exists(w32_3 + u"\\plain.dll"));
}

TEST_F(Removal, PlainNames) {
    struct Case {
        std::u16string name;
        bool plain;
    };
    // "C:x" has no separator, so the colon alone must rule it out; spaces are allowed, as shortcut
    // names contain them.
    const Case cases[] = {{u"ZUD1K.DLL", true}, {u"Printer Status Window", true}, {u"", false}, {u".", false},
                          {u"..", false},       {u"a\\b", false},                {u"a/b", false}, {u"C:x", false},
                          {u"*.dll", false},    {u"a\tb", false}};
    for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << uninstall_test::Narrow(c.name);
}

TEST_F(Removal, KeyTreesGoWholeAndStopAtTheirBound) {
    ProductMachine::Key(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\A\\B\\C", u"v", u"1");
    ProductMachine::Key(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\A\\D");
    // A sibling under the same maker key, which must outlive the tree next to it.
    ProductMachine::Key(HKEY_LOCAL_MACHINE, u"Software\\Velto\\Other");
    EXPECT_TRUE(DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"));
    EXPECT_FALSE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"));
    EXPECT_TRUE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\Other"));
    EXPECT_FALSE(DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"));  // missing
    EXPECT_FALSE(DeleteKeyTree(HKEY_LOCAL_MACHINE, u""));                       // never the root itself
    std::u16string deep = u"Software\\Deep";
    // Forty levels below Deep, more than the bound allows. One call to Key creates them all, since
    // RegCreateKeyExW makes the missing parents too.
    for (int i = 0; i < 40; ++i) deep += u"\\k";
    ProductMachine::Key(HKEY_LOCAL_MACHINE, deep);
    EXPECT_FALSE(DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Deep"));
    EXPECT_TRUE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Deep"));
}

TEST_F(Removal, AFileInUseIsDeletedAtTheRestart) {
    const std::u16string w32_3 = ProductMachine::W32_3();
    ProductMachine::Write(w32_3 + u"\\ZUDRENN.DLL", "renderer");
    ProductMachine::Write(w32_3 + u"\\ZUD1INFK.DAT", "[KORVFileConfig]\r\nZUDRENN.DLL = 0,0,0,W32_3\r\n");
    // The handle shares reading but not deletion, so deleting the file fails while it is open.
    HANDLE held = CreateFileW((w32_3 + u"\\ZUDRENN.DLL").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DeleteAllConfiguredFiles();
    EXPECT_TRUE(ProductMachine::Exists(w32_3 + u"\\ZUDRENN.DLL"));
    // Closed before the restart, so that the handle cannot block the pending deletion as well.
    CloseHandle(held);
    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(ProductMachine::Exists(w32_3 + u"\\ZUDRENN.DLL"));
}

}  // namespace
