/*
 * Draws small paths and clips onto an in-memory sheet and checks the fill, stroke, stroke-and-fill
 * and clip-paint calls in two ways: by the records left in the bands and by the dots those records
 * render to. Helpers build a path in fixed-point units, PathObj and ClipObj wrap paths and regions
 * as the objects the driver calls take, and the Sheet supplies the context and collects the
 * output. DRAW_STATE carries what one call leaves for the next, so a test that depends on call
 * order keeps one state across its calls. A FALSE result means the driver declined the job and the
 * engine has to draw it.
 */
#include <gtest/gtest.h>

#include "draw_test_util.h"
#include "engine.h"
#include "korv/printer_data.h"
#include "lines.h"
#include "paths.h"
#include "polygon.h"

namespace {

using drawtest::Dots;
using drawtest::Sheet;
using dltest::Record;
using gdi::Region;
using gdi::RegionOp;
using gdi::eng::ClipObj;
using gdi::eng::PathObj;
using gdi::eng::PathStore;

// A MIX holds the foreground mix in its low byte and the background mix in the next one. Setting
// both to the same value gives equal halves in the resulting rop4.
constexpr MIX kCopyPen = R2_COPYPEN | (R2_COPYPEN << 8);
constexpr MIX kXorPen = R2_XORPEN | (R2_XORPEN << 8);

// Path coordinates are 28.4 fixed point, sixteen units to a dot, so x = 10 becomes 160.
POINTFIX Fx(LONG x, LONG y) { return {x * 16, y * 16}; }

PathStore Polygon(std::initializer_list<POINTL> pts, bool close = true) {
    PathStore store;
    bool first = true;
    for (auto p : pts) {
        if (first)
            store.MoveTo(Fx(p.x, p.y)), first = false;
        else
            store.LineTo(Fx(p.x, p.y));
    }
    if (close) store.CloseFigure();
    return store;
}

// Joins the records band after band, so an index reflects drawing order only within one band.
// Comparing positions, as the triangle outline test does, needs a shape that stays inside a single
// band.
std::vector<Record> AllRecords(Sheet& sheet) {
    std::vector<Record> out;
    for (LONG band : sheet.bands.UsedBands())
        for (auto& r : sheet.bands.Records(band)) out.push_back(r);
    return out;
}

int Count(const std::vector<Record>& records, Record::Kind kind) {
    int n = 0;
    for (const auto& r : records) n += r.kind == kind;
    return n;
}

TEST(FillPath, RectanglePathBecomesRectangleRecords) {
    Sheet sheet;
    DRAW_STATE state;
    PathObj path(Polygon({{0, 0}, {100, 0}, {100, 50}, {0, 50}}), true);
    BRUSHOBJ black{0, nullptr, 0};
    ASSERT_TRUE(FillPathCall(sheet.ctx, state, path.get(), nullptr, &black, kCopyPen, FILL_ALTERNATE));
    // Copy pen maps to PATCOPY, 0xF0, and it appears twice because foreground and background mixes
    // are equal.
    EXPECT_EQ(state.dwCurrentRop4, 0xF0F0u);
    auto records = AllRecords(sheet);
    EXPECT_EQ(Count(records, Record::Rect), 1);
    EXPECT_EQ(Count(records, Record::Span), 0);
    EXPECT_EQ(sheet.Render(), drawtest::RectDots({0, 0, 100, 50}));
}

TEST(FillPath, ComplexClipAndRefusingFlagsLetTheEngineFallBack) {
    Sheet sheet;
    DRAW_STATE state;
    PathObj triangle(Polygon({{10, 10}, {90, 20}, {40, 80}}), true);
    PathObj square(Polygon({{10, 10}, {90, 10}, {90, 80}, {10, 80}}), true);
    BRUSHOBJ black{0, nullptr, 0};
    ClipObj complex;
    complex.Set(Region::Combine(Region::FromRect({0, 0, 50, 50}), Region::FromRect({60, 60, 100, 100}), RegionOp::Or),
                {0, 0, 100, 100});
    // Makes sure the two separate rectangles really gave a complex clip, so the refusal below is
    // tested for that reason.
    ASSERT_EQ(complex.get()->iDComplexity, DC_COMPLEX);
    EXPECT_FALSE(FillPathCall(sheet.ctx, state, triangle.get(), complex.get(), &black, kCopyPen, 0));

    sheet.ctx.dwAppFlags = APPFLAG_NO_FILL_UNCLIPPED;
    EXPECT_FALSE(FillPathCall(sheet.ctx, state, triangle.get(), nullptr, &black, kCopyPen, 0));
    EXPECT_TRUE(FillPathCall(sheet.ctx, state, square.get(), nullptr, &black, kCopyPen, 0));  // rectangles still go
    ClipObj rect;
    rect.Set(Region::FromRect({0, 0, 50, 50}), {0, 0, 100, 100});
    // Plain assignment drops the previous flag, so this refusal comes from the rectangular clip
    // alone.
    sheet.ctx.dwAppFlags = APPFLAG_NO_FILL_RECT_CLIP;
    EXPECT_FALSE(FillPathCall(sheet.ctx, state, triangle.get(), rect.get(), &black, kCopyPen, 0));
    EXPECT_EQ(sheet.Render(), drawtest::RectDots({10, 10, 90, 80}));
}

TEST(FillPath, PatcopyAfterPatinvertOnTheSameClipFillsBlack) {
    // Black is expected only when the flag is set and both fills use the same clip; the other rows
    // each remove one of these conditions.
    struct Case { DWORD flags; bool sameClip; bool black; } cases[] = {
        {APPFLAG_PATCOPY_AFTER_PATINVERT_BLACK, true, true},
        {APPFLAG_PATCOPY_AFTER_PATINVERT_BLACK, false, false},
        {0, true, false},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        sheet.ctx.dwAppFlags = c.flags;
        // A fresh state for each case keeps the clip and rop remembered from one case out of the
        // next.
        DRAW_STATE state;
        PathObj triangle(Polygon({{10, 10}, {90, 20}, {40, 80}}), true);
        BRUSHOBJ grey{0x808080, nullptr, 0};
        ClipObj a, b;
        // Both regions contain the whole triangle, so changing from one to the other changes the
        // clip but not which dots it lets through.
        a.Set(Region::FromRect({0, 0, 200, 200}), {10, 10, 90, 80});
        b.Set(Region::FromRect({0, 0, 150, 200}), {10, 10, 90, 80});
        // The XOR fill gives PATINVERT, the first half of the sequence the flag looks for; the
        // copy fill after it is the one being judged.
        ASSERT_TRUE(FillPathCall(sheet.ctx, state, triangle.get(), a.get(), &grey, kXorPen, 0));
        ASSERT_TRUE(FillPathCall(sheet.ctx, state, triangle.get(), c.sameClip ? a.get() : b.get(), &grey, kCopyPen, 0));
        EXPECT_EQ(state.bFillBlack, c.black);
        // The second fill's selection: black, or the grey's pattern resource.
        std::vector<Record> selects;
        for (auto& r : sheet.bands.Records(0))
            if (r.kind == Record::RopSelect || r.kind == Record::Select || r.kind == Record::Rop) selects.push_back(r);
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was selected.
        ASSERT_FALSE(selects.empty());
        const Record& last = selects.back();
        // The rop is PATCOPY in every case; only the pattern id tells black from grey.
        EXPECT_EQ(last.rop, 0xF0);
        if (c.black)
            EXPECT_EQ(last.id, 0x8140u) << last.ToString();
        else
            EXPECT_NE(last.id, 0x8140u) << last.ToString();
    }
}

TEST(StrokePath, RectangleFrameStyledLinesAndComplexClips) {
    BRUSHOBJ black{0, nullptr, 0};
    {
        Sheet sheet;
        DRAW_STATE state;
        PathObj square(Polygon({{10, 10}, {60, 10}, {60, 40}, {10, 40}}), false);
        ASSERT_TRUE(StrokePathCall(sheet.ctx, state, nullptr, square.get(), nullptr, &black, nullptr, kCopyPen));
        // The frame is the filled rectangle less its inside: 50 x 30 = 1500 dots minus 48 x 28 =
        // 1344 leaves a border of 156. Right and bottom are exclusive, so the far sides lie on
        // column 59 and row 39.
        Dots want = drawtest::RectDots({10, 10, 60, 40});
        for (LONG y = 11; y < 39; ++y)
            for (LONG x = 11; x < 59; ++x) want.erase({x, y});
        EXPECT_EQ(sheet.Render(), want);
    }
    {
        Sheet sheet;
        DRAW_STATE state;
        PathStore store;
        store.MoveTo(Fx(0, 20));
        store.LineTo(Fx(500, 20));
        PathObj line(store, false);
        drawtest::Style style(1, 1);
        ASSERT_TRUE(StrokePathCall(sheet.ctx, state, nullptr, line.get(), nullptr, &black, &style.la, kCopyPen));
        const Dots dots = sheet.Render();
        // Each style unit covers 24 dots: columns 0 to 23 are drawn, 24 to 47 are a gap, and 48
        // starts the next dash.
        for (LONG x = 0; x < 500; ++x) EXPECT_EQ(dots.count({x, 20}) == 1, (x / 24) % 2 == 0) << x;
    }
    {
        // A hole in the clip: the line's visible runs only.
        Sheet sheet;
        DRAW_STATE state;
        PathStore store;
        store.MoveTo(Fx(0, 30));
        store.LineTo(Fx(300, 30));
        store.MoveTo(Fx(0, 0));
        store.LineTo(Fx(200, 200));
        PathObj lines(store, false);
        ClipObj clip;
        // Cuts columns 50 to 99 out of the clip, so both lines must break there and resume at 100.
        const Region visible = Region::Combine(Region::FromRect({0, 0, 400, 400}), Region::FromRect({50, 0, 100, 400}),
                                               RegionOp::Diff);
        clip.Set(visible, {0, 0, 301, 201});
        ASSERT_EQ(clip.get()->iDComplexity, DC_COMPLEX);
        ASSERT_TRUE(StrokePathCall(sheet.ctx, state, nullptr, lines.get(), clip.get(), &black, nullptr, kCopyPen));
        Dots want;
        // The clip still admits column 300 and the point (200, 200), so their absence shows that a
        // line leaves out its end point.
        for (LONG x = 0; x < 300; ++x)
            if (x < 50 || x >= 100) want.insert({x, 30});
        for (LONG i = 0; i < 200; ++i)
            if (i < 50 || i >= 100) want.insert({i, i});
        EXPECT_EQ(sheet.Render(), want);
    }
}

TEST(StrokeAndFillPath, FillThenOutline) {
    BRUSHOBJ black{0, nullptr, 0}, white{0xFFFFFF, nullptr, 0};
    {
        // A black frame around a white square: one call, one rectangle and a frame.
        Sheet sheet;
        DRAW_STATE state;
        PathObj square(Polygon({{10, 10}, {60, 10}, {60, 40}, {10, 40}}), true);
        ASSERT_TRUE(StrokeAndFillPathCall(sheet.ctx, state, nullptr, square.get(), nullptr, &black, nullptr, &white,
                                          kCopyPen, FILL_ALTERNATE));
        auto records = AllRecords(sheet);
        EXPECT_EQ(Count(records, Record::Rect), 1);
        EXPECT_EQ(Count(records, Record::Line), 4);
    }
    {
        // A triangle: spans first, then its outline over them.
        Sheet sheet;
        DRAW_STATE state;
        PathObj triangle(Polygon({{10, 10}, {90, 20}, {40, 80}}), true);
        ASSERT_TRUE(StrokeAndFillPathCall(sheet.ctx, state, nullptr, triangle.get(), nullptr, &black, nullptr, &white,
                                          kCopyPen, FILL_ALTERNATE));
        auto records = AllRecords(sheet);
        // Starting firstLine at the record count marks it as not found, so only the first line
        // record can set it.
        size_t lastSpan = 0, firstLine = records.size();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].kind == Record::Span) lastSpan = i;
            if (records[i].kind == Record::Line && firstLine == records.size()) firstLine = i;
        }
        EXPECT_LT(lastSpan, firstLine);
        EXPECT_EQ(Count(records, Record::Line), 3);
        const Dots dots = sheet.Render();
        // Corners belong to the black outline; white filling leaves no dots in the rendered set.
        EXPECT_TRUE(dots.count({10, 10}) && dots.count({90, 20}) && dots.count({40, 80}));
        EXPECT_FALSE(dots.count({45, 35}));  // inside: white
    }
    {
        Sheet sheet;
        DRAW_STATE state;
        PathObj triangle(Polygon({{10, 10}, {90, 20}, {40, 80}}), true);
        ClipObj complex;
        complex.Set(Region::Combine(Region::FromRect({0, 0, 30, 30}), Region::FromRect({50, 50, 90, 90}), RegionOp::Or),
                    {10, 10, 91, 81});
        // Stroking alone accepts a complex clip, but the combined call is refused, as a fill is.
        EXPECT_FALSE(StrokeAndFillPathCall(sheet.ctx, state, nullptr, triangle.get(), complex.get(), &black, nullptr,
                                           &white, kCopyPen, 0));
    }
}

