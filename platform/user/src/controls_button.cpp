// Buttons: push buttons, check boxes, radio buttons, group boxes and
// owner-drawn buttons, and their painting.
#include "controls_internal.h"

namespace plat::user_impl {

// ---- Buttons ----

// An owner-drawn button draws the change at once (ODA_SELECT, ODA_FOCUS);
// the others paint again.
static void DrawOwnerButton(HWND h, HDC dc, UINT action);
// Other types only mark their area and wait for WM_PAINT; an owner-drawn button has its parent
// draw before this returns, so the parent learns from the action which part of the state changed.
static void ButtonChanged(HWND h, UINT action) {
    if ((StyleOf(h) & BS_TYPEMASK) != BS_OWNERDRAW) {
        InvalidateRect(h, nullptr, FALSE);
        return;
    }
    // A hidden button sends no WM_DRAWITEM. Once it shows, PaintButton asks for the whole button
    // with ODA_DRAWENTIRE, so no state is lost.
    if (!IsWindowVisible(h)) return;
    HDC dc = GetDC(h);
    DrawOwnerButton(h, dc, action);
    ReleaseDC(h, dc);
}

// The one place where a completed click, by mouse, Space or BM_CLICK, takes effect. The automatic
// types change their mark before BN_CLICKED goes out, so a parent that asks BM_GETCHECK in its
// handler gets the new state. BS_CHECKBOX, BS_RADIOBUTTON and BS_3STATE keep their mark until
// someone sends BM_SETCHECK.
static void ButtonClicked(HWND h) {
    auto d = Data<ButtonData>(h);
    DWORD type = StyleOf(h) & BS_TYPEMASK;
    switch (type) {
        case BS_AUTOCHECKBOX: d->check = d->check ? BST_UNCHECKED : BST_CHECKED; break;
        // Cycles unchecked 0, checked 1, indeterminate 2 and back: (2 + 1) % 3 = 0.
        case BS_AUTO3STATE: d->check = (d->check + 1) % 3; break;
        case BS_AUTORADIOBUTTON:
            // The others are cleared by message, so each one's own window procedure stores the
            // change and repaints. Members of the group that are not automatic radio buttons keep
            // their mark.
            for (HWND o : GroupMembers(h))
                if (o != h && (StyleOf(o) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(o, BM_SETCHECK, BST_UNCHECKED, 0);
            d->check = BST_CHECKED;
            break;
        default: break;
    }
    // A push button has no mark to redraw, and its release was already shown by ButtonChanged
    // before this was called.
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) InvalidateRect(h, nullptr, FALSE);
    // A click on a radio button that is already checked is still a click.
    Notify(h, BN_CLICKED);
}

// Mouse and keyboard share one protocol: a press sets pushed, a release clears it and calls
// ButtonClicked only if it was set. Whatever clears pushed in between, such as losing the focus,
// therefore cancels the click.
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    DWORD type = style & BS_TYPEMASK;
    bool checkable = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
                     type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
    switch (msg) {
        case WM_GETDLGCODE:
            switch (type) {
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON:
                case BS_OWNERDRAW:
                case BS_PUSHBOX: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        case BM_GETCHECK: return checkable ? Data<ButtonData>(h)->check : 0;
        case BM_SETCHECK:
            if (checkable) {
                UINT v = static_cast<UINT>(wParam);
                // Only the three-state types can hold BST_INDETERMINATE: sent to a
                // BS_AUTOCHECKBOX, 2 is stored as 1.
                if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
                Data<ButtonData>(h)->check = v & 3;
                InvalidateRect(h, nullptr, FALSE);
            }
            return 0;
        // The mark sits in the low two bits and the flags above it: checked (1), pushed (4) and
        // focused (8) together give 13.
        case BM_GETSTATE: {
            auto d = Data<ButtonData>(h);
            return (checkable ? d->check : 0) | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
        }
        // Changes the pushed look without focus, capture or notification. The flag is the same one
        // a real press sets, so a button-up that follows counts as a click.
        case BM_SETSTATE:
            Data<ButtonData>(h)->pushed = wParam != 0;
            ButtonChanged(h, ODA_SELECT);
            return 0;
        case BM_SETSTYLE:
            SetStyleBits(h, 0xFFFF, static_cast<DWORD>(wParam));
            if (LOWORD(lParam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_CLICK:
            // Sent messages reach a disabled window too, so the test has to be made here.
            if (!IsWindowEnabled(h)) return 0;
            // Runs the same path as the mouse, with focus, capture and redraw, at point (0, 0). A
            // group box ignores the press, so its release does nothing either.
            SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(h, WM_LBUTTONUP, 0, 0);
            return 0;
        // The former handle goes back to the caller; the button does not delete it.
        case BM_SETIMAGE: return reinterpret_cast<LRESULT>(std::exchange(Data<ButtonData>(h)->image, reinterpret_cast<HANDLE>(lParam)));
        case BM_GETIMAGE: return reinterpret_cast<LRESULT>(Data<ButtonData>(h)->image);
        case WM_LBUTTONDBLCLK:
            // These buttons report the second press as BN_DBLCLK and leave pushed false, so the
            // release that follows is ignored. For the others it falls through as an ordinary
            // press, and two quick clicks toggle a check box twice.
            if ((style & BS_NOTIFY) || type == BS_OWNERDRAW || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                Notify(h, BN_DBLCLK);
                return 0;
            }
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            if (type == BS_GROUPBOX) return 0;
            // SetFocus sends its messages before it returns, so the focus handlers have run by the
            // time the press is recorded.
            SetFocus(h);
            // With the capture the release arrives here even when the mouse has left the button;
            // without it pushed could stay set.
            SetCapture(h);
            Data<ButtonData>(h)->pushed = true;
            ButtonChanged(h, ODA_SELECT);
            return 0;
        case WM_LBUTTONUP: {
            auto d = Data<ButtonData>(h);
            // A release without a press of this button, for instance after the focus was lost in
            // between, is no click.
            if (!d->pushed) return 0;
            d->pushed = false;
            ReleaseCapture();
            ButtonChanged(h, ODA_SELECT);
            RECT r;
            GetClientRect(h, &r);
            // Under capture the point may lie left of or above the button, so the words are read
            // as signed: 0xFFFF is -1.
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            // The size counts as at least 1 by 1, so that BM_CLICK's point (0, 0) still hits a
            // button with an empty client area.
            if (p.x >= 0 && p.y >= 0 && p.x < std::max<LONG>(r.right, 1) && p.y < std::max<LONG>(r.bottom, 1))
                ButtonClicked(h);
            return 0;
        }
        case WM_KEYDOWN:
            // Space only presses here; the click comes with the key's release.
            if (wParam == VK_SPACE && type != BS_GROUPBOX) {
                Data<ButtonData>(h)->pushed = true;
                ButtonChanged(h, ODA_SELECT);
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE) {
                auto d = Data<ButtonData>(h);
                // False when the focus left while Space was down: WM_KILLFOCUS cleared it, and no
                // click follows.
                if (d->pushed) {
                    d->pushed = false;
                    ButtonChanged(h, ODA_SELECT);
                    ButtonClicked(h);
                }
                return 0;
            }
            break;
        case WM_SETFOCUS:
            Data<ButtonData>(h)->focused = true;
            DialogFocusMoved(h, h);
            if (style & BS_NOTIFY) Notify(h, BN_SETFOCUS);
            ButtonChanged(h, ODA_FOCUS);
            return 0;
        case WM_KILLFOCUS: {
            auto d = Data<ButtonData>(h);
            d->focused = false;
            DialogFocusMoved(h, reinterpret_cast<HWND>(wParam));
            // Drops a press that is still held, so that its release elsewhere or later does not
            // click.
            d->pushed = false;
            if (style & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
            ButtonChanged(h, ODA_FOCUS);
            return 0;
        }
    }
    return PaintedDefault(h, msg, wParam, lParam, PaintButton);
}

using namespace classic;

static void DrawOwnerButton(HWND h, HDC dc, UINT action) {
    auto d = Data<ButtonData>(h);
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_BUTTON;
    di.CtlID = IdOf(h);
    di.itemAction = action;
    // The focus is asked of the system here, not taken from d->focused. A pushed, enabled button
    // with the focus gives ODS_SELECTED | ODS_FOCUS, 0x11.
    di.itemState = (d->pushed ? ODS_SELECTED : 0) | (Focused(h) ? ODS_FOCUS : 0) | (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
    di.hwndItem = h;
    di.hDC = dc;
    GetClientRect(h, &di.rcItem);
    SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// The types part ways in order: owner-drawn, group box, push button, then check boxes and radio
// buttons. Painting's destructor calls EndPaint on every return, the early ones included.
LRESULT PaintButton(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = style & BS_TYPEMASK;
    auto d = Data<ButtonData>(h);
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    std::u16string text = GetText(h);
    if (type == BS_OWNERDRAW) {
        DrawOwnerButton(h, p.dc, ODA_DRAWENTIRE);
        return 0;
    }
    bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX;
    HBRUSH bg = ControlBrush(h, p.dc, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    UINT prefix = 0;
    if (type == BS_GROUPBOX) {
        // The frame runs through the middle of the text; only the text's
        // background is filled, the inside shows what lies under it.
        LONG lh = LineHeight(p.dc);
        // With a line height of 16 and the top at 0, the frame's upper edge lies at 8.
        RECT frame{p.rc.left, p.rc.top + lh / 2, p.rc.right, p.rc.bottom};
        DrawEdgeRect(p.dc, frame, Edge::Etched);
        if (!text.empty()) {
            RECT t{p.rc.left + 8, p.rc.top, p.rc.right - 8, p.rc.top + lh};
            RECT calc = t;
            DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
            // The frame is already drawn, and this strip cuts the gap for the text. Text 40 wide
            // starting at 8 ends at 48, so the gap runs from 6 to 50; the minimum keeps a long
            // text from wiping out the right corner.
            RECT back{t.left - 2, t.top, std::min(t.right, calc.right + 2), t.bottom};
            FillRect(p.dc, &back, bg);
            DrawText2(p.dc, text, t, DT_LEFT | DT_SINGLELINE | prefix, enabled);
        }
        return 0;
    }
    FillRect(p.dc, &p.rc, bg);
    if (push) {
        RECT r = p.rc;
        if (type == BS_DEFPUSHBUTTON) {
            FrameRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME));
            // The default button's extra frame takes one pixel, so the normal edge moves inside
            // it.
            InflateRectBy(r, -1);
        }
        if (d->pushed) {
            FrameRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW));
        } else {
            DrawEdgeRect(p.dc, r, Edge::ButtonRaised);
        }
        RECT t = p.rc;
        // The content shifts one pixel right and down, which makes the button look pressed.
        if (d->pushed) OffsetRectBy(t, 1, 1);
        if (d->image && (style & (BS_BITMAP | BS_ICON)))
            DrawBitmapCentred(p.dc, d->image, t);
        else
            DrawText2(p.dc, text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        if (focus) {
            RECT f = p.rc;
            InflateRectBy(f, -4);
            DrawFocusRect(p.dc, &f);
        }
        return 0;
    }
    // Check boxes and radio buttons: the mark at the left, text beside it.
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    LONG size = 13;
    // Centres the 13-pixel mark: in a height of 21 it starts at 4 and ends at 17.
    LONG top = p.rc.top + (p.rc.bottom - p.rc.top - size) / 2;
    RECT box{p.rc.left, top, p.rc.left + size, top + size};
    if (style & BS_LEFTTEXT) box = RECT{p.rc.right - size, top, p.rc.right, top + size};
    COLORREF face = GetSysColor(d->pushed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW);
    COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (radio) {
        // A circle: shadow above, highlight below, the dot when checked.
        HBRUSH fill = CreateSolidBrush(face);
        HPEN outer = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ ob = SelectObject(p.dc, fill), op = SelectObject(p.dc, outer);
        Ellipse(p.dc, box.left, box.top, box.right - 1, box.bottom - 1);
        // The old brush and pen go back first, because GDI objects must not be deleted while
        // selected into a DC.
        SelectObject(p.dc, ob);
        SelectObject(p.dc, op);
        DeleteObject(fill);
        DeleteObject(outer);
        if (d->check == BST_CHECKED) {
            HBRUSH dot = CreateSolidBrush(ink);
            // Without a pen the ellipse has no outline, so the dot takes its colour from the brush
            // alone.
            HGDIOBJ nullPen = SelectObject(p.dc, GetStockObject(NULL_PEN));
            ob = SelectObject(p.dc, dot);
            Ellipse(p.dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
            SelectObject(p.dc, ob);
            SelectObject(p.dc, nullPen);
            DeleteObject(dot);
        }
    } else {
        RECT b = box;
        DrawEdgeRect(p.dc, b, Edge::Sunken);
        InflateRectBy(b, -2);
        FillSolid(p.dc, b, face);
        if (d->check) {
            COLORREF mark = d->check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : ink;
            // The tick: three rows thick, down to the right then up.
            for (int i = 0; i < 7; i++) {
                // For i from 0 to 6 the column starts 3, 4, 5, 6, 5, 4, 3 pixels below b.top, so
                // the tick turns at the fourth column and fits the 9-pixel inside of the box.
                LONG x = b.left + 1 + i, y = i < 3 ? b.top + 3 + i : b.top + 7 - (i - 2);
                FillSolid(p.dc, RECT{x, y, x + 1, y + 3}, mark);
            }
        }
    }
    RECT t = p.rc;
    if (style & BS_LEFTTEXT)
        t.right = box.left - 4;
    else
        t.left = box.right + 4;
    UINT flags = DT_SINGLELINE | DT_VCENTER | ((style & BS_MULTILINE) ? DT_WORDBREAK : 0);
    // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text gives up both and starts
    // at the top.
    if (style & BS_MULTILINE) flags &= ~static_cast<UINT>(DT_SINGLELINE | DT_VCENTER);
    DrawText2(p.dc, text, t, flags, enabled);
    if (focus && !text.empty()) {
        RECT calc = t;
        // Measures without DT_VCENTER; only the size is wanted, and the centring is worked out
        // below.
        DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &calc, (flags & ~DT_VCENTER) | DT_CALCRECT);
        LONG h2 = calc.bottom - calc.top;
        RECT f{t.left - 1, t.top + (t.bottom - t.top - h2) / 2 - 1, calc.right + 1,
               t.top + (t.bottom - t.top - h2) / 2 + h2 + 1};
        DrawFocusRect(p.dc, &f);
    }
    return 0;
}

}  // namespace plat::user_impl
