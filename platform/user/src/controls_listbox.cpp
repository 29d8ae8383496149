// List boxes, and their painting (with the item drawing dropped lists use too).
#include "controls_internal.h"

namespace plat::user_impl {

// ---- List boxes ----

static bool MultiSel(DWORD style) { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Counts the whole items that fit in the client height. A box 100 high with 16-high items gives
// 100 / 16 = 6. The result is at least 1, because ItemRect divides by it and Page Up and Page Down
// step by it. It uses the common item height, not the height of single items.
static int ItemsPerColumn(HWND h, const ListModel& m) {
    RECT r{};
    GetClientRect(h, &r);
    return std::max<int>(1, r.bottom / static_cast<int>(std::max<UINT>(1, m.itemHeight)));
}

// Gives the client rectangle of an item relative to the top item, so items scrolled off above or
// to the left get negative coordinates. It returns false and leaves *out untouched for an index
// outside the list. Painting, hit testing and LB_GETITEMRECT share it, so a layout change here
// reaches them all.
static bool ItemRect(HWND h, const ListModel& m, int index, RECT* out) {
    if (!m.Valid(static_cast<WPARAM>(index))) return false;
    RECT c{};
    GetClientRect(h, &c);
    if (StyleOf(h) & LBS_MULTICOLUMN) {
        int per = ItemsPerColumn(h, m);
        int cw = m.columnWidth > 0 ? m.columnWidth : std::max<int>(1, c.right);
        // Columns fill from top to bottom. With 5 items a column, a column width of 80 and top
        // item 5, item 12 lies in column 12 / 5 - 1 = 1, row 12 % 5 = 2, so its left edge is at
        // 80.
        int topCol = m.top / per;
        int col = index / per - topCol, row = index % per;
        *out = RECT{col * cw, row * static_cast<int>(m.itemHeight), (col + 1) * cw,
                    (row + 1) * static_cast<int>(m.itemHeight)};
        return true;
    }
    // A single column adds up the height of each item, since heights can differ. With 16-high
    // items and top item 2, item 4 starts at 32 and item 0 at -32.
    int y = 0;
    if (index >= m.top)
        for (int i = m.top; i < index; i++) y += static_cast<int>(m.items[i].height);
    else
        for (int i = index; i < m.top; i++) y -= static_cast<int>(m.items[i].height);
    *out = RECT{0, y, c.right, y + static_cast<int>(m.items[index].height)};
    return true;
}

// Searches from the top item down and gives -1 when the point is on no item. The right and bottom
// edges don't count as inside, so a point on the border of two items belongs to the later one
// alone.
static int ItemFromPoint(HWND h, const ListModel& m, POINT p) {
    for (int i = m.top; i < static_cast<int>(m.items.size()); i++) {
        RECT r;
        if (ItemRect(h, m, i, &r) && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

// A user's selection of an item: the selection changes and LBN_SELCHANGE
// tells the parent (LBS_NOTIFY).
static void UserSelect(HWND h, ListModel& m, int index, DWORD style) {
    if (!m.Valid(static_cast<WPARAM>(index))) return;
    if (MultiSel(style)) {
        m.items[index].selected = !m.items[index].selected;
        m.cur = index;
    } else {
        m.cur = index;
    }
    InvalidateRect(h, nullptr, FALSE);
    // The notice goes last: the state is already updated when the parent asks for it, and nothing
    // here uses the model after the parent has run.
    if (style & LBS_NOTIFY) Notify(h, LBN_SELCHANGE);
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    auto data = Data<ListBoxData>(h);
    ListModel& m = data->m;
    // Messages with a shared code are answered by ListMessage and never reach the switch below, so
    // a case added there for one of them would have no effect.
    int shared = SharedCode(msg, false);
    if (shared >= 0) {
        bool handled;
        LRESULT r = ListMessage(h, m, ODT_LISTBOX, static_cast<UINT>(shared), wParam, lParam, handled);
        if (shared <= 3) InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            // These flags are taken from the style once, at creation. The multiple selection and
            // LBS_NOTIFY tests use the style read afresh for each message.
            m.ownerDrawn = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
            // An owner-drawn box holds strings only if it asks for them with LBS_HASSTRINGS; other
            // boxes hold them regardless of that style.
            m.hasStrings = !m.ownerDrawn || (style & LBS_HASSTRINGS);
            m.sorted = (style & LBS_SORT) != 0;
            m.variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
            if (style & LBS_OWNERDRAWFIXED) m.itemHeight = MeasureItem(h, ODT_LISTBOX, 0, kItemHeight, 0);
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_SETCURSEL:
            if (MultiSel(style)) return LB_ERR;
            // An index outside the list, -1 included, clears the selection and answers LB_ERR. No
            // LBN_SELCHANGE is sent, as only UserSelect sends it.
            m.cur = m.Valid(wParam) ? static_cast<int>(wParam) : -1;
            InvalidateRect(h, nullptr, FALSE);
            return m.cur == -1 ? LB_ERR : m.cur;
        case LB_GETCURSEL: return MultiSel(style) ? m.cur : m.cur;
        case LB_SETSEL: {
            if (!MultiSel(style)) return LB_ERR;
            int i = static_cast<int>(lParam);
            // Index -1 sets or clears every item and leaves the current item where it was; a
            // single index also becomes the current item.
            if (i == -1) {
                for (auto& it : m.items) it.selected = wParam != 0;
            } else if (m.Valid(static_cast<WPARAM>(i))) {
                m.items[i].selected = wParam != 0;
                m.cur = i;
            } else {
                return LB_ERR;
            }
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case LB_GETSEL:
            if (!m.Valid(wParam)) return LB_ERR;
            // With multiple selection each item has its own flag. With single selection m.cur is
            // the selection, and the flags are not consulted.
            return MultiSel(style) ? m.items[wParam].selected : (m.cur == static_cast<int>(wParam));
        case LB_GETSELCOUNT: {
            if (!MultiSel(style)) return LB_ERR;
            return std::count_if(m.items.begin(), m.items.end(), [](const Item& i) { return i.selected; });
        }
        case LB_GETSELITEMS: {
            if (!MultiSel(style) || !lParam) return LB_ERR;
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            // wParam is the room in the caller's array, so the loop stops when it is full. With
            // items 1, 4 and 6 selected and room for 2, it writes 1 and 4 and returns 2.
            for (int i = 0; i < static_cast<int>(m.items.size()) && n < static_cast<int>(wParam); i++)
                if (m.items[i].selected) out[n++] = i;
            return n;
        }
        case LB_SELECTSTRING: {
            int i = m.Find(static_cast<int>(wParam), lParam, false);
            if (i == LB_ERR) return LB_ERR;
            // With multiple selection the match joins the selected items and the current item
            // stays; with single selection it replaces the selection.
            if (MultiSel(style))
                m.items[i].selected = true;
            else
                m.cur = i;
            InvalidateRect(h, nullptr, FALSE);
            return i;
        }
        case LB_SETITEMHEIGHT:
            // Heights from 1 to 255 are accepted; zero would leave items with no area to paint or
            // hit.
            if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
            if (m.variable) {
                if (!m.Valid(wParam)) return LB_ERR;
                m.items[wParam].height = LOWORD(lParam);
            } else {
                m.itemHeight = LOWORD(lParam);
                // The common height is copied into each item because ItemRect adds up item heights
                // in a single column, while ItemsPerColumn and the multicolumn layout read
                // m.itemHeight. Both must agree.
                for (auto& it : m.items) it.height = m.itemHeight;
            }
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case LB_GETITEMHEIGHT:
            if (m.variable) return m.Valid(wParam) ? m.items[wParam].height : LB_ERR;
            return m.itemHeight;
        case LB_GETITEMRECT:
            if (!lParam) return LB_ERR;
            return ItemRect(h, m, static_cast<int>(wParam), reinterpret_cast<LPRECT>(lParam)) ? LB_OKAY : LB_ERR;
        case LB_SETTOPINDEX:
            // Index 0 is let through even when the list is empty, so that resetting the scroll
            // position works there too.
            if (!m.Valid(wParam) && wParam != 0) return LB_ERR;
            m.top = static_cast<int>(wParam);
            InvalidateRect(h, nullptr, TRUE);
            return LB_OKAY;
        case LB_GETTOPINDEX: return m.top;
        case LB_SETCOLUMNWIDTH: m.columnWidth = static_cast<int>(wParam); InvalidateRect(h, nullptr, TRUE); return 0;
        case LB_SETCARETINDEX:
            if (!m.Valid(wParam)) return LB_ERR;
            // With single selection the same field holds the selection, so moving the caret would
            // change what is selected; the message then succeeds without effect.
            if (MultiSel(style)) m.cur = static_cast<int>(wParam);
            return LB_OKAY;
        case LB_GETCARETINDEX: return std::max(m.cur, 0);
        case LB_SETTABSTOPS: return TRUE;
        case LB_ITEMFROMPOINT: {
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            int i = ItemFromPoint(h, m, p);
            // A high word of 1 says the point is on no item, and the low word then names the last
            // item. With 5 items that is 4, and with none it is 0.
            if (i < 0) return MAKELONG(m.items.empty() ? 0 : m.items.size() - 1, 1);
            return MAKELONG(i, 0);
        }
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            // A click below the last item gives -1, which UserSelect rejects, so the selection
            // stays and the parent hears nothing.
            UserSelect(h, m, ItemFromPoint(h, m, p), style);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            // The first click of the pair has already selected the item through WM_LBUTTONDOWN, so
            // only the notice is left to send.
            if (style & LBS_NOTIFY) Notify(h, LBN_DBLCLK);
            return 0;
        case kUserChoose:
            SetFocus(h);
            UserSelect(h, m, static_cast<int>(wParam), style);
            // A nonzero lParam asks for a double click after the selection. The parent may destroy
            // the box while it handles LBN_SELCHANGE, hence the IsWindow test before the second
            // notice.
            if (lParam && (style & LBS_NOTIFY) && IsWindow(h)) Notify(h, LBN_DBLCLK);
            return 0;
        case WM_KEYDOWN: {
            // -2 means that no target is chosen yet. The parent's answer to WM_VKEYTOITEM is read
            // as follows: -2 means it did all the work, zero or more names the item to select, and
            // -1 leaves the key to the switch below.
            int target = -2;
            if (style & LBS_WANTKEYBOARDINPUT) {
                LRESULT r = SendMessageW(ParentOf(h), WM_VKEYTOITEM, MAKEWPARAM(wParam, std::max(m.cur, 0)),
                                         reinterpret_cast<LPARAM>(h));
                if (r == -2) return 0;
                if (r >= 0) target = static_cast<int>(r);
            }
            int n = static_cast<int>(m.items.size());
            if (target == -2 && n) {
                // With nothing current, cur is -1. Down then gives min(0, n - 1) = 0 and Up gives
                // max(-2, 0) = 0, so both start at the first item.
                int cur = m.cur;
                switch (wParam) {
                    case VK_DOWN: target = std::min(cur + 1, n - 1); break;
                    case VK_UP: target = std::max(cur - 1, 0); break;
                    case VK_HOME: target = 0; break;
                    case VK_END: target = n - 1; break;
                    case VK_NEXT: target = std::min(cur + ItemsPerColumn(h, m), n - 1); break;
                    case VK_PRIOR: target = std::max(cur - ItemsPerColumn(h, m), 0); break;
                    case VK_SPACE: if (MultiSel(style)) target = std::max(cur, 0); break;
                    default: break;
                }
            }
            // With single selection a key that stays on the current item, such as Down on the last
            // one, sends no notice. Multiple selection must let the same item through, or Space
            // could not toggle it.
            if (target >= 0 && (target != m.cur || MultiSel(style))) UserSelect(h, m, target, style);
            return 0;
        }
        case WM_CHAR: {
            // Without strings there is nothing to search, so the parent picks the item; a negative
            // answer or an index outside the list selects nothing.
            if ((style & LBS_WANTKEYBOARDINPUT) && !m.hasStrings) {
                LRESULT r = SendMessageW(ParentOf(h), WM_CHARTOITEM, MAKEWPARAM(wParam, std::max(m.cur, 0)),
                                         reinterpret_cast<LPARAM>(h));
                if (r >= 0 && m.Valid(static_cast<WPARAM>(r))) UserSelect(h, m, static_cast<int>(r), style);
                return 0;
            }
            if (!m.hasStrings) return 0;
            WCHAR key[2] = {static_cast<WCHAR>(wParam), 0};
            int i = m.Find(m.cur, reinterpret_cast<LPARAM>(key), false);
            // A match on the current item is dropped: it would repeat LBN_SELCHANGE or, with
            // multiple selection, toggle the item.
            if (i >= 0 && i != m.cur) UserSelect(h, m, i, style);
            return 0;
        }
        case WM_SETFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_KILLFOCUS);
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintListBox(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

using namespace classic;

// What a list box draws for an item: owner-drawn items by their owner,
// text items with the selection in the highlight colours.
void DrawListItem(HWND h, HDC dc, const ListModel& m, int i, const RECT& r, UINT type, bool selected,
                         bool focus, bool enabled, UINT extraState) {
    if (m.ownerDrawn) {
        DRAWITEMSTRUCT di{};
        di.CtlType = type;
        di.CtlID = IdOf(h);
        di.itemID = static_cast<UINT>(i);
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = (selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED) | extraState;
        di.hwndItem = h;
        di.hDC = dc;
        di.rcItem = r;
        // An index outside the list, such as -1, reaches the owner as an itemID of 0xFFFFFFFF with
        // itemData 0.
        di.itemData = m.Valid(static_cast<WPARAM>(i)) ? m.items[i].data : 0;
        SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    // For an index outside the list the text is that of the window itself.
    const std::u16string text = m.Valid(static_cast<WPARAM>(i)) ? m.items[i].text : GetText(h);
    COLORREF oldText = GetTextColor(dc);
    if (selected) {
        FillSolid(dc, r, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    int mode = SetBkMode(dc, TRANSPARENT);
    RECT t{r.left + 2, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetBkMode(dc, mode);
    // The colour and background mode are put back because the same DC goes on to draw the next
    // item, which must not inherit the highlight or grey text.
    SetTextColor(dc, oldText);
    if (focus) DrawFocusRect(dc, &r);
}

LRESULT PaintListBox(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h);
    auto data = Data<ListBoxData>(h);
    const ListModel& m = data->m;
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORLISTBOX);
    FillRect(p.dc, &p.rc, bg);
    for (int i = m.top; i < static_cast<int>(m.items.size()); i++) {
        RECT r;
        if (!ItemRect(h, m, i, &r)) continue;
        // In a single column all later items lie lower still, so the loop can end. With several
        // columns the next item may start at the top of a new column, so it must go on.
        if (r.top >= p.rc.bottom || r.left >= p.rc.right) {
            if (!(style & LBS_MULTICOLUMN)) break;
            continue;
        }
        bool selected = MultiSel(style) ? m.items[i].selected : m.cur == i;
        // With nothing current, the focus rectangle goes on the top item, so the user can still
        // see where the focus is.
        DrawListItem(h, p.dc, m, i, r, ODT_LISTBOX, selected, focus && (m.cur == i || (m.cur < 0 && i == m.top)),
                     enabled, 0);
    }
    // An empty owner-drawn box has no item to carry the focus, so the owner is asked to draw it
    // with itemID -1, in a rectangle one item high.
    if (m.items.empty() && focus && m.ownerDrawn) {
        RECT r{0, 0, p.rc.right, static_cast<LONG>(m.itemHeight)};
        DRAWITEMSTRUCT di{ODT_LISTBOX, IdOf(h), static_cast<UINT>(-1), ODA_FOCUS, ODS_FOCUS, h, p.dc, r, 0};
        SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    }
    return 0;
}

}  // namespace plat::user_impl
