// The log's lines in the system code page, the proposed saved log name,
// and the result dialog's summary and save loop.
#include "dialogs.h"
#include "resource.h"
#include "plat/handles.h"
#include "sys_util.h"
#include "trsk_test_support.h"

namespace trsk_test {
namespace {

// Follows the working log from its lines, through the proposed name and the summary, to the dialog
// that saves or deletes it. ResultSummary and ResultDialog are given no application object but
// follow the fields of the fixture's one, so a test sets those fields before it calls them. A
// modal dialog is driven by steps queued before DoModal, one for each dialog in the order they
// open. Afterwards the tests look at the files left behind, since the return code alone does not
// tell whether a log was saved.
class Result : public TroubleShooterMachine {
protected:
    // The paths must be prepared before the first line is appended, because the working log's path
    // comes from there. The two lines are the content that later tests expect in the view and in
    // the saved file.
    void SetUp() override {
        TroubleShooterMachine::SetUp();
        app_.PreparePaths();
        ::lstrcpynW(app_.szDriverName, kDriverGroup1, MAX_PATH);
        app_.strPortName = u"LPT1:";
        ASSERT_TRUE(SysUtil::AppendLogLine(app_.szTempLogPath, u"first line\r\nsecond line\r\n"));
    }
    // The working log's folder with its closing backslash, so a file name can be added directly.
    std::u16string Temp() const {
        std::u16string path = app_.szTempLogPath;
        return path.substr(0, path.rfind(u'\\') + 1);
    }
    TableApp app_;
};

TEST_F(Result, ProposedNameIsTheFirstFreeNumberOfTheDay) {
    std::u16string dir = Temp();
    // Makes an empty file named by the day and a two-digit number: 7 gives 26121707.LOG.
    auto touch = [&](int n) {
        CString name;
        name.Format(u"%s%s%02d.LOG", dir.c_str(), u"261217", n);
        HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(h);
    };
    // The counts must not fall from case to case, because files are only added. Numbers run from
    // 00 to 99; with all hundred taken, 99 is proposed again although that file exists.
    struct Case {
        int present;  // names 00 .. present-1 exist
        const char* proposed;
    } cases[] = {{0, "26121700.LOG"}, {1, "26121701.LOG"}, {10, "26121710.LOG"}, {99, "26121799.LOG"},
                 {100, "26121799.LOG"}};
    // Kept outside the loop so that each case creates only what is still lacking: going from 1 to
    // 10 adds 01 to 09.
    int made = 0;
    for (const Case& c : cases) {
        while (made < c.present) touch(made++);
        EXPECT_EQ(Narrow(ProposedLogName(dir.c_str(), u"261217")), Narrow(dir) + c.proposed) << c.present;
    }
}

TEST_F(Result, LinesAreWrittenInTheSystemCodePage) {
    // In code page 1252 the accented e is the byte E9 and the pound sign A3. Each of the three
    // ideographs becomes one question mark, and an empty text counts as success.
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"plain\r\n", "plain\r\n"},
        {u"caf\u00e9 \u00a3", "caf\xe9 \xa3"},
        {u"\u4e8b\u52d9\u6240", "???"},  // not in code page 1252: the default character
        {u"", ""},
    };
    std::u16string file = Temp() + u"cp.log";
    for (const Case& c : cases) {
        // Needed because lines are appended: the bytes of the previous case would otherwise still
        // stand in front.
        DeleteFileW(file.c_str());
        EXPECT_TRUE(SysUtil::AppendLogLine(file.c_str(), c.text.c_str()));
        EXPECT_EQ(ReadBytes(file), c.bytes);
    }
    // Appends, never replaces.
    EXPECT_TRUE(SysUtil::AppendLogLine(file.c_str(), u"a"));
    EXPECT_TRUE(SysUtil::AppendLogLine(file.c_str(), u"b"));
    // Exactly two bytes, because the last case of the loop wrote an empty text and left nothing in
    // the file.
    EXPECT_EQ(ReadBytes(file), "ab");
    // A folder that does not exist: the line is lost, reported by the answer.
    EXPECT_FALSE(SysUtil::AppendLogLine((Temp() + u"no\\such\\x.log").c_str(), u"lost"));
}

