// The maintenance helpers on a simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/shell.h"
#include "setup/maintenance.h"
#include "setup_machine.h"

namespace {

using setup_test::SetupMachine;

// Runs the maintenance helpers and then reads the outcome back through the system calls
// themselves: link files, token privileges, file attributes and window sizes. Apart from the
// string search, which needs no machine, the tests run on a simulated one where files, services
// and users can be set up freely. Helpers that come in a wide and an ANSI form get the same input
// and must agree. Where the last error is part of the result, it is read right after the call,
// before another one can replace it.
TEST(FindStringNoCase, FindsTheFirstMatchFoldingOnlyAsciiLetters) {
    const char16_t* dependent = u"ZUDSMK.DLL\0ZUDMONK.DLL";  // as one string, the first name only
    // Expected positions count characters from 0: the first name and its star take 11, so the
    // second name starts at 11, and 12 more put the third at 23.
    const char16_t* list = u"PJLMON.DLL*ZUDMONK.DLL*ZUD1UIK.DLL";
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        long at;  // -1: none
    } cases[] = {
        {list, u"zudmon", 11},
        {list, u"ZUDMONK.DLL", 11},
        {list, u"zud1uik.dll", 23},
        {list, u"PJLMON.DLL*ZUDMONK.DLL*ZUD1UIK.DLL", 0},  // equal texts
        {list, u"zud1uik.dll*", -1},                        // runs past the end
        {u"ZUD", u"ZUDMON", -1},                             // longer than the text
        {list, u"", -1},                                     // empty pattern
        {u"", u"a", -1},
        {u"aaab", u"AAB", 1},                                // retries after a partial match
        {u"\u00C4RGER", u"\u00E4rger", -1},                  // only A-Z fold
        {u"x[Y]", u"[y]", 1},
        {dependent, u"ZUDMON", -1},
    };
    for (const auto& c : cases) {
        LPCWSTR found = FindStringNoCase(c.text, c.pattern);
        // Turned into an offset so that a failure prints a position and not an address; -1 stands
        // for a null result.
        const long at = found ? long(found - c.text) : -1;
        EXPECT_EQ(at, c.at) << korv_machine_test::Narrow(c.pattern);
    }
    EXPECT_EQ(FindStringNoCase(nullptr, u"a"), nullptr);
    EXPECT_EQ(FindStringNoCase(u"a", nullptr), nullptr);
}

class Maintenance : public SetupMachine {};

TEST_F(Maintenance, CreateShortcutWritesTheLinkAndTellsTheShell) {
    const std::u16string folder = DriverFolder();
    const struct {
        const char16_t* target;
        const char16_t* arguments;
        const char16_t* icon;
        int index;
        const char16_t* workingDirectory;
    } cases[] = {
        {u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUDPSWK.EXE", u"!L", u"C:\\icons\\ZUDPSWK.EXE", 2,
         u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3"},
        {u"C:\\Tools\\ZUD1TRSK.EXE", u"", u"", 1, u"C:\\Tools"},  // neither arguments nor icon
        {u"ZUDAFEN.EXE", nullptr, nullptr, 0, u""},                // no folder in the target
    };
    for (const auto& c : cases) {
        // Every case must produce exactly one notification, so those of the case before are
        // dropped first.
        plat::shell::ClearChangeNotifications();
        int index = c.index;
        EXPECT_EQ(CreateShortcut(c.target, folder.c_str(), u"Status Window", c.arguments, c.icon, index), S_OK);
        // The helper adds the extension to the link's name. All cases write this same path, so
        // each one replaces the link of the one before.
        const std::u16string linkPath = folder + u"\\Status Window.LNK";
        plat::shell::Link link;
        ASSERT_TRUE(plat::shell::ReadLinkFile(linkPath, link)) << korv_machine_test::Narrow(c.target);
        EXPECT_EQ(link.target, c.target);
        EXPECT_EQ(link.description, u"Status Window");
        // The helper gets no working directory and takes it from the target: C:\Tools\ZUD1TRSK.EXE
        // gives C:\Tools, and a bare file name gives an empty one.
        EXPECT_EQ(link.workingDirectory, c.workingDirectory);
        EXPECT_EQ(link.arguments, c.arguments ? c.arguments : u"");
        EXPECT_EQ(link.iconPath, c.icon ? c.icon : u"");
        // The index counts only together with an icon path: the second case passes 1 with an empty
        // path and must read back 0.
        EXPECT_EQ(link.iconIndex, c.icon && *c.icon ? c.index : 0);

        const auto notes = plat::shell::ChangeNotifications();
        ASSERT_EQ(notes.size(), 1u);
        // One notification carries both event bits, with the folder as its first item and the new
        // link as its second.
        EXPECT_EQ(notes[0].event, LONG(SHCNE_CREATE | SHCNE_UPDATEDIR));
        EXPECT_EQ(notes[0].flags, UINT(SHCNF_PATHW));
        EXPECT_EQ(notes[0].item1, folder);
        EXPECT_EQ(notes[0].item2, linkPath);
    }
    // COM was given back: the thread starts it afresh.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(Maintenance, CreateShortcutReportsTheFailedSaveAndLeavesCallersComAlone) {
    int index = 0;
    // The folder does not exist, so saving is the step that fails, and its error must reach the
    // caller as an HRESULT.
    EXPECT_EQ(CreateShortcut(u"C:\\x.exe", u"C:\\No Such Folder", u"Link", u"", u"", index),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(Exists(u"C:\\No Such Folder\\Link.LNK"));

    // A caller that runs COM in the other mode keeps it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CreateShortcut(u"C:\\x.exe", DriverFolder().c_str(), u"Link", u"", u"", index), S_OK);
    // S_FALSE shows that the caller's initialisation is still in force; S_OK would mean that the
    // helper had ended it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // One for each successful initialisation above, since the call that returned S_FALSE counts as
    // well.
    CoUninitialize();
    CoUninitialize();
}

TEST_F(Maintenance, AdministratorAndSpoolerChecks) {
    EXPECT_TRUE(IsAdministrator());
    // The machine starts without the service, which gives the first of three states; the steps
    // below add the service and then set it running.
    EXPECT_EQ(CheckSpooler(), SpoolerCheck::NoService);
    EXPECT_EQ(CheckSpoolerA(), SpoolerCheck::NoService);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));  // kept for the caller's report

    AddService(u"Spooler");
    EXPECT_EQ(CheckSpooler(), SpoolerCheck::NotRunning);
    EXPECT_FALSE(IsSpoolerRunning());
    // The simulated service counts as running while this named event is set. It is created
    // signalled with manual reset, so checking does not use it up, and its handle stays open until
    // the last check because the event disappears with its last handle.
    HANDLE running = CreateEventW(nullptr, TRUE, TRUE, plat::machine::ServiceRunningEventName(u"Spooler").c_str());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(CheckSpooler(), SpoolerCheck::Running);
    EXPECT_EQ(CheckSpoolerA(), SpoolerCheck::Running);
    EXPECT_TRUE(IsSpoolerRunning());

    // A standard user may look at the spooler but administers nothing.
    RunAs("User");
    EXPECT_FALSE(IsAdministrator());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsSpoolerRunning());
    CloseHandle(running);
}

