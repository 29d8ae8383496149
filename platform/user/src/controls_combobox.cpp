// Combo boxes: the selection field, the edit field of a drop-down combo
// box and the dropped list, and their painting.
#include "controls_internal.h"

namespace plat::user_impl {

// ---- Combo boxes ----

static DWORD ComboType(DWORD style) { return style & 3; }

// Where the dropped list shows, on the screen: below the field, as wide as
// the combo box (or CB_SETDROPPEDWIDTH), as tall as its items up to the
// room the combo box was made with, with a one-pixel border.
static RECT DroppedListRect(HWND h, const ComboData& d) {
    RECT wr{};
    GetWindowRect(h, &wr);
    LONG items = 0;
    // Only items of variable height carry their own; the others share the model's.
    for (const Item& it : d.m.items) items += static_cast<LONG>(d.m.variable ? it.height : d.m.itemHeight);
    LONG one = static_cast<LONG>(d.m.itemHeight);
    // Two pixels of the room go to the border. Five items of 16 need 80, but a room of 62 leaves
    // 60, so the list is 62 high in all. An empty list, or a room of 0, still gets the height of
    // one item.
    LONG inside = std::max(one, std::min(items, d.room - 2));
    return RECT{wr.left, wr.bottom, wr.left + std::max<LONG>(d.droppedWidth, wr.right - wr.left), wr.bottom + inside + 2};
}

// The first item the dropped list shows: the selection stays in view.
static int FirstShown(const ListModel& m, LONG height) {
    // With no selection, cur is -1, the loop does not run and the list starts at item 0.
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
    // Leaves d.list null when no list can be made; d.dropped belongs to the caller and is not
    // touched here.
    if (d.list) return;
    HWND root = GetAncestor(h, GA_ROOT);
    // The list has to be a child of another window, so a combo box that is itself the top-level
    // window gets none.
    if (!root || root == h) return;
    static std::once_flag once;
    // The class is registered when a list is first shown; call_once keeps two threads from both
    // doing it.
    std::call_once(once, [] { RegisterSystemClass(u"ComboLBox", 0x8016, DroppedListProc, 0, CS_DBLCLKS | CS_SAVEBITS); });
    RECT r = DroppedListRect(h, d);
    POINT at{r.left, r.top};
    // A child window is placed in its parent's client coordinates, while DroppedListRect answers
    // in screen ones.
    ScreenToClient(root, &at);
    // The parent is the top-level window, since a child of the combo box would be clipped to the
    // field. The last argument hands the combo box's handle to DroppedListProc, which stores it at
    // WM_NCCREATE.
    HWND list = CreateWindowExW(WS_EX_NOPARENTNOTIFY | WS_EX_TOOLWINDOW, u"ComboLBox", u"",
                                WS_CHILD | WS_BORDER | WS_VISIBLE, at.x, at.y, r.right - r.left, r.bottom - r.top,
                                root, nullptr, nullptr, h);
    if (!list) return;
    d.list = list;
    SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

static void HideDroppedList(ComboData& d) {
    // The handle is cleared before the window is destroyed, so code that runs during the
    // destruction finds no list, and a second call does nothing.
    if (HWND list = std::exchange(d.list, nullptr)) DestroyWindow(list);
}

// The combo box's text, and its edit field's, set by the combo box itself:
// the edit's change is not told as the user's editing.
static void SetComboText(HWND h, ComboData& d, const std::u16string& t) {
    SetTextRaw(h, t);
    if (d.edit && IsWindow(d.edit)) {
        // The edit sends EN_UPDATE and EN_CHANGE from within SetWindowTextW. While quiet is not
        // zero the WM_COMMAND case passes neither on to the owner; a counter rather than a flag
        // lets such calls nest.
        d.quiet++;
        SetWindowTextW(d.edit, t.c_str());
        d.quiet--;
    }
    InvalidateRect(h, nullptr, FALSE);
}

static void ComboShowSelection(HWND h, ComboData& d) {
    std::u16string t;
    // Without a valid selection, or when the items hold no strings, the field's text becomes
    // empty.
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
            // Joining both answers lets the combo box claim Enter and Esc while its list is open,
            // though the focus is in the edit.
            return EditProc(edit, msg, wParam, lParam) | SendMessageW(combo, WM_GETDLGCODE, wParam, lParam);
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            bool dropped = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
            // These keys never reach EditProc, so Up and Down change the selection and do not move
            // the caret.
            if (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_F4 ||
                (dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)))
                return SendMessageW(combo, msg, wParam, lParam);
            break;
        }
        case WM_SETFOCUS: {
            // The edit deals with the focus first; only then may the combo box notify its owner,
            // who finds the edit already up to date.
            LRESULT r = EditProc(edit, msg, wParam, lParam);
            SendMessageW(combo, kComboEditFocus, TRUE, 0);
            return r;
        }
        case WM_KILLFOCUS: {
            LRESULT r = EditProc(edit, msg, wParam, lParam);
            // Passes on the window that gets the focus, so the combo box can tell a move to itself
            // from a real loss.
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
    // Two pixels of edge and one of margin on each side, less the arrow button. A width of 100
    // with a 16-pixel button gives 81, so the edit spans 3 to 81, the same area PaintCombo works
    // out for the item.
    LONG right = std::max<LONG>(3, r.right - 2 - GetSystemMetrics(SM_CXVSCROLL) - 1);
    d.edit = CreateWindowExW(WS_EX_NOPARENTNOTIFY, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 3, 3,
                             right - 3, static_cast<LONG>(d.fieldHeight), h,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboEditId)), nullptr, nullptr);
    if (!d.edit) return;
    // The procedure is replaced only after creation, so the messages of the creation itself went
    // to the edit class's own procedure.
    SetWindowLongPtrW(d.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ComboEditProc));
    // The edit takes over the text the combo box already has; quiet keeps this from being told as
    // editing.
    d.quiet++;
    SetWindowTextW(d.edit, GetText(h).c_str());
    d.quiet--;
}

