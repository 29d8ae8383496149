// DrvTextOut and DrvGetGlyphMode: the opaque rectangle, every glyph as a
// bitmap from the engine (or its outline when there is no bitmap), and the
// underline and strike-out rectangles.
#include "bitmaps.h"
#include "drv_entries.h"
#include "korv/printer_data.h"
#include "lines.h"
#include "pdev.h"
#include "polygon.h"
#include "text.h"

namespace {

// A rectangle filled with a brush, cut to the clip's bounds when there is
// a clip (the bounds only, also for a complex clip).
BOOL FillTextRect(const DRAW_CONTEXT& ctx, const RECTL& rect, CLIPOBJ* clip, BRUSHOBJ* brush, BYTE rop3) {
    return FillRectAndFrame(ctx, rect, clip ? &clip->rclBounds : nullptr, nullptr, brush, rop3);
}

// A glyph the engine has only as an outline: the outline, relative to the
// glyph's origin, moved to the glyph's position and filled by the polygon
// fill (cut to the clip's bounds).
BOOL FillGlyphOutline(const DRAW_CONTEXT& ctx, PATHOBJ* outline, const POINTL& at, CLIPOBJ* clip, BRUSHOBJ* fore,
                      BYTE rop3) {
    PolylineSet set(ctx.host);
    if (!FlattenPath(ctx, outline, &set)) return FALSE;
    if (set.cPoints == 0) return TRUE;
    for (DWORD i = 0; i < set.cPoints; ++i) set.pPoints[i].x += at.x, set.pPoints[i].y += at.y;
    return FillPolygonSet(ctx, &set, clip && clip->iDComplexity != DC_TRIVIAL ? &clip->rclBounds : nullptr, fore,
                          rop3, FILL_ALTERNATE);
}

BOOL DrawGlyphs(const DRAW_CONTEXT& ctx, const GLYPHPOS* glyphs, ULONG count, BRUSHOBJ* fore, FONTOBJ* font,
                CLIPOBJ* clip, BYTE mixRop, GlyphPlacer& placer) {
    RasterBrush brush(ctx, fore);
    const BYTE rop3 = TextRop(fore->iSolidColor);
    placer.NewBatch();
    for (ULONG i = 0; i < count; ++i) {
        HGLYPH hg = glyphs[i].hg;
        GLYPHDATA* data = nullptr;
        if (FONTOBJ_cGetGlyphs(font, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&data)) == 0 || !data ||
            !data->gdf.pgb) {
            data = nullptr;
            if (FONTOBJ_cGetGlyphs(font, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&data)) == 0 || !data ||
                !data->gdf.ppo)
                return FALSE;
            if (!FillGlyphOutline(ctx, data->gdf.ppo, glyphs[i].ptl, clip, fore, mixRop)) return FALSE;
            continue;
        }
        GlyphCopy copy;
        if (!MakeGlyphCopy(ctx.host, data->gdf.pgb, ctx.bSheetLandscape, copy)) return FALSE;
        const POINTL at = placer.Place(glyphs[i].ptl, *data->gdf.pgb, data->rclInk);
        if (!DrawGlyphBitmap(ctx, copy, at, clip, brush, rop3)) return FALSE;
    }
    return TRUE;
}

}  // namespace

ULONG WINAPI DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
    PDEV* pdev = reinterpret_cast<PDEV*>(dhpdev);
    if (pfo && (pfo->flFontType & FO_TYPE_TRUETYPE) && IsValidPdev(pdev) &&
        (pdev->dwAppFlags & APPFLAG_TRUETYPE_AS_PATHS))
        return FO_PATHOBJ;
    return FO_GLYPHBITS;
}

BOOL WINAPI DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL*, MIX mix) {
    if (!pso || !pstro || !pfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PDEV* pdev = PdevFromSurface(pso);
    if (!pdev) return FALSE;
    DrawingSession session(pdev);
    DRAW_CONTEXT& ctx = session.ctx;
    if (!CanRecord(ctx)) return FALSE;
    const ROP4 rop4 = MixToRop4(mix);
    pdev->dwCurrentRop4 = rop4;
    ctx.bBackgroundRop = static_cast<BYTE>(rop4 >> 8);
    const BYTE rop3 = static_cast<BYTE>(rop4);

    // The text colour; black under the application flag or without a brush.
    BRUSHOBJ black{};
    BRUSHOBJ* fore = pboFore ? pboFore : &black;
    if (pboFore && (pdev->dwAppFlags & APPFLAG_BLACK_TEXT)) {
        black = *pboFore;
        black.iSolidColor = 0;
        fore = &black;
    }

    if (prclOpaque && pboOpaque && !FillTextRect(ctx, *prclOpaque, pco, pboOpaque, rop3)) return FALSE;

    GlyphPlacer placer(ctx, pstro->flAccel);
    if (!pstro->pgp) {
        STROBJ_vEnumStart(pstro);
        BOOL more;
        do {
            ULONG count = 0;
            GLYPHPOS* batch = nullptr;
            more = STROBJ_bEnum(pstro, &count, &batch);
            if (count && batch && !DrawGlyphs(ctx, batch, count, fore, pfo, pco, rop3, placer)) return FALSE;
        } while (more);
    } else if (!DrawGlyphs(ctx, pstro->pgp, pstro->cGlyphs, fore, pfo, pco, rop3, placer)) {
        return FALSE;
    }

    if (prclExtra) {
        for (const RECTL* r = prclExtra; r->left || r->top || r->right || r->bottom; ++r)
            if (!FillTextRect(ctx, *r, pco, fore, rop3)) return FALSE;
    }
    return TRUE;
}
