// Record blocks: serialization, placement, limits and out-of-memory.
#include <algorithm>
#include <random>

#include "test_util.h"

namespace {

using dltest::FakeHost;
using dltest::Record;

TEST(RplBlockLayout, BandRowsFollowTheBandAndThePage) {
    struct Case {
        WORD band, bandHeight, pageHeight;
        bool made;
        WORD first, last;
    } cases[] = {
        {0, 104, 6600, true, 0, 103},
        {3, 104, 6600, true, 312, 415},
        {63, 104, 6600, true, 6552, 6599},  // last band is cut at the page
        {64, 104, 6600, false, 0, 0},       // starts below the page
        {0, 0, 6600, false, 0, 0},
        {700, 104, 65000, false, 0, 0},     // first row would pass 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        FakeHost host;
        auto block = MakeBlock(host, c.band, c.bandHeight, c.pageHeight);
        ASSERT_EQ(block != nullptr, c.made);
        if (!c.made) continue;
        EXPECT_EQ(block->FirstRow(), c.first);
        EXPECT_EQ(block->LastRow(), c.last);
        EXPECT_EQ(block->wPartCount, 4);
        EXPECT_EQ(block->GetType(), HRE_RPL);
    }
}

TEST(RplBlockSerialize, HeaderPartsAndTotal) {
    FakeHost host;
    host.sheetSerial = 7;
    auto block = MakeBlock(host, 1, 104, 6600);
    const BYTE rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(block->Bitmap(0, 32, 2, 10, 110, rows));
    EXPECT_EQ(block->wSheetSerial, 7);
    HRE_PART parts[4];
    // 32-bit: 2 items; 16-bit: y, x, rows, w; opcodes: 00 02 50 00 00, then the end code.
    ASSERT_EQ(block->Serialize(parts), 16u + 8 + 8 + 6);
    const Bytes header = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x68, 0x00, 0xCF, 0x00, 0x02, 0x00, 0x04, 0x00, 0x06};
    EXPECT_EQ(Bytes(parts[0].pData, parts[0].pData + parts[0].wLength), header);
    EXPECT_EQ(Bytes(parts[1].pData, parts[1].pData + parts[1].wLength), Bytes(rows, rows + 8));
    EXPECT_EQ(Bytes(parts[2].pData, parts[2].pData + parts[2].wLength),
              (Bytes{0x00, 0x6E, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x20}));
    EXPECT_EQ(Bytes(parts[3].pData, parts[3].pData + parts[3].wLength), (Bytes{0x00, 0x02, 0x50, 0x00, 0x00, 0x14}));
    for (const HRE_PART& p : parts) EXPECT_EQ(p.wFlags, 0);
}

// The opcode stream is padded to even length before the end code, so a
// block always has even length.
TEST(RplBlockSerialize, PaddingAndEndCode) {
    struct Case {
        int opcodeBytes;
        Bytes tail;
        DWORD total;
    } cases[] = {
        {0, {0x13, 0x14}, 18},
        {7, {0x14}, 24},
        {8, {0x13, 0x14}, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcodeBytes);
        FakeHost host;
        auto block = MakeBlock(host);
        for (int i = 0; i < c.opcodeBytes; ++i) {
            BYTE nop = RPL_NOP;
            ASSERT_TRUE(block->AppendItems(RPL_STREAM8, &nop, 1));
        }
        HRE_PART parts[4];
        ASSERT_EQ(block->Serialize(parts), c.total);
        Bytes ops = StreamBytes(block->s8);
        ASSERT_EQ(ops.size(), c.opcodeBytes + c.tail.size());
        EXPECT_EQ(Bytes(ops.end() - c.tail.size(), ops.end()), c.tail);
        EXPECT_EQ(c.total % 2, 0u);
        // A second hand-over gives the same block, and nothing more is written into it.
        HRE_PART again[4];
        EXPECT_EQ(block->Serialize(again), c.total);
        EXPECT_FALSE(block->Span(10, 1, 2));
        EXPECT_EQ(block->Serialize(again), c.total);
    }
}

// A block that only draws its band's background is recognisable by size.
TEST(RplBlockSerialize, BackgroundOnlyBlockSize) {
    struct Case {
        WORD band, id;
        DWORD size;
    } cases[] = {{0, 0, 27}, {5, 79, 27}, {5, 300, 28}};
    for (const Case& c : cases) {
        FakeHost host;
        auto block = MakeBlock(host, c.band, 104, 6600);
        ASSERT_TRUE(block->SetRopAndPattern(0xCC, 0x8140));
        ASSERT_TRUE(block->DrawBitmapResource(0, block->FirstRow(), c.id));
        EXPECT_EQ(block->DataSize(), c.size) << c.id;
    }
}

