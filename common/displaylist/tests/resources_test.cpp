// Pattern and bitmap resources: header bytes, parts and failure paths.
#include "test_util.h"

namespace {

using dltest::FakeHost;

// Copies a part by its own length, so a wrong wLength fails the comparison just as a wrong byte
// does.
Bytes PartBytes(const HRE_PART& p) { return Bytes(p.pData, p.pData + p.wLength); }

// The header is 6 bytes, a 32-bit id and a 16-bit kind, both high byte first, and the 128 pattern
// bytes form the second part: 134 in all.
TEST(PatternResource, TwoPartsByteByByte) {
    FakeHost host;
    host.sheetSerial = 3;
    BYTE pattern[128];
    // The product wraps past 255 (86 * 3 = 258 is stored as 2), yet all 128 values stay distinct,
    // so a misplaced byte is noticed.
    for (int i = 0; i < 128; ++i) pattern[i] = static_cast<BYTE>(i * 3);
    ObjectPtr<PatternResource> res(PatternResource::Create(&host, pattern, 0x012A));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->GetType(), HRE_RES_PATTERN);
    EXPECT_EQ(res->wPartCount, 2);
    EXPECT_EQ(res->wSheetSerial, 3);
    EXPECT_EQ(res->DataSize(), 134u);
    HRE_PART parts[4];
    ASSERT_EQ(res->Serialize(parts), 134u);
    EXPECT_EQ(PartBytes(parts[0]), (Bytes{0x00, 0x00, 0x01, 0x2A, 0x00, 0x02}));
    EXPECT_EQ(PartBytes(parts[1]), Bytes(pattern, pattern + 128));
    // The high word of the id is replaced, the low word kept.
    res->SetIdHigh(0x8001);
    // Serialized again because the first call came before the id changed. The new high word 0x8001
    // fills the first two bytes and 0x012A stays behind it.
    res->Serialize(parts);
    EXPECT_EQ(PartBytes(parts[0]), (Bytes{0x80, 0x01, 0x01, 0x2A, 0x00, 0x02}));
    auto info = dltest::DecodeResource(parts, 2);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.id, 0x8001012Au);
}

// The header takes 12 bytes here, with kind 3, then k, the row count and the width. The width is
// sent as given, 0x0028 = 40, not rounded up to the stride.
TEST(BitmapResource, TwoPartsByteByByte) {
    FakeHost host;
    ObjectPtr<BitmapResource> res(BitmapResource::Create(&host, 3, 40, 2, 5, 0x0123));
    ASSERT_TRUE(res);
    // 74 / 32 gives 2 whole words, and wStride holds them as 8 bytes; two rows make the 16 bytes
    // of the second part.
    EXPECT_EQ(res->wStride, 8);  // (3 + 40 + 31) / 32 words
    for (int i = 0; i < 16; ++i) res->Rows()[i] = static_cast<BYTE>(0xF0 + i);
    HRE_PART parts[4];
    ASSERT_EQ(res->Serialize(parts), 12u + 16);
    EXPECT_EQ(res->DataSize(), 28u);
    EXPECT_EQ(PartBytes(parts[0]), (Bytes{0x00, 0x00, 0x01, 0x23, 0x00, 0x03, 0xFF, 0x03, 0x00, 0x02, 0x00, 0x28}));
    EXPECT_EQ(parts[1].wLength, 16);
    // The part points at the object's own rows instead of a copy, so it is usable only while the
    // object lives.
    EXPECT_EQ(parts[1].pData, res->Rows());
    auto info = dltest::DecodeResource(parts, 2);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.ToString(), "bitmap id=291 k=3 rows=2 w=40 bytes=16");
}

TEST(BitmapResource, CountsItselfInItsBand) {
    FakeHost host;
    auto block = MakeBlock(host, 2, 104, 6600);
    // The band has to be in place before the bitmaps are made, since creating one is what adds to
    // the band's totals.
    host.bands[2] = block.get();
    ObjectPtr<BitmapResource> a(BitmapResource::Create(&host, 0, 64, 10, 2, 90));
    // Counted although no rows are attached yet: 4800 / 8 = 600 bytes a row, times 104 rows.
    ObjectPtr<BitmapResource> b(BitmapResource::CreateEmpty(&host, 0, 4800, 104, 2, 2));
    // Belongs to band 3, so it must leave the totals of band 2 alone.
    ObjectPtr<BitmapResource> other(BitmapResource::Create(&host, 0, 64, 10, 3, 91));
    EXPECT_EQ(block->wResourceCount, 2);
    EXPECT_EQ(block->dwResourceBytes, 80u + 600u * 104);  // a wide background counts whole
}

