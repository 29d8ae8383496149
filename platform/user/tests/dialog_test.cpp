// Dialogs from templates driven by the scripted user.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "dialog_ids.h"
#include "plat/scripted_user.h"
#include "user_fixture.h"
#include "win/prsht.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// What a dialog procedure saw, and hooks a test sets per dialog.
struct DlgLog {
    // Filled by TestDlgProc before the hook runs, so commands that a hook handles itself are
    // logged as well.
    std::vector<std::pair<UINT, WPARAM>> commands;  // (id, code) of WM_COMMAND
    std::vector<UINT> messages;
    LPARAM initParam = 0;
    HWND initFocus = nullptr;
    // Asked before the built-in handling. A nonzero result is returned as it stands; zero lets
    // TestDlgProc go on and close the dialog on OK or Cancel.
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> hook;
};

// Gives each open dialog its own log, so nested dialogs do not mix. The logs belong to the test
// bodies; the map merely points at them.
std::map<HWND, DlgLog*> g_dialogs;
// The log for the dialog about to be created. It has to be set before the creating call, because
// messages arrive while that call is still running.
DlgLog* g_next = nullptr;

// Serves the dialogs of this file apart from the property pages. WM_INITDIALOG ties the window to
// g_next; from then on its messages go to that log, even after g_next has moved on to an inner
// dialog.
INT_PTR CALLBACK TestDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITDIALOG) {
        g_dialogs[h] = g_next;
        g_next->initParam = l;
        g_next->initFocus = reinterpret_cast<HWND>(w);
    }
    auto it = g_dialogs.find(h);
    // Messages that come before WM_INITDIALOG find no entry in the map and are credited to g_next.
    DlgLog* log = it == g_dialogs.end() ? g_next : it->second;
    // Reached while windows are destroyed in TearDown, when the map is empty and g_next is null.
    if (!log) return FALSE;
    log->messages.push_back(m);
    if (m == WM_COMMAND) log->commands.emplace_back(LOWORD(w), HIWORD(w));
    if (log->hook)
        if (INT_PTR r = log->hook(h, m, w, l)) return r;
    if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) && HIWORD(w) == BN_CLICKED) {
        EndDialog(h, LOWORD(w));
        return TRUE;
    }
    // TRUE for WM_INITDIALOG lets the dialog manager set the focus to the control it proposed; for
    // other messages FALSE means not handled.
    return m == WM_INITDIALOG;
}

class DialogTest : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        g_dialogs.clear();
    }
    void TearDown() override {
        // The tests' logs are gone by now.
        g_dialogs.clear();
        // Has to come before the windows are destroyed: their last messages then find no log,
        // instead of a pointer into a test body that has ended.
        g_next = nullptr;
        for (HWND h : modeless_)
            if (IsWindow(h)) DestroyWindow(h);
        g_next = nullptr;
        ScriptedTest::TearDown();
    }
    // Creates a dialog and returns with it open. The log must outlive the use of the window; the
    // window itself is left to TearDown through modeless_.
    HWND Modeless(DlgLog& log, int id = IDD_SETTINGS, HWND owner = nullptr, LPARAM param = 0) {
        g_next = &log;
        HWND h = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(id), owner, TestDlgProc, param);
        EXPECT_NE(h, nullptr);
        ShowWindow(h, SW_SHOW);
        modeless_.push_back(h);
        return h;
    }
    // Returns when the dialog has ended, with the value given to EndDialog. Steps for the scripted
    // user therefore have to be queued before this call, or from inside another step.
    INT_PTR Modal(DlgLog& log, int id = IDD_SETTINGS, HWND owner = nullptr) {
        g_next = &log;
        return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(id), owner, TestDlgProc, 42);
    }
    std::vector<HWND> modeless_;
};

// The buttons clicked, in order (edits' focus notifications left out).
std::vector<UINT> Clicks(const DlgLog& log) {
    std::vector<UINT> out;
    for (auto& c : log.commands)
        if (c.second == BN_CLICKED) out.push_back(c.first);
    return out;
}

std::u16string ClassName(HWND h) {
    WCHAR buf[64];
    int n = GetClassNameW(h, buf, 64);
    return std::u16string(buf, n);
}

