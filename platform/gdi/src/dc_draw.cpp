// Application drawing in a printer DC: lines, shapes, paths, fills and
// blits turned into the driver's calls, with the engine's fallbacks when
// the driver does not hook a call or declines it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dc_draw.h"
#include "plat/faults.h"
#include "rop3.h"

namespace gdi {

namespace {

using raster::ReadsPattern;
using raster::ReadsSource;

ROP4 MixToRop4(MIX mix) {
    int fg = int(mix & 0xFF), bg = int((mix >> 8) & 0xFF);
    fg = fg >= 1 && fg <= 16 ? fg : R2_COPYPEN;
    bg = bg >= 1 && bg <= 16 ? bg : fg;
    return ROP4(raster::Rop2ToRop3(bg)) << 8 | raster::Rop2ToRop3(fg);
}

// The mix of a ROP3 that reads only pattern and destination; 0 otherwise.
ULONG Rop3ToRop2(BYTE rop3) {
    for (int r2 = 1; r2 <= 16; ++r2)
        if (raster::Rop2ToRop3(r2) == rop3) return ULONG(r2);
    return 0;
}

ULONG DeviceColor(const Dc& dc, COLORREF c) {
    return dc.instance->palette ? eng::RgbToPalette(*dc.instance->palette, c & 0xFFFFFF) : c & 0xFFFFFF;
}

std::shared_ptr<eng::EngBrush> EngBrushOf(const Dc& dc, const BrushObject* b) {
    if (!b || b->style == BS_NULL) return nullptr;
    if (b->style == BS_SOLID) return eng::EngBrush::Solid(DeviceColor(dc, b->color));
    return b->eng;
}

RECTL Normalised(RECTL r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// Pixel bounds of a path: every pixel a line through its points touches.
RECTL PathBounds(eng::PathObj& po) {
    RECTFX fx;
    PATHOBJ_vGetBounds(po.get(), &fx);
    return {fx.xLeft >> 4, fx.yTop >> 4, (fx.xRight >> 4) + 1, (fx.yBottom >> 4) + 1};
}

// One of the DC's kept objects lent to a call, given back at its end.
template <class T>
class Lent {
public:
    template <class... A>
    explicit Lent(std::vector<std::unique_ptr<T>>& kept, A&&... args) {
        for (auto& k : kept)
            if (!k->Lent()) {
                obj_ = k.get();
                break;
            }
        if (!obj_) obj_ = kept.emplace_back(std::make_unique<T>()).get();
        obj_->Lend(std::forward<A>(args)...);
    }
    ~Lent() { obj_->GiveBack(); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    T* operator->() const { return obj_; }
    T& operator*() const { return *obj_; }

private:
    T* obj_ = nullptr;
};

// One of the DC's kept path stores lent to a call, empty, given back at
// its end.
class LentStore {
public:
    explicit LentStore(Dc& dc) {
        for (auto& k : dc.keptStores)
            if (!k->lent) {
                kept_ = k.get();
                break;
            }
        if (!kept_) kept_ = dc.keptStores.emplace_back(std::make_unique<Dc::KeptStore>()).get();
        kept_->lent = true;
        kept_->store.Clear();
    }
    ~LentStore() { kept_->lent = false; }
    LentStore(const LentStore&) = delete;
    LentStore& operator=(const LentStore&) = delete;
    eng::PathStore& store() const { return kept_->store; }
    std::vector<eng::PathStore::Figure>& flat() const { return kept_->flat; }

private:
    Dc::KeptStore* kept_ = nullptr;
};

// One drawing call's objects.
struct Call {
    Dc& dc;
    SURFOBJ* pso;
    POINTL brushOrg;
    explicit Call(Dc& d) : dc(d), pso(d.Surf()), brushOrg{d.state.brushOrg.x, d.state.brushOrg.y} {}

    CLIPOBJ* Clip(const RECTL& bounds) {
        // No clip region selected: what can be seen is the surface's rectangle.
        if (!dc.state.clip) dc.clipObj.SetInRect(SurfaceRect(dc), bounds);
        else dc.clipObj.Set(VisibleRegion(dc), bounds);
        return dc.clipObj.get();
    }
    bool Nothing() const {
        const CLIPOBJ* co = dc.clipObj.get();
        return co->iDComplexity != DC_TRIVIAL && Empty(co->rclBounds);
    }
    Lent<eng::BrushObj> Brush(std::shared_ptr<eng::EngBrush> b) {
        const DcState& s = dc.state;
        return Lent<eng::BrushObj>(dc.lentBrushes, std::move(b), pso, DeviceColor(dc, s.textColor),
                                   DeviceColor(dc, s.bkColor), s.bkMode == OPAQUE);
    }
    Lent<eng::PathObj> Path(const eng::PathStore& store, bool closeFigures) {
        return Lent<eng::PathObj>(dc.lentPaths, store, closeFigures);
    }
    MIX Mix(bool transparentGaps) const {
        ULONG fg = ULONG(dc.state.rop2);
        ULONG bg = transparentGaps && dc.state.bkMode == TRANSPARENT ? ULONG(R2_NOP) : fg;
        return bg << 8 | fg;
    }
    template <class F>
    F Hooked(ULONG hook, ULONG index) const {
        return (dc.Hooks() & hook) ? dc.Fn<F>(index) : nullptr;
    }
};

// The last resort for anything area-like: the visible pixels as a clip
// region painted with the brush, then as a pattern blit.
bool PaintRegion(Call& call, const Region& area, BRUSHOBJ* pbo, MIX mix) {
    Region visible = Region::Combine(area, VisibleRegion(call.dc), RegionOp::And);
    if (visible.Empty()) return true;
    RECTL bounds = visible.Bounds();
    call.dc.clipObj.Set(visible, bounds);
    CLIPOBJ* pco = call.dc.clipObj.get();
    AccumulateBounds(call.dc, bounds);
    if (auto paint = call.Hooked<PFN_DrvPaint>(HOOK_PAINT, INDEX_DrvPaint))
        if (paint(call.pso, pco, pbo, &call.brushOrg, mix)) return true;
    if (auto blt = call.Hooked<PFN_DrvBitBlt>(HOOK_BITBLT, INDEX_DrvBitBlt))
        return blt(call.pso, nullptr, nullptr, pco, nullptr, &bounds, nullptr, nullptr, pbo,
                   &call.brushOrg, MixToRop4(mix));
    // No driver draws here: a bitmap the engine paints itself.
    return SoftPaint(call.dc, visible, pbo, mix);
}

// The pixels a path fill covers (pixel centres inside) within what can be
// seen, for the fallback.
Region FillRegion(const eng::PathObj& po, int fillMode, const RECTL& within) {
    std::vector<POINT> points;
    std::vector<INT> counts;
    for (const auto& f : po.figures()) {
        if (f.points.size() < 2) continue;
        for (const POINTFIX& p : f.points) points.push_back({(p.x + 8) >> 4, (p.y + 8) >> 4});
        counts.push_back(INT(f.points.size()));
    }
    if (counts.empty()) return {};
    return Region::FromPolygons(points.data(), counts.data(), counts.size(),
                                fillMode == WINDING ? kWinding : kAlternate, &within);
}

// The pixels of cosmetic lines, walked as the driver's clip lines are; a
// styled line keeps the pixels whose style position falls in a dash.
Region LineRegion(eng::PathObj& po, SURFOBJ* pso, LINEATTRS* la) {
    LONG xStep = 1, yStep = 1, den = 1;
    if (auto device = pso ? eng::LookupDevice(pso->hdev) : nullptr) {
        const GDIINFO& g = device->gdiInfo;
        if (g.xStyleStep > 0 && g.yStyleStep > 0 && g.denStyleStep > 0)
            xStep = g.xStyleStep, yStep = g.yStyleStep, den = g.denStyleStep;
    }
    std::vector<LONG> style;  // element ends in 1/den units
    if ((la->fl & LA_STYLED) && la->pstyle)
        for (ULONG i = 0; i < la->cstyle; ++i)
            style.push_back((style.empty() ? 0 : style.back()) + std::max<LONG>(la->pstyle[i].l, 0) * den);
    LONG period = style.empty() ? 0 : style.back();
    auto inDash = [&](LONG pos) {
        if (period <= 0) return true;
        pos %= period;
        size_t element = size_t(std::upper_bound(style.begin(), style.end(), pos) - style.begin());
        return ((element % 2) == 0) != ((la->fl & LA_STARTGAP) != 0);
    };

    PATHOBJ_vEnumStartClipLines(po.get(), nullptr, pso, la);
    alignas(CLIPLINE) BYTE buffer[sizeof(CLIPLINE) + 64 * sizeof(RUN)] = {};
    auto* cl = reinterpret_cast<CLIPLINE*>(buffer);
    std::vector<Region::Run> pixels;
    bool more = true;
    while (more) {
        more = PATHOBJ_bEnumClipLines(po.get(), sizeof(buffer), cl);
        LONG ax = cl->ptfxA.x >> 4, ay = cl->ptfxA.y >> 4, bx = cl->ptfxB.x >> 4, by = cl->ptfxB.y >> 4;
        LONG dx = bx - ax, dy = by - ay;
        LONG major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
        bool xMajor = std::abs(dx) >= std::abs(dy);
        LONG start = (ULONG(cl->lStyleState) >> 16) * den + (cl->lStyleState & 0xFFFF);
        for (ULONG r = 0; r < cl->c && major > 0; ++r)
            for (LONG i = cl->arun[r].iStart; i <= cl->arun[r].iStop; ++i) {
                if (!inDash(start + i * (xMajor ? xStep : yStep))) continue;
                LONG m = LONG((int64_t(i) * minor) / major);
                if ((int64_t(i) * minor) % major > major / 2) ++m;
                LONG x = ax + (xMajor ? (dx < 0 ? -i : i) : (dx < 0 ? -m : m));
                LONG y = ay + (xMajor ? (dy < 0 ? -m : m) : (dy < 0 ? -i : i));
                pixels.push_back({y, x, x + 1});
            }
    }
    return Region::FromRuns(std::move(pixels));
}

bool FillPathStore(Call& call, const eng::PathStore& store, std::shared_ptr<eng::EngBrush> brush,
                   int fillMode, MIX mix) {
    if (!brush || store.Empty()) return true;
    auto lentPath = call.Path(store, true);
    eng::PathObj& po = *lentPath;
    RECTL bounds = PathBounds(po);
    CLIPOBJ* pco = call.Clip(bounds);
    if (call.Nothing()) return true;
    auto bo = call.Brush(brush);
    AccumulateBounds(call.dc, pco->rclBounds);
    FLONG options = fillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
    if (auto fill = call.Hooked<PFN_DrvFillPath>(HOOK_FILLPATH, INDEX_DrvFillPath))
        if (fill(call.pso, po.get(), pco, bo->get(), &call.brushOrg, mix, options)) return true;
    return PaintRegion(call, FillRegion(po, fillMode, VisibleRegion(call.dc).Bounds()), bo->get(), mix);
}

// Cosmetic style arrays in style units (a unit is denStyleStep pixels
// along the major axis).
const std::vector<FLOAT_LONG>& CosmeticStyle(DWORD kind) {
    static const std::vector<FLOAT_LONG> dash{{.l = 3}, {.l = 1}}, dot{{.l = 1}, {.l = 1}},
        dashDot{{.l = 3}, {.l = 1}, {.l = 1}, {.l = 1}},
        dashDotDot{{.l = 3}, {.l = 1}, {.l = 1}, {.l = 1}, {.l = 1}, {.l = 1}}, none;
    switch (kind) {
        case PS_DASH: return dash;
        case PS_DOT: return dot;
        case PS_DASHDOT: return dashDot;
        case PS_DASHDOTDOT: return dashDotDot;
        default: return none;
    }
}

// A wide pen as the outline of the area it covers: a quadrilateral per
// line, and discs (round) or squares at joins and ends, all turning the
// same way so a winding fill unites them.
void AddPolygon(eng::PathStore& out, const POINTFIX* pts, size_t n) {
    // Twice the signed area; the last point pairs with the first (no
    // division per point to wrap the index).
    int64_t area = 0;
    for (size_t i = 0; i < n; ++i) {
        const POINTFIX &a = pts[i], &b = pts[i + 1 < n ? i + 1 : 0];
        area += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
    }
    if (area == 0) return;
    if (area < 0) {  // the other way round
        out.MoveTo(pts[n - 1]);
        out.ReserveSegments(n - 1);
        for (size_t i = n - 1; i-- > 0;) out.LineTo(pts[i]);
    } else {
        out.MoveTo(pts[0]);
        out.ReserveSegments(n - 1);
        for (size_t i = 1; i < n; ++i) out.LineTo(pts[i]);
    }
    out.CloseFigure();
}

void AddDisc(eng::PathStore& out, POINTFIX c, double r) {
    POINTFIX pts[kMaxDiscPoints];
    AddPolygon(out, pts, DiscPointsInto(c, r, pts));
}

// Into out (empty), with flat for the store's figures flattened.
void Widen(const eng::PathStore& store, LONG width, DWORD style, bool closeFigures, eng::PathStore& out,
           std::vector<eng::PathStore::Figure>& flat) {
    double h = width * 16 / 2.0;  // half width in 28.4
    DWORD cap = style & PS_ENDCAP_MASK, join = style & PS_JOIN_MASK;
    store.FlattenInto(flat);
    for (auto& f : flat) {
        if (closeFigures && f.points.size() > 2 && !f.closed) f.closed = true;
        auto& p = f.points;
        if (f.closed && p.size() > 1 && (p.front().x != p.back().x || p.front().y != p.back().y))
            p.push_back(p.front());
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            double dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y, len = std::hypot(dx, dy);
            if (len == 0) continue;
            double nx = -dy / len * h, ny = dx / len * h;
            double ex = 0, ey = 0;
            bool first = i == 0 && !f.closed, last = i + 2 == p.size() && !f.closed;
            if (cap == PS_ENDCAP_SQUARE) ex = dx / len * h, ey = dy / len * h;
            double sx = first ? ex : 0, sy = first ? ey : 0, tx = last ? ex : 0, ty = last ? ey : 0;
            auto P = [](double x, double y) { return POINTFIX{FIX(RoundHalfAway(x)), FIX(RoundHalfAway(y))}; };
            const POINTFIX quad[] = {P(p[i].x - sx + nx, p[i].y - sy + ny), P(p[i + 1].x + tx + nx, p[i + 1].y + ty + ny),
                                     P(p[i + 1].x + tx - nx, p[i + 1].y + ty - ny), P(p[i].x - sx - nx, p[i].y - sy - ny)};
            AddPolygon(out, quad, 4);
        }
        for (size_t i = 0; i < p.size(); ++i) {
            bool end = !f.closed && (i == 0 || i + 1 == p.size());
            bool round = end ? cap == PS_ENDCAP_ROUND : join == PS_JOIN_ROUND;
            // Bevel and miter joins are approximated by the disc as well:
            // the joint is covered either way.
            if (round || (!end && join != PS_JOIN_ROUND)) AddDisc(out, p[i], h);
        }
        if (p.size() == 1 && cap == PS_ENDCAP_ROUND) AddDisc(out, p[0], h);
    }
}

bool StrokePathStore(Call& call, const eng::PathStore& store, bool closeFigures) {
    const PenObject* pen = call.dc.state.pen.get();
    if (!pen || pen->Kind() == PS_NULL || store.Empty()) return true;
    auto brush = eng::EngBrush::Solid(DeviceColor(call.dc, pen->color));
    LONG width = pen->Geometric() ? WidthToDevice(call.dc.state, pen->width) : 0;
    bool wide = width > 1 && !(call.dc.instance->device->devInfo.flGraphicsCaps & GCAPS_GEOMETRICWIDE);
    if (wide) {
        // The engine widens what the driver cannot: the pen's area is filled.
        LentStore area(call.dc);
        Widen(store, width, pen->style, closeFigures, area.store(), area.flat());
        MIX mix = call.Mix(false);
        return FillPathStore(call, area.store(), brush, WINDING, mix);
    }
    auto lentPath = call.Path(store, closeFigures);
    eng::PathObj& po = *lentPath;
    RECTL bounds = PathBounds(po);
    CLIPOBJ* pco = call.Clip(bounds);
    if (call.Nothing()) return true;
    AccumulateBounds(call.dc, pco->rclBounds);
    auto bo = call.Brush(brush);

    LINEATTRS la{};
    std::vector<FLOAT_LONG> style;
    if (pen->Kind() == PS_USERSTYLE) {
        for (DWORD d : pen->userStyle) style.push_back({.l = LONG(d)});
    } else {
        style = CosmeticStyle(pen->Kind());
    }
    if (pen->Kind() == PS_ALTERNATE) la.fl |= LA_ALTERNATE;
    if (!style.empty()) la.fl |= LA_STYLED;
    if (width > 1) la.fl |= LA_GEOMETRIC;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    la.elWidth.l = std::max<LONG>(width, 1);
    la.eMiterLimit = call.dc.state.miterLimit;
    la.cstyle = ULONG(style.size());
    la.pstyle = style.empty() ? nullptr : style.data();
    MIX mix = call.Mix(!style.empty());
    if (auto stroke = call.Hooked<PFN_DrvStrokePath>(HOOK_STROKEPATH, INDEX_DrvStrokePath))
        if (stroke(call.pso, po.get(), pco, nullptr, bo->get(), &call.brushOrg, &la, mix)) return true;
    // Declined: the line's pixels painted as an area.
    return PaintRegion(call, LineRegion(po, call.pso, &la), bo->get(), mix);
}

bool StrokeAndFillPathStore(Call& call, const eng::PathStore& store) {
    const DcState& s = call.dc.state;
    const PenObject* pen = s.pen.get();
    auto fillBrush = EngBrushOf(call.dc, s.brush.get());
    bool stroke = pen && pen->Kind() != PS_NULL;
    if (!stroke) return FillPathStore(call, store, fillBrush, s.polyFillMode, call.Mix(true));
    if (!fillBrush) return StrokePathStore(call, store, true);
    bool wide = pen->Geometric() && WidthToDevice(s, pen->width) > 1;
    auto both = call.Hooked<PFN_DrvStrokeAndFillPath>(HOOK_STROKEANDFILLPATH, INDEX_DrvStrokeAndFillPath);
    if (both && !wide && pen->Kind() == PS_SOLID) {
        auto lentPath = call.Path(store, true);
        eng::PathObj& po = *lentPath;
        RECTL bounds = PathBounds(po);
        CLIPOBJ* pco = call.Clip(bounds);
        if (call.Nothing()) return true;
        AccumulateBounds(call.dc, pco->rclBounds);
        auto penBrush = call.Brush(eng::EngBrush::Solid(DeviceColor(call.dc, pen->color)));
        auto bo = call.Brush(fillBrush);
        LINEATTRS la{};
        la.iJoin = JOIN_ROUND;
        la.iEndCap = ENDCAP_ROUND;
        la.elWidth.l = 1;
        la.eMiterLimit = s.miterLimit;
        FLONG options = s.polyFillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
        if (both(call.pso, po.get(), pco, nullptr, penBrush->get(), &la, bo->get(), &call.brushOrg,
                 call.Mix(true), options))
            return true;
    }
    // Separately: the fill first, the outline over it.
    bool ok = FillPathStore(call, store, fillBrush, s.polyFillMode, call.Mix(true));
    return StrokePathStore(call, store, true) && ok;
}

// ---- Shapes as paths -------------------------------------------------------------

void AddRectangle(const DcState& s, eng::PathStore& p, LONG l, LONG t, LONG r, LONG b) {
    // The outline runs through the last pixel inside: right and bottom are exclusive.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    POINTFIX a = ToDevice(s, l, t), c = ToDevice(s, r, b);
    FIX x0 = std::min(a.x, c.x), y0 = std::min(a.y, c.y), x1 = std::max(a.x, c.x) - 16, y1 = std::max(a.y, c.y) - 16;
    x1 = std::max(x1, x0), y1 = std::max(y1, y0);
    p.MoveTo({x0, y0});
    p.LineTo({x1, y0});
    p.LineTo({x1, y1});
    p.LineTo({x0, y1});
    p.CloseFigure();
}

void AddEllipse(const DcState& s, eng::PathStore& p, LONG l, LONG t, LONG r, LONG b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    POINTFIX a = ToDevice(s, l, t), c = ToDevice(s, r, b);
    double x0 = std::min(a.x, c.x), y0 = std::min(a.y, c.y);
    double x1 = std::max<double>(std::max(a.x, c.x) - 16, x0), y1 = std::max<double>(std::max(a.y, c.y) - 16, y0);
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    const double k = 0.5522847498;  // control distance of a quarter circle
    auto P = [](double x, double y) { return POINTFIX{FIX(std::lround(x)), FIX(std::lround(y))}; };
    // Counter-clockwise on the page from the right-most point, as Windows starts it.
    p.MoveTo(P(cx + rx, cy));
    p.BezierTo(P(cx + rx, cy - k * ry), P(cx + k * rx, cy - ry), P(cx, cy - ry));
    p.BezierTo(P(cx - k * rx, cy - ry), P(cx - rx, cy - k * ry), P(cx - rx, cy));
    p.BezierTo(P(cx - rx, cy + k * ry), P(cx - k * rx, cy + ry), P(cx, cy + ry));
    p.BezierTo(P(cx + k * rx, cy + ry), P(cx + rx, cy + k * ry), P(cx + rx, cy));
    p.CloseFigure();
}

// The device box of a shape given in logical units: 28.4, right and bottom
// through the last pixel inside, as for rectangles and ellipses.
struct Box {
    double x0, y0, x1, y1;
    double Cx() const { return (x0 + x1) / 2; }
    double Cy() const { return (y0 + y1) / 2; }
    double Rx() const { return (x1 - x0) / 2; }
    double Ry() const { return (y1 - y0) / 2; }
};
Box DeviceBox(const DcState& s, LONG l, LONG t, LONG r, LONG b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    POINTFIX a = ToDevice(s, l, t), c = ToDevice(s, r, b);
    double x0 = std::min(a.x, c.x), y0 = std::min(a.y, c.y);
    return {x0, y0, std::max<double>(std::max(a.x, c.x) - 16, x0), std::max<double>(std::max(a.y, c.y) - 16, y0)};
}

POINTFIX Fix(double x, double y) { return POINTFIX{FIX(std::lround(x)), FIX(std::lround(y))}; }

// An elliptic arc around (cx, cy) from parameter angle a sweeping by
// `sweep` (radians, counter-clockwise on the page when positive), as cubic
// pieces of at most a quarter turn; the path is at the arc's start.
void AddArcCurves(eng::PathStore& p, double cx, double cy, double rx, double ry, double a, double sweep) {
    int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](double t) { return std::pair{cx + rx * std::cos(t), cy - ry * std::sin(t)}; };
    for (int i = 0; i < pieces; ++i) {
        double t0 = a + step * i, t1 = t0 + step;
        auto [x0, y0] = at(t0);
        auto [x1, y1] = at(t1);
        // Tangents: d/dt of (rx cos t, -ry sin t).
        p.BezierTo(Fix(x0 - k * rx * std::sin(t0), y0 - k * ry * std::cos(t0)),
                   Fix(x1 + k * rx * std::sin(t1), y1 + k * ry * std::cos(t1)), Fix(x1, y1));
    }
}

// Arc, chord and pie: the ellipse in the box from where the line from its
// centre to the start point crosses it, in the DC's arc direction, to where
// the line to the end point does (all the way round when they meet).
enum class ArcKind { Arc, Chord, Pie };
void AddArc(const DcState& s, eng::PathStore& p, ArcKind kind, LONG l, LONG t, LONG r, LONG b, LONG xs, LONG ys,
            LONG xe, LONG ye) {
    Box box = DeviceBox(s, l, t, r, b);
    double cx = box.Cx(), cy = box.Cy(), rx = box.Rx(), ry = box.Ry();
    POINTFIX ps = ToDevice(s, xs, ys), pe = ToDevice(s, xe, ye);
    // Parameter angles of the crossings (y up on the page).
    auto param = [&](POINTFIX q) {
        double dx = q.x - cx, dy = cy - q.y;
        return std::atan2(rx > 0 ? dy * rx : dy, ry > 0 ? dx * ry : dx);
    };
    double a0 = param(ps), a1 = param(pe);
    double sweep = std::fmod(a1 - a0, 2 * M_PI);
    if (s.arcDirection == AD_CLOCKWISE) {
        if (sweep >= 0) sweep -= 2 * M_PI;
        if (std::fabs(sweep) < 1e-9) sweep = -2 * M_PI;
    } else {
        if (sweep <= 0) sweep += 2 * M_PI;
    }
    double sx = cx + rx * std::cos(a0), sy = cy - ry * std::sin(a0);
    if (kind == ArcKind::Pie) {
        p.MoveTo(Fix(cx, cy));
        p.LineTo(Fix(sx, sy));
    } else {
        p.MoveTo(Fix(sx, sy));
    }
    AddArcCurves(p, cx, cy, rx, ry, a0, sweep);
    if (kind != ArcKind::Arc) p.CloseFigure();
}

// A rectangle with corners of an ellipse `w` by `h` logical units (at most
// the rectangle's size), counter-clockwise from the right side's top.
void AddRoundRect(const DcState& s, eng::PathStore& p, LONG l, LONG t, LONG r, LONG b, LONG w, LONG h) {
    Box box = DeviceBox(s, l, t, r, b);
    double rx = std::min(std::fabs(double(ToDevice(s, w, 0).x - ToDevice(s, 0, 0).x)) / 2, box.Rx());
    double ry = std::min(std::fabs(double(ToDevice(s, 0, h).y - ToDevice(s, 0, 0).y)) / 2, box.Ry());
    double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    p.MoveTo(Fix(x1, y0 + ry));
    AddArcCurves(p, x1 - rx, y0 + ry, rx, ry, 0, M_PI / 2);
    p.LineTo(Fix(x0 + rx, y0));
    AddArcCurves(p, x0 + rx, y0 + ry, rx, ry, M_PI / 2, M_PI / 2);
    p.LineTo(Fix(x0, y1 - ry));
    AddArcCurves(p, x0 + rx, y1 - ry, rx, ry, M_PI, M_PI / 2);
    p.LineTo(Fix(x1 - rx, y1));
    AddArcCurves(p, x1 - rx, y1 - ry, rx, ry, 3 * M_PI / 2, M_PI / 2);
    p.CloseFigure();
}

// Appends lines or curves from the current position to a path being
// recorded, starting a figure when the position moved.
void ContinueFigure(Dc& dc) {
    DcState& s = dc.state;
    if (!dc.pathLast || dc.pathLast->x != s.position.x || dc.pathLast->y != s.position.y)
        dc.path.MoveTo(ToDevice(s, s.position.x, s.position.y));
}

// A closed shape: into the open path, or drawn with pen and brush.
BOOL Shape(HDC hdc, void (*add)(const DcState&, eng::PathStore&, LONG, LONG, LONG, LONG), int l, int t,
           int r, int b) {
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.pathOpen) {
            add(dc.state, dc.path, l, t, r, b);
            dc.pathLast.reset();
            return TRUE;
        }
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        LentStore lent(dc);
        eng::PathStore& p = lent.store();
        add(dc.state, p, l, t, r, b);
        Call call(dc);
        return StrokeAndFillPathStore(call, p);
    });
}

