// The sample program run from its entry to its end by the scripted user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/scripted_user.h"
#include "sample_app.h"
#include "sample_ids.h"

namespace script = plat::user::script;

namespace {

// Runs the whole program against a queued script: script::Then stores steps, AfxWinMain blocks in
// the program's modal dialogs, and the steps run there with the window of the dialog that is up. A
// test therefore queues its steps before it calls AfxWinMain. The program reports through the
// global g_run, which the fixture resets and fills with printers first and the tests read once the
// call returns. Show makes text printable in failure messages, with # for a unit of 0x80 or more.
std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// Writes a picture only when KORV_PICTURE_DIR is set; without it the call does nothing and cannot
// fail the test.
void SavePicture(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(hwnd, std::string(dir) + "/" + name));
    }
}

// A pixel of a window's client area in a fresh rendering.
COLORREF ClientPixel(HWND hwnd, int x, int y) {
    plat::user::Picture pic = plat::user::Render(hwnd);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // The picture starts at the window's corner, not the client area's. With the window at 100 and
    // the client area at 103, client x 2 is picture x 103 - 100 + 2 = 5.
    return pic.At(origin.x - wr.left + x, origin.y - wr.top + y);
}

class SampleProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        script::Reset();
        // g_run outlives a test, so old results are wiped here. The printers must be in place
        // before AfxWinMain, because OnInitDialog copies them into the list.
        g_run = SampleRun{};
        g_run.printers = {u"Office Laser", u"Back Office", u"Reception"};
    }
    void TearDown() override {
        // A step left over means that a dialog the test expected never came up.
        EXPECT_EQ(script::PendingSteps(), 0u);
        EXPECT_TRUE(script::GaveUpOn().empty());
        script::Reset();
    }
};

TEST_F(SampleProgram, RunsFromInitInstanceToExitThroughEveryDialog) {
    // The start dialog: sorted list, the preset printer selected exactly,
    // the icon painted while minimised; the user picks another printer.
    script::Then([](HWND start) {
        HWND list = GetDlgItem(start, IDC_PRINTERS);
        EXPECT_EQ(script::Items(list),
                  (std::vector<std::u16string>{u"Back Office", u"Office Laser", u"Reception"}));
        EXPECT_EQ(script::Selection(list), 1);
        EXPECT_TRUE(script::Enabled(GetDlgItem(start, IDC_START_YES)));
        EXPECT_TRUE(script::Choose(list, u"Reception"));
        EXPECT_EQ(Show(script::Text(GetDlgItem(start, IDC_CHOSEN))), "Chosen: Reception");
        SavePicture(start, "mfc-sample-start.png");

        ShowWindow(start, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(start));
        RECT rc;
        GetClientRect(start, &rc);
        // The icon's grey body lies in its middle, the dialog's face around it.
        EXPECT_EQ(ClientPixel(start, rc.right / 2 - 8, rc.bottom / 2 + 2), RGB(160, 160, 160));
        EXPECT_EQ(ClientPixel(start, 2, 2), GetSysColor(COLOR_BTNFACE));
        SavePicture(start, "mfc-sample-start-minimised.png");
        EXPECT_NE(SendMessageW(start, WM_QUERYDRAGICON, 0, 0), 0);
        ShowWindow(start, SW_RESTORE);
        EXPECT_TRUE(script::Click(GetDlgItem(start, IDC_START_YES)));
    });
    // The fault dialog over the modeless wait dialog.
    script::Then([](HWND fault) {
        ASSERT_TRUE(IsWindow(g_run.waitWindow));
        EXPECT_TRUE(IsWindowVisible(g_run.waitWindow));
        SavePicture(g_run.waitWindow, "mfc-sample-wait.png");
        SavePicture(fault, "mfc-sample-fault.png");
        EXPECT_EQ(Show(script::Text(GetDlgItem(fault, IDC_PORT_MESSAGE))),
                  "Velto QMT-A10 has an incorrect port setting.");
        // OnPaint draws the icon at (20, 23); the point (36, 43) lies inside it.
        EXPECT_NE(ClientPixel(fault, 20 + 16, 23 + 20),
                  GetSysColor(COLOR_BTNFACE));  // the warning icon
        // The wait dialog needs painting again; the modal loop paints it.
        InvalidateRect(g_run.waitWindow, nullptr, TRUE);
        script::PressKey(VK_ESCAPE);  // kept open
    });
    // A separate step, so that the modal loop runs in between: it handles Escape and paints the
    // wait dialog, which leaves no update region.
    script::Then([](HWND fault) {
        RECT dirty;
        EXPECT_FALSE(GetUpdateRect(g_run.waitWindow, &dirty, FALSE));
        EXPECT_TRUE(IsWindowVisible(fault));
        EXPECT_TRUE(script::Close(fault));  // kept open as well
    });
    script::Then([](HWND fault) {
        EXPECT_TRUE(IsWindowVisible(fault));
        script::PressKey(VK_F1);
        // F1 must be handled while the dialog is open, as Yes below ends it. With the Help button
        // it makes the two help calls counted at the end.
        script::Pump();
        EXPECT_TRUE(script::Click(GetDlgItem(fault, IDC_PORT_HELP)));
        EXPECT_TRUE(script::Click(GetDlgItem(fault, IDC_PORT_YES)));
    });

    EXPECT_EQ(AfxWinMain(), 0);  // InitInstance answers FALSE

    EXPECT_EQ(g_run.startResult, IDC_START_YES);
    // OnYes fetches the selection before it closes the dialog, so this is the user's choice and
    // not the preset.
    EXPECT_EQ(Show(g_run.chosen), "Reception");
    EXPECT_EQ(g_run.faultResult, IDC_PORT_YES);
    EXPECT_FALSE(IsWindow(g_run.waitWindow));
    EXPECT_EQ(Show(g_run.summary), "Velto QMT-A10 on Reception:[local] settings are incorrect.");
    auto help = script::HelpCalls();
    ASSERT_EQ(help.size(), 2u);
    for (const auto& h : help) {
        EXPECT_EQ(Show(h.file), "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1.HLP");
        EXPECT_EQ(h.command, static_cast<UINT>(HELP_CONTEXT));
        EXPECT_EQ(h.data, 5050u);
    }
}

