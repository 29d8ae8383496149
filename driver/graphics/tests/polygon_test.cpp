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

// Combs whose teeth all begin on one row: the edge table holds one chain
// per side of a tooth, all starting there, so their order decides the
// pairs. Few edges are sorted in place, many by the library: both fill
// exactly the teeth and the back, in both modes.
TEST(ScanConvert, CombsOfManyEdgesStartingOnOneRowFillTheirTeeth) {
    for (const int teeth : {3, 15, 16, 17, 40}) {
        std::vector<POINTL> comb{{0, 60}, {0, 10}};
        Dots expected = drawtest::RectDots({0, 50, 20 * teeth - 10, 60});
        for (int t = 0; t < teeth; ++t) {
            const LONG left = 20 * t, right = left + 10;
            if (t > 0) comb.push_back({left, 50}), comb.push_back({left, 10});
            comb.push_back({right, 10});
            if (t + 1 < teeth) comb.push_back({right, 50});
            const Dots tooth = drawtest::RectDots({left, 10, right, 50});
            expected.insert(tooth.begin(), tooth.end());
        }
        comb.push_back({20 * teeth - 10, 60});
        for (const ULONG mode : {ULONG(FILL_ALTERNATE), ULONG(FILL_WINDING)}) {
            Sheet sheet;
            EXPECT_EQ(Fill(sheet, {comb}, mode), expected) << teeth << " teeth, mode " << mode;
        }
    }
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
    // A zigzag of many chains: its edge table does not fit the room kept
    // on the stack for a few edges, so it needs the heap.
    Sheet sheet;
    PolylineSet set(&sheet.host);
    std::vector<POINTL> zigzag{{10, 80}};
    for (LONG i = 0; i < 40; ++i) zigzag.push_back({12 + 8 * i, i % 2 ? 70 : 10});
    zigzag.push_back({340, 80});
    AddPolygon(set, zigzag);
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
        // The stepper the two-edge rows use, loaded again at every few rows
        // (as each event of the scan does) and run to the segment's end.
        SCAN_EDGE held = start;
        stepped = start;
        for (LONG n = 1; n <= dy;) {
            EdgeRowStepper stepper;
            stepper.Load(&held);
            for (LONG k = 0; k < 1 + LONG(rng() % 7) && n <= dy; ++k, ++n) {
                stepper.Step();
                stepped = single(stepped);
                ASSERT_EQ(stepper.x, stepped.x) << dx << "/" << dy << " stepper row " << n;
                ASSERT_EQ(stepper.error, stepped.error) << dx << "/" << dy << " stepper row " << n;
            }
            stepper.Store();
            ASSERT_EQ(held.x, stepped.x);
            ASSERT_EQ(held.error, stepped.error);
        }
    }
}

// An edge on a segment of dx x dy, set up as the scan does (long segments
// halve the major term instead of doubling the minor), then its error term
// moved off its track by errorShift.
SCAN_EDGE SegmentEdge(LONG dx, LONG dy, LONG errorShift) {
    SCAN_EDGE e{};
    const long long adx = std::llabs(dx), ady = std::llabs(dy);
    long long major = std::max(adx, ady), minor = std::min(adx, ady);
    e.bYMajor = ady >= adx;
    if (major & (1LL << 30))
        major /= 2;
    else
        minor *= 2;
    e.xStep = (dx >= -1 && dx <= 1 && dy <= 1) ? NO_STEP : dx < 0 ? -1 : 1;
    e.incMinor = LONG(minor);
    e.error = LONG(((dx >= 0 || !e.bYMajor) ? 1 : 0) + minor - major + errorShift);
    e.incBoth = LONG(minor - 2 * major);
    return e;
}

