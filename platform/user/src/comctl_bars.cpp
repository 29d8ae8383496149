// The status bar (parts with texts, the simple mode, kept at its parent's
// bottom edge) and the progress bar.
#include <algorithm>
#include <vector>

#include "comctl_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

constexpr int kStatusHeight = 20;
// PartOf takes a part's index from one byte, so 256 is the largest count whose parts can all be
// reached.
constexpr int kMaxParts = 256;
// SB_GETBORDERS reports these three. PartRect starts part 0 at a literal 0, which has to stay
// equal to kBorderX.
constexpr int kBorderX = 0, kBorderY = 2, kBetween = 2;
constexpr int kGripSize = 12;  // the size grip's square at the right

struct Part {
    // A right edge in client coordinates; a negative value means the bar's own right edge, worked
    // out afresh in PartRect.
    int right = -1;
    std::u16string text;
    UINT type = 0;
    LPARAM data = 0;  // an owner-drawn part's value
};

struct StatusBar {
    // Never empty: it starts with one part and SB_SETPARTS refuses a count of 0, so the handlers
    // may use parts[0] unchecked.
    std::vector<Part> parts{Part{}};
    // Held apart from the parts, so switching the simple mode on and off leaves their texts as
    // they were.
    Part simple;
    bool isSimple = false;
    int minHeight = kStatusHeight;
    COLORREF bk = CLR_DEFAULT;
    HFONT font = nullptr;
};

std::shared_ptr<StatusBar> SBar(HWND h) { return StateOf<StatusBar>(h); }

