/*
 * Checks line, dash and rectangle drawing from the input coordinates down to the printed dots. The
 * drawing tests let StrokePolylines or FillRectAndFrame record into the bands of a Sheet, then
 * either read the records of single bands or call Render and compare sets of dots. Dots show that
 * two ways of recording print the same; records show which kind was chosen and where a band border
 * cut it. ClipLine, MixToRop4, IsAxisRectangle and AdvanceSliceLine are called directly.
 * Rectangles for FillRectAndFrame leave out their right column and bottom row, while ClipLine's
 * rectangle and the row range of AdvanceSliceLine include their last ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "draw_test_util.h"
#include "lines.h"

namespace {

using drawtest::Dots;
using drawtest::Sheet;
using dltest::Record;

BRUSHOBJ BlackPen() { return BRUSHOBJ{0, nullptr, 0}; }

// The band's records without padding and end codes.
std::vector<Record> Drawn(Sheet& sheet, LONG band) {
    std::vector<Record> out;
    for (auto& r : sheet.bands.Records(band))
        if (r.kind != Record::Nop && r.kind != Record::End) out.push_back(r);
    return out;
}

// A failed ASSERT_TRUE returns from this helper alone: the calling test is marked failed but goes
// on with a partly filled set.
void AddLine(PolylineSet& set, std::initializer_list<POINTL> pts) {
    ASSERT_TRUE(set.BeginSubpath());
    for (auto p : pts) ASSERT_TRUE(set.AddPoint(p.x, p.y));
}

Dots StrokeAndRender(Sheet& sheet, std::initializer_list<POINTL> pts, BYTE rop = 0xF0) {
    PolylineSet set(&sheet.host);
    AddLine(set, pts);
    // On a landscape sheet the points are still in page coordinates, and this flag says so.
    // TurnedSheet relies on it: page point (10, 20) has to print at (20, 289).
    set.bNotTurned = sheet.ctx.bSheetLandscape;
    BRUSHOBJ pen = BlackPen();
    EXPECT_TRUE(StrokePolylines(sheet.ctx, &set, nullptr, &pen, rop));
    return sheet.Render();
}

// The low byte of the mix picks the foreground ROP and lands in the low byte of the result; the
// high byte does the same for the background. So 0x0B0D gives 0xF0 for 0x0D and 0xAA for 0x0B,
// together 0xAAF0.
TEST(MixToRop4, ForegroundLowBackgroundHigh) {
    struct Case { MIX mix; ULONG rop4; } cases[] = {
        {0x0D0D, 0xF0F0},  // copy pen, opaque
        {0x0B0D, 0xAAF0},  // copy pen, background left alone
        {0x0B07, 0xAA5A},  // xor pen
        {0x0101, 0x0000},  // black
        {0x1010, 0xFFFF},  // white (code 16 wraps to index 0)
        {0x0B06, 0xAA55},  // not
    };
    for (const auto& c : cases) EXPECT_EQ(MixToRop4(c.mix), c.rop4) << std::hex << c.mix;
}

// ClipLine moves the end points in place and answers true when no part of the line is inside. The
// last case runs along y = 25 - x, so it enters at x = 10 with y = 15 and leaves at y = 10 with x
// = 15. {21, 20} lies one column past the inclusive right edge and is rejected.
TEST(ClipLine, CohenSutherlandAgainstInclusiveRectangle) {
    const RECTL r{10, 10, 20, 20};
    struct Case { LONG x0, y0, x1, y1; bool rejected; LONG cx0, cy0, cx1, cy1; } cases[] = {
        {12, 12, 18, 18, false, 12, 12, 18, 18},  // inside
        {0, 0, 5, 30, true, 0, 0, 0, 0},          // left of it
        {0, 15, 30, 15, false, 10, 15, 20, 15},   // through, horizontal
        {15, 0, 15, 30, false, 15, 10, 15, 20},   // through, vertical
        {0, 0, 30, 30, false, 10, 10, 20, 20},    // diagonal through corners
        {20, 20, 20, 20, false, 20, 20, 20, 20},  // the inclusive corner
        {21, 20, 25, 25, true, 0, 0, 0, 0},
        {0, 25, 25, 0, false, 10, 15, 15, 10},    // cuts the top-left corner (truncating)
    };
    for (const auto& c : cases) {
        LONG x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
        ASSERT_EQ(ClipLine(&x0, &y0, &x1, &y1, r), c.rejected) << c.x0 << "," << c.y0;
        // After a rejection the coordinates carry no promise, so the zeros in those table rows are
        // fillers that are not compared.
        if (!c.rejected) {
            EXPECT_EQ(x0, c.cx0);
            EXPECT_EQ(y0, c.cy0);
            EXPECT_EQ(x1, c.cx1);
            EXPECT_EQ(y1, c.cy1);
        }
    }
}

TEST(IsAxisRectangle, BothWindingsAndNearMisses) {
    dltest::FakeHost host;
    // The rectangle is compared only when one is expected, so the refused shapes can leave out
    // `want`.
    auto check = [&](std::initializer_list<POINTL> pts, bool expected, RECTL want = {}) {
        PolylineSet set(&host);
        AddLine(set, pts);
        RECTL r{};
        EXPECT_EQ(IsAxisRectangle(set, &r), expected);
        if (expected) {
            EXPECT_EQ(r.left, want.left);
            EXPECT_EQ(r.top, want.top);
            EXPECT_EQ(r.right, want.right);
            EXPECT_EQ(r.bottom, want.bottom);
        }
    };
    check({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}, true, {0, 0, 100, 50});
    // Runs the other way round, begins with a vertical side and starts at the bottom right corner,
    // so the result has to be sorted into left, top, right and bottom.
    check({{100, 50}, {100, 0}, {0, 0}, {0, 50}, {100, 50}}, true, {0, 0, 100, 50});
    // The sides are all horizontal or vertical here, so just the comparison of the last point with
    // the first can refuse it.
    check({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 1}}, false);  // not closed
    check({{0, 0}, {100, 0}, {100, 50}, {1, 50}, {0, 0}}, false);  // slanted side
    check({{0, 0}, {100, 0}, {100, 50}, {0, 0}}, false);           // four points
}

// A line drawn in slices band by band prints the dots of the same line
// drawn unbroken.
TEST(SliceLines, SplitAtBandBordersDrawsTheUnbrokenLine) {
    // The seed is fixed and the standard lays down mt19937's sequence, so the same lines come back
    // on every run.
    std::mt19937 rng(7);
    std::vector<std::array<LONG, 4>> lines = {
        {0, 10, 50, 300}, {50, 300, 0, 10}, {10, 0, 990, 399}, {990, 0, 10, 399}, {0, 103, 5, 104},
        {3, 0, 7, 399},   {0, 0, 200, 100}, {0, 0, 200, 101},  {0, 101, 200, 0},  {400, 5, 20, 395},
        {0, 0, 398, 399}, {0, 0, 399, 399}, {0, 0, 400, 399},  {0, 100, 2, 110},  {7, 205, 900, 206},
    };
    for (int i = 0; i < 40; ++i)
        lines.push_back({LONG(rng() % 1000), LONG(rng() % 400), LONG(rng() % 1000), LONG(rng() % 400)});
    for (WORD bandHeight : {104, 37}) {
        for (const auto& l : lines) {
            // The lines stay within rows 0 to 399, so the 400-row band of `whole` takes each of
            // them in one piece and serves as the reference.
            Sheet split(600, bandHeight), whole(600, 400);
            const Dots a = StrokeAndRender(split, {{l[0], l[1]}, {l[2], l[3]}});
            const Dots b = StrokeAndRender(whole, {{l[0], l[1]}, {l[2], l[3]}});
            EXPECT_EQ(a, b) << "line " << l[0] << "," << l[1] << " -> " << l[2] << "," << l[3] << " bands of "
                            << bandHeight;
            // Two empty drawings would also be equal, so a minimum is asked for: {0, 10, 50, 300}
            // spans 50 columns and 290 rows and must give at least 290 dots.
            EXPECT_GE(a.size(), size_t(std::max(std::abs(l[2] - l[0]), std::abs(l[3] - l[1]))));
        }
    }
}

// Runs whose dots all lie in the band are passed whole, middle runs along
// rows or columns many at once: every band's record, the flag that the line
// leaves and the state carried on are the ones walking dot by dot gives,
// for lines of every slope both ways, starting and ending anywhere in bands
// of one row up to a 300-dpi band.
TEST(SliceLines, RunsPassedWholeCutTheLineWhereDotsDo) {
    std::mt19937 rng(29);
    // Rounds towards minus infinity, as lines may start above row 0. Row -1 in bands of 104 gives
    // -((1 + 103) / 104) = -1, where plain division would give band 0.
    auto floorDiv = [](LONG a, LONG b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto same = [](const RUN_SLICE_RECORD& a, const RUN_SLICE_RECORD& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (int i = 0; i < 4000; ++i) {
        const LONG x0 = LONG(rng() % 2000) - 500, y0 = LONG(rng() % 1200) - 100;
        // One line in four is at most 7 dots long, so single points and lines with hardly any runs
        // come up often.
        const LONG len = i % 4 == 0 ? LONG(rng() % 8) : LONG(rng() % 900);
        const double angle = (rng() % 3600) * 0.1 * 0.0174533;
        const LONG x1 = x0 + LONG(std::lround(len * std::cos(angle))), y1 = y0 + LONG(std::lround(len * std::sin(angle)));
        for (const LONG bh : {1L, 2L, 3L, 7L, 37L, 104L, 208L}) {
            LINE_SLICE_STATE fast, plain;
            SetupSliceLine(x0, y0, x1, y1, &fast);
            // Copied after the setup, so both walks start from the same state and a later
            // difference can come only from AdvanceSliceLine.
            plain = fast;
            const LONG from = floorDiv(fast.r.yStart, bh), to = floorDiv(fast.r.yEnd, bh);
            const LONG dir = to >= from ? 1 : -1;
            // Bands are visited in the direction the line travels, upwards when it ends in a
            // higher band on the sheet, because each call goes on from the state the one before it
            // left.
            for (LONG band = from;; band += dir) {
                RUN_SLICE_RECORD a, b;
                const BOOL leavesA = AdvanceSliceLine(&fast, band * bh, band * bh + bh - 1, &a);
                // The last argument asks for the walk dot by dot, which is the reference for the
                // faster call above.
                const BOOL leavesB = AdvanceSliceLine(&plain, band * bh, band * bh + bh - 1, &b, true);
                ASSERT_EQ(leavesA, leavesB) << x0 << "," << y0 << " -> " << x1 << "," << y1 << " band " << band << " of " << bh;
                ASSERT_TRUE(same(a, b)) << x0 << "," << y0 << " -> " << x1 << "," << y1 << " band " << band << " of " << bh;
                // The carried state is compared after every band, so a drift is reported in the
                // band where it begins and not where it first shows in a record.
                ASSERT_TRUE(same(fast.r, plain.r)) << x0 << "," << y0 << " -> " << x1 << "," << y1 << " band " << band;
                // Reaching the band of the end row stops the loop even if the line is still
                // reported as leaving.
                if (!leavesA || band == to) break;
            }
        }
    }
}

TEST(SliceLines, DiagonalAcrossThreeBandsIsOneSliceRecordPerBand) {
    Sheet sheet(600, 104);
    PolylineSet set(&sheet.host);
    AddLine(set, {{20, 10}, {100, 300}});
    BRUSHOBJ pen = BlackPen();
    ASSERT_TRUE(StrokePolylines(sheet.ctx, &set, nullptr, &pen, 0xF0));
    // Rows 10 to 300 in bands of 104: 10 / 104 is band 0 and 300 / 104 is band 2.
    EXPECT_EQ(sheet.bands.UsedBands(), (std::vector<LONG>{0, 1, 2}));
    for (LONG band = 0; band < 3; ++band) {
        // The black pen is the block's starting pattern: only the ROP goes.
        auto records = Drawn(sheet, band);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, Record::Rop) << records[0].ToString();
        EXPECT_EQ(records[0].rop, 0xF0);
        EXPECT_EQ(records[1].kind, Record::SliceLine) << records[1].ToString();
        EXPECT_EQ(records[1].y, band == 0 ? 10 : band * 104);  // each band starts where the line enters it
    }
}

TEST(SliceLines, VerticalLineIsCutIntoOneLinePerBand) {
    Sheet sheet(600, 104);
    PolylineSet set(&sheet.host);
    AddLine(set, {{40, 300}, {40, 20}});
    BRUSHOBJ pen = BlackPen();
    ASSERT_TRUE(StrokePolylines(sheet.ctx, &set, nullptr, &pen, 0xF0));
    // First and last row of the piece in each band, both included: 84 + 104 + 93 rows make the 281
    // dots expected below, so no row at a border is lost.
    const LONG expect[3][2] = {{20, 103}, {104, 207}, {208, 300}};
    for (LONG band = 0; band < 3; ++band) {
        std::vector<Record> lines;
        for (auto& r : sheet.bands.Records(band))
            if (r.kind == Record::Line) lines.push_back(r);
        ASSERT_EQ(lines.size(), 1u) << band;
        EXPECT_EQ(lines[0].x, 40);
        EXPECT_EQ(lines[0].x2, 40);
        EXPECT_EQ(lines[0].y, expect[band][1]);  // drawn from the start point's end
        EXPECT_EQ(lines[0].y2, expect[band][0]);
    }
    Dots dots = sheet.Render();
    EXPECT_EQ(dots.size(), 281u);
}

TEST(SliceLines, PlacementOffsetsMoveSlicesWithTheLine) {
    Sheet placed(600, 104), plain(600, 104);
    placed.bands.flags = RPL_PLACE_X | RPL_PLACE_Y;
    // Row 10 becomes row 160, which moves the start from band 0 to band 1. The slices therefore
    // have to be cut at the borders of the sheet after the offset is added, not at those of the
    // unplaced line.
    placed.bands.xOffset = 30, placed.bands.yOffset = 150;
    // Both contexts get the same page, so cutting at the page cannot make the two drawings differ.
    plain.ctx.rclPage = placed.ctx.rclPage = {0, 0, 900, 400};
    const Dots a = StrokeAndRender(placed, {{5, 10}, {200, 200}});
    const Dots b = StrokeAndRender(plain, {{35, 160}, {230, 350}});
    EXPECT_EQ(a, b);
}

TEST(LineStyles, DashesAndGapsComeFromStyleUnits) {
    Sheet sheet(600, 104);
    PolylineSet solid(&sheet.host), dashed(&sheet.host);
    AddLine(solid, {{0, 50}, {500, 50}});
    // At 600 dpi a style unit comes out as 24 dots, so 3 on and 1 off make a cycle of 96.
    drawtest::Style style(3, 1);
    ASSERT_TRUE(ApplyLineStyle(sheet.ctx, solid, &style.la, FALSE, &dashed));
    BRUSHOBJ pen = BlackPen();
    ASSERT_TRUE(StrokePolylines(sheet.ctx, &dashed, nullptr, &pen, 0xF0));
    const Dots dots = sheet.Render();
    // 72 dots on, 24 off, from the line's start; the end dot belongs to no dash.
    for (LONG x = 0; x < 500; ++x) EXPECT_EQ(dots.count({x, 50}) == 1, (x % 96) < 72) << x;
    // 500 dots hold five cycles of 96 and 20 dots of a sixth dash. The count also catches a stray
    // dot at x = 500, which the loop above doesn't reach.
    EXPECT_EQ(dots.size(), size_t(5 * 72 + 20));
}

TEST(LineStyles, StyleCarriesAcrossSegmentsAndStartsAtClipOffsets) {
    Sheet sheet(300, 208);
    PolylineSet path(&sheet.host), dashed(&sheet.host);
    AddLine(path, {{0, 10}, {30, 10}, {30, 50}});
    path.pStyleOffsets[0] = 12;  // 12 dots into the cycle: 12 dots of dash left
    drawtest::Style style(2, 2);  // 24 on, 24 off at 300 dpi
    ASSERT_TRUE(ApplyLineStyle(sheet.ctx, path, &style.la, TRUE, &dashed));
    std::vector<std::array<LONG, 4>> got;
    // The points of the subpaths lie one after another in pPoints, so `start` adds up the lengths
    // of the subpaths before. Each dash is read as two points.
    for (DWORD s = 0, start = 0; s < dashed.cSubpaths; start += dashed.pLengths[s], ++s)
        got.push_back({dashed.pPoints[start].x, dashed.pPoints[start].y, dashed.pPoints[start + 1].x,
                       dashed.pPoints[start + 1].y});
    // The 12 dots left of the dash cover x = 0 to 11. The gap of 24 takes 18 dots up to x = 29 and
    // 6 more from the corner at y = 10 to 15, so the next dash runs from y = 16 to 39. The
    // following gap outlasts the path.
    const std::vector<std::array<LONG, 4>> want = {{0, 10, 11, 10}, {30, 16, 30, 39}};
    EXPECT_EQ(got, want);
}

TEST(TurnedSheet, PageLinesAreTurnedAQuarterOnTheSheet) {
    Sheet sheet(600, 104, 400, 300);
    sheet.ctx.bSheetLandscape = TRUE;
    sheet.ctx.lOutputCy = 300;
    sheet.ctx.rclPage = {0, 0, 300, 400};  // the page as the application sees it
    const Dots dots = StrokeAndRender(sheet, {{10, 20}, {110, 20}});
    Dots want;
    // Page x becomes the sheet row counted from the bottom and page y the sheet column. The level
    // line turns into column 20, rows 189 to 289, and so also crosses the band border at 208.
    for (LONG x = 10; x <= 110; ++x) want.insert({20, 300 - 1 - x});
    EXPECT_EQ(dots, want);
}

TEST(FillRectAndFrame, RectangleIsCutIntoOneRectRecordPerBand) {
    Sheet sheet(600, 104);
    BRUSHOBJ black{0, nullptr, 0};
    ASSERT_TRUE(FillRectAndFrame(sheet.ctx, {10, 50, 110, 250}, nullptr, nullptr, &black, 0xF0));
    // Top and exclusive bottom of each part: heights 54, 104 and 42 add up to the 200 rows of the
    // rectangle.
    const LONG rows[3][2] = {{50, 104}, {104, 208}, {208, 250}};
    for (LONG band = 0; band < 3; ++band) {
        auto records = Drawn(sheet, band);
        ASSERT_EQ(records.size(), 2u) << band;  // ROP, rectangle
        EXPECT_EQ(records[0].kind, Record::Rop);
        EXPECT_EQ(records[1].kind, Record::Rect);
        EXPECT_EQ(records[1].x, 10);
        EXPECT_EQ(records[1].w, 100);
        EXPECT_EQ(records[1].y, rows[band][0]);
        EXPECT_EQ(records[1].h, rows[band][1] - rows[band][0]);
    }
    EXPECT_EQ(sheet.Render(), drawtest::RectDots({10, 50, 110, 250}));
}

TEST(FillRectAndFrame, OneRowIsASpanAndClipAndPageCut) {
    Sheet sheet(600, 104);
    BRUSHOBJ black{0, nullptr, 0};
    ASSERT_TRUE(FillRectAndFrame(sheet.ctx, {10, 60, 110, 61}, nullptr, nullptr, &black, 0xF0));
    auto records = Drawn(sheet, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, Record::Span);

    Sheet clipped(600, 104);
    const RECTL clip{50, 0, 2000, 80};
    ASSERT_TRUE(FillRectAndFrame(clipped.ctx, {10, 60, 1500, 100}, &clip, nullptr, &black, 0xF0));
    // Right edge: the page's right (exclusive) is its width.
    EXPECT_EQ(clipped.Render(), drawtest::RectDots({50, 60, 1000, 80}));

    Sheet outside(600, 104);
    // With neither a frame nor a fill brush there is nothing to draw. That counts as success, as
    // does the next rectangle, which lies wholly to the right of the page.
    ASSERT_TRUE(FillRectAndFrame(outside.ctx, {10, 60, 110, 100}, &clip, nullptr, nullptr, 0xF0));
    const RECTL far{3000, 0, 4000, 10};
    ASSERT_TRUE(FillRectAndFrame(outside.ctx, far, nullptr, nullptr, &black, 0xF0));
    EXPECT_TRUE(outside.bands.UsedBands().empty());
}

// On a landscape-used sheet the frame lies on the edge rows and columns of
// the filled rectangle, as it does on a portrait sheet.
TEST(FillRectAndFrame, FrameMatchesTheFillOnBothSheetOrientations) {
    for (BOOL landscape : {FALSE, TRUE}) {
        Sheet fill(600, 104, 400, 300), frame(600, 104, 400, 300);
        for (Sheet* s : {&fill, &frame}) {
            s->ctx.bSheetLandscape = landscape;
            s->ctx.rclPage = landscape ? RECTL{0, 0, 300, 400} : RECTL{0, 0, 400, 300};
        }
        BRUSHOBJ black{0, nullptr, 0};
        const RECTL r{20, 30, 120, 90};
        ASSERT_TRUE(FillRectAndFrame(fill.ctx, r, nullptr, nullptr, &black, 0xF0));
        // The brush in the fourth place draws the frame; the null in the fifth leaves the inside
        // unfilled.
        ASSERT_TRUE(FillRectAndFrame(frame.ctx, r, nullptr, &black, nullptr, 0xF0));
        const Dots filled = fill.Render(), framed = frame.Render();
        Dots edge;
        for (const auto& d : filled) {
            // A filled dot is on the edge when one of its four neighbours is not filled. Working
            // from the printed dots gives the expected frame without repeating here how the
            // rectangle is turned.
            const bool border = !filled.count({d.first - 1, d.second}) || !filled.count({d.first + 1, d.second}) ||
                                !filled.count({d.first, d.second - 1}) || !filled.count({d.first, d.second + 1});
            if (border) edge.insert(d);
        }
        EXPECT_EQ(framed, edge) << (landscape ? "landscape" : "portrait");
        // Keeps two empty drawings from passing as a match: columns 20 to 119 by rows 30 to 89 are
        // 6000 dots in either orientation.
        EXPECT_EQ(filled.size(), 100u * 60u);
    }
}

TEST(StrokePolylines, NothingWithoutASheetOrAfterOutOfMemory) {
    Sheet sheet;
    PolylineSet set(&sheet.host);
    AddLine(set, {{0, 0}, {10, 10}});
    BRUSHOBJ pen = BlackPen();
    DRAW_CONTEXT noSheet = sheet.ctx;
    noSheet.bands = nullptr;
    EXPECT_FALSE(StrokePolylines(noSheet, &set, nullptr, &pen, 0xF0));
    // Set after the points are in, so the failure has to come from the stroking and not from
    // AddLine.
    sheet.host.outOfMemory = true;
    EXPECT_FALSE(StrokePolylines(sheet.ctx, &set, nullptr, &pen, 0xF0));
    EXPECT_TRUE(sheet.bands.UsedBands().empty());
}

TEST(PolylineSet, GrowsBy63AndFailsCleanlyWhenMemoryRunsOut) {
    dltest::FakeHost host;
    {
        // The inner scope destroys the set before the live heap blocks are counted, which shows
        // that its destructor gives back what growing took.
        PolylineSet set(&host);
        for (LONG i = 0; i < 1000; ++i) {
            if (i % 7 == 0) {
                ASSERT_TRUE(set.BeginSubpath(i));
            }
            ASSERT_TRUE(set.AddPoint(i, -i));
        }
        EXPECT_EQ(set.cPoints, 1000u);
        // A subpath begins at 0, 7, 14 and so on to 994 = 142 * 7, which makes 143; the last one
        // holds the style offset 994.
        EXPECT_EQ(set.cSubpaths, 143u);
        EXPECT_EQ(set.pPoints[999].y, -999);
        EXPECT_EQ(set.pStyleOffsets[142], 994);
    }
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
    // The set's own room takes the first points without the heap; the
    // point past it needs the heap and fails, and the set stays failed.
    PolylineSet failing(&host);
    for (DWORD i = 0; i < PolylineSet::kInlinePoints; ++i) ASSERT_TRUE(failing.AddPoint(LONG(i), 1));
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
    host.FailAllHeap(true);
    EXPECT_FALSE(failing.AddPoint(1, 1));
    host.FailAllHeap(false);
    // The heap works again here, yet the set still refuses: a set that has lost a point must not
    // later pass for a complete one.
    EXPECT_FALSE(failing.AddPoint(1, 1));  // stays failed
    EXPECT_EQ(failing.cPoints, PolylineSet::kInlinePoints);
}

}  // namespace