// A figure built by `add`: into the open path, or drawn, closed with pen
// and brush, open with the pen only.
template <class F>
BOOL Figure(HDC hdc, bool closed, F add) {
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.pathOpen) {
            add(dc.state, dc.path);
            dc.pathLast.reset();
            return TRUE;
        }
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        LentStore lent(dc);
        eng::PathStore& p = lent.store();
        add(dc.state, p);
        Call call(dc);
        return closed ? StrokeAndFillPathStore(call, p) : StrokePathStore(call, p, false);
    });
}

BOOL Polys(HDC hdc, const POINT* pts, const INT* counts, int polys, bool closed) {
    if (!pts || !counts || polys <= 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    for (int i = 0; i < polys; ++i)
        if (counts[i] < 2) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        LentStore local(dc);
        eng::PathStore& p = dc.pathOpen ? dc.path : local.store();
        const POINT* q = pts;
        for (int i = 0; i < polys; ++i) {
            p.MoveTo(ToDevice(dc.state, q[0].x, q[0].y));
            for (int j = 1; j < counts[i]; ++j) p.LineTo(ToDevice(dc.state, q[j].x, q[j].y));
            if (closed) p.CloseFigure();
            q += counts[i];
        }
        if (dc.pathOpen) {
            if (closed) dc.pathLast.reset();
            else dc.pathLast = pts[counts[0] - 1];
            return TRUE;
        }
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        Call call(dc);
        return closed ? StrokeAndFillPathStore(call, p) : StrokePathStore(call, p, false);
    });
}

