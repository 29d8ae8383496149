// The main window in this process: its children, tab sets, enable states,
// focus cycling, help hit tests and what it paints. The presentation
// library is the built ZUD1PMN.DLL; the status manager's seven functions
// are recorded here, so that what the window asks of them can be checked.
#include <cstdlib>
#include <cstring>

#include "menu_picture.h"
#include "window_fixture.h"

namespace {

using namespace psw_test;

// The buffer starts zeroed, so a window without text gives an empty string. GetWindowTextW cuts
// the text at 511 characters and the terminator, which is ample for the titles and detail lines
// compared here.
std::u16string Text(HWND h) {
    WCHAR buffer[512] = {};
    GetWindowTextW(h, buffer, 512);
    return buffer;
}

// Gives the class name as the window system reports it. Its letter case may differ from the name
// used at creation, so the caller compares it with lstrcmpiW.
std::u16string Class(HWND h) {
    WCHAR buffer[64] = {};
    GetClassNameW(h, buffer, 64);
    return buffer;
}

// Where the test leaves its pictures (none without KORV_PICTURE_DIR).
std::string PictureDir() {
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    // The empty string stands for "no pictures", which is what Save and the menu pictures test
    // for.
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// Helpers for the cases below. The fixture has already made the main window for "Office Laser" on
// LPT1: and set its job controls once. A case that changes the record or the display through Win()
// must itself call what brings the menus and tool bars up to date.
class PswWindowTest : public PswWindowFixture {
protected:
    // Client rectangle of a child in the main window's client coordinates.
    static RECT InMain(HWND child) {
        // GetWindowRect gives the outer rectangle, borders and client edge included, in screen
        // coordinates. That is the size a child is created with, so it can be compared with the
        // layout's numbers directly. MapWindowPoints takes the RECT as two POINTs, and a null
        // source window means the screen.
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, Win().main, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    // A status head kept as the window keeps a validated record.
    static void KeepRecord(DWORD printerStatus, DWORD jobStatus, DWORD total, DWORD printed, DWORD paper = 9) {
        // The buffer has room for the whole blob and is zeroed, so a field not set below reads as
        // 0. cbSize names the head alone, which tells a reader that no strings or arrays follow.
        std::vector<BYTE> r(sizeof(EMON_STATUS_BLOB), 0);
        auto* b = reinterpret_cast<EMON_STATUS_BLOB*>(r.data());
        b->cbSize = EMON_STATUS_BLOB_HEAD;
        b->dwPrinterStatus = printerStatus;
        b->dwJobStatus = jobStatus;
        b->dwTotalPages = total;
        b->dwPagesPrinted = printed;
        b->dwPaperSize = paper;
        // A job id other than 0 matters: on a port of kind 2, JobStates greys the controls of a
        // record whose job id is 0.
        b->dwJobId = 7;
        // The window gets a copy. The pointer b still refers to the local vector, so later changes
        // to the record have to go through Win().record.
        Win().record = r;
        // Set together with the record, so that the window's state is the same as after a real
        // status has been kept.
        Win().everKeptRecord = true;
    }

    static void Save(HWND hwnd, const std::string& name) {
        // Without a picture directory this returns before anything is drawn, so the cases run the
        // same checks whether or not pictures are wanted.
        if (PictureDir().empty()) return;
        EXPECT_TRUE(plat::user::SavePicture(hwnd, PictureDir() + "/" + name)) << name;
    }
};

// Compares each child with its entry in PSW_LAYOUT_VALUES, then the texts, columns and colours the
// window gives its controls. The tables hold the expected control ids as plain numbers, so a
// changed constant shows up here.
TEST_F(PswWindowTest, ChildrenSitWhereTheLayoutPutsThem) {
    const PswWindow& w = Win();
    const PSW_LAYOUT& L = PSW_LAYOUT_VALUES;
    const struct {
        HWND hwnd;
        int id;
        const char16_t* cls;
        PSW_RECT16 r;
        DWORD style, exStyle;
    } children[] = {
        {w.iconBox, 512, u"Static", L.rcIconBox, 0, 0},
        {w.message, 503, u"Static", L.rcMessage, 0, WS_EX_WINDOWEDGE},
        {w.detail, 502, u"Edit", L.rcDetail, WS_VSCROLL | ES_READONLY | ES_MULTILINE, WS_EX_CLIENTEDGE},
        {w.animation, 504, u"Static", L.rcAnimation, 0, WS_EX_CLIENTEDGE},
        {w.tab, 501, u"SysTabControl32", L.rcTab, WS_CLIPSIBLINGS, 0},
        {w.current, 508, u"SysListView32", L.rcCurrentList, LVS_REPORT, WS_EX_CLIENTEDGE},
        {w.printed, 507, u"SysListView32", L.rcPrintedList, LVS_REPORT, WS_EX_CLIENTEDGE},
        {w.waiting, 509, u"SysListView32", L.rcWaitingList, LVS_REPORT, WS_EX_CLIENTEDGE},
        {w.waitingHost, 511, u"Static", L.rcWaitingBarHost, 0, 0},
        {w.currentHost, 510, u"Static", L.rcCurrentBarHost, 0, 0},
        {w.progress, 513, u"ProgressBarWindowClass", L.rcProgress, WS_BORDER, WS_EX_CLIENTEDGE},
    };
    // A missing child ends the test at once, since the calls after it need a real handle. Styles
    // are masked with the expected bits, so extra bits set by the control are accepted and a row
    // with 0 asks for nothing.
    for (const auto& c : children) {
        ASSERT_NE(c.hwnd, nullptr) << c.id;
        EXPECT_EQ(GetDlgCtrlID(c.hwnd), c.id);
        EXPECT_EQ(lstrcmpiW(Class(c.hwnd).c_str(), c.cls), 0) << c.id << " " << Narrow(Class(c.hwnd));
        const RECT r = InMain(c.hwnd);
        EXPECT_EQ(r.left, c.r.x) << c.id;
        EXPECT_EQ(r.top, c.r.y) << c.id;
        EXPECT_EQ(r.right - r.left, c.r.cx) << c.id;
        EXPECT_EQ(r.bottom - r.top, c.r.cy) << c.id;
        EXPECT_EQ(DWORD(GetWindowLongPtrW(c.hwnd, GWL_STYLE)) & c.style, c.style) << c.id;
        EXPECT_EQ(DWORD(GetWindowLongPtrW(c.hwnd, GWL_EXSTYLE)) & c.exStyle, c.exStyle) << c.id;
    }
    ASSERT_NE(w.statusBar, nullptr);
    EXPECT_EQ(GetDlgCtrlID(w.statusBar), 505);
    EXPECT_EQ(plat::user::script::StatusText(w.statusBar, 0), u"LPT1:");
    EXPECT_EQ(Text(w.main), u"Office Laser");
    EXPECT_EQ(GetWindowLongPtrW(w.main, GWLP_USERDATA), 0);
    RECT wr;
    GetWindowRect(w.main, &wr);
    EXPECT_EQ(wr.left, 100);
    EXPECT_EQ(wr.top, 100);
    EXPECT_EQ(wr.right - wr.left, LONG(L.dwWidth));
    // The layout's height leaves out the menu bar, so the window is taller by one menu row. The
    // width is taken from the layout unchanged.
    EXPECT_EQ(wr.bottom - wr.top, LONG(L.dwHeight) + GetSystemMetrics(SM_CYMENUSIZE));

    // Tabs, columns and the current job's five rows.
    std::vector<std::u16string> tabs;
    // Reads each tab back from the control. The expected lParam equals the index, so the item data
    // and the position name the same tab, as selectedTab does in the next test.
    for (int i = 0; i < 3; ++i) {
        WCHAR text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = text;
        item.cchTextMax = 64;
        // TCM_GETITEMW writes the label into the caller's buffer, so pszText and cchTextMax must
        // be set before the call. The mask asks for the label and the item data together.
        ASSERT_TRUE(SendMessageW(w.tab, TCM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item)));
        tabs.push_back(text);
        EXPECT_EQ(item.lParam, i);
    }
    EXPECT_EQ(tabs, (std::vector<std::u16string>{u"Printing Job", u"Printed Job", u"Waiting Job"}));
    const auto rows = plat::user::script::Rows(w.current);
    ASSERT_EQ(rows.size(), 5u);
    const char16_t* firstCells[] = {u"Document name", u"User name", u"Computer name", u"Estimated time left",
                                    u"Estimated finish time"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[i][0], firstCells[i]);
    const struct {
        HWND list;
        std::vector<std::u16string> names;
        const WORD* widths;
    } columns[] = {
        {w.current, {u"Title", u"Contents"}, L.awCurrentColumns},
        {w.printed, {u"Document name", u"Status", u"Owner", u"Pages", u"Printed At"}, L.awPrintedColumns},
        {w.waiting, {u"Document name", u"Status", u"Owner", u"Pages", u"Started At"}, L.awWaitingColumns},
    };
    // The layout keeps the widths as one array per list, in the same order as the names. Index i
    // therefore picks both: for the printed list, i = 3 pairs "Pages" with the fourth width.
    for (const auto& c : columns)
        for (size_t i = 0; i < c.names.size(); ++i) {
            WCHAR text[64] = {};
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            col.pszText = text;
            col.cchTextMax = 64;
            ASSERT_TRUE(SendMessageW(c.list, LVM_GETCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&col)));
            EXPECT_EQ(std::u16string(text), c.names[i]);
            EXPECT_EQ(col.cx, c.widths[i]);
            EXPECT_EQ(col.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
        }
    // The current job's list is a fixed table of five rows and takes the colour of the window's
    // face. The waiting list keeps the normal list colour.
    EXPECT_EQ(COLORREF(SendMessageW(w.current, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(COLORREF(SendMessageW(w.waiting, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_WINDOW));

    // The system menu ends with "&Terminate"; the first display is "Getting Status".
    HMENU sys = GetSystemMenu(w.main, FALSE);
    WCHAR item[64] = {};
    // Looked up by command and not by position, so the standard items above it in the system menu
    // do not matter.
    GetMenuStringW(sys, PSW_CMD_TERMINATE, item, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(item), u"&Terminate");
    EXPECT_EQ(w.display.dwCode, 101u);
}

TEST_F(PswWindowTest, EachTabShowsItsOwnSet) {
    PswWindow& w = Win();
    // IsWindowVisible is true when the window and its parents are all visible. With the main
    // window hidden, each check below would read false whatever the tab had shown.
    ShowWindow(w.main, SW_SHOW);
    // The order makes the sets come and go: the printed list is shown by the first step and must
    // be gone at the second, and the waiting list and its bar are shown by the second and must be
    // gone at the third.
    const struct {
        int tab;
        bool printed, current, progress, currentBar, waiting, waitingBar;
        const char* picture;
    } cases[] = {
        {1, true, false, false, false, false, false, "psw-window-printed-job.png"},
        {2, false, false, false, false, true, true, "psw-window-waiting-job.png"},
        {0, false, true, true, true, false, false, "psw-window-printing-job.png"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(plat::user::script::ChooseTab(w.tab, c.tab));
        EXPECT_EQ(w.selectedTab, c.tab);
        EXPECT_EQ(bool(IsWindowVisible(w.printed)), c.printed) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.current)), c.current) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.progress)), c.progress) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.currentHost)), c.currentBar) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.currentBar)), c.currentBar) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.waiting)), c.waiting) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.waitingHost)), c.waitingBar) << c.tab;
        EXPECT_EQ(bool(IsWindowVisible(w.waitingBar)), c.waitingBar) << c.tab;
        Save(w.main, c.picture);
    }
    // The menus of the menu bar and the system menu, as pictures.
    if (!PictureDir().empty()) {
        // In the order of the menu bar, since the index also picks the submenu.
        const char* names[] = {"psw-menu-job.png", "psw-menu-options.png", "psw-menu-help.png"};
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(psw_pictures::SaveMenuPicture(GetSubMenu(w.menu, i), PictureDir() + "/" + names[i]));
        EXPECT_TRUE(psw_pictures::SaveMenuPicture(GetSystemMenu(w.main, FALSE), PictureDir() + "/psw-menu-system.png"));
    }
}

