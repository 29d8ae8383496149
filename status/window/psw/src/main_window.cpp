// The main window: its classes' procedure, creation with its twelve
// children, the tab sets, focus cycling, context help, enable states and
// the command handler.
#include <cstring>

#include "korv/status_manager.h"
#include "psw.h"
#include "win/imm.h"

namespace {

// Bit 3 of the record's dwJobStatus, value 8. OptionMenuStates tests it with a mask, so a status
// of 0x0A counts as printing and 0x02 does not.
constexpr DWORD kJobPrinting = 1u << 3;

// CreatePswWindow sets this before it calls CreateWindowExW, because WM_CREATE runs inside that
// call and already loads the palette through it. Child passes it on as well.
HINSTANCE g_instance = nullptr;

// Views the raw status bytes as a structure, or gives null while fewer bytes than one full blob
// are held, as after the record has been cleared. The pointer borrows the vector's storage, so
// fetch it again after anything that clears or refills w.record.
const EMON_STATUS_BLOB* Record() {
    const PswWindow& w = Win();
    return w.record.size() >= sizeof(EMON_STATUS_BLOB) ? reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())
                                                     : nullptr;
}

// Writes part 0 of the status bar. The bar is the last child to be created, so the handle can
// still be null when a message arrives during creation.
void SetStatusText(LPCWSTR text) {
    if (Win().statusBar) SendMessageW(Win().statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text));
}

// Reads the live window, so callers run it before DestroyWindow. On SC_CLOSE it follows the hide,
// so the visibility stored is 0.
void WriteLastWindow() {
    PswProcess& p = Psw();
    HWND main = Win().main;
    WriteUserSetting(p.printerName, u"LastWindowVisiblity", IsWindowVisible(main) ? 1 : 0);
    WriteUserSetting(p.printerName, u"LastWindowState", IsIconic(main) ? 1 : 0);
}

// The current and printed lists blend into the dialog face, while the waiting list, whose rows can
// be chosen, keeps the window colour. The lists hold plain colour values, not system colour
// indexes, so WM_SYSCOLORCHANGE has to call this again. Row background and text background are set
// together, or the text cells would stand out from the rest.
void SetListColours() {
    PswWindow& w = Win();
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    for (HWND list : {w.current, w.printed}) {
        if (!list) continue;
        SendMessageW(list, LVM_SETBKCOLOR, 0, LPARAM(face));
        SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, LPARAM(face));
    }
    if (w.waiting) {
        SendMessageW(w.waiting, LVM_SETBKCOLOR, 0, LPARAM(window));
        SendMessageW(w.waiting, LVM_SETTEXTBKCOLOR, 0, LPARAM(window));
    }
}

// Needs Win().main to be set already. The rectangle holds a position and a size, not two corners,
// and for a child window the menu argument carries the control id, which GetDlgItem later looks
// up. WS_VISIBLE is left to the caller: the three lists are made without it and appear through
// ShowTabSet.
HWND Child(DWORD exStyle, LPCWSTR cls, DWORD style, const PSW_RECT16& r, int id) {
    return CreateWindowExW(exStyle, cls, u"", WS_CHILD | style, r.x, r.y, r.cx, r.cy, Win().main,
                           reinterpret_cast<HMENU>(INT_PTR(id)), g_instance, nullptr);
}

// pszText is not const, so the heading goes into a local string that can be written to. The list
// view copies it while handling the message, so the string may go when this returns.
void AddColumn(HWND list, int index, UINT stringId, const char16_t* fallback, int width) {
    std::u16string text = LoadPswString(stringId, fallback);
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = width;
    c.pszText = text.data();
    c.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(index), reinterpret_cast<LPARAM>(&c));
}

// widths must hold five entries. The printed and waiting lists share the first four headings and
// differ only in the fifth, which names when the job was printed or when it started.
void JobColumns(HWND list, const WORD* widths, bool waiting) {
    AddColumn(list, 0, 2019, u"Document name", widths[0]);
    AddColumn(list, 1, 2024, u"Status", widths[1]);
    AddColumn(list, 2, 2025, u"Owner", widths[2]);
    AddColumn(list, 3, 2026, u"Pages", widths[3]);
    if (waiting) AddColumn(list, 4, 2027, u"Started At", widths[4]);
    else AddColumn(list, 4, 2028, u"Printed At", widths[4]);
}

// WM_PAINT ends here without reaching the static control's own procedure, so PaintIconBox has to
// validate the update region itself, or Windows would keep sending the message. The message and
// animation areas follow the same pattern.
LRESULT CALLBACK IconBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PaintIconBox(hwnd);
        return 0;
    }
    return CallWindowProcW(Win().iconBoxProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK MessageAreaProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PaintMessageArea(hwnd);
        return 0;
    }
    return CallWindowProcW(Win().messageProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK AnimationAreaProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PaintAnimationArea(hwnd);
        return 0;
    }
    return CallWindowProcW(Win().animationProc, hwnd, msg, wParam, lParam);
}

// Unlike the painted areas, this one still lets the list view paint itself. The rows are refreshed
// first, so that the paint that follows shows their new text.
LRESULT CALLBACK CurrentListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) RefreshCurrentJobRows();
    return CallWindowProcW(Win().currentProc, hwnd, msg, wParam, lParam);
}

// Goes to the current job whichever tab is selected, whereas pause, resume and delete go through
// JobCommand.
void ForceJob() { CurrentJobRequest(EMON_CTL_FORCE, 0); }