TEST(PaintCall, ClipRectanglesAreFilledOneByOne) {
    BRUSHOBJ black{0, nullptr, 0};
    DRAW_STATE state;
    {
        Sheet sheet;
        ClipObj rect;
        rect.Set(Region::FromRect({5, 6, 50, 60}), {0, 0, 500, 300});
        ASSERT_TRUE(PaintClip(sheet.ctx, state, rect.get(), &black, kCopyPen));
        EXPECT_EQ(sheet.Render(), drawtest::RectDots({5, 6, 50, 60}));
    }
    {
        // Twenty separate rectangles: more than one enumeration batch.
        Sheet sheet;
        Region region;
        Dots want;
        for (LONG i = 0; i < 20; ++i) {
            // The rectangles step diagonally with gaps between them, so the region cannot merge
            // them: i = 3 gives {60, 30, 70, 35}.
            const RECTL r{i * 20, i * 10, i * 20 + 10, i * 10 + 5};
            region = Region::Combine(region, Region::FromRect(r), RegionOp::Or);
            const Dots d = drawtest::RectDots(r);
            want.insert(d.begin(), d.end());
        }
        ClipObj complex;
        complex.Set(region, {0, 0, 1000, 400});
        ASSERT_TRUE(PaintClip(sheet.ctx, state, complex.get(), &black, kCopyPen));
        EXPECT_EQ(sheet.Render(), want);
    }
    {
        Sheet sheet;
        // Without a clip there is nothing to paint, which counts as success and leaves no band
        // used.
        EXPECT_TRUE(PaintClip(sheet.ctx, state, nullptr, &black, kCopyPen));
        EXPECT_TRUE(sheet.bands.UsedBands().empty());
        CLIPOBJ odd{};
        // The value lies between DC_RECT (1) and DC_COMPLEX (3) and names no known complexity, so
        // the call must fail.
        odd.iDComplexity = 2;
        EXPECT_FALSE(PaintClip(sheet.ctx, state, &odd, &black, kCopyPen));
    }
}

}  // namespace
