/*
 * Checks windows from creation to destruction: message order, classes, stored values, text,
 * visibility, ownership and the system menu. Most windows come from the fixture's Make, and their
 * procedure logs each message in g_log. TakeLog returns that log and empties it, so calling it
 * also sets where the next expected sequence begins. A test can make the procedure refuse a
 * message through g_answer. Last-error checks follow directly after the failing call, since a
 * later call may change the value.
 */
#include <thread>

#include "user_fixture.h"

using namespace usertest;

namespace {

// Each expected list is the complete log since the last TakeLog, so one extra message fails the
// test too.
TEST_F(UserTest, CreationAndDestructionSendMessagesInOrder) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_EQ(Messages(TakeLog()), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,
                                                       WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    EXPECT_TRUE(IsWindowVisible(top));

    // Unlike the top window, a child gets no WM_GETMINMAXINFO, and without WS_VISIBLE no
    // WM_SHOWWINDOW. Its parent is told last.
    HWND child = Make(u"Child", WS_CHILD, top, 7);
    EXPECT_EQ(TakeLog(), (std::vector<Logged>{{child, WM_NCCREATE}, {child, WM_NCCALCSIZE}, {child, WM_CREATE},
                                              {child, WM_SIZE}, {child, WM_MOVE}, {top, WM_PARENTNOTIFY}}));
    HWND grandchild = Make(u"Grandchild", WS_CHILD | WS_VISIBLE, child, 8);
    TakeLog();

    // Parent first for WM_DESTROY, children first for WM_NCDESTROY.
    ASSERT_TRUE(DestroyWindow(top));
    EXPECT_EQ(TakeLog(), (std::vector<Logged>{{top, WM_DESTROY},
                                              {child, WM_DESTROY},
                                              {grandchild, WM_DESTROY},
                                              {grandchild, WM_NCDESTROY},
                                              {child, WM_NCDESTROY},
                                              {top, WM_NCDESTROY}}));
    for (HWND h : {top, child, grandchild}) EXPECT_FALSE(IsWindow(h));
    SetLastError(0);
    // A dead handle only makes the call fail. TearDown depends on this, because top is still in
    // made_ and is destroyed there again.
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UserTest, RefusedCreationLeavesNoWindow) {
    // One message to refuse, the answer that refuses it, and all messages the window should have
    // seen.
    struct Case {
        UINT refuses;
        LRESULT answer;
        std::vector<UINT> expected;
    };
    // Refusing WM_NCCREATE ends with WM_NCDESTROY alone. Refusing WM_CREATE comes later, so the
    // window also gets WM_DESTROY.
    for (const Case& c : {Case{WM_NCCREATE, FALSE, {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCDESTROY}},
                          Case{WM_CREATE, -1,
                               {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY,
                                WM_NCDESTROY}}}) {
        SCOPED_TRACE(c.refuses);
        g_answer = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == c.refuses) return c.answer;
            return std::nullopt;
        };
        // Called directly because Make expects a window and would report the null as a failure.
        HWND h = CreateWindowExW(0, kClass, u"No", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(h, nullptr);
        auto log = TakeLog();
        EXPECT_EQ(Messages(log), c.expected);
        ASSERT_FALSE(log.empty());
        // Creation returned null, so the log is the only source of the refused window's handle.
        EXPECT_FALSE(IsWindow(log.front().hwnd));
    }
    // The stored function refers to the loop's c, which no longer exists, so it must go before
    // another message arrives.
    g_answer = nullptr;
    // The class has no windows left, so it could be unregistered now.
    EXPECT_EQ(FindWindowW(kClass, u"No"), nullptr);
}

