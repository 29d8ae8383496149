// Hands the rows of a 1-bit bitmap to the bands, one row at a time: an
// inline bitmap record per band (split further when a block cannot take
// the band's rows) or a bitmap resource per band, each preceded by the
// raster operation and brush.
#pragma once

#include <vector>

#include "raster_target.h"

namespace raster {

// Clears the bits before k and from k + width on.
void MaskRow(BYTE* row, DWORD stride, DWORD k, DWORD width);

// MaskRow for many rows of one shape: the bytes it changes and what each
// keeps, worked out once (a glyph's rows are a few bytes each).
class RowMask {
public:
    RowMask(DWORD stride, DWORD k, DWORD width);
    void Apply(BYTE* row) const {
        for (DWORD i = 0; i < zeroHeadEnd_; ++i) row[i] = 0;
        if (headByte_ < stride_) row[headByte_] &= headKeep_;
        if (tailByte_ < stride_) row[tailByte_] &= tailKeep_;
        for (DWORD i = zeroTailFrom_; i < stride_; ++i) row[i] = 0;
    }

private:
    // Whole bytes before k and from the end on are cleared; the bytes
    // holding k and the end keep part of their bits (an index at or past
    // the stride: no such byte).
    DWORD stride_, zeroHeadEnd_, headByte_, tailByte_, zeroTailFrom_;
    BYTE headKeep_, tailKeep_;
};

// Room for row bytes in a block after an inline bitmap record's own bytes
// (raster operation, pattern, position and header): negative when none.
constexpr LONG kBitmapRecordBytes = 16;
inline LONG RowRoom(const RplBlock* block) {
    return static_cast<LONG>(RPL_STREAM_LIMIT) - static_cast<LONG>(RPL_FULL_MARGIN) - static_cast<LONG>(block->Size()) -
           kBitmapRecordBytes;
}

class RowEmitter {
public:
    RowEmitter(const DRAW_CONTEXT& c, RasterBrush& br, BYTE rop3, BYTE firstBit, LONG w, BOOL resource)
        : RowEmitter(c, BandRows(*c.bands), br, rop3, firstBit, w, resource) {}
    // With the sheet's band rows the caller has read already.
    RowEmitter(const DRAW_CONTEXT& c, const BandRows& rows, RasterBrush& br, BYTE rop3, BYTE firstBit, LONG w,
               BOOL resource)
        : ctx(c), brush(br), rop(rop3), k(firstBit), width(w), bResource(resource),
          stride(BitmapStride(firstBit, static_cast<DWORD>(w))), sheet(rows) {}

    // The bitmap lies at sheet column x (its bit 0; k bits before the first
    // dot) and rows [top, top + rows), page terms.
    BOOL Begin(LONG x, LONG top, LONG rows);
    // The zeroed buffer of the next row (stride bytes); null on failure.
    // Rows that lie outside the sheet's bands are taken and dropped.
    BYTE* Next();
    // The row in the buffer is complete.
    BOOL Commit();
    // Up to n of the next rows at once, zeroed, one after another (stride
    // bytes each), to be filled in place: in the record block itself, the
    // resource's rows or, for a dropped row, a scratch line. n becomes how
    // many were taken (at least 1); the rows count as committed. Null on
    // failure. The bytes recorded are those Next and Commit would give.
    // With `whole`, the caller writes every byte of the rows, so rows in
    // the record block are not zeroed first.
    BYTE* Take(LONG& n, bool whole = false);

    const DRAW_CONTEXT& ctx;
    RasterBrush& brush;
    const BYTE rop;
    const BYTE k;
    const LONG width;
    const BOOL bResource;
    const DWORD stride;
    const BandRows sheet;

private:
    BOOL Room();
    BOOL Open();
    // The scratch row of Next and of dropped rows, made on first use (a
    // glyph's rows are taken in place and never need it).
    BYTE* Line() {
        if (line.empty()) line.assign(stride, 0);
        return line.data();
    }

    std::vector<BYTE> line;
    LONG posX = 0, nextRow = 0, endRow = 0, left = 0;
    RplBlock* inlineBlock = nullptr;
    BYTE* resRows = nullptr;
    BYTE* current = nullptr;
    BOOL bDrop = FALSE;
};

}  // namespace raster
