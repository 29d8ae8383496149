// Menus: bars, pop-ups and system menus kept by handle; menu templates
// (both layouts) read with every read checked; pop-up menus and menu bars
// answered by the scripted user.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "user_internal.h"
#include "win/error.h"
#include "win/resource.h"

using namespace plat::user_impl;

namespace {

// Keeps menus in a table by handle and builds, changes and queries them, and runs pop-up menus by
// asking AnswerPopupMenu for the choice. Templates pass through Reader into ReadItems or
// ReadItemsEx, which add entries with AppendMenuW just as a program would. Most calls go through
// Find, which turns a handle into a menu, or Item, which locates one entry. Item returns a bare
// pointer into a menu's list, so its callers hold the lock of M() until they are done with it.
// Submenus are stored as handles and looked up again when needed.
struct MenuItem {
    UINT flags = 0;  // MF_ type and state bits, without MF_POPUP
    UINT_PTR id = 0;
    std::u16string text;
    HMENU sub = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
    bool popup = false;
};

// The mutex is recursive because functions that hold it call others that lock it again, such as
// InsertMenuW calling Find. Menus are shared pointers, so one that Find has returned outlives its
// removal from the table.
struct Menus {
    std::recursive_mutex mu;
    std::map<uintptr_t, std::shared_ptr<Menu>> menus;
    std::map<HWND, HMENU> systemMenus;
    uintptr_t next = 0x000C0004;
};

// Allocated once and not deleted, so menu calls made while static objects are being destroyed
// still find the table.
Menus& M() {
    static Menus* m = new Menus;
    return *m;
}

// Of the state value in an extended template entry, just these bits are passed on to AppendMenuW.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;

HMENU NewMenu(bool popup) {
    std::lock_guard lock(M().mu);
    // Handles are counters in steps of 4 and are not given out again after DestroyMenu, so an old
    // handle does not come to name a newer menu.
    uintptr_t id = M().next;
    M().next += 4;
    auto m = std::make_shared<Menu>();
    m->popup = popup;
    M().menus[id] = m;
    return reinterpret_cast<HMENU>(id);
}

// A failed lookup sets the last error here, so callers can simply return. The lock covers the
// lookup alone; code that goes on to change the items must hold it itself.
std::shared_ptr<Menu> Find(HMENU h) {
    std::lock_guard lock(M().mu);
    auto it = M().menus.find(reinterpret_cast<uintptr_t>(h));
    if (it == M().menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return it->second;
}

// The item by command (searching submenus) or by position.
MenuItem* Item(HMENU h, UINT which, UINT flags, HMENU* owner = nullptr, int* pos = nullptr) {
    // The result points into the items vector, and an insert or erase there makes it invalid.
    // owner and pos report where the entry was found, which may be a submenu rather than h.
    auto m = Find(h);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (which >= m->items.size()) return nullptr;
        if (owner) *owner = h;
        if (pos) *pos = static_cast<int>(which);
        return &m->items[which];
    }
    for (size_t i = 0; i < m->items.size(); i++) {
        MenuItem& it = m->items[i];
        // An entry that opens a submenu does not match by command; its contents are searched
        // instead, in order and depth first. Such an entry can be reached just by position.
        if (!it.sub && it.id == which) {
            if (owner) *owner = h;
            if (pos) *pos = static_cast<int>(i);
            return &it;
        }
        if (it.sub)
            if (MenuItem* found = Item(it.sub, which, flags, owner, pos)) return found;
    }
    return nullptr;
}

MenuItem MakeItem(UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    MenuItem it;
    // Bits that say how to find or change an entry are not part of its state and are removed.
    // MF_POPUP goes too, since a non-null `sub` stands for it.
    it.flags = flags & ~static_cast<UINT>(MF_POPUP | MF_BYPOSITION | MF_APPEND | MF_CHANGE | MF_DELETE | MF_REMOVE);
    if (flags & MF_POPUP)
        it.sub = reinterpret_cast<HMENU>(idOrSub);
    else
        it.id = idOrSub;
    // For bitmap and owner-drawn entries the text argument is not a string, so it must not be read
    // as one.
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) it.text = text;
    return it;
}

// ---- Templates ----

