// The tab control: one row of tabs laid out from their texts, the
// selection changed by clicks and arrow keys (TCN_SELCHANGING may refuse,
// then TCN_SELCHANGE), item rectangles, hit test and the display area.
#include <algorithm>
#include <vector>

#include "comctl_internal.h"
#include "win/gdi.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

constexpr int kTabHeight = 18;   // one row of tabs
constexpr int kTabPadding = 6;   // either side of a tab's text
constexpr int kRowTop = 2;       // the selected tab grows into it
constexpr int kFirstTab = 2;

struct Tab {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
};

// sel and focus are indices into tabs, or -1 for none. Whatever inserts or removes a tab must
// shift both, or they come to point at a neighbour.
struct TabControl {
    std::vector<Tab> tabs;
    int sel = -1;
    int focus = -1;
    // Zero means not set. The width counts only under the TCS_FIXEDWIDTH style, while a height
    // above zero replaces kTabHeight under any style.
    int fixedWidth = 0;
    int fixedHeight = 0;
    HFONT font = nullptr;
};

// The shared pointer keeps the state alive for as long as a caller holds it, even across a
// notification.
std::shared_ptr<TabControl> TC(HWND h) { return StateOf<TabControl>(h); }

int TabHeight(const TabControl& t) { return t.fixedHeight > 0 ? t.fixedHeight : kTabHeight; }

// Positions are not stored but added up from the first tab on each call, so a changed text moves
// all later tabs with no further work. Text widths 30 and 40 give tabs from 2 to 44 and from 44 to
// 96. An index past the end gives an empty rectangle.
RECT ItemRect(HWND h, const TabControl& t, size_t i) {
    int x = kFirstTab;
    bool fixed = (GetWindowLongPtrW(h, GWL_STYLE) & TCS_FIXEDWIDTH) && t.fixedWidth > 0;
    for (size_t k = 0; k <= i && k < t.tabs.size(); k++) {
        int w = fixed ? t.fixedWidth : TextWidth(t.tabs[k].text) + 2 * kTabPadding;
        if (k == i) return RECT{x, kRowTop, x + w, kRowTop + TabHeight(t)};
        x += w;
    }
    return RECT{};
}

int HitTest(HWND h, const TabControl& t, POINT p) {
    for (size_t i = 0; i < t.tabs.size(); i++) {
        RECT r = ItemRect(h, t, i);
        // Right and bottom edges are outside, so a shared edge belongs to the tab on its right.
        // The plain rectangles are tested, not the larger one painted for the selected tab.
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return static_cast<int>(i);
    }
    return -1;
}

// A user's choice: asks TCN_SELCHANGING (non-zero refuses), then selects
// and tells TCN_SELCHANGE.
void UserSelect(HWND h, int i) {
    auto t = TC(h);
    // Choosing the tab that is already selected stops here, so the owner hears nothing about it.
    if (i < 0 || static_cast<size_t>(i) >= t->tabs.size() || i == t->sel) return;
    if (SendNotify(h, TCN_SELCHANGING)) return;
    // The owner's handler may have added or removed tabs while it was asked, so the state is
    // fetched and the index tested again before it is stored.
    t = TC(h);
    if (static_cast<size_t>(i) >= t->tabs.size()) return;
    // Stored before TCN_SELCHANGE goes out, because owners commonly answer it by asking for
    // TCM_GETCURSEL and must get the new tab.
    t->sel = i;
    t->focus = i;
    InvalidateRect(h, nullptr, TRUE);
    SendNotify(h, TCN_SELCHANGE);
}

