// The up-down control: a 32-bit range and position, a buddy window that
// may show the position, and its arrows: each step asks the parent with
// UDN_DELTAPOS (which may change the step or refuse it) and then tells it
// with WM_VSCROLL (WM_HSCROLL for a horizontal one).
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "comctl_internal.h"
#include "win/gdi.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

// Steps a position through a range with two arrows and keeps a buddy window's text in line with
// it. UpDownProc works on one UpDown state per window, fetched through UD. A mouse press, an arrow
// key on the control and an arrow key in a hooked buddy all end in Arrow, which reads the buddy,
// asks the parent, moves, updates the buddy and then tells the parent. SetBuddy ties a buddy on,
// through Hook for its keys and Align for its place; Unhook must undo the hook before the up-down
// goes away. The hooks are shared by all up-downs and guarded by g_hookLock.
constexpr int kWidth = 16;  // what an aligned up-down takes of its buddy

// low may be greater than high, which reverses the arrows. Code that compares or clamps must
// therefore use Lo and Hi, not the fields themselves.
struct UpDown {
    // The documented default: 0 to 100 with the minimum at 100, so the up
    // arrow counts down until a range is set.
    int low = 100, high = 0, pos = 0;
    // Only a handle: the buddy can be destroyed first, so it is checked with IsWindow before its
    // text is read or set.
    HWND buddy = nullptr;
    // Arrow takes its step from the first entry's nInc, which is 1 by default.
    std::vector<UDACCEL> accel{UDACCEL{0, 1}};
    int base = 10;
    bool pressed = false;
    bool pressedUp = false;  // which arrow is held
};

std::shared_ptr<UpDown> UD(HWND h) { return StateOf<UpDown>(h); }

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// The ends in numeric order, as std::clamp requires: the default range of low 100 and high 0 gives
// Lo 0 and Hi 100.
int Lo(const UpDown& u) { return std::min(u.low, u.high); }
int Hi(const UpDown& u) { return std::max(u.low, u.high); }

// Hexadecimal shows the unsigned bits with at least four digits, so 255 becomes 0x00FF. Decimal
// groups by thousands unless UDS_NOTHOUSANDS is set.
std::u16string Format(HWND h, const UpDown& u, int v) {
    std::u16string s;
    if (u.base == 16) {
        static const char16_t digits[] = u"0123456789ABCDEF";
        auto x = static_cast<unsigned>(v);
        do {
            s.insert(s.begin(), digits[x & 15]);
            x >>= 4;
        } while (x);
        while (s.size() < 4) s.insert(s.begin(), u'0');
        return u"0x" + s;
    }
    // Widened before the sign is changed, because the negative of INT_MIN does not fit an int.
    long long a = v < 0 ? -static_cast<long long>(v) : v;
    int n = 0;
    do {
        // Digits are put in from the right, so a separator is due before every third one: 1234
        // builds 4, 34, 234, then ,234 and 1,234. Testing n first avoids a comma after the last
        // digit.
        if (n && n % 3 == 0 && !(StyleOf(h) & UDS_NOTHOUSANDS)) s.insert(s.begin(), u',');
        s.insert(s.begin(), static_cast<char16_t>(u'0' + a % 10));
        a /= 10;
        n++;
    } while (a);
    if (v < 0) s.insert(s.begin(), u'-');
    return s;
}

// The buddy's number, when it shows one within the range.
bool ReadBuddy(HWND h, const UpDown& u, int* out) {
    // On every false return *out is left untouched, so callers must look at the result before
    // using it.
    if (!u.buddy || !(StyleOf(h) & UDS_SETBUDDYINT) || !IsWindow(u.buddy)) return false;
    WCHAR buf[64];
    int n = GetWindowTextW(u.buddy, buf, 64);
    std::u16string s(buf, static_cast<size_t>(std::max(n, 0)));
    // Format writes thousands separators, so they are dropped before the digits are read.
    s.erase(std::remove(s.begin(), s.end(), u','), s.end());
    size_t i = 0;
    bool neg = false;
    int radix = u.base == 16 ? 16 : 10;
    // The prefix is skipped only when something follows it; a bare 0x fails at the x.
    if (radix == 16 && s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) i = 2;
    if (radix == 10 && i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); i++) {
        char16_t c = s[i];
        // 99 is above either radix, so a character that is no digit fails the test below. So does
        // a letter in decimal: a gives 10, which is not below 10.
        int d = c >= u'0' && c <= u'9' ? c - u'0' : (c >= u'a' && c <= u'f' ? c - u'a' + 10 : (c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99));
        if (d >= radix) return false;
        v = v * radix + d;
        // Checked after each digit, so a long row of digits is refused before the 64-bit value can
        // overflow.
        if (v > 0x7FFFFFFFLL) return false;
    }
    if (neg) v = -v;
    // A number outside the range is refused, not clamped.
    if (v < Lo(u) || v > Hi(u)) return false;
    *out = static_cast<int>(v);
    return true;
}

