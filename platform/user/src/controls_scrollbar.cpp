// Scroll bar controls and their painting, and the scroll bar functions
// (SetScrollInfo and the rest) on a scroll bar control or a window's own bar.
#include "controls_internal.h"

namespace plat::user_impl {

// ---- Scroll bars ----

static void ApplyScrollInfo(SCROLLINFO& cur, const SCROLLINFO& in) {
    // The order matters: the page is limited by the new range, and the position is clamped by
    // both. A maximum below the minimum is raised to it, which leaves a range of one value.
    if (in.fMask & SIF_RANGE) {
        cur.nMin = in.nMin;
        cur.nMax = std::max(in.nMin, in.nMax);
    }
    if (in.fMask & SIF_PAGE) cur.nPage = std::min<UINT>(in.nPage, static_cast<UINT>(cur.nMax - cur.nMin + 1));
    if (in.fMask & SIF_POS) cur.nPos = in.nPos;
    // The highest position is the one where the last page ends at nMax. With a range of 0 to 100
    // and a page of 10 it is 100 - 9 = 91, so a position of 95 becomes 91. Pages of 0 and 1 give
    // the same limit, nMax.
    int top = cur.nMax - std::max<int>(static_cast<int>(cur.nPage) - 1, 0);
    // The clamp runs whatever the mask holds, as a new range or page can push the old position
    // out. The inner max keeps the upper bound from falling below nMin, which std::clamp needs: a
    // range cut to 0 to 4 with a page of 10 kept gives a top of -5.
    cur.nPos = std::clamp(cur.nPos, cur.nMin, std::max(cur.nMin, top));
}

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    auto d = Data<ScrollData>(h);
    SCROLLINFO& si = d->info;
    bool vert = (StyleOf(h) & SBS_VERT) != 0;
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case SBM_SETPOS: {
            // Read before the change, since si is the live state and ApplyScrollInfo overwrites
            // it.
            int old = si.nPos;
            SCROLLINFO in{sizeof in, SIF_POS, 0, 0, 0, static_cast<int>(wParam), 0};
            ApplyScrollInfo(si, in);
            if (lParam) InvalidateRect(h, nullptr, FALSE);
            return old;
        }
        case SBM_GETPOS: return si.nPos;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int old = si.nPos;
            SCROLLINFO in{sizeof in, SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
            ApplyScrollInfo(si, in);
            return old;
        }
        case SBM_GETRANGE:
            if (wParam) *reinterpret_cast<LPINT>(wParam) = si.nMin;
            if (lParam) *reinterpret_cast<LPINT>(lParam) = si.nMax;
            return 0;
        case SBM_SETSCROLLINFO:
            if (!lParam) return si.nPos;
            ApplyScrollInfo(si, *reinterpret_cast<LPCSCROLLINFO>(lParam));
            // This is the position after clamping, which can differ from the one asked for.
            return si.nPos;
        case SBM_GETSCROLLINFO: {
            if (!lParam) return FALSE;
            auto* out = reinterpret_cast<LPSCROLLINFO>(lParam);
            // Only the fields named in the caller's mask are written; the others keep what the
            // caller had in them.
            if (out->fMask & SIF_RANGE) {
                out->nMin = si.nMin;
                out->nMax = si.nMax;
            }
            if (out->fMask & SIF_PAGE) out->nPage = si.nPage;
            if (out->fMask & SIF_POS) out->nPos = si.nPos;
            if (out->fMask & SIF_TRACKPOS) out->nTrackPos = si.nTrackPos;
            return TRUE;
        }
        case WM_KEYDOWN: {
            int code = -1;
            // Both arrow pairs work on either kind of bar; the SBS_VERT style only decides between
            // WM_VSCROLL and WM_HSCROLL.
            switch (wParam) {
                case VK_LEFT: case VK_UP: code = SB_LINEUP; break;
                case VK_RIGHT: case VK_DOWN: code = SB_LINEDOWN; break;
                case VK_PRIOR: code = SB_PAGEUP; break;
                case VK_NEXT: code = SB_PAGEDOWN; break;
                case VK_HOME: code = SB_TOP; break;
                case VK_END: code = SB_BOTTOM; break;
                default: break;
            }
            if (code >= 0) {
                SendMessageW(ParentOf(h), vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(h));
                // The parent may destroy the bar while it handles the first message, so
                // SB_ENDSCROLL is sent only if the bar still exists.
                if (IsWindow(h))
                    SendMessageW(ParentOf(h), vert ? WM_VSCROLL : WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(h));
            }
            return 0;
        }
        case kUserScroll:
            // The owner moves the thumb; the bar only reports.
            si.nTrackPos = static_cast<int>(lParam);
            // The message has just 16 bits for the position: 70000 arrives as 4464. The full value
            // is kept in nTrackPos, where the parent can get it with SIF_TRACKPOS.
            SendMessageW(ParentOf(h), vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(wParam, LOWORD(lParam)),
                         reinterpret_cast<LPARAM>(h));
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintScrollBar(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

using namespace classic;

LRESULT PaintScrollBar(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    auto d = Data<ScrollData>(h);
    const SCROLLINFO& si = d->info;
    bool vert = (StyleOf(h) & SBS_VERT) != 0, enabled = IsWindowEnabled(h);
    HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSCROLLBAR);
    FillRect(p.dc, &p.rc, bg);
    LONG len = vert ? p.rc.bottom : p.rc.right, thick = vert ? p.rc.right : p.rc.bottom;
    // On a bar too short for two square buttons, each one takes half the length.
    LONG arrow = std::min(thick, len / 2);
    RECT a = vert ? RECT{0, 0, thick, arrow} : RECT{0, 0, arrow, thick};
    RECT b = vert ? RECT{0, len - arrow, thick, len} : RECT{len - arrow, 0, len, thick};
    ArrowButton(p.dc, a, vert ? 1 : 2, enabled, false);
    ArrowButton(p.dc, b, vert ? 0 : 3, enabled, false);
    LONG track = len - 2 * arrow;
    LONG range = si.nMax - si.nMin + 1;
    // A disabled bar, or a track shorter than the smallest thumb of 8, shows just the buttons and
    // the background. The range test also protects the division below.
    if (!enabled || track < 8 || range <= 0) return 0;
    // The thumb takes the share of the track that a page takes of the range: a track of 200, a
    // range of 101 and a page of 10 give 2000 / 101 = 19. The 64-bit product keeps large ranges
    // from overflowing.
    LONG thumb = si.nPage ? std::max<LONG>(8, static_cast<LONG>(track * static_cast<int64_t>(si.nPage) / range))
                          : std::min<LONG>(thick, track);
    LONG span = range - std::max<LONG>(static_cast<LONG>(si.nPage), 1);
    // The span is the number of steps the position can take, here 101 - 10 = 91. At position 91
    // the thumb starts 181 into the track and ends at 200, flush with the end. A page as large as
    // the range leaves no steps, and the thumb stays at the start.
    LONG at = arrow + (span > 0 ? static_cast<LONG>((track - thumb) * static_cast<int64_t>(si.nPos - si.nMin) / span) : 0);
    RECT t = vert ? RECT{0, at, thick, at + thumb} : RECT{at, 0, at + thumb, thick};
    RECT inner = t;
    DrawEdgeRect(p.dc, inner, Edge::ButtonRaised);
    InflateRectBy(inner, -2);
    FillSolid(p.dc, inner, GetSysColor(COLOR_BTNFACE));
    return 0;
}

}  // namespace plat::user_impl

