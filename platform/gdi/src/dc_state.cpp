// DC attributes, coordinate mapping, pens, brushes, stock objects, regions
// and the clip region.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dc_draw.h"
#include "plat/gdi.h"

namespace gdi {

namespace {

// Sets the flag before the object gets a handle, so DeleteObject can't remove it in between. The
// template keeps the concrete type, so the result can go straight to InsertObject, as
// CreateStockBrush does.
template <class T>
std::shared_ptr<T> MakeStock(std::shared_ptr<T> object) {
    object->stock = true;
    return object;
}

// Keeps the low 24 bits, the blue, green and red bytes of a COLORREF. The high byte marks palette
// forms and is dropped: 0x02FF8000 is stored as 0xFF8000.
std::shared_ptr<BrushObject> SolidBrush(COLORREF color) {
    auto b = std::make_shared<BrushObject>();
    b->style = BS_SOLID;
    b->color = color & 0xFFFFFF;
    return b;
}

// Width 0 marks a cosmetic pen here. CreatePen and ExtCreatePen store the same 0 for their
// cosmetic pens, so the mapping never scales it.
std::shared_ptr<PenObject> CosmeticPen(DWORD style, COLORREF color) {
    auto p = std::make_shared<PenObject>();
    p->style = style;
    p->width = 0;
    p->color = color & 0xFFFFFF;
    return p;
}

// Height follows LOGFONT: positive is the cell height, negative the character height, as in the
// -11 of DEFAULT_GUI_FONT. At most LF_FACESIZE - 1 characters of the face are copied, which leaves
// the last slot for the terminator.
std::shared_ptr<FontObject> StockFont(const char16_t* face, LONG height) {
    auto f = std::make_shared<FontObject>();
    f->logfont.lfHeight = height;
    f->logfont.lfWeight = 400;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->logfont.lfFaceName[i] = face[i];
    return f;
}

// Indexed by the stock object numbers themselves, up to DC_PEN. A number that Stocks() doesn't add
// stays null, and GetStockObject hands that null on.
struct Stock {
    HGDIOBJ handles[DC_PEN + 1] = {};
};

// Builds the table on first use. Initialization of a function-local static runs once even when
// several threads arrive together, so each stock object has one handle for the life of the
// process.
const Stock& Stocks() {
    static const Stock stock = [] {
        Stock s;
        // The flag is set before InsertObject publishes the handle. DeleteObject tests it and
        // answers TRUE without removing anything.
        auto add = [&](int i, std::shared_ptr<GdiObject> o) {
            o->stock = true;
            s.handles[i] = InsertObject(std::move(o));
        };
        add(WHITE_BRUSH, SolidBrush(0xFFFFFF));
        add(LTGRAY_BRUSH, SolidBrush(0xC0C0C0));
        add(GRAY_BRUSH, SolidBrush(0x808080));
        add(DKGRAY_BRUSH, SolidBrush(0x404040));
        add(BLACK_BRUSH, SolidBrush(0));
        // A hollow brush has a style but no colour. CreateBrushIndirect returns this same handle
        // for BS_NULL instead of making a new object.
        auto hollow = std::make_shared<BrushObject>();
        hollow->style = BS_NULL;
        add(NULL_BRUSH, hollow);
        add(WHITE_PEN, CosmeticPen(PS_SOLID, 0xFFFFFF));
        add(BLACK_PEN, CosmeticPen(PS_SOLID, 0));
        add(NULL_PEN, CosmeticPen(PS_NULL, 0));
        add(OEM_FIXED_FONT, StockFont(u"Terminal", 12));
        add(ANSI_FIXED_FONT, StockFont(u"Courier", 12));
        add(ANSI_VAR_FONT, StockFont(u"MS Sans Serif", 12));
        add(SYSTEM_FONT, StockFont(u"System", 16));
        add(DEVICE_DEFAULT_FONT, StockFont(u"System", 16));
        add(SYSTEM_FIXED_FONT, StockFont(u"Fixedsys", 15));
        add(DEFAULT_GUI_FONT, StockFont(u"MS Shell Dlg", -11));
        return s;
    }();
    return stock;
}

// Returns the value the slot held before, which is what most Set functions and SelectObject must
// answer. T is deduced from both arguments, so the new value must have exactly the slot's type.
template <class T>
T Swap(T& slot, T value) {
    T old = slot;
    slot = value;
    return old;
}

// The answer the clip and region calls give their callers: an empty region is NULLREGION, one
// rectangle SIMPLEREGION, more than one COMPLEXREGION.
int Complexity(const Region& r) {
    if (r.Empty()) return NULLREGION;
    return r.RectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Isotropic mapping keeps units equal: the viewport extent shrinks along
// the axis that would stretch more.
void FixIsotropic(DcState& s) {
    // A zero window extent would make the divisions below meaningless, so the extents are then
    // left as they are.
    if (s.mapMode != MM_ISOTROPIC || !s.windowExt.cx || !s.windowExt.cy) return;
    double sx = std::fabs(double(s.viewportExt.cx) / s.windowExt.cx);
    double sy = std::fabs(double(s.viewportExt.cy) / s.windowExt.cy);
    // The smaller scale wins, so the picture fits the viewport on both axes. With window 100 x 100
    // and viewport 640 x -480 the scales are 6.4 and 4.8, and the viewport becomes 480 x -480.
    double scale = std::min(sx, sy);
    auto sign = [](LONG v) { return v < 0 ? -1 : 1; };
    // The signs of the viewport extents are put back because they carry the axis directions. The
    // shrunk value replaces the stored one, so a later call starts from it and not from the extent
    // the caller first asked for.
    s.viewportExt.cx = LONG(std::lround(scale * std::abs(s.windowExt.cx))) * sign(s.viewportExt.cx);
    s.viewportExt.cy = LONG(std::lround(scale * std::abs(s.windowExt.cy))) * sign(s.viewportExt.cy);
}

}  // namespace

// Handle and object pointer are set in pairs and must stay in step: SelectObject and
// GetCurrentObject answer with the handle, while the shared pointer keeps the object alive even
// after its handle is deleted.
void SelectDefaults(DcState& s) {
    const Stock& stock = Stocks();
    s.penHandle = stock.handles[BLACK_PEN];
    s.brushHandle = stock.handles[WHITE_BRUSH];
    s.fontHandle = stock.handles[SYSTEM_FONT];
    s.pen = FindObjectAs<PenObject>(s.penHandle, OBJ_PEN);
    s.brush = FindObjectAs<BrushObject>(s.brushHandle, OBJ_BRUSH);
    s.font = FindObjectAs<FontObject>(s.fontHandle, OBJ_FONT);
}

// Device coordinates are kept within 2^26 pixels of the origin, far beyond
// any page, so 28.4 values and sums of them never overflow.
constexpr double kDeviceLimit = double(1 << 26);

// Subtracts the window origin, scales by viewport over window extent, then adds the viewport
// origin. At 600 dpi in MM_LOENGLISH (window 100, 100, viewport 600, -600, origins 0) the point
// (50, 100) becomes (300, -600) in pixels, or (4800, -9600) in 28.4.
POINTFIX ToDevice(const DcState& s, LONG x, LONG y) {
    // Working in double keeps the difference of two extreme LONG values from overflowing.
    double dx = double(x) - s.windowOrg.x, dy = double(y) - s.windowOrg.y;
    if (s.mapMode != MM_TEXT) {
        // Multiplying before dividing keeps whole results exact. The divisor must not be zero:
        // SetExtent refuses zero extents and SetMapMode sets nonzero ones for the fixed modes.
        dx = dx * s.viewportExt.cx / s.windowExt.cx;
        dy = dy * s.viewportExt.cy / s.windowExt.cy;
    }
    // The clamp comes before the conversion to 28.4. The largest value is then 2^26 * 16 = 2^30,
    // which fits a 32-bit integer.
    dx = std::clamp(dx + s.viewportOrg.x, -kDeviceLimit, kDeviceLimit);
    dy = std::clamp(dy + s.viewportOrg.y, -kDeviceLimit, kDeviceLimit);
    return {FIX(RoundHalfAway(dx * 16)), FIX(RoundHalfAway(dy * 16))};
}

POINT ToDevicePixel(const DcState& s, LONG x, LONG y) {
    POINTFIX f = ToDevice(s, x, y);
    // Adds half a pixel and shifts, which rounds to the nearest pixel with halves going up: 24
    // (1.5) gives 2, -24 (-1.5) gives -1. The shift floors negative values, where a division by 16
    // would round toward zero.
    return {(f.x + 8) >> 4, (f.y + 8) >> 4};
}

// Only the horizontal scale counts, and outside MM_TEXT the result is never negative. At 600 dpi
// in MM_LOENGLISH a width of 10 becomes 10 * 600 / 100 = 60 pixels.
LONG WidthToDevice(const DcState& s, LONG width) {
    if (s.mapMode == MM_TEXT) return width;
    // The limit is applied before the conversion to LONG, so a huge scale can't overflow it.
    return LONG(std::lround(std::min(std::fabs(double(width) * s.viewportExt.cx / s.windowExt.cx), kDeviceLimit)));
}

// Maps two opposite corners and sorts them, since a mapping with y up swaps top and bottom. Each
// corner is rounded by itself, so rectangles that share a logical edge share the device edge too.
RECTL RectToDevice(const DcState& s, LONG l, LONG t, LONG r, LONG b) {
    POINT a = ToDevicePixel(s, l, t), c = ToDevicePixel(s, r, b);
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

Region RegionToDevice(const DcState& s, const Region& r) {
    // MM_TEXT has no scaling, so a shift moves the region as a whole and its shape stays exact.
    if (s.mapMode == MM_TEXT) {
        Region out = r;
        out.Offset(s.viewportOrg.x - s.windowOrg.x, s.viewportOrg.y - s.windowOrg.y);
        return out;
    }
    // In the other modes each rectangle is mapped by itself and joined to the result. Combining
    // with Or absorbs overlaps that rounding may cause and takes the rectangles in whatever order
    // a flipped axis leaves them.
    Region out;
    for (const RECTL& rc : r.Rects())
        out = Region::Combine(out, Region::FromRect(RectToDevice(s, rc.left, rc.top, rc.right, rc.bottom)),
                              RegionOp::Or);
    return out;
}

// The size comes from the DC's surface when there is one, otherwise from the resolution the device
// reports. SelectClip and VisibleRegion both use this as the area that stands for no clip.
RECTL SurfaceRect(const Dc& dc) {
    if (dc.Surf()) return {0, 0, dc.Surf()->sizlBitmap.cx, dc.Surf()->sizlBitmap.cy};
    const GDIINFO& g = dc.instance->device->gdiInfo;
    return {0, 0, LONG(g.ulHorzRes), LONG(g.ulVertRes)};
}

// The stored clip may reach past the surface, since RGN_COPY takes a region as it is. It is cut
// here on each call, and the clip itself isn't changed.
Region VisibleRegion(const Dc& dc) {
    Region whole = Region::FromRect(SurfaceRect(dc));
    return dc.state.clip ? Region::Combine(*dc.state.clip, whole, RegionOp::And) : whole;
}

void AccumulateBounds(Dc& dc, const RECTL& r) {
    DcState& s = dc.state;
    // Empty and inverted rectangles are ignored, as they would otherwise stretch the bounds to a
    // place where nothing was drawn.
    if (!(s.boundsFlags & DCB_ENABLE) || r.left >= r.right || r.top >= r.bottom) return;
    // DCB_ACCUMULATE in boundsFlags means that bounds holds a rectangle. The first one is stored
    // as it is, because a union with the cleared {0, 0, 0, 0} would wrongly pull in the origin.
    if (!(s.boundsFlags & DCB_ACCUMULATE)) {
        s.bounds = {r.left, r.top, r.right, r.bottom};
        s.boundsFlags |= DCB_ACCUMULATE;
        return;
    }
    s.bounds.left = std::min(s.bounds.left, r.left);
    s.bounds.top = std::min(s.bounds.top, r.top);
    s.bounds.right = std::max(s.bounds.right, r.right);
    s.bounds.bottom = std::max(s.bounds.bottom, r.bottom);
}

namespace {

std::shared_ptr<RegionObject> RegionOf(HRGN h) { return FindObjectAs<RegionObject>(h, OBJ_REGION); }

// Turns the API's mode into the region operation. An unknown mode gives no value, and the callers
// report it as an invalid parameter.
std::optional<RegionOp> OpOf(int mode) {
    switch (mode) {
        case RGN_AND: return RegionOp::And;
        case RGN_OR: return RegionOp::Or;
        case RGN_XOR: return RegionOp::Xor;
        case RGN_DIFF: return RegionOp::Diff;
        case RGN_COPY: return RegionOp::Copy;
        default: return std::nullopt;
    }
}

// The one place where the clip changes through the region and clip calls; rgn is in device units.
// A null region with RGN_COPY removes the clip, and null with another mode is an error.
int SelectClip(Dc& dc, const Region* rgn, int mode) {
    DcState& s = dc.state;
    if (!rgn) {
        if (mode != RGN_COPY) return SetLastError(ERROR_INVALID_PARAMETER), ERROR;
        s.clip.reset();
        return SIMPLEREGION;
    }
    // Without a clip the whole surface is the starting point, so RGN_DIFF can cut a hole out of
    // it. The mode is checked before s.clip is assigned, so a bad mode leaves the clip as it was.
    Region current = s.clip ? *s.clip : Region::FromRect(SurfaceRect(dc));
    auto op = OpOf(mode);
    if (!op) return SetLastError(ERROR_INVALID_PARAMETER), ERROR;
    s.clip = *op == RegionOp::Copy ? *rgn : Region::Combine(current, *rgn, *op);
    return Complexity(*s.clip);
}

Region PolygonRegion(const POINT* pts, const INT* counts, int polys, int mode) {
    return Region::FromPolygons(pts, counts, size_t(polys), mode == WINDING ? kWinding : kAlternate);
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

// ---- Attributes -------------------------------------------------------------

int WINAPI SaveDC(HDC hdc) {
    // Copies the whole state, including the shared pointers, so a saved pen, brush or font lives
    // on while its level exists. The selected bitmap's handle is kept outside the state and isn't
    // saved. The answer is the new depth, which is the level RestoreDC takes; it is at least 1, so
    // 0 can mean failure.
    return WithDc(hdc, 0, [](Dc& dc) {
        dc.saved.push_back(dc.state);
        return int(dc.saved.size());
    });
}

BOOL WINAPI RestoreDC(HDC hdc, int n) {
    return WithDc(hdc, BOOL(FALSE), [n](Dc& dc) -> BOOL {
        int depth = int(dc.saved.size());
        // A negative n counts back from the latest save. With three saves, -1 gives 3 + 1 - 1 =
        // level 3 and -3 gives level 1. Zero maps to level 0 and is refused.
        int level = n < 0 ? depth + 1 + n : n;
        if (level < 1 || level > depth) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        dc.state = dc.saved[size_t(level - 1)];
        // Drops the restored level and those above it. Restoring level 1 of three leaves none, so
        // a level can be restored only once.
        dc.saved.resize(size_t(level - 1));
        return TRUE;
    });
}

// Makes a setter that answers the old value and a getter, both 0 on failure. The check takes every
// value from lo to hi, so it fits attributes whose valid values have no gaps. It runs before the
// DC lookup, so a bad value is reported even for a bad handle.
#define KORV_DC_INT_ATTRIBUTE(Set, Get, field, lo, hi)                                      \
    int WINAPI Set(HDC hdc, int v) {                                                        \
        if (v < (lo) || v > (hi)) return SetLastError(ERROR_INVALID_PARAMETER), 0;          \
        return WithDc(hdc, 0, [v](Dc& dc) { return Swap(dc.state.field, v); });             \
    }                                                                                       \
    int WINAPI Get(HDC hdc) { return WithDc(hdc, 0, [](Dc& dc) { return dc.state.field; }); }

KORV_DC_INT_ATTRIBUTE(SetROP2, GetROP2, rop2, R2_BLACK, R2_WHITE)
KORV_DC_INT_ATTRIBUTE(SetBkMode, GetBkMode, bkMode, TRANSPARENT, OPAQUE)
KORV_DC_INT_ATTRIBUTE(SetPolyFillMode, GetPolyFillMode, polyFillMode, ALTERNATE, WINDING)
KORV_DC_INT_ATTRIBUTE(SetStretchBltMode, GetStretchBltMode, stretchMode, BLACKONWHITE, HALFTONE)
KORV_DC_INT_ATTRIBUTE(SetArcDirection, GetArcDirection, arcDirection, AD_COUNTERCLOCKWISE, AD_CLOCKWISE)
KORV_DC_INT_ATTRIBUTE(SetTextCharacterExtra, GetTextCharacterExtra, charExtra, -0x7FFFFFFF, 0x7FFFFFFF)
KORV_DC_INT_ATTRIBUTE(SetGraphicsMode, GetGraphicsMode, graphicsMode, GM_COMPATIBLE, GM_ADVANCED)
#undef KORV_DC_INT_ATTRIBUTE

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
    // Stored colours have a zero high byte, so CLR_INVALID (0xFFFFFFFF) can't be mistaken for an
    // old colour.
    return WithDc(hdc, COLORREF(CLR_INVALID), [c](Dc& dc) { return Swap(dc.state.bkColor, c & 0xFFFFFF); });
}
COLORREF WINAPI GetBkColor(HDC hdc) {
    return WithDc(hdc, COLORREF(CLR_INVALID), [](Dc& dc) { return dc.state.bkColor; });
}
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) {
    return WithDc(hdc, COLORREF(CLR_INVALID), [c](Dc& dc) { return Swap(dc.state.textColor, c & 0xFFFFFF); });
}
COLORREF WINAPI GetTextColor(HDC hdc) {
    return WithDc(hdc, COLORREF(CLR_INVALID), [](Dc& dc) { return dc.state.textColor; });
}
UINT WINAPI SetTextAlign(HDC hdc, UINT a) {
    // Alignment 0 is a valid setting, so failure is told by 0xFFFFFFFF instead. The flags are
    // stored without a check.
    return WithDc(hdc, UINT(0xFFFFFFFF), [a](Dc& dc) { return Swap(dc.state.textAlign, a); });
}
UINT WINAPI GetTextAlign(HDC hdc) {
    return WithDc(hdc, UINT(0xFFFFFFFF), [](Dc& dc) { return dc.state.textAlign; });
}

BOOL WINAPI SetMiterLimit(HDC hdc, FLOAT limit, PFLOAT old) {
    // Written as a negated comparison so that NaN is refused along with values below 1.
    if (!(limit >= 1.0f)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) {
        FLOAT previous = Swap(dc.state.miterLimit, limit);
        if (old) *old = previous;
        return TRUE;
    });
}
BOOL WINAPI GetMiterLimit(HDC hdc, PFLOAT limit) {
    if (!limit) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) { return *limit = dc.state.miterLimit, TRUE; });
}

