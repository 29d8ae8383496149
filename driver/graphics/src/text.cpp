// DrvTextOut and DrvGetGlyphMode: the opaque rectangle, every glyph as a
// bitmap from the engine (or its outline when there is no bitmap), and the
// underline and strike-out rectangles.
#include <vector>

#include "bitmaps.h"
#include "drv_entries.h"
#include "glyph_cache.h"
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
// glyph's origin, moved to the glyph's position and filled by the engine
// (alternate mode) through the call's whole clip, so a region cuts it as
// it cuts a glyph bitmap.
BOOL FillGlyphOutline(SURFOBJ* pso, PATHOBJ* outline, const POINTL& at, CLIPOBJ* clip, BRUSHOBJ* fore, MIX mix) {
    PATHOBJ* placed = EngCreatePath();
    if (!placed) return FALSE;
    const FIX dx = at.x * 16, dy = at.y * 16;
    BOOL ok = TRUE;
    PATHOBJ_vEnumStart(outline);
    for (BOOL more = TRUE; ok && more;) {
        PATHDATA data{};
        more = PATHOBJ_bEnum(outline, &data);
        if (data.count == 0 || !data.pptfx) continue;
        std::vector<POINTFIX> points(data.pptfx, data.pptfx + data.count);
        for (POINTFIX& p : points) p.x += dx, p.y += dy;
        POINTFIX* first = points.data();
        ULONG count = data.count;
        if (data.flags & PD_BEGINSUBPATH) {
            ok = PATHOBJ_bMoveTo(placed, *first);
            ++first, --count;
        }
        if (ok && count) ok = PATHOBJ_bPolyLineTo(placed, first, count);
        if (ok && (data.flags & PD_CLOSEFIGURE)) ok = PATHOBJ_bCloseFigure(placed);
    }
    POINTL origin{0, 0};
    if (ok) ok = EngFillPath(pso, placed, clip, fore, &origin, mix, FP_ALTERNATEMODE);
    EngDeletePath(placed);
    return ok;
}

BOOL DrawGlyphs(const DRAW_CONTEXT& ctx, SURFOBJ* pso, const GLYPHPOS* glyphs, ULONG count, BRUSHOBJ* fore,
                FONTOBJ* font, CLIPOBJ* clip, MIX mix, GlyphPlacer& placer, GlyphCache* cache) {
    RasterBrush brush(ctx, fore);
    const BYTE rop3 = TextRop(fore->iSolidColor);
    GlyphCutter cutter(ctx, clip, brush, rop3);
    const BOOL keep = cache && cache->Select(font, ctx.bSheetLandscape);
    placer.NewBatch();
    for (ULONG i = 0; i < count; ++i) {
        HGLYPH hg = glyphs[i].hg;
        // A glyph kept from an earlier string needs nothing of the engine.
        const KeptGlyph* kept = keep ? cache->Find(hg, glyphs[i].pgdf) : nullptr;
        if (!kept) {
            GLYPHDATA* data = nullptr;
            if (FONTOBJ_cGetGlyphs(font, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&data)) == 0 || !data ||
                !data->gdf.pgb) {
                data = nullptr;
                if (FONTOBJ_cGetGlyphs(font, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&data)) == 0 || !data ||
                    !data->gdf.ppo)
                    return FALSE;
                if (!FillGlyphOutline(pso, data->gdf.ppo, glyphs[i].ptl, clip, fore, mix)) return FALSE;
                continue;
            }
            const GLYPHBITS* bits = data->gdf.pgb;
            if (keep) kept = cache->Add(hg, glyphs[i].pgdf, *data);
            if (!kept) {
                // Not kept: drawn from the engine's bits.
                if (!ctx.bSheetLandscape) {
                    // Upright glyphs are cut straight from the engine's rows.
                    if (!IsGlyphSizeValid(*bits)) return FALSE;
                    const POINTL at = placer.Place(glyphs[i].ptl, *bits, data->rclInk);
                    if (!DrawGlyphBits(ctx, *bits, at, clip, brush, rop3)) return FALSE;
                    continue;
                }
                GlyphCopy copy;
                if (!MakeGlyphCopy(ctx.host, bits, TRUE, copy)) return FALSE;
                const POINTL at = placer.Place(glyphs[i].ptl, *bits, data->rclInk);
                if (!DrawGlyphBitmap(ctx, copy, at, clip, brush, rop3)) return FALSE;
                continue;
            }
        }
        const POINTL at = placer.Place(glyphs[i].ptl, kept->lWidth, kept->ptlOrigin, kept->rclInk);
        if (!cutter.Draw(kept->rows, at)) return FALSE;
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

    // The instance keeps the glyphs it drew; without room for that they
    // come from the engine each time.
    if (!pdev->pGlyphCache) pdev->pGlyphCache = GlyphCache::Create(pdev->hHeap);
    GlyphCache* cache = pdev->pGlyphCache;
    GlyphPlacer placer(ctx, pstro->flAccel);
    if (!pstro->pgp) {
        STROBJ_vEnumStart(pstro);
        BOOL more;
        do {
            ULONG count = 0;
            GLYPHPOS* batch = nullptr;
            more = STROBJ_bEnum(pstro, &count, &batch);
            if (count && batch && !DrawGlyphs(ctx, pso, batch, count, fore, pfo, pco, mix, placer, cache)) return FALSE;
        } while (more);
    } else if (!DrawGlyphs(ctx, pso, pstro->pgp, pstro->cGlyphs, fore, pfo, pco, mix, placer, cache)) {
        return FALSE;
    }

    if (prclExtra) {
        for (const RECTL* r = prclExtra; r->left || r->top || r->right || r->bottom; ++r)
            if (!FillTextRect(ctx, *r, pco, fore, rop3)) return FALSE;
    }
    return TRUE;
}