// Checks the rules twice: first JobStates on plain values, so that ports of every kind listed can
// be tried although the fixture's printer is on LPT1:, then UpdateJobControls on the real menu and
// tool bars.
TEST_F(PswWindowTest, JobControlsFollowPortKindTabSelectionOwnershipAndJob) {
    constexpr DWORD G = MF_GRAYED, E = MF_ENABLED;
    const PSW_ENABLE_STATE* menu = PswMenuA;  // Pause on, Resume grey, Delete on
    const PSW_ENABLE_STATE* bar = PswBarA;    // 4, 5, 4
    // Bar values are toolbar states: 0 is disabled, 4 enabled, 5 enabled and checked. Two rows of
    // kind 2 on tab 0 show the record's part: with no record the display's tables stand, but with
    // a record whose job id is 0 everything goes grey. On tab 2 of kind 1, a selected waiting job
    // turns the menu from {G, G, G} to {E, E, E}.
    const struct {
        DWORD kind;
        int tab;
        bool selected, other, record;
        DWORD jobId;
        DWORD menu[3], currentBar[3], waitingBar[3];
    } cases[] = {
        // Local port: the display's tables on tab 0 whoever's job it is.
        {1, 0, false, false, true, 7, {E, G, E}, {4, 5, 4}, {0, 0, 0}},
        {1, 0, false, true, true, 0, {E, G, E}, {4, 5, 4}, {0, 0, 0}},
        {1, 1, true, false, true, 7, {G, G, G}, {4, 5, 4}, {4, 4, 4}},
        {1, 2, true, false, true, 7, {E, E, E}, {4, 5, 4}, {4, 4, 4}},
        {1, 2, false, false, true, 7, {G, G, G}, {4, 5, 4}, {0, 0, 0}},
        // Compliant network port: waiting jobs may be handled.
        {2, 2, true, false, true, 7, {E, E, E}, {4, 5, 4}, {4, 4, 4}},
        {2, 0, false, false, false, 0, {E, G, E}, {4, 5, 4}, {0, 0, 0}},
        {2, 0, false, false, true, 0, {G, G, G}, {0, 0, 0}, {0, 0, 0}},
        {2, 0, false, true, true, 7, {G, G, G}, {0, 0, 0}, {0, 0, 0}},
        // Remote: nothing on the waiting tab, tables only for own jobs.
        {0, 2, true, false, true, 7, {G, G, G}, {4, 5, 4}, {0, 0, 0}},
        {0, 0, false, false, true, 7, {E, G, E}, {4, 5, 4}, {0, 0, 0}},
        {0, 0, false, true, true, 7, {G, G, G}, {0, 0, 0}, {0, 0, 0}},
        {0, 1, false, false, true, 7, {G, G, G}, {4, 5, 4}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        JobStateInput in;
        in.kind = c.kind;
        in.tab = c.tab;
        in.waitingSelected = c.selected;
        in.jobOfOther = c.other;
        in.hasRecord = c.record;
        in.jobId = c.jobId;
        // The same two tables serve each case, so a difference in the result comes from the port,
        // tab, selection, owner or record and not from the display.
        in.menuTable = menu;
        in.barTable = bar;
        const JobEnableStates s = JobStates(in);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.menu[i], c.menu[i]) << "kind " << c.kind << " tab " << c.tab << " item " << i;
            EXPECT_EQ(s.currentBar[i], c.currentBar[i]) << "kind " << c.kind << " tab " << c.tab << " button " << i;
            EXPECT_EQ(s.waitingBar[i], c.waitingBar[i]) << "kind " << c.kind << " tab " << c.tab << " button " << i;
        }
    }

    // Applied to the real menu and tool bars: "Getting Status" greys all.
    PswWindow& w = Win();
    for (UINT id : {PSW_CMD_PAUSE, PSW_CMD_RESUME, PSW_CMD_DELETE})
        EXPECT_TRUE(GetMenuState(w.menu, id, MF_BYCOMMAND) & MF_GRAYED) << id;
    for (int id : {100, 101, 103}) EXPECT_EQ(plat::user::script::ButtonState(w.currentBar, id), 0) << id;
    // A printing display with the local port takes its tables.
    KeepRecord(0, 1u << 3, 4, 1);
    // The presentation library itself turns the record into a display, so the tables used below
    // are its real ones. Code 200 is checked first, because the menu states mean nothing if
    // another display came back.
    Psw().fn.GetPSWDisplay(Psw().pmn, 101, w.record.data(), &w.display, 0);
    ASSERT_EQ(w.display.dwCode, 200u);
    // Needed after the change of w.display, which is plain data that the menu and the tool bars do
    // not follow by themselves.
    UpdateJobControls(true, true);
    EXPECT_FALSE(GetMenuState(w.menu, PSW_CMD_PAUSE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(w.menu, PSW_CMD_RESUME, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_EQ(plat::user::script::ButtonState(w.currentBar, 101), 5);
    // Cleaning and Port Setting wait while a job prints.
    EXPECT_TRUE(GetMenuState(w.menu, PSW_CMD_CLEANING, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(w.menu, PSW_CMD_PORT_SETTING, MF_BYCOMMAND) & MF_GRAYED);
    // The display is still the printing one, yet Cleaning and Port Setting come back. They follow
    // the record's printer and job status and not the display's tables.
    KeepRecord(0, 0, 0, 0);
    UpdateJobControls(true, true);
    EXPECT_FALSE(GetMenuState(w.menu, PSW_CMD_CLEANING, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(w.menu, PSW_CMD_PORT_SETTING, MF_BYCOMMAND) & MF_GRAYED);
}

TEST_F(PswWindowTest, OptionItemsNeedARecordAndAnIdlePrinter) {
    // Starting from the second row, where both items are on, the later rows change one thing at a
    // time. A printing job (bit 3) turns off both; printer status bit 17 or the blocked flag turns
    // off Cleaning alone; a USB port, or a kind other than 1, turns off Port Setting alone.
    // Without a record both are off.
    const struct {
        bool record;
        DWORD printer, job;
        bool blocked, usb;
        DWORD kind;
        bool cleaning, portSetting;
    } cases[] = {
        {false, 0, 0, false, false, 1, false, false},  {true, 0, 0, false, false, 1, true, true},
        {true, 0, 1u << 3, false, false, 1, false, false}, {true, 1u << 17, 0, false, false, 1, false, true},
        {true, 0, 0, true, false, 1, false, true},     {true, 0, 0, false, true, 1, true, false},
        {true, 0, 0, false, false, 2, true, false},    {true, 0, 0, false, false, 0, true, false},
    };
    for (const auto& c : cases) {
        OptionInput in;
        in.hasRecord = c.record;
        in.printerStatus = c.printer;
        in.jobStatus = c.job;
        in.cleaningBlocked = c.blocked;
        in.usbPort = c.usb;
        in.kind = c.kind;
        const OptionStates s = OptionMenuStates(in);
        EXPECT_EQ(s.cleaning, c.cleaning) << c.record << c.printer << c.job << c.blocked << c.usb << c.kind;
        EXPECT_EQ(s.portSetting, c.portSetting) << c.record << c.printer << c.job << c.blocked << c.usb << c.kind;
    }
}

TEST_F(PswWindowTest, TabAndShiftTabCycleTheFocus) {
    // The ring is tab control, list of the chosen tab, detail text, and back. An empty list is
    // skipped: on tab 1 without printed jobs, 501 goes forward to 502, and 502 goes backward to
    // 501. The list of tab 0 has fixed rows, so it takes its turn even when both row flags are
    // false.
    const struct {
        int holder, tab;
        bool forward, printedRows, waitingRows;
        int next;
    } cases[] = {
        {501, 0, true, false, false, 508}, {501, 1, true, true, false, 507}, {501, 1, true, false, false, 502},
        {501, 2, true, false, true, 509},  {501, 2, true, false, false, 502}, {507, 1, true, true, false, 502},
        {508, 0, true, false, false, 502}, {509, 2, true, false, true, 502},  {502, 0, true, false, false, 501},
        {501, 0, false, false, false, 502}, {502, 0, false, false, false, 508}, {502, 1, false, true, false, 507},
        {502, 1, false, false, false, 501}, {502, 2, false, false, true, 509}, {502, 2, false, false, false, 501},
        {508, 0, false, false, false, 501}, {509, 2, false, false, true, 501},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextFocusHolder(c.holder, c.tab, c.forward, c.printedRows, c.waitingRows), c.next)
            << c.holder << " tab " << c.tab << (c.forward ? " forward" : " backward");

    // Through the window's own accelerators: Tab from the tab control on
    // "Printed Job" with no printed jobs lands in the detail text.
    PswWindow& w = Win();
    ShowWindow(w.main, SW_SHOW);
    ASSERT_TRUE(plat::user::script::ChooseTab(w.tab, 1));
    // The command steps on from focusHolder, so the starting point is set by hand after the tab is
    // chosen. SendMessageW returns when the command has been handled, so the new focus can be read
    // at once.
    w.focusHolder = PSW_ID_TAB;
    SendMessageW(w.main, WM_COMMAND, IDC_FOCUS_NEXT, 0);
    EXPECT_EQ(w.focusHolder, PSW_ID_DETAIL);
    EXPECT_EQ(GetFocus(), w.detail);
    ASSERT_TRUE(plat::user::script::ChooseTab(w.tab, 0));
    w.focusHolder = PSW_ID_TAB;
    SendMessageW(w.main, WM_COMMAND, IDC_FOCUS_NEXT, 0);
    EXPECT_EQ(GetFocus(), w.current);
    // A row has to carry the focus mark so that the keyboard user sees where the focus is. It must
    // not also become selected.
    EXPECT_EQ(plat::user::script::FocusedItem(w.current), 0);
    EXPECT_TRUE(plat::user::script::SelectedItems(w.current).empty());
    // The accelerator table maps Tab and Shift+Tab.
    HACCEL accel = LoadAcceleratorsW(GetModuleHandleW(nullptr), u"MAINACCEL");
    ASSERT_NE(accel, nullptr);
    ACCEL entries[4] = {};
    // Room for four entries is offered so that a third accelerator would change the count and fail
    // here. With room for two it would go unnoticed.
    ASSERT_EQ(CopyAcceleratorTableW(accel, entries, 4), 2);
    EXPECT_EQ(entries[0].key, VK_TAB);
    EXPECT_EQ(entries[0].cmd, IDC_FOCUS_NEXT);
    EXPECT_EQ(entries[1].cmd, IDC_FOCUS_PREVIOUS);
    EXPECT_TRUE(entries[1].fVirt & FSHIFT);
}

TEST_F(PswWindowTest, HelpHitTestsFindTheControlUnderThePoint) {
    const PSW_LAYOUT& L = PSW_LAYOUT_VALUES;
    // The first three rows find the edge of the icon box: (55, 50) is inside and (56, 51) is
    // outside. The point (350, 205) gives the current bar on tab 0, the printed list on tab 1 and
    // the waiting bar on tab 2, so the chosen tab has to be part of the test. For the tab control
    // itself the control stays 501 and the help number changes with the tab.
    const struct {
        int tab;
        LONG x, y;
        DWORD control, help;
    } cases[] = {
        {0, 20, 15, 512, 3040},   {0, 55, 50, 512, 3040},  {0, 56, 51, 0, 0},      {1, 100, 20, 503, 3050},
        {2, 300, 100, 504, 3070}, {0, 30, 240, 508, 3130}, {0, 30, 210, 513, 3110}, {0, 350, 205, 510, 3120},
        {0, 20, 170, 501, 3080},  {1, 30, 240, 507, 3130}, {1, 20, 170, 501, 3090}, {1, 350, 205, 507, 3130},
        {2, 30, 240, 509, 3130},  {2, 350, 205, 511, 3120}, {2, 20, 170, 501, 3100}, {0, 5, 400, 0, 0},
    };
    for (const auto& c : cases) {
        const HelpPair p = HitTestLayout(L, c.tab, c.x, c.y);
        EXPECT_EQ(p.control, c.control) << c.tab << " (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(p.help, c.help) << c.tab << " (" << c.x << ", " << c.y << ")";
    }
    // From a screen point: below the title bar and the menu bar.
    RECT wr;
    GetWindowRect(Win().main, &wr);
    // Builds the screen point that answers to (30, 240) of the table above, on tab 0. The result
    // must therefore be the same pair, control 508 and help 3130.
    const POINT at{wr.left + 30, wr.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) + 240};
    const HelpPair p = HitTestHelp(at);
    EXPECT_EQ(p.control, 508u);
    EXPECT_EQ(p.help, 3130u);
}

TEST_F(PswWindowTest, CommandsAskTheStatusManager) {
    PswWindow& w = Win();
    const struct {
        UINT command;
        DWORD code;
    } cases[] = {{PSW_CMD_FORCE, 2051}, {PSW_CMD_CLEANING, 2053}};
    for (const auto& c : cases) {
        // Cleared for each command, so that exactly one request is counted for it and entry 0 is
        // its own.
        g_sm.requests.clear();
        SendMessageW(w.main, WM_COMMAND, c.command, 0);
        ASSERT_EQ(g_sm.requests.size(), 1u) << c.command;
        EXPECT_EQ(g_sm.requests[0], (std::pair<DWORD, DWORD>{c.code, 0})) << c.command;
    }
    // Tool tips come from the presentation library's strings.
    EXPECT_FALSE(plat::user::script::ButtonTip(w.currentBar, PSW_CMD_PAUSE).empty());
    // The menu's help text goes to the status bar; closing the menu puts the port back.
    SendMessageW(w.main, WM_MENUSELECT, MAKEWPARAM(PSW_CMD_ABOUT, 0), reinterpret_cast<LPARAM>(w.menu));
    // Checks that the port name has been replaced and leaves the wording to the string resources.
    EXPECT_NE(plat::user::script::StatusText(w.statusBar, 0), u"LPT1:");
    // Flags of 0xFFFF with a null menu are how Windows reports that a menu has been closed.
    SendMessageW(w.main, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_EQ(plat::user::script::StatusText(w.statusBar, 0), u"LPT1:");
}

TEST_F(PswWindowTest, TheCloseBoxHidesAndTerminateEnds) {
    PswWindow& w = Win();
    // Kept in a local so that the handle can still be asked about after the window has ended,
    // whatever w.main holds by then.
    HWND main = w.main;
    ShowWindow(main, SW_SHOW);
    SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    // Once for the close command and once more for the WM_CLOSE it turns into.
    EXPECT_EQ(g_sm.stopPolling, 2);
    EXPECT_EQ(ReadUserSetting(u"Office Laser", u"LastWindowVisiblity", 7), 0u);
    // Shown again by the tray.
    ShowWindow(main, SW_SHOW);
    // Polling must have been started once since set-up. Together with the two stops above, this
    // shows that the status manager is left alone while the window is hidden.
    SendMessageW(main, WM_PSW_SHOW, 0, 0);
    EXPECT_EQ(g_sm.startPolling, 1);
    EXPECT_EQ(ReadUserSetting(u"Office Laser", u"LastWindowVisiblity", 7), 1u);
    // "&Terminate" ends the window and closes the status client.
    KeepRecord(0, 0, 0, 0);
    // Sent as a system command because the item sits in the system menu. Unlike the close box,
    // which leaves the window alive and hidden, this destroys it and gives the client handle back
    // through ClosePrinter.
    SendMessageW(main, WM_SYSCOMMAND, PSW_CMD_TERMINATE, 0);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(g_sm.closed, 1);
    MSG msg;
    // The quit message is proof that the message loop would end. PM_REMOVE also takes it off the
    // thread's queue, where it would otherwise stay for the cases that follow in this process.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ---- Painting ----

TEST_F(PswWindowTest, ServiceBackgroundHasRedEdgesAndAGreyMiddle) {
    RECT area;
    GetClientRect(Win().animation, &area);
    const LONG h = area.bottom;
    // The offsets are fortieths cut to whole numbers. For 602, red falls from 187 to 128, so band
    // 1 takes off 59 / 40 = 1, and green and blue rise by 128 / 40 = 3. For 600, red gains 192 /
    // 40 = 4 and the others 64 / 40 = 1. The middle row (h / 2) * 39 / 40 lies where the last of
    // the 40 bands of the upper half starts.
    const struct {
        DWORD style;
        LONG row;
        COLORREF colour;
    } cases[] = {
        // 602: band 1 at both edges, band 40 in the middle.
        {602, 0, RGB(187 - 1, 0 + 3, 0 + 3)},
        {602, h - 1, RGB(187 - 1, 3, 3)},
        {602, (h / 2) * 39 / 40, RGB(187 - 59, 128, 128)},
        // 600: teal at the top to light grey at the bottom; 601 orange to yellow.
        {600, 0, RGB(0 + 4, 128 + 1, 128 + 1)},
        {600, h - 1, RGB(192, 192, 192)},
        {601, 0, RGB(255, 128 + 3, 0)},
        {601, h - 1, RGB(255, 255, 0)},
    };
    PswWindow& w = Win();
    ShowWindow(w.main, SW_SHOW);
    for (const auto& c : cases) {
        w.display.dwBackground = c.style;
        // Without a picture, the sampled pixel shows the background alone.
        w.display.pPicture = nullptr;
        // The style is changed behind the window's back, so the kept drawing must be marked stale
        // or the previous case's colours could be painted again.
        w.cacheValid = false;
        const plat::user::Picture pic = plat::user::Render(w.animation);
        // The area sits inside its 2-pixel client edge.
        EXPECT_EQ(pic.At(2 + 60, 2 + c.row), c.colour) << c.style << " row " << c.row;
    }
}

// Finds one magenta and one other pixel in the library's own frame bitmap by reading the resource
// bytes, then draws the bitmap over a filled background and compares both places.
TEST_F(PswWindowTest, MagentaPixelsKeepTheBackground) {
    HMODULE pmn = Psw().pmn;
    HRSRC res = FindResourceW(pmn, MAKEINTRESOURCEW(PSW_BMP_FRAME_FIRST), RT_BITMAP);
    ASSERT_NE(res, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(pmn, res)));
    BITMAPINFOHEADER h;
    // A bitmap resource starts at its info header, with no file header before it. The colour table
    // follows after biSize bytes, and the pixels after the table.
    std::memcpy(&h, bytes, sizeof h);
    ASSERT_EQ(h.biBitCount, 8);
    const DWORD colours = PaletteColourCount(h);
    const BYTE* table = bytes + h.biSize;
    // The table has four bytes per colour. Its length comes from PaletteColourCount, since a
    // bitmap may store fewer than 256 colours and the pixels then start earlier.
    const BYTE* bits = table + 4 * colours;
    const LONG width = h.biWidth, height = std::abs(h.biHeight);
    // Rows are padded to a multiple of four bytes: a width of 33 gives (33 + 3) / 4 * 4 = 36.
    const LONG stride = (width + 3) / 4 * 4;
    // One magenta pixel and one drawn pixel of the frame, top-down.
    POINT magenta{-1, -1}, drawn{-1, -1};
    COLORREF drawnColour = 0;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            // A positive height means that the rows are stored bottom-up. With a height of 10, y =
            // 0 then reads stored row 9; with a negative height the rows are already top-down.
            const BYTE index = bits[(h.biHeight > 0 ? height - 1 - y : y) * stride + x];
            const BYTE* c = table + 4 * index;
            const bool isMagenta = c[0] == 255 && c[1] == 0 && c[2] == 255;
            if (isMagenta && magenta.x < 0) magenta = {x, y};
            // Table entries are stored blue, green, red, so the bytes are turned round for RGB.
            // The check on x keeps the first pixel found.
            if (!isMagenta && drawn.x < 0) drawn = {x, y}, drawnColour = RGB(c[2], c[1], c[0]);
        }
    // Both kinds of pixel must exist, or the comparisons below would look at position -1.
    ASSERT_GE(magenta.x, 0);
    ASSERT_GE(drawn.x, 0);

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made to match the screen and not dc: a new memory DC holds a one-bit bitmap, and a bitmap
    // compatible with it would have no colours. The extra 10 pixels leave a margin of 5 on each
    // side.
    HBITMAP bmp = CreateCompatibleBitmap(screen, width + 10, height + 10);
    HGDIOBJ old = SelectObject(dc, bmp);
    const RECT all{0, 0, width + 10, height + 10};
    FillBackground(dc, all, PSW_BACK_ATTENTION);
    // Read before the bitmap is drawn. The background is a gradient, so the pixel has to be
    // compared with its own earlier value and not with one fixed colour.
    const COLORREF under = GetPixel(dc, 5 + magenta.x, 5 + magenta.y);
    DrawTransparentBitmap(dc, pmn, res, 5, 5);
    EXPECT_EQ(GetPixel(dc, 5 + magenta.x, 5 + magenta.y), under);
    EXPECT_EQ(GetPixel(dc, 5 + drawn.x, 5 + drawn.y), drawnColour);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(PswWindowTest, ProgressShowsPagesAndABlueShareOfTheWidth) {
    // With a total of 0 the text gives the printed count alone, and the plural follows that count.
    // With a total the plural follows the total: "1 of 4 Pages", but "1 of 1 Page".
    const struct {
        DWORD total, printed;
        const char16_t* text;
    } texts[] = {{0, 1, u"1 Page Printed"},          {0, 0, u"0 Pages Printed"},
                 {0, 3, u"3 Pages Printed"},         {1, 1, u"1 of 1 Page Printed"},
                 {4, 1, u"1 of 4 Pages Printed"},    {12, 10, u"10 of 12 Pages Printed"}};
    for (const auto& c : texts) EXPECT_EQ(ProgressText(c.total, c.printed), c.text) << c.total << "/" << c.printed;

    PswWindow& w = Win();
    ShowWindow(w.main, SW_SHOW);
    // Set by hand, because keeping a record does not change the display and the bar is drawn by
    // the display's mode.
    w.display.dwProgressMode = 2;
    RECT client;
    GetClientRect(w.progress, &client);
    const LONG edge = 3;  // border and client edge
    // The share is cut to whole pixels. 9 of 3 pages stops at the full width, and a total of 0
    // gives no bar at all, whatever has been printed.
    const struct {
        DWORD total, printed;
        LONG blue;
    } bars[] = {{4, 1, client.right / 4}, {4, 4, client.right}, {3, 9, client.right}, {0, 2, 0}};
    for (const auto& c : bars) {
        KeepRecord(0, 1u << 3, c.total, c.printed);
        const plat::user::Picture pic = plat::user::Render(w.progress);
        LONG blue = 0, white = 0;
        for (LONG x = 0; x < client.right; ++x) {
            // Blue is counted along one row near the top edge, away from the text, whose pixels
            // would break the count. White is searched for over the full height, but within the
            // blue part.
            if (pic.At(edge + x, edge + 1) == RGB(0, 0, 255)) ++blue;
            for (LONG y = 0; y < client.bottom; ++y)
                if (x < c.blue && pic.At(edge + x, edge + y) == RGB(255, 255, 255)) ++white;
        }
        EXPECT_EQ(blue, c.blue) << c.total << "/" << c.printed;
        // At full width the text is sure to lie over blue. With a shorter bar it may not reach the
        // blue part, so no white is demanded there.
        if (c.blue == client.right) {
            EXPECT_GT(white, 0) << "white text over the blue part";
        }
        if (c.total == 4 && c.printed == 1) Save(w.progress, "psw-progress-1-of-4.png");
    }
    // Mode 1 shows nothing but the face.
    w.display.dwProgressMode = PSW_PROGRESS_HIDDEN;
    const plat::user::Picture pic = plat::user::Render(w.progress);
    EXPECT_EQ(pic.At(edge + client.right / 8, edge + 1), GetSysColor(COLOR_BTNFACE));
}

TEST_F(PswWindowTest, PaletteHasOneEntryPerColourOfItsBitmap) {
    // A biClrUsed of 0 means the full table for the depth, so 8 bits give 256 colours; another
    // value is taken as it is, so 8 bits with 5 used give 5. At 24 bits the pixels hold their
    // colours themselves and there is no table.
    const struct {
        WORD bits;
        DWORD used, count;
    } cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {24, 0, 0}, {8, 5, 5}, {4, 3, 3}};
    for (const auto& c : cases) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biBitCount = c.bits;
        h.biClrUsed = c.used;
        EXPECT_EQ(PaletteColourCount(h), c.count) << c.bits << " bits, " << c.used << " used";
    }
    HPALETTE palette = BuildPalette(GetModuleHandleW(nullptr));
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY entries[32] = {};
    // More entries are asked for than expected, so that a palette of more than 16 colours would
    // show in the returned count.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 32, entries), 16u);
    EXPECT_EQ(entries[13].peRed, 255);
    EXPECT_EQ(entries[13].peGreen, 0);
    EXPECT_EQ(entries[13].peBlue, 255);
    // BuildPalette hands this palette to the caller, who deletes it. The window has its own,
    // checked next.
    DeleteObject(palette);
    EXPECT_NE(Win().palette, nullptr);
}

TEST_F(PswWindowTest, PaperNamesFillTheFormats) {
    // This must come before the first KeepRecord, since it tests the answer for an empty record.
    EXPECT_EQ(PaperNameFor(5311), u"A4");  // no record yet
    // 0 and 580 are both sizes without a name of their own, while the unknown number 999 falls
    // back to A4 and not to "User Defined".
    const struct {
        DWORD paper;
        const char16_t* name;
    } cases[] = {{1, u"Letter"},   {5, u"Legal"},        {7, u"Executive"}, {9, u"A4"},         {11, u"A5"},
                 {13, u"B5"},      {20, u"Env:#10"},     {27, u"Env:DL"},   {28, u"Env:C5"},    {37, u"Env:Monarch"},
                 {43, u"Post Card"}, {570, u"Card:Index"}, {91, u"Youkei 4"}, {31, u"Youkei 2"}, {0, u"User Defined"},
                 {580, u"User Defined"}, {999, u"A4"}};
    for (const auto& c : cases) {
        KeepRecord(0, 0, 0, 0, c.paper);
        EXPECT_EQ(PaperNameFor(5311), c.name) << c.paper;
    }
    // A user-defined size with its own name; the current source's paper for 5423.
    std::vector<BYTE> r(sizeof(EMON_STATUS_BLOB) + 64, 0);
    auto* b = reinterpret_cast<EMON_STATUS_BLOB*>(r.data());
    b->cbSize = EMON_STATUS_BLOB_HEAD;
    b->dwPaperSize = 581;
    // An offset from the start of the record, not an address, so the record stays valid when it is
    // copied. The 64 extra bytes in the buffer make room for what is placed after the fields.
    b->pszPaperName = 124;
    const std::u16string name = u"Ticket";
    // Six letters and the terminator make 14 bytes, so the name ends at byte 137 and the source
    // array can start at 140.
    std::memcpy(r.data() + 124, name.c_str(), (name.size() + 1) * 2);
    b->cSources = 2;
    b->pdwSourcePaper = 140;
    const DWORD sources[2] = {5, 1};
    std::memcpy(r.data() + 140, sources, 8);
    // Index 1 picks the second source, whose paper is 1. String 5423 therefore says "Letter",
    // while 5311 uses the record's own paper 581 and its name "Ticket".
    b->dwSourceIndex = 1;
    Win().record = r;
    EXPECT_EQ(PaperNameFor(5311), u"Ticket");
    EXPECT_EQ(PaperNameFor(5423), u"Letter");
    EXPECT_EQ(FillPaperFormat(u"or force to print on %s.", 5423), u"or force to print on Letter.");
    EXPECT_EQ(FillPaperFormat(u"Add %s Paper", 5312), u"Add Ticket Paper");
    // The string's number decides whether a paper name is filled in, not the "%s" in its text. A
    // text that merely contains a percent sign passes through unchanged.
    EXPECT_EQ(FillPaperFormat(u"100% %s", 5421), u"100% %s");  // not a format
    // A source index past the sources falls back to the record's paper.
    reinterpret_cast<EMON_STATUS_BLOB*>(Win().record.data())->dwSourceIndex = 2;
    // Two sources allow the indexes 0 and 1. Index 2 must not be read from the array, as it would
    // take the paper from whatever bytes follow it.
    EXPECT_EQ(PaperNameFor(5423), u"Ticket");
}

TEST_F(PswWindowTest, GettingStatusPaintsItsIconTitleAndDetail) {
    PswWindow& w = Win();
    ShowWindow(w.main, SW_SHOW);
    const plat::user::Picture pic = plat::user::Render(w.main);
    EXPECT_GT(pic.width, 0);
    // The detail text took the display's line.
    EXPECT_EQ(Text(w.detail), u"Please wait a moment.\r\n");
    // The icon box shows the icon over the face; the title area has dark text.
    const plat::user::Picture icon = plat::user::Snapshot(w.iconBox);
    // Of the 1024 pixels of a 32 by 32 icon, more than 50 must differ from the face. The low limit
    // proves that something was drawn without tying the test to the exact picture.
    int notFace = 0;
    for (LONG y = 0; y < 32; ++y)
        for (LONG x = 0; x < 32; ++x) notFace += icon.At(x, y) != GetSysColor(COLOR_BTNFACE);
    EXPECT_GT(notFace, 50);
    const plat::user::Picture title = plat::user::Snapshot(w.message);
    // Counts exact matches with the text colour, so softened edge pixels do not count. The limit
    // of 20 is low for the same reason as the icon's, here so that the font does not matter.
    int dark = 0;
    for (LONG y = 0; y < title.height; ++y)
        for (LONG x = 0; x < title.width; ++x) dark += title.At(x, y) == GetSysColor(COLOR_BTNTEXT);
    EXPECT_GT(dark, 20);
    Save(w.main, "psw-window-getting-status.png");
}

}  // namespace
