// One-pixel lines by run slices: a line is described once by its run-slice
// record, then walked solid or with a dash style. Trapezoids use two such
// walks for their edges. Every pixel is clipped to the band on its own, so
// lines may start and end anywhere.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "renderer_internal.h"

RP_SLICE RP_Slice;

namespace {

enum class PixelOp { Set, Clear, Invert, Keep };

inline void Plot(LONG x, LONG y, PixelOp op) {
    if (x < 0 || y < 0 || x >= PRT_Max_X || y >= PRT_Max_Y) return;
    BYTE& b = PRT_FrameStart[static_cast<size_t>(y) * PRT_BytesPerScanLine + (x >> 3)];
    const BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
    switch (op) {
    case PixelOp::Set: b |= m; break;
    case PixelOp::Clear: b &= static_cast<BYTE>(~m); break;
    case PixelOp::Invert: b ^= m; break;
    case PixelOp::Keep: break;
    }
}

// Dash segments (on, off, ...) of the styles with a cycle.
struct Style {
    const BYTE* segments;
    int count;
    int cycle;
};

constexpr BYTE kDash[] = {40, 16};
constexpr BYTE kDot[] = {8, 8};
constexpr BYTE kDashDot[] = {28, 15, 8, 15};
constexpr BYTE kDashDotDot[] = {28, 15, 8, 15, 8, 8};

const Style* StyleOf(BYTE style) {
    static const Style styles[] = {{kDash, 2, 56}, {kDot, 2, 16}, {kDashDot, 4, 66}, {kDashDotDot, 6, 82}};
    return style >= 1 && style <= 4 ? &styles[style - 1] : nullptr;
}

bool IsOn(const Style& st, int pos) {
    for (int i = 0; i < st.count; ++i) {
        if (pos < st.segments[i]) return (i & 1) == 0;
        pos -= st.segments[i];
    }
    return false;
}

// What a line's ROP does to each pixel it covers: the ROP3 with P = the
// pen and D = the pixel, in the polarity where 1 is white. Operations that
// read the source are not line operations; they set ink.
PixelOp LineOp(BYTE rop, BOOL penBlack) {
    const bool sourceFree = ((rop >> 2) & 0x33) == (rop & 0x33);
    if (!sourceFree) return PixelOp::Set;
    const int p = penBlack ? 0 : 1;
    const bool inkOnInk = ((rop >> (4 * p)) & 1) == 0;     // pixel ink (D = 0)
    const bool inkOnWhite = ((rop >> (4 * p + 1)) & 1) == 0;  // pixel white (D = 1)
    if (inkOnInk && inkOnWhite) return PixelOp::Set;
    if (!inkOnInk && !inkOnWhite) return PixelOp::Clear;
    if (inkOnInk) return PixelOp::Keep;
    return PixelOp::Invert;
}

template <class F>
void Walk(const RP_SLICE& r, F&& pixel) {
    SliceWalker w(r);
    LONG x, y;
    while (w.Next(x, y)) pixel(x, y);
}

// The length of the next middle run, moving the error term on: one pixel
// longer than the whole step while the term is not negative.
inline LONG MiddleRunLength(const RP_SLICE& r, LONG& err) {
    if (err < 0) {
        err += r.lUpAdjust;
        return r.lWholeStep;
    }
    err += r.lDownAdjust;
    return r.lWholeStep + 1;
}

// The walk as runs: run(x, y, n) for n pixels from (x, y), each one slice
// step on from the last. The same pixels in the same order as SliceWalker.
template <class F>
void WalkRuns(const RP_SLICE& r, F&& run) {
    LONG x = r.xStart, y = r.yStart, err = r.lErrorTerm;
    const LONG sx = r.xSliceStep, sy = r.ySliceStep;
    if (r.lFirstRun > 0) {
        run(x, y, r.lFirstRun);
        x += sx * r.lFirstRun + r.xExtraStep, y += sy * r.lFirstRun + r.yExtraStep;
    }
    for (LONG i = 0; i < r.lMiddleRuns; ++i) {
        const LONG length = MiddleRunLength(r, err);
        if (length > 0) {
            run(x, y, length);
            x += sx * length, y += sy * length;
        }
        x += r.xExtraStep, y += r.yExtraStep;
    }
    if (r.lLastRun > 0) run(x, y, r.lLastRun);
}

template <PixelOp op, typename T>
inline void ApplyMask(T& b, T m) {
    if constexpr (op == PixelOp::Set) b |= m;
    else if constexpr (op == PixelOp::Clear) b &= static_cast<T>(~m);
    else if constexpr (op == PixelOp::Invert) b ^= m;
}

// The band as a walk sees it, read once per line: the walk stores bytes,
// which the compiler must assume may change the band's globals.
struct BandView {
    BYTE* frame;
    size_t stride;
    LONG maxX, maxY;
    BYTE* At(LONG x, LONG y) const { return frame + static_cast<size_t>(y) * stride + (x >> 3); }
    bool In(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < maxX && y < maxY; }
};

template <PixelOp op>
inline void PlotIn(const BandView& b, LONG x, LONG y) {
    if (b.In(x, y)) ApplyMask<op, BYTE>(*b.At(x, y), static_cast<BYTE>(0x80 >> (x & 7)));
}

// Runs of a walk under op, n pixels from (x, y) a slice step apart: a run
// along a row takes its bytes with masks (one word when they lie within
// eight bytes the row holds), one down a column steps a row at a time,
// each clipped to the band once; a diagonal run lying in the band steps
// its byte and bit, others go pixel by pixel. The pixels of a run are
// distinct, so the order does not matter.
template <PixelOp op>
inline void RowRun(const BandView& b, LONG x, LONG y, LONG n, LONG sx) {
    if (y < 0 || y >= b.maxY) return;
    const LONG lo = std::max<LONG>(sx > 0 ? x : x - (n - 1), 0);
    const LONG hi = std::min<LONG>(sx > 0 ? x + (n - 1) : x, b.maxX - 1);
    if (hi < lo) return;
    BYTE* row = b.frame + static_cast<size_t>(y) * b.stride;
    const LONG j0 = lo >> 3, j1 = hi >> 3;
    if (hi - 8 * j0 < 64 && static_cast<size_t>(j0) + 8 <= b.stride) {
        uint64_t v;
        std::memcpy(&v, row + j0, sizeof v);
        ApplyMask<op, uint64_t>(v, rp_masks::kHead[lo & 7] & rp_masks::kTail[hi - 8 * j0]);
        std::memcpy(row + j0, &v, sizeof v);
        return;
    }
    const BYTE m0 = static_cast<BYTE>(0xFF >> (lo & 7)), m1 = static_cast<BYTE>(0xFF << (7 - (hi & 7)));
    if (j0 == j1) {
        ApplyMask<op, BYTE>(row[j0], m0 & m1);
        return;
    }
    ApplyMask<op, BYTE>(row[j0], m0);
    for (LONG j = j0 + 1; j < j1; ++j) ApplyMask<op, BYTE>(row[j], BYTE{0xFF});
    ApplyMask<op, BYTE>(row[j1], m1);
}

template <PixelOp op>
inline void ColumnRun(const BandView& b, LONG x, LONG y, LONG n, LONG sy) {
    if (x < 0 || x >= b.maxX) return;
    const LONG lo = std::max<LONG>(sy > 0 ? y : y - (n - 1), 0);
    const LONG hi = std::min<LONG>(sy > 0 ? y + (n - 1) : y, b.maxY - 1);
    const BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
    BYTE* p = b.frame + static_cast<size_t>(lo) * b.stride + (x >> 3);
    for (LONG row = lo; row <= hi; ++row, p += b.stride) ApplyMask<op, BYTE>(*p, m);
}

template <PixelOp op>
inline void DiagonalRun(const BandView& b, LONG x, LONG y, LONG n, LONG sx, LONG sy) {
    const LONG x1 = x + (n - 1) * sx, y1 = y + (n - 1) * sy;
    if (!b.In(x, y) || !b.In(x1, y1)) {
        for (LONG i = 0; i < n; ++i) PlotIn<op>(b, x + i * sx, y + i * sy);
        return;
    }
    // Both ends lie in the band, so every pixel between does.
    BYTE* p = b.At(x, y);
    const ptrdiff_t down = sy > 0 ? static_cast<ptrdiff_t>(b.stride) : -static_cast<ptrdiff_t>(b.stride);
    unsigned bit = static_cast<unsigned>(x & 7);
    for (LONG i = 0; i < n; ++i, p += down) {
        ApplyMask<op, BYTE>(*p, static_cast<BYTE>(0x80 >> bit));
        if (sx > 0) {
            if (++bit == 8) bit = 0, ++p;
        } else if (bit-- == 0) {
            bit = 7, --p;
        }
    }
}

// Every pixel of the walk under op, a run at a time; the slice steps stay
// through a walk, so the kind of run is chosen once.
template <PixelOp op>
void FillWalkOp(const RP_SLICE& r) {
    const BandView b{PRT_FrameStart, PRT_BytesPerScanLine, PRT_Max_X, PRT_Max_Y};
    const LONG sx = r.xSliceStep, sy = r.ySliceStep;
    if (sy == 0 && sx != 0)
        WalkRuns(r, [&b, sx](LONG x, LONG y, LONG n) { RowRun<op>(b, x, y, n, sx); });
    else if (sx == 0 && sy != 0)
        WalkRuns(r, [&b, sy](LONG x, LONG y, LONG n) { ColumnRun<op>(b, x, y, n, sy); });
    else if (sx != 0 && sy != 0)
        WalkRuns(r, [&b, sx, sy](LONG x, LONG y, LONG n) { DiagonalRun<op>(b, x, y, n, sx, sy); });
    else
        WalkRuns(r, [&b](LONG x, LONG y, LONG n) {  // a still walk: one pixel, n times
            for (LONG i = 0; i < n; ++i) PlotIn<op>(b, x, y);
        });
}

void FillWalk(const RP_SLICE& r, PixelOp op) {
    switch (op) {
    case PixelOp::Set: FillWalkOp<PixelOp::Set>(r); break;
    case PixelOp::Clear: FillWalkOp<PixelOp::Clear>(r); break;
    case PixelOp::Invert: FillWalkOp<PixelOp::Invert>(r); break;
    case PixelOp::Keep: break;
    }
}

// The solid routines by octant pair; each sets every pixel of the walk.
void Sector07(const RP_SLICE& r) { FillWalk(r, PixelOp::Set); }
void Sector16(const RP_SLICE& r) { FillWalk(r, PixelOp::Set); }
void Sector25(const RP_SLICE& r) { FillWalk(r, PixelOp::Set); }
void Sector34(const RP_SLICE& r) { FillWalk(r, PixelOp::Set); }

}  // namespace

