// Brushes into 32 x 32 patterns: grey levels of solid colours, hatch and
// pattern brushes mixed from the halftone data entry's grey patterns.
#include "brush.h"

#include <algorithm>
#include <cstring>

#include "drv_entries.h"
#include "lines.h"
#include "pdev.h"

namespace {

constexpr ULONG kWhite = 0xFFFFFF;
constexpr ULONG kNotSolid = 0xFFFFFFFF;

LONG Clamp(LONG v, LONG lo, LONG hi) { return std::min(hi, std::max(lo, v)); }

bool Is600(const DRAW_CONTEXT& ctx) { return ctx.wResolution == 600; }

WORD GreyId(const DRAW_CONTEXT& ctx, LONG whiteness /* 0..256 */) {
    return Is600(ctx) ? static_cast<WORD>(BRUSH_ID_GREY600 + (256 - whiteness))
                      : static_cast<WORD>(BRUSH_ID_GREY300 + (64 - whiteness / 4));
}

LONG Luminance(LONG r, LONG g, LONG b) { return (r * 30 + g * 59 + b * 11) / 100; }

// Reads bits of a bitmap surface only when its format and size allow it.
bool Readable(const SURFOBJ* pso, ULONG format, LONG minW, LONG minH) {
    return pso && pso->iType == STYPE_BITMAP && pso->iBitmapFormat == format && pso->pvScan0 &&
           pso->sizlBitmap.cx >= minW && pso->sizlBitmap.cy >= minH;
}

const BYTE* Row(const SURFOBJ* pso, LONG y) {
    return static_cast<const BYTE*>(pso->pvScan0) + static_cast<ptrdiff_t>(y) * pso->lDelta;
}

// Colour-table entry i of a translation, 0 (black) when it has none.
ULONG XlateEntry(XLATEOBJ* pxlo, ULONG i) {
    if (!pxlo || !(pxlo->flXlate & XO_TABLE) || pxlo->cEntries <= i) return 0;
    const ULONG* table = XLATEOBJ_piVector(pxlo);
    return table ? table[i] : 0;
}

bool TrivialXlate(const XLATEOBJ* pxlo) { return !pxlo || (pxlo->flXlate & XO_TRIVIAL); }

// An 8 x 8 mask (one byte a row) turned a quarter like the page's
// coordinates on a landscape-used sheet: row r, column c goes to row 7 - c,
// column r.
void TurnMask(BYTE mask[8]) {
    BYTE out[8] = {};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (mask[r] & (0x80 >> c)) out[7 - c] |= static_cast<BYTE>(0x80 >> r);
    std::memcpy(mask, out, 8);
}

void Expand8x8(const BYTE mask[8], BYTE out[128]) {
    for (int row = 0; row < 32; ++row) std::memset(out + row * 4, mask[row % 8], 4);
}

// Pattern = (mask AND ink pattern) OR (NOT mask AND space pattern).
void Mix(const BYTE* mask, const BYTE* ink, const BYTE* space, BYTE* out) {
    for (int i = 0; i < 128; ++i) out[i] = static_cast<BYTE>((mask[i] & ink[i]) | (~mask[i] & space[i]));
}

// Which colour-table index the engine's hatch cell uses for the hatch lines:
// the lines are the cell's minority pixels. Without a readable cell the
// lines take index 1.
}  // namespace

SHORT MulDiv16Round(SHORT a, SHORT b, SHORT c) {
    const LONG product = static_cast<LONG>(a) * b;
    const LONG sign = product < 0 ? -1 : 1;
    if (c == 0) return static_cast<SHORT>(32767 * sign);
    const LONG half = (c < 0 ? -c : c) / 2;
    const LONG q = (product + sign * half) / c;
    if (q < -32768 || q > 32767) return static_cast<SHORT>(32767 * sign);
    return static_cast<SHORT>(q);
}

BYTE GetColourChannel(ULONG colour, int channel) {
    // White keeps its channels: a white colour must not turn black.
    switch (channel) {
    case 1: return static_cast<BYTE>(colour);
    case 2: return static_cast<BYTE>(colour >> 8);
    case 3: return static_cast<BYTE>(colour >> 16);
    default: return 0;
    }
}

WORD HalftoneRecordIndex(WORD id) {
    const WORD v = static_cast<WORD>(id | 0x8000);
    if (v >= 0x8000 && v <= 0x8005) return static_cast<WORD>(v - 0x8000 + 1);
    if (v >= 0x8100 && v <= 0x8140) return static_cast<WORD>(v - 0x8100 + 7);
    if (v >= 0x8300 && v <= 0x8400) return static_cast<WORD>(v - 0x8300 + 7);
    return 0;
}

const BYTE* HalftonePattern(const DRAW_CONTEXT& ctx, DWORD record) {
    if (!ctx.pHalftone || record == 0) return nullptr;
    const size_t end = static_cast<size_t>(record + 1) * kHalftoneRecordBytes;
    if (end > ctx.cbHalftone) return nullptr;
    return ctx.pHalftone + static_cast<size_t>(record) * kHalftoneRecordBytes + 6;
}

WORD SolidGreyId(const DRAW_CONTEXT& ctx, ULONG colour) {
    if ((colour & kWhite) == kWhite) return GreyId(ctx, 256);
    const LONG b256 = ctx.wBrightness256;
    LONG g = Luminance(GetColourChannel(colour, 1), GetColourChannel(colour, 2), GetColourChannel(colour, 3));
    g = Clamp(g + 2 * b256 - 256, 0, 255);
    const LONG c = ctx.wContrast;
    if (c != 50) {
        const LONG pivot = Clamp(2 * b256 - 128, 0, 255);
        if (c == 100) {
            const LONG threshold = b256 == 0 ? 0 : static_cast<BYTE>(b256 - 1);
            if (!(g == 255 && threshold == 255)) g = g > threshold ? 255 : 0;
        } else {
            const LONG k = c <= 50 ? c : MulDiv16Round(50, 50, static_cast<SHORT>(100 - c));
            if (g > pivot)
                g = std::min<LONG>(255, pivot + MulDiv16Round(static_cast<SHORT>(g - pivot), static_cast<SHORT>(k), 50));
            else
                g = std::max<LONG>(0, pivot - MulDiv16Round(static_cast<SHORT>(pivot - g), static_cast<SHORT>(k), 50));
        }
    }
    return GreyId(ctx, g == 255 ? 256 : g);
}

WORD SolidPenGreyId(const DRAW_CONTEXT& ctx, ULONG colour) {
    if ((colour & kWhite) == kWhite) return GreyId(ctx, 256);
    return GreyId(ctx, Luminance(GetColourChannel(colour, 1), GetColourChannel(colour, 2), GetColourChannel(colour, 3)));
}

BOOL SolidBrushGrey(const DRAW_CONTEXT& ctx, ULONG colour, REALIZED_BRUSH* out) {
    if (!out) return FALSE;
    std::memset(out, 0, sizeof *out);
    out->wId = SolidGreyId(ctx, colour);
    out->dwTwo1 = out->dwTwo2 = 2;
    out->dwSheetSerial = ctx.wSheetSerial;
    return TRUE;
}

LONG PatternColourGrey(const DRAW_CONTEXT& ctx, ULONG colour) {
    const LONG u = 2 * ctx.wBrightness256 - 256;
    const LONG r = Clamp(GetColourChannel(colour, 1) + u, 0, 255);
    const LONG g = Clamp(GetColourChannel(colour, 2) + u, 0, 255);
    const LONG b = Clamp(GetColourChannel(colour, 3) + u, 0, 255);
    return Luminance(r, g, b) + (r == 255 ? 1 : 0);
}

DWORD PatternGreyRecord(const DRAW_CONTEXT& ctx, LONG grey) {
    grey = Clamp(grey, 0, 256);
    return Is600(ctx) ? static_cast<DWORD>(263 - grey) : static_cast<DWORD>(71 - grey / 4);
}

WORD HatchId(const DRAW_CONTEXT& ctx, ULONG hatch) {
    static constexpr WORD kTurned[6] = {1, 0, 3, 2, 4, 5};
    const ULONG style = hatch < 6 ? hatch : 0;
    return static_cast<WORD>(BRUSH_ID_HATCH + (ctx.bSheetLandscape ? kTurned[style] : style));
}

