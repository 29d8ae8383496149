// Device-independent bitmaps as the engine's surfaces: a caller's DIB
// (header, colours and bits) read into a surface and palette, and a
// surface copied.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dc_draw.h"

namespace gdi {

// Both functions hand out engine bitmaps held by shared_ptr: each creates a bitmap, looks it up,
// then deletes its handle, so the pointer alone keeps the surface alive. A DIB passes through
// header checks, palette building and locating the pixels, and ends either as a view over the
// caller's memory or as a top-down copy. Anything outside the accepted forms, or a failed bitmap
// creation, gives an empty result. Copying a surface takes pixels only, without a palette, and
// turns a bottom-up source top-down because rows are walked through the signed stride.
std::shared_ptr<eng::Surface> CopySurface(const eng::Surface& from) {
    const SURFOBJ& so = from.so;
    if (so.iType != STYPE_BITMAP || !so.pvScan0) return nullptr;
    HBITMAP hb = EngCreateBitmap(so.sizlBitmap, 0, so.iBitmapFormat, BMF_TOPDOWN, nullptr);
    if (!hb) return nullptr;
    auto copy = eng::LookupSurface(reinterpret_cast<HSURF>(hb));
    EngDeleteSurface(reinterpret_cast<HSURF>(hb));
    // The two strides may differ, so the shorter one keeps each row copy inside both bitmaps.
    size_t row = std::min<size_t>(size_t(std::abs(so.lDelta)), size_t(std::abs(copy->so.lDelta)));
    for (LONG y = 0; y < so.sizlBitmap.cy; ++y)
        std::memcpy(static_cast<BYTE*>(copy->so.pvScan0) + ptrdiff_t(y) * copy->so.lDelta,
                    static_cast<const BYTE*>(so.pvScan0) + ptrdiff_t(y) * so.lDelta, row);
    return copy;
}

// With inPlace the result may point into the caller's bits, which must then outlive the returned
// Dib. Null bits mean a packed DIB, its pixels following the colour table or masks.
std::optional<Dib> DibFromInfo(const BITMAPINFO* bmi, const void* bits, UINT usage, bool inPlace) {
    if (NeedsPlainForm(bmi)) {
        PlainDib plain;
        if (usage != DIB_RGB_COLORS || ToPlainDib(bmi, bits, SIZE_MAX, plain) != DibForm::Converted)
            return std::nullopt;
        // The pixels must be copied here, since plain and its bits are gone on return.
        return DibFromInfo(plain.Info(), plain.Bits(), usage, false);
    }
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 || h.biPlanes != 1 || usage != DIB_RGB_COLORS)
        return std::nullopt;
    // A negative height marks a top-down DIB; the limits also keep std::abs and the stride
    // arithmetic below from overflowing.
    if (h.biWidth <= 0 || h.biWidth > 0x10000 || h.biHeight == 0 || h.biHeight < -0x10000 ||
        h.biHeight > 0x10000)
        return std::nullopt;
    ULONG format;
    switch (h.biBitCount) {
        case 1: format = BMF_1BPP; break;
        case 4: format = BMF_4BPP; break;
        case 8: format = BMF_8BPP; break;
        case 16: format = BMF_16BPP; break;
        case 24: format = BMF_24BPP; break;
        case 32: format = BMF_32BPP; break;
        default: return std::nullopt;
    }
    bool fields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != BI_RGB && !fields) return std::nullopt;
    const BYTE* after = reinterpret_cast<const BYTE*>(bmi) + h.biSize;
    auto palette = std::make_shared<eng::Palette>();
    size_t colors = 0;
    if (h.biBitCount <= 8) {
        colors = h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount;
        if (colors > (size_t(1) << h.biBitCount)) return std::nullopt;
        palette->mode = PAL_INDEXED;
        const auto* q = reinterpret_cast<const RGBQUAD*>(after);
        for (size_t i = 0; i < colors; ++i)
            palette->colors.push_back(ULONG(q[i].rgbRed) | ULONG(q[i].rgbGreen) << 8 | ULONG(q[i].rgbBlue) << 16);
        // Padding with black gives every possible pixel value an entry: a 4 bpp DIB with biClrUsed
        // 3 gets 13 more.
        palette->colors.resize(size_t(1) << h.biBitCount, 0);
    } else if (fields) {
        const auto* m = reinterpret_cast<const DWORD*>(after);
        if (!m[0] || !m[1] || !m[2]) return std::nullopt;
        palette->mode = PAL_BITFIELDS;
        palette->red = m[0], palette->green = m[1], palette->blue = m[2];
        colors = 3;
    } else if (h.biBitCount == 16) {
        palette->mode = PAL_BITFIELDS;
        palette->red = 0x7C00, palette->green = 0x03E0, palette->blue = 0x001F;
    } else {
        palette->mode = PAL_BGR;  // blue, green, red in memory
    }
    // The offset uses the stored entries, not the padded palette: a 40-byte header with 16 colours
    // at 8 bpp puts the pixels at byte 104.
    const BYTE* src = bits ? static_cast<const BYTE*>(bits) : after + colors * 4;
    LONG w = h.biWidth, rows = std::abs(h.biHeight);
    // Rows are padded to 32 bits: 10 pixels at 24 bpp are 240 bits, so 32 bytes.
    size_t stride = ((size_t(w) * h.biBitCount + 31) / 32) * 4;
    // Bits not aligned to 4 bytes fall through to the copy even when inPlace is set.
    if (inPlace && reinterpret_cast<uintptr_t>(src) % 4 == 0) {
        // The caller's bits where they lie, a bottom-up DIB (positive
        // height) through a negative stride from its last row.
        HBITMAP view = EngCreateBitmap({w, rows}, LONG(stride), format, h.biHeight > 0 ? 0 : BMF_TOPDOWN,
                                       const_cast<BYTE*>(src));
        if (!view) return std::nullopt;
        auto surface = eng::LookupSurface(reinterpret_cast<HSURF>(view));
        EngDeleteSurface(reinterpret_cast<HSURF>(view));
        return Dib{surface, palette};
    }
    HBITMAP hb = EngCreateBitmap({w, rows}, 0, format, BMF_TOPDOWN, nullptr);
    if (!hb) return std::nullopt;
    auto surface = eng::LookupSurface(reinterpret_cast<HSURF>(hb));
    EngDeleteSurface(reinterpret_cast<HSURF>(hb));
    for (LONG y = 0; y < rows; ++y) {
        LONG from = h.biHeight > 0 ? rows - 1 - y : y;  // bottom-up unless the height is negative
        std::memcpy(static_cast<BYTE*>(surface->so.pvScan0) + ptrdiff_t(y) * surface->so.lDelta,
                    src + size_t(from) * stride, stride);
    }
    return Dib{surface, palette};
}

}  // namespace gdi
