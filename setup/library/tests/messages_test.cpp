// The setup's messages (texts, titles, box styles, the route on Vista),
// the rule for failures that are not serious, the wait window and the
// roll-back.
#include <cstdlib>

#include "setup_fixture.h"

namespace setup_test {
namespace {

// Calls the message functions, the wait window and the roll-back directly, without running an
// installation. The set-up therefore does what an installation would do first: it installs the
// printer and then resets the shared state for it, which gives the titles their driver name. Tests
// change single fields of that state, such as local, to choose the rule they want. What was shown
// comes back from Messages() as "text|title|style", with the style in hexadecimal.
class SetupMessagesTest : public SetupLibraryTest {
protected:
    void SetUp() override {
        SetupLibraryTest::SetUp();
        InstallPrinter();
        ResetSetupState(kPrinter, TRUE);
    }
};

TEST_F(SetupMessagesTest, EachMessageHasItsTextTitleAndBox) {
    struct Case {
        const char* name;
        std::function<void()> show;
        std::string expected;
    };
    const std::string title = "|Velto QMT-A10 Installation|";
    // The styles add up from the shared 50000 (foreground and topmost): 10 for the stop icon, 40
    // for the information icon, and 34 for the question, which is the exclamation icon (30) plus
    // MB_YESNO (4). Message 401 prints its error as "5L" and 402 as "E8L"; the difference lies in
    // the string table.
    const std::vector<Case> cases = {
        {"401", [] { ReportFatal(2, 5); },
         "An unexpected error occurred while setting up the printer.\nInstallation cancelled. (ErrorCode: S2,5L)" +
             title + "50010"},
        {"402", [] { ReportNotSeriousAlways(8, 8); },
         "An unexpected error occurred while setting up the printer.\nHowever, you may continue this installation "
         "because the error appears to be not serious.\n (ErrorCode: S8,E8L)" +
             title + "50040"},
        {"403", [] { ReportComplete(FALSE); },
         "Installation of the software for your Velto QMT-A10 is now complete." + title + "50000"},
        {"404", [] { ReportComplete(TRUE); },
         "Installation of the software for your Velto QMT-A10 is now complete. \nRestart your computer to make the "
         "new settings active." +
             title + "50000"},
        {"405", [] { ReportPendingUninstall(); },
         "An unexpected error occurred while setting up the printer.\nPlease restart your computer and retry the "
         "installation." +
             title + "50010"},
        {"406", [] { AskParallelPort(); },
         "Cannot configure parallel port.\nIf you are installing on an active port other than the parallel port, "
         "you can continue with the installation.\nContinue installing?" +
             title + "50034"},
    };
    for (const Case& c : cases) {
        // Each case must leave exactly one message, so the record of the previous case is cleared
        // first.
        script::Reset();
        c.show();
        const auto shown = Messages();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0], c.expected) << c.name;
    }
}

// The first call sets privilegeWarningShown and the other three return without a message. The one
// text must therefore carry step 12, not a later one.
TEST_F(SetupMessagesTest, AConnectionWithoutRightsIsWarnedOnceWithItsFirstStep) {
    ::Setup().local = FALSE;
    ReportNotSerious(12, 5);
    ReportNotSerious(13, 5);
    ReportNotSerious(14, 5);
    ReportNotSerious(15, 5);
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              "Install a network with the \"Administrators\" privilege. \n\nIf a network is installed without the "
              "\"Administrators\" or \"Power Users\" privilege, some functions are not available.\n(S12,E5L)"
              "|Velto QMT-A10 Installation|50030");
}