// Makes a setter and a getter for a point in the DC state. The setter's old pointer may be null,
// while the getter needs its pointer. MoveToEx comes from the same macro: moving only replaces the
// stored position.
#define KORV_DC_POINT_ATTRIBUTE(Set, Get, field)                                       \
    BOOL WINAPI Set(HDC hdc, int x, int y, LPPOINT old) {                              \
        return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) {                                  \
            POINT previous = Swap(dc.state.field, POINT{x, y});                        \
            if (old) *old = previous;                                                  \
            return TRUE;                                                               \
        });                                                                            \
    }                                                                                  \
    BOOL WINAPI Get(HDC hdc, LPPOINT pt) {                                             \
        if (!pt) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;                  \
        return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) { return *pt = dc.state.field, TRUE; }); \
    }

KORV_DC_POINT_ATTRIBUTE(SetBrushOrgEx, GetBrushOrgEx, brushOrg)
KORV_DC_POINT_ATTRIBUTE(SetWindowOrgEx, GetWindowOrgEx, windowOrg)
KORV_DC_POINT_ATTRIBUTE(SetViewportOrgEx, GetViewportOrgEx, viewportOrg)
KORV_DC_POINT_ATTRIBUTE(MoveToEx, GetCurrentPositionEx, position)
#undef KORV_DC_POINT_ATTRIBUTE

