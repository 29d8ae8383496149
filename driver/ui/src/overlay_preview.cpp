// The Overlay dialog's preview, "OverlayBitmap": a superclass of the
// system's "Button" that draws the page and the overlay file on it, and
// takes no mouse input.
#include <algorithm>
#include <cstring>

#include "overlay.h"

namespace {

// Set by RegisterOverlayBitmapClass, which has to run before a window of this class can exist;
// OverlayBitmapProc hands every message it does not finish itself to this procedure.
WNDPROC g_buttonProc = nullptr;
// Byte offset at which this class's own window longs start: the data block pointer sits here, the
// settings pointer one LONG_PTR further on.
int g_buttonExtra = 0;

// The window bytes after the button's own: the data block, then the page
// settings.
OVERLAY_PREVIEW_DATA* DataOf(HWND h) {
    return reinterpret_cast<OVERLAY_PREVIEW_DATA*>(GetWindowLongPtrW(h, g_buttonExtra));
}
PPAGE_SETTINGS SettingsOf(HWND h) {
    return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(h, g_buttonExtra + int(sizeof(LONG_PTR))));
}

// 252 colours: red and green in six steps, blue in seven.
HPALETTE MakeCubePalette() {
    // LOGPALETTE already contains one entry, so the block is one entry larger than the 6 * 6 * 7 =
    // 252 that get filled.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + 252 * sizeof(PALETTEENTRY));
    auto* pal = reinterpret_cast<LOGPALETTE*>(block.data());
    pal->palVersion = 0x300;
    pal->palNumEntries = 252;
    int i = 0;
    // Steps of 51 bring red and green to exactly 255. Six blue steps of 42 would end at 252, so
    // the last one is set to 255 to keep pure white and pure blue in the palette.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 7; ++b)
                pal->palPalEntry[i++] = {BYTE(r * 51), BYTE(g * 51), BYTE(b == 6 ? 255 : b * 42), 0};
    return CreatePalette(pal);
}

// Builds the palette from the bitmap's own colour table. A colour count of 0 or above 256 falls
// back to the cube, so the table is not read then and the cast to WORD cannot cut the count. The
// caller deletes the result.
HPALETTE MakeTablePalette(const BITMAPINFO* bmi) {
    const DWORD n = bmi->bmiHeader.biClrUsed;
    if (n == 0 || n > 256) return MakeCubePalette();
    std::vector<BYTE> block(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
    auto* pal = reinterpret_cast<LOGPALETTE*>(block.data());
    pal->palVersion = 0x300;
    pal->palNumEntries = WORD(n);
    for (DWORD i = 0; i < n; ++i) {
        const RGBQUAD& c = bmi->bmiColors[i];
        // RGBQUAD stores blue first and PALETTEENTRY red first, so the members are copied by name
        // rather than as a block.
        pal->palPalEntry[i] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
    }
    return CreatePalette(pal);
}

// Opens and reads the file anew at each paint and stretches it into r, which is in client pixels.
// A file that cannot be opened or recognised leaves the page as it is.
void DrawFile(HDC dc, const OVERLAY_PREVIEW_DATA& d, RECT r) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    HANDLE file = OpenOverlayFile(d.szFilePath);
    if (file == INVALID_HANDLE_VALUE) return;
    const int type = GetOverlayFileType(file);
    HPALETTE palette = nullptr;
    if (type == OVERLAY_FILE_BITMAP) {
        OverlayBitmapParts parts;
        if (LoadOverlayBitmap(file, parts)) {
            const auto* bmi = reinterpret_cast<const BITMAPINFO*>(parts.info.data());
            palette = bmi->bmiHeader.biBitCount <= 8 ? MakeTablePalette(bmi) : MakeCubePalette();
            // The palette has to be selected before it can be realized, and the old one goes back
            // in before the DeleteObject at the end, because a palette must not be deleted while a
            // DC holds it.
            HPALETTE old = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
            SetStretchBltMode(dc, COLORONCOLOR);
            // A negative height marks a top-down bitmap; the source rectangle needs the plain row
            // count, so -200 gives 200.
            const LONG rows = parts.height < 0 ? -parts.height : parts.height;
            StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, parts.width, rows, parts.bits,
                          bmi, DIB_RGB_COLORS, SRCCOPY);
            SelectPalette(dc, old, FALSE);
        }
    } else if (type != OVERLAY_FILE_NONE) {
        // GetMetaFileW does not understand the placeable header, so such a file is read through
        // the open handle and the others by their path.
        HMETAFILE mf = type == OVERLAY_FILE_PLACEABLE ? ReadPlaceableMetafile(file) : GetMetaFileW(d.szFilePath);
        if (mf) {
            palette = MakeCubePalette();
            HPALETTE old = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
            // Saved before the clip and the mapping are set, so RestoreDC undoes these and
            // whatever DC state the metafile's records change.
            const int saved = SaveDC(dc);
            IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);  // in the control's pixels
            // Has to come before SetViewportExtEx, which has no effect in the default MM_TEXT
            // mode. The viewport is the overlay rectangle, and a window extent set by the
            // metafile's records is stretched onto it.
            SetMapMode(dc, MM_ANISOTROPIC);
            SetViewportExtEx(dc, r.right - r.left, r.bottom - r.top, nullptr);
            SetViewportOrgEx(dc, r.left, r.top, nullptr);
            PlayMetaFile(dc, mf);
            RestoreDC(dc, saved);
            SelectPalette(dc, old, FALSE);
            DeleteMetaFile(mf);
        }
    }
    if (palette) DeleteObject(palette);
    CloseHandle(file);
}