// ---------------------------------------------------------------------------
// Walking a record.

SliceWalker::SliceWalker(const RP_SLICE& r)
    : rec(r), x(r.xStart), y(r.yStart), err(r.lErrorTerm), runLeft(r.lFirstRun > 0 ? r.lFirstRun : 0),
      middleLeft(0), phase(0) {}

bool SliceWalker::StartNextRun() {
    if (phase == 0) {
        // A first run of no pixels takes no extra step.
        if (rec.lFirstRun > 0) x += rec.xExtraStep, y += rec.yExtraStep;
        phase = 1;
        middleLeft = rec.lMiddleRuns;
    } else if (phase == 1) {
        x += rec.xExtraStep, y += rec.yExtraStep;
    } else {
        phase = 3;
        return false;
    }
    if (middleLeft > 0) {
        --middleLeft;
        const LONG length = MiddleRunLength(rec, err);
        runLeft = length > 0 ? length : 0;
        return true;
    }
    phase = 2;
    runLeft = rec.lLastRun > 0 ? rec.lLastRun : 0;
    return true;
}

bool SliceWalker::Next(LONG& px, LONG& py) {
    while (runLeft == 0)
        if (!StartNextRun()) return false;
    px = x;
    py = y;
    x += rec.xSliceStep;
    y += rec.ySliceStep;
    --runLeft;
    return true;
}