void ShowInBuddy(HWND h, const UpDown& u) {
    if (u.buddy && (StyleOf(h) & UDS_SETBUDDYINT) && IsWindow(u.buddy))
        SetWindowTextW(u.buddy, Format(h, u, u.pos).c_str());
}

// Returns the position before the change, as UDM_SETPOS and UDM_SETPOS32 must answer. The parent
// is not told.
int SetPos(HWND h, int v) {
    auto u = UD(h);
    int old = u->pos;
    u->pos = std::clamp(v, Lo(*u), Hi(*u));
    ShowInBuddy(h, *u);
    return old;
}

// Arrow keys typed into the buddy step the up-down.
struct BuddyHook {
    // The buddy's procedure before the hook. It gets the messages BuddyProc does not take itself,
    // and Unhook puts it back.
    WNDPROC old;
    HWND updown;
};
std::mutex g_hookLock;
// Keyed by the buddy, so a buddy serves one up-down at a time.
std::map<HWND, BuddyHook> g_hooks;

void Arrow(HWND h, bool up);

LRESULT CALLBACK BuddyProc(HWND b, UINT msg, WPARAM wParam, LPARAM lParam) {
    BuddyHook hook{};
    {
        std::lock_guard lock(g_hookLock);
        auto it = g_hooks.find(b);
        if (it == g_hooks.end()) return DefWindowProcW(b, msg, wParam, lParam);
        // Copied so that the lock is released before anything is sent on. Arrow can set the
        // buddy's text, which comes back into this procedure, and locking a std::mutex twice on
        // one thread is not allowed.
        hook = it->second;
    }
    // The key is swallowed here, so the buddy's own procedure does not also move its caret.
    if (msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN) && IsWindow(hook.updown)) {
        Arrow(hook.updown, wParam == VK_UP);
        return 0;
    }
    if (msg == WM_KEYUP && (wParam == VK_UP || wParam == VK_DOWN) && IsWindow(hook.updown)) {
        HWND to = NotifyTarget(hook.updown);
        if (to)
            SendMessageW(to, (StyleOf(hook.updown) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, SB_ENDSCROLL,
                         reinterpret_cast<LPARAM>(hook.updown));
        return 0;
    }
    LRESULT r = CallWindowProcW(hook.old, b, msg, wParam, lParam);
    // Added to the buddy's own answer, so that a dialog lets the arrow keys through to it.
    if (msg == WM_GETDLGCODE) r |= DLGC_WANTARROWS;
    // This is the last message a window gets. The entry goes once the old procedure has seen it,
    // since the handle may later be given to another window.
    if (msg == WM_NCDESTROY) {
        std::lock_guard lock(g_hookLock);
        g_hooks.erase(b);
    }
    return r;
}

void Unhook(HWND updown) {
    // Entries are gathered and erased under the lock, and the procedures are put back after it is
    // released.
    std::vector<std::pair<HWND, WNDPROC>> restore;
    {
        std::lock_guard lock(g_hookLock);
        for (auto it = g_hooks.begin(); it != g_hooks.end();) {
            if (it->second.updown == updown) {
                restore.emplace_back(it->first, it->second.old);
                it = g_hooks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The old procedure is put back only where BuddyProc is still the current one; otherwise a
    // subclass installed later would be cut out.
    for (auto& [b, old] : restore)
        if (IsWindow(b) && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(b, GWLP_WNDPROC)) == BuddyProc)
            SetWindowLongPtrW(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
}

void Hook(HWND updown, HWND buddy) {
    if (!buddy || !(StyleOf(updown) & UDS_ARROWKEYS)) return;
    auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(buddy, GWLP_WNDPROC));
    // Hooking twice would store BuddyProc as its own old procedure, and it would then call itself
    // without end.
    if (old == BuddyProc) return;
    {
        std::lock_guard lock(g_hookLock);
        // The entry must be in the map before the procedure is swapped, or a message arriving in
        // between would find no hook.
        g_hooks[buddy] = BuddyHook{old, updown};
    }
    SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BuddyProc));
}