// Offsets of the logical page are added where each operation says.
TEST(RplBlockPlacement, OffsetsPerOperation) {
    const BYTE bits[4] = {0xF0, 0, 0, 0};
    RUN_SLICE_RECORD slice{};
    slice.xStart = 30, slice.yStart = 120, slice.xSliceStep = 1, slice.yExtraStep = 1, slice.sFirstRun = 3;
    struct Case {
        const char* name;
        WORD flags;
        std::function<void(RplBlock&)> op;
        const char* record;
    } cases[] = {
        {"span", RPL_PLACE_X | RPL_PLACE_Y, [](RplBlock& b) { b.Span(60, 10, 20); }, "RPL_SPAN y=110 x=2010..2020"},
        {"span, x only", RPL_PLACE_X, [](RplBlock& b) { b.Span(110, 10, 20); }, "RPL_SPAN y=110 x=2010..2020"},
        {"span, y only", RPL_PLACE_Y, [](RplBlock& b) { b.Span(60, 10, 20); }, "RPL_SPAN y=110 x=10..20"},
        {"line", RPL_PLACE_X | RPL_PLACE_Y, [](RplBlock& b) { b.Line(1, 60, 5, 70); },
         "RPL_LINE_REL (2001,110)-(2005,120)"},
        {"rectangle", RPL_PLACE_X | RPL_PLACE_Y, [](RplBlock& b) { b.Rect(60, 10, 70, 30); },
         "RPL_RECT8 top=110 left=2010 h=10 w=20"},
        {"inline bitmap", RPL_PLACE_X | RPL_PLACE_Y, [&](RplBlock& b) { b.Bitmap(0, 8, 1, 10, 60, bits); },
         "RPL_BITMAP at (2010,110) k=0 rows=1 w=8 bytes=4"},
        {"column", RPL_PLACE_X | RPL_PLACE_Y, [&](RplBlock& b) { b.BitmapColumn(0, 4, 10, 60, bits); },
         "RPL_BITMAP_ROWS at (2010,110) k=0 n=4 bytes=1"},
        {"bitmap resource before the band counts one: none", RPL_PLACE_X | RPL_PLACE_Y,
         [](RplBlock& b) { b.DrawBitmapResource(10, 110, 3); }, "RPL_BITMAP_CUR at (10,110)"},
        {"bitmap resource once the band counts one", RPL_PLACE_X | RPL_PLACE_Y,
         [](RplBlock& b) { b.CountResource(100); b.DrawBitmapResource(10, 60, 3); }, "RPL_BITMAP_CUR at (2010,110)"},
        {"slice line: none", RPL_PLACE_X | RPL_PLACE_Y, [&](RplBlock& b) { b.SliceLine(slice); },
         "RPL_SLICE_LINE at (30,120) dir=0x96 middle=0 err=0 down=0 up=0 first=3 last=0 whole=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        auto block = MakeBlock(host, 1, 104, 6600);
        block->SetPlacement(c.flags, 2000, 50);
        c.op(*block);
        auto d = Decode(*block);
        ASSERT_TRUE(d.ok) << d.ToString();
        auto records = Drawing(d);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().ToString(), c.record);
    }
}

TEST(RplBlockLimits, IsFullCountsTheWholeBlockWithMargin) {
    EXPECT_TRUE(RplBlock::IsFull(nullptr));
    EXPECT_TRUE(RplBlock::IsFullFor(nullptr, 0));
    FakeHost host;
    auto block = MakeBlock(host);
    EXPECT_FALSE(RplBlock::IsFull(block.get()));
    // 16 + 4 x 15000 = 60016; the margin brings it to 60066.
    ASSERT_TRUE(block->AppendItems(RPL_STREAM32, nullptr, 15000));
    DWORD room = RPL_STREAM_LIMIT - 60066;
    EXPECT_FALSE(RplBlock::IsFullFor(block.get(), room));
    EXPECT_TRUE(RplBlock::IsFullFor(block.get(), room + 1));
    ASSERT_TRUE(block->AppendItems(RPL_STREAM8, nullptr, room));
    EXPECT_FALSE(RplBlock::IsFull(block.get()));
    ASSERT_TRUE(block->AppendItems(RPL_STREAM8, nullptr, 1));
    EXPECT_TRUE(RplBlock::IsFull(block.get()));
}

