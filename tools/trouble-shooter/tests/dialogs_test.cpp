// Every fault dialog of the family on its own: its texts, the id each
// button answers, Help and F1, Esc and the close box kept open, the OK
// command, its painted icon; and a picture of each.
#include <memory>

#include "dialogs.h"
#include "resource.h"
#include "trsk_test_support.h"

namespace trsk_test {
namespace {

// One row of the table below. The dialog is opened once for each entry of buttons and once more
// for the OK command, so make is a factory and not a finished dialog. helpButton and helpContext
// must be set or left 0 together: a row with a context expects exactly two help calls, one from F1
// and one from the button.
struct Member {
    const char* picture;
    std::function<std::unique_ptr<CDialog>()> make;
    std::vector<int> buttons;                               // each ends the dialog with its id
    int helpButton;                                         // 0: none
    DWORD helpContext;                                      // 0: none
    std::vector<std::pair<int, std::string>> texts;         // control, text
    // The area tested is the 32 x 32 square whose top left corner this is; the restart row passes
    // {-1, 0} to leave the test out.
    POINT icon;                                             // where an icon is painted; x < 0: none
};

// The lambda is compiled for each T whether or not a text is given, so each dialog class used here
// must have an m_text that takes a char16_t string. Only the pointer is captured: the text has to
// outlive the factory, as the string literals in the table do.
template <class T>
std::function<std::unique_ptr<CDialog>()> Make(const char16_t* text = nullptr) {
    return [text] {
        auto d = std::make_unique<T>();
        if (text) d->m_text = text;
        return std::unique_ptr<CDialog>(std::move(d));
    };
}

class Family : public TroubleShooterMachine {
protected:
    // The tests hand app_ to no dialog, yet its values show up in what the dialogs say:
    // \\SRV\share set here is the printer named in the network printer text, and its server part
    // \\SRV is the one in the print server text. Changing a value here means changing the expected
    // texts too.
    void SetUp() override {
        TroubleShooterMachine::SetUp();
        app_.PreparePaths();
        ::lstrcpynW(app_.szDriverName, kDriverGroup2, MAX_PATH);
        ::lstrcpynW(app_.szNetworkPath, u"\\\\SRV\\share", MAX_PATH);
        app_.strPortName = u"\\\\SRV\\share";
        app_.nLptNumber = 0;
        // The same path must come back in each recorded help call of the table test.
        app_.SetHelpFilePath(u"C:\\HELP\\ZUD1A.HLP");
    }
    TableApp app_;
};

// DoModal does not return until the dialog ends, so each pass first queues a step with
// script::Then and then opens the dialog; the step runs inside DoModal, makes its checks and
// presses the button that ends it. The restart row, with two buttons, is therefore opened three
// times.
TEST_F(Family, EveryMemberShowsItsTextsAnswersItsButtonsAndKeepsEscOut) {
    const Member members[] = {
        {"trsk-133-spooler-stopped.png", Make<SpoolerStoppedDialog>(), {IDOK}, 0, 0,
         {}, {20, 33}},
        {"trsk-135-restart.png", Make<RestartDialog>(), {IDC_RESTART_WINDOWS, IDC_RETURN_TO_WINDOWS}, 0, 0, {}, {-1, 0}},
        {"trsk-136-file-missing.png", Make<FileMissingDialog>(u"C:\\...\\system32\\ZUDPSWK.EXE"),
         {IDC_FILE_MISSING_CONTINUE, IDC_FILE_MISSING_EXIT}, IDC_FILE_MISSING_HELP, 5010,
         {{IDC_FILE_MISSING_TEXT, "C:\\...\\system32\\ZUDPSWK.EXE is missing."},
          {IDC_FILE_MISSING_REINSTALL, "Install the Velto QMT-A20 again."}},
         {20, 23}},
        {"trsk-138-port-problem.png", Make<PortProblemDialog>(), {IDC_PORT_YES, IDC_PORT_NO, IDC_PORT_EXIT},
         IDC_PORT_HELP, 5050, {{IDC_PORT_TEXT, "Velto QMT-A20 has an incorrect port setting."}}, {20, 23}},
        {"trsk-141-monitor-missing.png", Make<MonitorMissingDialog>(),
         {IDC_MONITOR_YES, IDC_MONITOR_NO, IDC_MONITOR_EXIT}, 0, 0, {}, {20, 23}},
        {"trsk-142-driver-settings.png", Make<DriverSettingsDialog>(), {IDC_DRIVER_YES, IDC_DRIVER_NO, IDC_DRIVER_EXIT},
         0, 0, {{IDC_DRIVER_TEXT, "Velto QMT-A20 printer driver settings are incorrect."}}, {20, 23}},
        {"trsk-143-status-window-missing.png", Make<StatusWindowMissingDialog>(),
         {IDC_STATUS_YES, IDC_STATUS_NO, IDC_STATUS_EXIT}, 0, 0, {}, {20, 23}},
        {"trsk-144-bidi-disabled.png", Make<BidiDisabledDialog>(), {IDC_BIDI_YES, IDC_BIDI_NO, IDC_BIDI_EXIT}, 0, 0,
         {}, {20, 23}},
        {"trsk-146-program-folder-missing.png", Make<ProgramFolderMissingDialog>(),
         {IDC_FOLDER_YES, IDC_FOLDER_NO, IDC_FOLDER_EXIT}, 0, 0, {}, {20, 23}},
        {"trsk-148-folder-item-missing.png", Make<FolderItemMissingDialog>(u"Status Window"),
         {IDC_ITEM_YES, IDC_ITEM_NO, IDC_ITEM_EXIT}, 0, 0,
         {{IDC_ITEM_TEXT, "\"Status Window\" program folder item does not exist."}}, {20, 23}},
        {"trsk-151-port-driver.png", Make<PortDriverDialog>(u"Tervane device driver is stopped."),
         {IDC_PORT_DRIVER_YES, IDC_PORT_DRIVER_NO, IDC_PORT_DRIVER_EXIT}, 0, 0,
         {{IDC_PORT_DRIVER_TEXT, "Tervane device driver is stopped."}}, {20, 13}},
        {"trsk-152-unexpected-error.png", Make<UnexpectedErrorDialog>(), {IDC_UNEXPECTED_EXIT}, 0, 0, {}, {20, 23}},
        {"trsk-153-no-authority.png", Make<NoAuthorityDialog>(), {IDC_AUTHORITY_CONTINUE, IDC_AUTHORITY_EXIT},
         IDC_AUTHORITY_HELP, 5090, {}, {20, 23}},
        {"trsk-154-print-server-error.png", Make<PrintServerErrorDialog>(), {IDC_SERVER_CONTINUE, IDC_SERVER_EXIT},
         IDC_SERVER_HELP, 5070, {{IDC_SERVER_TEXT, "Unable to access print server \\\\SRV."}}, {20, 23}},
        {"trsk-155-network-printer-error.png", Make<NetworkPrinterErrorDialog>(),
         {IDC_NETPRINTER_CONTINUE, IDC_NETPRINTER_EXIT}, IDC_NETPRINTER_HELP, 5080,
         {{IDC_NETPRINTER_TEXT, "Unable to access network printer \\\\SRV\\share."}}, {20, 23}},
        {"trsk-158-registry-fix.png", Make<RegistryFixDialog>(), {IDC_REGFIX_YES, IDC_REGFIX_NO, IDC_REGFIX_EXIT}, 0,
         0, {}, {20, 23}},
        {"trsk-159-registry-reinstall.png", Make<RegistryReinstallDialog>(),
         {IDC_REGREINSTALL_CONTINUE, IDC_REGREINSTALL_EXIT}, IDC_REGREINSTALL_HELP, 5100,
         {{IDC_REGREINSTALL_TEXT, "Install the Velto QMT-A20 again."}}, {20, 23}},
        {"trsk-160-hold-mismatched.png", Make<HoldMismatchedDialog>(), {IDC_HOLD_YES, IDC_HOLD_NO, IDC_HOLD_EXIT}, 0,
         0, {}, {20, 23}},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.picture);
        // Every button in turn, then the OK command.
        std::vector<int> ends = m.buttons;
        // The OK command must end a dialog with IDOK even where the row lists no OK button. The
        // spooler row already lists IDOK, so its list becomes {IDOK, IDOK} and both passes send
        // the command instead of clicking.
        ends.push_back(IDOK);
        for (size_t i = 0; i < ends.size(); ++i) {
            int end = ends[i];
            bool first = i == 0;
            // m can be captured by reference because the step runs before DoModal returns, within
            // the same pass.
            script::Then([&m, end, first](HWND dlg) {
                EXPECT_EQ(Narrow(script::Text(dlg)), "Velto KORV Trouble Shooter");
                for (const auto& [control, text] : m.texts)
                    EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, control))), text);
                if (m.icon.x >= 0) {
                    // The icon's dark outline lies inside its 32 x 32 square.
                    bool painted = false;
                    // Stops at the first pixel that differs from the dialog's face colour. This
                    // proves that something was painted in the square, not that it is the right
                    // icon.
                    for (int y = 0; y < 32 && !painted; ++y)
                        for (int x = 0; x < 32 && !painted; ++x)
                            painted = script::PixelAt(dlg, {m.icon.x + x, m.icon.y + y}) !=
                                      GetSysColor(COLOR_BTNFACE);
                    EXPECT_TRUE(painted) << "icon";
                }
                // Done on the first pass only. The help count after the loop depends on it: asking
                // for help on every pass would give two calls per pass instead of two per row.
                if (first) {
                    SavePicture(dlg, m.picture);
                    // Neither Esc nor the close box may end the dialog. If one did, the visibility
                    // check further down would fail.
                    script::PressKey(VK_ESCAPE);
                    script::Close(dlg);
                    script::PressKey(VK_F1);
                    script::Pump();
                    if (m.helpButton) script::Click(GetDlgItem(dlg, m.helpButton));
                }
                EXPECT_TRUE(IsWindowVisible(dlg));
                // Sent straight to the dialog, since a row without IDOK among its buttons offers
                // nothing to click for it.
                if (end == IDOK)
                    SendMessageW(dlg, WM_COMMAND, IDOK, 0);
                else
                    EXPECT_TRUE(script::Click(GetDlgItem(dlg, end)));
            });
            // A new object for each pass, so no state of an earlier run of the dialog is carried
            // into the next.
            std::unique_ptr<CDialog> dialog = m.make();
            EXPECT_EQ(dialog->DoModal(), end);
        }
        // Holds the calls of all passes of this row, which is why it is read after the inner loop.
        auto help = script::HelpCalls();
        if (m.helpContext) {
            // An ASSERT leaves the whole test, so a wrong count here also keeps the remaining rows
            // from being tried.
            ASSERT_EQ(help.size(), 2u);  // F1 and the Help button
            for (const auto& h : help) {
                EXPECT_EQ(h.data, m.helpContext);
                EXPECT_EQ(Narrow(h.file), "C:\\HELP\\ZUD1A.HLP");
            }
        } else {
            // F1 was pressed in these dialogs as well, so an empty list shows that they ignore it.
            EXPECT_TRUE(help.empty());
        }
        // The next row compares an exact number of help calls and must not find those of this one.
        script::Reset();
    }
}

