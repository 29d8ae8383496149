// Old-header and run-length coded DIBs turned into the engine's form.
#include "dib_plain.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace gdi {

namespace {

// Rebuilds a bitmap with an old header or run-length rows as a new-style header, four-byte colours
// and uncompressed rows. ToPlainDib leaves input alone when NeedsPlainForm says no. Otherwise it
// checks the header, gathers the colours, zeroes the output rows, then copies old-header rows
// whole or has ExpandRle write the coded ones. The new header is written last, so the output is
// usable only when Converted is returned. No state is kept between calls.
DWORD ReadDword(const void* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr size_t kMaxPlainBytes = size_t(1) << 28;

// Rows are padded to whole 32-bit words: 10 pixels at 4 bpp are 40 bits, (40 + 31) / 32 = 2 words,
// 8 bytes.
size_t Stride(LONG width, UINT bpp) { return ((size_t(width) * bpp + 31) / 32) * 4; }

// At 4 bpp the even column is the high half of its byte; the other half is kept, so neighbours can
// be written in either order.
void PutPixel(BYTE* row, LONG x, UINT bpp, BYTE v) {
    if (bpp == 8) {
        row[x] = v;
    } else if (x & 1) {
        row[x / 2] = BYTE((row[x / 2] & 0xF0) | (v & 0x0F));
    } else {
        row[x / 2] = BYTE((row[x / 2] & 0x0F) | (v << 4));
    }
}

}  // namespace

bool NeedsPlainForm(const void* bmi) {
    if (!bmi) return false;
    const DWORD size = ReadDword(bmi);
    if (size == sizeof(BITMAPCOREHEADER)) return true;
    // The compression field exists only in headers of at least 40 bytes, so the size must be
    // tested before reading it.
    if (size < sizeof(BITMAPINFOHEADER)) return false;
    const DWORD compression = ReadDword(static_cast<const BYTE*>(bmi) + offsetof(BITMAPINFOHEADER, biCompression));
    return compression == BI_RLE8 || compression == BI_RLE4;
}

// Only the header has to lie within `available`; the answer may be larger, as it also counts the
// colours. An old 8 bpp header gives 12 + 256 * 3 = 780.
size_t DibHeadBytes(const void* bmi, size_t available) {
    if (!bmi || available < sizeof(DWORD)) return 0;
    const DWORD size = ReadDword(bmi);
    if (size == sizeof(BITMAPCOREHEADER)) {
        if (available < size) return 0;
        BITMAPCOREHEADER c;
        std::memcpy(&c, bmi, sizeof c);
        const size_t colours = c.bcBitCount <= 8 ? size_t(1) << c.bcBitCount : 0;
        return size + colours * sizeof(RGBTRIPLE);
    }
    if (size < sizeof(BITMAPINFOHEADER) || size > 4096 || available < size) return 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, bmi, sizeof h);
    if (h.biBitCount > 32) return 0;
    const size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? size_t(h.biClrUsed) : size_t(1) << h.biBitCount) * 4
                           : h.biCompression == BI_BITFIELDS ? 12 : 0;
    return size + colours;
}

size_t ExpandRle(const BYTE* src, size_t n, UINT bpp, LONG width, LONG height, size_t stride, BYTE* out) {
    LONG x = 0, y = 0;
    size_t i = 0;
    auto row = [&] { return out + size_t(y) * stride; };
    while (i + 2 <= n) {
        const BYTE first = src[i], second = src[i + 1];
        i += 2;
        if (first) {  // a run of one byte's colour(s)
            // An end of line may already have moved y past the last row, so it is tested before
            // any pixel is written.
            if (y >= height) break;
            const LONG room = width - x, take = std::min<LONG>(first, room);
            for (LONG k = 0; k < take; ++k)
                PutPixel(row(), x + k, bpp, bpp == 8 ? second : BYTE(k & 1 ? second & 0x0F : second >> 4));
            x += take;
            if (first > room) break;  // the run leaves its row
            continue;
        }
        if (second == 0) {  // end of line
            x = 0;
            // No bounds test here: an end of line after the last row is harmless if the end of
            // bitmap follows.
            ++y;
            continue;
        }
        if (second == 1) break;  // end of bitmap
        if (second == 2) {       // move right and up
            if (i + 2 > n) break;
            x += src[i];
            y += src[i + 1];
            i += 2;
            // x == width is allowed, as an end of line may follow; this also keeps `room` from
            // going negative.
            if (x > width || y >= height) break;
            continue;
        }
        // Pixels as they stand, padded to a whole word.
        if (y >= height) break;
        // Five pixels at 4 bpp take 3 bytes, padded to 4. If only 2 bytes are left, `have` is 4:
        // those pixels are drawn, then decoding ends.
        const LONG count = second;
        const size_t bytes = bpp == 8 ? size_t(count) : (size_t(count) + 1) / 2;
        const size_t there = std::min(bytes, n - i);
        const LONG have = bpp == 8 ? LONG(there) : LONG(std::min<size_t>(size_t(count), there * 2));
        const LONG room = width - x, take = std::min(have, room);
        for (LONG k = 0; k < take; ++k) {
            const BYTE v = bpp == 8 ? src[i + k] : BYTE(k & 1 ? src[i + k / 2] & 0x0F : src[i + k / 2] >> 4);
            PutPixel(row(), x + k, bpp, v);
        }
        x += take;
        if (have < count || count > room) {  // cut short, or leaves its row
            i += there;
            break;
        }
        i += (bytes + 1) & ~size_t(1);
    }
    // Skipping the pad byte can put i one past n when the data end without it.
    return std::min(i, n);
}

DibForm ToPlainDib(const void* bmi, const void* bits, size_t bitsBytes, PlainDib& out) {
    if (!NeedsPlainForm(bmi)) return DibForm::Plain;
    const BYTE* head = static_cast<const BYTE*>(bmi);
    BITMAPINFOHEADER h{};
    std::vector<RGBQUAD> colours;
    size_t headBytes = 0;
    if (ReadDword(head) == sizeof(BITMAPCOREHEADER)) {
        BITMAPCOREHEADER c;
        std::memcpy(&c, head, sizeof c);
        if (c.bcPlanes != 1 || c.bcWidth == 0 || c.bcHeight == 0) return DibForm::Bad;
        if (c.bcBitCount != 1 && c.bcBitCount != 4 && c.bcBitCount != 8 && c.bcBitCount != 24) return DibForm::Bad;
        h.biWidth = c.bcWidth;
        h.biHeight = c.bcHeight;  // always bottom-up
        h.biBitCount = c.bcBitCount;
        h.biCompression = BI_RGB;
        if (c.bcBitCount <= 8) {
            colours.resize(size_t(1) << c.bcBitCount);
            const BYTE* t = head + sizeof c;
            // Both colour types begin blue, green, red, so only the fourth byte is added.
            for (size_t k = 0; k < colours.size(); ++k, t += 3) colours[k] = {t[0], t[1], t[2], 0};
        }
        headBytes = sizeof c + colours.size() * sizeof(RGBTRIPLE);
    } else {
        std::memcpy(&h, head, sizeof h);
        // Coded rows run bottom-up only, 8 bits for RLE8 and 4 for RLE4.
        const bool rle8 = h.biCompression == BI_RLE8;
        if (h.biBitCount != (rle8 ? 8 : 4) || h.biPlanes != 1 || h.biWidth <= 0 || h.biWidth > 0x10000 ||
            h.biHeight <= 0 || h.biHeight > 0x10000 || h.biSize > 4096)
            return DibForm::Bad;
        const size_t n = h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount;
        // Must come before the copy, since the count is taken from the header: at most 16 colours
        // for RLE4, 256 for RLE8.
        if (n > (size_t(1) << h.biBitCount)) return DibForm::Bad;
        colours.resize(n);
        // Colours start after biSize bytes, not after sizeof h, because later header versions are
        // longer.
        std::memcpy(colours.data(), head + h.biSize, n * sizeof(RGBQUAD));
        headBytes = h.biSize + n * sizeof(RGBQUAD);
    }
    const BYTE* src = bits ? static_cast<const BYTE*>(bits) : head + headBytes;
    const LONG width = h.biWidth, height = h.biHeight;
    const size_t stride = Stride(width, h.biBitCount);
    // A few coded bytes may stand for a huge bitmap: as large as the
    // engine's own surfaces go, and no larger.
    if (stride * size_t(height) > kMaxPlainBytes) return DibForm::Bad;
    try {
        // The zeroes matter: ExpandRle writes only the pixels it decodes and skips the rest.
        out.bits.assign(stride * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return DibForm::Bad;
    }
    // Only the old header gets here with BI_RGB. Its rows have the same padding and bottom-up
    // order, so one copy is enough.
    if (h.biCompression == BI_RGB) {
        const size_t need = stride * size_t(height);
        if (bitsBytes != SIZE_MAX && bitsBytes < need) return DibForm::Bad;
        std::memcpy(out.bits.data(), src, need);
    } else {
        size_t coded = h.biSizeImage;
        // The smaller known bound wins: biSizeImage 500 with 300 bytes present gives 300;
        // biSizeImage 0 leaves 300.
        if (bitsBytes != SIZE_MAX) coded = coded ? std::min<size_t>(coded, bitsBytes) : bitsBytes;
        if (coded == 0) return DibForm::Bad;  // nothing bounds the coded rows
        ExpandRle(src, coded, h.biBitCount, width, height, stride, out.bits.data());
    }
    BITMAPINFOHEADER plain{};
    plain.biSize = sizeof plain;
    plain.biWidth = width;
    plain.biHeight = height;
    plain.biPlanes = 1;
    plain.biBitCount = h.biBitCount;
    plain.biCompression = BI_RGB;
    plain.biSizeImage = DWORD(out.bits.size());
    plain.biClrUsed = DWORD(colours.size());
    // Counted in 32-bit words, rounded up, plus one. Without colours that is 43 / 4 + 1 = 11
    // words, or 44 bytes, enough for a whole BITMAPINFO with its one built-in colour.
    out.info.assign((sizeof plain + colours.size() * sizeof(RGBQUAD) + 3) / 4 + 1, 0);
    std::memcpy(out.info.data(), &plain, sizeof plain);
    if (!colours.empty())
        std::memcpy(reinterpret_cast<BYTE*>(out.info.data()) + sizeof plain, colours.data(),
                    colours.size() * sizeof(RGBQUAD));
    return DibForm::Converted;
}

}  // namespace gdi
