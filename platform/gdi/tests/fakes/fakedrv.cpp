// A printer graphics driver for the engine's tests: it records every call
// it gets, answers from the tests' settings and writes a little into the
// job through the printer handle, as a real driver does.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/export.h"
#include "recorder.h"

namespace {

using gdifake::Cfg;
using gdifake::Log;

// One per successful EnablePDEV, freed by DisablePDEV. Its address goes to the engine both as the
// DHPDEV and as the DHSURF of the device surface.
struct Pdev {
    HANDLE printer;
    HDEV hdev;
    HPALETTE palette;
    HSURF surface;
    DEVMODEW dm;
};

// Gives null for a missing surface and for one without a device. Escape logs that case, while
// StartDoc, SendPage and EndDoc pass the result to Write, which needs a real Pdev.
Pdev* PdevOf(SURFOBJ* pso) { return pso ? reinterpret_cast<Pdev*>(pso->dhpdev) : nullptr; }

// Declared apart from its definition because GCC takes the attribute only on a declaration; with
// it the compiler checks arguments against the format.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // A result longer than 511 characters is cut, not overrun. The limit holds for one call, so
    // text joined with += can grow past it.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Null gives an empty string, and a unit of 128 or above becomes '?', so log lines stay ASCII.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s < 128 ? *s : '?');
    return out;
}

// Sends the text without its terminating null, so successive writes join up in the job.
void Write(Pdev* pdev, const char* text) {
    DWORD written = 0;
    WritePrinter(pdev->printer, const_cast<char*>(text), DWORD(strlen(text)), &written);
}

// The drawing hooks log before they ask this, so a declined call still leaves its line.
bool Declined(ULONG index) { return Cfg().decline.count(index) != 0; }

const char* Complexity(CLIPOBJ* pco) {
    if (!pco) return "none";
    switch (pco->iDComplexity) {
        case DC_TRIVIAL: return "trivial";
        case DC_RECT: return "rect";
        default: return "complex";
    }
}

std::string Rect(const RECTL& r) { return Format("%d,%d,%d,%d", r.left, r.top, r.right, r.bottom); }

std::string ClipText(CLIPOBJ* pco) {
    if (!pco) return "clip=none";
    std::string s = Format("clip=%s", Complexity(pco));
    // Bounds are printed for rect and complex clips, as in "clip=rect 2,0,6,16"; a trivial clip
    // gets only its word.
    if (pco->iDComplexity != DC_TRIVIAL) s += " " + Rect(pco->rclBounds);
    if (pco->iDComplexity == DC_COMPLEX) {
        ULONG n = CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
        s += Format(" n=%u", n);
    }
    return s;
}

// Figures and points, with the first figure's points in whole pixels.
std::string PathText(PATHOBJ* ppo) {
    // Restarts the walk, so the counts cover the whole path even if it was enumerated before.
    PATHOBJ_vEnumStart(ppo);
    PATHDATA pd;
    int figures = 0, points = 0;
    std::string first;
    bool more = true;
    while (more) {
        // The result says whether more records follow, so the last record arrives together with
        // FALSE and must still be counted before the loop ends. An empty record stops the walk.
        more = PATHOBJ_bEnum(ppo, &pd);
        if (!pd.count) break;
        if (pd.flags & PD_BEGINSUBPATH) ++figures;
        points += int(pd.count);
        // The limit of 8 is per record: a longer one adds to the point count but lists no
        // coordinates. Coordinates are 28.4 fixed point, so >> 4 rounds down to whole pixels: 136
        // becomes 8 and -8 becomes -1.
        if (figures == 1 && pd.count <= 8)
            for (ULONG i = 0; i < pd.count; ++i)
                first += Format("%s%d,%d", first.empty() ? "" : " ", pd.pptfx[i].x >> 4, pd.pptfx[i].y >> 4);
        if (figures == 1 && (pd.flags & PD_CLOSEFIGURE)) first += " closed";
    }
    return Format("figs=%d pts=%d [%s]", figures, points, first.c_str());
}

std::string BrushText(BRUSHOBJ* pbo) {
    if (!pbo) return "brush=none";
    // 0xFFFFFFFF in iSolidColor marks a brush that is not one solid colour.
    if (pbo->iSolidColor != 0xFFFFFFFF) return Format("color=%06X", pbo->iSolidColor);
    std::string s = "pattern";
    // Asking for the realisation can make the engine call RealizeBrush from inside this function.
    // Callers build their text before they log it, so the RealizeBrush line comes ahead of the
    // line of the drawing call. This applies to every hook that prints a brush, not just FillPath.
    if (Cfg().realizeInFill) s += BRUSHOBJ_pvGetRbrush(pbo) ? " realized" : " unrealized";
    return s;
}

