// The trackbar: a range (negative ends allowed), position, line and page
// sizes, ticks, and the WM_HSCROLL/WM_VSCROLL codes that keys, the mouse
// and the wheel give. All input arrives as messages to the window
// procedure, so a subclass sees (and may swallow) every one of them.
#include <algorithm>
#include <vector>

#include "comctl_internal.h"
#include "win/gdi.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

// Keeps a position within an integer range, draws it as a thumb on a channel, and reports the
// user's moves to the parent. TrackbarProc works on one Trackbar state per window, fetched through
// TK. Keys, the wheel and presses on the channel go through Step, which moves, clamps and then
// calls Tell; a thumb drag takes its position from PosOfPixel and calls Tell directly. Painting
// and hit testing share ThumbRect, so the thumb is hit where it is drawn. Tell sends synchronously
// and the parent may destroy the window meanwhile, so code that goes on afterwards asks IsWindow
// first.
constexpr int kThumbHalf = 5;   // the thumb is 11 pixels across
constexpr int kThumbLength = 21;
constexpr int kChannelInset = 8;

// Between messages min <= pos <= max holds. Whatever changes an end must run Clamp afterwards,
// because std::clamp needs its bounds in order and the pixel conversions assume a range that is
// not reversed.
struct Trackbar {
    int min = 0, max = 100, pos = 0;
    int line = 1;
    int page = 20;
    bool pageSet = false;  // else a fifth of the range
    int freq = 1;
    // Only the ticks set by TBM_SETTIC, kept sorted. The ends and the TBS_AUTOTICKS steps are
    // worked out when needed and are not stored here.
    std::vector<int> tics;
    int selStart = 0, selEnd = 0;
    bool dragging = false;
    int paging = -1;  // the page code a press on the channel gave
    int wheel = 0;    // wheel distance not yet a whole notch
};

// Callers use the result without a null check, so h must be a live trackbar.
std::shared_ptr<Trackbar> TK(HWND h) { return StateOf<Trackbar>(h); }

bool Vertical(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & TBS_VERT) != 0; }

// The channel's ends along the bar's axis.
void ChannelEnds(HWND h, int* a, int* b) {
    RECT c{};
    GetClientRect(h, &c);
    int len = Vertical(h) ? c.bottom : c.right;
    *a = kChannelInset;
    *b = std::max(*a, static_cast<int>(len) - kChannelInset);
}

// Maps a position to a pixel, rounding to the nearest. With a client width of 216 the channel runs
// from 8 to 208, so position 25 of 0 to 100 gives 8 + (25 * 200 + 50) / 100 = 58. The 64-bit span
// keeps a range such as INT_MIN to INT_MAX from overflowing, and an empty range returns early to
// avoid dividing by zero.
int PixelOf(HWND h, const Trackbar& t, int pos) {
    int a, b;
    ChannelEnds(h, &a, &b);
    if (t.max <= t.min) return a;
    long long span = static_cast<long long>(t.max) - t.min;
    return a + static_cast<int>(((static_cast<long long>(pos) - t.min) * (b - a) + span / 2) / span);
}

// The inverse of PixelOf, with the same rounding: on that 8 to 208 channel, pixel 58 gives (50 *
// 100 + 100) / 200 = 25. A control too short to have a channel answers the minimum, which also
// avoids a division by zero.
int PosOfPixel(HWND h, const Trackbar& t, int px) {
    int a, b;
    ChannelEnds(h, &a, &b);
    if (b <= a) return t.min;
    // A captured pointer can be far outside the control; such a pixel counts as the nearer end of
    // the channel.
    px = std::clamp(px, a, b);
    long long span = static_cast<long long>(t.max) - t.min;
    return t.min + static_cast<int>(((static_cast<long long>(px) - a) * span + (b - a) / 2) / (b - a));
}

// The rectangle excludes its right and bottom edges, hence the + 1: a centre at pixel 58 spans 53
// up to 64, which is 11 pixels.
RECT ThumbRect(HWND h, const Trackbar& t) {
    int p = PixelOf(h, t, t.pos);
    if (Vertical(h)) return RECT{2, p - kThumbHalf, 2 + kThumbLength, p + kThumbHalf + 1};
    return RECT{p - kThumbHalf, 2, p + kThumbHalf + 1, 2 + kThumbLength};
}

RECT ChannelRect(HWND h) {
    int a, b;
    ChannelEnds(h, &a, &b);
    if (Vertical(h)) return RECT{10, a, 14, b};
    return RECT{a, 10, b, 14};
}

