// The frame both of the machine's own wires share (plat/wire_frame.h): the
// same fields under two formats differ only where the format says, and a
// reader stops at the first field it cannot take.
#include <gtest/gtest.h>

#include <string>

#include "plat/wire_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Short {  // u16 counts, long strings cut
    static constexpr uint32_t kMagic = 0x44434241u;  // "ABCD"
    static constexpr size_t kMaxFrame = 64;
    using TextCount = uint16_t;
    static constexpr size_t kMaxText = 3;
    // A string over the limit is cut to kMaxText + 1 units, not kMaxText, so the reader still
    // meets a count above its limit and refuses it instead of taking a shortened string as real.
    static constexpr bool kClipText = true;
};
struct Long {  // u32 counts, long strings written whole
    static constexpr uint32_t kMagic = 0x5A595857u;  // "WXYZ"
    static constexpr size_t kMaxFrame = 1024;
    using TextCount = uint32_t;
    static constexpr size_t kMaxText = 3;
    static constexpr bool kClipText = false;
};

// The numbers are picked so that, little-endian and without padding, their bytes count up from
// 0x01 to 0x0F: U16(0x0302) gives 02 03. A swapped byte or misplaced field then stands out.
template <class F>
Bytes Sample() {
    return plat::wire::Writer<F>(0x8102, 0x0A0B0C0D).U8(1).U16(0x0302).U32(0x07060504).U64(0x0F0E0D0C0B0A0908ull)
        .Str(u"hi").Bytes("z", 1).Finish();
}

TEST(WireFrame, FormatsDifferOnlyInMagicAndStringCount) {
    // Magic (bytes 0 to 3) and length (4 to 7) are zero here and filled in for each case. Type
    // 0x8102 follows as 02 81, then two reserved bytes and the id.
    const Bytes header = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x81, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A};
    const Bytes numbers = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0x7A};
    struct Case {
        const char* what;
        Bytes frame;
        Bytes magic, length, count;
    };
    // The length includes the 16 header bytes: 16 + 15 for the numbers + 6 for the string + 5 for
    // the block is 42, or 0x2A. The u32 count adds two bytes, hence 0x2C.
    const Case cases[] = {
        {"u16 counts", Sample<Short>(), {0x41, 0x42, 0x43, 0x44}, {0x2A, 0x00, 0x00, 0x00}, {0x02, 0x00}},
        {"u32 counts", Sample<Long>(), {0x57, 0x58, 0x59, 0x5A}, {0x2C, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes golden = header;
        std::copy(c.magic.begin(), c.magic.end(), golden.begin());
        std::copy(c.length.begin(), c.length.end(), golden.begin() + 4);
        golden.insert(golden.end(), numbers.begin(), numbers.end());
        golden.insert(golden.end(), c.count.begin(), c.count.end());
        golden.insert(golden.end(), {0x68, 0x00, 0x69, 0x00});
        golden.insert(golden.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(c.frame, golden) << c.what;
    }
}

TEST(WireFrame, ReaderGivesBackWhatTheWriterWroteAndChecksTheHeader) {
    const Bytes frame = Sample<Long>();
    plat::wire::FrameHeader h{};
    ASSERT_TRUE(plat::wire::DecodeHeader<Long>(frame.data(), h));
    EXPECT_EQ(h.magic, Long::kMagic);
    EXPECT_EQ(h.length, frame.size());
    EXPECT_EQ(h.type, 0x8102);
    EXPECT_EQ(h.id, 0x0A0B0C0Du);
    EXPECT_FALSE(plat::wire::DecodeHeader<Short>(frame.data(), h)) << "another wire's magic";
    Bytes reserved = frame;
    // Byte 11 is the upper half of the reserved field at 10; a header with it set is refused
    // though its magic is right.
    reserved[11] = 1;
    EXPECT_FALSE(plat::wire::DecodeHeader<Long>(reserved.data(), h));

    plat::wire::Reader<Long> r(frame.data() + plat::wire::kHeaderSize, frame.size() - plat::wire::kHeaderSize);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.U16(), 0x0302);
    EXPECT_EQ(r.U32(), 0x07060504u);
    EXPECT_EQ(r.U64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(r.Str(), u"hi");
    EXPECT_EQ(r.Bytes(), Bytes{'z'});
    EXPECT_TRUE(r.Done());
}

TEST(WireFrame, LongStringsAreCutOrWrittenWholeAndEitherWayRefused) {
    const std::u16string text = u"abcdef";
    const Bytes cut = plat::wire::Writer<Short>(1, 0).Str(text).Finish();
    EXPECT_EQ(Bytes(cut.begin() + 16, cut.end()), (Bytes{0x04, 0x00, 'a', 0, 'b', 0, 'c', 0, 'd', 0}));
    const Bytes whole = plat::wire::Writer<Long>(1, 0).Str(text).Finish();
    EXPECT_EQ(whole.size(), 16u + 4 + 2 * text.size());

    // Both frames are complete, so it is the count alone, 4 or 6 against a limit of 3, that makes
    // the reader fail and return an empty string.
    plat::wire::Reader<Short> a(cut.data() + 16, cut.size() - 16);
    EXPECT_EQ(a.Str(), u"");
    EXPECT_FALSE(a.ok());
    plat::wire::Reader<Long> b(whole.data() + 16, whole.size() - 16);
    EXPECT_EQ(b.Str(), u"");
    EXPECT_FALSE(b.ok());

    EXPECT_TRUE(plat::wire::Writer<Short>(1, 0).Bytes(Bytes(64).data(), 64).Finish().empty()) << "past kMaxFrame";
}

// A field cut short by the end reads 0 whole (never its first half), moves
// nothing, and every read after it reads 0 too.
TEST(WireFrame, AFieldCutShortReadsZeroAndStopsTheReader) {
    const Bytes three = {0x11, 0x22, 0x33};
    plat::wire::Reader<Short> r(three.data(), three.size());
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.ok());
    // The failed read consumed nothing, so three bytes remain. A U8 would fit into them but reads
    // 0, since a reader that failed once stays failed.
    EXPECT_FALSE(r.AtEnd());
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.Bytes().empty());
    EXPECT_FALSE(r.Done());

    // Six bytes hold one half of a U64 but not both. A read built from two U32 halves would take
    // four bytes and could return 0x04030201.
    const Bytes six = {1, 2, 3, 4, 5, 6};
    plat::wire::Reader<Short> s(six.data(), six.size());
    EXPECT_EQ(s.U64(), 0u);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.AtEnd());
}

}  // namespace
