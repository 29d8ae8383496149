// The brush of a bitmap or glyph drawing.
#include "brush.h"
#include "raster_target.h"

RasterBrush::RasterBrush(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo)
    : wId(RPL_PATTERN_BLACK), pContext(&ctx), pBrush(pbo) {
    wId = Refresh();
}

WORD RasterBrush::Refresh() {
    if (!pContext) return wId;
    const WORD id = GetBrushResource(*pContext, pBrush);
    return id == BRUSH_ID_FAILED || id == 0 ? RPL_PATTERN_BLACK : id;
}
