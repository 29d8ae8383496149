// Paths: the engine's path store, its enumeration for drivers (curves
// flattened) and the enumeration of clipped cosmetic lines.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine.h"
#include "pointer_registry.h"

#include <map>
#include <memory>
#include <mutex>

namespace gdi::eng {

namespace {

PointerRegistry<PATHOBJ, PathObj>& Paths() {
    static PointerRegistry<PATHOBJ, PathObj> registry;
    return registry;
}

// Flattened curves stay within this many device pixels of the curve.
constexpr double kTolerance = 0.25;

void FlattenBezier(POINTFIX p0, POINTFIX p1, POINTFIX p2, POINTFIX p3,
                   std::vector<POINTFIX>& out) {
    // The largest second difference bounds how far the chords stray.
    auto dd = [](FIX a, FIX b, FIX c) { return std::abs(double(a) - 2.0 * b + c) / 16.0; };
    double d = std::max({dd(p0.x, p1.x, p2.x), dd(p0.y, p1.y, p2.y), dd(p1.x, p2.x, p3.x),
                         dd(p1.y, p2.y, p3.y)});
    int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * d / kTolerance))), 1, 1024);
    for (int i = 1; i < n; ++i) {
        double t = double(i) / n, u = 1.0 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
        POINTFIX q{static_cast<FIX>(std::lround(a * p0.x + b * p1.x + c * p2.x + e * p3.x)),
                   static_cast<FIX>(std::lround(a * p0.y + b * p1.y + c * p2.y + e * p3.y))};
        if (q.x != out.back().x || q.y != out.back().y) out.push_back(q);
    }
    out.push_back(p3);
}

}  // namespace

PathStore::Raw& PathStore::Current() {
    if (figures_.empty()) NewFigure({});
    return figures_.back();
}

void PathStore::NewFigure(POINTFIX start) {
    figures_.push_back({start, {}, false});
    if (!spare_.empty()) {
        figures_.back().segments = std::move(spare_.back());
        spare_.pop_back();
    }
}

void PathStore::Clear() {
    for (Raw& raw : figures_) {
        raw.segments.clear();
        spare_.push_back(std::move(raw.segments));
    }
    figures_.clear();
}

void PathStore::MoveTo(POINTFIX p) {
    if (!figures_.empty() && figures_.back().segments.empty() && !figures_.back().closed)
        figures_.back().start = p;
    else
        NewFigure(p);
}

void PathStore::LineTo(POINTFIX p) {
    if (!figures_.empty() && figures_.back().closed) MoveTo(figures_.back().start);
    // Made in place: a segment built aside and copied in was read back
    // whole right after its parts were written, which the processor cannot
    // forward (a stall on every point of a wide pen's outline).
    Segment& s = Current().segments.emplace_back();
    s.bezier = false, s.end = p;
}

void PathStore::BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end) {
    if (!figures_.empty() && figures_.back().closed) MoveTo(figures_.back().start);
    Current().segments.push_back({true, c1, c2, end});
}

void PathStore::CloseFigure() {
    if (!figures_.empty() && !figures_.back().segments.empty()) figures_.back().closed = true;
}

std::vector<PathStore::Figure> PathStore::Flatten() const {
    std::vector<Figure> out;
    FlattenInto(out);
    return out;
}

void PathStore::FlattenInto(std::vector<Figure>& out) const {
    size_t used = 0;
    for (const Raw& raw : figures_) {
        if (raw.segments.empty()) continue;
        if (used == out.size()) out.emplace_back();
        Figure& f = out[used++];
        f.closed = raw.closed;
        f.points.clear();
        f.points.reserve(raw.segments.size() + 1);  // curves add more
        f.points.push_back(raw.start);
        for (const Segment& s : raw.segments) {
            if (s.bezier)
                FlattenBezier(f.points.back(), s.c1, s.c2, s.end, f.points);
            else
                f.points.push_back(s.end);
        }
    }
    out.resize(used);
}

PathObj::PathObj(const PathStore& store, bool closeFigures) {
    Assign(store, closeFigures);
    Paths().Add(&po_, this);
}

PathObj::PathObj() : kept_(true) { Paths().Add(&po_, this); }