// ---------------------------------------------------------------------------

void RP_SliceLine(LONG x0, LONG y0, LONG x1, LONG y1, RP_SLICE* r, BYTE style) {
    bool exchanged = false;
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        exchanged = style != 0;
    }
    const LONG adx = x1 - x0, dy = y1 - y0, sy = dy >= 0 ? 1 : -1, ady = std::abs(dy);
    const bool xMajor = adx >= ady;
    const LONG major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const LONG axisX = xMajor ? 1 : 0, axisY = xMajor ? 0 : sy;
    const LONG diagX = 1, diagY = sy;

    LONG m = minor;
    bool f = !xMajor || dy < 0;
    bool diagonal = false;
    if (major - minor < minor) {
        diagonal = true;
        m = major - minor;
        f = xMajor && dy >= 0;
    }
    if (m != 0 && major == 2 * m && dy < 0) {
        diagonal = !diagonal;
        f = !f;
    }
    if (diagonal) {
        r->xSliceStep = diagX, r->ySliceStep = diagY;
        r->xExtraStep = axisX - diagX, r->yExtraStep = axisY - diagY;
    } else {
        r->xSliceStep = axisX, r->ySliceStep = axisY;
        r->xExtraStep = diagX - axisX, r->yExtraStep = diagY - axisY;
    }

    if (m == 0) {
        r->lFirstRun = major + 1;
        r->lLastRun = 0;
        r->lMiddleRuns = 0;
        r->lErrorTerm = r->lUpAdjust = r->lDownAdjust = 0;
        r->lWholeStep = 0;
    } else {
        const LONG q = major / m, rem = major % m;
        r->lFirstRun = r->lLastRun = q / 2 + 1;
        const LONG e = (q & 1) ? m + rem : rem;
        if (e == 0) {
            if (f)
                r->lLastRun = q / 2;
            else
                r->lFirstRun = q / 2;
        }
        r->lUpAdjust = 2 * rem;
        r->lDownAdjust = 2 * rem - 2 * m;
        r->lWholeStep = q;
        r->lErrorTerm = 2 * rem - 2 * m + e - (dy < 0 ? 1 : 0);
        r->lMiddleRuns = m - 1;
    }
    r->xStart = x0, r->yStart = y0, r->xEnd = x1, r->yEnd = y1;
    if (exchanged) {
        // A styled line is walked from the start it was given, so its dash
        // pattern starts there.
        std::swap(r->xStart, r->xEnd);
        std::swap(r->yStart, r->yEnd);
        r->xSliceStep = -r->xSliceStep, r->ySliceStep = -r->ySliceStep;
        r->xExtraStep = -r->xExtraStep, r->yExtraStep = -r->yExtraStep;
        std::swap(r->lFirstRun, r->lLastRun);
    }
}