// ---- Instance ---------------------------------------------------------------

DHPDEV WINAPI EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurf, ULONG cjCaps, ULONG* caps,
                         ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR deviceName, HANDLE printer) {
    // Logged before the failure check, so a refused attempt is recorded too; copies=-1 stands for
    // missing settings.
    Log(Format("EnablePDEV %s copies=%d size=%u/%u", Narrow(deviceName).c_str(), pdm ? pdm->dmCopies : -1,
               cjCaps, cjDevInfo));
    if (Cfg().failEnablePDEV || !pdm) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    // The copy is the driver's own to change.
    pdm->dmCopies = 42;
    GDIINFO g{};
    g.ulVersion = 0x400;
    g.ulTechnology = DT_RASPRINTER;
    // Negative sizes are in micrometres. 203200 is 8 inches, which at 600 dpi gives the 4800
    // columns below; 279400 is 11 inches and gives the 6600 rows.
    g.ulHorzSize = ULONG(-203200);
    g.ulVertSize = ULONG(-279400);
    g.ulHorzRes = 4800;
    g.ulVertRes = 6600;
    g.cBitsPixel = 1;
    g.cPlanes = 1;
    g.ulNumColors = 2;
    g.ulLogPixelsX = g.ulLogPixelsY = 600;
    g.flTextCaps = 0x19F7;
    g.ulAspectX = g.ulAspectY = 600;
    // The diagonal of 600 by 600, about 848.5, cut to a whole number.
    g.ulAspectXY = 848;
    g.xStyleStep = g.yStyleStep = 1;
    g.denStyleStep = 24;
    g.ptlPhysOffset = {100, 120};
    // 5100 is 8.5 inches at 600 dpi. With 100 columns of offset and 4800 printable ones, 200
    // remain on the right.
    g.szlPhysSize = {5100, 6600};
    // Copies no more than the caller's buffer holds, so a shorter GDIINFO is filled only as far as
    // it goes; the DEVINFO below is treated alike.
    std::memcpy(caps, &g, std::min<size_t>(cjCaps, sizeof(g)));
    DEVINFO d{};
    d.flGraphicsCaps = Cfg().graphicsCaps;
    d.iDitherFormat = BMF_24BPP;
    // The settings are copied after dmCopies was changed, so dm holds 42. The surface stays null
    // until EnableSurface.
    auto* pdev = new Pdev{printer, hdev, EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0), nullptr, *pdm};
    d.hpalDefault = pdev->palette;
    std::memcpy(pdi, &d, std::min<size_t>(cjDevInfo, sizeof(d)));
    for (ULONG i = 0; i < cPat; ++i) phsurf[i] = nullptr;
    // Counted only once nothing can fail any more. DisablePDEV takes it back, so the count returns
    // to zero when each device has been disabled.
    ++gdifake::LivePdevs();
    return reinterpret_cast<DHPDEV>(pdev);
}

void WINAPI CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
    Log("CompletePDEV");
    // EnableSurface hands this handle to EngAssociateSurface, so it has to be current by then.
    reinterpret_cast<Pdev*>(dhpdev)->hdev = hdev;
}

// Frees the palette and the Pdev but not the surface. DisableSurface still reads and writes the
// Pdev, so it must run first.
void WINAPI DisablePDEV(DHPDEV dhpdev) {
    Log("DisablePDEV");
    auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
    EngDeletePalette(pdev->palette);
    delete pdev;
    --gdifake::LivePdevs();
}

// Carries nothing over from the old device to the new one; only the configured answer matters.
BOOL WINAPI ResetPDEV(DHPDEV, DHPDEV) {
    Log("ResetPDEV");
    return !Cfg().failResetPDEV;
}

HSURF WINAPI EnableSurface(DHPDEV dhpdev) {
    Log("EnableSurface");
    if (Cfg().failEnableSurface) return nullptr;
    auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
    // Size and format repeat what EnablePDEV reported: 4800 by 6600 at one bit a pixel. Change
    // them together.
    pdev->surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), {4800, 6600}, BMF_1BPP);
    // The hooks setting picks which drawing calls the engine sends to this driver for the surface.
    if (!pdev->surface || !EngAssociateSurface(pdev->surface, pdev->hdev, Cfg().hooks)) return nullptr;
    return pdev->surface;
}

