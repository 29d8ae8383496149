// What the common controls paint: read back from the picture of their
// window, at chosen pixels and as the texts the picture shows.
#include <cstdint>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "plat/gdi.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "user_fixture.h"
#include "win/commctrl.h"
#include "win/gdi.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);
constexpr COLORREF kFace = RGB(212, 208, 200), kShadow = RGB(128, 128, 128);
constexpr COLORREF kHighlight = RGB(10, 36, 106);

// A text's glyph pixels as the controls draw it (the default GUI font):
// which pixels of its ink box are ink.
struct Ink {
    LONG width = 0, height = 0;
    std::vector<bool> on;
};

Ink InkOf(std::u16string_view text) {
    constexpr LONG kW = 400, kH = 32;
    std::vector<uint32_t> px(static_cast<size_t>(kW * kH), 0xFFFFFF);
    HDC dc = plat::gdi::CreateRasterDC(px.data(), kW, kH, kW * 4);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    TextOutW(dc, 4, 4, text.data(), static_cast<int>(text.size()));
    DeleteDC(dc);
    LONG l = kW, t = kH, r = -1, b = -1;
    for (LONG y = 0; y < kH; y++)
        for (LONG x = 0; x < kW; x++)
            if ((px[static_cast<size_t>(y * kW + x)] & 0xFFFFFF) == 0) {
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            }
    Ink ink;
    if (r < 0) return ink;
    ink.width = r - l + 1;
    ink.height = b - t + 1;
    for (LONG y = t; y <= b; y++)
        for (LONG x = l; x <= r; x++) ink.on.push_back((px[static_cast<size_t>(y * kW + x)] & 0xFFFFFF) == 0);
    return ink;
}

// Whether the text shows somewhere inside `area` (client coordinates of
// `window`) in the colour `colour`: its ink box holds that colour exactly
// at the glyph pixels.
bool Shows(HWND window, RECT area, std::u16string_view text, COLORREF colour) {
    Ink ink = InkOf(text);
    if (ink.on.empty()) return false;
    HWND top = GetAncestor(window, GA_ROOT);
    auto pic = plat::user::Snapshot(top);
    RECT wr;
    GetWindowRect(top, &wr);
    POINT o{area.left, area.top};
    ClientToScreen(window, &o);
    LONG ox = o.x - wr.left, oy = o.y - wr.top;
    for (LONG dy = 0; dy + ink.height <= area.bottom - area.top; dy++)
        for (LONG dx = 0; dx + ink.width <= area.right - area.left; dx++) {
            bool match = true;
            for (LONG y = 0; y < ink.height && match; y++)
                for (LONG x = 0; x < ink.width && match; x++)
                    match = (pic.At(ox + dx + x, oy + dy + y) == colour) == ink.on[static_cast<size_t>(y * ink.width + x)];
            if (match) return true;
        }
    return false;
}

// Pixels of a colour inside a client rectangle of a window.
int Count(HWND window, RECT area, COLORREF colour) {
    int n = 0;
    for (LONG y = area.top; y < area.bottom; y++)
        for (LONG x = area.left; x < area.right; x++) n += script::PixelAt(window, POINT{x, y}) == colour;
    return n;
}

class ComctlPaintTest : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        InitCommonControls();
        host_ = Make(u"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        MoveWindow(host_, 10, 20, 420, 300, FALSE);
        g_answer = [this](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (h == host_ && m == WM_DRAWITEM) {
                // Owner-drawn parts are filled with a colour of their own.
                auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(l);
                drawn_.push_back(*di);
                HBRUSH b = CreateSolidBrush(kOwnerColour);
                FillRect(di->hDC, &di->rcItem, b);
                DeleteObject(b);
                return TRUE;
            }
            if (h != host_ || m != WM_NOTIFY) return std::nullopt;
            auto* hdr = reinterpret_cast<NMHDR*>(l);
            if (hdr->code != LVN_GETDISPINFOW) return std::nullopt;
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(l);
            asks_++;
            std::u16string s = di->item.iSubItem == 0 ? prefix_ + std::u16string(1, static_cast<char16_t>(u'0' + di->item.iItem))
                                                      : (di->item.iItem % 2 ? u"Printed" : u"Waiting");
            std::copy(s.begin(), s.end(), di->item.pszText);
            di->item.pszText[s.size()] = 0;
            return 0;
        };
    }
    HWND Child(LPCWSTR cls, DWORD style, RECT r, int id = 100, LPCWSTR text = u"") {
        HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, host_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                 nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    void Render() { plat::user::Render(host_); }

    static constexpr COLORREF kOwnerColour = RGB(0, 160, 160);
    HWND host_ = nullptr;
    std::vector<DRAWITEMSTRUCT> drawn_;
    int asks_ = 0;
    std::u16string prefix_ = u"doc";
};

