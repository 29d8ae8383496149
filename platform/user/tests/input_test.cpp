// Focus, keys and accelerators, message boxes, positions, style changes
// and broadcasts.
#include <algorithm>
#include <functional>
#include <vector>

#include "dialog_ids.h"
#include "plat/scripted_user.h"
#include "user_fixture.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// Checks focus, keyboard, message box, geometry, style and broadcast behaviour by acting as a
// scripted user. A typical test creates windows, causes input through the script calls or the
// window API, then compares what the windows received, in order, with an exact list. Messages are
// seen in two ways: TakeLog hands over what was logged since it was last called, and a g_answer
// hook watches messages as they arrive. The hooks here return nullopt, so they observe or
// interfere without supplying a result, and they capture test locals by reference.
class InputTest : public ScriptedTest {
protected:
    std::vector<Logged> Only(std::vector<Logged> log, std::initializer_list<UINT> keep) {
        std::erase_if(log, [&](const Logged& e) { return std::find(keep.begin(), keep.end(), e.msg) == keep.end(); });
        return log;
    }
};

TEST_F(InputTest, FocusMovesWithKillThenSetAndALoserMayTakeItBack) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND a = Make(u"A", WS_CHILD | WS_VISIBLE, top, 1);
    HWND b = Make(u"B", WS_CHILD | WS_VISIBLE, top, 2);
    SetFocus(a);
    // Drops the creation messages and those of the first SetFocus, so the next comparison sees
    // only the move from a to b.
    TakeLog();
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(Only(TakeLog(), {WM_SETFOCUS, WM_KILLFOCUS}), (std::vector<Logged>{{a, WM_KILLFOCUS}, {b, WM_SETFOCUS}}));
    EXPECT_EQ(GetFocus(), b);
    EXPECT_EQ(GetActiveWindow(), top);

    // b refuses to let go (an edit whose text is out of range).
    g_answer = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // This runs nested inside the SetFocus(a) below, while b is being told of its loss. The
        // outer call must then notice that focus was claimed again and not go on to give it to a.
        if (h == b && m == WM_KILLFOCUS) SetFocus(b);
        return std::nullopt;
    };
    SetFocus(a);
    EXPECT_EQ(GetFocus(), b);
    // Neither window gets WM_SETFOCUS: a never received the focus, and b is not told again of a
    // focus it kept.
    EXPECT_EQ(Only(TakeLog(), {WM_SETFOCUS}), std::vector<Logged>{});
    // The hook must go before b is destroyed, or losing focus on the way out would make b claim it
    // again.
    g_answer = nullptr;

    // A focused window that goes away leaves no focus behind.
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(SetForegroundWindow(a));
    // Asking for the child a brings its top-level window to the foreground.
    EXPECT_EQ(GetForegroundWindow(), top);
}

TEST_F(InputTest, TranslateMessageGivesCharactersAfterTheShiftState) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetFocus(top);
    std::u16string chars;
    std::vector<UINT> sys;
    g_answer = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CHAR) chars.push_back(static_cast<char16_t>(w));
        if (m == WM_SYSCHAR) sys.push_back(static_cast<UINT>(w));
        return std::nullopt;
    };
    script::Type(u"aB1!.\u00e9");
    script::PressKey('X', script::kAlt);
    script::Pump();
    EXPECT_EQ(chars, u"aB1!.\u00e9");
    // Alt+X arrives as WM_SYSCHAR and so stays out of chars. It is a lower-case x because Shift is
    // up, although the key is named by the capital 'X'.
    EXPECT_EQ(sys, (std::vector<UINT>{u'x'}));
    // The key state follows the messages taken: nothing is held now.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    // GetKeyState sets the top bit of a signed SHORT while a key is down, so a held key reads as
    // negative.
    EXPECT_GE(GetKeyState(VK_MENU), 0);
}

TEST_F(InputTest, AcceleratorsFromResourcesAndTables) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetFocus(top);
    std::vector<WPARAM> commands;
    g_answer = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_COMMAND) commands.push_back(w);
        return std::nullopt;
    };
    HACCEL acc = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDA_MAIN));
    ASSERT_NE(acc, nullptr);
    // With no buffer the call returns the number of entries instead of copying them.
    EXPECT_EQ(CopyAcceleratorTableW(acc, nullptr, 0), 3);
    // Captures acc by reference, so assigning another table to acc later makes the same loop use
    // it.
    auto loop = [&] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (!TranslateAcceleratorW(top, acc, &m)) {
                // Only messages the table did not take get here; a key that became a command must
                // not also produce a character.
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
    };
    script::PressKey('P', script::kControl);
    script::PressKey('P');  // no Control: not the accelerator
    script::PressKey(VK_F5);
    script::PressKey(VK_F5, script::kShift);  // an extra modifier: no
    script::Type(u"xX");                      // the character entry is case-exact
    loop();
    // A high word of 1 marks a command as coming from an accelerator. Of the six keys, Ctrl+P,
    // plain F5 and the small x match.
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(IDM_PRINT, 1), MAKEWPARAM(IDM_REFRESH, 1),
                                             MAKEWPARAM(IDM_LOWER_X, 1)}));
    EXPECT_TRUE(DestroyAcceleratorTable(acc));
    MSG m{top, WM_KEYDOWN, VK_F5, 0, 0, {}};
    EXPECT_EQ(TranslateAcceleratorW(top, acc, &m), 0);
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(999)), nullptr);

    ACCEL own[] = {{FVIRTKEY | FALT, 'Q', 77}};
    HACCEL made = CreateAcceleratorTableW(own, 1);
    commands.clear();
    acc = made;
    script::PressKey('Q', script::kAlt);
    loop();
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(77, 1)}));
    DestroyAcceleratorTable(made);
}

