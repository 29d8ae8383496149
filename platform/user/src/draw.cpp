// Drawing of the classic look with our graphics engine: text in
// rectangles, 3-D edges, and the frame, caption and menu bar of windows.
#include <algorithm>
#include <string>

#include "user_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;

namespace {

// Paints the non-client parts of windows and provides DrawTextW and DrawEdge on top of basic GDI
// calls. Text goes through Lines, which splits it, StripPrefix, which takes out the mnemonic
// marks, and Extent, which measures the result. Extent gives empty text the height of an X, and
// DrawTextW uses that as its line height. Edges are built from one-pixel EdgeLine calls that
// shrink a rectangle in place, so a second line lands inside the first. PaintNonClient copies the
// window's state under the lock, releases it, then draws from the frame inwards, one rectangle
// carrying the space still left.
SIZE Extent(HDC dc, std::u16string_view s) {
    SIZE sz{0, 0};
    if (!s.empty()) GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &sz);
    if (sz.cy == 0) {
        SIZE one{0, 0};
        GetTextExtentPoint32W(dc, u"X", 1, &one);
        sz.cy = one.cy;
    }
    return sz;
}

// A line without its mnemonic marks; `mark` is the underlined character's
// index, or npos.
std::u16string StripPrefix(std::u16string_view in, size_t* mark) {
    std::u16string out;
    *mark = std::u16string::npos;
    // A doubled ampersand becomes one literal character; a single one is dropped, and the first of
    // these sets the mark. "A&&B &C" gives "A&B C" with mark 4, an index into the output and not
    // the input. An ampersand that ends the text is dropped and marks nothing, so a mark that is
    // set points at a character that exists.
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == u'&' && i + 1 < in.size()) {
            if (in[i + 1] == u'&') {
                out.push_back(u'&');
                i++;
                continue;
            }
            if (*mark == std::u16string::npos) *mark = out.size();
            continue;
        }
        if (in[i] != u'&') out.push_back(in[i]);
    }
    return out;
}

// Splits text into the lines DrawTextW shows: at line breaks, and with
// DT_WORDBREAK between words where a line would be wider than `width`
// (with DT_EDITCONTROL also inside a word wider than that).
std::vector<std::u16string> Lines(HDC dc, std::u16string_view text, UINT fmt, LONG width) {
    std::vector<std::u16string> out;
    // Single-line text loses its line breaks instead of being split there, and exactly one line
    // comes back even for empty text.
    if (fmt & DT_SINGLELINE) {
        std::u16string one;
        for (char16_t c : text)
            if (c != u'\r' && c != u'\n') one.push_back(c);
        out.push_back(one);
        return out;
    }
    size_t start = 0;
    // A break at the very end leads to one more pass, so "a\r\n" yields "a" and an empty line.
    // Empty text yields one empty line, so DrawTextW has at least one line to measure.
    for (;;) {
        size_t end = text.find_first_of(u"\r\n", start);
        std::u16string_view para = text.substr(start, end == std::u16string_view::npos ? text.size() - start : end - start);
        if (!(fmt & DT_WORDBREAK)) {
            out.emplace_back(para);
        } else {
            std::u16string line;
            size_t i = 0;
            while (i <= para.size()) {
                size_t sp = para.find(u' ', i);
                std::u16string_view word = para.substr(i, sp == std::u16string_view::npos ? para.size() - i : sp - i);
                std::u16string trial = line.empty() ? std::u16string(word) : line + u" " + std::u16string(word);
                size_t mark;
                // Words join the line while it fits, measured without the mnemonic marks because
                // those take no room on screen. The test needs a non-empty line, so a first word
                // that is too wide is kept rather than pushing an empty line ahead of it. The
                // space where a line breaks goes to neither part.
                if (!line.empty() && Extent(dc, StripPrefix(trial, &mark)).cx > width) {
                    out.push_back(line);
                    line = std::u16string(word);
                } else {
                    line = trial;
                }
                if (sp == std::u16string_view::npos) break;
                i = sp + 1;
            }
            out.push_back(line);
            // As an edit shows it: a word wider than the line breaks where
            // it stops fitting.
            if (fmt & DT_EDITCONTROL)
                for (size_t n = out.size() - 1; n < out.size(); ++n) {
                    size_t mark, fit = out[n].size();
                    while (fit > 1 && Extent(dc, StripPrefix(out[n].substr(0, fit), &mark)).cx > width) --fit;
                    // The tail is inserted as the next line before this one is cut, since the cut
                    // would lose it. fit stops at 1, so a piece keeps at least one character and
                    // the loop ends however small the width is.
                    if (fit < out[n].size()) out.insert(out.begin() + long(n) + 1, out[n].substr(fit)), out[n].resize(fit);
                }
        }
        if (end == std::u16string_view::npos) break;
        // A carriage return followed by a line feed counts as one break of two characters; either
        // one alone is a break of its own.
        start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
    }
    return out;
}