// The tool-bar hosts: tool tips from the presentation library, button
// commands to the job commands.
LRESULT CALLBACK BarHostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PswWindow& w = Win();
    // Both hosts share this procedure, and the handle decides which saved procedure gets the rest:
    // slot 0 for the current-job host, slot 1 for the waiting one. w.currentHost must therefore be
    // assigned before the host is subclassed.
    const WNDPROC previous = hwnd == w.currentHost ? w.hostProc[0] : w.hostProc[1];
    if (msg == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->code == TTN_NEEDTEXTW) {
            auto* tip = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // idFrom is the tool's id. The lookup is optional, and an id of 0 leaves the tip empty
            // because szText is ended first. The limit of 80 is the size of szText, and lpszText
            // points back into the same structure, so no separate buffer has to outlive the call.
            const UINT id = Psw().fn.GetToolTipText ? Psw().fn.GetToolTipText(UINT(hdr->idFrom)) : 0;
            tip->szText[0] = 0;
            if (id) LoadStringW(Psw().pmn, id, tip->szText, 80);
            tip->lpszText = tip->szText;
            return 0;
        }
    }
    // The bars are children of the hosts, so their clicks arrive here and not in the main window's
    // Command, which serves the same ids from the menu.
    if (msg == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case PSW_CMD_PAUSE: JobCommand(PSW_CMD_PAUSE); return 0;
        case PSW_CMD_RESUME:
            // "Add paper" asks the user to load paper; Resume on the
            // current job does nothing until the printer moves on.
            if (!(w.selectedTab == 0 && w.display.dwCode == 408)) JobCommand(PSW_CMD_RESUME);
            return 0;
        case PSW_CMD_FORCE: ForceJob(); return 0;
        case PSW_CMD_DELETE:
            // The command goes out before the waiting selection is cleared by the next call, which
            // also brings the menu and both bars into line.
            JobCommand(PSW_CMD_DELETE);
            UpdateJobControls(false, true);
            return 0;
        default: break;
        }
    }
    return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
}

// The mask names both bits but the state sets only the focus, so row 0 gains the focus mark and
// loses any selection. An empty list is left alone, as it has no row 0.
void SetListRowFocused(HWND list) {
    if (!list || SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) <= 0) return;
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    item.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
}

void ClearListStates(HWND list) {
    if (!list) return;
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    item.state = 0;
    // An index of -1 applies the change to every row in one message.
    SendMessageW(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&item));
}

// Covers just the controls that the focus cycle can stop at; another id gives null, which
// CycleFocus checks before it moves the focus.
HWND ChildById(int id) {
    PswWindow& w = Win();
    switch (id) {
    case PSW_ID_TAB: return w.tab;
    case PSW_ID_DETAIL: return w.detail;
    case PSW_ID_PRINTED: return w.printed;
    case PSW_ID_CURRENT: return w.current;
    case PSW_ID_WAITING: return w.waiting;
    default: return nullptr;
    }
}

// The holder is recorded even if the tab control could not be created, so the next focus step
// starts from the tab either way.
void FocusTab() {
    Win().focusHolder = PSW_ID_TAB;
    if (Win().tab) SetFocus(Win().tab);
}

// Runs from WM_DESTROY, while the window handle can still be queried and its timers stopped.
void Shutdown(HWND hwnd) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    WriteUserSetting(p.printerName, u"LastWindowState", IsIconic(hwnd) ? 1 : 0);
    // Give a first status that is still on its way the time to arrive.
    if (!w.everKeptRecord) Sleep(3000);
    // The client is closed while its library function can still be called, which is why this comes
    // before FreeBoundLibraries. Clearing p.client then makes the null checks elsewhere skip it.
    if (p.client && p.fn.ClosePrinter) p.fn.ClosePrinter(p.client);
    p.client = nullptr;
    w.record.clear();
    // w.timer mirrors which timers are running, so a timer that was never armed is not killed, and
    // the flag drops along with the timer.
    for (UINT id : {PSW_TIMER_PLAYER_A, PSW_TIMER_PLAYER_B, PSW_TIMER_3, PSW_TIMER_STATUS_RETRY})
        if (w.timer[id]) {
            KillTimer(hwnd, id);
            w.timer[id] = false;
        }
    ReleasePaintCache();
    FreeBoundLibraries();
    if (w.menu) DestroyMenu(w.menu);
    w.menu = nullptr;
}

// Puts the window back at its stored position, 100 and 100 by default, with the layout's size. The
// menu metric is added to the height just as in CreatePswWindow, so the size does not change: a
// layout height of 400 and a metric of 19 give 419 both times.
void ApplyPlacement(HWND hwnd, UINT flags) {
    PswWindow& w = Win();
    const DWORD left = ReadUserSetting(Psw().printerName, u"Left", 100);
    const DWORD top = ReadUserSetting(Psw().printerName, u"Top", 100);
    // HWND_NOTOPMOST is passed explicitly because a window that was topmost stays so until it is
    // told otherwise.
    SetWindowPos(hwnd, w.alwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, LONG(left), LONG(top), LONG(w.layout.dwWidth),
                 LONG(w.layout.dwHeight) + GetSystemMetrics(SM_CYMENUSIZE), flags);
}

// Takes menu items, accelerators and control notifications alike. The code matters only for the
// detail box, where it separates gaining the focus from the edit control's other notifications.
void Command(HWND hwnd, UINT id, UINT code) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    switch (id) {
    case PSW_CMD_PAUSE:
    case PSW_CMD_RESUME: JobCommand(id); break;
    case PSW_CMD_DELETE:
        JobCommand(id);
        UpdateJobControls(false, true);
        break;
    case PSW_CMD_FORCE: ForceJob(); break;
    case PSW_CMD_CLEANING: CurrentJobRequest(EMON_CTL_CLEANING, 0); break;
    case PSW_CMD_STATUS_OPTIONS: {
        // The dialog can change w.statusSense, so the old value is kept and the printer client is
        // told only if the two differ. The placement is applied again in either case.
        const DWORD senseBefore = w.statusSense;
        ShowDialog(hwnd, 401);
        if (w.statusSense != senseBefore) p.fn.JobRequest(p.client, EMON_CTL_STATUS_SENSE, 0);
        ApplyPlacement(hwnd, SWP_SHOWWINDOW);
        break;
    }
    case PSW_CMD_HELP_TOPICS: OpenHelp(hwnd, HELP_FINDER, 0); break;
    case PSW_CMD_ABOUT: ShowDialog(hwnd, 402); break;
    case PSW_CMD_PORT_SETTING: ShowDialog(hwnd, 403); break;
    case PSW_ID_DETAIL:
        // Catches focus that arrives by mouse, so the next focus step starts from the detail box
        // and not from the last holder.
        if (code == EN_SETFOCUS) w.focusHolder = PSW_ID_DETAIL;
        break;
    case IDC_FOCUS_NEXT: CycleFocus(true); break;
    case IDC_FOCUS_PREVIOUS: CycleFocus(false); break;
    default: break;
    }
}

