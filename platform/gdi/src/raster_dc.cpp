// Memory DCs and DCs over a caller's raster: the engine's software raster
// draws what a driver would, and blits between DCs reach either a printer
// driver or the raster.
#include <algorithm>
#include <cstring>

#include "dc_draw.h"
#include "plat/gdi.h"
#include "rop3.h"

namespace gdi {

namespace {

// Puts the edges in order: left 10 and right 4 become 4 and 10. The direction is lost, so BlitInto
// keeps the unsorted rectangle for mirroring.
RECTL Normalised(RECTL r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

// Right and bottom lie just outside the rectangle, so equal edges already hold no pixel.
bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// A monochrome bitmap draws black (0) and white (1); colours go to the nearer.
std::shared_ptr<eng::Palette> MonoPalette() {
    // Built once and shared by the DCs that use it, so it must not be changed afterwards.
    static const auto pal = [] {
        auto p = std::make_shared<eng::Palette>();
        p->mode = PAL_INDEXED;
        p->colors = {0x000000, 0xFFFFFF};
        return p;
    }();
    return pal;
}

// For 32-bit pixels with blue in the low byte: pure red is 0x00FF0000 in the raster.
std::shared_ptr<eng::Palette> BgrPalette() {
    static const auto pal = [] {
        auto p = std::make_shared<eng::Palette>();
        p->mode = PAL_BGR;
        return p;
    }();
    return pal;
}

// The screen a memory DC made without a model stands in for.
GDIINFO ScreenInfo() {
    // The sizes agree with each other: 1024 pixels at 96 per inch are 1024 / 96 * 25.4 = 270.9, so
    // 271 mm, and 768 give 203. The diagonal aspect is the root of 36² + 36², 50.9, so 51.
    GDIINFO g{};
    g.ulVersion = 0x500;
    g.ulTechnology = DT_RASDISPLAY;
    g.ulHorzSize = 271;
    g.ulVertSize = 203;
    g.ulHorzRes = 1024;
    g.ulVertRes = 768;
    g.cBitsPixel = 32;
    g.cPlanes = 1;
    g.ulNumColors = 0xFFFFFFFF;
    g.ulLogPixelsX = 96;
    g.ulLogPixelsY = 96;
    g.ulAspectX = 36;
    g.ulAspectY = 36;
    g.ulAspectXY = 51;
    g.xStyleStep = 1;
    g.yStyleStep = 1;
    g.denStyleStep = 3;
    g.flTextCaps = TC_RA_ABLE;
    return g;
}

// Every memory DC starts with the one-pixel monochrome bitmap.
struct DefaultBitmap {
    HGDIOBJ handle;
    std::shared_ptr<BitmapObject> object;
};
const DefaultBitmap& Default() {
    // One bitmap serves all such DCs at the same time. The stock flag makes this possible, because
    // Attach then does not record which DC holds it.
    static const DefaultBitmap d = [] {
        auto b = std::make_shared<BitmapObject>();
        b->stock = true;
        b->surface = MakeSurface({1, 1}, BMF_1BPP);
        HGDIOBJ h = InsertObject(b);
        return DefaultBitmap{h, b};
    }();
    return d;
}

// Needs an instance, and for a bitmap that is not stock also the DC's handle. The instance gets
// the monochrome palette when the bitmap has none; the bitmap's own palette stays null, which is
// how the blits recognise a monochrome target.
void Attach(Dc& dc, const std::shared_ptr<BitmapObject>& bitmap, HGDIOBJ handle) {
    dc.bitmap = bitmap;
    dc.bitmapHandle = handle;
    dc.instance->surface = bitmap->surface;
    dc.instance->palette = bitmap->palette ? bitmap->palette : MonoPalette();
    if (!bitmap->stock) bitmap->selectedInto = dc.handle;
}

// The device here has no driver table, only the capabilities in info. The DC must be in the object
// table before Attach, which stores its handle in the bitmap. fixed makes SelectBitmap refuse to
// exchange the surface.
HDC MakeRasterDc(const GDIINFO& info, const std::shared_ptr<BitmapObject>& bitmap, HGDIOBJ handle, bool fixed) {
    auto dc = std::make_shared<Dc>();
    dc->type = OBJ_MEMDC;
    dc->raster = true;
    dc->fixedSurface = fixed;
    dc->instance = std::make_unique<Instance>();
    dc->instance->device = std::make_shared<eng::Device>();
    dc->instance->device->gdiInfo = info;
    SelectDefaults(dc->state);
    HDC h = static_cast<HDC>(InsertObject(dc));
    dc->handle = h;
    std::lock_guard guard(dc->lock);
    Attach(*dc, bitmap, handle);
    return h;
}

ULONG ToDst(const Dc& dc, COLORREF c) { return DeviceColorOf(dc, c); }

// How a source value becomes a destination value: a monochrome source
// takes the destination's text (0) and background (1) colours; a colour
// source on a monochrome target is white where it has the source DC's
// background colour and black elsewhere; other colours pass through RGB.
raster::Translate SourceTranslate(const Dc& dst, const BlitSource& src) {
    // The bitmap's palette is asked, not the instance's, since Attach fills in a palette there
    // even for a monochrome bitmap.
    bool dstMono = dst.bitmap && !dst.bitmap->palette;
    if (!src.palette) {
        if (dstMono) return {};
        ULONG fore = ToDst(dst, dst.state.textColor), back = ToDst(dst, dst.state.bkColor);
        return [fore, back](ULONG v) { return v ? back : fore; };
    }
    auto sp = src.palette;
    if (dstMono) {
        // Drops the top byte, so the key can equal an RGB value. With a white background the key
        // is 0xFFFFFF: white pixels become 1 and others 0.
        ULONG key = src.bkColor & 0xFFFFFF;
        return [sp, key](ULONG v) { return eng::PaletteToRgb(*sp, v) == key ? 1u : 0u; };
    }
    auto dp = dst.instance->palette;
    if (!dp) return [sp](ULONG v) { return eng::PaletteToRgb(*sp, v); };
    return [sp, dp](ULONG v) { return eng::RgbToPalette(*dp, eng::PaletteToRgb(*sp, v)); };
}

// The software raster's pattern for an engine brush in the DC's colours.
// A hatch's gaps take the background colour, or stay in transparent mode.
raster::Pattern PatternOf(const Dc& dc, const eng::EngBrush* brush, ULONG solid) {
    // solid is the colour to use when there is no brush; a brush without a pattern replaces it
    // with its own colour.
    raster::Pattern pat;
    pat.solid = solid;
    if (!brush || brush->kind == eng::EngBrush::Kind::Solid || !brush->pattern) {
        if (brush) pat.solid = brush->color;
        return pat;
    }
    // Points into the brush's surface, so the caller must keep the brush alive until the pattern
    // has been drawn.
    pat.so = &brush->pattern->so;
    pat.origin = {dc.state.brushOrg.x, dc.state.brushOrg.y};
    ULONG fore = ToDst(dc, dc.state.textColor), back = ToDst(dc, dc.state.bkColor);
    if (brush->kind == eng::EngBrush::Kind::Hatch) {
        ULONG ink = ToDst(dc, brush->color);  // a hatch keeps its colour as RGB
        // A hatch has its ink where the bits are 1. A monochrome pattern, handled next, is the
        // other way round: 0 takes the text colour and 1 the background.
        pat.translate = [ink, back](ULONG v) { return v ? ink : back; };
        pat.zeroLeaves = dc.state.bkMode == TRANSPARENT;
    } else if (!brush->patternPalette) {
        pat.translate = [fore, back](ULONG v) { return v ? back : fore; };
    } else if (auto dp = dc.instance->palette) {
        auto sp = brush->patternPalette;
        pat.translate = [sp, dp](ULONG v) { return eng::RgbToPalette(*dp, eng::PaletteToRgb(*sp, v)); };
    }
    return pat;
}

raster::StretchMode ModeOf(int stretchMode) {
    switch (stretchMode) {
        case WHITEONBLACK: return raster::StretchMode::Or;
        case COLORONCOLOR: return raster::StretchMode::Nearest;
        case HALFTONE: return raster::StretchMode::Average;
        // BLACKONWHITE and unknown modes end here; combining pixels with And keeps the black ones.
        default: return raster::StretchMode::And;
    }
}

// The driver's side of a blit, in the order Windows tries the calls.
bool DriverBlit(Dc& dst, CLIPOBJ* pco, RECTL dstRect, const BlitSource* src, RECTL srcRect, const eng::Surface* mask,
                POINTL maskOrg, ROP4 rop4, bool scaled) {
    SURFOBJ* pso = dst.Surf();
    FLONG hooks = dst.Hooks();
    // Gives an entry only if the surface's hook flags name it, and null otherwise. The last
    // argument is there just to carry the function type.
    auto hooked = [&]<class F>(FLONG hook, ULONG index, F) -> F { return (hooks & hook) ? dst.Fn<F>(index) : nullptr; };
    // A monochrome source gets a two-entry table, 0 for the text colour and 1 for the background.
    // Two palettes get a translation between them, and what is left gets the default object.
    std::unique_ptr<eng::XlateObj> xlate;
    if (src && !src->palette)
        xlate = std::make_unique<eng::XlateObj>(
            std::vector<ULONG>{ToDst(dst, dst.state.textColor), ToDst(dst, dst.state.bkColor)});
    else if (src && dst.instance->palette)
        xlate = std::make_unique<eng::XlateObj>(src->palette, dst.instance->palette);
    else
        xlate = std::make_unique<eng::XlateObj>();
    const DcState& s = dst.state;
    auto brush = EngBrushOfDc(dst, s.brush.get());
    // A hollow brush yields no engine brush, but the driver calls still need a brush object, so a
    // solid one of value 0 stands in.
    eng::BrushObj bo(brush ? brush : eng::EngBrush::Solid(0), pso, ToDst(dst, s.textColor), ToDst(dst, s.bkColor),
                     s.bkMode == OPAQUE);
    POINTL brushOrg{s.brushOrg.x, s.brushOrg.y};
    SURFOBJ* psoSrc = src ? &src->surface->so : nullptr;
    SURFOBJ* psoMask = mask ? const_cast<SURFOBJ*>(&mask->so) : nullptr;
    POINTL srcOrg{srcRect.left, srcRect.top};
    // The low byte is the foreground ROP3 and the next one the background's. 0xCCCC has equal
    // halves and needs no mask; 0xAACC copies where the mask is 1 and keeps the target elsewhere.
    BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
    bool masked = fore != back;
    BOOL ok = FALSE;
    // A plain unscaled copy is offered to DrvCopyBits first. Each later call is tried only while
    // ok is still false, so a missing hook or a refusal falls through to the more general entry,
    // and false comes back if none took it.
    if (!scaled && !masked && fore == 0xCC && psoSrc)
        if (auto copy = hooked(HOOK_COPYBITS, INDEX_DrvCopyBits, PFN_DrvCopyBits{}))
            ok = copy(pso, psoSrc, pco, xlate->get(), &dstRect, &srcOrg);
    if (!ok && !scaled)
        if (auto blt = hooked(HOOK_BITBLT, INDEX_DrvBitBlt, PFN_DrvBitBlt{}))
            ok = blt(pso, psoSrc, psoMask, pco, xlate->get(), &dstRect, psoSrc ? &srcOrg : nullptr,
                     psoMask ? &maskOrg : nullptr, bo.get(), &brushOrg, rop4);
    if (!ok && !masked && fore == 0xCC && psoSrc)
        if (auto stretch = hooked(HOOK_STRETCHBLT, INDEX_DrvStretchBlt, PFN_DrvStretchBlt{}))
            ok = stretch(pso, psoSrc, nullptr, pco, xlate->get(), nullptr, &brushOrg, &dstRect, &srcRect, nullptr,
                         ULONG(s.stretchMode));
    if (!ok && psoSrc)
        if (auto rop = hooked(HOOK_STRETCHBLTROP, INDEX_DrvStretchBltROP, PFN_DrvStretchBltROP{}))
            ok = rop(pso, psoSrc, psoMask, pco, xlate->get(), nullptr, &brushOrg, &dstRect, &srcRect,
                     psoMask ? &maskOrg : nullptr, ULONG(s.stretchMode), bo.get(), rop4);
    return ok;
}

}  // namespace

std::shared_ptr<eng::Surface> MakeSurface(SIZEL size, ULONG format, bool bottomUp, void* bits, LONG stride) {
    HBITMAP hb = EngCreateBitmap(size, stride, format, bottomUp ? 0 : BMF_TOPDOWN, bits);
    if (!hb) return nullptr;
    // The lookup must come before the delete: the shared pointer keeps the surface alive once its
    // handle is gone.
    auto surface = eng::LookupSurface(reinterpret_cast<HSURF>(hb));
    EngDeleteSurface(reinterpret_cast<HSURF>(hb));
    return surface;
}

HGDIOBJ SelectBitmap(Dc& dc, HGDIOBJ h, const std::shared_ptr<BitmapObject>& bitmap) {
    if (!dc.raster || dc.fixedSurface) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // A bitmap can be in one DC at a time. A recorded handle whose DC no longer exists does not
    // block it.
    if (bitmap->selectedInto && bitmap->selectedInto != dc.handle && FindDc(bitmap->selectedInto))
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    HGDIOBJ old = dc.bitmapHandle;
    // The old bitmap is released before Attach marks the new one. In this order, selecting the
    // same bitmap again leaves it marked.
    if (dc.bitmap && dc.bitmap->selectedInto == dc.handle) dc.bitmap->selectedInto = nullptr;
    Attach(dc, bitmap, h);
    return old;
}

// Called with the DC's lock held. It frees the bitmap for other DCs and drops the instance, so a
// thread that still holds the DC finds no instance and fails its checks.
void EndRasterDc(Dc& dc) {
    if (dc.bitmap && dc.bitmap->selectedInto == dc.handle) dc.bitmap->selectedInto = nullptr;
    dc.bitmap.reset();
    dc.bitmapHandle = nullptr;
    dc.instance.reset();
    dc.state = DcState{};
    dc.saved.clear();
}

// True also covers an empty area, where nothing is to be done. False means that this surface
// cannot be painted here or that there is no brush.
bool SoftPaint(Dc& dc, const Region& visible, const BRUSHOBJ* pbo, MIX mix) {
    SURFOBJ* pso = dc.Surf();
    if (!pso || !raster::Drawable(*pso) || !pbo) return false;
    if (visible.Empty()) return true;
    auto* bo = eng::LookupBrush(pbo);
    // Without an engine brush the solid colour of the brush object is used.
    raster::Pattern pat = PatternOf(dc, bo ? bo->brush().get() : nullptr, pbo->iSolidColor);
    // The area holds exactly the pixels to paint: the foreground mix.
    BYTE rop3 = raster::Rop2ToRop3(int(mix & 0xFF));
    std::vector<RECTL> rects = visible.Rects();
    // Both halves of the ROP4 are the same ROP3, for example 0xF0F0, so no mask is needed.
    return raster::Blt(*pso, visible.Bounds(), rects, nullptr, nullptr, &pat, ROP4(rop3) << 8 | rop3);
}

std::optional<BlitSource> SourceOf(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) return std::nullopt;
    std::lock_guard guard(dc->lock);
    if (!dc->raster || !dc->bitmap || !dc->instance) return std::nullopt;
    // Takes the surface by shared pointer and the state by value, so the caller can draw after
    // this lock is released. The pixels themselves are not copied.
    return BlitSource{dc->bitmap->surface, dc->bitmap->palette, dc->state.bkColor, dc->state};
}

bool BlitInto(Dc& dst, RECTL dstRect, const BlitSource* src, RECTL srcRect, const eng::Surface* mask, POINTL maskOrg,
              ROP4 rop4) {
    // A negative extent runs from its starting pixel backwards, so the
    // pixels covered lie one further on than the plain rectangle's.
    if (dstRect.right < dstRect.left) ++dstRect.left, ++dstRect.right;
    if (dstRect.bottom < dstRect.top) ++dstRect.top, ++dstRect.bottom;
    if (srcRect.right < srcRect.left) ++srcRect.left, ++srcRect.right;
    if (srcRect.bottom < srcRect.top) ++srcRect.top, ++srcRect.bottom;
    // With start 10 and width -4 the edges 10 and 6 have moved to 11 and 7, so the sorted bounds 7
    // to 11 cover pixels 7, 8, 9 and 10.
    RECTL bounds = Normalised(dstRect);
    if (Empty(bounds)) return true;
    // The extents keep their signs, so a mirrored blit of -4 against 4 counts as scaled and takes
    // the stretching path.
    LONG dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
    LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
    bool scaled = src && (dw != sw || dh != sh);
    if (src && (sw == 0 || sh == 0)) return true;
    Region visible = Region::Combine(VisibleRegion(dst), Region::FromRect(bounds), RegionOp::And);
    // The clip object is set up even if nothing turns out to be visible; the driver path below
    // hands it on.
    dst.clipObj.Set(VisibleRegion(dst), bounds);
    if (visible.Empty()) return true;
    AccumulateBounds(dst, visible.Bounds());

    if (!dst.raster) {
        // Drivers get well-ordered rectangles unless they stretch.
        if (!scaled) dstRect = bounds;
        return DriverBlit(dst, dst.clipObj.get(), dstRect, src, srcRect, mask, maskOrg, rop4, scaled);
    }
    SURFOBJ* pso = dst.Surf();
    if (!pso || !raster::Drawable(*pso)) return false;
    const DcState& s = dst.state;
    auto brush = EngBrushOfDc(dst, s.brush.get());
    if (!brush && raster::Rop4ReadsPattern(rop4)) return true;  // a hollow brush paints nothing
    // The solid value 0 matters only without a brush, and then the ROP reads no pattern, as the
    // test above made sure.
    raster::Pattern pat = PatternOf(dst, brush.get(), 0);
    std::vector<RECTL> rects = visible.Rects();
    raster::Mask m{mask ? &mask->so : nullptr, maskOrg};
    // The mask is passed on only when foreground and background ROP differ; otherwise it could not
    // change the result.
    const raster::Mask* pm = BYTE(rop4) != BYTE(rop4 >> 8) ? &m : nullptr;
    if (!scaled) {
        raster::Source source;
        if (src) source = {&src->surface->so, {srcRect.left, srcRect.top}, SourceTranslate(dst, *src)};
        return raster::Blt(*pso, bounds, rects, src ? &source : nullptr, pm, &pat, rop4);
    }
    raster::StretchSource source;
    source.so = &src->surface->so;
    source.rect = srcRect;
    source.translate = SourceTranslate(dst, *src);
    // Colour to colour only: the two conversions let stretched pixels be combined as RGB values
    // instead of as palette indices, whose mean has no meaning.
    if (src->palette && dst.instance->palette && dst.bitmap && dst.bitmap->palette) {
        auto sp = src->palette, dp = dst.instance->palette;
        source.toRgb = [sp](ULONG v) { return eng::PaletteToRgb(*sp, v); };
        source.fromRgb = [dp](ULONG v) { return eng::RgbToPalette(*dp, v); };
    }
    if (pm) m.origin = maskOrg;
    // Gets dstRect with its direction, where the unscaled call got sorted bounds, so a mirrored
    // blit stays mirrored. The rectangles still limit what is drawn.
    return raster::StretchBlt(*pso, dstRect, rects, source, pm, &pat, rop4, ModeOf(s.stretchMode));
}

}  // namespace gdi

