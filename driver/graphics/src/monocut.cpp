// 1-bit bitmaps cut at band borders into bitmap records and resources.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "bitmap_rows.h"
#include "bitmaps.h"
#include "lines.h"

MonoSource MonoSource::Of(const SURFOBJ* so) {
    MonoSource s;
    if (!so || !so->pvScan0) return s;
    s.pScan0 = static_cast<const BYTE*>(so->pvScan0);
    s.lDelta = so->lDelta;
    s.cx = std::max<LONG>(so->sizlBitmap.cx, 0);
    s.cy = std::max<LONG>(so->sizlBitmap.cy, 0);
    return s;
}

BOOL IsMonoBlackWhite(const SURFOBJ* src, XLATEOBJ* xlate) {
    if (!src || src->iBitmapFormat != BMF_1BPP || !xlate || xlate->cEntries != 2) return FALSE;
    const ULONG* table = xlate->pulXlate ? xlate->pulXlate : XLATEOBJ_piVector(xlate);
    return table && (table[0] & 0xFFFFFF) == 0 && (table[1] & 0xFFFFFF) == 0xFFFFFF;
}

BOOL EnumClipRects(CLIPOBJ* clip, std::vector<RECTL>& rects, BOOL* trivial) {
    rects.clear();
    *trivial = FALSE;
    if (!clip || clip->iDComplexity == DC_TRIVIAL) {
        *trivial = TRUE;
        return TRUE;
    }
    if (clip->iDComplexity == DC_RECT) {
        rects.push_back(clip->rclBounds);
        return TRUE;
    }
    if (clip->iDComplexity != DC_COMPLEX) return FALSE;
    // The engine gives at most as many rectangles as the buffer holds.
    struct {
        ULONG c;
        RECTL arcl[15];
    } batch;
    CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
    BOOL more;
    do {
        batch.c = 0;
        more = CLIPOBJ_bEnum(clip, sizeof batch, reinterpret_cast<ULONG*>(&batch));
        for (ULONG i = 0; i < std::min<ULONG>(batch.c, 15); ++i) rects.push_back(batch.arcl[i]);
    } while (more);
    return TRUE;
}

void TransposeColumns(BYTE* out, DWORD cbOut, const BYTE* column, LONG stride, DWORD rows) {
    for (DWORD bit = 0; bit < 8; ++bit) {
        BYTE* o = out + bit * cbOut;
        std::memset(o, 0, cbOut);
        const BYTE* p = column;
        for (DWORD r = 0; r < rows; ++r, p += stride)
            if ((*p >> bit) & 1) o[r / 8] |= static_cast<BYTE>(0x80 >> (r % 8));
    }
}

