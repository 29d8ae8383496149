// Windows and dialogs: which object a window belongs to, the dialog
// procedure that hands messages to the maps, data exchange and controls.
#include "mfc/wnd.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "mfc/app.h"

namespace {

// Windows with an object attached (the framework's own dialogs and the
// controls of data exchange).
std::mutex g_lock;
// The map is built on first use, so a static object that attaches a window during start-up finds
// it ready. Every caller takes g_lock before touching it.
std::unordered_map<HWND, CWnd*>& Attached() {
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

// Null means that no object is attached. The lock covers the map only: the pointer is used after
// it is released.
CWnd* Lookup(HWND hwnd) {
    std::lock_guard lock(g_lock);
    auto it = Attached().find(hwnd);
    return it == Attached().end() ? nullptr : it->second;
}

}  // namespace

namespace afx_detail {
// DialogProc and DDX_Control reach CWnd's bookkeeping through these functions.
struct WndAccess {
    // The window is going: the object and the controls it adopted let go.
    static void NcDestroy(CWnd* wnd) {
        // Handles go first, so when PostNcDestroy runs, m_hWnd is null and the map no longer names
        // the object.
        wnd->ReleaseHandles();
        wnd->PostNcDestroy();
    }
    // Whether a handler asked for the default processing (and forget it).
    static bool TakeDefault(CWnd* wnd) { return std::exchange(wnd->defaultWanted_, false); }
    static void Adopt(CWnd* parent, CWnd* child) { parent->AdoptChild(child); }
};
}  // namespace afx_detail

// ---- CWnd ----

CWnd::~CWnd() {
    // A control member goes before its dialog's own clean-up runs.
    if (adoptedBy_) std::erase(adoptedBy_->children_, this);
    // Takes the object out of the map, so later messages for the window cannot find it. The window
    // itself is not destroyed here.
    ReleaseHandles();
}

// An attached object wins over a wrapper. A wrapper belongs to the calling thread's map, so
// callers must not delete it or keep it beyond its window.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    if (CWnd* wnd = Lookup(hwnd)) return wnd;
    if (!::IsWindow(hwnd)) return nullptr;
    // Wrappers for windows without an object; those whose window is gone
    // are dropped as the next one is asked for.
    thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> wrappers;
    std::erase_if(wrappers, [](const auto& e) { return !::IsWindow(e.first); });
    auto& slot = wrappers[hwnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        // Set directly, not by Attach, so the wrapper stays out of the shared map and a real
        // object can still attach to this window.
        slot->m_hWnd = hwnd;
    }
    return slot.get();
}

// One window per object and one object per window: emplace does not overwrite, so a second object
// gets FALSE and its m_hWnd stays null.
BOOL CWnd::Attach(HWND hwnd) {
    if (!hwnd || m_hWnd) return FALSE;
    std::lock_guard lock(g_lock);
    if (!Attached().emplace(hwnd, this).second) return FALSE;
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd) {
        std::lock_guard lock(g_lock);
        auto it = Attached().find(hwnd);
        // A wrapper has a handle but no entry of its own. Without the comparison with this, its
        // destructor would remove the entry of the object really attached.
        if (it != Attached().end() && it->second == this) Attached().erase(it);
    }
    m_hWnd = nullptr;
    return hwnd;
}

// Adopting twice adds no second entry. adoptedBy_ lets a child that dies first take itself off the
// parent's list.
void CWnd::AdoptChild(CWnd* child) {
    if (std::find(children_.begin(), children_.end(), child) == children_.end())
        children_.push_back(child);
    child->adoptedBy_ = this;
}

// May run several times for one object, from WM_NCDESTROY, after DoModal and from the destructors;
// a repeat finds empty lists and a null handle.
void CWnd::ReleaseHandles() {
    for (CWnd* child : children_) {
        // Without this, a child that outlives the parent would reach into a dead parent's list
        // from its destructor.
        child->adoptedBy_ = nullptr;
        child->Detach();
    }
    children_.clear();
    // Ends the life of the wrappers that GetDlgItem handed out.
    temporaries_.clear();
    Detach();
}

// Without an attached object the answer is a wrapper owned by this window, the same one on each
// call until ReleaseHandles.
CWnd* CWnd::GetDlgItem(int id) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (!item) return nullptr;
    if (CWnd* wnd = Lookup(item)) return wnd;
    auto& slot = temporaries_[item];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = item;
    }
    return slot.get();
}

namespace {
CString TextOf(HWND hwnd) {
    CString text;
    int length = ::GetWindowTextLengthW(hwnd);
    if (length > 0) {
        // The length leaves out the terminator, hence the + 1. The count really copied sets the
        // final length, as the announced one may be larger.
        int got = ::GetWindowTextW(hwnd, text.GetBuffer(length), length + 1);
        text.ReleaseBuffer(std::max(got, 0));
    }
    return text;
}
}  // namespace

int CWnd::GetDlgItemText(int id, CString& text) const {
    // A missing control gives a null handle, whose text length is 0, so the caller's old text is
    // replaced by an empty one.
    text = TextOf(::GetDlgItem(m_hWnd, id));
    return text.GetLength();
}

void CWnd::GetWindowText(CString& text) const { text = TextOf(m_hWnd); }

BOOL CWnd::DestroyWindow() {
    // Kept aside because WM_NCDESTROY, sent during the call, may already have cleared m_hWnd.
    HWND hwnd = m_hWnd;
    if (!hwnd) return FALSE;
    BOOL ok = ::DestroyWindow(hwnd);
    // A window whose messages we do not see (a control) lets go here.
    if (m_hWnd == hwnd && !::IsWindow(hwnd)) ReleaseHandles();
    return ok;
}