// ---- List view ----

// Three columns of 80 (the last right-aligned); rows whose first two
// cells are callback texts and whose third is stored.
HWND MakeList(ComctlPaintTest& t, HWND host, DWORD style, int rows) {
    HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 5, 5, 300, 150, host,
                              reinterpret_cast<HMENU>(509), nullptr, nullptr);
    const char16_t* heads[] = {u"Document", u"Status", u"Owner"};
    for (int c = 0; c < 3; c++) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        col.cx = 80;
        col.pszText = const_cast<LPWSTR>(heads[c]);
        ListView_InsertColumn(lv, c, &col);
    }
    for (int i = 0; i < rows; i++) {
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = LPSTR_TEXTCALLBACKW;
        ListView_InsertItem(lv, &it);
        ListView_SetItemText(lv, i, 1, LPSTR_TEXTCALLBACKW);
        std::u16string owner = u"user" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        ListView_SetItemText(lv, i, 2, owner.data());
    }
    (void)t;
    return lv;
}

RECT Cell(HWND lv, int item, int sub) {
    RECT r{LVIR_BOUNDS, sub, 0, 0};
    SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    if (sub == 0) r.right = r.left + static_cast<LONG>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0));
    return r;
}

TEST_F(ComctlPaintTest, ListViewShowsHeaderAndCellsWithCallbackTextsAskedWhenPainting) {
    HWND lv = MakeList(*this, host_, 0, 4);
    asks_ = 0;
    Render();
    EXPECT_EQ(asks_, 8);  // two callback cells a row; the stored texts are not asked
    // The header: raised items with their captions.
    for (auto [col, text] : {std::pair{0, u"Document"}, std::pair{1, u"Status"}, std::pair{2, u"Owner"}}) {
        SCOPED_TRACE(col);
        RECT h{col * 80, 0, col * 80 + 80, 17};
        EXPECT_TRUE(Shows(lv, h, text, kBlack));
        EXPECT_EQ(script::PixelAt(lv, POINT{h.left, 0}), kWhite);
        EXPECT_EQ(script::PixelAt(lv, POINT{h.right - 1, 16}), RGB(64, 64, 64));
        EXPECT_EQ(script::PixelAt(lv, POINT{h.left + 3, 8}), kFace);
    }
    EXPECT_EQ(script::PixelAt(lv, POINT{250, 8}), kFace);  // the header goes on past the last column
    // Rows: texts in their cells on the window colour.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        std::u16string doc = u"doc" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        std::u16string owner = u"user" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        EXPECT_TRUE(Shows(lv, Cell(lv, i, 0), doc, kBlack));
        EXPECT_TRUE(Shows(lv, Cell(lv, i, 1), i % 2 ? u"Printed" : u"Waiting", kBlack));
        EXPECT_TRUE(Shows(lv, Cell(lv, i, 2), owner, kBlack));
        EXPECT_FALSE(Shows(lv, Cell(lv, i, 1), doc, kBlack));
    }
    EXPECT_EQ(script::PixelAt(lv, POINT{150, 120}), kWhite);
    // A right-aligned column keeps its text at the right: its left half is empty.
    RECT owner = Cell(lv, 0, 2);
    EXPECT_EQ(Count(lv, RECT{owner.left, owner.top, owner.left + 35, owner.bottom}, kBlack), 0);

    // The callback text is asked again on the next paint: a new answer shows.
    prefix_ = u"job";
    Render();
    EXPECT_TRUE(Shows(lv, Cell(lv, 2, 0), u"job2", kBlack));
    EXPECT_FALSE(Shows(lv, Cell(lv, 2, 0), u"doc2", kBlack));
}

