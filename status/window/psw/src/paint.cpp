// Painting of the status panel and the page-progress bar.
#include <algorithm>
#include <cstring>

#include "korv/status_manager.h"
#include "psw.h"

namespace {

// Views the window's record bytes as the status structure, or gives null when there are too few of
// them. The pointer leads into the vector itself, so it must not be kept after the record is
// replaced. String and array members are offsets into the same bytes, not addresses.
const EMON_STATUS_BLOB* Record() {
    const PswWindow& w = Win();
    return w.record.size() >= sizeof(EMON_STATUS_BLOB) ? reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())
                                                     : nullptr;
}

struct PaperString {
    DWORD code;
    UINT id;
    const char16_t* text;
};
constexpr PaperString kPapers[] = {
    {1, 2044, u"Letter"},      {5, 2045, u"Legal"},        {7, 2046, u"Executive"},   {9, 2047, u"A4"},
    {11, 2048, u"A5"},         {13, 2049, u"B5"},          {20, 2050, u"Env:#10"},    {27, 2051, u"Env:DL"},
    {28, 2052, u"Env:C5"},     {37, 2053, u"Env:Monarch"}, {43, 2054, u"Post Card"},  {570, 2055, u"Card:Index"},
    {91, 2056, u"Youkei 4"},   {31, 2057, u"Youkei 2"},    {580, 2062, u"User Defined"}, {581, 2063, u"User Defined"},
    {582, 2064, u"User Defined"}, {0, 2058, u"User Defined"},
};

// The search resumes behind the inserted text, so a replacement that contains the pattern isn't
// expanded again. The pattern must not be empty, as it would match at every position and the loop
// would not end.
std::u16string ReplaceAll(std::u16string s, const std::u16string& what, const std::u16string& with) {
    for (size_t at = 0; (at = s.find(what, at)) != std::u16string::npos; at += with.size()) s.replace(at, what.size(), with);
    return s;
}

// "%d" filled from the values in order.
std::u16string FormatInts(std::u16string format, std::initializer_list<DWORD> values) {
    // Each round fills the first "%d" still left, so {3, 12} turns "%d of %d Pages Printed" into
    // "3 of 12 Pages Printed". Values without a placeholder are dropped, which lets a format hold
    // fewer than were passed.
    for (DWORD v : values) {
        const size_t at = format.find(u"%d");
        if (at == std::u16string::npos) break;
        std::u16string digits;
        // Digits come out lowest first and are put in front. The loop runs at least once, so that
        // 0 gives "0" and not an empty string.
        do {
            digits.insert(digits.begin(), char16_t(u'0' + v % 10));
            v /= 10;
        } while (v);
        format.replace(at, 2, digits);
    }
    return format;
}

// Makes a new font on each call; the caller owns it and must select it out of the device context
// before deleting it.
HFONT TitleFont(const PSW_TEXT& t) {
    return CreateFontW(t.lHeight, 0, 0, 0, t.lWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, VARIABLE_PITCH,
                       nullptr);
}

}  // namespace

// Reads a null-terminated UTF-16 string at a byte offset in the record. Offset 0, an odd offset
// and one past the end give an empty string, and so does text that reaches the end without a
// terminator, so a cut-off name is never shown in part.
std::u16string RecordString(DWORD offset) {
    const std::vector<BYTE>& r = Win().record;
    if (!offset || offset >= r.size() || offset % 2) return {};
    std::u16string out;
    for (size_t at = offset; at + 1 < r.size(); at += 2) {
        // Built from two bytes, low byte first, so the result doesn't depend on how the vector's
        // data is aligned.
        const char16_t c = char16_t(r[at] | r[at + 1] << 8);
        if (!c) return out;
        out += c;
    }
    return {};
}

// Chooses the paper code first, then its name. The code is the record's paper size, except for
// text 5423, which takes the paper of the current source. Without a record the answer is a plain
// "A4".
std::u16string PaperNameFor(DWORD formatId) {
    const EMON_STATUS_BLOB* r = Record();
    if (!r) return u"A4";
    DWORD code = r->dwPaperSize;
    if (formatId == 5423 && r->cSources && r->dwSourceIndex < r->cSources && r->pdwSourcePaper) {
        // The current source's paper, when the record holds it.
        const size_t at = size_t(r->pdwSourcePaper) + 4 * size_t(r->dwSourceIndex);
        const std::vector<BYTE>& b = Win().record;
        if (at + 4 <= b.size()) code = DWORD(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | DWORD(b[at + 3]) << 24);
    }
    // These three codes are papers that can carry a name of their own in the record. If that name
    // is empty, the table below supplies a general one.
    if (code >= 580 && code <= 582) {
        const std::u16string name = RecordString(r->pszPaperName);
        if (!name.empty()) return name;
    }
    for (const PaperString& p : kPapers)
        if (p.code == code) return LoadPswString(p.id, u"A4");
    // Reached only for a code that isn't in the table. Code 0 has an entry of its own and doesn't
    // come here.
    return LoadPswString(2047, u"A4");
}