TEST_F(Family, PortDriverYesIsOffWhileThePortIsMissingFromTheDeviceMap) {
    for (BOOL missing : {FALSE, TRUE}) {
        // Has to be set before the dialog opens; the dialog is told of the missing port in no
        // other way.
        app_.bPortMissingFromDeviceMap = missing;
        script::Then([missing](HWND dlg) {
            EXPECT_EQ(script::Enabled(GetDlgItem(dlg, IDC_PORT_DRIVER_YES)), !missing);
            if (missing) SavePicture(dlg, "trsk-151-port-driver-yes-off.png");
            // No ends both passes, because Yes cannot be pressed in the second one.
            script::Click(GetDlgItem(dlg, IDC_PORT_DRIVER_NO));
        });
        PortDriverDialog dialog;
        dialog.m_text = u"Tervane device driver is disabled.";
        EXPECT_EQ(dialog.DoModal(), IDC_PORT_DRIVER_NO);
    }
}

// Message, values and expected label are the same in all four cases, so the current label alone
// can choose the topic: with the time label the help is 5040 although the message speaks of a
// version.
TEST_F(Family, FileMismatchHelpFollowsItsLabel) {
    struct Case {
        UINT label;
        DWORD topic;  // 0: none
        const char* picture;
    } cases[] = {{IDS_LABEL_CURRENT_VERSION, 5020, "trsk-150-file-mismatch.png"},
                 {IDS_CURRENT_SIZE, 5030, nullptr},
                 {IDS_LABEL_CURRENT_TIME, 5040, nullptr},
                 {IDS_EXPECTED_SIZE, 0, nullptr}};
    for (const Case& c : cases) {
        FileMismatchDialog dialog;
        dialog.m_message = u"C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUD1K.DLL is an unexpected version.";
        // The dialog receives the loaded text and not its id, so the topic has to be found from
        // the wording of the label.
        dialog.m_currentLabel.LoadString(c.label);
        dialog.m_currentValue = u"1.02.3.004";
        dialog.m_expectedLabel.LoadString(IDS_LABEL_EXPECTED_VERSION);
        dialog.m_expectedValue = u"1.2.3.5";
        script::Then([&c](HWND dlg) {
            EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, IDC_MISMATCH_REINSTALL))), "Install the Velto QMT-A20 again.");
            EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, IDC_MISMATCH_CURRENT_VALUE))), "1.02.3.004");
            if (c.picture) SavePicture(dlg, c.picture);
            script::PressKey(VK_F1);
                    script::Pump();
            script::Click(GetDlgItem(dlg, IDC_MISMATCH_HELP));
            script::PressKey(VK_ESCAPE);
            EXPECT_TRUE(IsWindowVisible(dlg));
            script::Click(GetDlgItem(dlg, IDC_MISMATCH_EXIT));
        });
        EXPECT_EQ(dialog.DoModal(), IDC_MISMATCH_EXIT);
        auto help = script::HelpCalls();
        // F1 and the Help button each give one call when there is a topic. Without one both must
        // stay silent, and the loop below then has nothing to check.
        EXPECT_EQ(help.size(), c.topic ? 2u : 0u);
        for (const auto& h : help) EXPECT_EQ(h.data, c.topic);
        script::Reset();
    }
}

