// The record interpreter: spans and rectangles against the per-pixel
// reference, the row checks, ROP and pattern state, and blocks that are
// cut short, malformed or random.
#include <functional>
#include <set>
#include <utility>

#include "render_test_util.h"

namespace {

using namespace rtest;

constexpr WORD kPatternId = 17;

// A band of random pixels with its per-pixel reference, a random pattern
// resource on the handle and a driver block for the band: what the tests
// below draw into and check against.
struct RandomScene {
    RandomScene(std::mt19937& rng, LONG width, LONG height, WORD band)
        : pattern(RandomBytes(rng, 128)), res(kPatternId, pattern.data()), bits(width, height),
          ref(Randomized(bits, rng)), block(band, height), first(block->FirstRow()) {
        EXPECT_EQ(res.WriteTo(h), HRE_OK);
    }
    static const Band& Randomized(Band& b, std::mt19937& rng) {
        b.Randomize(rng);
        return b;
    }
    Handle h;
    const Bytes pattern;
    Pattern res;  // the handle reads it when the block runs
    Band bits;
    Reference ref;
    DriverBlock block;
    const LONG first;
};

// Draws a driver-made block of random spans and rectangles, with random
// ROPs and patterns, and redraws the same by the reference rules.
TEST(Interpreter, SpansAndRectanglesMatchTheReference) {
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const LONG width = 61 + 8 * round, height = 40;
        RandomScene scene(rng, width, height, static_cast<WORD>(round + 1));
        // Named references, not a structured binding: the lambdas below use
        // them, and clang before 16 cannot capture a binding.
        Handle& h = scene.h;
        const Bytes& pattern = scene.pattern;
        Band& bits = scene.bits;
        Reference& ref = scene.ref;
        DriverBlock& block = scene.block;
        const LONG first = scene.first;

        for (int i = 0; i < 60; ++i) {
            const BYTE rop = static_cast<BYTE>(rng());
            const WORD ids[] = {kPatternId, RPL_PATTERN_BLACK, RPL_PATTERN_WHITE};
            const WORD id = ids[rng() % 3];
            ASSERT_TRUE(block->SetRopAndPattern(rop, id));
            auto patternBit = [&](LONG x, LONG row) {
                if (id == RPL_PATTERN_BLACK) return true;
                if (id == RPL_PATTERN_WHITE) return false;
                return PatternBit(pattern.data(), x, first + row);
            };
            // Without a source, the source counts as no ink.
            auto paint = [&](LONG x, LONG row) {
                if (ref.In(x, row)) ref.Set(x, row, Rop3Ink(rop, patternBit(x, row), false, ref.Get(x, row)));
            };
            const LONG x = static_cast<LONG>(rng() % (width + 30)) - 15;
            const LONG x2 = x + static_cast<LONG>(rng() % 80) - 10;
            const LONG y = first + static_cast<LONG>(rng() % height);
            if (rng() % 2) {
                if (block->Span(y, x, x2))
                    for (LONG c = x; c < x2; ++c) paint(c, y - first);
            } else {
                const LONG bottom = y + static_cast<LONG>(rng() % 12);
                if (block->Rect(y, x, bottom, x2) && bottom - first <= height && x2 > x)
                    for (LONG r = y; r < bottom; ++r)
                        for (LONG c = x; c < x2; ++c) paint(c, r - first);
            }
        }
        ASSERT_EQ(block.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(bits), HRE_EXECUTED);
        EXPECT_TRUE(SamePixels(bits, ref));
    }
}

