#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "draw_test_util.h"
#include "polygon.h"

namespace {

using drawtest::Dots;
using drawtest::Sheet;
using dltest::Record;

BRUSHOBJ Solid(ULONG colour) { return BRUSHOBJ{colour, nullptr, 0}; }

void AddPolygon(PolylineSet& set, const std::vector<POINTL>& pts, bool close = true) {
    ASSERT_TRUE(set.BeginSubpath());
    for (auto p : pts) ASSERT_TRUE(set.AddPoint(p.x, p.y));
    if (close) {
        ASSERT_TRUE(set.AddPoint(pts[0].x, pts[0].y));
    }
}

Dots Fill(Sheet& sheet, const std::vector<std::vector<POINTL>>& polygons, ULONG mode,
          const RECTL* clip = nullptr, bool close = true) {
    PolylineSet set(&sheet.host);
    for (const auto& p : polygons) AddPolygon(set, p, close);
    set.bNotTurned = sheet.ctx.bSheetLandscape;
    BRUSHOBJ black = Solid(0);
    EXPECT_TRUE(FillPolygonSet(sheet.ctx, &set, clip, &black, 0xF0, mode));
    return sheet.Render();
}

Dots Row(const Dots& dots, LONG y) {
    Dots out;
    for (const auto& d : dots)
        if (d.second == y) out.insert(d);
    return out;
}

TEST(ScanConvert, TriangleWithFlatTopFillsTopRowButNotBottomVertexRow) {
    Sheet sheet;
    const Dots dots = Fill(sheet, {{{10, 10}, {50, 10}, {30, 40}}}, FILL_ALTERNATE);
    EXPECT_EQ(Row(dots, 10), drawtest::RectDots({10, 10, 50, 11}));
    EXPECT_TRUE(Row(dots, 40).empty());
    EXPECT_TRUE(Row(dots, 9).empty());
    EXPECT_FALSE(Row(dots, 39).empty());
    // Each row lies within the triangle's sides.
    for (LONG y = 10; y < 40; ++y) {
        const Dots row = Row(dots, y);
        ASSERT_FALSE(row.empty()) << y;
        EXPECT_GE(row.begin()->first, 10 + (y - 10) * 20 / 30 - 1) << y;
        EXPECT_LE(row.rbegin()->first, 50 - (y - 10) * 20 / 30) << y;
        EXPECT_EQ(row.size(), size_t(row.rbegin()->first - row.begin()->first + 1)) << y;
    }
}

TEST(ScanConvert, AxisRectangleFillsExactlyItsDots) {
    Sheet sheet;
    EXPECT_EQ(Fill(sheet, {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}, FILL_WINDING),
              drawtest::RectDots({0, 0, 100, 50}));
}

std::vector<POINTL> Star(LONG cx, LONG cy, double r) {
    std::vector<POINTL> pts;
    for (int k = 0; k < 5; ++k) {
        const double a = (-90.0 + 144.0 * k) * M_PI / 180.0;
        pts.push_back({LONG(std::lround(cx + r * std::cos(a))), LONG(std::lround(cy + r * std::sin(a)))});
    }
    return pts;
}

TEST(ScanConvert, StarCentreIsEmptyInAlternateAndFilledInWinding) {
    Sheet alternate(600, 104), winding(600, 104);
    const auto star = Star(200, 200, 150);
    const Dots a = Fill(alternate, {star}, FILL_ALTERNATE), w = Fill(winding, {star}, FILL_WINDING);
    EXPECT_FALSE(a.count({200, 200}));
    EXPECT_TRUE(w.count({200, 200}));
    EXPECT_TRUE(a.count({200, 80}) && w.count({200, 80}));  // the top point
    // Winding adds exactly the centre pentagon to the alternate fill.
    for (const auto& d : a) EXPECT_TRUE(w.count(d));
    EXPECT_GT(w.size(), a.size() + 5000);
}

TEST(ScanConvert, IdenticalPolygonsCancelInAlternateAndStayInWinding) {
    const std::vector<POINTL> quad{{20, 20}, {220, 40}, {180, 300}, {30, 250}};
    Sheet alternate, winding, single;
    EXPECT_TRUE(Fill(alternate, {quad, quad}, FILL_ALTERNATE).empty());
    EXPECT_EQ(Fill(winding, {quad, quad}, FILL_WINDING), Fill(single, {quad}, FILL_ALTERNATE));
    EXPECT_TRUE(alternate.bands.UsedBands().empty());
}

TEST(ScanConvert, OppositeWindingsLeaveAHoleInBothModes) {
    const std::vector<POINTL> outer{{10, 10}, {300, 10}, {300, 300}, {10, 300}};
    const std::vector<POINTL> inner{{100, 100}, {100, 200}, {200, 200}, {200, 100}};
    for (ULONG mode : {FILL_ALTERNATE, FILL_WINDING}) {
        Sheet sheet;
        const Dots dots = Fill(sheet, {outer, inner}, mode);
        EXPECT_EQ(dots.size(), size_t(290 * 290 - 100 * 100)) << mode;
        EXPECT_FALSE(dots.count({150, 150}));
    }
}

TEST(ScanConvert, TallPolygonSelectsRopAndBrushInEveryBand) {
    Sheet sheet(600, 104);
    PolylineSet set(&sheet.host);
    AddPolygon(set, {{10, 5}, {300, 40}, {200, 390}});
    BRUSHOBJ grey = Solid(0x808080);
    ASSERT_TRUE(FillPolygonSet(sheet.ctx, &set, nullptr, &grey, 0xF0, FILL_ALTERNATE));
    ASSERT_EQ(sheet.bands.UsedBands(), (std::vector<LONG>{0, 1, 2, 3}));
    for (LONG band = 0; band < 4; ++band) {
        auto records = sheet.bands.Records(band);
        ASSERT_GT(records.size(), 2u);
        EXPECT_EQ(records[0].kind, Record::RopSelect) << band << " " << records[0].ToString();
        EXPECT_EQ(records[0].rop, 0xF0);
        EXPECT_GE(records[0].id, 80u);  // the grey's pattern resource
        EXPECT_EQ(records[1].kind, Record::Span);
        EXPECT_GE(records[1].y, band * 104);
    }
    // The grey pattern is made once and shared by every band.
    EXPECT_EQ(sheet.resources.added, 1);
}

TEST(ScanConvert, ClipAndVisibleRectangleCutSpans) {
    Sheet sheet;
    const RECTL clip{50, 60, 120, 90};
    const Dots dots = Fill(sheet, {{{0, 0}, {400, 0}, {400, 300}, {0, 300}}}, FILL_ALTERNATE, &clip);
    EXPECT_EQ(dots, drawtest::RectDots(clip));
}

TEST(ScanConvert, FarAwayAndOpenPolygons) {
    // Wholly above the visible rectangle: nothing.
    Sheet above;
    const RECTL clip{0, 200, 1000, 400};
    EXPECT_TRUE(Fill(above, {{{0, 0}, {500, 0}, {250, 150}}}, FILL_ALTERNATE, &clip).empty());

    // Huge coordinates cost no more than the sheet's rows and fill the page.
    Sheet huge(600, 104, 300, 200);
    const Dots dots = Fill(huge, {{{-30000000, -40000000}, {50000000, -40000000}, {50000000, 60000000},
                                   {-30000000, 60000000}}},
                           FILL_WINDING);
    EXPECT_EQ(dots, drawtest::RectDots({0, 0, 300, 200}));

    // A figure left open is filled as if closed.
    Sheet open, closed;
    EXPECT_EQ(Fill(open, {{{10, 10}, {90, 20}, {40, 70}}}, FILL_ALTERNATE, nullptr, false),
              Fill(closed, {{{10, 10}, {90, 20}, {40, 70}}}, FILL_ALTERNATE));
}

TEST(ScanConvert, LandscapeSheetTurnsVerticesAQuarter) {
    Sheet sheet(600, 104, 400, 300);
    sheet.ctx.bSheetLandscape = TRUE;
    sheet.ctx.rclPage = {0, 0, 300, 400};
    const Dots dots = Fill(sheet, {{{10, 20}, {110, 20}, {110, 60}, {10, 60}}}, FILL_ALTERNATE);
    // Columns 10..109 of the page are sheet rows 300 - 110 .. 300 - 11.
    EXPECT_EQ(dots, drawtest::RectDots({20, 190, 60, 290}));
}

TEST(ScanConvert, FailsCleanlyWithoutMemory) {
    Sheet sheet;
    PolylineSet set(&sheet.host);
    AddPolygon(set, {{10, 10}, {50, 10}, {30, 40}});
    RECTL visible{0, 0, 999, 399};
    sheet.host.FailHeapAt(1);
    EXPECT_FALSE(ScanConvert(sheet.ctx, set, visible, RPL_PATTERN_BLACK, 0xF0, FILL_ALTERNATE));
    EXPECT_TRUE(sheet.host.outOfMemory);
    EXPECT_TRUE(sheet.bands.UsedBands().empty());
}

// Stepping many rows at once lands where single steps by the rule land.
TEST(StepEdgeRows, EqualsRowByRowStepping) {
    std::mt19937 rng(3);
    auto single = [](SCAN_EDGE e) {
        if (e.xStep == NO_STEP) return e;
        if (e.bYMajor) {
            if (e.error > 0)
                e.x += e.xStep, e.error += e.incBoth;
            else
                e.error += e.incMinor;
        } else {
            e.x += e.xStep, e.error += e.incBoth;
            while (e.error <= 0) e.x += e.xStep, e.error += e.incMinor;
        }
        return e;
    };
    for (int i = 0; i < 400; ++i) {
        const LONG dx = LONG(rng() % 2001) - 1000, dy = LONG(rng() % 300) + 2;
        const POINTL seg[2] = {{LONG(rng() % 100), 0}, {0, dy}};
        SCAN_EDGE start{};
        // The edge on its segment as the scan sets it up.
        const LONG adx = std::abs(dx);
        start.x = seg[0].x, start.yTop = 0, start.yEnd = dy;
        start.xStep = dx < 0 ? -1 : 1;
        start.bYMajor = dy >= adx;
        const LONG major = std::max(adx, dy), minor = std::min(adx, dy);
        start.incMinor = 2 * minor;
        start.error = ((dx >= 0 || !start.bYMajor) ? 1 : 0) + 2 * minor - major;
        start.incBoth = 2 * minor - 2 * major;
        SCAN_EDGE stepped = start, oneByOne = start, inlineRow = start;
        for (LONG n = 1; n <= dy; ++n) {
            stepped = single(stepped);
            SCAN_EDGE jumped = start;
            StepEdgeRows(&jumped, n);
            ASSERT_EQ(jumped.x, stepped.x) << dx << "/" << dy << " after " << n;
            ASSERT_EQ(jumped.error, stepped.error) << dx << "/" << dy << " after " << n;
            // The scan's own row-by-row calls.
            StepEdgeRows(&oneByOne, 1);
            ASSERT_EQ(oneByOne.x, stepped.x) << dx << "/" << dy << " row " << n;
            ASSERT_EQ(oneByOne.error, stepped.error) << dx << "/" << dy << " row " << n;
            StepEdgeRow(&inlineRow);
            ASSERT_EQ(inlineRow.x, stepped.x) << dx << "/" << dy << " one row " << n;
            ASSERT_EQ(inlineRow.error, stepped.error) << dx << "/" << dy << " one row " << n;
        }
    }
}

TEST(CountChains, RunsOfOneDirection) {
    struct Case { std::vector<POINTL> pts; DWORD chains; } cases[] = {
        {{{0, 0}}, 1},
        {{{0, 0}, {10, 0}, {20, 0}}, 1},
        {{{0, 0}, {10, 10}, {0, 20}}, 1},
        {{{0, 0}, {10, 10}, {20, 10}, {30, 0}, {0, 0}}, 2},
        {{{0, 0}, {10, 10}, {0, 20}, {10, 30}, {0, 0}}, 2},
        {{{0, 10}, {5, 0}, {10, 10}, {15, 0}, {20, 10}, {0, 10}}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(CountChains(c.pts.data(), DWORD(c.pts.size())), c.chains);
}

}  // namespace
