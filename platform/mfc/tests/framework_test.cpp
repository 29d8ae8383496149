// Message maps, dialogs, data exchange, controls and painting, driven by
// the scripted user through the real dialog manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_ids.h"
#include "mfc/mfc.h"
#include "plat/scripted_user.h"

namespace script = plat::user::script;

namespace {

constexpr UINT IDC_APP_ONLY = 1100;  // handled by the application's map only
constexpr UINT IDC_NOBODY = 1101;    // handled by no map
// Shared by the handlers and the tests. SetUp clears it, and a test that opens several dialogs
// clears it between them.
std::vector<std::string> g_calls;    // handlers run, in order

std::string Show(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '#';
    return out;
}
std::string Show(const std::u16string& s) { return Show(s.c_str()); }

// Writes a picture only when KORV_PICTURE_DIR is set, so an ordinary run leaves no files behind.
void SavePicture(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(hwnd, std::string(dir) + "/" + name));
    }
}

// The last stop for a command: its map is asked only after the dialog's maps have no entry.
class TestApp : public CWinApp {
  public:
    afx_msg void OnAppOnly() { g_calls.push_back("app"); }
    DECLARE_MESSAGE_MAP()
};

// ID_HELP goes to the framework's own OnHelp, which a test recognises by the HELP_FINDER call it
// leaves.
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
ON_COMMAND(IDC_APP_ONLY, OnAppOnly)
END_MESSAGE_MAP()

TestApp theApp;

// A family base: No and Help are handled here, Yes both here and in the
// derived class (which wins).
class BaseQuestion : public CDialog {
  public:
    BaseQuestion() : CDialog(IDD_QUESTION) {}

  protected:
    afx_msg void OnYes() {
        g_calls.push_back("base yes");
        // The button's id becomes the result of DoModal.
        EndDialog(IDC_YES);
    }
    afx_msg void OnNo() {
        g_calls.push_back("base no");
        EndDialog(IDC_NO);
    }
    afx_msg void OnHelpButton() {
        g_calls.push_back("base help");
        // Passes through CWnd::WinHelp to the application, which supplies the help file set in
        // SetUp.
        WinHelp(5050);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseQuestion, CDialog)
ON_BN_CLICKED(IDC_YES, OnYes)
ON_BN_CLICKED(IDC_NO, OnNo)
ON_BN_CLICKED(IDC_HELP, OnHelpButton)
END_MESSAGE_MAP()

// A fault dialog as the trouble shooter's are: Esc and the close box do
// nothing, F1 opens the topic, the warning icon is painted over the dialog.
class QuestionDialog : public BaseQuestion {
  public:
    // Set it before DoModal: OnInitDialog copies it into the message control once.
    CString m_text;
    HICON icon_ = nullptr;

  protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_MESSAGE, m_text);
        icon_ = AfxGetApp()->LoadStandardIcon(IDI_EXCLAMATION);
        return TRUE;
    }
    // Does not call the base, so EndDialog is never reached and the dialog stays open.
    void OnCancel() override { g_calls.push_back("cancel"); }
    // Hides the base's handler by name only. It wins because this class's map is searched before
    // the base's.
    afx_msg void OnYes() {
        g_calls.push_back("yes");
        EndDialog(IDC_YES);
    }
    afx_msg void OnExit() {
        g_calls.push_back("exit");
        EndDialog(IDC_EXIT);
    }
    // TRUE reports the help request as handled.
    afx_msg BOOL OnHelpInfo(HELPINFO*) {
        g_calls.push_back("F1");
        WinHelp(5050);
        return TRUE;
    }
    afx_msg void OnPaint() {
        // The CPaintDC must exist while WM_PAINT is handled: it validates the window, which would
        // otherwise be asked to paint again and again.
        CPaintDC dc(this);
        // The paint test looks for the icon at this same corner, so the two places must change
        // together.
        dc.DrawIcon(20, 23, icon_);
    }
    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(icon_); }
    DECLARE_MESSAGE_MAP()
};