// The stepper against StepEdgeRows on the cases it leaves to it: error terms
// outside the range steps keep them in, segments without rows or steps, and
// segments too long for the doubled terms.
TEST(EdgeRowStepper, EqualsStepEdgeRowsOnEveryKindOfSegment) {
    struct Case { LONG dx, dy; LONG errorShift; } cases[] = {
        {0, 10, 0},   {1, 1, 0},     {-1, 1, 0},   {5, 0, 0},      {7, 3, 0},      {-7, 3, 0},
        {3, 7, 0},    {-3, 7, 0},    {100, 1, 0},  {-100, 1, 0},   {1, 100, 0},    {9, 4, -50},
        {9, 4, 50},   {4, 9, 40},    {4, 9, -40},  {2000000000, 3, 0}, {-1500000000, 1200000000, 0},
        {3, 1500000000, 0}, {1200000000, 1100000000, 7},
    };
    for (const auto& c : cases) {
        SCAN_EDGE plain = SegmentEdge(c.dx, c.dy, c.errorShift);
        SCAN_EDGE held = plain;
        EdgeRowStepper stepper;
        stepper.Load(&held);
        for (int row = 0; row < 40; ++row) {
            StepEdgeRows(&plain, 1);
            stepper.Step();
            ASSERT_EQ(stepper.x, plain.x) << c.dx << "/" << c.dy << " row " << row;
            ASSERT_EQ(stepper.error, plain.error) << c.dx << "/" << c.dy << " row " << row;
        }
    }
}

