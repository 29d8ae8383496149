// Property sheets driven by the scripted user: pages made on first use,
// the notifications and their answers, OK, Cancel and Apply, the tab
// control, pages removed while the sheet is open, and wizards.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "page_ids.h"
#include "plat/scripted_user.h"
#include "windows.h"
#include "win/commctrl.h"
#include "win/prsht.h"

namespace script = plat::user::script;

namespace {

// A page record with the caller's own data after it (as a page library
// keeps its context there).
struct PageWithData {
    // Has to stay the first member: the address of psp is then also the address of the whole
    // record, and tail lies within the dwSize bytes that start there.
    PROPSHEETPAGEW psp;
    // Room for "tail", one digit and the terminator, 6 of the 8 bytes; a number of more than three
    // digits would be cut short.
    char tail[8];
};

// What a page saw, as "<page>:<event>" (INIT, SETACTIVE, KILLACTIVE,
// APPLY(ok)/APPLY, RESET, QUERYCANCEL, HELP).
std::vector<std::string> g_events;
// Answers the pages give, by "<page>:<event>" (once each; then 0).
std::map<std::string, LRESULT> g_answers;
// Wizard buttons each page offers when it is shown (PSM_SETWIZBUTTONS).
std::map<int, DWORD> g_wizButtons;
// The record each page got with WM_INITDIALOG.
std::map<int, const PROPSHEETPAGEW*> g_initRecords;
// The caller's own data found after that record.
std::map<int, std::string> g_initTails;

// The page's number is its lParam.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    // Files what the page was given under its number, then turns each later notification into an
    // event string and looks up the answer the test prepared for it.
    if (msg == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        // Later messages do not bring the record, so the number is kept in the window for building
        // the event keys.
        SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
        // This points into the sheet's copy of the record. The tests compare the address after the
        // sheet has closed but must not read through it then.
        g_initRecords[static_cast<int>(psp->lParam)] = psp;
        g_initTails[static_cast<int>(psp->lParam)] =
            reinterpret_cast<const char*>(psp) + offsetof(struct PageWithData, tail);
        g_events.push_back(std::to_string(psp->lParam) + ":INIT");
        return TRUE;
    }
    if (msg != WM_NOTIFY) return FALSE;
    // PSHNOTIFY begins with the NMHDR, so hdr.code can be read first; the lParam after it is
    // looked at just for PSN_APPLY.
    auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    std::string name;
    switch (n->hdr.code) {
        case PSN_SETACTIVE: name = "SETACTIVE"; break;
        case PSN_KILLACTIVE: name = "KILLACTIVE"; break;
        // The lParam of PSN_APPLY is nonzero when the sheet is closing through OK and zero for the
        // Apply button, which keeps the sheet open.
        case PSN_APPLY: name = n->lParam ? "APPLY(ok)" : "APPLY"; break;
        case PSN_RESET: name = "RESET"; break;
        case PSN_QUERYCANCEL: name = "QUERYCANCEL"; break;
        case PSN_HELP: name = "HELP"; break;
        case PSN_WIZBACK: name = "WIZBACK"; break;
        case PSN_WIZNEXT: name = "WIZNEXT"; break;
        case PSN_WIZFINISH: name = "WIZFINISH"; break;
        // Other notifications are neither recorded nor answered, so they cannot disturb the exact
        // event lists the tests compare.
        default: return FALSE;
    }
    EXPECT_EQ(n->hdr.hwndFrom, GetParent(page));
    std::string key = std::to_string(GetWindowLongPtrW(page, DWLP_USER)) + ":" + name;
    g_events.push_back(key);
    LRESULT answer = 0;
    // An answer is erased as it is given, so a refusal happens once. With "2:QUERYCANCEL" set to
    // TRUE, the first Cancel is refused and the second finds no entry, gets 0 and closes the
    // sheet.
    if (auto it = g_answers.find(key); it != g_answers.end()) {
        answer = it->second;
        g_answers.erase(it);
    }
    // The macro posts its message, so the buttons change only when the sheet next handles
    // messages. A test that reads or presses them in the same step has to pump first.
    if (auto it = g_wizButtons.find(static_cast<int>(GetWindowLongPtrW(page, DWLP_USER)));
        n->hdr.code == PSN_SETACTIVE && it != g_wizButtons.end())
        PropSheet_SetWizButtons(GetParent(page), it->second);
    // The sheet reads the answer from DWLP_MSGRESULT; returning the answer itself from the dialog
    // procedure would not deliver it.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
    return TRUE;
}

// Builds a record whose number serves as the page's name in events, answers and tail. Without
// PSP_USETITLE the title is ignored and the tab takes the caption of the dialog template.
PageWithData Page(int number, int dialog, DWORD flags = 0, LPCWSTR title = nullptr) {
    PageWithData p{};
    // The size counts the tail too. That makes the sheet copy it along with the record, and makes
    // an array of these records step correctly from one page to the next.
    p.psp.dwSize = sizeof p;
    p.psp.dwFlags = flags;
    p.psp.hInstance = nullptr;
    p.psp.pszTemplate = MAKEINTRESOURCEW(dialog);
    p.psp.pszTitle = title;
    p.psp.pfnDlgProc = PageProc;
    p.psp.lParam = number;
    std::snprintf(p.tail, sizeof p.tail, "tail%d", number);
    return p;
}