// Messages shared with the list box go to ListMessage first, the rest to the switch. Notify sends
// to the parent, whose handler may destroy this window, hence the IsWindow tests between
// notifications.
LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto data = Data<ComboData>(h);
    ComboData& d = *data;
    // Must come before FontMessage, which may answer WM_SETFONT and return; the edit would then
    // keep its old font.
    if (msg == WM_SETFONT && d.edit) SendMessageW(d.edit, WM_SETFONT, wParam, lParam);
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    ListModel& m = d.m;
    DWORD type = ComboType(style);
    int shared = SharedCode(msg, true);
    if (shared >= 0) {
        bool handled;
        // Kept to see whether the message moved the selection: a drop-down list's field shows the
        // selected item, so its text must then be set again.
        int before = m.cur;
        LRESULT r = ListMessage(h, m, ODT_COMBOBOX, static_cast<UINT>(shared), wParam, lParam, handled);
        if (shared == 3) SetComboText(h, d, u"");  // reset empties the field too
        if ((shared == 2 && before != m.cur && type == CBS_DROPDOWNLIST)) ComboShowSelection(h, d);
        if (shared <= 3) InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    auto closeUp = [&](bool ok) {
        if (!d.dropped) return;
        // Cleared before the notifications, so that a handler that closes the list again finds
        // nothing to do. The ok flag chooses the notification only; m.cur stays as it is.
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
        // Set only after CBN_DROPDOWN has returned, so CB_GETDROPPEDSTATE still answers 0 inside
        // that handler. The list is then measured with the items the handler added.
        d.dropped = true;
        ShowDroppedList(h, d);
        InvalidateRect(h, nullptr, FALSE);
    };
    // The keyboard's way to select. Unlike CB_SETCURSEL it tells the owner, and it repaints an
    // open list so that the highlight moves along.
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
            // Owner-drawn items have text only with CBS_HASSTRINGS; all other combo boxes hold
            // strings.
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
                    // The 6 is an edge of 2 and a margin of 1, above and below. Made 200 high with
                    // a field of 16, the window keeps 22 and the list gets a room of 178. The room
                    // must be taken before the next line shrinks the rectangle.
                    d.room = std::max<LONG>(0, w->rect.bottom - w->rect.top - static_cast<LONG>(d.fieldHeight) - 6);
                    w->rect.bottom = w->rect.top + static_cast<LONG>(d.fieldHeight) + 6;
                }
            }
            // Comes after the measuring above, because the edit's height is d.fieldHeight.
            if (type == CBS_DROPDOWN) MakeComboEdit(h, d);
            return 0;
        case WM_COMMAND:
            // The edit field's changes are the user's editing of the combo box.
            if (d.edit && reinterpret_cast<HWND>(lParam) == d.edit) {
                UINT code = HIWORD(wParam);
                // The combo box's own text follows the edit even while quiet is set; only the
                // notifications are held back. It is copied before they go out, so the owner reads
                // the new text.
                if (code == EN_UPDATE || code == EN_CHANGE) SetTextRaw(h, GetText(d.edit));
                if (!d.quiet && code == EN_UPDATE) Notify(h, CBN_EDITUPDATE);
                if (!d.quiet && code == EN_CHANGE) Notify(h, CBN_EDITCHANGE);
            }
            return 0;
        case kComboEditFocus:
            if (wParam) {
                // The focus may go to the combo box and return to the edit; the owner hears
                // CBN_SETFOCUS once.
                if (d.focused) return 0;
                d.focused = true;
                Notify(h, CBN_SETFOCUS);
                return 0;
            }
            // Focus moving to the combo box itself comes straight back.
            if (reinterpret_cast<HWND>(lParam) == h || !d.focused) return 0;
            // An open list closes as cancelled before the owner hears CBN_KILLFOCUS.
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
            // A dialog passes the message it is about to handle, or null. Claiming Enter and Esc
            // only while the list is open makes Esc close the list first; with the list closed
            // both keys stay with the dialog.
            auto* msgp = reinterpret_cast<const MSG*>(lParam);
            if (d.dropped && msgp && msgp->message == WM_KEYDOWN &&
                (msgp->wParam == VK_RETURN || msgp->wParam == VK_ESCAPE))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case CB_SETCURSEL:
            // An index out of range, such as -1, clears the selection and the field and answers
            // CB_ERR. The owner gets no CBN_SELCHANGE for a change made by message.
            m.cur = m.Valid(wParam) ? static_cast<int>(wParam) : -1;
            ComboShowSelection(h, d);
            return m.cur == -1 ? CB_ERR : m.cur;
        case CB_GETCURSEL: return m.cur;
        case CB_SELECTSTRING: {
            int i = m.Find(static_cast<int>(wParam), lParam, false);
            // Nothing found leaves the selection and the text as they were.
            if (i == CB_ERR) return CB_ERR;
            m.cur = i;
            ComboShowSelection(h, d);
            return i;
        }
        case CB_SETITEMHEIGHT:
            if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return CB_ERR;
            // Index -1 means the selection field, and the window's height follows it: a field of
            // 20 makes the window 26 high. Without variable heights any other index sets the one
            // height all items share.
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
            // Worked out from the items, so it is answered even while the list is closed.
            RECT field, list = DroppedListRect(h, d);
            GetWindowRect(h, &field);
            *reinterpret_cast<LPRECT>(lParam) = RECT{field.left, field.top, std::max(field.right, list.right), list.bottom};
            return TRUE;
        }
        // Stored as given; the window's width is the lower limit where it is used. In a combo box
        // 120 wide, 300 gives a list of 300 and 80 one of 120.
        case CB_SETDROPPEDWIDTH: d.droppedWidth = static_cast<int>(wParam); return d.droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(h, &r);
            return std::max<LRESULT>(d.droppedWidth, r.right - r.left);
        }
        case CB_LIMITTEXT:
            // Zero asks for the largest limit. d.limit governs the typing in WM_CHAR when there is
            // no edit field.
            d.limit = wParam ? wParam : 0x7FFFFFFE;
            if (d.edit) SendMessageW(d.edit, EM_LIMITTEXT, wParam, 0);
            return TRUE;
        case CB_SETEDITSEL:
            if (type == CBS_DROPDOWNLIST) return CB_ERR;
            // The start is in the low word and the end in the high one. They go to the edit as
            // signed values, so 0xFFFF arrives as -1, which EM_SETSEL reads as no selection for
            // the start and the end of the text for the end.
            d.editSel = static_cast<DWORD>(lParam);
            if (d.edit)
                SendMessageW(d.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lParam))),
                             static_cast<SHORT>(HIWORD(lParam)));
            return TRUE;
        case CB_GETEDITSEL:
            // The user may have moved the selection since, so the edit is asked; d.editSel answers
            // only where there is none.
            if (d.edit) return SendMessageW(d.edit, EM_GETSEL, wParam, lParam);
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = LOWORD(d.editSel);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = HIWORD(d.editSel);
            return d.editSel;
        case WM_SIZE:
            if (d.edit) {
                // The same sum as in MakeComboEdit, with the new client width from lParam; the two
                // must stay alike.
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
                // Text that matches no item is refused, and the selection stays.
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
            // The selection and the text are set before any notification, so the owner finds the
            // new choice in all of them. If the list was already open, dropDown above did nothing
            // and no second CBN_DROPDOWN was sent.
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
            // F4, or Alt with Up or Down, opens and closes the list; a negative GetKeyState means
            // the key is held. Closing this way counts as accepting.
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
            // With no items the bounds below would give -1 as the last index.
            if (!n) return 0;
            switch (wParam) {
                // From no selection, -1, both Down and Up go to item 0. With three items, Down on
                // item 2 stays at 2.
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
                // The search begins from the present selection, and finding the same item again
                // sends no notification.
                if (i >= 0 && i != m.cur) userSelect(i);
                return 0;
            }
            if (d.edit) return SendMessageW(d.edit, WM_CHAR, wParam, lParam);
            // Without an edit field the combo box edits its text itself, at the end only:
            // backspace takes the last character and other control characters are ignored.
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
            // Moving the focus on sends WM_KILLFOCUS to the combo box, which ignores it when it
            // has an edit. CBN_SETFOCUS then comes through kComboEditFocus, not from here.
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
            // The list is a child of the top-level window and would outlive the combo box, so it
            // is destroyed here, without notifications.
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
            // Goes on to DefWindowProcW, whose answer lets the creation continue; returning 0 here
            // would stop it.
            break;
        case WM_LBUTTONUP: {
            // A click on an item chooses it, and the list closes.
            if (!IsWindow(combo)) return 0;
            auto data = Data<ComboData>(combo);
            RECT rc;
            GetClientRect(list, &rc);
            LONG y = static_cast<SHORT>(HIWORD(lParam));
            const ListModel& m = data->m;
            // Starts from the same item as PaintDroppedList, so that a click hits the row the user
            // sees.
            for (int i = FirstShown(m, rc.bottom); m.Valid(static_cast<WPARAM>(i)); i++) {
                y -= static_cast<LONG>(m.variable ? m.items[i].height : m.itemHeight);
                // The first row that takes y below zero is the one hit: with rows of 16, a click
                // at 40 leaves 24, 8, then -8, the third row shown. Below the last row nothing is
                // chosen and the list stays open.
                if (y < 0) {
                    // Choosing closes the list, so this window may be gone when the call returns;
                    // nothing may touch it afterwards.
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

using namespace classic;

LRESULT PaintCombo(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = ComboType(style);
    auto data = Data<ComboData>(h);
    ComboData& d = *data;
    bool enabled = IsWindowEnabled(h), focus = Focused(h);
    // A simple combo box may be taller than its field; only the field's part is painted.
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
        // Narrows the area for the item, so that its text or highlight does not run over the arrow
        // button.
        in.right = button.left;
    }
    RECT item{in.left + 1, in.top + 1, in.right - 1, in.bottom - 1};
    if (d.m.ownerDrawn) {
        // ODS_COMBOBOXEDIT tells the owner that this is the selection field and not a row of the
        // list.
        DrawListItem(h, p.dc, d.m, d.m.cur, item, ODT_COMBOBOX, focus && type == CBS_DROPDOWNLIST,
                     focus && type == CBS_DROPDOWNLIST, enabled, ODS_COMBOBOXEDIT);
        return 0;
    }
    std::u16string text = GetText(h);
    // Only a drop-down list shows the focus as a highlighted field.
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
    // Tested after Painting is built, so the area still counts as painted when the combo box is
    // gone.
    if (!IsWindow(combo)) return 0;
    // Painting selected the list window's own font; the rows are drawn in the combo box's.
    SelectObject(p.dc, FontOf(combo));
    auto data = Data<ComboData>(combo);
    const ListModel& m = data->m;
    HBRUSH bg = ControlBrush(combo, p.dc, WM_CTLCOLORLISTBOX);
    FillRect(p.dc, &p.rc, bg);
    bool enabled = IsWindowEnabled(combo);
    LONG y = 0;
    // Stops at the first row that would start below the window; the last one drawn may be cut off.
    for (int i = FirstShown(m, p.rc.bottom); m.Valid(static_cast<WPARAM>(i)) && y < p.rc.bottom; i++) {
        LONG height = static_cast<LONG>(m.variable ? m.items[i].height : m.itemHeight);
        RECT r{0, y, p.rc.right, y + height};
        DrawListItem(combo, p.dc, m, i, r, ODT_COMBOBOX, i == m.cur, i == m.cur, enabled, 0);
        y += height;
    }
    return 0;
}

}  // namespace plat::user_impl
