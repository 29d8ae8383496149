// The tool bar (buttons from bitmap strips, their states, clicks giving
// WM_COMMAND, tips asked of the parent through TTN_NEEDTEXTW) and the tool
// tip control (tools with their texts, shown when the scripted user
// points at them).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "comctl_internal.h"
#include "plat/gdi.h"
#include "win/gdi.h"
#include "win/error.h"
#include "win/resource.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

// This width applies to a separator whose iBitmap is zero or negative; a positive iBitmap gives
// the width itself.
constexpr int kSeparatorWidth = 8;
// Buttons start at row 2, just below the two divider rows Paint draws at 0 and 1. AutoSize counts
// this margin twice, above and below the buttons.
constexpr int kTop = 2;

// One TB_ADDBITMAP call. Its images take the numbers first to first + count - 1 in the numbering
// shared by the whole bar. With a null inst, id carries a bitmap handle instead of a resource id.
struct Strip {
    HINSTANCE inst = nullptr;
    UINT_PTR id = 0;
    int first = 0;
    int count = 0;
};

struct Toolbar {
    std::vector<TBBUTTON> buttons;
    // The stride of the caller's records, not of the vector above, which holds full TBBUTTON
    // values whatever the caller's size.
    UINT structSize = sizeof(TBBUTTON);
    int bitmapCx = 16, bitmapCy = 15;
    int buttonCx = 23, buttonCy = 22;
    std::vector<Strip> strips;
    // The sum of the counts of all strips, and so the first number of the next one: strips of 15
    // and 4 images start at 0 and 15 and leave 19 here.
    int images = 0;
    // Made in WM_CREATE for TBSTYLE_TOOLTIPS or set by TB_SETTOOLTIPS. Whichever window is here at
    // WM_DESTROY is destroyed with the bar.
    HWND tips = nullptr;
    HWND notify = nullptr;  // TB_SETPARENT; else the parent
    // Index of the button that took the mouse press, or -1 when there is none. WM_LBUTTONUP takes
    // it back and checks it against the current button count.
    int pressed = -1;
    HFONT font = nullptr;
};

std::shared_ptr<Toolbar> TB(HWND h) { return StateOf<Toolbar>(h); }

HWND Target(HWND h, const Toolbar& t) { return t.notify ? t.notify : NotifyTarget(h); }

// Separators are passed over, so messages that name a button by command cannot reach one. When ids
// repeat, the first button wins.
int IndexOf(const Toolbar& t, WPARAM command) {
    for (size_t i = 0; i < t.buttons.size(); i++)
        if (t.buttons[i].idCommand == static_cast<int>(command) && !(t.buttons[i].fsStyle & TBSTYLE_SEP))
            return static_cast<int>(i);
    return -1;
}

// No layout is stored: the widths before the button are summed on each call, so a change of size
// or state counts at once. With default sizes a button, a plain separator and a button span x 0 to
// 23, 23 to 31 and 31 to 54, all with y 2 to 24.
RECT ButtonRect(const Toolbar& t, size_t index) {
    int x = 0;
    for (size_t i = 0; i < t.buttons.size(); i++) {
        const TBBUTTON& b = t.buttons[i];
        int w = 0;
        // A hidden button has no width, so those after it close up. For a separator iBitmap is a
        // width, not an image number.
        if (!(b.fsState & TBSTATE_HIDDEN)) w = (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : kSeparatorWidth) : t.buttonCx;
        if (i == index) return RECT{x, kTop, x + w, kTop + t.buttonCy};
        x += w;
    }
    return RECT{};
}

// Reports separators too, so callers must test the style or use Clickable. Hidden buttons have
// empty rectangles and are skipped. The right and bottom edges are outside, which keeps neighbours
// from sharing a pixel.
int HitTest(const Toolbar& t, POINT p) {
    for (size_t i = 0; i < t.buttons.size(); i++) {
        RECT r = ButtonRect(t, i);
        if (r.right > r.left && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

bool Clickable(const TBBUTTON& b) {
    return !(b.fsStyle & TBSTYLE_SEP) && (b.fsState & TBSTATE_ENABLED) && !(b.fsState & TBSTATE_HIDDEN);
}

// Reads caller records of the size TB_BUTTONSTRUCTSIZE gave.
TBBUTTON ReadButton(const Toolbar& t, const BYTE* base, size_t i) {
    // Zeroed first, so fields beyond the end of a shorter caller record read as zero. The copy is
    // capped at sizeof b, while the step between records stays the caller's size.
    TBBUTTON b{};
    std::memcpy(&b, base + i * t.structSize, std::min<size_t>(t.structSize, sizeof b));
    return b;
}

// Replaces the whole state byte; SetBit does the merging for single bits. The entire bar is
// repainted because a change of the hidden bit moves every later button.
void SetState(HWND h, int index, BYTE state) {
    auto t = TB(h);
    if (index < 0 || static_cast<size_t>(index) >= t->buttons.size()) return;
    t->buttons[static_cast<size_t>(index)].fsState = state;
    InvalidateRect(h, nullptr, TRUE);
}

// Turns one state bit of a button on or off (TB_ENABLEBUTTON and friends).
LRESULT SetBit(HWND h, WPARAM command, BYTE bit, bool on) {
    auto t = TB(h);
    int i = IndexOf(*t, command);
    if (i < 0) return FALSE;
    BYTE s = t->buttons[static_cast<size_t>(i)].fsState;
    // With enabled (0x04) set, turning pressed (0x02) on gives 0x06, and turning it off gives 0x04
    // again.
    SetState(h, i, static_cast<BYTE>(on ? (s | bit) : (s & ~bit)));
    return TRUE;
}

// The result is the masked bit and not 1, so an enabled button answers 4. An unknown command
// answers -1, which is also nonzero, so callers must tell the two apart.
LRESULT IsBit(HWND h, WPARAM command, BYTE bit) {
    auto t = TB(h);
    int i = IndexOf(*t, command);
    if (i < 0) return -1;
    return t->buttons[static_cast<size_t>(i)].fsState & bit;
}

// A check button toggles; one of a check group stays checked and clears
// the others of its group (neighbours with the group style).
void Toggle(Toolbar& t, size_t i) {
    TBBUTTON& b = t.buttons[i];
    if (!(b.fsStyle & TBSTYLE_CHECK)) return;
    // TBSTYLE_CHECKGROUP is made of the group and check bits together, so the whole mask is
    // compared; a lone check bit means an independent toggle.
    if ((b.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
        if (b.fsState & TBSTATE_CHECKED) return;
        // The test lowers k before the body uses it, so for i = 2 the loop visits 1 and 0 and ends
        // without indexing below zero. The first neighbour lacking the group style ends the group,
        // which is how a separator splits two groups.
        for (size_t k = i; k-- > 0 && (t.buttons[k].fsStyle & TBSTYLE_GROUP);) t.buttons[k].fsState &= ~TBSTATE_CHECKED;
        for (size_t k = i + 1; k < t.buttons.size() && (t.buttons[k].fsStyle & TBSTYLE_GROUP); k++)
            t.buttons[k].fsState &= ~TBSTATE_CHECKED;
        b.fsState |= TBSTATE_CHECKED;
        return;
    }
    b.fsState ^= TBSTATE_CHECKED;
}

// Serves both appending and inserting. The caller's record must at least reach through fsStyle,
// since the layout, state and click code depend on the fields up to there.
LRESULT AddButtons(HWND h, int at, UINT count, const BYTE* in) {
    auto t = TB(h);
    if (!in || t->structSize < offsetof(TBBUTTON, bReserved)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<TBBUTTON> add;
    for (UINT i = 0; i < count; i++) add.push_back(ReadButton(*t, in, i));
    // A negative position goes to the front and one past the end appends: with three buttons, -1
    // becomes 0 and 9 becomes 3.
    at = std::clamp(at, 0, static_cast<int>(t->buttons.size()));
    t->buttons.insert(t->buttons.begin() + at, add.begin(), add.end());
    InvalidateRect(h, nullptr, TRUE);
    return TRUE;
}

// Fits the bar to the top of its parent unless told not to.
void AutoSize(HWND h) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    if (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) return;
    HWND parent = GetParent(h);
    RECT pr{};
    if (parent) GetClientRect(parent, &pr);
    auto t = TB(h);
    // With the default button height this is 22 + 4 + 2 = 28, or 26 when there is no divider.
    int cy = t->buttonCy + 2 * kTop + ((style & CCS_NODIVIDER) ? 0 : 2);
    // CCS_BOTTOM shares a bit with CCS_TOP, so the full mask must match; testing for any nonzero
    // bit would send top bars to the bottom.
    int y = (style & CCS_BOTTOM) == CCS_BOTTOM ? pr.bottom - cy : 0;
    SetWindowPos(h, nullptr, 0, y, pr.right, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The text a tip's owner gave: a resource string, its own pointer or the
// record's buffer.
std::u16string TipText(const NMTTDISPINFOW& di) {
    // A resource id is a small integer in a pointer's place, so this must be ruled out before the
    // value is read as a string. The callback marker is excluded in both tests for the same
    // reason.
    if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW && IS_INTRESOURCE(di.lpszText)) {
        WCHAR buf[256];
        int n = LoadStringW(di.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(di.lpszText)), buf, 256);
        // LoadStringW gives 0 when the string is not found, and the tip text is then empty.
        return std::u16string(buf, static_cast<size_t>(std::max(n, 0)));
    }
    if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW && di.lpszText != di.szText) return di.lpszText;
    // One character longer than szText, so the text is ended even when the owner filled all 80
    // places. A null pointer or a callback marker left in lpszText also ends up here.
    WCHAR copy[81];
    std::memcpy(copy, di.szText, sizeof di.szText);
    copy[80] = 0;
    return copy;
}

// Returns a new heap string cast to LRESULT, also when tips is null. Ownership goes to the sender
// of the message that led here, which has to delete it.
LRESULT ShowTip(HWND tips, const std::u16string& text) {
    if (tips) SetWindowTextW(tips, text.c_str());
    return reinterpret_cast<LRESULT>(new std::u16string(text));
}

// ---- Painting ----

// A bitmap strip's pixels (0x00RRGGBB, top row first).
struct Pixels {
    LONG width = 0, height = 0;
    // Row by row, width * height entries. Empty means that the bitmap could not be read, and
    // DrawImage then draws nothing.
    std::vector<uint32_t> px;
};

// COLORREF keeps red in the low byte, so red and blue change places: 0x563412 becomes 0x123456.
uint32_t Rgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// A packed bitmap (header, colour table, rows) from a module's resources,
// checked against the resource's size; empty when damaged or of a kind
// not drawn here (compressed rows).
Pixels ResourcePixels(HINSTANCE inst, UINT_PTR id) {
    Pixels out;
    HRSRC res = FindResourceW(inst, MAKEINTRESOURCEW(id), RT_BITMAP);
    HGLOBAL mem = res ? LoadResource(inst, res) : nullptr;
    const auto* data = static_cast<const BYTE*>(mem ? LockResource(mem) : nullptr);
    DWORD size = res ? SizeofResource(inst, res) : 0;
    if (!data || size < sizeof(BITMAPINFOHEADER)) return out;
    BITMAPINFOHEADER bih;
    // Copied out because resource data need not be aligned for the structure.
    std::memcpy(&bih, data, sizeof bih);
    WORD bpp = bih.biBitCount;
    // The size limits keep the later products small and make negating the height harmless.
    // Requiring BI_RGB also means that no colour masks stand between the header and the table.
    if (bih.biSize < sizeof bih || bih.biSize > size || bih.biWidth <= 0 || bih.biWidth > 4096 || bih.biHeight == 0 ||
        bih.biHeight < -4096 || bih.biHeight > 4096 || bih.biPlanes != 1 || bih.biCompression != BI_RGB ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return out;
    // Up to 8 bits a pixel, a zero biClrUsed stands for the full table, such as 16 entries at 4
    // bits. Deeper bitmaps have a table only when biClrUsed says so, and it must still be skipped
    // to reach the rows.
    uint64_t colours = bpp <= 8 ? (bih.biClrUsed ? bih.biClrUsed : (1u << bpp)) : bih.biClrUsed;
    if (bpp <= 8 && colours > (1u << bpp)) return out;
    LONG w = bih.biWidth, h = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
    // Rows are padded to four bytes: 17 pixels at 4 bits are 68 bits, which round up to 96 bits or
    // 12 bytes.
    uint64_t stride = (static_cast<uint64_t>(w) * bpp + 31) / 32 * 4;
    // Offset of the rows from the start of the resource. It is computed in 64 bits, so a huge
    // biClrUsed cannot wrap round and pass the size check below.
    uint64_t bits = bih.biSize + colours * 4;
    if (bits + stride * static_cast<uint64_t>(h) > size) return out;
    // The header and colour table copied into an aligned record for the engine.
    std::vector<uint32_t> info((bits + 3) / 4);
    std::memcpy(info.data(), data, static_cast<size_t>(bits));
    out.width = w;
    out.height = h;
    out.px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // The device context draws straight into out.px, so the vector must not be resized until the
    // context is deleted.
    HDC dc = plat::gdi::CreateRasterDC(out.px.data(), w, h, w * 4);
    // This one call turns every accepted depth into 32-bit pixels. A result of zero or less means
    // no rows were drawn, and the caller gets an empty Pixels instead of a black image.
    if (!dc || StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, data + bits, reinterpret_cast<const BITMAPINFO*>(info.data()),
                             DIB_RGB_COLORS, SRCCOPY) <= 0) {
        if (dc) DeleteDC(dc);
        return Pixels{};
    }
    DeleteDC(dc);
    // The bar's own bitmaps use the classic greys: they become the
    // system's button colours.
    struct Map {
        uint32_t from;
        int to;
    };
    static const Map kMap[] = {{0x000000, COLOR_BTNTEXT}, {0x808080, COLOR_BTNSHADOW}, {0xC0C0C0, COLOR_BTNFACE},
                               {0xFFFFFF, COLOR_BTNHIGHLIGHT}};
    for (uint32_t& p : out.px) {
        // The top byte is cleared so that pixels compare equal to the 24-bit values in the table.
        p &= 0xFFFFFF;
        for (const Map& m : kMap)
            if (p == m.from) {
                // The loop ends at the first match; otherwise a system colour just put in could
                // match a later entry and be changed again.
                p = Rgb(GetSysColor(m.to));
                break;
            }
    }
    return out;
}

// A bitmap handle's pixels as they are.
Pixels HandlePixels(HBITMAP bm) {
    Pixels out;
    BITMAP info{};
    // The handle is a number supplied by the caller of TB_ADDBITMAP, so its type is checked before
    // it is used as a bitmap.
    if (!bm || GetObjectType(bm) != OBJ_BITMAP || !GetObjectW(bm, sizeof info, &info) || info.bmWidth <= 0 ||
        info.bmHeight <= 0)
        return out;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for the top row first, the order Pixels keeps.
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    out.width = info.bmWidth;
    out.height = info.bmHeight;
    out.px.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    HDC screen = GetDC(nullptr);
    int rows = GetDIBits(screen, bm, 0, static_cast<UINT>(out.height), out.px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows <= 0) return Pixels{};
    for (uint32_t& p : out.px) p &= 0xFFFFFF;
    return out;
}

// A strip: the module's bitmap resource, or with no module the caller's
// bitmap handle.
Pixels StripPixels(const Strip& s) {
    return s.inst ? ResourcePixels(s.inst, s.id) : HandlePixels(reinterpret_cast<HBITMAP>(s.id));
}

// Draws image `index` of the bar's strips at (x, y). The face colour lets
// what lies below show. A disabled image is embossed: its dark pixels in
// the shadow colour over a highlight copy one pixel down and right.
void DrawImage(HDC dc, const Toolbar& t, std::vector<Pixels>& cache, int index, LONG x, LONG y, bool greyed) {
    // Finds the strip whose number range holds the image. With strips of 15 and 4, image 16 is in
    // the second strip at column 1, so sx is 16 at the default width. A number outside all strips
    // draws nothing.
    for (size_t k = 0; k < t.strips.size(); k++) {
        const Strip& s = t.strips[k];
        if (index < s.first || index >= s.first + s.count) continue;
        // The cache runs parallel to t.strips and lives for one Paint call, so a strip that was
        // read well is decoded once for all its buttons.
        if (cache.size() < t.strips.size()) cache.resize(t.strips.size());
        if (cache[k].px.empty()) cache[k] = StripPixels(s);
        const Pixels& p = cache[k];
        LONG sx = static_cast<LONG>(index - s.first) * t.bitmapCx;
        uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE)), light = Rgb(GetSysColor(COLOR_BTNHIGHLIGHT));
        auto at = [&](LONG i, LONG j) { return p.px[static_cast<size_t>(j) * p.width + sx + i]; };
        // Trimmed to what the strip holds: in a strip 40 pixels wide, image 2 starts at 32 and has
        // 8 columns left. For an empty or too short strip w is zero or negative and the loops do
        // not run, which keeps at() within the vector.
        LONG w = std::min<LONG>(t.bitmapCx, p.width - sx), h = std::min<LONG>(t.bitmapCy, p.height);
        if (greyed) {
            auto dark = [&](LONG i, LONG j) { return at(i, j) != face && at(i, j) != light; };
            // The highlight copy goes first, shifted by one, and the shadow copy then covers it at
            // the true position. In the other order the highlight would hide parts of the image.
            for (int pass = 0; pass < 2; pass++)
                for (LONG j = 0; j < h; j++)
                    for (LONG i = 0; i < w; i++)
                        if (dark(i, j))
                            SetPixelV(dc, x + i + (pass ? 0 : 1), y + j + (pass ? 0 : 1),
                                      GetSysColor(pass ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT));
            return;
        }
        for (LONG j = 0; j < h; j++)
            for (LONG i = 0; i < w; i++) {
                uint32_t c = at(i, j);
                if (c != face) SetPixelV(dc, x + i, y + j, RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
            }
        return;
    }
}

// The bar: the divider along its top, then each button with its image.
// A pressed button is sunken and its image moves down and right; a checked
// one also shows the checkerboard; a disabled or indeterminate one shows
// its image embossed. Separators are gaps (an etched line on flat bars).
LRESULT Paint(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    // A copy of the state, so the whole paint works from one set of buttons and strips.
    Toolbar t = *TB(h);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    bool flat = (style & TBSTYLE_FLAT) != 0;
    FillSolid(p.dc, p.rc, GetSysColor(COLOR_BTNFACE));
    if (!(style & CCS_NODIVIDER)) {
        FillSolid(p.dc, RECT{0, 0, p.rc.right, 1}, GetSysColor(COLOR_BTNSHADOW));
        FillSolid(p.dc, RECT{0, 1, p.rc.right, 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    std::vector<Pixels> strips;
    for (size_t i = 0; i < t.buttons.size(); i++) {
        const TBBUTTON& b = t.buttons[i];
        RECT r = ButtonRect(t, i);
        if (b.fsState & TBSTATE_HIDDEN || r.right <= r.left) continue;
        if (b.fsStyle & TBSTYLE_SEP) {
            if (flat) {
                // For a separator from 23 to 31 mid is 26, which puts the shadow line at column 26
                // and the highlight at 27.
                LONG mid = (r.left + r.right) / 2 - 1;
                FillSolid(p.dc, RECT{mid, r.top, mid + 1, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
                FillSolid(p.dc, RECT{mid + 1, r.top, mid + 2, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
            }
            continue;
        }
        bool pressed = b.fsState & TBSTATE_PRESSED, checked = b.fsState & TBSTATE_CHECKED;
        bool greyed = !(b.fsState & TBSTATE_ENABLED) || (b.fsState & TBSTATE_INDETERMINATE);
        bool down = pressed || checked;
        if (down) {
            DrawEdgeRect(p.dc, r, flat ? Edge::SunkenOuter : Edge::Sunken);
            RECT in = r;
            InflateRectBy(in, flat ? -1 : -2);
            // While a checked button is held down the pattern is left out, so the press can be
            // seen.
            if (checked && !pressed) Dither(p.dc, in);
        } else if (!flat) {
            DrawEdgeRect(p.dc, r, Edge::ButtonRaised);
        }
        // Drawn after the edge and before the image, so that the image lies on top of the pattern.
        if (b.fsState & TBSTATE_INDETERMINATE) {
            RECT in = r;
            InflateRectBy(in, -2);
            Dither(p.dc, in);
        }
        // Centres the image and shifts it by one when down. With default sizes the offset is (23 -
        // 16) / 2 = 3 across and 3 down, or 4 and 4 for a pressed or checked button.
        LONG x = r.left + (r.right - r.left - t.bitmapCx) / 2 + (down ? 1 : 0);
        LONG y = r.top + (r.bottom - r.top - t.bitmapCy) / 2 + (down ? 1 : 0);
        // A negative iBitmap leaves the button without an image.
        if (b.iBitmap >= 0) DrawImage(p.dc, t, strips, b.iBitmap, x, y, greyed);
    }
    return 0;
}

// ---- Tool tips ----

struct Tool {
    UINT flags = 0;
    // This window and the id below are together the key that FindTool compares.
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    // Stored and handed back on request; a tip is shown by its key, not by testing a point against
    // this.
    RECT rect{};
    HINSTANCE inst = nullptr;
    // SetToolText fills either this or special and clears the other, so a nonnull special means
    // the text has to be fetched.
    std::u16string text;
    LPWSTR special = nullptr;  // callback or resource id
    LPARAM param = 0;
};

struct ToolTips {
    std::vector<Tool> tools;
    // While false, kUserShowTip shows nothing; the tools are kept and can still be changed.
    bool active = true;
};

std::shared_ptr<ToolTips> TT(HWND h) { return StateOf<ToolTips>(h); }

// Smallest record TTM_ADDTOOLW accepts: everything before lParam, which callers with the shorter
// layout do not have.
constexpr UINT kToolInfoMin = offsetof(TTTOOLINFOW, lParam);

// The pointer leads into the vector and is stale once a tool is added or removed. A null record
// finds nothing, so callers that test the result need no null test of their own.
Tool* FindTool(ToolTips& t, const TTTOOLINFOW* ti) {
    if (!ti) return nullptr;
    for (auto& tool : t.tools)
        if (tool.hwnd == ti->hwnd && tool.id == ti->uId) return &tool;
    return nullptr;
}

void SetToolText(Tool& tool, LPWSTR text) {
    tool.special = nullptr;
    tool.text.clear();
    // Neither the callback marker nor a resource id points at characters, so both are stored as
    // they are instead of being read.
    if (text == LPSTR_TEXTCALLBACKW || (text && IS_INTRESOURCE(text)))
        tool.special = text;
    else
        tool.text = TextOf(text);
}

}  // namespace

namespace plat::user_impl::comctl {

LRESULT CALLBACK ToolbarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            auto t = TB(h);
            if (GetWindowLongPtrW(h, GWL_STYLE) & TBSTYLE_TOOLTIPS)
                t->tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, h, nullptr, nullptr, nullptr);
            AutoSize(h);
            return 0;
        }
        case WM_DESTROY: {
            // The handle is cleared before the window is destroyed, so messages handled during the
            // destruction no longer find it.
            HWND tips = std::exchange(TB(h)->tips, nullptr);
            if (tips) DestroyWindow(tips);
            return 0;
        }
        // Has to arrive before buttons are added if the caller's record differs from TBBUTTON
        // here, because ReadButton steps through the array by this size.
        case TB_BUTTONSTRUCTSIZE: TB(h)->structSize = static_cast<UINT>(wParam); return 0;
        case TB_SETBITMAPSIZE: {
            auto t = TB(h);
            t->bitmapCx = LOWORD(lParam);
            t->bitmapCy = HIWORD(lParam);
            return TRUE;
        }
        case TB_SETBUTTONSIZE: {
            auto t = TB(h);
            // At least 1, because HitTest and Paint treat a button without width as hidden.
            t->buttonCx = std::max<int>(LOWORD(lParam), 1);
            t->buttonCy = std::max<int>(HIWORD(lParam), 1);
            return TRUE;
        }
        case TB_GETBUTTONSIZE: {
            auto t = TB(h);
            return MAKELRESULT(t->buttonCx, t->buttonCy);
        }
        case TB_ADDBITMAP: {
            auto* ab = reinterpret_cast<const TBADDBITMAP*>(lParam);
            if (!ab || static_cast<int>(wParam) < 0) return -1;
            auto t = TB(h);
            // wParam is the number of images. The strip starts where the previous ones end, and
            // that start is returned so the caller can offset its own image numbers.
            Strip s{ab->hInst, ab->nID, t->images, static_cast<int>(wParam)};
            t->strips.push_back(s);
            t->images += s.count;
            InvalidateRect(h, nullptr, TRUE);
            return s.first;
        }
        case TB_ADDBUTTONSW: return AddButtons(h, static_cast<int>(TB(h)->buttons.size()), static_cast<UINT>(wParam), reinterpret_cast<const BYTE*>(lParam));
        case TB_INSERTBUTTONW: return AddButtons(h, static_cast<int>(wParam), 1, reinterpret_cast<const BYTE*>(lParam));
        case TB_DELETEBUTTON: {
            auto t = TB(h);
            if (wParam >= t->buttons.size()) return FALSE;
            t->buttons.erase(t->buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case TB_BUTTONCOUNT: return static_cast<LRESULT>(TB(h)->buttons.size());
        case TB_GETBUTTON: {
            auto t = TB(h);
            if (wParam >= t->buttons.size() || !lParam) return FALSE;
            // Copies no more than the record size the caller announced, so a shorter record is not
            // overrun.
            std::memcpy(reinterpret_cast<void*>(lParam), &t->buttons[wParam], std::min<size_t>(t->structSize, sizeof(TBBUTTON)));
            return TRUE;
        }
        case TB_COMMANDTOINDEX: return IndexOf(*TB(h), wParam);
        case TB_GETITEMRECT: {
            auto t = TB(h);
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || wParam >= t->buttons.size()) return FALSE;
            *r = ButtonRect(*t, wParam);
            return TRUE;
        }
        case TB_HITTEST: {
            auto* p = reinterpret_cast<const POINT*>(lParam);
            if (!p) return -1;
            auto t = TB(h);
            int i = HitTest(*t, *p);
            if (i < 0) return -1;
            // A separator is answered as a negative number: one at index 2 gives -3.
            return (t->buttons[static_cast<size_t>(i)].fsStyle & TBSTYLE_SEP) ? -1 - i : i;
        }
        case TB_GETSTATE: {
            auto t = TB(h);
            int i = IndexOf(*t, wParam);
            return i < 0 ? -1 : t->buttons[static_cast<size_t>(i)].fsState;
        }
        case TB_SETSTATE: {
            int i = IndexOf(*TB(h), wParam);
            if (i < 0) return FALSE;
            SetState(h, i, static_cast<BYTE>(LOWORD(lParam)));
            return TRUE;
        }
        case TB_ENABLEBUTTON: return SetBit(h, wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
        case TB_CHECKBUTTON: return SetBit(h, wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
        case TB_PRESSBUTTON: return SetBit(h, wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
        case TB_HIDEBUTTON: return SetBit(h, wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
        case TB_INDETERMINATE: return SetBit(h, wParam, TBSTATE_INDETERMINATE, LOWORD(lParam) != 0);
        case TB_MARKBUTTON: return SetBit(h, wParam, TBSTATE_MARKED, LOWORD(lParam) != 0);
        case TB_ISBUTTONENABLED: return IsBit(h, wParam, TBSTATE_ENABLED);
        case TB_ISBUTTONCHECKED: return IsBit(h, wParam, TBSTATE_CHECKED);
        case TB_ISBUTTONPRESSED: return IsBit(h, wParam, TBSTATE_PRESSED);
        case TB_ISBUTTONHIDDEN: return IsBit(h, wParam, TBSTATE_HIDDEN);
        case TB_ISBUTTONINDETERMINATE: return IsBit(h, wParam, TBSTATE_INDETERMINATE);
        case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(TB(h)->tips);
        case TB_SETTOOLTIPS: TB(h)->tips = reinterpret_cast<HWND>(wParam); return 0;
        // Returns the previous window. A null one makes Target fall back to the default receiver.
        case TB_SETPARENT: return reinterpret_cast<LRESULT>(std::exchange(TB(h)->notify, reinterpret_cast<HWND>(wParam)));
        case TB_AUTOSIZE: AutoSize(h); return 0;
        case WM_SETFONT: TB(h)->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(TB(h)->font);
        case WM_LBUTTONDOWN: {
            auto t = TB(h);
            // The casts to short keep positions left of or above the window negative: 0xFFFF
            // becomes -1 and not 65535.
            int i = HitTest(*t, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            if (i < 0 || !Clickable(t->buttons[static_cast<size_t>(i)])) return 0;
            t->pressed = i;
            SetState(h, i, static_cast<BYTE>(t->buttons[static_cast<size_t>(i)].fsState | TBSTATE_PRESSED));
            return 0;
        }
        case WM_LBUTTONUP: {
            auto t = TB(h);
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // Taken and reset in one step, so each press is used up by one release, whichever way
            // this case ends.
            int i = std::exchange(t->pressed, -1);
            if (i < 0 || static_cast<size_t>(i) >= t->buttons.size()) return 0;
            TBBUTTON& b = t->buttons[static_cast<size_t>(i)];
            // Cleared wherever the mouse was let go. Releasing outside the button then ends the
            // click at the next test, with no toggle and no command.
            b.fsState &= ~TBSTATE_PRESSED;
            InvalidateRect(h, nullptr, TRUE);
            if (HitTest(*t, p) != i || !Clickable(b)) return 0;
            Toggle(*t, static_cast<size_t>(i));
            // Copied before anything is sent: the receiver may add or delete buttons, after which
            // b would refer to freed memory.
            int command = b.idCommand;
            DWORD_PTR data = b.dwData;
            HWND to = Target(h, *t);
            NMMOUSE nm{};
            nm.dwItemSpec = static_cast<DWORD_PTR>(command);
            nm.dwItemData = data;
            nm.pt = p;
            SendNotifyTo(to, h, ControlId(h), NM_CLICK, &nm.hdr);
            // NM_CLICK goes first, and its handler may destroy the bar, so the window is checked
            // again before WM_COMMAND.
            if (IsWindow(h) && to) SendMessageW(to, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), reinterpret_cast<LPARAM>(h));
            return 0;
        }
        case WM_NOTIFY: {
            // The tool tip's asks go on to the bar's owner.
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            // Other senders' notifications are not passed on. The record is forwarded unchanged,
            // so the owner sees the tip window as the sender.
            if (hdr && hdr->hwndFrom == TB(h)->tips) {
                HWND to = Target(h, *TB(h));
                return to ? SendMessageW(to, WM_NOTIFY, wParam, lParam) : 0;
            }
            return 0;
        }
        case kUserButtonTip: {
            auto t = TB(h);
            int i = IndexOf(*t, wParam);
            if (!t->tips || i < 0) return 0;
            NMTTDISPINFOW di{};
            // Points at the record's own buffer, so an owner may just write to szText. If it does
            // nothing, the zeroed buffer yields an empty tip.
            di.lpszText = di.szText;
            SendNotifyTo(Target(h, *t), t->tips, wParam, TTN_NEEDTEXTW, &di.hdr);
            // The tip handle is read again because the owner's handler may have replaced it.
            return ShowTip(TB(h)->tips, TipText(di));
        }
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return Paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

LRESULT CALLBACK ToolTipProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: TT(h); return 0;
        case TTM_ADDTOOLW: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
            if (!ti || ti->cbSize < kToolInfoMin) return FALSE;
            auto t = TT(h);
            Tool tool;
            tool.flags = ti->uFlags;
            tool.hwnd = ti->hwnd;
            tool.id = ti->uId;
            tool.rect = ti->rect;
            tool.inst = ti->hinst;
            SetToolText(tool, ti->lpszText);
            // lParam is read only when the caller's size says the record contains it.
            if (ti->cbSize >= offsetof(TTTOOLINFOW, lpReserved)) tool.param = ti->lParam;
            // Adding a known key replaces that tool in place, so a key occurs once and the count
            // does not grow.
            if (Tool* old = FindTool(*t, ti))
                *old = std::move(tool);
            else
                t->tools.push_back(std::move(tool));
            return TRUE;
        }
        case TTM_DELTOOLW: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
            auto t = TT(h);
            if (Tool* tool = FindTool(*t, ti)) t->tools.erase(t->tools.begin() + (tool - t->tools.data()));
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(TT(h)->tools.size());
        case TTM_UPDATETIPTEXTW: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
            if (Tool* tool = FindTool(*TT(h), ti)) {
                // A null module keeps the old one, so a new resource id can still be loaded from
                // it.
                if (ti->hinst) tool->inst = ti->hinst;
                SetToolText(*tool, ti->lpszText);
            }
            return 0;
        }
        case TTM_NEWTOOLRECTW: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
            if (Tool* tool = FindTool(*TT(h), ti)) tool->rect = ti->rect;
            return 0;
        }
        case TTM_GETTEXTW: {
            // The stored text only; a callback text is asked when shown.
            auto* ti = reinterpret_cast<TTTOOLINFOW*>(lParam);
            Tool* tool = FindTool(*TT(h), ti);
            // FindTool gives null for a null ti, so the first test also protects the access to ti
            // in the second.
            if (!tool || !ti->lpszText) return 0;
            // wParam is the room in the caller's buffer, in characters; zero stands for 80.
            int cch = wParam ? static_cast<int>(wParam) : 80;
            std::u16string s = tool->text;
            if (tool->special && tool->special != LPSTR_TEXTCALLBACKW) {
                WCHAR buf[256];
                int n = LoadStringW(tool->inst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(tool->special)), buf, 256);
                s.assign(buf, static_cast<size_t>(std::max(n, 0)));
            }
            CopyText(s, ti->lpszText, cch);
            return 0;
        }
        case TTM_GETTOOLINFOW:
        case TTM_SETTOOLINFOW: {
            auto* ti = reinterpret_cast<TTTOOLINFOW*>(lParam);
            Tool* tool = FindTool(*TT(h), ti);
            if (!tool) return FALSE;
            if (msg == TTM_SETTOOLINFOW) {
                tool->flags = ti->uFlags;
                tool->rect = ti->rect;
                tool->inst = ti->hinst;
                SetToolText(*tool, ti->lpszText);
                return TRUE;
            }
            ti->uFlags = tool->flags;
            ti->rect = tool->rect;
            ti->hinst = tool->inst;
            if (ti->cbSize >= offsetof(TTTOOLINFOW, lpReserved)) ti->lParam = tool->param;
            return TRUE;
        }
        case TTM_ACTIVATE: TT(h)->active = wParam != 0; return 0;
        // Takes away the text ShowTip put in the window; the tools and the active flag stay.
        case TTM_POP: SetWindowTextW(h, u""); return 0;
        case TTM_SETDELAYTIME:
        case TTM_SETMAXTIPWIDTH:
        case TTM_RELAYEVENT: return 0;
        // wParam is the tool's window and lParam its id, which together make the key. The answer
        // is 0 when there is no such tool or tips are off, and otherwise the heap string from
        // ShowTip.
        case kUserShowTip: {
            auto t = TT(h);
            TTTOOLINFOW key{};
            key.hwnd = reinterpret_cast<HWND>(wParam);
            key.uId = static_cast<UINT_PTR>(lParam);
            Tool* found = FindTool(*t, &key);
            if (!found || !t->active) return 0;
            // A copy, because the notifications below run the owner's code, which may add or
            // remove tools and leave found dangling.
            Tool tool = *found;
            std::u16string text = tool.text;
            if (tool.special) {
                NMTTDISPINFOW di{};
                di.lpszText = tool.special;
                di.hinst = tool.inst;
                di.uFlags = tool.flags;
                di.lParam = tool.param;
                // Only the callback marker asks the owner. A resource id stays in lpszText, and
                // TipText loads it from di.hinst.
                if (tool.special == LPSTR_TEXTCALLBACKW) {
                    di.lpszText = di.szText;
                    SendNotifyTo(tool.hwnd, h, tool.id, TTN_GETDISPINFOW, &di.hdr);
                }
                text = TipText(di);
            }
            LRESULT shown = ShowTip(h, text);
            NMHDR show{};
            // Sent after the text is set, so a handler can already read it from the tip window.
            SendNotifyTo(tool.hwnd, h, tool.id, TTN_SHOW, &show);
            return shown;
        }
        case WM_PAINT: return PaintControl(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl

HWND WINAPI CreateToolbarEx(HWND hwnd, DWORD ws, UINT wID, int nBitmaps, HINSTANCE hBMInst, UINT_PTR wBMID,
                            LPCTBBUTTON lpButtons, int iNumButtons, int dxButton, int dyButton, int dxBitmap,
                            int dyBitmap, UINT uStructSize) {
    if (uStructSize < offsetof(TBBUTTON, bReserved) || uStructSize > sizeof(TBBUTTON) || iNumButtons < 0 ||
        (iNumButtons > 0 && !lpButtons)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EnsureSystemClasses();
    // The size is provisional. TB_AUTOSIZE at the end replaces it, unless the style has
    // CCS_NORESIZE or CCS_NOPARENTALIGN.
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, ws, 0, 0, 100, 30, hwnd,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(wID)), nullptr, nullptr);
    if (!tb) return nullptr;
    // Must come before TB_ADDBUTTONSW, which reads lpButtons in steps of this size.
    SendMessageW(tb, TB_BUTTONSTRUCTSIZE, uStructSize, 0);
    if (dxBitmap > 0 && dyBitmap > 0) SendMessageW(tb, TB_SETBITMAPSIZE, 0, MAKELPARAM(dxBitmap, dyBitmap));
    // Without a button size the buttons are made 7 larger than the image each way, so a 16 by 15
    // image gives 23 by 22. If neither size is given, the defaults in Toolbar stay.
    if (dxButton > 0 && dyButton > 0) SendMessageW(tb, TB_SETBUTTONSIZE, 0, MAKELPARAM(dxButton, dyButton));
    else if (dxBitmap > 0 && dyBitmap > 0) SendMessageW(tb, TB_SETBUTTONSIZE, 0, MAKELPARAM(dxBitmap + 7, dyBitmap + 7));
    if (nBitmaps > 0) {
        TBADDBITMAP ab{hBMInst, wBMID};
        SendMessageW(tb, TB_ADDBITMAP, static_cast<WPARAM>(nBitmaps), reinterpret_cast<LPARAM>(&ab));
    }
    if (iNumButtons > 0) SendMessageW(tb, TB_ADDBUTTONSW, static_cast<WPARAM>(iNumButtons), reinterpret_cast<LPARAM>(lpButtons));
    // Comes last because the bar's height is worked out from the button size set above.
    SendMessageW(tb, TB_AUTOSIZE, 0, 0);
    return tb;
}