void PathObj::Assign(const PathStore& store, bool closeFigures) {
    store.FlattenInto(figures_);
    enumFigure = 0;
    bool integers = true;
    ULONG lines = 0;
    for (auto& f : figures_) {
        if (closeFigures) f.closed = true;
        lines += static_cast<ULONG>(f.points.size() - 1) + (f.closed ? 1 : 0);
        for (const auto& p : f.points) integers = integers && !(p.x & 15) && !(p.y & 15);
    }
    po_.fl = integers ? PO_ALL_INTEGERS : 0;
    po_.cCurves = lines;
}

namespace {

// Paths that drivers build (EngCreatePath); each keeps what was added.
struct BuiltPath {
    PathStore store;
    PathObj path{PathStore{}, false};
};

std::mutex& BuiltLock() {
    static std::mutex lock;
    return lock;
}

std::map<const PATHOBJ*, std::unique_ptr<BuiltPath>>& Built() {
    static std::map<const PATHOBJ*, std::unique_ptr<BuiltPath>> paths;
    return paths;
}

template <typename F>
BOOL WithBuilt(PATHOBJ* ppo, F&& add) {
    std::lock_guard guard(BuiltLock());
    auto it = Built().find(ppo);
    if (it == Built().end()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    add(it->second->store);
    it->second->path.Assign(it->second->store, false);
    return TRUE;
}

}  // namespace

PATHOBJ* CreateBuiltPath() {
    auto built = std::make_unique<BuiltPath>();
    PATHOBJ* ppo = built->path.get();
    std::lock_guard guard(BuiltLock());
    Built()[ppo] = std::move(built);
    return ppo;
}

void DeleteBuiltPath(PATHOBJ* ppo) {
    std::unique_ptr<BuiltPath> gone;
    std::lock_guard guard(BuiltLock());
    auto it = Built().find(ppo);
    if (it == Built().end()) return;
    gone = std::move(it->second);
    Built().erase(it);
}

BOOL AddToBuiltPath(PATHOBJ* ppo, const POINTFIX* points, ULONG count, bool move, bool close) {
    return WithBuilt(ppo, [&](PathStore& store) {
        for (ULONG i = 0; i < count; ++i) {
            if (move && i == 0) store.MoveTo(points[i]);
            else store.LineTo(points[i]);
        }
        if (close) store.CloseFigure();
    });
}

PathObj::~PathObj() { Paths().Remove(&po_); }

PathObj* LookupPath(const PATHOBJ* ppo) {
    PathObj* path = Paths().Find(ppo);
    return path && path->Visible() ? path : nullptr;
}

namespace {

LONG Floor16(FIX v) { return v >> 4; }

// The next line of a clip-line enumeration with at least one visible run;
// false at the end of the path.
bool NextClipLine(PathObj& path) {
    auto& st = path.clip;
    const auto& figures = path.figures();
    while (st.figure < figures.size()) {
        const auto& f = figures[st.figure];
        size_t lines = f.points.size() - 1 + (f.closed ? 1 : 0);
        if (st.segment == 0) st.position = st.styleStart;  // each figure restarts the style
        if (st.segment >= lines) {
            ++st.figure;
            st.segment = 0;
            continue;
        }
        POINTFIX a = f.points[st.segment];
        POINTFIX b = f.points[(st.segment + 1) % f.points.size()];
        ++st.segment;
        LONG ax = Floor16(a.x), ay = Floor16(a.y);
        LONG dx = Floor16(b.x) - ax, dy = Floor16(b.y) - ay;
        LONG major = std::max(std::abs(dx), std::abs(dy));
        LONG minor = std::min(std::abs(dx), std::abs(dy));
        if (major == 0) continue;
        bool xMajor = std::abs(dx) >= std::abs(dy);
        LONG sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;

        ULONG start = st.position;
        st.runs.clear();
        st.nextRun = 0;
        // Pixel i of the line lies i steps along the major axis from A, the
        // minor axis rounded to the nearest pixel (halves toward A). The end
        // pixel belongs to the next line.
        auto at = [&](LONG i) {
            LONG m = LONG((int64_t(i) * minor) / major);
            if ((int64_t(i) * minor) % major > major / 2) ++m;
            return POINTL{xMajor ? ax + sx * i : ax + sx * m, xMajor ? ay + sy * m : ay + sy * i};
        };
        // Both coordinates move one way along the line, so the pixels inside
        // the visible bounds are one stretch of it: only that is walked, and
        // a line far longer than the surface costs what its visible part does.
        LONG from = 0, to = major;
        const RECTL box = st.visible->Bounds();
        auto firstWhere = [&](auto pred) {
            LONG lo = 0, hi = major;
            while (lo < hi) {
                LONG mid = lo + (hi - lo) / 2;
                if (pred(at(mid))) hi = mid;
                else lo = mid + 1;
            }
            return lo;
        };
        auto keep = [&](LONG POINTL::*c, LONG sign, LONG low, LONG high) {
            if (sign > 0) {
                from = std::max(from, firstWhere([&](POINTL p) { return p.*c >= low; }));
                to = std::min(to, firstWhere([&](POINTL p) { return p.*c >= high; }));
            } else {
                from = std::max(from, firstWhere([&](POINTL p) { return p.*c < high; }));
                to = std::min(to, firstWhere([&](POINTL p) { return p.*c < low; }));
            }
        };
        keep(&POINTL::x, sx, box.left, box.right);
        keep(&POINTL::y, sy, box.top, box.bottom);
        LONG runStart = -1;
        for (LONG i = from; i < to; ++i) {
            const POINTL p = at(i);
            bool in = st.visible->Contains(p.x, p.y);
            if (in && runStart < 0) runStart = i;
            if (!in && runStart >= 0) {
                st.runs.push_back({runStart, i - 1});
                runStart = -1;
            }
        }
        if (runStart >= 0) st.runs.push_back({runStart, to - 1});

        uint64_t advance = uint64_t(major) * (xMajor ? st.xStep : st.yStep);
        st.position = st.styleLength ? ULONG((start + advance) % st.styleLength)
                                     : ULONG(start + advance);
        if (st.runs.empty()) continue;
        st.a = a;
        st.b = b;
        // High word: whole style units; low word: the fraction in 1/den.
        st.lineState = LONG(((start / st.den) << 16) | (start % st.den));
        st.haveLine = true;
        return true;
    }
    st.haveLine = false;
    return false;
}

}  // namespace

}  // namespace gdi::eng