std::u16string FillPaperFormat(LPCWSTR text, DWORD stringId) {
    std::u16string s = text ? text : u"";
    // Only these texts have "%s" replaced by a paper name; in others it would be shown as it
    // stands. The id is passed on because PaperNameFor treats 5423 differently.
    if (stringId == 5311 || stringId == 5312 || stringId == 5420 || stringId == 5422 || stringId == 5423)
        s = ReplaceAll(s, u"%s", PaperNameFor(stringId));
    return s;
}

// A total of 0 leaves out the "of" part. Singular wordings are separate strings, so the format for
// a total of 1 has a single placeholder: 0 printed gives "0 of 1 Page Printed".
std::u16string ProgressText(DWORD total, DWORD printed) {
    if (total == 0) {
        if (printed == 1) return LoadPswString(2004, u"1 Page Printed");
        return FormatInts(LoadPswString(2003, u"%d Pages Printed"), {printed});
    }
    if (total == 1) return FormatInts(LoadPswString(2002, u"%d of 1 Page Printed"), {printed});
    return FormatInts(LoadPswString(2001, u"%d of %d Pages Printed"), {printed, total});
}

// Paints a vertical colour ramp in 40 bands. Attention and the default style run from top to
// bottom; the service style runs from both edges to grey in the middle.
void FillBackground(HDC dc, const RECT& area, DWORD style) {
    struct Ramp {
        int r, g, b, dr, dg, db;
    };
    // Each ramp is a start colour and the total change over 40 steps. The default ends at 192,
    // 192, 192, and the service style at 187 - 59 = 128 for red, with 128 for green and blue.
    const Ramp ramp = style == PSW_BACK_SERVICE     ? Ramp{187, 0, 0, -59, 128, 128}
                      : style == PSW_BACK_ATTENTION ? Ramp{255, 128, 0, 0, 127, 0}
                                                    : Ramp{0, 128, 128, 192, 64, 64};
    const LONG h = area.bottom - area.top;
    auto band = [&](int k, LONG y0, LONG y1) {
        // In an area less than 40 pixels high some bands come out empty and are skipped.
        if (y1 <= y0) return;
        HBRUSH b = CreateSolidBrush(RGB(ramp.r + k * ramp.dr / 40, ramp.g + k * ramp.dg / 40, ramp.b + k * ramp.db / 40));
        RECT part{area.left, area.top + y0, area.right, area.top + y1};
        FillRect(dc, &part, b);
        DeleteObject(b);
    };
    if (style == PSW_BACK_SERVICE) {
        // The mirrored halves use h / 2 rounded down, so an odd height leaves one row between
        // them: at 101 the halves cover rows 0 to 49 and 51 to 100. This first fill colours row
        // 50.
        band(40, 0, h);  // the middle keeps the last colour
        for (int k = 1; k <= 40; k++) {
            const LONG a = (h / 2) * (k - 1) / 40, b = (h / 2) * k / 40;
            band(k, a, b);
            band(k, h - b, h - a);
        }
        return;
    }
    // Both edges come from the same formula, so each band starts where the one before ended and
    // rounding leaves no gap. At a height of 100, band 1 covers rows 0 and 1, band 2 rows 2 to 4,
    // and band 40 ends at 100.
    for (int k = 1; k <= 40; k++) band(k, (k - 1) * h / 40, k * h / 40);
}

