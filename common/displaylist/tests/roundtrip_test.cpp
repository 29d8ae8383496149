// Random encoder sequences read back by the disassembler: every record comes
// back at the absolute place it was asked for, and the writer's tracked
// position ends where the reader's does.
#include "test_util.h"

namespace {

using dltest::FakeHost;
using dltest::Record;

// A small generator of our own so the sequences are the same everywhere.
struct Rng {
    uint32_t state;
    uint32_t Next() {
        // Unsigned arithmetic wraps at 32 bits, which is well defined and gives the same sequence
        // on every platform.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest 8 are dropped
        // and 24 remain.
        return state >> 8;
    }
    // Both ends are included: Range(-128, 127) picks among 256 values. hi must not be below lo.
    LONG Range(LONG lo, LONG hi) { return lo + static_cast<LONG>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool Chance(int percent) { return Range(0, 99) < percent; }
};

// Makes random calls on a block and notes for each the record the reader should report. Calls are
// given coordinates before placement, while expected holds them after it. The block is held by
// reference and must outlive the sequence.
class Sequence {
public:
    Sequence(uint32_t seed, RplBlock& block) : rng_{seed}, b_(block) {
        first_ = block.FirstRow();
        last_ = block.LastRow();
    }

    void Run(int ops) {
        // Every coordinate kind is set once, so both sides have a position.
        Span(first_ + 3, 100, 200);
        for (int i = 0; i < ops; ++i) Step();
    }

    std::vector<Record> expected;

private:
    // The spread of 130 reaches just past the -128 to 127 of a byte delta, so relative and
    // absolute forms both turn up; the other 30 percent jump anywhere from -200 to 5000.
    LONG Near(LONG v) { return rng_.Chance(70) ? v + rng_.Range(-130, 130) : rng_.Range(-200, 5000); }
    // The wide choice goes 4 rows past either end of the band, to reach the calls that are dropped
    // or flagged as outside.
    LONG Row() { return rng_.Chance(70) ? y_ + rng_.Range(-3, 3) : rng_.Range(first_ - 4, last_ + 4); }
    // Repeats the block's placement independently in LONG, so the expected value cannot wrap at 16
    // bits.
    LONG OffX(LONG x) const { return (b_.wPlaceFlags & RPL_PLACE_X) ? x + b_.sXOffset : x; }
    LONG OffY(LONG y) const { return (b_.wPlaceFlags & RPL_PLACE_Y) ? y + b_.sYOffset : y; }
    bool InBand(LONG y) const { return y >= first_ && y <= last_; }

    // Fields not set here keep their defaults, so each caller fills in only what its kind of
    // record carries.
    Record Make(Record::Kind kind, LONG x = 0, LONG y = 0) {
        Record r;
        r.kind = kind, r.x = x, r.y = y;
        return r;
    }

    void Span(LONG y, LONG x, LONG x2) {
        // A failed ASSERT leaves only this function, not the whole test: the test is marked
        // failed, but Run goes on with its next step.
        ASSERT_TRUE(b_.Span(y, x, x2));
        y = OffY(y), x = OffX(x), x2 = OffX(x2);
        if (x2 <= x || !InBand(y)) return;  // nothing the reader would draw
        Record r = Make(Record::Span, x, y);
        r.x2 = x2;
        expected.push_back(r);
        // Follows the writer, which stands one row lower after a span.
        y_ = y + 1;
    }