class PropSheetTest : public ::testing::Test {
protected:
    // The tests that loop over a table also call this between cases, so whatever state PageProc
    // shares with the tests has to be cleared here, or one case would see the events and unused
    // answers of another.
    void SetUp() override {
        script::Reset();
        g_events.clear();
        g_answers.clear();
        g_wizButtons.clear();
        g_initRecords.clear();
        g_initTails.clear();
    }
    void TearDown() override { script::Reset(); }

    // General (1) and Paper (2, titled from a string id) pages.
    INT_PTR Run(DWORD flags = 0, UINT start = 0) {
        // The records are members rather than locals so that a test can still compare their
        // addresses with g_initRecords after the sheet has closed.
        pages_[0] = Page(1, IDD_PAGE_GENERAL);
        pages_[1] = Page(2, IDD_PAGE_PAPER, PSP_USETITLE | PSP_HASHELP, MAKEINTRESOURCEW(IDS_PAPER_TITLE));
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        // PSH_PROPSHEETPAGE says that ppsp holds an array of page records. Without it the same
        // union member would be read as an array of page handles.
        h.dwFlags = PSH_PROPSHEETPAGE | flags;
        h.pszCaption = u"Printer";
        h.nPages = 2;
        h.nStartPage = start;
        h.ppsp = &pages_[0].psp;
        // Returns once the sheet is closed: positive when changes were saved, 0 when it was
        // cancelled, -1 when it could not be shown. Scripts therefore have to be queued before Run
        // is called.
        return PropertySheetW(&h);
    }
    PageWithData pages_[2];
};

TEST_F(PropSheetTest, PagesAreMadeOnFirstUseAndOkAppliesEveryMadePage) {
    HWND sheet = nullptr;
    bool secondMadeEarly = true;
    std::u16string caption;
    script::Then([&](HWND top) {
        sheet = top;
        ASSERT_TRUE(script::IsPropertySheet(top));
        caption = script::Text(top);
        EXPECT_EQ(script::SheetPages(top), (std::vector<std::u16string>{u"General", u"Paper"}));
        // PSM_INDEXTOHWND answers 0 for a page whose window has not been made, so this probes the
        // second page without causing it to be made.
        secondMadeEarly = SendMessageW(top, PSM_INDEXTOHWND, 1, 0) != 0;
        // The first page's first tab stop has the focus: type into it.
        script::Type(u"Ann");
    });
    script::Then([&](HWND top) {
        // The text is read in a step of its own, which gives the sheet the chance to handle the
        // typed keys in between.
        EXPECT_EQ(script::Text(GetDlgItem(script::CurrentPage(top), IDC_OWNER)), u"Ann");
        EXPECT_TRUE(script::ActivatePage(top, u"Paper"));
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_OK));
    });
    EXPECT_EQ(Run(PSH_PROPTITLE), 1);

    EXPECT_EQ(caption, u"Printer Properties");
    EXPECT_FALSE(secondMadeEarly);
    EXPECT_FALSE(IsWindow(sheet));
    // OK first asks the page shown to let go, then applies in page order. That is why 2:KILLACTIVE
    // stands before 1:APPLY(ok), although page 1 left the screen long before.
    EXPECT_EQ(g_events, (std::vector<std::string>{"1:INIT", "1:SETACTIVE", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE",
                                                  "2:KILLACTIVE", "1:APPLY(ok)", "2:APPLY(ok)"}));
    // WM_INITDIALOG carried the sheet's copy of the whole record, the
    // caller's own data included.
    ASSERT_TRUE(g_initRecords.count(2));
    // A different address proves the page was handed a copy and not the caller's record; the tail
    // checked next proves the copy is dwSize bytes long.
    EXPECT_NE(g_initRecords[2], &pages_[1].psp);
    EXPECT_EQ(g_initTails[2], "tail2");
    EXPECT_TRUE(script::GaveUpOn().empty());
}

TEST_F(PropSheetTest, CancelAsksTheCurrentPageThenResetsEveryMadePage) {
    g_answers["2:QUERYCANCEL"] = TRUE;  // the first Cancel is refused
    std::vector<std::string> seenInside;
    script::Then([&](HWND top) {
        EXPECT_TRUE(script::ActivatePage(top, 1));
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_CANCEL));
    });
    script::Then([&](HWND top) {
        seenInside = g_events;
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_CANCEL));
    });
    EXPECT_EQ(Run(), 0);
    // The second step saw nothing after the query, neither a RESET nor a new SETACTIVE: a refused
    // Cancel leaves the sheet as it was.
    EXPECT_EQ(seenInside.back(), "2:QUERYCANCEL");
    EXPECT_EQ(g_events, (std::vector<std::string>{"1:INIT", "1:SETACTIVE", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE",
                                                  "2:QUERYCANCEL", "2:QUERYCANCEL", "1:RESET", "2:RESET"}));
}