int WINAPI SetMapMode(HDC hdc, int mode) {
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, 0, [mode](Dc& dc) {
        DcState& s = dc.state;
        // The mode is stored first because FixIsotropic reads it from the state.
        int old = Swap(s.mapMode, mode);
        const GDIINFO& g = dc.instance->device->gdiInfo;
        // A device that reports 0 dots per inch counts as 1, so the viewport extents never become
        // zero and DPtoLP can divide by them.
        LONG dx = LONG(g.ulLogPixelsX ? g.ulLogPixelsX : 1), dy = LONG(g.ulLogPixelsY ? g.ulLogPixelsY : 1);
        // Fixed modes: window units per inch against device pixels per inch, y up.
        LONG perInch = 0;
        // The number is how many logical units make an inch: 25.4 mm are 254 tenths of a
        // millimetre, and a twip is 1/1440 inch. MM_TEXT gets extents of 1 so that DPtoLP needs no
        // special case for it.
        switch (mode) {
            case MM_LOMETRIC: perInch = 254; break;
            case MM_HIMETRIC: perInch = 2540; break;
            case MM_LOENGLISH: perInch = 100; break;
            case MM_HIENGLISH: perInch = 1000; break;
            case MM_TWIPS: perInch = 1440; break;
            case MM_TEXT: s.windowExt = {1, 1}, s.viewportExt = {1, 1}; break;
            default: break;  // isotropic and anisotropic keep their extents
        }
        if (perInch) s.windowExt = {perInch, perInch}, s.viewportExt = {dx, -dy};
        // Changes something only in MM_ISOTROPIC, where the extents kept from the previous mode
        // may have unequal scales.
        FixIsotropic(s);
        return old;
    });
}
int WINAPI GetMapMode(HDC hdc) { return WithDc(hdc, 0, [](Dc& dc) { return dc.state.mapMode; }); }

