// What the standard controls' files share: the helpers on a control's
// window, the item list of list boxes and combo boxes, the font and paint
// handling of buttons and statics, and every control's state record.
// The controls are in controls_button.cpp, controls_static.cpp,
// controls_edit.cpp, controls_listbox.cpp, controls_combobox.cpp and
// controls_scrollbar.cpp, each with its painting; controls.cpp holds what
// they share of the classic look.
#pragma once

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <utility>

#include "win/resource.h"

#include "user_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;

// Helpers on a control's window and the list boxes' and combo boxes' items,
// named from everywhere in the controls' files.
namespace plat::user_impl::controls {

constexpr UINT kItemHeight = 13;       // one line of the dialog font
constexpr UINT kComboFieldHeight = 18;  // a combo box's selection field

inline DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

inline void SetStyleBits(HWND h, DWORD mask, DWORD bits) {
    std::lock_guard lock(S().mu);
    if (auto w = FindLocked(h)) w->style = (w->style & ~mask) | (bits & mask);
}

template <class T>
std::shared_ptr<T> Data(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    if (!w) return std::make_shared<T>();  // a gone window: a scratch record
    if (!w->control) w->control = std::make_shared<T>();
    return std::static_pointer_cast<T>(w->control);
}

inline std::u16string GetText(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    return w ? w->text : std::u16string();
}

inline void SetTextRaw(HWND h, std::u16string t) {
    std::lock_guard lock(S().mu);
    if (auto w = FindLocked(h)) w->text = std::move(t);
}

inline HWND ParentOf(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

inline UINT IdOf(HWND h) { return static_cast<UINT>(GetWindowLongPtrW(h, GWLP_ID)); }

inline LRESULT CopyOut(const std::u16string& s, LPARAM buf) {
    if (!buf) return LB_ERR;
    auto* out = reinterpret_cast<LPWSTR>(buf);
    std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = 0;
    return static_cast<LRESULT>(s.size());
}

inline char16_t Upper(char16_t c) { return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c))); }

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

inline int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- Items shared by list boxes and combo boxes ----

struct Item {
    std::u16string text;
    ULONG_PTR data = 0;
    bool selected = false;
    UINT height = kItemHeight;
};

struct ListModel {
    std::vector<Item> items;
    int cur = -1;  // the selection (single-selection lists), the caret otherwise
    int top = 0;
    UINT itemHeight = kItemHeight;
    int columnWidth = 0;
    bool hasStrings = true;
    bool sorted = false;
    bool variable = false;
    bool ownerDrawn = false;

    bool Valid(WPARAM i) const { return static_cast<int>(i) >= 0 && static_cast<size_t>(i) < items.size(); }

    // Prefix or exact search after `start` (-1: from the top), wrapping.
    int Find(int start, LPARAM what, bool exact) const {
        int n = static_cast<int>(items.size());
        if (!n) return LB_ERR;
        if (start < -1 || start >= n) start = -1;
        std::u16string_view key;
        if (hasStrings) {
            if (!what) return LB_ERR;
            key = reinterpret_cast<LPCWSTR>(what);
        }
        for (int k = 1; k <= n; k++) {
            int i = (start + k) % n;
            const Item& it = items[i];
            if (!hasStrings) {
                if (it.data == static_cast<ULONG_PTR>(what)) return i;
                continue;
            }
            if (exact ? EqualNoCase(it.text, key)
                      : (it.text.size() >= key.size() && EqualNoCase(std::u16string_view(it.text).substr(0, key.size()), key)))
                return i;
        }
        return LB_ERR;
    }
};