// Restores the range rules after an end has changed. A minimum raised above the maximum pulls the
// maximum up with it: 150 set on 0 to 100 leaves 150 to 150, and the position follows to 150.
void Clamp(Trackbar& t) {
    if (t.max < t.min) t.max = t.min;
    t.pos = std::clamp(t.pos, t.min, t.max);
    // The page follows the range until TBM_SETPAGESIZE fixes it. It is at least 1, so that a range
    // shorter than five still pages.
    if (!t.pageSet) t.page = std::max(1, (t.max - t.min) / 5);
}

// Only the two thumb codes carry the position, in the 16 bits of the high word. For the others the
// high word is zero and the parent asks with TBM_GETPOS, so the position must be stored before
// this call.
void Tell(HWND h, int code) {
    int pos = TK(h)->pos;
    WPARAM w = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, pos) : MAKEWPARAM(code, 0);
    HWND to = NotifyTarget(h);
    if (to) SendMessageW(to, Vertical(h) ? WM_VSCROLL : WM_HSCROLL, w, reinterpret_cast<LPARAM>(h));
}

// Moves the position for a code, then tells the parent.
void Step(HWND h, int code) {
    auto t = TK(h);
    switch (code) {
        case TB_LINEUP: t->pos -= t->line; break;
        case TB_LINEDOWN: t->pos += t->line; break;
        case TB_PAGEUP: t->pos -= t->page; break;
        case TB_PAGEDOWN: t->pos += t->page; break;
        case TB_TOP: t->pos = t->min; break;
        case TB_BOTTOM: t->pos = t->max; break;
        default: break;
    }
    // A step past an end stops there: position 95 with a page of 20 goes to 115 and comes back to
    // 100. The parent is told even when the position did not move.
    t->pos = std::clamp(t->pos, t->min, t->max);
    InvalidateRect(h, nullptr, TRUE);
    Tell(h, code);
}

// Left and up both move towards the minimum, which lies at the left or the top. Other keys give -1
// and not 0, because TB_LINEUP is itself 0.
int KeyCode(WPARAM vk) {
    switch (vk) {
        case VK_LEFT: case VK_UP: return TB_LINEUP;
        case VK_RIGHT: case VK_DOWN: return TB_LINEDOWN;
        case VK_PRIOR: return TB_PAGEUP;
        case VK_NEXT: return TB_PAGEDOWN;
        case VK_HOME: return TB_TOP;
        case VK_END: return TB_BOTTOM;
        default: return -1;
    }
}

// The casts to short keep the sign: while the mouse is captured, a pointer 3 pixels left of the
// control must read as -3 and not 65533.
int Along(HWND h, LPARAM lParam) {
    return Vertical(h) ? static_cast<short>(HIWORD(lParam)) : static_cast<short>(LOWORD(lParam));
}

// Must count exactly what TickPositions lists. For 0 to 100 with a frequency of 20 the automatic
// ticks are 20, 40, 60 and 80, so with the two ends the answer is 6, plus those set by hand.
int CountTicks(HWND h, const Trackbar& t) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & TBS_NOTICKS) return 0;
    int n = 2;  // both ends
    if ((style & TBS_AUTOTICKS) && t.freq > 0)
        for (long long p = static_cast<long long>(t.min) + t.freq; p < t.max; p += t.freq) n++;
    return n + static_cast<int>(t.tics.size());
}

// The ticks' positions: both ends, every TBS_AUTOTICKS step and those set.
std::vector<int> TickPositions(HWND h, const Trackbar& t) {
    std::vector<int> out;
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & TBS_NOTICKS) return out;
    out.push_back(t.min);
    // The loop variable is 64-bit because p += freq could pass INT_MAX when the maximum is close
    // to it. The maximum itself is left out here, as it is added below.
    if ((style & TBS_AUTOTICKS) && t.freq > 0)
        for (long long p = static_cast<long long>(t.min) + t.freq; p < t.max; p += t.freq) out.push_back(static_cast<int>(p));
    out.insert(out.end(), t.tics.begin(), t.tics.end());
    out.push_back(t.max);
    return out;
}