// Tab 1 gives 3090 and tab 2 gives 3100; tab 0 or any other value falls to 3080. HitTestLayout
// returns the same ids for its tab area, so the two must be changed together.
DWORD TabHelpId(int tab) { return tab == 1 ? 3090 : tab == 2 ? 3100 : 3080; }

LRESULT Notify(HWND hwnd, NMHDR* hdr) {
    PswWindow& w = Win();
    switch (hdr->code) {
    case TCN_SELCHANGE: {
        // The waiting selection is dropped while selectedTab still names the old page. The new
        // index is then read and its controls shown, and the second update works out the enable
        // states again, because JobStates depends on the tab.
        UpdateJobControls(false, true);
        w.selectedTab = int(SendMessageW(w.tab, TCM_GETCURSEL, 0, 0));
        ShowTabSet(w.selectedTab);
        UpdateJobControls(false, false);
        return 0;
    }
    case HDN_DIVIDERDBLCLICKW:
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return 0;
    case LVN_GETDISPINFOW:
    case LVN_COLUMNCLICK:
        // Printed and waiting rows have their text supplied on request, so it is filled in here.
        // The current list holds its own text and is left out. Column clicks share the case but
        // have no effect.
        if (hdr->code == LVN_GETDISPINFOW && (hdr->hwndFrom == w.printed || hdr->hwndFrom == w.waiting))
            FillJobDisplayInfo(reinterpret_cast<NMLVDISPINFOW*>(hdr), hdr->hwndFrom == w.printed);
        return 0;
    case LVN_KEYDOWN:
        if (w.selectedTab == 2) {
            ReadWaitingSelection();
            UpdateJobControls(false, false);
        }
        return 0;
    case NM_KILLFOCUS:
        if (hdr->hwndFrom == w.current || hdr->hwndFrom == w.printed || hdr->hwndFrom == w.waiting) {
            // When a list loses the focus, the marks go from all three lists and the waiting
            // selection is cleared with them, so the waiting-job commands turn off and do not stay
            // aimed at a row that is no longer marked.
            for (HWND list : {w.current, w.printed, w.waiting}) ClearListStates(list);
            UpdateJobControls(false, true);
        }
        return 0;
    case NM_SETFOCUS:
        if (w.selectedTab == 2 && hdr->hwndFrom == w.waiting) w.focusHolder = PSW_ID_WAITING;
        return 0;
    case NM_CLICK:
        // Only a click in the waiting list picks a job. A click reported by any other child sends
        // the focus cycle back to the tab.
        if (hdr->hwndFrom == w.waiting) {
            ReadWaitingSelection();
            UpdateJobControls(false, false);
            w.focusHolder = PSW_ID_WAITING;
        } else {
            w.focusHolder = PSW_ID_TAB;
        }
        return 0;
    default: return 0;
    }
}

// Finds the control under the pointer and its help id, then asks for the "What's This" menu on
// that control, or on the main window if nothing matches.
void ContextMenu(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    PswWindow& w = Win();
    const POINT pt{PointX(lParam), PointY(lParam)};
    RECT wr;
    GetWindowRect(hwnd, &wr);
    HelpPair pair;
    HWND over = hwnd;
    // The status bar is not part of the layout that HitTestHelp searches, so it has to be
    // recognised by its handle.
    if (reinterpret_cast<HWND>(wParam) == w.statusBar && w.statusBar) {
        pair = {PSW_ID_STATUSBAR, 3140};
        over = w.statusBar;
    } else {
        pair = HitTestHelp(pt);
        // The hit test only knows the selected tab, but the pointer may be over the header of
        // another one. With tab 0 selected, a click on the third header first gives 3080, and the
        // loop then changes it to 3100. A point below the headers keeps the selected tab's id.
        if (pair.control == PSW_ID_TAB) {
            POINT inTab = pt;
            ScreenToClient(w.tab, &inTab);
            for (int i = 0; i < 3; ++i) {
                RECT r{};
                if (SendMessageW(w.tab, TCM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r)) &&
                    inTab.x >= r.left && inTab.x < r.right && inTab.y >= r.top && inTab.y < r.bottom)
                    pair.help = TabHelpId(i);
            }
        }
        if (pair.control)
            if (HWND c = GetDlgItem(hwnd, int(pair.control))) over = c;
    }
    // The help call expects pairs of control id and help id, ended by a pair of zeros.
    DWORD ids[4] = {pair.control, pair.help, 0, 0};
    OpenHelp(over, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(ids));
}

}  // namespace

// The one window state of the process, built on first use and shared by the procedures, the
// painters and the job code. It outlives the window, so handles and flags in it stay as they were
// unless they are reset.
PswWindow& Win() {
    static PswWindow state;
    return state;
}

// The result is a snapshot, and another process may close its window right after it is taken. This
// process's own window is counted too, so a size of 1 means that no other is left.
std::vector<HWND> AllPswWindows() {
    // Every process's top-level windows, not only this one's.
    std::vector<HWND> out;
    for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, PSW_WINDOW_CLASS, nullptr));) out.push_back(h);
    return out;
}