// Serves both extent setters; window picks the field. Either one may lead FixIsotropic to shrink
// the viewport extent, so in MM_ISOTROPIC the order of the two calls matters.
static BOOL SetExtent(HDC hdc, int x, int y, LPSIZE old, bool window) {
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        DcState& s = dc.state;
        SIZE& ext = window ? s.windowExt : s.viewportExt;
        // The old extent is written before the checks, so the caller gets it even when the new one
        // is ignored or refused.
        if (old) *old = ext;
        // Only the scalable modes take extents.
        if (s.mapMode != MM_ISOTROPIC && s.mapMode != MM_ANISOTROPIC) return TRUE;
        // Each extent is a divisor in one direction of the mapping: the window's in ToDevice, the
        // viewport's in DPtoLP. Zero is therefore refused, but negative values are fine and flip
        // the axis.
        if (x == 0 || y == 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        ext = {x, y};
        FixIsotropic(s);
        return TRUE;
    });
}
BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old) { return SetExtent(hdc, x, y, old, true); }
BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old) { return SetExtent(hdc, x, y, old, false); }
BOOL WINAPI GetWindowExtEx(HDC hdc, LPSIZE size) {
    if (!size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) { return *size = dc.state.windowExt, TRUE; });
}
BOOL WINAPI GetViewportExtEx(HDC hdc, LPSIZE size) {
    if (!size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) { return *size = dc.state.viewportExt, TRUE; });
}