// Lines or curves from the current position; the position moves to the end.
BOOL FromPosition(HDC hdc, const POINT* pts, DWORD n, bool bezier) {
    if (!pts || n == 0 || (bezier && n % 3)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        DcState& s = dc.state;
        LentStore local(dc);
        eng::PathStore& p = dc.pathOpen ? dc.path : local.store();
        if (dc.pathOpen) ContinueFigure(dc);
        else p.MoveTo(ToDevice(s, s.position.x, s.position.y));
        for (DWORD i = 0; i < n; i += bezier ? 3 : 1) {
            if (bezier)
                p.BezierTo(ToDevice(s, pts[i].x, pts[i].y), ToDevice(s, pts[i + 1].x, pts[i + 1].y),
                           ToDevice(s, pts[i + 2].x, pts[i + 2].y));
            else
                p.LineTo(ToDevice(s, pts[i].x, pts[i].y));
        }
        s.position = pts[n - 1];
        if (dc.pathOpen) return dc.pathLast = s.position, TRUE;
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        Call call(dc);
        return StrokePathStore(call, p, false);
    });
}

// A pattern blit over a device rectangle: DrvBitBlt, else DrvPaint.
BOOL PatternBlt(Dc& dc, RECTL rect, std::shared_ptr<eng::EngBrush> brush, BYTE rop3) {
    rect = Normalised(rect);
    if (Empty(rect)) return TRUE;
    Call call(dc);
    CLIPOBJ* pco = call.Clip(rect);
    if (call.Nothing()) return TRUE;
    AccumulateBounds(dc, pco->rclBounds);
    if (ReadsPattern(rop3) && !brush) return TRUE;  // a hollow brush paints nothing
    auto bo = call.Brush(brush ? brush : eng::EngBrush::Solid(0));
    ROP4 rop4 = ROP4(rop3) << 8 | rop3;
    if (auto blt = call.Hooked<PFN_DrvBitBlt>(HOOK_BITBLT, INDEX_DrvBitBlt))
        if (blt(call.pso, nullptr, nullptr, pco, nullptr, &rect, nullptr, nullptr, bo->get(), &call.brushOrg,
                rop4))
            return TRUE;
    ULONG r2 = Rop3ToRop2(rop3);
    if (!r2) return FALSE;
    return PaintRegion(call, Region::FromRect(rect), bo->get(), r2 << 8 | r2);
}

}  // namespace