    void Step() {
        switch (rng_.Range(0, 10)) {
        case 0: case 1: case 2: {
            // One time in ten the width is 0, -1 or -2. Such a span must still return TRUE and
            // leave no record.
            LONG x = Near(b_.sX), w = rng_.Chance(90) ? rng_.Range(1, 300) : rng_.Range(-2, 0);
            Span(rng_.Chance(60) ? y_ : Row(), x, x + w);
            break;
        }
        case 3: {
            LONG x1 = Near(b_.sX), y1 = Row();
            // Half of the lines get an x delta that fits a byte; the others may need the absolute
            // form.
            LONG x2 = rng_.Chance(50) ? x1 + rng_.Range(-128, 127) : Near(x1), y2 = Row();
            ASSERT_TRUE(b_.Line(x1, y1, x2, y2));
            x1 = OffX(x1), y1 = OffY(y1), x2 = OffX(x2), y2 = OffY(y2);
            // A line with either end outside the band is dropped whole, not clipped, so no record
            // is expected.
            if (!InBand(y1) || !InBand(y2)) break;
            Record r = Make(Record::Line, x1, y1);
            r.x2 = x2, r.y2 = y2;
            expected.push_back(r);
            y_ = y2;
            break;
        }
        case 4: {
            LONG top = Row(), left = Near(b_.sX);
            // 250 to 260 straddles 255, the largest side the short form can hold. Neither side is
            // ever negative, since an inverted rectangle would be refused.
            LONG h = rng_.Chance(50) ? rng_.Range(0, 300) : rng_.Range(250, 260);
            LONG w = rng_.Chance(50) ? rng_.Range(0, 300) : rng_.Range(250, 260);
            ASSERT_TRUE(b_.Rect(top, left, top + h, left + w));
            Record r = Make(Record::Rect, OffX(left), OffY(top));
            r.h = h, r.w = w;
            LONG bandRow = r.y - first_, height = last_ - first_ + 1;
            // Unlike spans and lines, a rectangle outside the band is still written and the reader
            // flags it. In a band of 104 rows, one starting at band row 100 may be 4 high; with 5
            // it ends at 105 and is flagged. Zero width is flagged too, while zero height is
            // allowed even at band row 104.
            r.outsideBand = !(bandRow >= 0 && bandRow <= height && bandRow + h <= height && w > 0);
            expected.push_back(r);
            break;
        }
        case 5: {
            BYTE rop = rng_.Chance(50) ? b_.bRop : static_cast<BYTE>(rng_.Range(0, 255));
            // Reuses the current id at times, to hit the case where nothing is sent, and otherwise
            // often picks ids around 255, where the byte form ends.
            WORD id = rng_.Chance(30) ? b_.wPattern
                      : rng_.Chance(50) ? static_cast<WORD>(rng_.Range(250, 260))
                                        : static_cast<WORD>(rng_.Range(0, 0xFFFF));
            // Compared before the call, because the call makes the new values current and the
            // difference would be gone.
            bool ropChanged = rop != b_.bRop, idChanged = id != b_.wPattern;
            ASSERT_TRUE(b_.SetRopAndPattern(rop, id));
            Record r = Make(ropChanged && idChanged ? Record::RopSelect : ropChanged ? Record::Rop : Record::Select);
            // A value that did not change is not part of the record, so it is expected as 0.
            r.rop = ropChanged ? rop : 0;
            r.id = idChanged ? id : 0;
            if (ropChanged || idChanged) expected.push_back(r);
            break;
        }
        case 6: {
            BYTE style = static_cast<BYTE>(rng_.Range(0, 7));
            if (style != b_.bStyle) {
                Record r = Make(Record::Style);
                r.style = style;
                expected.push_back(r);
            }
            ASSERT_TRUE(b_.SetStyle(style));
            break;
        }
        case 7: {
            BYTE k = static_cast<BYTE>(rng_.Range(0, 31));
            WORD w = static_cast<WORD>(rng_.Range(1, 100)), rows = static_cast<WORD>(rng_.Range(1, 4));
            LONG x = Near(b_.sX), y = Row();
            Record r = Make(Record::Bitmap, OffX(x), OffY(y));
            r.k = k, r.h = rows, r.w = w;
            // The stride covers k as well as the width: for k 31 and w 100, (31 + 100 + 31) / 32 =
            // 5 words, so 20 bytes a row.
            for (DWORD i = 0; i < BitmapStride(k, w) * rows; ++i) r.data.push_back(static_cast<BYTE>(rng_.Next()));
            ASSERT_TRUE(b_.Bitmap(k, w, rows, x, y, r.data.data()));
            expected.push_back(r);
            break;
        }
        case 8: {
            if (rng_.Chance(30)) b_.CountResource(100);
            // Placement applies to a bitmap resource only once the block has counted one. Nothing
            // here lowers the count, so after the first CountResource all later draws are placed.
            bool placed = b_.wResourceCount > 0;
            WORD id = static_cast<WORD>(rng_.Chance(50) ? rng_.Range(0, 300) : rng_.Range(0, 2046));
            LONG x = Near(b_.sX), y = Row();
            ASSERT_TRUE(b_.DrawBitmapResource(x, y, id));
            // The select is expected every time, even if the id equals the current pattern, and it
            // comes before the draw that uses it.
            Record sel = Make(Record::Select);
            sel.id = id;
            expected.push_back(sel);
            expected.push_back(Make(Record::BitmapCur, placed ? OffX(x) : x, placed ? OffY(y) : y));
            break;
        }
        case 9: {
            BYTE k = static_cast<BYTE>(rng_.Range(0, 7));
            WORD n = static_cast<WORD>(rng_.Range(0, 40));
            LONG x = Near(b_.sX), y = Row();
            Record r = Make(Record::BitmapColumn, OffX(x), OffY(y));
            r.k = k, r.h = n;
            // k 7 with 40 rows takes (7 + 40 + 7) / 8 = 6 bytes. With k 0 and no rows there are
            // none, and the call must still succeed.
            for (DWORD i = 0; i < (k + n + 7u) / 8; ++i) r.data.push_back(static_cast<BYTE>(rng_.Next()));
            ASSERT_TRUE(b_.BitmapColumn(k, n, x, y, r.data.data()));
            LONG bandRow = r.y - first_, height = last_ - first_ + 1;
            // The column runs upward from y, so its top is bandRow - n + 1. From band row 10, 11
            // rows just reach row 0, while 12 give -1 and set the flag.
            r.outsideBand = !(bandRow >= 0 && bandRow < height && bandRow - n + 1 >= 0 && bandRow - n + 1 < height);
            expected.push_back(r);
            break;
        }
        case 10: {
            RUN_SLICE_RECORD s{};
            s.xStart = static_cast<SHORT>(Near(b_.sX)), s.yStart = static_cast<SHORT>(Row());
            // The steps stay within -1 to 1, as a larger one is refused.
            s.xSliceStep = 1, s.ySliceStep = static_cast<SHORT>(rng_.Range(-1, 1));
            s.xExtraStep = static_cast<SHORT>(rng_.Range(-1, 0)), s.yExtraStep = static_cast<SHORT>(rng_.Range(-1, 1));
            s.sErrorTerm = static_cast<SHORT>(rng_.Range(-500, 500));
            s.sDownAdjust = static_cast<SHORT>(rng_.Range(-500, 0)), s.sUpAdjust = static_cast<SHORT>(rng_.Range(0, 500));
            s.sFirstRun = static_cast<SHORT>(rng_.Range(0, 50)), s.sLastRun = static_cast<SHORT>(rng_.Range(0, 50));
            s.sMiddleRuns = static_cast<SHORT>(rng_.Range(0, 255)), s.sWholeStep = static_cast<SHORT>(rng_.Range(1, 60));
            ASSERT_TRUE(b_.SliceLine(s));
            // The start is expected exactly as given, without OffX or OffY: placement does not
            // apply to slice lines.
            Record r = Make(Record::SliceLine, s.xStart, s.yStart);
            r.directions = PackSliceDirections(s.xSliceStep, s.ySliceStep, s.xExtraStep, s.yExtraStep);
            r.middleRuns = static_cast<BYTE>(s.sMiddleRuns);
            // The same order in which the encoder sends its six words; the middle runs travel
            // apart from them as a byte.
            SHORT values[6] = {s.sErrorTerm, s.sDownAdjust, s.sUpAdjust, s.sFirstRun, s.sLastRun, s.sWholeStep};
            std::copy(values, values + 6, r.slice);
            expected.push_back(r);
            break;
        }
        }
    }