// Only raises a flag. DialogProc takes it after the handler returns and answers FALSE, so the 0
// here is dropped and the dialog manager does its own processing.
LRESULT CWnd::Default() {
    defaultWanted_ = true;
    return 0;
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

// WM_NEXTDLGCTL, with TRUE saying that wParam is a handle, also keeps the default button in step,
// which a bare SetFocus does not.
void CWnd::GotoDlgCtrl(CWnd* control) {
    if (control)
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), TRUE);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(icon)));
}

void CWnd::WinHelp(DWORD_PTR data, UINT command) {
    if (CWinApp* app = AfxGetApp()) app->WinHelpFor(m_hWnd, data, command);
}

// The window's own map is asked first, then the application's. FALSE means neither had an entry.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = LOWORD(wParam);
    // Menus and accelerators (no control) are commands, code 0.
    UINT code = lParam ? HIWORD(wParam) : 0;
    if (OnCmdMsg(id, code)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code);
}

// Writes the result only when it answers TRUE. Commands are routed by id and code, other messages
// by number alone.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 0;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* e = afx_detail::FindEntry(GetMessageMap(), message, 0, 0);
    if (!e) return FALSE;
    *result = Dispatch(*e, wParam, lParam);
    return TRUE;
}

// ---- CDialog ----

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, HandleOK)
ON_COMMAND(IDCANCEL, HandleCancel)
END_MESSAGE_MAP()

CDialog::~CDialog() {
    // A modeless dialog whose object goes first takes its window along.
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    // Does the work when no WM_NCDESTROY reached the object; otherwise it finds nothing left.
    ReleaseHandles();
}

// WM_INITDIALOG ties the window to its object. Messages that come earlier find none and get the
// default processing.
INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = Lookup(hwnd);
    if (!wnd && message == WM_INITDIALOG) {
        // DoModal and Create pass a CDialog pointer, so it is cast back to that type before it
        // becomes a CWnd pointer.
        wnd = reinterpret_cast<CDialog*>(lParam);
        if (!wnd || !wnd->Attach(hwnd)) return FALSE;
    }
    if (!wnd) return FALSE;
    // The window's last message, so it skips the maps and unties the object.
    if (message == WM_NCDESTROY) {
        afx_detail::WndAccess::NcDestroy(wnd);
        return FALSE;
    }
    LRESULT result = 0;
    bool handled = wnd->OnWndMsg(message, wParam, lParam, &result);
    // The object may be gone now (a handler that destroyed its window).
    if (Lookup(hwnd) == wnd && afx_detail::WndAccess::TakeDefault(wnd)) handled = false;
    if (!handled) return FALSE;
    // The dialog manager takes the answer to these messages straight from the return value. For
    // others TRUE means handled, and the real result travels in DWLP_MSGRESULT.
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
            return static_cast<INT_PTR>(result);
        default:
            ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

// Answers -1 without a template id or when the object already has a window. Otherwise it returns
// what EndDialog was given.
INT_PTR CDialog::DoModal() {
    if (m_nIDHelp == 0 || m_hWnd) return -1;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    INT_PTR result = ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDHelp), parent,
                                       DialogProc, reinterpret_cast<LPARAM>(this));
    ReleaseHandles();
    return result;
}

// WM_INITDIALOG is sent inside CreateDialogParamW, so OnInitDialog has already run when this
// returns.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (m_hWnd) return FALSE;
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    HWND hwnd = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(templateId),
                                     parent ? parent->m_hWnd : nullptr, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

// The first exchange also attaches the DDX_Control members, so an override must call this before
// it uses them.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (!m_hWnd) return FALSE;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

// ---- Controls ----

namespace {
CString ItemText(HWND hwnd, UINT lengthMessage, UINT textMessage, int index) {
    CString text;
    LRESULT length = ::SendMessageW(hwnd, lengthMessage, static_cast<WPARAM>(index), 0);
    // Covers both an error, which is negative, and an empty item.
    if (length <= 0) return text;
    LPWSTR buffer = text.GetBuffer(static_cast<int>(length));
    LRESULT got = ::SendMessageW(hwnd, textMessage, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(buffer));
    text.ReleaseBuffer(got < 0 ? 0 : static_cast<int>(got));
    return text;
}
}  // namespace

void CListBox::GetText(int index, CString& text) const {
    text = ItemText(m_hWnd, LB_GETTEXTLEN, LB_GETTEXT, index);
}

void CComboBox::GetLBText(int index, CString& text) const {
    text = ItemText(m_hWnd, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

// ---- Data exchange ----

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // The exchange runs many times in both directions; only the first one attaches.
    if (control.m_hWnd) return;
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (item && control.Attach(item)) afx_detail::WndAccess::Adopt(dx->m_pDlgWnd, &control);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
    HWND list = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!list) return;
    if (dx->m_bSaveAndValidate) {
        LRESULT sel = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
        value =
            sel < 0 ? CString() : ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, static_cast<int>(sel));
    } else {
        // Starting at -1 searches the whole list. The whole text must match, though not its case;
        // without a match the selection is cleared.
        LRESULT at = ::SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(static_cast<LPCWSTR>(value)));
        ::SendMessageW(list, LB_SETCURSEL,
                       at < 0 ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(at), 0);
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bSaveAndValidate)
        dx->m_pDlgWnd->GetDlgItemText(id, value);
    else
        dx->m_pDlgWnd->SetDlgItemText(id, value);
}