namespace raster {

RowMask::RowMask(DWORD stride, DWORD k, DWORD width) {
    const DWORD end = k + width;
    stride_ = stride;
    zeroHeadEnd_ = std::min(k / 8, stride);
    headByte_ = k % 8 ? k / 8 : stride;
    headKeep_ = static_cast<BYTE>(0xFFu >> (k % 8));
    tailByte_ = end % 8 ? end / 8 : stride;
    tailKeep_ = static_cast<BYTE>(0xFFu << (8 - end % 8));
    zeroTailFrom_ = std::min((end + 7) / 8, stride);
}

void MaskRow(BYTE* row, DWORD stride, DWORD k, DWORD width) { RowMask(stride, k, width).Apply(row); }

BOOL RowEmitter::Room() {
    if (!ctx.resources->EnsureRoom(1)) return TRUE;
    brush.wId = brush.Refresh();
    return !ctx.host->IsOutOfMemory();
}

BOOL RowEmitter::Begin(LONG x, LONG top, LONG rows) {
    posX = x;
    nextRow = top;
    endRow = top + rows;
    left = 0;
    return TRUE;
}

BYTE* RowEmitter::Next() {
    if (left == 0 && !Open()) return nullptr;
    return current ? current : Line();
}

// Starts the record or resource that takes the next rows: as many as fit in
// the band (and in the block or in one resource).
BOOL RowEmitter::Open() {
    if (nextRow >= endRow) return FALSE;
    const LONG band = sheet.BandOf(nextRow);
    if (nextRow < sheet.top || nextRow >= sheet.bottom || band < 0 || band >= sheet.count) {
        bDrop = TRUE;
        current = nullptr;
        left = 1;
        return TRUE;
    }
    const LONG bandEnd = std::min<LONG>(sheet.FirstRow(band + 1), sheet.bottom);
    LONG rows = std::min(endRow, bandEnd) - nextRow;
    const WORD b = static_cast<WORD>(band);
    if (bResource) {
        rows = std::min<LONG>(rows, static_cast<LONG>(0xFFFF / stride));
        if (!Room()) return FALSE;
        RplBlock* block = ctx.bands->BlockFor(b, 0);
        if (!block) return FALSE;
        BitmapResource* res = ctx.resources->AddBitmap(k, static_cast<WORD>(width), static_cast<WORD>(rows), b);
        if (!res || !res->Rows()) return FALSE;
        if (!block->SetRopAndPattern(rop, brush.wId) || !block->DrawBitmapResource(posX, nextRow, static_cast<WORD>(res->dwId)))
            return FALSE;
        resRows = res->Rows();
        current = resRows;
    } else {
        RplBlock* block = ctx.bands->BlockFor(b, static_cast<DWORD>(rows) * stride);
        if (!block) return FALSE;
        LONG room = RowRoom(block);
        if (room < static_cast<LONG>(stride)) {
            // The rows' bytes alone would fit but not with the record: the
            // band is rendered early and the rows go to its fresh block.
            block = ctx.bands->BlockFor(b, stride + kBitmapRecordBytes);
            if (!block) return FALSE;
            room = RowRoom(block);
        }
        rows = std::min<LONG>(rows, room / static_cast<LONG>(stride));
        if (rows <= 0) {
            ctx.host->SetOutOfMemory();
            return FALSE;
        }
        if (!block->SetRopAndPattern(rop, brush.wId) ||
            !block->Bitmap(k, static_cast<WORD>(width), static_cast<WORD>(rows), posX, nextRow))
            return FALSE;
        inlineBlock = block;
        resRows = nullptr;
        current = nullptr;
    }
    left = rows;
    return TRUE;
}

BOOL RowEmitter::Commit() {
    if (left == 0) return FALSE;
    if (bDrop) {
        bDrop = FALSE;
        std::fill(line.begin(), line.end(), BYTE{0});
    } else if (resRows) {
        current += stride;
    } else {
        if (!inlineBlock->AppendItems(RPL_STREAM32, line.data(), stride / 4)) return FALSE;
        std::fill(line.begin(), line.end(), BYTE{0});
    }
    --left;
    ++nextRow;
    return TRUE;
}

BYTE* RowEmitter::Take(LONG& n, bool whole) {
    if (n <= 0 || (left == 0 && !Open())) return nullptr;
    BYTE* rows;
    if (bDrop) {
        bDrop = FALSE;
        rows = Line();
        std::fill(line.begin(), line.end(), BYTE{0});
        n = 1;
    } else if (resRows) {
        n = std::min(n, left);
        rows = current;
        current += static_cast<size_t>(n) * stride;
    } else {
        n = std::min(n, left);
        const DWORD items = static_cast<DWORD>(n) * (stride / 4);
        if (whole) {
            rows = inlineBlock->AppendItemRoom(RPL_STREAM32, items);
            if (!rows) return nullptr;
        } else {
            GrowArray& stream = inlineBlock->Stream(RPL_STREAM32);
            const WORD at = stream.Bytes();
            if (!inlineBlock->AppendItems(RPL_STREAM32, nullptr, items)) return nullptr;
            rows = stream.Data() + at;
        }
    }
    left -= n;
    nextRow += n;
    return rows;
}

}  // namespace raster

using raster::MaskRow;
using raster::RowMask;
using raster::RowEmitter;