TEST_F(DialogTest, TemplateGivesControlsInTabOrderWithFocusOnTheFirstStop) {
    DlgLog log;
    HWND dlg = Modeless(log, IDD_SETTINGS, nullptr, 7);
    EXPECT_EQ(log.initParam, 7);
    EXPECT_EQ(script::Text(dlg), u"Settings");

    struct Expect {
        int id;
        LPCWSTR cls;
        LPCWSTR text;
    };
    for (const Expect& e : {Expect{IDC_NAME_LABEL, u"Static", u"&Name :"}, Expect{IDC_NAME, u"Edit", u""},
                            Expect{IDC_DUPLEX, u"Button", u"&Duplex"}, Expect{IDC_PAPER, u"ComboBox", u""},
                            Expect{IDC_TRAYS, u"ListBox", u""}, Expect{IDOK, u"Button", u"OK"}}) {
        SCOPED_TRACE(e.id);
        HWND c = GetDlgItem(dlg, e.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ClassName(c), e.cls);
        EXPECT_EQ(script::Text(c), e.text);
        EXPECT_EQ(GetDlgCtrlID(c), e.id);
        // The dialog manager gives the controls it creates this style.
        EXPECT_TRUE(GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY);
    }

    // Dialog units: 4 horizontal units are 6 pixels, 8 vertical ones 13.
    RECT r;
    // GetWindowRect answers in screen coordinates, so the corner is converted before it is
    // compared with template units.
    GetWindowRect(GetDlgItem(dlg, IDC_NAME), &r);
    POINT tl{r.left, r.top};
    ScreenToClient(dlg, &tl);
    EXPECT_EQ(tl.x, 90);
    EXPECT_EQ(tl.y, 9);
    EXPECT_EQ(r.right - r.left, 120);
    // The same rectangle in dialog units: 60 * 6 / 4 = 90 and 18 * 13 / 8 = 29.25, taken down to
    // 29. The top, 6 * 13 / 8 = 9.75, becomes 9 in the same way.
    RECT du{60, 6, 140, 18};
    MapDialogRect(dlg, &du);
    EXPECT_EQ(du.left, 90);
    EXPECT_EQ(du.bottom, 29);

    // WM_INITDIALOG named the first tab stop; answering TRUE focused it
    // with its text selected.
    HWND name = GetDlgItem(dlg, IDC_NAME);
    EXPECT_EQ(log.initFocus, name);
    EXPECT_EQ(GetFocus(), name);
    EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));

    // Tab order follows the template; the group box and label are skipped,
    // and Shift+Tab walks back.
    std::vector<int> order;
    // Bounded by the count of eight, so the walk ends even if the tab order never comes back to
    // the start.
    for (HWND c = name; order.size() < 8; c = GetNextDlgTabItem(dlg, c, FALSE)) order.push_back(GetDlgCtrlID(c));
    // IDC_CM stands for its whole radio group, which is one stop; IDC_INCH is therefore not in the
    // list.
    EXPECT_EQ(order, (std::vector<int>{IDC_NAME, IDC_DUPLEX, IDC_CM, IDC_PAPER, IDC_TRAYS, IDOK, IDCANCEL, IDC_MORE}));
    EXPECT_EQ(GetNextDlgTabItem(dlg, name, TRUE), GetDlgItem(dlg, IDC_MORE));
}

