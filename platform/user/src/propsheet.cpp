// Property sheets: pages kept as copies of the caller's PROPSHEETPAGEW,
// created on their first activation, the common tab control over them,
// OK/Cancel/Apply/Help (or, for a wizard, Back/Next/Finish/Cancel/Help)
// and the PSN_/PSM_ protocol between sheet and pages.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "user_internal.h"
#include "win/commctrl.h"
#include "win/error.h"
#include "win/prsht.h"
#include "win/resource.h"

// Runs property sheets and wizards as a dialog whose procedure, SheetProc, drives a Sheet record
// reached through DWLP_USER. PropertySheetW gathers the page handles, creates the dialog, shows a
// first page and, unless modeless, loops until the sheet ends. Buttons, tabs and PSM_ messages
// meet in a few steps: MayLeave asks the page shown, TryShow makes and shows another, ApplyAll and
// Cancel go round the pages made so far, and End records the result. Page code runs inside these
// notifications and may add or remove pages, so indices are found again after a page has been
// called.
struct _PSP {
    // The caller's record, all dwSize bytes (its own data may follow).
    std::unique_ptr<std::max_align_t[]> storage;
    // The storage is made of max_align_t cells, so the start is aligned for the record seen
    // through it.
    PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.get()); }
};

using namespace plat::user_impl;

namespace {

// Guards the set of live handles. It is not held while a page's callback runs, as that callback
// may create or destroy pages.
std::mutex g_pagesLock;
std::set<HPROPSHEETPAGE>& LivePages() {
    // Kept on the heap and not freed, so that pages destroyed during program exit still find the
    // set.
    static auto* pages = new std::set<HPROPSHEETPAGE>;
    return *pages;
}

// Compares the handle with the set without looking inside it, so a handle already destroyed can be
// asked about.
bool IsLivePage(HPROPSHEETPAGE p) {
    std::lock_guard lock(g_pagesLock);
    return p && LivePages().count(p);
}

// A text given as a string or as a string id of a module.
std::u16string TextOf(HINSTANCE inst, LPCWSTR text) {
    if (!text) return {};
    // A pointer value below 65536 is a resource id rather than an address. A string that cannot be
    // loaded gives an empty text.
    if (IS_INTRESOURCE(text)) {
        WCHAR buf[512];
        int n = LoadStringW(inst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), buf, 512);
        return std::u16string(buf, n > 0 ? n : 0);
    }
    return text;
}

constexpr int kMargin = 7;
constexpr int kButtonW = 75, kButtonH = 23, kButtonGap = 6;

// One page as the sheet knows it. The window stays null until the page is first activated, and
// many steps use that to skip pages the user has not reached.
struct SheetPage {
    HPROPSHEETPAGE page = nullptr;
    HWND hwnd = nullptr;
    // Set and cleared by the page with PSM_CHANGED and PSM_UNCHANGED; one such page is enough to
    // enable Apply.
    bool changed = false;
    std::u16string title;
};

// The state of one sheet. A modal one belongs to PropertySheetW for the whole call; a modeless one
// is handed to its window. The dialog keeps a plain pointer to it in DWLP_USER.
struct Sheet {
    HWND hwnd = nullptr;
    HWND tabs = nullptr;  // the common tab control; hidden in a wizard
    DWORD flags = 0;
    std::u16string caption;
    PFNPROPSHEETCALLBACK callback = nullptr;
    std::vector<SheetPage> pages;
    // An index into `pages`, or -1 while no page is shown. It has to be shifted whenever a page
    // joins or leaves before it.
    int current = -1;
    SIZE pageSize{};
    RECT pageArea{};  // where pages go, in the sheet's client coordinates
    // Stays set after one successful Apply, so a later Cancel still reports that something was
    // changed.
    bool applied = false;
    INT_PTR restart = 0;  // ID_PSRESTARTWINDOWS / ID_PSREBOOTSYSTEM asked by a page
    // For a modal sheet this stops the loop. A modeless one stays open, and its program learns of
    // the end through PSM_GETCURRENTPAGEHWND and PSM_GETRESULT.
    bool ended = false;
    INT_PTR result = 0;
    bool modeless = false;

    bool Wizard() const { return (flags & PSH_WIZARD) != 0; }
    int Count() const { return static_cast<int>(pages.size()); }
    SheetPage& At(int i) { return pages[static_cast<size_t>(i)]; }
};

INT_PTR CALLBACK SheetProc(HWND, UINT, WPARAM, LPARAM);

Sheet* SheetOf(HWND hwnd) {
    // DWLP_USER means something else in other dialogs, so the dialog procedure is compared first.
    // The answer is also null before WM_INITDIALOG has stored the record and after WM_NCDESTROY
    // has cleared it.
    if (!hwnd || reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC)) != SheetProc) return nullptr;
    return reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

