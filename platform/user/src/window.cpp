// Window classes, window creation and destruction, window state, relations
// and the default window procedure.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "user_internal.h"
#include "win/error.h"
#include "win/gdi.h"
#include "win/resource.h"
#include "win/string.h"
#include "win/sync.h"

namespace plat::user_impl {

// The local static is set up once even when several threads make the first call. The mutex inside
// the State is not recursive, so a function that locks S().mu itself must not be called by code
// already holding it.
State& S() {
    static State* state = new State;
    return *state;
}

// Callers hold S().mu. The shared pointer they get keeps the Window object alive even after
// ForgetLocked has taken it out of the table, so holding one does not prove that the handle still
// exists.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == S().windows.end() ? nullptr : it->second;
}

// Undoes what CreateWindowExW entered in the tables. The caller needs its own shared_ptr: w is a
// reference, and erasing the table's entry would destroy the object if w referred to that entry.
// It must run once per window, because the class's window count goes down each time; callers
// therefore check FindLocked first.
void ForgetLocked(const std::shared_ptr<Window>& w) {
    State& s = S();
    if (s.router) s.router->WindowGone(w->hwnd);
    s.windows.erase(reinterpret_cast<uintptr_t>(w->hwnd));
    if (w->parent) {
        if (auto p = FindLocked(w->parent)) std::erase(p->children, w->hwnd);
    } else {
        std::erase(s.topLevel, w->hwnd);
    }
    // Windows that still name this one as owner lose the link, so later walks along owners do not
    // meet a handle the table no longer holds. DestroyWindow has already destroyed the owned
    // windows of the same thread, which leaves those of other threads.
    for (auto& [id, other] : s.windows)
        if (other->owner == w->hwnd) other->owner = nullptr;
    if (s.foreground == w->hwnd) s.foreground = nullptr;
    if (auto q = QueueLocked(w->tid)) {
        if (q->focus == w->hwnd) q->focus = nullptr;
        if (q->active == w->hwnd) q->active = nullptr;
        if (q->capture == w->hwnd) q->capture = nullptr;
        // Timers and posted messages for the dead handle go too, or the thread's message loop
        // would still find work for a window that is gone.
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == w->hwnd; });
        std::erase_if(q->posted, [&](const Posted& p) { return p.msg.hwnd == w->hwnd; });
    }
    // UnregisterClassW refuses a class while this count is above zero.
    w->cls->windows--;
    DropRasterLocked(*w);
}

// Takes the lock itself, so it must be called without it. The class has no instance: a lookup with
// a null instance matches it directly, one with a module's instance reaches it through
// CS_GLOBALCLASS.
void RegisterSystemClass(LPCWSTR name, ATOM atom, WNDPROC proc, int wndExtra, UINT style) {
    auto c = std::make_shared<WndClass>();
    c->name = name;
    c->atom = atom;
    c->info.cbSize = sizeof(WNDCLASSEXW);
    c->info.style = style | CS_GLOBALCLASS;
    c->info.lpfnWndProc = proc;
    c->info.cbWndExtra = wndExtra;
    // A class brush may be a small number instead of a handle: a system colour's index plus one,
    // so that index 0 differs from no brush. BrushOf turns it into a real brush when the
    // background is erased.
    c->info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    std::lock_guard lock(S().mu);
    S().classes.push_back(c);
}

