// The engine's blit services. On engine bitmaps they run the software
// raster. On a driver's device surface, which the engine cannot draw on,
// the work is done in a 1-bit temporary bitmap of the visible rectangle
// (colour halftoned by an ordered dither, set bits white) that goes back to
// the driver through DrvCopyBits with a black-and-white translation, or
// through DrvBitBlt when a raster operation is left to apply.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine.h"
#include "rop3.h"

namespace gdi::eng {

namespace {

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

RECTL Ordered(const RECTL& r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

RECTL Cut(const RECTL& a, const RECTL& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// An engine bitmap that lives as long as the object, rows top-down.
class TempBitmap {
public:
    TempBitmap(LONG cx, LONG cy, ULONG format) {
        HBITMAP h = EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
        if (!h) return;
        hsurf_ = reinterpret_cast<HSURF>(h);
        surface_ = LookupSurface(hsurf_);
    }
    ~TempBitmap() {
        if (hsurf_) EngDeleteSurface(hsurf_);
    }
    TempBitmap(const TempBitmap&) = delete;
    TempBitmap& operator=(const TempBitmap&) = delete;
    SURFOBJ* get() { return surface_ ? &surface_->so : nullptr; }

private:
    HSURF hsurf_ = nullptr;
    std::shared_ptr<Surface> surface_;
};

// What a clip object lets through: everything (no rectangles and `all`),
// or its rectangles (none at all: nothing is visible).
struct ClipRects {
    bool all = true;
    std::vector<RECTL> rects;
    RECTL bounds{};
};

std::optional<ClipRects> ReadClip(CLIPOBJ* pco) {
    ClipRects out;
    if (!pco || pco->iDComplexity == DC_TRIVIAL) return out;
    out.all = false;
    out.bounds = pco->rclBounds;
    if (pco->iDComplexity == DC_RECT) {
        if (!Empty(pco->rclBounds)) out.rects.push_back(pco->rclBounds);
        return out;
    }
    if (pco->iDComplexity != DC_COMPLEX) return std::nullopt;
    // A complex clip is only known to the engine that made it.
    ClipObj* clip = LookupClip(pco);
    if (!clip) return std::nullopt;
    out.rects = clip->visible().Rects();
    return out;
}

// The part of rect (ordered) that the clip and the surface let through.
RECTL Visible(const RECTL& rect, const ClipRects& clip, const SURFOBJ& so) {
    RECTL r = Cut(Ordered(rect), {0, 0, so.sizlBitmap.cx, so.sizlBitmap.cy});
    if (!clip.all) r = Cut(r, clip.bounds);
    return r;
}

// ---- Colours ---------------------------------------------------------------

// Through a translation object the caller made or the engine made; a
// table is read within its entries.
raster::Translate Through(XLATEOBJ* pxlo) {
    if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return {};
    if (pxlo->flXlate & XO_TABLE) {
        const ULONG* table = pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo);
        std::vector<ULONG> copy;
        if (table) copy.assign(table, table + pxlo->cEntries);
        return [copy = std::move(copy)](ULONG v) { return v < copy.size() ? copy[v] : 0; };
    }
    return [pxlo](ULONG v) { return XLATEOBJ_iXlate(pxlo, v); };
}

ULONG Grey(ULONG rgb) {
    return ((rgb & 0xFF) * 30 + ((rgb >> 8) & 0xFF) * 59 + ((rgb >> 16) & 0xFF) * 11) / 100;
}

// A source pixel as 0x00BBGGRR: through the caller's translation, which
// gives device colours (RGB for the devices the engine serves), else from
// the pixel's own format (DIB layout; indexed pixels as a grey ramp).
raster::Translate SourceToRgb(const SURFOBJ& src, XLATEOBJ* pxlo) {
    if (pxlo && !(pxlo->flXlate & XO_TRIVIAL)) return Through(pxlo);
    switch (raster::FormatBits(src.iBitmapFormat)) {
    case 1:
        return [](ULONG v) { return v ? 0xFFFFFFu : 0u; };
    case 4:
    case 8: {
        const ULONG top = src.iBitmapFormat == BMF_4BPP ? 15 : 255;
        return [top](ULONG v) {
            const ULONG g = std::min(v, top) * 255 / top;
            return g | g << 8 | g << 16;
        };
    }
    case 16:
        return [](ULONG v) {
            const ULONG r = ((v >> 10) & 31) * 255 / 31, g = ((v >> 5) & 31) * 255 / 31, b = (v & 31) * 255 / 31;
            return r | g << 8 | b << 16;
        };
    default:  // blue | green << 8 | red << 16
        return [](ULONG v) { return ((v >> 16) & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16; };
    }
}

// 0x00BBGGRR as a pixel of a 32-bit bitmap, and back.
ULONG RgbToPixel32(ULONG rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }
ULONG Pixel32ToRgb(ULONG v) { return RgbToPixel32(v); }

// A colour of the device (RGB) as a bit of a 1-bit temporary: 1 white.
ULONG RgbToBit(ULONG rgb) { return Grey(rgb) >= 128 ? 1 : 0; }

// 0x00BBGGRR as a value of an engine bitmap of the format; empty when the
// engine does not know the format's colours.
raster::Translate RgbTo(ULONG format) {
    switch (format) {
    case BMF_1BPP:
        return RgbToBit;
    case BMF_16BPP:
        return [](ULONG rgb) {
            return ((rgb & 0xFF) >> 3) << 10 | (((rgb >> 8) & 0xFF) >> 3) << 5 | ((rgb >> 16) & 0xFF) >> 3;
        };
    case BMF_24BPP:
    case BMF_32BPP:
        return RgbToPixel32;
    default:
        return {};
    }
}

// ---- Halftoning -------------------------------------------------------------

// Thresholds of an 8 x 8 ordered dither (0 .. 63).
constexpr BYTE kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

raster::StretchMode ModeOf(ULONG iMode) {
    switch (iMode) {
    case BLACKONWHITE: return raster::StretchMode::And;
    case WHITEONBLACK: return raster::StretchMode::Or;
    case COLORONCOLOR: return raster::StretchMode::Nearest;
    default: return raster::StretchMode::Average;
    }
}

// The source rectangle scaled onto dstRect (device coordinates, either
// rectangle may be inverted to mirror) and dithered into a 1-bit bitmap
// covering `visible`; the dither is anchored at the halftone origin. False
// when memory runs out or the source cannot be read.
bool HalftoneToMono(SURFOBJ& src, XLATEOBJ* pxlo, const RECTL& dstRect, const RECTL& srcRect, const RECTL& visible,
                    ULONG iMode, const POINTL& htOrigin, TempBitmap& out) {
    const LONG w = visible.right - visible.left, h = visible.bottom - visible.top;
    TempBitmap colour(w, h, BMF_32BPP);
    SURFOBJ* rgb = colour.get();
    SURFOBJ* mono = out.get();
    if (!rgb || !mono) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    raster::StretchSource s;
    s.so = &src;
    s.rect = srcRect;
    s.toRgb = SourceToRgb(src, pxlo);
    s.fromRgb = RgbToPixel32;
    s.translate = [toRgb = s.toRgb](ULONG v) { return RgbToPixel32(toRgb(v)); };
    const RECTL shifted{dstRect.left - visible.left, dstRect.top - visible.top, dstRect.right - visible.left,
                        dstRect.bottom - visible.top};
    if (!raster::StretchBlt(*rgb, shifted, {}, s, nullptr, nullptr, 0xCCCC, ModeOf(iMode)))
        return Fail(ERROR_INVALID_PARAMETER);
    for (LONG y = 0; y < h; ++y) {
        const LONG ty = (((visible.top + y - htOrigin.y) % 8) + 8) % 8;
        for (LONG x = 0; x < w; ++x) {
            const LONG tx = (((visible.left + x - htOrigin.x) % 8) + 8) % 8;
            const ULONG grey = Grey(Pixel32ToRgb(raster::ReadPixel(*rgb, x, y)));
            // Grey 255 is always white, 0 always black.
            raster::WritePixel(*mono, x, y, grey * 64 >= 255u * kBayer[ty][tx] + 128 ? 1 : 0);
        }
    }
    return true;
}

// ---- Brushes -------------------------------------------------------------------

// The brush as the raster's pattern. A solid colour is a destination value
// already, unless solidIsRgb (a device's colour drawn in a temporary);
// pattern colours become destination values through toDest. False when
// the brush cannot be painted here (toDest empty: colours unknown).
bool PatternOf(BRUSHOBJ* pbo, const POINTL* origin, const raster::Translate& toDest, bool solidIsRgb,
               raster::Pattern& out) {
    if (origin) out.origin = *origin;
    if (!pbo) return true;  // reads as 0
    if (pbo->iSolidColor != 0xFFFFFFFF) {
        out.solid = solidIsRgb && toDest ? toDest(pbo->iSolidColor) : pbo->iSolidColor;
        return true;
    }
    BrushObj* brush = LookupBrush(pbo);
    if (!brush || !brush->brush() || !brush->brush()->pattern || !toDest) return Fail(ERROR_NOT_SUPPORTED);
    const EngBrush& b = *brush->brush();
    const EngBrush::Key& key = brush->key();
    const ULONG back = key.opaque ? key.back : 0xFFFFFF;
    out.so = &b.pattern->so;
    if (b.kind == EngBrush::Kind::Hatch) {
        out.translate = [toDest, fore = key.fore, back](ULONG v) { return toDest(v ? fore : back); };
    } else if (b.pattern->so.iBitmapFormat == BMF_1BPP && !b.patternPalette) {
        out.translate = [toDest, fore = key.fore, back](ULONG v) { return toDest(v ? back : fore); };
    } else if (b.patternPalette) {
        out.translate = [toDest, pal = b.patternPalette](ULONG v) { return toDest(PaletteToRgb(*pal, v)); };
    } else {
        out.translate = [toDest, toRgb = SourceToRgb(b.pattern->so, nullptr)](ULONG v) { return toDest(toRgb(v)); };
    }
    return true;
}

// ---- Devices ---------------------------------------------------------------------

std::shared_ptr<Device> DeviceOf(const SURFOBJ* so) {
    return so && so->iType != STYPE_BITMAP ? LookupDevice(so->hdev) : nullptr;
}

// The driver's DrvCopyBits: the only way bits reach or leave its surface.
bool DeviceCopy(const Device& device, SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL rect,
                POINTL from) {
    auto copy = device.Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    if (!copy) return Fail(ERROR_NOT_SUPPORTED);
    return copy(dst, src, pco, pxlo, &rect, &from);
}

// A 1-bit temporary of the device's visible rectangle handed to the
// driver: set bits white, through the clip.
bool SendMono(const Device& device, SURFOBJ* pso, SURFOBJ* mono, CLIPOBJ* pco, const RECTL& visible) {
    XlateObj blackWhite(std::vector<ULONG>{0x000000, 0xFFFFFF});
    return DeviceCopy(device, pso, mono, pco, blackWhite.get(), visible, {0, 0});
}

bool IsMonoDevice(const SURFOBJ* so) { return so->iBitmapFormat == BMF_1BPP; }

bool Unscaled(const RECTL& d, const RECTL& s) {
    return d.right - d.left == s.right - s.left && d.bottom - d.top == s.bottom - s.top;
}

// EngBitBlt onto a device surface: the visible rectangle is read back from
// the driver (only when the operation reads the destination; a printer
// gives white), drawn in a 1-bit temporary and copied back.
bool BitBltOnDevice(const Device& device, SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    const RECTL& rect, const POINTL* srcPt, const POINTL* maskPt, BRUSHOBJ* pbo,
                    const POINTL* brushOrg, ROP4 rop4, const ClipRects& clip) {
    if (!IsMonoDevice(trg)) return Fail(ERROR_NOT_SUPPORTED);
    const RECTL v = Visible(rect, clip, *trg);
    if (Empty(v) || (!clip.all && clip.rects.empty())) return true;
    const LONG w = v.right - v.left, h = v.bottom - v.top;
    const RECTL r = Ordered(rect);
    TempBitmap temp(w, h, BMF_1BPP);
    if (!temp.get()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    SURFOBJ& t = *temp.get();
    std::memset(t.pvBits, 0xFF, t.cjBits);  // white
    const BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
    if (raster::ReadsDest(fore) || raster::ReadsDest(back)) {
        if (!DeviceCopy(device, &t, trg, nullptr, nullptr, {0, 0, w, h}, {v.left, v.top})) return false;
    }
    // The source as black and white dots: colour halftoned, 1-bit sources
    // by the colours of their two values.
    std::optional<TempBitmap> dots;
    raster::Source source;
    if (raster::Rop4ReadsSource(rop4)) {
        if (!src || !srcPt) return Fail(ERROR_INVALID_PARAMETER);
        const POINTL at{srcPt->x + v.left - r.left, srcPt->y + v.top - r.top};
        if (raster::FormatBits(src->iBitmapFormat) == 1) {
            source.so = src;
            source.origin = at;
            source.translate = [toRgb = SourceToRgb(*src, pxlo)](ULONG value) { return RgbToBit(toRgb(value)); };
        } else {
            dots.emplace(w, h, BMF_1BPP);
            if (!HalftoneToMono(*src, pxlo, {0, 0, w, h}, {at.x, at.y, at.x + w, at.y + h}, {0, 0, w, h}, HALFTONE,
                                {-v.left, -v.top}, *dots))
                return false;
            source.so = dots->get();
        }
    }
    raster::Mask m;
    if (mask) {
        m.so = mask;
        if (maskPt) m.origin = {maskPt->x + v.left - r.left, maskPt->y + v.top - r.top};
    }
    raster::Pattern pattern;
    const POINTL org{(brushOrg ? brushOrg->x : 0) - v.left, (brushOrg ? brushOrg->y : 0) - v.top};
    if (!PatternOf(pbo, &org, RgbToBit, true, pattern)) return false;
    if (!raster::Blt(t, {0, 0, w, h}, {}, source.so ? &source : nullptr, mask ? &m : nullptr, &pattern, rop4))
        return Fail(ERROR_INVALID_PARAMETER);
    return SendMono(device, trg, &t, pco, v);
}

}  // namespace

}  // namespace gdi::eng

using namespace gdi::eng;
namespace raster = gdi::raster;

extern "C" {

BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4) {
    if (!psoTrg || !prclTrg) return Fail(ERROR_INVALID_PARAMETER);
    auto clip = ReadClip(pco);
    if (!clip) return Fail(ERROR_INVALID_PARAMETER);
    if (auto device = DeviceOf(psoTrg))
        return BitBltOnDevice(*device, psoTrg, psoSrc, psoMask, pco, pxlo, *prclTrg, pptlSrc, pptlMask, pbo,
                              pptlBrush, rop4, *clip);
    if (psoTrg->iType != STYPE_BITMAP || !raster::Drawable(*psoTrg)) return Fail(ERROR_INVALID_PARAMETER);
    if (!clip->all && clip->rects.empty()) return TRUE;
    raster::Source source;
    std::optional<TempBitmap> readBack;
    if (raster::Rop4ReadsSource(rop4)) {
        if (!psoSrc || !pptlSrc) return Fail(ERROR_INVALID_PARAMETER);
        source.so = psoSrc;
        source.origin = *pptlSrc;
        source.translate = Through(pxlo);
        if (auto device = DeviceOf(psoSrc)) {
            // Reading a device surface: the driver copies it out first.
            const RECTL r = Ordered(*prclTrg);
            readBack.emplace(r.right - r.left, r.bottom - r.top, psoTrg->iBitmapFormat);
            if (!readBack->get()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            if (!DeviceCopy(*device, readBack->get(), psoSrc, nullptr, nullptr,
                            {0, 0, r.right - r.left, r.bottom - r.top}, *pptlSrc))
                return FALSE;
            source.so = readBack->get();
            source.origin = {0, 0};
            source.translate = {};
        } else if (psoSrc->iType != STYPE_BITMAP) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }
    raster::Mask m;
    if (psoMask) {
        m.so = psoMask;
        if (pptlMask) m.origin = *pptlMask;
    }
    raster::Pattern pattern;
    if (!PatternOf(pbo, pptlBrush, RgbTo(psoTrg->iBitmapFormat), false, pattern)) return FALSE;
    if (!raster::Blt(*psoTrg, *prclTrg, clip->rects, source.so ? &source : nullptr, psoMask ? &m : nullptr, &pattern,
                     rop4))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc) {
    if (!psoDest || !psoSrc || !prclDest || !pptlSrc) return Fail(ERROR_INVALID_PARAMETER);
    // Bits reach or leave a device surface only through its driver.
    if (auto device = DeviceOf(psoDest)) return DeviceCopy(*device, psoDest, psoSrc, pco, pxlo, *prclDest, *pptlSrc);
    if (auto device = DeviceOf(psoSrc)) return DeviceCopy(*device, psoDest, psoSrc, pco, pxlo, *prclDest, *pptlSrc);
    return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}

BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode) {
    return EngStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode,
                            nullptr, 0xCCCC);
}

BOOL WINAPI EngStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                             COLORADJUSTMENT*, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                             POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
    if (!psoDest || !prclDest) return Fail(ERROR_INVALID_PARAMETER);
    rop4 &= 0xFFFF;
    // Nothing of the source is read: a plain blit of the brush.
    if (!raster::Rop4ReadsSource(rop4)) {
        RECTL r = Ordered(*prclDest);
        POINTL zero{0, 0};
        return EngBitBlt(psoDest, nullptr, psoMask, pco, nullptr, &r, nullptr, pptlMask, pbo, &zero, rop4);
    }
    if (!psoSrc || !prclSrc || psoSrc->iType != STYPE_BITMAP || !raster::Drawable(*psoSrc))
        return Fail(ERROR_INVALID_PARAMETER);
    // Reads stay inside the source bitmap.
    const RECTL s = Ordered(*prclSrc);
    if (s.left < 0 || s.top < 0 || s.right > psoSrc->sizlBitmap.cx || s.bottom > psoSrc->sizlBitmap.cy)
        return Fail(ERROR_INVALID_PARAMETER);
    // A mask is not scaled: it goes with unscaled blits only.
    if (psoMask && !Unscaled(Ordered(*prclDest), s)) return Fail(ERROR_NOT_SUPPORTED);
    auto clip = ReadClip(pco);
    if (!clip) return Fail(ERROR_INVALID_PARAMETER);
    const POINTL htOrigin = pptlHTOrg ? *pptlHTOrg : POINTL{0, 0};