ULONG DeviceColorOf(const Dc& dc, COLORREF color) { return DeviceColor(dc, color); }

std::shared_ptr<eng::EngBrush> EngBrushOfDc(const Dc& dc, const BrushObject* b) { return EngBrushOf(dc, b); }

bool PaintArea(Dc& dc, const Region& area, std::shared_ptr<eng::EngBrush> brush, MIX mix) {
    Call call(dc);
    auto bo = call.Brush(std::move(brush));
    return PaintRegion(call, area, bo->get(), mix);
}

std::vector<POINTFIX> DiscPoints(POINTFIX c, double r) {
    POINTFIX pts[kMaxDiscPoints];
    return std::vector<POINTFIX>(pts, pts + DiscPointsInto(c, r, pts));
}

size_t DiscPointsInto(POINTFIX c, double r, POINTFIX* pts) {
    // The cosines and sines of every point count's angles, worked out once
    // (a wide pen's line has a disc at each end): the same values the
    // functions give, so the points are the same.
    struct Circles {
        std::vector<double> cosines[65], sines[65];
        Circles() {
            for (int n = 8; n <= 64; ++n)
                for (int i = 0; i < n; ++i) {
                    double a = 2 * M_PI * i / n;
                    cosines[n].push_back(std::cos(a)), sines[n].push_back(std::sin(a));
                }
        }
    };
    static const Circles circles;
    const int n = std::clamp(int(r / 4) + 8, 8, int(kMaxDiscPoints));
    for (int i = 0; i < n; ++i)
        pts[i] = {FIX(RoundHalfAway(c.x + r * circles.cosines[n][i])),
                  FIX(RoundHalfAway(c.y + r * circles.sines[n][i]))};
    return size_t(n);
}

}  // namespace gdi