using namespace gdi;

namespace plat::gdi {

HDC CreateRasterDC(void* bits, LONG width, LONG height, LONG stride) {
    // A row needs 4 bytes a pixel, so width 100 needs a stride of at least 400. The DC draws into
    // the caller's memory, which must stay valid as long as the DC is used.
    if (!bits || width <= 0 || height <= 0 || stride < width * 4) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto surface = MakeSurface({width, height}, BMF_32BPP, false, bits, stride);  // rows run top-down
    if (!surface) return nullptr;
    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->surface = surface;
    bitmap->palette = BgrPalette();
    // There is no bitmap handle to give back, hence the null one, and the surface is fixed so that
    // no other bitmap can be selected.
    return MakeRasterDc(ScreenInfo(), bitmap, nullptr, true);
}

}  // namespace plat::gdi

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    // A null hdc asks for a DC like the screen, so these values stay.
    GDIINFO info = ScreenInfo();
    if (hdc) {
        auto like = FindDc(hdc);
        if (!like) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
        std::lock_guard guard(like->lock);
        if (!like->instance || !like->instance->device) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
        // Copied by value, so the new DC no longer depends on the model, whose lock is released
        // before the DC is made.
        info = like->instance->device->gdiInfo;
    }
    const DefaultBitmap& d = Default();
    return MakeRasterDc(info, d.object, d.handle, false);
}

}  // extern "C"