// A record goes into all three streams or none; the writer's state follows
// only what was written.
TEST(RplBlockLimits, FailedGrowthDropsTheWholeRecord) {
    FakeHost host;
    auto block = MakeBlock(host);
    ASSERT_TRUE(block->AppendItems(RPL_STREAM16, nullptr, RplBlock::kInitialItems));  // 16-bit stream now full
    host.FailHeapAt(1);
    EXPECT_FALSE(block->Span(10, 100, 200));  // needs the 16-bit stream to grow
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_EQ(block->s8.Count(), 0);
    EXPECT_EQ(block->s16.Count(), RplBlock::kInitialItems);
    EXPECT_EQ(block->sY, RPL_WRITER_START_POS);
    // Once memory is back, the same span is written whole and absolute.
    EXPECT_TRUE(block->Span(10, 100, 200));
    EXPECT_EQ(StreamBytes(block->s8), (Bytes{0x00, 0x02, 0x04, 0x30}));
}

TEST(RplBlockLimits, StreamLimitDropsTheRecordAndKeepsRoomForTheEnd) {
    FakeHost host;
    auto block = MakeBlock(host);
    // Fill the opcode stream to where a 4-byte record no longer fits with the
    // two bytes kept for the pad and end code.
    ASSERT_TRUE(block->AppendItems(RPL_STREAM8, nullptr, RPL_STREAM_LIMIT - 5));
    EXPECT_FALSE(block->AppendItems(RPL_STREAM8, nullptr, 4));
    EXPECT_TRUE(host.outOfMemory);
    host.outOfMemory = false;
    EXPECT_FALSE(block->Span(10, 100, 200));
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_EQ(block->s8.Bytes(), RPL_STREAM_LIMIT - 5);
    EXPECT_EQ(block->s16.Count(), 0);
    // Rows that would pass the 32-bit stream's limit are refused with their record.
    FakeHost host2;
    auto block2 = MakeBlock(host2);
    EXPECT_FALSE(block2->Bitmap(0, 2048, 253, 0, 10));  // 256 x 253 = 64768 bytes of rows
    EXPECT_TRUE(host2.outOfMemory);
    EXPECT_EQ(block2->Size(), sizeof(RPL_HEADER));
    // The full block still ends properly.
    HRE_PART parts[4];
    DWORD total = block->Serialize(parts);
    ASSERT_EQ(total, 16u + RPL_STREAM_LIMIT - 5 + 1);
    EXPECT_EQ(parts[3].pData[parts[3].wLength - 1], RPL_END);
}

TEST(RplBlockLimits, BitmapWithoutRowsKeepsRoomForThem) {
    FakeHost host;
    auto block = MakeBlock(host);
    ASSERT_TRUE(block->Bitmap(0, 64, 1000, 0, 10));  // 8000 bytes of rows to follow
    EXPECT_GE(block->s32.Capacity(), 2000);
    host.FailAllHeap(true);
    EXPECT_TRUE(block->AppendItems(RPL_STREAM32, nullptr, 2000));  // no allocation needed
    host.FailAllHeap(false);
    auto d = Decode(*block);
    EXPECT_TRUE(d.ok) << d.error;
}

TEST(RplBlockLimits, BlockWhoseStreamsCouldNotBeAllocated) {
    FakeHost host;
    host.FailAllHeap(true);
    auto block = MakeBlock(host);
    ASSERT_TRUE(block);  // the object itself is global memory
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_FALSE(block->Span(10, 1, 2));
    HRE_PART parts[4];
    EXPECT_EQ(block->Serialize(parts), 0u);  // nothing to hand over
    host.FailAllHeap(false);
    host.FailGlobalAt(1);
    EXPECT_FALSE(MakeBlock(host));
}

TEST(RplBlockLimits, DestroyFreesEverything) {
    FakeHost host;
    {
        auto block = MakeBlock(host);
        block->AppendItems(RPL_STREAM8, nullptr, 5000);
        block->AppendItems(RPL_STREAM32, nullptr, 5000);
    }
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
    EXPECT_EQ(host.LiveGlobalBlocks(), 0u);
}

}  // namespace

