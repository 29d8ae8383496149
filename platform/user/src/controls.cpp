// The standard controls: buttons, statics, edits, list boxes, combo boxes
// and scroll bars. Their state lives beside the window (Window::control);
// their text is the window's text, so other threads read it without a
// message. Each family is in a file of its own (controls_button.cpp and
// the rest, what they share in controls_internal.h); this file holds the
// notification to a control's parent and the pieces of the classic look
// they all paint with.
#include "controls_internal.h"

namespace plat::user_impl {

void Notify(HWND control, UINT code) {
    HWND parent = ParentOf(control);
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(IdOf(control), code), reinterpret_cast<LPARAM>(control));
}

// ---- Painting of the standard controls (classic look) ----

namespace classic {

Painting::Painting(HWND hwnd) : h(hwnd) {
    dc = BeginPaint(h, &ps);
    GetClientRect(h, &rc);
    if (dc) SelectObject(dc, FontOf(h));
}
Painting::~Painting() { EndPaint(h, &ps); }

bool Focused(HWND h) { return GetFocus() == h; }

// Text as the classic look shows it: disabled text is grey with a white
// shadow below and right.
void DrawText2(HDC dc, std::u16string_view text, RECT r, UINT flags, bool enabled) {
    int old = SetBkMode(dc, TRANSPARENT);
    if (!enabled) {
        COLORREF c = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT s{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &s, flags);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags);
        SetTextColor(dc, c);
    } else {
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags);
    }
    SetBkMode(dc, old);
}

LONG LineHeight(HDC dc) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(dc, u"X", 1, &sz);
    return sz.cy;
}

void DrawBitmapCentred(HDC dc, HANDLE image, const RECT& r) {
    auto bm = static_cast<HBITMAP>(image);
    BITMAP info{};
    if (!image || GetObjectType(bm) != OBJ_BITMAP || !GetObjectW(bm, sizeof info, &info)) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    LONG x = r.left + (r.right - r.left - info.bmWidth) / 2, y = r.top + (r.bottom - r.top - info.bmHeight) / 2;
    BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// The arrow of a combo box or scroll bar button: a small filled triangle.
void Arrow(HDC dc, const RECT& r, int dir, bool enabled) {
    LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    for (int i = 0; i < 4; i++) {
        switch (dir) {
            case 0: FillSolid(dc, RECT{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i}, ink); break;  // down
            case 1: FillSolid(dc, RECT{cx - 3 + i, cy + 1 - i, cx + 4 - i, cy + 2 - i}, ink); break;  // up
            case 2: FillSolid(dc, RECT{cx + 1 - i, cy - 3 + i, cx + 2 - i, cy + 4 - i}, ink); break;  // left
            default: FillSolid(dc, RECT{cx - 2 + i, cy - 3 + i, cx - 1 + i, cy + 4 - i}, ink); break;  // right
        }
    }
}

void ArrowButton(HDC dc, RECT r, int dir, bool enabled, bool pushed) {
    RECT in = r;
    DrawEdgeRect(dc, in, pushed ? Edge::ButtonPushed : Edge::ButtonRaised);
    InflateRectBy(in, -2);
    FillSolid(dc, in, GetSysColor(COLOR_BTNFACE));
    Arrow(dc, r, dir, enabled);
}

}  // namespace classic

void InflateRectBy(RECT& r, LONG d) {
    r.left -= d;
    r.top -= d;
    r.right += d;
    r.bottom += d;
}

}  // namespace plat::user_impl