TEST_F(Result, SummaryFollowsFlagsAndThePortBeforeTheRepair) {
    // The flags are bits: 3 is 1 + 2, a local fault; 5 is 1 + 4, a network fault; 11 is 1 + 2 + 8,
    // which adds the advice to install again. A previous port, when there is one, is named instead
    // of the present port. The brackets show the network path for an LPT1: that has one, but
    // [local] for LPT_USB1 even with a path set, and a port that is itself a network path gets no
    // brackets.
    struct Case {
        BYTE flags;
        const char16_t* port;
        const char16_t* previous;
        const char16_t* networkPath;
        const char* summary;
    } cases[] = {
        {1, u"LPT1:", u"", u"", "Velto QMT-A10 on LPT1:[local] settings are correct."},
        {3, u"LPT2:", u"LPT1:", u"", "Velto QMT-A10 on LPT1:[local] settings are incorrect."},
        {11, u"LPT1:", u"", u"", "Velto QMT-A10 on LPT1:[local] settings are incorrect.Install the Velto QMT-A10 again."},
        {5, u"LPT1:", u"", u"\\\\SRV\\laser", "Velto QMT-A10 on LPT1:[\\\\SRV\\laser] network settings are incorrect."},
        {5, u"\\\\SRV\\share", u"", u"\\\\SRV\\share", "Velto QMT-A10 on \\\\SRV\\share network settings are incorrect."},
        {1, u"LPT_USB1", u"", u"\\\\SRV\\x", "Velto QMT-A10 on LPT_USB1[local] settings are correct."},
        {1, u"USB001", u"", u"", "Velto QMT-A10 on USB001[local] settings are correct."},
        {0, u"FILE:", u"", u"", "Velto QMT-A10 on FILE:[local] settings are correct."},
    };
    for (const Case& c : cases) {
        app_.bResultFlags = c.flags;
        app_.strPortName = c.port;
        app_.strPreviousPortName = c.previous;
        ::lstrcpynW(app_.szNetworkPath, c.networkPath, MAX_PATH);
        EXPECT_EQ(Narrow(ResultSummary()), c.summary);
    }
}

// Saving is the default: the box is already checked and a name proposed, so OK alone keeps the
// log.
TEST_F(Result, OkMovesTheWorkingLogToTheShownName) {
    ResultDialog result;
    std::u16string shown;
    script::Then([&](HWND dlg) {
        // Remembered for the checks after DoModal, when the control no longer exists.
        shown = script::Text(GetDlgItem(dlg, IDC_FILE_NAME));
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, IDC_SUMMARY))),
                  "Velto QMT-A10 on LPT1:[local] settings are correct.");
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, IDC_LOG_VIEW))), "first line\r\nsecond line\r\n");
        EXPECT_TRUE(script::Checked(GetDlgItem(dlg, IDC_SAVE_RESULT)));
        EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDC_CHANGE_FILE_NAME)));
        SavePicture(dlg, "trsk-129-result.png");
        script::Click(GetDlgItem(dlg, IDOK));
    });
    EXPECT_EQ(result.DoModal(), IDOK);
    EXPECT_EQ(ReadBytes(shown), "first line\r\nsecond line\r\n");
    EXPECT_EQ(Narrow(app_.szSavedLogPath), Narrow(shown));
    // The log is moved and not copied, so nothing may remain under the working name.
    EXPECT_FALSE(FileThere(app_.szTempLogPath));
}