using namespace gdi;

extern "C" {

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    POINT p{x, y};
    return FromPosition(hdc, &p, 1, false);
}

BOOL WINAPI PolylineTo(HDC hdc, const POINT* pts, DWORD n) { return FromPosition(hdc, pts, n, false); }
BOOL WINAPI PolyBezierTo(HDC hdc, const POINT* pts, DWORD n) { return FromPosition(hdc, pts, n, true); }

BOOL WINAPI Polyline(HDC hdc, const POINT* pts, int n) {
    if (n < 2) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return Polys(hdc, pts, &n, 1, false);
}

BOOL WINAPI PolyBezier(HDC hdc, const POINT* pts, DWORD n) {
    if (!pts || n < 4 || (n - 1) % 3) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        DcState& s = dc.state;
        eng::PathStore local;
        eng::PathStore& p = dc.pathOpen ? dc.path : local;
        p.MoveTo(ToDevice(s, pts[0].x, pts[0].y));
        for (DWORD i = 1; i + 2 < n; i += 3)
            p.BezierTo(ToDevice(s, pts[i].x, pts[i].y), ToDevice(s, pts[i + 1].x, pts[i + 1].y),
                       ToDevice(s, pts[i + 2].x, pts[i + 2].y));
        if (dc.pathOpen) return dc.pathLast = pts[n - 1], TRUE;
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        Call call(dc);
        return StrokePathStore(call, p, false);
    });
}

