// Positions and sizes, hit testing, focus, activation, key state, system
// metrics and colours.
#include <algorithm>
#include <mutex>
#include <utility>

#include "user_internal.h"
#include "win/error.h"
#include "win/sync.h"

using namespace plat::user_impl;

namespace {

// Keeps window rectangles, stacking order, focus, activation, capture and key state for a
// simulated screen of fixed size. A child's rectangle is stored relative to its parent's client
// area, so questions in screen coordinates add the parent's client origin, and hit testing takes
// it off again level by level. Windows, their order and the foreground window live in the state
// behind S().mu; focus, active window, capture and key bytes belong to the current queue. Messages
// and callbacks go out with that lock released, because their handlers may call back in or destroy
// the window, so SetWindowPos and SetFocus look it up again before storing.
constexpr LONG kScreenCx = 1024, kScreenCy = 768;

// The shared pointer keeps the Window object alive after the lock is dropped, but not the window
// itself: a caller that sends messages must check the handle again with FindLocked.
std::shared_ptr<Window> Lookup(HWND hwnd) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

bool EqualRectOf(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Right and bottom edges are outside, so two windows that touch do not both claim the pixels along
// the shared edge.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The list that holds the window's place in the stacking order, front first. The caller must hold
// S().mu for as long as it uses the pointer; null means the parent is gone.
std::vector<HWND>* SiblingsLocked(const Window& w) {
    if (w.parent) {
        auto p = FindLocked(w.parent);
        return p ? &p->children : nullptr;
    }
    return &S().topLevel;
}

}  // namespace

namespace plat::user_impl {

// Each key has one byte: 0x80 while it is down, bit 0 flipped by each new press. From 0, a press
// gives 0x81, a repeated key-down leaves 0x81, the release gives 0x01, the next press 0x80 and its
// release 0 again.
void TrackKeyState(Queue& q, const MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYDOWN && m.message != WM_SYSKEYUP)
        return;
    bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    auto set = [&](size_t vk) {
        // The test of 0x80 keeps auto-repeat from flipping the toggle: a key that is already down
        // is not pressed anew.
        if (down && !(q.keys[vk] & 0x80)) q.keys[vk] ^= 1;  // toggle on each press
        q.keys[vk] = static_cast<uint8_t>((q.keys[vk] & 1) | (down ? 0x80 : 0));
    };
    size_t vk = m.wParam & 0xFF;
    set(vk);
    // A message naming the left or right key also updates the general code, so a program asking
    // for VK_SHIFT sees either one. A message with the general code leaves the sided entries as
    // they are.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) set(VK_SHIFT);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) set(VK_CONTROL);
    if (vk == VK_LMENU || vk == VK_RMENU) set(VK_MENU);
}

}  // namespace plat::user_impl

// Moves the stored 0x80 to the sign bit, so that a test for a negative result means "down". A
// stored 0x81 comes back as 0x8001, which is -32767; 0x01 comes back as 1.
SHORT WINAPI GetKeyState(int vk) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    uint8_t k = q->keys[vk & 0xFF];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reads the same message-driven table as GetKeyState, with the toggle bit masked off.
SHORT WINAPI GetAsyncKeyState(int vk) { return static_cast<SHORT>(GetKeyState(vk) & 0x8000); }

// ---- Rectangles ----

namespace {

// Answers a rectangle of a window: the screen for the desktop, otherwise
// `of(window)`, taken under the lock.
template <class Of>
BOOL AnswerRect(HWND hwnd, LPRECT out, Of of) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The desktop is answered before the lookup, so it needs neither the lock nor an entry among
    // the windows.
    if (hwnd == DesktopHwnd()) {
        *out = RECT{0, 0, kScreenCx, kScreenCy};
        return TRUE;
    }
    // `of` runs with this lock held, so it should use helpers made for that, such as
    // ClientOriginLocked.
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *out = of(w);
    return TRUE;
}

}  // namespace

// Turns the stored rectangle into screen coordinates. With the parent's client origin at (100,
// 200), a child stored as {10, 20, 60, 50} is answered as {110, 220, 160, 250}; a top-level window
// is stored in screen coordinates already.
BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT out) {
    return AnswerRect(hwnd, out, [](const auto& w) {
        POINT o = w->parent ? ClientOriginLocked(w->parent) : POINT{0, 0};
        return RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
    });
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT out) {
    return AnswerRect(hwnd, out, [](const auto& w) { return ClientRectOf(*w); });
}