// Must be called before S().mu is taken, since each registration locks it. CreateWindowExW and
// GetClassInfoExW call it first, so a program can use the standard classes without registering
// anything.
void EnsureSystemClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSystemClass(u"#32770", 0x8002, DefDlgProcW, DLGWINDOWEXTRA, CS_SAVEBITS | CS_DBLCLKS);
        RegisterSystemClass(WC_BUTTONW, 0x8010, ButtonProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterSystemClass(WC_EDITW, 0x8011, EditProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterSystemClass(WC_STATICW, 0x8012, StaticProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterSystemClass(WC_LISTBOXW, 0x8013, ListBoxProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterSystemClass(WC_SCROLLBARW, 0x8014, ScrollBarProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterSystemClass(WC_COMBOBOXW, 0x8015, ComboBoxProc, 2 * sizeof(void*), CS_DBLCLKS | CS_PARENTDC);
        RegisterCommonControlClasses();
    });
}

// Takes the frame off both sides, and the caption and menu off the top. A 200 by 100 window with a
// thick frame and a caption has the offset (4, 23), so its client area is 200 - 8 = 192 wide and
// 100 - 23 - 4 = 73 high. A window smaller than its frame gets an empty area, not a negative one.
RECT ClientRectOf(const Window& w) {
    POINT o = ClientOffsetOf(w);
    LONG cx = w.rect.right - w.rect.left, cy = w.rect.bottom - w.rect.top;
    LONG frame = o.x;  // the frame is as wide on every side
    return RECT{0, 0, std::max<LONG>(0, cx - 2 * frame), std::max<LONG>(0, cy - o.y - frame)};
}

// Frame and caption of the classic look: a thick frame 4 pixels, a dialog
// frame 3, a border 1, a client edge 2 more; caption and menu bar 19 each.
POINT ClientOffsetOf(const Window& w) {
    // The frame styles are tested from widest to narrowest and the first match wins. WS_CAPTION
    // contains the bits of WS_BORDER and WS_DLGFRAME, so a captioned window without a thick frame
    // gets 3 here.
    LONG frame = 0;
    if (w.style & WS_THICKFRAME)
        frame = 4;
    else if ((w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME))
        frame = 3;
    else if (w.style & WS_BORDER)
        frame = 1;
    if (w.exStyle & WS_EX_CLIENTEDGE) frame += 2;
    LONG top = frame;
    // Both bits of WS_CAPTION must be set; testing for either one would give a caption to a window
    // with just a border. With a thick frame the top is 4 + 19 = 23, and 42 with a menu bar as
    // well.
    if ((w.style & WS_CAPTION) == WS_CAPTION) top += 19;
    // A child's menu argument is its id, kept elsewhere, so children get no menu bar height.
    if (!(w.style & WS_CHILD) && w.menu) top += 19;
    return POINT{frame, top};
}

// Adds up each level's position and client offset, because a child's rect is relative to its
// parent's client area. A top-level window at (100, 50) with offset (4, 23) has its client origin
// at (104, 73); a frameless child at (10, 5) in it has (114, 78). An unknown handle gives (0, 0).
POINT ClientOriginLocked(HWND hwnd) {
    POINT p{0, 0};
    for (auto w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
        POINT o = ClientOffsetOf(*w);
        p.x += w->rect.left + o.x;
        p.y += w->rect.top + o.y;
        if (!w->parent) break;
    }
    return p;
}

}  // namespace plat::user_impl

using namespace plat::user_impl;

namespace {

// Folds the letters a to z and leaves other characters alone, so class names that differ in the
// case of an accented letter count as different.
std::u16string Fold(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

bool SameName(const std::u16string& a, LPCWSTR b) {
    return Fold(a) == Fold(b);
}

// Finds a class by name or atom: the instance's own class first, then a
// global class, then any class of that name (a NULL or other module's
// instance still finds a class registered once by the package).
std::shared_ptr<WndClass> FindClassLocked(LPCWSTR name, HINSTANCE inst, bool exactOnly) {
    // Callers hold S().mu. An instance match returns at once; otherwise the whole list is read,
    // the last global match and the first match of any kind being remembered. With exactOnly that
    // last resort is refused, so UnregisterClassW cannot remove a class that belongs to another
    // module's instance, though it can still reach a global one.
    if (!name) return nullptr;
    auto matches = [&](const std::shared_ptr<WndClass>& c) {
        // A name whose value fits in 16 bits is an atom, not a pointer, and must not be read as a
        // string.
        return IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                    : SameName(c->name, name);
    };
    std::shared_ptr<WndClass> global, any;
    for (auto& c : S().classes) {
        if (!matches(c)) continue;
        if (c->info.hInstance == inst) return c;
        if (c->info.style & CS_GLOBALCLASS) global = c;
        if (!any) any = c;
    }
    if (global) return global;
    return exactOnly ? nullptr : any;
}

bool IsMine(const std::shared_ptr<Window>& w) { return w->tid == GetCurrentThreadId(); }

// Other processes find top-level windows by title and read their user data
// through the router. Under the lock.
void MirrorLocked(const std::shared_ptr<Window>& w) {
    // Must follow each change of a top-level window's text or user data, or other processes go on
    // seeing the old values. Children are not mirrored.
    if (S().router && !w->parent) S().router->WindowChanged(w->hwnd, w->text, w->userData);
}

// A window of another process of the machine, if the router knows it.
bool Remote(HWND hwnd, plat::user::RemoteWindow& out) {
    // The lock is held just long enough to read the router pointer and is released before the
    // router is asked. Callers try IsWindowLocal first, so handles of this process are answered
    // from its own table.
    plat::user::MessageRouter* router;
    {
        std::lock_guard lock(S().mu);
        router = S().router;
    }
    return hwnd && router && router->Describe(hwnd, out);
}

bool IsWindowLocal(HWND hwnd) {
    std::lock_guard lock(S().mu);
    return FindLocked(hwnd) != nullptr;
}

// Looks a window up, setting ERROR_INVALID_WINDOW_HANDLE when it is gone.
std::shared_ptr<Window> Lookup(HWND hwnd) {
    // The lock is released on return, so callers lock again before they read or change the
    // window's fields. The window may have left the table in between; the pointer stays usable,
    // but the handle may be dead.
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// A value of a window's extra bytes at `index`, replaced by `*replace` when
// that is given; under the lock. Past the end: ERROR_INVALID_INDEX and 0,
// nothing changed.
template <class T>
T ExtraLocked(Window& w, int index, const T* replace) {
    // The whole value must fit. With 8 extra bytes, a 4-byte LONG at index 4 ends at 8 and is
    // accepted, while an 8-byte LONG_PTR there would end at 12 and is refused. Callers pass on
    // non-negative indexes only.
    if (static_cast<size_t>(index) + sizeof(T) > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    T old;
    // Copied byte by byte because an index need not be aligned for the type.
    std::memcpy(&old, w.extra.data() + index, sizeof old);
    if (replace) std::memcpy(w.extra.data() + index, replace, sizeof *replace);
    return old;
}

// Lists a window and then its descendants, each parent before its children. If A has children B
// and C, and B has D, the result is A, B, D, C; read backwards, C, D, B, A, it has children before
// parents, which DestroyWindow uses.
void PreOrder(HWND hwnd, std::vector<HWND>& out) {
    out.push_back(hwnd);
    std::vector<HWND> kids;
    {
        // The child list is copied and the lock released before going deeper, since the recursive
        // call takes the same lock again.
        std::lock_guard lock(S().mu);
        if (auto w = FindLocked(hwnd)) kids = w->children;
    }
    for (HWND k : kids) PreOrder(k, out);
}

}  // namespace

// ---- Classes ----

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
        wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > 40000 || wc->cbWndExtra > 40000 ||
        !wc->lpszClassName[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(S().mu);
    for (auto& c : S().classes) {
        // A name is taken if the same instance has it or a global class does. Two modules may each
        // register their own class of one name, and FindClassLocked then prefers the caller's.
        if (SameName(c->name, wc->lpszClassName) &&
            (c->info.hInstance == wc->hInstance || (c->info.style & CS_GLOBALCLASS))) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WndClass>();
    c->name = wc->lpszClassName;
    c->atom = S().nextAtom++;
    c->info = *wc;
    // The caller's name string may not outlive this call, so the pointer is dropped and the copy
    // in name is used. GetClassInfoExW puts its own caller's pointer there instead.
    c->info.lpszClassName = nullptr;
    // The class's menu: an ordinal as it is, a name copied.
    c->info.lpszMenuName = nullptr;
    if (wc->lpszMenuName && IS_INTRESOURCE(wc->lpszMenuName)) {
        c->info.lpszMenuName = wc->lpszMenuName;
    } else if (wc->lpszMenuName) {
        c->menuName = wc->lpszMenuName;
        // Points into the WndClass's own string, so it stays good as long as the WndClass object
        // does and menuName is not changed.
        c->info.lpszMenuName = c->menuName.c_str();
    }
    S().classes.push_back(c);
    return c->atom;
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,         wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,     wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName,  wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

// Windows that still exist block removal, as the count kept by CreateWindowExW and ForgetLocked
// shows. The lookup takes the instance's own class or a global one.
BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE inst) {
    std::lock_guard lock(S().mu);
    auto c = FindClassLocked(name, inst, true);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(S().classes, c);
    return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSEXW out) {
    EnsureSystemClasses();
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(S().mu);
    auto c = FindClassLocked(name, inst, false);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = c->info;
    out->lpszClassName = name;
    // The atom serves as the TRUE answer, and callers can use it in place of the class name.
    return c->atom;
}

BOOL WINAPI GetClassInfoW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSW out) {
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    if (!out || !GetClassInfoExW(inst, name, &ex)) {
        if (!out) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = WNDCLASSW{ex.style,   ex.lpfnWndProc, ex.cbClsExtra,     ex.cbWndExtra,   ex.hInstance,
                     ex.hIcon,   ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

// At most max - 1 characters are copied, then a terminator: "Button" into a buffer of 4 gives
// "But" and the answer 3. Windows of other processes answer with the class name the router
// reports.
int WINAPI GetClassNameW(HWND hwnd, LPWSTR buf, int max) {
    if (plat::user::RemoteWindow r; buf && max > 0 && !IsWindowLocal(hwnd) && Remote(hwnd, r)) {
        int n = std::min<int>(static_cast<int>(r.className.size()), max - 1);
        std::memcpy(buf, r.className.data(), n * sizeof(WCHAR));
        buf[n] = 0;
        return n;
    }
    auto w = Lookup(hwnd);
    if (!w || !buf || max <= 0) return 0;
    std::lock_guard lock(S().mu);
    int n = std::min<int>(static_cast<int>(w->cls->name.size()), max - 1);
    std::memcpy(buf, w->cls->name.data(), n * sizeof(WCHAR));
    buf[n] = 0;
    return n;
}

// ---- Creation and destruction ----

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int cx, int cy, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    // Both calls come before the lock: the first one locks for itself, and the second gives this
    // thread a queue before the new window can be sent anything.
    EnsureSystemClasses();
    CurrentQueue();
    auto w = std::make_shared<Window>();
    LPCWSTR classMenu = nullptr;
    HINSTANCE classInstance = nullptr;
    // Handles are the machine's when a router serves the machine. The router
    // waits for the broker, whose reader thread may need the window lock to
    // hand in a message for another window meanwhile: it is never asked
    // under the lock.
    plat::user::MessageRouter* router = nullptr;
    std::u16string routedClass;
    {
        std::lock_guard lock(S().mu);
        router = S().router;
        // The class name is copied because the lock is dropped before the router is asked. An
        // unknown class leaves it empty, so no handle is requested; the lookup under the second
        // lock then reports the error.
        if (auto cls = FindClassLocked(className, inst, false)) routedClass = cls->name;
    }
    HWND given = router && !routedClass.empty()
                     ? router->NewWindow(GetCurrentThreadId(), routedClass, !(style & WS_CHILD) && parent != HWND_MESSAGE)
                     : nullptr;
    // A handle the broker gave for a window that is not made after all.
    struct Unused {
        plat::user::MessageRouter* router;
        HWND hwnd;
        bool kept = false;
        // Declared outside the block that locks, so on the early returns below the lock is already
        // released when this destructor tells the router.
        ~Unused() {
            if (router && hwnd && !kept) router->WindowGone(hwnd);
        }
    } unused{router, given};
    {
        std::lock_guard lock(S().mu);
        auto cls = FindClassLocked(className, inst, false);
        if (!cls) {
            // The class is looked up a second time because it may have been unregistered while the
            // lock was free.
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent == HWND_MESSAGE) {
            w->messageOnly = true;
            parent = nullptr;
        } else if (parent && !FindLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (style & WS_CHILD) {
            if (!parent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            // For a child the menu argument carries the control's id, the number GetDlgItem
            // searches for.
            w->parent = parent;
            w->id = reinterpret_cast<LONG_PTR>(menu);
        } else if (parent) {
            // The owner of a top-level window is always a top-level window.
            auto o = FindLocked(parent);
            while (o->parent) o = FindLocked(o->parent);
            // A caller may pass a child as parent of a top-level window. The walk goes up the
            // parent links, so a dialog opened from a button is owned by the window the button
            // sits in.
            w->owner = o->hwnd;
        }
        if (!(style & WS_CHILD)) w->menu = menu;
        if (!(style & WS_CHILD) && !menu) classMenu = cls->info.lpszMenuName;
        classInstance = cls->info.hInstance;
        // Nothing below in this block returns early. From here the window is in the tables, and
        // ForgetLocked tells the router when it goes.
        unused.kept = true;
        if (given) {
            w->hwnd = given;
        } else {
            w->hwnd = reinterpret_cast<HWND>(S().nextId);
            // Without a handle from the router, handles are numbered here in steps of four, from
            // 0x000100A4 to 0x000100A8 and so on. They are not handed out again.
            S().nextId += 4;
        }
        w->tid = GetCurrentThreadId();
        w->cls = cls;
        // The procedure is copied from the class, so replacing it through GWLP_WNDPROC affects
        // this window alone.
        w->proc = cls->info.lpfnWndProc;
        // The window starts hidden whatever was asked. ShowWindow at the end sets the bit; if it
        // were set already, ShowWindow would see no change and would neither send WM_SHOWWINDOW
        // nor mark the window for painting.
        w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
        w->exStyle = exStyle;
        w->instance = inst;
        w->extra.assign(cls->info.cbWndExtra, 0);
        // A default x also sets y to 0, and a default width also sets the height to 0, whatever
        // the caller gave for the second value.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (cx == CW_USEDEFAULT) cx = cy = 0;
        w->rect = RECT{x, y, x + cx, y + cy};
        cls->windows++;
        // From this point other calls can find the handle, which the messages below depend on.
        S().windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
        if (w->parent)
            FindLocked(w->parent)->children.push_back(w->hwnd);
        else
            S().topLevel.push_back(w->hwnd);
    }
    HWND h = w->hwnd;
    // The menu is loaded with the lock free and before the CREATESTRUCTW is filled, so the window
    // procedure sees the class's menu in it.
    if (classMenu) {
        // A top-level window made without a menu gets its class's menu.
        menu = LoadMenuW(classInstance, classMenu);
        std::lock_guard lock(S().mu);
        w->menu = menu;
    }
    // The structure lists height before width and y before x. Its style still holds WS_VISIBLE if
    // the caller asked for it, although the window's own style does not yet.
    CREATESTRUCTW cs{param, inst, menu, parent, cy, cx, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (!w->parent) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{1024, 768};
        mmi.ptMaxTrackSize = POINT{1024, 768};
        SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    // A window that refuses WM_NCCREATE gets WM_NCDESTROY but no WM_DESTROY, since it never
    // reached WM_CREATE.
    if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        SendMessageW(h, WM_NCDESTROY, 0, 0);
        std::lock_guard lock(S().mu);
        // The procedure may have destroyed the window itself while handling these messages. A
        // second ForgetLocked would lower the class's window count twice.
        if (FindLocked(h)) ForgetLocked(w);
        return nullptr;
    }
    RECT client = w->rect;
    SendMessageW(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    // Here the window has been through WM_NCCREATE, so refusal takes the full DestroyWindow path
    // with both destruction messages.
    if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // Any handler may destroy the window, so its existence is checked again after groups of
    // messages and once more before the handle is returned.
    if (!IsWindow(h)) return nullptr;
    SendMessageW(h, WM_SIZE, 0, MAKELPARAM(cx, cy));
    SendMessageW(h, WM_MOVE, 0, MAKELPARAM(x, y));
    if (w->parent && !(exStyle & WS_EX_NOPARENTNOTIFY))
        SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), reinterpret_cast<LPARAM>(h));
    if (!IsWindow(h)) return nullptr;
    if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return IsWindow(h) ? h : nullptr;
}

// Runs in a fixed order: hide the window, tell the parent, destroy owned windows, send WM_DESTROY
// down the tree, then send WM_NCDESTROY and forget each window from the bottom up. Messages go out
// with the lock released.
BOOL WINAPI DestroyWindow(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) return FALSE;
    std::vector<HWND> owned;
    {
        std::lock_guard lock(S().mu);
        // Only the thread that made a window may destroy it.
        if (!IsMine(w)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler that calls DestroyWindow again on a window already going down gets TRUE and
        // starts no second round.
        if (w->destroying) return TRUE;
        w->destroying = true;
        // The parent's area is marked while WS_VISIBLE is still set, because the test needs to
        // know whether the window was covering anything.
        if ((w->style & WS_VISIBLE) && w->parent)
            if (auto p = FindLocked(w->parent)) InvalidateLocked(*p, &w->rect, true);
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        // The handles are collected first, since destroying a window changes this table and takes
        // the lock. Owned windows of other threads are left out, as DestroyWindow would refuse
        // them here.
        for (auto& [id, other] : S().windows)
            if (other->owner == hwnd && other->tid == w->tid) owned.push_back(other->hwnd);
    }
    if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
        SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, w->id), reinterpret_cast<LPARAM>(hwnd));
    for (HWND o : owned) DestroyWindow(o);

    // WM_DESTROY goes parent first, WM_NCDESTROY children first.
    std::vector<HWND> tree;
    PreOrder(hwnd, tree);
    // Descendants are marked before the first WM_DESTROY, so a parent's handler that destroys its
    // own children explicitly does not send them the messages twice.
    for (HWND h : tree) {
        std::lock_guard lock(S().mu);
        if (auto t = FindLocked(h)) t->destroying = true;
    }
    for (HWND h : tree) SendMessageW(h, WM_DESTROY, 0, 0);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        SendMessageW(*it, WM_NCDESTROY, 0, 0);
        std::lock_guard lock(S().mu);
        // Each window leaves the tables after its own WM_NCDESTROY, so its handler can still use
        // the handle. Children go first, which lets them still find their parent's child list.
        if (auto t = FindLocked(*it)) ForgetLocked(t);
    }
    return TRUE;
}

// Used by subclass procedures to pass a message to the one they replaced. A procedure registered
// through the ANSI calls gets its text converted on the way.
LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    if (IsAnsiProc(proc)) return CallAnsiProc(proc, hwnd, msg, wParam, lParam);
    return proc(hwnd, msg, wParam, lParam);
}

// A window's big and small icons (WM_SETICON), kept beside the window
// table: window handles are never reused, so an entry never names another.
// `set`: the new icon of that kind, answering the old one.
static HICON WindowIcon(HWND hwnd, WPARAM kind, const HICON* set) {
    // A lock of its own, apart from S().mu, guards the icon map.
    static std::mutex mu;
    static auto* icons = new std::map<HWND, std::pair<HICON, HICON>>();
    std::lock_guard lock(mu);
    // The first mention of a window makes an entry with two null icons, so a window without icons
    // answers null. The big icon is first in the pair, the small one second.
    auto& pair = (*icons)[hwnd];
    if (set) return std::exchange(kind == ICON_BIG ? pair.first : pair.second, *set);
    // ICON_SMALL2 (2): the small icon, else the big one.
    return kind == ICON_BIG ? pair.first : kind == ICON_SMALL ? pair.second : pair.second ? pair.second : pair.first;
}

// Entered without S().mu. Cases that need window fields take the lock for a short block and
// release it before they send messages or paint.
LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SETICON: {
            if (!IsWindow(hwnd) || wParam > ICON_BIG) return 0;
            const HICON icon = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(WindowIcon(hwnd, wParam, &icon));
        }
        case WM_GETICON:
            if (!IsWindow(hwnd) || wParam > 2) return 0;
            return reinterpret_cast<LRESULT>(WindowIcon(hwnd, wParam, nullptr));
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // A name that is really a resource number is not text and must not be read as a
            // string; the window's text then stays empty.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                std::lock_guard lock(S().mu);
                if (auto w = FindLocked(hwnd)) {
                    w->text = cs->lpszName;
                    MirrorLocked(w);
                }
            }
            // Zero here would make CreateWindowExW give the window up.
            return TRUE;
        }
        case WM_SETTEXT: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            {
                std::lock_guard lock(S().mu);
                auto w = FindLocked(hwnd);
                if (!w) return FALSE;
                w->text = text ? text : u"";
                MirrorLocked(w);
            }
            InvalidateFrame(hwnd);  // the caption shows it
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buf = reinterpret_cast<LPWSTR>(lParam);
            if (!buf || wParam == 0) return 0;
            std::lock_guard lock(S().mu);
            auto w = FindLocked(hwnd);
            // The size in wParam counts the terminator: with 12 characters stored and wParam 10, 9
            // are copied and 9 is returned. A missing window gives an empty string.
            size_t n = w ? std::min(w->text.size(), static_cast<size_t>(wParam - 1)) : 0;
            if (n) std::memcpy(buf, w->text.data(), n * sizeof(WCHAR));
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(S().mu);
            auto w = FindLocked(hwnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command for itself, so they are masked off
            // before comparing: 0xF061 becomes 0xF060, which is SC_CLOSE.
            switch (wParam & 0xFFF0) {
                // Sent as WM_CLOSE instead of destroying at once, so the window procedure can ask
                // the user or refuse.
                case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
                case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
                case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
                default: break;
            }
            return 0;
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
            return -1;  // the list box does its own keyboard handling
        case WM_PAINT: {
            // The empty pair validates the update area. Without it the area would stay due and
            // WM_PAINT would come again and again.
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_F1) {
                HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, GetDlgCtrlID(hwnd), hwnd, 0, POINT{0, 0}};
                SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            }
            return 0;
        case WM_RBUTTONUP: {
            // The casts to SHORT keep the sign: a low word of 0xFFFF is -1, a point left of the
            // client area, and not 65535.
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            ClientToScreen(hwnd, &p);
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
            return 0;
        }
        case WM_HELP:
        case WM_CONTEXTMENU: {
            // Children pass these up until someone handles them.
            HWND parent = nullptr;
            {
                std::lock_guard lock(S().mu);
                if (auto w = FindLocked(hwnd)) parent = w->parent;
            }
            // Sent without the lock, since the parent's procedure runs. wParam is passed on
            // unchanged, so for WM_CONTEXTMENU an ancestor still learns which window was clicked.
            if (parent) return SendMessageW(parent, msg, wParam, lParam);
            return 0;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            // The classic colours: window colours for edits and lists, the
            // button face for the rest.
            bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
            auto dc = reinterpret_cast<HDC>(wParam);
            if (dc) {
                SetTextColor(dc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
                SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
            }
            // The answer is the brush the control fills with, matched to the background colour set
            // above.
            return reinterpret_cast<LRESULT>(SysBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
        }
        case WM_ERASEBKGND: {
            // The class brush fills the client area (cut to what is due).
            HBRUSH b = nullptr;
            {
                std::lock_guard lock(S().mu);
                if (auto w = FindLocked(hwnd)) b = w->cls->info.hbrBackground;
            }
            // Zero says the background was not erased: there is no class brush or no DC to fill.
            if (!b || !wParam) return 0;
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, BrushOf(b, COLOR_WINDOW));
            return 1;
        }
        case WM_NCPAINT:
            PaintNonClient(hwnd);
            return 0;
        default:
            return 0;
    }
}