// Builds in-memory templates in both layouts: a dialog with one edit and
// an OK button, optionally a control of a class nobody registered.
std::vector<WORD> BuildTemplate(bool extended, bool unknownClass, DWORD extraStyle) {
    std::vector<WORD> t;
    // Templates are made of 16-bit words, with the low word of a DWORD first.
    auto dw = [&](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto str = [&](std::u16string_view s) {
        for (char16_t c : s) t.push_back(c);
        t.push_back(0);
    };
    // Items start on a DWORD boundary. The vector counts words, so an odd size needs one word of
    // padding.
    auto align = [&] {
        if (t.size() % 2) t.push_back(0);
    };
    // DS_SETFONT announces the font fields written below; without it a reader would take them for
    // the first item.
    DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT | extraStyle;
    // Must equal the number of item calls at the end, since the reader goes by this count.
    WORD count = unknownClass ? 3 : 2;
    // The layouts differ in order: the extended one starts with version 1, the 0xFFFF mark and a
    // help id, and puts the extended style before the style. The classic one has neither mark nor
    // help id and puts the style first.
    if (extended) {
        t.push_back(1);
        t.push_back(0xFFFF);
        dw(0);
        dw(0);
        dw(style);
    } else {
        dw(style);
        dw(0);
    }
    t.push_back(count);
    for (short v : {0, 0, 100, 50}) t.push_back(static_cast<WORD>(v));
    t.push_back(0);  // no menu
    t.push_back(0);  // default class
    str(u"Built");
    t.push_back(8);
    // The extended layout has weight, italic and character set between the point size and the face
    // name; the classic one goes straight on to the name.
    if (extended) {
        t.push_back(400);
        t.push_back(0);  // italic and character set bytes
    }
    str(u"MS Shell Dlg");
    auto item = [&](DWORD s, int id, WORD ordinal, std::u16string_view cls, std::u16string_view text) {
        align();
        if (extended) {
            dw(0);
            dw(0);
            dw(s | WS_CHILD | WS_VISIBLE);
        } else {
            dw(s | WS_CHILD | WS_VISIBLE);
            dw(0);
        }
        for (short v : {4, 4, 60, 12}) t.push_back(static_cast<WORD>(v));
        if (extended)
            dw(static_cast<DWORD>(id));
        else
            t.push_back(static_cast<WORD>(id));
        // A class is written either as 0xFFFF and a number or as a zero-terminated name. The edit
        // below uses the number, the button the name, so both forms are read.
        if (ordinal) {
            t.push_back(0xFFFF);
            t.push_back(ordinal);
        } else {
            str(cls);
        }
        str(text);
        t.push_back(0);  // no creation data
    };
    item(WS_TABSTOP | ES_AUTOHSCROLL, 10, 0x81, u"", u"start");
    item(BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 0, u"button", u"OK");
    if (unknownClass) item(0, 11, 0, u"NoSuchClass", u"");
    return t;
}

TEST_F(DialogTest, IndirectTemplatesInBothLayouts) {
    struct Case {
        bool extended, unknownClass;
        DWORD style;
        bool created;
    };
    // A class nobody registered makes the whole creation fail, unless DS_NOFAILCREATE lets the
    // dialog go on without that control.
    for (const Case& c : {Case{false, false, 0, true}, Case{true, false, 0, true}, Case{true, true, 0, false},
                          Case{false, true, DS_NOFAILCREATE, true}}) {
        SCOPED_TRACE(testing::Message() << c.extended << c.unknownClass << c.style);
        auto t = BuildTemplate(c.extended, c.unknownClass, c.style);
        DlgLog log;
        g_next = &log;
        HWND dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                              TestDlgProc, 0);
        EXPECT_EQ(dlg != nullptr, c.created);
        if (!dlg) {
            // The failure comes while the controls are created, before the procedure is told of an
            // initialized dialog.
            EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(), static_cast<UINT>(WM_INITDIALOG)), 0);
            continue;
        }
        // This dialog is not made by Modeless, so it is handed to TearDown here.
        modeless_.push_back(dlg);
        EXPECT_EQ(script::Text(dlg), u"Built");
        EXPECT_EQ(script::Text(GetDlgItem(dlg, 10)), u"start");
        // The template says "button" in lower case; class names match without regard to case, and
        // the registered spelling comes back.
        EXPECT_EQ(ClassName(GetDlgItem(dlg, IDOK)), u"Button");
    }
}

