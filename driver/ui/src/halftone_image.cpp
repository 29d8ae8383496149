// The halftone preview: the sample picture rendered with the printer's own
// row routines every time it is drawn, inside its frame, with the
// resolution badge drawn through its mask.
#include "halftone_image.h"

#include <cstring>
#include <initializer_list>

#include "halftone/halftone.h"

namespace {

constexpr COLORREF kHatch = RGB(0, 255, 255);
// Distance in pixels between neighbouring diagonals along the window's top edge.
constexpr int kHatchStep = 4;
// The picture starts this many pixels right of and below the frame's top left corner.
constexpr int kFrameInset = 5;
// The frame sits this many pixels above the vertical centre of the window.
constexpr int kFrameRaise = 7;
// The badge is centred in the window first and then moved right and down by these two amounts.
constexpr int kBadgeRight = 53;
constexpr int kBadgeDown = 64;
constexpr int kOffsetSteps = HT_WEIGHTS_BYTES / HT_WEIGHTS_PER_BYTE;  // 25
constexpr DWORD kDSna = 0x00220326;  // destination AND NOT source

// Null before WM_CREATE has stored the state and again after WM_DESTROY has cleared it.
PHALFTONE_IMAGE_STATE StateOf(HWND hWnd) {
    return reinterpret_cast<PHALFTONE_IMAGE_STATE>(GetWindowLongPtrW(hWnd, 0));
}

// A missing bitmap gives 0 by 0. The rectangle made from it is then empty, and the drawing
// functions skip empty rectangles.
SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP bm{};
    if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT MakeRect(LONG left, LONG top, LONG width, LONG height) { return RECT{left, top, left + width, top + height}; }

// Intersects the two rectangles. If they do not overlap, the result is all zeros and not a
// rectangle with its sides swapped.
RECT CutTo(const RECT& r, const RECT& client) {
    RECT out{r.left > client.left ? r.left : client.left, r.top > client.top ? r.top : client.top,
             r.right < client.right ? r.right : client.right, r.bottom < client.bottom ? r.bottom : client.bottom};
    if (Empty(out)) out = RECT{0, 0, 0, 0};
    return out;
}

// The header of a 24-bit picture whose pixels lie inside the resource.
bool ReadSample(const void* pResource, DWORD cbResource, LONG& width, LONG& height, const BYTE*& pixels,
                DWORD& stride) {
    // Callers must go by the result alone, because a refused picture may already have changed the
    // output arguments: one with negative height fills them all and still returns false.
    if (!pResource || cbResource < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, pResource, sizeof h);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > cbResource || h.biBitCount != 24) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 0x7FFF) return false;
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (rows > 0x7FFF) return false;
    // Rows of a DIB are padded to four bytes. A width of 5 takes 120 bits or 15 bytes, which gives
    // a stride of 16.
    stride = static_cast<DWORD>((h.biWidth * 24 + 7) / 8 + 3) & ~3u;
    // Multiplied in 64 bits so that a large picture cannot wrap round and pass. The subtraction
    // cannot go below zero, as biSize was checked against cbResource above.
    if (static_cast<unsigned long long>(stride) * static_cast<unsigned long long>(rows) > cbResource - h.biSize)
        return false;
    width = h.biWidth;
    height = rows;
    pixels = static_cast<const BYTE*>(pResource) + h.biSize;
    return h.biHeight > 0;  // the sample's rows are bottom-up
}

void FillWhite(HDC dc, const RECT& r) { FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))); }