    Rng rng_;
    RplBlock& b_;
    LONG first_ = 0, last_ = 0;
    LONG y_ = 0;  // a row the next records like to stay near
};

TEST(RoundTrip, RandomSequencesComeBackAbsolute) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        FakeHost host;
        auto block = MakeBlock(host, static_cast<WORD>(seed % 4), 104, 6600);
        // Has its own generator, so drawing the placement uses up none of the numbers that shape
        // the sequence.
        Rng placement{seed * 7919u};
        // Seeds 3, 6, 9 and 12 may be placed; the flags 0 to 3 stand for neither axis, one of them
        // or both.
        if (seed % 3 == 0)
            block->SetPlacement(static_cast<WORD>(placement.Range(0, 3)), static_cast<SHORT>(placement.Range(-300, 3000)),
                                static_cast<SHORT>(placement.Range(-20, 20)));
        Sequence seq(seed, *block);
        seq.Run(400);
        ASSERT_FALSE(host.outOfMemory);
        // Read before Serialize, so these are the positions left by the last drawing call.
        SHORT x = block->sX, y = block->sY, x2 = block->sX2;

        HRE_PART parts[4];
        ASSERT_NE(block->Serialize(parts), 0u);
        // Four parts, and the same bytes back to back in one part.
        for (bool onePart : {false, true}) {
            auto d = onePart ? dltest::Disassemble(dltest::Flatten(parts, 4)) : dltest::Disassemble(parts, 4);
            ASSERT_TRUE(d.ok) << d.error;
            auto got = Drawing(d);
            // The sizes must agree before the loop below may index both lists. The expected list
            // holds no position moves, so those must not count here.
            ASSERT_EQ(got.size(), seq.expected.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], seq.expected[i]) << "record " << i;
            // A record can look right while the two sides drift apart, for instance if one of them
            // forgot that a bitmap column moves X one left. The final positions reveal that.
            EXPECT_EQ(d.finalX, x);
            EXPECT_EQ(d.finalY, y);
            EXPECT_EQ(d.finalX2, x2);
        }
    }
}