// Sends a PSN_ notification to one page and returns its answer. An index out of range or a page
// without a window gives 0, which the callers read as consent.
LRESULT Notify(Sheet& s, int index, UINT code, LPARAM param = 0) {
    if (index < 0 || index >= s.Count()) return 0;
    HWND page = s.At(index).hwnd;
    if (!page) return 0;
    PSHNOTIFY n{};
    n.hdr.hwndFrom = s.hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = param;
    // Cleared first, so that a page which sets no result is not taken to repeat an earlier answer.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

void UpdateApply(Sheet& s) {
    HWND apply = GetDlgItem(s.hwnd, ID_APPLY_NOW);
    // A wizard and a sheet with PSH_NOAPPLYNOW have no such button.
    if (!apply) return;
    bool any = std::any_of(s.pages.begin(), s.pages.end(), [](const SheetPage& p) { return p.changed; });
    EnableWindow(apply, any);
}

void UpdateHelp(Sheet& s) {
    HWND help = GetDlgItem(s.hwnd, IDHELP);
    if (!help || s.current < 0) return;
    EnableWindow(help, (s.At(s.current).page->psp()->dwFlags & PSP_HASHELP) != 0);
}

// The tab control shows the page shown (silently: the sheet made the move).
void SyncTab(Sheet& s) {
    // TCM_SETCURSEL raises neither TCN_SELCHANGING nor TCN_SELCHANGE, so the page is not asked a
    // second time.
    if (s.tabs && s.current >= 0) SendMessageW(s.tabs, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
}

// Creates the page's dialog on first need. The record's address is kept to recognise the page
// afterwards, as code run while the dialog starts may change the list.
bool EnsureCreated(Sheet& s, int index) {
    if (s.At(index).hwnd) return true;
    PROPSHEETPAGEW* psp = s.At(index).page->psp();
    // The page's own callback may refuse creation by answering 0 to PSPCB_CREATE.
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
        return false;
    // The template comes either from memory or from the module's resources; the source that does
    // not apply is passed as null.
    bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
    HWND page = CreatePageDialog(psp->hInstance, indirect ? nullptr : psp->pszTemplate,
                                 indirect ? psp->pResource : nullptr, s.hwnd, psp->pfnDlgProc,
                                 reinterpret_cast<LPARAM>(psp));
    if (!page) return false;
    // The page may have been removed while it started.
    if (index >= s.Count() || s.At(index).page->psp() != psp) {
        DestroyWindow(page);
        return false;
    }
    // The page is a child of the sheet, so the page area in client coordinates serves as its
    // position unchanged.
    const RECT& r = s.pageArea;
    SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
    s.At(index).hwnd = page;
    return true;
}

void FocusPage(HWND page) {
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    // A page without a visible control to tab to leaves the focus where it is.
    if (first && IsWindowVisible(first)) SetFocus(first);
}

int IndexOfWindow(const Sheet& s, HWND page) {
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].hwnd == page) return static_cast<int>(i);
    return -1;
}

// The page shown may refuse to be left (PSN_KILLACTIVE non-zero).
bool MayLeave(Sheet& s) { return s.current < 0 || Notify(s, s.current, PSN_KILLACTIVE) == 0; }

// After the page shown let go: makes page `index` and shows it unless it
// cannot be made or refuses (PSN_SETACTIVE -1). Nothing is undone here.
bool TryShow(Sheet& s, int index) {
    if (index < 0 || index >= s.Count() || !EnsureCreated(s, index)) return false;
    // The window is remembered because the index may be out of date once the page has answered.
    HWND page = s.At(index).hwnd;
    if (Notify(s, index, PSN_SETACTIVE) == -1) return false;
    // The page may have left the sheet while it answered.
    index = IndexOfWindow(s, page);
    if (index < 0) return false;
    int old = s.current;
    // The old page is hidden only after the new one has agreed, so a refusal leaves it on view.
    if (old >= 0 && old != index && s.At(old).hwnd) ShowWindow(s.At(old).hwnd, SW_HIDE);
    s.current = index;
    ShowWindow(page, SW_SHOWNA);
    // A user moving along the tabs keeps the focus there.
    if (!s.tabs || GetFocus() != s.tabs) FocusPage(page);
    UpdateHelp(s);
    SyncTab(s);
    return true;
}

// As TryShow; a page that is not shown leaves the old one, which hears
// PSN_SETACTIVE again, and the tab control is put back.
bool Enter(Sheet& s, int index) {
    int old = s.current;
    if (TryShow(s, index)) return true;
    if (old >= 0) Notify(s, old, PSN_SETACTIVE);
    SyncTab(s);
    return false;
}

// A change of page asked by a program (PSM_SETCURSEL) or the sheet itself.
bool Select(Sheet& s, int index) {
    if (index < 0 || index >= s.Count()) return false;
    // Choosing the page already shown succeeds without any notification.
    if (index == s.current) return true;
    // The old page is asked before the new one is created. If it agrees and the new page then
    // fails, Enter tells the old one that it is active again.
    if (!MayLeave(s)) return false;
    return Enter(s, index);
}

// Records the result and closes a modal dialog. A modeless window is left for its program to
// destroy.
void End(Sheet& s, INT_PTR result) {
    s.ended = true;
    s.result = result;
    if (!s.modeless) EndDialog(s.hwnd, result);
}

// 0 means nothing was applied and 1 that something was. A restart or reboot asked for by a page
// takes the place of the 1.
INT_PTR Outcome(const Sheet& s) {
    if (!s.applied) return 0;
    return s.restart ? s.restart : 1;
}

// Apply (the Apply button) or OK: the current page must let go, then each
// page made so far applies; a page answering PSNRET_INVALID is shown.
bool ApplyAll(Sheet& s, bool ok) {
    if (!MayLeave(s)) return false;
    for (int i = 0; i < s.Count(); i++) {
        // A page without a window was not opened, so it has nothing to apply.
        if (!s.At(i).hwnd) continue;
        // The flag travels in lParam, so a page can tell OK, where the sheet will close, from
        // Apply.
        LRESULT r = Notify(s, i, PSN_APPLY, ok);
        // The first refusal stops the round. If page 1 of pages 0, 1 and 2 answers PSNRET_INVALID,
        // page 0 has applied already, page 2 is not asked, and the changed marks stay, so Apply
        // remains enabled.
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID && i != s.current) {
                // The current page already agreed to go.
                if (!TryShow(s, i) && s.current >= 0) Notify(s, s.current, PSN_SETACTIVE);
            } else if (s.current >= 0) {
                // This page let go at the start of the round but stays on view, so it must hear
                // that it is active again.
                Notify(s, s.current, PSN_SETACTIVE);
            }
            return false;
        }
    }
    s.applied = true;
    for (auto& p : s.pages) p.changed = false;
    UpdateApply(s);
    return true;
}