// Finds where a window's client area begins on the screen. A null handle stands for the screen
// itself, with origin (0, 0), so conversions from or to null leave that side unshifted.
static bool Origin(HWND hwnd, POINT* out) {
    if (!hwnd || hwnd == DesktopHwnd()) {
        *out = POINT{0, 0};
        return true;
    }
    std::lock_guard lock(S().mu);
    if (!FindLocked(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *out = ClientOriginLocked(hwnd);
    return true;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
    POINT o;
    if (!p || !Origin(hwnd, &o)) return FALSE;
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
    POINT o;
    if (!p || !Origin(hwnd, &o)) return FALSE;
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

// Shifts the points by the difference of the two client origins. From origin (100, 50) to origin
// (30, 10) the shift is (70, 40), so point (5, 5) becomes (75, 45). The result packs the shift, x
// in the low word and y in the high one: here 0x00280046.
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
    POINT a, b;
    if (!Origin(from, &a) || !Origin(to, &b)) return 0;
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; pts && i < count; i++) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    // A result of 0 is also right when the origins coincide, so the last error is cleared to let a
    // caller tell that from a failure.
    SetLastError(0);
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(dx)), static_cast<WORD>(static_cast<SHORT>(dy)));
}

// Looks one level down, with the point in the parent's client coordinates, which are also those of
// the children's rectangles. Answers null for a point outside the client area and the parent
// itself when no child qualifies.
HWND WINAPI ChildWindowFromPointEx(HWND parent, POINT pt, UINT flags) {
    std::lock_guard lock(S().mu);
    auto p = FindLocked(parent);
    if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!Contains(ClientRectOf(*p), pt)) return nullptr;
    // The list runs from front to back, so the first match is the child on top where several
    // overlap.
    for (HWND c : p->children) {
        auto w = FindLocked(c);
        if (!w || !Contains(w->rect, pt)) continue;
        if ((flags & CWP_SKIPINVISIBLE) && !(w->style & WS_VISIBLE)) continue;
        if ((flags & CWP_SKIPDISABLED) && (w->style & WS_DISABLED)) continue;
        if ((flags & CWP_SKIPTRANSPARENT) && (w->exStyle & WS_EX_TRANSPARENT)) continue;
        return c;
    }
    return parent;
}

// Hidden and disabled children are found too.
HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) { return ChildWindowFromPointEx(parent, pt, CWP_ALL); }

// Takes the frontmost visible top-level window under the point, then goes down through its
// children. The list is copied because the calls in the loop take the lock themselves.
HWND WINAPI WindowFromPoint(POINT pt) {
    std::vector<HWND> tops;
    {
        std::lock_guard lock(S().mu);
        tops = S().topLevel;
    }
    for (HWND t : tops) {
        RECT r;
        if (!IsWindowVisible(t) || !GetWindowRect(t, &r) || !Contains(r, pt)) continue;
        HWND h = t;
        for (;;) {
            // Each level starts afresh from the screen point, since every window has its own
            // client origin.
            POINT c = pt;
            ScreenToClient(h, &c);
            HWND next = ChildWindowFromPointEx(h, c, CWP_SKIPINVISIBLE);
            // Null means the point is on the window's frame, and the window itself means no child
            // is there; both end the descent. Disabled windows are found, as only hidden ones are
            // skipped.
            if (!next || next == h) break;
            h = next;
        }
        return h;
    }
    return nullptr;
}

HWND WINAPI GetDesktopWindow(void) { return DesktopHwnd(); }

// The pointer: one per process, where the scripted user last moved or
// clicked, kept on the screen.
namespace {
// Guards the pointer alone, apart from the window state's lock.
std::mutex g_pointerLock;
POINT g_pointer{kScreenCx / 2, kScreenCy / 2};
}  // namespace

BOOL WINAPI GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::lock_guard lock(g_pointerLock);
    *point = g_pointer;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
    std::lock_guard lock(g_pointerLock);
    // The last pixel is one less than the size: an x of 2000 becomes 1023 and an x of -5 becomes
    // 0.
    g_pointer = POINT{std::clamp<LONG>(x, 0, kScreenCx - 1), std::clamp<LONG>(y, 0, kScreenCy - 1)};
    return TRUE;
}