void DrawHatch(HDC dc, const RECT& client) {
    FillWhite(dc, client);
    HPEN pen = CreatePen(PS_SOLID, 1, kHatch);
    HGDIOBJ old = SelectObject(dc, pen);
    const int w = client.right - client.left, h = client.bottom - client.top;
    // Each line joins the top edge at d with the left edge at d, so d has to run up to w + h to
    // reach the bottom right corner. The parts outside the window are clipped.
    for (int d = 3; d < w + h; d += kHatchStep) {
        MoveToEx(dc, client.left + d, client.top, nullptr);
        LineTo(dc, client.left, client.top + d);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void CopyBitmap(HDC dc, const RECT& to, HBITMAP bitmap, DWORD rop) {
    if (!bitmap || Empty(to)) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, mem, 0, 0, rop);
    SelectObject(mem, old);
    DeleteDC(mem);
}

void DrawImage(HDC dc, PHALFTONE_IMAGE_STATE st) {
    if (!st->pSample) return;
    // Smooth halftoning takes one number per row from dwSeed and leaves it advanced, so the next
    // paint uses other weight offsets. The two patterns do not touch the seed.
    HBITMAP bits = RenderHalftonePreview(st->pSample->pData, st->pSample->cbData, st->lHalftoning,
                                         st->lBrightness, st->lContrast, &st->dwSeed);
    if (!bits) return;
    // The preview is monochrome, and BitBlt gives its 0 bits the DC's text colour and its 1 bits
    // the background colour. With a DC's default colours that is black on white.
    CopyBitmap(dc, st->rcImage, bits, SRCCOPY);
    DeleteObject(bits);
}

void DrawBadge(HDC dc, PHALFTONE_IMAGE_STATE st) {
    // A resolution of 0 picks hBadge600 and 1 picks hBadge300. HIM_SET_RESOLUTION lets no other
    // value in.
    HBITMAP badge = st->lResolution ? st->hBadge300 : st->hBadge600;
    if (!badge || Empty(st->rcBadge)) return;
    if (!st->hBadgeMask) {
        CopyBitmap(dc, st->rcBadge, badge, SRCCOPY);
        return;
    }
    const int w = st->rcBadge.right - st->rcBadge.left, h = st->rcBadge.bottom - st->rcBadge.top;
    // The work bitmap: the badge with everything outside its shape black.
    HDC work = CreateCompatibleDC(dc);
    HBITMAP workBitmap = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldWork = SelectObject(work, workBitmap);
    HDC src = CreateCompatibleDC(dc);
    HGDIOBJ oldSrc = SelectObject(src, badge);
    BitBlt(work, 0, 0, w, h, src, 0, 0, SRCCOPY);
    SelectObject(src, st->hBadgeMask);
    BitBlt(work, 0, 0, w, h, src, 0, 0, kDSna);
    // The AND has to come before the OR: it blackens the screen where the mask is black, and the
    // badge is then added there. In the other order it would wipe out parts of the badge just
    // drawn.
    BitBlt(dc, st->rcBadge.left, st->rcBadge.top, w, h, src, 0, 0, SRCAND);
    BitBlt(dc, st->rcBadge.left, st->rcBadge.top, w, h, work, 0, 0, SRCPAINT);
    SelectObject(src, oldSrc);
    DeleteDC(src);
    SelectObject(work, oldWork);
    DeleteObject(workBitmap);
    DeleteDC(work);
}

// Later layers cover earlier ones, so the order is fixed: hatch, frame, picture, badge. DrawNow
// counts its steps by this order and repeats the badge after the picture, which may lie under it.
void Paint(HDC dc, PHALFTONE_IMAGE_STATE st) {
    DrawHatch(dc, st->rcClient);
    CopyBitmap(dc, st->rcFrame, st->hFrame, SRCCOPY);
    DrawImage(dc, st);
    DrawBadge(dc, st);
}

// Steps 3 and 4 (or 4 alone) on the window now, without invalidating.
void DrawNow(HWND hWnd, PHALFTONE_IMAGE_STATE st, bool image) {
    HDC dc = GetDC(hWnd);
    if (!dc) return;
    if (image) DrawImage(dc, st);
    DrawBadge(dc, st);
    ReleaseDC(hWnd, dc);
}

// UpdateWindow has WM_PAINT handled before it returns, so the new frame or badge is on the screen
// when the message that set it ends.
void Refresh(HWND hWnd) {
    InvalidateRect(hWnd, nullptr, TRUE);
    UpdateWindow(hWnd);
}

LRESULT SetValue(HWND hWnd, PHALFTONE_IMAGE_STATE st, LONG& field, LPARAM value, LONG low, LONG high, WPARAM now,
                 bool image) {
    // The value is compared at full LPARAM width, before the cast to LONG could cut a large one
    // down into the range. A contrast of 101 returns -1 and changes nothing. As the lower bounds
    // are 0, -1 cannot be mistaken for a previous value.
    if (value < low || value > high) return -1;
    const LONG previous = field;
    field = static_cast<LONG>(value);
    if (now) DrawNow(hWnd, st, image);
    return previous;
}

}  // namespace

// Rounds rows up to whole 16-bit words, as CreateBitmap expects: 16 pixels take 2 bytes and 17
// take 4.
LONG HalftoneRowBytes(LONG width) { return ((width + 7) / 8 + 1) & ~1L; }

