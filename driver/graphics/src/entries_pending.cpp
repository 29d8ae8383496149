// Entries whose work is not built yet. Each declines in a way the engine
// understands (FALSE: the engine falls back or fails the call) and leaves
// the instance as it was. Whoever builds an entry deletes its function here.
#include "drv_entries.h"
#include "pdev.h"

namespace {

BOOL Decline(SURFOBJ* pso) {
    if (!PdevFromSurface(pso)) return FALSE;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace

// ---- Document and pages: no output is written yet, so these succeed and
// keep only the state bits an application's sequence needs.

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    ppdev->dwState |= PDEV_DOC_STARTED;
    if (!(ppdev->dwState & PDEV_RESET_CONTINUES)) {
        ppdev->cPagesStarted = 0;
        ppdev->dwState &= ~(PDEV_PAGE_OPEN | PDEV_OVERLAY_PAGE_STARTED);
    }
    return TRUE;
}

BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    ppdev->dwState &= ~(PDEV_DOC_STARTED | PDEV_RESET_CONTINUES);
    return TRUE;
}

BOOL WINAPI DrvStartPage(SURFOBJ* pso) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    if (!(ppdev->dwState & PDEV_PAGE_OPEN)) {
        ppdev->dwState |= PDEV_PAGE_OPEN;
        ++ppdev->cPagesStarted;
    }
    return TRUE;
}

BOOL WINAPI DrvSendPage(SURFOBJ* pso) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    ppdev->dwState &= ~PDEV_PAGE_OPEN;
    return TRUE;
}

BOOL EndSheetForReset(PDEV*) { return TRUE; }

void MoveDocumentObjects(PDEV* ppdevOld, PDEV* ppdevNew) {
    ppdevNew->pResourceStore = ppdevOld->pResourceStore;
    ppdevNew->pJobStream = ppdevOld->pJobStream;
    ppdevOld->pResourceStore = nullptr;
    ppdevOld->pJobStream = nullptr;
}

BOOL WriteJobHeader(PDEV*) { return TRUE; }

RplBlock* PDEV::FindBandBlock(WORD) { return nullptr; }

// ---- Blits

BOOL WINAPI DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*,
                      POINTL*, BRUSHOBJ*, POINTL*, ROP4) {
    return Decline(psoTrg);
}

BOOL WINAPI DrvCopyBits(SURFOBJ* psoDest, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
    return Decline(psoDest);
}

BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*,
                          POINTL*, RECTL*, RECTL*, POINTL*, ULONG) {
    return Decline(psoDest);
}

BOOL WINAPI DrvStretchBltROP(SURFOBJ* psoDest, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                             COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG, BRUSHOBJ*,
                             DWORD) {
    return Decline(psoDest);
}

// ---- Text

BOOL WINAPI DrvTextOut(SURFOBJ* pso, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*,
                       BRUSHOBJ*, POINTL*, MIX) {
    return Decline(pso);
}

ULONG WINAPI DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ*) {
    if (!PdevFromHandle(dhpdev)) return 0;
    return FO_GLYPHBITS;
}