// ---- Longs and text ----

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
    // User data is the one value answered for other processes' windows. With any other index such
    // a handle goes on to Lookup and fails as invalid.
    if (plat::user::RemoteWindow r; index == GWLP_USERDATA && !IsWindowLocal(hwnd) && Remote(hwnd, r))
        return r.userData;
    auto w = Lookup(hwnd);
    if (!w) return 0;
    std::lock_guard lock(S().mu);
    // Non-negative indexes are byte offsets into the window's extra bytes; the negative ones below
    // name fixed fields.
    if (index >= 0) return ExtraLocked<LONG_PTR>(*w, index, nullptr);
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        case GWLP_ID: return w->id;
        // The value passes through a signed 32-bit LONG, so a style with WS_POPUP, the top bit,
        // comes back as a negative number.
        case GWL_STYLE: return static_cast<LONG>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA: return w->userData;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = Lookup(hwnd);
    if (!w) return 0;
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        // The window hears of the change before and after; it may adjust
        // the new style while it is changing.
        STYLESTRUCT ss{};
        {
            std::lock_guard lock(S().mu);
            ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
        }
        ss.styleNew = static_cast<DWORD>(value);
        // The lock is free while the window answers, and styleNew is stored as the handler left
        // it, not as the caller passed it.
        SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        {
            std::lock_guard lock(S().mu);
            (index == GWL_STYLE ? w->style : w->exStyle) = ss.styleNew;
        }
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        return static_cast<LONG>(ss.styleOld);
    }
    std::lock_guard lock(S().mu);
    LONG_PTR old = 0;
    if (index >= 0) return ExtraLocked(*w, index, &value);
    switch (index) {
        case GWLP_WNDPROC:
            // Only the window's own thread may change the procedure.
            if (!IsMine(w)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT: {
            // Changes the owner of a top-level window; never makes a cycle.
            old = reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
            // A child keeps its parent; the call just reports it.
            if (w->parent) return old;
            HWND o = reinterpret_cast<HWND>(value);
            // Climbs from the proposed owner through parents and owners. If A is owned by B and B
            // is now to be owned by A, the climb from A reaches B and the change is refused. Loops
            // such as the one in GetAncestor rely on this to end.
            for (auto x = FindLocked(o); x; x = FindLocked(x->parent ? x->parent : x->owner)) {
                if (x->hwnd == hwnd) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return 0;
                }
            }
            // Null, or a handle that is not in this process's table, leaves the window without an
            // owner.
            w->owner = FindLocked(o) ? o : nullptr;
            return old;
        }
        case GWLP_ID: old = w->id; w->id = value; return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            MirrorLocked(w);
            return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI GetWindowLongW(HWND hwnd, int index) {
    // Extra bytes are handled here at the width of a LONG. Going through the pointer-sized call
    // would read beyond the 4-byte slot, or fail for a slot at the very end.
    if (index >= 0) {
        auto w = Lookup(hwnd);
        if (!w) return 0;
        std::lock_guard lock(S().mu);
        return ExtraLocked<LONG>(*w, index, nullptr);
    }
    return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value) {
    // Writes just the four bytes at the index, leaving a neighbouring value in the extra bytes
    // alone.
    if (index >= 0) {
        auto w = Lookup(hwnd);
        if (!w) return 0;
        std::lock_guard lock(S().mu);
        return ExtraLocked(*w, index, &value);
    }
    return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// A window of another thread answers from its stored text without a
// message, so a thread that is not pumping cannot block the caller.
int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buf, int max) {
    // Emptied first, so a caller that ignores the result finds an empty string after a failed
    // lookup.
    if (buf && max > 0) buf[0] = 0;
    if (plat::user::RemoteWindow r; buf && max > 0 && !IsWindowLocal(hwnd) && Remote(hwnd, r)) {
        int n = std::min<int>(static_cast<int>(r.title.size()), max - 1);
        std::memcpy(buf, r.title.data(), n * sizeof(WCHAR));
        buf[n] = 0;
        return n;
    }
    auto w = Lookup(hwnd);
    if (!w || !buf || max <= 0) return 0;
    // For the thread's own window the message is sent, so a procedure that answers WM_GETTEXT
    // itself, as a control may, is respected.
    if (IsMine(w)) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, max, reinterpret_cast<LPARAM>(buf)));
    std::lock_guard lock(S().mu);
    int n = std::min<int>(static_cast<int>(w->text.size()), max - 1);
    std::memcpy(buf, w->text.data(), n * sizeof(WCHAR));
    buf[n] = 0;
    return n;
}