TEST_F(ComctlPaintTest, ListViewSelectionFocusAndColours) {
    HWND lv = MakeList(*this, host_, 0, 3);
    HWND other = Child(WC_BUTTONW, BS_PUSHBUTTON, RECT{320, 5, 380, 30}, 7, u"Other");
    ASSERT_TRUE(script::ClickItem(lv, 1));
    ASSERT_EQ(GetFocus(), lv);
    Render();
    RECT label = Cell(lv, 1, 0);
    // The first column's label in the highlight colours, with the focus
    // rectangle round it; the other cells and rows as they were.
    EXPECT_TRUE(Shows(lv, label, u"doc1", kWhite));
    EXPECT_EQ(script::PixelAt(lv, POINT{label.left + 2, label.top + 3}), kHighlight);
    EXPECT_NE(script::PixelAt(lv, POINT{label.left + 1, label.top}), kHighlight);  // the dotted focus rectangle
    EXPECT_EQ(script::PixelAt(lv, POINT{label.right - 2, label.top + 3}), kWhite);  // beyond the label
    EXPECT_TRUE(Shows(lv, Cell(lv, 1, 1), u"Printed", kBlack));
    EXPECT_EQ(Count(lv, Cell(lv, 0, 0), kHighlight), 0);

    // Full-row selection highlights every cell.
    SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    Render();
    EXPECT_TRUE(Shows(lv, Cell(lv, 1, 1), u"Printed", kWhite));
    EXPECT_TRUE(Shows(lv, Cell(lv, 1, 2), u"user1", kWhite));
    EXPECT_EQ(script::PixelAt(lv, POINT{235, label.top + 3}), kHighlight);

    // Without the focus the selection is not shown, unless the list shows
    // it always: then in the face colour.
    SetFocus(other);
    Render();
    EXPECT_EQ(Count(lv, Cell(lv, 1, 0), kHighlight), 0);
    EXPECT_TRUE(Shows(lv, Cell(lv, 1, 0), u"doc1", kBlack));
    SetWindowLongPtrW(lv, GWL_STYLE, GetWindowLongPtrW(lv, GWL_STYLE) | LVS_SHOWSELALWAYS);
    Render();
    EXPECT_EQ(script::PixelAt(lv, POINT{235, label.top + 3}), kFace);
    EXPECT_TRUE(Shows(lv, Cell(lv, 1, 1), u"Printed", kBlack));

    // Colours the program set.
    const COLORREF green = RGB(0, 128, 0), cream = RGB(255, 250, 220);
    ListView_SetTextColor(lv, green);
    ListView_SetBkColor(lv, cream);
    ListView_SetTextBkColor(lv, cream);
    Render();
    EXPECT_TRUE(Shows(lv, Cell(lv, 2, 0), u"doc2", green));
    EXPECT_EQ(script::PixelAt(lv, POINT{150, 120}), cream);
    EXPECT_EQ(script::PixelAt(lv, POINT{label.left + 1, Cell(lv, 2, 0).top + 1}), cream);
}

TEST_F(ComctlPaintTest, ListViewCutsLongTextsToTheirColumnWithAnEllipsis) {
    HWND lv = MakeList(*this, host_, 0, 1);
    ListView_SetItemText(lv, 0, 2, const_cast<LPWSTR>(u"Accounting department"));
    SendMessageW(lv, LVM_SETCOLUMNWIDTH, 1, 40);
    Render();
    RECT status = Cell(lv, 0, 1), owner = Cell(lv, 0, 2);
    // "Waiting" does not fit 40 pixels: it ends in dots inside its column,
    // and nothing of it reaches the next one.
    EXPECT_TRUE(Shows(lv, status, u"...", kBlack));
    EXPECT_FALSE(Shows(lv, status, u"Waiting", kBlack));
    EXPECT_GT(Count(lv, status, kBlack), 10);
    EXPECT_EQ(Count(lv, RECT{status.right - 6, status.top, status.right, status.bottom}, kBlack), 0);
    EXPECT_TRUE(Shows(lv, owner, u"...", kBlack));
    EXPECT_EQ(Count(lv, RECT{owner.right - 6, owner.top, owner.right + 20, owner.bottom}, kBlack), 0);
}

// ---- Tab control ----

TEST_F(ComctlPaintTest, TabControlRaisesTheSelectedTabAndOpensTheBodyUnderIt) {
    HWND tab = Child(WC_TABCONTROLW, 0, RECT{10, 10, 310, 160}, 300);
    const char16_t* texts[] = {u"General", u"Paper", u"Advanced"};
    for (int i = 0; i < 3; i++) {
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        it.pszText = const_cast<LPWSTR>(texts[i]);
        TabCtrl_InsertItem(tab, i, &it);
    }
    TabCtrl_SetCurSel(tab, 1);
    Render();
    RECT r[3];
    for (int i = 0; i < 3; i++) TabCtrl_GetItemRect(tab, i, &r[i]);
    auto check = [&](int sel) {
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            bool raised = i == sel;
            LONG x = r[i].left + 5;
            // The tab's top edge: two pixels higher on the selected tab.
            EXPECT_EQ(script::PixelAt(tab, POINT{x, r[i].top - 2}), raised ? kWhite : kFace);
            EXPECT_EQ(script::PixelAt(tab, POINT{x, r[i].top}), raised ? kFace : kWhite);
            // The body's top line, open under the selected tab.
            EXPECT_EQ(script::PixelAt(tab, POINT{x, r[i].bottom}), raised ? kFace : kWhite);
            RECT caption{r[i].left - 2, 0, r[i].right + 2, r[i].bottom};
            EXPECT_TRUE(Shows(tab, caption, texts[i], kBlack));
        }
    };
    check(1);
    // The body's frame round the display area.
    EXPECT_EQ(script::PixelAt(tab, POINT{0, 100}), kWhite);
    EXPECT_EQ(script::PixelAt(tab, POINT{299, 100}), RGB(64, 64, 64));
    EXPECT_EQ(script::PixelAt(tab, POINT{150, 149}), RGB(64, 64, 64));
    EXPECT_EQ(script::PixelAt(tab, POINT{150, 100}), kFace);

    ASSERT_TRUE(script::ChooseTab(tab, 2));
    Render();
    check(2);
}

// ---- Tool bar ----

TEST_F(ComctlPaintTest, ToolBarDrawsItsBitmapImagesAndButtonStates) {
    // A strip of one image from a bitmap handle: green with a white square.
    std::vector<uint32_t> bits(16 * 15, 0x0000A000);
    for (int y = 5; y < 10; y++)
        for (int x = 5; x < 10; x++) bits[static_cast<size_t>(y * 16 + x)] = 0x00FFFFFF;
    HBITMAP handle = CreateBitmap(16, 15, 1, 32, bits.data());
    ASSERT_NE(handle, nullptr);
    // The module's strip: red, blue and black squares on the classic grey.
    TBBUTTON buttons[] = {
        {0, 1, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
        {0, 0, 0, TBSTYLE_SEP, {}, 0, 0},
        {1, 2, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, 0},
        {2, 3, 0, TBSTYLE_BUTTON, {}, 0, 0},
        {3, 4, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
    };
    HWND tb = CreateToolbarEx(host_, WS_CHILD | WS_VISIBLE, 200, 3, GetModuleHandleW(nullptr), IDB_TOOLS, buttons, 4,
                              0, 0, 16, 15, sizeof(TBBUTTON));
    ASSERT_NE(tb, nullptr);
    TBADDBITMAP ab{nullptr, reinterpret_cast<UINT_PTR>(handle)};
    EXPECT_EQ(SendMessageW(tb, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&ab)), 3);
    SendMessageW(tb, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&buttons[4]));
    Render();
    auto button = [&](int i) {
        RECT r{};
        SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        return r;
    };
    // Where a button's image starts (buttons are 23 x 22, images 16 x 15).
    auto image = [&](int i, LONG x, LONG y) {
        RECT r = button(i);
        return script::PixelAt(tb, POINT{r.left + 3 + x, r.top + 3 + y});
    };
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 160, 0);

    // A raised button with its image; the classic grey around it is the face.
    EXPECT_EQ(image(0, 8, 7), red);
    EXPECT_EQ(image(0, 3, 3), red);
    EXPECT_EQ(image(0, 1, 1), kFace);
    EXPECT_EQ(script::PixelAt(tb, POINT{button(0).left, button(0).top}), kWhite);
    EXPECT_EQ(script::PixelAt(tb, POINT{button(0).right - 1, button(0).bottom - 1}), RGB(64, 64, 64));
    // The separator is a gap.
    RECT sep = button(1);
    EXPECT_EQ(sep.right - sep.left, 8);
    EXPECT_EQ(Count(tb, sep, kFace), (sep.right - sep.left) * (sep.bottom - sep.top));
    // Checked: sunken, the checkerboard behind, the image one pixel down and right.
    RECT c = button(2);
    EXPECT_EQ(script::PixelAt(tb, POINT{c.left, c.top}), kShadow);
    COLORREF a = script::PixelAt(tb, POINT{c.left + 3, c.top + 3}), b = script::PixelAt(tb, POINT{c.left + 4, c.top + 3});
    EXPECT_NE(a, b);
    EXPECT_TRUE((a == kFace && b == kWhite) || (a == kWhite && b == kFace));
    EXPECT_EQ(image(2, 4, 4), blue);
    EXPECT_NE(image(2, 3, 3), blue);
    // Disabled: the black square embossed, in the shadow colour over a
    // highlight copy; nothing of it black.
    EXPECT_EQ(Count(tb, button(3), kBlack), 0);
    EXPECT_EQ(image(3, 6, 6), kShadow);
    EXPECT_EQ(image(3, 12, 11), kWhite);
    // The image from the bitmap handle, as it is.
    EXPECT_EQ(image(4, 2, 2), green);
    EXPECT_EQ(image(4, 7, 7), kWhite);

    // Pressed: sunken while the mouse is down, the image moved.
    RECT r0 = button(0);
    LPARAM at = MAKELPARAM(r0.left + 5, r0.top + 5);
    SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, at);
    Render();
    EXPECT_EQ(script::PixelAt(tb, POINT{r0.left, r0.top}), kShadow);
    EXPECT_EQ(image(0, 3, 3), kFace);
    EXPECT_EQ(image(0, 4, 4), red);
    SendMessageW(tb, WM_LBUTTONUP, 0, at);
    // Enabled again, the disabled button shows its image as it is.
    SendMessageW(tb, TB_ENABLEBUTTON, 3, TRUE);
    Render();
    EXPECT_EQ(image(3, 6, 6), kBlack);
    DestroyWindow(tb);
    DeleteObject(handle);
}