DWORD NextHalftoneOffset(DWORD* pSeed) {
    *pSeed = *pSeed * 1103515245u + 12345u;
    // The upper half of the seed is used because the low bits of such a generator repeat after
    // short periods. Starting from seed 1, the upper half is 16838, which leaves 13 modulo 25, so
    // the offset is 13 * HT_WEIGHTS_PER_BYTE.
    return ((*pSeed >> 16) % kOffsetSteps) * HT_WEIGHTS_PER_BYTE;
}

BOOL BuildContrastTable(BYTE* pTable, int level, int contrast) {
    // A contrast of 50 changes nothing, so the table is left unwritten. The caller must skip the
    // mapping when the result is FALSE.
    if (contrast == 50) return FALSE;
    // The pivot is the grey that contrast leaves in place, and it moves with brightness: level 128
    // gives 128, level 50 is held at 0 and level 200 at 255.
    int pivot = 2 * level - 128;
    if (pivot < 0) pivot = 0;
    if (pivot > 255) pivot = 255;
    // Full contrast is a plain threshold and gets its own branch, as the slope formula below would
    // divide by zero. At level 128 the pivot is 127, so greys up to 127 become 0 and the rest 255.
    if (contrast == 100) {
        pivot = level == 0 ? 0 : ((level - 1) & 0xFF);
        for (int v = 0; v < 256; ++v) pTable[v] = v > pivot ? 255 : 0;
        // With the pivot at 255 no grey lies above it, so white is set by hand to keep it white.
        if (pivot == 255) pTable[255] = 255;
        return TRUE;
    }
    // The slope counts in fiftieths. Contrast 25 halves the distance from the pivot, 75 gives 100
    // and doubles it, and 0 moves all greys onto the pivot.
    const int slope = contrast <= 50 ? contrast : MulDiv(50, 50, 100 - contrast);
    for (int v = 0; v < 256; ++v) {
        int out;
        if (v > pivot) {
            // With level 128 and contrast 75, grey 160 becomes 128 + 64 = 192, and grey 200 would
            // reach 272 and is held at 255.
            out = pivot + MulDiv(v - pivot, slope, 50);
            if (out > 255) out = 255;
        } else {
            out = pivot - MulDiv(pivot - v, slope, 50);
            if (out < 0) out = 0;
        }
        pTable[v] = static_cast<BYTE>(out);
    }
    return TRUE;
}

