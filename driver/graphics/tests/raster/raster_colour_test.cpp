// Colour and grey bitmaps halftoned by the driver: greys, scale maps,
// matrices, the Smooth error row, turned output and the refusals, checked
// on the rendered sheet.
#include <random>

#include "halftone/halftone.h"
#include "korv/printer_data.h"
#include "raster_fixture.h"

using namespace rastertest;
using Kind = dltest::Record::Kind;

namespace {

// The whole bitmap is the source, so the ratio of target size to bitmap size alone sets the
// scaling. A target with left > right or top > bottom is passed on as it stands and mirrors the
// picture. Tests that need a cut source rectangle call DrawColourBitmap themselves.
BOOL Draw(FakeBands& bands, ColourBitmap& bm, XLATEOBJ* xlate, RECTL target,
          CLIPOBJ* clip = nullptr, BYTE rop = 0xCC) {
    RasterBrush brush(RPL_PATTERN_BLACK);
    return DrawColourBitmap(bands.ctx, &bm.so, clip, xlate, target, RECTL{0, 0, bm.cx, bm.cy}, brush, rop);
}

// A 24-bit bitmap of black and white pixels from a picture ('#' black).
ColourBitmap Picture(const std::vector<std::string>& rows) {
    // The first row sets the width, so the list needs at least one row and no row may be shorter
    // than the first.
    ColourBitmap bm(static_cast<LONG>(rows[0].size()), static_cast<LONG>(rows.size()), 24);
    for (LONG y = 0; y < bm.cy; ++y)
        for (LONG x = 0; x < bm.cx; ++x) {
            const BYTE v = rows[y][x] == '#' ? 0 : 255;
            bm.SetRgb(x, y, v, v, v);
        }
    return bm;
}

}  // namespace

// Goes through Smooth (0), Pattern 1 and Pattern 2. 37 x 45 pixels stretch to 100 x 140 dots, so
// uneven scaling is part of the check. At 600 dpi the upright target, rows 10 to 149, also crosses
// the band boundary at row 104.
TEST(ColourBitmap, WhiteGivesNoDotsInEveryMode) {
    for (WORD dpi : {300, 600})
        for (WORD mode : {0, 1, 2})
            for (BOOL landscape : {FALSE, TRUE}) {
                SheetSpec s = Sheet(300, 400, dpi, landscape);
                s.wHalftoning = mode;
                FakeBands bands(s);
                ColourBitmap bm(37, 45, 24);
                std::fill(bm.bits.begin(), bm.bits.end(), BYTE{255});
                ASSERT_TRUE(Draw(bands, bm, nullptr, {10, 10, 110, 150}));
                // Without this the ink check would also pass if nothing had been recorded: white
                // has to be sent as records that leave no dots.
                EXPECT_GT(bands.AllRecords().size(), 0u);
                EXPECT_EQ(bands.Render().Ink(), 0) << dpi << " dpi, mode " << mode << ", landscape " << landscape;
            }
}