TEST_F(InputTest, MessageBoxesAreAnsweredFromTheQueueOrTakeTheirDefault) {
    struct Case {
        UINT type;
        int queued;  // 0: none
        int answer;
    };
    // With nothing queued, the default button answers: MB_DEFBUTTON2 on a Yes/No box gives IDNO.
    // MB_DEFBUTTON4 on a box with three buttons is expected to settle on the last, IDIGNORE.
    for (const Case& c : {Case{MB_OK, 0, IDOK}, Case{MB_YESNO | MB_ICONQUESTION, 0, IDYES},
                          Case{MB_YESNO | MB_DEFBUTTON2, 0, IDNO}, Case{MB_OKCANCEL | MB_DEFBUTTON2, IDOK, IDOK},
                          Case{MB_YESNOCANCEL | MB_DEFBUTTON3, 0, IDCANCEL},
                          Case{MB_RETRYCANCEL, IDYES, IDRETRY},  // no Yes button: the default
                          Case{MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, 0, IDIGNORE}}) {
        SCOPED_TRACE(c.type);
        // Clears the records of the previous case; the check for exactly one box depends on it.
        script::Reset();
        if (c.queued) script::AnswerMessageBox(c.queued);
        EXPECT_EQ(MessageBoxW(nullptr, u"Proceed?", u"Overlay", c.type), c.answer);
        auto boxes = script::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"Proceed?");
        EXPECT_EQ(boxes[0].caption, u"Overlay");
        EXPECT_EQ(boxes[0].type, c.type);
        EXPECT_EQ(boxes[0].answer, c.answer);
    }
    script::Reset();
    script::AnswerMessageBoxesWith([](const script::MessageBoxRecord& r) { return r.text == u"a" ? IDNO : IDYES; });
    EXPECT_EQ(MessageBoxW(nullptr, u"a", nullptr, MB_YESNO | MB_SETFOREGROUND | MB_SYSTEMMODAL), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"b", nullptr, MB_YESNO), IDYES);
    // A null caption is recorded as the standard title.
    EXPECT_EQ(script::MessageBoxes()[0].caption, u"Error");
}