// The returned step tells where the switch stopped: LookUp for a name the system does not know,
// Adjust for a privilege the token does not hold, Done for success.
TEST_F(Maintenance, PrivilegesSwitchOnlyWhenTheTokenHoldsThem) {
    struct Case {
        const char* user;
        const char16_t* name;
        PrivilegeStep step;
    } cases[] = {
        {"Administrator", u"SeShutdownPrivilege", PrivilegeStep::Done},
        {"Administrator", u"SeDebugPrivilege", PrivilegeStep::Done},
        {"User", u"SeShutdownPrivilege", PrivilegeStep::Done},
        {"User", u"SeDebugPrivilege", PrivilegeStep::Adjust},  // not held: the call itself succeeds
        {"Administrator", u"SeNoSuchPrivilege", PrivilegeStep::LookUp},
    };
    for (const Case& c : cases) {
        RunAs(c.user);
        const std::string ansi = korv_machine_test::Narrow(c.name);
        // Both directions must stop at the same step, because disabling needs the privilege in the
        // token just as enabling does.
        for (bool enable : {true, false}) {
            EXPECT_EQ(SwitchPrivilege(c.name, enable), c.step) << c.user << " " << ansi << " " << enable;
            EXPECT_EQ(SwitchPrivilegeA(ansi.c_str(), enable), c.step) << c.user << " " << ansi << " " << enable;
        }
        // The BOOL forms report only success or failure, so any step other than Done must come out
        // as FALSE.
        const BOOL done = c.step == PrivilegeStep::Done;
        EXPECT_EQ(EnablePrivilege(c.name), done);
        EXPECT_EQ(DisablePrivilegeA(ansi.c_str()), done);
        if (c.step == PrivilegeStep::Adjust) {
            // Windows reports a privilege that is not held only through the last error, so the
            // helper must still have it in place on return.
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ALL_ASSIGNED));
        }
    }
}

TEST_F(Maintenance, EnabledPrivilegeShowsInTheToken) {
    // The pseudo handle of the current process, the value that GetCurrentProcess returns; it needs
    // no closing.
    const HANDLE self = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
    // Opens the token anew on each call, so the answer is the state at that moment and does not
    // rest on what the helper returned.
    auto enabled = [&] {
        LUID luid{};
        LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &luid);
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(self, TOKEN_QUERY, &token));
        DWORD size = 0;
        // Called without a buffer only to learn the size, so its failure is expected and not
        // checked.
        GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
        CloseHandle(token);
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
            if (privileges->Privileges[i].Luid.LowPart == luid.LowPart)
                return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        // A privilege that is missing from the token counts as not enabled.
        return false;
    };
    ASSERT_TRUE(EnablePrivilege(u"SeShutdownPrivilege"));
    EXPECT_TRUE(enabled());
    ASSERT_TRUE(DisablePrivilege(u"SeShutdownPrivilege"));
    EXPECT_FALSE(enabled());
}