// Calls back over a copy of the list taken under the lock, so the callback may create or destroy
// windows. Those created meanwhile are not visited, those destroyed are skipped, and message-only
// windows are left out.
BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lParam) {
    if (!fn) return FALSE;
    std::vector<HWND> list;
    {
        std::lock_guard lock(S().mu);
        for (HWND h : S().topLevel)
            if (auto w = FindLocked(h); w && !w->messageOnly) list.push_back(h);
    }
    for (HWND h : list)
        if (IsWindow(h) && !fn(h, lParam)) break;
    return TRUE;
}

// Works in three stages: settle the wanted position and let the window change it, store rectangle
// and order under the lock, then report what changed. The old rectangle is kept throughout to
// decide which messages are due.
BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = Lookup(hwnd);
    if (!w) return FALSE;
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    RECT old;
    {
        std::lock_guard lock(S().mu);
        old = w->rect;
        // Filling in the old values makes the comparisons further down see no change, so a call
        // that neither moves nor sizes sends no WM_MOVE or WM_SIZE.
        if (flags & SWP_NOMOVE) {
            wp.x = old.left;
            wp.y = old.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = old.right - old.left;
            wp.cy = old.bottom - old.top;
        }
    }
    // The handler gets a pointer to wp and may edit position, size and flags; the steps below read
    // those from wp for that reason.
    if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    {
        std::lock_guard lock(S().mu);
        // The handler may have destroyed the window. The pointer w would still be usable, but the
        // change would go to a dead window.
        if (!FindLocked(hwnd)) return FALSE;
        // A negative size counts as zero: x 10 with cx -5 gives left and right both 10.
        w->rect = RECT{wp.x, wp.y, wp.x + std::max(0, wp.cx), wp.y + std::max(0, wp.cy)};
        if (!EqualRectOf(old, w->rect)) {
            // A child shows elsewhere: its old place and the window paint again.
            if (auto p = w->parent ? FindLocked(w->parent) : nullptr; p && (w->style & WS_VISIBLE))
                InvalidateLocked(*p, &old, true);
            InvalidateLocked(*w, nullptr, true);
        }
        if (!(wp.flags & SWP_NOZORDER)) {
            if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
            if (after == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
            if (auto* sibs = SiblingsLocked(*w)) {
                // The window leaves the list before a place is sought, since erasing invalidates
                // iterators. With A, B, C and A to go after B, the list becomes B, C, then B, A,
                // C. An `after` that is not a sibling puts the window in front.
                std::erase(*sibs, hwnd);
                auto at = sibs->begin();
                if (after == HWND_BOTTOM) {
                    at = sibs->end();
                } else if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
                    auto it = std::find(sibs->begin(), sibs->end(), after);
                    if (it != sibs->end()) at = it + 1;
                }
                sibs->insert(at, hwnd);
            }
        }
    }
    if (wp.flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (wp.flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    if (wp.x != old.left || wp.y != old.top) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(wp.x, wp.y));
    if (wp.cx != old.right - old.left || wp.cy != old.bottom - old.top) {
        // WM_SIZE carries the client size, not the outer size asked for, so it is read back after
        // the change.
        RECT c;
        GetClientRect(hwnd, &c);
        SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
    }
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    // The repaint argument is not read: SetWindowPos invalidates whenever the rectangle changes.
    // The null `after` has no effect because of SWP_NOZORDER.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Focus and activation ----

HWND WINAPI GetFocus(void) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    return q->focus;
}

// Activates the target's top-level window, sends WM_KILLFOCUS, stores the new focus, then sends
// WM_SETFOCUS. The stored focus changes between the two messages, so GetFocus still answers the
// old window during the first.
HWND WINAPI SetFocus(HWND hwnd) {
    auto q = CurrentQueue();
    HWND old;
    uint64_t request;
    {
        std::lock_guard lock(S().mu);
        old = q->focus;
        // Counted before the early return below. A window that calls SetFocus on itself while
        // handling WM_KILLFOCUS is still the stored focus and returns there, yet the raised number
        // tells the outer call to give up.
        request = ++q->focusRequests;
        if (hwnd) {
            auto w = FindLocked(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->tid != q->tid) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        if (old == hwnd) return old;
    }
    if (hwnd) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        if (GetActiveWindow() != top) SetActiveWindow(top);
    }
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    {
        std::lock_guard lock(S().mu);
        // The losing window may have taken the focus back (an edit refusing
        // its text); that wins.
        if (q->focusRequests != request) return old;
        // The target may have been destroyed by a handler of the messages sent above.
        if (hwnd && !FindLocked(hwnd)) return old;
        q->focus = hwnd;
    }
    if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetActiveWindow(void) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    return q->active;
}