TEST_F(PropSheetTest, ApplyFollowsChangesAndAnAppliedSheetReportsChangesEvenWhenCancelled) {
    // Each flag starts at the opposite of what is expected, so a script that never ran cannot
    // pass.
    bool enabledAtStart = true, enabledAfterChange = false, enabledAfterUnchange = true, enabledAfterApply = true;
    script::Then([&](HWND top) {
        HWND apply = GetDlgItem(top, ID_APPLY_NOW);
        HWND page = script::CurrentPage(top);
        enabledAtStart = script::Enabled(apply);
        PropSheet_Changed(top, page);
        enabledAfterChange = script::Enabled(apply);
        PropSheet_UnChanged(top, page);
        enabledAfterUnchange = script::Enabled(apply);
        // The refused press also matters for the event list: had the click gone through, a second
        // round of KILLACTIVE and APPLY would appear there.
        EXPECT_FALSE(script::PressSheetButton(top, PSBTN_APPLYNOW));  // disabled: no click
        PropSheet_Changed(top, page);
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_APPLYNOW));
        enabledAfterApply = script::Enabled(apply);
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_CANCEL));
    });
    // The sheet is closed with Cancel, yet the answer is 1 and not 0, because changes were already
    // saved by Apply and the caller has to know.
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(enabledAtStart);
    EXPECT_TRUE(enabledAfterChange);
    EXPECT_FALSE(enabledAfterUnchange);
    EXPECT_FALSE(enabledAfterApply);
    // Apply lets the page go, applies (not as OK), and shows it again.
    EXPECT_EQ(g_events, (std::vector<std::string>{"1:INIT", "1:SETACTIVE", "1:KILLACTIVE", "1:APPLY", "1:SETACTIVE",
                                                  "1:QUERYCANCEL", "1:RESET"}));
}

TEST_F(PropSheetTest, PagesRefusingKeepTheSheetWhereItWas) {
    struct Case {
        const char* name;
        std::map<std::string, LRESULT> answers;
        std::function<void(HWND)> act;  // after page 2 was made and page 1 is shown again
        int pageShownAfter;             // 0-based
        bool sheetStillOpen;
    };
    // The result of the press is ignored, since the same action serves both the cases where the
    // sheet stays open and the one where it closes.
    auto ok = [](HWND top) { script::PressSheetButton(top, PSBTN_OK); };
    auto toPaper = [](HWND top) { script::ActivatePage(top, 1); };
    std::vector<Case> cases{
        {"leaving refused", {{"1:KILLACTIVE", TRUE}}, toPaper, 0, true},
        {"entering refused", {{"2:SETACTIVE", -1}}, toPaper, 0, true},
        {"OK refused by the page shown", {{"1:KILLACTIVE", TRUE}}, ok, 0, true},
        {"apply invalid on another page shows it", {{"2:APPLY(ok)", PSNRET_INVALID}}, ok, 1, true},
        {"apply invalid without changing page", {{"2:APPLY(ok)", PSNRET_INVALID_NOCHANGEPAGE}}, ok, 0, true},
        {"nothing refused", {}, ok, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // -2 stands apart from the -1 that a failed window lookup gives, so a script that never
        // ran can be told from a page that was not found.
        int shown = -2;
        bool open = false;
        script::Then([&](HWND top) {
            // Page 2 is visited first so that its window exists; a page never made is not asked to
            // apply, and the two "2:APPLY(ok)" cases would refuse nothing.
            ASSERT_TRUE(script::ActivatePage(top, 1));
            ASSERT_TRUE(script::ActivatePage(top, 0));
            // The answers go in only after both page changes. Set earlier, they would be used up
            // by those moves: the switch to page 2 would already spend "1:KILLACTIVE".
            g_answers = c.answers;
            c.act(top);
            // PSM_GETRESULT gives -1 while the sheet has no result yet. The window alone is not
            // enough to go by, as it can outlive the press of OK within this step.
            open = IsWindow(top) && SendMessageW(top, PSM_GETRESULT, 0, 0) == -1;
            HWND current = script::CurrentPage(top);
            shown = static_cast<int>(SendMessageW(top, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(current), 0));
            // The tab control shows the page shown, also after a refusal.
            if (open) {
                EXPECT_EQ(TabCtrl_GetCurSel(PropSheet_GetTabControl(top)), shown);
            }
            // A sheet still open has to be closed here, or Run would not return. The prepared
            // refusal is spent by now, so Cancel goes through.
            if (open) script::PressSheetButton(top, PSBTN_CANCEL);
        });
        Run();
        EXPECT_EQ(open, c.sheetStillOpen);
        if (c.sheetStillOpen) {
            EXPECT_EQ(shown, c.pageShownAfter);
        }
        EXPECT_TRUE(script::GaveUpOn().empty());
    }
}

TEST_F(PropSheetTest, HelpButtonFollowsThePageAndStartPageIsHonoured) {
    bool helpOnPaper = false, helpOnGeneral = true;
    script::Then([&](HWND top) {
        // The start index 1 means the second page, because indexes count from 0 while the pages
        // are numbered from 1.
        EXPECT_EQ(SendMessageW(top, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(script::CurrentPage(top)), 0), 1);
        helpOnPaper = script::Enabled(GetDlgItem(top, IDHELP));
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_HELP));
        script::ActivatePage(top, 0);
        helpOnGeneral = script::Enabled(GetDlgItem(top, IDHELP));
        EXPECT_FALSE(script::PressSheetButton(top, PSBTN_HELP));
        EXPECT_EQ(GetDlgItem(top, ID_APPLY_NOW), nullptr);  // PSH_NOAPPLYNOW
        script::PressSheetButton(top, PSBTN_CANCEL);
    });
    EXPECT_EQ(Run(PSH_HASHELP | PSH_NOAPPLYNOW, 1), 0);
    EXPECT_TRUE(helpOnPaper);
    EXPECT_FALSE(helpOnGeneral);
    // Help is pressed twice but counted once: the press on General, where the button is disabled,
    // must not reach a page.
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "2:HELP"), 1);
    // Page 1 would come first if the sheet made its pages in order; starting at Paper makes
    // General only when it is visited.
    EXPECT_EQ(g_events.front(), "2:INIT");
}