// The sunken channel, the ticks beside the thumb (below or right of it;
// TBS_BOTH and TBS_TOP also above or left), the raised thumb, and the focus
// rectangle round the control.
LRESULT Paint(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    // Drawing works from a copy, so the whole picture shows one state.
    Trackbar t = *TK(h);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    bool vertical = Vertical(h), enabled = IsWindowEnabled(h);
    HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSTATIC);
    FillRect(p.dc, &p.rc, bg);
    DrawEdgeRect(p.dc, ChannelRect(h), Edge::Sunken);
    RECT thumb = ThumbRect(h, t);
    COLORREF ink = GetSysColor(COLOR_BTNTEXT);
    // With neither style the ticks are on the far side only, with TBS_TOP alone on the near side
    // only, and with TBS_BOTH on both.
    bool farSide = !(style & TBS_TOP) || (style & TBS_BOTH), nearSide = (style & (TBS_TOP | TBS_BOTH)) != 0;
    for (int pos : TickPositions(h, t)) {
        LONG at = PixelOf(h, t, pos);
        if (vertical) {
            if (farSide) FillSolid(p.dc, RECT{thumb.right + 1, at, thumb.right + 4, at + 1}, ink);
            // The thumb starts 2 pixels in from the edge, which is just the room these near-side
            // ticks take.
            if (nearSide) FillSolid(p.dc, RECT{thumb.left - 2, at, thumb.left, at + 1}, ink);
        } else {
            if (farSide) FillSolid(p.dc, RECT{at, thumb.bottom + 1, at + 1, thumb.bottom + 4}, ink);
            if (nearSide) FillSolid(p.dc, RECT{at, thumb.top - 2, at + 1, thumb.top}, ink);
        }
    }
    RECT face = thumb;
    DrawEdgeRect(p.dc, face, Edge::ButtonRaised);
    InflateRectBy(face, -2);
    FillSolid(p.dc, face, GetSysColor(enabled ? COLOR_BTNFACE : COLOR_BTNSHADOW));
    if (classic::Focused(h)) DrawFocusRect(p.dc, &p.rc);
    return 0;
}

}  // namespace