RECT Offset1(RECT r) { return RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}; }

// Indexes for GetSysColor, not colour values; EdgeLine looks them up as it draws.
struct EdgeColours {
    int topLeft, bottomRight;
};

// One line of an edge along the sides asked for, then the rectangle shrinks.
void EdgeLine(HDC dc, RECT& r, EdgeColours c, UINT sides) {
    // A rectangle with nothing left is neither drawn nor shrunk further, so callers can stack
    // lines on a tiny window without checking its size.
    if (r.right <= r.left || r.bottom <= r.top) return;
    COLORREF tl = GetSysColor(c.topLeft), br = GetSysColor(c.bottomRight);
    if (sides & BF_TOP) FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, tl);
    if (sides & BF_LEFT) FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
    // Bottom and right are drawn after top and left and so win the shared corners. With four sides
    // on a 10 by 10 rectangle at the origin, pixels (9,0) and (0,9) take the bottomRight colour.
    if (sides & BF_BOTTOM) FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
    if (sides & BF_RIGHT) FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
    // A side moves in only if its line was asked for, so the next line or fill starts right beside
    // this one and an open side keeps its place.
    if (sides & BF_LEFT) r.left++;
    if (sides & BF_TOP) r.top++;
    if (sides & BF_RIGHT) r.right--;
    if (sides & BF_BOTTOM) r.bottom--;
}

