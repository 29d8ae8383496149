// Lines: run-slice walks over every pair of points of a small grid, dash
// styles and their phase, the line ROPs, ready-made slice records and
// trapezoids.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "render_test_util.h"

namespace {

using namespace rtest;
using Pixels = std::set<std::pair<LONG, LONG>>;

Pixels Inked(const Band& band) {
    Pixels out;
    for (LONG y = 0; y < band.Height(); ++y)
        for (LONG x = 0; x < band.Width(); ++x)
            if (band.Get(x, y)) out.insert({x, y});
    return out;
}

// One line from (x0, y0) to (x1, y1) on a clean band (first row 0).
Pixels DrawLine(Handle& h, LONG size, LONG x0, LONG y0, LONG x1, LONG y1, BYTE rop, BYTE style) {
    RawBlock b(0, static_cast<WORD>(size - 1));
    b.Op(RPL_SET_ROP).B(rop).Op(RPL_SET_STYLE).B(style);
    b.Op(RPL_SET_Y).W(y0).Op(RPL_SET_X).W(x0).Op(RPL_LINE_TO).W(y1).W(x1).Op(RPL_END);
    Band band(size, size);
    EXPECT_EQ(b.WriteTo(h), HRE_OK);
    EXPECT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_TRUE(band.Intact());
    return Inked(band);
}

// Every pixel of a line lies within half a pixel of the ideal line along
// the minor axis, one per step of the major axis, ends included.
::testing::AssertionResult IsNearestLine(const Pixels& px, LONG x0, LONG y0, LONG x1, LONG y1) {
    const LONG dx = x1 - x0, dy = y1 - y0, adx = std::abs(dx), ady = std::abs(dy);
    const bool xMajor = adx >= ady;
    const LONG major = xMajor ? adx : ady;
    if (static_cast<LONG>(px.size()) != major + 1)
        return ::testing::AssertionFailure() << px.size() << " pixels for a major length of " << major;
    if (!px.count({x0, y0}) || !px.count({x1, y1})) return ::testing::AssertionFailure() << "an end point is missing";
    std::set<LONG> majors;
    for (auto [x, y] : px) {
        majors.insert(xMajor ? x : y);
        // |minor - ideal| <= 1/2, in integers.
        const LONG err = xMajor ? 2 * ((y - y0) * dx - (x - x0) * dy) : 2 * ((x - x0) * dy - (y - y0) * dx);
        if (std::abs(err) > major)
            return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is off the line";
    }
    if (static_cast<LONG>(majors.size()) != major + 1) return ::testing::AssertionFailure() << "two pixels on one step";
    return ::testing::AssertionSuccess();
}

// All lines between points of a 9 x 9 grid, both directions: drawn with
// an inverting ROP a pixel visited twice would vanish, so the count shows
// that every pixel is visited once. Solid and dashed (all on over short
// lines, walked from the given start) cover the same pixels.
TEST(Lines, EveryLineOfASmallGridWalksTheNearestPixelsOnce) {
    Handle h;
    constexpr LONG kSize = 11;
    for (LONG x0 = 1; x0 <= 9; ++x0)
        for (LONG y0 = 1; y0 <= 9; ++y0)
            for (LONG x1 = 1; x1 <= 9; ++x1)
                for (LONG y1 = 1; y1 <= 9; ++y1) {
                    const Pixels inverted = DrawLine(h, kSize, x0, y0, x1, y1, 0x55, 0);
                    ASSERT_TRUE(IsNearestLine(inverted, x0, y0, x1, y1))
                        << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
                    const Pixels solid = DrawLine(h, kSize, x0, y0, x1, y1, 0xF0, 0);
                    ASSERT_EQ(solid, inverted) << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
                    const Pixels dashed = DrawLine(h, kSize, x0, y0, x1, y1, 0x55, 1);
                    ASSERT_TRUE(IsNearestLine(dashed, x0, y0, x1, y1))
                        << "dashed (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
                }
}

// A dotted line (8 on, 8 off) shows the walk order: pixel i from the given
// start is on when i mod 16 < 8, in every direction.
TEST(Lines, StyledLinesAreWalkedFromTheirGivenStart) {
    Handle h;
    constexpr LONG kSize = 41, c = 20;
    const LONG ends[][2] = {{38, 20}, {38, 27}, {38, 38}, {31, 38}, {20, 38}, {9, 38}, {2, 38}, {2, 31},
                            {2, 20}, {2, 13}, {2, 2},   {9, 2},   {20, 2},  {27, 2}, {38, 2}, {38, 11}};
    for (const auto& e : ends) {
        SCOPED_TRACE(::testing::Message() << "to (" << e[0] << ", " << e[1] << ")");
        const Pixels all = DrawLine(h, kSize, c, c, e[0], e[1], 0x55, 0);
        const Pixels dots = DrawLine(h, kSize, c, c, e[0], e[1], 0x55, 2);
        const bool xMajor = std::abs(e[0] - c) >= std::abs(e[1] - c);
        for (auto [x, y] : all) {
            const LONG i = xMajor ? std::abs(x - c) : std::abs(y - c);
            EXPECT_EQ(dots.count({x, y}) == 1, i % 16 < 8) << "pixel " << i;
        }
        EXPECT_TRUE(std::includes(all.begin(), all.end(), dots.begin(), dots.end()));
    }
}

TEST(Lines, DashStylesAndThePhaseCarriedBetweenLines) {
    struct Segment {
        BYTE style;
        std::vector<int> dashes;  // on, off, ...
    } styles[] = {{1, {40, 16}}, {2, {8, 8}}, {3, {28, 15, 8, 15}}, {4, {28, 15, 8, 15, 8, 8}}};
    auto on = [](const std::vector<int>& d, LONG pos) {
        int cycle = 0;
        for (int v : d) cycle += v;
        pos %= cycle;
        for (size_t i = 0; i < d.size(); ++i) {
            if (pos < d[i]) return i % 2 == 0;
            pos -= d[i];
        }
        return false;
    };
    for (const Segment& s : styles) {
        SCOPED_TRACE(static_cast<int>(s.style));
        // Row 1: 100 pixels from x = 0; row 3: after a null line, a second
        // line continuing the pattern; row 5: from an explicit phase; row 7:
        // a fresh block starts at phase 0.
        Handle h;
        RawBlock b(0, 9);
        b.Op(RPL_SET_ROP).B(0x00).Op(RPL_SET_STYLE).B(s.style);
        b.Op(RPL_SET_Y).W(1).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(1).W(99);
        b.Op(RPL_SET_STYLE).B(5).Op(RPL_LINE_TO).W(8).W(0);  // draws nothing, keeps the phase
        b.Op(RPL_SET_STYLE).B(s.style);
        b.Op(RPL_SET_Y).W(3).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(3).W(99);
        b.Op(RPL_SET_PARAM).W(1000);
        b.Op(RPL_SET_Y).W(5).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(5).W(99).Op(RPL_END);
        RawBlock fresh(0, 9);
        fresh.Op(RPL_SET_ROP).B(0x00).Op(RPL_SET_STYLE).B(s.style);
        fresh.Op(RPL_SET_Y).W(7).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(7).W(99).Op(RPL_END);
        Band band(100, 9);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(fresh.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        for (LONG x = 0; x < 100; ++x) {
            EXPECT_EQ(band.Get(x, 1), on(s.dashes, x)) << "first line, pixel " << x;
            EXPECT_EQ(band.Get(x, 3), on(s.dashes, 100 + x)) << "second line, pixel " << x;
            EXPECT_EQ(band.Get(x, 5), on(s.dashes, 1000 + x)) << "set phase, pixel " << x;
            EXPECT_EQ(band.Get(x, 7), on(s.dashes, x)) << "next block, pixel " << x;
        }
    }
    // Null, and the styles that are always on.
    for (BYTE style : {5, 6, 7, 9}) {
        SCOPED_TRACE(static_cast<int>(style));
        Handle h;
        const Pixels px = DrawLine(h, 100, 0, 1, 99, 1, 0x00, style);
        EXPECT_EQ(px.size(), style == 5 ? 0u : 100u);
    }
}

// The line ROPs: how each pixel of the line changes, black pen (pattern
// black) and white pen (pattern white). Set = ink, clear = no ink.
TEST(Lines, RasterOperationsOfLines) {
    enum Op { Set, Inv, Keep, Clr };
    const struct {
        BYTE rop;
        Op black, white;
    } table[] = {
        {0x00, Set, Set}, {0x05, Inv, Set}, {0x0A, Keep, Set}, {0x0F, Clr, Set},
        {0x50, Set, Inv}, {0x55, Inv, Inv}, {0x5A, Keep, Inv}, {0x5F, Clr, Inv},
        {0xA0, Set, Keep}, {0xA5, Inv, Keep}, {0xAA, Keep, Keep}, {0xAF, Clr, Keep},
        {0xF0, Set, Clr}, {0xF5, Inv, Clr}, {0xFA, Keep, Clr}, {0xFF, Clr, Clr},
        {0xCC, Set, Set}, {0x66, Set, Set}, {0x88, Set, Set},  // operations of the source ink
    };
    for (const auto& row : table)
        for (bool blackPen : {true, false})
            for (BYTE style : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << std::hex << int(row.rop) << (blackPen ? " black" : " white")
                                                  << " style " << int(style));
                // Columns 0-7 inked, 8-15 not; the line runs over row 1.
                Handle h;
                Band band(16, 3);
                for (LONG y = 0; y < 3; ++y)
                    for (LONG x = 0; x < 8; ++x) band.Set(x, y, true);
                Reference ref(band);
                RawBlock b(0, 2);
                b.Op(RPL_SELECT_ID16).W(blackPen ? RPL_PATTERN_BLACK : RPL_PATTERN_WHITE);
                b.Op(RPL_SET_ROP).B(row.rop).Op(RPL_SET_STYLE).B(style);
                b.Op(RPL_SET_Y).W(1).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(1).W(15).Op(RPL_END);
                ASSERT_EQ(b.WriteTo(h), HRE_OK);
                ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                const Op op = blackPen ? row.black : row.white;
                for (LONG x = 0; x < 16; ++x) {
                    const bool d = ref.Get(x, 1);
                    ref.Set(x, 1, op == Set ? true : op == Clr ? false : op == Inv ? !d : d);
                }
                EXPECT_TRUE(SamePixels(band, ref));
            }
}

// A ready-made run-slice record: vertical runs moving right, walked from
// the current position, which stays; the phase advances by its length.
TEST(Lines, SliceRecordsAreWalkedAsGiven) {
    auto block = [](BYTE style) {
        RawBlock b(0, 15);
        b.Op(RPL_SET_ROP).B(0x00).Op(RPL_SET_STYLE).B(style).Op(RPL_SET_Y).W(2).Op(RPL_SET_X).W(5);
        // slice (0, +1), extra (+1, 0); error -1, down -4, up 2, first 2, last 1, whole 3
        b.Op(RPL_SLICE_LINE).B(PackSliceDirections(0, 1, 1, 0)).B(2);
        b.W(0xFFFF).W(0xFFFC).W(2).W(2).W(1).W(3);
        b.Op(RPL_SET_STYLE).B(0).Op(RPL_MOVE_X).B(0xFB).Op(RPL_RECT8).B(1).B(1);  // mark at (0, 2)
        b.Op(RPL_SET_STYLE).B(style).Op(RPL_SET_Y).W(14).Op(RPL_SET_X).W(0).Op(RPL_LINE_TO).W(14).W(15).Op(RPL_END);
        return b;
    };
    const Pixels walk = {{5, 2}, {5, 3}, {6, 4}, {6, 5}, {6, 6}, {7, 7}, {7, 8}, {7, 9}, {7, 10}, {8, 11}};
    {
        Handle h;
        Band band(16, 16);
        RawBlock b = block(0);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        Pixels expected = walk;
        expected.insert({0, 2});
        for (LONG x = 0; x < 16; ++x) expected.insert({x, 14});
        EXPECT_EQ(Inked(band), expected) << band.Picture();
    }
    {
        // Dotted: the record's 10 pixels are on, off from the 9th; the line
        // below continues at phase 10.
        Handle h;
        Band band(16, 16);
        RawBlock b = block(2);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        Pixels expected = {{5, 2}, {5, 3}, {6, 4}, {6, 5}, {6, 6}, {7, 7}, {7, 8}, {7, 9}, {0, 2}};
        for (LONG x = 0; x < 16; ++x)
            if ((10 + x) % 16 < 8) expected.insert({x, 14});
        EXPECT_EQ(Inked(band), expected) << band.Picture();
    }
    {
        // The driver's encoder writes the same record.
        Handle h;
        Band band(16, 16);
        DriverBlock d(0, 16);
        ASSERT_TRUE(d->SetRopAndPattern(0xF0, RPL_PATTERN_BLACK));
        RUN_SLICE_RECORD rec{5, 2, 8, 11, 0, 1, 1, 0, -1, -4, 2, 2, 1, 2, 3};
        ASSERT_TRUE(d->SliceLine(rec));
        ASSERT_EQ(d.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        EXPECT_EQ(Inked(band), walk) << band.Picture();
    }
}

// Solid lines are painted a run at a time (a row's bytes with masks, a
// column row by row); a dash style that stays on over the whole record
// paints pixel by pixel. Random records, every pair of slice and extra
// steps (still ones too), runs of every length including none and
// negative, inside, across and outside the band's sides, set, cleared and
// inverted: both paint the same band.
TEST(Lines, SolidRunsPaintWhatThePixelWalkPaints) {
    std::mt19937 rng(23);
    const BYTE rops[] = {0x00, 0xFF, 0x55};  // the black pen sets, clears, inverts
    for (int i = 0; i < 3000; ++i) {
        const LONG width = i % 2 ? 70 : 21, height = 12;
        const BYTE rop = rops[i % 3];
        const int sx = int(rng() % 3) - 1, sy = int(rng() % 3) - 1, ex = int(rng() % 3) - 1, ey = int(rng() % 3) - 1;
        // At most 40 pixels: dash style 1 stays on that long.
        LONG first, last, middle, whole;
        if (rng() % 3 == 0) {
            first = LONG(rng() % 41) - 4, last = LONG(rng() % 3) - 2, middle = 0, whole = 0;
        } else {
            first = LONG(rng() % 10) - 3, last = LONG(rng() % 10) - 3, middle = LONG(rng() % 5);
            whole = LONG(rng() % 6) - 1;
        }
        const LONG up = LONG(rng() % 9), down = -LONG(rng() % 9), err = LONG(rng() % 9) - 4;
        const LONG x0 = LONG(rng() % (width + 24)) - 12, y0 = LONG(rng() % (height + 16)) - 8;
        const unsigned seed = rng();
        Band bands[2] = {Band(width, height), Band(width, height)};
        for (int k = 0; k < 2; ++k) {
            std::mt19937 paper(seed);
            bands[k].Randomize(paper);
            RawBlock b(0, static_cast<WORD>(height - 1));
            b.Op(RPL_SET_ROP).B(rop).Op(RPL_SET_STYLE).B(k == 0 ? 0 : 1);
            b.Op(RPL_SET_Y).W(WORD(y0)).Op(RPL_SET_X).W(WORD(x0));
            b.Op(RPL_SLICE_LINE).B(PackSliceDirections(sx, sy, ex, ey)).B(BYTE(middle));
            b.W(WORD(err)).W(WORD(down)).W(WORD(up)).W(WORD(first)).W(WORD(last)).W(WORD(whole)).Op(RPL_END);
            Handle h;
            ASSERT_EQ(b.WriteTo(h), HRE_OK);
            ASSERT_EQ(h.Execute(bands[k]), HRE_EXECUTED);
            ASSERT_TRUE(bands[k].Intact());
        }
        ASSERT_EQ(bands[0].Pixels(), bands[1].Pixels())
            << "record " << i << " rop " << int(rop) << " steps " << sx << sy << ex << ey << " runs " << first << "/"
            << middle << "x" << whole << "/" << last << "\n"
            << bands[0].Picture() << "\n"
            << bands[1].Picture();
    }
}

// Lines reaching past the band's columns are clipped pixel by pixel; long
// lines across the 16-bit range walk correctly.
TEST(Lines, ColumnsAreClippedPixelByPixel) {
    Handle h;
    RawBlock b(0, 7);
    b.Op(RPL_SET_ROP).B(0x00).Op(RPL_SET_Y).W(1).Op(RPL_SET_X).W(0x8001).Op(RPL_LINE_TO).W(1).W(0x7FFF);
    b.Op(RPL_SET_Y).W(2).Op(RPL_SET_X).W(0xFFF0).Op(RPL_LINE_TO).W(6).W(30).Op(RPL_END);
    Band band(16, 8);
    ASSERT_EQ(b.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_TRUE(band.Intact());
    for (LONG x = 0; x < 16; ++x) EXPECT_TRUE(band.Get(x, 1)) << x;
    // From (-16, 2) to (30, 6): x-major over 46 columns, 4 rows.
    for (auto [x, y] : Inked(band)) {
        if (y == 1) continue;
        EXPECT_LE(std::abs(2 * ((y - 2) * 46 - (x + 16) * 4)), 46) << x << ", " << y;
    }
    EXPECT_EQ(Inked(band).size(), 16u + 16u);
}

// Trapezoids: rows from the left edge's leftmost pixel up to the right
// edge's, never less than the left edge itself; the position moves by the
// edges.
TEST(Lines, TrapezoidsFollowTheirEdges) {
    struct Case {
        const char* name;
        LONG x, x2, y, dx, dx2, h;
        bool shortForm;
        bool drawn;
        bool moves;
    } cases[] = {
        {"rectangle", 2, 10, 1, 0, 0, 4, true, true, true},
        {"triangle", 14, 15, 0, -6, 6, 7, false, true, true},
        {"slanted", 3, 12, 2, 4, -4, 7, true, true, true},
        {"crossing edges", 3, 8, 0, 9, -5, 10, false, true, true},
        {"edge beyond the band's columns", 3, 12, 2, 4, 30, 5, true, false, true},
        {"rows beyond the band", 3, 12, 10, 0, 0, 9, true, false, false},
        {"no rows", 3, 12, 2, 0, 0, 0, true, false, true},
    };
    constexpr LONG kW = 30, kH = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        RawBlock b(64, 64 + kH - 1);
        b.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(64 + c.y).Op(RPL_SET_X).W(c.x).Op(RPL_SET_X2).W(c.x2);
        if (c.shortForm)
            b.Op(RPL_WEDGE_SHORT).B(static_cast<BYTE>(c.dx)).B(static_cast<BYTE>(c.dx2)).B(static_cast<BYTE>(c.h));
        else
            b.Op(RPL_WEDGE).W(c.dx).W(c.dx2).W(c.h);
        b.Op(RPL_SELECT_ID16).W(RPL_PATTERN_WHITE).Op(RPL_SET_ROP).B(0x00).Op(RPL_RECT8).B(1).B(1).Op(RPL_END);
        Band band(kW, kH);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        Reference ref(Band(kW, kH));
        if (c.drawn) {
            // Edges of these cases have no ties: one pixel per row at the
            // nearest column.
            auto edge = [&](LONG x0, LONG d, LONG r) {
                const LONG num = 2 * (x0 * (c.h - 1) + d * r) + (c.h - 1);
                return c.h == 1 ? x0 : static_cast<LONG>(std::floor(num / (2.0 * (c.h - 1))));
            };
            for (LONG r = 0; r < c.h; ++r) {
                const LONG left = edge(c.x, c.dx, r), right = std::max(edge(c.x2, c.dx2, r), left + 1);
                for (LONG x = left; x < right; ++x) ref.Set(x, c.y + r, true);
            }
        }
        // The mark (ROP 0x00 inks whatever the pattern) shows the position.
        const LONG my = c.moves ? c.y + c.h : c.y, mx = c.moves ? c.x + c.dx : c.x;
        ref.Set(mx, my, true);
        EXPECT_TRUE(SamePixels(band, ref));
    }
}

// One straight run of 1 to 80 pixels from every column of the band (and
// past both sides), along rows both ways, down and up columns and along
// both diagonals, set, cleared and inverted, on bands whose rows end with
// their pixels and bands with room after them: the pixels painted are
// those of the run lying in the band, each changed once. Row runs of more
// than one band word and at the row's right end go byte by byte; diagonal
// runs reaching out of the band pixel by pixel.
TEST(Lines, StraightRunsAtEveryPhaseLengthAndEdge) {
    std::mt19937 rng(80);
    struct Shape {
        LONG width, height, spare;
    } shapes[] = {{13, 9, 2}, {64, 12, 0}, {67, 12, 0}, {130, 10, 0}};
    struct Steps {
        int sx, sy;
    } steps[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    const struct {
        BYTE rop;
        char op;  // s set, c clear, i invert
    } rops[] = {{0x00, 's'}, {0xFF, 'c'}, {0x55, 'i'}};
    for (const Shape& shape : shapes)
        for (const Steps& st : steps)
            for (const auto& rop : rops)
                for (LONG x0 = -9; x0 <= shape.width + 8; ++x0) {
                    const LONG n = 1 + static_cast<LONG>(rng() % 80);
                    const LONG y0 = static_cast<LONG>(rng() % (shape.height + 4)) - 2;
                    SCOPED_TRACE(::testing::Message() << "band " << shape.width << " steps " << st.sx << "," << st.sy
                                                      << " rop " << int(rop.rop) << " from " << x0 << "," << y0
                                                      << " n " << n);
                    Band band(shape.width, shape.height, shape.spare);
                    band.Randomize(rng);
                    Reference ref(band);
                    for (LONG i = 0; i < n; ++i) {
                        const LONG x = x0 + i * st.sx, y = y0 + i * st.sy;
                        if (!ref.In(x, y)) continue;
                        ref.Set(x, y, rop.op == 's' ? true : rop.op == 'c' ? false : !ref.Get(x, y));
                    }
                    // A record of one first run: no middle runs, no last run.
                    RawBlock b(0, static_cast<WORD>(shape.height - 1));
                    b.Op(RPL_SET_ROP).B(rop.rop).Op(RPL_SET_Y).W(WORD(y0)).Op(RPL_SET_X).W(WORD(x0));
                    b.Op(RPL_SLICE_LINE).B(PackSliceDirections(st.sx, st.sy, 0, 0)).B(0);
                    b.W(0).W(0).W(0).W(WORD(n)).W(0).W(0).Op(RPL_END);
                    Handle h;
                    ASSERT_EQ(b.WriteTo(h), HRE_OK);
                    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                    ASSERT_TRUE(SamePixels(band, ref));
                }
}

}  // namespace
