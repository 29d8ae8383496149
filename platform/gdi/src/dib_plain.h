// Device-independent bitmaps in the one form the engine draws: a
// BITMAPINFOHEADER, RGBQUAD colours (or three masks) and uncompressed rows.
// Bitmaps with the old 12-byte header and run-length coded bitmaps (RLE8,
// RLE4) are turned into that form before anything else reads them, so
// drivers never see either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/gdi.h"

namespace gdi {

struct PlainDib {
    std::vector<uint32_t> info;  // header and colours, aligned
    std::vector<BYTE> bits;
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    const BITMAPINFOHEADER* Header() const { return &Info()->bmiHeader; }
    const void* Bits() const { return bits.data(); }
};

enum class DibForm {
    Plain,      // already the engine's form: use it as it is
    Converted,  // an old header or coded rows, now in `out`
    Bad,        // an old header or coded rows that cannot be read
};

// Whether the header at `bmi` (its first DWORD read alone) is the old one or
// has run-length coded rows.
bool NeedsPlainForm(const void* bmi);

// Turns an old-header or run-length coded DIB into the engine's form. bits
// null: the bits follow the colours (a packed DIB). bitsBytes: the bytes
// known to lie at the bits (SIZE_MAX: unknown); coded rows are read no
// further than that nor than the header's biSizeImage (which must be set
// when bitsBytes is unknown). A run that leaves its row or the bitmap, or
// data that end early, ends the decoding: the rows decoded so far stay,
// every pixel not reached is colour 0.
DibForm ToPlainDib(const void* bmi, const void* bits, size_t bitsBytes, PlainDib& out);

// Expands run-length coded rows (bpp 8 or 4) into bottom-up rows of
// `stride` bytes, `width` x `height` pixels. Answers the number of coded
// bytes read.
size_t ExpandRle(const BYTE* src, size_t n, UINT bpp, LONG width, LONG height, size_t stride, BYTE* out);

// The bytes of header and colours in front of the bits of a DIB whose
// header has been checked (old or new header); 0 for an unreadable one.
size_t DibHeadBytes(const void* bmi, size_t available);

}  // namespace gdi