namespace plat::user_impl::comctl {

LRESULT CALLBACK TrackbarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: TK(h); return 0;
        case TBM_GETPOS: return TK(h)->pos;
        case TBM_GETRANGEMIN: return TK(h)->min;
        case TBM_GETRANGEMAX: return TK(h)->max;
        case TBM_SETPOS: {
            auto t = TK(h);
            // Setting the position from the program does not call Tell; the parent hears only of
            // what the user does.
            t->pos = std::clamp(static_cast<int>(lParam), t->min, t->max);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case TBM_SETRANGE: {
            // Two 16-bit ends, each signed.
            auto t = TK(h);
            t->min = static_cast<short>(LOWORD(lParam));
            t->max = static_cast<short>(HIWORD(lParam));
            Clamp(*t);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case TBM_SETRANGEMIN:
        case TBM_SETRANGEMAX: {
            auto t = TK(h);
            (msg == TBM_SETRANGEMIN ? t->min : t->max) = static_cast<int>(lParam);
            Clamp(*t);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case TBM_SETTICFREQ: TK(h)->freq = std::max(static_cast<int>(wParam), 1); InvalidateRect(h, nullptr, TRUE); return 0;
        case TBM_SETTIC: {
            auto t = TK(h);
            int p = static_cast<int>(lParam);
            // The ends always have a tick, so only positions strictly between them are accepted.
            if (p <= t->min || p >= t->max) return FALSE;
            // Inserting at the upper bound keeps the list sorted for TBM_GETTIC. A position set
            // twice is stored and counted twice.
            t->tics.insert(std::upper_bound(t->tics.begin(), t->tics.end(), p), p);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case TBM_GETTIC: {
            auto t = TK(h);
            // The index runs over the ticks set by TBM_SETTIC alone, not over the ends or the
            // automatic ones.
            return wParam < t->tics.size() ? t->tics[wParam] : -1;
        }
        case TBM_CLEARTICS: TK(h)->tics.clear(); return 0;
        case TBM_GETNUMTICS: return CountTicks(h, *TK(h));
        case TBM_SETPAGESIZE: {
            auto t = TK(h);
            // From here on Clamp leaves the page size alone when the range changes.
            t->pageSet = true;
            return std::exchange(t->page, static_cast<int>(lParam));
        }
        case TBM_GETPAGESIZE: return TK(h)->page;
        case TBM_SETLINESIZE: return std::exchange(TK(h)->line, static_cast<int>(lParam));
        case TBM_GETLINESIZE: return TK(h)->line;
        case TBM_SETSEL: {
            auto t = TK(h);
            t->selStart = static_cast<short>(LOWORD(lParam));
            t->selEnd = static_cast<short>(HIWORD(lParam));
            return 0;
        }
        case TBM_SETSELSTART: TK(h)->selStart = static_cast<int>(lParam); return 0;
        case TBM_SETSELEND: TK(h)->selEnd = static_cast<int>(lParam); return 0;
        case TBM_GETSELSTART: return TK(h)->selStart;
        case TBM_GETSELEND: return TK(h)->selEnd;
        case TBM_CLEARSEL: TK(h)->selStart = TK(h)->selEnd = 0; return 0;
        case TBM_GETTHUMBRECT:
            if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = ThumbRect(h, *TK(h));
            return 0;
        case TBM_GETCHANNELRECT:
            if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = ChannelRect(h);
            return 0;
        // Without this a dialog would use the arrow keys to move the focus between controls.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_KEYDOWN: {
            int code = KeyCode(wParam);
            if (code >= 0) Step(h, code);
            return 0;
        }
        case WM_KEYUP:
            // A held key repeats WM_KEYDOWN and so steps many times, but its release ends the
            // tracking once.
            if (KeyCode(wParam) >= 0) Tell(h, TB_ENDTRACK);
            return 0;
        case WM_MOUSEWHEEL: {
            auto t = TK(h);
            t->wheel += GET_WHEEL_DELTA_WPARAM(wParam);
            // Fine wheels send parts of a notch. With a WHEEL_DELTA of 120, two turns of 80 give 0
            // notches with 80 left over, then 160, which is one notch with 40 left. Division
            // truncates towards zero, so turning the other way works alike.
            int notches = t->wheel / WHEEL_DELTA;
            t->wheel -= notches * WHEEL_DELTA;
            // Turning the wheel away from the user moves towards the low end.
            for (int i = 0; i < std::abs(notches) && IsWindow(h); i++) Step(h, notches > 0 ? TB_LINEUP : TB_LINEDOWN);
            if (notches && IsWindow(h)) Tell(h, TB_ENDTRACK);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            if (GetFocus() != h) SetFocus(h);
            auto t = TK(h);
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            RECT th = ThumbRect(h, *t);
            // A press on the thumb starts a drag and tells the parent nothing yet; a press
            // anywhere else moves one page towards the pointer.
            if (p.x >= th.left && p.x < th.right && p.y >= th.top && p.y < th.bottom) {
                t->dragging = true;
                // With the capture, moves and the release still arrive here when the pointer
                // leaves the control.
                SetCapture(h);
                return 0;
            }
            int at = Along(h, lParam), thumb = PixelOf(h, *t, t->pos);
            // Stored before Step sends its message, so that the button's release knows it must
            // send TB_ENDTRACK.
            t->paging = at < thumb ? TB_PAGEUP : TB_PAGEDOWN;
            Step(h, t->paging);
            return 0;
        }
        case WM_MOUSEMOVE: {
            auto t = TK(h);
            if (!t->dragging) return 0;
            int p = PosOfPixel(h, *t, Along(h, lParam));
            // Several pixels can map to one position; the parent hears only of real changes.
            if (p != t->pos) {
                t->pos = p;
                InvalidateRect(h, nullptr, TRUE);
                Tell(h, TB_THUMBTRACK);
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            auto t = TK(h);
            if (t->dragging) {
                // Cleared before the capture is released and the parent is told, so that messages
                // arriving during those calls find the drag already over.
                t->dragging = false;
                int p = PosOfPixel(h, *t, Along(h, lParam));
                t->pos = p;
                if (GetCapture() == h) ReleaseCapture();
                Tell(h, TB_THUMBPOSITION);
                if (IsWindow(h)) Tell(h, TB_ENDTRACK);
            } else if (t->paging >= 0) {
                t->paging = -1;
                Tell(h, TB_ENDTRACK);
            }
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS: InvalidateRect(h, nullptr, TRUE); return 0;
        case kUserScroll: {
            // The scripted user: thumb codes drag the thumb to the position,
            // the others press the key that gives them.
            auto t = TK(h);
            // The drag goes through real mouse messages: press at the thumb's centre, move along
            // the axis to the wanted position's pixel, release there. On a range with more
            // positions than pixels it can therefore end beside the position asked for.
            if (wParam == TB_THUMBTRACK || wParam == TB_THUMBPOSITION) {
                RECT th = ThumbRect(h, *t);
                LPARAM from = MAKELPARAM((th.left + th.right) / 2, (th.top + th.bottom) / 2);
                int to = PixelOf(h, *t, std::clamp(static_cast<int>(lParam), t->min, t->max));
                LPARAM at = Vertical(h) ? MAKELPARAM((th.left + th.right) / 2, to) : MAKELPARAM(to, (th.top + th.bottom) / 2);
                SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, from);
                SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, at);
                SendMessageW(h, WM_LBUTTONUP, 0, at);
                return TRUE;
            }
            // Indexed by the scroll code, TB_LINEUP (0) to TB_BOTTOM (7). The two zeros stand at
            // the thumb codes, which are handled above; TB_ENDTRACK and anything beyond the table
            // is refused.
            static const UINT keys[] = {VK_LEFT, VK_RIGHT, VK_PRIOR, VK_NEXT, 0, 0, VK_HOME, VK_END};
            if (wParam >= 8 || !keys[wParam]) return FALSE;
            SendMessageW(h, WM_KEYDOWN, keys[wParam], 1);
            SendMessageW(h, WM_KEYUP, keys[wParam], static_cast<LPARAM>(0xC0000001u));
            return TRUE;
        }
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return Paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl
