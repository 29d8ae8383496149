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

    HWND host_ = nullptr;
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

TEST_F(ComctlPaintTest, PicturesAreTheSameBytesEveryTime) {
    HWND lv = MakeList(*this, host_, LVS_SHOWSELALWAYS, 3);
    script::ClickItem(lv, 2);
    auto png = plat::user::PictureBytes(host_);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(plat::user::PictureBytes(host_), png);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(host_, std::string(dir) + "/common_controls.png"));
    }
}

}  // namespace