// Names BaseQuestion as the next map. IDC_NO and IDC_HELP have no entry here and are found there.
BEGIN_MESSAGE_MAP(QuestionDialog, BaseQuestion)
ON_BN_CLICKED(IDC_YES, OnYes)
ON_BN_CLICKED(IDC_EXIT, OnExit)
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class FrameworkTest : public ::testing::Test {
  protected:
    // Script steps, recorded calls and the help path are global, so each test starts by resetting
    // them.
    void SetUp() override {
        script::Reset();
        g_calls.clear();
        theApp.SetHelpFilePath(u"C:\\HELP\\TEST.HLP");
    }
    void TearDown() override {
        // A step that never ran means its checks never ran either; this turns that into a failure.
        EXPECT_EQ(script::PendingSteps(), 0u);
        script::Reset();
    }
};

TEST_F(FrameworkTest, DoModalAnswersTheButtonPressed) {
    struct Case {
        UINT button;
        INT_PTR result;
        std::vector<std::string> calls;
    } cases[] = {
        {IDC_YES, IDC_YES, {"yes"}},    // derived map wins over the base's
        {IDC_NO, IDC_NO, {"base no"}},  // base map next
        {IDC_EXIT, IDC_EXIT, {"exit"}},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        QuestionDialog dlg;
        dlg.m_text = u"Velto QMT-A10 has an incorrect port setting.";
        // The step is queued before DoModal, which blocks; it runs inside the modal loop.
        // Capturing by reference holds because DoModal returns within the same pass of the loop.
        script::Then([&](HWND top) {
            EXPECT_EQ(Show(script::Text(GetDlgItem(top, IDC_MESSAGE))),
                      "Velto QMT-A10 has an incorrect port setting.");
            EXPECT_TRUE(script::Click(GetDlgItem(top, static_cast<int>(c.button))));
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(g_calls, c.calls);
        // The object has let go of its window, so it no longer points at a destroyed one.
        EXPECT_EQ(dlg.m_hWnd, nullptr);
    }
}

// Esc and the close box both arrive as IDCANCEL, hence two "cancel" entries. Each following step
// runs only because the dialog is still open, and Exit finally ends it.
TEST_F(FrameworkTest, EscAndTheCloseBoxKeepAFaultDialogOpen) {
    QuestionDialog dlg;
    dlg.m_text = u"Registry settings are incorrect.";
    script::Then([](HWND top) { script::PressKey(VK_ESCAPE); });
    script::Then([](HWND top) {
        EXPECT_TRUE(IsWindowVisible(top));
        EXPECT_TRUE(script::Close(top));
    });
    script::Then([](HWND top) {
        EXPECT_TRUE(IsWindowVisible(top));
        SavePicture(top, "mfc-question.png");
        script::Click(GetDlgItem(top, IDC_EXIT));
    });
    EXPECT_EQ(dlg.DoModal(), IDC_EXIT);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cancel", "cancel", "exit"}));
}

TEST_F(FrameworkTest, CommandsFallThroughToTheApplicationThenDefault) {
    QuestionDialog dlg;
    script::Then([](HWND top) {
        // Help button (base map), F1 (WM_HELP), the help command (the
        // application's map), a command of the application only, and one
        // nobody maps: the dialog stays open and answers 0.
        script::Click(GetDlgItem(top, IDC_HELP));
        // F1 goes to the control with the focus, and the help message then passes up to the
        // dialog.
        SetFocus(GetDlgItem(top, IDC_NO));
        script::PressKey(VK_F1);
        // Lets the key be processed before the commands below are sent, so the order in g_calls is
        // fixed.
        script::Pump();
        // An lParam of 0 marks a menu command, so it is looked up with code 0. The default handler
        // logs nothing; its trace is the third help call.
        EXPECT_EQ(SendMessageW(top, WM_COMMAND, ID_HELP, 0), 0);
        EXPECT_EQ(SendMessageW(top, WM_COMMAND, IDC_APP_ONLY, 0), 0);
        EXPECT_EQ(SendMessageW(top, WM_COMMAND, IDC_NOBODY, 0), 0);
        EXPECT_TRUE(IsWindowVisible(top));
        // Messages without an entry get the default processing.
        WCHAR title[32];
        EXPECT_EQ(GetWindowTextW(top, title, 32), 8);
        EXPECT_EQ(Show(title), "Question");
        script::Click(GetDlgItem(top, IDC_YES));
    });
    EXPECT_EQ(dlg.DoModal(), IDC_YES);
    // IDC_NOBODY leaves no entry, as no map has a handler for it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"base help", "F1", "app", "yes"}));
    auto help = script::HelpCalls();
    // In order: the Help button, F1 and ID_HELP. The first two ask for topic 5050, the last for
    // the finder.
    ASSERT_EQ(help.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(Show(help[i].file.c_str()), "C:\\HELP\\TEST.HLP");
        EXPECT_EQ(help[i].command, static_cast<UINT>(HELP_CONTEXT));
        EXPECT_EQ(help[i].data, 5050u);
    }
    EXPECT_EQ(help[2].command, static_cast<UINT>(HELP_FINDER));
}

TEST_F(FrameworkTest, PaintsItsIconAndAnswersTheDragIcon) {
    QuestionDialog dlg;
    script::Then([&](HWND top) {
        // The picture covers the whole window, frame and title included, while DrawIcon counts
        // from the client area. The difference between the two origins converts one into the
        // other.
        plat::user::Picture pic = plat::user::Render(top);
        POINT origin{0, 0};
        ClientToScreen(top, &origin);
        RECT wr;
        GetWindowRect(top, &wr);
        auto client = [&](int x, int y) {
            return pic.At(origin.x - wr.left + x, origin.y - wr.top + y);
        };
        // Some pixel of the icon's square differs from the dialog's face,
        // and nothing outside it near the corner does.
        int painted = 0;
        // Adds one for each pixel in the 32 by 32 square that differs from the dialog's face.
        for (int y = 23; y < 23 + 32; ++y)
            for (int x = 20; x < 20 + 32; ++x)
                painted += client(x, y) != GetSysColor(COLOR_BTNFACE);
        // Out of 1024 pixels. The loose bound allows for transparent parts and does not tie the
        // test to one drawing of the icon.
        EXPECT_GT(painted, 100);
        EXPECT_EQ(client(5, 5), GetSysColor(COLOR_BTNFACE));
        // The handle comes back through DWLP_MSGRESULT, so this also checks that path of
        // DialogProc.
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(top, WM_QUERYDRAGICON, 0, 0)), dlg.icon_);
        script::Click(GetDlgItem(top, IDC_EXIT));
    });
    EXPECT_EQ(dlg.DoModal(), IDC_EXIT);
}