BOOL WINAPI LPtoDP(HDC hdc, LPPOINT pts, int c) {
    // A count of 0 succeeds even with a null array; the points are converted in place.
    if (c < 0 || (c && !pts)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) {
        for (int i = 0; i < c; ++i) pts[i] = ToDevicePixel(dc.state, pts[i].x, pts[i].y);
        return TRUE;
    });
}

// The inverse of ToDevicePixel, rounded to whole logical units, so a round trip may lose detail.
// At 600 dpi in MM_LOENGLISH device x 301 gives 50.17, so 50, which maps back to 300.
BOOL WINAPI DPtoLP(HDC hdc, LPPOINT pts, int c) {
    if (c < 0 || (c && !pts)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) {
        const DcState& s = dc.state;
        for (int i = 0; i < c; ++i) {
            double x = double(pts[i].x - s.viewportOrg.x) * s.windowExt.cx / s.viewportExt.cx + s.windowOrg.x;
            double y = double(pts[i].y - s.viewportOrg.y) * s.windowExt.cy / s.viewportExt.cy + s.windowOrg.y;
            pts[i] = {LONG(std::lround(x)), LONG(std::lround(y))};
        }
        return TRUE;
    });
}

UINT WINAPI SetBoundsRect(HDC hdc, const RECT* rect, UINT flags) {
    return WithDc(hdc, UINT(0), [&](Dc& dc) -> UINT {
        DcState& s = dc.state;
        UINT old = s.boundsFlags & (DCB_ENABLE | DCB_DISABLE | DCB_ACCUMULATE);
        // The answer describes the state before this call, so it is worked out before the flags
        // change.
        UINT answer = (old & DCB_ACCUMULATE ? DCB_SET : DCB_RESET) | (old & DCB_ENABLE ? DCB_ENABLE : DCB_DISABLE);
        if (flags & DCB_ENABLE) s.boundsFlags = (s.boundsFlags & ~DCB_DISABLE) | DCB_ENABLE;
        if (flags & DCB_DISABLE) s.boundsFlags = (s.boundsFlags & ~DCB_ENABLE) | DCB_DISABLE;
        // The reset comes before the accumulation below, so DCB_RESET with DCB_ACCUMULATE replaces
        // the old bounds by the new rectangle.
        if (flags & DCB_RESET) s.boundsFlags &= ~DCB_ACCUMULATE, s.bounds = {0, 0, 0, 0};
        if ((flags & DCB_ACCUMULATE) && rect) {
            // AccumulateBounds does nothing while bounds are disabled, but a rectangle given here
            // must count anyway. Enabling is switched on for that one call and then put back as it
            // was.
            UINT keep = s.boundsFlags;
            s.boundsFlags |= DCB_ENABLE;
            AccumulateBounds(dc, RectToDevice(s, rect->left, rect->top, rect->right, rect->bottom));
            s.boundsFlags = keep | DCB_ACCUMULATE;
        }
        return answer;
    });
}

UINT WINAPI GetBoundsRect(HDC hdc, LPRECT rect, UINT flags) {
    if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, UINT(0), [&](Dc& dc) -> UINT {
        DcState& s = dc.state;
        bool set = s.boundsFlags & DCB_ACCUMULATE;
        *rect = set ? s.bounds : RECT{0, 0, 0, 0};
        // The reset comes after the copy, so one call can read the bounds and start afresh.
        // Enabling stays as it is.
        if (flags & DCB_RESET) s.boundsFlags &= ~DCB_ACCUMULATE, s.bounds = {0, 0, 0, 0};
        return set ? DCB_SET : DCB_RESET;
    });
}