// Two by two pixels become 10 x 10 dots, so each black pixel is a 5 x 5 block. The cases are
// upright, turned, mirrored across, and a target at an odd column whose rows 100 to 109 straddle
// the band boundary at 104.
TEST(ColourBitmap, BlackAndWhiteLandExactlyUprightTurnedAndMirrored) {
    // Black (0) is below every threshold and white (255) below none, so the
    // dots show the scaling and placement exactly.
    const ColourBitmap src = Picture({"#.", ".#"});
    struct Case {
        BOOL landscape;
        RECTL target;
    };
    for (const Case& c : {Case{FALSE, {20, 30, 30, 40}}, Case{TRUE, {20, 30, 30, 40}}, Case{FALSE, {30, 30, 20, 40}},
                          Case{FALSE, {21, 100, 31, 110}}}) {
        for (WORD mode : {1, 2}) {
            SheetSpec s = Sheet(200, 300, 600, c.landscape);
            s.wHalftoning = mode;
            FakeBands bands(s);
            ColourBitmap bm = src;
            // A copied SURFOBJ keeps the address of the bits it was built over, so it is pointed
            // at this copy's own buffer before drawing.
            bm.so.pvScan0 = bm.so.pvBits = bm.bits.data();
            ASSERT_TRUE(Draw(bands, bm, nullptr, c.target));
            const bool mirror = c.target.left > c.target.right;
            const LONG l = std::min(c.target.left, c.target.right), t = c.target.top;
            Image want(s.lOutputCx + 1, s.wPageRows);
            for (LONG y = 0; y < 10; ++y)
                for (LONG x = 0; x < 10; ++x) {
                    // A mirrored target reads from the far end: dot x = 0 gives (9 - 0) / 5 = 1,
                    // the right-hand source pixel.
                    const LONG sx = (mirror ? 9 - x : x) / 5, sy = y / 5;  // each source pixel 5 x 5 times
                    if (sx != sy) continue;  // the black pixels are (0, 0) and (1, 1)
                    // Turned output puts page y on the sheet's x axis and counts page x back from
                    // the bottom: with lOutputCy = 299, page x 20 lands in sheet row 299 - 1 - 20
                    // = 278.
                    if (c.landscape)
                        want.Set(t + y, s.lOutputCy - 1 - (l + x));
                    else
                        want.Set(l + x, t + y);
                }
            Image got = bands.Render();
            // Checks the expected picture itself, two black pixels of 25 dots each, so that an
            // empty result cannot match an empty expectation.
            EXPECT_EQ(want.Ink(), 50);
            EXPECT_TRUE(got == want) << got.Diff(want);
        }
    }
}