// Data exchange with the list box, an edit, a check box and a combo box.
class ChooseDialog : public CDialog {
  public:
    ChooseDialog() : CDialog(IDD_CHOOSE) {}
    CListBox m_list;
    CButton m_check;
    CComboBox m_combo;
    CEdit m_edit;
    CString m_choice, m_name, m_combined;
    std::vector<int> loadedSelections;

  protected:
    // Runs in both directions. The DDX_Control lines attach on the first pass only, while the
    // other two move data each time.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_LIST, m_list);
        DDX_Control(dx, IDC_CHECK, m_check);
        DDX_Control(dx, IDC_COMBO, m_combo);
        DDX_Control(dx, IDC_NAME, m_edit);
        DDX_LBString(dx, IDC_LIST, m_choice);
        DDX_Text(dx, IDC_NAME, m_name);
    }
    BOOL OnInitDialog() override {
        // Must come first: it attaches m_list, m_combo and the others, which the lines below use.
        CDialog::OnInitDialog();
        // The list sorts its items, so they end up as Back Office 0, Office 1 and Office Laser 2,
        // not in the order added.
        for (LPCWSTR s : {u"Office Laser", u"Back Office", u"Office"}) m_list.AddString(s);
        for (LPCWSTR s : {u"A4", u"Letter"}) m_combo.AddString(s);
        m_combo.SetCurSel(1);
        // Loading selects the item equal to the text, never a prefix.
        for (LPCWSTR choice : {u"Office", u"Off", u"office laser", u""}) {
            m_choice = choice;
            UpdateData(FALSE);
            // Gives 1 for Office, -1 for the mere prefix Off, 2 for office laser, since case is
            // ignored, and -1 for the empty text.
            loadedSelections.push_back(m_list.GetCurSel());
        }
        m_choice = u"Office";
        UpdateData(FALSE);
        m_check.SetCheck(BST_CHECKED);
        // TRUE from OnInitDialog would let the dialog manager move the focus to its own first
        // choice, so this call and the FALSE below belong together.
        GotoDlgCtrl(&m_list);
        return FALSE;  // the focus is set
    }
    // Reads the controls while they are still attached. m_choice and m_name get their values only
    // in CDialog::OnOK, which saves and then closes.
    void OnOK() override {
        CString paper;
        m_combo.GetLBText(m_combo.GetCurSel(), paper);
        CString first;
        m_list.GetText(0, first);
        m_combined.Format(u"%d|%s|%s|%d", m_check.GetCheck(), static_cast<LPCWSTR>(paper), first,
                          m_list.GetCount());
        CDialog::OnOK();
    }
    // Runs when the user picks an item. LB_SETCURSEL sends no such notification, so loading the
    // data does not come through here.
    afx_msg void OnSelChange() {
        CString text;
        m_list.GetText(m_list.GetCurSel(), text);
        SetDlgItemText(IDC_STATE, u"Chosen: " + text);
    }
    afx_msg void OnNameFocus() {
        // From 0 to -1 selects the whole text, so the next key typed replaces it.
        m_edit.SetSel(0, -1);
        g_calls.push_back("name focus");
    }
    DECLARE_MESSAGE_MAP()
};

