// Bit-block transfers: every request sorted by its ROP4 into brush fills,
// black-and-white bitmaps cut into the bands, colour bitmaps halftoned by
// the driver, and the rest handed to the graphics engine, which halftones
// it and comes back through DrvCopyBits with a 1-bit bitmap.
#include "bitmaps.h"
#include "drv_entries.h"
#include "lines.h"
#include "pdev.h"

namespace {

// Operations of destination and pattern only, with equal halves, and the
// masked pattern copy, which fills its whole target.
bool IsFillRop(ROP4 rop4) {
    switch (rop4) {
    case 0x0000: case 0x0505: case 0x0A0A: case 0x0F0F: case 0x5050: case 0x5555: case 0x5A5A: case 0x5F5F:
    case 0xA0A0: case 0xA5A5: case 0xAFAF: case 0xF0F0: case 0xF5F5: case 0xFAFA: case 0xFFFF: case 0xAAF0:
        return true;
    default:
        return false;
    }
}

bool SameHalves(ROP4 rop4) { return (rop4 & 0xFF) == ((rop4 >> 8) & 0xFF); }

// A drawing call on an instance: the context from the instance, and
// whether it can record (a sheet and a document, memory not run out).
struct BlitCall {
    explicit BlitCall(PDEV* p) : pdev(p), session(p) {}
    BOOL Ready() const { return CanRecord(session.ctx); }
    // The ROP4 becomes the call's raster operation.
    void SetRop(ROP4 rop4) {
        pdev->dwCurrentRop4 = rop4;
        session.ctx.bBackgroundRop = static_cast<BYTE>(rop4 >> 8);
    }
    PDEV* pdev;
    DrawingSession session;
};

// The target filled with the brush: once, cut to a rectangular clip, or
// once per rectangle of a complex clip.
BOOL FillTarget(const DRAW_CONTEXT& ctx, CLIPOBJ* clip, const RECTL& target, BRUSHOBJ* brush, ROP4 rop4) {
    BRUSHOBJ solid{};
    if (!brush && (rop4 == 0x0000 || rop4 == 0xFFFF)) {
        solid.iSolidColor = rop4 == 0x0000 ? 0x000000 : 0xFFFFFF;
        brush = &solid;
    }
    const BYTE rop3 = static_cast<BYTE>(rop4);
    std::vector<RECTL> rects;
    BOOL trivial = FALSE;
    if (!EnumClipRects(clip, rects, &trivial)) return FALSE;
    if (trivial) return FillRectAndFrame(ctx, target, nullptr, nullptr, brush, rop3);
    for (const RECTL& c : rects)
        if (!FillRectAndFrame(ctx, target, &c, nullptr, brush, rop3)) return FALSE;
    return TRUE;
}

// A bitmap that is not black and white: the driver's own halftoning, or
// the engine's, which comes back through DrvCopyBits with the pending
// raster operation and brush.
BOOL DrawOtherBitmap(BlitCall& call, SURFOBJ* target, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     const RECTL& trg, const RECTL& srcRect, COLORADJUSTMENT* ca, POINTL* htOrigin, POINTL* maskPt,
                     RasterBrush& brush, BYTE rop3) {
    PDEV* pdev = call.pdev;
    if (pdev->dwHalftone) return DrawColourBitmap(call.session.ctx, src, clip, xlate, trg, srcRect, brush, rop3);
    pdev->bPendingRop3 = rop3;
    pdev->wPendingBrush = brush.wId;
    POINTL origin{0, 0};
    RECTL t = trg, s = srcRect;
    const BOOL ok = EngStretchBlt(target, src, mask, clip, xlate, ca ? ca : &pdev->dm.dmPrivate.caColorAdjustment,
                                  htOrigin ? htOrigin : &origin, &t, &s, maskPt, HALFTONE);
    // The engine may not have come back (nothing visible, or a failure):
    // a later copy must not inherit this blit's operation.
    pdev->bPendingRop3 = PDEV_NO_PENDING_ROP3;
    pdev->wPendingBrush = PDEV_NO_PENDING_BRUSH;
    return ok;
}

// The source rectangle of a blit: the target's size at the source point,
// cut to the source bitmap; the target loses as much on the right and
// bottom.
void SourceRect(const SURFOBJ* src, RECTL& trg, const POINTL& pt, RECTL& s) {
    s = {pt.x, pt.y, pt.x + (trg.right - trg.left), pt.y + (trg.bottom - trg.top)};
    if (s.right > src->sizlBitmap.cx) trg.right -= s.right - src->sizlBitmap.cx, s.right = src->sizlBitmap.cx;
    if (s.bottom > src->sizlBitmap.cy) trg.bottom -= s.bottom - src->sizlBitmap.cy, s.bottom = src->sizlBitmap.cy;
}

bool Unscaled(const RECTL& d, const RECTL& s) {
    const LONG dw = d.right - d.left, dh = d.bottom - d.top;
    return dw == s.right - s.left && dh == s.bottom - s.top && dw > 0 && dh > 0;
}

}  // namespace