    if (auto device = DeviceOf(psoDest)) {
        if (!IsMonoDevice(psoDest)) return Fail(ERROR_NOT_SUPPORTED);
        RECTL v = Visible(*prclDest, *clip, *psoDest);
        if (Empty(v) || (!clip->all && clip->rects.empty())) return TRUE;
        TempBitmap mono(v.right - v.left, v.bottom - v.top, BMF_1BPP);
        if (!HalftoneToMono(*psoSrc, pxlo, *prclDest, *prclSrc, v, iMode, htOrigin, mono)) return FALSE;
        if (rop4 == 0xCCCC && !psoMask) return SendMono(*device, psoDest, mono.get(), pco, v);
        // The raster operation is the driver's to apply to its surface.
        XlateObj blackWhite(std::vector<ULONG>{0x000000, 0xFFFFFF});
        POINTL zero{0, 0};
        POINTL maskAt{(pptlMask ? pptlMask->x : 0) + v.left - Ordered(*prclDest).left,
                      (pptlMask ? pptlMask->y : 0) + v.top - Ordered(*prclDest).top};
        if (auto blt = device->Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt))
            return blt(psoDest, mono.get(), psoMask, pco, blackWhite.get(), &v, &zero, &maskAt, pbo, &zero, rop4);
        return EngBitBlt(psoDest, mono.get(), psoMask, pco, blackWhite.get(), &v, &zero, &maskAt, pbo, &zero, rop4);
    }