void WINAPI DisableSurface(DHPDEV dhpdev) {
    Log("DisableSurface");
    auto* pdev = reinterpret_cast<Pdev*>(dhpdev);
    EngDeleteSurface(pdev->surface);
    pdev->surface = nullptr;
}

// ---- Document ---------------------------------------------------------------

BOOL WINAPI StartDoc(SURFOBJ* pso, LPWSTR name, DWORD job) {
    Log(Format("StartDoc %s job=%s", Narrow(name).c_str(), job ? "yes" : "no"));
    // Refuses before writing, so a failed StartDoc puts nothing into the job.
    if (Cfg().failStartDoc) return FALSE;
    Write(PdevOf(pso), "DOC;");
    return TRUE;
}

BOOL WINAPI StartPage(SURFOBJ*) {
    Log("StartPage");
    return TRUE;
}

BOOL WINAPI SendPage(SURFOBJ* pso) {
    Log("SendPage");
    Write(PdevOf(pso), "PAGE;");
    return TRUE;
}

BOOL WINAPI EndDoc(SURFOBJ* pso, FLONG fl) {
    Log(Format("EndDoc %s", fl & ED_ABORTDOC ? "abort" : "0"));
    // An aborted document gets no trailer. A finished one of two pages carries
    // "DOC;PAGE;PAGE;END;" from this driver, since StartPage writes nothing.
    if (!(fl & ED_ABORTDOC)) Write(PdevOf(pso), "END;");
    return TRUE;
}

ULONG WINAPI Escape(SURFOBJ* pso, ULONG esc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
    Log(Format("Escape %u in=%u out=%u%s", esc, cjIn, cjOut, PdevOf(pso) ? "" : " nopdev"));
    // "TEST" and its null take five bytes, hence more than four are required.
    if (esc == GETTECHNOLOGY && cjOut > 4) {
        std::memcpy(pvOut, "TEST", 5);
        return 1;
    }
    // Says yes to any support query with at least two bytes of input, without looking at which
    // escape is asked about.
    return esc == QUERYESCSUPPORT && cjIn >= 2 ? 1 : 0;
}

// ---- Drawing ------------------------------------------------------------------

BOOL WINAPI RealizeBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* pxlo, ULONG hatch) {
    // The vector can be null, and then zeros are logged; otherwise its first two entries are read.
    ULONG* v = XLATEOBJ_piVector(pxlo);
    Log(Format("RealizeBrush hatch=%u entries=%06X,%06X", hatch, v ? v[0] : 0, v ? v[1] : 0));
    ++gdifake::Realizations();
    // The 16 bytes belong to the engine. BrushText looks only at whether the pointer is null, not
    // at the contents.
    return BRUSHOBJ_pvAllocRbrush(pbo, 16) != nullptr;
}

BOOL WINAPI StrokePath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL*, LINEATTRS* la,
                       MIX mix) {
    Log(Format("StrokePath %s %s %s style=%u%s mix=%04X", PathText(ppo).c_str(), ClipText(pco).c_str(),
               BrushText(pbo).c_str(), la->cstyle, la->fl & LA_STYLED ? " styled" : "", mix));
    return !Declined(INDEX_DrvStrokePath);
}

BOOL WINAPI FillPath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG options) {
    Log(Format("FillPath %s %s %s mode=%u mix=%04X", PathText(ppo).c_str(), ClipText(pco).c_str(),
               BrushText(pbo).c_str(), options, mix));
    return !Declined(INDEX_DrvFillPath);
}

BOOL WINAPI StrokeAndFillPath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pen, LINEATTRS*,
                              BRUSHOBJ* fill, POINTL*, MIX mix, FLONG options) {
    // C++ leaves the order of evaluating arguments open, so with two pattern brushes and
    // realizeInFill set, either may be realised first.
    Log(Format("StrokeAndFillPath %s %s pen=%s fill=%s mode=%u mix=%04X", PathText(ppo).c_str(),
               ClipText(pco).c_str(), BrushText(pen).c_str(), BrushText(fill).c_str(), options, mix));
    return !Declined(INDEX_DrvStrokeAndFillPath);
}