// Every kind of form shows up in the random sequences, so the round trip
// above covers each of them.
TEST(RoundTrip, SequencesUseEveryForm) {
    // Collected over all twelve seeds, so a form has to appear only once in 12 runs of 400 steps.
    std::set<BYTE> seen;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        FakeHost host;
        auto block = MakeBlock(host, 1, 104, 6600);
        Sequence seq(seed, *block);
        seq.Run(400);
        HRE_PART parts[4];
        block->Serialize(parts);
        const BYTE* ops = parts[3].pData;
        auto d = dltest::Disassemble(parts, 4);
        ASSERT_TRUE(d.ok) << d.error;
        // Takes every record, moves included; the list below names the opcodes that must be among
        // them.
        for (const auto& r : d.records) seen.insert(r.opcode);
        (void)ops;
    }
    for (BYTE op : {RPL_SPAN, RPL_SPAN_REL, RPL_LINE_TO, RPL_LINE_REL, RPL_RECT8, RPL_RECT16, RPL_SET_ROP,
                    RPL_SELECT_ID8, RPL_SELECT_ID16, RPL_SET_ROP_SELECT_ID16, RPL_SET_STYLE, RPL_BITMAP,
                    RPL_BITMAP_CUR, RPL_BITMAP_ROWS, RPL_SLICE_LINE})
        EXPECT_TRUE(seen.count(op)) << RplOpcodeName(op);
}

}  // namespace
