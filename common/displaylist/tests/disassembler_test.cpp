// The disassembler reads what the renderer reads and rejects what the driver
// never writes, with a message that says where.
#include "test_util.h"

namespace {

// A block built by hand: header fields and the three streams.
struct RawBlock {
    WORD type = HRE_RPL, first = 104, last = 207;
    // The cases below name fields in initializers, which must follow this declaration order.
    Bytes s32{}, s16{}, s8{};
    int count32 = -1, count16 = -1, count8 = -1;  // -1: the streams' own sizes

    // Writes the 16 header bytes big-endian. The counts are in items, so six 16-bit values (12
    // bytes) count as 6. A count set by hand replaces the real one, which lets a case make header
    // and streams disagree.
    Bytes Header() const {
        Bytes h(16);
        PutBE32(h.data(), RPL_BLOCK_ID);
        PutBE16(h.data() + 4, type);
        PutBE16(h.data() + 6, first);
        PutBE16(h.data() + 8, last);
        PutBE16(h.data() + 10, static_cast<WORD>(count32 >= 0 ? count32 : s32.size() / 4));
        PutBE16(h.data() + 12, static_cast<WORD>(count16 >= 0 ? count16 : s16.size() / 2));
        PutBE16(h.data() + 14, static_cast<WORD>(count8 >= 0 ? count8 : s8.size()));
        return h;
    }
    // The stream order must match the one in which Disassemble cuts up a single part.
    Bytes OnePart() const {
        Bytes all = Header();
        for (const Bytes* s : {&s32, &s16, &s8}) all.insert(all.end(), s->begin(), s->end());
        return all;
    }
};

// The parts point into h and raw, which both outlive the call; records copy their bytes, so the
// result does not depend on them.
dltest::Disassembly FourParts(const RawBlock& raw) {
    Bytes h = raw.Header();
    HRE_PART parts[4] = {{0, 16, h.data()},
                         {0, static_cast<WORD>(raw.s32.size()), raw.s32.data()},
                         {0, static_cast<WORD>(raw.s16.size()), raw.s16.data()},
                         {0, static_cast<WORD>(raw.s8.size()), raw.s8.data()}};
    return dltest::Disassemble(parts, 4);
}

TEST(Disassembler, RejectsMalformedBlocks) {
    // The exact message is compared, so the order of checks in the reader matters: the three bytes
    // 0x13, 0x22, 0x05 also have an odd length, but the missing operand is met first.
    struct Case {
        const char* name;
        RawBlock raw;
        const char* error;
    } cases[] = {
        {"wrong kind", {.type = 2, .s8 = {0x13, 0x14}}, "the block's kind is 2, not 4"},
        {"rows upside down", {.first = 10, .last = 5, .s8 = {0x13, 0x14}}, "the last row 5 lies above the first row 10"},
        {"opcode count beyond its part", {.s8 = {0x13, 0x14}, .count8 = 4},
         "the opcode stream part holds 2 bytes, the header counts 4"},
        {"16-bit count beyond its part", {.s16 = {0, 1}, .s8 = {0x13, 0x14}, .count16 = 3},
         "the 16-bit stream part holds 2 bytes, the header counts 6"},
        {"unknown opcode", {.s8 = {0x30, 0x99}}, "unknown opcode 0x99 at byte 1"},
        {"16-bit operands missing", {.s16 = {0, 1}, .s8 = {0x20, 0x14}},
         "opcode RPL_LINE_TO at byte 0: the 16-bit stream ends inside its operands"},
        {"opcode operands missing", {.s8 = {0x13, 0x22, 0x05}},
         "opcode RPL_LINE_REL at byte 1: the opcode stream ends inside its operands"},
        {"bitmap rows missing", {.s32 = {1, 2, 3, 4}, .s16 = {0, 2, 0, 8}, .s8 = {0x50, 0, 0, 0x14}},
         "opcode RPL_BITMAP at byte 0: the 32-bit stream ends inside its operands"},
        {"column bytes missing", {.s16 = {0, 40}, .s8 = {0x52, 0, 0xFF, 0x14}},
         "opcode RPL_BITMAP_ROWS at byte 0: the opcode stream ends inside its operands"},
        {"polyline points missing", {.s16 = {0, 1, 0, 1}, .s8 = {0x21, 2, 0x13, 0x14}},
         "opcode RPL_POLYLINE at byte 0: the 16-bit stream ends inside its operands"},
        {"no end code", {.s8 = {0x30, 0x13}}, "the opcode stream ends without RPL_END"},
        {"bytes after the end", {.s8 = {0x14, 0x13, 0x13, 0x13}}, "3 bytes after RPL_END"},
        {"unread 16-bit items", {.s16 = {0, 1}, .s8 = {0x13, 0x14}}, "the 16-bit stream has 1 unread items"},
        {"unread 32-bit items", {.s32 = {0, 0, 0, 1}, .s8 = {0x13, 0x14}}, "the 32-bit stream has 1 unread items"},
        {"odd length", {.s8 = {0x14}}, "the block has an odd length"},
        {"slice direction field of 3", {.s16 = Bytes(12), .s8 = {0x24, 0xC0, 0, 0x14}},
         "opcode RPL_SLICE_LINE at byte 0: a step field of the direction byte is 3"},
    };
    // For the missing column bytes, 40 rows need (0 + 40 + 7) / 8 = 5 bytes while two are left.
    // For the missing 16-bit operand, RPL_LINE_TO finds its row but no column.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = FourParts(c.raw);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
}

TEST(Disassembler, RejectsMalformedParts) {
    // The smallest block that passes here: a 16-byte header, one code without operands and the end
    // code, 18 bytes in all.
    RawBlock good{.s8 = {0x13, 0x14}};
    Bytes one = good.OnePart();
    EXPECT_TRUE(dltest::Disassemble(one).ok);

    // One byte short of what the header counts, so the size check fails before a code is read.
    Bytes cut(one.begin(), one.end() - 1);
    EXPECT_EQ(dltest::Disassemble(cut).error, "the block holds 17 bytes, its header counts 18");
    // A header cut short must be rejected before its fields are looked at.
    Bytes header(one.begin(), one.begin() + 15);
    EXPECT_EQ(dltest::Disassemble(header).error, "the header part holds 15 bytes, not 16");

    HRE_PART three[3] = {{0, 16, one.data()}, {0, 0, nullptr}, {0, 0, nullptr}};
    EXPECT_EQ(dltest::Disassemble(three, 3).error, "a block comes as 1 or 4 parts, not 3");
    // Parts 1 and 2 are null with length 0 and pass; part 3 claims 2 bytes and is the one
    // reported.
    HRE_PART nullData[4] = {{0, 16, one.data()}, {0, 0, nullptr}, {0, 0, nullptr}, {0, 2, nullptr}};
    EXPECT_EQ(dltest::Disassemble(nullData, 4).error, "part 3 has bytes but no data");
}

// Codes the driver never writes are still read as the renderer reads them;
// the text form shows every record with absolute page coordinates.
TEST(Disassembler, ReadsEveryCodeAsTheRendererDoes) {
    RawBlock raw;
    raw.s32 = {0x00, 0x00, 0x01, 0x02};
    // Items are consumed in the order in which the codes below ask for them, so the two arrays
    // must be changed together.
    raw.s16 = {0x00, 0x6E, 0x00, 0x0A,  // set y 110, set x 10
               0x00, 0x14,              // set x2 20
               0x00, 0x70, 0x00, 0x0C,  // polyline point (12, 112)
               0x00, 0x72, 0x00, 0x0E,  // polyline point (14, 114)
               0x01, 0x41,              // glyph 321
               0x00, 0x05,              // style phase
               0x00, 0x07,              // style pos
               0x00, 0x02, 0xFF, 0xFE, 0x00, 0x03,  // wedge dx 2, dx2 -2, h 3
               0x12, 0x34,              // skip16 item
               0x00, 0xCF, 0x00, 0x0A}; // line to (10, 207), the band's last row
    // The 42 bytes make an even length; adding a code may call for an RPL_NOP before RPL_END.
    raw.s8 = {RPL_SET_Y, RPL_SET_X, RPL_SET_X2,
              RPL_SELECT_ID32,
              RPL_POLYLINE, 2,
              RPL_POLYLINE_REL, 1, 0x01, 0xFF,
              RPL_GLYPH8, 65,
              RPL_GLYPH16,
              RPL_GLYPH8_REL, 0x00, 0x08, 66,
              RPL_GLYPH_STRING, 2, 0, 8, 67, 0, 8, 68,
              RPL_SET_PARAM, RPL_STYLE_POS,
              RPL_WEDGE,
              RPL_WEDGE_SHORT, 0x01, 0xFF, 0xFF,  // 255 rows: leaves the band, not run
              RPL_SKIP, 0, 2, 0xAA, 0xBB,
              RPL_SKIP16, 0,
              RPL_SPAN,
              RPL_LINE_TO,
              RPL_END};
    auto d = FourParts(raw);
    ASSERT_TRUE(d.ok) << d.ToString();
    // The first wedge moves from row 115 to 118 and leaves x at 39 and x2 at 18. The short wedge
    // would end far below the band and moves nothing, so the span after it runs from 39 to 18, is
    // empty and does not step down either. That is why the last line starts at (39,118).
    EXPECT_EQ(d.ToString(),
              "block id=0xFFFFFFFF rows 104..207, 1 x 32-bit, 16 x 16-bit, 42 opcode bytes\n"
              "  RPL_SELECT_ID32 id=0x0102\n"
              "  RPL_POLYLINE (10,110)-(12,112)\n"
              "  RPL_POLYLINE (12,112)-(14,114)\n"
              "  RPL_POLYLINE_REL (14,114)-(13,115)\n"
              "  RPL_GLYPH8 at (13,115) code=65\n"
              "  RPL_GLYPH16 at (13,115) code=321\n"
              "  RPL_GLYPH8_REL at (21,115) code=66\n"
              "  RPL_GLYPH_STRING at (29,115) code=67\n"
              "  RPL_GLYPH_STRING at (37,115) code=68\n"
              "  RPL_SET_PARAM phase=5\n"
              "  RPL_STYLE_POS value=7\n"
              "  RPL_WEDGE at (37,115) x2=20 dx=2 dx2=-2 h=3\n"
              "  RPL_WEDGE_SHORT at (39,118) x2=18 dx=1 dx2=-1 h=255 (not drawn)\n"
              "  RPL_SKIP\n"
              "  RPL_SKIP16\n"
              "  RPL_SPAN y=118 x=39..18 (not drawn)\n"
              "  RPL_LINE_TO (39,118)-(10,207)\n"
              "  RPL_END\n");
    // Row 207 is band row 103 in a band of 104 rows, so the line is drawn and moves the position
    // to its end.
    EXPECT_EQ(d.finalX, 10);
    EXPECT_EQ(d.finalY, 207);
}

// Position rules that decide whether writer and reader stay in step.
TEST(Disassembler, PositionFollowsTheReadersBandChecks) {
    // The codes 0, 2 and 4 set y, x and x2 from the 16-bit items, and the code after them is the
    // one under test. Where x2 is not set, it stays 0. Row 103 is band row -1 and row 208 is band
    // row 104, so both lie just outside.
    struct Case {
        const char* name;
        RawBlock raw;
        LONG x, y, x2;
    } cases[] = {
        {"span steps down", {.s16 = {0, 110, 0, 10, 0, 20}, .s8 = {0, 2, 4, 0x30}}, 10, 111, 20},
        {"empty span does not", {.s16 = {0, 110, 0, 10, 0, 10}, .s8 = {0, 2, 4, 0x30}}, 10, 110, 10},
        {"span above the band does not", {.s16 = {0, 103, 0, 10, 0, 20}, .s8 = {0, 2, 4, 0x30}}, 10, 103, 20},
        {"line into the next band does not move", {.s16 = {0, 110, 0, 10, 0, 208, 0, 10}, .s8 = {0, 2, 0x20, 0x13}},
         10, 110, 0},
        {"column moves left even outside", {.s16 = {0, 105, 0, 10, 0, 3}, .s8 = {0, 2, 0x52, 0, 0x00, 0x13}}, 9, 105, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The end code is added first and the filler goes in front of it, since bytes after
        // RPL_END are an error. Four codes plus RPL_END make 5 bytes, which one RPL_NOP brings to
        // 6.
        c.raw.s8.push_back(RPL_END);
        if (c.raw.s8.size() % 2) c.raw.s8.insert(c.raw.s8.end() - 1, RPL_NOP);
        auto d = FourParts(c.raw);
        ASSERT_TRUE(d.ok) << d.ToString();
        EXPECT_EQ(d.finalX, c.x);
        EXPECT_EQ(d.finalY, c.y);
        EXPECT_EQ(d.finalX2, c.x2);
    }
}

// Damaged blocks never crash the reader: each is either read or rejected
// with a message.
TEST(Disassembler, SurvivesDamagedBlocks) {
    // Declared before the block, so it is destroyed after it.
    dltest::FakeHost host;
    auto block = MakeBlock(host, 1, 104, 6600);
    const BYTE rows[8] = {0xFF, 0, 0xFF, 0, 1, 2, 3, 4};
    block->Span(110, 10, 200);
    block->Line(10, 110, 300, 150);
    block->Bitmap(0, 32, 2, 40, 120, rows);
    block->BitmapColumn(3, 20, 50, 130, rows);
    block->Rect(140, 10, 150, 400);
    HRE_PART parts[4];
    ASSERT_NE(block->Serialize(parts), 0u);
    const Bytes good = dltest::Flatten(parts, 4);
    // The undamaged bytes must read well, or the rejections counted below would prove nothing.
    ASSERT_TRUE(dltest::Disassemble(good).ok);
    // A fixed seed makes each run produce the same damage, so a failure can be repeated. The
    // generator relies on unsigned wrap-around and hands out the upper 16 bits.
    uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes damaged = good;
        // Overwrites one to three bytes; positions may repeat and a new value may equal the old
        // one, so some copies stay readable.
        for (int n = 1 + next() % 3; n > 0; --n) damaged[next() % damaged.size()] = static_cast<BYTE>(next());
        // About a quarter of the copies are also cut, possibly down to nothing, which the header
        // length check has to catch.
        if (next() % 4 == 0) damaged.resize(next() % damaged.size());
        auto d = dltest::Disassemble(damaged);
        if (!d.ok) {
            ++rejected;
            EXPECT_FALSE(d.error.empty());
        }
    }
    // Cutting accounts for only about 750 of the 3000 copies, so passing 1000 takes rejections
    // caused by changed bytes as well.
    EXPECT_GT(rejected, 1000);
}

}  // namespace

