// Menus from templates and by hand, answered by the scripted user.
#include <vector>

#include "dialog_ids.h"
#include "plat/scripted_user.h"
#include "user_fixture.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// Checks menus by loading them from resources or building them in code, then reading state back
// through the menu calls. The scripted user picks items, and the tests compare the resulting
// messages. Text is the shared way to read an item's label.
class MenuTest : public ScriptedTest {
protected:
    // The flags decide whether `which` is a position or a command ID. GetMenuStringW returns the
    // length without the terminator, so a missing item gives an empty string and a label is cut at
    // 63 characters.
    std::u16string Text(HMENU m, UINT which, UINT flags) {
        WCHAR buf[64];
        int n = GetMenuStringW(m, which, buf, 64, flags);
        return std::u16string(buf, n);
    }
};

TEST_F(MenuTest, TemplatesInBothLayouts) {
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MAIN));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    HMENU printer = GetSubMenu(bar, 0);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(Text(bar, 0, MF_BYPOSITION), u"&Printer");
    EXPECT_EQ(GetMenuItemCount(printer), 3);
    EXPECT_EQ(GetMenuItemID(printer, 0), static_cast<UINT>(IDM_PAUSE));
    EXPECT_EQ(GetMenuState(bar, IDM_PAUSE, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    // Looked up by position because a separator has no command ID to find it by.
    EXPECT_EQ(GetMenuState(printer, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuState(bar, IDM_CANCEL_ALL, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    // Commands are found through submenus.
    EXPECT_EQ(Text(bar, IDM_CANCEL_ALL, MF_BYCOMMAND), u"&Cancel all");
    // Returns the state before the change, so MF_GRAYED here confirms what the template set; an
    // unknown ID gives -1, which differs from MF_ENABLED, which is 0.
    EXPECT_EQ(EnableMenuItem(bar, IDM_CANCEL_ALL, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 9999, MF_GRAYED), -1);
    EXPECT_EQ(CheckMenuItem(bar, IDM_PAUSE, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_TRUE(DestroyMenu(bar));
    // Destroying the bar destroys its submenus too, so the handle taken earlier is dead.
    EXPECT_FALSE(IsMenu(printer));

    HMENU ex = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_CONTEXT));
    ASSERT_NE(ex, nullptr);
    HMENU context = GetSubMenu(ex, 0);
    EXPECT_EQ(Text(context, IDM_WHATS_THIS, MF_BYCOMMAND), u"What's &This?");
    EXPECT_EQ(GetMenuItemID(context, 1), static_cast<UINT>(IDM_REFRESH));
    DestroyMenu(ex);
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
}

TEST_F(MenuTest, PopupMenusAreAnsweredByTheScriptedUser) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 10, u"&Open");
    AppendMenuW(m, MF_STRING | MF_GRAYED, 11, u"&Delete");
    std::vector<std::pair<UINT, WPARAM>> seen;
    // Records the three menu messages in order and returns no answer of its own.
    g_answer = [&](HWND, UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_INITMENUPOPUP || msg == WM_MENUSELECT || msg == WM_COMMAND) seen.emplace_back(msg, w);
        return std::nullopt;
    };
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    };

    // The answer is set before tracking, because TrackPopupMenuEx returns only once the menu is
    // closed.
    script::AnswerPopupMenu(10);
    EXPECT_TRUE(TrackPopupMenuEx(m, TPM_RIGHTBUTTON, 5, 5, top, nullptr));
    // Without TPM_RETURNCMD the choice arrives as a posted WM_COMMAND, so the queue is emptied
    // before comparing.
    pump();
    WPARAM init = reinterpret_cast<WPARAM>(m);
    EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{WM_INITMENUPOPUP, init},
                                                         {WM_MENUSELECT, MAKEWPARAM(10, MF_POPUP)},
                                                         {WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF)},
                                                         {WM_COMMAND, MAKEWPARAM(10, 0)}}));
    // A grayed item cannot be chosen; no answer dismisses the menu.
    script::AnswerPopupMenu(11);
    // Cleared so that the later empty check covers just the TPM_NONOTIFY calls.
    seen.clear();
    EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, top, nullptr), 0);
    EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, top, nullptr), 0);
    script::AnswerPopupMenu(10);
    EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, top, nullptr), 10);
    pump();
    EXPECT_TRUE(seen.empty());
    auto shown = script::PopupMenus();
    // One notifying call plus three returning ones make 4; dismissed menus count as shown.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], (std::vector<std::pair<UINT, std::u16string>>{{10, u"&Open"}, {11, u"&Delete"}}));
    DestroyMenu(m);
}

TEST_F(MenuTest, MenuBarAndSystemMenuChoices) {
    HWND top = Make(u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MAIN));
    RECT before;
    GetClientRect(top, &before);
    ASSERT_TRUE(SetMenu(top, bar));
    EXPECT_EQ(GetMenu(top), bar);
    RECT after;
    GetClientRect(top, &after);
    // A client rectangle starts at 0,0, so the difference in bottoms is the height lost.
    EXPECT_EQ(before.bottom - after.bottom, 19);  // the menu bar

    std::vector<UINT> commands;
    g_answer = [&](HWND, UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_COMMAND) commands.push_back(LOWORD(w));
        return std::nullopt;
    };
    EXPECT_TRUE(script::ChooseMenuItem(top, IDM_PAUSE));
    EXPECT_FALSE(script::ChooseMenuItem(top, IDM_CANCEL_ALL));  // grayed
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // A single entry also shows that the grayed item sent no command.
    EXPECT_EQ(commands, (std::vector<UINT>{IDM_PAUSE}));

    HMENU sys = GetSystemMenu(top, FALSE);
    EXPECT_EQ(GetSystemMenu(top, FALSE), sys);
    WCHAR close[32];
    GetMenuStringW(sys, SC_CLOSE, close, 32, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(close), u"&Close\tAlt+F4");
    // Detached first, since a window destroys the menu it still holds; after this the test must
    // destroy the bar itself.
    SetMenu(top, nullptr);
    DestroyMenu(bar);
    // Nothing is pumped before the next check, so the window must be gone by the time this
    // returns.
    EXPECT_TRUE(script::ChooseMenuItem(top, SC_CLOSE));
    EXPECT_FALSE(IsWindow(top));
}

}  // namespace