TEST_F(ComctlPaintTest, ToolBarDrawsNothingForADamagedOrMissingStrip) {
    // A resource whose rows are cut short, an id the module lacks, a bitmap
    // handle deleted before the bar paints; then a sound strip.
    HBITMAP gone = CreateBitmap(16, 15, 1, 32, nullptr);
    TBBUTTON buttons[] = {{0, 1, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                          {1, 2, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                          {2, 3, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                          {3, 4, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0}};
    HWND tb = CreateToolbarEx(host_, WS_CHILD | WS_VISIBLE, 200, 1, GetModuleHandleW(nullptr), IDB_BROKEN, buttons, 4,
                              0, 0, 16, 15, sizeof(TBBUTTON));
    ASSERT_NE(tb, nullptr);
    TBADDBITMAP missing{GetModuleHandleW(nullptr), 999}, handle{nullptr, reinterpret_cast<UINT_PTR>(gone)},
        sound{GetModuleHandleW(nullptr), IDB_TOOLS};
    SendMessageW(tb, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&missing));
    SendMessageW(tb, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&handle));
    EXPECT_EQ(SendMessageW(tb, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&sound)), 3);
    DeleteObject(gone);
    Render();
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        RECT r{};
        SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        RECT inside{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        int face = Count(tb, inside, kFace), all = (inside.right - inside.left) * (inside.bottom - inside.top);
        if (i < 3)
            EXPECT_EQ(face, all);  // only the button's face
        else
            EXPECT_EQ(script::PixelAt(tb, POINT{r.left + 3 + 8, r.top + 3 + 7}), RGB(255, 0, 0));
    }
}

// ---- Status bar, trackbar, up-down, progress bar ----