// Runs of spans under one operation and pattern, as filled lines and
// polygons record them (row after row, small column moves, jumps down the
// band, rows cut by the band's sides, a span repeated row after row), then
// a change of operation or pattern: every run paints what the per-pixel
// rules paint.
TEST(Interpreter, RunsOfSpansMatchTheReference) {
    std::mt19937 rng(19);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const LONG width = 45 + 13 * round, height = 40;
        RandomScene scene(rng, width, height, static_cast<WORD>(round + 1));
        // Named references, not a structured binding: the lambdas below use
        // them, and clang before 16 cannot capture a binding.
        Handle& h = scene.h;
        const Bytes& pattern = scene.pattern;
        Band& bits = scene.bits;
        Reference& ref = scene.ref;
        DriverBlock& block = scene.block;
        const LONG first = scene.first;
        // A pattern of one byte everywhere, as a solid grey level is.
        const Bytes solid(128, static_cast<BYTE>(0x5A + round));
        Pattern solidRes(kPatternId + 1, solid.data());
        ASSERT_EQ(solidRes.WriteTo(h), HRE_OK);
        // Operations with and without pattern and source terms, and random ones.
        const BYTE rops[] = {0xF0, 0xCC, 0x5A, 0xA0, 0x00, 0xFF, 0x55, 0xFA, 0x66,
                             static_cast<BYTE>(rng()), static_cast<BYTE>(rng())};
        for (int run = 0; run < 30; ++run) {
            const BYTE rop = rops[rng() % std::size(rops)];
            const WORD ids[] = {kPatternId, kPatternId + 1, RPL_PATTERN_BLACK, RPL_PATTERN_WHITE};
            const WORD id = ids[rng() % 4];
            ASSERT_TRUE(block->SetRopAndPattern(rop, id));
            auto patternBit = [&](LONG x, LONG row) {
                if (id == RPL_PATTERN_BLACK) return true;
                if (id == RPL_PATTERN_WHITE) return false;
                return PatternBit(id == kPatternId ? pattern.data() : solid.data(), x, first + row);
            };
            auto paint = [&](LONG x, LONG row) {
                if (ref.In(x, row)) ref.Set(x, row, Rop3Ink(rop, patternBit(x, row), false, ref.Get(x, row)));
            };
            LONG y = first + static_cast<LONG>(rng() % height);
            LONG x = static_cast<LONG>(rng() % (width + 20)) - 10;
            LONG x2 = x + 1 + static_cast<LONG>(rng() % 40);
            const int spans = 1 + static_cast<int>(rng() % 25);
            // Every third run mostly repeats its span row after row (a
            // steep edge), down to the band's last row.
            const bool steady = run % 3 == 0;
            for (int i = 0; i < spans && y < first + height; ++i) {
                if (block->Span(y, x, x2))
                    for (LONG c = x; c < x2; ++c) paint(c, y - first);
                if (steady && rng() % 6 != 0) {
                    ++y;
                    continue;
                }
                y += rng() % 5 == 0 ? 1 + static_cast<LONG>(rng() % 6) : 1;
                x += static_cast<LONG>(rng() % 7) - 3;
                x2 += static_cast<LONG>(rng() % 7) - 3;
                if (x2 <= x) x2 = x + 1;
            }
        }
        ASSERT_EQ(block.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(bits), HRE_EXECUTED);
        EXPECT_TRUE(SamePixels(bits, ref));
    }
}

TEST(Interpreter, OnePartAndFourPartBlocksDrawTheSame) {
    RawBlock b(32, 47);
    b.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(35).Op(RPL_SET_X).W(3).Op(RPL_SET_X2).W(20);
    b.Op(RPL_SPAN).Op(RPL_SPAN_REL).B(2).B(0xFE).Op(RPL_RECT16).W(4).W(9);
    b.Op(RPL_BITMAP).B(0).B(4).W(2).W(20).D(0xF0F0F0F0).D(0x0F0F0F0F).Op(RPL_END);
    Band four(32, 16), one(32, 16);
    Handle h;
    ASSERT_EQ(h.Write(b.Parts(), 4), HRE_OK);
    ASSERT_EQ(h.Execute(four), HRE_EXECUTED);
    ASSERT_EQ(h.Write(b.OnePart(), 1), HRE_OK);
    ASSERT_EQ(h.Execute(one), HRE_EXECUTED);
    EXPECT_EQ(one.Pixels(), four.Pixels());
    EXPECT_NE(one.Pixels(), Band(32, 16).Pixels());
}