// Local printers get 402 whatever the step or the rights. A connection gets 408, except at step 9
// for an administrator, who gets 402.
TEST_F(SetupMessagesTest, TheRuleForFailuresThatAreNotSerious) {
    struct Case {
        BOOL local, admin;
        UINT step;
        const char* shown;  // "402", "408" or ""
    };
    // Step 9 appears for both kinds of connection user, because only there do the rights decide:
    // 402 with them, 408 without. The administrator at step 14 shows that rights alone do not
    // change the message.
    const Case cases[] = {
        {TRUE, FALSE, 12, "402"}, {TRUE, TRUE, 9, "402"},  {FALSE, FALSE, 13, "408"},
        {FALSE, TRUE, 14, "408"}, {FALSE, TRUE, 9, "402"}, {FALSE, FALSE, 9, "408"},
    };
    for (const Case& c : cases) {
        script::Reset();
        // Also clears privilegeWarningShown. Without that, the second 408 case would show nothing
        // and fail the count below. The administrator flag is set afterwards because the reset
        // clears it too.
        ResetSetupState(kPrinter, c.local);
        ::Setup().administrator = c.admin;
        ReportNotSerious(c.step, 1);
        const auto shown = Messages();
        ASSERT_EQ(shown.size(), 1u) << c.step;
        // The quoted word occurs in the privilege warning but not in the 402 text, so it tells the
        // two apart without comparing whole messages.
        const bool is408 = shown[0].find("\"Administrators\"") != std::string::npos;
        EXPECT_EQ(is408 ? "408" : "402", std::string(c.shown)) << "local " << c.local << " admin " << c.admin
                                                               << " step " << c.step;
    }
}

// With no string table to load from, LoadSetupString() returns an empty text and each report uses
// its built-in one. The title falls back as well, so it shows the fixed name even though the
// driver name is known.
TEST_F(SetupMessagesTest, MissingStringsFallBackToTheBuiltInTexts) {
    // A module without the setup's string table.
    SetSetupModule(reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x1234560)));
    ReportFatal(1, 8);
    ReportNotSeriousAlways(8, 14);
    ::Setup().local = FALSE;
    ReportNotSerious(12, 5);
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0],
              "An unexpected error occurred while setting up the printer.\nThis setup failed. (ErrorCode: S1,E8L)"
              "|Velto Ostrelle Installation|50010");
    EXPECT_EQ(shown[1],
              "An unexpected error occured while setting up the printer.\nHowever, you may continue this installation "
              "because the error appears to be not serious.\n (ErrorCode: S8,E14L)|Velto Ostrelle Installation|50040");
    EXPECT_EQ(shown[2],
              "Because a network printer is installed without the Administrators or Power Users privileges, some "
              "functions are not available.(S12,E5L)|Velto Ostrelle Installation|50030");
}

// Follows the window through its whole life: created hidden, shown, drawn, hidden and destroyed
// together with its class.
TEST_F(SetupMessagesTest, TheWaitWindowHasItsClassTitleAndOneLineOfText) {
    SetupProgressWindow window;
    ASSERT_TRUE(window.Create());
    HWND hwnd = window.Window();
    ASSERT_NE(hwnd, nullptr);
    // Create() must not show the window; that is left to Show().
    EXPECT_FALSE(IsWindowVisible(hwnd));
    WCHAR text[128] = {};
    GetWindowTextW(hwnd, text, 128);
    EXPECT_EQ(Narrow(text), "Velto QMT-A10 Installation");
    WCHAR cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    EXPECT_EQ(Narrow(cls), "KORVSetupWClass");
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof(registered);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), u"KORVSetupWClass", &registered));
    // The style is compared exactly. CS_NOCLOSE disables the close command, so the user cannot
    // dismiss the window while the installation runs.
    EXPECT_EQ(registered.style, UINT(CS_VREDRAW | CS_HREDRAW | CS_NOCLOSE));
    EXPECT_NE(registered.hIcon, nullptr);
    EXPECT_EQ(Narrow(window.Text()), "Initializing... Please wait!");

    window.Show();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Saves a picture for viewing only when the variable names a folder; otherwise this step is
    // skipped and the test is unaffected.
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(hwnd, std::string(dir) + "/setup-wait-window.png"));
    }
    // The text is drawn across the middle of the client area, on one line.
    const plat::user::Picture pic = plat::user::Render(hwnd);
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // The picture covers the whole window with its frame, while the rows below are counted in
    // client coordinates. These offsets convert between them: a window at 100 whose client area
    // begins at 104 gives 4.
    const LONG ox = origin.x - wr.left, oy = origin.y - wr.top;
    int inkRows = 0;
    for (LONG y = 0; y < cr.bottom; ++y) {
        bool ink = false;
        // Stops at the first pure black pixel, since one is enough to count the row as inked.
        for (LONG x = 0; x < cr.right && !ink; ++x) ink = pic.At(ox + x, oy + y) == RGB(0, 0, 0);
        if (ink) {
            ++inkRows;
            // Text must stay within the middle half of the height: in a client area 100 rows high,
            // only rows 26 to 74 may hold ink.
            EXPECT_GT(y, cr.bottom / 4) << "text far from the middle";
            EXPECT_LT(y, cr.bottom * 3 / 4) << "text far from the middle";
        }
    }
    // An empty window would pass the loop without a single check, so at least five inked rows are
    // required as proof that text was drawn.
    EXPECT_GT(inkRows, 4);
    window.Hide();
    EXPECT_FALSE(IsWindowVisible(hwnd));
    window.Destroy();
    EXPECT_FALSE(IsWindow(hwnd));
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    // Destroy() must also unregister the class, which Windows allows only once no window of it is
    // left.
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), u"KORVSetupWClass", &info)) << "class left registered";
}

