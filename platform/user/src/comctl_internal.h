// Shared pieces of the common controls: their state beside the window,
// WM_NOTIFY to the parent, and the private messages the scripted user
// sends them.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "user_internal.h"
#include "win/commctrl.h"

namespace plat::user_impl::comctl {

// A control's state record, made on first use. A gone window gets a
// scratch record so late messages do nothing harmful.
template <class T>
std::shared_ptr<T> StateOf(HWND h) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(h);
    if (!w) return std::make_shared<T>();
    if (!w->control) w->control = std::make_shared<T>();
    return std::static_pointer_cast<T>(w->control);
}

// The window that hears a control's notifications (its parent, or the
// owner of a pop-up).
HWND NotifyTarget(HWND control);
UINT ControlId(HWND control);

// Sends WM_NOTIFY to the control's parent; `hdr` is filled in (hwndFrom,
// idFrom, code) and may head a larger record.
LRESULT SendNotify(HWND control, UINT code, NMHDR* hdr);
inline LRESULT SendNotify(HWND control, UINT code) {
    NMHDR h{};
    return SendNotify(control, code, &h);
}
// Same, to a chosen window (a tool bar forwarding its tool tip's asks).
LRESULT SendNotifyTo(HWND to, HWND from, UINT_PTR id, UINT code, NMHDR* hdr);

// Copies text into a caller's buffer of `cch` characters, cut short and
// terminated; answers the characters copied.
int CopyText(const std::u16string& s, LPWSTR buf, int cch);
std::u16string TextOf(LPCWSTR s);

// The width the dialog font gives a text (an average of 6 pixels a
// character), for auto-sized columns and tabs.
int TextWidth(const std::u16string& s);

// ---- Painting (classic look) ----

// A colour a control was given, or the system colour for CLR_DEFAULT.
COLORREF ColourOr(COLORREF given, int sysIndex);
// One line of text cut to its rectangle with an ellipsis, in a colour,
// over whatever lies below (DT_LEFT, DT_CENTER or DT_RIGHT in `align`).
void DrawCell(HDC dc, std::u16string_view text, RECT r, UINT align, COLORREF ink);
// A header item: a raised button face (sunken while pressed) with its
// caption.
void HeaderItem(HDC dc, RECT r, std::u16string_view text, UINT align, bool pressed);
// The checked look of a tool bar button: face and highlight in a
// checkerboard.
void Dither(HDC dc, const RECT& r);

// Window procedures.
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolTipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StatusProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);

// Private messages of the scripted user.
// List view: wParam column; lParam 0 click on the header item, 1 double
// click on it, 2 double click on its right divider.
constexpr UINT kUserColumn = 0x03A0;
// Tool tips: show the tip of tool (wParam its window, lParam its id);
// answers the text shown as an allocated std::u16string* the caller frees.
constexpr UINT kUserShowTip = 0x03A1;
// Tool bar: the tip of button wParam (a command), as kUserShowTip.
constexpr UINT kUserButtonTip = 0x03A2;

// The scripted user's Items and Selection for common controls: a tab
// control's tab texts and selected tab, a list view's first-column texts
// and first selected item. Nothing for other windows.
std::optional<std::vector<std::u16string>> ControlItems(HWND control);
std::optional<int> ControlSelection(HWND control);

}  // namespace plat::user_impl::comctl
