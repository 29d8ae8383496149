// The encoder's choice of form: inputs -> the bytes appended to each stream.
#include "test_util.h"

namespace {

// One row of the table: a state to start from, one call, and the exact bytes that call must add.
// An empty list is a claim too: that stream must not grow at all.
struct FormCase {
    const char* name;
    // Null leaves the writer as created. Rop 0x88, pattern 0x8140 and style 0 are then already
    // current, which is why setting those same values yields no bytes.
    std::function<void(RplBlock&)> before;  // brings the writer into the case's state
    std::function<BOOL(RplBlock&)> op;
    // Opcodes and byte operands go to s8, 16-bit operands to s16 with the high byte first, and
    // bitmap rows to s32. The first span shows the split: 0x00, 0x02 and 0x04 each take one word,
    // 0x006E = 110, 0x0064 = 100 and 0x00C8 = 200, and 0x30 then draws.
    Bytes s8, s16, s32;
};

// Sized for the inline bitmap with k 3 and width 30: (3 + 30 + 31) / 32 = 2 words, so 8 bytes a
// row and 16 for two rows. All values differ, so a lost or shifted byte shows.
const BYTE kRows[16] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
// For k 5 and 12 rows, (5 + 12 + 7) / 8 = 3 bytes. Unlike the rows of a bitmap, these travel in s8
// behind the opcode and k.
const BYTE kColumn[3] = {0xA5, 0x5A, 0xC0};

// A relative move holds one signed byte, -128 to 127. From row 150 the last relative rows are
// therefore 277 and 22, and 278 and 21 go out absolute. From column 1000, 873 is -127, written
// 0x81; from second column 2000, 1871 is -129 and goes out as the word 0x074F.
void At(RplBlock& b) { b.SetRowColumns(150, 1000, 2000); }
// Leaves the tracked row at 111, because drawing a span steps down one row, and the columns at 100
// and 200. So a span at row 111 with the same columns needs only 0x30, and one at row 113 first
// moves by 2. Each column picks its form alone: for 228 and 300 the first is +128 and goes
// absolute, the second is +100 and stays a byte.
void Span0(RplBlock& b) { b.Span(110, 100, 200); }

// A record that is valid apart from the middle runs passed in, so that a refusal case can vary a
// single value.
RUN_SLICE_RECORD Slice(SHORT middle) {
    RUN_SLICE_RECORD r{};
    // The same point as At, so the expected bytes hold no moves ahead of the 0x24.
    r.xStart = 1000, r.yStart = 150;
    r.xSliceStep = 1, r.ySliceStep = 0, r.xExtraStep = 0, r.yExtraStep = 1;
    // These six go to s16 in the order written here, negative ones in two's complement: -4 is
    // 0xFFFC and -6 is 0xFFFA.
    r.sErrorTerm = -4, r.sDownAdjust = -6, r.sUpAdjust = 2, r.sFirstRun = 3, r.sLastRun = 2, r.sWholeStep = 3;
    // Sent as one byte in s8 rather than as a word, which limits it to 0 to 255; 256 and -1 are
    // refused in the test below.
    r.sMiddleRuns = middle;
    return r;
}

const FormCase kCases[] = {
    // Spans.
    {"first span sends every coordinate absolute", nullptr, [](RplBlock& b) { return b.Span(110, 100, 200); },
     {0x00, 0x02, 0x04, 0x30}, {0x00, 0x6E, 0x00, 0x64, 0x00, 0xC8}, {}},
    {"next row, same columns: one code", Span0, [](RplBlock& b) { return b.Span(111, 100, 200); }, {0x30}, {}, {}},
    {"next row, near columns: relative span", Span0, [](RplBlock& b) { return b.Span(111, 105, 197); },
     {0x31, 0x05, 0xFD}, {}, {}},
    {"a skipped row moves Y first", Span0, [](RplBlock& b) { return b.Span(113, 100, 200); }, {0x01, 0x02, 0x30}, {}, {}},
    {"column deltas of +127", Span0, [](RplBlock& b) { return b.Span(111, 227, 327); }, {0x31, 0x7F, 0x7F}, {}, {}},
    {"column deltas of -128", [](RplBlock& b) { b.Span(110, 300, 400); },
     [](RplBlock& b) { return b.Span(111, 172, 272); }, {0x31, 0x80, 0x80}, {}, {}},
    {"x delta of 128 sets X absolute", Span0, [](RplBlock& b) { return b.Span(111, 228, 300); },
     {0x02, 0x05, 0x64, 0x30}, {0x00, 0xE4}, {}},
    {"x2 delta of -129 sets X2 absolute", [](RplBlock& b) { b.Span(110, 100, 300); },
     [](RplBlock& b) { return b.Span(111, 100, 171); }, {0x04, 0x30}, {0x00, 0xAB}, {}},
    {"an empty span writes nothing", Span0, [](RplBlock& b) { return b.Span(111, 150, 150); }, {}, {}, {}},
    {"an inverted span writes nothing", Span0, [](RplBlock& b) { return b.Span(111, 150, 149); }, {}, {}, {}},
    {"a span below the band writes nothing", Span0, [](RplBlock& b) { return b.Span(1000, 100, 200); }, {}, {}, {}},
    // Row and column moves.
    {"row delta +127", At, [](RplBlock& b) { return b.SetRow(277); }, {0x01, 0x7F}, {}, {}},
    {"row delta -128", At, [](RplBlock& b) { return b.SetRow(22); }, {0x01, 0x80}, {}, {}},
    {"row delta +128", At, [](RplBlock& b) { return b.SetRow(278); }, {0x00}, {0x01, 0x16}, {}},
    {"row delta -129", At, [](RplBlock& b) { return b.SetRow(21); }, {0x00}, {0x00, 0x15}, {}},
    {"same row: nothing", At, [](RplBlock& b) { return b.SetRow(150); }, {}, {}, {}},
    {"row and column relative", At, [](RplBlock& b) { return b.SetRowColumn(151, 873); },
     {0x01, 0x01, 0x03, 0x81}, {}, {}},
    {"second column relative, first unchanged", At, [](RplBlock& b) { return b.SetRowColumns(150, 1000, 2127); },
     {0x05, 0x7F}, {}, {}},
    {"second column absolute", At, [](RplBlock& b) { return b.SetRowColumns(150, 1000, 1871); }, {0x04}, {0x07, 0x4F}, {}},
    // Lines.
    {"line with both deltas in range", At, [](RplBlock& b) { return b.Line(1000, 150, 1127, 200); },
     {0x22, 0x32, 0x7F}, {}, {}},
    {"line with dx 128 is absolute", At, [](RplBlock& b) { return b.Line(1000, 150, 1128, 150); },
     {0x20}, {0x00, 0x96, 0x04, 0x68}, {}},
    {"line with dy -128 stays relative", At, [](RplBlock& b) { return b.Line(1000, 150, 1000, 22); },
     {0x22, 0x80, 0x00}, {}, {}},
    {"line from elsewhere moves first", At, [](RplBlock& b) { return b.Line(990, 152, 995, 160); },
     {0x01, 0x02, 0x03, 0xF6, 0x22, 0x08, 0x05}, {}, {}},
    {"line leaving the band writes nothing", At, [](RplBlock& b) { return b.Line(1000, 150, 1000, 1000); }, {}, {}, {}},
    // Rectangles.
    {"255 x 255 rectangle is short", At, [](RplBlock& b) { return b.Rect(150, 1000, 405, 1255); },
     {0x40, 0xFF, 0xFF}, {}, {}},
    {"width 256 is long", At, [](RplBlock& b) { return b.Rect(150, 1000, 151, 1256); },
     {0x41}, {0x00, 0x01, 0x01, 0x00}, {}},
    {"height 256 is long", At, [](RplBlock& b) { return b.Rect(150, 1000, 406, 1001); },
     {0x41}, {0x01, 0x00, 0x00, 0x01}, {}},
    {"empty rectangle keeps the short form", At, [](RplBlock& b) { return b.Rect(150, 1000, 150, 1000); },
     {0x40, 0x00, 0x00}, {}, {}},
    // Raster operation and pattern.
    {"rop and pattern unchanged: nothing", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0x88, 0x8140); }, {}, {}, {}},
    {"only the rop", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0xCC, 0x8140); }, {0x15, 0xCC}, {}, {}},
    {"only the id, 255", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0x88, 255); }, {0x12, 0xFF}, {}, {}},
    {"only the id, 256", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0x88, 256); }, {0x11}, {0x01, 0x00}, {}},
    {"only the id, built-in white", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0x88, 0x8100); },
     {0x11}, {0x81, 0x00}, {}},
    {"both, small id still BE16", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0xF0, 5); },
     {0x19, 0xF0}, {0x00, 0x05}, {}},
    {"both, built-in id", nullptr, [](RplBlock& b) { return b.SetRopAndPattern(0x5A, 0x81FF); },
     {0x19, 0x5A}, {0x81, 0xFF}, {}},
    {"same as last set: nothing", [](RplBlock& b) { b.SetRopAndPattern(0xF0, 5); },
     [](RplBlock& b) { return b.SetRopAndPattern(0xF0, 5); }, {}, {}, {}},
    {"style 0 at the start: nothing", nullptr, [](RplBlock& b) { return b.SetStyle(0); }, {}, {}, {}},
    {"style change", nullptr, [](RplBlock& b) { return b.SetStyle(3); }, {0x16, 0x03}, {}, {}},
    // Bitmaps.
    {"resource id 255", At, [](RplBlock& b) { return b.DrawBitmapResource(1000, 150, 255); }, {0x12, 0xFF, 0x51}, {}, {}},
    {"resource id 256", At, [](RplBlock& b) { return b.DrawBitmapResource(1000, 150, 256); },
     {0x11, 0x51}, {0x01, 0x00}, {}},
    {"a bitmap resource leaves the pattern as it was", [](RplBlock& b) { b.DrawBitmapResource(1000, 150, 7); },
     [](RplBlock& b) { return b.SetRopAndPattern(0x88, 0x8140); }, {}, {}, {}},
    {"inline bitmap with its rows", At, [](RplBlock& b) { return b.Bitmap(3, 30, 2, 1000, 150, kRows); },
     {0x50, 0x00, 0x03}, {0x00, 0x02, 0x00, 0x1E}, Bytes(kRows, kRows + 16)},
    {"column of bits", At, [](RplBlock& b) { return b.BitmapColumn(5, 12, 1000, 150, kColumn); },
     {0x52, 0x05, 0xA5, 0x5A, 0xC0}, {0x00, 0x0C}, {}},
    {"a column moves X one left", [](RplBlock& b) { b.BitmapColumn(5, 12, 1000, 150, kColumn); },
     [](RplBlock& b) { return b.SetRowColumn(150, 999); }, {}, {}, {}},
    {"slice line", At, [](RplBlock& b) { return b.SliceLine(Slice(3)); },
     {0x24, 0x96, 0x03}, {0xFF, 0xFC, 0xFF, 0xFA, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0x00, 0x03}, {}},
    {"slice line with 255 middle runs", At, [](RplBlock& b) { return b.SliceLine(Slice(255)); },
     {0x24, 0x96, 0xFF}, {0xFF, 0xFC, 0xFF, 0xFA, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0x00, 0x03}, {}},
    {"end", nullptr, [](RplBlock& b) { return b.End(); }, {0x14}, {}, {}},
};

