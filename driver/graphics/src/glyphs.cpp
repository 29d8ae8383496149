// Glyph bitmaps: copies, placement and cutting.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bitmap_rows.h"
#include "bitmaps.h"
#include "lines.h"
#include "text.h"

BYTE TextRop(ULONG solidColour) {
    if (solidColour == 0) return 0x88;
    if (solidColour == 0xFFFFFF) return 0xBB;
    return 0xB8;
}

namespace {

// An 8 x 8 block of bits, row 0 in the most significant byte and column 0
// in each byte's most significant bit, mirrored on its diagonal: row j of
// the result is column j.
uint64_t Transpose8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

}  // namespace

void TurnGlyphBits(const BYTE* rows, DWORD srcStride, LONG w, LONG h, BYTE* out, DWORD outStride) {
    // Eight source rows by eight columns at a time: each block's columns
    // become eight rows of one byte of the turned copy.
    for (LONG r0 = 0; r0 < h; r0 += 8) {
        const LONG n = std::min<LONG>(8, h - r0);
        for (DWORD b = 0; b < srcStride; ++b) {
            uint64_t block = 0;
            for (LONG i = 0; i < n; ++i)
                block |= static_cast<uint64_t>(rows[static_cast<size_t>(r0 + i) * srcStride + b]) << (56 - 8 * i);
            if (block == 0) continue;  // the copy is zeroed
            const uint64_t columns = Transpose8x8(block);
            for (LONG j = 0; j < 8; ++j) {
                const LONG c = static_cast<LONG>(8 * b) + j;
                if (c >= w) break;  // pad bits of the last byte are not ink
                out[static_cast<size_t>(w - 1 - c) * outStride + static_cast<size_t>(r0 / 8)] =
                    static_cast<BYTE>(columns >> (56 - 8 * j));
            }
        }
    }
}

BOOL IsGlyphSizeValid(const GLYPHBITS& glyph) {
    const LONG w = glyph.sizlBitmap.cx, h = glyph.sizlBitmap.cy;
    return w >= 0 && h >= 0 && w <= 0xFFFF && h <= 0xFFFF;
}

void FillGlyphCopy(const GLYPHBITS& glyph, BOOL turned, BYTE* out, DWORD stride) {
    const LONG w = glyph.sizlBitmap.cx, h = glyph.sizlBitmap.cy;
    // The engine's glyph rows are whole bytes, most significant bit leftmost.
    const DWORD srcStride = (static_cast<DWORD>(w) + 7) / 8;
    if (turned) {
        TurnGlyphBits(glyph.aj, srcStride, w, h, out, stride);
        return;
    }
    for (LONG r = 0; r < h; ++r)
        std::memcpy(out + static_cast<size_t>(r) * stride, glyph.aj + static_cast<size_t>(r) * srcStride, srcStride);
    if (w & 7) {
        // Pad bits of the engine's last byte are not ink.
        const BYTE keep = static_cast<BYTE>(0xFF << (8 - (w & 7)));
        for (LONG r = 0; r < h; ++r) out[static_cast<size_t>(r) * stride + (w - 1) / 8] &= keep;
    }
}

BOOL MakeGlyphCopy(DisplayListHost* host, const GLYPHBITS* glyph, BOOL turned, GlyphCopy& copy) {
    copy.Free();
    copy.pHost = host;
    if (!host || !glyph) return FALSE;
    if (!IsGlyphSizeValid(*glyph)) return FALSE;
    const LONG w = glyph->sizlBitmap.cx, h = glyph->sizlBitmap.cy;
    copy.cx = turned ? h : w;
    copy.cy = turned ? w : h;
    copy.stride = BitmapStride(0, static_cast<DWORD>(copy.cx));
    if (w == 0 || h == 0) return TRUE;
    copy.pBits = static_cast<BYTE*>(host->AllocZeroed(static_cast<size_t>(copy.stride) * copy.cy));
    if (!copy.pBits) return FALSE;
    FillGlyphCopy(*glyph, turned, copy.pBits, copy.stride);
    return TRUE;
}

POINTL GlyphPlacer::Place(const POINTL& position, LONG width, const POINTL& origin, const RECTL& ink) {
    POINTL at;
    if (chained && !first) {
        at = turned ? POINTL{last.x, last.y - width} : POINTL{last.x + lastWidth, last.y};
    } else if (chained) {
        at = turned ? POINTL{position.y + origin.y, H - position.x - width - origin.x}
                    : POINTL{position.x + origin.x, position.y + origin.y};
    } else {
        at = turned ? POINTL{position.y + ink.top, H - position.x - ink.right}
                    : POINTL{position.x + ink.left, position.y + ink.top};
    }
    first = false;
    last = at;
    lastWidth = width;
    return at;
}

namespace {

BOOL DrawGlyphSource(const DRAW_CONTEXT& ctx, const MonoSource& src, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                     BYTE rop3) {
    const RECTL glyph{at.x, at.y, at.x + src.cx, at.y + src.cy};
    RECTL overlap = glyph;
    if (!IntersectRects(&overlap, RECTL{0, 0, ctx.lOutputCx, ctx.lOutputCy})) return TRUE;
    const POINTL offset{overlap.left - at.x, overlap.top - at.y};
    return CutMonoBitmap(ctx, src, clip, overlap, offset, brush, rop3, FALSE);
}

}  // namespace

