// What the DC attribute code and the drawing code share: coordinate
// mapping, the visible region, bounds, and DIBs turned into engine bitmaps.
#pragma once

#include <cmath>

#include <optional>
#include <vector>

#include "dc.h"
#include "dib_plain.h"

namespace gdi {

// Logical to device, in 28.4 and in whole pixels.
POINTFIX ToDevice(const DcState& s, LONG x, LONG y);
POINT ToDevicePixel(const DcState& s, LONG x, LONG y);
LONG WidthToDevice(const DcState& s, LONG width);
RECTL RectToDevice(const DcState& s, LONG l, LONG t, LONG r, LONG b);
Region RegionToDevice(const DcState& s, const Region& r);

RECTL SurfaceRect(const Dc& dc);
// The clip region cut to the surface.
Region VisibleRegion(const Dc& dc);
void AccumulateBounds(Dc& dc, const RECTL& r);

// A device-independent bitmap as an engine bitmap (a top-down copy) with
// its colours. bits null: the bits follow the colour table (a packed DIB).
// Old headers and coded rows are read in their plain form (dib_plain.h).
// inPlace: the bitmap may read 4-byte aligned bits where they lie instead,
// for a caller that is done with it before it returns.
struct Dib {
    std::shared_ptr<eng::Surface> surface;
    std::shared_ptr<eng::Palette> palette;
};
std::optional<Dib> DibFromInfo(const BITMAPINFO* bmi, const void* bits, UINT usage, bool inPlace = false);
std::shared_ptr<eng::Surface> CopySurface(const eng::Surface& from);

// The outline a wide round pen leaves about a point c (28.4) at radius r
// (28.4): points on the circle, more as r grows (8 to 64).
std::vector<POINTFIX> DiscPoints(POINTFIX c, double r);
constexpr size_t kMaxDiscPoints = 64;
// The same into out (room for kMaxDiscPoints); the count.
size_t DiscPointsInto(POINTFIX c, double r, POINTFIX* out);

// std::lround (halves away from zero) without the library's call, for the
// magnitudes coordinates take; the rest goes to the library.
inline long RoundHalfAway(double x) {
    if (!(std::fabs(x) < 0x1p52)) return std::lround(x);
    const long whole = long(x);          // toward zero
    const double part = x - double(whole);  // exact
    return whole + (part >= 0.5) - (part <= -0.5);
}

// A device colour of the DC's palette.
ULONG DeviceColorOf(const Dc& dc, COLORREF color);
// The engine's last resort for an area: DrvPaint with the area as clip,
// else a pattern DrvBitBlt.
bool PaintArea(Dc& dc, const Region& area, std::shared_ptr<eng::EngBrush> brush, MIX mix);

// Runs f on the DC under its lock; a handle that is no live DC answers
// `fail` with ERROR_INVALID_HANDLE.
template <class R, class F>
R WithDc(HDC hdc, R fail, F&& f) {
    auto dc = FindDc(hdc);
    if (!dc) return SetLastError(ERROR_INVALID_HANDLE), fail;
    std::lock_guard guard(dc->lock);
    if (!dc->instance) return SetLastError(ERROR_INVALID_HANDLE), fail;
    return f(*dc);
}

}  // namespace gdi

// ---- The software raster's side of DCs (raster_dc.cpp) ----------------------------

namespace gdi {

// Paints the visible area with the brush object's brush and the mix on a
// DC whose surface is a bitmap; false when it is none.
bool SoftPaint(Dc& dc, const Region& visible, const BRUSHOBJ* pbo, MIX mix);

// The bitmap selected into a memory DC (handle, or null with an error).
HGDIOBJ SelectBitmap(Dc& dc, HGDIOBJ h, const std::shared_ptr<BitmapObject>& bitmap);
// Ends a memory or raster DC; its bitmap is free for another DC.
void EndRasterDc(Dc& dc);

// What a blit reads: bits and their colours (null palette: monochrome,
// 0 = the destination's text colour, 1 = its background colour), and the
// source DC's background colour, which turns white on a monochrome target.
struct BlitSource {
    std::shared_ptr<eng::Surface> surface;
    std::shared_ptr<eng::Palette> palette;
    COLORREF bkColor = 0xFFFFFF;
    DcState state;  // the source DC's mapping
};
// An engine bitmap of its own memory (top-down unless bottomUp), or over
// the caller's bits with the caller's stride.
std::shared_ptr<eng::Surface> MakeSurface(SIZEL size, ULONG format, bool bottomUp = false, void* bits = nullptr,
                                          LONG stride = 0);
// The brush of a logical brush in the DC's colours; null for a hollow one.
std::shared_ptr<eng::EngBrush> EngBrushOfDc(const Dc& dc, const BrushObject* b);
// The source of a memory or raster DC; none for other DCs.
std::optional<BlitSource> SourceOf(HDC hdc);

// A blit into a DC: dstRect in device pixels (inverted: mirrored), srcRect
// in source pixels; the mask (1-bit, in source coordinates from maskOrg)
// picks the ROP4's foreground (1) or background (0) ROP3. Printer DCs get
// the driver's calls, bitmaps the software raster.
bool BlitInto(Dc& dst, RECTL dstRect, const BlitSource* src, RECTL srcRect, const eng::Surface* mask,
              POINTL maskOrg, ROP4 rop4);

}  // namespace gdi