namespace {

// Spans written without asking IsFull, as many as SpansBeforeFull allows,
// each in its longest form, never fill the block; and the count is tight:
// when it answers 0, one more span of the longest form could fill it.
TEST(RplBlockLimits, SpansBeforeFullNeverOverfillsTheBlock) {
    FakeHost host;
    auto block = MakeBlock(host);
    const LONG first = block->FirstRow(), rows = block->LastRow() - first + 1;
    LONG i = 0;
    for (DWORD n = block->SpansBeforeFull(); n > 0; n = block->SpansBeforeFull()) {
        for (DWORD k = 0; k < n; ++k, ++i) {
            // Columns 300 apart and every row anew: X and X2 go absolute.
            const LONG x = (i % 2) * 300;
            ASSERT_TRUE(block->Span(first + (i * 53) % rows, x, x + 1 + i % 7));
            ASSERT_FALSE(RplBlock::IsFull(block.get())) << i;
        }
    }
    EXPECT_GT(block->Size() + RPL_FULL_MARGIN + RplBlock::kMaxSpanBytes, RPL_STREAM_LIMIT);
    EXPECT_FALSE(host.outOfMemory);
}

// A relative span is refused whole when it would take the room kept for
// the pad and end codes, and fits again once that room is there.
TEST(RplBlockLimits, RelativeSpanKeepsTheTrailerRoom) {
    FakeHost host;
    auto block = MakeBlock(host);
    ASSERT_TRUE(block->Span(10, 100, 200));
    ASSERT_TRUE(block->AppendItems(RPL_STREAM8, nullptr, RPL_STREAM_LIMIT - 4 - block->s8.Count()));
    EXPECT_FALSE(block->Span(11, 101, 201));  // three bytes, two left besides the trailer
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_EQ(block->s8.Bytes(), RPL_STREAM_LIMIT - 4);
    EXPECT_EQ(block->sY, 11);
    EXPECT_TRUE(block->Span(11, 100, 200));  // one byte fits
    EXPECT_EQ(block->s8.Data()[RPL_STREAM_LIMIT - 4], RPL_SPAN);
    EXPECT_EQ(block->sY, 12);
}

}  // namespace

namespace {

// The inline span and the general encoder write the same bytes and leave
// the same writer's state, over random runs of spans like those of filled
// areas (mostly the next row and near columns) mixed with jumps, rows
// outside the band, empty spans and placement.
TEST(RplBlockSpan, InlineFormMatchesTheGeneralEncoder) {
    std::mt19937 rng(25);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        FakeHost host;
        auto fast = MakeBlock(host, 1, 104, 6600);
        auto plain = MakeBlock(host, 1, 104, 6600);
        if (round % 4 == 3) {
            fast->SetPlacement(RPL_PLACE_X | RPL_PLACE_Y, 40, -30);
            plain->SetPlacement(RPL_PLACE_X | RPL_PLACE_Y, 40, -30);
        }
        LONG y = 100 + static_cast<LONG>(rng() % 10);
        LONG x = static_cast<LONG>(rng() % 3000), w = 1 + static_cast<LONG>(rng() % 40);
        for (int i = 0; i < 2000; ++i) {
            const unsigned kind = rng() % 100;
            if (kind < 80) {
                y += kind < 70 ? 1 : static_cast<LONG>(rng() % 5);
                x += static_cast<LONG>(rng() % 9) - 4;
                w += static_cast<LONG>(rng() % 5) - 2;
            } else if (kind < 90) {
                y = 90 + static_cast<LONG>(rng() % 140);  // also above and below the band
                x = static_cast<LONG>(rng() % 5000) - 200;
                w = static_cast<LONG>(rng() % 400) - 20;  // also empty and inverted
            } else {
                x += static_cast<LONG>(rng() % 400) - 200;
            }
            if (y > 215) y = 100 + static_cast<LONG>(rng() % 10);  // back into the band (rows 104 to 207)
            ASSERT_EQ(fast->Span(y, x, x + w), plain->SpanRecord(y, x, x + w)) << i;
            ASSERT_EQ(fast->sX, plain->sX);
            ASSERT_EQ(fast->sY, plain->sY);
            ASSERT_EQ(fast->sX2, plain->sX2);
        }
        EXPECT_EQ(StreamBytes(fast->s8), StreamBytes(plain->s8));
        EXPECT_EQ(StreamBytes(fast->s16), StreamBytes(plain->s16));
    }
}

// The same writer's state and the same bytes in every stream.
void ExpectSameBlocks(const RplBlock& fast, const RplBlock& plain) {
    EXPECT_EQ(fast.sX, plain.sX);
    EXPECT_EQ(fast.sY, plain.sY);
    EXPECT_EQ(fast.sX2, plain.sX2);
    EXPECT_EQ(StreamBytes(fast.s8), StreamBytes(plain.s8));
    EXPECT_EQ(StreamBytes(fast.s16), StreamBytes(plain.s16));
    EXPECT_EQ(StreamBytes(fast.s32), StreamBytes(plain.s32));
}

