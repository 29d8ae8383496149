// Bitmaps on the sheet: 1-bit bitmaps cut at band borders into inline
// bitmap records or bitmap resources (upright or turned a quarter turn for
// a sheet used in landscape), one-row bitmaps drawn as columns of dots, and
// the driver's own halftoning of 1- to 32-bit colour and grey bitmaps.
#pragma once

#include <vector>

#include "raster_target.h"

// Bits of a 1-bit source, read safely: rows and bytes outside the bitmap
// read as 0.
struct MonoSource {
    const BYTE* pScan0 = nullptr;
    LONG lDelta = 0;
    LONG cx = 0, cy = 0;
    static MonoSource Of(const SURFOBJ* so);
    const BYTE* Row(LONG y) const { return pScan0 + static_cast<ptrdiff_t>(y) * lDelta; }
    LONG RowBytes() const { return (cx + 7) / 8; }
};

// Black-and-white source: 1 bit per pixel, colour 0 black and 1 white.
BOOL IsMonoBlackWhite(const SURFOBJ* src, XLATEOBJ* xlate);

// For each of the 8 bits of a byte column, from bit 0 (the rightmost dot)
// to bit 7, writes one output row of cbOut bytes packing that bit of
// consecutive source rows, most significant bit first. rows source rows
// are read, each stride bytes below the one before.
void TransposeColumns(BYTE* out, DWORD cbOut, const BYTE* column, LONG stride, DWORD rows);

// Cuts a 1-bit bitmap part (sheet or page rectangle, right and bottom
// exclusive) into the bands. pageRelative: the part is in page coordinates
// of a bitmap whose set bits are white (turned on a landscape-used sheet,
// inverted); without it the bits are ink and already lie as the sheet does.
BOOL CutMonoPart(const DRAW_CONTEXT& ctx, const MonoSource& src, RECTL part, POINTL srcPt, RasterBrush& brush,
                 BYTE rop3, BOOL pageRelative);

// CutMonoPart for every visible part of the target under a clip object.
// Without pageRelative the clip rectangles are turned for a landscape-used
// sheet before they are applied.
BOOL CutMonoBitmap(const DRAW_CONTEXT& ctx, const MonoSource& src, CLIPOBJ* clip, const RECTL& target, POINTL srcPt,
                   RasterBrush& brush, BYTE rop3, BOOL pageRelative);

// One 1-bit row (bits are ink) of width dots, starting at bit k of row,
// drawn on a landscape-used sheet as a column of dots: page (x, y) becomes
// sheet column y, the first dot on sheet row H - 1 - x (where turned
// bitmaps and lines put page column x) and each next one a row higher
// (H = lOutputCy).
BOOL DrawMonoColumn(const DRAW_CONTEXT& ctx, const BYTE* row, LONG x, LONG y, LONG width, BYTE k);

// ---- Colour and grey bitmaps ----------------------------------------------

// Grey of every pixel value a source can hold, built once per bitmap.
struct GreyMap {
    DWORD cBits = 0;
    BYTE palette[256] = {};        // 1, 4 and 8 bits per pixel
    BYTE red[256] = {}, green[256] = {}, blue[256] = {};  // direct colour
    std::vector<BYTE> word16;      // 16 bits per pixel through the translation
    // 32 bits per pixel with bit fields: each channel's mask, its lowest
    // bit and its largest value (red, green, blue). bFields off: blue,
    // green, red and a spare byte.
    BOOL bFields = FALSE;
    DWORD fieldMask[3] = {}, fieldShift[3] = {}, fieldMax[3] = {};
    BYTE contrast[256] = {};
    BOOL bContrast = FALSE;
};

// The brightness curve of Smooth mode.
BYTE ToneCurve(BYTE v, SHORT brightness256);
// The contrast lookup for direct-colour greys; FALSE when contrast is 50.
BOOL BuildContrastLookup(BYTE* lookup, SHORT contrast, SHORT brightness256, BOOL paletteRule);
// Greys for a source of the given format. FALSE for an unsupported format
// or an indexed source without a translation table.
BOOL BuildGreyMap(GreyMap& map, ULONG format, XLATEOBJ* xlate, SHORT brightness256, SHORT contrast, BOOL smooth);

// Pixels of a row or column: 1, 4 and 8 bits give one value a pixel, 16,
// 24 and 32 bits copy the pixel bytes. first is the first pixel's index
// in the row (its bit position for 1 and 4 bits); step the bytes between
// two pixels along a column (0 along a row).
void ReadSourceLine(BYTE* out, const BYTE* src, DWORD bitsPerPixel, LONG step, DWORD length, DWORD first);
// Pixel values (as ReadSourceLine gives them) to grey.
void ConvertLineToGrey(BYTE* grey, const BYTE* pixels, DWORD length, const GreyMap& map);

// For every destination pixel of the window [first, end) of an axis of
// dstSize pixels, the source pixel (0 .. srcSize - 1) that it shows:
// enlarging repeats each source pixel over its share, reducing takes the
// first source pixel of each group. FALSE for an empty or outside window.
BOOL BuildScaleMap(std::vector<LONG>& map, LONG srcSize, LONG dstSize, LONG first, LONG end, BOOL mirror);

// For a scale map of width pixels that enlarges left to right with runs of
// at most 8 (each next pixel the same source pixel or the next): where
// each source pixel's run starts. Empty for any other map (or a short one).
std::vector<LONG> ScaleRuns(const LONG* columns, LONG width);
// A scaled line: line[j] = grey[columns[j] - first] for j below width,
// along the runs of ScaleRuns (empty: pixel by pixel). Writes nothing past
// line[width - 1].
void ScaleLine(BYTE* line, const BYTE* grey, const LONG* columns, LONG first, LONG width, const std::vector<LONG>& runs);

// The 16 x 16 ordered-dither matrix at 600 dpi for Pattern 1 or 2 (mode 1
// or 2) and the model group, row by row; null for another mode.
const BYTE* DitherMatrix600(WORD mode, BOOL group1);

// One colour bitmap (or one rectangle of a complex clip) halftoned onto the
// sheet. target may be mirrored (left > right, top > bottom). whole: the
// call is not one piece of a complex clip.
BOOL DrawColourBitmapPart(const DRAW_CONTEXT& ctx, const SURFOBJ* src, XLATEOBJ* xlate, const RECTL& target,
                          const RECTL& source, const RECTL* clip, RasterBrush& brush, BYTE rop3, WORD mode,
                          BOOL whole);
BOOL DrawColourBitmap(const DRAW_CONTEXT& ctx, const SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate,
                      const RECTL& target, const RECTL& source, RasterBrush& brush, BYTE rop3);

// Clip rectangles of a clip object in batches of at most 15, as the engine
// gives them. FALSE for a clip class other than trivial, rectangle and
// complex. A trivial clip (or none) answers no rectangle and TRUE with
// *trivial set.
BOOL EnumClipRects(CLIPOBJ* clip, std::vector<RECTL>& rects, BOOL* trivial);