BOOL WINAPI Polygon(HDC hdc, const POINT* pts, int n) { return Polys(hdc, pts, &n, 1, true); }
BOOL WINAPI PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int polys) {
    return Polys(hdc, pts, counts, polys, true);
}

BOOL WINAPI Rectangle(HDC hdc, int l, int t, int r, int b) { return Shape(hdc, AddRectangle, l, t, r, b); }
BOOL WINAPI Ellipse(HDC hdc, int l, int t, int r, int b) { return Shape(hdc, AddEllipse, l, t, r, b); }

BOOL WINAPI RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h) {
    return Figure(hdc, true, [&](const DcState& s, eng::PathStore& p) { AddRoundRect(s, p, l, t, r, b, w, h); });
}

BOOL WINAPI Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return Figure(hdc, false, [&](const DcState& s, eng::PathStore& p) {
        AddArc(s, p, ArcKind::Arc, l, t, r, b, xs, ys, xe, ye);
    });
}

BOOL WINAPI Chord(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return Figure(hdc, true, [&](const DcState& s, eng::PathStore& p) {
        AddArc(s, p, ArcKind::Chord, l, t, r, b, xs, ys, xe, ye);
    });
}

BOOL WINAPI Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return Figure(hdc, true, [&](const DcState& s, eng::PathStore& p) {
        AddArc(s, p, ArcKind::Pie, l, t, r, b, xs, ys, xe, ye);
    });
}