// ---- Objects ------------------------------------------------------------------

HGDIOBJ WINAPI GetStockObject(int i) {
    if (i < 0 || i > DC_PEN) return nullptr;
    return Stocks().handles[i];
}

// Checks style, width and dash array together before an object is made. The array must come with
// PS_USERSTYLE and only with it, in 1 to 16 entries.
HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD cStyle, const DWORD* pstyle) {
    DWORD kind = style & PS_STYLE_MASK;
    bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
    if (kind > PS_ALTERNATE || (style & PS_TYPE_MASK) > PS_GEOMETRIC || !lb)
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // Cosmetic pens must have width 1, and PS_ALTERNATE exists only for them.
    if ((!geometric && width != 1) || (kind == PS_ALTERNATE && geometric) ||
        (kind == PS_USERSTYLE) != (cStyle > 0) || cStyle > 16 || (cStyle && !pstyle))
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto pen = std::make_shared<PenObject>();
    pen->style = style;
    // The width arrives unsigned but is stored as a LONG, so it is capped at the largest positive
    // value instead of turning negative.
    pen->width = geometric ? LONG(std::min<DWORD>(width, 0x7FFFFFFF)) : 0;
    pen->color = lb->lbStyle == BS_SOLID ? lb->lbColor & 0xFFFFFF : 0;
    if (kind == PS_USERSTYLE) {
        pen->userStyle.assign(pstyle, pstyle + cStyle);
        // A pattern of only zero lengths would never advance along a line, so it is refused.
        if (std::all_of(pen->userStyle.begin(), pen->userStyle.end(), [](DWORD d) { return d == 0; }))
            return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    }
    return static_cast<HPEN>(InsertObject(pen));
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
    if (style < PS_SOLID || style > PS_INSIDEFRAME) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto pen = std::make_shared<PenObject>();
    // A wide pen is geometric; styled wide pens draw solid, as they always have.
    if (width > 1) {
        pen->style = PS_GEOMETRIC | (style == PS_INSIDEFRAME ? PS_INSIDEFRAME
                                     : style == PS_NULL        ? PS_NULL
                                                               : PS_SOLID);
        pen->width = width;
    } else {
        // Widths of 1 or less, negative ones included, make a cosmetic pen. It keeps its dash
        // style, but PS_INSIDEFRAME becomes PS_SOLID.
        pen->style = DWORD(style == PS_INSIDEFRAME ? PS_SOLID : style);
        pen->width = 0;
    }
    pen->color = color & 0xFFFFFF;
    return static_cast<HPEN>(InsertObject(pen));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) { return static_cast<HBRUSH>(InsertObject(SolidBrush(color))); }

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
    auto eng = eng::EngBrush::Hatched(ULONG(hatch), color & 0xFFFFFF);
    // The negative check is needed besides the null one because the pattern number was converted
    // to unsigned for the call above.
    if (hatch < 0 || !eng) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto b = std::make_shared<BrushObject>();
    b->style = BS_HATCHED;
    b->color = color & 0xFFFFFF;
    b->hatch = ULONG(hatch);
    b->eng = std::move(eng);
    return static_cast<HBRUSH>(InsertObject(b));
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
    auto bitmap = FindObjectAs<BitmapObject>(hbm, OBJ_BITMAP);
    if (!bitmap) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    // The brush keeps its own copy: the bitmap may change or go.
    auto copy = CopySurface(*bitmap->surface);
    // A failed copy and a failed brush both end as null here, so one check reports both as lack of
    // memory.
    auto eng = copy ? eng::EngBrush::FromPattern(copy, bitmap->palette) : nullptr;
    if (!eng) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    auto b = std::make_shared<BrushObject>();
    b->style = BS_PATTERN;
    b->eng = std::move(eng);
    return static_cast<HBRUSH>(InsertObject(b));
}

HBRUSH WINAPI CreateDIBPatternBrushPt(const void* packed, UINT usage) {
    auto* bmi = static_cast<const BITMAPINFO*>(packed);
    // Null bits tell DibFromInfo that the pixels follow the colour table. inPlace stays false, so
    // the brush gets its own copy and the caller may free the packed DIB afterwards.
    auto dib = bmi ? DibFromInfo(bmi, nullptr, usage) : std::nullopt;
    if (!dib) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto eng = eng::EngBrush::FromPattern(dib->surface, dib->palette);
    if (!eng) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto b = std::make_shared<BrushObject>();
    b->style = BS_DIBPATTERNPT;
    b->eng = std::move(eng);
    return static_cast<HBRUSH>(InsertObject(b));
}

// lbHatch changes meaning with the style: a hatch number, a bitmap handle or a pointer to a packed
// DIB. For the DIB the low word of lbColor holds the colour usage.
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    switch (lb->lbStyle) {
        case BS_SOLID: return CreateSolidBrush(lb->lbColor);
        case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
        case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
        case BS_DIBPATTERNPT:
            return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(lb->lbHatch), UINT(lb->lbColor & 0xFFFF));
        default: return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    }
}

HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    if (w <= 0 || h <= 0 || planes != 1) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    ULONG format = bpp == 1 ? BMF_1BPP : bpp == 4 ? BMF_4BPP : bpp == 8 ? BMF_8BPP
                 : bpp == 16 ? BMF_16BPP : bpp == 24 ? BMF_24BPP : bpp == 32 ? BMF_32BPP : 0;
    if (!format) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    HBITMAP hb = EngCreateBitmap({w, h}, 0, format, BMF_TOPDOWN, nullptr);
    if (!hb) return nullptr;
    // The shared pointer is taken before the engine handle is deleted, so the surface outlives its
    // handle and then belongs to the BitmapObject.
    auto surface = eng::LookupSurface(reinterpret_cast<HSURF>(hb));
    EngDeleteSurface(reinterpret_cast<HSURF>(hb));
    if (bits) {
        // Rows of a device-dependent bitmap are whole 16-bit words.
        size_t src = ((size_t(w) * bpp + 15) / 16) * 2;
        // The source stride and the bytes to copy differ. A row of 5 pixels at 24 bits has 120
        // bits: 15 bytes are copied while the source moves on by 16. The target moves by its own
        // lDelta.
        size_t n = (size_t(w) * bpp + 7) / 8;
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<BYTE*>(surface->so.pvScan0) + ptrdiff_t(y) * surface->so.lDelta,
                        static_cast<const BYTE*>(bits) + src * size_t(y), n);
    }
    auto b = std::make_shared<BitmapObject>();
    b->surface = surface;
    // From 16 bits up a pixel holds its colour, so the palette only tells the layout; 16 bits
    // means five bits each for red, green and blue. With 4 or 8 bits it is a table of 16 or 256
    // entries, all zero at first. A 1-bit bitmap gets no palette, which marks it as monochrome.
    if (bpp >= 16) {
        b->palette = std::make_shared<eng::Palette>();
        b->palette->mode = PAL_BGR;
        if (bpp == 16) b->palette->mode = PAL_BITFIELDS, b->palette->red = 0x7C00, b->palette->green = 0x3E0,
                                          b->palette->blue = 0x1F;
    } else if (bpp > 1) {
        b->palette = std::make_shared<eng::Palette>();
        b->palette->mode = PAL_INDEXED;
        b->palette->colors.assign(size_t(1) << bpp, 0);
    }
    return static_cast<HBITMAP>(InsertObject(b));
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    // The object is looked up before the DC, and the shared pointer keeps it alive if another
    // thread deletes its handle meanwhile.
    auto object = FindObject(h);
    if (!object) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    return WithDc(hdc, HGDIOBJ(nullptr), [&](Dc& dc) -> HGDIOBJ {
        DcState& s = dc.state;
        switch (object->type) {
            case OBJ_PEN:
                // Pointer and handle change together under the DC's lock. The old handle is
                // returned so that the caller can select it again later.
                s.pen = std::static_pointer_cast<PenObject>(object);
                return Swap(s.penHandle, h);
            case OBJ_BRUSH:
                s.brush = std::static_pointer_cast<BrushObject>(object);
                return Swap(s.brushHandle, h);
            case OBJ_FONT:
                s.font = std::static_pointer_cast<FontObject>(object);
                return Swap(s.fontHandle, h);
            case OBJ_REGION: {
                // The DC takes a copy of the region, so later changes to the region object don't
                // move the clip. The answer is the region's complexity cast to a handle, not a
                // previous object.
                Region r = std::static_pointer_cast<RegionObject>(object)->region;
                return reinterpret_cast<HGDIOBJ>(intptr_t(SelectClip(dc, &r, RGN_COPY)));
            }
            case OBJ_BITMAP:
                // Bitmaps go into memory DCs only.
                return SelectBitmap(dc, h, std::static_pointer_cast<BitmapObject>(object));
            default:
                return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
        }
    });
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    return WithDc(hdc, HGDIOBJ(nullptr), [type](Dc& dc) -> HGDIOBJ {
        switch (type) {
            case OBJ_PEN: return dc.state.penHandle;
            case OBJ_BRUSH: return dc.state.brushHandle;
            case OBJ_FONT: return dc.state.fontHandle;
            // The bitmap belongs to the DC itself and not to its saved state, so RestoreDC doesn't
            // change this answer.
            case OBJ_BITMAP: return dc.bitmapHandle;
            default: return nullptr;
        }
    });
}

// An object still selected somewhere lives on with that DC until it is
// deselected; only its handle goes.
BOOL WINAPI DeleteObject(HGDIOBJ h) {
    auto object = FindObject(h);
    // DCs have DeleteDC; objects of the window system (icons) their own.
    if (!object || object->type == OBJ_DC || object->type == OBJ_MEMDC || object->type > OBJ_ENHMETAFILE)
        return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // Callers may delete stock handles as if they were their own; that succeeds and changes
    // nothing.
    if (object->stock) return TRUE;
    return RemoveObject(h) ? TRUE : FALSE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
    auto object = FindObject(h);
    // Types beyond OBJ_ENHMETAFILE belong to the window system and answer 0, just like an unknown
    // handle.
    return object && object->type <= OBJ_ENHMETAFILE ? object->type : 0;
}