// Spans of successive rows written by SpanRows leave the bytes, writer's
// state and counts that the same rows given to Span one by one leave: runs of
// the next row with near columns (the registers' path), rows without a span,
// columns too far for a byte, writers above and below the run, rows past the
// band, placement, limits on the spans, and streams close to full.
TEST(RplBlockSpan, SpanRowsMatchSpanRowByRow) {
    struct Row {
        bool has;
        LONG x, x2;
    };
    // Hands out scripted rows, as the scan's edge pairs hand out theirs.
    struct Script {
        const std::vector<Row>* rows;
        size_t at;
        bool operator()(LONG& x, LONG& x2) {
            const Row& r = (*rows)[at++];
            x = r.x, x2 = r.x2;
            return r.has;
        }
    };
    std::mt19937 rng(31);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        FakeHost host;
        auto fast = MakeBlock(host, 1, 104, 6600);  // rows 104 to 207
        auto plain = MakeBlock(host, 1, 104, 6600);
        if (round % 10 == 9)
            for (auto* b : {fast.get(), plain.get()}) b->SetPlacement(RPL_PLACE_Y, 0, 12);
        if (round % 7 == 3) {  // little room left in the opcode stream
            const DWORD fill = RPL_STREAM_LIMIT - 40 - static_cast<DWORD>(rng() % 60);
            for (auto* b : {fast.get(), plain.get()}) ASSERT_TRUE(b->AppendItems(RPL_STREAM8, nullptr, fill));
        }
        // The writer where an earlier figure left it: above, below or far off.
        const LONG y = 104 + static_cast<LONG>(rng() % 110) - 6;
        if (rng() % 2) {
            const LONG wy = 104 + static_cast<LONG>(rng() % 104), wx = static_cast<LONG>(rng() % 2000);
            for (auto* b : {fast.get(), plain.get()}) b->Span(wy, wx, wx + 5);
        }
        std::vector<Row> rows;
        LONG x = static_cast<LONG>(rng() % 2000), w = 1 + static_cast<LONG>(rng() % 30);
        const LONG count = 1 + static_cast<LONG>(rng() % 150);
        for (LONG i = 0; i < count; ++i) {
            const unsigned kind = rng() % 100;
            if (kind < 75) {
                x += static_cast<LONG>(rng() % 5) - 2, w += static_cast<LONG>(rng() % 3) - 1;
            } else if (kind < 82) {
                x += static_cast<LONG>(rng() % 600) - 300;  // past a byte's reach
            } else if (kind < 90) {
                rows.push_back({false, 0, 0});
                continue;
            } else if (kind < 93) {
                rows.push_back({true, x, x - static_cast<LONG>(rng() % 3)});  // empty or inverted
                continue;
            } else if (kind < 96) {
                x = 40000 + static_cast<LONG>(rng() % 100);  // outside 16 bits
            } else {
                x = static_cast<LONG>(rng() % 2000);
            }
            if (w < 1) w = 1;
            rows.push_back({true, x, x + w});
        }
        const DWORD spans = rng() % 3 ? 100000 : 1 + static_cast<DWORD>(rng() % 60);

        Script script{&rows, 0};
        LONG taken = -1;
        const DWORD written = fast->SpanRows(y, count, spans, &taken, script);

        Script again{&rows, 0};
        LONG i = 0;
        DWORD plainWritten = 0;
        while (i < count && plainWritten < spans) {
            LONG a = 0, b = 0;
            if (again(a, b)) plain->Span(y + i, a, b), ++plainWritten;
            ++i;
        }
        ASSERT_EQ(taken, i);
        ASSERT_EQ(written, plainWritten);
        ASSERT_EQ(script.at, again.at);  // the copy handed back where it stopped
        ExpectSameBlocks(*fast, *plain);
    }
}