TEST_F(Maintenance, VersionTests) {
    const struct {
        plat::machine::WindowsVersion version;
        BOOL vista;
    } cases[] = {
        {plat::machine::WindowsVersion::W2000, FALSE},
        {plat::machine::WindowsVersion::Xp, FALSE},
        {plat::machine::WindowsVersion::Vista, TRUE},
    };
    for (const auto& c : cases) {
        // The fixture has already set up a machine, and each round replaces it with one of another
        // version. The last one is left to the fixture's own TearDown.
        TearDown();
        plat::machine::Options o;
        o.version = c.version;
        MakeMachine(o);
        EXPECT_EQ(IsVistaOrLater(), c.vista) << int(c.version);
        // Windows 2000 and XP both have major version 5 and Vista has 6, so the two helpers must
        // agree on every row.
        EXPECT_EQ(IsMajorVersionAboveFive(), c.vista) << int(c.version);
    }
}

TEST_F(Maintenance, FileExistsOpensForReadingSharedForReading) {
    const std::u16string path = DriverFolder() + u"\\ZUD1K.DLL";
    const std::string ansiPath = korv_machine_test::Narrow(path);
    // Checked before the file is written, so the later TRUE can only come from the file.
    EXPECT_FALSE(FileExists(path.c_str()));
    EXPECT_FALSE(FileExistsA(ansiPath.c_str()));
    WriteBytes(path, "MZ");
    EXPECT_TRUE(FileExists(path.c_str()));
    EXPECT_TRUE(FileExistsA(ansiPath.c_str()));

    // Another handle on the file: only a reader that shares reading lets
    // it open, since the helper shares reading only.
    const struct {
        DWORD access, share;
        BOOL exists;
    } others[] = {
        {GENERIC_READ, FILE_SHARE_READ, TRUE},
        {GENERIC_READ, 0, FALSE},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FALSE},
    };
    for (const auto& other : others) {
        HANDLE h = CreateFileW(path.c_str(), other.access, other.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(FileExists(path.c_str()), other.exists) << other.access << " " << other.share;
        EXPECT_EQ(FileExistsA(ansiPath.c_str()), other.exists) << other.access << " " << other.share;
        // Left open, this handle would get in the way of the next row's open.
        CloseHandle(h);
    }
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(Maintenance, ClearReadOnlyClearsOnlyThatBit) {
    const std::u16string path = DriverFolder() + u"\\ZUD1UIK.DLL";
    WriteBytes(path, "MZ");
    // The hidden bit is the witness: the exact comparison below fails if the helper resets all
    // attributes instead of taking out one.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(ClearReadOnly(path.c_str()));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(ClearReadOnly(path.c_str()));  // nothing to do

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(ClearReadOnlyA(korv_machine_test::Narrow(path).c_str()));
    // Tests the one bit and not the whole value, because a file left without attributes is
    // reported as FILE_ATTRIBUTE_NORMAL and not as 0.
    EXPECT_FALSE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(ClearReadOnly((DriverFolder() + u"\\missing.dll").c_str()));  // nothing read, nothing written
}

// Leaves every message to the system. WM_GETFONT is thus answered with null, and
// CenterProgressWindow measures in the DC's default font, just as the test does.
LRESULT CALLBACK PlainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(Maintenance, CenterProgressWindowSizesFromTheTexts) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = PlainWindow;
    cls.lpszClassName = u"KorvWaitTest";
    ASSERT_NE(RegisterClassW(&cls), 0);
    const char16_t* title = u"Setup";
    const char16_t* message = u"Please wait while the printer software is installed.";
    // Starts at 10 by 10 in the corner, so the size and position checked later must come from the
    // helper.
    HWND window = CreateWindowW(u"KorvWaitTest", title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    HDC dc = GetDC(window);
    SIZE titleSize{}, messageSize{};
    GetTextExtentPoint32W(dc, title, lstrlenW(title), &titleSize);
    GetTextExtentPoint32W(dc, message, lstrlenW(message), &messageSize);
    ReleaseDC(window, dc);
    // The expected width uses the message alone, which holds only while the message is the wider
    // text. The heights need no such test, as both texts are measured in one font.
    ASSERT_GT(messageSize.cx, titleSize.cx);
    ASSERT_GT(messageSize.cy, 0);

    CenterProgressWindow(window, title, message);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    // Cuts the fraction off as the helper does: a text 101 wide gives 151.5 and so a window of
    // 151.
    const int width = int(1.5 * messageSize.cx), height = 9 * messageSize.cy;
    EXPECT_EQ(rect.right - rect.left, width);
    EXPECT_EQ(rect.bottom - rect.top, height);
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    EXPECT_EQ(GetForegroundWindow(), window);
    // The window has to go first, since a class cannot be unregistered while one of its windows
    // exists.
    DestroyWindow(window);
    UnregisterClassW(u"KorvWaitTest", nullptr);
}

}  // namespace