// Every case gets its own host and block, because the chosen form depends on the tracked state and
// one case must not shape the next.
TEST(EncoderForms, EachInputGivesItsShortestForm) {
    for (const FormCase& c : kCases) {
        SCOPED_TRACE(c.name);
        dltest::FakeHost host;
        auto block = MakeBlock(host);
        ASSERT_TRUE(block);
        if (c.before) c.before(*block);
        // Taken after the setup call, so that only the bytes of the call under test are compared.
        size_t at8 = block->s8.Bytes(), at16 = block->s16.Bytes(), at32 = block->s32.Bytes();
        // TRUE is expected even where nothing is written: an empty span, a span below the band or
        // an unchanged value counts as success, unlike refused input.
        EXPECT_TRUE(c.op(*block));
        EXPECT_EQ(StreamBytes(block->s8, at8), c.s8);
        EXPECT_EQ(StreamBytes(block->s16, at16), c.s16);
        EXPECT_EQ(StreamBytes(block->s32, at32), c.s32);
        EXPECT_FALSE(host.outOfMemory);
    }
}

// Input that no record can carry is refused without touching the block or
// marking the instance.
TEST(EncoderForms, UnrepresentableInputIsRefused) {
    // No setup member is needed, as each case starts from a new block. The offset case sets its
    // placement inside the call: 3000 and 30000 each fit 16 bits, but their sum 33000 is above
    // 32767.
    struct Case {
        const char* name;
        std::function<BOOL(RplBlock&)> op;
    } cases[] = {
        {"row beyond 16 bits", [](RplBlock& b) { return b.SetRow(40000); }},
        {"column below 16 bits", [](RplBlock& b) { return b.Span(10, -40000, 5); }},
        {"offset pushes x past 16 bits",
         [](RplBlock& b) { b.SetPlacement(RPL_PLACE_X, 30000, 0); return b.Rect(10, 3000, 20, 3010); }},
        {"inverted rectangle height", [](RplBlock& b) { return b.Rect(20, 10, 19, 30); }},
        {"inverted rectangle width", [](RplBlock& b) { return b.Rect(20, 10, 30, 9); }},
        {"256 middle runs", [](RplBlock& b) { return b.SliceLine(Slice(256)); }},
        {"negative middle runs", [](RplBlock& b) { return b.SliceLine(Slice(-1)); }},
        {"slice step of 2", [](RplBlock& b) { auto r = Slice(1); r.xSliceStep = 2; return b.SliceLine(r); }},
        {"column without its bytes", [](RplBlock& b) { return b.BitmapColumn(0, 8, 10, 10, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dltest::FakeHost host;
        auto block = MakeBlock(host);
        EXPECT_FALSE(c.op(*block));
        // The size of the header alone means that no stream received even part of a record.
        EXPECT_EQ(block->Size(), sizeof(RPL_HEADER));
        // The tracked position must stay put as well. Had it moved without bytes being written,
        // later relative moves would start from a place the reader never reached.
        EXPECT_EQ(block->sX, RPL_WRITER_START_POS);
        // A refusal is told apart from a failed allocation: only the latter may mark the host.
        EXPECT_FALSE(host.outOfMemory);
    }
}

}  // namespace
