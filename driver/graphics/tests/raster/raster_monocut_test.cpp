// 1-bit bitmaps cut into the bands: inline records against resources,
// bit offsets, turned bitmaps, columns of dots, clipping and failures, each
// checked on the sheet the renderer paints.
#include <algorithm>
#include <cstring>
#include <random>

#include "bitmap_rows.h"
#include "lines.h"

#include "raster_fixture.h"

using namespace rastertest;
using Kind = dltest::Record::Kind;

namespace {

// MaskRow clears every bit of a row outside [k, k + width) and keeps the
// rest, for every offset, width and row length (it skips the bytes between).
TEST(MaskRow, KeepsExactlyTheBitsOfThePart) {
    for (DWORD stride : {1u, 2u, 4u, 12u}) {
        for (DWORD k = 0; k < 8; ++k) {
            for (DWORD width = 0; k + width <= stride * 8; ++width) {
                std::vector<BYTE> row(stride + 1, 0xFF);
                raster::MaskRow(row.data(), stride, k, width);
                for (DWORD bit = 0; bit < stride * 8; ++bit) {
                    const bool kept = (row[bit / 8] >> (7 - bit % 8)) & 1;
                    ASSERT_EQ(kept, bit >= k && bit < k + width) << stride << " " << k << " " << width << " " << bit;
                }
                ASSERT_EQ(row[stride], 0xFF) << "wrote past the row";
            }
        }
    }
}

// A source whose set bits are white, as the engine hands black-and-white
// bitmaps over; filled at random.
MonoBitmap RandomMono(LONG cx, LONG cy, unsigned seed) {
    MonoBitmap m(cx, cy);
    std::mt19937 rng(seed);
    for (LONG y = 0; y < cy; ++y)
        for (LONG x = 0; x < cx; ++x) m.Set(x, y, rng() & 1);
    return m;
}

// What a page-relative cut draws: ink where the source bit is clear, at the
// page position (upright) or turned onto the sheet.
Image Expected(const SheetSpec& s, const MonoBitmap& m, RECTL part, POINTL src) {
    Image img(s.lOutputCx + 1, s.wPageRows);
    for (LONG y = part.top; y < part.bottom; ++y)
        for (LONG x = part.left; x < part.right; ++x) {
            const LONG sx = src.x + x - part.left, sy = src.y + y - part.top;
            if (sx < 0 || sy < 0 || sx >= m.cx || sy >= m.cy || x < 0 || y < 0 || x >= s.lPageCx || y >= s.lPageCy)
                continue;
            if (m.Get(sx, sy)) continue;
            if (s.bSheetLandscape)
                img.Set(y, s.lOutputCy - 1 - x);
            else
                img.Set(x, y);
        }
    return img;
}

// What a cut that is not page-relative draws (glyphs): ink where the
// source bit is set, upright.
Image ExpectedInk(const SheetSpec& s, const MonoBitmap& m, RECTL part, POINTL src, Image img) {
    for (LONG y = part.top; y < part.bottom; ++y)
        for (LONG x = part.left; x < part.right; ++x) {
            const LONG sx = src.x + x - part.left, sy = src.y + y - part.top;
            if (sx < 0 || sy < 0 || sx >= m.cx || sy >= m.cy || x < 0 || y < 0 || x >= s.lPageCx || y >= s.lPageCy)
                continue;
            if (m.Get(sx, sy)) img.Set(x, y);
        }
    return img;
}

}  // namespace

