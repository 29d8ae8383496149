// Bitmaps and DIBs: compatible bitmaps, DIB sections, their description,
// reading and writing their bits as DIBs, and palettes kept only for their
// entries (the engine draws in true colour).
#include <algorithm>
#include <cstring>

#include "dc_draw.h"
#include "rop3.h"

namespace gdi {

namespace {

// Palette handles only store the entries given to CreatePalette, for GetPaletteEntries and
// GetObjectW to hand back. OBJ_PAL is the type tag by which FindObjectAs and the switch in
// GetObjectW recognise the object before it is cast.
struct PaletteObject : GdiObject {
    PaletteObject() : GdiObject(OBJ_PAL) {}
    std::vector<PALETTEENTRY> entries;
};

// Doubles as the test for a supported depth: 0 is no BMF_ value, so callers treat it as a refusal.
// A depth such as 2 or 15 ends up there.
ULONG FormatOfBits(UINT bpp) {
    switch (bpp) {
        case 1: return BMF_1BPP;
        case 4: return BMF_4BPP;
        case 8: return BMF_8BPP;
        case 16: return BMF_16BPP;
        case 24: return BMF_24BPP;
        case 32: return BMF_32BPP;
        default: return 0;
    }
}

// Rows of a DIB are padded to whole 32-bit units. A width of 3 at 24 bits is 72 bits, (72 + 31) /
// 32 = 3 units, so 12 bytes. The width is widened before the multiplication and must not be
// negative.
size_t DibStride(LONG width, UINT bpp) { return ((size_t(width) * bpp + 31) / 32) * 4; }

// The palette a DIB of this header describes (null for an unusable one).
// Colours after the header: RGBQUADs for up to 8 bits, three masks for
// BI_BITFIELDS.
std::shared_ptr<eng::Palette> DibPalette(const BITMAPINFO* bmi) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    // The colours start where the header says it ends, not after sizeof(BITMAPINFOHEADER), because
    // ValidHeader also accepts longer headers.
    const BYTE* after = reinterpret_cast<const BYTE*>(bmi) + h.biSize;
    auto p = std::make_shared<eng::Palette>();
    if (h.biBitCount <= 8) {
        // A biClrUsed of 0 means a full table, 256 entries at 8 bits. A count above what the depth
        // can index is refused, which also bounds how far the loop below reads.
        size_t n = h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount;
        if (n > (size_t(1) << h.biBitCount)) return nullptr;
        p->mode = PAL_INDEXED;
        const auto* q = reinterpret_cast<const RGBQUAD*>(after);
        for (size_t i = 0; i < n; ++i)
            p->colors.push_back(ULONG(q[i].rgbRed) | ULONG(q[i].rgbGreen) << 8 | ULONG(q[i].rgbBlue) << 16);
        // A short table is filled up with black so that each pixel value the depth can hold has an
        // entry. An 8-bit DIB with 16 colours used gets 240 black ones.
        p->colors.resize(size_t(1) << h.biBitCount, 0);
    } else if (h.biCompression == BI_BITFIELDS) {
        DWORD m[3];
        std::memcpy(m, after, sizeof(m));
        // A channel without mask bits could not be taken out of a pixel, so one zero mask makes
        // the whole DIB unusable.
        if (!m[0] || !m[1] || !m[2]) return nullptr;
        p->mode = PAL_BITFIELDS;
        p->red = m[0], p->green = m[1], p->blue = m[2];
    } else if (h.biBitCount == 16) {
        // 16 bits without masks means 5-5-5: five bits each for red, green and blue, with the top
        // bit unused.
        p->mode = PAL_BITFIELDS;
        p->red = 0x7C00, p->green = 0x03E0, p->blue = 0x001F;
    } else {
        p->mode = PAL_BGR;
    }
    return p;
}

// Callers run this before they shift by biBitCount, take std::abs of biHeight or compute a stride.
// The limits keep those steps in range: the widest row, 0x10000 pixels at 32 bits, is 262144 bytes
// and fits the LONG of lDelta. Compressed forms are refused, and masks are accepted only at 16 and
// 32 bits.
bool ValidHeader(const BITMAPINFOHEADER& h) {
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 || h.biPlanes != 1) return false;
    if (h.biWidth <= 0 || h.biWidth > 0x10000 || h.biHeight == 0 || h.biHeight < -0x10000 || h.biHeight > 0x10000)
        return false;
    if (!FormatOfBits(h.biBitCount)) return false;
    bool fields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    return h.biCompression == BI_RGB || fields;
}