int WINAPI GetWindowTextLengthW(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) return 0;
    // Follows the same rule as GetWindowTextW, so both take their answer from the same source.
    if (IsMine(w)) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::lock_guard lock(S().mu);
    return static_cast<int>(w->text.size());
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!Lookup(hwnd)) return FALSE;
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

// ---- Visibility and state ----

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    auto w = Lookup(hwnd);
    if (!w) return FALSE;
    // Every command but SW_HIDE shows the window, minimizing included. The answer is whether it
    // was visible before, not whether the call worked.
    bool was, show = cmd != SW_HIDE;
    {
        std::lock_guard lock(S().mu);
        was = (w->style & WS_VISIBLE) != 0;
        DWORD& st = w->style;
        // These commands also set the minimized or maximized bits, which exclude each other.
        // Commands not listed, such as SW_SHOW, leave both as they are.
        switch (cmd) {
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE: st = (st | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE); break;
            case SW_SHOWMAXIMIZED: st = (st | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE); break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT: st &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE); break;
            default: break;
        }
    }
    if (was != show) {
        // The window hears of the change before its WS_VISIBLE bit moves, and with the lock
        // released. Showing a visible window or hiding a hidden one sends nothing.
        SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
        std::lock_guard lock(S().mu);
        if (show) {
            w->style |= WS_VISIBLE;
            InvalidateLocked(*w, nullptr, true);
        } else {
            w->style &= ~static_cast<DWORD>(WS_VISIBLE);
            // What it covered of its parent shows again.
            if (auto p = w->parent ? FindLocked(w->parent) : nullptr) InvalidateLocked(*p, &w->rect, true);
        }
    }
    return was;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    auto w = Lookup(hwnd);
    if (!w) return FALSE;
    bool wasDisabled;
    {
        std::lock_guard lock(S().mu);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state: a disabled window with enable FALSE compares true with true
        // and returns. WM_ENABLE therefore goes out only on a real change.
        if (wasDisabled == !enable) return wasDisabled;
        if (enable)
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
    }
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