class Reader {
public:
    Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
    template <class T>
    T Get() {
        T v{};
        // ok_ is tested first because n_ - at_ is unsigned and would wrap once at_ has passed n_.
        // A failure sticks: later reads return zero, so callers can read several fields and check
        // ok() once.
        if (!ok_ || sizeof(T) > n_ - at_) {
            ok_ = false;
            return v;
        }
        // Copied byte by byte because a field may lie at an address not aligned for T.
        std::memcpy(&v, p_ + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }
    std::u16string String() {
        std::u16string s;
        // A failed read returns zero, which ends the loop just as the terminator does, so the
        // caller must check ok() to tell them apart.
        for (WCHAR c; ok_ && (c = Get<WCHAR>()) != 0;) s.push_back(c);
        return s;
    }
    void Align4() {
        // Rounds up from the start of the data, not from the address: 22 becomes 24, and 24 stays.
        at_ = (at_ + 3) & ~static_cast<size_t>(3);
        if (at_ > n_) ok_ = false;
    }
    void Seek(size_t to) {
        if (to > n_) ok_ = false;
        at_ = to;
    }
    bool ok() const { return ok_; }

private:
    const BYTE* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool ReadItems(Reader& r, HMENU into, int depth) {
    // Limits the recursion that nested pop-ups in a malformed template could cause; the top level
    // is depth 0.
    if (depth > 16) return false;
    for (;;) {
        WORD flags = r.Get<WORD>();
        UINT_PTR id = 0;
        // A pop-up entry has no id in this layout, so reading one would shift everything after it.
        if (!(flags & MF_POPUP)) id = r.Get<WORD>();
        std::u16string text = r.String();
        // Checked before anything is added, so an entry cut short does not reach the menu.
        if (!r.ok()) return false;
        UINT f = flags & ~static_cast<UINT>(MF_END);
        if (flags & MF_POPUP) {
            // The submenu is created first because InsertMenuW refuses a pop-up whose handle is
            // not in the table.
            HMENU sub = NewMenu(true);
            if (!ReadItems(r, sub, depth + 1)) return false;
            AppendMenuW(into, f, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        } else if (id == 0 && text.empty() && (f & ~static_cast<UINT>(MF_SEPARATOR)) == 0) {
            AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(into, f, id, text.c_str());
        }
        // The last entry of a level carries MF_END. For a pop-up this is tested after its own
        // entries are read, as they come directly behind it in the data.
        if (flags & MF_END) return true;
    }
}

bool ReadItemsEx(Reader& r, HMENU into, int depth) {
    if (depth > 16) return false;
    for (;;) {
        // Entries start on a 4-byte boundary. One at offset 0 with the text "Cut" takes 12 + 2 + 8
        // = 22 bytes, so the next starts at 24.
        r.Align4();
        DWORD type = r.Get<DWORD>(), state = r.Get<DWORD>(), id = r.Get<DWORD>();
        WORD info = r.Get<WORD>();
        std::u16string text = r.String();
        if (!r.ok()) return false;
        UINT f = (type & (MFT_SEPARATOR | MFT_MENUBREAK | MFT_MENUBARBREAK | MFT_RIGHTJUSTIFY | MFT_RADIOCHECK)) |
                 (state & kStateBits);
        // This bit announces a submenu: padding, a help id that is read just to step over it, then
        // the nested entries.
        if (info & 0x01) {
            r.Align4();
            r.Get<DWORD>();  // help id
            HMENU sub = NewMenu(true);
            if (!ReadItemsEx(r, sub, depth + 1)) return false;
            AppendMenuW(into, f | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        } else {
            AppendMenuW(into, f, id, text.c_str());
        }
        if (info & 0x80) return true;
    }
}

HMENU FromTemplate(const void* data, size_t size) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Reader r(static_cast<const BYTE*>(data), size);
    WORD version = r.Get<WORD>(), offset = r.Get<WORD>();
    HMENU m = CreateMenu();
    bool ok;
    if (version == 1) {
        // The offset counts from the end of the 4-byte header, so an offset of 4 puts the first
        // entry at byte 8. A seek past the end makes the first read in the item reader fail.
        r.Seek(4 + static_cast<size_t>(offset));
        ok = ReadItemsEx(r, m, 0);
    } else {
        r.Seek(4 + static_cast<size_t>(offset));
        ok = version == 0 && ReadItems(r, m, 0);
    }
    if (!ok) {
        // Also destroys the submenus already attached. The error is set afterwards so that nothing
        // done while destroying can replace it.
        DestroyMenu(m);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return m;
}

}  // namespace

HMENU WINAPI CreateMenu(void) { return NewMenu(false); }
HMENU WINAPI CreatePopupMenu(void) { return NewMenu(true); }

// Unlike Find, this leaves the last error alone, so callers set their own.
BOOL WINAPI IsMenu(HMENU h) {
    std::lock_guard lock(M().mu);
    return M().menus.count(reinterpret_cast<uintptr_t>(h)) ? TRUE : FALSE;
}

BOOL WINAPI DestroyMenu(HMENU h) {
    auto m = Find(h);
    if (!m) return FALSE;
    {
        // The handle leaves the table before the submenus are visited, so a menu reached again
        // through its own submenus is no longer found and the recursion ends. The local pointer
        // keeps the items alive for the loop below.
        std::lock_guard lock(M().mu);
        M().menus.erase(reinterpret_cast<uintptr_t>(h));
    }
    for (auto& it : m->items)
        if (it.sub) DestroyMenu(it.sub);
    return TRUE;
}

HMENU WINAPI LoadMenuW(HINSTANCE inst, LPCWSTR name) {
    HRSRC res = FindResourceW(inst, name, RT_MENU);
    if (!res) return nullptr;
    return FromTemplate(LockResource(LoadResource(inst, res)), SizeofResource(inst, res));
}

HMENU WINAPI LoadMenuIndirectW(const void* tmpl) { return FromTemplate(tmpl, SIZE_MAX); }

BOOL WINAPI InsertMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    std::lock_guard lock(M().mu);
    auto m = Find(h);
    if (!m) return FALSE;
    if ((flags & MF_POPUP) && !Find(reinterpret_cast<HMENU>(idOrSub))) return FALSE;
    size_t at = m->items.size();
    HMENU owner = h;
    // A position past the end is clamped: 10 in a menu of 3 entries inserts at 3. By command, the
    // new entry goes before the one found, in whichever submenu holds it; if none matches, it goes
    // to the end of h.
    if (pos != static_cast<UINT>(-1)) {
        int p = 0;
        if (flags & MF_BYPOSITION) {
            at = std::min<size_t>(pos, m->items.size());
        } else if (Item(h, pos, MF_BYCOMMAND, &owner, &p)) {
            at = static_cast<size_t>(p);
        }
    }
    auto target = Find(owner);
    target->items.insert(target->items.begin() + static_cast<long>(std::min(at, target->items.size())),
                         MakeItem(flags, idOrSub, text));
    return TRUE;
}

BOOL WINAPI AppendMenuW(HMENU h, UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    return InsertMenuW(h, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrSub, text);
}

BOOL WINAPI ModifyMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    std::lock_guard lock(M().mu);
    // The entry is rebuilt whole, so text or state bits that the caller does not pass again are
    // gone.
    MenuItem* it = Item(h, pos, flags);
    if (!it) return FALSE;
    *it = MakeItem(flags, idOrSub, text);
    return TRUE;
}

static BOOL Remove(HMENU h, UINT pos, UINT flags, bool destroy) {
    std::lock_guard lock(M().mu);
    HMENU owner = nullptr;
    int p = 0;
    MenuItem* it = Item(h, pos, flags, &owner, &p);
    if (!it) return FALSE;
    // Read before the erase, which makes `it` invalid. DeleteMenu destroys the submenu, while
    // RemoveMenu leaves its handle valid for further use.
    HMENU sub = it->sub;
    auto m = Find(owner);
    m->items.erase(m->items.begin() + p);
    if (destroy && sub) DestroyMenu(sub);
    return TRUE;
}

BOOL WINAPI DeleteMenu(HMENU h, UINT pos, UINT flags) { return Remove(h, pos, flags, true); }
BOOL WINAPI RemoveMenu(HMENU h, UINT pos, UINT flags) { return Remove(h, pos, flags, false); }

BOOL WINAPI EnableMenuItem(HMENU h, UINT which, UINT enable) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(h, which, enable);
    if (!it) return -1;
    // The previous bits are the return value, so 0 means the entry was enabled and -1 that it was
    // not found.
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

DWORD WINAPI CheckMenuItem(HMENU h, UINT which, UINT check) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(h, which, check);
    if (!it) return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
    return old;
}

