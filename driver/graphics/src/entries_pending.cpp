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