// Takes the lock inside, so it must not be called by code that holds it. A window of another
// process counts if the router knows it.
BOOL WINAPI IsWindow(HWND hwnd) {
    if (IsWindowLocal(hwnd)) return TRUE;
    plat::user::RemoteWindow r;
    return Remote(hwnd, r);
}

// The window and each of its parents must have WS_VISIBLE; a visible button on a hidden dialog
// answers FALSE. Owners are not considered, and neither is whether anything covers the window.
BOOL WINAPI IsWindowVisible(HWND hwnd) {
    std::lock_guard lock(S().mu);
    for (auto w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!w->parent) return TRUE;
    }
    return FALSE;
}

// A missing window answers FALSE whichever way the bit is wanted, so a dead handle is not enabled
// either.
static BOOL HasStyle(HWND hwnd, DWORD bit, bool want) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    return w && ((w->style & bit) != 0) == want;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) { return HasStyle(hwnd, WS_DISABLED, false); }
BOOL WINAPI IsIconic(HWND hwnd) { return HasStyle(hwnd, WS_MINIMIZE, true); }
BOOL WINAPI IsZoomed(HWND hwnd) { return HasStyle(hwnd, WS_MAXIMIZE, true); }

// True at any depth, so a grandchild counts. A window is not its own child, and ownership does not
// count.
BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
    std::lock_guard lock(S().mu);
    for (auto w = FindLocked(hwnd); w && w->parent; w = FindLocked(w->parent))
        if (w->parent == parent) return TRUE;
    return FALSE;
}