void Cancel(Sheet& s, bool closeBox) {
    // Any answer but 0 keeps the sheet open, and no page has been reset by then.
    if (s.current >= 0 && Notify(s, s.current, PSN_QUERYCANCEL) != 0) return;
    // Pages that were opened get the chance to drop their edits. lParam tells them whether the
    // close box or the Cancel button was used.
    for (int i = 0; i < s.Count(); i++)
        if (s.At(i).hwnd) Notify(s, i, PSN_RESET, closeBox);
    End(s, Outcome(s));
}

int IndexOfPage(const Sheet& s, HPROPSHEETPAGE page) {
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].page == page) return static_cast<int>(i);
    return -1;
}

// A page's resource id: its template's id (0 for a named or memory template).
LRESULT IdOf(const SheetPage& p) {
    PROPSHEETPAGEW* psp = p.page->psp();
    // PSP_DLGINDIRECT is tested first, as such a page takes its template from pResource and
    // pszTemplate holds no id.
    if ((psp->dwFlags & PSP_DLGINDIRECT) || !IS_INTRESOURCE(psp->pszTemplate)) return 0;
    return static_cast<LRESULT>(reinterpret_cast<ULONG_PTR>(psp->pszTemplate));
}

int IndexOfId(const Sheet& s, LRESULT id) {
    // IdOf gives 0 for pages without an id, so a search for 0 would find one of those by mistake.
    if (id <= 0) return -1;
    for (size_t i = 0; i < s.pages.size(); i++)
        if (IdOf(s.pages[i]) == id) return static_cast<int>(i);
    return -1;
}

// ---- Wizards ----

// A page's answer to PSN_WIZBACK / PSN_WIZNEXT: 0 the page before or
// after, -1 stay, else the page of that resource id (or that page handle).
int WizardTarget(const Sheet& s, LRESULT answer, int step) {
    // With page 2 shown, an answer of 0 leads to page 3 for Next and page 1 for Back. An answer
    // that matches no handle and no id ends as -1, and WizardMove then stays.
    if (answer == 0) return s.current + step;
    if (int byHandle = IndexOfPage(s, reinterpret_cast<HPROPSHEETPAGE>(answer)); byHandle >= 0) return byHandle;
    return IndexOfId(s, answer);
}

void WizardMove(Sheet& s, int step) {
    if (s.current < 0) return;
    LRESULT answer = Notify(s, s.current, step > 0 ? PSN_WIZNEXT : PSN_WIZBACK);
    if (answer == -1) return;
    int target = WizardTarget(s, answer, step);
    // Checked before PSN_KILLACTIVE, so the page shown is not told to let go when there is nowhere
    // to move to. Next on the last page ends here.
    if (target < 0 || target >= s.Count() || target == s.current) return;
    if (!MayLeave(s)) return;
    // A page refusing with -1 is passed over in the same direction.
    if (target < s.current) step = -1;
    else step = 1;
    for (int i = target; i >= 0 && i < s.Count(); i += step)
        if (i != s.current && TryShow(s, i)) return;
    // No page in that direction would show, and the page shown had let go already, so it is made
    // active again.
    Notify(s, s.current, PSN_SETACTIVE);
}

void WizardFinish(Sheet& s) {
    // Finish asks the current page alone; any answer but 0 keeps the wizard open. No PSN_APPLY
    // goes round, so `applied` is set here to make the outcome non-zero.
    if (s.current >= 0 && Notify(s, s.current, PSN_WIZFINISH) != 0) return;
    s.applied = true;
    End(s, Outcome(s));
}

HWND Visible(HWND b) { return b && IsWindowVisible(b) ? b : nullptr; }

void SetWizardButtons(Sheet& s, DWORD flags) {
    HWND back = GetDlgItem(s.hwnd, ID_WIZBACK), next = GetDlgItem(s.hwnd, ID_WIZNEXT),
         finish = GetDlgItem(s.hwnd, ID_WIZFINISH);
    if (!back || !next || !finish) return;
    EnableWindow(back, (flags & PSWIZB_BACK) != 0);
    EnableWindow(next, (flags & PSWIZB_NEXT) != 0);
    EnableWindow(finish, (flags & PSWIZB_FINISH) != 0);
    // Without PSH_WIZARDHASFINISH the two buttons occupy the same spot, so one has to be hidden.
    // PSWIZB_DISABLEDFINISH also brings Finish forward, greyed.
    if (!(s.flags & PSH_WIZARDHASFINISH)) {
        // Finish takes Next's place while a page offers it.
        bool offersFinish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
        ShowWindow(next, offersFinish ? SW_HIDE : SW_SHOWNA);
        ShowWindow(finish, offersFinish ? SW_SHOWNA : SW_HIDE);
    }
    // Enter goes to Finish only while Finish can be pressed and Next cannot. With both usable,
    // Next stays the default.
    int def = Visible(finish) && IsWindowEnabled(finish) && !(Visible(next) && IsWindowEnabled(next))
                  ? ID_WIZFINISH
                  : ID_WIZNEXT;
    SendMessageW(s.hwnd, DM_SETDEFID, static_cast<WPARAM>(def), 0);
}

// A wizard's button, pressed by a program or the user: only when it shows
// and is enabled, as the user sees it.
bool WizardButtonUsable(Sheet& s, int id) {
    HWND b = GetDlgItem(s.hwnd, id);
    return b && IsWindowVisible(b) && IsWindowEnabled(b);
}