// Registering a class name twice fails in Windows, so Create() has to accept an existing class and
// build its window from it.
TEST_F(SetupMessagesTest, AClassThatExistsAlreadyServesTheWaitWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"KORVSetupWClass";
    ASSERT_TRUE(RegisterClassW(&wc));
    SetupProgressWindow window;
    EXPECT_TRUE(window.Create());
    window.Destroy();
}

// Only the Windows version changes; the printer and the state are prepared as in the base class.
class SetupMessagesVistaTest : public SetupMessagesTest {
protected:
    plat::machine::Options options() override {
        plat::machine::Options o;
        o.version = plat::machine::WindowsVersion::Vista;
        return o;
    }
};

TEST_F(SetupMessagesVistaTest, WithNobodyLoggedOnMessagesAreDropped) {
    // Session 0 runs only services: nothing is shown and the answer is 0,
    // which the parallel-port question takes as "continue".
    script::AnswerMessageBox(IDNO);
    // IDNO is ready as an answer, so a result of 0 shows that no box was reached; a delivered
    // question would have returned IDNO.
    EXPECT_EQ(AskParallelPort(), 0);
    EXPECT_TRUE(Messages().empty());
}

// This process is a program of the user's session 1.
class SetupMessagesUserSessionTest : public SetupMessagesVistaTest {
protected:
    // The session variable is set before the base set-up, so that everything prepared there
    // already finds the process in session 1.
    void SetUp() override {
        ::setenv("KORV_SESSION", "1", 1);
        SetupMessagesVistaTest::SetUp();
    }
    // The environment outlives a single test, so the variable is removed again, after the base has
    // finished, to keep later tests out of session 1.
    void TearDown() override {
        script::AnswerForSession(false);
        SetupMessagesVistaTest::TearDown();
        ::unsetenv("KORV_SESSION");
    }
};

TEST_F(SetupMessagesUserSessionTest, MessagesGoToTheActiveSession) {
    script::AnswerForSession(true);
    script::AnswerMessageBox(IDNO);
    // Getting IDNO back, rather than the 0 of an undelivered message, proves that the answer
    // travelled back from the active session.
    EXPECT_EQ(AskParallelPort(), IDNO);
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Cannot configure parallel port."), std::string::npos);
    EXPECT_NE(shown[0].find("|Velto QMT-A10 Installation|"), std::string::npos);
}

// ---- Roll-back ----

TEST_F(SetupMessagesTest, RollBackRemovesThePrinterAndItsDriver) {
    // The printer has to go first: once no printer names the driver, its key can be removed as
    // well.
    RollBackInstall(kPrinter);
    EXPECT_FALSE(PrinterExists());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, DriverKey()));
}

// The second printer shares the driver, so RollBackInstall() deletes the failed printer but
// returns before it reaches the driver's key.
TEST_F(SetupMessagesTest, RollBackKeepsADriverThatOtherPrintersUse) {
    AddPrinterOnly(u"Second Laser");
    RollBackInstall(kPrinter);
    EXPECT_FALSE(PrinterExists());
    EXPECT_TRUE(PrinterExists(u"Second Laser"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, DriverKey()));
}

}  // namespace
}  // namespace setup_test