// Rows whose spans move from the last by one of four column pairs, written
// by SpanMoves, leave the bytes, writer's state and counts that Span row by
// row leaves: pairs with and without moves, up to a byte either way, runs
// stopped by the source, by the rows or spans asked, by the stream's room and
// by the block's last row; and nothing taken where the short forms cannot
// carry the rows (the writer on another row, placement, a move past a byte,
// rows outside the block).
TEST(RplBlockSpan, SpanMovesMatchSpanRowByRow) {
    // Hands out scripted pair indices; -1 ends the run.
    struct Script {
        const std::vector<LONG>* picks;
        size_t at;
        LONG Pick() {
            if (at >= picks->size() || (*picks)[at] < 0) return -1;
            return (*picks)[at++];
        }
    };
    std::mt19937 rng(37);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        FakeHost host;
        auto fast = MakeBlock(host, 1, 104, 6600);  // rows 104 to 207
        auto plain = MakeBlock(host, 1, 104, 6600);
        const int kind = round % 12;
        if (kind == 9)
            for (auto* b : {fast.get(), plain.get()}) b->SetPlacement(RPL_PLACE_Y, 0, 12);
        if (kind == 3 || kind == 4) {  // little room left in the opcode stream
            const DWORD fill = RPL_STREAM_LIMIT - 30 - static_cast<DWORD>(rng() % 80);
            for (auto* b : {fast.get(), plain.get()}) ASSERT_TRUE(b->AppendItems(RPL_STREAM8, nullptr, fill));
        }
        // The writer's last span, on the row above the run (or elsewhere).
        const LONG y = 105 + static_cast<LONG>(rng() % 100);
        LONG x = 200 + static_cast<LONG>(rng() % 3000), x2 = x + 300 + static_cast<LONG>(rng() % 100);
        const LONG lastRow = kind == 10 ? y - 3 : y - 1;
        for (auto* b : {fast.get(), plain.get()}) ASSERT_TRUE(b->Span(lastRow, x, x2));
        LONG dx[4], dx2[4];
        for (int k = 0; k < 4; ++k) {
            const LONG reach = kind == 11 ? 140 : k == 0 ? 1 : k == 1 ? 3 : 128;
            dx[k] = static_cast<LONG>(rng() % (2 * reach + 1)) - reach;
            dx2[k] = static_cast<LONG>(rng() % (2 * reach + 1)) - reach;
            if (kind == 11) continue;
            dx[k] = std::clamp<LONG>(dx[k], -128, 127), dx2[k] = std::clamp<LONG>(dx2[k], -128, 127);
        }
        if (rng() % 3 == 0) dx[0] = dx2[0] = 0;  // a row the same as the last
        if (kind == 11) {  // one past a byte, after the row above so that it stays
            // One draw per statement: compilers differ in the order they
            // evaluate the three of one expression.
            LONG* const side = rng() % 2 ? dx : dx2;
            const size_t k = rng() % 4;
            side[k] = rng() % 2 ? 128 : -129;
        }
        // The source gives pairs while the span stays wide enough.
        std::vector<LONG> picks;
        for (LONG cx = x, cx2 = x2, n = static_cast<LONG>(rng() % 160); n > 0; --n) {
            const LONG k = static_cast<LONG>(rng() % 4);
            if (cx2 + dx2[k] <= cx + dx[k] + 40) break;
            cx += dx[k], cx2 += dx2[k];
            picks.push_back(k);
        }
        if (rng() % 4 == 0) picks.push_back(-1), picks.push_back(0);
        const LONG rows = kind == 5 ? 3 : static_cast<LONG>(rng() % 200) + 1;  // also past the block's last row
        const DWORD spans = rng() % 3 ? 100000 : 1 + static_cast<DWORD>(rng() % 50);

        Script script{&picks, 0};
        const DWORD taken = fast->SpanMoves(y, rows, spans, dx, dx2, script);

        const bool carried = kind != 9 && kind != 10 && kind != 11 && y + rows - 1 <= 207;
        if (!carried) {
            ASSERT_EQ(taken, 0u);
        }
        ASSERT_EQ(script.at, taken);
        ASSERT_LE(taken, spans);
        ASSERT_LE(static_cast<LONG>(taken), rows);
        for (DWORD i = 0; i < taken; ++i) {
            x += dx[picks[i]], x2 += dx2[picks[i]];
            ASSERT_TRUE(plain->Span(y + static_cast<LONG>(i), x, x2));
        }
        // A run stops only at what was asked, the source, or a stream
        // without room for another row and the trailer (Span grows it).
        if (carried && taken < picks.size() && picks[taken] >= 0 && static_cast<LONG>(taken) < rows && taken < spans) {
            EXPECT_LT(fast->s8.Capacity() - fast->s8.Bytes(), 3 + RplBlock::kTrailerRoom) << "stopped at " << taken;
        }
        ExpectSameBlocks(*fast, *plain);
        EXPECT_FALSE(host.outOfMemory);
    }
}

}  // namespace