// The colours of a bitmap as a DIB of `bpp` bits describes them: its own
// table for its own depth, else black and white, the 16 classic colours,
// or a 6 x 6 x 6 cube with greys.
std::shared_ptr<eng::Palette> TableFor(const BitmapObject& b, UINT bpp) {
    ULONG own = raster::FormatBits(b.surface->so.iBitmapFormat);
    // This hands out the bitmap's own palette object, not a copy, so callers must not change it.
    // GetDIBits also relies on the shared pointer to see that pixel values need no conversion.
    if (own == bpp && b.palette && b.palette->mode == PAL_INDEXED) return b.palette;
    auto p = std::make_shared<eng::Palette>();
    p->mode = PAL_INDEXED;
    if (bpp == 1) {
        p->colors = {0x000000, 0xFFFFFF};
    } else if (bpp == 4) {
        // Entries hold red in the low byte and blue in the third, so 0x000080 is dark red and
        // 0xFF0000 is bright blue.
        p->colors = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
                     0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    } else {
        // The cube takes the first 216 entries, at index 36 * r + 6 * g + bl, with channel steps
        // of 51 so that level 5 reaches 255.
        for (ULONG r = 0; r < 6; ++r)
            for (ULONG g = 0; g < 6; ++g)
                for (ULONG bl = 0; bl < 6; ++bl) p->colors.push_back(r * 51 | (g * 51) << 8 | (bl * 51) << 16);
        // The 40 entries left after the cube become greys from 8 to 242 in steps of 6. The
        // largest, 8 + 39 * 6, still fits a byte, so the shifts below do not run into each other.
        for (ULONG i = 0; p->colors.size() < 256; ++i) {
            ULONG v = 8 + i * 6;
            p->colors.push_back(v | v << 8 | v << 16);
        }
    }
    return p;
}

// Stands in for the palette of a bitmap that has none, which is how monochrome bitmaps are kept
// here: 0 is black and 1 is white.
std::shared_ptr<eng::Palette> MonoColours() {
    auto p = std::make_shared<eng::Palette>();
    p->mode = PAL_INDEXED;
    p->colors = {0x000000, 0xFFFFFF};
    return p;
}

// The bitmap's pixel value as RGB.
ULONG ToRgb(const BitmapObject& b, const std::shared_ptr<eng::Palette>& mono, ULONG v) {
    return eng::PaletteToRgb(b.palette ? *b.palette : *mono, v);
}

// Accepts a null surface, so the result of MakeSurface can be passed straight in and a failure
// comes out as a null handle. A null palette is valid and marks a monochrome bitmap.
HBITMAP NewBitmap(std::shared_ptr<eng::Surface> surface, std::shared_ptr<eng::Palette> palette) {
    if (!surface) return nullptr;
    auto b = std::make_shared<BitmapObject>();
    b->surface = std::move(surface);
    b->palette = std::move(palette);
    return static_cast<HBITMAP>(InsertObject(b));
}