// Draws a bitmap resource with magenta as the transparent colour. The work is done on an
// off-screen copy of the target, so the steps in between aren't seen. A missing resource, or one
// that isn't a palette bitmap of at most 8 bits per pixel, draws nothing.
void DrawTransparentBitmap(HDC dc, HMODULE module, HRSRC res, LONG x, LONG y) {
    if (!res) return;
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    const DWORD size = SizeofResource(module, res);
    BITMAPINFOHEADER h;
    if (!bytes || size < sizeof h) return;
    std::memcpy(&h, bytes, sizeof h);
    if (h.biSize < sizeof h || h.biBitCount > 8 || h.biWidth <= 0 || h.biHeight == 0) return;
    const DWORD colours = PaletteColourCount(h);
    const LONG w = h.biWidth, ht = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const DWORD head = h.biSize + colours * 4;
    // Bitmap rows are padded to whole groups of four bytes: 10 pixels of 4 bits are 40 bits and
    // take 8 bytes.
    const uint64_t stride = (uint64_t(w) * h.biBitCount + 31) / 32 * 4;
    if (!colours || size < head || size - head < stride * uint64_t(ht)) return;
    // The mask turns magenta white and all else black; the image turns
    // magenta black. AND the mask, OR the image over the target's pixels.
    std::vector<BYTE> mask(bytes, bytes + head), image(bytes, bytes + head);
    for (DWORD i = 0; i < colours; i++) {
        BYTE* m = mask.data() + h.biSize + 4 * i;
        BYTE* c = image.data() + h.biSize + 4 * i;
        const bool magenta = c[0] == 255 && c[1] == 0 && c[2] == 255;  // blue, green, red
        m[0] = m[1] = m[2] = magenta ? 255 : 0;
        if (magenta) c[0] = c[1] = c[2] = 0;
    }
    HDC work = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, w, ht);
    HGDIOBJ old = SelectObject(work, bmp);
    HPALETTE oldPal = nullptr;
    if (Win().palette) {
        oldPal = SelectPalette(work, Win().palette, FALSE);
        RealizePalette(work);
    }
    // The target's pixels must be in the work bitmap before the two passes. Where the picture is
    // magenta, AND with white and OR with black keep them; elsewhere AND with black clears them
    // and OR puts in the picture's colour.
    BitBlt(work, 0, 0, w, ht, dc, x, y, SRCCOPY);
    StretchDIBits(work, 0, 0, w, ht, 0, 0, w, ht, bytes + head, reinterpret_cast<const BITMAPINFO*>(mask.data()),
                  DIB_RGB_COLORS, SRCAND);
    StretchDIBits(work, 0, 0, w, ht, 0, 0, w, ht, bytes + head, reinterpret_cast<const BITMAPINFO*>(image.data()),
                  DIB_RGB_COLORS, SRCPAINT);
    BitBlt(dc, x, y, w, ht, work, 0, 0, SRCCOPY);
    if (oldPal) SelectPalette(work, oldPal, FALSE);
    // A bitmap can't be deleted while it is selected, so the old one goes back in first.
    SelectObject(work, old);
    DeleteObject(bmp);
    DeleteDC(work);
}

// Draws the box icon on the button colour, and also hands the main window its large icon, so a
// changed display reaches the title icon through the next paint of this box.
void PaintIconBox(HWND hwnd) {
    const PSW_DISPLAY& d = Win().display;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (d.hBoxIcon) DrawIconEx(dc, 0, 0, d.hBoxIcon, 32, 32, 0, nullptr, DI_NORMAL);
    EndPaint(hwnd, &ps);
    if (d.hWindowIcon && Win().main)
        SendMessageW(Win().main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(d.hWindowIcon));
}