UINT WINAPI GetMenuState(HMENU h, UINT which, UINT flags) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(h, which, flags);
    if (!it) return static_cast<UINT>(-1);
    // A pop-up packs its item count above the low eight state bits: three items and no other flags
    // give 0x310.
    if (it->sub) return MF_POPUP | (it->flags & 0xFF) | (static_cast<UINT>(GetMenuItemCount(it->sub)) << 8);
    return it->flags;
}

int WINAPI GetMenuStringW(HMENU h, UINT which, LPWSTR buf, int max, UINT flags) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(h, which, flags);
    if (!it) return 0;
    // Without a buffer the full length is returned, not counting a terminator. Otherwise at most
    // max - 1 characters are copied and terminated: 10 characters with max 5 copy 4 and return 4.
    if (!buf || max <= 0) return static_cast<int>(it->text.size());
    int n = std::min<int>(static_cast<int>(it->text.size()), max - 1);
    std::memcpy(buf, it->text.data(), static_cast<size_t>(n) * sizeof(WCHAR));
    buf[n] = 0;
    return n;
}

int WINAPI GetMenuItemCount(HMENU h) {
    auto m = Find(h);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT WINAPI GetMenuItemID(HMENU h, int pos) {
    std::lock_guard lock(M().mu);
    // A negative position turns into a huge unsigned one, which Item rejects as out of range.
    MenuItem* it = Item(h, static_cast<UINT>(pos), MF_BYPOSITION);
    if (!it || it->sub) return static_cast<UINT>(-1);
    return static_cast<UINT>(it->id);
}

HMENU WINAPI GetSubMenu(HMENU h, int pos) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(h, static_cast<UINT>(pos), MF_BYPOSITION);
    return it ? it->sub : nullptr;
}

