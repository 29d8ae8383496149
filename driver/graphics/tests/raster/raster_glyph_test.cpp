// Glyph bitmaps: copies upright and turned, placement along a string, the
// text raster operation by colour, and glyphs cut at the sheet's edge.
#include <cstring>
#include <memory>
#include <random>

#include "engine.h"
#include "glyph_cache.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "raster_fixture.h"
#include "text.h"
#include "windows.h"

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

namespace {

GlyphRows RowsOf(const GlyphCopy& c) { return GlyphRows{c.pBits, c.cx, c.cy, c.stride}; }

}  // namespace

// A string's glyph copies drawn through one cutter give the records that
// DrawGlyphBitmap gives drawing each by itself: glyphs wholly inside the
// sheet and the clip (copied whole) and glyphs touching or crossing the
// sheet's edges, the clip's edges and band borders; glyphs wide and tall
// enough for resources; a page placement that moves the sheet's rows;
// turned clip rectangles on a sheet used in landscape; a trivial clip
// object and a complex clip (drawn the plain way); and enough glyphs to
// fill blocks, which are renewed on the way.
TEST(GlyphCutter, GivesTheRecordsOfDrawGlyphBitmapOneByOne) {
    enum ClipKind { kNone, kTrivial, kRect, kSheetRect, kComplex };
    struct Case {
        const char* what;
        BOOL landscape;
        WORD placeFlags;
        SHORT yOffset;
        ClipKind clip;
    };
    const Case cases[] = {
        {"no clip", FALSE, 0, 0, kNone},
        {"trivial clip object", FALSE, 0, 0, kTrivial},
        {"clip rectangle inside the sheet", FALSE, 0, 0, kRect},
        {"clip rectangle past the sheet", FALSE, 0, 0, kSheetRect},
        {"complex clip", FALSE, 0, 0, kComplex},
        {"page placed 37 rows down", FALSE, RPL_PLACE_X | RPL_PLACE_Y, 37, kNone},
        {"page placed 50 rows up, clipped", FALSE, RPL_PLACE_Y, -50, kRect},
        {"landscape sheet", TRUE, 0, 0, kNone},
        {"landscape sheet, clip rectangle turned", TRUE, 0, 0, kRect},
    };
    // Widths around bytes, words and the resource width; heights of one
    // row, around a band and across three bands.
    const SIZEL sizes[] = {{1, 1}, {7, 12}, {8, 1}, {9, 30}, {31, 40}, {32, 104}, {33, 40},
                           {33, 105}, {40, 209}, {64, 60}, {65, 20}, {70, 250}};
    std::mt19937 rng(5454);
    for (const Case& c : cases) {
        SheetSpec s = Sheet(300, 420, 600, c.landscape);
        s.wPlaceFlags = c.placeFlags;
        s.sYOffset = c.yOffset;
        FakeBands plain(s), cut(s);
        const LONG W = s.lOutputCx, H = s.lOutputCy;
        const LONG top = (c.placeFlags & RPL_PLACE_Y) ? -c.yOffset : 0, bottom = top + s.wPageRows;
        gdi::eng::ClipObj engineClip;
        CLIPOBJ rect = RectClip({13, 95, 257, 230}), sheetRect = RectClip({-40, -40, 900, 900}), trivial{};
        trivial.iDComplexity = DC_TRIVIAL;
        CLIPOBJ* clip = nullptr;
        if (c.clip == kTrivial) clip = &trivial;
        if (c.clip == kRect) clip = &rect;
        if (c.clip == kSheetRect) clip = &sheetRect;
        if (c.clip == kComplex) {
            const gdi::Region l = gdi::Region::Combine(gdi::Region::FromRect({10, 10, 160, 130}),
                                                       gdi::Region::FromRect({10, 130, 90, 400}), gdi::RegionOp::Or);
            engineClip.Set(l, {0, 0, W, H});
            ASSERT_EQ(engineClip.get()->iDComplexity, DC_COMPLEX);
            clip = engineClip.get();
        }
        // The clip rectangle on the sheet (turned on a landscape one).
        const RECTL& r = rect.rclBounds;
        const RECTL cr = c.landscape ? RECTL{r.top, H - r.right, r.bottom, H - r.left} : r;
        RasterBrush brush(RPL_PATTERN_BLACK);
        GlyphCutter cutter(cut.ctx, clip, brush, 0x88);
        for (const SIZEL& size : sizes) {
            Glyph g = RandomGlyph(size.cx, size.cy, rng);
            GlyphCopy copy;
            ASSERT_TRUE(MakeGlyphCopy(&plain.host, g.gb, FALSE, copy));
            // The sheet's edges, the clip's edges and band borders, each
            // touched from inside and crossed by one dot.
            const LONG xs[] = {-1, 0, cr.left - 1, cr.left, 100, cr.right - size.cx, cr.right - size.cx + 1,
                               W - size.cx, W - size.cx + 1};
            const LONG ys[] = {top - 1, top, cr.top - 1, cr.top, 104 - size.cy, 105 - size.cy, 103 + top,
                               cr.bottom - size.cy, cr.bottom - size.cy + 1, bottom - size.cy, bottom - size.cy + 1};
            for (int pass = 0; pass < 3; ++pass)
                for (LONG x : xs)
                    for (LONG y : ys) {
                        ASSERT_TRUE(DrawGlyphBitmap(plain.ctx, copy, {x, y}, clip, brush, 0x88));
                        ASSERT_TRUE(cutter.Draw(RowsOf(copy), {x, y}));
                    }
        }
        // An empty glyph draws nothing either way.
        ASSERT_TRUE(cutter.Draw(GlyphRows{nullptr, 0, 5, 4}, {10, 10}));
        EXPECT_EQ(cut.renewed.size(), plain.renewed.size()) << c.what;
        EXPECT_GT(plain.renewed.size(), 0u) << c.what << ": no block filled";
        EXPECT_EQ(cut.resources.size(), plain.resources.size()) << c.what;
        EXPECT_TRUE(cut.Serialized() == plain.Serialized()) << c.what;
    }
}