// The list's change and the edit's focus arrive as WM_COMMAND with a notification code, so the
// entries match on both id and code.
BEGIN_MESSAGE_MAP(ChooseDialog, CDialog)
ON_LBN_SELCHANGE(IDC_LIST, OnSelChange)
ON_EN_SETFOCUS(IDC_NAME, OnNameFocus)
END_MESSAGE_MAP()

TEST_F(FrameworkTest, DataExchangeRoundTripAndEnterIsOK) {
    ChooseDialog dlg;
    dlg.m_name = u"first";
    script::Then([&](HWND top) {
        EXPECT_EQ(script::Items(GetDlgItem(top, IDC_LIST)),
                  (std::vector<std::u16string>{u"Back Office", u"Office", u"Office Laser"}));
        // OnInitDialog's last load chose Office, which is item 1 in the sorted list.
        EXPECT_EQ(script::Selection(GetDlgItem(top, IDC_LIST)), 1);
        EXPECT_EQ(Show(script::Text(GetDlgItem(top, IDC_NAME))), "first");
        EXPECT_EQ(GetFocus(), GetDlgItem(top, IDC_LIST));
        EXPECT_TRUE(script::Choose(GetDlgItem(top, IDC_LIST), u"Office Laser"));
        EXPECT_EQ(Show(script::Text(GetDlgItem(top, IDC_STATE))), "Chosen: Office Laser");
        EXPECT_TRUE(script::Click(GetDlgItem(top, IDC_CHECK)));  // cleared
        // Moving the focus sends EN_SETFOCUS. OnNameFocus then selects "first", which is why
        // typing x leaves only "x".
        SetFocus(GetDlgItem(top, IDC_NAME));
        script::Type(u"x");  // replaces the selected text
        SavePicture(top, "mfc-choose.png");
        // No push button has the focus, so Enter arrives as IDOK.
        script::PressKey(VK_RETURN);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.loadedSelections, (std::vector<int>{1, -1, 2, -1}));
    EXPECT_EQ(Show(dlg.m_choice), "Office Laser");
    EXPECT_EQ(Show(dlg.m_name), "x");
    // The check box was set on opening and cleared by the click, hence 0. Letter is combo item 1,
    // Back Office is list item 0, and the list holds 3 items.
    EXPECT_EQ(Show(dlg.m_combined), "0|Letter|Back Office|3");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"name focus"}));
    // The controls let go of their windows with the dialog.
    EXPECT_EQ(dlg.m_list.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
}