namespace {

// A bitmap record whose rows follow (the glyph's form, written straight
// into the streams), and the record with its rows' room taken in one step
// (BitmapRows), leave the bytes and writer's state that the record with its
// rows given leaves (the general encoder): records near the last one and
// far from it, under placement, at every first bit, and in blocks so full
// that the record is refused or only the general encoder's growing makes
// room.
TEST(RplBlockBitmap, RowsToFollowMatchTheGeneralEncoder) {
    struct Case {
        const char* name;
        bool placed;
        DWORD filled8;  // opcode bytes written before (near the limit: refusals)
        DWORD filled32; // row items written before
    };
    const Case cases[] = {
        {"fresh block", false, 0, 0},
        {"placed", true, 0, 0},
        {"streams grow on the way", false, RplBlock::kInitialItems - 3, RplBlock::kInitialItems - 1},
        {"opcode stream at its limit", false, RPL_STREAM_LIMIT - 12, 0},
        {"row stream at its limit", false, 0, RPL_STREAM_LIMIT / 4 - 300},
    };
    std::mt19937 rng(54);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        auto fast = MakeBlock(host, 1, 104, 6600);
        auto plain = MakeBlock(host, 1, 104, 6600);
        auto inOne = MakeBlock(host, 1, 104, 6600);
        for (RplBlock* b : {fast.get(), plain.get(), inOne.get()}) {
            if (c.placed) b->SetPlacement(RPL_PLACE_X | RPL_PLACE_Y, 40, -30);
            ASSERT_TRUE(b->AppendItems(RPL_STREAM8, nullptr, c.filled8));
            ASSERT_TRUE(b->AppendItems(RPL_STREAM32, nullptr, c.filled32));
        }
        LONG x = 300, y = 110;
        for (int i = 0; i < 400; ++i) {
            const unsigned kind = rng() % 10;
            if (kind < 6) {
                x += static_cast<LONG>(rng() % 60) - 10;  // the next glyph, mostly to the right
                y += static_cast<LONG>(rng() % 7) - 3;
            } else if (kind < 8) {
                x += static_cast<LONG>(rng() % 3) * 127 - 128 + static_cast<LONG>(rng() % 3);  // edges of a move
                y += static_cast<LONG>(rng() % 3) * 127 - 128 + static_cast<LONG>(rng() % 3);
            } else {
                x = static_cast<LONG>(rng() % 5000) - 100;
                y = 90 + static_cast<LONG>(rng() % 140);
            }
            const BYTE k = static_cast<BYTE>(rng() % 8);
            const WORD w = static_cast<WORD>(rng() % 70), rows = static_cast<WORD>(rng() % 40);
            const DWORD bytes = BitmapStride(k, w) * rows;
            Bytes data(bytes);
            for (BYTE& v : data) v = static_cast<BYTE>(rng());
            const BOOL a = fast->Bitmap(k, w, rows, x, y);
            const BOOL b = plain->Bitmap(k, w, rows, x, y, data.data());
            ASSERT_EQ(a, b) << i;
            if (a) {
                ASSERT_TRUE(fast->AppendItems(RPL_STREAM32, data.data(), bytes / 4)) << i;
            }
            ASSERT_EQ(fast->sX, plain->sX) << i;
            ASSERT_EQ(fast->sY, plain->sY) << i;
            ASSERT_EQ(fast->s8.Bytes(), plain->s8.Bytes()) << i;
            if (bytes) {
                BYTE* room = inOne->BitmapRows(k, w, rows, x, y);
                ASSERT_EQ(room != nullptr, b != FALSE) << i;
                if (room) std::memcpy(room, data.data(), bytes);
            } else {
                ASSERT_EQ(inOne->Bitmap(k, w, rows, x, y), b) << i;  // no rows: the record alone
            }
            ASSERT_EQ(inOne->sX, plain->sX) << i;
            ASSERT_EQ(inOne->sY, plain->sY) << i;
            ASSERT_EQ(inOne->s32.Bytes(), plain->s32.Bytes()) << i;
        }
        EXPECT_EQ(StreamBytes(fast->s8), StreamBytes(plain->s8));
        EXPECT_EQ(StreamBytes(fast->s16), StreamBytes(plain->s16));
        EXPECT_EQ(StreamBytes(fast->s32), StreamBytes(plain->s32));
        EXPECT_EQ(StreamBytes(inOne->s8), StreamBytes(plain->s8));
        EXPECT_EQ(StreamBytes(inOne->s16), StreamBytes(plain->s16));
        EXPECT_EQ(StreamBytes(inOne->s32), StreamBytes(plain->s32));
    }
}

}  // namespace

