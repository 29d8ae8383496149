// The standard controls: buttons, statics, edits, list boxes, combo boxes
// and scroll bars. Their state lives beside the window (Window::control);
// their text is the window's text, so other threads read it without a
// message.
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

namespace {

constexpr UINT kItemHeight = 13;       // one line of the dialog font
constexpr UINT kComboFieldHeight = 18;  // a combo box's selection field

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

void SetStyleBits(HWND h, DWORD mask, DWORD bits) {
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

std::u16string GetText(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    return w ? w->text : std::u16string();
}

void SetTextRaw(HWND h, std::u16string t) {
    std::lock_guard lock(S().mu);
    if (auto w = FindLocked(h)) w->text = std::move(t);
}

HWND ParentOf(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

UINT IdOf(HWND h) { return static_cast<UINT>(GetWindowLongPtrW(h, GWLP_ID)); }

LRESULT CopyOut(const std::u16string& s, LPARAM buf) {
    if (!buf) return LB_ERR;
    auto* out = reinterpret_cast<LPWSTR>(buf);
    std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = 0;
    return static_cast<LRESULT>(s.size());
}

char16_t Upper(char16_t c) { return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c))); }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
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

void SendDeleteItem(HWND ctl, UINT type, UINT index, ULONG_PTR data) {
    DELETEITEMSTRUCT d{type, IdOf(ctl), index, ctl, data};
    SendMessageW(ParentOf(ctl), WM_DELETEITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

UINT MeasureItem(HWND ctl, UINT type, UINT index, UINT height, ULONG_PTR data) {
    RECT r{};
    GetClientRect(ctl, &r);
    MEASUREITEMSTRUCT mi{type, IdOf(ctl), index, static_cast<UINT>(r.right), height, data};
    SendMessageW(ParentOf(ctl), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    return mi.itemHeight;
}

// Answers the messages both list boxes and combo boxes share (their LB_
// and CB_ codes differ); `handled` is false for the others.
LRESULT ListMessage(HWND h, ListModel& m, UINT type, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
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
int SharedCode(UINT msg, bool combo) {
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

}  // namespace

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
static LRESULT PaintedDefault(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT (*paint)(HWND)) {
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
static bool FontMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& r) {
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

void Notify(HWND control, UINT code) {
    HWND parent = ParentOf(control);
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(IdOf(control), code), reinterpret_cast<LPARAM>(control));
}

// ---- Buttons ----

struct ButtonData {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    HANDLE image = nullptr;
};

// An owner-drawn button draws the change at once (ODA_SELECT, ODA_FOCUS);
// the others paint again.
static void DrawOwnerButton(HWND h, HDC dc, UINT action);
static void ButtonChanged(HWND h, UINT action) {
    if ((StyleOf(h) & BS_TYPEMASK) != BS_OWNERDRAW) {
        InvalidateRect(h, nullptr, FALSE);
        return;
    }
    if (!IsWindowVisible(h)) return;
    HDC dc = GetDC(h);
    DrawOwnerButton(h, dc, action);
    ReleaseDC(h, dc);
}

static void ButtonClicked(HWND h) {
    auto d = Data<ButtonData>(h);
    DWORD type = StyleOf(h) & BS_TYPEMASK;
    switch (type) {
        case BS_AUTOCHECKBOX: d->check = d->check ? BST_UNCHECKED : BST_CHECKED; break;
        case BS_AUTO3STATE: d->check = (d->check + 1) % 3; break;
        case BS_AUTORADIOBUTTON:
            for (HWND o : GroupMembers(h))
                if (o != h && (StyleOf(o) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(o, BM_SETCHECK, BST_UNCHECKED, 0);
            d->check = BST_CHECKED;
            break;
        default: break;
    }
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) InvalidateRect(h, nullptr, FALSE);
    // A click on a radio button that is already checked is still a click.
    Notify(h, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    DWORD type = style & BS_TYPEMASK;
    bool checkable = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
                     type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
    switch (msg) {
        case WM_GETDLGCODE:
            switch (type) {
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON:
                case BS_OWNERDRAW:
                case BS_PUSHBOX: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        case BM_GETCHECK: return checkable ? Data<ButtonData>(h)->check : 0;
        case BM_SETCHECK:
            if (checkable) {
                UINT v = static_cast<UINT>(wParam);
                if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
                Data<ButtonData>(h)->check = v & 3;
                InvalidateRect(h, nullptr, FALSE);
            }
            return 0;
        case BM_GETSTATE: {
            auto d = Data<ButtonData>(h);
            return (checkable ? d->check : 0) | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
        }
        case BM_SETSTATE:
            Data<ButtonData>(h)->pushed = wParam != 0;
            ButtonChanged(h, ODA_SELECT);
            return 0;
        case BM_SETSTYLE:
            SetStyleBits(h, 0xFFFF, static_cast<DWORD>(wParam));
            if (LOWORD(lParam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_CLICK:
            if (!IsWindowEnabled(h)) return 0;
            SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(h, WM_LBUTTONUP, 0, 0);
            return 0;
        case BM_SETIMAGE: return reinterpret_cast<LRESULT>(std::exchange(Data<ButtonData>(h)->image, reinterpret_cast<HANDLE>(lParam)));
        case BM_GETIMAGE: return reinterpret_cast<LRESULT>(Data<ButtonData>(h)->image);
        case WM_LBUTTONDBLCLK:
            if ((style & BS_NOTIFY) || type == BS_OWNERDRAW || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                Notify(h, BN_DBLCLK);
                return 0;
            }
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            if (type == BS_GROUPBOX) return 0;
            SetFocus(h);
            SetCapture(h);
            Data<ButtonData>(h)->pushed = true;
            ButtonChanged(h, ODA_SELECT);
            return 0;
        case WM_LBUTTONUP: {
            auto d = Data<ButtonData>(h);
            if (!d->pushed) return 0;
            d->pushed = false;
            ReleaseCapture();
            ButtonChanged(h, ODA_SELECT);
            RECT r;
            GetClientRect(h, &r);
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            if (p.x >= 0 && p.y >= 0 && p.x < std::max<LONG>(r.right, 1) && p.y < std::max<LONG>(r.bottom, 1))
                ButtonClicked(h);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE && type != BS_GROUPBOX) {
                Data<ButtonData>(h)->pushed = true;
                ButtonChanged(h, ODA_SELECT);
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE) {
                auto d = Data<ButtonData>(h);
                if (d->pushed) {
                    d->pushed = false;
                    ButtonChanged(h, ODA_SELECT);
                    ButtonClicked(h);
                }
                return 0;
            }
            break;
        case WM_SETFOCUS:
            Data<ButtonData>(h)->focused = true;
            DialogFocusMoved(h, h);
            if (style & BS_NOTIFY) Notify(h, BN_SETFOCUS);
            ButtonChanged(h, ODA_FOCUS);
            return 0;
        case WM_KILLFOCUS: {
            auto d = Data<ButtonData>(h);
            d->focused = false;
            DialogFocusMoved(h, reinterpret_cast<HWND>(wParam));
            d->pushed = false;
            if (style & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
            ButtonChanged(h, ODA_FOCUS);
            return 0;
        }
    }
    return PaintedDefault(h, msg, wParam, lParam, PaintButton);
}

// ---- Statics ----

struct StaticData {
    HANDLE image = nullptr;
    UINT imageType = IMAGE_BITMAP;  // IMAGE_ICON for icons
    WORD resourceId = 0;  // the icon or bitmap a template names
};

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    switch (msg) {
        case WM_NCCREATE: {
            // An icon or bitmap static names its picture by resource id.
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            DWORD type = style & SS_TYPEMASK;
            if (cs && cs->lpszName && IS_INTRESOURCE(cs->lpszName) && (type == SS_ICON || type == SS_BITMAP))
                Data<StaticData>(h)->resourceId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(cs->lpszName));
            // An icon static shows the icon its template names, from the
            // module that made it, and takes the icon's size.
            if (cs && cs->lpszName && type == SS_ICON) {
                auto d = Data<StaticData>(h);
                d->image = LoadIconW(cs->hInstance, cs->lpszName);
                d->imageType = IMAGE_ICON;
                if (d->image && !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)))
                    SetWindowPos(h, nullptr, 0, 0, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            break;
        }
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_NCHITTEST: return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case STM_SETICON: {
            auto d = Data<StaticData>(h);
            auto old = std::exchange(d->image, reinterpret_cast<HANDLE>(wParam));
            d->imageType = IMAGE_ICON;
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }

        case STM_GETICON: return reinterpret_cast<LRESULT>(Data<StaticData>(h)->image);
        case STM_SETIMAGE: {
            if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON) return 0;
            auto d = Data<StaticData>(h);
            auto old = std::exchange(d->image, reinterpret_cast<HANDLE>(lParam));
            d->imageType = UINT(wParam);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE: return reinterpret_cast<LRESULT>(Data<StaticData>(h)->image);
        case WM_LBUTTONUP:
            if (style & SS_NOTIFY) Notify(h, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style & SS_NOTIFY) Notify(h, STN_DBLCLK);
            return 0;
        case WM_ENABLE:
            if (style & SS_NOTIFY) Notify(h, wParam ? STN_ENABLE : STN_DISABLE);
            break;
    }
    return PaintedDefault(h, msg, wParam, lParam, PaintStatic);
}

// ---- Edits ----

struct EditData {
    size_t selStart = 0, selEnd = 0;
    size_t limit = 32767;
    bool modified = false;
    WCHAR password = 0;
    std::u16string undo;
    bool canUndo = false;
};

static void EditChanged(HWND h) {
    Notify(h, EN_UPDATE);
    if (IsWindow(h)) Notify(h, EN_CHANGE);
    InvalidateRect(h, nullptr, TRUE);
}

static void ClampSel(EditData& d, size_t len) {
    d.selStart = std::min(d.selStart, len);
    d.selEnd = std::min(d.selEnd, len);
    if (d.selStart > d.selEnd) std::swap(d.selStart, d.selEnd);
}

static std::u16string CaseOf(DWORD style, std::u16string s) {
    for (auto& c : s) {
        if (style & ES_UPPERCASE) c = Upper(c);
        if (style & ES_LOWERCASE) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return s;
}

// Replaces the selection with `ins`, as much of it as the limit allows.
// Answers whether anything changed; a cut-short insertion gives EN_MAXTEXT
// and, when typed, a beep.
static bool EditReplace(HWND h, EditData& d, std::u16string ins, bool typed) {
    ins = CaseOf(StyleOf(h), std::move(ins));
    std::u16string text = GetText(h);
    ClampSel(d, text.size());
    size_t keep = text.size() - (d.selEnd - d.selStart);
    if (keep + ins.size() > d.limit) {
        ins.resize(d.limit > keep ? d.limit - keep : 0);
        Notify(h, EN_MAXTEXT);
        if (typed) MessageBeep(MB_OK);
        if (ins.empty() && d.selStart == d.selEnd) return false;
    }
    if (ins.empty() && d.selStart == d.selEnd) return false;
    d.undo = text;
    d.canUndo = true;
    text.replace(d.selStart, d.selEnd - d.selStart, ins);
    d.selStart = d.selEnd = d.selStart + ins.size();
    SetTextRaw(h, std::move(text));
    d.modified = true;
    EditChanged(h);
    return true;
}

static void EditDelete(HWND h, EditData& d, bool backwards) {
    size_t len = GetText(h).size();
    ClampSel(d, len);
    if (d.selStart == d.selEnd) {
        if (backwards) {
            if (d.selStart == 0) return;
            d.selStart--;
        } else {
            if (d.selEnd >= len) return;
            d.selEnd++;
        }
    }
    EditReplace(h, d, u"", false);
}

static std::u16string SelectedText(HWND h, EditData& d) {
    std::u16string t = GetText(h);
    ClampSel(d, t.size());
    return t.substr(d.selStart, d.selEnd - d.selStart);
}

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    bool multi = (style & ES_MULTILINE) != 0;
    switch (msg) {
        case WM_NCCREATE: {
            LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
            Data<EditData>(h)->password = (style & ES_PASSWORD) ? u'*' : 0;
            return r;
        }
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            auto* m = reinterpret_cast<const MSG*>(lParam);
            if (multi && m && (style & ES_WANTRETURN) &&
                ((m->message == WM_KEYDOWN && m->wParam == VK_RETURN) || (m->message == WM_CHAR && m->wParam == u'\r')))
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            // Set text is not held to the typing limit.
            auto d = Data<EditData>(h);
            SetTextRaw(h, CaseOf(style, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u""));
            d->selStart = d->selEnd = 0;
            d->modified = false;
            d->canUndo = false;
            EditChanged(h);
            return TRUE;
        }
        case WM_CHAR: {
            auto d = Data<EditData>(h);
            WCHAR c = static_cast<WCHAR>(wParam);
            switch (c) {
                case 3: return SendMessageW(h, WM_COPY, 0, 0);
                case 22: return SendMessageW(h, WM_PASTE, 0, 0);
                case 24: return SendMessageW(h, WM_CUT, 0, 0);
                case 26: return SendMessageW(h, WM_UNDO, 0, 0);
                default: break;
            }
            if (style & ES_READONLY) {
                MessageBeep(MB_OK);
                return 0;
            }
            if (c == 8) {
                EditDelete(h, *d, true);
                return 0;
            }
            if (c == u'\r' || c == u'\n') {
                if (multi) EditReplace(h, *d, u"\r\n", true);
                return 0;
            }
            if (c == u'\t') {
                if (multi) EditReplace(h, *d, u"\t", true);
                return 0;
            }
            if (c < 32) return 0;
            if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
                MessageBeep(MB_OK);
                return 0;
            }
            EditReplace(h, *d, std::u16string(1, c), true);
            return 0;
        }
        case WM_KEYDOWN: {
            auto d = Data<EditData>(h);
            size_t len = GetText(h).size();
            ClampSel(*d, len);
            bool shift = GetKeyState(VK_SHIFT) < 0;
            auto move = [&](size_t to) {
                if (shift) {
                    d->selEnd = to;
                    ClampSel(*d, len);
                } else {
                    d->selStart = d->selEnd = to;
                }
            };
            switch (wParam) {
                case VK_DELETE:
                    if (!(style & ES_READONLY)) EditDelete(h, *d, false);
                    return 0;
                case VK_LEFT: move(d->selStart > 0 && d->selStart == d->selEnd ? d->selStart - 1 : d->selStart); return 0;
                case VK_RIGHT: move(std::min(len, d->selStart == d->selEnd ? d->selEnd + 1 : d->selEnd)); return 0;
                case VK_HOME: move(0); return 0;
                case VK_END: move(len); return 0;
                default: break;
            }
            return DefWindowProcW(h, msg, wParam, lParam);
        }
        case EM_SETSEL: {
            auto d = Data<EditData>(h);
            size_t len = GetText(h).size();
            int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
            if (a == -1) {
                d->selStart = d->selEnd;  // no selection; the caret stays
            } else {
                d->selStart = static_cast<size_t>(std::max(a, 0));
                d->selEnd = b < 0 ? len : static_cast<size_t>(b);
            }
            ClampSel(*d, len);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case EM_GETSEL: {
            auto d = Data<EditData>(h);
            ClampSel(*d, GetText(h).size());
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(d->selStart);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(d->selEnd);
            if (d->selEnd > 0xFFFF) return -1;
            return MAKELONG(d->selStart, d->selEnd);
        }
        case EM_REPLACESEL: {
            auto d = Data<EditData>(h);
            std::u16string ins = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            EditReplace(h, *d, ins, false);
            if (!wParam) d->canUndo = false;
            return 0;
        }
        case WM_PASTE: {
            if (style & ES_READONLY) return 0;
            std::u16string t = ClipboardText();
            if (!multi) t = t.substr(0, t.find_first_of(u"\r\n"));
            EditReplace(h, *Data<EditData>(h), t, false);
            return 0;
        }
        case WM_COPY: SetClipboard(SelectedText(h, *Data<EditData>(h))); return 0;
        case WM_CUT:
            if (style & ES_READONLY) return 0;
            SetClipboard(SelectedText(h, *Data<EditData>(h)));
            [[fallthrough]];
        case WM_CLEAR:
            if (!(style & ES_READONLY)) EditDelete(h, *Data<EditData>(h), false);
            return 0;
        case WM_UNDO:
        case EM_UNDO: {
            auto d = Data<EditData>(h);
            if (!d->canUndo) return FALSE;
            std::u16string before = GetText(h);
            SetTextRaw(h, d->undo);
            d->undo = before;
            d->selStart = d->selEnd = GetText(h).size();
            EditChanged(h);
            return TRUE;
        }
        case EM_CANUNDO: return Data<EditData>(h)->canUndo;
        case EM_EMPTYUNDOBUFFER: Data<EditData>(h)->canUndo = false; return 0;
        case EM_LIMITTEXT: {
            auto d = Data<EditData>(h);
            d->limit = wParam ? static_cast<size_t>(wParam) : (multi ? 0xFFFFFFFFu : 0x7FFFFFFEu);
            return 0;
        }
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(Data<EditData>(h)->limit);
        case EM_GETMODIFY: return Data<EditData>(h)->modified;
        case EM_SETMODIFY: Data<EditData>(h)->modified = wParam != 0; return 0;
        case EM_SETREADONLY: SetStyleBits(h, ES_READONLY, wParam ? ES_READONLY : 0); return TRUE;
        case EM_SETPASSWORDCHAR:
            Data<EditData>(h)->password = static_cast<WCHAR>(wParam);
            SetStyleBits(h, ES_PASSWORD, wParam ? ES_PASSWORD : 0);
            return 0;
        case EM_GETPASSWORDCHAR: return Data<EditData>(h)->password;
        case EM_GETLINECOUNT: {
            if (!multi) return 1;
            std::u16string t = GetText(h);
            LRESULT n = 1;
            for (size_t i = 0; (i = t.find(u"\r\n", i)) != std::u16string::npos; i += 2) n++;
            return n;
        }
        case EM_LINEINDEX: {
            std::u16string t = GetText(h);
            int line = static_cast<int>(wParam);
            if (line < 0) return 0;
            size_t at = 0;
            for (int i = 0; i < line; i++) {
                at = t.find(u"\r\n", at);
                if (at == std::u16string::npos) return -1;
                at += 2;
            }
            return static_cast<LRESULT>(at);
        }
        case EM_LINELENGTH: {
            // The length of the line holding the character index.
            std::u16string t = GetText(h);
            size_t at = std::min(static_cast<size_t>(wParam), t.size());
            size_t start = 0;
            for (size_t i = 0; (i = t.find(u"\r\n", i)) != std::u16string::npos && i < at; i += 2) start = i + 2;
            size_t end = t.find(u"\r\n", start);
            return static_cast<LRESULT>((end == std::u16string::npos ? t.size() : end) - start);
        }
        case EM_GETLINE: {
            std::u16string t = GetText(h);
            auto* buf = reinterpret_cast<LPWSTR>(lParam);
            if (!buf) return 0;
            size_t at = 0;
            for (WPARAM i = 0; i < wParam; i++) {
                at = t.find(u"\r\n", at);
                if (at == std::u16string::npos) return 0;
                at += 2;
            }
            size_t end = t.find(u"\r\n", at);
            std::u16string line = t.substr(at, (end == std::u16string::npos ? t.size() : end) - at);
            WORD room = *reinterpret_cast<WORD*>(buf);
            size_t n = std::min<size_t>(room, line.size());
            std::memcpy(buf, line.data(), n * sizeof(WCHAR));
            return static_cast<LRESULT>(n);
        }
        case EM_SCROLLCARET: return TRUE;
        case EM_GETRECT:
            if (lParam) GetClientRect(h, reinterpret_cast<LPRECT>(lParam));
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            auto d = Data<EditData>(h);
            d->selStart = d->selEnd = GetText(h).size();
            return 0;
        }
        case WM_SETFOCUS:
            Notify(h, EN_SETFOCUS);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_KILLFOCUS:
            Notify(h, EN_KILLFOCUS);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintEdit(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

// ---- List boxes ----

struct ListBoxData {
    ListModel m;
};

static bool MultiSel(DWORD style) { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

static int ItemsPerColumn(HWND h, const ListModel& m) {
    RECT r{};
    GetClientRect(h, &r);
    return std::max<int>(1, r.bottom / static_cast<int>(std::max<UINT>(1, m.itemHeight)));
}

static bool ItemRect(HWND h, const ListModel& m, int index, RECT* out) {
    if (!m.Valid(static_cast<WPARAM>(index))) return false;
    RECT c{};
    GetClientRect(h, &c);
    if (StyleOf(h) & LBS_MULTICOLUMN) {
        int per = ItemsPerColumn(h, m);
        int cw = m.columnWidth > 0 ? m.columnWidth : std::max<int>(1, c.right);
        int topCol = m.top / per;
        int col = index / per - topCol, row = index % per;
        *out = RECT{col * cw, row * static_cast<int>(m.itemHeight), (col + 1) * cw,
                    (row + 1) * static_cast<int>(m.itemHeight)};
        return true;
    }
    int y = 0;
    if (index >= m.top)
        for (int i = m.top; i < index; i++) y += static_cast<int>(m.items[i].height);
    else
        for (int i = index; i < m.top; i++) y -= static_cast<int>(m.items[i].height);
    *out = RECT{0, y, c.right, y + static_cast<int>(m.items[index].height)};
    return true;
}

static int ItemFromPoint(HWND h, const ListModel& m, POINT p) {
    for (int i = m.top; i < static_cast<int>(m.items.size()); i++) {
        RECT r;
        if (ItemRect(h, m, i, &r) && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

// A user's selection of an item: the selection changes and LBN_SELCHANGE
// tells the parent (LBS_NOTIFY).
static void UserSelect(HWND h, ListModel& m, int index, DWORD style) {
    if (!m.Valid(static_cast<WPARAM>(index))) return;
    if (MultiSel(style)) {
        m.items[index].selected = !m.items[index].selected;
        m.cur = index;
    } else {
        m.cur = index;
    }
    InvalidateRect(h, nullptr, FALSE);
    if (style & LBS_NOTIFY) Notify(h, LBN_SELCHANGE);
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    auto data = Data<ListBoxData>(h);
    ListModel& m = data->m;
    int shared = SharedCode(msg, false);
    if (shared >= 0) {
        bool handled;
        LRESULT r = ListMessage(h, m, ODT_LISTBOX, static_cast<UINT>(shared), wParam, lParam, handled);
        if (shared <= 3) InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            m.ownerDrawn = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
            m.hasStrings = !m.ownerDrawn || (style & LBS_HASSTRINGS);
            m.sorted = (style & LBS_SORT) != 0;
            m.variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
            if (style & LBS_OWNERDRAWFIXED) m.itemHeight = MeasureItem(h, ODT_LISTBOX, 0, kItemHeight, 0);
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_SETCURSEL:
            if (MultiSel(style)) return LB_ERR;
            m.cur = m.Valid(wParam) ? static_cast<int>(wParam) : -1;
            InvalidateRect(h, nullptr, FALSE);
            return m.cur == -1 ? LB_ERR : m.cur;
        case LB_GETCURSEL: return MultiSel(style) ? m.cur : m.cur;
        case LB_SETSEL: {
            if (!MultiSel(style)) return LB_ERR;
            int i = static_cast<int>(lParam);
            if (i == -1) {
                for (auto& it : m.items) it.selected = wParam != 0;
            } else if (m.Valid(static_cast<WPARAM>(i))) {
                m.items[i].selected = wParam != 0;
                m.cur = i;
            } else {
                return LB_ERR;
            }
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case LB_GETSEL:
            if (!m.Valid(wParam)) return LB_ERR;
            return MultiSel(style) ? m.items[wParam].selected : (m.cur == static_cast<int>(wParam));
        case LB_GETSELCOUNT: {
            if (!MultiSel(style)) return LB_ERR;
            return std::count_if(m.items.begin(), m.items.end(), [](const Item& i) { return i.selected; });
        }
        case LB_GETSELITEMS: {
            if (!MultiSel(style) || !lParam) return LB_ERR;
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            for (int i = 0; i < static_cast<int>(m.items.size()) && n < static_cast<int>(wParam); i++)
                if (m.items[i].selected) out[n++] = i;
            return n;
        }
        case LB_SELECTSTRING: {
            int i = m.Find(static_cast<int>(wParam), lParam, false);
            if (i == LB_ERR) return LB_ERR;
            if (MultiSel(style))
                m.items[i].selected = true;
            else
                m.cur = i;
            InvalidateRect(h, nullptr, FALSE);
            return i;
        }
        case LB_SETITEMHEIGHT:
            if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
            if (m.variable) {
                if (!m.Valid(wParam)) return LB_ERR;
                m.items[wParam].height = LOWORD(lParam);
            } else {
                m.itemHeight = LOWORD(lParam);
                for (auto& it : m.items) it.height = m.itemHeight;
            }
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case LB_GETITEMHEIGHT:
            if (m.variable) return m.Valid(wParam) ? m.items[wParam].height : LB_ERR;
            return m.itemHeight;
        case LB_GETITEMRECT:
            if (!lParam) return LB_ERR;
            return ItemRect(h, m, static_cast<int>(wParam), reinterpret_cast<LPRECT>(lParam)) ? LB_OKAY : LB_ERR;
        case LB_SETTOPINDEX:
            if (!m.Valid(wParam) && wParam != 0) return LB_ERR;
            m.top = static_cast<int>(wParam);
            InvalidateRect(h, nullptr, TRUE);
            return LB_OKAY;
        case LB_GETTOPINDEX: return m.top;
        case LB_SETCOLUMNWIDTH: m.columnWidth = static_cast<int>(wParam); InvalidateRect(h, nullptr, TRUE); return 0;
        case LB_SETCARETINDEX:
            if (!m.Valid(wParam)) return LB_ERR;
            if (MultiSel(style)) m.cur = static_cast<int>(wParam);
            return LB_OKAY;
        case LB_GETCARETINDEX: return std::max(m.cur, 0);
        case LB_SETTABSTOPS: return TRUE;
        case LB_ITEMFROMPOINT: {
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            int i = ItemFromPoint(h, m, p);
            if (i < 0) return MAKELONG(m.items.empty() ? 0 : m.items.size() - 1, 1);
            return MAKELONG(i, 0);
        }
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            UserSelect(h, m, ItemFromPoint(h, m, p), style);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            if (style & LBS_NOTIFY) Notify(h, LBN_DBLCLK);
            return 0;
        case kUserChoose:
            SetFocus(h);
            UserSelect(h, m, static_cast<int>(wParam), style);
            if (lParam && (style & LBS_NOTIFY) && IsWindow(h)) Notify(h, LBN_DBLCLK);
            return 0;
        case WM_KEYDOWN: {
            int target = -2;
            if (style & LBS_WANTKEYBOARDINPUT) {
                LRESULT r = SendMessageW(ParentOf(h), WM_VKEYTOITEM, MAKEWPARAM(wParam, std::max(m.cur, 0)),
                                         reinterpret_cast<LPARAM>(h));
                if (r == -2) return 0;
                if (r >= 0) target = static_cast<int>(r);
            }
            int n = static_cast<int>(m.items.size());
            if (target == -2 && n) {
                int cur = m.cur;
                switch (wParam) {
                    case VK_DOWN: target = std::min(cur + 1, n - 1); break;
                    case VK_UP: target = std::max(cur - 1, 0); break;
                    case VK_HOME: target = 0; break;
                    case VK_END: target = n - 1; break;
                    case VK_NEXT: target = std::min(cur + ItemsPerColumn(h, m), n - 1); break;
                    case VK_PRIOR: target = std::max(cur - ItemsPerColumn(h, m), 0); break;
                    case VK_SPACE: if (MultiSel(style)) target = std::max(cur, 0); break;
                    default: break;
                }
            }
            if (target >= 0 && (target != m.cur || MultiSel(style))) UserSelect(h, m, target, style);
            return 0;
        }
        case WM_CHAR: {
            if ((style & LBS_WANTKEYBOARDINPUT) && !m.hasStrings) {
                LRESULT r = SendMessageW(ParentOf(h), WM_CHARTOITEM, MAKEWPARAM(wParam, std::max(m.cur, 0)),
                                         reinterpret_cast<LPARAM>(h));
                if (r >= 0 && m.Valid(static_cast<WPARAM>(r))) UserSelect(h, m, static_cast<int>(r), style);
                return 0;
            }
            if (!m.hasStrings) return 0;
            WCHAR key[2] = {static_cast<WCHAR>(wParam), 0};
            int i = m.Find(m.cur, reinterpret_cast<LPARAM>(key), false);
            if (i >= 0 && i != m.cur) UserSelect(h, m, i, style);
            return 0;
        }
        case WM_SETFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_KILLFOCUS);
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintListBox(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

// ---- Combo boxes ----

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

static DWORD ComboType(DWORD style) { return style & 3; }

// Where the dropped list shows, on the screen: below the field, as wide as
// the combo box (or CB_SETDROPPEDWIDTH), as tall as its items up to the
// room the combo box was made with, with a one-pixel border.
static RECT DroppedListRect(HWND h, const ComboData& d) {
    RECT wr{};
    GetWindowRect(h, &wr);
    LONG items = 0;
    for (const Item& it : d.m.items) items += static_cast<LONG>(d.m.variable ? it.height : d.m.itemHeight);
    LONG one = static_cast<LONG>(d.m.itemHeight);
    LONG inside = std::max(one, std::min(items, d.room - 2));
    return RECT{wr.left, wr.bottom, wr.left + std::max<LONG>(d.droppedWidth, wr.right - wr.left), wr.bottom + inside + 2};
}

// The first item the dropped list shows: the selection stays in view.
static int FirstShown(const ListModel& m, LONG height) {
    int first = 0;
    LONG used = 0;
    for (int i = 0; i <= m.cur && m.Valid(static_cast<WPARAM>(i)); i++) {
        used += static_cast<LONG>(m.variable ? m.items[i].height : m.itemHeight);
        while (used > height && first < i) used -= static_cast<LONG>(m.variable ? m.items[first++].height : m.itemHeight);
    }
    return first;
}

static LRESULT CALLBACK DroppedListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam);

// The dropped list is a window of its own, made on top of the combo box's
// top-level window (so it shows over the controls below the field, in
// pictures too) and gone when the list closes.
static void ShowDroppedList(HWND h, ComboData& d) {
    if (d.list) return;
    HWND root = GetAncestor(h, GA_ROOT);
    if (!root || root == h) return;
    static std::once_flag once;
    std::call_once(once, [] { RegisterSystemClass(u"ComboLBox", 0x8016, DroppedListProc, 0, CS_DBLCLKS | CS_SAVEBITS); });
    RECT r = DroppedListRect(h, d);
    POINT at{r.left, r.top};
    ScreenToClient(root, &at);
    HWND list = CreateWindowExW(WS_EX_NOPARENTNOTIFY | WS_EX_TOOLWINDOW, u"ComboLBox", u"",
                                WS_CHILD | WS_BORDER | WS_VISIBLE, at.x, at.y, r.right - r.left, r.bottom - r.top,
                                root, nullptr, nullptr, h);
    if (!list) return;
    d.list = list;
    SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

static void HideDroppedList(ComboData& d) {
    if (HWND list = std::exchange(d.list, nullptr)) DestroyWindow(list);
}

// The combo box's text, and its edit field's, set by the combo box itself:
// the edit's change is not told as the user's editing.
static void SetComboText(HWND h, ComboData& d, const std::u16string& t) {
    SetTextRaw(h, t);
    if (d.edit && IsWindow(d.edit)) {
        d.quiet++;
        SetWindowTextW(d.edit, t.c_str());
        d.quiet--;
    }
    InvalidateRect(h, nullptr, FALSE);
}

static void ComboShowSelection(HWND h, ComboData& d) {
    std::u16string t;
    if (d.m.Valid(static_cast<WPARAM>(d.m.cur)) && d.m.hasStrings) t = d.m.items[d.m.cur].text;
    SetComboText(h, d, t);
}

// A drop-down combo box's edit field: an edit whose keys for the list
// (arrows, F4, and Enter or Esc while the list is open) go to the combo
// box, and whose focus changes the combo box hears.
static LRESULT CALLBACK ComboEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND combo = GetParent(edit);
    switch (msg) {
        case WM_GETDLGCODE:
            return EditProc(edit, msg, wParam, lParam) | SendMessageW(combo, WM_GETDLGCODE, wParam, lParam);
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            bool dropped = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
            if (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_F4 ||
                (dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)))
                return SendMessageW(combo, msg, wParam, lParam);
            break;
        }
        case WM_SETFOCUS: {
            LRESULT r = EditProc(edit, msg, wParam, lParam);
            SendMessageW(combo, kComboEditFocus, TRUE, 0);
            return r;
        }
        case WM_KILLFOCUS: {
            LRESULT r = EditProc(edit, msg, wParam, lParam);
            SendMessageW(combo, kComboEditFocus, FALSE, static_cast<LPARAM>(wParam));
            return r;
        }
    }
    return EditProc(edit, msg, wParam, lParam);
}

// Makes a drop-down combo box's edit field over its selection field, left
// of the arrow button.
static void MakeComboEdit(HWND h, ComboData& d) {
    RECT r{};
    GetClientRect(h, &r);
    LONG right = std::max<LONG>(3, r.right - 2 - GetSystemMetrics(SM_CXVSCROLL) - 1);
    d.edit = CreateWindowExW(WS_EX_NOPARENTNOTIFY, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 3, 3,
                             right - 3, static_cast<LONG>(d.fieldHeight), h,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboEditId)), nullptr, nullptr);
    if (!d.edit) return;
    SetWindowLongPtrW(d.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ComboEditProc));
    d.quiet++;
    SetWindowTextW(d.edit, GetText(h).c_str());
    d.quiet--;
}

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto data = Data<ComboData>(h);
    ComboData& d = *data;
    if (msg == WM_SETFONT && d.edit) SendMessageW(d.edit, WM_SETFONT, wParam, lParam);
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    ListModel& m = d.m;
    DWORD type = ComboType(style);
    int shared = SharedCode(msg, true);
    if (shared >= 0) {
        bool handled;
        int before = m.cur;
        LRESULT r = ListMessage(h, m, ODT_COMBOBOX, static_cast<UINT>(shared), wParam, lParam, handled);
        if (shared == 3) SetComboText(h, d, u"");  // reset empties the field too
        if ((shared == 2 && before != m.cur && type == CBS_DROPDOWNLIST)) ComboShowSelection(h, d);
        if (shared <= 3) InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    auto closeUp = [&](bool ok) {
        if (!d.dropped) return;
        d.dropped = false;
        HideDroppedList(d);
        InvalidateRect(h, nullptr, FALSE);
        Notify(h, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
        if (IsWindow(h)) Notify(h, CBN_CLOSEUP);
    };
    auto dropDown = [&] {
        if (d.dropped || type == CBS_SIMPLE) return;
        // The owner may fill the list now, before it shows.
        Notify(h, CBN_DROPDOWN);
        if (!IsWindow(h)) return;
        d.dropped = true;
        ShowDroppedList(h, d);
        InvalidateRect(h, nullptr, FALSE);
    };
    auto userSelect = [&](int i) {
        if (!m.Valid(static_cast<WPARAM>(i))) return;
        m.cur = i;
        ComboShowSelection(h, d);
        if (d.list) InvalidateRect(d.list, nullptr, FALSE);
        Notify(h, CBN_SELCHANGE);
    };
    switch (msg) {
        case WM_CREATE:
            m.ownerDrawn = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
            m.hasStrings = !m.ownerDrawn || (style & CBS_HASSTRINGS);
            m.sorted = (style & CBS_SORT) != 0;
            m.variable = (style & CBS_OWNERDRAWVARIABLE) != 0;
            if (m.ownerDrawn) {
                // The selection field first, then the items of the list.
                d.fieldHeight = MeasureItem(h, ODT_COMBOBOX, static_cast<UINT>(-1), kComboFieldHeight, 0);
                if (style & CBS_OWNERDRAWFIXED) m.itemHeight = MeasureItem(h, ODT_COMBOBOX, 0, kItemHeight, 0);
            }
            if (type != CBS_SIMPLE) {
                // The window is its selection field; the size asked for is
                // the room the dropped list may take.
                std::lock_guard lock(S().mu);
                if (auto w = FindLocked(h)) {
                    d.room = std::max<LONG>(0, w->rect.bottom - w->rect.top - static_cast<LONG>(d.fieldHeight) - 6);
                    w->rect.bottom = w->rect.top + static_cast<LONG>(d.fieldHeight) + 6;
                }
            }
            if (type == CBS_DROPDOWN) MakeComboEdit(h, d);
            return 0;
        case WM_COMMAND:
            // The edit field's changes are the user's editing of the combo box.
            if (d.edit && reinterpret_cast<HWND>(lParam) == d.edit) {
                UINT code = HIWORD(wParam);
                if (code == EN_UPDATE || code == EN_CHANGE) SetTextRaw(h, GetText(d.edit));
                if (!d.quiet && code == EN_UPDATE) Notify(h, CBN_EDITUPDATE);
                if (!d.quiet && code == EN_CHANGE) Notify(h, CBN_EDITCHANGE);
            }
            return 0;
        case kComboEditFocus:
            if (wParam) {
                if (d.focused) return 0;
                d.focused = true;
                Notify(h, CBN_SETFOCUS);
                return 0;
            }
            // Focus moving to the combo box itself comes straight back.
            if (reinterpret_cast<HWND>(lParam) == h || !d.focused) return 0;
            d.focused = false;
            closeUp(false);
            if (IsWindow(h)) Notify(h, CBN_KILLFOCUS);
            return 0;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            // The edit field takes the colours the combo box's owner gives.
            if (HWND owner = ParentOf(h)) return SendMessageW(owner, msg, wParam, lParam);
            break;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            auto* msgp = reinterpret_cast<const MSG*>(lParam);
            if (d.dropped && msgp && msgp->message == WM_KEYDOWN &&
                (msgp->wParam == VK_RETURN || msgp->wParam == VK_ESCAPE))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case CB_SETCURSEL:
            m.cur = m.Valid(wParam) ? static_cast<int>(wParam) : -1;
            ComboShowSelection(h, d);
            return m.cur == -1 ? CB_ERR : m.cur;
        case CB_GETCURSEL: return m.cur;
        case CB_SELECTSTRING: {
            int i = m.Find(static_cast<int>(wParam), lParam, false);
            if (i == CB_ERR) return CB_ERR;
            m.cur = i;
            ComboShowSelection(h, d);
            return i;
        }
        case CB_SETITEMHEIGHT:
            if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return CB_ERR;
            if (static_cast<int>(wParam) == -1) {
                d.fieldHeight = LOWORD(lParam);
                if (type != CBS_SIMPLE) {
                    std::lock_guard lock(S().mu);
                    if (auto w = FindLocked(h)) w->rect.bottom = w->rect.top + static_cast<LONG>(d.fieldHeight) + 6;
                }
                InvalidateRect(h, nullptr, TRUE);
            } else if (m.variable) {
                if (!m.Valid(wParam)) return CB_ERR;
                m.items[wParam].height = LOWORD(lParam);
            } else {
                m.itemHeight = LOWORD(lParam);
            }
            return 0;
        case CB_GETITEMHEIGHT:
            if (static_cast<int>(wParam) == -1) return d.fieldHeight;
            if (m.variable) return m.Valid(wParam) ? m.items[wParam].height : CB_ERR;
            return m.itemHeight;
        case CB_SHOWDROPDOWN:
            if (wParam)
                dropDown();
            else
                closeUp(false);
            return TRUE;
        case CB_GETDROPPEDSTATE: return d.dropped;
        case CB_GETDROPPEDCONTROLRECT: {
            // The combo box as it is dropped: the field and the list.
            if (!lParam) return CB_ERR;
            RECT field, list = DroppedListRect(h, d);
            GetWindowRect(h, &field);
            *reinterpret_cast<LPRECT>(lParam) = RECT{field.left, field.top, std::max(field.right, list.right), list.bottom};
            return TRUE;
        }
        case CB_SETDROPPEDWIDTH: d.droppedWidth = static_cast<int>(wParam); return d.droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(h, &r);
            return std::max<LRESULT>(d.droppedWidth, r.right - r.left);
        }
        case CB_LIMITTEXT:
            d.limit = wParam ? wParam : 0x7FFFFFFE;
            if (d.edit) SendMessageW(d.edit, EM_LIMITTEXT, wParam, 0);
            return TRUE;
        case CB_SETEDITSEL:
            if (type == CBS_DROPDOWNLIST) return CB_ERR;
            d.editSel = static_cast<DWORD>(lParam);
            if (d.edit)
                SendMessageW(d.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lParam))),
                             static_cast<SHORT>(HIWORD(lParam)));
            return TRUE;
        case CB_GETEDITSEL:
            if (d.edit) return SendMessageW(d.edit, EM_GETSEL, wParam, lParam);
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = LOWORD(d.editSel);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = HIWORD(d.editSel);
            return d.editSel;
        case WM_SIZE:
            if (d.edit) {
                LONG right = std::max<LONG>(3, LOWORD(lParam) - 2 - GetSystemMetrics(SM_CXVSCROLL) - 1);
                MoveWindow(d.edit, 3, 3, right - 3, static_cast<int>(d.fieldHeight), TRUE);
            }
            break;
        case WM_ENABLE:
            if (d.edit) EnableWindow(d.edit, static_cast<BOOL>(wParam));
            break;
        case WM_SETTEXT:
            if (type == CBS_DROPDOWNLIST) {
                // A drop-down list shows only its items.
                int i = lParam ? m.Find(-1, lParam, true) : CB_ERR;
                if (i == CB_ERR) return CB_ERR;
                m.cur = i;
                ComboShowSelection(h, d);
                return TRUE;
            }
            SetComboText(h, d, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
            return TRUE;
        case WM_LBUTTONDOWN:
            SetFocus(h);
            if (d.dropped)
                closeUp(true);
            else
                dropDown();
            return 0;
        case WM_LBUTTONDBLCLK:
            if (type == CBS_SIMPLE) Notify(h, CBN_DBLCLK);
            return 0;
        case kUserChoose:
            // A user opens the list, picks the item and the list closes.
            SetFocus(h);
            if (!IsWindow(h)) return 0;
            dropDown();
            if (!m.Valid(wParam) || !IsWindow(h)) return 0;
            m.cur = static_cast<int>(wParam);
            ComboShowSelection(h, d);
            if (d.dropped) {
                d.dropped = false;
                HideDroppedList(d);
                Notify(h, CBN_SELENDOK);
                if (IsWindow(h)) Notify(h, CBN_CLOSEUP);
            } else {
                Notify(h, CBN_SELENDOK);
            }
            if (IsWindow(h)) Notify(h, CBN_SELCHANGE);
            if (lParam && type == CBS_SIMPLE && IsWindow(h)) Notify(h, CBN_DBLCLK);
            return 0;
        case WM_KEYDOWN: {
            int n = static_cast<int>(m.items.size());
            if (wParam == VK_F4 || ((wParam == VK_DOWN || wParam == VK_UP) && GetKeyState(VK_MENU) < 0)) {
                if (d.dropped)
                    closeUp(true);
                else
                    dropDown();
                return 0;
            }
            if (d.dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
                closeUp(wParam == VK_RETURN);
                return 0;
            }
            if (!n) return 0;
            switch (wParam) {
                case VK_DOWN: userSelect(std::min(m.cur + 1, n - 1)); break;
                case VK_UP: userSelect(std::max(m.cur - 1, 0)); break;
                case VK_HOME: userSelect(0); break;
                case VK_END: userSelect(n - 1); break;
                default: break;
            }
            return 0;
        }
        case WM_CHAR: {
            WCHAR c = static_cast<WCHAR>(wParam);
            if (type == CBS_DROPDOWNLIST) {
                if (!m.hasStrings || c < 32) return 0;
                WCHAR key[2] = {c, 0};
                int i = m.Find(m.cur, reinterpret_cast<LPARAM>(key), false);
                if (i >= 0 && i != m.cur) userSelect(i);
                return 0;
            }
            if (d.edit) return SendMessageW(d.edit, WM_CHAR, wParam, lParam);
            std::u16string t = GetText(h);
            if (c == 8) {
                if (t.empty()) return 0;
                t.pop_back();
            } else if (c >= 32) {
                if (t.size() >= d.limit) {
                    MessageBeep(MB_OK);
                    return 0;
                }
                t.push_back(c);
            } else {
                return 0;
            }
            SetTextRaw(h, t);
            Notify(h, CBN_EDITUPDATE);
            if (IsWindow(h)) Notify(h, CBN_EDITCHANGE);
            return 0;
        }
        case WM_SETFOCUS:
            if (d.edit) {
                // The focus belongs in the edit field, its text selected.
                SendMessageW(d.edit, EM_SETSEL, 0, -1);
                SetFocus(d.edit);
                return 0;
            }
            Notify(h, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            if (d.edit) return 0;  // its edit field tells when the focus leaves
            closeUp(false);
            if (IsWindow(h)) Notify(h, CBN_KILLFOCUS);
            return 0;
        case WM_DESTROY:
            d.dropped = false;
            HideDroppedList(d);
            break;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintCombo(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

static LRESULT CALLBACK DroppedListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto combo = reinterpret_cast<HWND>(GetWindowLongPtrW(list, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrW(list, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
            break;
        case WM_LBUTTONUP: {
            // A click on an item chooses it, and the list closes.
            if (!IsWindow(combo)) return 0;
            auto data = Data<ComboData>(combo);
            RECT rc;
            GetClientRect(list, &rc);
            LONG y = static_cast<SHORT>(HIWORD(lParam));
            const ListModel& m = data->m;
            for (int i = FirstShown(m, rc.bottom); m.Valid(static_cast<WPARAM>(i)); i++) {
                y -= static_cast<LONG>(m.variable ? m.items[i].height : m.itemHeight);
                if (y < 0) {
                    SendMessageW(combo, kUserChoose, static_cast<WPARAM>(i), 0);
                    return 0;
                }
            }
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: return PaintDroppedList(list, combo);
    }
    return DefWindowProcW(list, msg, wParam, lParam);
}

// ---- Scroll bars ----

static void ApplyScrollInfo(SCROLLINFO& cur, const SCROLLINFO& in) {
    if (in.fMask & SIF_RANGE) {
        cur.nMin = in.nMin;
        cur.nMax = std::max(in.nMin, in.nMax);
    }
    if (in.fMask & SIF_PAGE) cur.nPage = std::min<UINT>(in.nPage, static_cast<UINT>(cur.nMax - cur.nMin + 1));
    if (in.fMask & SIF_POS) cur.nPos = in.nPos;
    int top = cur.nMax - std::max<int>(static_cast<int>(cur.nPage) - 1, 0);
    cur.nPos = std::clamp(cur.nPos, cur.nMin, std::max(cur.nMin, top));
}

struct ScrollData {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
};

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    auto d = Data<ScrollData>(h);
    SCROLLINFO& si = d->info;
    bool vert = (StyleOf(h) & SBS_VERT) != 0;
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case SBM_SETPOS: {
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
            return si.nPos;
        case SBM_GETSCROLLINFO: {
            if (!lParam) return FALSE;
            auto* out = reinterpret_cast<LPSCROLLINFO>(lParam);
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
                if (IsWindow(h))
                    SendMessageW(ParentOf(h), vert ? WM_VSCROLL : WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(h));
            }
            return 0;
        }
        case kUserScroll:
            // The owner moves the thumb; the bar only reports.
            si.nTrackPos = static_cast<int>(lParam);
            SendMessageW(ParentOf(h), vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(wParam, LOWORD(lParam)),
                         reinterpret_cast<LPARAM>(h));
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintScrollBar(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

// ---- Painting of the standard controls (classic look) ----

namespace classic {

Painting::Painting(HWND hwnd) : h(hwnd) {
    dc = BeginPaint(h, &ps);
    GetClientRect(h, &rc);
    if (dc) SelectObject(dc, FontOf(h));
}
Painting::~Painting() { EndPaint(h, &ps); }

bool Focused(HWND h) { return GetFocus() == h; }

// Text as the classic look shows it: disabled text is grey with a white
// shadow below and right.
void DrawText2(HDC dc, std::u16string_view text, RECT r, UINT flags, bool enabled) {
    int old = SetBkMode(dc, TRANSPARENT);
    if (!enabled) {
        COLORREF c = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT s{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &s, flags);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags);
        SetTextColor(dc, c);
    } else {
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags);
    }
    SetBkMode(dc, old);
}

LONG LineHeight(HDC dc) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(dc, u"X", 1, &sz);
    return sz.cy;
}

void DrawBitmapCentred(HDC dc, HANDLE image, const RECT& r) {
    auto bm = static_cast<HBITMAP>(image);
    BITMAP info{};
    if (!image || GetObjectType(bm) != OBJ_BITMAP || !GetObjectW(bm, sizeof info, &info)) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    LONG x = r.left + (r.right - r.left - info.bmWidth) / 2, y = r.top + (r.bottom - r.top - info.bmHeight) / 2;
    BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// The arrow of a combo box or scroll bar button: a small filled triangle.
void Arrow(HDC dc, const RECT& r, int dir, bool enabled) {
    LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    for (int i = 0; i < 4; i++) {
        switch (dir) {
            case 0: FillSolid(dc, RECT{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i}, ink); break;  // down
            case 1: FillSolid(dc, RECT{cx - 3 + i, cy + 1 - i, cx + 4 - i, cy + 2 - i}, ink); break;  // up
            case 2: FillSolid(dc, RECT{cx + 1 - i, cy - 3 + i, cx + 2 - i, cy + 4 - i}, ink); break;  // left
            default: FillSolid(dc, RECT{cx - 2 + i, cy - 3 + i, cx - 1 + i, cy + 4 - i}, ink); break;  // right
        }
    }
}

void ArrowButton(HDC dc, RECT r, int dir, bool enabled, bool pushed) {
    RECT in = r;
    DrawEdgeRect(dc, in, pushed ? Edge::ButtonPushed : Edge::ButtonRaised);
    InflateRectBy(in, -2);
    FillSolid(dc, in, GetSysColor(COLOR_BTNFACE));
    Arrow(dc, r, dir, enabled);
}

}  // namespace classic
using namespace classic;

void InflateRectBy(RECT& r, LONG d) {
    r.left -= d;
    r.top -= d;
    r.right += d;
    r.bottom += d;
}

static void DrawOwnerButton(HWND h, HDC dc, UINT action) {
    auto d = Data<ButtonData>(h);
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_BUTTON;
    di.CtlID = IdOf(h);
    di.itemAction = action;
    di.itemState = (d->pushed ? ODS_SELECTED : 0) | (Focused(h) ? ODS_FOCUS : 0) | (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
    di.hwndItem = h;
    di.hDC = dc;
    GetClientRect(h, &di.rcItem);
    SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

LRESULT PaintButton(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = style & BS_TYPEMASK;
    auto d = Data<ButtonData>(h);
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    std::u16string text = GetText(h);
    if (type == BS_OWNERDRAW) {
        DrawOwnerButton(h, p.dc, ODA_DRAWENTIRE);
        return 0;
    }
    bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX;
    HBRUSH bg = ControlBrush(h, p.dc, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    UINT prefix = 0;
    if (type == BS_GROUPBOX) {
        // The frame runs through the middle of the text; only the text's
        // background is filled, the inside shows what lies under it.
        LONG lh = LineHeight(p.dc);
        RECT frame{p.rc.left, p.rc.top + lh / 2, p.rc.right, p.rc.bottom};
        DrawEdgeRect(p.dc, frame, Edge::Etched);
        if (!text.empty()) {
            RECT t{p.rc.left + 8, p.rc.top, p.rc.right - 8, p.rc.top + lh};
            RECT calc = t;
            DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
            RECT back{t.left - 2, t.top, std::min(t.right, calc.right + 2), t.bottom};
            FillRect(p.dc, &back, bg);
            DrawText2(p.dc, text, t, DT_LEFT | DT_SINGLELINE | prefix, enabled);
        }
        return 0;
    }
    FillRect(p.dc, &p.rc, bg);
    if (push) {
        RECT r = p.rc;
        if (type == BS_DEFPUSHBUTTON) {
            FrameRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME));
            InflateRectBy(r, -1);
        }
        if (d->pushed) {
            FrameRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW));
        } else {
            DrawEdgeRect(p.dc, r, Edge::ButtonRaised);
        }
        RECT t = p.rc;
        if (d->pushed) OffsetRectBy(t, 1, 1);
        if (d->image && (style & (BS_BITMAP | BS_ICON)))
            DrawBitmapCentred(p.dc, d->image, t);
        else
            DrawText2(p.dc, text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        if (focus) {
            RECT f = p.rc;
            InflateRectBy(f, -4);
            DrawFocusRect(p.dc, &f);
        }
        return 0;
    }
    // Check boxes and radio buttons: the mark at the left, text beside it.
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    LONG size = 13;
    LONG top = p.rc.top + (p.rc.bottom - p.rc.top - size) / 2;
    RECT box{p.rc.left, top, p.rc.left + size, top + size};
    if (style & BS_LEFTTEXT) box = RECT{p.rc.right - size, top, p.rc.right, top + size};
    COLORREF face = GetSysColor(d->pushed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW);
    COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (radio) {
        // A circle: shadow above, highlight below, the dot when checked.
        HBRUSH fill = CreateSolidBrush(face);
        HPEN outer = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ ob = SelectObject(p.dc, fill), op = SelectObject(p.dc, outer);
        Ellipse(p.dc, box.left, box.top, box.right - 1, box.bottom - 1);
        SelectObject(p.dc, ob);
        SelectObject(p.dc, op);
        DeleteObject(fill);
        DeleteObject(outer);
        if (d->check == BST_CHECKED) {
            HBRUSH dot = CreateSolidBrush(ink);
            HGDIOBJ nullPen = SelectObject(p.dc, GetStockObject(NULL_PEN));
            ob = SelectObject(p.dc, dot);
            Ellipse(p.dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
            SelectObject(p.dc, ob);
            SelectObject(p.dc, nullPen);
            DeleteObject(dot);
        }
    } else {
        RECT b = box;
        DrawEdgeRect(p.dc, b, Edge::Sunken);
        InflateRectBy(b, -2);
        FillSolid(p.dc, b, face);
        if (d->check) {
            COLORREF mark = d->check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : ink;
            // The tick: three rows thick, down to the right then up.
            for (int i = 0; i < 7; i++) {
                LONG x = b.left + 1 + i, y = i < 3 ? b.top + 3 + i : b.top + 7 - (i - 2);
                FillSolid(p.dc, RECT{x, y, x + 1, y + 3}, mark);
            }
        }
    }
    RECT t = p.rc;
    if (style & BS_LEFTTEXT)
        t.right = box.left - 4;
    else
        t.left = box.right + 4;
    UINT flags = DT_SINGLELINE | DT_VCENTER | ((style & BS_MULTILINE) ? DT_WORDBREAK : 0);
    if (style & BS_MULTILINE) flags &= ~static_cast<UINT>(DT_SINGLELINE | DT_VCENTER);
    DrawText2(p.dc, text, t, flags, enabled);
    if (focus && !text.empty()) {
        RECT calc = t;
        DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &calc, (flags & ~DT_VCENTER) | DT_CALCRECT);
        LONG h2 = calc.bottom - calc.top;
        RECT f{t.left - 1, t.top + (t.bottom - t.top - h2) / 2 - 1, calc.right + 1,
               t.top + (t.bottom - t.top - h2) / 2 + h2 + 1};
        DrawFocusRect(p.dc, &f);
    }
    return 0;
}

LRESULT PaintStatic(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = style & SS_TYPEMASK;
    bool enabled = IsWindowEnabled(h);
    RECT r = p.rc;
    switch (type) {
        case SS_OWNERDRAW: {
            DRAWITEMSTRUCT di{};
            di.CtlType = ODT_STATIC;
            di.CtlID = IdOf(h);
            di.itemAction = ODA_DRAWENTIRE;
            di.itemState = enabled ? 0 : ODS_DISABLED;
            di.hwndItem = h;
            di.hDC = p.dc;
            di.rcItem = p.rc;
            SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
            return 0;
        }
        case SS_BLACKRECT: FillRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME)); break;
        case SS_GRAYRECT: FillRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW)); break;
        case SS_WHITERECT: FillRect(p.dc, &r, SysBrush(COLOR_BTNHIGHLIGHT)); break;
        case SS_BLACKFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME)); break;
        case SS_GRAYFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW)); break;
        case SS_WHITEFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_BTNHIGHLIGHT)); break;
        case SS_ETCHEDHORZ:
            FillSolid(p.dc, RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNSHADOW));
            FillSolid(p.dc, RECT{r.left, r.top + 1, r.right, r.top + 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
            break;
        case SS_ETCHEDVERT:
            FillSolid(p.dc, RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
            FillSolid(p.dc, RECT{r.left + 1, r.top, r.left + 2, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
            break;
        case SS_ETCHEDFRAME: DrawEdgeRect(p.dc, r, Edge::Etched); break;
        case SS_ICON:
        case SS_BITMAP: {
            HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSTATIC);
            FillRect(p.dc, &r, bg);
            const auto d = Data<StaticData>(h);
            if (d->imageType == IMAGE_ICON) {
                // At its own size: top left, or centred with SS_CENTERIMAGE.
                ICONINFO ii{};
                LONG cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
                if (d->image && GetIconInfo(static_cast<HICON>(d->image), &ii)) {
                    BITMAP bm{};
                    if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm))
                        cx = bm.bmWidth, cy = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
                    DeleteObject(ii.hbmMask);
                    if (ii.hbmColor) DeleteObject(ii.hbmColor);
                }
                LONG x = 0, y = 0;
                if (style & SS_CENTERIMAGE) x = (r.right - cx) / 2, y = (r.bottom - cy) / 2;
                if (d->image) DrawIconEx(p.dc, x, y, static_cast<HICON>(d->image), 0, 0, 0, nullptr, DI_NORMAL);
            } else {
                DrawBitmapCentred(p.dc, d->image, r);
            }
            break;
        }
        default: {
            HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSTATIC);
            if (type != SS_SIMPLE) FillRect(p.dc, &r, bg);
            UINT flags = 0;
            switch (type) {
                case SS_CENTER: flags = DT_CENTER | DT_WORDBREAK; break;
                case SS_RIGHT: flags = DT_RIGHT | DT_WORDBREAK; break;
                case SS_LEFTNOWORDWRAP:
                case SS_SIMPLE: flags = DT_LEFT | DT_SINGLELINE; break;
                default: flags = DT_LEFT | DT_WORDBREAK; break;
            }
            if (style & SS_CENTERIMAGE) flags = (flags & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
            if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
            if ((style & SS_EDITCONTROL) && (flags & DT_WORDBREAK)) flags |= DT_EDITCONTROL;
            std::u16string text = GetText(h);
            // The DC's colours are the parent's answer to WM_CTLCOLORSTATIC.
            int mode = GetBkMode(p.dc);
            if (enabled) {
                DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
            } else {
                DrawText2(p.dc, text, r, flags, false);
                SetBkMode(p.dc, mode);
            }
            break;
        }
    }
    if (style & SS_SUNKEN) DrawEdgeRect(p.dc, p.rc, Edge::SunkenOuter);
    return 0;
}

// One line of an edit's text cut into the pieces that fit `width` pixels,
// each with its first character's offset: a piece ends after the last
// blank that still fits (the blanks stay with it), or, when a word alone is
// wider than the line, after the last character that fits.
static std::vector<std::pair<size_t, std::u16string>> WrapLine(HDC dc, const std::u16string& line, LONG width) {
    std::vector<std::pair<size_t, std::u16string>> out;
    const auto fits = [&](size_t from, size_t n) {
        SIZE sz{0, 0};
        GetTextExtentPoint32W(dc, line.c_str() + from, static_cast<int>(n), &sz);
        return sz.cx <= width;
    };
    size_t from = 0;
    while (line.size() - from > 0 && !fits(from, line.size() - from)) {
        // The longest prefix that fits, found by halving.
        size_t lo = 0, hi = line.size() - from;
        while (lo + 1 < hi) {
            const size_t mid = (lo + hi) / 2;
            (fits(from, mid) ? lo : hi) = mid;
        }
        size_t cut = lo;
        // Back to a word break; the blanks after it belong to this piece.
        size_t blank = cut;
        while (blank > 0 && line[from + blank] != u' ' && line[from + blank] != u'\t') --blank;
        if (blank > 0 || line[from] == u' ' || line[from] == u'\t') {
            cut = blank;
            while (from + cut < line.size() && (line[from + cut] == u' ' || line[from + cut] == u'\t')) ++cut;
        }
        if (cut == 0) cut = 1;  // a line narrower than one character still moves on
        out.emplace_back(from, line.substr(from, cut));
        from += cut;
    }
    if (from < line.size() || out.empty()) out.emplace_back(from, line.substr(from));
    return out;
}

LRESULT PaintEdit(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h);
    auto d = Data<EditData>(h);
    bool enabled = IsWindowEnabled(h);
    bool readOnly = (style & ES_READONLY) || !enabled;
    HBRUSH bg = ControlBrush(h, p.dc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(p.dc, &p.rc, bg);
    std::u16string text = GetText(h);
    if (d->password && (style & ES_PASSWORD)) text.assign(text.size(), d->password);
    ClampSel(*d, text.size());
    bool multi = (style & ES_MULTILINE) != 0;
    LONG lh = LineHeight(p.dc);
    RECT area{p.rc.left + 1, p.rc.top + (multi ? 0 : std::max<LONG>(0, (p.rc.bottom - p.rc.top - lh) / 2)), p.rc.right - 1,
              p.rc.bottom};
    if (!enabled) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(p.dc, TRANSPARENT);
    UINT align = (style & ES_CENTER) ? DT_CENTER : (style & ES_RIGHT) ? DT_RIGHT : DT_LEFT;
    // Lines of the text with their first character's index.
    std::vector<std::pair<size_t, std::u16string>> lines;
    if (multi) {
        // Without horizontal scrolling the lines wrap at word breaks.
        const bool wrap = !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
        size_t at = 0;
        for (;;) {
            size_t end = text.find(u"\r\n", at);
            std::u16string line = text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
            if (wrap)
                for (auto& [from, part] : WrapLine(p.dc, line, area.right - area.left)) lines.emplace_back(at + from, part);
            else
                lines.emplace_back(at, std::move(line));
            if (end == std::u16string::npos) break;
            at = end + 2;
        }
    } else {
        lines.emplace_back(0, text);
    }
    bool showSel = Focused(h) || (style & ES_NOHIDESEL);
    LONG y = area.top;
    for (auto& [start, line] : lines) {
        RECT lr{area.left, y, area.right, y + lh};
        DrawTextW(p.dc, line.c_str(), static_cast<int>(line.size()), &lr, align | DT_SINGLELINE | DT_NOPREFIX);
        // The selected part, in the highlight colours over the line.
        size_t a = std::max(d->selStart, start), b = std::min(d->selEnd, start + line.size());
        if (showSel && a < b) {
            SIZE before{0, 0}, upto{0, 0};
            GetTextExtentPoint32W(p.dc, line.c_str(), static_cast<int>(a - start), &before);
            GetTextExtentPoint32W(p.dc, line.c_str(), static_cast<int>(b - start), &upto);
            RECT all = lr;
            DrawTextW(p.dc, line.c_str(), static_cast<int>(line.size()), &all,
                      align | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
            LONG x0 = align == DT_LEFT ? lr.left : align == DT_RIGHT ? lr.right - (all.right - all.left)
                                                                      : lr.left + (lr.right - lr.left - (all.right - all.left)) / 2;
            RECT sel{x0 + before.cx, lr.top, x0 + upto.cx, lr.bottom};
            RECT visible{std::max(sel.left, area.left), sel.top, std::min(sel.right, area.right), sel.bottom};
            FillSolid(p.dc, visible, GetSysColor(COLOR_HIGHLIGHT));
            COLORREF old = SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            std::u16string part = line.substr(a - start, b - a);
            ExtTextOutW(p.dc, sel.left, sel.top, ETO_CLIPPED, &visible, part.c_str(), static_cast<UINT>(part.size()), nullptr);
            SetTextColor(p.dc, old);
        }
        y += lh;
        if (y >= p.rc.bottom) break;
    }
    return 0;
}

// What a list box draws for an item: owner-drawn items by their owner,
// text items with the selection in the highlight colours.
static void DrawListItem(HWND h, HDC dc, const ListModel& m, int i, const RECT& r, UINT type, bool selected,
                         bool focus, bool enabled, UINT extraState) {
    if (m.ownerDrawn) {
        DRAWITEMSTRUCT di{};
        di.CtlType = type;
        di.CtlID = IdOf(h);
        di.itemID = static_cast<UINT>(i);
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = (selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED) | extraState;
        di.hwndItem = h;
        di.hDC = dc;
        di.rcItem = r;
        di.itemData = m.Valid(static_cast<WPARAM>(i)) ? m.items[i].data : 0;
        SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    const std::u16string text = m.Valid(static_cast<WPARAM>(i)) ? m.items[i].text : GetText(h);
    COLORREF oldText = GetTextColor(dc);
    if (selected) {
        FillSolid(dc, r, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    int mode = SetBkMode(dc, TRANSPARENT);
    RECT t{r.left + 2, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetBkMode(dc, mode);
    SetTextColor(dc, oldText);
    if (focus) DrawFocusRect(dc, &r);
}

LRESULT PaintListBox(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h);
    auto data = Data<ListBoxData>(h);
    const ListModel& m = data->m;
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORLISTBOX);
    FillRect(p.dc, &p.rc, bg);
    for (int i = m.top; i < static_cast<int>(m.items.size()); i++) {
        RECT r;
        if (!ItemRect(h, m, i, &r)) continue;
        if (r.top >= p.rc.bottom || r.left >= p.rc.right) {
            if (!(style & LBS_MULTICOLUMN)) break;
            continue;
        }
        bool selected = MultiSel(style) ? m.items[i].selected : m.cur == i;
        DrawListItem(h, p.dc, m, i, r, ODT_LISTBOX, selected, focus && (m.cur == i || (m.cur < 0 && i == m.top)),
                     enabled, 0);
    }
    if (m.items.empty() && focus && m.ownerDrawn) {
        RECT r{0, 0, p.rc.right, static_cast<LONG>(m.itemHeight)};
        DRAWITEMSTRUCT di{ODT_LISTBOX, IdOf(h), static_cast<UINT>(-1), ODA_FOCUS, ODS_FOCUS, h, p.dc, r, 0};
        SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    }
    return 0;
}

LRESULT PaintCombo(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = ComboType(style);
    auto data = Data<ComboData>(h);
    ComboData& d = *data;
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    LONG fieldBottom = std::min<LONG>(p.rc.bottom, static_cast<LONG>(d.fieldHeight) + 6);
    RECT field{p.rc.left, p.rc.top, p.rc.right, fieldBottom};
    HBRUSH bg = ControlBrush(h, p.dc, type == CBS_DROPDOWNLIST ? WM_CTLCOLORLISTBOX : WM_CTLCOLOREDIT);
    RECT in = field;
    DrawEdgeRect(p.dc, in, Edge::Sunken);
    InflateRectBy(in, -2);
    FillRect(p.dc, &in, enabled ? bg : SysBrush(COLOR_BTNFACE));
    RECT button{in.right - GetSystemMetrics(SM_CXVSCROLL), in.top, in.right, in.bottom};
    if (type != CBS_SIMPLE) {
        ArrowButton(p.dc, button, 0, enabled, d.dropped);
        in.right = button.left;
    }
    RECT item{in.left + 1, in.top + 1, in.right - 1, in.bottom - 1};
    if (d.m.ownerDrawn) {
        DrawListItem(h, p.dc, d.m, d.m.cur, item, ODT_COMBOBOX, focus && type == CBS_DROPDOWNLIST,
                     focus && type == CBS_DROPDOWNLIST, enabled, ODS_COMBOBOXEDIT);
        return 0;
    }
    std::u16string text = GetText(h);
    bool highlight = focus && type == CBS_DROPDOWNLIST;
    if (highlight) FillSolid(p.dc, item, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(p.dc, GetSysColor(highlight ? COLOR_HIGHLIGHTTEXT : enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkMode(p.dc, TRANSPARENT);
    RECT t{item.left + 1, item.top, item.right, item.bottom};
    DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &t, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (highlight) DrawFocusRect(p.dc, &item);
    return 0;
}

// The items of a dropped list, owner-drawn ones through the combo box's
// owner (WM_DRAWITEM for the combo box, as its field is drawn).
LRESULT PaintDroppedList(HWND list, HWND combo) {
    Painting p(list);
    if (!p.dc) return 0;
    if (!IsWindow(combo)) return 0;
    SelectObject(p.dc, FontOf(combo));
    auto data = Data<ComboData>(combo);
    const ListModel& m = data->m;
    HBRUSH bg = ControlBrush(combo, p.dc, WM_CTLCOLORLISTBOX);
    FillRect(p.dc, &p.rc, bg);
    bool enabled = IsWindowEnabled(combo);
    LONG y = 0;
    for (int i = FirstShown(m, p.rc.bottom); m.Valid(static_cast<WPARAM>(i)) && y < p.rc.bottom; i++) {
        LONG height = static_cast<LONG>(m.variable ? m.items[i].height : m.itemHeight);
        RECT r{0, y, p.rc.right, y + height};
        DrawListItem(combo, p.dc, m, i, r, ODT_COMBOBOX, i == m.cur, i == m.cur, enabled, 0);
        y += height;
    }
    return 0;
}

LRESULT PaintScrollBar(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    auto d = Data<ScrollData>(h);
    const SCROLLINFO& si = d->info;
    bool vert = (StyleOf(h) & SBS_VERT) != 0, enabled = IsWindowEnabled(h);
    HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSCROLLBAR);
    FillRect(p.dc, &p.rc, bg);
    LONG len = vert ? p.rc.bottom : p.rc.right, thick = vert ? p.rc.right : p.rc.bottom;
    LONG arrow = std::min(thick, len / 2);
    RECT a = vert ? RECT{0, 0, thick, arrow} : RECT{0, 0, arrow, thick};
    RECT b = vert ? RECT{0, len - arrow, thick, len} : RECT{len - arrow, 0, len, thick};
    ArrowButton(p.dc, a, vert ? 1 : 2, enabled, false);
    ArrowButton(p.dc, b, vert ? 0 : 3, enabled, false);
    LONG track = len - 2 * arrow;
    LONG range = si.nMax - si.nMin + 1;
    if (!enabled || track < 8 || range <= 0) return 0;
    LONG thumb = si.nPage ? std::max<LONG>(8, static_cast<LONG>(track * static_cast<int64_t>(si.nPage) / range))
                          : std::min<LONG>(thick, track);
    LONG span = range - std::max<LONG>(static_cast<LONG>(si.nPage), 1);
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
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    SCROLLINFO& si = w->bars[bar];
    if (!si.cbSize) si = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 0, 0, 0};
    fn(si);
    return true;
}

int WINAPI SetScrollInfo(HWND h, int bar, LPCSCROLLINFO in, BOOL redraw) {
    if (!in) return 0;
    if (bar == SB_CTL) return static_cast<int>(SendMessageW(h, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(in)));
    int pos = 0;
    BarInfo(h, bar, [&](SCROLLINFO& si) {
        ApplyScrollInfo(si, *in);
        pos = si.nPos;
    });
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
    GetScrollInfo(h, bar, &old);
    SCROLLINFO in{sizeof in, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(h, bar, &in, redraw);
    return old.nPos;
}

int WINAPI GetScrollPos(HWND h, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(h, bar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND h, int bar, int min, int max, BOOL redraw) {
    SCROLLINFO in{sizeof in, SIF_RANGE, min, max, 0, 0, 0};
    SetScrollInfo(h, bar, &in, redraw);
    return TRUE;
}

BOOL WINAPI GetScrollRange(HWND h, int bar, LPINT min, LPINT max) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(h, bar, &si)) return FALSE;
    if (min) *min = si.nMin;
    if (max) *max = si.nMax;
    return TRUE;
}
