// Painting: the paint cycle through the queue, window DCs over the
// top-level window's raster, owner-drawn controls, control colours, and
// pictures of whole windows.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "user_fixture.h"
#include "win/gdi.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kFace = RGB(212, 208, 200);

// Messages of a window whose procedure paints its client area red, or
// does not paint at all (`ignore`: answers 0 without BeginPaint).
struct PaintLog {
    std::vector<UINT> msgs;
    std::vector<RECT> rcPaint;
    bool ignore = false;
};
PaintLog* g_paint = nullptr;

LRESULT CALLBACK PaintingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_paint && (m == WM_PAINT || m == WM_ERASEBKGND || m == WM_NCPAINT)) g_paint->msgs.push_back(m);
    if (m == WM_PAINT) {
        if (g_paint && g_paint->ignore) return 0;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        if (g_paint) g_paint->rcPaint.push_back(ps.rcPaint);
        HBRUSH b = CreateSolidBrush(kRed);
        RECT r{10, 10, 30, 30};
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

class PaintTest : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PaintingProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = u"KorvPaintTest";
        RegisterClassExW(&wc);
        g_paint = &log_;
    }
    void TearDown() override {
        g_paint = nullptr;
        for (HWND h : own_)
            if (IsWindow(h)) DestroyWindow(h);
        ScriptedTest::TearDown();
    }
    HWND MakePainted(DWORD style, HWND parent = nullptr, RECT r = {50, 40, 250, 190}) {
        HWND h = CreateWindowExW(0, u"KorvPaintTest", u"Paint", style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        if (!parent) own_.push_back(h);
        return h;
    }
    // Runs the queue until it has nothing left (paint included).
    static void Drain() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    PaintLog log_;
    std::vector<HWND> own_;
};

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A client point of a window in its picture (the picture includes the frame).
DWORD ClientPixel(HWND h, const plat::user::Picture& p, LONG x, LONG y, HWND of = nullptr) {
    RECT wr;
    GetWindowRect(of ? of : h, &wr);
    POINT c{x, y};
    ClientToScreen(h, &c);
    return p.At(c.x - wr.left, c.y - wr.top);
}

TEST_F(PaintTest, QueueGivesPaintWhenNothingElseIsWaitingAndOncePerInvalidation) {
    HWND hidden = MakePainted(WS_OVERLAPPED);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));  // a hidden window does not paint

    HWND h = MakePainted(WS_POPUP | WS_BORDER | WS_VISIBLE);
    PostMessageW(h, WM_USER + 1, 0, 0);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));  // posted messages come first
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(m.hwnd, h);
    DispatchMessageW(&m);
    EXPECT_EQ(log_.msgs, (std::vector<UINT>{WM_PAINT, WM_NCPAINT, WM_ERASEBKGND}));
    ASSERT_EQ(log_.rcPaint.size(), 1u);
    EXPECT_EQ(log_.rcPaint[0].right, 198);  // the client area: 200 wide less the border
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));

    // Two invalidations give one paint of their union, without erasing.
    log_ = {};
    RECT a{0, 0, 10, 10}, b{50, 60, 70, 80};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, FALSE);
    Drain();
    EXPECT_EQ(log_.msgs, (std::vector<UINT>{WM_PAINT}));
    ASSERT_EQ(log_.rcPaint.size(), 1u);
    EXPECT_TRUE(Same(log_.rcPaint[0], RECT{0, 0, 70, 80}));

    // A procedure that never validates is not sent WM_PAINT over and over.
    log_ = {};
    log_.ignore = true;
    InvalidateRect(h, nullptr, TRUE);
    Drain();
    EXPECT_EQ(log_.msgs, (std::vector<UINT>{WM_PAINT}));
    RECT due;
    EXPECT_TRUE(GetUpdateRect(h, &due, FALSE));  // still due, for the next BeginPaint

    // What was painted is in the raster: the class brush, the red square.
    log_.ignore = false;
    UpdateWindow(h);
    auto pic = plat::user::Snapshot(h);
    EXPECT_EQ(pic.width, 200);
    EXPECT_EQ(ClientPixel(h, pic, 15, 15), kRed);
    EXPECT_EQ(script::PixelAt(h, POINT{29, 29}), kRed);
    EXPECT_EQ(script::PixelAt(h, POINT{30, 30}), RGB(255, 255, 255));
    EXPECT_EQ(script::PixelAt(h, POINT{-1, 0}), RGB(0, 0, 0));  // the border, left of the client area
    EXPECT_EQ(script::PixelAt(h, POINT{-2, 0}), 0xFFFFFFFFu);  // outside the window
    EXPECT_EQ(ClientPixel(h, pic, 100, 100), RGB(255, 255, 255));
    EXPECT_EQ(pic.At(0, 0), RGB(0, 0, 0));  // the border
    EXPECT_FALSE(IsWindowVisible(hidden));
}