BOOL RealizeBrushPattern(const DRAW_CONTEXT& ctx, ULONG iHatch, SURFOBJ* psoPattern, XLATEOBJ* pxlo,
                         REALIZED_BRUSH* out) {
    std::memset(out, 0, sizeof *out);
    out->dwTwo1 = out->dwTwo2 = 2;
    out->dwHatch = iHatch;
    out->dwSheetSerial = ctx.wSheetSerial;

    if (iHatch < HS_DDI_MAX) {
        out->wId = HatchId(ctx, iHatch);
        const BYTE* mask = HalftonePattern(ctx, HalftoneRecordIndex(out->wId));
        // The engine's translation of a hatch: entry 1 the lines, entry 0
        // the spaces between them, which stay white when the background is
        // left alone (transparent mode).
        const LONG lineGrey = PatternColourGrey(ctx, XlateEntry(pxlo, 1));
        const LONG spaceGrey = ctx.bBackgroundRop == 0xAA ? 256 : PatternColourGrey(ctx, XlateEntry(pxlo, 0));
        const BYTE* ink = HalftonePattern(ctx, PatternGreyRecord(ctx, lineGrey));
        const BYTE* space = HalftonePattern(ctx, PatternGreyRecord(ctx, spaceGrey));
        if (!mask || !ink || !space) return FALSE;
        Mix(mask, ink, space, out->abPattern);
        return TRUE;
    }

    out->wId = BRUSH_ID_PATTERN;
    BYTE mask[8] = {};
    bool colourPattern = false;
    const bool colour8x8 = Readable(psoPattern, BMF_24BPP, 8, 8) && psoPattern->sizlBitmap.cx == 8 &&
                           psoPattern->sizlBitmap.cy == 8;
    if (colour8x8 && TrivialXlate(pxlo)) {
        // A colour pattern in the device's colours is thresholded at the
        // brightness: no colour mixing.
        colourPattern = true;
        for (LONG y = 0; y < 8; ++y) {
            const BYTE* row = Row(psoPattern, y);
            for (LONG x = 0; x < 8; ++x) {
                const BYTE* px = row + x * 3;
                const ULONG colour = px[2] | (px[1] << 8) | (static_cast<ULONG>(px[0]) << 16);
                if (PatternColourGrey(ctx, colour) < ctx.wBrightness256) mask[y] |= static_cast<BYTE>(0x80 >> x);
            }
        }
    } else if (colour8x8 || Readable(psoPattern, BMF_1BPP, 8, 8)) {
        // Otherwise the pattern is taken as a monochrome one: the first byte
        // of each of its first 8 rows is the mask.
        for (LONG y = 0; y < 8; ++y) mask[y] = Row(psoPattern, y)[0];
    } else {
        return FALSE;
    }
    if (ctx.bSheetLandscape) TurnMask(mask);
    BYTE wide[128];
    Expand8x8(mask, wide);
    if (colourPattern) {
        std::memcpy(out->abPattern, wide, sizeof wide);
        return TRUE;
    }
    const BYTE* ink = HalftonePattern(ctx, PatternGreyRecord(ctx, PatternColourGrey(ctx, XlateEntry(pxlo, 1))));
    const BYTE* space = HalftonePattern(ctx, PatternGreyRecord(ctx, PatternColourGrey(ctx, XlateEntry(pxlo, 0))));
    if (!ink || !space) return FALSE;
    Mix(wide, ink, space, out->abPattern);
    return TRUE;
}

namespace {

// A grey id as the renderer draws it, without a resource table: only the
// built-in white and black exist.
WORD ResolveWithoutStore(WORD id) {
    if (id == 0x8300 || id == RPL_PATTERN_WHITE) return RPL_PATTERN_WHITE;
    return RPL_PATTERN_BLACK;
}

WORD Resolve(const DRAW_CONTEXT& ctx, WORD id) {
    if (!ctx.resources) return ResolveWithoutStore(id);
    const WORD resolved = ctx.resources->GetBuiltinPattern(id);
    return resolved ? resolved : RPL_PATTERN_BLACK;
}

}  // namespace

WORD GetBrushResource(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo) {
    if (!pbo) return RPL_PATTERN_BLACK;
    if (pbo->iSolidColor == kNotSolid) {
        auto* realized = static_cast<REALIZED_BRUSH*>(BRUSHOBJ_pvGetRbrush(pbo));
        if (!realized) return BRUSH_ID_FAILED;
        if (realized->wId < 0x8006) {
            const WORD id = ctx.resources ? ctx.resources->AddPattern(realized->abPattern) : 0;
            return id ? id : RPL_PATTERN_BLACK;
        }
        return Resolve(ctx, realized->wId);
    }
    REALIZED_BRUSH solid;
    SolidBrushGrey(ctx, pbo->iSolidColor, &solid);
    return Resolve(ctx, solid.wId);
}

WORD GetPenResource(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo) {
    if (!pbo || pbo->iSolidColor == kNotSolid) return RPL_PATTERN_BLACK;
    return Resolve(ctx, SolidPenGreyId(ctx, pbo->iSolidColor));
}

BOOL WINAPI DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo,
                            ULONG iHatch) {
    PDEV* ppdev = PdevFromSurface(psoTarget);
    if (!ppdev) return FALSE;
    DrawingSession session(ppdev);
    auto* realized = static_cast<REALIZED_BRUSH*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(REALIZED_BRUSH)));
    if (!realized) return FALSE;
    return RealizeBrushPattern(session.ctx, iHatch, psoPattern, pxlo, realized);
}
