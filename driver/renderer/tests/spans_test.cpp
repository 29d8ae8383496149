// Runs of span records against the records' own rules applied pixel by
// pixel: every first pixel phase, every width from one pixel to past a
// band word, both edges of the band, rows whose bytes end the band's row,
// runs cut off by the stream's end, and random runs of span and row-move
// records under the pens the driver uses (black, white, a solid grey and
// a pattern of several bytes).
#include "render_test_util.h"

namespace {

using namespace rtest;

constexpr WORD kSolidGrey = 40, kMixed = 41;

struct Pen {
    const char* name;
    WORD id;
    BYTE rop;
};

// Solid black, white and a grey of one byte everywhere take the run of
// solid spans; the mixed pattern and the operations that read the band
// take the general one.
const Pen kPens[] = {
    {"black", RPL_PATTERN_BLACK, 0xF0}, {"white", RPL_PATTERN_WHITE, 0xF0}, {"solid grey", kSolidGrey, 0xF0},
    {"mixed pattern", kMixed, 0xF0},    {"black xor", RPL_PATTERN_BLACK, 0x5A},
};

// The handle with both pattern resources, and the pattern bit of a pen.
struct Pens {
    explicit Pens(std::mt19937& rng) : grey(128, 0x5A), mixed(RandomBytes(rng, 128)), g(kSolidGrey, grey.data()), m(kMixed, mixed.data()) {
        EXPECT_EQ(g.WriteTo(h), HRE_OK);
        EXPECT_EQ(m.WriteTo(h), HRE_OK);
    }
    bool Bit(const Pen& pen, LONG x, LONG pageRow) const {
        if (pen.id == RPL_PATTERN_BLACK) return true;
        if (pen.id == RPL_PATTERN_WHITE) return false;
        return PatternBit(pen.id == kSolidGrey ? grey.data() : mixed.data(), x, pageRow);
    }
    Handle h;
    Bytes grey, mixed;
    Pattern g, m;
};

// The span records of a block's opcode stream, applied to the reference
// by their rules: a span paints X .. X2 - 1 of row Y (clipped to the band)
// and moves Y down one when the row lies in the band and X2 > X; position
// arithmetic wraps at 16 bits. Stops where a record's operands are cut off.
void ReferenceSpans(Reference& ref, const Bytes& ops, size_t from, LONG x, LONG x2, LONG y, LONG firstRow,
                    const std::function<bool(LONG, LONG)>& paint) {
    auto wrap = [](LONG v) { return static_cast<LONG>(static_cast<SHORT>(v)); };
    for (size_t i = from; i < ops.size();) {
        const BYTE op = ops[i];
        if (op == RPL_MOVE_Y && i + 1 < ops.size()) {
            y = wrap(y + static_cast<signed char>(ops[i + 1]));
            i += 2;
            continue;
        }
        if (op == RPL_SPAN_REL && i + 2 < ops.size()) {
            x = wrap(x + static_cast<signed char>(ops[i + 1]));
            x2 = wrap(x2 + static_cast<signed char>(ops[i + 2]));
            i += 3;
        } else if (op == RPL_SPAN) {
            i += 1;
        } else {
            return;
        }
        if (y < 0 || y >= ref.h || x2 <= x) continue;
        for (LONG c = x; c < x2; ++c)
            if (ref.In(c, y)) ref.Set(c, y, paint(c, y + firstRow));
        y = wrap(y + 1);
    }
}

// A block that selects the pen, places the position and runs the span
// records given; the reference gets the same.
struct SpanCase {
    LONG x, x2, y;  // the position before the first record (band rows)
    Bytes ops;      // span and row-move records
    bool end;       // the stream closes with RPL_END, else it stops after ops
};

::testing::AssertionResult RunCase(Pens& pens, const Pen& pen, const SpanCase& c, Band& band, WORD firstRow) {
    Reference ref(band);
    RawBlock b(firstRow, static_cast<WORD>(firstRow + band.Height() - 1));
    b.Op(RPL_SET_ROP_SELECT_ID16).B(pen.rop).W(pen.id);
    b.Op(RPL_SET_Y).W(firstRow + c.y).Op(RPL_SET_X).W(c.x).Op(RPL_SET_X2).W(c.x2);
    const size_t from = b.s8.size();
    b.s8.insert(b.s8.end(), c.ops.begin(), c.ops.end());
    if (c.end) b.Op(RPL_END);
    ReferenceSpans(ref, b.s8, from, c.x, c.x2, c.y, firstRow, [&](LONG x, LONG pageRow) {
        const LONG y = pageRow - firstRow;
        return Rop3Ink(pen.rop, pens.Bit(pen, x, pageRow), false, ref.Get(x, y));
    });
    if (b.WriteTo(pens.h) != HRE_OK) return ::testing::AssertionFailure() << "block refused";
    if (pens.h.Execute(band) != HRE_EXECUTED) return ::testing::AssertionFailure() << "block not executed";
    return SamePixels(band, ref);
}

// Widths 1 to 72 on rows 0 to 71, each run starting at one column: every
// first pixel phase, spans that end within a band word and spans past it,
// spans cut by either side of the band, on bands whose rows end right after
// their pixels and bands with room after them.
TEST(Spans, EveryPhaseWidthAndEdge) {
    std::mt19937 rng(72);
    Pens pens(rng);
    struct Shape {
        LONG width, spare;
    } shapes[] = {{1, 0}, {13, 2}, {64, 0}, {67, 0}, {130, 2}, {137, 0}};
    for (const Pen& pen : kPens)
        for (const Shape& shape : shapes)
            for (LONG x = -10; x <= shape.width + 1; ++x) {
                SCOPED_TRACE(::testing::Message() << pen.name << ", band " << shape.width << " spare " << shape.spare
                                                  << ", x " << x);
                SpanCase c{x, x + 1, 0, {RPL_SPAN}, (x & 1) == 0};
                for (int w = 2; w <= 72; ++w) c.ops.insert(c.ops.end(), {RPL_SPAN_REL, 0, 1});
                Band band(shape.width, 72, shape.spare);
                band.Randomize(rng);
                ASSERT_TRUE(RunCase(pens, pen, c, band, static_cast<WORD>(200 + x)));
            }
}

// Random runs as filled shapes record them: small column moves, spans
// repeated, rows skipped forward and back (also out of the band and in
// again), spans of no width, jumps across the band's sides, and runs that
// end in the middle of the stream's last records.
TEST(Spans, RandomRunsMatchTheRecordRules) {
    std::mt19937 rng(1931);
    Pens pens(rng);
    for (int round = 0; round < 1500; ++round) {
        const Pen& pen = kPens[round % std::size(kPens)];
        const LONG width = 1 + static_cast<LONG>(rng() % 150), height = 1 + static_cast<LONG>(rng() % 30);
        SpanCase c;
        c.x = static_cast<LONG>(rng() % (width + 40)) - 20;
        c.x2 = c.x + static_cast<LONG>(rng() % 90) - 5;
        c.y = static_cast<LONG>(rng() % (height + 6)) - 3;
        c.end = rng() % 2;
        auto small = [&](int range) { return static_cast<BYTE>(static_cast<int>(rng() % (2 * range + 1)) - range); };
        for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
            const unsigned kind = rng() % 16;
            if (kind < 9)
                c.ops.insert(c.ops.end(), {RPL_SPAN_REL, small(3), small(3)});
            else if (kind < 13)
                c.ops.push_back(RPL_SPAN);
            else if (kind < 15)
                c.ops.insert(c.ops.end(), {RPL_MOVE_Y, small(4)});
            else
                c.ops.insert(c.ops.end(), {RPL_SPAN_REL, static_cast<BYTE>(rng()), static_cast<BYTE>(rng())});
        }
        // Some runs lose the operands of their last record.
        if (!c.end && !c.ops.empty() && rng() % 3 == 0) c.ops.pop_back();
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << pen.name << ", band " << width << " x "
                                          << height);
        Band band(width, height, static_cast<LONG>(rng() % 3));
        band.Randomize(rng);
        ASSERT_TRUE(RunCase(pens, pen, c, band, static_cast<WORD>(rng() % 1000)));
    }
}

}  // namespace