TEST_F(Family, WaitDialogsAndPortSelectionArePictured) {
    struct {
        UINT idd;
        const char* picture;
        const char* first;
    } waits[] = {{IDD_WAIT, "trsk-147-wait.png", "The trouble shooter is checking your system."},
                 {IDD_NETWORK_WAIT, "trsk-149-network-wait.png", "The trouble shooter is checking the network."}};
    for (const auto& w : waits) {
        CDialog wait;
        // These two are modeless: Create returns at once and no step is queued. The test has to
        // show, paint and destroy each window itself.
        ASSERT_TRUE(wait.Create(w.idd));
        wait.ShowWindow(SW_SHOW);
        // Paints the window now, as no message loop runs here before the picture is taken.
        wait.UpdateWindow();
        // GW_CHILD gives the child at the top of the Z order, which for a dialog is the first
        // control of its template. Putting another control in front of the text would break this.
        EXPECT_EQ(Narrow(script::Text(GetWindow(wait.m_hWnd, GW_CHILD))), w.first);
        SavePicture(wait.m_hWnd, w.picture);
        wait.DestroyWindow();
    }
    // The machine's one parallel port is listed, selected, and OK usable.
    script::Then([](HWND dlg) {
        EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_PORT_LIST)), std::vector<std::u16string>{u"LPT1:"});
        EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDOK)));
        SavePicture(dlg, "trsk-137-port-select-family.png");
        // Unlike the fault dialogs, which stay open on Esc, this one may be cancelled.
        script::Click(GetDlgItem(dlg, IDCANCEL));
    });
    PortSelectDialog select;
    EXPECT_EQ(select.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace trsk_test