TEST_F(PropSheetTest, TheSheetFitsItsLargestPage) {
    RECT sheetSmall{}, sheetBig{};
    // Only queues the script, so it has to be called before the sheet it measures is run. The
    // pointer is captured by value because the parameter is gone by the time the script runs.
    auto measure = [](RECT* out) {
        script::Then([out](HWND top) {
            GetClientRect(top, out);
            script::PressSheetButton(top, PSBTN_CANCEL);
        });
    };
    measure(&sheetSmall);
    Run();
    PageWithData pages[2] = {Page(1, IDD_PAGE_GENERAL), Page(3, IDD_PAGE_BIG)};
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE;
    h.nPages = 2;
    h.ppsp = &pages[0].psp;
    measure(&sheetBig);
    PropertySheetW(&h);
    // 260 x 160 dialog units are 390 x 260 pixels.
    EXPECT_GE(sheetBig.right, 390);
    // With base units of 6 by 13, the width is 260 * 6 / 4 = 390 and the height 160 * 13 / 8 =
    // 260. These are lower bounds, since tabs, buttons and margins come on top of the page.
    EXPECT_GE(sheetBig.bottom, 260);
    EXPECT_GT(sheetBig.right, sheetSmall.right);
}

// Page callbacks and the parent's reference count follow a page's life.
std::vector<UINT> g_callbacks;
// The answer counts for PSPCB_CREATE, where 0 stops the page from being made; for PSPCB_ADDREF and
// PSPCB_RELEASE it is ignored, so page 99 still gets a handle.
UINT CALLBACK PageCallback(HWND, UINT msg, PROPSHEETPAGEW* psp) {
    g_callbacks.push_back(msg);
    return psp->lParam != 99;  // page 99 refuses to be made
}