TEST_F(FrameworkTest, EnterWithoutAPushButtonFocusedIsOKAndEscIsCancel) {
    struct Case {
        UINT key;
        INT_PTR result;
    } cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const auto& c : cases) {
        CDialog dlg(IDD_PLAIN);
        script::Then([&](HWND top) {
            EXPECT_EQ(GetFocus(), GetDlgItem(top, IDC_NAME));
            script::PressKey(c.key);
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
    }
}

// The first dialog has no template id and stops before Windows is asked. The second has an id with
// no resource behind it, so creating the window fails.
TEST_F(FrameworkTest, DoModalWithoutATemplateIsMinusOne) {
    CDialog none;
    EXPECT_EQ(none.DoModal(), -1);
    CDialog missing(4321);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(FrameworkTest, ControlsAndWrappers) {
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_CHOOSE));
    ASSERT_NE(dlg.m_hWnd, nullptr);
    // The refused call leaves the existing window in place, as the checks below show.
    EXPECT_FALSE(dlg.Create(IDD_CHOOSE));  // one window per object
    CWnd* name = dlg.GetDlgItem(IDC_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, dlg.GetDlgItem(IDC_NAME));  // the same wrapper while the window lives
    EXPECT_EQ(dlg.GetDlgItem(9999), nullptr);
    name->SetWindowText(u"typed");
    CString text;
    // The return value is the text's length, 5 for "typed".
    EXPECT_EQ(dlg.GetDlgItemText(IDC_NAME, text), 5);
    EXPECT_EQ(Show(text), "typed");
    name->EnableWindow(FALSE);
    EXPECT_FALSE(IsWindowEnabled(name->m_hWnd));
    EXPECT_EQ(CWnd::FromHandle(dlg.m_hWnd), &dlg);
    CListBox list;
    // Allowed because a plain CDialog has no control members, and wrappers do not count as
    // attached.
    EXPECT_TRUE(list.Attach(::GetDlgItem(dlg.m_hWnd, IDC_LIST)));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurSel(), LB_ERR);
    // Starts with some text, to show that an index out of range empties the string and does not
    // leave it as it was.
    CString item = u"stale";
    list.GetText(5, item);
    EXPECT_TRUE(item.IsEmpty());
    // Attached by hand and not adopted, so the dialog's own clean-up would not release it.
    list.Detach();
    HICON icon = theApp.LoadIcon(IDI_APP);
    EXPECT_NE(icon, nullptr);
    // SetIcon answers the icon set before: none the first time, then this one.
    EXPECT_EQ(dlg.SetIcon(icon, TRUE), nullptr);
    EXPECT_EQ(dlg.SetIcon(icon, TRUE), icon);
    // WM_NCDESTROY arrives during the call and clears m_hWnd, as the next check shows.
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(theApp.Enable3dControls(), TRUE);
}

}  // namespace

namespace {

TEST_F(FrameworkTest, AModelessDialogDeletedWithItsWindowTakesItAlong) {
    auto* dlg = new ChooseDialog;
    ASSERT_TRUE(dlg->Create(IDD_CHOOSE));
    // Both handles are copied now, because the object cannot be asked after the delete.
    HWND hwnd = dlg->m_hWnd;
    HWND list = dlg->m_list.m_hWnd;
    ASSERT_NE(list, nullptr);  // attached by the first exchange
    // FromHandle finds the attached member itself and makes no wrapper.
    EXPECT_EQ(CWnd::FromHandle(list), &dlg->m_list);
    // Members are destroyed before the CDialog part. Each control takes itself off the dialog's
    // list, so ~CDialog meets no dead child when it destroys the window.
    delete dlg;  // the controls go first, then the dialog and its window
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
}

}  // namespace

namespace {

// The application's loop gives a modeless dialog its keyboard: Esc there
// is IDCANCEL, which hides it (EndDialog on a modeless dialog), and the
// loop ends with the quit code.
TEST_F(FrameworkTest, RunGivesModelessDialogsTheirKeys) {
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PLAIN));
    dlg.ShowWindow(SW_SHOW);
    ASSERT_EQ(GetFocus(), ::GetDlgItem(dlg.m_hWnd, IDC_NAME));
    script::Type(u"ab");
    script::PressKey(VK_ESCAPE);
    // WM_QUIT is delivered only once the queue has no other posted messages, so the keys above are
    // handled before Run ends with 3.
    PostQuitMessage(3);
    EXPECT_EQ(theApp.Run(), 3);
    CString typed;
    // The dialog was hidden, not destroyed, so its controls can still be read and DestroyWindow
    // below still has a window to destroy.
    dlg.GetDlgItemText(IDC_NAME, typed);
    EXPECT_EQ(Show(typed), "ab");
    EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
    EXPECT_TRUE(dlg.DestroyWindow());
}

}  // namespace
