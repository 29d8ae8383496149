// The fixed tables and the grey conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "halftone/halftone.h"

namespace {

// Pins the halftone module's constant data and its grey conversion to exact values. The dither
// matrices and diffusion weights are compared with literal copies and checked for structural
// rules, so a single altered byte fails. The brightness tables are tested by building them
// directly, and the row converter by a fixture that builds them at level 128 and points a row
// context at them. Conversion therefore depends on the tables being built first.
TEST(HalftoneTables, DitherMatricesHoldTheirThresholds) {
    const BYTE pattern1[64] = {
        23,  63,  207, 231, 251, 191, 87,  31,  71,  119, 135, 167, 199, 159, 127, 79,
        183, 151, 103, 39,  47,  111, 143, 215, 247, 223, 95,  3,   15,  55,  175, 239,
        255, 187, 83,  27,  19,  59,  203, 227, 195, 155, 123, 75,  67,  115, 131, 163,
        43,  107, 139, 211, 179, 147, 99,  35,  11,  51,  171, 235, 243, 219, 91,  7,
    };
    const BYTE pattern2[64] = {
        243, 211, 179, 131, 147, 195, 227, 255, 231, 163, 99,  67,  83,  115, 175, 223,
        199, 119, 51,  19,  35,  63,  111, 191, 151, 87,  39,  3,   15,  31,  79,  143,
        135, 71,  23,  7,   11,  47,  95,  159, 183, 103, 55,  43,  27,  59,  127, 207,
        215, 167, 123, 91,  75,  107, 171, 239, 247, 235, 203, 155, 139, 187, 219, 251,
    };
    EXPECT_TRUE(std::equal(pattern1, pattern1 + 64, DitherMatrixPattern1));
    EXPECT_TRUE(std::equal(pattern2, pattern2 + 64, DitherMatrixPattern2));
    for (const BYTE* m : {DitherMatrixPattern1, DitherMatrixPattern2}) {
        std::vector<BYTE> sorted(m, m + 64);
        std::sort(sorted.begin(), sorted.end());
        // Sorted, the 64 thresholds must be 3, 7, 11 up to 255, so each value occurs once and the
        // steps are even. This catches a duplicate that a wrong edit of both copies would let
        // through.
        for (int k = 0; k < 64; ++k) ASSERT_EQ(sorted[k], 4 * k + 3);
    }
}

TEST(HalftoneTables, DiffusionWeights) {
    const BYTE first[40] = {2, 2, 2, 10, 3, 1, 2, 10, 3, 1, 5, 7, 4, 0, 3, 9, 2, 2, 3, 9,
                            2, 2, 8, 4,  4, 0, 2, 10, 2, 2, 8, 4, 2, 2, 2, 10, 4, 0, 4, 8};
    const BYTE last[40] = {2, 2, 2, 10, 2, 2, 5, 7, 3, 1, 5, 7, 3, 1, 5, 7, 4, 0, 4, 8,
                           2, 2, 4, 8,  2, 2, 6, 6, 4, 0, 6, 6, 4, 0, 7, 5, 2, 2, 4, 8};
    EXPECT_TRUE(std::equal(first, first + 40, DiffusionWeights));
    // Offset 760 is 4 * 190, so this compares the last ten of the 200 quadruples.
    EXPECT_TRUE(std::equal(last, last + 40, DiffusionWeights + 760));
    for (DWORD q = 0; q < 200; ++q) {
        const BYTE* w = DiffusionWeights + 4 * q;
        // Each quadruple is two pairs with fixed sums, 4 and 12, making 16 in total; 2, 2, 2, 10
        // is one example.
        ASSERT_EQ(w[0] + w[1], 4) << q;
        ASSERT_EQ(w[2] + w[3], 12) << q;
    }
    // The quadruples between are ours; previews and printed pictures depend
    // on them, so they stay as they are.
    DWORD hash = 0x811C9DC5;
    // This is 32-bit FNV-1a, which depends on order, so swapping two unequal weights changes the
    // result even where the pair sums still hold.
    for (BYTE b : DiffusionWeights) hash = (hash ^ b) * 0x01000193;
    EXPECT_EQ(hash, 0xB16DD40Du);
}

struct GreyCase {
    INT level;
    int value;
    BYTE red, green, blue;
};

// The expected values fit a shift of 2 * (level - 128), a clamp to 0-255, then shares of 30, 59
// and 11 percent rounded down. Level 192 turns 100 into 228, giving 68, 134 and 25. At 255
// rounding down would total only 254, so red is 77 instead of 76.
TEST(BuildGreyTables, WeightsAndBrightness) {
    const GreyCase cases[] = {
        {128, 255, 77, 150, 28},  // white stays white
        {128, 254, 76, 149, 27},
        {128, 100, 30, 59, 11},
        {128, 0, 0, 0, 0},
        {192, 100, 68, 134, 25},  // brighter: 100 + 128
        {64, 200, 21, 42, 7},     // darker: 200 - 128
        {0, 255, 0, 0, 0},        // level 0 is all black
        {256, 0, 77, 150, 28},    // level 256 is all white
        {-50, 255, 0, 0, 0},      // out of range levels are held to 0-256
        {9999, 0, 77, 150, 28},
    };
    std::array<BYTE, 768> tables;
    for (const GreyCase& c : cases) {
        // The filler matches no expected value, so an entry left unwritten by the build shows up
        // as a failure.
        tables.fill(0xEE);
        BuildGreyTables(tables.data(), c.level);
        EXPECT_EQ(tables[c.value], c.red) << c.level << "/" << c.value;
        EXPECT_EQ(tables[256 + c.value], c.green) << c.level << "/" << c.value;
        EXPECT_EQ(tables[512 + c.value], c.blue) << c.level << "/" << c.value;
    }
    for (INT level : {0, 50, 128, 200, 256}) {
        BuildGreyTables(tables.data(), level);
        for (int i = 1; i < 256; ++i) {
            ASSERT_GE(tables[i], tables[i - 1]);
            // The three entries are summed into one grey byte, so a total above 255 would wrap.
            ASSERT_LE(tables[i] + tables[256 + i] + tables[512 + i], 255);
        }
    }
}

class GreyRow : public ::testing::Test {
protected:
    // The context holds pointers into tables_, laid out as red, green and blue blocks of 256
    // bytes, so both must live equally long.
    GreyRow() {
        BuildGreyTables(tables_.data(), 128);
        ctx_.pRedGrey = tables_.data();
        ctx_.pGreenGrey = tables_.data() + 256;
        ctx_.pBlueGrey = tables_.data() + 512;
    }
    std::array<BYTE, 768> tables_{};
    HALFTONE_ROW_CONTEXT ctx_{};
};

TEST_F(GreyRow, ConvertsBlueGreenRedPixels) {
    // Pixels stored blue, green, red: white, red, green, blue, black, grey 100.
    const std::vector<BYTE> pixels24 = {255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 100, 100, 100};
    const std::vector<BYTE> expected = {255, 77, 150, 28, 0, 100};
    std::vector<BYTE> grey(6 + 4, 0xEE);
    ctx_.cPixels = 6;
    ctx_.cSourceBits = 24;
    ASSERT_TRUE(ConvertRowToGrey(grey.data(), pixels24.data(), &ctx_));
    EXPECT_EQ(std::vector<BYTE>(grey.begin(), grey.begin() + 6), expected);
    EXPECT_EQ(std::vector<BYTE>(grey.begin() + 6, grey.end()), std::vector<BYTE>(4, 0xEE)) << "past the pixel count";

    std::vector<BYTE> pixels32;
    for (size_t i = 0; i < pixels24.size(); i += 3) {
        // The fourth byte gets a nonzero value, so the unchanged expected greys prove it is
        // ignored.
        pixels32.insert(pixels32.end(), pixels24.begin() + i, pixels24.begin() + i + 3);
        pixels32.push_back(0x5A);
    }
    // Clears the 24-bit results, which would otherwise satisfy the second comparison.
    std::fill(grey.begin(), grey.end(), 0xEE);
    ctx_.cSourceBits = 32;
    ASSERT_TRUE(ConvertRowToGrey(grey.data(), pixels32.data(), &ctx_));
    EXPECT_EQ(std::vector<BYTE>(grey.begin(), grey.begin() + 6), expected);
}

TEST_F(GreyRow, RefusesOtherPixelSizes) {
    const std::vector<BYTE> pixels(64, 0);
    std::vector<BYTE> grey(8, 0xEE);
    ctx_.cPixels = 8;
    for (DWORD bits : {0u, 1u, 8u, 16u, 48u}) {
        ctx_.cSourceBits = bits;
        EXPECT_FALSE(ConvertRowToGrey(grey.data(), pixels.data(), &ctx_)) << bits;
    }
    // A refused row must leave the output untouched, not just return false.
    EXPECT_EQ(grey, std::vector<BYTE>(8, 0xEE));
}

}  // namespace