TEST_F(ComctlPaintTest, StatusBarShowsItsPartsAndTexts) {
    HWND sb = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, u"Ready", host_, 400);
    ASSERT_NE(sb, nullptr);
    int rights[] = {120, 240, -1};
    SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(u"\tPrinting"));
    SendMessageW(sb, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(u"\t\t3 jobs"));
    Render();
    RECT p[3];
    for (int i = 0; i < 3; i++) SendMessageW(sb, SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&p[i]));
    auto quarter = [](RECT r, int k) { return RECT{r.left + (r.right - r.left) * k / 4, r.top, r.left + (r.right - r.left) * (k + 1) / 4, r.bottom}; };
    // Left, centred and right texts: each shows, and where it is.
    EXPECT_TRUE(Shows(sb, p[0], u"Ready", kBlack));
    EXPECT_EQ(Count(sb, quarter(p[0], 3), kBlack), 0);
    EXPECT_TRUE(Shows(sb, p[1], u"Printing", kBlack));
    EXPECT_EQ(Count(sb, quarter(p[1], 0), kBlack) + Count(sb, quarter(p[1], 3), kBlack), 0);
    EXPECT_TRUE(Shows(sb, p[2], u"3 jobs", kBlack));
    EXPECT_EQ(Count(sb, quarter(p[2], 0), kBlack) + Count(sb, quarter(p[2], 1), kBlack), 0);
    // Each part sunken, one pixel deep.
    EXPECT_EQ(script::PixelAt(sb, POINT{p[1].left, p[1].top}), kShadow);
    EXPECT_EQ(script::PixelAt(sb, POINT{p[1].right - 1, p[1].bottom - 1}), kWhite);
    EXPECT_EQ(script::PixelAt(sb, POINT{p[1].left + 1, p[1].top + 1}), kFace);

    // An owner-drawn part is drawn by the parent, with the value it gave.
    drawn_.clear();
    SendMessageW(sb, SB_SETTEXTW, 1 | SBT_OWNERDRAW, 0x1234);
    Render();
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].itemID, 1u);
    EXPECT_EQ(drawn_[0].itemData, 0x1234u);
    EXPECT_EQ(drawn_[0].CtlID, 400u);
    EXPECT_EQ(script::PixelAt(sb, POINT{(p[1].left + p[1].right) / 2, (p[1].top + p[1].bottom) / 2}), kOwnerColour);

    // The simple part covers the bar.
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    SendMessageW(sb, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(u"Printing page 2 of 7"));
    Render();
    RECT all;
    GetClientRect(sb, &all);
    EXPECT_TRUE(Shows(sb, all, u"Printing page 2 of 7", kBlack));
    EXPECT_FALSE(Shows(sb, all, u"Ready", kBlack));
}