BOOL DrawGlyphBitmap(const DRAW_CONTEXT& ctx, const GlyphCopy& copy, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                     BYTE rop3) {
    return DrawGlyphBitmap(ctx, GlyphRows{copy.pBits, copy.cx, copy.cy, copy.stride}, at, clip, brush, rop3);
}

BOOL DrawGlyphBitmap(const DRAW_CONTEXT& ctx, const GlyphRows& copy, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                     BYTE rop3) {
    if (!copy.pBits) return TRUE;
    MonoSource src;
    src.pScan0 = copy.pBits;
    src.lDelta = static_cast<LONG>(copy.stride);
    src.cx = copy.cx;
    src.cy = copy.cy;
    return DrawGlyphSource(ctx, src, at, clip, brush, rop3);
}

GlyphCutter::GlyphCutter(const DRAW_CONTEXT& c, CLIPOBJ* clip, RasterBrush& br, BYTE rop3)
    : ctx(c), pClip(clip), brush(br), rop(rop3) {
    if (!CanRecord(ctx)) return;
    // The plain way cuts a glyph to the sheet, then to each clip rectangle
    // (turned on a sheet used in landscape), then to the rows the bands
    // hold: a glyph inside all three is cut whole.
    RECTL r{0, 0, ctx.lOutputCx, ctx.lOutputCy};
    if (clip && clip->iDComplexity != DC_TRIVIAL) {
        if (clip->iDComplexity != DC_RECT) return;
        const RECTL& b = clip->rclBounds;
        const LONG H = ctx.lOutputCy;
        if (!IntersectRects(&r, ctx.bSheetLandscape ? RECTL{b.top, H - b.right, b.bottom, H - b.left} : b)) return;
    }
    const BandRows rows(*ctx.bands);
    r.top = std::max(r.top, rows.top);
    r.bottom = std::min(r.bottom, rows.bottom);
    // Bands of no rows: every glyph the plain way (which refuses them).
    if (r.top >= r.bottom || rows.height <= 0) return;
    within = r;
    sheet.emplace(rows);
}

BOOL GlyphCutter::Draw(const GlyphRows& glyph, POINTL at) {
    if (!glyph.pBits) return TRUE;
    const LONG w = glyph.cx, h = glyph.cy, end = at.y + h;
    if (!sheet || at.x < within.left || at.y < within.top || at.x + w > within.right || end > within.bottom ||
        !CanRecord(ctx))
        return DrawGlyphBitmap(ctx, glyph, at, pClip, brush, rop);
    const BandRows& rows = *sheet;
    // The glyphs of a line mostly lie in the band of the one before.
    if (at.y < bandTop || at.y >= bandNext) {
        lastBand = rows.BandOf(at.y);
        bandTop = rows.FirstRow(lastBand);
        bandNext = rows.FirstRow(lastBand + 1);
    }
    LONG band = lastBand;
    const LONG last = end <= bandNext ? band : end <= bandNext + rows.height ? band + 1 : rows.BandOf(end - 1);
    // Bitmaps at least 33 dots wide across three bands or more go to
    // resources.
    if (band < 0 || last >= rows.count || !(h == 1 || w < 33 || last - band + 1 <= 2))
        return DrawGlyphBitmap(ctx, glyph, at, pClip, brush, rop);
    // The records RowEmitter makes of these rows (an inline record per band,
    // split where a block has no room for more), the rows copied whole.
    const LONG stride = static_cast<LONG>(glyph.stride);
    const BYTE* from = glyph.pBits;
    for (LONG y = at.y; y < end;) {
        const LONG bandEnd = std::min<LONG>(rows.FirstRow(band + 1), rows.bottom);
        LONG n = std::min(end, bandEnd) - y;
        RplBlock* block = ctx.bands->BlockFor(band, static_cast<DWORD>(n * stride));
        if (!block) return FALSE;
        LONG room = raster::RowRoom(block);
        if (room < stride) {
            block = ctx.bands->BlockFor(band, static_cast<DWORD>(stride + raster::kBitmapRecordBytes));
            if (!block) return FALSE;
            room = raster::RowRoom(block);
        }
        if (n * stride > room) n = room / stride;
        if (n <= 0) {
            ctx.host->SetOutOfMemory();
            return FALSE;
        }
        if (!block->SetRopAndPattern(rop, brush.wId)) return FALSE;
        BYTE* out = block->BitmapRows(0, static_cast<WORD>(w), static_cast<WORD>(n), at.x, y);
        if (!out) return FALSE;
        const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(stride);
        std::memcpy(out, from, bytes);
        from += bytes;
        y += n;
        if (y == bandEnd) ++band;
    }
    return TRUE;
}

BOOL DrawGlyphBits(const DRAW_CONTEXT& ctx, const GLYPHBITS& glyph, POINTL at, CLIPOBJ* clip, RasterBrush& brush,
                   BYTE rop3) {
    // The cut reads each row's whole bytes only and clears the bits past
    // the width, so the engine's rows (and their pad bits) serve as they
    // are: the records are those of the glyph's copy.
    MonoSource src;
    src.pScan0 = glyph.aj;
    src.cx = glyph.sizlBitmap.cx;
    src.cy = glyph.sizlBitmap.cy;
    src.lDelta = (src.cx + 7) / 8;
    if (src.cx <= 0 || src.cy <= 0) return TRUE;
    return DrawGlyphSource(ctx, src, at, clip, brush, rop3);
}