BOOL WINAPI Paint(SURFOBJ*, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix) {
    Log(Format("Paint %s %s mix=%04X", ClipText(pco).c_str(), BrushText(pbo).c_str(), mix));
    return !Declined(INDEX_DrvPaint);
}

// A mask, when there is one.
std::string MaskText(SURFOBJ* mask, POINTL* org) {
    // The text brings its own leading space, so callers append it directly and no mask leaves no
    // trace. An origin of -1,-1 also stands for a missing one.
    if (!mask) return "";
    return Format(" mask=%dx%d@%d,%d", mask->sizlBitmap.cx, mask->sizlBitmap.cy, org ? org->x : -1, org ? org->y : -1);
}

BOOL WINAPI BitBlt(SURFOBJ*, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ*, RECTL* dst, POINTL* srcOrg,
                   POINTL* maskOrg, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
    // srcOrg is read only when there is a source. The temporary strings live until the whole
    // statement ends, so their c_str() pointers hold through Format.
    Log(Format("BitBlt %s src=%s %s %s rop=%04X%s", Rect(*dst).c_str(),
               src ? Format("%dx%d@%d,%d", src->sizlBitmap.cx, src->sizlBitmap.cy, srcOrg->x, srcOrg->y).c_str()
                   : "none",
               ClipText(pco).c_str(), BrushText(pbo).c_str(), rop4, MaskText(mask, maskOrg).c_str()));
    return !Declined(INDEX_DrvBitBlt);
}

BOOL WINAPI CopyBits(SURFOBJ*, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* dst, POINTL* srcOrg) {
    // Without a vector the line shows what 0 and 0xFFFFFF translate to instead of the first two
    // entries.
    ULONG* v = XLATEOBJ_piVector(pxlo);
    Log(Format("CopyBits %s src=%dx%d@%d,%d fmt=%u %s xlate=%06X,%06X", Rect(*dst).c_str(), src->sizlBitmap.cx,
               src->sizlBitmap.cy, srcOrg->x, srcOrg->y, src->iBitmapFormat, ClipText(pco).c_str(),
               v ? v[0] : XLATEOBJ_iXlate(pxlo, 0), v ? v[1] : XLATEOBJ_iXlate(pxlo, 0xFFFFFF)));
    return !Declined(INDEX_DrvCopyBits);
}

BOOL WINAPI StretchBlt(SURFOBJ*, SURFOBJ* src, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                       RECTL* dst, RECTL* srcRect, POINTL*, ULONG mode) {
    // Both rectangles are printed as received, without ordering their edges.
    Log(Format("StretchBlt %s from %s fmt=%u %s mode=%u", Rect(*dst).c_str(), Rect(*srcRect).c_str(),
               src->iBitmapFormat, ClipText(pco).c_str(), mode));
    return !Declined(INDEX_DrvStretchBlt);
}

BOOL WINAPI StretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                          RECTL* dst, RECTL* srcRect, POINTL* maskOrg, ULONG mode, BRUSHOBJ*, DWORD rop4) {
    Log(Format("StretchBltROP %s from %s %s rop=%04X%s", Rect(*dst).c_str(), Rect(*srcRect).c_str(),
               ClipText(pco).c_str(), rop4, MaskText(mask, maskOrg).c_str()));
    return !Declined(INDEX_DrvStretchBltROP);
}

// Glyph positions and, for the first glyph, its bitmap and ink (set bits).
BOOL WINAPI TextOut(SURFOBJ*, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque,
                    BRUSHOBJ* fore, BRUSHOBJ*, POINTL*, MIX mix) {
    std::string line = Format("TextOut n=%u", pstro->cGlyphs);
    ULONG c = 0;
    GLYPHPOS* pos = nullptr;
    STROBJ_vEnumStart(pstro);
    // Only the first batch is read: c counts its glyphs, while n= above is the count for the whole
    // string. At most three positions are listed.
    STROBJ_bEnum(pstro, &c, &pos);
    for (ULONG i = 0; i < c && i < 3; ++i) line += Format(" %d,%d", pos[i].ptl.x, pos[i].ptl.y);
    if (c) {
        HGLYPH hg = pos[0].hg;
        GLYPHDATA* gd = nullptr;
        if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1) {
            GLYPHBITS* gb = gd->gdf.pgb;
            int ink = 0;
            // Rows are one bit a pixel, padded to whole bytes: a glyph 10 wide takes (10 + 7) / 8
            // = 2 bytes a row.
            LONG row = (gb->sizlBitmap.cx + 7) / 8;
            for (LONG b = 0; b < row * gb->sizlBitmap.cy; ++b) ink += __builtin_popcount(gb->aj[b]);
            line += Format(" glyph=%dx%d ink=%s", gb->sizlBitmap.cx, gb->sizlBitmap.cy, ink > 0 ? "yes" : "no");
        }
    }
    line += Format(" opaque=%s %s %s mix=%04X", opaque ? Rect(*opaque).c_str() : "none", ClipText(pco).c_str(),
                   BrushText(fore).c_str(), mix);
    // The extra rectangles, up to the all-zero one.
    for (const RECTL* r = extra; r && (r->left || r->top || r->right || r->bottom); ++r)
        line += Format(" extra=%s", Rect(*r).c_str());
    line += Format(" accel=%X", unsigned(pstro->flAccel));
    Log(line);
    return !Declined(INDEX_DrvTextOut);
}