// The bitmap format and colours a DC's compatible bitmaps take.
bool CompatibleOf(Dc& dc, ULONG& format, std::shared_ptr<eng::Palette>& palette) {
    // A bitmap the program selected decides the format. The new bitmap shares its palette object,
    // so both read pixel values alike.
    if (dc.raster && dc.bitmap && !dc.bitmap->stock) {
        format = dc.bitmap->surface->so.iBitmapFormat;
        palette = dc.bitmap->palette;
        return true;
    }
    if (dc.raster && !dc.fixedSurface) {  // still the default bitmap: monochrome
        format = BMF_1BPP;
        palette = nullptr;
        return true;
    }
    // The depth is the bits of all planes together: 4 planes of 1 bit count as 4. A plane count of
    // 0 is taken as 1, and a depth of 0 or one without a format falls back to 32 bits.
    ULONG bpp = dc.instance->device->gdiInfo.cBitsPixel * std::max<ULONG>(dc.instance->device->gdiInfo.cPlanes, 1);
    format = FormatOfBits(bpp == 0 ? 32 : bpp);
    if (!format) format = BMF_32BPP;
    palette = dc.instance->palette;
    // The order of the BMF_ values matters here: 24 and 32 bits compare as at least BMF_24BPP and
    // get a plain BGR palette in place of the device's. A 16-bit device keeps its own masks if it
    // has a palette and is taken as 5-5-5 if not.
    if (format == BMF_1BPP) palette = nullptr;
    else if (!palette || format >= BMF_24BPP) {
        palette = std::make_shared<eng::Palette>();
        palette->mode = PAL_BGR;
        if (format == BMF_16BPP) palette->mode = PAL_BITFIELDS, palette->red = 0x7C00, palette->green = 0x3E0, palette->blue = 0x1F;
    }
    return true;
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    if (cx < 0 || cy < 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    ULONG format = 0;
    std::shared_ptr<eng::Palette> palette;
    // CompatibleOf returns true on each path, so false can only come from WithDc. The DC is looked
    // up before the empty size is handled, so a bad DC fails even for a 0 x 0 request.
    if (!WithDc(hdc, false, [&](Dc& dc) { return CompatibleOf(dc, format, palette); })) return nullptr;
    // An empty size is the one-pixel monochrome bitmap, as Windows makes it.
    if (cx == 0 || cy == 0) return CreateBitmap(1, 1, 1, 1, nullptr);
    return NewBitmap(MakeSurface({cx, cy}, format), palette);
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared before any check, so that a failed call never leaves the caller with an old pointer.
    if (bits) *bits = nullptr;
    if (!bmi || usage != DIB_RGB_COLORS || section || !ValidHeader(bmi->bmiHeader))
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    auto palette = DibPalette(bmi);
    if (!palette) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // The bits lie as the DIB says: bottom-up unless the height is negative.
    auto surface = MakeSurface({h.biWidth, std::abs(h.biHeight)}, FormatOfBits(h.biBitCount), h.biHeight > 0);
    if (!surface) return nullptr;
    auto b = std::make_shared<BitmapObject>();
    b->surface = surface;
    b->palette = palette;
    b->dibSection = true;
    b->dibHeader = h;
    // Only the basic header is kept, even when the caller passed a longer one, so its size field
    // has to say so. The image size is computed afresh too: 10 x 4 at 24 bits gives 32 bytes a row
    // and 128 in all.
    b->dibHeader.biSize = sizeof(BITMAPINFOHEADER);
    b->dibHeader.biSizeImage = ULONG(DibStride(h.biWidth, h.biBitCount) * size_t(std::abs(h.biHeight)));
    // The caller gets the surface's own memory, so what it writes there is what the bitmap shows.
    // The pointer is good only as long as the surface lives.
    if (bits) *bits = surface->so.pvBits;
    return static_cast<HBITMAP>(InsertObject(b));
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
    auto object = FindObject(static_cast<HGDIOBJ>(h));
    if (!object) return SetLastError(ERROR_INVALID_HANDLE), 0;
    // Shared ending of the cases: a null buffer asks for the size alone, and a buffer too small
    // for the record is refused without a partial copy.
    auto answer = [&](const void* record, int size) {
        if (!pv) return size;
        if (c < size) return SetLastError(ERROR_INVALID_PARAMETER), 0;
        std::memcpy(pv, record, size_t(size));
        return size;
    };
    switch (object->type) {
        case OBJ_BITMAP: {
            auto& b = static_cast<BitmapObject&>(*object);
            const SURFOBJ& so = b.surface->so;
            ULONG bpp = raster::FormatBits(so.iBitmapFormat);
            DIBSECTION ds{};
            ds.dsBm.bmWidth = so.sizlBitmap.cx;
            ds.dsBm.bmHeight = so.sizlBitmap.cy;
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = WORD(bpp);
            if (b.dibSection) {
                ds.dsBm.bmWidthBytes = LONG(DibStride(so.sizlBitmap.cx, bpp));
                ds.dsBm.bmBits = so.pvBits;
                ds.dsBmih = b.dibHeader;
                // 16-bit sections report masks even when made as BI_RGB, since DibPalette gave
                // them the 5-5-5 ones.
                if (b.dibHeader.biCompression == BI_BITFIELDS || bpp == 16) {
                    ds.dsBitfields[0] = b.palette->red;
                    ds.dsBitfields[1] = b.palette->green;
                    ds.dsBitfields[2] = b.palette->blue;
                }
                // A DIB section answers the long form when there is room for it.
                if (!pv || c >= int(sizeof(DIBSECTION))) return answer(&ds, sizeof(DIBSECTION));
            } else {
                // Rows of other bitmaps are reported as padded to 16 bits, not 32: a 9-pixel
                // monochrome row is 2 bytes here, but 4 in a DIB section. bmBits stays null, as
                // the record was zeroed.
                ds.dsBm.bmWidthBytes = LONG(((size_t(so.sizlBitmap.cx) * bpp + 15) / 16) * 2);
            }
            return answer(&ds.dsBm, sizeof(BITMAP));
        }
        case OBJ_PEN: {
            auto& p = static_cast<PenObject&>(*object);
            LOGPEN lp{UINT(p.style), {p.width, 0}, p.color};
            return answer(&lp, sizeof(lp));
        }
        case OBJ_BRUSH: {
            auto& b = static_cast<BrushObject&>(*object);
            LOGBRUSH lb{b.style, b.color, b.hatch};
            return answer(&lb, sizeof(lb));
        }
        case OBJ_FONT: return answer(&static_cast<FontObject&>(*object).logfont, sizeof(LOGFONTW));
        case OBJ_PAL: {
            // The count fits a WORD because CreatePalette took it from one.
            WORD n = WORD(static_cast<PaletteObject&>(*object).entries.size());
            return answer(&n, sizeof(n));
        }
        default: return SetLastError(ERROR_INVALID_HANDLE), 0;
    }
}

// Scan lines are counted as in the DIB: from the bottom for a bottom-up
// one. Without bits, a header whose bit count is 0 gets the bitmap's own
// description; a full header gets its image size and colour table.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi, UINT usage) {
    auto b = FindObjectAs<BitmapObject>(hbm, OBJ_BITMAP);
    if (!b || !bmi || !FindDc(hdc)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    if (usage != DIB_RGB_COLORS) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    const SURFOBJ& so = b->surface->so;
    LONG width = so.sizlBitmap.cx, height = so.sizlBitmap.cy;
    // The header is filled in from the bitmap. If bits were passed as well, the call goes on and
    // reads them in the format just described.
    if (h.biBitCount == 0) {
        ULONG bpp = raster::FormatBits(so.iBitmapFormat);
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = WORD(bpp);
        // BI_RGB at 16 bits implies 5-5-5, so any other layout has to be announced through masks.
        // A 5-6-5 bitmap has a red mask of 0xF800 and is therefore reported as BI_BITFIELDS.
        h.biCompression = bpp == 16 && b->palette && b->palette->mode == PAL_BITFIELDS &&
                                  (b->palette->red != 0x7C00 || b->palette->green != 0x3E0)
                              ? BI_BITFIELDS
                              : BI_RGB;
        h.biSizeImage = ULONG(DibStride(width, bpp) * size_t(height));
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        if (!bits) return 1;
    }
    if (!FormatOfBits(h.biBitCount) || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS))
        return SetLastError(ERROR_INVALID_PARAMETER), 0;
    UINT bpp = h.biBitCount;
    bool topDown = h.biHeight < 0;
    // The caller's width and height are overwritten with the bitmap's; only the sign of the height
    // is kept, as the row order. The buffer must therefore be sized for the bitmap's width.
    h.biWidth = width;
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biSizeImage = ULONG(DibStride(width, bpp) * size_t(height));
    // The target's colours: a table for indexed depths, masks or BGR above.
    auto target = std::make_shared<eng::Palette>();
    BYTE* after = reinterpret_cast<BYTE*>(bmi) + h.biSize;
    if (bpp <= 8) {
        target = TableFor(*b, bpp);
        auto* q = reinterpret_cast<RGBQUAD*>(after);
        // The full table is written whatever biClrUsed said, so the caller needs room for it after
        // the header: 256 entries, or 1024 bytes, at 8 bits.
        for (size_t i = 0; i < (size_t(1) << bpp); ++i) {
            ULONG c = i < target->colors.size() ? target->colors[i] : 0;
            q[i] = {BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
        }
        h.biClrUsed = 0;
    } else if (h.biCompression == BI_BITFIELDS) {
        DWORD m[3] = {0x7C00, 0x3E0, 0x1F};
        if (bpp == 32) m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
        // A 16-bit bitmap keeps its own masks in the answer, which lets the pixels pass
        // unconverted further down.
        if (bpp == 16 && b->palette && b->palette->mode == PAL_BITFIELDS && raster::FormatBits(so.iBitmapFormat) == 16)
            m[0] = b->palette->red, m[1] = b->palette->green, m[2] = b->palette->blue;
        std::memcpy(after, m, sizeof(m));
        target->mode = PAL_BITFIELDS;
        target->red = m[0], target->green = m[1], target->blue = m[2];
    } else if (bpp == 16) {
        target->mode = PAL_BITFIELDS;
        target->red = 0x7C00, target->green = 0x3E0, target->blue = 0x1F;
    } else {
        target->mode = PAL_BGR;
    }
    // Tested only after the header and colours are written, because a call without bits is made to
    // obtain them.
    if (!bits) return 1;
    if (start >= UINT(height)) return 0;
    // The subtraction cannot wrap, since start is below height here. With 10 rows, start 8 and 5
    // lines asked for, 2 are copied.
    UINT n = std::min<UINT>(lines, UINT(height) - start);
    size_t stride = DibStride(width, bpp);
    auto mono = MonoColours();
    // Same depth and colours: the values pass unchanged.
    bool same = false;
    if (raster::FormatBits(so.iBitmapFormat) == bpp) {
        if (!b->palette) same = bpp == 1;
        else if (bpp <= 8) same = b->palette == target;
        else same = b->palette->mode == target->mode && b->palette->red == target->red &&
                    b->palette->green == target->green && b->palette->blue == target->blue;
    }
    SURFOBJ row{};
    for (UINT i = 0; i < n; ++i) {
        UINT line = start + i;  // the DIB's scan line
        LONG y = topDown ? LONG(line) : height - 1 - LONG(line);
        // Output is packed from the start of the buffer, by `i` and not by scan line, so the first
        // requested line lands at offset 0 whatever `start` is.
        BYTE* out = static_cast<BYTE*>(bits) + stride * i;
        // Clears the padding at the end of the row too, so the caller gets defined bytes there.
        std::memset(out, 0, stride);
        row.iBitmapFormat = FormatOfBits(bpp);
        row.sizlBitmap = {width, 1};
        row.pvScan0 = out;
        row.lDelta = LONG(stride);
        for (LONG x = 0; x < width; ++x) {
            ULONG v = raster::ReadPixel(so, x, y);
            raster::WritePixel(row, x, 0, same ? v : eng::RgbToPalette(*target, ToRgb(*b, mono, v)));
        }
    }
    return int(n);
}

// A bitmap of the DC's kind (32 bits for no DC) of the header's size,
// filled from the bits with CBM_INIT.
HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                              const BITMAPINFO* pbmi, UINT iUsage) {
    if (!pbmih) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    LONG width = 0, height = 0;
    DWORD size;
    // Only the size field is read first, because the caller may have passed the shorter
    // BITMAPCOREHEADER, whose width and height are 16-bit fields. A size matching neither kind
    // leaves the width at 0 and is refused below.
    std::memcpy(&size, pbmih, sizeof size);
    if (size == sizeof(BITMAPCOREHEADER)) {
        BITMAPCOREHEADER c;
        std::memcpy(&c, pbmih, sizeof c);
        width = c.bcWidth, height = c.bcHeight;
    } else if (size >= sizeof(BITMAPINFOHEADER)) {
        width = pbmih->biWidth, height = std::abs(pbmih->biHeight);
    }
    if (width <= 0 || width > 0x10000 || height <= 0 || height > 0x10000)
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    HBITMAP bitmap = nullptr;
    if (hdc) {
        bitmap = CreateCompatibleBitmap(hdc, width, height);
    } else {
        auto palette = std::make_shared<eng::Palette>();
        palette->mode = PAL_BGR;
        bitmap = NewBitmap(MakeSurface({width, height}, BMF_32BPP), palette);
    }
    if (!bitmap) return nullptr;
    // The bits are used only if the flag, the bits and their description are all there; otherwise
    // the bitmap is returned unfilled. If SetDIBits takes no line, the new bitmap is deleted so
    // that its handle does not leak.
    if ((flInit & CBM_INIT) && pjBits && pbmi &&
        SetDIBits(hdc, bitmap, 0, UINT(height), pjBits, pbmi, iUsage) == 0) {
        DeleteObject(bitmap);
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    }
    return bitmap;
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi, UINT usage) {
    // Forms that the code below does not read are converted first, and the call is repeated on the
    // result. `plain` owns what the inner call reads, so it has to outlive that call. SIZE_MAX is
    // passed because this function is not told how long the bits are.
    if (NeedsPlainForm(bmi)) {
        PlainDib plain;
        if (!bits || ToPlainDib(bmi, bits, SIZE_MAX, plain) != DibForm::Converted)
            return SetLastError(ERROR_INVALID_PARAMETER), 0;
        return SetDIBits(hdc, hbm, start, lines, plain.Bits(), plain.Info(), usage);
    }
    auto b = FindObjectAs<BitmapObject>(hbm, OBJ_BITMAP);
    if (!b || !bmi || !bits || usage != DIB_RGB_COLORS || !ValidHeader(bmi->bmiHeader))
        return SetLastError(ERROR_INVALID_PARAMETER), 0;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    auto palette = DibPalette(bmi);
    if (!palette) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    SURFOBJ& so = b->surface->so;
    // A DIB of another size lands at the bitmap's bottom-left (its first
    // scan line on the bitmap's last row), cut to the bitmap.
    LONG rows = std::abs(h.biHeight);
    if (start >= UINT(rows)) return 0;
    UINT n = std::min<UINT>(lines, UINT(rows) - start);
    // The stride comes from the DIB's own width, not the bitmap's, since it steps through the
    // caller's rows even when they are cut on the right.
    size_t stride = DibStride(h.biWidth, h.biBitCount);
    auto mono = MonoColours();
    const eng::Palette& into = b->palette ? *b->palette : *mono;
    SURFOBJ row{};
    row.iBitmapFormat = FormatOfBits(h.biBitCount);
    row.sizlBitmap = {h.biWidth, 1};
    row.lDelta = LONG(stride);
    for (UINT i = 0; i < n; ++i) {
        UINT line = start + i;
        LONG y = h.biHeight < 0 ? LONG(line) : so.sizlBitmap.cy - 1 - LONG(line);
        row.pvScan0 = const_cast<BYTE*>(static_cast<const BYTE*>(bits) + stride * i);
        LONG w = std::min(h.biWidth, so.sizlBitmap.cx);
        for (LONG x = 0; x < w; ++x)
            raster::WritePixel(so, x, y, eng::RgbToPalette(into, eng::PaletteToRgb(*palette, raster::ReadPixel(row, x, 0))));
    }
    return int(n);
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD w, DWORD h, int xs, int ys, UINT startScan, UINT lines,
                             const void* bits, const BITMAPINFO* bmi, UINT usage) {
    if (NeedsPlainForm(bmi)) {
        PlainDib plain;
        if (!bits || ToPlainDib(bmi, bits, SIZE_MAX, plain) != DibForm::Converted)
            return SetLastError(ERROR_INVALID_PARAMETER), 0;
        return SetDIBitsToDevice(hdc, xd, yd, w, h, xs, ys, startScan, lines, plain.Bits(), plain.Info(), usage);
    }
    if (!bits || !bmi || !ValidHeader(bmi->bmiHeader) || usage != DIB_RGB_COLORS || lines == 0 || w > 0x10000 ||
        h > 0x10000)
        return SetLastError(ERROR_INVALID_PARAMETER), 0;
    const BITMAPINFOHEADER& head = bmi->bmiHeader;
    LONG rows = std::abs(head.biHeight);
    if (startScan >= UINT(rows)) return 0;
    // Cut to what the DIB has left: 100 rows, startScan 90 and 20 lines give 10. This is also the
    // count returned on success.
    lines = std::min<UINT>(lines, UINT(rows) - startScan);
    // The bits hold only `lines` scan lines: a DIB of that height.
    size_t table = head.biBitCount <= 8 ? (head.biClrUsed ? head.biClrUsed : size_t(1) << head.biBitCount) * 4
                   : head.biCompression == BI_BITFIELDS ? 12 : 0;
    // Checked before the copy: the buffer below has room for the header, 256 colours and three
    // masks, so a larger table would run past it.
    if (table > 256 * 4) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    std::vector<BYTE> info(head.biSize + 256 * sizeof(RGBQUAD) + 3 * sizeof(DWORD));
    std::memcpy(info.data(), bmi, head.biSize + table);
    auto* part = reinterpret_cast<BITMAPINFO*>(info.data());
    // The caller's header is const and describes the whole DIB, so the copy is what gets the
    // band's height. The sign is kept because it carries the row order.
    part->bmiHeader.biHeight = head.biHeight < 0 ? -LONG(lines) : LONG(lines);
    auto dib = DibFromInfo(part, bits, usage);
    if (!dib) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, 0, [&](Dc& dc) -> int {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), 0;
        // Rows of a bottom-up DIB count from its bottom; the part holds
        // rows startScan ... startScan + lines - 1 of them, top row first.
        LONG srcTop, dstTop = yd;
        LONG first = ys, last = ys + LONG(h);  // rows wanted, from the bottom (or top)
        LONG have0 = LONG(startScan), have1 = LONG(startScan + lines);
        // The rows to draw are those both wanted and held by this band. If there are none the call
        // still succeeds, so a caller sending an image band by band can go on.
        LONG r0 = std::max(first, have0), r1 = std::min(last, have1);
        if (r0 >= r1 || w == 0) return int(lines);
        // Example for a bottom-up DIB: ys 0, h 10, startScan 4 and 3 lines give r0 = 4 and r1 = 7.
        // The band is used from its top, srcTop = 7 - 7 = 0, and lands at yd + (10 - 7) = yd + 3,
        // below the rows 7 to 9 that other bands supply.
        if (head.biHeight > 0) {
            srcTop = have1 - r1;
            dstTop = yd + (last - r1);
        } else {
            srcTop = r0 - have0;
            dstTop = yd + (r0 - first);
        }
        POINT a = ToDevicePixel(dc.state, xd, dstTop);
        // Only the corner goes through the DC's mapping. The width and the row count are used as
        // device pixels, so source and target have equal size and nothing is stretched.
        RECTL dst{a.x, a.y, a.x + LONG(w), a.y + (r1 - r0)};
        RECTL src{xs, srcTop, xs + LONG(w), srcTop + (r1 - r0)};
        BlitSource source{dib->surface, dib->palette, dc.state.bkColor, dc.state};
        return BlitInto(dc, dst, &source, src, nullptr, {}, 0xCCCC) ? int(lines) : 0;
    });
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    return WithDc(hdc, COLORREF(CLR_INVALID), [&](Dc& dc) -> COLORREF {
        if (!dc.raster || !dc.bitmap) return CLR_INVALID;
        POINT p = ToDevicePixel(dc.state, x, y);
        // The test is made in device pixels, after mapping, and a point that is clipped away reads
        // as CLR_INVALID just like one on a DC without a bitmap.
        if (!VisibleRegion(dc).Contains(p.x, p.y)) return CLR_INVALID;
        ULONG v = raster::ReadPixel(dc.bitmap->surface->so, p.x, p.y);
        return eng::PaletteToRgb(*dc.instance->palette, v);
    });
}

HPALETTE WINAPI CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto p = std::make_shared<PaletteObject>();
    // palPalEntry is declared with one element but runs on for palNumEntries, which the caller
    // must really have supplied.
    p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return static_cast<HPALETTE>(InsertObject(p));
}

// Checks both handles but stores nothing in the DC.
HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE pal, BOOL) {
    auto p = FindObjectAs<PaletteObject>(pal, OBJ_PAL);
    if (!p || !FindDc(hdc)) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    // True colour: nothing changes; the previous palette is the one given.
    return pal;
}

// Returns 0 for a valid DC because no entries are ever mapped, which differs from GDI_ERROR for an
// unknown one.
UINT WINAPI RealizePalette(HDC hdc) { return FindDc(hdc) ? 0 : GDI_ERROR; }

UINT WINAPI GetPaletteEntries(HPALETTE pal, UINT first, UINT count, LPPALETTEENTRY out) {
    auto p = FindObjectAs<PaletteObject>(pal, OBJ_PAL);
    if (!p) return SetLastError(ERROR_INVALID_HANDLE), 0;
    // Without a buffer the answer is the total number of entries, whatever first and count say.
    if (!out) return UINT(p->entries.size());
    if (first >= p->entries.size()) return 0;
    // The check above keeps this subtraction from wrapping. With 16 entries, first 10 and count
    // 20, 6 are copied.
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - first);
    std::copy_n(p->entries.begin() + first, n, out);
    return n;
}

}  // extern "C"