namespace {

// Bytes [byte0, byte0 + count) of a source row; bytes beyond the row read 0.
void CopyRowBytes(BYTE* dst, const MonoSource& src, LONG y, LONG byte0, DWORD count) {
    std::memset(dst, 0, count);
    const LONG avail = src.RowBytes() - byte0;
    if (avail <= 0 || y < 0 || y >= src.cy) return;
    std::memcpy(dst, src.Row(y) + byte0, std::min<DWORD>(count, static_cast<DWORD>(avail)));
}

// n bytes (sizeof(T) <= n <= 2 sizeof(T)) as two overlapping words.
template <class T>
inline void CopyEnds(BYTE* dst, const BYTE* src, DWORD n) {
    T a, b;
    std::memcpy(&a, src, sizeof a);
    std::memcpy(&b, src + n - sizeof b, sizeof b);
    std::memcpy(dst, &a, sizeof a);
    std::memcpy(dst + n - sizeof b, &b, sizeof b);
}

// memcpy for the few bytes of a glyph's row, without a library call.
inline void CopyFew(BYTE* dst, const BYTE* src, DWORD n) {
    if (n >= 8)
        std::memcpy(dst, src, n);
    else if (n >= 4)
        CopyEnds<uint32_t>(dst, src, n);
    else if (n >= 2)
        CopyEnds<uint16_t>(dst, src, n);
    else if (n == 1)
        dst[0] = src[0];
}

// n bytes (1 <= n <= 8) as a little-endian word holds them, the rest 0:
// two overlapping loads kept in registers (a copy through memory would
// stall on the overlap).
inline uint64_t LoadFew(const BYTE* src, DWORD n) {
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 4)));
    }
    if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, src, 2);
        std::memcpy(&b, src + n - 2, 2);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 2)));
    }
    return src[0];
}

// CutUpright's rows for a stride of one word (most glyphs): each row is
// its source bytes under the mask as one word, with the same bytes as the
// cut byte by byte gives.
template <class T>
BOOL CutWordRows(RowEmitter& out, const MonoSource& src, LONG y0, LONG h, LONG byte0, DWORD count,
                 const RowMask& mask) {
    BYTE keep[sizeof(T)] = {};
    std::memset(keep, 0xFF, count);
    mask.Apply(keep);
    T keepWord;
    std::memcpy(&keepWord, keep, sizeof keepWord);
    for (LONG i = 0; i < h;) {
        LONG n = h - i;
        BYTE* rows = out.Take(n, true);  // every word is stored below
        if (!rows) return FALSE;
        // Rows [read, readEnd) of these lie in the source; the others are blank.
        const LONG y = y0 + i;
        const LONG read = count ? std::clamp<LONG>(-y, 0, n) : n;
        const LONG readEnd = count ? std::clamp<LONG>(src.cy - y, read, n) : n;
        const T blank = 0;
        for (LONG j = 0; j < read; ++j) std::memcpy(rows + j * sizeof(T), &blank, sizeof blank);
        const BYTE* from = src.Row(y + read) + byte0;
        const ptrdiff_t delta = src.lDelta;  // kept in a register: the stores below may not touch it
        if (count == sizeof(T)) {
            for (LONG j = read; j < readEnd; ++j, from += delta) {
                T v;
                std::memcpy(&v, from, sizeof v);
                v &= keepWord;
                std::memcpy(rows + j * sizeof(T), &v, sizeof v);
            }
        } else {
            for (LONG j = read; j < readEnd; ++j, from += delta) {
                const T v = static_cast<T>(LoadFew(from, count)) & keepWord;
                std::memcpy(rows + j * sizeof(T), &v, sizeof v);
            }
        }
        for (LONG j = readEnd; j < n; ++j) std::memcpy(rows + j * sizeof(T), &blank, sizeof blank);
        i += n;
    }
    return TRUE;
}

void Invert(BYTE* row, DWORD count) {
    for (DWORD i = 0; i < count; ++i) row[i] = static_cast<BYTE>(~row[i]);
}

RECTL TurnRect(const DRAW_CONTEXT& ctx, const RECTL& r) {
    const LONG H = ctx.lOutputCy;
    return {r.top, H - r.right, r.bottom, H - r.left};
}