namespace {

// A blit between two DCs in their logical coordinates. The source DC is
// read under its own lock first; the destination is then drawn under its
// lock, so two DCs never wait for each other.
BOOL Blit(HDC hdcDst, int xd, int yd, int wd, int hd, HDC hdcSrc, int xs, int ys, int ws, int hs,
          const eng::Surface* mask, POINTL maskOrg, ROP4 rop4) {
    std::optional<BlitSource> src;
    // An operation that reads no source, such as a pattern fill, accepts any source handle, null
    // included.
    if (raster::Rop4ReadsSource(rop4)) {
        src = SourceOf(hdcSrc);
        if (!src) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    }
    return WithDc(hdcDst, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        // Both corners are converted rather than the extent, so scaling and flipped axes of the
        // mapping show up in the difference of the two points.
        POINT a = ToDevicePixel(dc.state, xd, yd), b = ToDevicePixel(dc.state, xd + wd, yd + hd);
        RECTL dst{a.x, a.y, b.x, b.y};
        RECTL from{};
        if (src) {
            // The source rectangle uses the mapping of the source DC, as saved by SourceOf.
            POINT c = ToDevicePixel(src->state, xs, ys), e = ToDevicePixel(src->state, xs + ws, ys + hs);
            from = {c.x, c.y, e.x, e.y};
        }
        return BlitInto(dc, dst, src ? &*src : nullptr, from, mask, maskOrg, rop4) ? TRUE : FALSE;
    });
}

}  // namespace

