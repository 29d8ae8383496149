// Paths as polylines, clipping, styles, rectangles and one-dot lines.
#include "lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "brush.h"

namespace {

// MixToRop4 indexes this with the low four bits of a mix, so 16 shares entry 0 and the order of
// the entries must stay.
constexpr BYTE kMixRop[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                              0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};

// C++ division drops the fraction toward zero, which would put row -1 in band 0. Here -1 over 100
// gives -1, so rows above the first band get a negative band that SelectBand turns away. The
// divisor must not be zero; callers pass at least 1.
LONG FloorDiv(LONG a, LONG b) {
    LONG q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Quarter turn of a point on a landscape-used sheet.
POINTL TurnLinePoint(const DRAW_CONTEXT& ctx, POINTL p) { return {p.y, ctx.lOutputCy - 1 - p.x}; }

// Works on half-open edges, so it subtracts no 1 as TurnLinePoint does. With lOutputCy 100,
// columns 10 to 19 (left 10, right 20) become rows 80 to 89, and TurnLinePoint sends x = 10 to row
// 89 as well.
RECTL TurnRect(const DRAW_CONTEXT& ctx, const RECTL& r) {
    return {r.top, ctx.lOutputCy - r.right, r.bottom, ctx.lOutputCy - r.left};
}

// Right and bottom lie just outside the rectangle, so equal edges already hold no dots.
bool Empty(const RECTL& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rows of a band in page terms (the placement's y offset taken off).
void BandPageRows(const BandTarget& bands, LONG band, LONG* first, LONG* last) {
    // Both rows handed back are inclusive. With bands of 100 rows and an offset of 30, band 1
    // covers page rows 70 to 169. This must use the same offset as BandOfRow, or the loops over
    // bands would step past rows or repeat them.
    const LONG off = (bands.PlaceFlags() & RPL_PLACE_Y) ? bands.YOffset() : 0;
    *first = band * bands.BandHeight() - off;
    *last = *first + bands.BandHeight() - 1;
}

// Added to a page row to get the sheet row; without the placement flag the two are the same.
LONG SheetRowOffset(const BandTarget& bands) { return (bands.PlaceFlags() & RPL_PLACE_Y) ? bands.YOffset() : 0; }
LONG SheetColumnOffset(const BandTarget& bands) { return (bands.PlaceFlags() & RPL_PLACE_X) ? bands.XOffset() : 0; }

// A context without a host still counts as drawable; one without bands does not.
bool Drawable(const DRAW_CONTEXT& ctx) { return ctx.bands && !(ctx.host && ctx.host->IsOutOfMemory()); }

}  // namespace

// The foreground's code goes in the low byte and the background's in the second byte; the upper
// half of the result stays zero.
ULONG MixToRop4(MIX mix) {
    const BYTE fore = kMixRop[mix & 0x0F];
    const BYTE back = kMixRop[(mix >> 8) & 0x0F];
    return (static_cast<ULONG>(back) << 8) | fore;
}

// No clip object counts as trivial. The bounds are written for CLIP_RECT alone, so a caller must
// not read them after another result.
int ClassifyClip(const CLIPOBJ* pco, RECTL* bounds) {
    if (!pco || pco->iDComplexity == DC_TRIVIAL) return CLIP_TRIVIAL;
    if (pco->iDComplexity == DC_RECT) {
        if (bounds) *bounds = pco->rclBounds;
        return CLIP_RECT;
    }
    if (pco->iDComplexity == DC_COMPLEX) return CLIP_COMPLEX;
    return CLIP_OTHER;
}

// On FALSE the first rectangle keeps its old value. Rectangles that merely touch share no dots and
// give FALSE too.
BOOL IntersectRects(RECTL* a, const RECTL& b) {
    RECTL r{std::max(a->left, b.left), std::max(a->top, b.top), std::min(a->right, b.right),
            std::min(a->bottom, b.bottom)};
    if (Empty(r)) return FALSE;
    *a = r;
    return TRUE;
}

// Returns TRUE when nothing of the line is left, the reverse of what a caller might expect, and
// then leaves the four values as they were. The edges of c are inclusive, unlike those of the
// half-open rectangles elsewhere here.
BOOL ClipLine(LONG* x0, LONG* y0, LONG* x1, LONG* y1, const RECTL& c) {
    auto code = [&](LONG x, LONG y) {
        // One bit for each side an end lies beyond: 1 above, 2 right, 4 below, 8 left. Zero means
        // the end is inside.
        int k = 0;
        if (y < c.top) k |= 1;
        if (y > c.bottom) k |= 4;
        if (x < c.left) k |= 8;
        if (x > c.right) k |= 2;
        return k;
    };
    // Widened because the products below can exceed a LONG even when the coordinates do not.
    long long ax = *x0, ay = *y0, bx = *x1, by = *y1;
    int ca = code(*x0, *y0), cb = code(*x1, *y1);
    // Each pass puts one end on an edge; four edges bound the passes.
    for (int pass = 0; pass < 8 && (ca | cb); ++pass) {
        // A bit common to both ends puts the whole line beyond that side. Past this test the ends
        // differ along the axis being cut, so the divisors below cannot be zero.
        if (ca & cb) return TRUE;
        const bool first = ca != 0;
        const int k = first ? ca : cb;
        long long x, y;
        if (k & 4) {
            // For a line from (0,0) to (10,20) and a bottom of 9, x becomes 10 * 9 / 20 = 4, with
            // the fraction dropped.
            y = c.bottom, x = ax + (bx - ax) * (y - ay) / (by - ay);
        } else if (k & 1) {
            y = c.top, x = ax + (bx - ax) * (y - ay) / (by - ay);
        } else if (k & 2) {
            x = c.right, y = ay + (by - ay) * (x - ax) / (bx - ax);
        } else {
            x = c.left, y = ay + (by - ay) * (x - ax) / (bx - ax);
        }
        if (first)
            ax = x, ay = y, ca = code(static_cast<LONG>(x), static_cast<LONG>(y));
        else
            bx = x, by = y, cb = code(static_cast<LONG>(x), static_cast<LONG>(y));
    }
    // An end still outside after the last pass counts as a miss, and the caller's values are still
    // untouched.
    if (ca | cb) return TRUE;
    *x0 = static_cast<LONG>(ax), *y0 = static_cast<LONG>(ay), *x1 = static_cast<LONG>(bx), *y1 = static_cast<LONG>(by);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Polyline sets.

PolylineSet::PolylineSet(DisplayListHost* host) : host_(host) {}

PolylineSet::~PolylineSet() { FreeArrays(); }

// The inline arrays are part of the object and must not reach the heap. The pointers are not
// reset, so the set cannot be used afterwards.
void PolylineSet::FreeArrays() {
    // Both Grow methods refuse to work without a host, so the arrays are still the inline ones.
    if (!host_) return;
    if (pPoints != inlinePoints_) host_->FreeHeap(pPoints);
    if (pLengths != inlineLengths_) host_->FreeHeap(pLengths);
    if (pStyleOffsets != inlineStyleOffsets_) host_->FreeHeap(pStyleOffsets);
}

// Makes room for `need` points in all, not for that many more. A failure is latched in bFailed and
// the old array stays in place with its points, so the flatteners can test the flag once at their
// end.
BOOL PolylineSet::GrowPoints(DWORD need) {
    if (need <= pointRoom_) return TRUE;
    if (bFailed || !host_ || need > 0x1000000) return bFailed = TRUE, FALSE;
    // Grows by at least kGrowth, so that adding points one by one does not allocate for each.
    const DWORD room = std::max(need, pointRoom_ + kGrowth);
    auto* p = static_cast<POINTL*>(host_->AllocZeroed(room * sizeof(POINTL)));
    if (!p) return bFailed = TRUE, FALSE;
    if (cPoints) std::memcpy(p, pPoints, cPoints * sizeof(POINTL));
    // The old array goes only after its points are copied, and only if it came from the heap.
    if (pPoints != inlinePoints_) host_->FreeHeap(pPoints);
    pPoints = p, pointRoom_ = room;
    return TRUE;
}

// Lengths and style offsets are parallel arrays with one shared room count, so both new arrays
// must exist before either old one is replaced.
BOOL PolylineSet::GrowSubpaths(DWORD need) {
    if (need <= subpathRoom_) return TRUE;
    if (bFailed || !host_ || need > 0x1000000) return bFailed = TRUE, FALSE;
    const DWORD room = std::max(need, subpathRoom_ + kGrowth);
    auto* lengths = static_cast<DWORD*>(host_->AllocZeroed(room * sizeof(DWORD)));
    auto* styles = lengths ? static_cast<LONG*>(host_->AllocZeroed(room * sizeof(LONG))) : nullptr;
    // The second allocation is not tried when the first fails, so this one test covers both.
    if (!styles) {
        host_->FreeHeap(lengths);
        return bFailed = TRUE, FALSE;
    }
    if (cSubpaths) {
        std::memcpy(lengths, pLengths, cSubpaths * sizeof(DWORD));
        std::memcpy(styles, pStyleOffsets, cSubpaths * sizeof(LONG));
    }
    if (pLengths != inlineLengths_) host_->FreeHeap(pLengths);
    if (pStyleOffsets != inlineStyleOffsets_) host_->FreeHeap(pStyleOffsets);
    pLengths = lengths, pStyleOffsets = styles, subpathRoom_ = room;
    return TRUE;
}

// The counts are an estimate; kGrowth is added to each, and the set can still grow past them.
BOOL PolylineSet::Reserve(DWORD points, DWORD subpaths) {
    return GrowPoints(points + kGrowth) && GrowSubpaths(subpaths + kGrowth);
}

// The new subpath starts empty, and points added from now on are counted in it. The style offset
// matters to ApplyLineStyle when it is told to use offsets.
BOOL PolylineSet::BeginSubpath(LONG styleOffset) {
    if (!GrowSubpaths(cSubpaths + 1)) return FALSE;
    pLengths[cSubpaths] = 0;
    pStyleOffsets[cSubpaths] = styleOffset;
    ++cSubpaths;
    return TRUE;
}

// Keeps the rule that the lengths add up to cPoints, which the loops that walk the points by
// running sums depend on.
BOOL PolylineSet::AddPointGrowing(LONG x, LONG y) {
    // A point added before any subpath opens one, as pLengths[cSubpaths - 1] would otherwise lie
    // before the array.
    if (cSubpaths == 0 && !BeginSubpath()) return FALSE;
    if (!GrowPoints(cPoints + 1)) return FALSE;
    pPoints[cPoints++] = {x, y};
    ++pLengths[cSubpaths - 1];
    return TRUE;
}

// The counts are set last, so they never cover entries that a failed growth kept from being
// copied.
BOOL PolylineSet::CopyFrom(const PolylineSet& other) {
    Clear();
    if (!GrowPoints(other.cPoints) || !GrowSubpaths(other.cSubpaths)) return FALSE;
    if (other.cPoints) std::memcpy(pPoints, other.pPoints, other.cPoints * sizeof(POINTL));
    if (other.cSubpaths) {
        std::memcpy(pLengths, other.pLengths, other.cSubpaths * sizeof(DWORD));
        std::memcpy(pStyleOffsets, other.pStyleOffsets, other.cSubpaths * sizeof(LONG));
    }
    cPoints = other.cPoints, cSubpaths = other.cSubpaths, bNotTurned = other.bNotTurned;
    return TRUE;
}

// Adds up the lengths before the subpath: with lengths 3, 2 and 4, subpath 2 starts at point 5.
// The cost rises with the index, which is why loops over all subpaths keep a running start.
DWORD PolylineSet::SubpathStart(DWORD subpath) const {
    DWORD start = 0;
    for (DWORD i = 0; i < subpath; ++i) start += pLengths[i];
    return start;
}

// ---------------------------------------------------------------------------
// Flattening.

BOOL FlattenPath(const DRAW_CONTEXT& ctx, PATHOBJ* ppo, PolylineSet* set) {
    set->Clear();
    // The points are stored unturned; StrokePolylines turns them just before drawing.
    set->bNotTurned = ctx.bSheetLandscape;
    if (!ppo) return TRUE;
    if (!set->Reserve(ppo->cCurves + 1, 1)) return FALSE;
    PATHOBJ_vEnumStart(ppo);
    PATHDATA pd{};
    POINTL first{};
    bool open = false;
    BOOL more;
    do {
        // Cleared for each batch, so that a call which fills in nothing leaves a count of zero.
        pd = {};
        more = PATHOBJ_bEnum(ppo, &pd);
        if (!pd.pptfx) pd.count = 0;
        for (ULONG i = 0; i < pd.count; ++i) {
            // Arithmetic shift: fractions go toward minus infinity.
            const POINTL p{pd.pptfx[i].x >> 4, pd.pptfx[i].y >> 4};
            // The begin flag speaks for the first point of a batch alone. `open` outlives the
            // batch because a subpath may go on into the next one; a point that arrives with none
            // open starts one regardless of the flag.
            if ((i == 0 && (pd.flags & PD_BEGINSUBPATH)) || !open) {
                if (!set->BeginSubpath()) return FALSE;
                first = p, open = true;
            }
            if (!set->AddPoint(p.x, p.y)) return FALSE;
        }
        if (open && (pd.flags & PD_ENDSUBPATH)) {
            // Closing repeats the first point, so a closed rectangle of four corners is stored as
            // five points, the form IsAxisRectangle looks for.
            if ((pd.flags & PD_CLOSEFIGURE) && !set->AddPoint(first.x, first.y)) return FALSE;
            open = false;
        }
    } while (more);
    return !set->bFailed;
}

namespace {

// The point at distance i along the major axis of the line a -> b, as the
// engine's clip lines place their pixels.
POINTL PointAlong(POINTL a, POINTL b, LONG i) {
    const long long dx = static_cast<long long>(b.x) - a.x, dy = static_cast<long long>(b.y) - a.y;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // An exact diagonal counts as x-major.
    const bool xMajor = adx >= ady;
    const long long major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    // Both ends are the same dot, and the division below would be by zero.
    if (major == 0) return a;
    // The minor distance is rounded to the nearest dot, an exact half staying down. From (0,0) to
    // (10,4), i = 4 gives 16 / 10 = 1 with remainder 6, which is over 5, so the dot is (4,2).
    long long m = (i * minor) / major;
    if ((i * minor) % major > major / 2) ++m;
    const long long sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    if (xMajor) return {static_cast<LONG>(a.x + sx * i), static_cast<LONG>(a.y + sy * m)};
    return {static_cast<LONG>(a.x + sx * m), static_cast<LONG>(a.y + sy * i)};
}

// Counts steps, not dots: (0,0) to (10,4) gives 10, though the line has 11 dots. Capped so that
// the result fits a LONG.
LONG MajorLength(POINTL a, POINTL b) {
    const long long dx = std::llabs(static_cast<long long>(b.x) - a.x), dy = std::llabs(static_cast<long long>(b.y) - a.y);
    return static_cast<LONG>(std::min<long long>(std::max(dx, dy), 0x7FFFFFFF));
}

// Style elements in dots; 0 total means an unstyled line.
struct StyleArray {
    // Even elements are drawn and odd ones are gaps, as ApplyLineStyle reads them.
    LONG elements[16] = {};
    int count = 0;
    long long total = 0;
};

// Missing attributes, no LA_STYLED flag, a null array or elements that are all zero give a total
// of 0, which callers take as a solid line.
StyleArray StyleOf(const DRAW_CONTEXT& ctx, const LINEATTRS* pla) {
    StyleArray s;
    if (!pla || !(pla->fl & LA_STYLED) || !pla->pstyle) return s;
    // Elements past the sixteenth are ignored, as the array has no room for them.
    const ULONG n = std::min<ULONG>(pla->cstyle, 16);
    for (ULONG i = 0; i < n; ++i) {
        const LONG units = std::max<LONG>(0, std::min<LONG>(pla->pstyle[i].l, 0xFFFF));
        // Style units are scaled to dots: 3 units with a denominator of 4 make 12 dots.
        s.elements[i] = units * static_cast<LONG>(std::min<DWORD>(ctx.dwStyleDenominator, 0xFFFF));
        s.total += s.elements[i];
    }
    s.count = static_cast<int>(n);
    if (s.count == 0) s.total = 0;
    return s;
}

}  // namespace

// Each visible run of a clipped line becomes a subpath of two points that carries its own place in
// the style cycle. ApplyLineStyle must then be called with useOffsets, or each piece would start
// again at the first dash.
BOOL FlattenClipLines(const DRAW_CONTEXT& ctx, PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla,
                      PolylineSet* set) {
    set->Clear();
    set->bNotTurned = ctx.bSheetLandscape;
    if (!ppo) return TRUE;
    const StyleArray style = StyleOf(ctx, pla);
    PATHOBJ_vEnumStartClipLines(ppo, pco, pso, pla);
    alignas(CLIPLINE) BYTE buffer[256];
    auto* cl = reinterpret_cast<CLIPLINE*>(buffer);
    // The runs that fit behind the fixed part of the structure, within the 255 bytes offered to
    // the enumeration below.
    const ULONG maxRuns = (255 - offsetof(CLIPLINE, arun)) / sizeof(RUN);
    BOOL more;
    do {
        std::memset(buffer, 0, sizeof buffer);
        more = PATHOBJ_bEnumClipLines(ppo, 255, cl);
        const POINTL a{cl->ptfxA.x >> 4, cl->ptfxA.y >> 4}, b{cl->ptfxB.x >> 4, cl->ptfxB.y >> 4};
        // A line within one dot gives no direction to place runs along. `continue` goes to the
        // loop's test, so the enumeration still ends when `more` is false.
        if (a.x == b.x && a.y == b.y) continue;
        const ULONG runs = std::min(cl->c, maxRuns);
        for (ULONG i = 0; i < runs; ++i) {
            const RUN run = cl->arun[i];
            LONG offset = 0;
            if (style.total) {
                // The state packs style units in its high word and dots in its low word; the run's
                // start is added in dots. State 0x00020003 with denominator 4 and iStart 5 gives 3
                // + 8 + 5 = 16, which in a cycle of 12 is offset 4.
                const long long state = static_cast<long long>(cl->lStyleState & 0xFFFF) +
                                        static_cast<long long>((static_cast<ULONG>(cl->lStyleState) >> 16) & 0xFFFF) *
                                            ctx.dwStyleDenominator +
                                        run.iStart;
                // The second remainder keeps the offset from 0 to total - 1 even for a negative
                // state; ApplyLineStyle's search relies on that.
                offset = static_cast<LONG>(((state % style.total) + style.total) % style.total);
            }
            // Both iStart and iStop are dots of the run, so both ends are stored.
            const POINTL p0 = PointAlong(a, b, run.iStart), p1 = PointAlong(a, b, run.iStop);
            if (!set->BeginSubpath(offset) || !set->AddPoint(p0.x, p0.y) || !set->AddPoint(p1.x, p1.y)) return FALSE;
        }
    } while (more);
    return !set->bFailed;
}

// Cuts each subpath into its dashes, each a subpath of two points in `out`. The set passed in is
// only read, and must be a different one from `out`, which is cleared first.
BOOL ApplyLineStyle(const DRAW_CONTEXT& ctx, const PolylineSet& in, const LINEATTRS* pla, BOOL useOffsets,
                    PolylineSet* out) {
    out->Clear();
    out->bNotTurned = in.bNotTurned;
    const StyleArray style = StyleOf(ctx, pla);
    // An unstyled line is passed on whole.
    if (style.total == 0) return out->CopyFrom(in);

    DWORD start = 0;
    // `start` must be advanced before `s`, since it needs the length of the subpath just done.
    for (DWORD s = 0; s < in.cSubpaths; start += in.pLengths[s], ++s) {
        // Where in the style cycle the subpath starts: its first dash, or
        // for clip-line pieces the offset the engine gave.
        int element = 0;
        long long left = style.elements[0];
        if (useOffsets) {
            // With elements 4 and 2 and offset 5, the search passes the dash of 4 and stops 1 dot
            // into the gap, leaving 1 dot of it. The position is below the total, so the search
            // ends within one cycle.
            long long pos = in.pStyleOffsets[s] % style.total;
            while (pos >= style.elements[element]) pos -= style.elements[element], element = (element + 1) % style.count;
            left = style.elements[element] - pos;
        }
        // `element` and `left` carry over from segment to segment, so the pattern runs on around
        // corners.
        for (DWORD i = 0; i + 1 < in.pLengths[s]; ++i) {
            const POINTL a = in.pPoints[start + i], b = in.pPoints[start + i + 1];
            const LONG major = MajorLength(a, b);
            LONG t = 0;
            while (t < major) {
                while (left == 0) element = (element + 1) % style.count, left = style.elements[element];
                // A piece ends where the style element or the segment ends, whichever comes first.
                const LONG n = static_cast<LONG>(std::min<long long>(left, major - t));
                if ((element & 1) == 0) {
                    // The piece covers dots t to t + n - 1. With elements 3 and 2 on a segment 10
                    // long, the dashes are dots 0 to 2 and 5 to 7. The dot at b is left to the
                    // next segment, so a joint uses up one dot of the style.
                    const POINTL p0 = PointAlong(a, b, t), p1 = PointAlong(a, b, t + n - 1);
                    if (!out->BeginSubpath() || !out->AddPoint(p0.x, p0.y) || !out->AddPoint(p1.x, p1.y)) return FALSE;
                }
                t += n;
                left -= n;
            }
        }
    }
    return !out->bFailed;
}

// Accepts one closed subpath of four corners. The rectangle holds the corner coordinates
// themselves, so its right and bottom are inclusive; on FALSE it is not written.
BOOL IsAxisRectangle(const PolylineSet& set, RECTL* rect) {
    if (set.cSubpaths != 1 || set.cPoints != 5) return FALSE;
    const POINTL* p = set.pPoints;
    if (p[4].x != p[0].x || p[4].y != p[0].y) return FALSE;
    // The first edge may be horizontal or vertical, hence two patterns. In both, points 0 and 2
    // are opposite corners, which is all the bounds need.
    const bool a = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
    const bool b = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
    if (!a && !b) return FALSE;
    rect->left = std::min(p[0].x, p[2].x);
    rect->right = std::max(p[0].x, p[2].x);
    rect->top = std::min(p[0].y, p[2].y);
    rect->bottom = std::max(p[0].y, p[2].y);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Slice lines.

void SetupSliceLine(LONG x0, LONG y0, LONG x1, LONG y1, LINE_SLICE_STATE* state) {
    RUN_SLICE_RECORD& r = state->r;
    // Lines are stored left to right, so a line given right to left has its ends exchanged;
    // callers must take the start and end from the record.
    if (x1 < x0) std::swap(x0, x1), std::swap(y0, y1);
    const LONG dx = x1 - x0;
    LONG dy = y1 - y0;
    const bool up = dy < 0;
    const LONG ystep = up ? -1 : 1;
    if (up) dy = -dy;
    // Settles which end run is the shorter when the halves tie: true shortens the last run, false
    // the first.
    bool f = up;
    const bool xMajor = dx >= dy;
    const LONG major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    LONG axialX = 1, axialY = 0;
    if (!xMajor) axialX = 0, axialY = ystep, f = true;
    LONG diagX = 1, diagY = ystep;
    LONG m = minor;
    // When more than half of the steps are diagonal, the runs are made of diagonal steps and the
    // fewer axial steps separate them. A line of 10 by 8 has m = 2 and diagonal runs.
    if (minor > major - minor) m = major - minor, f = !f;
    bool axialRuns = m == minor;
    if (m != 0 && major == 2 * m && up) axialRuns = !axialRuns, f = !f;
    // The extra step is the difference between the two kinds of step, so the last slice step of a
    // run and the extra step after it add up to one step of the other kind.
    if (axialRuns) {
        r.xSliceStep = static_cast<SHORT>(axialX), r.ySliceStep = static_cast<SHORT>(axialY);
        r.xExtraStep = static_cast<SHORT>(diagX - axialX), r.yExtraStep = static_cast<SHORT>(diagY - axialY);
    } else {
        r.xSliceStep = static_cast<SHORT>(diagX), r.ySliceStep = static_cast<SHORT>(diagY);
        r.xExtraStep = static_cast<SHORT>(axialX - diagX), r.yExtraStep = static_cast<SHORT>(axialY - diagY);
    }
    // Horizontal, vertical and exactly diagonal lines, and single dots, are one run of major + 1
    // dots.
    if (m == 0) {
        r.sFirstRun = static_cast<SHORT>(major + 1);
        r.sLastRun = 0, r.sMiddleRuns = 0;
        r.sErrorTerm = r.sDownAdjust = r.sUpAdjust = r.sWholeStep = 0;
    } else {
        // For (0,0) to (10,3), m is 3, whole 3 and rem 1. The end runs get 2 dots each and the
        // error term starts at 0, so the two middle runs take 4 and 3: 2 + 4 + 3 + 2 = 11 dots.
        const LONG whole = major / m, rem = major % m;
        r.sFirstRun = r.sLastRun = static_cast<SHORT>(whole / 2 + 1);
        const LONG c = (whole & 1) ? m + rem : rem;
        // The middle run length is even and divides exactly, so both halves cannot have the extra
        // dot. For (0,0) to (8,2) the runs are 2, 4 and 3, which make the 9 dots.
        if (c == 0) {
            if (f)
                r.sLastRun = static_cast<SHORT>(whole / 2);
            else
                r.sFirstRun = static_cast<SHORT>(whole / 2);
        }
        r.sUpAdjust = static_cast<SHORT>(2 * rem);
        r.sDownAdjust = static_cast<SHORT>(2 * rem - 2 * m);
        // An upward line starts one lower, so an error that would be exactly zero turns negative
        // and gives the short run.
        r.sErrorTerm = static_cast<SHORT>(c + 2 * rem - 2 * m - (up ? 1 : 0));
        r.sMiddleRuns = static_cast<SHORT>(m - 1);
        r.sWholeStep = static_cast<SHORT>(whole);
    }
    // The record holds 16-bit values, so coordinates must fit a SHORT.
    r.xStart = static_cast<SHORT>(x0), r.yStart = static_cast<SHORT>(y0);
    r.xEnd = static_cast<SHORT>(x1), r.yEnd = static_cast<SHORT>(y1);
}

// Puts the part of the line within rows firstRow to lastRow, both inclusive, in `record` and keeps
// the rest in `state` for the next band. FALSE means the line ends here: the record is then all
// that was left, and the state is unchanged. plainDots turns off both shortcuts and walks every
// dot.
BOOL AdvanceSliceLine(LINE_SLICE_STATE* state, LONG firstRow, LONG lastRow, RUN_SLICE_RECORD* record,
                      bool plainDots) {
    const RUN_SLICE_RECORD& r = state->r;
    *record = r;
    // Walk the dots in the renderer's order: first run, middle runs (one
    // dot longer while the error term is not negative), last run, with the
    // extra step after each run.
    LONG x = r.xStart, y = r.yStart, err = r.sErrorTerm;
    int phase = 0;          // 0 first run, 1 middle runs, 2 last run
    LONG middleDone = 0;    // middle runs started
    LONG runLength = std::max<LONG>(r.sFirstRun, 0), runLeft = runLength;
    // One unsigned comparison tests both edges: a row before firstRow wraps to a huge value.
    const auto inside = [&](LONG row) {
        return static_cast<ULONG>(row - firstRow) <= static_cast<ULONG>(lastRow - firstRow);
    };
    // Middle runs that all lie in the band are passed many at once: runs
    // along a row each one row apart (a flat line's), or along a column
    // each beside the last (a steep line's). With the error term in
    // [down, up) it stays there, so the long runs among the next k are
    // floor((err - down + k x up) / (up - down)), as stepping them counts.
    const LONG up = r.sUpAdjust, down = r.sDownAdjust;
    const bool rowRuns = r.ySliceStep == 0 && (r.yExtraStep == 1 || r.yExtraStep == -1);
    const bool columnRuns = r.yExtraStep == 0 && (r.ySliceStep == 1 || r.ySliceStep == -1);
    const bool jumps = !plainDots && up > down && (rowRuns || columnRuns);
    for (;;) {
        // Taken only between two middle runs, before the extra step that leads to the next one.
        if (jumps && runLeft == 0 && phase == 1 && err >= down && err < up && inside(y)) {
            // Rows from here on in the runs' direction, and the most a run can take.
            const LONG ahead = (rowRuns ? r.yExtraStep : r.ySliceStep) > 0 ? lastRow - y : y - firstRow;
            // A row run moves on one row, so `ahead` runs fit. A column run may take sWholeStep +
            // 1 rows: with 20 rows left, counting this one, and a whole step of 4, 20 / 5 = 4 runs
            // surely fit.
            const LONG k = std::min<LONG>(r.sMiddleRuns - middleDone,
                                          rowRuns ? ahead : (ahead + 1) / (r.sWholeStep + 1));
            if (k > 1) {
                const long long span = static_cast<long long>(up) - down;
                // With up 2, down -4, error -4 and k = 3, this is (0 + 6) / 6 = 1 long run, and
                // the error returns to -4. Stepping gives the same: short, short, long.
                const long long longRuns = (static_cast<long long>(err) - down + static_cast<long long>(k) * up) / span;
                const long long dots = static_cast<long long>(k) * r.sWholeStep + longRuns;
                err = static_cast<LONG>(err + static_cast<long long>(k) * up - longRuns * span);
                x = static_cast<LONG>(x + k * r.xExtraStep + dots * r.xSliceStep);
                y = static_cast<LONG>(y + k * r.yExtraStep + dots * r.ySliceStep);
                middleDone += k;
                continue;
            }
        }
        // A loop rather than a test, since a run may have no dots and the next must then be
        // loaded.
        while (runLeft == 0) {
            if (phase == 2) return FALSE;  // the line ends inside the band
            // An empty first run has no dot to step on from, so the line's start is already the
            // first dot of the next run.
            if (phase == 0 && runLength == 0) {
                phase = 1;
            } else {
                x += r.xExtraStep, y += r.yExtraStep;
                if (phase == 0) phase = 1;
            }
            if (phase == 1 && middleDone < r.sMiddleRuns) {
                ++middleDone;
                if (err < 0)
                    err += r.sUpAdjust, runLength = r.sWholeStep;
                else
                    err += r.sDownAdjust, runLength = r.sWholeStep + 1;
            } else {
                phase = 2;
                runLength = std::max<LONG>(r.sLastRun, 0);
            }
            runLeft = runLength;
        }
        if (!inside(y)) break;
        // The rows of a run move one way: when its last dot lies in the
        // band too, so do all of them, and the run is passed at once.
        if (!plainDots && runLeft > 1 && inside(y + r.ySliceStep * (runLeft - 1))) {
            x += r.xSliceStep * runLeft, y += r.ySliceStep * runLeft;
            runLeft = 0;
            continue;
        }
        x += r.xSliceStep, y += r.ySliceStep;
        --runLeft;
    }
    // The dot (x, y) is the first outside the band: this band's record ends
    // with the dot before it, and the rest of the line starts there.
    const LONG done = runLength - runLeft;
    RUN_SLICE_RECORD rest = r;
    rest.xStart = static_cast<SHORT>(x), rest.yStart = static_cast<SHORT>(y);
    // What is left of the cut run becomes the first run of the rest, and the error term goes with
    // it, so later runs keep the lengths they have in the uncut line.
    rest.sFirstRun = static_cast<SHORT>(runLeft);
    rest.sErrorTerm = static_cast<SHORT>(err);
    if (phase == 0) {
        record->sFirstRun = static_cast<SHORT>(done);
        record->sMiddleRuns = 0, record->sLastRun = 0;
    } else if (phase == 1) {
        // middleDone counts the cut run, which becomes the record's last run. Of 5 middle runs,
        // cut 2 dots into the third with 4 dots, the record gets 2 middle runs and a last run of
        // 2; the rest gets a first run of 2 and 2 middle runs.
        record->sMiddleRuns = static_cast<SHORT>(middleDone - 1);
        record->sLastRun = static_cast<SHORT>(done);
        rest.sMiddleRuns = static_cast<SHORT>(r.sMiddleRuns - middleDone);
    } else {
        // The cut is in the last run: the record keeps its middle runs, and the rest is a single
        // run.
        record->sLastRun = static_cast<SHORT>(done);
        rest.sMiddleRuns = 0, rest.sLastRun = 0;
    }
    state->r = rest;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Bands.

LONG BandOfRow(const BandTarget& bands, LONG pageRow) {
    // The result may be negative or past the last band; SelectBand checks it.
    return FloorDiv(pageRow + SheetRowOffset(bands), std::max<LONG>(1, bands.BandHeight()));
}

// Null means that the band is off the sheet or has no block; callers skip the drawing but must
// still move on to the next band.
RplBlock* SelectBand(const DRAW_CONTEXT& ctx, LONG band, BYTE rop, WORD id, bool line) {
    if (!ctx.bands || band < 0 || band >= ctx.bands->BandCount()) return nullptr;
    RplBlock* block = ctx.bands->Block(band);
    if (!block) return nullptr;
    block->SetRopAndPattern(rop, id);
    if (line) block->SetStyle(0);
    return block;
}

// The block returned may not be the one passed in, and may be null, so the caller must go on with
// the result.
RplBlock* BandWithRoom(const DRAW_CONTEXT& ctx, LONG band, RplBlock* block, BYTE rop, WORD id, bool line) {
    if (block && !RplBlock::IsFull(block)) return block;
    return SelectBand(ctx, band, rop, id, line);
}

BOOL VisibleRect(const DRAW_CONTEXT& ctx, const RECTL* clip, RECTL* visible) {
    RECTL v = ctx.rclPage;
    if (Empty(v) || (clip && !IntersectRects(&v, *clip))) return FALSE;
    if (ctx.bSheetLandscape) v = TurnRect(ctx, v);
    // ClipLine wants inclusive edges. This comes after the turn because TurnRect works on
    // half-open ones.
    v.right -= 1, v.bottom -= 1;
    *visible = v;
    return TRUE;
}

// FALSE means that drawing is impossible or the fill brush failed; a rectangle clipped away
// entirely is a success.
BOOL FillRectAndFrame(const DRAW_CONTEXT& ctx, const RECTL& rectIn, const RECTL* clipIn, BRUSHOBJ* pen,
                      BRUSHOBJ* fill, BYTE rop) {
    if (!Drawable(ctx)) return FALSE;
    RECTL clip = ctx.rclPage;
    if (clipIn && !IntersectRects(&clip, *clipIn)) return TRUE;
    RECTL rect = rectIn;
    if (!IntersectRects(&rect, clip)) return TRUE;
    // The frame is kept unclipped, so that a clip edge through the rectangle does not get a line
    // of its own.
    RECTL frame = rectIn;
    if (ctx.bSheetLandscape) {
        // The turned rectangle covers exactly the dots that turned lines
        // along its edges draw, so the frame needs no further shift.
        rect = TurnRect(ctx, rect);
        frame = TurnRect(ctx, frame);
        clip = TurnRect(ctx, clip);
    }
    const BandTarget& bands = *ctx.bands;

    if (fill && !Empty(rect)) {
        const WORD id = GetBrushResource(ctx, fill);
        if (id == BRUSH_ID_FAILED) return FALSE;
        // With bands of 100 rows and no offset, rows 50 to 249 are filled as 50 to 99, 100 to 199
        // and 200 to 249.
        for (LONG row = rect.top; row < rect.bottom;) {
            const LONG band = BandOfRow(bands, row);
            LONG first, last;
            BandPageRows(bands, band, &first, &last);
            const LONG end = std::min(rect.bottom, last + 1);
            if (RplBlock* block = SelectBand(ctx, band, rop, id, false)) {
                // Tests the height of the whole rectangle, not of this band's piece.
                if (rect.bottom - rect.top == 1)
                    block->Span(row, rect.left, rect.right);
                else
                    block->Rect(row, rect.left, end, rect.right);
            }
            row = end;
        }
    }

    if (pen && !Empty(frame) && !Empty(clip)) {
        const WORD id = GetPenResource(ctx, pen);
        const RECTL inner{clip.left, clip.top, clip.right - 1, clip.bottom - 1};
        // Limits the loop to bands that hold visible rows of the frame.
        const LONG top = std::max(frame.top, inner.top), bottom = std::min(frame.bottom - 1, inner.bottom);
        const POINTL edges[4][2] = {{{frame.left, frame.top}, {frame.right - 1, frame.top}},
                                    {{frame.left, frame.bottom - 1}, {frame.right - 1, frame.bottom - 1}},
                                    {{frame.left, frame.top}, {frame.left, frame.bottom - 1}},
                                    {{frame.right - 1, frame.top}, {frame.right - 1, frame.bottom - 1}}};
        for (LONG row = top; row <= bottom;) {
            const LONG band = BandOfRow(bands, row);
            LONG first, last;
            BandPageRows(bands, band, &first, &last);
            RplBlock* block = SelectBand(ctx, band, rop, id, true);
            if (block) {
                const RECTL inBand{inner.left, std::max(inner.top, first), inner.right, std::min(inner.bottom, last)};
                for (const auto& e : edges) {
                    // Copies, because ClipLine changes the ends and the next band needs the edge
                    // whole.
                    LONG x0 = e[0].x, y0 = e[0].y, x1 = e[1].x, y1 = e[1].y;
                    if (ClipLine(&x0, &y0, &x1, &y1, inBand)) continue;
                    // An earlier edge may have filled the block. After a null result the next edge
                    // tries to select the band again.
                    if ((block = BandWithRoom(ctx, band, block, rop, id, true))) block->Line(x0, y0, x1, y1);
                }
            }
            row = last + 1;
        }
    }
    return TRUE;
}

// Changes the set: its points are turned in place.
BOOL StrokePolylines(const DRAW_CONTEXT& ctx, PolylineSet* set, const RECTL* clip, BRUSHOBJ* pen, BYTE rop) {
    if (!Drawable(ctx)) return FALSE;
    RECTL visible;
    if (!VisibleRect(ctx, clip, &visible)) return TRUE;
    if (set->bNotTurned) {
        if (ctx.bSheetLandscape)
            for (DWORD i = 0; i < set->cPoints; ++i) set->pPoints[i] = TurnLinePoint(ctx, set->pPoints[i]);
        // Cleared so that stroking the same set again does not turn it twice.
        set->bNotTurned = FALSE;
    }
    const WORD id = GetPenResource(ctx, pen);
    const BandTarget& bands = *ctx.bands;
    const LONG rowOff = SheetRowOffset(bands), colOff = SheetColumnOffset(bands);

    DWORD start = 0;
    for (DWORD s = 0; s < set->cSubpaths; start += set->pLengths[s], ++s) {
        for (DWORD i = 0; i + 1 < set->pLengths[s]; ++i) {
            const POINTL a = set->pPoints[start + i], b = set->pPoints[start + i + 1];
            LONG x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
            if (ClipLine(&x0, &y0, &x1, &y1, visible)) continue;
            const LONG band0 = BandOfRow(bands, y0), band1 = BandOfRow(bands, y1);
            const LONG step = band1 >= band0 ? 1 : -1;
            // A line within one band, or a vertical one, can be cut by clamping its rows alone; x
            // needs no change.
            if (band0 == band1 || x0 == x1) {
                for (LONG band = band0;; band += step) {
                    LONG first, last;
                    BandPageRows(bands, band, &first, &last);
                    if (RplBlock* block = SelectBand(ctx, band, rop, id, true)) {
                        // For a line within one band this changes nothing. A vertical line from
                        // row 50 to 250 with bands of 100 rows becomes 50 to 99, 100 to 199 and
                        // 200 to 250.
                        LONG ya = std::clamp(y0, first, last), yb = std::clamp(y1, first, last);
                        block->Line(x0, ya, x1, yb);
                    }
                    if (band == band1) break;
                }
                continue;
            }
            // A slanted line across bands: one slice record per band, each
            // cut where the line leaves the band's rows.
            LINE_SLICE_STATE state;
            // Slice records are in sheet terms, where band n starts at row n times the band
            // height, so the offsets are added first.
            SetupSliceLine(x0 + colOff, y0 + rowOff, x1 + colOff, y1 + rowOff, &state);
            const LONG bh = std::max<LONG>(1, bands.BandHeight());
            // Taken from the record rather than from band0 and band1, as SetupSliceLine may have
            // exchanged the ends.
            const LONG from = FloorDiv(state.r.yStart, bh), to = FloorDiv(state.r.yEnd, bh);
            const LONG dir = to >= from ? 1 : -1;
            for (LONG band = from;; band += dir) {
                RUN_SLICE_RECORD record;
                // Called even when the band has no block, since it also moves the state on to the
                // next band.
                const BOOL leaves = AdvanceSliceLine(&state, band * bh, band * bh + bh - 1, &record);
                if (RplBlock* block = SelectBand(ctx, band, rop, id, true)) block->SliceLine(record);
                if (!leaves || band == to) break;
            }
        }
    }
    return TRUE;
}
