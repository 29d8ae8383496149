// The status bar (parts with texts, the simple mode, kept at its parent's
// bottom edge) and the progress bar.
#include <algorithm>
#include <vector>

#include "comctl_internal.h"
#include "win/error.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

constexpr int kStatusHeight = 20;
constexpr int kMaxParts = 256;
constexpr int kBorderX = 0, kBorderY = 2, kBetween = 2;

struct Part {
    int right = -1;
    std::u16string text;
    UINT type = 0;
};

struct StatusBar {
    std::vector<Part> parts{Part{}};
    Part simple;
    bool isSimple = false;
    int minHeight = kStatusHeight;
    COLORREF bk = CLR_DEFAULT;
    HFONT font = nullptr;
};

std::shared_ptr<StatusBar> SBar(HWND h) { return StateOf<StatusBar>(h); }

// Keeps the bar along its parent's bottom (or top) edge, full width.
void Align(HWND h) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) return;
    HWND parent = GetParent(h);
    if (!parent) return;
    RECT pr{};
    GetClientRect(parent, &pr);
    int cy = SBar(h)->minHeight;
    int y = (style & CCS_BOTTOM) == CCS_TOP ? 0 : pr.bottom - cy;
    SetWindowPos(h, nullptr, 0, y, pr.right, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT PartRect(HWND h, const StatusBar& s, size_t i) {
    RECT c{};
    GetClientRect(h, &c);
    int left = i == 0 ? 0 : s.parts[i - 1].right + kBetween;
    int right = s.parts[i].right < 0 ? c.right : s.parts[i].right;
    return RECT{left, kBorderY, std::max(left, right), c.bottom};
}

Part* PartOf(StatusBar& s, WPARAM index) {
    size_t i = index & 0xFF;
    if (s.isSimple && i == SB_SIMPLEID) return &s.simple;
    return i < s.parts.size() ? &s.parts[i] : nullptr;
}

struct Progress {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

std::shared_ptr<Progress> PB(HWND h) { return StateOf<Progress>(h); }

LRESULT SetProgress(HWND h, int pos) {
    auto p = PB(h);
    int old = p->pos;
    p->pos = std::clamp(pos, std::min(p->low, p->high), std::max(p->low, p->high));
    if (p->pos != old) InvalidateRect(h, nullptr, TRUE);
    return old;
}

}  // namespace

namespace plat::user_impl::comctl {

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
            p->type = static_cast<UINT>(wParam) & 0xFF00;
            p->text = (p->type & SBT_OWNERDRAW) ? std::u16string() : TextOf(reinterpret_cast<LPCWSTR>(lParam));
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
            if (msg == SB_GETTEXTW && lParam) CopyText(p->text, reinterpret_cast<LPWSTR>(lParam), 0x7FFFFFFF);
            return MAKELRESULT(p->text.size(), p->type);
        }
        case SB_SETPARTS: {
            auto* rights = reinterpret_cast<const int*>(lParam);
            if (!rights || wParam == 0 || wParam > kMaxParts) return FALSE;
            auto s = SBar(h);
            s->parts.resize(wParam);
            for (size_t i = 0; i < wParam; i++) s->parts[i].right = rights[i];
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case SB_GETPARTS: {
            auto s = SBar(h);
            if (auto* out = reinterpret_cast<int*>(lParam))
                for (size_t i = 0; i < s->parts.size() && i < wParam; i++) out[i] = s->parts[i].right;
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
        case SB_SETMINHEIGHT: SBar(h)->minHeight = std::max(static_cast<int>(wParam), 1); return 0;
        case SB_SIMPLE: SBar(h)->isSimple = wParam != 0; InvalidateRect(h, nullptr, TRUE); return 0;
        case SB_ISSIMPLE: return SBar(h)->isSimple;
        case SB_SETBKCOLOR: return std::exchange(SBar(h)->bk, static_cast<COLORREF>(lParam));
        case WM_SETFONT: SBar(h)->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(SBar(h)->font);
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            auto p = PB(h);
            LRESULT old = MAKELRESULT(p->low, p->high);
            if (msg == PBM_SETRANGE) {
                p->low = LOWORD(lParam);
                p->high = HIWORD(lParam);
            } else {
                p->low = static_cast<int>(wParam);
                p->high = static_cast<int>(lParam);
            }
            SetProgress(h, p->pos);
            return old;
        }
        case PBM_GETRANGE: {
            auto p = PB(h);
            if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) *r = PBRANGE{p->low, p->high};
            return wParam ? p->low : p->high;
        }
        case PBM_SETPOS: return SetProgress(h, static_cast<int>(wParam));
        case PBM_DELTAPOS: return SetProgress(h, PB(h)->pos + static_cast<int>(wParam));
        case PBM_GETPOS: return PB(h)->pos;
        case PBM_SETSTEP: return std::exchange(PB(h)->step, static_cast<int>(wParam));
        case PBM_STEPIT: {
            // Stepping past the end starts again from the low end.
            auto p = PB(h);
            int next = p->pos + p->step;
            if (next > std::max(p->low, p->high) || next < std::min(p->low, p->high)) next = p->low;
            int old = p->pos;
            p->pos = next;
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case PBM_SETBARCOLOR: return std::exchange(PB(h)->bar, static_cast<COLORREF>(lParam));
        case PBM_SETBKCOLOR: return std::exchange(PB(h)->bk, static_cast<COLORREF>(lParam));
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl

HWND WINAPI CreateStatusWindowW(LONG style, LPCWSTR text, HWND parent, UINT id) {
    EnsureSystemClasses();
    return CreateWindowExW(0, STATUSCLASSNAMEW, text, static_cast<DWORD>(style), 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}