void RP_LineEE_Draw(const RP_SLICE* r) {
    if (r->xSliceStep == 0)
        Sector07(*r);
    else if (r->xExtraStep < 0)
        Sector16(*r);
    else if (r->ySliceStep != 0)
        Sector25(*r);
    else
        Sector34(*r);
}

LONG GetTotalPixels(RP_SLICE* r) {
    LONG total = (r->lFirstRun > 0 ? r->lFirstRun : 0) + (r->lLastRun > 0 ? r->lLastRun : 0);
    LONG err = r->lErrorTerm;
    for (LONG i = 0; i < r->lMiddleRuns; ++i) {
        const LONG length = MiddleRunLength(*r, err);
        if (length > 0) total += length;
    }
    r->xEnd = r->xStart;
    r->yEnd = r->yStart + total - 1;
    return total;
}

bool StyleHasCycle(BYTE style) { return StyleOf(style) != nullptr; }

BOOL StyleLineDraw(const RP_SLICE* r, BYTE style, BYTE rawRop, BOOL penBlack) {
    HRE_RENDER_STATE* s = lpgREState;
    if (style == 0 && (r->xSliceStep < 0 || r->xExtraStep < 0)) style = 6;
    if (style == 5) return TRUE;
    const Style* st = StyleOf(style);
    if (st) s->wStylePhase = static_cast<WORD>(s->wStylePhase % st->cycle);
    const PixelOp op = LineOp(rawRop, penBlack);
    if (op == PixelOp::Keep) return TRUE;
    if (style == 0 && op == PixelOp::Set) return FALSE;  // the solid routine draws the same pixels
    if (!st) {
        FillWalk(*r, op);
        return TRUE;
    }
    int pos = s->wStylePhase;
    Walk(*r, [&](LONG x, LONG y) {
        if (IsOn(*st, pos)) Plot(x, y, op);
        if (++pos == st->cycle) pos = 0;
    });
    // AdjustPhase: the next connected line continues the pattern.
    const LONG length = std::max(std::abs(r->xEnd - r->xStart), std::abs(r->yEnd - r->yStart)) + 1;
    s->wStylePhase = static_cast<WORD>((s->wStylePhase + length) % st->cycle);
    return TRUE;
}

void RP_FillWedge(LONG dx, LONG dx2, LONG h, const BYTE* pattern) {
    HRE_RENDER_STATE* s = lpgREState;
    const LONG x = s->sX, y = s->sY, x2 = s->sX2;
    if (h < 1 || y < 0 || y > PRT_Max_Y || y + h < 0 || y + h > PRT_Max_Y) return;
    auto inBand = [](LONG c) { return c >= 0 && c <= PRT_Max_X; };
    if (!inBand(x) || !inBand(x + dx) || !inBand(x2) || !inBand(x2 + dx2)) return;
    // Both edges are sliced with the row first, so each walks down.
    RP_SLICE left, right;
    RP_SliceLine(y, x, y + h - 1, x + dx, &left, 0);
    RP_SliceLine(y, x2, y + h - 1, x2 + dx2, &right, 0);
    SliceWalker wl(left), wr(right);
    LONG lr = 0, lc = 0, rr = 0, rc = 0;
    bool haveL = wl.Next(lr, lc), haveR = wr.Next(rr, rc);
    for (LONG row = y; row < y + h; ++row) {
        LONG minL = INT32_MAX, maxL = INT32_MIN, minR = INT32_MAX;
        for (; haveL && lr == row; haveL = wl.Next(lr, lc)) minL = std::min(minL, lc), maxL = std::max(maxL, lc);
        for (; haveR && rr == row; haveR = wr.Next(rr, rc)) minR = std::min(minR, rc);
        if (minL == INT32_MAX) continue;
        const LONG end = std::max(minR == INT32_MAX ? minL : minR, maxL + 1);
        RP_BITMAP1TO1(0, row, minL, 0, 1, end - minL, nullptr, pattern, ubRP_Rop);
    }
}