// Loads from the executable itself, unlike the menu and tool-tip texts, which come from p.pmn. A
// missing or empty string gives the fallback, which must not be null. Text is cut at 511
// characters to leave room for the terminator.
std::u16string LoadPswString(UINT id, const char16_t* fallback) {
    WCHAR buffer[512] = {};
    const int n = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 512);
    return n > 0 ? std::u16string(buffer, size_t(n)) : std::u16string(fallback);
}

// A count in the header takes precedence over the one implied by the bit depth. With biClrUsed at
// 0, 8 bits per pixel give 256 and 24 give 0, meaning no colour table. The header's own count is
// returned as it stands, so the caller must limit it.
DWORD PaletteColourCount(const BITMAPINFOHEADER& h) {
    if (h.biClrUsed) return h.biClrUsed;
    switch (h.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Turns the colour table of a bitmap resource into a palette, or returns null if the resource is
// missing or does not hold what its header promises. The caller owns the palette and deletes it,
// as WM_CREATE and WM_DESTROY do.
HPALETTE BuildPalette(HINSTANCE instance) {
    HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(IDB_PALETTE), RT_BITMAP);
    if (!res) return nullptr;
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, res)));
    const DWORD size = SizeofResource(instance, res);
    BITMAPINFOHEADER h{};
    if (!bytes || size < sizeof h) return nullptr;
    std::memcpy(&h, bytes, sizeof h);
    const DWORD colours = PaletteColourCount(h);
    // The colour table starts right after the header, with four bytes per colour. A 40-byte header
    // with 256 colours needs 40 + 1024 = 1064 bytes, and a smaller resource is refused. The 64-bit
    // constant keeps the sum from wrapping when biSize is very large.
    if (colours == 0 || colours > 256 || h.biSize < sizeof h || h.biSize + 4ull * colours > size) return nullptr;
    // LOGPALETTE already contains one entry, so the block has room for one more than is used.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY), 0);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(colours);
    for (DWORD i = 0; i < colours; ++i) {
        const BYTE* q = bytes + h.biSize + 4 * i;  // blue, green, red, reserved
        lp->palPalEntry[i] = PALETTEENTRY{q[2], q[1], q[0], 0};
    }
    return CreatePalette(lp);
}

// Needs the process state filled in first: printer and port names, library functions and p.pmn.
// WM_CREATE runs inside CreateWindowExW, before a single child exists, so work that needs the
// children belongs after that call. The main window is created hidden and stays so here; null is
// returned only if it could not be created.
HWND CreatePswWindow(HINSTANCE instance) {
    g_instance = instance;
    PswWindow& w = Win();
    PswProcess& p = Psw();
    const DWORD left = ReadUserSetting(p.printerName, u"Left", 100), top = ReadUserSetting(p.printerName, u"Top", 100);
    // Cleared first so that fields the call leaves alone are zero or null. JobStates reads a null
    // state table as zeros.
    w.display = PSW_DISPLAY{};
    p.fn.GetPSWDisplay(p.pmn, 0, nullptr, &w.display, 0);
    w.playerA = AnimationPlayer{};
    w.playerB = AnimationPlayer{};
    if (w.display.cFrames) w.playerA.frame = 0;
    // The layout must be in place before the menu is loaded and the window sized, since it holds
    // the menu id and the rectangles of the children.
    p.fn.GetPSWInfo(&w.layout);
    w.menu = LoadMenuW(p.pmn, MAKEINTRESOURCEW(w.layout.wMenuId));
    w.portKind = GetPortKind(p.printerName, p.portName);

    // Overlapped windows carry a caption; the frame is not resizable.
    w.main = CreateWindowExW(0, PSW_WINDOW_CLASS, u"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             LONG(left), LONG(top), LONG(w.layout.dwWidth),
                             LONG(w.layout.dwHeight) + GetSystemMetrics(SM_CYMENUSIZE), nullptr, w.menu, instance,
                             nullptr);
    if (!w.main) {
        // No window has taken the menu over, so it has to be destroyed here.
        if (w.menu) DestroyMenu(w.menu);
        w.menu = nullptr;
        return nullptr;
    }
    // Detaches the input method from the main window, which takes no text.
    ImmAssociateContext(w.main, nullptr);

    const PSW_LAYOUT& L = w.layout;
    w.iconBox = Child(0, u"STATIC", WS_VISIBLE, L.rcIconBox, PSW_ID_ICONBOX);
    w.message = Child(WS_EX_WINDOWEDGE, u"STATIC", WS_VISIBLE, L.rcMessage, PSW_ID_MESSAGE);
    w.detail = Child(WS_EX_CLIENTEDGE, u"EDIT", WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_MULTILINE, L.rcDetail,
                     PSW_ID_DETAIL);
    w.animation = Child(WS_EX_CLIENTEDGE, u"STATIC", WS_VISIBLE, L.rcAnimation, PSW_ID_ANIMATION);
    w.tab = Child(0, WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS, L.rcTab, PSW_ID_TAB);
    // Subclassing returns the control's former procedure, which is kept because the replacement
    // hands on whatever it does not paint itself.
    if (w.iconBox)
        w.iconBoxProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.iconBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IconBoxProc)));
    if (w.message)
        w.messageProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.message, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MessageAreaProc)));
    if (w.animation)
        w.animationProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.animation, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnimationAreaProc)));
    if (w.tab) {
        const struct {
            UINT id;
            const char16_t* fallback;
        } tabs[] = {{2029, u"Printing Job"}, {2030, u"Printed Job"}, {2031, u"Waiting Job"}};
        // The order of insertion fixes the tab numbers that the rest of the code compares with: 0
        // for the current job, 1 for printed jobs and 2 for waiting jobs.
        for (int i = 0; i < 3; ++i) {
            std::u16string text = LoadPswString(tabs[i].id, tabs[i].fallback);
            TCITEMW item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = text.data();
            item.lParam = i;
            SendMessageW(w.tab, TCM_INSERTITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        }
        SendMessageW(w.tab, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }

    w.current = Child(WS_EX_CLIENTEDGE, WC_LISTVIEWW, LVS_REPORT, L.rcCurrentList, PSW_ID_CURRENT);
    if (w.current) {
        AddColumn(w.current, 0, 2017, u"Title", L.awCurrentColumns[0]);
        AddColumn(w.current, 1, 2018, u"Contents", L.awCurrentColumns[1]);
        const struct {
            UINT id;
            const char16_t* fallback;
        } rows[] = {{2019, u"Document name"},
                    {2020, u"User name"},
                    {2021, u"Computer name"},
                    {2022, u"Estimated time left"},
                    {2023, u"Estimated time finished"}};
        // The current list is a fixed form of five labelled rows, not a list of jobs. That is why
        // NextFocusHolder never asks whether it has rows.
        for (int i = 0; i < 5; ++i) {
            std::u16string text = LoadPswString(rows[i].id, rows[i].fallback);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = text.data();
            SendMessageW(w.current, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        // Subclassed only after the columns and rows are in, so a paint cannot ask for a refresh
        // of rows that do not exist yet.
        w.currentProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.current, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CurrentListProc)));
    }
    w.printed = Child(WS_EX_CLIENTEDGE, WC_LISTVIEWW, LVS_REPORT, L.rcPrintedList, PSW_ID_PRINTED);
    if (w.printed) JobColumns(w.printed, L.awPrintedColumns, false);
    w.waiting = Child(WS_EX_CLIENTEDGE, WC_LISTVIEWW, LVS_REPORT, L.rcWaitingList, PSW_ID_WAITING);
    if (w.waiting) JobColumns(w.waiting, L.awWaitingColumns, true);
    for (HWND list : {w.current, w.printed, w.waiting})
        if (list) SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SetListColours();

    w.waitingHost = Child(0, u"STATIC", WS_VISIBLE, L.rcWaitingBarHost, PSW_ID_WAITING_HOST);
    w.currentHost = Child(0, u"STATIC", WS_VISIBLE, L.rcCurrentBarHost, PSW_ID_CURRENT_HOST);
    if (w.currentHost) {
        // The host is subclassed before its bar is created, so BarHostProc is in place for the
        // bar's first notifications.
        w.hostProc[0] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.currentHost, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BarHostProc)));
        w.currentBar = p.fn.CreateToolbar(w.currentHost, 0);
    }
    if (w.waitingHost) {
        w.hostProc[1] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.waitingHost, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BarHostProc)));
        w.waitingBar = p.fn.CreateToolbar(w.waitingHost, 0);
    }
    w.progress = Child(WS_EX_CLIENTEDGE, PSW_PROGRESS_CLASS, WS_VISIBLE | WS_BORDER, L.rcProgress, PSW_ID_PROGRESS);
    w.statusBar = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | CCS_BOTTOM, u"", w.main, PSW_ID_STATUSBAR);
    SetStatusText(p.portName);

    // The lists, bars and progress lie over the tab control's page.
    if (w.tab) SetWindowPos(w.tab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    SetWindowTextW(w.main, p.printerName);
    // The bar hosts and the progress bar were created visible and the lists hidden, so ShowTabSet
    // has to run once to leave only the current job's set on show.
    w.selectedTab = 0;
    ShowTabSet(0);
    FocusTab();
    return w.main;
}

