// What the DC attribute code and the drawing code share: coordinate
// mapping, the visible region, bounds, and DIBs turned into engine bitmaps.
#pragma once

#include <optional>

#include "dc.h"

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

// A device-independent bitmap as an engine bitmap (top-down) with its
// colours. bits null: the bits follow the colour table (a packed DIB).
struct Dib {
    std::shared_ptr<eng::Surface> surface;
    std::shared_ptr<eng::Palette> palette;
};
std::optional<Dib> DibFromInfo(const BITMAPINFO* bmi, const void* bits, UINT usage);
std::shared_ptr<eng::Surface> CopySurface(const eng::Surface& from);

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