TEST_F(PaintTest, WindowDcsDrawAtTheirPlaceCutToTheParent) {
    HWND top = MakePainted(WS_POPUP | WS_VISIBLE);
    // A child hanging over the parent's right edge.
    HWND child = MakePainted(WS_CHILD | WS_VISIBLE, top, RECT{150, 20, 250, 60});
    Drain();
    HDC dc = GetDC(child);
    ASSERT_NE(dc, nullptr);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT all{0, 0, 100, 40};
    FillRect(dc, &all, blue);
    DeleteObject(blue);
    EXPECT_EQ(ReleaseDC(child, dc), 1);
    EXPECT_EQ(ReleaseDC(child, dc), 0);  // released once only

    auto pic = plat::user::Snapshot(top);
    EXPECT_EQ(pic.At(150, 20), RGB(0, 0, 255));
    EXPECT_EQ(pic.At(199, 59), RGB(0, 0, 255));
    EXPECT_EQ(pic.At(149, 20), RGB(255, 255, 255));
    EXPECT_EQ(pic.At(150, 60), RGB(255, 255, 255));
    auto part = plat::user::Snapshot(child);
    EXPECT_EQ(part.width, 100);
    EXPECT_EQ(part.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(part.At(60, 0), 0u);  // outside the parent: never shown

    // The screen DC is a DC of the screen's format.
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);

    // A window painted over by its parent paints again.
    log_ = {};
    InvalidateRect(top, nullptr, TRUE);
    Drain();
    EXPECT_EQ(log_.msgs.size(), 4u);  // parent: paint, erase; child: paint, erase
    EXPECT_EQ(plat::user::Snapshot(top).At(150, 20), RGB(255, 255, 255));
}

// Owner drawing: what each control hands its owner.
struct Drawn {
    DRAWITEMSTRUCT di;
    bool dc;
};
std::vector<Drawn> g_drawn;
HBRUSH g_labelBrush = nullptr;
std::vector<std::pair<UINT, UINT>> g_commands;  // (id, code) of WM_COMMAND

INT_PTR CALLBACK OwnerDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITDIALOG:
            SendDlgItemMessageW(h, IDC_OWN_LIST, LB_ADDSTRING, 0, 0x11);
            SendDlgItemMessageW(h, IDC_OWN_LIST, LB_ADDSTRING, 0, 0x22);
            SendDlgItemMessageW(h, IDC_OWN_LIST, LB_SETCURSEL, 1, 0);
            SendDlgItemMessageW(h, IDC_OWN_COMBO, CB_ADDSTRING, 0, 0x33);
            SendDlgItemMessageW(h, IDC_OWN_COMBO, CB_SETCURSEL, 0, 0);
            return FALSE;
        case WM_MEASUREITEM:
            reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 16;
            return TRUE;
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(l);
            g_drawn.push_back({*di, GetObjectType(di->hDC) != 0});
            // Each owner paints its item in a colour of its own.
            COLORREF c = RGB(0, 100 + di->CtlType * 30, static_cast<BYTE>(di->itemData));
            HBRUSH b = CreateSolidBrush(c);
            FillRect(di->hDC, &di->rcItem, b);
            DeleteObject(b);
            return TRUE;
        }
        case WM_COMMAND:
            g_commands.emplace_back(LOWORD(w), HIWORD(w));
            return FALSE;
        case WM_CTLCOLORSTATIC:
            if (GetDlgCtrlID(reinterpret_cast<HWND>(l)) == IDC_PLAIN_LABEL) {
                SetBkColor(reinterpret_cast<HDC>(w), RGB(0, 128, 0));
                return reinterpret_cast<INT_PTR>(g_labelBrush);
            }
            return FALSE;
    }
    return FALSE;
}

