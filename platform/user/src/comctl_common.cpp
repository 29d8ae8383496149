// The common controls' start-up and the helpers they share. Their classes
// are registered with the standard controls, as a program that links the
// library has them from the start; InitCommonControlsEx checks its record.
#include <algorithm>
#include <cstring>

#include "comctl_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;

namespace plat::user_impl {

// Registers the eight window classes of the common controls and holds what their procedures share:
// sending notifications, copying text into callers' buffers and painting cells, headers and
// checked buttons. A notification passes from SendNotify through NotifyTarget and ControlId, which
// each take the window lock and release it again, to SendNotifyTo, so these helpers hold no lock
// while the receiver's procedure runs. The two public start-up calls at the end both lead to
// EnsureSystemClasses.
void RegisterCommonControlClasses() {
    using namespace comctl;
    // Without CS_DBLCLKS a quick second click would arrive as a plain button-down, and
    // ListViewProc would not see WM_LBUTTONDBLCLK.
    constexpr UINT kStyle = CS_DBLCLKS | CS_GLOBALCLASS;
    RegisterSystemClass(WC_LISTVIEWW, 0x8040, ListViewProc, sizeof(void*), kStyle);
    RegisterSystemClass(WC_TABCONTROLW, 0x8041, TabProc, sizeof(void*), kStyle);
    RegisterSystemClass(TOOLBARCLASSNAMEW, 0x8042, ToolbarProc, sizeof(void*), kStyle);
    RegisterSystemClass(TOOLTIPS_CLASSW, 0x8043, ToolTipProc, sizeof(void*), kStyle);
    RegisterSystemClass(STATUSCLASSNAMEW, 0x8044, StatusProc, sizeof(void*), kStyle);
    RegisterSystemClass(TRACKBAR_CLASSW, 0x8045, TrackbarProc, sizeof(void*), kStyle);
    RegisterSystemClass(UPDOWN_CLASSW, 0x8046, UpDownProc, sizeof(void*), kStyle);
    RegisterSystemClass(PROGRESS_CLASSW, 0x8047, ProgressProc, sizeof(void*), kStyle);
}

}  // namespace plat::user_impl

namespace plat::user_impl::comctl {

// Answers null when the window is not found or has neither parent nor owner; SendNotifyTo takes
// that as nobody to tell.
HWND NotifyTarget(HWND control) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(control);
    return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

UINT ControlId(HWND control) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(control);
    return w ? static_cast<UINT>(w->id) : 0;
}

// The header is filled before the receiver is checked, so hdr must not be null even when there is
// nobody to tell; the answer is then 0.
LRESULT SendNotifyTo(HWND to, HWND from, UINT_PTR id, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = from;
    hdr->idFrom = id;
    hdr->code = code;
    if (!to) return 0;
    return SendMessageW(to, WM_NOTIFY, id, reinterpret_cast<LPARAM>(hdr));
}

LRESULT SendNotify(HWND control, UINT code, NMHDR* hdr) {
    return SendNotifyTo(NotifyTarget(control), control, ControlId(control), code, hdr);
}

// Keeps one place for the terminator: "Hello" with cch 4 stores "Hel" and answers 3. With no
// buffer or no room nothing is written.
int CopyText(const std::u16string& s, LPWSTR buf, int cch) {
    if (!buf || cch <= 0) return 0;
    int n = std::min<int>(static_cast<int>(s.size()), cch - 1);
    std::memcpy(buf, s.data(), static_cast<size_t>(n) * sizeof(WCHAR));
    buf[n] = 0;
    return n;
}

// LPSTR_TEXTCALLBACKW is a marker and not an address, so it must be caught before the string is
// read.
std::u16string TextOf(LPCWSTR s) {
    if (!s || s == LPSTR_TEXTCALLBACKW) return {};
    return std::u16string(s);
}

int TextWidth(const std::u16string& s) { return 6 * static_cast<int>(s.size()); }

COLORREF ColourOr(COLORREF given, int sysIndex) { return given == CLR_DEFAULT ? GetSysColor(sysIndex) : given; }

void DrawCell(HDC dc, std::u16string_view text, RECT r, UINT align, COLORREF ink) {
    if (text.empty() || r.right <= r.left) return;
    int mode = SetBkMode(dc, TRANSPARENT);
    COLORREF old = SetTextColor(dc, ink);
    DrawLabel(dc, text, r, align | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The colour and mode go back as they were, since the caller goes on drawing with the same
    // device context.
    SetTextColor(dc, old);
    SetBkMode(dc, mode);
}

void HeaderItem(HDC dc, RECT r, std::u16string_view text, UINT align, bool pressed) {
    FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    DrawEdgeRect(dc, r, pressed ? Edge::ButtonPushed : Edge::ButtonRaised);
    RECT t{r.left + 6, r.top, r.right - 6, r.bottom};
    if (pressed) {
        t.left++;
        t.right++;
        t.top++;
        t.bottom++;
    }
    DrawCell(dc, text, t, align, GetSysColor(COLOR_BTNTEXT));
}

// Lights the pixels whose x + y is even: with r.left 5, row 0 starts at 6 and row 1 at 5. The
// pattern depends on the coordinates, so neighbouring areas join without a seam.
void Dither(HDC dc, const RECT& r) {
    COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    FillSolid(dc, r, face);
    for (LONG y = r.top; y < r.bottom; y++)
        for (LONG x = r.left + ((y + r.left) & 1); x < r.right; x += 2) SetPixelV(dc, x, y, light);
}

}  // namespace plat::user_impl::comctl

void WINAPI InitCommonControls() { EnsureSystemClasses(); }

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    // The size must match exactly; dwICC is not read, so the classes a caller names make no
    // difference here.
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EnsureSystemClasses();
    return TRUE;
}