// The colours of each kind of edge line (classic look).
void Edges(HDC dc, RECT& r, UINT edge, UINT flags) {
    // BF_SOFT swaps the top left shades between the outer and inner lines; the bottom right shades
    // stay the same.
    bool soft = (flags & BF_SOFT) != 0;
    // Flat and mono edges look the same whether raised or sunken, with one colour per line for its
    // four sides. BF_MONO decides the colours when both flags are set.
    if (flags & (BF_FLAT | BF_MONO)) {
        int c = (flags & BF_MONO) ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW;
        if (edge & BDR_OUTER) EdgeLine(dc, r, {c, c}, flags);
        if (edge & BDR_INNER) EdgeLine(dc, r, {(flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE,
                                                 (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE}, flags);
        return;
    }
    // The outer line must come first, because EdgeLine shrinks r and the inner line has to land
    // inside it. If edge has both the raised and the sunken bit for a line, raised wins.
    if (edge & BDR_RAISEDOUTER)
        EdgeLine(dc, r, {soft ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW}, flags);
    else if (edge & BDR_SUNKENOUTER)
        EdgeLine(dc, r, {soft ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}, flags);
    if (edge & BDR_RAISEDINNER)
        EdgeLine(dc, r, {soft ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}, flags);
    else if (edge & BDR_SUNKENINNER)
        EdgeLine(dc, r, {soft ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW, COLOR_3DLIGHT}, flags);
}

// Created on first use and shared by later calls, so callers may select it but must not delete it.
// The negative height asks for a character height of 11 rather than a cell height.
HFONT CaptionFont() {
    static HFONT f = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
    return f;
}

HFONT MenuFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// A caption button: raised, with its glyph drawn in lines.
void CaptionButton(HDC dc, RECT r, char kind) {
    RECT in = r;
    // Edges shrinks `in` by two pixels a side, so the fill below leaves the edge intact, while r
    // keeps the full size for finding the centre.
    Edges(dc, in, EDGE_RAISED, BF_RECT | BF_SOFT);
    FillSolid(dc, in, GetSysColor(COLOR_BTNFACE));
    COLORREF ink = GetSysColor(COLOR_BTNTEXT);
    LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    switch (kind) {
        case 'x':
            // Seven steps put a dash two pixels wide on both diagonals, over rows cy - 4 to cy +
            // 2; they cross at i = 0 in row cy - 1.
            for (int i = -3; i <= 3; i++) {
                FillSolid(dc, RECT{cx + i - 1, cy + i - 1, cx + i + 1, cy + i}, ink);
                FillSolid(dc, RECT{cx + i - 1, cy - i - 1, cx + i + 1, cy - i}, ink);
            }
            break;
        case '_': FillSolid(dc, RECT{cx - 4, cy + 2, cx + 2, cy + 4}, ink); break;
        case 'o':
            // An outline 9 by 9 pixels, with a top bar two pixels thick and the other sides one.
            FillSolid(dc, RECT{cx - 5, cy - 5, cx + 4, cy - 3}, ink);
            FillSolid(dc, RECT{cx - 5, cy - 3, cx - 4, cy + 4}, ink);
            FillSolid(dc, RECT{cx + 3, cy - 3, cx + 4, cy + 4}, ink);
            FillSolid(dc, RECT{cx - 5, cy + 3, cx + 4, cy + 4}, ink);
            break;
        case '?': {
            // The font is put back below, but the background mode and text colour stay changed
            // until PaintNonClient restores the whole context.
            HGDIOBJ old = SelectObject(dc, CaptionFont());
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, ink);
            DrawTextW(dc, u"?", 1, &in, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(dc, old);
            break;
        }
        default: break;
    }
}

}  // namespace

namespace plat::user_impl {

void FillSolid(HDC dc, const RECT& r, COLORREF c) {
    // Empty or inverted rectangles draw nothing; the clipped mnemonic line in DrawTextW relies on
    // this.
    if (r.right <= r.left || r.bottom <= r.top) return;
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// The rectangle is a copy, so the caller does not see it shrink as it would with Edges.
void DrawEdgeRect(HDC dc, RECT r, Edge e) {
    switch (e) {
        case Edge::Raised: Edges(dc, r, EDGE_RAISED, BF_RECT); break;
        case Edge::Sunken: Edges(dc, r, EDGE_SUNKEN, BF_RECT); break;
        // The inner flag is used for this single line because it pairs COLOR_BTNHIGHLIGHT with
        // COLOR_BTNSHADOW; BDR_RAISEDOUTER would give COLOR_3DLIGHT and COLOR_3DDKSHADOW.
        case Edge::RaisedOuter: Edges(dc, r, BDR_RAISEDINNER, BF_RECT); break;
        case Edge::SunkenOuter: Edges(dc, r, BDR_SUNKENOUTER, BF_RECT); break;
        case Edge::Etched: Edges(dc, r, EDGE_ETCHED, BF_RECT); break;
        case Edge::ButtonRaised: Edges(dc, r, EDGE_RAISED, BF_RECT | BF_SOFT); break;
        case Edge::ButtonPushed: Edges(dc, r, EDGE_SUNKEN, BF_RECT | BF_FLAT); break;
    }
}

void DrawLabel(HDC dc, std::u16string_view text, RECT r, UINT flags) {
    // The length is passed along, so the view need not end in a null character.
    DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags | DT_SINGLELINE);
}

// Frame, caption and menu bar as the classic look draws them.
void PaintNonClient(HWND hwnd) {
    DWORD style, exStyle;
    std::u16string title;
    HMENU menu;
    bool active, child;
    POINT inset;
    LONG cx, cy;
    {
        // What the drawing needs is copied in this block, so the lock is free again before any
        // painting. The menu calls further down take the menus' own lock, which is then not nested
        // inside this one.
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) return;
        style = w->style;
        exStyle = w->exStyle;
        title = w->text;
        menu = w->parent ? nullptr : w->menu;
        child = w->parent != nullptr;
        auto q = QueueLocked(w->tid);
        active = (q && q->active == hwnd) || w->drawnActive;
        inset = ClientOffsetOf(*w);
        cx = w->rect.right - w->rect.left;
        cy = w->rect.bottom - w->rect.top;
    }
    if (!inset.x && !inset.y) return;
    HDC dc = WindowDc(hwnd, false);
    if (!dc) return;
    // Fonts, colours and modes are changed freely from here on; RestoreDC at the end puts them
    // back.
    int saved = SaveDC(dc);
    RECT r{0, 0, cx, cy};
    bool thick = style & WS_THICKFRAME;
    bool dlg = !thick && ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME));
    // The raised edge takes two pixels, and lines in the face colour bring a sizing frame to four
    // and a dialog frame to three. A plain WS_BORDER takes one.
    if (thick || dlg) {
        Edges(dc, r, EDGE_RAISED, BF_RECT);
        for (int i = thick ? 2 : 1; i > 0; i--) EdgeLine(dc, r, {COLOR_BTNFACE, COLOR_BTNFACE}, BF_RECT);
    } else if (style & WS_BORDER) {
        EdgeLine(dc, r, {COLOR_WINDOWFRAME, COLOR_WINDOWFRAME}, BF_RECT);
    }
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both are compared; a non-zero
    // test would give a caption to a window with just a border.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        RECT cap{r.left, r.top, r.right, r.top + 18};
        // The classic caption shades from its colour to its gradient colour.
        COLORREF a = GetSysColor(active || child ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        COLORREF b = GetSysColor(active || child ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
        // One less than the width, so the last column reaches colour b exactly, and at least 1, so
        // a caption one pixel wide does not divide by zero.
        LONG span = std::max<LONG>(1, cap.right - cap.left - 1);
        for (LONG x = cap.left; x < cap.right; x++) {
            LONG t = x - cap.left;
            // Blends one channel, the byte at `shift`. From 0 to 200 across 101 pixels, span is
            // 100 and column 50 gets 200 * 50 / 100 = 100.
            auto mix = [&](int shift) {
                int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
                return static_cast<DWORD>((ca + (cb - ca) * t / span) & 0xFF) << shift;
            };
            FillSolid(dc, RECT{x, cap.top, x + 1, cap.bottom}, mix(0) | mix(8) | mix(16));
        }
        FillSolid(dc, RECT{r.left, cap.bottom, r.right, cap.bottom + 1}, GetSysColor(COLOR_BTNFACE));
        // `right` is the edge of the space still free for buttons, then for the title. With
        // cap.right at 200, the 'x' covers 182 to 198, 'o' 164 to 180 and '_' 148 to 164, and the
        // title ends at 144.
        LONG right = cap.right - 2;
        if (style & WS_SYSMENU) {
            CaptionButton(dc, RECT{right - 16, cap.top + 2, right, cap.top + 16}, 'x');
            right -= 18;
            // Either box style brings both buttons, and the help button appears just when neither
            // style is set.
            if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
                CaptionButton(dc, RECT{right - 16, cap.top + 2, right, cap.top + 16}, 'o');
                CaptionButton(dc, RECT{right - 32, cap.top + 2, right - 16, cap.top + 16}, '_');
                right -= 34;
            } else if (exStyle & WS_EX_CONTEXTHELP) {
                CaptionButton(dc, RECT{right - 16, cap.top + 2, right, cap.top + 16}, '?');
                right -= 18;
            }
        }
        SelectObject(dc, CaptionFont());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(active || child ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        RECT tr{cap.left + 3, cap.top, right - 2, cap.bottom};
        DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &tr,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        r.top = cap.bottom + 1;
    }
    if (menu) {
        RECT bar{r.left, r.top, r.right, r.top + 19};
        FillSolid(dc, bar, GetSysColor(COLOR_MENU));
        SelectObject(dc, MenuFont());
        SetBkMode(dc, TRANSPARENT);
        LONG x = bar.left;
        // The count is -1 for a menu that has been destroyed, and the loop then does not run.
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; i++) {
            WCHAR text[256];
            int len = GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            // The mask below has to come before the separator test: a pop-up with 8 items carries
            // 8 << 8 = 0x800, the value of MF_SEPARATOR, and would otherwise be skipped.
            UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            // A pop-up's state carries its item count in the high byte.
            if (state & MF_POPUP) state &= 0xFF;
            if (len <= 0 || (state & MF_SEPARATOR)) continue;
            size_t mark;
            // Measured without the marks, to match what DrawTextW shows; the extra 16 pixels leave
            // 8 on both sides of the centred text.
            SIZE sz = Extent(dc, StripPrefix(std::u16string_view(text, static_cast<size_t>(len)), &mark));
            RECT item{x, bar.top, x + sz.cx + 16, bar.bottom};
            if (state & MF_GRAYED) {
                // Grey text with a white shadow, as disabled items look.
                RECT shadow = Offset1(item);
                SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
                DrawTextW(dc, text, len, &shadow, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            } else {
                SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
            }
            DrawTextW(dc, text, len, &item, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            x = item.right;
        }
        r.top = bar.bottom;
    }
    // Drawn last, because r has by now moved inside the frame and below the caption and menu bar.
    if (exStyle & WS_EX_CLIENTEDGE) Edges(dc, r, EDGE_SUNKEN, BF_RECT);
    RestoreDC(dc, saved);
    ReleaseDC(hwnd, dc);
}

}  // namespace plat::user_impl