// The icon, message, detail and animation areas belong to no tab and are not touched.
// ShowTabSet(2), for instance, shows the waiting list, its host and its bar, and hides the printed
// list and the current job's four controls. Controls that failed to be created are skipped.
void ShowTabSet(int tab) {
    PswWindow& w = Win();
    auto show = [](HWND h, bool on) {
        if (h) ShowWindow(h, on ? SW_SHOW : SW_HIDE);
    };
    const bool current = tab == 0, waiting = tab == 2, printed = tab == 1;
    show(w.printed, printed);
    show(w.waiting, waiting);
    show(w.waitingHost, waiting);
    show(w.waitingBar, waiting);
    show(w.current, current);
    show(w.progress, current);
    show(w.currentHost, current);
    show(w.currentBar, current);
}

// ---- Enable states -------------------------------------------------------------

JobEnableStates JobStates(const JobStateInput& in) {
    // Depends on its input alone. The menu follows the selected tab, but each tool bar belongs to
    // one kind of job, so both bars are worked out whatever the tab. In each array the slots stand
    // for pause, resume and delete, in the order of kJobCommands.
    JobEnableStates out;
    const auto fromTable = [](const PSW_ENABLE_STATE* table, DWORD (&states)[3]) {
        for (size_t i = 0; i < PSW_ENABLE_COUNT; ++i) states[i] = table ? table[i].dwState : 0;
    };
    // MF_ENABLED is 0, while a tool-bar state of 0 means disabled, so menu and bar values must
    // never be exchanged.
    const DWORD grayed = MF_GRAYED, enabled = MF_ENABLED;
    // Menu items.
    if (in.tab == 1) {
        out.menu[0] = out.menu[1] = out.menu[2] = grayed;
    } else if (in.tab == 2) {
        // Waiting jobs can be controlled only on these two kinds of port, and only with a row
        // selected.
        const bool on = in.waitingSelected && (in.kind == PSW_PORT_LOCAL || in.kind == PSW_PORT_COMPLIANT);
        out.menu[0] = out.menu[1] = out.menu[2] = on ? enabled : grayed;
    } else if (in.kind == PSW_PORT_LOCAL) {
        fromTable(in.menuTable, out.menu);
    } else if (!in.jobOfOther && (!in.hasRecord || in.jobId != 0)) {
        // On other ports the table applies only if the job is not someone else's and no record
        // says that there is no job. A record with job id 7 uses the table, one with job id 0
        // grays the items, and having no record at all still uses the table.
        fromTable(in.menuTable, out.menu);
    } else {
        out.menu[0] = out.menu[1] = out.menu[2] = grayed;
    }
    // Current-job tool bar.
    if (in.kind == PSW_PORT_LOCAL || !(in.jobOfOther || (in.hasRecord && in.jobId == 0)))
        fromTable(in.barTable, out.currentBar);
    else
        out.currentBar[0] = out.currentBar[1] = out.currentBar[2] = 0;
    // Waiting-job tool bar.
    const bool waitingOn = in.waitingSelected && (in.kind == PSW_PORT_LOCAL || in.kind == PSW_PORT_COMPLIANT);
    out.waitingBar[0] = out.waitingBar[1] = out.waitingBar[2] = waitingOn ? TBSTATE_ENABLED : 0;
    return out;
}

