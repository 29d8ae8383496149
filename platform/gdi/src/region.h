// Regions as y-sorted bands of x-sorted, non-touching spans. The form is
// canonical (no empty bands, touching bands with equal spans merged), so
// two regions cover the same pixels exactly when they compare equal.
#pragma once

#include <vector>

#include "win/ddi.h"

namespace gdi {

struct Span {
    LONG left;
    LONG right;  // exclusive
    bool operator==(const Span&) const = default;
};

struct Band {
    LONG top;
    LONG bottom;  // exclusive
    std::vector<Span> spans;
    bool operator==(const Band&) const = default;
};

enum class RegionOp { And, Or, Xor, Diff, Copy };

// Polygon fill modes, with their Windows values.
constexpr int kAlternate = 1;
constexpr int kWinding = 2;

class Region {
public:
    Region() = default;
    static Region FromRect(const RECTL& rect);
    // Becomes FromRect(rect), in the room this region has.
    void SetRect(const RECTL& rect);
    // A pixel belongs to a polygon region when its centre lies inside
    // (alternate: odd crossing count; winding: non-zero winding number).
    // Each polygon is closed implicitly. With `within`, only the pixels
    // inside that rectangle are made, so a huge shape costs no more than
    // the part of it that can be seen.
    static Region FromPolygons(const POINT* points, const INT* counts, size_t polygons,
                               int fillMode, const RECTL* within = nullptr);
    static Region Combine(const Region& a, const Region& b, RegionOp op);
    // The pixels of one-row runs [left, right) on row y, in any order,
    // overlapping or touching: built at once instead of a union per pixel.
    struct Run {
        LONG y;
        LONG left;
        LONG right;  // exclusive
    };
    static Region FromRuns(std::vector<Run> runs);

    bool Empty() const { return bands_.empty(); }
    RECTL Bounds() const;  // all zero when empty
    size_t RectCount() const;
    std::vector<RECTL> Rects() const;  // top-down, left to right
    bool Contains(LONG x, LONG y) const;
    bool ContainsRect(const RECTL& rect) const;
    void Offset(LONG dx, LONG dy);
    const std::vector<Band>& bands() const { return bands_; }
    bool operator==(const Region&) const = default;

private:
    // Adds a band below the last one, merging it when it touches the last
    // band and has the same spans.
    void Append(LONG top, LONG bottom, std::vector<Span>&& spans);

    std::vector<Band> bands_;
};

}  // namespace gdi
