/*
 * Builds pixel regions from rectangles, polygons and one-row runs, then combines, measures,
 * queries and moves them. Polygons, runs and Combine work top-down: each row or slab collects its
 * spans left to right through AddSpan, and Append stacks the result under the bands already made.
 * Those two helpers do the merging that keeps the form canonical, and both look only at the last
 * element, so they depend on ascending input. Combine reduces every set operation to asking Apply
 * about one small cell at a time.
 */
#include "region.h"

#include <algorithm>
#include <cstdint>

namespace gdi {

namespace {

// Spans of a band list covering row band [y0, y1) (the band list never
// splits inside such a slab, see Combine).
const std::vector<Span>* SpansAt(const std::vector<Band>& bands, size_t& cursor, LONG y) {
    while (cursor < bands.size() && bands[cursor].bottom <= y) ++cursor;
    // The cursor never moves back, so a caller must ask for ascending y values. A band that starts
    // below y means y falls in a gap between bands.
    if (cursor < bands.size() && bands[cursor].top <= y) return &bands[cursor].spans;
    return nullptr;
}

// Decides membership of one cell from its membership in each operand. Copy ignores b, which is why
// Combine can leave out b's row edges for it.
bool Apply(RegionOp op, bool a, bool b) {
    switch (op) {
        case RegionOp::And: return a && b;
        case RegionOp::Or: return a || b;
        case RegionOp::Xor: return a != b;
        case RegionOp::Diff: return a && !b;
        case RegionOp::Copy: return a;
    }
    return false;
}

// Needs calls in ascending order of left, since only the last span is checked. Touching spans join
// as well as overlapping ones: [0,4) then [4,6) becomes [0,6). The max keeps a longer earlier span
// from being shortened by one nested in it.
void AddSpan(std::vector<Span>& out, LONG left, LONG right) {
    if (left >= right) return;
    if (!out.empty() && out.back().right >= left) {
        out.back().right = std::max(out.back().right, right);
        return;
    }
    out.push_back({left, right});
}

// Cuts the row at each distinct span edge of both operands, so membership is constant between
// neighbouring cuts. For Diff of [0,10) and [4,6) the cuts are 0, 4, 6, 10, and the cells [0,4)
// and [6,10) survive. A null operand counts as empty.
std::vector<Span> CombineSpans(const std::vector<Span>* a, const std::vector<Span>* b,
                               RegionOp op) {
    static const std::vector<Span> kNone;
    const auto& sa = a ? *a : kNone;
    const auto& sb = b ? *b : kNone;
    std::vector<LONG> xs;
    xs.reserve(2 * (sa.size() + sb.size()));
    for (const auto& s : sa) xs.insert(xs.end(), {s.left, s.right});
    for (const auto& s : sb) xs.insert(xs.end(), {s.left, s.right});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<Span> out;
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        LONG x = xs[i];
        while (ia < sa.size() && sa[ia].right <= x) ++ia;
        while (ib < sb.size() && sb[ib].right <= x) ++ib;
        bool inA = ia < sa.size() && sa[ia].left <= x;
        bool inB = ib < sb.size() && sb[ib].left <= x;
        // Neighbouring cells that both pass are rejoined here, so cuts that change nothing leave
        // no seam.
        if (Apply(op, inA, inB)) AddSpan(out, x, xs[i + 1]);
    }
    return out;
}

struct Crossing {
    int64_t x;  // first pixel whose centre lies at or right of the edge
    int dir;    // +1 downwards, -1 upwards
};

// ceil(n / d) for d > 0.
int64_t CeilDiv(int64_t n, int64_t d) {
    // Division truncates towards zero, which is already the ceiling for a negative n: -3/2 gives
    // -1. Only a positive n with a remainder needs the step up.
    int64_t q = n / d;
    if (n % d != 0 && n > 0) ++q;
    return q;
}

}  // namespace