TEST_F(UserTest, ClassRegistrationErrors) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"korvtestwindow";  // names ignore case
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // A new name rules out the duplicate-class error, leaving the size as the cause.
    WNDCLASSEXW bad = wc;
    bad.cbSize = sizeof(WNDCLASSEXW) - 1;
    bad.lpszClassName = u"Other";
    EXPECT_EQ(RegisterClassExW(&bad), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterClassExW(nullptr), 0);

    HWND h = Make(u"Held");
    // The window made above keeps the class in use.
    EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    // Room for seven characters and the terminator, so KorvTestWindow is cut to KorvTes.
    WCHAR name[8];
    EXPECT_EQ(GetClassNameW(h, name, 8), 7);  // truncated, terminated
    EXPECT_EQ(std::u16string(name), u"KorvTes");

    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(CreateWindowExW(0, kClass, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    // The call is declared to return a BOOL, but the value is the class atom, which FindWindowW
    // takes below in place of the name.
    ATOM atom = static_cast<ATOM>(GetClassInfoExW(nullptr, kClass, &info));
    EXPECT_NE(atom, 0);
    EXPECT_EQ(info.cbWndExtra, kExtra);
    EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
    EXPECT_EQ(FindWindowW(MAKEINTATOM(atom), u"Held"), h);

    // The size and procedure in wc are still valid, so only the name changes. Unregistering
    // ignores case too, and the second try finds nothing left.
    wc.lpszClassName = u"Transient";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    EXPECT_TRUE(UnregisterClassW(u"TRANSIENT", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"Transient", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST_F(UserTest, WindowLongsAndExtraBytes) {
    HWND h = Make(u"Longs");
    // The setter returns the previous value, which is 0 for a new window.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0x1234);

    // Pointer-sized slots in the extra bytes; the last slot ends at the end.
    const LONG_PTR big = static_cast<LONG_PTR>(0x1122334455667788LL);
    // With 8-byte pointers kExtra is 24, so the last slot starts at 16.
    EXPECT_EQ(SetWindowLongPtrW(h, kExtra - (int)sizeof(LONG_PTR), big), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, kExtra - (int)sizeof(LONG_PTR)), big);
    // Offset 20 holds the upper half of the slot, as the low bytes are stored first.
    EXPECT_EQ(GetWindowLongW(h, kExtra - 4), 0x11223344);
    // Dialog slots are pointer-sized; the user slot is the third.
    static_assert(DWLP_USER == 2 * sizeof(LONG_PTR));
    // DWLP_USER is 16, the same slot as above, so the old value returned is big.
    EXPECT_EQ(SetWindowLongPtrW(h, DWLP_USER, 5), big);
    EXPECT_EQ(GetWindowLongPtrW(h, DWLP_USER), 5);

    // Index 17 would end at byte 25 of 24, 24 starts past the end, and the negative ones name no
    // window field.
    for (int bad : {kExtra - (int)sizeof(LONG_PTR) + 1, kExtra, -2, -100}) {
        SCOPED_TRACE(bad);
        SetLastError(0);
        // 0 is also a valid stored value; only the last error shows that the read failed.
        EXPECT_EQ(GetWindowLongPtrW(h, bad), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    }
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE), static_cast<LONG>(WS_OVERLAPPEDWINDOW));

    // Subclassing: the new procedure sees the message, the old one still runs.
    static WNDPROC previous;
    // Static because sub has to become a plain function pointer and so cannot capture. The reset
    // below keeps a repeated run from starting with an old count.
    static int seen;
    seen = 0;
    auto sub = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) seen++;
        return CallWindowProcW(previous, w, m, wp, lp);
    };
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+sub)));
    EXPECT_EQ(previous, &RecordingProc);
    TakeLog();
    // SendMessageW returns after the procedure has run, so no pumping is needed before the checks.
    SendMessageW(h, WM_USER, 0, 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(Messages(TakeLog()), std::vector<UINT>{WM_USER});
}