// Keeps the bar along its parent's bottom (or top) edge, full width.
void Align(HWND h) {
    // Runs on WM_CREATE and WM_SIZE. Its own SetWindowPos can bring another WM_SIZE, but that pass
    // works out the same rectangle, so it settles.
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) return;
    HWND parent = GetParent(h);
    if (!parent) return;
    RECT pr{};
    GetClientRect(parent, &pr);
    int cy = SBar(h)->minHeight;
    // CCS_BOTTOM covers two style bits, so both are masked and compared; a plain test for CCS_TOP
    // would also match a bottom bar. With a parent 600 high and a bar of 20, y is 580.
    int y = (style & CCS_BOTTOM) == CCS_TOP ? 0 : pr.bottom - cy;
    SetWindowPos(h, nullptr, 0, y, pr.right, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each part begins kBetween after the one before it ends. Rights of 100, 200 and -1 in a bar 300
// wide give 0-100, 102-200 and 202-300. A right edge that lies before the left gives an empty
// rectangle, not a reversed one. The caller must pass an index below parts.size().
RECT PartRect(HWND h, const StatusBar& s, size_t i) {
    RECT c{};
    GetClientRect(h, &c);
    int left = i == 0 ? 0 : s.parts[i - 1].right + kBetween;
    int right = s.parts[i].right < 0 ? c.right : s.parts[i].right;
    return RECT{left, kBorderY, std::max(left, right), c.bottom};
}

// Only the low byte is the index, since SB_SETTEXTW carries the drawing type in the bits above it.
// SB_SIMPLEID names the simple part only in simple mode; otherwise it is an ordinary index. The
// pointer may point into the vector, so it must not be kept across SB_SETPARTS.
Part* PartOf(StatusBar& s, WPARAM index) {
    size_t i = index & 0xFF;
    if (s.isSimple && i == SB_SIMPLEID) return &s.simple;
    return i < s.parts.size() ? &s.parts[i] : nullptr;
}

struct Progress {
    // low may be greater than high; the code that clamps, steps or paints orders the two with min
    // and max first.
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

std::shared_ptr<Progress> PB(HWND h) { return StateOf<Progress>(h); }

// Returns the position before the change, which PBM_SETPOS and PBM_DELTAPOS hand back. With the
// range 0 to 100, a request for 150 stores 100.
LRESULT SetProgress(HWND h, int pos) {
    auto p = PB(h);
    int old = p->pos;
    p->pos = std::clamp(pos, std::min(p->low, p->high), std::max(p->low, p->high));
    if (p->pos != old) InvalidateRect(h, nullptr, TRUE);
    return old;
}

// A status text: tabs split it into a left, a centred and a right part.
void PartText(HDC dc, const std::u16string& text, RECT r) {
    static const UINT kAlign[] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    size_t start = 0;
    for (int k = 0; k < 3; k++) {
        // The third piece takes the rest of the text without looking for a tab, so further tabs
        // stay in it. A tab at the very end gives an empty piece, as substr accepts a start equal
        // to the length.
        size_t tab = k < 2 ? text.find(u'\t', start) : std::u16string::npos;
        std::u16string_view piece = std::u16string_view(text).substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
        DrawCell(dc, piece, r, kAlign[k], GetSysColor(COLOR_BTNTEXT));
        if (tab == std::u16string::npos) break;
        start = tab + 1;
    }
}

// The parts side by side, each in a thin sunken border (raised for
// SBT_POPOUT, none for SBT_NOBORDERS) with its text; owner-drawn parts are
// drawn by the parent (WM_DRAWITEM, itemData the value it gave); the simple
// part across the whole bar; the size grip's diagonal lines at the right.
LRESULT PaintStatus(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    // A copy, because the parent runs its own code during WM_DRAWITEM below and may send
    // SB_SETPARTS or SB_SETTEXTW; the loop over the parts must not see its vector change.
    StatusBar s = *SBar(h);
    FillSolid(p.dc, p.rc, ColourOr(s.bk, COLOR_BTNFACE));
    bool grip = (GetWindowLongPtrW(h, GWL_STYLE) & SBARS_SIZEGRIP) != 0;
    LONG textEnd = grip ? p.rc.right - kGripSize : p.rc.right;  // texts keep clear of the grip
    auto part = [&](const Part& part, RECT r, UINT index) {
        if (!(part.type & SBT_NOBORDERS)) DrawEdgeRect(p.dc, r, (part.type & SBT_POPOUT) ? Edge::RaisedOuter : Edge::SunkenOuter);
        // The text is inset by the border's width even when no border is drawn, so texts line up
        // across part types.
        RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        if (part.type & SBT_OWNERDRAW) {
            DRAWITEMSTRUCT di{};
            di.CtlID = ControlId(h);
            di.itemID = index;
            di.itemAction = ODA_DRAWENTIRE;
            di.hwndItem = h;
            di.hDC = p.dc;
            di.rcItem = in;
            di.itemData = static_cast<ULONG_PTR>(part.data);
            // Sent, not posted: di lives on this stack and the DC belongs to this paint, so the
            // parent must finish drawing before the call returns.
            if (HWND to = NotifyTarget(h)) SendMessageW(to, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
            return;
        }
        PartText(p.dc, part.text, RECT{in.left + 2, in.top, std::min(in.right - 2, textEnd), in.bottom});
    };
    if (s.isSimple) {
        part(s.simple, RECT{0, kBorderY, p.rc.right, p.rc.bottom}, SB_SIMPLEID);
    } else {
        for (size_t i = 0; i < s.parts.size(); i++) part(s.parts[i], PartRect(h, s, i), static_cast<UINT>(i));
    }
    if (grip) {
        LONG x = p.rc.right, y = p.rc.bottom;
        // Three lines, for d of 3, 7 and 11, each rising to the right edge. A row of a line is one
        // light pixel and two dark ones, so the spacing of 4 leaves one background pixel between
        // lines.
        for (LONG d = 3; d < kGripSize; d += 4) {
            for (LONG k = 0; k < d; k++) {
                SetPixelV(p.dc, x - d + k - 1, y - 1 - k - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
                SetPixelV(p.dc, x - d + k, y - 1 - k - 1, GetSysColor(COLOR_BTNSHADOW));
                SetPixelV(p.dc, x - d + k + 1, y - 1 - k - 1, GetSysColor(COLOR_BTNSHADOW));
            }
        }
    }
    return 0;
}

// A sunken outline filled with the background; the done part in blocks
// (one smooth bar with PBS_SMOOTH), from the left or, for PBS_VERTICAL,
// from the bottom.
LRESULT PaintProgress(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    Progress b = *PB(h);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    RECT r = p.rc;
    DrawEdgeRect(p.dc, r, Edge::SunkenOuter);
    InflateRectBy(r, -1);
    FillSolid(p.dc, r, ColourOr(b.bk, COLOR_BTNFACE));
    // The second inset leaves a one-pixel margin of background between the outline and the bar.
    InflateRectBy(r, -1);
    int lo = std::min(b.low, b.high), hi = std::max(b.low, b.high);
    // Equal limits would divide by zero below, and a tiny window has no room; both keep just the
    // outline and background.
    if (hi <= lo || r.right <= r.left || r.bottom <= r.top) return 0;
    bool vertical = (style & PBS_VERTICAL) != 0;
    LONG len = vertical ? r.bottom - r.top : r.right - r.left;
    // The product is taken in 64 bits, as a position of 1,000,000 times a length of 3,000 would
    // not fit in 32. For 0 to 100 at 50 and a length of 196, done is 98.
    LONG done = static_cast<LONG>(static_cast<long long>(b.pos - lo) * len / (static_cast<long long>(hi) - lo));
    COLORREF bar = ColourOr(b.bar, COLOR_HIGHLIGHT);
    // A block is two thirds of the bar's thickness, at least 2: a thickness of 16 gives blocks of
    // 10 starting at 0, 12, 24 and so on. In smooth mode one block spans the full length, so the
    // loop runs at most once.
    LONG block = (style & PBS_SMOOTH) ? len : std::max<LONG>(2, ((vertical ? r.right - r.left : r.bottom - r.top) * 2) / 3);
    LONG gap = (style & PBS_SMOOTH) ? 0 : 2;
    for (LONG at = 0; at < done; at += block + gap) {
        LONG end = std::min(done, at + block);
        // A block that has started is drawn in full, past done if need be, and cut only at the
        // bar's end. With done at 98 the last block starts at 96 and ends at 106.
        if (!(style & PBS_SMOOTH)) end = std::min(len, at + block);  // whole blocks
        RECT piece = vertical ? RECT{r.left, r.bottom - end, r.right, r.bottom - at} : RECT{r.left + at, r.top, r.left + end, r.bottom};
        FillSolid(p.dc, piece, bar);
    }
    return 0;
}

}  // namespace

namespace plat::user_impl::comctl {

// Part 0 and the window text are kept equal both ways: WM_SETTEXT stores into part 0 and then goes
// to the default procedure, while SB_SETTEXTW on part 0 calls that procedure directly and so does
// not come back through here.
LRESULT CALLBACK StatusProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SBar(h)->parts[0].text = cs ? TextOf(cs->lpszName) : u"";
            Align(h);
            return 0;
        }
        case WM_SIZE: Align(h); return 0;
        case WM_SETTEXT: {
            SBar(h)->parts[0].text = TextOf(reinterpret_cast<LPCWSTR>(lParam));
            InvalidateRect(h, nullptr, TRUE);
            return DefWindowProcW(h, msg, wParam, lParam);
        }
        case SB_SETTEXTW: {
            auto s = SBar(h);
            Part* p = PartOf(*s, wParam);
            if (!p) return FALSE;
            // Set before the text and data, which both depend on it: for an owner-drawn part
            // lParam is the parent's own value and must not be read as a string. A wParam of
            // 0x0202 means part 2 with type 0x0200.
            p->type = static_cast<UINT>(wParam) & 0xFF00;
            p->text = (p->type & SBT_OWNERDRAW) ? std::u16string() : TextOf(reinterpret_cast<LPCWSTR>(lParam));
            p->data = (p->type & SBT_OWNERDRAW) ? lParam : 0;
            // Part 0 is also the window's text, so the window text reads it.
            if (p == &s->parts[0]) DefWindowProcW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p->text.c_str()));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case SB_GETTEXTW:
        case SB_GETTEXTLENGTHW: {
            auto s = SBar(h);
            Part* p = PartOf(*s, wParam);
            if (!p) return 0;
            // The message carries no buffer size, so the caller must provide room, using
            // SB_GETTEXTLENGTHW to learn the length.
            if (msg == SB_GETTEXTW && lParam) CopyText(p->text, reinterpret_cast<LPWSTR>(lParam), 0x7FFFFFFF);
            // Length in the low word, type in the high word: 5 characters with type 0x0200 give
            // 0x02000005.
            return MAKELRESULT(p->text.size(), p->type);
        }
        case SB_SETPARTS: {
            auto* rights = reinterpret_cast<const int*>(lParam);
            if (!rights || wParam == 0 || wParam > kMaxParts) return FALSE;
            auto s = SBar(h);
            // Parts below the new count keep their text and type, those beyond it are dropped, and
            // added ones start empty. The caller's array must hold wParam values.
            s->parts.resize(wParam);
            for (size_t i = 0; i < wParam; i++) s->parts[i].right = rights[i];
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case SB_GETPARTS: {
            auto s = SBar(h);
            if (auto* out = reinterpret_cast<int*>(lParam))
                for (size_t i = 0; i < s->parts.size() && i < wParam; i++) out[i] = s->parts[i].right;
            // The full count, even when fewer edges were copied, so a call with a null lParam can
            // ask for the count first.
            return static_cast<LRESULT>(s->parts.size());
        }
        case SB_GETRECT: {
            auto s = SBar(h);
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || wParam >= s->parts.size()) return FALSE;
            *r = PartRect(h, *s, wParam);
            return TRUE;
        }
        case SB_GETBORDERS: {
            if (auto* b = reinterpret_cast<int*>(lParam)) {
                b[0] = kBorderX;
                b[1] = kBorderY;
                b[2] = kBetween;
            }
            return TRUE;
        }
        // Only stored here; Align applies it at the next WM_SIZE.
        case SB_SETMINHEIGHT: SBar(h)->minHeight = std::max(static_cast<int>(wParam), 1); return 0;
        case SB_SIMPLE: SBar(h)->isSimple = wParam != 0; InvalidateRect(h, nullptr, TRUE); return 0;
        case SB_ISSIMPLE: return SBar(h)->isSimple;
        case SB_SETBKCOLOR:
            InvalidateRect(h, nullptr, TRUE);
            return std::exchange(SBar(h)->bk, static_cast<COLORREF>(lParam));
        case WM_SETFONT: SBar(h)->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(SBar(h)->font);
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return PaintStatus(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            auto p = PB(h);
            // Each limit is cut to 16 bits here, so 0 to 100 returns 0x00640000; PBM_GETRANGE
            // gives the full values.
            LRESULT old = MAKELRESULT(p->low, p->high);
            // PBM_SETRANGE packs both limits into lParam as unsigned words, while PBM_SETRANGE32
            // passes full signed integers and so allows negative limits.
            if (msg == PBM_SETRANGE) {
                p->low = LOWORD(lParam);
                p->high = HIWORD(lParam);
            } else {
                p->low = static_cast<int>(wParam);
                p->high = static_cast<int>(lParam);
            }
            // Pulls the position into the new range: 80 becomes 50 when the range shrinks to 0 to
            // 50.
            SetProgress(h, p->pos);
            return old;
        }
        case PBM_GETRANGE: {
            auto p = PB(h);
            if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) *r = PBRANGE{p->low, p->high};
            return wParam ? p->low : p->high;
        }
        case PBM_SETPOS: return SetProgress(h, static_cast<int>(wParam));
        // The cast lets a negative step through. Unlike PBM_STEPIT this stops at the limits: 95
        // plus 10 gives 100.
        case PBM_DELTAPOS: return SetProgress(h, PB(h)->pos + static_cast<int>(wParam));
        case PBM_GETPOS: return PB(h)->pos;
        case PBM_SETSTEP: return std::exchange(PB(h)->step, static_cast<int>(wParam));
        case PBM_STEPIT: {
            // Stepping past the end starts again from the low end.
            auto p = PB(h);
            int next = p->pos + p->step;
            // Landing exactly on a limit is allowed: with 0 to 100 and a step of 10, 90 goes to
            // 100 and the next step to 0. A negative step that passes the lower limit also goes to
            // low.
            if (next > std::max(p->low, p->high) || next < std::min(p->low, p->high)) next = p->low;
            int old = p->pos;
            p->pos = next;
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case PBM_SETBARCOLOR:
            InvalidateRect(h, nullptr, TRUE);
            return std::exchange(PB(h)->bar, static_cast<COLORREF>(lParam));
        case PBM_SETBKCOLOR:
            InvalidateRect(h, nullptr, TRUE);
            return std::exchange(PB(h)->bk, static_cast<COLORREF>(lParam));
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: return PaintProgress(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl

HWND WINAPI CreateStatusWindowW(LONG style, LPCWSTR text, HWND parent, UINT id) {
    // The class must be registered before CreateWindowExW looks it up by name. The zero size is
    // enough, as Align sizes the bar during WM_CREATE unless the style forbids it.
    EnsureSystemClasses();
    return CreateWindowExW(0, STATUSCLASSNAMEW, text, static_cast<DWORD>(style), 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}