TEST_F(PaintTest, OwnerDrawnControlsGetAFullDrawItemAndControlColoursAreHonoured) {
    g_drawn.clear();
    g_labelBrush = CreateSolidBrush(RGB(0, 128, 0));
    HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PAINT), nullptr, OwnerDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    own_.push_back(dlg);
    ShowWindow(dlg, SW_SHOW);
    Drain();

    auto find = [&](UINT type, UINT item) -> const DRAWITEMSTRUCT* {
        for (auto& d : g_drawn)
            if (d.di.CtlType == type && d.di.itemID == item && d.di.itemAction == ODA_DRAWENTIRE) return &d.di;
        return nullptr;
    };
    HWND button = GetDlgItem(dlg, IDC_OWN_BUTTON), list = GetDlgItem(dlg, IDC_OWN_LIST),
         combo = GetDlgItem(dlg, IDC_OWN_COMBO), stat = GetDlgItem(dlg, IDC_OWN_STATIC);
    struct Expect {
        UINT type, item, id;
        HWND hwnd;
        ULONG_PTR data;
        UINT state;
        RECT rect;
    };
    for (const Expect& e : {Expect{ODT_BUTTON, 0, IDC_OWN_BUTTON, button, 0, 0, {0, 0, 60, 22}},
                            Expect{ODT_STATIC, 0, IDC_OWN_STATIC, stat, 0, 0, {0, 0, 60, 22}},
                            Expect{ODT_LISTBOX, 0, IDC_OWN_LIST, list, 0x11, 0, {0, 0, 86, 16}},
                            Expect{ODT_LISTBOX, 1, IDC_OWN_LIST, list, 0x22, ODS_SELECTED, {0, 16, 86, 32}},
                            Expect{ODT_COMBOBOX, 0, IDC_OWN_COMBO, combo, 0x33, ODS_COMBOBOXEDIT, {3, 3, 86, 19}}}) {
        SCOPED_TRACE(testing::Message() << e.type << "/" << e.item);
        const DRAWITEMSTRUCT* d = find(e.type, e.item);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->CtlID, e.id);
        EXPECT_EQ(d->hwndItem, e.hwnd);
        EXPECT_EQ(d->itemData, e.data);
        EXPECT_EQ(d->itemState, e.state);
        EXPECT_TRUE(Same(d->rcItem, e.rect))
            << d->rcItem.left << "," << d->rcItem.top << "," << d->rcItem.right << "," << d->rcItem.bottom;
    }
    for (auto& d : g_drawn) EXPECT_TRUE(d.dc);

    // What the owners drew is what the dialog shows.
    auto pic = plat::user::Snapshot(dlg);
    auto at = [&](HWND c, LONG x, LONG y) { return ClientPixel(c, pic, x, y, dlg); };
    EXPECT_EQ(at(button, 5, 5), RGB(0, 100 + ODT_BUTTON * 30, 0));
    EXPECT_EQ(at(list, 5, 20), RGB(0, 100 + ODT_LISTBOX * 30, 0x22));
    EXPECT_EQ(at(combo, 5, 5), RGB(0, 100 + ODT_COMBOBOX * 30, 0x33));
    // The label's background is the brush its dialog answered.
    EXPECT_EQ(at(GetDlgItem(dlg, IDC_PLAIN_LABEL), 50, 2), RGB(0, 128, 0));

    // Focus on the owner-drawn button is drawn at once, as a focus change.
    g_drawn.clear();
    ASSERT_NE(GetFocus(), button);
    SetFocus(button);
    EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);  // never the default
    ASSERT_FALSE(g_drawn.empty());
    EXPECT_EQ(g_drawn.front().di.itemAction, static_cast<UINT>(ODA_FOCUS));
    EXPECT_EQ(g_drawn.front().di.itemState & ODS_FOCUS, static_cast<UINT>(ODS_FOCUS));
    DestroyWindow(dlg);
    DeleteObject(g_labelBrush);
}