TEST_F(UserTest, TextThroughMessagesAndAcrossThreads) {
    HWND h = Make(u"Initial");
    WCHAR buf[32];
    EXPECT_EQ(GetWindowTextW(h, buf, 32), 7);
    EXPECT_EQ(std::u16string(buf), u"Initial");
    EXPECT_TRUE(SetWindowTextW(h, u"Changed title"));
    EXPECT_EQ(GetWindowTextLengthW(h), 13);
    // The size includes the terminator: 5 leaves room for four characters.
    EXPECT_EQ(GetWindowTextW(h, buf, 5), 4);
    EXPECT_EQ(std::u16string(buf), u"Chan");
    EXPECT_EQ(GetWindowTextW(h, buf, 0), 0);
    EXPECT_TRUE(SetWindowTextW(h, nullptr));
    EXPECT_EQ(GetWindowTextLengthW(h), 0);
    SetWindowTextW(h, u"Shared");

    // Another thread reads the stored text without needing this thread to
    // pump messages.
    std::u16string seen;
    // This thread waits in join and handles no messages, so a read that had to send one here would
    // never end.
    std::thread([&] {
        WCHAR b[32];
        GetWindowTextW(h, b, 32);
        seen = b;
    }).join();
    EXPECT_EQ(seen, u"Shared");

    // Filled first, to show that the failing call still writes an empty string.
    buf[0] = u'x';
    EXPECT_EQ(GetWindowTextW(reinterpret_cast<HWND>(0x7fff0001), buf, 32), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(UserTest, ShowEnableAndRelations) {
    HWND owner = Make(u"Owner");
    HWND popup = Make(u"Popup", WS_POPUP, owner);
    HWND child = Make(u"Child", WS_CHILD | WS_VISIBLE, owner, 42);
    TakeLog();

    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // the first show gives FALSE.
    EXPECT_FALSE(ShowWindow(owner, SW_SHOW));
    EXPECT_TRUE(ShowWindow(owner, SW_SHOW));  // already visible: no message
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(owner, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(owner));
    ShowWindow(owner, SW_RESTORE);
    EXPECT_FALSE(IsIconic(owner));
    // Only the first show changed visibility; minimizing and restoring send no further
    // WM_SHOWWINDOW.
    EXPECT_EQ(TakeLog(), (std::vector<Logged>{{owner, WM_SHOWWINDOW}}));

    // The result tells whether the window was disabled before, so the first call gives FALSE.
    EXPECT_FALSE(EnableWindow(owner, FALSE));
    EXPECT_TRUE(EnableWindow(owner, FALSE));  // was disabled; no second WM_ENABLE
    EXPECT_FALSE(IsWindowEnabled(owner));
    EXPECT_TRUE(EnableWindow(owner, TRUE));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(Messages(TakeLog()), (std::vector<UINT>{WM_ENABLE, WM_ENABLE}));

    // For a pop-up GetParent returns the owner, yet IsChild below does not count it as a child.
    EXPECT_EQ(GetParent(popup), owner);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
    EXPECT_EQ(GetParent(child), owner);
    EXPECT_TRUE(IsChild(owner, child));
    EXPECT_FALSE(IsChild(owner, popup));
    EXPECT_EQ(GetDlgItem(owner, 42), child);
    EXPECT_EQ(GetDlgCtrlID(child), 42);
    EXPECT_EQ(GetDlgItem(owner, 43), nullptr);
    EXPECT_EQ(GetAncestor(child, GA_ROOT), owner);
    EXPECT_EQ(GetAncestor(popup, GA_ROOTOWNER), owner);
    EXPECT_EQ(GetWindow(owner, GW_CHILD), child);
    EXPECT_EQ(FindWindowW(nullptr, u"Popup"), popup);
    EXPECT_EQ(FindWindowW(nullptr, u"Child"), nullptr);  // only top-level windows
    EXPECT_EQ(FindWindowExW(owner, nullptr, kClass, u"Child"), child);

    // An owner cannot be made owned by what it owns.
    EXPECT_EQ(SetWindowLongPtrW(owner, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(popup)), 0);
    // The 0 above could also mean the previous owner was null, so the owner itself is checked.
    EXPECT_EQ(GetWindow(owner, GW_OWNER), nullptr);

    // Destroying the owner destroys what it owns, first.
    TakeLog();
    DestroyWindow(owner);
    auto log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), (Logged{popup, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(popup));
}

TEST_F(UserTest, OnlyTheOwningThreadDestroysAWindow) {
    HWND h = Make(u"Mine");
    // Starts as TRUE, so the test fails unless the other thread's call really sets it.
    BOOL ok = TRUE;
    DWORD err = 0;
    std::thread([&] {
        ok = DestroyWindow(h);
        // The last error belongs to each thread, so it must be read here and not after join.
        err = GetLastError();
    }).join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(h));
}

}  // namespace

namespace {

// The system menu's size commands reach the window's state through the
// default window procedure.
TEST_F(UserTest, SystemCommandsMinimizeMaximizeRestore) {
    HWND h = Make(u"sizes");
    ShowWindow(h, SW_SHOW);
    struct Case {
        UINT command;
        bool iconic, zoomed;
    };
    // The order matters: each restore undoes the state set just before it, so the next command
    // starts from a normal window.
    const Case cases[] = {{SC_MINIMIZE, true, false}, {SC_RESTORE, false, false}, {SC_MAXIMIZE, false, true},
                          {SC_RESTORE, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // g_answer is null here, so RecordingProc hands the command to DefWindowProcW.
        SendMessageW(h, WM_SYSCOMMAND, c.command, 0);
        EXPECT_EQ(IsIconic(h) != FALSE, c.iconic);
        EXPECT_EQ(IsZoomed(h) != FALSE, c.zoomed);
    }
}

}  // namespace