int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT fmt) {
    if (!dc || !rect || (!text && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view all = text ? (count < 0 ? std::u16string_view(text) : std::u16string_view(text, count))
                                   : std::u16string_view();
    std::u16string expanded;
    // Tabs fill up to the next multiple of eight characters, so "ab\tc" becomes "ab", six spaces
    // and "c". `all` then points into `expanded`, which must outlive its use below.
    if (fmt & DT_EXPANDTABS) {
        for (char16_t c : all) {
            if (c == u'\t')
                expanded.append(8 - expanded.size() % 8, u' ');
            else
                expanded.push_back(c);
        }
        all = expanded;
    }
    LONG width = rect->right - rect->left;
    auto lines = Lines(dc, all, fmt, width);
    LONG lineHeight = Extent(dc, u"").cy;
    LONG total = lineHeight * static_cast<LONG>(lines.size());
    // Nothing is drawn in this mode. The incoming width still decides where words wrap; then right
    // and bottom are set to fit the result.
    if (fmt & DT_CALCRECT) {
        LONG widest = 0;
        for (auto& l : lines) {
            size_t mark;
            std::u16string shown = (fmt & DT_NOPREFIX) ? l : StripPrefix(l, &mark);
            widest = std::max(widest, Extent(dc, shown).cx);
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    LONG y = rect->top;
    // Vertical placement applies to single-line text alone. A line height of 13 in a rectangle 18
    // high starts (18 - 13) / 2 = 2 pixels down.
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        if (fmt & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    for (auto& l : lines) {
        size_t mark = std::u16string::npos;
        std::u16string shown = (fmt & DT_NOPREFIX) ? l : StripPrefix(l, &mark);
        if ((fmt & DT_END_ELLIPSIS) && Extent(dc, shown).cx > width) {
            while (!shown.empty() && Extent(dc, shown + u"...").cx > width) shown.pop_back();
            shown += u"...";
            // A mark in the part cut away must not underline the dots: "Options" with mark 6 cut
            // to "Opt..." has 3 characters left, so the mark is dropped.
            if (mark >= shown.size() - 3) mark = std::u16string::npos;
        }
        SIZE sz = Extent(dc, shown);
        LONG x = rect->left;
        if (fmt & DT_CENTER) x = rect->left + (width - sz.cx) / 2;
        if (fmt & DT_RIGHT) x = rect->right - sz.cx;
        UINT opts = (fmt & DT_NOCLIP) ? 0 : ETO_CLIPPED;
        // x and y are the top left corner of the text, so that alignment is set for the call and
        // the caller's put back.
        UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP);
        ExtTextOutW(dc, x, y, opts, rect, shown.c_str(), static_cast<int>(shown.size()), nullptr);
        SetTextAlign(dc, align);
        if (mark != std::u16string::npos && !(fmt & DT_HIDEPREFIX)) {
            // The underline runs between the widths of the text before and through the marked
            // character, which places it correctly in proportional fonts too.
            LONG from = x + Extent(dc, std::u16string_view(shown).substr(0, mark)).cx;
            LONG to = x + Extent(dc, std::u16string_view(shown).substr(0, mark + 1)).cx;
            RECT line{from, y + lineHeight - 2, to, y + lineHeight - 1};
            // ETO_CLIPPED limits the text output but not this fill, so the line is cut to the
            // rectangle's sides by hand.
            if (!(fmt & DT_NOCLIP)) {
                line.left = std::max(line.left, rect->left);
                line.right = std::min(line.right, rect->right);
            }
            FillSolid(dc, line, GetTextColor(dc));
        }
        y += lineHeight;
    }
    return total;
}

BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
    if (!dc || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Edges shrinks this copy to the interior, which BF_MIDDLE fills; the caller's rectangle
    // changes only with BF_ADJUST.
    RECT r = *rect;
    Edges(dc, r, edge, flags);
    if (flags & BF_MIDDLE) FillSolid(dc, r, GetSysColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
    if (flags & BF_ADJUST) *rect = r;
    return TRUE;
}