// Sits beside the buddy (inside its old rectangle) when asked to.
void Align(HWND h, HWND buddy) {
    DWORD style = StyleOf(h);
    if (!buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
    RECT r{};
    GetWindowRect(buddy, &r);
    HWND parent = GetParent(buddy);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's. The
    // rectangle is converted as two points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    int cy = r.bottom - r.top;
    if (style & UDS_ALIGNRIGHT) {
        // The buddy gives up the width the up-down takes: one from 10 to 110 shrinks to 10 to 94,
        // and the up-down fills 94 to 110.
        SetWindowPos(buddy, nullptr, r.left, r.top, std::max(0, static_cast<int>(r.right - r.left) - kWidth), cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(h, nullptr, r.right - kWidth, r.top, kWidth, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        SetWindowPos(buddy, nullptr, r.left + kWidth, r.top, std::max(0, static_cast<int>(r.right - r.left) - kWidth), cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(h, nullptr, r.left, r.top, kWidth, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

HWND SetBuddy(HWND h, HWND buddy) {
    auto u = UD(h);
    HWND old = u->buddy;
    // The hook on the old buddy goes before the new one is made, because Unhook removes every hook
    // of this up-down. Setting the same buddy again keeps its hook.
    if (old && old != buddy) Unhook(h);
    u->buddy = buddy;
    Hook(h, buddy);
    Align(h, buddy);
    return old;
}

// One press of an arrow: the parent hears UDN_DELTAPOS first and may change
// the step or refuse it (non-zero); a position that leaves the range wraps
// (UDS_WRAP) or stops at the end.
void Arrow(HWND h, bool up) {
    auto u = UD(h);
    int buddyPos;
    // A number typed into the buddy is the starting point. Text that is no number in range is
    // ignored and the stored position is used.
    if (ReadBuddy(h, *u, &buddyPos)) u->pos = buddyPos;
    int step = static_cast<int>(u->accel.empty() ? 1 : u->accel[0].nInc);
    // The up arrow moves towards the range's upper end (which may be lower).
    int delta = (up == (u->high >= u->low)) ? step : -step;
    NMUPDOWN nm{};
    nm.iPos = u->pos;
    nm.iDelta = delta;
    if (SendNotify(h, UDN_DELTAPOS, &nm.hdr)) return;
    if (!IsWindow(h)) return;
    // The parent may have sent messages to this control while it was asked, so the state is
    // fetched anew and the position read again.
    u = UD(h);
    long long next = static_cast<long long>(u->pos) + nm.iDelta;
    // Wrapping lands on the opposite end and does not carry the rest over: on 0 to 100, 98 with a
    // step of 5 gives 103 and so 0. The sum is 64-bit, so a large step from the parent cannot
    // overflow it.
    if (next > Hi(*u)) next = (StyleOf(h) & UDS_WRAP) ? Lo(*u) : Hi(*u);
    if (next < Lo(*u)) next = (StyleOf(h) & UDS_WRAP) ? Hi(*u) : Lo(*u);
    // At an end without wrapping, or after a step of zero, neither the buddy nor the parent hears
    // anything.
    if (next == u->pos) return;
    u->pos = static_cast<int>(next);
    // The buddy shows the new number before the parent is told, so a parent that reads it in its
    // handler sees the new value.
    ShowInBuddy(h, *u);
    HWND to = NotifyTarget(h);
    if (to)
        SendMessageW(to, (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, u->pos),
                     reinterpret_cast<LPARAM>(h));
}

// Two arrow buttons, up over down (left beside right with UDS_HORZ); the
// one held is pushed.
LRESULT Paint(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    UpDown u = *UD(h);
    bool enabled = IsWindowEnabled(h);
    RECT a = p.rc, b = p.rc;
    if (StyleOf(h) & UDS_HORZ) {
        a.right = b.left = p.rc.right / 2;
        // On a horizontal control the right half is the up arrow. WM_LBUTTONDOWN divides the
        // control the same way and the two must agree.
        classic::ArrowButton(p.dc, a, 2, enabled, u.pressed && !u.pressedUp);
        classic::ArrowButton(p.dc, b, 3, enabled, u.pressed && u.pressedUp);
    } else {
        a.bottom = b.top = p.rc.bottom / 2;
        classic::ArrowButton(p.dc, a, 1, enabled, u.pressed && u.pressedUp);
        classic::ArrowButton(p.dc, b, 0, enabled, u.pressed && !u.pressedUp);
    }
    return 0;
}

}  // namespace

namespace plat::user_impl::comctl {

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            UD(h);
            // The automatic buddy is the window just before this one in the Z order; with none,
            // SetBuddy gets null and ties nothing.
            if (StyleOf(h) & UDS_AUTOBUDDY) SetBuddy(h, GetWindow(h, GW_HWNDPREV));
            return 0;
        // A buddy that outlives the up-down gets its own procedure back.
        case WM_DESTROY: Unhook(h); return 0;
        case UDM_SETRANGE: {
            auto u = UD(h);
            // The low word is the upper end and the high word the lower one, both signed.
            // UDM_SETRANGE32 takes them the other way round, low in wParam.
            u->high = static_cast<short>(LOWORD(lParam));
            u->low = static_cast<short>(HIWORD(lParam));
            u->pos = std::clamp(u->pos, Lo(*u), Hi(*u));
            return 0;
        }
        case UDM_GETRANGE: {
            auto u = UD(h);
            return MAKELRESULT(u->high, u->low);
        }
        case UDM_SETRANGE32: {
            auto u = UD(h);
            u->low = static_cast<int>(wParam);
            u->high = static_cast<int>(lParam);
            u->pos = std::clamp(u->pos, Lo(*u), Hi(*u));
            return 0;
        }
        case UDM_GETRANGE32: {
            auto u = UD(h);
            if (auto* lo = reinterpret_cast<int*>(wParam)) *lo = u->low;
            if (auto* hi = reinterpret_cast<int*>(lParam)) *hi = u->high;
            return 0;
        }
        // The casts to short keep negative positions: a low word of 0xFFFF means -1.
        case UDM_SETPOS: return static_cast<short>(SetPos(h, static_cast<short>(LOWORD(lParam))));
        case UDM_SETPOS32: return SetPos(h, static_cast<int>(lParam));
        case UDM_GETPOS:
        case UDM_GETPOS32: {
            // With a number-showing buddy, the buddy's text is the position;
            // a text that is no number in range reports an error.
            auto u = UD(h);
            bool error = false;
            if (u->buddy && (StyleOf(h) & UDS_SETBUDDYINT)) {
                int v;
                if (ReadBuddy(h, *u, &v))
                    u->pos = v;
                else
                    error = true;
            }
            if (msg == UDM_GETPOS32) {
                if (auto* e = reinterpret_cast<BOOL*>(lParam)) *e = error;
                return u->pos;
            }
            // The low word holds 16 bits of the position and the high word is 1 on an error, when
            // the position is the last one known.
            return MAKELRESULT(u->pos, error ? 1 : 0);
        }
        case UDM_SETBUDDY: return reinterpret_cast<LRESULT>(SetBuddy(h, reinterpret_cast<HWND>(wParam)));
        case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(UD(h)->buddy);
        case UDM_SETACCEL: {
            auto* a = reinterpret_cast<const UDACCEL*>(lParam);
            // An empty list is refused, so the present steps stay in force.
            if (!a || wParam == 0) return FALSE;
            UD(h)->accel.assign(a, a + wParam);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto u = UD(h);
            if (auto* a = reinterpret_cast<UDACCEL*>(lParam))
                for (size_t i = 0; i < u->accel.size() && i < wParam; i++) a[i] = u->accel[i];
            // The full number of entries is returned even when fewer were copied, so a call with a
            // count of 0 asks for the size needed.
            return static_cast<LRESULT>(u->accel.size());
        }
        case UDM_SETBASE: {
            // Any other base is refused with 0 and changes nothing; otherwise the old base is
            // returned and the buddy is rewritten in the new one.
            if (wParam != 10 && wParam != 16) return 0;
            auto u = UD(h);
            int old = std::exchange(u->base, static_cast<int>(wParam));
            ShowInBuddy(h, *u);
            return old;
        }
        case UDM_GETBASE: return UD(h)->base;
        case WM_LBUTTONDOWN: {
            RECT c{};
            GetClientRect(h, &c);
            bool up = (StyleOf(h) & UDS_HORZ) ? static_cast<short>(LOWORD(lParam)) >= c.right / 2
                                              : static_cast<short>(HIWORD(lParam)) < c.bottom / 2;
            UD(h)->pressed = true;
            UD(h)->pressedUp = up;
            InvalidateRect(h, nullptr, TRUE);
            if (UD(h)->buddy && IsWindow(UD(h)->buddy)) SetFocus(UD(h)->buddy);
            // Comes last because the parent may destroy the window while Arrow runs, and nothing
            // here touches the state afterwards.
            Arrow(h, up);
            return 0;
        }
        case WM_LBUTTONUP: {
            // A release without a press on the control is ignored. The flag is cleared before
            // SB_ENDSCROLL goes out, so the repaint shows both arrows raised.
            if (!std::exchange(UD(h)->pressed, false)) return 0;
            InvalidateRect(h, nullptr, TRUE);
            HWND to = NotifyTarget(h);
            if (to) SendMessageW(to, (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(h));
            return 0;
        }
        case WM_KEYDOWN:
            // For when the up-down itself has the focus; keys typed in the buddy come through
            // BuddyProc.
            if ((StyleOf(h) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN)) Arrow(h, wParam == VK_UP);
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return Paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl
