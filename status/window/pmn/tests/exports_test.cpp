// The small exports: file names, layout, menu help texts, tool tips, the
// tool bar and the entry routine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pmn_library.h"
#include "plat/user.h"
#include "win/commctrl.h"

namespace {

using pmn_test::Pmn;

// Calls the library's exports through the function pointers that Pmn() binds and compares the
// answers with fixed tables. File names, layout and text ids need little more than a call, while
// the tool bar test builds real windows, sends them messages and counts pixels in a rendered
// picture. The tests share one loaded module, and SetUp stops a test before its body when that
// load failed. The entry routine test depends on this earlier load, because it expects later calls
// to be refused.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Pmn().module, nullptr); }
};

// The size counts characters including the terminator. "ZUDEMN.DLL" has 10, so 11 succeeds and 10
// fails; "ZUD1A.HLP" has 9, so 9 fails.
TEST_F(ExportsTest, FileNames) {
    const struct {
        int kind, size;
        BOOL ok;
        const char16_t* name;
    } cases[] = {
        {0, 64, TRUE, u"ZUDEMN.DLL"}, {1, 64, TRUE, u"ZUD1.HLP"}, {2, 64, TRUE, u"ZUD1A.HLP"},
        {3, 64, FALSE, u""},          {-1, 64, FALSE, u""},       {0, 11, TRUE, u"ZUDEMN.DLL"},  // exactly fits
        {0, 10, FALSE, u""},          {2, 9, FALSE, u""},         {1, 1, FALSE, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " size " << c.size);
        WCHAR buffer[80];
        // No terminator is left in the array, so a name can compare equal only if the export wrote
        // its own. The array is longer than the largest size, 64, which keeps the guard element at
        // buffer[c.size] in range.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(Pmn().GetFileName(c.kind, buffer, c.size), c.ok);
        // Refused calls expect an empty string here, so the export must store a terminator even
        // when it returns FALSE, as with size 1.
        EXPECT_EQ(std::u16string(buffer), c.name);
        EXPECT_EQ(buffer[c.size], u'#');  // nothing past the buffer
    }
    WCHAR untouched = u'#';
    // With size 0 there is no room even for the terminator, so the character must stay as it was.
    EXPECT_FALSE(Pmn().GetFileName(0, &untouched, 0));
    EXPECT_EQ(untouched, u'#');
    EXPECT_FALSE(Pmn().GetFileName(0, nullptr, 10));
}

TEST_F(ExportsTest, LayoutGoldenBytes) {
    PSW_LAYOUT layout;
    // A field the export forgets keeps 0xEEEE and fails the comparison, including the ones
    // expected to be 0.
    std::memset(&layout, 0xEE, sizeof layout);
    ASSERT_TRUE(Pmn().GetPSWInfo(&layout));
    // The values follow the structure's field order. The animation area 290, 16, 129, 126 is the
    // one the sheet tests measure. The column widths form groups of two, five and five, and each
    // group adds up to 378, which fits the lists' width of 382: 132 + 246, and 138 + 65 + 65 + 45
    // + 65.
    const WORD golden[] = {
        50,  0,   442, 0,   406, 0,                       // menu, reserved, width, height
        13,  165, 411, 184, 26,  231, 382, 106,           // tab, current-job list
        26,  201, 382, 136, 26,  231, 382, 106,           // printed-job list, waiting-job list
        338, 198, 73,  30,  338, 198, 73,  30,            // waiting and current tool bar hosts
        13,  62,  266, 81,  70,  13,  210, 34,            // detail text, title
        20,  15,  35,  35,  290, 16,  129, 126,           // icon box, animation area
        26,  200, 297, 22,                                // page progress
        2,   0,   436, 1,   10,  153, 422, 154,           // separator lines
        132, 246, 138, 65,  65,  45,  65,  138, 65, 65, 45, 65,  // column widths
    };
    // The byte comparison covers the whole structure only while both sizes agree, so a field added
    // to PSW_LAYOUT stops the build until its value is listed.
    static_assert(sizeof golden == sizeof(PSW_LAYOUT));
    EXPECT_EQ(std::memcmp(&layout, golden, sizeof golden), 0);
    EXPECT_FALSE(Pmn().GetPSWInfo(nullptr));
}

// With MF_POPUP the item is a position in the menu; without it, a command id. Position 1 of the
// bar gives 5005, while command 101 gives 5002. The system menu and a null menu give 5012 for a
// popup whatever the position, and MF_HILITE changes nothing. Unmatched input falls back to 5501,
// such as position 3, one past the last popup.
TEST_F(ExportsTest, MenuHelpTexts) {
    HWND window = CreateWindowExW(0, u"STATIC", u"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    HMENU bar = LoadMenuW(Pmn().module, MAKEINTRESOURCEW(50));
    ASSERT_TRUE(SetMenu(window, bar));
    // FALSE asks for the window's own copy of the system menu, the handle the export has to tell
    // apart from the bar.
    HMENU system = GetSystemMenu(window, FALSE);
    const struct {
        UINT item, flags;
        HMENU menu;
        UINT id;
    } cases[] = {
        {0, MF_POPUP, bar, 5000},     {1, MF_POPUP, bar, 5005},       {2, MF_POPUP, bar, 5009},
        {3, MF_POPUP, bar, 5501},     {0, MF_POPUP, system, 5012},    {7, MF_POPUP | MF_HILITE, system, 5012},
        {0, MF_POPUP, nullptr, 5012}, {100, 0, bar, 5001},            {101, MF_HILITE, bar, 5002},
        {102, 0, bar, 5003},          {103, 0, bar, 5004},            {104, 0, bar, 5008},
        {120, 0, bar, 5006},          {130, 0, bar, 5010},            {133, 0, bar, 5011},
        {134, 0, bar, 5007},          {400, 0, system, 5019},         {SC_SIZE, 0, system, 5015},
        {SC_MOVE, 0, system, 5014},   {SC_MINIMIZE, 0, system, 5016}, {SC_MAXIMIZE, 0, system, 5017},
        {SC_CLOSE, 0, system, 5018},  {SC_RESTORE, 0, system, 5013},  {105, 0, bar, 5501},
        {0, 0, bar, 5501},            {0xFFFF, 0, nullptr, 5501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " flags " << c.flags);
        EXPECT_EQ(Pmn().GetMenuHelpText(window, c.item, c.flags, c.menu), c.id);
    }
    // The bar was attached with SetMenu, so it is destroyed together with the window and needs no
    // DestroyMenu.
    DestroyWindow(window);
}

TEST_F(ExportsTest, ToolTipsAndThePrinterSpecificProc) {
    // Commands 100 to 103 map to the command plus 5000. Command 104 has a menu help text but no
    // tool tip, and a text id such as 5100 is not accepted as a command; both give the fallback
    // 5501.
    const struct {
        UINT command, id;
    } cases[] = {{100, 5100}, {101, 5101}, {102, 5102}, {103, 5103}, {104, 5501}, {0, 5501}, {5100, 5501}};
    for (const auto& c : cases) EXPECT_EQ(Pmn().GetToolTipText(c.command), c.id) << c.command;
    EXPECT_EQ(Pmn().PrinterSpecificProc(0, 0), 1u);
    EXPECT_EQ(Pmn().PrinterSpecificProc(7, 9), 1u);
}

TEST_F(ExportsTest, ToolbarHasThreeButtonsAtTheHostsTopLeft) {
    HWND top = CreateWindowExW(0, u"STATIC", u"Job tool bar", WS_OVERLAPPED | WS_CAPTION, 0, 0, 120, 80, nullptr,
                               nullptr, nullptr, nullptr);
    // The host has the 73 by 30 size that the layout gives the tool bar hosts.
    HWND host = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 10, 10, 73, 30, top, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(host, nullptr);
    HWND bar = Pmn().CreateToolbar(host, 0);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetParent(bar), host);
    EXPECT_EQ(GetDlgCtrlID(bar), 51);
    const LONG style = GetWindowLongW(bar, GWL_STYLE);
    // The style bit is tested because the top window is still hidden, so IsWindowVisible would
    // answer FALSE.
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_EQ(style & (WS_CHILD | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE),
              LONG(WS_CHILD | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE));
    RECT r;
    GetWindowRect(bar, &r);
    // A RECT is passed as two points, turning screen coordinates into the host's client
    // coordinates, where the top left must be 0, 0.
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 73);
    EXPECT_EQ(r.bottom - r.top, 24);
    ASSERT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 3);
    // Command 102 has a tool tip but no button, so image index 2 belongs to command 103.
    const int commands[] = {100, 101, 103};
    for (int i = 0; i < 3; i++) {
        TBBUTTON b{};
        ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&b)));
        EXPECT_EQ(b.iBitmap, i);
        EXPECT_EQ(b.idCommand, commands[i]);
        EXPECT_EQ(b.fsState, TBSTATE_ENABLED);
        EXPECT_EQ(b.fsStyle, BTNS_BUTTON);
    }
    EXPECT_NE(SendMessageW(bar, TB_GETTOOLTIPS, 0, 0), 0);
    // The states the status window sets from a display's tool bar table.
    SendMessageW(bar, TB_SETSTATE, 101, 5);
    // State 0 lacks the enabled bit. The first button keeps its state, and it is the one whose
    // pixels are counted below.
    SendMessageW(bar, TB_SETSTATE, 103, 0);
    ShowWindow(top, SW_SHOWNOACTIVATE);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(top, std::string(dir) + "/pmn-toolbar.png"));
    }
    const plat::user::Picture pic = plat::user::Render(top);
    // Each image's own colours show: black pause bars, a green triangle.
    POINT origin{0, 0};
    MapWindowPoints(bar, top, &origin, 1);
    RECT wr;
    GetWindowRect(top, &wr);
    POINT client{0, 0};
    ClientToScreen(top, &client);
    // The picture starts at the window's outer corner, so the caption and frame offset is added to
    // the bar's place in the client area. TB_GETITEMRECT answers in the bar's own coordinates,
    // which then need only bx and by.
    const LONG bx = client.x - wr.left + origin.x, by = client.y - wr.top + origin.y;
    RECT b0;
    SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&b0));
    int black = 0;
    for (LONG y = b0.top; y < b0.bottom; y++)
        for (LONG x = b0.left; x < b0.right; x++) black += pic.At(bx + x, by + y) == RGB(0, 0, 0);
    // Two bars of at least 3 by 10 pixels make 60.
    EXPECT_GE(black, 2 * 3 * 10);  // the two pause bars
    DestroyWindow(top);
}

// Loaded once, the entry routine refuses every later call.
TEST_F(ExportsTest, EntryRoutineRunsOnce) {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    // GetProcAddress compares case, so the export must be spelled exactly this way.
    auto entry = reinterpret_cast<Entry>(GetProcAddress(Pmn().module, "DLLMain"));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry(Pmn().module, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_FALSE(entry(Pmn().module, DLL_THREAD_ATTACH, nullptr));
    // Loading again by path adds a reference and answers the same module.
    std::u16string path;
    for (const char* p = ZUD1PMN_PATH; *p; ++p) path += char16_t(*p);
    HMODULE again = LoadLibraryW(path.c_str());
    EXPECT_EQ(again, Pmn().module);
    // This gives back only the reference taken just above. The one held through Pmn() keeps the
    // module loaded for the lookups that follow.
    FreeLibrary(again);
    for (const char* name : {"PSM_GetFileName", "PSM_GetPSWInfo", "PSM_CreateToolbar", "PSM_GetPSWDisplay",
                             "PSM_GetMenuHelpText", "PSM_GetToolTipText", "PSM_PrinterSpecificProc"})
        EXPECT_NE(GetProcAddress(Pmn().module, name), nullptr) << name;
    // A name outside the exported interface must not be found.
    EXPECT_EQ(GetProcAddress(Pmn().module, "FillDisplay"), nullptr);
}

}  // namespace