BOOL WINAPI BeginPath(HDC hdc) {
    return WithDc(hdc, BOOL(FALSE), [](Dc& dc) {
        dc.path = {};
        dc.pathOpen = true;
        dc.pathDone = false;
        dc.pathLast.reset();
        return TRUE;
    });
}

BOOL WINAPI EndPath(HDC hdc) {
    return WithDc(hdc, BOOL(FALSE), [](Dc& dc) -> BOOL {
        if (!dc.pathOpen) return SetLastError(ERROR_CAN_NOT_COMPLETE), FALSE;
        dc.pathOpen = false;
        dc.pathDone = true;
        return TRUE;
    });
}

BOOL WINAPI AbortPath(HDC hdc) {
    return WithDc(hdc, BOOL(FALSE), [](Dc& dc) {
        dc.path = {};
        dc.pathOpen = dc.pathDone = false;
        return TRUE;
    });
}

BOOL WINAPI CloseFigure(HDC hdc) {
    return WithDc(hdc, BOOL(FALSE), [](Dc& dc) -> BOOL {
        if (!dc.pathOpen) return SetLastError(ERROR_CAN_NOT_COMPLETE), FALSE;
        dc.path.CloseFigure();
        dc.pathLast.reset();
        return TRUE;
    });
}

// The finished path is used once and then gone.
static BOOL UsePath(HDC hdc, int what) {
    return WithDc(hdc, BOOL(FALSE), [what](Dc& dc) -> BOOL {
        if (!dc.pathDone || dc.ic) return SetLastError(ERROR_CAN_NOT_COMPLETE), FALSE;
        eng::PathStore p = std::move(dc.path);
        dc.path = {};
        dc.pathDone = false;
        Call call(dc);
        switch (what) {
            case 0:
                return FillPathStore(call, p, EngBrushOf(dc, dc.state.brush.get()), dc.state.polyFillMode,
                                     call.Mix(true));
            case 1: return StrokePathStore(call, p, false);
            default: return StrokeAndFillPathStore(call, p);
        }
    });
}

BOOL WINAPI FillPath(HDC hdc) { return UsePath(hdc, 0); }
BOOL WINAPI StrokePath(HDC hdc) { return UsePath(hdc, 1); }
BOOL WINAPI StrokeAndFillPath(HDC hdc) { return UsePath(hdc, 2); }

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    BYTE rop3 = BYTE(rop >> 16);
    if (ReadsSource(rop3)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        return PatternBlt(dc, RectToDevice(dc.state, x, y, x + w, y + h), EngBrushOf(dc, dc.state.brush.get()),
                          rop3);
    });
}

int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    auto brush = FindObjectAs<BrushObject>(hbr, OBJ_BRUSH);
    if (!rc || !brush) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, 0, [&](Dc& dc) -> int {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), 0;
        RECTL r = RectToDevice(dc.state, rc->left, rc->top, rc->right, rc->bottom);
        return PatternBlt(dc, r, EngBrushOf(dc, brush.get()), 0xF0);
    });
}

// A frame one device pixel wide inside the rectangle, in the brush.
int WINAPI FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    auto brush = FindObjectAs<BrushObject>(hbr, OBJ_BRUSH);
    if (!rc || !brush) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, 0, [&](Dc& dc) -> int {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), 0;
        RECTL r = RectToDevice(dc.state, rc->left, rc->top, rc->right, rc->bottom);
        if (Empty(r)) return 1;
        auto eb = EngBrushOf(dc, brush.get());
        BOOL ok = PatternBlt(dc, {r.left, r.top, r.right, r.top + 1}, eb, 0xF0);
        ok &= PatternBlt(dc, {r.left, r.bottom - 1, r.right, r.bottom}, eb, 0xF0);
        ok &= PatternBlt(dc, {r.left, r.top, r.left + 1, r.bottom}, eb, 0xF0);
        ok &= PatternBlt(dc, {r.right - 1, r.top, r.right, r.bottom}, eb, 0xF0);
        return ok ? 1 : 0;
    });
}