    if (psoDest->iType != STYPE_BITMAP || !raster::Drawable(*psoDest)) return Fail(ERROR_INVALID_PARAMETER);
    if (!clip->all && clip->rects.empty()) return TRUE;
    if (iMode == HALFTONE && psoDest->iBitmapFormat == BMF_1BPP) {
        // Halftoned into the bitmap's own dots, then blitted with the operation.
        RECTL v = Visible(*prclDest, *clip, *psoDest);
        if (Empty(v)) return TRUE;
        TempBitmap mono(v.right - v.left, v.bottom - v.top, BMF_1BPP);
        if (!HalftoneToMono(*psoSrc, pxlo, *prclDest, *prclSrc, v, iMode, htOrigin, mono)) return FALSE;
        POINTL zero{0, 0};
        POINTL maskAt{(pptlMask ? pptlMask->x : 0) + v.left - Ordered(*prclDest).left,
                      (pptlMask ? pptlMask->y : 0) + v.top - Ordered(*prclDest).top};
        return EngBitBlt(psoDest, mono.get(), psoMask, pco, nullptr, &v, &zero, &maskAt, pbo, &zero, rop4);
    }
    raster::StretchSource source;
    source.so = psoSrc;
    source.rect = *prclSrc;
    source.translate = Through(pxlo);
    raster::StretchMode mode = ModeOf(iMode);
    const raster::Translate toDest = RgbTo(psoDest->iBitmapFormat);
    if (mode == raster::StretchMode::Average) {
        if (toDest && psoDest->iBitmapFormat != BMF_1BPP) {
            source.toRgb = SourceToRgb(*psoSrc, pxlo);
            source.fromRgb = toDest;
        } else {
            mode = raster::StretchMode::Nearest;  // colours of the destination unknown: no averaging
        }
    }
    raster::Mask m;
    if (psoMask) {
        m.so = psoMask;
        if (pptlMask) m.origin = *pptlMask;
    }
    raster::Pattern pattern;
    if (!PatternOf(pbo, nullptr, toDest, false, pattern)) return FALSE;
    if (!raster::StretchBlt(*psoDest, *prclDest, clip->rects, source, psoMask ? &m : nullptr, &pattern, rop4, mode))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

}  // extern "C"