// A cutter made while the instance cannot record draws nothing and fails as
// the plain way does; one whose instance runs out of memory part way fails
// from that glyph on.
TEST(GlyphCutter, FailsWhereThePlainWayFails) {
    SheetSpec s = Sheet(200, 300);
    std::mt19937 rng(7);
    Glyph g = RandomGlyph(20, 30, rng);
    FakeBands bands(s);
    GlyphCopy copy;
    ASSERT_TRUE(MakeGlyphCopy(&bands.host, g.gb, FALSE, copy));
    RasterBrush brush(RPL_PATTERN_BLACK);
    GlyphCutter cutter(bands.ctx, nullptr, brush, 0x88);
    ASSERT_TRUE(cutter.Draw(RowsOf(copy), {10, 10}));
    bands.host.outOfMemory = true;
    EXPECT_FALSE(cutter.Draw(RowsOf(copy), {40, 10}));
    EXPECT_FALSE(DrawGlyphBitmap(bands.ctx, copy, {40, 10}, nullptr, brush, 0x88));
    GlyphCutter late(bands.ctx, nullptr, brush, 0x88);
    EXPECT_FALSE(late.Draw(RowsOf(copy), {40, 10}));
    bands.host.outOfMemory = false;
    // A block that cannot be had: the rows go nowhere and the call fails.
    FakeBands starved(s);
    GlyphCutter first(starved.ctx, nullptr, brush, 0x88);
    starved.host.FailAllHeap(true);
    EXPECT_FALSE(first.Draw(RowsOf(copy), {10, 10}));
    starved.host.FailAllHeap(false);
}

namespace {

// A font object as the engine hands it, and a private heap for a cache.
FONTOBJ Font(ULONG uniq, ULONG size = 40) {
    FONTOBJ fo{};
    fo.iUniq = uniq;
    fo.iTTUniq = uniq;
    fo.ulStyleSize = size;
    fo.sizLogResPpi = {600, 600};
    return fo;
}

struct CacheHeap {
    HANDLE heap = HeapCreate(0, 8192, 0);
    ~CacheHeap() { HeapDestroy(heap); }
};

// What the engine answers for a glyph: its data pointing at its bits.
GLYPHDATA DataOf(const Glyph& g, HGLYPH hg) {
    GLYPHDATA d{};
    d.gdf.pgb = g.gb;
    d.hg = hg;
    const GLYPHBITS& b = *g.gb;
    d.rclInk = {b.ptlOrigin.x, b.ptlOrigin.y, b.ptlOrigin.x + b.sizlBitmap.cx, b.ptlOrigin.y + b.sizlBitmap.cy};
    return d;
}

}  // namespace