TEST_F(InputTest, PositionsAndHitTesting) {
    HWND top = CreateWindowExW(0, kClass, u"Framed", WS_OVERLAPPED | WS_CAPTION | WS_BORDER | WS_VISIBLE, 100, 50,
                               200, 150, nullptr, nullptr, nullptr, nullptr);
    // Created without Make, so it is added to the fixture's list by hand.
    made_.push_back(top);
    RECT wr, cr;
    GetWindowRect(top, &wr);
    GetClientRect(top, &cr);
    EXPECT_EQ(wr.left, 100);
    EXPECT_EQ(wr.right, 300);
    // A caption brings a 3-pixel dialog frame; the caption is 19 high.
    EXPECT_EQ(cr.right, 194);
    // The frame takes 3 pixels on each side: 200 - 6 = 194 wide, and 150 - 25 = 125 high once the
    // caption is counted.
    EXPECT_EQ(cr.bottom, 150 - 3 - 19 - 3);

    HWND child = Make(u"Child", WS_CHILD | WS_VISIBLE | WS_DISABLED, top, 5);
    MoveWindow(child, 10, 20, 50, 30, TRUE);
    RECT r;
    GetWindowRect(child, &r);
    EXPECT_EQ(r.left, 100 + 3 + 10);
    EXPECT_EQ(r.top, 50 + 3 + 19 + 20);
    POINT p{r.left + 5, r.top + 5};
    ScreenToClient(top, &p);
    // The client origin is (103, 72) on the screen, so the point (118, 97) becomes (15, 25).
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 25);
    POINT pts[2] = {{0, 0}, {1, 1}};
    MapWindowPoints(child, top, pts, 2);
    EXPECT_EQ(pts[1].x, 11);
    EXPECT_EQ(pts[1].y, 21);

    // Disabled and hidden children are found; only the Ex flags skip them.
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 25}), child);
    EXPECT_EQ(ChildWindowFromPointEx(top, POINT{15, 25}, CWP_SKIPDISABLED), top);
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{150, 100}), top);
    // x = 500 is beyond the 194-pixel client width, so not even the parent is returned.
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{500, 5}), nullptr);
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 25}), child);

    TakeLog();
    SetWindowPos(child, nullptr, 0, 0, 60, 30, SWP_NOMOVE | SWP_NOZORDER);
    // Only the width changes, from 50 to 60, and SWP_NOMOVE discards the zero position, so no
    // WM_MOVE is expected.
    EXPECT_EQ(Messages(TakeLog()), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE}));
    RECT desk;
    GetWindowRect(GetDesktopWindow(), &desk);
    EXPECT_EQ(desk.right, GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(InputTest, ThePointerIsWhereTheUserLastClicked) {
    // Pop-up menus are placed at GetCursorPos, so a click must move it.
    HWND top = CreateWindowExW(0, kClass, u"Framed", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 100, 50, 200, 150,
                               nullptr, nullptr, nullptr, nullptr);
    made_.push_back(top);
    HWND child = Make(u"Child", WS_CHILD | WS_VISIBLE, top, 5);
    MoveWindow(child, 10, 20, 50, 30, TRUE);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 512);  // the screen's middle to start
    EXPECT_EQ(p.y, 384);

    struct Case {
        const char* what;
        std::function<bool()> click;
        POINT screen;
    };
    const LONG cx = 100 + 3, cy = 50 + 3 + 19;  // the client area's origin
    // Click, RightClick and DoubleClick aim at the middle of the client area: the 50 by 30 child
    // gives (25, 15) and the 194 by 125 parent gives (97, 62), rounded down. ClickAt takes client
    // coordinates.
    for (const Case& c : {
             Case{"click", [&] { return script::Click(child); }, {cx + 10 + 25, cy + 20 + 15}},
             Case{"right click", [&] { return script::RightClick(top); }, {cx + 97, cy + 62}},
             Case{"click at a point", [&] { return script::ClickAt(top, POINT{12, 22}); }, {cx + 12, cy + 22}},
             Case{"double click", [&] { return script::DoubleClick(child); }, {cx + 35, cy + 35}},
         }) {
        SCOPED_TRACE(c.what);
        // Parks the pointer away from the targets, so a case cannot pass on the position left by
        // the one before.
        SetCursorPos(0, 0);
        EXPECT_TRUE(c.click());
        ASSERT_TRUE(GetCursorPos(&p));
        EXPECT_EQ(p.x, c.screen.x);
        EXPECT_EQ(p.y, c.screen.y);
    }
    // A click nobody can make leaves the pointer alone.
    EnableWindow(child, FALSE);
    SetCursorPos(7, 8);
    EXPECT_FALSE(script::Click(child));
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 8);

    // The pointer stays on the screen.
    EXPECT_TRUE(SetCursorPos(-40, 5000));
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 0);
    // The screen is 768 high, so 5000 is held to the last row, 767, and the call still succeeds.
    EXPECT_EQ(p.y, 767);
    SetLastError(0);
    EXPECT_FALSE(GetCursorPos(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
}

TEST_F(InputTest, StyleChangesAreToldBeforeAndAfter) {
    HWND top = Make(u"Top");
    std::vector<std::pair<UINT, DWORD>> seen;
    g_answer = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_STYLECHANGING || m == WM_STYLECHANGED) {
            auto* ss = reinterpret_cast<STYLESTRUCT*>(l);
            // Recorded before the adjustment below, so the first entry shows the style as
            // requested and the second the style as finally set.
            seen.emplace_back(m, ss->styleNew);
            // The window may adjust the new style while it changes.
            if (m == WM_STYLECHANGING && w == static_cast<WPARAM>(GWL_EXSTYLE)) ss->styleNew |= WS_EX_TOPMOST;
        }
        return std::nullopt;
    };
    SetWindowLongPtrW(top, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongPtrW(top, GWL_EXSTYLE), WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_EQ(seen, (std::vector<std::pair<UINT, DWORD>>{{WM_STYLECHANGING, WS_EX_TOOLWINDOW},
                                                        {WM_STYLECHANGED, WS_EX_TOOLWINDOW | WS_EX_TOPMOST}}));
}

TEST_F(InputTest, BroadcastReachesTopLevelWindowsOnly) {
    HWND a = Make(u"A");
    HWND b = Make(u"B");
    HWND child = Make(u"Child", WS_CHILD, a, 3);
    // A message-only window is not a top-level window, so neither broadcast may reach it.
    HWND hidden = CreateWindowExW(0, kClass, u"Msg", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    TakeLog();
    SendMessageW(HWND_BROADCAST, WM_APP + 1, 0, 0);
    PostMessageW(HWND_BROADCAST, WM_APP + 2, 0, 0);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    auto log = Only(TakeLog(), {WM_APP + 1, WM_APP + 2});
    // Sent messages are delivered at once, while posted ones wait for the loop, so both windows
    // log the first message before either logs the second.
    EXPECT_EQ(log, (std::vector<Logged>{{a, WM_APP + 1}, {b, WM_APP + 1}, {a, WM_APP + 2}, {b, WM_APP + 2}}));
    (void)child;
    DestroyWindow(hidden);
}

}  // namespace