TEST_F(ComctlPaintTest, TrackbarUpDownAndProgressBar) {
    // Trackbar: 0..10, a tick every 5, the thumb at 5.
    HWND tk = Child(TRACKBAR_CLASSW, TBS_AUTOTICKS, RECT{10, 10, 226, 50}, 401);
    SendMessageW(tk, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendMessageW(tk, TBM_SETTICFREQ, 5, 0);
    SendMessageW(tk, TBM_SETPOS, TRUE, 5);
    HWND ud = Child(UPDOWN_CLASSW, 0, RECT{250, 10, 266, 50}, 402);
    HWND pb = Child(PROGRESS_CLASSW, 0, RECT{10, 60, 210, 78}, 403);
    SendMessageW(pb, PBM_SETPOS, 50, 0);
    Render();

    RECT th, ch;
    SendMessageW(tk, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&th));
    SendMessageW(tk, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
    LONG mid = (ch.left + ch.right) / 2;
    EXPECT_EQ(script::PixelAt(tk, POINT{th.left, th.top}), kWhite);  // the raised thumb
    EXPECT_EQ(script::PixelAt(tk, POINT{(th.left + th.right) / 2, th.top + 5}), kFace);
    EXPECT_GE(mid, th.left);
    EXPECT_LT(mid, th.right);
    EXPECT_EQ(script::PixelAt(tk, POINT{ch.left + 2, ch.top}), kShadow);  // the sunken channel
    // Ticks below the thumb at 0, 5 and 10, none between.
    LONG tickY = th.bottom + 2;
    for (LONG x : {ch.left, mid, ch.right}) EXPECT_EQ(script::PixelAt(tk, POINT{x, tickY}), kBlack) << x;
    EXPECT_EQ(script::PixelAt(tk, POINT{ch.left + 40, tickY}), kFace);
    // The thumb follows the position.
    SendMessageW(tk, TBM_SETPOS, TRUE, 10);
    Render();
    EXPECT_EQ(script::PixelAt(tk, POINT{th.left, th.top}), kFace);
    SendMessageW(tk, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&th));
    EXPECT_EQ(script::PixelAt(tk, POINT{th.left, th.top}), kWhite);

    // Up-down: an up arrow over a down arrow (16 x 40: centres at y 10 and 30).
    EXPECT_EQ(script::PixelAt(ud, POINT{8, 8}), kBlack);   // the up arrow's tip
    EXPECT_EQ(script::PixelAt(ud, POINT{5, 11}), kBlack);  // its base
    EXPECT_EQ(script::PixelAt(ud, POINT{5, 8}), kFace);
    EXPECT_EQ(script::PixelAt(ud, POINT{5, 28}), kBlack);  // the down arrow's base
    EXPECT_EQ(script::PixelAt(ud, POINT{8, 31}), kBlack);  // its tip
    EXPECT_EQ(script::PixelAt(ud, POINT{5, 31}), kFace);
    EXPECT_EQ(script::PixelAt(ud, POINT{0, 0}), kWhite);
    // The arrow held is pushed; a disabled control greys its arrows.
    SendMessageW(ud, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 5));
    Render();
    EXPECT_EQ(script::PixelAt(ud, POINT{0, 0}), kShadow);
    EXPECT_EQ(script::PixelAt(ud, POINT{0, 20}), kWhite);
    SendMessageW(ud, WM_LBUTTONUP, 0, MAKELPARAM(8, 5));
    EnableWindow(ud, FALSE);
    Render();
    EXPECT_EQ(script::PixelAt(ud, POINT{0, 0}), kWhite);
    EXPECT_EQ(script::PixelAt(ud, POINT{5, 11}), kShadow);

    // Progress bar at half: blocks in the highlight colour up to the middle.
    const COLORREF bar = kHighlight;
    EXPECT_EQ(script::PixelAt(pb, POINT{0, 0}), kShadow);
    EXPECT_EQ(script::PixelAt(pb, POINT{199, 17}), kWhite);
    EXPECT_EQ(script::PixelAt(pb, POINT{4, 9}), bar);
    EXPECT_EQ(script::PixelAt(pb, POINT{12, 9}), kFace);  // the gap after the first block
    EXPECT_EQ(script::PixelAt(pb, POINT{150, 9}), kFace);
    SetWindowLongPtrW(pb, GWL_STYLE, GetWindowLongPtrW(pb, GWL_STYLE) | PBS_SMOOTH);
    SendMessageW(pb, PBM_SETBARCOLOR, 0, RGB(200, 0, 0));
    Render();
    EXPECT_EQ(script::PixelAt(pb, POINT{12, 9}), RGB(200, 0, 0));
    EXPECT_EQ(script::PixelAt(pb, POINT{99, 9}), RGB(200, 0, 0));
    EXPECT_EQ(script::PixelAt(pb, POINT{101, 9}), kFace);
}

TEST_F(ComctlPaintTest, PicturesAreTheSameBytesEveryTime) {
    HWND lv = MakeList(*this, host_, LVS_SHOWSELALWAYS, 3);
    MoveWindow(lv, 5, 60, 300, 100, FALSE);
    script::ClickItem(lv, 2);
    HWND tab = Child(WC_TABCONTROLW, 0, RECT{310, 60, 410, 160}, 300);
    for (const char16_t* text : {u"One", u"Two"}) {
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        it.pszText = const_cast<LPWSTR>(text);
        TabCtrl_InsertItem(tab, 9, &it);
    }
    TBBUTTON buttons[] = {{0, 1, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                          {1, 2, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, 0},
                          {2, 3, 0, TBSTYLE_BUTTON, {}, 0, 0}};
    CreateToolbarEx(host_, WS_CHILD | WS_VISIBLE, 200, 3, GetModuleHandleW(nullptr), IDB_TOOLS, buttons, 3, 0, 0, 16,
                    15, sizeof(TBBUTTON));
    HWND sb = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, u"Ready", host_, 400);
    int rights[] = {200, -1};
    SendMessageW(sb, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(u"\t3 jobs"));
    HWND tk = Child(TRACKBAR_CLASSW, TBS_AUTOTICKS, RECT{5, 170, 205, 205}, 401);
    SendMessageW(tk, TBM_SETPOS, TRUE, 30);
    Child(UPDOWN_CLASSW, 0, RECT{215, 170, 231, 200}, 402);
    HWND pb = Child(PROGRESS_CLASSW, 0, RECT{240, 175, 400, 193}, 403);
    SendMessageW(pb, PBM_SETPOS, 40, 0);
    auto png = plat::user::PictureBytes(host_);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(plat::user::PictureBytes(host_), png);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(host_, std::string(dir) + "/common_controls.png"));
    }
}

}  // namespace