// ---- Regions ------------------------------------------------------------------

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
    auto r = std::make_shared<RegionObject>();
    r->region = Region::FromRect({x1, y1, x2, y2});
    return static_cast<HRGN>(InsertObject(r));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* rc) {
    if (!rc) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

HRGN WINAPI CreatePolyPolygonRgn(const POINT* pts, const INT* counts, int polys, int mode) {
    if (!pts || !counts || polys <= 0 || (mode != ALTERNATE && mode != WINDING))
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // The counts are checked before the points are read, and one bad polygon refuses the whole
    // call.
    for (int i = 0; i < polys; ++i)
        if (counts[i] < 2) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto r = std::make_shared<RegionObject>();
    r->region = PolygonRegion(pts, counts, polys, mode);
    return static_cast<HRGN>(InsertObject(r));
}

HRGN WINAPI CreatePolygonRgn(const POINT* pts, int count, int mode) {
    return CreatePolyPolygonRgn(pts, &count, 1, mode);
}

BOOL WINAPI SetRectRgn(HRGN h, int l, int t, int r, int b) {
    auto rgn = RegionOf(h);
    if (!rgn) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    rgn->region = Region::FromRect({l, t, r, b});
    return TRUE;
}

int WINAPI CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    // RGN_COPY doesn't use the second source, so b isn't even looked up and may be null.
    auto d = RegionOf(dst), ra = RegionOf(a), rb = mode == RGN_COPY ? nullptr : RegionOf(b);
    if (!d || !ra || (mode != RGN_COPY && !rb)) return SetLastError(ERROR_INVALID_HANDLE), ERROR;
    auto op = OpOf(mode);
    if (!op) return SetLastError(ERROR_INVALID_PARAMETER), ERROR;
    // The result is worked out in full before it is assigned, so dst may be the same region as a
    // or b.
    d->region = *op == RegionOp::Copy ? ra->region : Region::Combine(ra->region, rb->region, *op);
    return Complexity(d->region);
}

int WINAPI OffsetRgn(HRGN h, int x, int y) {
    auto rgn = RegionOf(h);
    if (!rgn) return SetLastError(ERROR_INVALID_HANDLE), ERROR;
    rgn->region.Offset(x, y);
    return Complexity(rgn->region);
}

int WINAPI GetRgnBox(HRGN h, LPRECT rc) {
    auto rgn = RegionOf(h);
    if (!rgn || !rc) return SetLastError(ERROR_INVALID_PARAMETER), ERROR;
    RECTL b = rgn->region.Bounds();
    *rc = {b.left, b.top, b.right, b.bottom};
    return Complexity(rgn->region);
}

// A bad handle simply answers FALSE and sets no error, unlike the other region calls.
BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
    auto rgn = RegionOf(h);
    return rgn && rgn->region.Contains(x, y);
}

BOOL WINAPI EqualRgn(HRGN a, HRGN b) {
    auto ra = RegionOf(a), rb = RegionOf(b);
    if (!ra || !rb) return SetLastError(ERROR_INVALID_HANDLE), ERROR;
    return ra->region == rb->region;
}

// A null handle reaches SelectClip as a null region, which removes the clip under RGN_COPY. A
// handle that isn't a region fails before the DC is touched.
int WINAPI ExtSelectClipRgn(HDC hdc, HRGN h, int mode) {
    std::shared_ptr<RegionObject> rgn;
    if (h && !(rgn = RegionOf(h))) return SetLastError(ERROR_INVALID_HANDLE), ERROR;
    return WithDc(hdc, int(ERROR), [&](Dc& dc) {
        // The region is in device units already.
        return SelectClip(dc, rgn ? &rgn->region : nullptr, mode);
    });
}

int WINAPI SelectClipRgn(HDC hdc, HRGN h) { return ExtSelectClipRgn(hdc, h, RGN_COPY); }

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    return WithDc(hdc, int(ERROR), [&](Dc& dc) {
        // The rectangle comes in logical units and is mapped now, so a later change of the mapping
        // doesn't move the clip.
        Region rect = Region::FromRect(RectToDevice(dc.state, l, t, r, b));
        return SelectClip(dc, &rect, RGN_AND);
    });
}

int WINAPI ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    return WithDc(hdc, int(ERROR), [&](Dc& dc) {
        Region rect = Region::FromRect(RectToDevice(dc.state, l, t, r, b));
        return SelectClip(dc, &rect, RGN_DIFF);
    });
}

int WINAPI GetClipBox(HDC hdc, LPRECT rc) {
    if (!rc) return SetLastError(ERROR_INVALID_PARAMETER), ERROR;
    return WithDc(hdc, int(ERROR), [&](Dc& dc) {
        Region visible = VisibleRegion(dc);
        RECTL b = visible.Bounds();
        // Logical units: only the origins move in the modes printers use.
        POINT a{b.left, b.top}, c{b.right, b.bottom};
        // DPtoLP looks up and locks the same DC again, so this needs a lock that one thread can
        // take twice.
        DPtoLP(hdc, &a, 1);
        DPtoLP(hdc, &c, 1);
        *rc = {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
        // The complexity is that of the visible region, while the box is only its bounds. The
        // corners are sorted because y may point up: at 600 dpi in MM_LOENGLISH a device box (0,
        // 0, 600, 1200) is given as (0, -200, 100, 0).
        return Complexity(visible);
    });
}

int WINAPI GetClipRgn(HDC hdc, HRGN h) {
    auto rgn = RegionOf(h);
    if (!rgn) return SetLastError(ERROR_INVALID_HANDLE), -1;
    return WithDc(hdc, -1, [&](Dc& dc) {
        // Having no clip is told by 0 and leaves the caller's region untouched. Otherwise the
        // region receives a copy in device units, not cut to the surface.
        if (!dc.state.clip) return 0;
        rgn->region = *dc.state.clip;
        return 1;
    });
}

}  // extern "C"

namespace plat::gdi {

// Each call makes a new brush, and DeleteObject won't remove it, so a caller should ask once and
// keep the handle.
HBRUSH CreateStockBrush(COLORREF color) {
    return static_cast<HBRUSH>(::gdi::InsertObject(::gdi::MakeStock(::gdi::SolidBrush(color))));
}

}  // namespace plat::gdi
