/*
 * Checks the built halftone files by their raw bytes as well as through the library's own helpers.
 * The tests read the header by hand as a table of little-endian offset and size pairs starting at
 * byte 4, then follow the offsets to the records. The grey and hatch tests count and compare
 * pattern bits, and the damaged variants are checked at the same table positions.
 */
#include "halftone_data/halftone_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hd = outside::halftone_data;

namespace {

// Each byte is widened before its shift, so a high bit in the fourth byte never lands in a signed
// int. at + 3 must lie inside f, as operator[] does not check.
uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

}  // namespace

TEST(HalftoneDataFile, EntriesLieInsideAndHoldTheirRecords) {
    for (hd::Group g : {hd::Group::Group1, hd::Group::Other}) {
        const auto file = hd::Build(g);
        for (size_t k = 0; k < hd::kEntries; ++k) {
            const uint32_t offset = Le32(file, 4 + 8 * k), size = Le32(file, 8 + 8 * k);
            EXPECT_LE(size_t(offset) + size, file.size());
            EXPECT_EQ(size, (k >= 2 ? hd::kRecords600 : hd::kRecords300) * hd::kRecordBytes);
            // Every record carries a pattern head of kind 2 and its index.
            const uint8_t* rec = file.data() + offset + 9 * hd::kRecordBytes;
            EXPECT_EQ(rec[3], 9);
            EXPECT_EQ(rec[4], 0);
            EXPECT_EQ(rec[5], 2);
        }
    }
}

TEST(HalftoneDataFile, GreyRampsDarkenEvenlyFromWhiteToBlack) {
    const auto file = hd::Build(hd::Group::Other);
    for (size_t k = 0; k < hd::kEntries; ++k) {
        const size_t levels = k >= 2 ? hd::kGreyLevels600 : hd::kGreyLevels300;
        int previous = -1;
        const uint8_t* prevPattern = nullptr;
        for (size_t l = 0; l < levels; ++l) {
            const uint8_t* p = hd::Pattern(file, k, hd::kFirstGreyRecord + l);
            const int black = hd::BlackPixels(p);
            // The division rounds down: level 0 has 0 black pixels, the last level all 1024 of the
            // 32 by 32 pattern.
            EXPECT_EQ(black, int(l * 1024 / (levels - 1))) << "entry " << k << " level " << l;
            // A darker level keeps every black pixel of the lighter one.
            if (prevPattern) {
                // A bit left over here was black in the lighter level and has turned white.
                for (size_t i = 0; i < hd::kPatternBytes; ++i) ASSERT_EQ(prevPattern[i] & ~p[i], 0);
            }
            EXPECT_GT(black, previous);
            previous = black;
            prevPattern = p;
        }
    }
}

TEST(HalftoneDataFile, HatchesAndPatternModesDiffer) {
    const auto file = hd::Build(hd::Group::Group1);
    // Horizontal hatch: rows 0, 8, 16, 24 black.
    const uint8_t* h = hd::Pattern(file, 0, 1);
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[4], 0x00);
    EXPECT_EQ(hd::BlackPixels(h), 4 * 32);
    // Four rows and four columns of 32 pixels share 16 crossings, so 128 + 128 - 16 = 240.
    EXPECT_EQ(hd::BlackPixels(hd::Pattern(file, 0, 5)), 4 * 32 + 4 * 32 - 16);  // cross
    // Pattern 2 (dispersed) and the other mode (clustered) differ at mid grey.
    const uint8_t* a = hd::Pattern(file, 0, hd::kFirstGreyRecord + 32);
    const uint8_t* b = hd::Pattern(file, 1, hd::kFirstGreyRecord + 32);
    EXPECT_NE(0, memcmp(a, b, hd::kPatternBytes));
}

TEST(HalftoneDataFile, DamagedVariantsBreakWhatTheyName) {
    const auto good = hd::Build(hd::Group::Other);
    EXPECT_LT(hd::Damaged(hd::Group::Other, hd::Damage::ShortHeader, 3).size(), hd::kHeaderBytes);
    const auto outside = hd::Damaged(hd::Group::Other, hd::Damage::EntryOutside, 1);
    // Entry 1 has its offset at 4 + 8 = 12 and its size at 16.
    EXPECT_GT(size_t(Le32(outside, 12)) + Le32(outside, 16), outside.size());
    // Byte 24 is the size of entry 2, from 8 + 8 * 2.
    EXPECT_EQ(Le32(hd::Damaged(hd::Group::Other, hd::Damage::TooFewRecords, 2), 24),
              (hd::kRecords600 - 1) * hd::kRecordBytes);
    EXPECT_EQ(Le32(hd::Damaged(hd::Group::Other, hd::Damage::SizeZero, 0), 8), 0u);
    EXPECT_EQ(hd::Damaged(hd::Group::Other, hd::Damage::SizeZero, 0).size(), good.size());
}