// Rows of one or two 32-bit words (most glyphs) are cut a word at a time:
// every source bit offset, every width up to 64 and sources that end
// before the row's last word, against the dots the source holds.
TEST(CutMonoPart, OneAndTwoWordRowsAtEveryOffsetAndWidth) {
    for (LONG sx = 0; sx < 16; ++sx) {
        SCOPED_TRACE(sx);
        SheetSpec s = Sheet(400, 700);
        FakeBands bands(s);
        RasterBrush brush(RPL_PATTERN_BLACK);
        Image want(s.lOutputCx + 1, s.wPageRows);
        for (LONG w = 1; w <= 64; ++w) {
            const LONG cx = sx + w + (w % 3 == 0 ? 0 : 9);  // a third end with the part
            MonoBitmap m = RandomMono(cx, 5, static_cast<unsigned>(sx * 100 + w));
            const RECTL part{(w * 7) % 41, 10 * w, (w * 7) % 41 + w, 10 * w + 4};
            const POINTL src{sx, w % 2};
            ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, src, brush, 0xCC, FALSE));
            want = ExpectedInk(s, m, part, src, want);
        }
        Image got = bands.Render();
        EXPECT_GT(want.Ink(), 0);
        EXPECT_TRUE(got == want) << got.Diff(want);
        // The records carry no bit outside the part: the job stream holds
        // the rows as they are.
        size_t bitmaps = 0;
        for (const dltest::Record& r : bands.AllRecords()) {
            if (r.kind != Kind::Bitmap) continue;
            ++bitmaps;
            const size_t stride = r.data.size() / static_cast<size_t>(r.h);
            for (size_t i = 0; i < r.data.size(); ++i)
                for (int bit = 0; bit < 8; ++bit) {
                    const LONG at = static_cast<LONG>(8 * (i % stride)) + bit;
                    if (at < r.k || at >= r.k + r.w) {
                        ASSERT_EQ((r.data[i] >> (7 - bit)) & 1, 0) << r.ToString() << " byte " << i << " bit " << bit;
                    }
                }
        }
        EXPECT_GE(bitmaps, 64u);  // one more where a part crosses a band border
    }
}

TEST(CutMonoPart, InlineOrResourceBySizeAndBandSpan) {
    struct Case {
        LONG w, h, top;
        BOOL pageRelative;
        size_t inlineRecords, resources;
    };
    const Case cases[] = {
        {20, 500, 0, TRUE, 5, 0},     // narrower than 33 dots: inline, one record per band
        {20, 500, 50, TRUE, 6, 0},    // the same lower down spans six bands
        {100, 500, 0, TRUE, 0, 5},    // wide and tall: a resource per band
        {100, 1, 0, TRUE, 1, 0},      // one row is always inline
        {100, 150, 0, FALSE, 2, 0},   // glyph bitmaps over at most two bands stay inline
        {100, 250, 0, FALSE, 0, 3},   // but not over three
        {33, 200, 0, TRUE, 0, 2},     // 33 dots is wide enough for resources
    };
    for (const Case& c : cases) {
        SheetSpec s = Sheet(400, 700);
        FakeBands bands(s);
        MonoBitmap m(c.w, c.h);
        RasterBrush brush(RPL_PATTERN_BLACK);
        RECTL part{10, c.top, 10 + c.w, c.top + c.h};
        ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, {0, 0}, brush, 0xCC, c.pageRelative));
        EXPECT_EQ(bands.CountKind(Kind::Bitmap), c.inlineRecords) << c.w << "x" << c.h << " at " << c.top;
        EXPECT_EQ(bands.CountKind(Kind::BitmapCur), c.resources) << c.w << "x" << c.h << " at " << c.top;
        EXPECT_EQ(bands.resources.size(), c.resources);
    }
}

TEST(CutMonoPart, PixelsLandWhereThePageSaysAtEveryBitOffset) {
    struct Case {
        LONG w, h;
        RECTL part;
        POINTL src;
    };
    const Case cases[] = {
        {64, 40, {5, 3, 45, 33}, {3, 2}},         // source x at bit 3 of its byte
        {64, 40, {16, 100, 56, 140}, {7, 0}},     // across a band border
        {200, 300, {31, 0, 231, 300}, {0, 0}},    // resource mode over three bands
        {50, 20, {-10, -5, 40, 15}, {0, 0}},      // cut at the page's left and top edges
        {50, 20, {370, 690, 420, 710}, {0, 0}},   // and at its right and bottom
        {40, 1, {9, 207, 49, 208}, {5, 0}},       // one row on the last row of a band
    };
    for (const Case& c : cases) {
        SheetSpec s = Sheet(400, 700);
        FakeBands bands(s);
        MonoBitmap m = RandomMono(c.w, c.h, static_cast<unsigned>(c.part.left * 7 + c.part.top));
        RasterBrush brush(RPL_PATTERN_BLACK);
        ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), c.part, c.src, brush, 0xCC, TRUE));
        Image got = bands.Render();
        Image want = Expected(s, m, c.part, c.src);
        EXPECT_GT(want.Ink(), 0);
        EXPECT_TRUE(got == want) << got.Diff(want);
    }
}