// ---- Scroll bar functions ----

static bool BarInfo(HWND h, int bar, const std::function<void(SCROLLINFO&)>& fn) {
    // The lock is held while fn runs, so fn must only read or change the bar data. Sending a
    // message from it would run window code under the lock.
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    SCROLLINFO& si = w->bars[bar];
    // A zero cbSize marks a bar that was never used; it starts with a range of 0 to 100, no page
    // and position 0.
    if (!si.cbSize) si = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
    fn(si);
    return true;
}

int WINAPI SetScrollInfo(HWND h, int bar, LPCSCROLLINFO in, BOOL redraw) {
    if (!in) return 0;
    // A scroll bar control keeps its own state, so the call becomes a message to it. This path
    // never enters BarInfo, and so the message is not sent under its lock.
    if (bar == SB_CTL) return static_cast<int>(SendMessageW(h, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(in)));
    int pos = 0;
    BarInfo(h, bar, [&](SCROLLINFO& si) {
        ApplyScrollInfo(si, *in);
        pos = si.nPos;
    });
    // Still 0 if BarInfo refused the window or the bar.
    return pos;
}

BOOL WINAPI GetScrollInfo(HWND h, int bar, LPSCROLLINFO out) {
    if (!out) return FALSE;
    if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(h, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(out)));
    return BarInfo(h, bar, [&](SCROLLINFO& si) {
        if (out->fMask & SIF_RANGE) {
            out->nMin = si.nMin;
            out->nMax = si.nMax;
        }
        if (out->fMask & SIF_PAGE) out->nPage = si.nPage;
        if (out->fMask & SIF_POS) out->nPos = si.nPos;
        if (out->fMask & SIF_TRACKPOS) out->nTrackPos = si.nTrackPos;
    });
}

int WINAPI SetScrollPos(HWND h, int bar, int pos, BOOL redraw) {
    SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
    // Fetched before the change; if the call fails, old.nPos keeps its initial 0 and that is
    // returned.
    GetScrollInfo(h, bar, &old);
    SCROLLINFO in{sizeof in, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(h, bar, &in, redraw);
    return old.nPos;
}

int WINAPI GetScrollPos(HWND h, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    // 0 can mean failure as well as a real position.
    return GetScrollInfo(h, bar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND h, int bar, int min, int max, BOOL redraw) {
    // Page and position are not in the mask, so they are kept, except that the position is
    // clamped: with no page, position 80 becomes 50 in a range of 0 to 50.
    SCROLLINFO in{sizeof in, SIF_RANGE, min, max, 0, 0, 0};
    SetScrollInfo(h, bar, &in, redraw);
    return TRUE;
}

BOOL WINAPI GetScrollRange(HWND h, int bar, LPINT min, LPINT max) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(h, bar, &si)) return FALSE;
    // Either pointer may be null, and on failure neither is written.
    if (min) *min = si.nMin;
    if (max) *max = si.nMax;
    return TRUE;
}