BOOL WINAPI DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4) {
    PDEV* pdev = PdevFromSurface(psoTrg);
    if (!pdev) return FALSE;
    BlitCall call(pdev);
    if (!call.Ready() || !prclTrg) return FALSE;
    call.SetRop(rop4);
    if (rop4 == 0xAAAA) return TRUE;
    if (IsFillRop(rop4)) return FillTarget(call.session.ctx, pco, *prclTrg, pbo, rop4);
    if (!psoSrc || !pptlSrc) return FALSE;
    if (!SameHalves(rop4))
        return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
    const BYTE rop3 = static_cast<BYTE>(rop4);
    RasterBrush brush(call.session.ctx, pbo);
    if (IsMonoBlackWhite(psoSrc, pxlo))
        return CutMonoBitmap(call.session.ctx, MonoSource::Of(psoSrc), pco, *prclTrg, *pptlSrc, brush, rop3, TRUE);
    RECTL trg = *prclTrg, src;
    SourceRect(psoSrc, trg, *pptlSrc, src);
    return DrawOtherBitmap(call, psoTrg, psoSrc, psoMask, pco, pxlo, trg, src, nullptr, pptlBrush, pptlMask, brush,
                           rop3);
}

BOOL WINAPI DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc) {
    // The engine reading back from the device surface gets white: nothing
    // is ever painted on it.
    if (psoSrc && psoSrc->iType != STYPE_BITMAP && psoDest && psoDest->iType == STYPE_BITMAP) {
        RECTL whole{0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
        return EngEraseSurface(psoDest, &whole, 0xFFFFFFFF);
    }
    if (!psoDest || psoDest->iType != STYPE_DEVICE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PDEV* pdev = PdevFromSurface(psoDest);
    if (!pdev) return FALSE;
    BlitCall call(pdev);
    if (!call.Ready() || !psoSrc || !prclDest || !pptlSrc) return FALSE;
    if (IsMonoBlackWhite(psoSrc, pxlo)) {
        RasterBrush pending(pdev->wPendingBrush);
        const BYTE rop3 = pdev->bPendingRop3;
        pdev->bPendingRop3 = PDEV_NO_PENDING_ROP3;
        pdev->wPendingBrush = PDEV_NO_PENDING_BRUSH;
        return CutMonoBitmap(call.session.ctx, MonoSource::Of(psoSrc), pco, *prclDest, *pptlSrc, pending, rop3, TRUE);
    }
    RECTL trg = *prclDest, src;
    SourceRect(psoSrc, trg, *pptlSrc, src);
    RasterBrush black(RPL_PATTERN_BLACK);
    return DrawOtherBitmap(call, psoDest, psoSrc, nullptr, pco, pxlo, trg, src, nullptr, nullptr, nullptr, black, 0xCC);
}

BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG) {
    PDEV* pdev = PdevFromSurface(psoDest);
    if (!pdev) return FALSE;
    BlitCall call(pdev);
    if (!call.Ready() || !psoSrc || !prclDest || !prclSrc) return FALSE;
    RasterBrush black(RPL_PATTERN_BLACK);
    if (IsMonoBlackWhite(psoSrc, pxlo) && Unscaled(*prclDest, *prclSrc))
        return CutMonoBitmap(call.session.ctx, MonoSource::Of(psoSrc), pco, *prclDest,
                             POINTL{prclSrc->left, prclSrc->top}, black, 0xCC, TRUE);
    return DrawOtherBitmap(call, psoDest, psoSrc, psoMask, pco, pxlo, *prclDest, *prclSrc, pca, pptlHTOrg, pptlMask,
                           black, 0xCC);
}

BOOL WINAPI DrvStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                             COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                             POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
    PDEV* pdev = PdevFromSurface(psoDest);
    if (!pdev) return FALSE;
    BlitCall call(pdev);
    if (!call.Ready() || !prclDest) return FALSE;
    call.SetRop(rop4);
    if (rop4 == 0xAAAA) return TRUE;
    if (IsFillRop(rop4)) return FillTarget(call.session.ctx, pco, *prclDest, pbo, rop4);
    if (!psoSrc || !prclSrc) return FALSE;
    if (SameHalves(rop4)) {
        const BYTE rop3 = static_cast<BYTE>(rop4);
        RasterBrush brush(call.session.ctx, pbo);
        if (IsMonoBlackWhite(psoSrc, pxlo) && Unscaled(*prclDest, *prclSrc))
            return CutMonoBitmap(call.session.ctx, MonoSource::Of(psoSrc), pco, *prclDest,
                                 POINTL{prclSrc->left, prclSrc->top}, brush, rop3, TRUE);
        if (pdev->dwHalftone)
            return DrawColourBitmap(call.session.ctx, psoSrc, pco, pxlo, *prclDest, *prclSrc, brush, rop3);
        iMode = HALFTONE;
    }
    return EngStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode,
                            pbo, rop4);
}