TEST_F(PaintTest, ADroppedOwnerDrawnComboListShowsOverTheDialogAndClosesOnAChoiceOrEsc) {
    HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PAINT), nullptr, OwnerDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    own_.push_back(dlg);
    HWND combo = GetDlgItem(dlg, IDC_OWN_COMBO);
    SendMessageW(combo, CB_ADDSTRING, 0, 0x44);
    SendMessageW(combo, CB_ADDSTRING, 0, 0x55);
    ShowWindow(dlg, SW_SHOW);
    Drain();
    g_drawn.clear();
    g_commands.clear();
    const COLORREF item = RGB(0, 100 + ODT_COMBOBOX * 30, 0);  // + the item's data in blue

    // A click opens the list: a window of its own below the field.
    ASSERT_TRUE(script::Click(combo));
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    HWND list = FindWindowExW(dlg, nullptr, u"ComboLBox", nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    RECT field, dropped, whole;
    GetWindowRect(combo, &field);
    GetWindowRect(list, &dropped);
    EXPECT_EQ(dropped.left, field.left);
    EXPECT_EQ(dropped.top, field.bottom);
    EXPECT_EQ(dropped.right, field.right);
    EXPECT_EQ(dropped.bottom - dropped.top, 3 * 16 + 2);  // three items and the border
    SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&whole));
    EXPECT_TRUE(Same(whole, RECT{field.left, field.top, field.right, dropped.bottom}));
    Drain();

    // The owner draws each item of the list, as it draws the field.
    std::vector<DRAWITEMSTRUCT> items;
    for (auto& d : g_drawn)
        if (d.di.CtlType == ODT_COMBOBOX && !(d.di.itemState & ODS_COMBOBOXEDIT)) items.push_back(d.di);
    ASSERT_EQ(items.size(), 3u);
    const LONG width = dropped.right - dropped.left - 2;
    for (UINT i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].itemID, i);
        EXPECT_EQ(items[i].CtlID, static_cast<UINT>(IDC_OWN_COMBO));
        EXPECT_EQ(items[i].hwndItem, combo);
        EXPECT_EQ(items[i].itemData, 0x33u + 0x11u * i);
        EXPECT_EQ(items[i].itemState, i == 0 ? static_cast<UINT>(ODS_SELECTED | ODS_FOCUS) : 0u);
        EXPECT_TRUE(Same(items[i].rcItem, RECT{0, static_cast<LONG>(16 * i), width, static_cast<LONG>(16 * i + 16)}));
    }
    // The dialog's picture shows the list over what lies below the field.
    auto pic = plat::user::Snapshot(dlg);
    EXPECT_EQ(ClientPixel(list, pic, 5, 5, dlg), item | RGB(0, 0, 0x33));
    EXPECT_EQ(ClientPixel(list, pic, width - 3, 16 + 8, dlg), item | RGB(0, 0, 0x44));
    EXPECT_EQ(ClientPixel(list, pic, 5, 2 * 16 + 8, dlg), item | RGB(0, 0, 0x55));
    EXPECT_EQ(ClientPixel(list, pic, -1, 5, dlg), RGB(0, 0, 0));  // the border
    // A picture painted afresh (what the PNG shows) has the list on top too.
    auto fresh = plat::user::Render(dlg);
    EXPECT_EQ(ClientPixel(list, fresh, 5, 2 * 16 + 8, dlg), item | RGB(0, 0, 0x55));
    EXPECT_EQ(ClientPixel(list, fresh, -1, 5, dlg), RGB(0, 0, 0));
    std::vector<UINT> codes;
    for (auto& [id, code] : g_commands) codes.push_back(id == IDC_OWN_COMBO ? code : 0xFFFF);
    EXPECT_EQ(codes, (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));

    // The user clicks the third item: it is chosen and the list goes.
    g_commands.clear();
    ASSERT_TRUE(script::ClickAt(list, POINT{5, 2 * 16 + 8}));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(script::Selection(combo), 2);
    codes.clear();
    for (auto& [id, code] : g_commands) codes.push_back(id == IDC_OWN_COMBO ? code : 0xFFFF);
    EXPECT_EQ(codes, (std::vector<UINT>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
    Drain();
    pic = plat::user::Snapshot(dlg);
    POINT where{dropped.left + 6, dropped.top + 2 * 16 + 9};
    ScreenToClient(dlg, &where);
    EXPECT_EQ(ClientPixel(dlg, pic, where.x, where.y), kFace);  // the dialog again
    EXPECT_EQ(ClientPixel(combo, pic, 5, 5, dlg), item | RGB(0, 0, 0x55));  // the field shows the choice

    // Esc closes an open list without a choice, and leaves the dialog open.
    ASSERT_TRUE(script::Click(combo));
    ASSERT_NE(FindWindowExW(dlg, nullptr, u"ComboLBox", nullptr), nullptr);
    g_commands.clear();
    script::PressKey(VK_ESCAPE);
    script::Pump();
    EXPECT_EQ(FindWindowExW(dlg, nullptr, u"ComboLBox", nullptr), nullptr);
    codes.clear();
    for (auto& [id, code] : g_commands) codes.push_back(id == IDC_OWN_COMBO ? code : 0xFFFF);
    EXPECT_EQ(codes, (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    EXPECT_EQ(script::Selection(combo), 2);
    EXPECT_TRUE(IsWindowVisible(dlg));

    // Choosing by the scripted user opens and closes the list around the pick.
    g_commands.clear();
    ASSERT_TRUE(script::Choose(combo, 0));
    EXPECT_EQ(FindWindowExW(dlg, nullptr, u"ComboLBox", nullptr), nullptr);
    EXPECT_EQ(script::Selection(combo), 0);
    DestroyWindow(dlg);
}

}  // namespace

namespace {

INT_PTR CALLBACK SampleDlgProc(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_INITDIALOG) {
        SetDlgItemTextW(h, IDC_NAME, u"Letter");
        CheckDlgButton(h, IDC_DUPLEX, BST_CHECKED);
        CheckRadioButton(h, IDC_CM, IDC_INCH, IDC_INCH);
        for (LPCWSTR s : {u"A4", u"Letter"}) SendDlgItemMessageW(h, IDC_PAPER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(h, IDC_PAPER, CB_SETCURSEL, 1, 0);
        for (LPCWSTR s : {u"Upper", u"Lower", u"Manual"})
            SendDlgItemMessageW(h, IDC_TRAYS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(h, IDC_TRAYS, LB_SETCURSEL, 1, 0);
        return TRUE;
    }
    return FALSE;
}

TEST_F(PaintTest, PictureOfASampleDialog) {
    HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SampleDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    own_.push_back(dlg);
    auto pic = plat::user::Render(dlg);  // before it is shown
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(dlg, std::string(dir) + "/settings.png"));
    }
    RECT wr;
    GetWindowRect(dlg, &wr);
    ASSERT_EQ(pic.width, wr.right - wr.left);
    ASSERT_EQ(pic.height, wr.bottom - wr.top);
    auto at = [&](int id, LONG x, LONG y) { return ClientPixel(GetDlgItem(dlg, id), pic, x, y, dlg); };
    auto count = [&](int id, COLORREF c) {
        RECT r;
        GetClientRect(GetDlgItem(dlg, id), &r);
        int n = 0;
        for (LONG y = 0; y < r.bottom; y++)
            for (LONG x = 0; x < r.right; x++) n += at(id, x, y) == c;
        return n;
    };
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), highlight = RGB(10, 36, 106);
    EXPECT_EQ(pic.At(3, 10), RGB(10, 36, 106));  // the active caption, darkest at its left
    EXPECT_EQ(pic.At(0, 0), kFace);              // the dialog frame's outer light edge
    EXPECT_EQ(pic.At(pic.width - 1, pic.height - 1), RGB(64, 64, 64));
    EXPECT_EQ(ClientPixel(dlg, pic, 295, 5), kFace);
    // Text: dark glyph pixels in the label, the edit's selected text on the highlight.
    EXPECT_GT(count(IDC_NAME_LABEL, black), 20);
    EXPECT_GT(count(IDC_NAME, highlight), 50);
    EXPECT_EQ(at(IDC_NAME, 110, 7), white);
    // The default button's black frame; the others' raised edges.
    EXPECT_EQ(at(IDOK, 0, 0), black);
    EXPECT_EQ(at(IDCANCEL, 0, 0), white);
    RECT cr;
    GetClientRect(GetDlgItem(dlg, IDCANCEL), &cr);
    EXPECT_EQ(at(IDCANCEL, cr.right - 1, cr.bottom - 1), RGB(64, 64, 64));
    EXPECT_GT(count(IDCANCEL, black), 20);
    // Check box ticked, the checked radio button's dot, the other one empty.
    EXPECT_EQ(at(IDC_DUPLEX, 0, 1), RGB(128, 128, 128));
    EXPECT_EQ(at(IDC_DUPLEX, 2, 3), white);
    EXPECT_EQ(at(IDC_DUPLEX, 5, 9), black);
    EXPECT_EQ(at(IDC_INCH, 6, 7), black);
    EXPECT_EQ(at(IDC_CM, 6, 7), white);
    // The list's selected item, the combo box's arrow.
    EXPECT_EQ(at(IDC_TRAYS, 60, 20), highlight);
    EXPECT_EQ(at(IDC_TRAYS, 60, 6), white);
    EXPECT_EQ(at(IDC_PAPER, 110, 12), black);
    EXPECT_EQ(at(IDC_PAPER, 90, 5), white);

    // Deterministic: the same dialog gives the same pixels and PNG bytes.
    EXPECT_EQ(plat::user::Render(dlg).px, pic.px);
    auto png = plat::user::PictureBytes(dlg);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(plat::user::PictureBytes(dlg), png);
}

// System-colour brushes are shared stock objects: callers delete them
// freely (many do) and the next caller still gets a live brush.
TEST(SysColorBrush, IsAStockBrushOfTheSystemColourThatDeleteObjectKeeps) {
    for (int index : {COLOR_WINDOW, COLOR_BTNFACE, COLOR_HIGHLIGHT, COLOR_GRAYTEXT}) {
        HBRUSH b = GetSysColorBrush(index);
        ASSERT_NE(b, nullptr) << index;
        EXPECT_EQ(GetSysColorBrush(index), b);
        LOGBRUSH lb{};
        ASSERT_EQ(GetObjectW(b, sizeof lb, &lb), int(sizeof lb));
        EXPECT_EQ(lb.lbStyle, UINT(BS_SOLID));
        EXPECT_EQ(lb.lbColor, GetSysColor(index)) << index;
        EXPECT_TRUE(DeleteObject(b));
        EXPECT_EQ(GetObjectType(b), DWORD(OBJ_BRUSH));
        EXPECT_EQ(GetSysColorBrush(index), b);
    }
    EXPECT_EQ(GetSysColorBrush(-1), nullptr);
    EXPECT_EQ(GetSysColorBrush(1000), nullptr);
}

// Icon statics: the icon a static is made with (by resource name, here a
// system icon), sized to it, drawn with its mask over the static's
// background; STM_SETICON/STM_SETIMAGE change it. Windows keep the icons
// WM_SETICON gives them.
TEST_F(PaintTest, IconStaticsShowTheirIconsAndWindowsKeepTheirs) {
    HWND top = MakePainted(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 120, 80});
    HWND icon = CreateWindowExW(0, u"STATIC", IDI_HAND, WS_CHILD | WS_VISIBLE | SS_ICON, 40, 40, 5, 5, top,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(icon, nullptr);
    RECT rc;
    GetClientRect(icon, &rc);
    EXPECT_EQ(rc.right, 32);
    EXPECT_EQ(rc.bottom, 32);
    HICON hand = LoadIconW(nullptr, IDI_HAND);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)), hand);
    auto pic = plat::user::Render(top);
    EXPECT_EQ(ClientPixel(icon, pic, 8, 16, top), RGB(224, 32, 32));  // the red disc
    EXPECT_EQ(ClientPixel(icon, pic, 0, 31, top), kFace);             // its transparent corner
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(top, std::string(dir) + "/icon-static.png"));
    }

    HICON warning = LoadIconW(nullptr, IDI_EXCLAMATION);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(warning), 0)), hand);
    pic = plat::user::Render(top);
    EXPECT_EQ(ClientPixel(icon, pic, 10, 27, top), RGB(255, 224, 0));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hand))),
              warning);
    pic = plat::user::Render(top);
    EXPECT_EQ(ClientPixel(icon, pic, 8, 16, top), RGB(224, 32, 32));

    EXPECT_EQ(SendMessageW(top, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageW(top, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hand)), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(top, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(warning))),
              hand);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, ICON_BIG, 0)), warning);
    EXPECT_EQ(SendMessageW(top, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, 2, 0)), warning);  // the big one stands in
}