using namespace gdi::eng;

extern "C" {

void WINAPI PATHOBJ_vEnumStart(PATHOBJ* ppo) {
    if (PathObj* path = LookupPath(ppo)) path->enumFigure = 0;
}

// One figure per call: PD_BEGINSUBPATH | PD_RESETSTYLE with its first
// points, PD_ENDSUBPATH (and PD_CLOSEFIGURE when closed) with its last.
BOOL WINAPI PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
    PathObj* path = LookupPath(ppo);
    if (!path || !ppd) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    ppd->flags = 0;
    ppd->count = 0;
    ppd->pptfx = nullptr;
    const auto& figures = path->figures();
    if (path->enumFigure >= figures.size()) return FALSE;
    const auto& f = figures[path->enumFigure++];
    ppd->flags = PD_BEGINSUBPATH | PD_RESETSTYLE | PD_ENDSUBPATH | (f.closed ? PD_CLOSEFIGURE : 0);
    ppd->count = static_cast<ULONG>(f.points.size());
    ppd->pptfx = const_cast<POINTFIX*>(f.points.data());
    return path->enumFigure < figures.size();
}

void WINAPI PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
    if (!prectfx) return;
    *prectfx = {0, 0, 0, 0};
    PathObj* path = LookupPath(ppo);
    if (!path) return;
    // Gathered in registers and stored once: through the caller's rectangle
    // every point waited on the last point's stores.
    bool first = true;
    FIX left = 0, top = 0, right = 0, bottom = 0;
    for (const auto& f : path->figures())
        for (const auto& p : f.points) {
            if (first) {
                left = right = p.x, top = bottom = p.y;
                first = false;
            }
            left = std::min(left, p.x), top = std::min(top, p.y);
            right = std::max(right, p.x), bottom = std::max(bottom, p.y);
        }
    *prectfx = {left, top, right, bottom};
}