TEST_F(SampleProgram, EndsEarlyWhereTheUserSaysSo) {
    struct Case {
        UINT startKey;     // 0: click No
        UINT faultButton;  // 0: the fault dialog is not reached
        INT_PTR startResult;
        INT_PTR faultResult;
    } cases[] = {
        {0, 0, IDC_START_NO, 0},
        {VK_ESCAPE, 0, IDCANCEL, 0},
        {VK_RETURN, IDC_PORT_EXIT, IDC_START_YES, IDC_PORT_EXIT},
        {VK_RETURN, IDC_PORT_NO, IDC_START_YES, IDC_PORT_NO},
    };
    // Each case is a full run of the program. Escape reaches the start dialog's inherited OnCancel
    // and gives IDCANCEL; Return presses Yes, which one listed printer is enough to enable.
    for (const auto& c : cases) {
        g_run = SampleRun{};
        g_run.printers = {u"Office Laser"};
        script::Then([&](HWND start) {
            if (c.startKey)
                script::PressKey(c.startKey);
            else
                script::Click(GetDlgItem(start, IDC_START_NO));
        });
        // Queued only when the run gets that far; otherwise the step would stay pending and fail
        // TearDown.
        if (c.faultButton)
            script::Then([&](HWND fault) {
                script::Click(GetDlgItem(fault, static_cast<int>(c.faultButton)));
            });
        EXPECT_EQ(AfxWinMain(), 0);
        EXPECT_EQ(g_run.startResult, c.startResult);
        EXPECT_EQ(g_run.faultResult, c.faultResult);
    }
}

TEST_F(SampleProgram, NoPrinterKeepsYesDisabled) {
    g_run.printers.clear();
    script::Then([](HWND start) {
        EXPECT_FALSE(script::Enabled(GetDlgItem(start, IDC_START_YES)));
        EXPECT_FALSE(script::Click(GetDlgItem(start, IDC_START_YES)));
        script::PressKey(VK_RETURN);  // the default button is disabled: only a beep
    });
    // The dialog still being there in a new step shows that Return did not end it.
    script::Then([](HWND start) {
        EXPECT_TRUE(IsWindowVisible(start));
        script::Click(GetDlgItem(start, IDC_START_NO));
    });
    EXPECT_EQ(AfxWinMain(), 0);
    EXPECT_EQ(g_run.startResult, IDC_START_NO);
}

}  // namespace