Region Region::FromRect(const RECTL& r) {
    Region region;
    // Corners may come in either order; a rectangle without width or height gives an empty region
    // rather than an empty band.
    LONG left = std::min(r.left, r.right), right = std::max(r.left, r.right);
    LONG top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
    if (left < right && top < bottom) region.bands_.push_back({top, bottom, {{left, right}}});
    return region;
}

void Region::SetRect(const RECTL& r) {
    LONG left = std::min(r.left, r.right), right = std::max(r.left, r.right);
    LONG top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
    if (!(left < right && top < bottom)) return bands_.clear();
    // Shrinking to one band and one span keeps the vectors' storage for reuse.
    bands_.resize(1);
    Band& band = bands_.front();
    band.top = top, band.bottom = bottom;
    band.spans.resize(1);
    band.spans.front() = {left, right};
}

Region Region::FromPolygons(const POINT* points, const INT* counts, size_t polygons,
                            int fillMode, const RECTL* within) {
    struct Edge {
        int64_t x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    LONG minY = 0, maxY = 0;
    bool any = false;
    size_t base = 0;
    for (size_t p = 0; p < polygons; ++p) {
        INT n = counts[p];
        if (n < 0) return Region();
        for (INT i = 0; i < n; ++i) {
            const POINT& a = points[base + i];
            // The modulo closes the figure by joining its last point to its first.
            const POINT& b = points[base + (i + 1) % n];
            if (!any) minY = maxY = a.y, any = true;
            minY = std::min(minY, a.y);
            maxY = std::max(maxY, a.y);
            // Horizontal edges never cross a scan line through pixel centres. The others are
            // stored top to bottom, with dir keeping the original direction for the winding count.
            if (a.y == b.y) continue;
            if (a.y < b.y)
                edges.push_back({a.x, a.y, b.x, b.y, +1});
            else
                edges.push_back({b.x, b.y, a.x, a.y, -1});
        }
        base += static_cast<size_t>(n);
    }
    Region region;
    std::vector<Crossing> crossings;
    if (within) {
        // Top and bottom need no such test, because an inverted row range simply makes the loop
        // below run zero times.
        if (within->left >= within->right) return region;
        minY = std::max(minY, within->top);
        maxY = std::min(maxY, within->bottom);
    }
    for (LONG y = minY; y < maxY; ++y) {
        crossings.clear();
        // The scan line runs through the pixel centres at y + 1/2.
        for (const Edge& e : edges) {
            // Half-open in y, so a vertex shared by two edges is counted for one row only and the
            // crossing count stays even.
            if (!(e.y0 <= y && y < e.y1)) continue;
            int64_t dy = e.y1 - e.y0, dx = e.x1 - e.x0;
            // Crossing at X = num / (2 dy); the first pixel x with
            // x + 1/2 >= X is ceil((num - dy) / (2 dy)).
            int64_t num = 2 * e.x0 * dy + (2 * int64_t(y) + 1 - 2 * e.y0) * dx;
            // For an edge from (0,0) to (3,2), row 0 gives num 3 and dy 2: the crossing is at
            // 0.75, and CeilDiv(1, 4) picks pixel 1, whose centre is at 1.5.
            crossings.push_back({CeilDiv(num - dy, 2 * dy), e.dir});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        std::vector<Span> spans;
        int winding = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            // Alternate mode counts crossings and tests for odd; winding mode sums directions, so
            // the interior lasts until the sum returns to zero.
            winding += fillMode == kWinding ? crossings[i].dir : 1;
            bool inside = fillMode == kWinding ? winding != 0 : (winding & 1) != 0;
            if (!inside) continue;
            int64_t left = crossings[i].x, right = crossings[i + 1].x;
            // Clamping happens after the winding step, so edges left of the rectangle still count
            // towards what is inside it.
            if (within) left = std::max<int64_t>(left, within->left), right = std::min<int64_t>(right, within->right);
            if (left < right) AddSpan(spans, static_cast<LONG>(left), static_cast<LONG>(right));
        }
        if (!spans.empty()) region.Append(y, y + 1, std::move(spans));
    }
    return region;
}

// Splits the rows at every band edge in use, so each slab lies wholly inside or outside any band
// of either operand and one CombineSpans call settles it. Append then merges slabs that came out
// alike.
Region Region::Combine(const Region& a, const Region& b, RegionOp op) {
    std::vector<LONG> ys;
    for (const auto& band : a.bands_) ys.insert(ys.end(), {band.top, band.bottom});
    if (op != RegionOp::Copy)
        for (const auto& band : b.bands_) ys.insert(ys.end(), {band.top, band.bottom});
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    size_t ca = 0, cb = 0;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const auto* sa = SpansAt(a.bands_, ca, ys[i]);
        const auto* sb = SpansAt(b.bands_, cb, ys[i]);
        auto spans = CombineSpans(sa, sb, op);
        if (!spans.empty()) out.Append(ys[i], ys[i + 1], std::move(spans));
    }
    return out;
}