// Rows of a window's client part `r` (client coordinates of `h`) that hold
// any pixel of `ink`: the lines of text drawn there.
std::vector<LONG> InkRows(HWND h, const plat::user::Picture& pic, const RECT& r, COLORREF ink, HWND of) {
    std::vector<LONG> rows;
    for (LONG y = r.top; y < r.bottom; y++)
        for (LONG x = r.left; x < r.right; x++)
            if (ClientPixel(h, pic, x, y, of) == ink) {
                rows.push_back(y);
                break;
            }
    return rows;
}

// Bands of consecutive rows: one per line of text.
int Bands(const std::vector<LONG>& rows) {
    int n = 0;
    for (size_t i = 0; i < rows.size(); i++) n += i == 0 || rows[i] != rows[i - 1] + 1;
    return n;
}

// A message box is a window while it is answered: the icon of its type,
// its text (wrapped when long), its buttons in order with the default one
// marked; its picture is saved when asked, and the window goes with the
// answer.
TEST_F(PaintTest, MessageBoxesAreDrawnWithIconTextAndButtons) {
    struct Case {
        UINT type;
        bool icon;
        std::vector<std::pair<int, std::u16string>> buttons;
        int defaultId;
    };
    const Case cases[] = {
        {MB_OK, false, {{IDOK, u"OK"}}, IDOK},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, true, {{IDYES, u"&Yes"}, {IDNO, u"&No"}}, IDNO},
        {MB_OKCANCEL | MB_ICONHAND, true, {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}, IDOK},
        {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION | MB_DEFBUTTON3,
         true,
         {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}},
         IDIGNORE},
        {MB_YESNOCANCEL | MB_ICONINFORMATION | MB_HELP,
         true,
         {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}, {IDHELP, u"Help"}},
         IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        script::Reset();
        HWND seen = nullptr;
        std::vector<std::pair<int, std::u16string>> buttons;
        int defaultId = 0;
        bool icon = false;
        script::AnswerMessageBoxesWith([&](const script::MessageBoxRecord& r) {
            seen = r.window;
            icon = GetDlgItem(r.window, 0x14) != nullptr;
            for (HWND b = GetWindow(r.window, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
                WCHAR cls[16] = {};
                GetClassNameW(b, cls, 16);
                if (std::u16string(cls) != u"Button") continue;
                buttons.emplace_back(GetDlgCtrlID(b), script::Text(b));
                if ((GetWindowLongPtrW(b, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) defaultId = GetDlgCtrlID(b);
            }
            WCHAR caption[32] = {};
            GetWindowTextW(r.window, caption, 32);
            EXPECT_EQ(std::u16string(caption), u"Overlay");
            EXPECT_EQ(script::Text(GetDlgItem(r.window, 0xFFFF)), u"Proceed?");
            return IDCANCEL;
        });
        MessageBoxW(nullptr, u"Proceed?", u"Overlay", c.type);
        ASSERT_NE(seen, nullptr);
        EXPECT_FALSE(IsWindow(seen));
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(defaultId, c.defaultId);
        ASSERT_EQ(script::MessageBoxes().size(), 1u);
        EXPECT_EQ(script::MessageBoxes()[0].window, nullptr);
    }

    // A long text wraps within the box, which stays narrower than the
    // screen; the picture shows the stop sign, every line of the text and
    // the button's label.
    script::Reset();
    const std::u16string text =
        u"An unexpected error occurred while setting up the printer. However, you may continue this installation "
        u"because the error appears to be not serious. Check the printer's cable and its power, then try again.";
    plat::user::Picture pic;
    RECT label{}, box{};
    int lineHeight = 0;
    script::AnswerMessageBoxesWith([&](const script::MessageBoxRecord& r) {
        pic = plat::user::Render(r.window);
        EXPECT_EQ(pic.At(3, 10), RGB(10, 36, 106));  // drawn as the active window it is on a screen
        GetWindowRect(r.window, &box);
        HWND l = GetDlgItem(r.window, 0xFFFF);
        GetClientRect(l, &label);
        HDC dc = GetDC(l);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        lineHeight = tm.tmHeight;
        ReleaseDC(l, dc);
        const auto rows = InkRows(l, pic, label, RGB(0, 0, 0), r.window);
        EXPECT_GE(Bands(rows), 3);
        EXPECT_GE(label.bottom, 3 * lineHeight);
        // The stop sign's red disc, and the OK button's label.
        EXPECT_EQ(ClientPixel(GetDlgItem(r.window, 0x14), pic, 8, 16, r.window), RGB(224, 32, 32));
        RECT ok;
        GetClientRect(GetDlgItem(r.window, IDOK), &ok);
        EXPECT_GE(Bands(InkRows(GetDlgItem(r.window, IDOK), pic, RECT{3, 3, ok.right - 3, ok.bottom - 3},
                                RGB(0, 0, 0), r.window)),
                  1);
        return IDOK;
    });
    const char* dir = std::getenv("KORV_PICTURE_DIR");
    const std::string folder = dir ? dir : ::testing::TempDir();
    script::SaveMessageBoxPictures(folder, "message-box");
    EXPECT_EQ(MessageBoxW(nullptr, text.c_str(), u"Velto Ostrelle Installation", MB_OK | MB_ICONHAND), IDOK);
    EXPECT_LE(box.right - box.left, GetSystemMetrics(SM_CXSCREEN) * 5 / 8 + 16);
    ASSERT_FALSE(pic.px.empty());
    auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].picture, "message-box-1.png");
    FILE* f = std::fopen((folder + "/message-box-1.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char head[8] = {};
    EXPECT_EQ(std::fread(head, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(head[1], 'P');
    // A word wider than the box, such as a long path, breaks where it stops
    // fitting rather than widening the box past the screen.
    script::Reset();
    RECT pathBox{};
    int pathLines = 0;
    script::AnswerMessageBoxesWith([&](const script::MessageBoxRecord& r) {
        GetWindowRect(r.window, &pathBox);
        const plat::user::Picture p = plat::user::Render(r.window);
        HWND l = GetDlgItem(r.window, 0xFFFF);
        RECT lr;
        GetClientRect(l, &lr);
        pathLines = Bands(InkRows(l, p, lr, RGB(0, 0, 0), r.window));
        return IDOK;
    });
    const std::u16string path = u"Can't write to\nC:\\" + std::u16string(300, u'L') + u".LOG";
    MessageBoxW(nullptr, path.c_str(), u"Trouble Shooter", MB_OK | MB_ICONEXCLAMATION);
    EXPECT_LE(pathBox.right - pathBox.left, GetSystemMetrics(SM_CXSCREEN) * 5 / 8 + 16);
    EXPECT_GE(pathLines, 3);
    // Reset stops the pictures.
    script::Reset();
    MessageBoxW(nullptr, u"No picture", nullptr, MB_OK);
    EXPECT_EQ(script::MessageBoxes()[0].picture, "");
}

// A multi-line edit without horizontal scrolling wraps its lines at word
// breaks within its width; with ES_AUTOHSCROLL a line stays one line and is
// cut at the edge.
TEST_F(PaintTest, MultiLineEditsWrapAtWordBreaksUnlessTheyScroll) {
    const std::u16string text =
        u"The printer is occupied by another port job and will print this one later.\r\nShort line";
    struct Case {
        DWORD style;
        bool wraps;
    };
    for (const Case& c : {Case{ES_MULTILINE | ES_READONLY, true}, Case{ES_MULTILINE | ES_READONLY | WS_VSCROLL, true},
                          Case{ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL, false},
                          Case{ES_MULTILINE | ES_READONLY | WS_HSCROLL, false}}) {
        SCOPED_TRACE(c.style);
        HWND top = MakePainted(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 260, 120});
        HWND edit = CreateWindowExW(0, u"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | c.style, 10, 10, 200, 90, top,
                                    reinterpret_cast<HMENU>(5), nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
        auto pic = plat::user::Render(top);
        RECT r;
        GetClientRect(edit, &r);
        const int lines = Bands(InkRows(edit, pic, r, RGB(0, 0, 0), top));
        if (c.wraps)
            EXPECT_GE(lines, 3);  // the long line in pieces, then the short one
        else
            EXPECT_EQ(lines, 2);
        if (c.style == (ES_MULTILINE | ES_READONLY)) {
            // Nothing reaches the right edge: the words that did not fit went
            // to the next line. The lines still count by the text's own breaks.
            EXPECT_TRUE(InkRows(edit, pic, RECT{r.right - 2, 0, r.right, r.bottom}, RGB(0, 0, 0), top).empty());
            EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 2);
            if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
                EXPECT_TRUE(plat::user::SavePicture(top, std::string(dir) + "/edit-wrapped.png"));
            }
        }
        DestroyWindow(top);
    }
    // A word wider than the edit is broken where it stops fitting.
    HWND top = MakePainted(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 100, 80});
    HWND edit = CreateWindowExW(0, u"EDIT", u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ", WS_CHILD | WS_VISIBLE | ES_MULTILINE,
                                5, 5, 60, 70, top, nullptr, nullptr, nullptr);
    auto pic = plat::user::Render(top);
    RECT r;
    GetClientRect(edit, &r);
    EXPECT_GE(Bands(InkRows(edit, pic, r, RGB(0, 0, 0), top)), 3);
}

}  // namespace

namespace {

// The menu bar draws every pop-up, whatever its item count: the count
// shares GetMenuState's answer with the flags (eight items once looked like
// a separator and the pop-up vanished).
TEST_F(UserTest, MenuBarShowsPopupsOfAnySize) {
    auto barPixels = [&](int items) {
        HMENU bar = CreateMenu(), file = CreatePopupMenu(), edit = CreatePopupMenu();
        AppendMenuW(file, MF_STRING, 1, u"&Open");
        for (int i = 0; i < items; ++i) AppendMenuW(edit, MF_STRING, 100 + i, u"Item");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), u"&Edit");
        HWND h = CreateWindowExW(0, kClass, u"menu", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, bar, nullptr,
                                 nullptr);
        made_.push_back(h);
        auto pic = plat::user::Render(h);
        std::vector<uint32_t> row;
        for (LONG y = 20; y < 50; ++y)
            for (LONG x = 0; x < 150; ++x) row.push_back(pic.At(x, y));
        return row;
    };
    const auto seven = barPixels(7), eight = barPixels(8), none = barPixels(0);
    EXPECT_EQ(seven, eight);
    EXPECT_EQ(seven, none);
}

}  // namespace