TEST(CutMonoPart, FirstDotAtTheTargetLeftWhenTheSourceStartsAtBit3) {
    SheetSpec s = Sheet(200, 100);
    FakeBands bands(s);
    MonoBitmap m(16, 1);
    for (LONG x = 0; x < 16; ++x) m.Set(x, 0, x != 3);  // only source column 3 is black
    RasterBrush brush(RPL_PATTERN_BLACK);
    ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), {50, 10, 60, 11}, {3, 0}, brush, 0xCC, TRUE));
    auto records = bands.AllRecords();
    auto bitmap = std::find_if(records.begin(), records.end(), [](auto& r) { return r.kind == Kind::Bitmap; });
    ASSERT_NE(bitmap, records.end());
    EXPECT_EQ(bitmap->k, 3);
    EXPECT_EQ(bitmap->x, 47);  // target left minus the bit offset
    Image img = bands.Render();
    EXPECT_EQ(img.Ink(), 1);
    EXPECT_TRUE(img.Get(50, 10));
}

TEST(CutMonoPart, TurnedOnALandscapeSheet) {
    // A 16 x 8 page bitmap becomes 8 dots wide and 16 rows high; its first
    // row is the source's rightmost column.
    SheetSpec s = Sheet(300, 500, 600, TRUE);
    FakeBands bands(s);
    MonoBitmap m = RandomMono(16, 8, 5);
    RasterBrush brush(RPL_PATTERN_BLACK);
    const RECTL part{100, 40, 116, 48};
    ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, {0, 0}, brush, 0xCC, TRUE));
    auto records = bands.AllRecords();
    auto bitmap = std::find_if(records.begin(), records.end(), [](auto& r) { return r.kind == Kind::Bitmap; });
    ASSERT_NE(bitmap, records.end());
    EXPECT_EQ(bitmap->w, 8);
    EXPECT_EQ(bitmap->h, 16);
    EXPECT_EQ(bitmap->x, 40);
    EXPECT_EQ(bitmap->y, s.lOutputCy - 116);
    Image got = bands.Render();
    Image want = Expected(s, m, part, {0, 0});
    EXPECT_GT(want.Ink(), 20);
    EXPECT_TRUE(got == want) << got.Diff(want);

    // Wide turned bitmaps go through resources, across bands, at any offset.
    for (POINTL src : {POINTL{0, 0}, POINTL{5, 3}}) {
        FakeBands wide(s);
        MonoBitmap big = RandomMono(230, 70, 9);
        const RECTL p{30, 60, 250, 127};
        ASSERT_TRUE(CutMonoPart(wide.ctx, big.Source(), p, src, brush, 0xCC, TRUE));
        EXPECT_GT(wide.resources.size(), 1u);
        Image g = wide.Render();
        Image w = Expected(s, big, p, src);
        EXPECT_TRUE(g == w) << g.Diff(w);
    }
}

TEST(CutMonoPart, OneRowCopyOnALandscapeSheetIsAColumnOfDots) {
    SheetSpec s = Sheet(300, 500, 600, TRUE);
    FakeBands bands(s);
    MonoBitmap m = RandomMono(300, 1, 11);
    RasterBrush brush(RPL_PATTERN_BLACK);
    const RECTL part{150, 20, 450, 21};  // sheet rows 348 up to 55: four bands
    ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, {6, 0}, brush, 0xCC, TRUE));
    EXPECT_EQ(bands.CountKind(Kind::Bitmap), 0u);
    EXPECT_EQ(bands.CountKind(Kind::BitmapColumn), 4u);
    Image got = bands.Render();
    Image want = Expected(s, m, part, {6, 0});
    EXPECT_TRUE(got == want) << got.Diff(want);

    // Another raster operation keeps the turned bitmap.
    FakeBands other(s);
    ASSERT_TRUE(CutMonoPart(other.ctx, m.Source(), part, {6, 0}, brush, 0x88, TRUE));
    EXPECT_EQ(other.CountKind(Kind::BitmapColumn), 0u);
}