TEST(BitmapResource, RefusedShapes) {
    struct Case {
        const char* name;
        BYTE k;
        WORD width, rows;
    } cases[] = {
        {"first bit 32", 32, 8, 8},
        {"no width", 0, 0, 8},
        {"no rows", 0, 8, 0},
        {"rows above one part", 0, 4096, 128},  // 512 x 128 = 65536 bytes
    };
    for (const Case& c : cases) {
        FakeHost host;
        EXPECT_EQ(BitmapResource::Create(&host, c.k, c.width, c.rows, 0, 1), nullptr) << c.name;
        // A shape that cannot be sent is a refusal, not a lack of memory, so the host stays
        // unmarked.
        EXPECT_FALSE(host.outOfMemory) << c.name;
    }
    FakeHost host;
    // One row fewer than the refused case: 512 * 127 = 65024 bytes, which a 16-bit part length can
    // still hold.
    ObjectPtr<BitmapResource> largest(BitmapResource::Create(&host, 0, 4096, 127, 0, 1));
    ASSERT_TRUE(largest);
    HRE_PART parts[4];
    EXPECT_EQ(largest->Serialize(parts), 12u + 65024);
}

TEST(BitmapResource, WithoutRowsSerializesToNothing) {
    FakeHost host;
    host.FailHeapAt(1);  // the rows
    ObjectPtr<BitmapResource> res(BitmapResource::Create(&host, 0, 32, 4, 0, 9));
    // Losing the rows does not lose the object. Callers get a bitmap that reports zero bytes, and
    // the host carries the failure mark.
    ASSERT_TRUE(res);
    EXPECT_TRUE(host.outOfMemory);
    HRE_PART parts[4];
    EXPECT_EQ(res->Serialize(parts), 0u);
    EXPECT_EQ(res->DataSize(), 0u);

    // Rows attached later are handed over, and freed with the object.
    FakeHost host2;
    ObjectPtr<BitmapResource> empty(BitmapResource::CreateEmpty(&host2, 0, 32, 4, 0, 9));
    EXPECT_EQ(empty->Serialize(parts), 0u);
    // The object takes ownership of this block and frees it, so it comes from the same host.
    empty->AttachRows(static_cast<BYTE*>(host2.AllocZeroed(empty->DataBytes())));
    EXPECT_EQ(empty->Serialize(parts), 12u + 16);
    empty.reset();
    EXPECT_EQ(host2.LiveHeapBlocks(), 0u);
    EXPECT_EQ(host2.LiveGlobalBlocks(), 0u);

    // Rows of a background too wide for one part are never handed over.
    ObjectPtr<BitmapResource> wide(BitmapResource::CreateEmpty(&host2, 0, 7016, 104, 0, 1));
    // (7016 + 31) / 32 = 220 words, or 880 bytes a row; 104 rows make 91520 bytes, more than
    // 65535.
    wide->AttachRows(static_cast<BYTE*>(host2.AllocZeroed(wide->DataBytes())));
    EXPECT_EQ(wide->Serialize(parts), 0u);
}

TEST(Resources, GlobalMemoryFailureMakesNoObject) {
    FakeHost host;
    BYTE pattern[128] = {};
    host.FailGlobalAt(1);
    EXPECT_EQ(PatternResource::Create(&host, pattern, 1), nullptr);
    EXPECT_TRUE(host.outOfMemory);
    // Arms the failure afresh for the second kind of resource.
    host.FailGlobalAt(1);
    EXPECT_EQ(BitmapResource::Create(&host, 0, 8, 8, 0, 1), nullptr);
    // No row memory may be left behind when the object itself could not be made.
    EXPECT_EQ(host.LiveHeapBlocks(), 0u);
}

TEST(Resources, DecodeRejectsMalformedRecords) {
    BYTE pattern[134] = {0, 0, 0, 5, 0, 2};
    // Id 6, kind 3, k 0, 2 rows, width 32: a row is 4 bytes, so the header asks for the 8 bytes
    // that follow it.
    BYTE bitmap[12 + 8] = {0, 0, 0, 6, 0, 3, 0xFF, 0, 0, 2, 0, 32};
    struct Case {
        const char* name;
        std::vector<HRE_PART> parts;
        const char* error;  // empty: accepted
    } cases[] = {
        {"pattern as one part", {{0, 134, pattern}}, ""},
        {"pattern as two parts", {{0, 6, pattern}, {0, 128, pattern + 6}}, ""},
        {"bitmap as one part", {{0, 20, bitmap}}, ""},
        {"short pattern", {{0, 6, pattern}, {0, 127, pattern + 6}}, "the pattern holds 127 bytes, not 128"},
        {"short rows", {{0, 12, bitmap}, {0, 7, bitmap + 12}}, "the rows take 8 bytes, the record holds 7"},
        {"header cut", {{0, 5, pattern}}, "the header part holds 5 bytes"},
        {"three parts", {{0, 6, pattern}, {0, 6, pattern}, {0, 6, pattern}}, "a resource comes as 1 or 2 parts, not 3"},
        {"null data", {{0, 6, nullptr}}, "part 0 has bytes but no data"},
    };
    for (const Case& c : cases) {
        auto info = dltest::DecodeResource(c.parts.data(), c.parts.size());
        // A case is accepted exactly when its expected error is empty; the message is then
        // compared word for word.
        EXPECT_EQ(info.ok, std::string(c.error).empty()) << c.name;
        EXPECT_EQ(info.error, c.error) << c.name;
    }
    BYTE font[8] = {0, 0, 0, 1, 0, 1, 0, 0};
    HRE_PART f{0, 8, font};
    EXPECT_EQ(dltest::DecodeResource(&f, 1).error, "kind 1 is not a pattern or a bitmap");
}

}  // namespace