// Paints the first title, then brings the separate detail window up to date. Other titles in the
// display are not drawn here.
void PaintMessageArea(HWND hwnd) {
    PswWindow& w = Win();
    const PSW_DISPLAY& d = w.display;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (d.cTitles && d.pTitles) {
        const PSW_TEXT& t = d.pTitles[0];
        HFONT font = TitleFont(t);
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        std::u16string text = FillPaperFormat(t.pszText, t.dwStringId);
        RECT at = r;
        // A position of 0, 0 means "not placed": the text starts at the left edge and is centred
        // vertically. In an area 60 high with a font 16 high, the top is 30 - 8 = 22. The font
        // must already be selected, as the metrics are those of the current font.
        if (t.x || t.y) {
            at.left = t.x;
            at.top = t.y;
        } else {
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            at.left = 0;
            at.top = (r.bottom - r.top) / 2 - tm.tmHeight / 2;
        }
        // Without DT_NOPREFIX an ampersand in the title would be taken as an underline mark.
        DrawTextW(dc, text.c_str(), int(text.size()), &at, DT_NOPREFIX);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
    EndPaint(hwnd, &ps);

    if (w.detail) {
        std::u16string detail;
        for (DWORD i = 0; d.pDetails && i < d.cDetails; ++i)
            detail += FillPaperFormat(d.pDetails[i].pszText, d.pDetails[i].dwStringId) + u"\r\n";
        SendMessageW(w.detail, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        WCHAR now[2048] = {};
        GetWindowTextW(w.detail, now, 2048);
        // The text is set only when it differs, so a repaint of the title doesn't make the detail
        // window redraw the same text.
        if (detail != now) SetWindowTextW(w.detail, detail.c_str());
    }
}

// Drops the cached background so that the next PaintAnimationArea builds it again. The bitmap is
// selected out before it is deleted, and the fields are cleared, so a second call does nothing.
void ReleasePaintCache() {
    PswWindow& w = Win();
    if (w.cacheDc) {
        SelectObject(w.cacheDc, w.cacheOld);
        DeleteDC(w.cacheDc);
    }
    if (w.cacheBitmap) DeleteObject(w.cacheBitmap);
    w.cacheDc = nullptr;
    w.cacheBitmap = nullptr;
    w.cacheOld = nullptr;
    w.cacheValid = false;
}

// Paints in layers: the cached background with its picture, then the running animation frames,
// then the overlays on top. Only the bottom layer is cached, since it stays the same from one
// animation step to the next.
void PaintAnimationArea(HWND hwnd) {
    PswWindow& w = Win();
    const PSW_DISPLAY& d = w.display;
    HMODULE module = Psw().pmn;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    const WORD picture = d.pPicture ? d.pPicture->wBitmapId : 0;
    // The cache is tied to the picture and the background style. The size of the area isn't
    // compared, so code that resizes it has to call ReleasePaintCache.
    if (!w.cacheValid || w.cachePicture != picture || w.cacheStyle != d.dwBackground) {
        ReleasePaintCache();
        w.cacheDc = CreateCompatibleDC(dc);
        w.cacheBitmap = CreateCompatibleBitmap(dc, r.right, r.bottom);
        w.cacheOld = SelectObject(w.cacheDc, w.cacheBitmap);
        FillBackground(w.cacheDc, r, d.dwBackground);
        if (d.pPicture) DrawTransparentBitmap(w.cacheDc, module, d.pPicture->hResource, 0, 0);
        w.cachePicture = picture;
        w.cacheStyle = d.dwBackground;
        w.cacheValid = true;
    }
    BitBlt(dc, 0, 0, r.right, r.bottom, w.cacheDc, 0, 0, SRCCOPY);
    // A player may still hold a frame number from a display with more frames; a number at or past
    // cFrames draws nothing.
    const PSW_FRAME* a = w.playerA.running && w.playerA.frame < d.cFrames ? &d.pFrames[w.playerA.frame] : nullptr;
    const PSW_FRAME* b = w.playerB.running && w.playerB.frame < d.cFrames ? &d.pFrames[w.playerB.frame] : nullptr;
    // With both players running, the frame with the lower bitmap id is drawn first, so the higher
    // id lies on top whichever player holds it.
    if (a && b && b->dwBitmapId < a->dwBitmapId) std::swap(a, b);
    for (const PSW_FRAME* f : {a, b})
        if (f) DrawTransparentBitmap(dc, module, f->hResource, f->x, f->y);
    for (DWORD i = 0; d.pOverlays && i < d.cOverlays; ++i)
        DrawTransparentBitmap(dc, module, d.pOverlays[i].hResource, d.pOverlays[i].x, d.pOverlays[i].y);
    EndPaint(hwnd, &ps);
}

// Draws each separator as a dark line and a light line, which together look like a groove. LineTo
// leaves out the end point, so xTo itself isn't painted.
void PaintSeparators(HWND hwnd, HDC dc) {
    const PSW_LAYOUT& L = Win().layout;
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
    HGDIOBJ old = SelectObject(dc, shadow);
    for (const PSW_LINE16& line : {L.lineTop, L.lineMiddle}) {
        SelectObject(dc, shadow);
        MoveToEx(dc, line.xFrom, line.yShadow, nullptr);
        LineTo(dc, line.xTo, line.yShadow);
        SelectObject(dc, light);
        MoveToEx(dc, line.xFrom, line.yHighlight, nullptr);
        LineTo(dc, line.xTo, line.yHighlight);
    }
    // Takes the last pen out of the device context, as a selected pen can't be deleted.
    SelectObject(dc, old);
    DeleteObject(shadow);
    DeleteObject(light);
}

// Handles painting only. The area is cleared even when progress is hidden, which removes the text
// and bar of the job before.
LRESULT CALLBACK ProgressBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const PswWindow& w = Win();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (w.display.dwProgressMode != PSW_PROGRESS_HIDDEN) {
        const EMON_STATUS_BLOB* rec = Record();
        const DWORD total = rec ? rec->dwTotalPages : 0, printed = rec ? rec->dwPagesPrinted : 0;
        const std::u16string text = ProgressText(total, printed);
        HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        RECT t = r;
        DrawTextW(dc, text.c_str(), int(text.size()), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (total) {
            // More pages printed than counted never paints past the bar.
            const LONG width = LONG(std::min<uint64_t>(uint64_t(r.right) * printed / total, uint64_t(r.right)));
            RECT done{0, 0, width, r.bottom};
            HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
            FillRect(dc, &done, blue);
            DeleteObject(blue);
            // The same text is drawn again in white at the same place, clipped to the blue part. A
            // letter across the bar's edge is thus white on the left of it and keeps the dark
            // button text colour on the right.
            HRGN clip = CreateRectRgn(0, 0, width, r.bottom);
            SelectClipRgn(dc, clip);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            t = r;
            DrawTextW(dc, text.c_str(), int(text.size()), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectClipRgn(dc, nullptr);
            DeleteObject(clip);
        }
        SelectObject(dc, oldFont);
    }
    EndPaint(hwnd, &ps);
    return 0;
}