// Converts page units to preview pixels, rounded to nearest: value 1010 on a page of 5000 drawn
// 250 wide gives (252500 + 2500) / 5000 = 51. The product is 64-bit so that large values do not
// overflow; a page of 0 gives 0.
LONG Scaled(DWORD value, LONG drawn, LONG page) {
    return page ? LONG((LONGLONG(value) * drawn + page / 2) / page) : 0;
}

void Paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT client;
    GetClientRect(h, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const OVERLAY_PREVIEW_DATA* d = DataOf(h);
    PPAGE_SETTINGS settings = SettingsOf(h);
    if (d && settings) {
        PAPER_TABLE_ENTRY rows[PAPER_TABLE_ROWS];
        std::memcpy(rows, settings->layout.aPaperTable, sizeof rows);
        // A first code of 0 means the settings hold no paper table yet. The table is then loaded
        // into the local copy, and the settings stay untouched.
        if (rows[0].code == 0) {
            PAPER_TABLE table;
            if (LoadPaperTable(UiModule(), &table)) std::memcpy(rows, table.rows, sizeof rows);
        }
        LONG pw = 0, ph = 0;
        // The result can be ignored: for an unknown paper code both sizes stay 0, and the test
        // below leaves only the background.
        OverlayPageSize(rows, settings->forms.aCustomForms, d->wPaperCode, d->dwOrientation == DMORIENT_LANDSCAPE,
                        &pw, &ph);
        const LONG cw = client.right, ch = client.bottom;
        if (pw > 0 && ph > 0 && cw > 0 && ch > 0) {
            // 90 percent of the largest page that fits, centred.
            const LONGLONG scale = std::min(LONGLONG(ch) * 1000 / ph, LONGLONG(cw) * 1000 / pw);
            // The scale is in thousandths of a pixel per page unit. A 200 by 200 client and a 5000
            // by 7000 page give min(28, 40) = 28, so the page is drawn 126 by 176 pixels with its
            // corner at 37, 12.
            const LONG dw = LONG(pw * scale * 9 / 10000), dh = LONG(ph * scale * 9 / 10000);
            const LONG x0 = (cw - dw) / 2, y0 = (ch - dh) / 2;
            HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
            Rectangle(dc, x0, y0, x0 + dw, y0 + dh);
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            // Each edge is scaled from its own page position instead of adding a rounded width to
            // the left edge, so rounding errors do not add up.
            const RECT overlay{x0 + Scaled(d->dwLeft, dw, pw), y0 + Scaled(d->dwTop, dh, ph),
                               x0 + Scaled(d->dwLeft + d->dwWidth, dw, pw), y0 + Scaled(d->dwTop + d->dwHeight, dh, ph)};
            if (d->szFilePath[0]) DrawFile(dc, *d, overlay);
        }
    }
    EndPaint(h, &ps);
}

LRESULT CALLBACK OverlayBitmapProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case OVERLAY_PREVIEW_SET_SETTINGS: {
            // Only the pointer is kept, and Paint reads through it, so the settings must outlive
            // the window. Sending the message again swaps the settings but keeps the data block.
            SetWindowLongPtrW(h, g_buttonExtra + int(sizeof(LONG_PTR)), lParam);
            if (DataOf(h)) return 0;
            // The block is zeroed, so a paint before the first data message finds an empty path.
            // 0xFFFF reports a failed allocation.
            void* block = LocalAlloc(LPTR, sizeof(OVERLAY_PREVIEW_DATA));
            if (!block) return 0xFFFF;
            SetWindowLongPtrW(h, g_buttonExtra, reinterpret_cast<LONG_PTR>(block));
            return 0;
        }
        case OVERLAY_PREVIEW_SET_DATA:
            // The data block is created by the settings message, so data sent before that is
            // dropped without an error.
            if (OVERLAY_PREVIEW_DATA* d = DataOf(h); d && lParam) {
                std::memcpy(d, reinterpret_cast<const void*>(lParam), sizeof *d);
                d->szFilePath[OVERLAY_PATH_CHARS - 1] = 0;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        // Swallowed so that the button procedure does not press, capture or click.
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_SYSCOLORCHANGE: InvalidateRect(h, nullptr, TRUE); return 0;
        // Goes past the button procedure, so the background is erased with the class brush.
        case WM_ERASEBKGND: return DefWindowProcW(h, msg, wParam, lParam);
        case WM_PAINT: Paint(h); return 0;
        case WM_DESTROY:
            // The window long is cleared before the block is freed, so a later message finds null
            // and not a stale pointer. The button procedure still gets the message afterwards.
            if (void* block = DataOf(h)) {
                SetWindowLongPtrW(h, g_buttonExtra, 0);
                LocalFree(block);
            }
            break;
    }
    return CallWindowProcW(g_buttonProc, h, msg, wParam, lParam);
}

}  // namespace

BOOL RegisterOverlayBitmapClass(HMODULE hModule) {
    WNDCLASSW button{};
    if (!GetClassInfoW(nullptr, u"Button", &button)) return FALSE;
    g_buttonProc = button.lpfnWndProc;
    g_buttonExtra = button.cbWndExtra;
    WNDCLASSW wc = button;
    // The page is scaled to the client area, so a change of size in either direction has to redraw
    // all of it.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = OverlayBitmapProc;
    // The button procedure goes on using its own bytes below cbWndExtra, so ours are added behind
    // them.
    wc.cbWndExtra = button.cbWndExtra + OVERLAY_PREVIEW_EXTRA;
    wc.hInstance = hModule;
    // The button class's own cursor: the arrow.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(5);
    wc.lpszClassName = u"OverlayBitmap";
    wc.lpszMenuName = nullptr;
    return RegisterClassW(&wc) != 0;
}