// Unlike the other entries in the table, this one leaves no line in the log.
ULONG WINAPI GetGlyphMode(DHPDEV, FONTOBJ*) { return Cfg().glyphMode; }

// Going through void (*)() avoids GCC's warning about casts between unlike function types. The
// caller must cast back to the exact signature before calling.
template <class F>
PFN Entry(F f) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

// Entry erases the signatures, so the compiler cannot notice an index paired with the wrong
// function. The table is static because the engine receives a pointer to it that outlives
// DrvEnableDriver.
DRVFN g_table[] = {
    {INDEX_DrvEnablePDEV, Entry(&EnablePDEV)},       {INDEX_DrvResetPDEV, Entry(&ResetPDEV)},
    {INDEX_DrvCompletePDEV, Entry(&CompletePDEV)},   {INDEX_DrvDisablePDEV, Entry(&DisablePDEV)},
    {INDEX_DrvEnableSurface, Entry(&EnableSurface)}, {INDEX_DrvDisableSurface, Entry(&DisableSurface)},
    {INDEX_DrvStartDoc, Entry(&StartDoc)},           {INDEX_DrvStartPage, Entry(&StartPage)},
    {INDEX_DrvSendPage, Entry(&SendPage)},           {INDEX_DrvEndDoc, Entry(&EndDoc)},
    {INDEX_DrvEscape, Entry(&Escape)},               {INDEX_DrvRealizeBrush, Entry(&RealizeBrush)},
    {INDEX_DrvStrokePath, Entry(&StrokePath)},       {INDEX_DrvFillPath, Entry(&FillPath)},
    {INDEX_DrvStrokeAndFillPath, Entry(&StrokeAndFillPath)},
    {INDEX_DrvPaint, Entry(&Paint)},                 {INDEX_DrvBitBlt, Entry(&BitBlt)},
    {INDEX_DrvCopyBits, Entry(&CopyBits)},           {INDEX_DrvStretchBlt, Entry(&StretchBlt)},
    {INDEX_DrvStretchBltROP, Entry(&StretchBltROP)}, {INDEX_DrvTextOut, Entry(&TextOut)},
    {INDEX_DrvGetGlyphMode, Entry(&GetGlyphMode)},
};

}  // namespace

KORV_EXPORT BOOL WINAPI DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) {
    // The answer is one four-byte DWORD, so a smaller buffer is refused before the write; needed
    // may be null.
    if (mode != DRVQUERY_USERMODE || !buffer || size < 4) return FALSE;
    *static_cast<DWORD*>(buffer) = 1;
    if (needed) *needed = 4;
    return TRUE;
}

KORV_EXPORT BOOL WINAPI DrvEnableDriver(ULONG version, ULONG cj, DRVENABLEDATA* ded) {
    Log("EnableDriver");
    // A structure shorter than DRVENABLEDATA is refused, as the assignments below would write past
    // its end.
    if (Cfg().failEnableDriver || cj < sizeof(DRVENABLEDATA)) return SetLastError(ERROR_BAD_DRIVER_LEVEL), FALSE;
    ded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
    // Taken from the array itself, so a new table row needs no count changed.
    ded->c = sizeof(g_table) / sizeof(g_table[0]);
    ded->pdrvfn = g_table;
    return TRUE;
}

KORV_EXPORT void WINAPI DrvDisableDriver() { Log("DisableDriver"); }