TEST_F(PropSheetTest, PageHandlesCallbacksAndBadInput) {
    g_callbacks.clear();
    UINT refs = 0;
    PageWithData p = Page(1, IDD_PAGE_GENERAL, PSP_USECALLBACK | PSP_USEREFPARENT);
    p.psp.pfnCallback = PageCallback;
    // With PSP_USEREFPARENT the counter goes up when the page handle is created and down when it
    // is destroyed, which makes it a count of the page handles alive.
    p.psp.pcRefParent = &refs;
    HPROPSHEETPAGE unused = CreatePropertySheetPageW(&p.psp);
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(refs, 1u);
    EXPECT_TRUE(DestroyPropertySheetPage(unused));
    EXPECT_EQ(refs, 0u);
    // A destroyed handle must be recognised as such: the second call fails with an error, and
    // neither the counter nor the callback list may move again.
    EXPECT_FALSE(DestroyPropertySheetPage(unused));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // There is no PSPCB_CREATE in between, because that is sent when a page's window is about to
    // be made, and this page was never shown.
    EXPECT_EQ(g_callbacks, (std::vector<UINT>{PSPCB_ADDREF, PSPCB_RELEASE}));

    // By handle: a page refusing PSPCB_CREATE is skipped for the next one.
    g_callbacks.clear();
    PageWithData refusing = Page(99, IDD_PAGE_GENERAL, PSP_USECALLBACK);
    refusing.psp.pfnCallback = PageCallback;
    // p can be used again although its first handle is gone, since each handle has its own copy of
    // the record. Only p counts references, so two handles give a count of 1.
    HPROPSHEETPAGE handles[2] = {CreatePropertySheetPageW(&refusing.psp), CreatePropertySheetPageW(&p.psp)};
    EXPECT_EQ(refs, 1u);
    script::Then([&](HWND top) {
        // The sheet starts at index 0, whose page refuses to be made, and so ends up at index 1.
        // The refusing page keeps its place in the numbering.
        EXPECT_EQ(SendMessageW(top, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(script::CurrentPage(top)), 0), 1);
        script::PressSheetButton(top, PSBTN_OK);
    });
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.nPages = 2;
    // No PSH_PROPSHEETPAGE here, so the sheet reads handles and owns them from then on; the test
    // must not destroy them itself.
    h.phpage = handles;
    EXPECT_EQ(PropertySheetW(&h), 1);
    // The sheet released both pages.
    EXPECT_EQ(refs, 0u);
    EXPECT_FALSE(DestroyPropertySheetPage(handles[0]));
    // One release for each page: the one that refused to be made was still created as a handle and
    // has to be let go as well.
    EXPECT_EQ(std::count(g_callbacks.begin(), g_callbacks.end(), PSPCB_RELEASE), 2);

    struct Bad {
        const char* name;
        std::function<void(PROPSHEETHEADERW&, PageWithData&)> spoil;
    };
    // Each entry spoils one thing in an otherwise good header and page, so a failure points at the
    // check that is missing.
    std::vector<Bad> bad{
        {"no pages", [](PROPSHEETHEADERW& hh, PageWithData&) { hh.nPages = 0; }},
        {"short header", [](PROPSHEETHEADERW& hh, PageWithData&) { hh.dwSize = 8; }},
        {"short page", [](PROPSHEETHEADERW&, PageWithData& pp) { pp.psp.dwSize = 12; }},
        {"missing template", [](PROPSHEETHEADERW&, PageWithData& pp) { pp.psp.pszTemplate = MAKEINTRESOURCEW(77); }},
        {"no page array", [](PROPSHEETHEADERW& hh, PageWithData&) { hh.ppsp = nullptr; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        PageWithData one = Page(1, IDD_PAGE_GENERAL);
        PROPSHEETHEADERW hh{};
        hh.dwSize = sizeof hh;
        hh.dwFlags = PSH_PROPSHEETPAGE;
        hh.nPages = 1;
        hh.ppsp = &one.psp;
        b.spoil(hh, one);
        // No script is queued for these, since the call has to fail before there is a sheet to
        // drive.
        EXPECT_EQ(PropertySheetW(&hh), -1);
    }
    EXPECT_EQ(PropertySheetW(nullptr), -1);
    EXPECT_EQ(CreatePropertySheetPageW(nullptr), nullptr);
}

TEST_F(PropSheetTest, ScriptThatRunsDryCancelsTheSheet) {
    // Nothing was queued with Then, so the sheet would wait for input without end. The scripted
    // user cancels it, hence the 0, and notes it in GaveUpOn.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(script::GaveUpOn().size(), 1u);
    EXPECT_EQ(g_events.back(), "1:RESET");
}

// ---- The tab control ----

int Shown(HWND sheet) {
    // Answers an index counted from 0, whereas events name pages by their number: while
    // "2:SETACTIVE" is the latest event, this gives 1.
    return static_cast<int>(
        SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(script::CurrentPage(sheet)), 0));
}

TEST_F(PropSheetTest, TheTabControlChangesPagesAndThePagesMayRefuse) {
    HWND tab = nullptr;
    int shownAfterKeys = -1, tabAfterProgram = -1;
    script::Then([&](HWND top) {
        tab = PropSheet_GetTabControl(top);
        WCHAR cls[32] = {};
        GetClassNameW(tab, cls, 32);
        EXPECT_EQ(std::u16string(cls), WC_TABCONTROLW);
        EXPECT_EQ(GetDlgCtrlID(tab), ID_PSTABCONTROL);
        EXPECT_EQ(GetParent(tab), top);
        EXPECT_EQ(script::Items(tab), (std::vector<std::u16string>{u"General", u"Paper"}));
        EXPECT_EQ(TabCtrl_GetCurSel(tab), 0);
        // The page lies in the tab control's display area.
        RECT area{}, page{};
        GetWindowRect(tab, &area);
        // FALSE turns the control's window rectangle into the area left for a page. Both
        // rectangles are in screen coordinates, so their corners can be compared directly.
        TabCtrl_AdjustRect(tab, FALSE, &area);
        GetWindowRect(script::CurrentPage(top), &page);
        EXPECT_EQ(page.left, area.left);
        EXPECT_EQ(page.top, area.top);

        ASSERT_TRUE(script::ChooseTab(tab, 1));
        EXPECT_EQ(Shown(top), 1);
        EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
        // Leaving refused: the tab stays; entering refused: it goes back.
        g_answers["2:KILLACTIVE"] = TRUE;
        // Page 2 answers KILLACTIVE with TRUE, so page 1 hears nothing at all and the selection
        // must not move ahead of the page.
        script::ChooseTab(tab, 0);
        EXPECT_EQ(Shown(top), 1);
        EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
        // This time page 2 lets go, its refusal being spent, and page 1 declines to be shown. Page
        // 2 then has to be activated again, which is the extra "2:SETACTIVE" in the list below.
        g_answers["1:SETACTIVE"] = -1;
        script::ChooseTab(tab, 0);
        EXPECT_EQ(Shown(top), 1);
        EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
        // Keys on the focused tab control move too.
        SetFocus(tab);
        // From tab 1 the left arrow leads to tab 0. The key is only queued, so the pump after it
        // has to run before the page shown is read.
        script::PressKey(VK_LEFT);
        script::Pump();
        shownAfterKeys = Shown(top);
        // A program's change of page moves the tab.
        PropSheet_SetCurSel(top, nullptr, 1);
        // Read without pumping, so the tab has to move within the call that changes the page and
        // not at some later message.
        tabAfterProgram = TabCtrl_GetCurSel(tab);
        script::PressSheetButton(top, PSBTN_CANCEL);
    });
    Run();
    EXPECT_EQ(shownAfterKeys, 0);
    EXPECT_EQ(tabAfterProgram, 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"1:INIT", "1:SETACTIVE", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE",
                                                  "2:KILLACTIVE",  // refused
                                                  "2:KILLACTIVE", "1:SETACTIVE", "2:SETACTIVE",  // 1 refused
                                                  "2:KILLACTIVE", "1:SETACTIVE",                 // the key
                                                  "1:KILLACTIVE", "2:SETACTIVE",                 // the program
                                                  "2:QUERYCANCEL", "1:RESET", "2:RESET"}));
}

