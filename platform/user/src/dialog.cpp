// Dialogs from templates: reading DLGTEMPLATE and DLGTEMPLATEEX, creating
// the dialog and its controls, the dialog procedure's protocol, modal
// loops, the dialog keyboard and the dialog item functions.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "user_internal.h"
#include "win/error.h"
#include "win/gdi.h"
#include "win/string.h"
#include "win/resource.h"

using namespace plat::user_impl;

namespace {

// Dialog units of the dialog font: 4 horizontal units are one average
// character width, 8 vertical ones a character height.
constexpr int kBaseX = 6, kBaseY = 13;

// A template field that may be absent, a number or a string. Ptr() gives the form window creation
// expects: null when absent, the number packed into a pointer when it is nonzero, otherwise the
// text. The text pointer belongs to this object and dies with it.
struct NameOrId {
    std::u16string name;
    WORD id = 0;
    bool present = false;
    LPCWSTR Ptr() const {
        if (!present) return nullptr;
        return id ? MAKEINTRESOURCEW(id) : name.c_str();
    }
};

// One control as the template describes it, in dialog units. creation points into the template's
// own bytes and is not copied, so that memory has to outlive the creation of the controls.
struct ItemTemplate {
    DWORD style = 0, exStyle = 0, helpId = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    NameOrId cls, title;
    const BYTE* creation = nullptr;  // the creation data, its size WORD first
};

// Both template formats are read into this one form, so the creation code does not care which one
// it came from. Positions and sizes are still in dialog units.
struct DialogTemplate {
    DWORD style = 0, exStyle = 0, helpId = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu, cls, title;
    WORD pointSize = 0;
    std::u16string face;
    std::vector<ItemTemplate> items;
};

// Reads a template; every read is checked against the size (SIZE_MAX for
// the indirect forms, whose size the caller does not give).
class Reader {
public:
    // Failure is sticky: once a read does not fit, ok_ stays false and later reads yield zeros
    // without moving. Parse can therefore read a long run of fields and test ok() afterwards.
    Reader(const BYTE* p, size_t size) : base_(p), size_(size) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    const BYTE* at() const { return base_ + pos_; }
    template <class T>
    T Get() {
        // Copied bytewise, because a field may lie at an address that is not aligned for its type.
        // When the bytes are not there, the zero value is returned.
        T v{};
        if (!Need(sizeof(T))) return v;
        std::memcpy(&v, base_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    // Reads up to and including the terminating zero, which is not stored. The cap of 65536
    // characters stops a string without a terminator, which matters most when the size is SIZE_MAX
    // and gives no useful end.
    std::u16string String() {
        std::u16string s;
        for (;;) {
            WCHAR c = Get<WCHAR>();
            if (!ok_ || c == 0) return s;
            s.push_back(c);
            if (s.size() > 0x10000) {
                ok_ = false;
                return s;
            }
        }
    }
    // The first WORD decides: 0 means absent, 0xFFFF means the next WORD is a number, and anything
    // else is already the first character of a string. The words 0xFFFF 0x0080 thus give id 0x80,
    // while 'O' 'K' 0 give the name "OK".
    NameOrId NameOrOrdinal() {
        NameOrId n;
        WORD first = Get<WORD>();
        if (!ok_ || first == 0) return n;
        n.present = true;
        if (first == 0xFFFF) {
            n.id = Get<WORD>();
            return n;
        }
        n.name.push_back(static_cast<WCHAR>(first));
        n.name += String();
        return n;
    }
    // Aligns the offset from the template's start, not the address: 18 becomes 20, and 20 stays
    // 20. Padding that would run past the end fails the reader, and pos_ is clamped so that it
    // never exceeds size_.
    void Align4() {
        size_t a = (pos_ + 3) & ~static_cast<size_t>(3);
        if (a > size_) ok_ = false;
        pos_ = std::min(a, size_);
    }
    void Skip(size_t n) {
        if (Need(n)) pos_ += n;
    }

private:
    // Compares with what is left instead of adding n to pos_, so a large n cannot wrap around. The
    // subtraction relies on pos_ <= size_, which Align4 and the checked reads maintain.
    bool Need(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const BYTE* base_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Turns either template format into a DialogTemplate, or gives nothing for a null pointer, a read
// past the size or a control without a class. It sets no last error; the callers choose one.
std::optional<DialogTemplate> Parse(const void* data, size_t size) {
    if (!data) return std::nullopt;
    Reader r(static_cast<const BYTE*>(data), size);
    DialogTemplate t;
    WORD count;
    WORD ver = r.Get<WORD>(), sig = r.Get<WORD>();
    // The extended format announces itself with version 1 followed by 0xFFFF. In the plain format
    // these four bytes are already the style, so the reader is started again from the beginning
    // below.
    bool ex = ver == 1 && sig == 0xFFFF;
    if (ex) {
        // The two formats order these fields differently: help id, extended style, style here, but
        // style before extended style in the plain one. The items below follow the same pattern.
        t.helpId = r.Get<DWORD>();
        t.exStyle = r.Get<DWORD>();
        t.style = r.Get<DWORD>();
    } else {
        r = Reader(static_cast<const BYTE*>(data), size);
        t.style = r.Get<DWORD>();
        t.exStyle = r.Get<DWORD>();
    }
    count = r.Get<WORD>();
    t.x = r.Get<short>();
    t.y = r.Get<short>();
    t.cx = r.Get<short>();
    t.cy = r.Get<short>();
    t.menu = r.NameOrOrdinal();
    t.cls = r.NameOrOrdinal();
    t.title = r.NameOrOrdinal();
    // The font fields exist in the data only with DS_SETFONT. Reading them without it, or leaving
    // them out with it, would shift every item that follows.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Get<WORD>();
        if (ex) {
            r.Get<WORD>();  // weight
            r.Get<BYTE>();  // italic
            r.Get<BYTE>();  // character set
        }
        t.face = r.String();
    }
    // Testing ok() in the loop condition ends the loop at the first failed read, so a large count
    // in a short template does not produce a long run of empty items.
    for (WORD i = 0; i < count && r.ok(); i++) {
        r.Align4();
        ItemTemplate it;
        if (ex) {
            it.helpId = r.Get<DWORD>();
            it.exStyle = r.Get<DWORD>();
            it.style = r.Get<DWORD>();
        } else {
            it.style = r.Get<DWORD>();
            it.exStyle = r.Get<DWORD>();
        }
        it.x = r.Get<short>();
        it.y = r.Get<short>();
        it.cx = r.Get<short>();
        it.cy = r.Get<short>();
        // The id is 32 bits wide in the extended format and 16 in the plain one. The wrong width
        // would put the class field at the wrong offset.
        it.id = ex ? r.Get<DWORD>() : r.Get<WORD>();
        it.cls = r.NameOrOrdinal();
        it.title = r.NameOrOrdinal();
        // Taken before the size is read, so that the control receives a pointer to the size WORD
        // and the data behind it. With a size of 0, creation stays null.
        const BYTE* extra = r.at();
        WORD extraSize = r.Get<WORD>();
        if (extraSize) {
            it.creation = extra;
            r.Skip(extraSize);
        }
        // A control cannot be created without a class. A truncated item usually ends here too,
        // since failed reads leave the class absent.
        if (!it.cls.present) return std::nullopt;
        t.items.push_back(std::move(it));
    }
    // Catches a failure anywhere above, such as a header cut short or creation data longer than
    // what is left.
    if (!r.ok()) return std::nullopt;
    return t;
}

// The numbers a template may use in place of the six standard class names. For any other number
// the caller passes the number itself to window creation as a class atom.
LPCWSTR PredefinedClass(WORD ordinal) {
    switch (ordinal) {
        case 0x80: return WC_BUTTONW;
        case 0x81: return WC_EDITW;
        case 0x82: return WC_STATICW;
        case 0x83: return WC_LISTBOXW;
        case 0x84: return WC_SCROLLBARW;
        case 0x85: return WC_COMBOBOXW;
        default: return nullptr;
    }
}

// Scales the edges rather than the size, so controls that touch in dialog units also touch in
// pixels. Rounding can therefore change a size by a pixel: y 7 with height 14 gives top 91/8 = 11
// and bottom 273/8 = 34, a height of 23, although 14 units alone would scale to 22.
RECT DialogUnitsToPixels(short x, short y, short cx, short cy) {
    return RECT{x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

// Asks a control which keys it wants and what kind of control it is. With a message, the control
// sees its key and the message itself and can answer for that one; without one it gets zeros and
// gives its general answer.
UINT DlgCode(HWND h, const MSG* m = nullptr) {
    return static_cast<UINT>(SendMessageW(h, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(m)));
}

// A control the keyboard can reach: its own style says visible and
// enabled (the dialog itself may still be hidden while it starts).
bool Usable(HWND h) {
    auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// A snapshot of the direct children in sibling order. Callers send messages while they walk it, so
// they must not depend on the live sibling chain, which those messages may change.
std::vector<HWND> Children(HWND dlg) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

// The controls the dialog keyboard walks, in order: the dialog's children,
// where a child that holds controls of its own (WS_EX_CONTROLPARENT, such
// as a property sheet's page) stands for its controls while it is visible
// and enabled.
std::vector<HWND> KeyboardControls(HWND dlg, int depth = 0) {
    std::vector<HWND> out;
    for (HWND c : Children(dlg)) {
        if (!(GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) {
            out.push_back(c);
            continue;
        }
        // Nesting deeper than any real dialog is taken as a loop of parents.
        if (depth >= 16 || !Usable(c)) continue;
        auto inner = KeyboardControls(c, depth + 1);
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

// Focus moved by the dialog keyboard: an edit's text gets selected.
void DialogFocus(HWND ctl) {
    if (DlgCode(ctl) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
    SetFocus(ctl);
}

// Finds the control offered to the procedure in WM_INITDIALOG. Visibility is judged by the
// control's own style, because the dialog is still hidden at that point; null when no control
// qualifies.
HWND FirstTabStop(HWND dlg) {
    for (HWND c : KeyboardControls(dlg))
        if ((GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) && Usable(c)) return c;
    return nullptr;
}

// The common path of modal dialogs, modeless ones and property pages: create the hidden window,
// attach its DialogInfo and procedure, set the font, create the controls, send WM_INITDIALOG, then
// show it. Each step that sends messages may run code that destroys the dialog, hence the repeated
// IsWindow tests. Null means that no dialog is left.
HWND CreateFromTemplate(HINSTANCE inst, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                        bool modal) {
    EnsureSystemClasses();
    DWORD style = t.style;
    RECT client = DialogUnitsToPixels(t.x, t.y, t.cx, t.cy);
    // The frame around the client area (same rules as any window).
    Window probe;
    probe.style = style;
    probe.exStyle = t.exStyle;
    probe.menu = t.menu.present ? reinterpret_cast<HMENU>(1) : nullptr;
    POINT inset = ClientOffsetOf(probe);
    // The template gives the client size, so the frame is added around it. The bottom edge is
    // taken to be as thick as the sides: with an inset of 3 by 26, a 300 by 130 client area needs
    // a window of 306 by 159.
    int cx = (client.right - client.left) + 2 * inset.x;
    int cy = (client.bottom - client.top) + inset.y + inset.x;
    int x = client.left, y = client.top;
    if (style & WS_CHILD) {
        // A child dialog (a property page) sits in its parent's client area.
    } else if (style & (DS_CENTER | DS_CENTERMOUSE)) {
        // Centred over the owner's root window, or on the screen when there is no parent. An 800
        // pixel wide area starting at 0 and a 306 pixel wide dialog give x = 247.
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (parent) GetWindowRect(GetAncestor(parent, GA_ROOT), &area);
        x = area.left + ((area.right - area.left) - cx) / 2;
        y = area.top + ((area.bottom - area.top) - cy) / 2;
    } else if (parent && !(style & DS_ABSALIGN)) {
        // Without DS_ABSALIGN the template's position counts from the client area of the parent's
        // root window, so it is moved to screen coordinates here.
        POINT o{0, 0};
        ClientToScreen(GetAncestor(parent, GA_ROOT), &o);
        x += o.x;
        y += o.y;
    }
    LPCWSTR cls = t.cls.present ? t.cls.Ptr() : WC_DIALOG;
    // WS_VISIBLE is held back so that the window does not appear before its controls exist and
    // WM_INITDIALOG has been handled; the end of this function shows it. A title given as a number
    // is treated as empty.
    HWND dlg = CreateWindowExW(t.exStyle, cls, t.title.present && !t.title.id ? t.title.name.c_str() : u"",
                               style & ~static_cast<DWORD>(WS_VISIBLE), x, y, cx, cy, parent, nullptr, inst,
                               reinterpret_cast<LPVOID>(param));
    if (!dlg) return nullptr;
    // Attached once the window exists, so messages sent during CreateWindowExW find neither
    // DialogInfo nor procedure; DefDlgProcW has to cope with both missing. The object is shared,
    // which lets RunModal read the result after the window is gone.
    auto info = std::make_shared<DialogInfo>();
    info->proc = proc;
    info->modal = modal;
    {
        // The lock covers just this change and is released before any message is sent. The
        // window's extra bytes are grown where a template's own class reserved too few for the
        // dialog slots, and this has to come before DWLP_DLGPROC is written.
        std::lock_guard lock(S().mu);
        if (auto w = FindLocked(dlg)) {
            w->dialog = info;
            if (w->extra.size() < DWLP_USER + sizeof(LONG_PTR)) w->extra.resize(DWLP_USER + sizeof(LONG_PTR), 0);
        }
    }
    SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    // The template's font: the dialog and each control are told of it.
    HFONT font = nullptr;
    if ((style & DS_SETFONT) && t.pointSize && t.pointSize != 0x7FFF) {
        // Points become pixels at 96 per inch: 8 points give 8 * 96 / 72, rounded to 11. The
        // negative height asks for the character height rather than that of the whole cell.
        font = CreateFontW(-MulDiv(t.pointSize, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, t.face.c_str());
        if (font) {
            // Marks the font as the dialog's own, which makes DefDlgProcW delete it on
            // WM_NCDESTROY. The handle itself reaches info->font through the WM_SETFONT sent next.
            info->ownFont = true;
            SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (!IsWindow(dlg)) return nullptr;
        }
    }

    for (const ItemTemplate& it : t.items) {
        LPCWSTR itemCls = it.cls.id ? PredefinedClass(it.cls.id) : it.cls.name.c_str();
        // A number outside the standard six goes on as a class atom. It is not a readable string,
        // which is why the border test below checks IS_INTRESOURCE before it compares names.
        if (!itemCls) itemCls = it.cls.Ptr();
        LPCWSTR title = it.title.present ? it.title.Ptr() : u"";
        RECT r = DialogUnitsToPixels(it.x, it.y, it.cx, it.cy);
        DWORD itemStyle = it.style, itemEx = it.exStyle;
        // Edits and lists framed by a border get the sunken edge of the 3-D look.
        if ((itemStyle & WS_BORDER) && !IS_INTRESOURCE(itemCls) &&
            (lstrcmpiW(itemCls, WC_EDITW) == 0 || lstrcmpiW(itemCls, WC_LISTBOXW) == 0)) {
            itemStyle &= ~static_cast<DWORD>(WS_BORDER);
            itemEx |= WS_EX_CLIENTEDGE;
        }
        HWND c = CreateWindowExW(itemEx | WS_EX_NOPARENTNOTIFY, itemCls, title, itemStyle | WS_CHILD, r.left,
                                 r.top, r.right - r.left, r.bottom - r.top, dlg,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), inst,
                                 const_cast<BYTE*>(it.creation));
        // Creating a control runs its window procedure and can reach the program's code, so the
        // dialog itself may be gone by now.
        if (!IsWindow(dlg)) return nullptr;
        // One control that fails takes the whole dialog with it, unless DS_NOFAILCREATE asks to go
        // on without it. The last error is set after DestroyWindow, so that the cleanup cannot
        // overwrite it.
        if (!c && !(style & DS_NOFAILCREATE)) {
            DestroyWindow(dlg);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (c && font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The same type bits mean other things in other classes, so the control must also report
        // itself as a default push button. With several of them, the last one in the template
        // wins.
        if (c && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && (DlgCode(c) & DLGC_DEFPUSHBUTTON))
            info->defId = static_cast<int>(it.id);
    }

    // The procedure is told which control would get the focus. A nonzero answer lets that happen;
    // zero means the procedure has placed the focus itself. Both windows are tested again, because
    // the procedure may have destroyed either.
    HWND first = FirstTabStop(dlg);
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dlg) && first &&
        IsWindow(first))
        DialogFocus(first);
    if (!IsWindow(dlg)) return nullptr;
    // If the procedure called EndDialog during WM_INITDIALOG, the dialog stays hidden instead of
    // flashing up.
    if ((style & WS_VISIBLE) && !info->ended) ShowWindow(dlg, SW_SHOWNORMAL);
    return dlg;
}

// Loads and parses a dialog resource. The items' creation pointers refer to the resource's memory,
// which stays valid as long as its module is loaded. The last error of a failed lookup is kept;
// data that does not parse gives ERROR_INVALID_DATA.
std::optional<DialogTemplate> FromResource(HINSTANCE inst, LPCWSTR name) {
    HRSRC res = FindResourceW(inst, name, RT_DIALOG);
    if (!res) return std::nullopt;
    HGLOBAL mem = LoadResource(inst, res);
    if (!mem) return std::nullopt;
    auto t = Parse(LockResource(mem), SizeofResource(inst, res));
    if (!t) SetLastError(ERROR_INVALID_DATA);
    return t;
}

// Runs a dialog from creation to destruction and returns what EndDialog was given. It answers -1
// when there is no template, the parent is not a window or creation fails. For a missing template
// the caller has already set the last error.
INT_PTR RunModal(HINSTANCE inst, const std::optional<DialogTemplate>& t, HWND parent, DLGPROC proc, LPARAM param) {
    if (!t) return -1;
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // The root window is used even when the parent is a control, because disabling the owner has
    // to block the whole top-level window.
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    DialogTemplate copy = *t;
    copy.style &= ~static_cast<DWORD>(WS_CHILD);
    HWND dlg = CreateFromTemplate(inst, copy, owner, proc, param, true);
    if (!dlg) return -1;
    // Held across the loop, so that ended and result can still be read after the window has been
    // destroyed.
    auto info = DialogOf(dlg);
    // An owner that was already disabled, perhaps by another modal dialog, is left that way
    // afterwards. The owner is disabled only after WM_INITDIALOG has run.
    bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) EnableWindow(owner, FALSE);
    if (!info->ended) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        SetActiveWindow(dlg);
    }
    RunModalLoop(dlg, [&] { return info->ended; });
    // The owner is enabled and activated before the dialog is destroyed. The other way round, no
    // enabled owner would be there to take the activation, and it could go to another window.
    if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    if (IsWindow(dlg)) DestroyWindow(dlg);
    // A dialog destroyed without EndDialog, or a loop ended by WM_QUIT, gives 0.
    return info->ended ? info->result : 0;
}

}  // namespace

namespace plat::user_impl {

// Null for a handle that is no window and for a window that is no dialog. The caller gets a shared
// reference, so the object stays usable once the lock is released, even if the window goes away;
// the lock does not cover its fields.
std::shared_ptr<DialogInfo> DialogOf(HWND hwnd) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    return w ? w->dialog : nullptr;
}

// A group runs from a control with WS_GROUP up to the one before the next WS_GROUP. With siblings
// A (group), B, C, D (group), asking for B gives A, B, C. Without any WS_GROUP before it, the
// group starts at the first child. A window without a parent is its own group.
std::vector<HWND> GroupMembers(HWND control) {
    HWND parent = GetParent(control);
    if (!parent) return {control};
    auto kids = Children(parent);
    auto it = std::find(kids.begin(), kids.end(), control);
    if (it == kids.end()) return {control};
    auto start = it;
    while (start != kids.begin() && !(GetWindowLongPtrW(*start, GWL_STYLE) & WS_GROUP)) --start;
    auto end = it + 1;
    while (end != kids.end() && !(GetWindowLongPtrW(*end, GWL_STYLE) & WS_GROUP)) ++end;
    return std::vector<HWND>(start, end);
}

// Lets the default button's look follow the focus. A push button of the same dialog that gets the
// focus is drawn as the default; when the focus goes elsewhere, the look returns to the button
// with defId. defId itself does not change, so Enter in an edit field still means the dialog's
// real default.
void DialogFocusMoved(HWND button, HWND to) {
    HWND dlg = GetParent(button);
    auto info = dlg ? DialogOf(dlg) : nullptr;
    if (!info || !(GetWindowLongPtrW(button, GWL_STYLE) & WS_CHILD)) return;
    // Push buttons only: an owner-drawn button keeps its style.
    auto isPush = [](HWND h) {
        DWORD type = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) & BS_TYPEMASK;
        return (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) &&
               (DlgCode(h) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
    };
    if (!isPush(button)) return;
    bool toPush = to && GetParent(to) == dlg && isPush(to);
    for (HWND c : Children(dlg)) {
        if (!isPush(c)) continue;
        // With OK as defId, moving from Cancel to an edit field makes Cancel plain and OK the
        // default again; moving to Cancel does the reverse.
        bool def = toPush ? c == to : GetDlgCtrlID(c) == info->defId;
        auto style = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
        DWORD type = def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        // Buttons that already look right are skipped, which spares them a needless repaint.
        if ((style & BS_TYPEMASK) == type) continue;
        SendMessageW(c, BM_SETSTYLE, (style & 0xFFFF & ~static_cast<DWORD>(BS_TYPEMASK)) | type, TRUE);
    }
}

// Pumps the thread's messages until done() holds or the window is gone. Messages for all of the
// thread's windows pass through, and those that belong to top get the dialog keyboard first. When
// the queue is empty, OnModalIdle decides whether to go on, to wait or to give up.
void RunModalLoop(HWND top, const std::function<bool()>& done) {
    int gaveUp = 0;
    while (!done() && IsWindow(top)) {
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // The quit belongs to the outer loop.
                PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
            if (!IsDialogMessageW(top, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            continue;
        }
        // Looking for a message can also deliver messages sent from other threads, and those may
        // have ended the dialog. Without this second test WaitMessage could sleep although nothing
        // more is to come.
        if (done() || !IsWindow(top)) break;
        switch (OnModalIdle(top)) {
            case IdleOutcome::Acted: break;
            case IdleOutcome::Wait: WaitMessage(); break;
            case IdleOutcome::GiveUp:
                // Nobody will answer: cancel as Esc would, then for good.
                if (gaveUp++ == 0) {
                    // The first time the program gets the chance to cancel in its own way. If the
                    // loop still runs at the next GiveUp, the result is forced: DialogInfo is
                    // marked as ended with IDCANCEL, or a window without DialogInfo is destroyed,
                    // which also ends the loop.
                    SendMessageW(top, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(top, IDCANCEL)));
                } else if (auto info = DialogOf(top)) {
                    info->ended = true;
                    info->result = IDCANCEL;
                } else {
                    DestroyWindow(top);
                }
                break;
        }
    }
}

namespace {

// A template in memory takes precedence over the resource name.
std::optional<DialogTemplate> PageTemplate(HINSTANCE inst, LPCWSTR name, const DLGTEMPLATE* indirect) {
    if (!indirect) return FromResource(inst, name);
    auto t = Parse(indirect, SIZE_MAX);
    if (!t) SetLastError(ERROR_INVALID_DATA);
    return t;
}

}  // namespace

// Lets a sheet measure a page without creating it. Either output may be null, and on failure
// neither is touched. Measuring from 0,0 makes right and bottom the size itself; a title given as
// a number yields an empty caption.
bool PageTemplateInfo(HINSTANCE inst, LPCWSTR name, const DLGTEMPLATE* indirect, SIZE* pixels,
                      std::u16string* caption) {
    auto t = PageTemplate(inst, name, indirect);
    if (!t) return false;
    RECT r = DialogUnitsToPixels(0, 0, t->cx, t->cy);
    if (pixels) *pixels = SIZE{r.right, r.bottom};
    if (caption) *caption = t->title.present && !t->title.id ? t->title.name : u"";
    return true;
}

// Creates a page inside a sheet whatever frame its template asks for. The page stays hidden,
// because WS_VISIBLE is removed and CreateFromTemplate shows a dialog only with that style; the
// caller has to show it.
HWND CreatePageDialog(HINSTANCE inst, LPCWSTR name, const DLGTEMPLATE* indirect, HWND sheet, DLGPROC proc,
                      LPARAM param) {
    auto t = PageTemplate(inst, name, indirect);
    if (!t) return nullptr;
    DialogTemplate copy = *t;
    copy.style &= ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_BORDER |
                                      WS_VISIBLE | DS_MODALFRAME | DS_CENTER | DS_ABSALIGN);
    copy.style |= WS_CHILD | DS_CONTROL;
    copy.exStyle &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE);
    // This makes KeyboardControls descend into the page, so that Tab and mnemonics in the sheet
    // reach the page's controls.
    copy.exStyle |= WS_EX_CONTROLPARENT;
    copy.x = copy.y = 0;
    return CreateFromTemplate(inst, copy, sheet, proc, param, false);
}

}  // namespace plat::user_impl

// ---- Creation ----

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    // The caller gives no size, so the template has to be well formed. Its memory is needed until
    // this call returns, as the controls' creation data is read straight from it.
    auto t = Parse(tmpl, SIZE_MAX);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateFromTemplate(inst, *t, parent, proc, param, false);
}

HWND WINAPI CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    auto t = FromResource(inst, name);
    if (!t) return nullptr;
    return CreateFromTemplate(inst, *t, parent, proc, param, false);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    auto t = Parse(tmpl, SIZE_MAX);
    // RunModal turns the missing template into -1 and leaves this error in place.
    if (!t) SetLastError(ERROR_INVALID_PARAMETER);
    return RunModal(inst, t, parent, proc, param);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return RunModal(inst, FromResource(inst, name), parent, proc, param);
}

// Ends a dialog without destroying it. For a modal one this only stores the result; RunModal's
// loop notices ended later and destroys the window, so the procedure that called this can go on
// using its handle until it returns.
BOOL WINAPI EndDialog(HWND dlg, INT_PTR result) {
    auto info = DialogOf(dlg);
    if (!info) {
        SetLastError(IsWindow(dlg) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    info->ended = true;
    info->result = result;
    // A modeless dialog only hides; its owner destroys it.
    if (!info->modal) ShowWindow(dlg, SW_HIDE);
    return TRUE;
}

// ---- The dialog procedure's protocol ----

LRESULT WINAPI DefDlgProcW(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The dialog procedure sees every message first. A nonzero answer means it has handled the
    // message; zero lets the default handling below run.
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dlg, DWLP_DLGPROC));
    if (proc) {
        INT_PTR r = proc(dlg, msg, wParam, lParam);
        if (r) {
            switch (msg) {
                case WM_INITDIALOG:
                case WM_CTLCOLORMSGBOX:
                case WM_CTLCOLOREDIT:
                case WM_CTLCOLORLISTBOX:
                case WM_CTLCOLORBTN:
                case WM_CTLCOLORDLG:
                case WM_CTLCOLORSCROLLBAR:
                case WM_CTLCOLORSTATIC:
                case WM_COMPAREITEM:
                case WM_VKEYTOITEM:
                case WM_CHARTOITEM:
                    // For these messages the procedure's answer is itself the result, such as a
                    // brush or a comparison. For all others nonzero just means handled, and the
                    // real result is read from DWLP_MSGRESULT, where the procedure has to store
                    // it.
                    return r;
                default:
                    return IsWindow(dlg) ? GetWindowLongPtrW(dlg, DWLP_MSGRESULT) : 0;
            }
        }
        // The procedure may have destroyed the dialog even though it answered zero, so no default
        // handling may follow.
        if (!IsWindow(dlg)) return 0;
    }
    auto info = DialogOf(dlg);
    switch (msg) {
        case WM_INITDIALOG: return 0;
        case WM_CLOSE: {
            // The close box is Cancel, unless Cancel is disabled.
            HWND cancel = GetDlgItem(dlg, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel)) {
                MessageBeep(MB_OK);
                return 0;
            }
            // Closing is only a Cancel command. Nothing is destroyed here, so a procedure that
            // ignores IDCANCEL leaves the dialog open.
            SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // The id is in the low word and the marker in the high word, so that a caller can tell
            // a default button from none. Enter in IsDialogMessageW takes the two apart again.
            return info && info->defId ? MAKELONG(info->defId, DC_HASDEFID) : 0;
        case DM_SETDEFID: {
            if (!info) return FALSE;
            // The old default button is made plain before the new one is marked, unless they are
            // the same. Both are asked first whether they are push buttons, since BM_SETSTYLE
            // means nothing to other controls. The id is stored even when no such control exists.
            HWND old = info->defId ? GetDlgItem(dlg, info->defId) : nullptr;
            HWND now = GetDlgItem(dlg, static_cast<int>(wParam));
            if (old && old != now && (DlgCode(old) & DLGC_DEFPUSHBUTTON)) SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            if (now && (DlgCode(now) & DLGC_UNDEFPUSHBUTTON)) SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            info->defId = static_cast<int>(wParam);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            // With a nonzero low word in lParam, wParam is the window to focus. Otherwise wParam
            // is a direction: zero for the next tab stop, nonzero for the previous one.
            HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                         : GetNextDlgTabItem(dlg, GetFocus(), wParam != 0);
            if (target) DialogFocus(target);
            return 0;
        }
        case WM_ERASEBKGND: {
            // The dialog's colour comes from WM_CTLCOLORDLG to itself.
            auto dc = reinterpret_cast<HDC>(wParam);
            if (!dc) return 0;
            HBRUSH b = BrushOf(reinterpret_cast<HBRUSH>(SendMessageW(dlg, WM_CTLCOLORDLG, wParam,
                                                                      reinterpret_cast<LPARAM>(dlg))),
                               COLOR_BTNFACE);
            RECT r;
            GetClientRect(dlg, &r);
            FillRect(dc, &r, b);
            return 1;
        }
        case WM_NCDESTROY:
            // Only a font made from the template is deleted; one the program set on a dialog
            // without a template font remains the program's. The message then goes on to
            // DefWindowProcW.
            if (info && info->ownFont && info->font) {
                DeleteObject(info->font);
                info->font = nullptr;
            }
            break;
        case WM_GETFONT: return info ? reinterpret_cast<LRESULT>(info->font) : 0;
        case WM_SETFONT:
            if (info) info->font = reinterpret_cast<HFONT>(wParam);
            return 0;
    }
    return DefWindowProcW(dlg, msg, wParam, lParam);
}

// ---- The dialog keyboard ----

HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    auto kids = KeyboardControls(dlg);
    if (kids.empty()) return nullptr;
    // Chosen so that the first step lands on an end of the list when ctl is not found: forwards (n
    // - 1 + 1) % n is 0, the first control, and backwards (0 + n - 1) % n is n - 1, the last.
    size_t n = kids.size(), start = previous ? 0 : n - 1;
    // A window inside a control (a combo box's edit field) counts as that control.
    auto it = std::find(kids.begin(), kids.end(), ctl);
    // Climbs the parents until one is in the list, and stops at the dialog or at a window that is
    // not a child.
    for (HWND up = ctl; it == kids.end() && up && up != dlg && (GetWindowLongPtrW(up, GWL_STYLE) & WS_CHILD);) {
        up = GetParent(up);
        it = std::find(kids.begin(), kids.end(), up);
    }
    if (it != kids.end()) {
        start = static_cast<size_t>(it - kids.begin());
    } else if (ctl) {
        // From a window that holds controls (a page with the focus): as if
        // from just before its first control.
        auto inside = std::find_if(kids.begin(), kids.end(), [&](HWND k) { return IsChild(ctl, k) != FALSE; });
        if (inside != kids.end()) {
            size_t first = static_cast<size_t>(inside - kids.begin());
            // With the first inner control at index 2 of 5, going forward starts from 1 and tries
            // 2 first; going back starts from 2 and tries 1.
            start = previous ? first : (first + n - 1) % n;
        }
    }
    // Runs to k == n, so the starting control is tried last and is found again when it is the only
    // tab stop. If nothing qualifies, ctl comes back unchanged, null included.
    for (size_t k = 1; k <= n; k++) {
        size_t i = previous ? (start + n - k) % n : (start + k) % n;
        if ((GetWindowLongPtrW(kids[i], GWL_STYLE) & WS_TABSTOP) && Usable(kids[i])) {
            // Tabbing into a radio group lands on its checked button.
            if (DlgCode(kids[i]) & DLGC_RADIOBUTTON)
                for (HWND g : GroupMembers(kids[i]))
                    if (Usable(g) && SendMessageW(g, BM_GETCHECK, 0, 0) == BST_CHECKED) return g;
            return kids[i];
        }
    }
    return ctl;
}

// The next usable control of ctl's group, wrapping at both ends. WS_TABSTOP is not asked for,
// since the arrow keys also reach the group's other members. When nothing else is usable, ctl is
// returned.
HWND WINAPI GetNextDlgGroupItem(HWND, HWND ctl, BOOL previous) {
    auto group = GroupMembers(ctl);
    auto it = std::find(group.begin(), group.end(), ctl);
    if (it == group.end()) return ctl;
    size_t n = group.size(), start = static_cast<size_t>(it - group.begin());
    for (size_t k = 1; k <= n; k++) {
        size_t i = previous ? (start + n - k) % n : (start + k) % n;
        if (Usable(group[i])) return group[i];
    }
    return ctl;
}

// The control whose text has the mnemonic, the control after a label.
static HWND MnemonicTarget(HWND dlg, WCHAR key) {
    key = static_cast<WCHAR>(std::towupper(key));
    auto kids = KeyboardControls(dlg);
    for (size_t i = 0; i < kids.size(); i++) {
        WCHAR text[256];
        GetWindowTextW(kids[i], text, 256);
        std::u16string_view t(text);
        size_t amp = t.find(u'&');
        while (amp != std::u16string_view::npos && amp + 1 < t.size() && t[amp + 1] == u'&') amp = t.find(u'&', amp + 2);
        // A doubled ampersand is a literal one and has been skipped: in "A && &B" the search
        // passes the pair at 2 and stops at 5, giving B. A lone ampersand at the end marks
        // nothing.
        if (amp == std::u16string_view::npos || amp + 1 >= t.size()) continue;
        if (static_cast<WCHAR>(std::towupper(t[amp + 1])) != key || !Usable(kids[i])) continue;
        // A label cannot take the focus, so its mnemonic goes to the first usable control after it
        // that is not static. If there is none, the search ends, even if a later control has the
        // same key.
        if (DlgCode(kids[i]) & DLGC_STATIC) {
            for (size_t j = i + 1; j < kids.size(); j++)
                if (Usable(kids[j]) && !(DlgCode(kids[j]) & DLGC_STATIC)) return kids[j];
            return nullptr;
        }
        return kids[i];
    }
    return nullptr;
}

// TRUE means that the message has been dealt with completely, including its dispatch, so the
// caller must not dispatch it again. FALSE is returned only when the message is not for this
// dialog or its children, or an argument is unusable.
BOOL WINAPI IsDialogMessageW(HWND dlg, LPMSG msg) {
    if (!msg || !dlg || !IsWindow(dlg)) return FALSE;
    if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
    HWND focus = msg->hwnd;
    // The control with the message is asked first and may claim this very message with
    // DLGC_WANTMESSAGE, which bypasses all the dialog keys below.
    UINT code = DlgCode(focus, msg);
    if (code & DLGC_WANTMESSAGE) {
        TranslateMessage(msg);
        DispatchMessageW(msg);
        return TRUE;
    }
    // Sends the command as if the button had been clicked. A disabled button beeps instead; an id
    // without a control is still sent, with a null handle.
    auto command = [&](int id) {
        HWND ctl = GetDlgItem(dlg, id);
        if (ctl && !IsWindowEnabled(ctl)) {
            MessageBeep(MB_OK);
            return;
        }
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
    };
    switch (msg->message) {
        case WM_KEYDOWN:
            switch (msg->wParam) {
                case VK_TAB: {
                    // Leaving the switch this way leads to the dispatch at the end, so the control
                    // receives the key as an ordinary one.
                    if (code & DLGC_WANTTAB) break;
                    // With the focus on the dialog itself there is no current control, and null
                    // makes the search start from the first or last one. A negative key state
                    // means that Shift is down, which goes backwards.
                    HWND next = GetNextDlgTabItem(dlg, focus == dlg ? nullptr : focus, GetKeyState(VK_SHIFT) < 0);
                    if (next) DialogFocus(next);
                    return TRUE;
                }
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    HWND next = GetNextDlgGroupItem(dlg, focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
                    if (next && next != focus) {
                        DialogFocus(next);
                        // Moving onto an automatic radio button checks it.
                        if ((DlgCode(next) & DLGC_RADIOBUTTON) &&
                            (GetWindowLongPtrW(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                            SendMessageW(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                case VK_RETURN: {
                    // A push button with the focus takes Enter ahead of the default button. When
                    // it is disabled, the key is used up without any effect.
                    UINT fc = DlgCode(focus);
                    if (fc & DLGC_DEFPUSHBUTTON || fc & DLGC_UNDEFPUSHBUTTON) {
                        if (IsWindowEnabled(focus)) command(GetDlgCtrlID(focus));
                        return TRUE;
                    }
                    LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
                    // A dialog without a default button answers 0, so the high word lacks the
                    // marker and Enter means IDOK.
                    command(HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
                    return TRUE;
                }
                case VK_ESCAPE:
                    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
                    return TRUE;
                default: break;
            }
            break;
        case WM_SYSCHAR:
        case WM_CHAR: {
            // Without Alt, a letter works as a mnemonic only when the focused control does not
            // want characters; otherwise typing into an edit field would press buttons. With Alt
            // it is tried in any case.
            if (msg->message == WM_CHAR && (code & DLGC_WANTCHARS)) break;
            // Control characters, such as 13 for Enter, are no mnemonics.
            if (msg->message == WM_CHAR && msg->wParam < 32) break;
            HWND target = MnemonicTarget(dlg, static_cast<WCHAR>(msg->wParam));
            if (!target) {
                // An unmatched Alt key beeps and is still dispatched, so the window keeps its own
                // handling of it.
                if (msg->message == WM_SYSCHAR) MessageBeep(MB_OK);
                break;
            }
            // Buttons are focused and then clicked; other controls just get the focus.
            UINT tc = DlgCode(target);
            if (tc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON) ||
                ((tc & DLGC_BUTTON) && !(tc & DLGC_STATIC))) {
                DialogFocus(target);
                SendMessageW(target, BM_CLICK, 0, 0);
            } else {
                DialogFocus(target);
            }
            return TRUE;
        }
        default: break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

// ---- Dialog items ----

BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
    if (!r || !IsWindow(dlg)) {
        SetLastError(r ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Scales in place by the factors used for templates, so a rectangle of 4 by 8 units becomes 6
    // by 13 pixels and matches the controls the template placed.
    r->left = r->left * kBaseX / 4;
    r->right = r->right * kBaseX / 4;
    r->top = r->top * kBaseY / 8;
    r->bottom = r->bottom * kBaseY / 8;
    return TRUE;
}

// These are the units of the system font. Dialogs here are scaled by 6 and 13 instead, so
// MapDialogRect is the one that fits them.
LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

// A missing control gives 0, which cannot be told apart from a control that answers 0.
LRESULT WINAPI SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND ctl = GetDlgItem(dlg, id);
    return ctl ? SendMessageW(ctl, msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
    HWND ctl = GetDlgItem(dlg, id);
    return ctl ? SetWindowTextW(ctl, text) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int max) {
    // Emptied first, so that a missing control leaves an empty string rather than old contents.
    if (buf && max > 0) buf[0] = 0;
    HWND ctl = GetDlgItem(dlg, id);
    return ctl ? static_cast<UINT>(GetWindowTextW(ctl, buf, max)) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
    // The same bits are read as signed or unsigned: 0xFFFFFFFF gives "-1" or "4294967295". The
    // digits and the minus are plain ASCII, so copying them one by one into UTF-16 is enough.
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    std::u16string w(s.begin(), s.end());
    return SetDlgItemTextW(dlg, id, w.c_str());
}

// Leading blanks and a sign (signed only) are allowed; anything else, or a
// value out of range, answers 0 with *ok FALSE.
UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
    // Set before anything can fail, so every early return below already reports failure. Callers
    // need it to tell a real 0 from an error.
    if (ok) *ok = FALSE;
    WCHAR buf[64];
    HWND ctl = GetDlgItem(dlg, id);
    if (!ctl) return 0;
    GetWindowTextW(ctl, buf, 64);
    std::u16string_view t(buf);
    size_t i = 0;
    while (i < t.size() && t[i] == u' ') i++;
    bool neg = false;
    if (isSigned && i < t.size() && (t[i] == u'-' || t[i] == u'+')) neg = t[i++] == u'-';
    // An empty text, blanks alone or a sign without digits is not a number.
    if (i >= t.size()) return 0;
    uint64_t v = 0;
    for (; i < t.size(); i++) {
        if (t[i] < u'0' || t[i] > u'9') return 0;
        v = v * 10 + (t[i] - u'0');
        // Checked after every digit, which keeps v below 2^32 before the next multiplication, so
        // 64 bits cannot overflow however long the text is.
        if (v > 0xFFFFFFFFull) return 0;
    }
    // The negative range reaches one further: -2147483648 is accepted and 2147483648 is not.
    if (isSigned && (neg ? v > 0x80000000ull : v > 0x7FFFFFFFull)) return 0;
    if (ok) *ok = TRUE;
    // Negated in 64 bits, because 2147483648 does not fit a positive int. "-5" comes back as
    // 0xFFFFFFFB, which the caller casts to int.
    return neg ? static_cast<UINT>(-static_cast<int64_t>(v)) : static_cast<UINT>(v);
}

// TRUE says that the control exists, not that it accepted the state.
BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
    HWND ctl = GetDlgItem(dlg, id);
    if (!ctl) return FALSE;
    SendMessageW(ctl, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0));
}

// Walks the ids, not the window order: with 100 to 103 and check 102, the other three are cleared.
// Ids without a control are skipped, a check outside the range clears them all, and FALSE means
// that no control was found.
BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
    if (first > last) std::swap(first, last);
    bool any = false;
    for (int id = first; id <= last; id++) {
        HWND ctl = GetDlgItem(dlg, id);
        if (!ctl) continue;
        any = true;
        SendMessageW(ctl, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return any;
}