TEST(CutMonoBitmap, ClipRectanglesCutThePart) {
    SheetSpec s = Sheet(400, 300);
    FakeBands bands(s);
    MonoBitmap m = RandomMono(100, 100, 3);
    RasterBrush brush(RPL_PATTERN_BLACK);
    CLIPOBJ clip = RectClip({30, 40, 70, 200});
    ASSERT_TRUE(CutMonoBitmap(bands.ctx, m.Source(), &clip, {20, 20, 120, 120}, {0, 0}, brush, 0xCC, TRUE));
    Image got = bands.Render();
    Image want = Expected(s, m, {30, 40, 70, 120}, {10, 20});
    EXPECT_TRUE(got == want) << got.Diff(want);

    CLIPOBJ odd{};
    odd.iDComplexity = 7;
    EXPECT_FALSE(CutMonoBitmap(bands.ctx, m.Source(), &odd, {20, 20, 120, 120}, {0, 0}, brush, 0xCC, TRUE));
}

TEST(CutMonoPart, OffThePageDrawsNothingAndSucceeds) {
    SheetSpec s = Sheet(400, 300);
    FakeBands bands(s);
    MonoBitmap m(50, 50);
    RasterBrush brush(RPL_PATTERN_BLACK);
    for (RECTL part : {RECTL{-60, 10, -10, 60}, RECTL{10, -60, 60, -10}, RECTL{500, 10, 550, 60}, RECTL{10, 400, 60, 450}})
        EXPECT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, {0, 0}, brush, 0xCC, TRUE));
    EXPECT_TRUE(bands.AllRecords().empty());
    // A source point outside the bitmap reads nothing outside it.
    EXPECT_TRUE(CutMonoPart(bands.ctx, m.Source(), {0, 0, 50, 50}, {60, 0}, brush, 0xCC, TRUE));
    EXPECT_TRUE(bands.AllRecords().empty());
}

TEST(CutMonoPart, BrushFetchedAgainAfterAFlush) {
    struct Refetching : RasterBrush {
        using RasterBrush::RasterBrush;
        WORD Refresh() override { return ++fetches, WORD(500 + fetches); }
        int fetches = 0;
    };
    SheetSpec s = Sheet(400, 700);
    FakeBands bands(s);
    bands.flushEvery = 2;
    MonoBitmap m(100, 500);
    Refetching brush(300);
    ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), {0, 0, 100, 500}, {0, 0}, brush, 0xB8, TRUE));
    EXPECT_EQ(brush.fetches, bands.flushes);
    EXPECT_GT(brush.fetches, 0);
    // Every band selects the brush that was current when it was drawn.
    std::vector<DWORD> ids;
    for (auto& r : bands.AllRecords())
        if (r.kind == Kind::RopSelect || r.kind == Kind::Select) ids.push_back(r.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 300u), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), DWORD(500 + brush.fetches)), ids.end());
}