// ---- Relations ----

HWND WINAPI GetParent(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) return nullptr;
    std::lock_guard lock(S().mu);
    // A child reports its parent. A top-level window reports its owner only if it has WS_POPUP;
    // GetWindow with GW_OWNER gives the owner in either case.
    if (w->parent) return w->parent;
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
    auto w = Lookup(hwnd);
    if (!w) return nullptr;
    std::lock_guard lock(S().mu);
    if (cmd == GW_OWNER) return w->owner;
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    // Siblings are the parent's children, or the top-level list for a window without a parent.
    // Both are in creation order, so first, last, next and previous refer to that order and not to
    // what lies on top.
    const std::vector<HWND>* sibs = &S().topLevel;
    if (w->parent) sibs = &FindLocked(w->parent)->children;
    auto it = std::find(sibs->begin(), sibs->end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST: return sibs->front();
        case GW_HWNDLAST: return sibs->back();
        case GW_HWNDNEXT: return (it == sibs->end() || it + 1 == sibs->end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV: return (it == sibs->begin() || it == sibs->end()) ? nullptr : *(it - 1);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
    auto w = Lookup(hwnd);
    if (!w) return nullptr;
    std::lock_guard lock(S().mu);
    if (flags == GA_PARENT) return w->parent;
    while (w->parent) w = FindLocked(w->parent);
    // GA_ROOTOWNER goes on from the root along the owner links: for a button in a dialog owned by
    // a main window, GA_ROOT gives the dialog and GA_ROOTOWNER the main window.
    if (flags == GA_ROOTOWNER)
        while (w->owner) w = FindLocked(w->owner);
    return w->hwnd;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) return 0;
    std::lock_guard lock(S().mu);
    // A top-level window has no control id and answers 0.
    return w->parent ? static_cast<int>(w->id) : 0;
}