// Unlike SetFocus, stores the new window before sending anything, so both WM_ACTIVATE handlers
// already see it as active. Asking for the window that is active sends nothing.
HWND WINAPI SetActiveWindow(HWND hwnd) {
    auto q = CurrentQueue();
    HWND old;
    {
        std::lock_guard lock(S().mu);
        old = q->active;
        if (hwnd) {
            auto w = FindLocked(hwnd);
            if (!w || w->tid != q->tid) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            while (w->parent) w = FindLocked(w->parent);
            // A child stands for the top-level window that contains it.
            hwnd = w->hwnd;
        }
        if (old == hwnd) return old;
        q->active = hwnd;
    }
    // Captions show which window is active.
    if (old) InvalidateFrame(old);
    if (hwnd) InvalidateFrame(hwnd);
    if (old && IsWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    if (hwnd) SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

// The foreground window is recorded in the shared state for any thread's window, but activation
// follows only when the calling thread owns it, as SetActiveWindow refuses windows of another
// queue.
BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    HWND top = GetAncestor(hwnd, GA_ROOT);
    if (!top) return FALSE;
    DWORD tid = GetWindowThreadProcessId(top, nullptr);
    {
        std::lock_guard lock(S().mu);
        S().foreground = top;
    }
    if (tid == GetCurrentThreadId()) SetActiveWindow(top);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void) {
    std::lock_guard lock(S().mu);
    return S().foreground;
}

BOOL WINAPI BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND WINAPI SetCapture(HWND hwnd) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    // An unknown or null handle clears the capture. The previous holder is returned either way.
    return std::exchange(q->capture, FindLocked(hwnd) ? hwnd : nullptr);
}

BOOL WINAPI ReleaseCapture(void) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    q->capture = nullptr;
    return TRUE;
}

HWND WINAPI GetCapture(void) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    return q->capture;
}

// ---- Metrics and colours of the classic look ----

int WINAPI GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: case SM_CXFULLSCREEN: case SM_CXMAXIMIZED: return kScreenCx;
        case SM_CYSCREEN: case SM_CYMAXIMIZED: return kScreenCy;
        // The height left under one caption: 768 less 19 is 749.
        case SM_CYFULLSCREEN: return kScreenCy - 19;
        case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
        case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
        case SM_CYCAPTION: return 19;
        case SM_CXBORDER: case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
        case SM_CXFRAME: case SM_CYFRAME: return 4;
        case SM_CXEDGE: case SM_CYEDGE: return 2;
        case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
        case SM_CXSMICON: case SM_CYSMICON: return 16;
        case SM_CYMENU: return 19;
        case SM_CXMENUSIZE: case SM_CYMENUSIZE: return 18;
        case SM_CXSIZE: case SM_CYSIZE: return 18;
        case SM_CYSMCAPTION: return 15;
        case SM_CXMIN: return 112;
        case SM_CYMIN: return 27;
        case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
        case SM_CLEANBOOT: case SM_REMOTESESSION: return 0;
        // An index without an entry reads as 0, the same as a metric whose value is 0.
        default: return 0;
    }
}

// The table is ordered by COLOR_ index: COLOR_WINDOW is 5 and gives white, COLOR_HIGHLIGHT is 13
// and gives RGB(10, 36, 106).
DWORD WINAPI GetSysColor(int index) {
    static const DWORD kColors[] = {
        RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
        RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
        RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192)};
    // An index outside the table answers 0, which cannot be told from black.
    if (index < 0 || index >= static_cast<int>(std::size(kColors))) return 0;
    return kColors[index];
}

BOOL WINAPI MessageBeep(UINT type) {
    RecordBeep(type);
    return TRUE;
}
