// The standard controls: buttons, statics, edits, list boxes, combo boxes
// and scroll bars. Their state lives beside the window (Window::control);
// their text is the window's text, so other threads read it without a
// message.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <utility>

#include "win/resource.h"

#include "user_internal.h"
#include "win/error.h"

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
    // A click on a radio button that is already checked is still a click.
    Notify(h, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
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
            InvalidateRect(h, nullptr, FALSE);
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
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            auto d = Data<ButtonData>(h);
            if (!d->pushed) return 0;
            d->pushed = false;
            ReleaseCapture();
            InvalidateRect(h, nullptr, FALSE);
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
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE) {
                auto d = Data<ButtonData>(h);
                if (d->pushed) {
                    d->pushed = false;
                    ButtonClicked(h);
                }
                return 0;
            }
            break;
        case WM_SETFOCUS:
            Data<ButtonData>(h)->focused = true;
            if (style & BS_NOTIFY) Notify(h, BN_SETFOCUS);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_KILLFOCUS: {
            auto d = Data<ButtonData>(h);
            d->focused = false;
            d->pushed = false;
            if (style & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

// ---- Statics ----

struct StaticData {
    HANDLE image = nullptr;
    WORD resourceId = 0;  // the icon or bitmap a template names
};

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD style = StyleOf(h);
    switch (msg) {
        case WM_NCCREATE: {
            // An icon or bitmap static names its picture by resource id.
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            DWORD type = style & SS_TYPEMASK;
            if (cs && cs->lpszName && IS_INTRESOURCE(cs->lpszName) && (type == SS_ICON || type == SS_BITMAP))
                Data<StaticData>(h)->resourceId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(cs->lpszName));
            break;
        }
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_NCHITTEST: return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case STM_SETICON: {
            auto old = std::exchange(Data<StaticData>(h)->image, reinterpret_cast<HANDLE>(wParam));
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        
        case STM_GETICON: return reinterpret_cast<LRESULT>(Data<StaticData>(h)->image);
        case STM_SETIMAGE: {
            auto old = std::exchange(Data<StaticData>(h)->image, reinterpret_cast<HANDLE>(lParam));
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
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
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
        case WM_PAINT: return PaintControl(h);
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
        case WM_PAINT: return PaintControl(h);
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
};

static DWORD ComboType(DWORD style) { return style & 3; }

static void ComboShowSelection(HWND h, ComboData& d) {
    std::u16string t;
    if (d.m.Valid(static_cast<WPARAM>(d.m.cur)) && d.m.hasStrings) t = d.m.items[d.m.cur].text;
    SetTextRaw(h, t);
    InvalidateRect(h, nullptr, FALSE);
}

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD style = StyleOf(h);
    auto data = Data<ComboData>(h);
    ComboData& d = *data;
    ListModel& m = d.m;
    DWORD type = ComboType(style);
    int shared = SharedCode(msg, true);
    if (shared >= 0) {
        bool handled;
        int before = m.cur;
        LRESULT r = ListMessage(h, m, ODT_COMBOBOX, static_cast<UINT>(shared), wParam, lParam, handled);
        if (shared == 3) SetTextRaw(h, u"");  // reset empties the field too
        if ((shared == 2 && before != m.cur && type == CBS_DROPDOWNLIST)) ComboShowSelection(h, d);
        if (shared <= 3) InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    auto closeUp = [&](bool ok) {
        if (!d.dropped) return;
        d.dropped = false;
        Notify(h, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
        if (IsWindow(h)) Notify(h, CBN_CLOSEUP);
    };
    auto dropDown = [&] {
        if (d.dropped || type == CBS_SIMPLE) return;
        Notify(h, CBN_DROPDOWN);
        d.dropped = true;
    };
    auto userSelect = [&](int i) {
        if (!m.Valid(static_cast<WPARAM>(i))) return;
        m.cur = i;
        ComboShowSelection(h, d);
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
            return 0;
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
            if (!lParam) return CB_ERR;
            RECT r;
            GetWindowRect(h, &r);
            r.top += static_cast<LONG>(d.fieldHeight) + 6;
            r.bottom = r.top + static_cast<LONG>(m.itemHeight * std::max<size_t>(1, std::min<size_t>(m.items.size(), 8))) + 2;
            *reinterpret_cast<LPRECT>(lParam) = r;
            return TRUE;
        }
        case CB_SETDROPPEDWIDTH: d.droppedWidth = static_cast<int>(wParam); return d.droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(h, &r);
            return std::max<LRESULT>(d.droppedWidth, r.right - r.left);
        }
        case CB_LIMITTEXT: d.limit = wParam ? wParam : 0x7FFFFFFE; return TRUE;
        case CB_SETEDITSEL:
            if (type == CBS_DROPDOWNLIST) return CB_ERR;
            d.editSel = static_cast<DWORD>(lParam);
            return TRUE;
        case CB_GETEDITSEL:
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = LOWORD(d.editSel);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = HIWORD(d.editSel);
            return d.editSel;
        case WM_SETTEXT:
            if (type == CBS_DROPDOWNLIST) {
                // A drop-down list shows only its items.
                int i = lParam ? m.Find(-1, lParam, true) : CB_ERR;
                if (i == CB_ERR) return CB_ERR;
                m.cur = i;
                ComboShowSelection(h, d);
                return TRUE;
            }
            SetTextRaw(h, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
            InvalidateRect(h, nullptr, FALSE);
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
            Notify(h, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            closeUp(false);
            if (IsWindow(h)) Notify(h, CBN_KILLFOCUS);
            return 0;
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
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
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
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