BOOL CutUpright(const DRAW_CONTEXT& ctx, const MonoSource& src, const RECTL& part, POINTL srcPt,
                RasterBrush& brush, BYTE rop3, BOOL pageRelative) {
    const BandRows sheet(*ctx.bands);
    const LONG top = std::max(part.top, sheet.top), bottom = std::min(part.bottom, sheet.bottom);
    if (top >= bottom) return TRUE;
    srcPt.y += top - part.top;
    const LONG w = part.right - part.left, h = bottom - top;
    const BYTE k = static_cast<BYTE>(srcPt.x & 7);
    // Narrow bitmaps (glyphs) go inline whatever bands they cross: the
    // bands are looked up only for wider ones.
    const BOOL inlineMode =
        h == 1 || w < 33 || (!pageRelative && sheet.BandOf(bottom - 1) - sheet.BandOf(top) + 1 <= 2);
    RowEmitter out(ctx, sheet, brush, rop3, k, w, !inlineMode);
    const DWORD stride = out.stride;
    out.Begin(part.left - k, top, h);
    // The source bytes each row reads; the rest of the row stays zero, so
    // unless it is inverted only those bytes need the mask.
    const LONG byte0 = srcPt.x / 8;
    const DWORD count = static_cast<DWORD>(std::clamp<LONG>(src.RowBytes() - byte0, 0, static_cast<LONG>(stride)));
    const RowMask mask(pageRelative ? stride : count, k, static_cast<DWORD>(w));  // the same for every row
    if constexpr (std::endian::native == std::endian::little) {
        if (!pageRelative && stride == 4) return CutWordRows<uint32_t>(out, src, srcPt.y, h, byte0, count, mask);
        if (!pageRelative && stride == 8) return CutWordRows<uint64_t>(out, src, srcPt.y, h, byte0, count, mask);
    }
    for (LONG i = 0; i < h;) {
        LONG n = h - i;
        BYTE* rows = out.Take(n);
        if (!rows) return FALSE;
        for (LONG j = 0; j < n; ++j, rows += stride) {
            const LONG y = srcPt.y + i + j;
            if (count && y >= 0 && y < src.cy) CopyFew(rows, src.Row(y) + byte0, count);
            if (pageRelative) Invert(rows, stride);
            mask.Apply(rows);
        }
        i += n;
    }
    return TRUE;
}

// Columns become rows: the turned bitmap is the part's height wide and its
// width high, its first row the part's rightmost column.
BOOL CutTurned(const DRAW_CONTEXT& ctx, const MonoSource& src, const RECTL& part, POINTL srcPt,
               RasterBrush& brush, BYTE rop3) {
    const LONG w = part.right - part.left, h = part.bottom - part.top;
    const DWORD tw = static_cast<DWORD>(h);
    const DWORD stride = BitmapStride(0, tw);
    const DWORD cbColumn = (tw + 7) / 8;
    DisplayListHost* host = ctx.host;
    auto* turned = static_cast<BYTE*>(host->AllocZeroed(static_cast<size_t>(w) * stride));
    auto* column = static_cast<BYTE*>(host->AllocZeroed(8 * cbColumn));
    BOOL ok = turned && column;
    if (ok) {
        const LONG lastX = srcPt.x + w - 1;
        for (LONG c = lastX >> 3; c >= (srcPt.x >> 3); --c) {
            TransposeColumns(column, cbColumn, src.Row(srcPt.y) + c, src.lDelta, tw);
            for (int bit = 0; bit < 8; ++bit) {
                const LONG xs = 8 * c + 7 - bit;
                if (xs < srcPt.x || xs > lastX) continue;  // pad bits of the first and last byte column
                BYTE* row = turned + static_cast<size_t>(lastX - xs) * stride;
                std::memcpy(row, column + bit * cbColumn, cbColumn);
                Invert(row, stride);
                MaskRow(row, stride, 0, tw);
            }
        }
        // Sheet rows H - right .. H - left - 1, cut to the sheet.
        LONG sheetTop, sheetBottom;
        SheetRows(*ctx.bands, sheetTop, sheetBottom);
        const LONG y0 = ctx.lOutputCy - part.right;
        const LONG first = std::max<LONG>(0, sheetTop - y0), last = std::min<LONG>(w, sheetBottom - y0);
        RowEmitter out(ctx, brush, rop3, 0, static_cast<LONG>(tw), tw > 32);
        if (first < last) {
            out.Begin(part.top, y0 + first, last - first);
            for (LONG i = first; ok && i < last; ++i) {
                BYTE* row = out.Next();
                ok = row != nullptr;
                if (ok) {
                    std::memcpy(row, turned + static_cast<size_t>(i) * stride, stride);
                    ok = out.Commit();
                }
            }
        }
    }
    if (turned) host->FreeHeap(turned);
    if (column) host->FreeHeap(column);
    return ok;
}

}  // namespace