// ---- Pages joining and leaving an open sheet ----

class SheetPagesTest : public PropSheetTest {
protected:
    // General (1), Paper (2) and Big (3), each counted in refs_ while it lives.
    INT_PTR RunThree(int start = 0) {
        PageWithData pages[3] = {Page(1, IDD_PAGE_GENERAL, PSP_USEREFPARENT),
                                 Page(2, IDD_PAGE_PAPER, PSP_USEREFPARENT | PSP_USETITLE, u"Paper"),
                                 Page(3, IDD_PAGE_BIG, PSP_USEREFPARENT)};
        HPROPSHEETPAGE handles[3];
        for (int i = 0; i < 3; i++) {
            // Has to be set before the handle is created, because that is when the page is copied
            // and counted.
            pages[i].psp.pcRefParent = &refs_;
            // The handles carry their own copies of the records; the sheet releases them when it
            // closes, which brings refs_ back to 0.
            handles[i] = CreatePropertySheetPageW(&pages[i].psp);
        }
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        h.nPages = 3;
        h.nStartPage = static_cast<UINT>(start);
        h.phpage = handles;
        return PropertySheetW(&h);
    }
    UINT refs_ = 0;
};

TEST_F(SheetPagesTest, RemovingPages) {
    struct Case {
        const char* name;
        int start;  // the page shown
        WPARAM index;
        bool byHandle;
        bool removed;
        std::vector<std::u16string> left;
        int shownAfter;  // index among the pages left
        std::vector<std::string> events;  // after the start
    };
    std::vector<Case> cases{
        {"the page shown gives way to the next", 0, 0, false, true, {u"Paper", u"Big"}, 0, {"2:INIT", "2:SETACTIVE"}},
        {"the last page shown gives way to the one before", 2, 2, true, true, {u"General", u"Paper"}, 1,
         {"2:INIT", "2:SETACTIVE"}},
        {"a page before the one shown", 2, 0, false, true, {u"Paper", u"Big"}, 1, {}},
        {"no such page", 0, 3, false, false, {u"General", u"Paper", u"Big"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Starts at the wrong value for the case, so the check fails if the script never sets it.
        bool answer = !c.removed;
        HWND removedWindow = nullptr;
        std::vector<std::u16string> left, tabs;
        int shown = -1, tabShown = -1;
        UINT refsInside = 0;
        script::Then([&](HWND top) {
            // Drops the events of the sheet's opening, so that the list starts with what the
            // removal caused.
            g_events.clear();
            // Asked for before the removal, as the index means another page afterwards. It is null
            // for a page never made, such as General when the sheet starts at index 2, and the
            // window check is then skipped.
            removedWindow = c.removed ? reinterpret_cast<HWND>(SendMessageW(top, PSM_INDEXTOHWND, c.index, 0)) : nullptr;
            HPROPSHEETPAGE page =
                c.byHandle ? reinterpret_cast<HPROPSHEETPAGE>(SendMessageW(top, PSM_INDEXTOPAGE, c.index, 0)) : nullptr;
            // A page is named by its index or by its handle. With a handle the index passed is 0,
            // so removing the last page also shows that the handle decides.
            answer = PropSheet_RemovePage(top, c.byHandle ? 0 : c.index, page) != 0;
            left = script::SheetPages(top);
            HWND tab = PropSheet_GetTabControl(top);
            tabs = script::Items(tab);
            // The index counts the pages that are left: when General goes while Big is shown, Big
            // moves from 2 to 1 without hearing any event.
            shown = Shown(top);
            tabShown = TabCtrl_GetCurSel(tab);
            // Read while the sheet is open: closing it releases the remaining pages too, and a
            // late release of the removed one would then go unnoticed.
            refsInside = refs_;
            script::PressSheetButton(top, PSBTN_OK);
        });
        EXPECT_EQ(RunThree(c.start), 1);
        EXPECT_EQ(answer, c.removed);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(tabs, c.left);
        EXPECT_EQ(shown, c.shownAfter);
        EXPECT_EQ(tabShown, c.shownAfter);
        // A removed page is gone for good: its window and its handle.
        if (removedWindow) {
            EXPECT_FALSE(IsWindow(removedWindow));
        }
        EXPECT_EQ(refsInside, c.removed ? 2u : 3u);
        EXPECT_EQ(refs_, 0u);
        // The OK press adds its own events behind these, so only as many leading ones are compared
        // as the case names.
        std::vector<std::string> before(g_events.begin(), g_events.begin() + static_cast<long>(c.events.size()));
        EXPECT_EQ(before, c.events);
    }
}

TEST_F(SheetPagesTest, PagesByResourceIdAndInsertedPages) {
    PageWithData extra = Page(4, IDD_PAGE_GENERAL, PSP_USETITLE, u"Extra");
    // The caller owns this handle until the sheet takes it in; from then on the sheet releases it,
    // even though it was not among the pages at the start.
    HPROPSHEETPAGE added = CreatePropertySheetPageW(&extra.psp);
    script::Then([&](HWND top) {
        EXPECT_EQ(PropSheet_IdToIndex(top, IDD_PAGE_BIG), 2);
        EXPECT_EQ(PropSheet_IndexToId(top, 1), IDD_PAGE_PAPER);
        EXPECT_EQ(PropSheet_IdToIndex(top, 999), -1);
        // Selecting by id reaches the page at index 2 directly; the failed selection of 999 below
        // must leave it showing.
        EXPECT_TRUE(PropSheet_SetCurSelByID(top, IDD_PAGE_BIG));
        EXPECT_EQ(Shown(top), 2);
        EXPECT_FALSE(PropSheet_SetCurSelByID(top, 999));
        EXPECT_EQ(Shown(top), 2);
        // Inserted before the page shown: that page keeps showing, the tabs follow.
        EXPECT_TRUE(PropSheet_InsertPage(top, 1, added));
        EXPECT_FALSE(PropSheet_InsertPage(top, 1, added));  // already there
        EXPECT_EQ(script::SheetPages(top), (std::vector<std::u16string>{u"General", u"Extra", u"Paper", u"Big"}));
        // Big was at index 2 and is now at 3. An index held from before an insertion would name
        // the wrong page.
        EXPECT_EQ(Shown(top), 3);
        EXPECT_EQ(TabCtrl_GetCurSel(PropSheet_GetTabControl(top)), 3);
        EXPECT_EQ(script::Items(PropSheet_GetTabControl(top))[1], u"Extra");
        EXPECT_TRUE(script::ActivatePage(top, u"Extra"));
        script::PressSheetButton(top, PSBTN_CANCEL);
    });
    EXPECT_EQ(RunThree(), 0);
    // The inserted page has no PSP_USEREFPARENT and takes no part in this count; the failing
    // destroy below covers it.
    EXPECT_EQ(refs_, 0u);
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "4:SETACTIVE"), g_events.end());
    EXPECT_FALSE(DestroyPropertySheetPage(added));  // the sheet released it
}