HWND WINAPI GetDlgItem(HWND dlg, int id) {
    auto w = Lookup(dlg);
    if (!w) return nullptr;
    std::lock_guard lock(S().mu);
    // Searches direct children only. If two share an id, the one created first is found.
    for (HWND c : w->children)
        if (static_cast<int>(FindLocked(c)->id) == id) return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
    if (plat::user::RemoteWindow r; !IsWindowLocal(hwnd) && Remote(hwnd, r)) {
        if (pid) *pid = r.processId;
        return r.threadId;
    }
    auto w = Lookup(hwnd);
    if (!w) return 0;
    if (pid) *pid = GetCurrentProcessId();
    return w->tid;
}

// Matches on stored names and titles without sending messages, so it can hold the lock throughout
// and no window procedure runs.
HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
    std::lock_guard lock(S().mu);
    std::vector<HWND> list;
    bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly) {
        auto p = FindLocked(parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        list = p->children;
    } else {
        list = S().topLevel;
    }
    // The search begins behind the window given as after. If that window is not in the list,
    // nothing local is considered.
    bool started = after == nullptr;
    for (HWND h : list) {
        if (!started) {
            started = h == after;
            continue;
        }
        auto w = FindLocked(h);
        if (!parent || messageOnly) {
            if (w->messageOnly != messageOnly) continue;
        }
        if (cls) {
            if (IS_INTRESOURCE(cls) ? w->cls->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(cls))
                                    : !SameName(w->cls->name, cls))
                continue;
        }
        // Titles must match exactly, case included, while class names ignore the case of a to z.
        if (title && w->text != std::u16string_view(title)) continue;
        return h;
    }
    // Top-level windows of the machine's other processes.
    if (!parent && S().router && !(cls && IS_INTRESOURCE(cls))) {
        std::u16string c = cls ? cls : u"", t = title ? title : u"";
        // A search that continues from another process's window resumes there. After a local
        // window the router starts from its beginning, since the local list has just been used up.
        HWND from = after && !FindLocked(after) ? after : nullptr;
        while (HWND found = S().router->Find(cls ? &c : nullptr, title ? &t : nullptr, from)) {
            // The router may name this process's own windows too. They were dealt with above, so
            // the search moves past them.
            if (!FindLocked(found)) return found;
            from = found;
        }
    }
    return nullptr;
}

HWND WINAPI FindWindowW(LPCWSTR cls, LPCWSTR title) { return FindWindowExW(nullptr, nullptr, cls, title); }

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lParam) {
    if (!fn || !Lookup(parent)) return FALSE;
    std::vector<HWND> all;
    // The callback works from a copy taken beforehand, grandchildren included, so it may create or
    // destroy windows. Index 0 is the parent itself and is skipped, and windows destroyed
    // meanwhile are left out.
    PreOrder(parent, all);
    for (size_t i = 1; i < all.size(); i++)
        if (IsWindow(all[i]) && !fn(all[i], lParam)) break;
    return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD tid, WNDENUMPROC fn, LPARAM lParam) {
    if (!fn) return FALSE;
    std::vector<HWND> list;
    {
        // The list is gathered under the lock and walked without it, because the callback may call
        // back into the window system. Message-only windows are left out.
        std::lock_guard lock(S().mu);
        for (HWND h : S().topLevel)
            if (auto w = FindLocked(h); w && w->tid == tid && !w->messageOnly) list.push_back(h);
    }
    for (HWND h : list)
        if (IsWindow(h) && !fn(h, lParam)) break;
    return !list.empty();
}