// Small glyphs cut inline into one band until its block has filled several
// times: whatever room a block has left (also room for the rows but not for
// their record with them), every glyph row is recorded, in a fresh block
// when needed, and nothing runs out of memory.
TEST(CutMonoPart, InlineRowsFillBlocksToTheEndWithoutFailing) {
    SheetSpec s = Sheet(400, 104, 600);
    FakeBands bands(s);
    MonoBitmap m(24, 4);  // all ink
    RasterBrush brush(RPL_PATTERN_BLACK);
    Image expected(s.lOutputCx + 1, s.wPageRows);
    for (int i = 0; i < 12000; ++i) {
        const LONG w = 8 + i % 17, h = 1 + i % 4;
        const LONG x = (i * 37) % (400 - w), y = (i * 13) % (104 - h);
        const RECTL part{x, y, x + w, y + h};
        ASSERT_TRUE(CutMonoPart(bands.ctx, m.Source(), part, {0, 0}, brush, 0xCC, FALSE)) << "glyph " << i;
        for (LONG yy = part.top; yy < part.bottom; ++yy)
            for (LONG xx = part.left; xx < part.right; ++xx) expected.Set(xx, yy);
    }
    EXPECT_FALSE(bands.host.outOfMemory);
    EXPECT_GE(bands.renewed[0].size(), 3u);
    // Every row of every glyph is in some block (the glyphs are all ink).
    Image recorded(s.lOutputCx + 1, s.wPageRows);
    for (const auto& r : bands.AllRecords())
        if (r.kind == Kind::Bitmap)
            for (LONG yy = r.y; yy < r.y + r.h; ++yy)
                for (LONG xx = r.x + r.k; xx < r.x + r.k + r.w; ++xx) recorded.Set(xx, yy);
    EXPECT_TRUE(recorded == expected) << recorded.Diff(expected);
}

TEST(CutMonoPart, AllocationFailureAnswersFalse) {
    for (int n = 1; n < 12; ++n) {
        SheetSpec s = Sheet(400, 700, 600, n % 2 == 0);
        FakeBands bands(s);
        MonoBitmap m = RandomMono(100, 300, 1);
        RasterBrush brush(RPL_PATTERN_BLACK);
        bands.host.FailHeapAt(n);
        BOOL ok = CutMonoPart(bands.ctx, m.Source(), {0, 0, 100, 300}, {0, 0}, brush, 0xCC, TRUE);
        if (!ok) {
            EXPECT_TRUE(bands.host.outOfMemory) << n;
        }
    }
}

TEST(TransposeColumns, EachBitOfTheColumnBecomesARow) {
    // Rows of one byte: bit 0 (the rightmost dot) first.
    const BYTE column[10] = {0x01, 0x01, 0x00, 0x80, 0x81, 0xFF, 0x00, 0x00, 0x01, 0x80};
    BYTE out[8 * 2];
    TransposeColumns(out, 2, column, 1, 10);
    EXPECT_EQ(out[0], 0xCC);  // bit 0 of rows 0-7: rows 0, 1, 4 and 5
    EXPECT_EQ(out[1], 0x80);  // row 8
    EXPECT_EQ(out[7 * 2], 0x1C);  // bit 7 of rows 3, 4, 5
    EXPECT_EQ(out[7 * 2 + 1], 0x40);  // row 9
    EXPECT_EQ(out[3 * 2], 0x04);  // bit 3: row 5 only
}

// The band rows read once give what asking the band target each time gives:
// the band of every row (rows above the sheet round down), each band's
// first row and the rows the sheet holds, with and without a placement
// offset, for band heights that divide the sheet and that leave a short
// last band.
TEST(BandRows, GiveWhatTheBandTargetGives) {
    struct Case {
        WORD bandHeight, pageRows, placeFlags;
        SHORT yOffset;
    };
    const Case cases[] = {
        {104, 700, 0, 0},           {104, 700, RPL_PLACE_Y, 37},  {104, 700, RPL_PLACE_Y, -37},
        {104, 700, RPL_PLACE_X, 50}, {128, 256, RPL_PLACE_X | RPL_PLACE_Y, 128}, {1, 9, RPL_PLACE_Y, 3},
        {7, 50, RPL_PLACE_Y, -200},
    };
    for (const Case& c : cases) {
        SheetSpec s = Sheet(400, 700);
        s.wBandHeight = c.bandHeight;
        s.wPageRows = c.pageRows;
        s.wPlaceFlags = c.placeFlags;
        s.sYOffset = c.yOffset;
        FakeBands target(s);
        const BandRows rows(target);
        LONG top, bottom;
        SheetRows(target, top, bottom);
        EXPECT_EQ(rows.top, top) << c.bandHeight << " " << c.yOffset;
        EXPECT_EQ(rows.bottom, bottom) << c.bandHeight << " " << c.yOffset;
        EXPECT_EQ(rows.count, target.BandCount());
        for (LONG row = top - 3 * c.bandHeight - 5; row < bottom + 3 * c.bandHeight + 5; ++row)
            ASSERT_EQ(rows.BandOf(row), BandOfRow(target, row)) << c.bandHeight << " " << c.yOffset << " row " << row;
        for (LONG band = -3; band <= rows.count + 3; ++band)
            ASSERT_EQ(rows.FirstRow(band), BandFirstRow(target, band)) << c.bandHeight << " band " << band;
    }
}