// A kept glyph holds the glyph's copy (MakeGlyphCopy's rows, upright or
// turned, pad bits cleared) and what placing it needs, for sizes around
// bytes and words and an empty glyph.
TEST(GlyphCache, KeepsTheGlyphsCopyAndPlacement) {
    CacheHeap h;
    GlyphCache* cache = GlyphCache::Create(h.heap);
    ASSERT_NE(cache, nullptr);
    dltest::FakeHost host;
    std::mt19937 rng(11);
    const FONTOBJ fo = Font(77);
    const SIZEL sizes[] = {{1, 1}, {3, 2}, {8, 9}, {9, 8}, {31, 33}, {33, 31}, {64, 17}, {70, 40}, {0, 5}};
    for (BOOL turned : {FALSE, TRUE}) {
        ASSERT_TRUE(cache->Select(&fo, turned));
        HGLYPH hg = 1;
        for (const SIZEL& size : sizes) {
            Glyph g = RandomGlyph(size.cx, size.cy, rng);
            g.gb->ptlOrigin = {-2, -size.cy + 3};
            GLYPHDEF def{};
            const GLYPHDATA data = DataOf(g, hg);
            const KeptGlyph* kept = cache->Add(hg, &def, data);
            ASSERT_NE(kept, nullptr) << size.cx << " x " << size.cy;
            EXPECT_EQ(cache->Find(hg, &def), kept);
            EXPECT_EQ(kept->lWidth, size.cx);
            EXPECT_EQ(kept->ptlOrigin.y, -size.cy + 3);
            EXPECT_EQ(kept->rclInk.bottom, data.rclInk.bottom);
            GlyphCopy copy;
            ASSERT_TRUE(MakeGlyphCopy(&host, g.gb, turned, copy));
            EXPECT_EQ(kept->rows.cx, copy.cx);
            EXPECT_EQ(kept->rows.cy, copy.cy);
            EXPECT_EQ(kept->rows.stride, copy.stride);
            ASSERT_EQ(kept->rows.pBits == nullptr, copy.pBits == nullptr) << size.cx << " x " << size.cy;
            if (copy.pBits) {
                EXPECT_EQ(std::memcmp(kept->rows.pBits, copy.pBits, size_t(copy.stride) * copy.cy), 0)
                    << size.cx << " x " << size.cy << (turned ? " turned" : "");
            }
            ++hg;
        }
    }
}

// A glyph is found only for the font, the way it lies and the engine glyph
// it was made from: another stamp, another font object or size, the other
// way, another or no engine glyph, another handle all miss; a font without
// a stamp keeps nothing.
TEST(GlyphCache, FindsAGlyphOnlyForItsFontAndEngineGlyph) {
    CacheHeap h;
    GlyphCache* cache = GlyphCache::Create(h.heap);
    ASSERT_NE(cache, nullptr);
    std::mt19937 rng(12);
    Glyph g = RandomGlyph(10, 12, rng);
    const FONTOBJ a = Font(5);
    GLYPHDEF def{}, otherDef{};
    ASSERT_TRUE(cache->Select(&a, FALSE));
    ASSERT_NE(cache->Add(9, &def, DataOf(g, 9)), nullptr);

    const FONTOBJ sameAgain = a;  // the same stamp in another font object
    FONTOBJ otherStamp = a, otherSize = a, otherRes = a, otherTT = a;
    otherStamp.iUniq = 6;
    otherSize.ulStyleSize = 41;
    otherRes.sizLogResPpi.cy = 300;
    otherTT.iTTUniq = 99;
    const struct {
        const char* what;
        const FONTOBJ* font;
        BOOL turned;
        HGLYPH hg;
        const GLYPHDEF* pgdf;
        bool found;
    } cases[] = {
        {"the same font and glyph", &a, FALSE, 9, &def, true},
        {"another engine glyph", &a, FALSE, 9, &otherDef, false},
        {"no engine glyph", &a, FALSE, 9, nullptr, false},
        {"another handle", &a, FALSE, 8, &def, false},
        {"a handle past the table", &a, FALSE, 5000, &def, false},
        {"the font turned", &a, TRUE, 9, &def, false},
        {"another stamp", &otherStamp, FALSE, 9, &def, false},
        {"another font object", &sameAgain, FALSE, 9, &def, false},
        {"another size", &otherSize, FALSE, 9, &def, false},
        {"another resolution", &otherRes, FALSE, 9, &def, false},
        {"another face stamp", &otherTT, FALSE, 9, &def, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cache->Select(c.font, c.turned)) << c.what;
        EXPECT_EQ(cache->Find(c.hg, c.pgdf) != nullptr, c.found) << c.what;
        // The font itself keeps its glyph meanwhile.
        ASSERT_TRUE(cache->Select(&a, FALSE));
        EXPECT_NE(cache->Find(9, &def), nullptr) << "after " << c.what;
    }
    const FONTOBJ unstamped = Font(0);
    EXPECT_FALSE(cache->Select(&unstamped, FALSE));
    EXPECT_EQ(cache->Find(9, &def), nullptr);
    EXPECT_EQ(cache->Add(9, &def, DataOf(g, 9)), nullptr);
    EXPECT_FALSE(cache->Select(nullptr, FALSE));
}

