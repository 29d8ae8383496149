// The sample overlays' bytes: headers, colour tables, rows and records
// where readers look for them.
#include <gtest/gtest.h>

#include "overlaysamples/overlay_samples.h"

using namespace korv::overlaysamples;

namespace {

uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST(OverlaySamples, BitmapsOfEveryDepth) {
    struct Case {
        int bits;
        uint32_t offBits, stride;
    } cases[] = {{1, 14 + 40 + 8, 4}, {8, 14 + 40 + 1024, 12}, {24, 14 + 40, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const Bytes b = FramedBitmap(c.bits, 10, 6, 2, 3780);
        EXPECT_EQ(U16(b, 0), 0x4D42);
        EXPECT_EQ(U32(b, 2), b.size());
        EXPECT_EQ(U32(b, 10), c.offBits);
        EXPECT_EQ(b.size(), c.offBits + c.stride * 6);
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ(U32(b, 18), 10u);
        EXPECT_EQ(U32(b, 22), 6u);
        EXPECT_EQ(U16(b, 28), c.bits);
        EXPECT_EQ(U32(b, 38), 3780u);
    }
    // The 1-bit rows, bottom row first: frame and dot black (0 bits).
    const Bytes mono = FramedBitmap(1, 10, 6, 2);
    const size_t rows = 14 + 40 + 8;
    EXPECT_EQ(mono[54], 0);  // black entry
    EXPECT_EQ(mono[58], 255);
    EXPECT_EQ(mono[rows], 0x00);          // bottom row: all frame
    EXPECT_EQ(mono[rows + 2 * 4], 0x33);  // row 3 from the top: frame, white, dot (pixels 4, 5), white
    EXPECT_EQ(mono[rows + 2 * 4 + 1], 0x00);
    EXPECT_EQ(mono[rows + 1 * 4 + 1] & 0xC0, 0x00);  // pixels 8, 9: frame
}

TEST(OverlaySamples, MetafilesWithAndWithoutThePlaceableHeader) {
    const Bytes plain = FramedMetafile(100, 50, 5);
    EXPECT_EQ(U16(plain, 2), 9);
    EXPECT_EQ(U32(plain, 6) * 2, plain.size());
    // The first record sets the origin, the second the window: (y, x).
    EXPECT_EQ(U32(plain, 18), 5u);
    EXPECT_EQ(U16(plain, 22), 0x020B);
    EXPECT_EQ(U16(plain, 32), 0x020C);
    EXPECT_EQ(U16(plain, 34), 50);
    EXPECT_EQ(U16(plain, 36), 100);
    // It ends with META_EOF.
    EXPECT_EQ(U32(plain, plain.size() - 6), 3u);
    EXPECT_EQ(U16(plain, plain.size() - 2), 0);

    const Bytes placeable = FramedMetafile(100, 50, 5, 1440);
    ASSERT_EQ(placeable.size(), plain.size() + 22);
    const uint8_t golden[20] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 50, 0, 0xA0, 0x05, 0, 0, 0, 0};
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= U16(placeable, i);
    EXPECT_EQ(U16(placeable, 20), sum);
    EXPECT_TRUE(std::equal(golden, golden + 20, placeable.begin()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), placeable.begin() + 22));
}

TEST(OverlaySamples, NeitherKindStartsWithNoKey) {
    const Bytes b = NotAnOverlay();
    ASSERT_GE(b.size(), 22u);
    EXPECT_NE(U16(b, 0), 0x4D42);
    EXPECT_NE(U32(b, 0), kPlaceableKey);
    EXPECT_NE(U16(b, 2), 9);
}

}  // namespace
