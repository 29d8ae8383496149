// What the raster drawing code (bitmap cutting, colour bitmaps, glyphs)
// uses of the drawing context beyond the vector code: the rows the sheet's
// bands hold, and the brush of a bitmap, fetched again when the band store
// flushes its resources.
#pragma once

#include "draw_context.h"

// First page row that a band holds (the placement's y offset taken off).
inline LONG BandFirstRow(const BandTarget& bands, LONG band) {
    const LONG r = band * bands.BandHeight();
    return (bands.PlaceFlags() & RPL_PLACE_Y) ? r - bands.YOffset() : r;
}
// Page rows [top, bottom) that the sheet's bands hold.
inline void SheetRows(const BandTarget& bands, LONG& top, LONG& bottom) {
    top = BandFirstRow(bands, 0);
    bottom = top + bands.PageHeight();
}

// The sheet's band rows read once through the band target: cutting one
// glyph asks for them a dozen times. Gives what BandOfRow, BandFirstRow and
// SheetRows give for the same target.
struct BandRows {
    explicit BandRows(const BandTarget& bands)
        : height(bands.BandHeight()),
          offset((bands.PlaceFlags() & RPL_PLACE_Y) ? bands.YOffset() : 0),
          count(bands.BandCount()),
          top(-offset),
          bottom(top + bands.PageHeight()) {}
    LONG FirstRow(LONG band) const { return band * height - offset; }
    LONG BandOf(LONG row) const {
        const LONG a = row + offset, b = height > 1 ? height : 1;
        const LONG q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;  // rounded down
    }

    LONG height, offset, count;
    LONG top, bottom;  // page rows [top, bottom) the bands hold
};
// The context can record: a sheet and a document are there and memory has
// not run out.
inline BOOL CanRecord(const DRAW_CONTEXT& ctx) {
    return ctx.host && ctx.bands && ctx.resources && !ctx.host->IsOutOfMemory();
}

// The brush a bitmap selects. A pattern resource of the band store is lost
// when the store flushes; Refresh fetches it again. A brush that cannot be
// realized draws black.
class RasterBrush {
public:
    explicit RasterBrush(WORD id) : wId(id) {}
    RasterBrush(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo);
    virtual ~RasterBrush() = default;
    virtual WORD Refresh();
    WORD wId;

private:
    const DRAW_CONTEXT* pContext = nullptr;
    BRUSHOBJ* pBrush = nullptr;
};