// Carries out a button for both the user's click, through WM_COMMAND, and a program's
// PSM_PRESSBUTTON, so that both obey the same conditions.
void Press(Sheet& s, int button) {
    switch (button) {
        case PSBTN_BACK:
            if (s.Wizard() && WizardButtonUsable(s, ID_WIZBACK)) WizardMove(s, -1);
            break;
        case PSBTN_NEXT:
            if (s.Wizard() && WizardButtonUsable(s, ID_WIZNEXT)) WizardMove(s, 1);
            break;
        case PSBTN_FINISH:
            // On a sheet that is not a wizard, Finish does the same as OK.
            if (s.Wizard()) {
                if (WizardButtonUsable(s, ID_WIZFINISH)) WizardFinish(s);
            } else if (ApplyAll(s, true)) {
                End(s, Outcome(s));
            }
            break;
        case PSBTN_OK:
            if (s.Wizard()) {
                // Enter in a wizard: the default of Finish and Next.
                if (WizardButtonUsable(s, ID_WIZFINISH)) WizardFinish(s);
                else if (WizardButtonUsable(s, ID_WIZNEXT)) WizardMove(s, 1);
            } else if (ApplyAll(s, true)) {
                End(s, Outcome(s));
            }
            break;
        case PSBTN_APPLYNOW:
            // The pages have applied but the sheet stays open, so the current page, which let go
            // in ApplyAll, hears that it is active again.
            if (ApplyAll(s, false) && s.current >= 0) Notify(s, s.current, PSN_SETACTIVE);
            break;
        case PSBTN_CANCEL: Cancel(s, false); break;
        case PSBTN_HELP:
            if (s.current >= 0) Notify(s, s.current, PSN_HELP);
            break;
    }
}

// ---- Pages joining and leaving ----

std::u16string TitleOf(HPROPSHEETPAGE page) {
    PROPSHEETPAGEW* psp = page->psp();
    // A page's own title wins over the caption written in its dialog template.
    if (psp->dwFlags & PSP_USETITLE) return TextOf(psp->hInstance, psp->pszTitle);
    std::u16string caption;
    bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
    PageTemplateInfo(psp->hInstance, indirect ? nullptr : psp->pszTemplate, indirect ? psp->pResource : nullptr,
                     nullptr, &caption);
    return caption;
}

