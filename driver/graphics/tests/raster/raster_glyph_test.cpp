// Glyph bitmaps: copies upright and turned, placement along a string, the
// text raster operation by colour, and glyphs cut at the sheet's edge.
#include <cstring>
#include <memory>
#include <random>

#include "raster_fixture.h"
#include "text.h"

using namespace rastertest;
using Kind = dltest::Record::Kind;

namespace {

// A glyph as the engine hands it: byte rows, most significant bit leftmost.
struct Glyph {
    std::vector<BYTE> storage;
    GLYPHBITS* gb;
    Glyph(LONG cx, LONG cy, const std::vector<std::string>& rows, POINTL origin = {0, 0}) {
        const LONG stride = (cx + 7) / 8;
        storage.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(1, size_t(stride) * cy), 0);
        gb = reinterpret_cast<GLYPHBITS*>(storage.data());
        gb->ptlOrigin = origin;
        gb->sizlBitmap = {cx, cy};
        for (LONG y = 0; y < cy; ++y)
            for (LONG x = 0; x < cx; ++x)
                if (rows[y][x] == '#') gb->aj[y * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
};

std::vector<std::string> CopyRows(const GlyphCopy& c) {
    std::vector<std::string> out;
    for (LONG y = 0; y < c.cy; ++y) {
        std::string row;
        for (LONG x = 0; x < c.cx; ++x) row += (c.pBits[y * c.stride + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(TextRop, ByTheBrushColour) {
    EXPECT_EQ(TextRop(0x000000), 0x88);
    EXPECT_EQ(TextRop(0xFFFFFF), 0xBB);
    EXPECT_EQ(TextRop(0x808080), 0xB8);
    EXPECT_EQ(TextRop(0x0000FF), 0xB8);
    EXPECT_EQ(TextRop(0xFFFFFFFF), 0xB8);  // a pattern brush
}

TEST(MakeGlyphCopy, UprightAndTurned) {
    Glyph g(3, 2, {"##.", "..#"});
    dltest::FakeHost host;
    {
        GlyphCopy c;
        ASSERT_TRUE(MakeGlyphCopy(&host, g.gb, FALSE, c));
        EXPECT_EQ(c.stride, 4u);
        EXPECT_EQ(CopyRows(c), (std::vector<std::string>{"##.", "..#"}));
        // Turned: row i, column k is the glyph's row k, column (width - 1 - i).
        GlyphCopy t;
        ASSERT_TRUE(MakeGlyphCopy(&host, g.gb, TRUE, t));
        EXPECT_EQ(t.cx, 2);
        EXPECT_EQ(t.cy, 3);
        EXPECT_EQ(CopyRows(t), (std::vector<std::string>{".#", "#.", "#."}));
    }
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
    // Pad bits the engine left set in its last byte are not ink.
    Glyph dirty(3, 1, {"#.."});
    dirty.gb->aj[0] |= 0x1F;
    GlyphCopy c;
    ASSERT_TRUE(MakeGlyphCopy(&host, dirty.gb, FALSE, c));
    EXPECT_EQ(CopyRows(c), (std::vector<std::string>{"#.."}));
    host.FailHeapAt(1);
    GlyphCopy failed;
    EXPECT_FALSE(MakeGlyphCopy(&host, g.gb, FALSE, failed));
    EXPECT_TRUE(host.outOfMemory);
}

TEST(GlyphPlacer, ByInkBoxOrOneAfterAnother) {
    SheetSpec s = Sheet(500, 700);
    Glyph a(6, 9, std::vector<std::string>(9, "......"), {1, -8});
    Glyph b(4, 9, std::vector<std::string>(9, "...."), {0, -8});
    const RECTL inkA{1, -8, 7, 1}, inkB{0, -8, 4, 1};
    GlyphPlacer byInk(FakeBands(s).ctx, 0);
    EXPECT_EQ(byInk.Place({100, 200}, *a.gb, inkA).x, 101);
    EXPECT_EQ(byInk.Place({100, 200}, *a.gb, inkA).y, 192);
    POINTL second = byInk.Place({107, 200}, *b.gb, inkB);
    EXPECT_EQ(second.x, 107);
    GlyphPlacer chained(FakeBands(s).ctx, SO_MAXEXT_EQUAL_BM_SIDE);
    POINTL first = chained.Place({100, 200}, *a.gb, inkA);
    EXPECT_EQ(first.x, 101);
    EXPECT_EQ(first.y, 192);
    POINTL next = chained.Place({999, 999}, *b.gb, inkB);  // positions after the first are not read
    EXPECT_EQ(next.x, 107);
    EXPECT_EQ(next.y, 192);

    // Turned: x from the page's y, y counted up from the bottom.
    SheetSpec l = Sheet(500, 700, 600, TRUE);
    GlyphPlacer turned(FakeBands(l).ctx, 0);
    POINTL t = turned.Place({100, 200}, *a.gb, inkA);
    EXPECT_EQ(t.x, 192);
    EXPECT_EQ(t.y, l.lOutputCy - 100 - 7);
    GlyphPlacer turnedChain(FakeBands(l).ctx, SO_MAXEXT_EQUAL_BM_SIDE);
    POINTL t1 = turnedChain.Place({100, 200}, *a.gb, inkA);
    EXPECT_EQ(t1.y, l.lOutputCy - 100 - 6 - 1);
    POINTL t2 = turnedChain.Place({0, 0}, *b.gb, inkB);
    EXPECT_EQ(t2.x, t1.x);
    EXPECT_EQ(t2.y, t1.y - 4);
}

TEST(DrawGlyphBitmap, CutAtTheSheetEdgeAndRecordedWithTheTextRop) {
    SheetSpec s = Sheet(200, 300);
    Glyph g(12, 3, {"############", "#..........#", "############"});
    FakeBands bands(s);
    GlyphCopy c;
    ASSERT_TRUE(MakeGlyphCopy(&bands.host, g.gb, FALSE, c));
    RasterBrush brush(RPL_PATTERN_BLACK);
    // Half off the left edge: only the visible columns, the first at column 0.
    ASSERT_TRUE(DrawGlyphBitmap(bands.ctx, c, {-5, 10}, nullptr, brush, 0x88));
    // Wholly off the sheet: skipped without error.
    ASSERT_TRUE(DrawGlyphBitmap(bands.ctx, c, {-50, 10}, nullptr, brush, 0x88));
    ASSERT_TRUE(DrawGlyphBitmap(bands.ctx, c, {100, 400}, nullptr, brush, 0x88));
    auto records = bands.AllRecords();
    ASSERT_EQ(std::count_if(records.begin(), records.end(), [](auto& r) { return r.kind == Kind::Bitmap; }), 1);
    Image img = bands.Render();
    Image want(s.lOutputCx + 1, s.wPageRows);
    for (LONG x = 0; x < 7; ++x) want.Set(x, 10), want.Set(x, 12);
    want.Set(6, 11);
    EXPECT_TRUE(img == want) << img.Diff(want);

    // Grey text selects its pattern with 0xB8.
    FakeBands grey(s);
    RasterBrush pattern(0x123);
    ASSERT_TRUE(DrawGlyphBitmap(grey.ctx, c, {20, 20}, nullptr, pattern, 0xB8));
    auto greyRecords = grey.AllRecords();
    auto sel = std::find_if(greyRecords.begin(), greyRecords.end(), [](auto& r) { return r.kind == Kind::RopSelect; });
    ASSERT_NE(sel, greyRecords.end());
    EXPECT_EQ(sel->rop, 0xB8);
    EXPECT_EQ(sel->id, 0x123u);
}

TEST(DrawGlyphBitmap, ClipRectanglesAreTurnedOnALandscapeSheet) {
    SheetSpec s = Sheet(300, 400, 600, TRUE);
    FakeBands bands(s);
    Glyph g(8, 8, std::vector<std::string>(8, "########"));
    GlyphCopy c;
    ASSERT_TRUE(MakeGlyphCopy(&bands.host, g.gb, TRUE, c));
    RasterBrush brush(RPL_PATTERN_BLACK);
    // The page's clip: columns 100-103 and rows 50-54. On the sheet that is
    // columns 50-54 and rows H - 104 .. H - 101.
    CLIPOBJ clip = RectClip({100, 50, 104, 55});
    const LONG H = s.lOutputCy;
    ASSERT_TRUE(DrawGlyphBitmap(bands.ctx, c, {48, H - 106}, &clip, brush, 0x88));
    Image img = bands.Render();
    Image want(s.lOutputCx + 1, s.wPageRows);
    for (LONG y = H - 104; y < H - 100; ++y)
        for (LONG x = 50; x < 55; ++x) want.Set(x, y);
    EXPECT_TRUE(img == want) << img.Diff(want);
}

namespace {

// A glyph of random ink whose pad bits (past the width in the last byte of
// each row) are set at random too, as an engine may leave them.
Glyph RandomGlyph(LONG cx, LONG cy, std::mt19937& rng) {
    Glyph g(cx, cy, std::vector<std::string>(size_t(cy), std::string(size_t(cx), '.')));
    const LONG stride = (cx + 7) / 8;
    for (LONG i = 0; i < stride * cy; ++i) g.gb->aj[i] = static_cast<BYTE>(rng());
    return g;
}

}  // namespace

// Upright glyphs are cut straight from the engine's rows: the bytes handed
// to the renderer are those cut from the glyph's copy, for widths around
// byte and word edges, glyphs cut by the sheet's edges and by a clip,
// glyphs across band borders (inline records and, over three bands,
// resources) and blocks that fill and are renewed on the way.
TEST(DrawGlyphBits, GivesTheRecordsOfTheGlyphsCopy) {
    struct Case {
        LONG cx, cy;
        POINTL at;
        bool clipped;
    };
    const Case cases[] = {
        {1, 1, {0, 0}, false},     {7, 12, {3, 5}, false},     {8, 12, {9, 100}, false},
        {9, 30, {17, 90}, false},  {31, 40, {-5, 10}, false},  {32, 40, {190, 150}, false},
        {33, 40, {100, 80}, false}, {40, 250, {60, 20}, false}, {70, 300, {-20, -30}, false},
        {24, 20, {50, 280}, false}, {24, 20, {50, 100}, true},   {70, 250, {11, 40}, true},
        {0, 5, {10, 10}, false},   {5, 0, {10, 10}, false},
    };
    std::mt19937 rng(54);
    CLIPOBJ clip = RectClip({13, 95, 57, 230});
    for (const Case& c : cases) {
        SheetSpec s = Sheet(200, 300);
        FakeBands viaCopy(s), viaBits(s);
        RasterBrush brush(RPL_PATTERN_BLACK);
        // Enough of them at once to fill blocks, each glyph a fresh one.
        for (int round = 0; round < 40; ++round) {
            Glyph g = RandomGlyph(c.cx, c.cy, rng);
            const POINTL at{c.at.x + round % 5, c.at.y + round % 3};
            GlyphCopy copy;
            ASSERT_TRUE(MakeGlyphCopy(&viaCopy.host, g.gb, FALSE, copy));
            CLIPOBJ* co = c.clipped ? &clip : nullptr;
            ASSERT_TRUE(DrawGlyphBitmap(viaCopy.ctx, copy, at, co, brush, 0x88));
            ASSERT_TRUE(DrawGlyphBits(viaBits.ctx, *g.gb, at, co, brush, 0x88));
        }
        const size_t early = viaCopy.renewed.size();
        EXPECT_EQ(viaBits.renewed.size(), early) << c.cx << " x " << c.cy;
        EXPECT_EQ(viaBits.Serialized(), viaCopy.Serialized()) << c.cx << " x " << c.cy << " at " << c.at.x << ", "
                                                              << c.at.y << (c.clipped ? " clipped" : "");
    }
}

// The quarter turn of a glyph's copy, eight rows by eight columns at a
// time, against the glyph read dot by dot: widths and heights around and
// across whole bytes and blocks, pad bits set in the engine's last byte.
TEST(MakeGlyphCopy, TurnedCopiesMatchTheGlyphDotByDot) {
    std::mt19937 rng(90);
    dltest::FakeHost host;
    for (LONG cx : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 70})
        for (LONG cy : {1, 3, 7, 8, 9, 16, 17, 40, 63}) {
            Glyph g = RandomGlyph(cx, cy, rng);
            GlyphCopy t;
            ASSERT_TRUE(MakeGlyphCopy(&host, g.gb, TRUE, t));
            ASSERT_EQ(t.cx, cy);
            ASSERT_EQ(t.cy, cx);
            const LONG srcStride = (cx + 7) / 8;
            for (LONG i = 0; i < t.cy; ++i)
                for (DWORD bit = 0; bit < 8 * t.stride; ++bit) {
                    const bool got = (t.pBits[size_t(i) * t.stride + bit / 8] >> (7 - bit % 8)) & 1;
                    const LONG r = static_cast<LONG>(bit), c = cx - 1 - i;  // glyph row r, column c
                    const bool want =
                        r < cy && ((g.gb->aj[size_t(r) * srcStride + size_t(c) / 8] >> (7 - c % 8)) & 1);
                    ASSERT_EQ(got, want) << cx << " x " << cy << " turned row " << i << " bit " << bit;
                }
        }
}