// Writes a 1-bit picture, top row first, with rows HalftoneRowBytes apart and 0 for black. pWidth
// and pHeight may be null and are set on success only.
BOOL RenderHalftoneBits(const void* pResource, DWORD cbResource, int halftoning, int brightness, int contrast,
                        DWORD* pSeed, BYTE* pOut, size_t cbOut, LONG* pWidth, LONG* pHeight) {
    LONG width = 0, height = 0;
    const BYTE* pixels = nullptr;
    DWORD stride = 0;
    if (!ReadSample(pResource, cbResource, width, height, pixels, stride) || !pOut || !pSeed) return FALSE;
    const DWORD b = static_cast<DWORD>(HalftoneRowBytes(width));
    if (cbOut < static_cast<size_t>(b) * static_cast<size_t>(height)) return FALSE;
    // Counts the padding too, so a picture 13 pixels wide is worked on in rows of 16.
    const DWORD pixelsPerRow = b * 8;

    // One block for every table and row of this render.
    const size_t greyTables = 3 * HT_GREY_TABLE_SIZE;
    // The pointers below divide the block in the order of this sum. Changing a size or adding a
    // table has to be done in both places.
    const size_t bytes = greyTables + 256 /* tone */ + 256 /* contrast */ + HT_WEIGHTS_BYTES /* weights or matrix */ +
                         pixelsPerRow /* work */ + pixelsPerRow /* grey */ + (pixelsPerRow + 2) * sizeof(SHORT) +
                         static_cast<size_t>(pixelsPerRow) * 3 /* expanded source row */;
    // The zeroed memory gives the error row its starting value, as nothing below clears it.
    BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (!block) return FALSE;
    BYTE* tables = block;
    BYTE* tone = tables + greyTables;
    BYTE* contrastTable = tone + 256;
    BYTE* weights = contrastTable + 256;
    BYTE* work = weights + HT_WEIGHTS_BYTES;
    BYTE* grey = work + pixelsPerRow;
    SHORT* errors = reinterpret_cast<SHORT*>(grey + pixelsPerRow);
    BYTE* source = reinterpret_cast<BYTE*>(errors + pixelsPerRow + 2);

    // Maps brightness 0 to 100 onto level 0 to 256, with 50 giving 128. The grey tables and the
    // contrast pivot both work from this level.
    const int level = MulDiv(2 * brightness, 256, 200);
    BuildGreyTables(tables, level);
    HALFTONE_ROW_CONTEXT ctx{};
    ctx.cbRow = b;
    ctx.cPixels = pixelsPerRow;
    ctx.pRedGrey = tables;
    ctx.pGreenGrey = tables + HT_GREY_TABLE_SIZE;
    ctx.pBlueGrey = tables + 2 * HT_GREY_TABLE_SIZE;
    ctx.pWeights = weights;
    ctx.pWorkRow = work;
    ctx.pToneTable = tone;
    ctx.pErrorRow = errors;
    ctx.cSourceBits = 24;
    const bool smooth = halftoning == HALFTONE_SMOOTH;
    const bool pattern = halftoning == HALFTONE_PATTERN1 || halftoning == HALFTONE_PATTERN2;
    if (smooth) {
        std::memcpy(weights, DiffusionWeights, HT_WEIGHTS_BYTES);
        for (int i = 0; i < 256; ++i) tone[i] = static_cast<BYTE>(i);
    } else if (pattern) {
        std::memcpy(weights, halftoning == HALFTONE_PATTERN1 ? DitherMatrixPattern1 : DitherMatrixPattern2,
                    HT_MATRIX_BYTES);
    }
    // The last argument is the number of unused bits in the row's last byte: 3 for a width of 13
    // and 0 for 16.
    SetRowEdgeMasks(&ctx, 0, static_cast<DWORD>(-width) & 7);
    const bool mapped = BuildContrastTable(contrastTable, level, contrast);

    std::memset(pOut, 0, static_cast<size_t>(b) * static_cast<size_t>(height));
    const DWORD widthBytes = static_cast<DWORD>(width) * 3;
    for (LONG y = 0; y < height; ++y) {
        BYTE* row = pOut + static_cast<size_t>(y) * b;
        // The sample is stored bottom row first, so output row 0 is read from stored row height -
        // 1. A halftoning value that is neither smooth nor a pattern leaves the row at zero, and
        // the inversion below makes it white.
        if (smooth || pattern) {
            // The pad pixels past the picture are white.
            std::memcpy(source, pixels + static_cast<size_t>(height - 1 - y) * stride, widthBytes);
            // At a width of 13 the row has 16 pixels: 39 bytes come from the sample and the
            // remaining 9 are filled here.
            std::memset(source + widthBytes, 0xFF, static_cast<size_t>(pixelsPerRow) * 3 - widthBytes);
            ConvertRowToGrey(grey, source, &ctx);
            if (mapped)
                for (DWORD i = 0; i < pixelsPerRow; ++i) grey[i] = contrastTable[grey[i]];
            if (smooth) {
                const DWORD offset = NextHalftoneOffset(pSeed);
                // Alternating the direction keeps the diffused dots from forming slanted streaks.
                // The error row in ctx is not reset between rows, so the rows have to be done in
                // order.
                if (y % 2 == 0)
                    DiffuseRowForward(row, grey, offset, &ctx);
                else
                    DiffuseRowBackward(row, grey, offset, &ctx);
            } else {
                // The matrix has 8 rows of 8 bytes and repeats down the picture: y = 10 uses row
                // 2, at offset 16.
                ctx.pMatrixRow = weights + (y % 8) * 8;
                DitherRowOrdered(row, grey, &ctx);
            }
        }
        // Marked pixels become 0 (black); everything past the width stays white.
        for (DWORD i = 0; i < b; ++i) row[i] = static_cast<BYTE>(~row[i]);
        // The inversion has reversed the padding bits as well, so they are set to 1 explicitly.
        // For a width of 13 these are bits 13 to 15, the values 4, 2 and 1 in the second byte.
        for (DWORD bit = static_cast<DWORD>(width); bit < pixelsPerRow; ++bit)
            row[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
    }
    HeapFree(GetProcessHeap(), 0, block);
    if (pWidth) *pWidth = width;
    if (pHeight) *pHeight = height;
    return TRUE;
}

HBITMAP RenderHalftonePreview(const void* pResource, DWORD cbResource, int halftoning, int brightness,
                              int contrast, DWORD* pSeed) {
    LONG width = 0, height = 0;
    const BYTE* pixels = nullptr;
    DWORD stride = 0;
    if (!ReadSample(pResource, cbResource, width, height, pixels, stride)) return nullptr;
    // Height rows of (width + 7) / 8 + 2 bytes, as the row routines may
    // reach one byte past a row's end.
    const size_t size = static_cast<size_t>((width + 7) / 8 + 2) * static_cast<size_t>(height);
    BYTE* out = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!out) return nullptr;
    HBITMAP bitmap = nullptr;
    // The rows come back packed at HalftoneRowBytes, the spacing CreateBitmap reads, and not at
    // the spacing used for the size above. For a width of 17 that is 4 bytes a row in a buffer
    // with room for 5.
    if (RenderHalftoneBits(pResource, cbResource, halftoning, brightness, contrast, pSeed, out, size, &width,
                           &height))
        bitmap = CreateBitmap(width, height, 1, 1, out);
    // CreateBitmap has copied the bits, so the buffer can go. The bitmap belongs to the caller,
    // and DrawImage deletes it after each use.
    HeapFree(GetProcessHeap(), 0, out);
    return bitmap;
}

