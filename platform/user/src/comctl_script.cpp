// The scripted user on the common controls: clicks on list-view cells and
// headers, tabs, tool-bar buttons and up-down arrows, trackbar drags and
// the wheel, given as the mouse messages a user's hand gives; and reading
// back what the controls show.
#include <algorithm>
#include <memory>

#include "comctl_internal.h"
#include "plat/scripted_user.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

// Only A to Z are folded, so two names match when they differ in nothing but ASCII case. The
// length is compared first, which keeps the loop inside what GetClassNameW wrote; a failed call
// gives 0 and counts as no match.
bool IsClass(HWND h, std::u16string_view name) {
    WCHAR buf[64];
    int n = GetClassNameW(h, buf, 64);
    if (n <= 0 || static_cast<size_t>(n) != name.size()) return false;
    for (size_t i = 0; i < name.size(); i++) {
        char16_t a = buf[i], b = name[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// The gate for the functions that act as a user on one kind of control. IsWindow comes first so
// the other tests get a live handle, and the class test matters because control messages share
// numbers: the same value means something else to another class.
bool Reachable(HWND h, std::u16string_view cls) { return IsWindow(h) && IsClass(h, cls) && UserCanReach(h); }

// Client coordinates packed as a mouse message carries them, with halves dropped: left 10, right
// 31, top 0, bottom 17 gives x 20, y 8.
LPARAM Middle(const RECT& r) { return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// The release carries the modifier keys without MK_LBUTTON, since the button is already up by
// then. Handling the press can run the owner's code, which may destroy the window, so the handle
// is tested again before the release.
void PressAt(HWND h, LPARAM at, WPARAM keys) {
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
    if (IsWindow(h)) SendMessageW(h, WM_LBUTTONUP, keys, at);
}

// Takes over a heap string passed through an LRESULT: it is copied out and then deleted here, so
// the sender must have made it with new and must not keep it. Null becomes an empty string.
std::u16string Take(LRESULT r) {
    std::unique_ptr<std::u16string> s(reinterpret_cast<std::u16string*>(r));
    return s ? *s : std::u16string();
}

std::vector<int> Columns(HWND lv) {
    // The sub-item each column shows, in column order.
    std::vector<int> subs;
    // No column count is asked for; the first index the list refuses ends the loop, so a list
    // without columns gives an empty vector.
    for (int c = 0;; c++) {
        LVCOLUMNW col{};
        col.mask = LVCF_SUBITEM;
        if (!SendMessageW(lv, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col))) break;
        subs.push_back(col.iSubItem);
    }
    return subs;
}

}  // namespace

namespace plat::user_impl::comctl {

// An empty vector means a tab control or list with no items; nullopt means the window is of
// neither class. For a list, the text of sub-item 0 stands for the row.
std::optional<std::vector<std::u16string>> ControlItems(HWND control) {
    if (IsClass(control, WC_TABCONTROLW)) {
        std::vector<std::u16string> out;
        auto n = SendMessageW(control, TCM_GETITEMCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; i++) {
            WCHAR buf[260] = {};
            TCITEMW it{};
            it.mask = TCIF_TEXT;
            it.pszText = buf;
            it.cchTextMax = 260;
            SendMessageW(control, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
            out.emplace_back(buf);
        }
        return out;
    }
    if (IsClass(control, WC_LISTVIEWW)) {
        std::vector<std::u16string> out;
        auto n = SendMessageW(control, LVM_GETITEMCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; i++) out.push_back(plat::user::script::CellText(control, static_cast<int>(i), 0));
        return out;
    }
    return std::nullopt;
}

// Here -1 means that nothing is selected, while nullopt means the class is neither of the two.
// With several rows selected in a list, the first one is given, because the search starts before
// row 0.
std::optional<int> ControlSelection(HWND control) {
    if (IsClass(control, WC_TABCONTROLW)) return static_cast<int>(SendMessageW(control, TCM_GETCURSEL, 0, 0));
    if (IsClass(control, WC_LISTVIEWW))
        return static_cast<int>(SendMessageW(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    return std::nullopt;
}

}  // namespace plat::user_impl::comctl

namespace plat::user::script {

bool ClickItem(HWND lv, int item, int subItem, unsigned modifiers, bool doubleClick) {
    if (!Reachable(lv, WC_LISTVIEWW)) return false;
    if (item < 0 || item >= SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)) return false;
    // Scrolling must come before the rectangle is asked for, since client coordinates change with
    // the scroll position. FALSE asks for the whole row, not just a part of it, to be in view.
    SendMessageW(lv, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), FALSE);
    RECT r{};
    // LVM_GETSUBITEMRECT reads its question from the rectangle it fills: top holds the sub-item
    // and left the part wanted. Both are overwritten by the answer.
    r.top = subItem;
    r.left = LVIR_LABEL;
    if (!SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r))) return false;
    if (r.right <= r.left) return false;  // a column of no width takes no click
    WPARAM keys = ((modifiers & kControl) ? MK_CONTROL : 0) | ((modifiers & kShift) ? MK_SHIFT : 0);
    LPARAM at = Middle(r);
    PressAt(lv, at, keys);
    // A double click arrives as down, up, double-click, up: the second press is WM_LBUTTONDBLCLK
    // in place of another WM_LBUTTONDOWN. The window may be gone after any of these.
    if (doubleClick && IsWindow(lv)) {
        SendMessageW(lv, WM_LBUTTONDBLCLK, MK_LBUTTON | keys, at);
        if (IsWindow(lv)) SendMessageW(lv, WM_LBUTTONUP, keys, at);
    }
    return true;
}

// The value in how picks the gesture: 0 a click on the header, 1 a double click on it, 2 a double
// click on its divider. The list carries it out on a private message, and a zero answer becomes
// false.
static bool Column(HWND lv, int column, LPARAM how) {
    if (!Reachable(lv, WC_LISTVIEWW) || column < 0) return false;
    return SendMessageW(lv, kUserColumn, static_cast<WPARAM>(column), how) != 0;
}

bool ClickColumn(HWND lv, int column) { return Column(lv, column, 0); }
bool DoubleClickColumn(HWND lv, int column) { return Column(lv, column, 1); }
bool DoubleClickDivider(HWND lv, int column) { return Column(lv, column, 2); }

std::u16string CellText(HWND lv, int item, int subItem) {
    std::u16string buf(1024, u'\0');
    LVITEMW it{};
    it.iSubItem = subItem;
    it.pszText = buf.data();
    it.cchTextMax = static_cast<int>(buf.size());
    auto n = SendMessageW(lv, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    // The answer is the number of characters copied. Clamping to 1023 leaves out the terminator's
    // place in the 1024 buffer and turns a negative answer into empty text.
    buf.resize(static_cast<size_t>(std::clamp<LRESULT>(n, 0, 1023)));
    return buf;
}

std::vector<std::vector<std::u16string>> Rows(HWND lv) {
    std::vector<std::vector<std::u16string>> out;
    auto subs = Columns(lv);
    // A list without columns still has item texts, so each row is then read as a single cell from
    // sub-item 0.
    if (subs.empty()) subs.push_back(0);
    auto n = SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        std::vector<std::u16string> row;
        for (int s : subs) row.push_back(CellText(lv, static_cast<int>(i), s));
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<int> SelectedItems(HWND lv) {
    std::vector<int> out;
    // Each search starts after the index it is given, so the last hit is fed back in. With rows 1
    // and 4 selected, i runs -1, 1, 4, -1 and the loop ends.
    for (int i = -1;;) {
        i = static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED));
        if (i < 0) break;
        out.push_back(i);
    }
    return out;
}

int FocusedItem(HWND lv) { return static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); }

// True means the click was given, not that the tab changed: the owner may still refuse in
// TCN_SELCHANGING. A bad index fails at the rectangle, before any press.
bool ChooseTab(HWND tab, int index) {
    if (!Reachable(tab, WC_TABCONTROLW)) return false;
    RECT r{};
    if (!SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return false;
    PressAt(tab, Middle(r), 0);
    return true;
}

bool PressButton(HWND tb, int command) {
    if (!Reachable(tb, TOOLBARCLASSNAMEW)) return false;
    // The caller names a command, but the rectangle is asked for by position, so both lookups are
    // needed. A negative answer to either means no such button, and a disabled or hidden one gets
    // no press.
    auto index = SendMessageW(tb, TB_COMMANDTOINDEX, static_cast<WPARAM>(command), 0);
    auto state = SendMessageW(tb, TB_GETSTATE, static_cast<WPARAM>(command), 0);
    if (index < 0 || state < 0 || !(state & TBSTATE_ENABLED) || (state & TBSTATE_HIDDEN)) return false;
    RECT r{};
    SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    PressAt(tb, Middle(r), 0);
    return true;
}

int ButtonState(HWND tb, int command) {
    return static_cast<int>(SendMessageW(tb, TB_GETSTATE, static_cast<WPARAM>(command), 0));
}

std::u16string ButtonTip(HWND tb, int command) {
    if (!IsWindow(tb) || !IsClass(tb, TOOLBARCLASSNAMEW)) return {};
    return Take(SendMessageW(tb, kUserButtonTip, static_cast<WPARAM>(command), 0));
}

std::u16string ToolTipText(HWND tips, HWND tool, UINT_PTR id) {
    if (!IsWindow(tips) || !IsClass(tips, TOOLTIPS_CLASSW)) return {};
    return Take(SendMessageW(tips, kUserShowTip, reinterpret_cast<WPARAM>(tool), static_cast<LPARAM>(id)));
}

// The drag is a single private message carrying the final position, not a run of mouse moves.
bool DragTrackbar(HWND trackbar, int position) {
    if (!Reachable(trackbar, TRACKBAR_CLASSW)) return false;
    return SendMessageW(trackbar, kUserScroll, TB_THUMBPOSITION, position) != 0;
}

// Positive notches turn the wheel away from the user: 2 gives a delta of 240, -1 gives -120. True
// tells that the message was sent, not that anything scrolled.
bool Wheel(HWND window, int notches) {
    if (!IsWindow(window) || !UserCanReach(window)) return false;
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA), 0);
    return true;
}