// Each case ends with a 1 x 1 mark at the current position, which shows
// where the record under test left it.
TEST(Interpreter, RowChecksAndWhereThePositionIsLeft) {
    constexpr WORD kFirst = 100;
    using Pixels = std::set<std::pair<LONG, LONG>>;
    struct Case {
        const char* name;
        std::function<void(RawBlock&)> records;
        Pixels ink;
    } cases[] = {
        {"span on row -1", [](RawBlock& b) { b.Op(RPL_SET_Y).W(99).Op(RPL_SPAN).Op(RPL_MOVE_Y).B(2); }, {{2, 1}}},
        {"span on row Max_Y", [](RawBlock& b) { b.Op(RPL_SET_Y).W(108).Op(RPL_SPAN).Op(RPL_MOVE_Y).B(0xFE); }, {{2, 6}}},
        {"span with X2 = X", [](RawBlock& b) { b.Op(RPL_SET_Y).W(103).Op(RPL_SET_X2).W(2).Op(RPL_SPAN); }, {{2, 3}}},
        {"span drawn, Y moves", [](RawBlock& b) { b.Op(RPL_SET_Y).W(103).Op(RPL_SPAN); },
         {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {2, 4}}},
        {"rect at Max_Y with h 0", [](RawBlock& b) { b.Op(RPL_SET_Y).W(108).Op(RPL_RECT8).B(0).B(4).Op(RPL_MOVE_Y).B(0xFF); },
         {{2, 7}}},
        {"rect one row past the band", [](RawBlock& b) { b.Op(RPL_SET_Y).W(105).Op(RPL_RECT8).B(4).B(4).Op(RPL_MOVE_Y).B(0xFF); },
         {{2, 4}}},
        {"rect to the last row", [](RawBlock& b) { b.Op(RPL_SET_Y).W(106).Op(RPL_RECT8).B(2).B(2).Op(RPL_MOVE_Y).B(0xFF); },
         {{2, 6}, {3, 6}, {2, 7}, {3, 7}, {2, 5}}},
        {"rect above the band", [](RawBlock& b) { b.Op(RPL_SET_Y).W(99).Op(RPL_RECT8).B(3).B(3).Op(RPL_MOVE_Y).B(1); },
         {{2, 0}}},
        {"line ending on row Max_Y", [](RawBlock& b) { b.Op(RPL_SET_Y).W(103).Op(RPL_LINE_TO).W(108).W(9); }, {{2, 3}}},
        {"line starting above the band", [](RawBlock& b) { b.Op(RPL_SET_Y).W(99).Op(RPL_LINE_REL).B(3).B(0).Op(RPL_MOVE_Y).B(1); },
         {{2, 0}}},
        {"line drawn, position moves", [](RawBlock& b) { b.Op(RPL_SET_Y).W(103).Op(RPL_LINE_REL).B(2).B(3); },
         {{2, 3}, {3, 4}, {4, 4}, {5, 5}}},  // the mark lands on the end point
        {"column reaching above row 0", [](RawBlock& b) { b.Op(RPL_SET_Y).W(101).Op(RPL_BITMAP_ROWS).B(0).W(3).B(0xE0); },
         {{1, 1}}},
        {"column drawn upward, copied as is", [](RawBlock& b) { b.Op(RPL_SET_Y).W(104).Op(RPL_BITMAP_ROWS).B(1).W(3).B(0x50); },
         {{2, 4}, {2, 2}, {1, 4}}},
        {"column of no bits", [](RawBlock& b) { b.Op(RPL_SET_Y).W(104).Op(RPL_BITMAP_ROWS).B(3).W(0).B(0xFF); }, {{1, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBlock b(kFirst, kFirst + 7);
        b.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_X).W(2).Op(RPL_SET_X2).W(6);
        c.records(b);
        b.Op(RPL_RECT8).B(1).B(1).Op(RPL_END);
        Handle h;
        Band band(16, 8);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        Pixels got;
        for (LONG y = 0; y < 8; ++y)
            for (LONG x = 0; x < 16; ++x)
                if (band.Get(x, y)) got.insert({x, y});
        EXPECT_EQ(got, c.ink) << band.Picture();
        EXPECT_TRUE(band.Intact());
    }
}

TEST(Interpreter, RopAndPatternState) {
    Handle h;
    Bytes checker(128);
    for (size_t r = 0; r < 32; ++r)
        for (size_t j = 0; j < 4; ++j) checker[r * 4 + j] = (r & 1) ? 0xAA : 0x55;
    Pattern res(kPatternId, checker.data());
    ASSERT_EQ(res.WriteTo(h), HRE_OK);
    auto draw = [&](auto records) {
        Band band(32, 4);
        band.Clear(true);
        RawBlock b(0, 3);
        b.Op(RPL_SET_Y).W(0).Op(RPL_SET_X).W(0);
        records(b);
        b.Op(RPL_RECT8).B(4).B(32).Op(RPL_END);
        EXPECT_EQ(b.WriteTo(h), HRE_OK);
        EXPECT_EQ(h.Execute(band), HRE_EXECUTED);
        return band.Pixels();
    };
    // 0x19 takes its ROP through the pattern it selects, as 0x15 + 0x11 do.
    const auto combined = draw([](RawBlock& b) { b.Op(RPL_SET_ROP_SELECT_ID16).B(0x5A).W(kPatternId); });
    const auto separate = draw([](RawBlock& b) { b.Op(RPL_SET_ROP).B(0x5A).Op(RPL_SELECT_ID16).W(kPatternId); });
    EXPECT_EQ(combined, separate);
    EXPECT_NE(combined, Band(32, 4).Pixels());
    // 0x5A (pattern XOR destination) over ink leaves the pattern's holes.
    for (LONG x = 0; x < 32; ++x) EXPECT_EQ(combined[x], (x & 1) == 1) << x;

    // With the hollow brush, pattern copy becomes "leave the destination";
    // the same ROP with black inks, with white clears.
    const auto hollow = draw([](RawBlock& b) { b.Op(RPL_SELECT_ID16).W(RPL_PATTERN_HOLLOW).Op(RPL_SET_ROP).B(0xF0); });
    Band inked(32, 4);
    inked.Clear(true);
    EXPECT_EQ(hollow, inked.Pixels());
    const auto white = draw([](RawBlock& b) { b.Op(RPL_SELECT_ID16).W(RPL_PATTERN_WHITE).Op(RPL_SET_ROP).B(0xF0); });
    EXPECT_EQ(white, Band(32, 4).Pixels());
    // A ROP set before the hollow brush is selected is translated too.
    const auto hollowAfter = draw([](RawBlock& b) { b.Op(RPL_SET_ROP).B(0x0F).Op(RPL_SELECT_ID16).W(RPL_PATTERN_HOLLOW); });
    EXPECT_EQ(hollowAfter, inked.Pixels());  // 0x0F -> 0xAA

    // Nothing carries over from one block to the next: a fresh block
    // starts with black and ROP 0x88 (source AND destination), which
    // without a source leaves the band as it is.
    const auto fresh = draw([](RawBlock&) {});
    EXPECT_EQ(fresh, inked.Pixels());
}

TEST(Interpreter, EndOfBlock) {
    struct Case {
        const char* name;
        std::function<void(RawBlock&)> tail;
        bool drawsAfter;
    } cases[] = {
        {"unknown opcode", [](RawBlock& b) { b.Op(0x06); }, false},
        {"unknown opcode 0xFF", [](RawBlock& b) { b.Op(0xFF); }, false},
        {"selection of an empty slot", [](RawBlock& b) { b.Op(RPL_SELECT_ID8).B(200); }, false},
        {"selection by 32-bit id", [](RawBlock& b) { b.Op(RPL_SELECT_ID32).D(RPL_PATTERN_BLACK); }, true},
        {"glyph without a font", [](RawBlock& b) { b.Op(RPL_GLYPH8).B(1); }, false},
        {"no-ops, skips and the style position", [](RawBlock& b) {
             b.Op(RPL_NOP).Op(RPL_SKIP).B(0).B(2).B(0x14).B(0x14).Op(RPL_SKIP16).B(0x14).W(0x1414);
             b.Op(RPL_STYLE_POS).W(5);
         }, true},
        {"end code", [](RawBlock& b) { b.Op(RPL_END); }, false},
        {"slice line with a step of 2", [](RawBlock& b) { b.Op(RPL_SLICE_LINE).B(0xFF).B(0).W(0).W(0).W(0).W(1).W(0).W(0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        RawBlock b(0, 3), next(0, 3);
        b.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(0).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(1).B(8);
        c.tail(b);
        b.Op(RPL_SET_Y).W(1).Op(RPL_RECT8).B(1).B(8).Op(RPL_END);
        // The next queued block still runs.
        next.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(3).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(1).B(8).Op(RPL_END);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(next.WriteTo(h), HRE_OK);
        Band band(8, 4);
        DWORD rect[4];
        ASSERT_EQ(h.Execute(band, rect), HRE_EXECUTED);
        EXPECT_TRUE(band.Get(0, 0));
        EXPECT_EQ(band.Get(0, 1), c.drawsAfter);
        EXPECT_TRUE(band.Get(7, 3));
        EXPECT_EQ(rect[3], 4u);
    }
}

// A block of every record kind, cut at every length of every stream and
// with counts that promise more than there is: execution ends cleanly and
// nothing outside the band changes.
TEST(Interpreter, BlocksCutShortEndCleanly) {
    RawBlock full(0, 15);
    full.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(2).Op(RPL_SET_X).W(1).Op(RPL_SET_X2).W(30);
    full.Op(RPL_SPAN).Op(RPL_SPAN_REL).B(1).B(1).Op(RPL_RECT16).W(3).W(12);
    full.Op(RPL_BITMAP).B(0).B(3).W(2).W(40).D(0xFFFFFFFF).D(0x12345678).D(0x9ABCDEF0).D(0xFFFF0000);
    full.Op(RPL_LINE_TO).W(9).W(25).Op(RPL_POLYLINE).B(2).W(3).W(2).W(12).W(20);
    full.Op(RPL_POLYLINE_REL).B(2).B(1).B(5).B(2).B(0xFB);
    full.Op(RPL_BITMAP_ROWS).B(2).W(9).B(0xFF).B(0xC0);
    full.Op(RPL_WEDGE).W(2).W(0xFFFE).W(4).Op(RPL_WEDGE_SHORT).B(1).B(0xFF).B(2);
    full.Op(RPL_SLICE_LINE).B(PackSliceDirections(1, 0, 0, 1)).B(2).W(0xFFFF).W(0xFFFE).W(2).W(3).W(3).W(4);
    full.Op(RPL_SET_PARAM).W(3).Op(RPL_SET_STYLE).B(2).Op(RPL_LINE_REL).B(2).B(20);
    full.Op(RPL_END);
    Handle h;
    const RawBlock base = full;
    for (int stream = 0; stream < 3; ++stream) {
        const size_t length = stream == 0 ? base.s32.size() : stream == 1 ? base.s16.size() : base.s8.size();
        for (size_t cut = 0; cut <= length; ++cut) {
            for (bool promiseMore : {false, true}) {
                RawBlock b = base;
                Bytes& s = stream == 0 ? b.s32 : stream == 1 ? b.s16 : b.s8;
                s.resize(cut);
                if (promiseMore) b.count32 = b.count16 = b.count8 = 0xFFFF;
                Band four(40, 16), one(40, 16);
                ASSERT_EQ(h.Write(b.Parts(), 4), HRE_OK);
                ASSERT_EQ(h.Execute(four), HRE_EXECUTED);
                ASSERT_TRUE(four.Intact()) << stream << " " << cut;
                ASSERT_EQ(h.Write(b.OnePart(), 1), HRE_OK);
                ASSERT_EQ(h.Execute(one), HRE_EXECUTED);
                ASSERT_TRUE(one.Intact()) << stream << " " << cut;
            }
        }
    }
}

// Random changes to real blocks, and blocks of random bytes, with a bitmap,
// a pattern and fonts in the slots so that every path can be reached.
TEST(Interpreter, RandomBlocksNeverWriteOutsideTheBand) {
    std::mt19937 rng(2026);
    Handle h;
    const Bytes pattern = RandomBytes(rng, 128);
    Pattern p(1, pattern.data());
    ASSERT_EQ(p.WriteTo(h), HRE_OK);
    BitmapRes bm(2, 5, 50, 6, RandomBytes(rng, 6 * 8));
    ASSERT_EQ(bm.WriteTo(h), HRE_OK);
    // A one-part font with glyphs 0 and 1, and a font of parts.
    Bytes font = {0, 0, 0, 3, 0, HRE_RES_FONT, 0, 0, 0, 12, 0, 16, 0, 1, 0, 3, 0xE0, 0, 0, 0, 0, 2, 0, 40};
    font.resize(font.size() + 2 * 8, 0xAB);
    HRE_PART fontPart{0, static_cast<WORD>(font.size()), font.data()};
    ASSERT_EQ(h.Write(&fontPart, 1), HRE_OK);
    BYTE fhead[8] = {0, 0, 0, 4, 0, HRE_RES_FONT, 0, 0}, g0[4] = {0, 2, 0, 9}, rows0[8] = {0xFF, 0x80, 0, 0, 0x7F, 0, 0, 0};
    HRE_PART fontParts[4] = {{0, 8, fhead}, {0, 0, nullptr}, {0, 4, g0}, {0, 8, rows0}};
    ASSERT_EQ(h.Write(fontParts, 4), HRE_OK);

    const BYTE opcodes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x30, 0x31, 0x40, 0x41,
                            0x50, 0x51, 0x52, 0x60, 0x61, 0x62, 0x63, 0x64, 0x70, 0x71};
    for (int i = 0; i < 3000; ++i) {
        RawBlock b(static_cast<WORD>(rng() % 64), 0);
        const size_t n = 1 + rng() % 40;
        for (size_t k = 0; k < n; ++k) {
            b.Op(opcodes[rng() % std::size(opcodes)]);
            // Operands drawn near the band so that drawing happens.
            for (int j = rng() % 4; j > 0; --j) b.B(static_cast<BYTE>(rng() % 8 == 0 ? rng() : rng() % 24));
        }
        for (size_t k = rng() % 40; k > 0; --k) b.W(static_cast<LONG>(rng() % 16 == 0 ? rng() : rng() % 80));
        for (size_t k = rng() % 8; k > 0; --k) b.D(static_cast<DWORD>(rng()));
        Band band(37, 12);
        band.Randomize(rng);
        const bool onePart = rng() % 2;
        ASSERT_EQ(h.Write(onePart ? b.OnePart() : b.Parts(), onePart ? 1 : 4), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        ASSERT_TRUE(band.Intact()) << "block " << i;
    }
}

}  // namespace