// The caller owns the bitmap and has to delete it. A resource that is not a bottom-up 24-bit
// picture gives null.
HBITMAP LoadDibResource(HMODULE module, int id) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    if (!res) return nullptr;
    // If loading fails, data is null and ReadSample refuses it below. Memory of a loaded resource
    // needs no release.
    const void* data = LockResource(LoadResource(module, res));
    const DWORD size = SizeofResource(module, res);
    LONG width = 0, height = 0;
    const BYTE* pixels = nullptr;
    DWORD stride = 0;
    if (!ReadSample(data, size, width, height, pixels, stride)) return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // One copy is enough, because the new bitmap has the same width, depth and bottom-up order and
    // so the same stride as the resource.
    if (bitmap && bits) std::memcpy(bits, pixels, static_cast<size_t>(stride) * static_cast<size_t>(height));
    return bitmap;
}

LRESULT CALLBACK HalftoneImageWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto* st = static_cast<PHALFTONE_IMAGE_STATE>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(HALFTONE_IMAGE_STATE)));
        // Returning -1 from WM_CREATE makes the creation of the window fail, so no control exists
        // without its state.
        if (!st) return -1;
        st->lHalftoning = HALFTONE_PATTERN1;
        // Brightness and contrast 50 are the neutral middle: level 128 and no contrast table.
        st->lBrightness = 50;
        st->lContrast = 50;
        GetClientRect(hWnd, &st->rcClient);
        // Each control starts its generator somewhere of its own.
        st->dwSeed = GetTickCount() ^ static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hWnd));
        SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(st));
        return 0;
    }
    PHALFTONE_IMAGE_STATE st = StateOf(hWnd);
    // Windows sends messages before WM_CREATE and after WM_DESTROY. There is no state for them, so
    // they get the default handling.
    if (!st) return DefWindowProcW(hWnd, msg, wParam, lParam);
    switch (msg) {
        case WM_DESTROY:
            // The frame and badges given to the control end with it.
            for (HBITMAP b : {st->hFrame, st->hBadge600, st->hBadge300, st->hBadgeMask})
                if (b) DeleteObject(b);
            // Cleared before the memory is freed, so that messages still to come, such as
            // WM_NCDESTROY, find null and not a dead pointer.
            SetWindowLongPtrW(hWnd, 0, 0);
            HeapFree(GetProcessHeap(), 0, st);
            return 0;
        case WM_SIZE:
            // The frame, picture and badge rectangles are not worked out again here. That happens
            // when the messages that set them arrive.
            GetClientRect(hWnd, &st->rcClient);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hWnd, &ps);
            Paint(dc, st);
            EndPaint(hWnd, &ps);
            return 0;
        }
        case HIM_SET_IMAGE: {
            // Read first, because pSample points into st->sample, which is overwritten below.
            const void* previous = st->pSample ? st->pSample->pData : nullptr;
            const auto* sample = reinterpret_cast<const HALFTONE_SAMPLE*>(lParam);
            if (sample) {
                // Copies the pointer and size but not the picture data, which must stay valid for
                // as long as it is set, since DrawImage reads it again on each paint.
                st->sample = *sample;
                st->pSample = &st->sample;
            } else {
                st->pSample = nullptr;
            }
            LONG width = 0, height = 0;
            const BYTE* pixels = nullptr;
            DWORD stride = 0;
            // ReadSample can fill in the size and still refuse the picture, so both values are
            // reset to give an empty rectangle.
            if (!sample || !ReadSample(sample->pData, sample->cbData, width, height, pixels, stride)) width = height = 0;
            // With a frame the picture keeps the corner that HIM_SET_FRAME gave it, and otherwise
            // it starts at 0, 0. The two messages can therefore come in either order.
            const LONG left = st->hFrame ? st->rcImage.left : 0, top = st->hFrame ? st->rcImage.top : 0;
            st->rcImage = MakeRect(left, top, width, height);
            if (wParam) DrawNow(hWnd, st, true);
            return reinterpret_cast<LRESULT>(previous);
        }
        case HIM_SET_HALFTONING: return SetValue(hWnd, st, st->lHalftoning, lParam, 0, 2, wParam, true);
        case HIM_SET_BRIGHTNESS: return SetValue(hWnd, st, st->lBrightness, lParam, 0, 100, wParam, true);
        case HIM_SET_CONTRAST: return SetValue(hWnd, st, st->lContrast, lParam, 0, 100, wParam, true);
        // Passes false for the image, as the resolution changes the badge and not the halftone.
        case HIM_SET_RESOLUTION: return SetValue(hWnd, st, st->lResolution, lParam, 0, 1, wParam, false);
        case HIM_SET_BADGES: {
            const auto* badges = reinterpret_cast<const HBITMAP*>(lParam);
            if (badges) {
                st->hBadge600 = badges[0];
                st->hBadge300 = badges[1];
                st->hBadgeMask = badges[2];
            }
            // The size of hBadge600 serves for both badges and the mask, so they should share it.
            // Without that bitmap the rectangle is empty and no badge is drawn.
            const SIZE s = BitmapSize(st->hBadge600);
            const RECT& c = st->rcClient;
            const LONG w = c.right - c.left, h = c.bottom - c.top;
            // In a 200 by 200 window a 40 by 20 badge lands at 100 - 20 + 53 = 133 across and 100
            // - 10 + 64 = 154 down.
            const LONG left = c.left + w / 2 - s.cx / 2 + kBadgeRight, top = c.top + h / 2 - s.cy / 2 + kBadgeDown;
            st->rcBadge = CutTo(RECT{left, top, left + s.cx, top + s.cy}, c);
            if (wParam) Refresh(hWnd);
            return 1;
        }
        case HIM_SET_FRAME: {
            // The old frame is returned and not deleted, so it passes to the sender. The new one
            // belongs to the control until it is replaced or the window is destroyed.
            HBITMAP previous = st->hFrame;
            st->hFrame = reinterpret_cast<HBITMAP>(lParam);
            const SIZE s = BitmapSize(st->hFrame);
            const RECT& c = st->rcClient;
            const LONG w = c.right - c.left, h = c.bottom - c.top;
            // In a 200 by 200 window a 110 by 90 frame lands at 45, 48, which puts the picture's
            // corner at 50, 53.
            const LONG left = c.left + w / 2 - s.cx / 2, top = c.top + h / 2 - s.cy / 2 - kFrameRaise;
            st->rcFrame = CutTo(RECT{left, top, left + s.cx, top + s.cy}, c);
            const LONG iw = st->pSample ? st->rcImage.right - st->rcImage.left : 0;
            const LONG ih = st->pSample ? st->rcImage.bottom - st->rcImage.top : 0;
            st->rcImage = MakeRect(st->rcFrame.left + kFrameInset, st->rcFrame.top + kFrameInset, iw, ih);
            if (wParam) Refresh(hWnd);
            return reinterpret_cast<LRESULT>(previous);
        }
        case HIM_SEED:
            // Setting the seed makes the next smooth rendering repeatable, as the row offsets
            // follow from it alone.
            st->dwSeed = static_cast<DWORD>(lParam);
            return 0;
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

void RegisterHalftoneImageClass(HINSTANCE hModule) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = HalftoneImageWndProc;
    // StateOf keeps a pointer at offset 0 of these bytes, so there must be room for a LONG_PTR.
    wc.cbWndExtra = HALFTONE_IMAGE_EXTRA_BYTES;
    wc.hInstance = hModule;
    // A class brush may be given as a system colour index plus one in place of a real brush
    // handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_MENU + 1));
    wc.lpszClassName = HALFTONE_IMAGE_CLASS;
    RegisterClassW(&wc);
}