extern "C" {

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // The ROP3 is the third byte: SRCCOPY, 0x00CC0020, gives 0xCC, which doubled makes the ROP4
    // 0xCCCC.
    BYTE rop3 = BYTE(rop >> 16);
    return Blit(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, nullptr, {}, ROP4(rop3) << 8 | rop3);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                       int wSrc, int hSrc, DWORD rop) {
    // Width and height may be negative on either side; BlitInto turns differing signs into a
    // mirrored picture.
    BYTE rop3 = BYTE(rop >> 16);
    return Blit(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, nullptr, {},
                ROP4(rop3) << 8 | rop3);
}

// The ROP's third byte is the foreground ROP3 (mask bit 1), its top byte
// the background one; without a mask the foreground applies everywhere.
BOOL WINAPI MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
                    HBITMAP hbmMask, int xMask, int yMask, DWORD rop) {
    BYTE fore = BYTE(rop >> 16), back = BYTE(rop >> 24);
    // The foreground ROP3 goes back into the third byte, where BitBlt looks for it.
    if (!hbmMask) return BitBlt(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, DWORD(fore) << 16);
    auto mask = FindObjectAs<BitmapObject>(hbmMask, OBJ_BITMAP);
    if (!mask || mask->surface->so.iBitmapFormat != BMF_1BPP) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // The local shared pointer keeps the mask's surface alive during the blit. The mask origin is
    // in the mask's own pixels and is not mapped.
    return Blit(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, width, height, mask->surface.get(),
                {xMask, yMask}, ROP4(back) << 8 | fore);
}

}  // extern "C"