void InsertTab(Sheet& s, int at) {
    // Pages join before the window exists when the sheet starts; Build adds their tabs later.
    if (!s.tabs) return;
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = s.At(at).title.data();
    SendMessageW(s.tabs, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
}

// `at` may run from 0 to the number of pages, the last meaning the end. It serves both the first
// filling of the list and pages added while the sheet is open.
void InsertPage(Sheet& s, int at, HPROPSHEETPAGE page) {
    SheetPage sp;
    sp.page = page;
    sp.title = TitleOf(page);
    s.pages.insert(s.pages.begin() + at, std::move(sp));
    // Keeps the same page current: with page 1 shown, inserting at 1 moves it to 2.
    if (s.current >= at) s.current++;
    InsertTab(s, at);
    SyncTab(s);
}

// Takes a page out of the sheet and destroys it. The page shown gives
// its place to the one after it (or before, when it was the last), which
// hears PSN_SETACTIVE; it cannot refuse to go.
void RemovePage(Sheet& s, int index) {
    bool wasCurrent = index == s.current;
    // Copied before the erase, because window and handle are needed at the end, when the entry is
    // gone.
    SheetPage gone = s.At(index);
    s.pages.erase(s.pages.begin() + index);
    if (s.tabs) SendMessageW(s.tabs, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
    if (wasCurrent) {
        // With no current page, TryShow does not try to hide an entry whose index now means
        // another page.
        s.current = -1;
        // The nearest page that will show, looking forward first.
        bool shown = false;
        // After the erase the following page has taken over this index, so the search forward
        // starts here.
        for (int i = index; !shown && i < s.Count(); i++) shown = TryShow(s, i);
        for (int i = index - 1; !shown && i >= 0; i--) shown = TryShow(s, i);
    } else if (s.current > index) {
        s.current--;
    }
    SyncTab(s);
    // The window goes before the handle, because the page's dialog was given a pointer into the
    // record that the handle owns.
    if (gone.hwnd) DestroyWindow(gone.hwnd);
    DestroyPropertySheetPage(gone.page);
    UpdateApply(s);
}

void SetCaption(Sheet& s, DWORD flags, const std::u16string& text) {
    // With PSH_PROPTITLE, "Display" becomes "Display Properties". The flag comes from the caller,
    // so PSM_SETTITLEW can choose differently from the sheet's start.
    s.caption = (flags & PSH_PROPTITLE) ? text + u" Properties" : text;
    SetWindowTextW(s.hwnd, s.caption.c_str());
}

HWND MakeButton(HWND sheet, int id, LPCWSTR text, DWORD style, int x, int y) {
    return CreateWindowExW(0, WC_BUTTONW, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, kButtonW, kButtonH,
                           sheet, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Sizes the sheet around its largest page and makes the tab control and
// the buttons. A wizard keeps the tab control hidden and its page area
// where the tabs would be.
void Build(Sheet& s) {
    InitCommonControls();
    // No tab stop: Tab cycles through the page shown and the buttons.
    s.tabs = CreateWindowExW(0, WC_TABCONTROLW, u"",
                             WS_CHILD | WS_CLIPSIBLINGS | TCS_TABS | (s.Wizard() ? 0 : WS_VISIBLE), 0, 0,
                             0, 0, s.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PSTABCONTROL)), nullptr,
                             nullptr);
    // The pages were gathered before there was a tab control, so their tabs are added now, in the
    // same order.
    for (int i = 0; i < s.Count(); i++) InsertTab(s, i);
    int right = 0, bottom = 0;
    if (s.Wizard()) {
        s.pageArea = RECT{kMargin, kMargin, kMargin + s.pageSize.cx, kMargin + s.pageSize.cy};
        SetWindowPos(s.tabs, nullptr, s.pageArea.left, s.pageArea.top, s.pageSize.cx, s.pageSize.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        right = s.pageArea.right;
        bottom = s.pageArea.bottom;
    } else {
        // The control's display area is the page area.
        RECT frame{0, 0, s.pageSize.cx, s.pageSize.cy};
        // With TRUE the control works out the outer rectangle needed for a given display area. Its
        // top left corner can turn negative, so the next line keeps the size and moves the corner
        // to the margin.
        SendMessageW(s.tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&frame));
        frame = RECT{kMargin, kMargin, kMargin + frame.right - frame.left, kMargin + frame.bottom - frame.top};
        SetWindowPos(s.tabs, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        s.pageArea = frame;
        // With FALSE the same message goes the other way, from the placed control to the area
        // inside it, still in the sheet's client coordinates.
        SendMessageW(s.tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&s.pageArea));
        right = frame.right;
        bottom = frame.bottom;
    }
    // For a wizard with pages of 300 by 200, right is 307 and bottom 207: the client area is 314
    // wide, the buttons start at 214 and the height is 244.
    int clientW = right + kMargin;
    int buttonsY = bottom + kMargin;
    int clientH = buttonsY + kButtonH + kMargin;

    struct Button {
        int id;
        LPCWSTR text;
        bool sharesPlace;  // put where the one before it is (Finish under Next)
    };
    std::vector<Button> buttons;
    if (s.Wizard()) {
        bool both = (s.flags & PSH_WIZARDHASFINISH) != 0;
        buttons = {{ID_WIZBACK, u"< &Back", false}, {ID_WIZNEXT, u"&Next >", false}, {ID_WIZFINISH, u"Finish", !both},
                   {IDCANCEL, u"Cancel", false}};
    } else {
        buttons = {{IDOK, u"OK", false}, {IDCANCEL, u"Cancel", false}};
        if (!(s.flags & PSH_NOAPPLYNOW)) buttons.push_back({ID_APPLY_NOW, u"&Apply", false});
    }
    if (s.flags & PSH_HASHELP) buttons.push_back({IDHELP, u"Help", false});
    // A button that shares a place adds no width to the row.
    int places = static_cast<int>(std::count_if(buttons.begin(), buttons.end(), [](const Button& b) { return !b.sharesPlace; }));
    // The row ends at the right margin. A width of 314 and three places give 314 - 7 - 243 + 6 =
    // 70, so the buttons stand at 70, 151 and 232, and the last ends at 307.
    int x = clientW - kMargin - places * (kButtonW + kButtonGap) + kButtonGap;
    for (const Button& b : buttons) {
        // Steps back over the button before it; the step forward at the end of the loop then
        // leaves the next button where it would have been.
        if (b.sharesPlace) x -= kButtonW + kButtonGap;
        int def = b.id == (s.Wizard() ? ID_WIZNEXT : IDOK) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        HWND w = MakeButton(s.hwnd, b.id, b.text, static_cast<DWORD>(def), x, buttonsY);
        if (b.id == ID_APPLY_NOW) EnableWindow(w, FALSE);
        // Finish waits under Next until a page offers it through PSM_SETWIZBUTTONS.
        if (b.sharesPlace) ShowWindow(w, SW_HIDE);
        x += kButtonW + kButtonGap;
    }
    SendMessageW(s.hwnd, DM_SETDEFID, static_cast<WPARAM>(s.Wizard() ? ID_WIZNEXT : IDOK), 0);
    // The frame stays what the window has now.
    RECT wr{}, cr{};
    GetWindowRect(s.hwnd, &wr);
    GetClientRect(s.hwnd, &cr);
    // The client rectangle starts at 0, so its right and bottom are its size, and the difference
    // from the window rectangle is what the frame takes.
    int cx = clientW + (wr.right - wr.left) - cr.right, cy = clientH + (wr.bottom - wr.top) - cr.bottom;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SetWindowPos(s.hwnd, nullptr, area.left + (area.right - area.left - cx) / 2,
                 area.top + (area.bottom - area.top - cy) / 2, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Destroys the handles and empties the list, so that a second call finds nothing left to destroy.
void ReleasePages(Sheet& s) {
    for (auto& p : s.pages) DestroyPropertySheetPage(p.page);
    s.pages.clear();
    s.current = -1;
}

// The tab control's notifications: leaving asks the page shown, the new
// tab's page is then shown (or the tab put back).
LRESULT TabNotify(Sheet& s, const NMHDR& n) {
    switch (n.code) {
        // TRUE tells the control to keep its selection, so a page that refuses to be left also
        // keeps its tab.
        case TCN_SELCHANGING: return MayLeave(s) ? FALSE : TRUE;
        case TCN_SELCHANGE: {
            int to = static_cast<int>(SendMessageW(s.tabs, TCM_GETCURSEL, 0, 0));
            // Enter rather than Select, because TCN_SELCHANGING has already asked the old page and
            // it must not be asked twice.
            if (to != s.current) Enter(s, to);
            return 0;
        }
    }
    return 0;
}

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Sheet* s = msg == WM_INITDIALOG ? reinterpret_cast<Sheet*>(lParam)
                                    : reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG or after WM_NCDESTROY find no record and are left
    // to the dialog's default handling.
    if (!s) return FALSE;
    // A dialog procedure's return value only says whether the message was handled; the value for
    // the sender goes through DWLP_MSGRESULT.
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
        case WM_INITDIALOG:
            s->hwnd = hwnd;
            // Stored before Build, so that notifications raised while the controls are made
            // already find the sheet.
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
            Build(*s);
            SetWindowTextW(hwnd, s->caption.c_str());
            return FALSE;
        case WM_COMMAND:
            // Controls also report events other than clicks. A command without a control handle is
            // accepted whatever its code.
            if (lParam && HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK: Press(*s, PSBTN_OK); return TRUE;
                case IDCANCEL: Press(*s, PSBTN_CANCEL); return TRUE;
                case ID_APPLY_NOW: Press(*s, PSBTN_APPLYNOW); return TRUE;
                case IDHELP: Press(*s, PSBTN_HELP); return TRUE;
                case ID_WIZBACK: Press(*s, PSBTN_BACK); return TRUE;
                case ID_WIZNEXT: Press(*s, PSBTN_NEXT); return TRUE;
                case ID_WIZFINISH: Press(*s, PSBTN_FINISH); return TRUE;
            }
            return FALSE;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<const NMHDR*>(lParam);
            if (!n || !s->tabs || n->hwndFrom != s->tabs) return FALSE;
            return answer(TabNotify(*s, *n));
        }
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam for itself, so they are masked off
            // before the comparison.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                Cancel(*s, true);
                return TRUE;
            }
            return FALSE;
        // The last message of the window: the pages are released here, after their windows have
        // gone. A modal record stays with PropertySheetW, which may still read the result.
        case WM_NCDESTROY: {
            ReleasePages(*s);
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            if (s->modeless) delete s;
            return FALSE;
        }
        case PSM_SETCURSEL: {
            int index = static_cast<int>(wParam);
            // A page handle in lParam takes precedence over the index in wParam; an unknown handle
            // gives -1, which Select refuses.
            if (lParam) index = IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam));
            return answer(Select(*s, index));
        }
        case PSM_SETCURSELID: return answer(Select(*s, IndexOfId(*s, lParam)));
        case PSM_REMOVEPAGE: {
            int index = static_cast<int>(wParam);
            if (lParam) index = IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam));
            if (index < 0 || index >= s->Count()) return answer(FALSE);
            RemovePage(*s, index);
            return answer(TRUE);
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            int i = IndexOfWindow(*s, reinterpret_cast<HWND>(wParam));
            if (i < 0) return answer(FALSE);
            s->At(i).changed = msg == PSM_CHANGED;
            UpdateApply(*s);
            return answer(TRUE);
        }
        // ID_PSREBOOTSYSTEM is the greater of the two values, so a later request for a mere
        // restart does not weaken a reboot already asked for.
        case PSM_RESTARTWINDOWS: s->restart = std::max<INT_PTR>(s->restart, ID_PSRESTARTWINDOWS); return answer(0);
        case PSM_REBOOTSYSTEM: s->restart = ID_PSREBOOTSYSTEM; return answer(0);
        case PSM_CANCELTOCLOSE:
            if (HWND c = GetDlgItem(hwnd, IDCANCEL)) SetWindowTextW(c, u"Close");
            if (HWND ok = GetDlgItem(hwnd, IDOK)) EnableWindow(ok, FALSE);
            return answer(0);
        case PSM_QUERYSIBLINGS:
            // Pages are asked in order until one answers with something other than 0. The size is
            // read on each turn, as a page may change the list while it answers.
            for (size_t i = 0; i < s->pages.size(); i++)
                if (HWND page = s->pages[i].hwnd)
                    if (LRESULT r = SendMessageW(page, PSM_QUERYSIBLINGS, wParam, lParam)) return answer(r);
            return answer(0);
        case PSM_APPLY: return answer(ApplyAll(*s, false));
        case PSM_PRESSBUTTON: Press(*s, static_cast<int>(wParam)); return answer(0);
        case PSM_SETWIZBUTTONS:
            if (s->Wizard()) SetWizardButtons(*s, static_cast<DWORD>(lParam));
            return answer(0);
        case PSM_ADDPAGE:
        case PSM_INSERTPAGE: {
            auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
            // A page already in the sheet is refused, since two entries would both own the same
            // handle.
            if (!IsLivePage(page) || IndexOfPage(*s, page) >= 0) return answer(FALSE);
            int at = s->Count();
            if (msg == PSM_INSERTPAGE) {
                // After the page of that handle, or at that index.
                int after = IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(wParam));
                if (after >= 0) at = after + 1;
                else if (wParam <= s->pages.size()) at = static_cast<int>(wParam);
                else return answer(FALSE);
            }
            InsertPage(*s, at, page);
            return answer(TRUE);
        }
        case PSM_GETTABCONTROL: return answer(reinterpret_cast<LRESULT>(s->tabs));
        case PSM_ISDIALOGMESSAGE: {
            auto* m = reinterpret_cast<MSG*>(lParam);
            if (!m) return answer(FALSE);
            return answer(IsDialogMessageW(hwnd, m));
        }
        case PSM_GETCURRENTPAGEHWND:
            // A null answer after the end is the sign for a modeless sheet's program to destroy
            // the window.
            return answer(s->ended || s->current < 0 ? 0 : reinterpret_cast<LRESULT>(s->At(s->current).hwnd));
        case PSM_SETTITLEW: SetCaption(*s, static_cast<DWORD>(wParam), TextOf(nullptr, reinterpret_cast<LPCWSTR>(lParam))); return answer(0);
        case PSM_HWNDTOINDEX: return answer(IndexOfWindow(*s, reinterpret_cast<HWND>(wParam)));
        case PSM_INDEXTOHWND:
            // wParam is unsigned, so a negative index turns into a huge one and fails the same
            // test.
            return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam].hwnd) : 0);
        case PSM_PAGETOINDEX: return answer(IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam)));
        case PSM_INDEXTOPAGE:
            return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam].page) : 0);
        case PSM_IDTOINDEX: return answer(IndexOfId(*s, lParam));
        case PSM_INDEXTOID: return answer(wParam < s->pages.size() ? IdOf(s->pages[wParam]) : 0);
        // -1 says that the sheet is still running, which a result of 0 for Cancel could not
        // express.
        case PSM_GETRESULT: return answer(s->ended ? s->result : -1);
    }
    return FALSE;
}