TEST_F(DialogTest, NestedModalDialogsDrivenByTheScriptedUser) {
    HWND owner = Make(u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    DlgLog outer, inner;
    bool ownerDisabledInside = false, outerDisabledInside = false;
    INT_PTR innerResult = 0;
    std::u16string finalName;
    // Runs the inner dialog from inside the outer one's command handler, so innerResult is set
    // when the inner one has ended. Returning FALSE for OK lets TestDlgProc close the dialog after
    // the text was read.
    outer.hook = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && LOWORD(w) == IDC_MORE) {
            innerResult = Modal(inner, IDD_MORE, h);
            return TRUE;
        }
        if (m == WM_COMMAND && LOWORD(w) == IDOK) {
            WCHAR text[64];
            GetDlgItemTextW(h, IDC_NAME, text, 64);
            finalName = text;
        }
        return FALSE;
    };
    inner.hook = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && LOWORD(w) == IDOK) {
            // The inner dialog hands its text to the outer one.
            WCHAR text[64];
            GetDlgItemTextW(h, IDC_COMMENT, text, 64);
            // For an owned popup GetParent gives the owner, which is the outer dialog passed to
            // Modal. The text must be handed over now, while the inner edit still exists.
            SetDlgItemTextW(GetParent(h), IDC_NAME, text);
        }
        return FALSE;
    };

    std::vector<HWND> tops;
    // The steps are queued up front because Modal blocks. Each is given the dialog that is on top
    // when it runs: outer, outer, inner, then outer again.
    script::Then([&](HWND top) {
        tops.push_back(top);
        script::Type(u"Ann");
    });
    // A step of its own, because the keys typed in the step before take effect once the dialog's
    // loop has handled them.
    script::Then([&](HWND top) {
        EXPECT_EQ(script::Text(GetDlgItem(top, IDC_NAME)), u"Ann");
        EXPECT_TRUE(script::Click(GetDlgItem(top, IDC_MORE)));
    });
    script::Then([&](HWND top) {
        tops.push_back(top);
        // Checked from inside the inner dialog, while both windows behind it should refuse input.
        ownerDisabledInside = !IsWindowEnabled(owner);
        outerDisabledInside = !IsWindowEnabled(tops[0]);
        script::Type(u"Second floor");
        script::PressKey(VK_RETURN);  // the default button
    });
    script::Then([&](HWND top) {
        tops.push_back(top);
        EXPECT_TRUE(script::Click(GetDlgItem(top, IDC_INCH)));
        script::PressKey(VK_RETURN);
    });
    EXPECT_EQ(Modal(outer, IDD_SETTINGS, owner), IDOK);

    EXPECT_EQ(innerResult, IDOK);
    ASSERT_EQ(tops.size(), 3u);
    // The last step gets the outer dialog back once the inner one is gone.
    EXPECT_EQ(tops[0], tops[2]);
    EXPECT_NE(tops[0], tops[1]);
    EXPECT_TRUE(ownerDisabledInside);
    EXPECT_TRUE(outerDisabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(tops[0]));
    EXPECT_FALSE(IsWindow(tops[1]));
    // Nothing is left in the queue and no dialog had to be cancelled by force, so the steps
    // matched the dialogs one for one.
    EXPECT_EQ(script::PendingSteps(), 0u);
    EXPECT_TRUE(script::GaveUpOn().empty());
    // Enter gave the default button, and the radio click came before OK.
    EXPECT_EQ(Clicks(outer), (std::vector<UINT>{IDC_MORE, IDC_INCH, IDOK}));
    EXPECT_EQ(finalName, u"Second floor");
}

TEST_F(DialogTest, WaysToCloseADialog) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR result;
    };
    std::vector<Case> cases = {
        {"escape", [](HWND) { script::PressKey(VK_ESCAPE); }, IDCANCEL},
        {"close box", [](HWND top) { script::Close(top); }, IDCANCEL},
        {"enter on the default", [](HWND) { script::PressKey(VK_RETURN); }, IDOK},
        {"enter after DM_SETDEFID",
         [](HWND top) {
             // Enter in a field presses the button named by DM_SETDEFID, here Cancel in place of
             // the template's OK.
             SendMessageW(top, DM_SETDEFID, IDCANCEL, 0);
             script::PressKey(VK_RETURN);
         },
         IDCANCEL},
        {"enter on a focused push button",
         [](HWND top) {
             // A focused push button takes Enter for itself, ahead of the default button.
             SetFocus(GetDlgItem(top, IDCANCEL));
             script::PressKey(VK_RETURN);
         },
         IDCANCEL},
        {"mnemonic of a label focuses the edit after it, Alt+D clicks",
         [](HWND top) {
             // Starts away from the name edit, so that the mnemonic has to move the focus.
             SetFocus(GetDlgItem(top, IDC_DUPLEX));
             script::PressKey('N', script::kAlt);
             // Queued from inside a running step: the key has to pass through the dialog's loop
             // before its effect can be checked.
             script::Then([](HWND t) {
                 EXPECT_EQ(GetFocus(), GetDlgItem(t, IDC_NAME));
                 script::PressKey('D', script::kAlt);
             });
             script::Then([](HWND t) {
                 EXPECT_TRUE(script::Checked(GetDlgItem(t, IDC_DUPLEX)));
                 script::PressKey(VK_RETURN);
             });
         },
         IDOK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DlgLog log;
        // Queued before Modal, which would otherwise find the script empty and be cancelled.
        script::Then(c.act);
        EXPECT_EQ(Modal(log), c.result);
    }

    // The close box reaches the dialog procedure as WM_SYSCOMMAND first;
    // with Cancel disabled it does nothing but beep.
    DlgLog log;
    HWND dlg = Modeless(log);
    EnableWindow(GetDlgItem(dlg, IDCANCEL), FALSE);
    script::Close(dlg);
    EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), static_cast<UINT>(WM_SYSCOMMAND)), log.messages.end());
    // The disabled Cancel button blocks the command, so TestDlgProc does not get to end the
    // dialog.
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), std::pair<UINT, WPARAM>{IDCANCEL, BN_CLICKED}), 0);
    EXPECT_EQ(script::Beeps().size(), 1u);
}