namespace {

// A block made in the place of a done one (Renew) is the block Create makes
// and then lets take the done block's room: the same rows, writer's state,
// sheet serial, room per stream and, after the same records, the same
// bytes; for done blocks whose streams grew past a fresh block's room,
// stayed within it, or lost their room to another block. Renewing
// allocates nothing when every stream grew, frees what it does not take,
// and a band outside the page answers null with the done block gone.
TEST(RplBlockRenew, IsWhatCreateAndTakingTheRoomGive) {
    struct Case {
        const char* name;
        DWORD items32, items16, items8;  // appended to the done block
        bool roomTaken;                  // its room handed on before
        WORD band;
        int freshRooms;  // streams given a fresh block's room (the rest keep the done one's)
    };
    // The done block also holds a raster operation and pattern record (two
    // opcode bytes, one word).
    const Case cases[] = {
        {"every stream grew", 9000, 300, 7000, false, 2, 0},
        {"only the row stream grew", 4000, 10, 20, false, 0, 2},
        {"nothing grew", 0, 0, 50, false, 5, 3},
        {"a fresh block's room and just past it", RplBlock::kInitialItems, RplBlock::kInitialItems,
         RplBlock::kInitialItems, false, 1, 1},
        {"room handed on already", 9000, 300, 7000, true, 3, 3},
        {"the last, short band", 6000, 100, 3000, false, 63, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.sheetSerial = 4;
        auto makeDone = [&] {
            RplBlock* done = RplBlock::Create(&host, 7, 104, 6600);
            EXPECT_NE(done, nullptr);
            done->SetRopAndPattern(0x88, 0x123);
            done->SetPlacement(RPL_PLACE_X | RPL_PLACE_Y, 5, -7);
            EXPECT_TRUE(done->AppendItems(RPL_STREAM32, nullptr, c.items32));
            EXPECT_TRUE(done->AppendItems(RPL_STREAM16, nullptr, c.items16));
            EXPECT_TRUE(done->AppendItems(RPL_STREAM8, nullptr, c.items8));
            if (c.roomTaken) {
                auto other = MakeBlock(host);
                other->TakeRoomOf(done);
            }
            return done;
        };
        RplBlock* doneA = makeDone();
        RplBlock* doneB = makeDone();
        host.sheetSerial = 5;
        ObjectPtr<RplBlock> created(RplBlock::Create(&host, c.band, 104, 6600));
        ASSERT_NE(created, nullptr);
        created->TakeRoomOf(doneB);
        DisplayListObject::Destroy(doneB);
        const size_t globalBefore = host.LiveGlobalBlocks();
        const int callsBefore = host.HeapCalls();
        // Streams that stayed within a fresh block's room get a fresh room.
        int fresh = 0;
        for (const GrowArray* s : {&doneA->s32, &doneA->s16, &doneA->s8})
            fresh += s->Capacity() <= RplBlock::kInitialItems;
        EXPECT_EQ(fresh, c.freshRooms);
        ObjectPtr<RplBlock> renewed(RplBlock::Renew(doneA, c.band, 104, 6600));
        ASSERT_NE(renewed, nullptr);
        EXPECT_EQ(host.LiveGlobalBlocks(), globalBefore);  // the done block's object, used again
        EXPECT_EQ(host.HeapCalls() - callsBefore, fresh);
        EXPECT_EQ(renewed->FirstRow(), created->FirstRow());
        EXPECT_EQ(renewed->LastRow(), created->LastRow());
        EXPECT_EQ(renewed->wSheetSerial, 5);
        EXPECT_EQ(renewed->wSheetSerial, created->wSheetSerial);
        EXPECT_EQ(renewed->s32.Capacity(), created->s32.Capacity());
        EXPECT_EQ(renewed->s16.Capacity(), created->s16.Capacity());
        EXPECT_EQ(renewed->s8.Capacity(), created->s8.Capacity());
        EXPECT_EQ(renewed->Size(), created->Size());
        EXPECT_EQ(renewed->wPlaceFlags, created->wPlaceFlags);
        // The same records after: each starts from the fresh writer's state.
        for (RplBlock* b : {renewed.get(), created.get()}) {
            const LONG top = b->FirstRow();
            ASSERT_TRUE(b->SetRopAndPattern(0x88, 0x123));
            ASSERT_TRUE(b->Rect(top + 1, 10, top + 5, 300));
            BYTE* rows = b->BitmapRows(3, 40, 6, 100, top + 2);
            ASSERT_NE(rows, nullptr);
            std::memset(rows, 0x5A, BitmapStride(3, 40) * 6);
            ASSERT_TRUE(b->Span(top + 9, 20, 30));
        }
        HRE_PART a[RPL_PART_COUNT], b[RPL_PART_COUNT];
        ASSERT_EQ(renewed->Serialize(a), created->Serialize(b));
        for (DWORD i = 0; i < RPL_PART_COUNT; ++i)
            EXPECT_EQ(Bytes(a[i].pData, a[i].pData + a[i].wLength), Bytes(b[i].pData, b[i].pData + b[i].wLength))
                << "part " << i;
    }
    // A band outside the page: no block, and nothing of the done one left.
    FakeHost host;
    RplBlock* done = RplBlock::Create(&host, 0, 104, 6600);
    ASSERT_TRUE(done->AppendItems(RPL_STREAM32, nullptr, 9000));
    EXPECT_EQ(RplBlock::Renew(done, 64, 104, 6600), nullptr);
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
    EXPECT_EQ(host.LiveGlobalBlocks(), 0u);
}

}  // namespace