inline void SendDeleteItem(HWND ctl, UINT type, UINT index, ULONG_PTR data) {
    DELETEITEMSTRUCT d{type, IdOf(ctl), index, ctl, data};
    SendMessageW(ParentOf(ctl), WM_DELETEITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

inline UINT MeasureItem(HWND ctl, UINT type, UINT index, UINT height, ULONG_PTR data) {
    RECT r{};
    GetClientRect(ctl, &r);
    MEASUREITEMSTRUCT mi{type, IdOf(ctl), index, static_cast<UINT>(r.right), height, data};
    SendMessageW(ParentOf(ctl), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    return mi.itemHeight;
}

// Answers the messages both list boxes and combo boxes share (their LB_
// and CB_ codes differ); `handled` is false for the others.
inline LRESULT ListMessage(HWND h, ListModel& m, UINT type, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    auto add = [&](int at) -> LRESULT {
        Item it;
        if (m.hasStrings) {
            if (!lParam) return LB_ERR;
            it.text = reinterpret_cast<LPCWSTR>(lParam);
        } else {
            it.data = static_cast<ULONG_PTR>(lParam);
        }
        it.height = m.itemHeight;
        if (at < 0) {
            at = static_cast<int>(m.items.size());
            if (m.sorted && m.hasStrings)
                for (int i = 0; i < static_cast<int>(m.items.size()); i++)
                    if (CompareNoCase(it.text, m.items[i].text) < 0) {
                        at = i;
                        break;
                    }
        } else if (at > static_cast<int>(m.items.size())) {
            return LB_ERR;
        }
        m.items.insert(m.items.begin() + at, it);
        if (m.cur >= at) m.cur++;
        if (m.variable) {
            UINT hgt = MeasureItem(h, type, static_cast<UINT>(at), m.itemHeight, it.data);
            if (m.Valid(at)) m.items[at].height = hgt;
        }
        return at;
    };
    switch (msg) {
        case 0:  // add
            return add(-1);
        case 1:  // insert
            return add(static_cast<int>(wParam) == -1 ? static_cast<int>(m.items.size()) : static_cast<int>(wParam));
        case 2: {  // delete
            if (!m.Valid(wParam)) return LB_ERR;
            Item gone = m.items[wParam];
            m.items.erase(m.items.begin() + static_cast<long>(wParam));
            if (m.cur == static_cast<int>(wParam))
                m.cur = -1;
            else if (m.cur > static_cast<int>(wParam))
                m.cur--;
            if (m.ownerDrawn) SendDeleteItem(h, type, static_cast<UINT>(wParam), gone.data);
            return static_cast<LRESULT>(m.items.size());
        }
        case 3: {  // reset
            auto gone = std::move(m.items);
            m.items.clear();
            m.cur = -1;
            m.top = 0;
            if (m.ownerDrawn)
                for (size_t i = gone.size(); i-- > 0;) SendDeleteItem(h, type, static_cast<UINT>(i), gone[i].data);
            return 0;
        }
        case 4:  // count
            return static_cast<LRESULT>(m.items.size());
        case 5:  // text
            if (!m.Valid(wParam)) return LB_ERR;
            if (!m.hasStrings) {
                if (lParam) std::memcpy(reinterpret_cast<void*>(lParam), &m.items[wParam].data, sizeof(ULONG_PTR));
                return sizeof(ULONG_PTR);
            }
            return CopyOut(m.items[wParam].text, lParam);
        case 6:  // text length
            if (!m.Valid(wParam)) return LB_ERR;
            return m.hasStrings ? static_cast<LRESULT>(m.items[wParam].text.size()) : sizeof(ULONG_PTR);
        case 7:  // get data
            return m.Valid(wParam) ? static_cast<LRESULT>(m.items[wParam].data) : LB_ERR;
        case 8:  // set data
            if (!m.Valid(wParam)) return LB_ERR;
            m.items[wParam].data = static_cast<ULONG_PTR>(lParam);
            return TRUE;
        case 9:  // find prefix
            return m.Find(static_cast<int>(wParam), lParam, false);
        case 10:  // find exact
            return m.Find(static_cast<int>(wParam), lParam, true);
    }
    handled = false;
    return 0;
}

// Maps a control's messages onto the shared codes above.
inline int SharedCode(UINT msg, bool combo) {
    static const UINT lb[] = {LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
                              LB_GETTEXT,   LB_GETTEXTLEN,   LB_GETITEMDATA,  LB_SETITEMDATA,  LB_FINDSTRING,
                              LB_FINDSTRINGEXACT};
    static const UINT cb[] = {CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
                              CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_GETITEMDATA,  CB_SETITEMDATA,  CB_FINDSTRING,
                              CB_FINDSTRINGEXACT};
    const UINT* t = combo ? cb : lb;
    for (int i = 0; i < 11; i++)
        if (t[i] == msg) return i;
    return -1;
}

}  // namespace plat::user_impl::controls
using namespace plat::user_impl::controls;

namespace plat::user_impl {

void InflateRectBy(RECT& r, LONG d);
inline void OffsetRectBy(RECT& r, LONG dx, LONG dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}
LRESULT PaintButton(HWND h);
LRESULT PaintStatic(HWND h);
LRESULT PaintEdit(HWND h);
LRESULT PaintListBox(HWND h);
LRESULT PaintCombo(HWND h);
LRESULT PaintDroppedList(HWND list, HWND combo);
LRESULT PaintScrollBar(HWND h);

// What buttons and statics do alike: a change of text or state repaints,
// and the paint fills the background itself.
inline LRESULT PaintedDefault(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT (*paint)(HWND)) {
    switch (msg) {
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

// WM_SETFONT and WM_GETFONT of the standard controls.
inline bool FontMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& r) {
    if (msg != WM_SETFONT && msg != WM_GETFONT) return false;
    std::unique_lock lock(S().mu);
    auto w = FindLocked(h);
    r = 0;
    if (!w) return true;
    if (msg == WM_GETFONT) {
        r = reinterpret_cast<LRESULT>(w->font);
        return true;
    }
    w->font = reinterpret_cast<HFONT>(wParam);
    if (LOWORD(lParam)) InvalidateLocked(*w, nullptr, true);
    return true;
}

struct ButtonData {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    HANDLE image = nullptr;
};

struct StaticData {
    HANDLE image = nullptr;
    UINT imageType = IMAGE_BITMAP;  // IMAGE_ICON for icons
    WORD resourceId = 0;  // the icon or bitmap a template names
};

struct EditData {
    size_t selStart = 0, selEnd = 0;
    size_t limit = 32767;
    bool modified = false;
    WCHAR password = 0;
    std::u16string undo;
    bool canUndo = false;
};

struct ListBoxData {
    ListModel m;
};

struct ComboData {
    ListModel m;
    bool dropped = false;
    UINT fieldHeight = kComboFieldHeight;
    size_t limit = 0x7FFFFFFE;
    DWORD editSel = 0;
    int droppedWidth = 0;
    LONG room = 0;         // below the field: the height made with, less the field
    HWND list = nullptr;  // the dropped list while it shows
    HWND edit = nullptr;  // a drop-down combo box's edit field (a child window)
    int quiet = 0;        // the combo box itself is setting the edit's text
    bool focused = false;  // the focus is in the combo box or its edit
};

constexpr int kComboEditId = 1001;
// The combo box hears its edit field's focus change: wParam TRUE when it
// came, else lParam the window the focus goes to.
constexpr UINT kComboEditFocus = 0x039A;

struct ScrollData {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
};

// What a list box draws for an item (list boxes and dropped lists).
void DrawListItem(HWND h, HDC dc, const ListModel& m, int i, const RECT& r, UINT type, bool selected, bool focus,
                  bool enabled, UINT extraState);

}  // namespace plat::user_impl