bool ClickArrow(HWND ud, bool up) {
    if (!Reachable(ud, UPDOWN_CLASSW)) return false;
    RECT c{};
    GetClientRect(ud, &c);
    // Upright arrows have up in the top half; with UDS_HORZ up is the right half. A 16 by 20
    // control is pressed at (8, 5) for up and (8, 15) for down; a 32 by 16 horizontal one at (24,
    // 8) and (8, 8).
    bool horz = (GetWindowLongPtrW(ud, GWL_STYLE) & UDS_HORZ) != 0;
    LPARAM at;
    if (horz)
        at = MAKELPARAM(up ? c.right * 3 / 4 : c.right / 4, c.bottom / 2);
    else
        at = MAKELPARAM(c.right / 2, up ? c.bottom / 4 : c.bottom * 3 / 4);
    PressAt(ud, at, 0);
    return true;
}

std::u16string StatusText(HWND sb, int part) {
    auto n = SendMessageW(sb, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0);
    // The length is in the low word; the high word tells how the part is drawn and must be masked
    // off. One extra place takes the terminator, and the resize below cuts it away again.
    std::u16string s(static_cast<size_t>(LOWORD(n)) + 1, u'\0');
    SendMessageW(sb, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(s.data()));
    s.resize(LOWORD(n));
    return s;
}

}  // namespace plat::user::script