BOOL CutMonoPart(const DRAW_CONTEXT& ctx, const MonoSource& src, RECTL part, POINTL srcPt, RasterBrush& brush,
                 BYTE rop3, BOOL pageRelative) {
    if (!CanRecord(ctx) || !src.pScan0) return FALSE;
    // Reads stay inside the source bitmap whatever the caller asks.
    if (srcPt.x < 0) part.left -= srcPt.x, srcPt.x = 0;
    if (srcPt.y < 0) part.top -= srcPt.y, srcPt.y = 0;
    part.right = std::min<LONG>(part.right, part.left + (src.cx - srcPt.x));
    part.bottom = std::min<LONG>(part.bottom, part.top + (src.cy - srcPt.y));
    if (pageRelative) {
        // Nothing of it on the page: nothing to draw, which is no failure.
        if (part.right <= 0 || part.bottom <= 0 || part.left >= ctx.rclPage.right || part.top >= ctx.rclPage.bottom)
            return TRUE;
        if (part.left < 0) srcPt.x -= part.left, part.left = 0;
        if (part.top < 0) srcPt.y -= part.top, part.top = 0;
        part.right = std::min(part.right, ctx.rclPage.right);
        part.bottom = std::min(part.bottom, ctx.rclPage.bottom);
    }
    if (part.left >= part.right || part.top >= part.bottom) return TRUE;

    const BOOL turn = ctx.bSheetLandscape && pageRelative;
    const LONG w = part.right - part.left;
    if (turn && part.bottom - part.top == 1 && rop3 == 0xCC) {
        const BYTE k = static_cast<BYTE>(srcPt.x & 7);
        const DWORD count = (k + static_cast<DWORD>(w) + 7) / 8;
        std::vector<BYTE> row(count);
        CopyRowBytes(row.data(), src, srcPt.y, srcPt.x / 8, count);
        Invert(row.data(), count);
        MaskRow(row.data(), count, k, static_cast<DWORD>(w));
        return DrawMonoColumn(ctx, row.data(), part.left, part.top, w, k);
    }
    if (turn) return CutTurned(ctx, src, part, srcPt, brush, rop3);
    return CutUpright(ctx, src, part, srcPt, brush, rop3, pageRelative);
}

BOOL CutMonoBitmap(const DRAW_CONTEXT& ctx, const MonoSource& src, CLIPOBJ* clip,
                   const RECTL& target, POINTL srcPt, RasterBrush& brush, BYTE rop3, BOOL pageRelative) {
    std::vector<RECTL> rects;
    BOOL trivial = FALSE;
    if (!EnumClipRects(clip, rects, &trivial)) return FALSE;
    if (trivial) return CutMonoPart(ctx, src, target, srcPt, brush, rop3, pageRelative);
    for (RECTL r : rects) {
        if (!pageRelative && ctx.bSheetLandscape) r = TurnRect(ctx, r);
        RECTL part = target;
        if (!IntersectRects(&part, r)) continue;
        const POINTL pt{srcPt.x + (part.left - target.left), srcPt.y + (part.top - target.top)};
        if (!CutMonoPart(ctx, src, part, pt, brush, rop3, pageRelative)) return FALSE;
    }
    return TRUE;
}

BOOL DrawMonoColumn(const DRAW_CONTEXT& ctx, const BYTE* row, LONG x, LONG y, LONG width, BYTE k) {
    if (width <= 0) return TRUE;
    if (!CanRecord(ctx)) return FALSE;
    LONG sheetTop, sheetBottom;
    SheetRows(*ctx.bands, sheetTop, sheetBottom);
    // The first dot lies where every other turned drawing puts page column x.
    const LONG first = ctx.lOutputCy - 1 - x;
    LONG done = 0;
    // Dots below the sheet are skipped, dots above it end the column.
    if (first >= sheetBottom) done = first - sheetBottom + 1;
    const LONG count = std::min<LONG>(width, first - sheetTop + 1);
    while (done < count) {
        const LONG start = first - done;
        const LONG band = BandOfRow(*ctx.bands, start);
        if (band < 0 || band >= ctx.bands->BandCount()) return FALSE;
        const LONG bandTop = BandFirstRow(*ctx.bands, band);
        const LONG n = std::min<LONG>(count - done, start - bandTop + 1);
        const DWORD bit = k + static_cast<DWORD>(done);
        const BYTE kk = static_cast<BYTE>(bit % 8);
        const DWORD bytes = (kk + static_cast<DWORD>(n) + 7) / 8;
        RplBlock* block = ctx.bands->BlockFor(band, bytes + 8);
        if (!block || !block->SetRopAndPattern(0xCC, RPL_PATTERN_BLACK) ||
            !block->BitmapColumn(kk, static_cast<WORD>(n), y, start, row + bit / 8))
            return FALSE;
        done += n;
    }
    return TRUE;
}