// Rows taken several at a time and filled in place record the bytes that
// rows taken one by one record: inline records and resources, rows above
// and below the sheet's bands dropped, blocks that fill on the way and
// flushes that fetch the brush again.
TEST(RowEmitter, RowsTakenAtOnceRecordWhatSingleRowsRecord) {
    struct Case {
        BYTE k;
        LONG w, top, rows;
        BOOL resource;
        int flushEvery;
        bool whole = false;  // rows taken to be written whole: not zeroed first
    };
    const Case cases[] = {
        {0, 20, 0, 700, FALSE, 0},       {3, 45, -30, 400, FALSE, 0},     {7, 100, 500, 300, FALSE, 0},
        {0, 100, -10, 720, TRUE, 0},     {5, 64, 90, 200, TRUE, 2},       {0, 1, 103, 2, FALSE, 0},
        {0, 20, 0, 700, FALSE, 0, true}, {3, 45, -30, 400, FALSE, 0, true}, {5, 64, 90, 200, TRUE, 2, true},
        {0, 32, 650, 200, FALSE, 3, true},
    };
    for (const Case& c : cases) {
        SheetSpec s = Sheet(400, 700);
        FakeBands single(s), taken(s);
        single.flushEvery = taken.flushEvery = c.flushEvery;
        RasterBrush brushA(RPL_PATTERN_BLACK), brushB(RPL_PATTERN_BLACK);
        std::mt19937 rng(c.w);
        // Many bitmaps, so blocks fill and are renewed part way.
        for (int round = 0; round < 6; ++round) {
            const LONG x = 7 * round;
            raster::RowEmitter a(single.ctx, brushA, 0xCC, c.k, c.w, c.resource);
            raster::RowEmitter b(taken.ctx, brushB, 0xCC, c.k, c.w, c.resource);
            const DWORD stride = a.stride;
            ASSERT_EQ(b.stride, stride);
            Bytes all(static_cast<size_t>(c.rows) * stride);
            for (BYTE& v : all) v = static_cast<BYTE>(rng());
            a.Begin(x, c.top, c.rows);
            b.Begin(x, c.top, c.rows);
            for (LONG i = 0; i < c.rows; ++i) {
                BYTE* row = a.Next();
                ASSERT_NE(row, nullptr);
                std::memcpy(row, &all[size_t(i) * stride], stride);
                ASSERT_TRUE(a.Commit());
            }
            for (LONG i = 0; i < c.rows;) {
                LONG n = std::min<LONG>(1 + static_cast<LONG>(rng() % 50), c.rows - i);
                const LONG asked = n;
                BYTE* rows = b.Take(n, c.whole);
                ASSERT_NE(rows, nullptr);
                ASSERT_GE(n, 1);
                ASSERT_LE(n, asked);
                const size_t bytes = static_cast<size_t>(n) * stride;
                if (!c.whole) {
                    ASSERT_TRUE(std::all_of(rows, rows + bytes, [](BYTE v) { return v == 0; })) << "handed out zeroed";
                }
                std::memcpy(rows, &all[size_t(i) * stride], bytes);
                i += n;
            }
        }
        EXPECT_EQ(taken.flushes, single.flushes);
        EXPECT_EQ(taken.Serialized(), single.Serialized())
            << "k " << int(c.k) << " width " << c.w << " rows " << c.top << " + " << c.rows << " whole " << c.whole;
    }
}