namespace {

// The operand table in the shared header agrees with what the reader takes:
// a fixed-size code followed by exactly its operands reads cleanly.
TEST(OperandShapes, FixedShapesMatchTheReader) {
    // Counts the codes the table knows; all 256 byte values are tried, so the table and the names
    // must also agree on unknown codes.
    int known = 0;
    for (int op = 0; op < 256; ++op) {
        RPL_OPERAND_SHAPE shape = RplOperandShape(static_cast<BYTE>(op));
        EXPECT_EQ(shape.bValid != 0, RplOpcodeName(static_cast<BYTE>(op)) != nullptr) << op;
        if (!shape.bValid) continue;
        ++known;
        // Codes of variable size are left out, because their operand count depends on the
        // operands. RPL_END is left out because the filler and second end code added below would
        // count as bytes after the end.
        if (!shape.bFixed || op == RPL_END) continue;
        RawBlock raw;
        raw.s8.push_back(static_cast<BYTE>(op));
        raw.s8.insert(raw.s8.end(), shape.cb8, 0);
        if (op == RPL_SLICE_LINE) raw.s8[1] = 0x55;  // steps of 0
        // The shape gives items, not bytes. Too few make the reader run out of operands, and too
        // many stay behind as unread items, so either mismatch fails the test.
        raw.s16.assign(2u * shape.c16, 0);
        raw.s32.assign(4u * shape.c32, 0);
        // The size has to be odd before RPL_END is added: RPL_GLYPH8 with its operand makes 2
        // bytes, the filler 3 and the end code 4.
        if (raw.s8.size() % 2 == 0) raw.s8.push_back(RPL_NOP);
        raw.s8.push_back(RPL_END);
        auto d = FourParts(raw);
        EXPECT_TRUE(d.ok) << RplOpcodeName(static_cast<BYTE>(op)) << ": " << d.error;
    }
    // Matches the number of codes handled by the reader's switch; a new code has to raise it.
    EXPECT_EQ(known, 37);
}

}  // namespace