// An empty dialog template: the sheet makes its children itself.
std::vector<WORD> SheetTemplate() {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CONTEXTHELP;
    // The three extra words, all zero, stand for no menu, the default dialog class and an empty
    // title. The style lacks WS_VISIBLE, so the sheet stays hidden until its first page is ready.
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    DLGTEMPLATE head{};
    head.style = style;
    std::memcpy(t.data(), &head, sizeof head);
    return t;
}

}  // namespace

// ---- Pages ----

HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) {
    // dwSize decides how many bytes are copied from the caller, so it is bounded on both sides. A
    // record may be longer than the structure, with the page's own data behind it.
    if (!psp || psp->dwSize < PROPSHEETPAGEW_V1_SIZE || psp->dwSize > 0x100000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* page = new (std::nothrow) _PSP;
    if (!page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Rounds up to whole cells: with cells of 16 bytes, a dwSize of 100 takes 7 cells, 112 bytes.
    size_t cells = (psp->dwSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    page->storage.reset(new (std::nothrow) std::max_align_t[cells]);
    if (!page->storage) {
        delete page;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memset(page->storage.get(), 0, cells * sizeof(std::max_align_t));
    std::memcpy(page->storage.get(), psp, psp->dwSize);
    PROPSHEETPAGEW* copy = page->psp();
    if (copy->dwSize < sizeof(PROPSHEETPAGEW)) {
        // Fields an older record lacks read as absent.
        copy->pszHeaderTitle = copy->pszHeaderSubTitle = nullptr;
    }
    {
        std::lock_guard lock(g_pagesLock);
        LivePages().insert(page);
    }
    if ((copy->dwFlags & PSP_USEREFPARENT) && copy->pcRefParent) ++*copy->pcRefParent;
    // The callback is given the copy, the same address that PSPCB_CREATE and PSPCB_RELEASE pass
    // later.
    if ((copy->dwFlags & PSP_USECALLBACK) && copy->pfnCallback) copy->pfnCallback(nullptr, PSPCB_ADDREF, copy);
    return page;
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    {
        std::lock_guard lock(g_pagesLock);
        // Erasing both checks the handle and claims it: of two calls for one page, the second
        // finds nothing and fails before touching the record.
        if (!page || !LivePages().erase(page)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    PROPSHEETPAGEW* psp = page->psp();
    // Runs while the record is still whole and before the parent's count drops, so the callback
    // can use both.
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
    // A count already at 0 is left alone rather than wrapped round.
    if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent && *psp->pcRefParent) --*psp->pcRefParent;
    delete page;
    return TRUE;
}

// ---- The sheet ----

INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW h) {
    // ppsp and phpage are alternatives chosen by PSH_PROPSHEETPAGE; the one that applies must not
    // be null.
    if (!h || h->dwSize < PROPSHEETHEADERW_V1_SIZE || h->nPages == 0 || h->nPages > 1000 ||
        !(h->dwFlags & PSH_PROPSHEETPAGE ? (void*)h->ppsp : (void*)h->phpage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto owned = std::make_unique<Sheet>();
    Sheet& s = *owned;
    s.flags = h->dwFlags;
    s.modeless = (h->dwFlags & PSH_MODELESS) != 0;
    s.callback = (h->dwFlags & PSH_USECALLBACK) ? h->pfnCallback : nullptr;

    // The sheet owns every page from here on, also when it fails.
    std::vector<HPROPSHEETPAGE> pages;
    bool bad = false;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
        // The records stand one behind the other, each as long as its own dwSize says, so the walk
        // goes by bytes: after a record of 120 bytes the next begins at 120, whatever the
        // structure's size.
        auto* p = reinterpret_cast<const BYTE*>(h->ppsp);
        for (UINT i = 0; i < h->nPages; i++) {
            auto* psp = reinterpret_cast<LPCPROPSHEETPAGEW>(p);
            HPROPSHEETPAGE page = CreatePropertySheetPageW(psp);
            if (!page) {
                bad = true;
                // The size of a refused record cannot be used to find the next one, so the walk
                // ends here.
                break;
            }
            pages.push_back(page);
            p += psp->dwSize;
        }
    } else {
        // Goes on after a bad handle, so that the good ones behind it are collected too and `fail`
        // can destroy them.
        for (UINT i = 0; i < h->nPages; i++) {
            if (IsLivePage(h->phpage[i]))
                pages.push_back(h->phpage[i]);
            else
                bad = true;
        }
    }
    auto fail = [&](DWORD error) -> INT_PTR {
        for (HPROPSHEETPAGE p : pages) DestroyPropertySheetPage(p);
        // Set after the pages are destroyed, as their release callbacks could change the last
        // error.
        SetLastError(error);
        return -1;
    };
    if (bad) return fail(ERROR_INVALID_PARAMETER);

    // The page area fits the largest page.
    for (HPROPSHEETPAGE page : pages) {
        PROPSHEETPAGEW* psp = page->psp();
        bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
        SIZE size{};
        // A page whose template cannot be read adds nothing to the size but still joins the sheet.
        if (PageTemplateInfo(psp->hInstance, indirect ? nullptr : psp->pszTemplate,
                             indirect ? psp->pResource : nullptr, &size, nullptr)) {
            s.pageSize.cx = std::max(s.pageSize.cx, size.cx);
            s.pageSize.cy = std::max(s.pageSize.cy, size.cy);
        }
        InsertPage(s, s.Count(), page);
    }
    // The handles now belong to the sheet's list, and ReleasePages sees to them.
    pages.clear();

    std::u16string caption = TextOf(h->hInstance, h->pszCaption);
    s.caption = (h->dwFlags & PSH_PROPTITLE) ? caption + u" Properties" : caption;

    // Whichever child was named, the owner is its top-level window, since that is the one to
    // disable.
    HWND owner = h->hwndParent && IsWindow(h->hwndParent) ? GetAncestor(h->hwndParent, GA_ROOT) : nullptr;
    std::vector<WORD> tmpl = SheetTemplate();
    // The callback sees the template before the dialog is made from it, so changes it makes there
    // take effect.
    if (s.callback) s.callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(tmpl.data()));
    HWND sheet = CreateDialogIndirectParamW(h->hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), owner,
                                            SheetProc, reinterpret_cast<LPARAM>(&s));
    if (!sheet) {
        ReleasePages(s);
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }

    int start = 0;
    if (h->dwFlags & PSH_USEPSTARTPAGE) {
        // The titles are compared in full. The loop runs to the end, so the last of several equal
        // titles wins, and page 0 is kept when none matches.
        std::u16string want = TextOf(h->hInstance, h->pStartPage);
        for (size_t i = 0; i < s.pages.size(); i++)
            if (s.pages[i].title == want) start = static_cast<int>(i);
    } else if (h->nStartPage < s.pages.size()) {
        start = static_cast<int>(h->nStartPage);
    }
    bool shown = Select(s, start);
    // If the wanted page cannot be made or refuses, the others are tried from the first on.
    for (int i = 0; !shown && i < static_cast<int>(s.pages.size()); i++) shown = Select(s, i);
    if (!shown) {
        DestroyWindow(sheet);
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    if (s.callback) s.callback(sheet, PSCB_INITIALIZED, 0);

    if (s.modeless) {
        owned.release();  // freed with the window
        ShowWindow(sheet, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(sheet);
    }

    // Remembered so that an owner the caller had disabled itself is not enabled at the end.
    bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) EnableWindow(owner, FALSE);
    ShowWindow(sheet, SW_SHOWNORMAL);
    SetActiveWindow(sheet);
    // FocusPage passes over controls that do not show, and the sheet was still hidden when the
    // page was selected, so the focus is set again now.
    if (s.current >= 0) FocusPage(s.pages[static_cast<size_t>(s.current)].hwnd);
    auto info = DialogOf(sheet);
    RunModalLoop(sheet, [&] { return s.ended || (info && info->ended); });
    // The owner is enabled and activated before the sheet is destroyed, so that the activation
    // goes to it and not to some other window.
    if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    // Given up on by the scripted user without the pages agreeing: cancelled.
    INT_PTR result = s.ended ? s.result : Outcome(s);
    if (IsWindow(sheet)) DestroyWindow(sheet);
    return result;
}

// ---- The scripted user at a property sheet ----

namespace plat::user::script {

bool IsPropertySheet(HWND sheet) { return SheetOf(sheet) != nullptr; }

// Titles in tab order, for wizards too; a window that is not a sheet gives an empty list.
std::vector<std::u16string> SheetPages(HWND sheet) {
    std::vector<std::u16string> out;
    if (Sheet* s = SheetOf(sheet))
        for (auto& p : s->pages) out.push_back(p.title);
    return out;
}

HWND CurrentPage(HWND sheet) {
    Sheet* s = SheetOf(sheet);
    if (!s || s->current < 0) return nullptr;
    return s->pages[static_cast<size_t>(s->current)].hwnd;
}

// Goes through the tab control instead of calling Select, so the pages are asked as they would be
// for a user. True means that the page is really the one shown afterwards.
bool ActivatePage(HWND sheet, int index) {
    Sheet* s = SheetOf(sheet);
    if (!s || index < 0 || index >= s->Count() || !ChooseTab(s->tabs, index)) return false;
    // The pages' handlers may have closed the sheet, so the record is looked up again instead of
    // using the old pointer.
    s = SheetOf(sheet);
    return s && s->current == index;
}

// Where several pages share a title, the first one is tried.
bool ActivatePage(HWND sheet, std::u16string_view title) {
    auto titles = SheetPages(sheet);
    for (size_t i = 0; i < titles.size(); i++)
        if (titles[i] == title) return ActivatePage(sheet, static_cast<int>(i));
    return false;
}

// Clicks the real button, so one that the sheet lacks, such as Apply in a wizard, gives false. An
// unknown code leaves the id at 0 and gives false as well.
bool PressSheetButton(HWND sheet, int button) {
    if (!SheetOf(sheet)) return false;
    int id = 0;
    switch (button) {
        case PSBTN_OK: id = IDOK; break;
        case PSBTN_CANCEL: id = IDCANCEL; break;
        case PSBTN_APPLYNOW: id = ID_APPLY_NOW; break;
        case PSBTN_HELP: id = IDHELP; break;
        case PSBTN_BACK: id = ID_WIZBACK; break;
        case PSBTN_NEXT: id = ID_WIZNEXT; break;
        case PSBTN_FINISH: id = ID_WIZFINISH; break;
    }
    HWND b = id ? GetDlgItem(sheet, id) : nullptr;
    return b && Click(b);
}

}  // namespace plat::user::script
