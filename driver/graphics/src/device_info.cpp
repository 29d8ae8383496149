// What the driver tells the graphics engine about the device.
#include <cstring>

#include "pdev.h"

namespace {

constexpr COLORINFO kDefaultColorInfo = {
    {6380, 3350, 0}, {2345, 6075, 0}, {1410, 932, 0},  {2000, 2450, 0}, {5210, 2100, 0},
    {4750, 5100, 0}, {3127, 3290, 0}, 12500,           12500,           12500,
    585,             120,             0,               0,               0,
    10000,
};

constexpr ULONG kTextCaps = 0x19F7;
// A pattern size above this limit is not clamped to it but replaced by the fallback: 15 is kept,
// while 16 becomes 5.
constexpr ULONG kMaxPatternSize = 15;
constexpr ULONG kFallbackPatternSize = 5;

// The scale is a percentage and the division drops the fraction: 4961 at 50 gives 2480.
LONG Scaled(LONG v, SHORT scale) { return LONG(long(v) * scale / 100); }

// Copies byte by byte because p may point anywhere in a byte buffer, with no alignment for a
// DWORD.
DWORD ReadDword(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

// pBuffer must hold CUR_DEV_HT_INFO_SIZE bytes; it is written only on success, so a caller can
// fall back to defaults after FALSE.
BOOL ReadCurDevHTInfo(HANDLE hPrinter, BYTE* pBuffer) {
    DWORD type = 0, needed = 0;
    // Ask for one byte more than the value may hold so that a longer value
    // shows as such instead of as a fitting one.
    BYTE data[CUR_DEV_HT_INFO_SIZE + 1] = {};
    const DWORD rc = GetPrinterDataW(hPrinter, const_cast<LPWSTR>(u"CurDevHTInfo"), &type, data,
                                     sizeof(data), &needed);
    // A shorter value is refused too, otherwise its zero-filled tail would pass for data.
    if (rc != ERROR_SUCCESS || needed != CUR_DEV_HT_INFO_SIZE) return FALSE;
    std::memcpy(pBuffer, data, CUR_DEV_HT_INFO_SIZE);
    return TRUE;
}

// The coarser axis decides: 600 x 1200 dpi counts as 600 and gives 7, or 5 with bReduce. The
// smallest result is 1, below 180 dpi with bReduce.
ULONG DefaultHalftonePatternSize(ULONG xDpi, ULONG yDpi, BOOL bReduce) {
    const ULONG dpi = xDpi < yDpi ? xDpi : yDpi;
    ULONG size;
    if (dpi >= 2400) size = 15;
    else if (dpi >= 1800) size = 13;
    else if (dpi >= 1200) size = 11;
    else if (dpi >= 900) size = 9;
    else if (dpi >= 400) size = 7;
    else if (dpi < 180) size = 3;
    else size = 5;
    return bReduce ? size - 2 : size;
}

BOOL FillGdiInfo(PDEV* ppdev, ULONG cjCaps, ULONG* pdevcaps) {
    GDIINFO gi{};
    const PAPER_GEOMETRY& page = ppdev->pagePaper;
    // Divides the page sizes below, so it must be set and nonzero before this call.
    const LONG R = ppdev->wResolution;
    const SHORT scale = ppdev->wScale;
    gi.ulVersion = 0x400;
    gi.ulTechnology = DT_RASPRINTER;
    // Negative sizes: micrometres, as the engine reads them.
    gi.ulHorzSize = ULONG(-(LONG(long(page.printableWidth) * 100 * 254 / R)));
    // Dots to micrometres, 25400 to the inch: 7015 rows at 600 dpi are stored as -296968. wScale
    // is left out here, though the dot counts that follow include it.
    gi.ulVertSize = ULONG(-(LONG(long(page.printableHeight) * 100 * 254 / R)));
    gi.ulHorzRes = ULONG(Scaled(page.printableWidth, scale));
    gi.ulVertRes = ULONG(Scaled(page.printableHeight, scale));
    gi.cBitsPixel = 1;
    gi.cPlanes = 1;
    gi.ulNumColors = 2;
    gi.flRaster = 0;
    gi.ulLogPixelsX = gi.ulLogPixelsY = ppdev->ulLogicalDpi;
    gi.flTextCaps = kTextCaps;
    gi.ulAspectX = gi.ulAspectY = ULONG(R);
    // Diagonal of a square pixel, with 1.414 for the root of 2: 600 gives 848.
    gi.ulAspectXY = ULONG(R * 1414 / 1000);
    gi.xStyleStep = gi.yStyleStep = 1;
    gi.denStyleStep = LONG(ppdev->dwStyleDenominator);
    gi.ptlPhysOffset = {Scaled(page.leftMargin, scale), Scaled(page.topMargin, scale)};
    gi.szlPhysSize = {Scaled(page.width, scale), Scaled(page.height, scale)};

    BYTE ht[CUR_DEV_HT_INFO_SIZE];
    ULONG patternSize;
    if (ppdev->hPrinter && ReadCurDevHTInfo(ppdev->hPrinter, ht)) {
        patternSize = ReadDword(ht + 4);
        gi.ulDevicePelsDPI = ULONG(Scaled(LONG(ReadDword(ht + 8)), scale));
        // The colour data fills the value from byte 12 to its end; a COLORINFO of another size
        // would make the copy overrun ht or miss fields.
        static_assert(sizeof(COLORINFO) == CUR_DEV_HT_INFO_SIZE - 12);
        std::memcpy(&gi.ciDevice, ht + 12, sizeof(COLORINFO));
    } else {
        patternSize = DefaultHalftonePatternSize(ULONG(R), ULONG(R), FALSE);
        gi.ciDevice = kDefaultColorInfo;
        gi.ulDevicePelsDPI = 0;
    }
    gi.ulHTPatternSize = patternSize > kMaxPatternSize ? kFallbackPatternSize : patternSize;
    gi.ulPrimaryOrder = PRIMARY_ORDER_ABC;
    gi.ulHTOutputFormat = HT_FORMAT_1BPP;
    gi.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
    // A smaller caller buffer gets only the leading fields; bytes past the structure in a larger
    // one stay untouched.
    if (pdevcaps) std::memcpy(pdevcaps, &gi, cjCaps < sizeof(gi) ? cjCaps : sizeof(gi));
    return TRUE;
}

BOOL FillDevInfo(PDEV* ppdev, ULONG cjDevInfo, DEVINFO* pdi) {
    DEVINFO di{};
    FLONG caps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HORIZSTRIKE | GCAPS_OPAQUERECT;
    static_assert((GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HORIZSTRIKE | GCAPS_OPAQUERECT) ==
                  0x14C);
    if (ppdev->dwHalftone) caps |= GCAPS_HALFTONE;
    if (ppdev->dwEmfSpoolingOff == 1 || (ppdev->dwAppFlags & APPFLAG_NO_EMF_SPOOLING))
        caps |= GCAPS_DONTJOURNAL;
    // Comes last so that the allowing flag wins over both conditions that set GCAPS_DONTJOURNAL.
    if (ppdev->dwAppFlags & APPFLAG_ALLOW_EMF_SPOOLING) caps &= ~FLONG(GCAPS_DONTJOURNAL);
    di.flGraphicsCaps = caps;
    di.cFonts = 0;
    di.iDitherFormat = BMF_24BPP;
    di.cxDither = di.cyDither = 0;
    // The instance owns one palette; a repeated call must delete the earlier one before its handle
    // is overwritten, or it would leak.
    if (ppdev->hPalette) EngDeletePalette(ppdev->hPalette);
    ppdev->hPalette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    // On failure pdi is left unwritten and the instance holds no palette.
    if (!ppdev->hPalette) return FALSE;
    di.hpalDefault = ppdev->hPalette;
    if (pdi) std::memcpy(pdi, &di, cjDevInfo < sizeof(di) ? cjDevInfo : sizeof(di));
    return TRUE;
}