// Fonts beyond the kept number push out the one used longest ago, whose
// glyphs and table go back to the heap; the room is bounded per glyph and
// in all, the fonts not in use giving theirs first; a glyph whose block
// cannot be had stays uncached; Clear frees everything but the cache.
TEST(GlyphCache, BoundedAndGivesItsBlocksBack) {
    CacheHeap h;
    GlyphCache* cache = GlyphCache::Create(h.heap);
    ASSERT_NE(cache, nullptr);
    const size_t empty = plat::memory::LiveHeapBlocks(h.heap);
    std::mt19937 rng(13);
    Glyph small = RandomGlyph(16, 16, rng);
    GLYPHDEF def{};
    std::vector<FONTOBJ> fonts;
    for (ULONG i = 0; i <= GlyphCache::kFonts; ++i) fonts.push_back(Font(100 + i));
    for (ULONG i = 0; i < GlyphCache::kFonts; ++i) {
        ASSERT_TRUE(cache->Select(&fonts[i], FALSE));
        ASSERT_NE(cache->Add(3, &def, DataOf(small, 3)), nullptr);
    }
    const size_t full = cache->Bytes();
    // Font 0 used again, so font 1 is the oldest when font 4 comes.
    ASSERT_TRUE(cache->Select(&fonts[0], FALSE));
    ASSERT_NE(cache->Find(3, &def), nullptr);
    ASSERT_TRUE(cache->Select(&fonts[GlyphCache::kFonts], FALSE));
    EXPECT_EQ(cache->Find(3, &def), nullptr);
    EXPECT_EQ(cache->Bytes(), full - full / GlyphCache::kFonts);
    ASSERT_NE(cache->Add(3, &def, DataOf(small, 3)), nullptr);
    for (ULONG i : {0u, 2u, 3u, GlyphCache::kFonts, 1u}) {
        ASSERT_TRUE(cache->Select(&fonts[i], FALSE));
        EXPECT_EQ(cache->Find(3, &def) != nullptr, i != 1) << "font " << i;
    }

    // Too large a glyph, or a handle past the kept ones, is not kept.
    Glyph huge = RandomGlyph(520, 1000, rng);  // 68 bytes a row
    ASSERT_TRUE(cache->Select(&fonts[0], FALSE));  // pushed out by font 1 just now
    ASSERT_NE(cache->Add(3, &def, DataOf(small, 3)), nullptr);
    EXPECT_EQ(cache->Add(4, &def, DataOf(huge, 4)), nullptr);
    EXPECT_EQ(cache->Add(GlyphCache::kMaxIndex, &def, DataOf(small, 5)), nullptr);
    // Large glyphs up to the bound in all: the other fonts go first, then
    // the glyphs that would pass it are not kept.
    Glyph large = RandomGlyph(480, 1000, rng);  // 60 bytes a row
    HGLYPH hg = 10;
    for (; hg < 200; ++hg)
        if (!cache->Add(hg, &def, DataOf(large, hg))) break;
    EXPECT_LT(hg, 200u);
    EXPECT_LE(cache->Bytes(), GlyphCache::kMaxBytes);
    EXPECT_GT(cache->Bytes() + 60 * 1000 + sizeof(KeptGlyph), GlyphCache::kMaxBytes);
    ASSERT_TRUE(cache->Select(&fonts[2], FALSE));
    EXPECT_EQ(cache->Find(3, &def), nullptr);
    ASSERT_TRUE(cache->Select(&fonts[0], FALSE));
    EXPECT_NE(cache->Find(10, &def), nullptr);
    EXPECT_NE(cache->Find(3, &def), nullptr);

    // The heap refusing a block: the glyph is not kept, nothing else changes.
    const size_t before = cache->Bytes();
    plat::faults::Arm(plat::faults::Kind::Heap, 1);
    EXPECT_EQ(cache->Add(7, &def, DataOf(small, 7)), nullptr);
    plat::faults::DisarmAll();
    EXPECT_EQ(cache->Bytes(), before);
    EXPECT_EQ(cache->Find(7, &def), nullptr);
    EXPECT_NE(cache->Add(7, &def, DataOf(small, 7)), nullptr);

    cache->Clear();
    EXPECT_EQ(cache->Bytes(), 0u);
    EXPECT_EQ(plat::memory::LiveHeapBlocks(h.heap), empty);
    ASSERT_TRUE(cache->Select(&fonts[0], FALSE));
    EXPECT_EQ(cache->Find(3, &def), nullptr);
}