Region Region::FromRuns(std::vector<Run> runs) {
    // Sorting by row and then by left edge meets the order that both Append and AddSpan need.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.y != b.y ? a.y < b.y : a.left < b.left;
    });
    Region region;
    for (size_t i = 0; i < runs.size();) {
        const LONG y = runs[i].y;
        std::vector<Span> spans;
        // Runs with left at or past right are dropped by AddSpan; a row made only of those adds no
        // band.
        for (; i < runs.size() && runs[i].y == y; ++i) AddSpan(spans, runs[i].left, runs[i].right);
        if (!spans.empty()) region.Append(y, y + 1, std::move(spans));
    }
    return region;
}

// The new band must start at or below the bottom of the last one. A gap between them, or different
// spans, prevents the merge.
void Region::Append(LONG top, LONG bottom, std::vector<Span>&& spans) {
    if (!bands_.empty() && bands_.back().bottom == top && bands_.back().spans == spans) {
        bands_.back().bottom = bottom;
        return;
    }
    bands_.push_back({top, bottom, std::move(spans)});
}

RECTL Region::Bounds() const {
    if (bands_.empty()) return {0, 0, 0, 0};
    RECTL r{bands_.front().spans.front().left, bands_.front().top,
            bands_.front().spans.back().right, bands_.back().bottom};
    for (const auto& band : bands_) {
        // Spans are sorted within a band, so its first left and last right are its extremes; no
        // band is empty, so front and back are valid.
        r.left = std::min(r.left, band.spans.front().left);
        r.right = std::max(r.right, band.spans.back().right);
    }
    return r;
}

size_t Region::RectCount() const {
    size_t n = 0;
    for (const auto& band : bands_) n += band.spans.size();
    return n;
}

std::vector<RECTL> Region::Rects() const {
    std::vector<RECTL> out;
    out.reserve(RectCount());
    for (const auto& band : bands_)
        for (const auto& s : band.spans) out.push_back({s.left, band.top, s.right, band.bottom});
    return out;
}

bool Region::Contains(LONG x, LONG y) const {
    auto band = std::upper_bound(bands_.begin(), bands_.end(), y,
                                 [](LONG v, const Band& b) { return v < b.bottom; });
    // The search finds the first band whose bottom lies below y; if its top is also below y, the
    // row is in a gap. The span search works the same way along x.
    if (band == bands_.end() || band->top > y) return false;
    auto span = std::upper_bound(band->spans.begin(), band->spans.end(), x,
                                 [](LONG v, const Span& s) { return v < s.right; });
    return span != band->spans.end() && span->left <= x;
}

bool Region::ContainsRect(const RECTL& rect) const {
    Region r = FromRect(rect);
    // The rectangle is covered when removing this region from it leaves nothing. An empty
    // rectangle is reported as not contained.
    return !r.Empty() && Combine(r, *this, RegionOp::Diff).Empty();
}

void Region::Offset(LONG dx, LONG dy) {
    // Every edge moves by the same amount, so order, gaps and merges stay as they were and nothing
    // needs rebuilding.
    for (auto& band : bands_) {
        band.top += dy;
        band.bottom += dy;
        for (auto& s : band.spans) s.left += dx, s.right += dx;
    }
}

}  // namespace gdi