// The row of tabs over the body's raised frame. The selected tab stands
// higher and wider than the others and joins the body: the frame's top
// line stays open under it. Buttons (TCS_BUTTONS) have no body; the
// selected one is pushed.
LRESULT Paint(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    // A copy, so the whole paint works from one unchanging set of tabs and one selection.
    TabControl t = *TC(h);
    bool buttons = (GetWindowLongPtrW(h, GWL_STYLE) & TCS_BUTTONS) != 0;
    bool enabled = IsWindowEnabled(h), focus = classic::Focused(h);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    FillSolid(p.dc, p.rc, face);
    LONG rowBottom = kRowTop + TabHeight(t);
    if (!buttons) DrawEdgeRect(p.dc, RECT{0, rowBottom, p.rc.right, p.rc.bottom}, Edge::ButtonRaised);
    SetTextColor(p.dc, GetSysColor(COLOR_BTNTEXT));
    auto tab = [&](size_t i) {
        RECT r = ItemRect(h, t, i);
        bool sel = static_cast<int>(i) == t.sel;
        RECT text = r;
        if (buttons) {
            FillSolid(p.dc, r, face);
            DrawEdgeRect(p.dc, r, sel ? Edge::ButtonPushed : Edge::ButtonRaised);
            // The text moves one pixel right and down along with the pushed edge.
            if (sel) text = RECT{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
        } else {
            if (sel) {
                // Two pixels wider on each side and up to the top of the window. The extra row at
                // the bottom covers the frame's top line: at the usual height a tab from 2 to 44
                // is painted from 0 to 46 and from 0 down to 21, while the frame starts at 20.
                r = RECT{r.left - 2, 0, r.right + 2, rowBottom + 1};
                text.top -= kRowTop;
                text.bottom -= kRowTop;
            }
            FillSolid(p.dc, r, face);
            DrawEdge(p.dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
        }
        classic::DrawText2(p.dc, t.tabs[i].text, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        if (sel && focus) {
            RECT f = text;
            InflateRectBy(f, -3);
            DrawFocusRect(p.dc, &f);
        }
    };
    // The selected tab last: it overlaps its neighbours.
    for (size_t i = 0; i < t.tabs.size(); i++)
        if (static_cast<int>(i) != t.sel) tab(i);
    // With no selection sel is -1, and the test keeps that from being turned into a huge index.
    if (t.sel >= 0 && static_cast<size_t>(t.sel) < t.tabs.size()) tab(static_cast<size_t>(t.sel));
    return 0;
}

}  // namespace

namespace plat::user_impl::comctl {

LRESULT CALLBACK TabProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: TC(h); return 0;
        case TCM_GETITEMCOUNT: return static_cast<LRESULT>(TC(h)->tabs.size());
        case TCM_INSERTITEMW: {
            auto* in = reinterpret_cast<const TCITEMW*>(lParam);
            auto t = TC(h);
            if (!in || static_cast<INT_PTR>(wParam) < 0) return -1;
            Tab tab;
            if (in->mask & TCIF_TEXT) tab.text = TextOf(in->pszText);
            if (in->mask & TCIF_IMAGE) tab.image = in->iImage;
            if (in->mask & TCIF_PARAM) tab.param = in->lParam;
            // A new tab starts with no state, so only the bits named in the mask can be set.
            if (in->mask & TCIF_STATE) tab.state = in->dwState & in->dwStateMask;
            // An index past the end appends: 9 with three tabs becomes 3, and 3 is what the caller
            // gets back.
            int at = std::min(static_cast<int>(wParam), static_cast<int>(t->tabs.size()));
            t->tabs.insert(t->tabs.begin() + at, std::move(tab));
            // An insert at or before the selected tab pushes it along, so its index follows: sel 1
            // with an insert at 1 becomes 2. When a deletion has left nothing selected, the next
            // insert selects tab 0, whatever its own position. No notification is sent for either.
            if (t->sel < 0) t->sel = 0;  // the first tab is selected
            else if (t->sel >= at) t->sel++;
            if (t->focus < 0) t->focus = t->sel;
            else if (t->focus >= at) t->focus++;
            InvalidateRect(h, nullptr, TRUE);
            return at;
        }
        case TCM_SETITEMW:
        case TCM_GETITEMW: {
            auto* it = reinterpret_cast<TCITEMW*>(lParam);
            auto t = TC(h);
            // wParam is unsigned, so a negative index arrives as a huge one and is refused by the
            // same test.
            if (!it || wParam >= t->tabs.size()) return FALSE;
            Tab& tab = t->tabs[wParam];
            if (msg == TCM_SETITEMW) {
                if (it->mask & TCIF_TEXT) tab.text = TextOf(it->pszText);
                if (it->mask & TCIF_IMAGE) tab.image = it->iImage;
                if (it->mask & TCIF_PARAM) tab.param = it->lParam;
                // Bits outside the mask keep their value: state 5 with mask 4 and new state 0
                // becomes 1.
                if (it->mask & TCIF_STATE) tab.state = (tab.state & ~it->dwStateMask) | (it->dwState & it->dwStateMask);
                InvalidateRect(h, nullptr, TRUE);
            } else {
                if (it->mask & TCIF_TEXT) CopyText(tab.text, it->pszText, it->cchTextMax);
                if (it->mask & TCIF_IMAGE) it->iImage = tab.image;
                if (it->mask & TCIF_PARAM) it->lParam = tab.param;
                if (it->mask & TCIF_STATE) it->dwState = tab.state & it->dwStateMask;
            }
            return TRUE;
        }
        case TCM_DELETEITEM: {
            auto t = TC(h);
            if (wParam >= t->tabs.size()) return FALSE;
            int i = static_cast<int>(wParam);
            t->tabs.erase(t->tabs.begin() + i);
            // The selection goes with its tab; a later one moves up.
            if (t->sel == i) t->sel = -1;
            else if (t->sel > i) t->sel--;
            // This relies on sel being renumbered already. With sel 2 and focus 1, deleting tab 1
            // makes sel 1, and focus then takes that 1; if the deleted tab had both, both end at
            // -1.
            if (t->focus == i) t->focus = t->sel;
            else if (t->focus > i) t->focus--;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case TCM_DELETEALLITEMS: {
            auto t = TC(h);
            t->tabs.clear();
            t->sel = t->focus = -1;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case TCM_GETCURSEL: return TC(h)->sel;
        case TCM_SETCURSEL: {
            // Silent, as for the other controls' programmatic selection.
            auto t = TC(h);
            // An index out of range, -1 included, leaves the selection as it was, so this message
            // cannot clear it.
            if (wParam >= t->tabs.size()) return -1;
            int old = t->sel;
            t->sel = t->focus = static_cast<int>(wParam);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case TCM_GETCURFOCUS: return TC(h)->focus;
        // Unlike TCM_SETCURSEL this goes the user's way, so the owner is notified and may refuse.
        case TCM_SETCURFOCUS: UserSelect(h, static_cast<int>(wParam)); return 0;
        case TCM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            auto t = TC(h);
            if (!r || wParam >= t->tabs.size()) return FALSE;
            *r = ItemRect(h, *t, wParam);
            return TRUE;
        }
        case TCM_HITTEST: {
            auto* hi = reinterpret_cast<TCHITTESTINFO*>(lParam);
            if (!hi) return -1;
            int i = HitTest(h, *TC(h), hi->pt);
            hi->flags = i >= 0 ? TCHT_ONITEMLABEL : TCHT_NOWHERE;
            return i;
        }
        case TCM_ADJUSTRECT: {
            // The display area: inside the border, below the row of tabs.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return 0;
            int top = kRowTop + TabHeight(*TC(h)) + 2;
            // Non-zero wParam turns a display area into the window rectangle around it, zero does
            // the reverse, so the two branches must stay exact opposites. At the usual height top
            // is 22, and a window of 0, 0, 200, 100 has the display area 4, 22, 196, 96.
            if (wParam) {
                r->left -= 4;
                r->right += 4;
                r->top -= top;
                r->bottom += 4;
            } else {
                r->left += 4;
                r->right -= 4;
                r->top += top;
                r->bottom -= 4;
            }
            return 0;
        }
        case TCM_SETITEMSIZE: {
            auto t = TC(h);
            // Taken before the new size overwrites it. The width is 0 if none was set, but the
            // height is the one in use. Setting zeros goes back to widths from the texts and the
            // usual height.
            LRESULT old = MAKELRESULT(t->fixedWidth, TabHeight(*t));
            t->fixedWidth = LOWORD(lParam);
            t->fixedHeight = HIWORD(lParam);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case TCM_GETROWCOUNT: return 1;
        case TCM_SETITEMEXTRA: return TRUE;
        case TCM_GETIMAGELIST:
        case TCM_SETIMAGELIST: return 0;
        case WM_SETFONT: TC(h)->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(TC(h)->font);
        // Without this a dialog would take the arrow keys for moving between its controls, and
        // WM_KEYDOWN below would not see them.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            // The casts keep the sign: a low word of 0xFFFF is x -1, left of the window, not
            // 65535.
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            int i = HitTest(h, *TC(h), p);
            if (msg == WM_LBUTTONDOWN) {
                if (i >= 0 && !(GetWindowLongPtrW(h, GWL_STYLE) & TCS_FOCUSNEVER) && GetFocus() != h) SetFocus(h);
                if (i >= 0) UserSelect(h, i);
            }
            // The click is told after any change of selection, and also when it hit no tab. A
            // right click only notifies; it moves neither focus nor selection.
            if (IsWindow(h)) SendNotify(h, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_RCLICK);
            return 0;
        }
        case WM_KEYDOWN: {
            NMTCKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wParam);
            // The owner hears of the key before it acts. Its handler may close the window or
            // change the tabs, so the state is read only afterwards.
            SendNotify(h, TCN_KEYDOWN, &kd.hdr);
            if (!IsWindow(h)) return 0;
            auto t = TC(h);
            int n = static_cast<int>(t->tabs.size());
            if (!n) return 0;
            int to = t->sel;
            if (wParam == VK_LEFT || wParam == VK_UP) to--;
            else if (wParam == VK_RIGHT || wParam == VK_DOWN) to++;
            else if (wParam == VK_HOME) to = 0;
            else if (wParam == VK_END) to = n - 1;
            else return 0;
            // The ends do not wrap: Right on the last of three tabs gives 3, clamped to 2, which
            // UserSelect drops as no change. With nothing selected, Left and Right both lead to
            // tab 0.
            UserSelect(h, std::clamp(to, 0, n - 1));
            return 0;
        }
        case WM_SETFOCUS:
        // The focus rectangle is painted only while the control has the focus, so gaining or
        // losing it needs a repaint.
        case WM_KILLFOCUS: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return Paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl
