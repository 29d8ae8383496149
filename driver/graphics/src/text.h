// Text as glyph bitmaps: the engine's glyph bits copied (turned a quarter
// turn on a sheet used in landscape), placed on the sheet and cut as 1-bit
// bitmaps with the transparent-text raster operation of the text colour.
#pragma once

#include <optional>

#include "raster_target.h"

// ROP3 of text by its brush's solid colour: black 0x88, white 0xBB, any
// other colour (or a pattern brush, -1) 0xB8 with the brush's pattern.
BYTE TextRop(ULONG solidColour);

// A glyph's bits on the instance heap, rows of BitmapStride(0, cx) bytes,
// set bits ink. Turned: row i, column k is the glyph's row k, column
// (width - 1 - i).
struct GlyphCopy {
    BYTE* pBits = nullptr;
    LONG cx = 0, cy = 0;  // width and rows of the copy
    DWORD stride = 0;
    DisplayListHost* pHost = nullptr;
    GlyphCopy() = default;
    GlyphCopy(const GlyphCopy&) = delete;
    GlyphCopy& operator=(const GlyphCopy&) = delete;
    ~GlyphCopy() { Free(); }
    void Free() {
        if (pBits && pHost) pHost->FreeHeap(pBits);
        pBits = nullptr;
    }
};

// A glyph's copy as drawing reads it: cx x cy dots in rows of stride
// (BitmapStride(0, cx)) bytes, set bits ink, the bits past cx clear. Null
// bits: an empty glyph.
struct GlyphRows {
    const BYTE* pBits = nullptr;
    LONG cx = 0, cy = 0;
    DWORD stride = 0;
};

// A glyph's rows (w x h, srcStride bytes each) turned a quarter turn into
// zeroed rows of outStride bytes: turned row i, column k is the glyph's row
// k, column w - 1 - i.
void TurnGlyphBits(const BYTE* rows, DWORD srcStride, LONG w, LONG h, BYTE* out, DWORD outStride);

// Width and rows within what a copy and a record can hold.
BOOL IsGlyphSizeValid(const GLYPHBITS& glyph);

// The copy's rows written into zeroed rows of stride bytes (BitmapStride(0,
// cx) of the copy): the glyph's rows with the pad bits cleared, or turned.
// The glyph's size must be valid.
void FillGlyphCopy(const GLYPHBITS& glyph, BOOL turned, BYTE* out, DWORD stride);

// FALSE when the copy cannot be allocated (the instance is then out of
// memory) or the glyph is malformed; an empty glyph gives an empty copy.
BOOL MakeGlyphCopy(DisplayListHost* host, const GLYPHBITS* glyph, BOOL turned, GlyphCopy& copy);

// Where the glyphs of a batch go on the sheet. With SO_MAXEXT_EQUAL_BM_SIDE
// the first glyph is placed by its origin and each next one starts where
// the previous one ends; otherwise each by its position and ink box.
class GlyphPlacer {
public:
    GlyphPlacer(const DRAW_CONTEXT& ctx, FLONG accel) : H(ctx.lOutputCy), turned(ctx.bSheetLandscape),
        chained((accel & SO_MAXEXT_EQUAL_BM_SIDE) != 0) {}
    // The copy's top left on the sheet for the next glyph of the batch.
    POINTL Place(const POINTL& position, const GLYPHBITS& glyph, const RECTL& ink) {
        return Place(position, glyph.sizlBitmap.cx, glyph.ptlOrigin, ink);
    }
    // The same for a glyph known by its width and origin.
    POINTL Place(const POINTL& position, LONG width, const POINTL& origin, const RECTL& ink);
    void NewBatch() { first = true; }

private:
    LONG H;
    bool turned, chained;
    bool first = true;
    POINTL last{};
    LONG lastWidth = 0;
};

// The copy drawn at sheet position at: cut to the sheet, then through the
// clip (page coordinates) with the brush and raster operation. A glyph
// wholly off the sheet is skipped (TRUE).
BOOL DrawGlyphBitmap(const DRAW_CONTEXT& ctx, const GlyphCopy& copy, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                     BYTE rop3);
BOOL DrawGlyphBitmap(const DRAW_CONTEXT& ctx, const GlyphRows& copy, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                     BYTE rop3);

// The glyph copies of one string, each drawn as DrawGlyphBitmap draws it.
// The sheet's band rows and the clip are read once for the string; a glyph
// wholly on the sheet and inside the clip whose rows go to inline records
// has them copied into the records whole, band by band.
class GlyphCutter {
public:
    GlyphCutter(const DRAW_CONTEXT& ctx, CLIPOBJ* clip, RasterBrush& brush, BYTE rop3);
    BOOL Draw(const GlyphRows& glyph, POINTL at);

private:
    const DRAW_CONTEXT& ctx;
    CLIPOBJ* pClip;
    RasterBrush& brush;
    BYTE rop;
    std::optional<BandRows> sheet;  // none: every glyph the plain way
    RECTL within{};                 // where a glyph is drawn the short way
    // The band the last glyph began in and its rows [bandTop, bandNext).
    LONG lastBand = 0, bandTop = 0, bandNext = 0;
};

// DrawGlyphBitmap for an upright glyph straight from the engine's rows:
// the same records as from its copy (MakeGlyphCopy, not turned).
BOOL DrawGlyphBits(const DRAW_CONTEXT& ctx, const GLYPHBITS& glyph, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                   BYTE rop3);
