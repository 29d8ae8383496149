/*
 * Checks gdi::Region against simpler models of the same areas. Random rectangles are painted both
 * into a Region and into a plain grid of booleans, and each set operation must agree with a
 * per-pixel formula. Region::FromRuns is then compared with unions built through Combine, and
 * Region::FromPolygons with a point-in-polygon count at pixel centres. Beside coverage, the band
 * and span structure is checked, because operator== is expected to hold for equal areas however
 * they were built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "region.h"

namespace {

using gdi::Region;
using gdi::RegionOp;

// Edges may run from 0 to 24, pixels only from 0 to 23. A larger x edge in a shape would spill
// into the next row of the flat pixel vector, and a larger y edge would run past its end.
constexpr int kGrid = 24;

using Pixels = std::vector<bool>;

// Asks Contains about each grid pixel in row-major order, so the result can be compared directly
// with a painted Pixels. Coverage outside the grid would go unnoticed.
Pixels Rasterise(const Region& r) {
    Pixels p(kGrid * kGrid);
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) p[y * kGrid + x] = r.Contains(x, y);
    return p;
}

// Canonical form: bands sorted and disjoint, spans sorted, non-empty and
// not touching, touching bands with equal spans merged.
void ExpectCanonical(const Region& r) {
    // A fatal assertion in this helper returns from the helper only; the calling test carries on
    // with its own checks.
    const auto& bands = r.bands();
    for (size_t i = 0; i < bands.size(); ++i) {
        ASSERT_LT(bands[i].top, bands[i].bottom);
        ASSERT_FALSE(bands[i].spans.empty());
        for (size_t j = 0; j < bands[i].spans.size(); ++j) {
            ASSERT_LT(bands[i].spans[j].left, bands[i].spans[j].right);
            if (j) {
                // Strictly less, because spans are half-open: [1,3) and [3,8) touch and must
                // already be the single span [1,8).
                ASSERT_LT(bands[i].spans[j - 1].right, bands[i].spans[j].left);
            }
        }
        if (i) {
            ASSERT_LE(bands[i - 1].bottom, bands[i].top);
            // Equal spans are allowed when rows lie empty between the two bands, since merging
            // those would cover the gap.
            if (bands[i - 1].bottom == bands[i].top) {
                ASSERT_NE(bands[i - 1].spans, bands[i].spans);
            }
        }
    }
}

// The two members must describe the same area, as the pixels serve as the expected answer for the
// region.
struct Shape {
    Region region;
    Pixels pixels;
};

Shape RandomShape(std::mt19937& rng) {
    // 24 is included because right and bottom are exclusive: a right edge of 24 reaches the last
    // column, 23. A count of 0 lets empty regions into the test as well.
    std::uniform_int_distribution<int> coord(0, kGrid), count(0, 5);
    Shape s{Region(), Pixels(kGrid * kGrid)};
    for (int n = count(rng); n > 0; --n) {
        // Corners may come out swapped or equal. The braces fix the order of the four draws, left
        // to right, which a function call would not.
        RECTL r{coord(rng), coord(rng), coord(rng), coord(rng)};
        s.region = Region::Combine(s.region, Region::FromRect(r), RegionOp::Or);
        // Follows FromRect in accepting swapped corners: left 9 and right 4 paint columns 4 to 8,
        // while equal edges paint nothing.
        for (int y = std::min(r.top, r.bottom); y < std::max(r.top, r.bottom); ++y)
            for (int x = std::min(r.left, r.right); x < std::max(r.left, r.right); ++x)
                s.pixels[y * kGrid + x] = true;
    }
    return s;
}

TEST(Region, SetOperationsMatchPixelOracle) {
    // Pairs each operation with its meaning for one pixel. Copy takes the first operand and
    // ignores the second.
    const struct {
        RegionOp op;
        bool (*f)(bool, bool);
    } ops[] = {
        {RegionOp::And, [](bool a, bool b) { return a && b; }},
        {RegionOp::Or, [](bool a, bool b) { return a || b; }},
        {RegionOp::Xor, [](bool a, bool b) { return a != b; }},
        {RegionOp::Diff, [](bool a, bool b) { return a && !b; }},
        {RegionOp::Copy, [](bool a, bool) { return a; }},
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Shape a = RandomShape(rng), b = RandomShape(rng);
        ASSERT_EQ(Rasterise(a.region), a.pixels);
        for (const auto& op : ops) {
            Region r = Region::Combine(a.region, b.region, op.op);
            ExpectCanonical(r);
            Pixels expected(kGrid * kGrid);
            for (size_t i = 0; i < expected.size(); ++i) expected[i] = op.f(a.pixels[i], b.pixels[i]);
            ASSERT_EQ(Rasterise(r), expected) << "round " << round << " op " << int(op.op);
            // Equal coverage means equal structure.
            ASSERT_EQ(r, Region::Combine(r, Region(), RegionOp::Or));
        }
    }
}

TEST(Region, RunsInAnyOrderMatchTheUnionOfTheirPixels) {
    using Run = Region::Run;
    // A run is {y, left, right} with right exclusive, so {5, 8, 10} covers columns 8 and 9 of row
    // 5. In the table of equal rows, rows 6 and 7 share one band, but row 8 has an extra span and
    // needs its own.
    const std::vector<std::vector<Run>> tables = {
        {},
        {{3, 5, 5}, {4, 7, 7}},                          // empty runs
        {{2, 1, 4}},                                     // one run
        {{5, 8, 10}, {5, 1, 3}, {5, 3, 8}},              // touching, given out of order
        {{1, 2, 9}, {1, 4, 6}, {1, 8, 12}},              // overlapping and inside
        {{7, 2, 5}, {6, 2, 5}, {8, 2, 5}, {8, 9, 10}},   // equal rows merge into one band
        {{0, 0, 3}, {2, 0, 3}},                          // a gap between rows stays
    };
    std::mt19937 rng(11);
    std::vector<std::vector<Run>> all = tables;
    std::uniform_int_distribution<int> coord(0, kGrid - 1), count(0, 40);
    for (int round = 0; round < 100; ++round) {
        std::vector<Run> runs;
        for (int n = count(rng); n > 0; --n) {
            const LONG a = coord(rng), b = coord(rng);
            // Adding 1 turns the larger column into an exclusive edge and keeps the run from being
            // empty: two draws of 23 give [23,24).
            runs.push_back({coord(rng), std::min(a, b), std::max(a, b) + 1});
        }
        all.push_back(runs);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        Region expected;
        // Each run becomes a rectangle one row high, so the expected region relies on FromRect and
        // Combine and not on FromRuns.
        for (const Run& r : all[i])
            expected = Region::Combine(expected, Region::FromRect({r.left, r.y, r.right, r.y + 1}), RegionOp::Or);
        const Region built = Region::FromRuns(all[i]);
        ExpectCanonical(built);
        EXPECT_EQ(built, expected) << "table " << i;
    }
}

TEST(Region, RectsBoundsAndOffset) {
    Region r = Region::Combine(Region::FromRect({0, 0, 10, 10}), Region::FromRect({3, 3, 6, 6}),
                               RegionOp::Diff);
    // Rectangles come band by band from the top, left to right within a band. The hole splits rows
    // 3 to 5 in two, which gives four rectangles.
    std::vector<RECTL> expected = {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}};
    auto rects = r.Rects();
    ASSERT_EQ(rects.size(), expected.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].left, expected[i].left);
        EXPECT_EQ(rects[i].top, expected[i].top);
        EXPECT_EQ(rects[i].right, expected[i].right);
        EXPECT_EQ(rects[i].bottom, expected[i].bottom);
    }
    r.Offset(-5, 2);
    RECTL b = r.Bounds();
    EXPECT_EQ(b.left, -5);
    EXPECT_EQ(b.top, 2);
    EXPECT_EQ(b.right, 5);
    EXPECT_EQ(b.bottom, 12);
    // A rectangle given with its corners swapped is the same rectangle; an
    // empty one is an empty region.
    EXPECT_EQ(Region::FromRect({10, 10, 0, 0}), Region::FromRect({0, 0, 10, 10}));
    EXPECT_TRUE(Region::FromRect({4, 0, 4, 10}).Empty());
    RECTL zero = Region().Bounds();
    // The OR is 0 only if all four edges are 0.
    EXPECT_EQ(zero.left | zero.top | zero.right | zero.bottom, 0);
}

// Independent reference: crossing and winding numbers at the pixel centre.
bool InsidePolygon(const std::vector<POINT>& pts, const std::vector<INT>& counts, double px,
                   double py, int mode) {
    int crossings = 0, winding = 0;
    size_t base = 0;
    for (INT n : counts) {
        for (INT i = 0; i < n; ++i) {
            // The modulo joins the last point back to the first, so polygons are given without a
            // repeated closing point.
            POINT a = pts[base + i], b = pts[base + (i + 1) % n];
            // Counting a vertex on one side only keeps two edges that meet there from being
            // counted twice. Horizontal edges never pass, so the division below cannot be by zero.
            if ((a.y <= py) != (b.y <= py)) {
                double x = a.x + (py - a.y) * double(b.x - a.x) / double(b.y - a.y);
                // The ray runs to the right and the comparison is strict, so a centre exactly on a
                // left edge is inside and one on a right edge is outside.
                if (x > px) {
                    ++crossings;
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
        base += n;
    }
    return mode == gdi::kWinding ? winding != 0 : (crossings & 1) != 0;
}

TEST(Region, PolygonsMatchPointInPolygonOracle) {
    // At pixel (10, 10) the overlapping squares give two crossings and winding 2, so only winding
    // mode fills it. With opposite orientation the winding is 1 - 1 = 0, and neither mode does.
    const struct {
        const char* name;
        std::vector<POINT> points;
        std::vector<INT> counts;
    } cases[] = {
        {"triangle", {{2, 2}, {20, 5}, {7, 21}}, {3}},
        {"star", {{12, 1}, {19, 22}, {1, 8}, {23, 8}, {5, 22}}, {5}},
        {"concave", {{1, 1}, {22, 1}, {22, 22}, {12, 8}, {1, 22}}, {5}},
        {"two overlapping squares",
         {{2, 2}, {14, 2}, {14, 14}, {2, 14}, {8, 8}, {20, 8}, {20, 20}, {8, 20}},
         {4, 4}},
        {"opposite orientation",
         {{2, 2}, {14, 2}, {14, 14}, {2, 14}, {8, 8}, {8, 20}, {20, 20}, {20, 8}},
         {4, 4}},
        {"thin sliver", {{0, 0}, {23, 1}, {0, 2}}, {3}},
    };
    for (const auto& c : cases) {
        for (int mode : {gdi::kAlternate, gdi::kWinding}) {
            Region r = Region::FromPolygons(c.points.data(), c.counts.data(), c.counts.size(), mode);
            ExpectCanonical(r);
            for (int y = 0; y < kGrid; ++y)
                for (int x = 0; x < kGrid; ++x)
                    ASSERT_EQ(r.Contains(x, y), InsidePolygon(c.points, c.counts, x + 0.5, y + 0.5, mode))
                        << c.name << " mode " << mode << " at " << x << "," << y;
            // Made only within a rectangle: exactly the whole region cut to it.
            const RECTL within{5, 3, 17, 19};
            Region cut = Region::FromPolygons(c.points.data(), c.counts.data(), c.counts.size(), mode, &within);
            ExpectCanonical(cut);
            EXPECT_EQ(cut, Region::Combine(r, Region::FromRect(within), gdi::RegionOp::And)) << c.name;
        }
    }
}

TEST(Region, StarCentreDependsOnFillMode) {
    std::vector<POINT> star = {{12, 1}, {19, 22}, {1, 8}, {23, 8}, {5, 22}};
    INT n = 5;
    // From the centre of pixel (12, 12) the ray meets two edges, both going down: the crossing
    // count is even but the winding number is 2.
    EXPECT_FALSE(Region::FromPolygons(star.data(), &n, 1, gdi::kAlternate).Contains(12, 12));
    EXPECT_TRUE(Region::FromPolygons(star.data(), &n, 1, gdi::kWinding).Contains(12, 12));
}

TEST(Region, DegeneratePolygonsAreEmpty) {
    // Two points make an edge out and back, which encloses no area.
    std::vector<POINT> line = {{0, 0}, {10, 10}};
    INT two = 2, none = 0, negative = -3;
    EXPECT_TRUE(Region::FromPolygons(line.data(), &two, 1, gdi::kAlternate).Empty());
    EXPECT_TRUE(Region::FromPolygons(line.data(), &none, 1, gdi::kWinding).Empty());
    EXPECT_TRUE(Region::FromPolygons(line.data(), &negative, 1, gdi::kWinding).Empty());
}

}  // namespace