TEST_F(Result, ClearingSaveResultOrEscDeletesTheWorkingLog) {
    for (bool esc : {false, true}) {
        // The first round deletes the working log, so the second needs a new one. In the first
        // round this only adds a line to the log from SetUp.
        SysUtil::AppendLogLine(app_.szTempLogPath, u"x\r\n");
        ResultDialog result;
        std::u16string shown;
        script::Then([&](HWND dlg) {
            shown = script::Text(GetDlgItem(dlg, IDC_FILE_NAME));
            if (esc) {
                script::PressKey(VK_ESCAPE);
                return;
            }
            // Clearing the box disables the name and the button that changes it. OK then discards
            // the log, with the same effect on the files as Esc but a different return code.
            script::Click(GetDlgItem(dlg, IDC_SAVE_RESULT));
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_CHANGE_FILE_NAME)));
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_FILE_NAME)));
            script::Click(GetDlgItem(dlg, IDOK));
        });
        EXPECT_EQ(result.DoModal(), esc ? IDCANCEL : IDOK);
        EXPECT_FALSE(FileThere(app_.szTempLogPath));
        EXPECT_FALSE(FileThere(shown));
        script::Reset();
    }
}

TEST_F(Result, AFailingRenameOffersRetryBackAndCancel) {
    // The chosen name belongs to a file held open without delete sharing:
    // neither deleting it nor renaming onto it works while it is held.
    std::u16string held = Temp() + u"held.LOG";
    // Share mode 0 keeps others from deleting or replacing the file until the handle is closed.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ResultDialog result;
    // The answer is queued before the click that opens the file dialog, since that dialog too is
    // modal.
    script::AnswerFileDialog(held);
    script::Then([&](HWND dlg) {
        script::Click(GetDlgItem(dlg, IDC_CHANGE_FILE_NAME));
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_FILE_NAME)), held);
        script::Click(GetDlgItem(dlg, IDOK));
    });
    // Retry tries the same name while it is still held, so the failure dialog comes up a second
    // time and the next step answers it with Back.
    script::Then([&](HWND failed) {
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(failed, IDC_WRITE_FAILED_TEXT))), "Can't write to " + Narrow(held) + ".");
        SavePicture(failed, "trsk-134-write-failed.png");
        script::PressKey(VK_F1);
        script::Pump();
        script::Click(GetDlgItem(failed, IDC_WRITE_RETRY));
    });
    script::Then([](HWND failed) { script::Click(GetDlgItem(failed, IDC_WRITE_BACK)); });
    script::Then([&](HWND dlg) {
        EXPECT_TRUE(GetDlgItem(dlg, IDC_FILE_NAME));  // back in the result dialog
        EXPECT_TRUE(FileThere(app_.szTempLogPath));
        // Released before OK is pressed, so that this attempt can replace the file. The working
        // log has survived both failures, which is what makes another attempt possible.
        CloseHandle(holder);
        script::Click(GetDlgItem(dlg, IDOK));
    });
    EXPECT_EQ(result.DoModal(), IDOK);
    EXPECT_EQ(ReadBytes(held), "first line\r\nsecond line\r\n");
    EXPECT_FALSE(FileThere(app_.szTempLogPath));
    // F1 was pressed in the failure dialog and must not have called up help.
    EXPECT_TRUE(script::HelpCalls().empty());
    auto dialogs = script::FileDialogs();
    // The name was chosen once only: neither Retry nor Back asks for it again.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(Narrow(dialogs[0].initialDir), "C:\\WINDOWS");
    // Only these three flags are examined; others may be set as well.
    EXPECT_EQ(dialogs[0].flags & (OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST),
              static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST));
    script::Reset();

    // Cancel in the write-failed dialog: no log remains.
    SysUtil::AppendLogLine(app_.szTempLogPath, u"again\r\n");
    // CREATE_ALWAYS empties the file, which held the log saved in the first half. That is why the
    // last comparison expects no bytes.
    holder = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ResultDialog second;
    script::AnswerFileDialog(held);
    script::Then([](HWND dlg) {
        script::Click(GetDlgItem(dlg, IDC_CHANGE_FILE_NAME));
        script::Click(GetDlgItem(dlg, IDOK));
    });
    script::Then([](HWND) { script::PressKey(VK_ESCAPE); });
    // Cancel was given in the inner dialog. The result dialog still ends with IDOK, although no
    // log was saved.
    EXPECT_EQ(second.DoModal(), IDOK);
    // While the handle is open with share mode 0 the file cannot be opened for reading, so this
    // comes before ReadBytes.
    CloseHandle(holder);
    EXPECT_FALSE(FileThere(app_.szTempLogPath));
    EXPECT_EQ(ReadBytes(held), "");  // the held file kept, the log not written into it
}