// ---- Wizards ----

class WizardTest : public SheetPagesTest {
protected:
    // Here pages is a local array, which is enough because the call returns only after the wizard
    // has closed. PSH_WIZARD replaces the tabs, OK and Apply with Back, Next and Finish.
    INT_PTR RunWizard(DWORD flags = 0) {
        PageWithData pages[3] = {Page(1, IDD_PAGE_GENERAL), Page(2, IDD_PAGE_PAPER), Page(3, IDD_PAGE_BIG)};
        PROPSHEETHEADERW h{};
        h.dwSize = sizeof h;
        h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD | flags;
        h.pszCaption = u"Add Printer";
        h.nPages = 3;
        h.ppsp = &pages[0].psp;
        return PropertySheetW(&h);
    }
    static bool Shows(HWND top, int id) { return script::Visible(GetDlgItem(top, id)); }
    // Visible and enabled are kept apart from merely visible, because a wizard shows a button it
    // does not offer as greyed out.
    static bool Offers(HWND top, int id) { return Shows(top, id) && script::Enabled(GetDlgItem(top, id)); }
};

TEST_F(WizardTest, BackNextAndFinishWithThePagesAnswers) {
    // Page 1 has nowhere to go back to, and the last page offers Finish instead of Next. The sheet
    // does not work this out by itself: each page asks for its buttons as it is shown.
    g_wizButtons = {{1, PSWIZB_NEXT}, {2, PSWIZB_BACK | PSWIZB_NEXT}, {3, PSWIZB_BACK | PSWIZB_FINISH}};
    g_answers["2:WIZNEXT"] = -1;     // the first Next on page 2 is refused
    g_answers["3:WIZFINISH"] = TRUE;  // so is the first Finish
    std::vector<bool> firstPage, lastPage;
    int afterRefusedNext = -1, afterBack = -1, afterRefusedFinish = -1;
    std::u16string caption;
    script::Then([&](HWND top) {
        caption = script::Text(top);
        // In the order Back, Next, Finish, OK and the tab control, just Next may be true on page
        // 1.
        firstPage = {Offers(top, ID_WIZBACK), Offers(top, ID_WIZNEXT), Shows(top, ID_WIZFINISH),
                     Shows(top, IDOK), script::Visible(PropSheet_GetTabControl(top))};
        EXPECT_FALSE(script::PressSheetButton(top, PSBTN_BACK));  // disabled
        EXPECT_FALSE(script::ActivatePage(top, 1));                // no tabs to click
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_NEXT));
        // Next is pressed twice in one step. The first press moves to page 2, and the second meets
        // that page's -1, which keeps the wizard there.
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_NEXT));
        afterRefusedNext = Shown(top);
    });
    script::Then([&](HWND top) {
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_NEXT));
    });
    script::Then([&](HWND top) {
        // Finish takes Next's place.
        lastPage = {Offers(top, ID_WIZBACK), Shows(top, ID_WIZNEXT), Offers(top, ID_WIZFINISH)};
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_BACK));
        afterBack = Shown(top);
        script::Pump();  // page 2's buttons, posted as it was shown
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_NEXT));
    });
    script::Then([&](HWND top) {
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_FINISH));
        // A refused Finish must leave both the window and the missing result, otherwise -1 is
        // recorded. Only then does the index 2 of the last page count.
        afterRefusedFinish = IsWindow(top) && SendMessageW(top, PSM_GETRESULT, 0, 0) == -1 ? Shown(top) : -1;
    });
    script::Then([&](HWND top) { EXPECT_TRUE(script::PressSheetButton(top, PSBTN_FINISH)); });
    EXPECT_EQ(RunWizard(), 1);
    EXPECT_EQ(caption, u"Add Printer");
    EXPECT_EQ(firstPage, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(lastPage, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(afterRefusedNext, 1);
    EXPECT_EQ(afterBack, 1);
    EXPECT_EQ(afterRefusedFinish, 2);
    // Pages 2 and 3 have one INIT each although both are shown twice, and the accepted Finish is
    // followed by neither KILLACTIVE nor APPLY.
    EXPECT_EQ(g_events, (std::vector<std::string>{
                            "1:INIT", "1:SETACTIVE",
                            "1:WIZNEXT", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE",
                            "2:WIZNEXT",  // refused
                            "2:WIZNEXT", "2:KILLACTIVE", "3:INIT", "3:SETACTIVE",
                            "3:WIZBACK", "3:KILLACTIVE", "2:SETACTIVE",
                            "2:WIZNEXT", "2:KILLACTIVE", "3:SETACTIVE",
                            "3:WIZFINISH",  // refused
                            "3:WIZFINISH"}));
    EXPECT_TRUE(script::GaveUpOn().empty());
}

// The answer to PSN_WIZNEXT picks the target: 0 is the following page, another value is a dialog
// resource id. When a target refuses PSN_SETACTIVE the wizard tries the one after it, and with
// none left it activates the page it came from.
TEST_F(WizardTest, WhereNextLeads) {
    struct Case {
        const char* name;
        std::map<std::string, LRESULT> answers;
        int shownAfter;
        std::vector<std::string> events;  // after page 1 was shown
    };
    std::vector<Case> cases{
        {"the next page", {}, 1, {"1:WIZNEXT", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE"}},
        {"a page by its resource id", {{"1:WIZNEXT", IDD_PAGE_BIG}}, 2, {"1:WIZNEXT", "1:KILLACTIVE", "3:INIT", "3:SETACTIVE"}},
        {"an id of no page stays", {{"1:WIZNEXT", 999}}, 0, {"1:WIZNEXT"}},
        {"leaving refused", {{"1:KILLACTIVE", TRUE}}, 0, {"1:WIZNEXT", "1:KILLACTIVE"}},
        {"a page refusing is passed over", {{"2:SETACTIVE", -1}}, 2,
         {"1:WIZNEXT", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE", "3:INIT", "3:SETACTIVE"}},
        {"every page refusing keeps the first", {{"2:SETACTIVE", -1}, {"3:SETACTIVE", -1}}, 0,
         {"1:WIZNEXT", "1:KILLACTIVE", "2:INIT", "2:SETACTIVE", "3:INIT", "3:SETACTIVE", "1:SETACTIVE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int shown = -1;
        script::Then([&](HWND top) {
            g_events.clear();
            // Set once page 1 is up, so the answers apply to the Next pressed here and not to the
            // opening of the wizard.
            g_answers = c.answers;
            // Enter in a wizard is Next.
            script::PressKey(VK_RETURN);
            script::Pump();
            shown = Shown(top);
            script::PressSheetButton(top, PSBTN_CANCEL);
        });
        EXPECT_EQ(RunWizard(), 0);
        EXPECT_EQ(shown, c.shownAfter);
        // What Next did, before Cancel.
        auto cancel = std::find_if(g_events.begin(), g_events.end(),
                                   [](const std::string& e) { return e.find(":QUERYCANCEL") != std::string::npos; });
        // The events from the query on belong to closing the wizard and are cut off. Were there no
        // query, the range would run to the end and everything would be compared.
        EXPECT_EQ(std::vector<std::string>(g_events.begin(), cancel), c.events);
    }
}

TEST_F(WizardTest, FinishBesideNextAndDisabledFinish) {
    // PSWIZB_DISABLEDFINISH asks for a Finish that can be seen but not pressed, which is why Shows
    // and Offers differ for it below.
    g_wizButtons = {{1, PSWIZB_NEXT | PSWIZB_DISABLEDFINISH}};
    std::vector<bool> buttons;
    script::Then([&](HWND top) {
        buttons = {Offers(top, ID_WIZNEXT), Shows(top, ID_WIZFINISH), Offers(top, ID_WIZFINISH)};
        EXPECT_FALSE(script::PressSheetButton(top, PSBTN_FINISH));
        // The change is posted, so without the pump Finish would still be disabled when it is
        // pressed.
        PropSheet_SetWizButtons(top, PSWIZB_FINISH);
        script::Pump();
        EXPECT_TRUE(script::PressSheetButton(top, PSBTN_FINISH));
    });
    EXPECT_EQ(RunWizard(PSH_WIZARDHASFINISH), 1);
    // Both show at once: Next offered, Finish there but disabled.
    EXPECT_EQ(buttons, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(g_events.back(), "1:WIZFINISH");
}

}  // namespace