// A dotted frame drawn by inverting every other pixel, so drawing it twice
// takes it away.
BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* rc) {
    if (!rc) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    static const std::shared_ptr<eng::EngBrush> dots = [] {
        auto surface = MakeSurface({8, 8}, BMF_1BPP);
        for (LONG y = 0; y < 8; ++y) static_cast<BYTE*>(surface->so.pvScan0)[y * surface->so.lDelta] = y % 2 ? 0x55 : 0xAA;
        auto palette = std::make_shared<eng::Palette>();
        palette->mode = PAL_INDEXED;
        palette->colors = {0x000000, 0xFFFFFF};
        return eng::EngBrush::FromPattern(surface, palette);
    }();
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        RECTL r = RectToDevice(dc.state, rc->left, rc->top, rc->right, rc->bottom);
        if (Empty(r)) return TRUE;
        POINT org = dc.state.brushOrg;
        dc.state.brushOrg = {0, 0};
        BOOL ok = PatternBlt(dc, {r.left, r.top, r.right, r.top + 1}, dots, 0x5A);
        if (r.bottom - r.top > 1) ok &= PatternBlt(dc, {r.left, r.bottom - 1, r.right, r.bottom}, dots, 0x5A);
        if (r.bottom - r.top > 2) {
            ok &= PatternBlt(dc, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, dots, 0x5A);
            if (r.right - r.left > 1) ok &= PatternBlt(dc, {r.right - 1, r.top + 1, r.right, r.bottom - 1}, dots, 0x5A);
        }
        dc.state.brushOrg = org;
        return ok;
    });
}

static BOOL PaintRgnWith(HDC hdc, HRGN hrgn, const BrushObject* brush) {
    auto rgn = FindObjectAs<RegionObject>(hrgn, OBJ_REGION);
    if (!rgn) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        auto eb = EngBrushOf(dc, brush ? brush : dc.state.brush.get());
        if (!eb) return TRUE;
        Call call(dc);
        auto bo = call.Brush(eb);
        Region area = RegionToDevice(dc.state, rgn->region);
        return PaintRegion(call, area, bo->get(), call.Mix(true));
    });
}

BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    auto brush = FindObjectAs<BrushObject>(hbr, OBJ_BRUSH);
    if (!brush) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return PaintRgnWith(hdc, hrgn, brush.get());
}

BOOL WINAPI PaintRgn(HDC hdc, HRGN hrgn) { return PaintRgnWith(hdc, hrgn, nullptr); }

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
    return WithDc(hdc, COLORREF(CLR_INVALID), [&](Dc& dc) -> COLORREF {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), CLR_INVALID;
        POINT p = ToDevicePixel(dc.state, x, y);
        RECTL r{p.x, p.y, p.x + 1, p.y + 1};
        if (!VisibleRegion(dc).Contains(p.x, p.y)) return CLR_INVALID;
        if (!PatternBlt(dc, r, eng::EngBrush::Solid(DeviceColor(dc, color)), 0xF0)) return CLR_INVALID;
        return color & 0xFFFFFF;
    });
}

BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color) { return SetPixel(hdc, x, y, color) != CLR_INVALID; }

int WINAPI StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
                         const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    if (!bits || !bmi || wd == 0 || hd == 0 || ws == 0 || hs == 0)
        return SetLastError(ERROR_INVALID_PARAMETER), 0;
    // Old headers and coded rows are drawn as their plain form (which
    // comes back here once, and is counted once).
    if (NeedsPlainForm(bmi)) {
        PlainDib plain;
        if (usage != DIB_RGB_COLORS || ToPlainDib(bmi, bits, SIZE_MAX, plain) != DibForm::Converted)
            return SetLastError(ERROR_INVALID_PARAMETER), 0;
        return StretchDIBits(hdc, xd, yd, wd, hd, xs, ys, ws, hs, plain.Bits(), plain.Info(), usage, rop);
    }
    if (plat::faults::ShouldFail(plat::faults::Kind::StretchDIBits))
        return SetLastError(ERROR_NOT_ENOUGH_MEMORY), 0;
    // Only read while this call draws: no copy of the picture.
    auto dib = DibFromInfo(bmi, bits, usage, true);
    if (!dib) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return WithDc(hdc, 0, [&](Dc& dc) -> int {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), 0;
        LONG rows = std::abs(bmi->bmiHeader.biHeight);
        // Source rows count from the bottom of a bottom-up DIB.
        LONG top = bmi->bmiHeader.biHeight > 0 ? rows - ys - hs : ys;
        RECTL src{xs, top, xs + ws, top + hs};
        POINT a = ToDevicePixel(dc.state, xd, yd), c = ToDevicePixel(dc.state, xd + wd, yd + hd);
        RECTL dst{a.x, a.y, c.x, c.y};  // may be inverted: mirrored
        BYTE rop3 = BYTE(rop >> 16);
        BlitSource source{dib->surface, dib->palette, dc.state.bkColor, dc.state};
        // Drawn: the DIB's scan lines, all of them, as callers that draw in
        // strips check.
        return BlitInto(dc, dst, &source, src, nullptr, {}, ROP4(rop3) << 8 | rop3) ? int(rows) : 0;
    });
}

// The engine's fill for drivers that hand a path back: the pixels whose
// centres lie inside it (by the fill mode), cut to the clip, painted as a
// pattern blit with the mix, on a bitmap by the raster, on a device
// surface through the driver's DrvBitBlt.
BOOL WINAPI EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions) {
    eng::PathObj* po = eng::LookupPath(ppo);
    if (!pso || !po || !pbo) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    RECTL within{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
    if (pco && pco->iDComplexity != DC_TRIVIAL) within = pco->rclBounds;
    Region area = FillRegion(*po, flOptions & FP_WINDINGMODE ? WINDING : ALTERNATE, within);
    if (pco && pco->iDComplexity != DC_TRIVIAL) {
        eng::ClipObj* clip = eng::LookupClip(pco);
        if (!clip) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        area = Region::Combine(area, clip->visible(), RegionOp::And);
    }
    if (area.Empty()) return TRUE;
    RECTL bounds = area.Bounds();
    eng::ClipObj clip;
    clip.Set(area, bounds);
    return EngBitBlt(pso, nullptr, nullptr, clip.get(), nullptr, &bounds, nullptr, nullptr, pbo, pptlBrushOrg,
                     MixToRop4(mix));
}


}  // extern "C"