// The map holds one source index for each dot of the window from first up to, but not including,
// end, so its length follows the window and not dst. Enlarging repeats indexes, reducing skips
// some, and mirroring counts from the far end.
TEST(BuildScaleMap, ReplicatesAndDrops) {
    struct Case {
        LONG src, dst, first, end;
        BOOL mirror;
        std::vector<LONG> map;
    };
    const Case cases[] = {
        {2, 10, 0, 10, FALSE, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {2, 10, 3, 7, FALSE, {0, 0, 1, 1}},                     // a window trims the first and last share
        {100, 50, 0, 5, FALSE, {0, 2, 4, 6, 8}},                // the first of every pair
        {3, 7, 0, 7, FALSE, {0, 0, 1, 1, 2, 2, 2}},             // shares floor(i x 7 / 3)
        {7, 3, 0, 3, FALSE, {0, 3, 5}},                         // groups start at ceil(d x 7 / 3)
        {4, 4, 0, 4, TRUE, {3, 2, 1, 0}},
        {2, 6, 0, 6, TRUE, {1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<LONG> map;
        ASSERT_TRUE(BuildScaleMap(map, c.src, c.dst, c.first, c.end, c.mirror));
        EXPECT_EQ(map, c.map) << c.src << " -> " << c.dst;
    }
    std::vector<LONG> map;
    // Refused are an empty window (2 to 2), a window that ends at 5 on a scale of 4 dots, and a
    // source without pixels.
    EXPECT_FALSE(BuildScaleMap(map, 4, 4, 2, 2, FALSE));
    EXPECT_FALSE(BuildScaleMap(map, 4, 4, 0, 5, FALSE));
    EXPECT_FALSE(BuildScaleMap(map, 0, 4, 0, 4, FALSE));
}

// A hundred columns go into 50 dots, so dot d reads column 2 x d, which is black. Taking the
// second column of a pair would give white, so a full row of 50 dots shows which one was kept.
TEST(ColourBitmap, ReducedHalfKeepsTheFirstOfEveryPair) {
    SheetSpec s = Sheet(200, 100);
    FakeBands bands(s);
    ColourBitmap bm(100, 1, 24);
    for (LONG x = 0; x < 100; ++x) {
        const BYTE v = x % 2 ? 255 : 0;  // even columns black
        bm.SetRgb(x, 0, v, v, v);
    }
    ASSERT_TRUE(Draw(bands, bm, nullptr, {10, 5, 60, 6}));
    Image got = bands.Render();
    EXPECT_EQ(got.Ink(), 50);
    for (LONG x = 10; x < 60; ++x) EXPECT_TRUE(got.Get(x, 5)) << x;
}

TEST(DitherMatrix600, FirstRowsRangesAndGroups) {
    const BYTE first[4][16] = {
        {212, 162, 27, 14, 4, 38, 138, 199, 210, 161, 27, 13, 3, 37, 137, 197},
        {35, 140, 80, 6, 33, 136, 77, 4, 34, 139, 79, 6, 32, 136, 76, 3},
        {8, 25, 46, 94, 98, 35, 16, 2, 7, 24, 45, 93, 97, 35, 15, 1},
        {14, 46, 78, 126, 130, 62, 30, 2, 13, 45, 77, 125, 129, 61, 29, 1},
    };
    for (int i = 0; i < 4; ++i) {
        // i runs through both pattern modes, each with the group argument TRUE and then FALSE: i =
        // 3 asks for mode 1 + 3 / 2 = 2 with FALSE.
        const BYTE* m = DitherMatrix600(static_cast<WORD>(1 + i / 2), i % 2 == 0);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(std::equal(first[i], first[i] + 16, m)) << i;
        int distinct[256] = {};
        for (int j = 0; j < 256; ++j) {
            // A dot is inked when its grey is below the threshold. With no threshold under 1,
            // black (0) prints everywhere, and with none over 255, white (255) prints nowhere.
            EXPECT_GE(m[j], 1);
            EXPECT_LE(m[j], i == 3 ? 255 : 254);
            distinct[m[j]] = 1;
        }
        // Enough distinct thresholds for a smooth grey ramp.
        EXPECT_GT(std::count(distinct, distinct + 256, 1), 60) << i;
    }
    // Smooth works with an error row instead of thresholds, so mode 0 has no matrix and the lookup
    // returns null.
    EXPECT_EQ(DitherMatrix600(0, TRUE), nullptr);
}

TEST(ColourBitmap, MatrixByResolutionModeAndGroup) {
    // A flat mid grey through each matrix: at 600 dpi the groups differ, at
    // 300 dpi both use the same 8 x 8 matrix.
    auto draw = [](WORD dpi, WORD mode, BOOL group1) {
        SheetSpec s = Sheet(200, 100, dpi);
        s.wHalftoning = mode;
        s.bModelGroup1 = group1;
        FakeBands bands(s);
        ColourBitmap bm(64, 32, 24);
        std::fill(bm.bits.begin(), bm.bits.end(), BYTE{120});
        // One dot per pixel from the sheet's corner, so with a flat grey the thresholds alone
        // decide the picture.
        EXPECT_TRUE(Draw(bands, bm, nullptr, {0, 0, 64, 32}));
        return bands.Render();
    };
    for (WORD mode : {1, 2}) {
        EXPECT_FALSE(draw(600, mode, TRUE) == draw(600, mode, FALSE)) << mode;
        EXPECT_TRUE(draw(300, mode, TRUE) == draw(300, mode, FALSE)) << mode;
        // The ordered dither at 300 dpi marks exactly the cells' thresholds above the grey.
        Image img = draw(300, mode, TRUE);
        const BYTE* matrix = mode == 1 ? DitherMatrixPattern1 : DitherMatrixPattern2;
        BYTE tables[768];
        BuildGreyTables(tables, 128);
        // The tables are three runs of 256 entries, one for each colour channel, and the grey is
        // the sum of one entry from each. With all three channels at 120, the same index is used
        // in each run.
        const int grey = tables[120] + tables[256 + 120] + tables[512 + 120];
        // The matrix repeats every 8 dots: dot (10, 9) uses entry 1 x 8 + 2 = 10. This target
        // starts at (0, 0), so sheet and target positions agree here; the shifted targets of the
        // next test tell them apart.
        for (LONG y = 0; y < 32; ++y)
            for (LONG x = 0; x < 64; ++x) ASSERT_EQ(img.Get(x, y), grey < matrix[(y % 8) * 8 + x % 8]) << x << "," << y;
    }
}

// Every dot of an enlarged, reduced or mirrored bitmap of many greys against
// a dot-by-dot reference: the source pixel the scaling picks (enlarging: the
// one whose share holds the dot; reducing: the first of its group), its grey
// and the 8 x 8 threshold of the dot's sheet position.
TEST(ColourBitmap, ScaledGreysMatchADotByDotReference) {
    struct Case {
        const char* name;
        LONG srcW, srcH;
        RECTL target;  // left > right or top > bottom mirrors
    };
    const Case cases[] = {
        {"enlarged", 7, 5, {3, 2, 33, 25}},
        {"enlarged, mirrored across", 7, 5, {40, 1, 11, 20}},
        {"enlarged, mirrored upside down", 9, 4, {0, 30, 26, 3}},
        {"reduced", 31, 23, {5, 4, 18, 13}},
        {"enlarged across, reduced down", 5, 40, {2, 0, 44, 17}},
    };
    BYTE tables[768];
    BuildGreyTables(tables, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetSpec spec = Sheet(64, 48, 300);
        spec.wHalftoning = 1;
        FakeBands bands(spec);
        ColourBitmap bm(c.srcW, c.srcH, 24);
        for (LONG y = 0; y < c.srcH; ++y)
            for (LONG x = 0; x < c.srcW; ++x) {
                // Steps of 37 and 91 modulo 256 give neighbouring pixels different values, so that
                // reading the wrong pixel can show up. The reference below works the same formula
                // out again from the picked position, so the two have to change together.
                const BYTE v = static_cast<BYTE>((x * 37 + y * 91) % 256);
                bm.SetRgb(x, y, v, v, v);
            }
        ASSERT_TRUE(Draw(bands, bm, nullptr, c.target));
        const Image img = bands.Render();
        // Mirrored targets name their edges in reverse, so the edges are sorted first: {40, 1, 11,
        // 20} covers columns 11 to 39, the larger edge being exclusive.
        const LONG left = std::min(c.target.left, c.target.right), right = std::max(c.target.left, c.target.right);
        const LONG top = std::min(c.target.top, c.target.bottom), bottom = std::max(c.target.top, c.target.bottom);
        // Enlarging computes ceil((d + 1) x src / dst) - 1: for 7 pixels on 30 dots, dot 4 gives
        // (35 + 29) / 30 - 1 = 1, as pixel 0 has dots 0 to 3. Reducing computes ceil(d x src /
        // dst): for 31 pixels on 13 dots, dot 1 gives (31 + 12) / 13 = 3. Mirroring turns d round
        // before either formula.
        const auto pick = [](LONG d, LONG src, LONG dst, bool mirror) {
            const long long dd = mirror ? dst - 1 - d : d;
            return static_cast<LONG>(dst >= src ? ((dd + 1) * src + dst - 1) / dst - 1 : (dd * src + dst - 1) / dst);
        };
        // The whole sheet is compared and not just the target, so stray dots outside the target
        // fail too.
        for (LONG y = 0; y < 48; ++y)
            for (LONG x = 0; x < 64; ++x) {
                bool ink = false;
                if (x >= left && x < right && y >= top && y < bottom) {
                    const LONG sx = pick(x - left, c.srcW, right - left, c.target.left > c.target.right);
                    const LONG sy = pick(y - top, c.srcH, bottom - top, c.target.top > c.target.bottom);
                    const int v = (sx * 37 + sy * 91) % 256;
                    const int grey = tables[v] + tables[256 + v] + tables[512 + v];
                    ink = grey < DitherMatrixPattern1[(y % 8) * 8 + x % 8];
                }
                ASSERT_EQ(img.Get(x, y), ink) << x << "," << y;
            }
    }
}

// FakeBands keeps the error row (carry) and the place of the last bitmap (last) from one draw to
// the next. The lower half can go on from the upper one because its x and width are the same and
// its top is 30 + 20 = 50.
TEST(ColourBitmap, SmoothContinuesTheErrorRowOfTheBitmapAbove) {
    // One 40-row bitmap, and the same drawn as two 20-row halves one under
    // the other with the same x and width, give the same dots.
    ColourBitmap whole(48, 40, 24);
    // A fixed seed gives the same numbers on every run. The plain remainder is used because the
    // library's distributions may differ between implementations, while the generator's own
    // sequence is laid down by the standard.
    std::mt19937 rng(4);
    for (LONG y = 0; y < 40; ++y)
        for (LONG x = 0; x < 48; ++x) {
            // Values from 80 to 179 stay away from pure black and white, so rounding to dots
            // leaves errors to pass on.
            const BYTE v = static_cast<BYTE>(80 + rng() % 100);
            whole.SetRgb(x, y, v, v, v);
        }
    auto halfOf = [&](LONG top) {
        ColourBitmap h(48, 20, 24);
        // Both bitmaps are 48 pixels wide at 24 bits, so their strides are equal (144 bytes) and
        // 20 rows can be copied as one run.
        std::copy(whole.bits.begin() + top * whole.stride, whole.bits.begin() + (top + 20) * whole.stride, h.bits.begin());
        return h;
    };
    SheetSpec s = Sheet(200, 300);
    s.wHalftoning = 0;
    FakeBands one(s);
    ASSERT_TRUE(Draw(one, whole, nullptr, {16, 30, 64, 70}));
    FakeBands two(s);
    ColourBitmap top = halfOf(0), bottom = halfOf(20);
    ASSERT_TRUE(Draw(two, top, nullptr, {16, 30, 64, 50}));
    ASSERT_TRUE(Draw(two, bottom, nullptr, {16, 50, 64, 70}));
    Image a = one.Render(), b = two.Render();
    EXPECT_GT(a.Ink(), 200);
    EXPECT_TRUE(a == b) << b.Diff(a);

    // last now describes the lower half alone, so a further bitmap would have to start at row 50 +
    // 20 = 70 to continue it.
    EXPECT_TRUE(two.last.bValid);
    EXPECT_EQ(two.last.top, 50);
    EXPECT_EQ(two.last.height, 20);

    // Moved one dot to the right, or with a row between them, the second
    // half starts from a clear error row and its dots differ.
    for (RECTL second : {RECTL{17, 50, 65, 70}, RECTL{16, 51, 64, 71}}) {
        FakeBands apart(s);
        ASSERT_TRUE(Draw(apart, top, nullptr, {16, 30, 64, 50}));
        // Copied before the second draw, which works on the same carry and may change it.
        std::vector<SHORT> carried = apart.carry;
        ASSERT_TRUE(Draw(apart, bottom, nullptr, second));
        // The upper half has to leave some error behind, otherwise continuing and starting afresh
        // would come to the same thing.
        EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [](SHORT e) { return e != 0; }));
        EXPECT_EQ(apart.last.x, second.left);
    }
}

// The flag changes the kind of record the line is sent as, not its dots, so one expected picture
// serves both runs.
TEST(ColourBitmap, OneRowLineOnALandscapeSheetIsAColumnUnlessTheFlagAsks) {
    for (BOOL flag : {FALSE, TRUE}) {
        SheetSpec s = Sheet(300, 400, 600, TRUE);
        if (flag) s.dwAppFlags |= APPFLAG_ROTATE_THIN_BITMAPS;
        FakeBands bands(s);
        ColourBitmap bm(120, 1, 24);  // black
        ASSERT_TRUE(Draw(bands, bm, nullptr, {50, 20, 170, 21}));
        EXPECT_EQ(bands.CountKind(Kind::BitmapColumn) > 0, !flag);
        EXPECT_EQ(bands.CountKind(Kind::Bitmap) > 0, flag);
        Image got = bands.Render();
        Image want(s.lOutputCx + 1, s.wPageRows);
        // Page row 20 becomes sheet column 20. With lOutputCy = 399, page x 50 lands in sheet row
        // 348 and page x 169 in row 229.
        for (LONG x = 50; x < 170; ++x) want.Set(20, s.lOutputCy - 1 - x);
        EXPECT_TRUE(got == want) << got.Diff(want);
    }
}

// A reduction is measured in whole numbers as (srcW / dstW + 1) x (srcH / dstH + 1) and refused
// from 256 on. An axis that is not reduced still counts as 2, so 3000 x 1 on 10 x 1 dots comes to
// 301 x 2 = 602.
TEST(ColourBitmap, RefusesExtremeScaling) {
    struct Case {
        LONG srcW, srcH;
        RECTL target;
        BOOL ok;
    };
    const Case cases[] = {
        {1, 1, {0, 0, 100, 100}, TRUE},
        {2, 1, {0, 0, 200, 1}, TRUE},
        {160, 160, {0, 0, 10, 10}, FALSE},  // (16 + 1) x (16 + 1) source pixels to a dot
        {150, 150, {0, 0, 10, 10}, FALSE},  // (15 + 1) x (15 + 1) reaches 256
        {140, 150, {0, 0, 10, 10}, TRUE},   // (14 + 1) x (15 + 1) = 240
        {3000, 1, {0, 0, 10, 1}, FALSE},    // (300 + 1) x (1 + 1)
    };
    for (const Case& c : cases) {
        SheetSpec s = Sheet(300, 300);
        FakeBands bands(s);
        ColourBitmap bm(c.srcW, c.srcH, 24);
        EXPECT_EQ(Draw(bands, bm, nullptr, c.target), c.ok) << c.srcW << " x " << c.srcH;
    }
    // An enlargement of 65536 times: one pixel over a very long row.
    SheetSpec big = Sheet(300, 300);
    // The page is widened so that the long target lies inside rclPage and the result depends on
    // the scale, not on the page edge. Nothing is rendered here; the return values are the check.
    big.lPageCx = 70000;
    FakeBands bands(big);
    ColourBitmap bm(1, 1, 24);
    EXPECT_FALSE(Draw(bands, bm, nullptr, {0, 0, 65536, 1}));
    EXPECT_TRUE(Draw(bands, bm, nullptr, {0, 0, 65535, 1}));
}

TEST(ColourBitmap, SourceFormats) {
    SheetSpec s = Sheet(200, 100);
    // Indexed sources read only the colours present; values beyond print white.
    {
        FakeBands bands(s);
        ColourBitmap bm(8, 1, 8);
        // Index 200 lies beyond the two entries of the table. Pixels 0 to 3 use entry 1, black,
        // which gives the four dots.
        for (LONG x = 0; x < 8; ++x) bm.SetIndex(x, 0, x < 4 ? 1 : 200);
        Table t({0xFFFFFF, 0x000000});
        ASSERT_TRUE(Draw(bands, bm, &t.xo, {0, 0, 8, 1}));
        Image img = bands.Render();
        EXPECT_EQ(img.Ink(), 4);
        EXPECT_TRUE(img.Get(0, 0) && img.Get(3, 0) && !img.Get(4, 0));
    }
    {
        FakeBands bands(s);
        ColourBitmap bm(16, 1, 4);
        // Pixels 0, 3, 6, 9, 12 and 15 take entry 2, the table's black, which gives the six dots.
        for (LONG x = 0; x < 16; ++x) bm.SetIndex(x, 0, x % 3 == 0 ? 2 : 0);
        Table t({0xFFFFFF, 0xFFFFFF, 0x000000});
        ASSERT_TRUE(Draw(bands, bm, &t.xo, {0, 0, 16, 1}));
        EXPECT_EQ(bands.Render().Ink(), 6);
    }
    {
        FakeBands bands(s);
        ColourBitmap bm(16, 1, 1);
        for (LONG x = 0; x < 16; ++x) bm.SetIndex(x, 0, x < 5);
        Table t({0xFFFFFF, 0x0000FF});  // pure red: grey 76
        ASSERT_TRUE(Draw(bands, bm, &t.xo, {0, 0, 16, 1}));
        Image img = bands.Render();
        // Grey 76 is dithered, so the matrix decides how many of the five red pixels print. The
        // test asks for some ink, and for none on the white pixels.
        EXPECT_GT(img.Ink(), 0);
        for (LONG x = 5; x < 16; ++x) EXPECT_FALSE(img.Get(x, 0)) << x;
    }
    // 16 bits as 5-5-5, 32 bits as blue, green, red and a spare byte.
    for (DWORD bpp : {16u, 32u}) {
        FakeBands bands(s);
        ColourBitmap bm(10, 1, bpp);
        for (LONG x = 0; x < 10; ++x) {
            // SetRgb writes three bytes for a pixel, too many for 16 bits, so the packed value
            // goes in through SetIndex. 0x7FFF sets all 15 colour bits, which is white.
            if (bpp == 16) bm.SetIndex(x, 0, x < 3 ? 0 : 0x7FFF);
            else bm.SetRgb(x, 0, x < 3 ? 0 : 255, x < 3 ? 0 : 255, x < 3 ? 0 : 255);
        }
        ASSERT_TRUE(Draw(bands, bm, nullptr, {0, 0, 10, 1}));
        EXPECT_EQ(bands.Render().Ink(), 3) << bpp;
    }
    // Refused: an indexed source without a table, an unknown format, a
    // source rectangle outside the bitmap.
    FakeBands bands(s);
    ColourBitmap bm(8, 8, 8);
    EXPECT_FALSE(Draw(bands, bm, nullptr, {0, 0, 8, 8}));
    // The table passed with this format makes sure that the format, and not a missing table, is
    // the reason for the refusal.
    bm.so.iBitmapFormat = BMF_8RLE;
    Table t({0});
    EXPECT_FALSE(Draw(bands, bm, &t.xo, {0, 0, 8, 8}));
    ColourBitmap rgb(8, 8, 24);
    RasterBrush brush(RPL_PATTERN_BLACK);
    // The source rectangle is 9 wide on a bitmap of 8. Draw passes the bitmap's own size, so the
    // part function is called directly.
    EXPECT_FALSE(DrawColourBitmapPart(bands.ctx, &rgb.so, nullptr, {0, 0, 8, 8}, {0, 0, 9, 8}, nullptr, brush, 0xCC, 1, TRUE));
    CLIPOBJ odd{};
    // 9 is none of DC_TRIVIAL, DC_RECT and DC_COMPLEX. A clip that cannot be interpreted makes the
    // draw fail rather than go ahead unclipped.
    odd.iDComplexity = 9;
    EXPECT_FALSE(Draw(bands, rgb, nullptr, {0, 0, 8, 8}, &odd));
}

TEST(ColourBitmap, ClippedToTheClipRectangle) {
    SheetSpec s = Sheet(200, 300);
    FakeBands bands(s);
    ColourBitmap bm(50, 200, 24);  // black, resource mode over two bands
    CLIPOBJ clip = RectClip({10, 40, 45, 180});
    ASSERT_TRUE(Draw(bands, bm, nullptr, {0, 0, 50, 200}, &clip));
    // Rows 0 to 199 cross the band boundary at 104, so there is more than one resource, and the
    // clip, rows 40 to 179, has to hold in both bands.
    EXPECT_GT(bands.resources.size(), 1u);
    Image img = bands.Render();
    EXPECT_EQ(img.Ink(), 35 * 140);
    EXPECT_TRUE(img.Get(10, 40) && img.Get(44, 179) && !img.Get(9, 40) && !img.Get(10, 39));
}

// Brightness enters as 2 x value - 256, which is zero at 128. At 64 it is -128, so 100 + 62 - 128
// = 34; at 0 it is -256, which would take 2 below zero.
TEST(GreyTables, ToneCurveAndContrast) {
    EXPECT_EQ(ToneCurve(0, 128), 0);
    EXPECT_EQ(ToneCurve(1, 128), 3);      // 1 + 256 / 100
    EXPECT_EQ(ToneCurve(64, 128), 138);   // 64 + 64 x 116 / 100
    EXPECT_EQ(ToneCurve(255, 128), 255);
    EXPECT_EQ(ToneCurve(100, 64), 34);    // 100 + 62 + 2 x 64 - 256
    EXPECT_EQ(ToneCurve(2, 0), 0);        // held at 0
    BYTE lookup[256];
    // Contrast 50 is neutral: FALSE reports that there is no lookup to apply, and its contents are
    // not looked at.
    EXPECT_FALSE(BuildContrastLookup(lookup, 50, 128, FALSE));
    ASSERT_TRUE(BuildContrastLookup(lookup, 100, 128, FALSE));
    EXPECT_EQ(lookup[127], 0);
    EXPECT_EQ(lookup[128], 255);
    ASSERT_TRUE(BuildContrastLookup(lookup, 75, 128, FALSE));  // factor 100: differences doubled
    EXPECT_EQ(lookup[128], 128);
    // Differences are taken from 128: 138 is 10 above, doubled 20, so 148. Value 10 is 118 below,
    // doubled 236, and is held at 0.
    EXPECT_EQ(lookup[138], 148);
    EXPECT_EQ(lookup[10], 0);
    ASSERT_TRUE(BuildContrastLookup(lookup, 0, 128, FALSE));  // brushes' rule: flat
    EXPECT_EQ(lookup[10], 128);
    ASSERT_TRUE(BuildContrastLookup(lookup, 0, 128, TRUE));  // palettes: factor 25, halved
    // 28 is 100 below 128, halved 50, so 128 - 50 = 78. The last argument decides whether contrast
    // 0 keeps half the difference or flattens every value to 128.
    EXPECT_EQ(lookup[28], 78);
}

TEST(ColourBitmap, IndexedSourcesReadDownTheirColumnsWhenTurned) {
    // The same picture as 1, 4 and 8 bits per pixel through a colour table,
    // upright and turned, with the source's left column cut away.
    std::mt19937 rng(21);
    std::vector<std::vector<bool>> black(23, std::vector<bool>(19));
    for (auto& row : black)
        for (size_t x = 0; x < row.size(); ++x) row[x] = rng() & 1;
    for (DWORD bpp : {1u, 4u, 8u})
        for (BOOL landscape : {FALSE, TRUE}) {
            ColourBitmap bm(19, 23, bpp);
            for (LONG y = 0; y < 23; ++y)
                for (LONG x = 0; x < 19; ++x) bm.SetIndex(x, y, black[y][x] ? 1 : 0);
            Table t({0xFFFFFF, 0x000000});
            SheetSpec s = Sheet(200, 300, 600, landscape);
            FakeBands bands(s);
            RasterBrush brush(RPL_PATTERN_BLACK);
            const RECTL target{40, 50, 58, 73};
            // 18 columns go onto 18 dots and 23 rows onto 23, so nothing is scaled. Starting at
            // column 1 puts the first pixel inside a byte at 1 and 4 bits, and explains the x + 1
            // in the expected picture.
            ASSERT_TRUE(DrawColourBitmap(bands.ctx, &bm.so, nullptr, &t.xo, target, {1, 0, 19, 23}, brush, 0xCC));
            Image want(s.lOutputCx + 1, s.wPageRows);
            for (LONG y = 0; y < 23; ++y)
                for (LONG x = 0; x < 18; ++x)
                    if (black[y][x + 1]) {
                        // Turned, the first column used fills sheet row 299 - 1 - 40 = 258, so a
                        // sheet row is made from one source column.
                        if (landscape)
                            want.Set(50 + y, s.lOutputCy - 1 - (40 + x));
                        else
                            want.Set(40 + x, 50 + y);
                    }
            Image got = bands.Render();
            EXPECT_TRUE(got == want) << bpp << " bits, landscape " << landscape << "\n" << got.Diff(want);
        }
}

TEST(ColourBitmap, GreyRampInkGrowsWithDarknessInEveryMode) {
    // 16 steps from black to white, 32 dots wide and 64 rows high each.
    ColourBitmap ramp(16 * 32, 64, 24);
    for (LONG y = 0; y < 64; ++y)
        for (LONG x = 0; x < ramp.cx; ++x) {
            // x / 32 is the step, 0 to 15, and 15 x 17 = 255, so the ramp ends in pure white.
            const BYTE v = static_cast<BYTE>((x / 32) * 17);
            ramp.SetRgb(x, y, v, v, v);
        }
    for (WORD dpi : {300, 600})
        for (WORD mode : {0, 1, 2}) {
            SheetSpec s = Sheet(600, 200, dpi);
            s.wHalftoning = mode;
            FakeBands bands(s);
            ASSERT_TRUE(Draw(bands, ramp, nullptr, {0, 0, ramp.cx, 64}));
            Image img = bands.Render();
            // A step's 32 x 64 dots hold a whole number of 8 x 8 or 16 x 16 tiles, so the counts
            // of the pattern modes compare like with like.
            std::vector<long> ink(16, 0);
            for (LONG y = 0; y < 64; ++y)
                for (LONG x = 0; x < ramp.cx; ++x) ink[x / 32] += img.Get(x, y);
            EXPECT_EQ(ink[0], 32 * 64) << dpi << " dpi, mode " << mode;
            EXPECT_EQ(ink[15], 0) << dpi << " dpi, mode " << mode;
            // Neighbouring greys may mark equally many dots, so equal counts pass; more ink on a
            // lighter step does not.
            for (int i = 1; i < 16; ++i) EXPECT_LE(ink[i], ink[i - 1]) << dpi << " dpi, mode " << mode << ", step " << i;
        }
}