TEST_F(DialogTest, ScriptThatRunsDryCancelsInsteadOfHanging) {
    DlgLog log;
    // No step was queued, so the script gives up on the dialog, sends it Cancel and notes its
    // caption.
    EXPECT_EQ(Modal(log), IDCANCEL);
    EXPECT_EQ(script::GaveUpOn(), (std::vector<std::u16string>{u"Settings"}));

    // A dialog that ignores Cancel is ended anyway.
    DlgLog stubborn;
    // Claims each WM_COMMAND as handled, so TestDlgProc does not reach its EndDialog call.
    stubborn.hook = [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_COMMAND; };
    EXPECT_EQ(Modal(stubborn), IDCANCEL);
}

TEST_F(DialogTest, MessageResultAndDialogItemFunctions) {
    DlgLog log;
    log.hook = [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
        if (m == WM_APP) {
            // A dialog procedure's return value says just whether it handled the message. The
            // result that SendMessageW gives back is stored here, before TRUE is returned.
            SetWindowLongPtrW(h, DWLP_MSGRESULT, 1234);
            return TRUE;
        }
        if (m == WM_CTLCOLORSTATIC) return 77;  // a brush goes back as is
        return FALSE;
    };
    HWND dlg = Modeless(log);
    EXPECT_EQ(SendMessageW(dlg, WM_APP, 0, 0), 1234);
    EXPECT_EQ(SendMessageW(dlg, WM_CTLCOLORSTATIC, 0, 0), 77);
    SetWindowLongPtrW(dlg, DWLP_USER, 99);
    EXPECT_EQ(GetWindowLongPtrW(dlg, DWLP_USER), 99);

    struct IntCase {
        LPCWSTR text;
        BOOL isSigned;
        UINT value;
        BOOL ok;
    };
    // Leading blanks are skipped, but a trailing letter spoils the whole number. 4294967295 is the
    // largest unsigned value and the next one fails; signed reading already fails at 2147483648,
    // one past its maximum.
    for (const IntCase& c : {IntCase{u"123", FALSE, 123, TRUE}, IntCase{u"  -45", TRUE, static_cast<UINT>(-45), TRUE},
                             IntCase{u"-45", FALSE, 0, FALSE}, IntCase{u"12a", FALSE, 0, FALSE},
                             IntCase{u"", FALSE, 0, FALSE}, IntCase{u"4294967295", FALSE, 4294967295u, TRUE},
                             IntCase{u"4294967296", FALSE, 0, FALSE}, IntCase{u"2147483648", TRUE, 0, FALSE}}) {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        SetDlgItemTextW(dlg, IDC_NAME, c.text);
        // Neither TRUE nor FALSE, so each row shows that the flag was really written.
        BOOL ok = 2;
        EXPECT_EQ(GetDlgItemInt(dlg, IDC_NAME, &ok, c.isSigned), c.value);
        EXPECT_EQ(ok, c.ok);
    }
    SetDlgItemInt(dlg, IDC_NAME, static_cast<UINT>(-7), TRUE);
    EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NAME)), u"-7");
    // The same bits read as unsigned: 4294967296 - 7 = 4294967289.
    SetDlgItemInt(dlg, IDC_NAME, static_cast<UINT>(-7), FALSE);
    EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NAME)), u"4294967289");

    CheckDlgButton(dlg, IDC_DUPLEX, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_DUPLEX), static_cast<UINT>(BST_CHECKED));
    // A message to a control that does not exist gives 0 rather than an error.
    EXPECT_EQ(SendDlgItemMessageW(dlg, 9999, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(GetDlgItem(dlg, 9999), nullptr);
}

TEST_F(DialogTest, RadioGroups) {
    DlgLog log;
    HWND dlg = Modeless(log);
    HWND cm = GetDlgItem(dlg, IDC_CM), inch = GetDlgItem(dlg, IDC_INCH);
    CheckRadioButton(dlg, IDC_CM, IDC_INCH, IDC_CM);
    EXPECT_TRUE(script::Checked(cm));
    EXPECT_FALSE(script::Checked(inch));

    // A click checks one and clears the rest of its group; the group ends
    // at the combo box (WS_GROUP), so the check box before it is untouched.
    CheckDlgButton(dlg, IDC_DUPLEX, BST_CHECKED);
    // Drops the earlier commands, so that Clicks below finds just the two clicks that follow.
    log.commands.clear();
    script::Click(inch);
    EXPECT_FALSE(script::Checked(cm));
    EXPECT_TRUE(script::Checked(inch));
    EXPECT_TRUE(script::Checked(GetDlgItem(dlg, IDC_DUPLEX)));
    // Clicking the checked one again is still a click.
    script::Click(inch);
    EXPECT_EQ(Clicks(log), (std::vector<UINT>{IDC_INCH, IDC_INCH}));

    // Arrows move within the group and check what they land on; Tab into
    // the group lands on the checked button.
    script::PressKey(VK_LEFT);
    script::Pump();
    EXPECT_EQ(GetFocus(), cm);
    EXPECT_TRUE(script::Checked(cm));
    EXPECT_FALSE(script::Checked(inch));
    // Tab from the check box before the group goes to whichever button is checked: IDC_CM now,
    // IDC_INCH after the next call.
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDC_DUPLEX), FALSE), cm);
    CheckRadioButton(dlg, IDC_CM, IDC_INCH, IDC_INCH);
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDC_DUPLEX), FALSE), inch);
    // Disabled controls take no click.
    EnableWindow(cm, FALSE);
    EXPECT_FALSE(script::Click(cm));
    EXPECT_FALSE(script::Checked(cm));
}

}  // namespace