TEST_F(Result, ANameLongerThanThePathLimitIsRefused) {
    // 300 letters alone already exceed MAX_PATH, which is 260, whatever the folder's length.
    std::u16string longName = Temp() + std::u16string(300, u'a') + u".LOG";
    ResultDialog result;
    script::AnswerFileDialog(longName);
    script::AnswerMessageBox(IDOK);
    script::Then([&](HWND dlg) {
        script::Click(GetDlgItem(dlg, IDC_CHANGE_FILE_NAME));
        script::Click(GetDlgItem(dlg, IDOK));
        EXPECT_TRUE(IsWindowVisible(dlg));  // refused, the dialog stays
        // With saving turned off the long name no longer matters, and the same OK now closes the
        // dialog. The count of message boxes below confirms that only the first OK was refused.
        script::Click(GetDlgItem(dlg, IDC_SAVE_RESULT));
        script::Click(GetDlgItem(dlg, IDOK));
    });
    EXPECT_EQ(result.DoModal(), IDOK);
    auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(FileThere(app_.szTempLogPath));
}

}  // namespace
}  // namespace trsk_test

namespace trsk_test {
namespace {

TEST_F(Result, FileValuesLines) {
    struct Case {
        int current;
        const char16_t* version;
        DWORD size;
        const char* line;
    } cases[] = {
        {1, u"1.02.3.004", 1234,
         "current version=1.02.3.004 current time stamp=2026/12/17 08:00:00 current size=1234\r\n"},
        {0, u"1.2.3.4", 99, "expected version=1.2.3.4 expected time stamp=2026/12/17 08:00:00 expected size=99\r\n"},
        {1, u"00.00.00.00", 0,
         "current version=00.00.00.00 current time stamp=2026/12/17 08:00:00 current size=0\r\n"},
        {0, u"0", 5, "expected time stamp=2026/12/17 08:00:00 expected size=5\r\n"},
    };
    for (const Case& c : cases) {
        CString line;
        app_.FormatFileValuesLine(c.current, c.version, u"2026/12/17 08:00:00", c.size, line);
        EXPECT_EQ(Narrow(line), c.line);
    }
}

TEST_F(Result, TheLogViewTakesTheFocusWithNothingSelected) {
    ResultDialog result;
    script::Then([](HWND dlg) {
        HWND view = GetDlgItem(dlg, IDC_LOG_VIEW);
        // Selects the whole text first, so that the empty selection found later must come from the
        // view gaining the focus.
        SendMessageW(view, EM_SETSEL, 0, -1);
        // The focus has to leave the view before it can come back; setting it on a control that
        // already has it would change nothing.
        SetFocus(GetDlgItem(dlg, IDOK));
        SetFocus(view);
        // Started at 1, so that a message which fills in nothing cannot pass for an empty
        // selection at 0.
        DWORD start = 1, end = 1;
        SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);
        script::PressKey(VK_F1);
        script::Pump();
        EXPECT_TRUE(script::HelpCalls().empty());
        script::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(result.DoModal(), IDCANCEL);
    EXPECT_FALSE(FileThere(app_.szTempLogPath));
}

}  // namespace
}  // namespace trsk_test