// Style steps come from the device of the surface (GDIINFO); a surface
// without a device steps one unit per pixel with a denominator of 1.
void WINAPI PATHOBJ_vEnumStartClipLines(PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso,
                                        LINEATTRS* pla) {
    PathObj* path = LookupPath(ppo);
    if (!path) return;
    auto& st = path->clip;
    st = PathObj::ClipLineState{};
    st.started = true;
    gdi::Region visible;
    if (ClipObj* clip = LookupClip(pco))
        visible = clip->visible();
    else if (pso)
        visible = gdi::Region::FromRect({0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy});
    else
        visible = gdi::Region::FromRect({-0x8000000, -0x8000000, 0x8000000, 0x8000000});
    st.visible = std::make_shared<const gdi::Region>(std::move(visible));
    if (pso) {
        if (auto device = LookupDevice(pso->hdev)) {
            const GDIINFO& gi = device->gdiInfo;
            if (gi.xStyleStep > 0 && gi.yStyleStep > 0 && gi.denStyleStep > 0) {
                st.xStep = ULONG(gi.xStyleStep);
                st.yStep = ULONG(gi.yStyleStep);
                st.den = ULONG(gi.denStyleStep);
            }
        }
    }
    if (pla && (pla->fl & LA_STYLED) && pla->pstyle && pla->cstyle) {
        uint64_t units = 0;
        for (ULONG i = 0; i < pla->cstyle; ++i) units += ULONG(std::max<LONG>(pla->pstyle[i].l, 0));
        if (units * st.den <= 0x7FFFFFFF) st.styleLength = ULONG(units * st.den);
    }
    if (pla) {
        ULONG state = ULONG(pla->elStyleState.l);
        st.styleStart = (state >> 16) * st.den + (state & 0xFFFF);
        if (st.styleLength) st.styleStart %= st.styleLength;
    }
}

// One line per call with as many of its visible runs as cb holds; a line
// with more runs comes again with the rest. TRUE while more follow.
BOOL WINAPI PATHOBJ_bEnumClipLines(PATHOBJ* ppo, ULONG cb, CLIPLINE* pcl) {
    PathObj* path = LookupPath(ppo);
    if (!pcl || cb < offsetof(CLIPLINE, arun) + sizeof(RUN) || !path || !path->clip.started) {
        if (pcl && cb >= offsetof(CLIPLINE, arun)) pcl->c = 0;
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
    auto& st = path->clip;
    pcl->c = 0;
    if (!st.haveLine || st.nextRun >= st.runs.size()) {
        if (!NextClipLine(*path)) return FALSE;
    }
    size_t room = (cb - offsetof(CLIPLINE, arun)) / sizeof(RUN);
    size_t n = std::min(room, st.runs.size() - st.nextRun);
    pcl->ptfxA = st.a;
    pcl->ptfxB = st.b;
    pcl->lStyleState = st.lineState;
    auto* runs = reinterpret_cast<RUN*>(reinterpret_cast<BYTE*>(pcl) + offsetof(CLIPLINE, arun));
    std::copy_n(st.runs.begin() + ptrdiff_t(st.nextRun), n, runs);
    pcl->c = static_cast<ULONG>(n);
    st.nextRun += n;
    if (st.nextRun < st.runs.size()) return TRUE;
    // Look ahead so the answer says whether anything follows.
    PathObj::ClipLineState saved = st;
    bool more = NextClipLine(*path);
    if (more) {
        st.nextRun = 0;  // the looked-ahead line is served next
    } else {
        st = saved;
        st.haveLine = true;
        st.nextRun = st.runs.size();
    }
    return more;
}

PATHOBJ* WINAPI EngCreatePath() { return gdi::eng::CreateBuiltPath(); }

void WINAPI EngDeletePath(PATHOBJ* ppo) { gdi::eng::DeleteBuiltPath(ppo); }

BOOL WINAPI PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) {
    return gdi::eng::AddToBuiltPath(ppo, &ptfx, 1, true, false);
}

BOOL WINAPI PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
    if (!pptfx && cptfx) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return gdi::eng::AddToBuiltPath(ppo, pptfx, cptfx, false, false);
}

BOOL WINAPI PATHOBJ_bCloseFigure(PATHOBJ* ppo) { return gdi::eng::AddToBuiltPath(ppo, nullptr, 0, false, true); }

}  // extern "C"