namespace {

// Checks the second radio button, so the tab test can tell the group's checked button from its
// first one.
INT_PTR CALLBACK KeyboardPageProc(HWND page, UINT m, WPARAM, LPARAM) {
    if (m == WM_INITDIALOG) {
        CheckRadioButton(page, IDC_PAGE_R1, IDC_PAGE_R2, IDC_PAGE_R2);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

TEST_F(DialogTest, TabAndArrowsReachThePageOfAPropertySheet) {
    // The sheet's buttons and its shown page's controls form one tab
    // cycle; a hidden page's controls are out of it.
    PROPSHEETPAGEW pages[2]{};
    for (int i = 0; i < 2; i++) {
        pages[i].dwSize = sizeof pages[i];
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_ONE : IDD_PAGE_TWO);
        pages[i].pfnDlgProc = KeyboardPageProc;
    }
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    // Says that ppsp points to an array of page descriptions rather than to page handles.
    h.dwFlags = PSH_PROPSHEETPAGE;
    h.pszCaption = u"Keys";
    h.nPages = 2;
    h.ppsp = pages;

    enum Where { kSheet, kPageOne, kPageTwo };
    struct Key {
        UINT vk;
        unsigned mods;
        int focusId;  // afterwards
        // Ids alone do not show which window a control sits in; the parent is checked against
        // this.
        Where where;
    };
    const Key keys[] = {
        {VK_TAB, script::kNone, IDC_PAGE_STAPLE, kPageOne},
        {VK_TAB, script::kNone, IDC_PAGE_R2, kPageOne},  // the group's checked button
        {VK_UP, script::kNone, IDC_PAGE_R1, kPageOne},   // arrows stay in the page's group
        {VK_TAB, script::kNone, IDOK, kSheet},           // out of the page
        {VK_TAB, script::kNone, IDCANCEL, kSheet},
        {VK_TAB, script::kNone, IDC_PAGE_EDIT, kPageOne},  // past the disabled Apply, back in
        {VK_TAB, script::kShift, IDCANCEL, kSheet},
        {'S', script::kAlt, IDC_PAGE_STAPLE, kPageOne},  // a page's mnemonic
    };
    struct Seen {
        int id;
        HWND parent;
    };
    std::vector<Seen> seen;
    HWND sheet = nullptr;
    bool pageOfSheet = false;
    // Notes the control with the focus and its parent. The id is compared with focusId, the parent
    // with the sheet or the first page.
    auto record = [&] {
        HWND f = GetFocus();
        seen.push_back({GetDlgCtrlID(f), GetParent(f)});
    };
    // Each step notes where the previous key led and then presses its own. The first one has no
    // key before it, so seen[0] is the starting point and the result of keys[i] is in seen[i + 1].
    script::Then([&](HWND top) {
        sheet = top;
        record();  // the first page's first stop to start
        pageOfSheet = GetParent(seen[0].parent) == top;
        script::PressKey(keys[0].vk, keys[0].mods);
    });
    // The index is captured by value, because the steps run inside PropertySheetW, long after this
    // loop has ended. The rest is captured by reference and has to live until that call returns.
    for (size_t i = 1; i < std::size(keys); i++)
        script::Then([&, i](HWND) {
            record();
            script::PressKey(keys[i].vk, keys[i].mods);
        });
    bool stapled = false;
    std::vector<Seen> onTwo;
    script::Then([&](HWND top) {
        // Notes the result of the last key in the table, Alt+S, which also checked the box read
        // next.
        record();
        stapled = IsDlgButtonChecked(script::CurrentPage(top), IDC_PAGE_STAPLE) == BST_CHECKED;
        // The second page: the first one's controls are hidden with it.
        ASSERT_TRUE(script::ActivatePage(top, 1));
        // Starts from the second page's edit, so that Tab must leave the page for the sheet and
        // Shift+Tab must come back into it.
        SetFocus(GetDlgItem(script::CurrentPage(top), IDC_PAGE2_EDIT));
        script::PressKey(VK_TAB);
    });
    script::Then([&](HWND) {
        HWND f = GetFocus();
        onTwo.push_back({GetDlgCtrlID(f), GetParent(f)});
        script::PressKey(VK_TAB, script::kShift);
    });
    script::Then([&](HWND top) {
        HWND f = GetFocus();
        onTwo.push_back({GetDlgCtrlID(f), GetParent(f)});
        // Closes the sheet; without this PropertySheetW would be left to the script's giving up.
        script::PressSheetButton(top, PSBTN_CANCEL);
    });
    // Blocks until the sheet closes; the steps queued above run inside this call.
    PropertySheetW(&h);

    // Eight keys and the starting position. Asserted first, because the loop below indexes up to i
    // + 1.
    ASSERT_EQ(seen.size(), std::size(keys) + 1);
    EXPECT_EQ(seen[0].id, IDC_PAGE_EDIT);
    HWND pageOne = seen[0].parent;
    EXPECT_TRUE(pageOfSheet);
    for (size_t i = 0; i < std::size(keys); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i + 1].id, keys[i].focusId);
        EXPECT_EQ(seen[i + 1].parent, keys[i].where == kSheet ? sheet : pageOne);
    }
    EXPECT_TRUE(stapled);
    ASSERT_EQ(onTwo.size(), 2u);
    EXPECT_EQ(onTwo[0].id, IDOK);  // the hidden first page is skipped
    EXPECT_EQ(onTwo[0].parent, sheet);
    EXPECT_EQ(onTwo[1].id, IDC_PAGE2_EDIT);
    // The focus is in a page again, but not in the first one.
    EXPECT_NE(onTwo[1].parent, pageOne);
    EXPECT_TRUE(script::GaveUpOn().empty());
}