// The linear form against the stepper it is made from, row for row, on
// every kind of segment: once it holds it keeps holding, and ordinary
// segments reach it within a row (else the two-edge rows would never take it).
TEST(LinearEdgeRow, StepsAsTheStepperFromWhereItHolds) {
    struct Case { LONG dx, dy; LONG errorShift; bool ordinary; } cases[] = {
        {0, 10, 0, true},      {1, 1, 0, true},        {-1, 1, 0, true},      {5, 0, 0, true},
        {7, 3, 0, true},       {-7, 3, 0, true},       {3, 7, 0, true},       {-3, 7, 0, true},
        {100, 1, 0, true},     {-100, 1, 0, true},     {1, 100, 0, true},     {10, 10, 0, true},
        {-10, 10, 0, true},    {300, 299, 0, true},    {299, 300, 0, true},   {2000, 3, 0, true},
        {9, 4, -50, false},    {9, 4, 50, false},      {4, 9, 40, false},     {4, 9, -40, false},
        {2000000000, 3, 0, false}, {-1500000000, 1200000000, 0, false}, {3, 1500000000, 0, false},
        {1200000000, 1100000000, 7, false}, {1100000000, 1200000000, 0, false},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    std::mt19937 rng(17);
    for (int i = 0; i < 300; ++i)
        all.push_back({LONG(rng() % 2001) - 1000, LONG(rng() % 300) + 1, 0, true});
    for (const auto& c : all) {
        SCAN_EDGE plain = SegmentEdge(c.dx, c.dy, c.errorShift);
        plain.x = 17;
        EdgeRowStepper stepper;
        stepper.Load(&plain);
        LinearEdgeRow linear{};
        bool holds = false;
        int firstRow = -1;
        for (int row = 0; row < 60; ++row) {
            LinearEdgeRow again{};
            const bool now = again.From(stepper);
            if (holds) {
                ASSERT_TRUE(now) << c.dx << "/" << c.dy << " left the form at row " << row;
            } else if (now) {
                holds = true, firstRow = row, linear = again;
            }
            stepper.Step();
            if (holds) {
                linear.Step();
                ASSERT_EQ(linear.x, stepper.x) << c.dx << "/" << c.dy << " row " << row;
                ASSERT_EQ(linear.Error(), stepper.error) << c.dx << "/" << c.dy << " row " << row;
            }
        }
        if (c.ordinary) {
            EXPECT_TRUE(holds && firstRow <= 1) << c.dx << "/" << c.dy << " first row " << firstRow;
        }
    }
}

// Every polygon the two-edge rows draw records exactly what the plain rows
// record: widened lines at every slope, discs, figures whose edges cross,
// figures with more edges, both fills, cut by every side of the visible
// rectangle, with and without a placement of the bands.
TEST(ScanConvert, TwoEdgeRowsRecordWhatThePlainRowsRecord) {
    std::mt19937 rng(11);
    auto wideLine = [](LONG x0, LONG y0, LONG x1, LONG y1, double width) {
        const double dx = x1 - x0, dy = y1 - y0, len = std::max(1.0, std::hypot(dx, dy));
        const double nx = -dy / len * width / 2, ny = dx / len * width / 2;
        return std::vector<POINTL>{{LONG(std::lround(x0 + nx)), LONG(std::lround(y0 + ny))},
                                   {LONG(std::lround(x1 + nx)), LONG(std::lround(y1 + ny))},
                                   {LONG(std::lround(x1 - nx)), LONG(std::lround(y1 - ny))},
                                   {LONG(std::lround(x0 - nx)), LONG(std::lround(y0 - ny))}};
    };
    auto disc = [](LONG cx, LONG cy, double r, int n) {
        std::vector<POINTL> pts;
        for (int i = 0; i < n; ++i)
            pts.push_back({LONG(std::lround(cx + r * std::cos(i * 6.283185307 / n))),
                           LONG(std::lround(cy + r * std::sin(i * 6.283185307 / n)))});
        return pts;
    };
    std::vector<std::vector<std::vector<POINTL>>> shapes;
    for (int i = 0; i < 60; ++i) {
        const LONG x0 = LONG(rng() % 1100) - 50, y0 = LONG(rng() % 500) - 50;
        const LONG x1 = LONG(rng() % 1100) - 50, y1 = LONG(rng() % 500) - 50;
        shapes.push_back({wideLine(x0, y0, x1, y1, 1 + rng() % 9)});
    }
    // Every slope from a point, short and long, flat and steep.
    for (int angle = 0; angle < 360; angle += 7)
        shapes.push_back({wideLine(500, 200, 500 + LONG(std::lround(300 * std::cos(angle * 0.0174533))),
                                   200 + LONG(std::lround(180 * std::sin(angle * 0.0174533))), 2 + angle % 6)});
    for (int r = 1; r < 12; ++r) shapes.push_back({disc(40 + 70 * r, 100 + r * 17, r * 1.5, 8 + 2 * r)});
    // Two chains that cross (an hourglass with flat top and bottom): the
    // pair's own edges swap, at every gap the crossing row can leave.
    for (int i = 0; i < 40; ++i) {
        const LONG x0 = LONG(rng() % 800), y0 = LONG(rng() % 300) - 20, w0 = 1 + LONG(rng() % 60);
        const LONG x1 = x0 + LONG(rng() % 200) - 100, y1 = y0 + 20 + LONG(rng() % 200), w1 = 1 + LONG(rng() % 60);
        shapes.push_back({{{x0, y0}, {x0 + w0, y0}, {x1, y1}, {x1 + w1, y1}}});
    }
    shapes.push_back({{{0, 0}, {100, 100}, {100, 0}, {0, 100}}});                    // edges cross
    shapes.push_back({{{10, 10}, {900, 390}, {10, 390}, {900, 10}}});                // edges cross, long
    shapes.push_back({{{100, 50}, {300, 60}, {120, 380}}, {{400, 20}, {500, 300}, {350, 200}}});  // two figures
    shapes.push_back({{{10, 10}, {200, 10}, {200, 200}, {10, 200}}, {{50, 50}, {150, 50}, {150, 150}, {50, 150}}});
    shapes.push_back({{{500, 0}, {520, 399}, {480, 399}}});                          // tall and thin
    shapes.push_back({{{0, 200}, {999, 201}, {999, 203}, {0, 202}}});                // long and flat
    shapes.push_back({{{300, 100}, {301, 100}, {301, 300}, {300, 300}}});            // one column

    const RECTL visibles[] = {{0, 0, 999, 399}, {37, 0, 999, 399}, {0, 0, 611, 399},
                              {0, 53, 999, 399}, {0, 0, 999, 219}, {123, 77, 701, 301}};
    struct Placement { WORD flags; SHORT y; } placements[] = {{0, 0}, {RPL_PLACE_Y, 13}};
    // Every shape is drawn into the same sheets, one call each: the
    // driver's way and the steppers alone against the plain rows.
    for (const RECTL& visible : visibles) {
        for (const ULONG mode : {ULONG(FILL_ALTERNATE), ULONG(FILL_WINDING)}) {
            for (const Placement& place : placements) {
                Sheet plain, fast, steppers;
                const std::pair<Sheet*, ScanRows> ways[] = {
                    {&plain, ScanRows::kPlain}, {&fast, ScanRows::kFast}, {&steppers, ScanRows::kSteppers}};
                for (const auto& [sheet, way] : ways) {
                    sheet->bands.flags = place.flags, sheet->bands.yOffset = place.y;
                    for (const auto& shape : shapes) {
                        PolylineSet set(&sheet->host);
                        for (const auto& p : shape) AddPolygon(set, p);
                        ASSERT_TRUE(ScanConvert(sheet->ctx, set, visible, RPL_PATTERN_BLACK, 0xF0, mode, way));
                    }
                }
                for (Sheet* other : {&fast, &steppers}) {
                    ASSERT_EQ(other->bands.UsedBands(), plain.bands.UsedBands());
                    ASSERT_EQ(other->bands.replaced, plain.bands.replaced);
                    for (LONG band : plain.bands.UsedBands())
                        ASSERT_EQ(other->bands.Records(band), plain.bands.Records(band))
                            << (other == &fast ? "fast" : "steppers") << " band " << band << " mode " << mode
                            << " visible " << visible.left << "," << visible.top << "," << visible.right << ","
                            << visible.bottom << " placed " << place.y;
                }
            }
        }
    }
}

// Blocks that fill up part way through a figure: the rows written straight
// into a block stop where the spans known to fit end, and the full block is
// replaced just where the plain rows replace it.
TEST(ScanConvert, TwoEdgeRowsFillBlocksAsThePlainRowsDo) {
    std::mt19937 rng(5);
    std::vector<std::vector<POINTL>> lines;
    for (int i = 0; i < 200; ++i) {
        const LONG x = LONG(rng() % 900) + 50, y = LONG(rng() % 40) - 20, w = 2 + LONG(rng() % 6);
        const LONG dx = LONG(rng() % 301) - 150;
        lines.push_back({{x, y}, {x + w, y}, {x + w + dx, 430}, {x + dx, 430}});  // tall, over every band
    }
    for (const ULONG mode : {ULONG(FILL_ALTERNATE), ULONG(FILL_WINDING)}) {
        Sheet plain, fast, steppers;
        const std::pair<Sheet*, ScanRows> ways[] = {
            {&plain, ScanRows::kPlain}, {&fast, ScanRows::kFast}, {&steppers, ScanRows::kSteppers}};
        const RECTL visible{0, 0, 999, 399};
        for (int pass = 0; pass < 4; ++pass)
            for (const auto& [sheet, way] : ways)
                for (const auto& line : lines) {
                    PolylineSet set(&sheet->host);
                    AddPolygon(set, line);
                    ASSERT_TRUE(ScanConvert(sheet->ctx, set, visible, RPL_PATTERN_BLACK, 0xF0, mode, way));
                }
        EXPECT_GE(plain.bands.replaced, 4);
        for (Sheet* other : {&fast, &steppers}) {
            ASSERT_EQ(other->bands.replaced, plain.bands.replaced);
            ASSERT_EQ(other->bands.UsedBands(), plain.bands.UsedBands());
            for (LONG band : plain.bands.UsedBands())
                ASSERT_EQ(other->bands.Records(band), plain.bands.Records(band)) << "band " << band << " mode " << mode;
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