HMENU WINAPI GetMenu(HWND hwnd) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
    // Checked before the window lock is taken, so the two locks are not nested. A null menu passes
    // and removes the bar; the previous menu is not destroyed.
    if (menu && !IsMenu(menu)) return FALSE;
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w || (w->style & WS_CHILD)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->menu = menu;
    // The client area changes with the bar: everything paints again.
    InvalidateLocked(*w, nullptr, true);
    return TRUE;
}

BOOL WINAPI DrawMenuBar(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    InvalidateFrame(hwnd);
    return TRUE;
}

// The system menu of the classic look, made when first asked for.
HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(M().mu);
    auto it = M().systemMenus.find(hwnd);
    // Reverting throws the menu away and returns null; the next call without revert builds a fresh
    // one.
    if (revert) {
        if (it != M().systemMenus.end()) {
            DestroyMenu(it->second);
            M().systemMenus.erase(it);
        }
        return nullptr;
    }
    // The program may have destroyed the menu it was given, so a stored handle counts only while
    // it is still in the table.
    if (it != M().systemMenus.end() && IsMenu(it->second)) return it->second;
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING | MF_GRAYED, SC_RESTORE, u"&Restore");
    AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
    AppendMenuW(m, MF_STRING, SC_SIZE, u"&Size");
    AppendMenuW(m, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
    AppendMenuW(m, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING | MF_DEFAULT, SC_CLOSE, u"&Close\tAlt+F4");
    M().systemMenus[hwnd] = m;
    return m;
}

namespace plat::user_impl {

// The menu's item with this command, when a user can choose it.
bool MenuChoosable(HMENU menu, UINT id, UINT* flags) {
    std::lock_guard lock(M().mu);
    MenuItem* it = Item(menu, id, MF_BYCOMMAND);
    if (!it || (it->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) return false;
    if (flags) *flags = it->flags;
    return true;
}

std::vector<std::pair<UINT, std::u16string>> MenuItems(HMENU menu) {
    std::vector<std::pair<UINT, std::u16string>> out;
    auto m = Find(menu);
    if (!m) return out;
    std::lock_guard lock(M().mu);
    // Entries are copied out, so the caller needs no lock to use them. Pop-ups get the id -1, and
    // separators appear with empty text.
    for (auto& it : m->items) out.emplace_back(it.sub ? static_cast<UINT>(-1) : static_cast<UINT>(it.id), it.text);
    return out;
}

}  // namespace plat::user_impl

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS) {
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool notify = !(flags & TPM_NONOTIFY);
    // Sent before the choice is asked for, so the window can still fill the menu or enable its
    // entries. No menu lock is held here, as the handler may call back into these functions.
    if (notify) SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    UINT chosen = AnswerPopupMenu(menu, POINT{x, y});
    UINT itemFlags = 0;
    // An answer that is missing from the menu, greyed, disabled or a separator counts as no
    // choice.
    if (chosen && !MenuChoosable(menu, chosen, &itemFlags)) chosen = 0;
    // The window is checked again because handlers of the earlier messages may have destroyed it.
    if (chosen && notify && IsWindow(hwnd))
        SendMessageW(hwnd, WM_MENUSELECT, MAKEWPARAM(chosen, itemFlags | MF_POPUP), reinterpret_cast<LPARAM>(menu));
    // The menu closes.
    if (notify && IsWindow(hwnd)) SendMessageW(hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    // With TPM_RETURNCMD the command is the return value and no WM_COMMAND is posted. Otherwise it
    // is posted, not sent, so it arrives after this call has returned to the message loop.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (!chosen) return FALSE;
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}