namespace {

// Gathers the live state for JobStates. The two tables are borrowed from w.display, so the result
// is meant for immediate use and not for keeping.
JobStateInput CurrentInput() {
    const PswWindow& w = Win();
    JobStateInput in;
    in.kind = w.portKind;
    in.tab = w.selectedTab;
    in.waitingSelected = w.waitingSelected > 0;
    in.jobOfOther = w.jobOfOther;
    const EMON_STATUS_BLOB* r = Record();
    in.hasRecord = r != nullptr;
    in.jobId = r ? r->dwJobId : 0;
    in.menuTable = w.display.pMenuStates;
    in.barTable = w.display.pToolbarStates;
    return in;
}

// The position here is the index into the menu and bar states, so the order must match the three
// slots that JobStates fills.
constexpr UINT kJobCommands[3] = {PSW_CMD_PAUSE, PSW_CMD_RESUME, PSW_CMD_DELETE};

}  // namespace

void UpdateJobMenu(DWORD kind) {
    PswWindow& w = Win();
    JobStateInput in = CurrentInput();
    // The caller's port kind replaces the one stored in the window state.
    in.kind = kind;
    const JobEnableStates s = JobStates(in);
    for (int i = 0; i < 3; ++i)
        if (w.menu) EnableMenuItem(w.menu, kJobCommands[i], MF_BYCOMMAND | s.menu[i]);
    // Changing an item's state does not redraw the menu bar, so this is needed for the change to
    // show.
    if (w.main) DrawMenuBar(w.main);
}

void UpdateJobToolbars(DWORD kind) {
    PswWindow& w = Win();
    JobStateInput in = CurrentInput();
    in.kind = kind;
    const JobEnableStates s = JobStates(in);
    for (int i = 0; i < 3; ++i) {
        // The state travels in the low word and replaces the button's whole state. Hidden bars are
        // updated too, so a bar is already right when its tab is shown.
        if (w.currentBar) SendMessageW(w.currentBar, TB_SETSTATE, kJobCommands[i], MAKELONG(s.currentBar[i], 0));
        if (w.waitingBar) SendMessageW(w.waitingBar, TB_SETSTATE, kJobCommands[i], MAKELONG(s.waitingBar[i], 0));
    }
}

// Both items need a record and no job printing. Cleaning also needs a printer status of 0 and no
// block, while port setting needs a local port that is not USB. A job status of 0x18 contains bit
// 3, so both are off whatever the rest says.
OptionStates OptionMenuStates(const OptionInput& in) {
    OptionStates out;
    const bool printing = in.hasRecord && (in.jobStatus & kJobPrinting);
    out.cleaning = in.hasRecord && !in.cleaningBlocked && in.printerStatus == 0 && !printing;
    out.portSetting = !in.usbPort && in.kind == PSW_PORT_LOCAL && in.hasRecord && !printing;
    return out;
}

void UpdateOptionMenu() {
    PswWindow& w = Win();
    OptionInput in;
    const EMON_STATUS_BLOB* r = Record();
    in.hasRecord = r != nullptr;
    in.printerStatus = r ? r->dwPrinterStatus : 0;
    in.jobStatus = r ? r->dwJobStatus : 0;
    // The timer's running flag doubles as the block: cleaning stays unavailable until the flag
    // drops.
    in.cleaningBlocked = w.timer[PSW_TIMER_CLEANING_BLOCK];
    in.usbPort = IsUsbPort(Psw().portName);
    in.kind = w.portKind;
    const OptionStates s = OptionMenuStates(in);
    if (w.menu) {
        EnableMenuItem(w.menu, PSW_CMD_CLEANING, MF_BYCOMMAND | (s.cleaning ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(w.menu, PSW_CMD_PORT_SETTING, MF_BYCOMMAND | (s.portSetting ? MF_ENABLED : MF_GRAYED));
    }
}

void UpdateJobControls(bool refreshOptions, bool clearSelection) {
    // Has to come first, because the two updates below read the selection through CurrentInput.
    if (clearSelection) ClearWaitingSelection();
    UpdateJobMenu(Win().portKind);
    UpdateJobToolbars(Win().portKind);
    if (refreshOptions) UpdateOptionMenu();
}

// ---- Help and focus -------------------------------------------------------------

HelpPair HitTestLayout(const PSW_LAYOUT& L, int tab, LONG x, LONG y) {
    // Both edges count as inside: x = 10 with a width of 100 covers 10 to 110. Where two
    // rectangles meet or overlap the earlier test wins, so the lists, bars and progress must be
    // tested before the tab control they lie on. A point outside them all gives an empty pair.
    const auto in = [&](const PSW_RECT16& r) { return x >= r.x && x <= r.x + r.cx && y >= r.y && y <= r.y + r.cy; };
    if (in(L.rcIconBox)) return {PSW_ID_ICONBOX, 3040};
    if (in(L.rcMessage)) return {PSW_ID_MESSAGE, 3050};
    if (in(L.rcAnimation)) return {PSW_ID_ANIMATION, 3070};
    if (tab == 1) {
        if (in(L.rcPrintedList)) return {PSW_ID_PRINTED, 3130};
        if (in(L.rcTab)) return {PSW_ID_TAB, 3090};
    } else if (tab == 2) {
        if (in(L.rcWaitingList)) return {PSW_ID_WAITING, 3130};
        if (in(L.rcWaitingBarHost)) return {PSW_ID_WAITING_HOST, 3120};
        if (in(L.rcTab)) return {PSW_ID_TAB, 3100};
    } else {
        if (in(L.rcCurrentList)) return {PSW_ID_CURRENT, 3130};
        if (in(L.rcProgress)) return {PSW_ID_PROGRESS, 3110};
        if (in(L.rcCurrentBarHost)) return {PSW_ID_CURRENT_HOST, 3120};
        if (in(L.rcTab)) return {PSW_ID_TAB, 3080};
    }
    return {};
}

HelpPair HitTestHelp(POINT screen) {
    const PswWindow& w = Win();
    RECT wr{};
    GetWindowRect(w.main, &wr);
    const LONG x = screen.x - wr.left;
    // The layout counts from below the caption and the menu, so both are taken off the screen
    // position. With the window's top at 100, a caption of 23 and a menu of 20, a screen y of 243
    // becomes 100.
    const LONG y = screen.y - (wr.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU));
    return HitTestLayout(w.layout, w.selectedTab, x, y);
}

// Forward goes from tab to list to detail and back to the tab; backward is the reverse. A printed
// or waiting list without rows is left out, so on tab 2 with nothing waiting the steps just
// alternate between tab and detail. A holder outside the cycle leads to the tab in either
// direction.
int NextFocusHolder(int holder, int tab, bool forward, bool printedHasRows, bool waitingHasRows) {
    const bool isList = holder == PSW_ID_PRINTED || holder == PSW_ID_CURRENT || holder == PSW_ID_WAITING;
    if (forward) {
        if (holder == PSW_ID_TAB) {
            if (tab == 0) return PSW_ID_CURRENT;
            if (tab == 1) return printedHasRows ? PSW_ID_PRINTED : PSW_ID_DETAIL;
            return waitingHasRows ? PSW_ID_WAITING : PSW_ID_DETAIL;
        }
        return isList ? PSW_ID_DETAIL : PSW_ID_TAB;
    }
    if (holder == PSW_ID_TAB) return PSW_ID_DETAIL;
    if (holder == PSW_ID_DETAIL) {
        if (tab == 0) return PSW_ID_CURRENT;
        if (tab == 1) return printedHasRows ? PSW_ID_PRINTED : PSW_ID_TAB;
        return waitingHasRows ? PSW_ID_WAITING : PSW_ID_TAB;
    }
    return PSW_ID_TAB;
}

void CycleFocus(bool forward) {
    PswWindow& w = Win();
    const bool printedRows = w.printed && SendMessageW(w.printed, LVM_GETITEMCOUNT, 0, 0) > 0;
    const bool waitingRows = w.waiting && SendMessageW(w.waiting, LVM_GETITEMCOUNT, 0, 0) > 0;
    const int next = NextFocusHolder(w.focusHolder, w.selectedTab, forward, printedRows, waitingRows);
    w.focusHolder = next;
    HWND target = ChildById(next);
    // Marks the first row before the list gets the focus, so that the keyboard has a row to start
    // from.
    if (next == PSW_ID_PRINTED || next == PSW_ID_CURRENT || next == PSW_ID_WAITING) SetListRowFocused(target);
    if (target) SetFocus(target);
    // SetFocus sends its notifications before it returns, and their handlers in Command and Notify
    // write focusHolder too. Setting it again makes the chosen holder final.
    w.focusHolder = next;
}

// ---- The window procedures --------------------------------------------------------

LRESULT CALLBACK PswWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    switch (msg) {
    case WM_CREATE: {
        // CreateWindowExW has not returned yet, so its result is not in w.main. Setting it here
        // lets the code called below find the window.
        w.main = hwnd;
        HMENU sys = GetSystemMenu(hwnd, FALSE);
        // A result of -1 means the item is not there, so it is added only once to the system menu.
        if (sys && GetMenuState(sys, PSW_CMD_TERMINATE, MF_BYCOMMAND) == UINT(-1)) {
            AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(sys, MF_STRING, PSW_CMD_TERMINATE, LoadPswString(IDS_TERMINATE, u"&Terminate").c_str());
        }
        // The settings are stored per printer, so p.printerName must be known before the window is
        // created.
        w.alwaysOnTop = ReadUserSetting(p.printerName, u"AlwaysOnTop", 0);
        w.showing = ReadUserSetting(p.printerName, u"Showing", 0);
        w.soundMessage = ReadUserSetting(p.printerName, u"SoundMessage", 0);
        w.statusSense = ReadStatusSense(p.printerName);
        w.waveDevices = waveOutGetNumDevs();
        LoadSoundScheme(ReadSoundScheme(p.printerName));
        ResetPrintedHistory();
        ClearWaitingSelection();
        AttachJobLists(hwnd);
        if (w.palette) DeleteObject(w.palette);
        w.palette = BuildPalette(g_instance);
        // Holds 0 while the window is in use; WM_DESTROY changes it to 1 before it starts tearing
        // things down.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        w.focusHolder = PSW_ID_TAB;
        SetTimer(hwnd, PSW_TIMER_7, 15000, nullptr);
        // The flags are set by hand here to keep w.timer in step with the timers that are running.
        w.timer[PSW_TIMER_7] = true;
        SetTimer(hwnd, PSW_TIMER_PORT_CHECK, 3000, nullptr);
        w.timer[PSW_TIMER_PORT_CHECK] = true;
        return 0;
    }
    case WM_DESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1);
        OpenHelp(hwnd, HELP_QUIT, 0);
        FreeSoundScheme();
        if (w.palette) DeleteObject(w.palette);
        w.palette = nullptr;
        ResetPrintedHistory();
        // The lists are detached before Shutdown closes the client and frees the libraries, and
        // the message loop is told to quit last.
        DetachJobLists();
        Shutdown(hwnd);
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        // Creation and the start-up placement move the hidden window too;
        // only a shown window is moved by its user.
        if (IsWindowVisible(hwnd)) w.autoHide = 2;
        // A minimised window sits at a position far off the screen, and storing that would make
        // the next start open it out of sight.
        if (!IsIconic(hwnd)) {
            RECT r;
            GetWindowRect(hwnd, &r);
            WriteUserSetting(p.printerName, u"Left", DWORD(r.left));
            WriteUserSetting(p.printerName, u"Top", DWORD(r.top));
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        PaintSeparators(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        DefWindowProcW(hwnd, msg, wParam, lParam);
        // The forced repaint can itself cause another erase, which would come back here. The flag
        // stops the second round; without it the two messages could call each other without end.
        static bool inside = false;
        if (!inside) {
            inside = true;
            InvalidateRect(hwnd, nullptr, FALSE);
            UpdateWindow(hwnd);
            inside = false;
        }
        return 0;
    }
    case WM_CLOSE:
        // Closing only hides the window and stops polling, and the process lives on. WM_PSW_SHOW
        // starts polling again, while the Terminate item and WM_PSW_CLOSE really destroy the
        // window.
        ShowWindow(hwnd, SW_HIDE);
        if (p.client) p.fn.StopPolling(p.client);
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == PSW_CMD_TERMINATE) {
            WriteLastWindow();
            DestroyWindow(hwnd);
            return 0;
        }
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ShowWindow(hwnd, SW_HIDE);
            if (p.client) p.fn.StopPolling(p.client);
            WriteLastWindow();
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        {
            // The default handling comes first, so that a minimise or restore has already happened
            // when the window state is stored.
            const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
            WriteLastWindow();
            return r;
        }
    case WM_COMMAND: Command(hwnd, LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_TIMER: HandlePswTimer(hwnd, UINT(wParam)); return 0;
    case WM_COPYDATA:
        // A quit request asks no more than WM_PSW_CLOSE does: the same senders may.
        if (!(wParam == PSW_COPYDATA_QUIT ? SenderMaySendPswMessage() : SenderMayCopyData())) return 0;
        HandleStatusCopyData(hwnd, reinterpret_cast<const COPYDATASTRUCT*>(lParam), wParam);
        return 0;
    case WM_SYSCOLORCHANGE: SetListColours(); return 0;
    case WM_NOTIFY: return Notify(hwnd, reinterpret_cast<NMHDR*>(lParam));
    case WM_MENUSELECT:
        // This combination means that the menu has closed, so the port name returns to the status
        // bar. An item without help text leaves the present text standing.
        if (HIWORD(wParam) == 0xFFFF && lParam == 0) {
            SetStatusText(p.portName);
        } else if (p.fn.GetMenuHelpText) {
            const UINT id = p.fn.GetMenuHelpText(hwnd, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
            WCHAR text[256] = {};
            if (id && LoadStringW(p.pmn, id, text, 256) > 0) SetStatusText(text);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN: w.autoHide = 2; return 0;
    case WM_PSW_PORT_CLOSED:
        if (!SenderMaySendPswMessage()) return 0;
        // Record() gives null from here on, so cleaning and port setting count as unavailable the
        // next time the option menu is updated.
        w.record.clear();
        w.jobOfOther = false;
        // A result of 0 means the status request did not succeed, so the retry timer is armed for
        // three seconds.
        if (p.client && p.fn.GetPrinterStatus(p.client, TRUE) == 0) ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
        return 0;
    case WM_PSW_CLOSE:
        if (!SenderMaySendPswMessage()) return 0;
        WriteLastWindow();
        DestroyWindow(hwnd);
        return 0;
    case WM_PSW_SHOW:
        if (!SenderMaySendPswMessage()) return 0;
        w.autoHide = 2;
        WriteLastWindow();
        if (IsWindowVisible(hwnd)) ChooseSound(0);
        if (p.client) p.fn.StartPolling(p.client);
        FocusTab();
        return 0;
    case WM_PSW_RESTART:
        if (!SenderMaySendPswMessage()) return 0;
        PostMessageW(hwnd, WM_PSW_CLOSE, 0, 0);
        Sleep(10);
        StartPswProcess(0, p.printerName, p.portName);
        return 0;
    case WM_PSW_PRINTER_REMOVED: {
        if (!SenderMaySendPswMessage()) return 0;
        // This window still exists and is counted, so a count of 1 means it is the last, and the
        // tray window is told to close as well. The count has to be taken before DestroyWindow.
        if (AllPswWindows().size() <= 1)
            if (HWND tray = FindWindowW(PSW_TRAY_CLASS, nullptr)) PostMessageW(tray, WM_PSW_CLOSE, 0, 0);
        WriteLastWindow();
        DestroyWindow(hwnd);
        return 0;
    }
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        const int id = info ? info->iCtrlId : 0;
        HWND control = info ? static_cast<HWND>(info->hItemHandle) : nullptr;
        // The tab control gets the topic of the selected tab, the three lists share one topic, and
        // anything else opens the help contents.
        if (id == PSW_ID_TAB) OpenHelp(control, HELP_CONTEXTPOPUP, TabHelpId(w.selectedTab));
        else if (id == PSW_ID_PRINTED || id == PSW_ID_CURRENT || id == PSW_ID_WAITING)
            OpenHelp(control, HELP_CONTEXTPOPUP, 3130);
        else OpenHelp(hwnd, HELP_FINDER, 0);
        return TRUE;
    }
    case WM_PSW_JOB_ROWS: TakeWaitingRows(); return 0;
    case WM_CONTEXTMENU: {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        // A right click on the caption belongs to the system menu, so it gets the default
        // handling. With the window's top at 100 and a caption of 23, a y of 110 goes there and
        // 130 goes to ContextMenu.
        if (PointY(lParam) < wr.top + GetSystemMetrics(SM_CYCAPTION))
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        ContextMenu(hwnd, wParam, lParam);
        return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
