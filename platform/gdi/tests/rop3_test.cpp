// The software raster: every ROP3 against a per-bit reference, ROP2s,
// pixel formats, masks, clips, overlapping blits and stretching.
#include <gtest/gtest.h>

#include <vector>

#include "rop3.h"
#include "windows.h"

namespace gdi::raster {
namespace {

// A bitmap over its own bits, top-down.
struct Bits {
    // Holds pointers into bytes, so a copied Bits still refers to the bits of the one it was
    // copied from until pvScan0 and pvBits are set again.
    SURFOBJ so{};
    std::vector<BYTE> bytes;
    Bits(LONG w, LONG h, ULONG format) {
        // Rounds each row up to a whole number of 32-bit words: 13 pixels of 24 bits are 312 bits,
        // which take 10 words or 40 bytes.
        LONG stride = LONG(((size_t(w) * FormatBits(format) + 31) / 32) * 4);
        bytes.assign(size_t(stride) * h, 0);
        so.iType = STYPE_BITMAP;
        so.iBitmapFormat = format;
        so.sizlBitmap = {w, h};
        so.pvScan0 = so.pvBits = bytes.data();
        so.lDelta = stride;
        so.cjBits = ULONG(bytes.size());
    }
    ULONG At(LONG x, LONG y) const { return ReadPixel(so, x, y); }
    void Set(LONG x, LONG y, ULONG v) { WritePixel(so, x, y, v); }
};

// The definition, one bit at a time.
ULONG Reference(BYTE rop3, ULONG p, ULONG s, ULONG d, int bits) {
    ULONG out = 0;
    for (int b = 0; b < bits; ++b) {
        // The three operand bits form a number from 0 to 7 that selects a bit of the code. With
        // p=0, s=1, d=0 the index is 2, and bit 2 of 0xCC is 1, the source bit.
        int index = int(p >> b & 1) << 2 | int(s >> b & 1) << 1 | int(d >> b & 1);
        out |= ULONG(rop3 >> index & 1) << b;
    }
    return out;
}

// Steps the caller's state, so one seed gives a repeatable sequence. The low bits of such a
// generator repeat after very few steps, and the shift drops them; otherwise 1-bit pixels would
// simply alternate.
ULONG Noise(ULONG& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

TEST(Rop3, EveryCodeMatchesTheReferenceOnEveryPixelOfEachFormat) {
    for (ULONG format : {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP}) {
        const int bits = int(FormatBits(format));
        // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
        const ULONG mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // A width of 13 makes the 1-bit and 4-bit rows end in the middle of a byte.
        Bits src(13, 5, format), pat(8, 8, format), dst0(13, 5, format);
        ULONG seed = 7 + format;
        // Noise can be wider than a pixel. The expected values are later read back through At, so
        // they start from what was really stored.
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 13; ++x) src.Set(x, y, Noise(seed)), dst0.Set(x, y, Noise(seed));
        for (LONG y = 0; y < 8; ++y)
            for (LONG x = 0; x < 8; ++x) pat.Set(x, y, Noise(seed));
        for (int code = 0; code < 256; ++code) {
            Bits dst = dst0;
            // Without this the blit would write into the bits of dst0 and spoil the starting
            // picture for the codes that follow.
            dst.so.pvScan0 = dst.so.pvBits = dst.bytes.data();
            Source s{&src.so, {0, 0}, {}};
            Pattern p{&pat.so, 0, {}, {3, 2}};
            // Foreground and background get the same code, as this blit has no mask to choose
            // between them.
            ROP4 rop4 = ROP4(code) << 8 | ROP4(code);
            ASSERT_TRUE(Blt(dst.so, {0, 0, 13, 5}, {}, &s, nullptr, &p, rop4));
            for (LONG y = 0; y < 5; ++y)
                for (LONG x = 0; x < 13; ++x) {
                    // The pattern's origin is at (3, 2). The remainder of a negative number is
                    // negative in C++, hence the extra + 8: x = 0 gives -3, then 5, so pattern
                    // column 5.
                    ULONG pv = pat.At(((x - 3) % 8 + 8) % 8, ((y - 2) % 8 + 8) % 8);
                    ULONG expect = Reference(BYTE(code), pv, src.At(x, y), dst0.At(x, y), bits) & mask;
                    ASSERT_EQ(dst.At(x, y), expect) << "rop " << code << " format " << format << " at " << x << "," << y;
                }
        }
    }
}

TEST(Rop3, NamedCodesDoWhatTheirNamesSay) {
    // In the low byte, bit i of P, S and D spells i in binary: bit 5 has P=1, S=0, D=1. Every
    // operand combination thus occurs once, in truth-table order.
    const ULONG P = 0xF0F0F0F0u, S = 0xCCCCCCCCu, D = 0xAAAAAAAAu;
    struct Case {
        DWORD rop;
        ULONG expect;
    } cases[] = {
        {SRCCOPY, S},       {SRCPAINT, S | D},      {SRCAND, S & D},          {SRCINVERT, S ^ D},
        {SRCERASE, S & ~D}, {NOTSRCCOPY, ~S},       {NOTSRCERASE, ~(S | D)},  {MERGECOPY, P & S},
        {MERGEPAINT, ~S | D}, {PATCOPY, P},         {PATPAINT, P | ~S | D},   {PATINVERT, P ^ D},
        {DSTINVERT, ~D},    {BLACKNESS, 0},         {WHITENESS, 0xFFFFFFFFu}, {0x00E20746, (S & P) | (~S & D)},
    };
    for (const Case& c : cases) {
        // The ROP3 sits in bits 16 to 23 of the full code. 0x00E20746 yields 0xE2, which matches
        // (0xCC & 0xF0) | (0x33 & 0xAA) = 0xC0 | 0x22.
        EXPECT_EQ(Rop3(BYTE(c.rop >> 16), P, S, D), c.expect) << std::hex << c.rop;
        // The low byte of a code is its truth table over the operands' own
        // bit patterns.
        EXPECT_EQ(Rop3(BYTE(c.rop >> 16), P, S, D) & 0xFF, (c.rop >> 16) & 0xFF);
    }
}

TEST(Rop3, EveryRop2IsItsRop3WithThePenAsPattern) {
    const ULONG P = 0xF0F0F0F0u, D = 0xAAAAAAAAu;
    // Entry 0 is only a filler, since the codes start at 1. A code less one is a four-bit truth
    // table indexed by pen and destination: code 10 gives 1001, set where both bits are equal,
    // which is ~(P ^ D).
    const ULONG expect[17] = {0, 0, ~(P | D), ~P & D, ~P, P & ~D, ~D, P ^ D, ~(P & D), P & D, ~(P ^ D),
                              D, ~P | D, P, P | ~D, P | D, 0xFFFFFFFFu};
    for (int r2 = 1; r2 <= 16; ++r2) EXPECT_EQ(Rop2(r2, P, D), expect[r2]) << "rop2 " << r2;
    // Codes outside 1 to 16 must leave the destination as it is.
    EXPECT_EQ(Rop2(0, P, D), D);
    EXPECT_EQ(Rop2(17, P, D), D);
}

TEST(Rop3, OperandUseFollowsTheTable) {
    // An operand counts as read if changing its bit alone can change the result. In 0x5A table
    // bits 0 and 2 agree, as do 1 and 3, 4 and 6, 5 and 7, so the source does not matter; bits 0
    // and 4 differ, so the pattern does.
    EXPECT_TRUE(ReadsSource(0xCC));
    EXPECT_FALSE(ReadsSource(0xF0));
    EXPECT_FALSE(ReadsSource(0x5A));
    EXPECT_TRUE(ReadsPattern(0x5A));
    EXPECT_FALSE(ReadsPattern(0x66));
    EXPECT_FALSE(ReadsDest(0xCC));
    EXPECT_TRUE(ReadsDest(0x66));
    EXPECT_FALSE(ReadsDest(0x00));
}

TEST(Raster, PixelsLieWhereEachFormatKeepsThem) {
    // Below 8 bits the leftmost pixel takes the highest bits of its byte, so x = 1 is 0x40 at 1
    // bit and the low half at 4 bits. Wider pixels are stored low byte first: 0x112233 becomes 33
    // 22 11.
    struct Case {
        ULONG format;
        LONG x;
        ULONG value;
        std::vector<BYTE> row;  // the first bytes of row 0
    } cases[] = {
        {BMF_1BPP, 1, 1, {0x40}},
        {BMF_1BPP, 9, 1, {0x00, 0x40}},
        {BMF_4BPP, 0, 0xA, {0xA0}},
        {BMF_4BPP, 1, 0x5, {0x05}},
        {BMF_8BPP, 2, 0x7E, {0, 0, 0x7E}},
        {BMF_16BPP, 1, 0x7C1F, {0, 0, 0x1F, 0x7C}},
        {BMF_24BPP, 1, 0x112233, {0, 0, 0, 0x33, 0x22, 0x11}},
        {BMF_32BPP, 0, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
    };
    for (const Case& c : cases) {
        Bits b(16, 2, c.format);
        b.Set(c.x, 0, c.value);
        EXPECT_EQ(b.At(c.x, 0), c.value) << c.format;
        EXPECT_EQ(std::vector<BYTE>(b.bytes.begin(), b.bytes.begin() + c.row.size()), c.row) << c.format;
        for (size_t i = b.so.lDelta; i < b.bytes.size(); ++i) ASSERT_EQ(b.bytes[i], 0) << "row 1 untouched";
    }
    Bits b(4, 4, BMF_8BPP);
    // Writes outside the bitmap are dropped and reads there give 0, so neither may touch
    // neighbouring memory.
    b.Set(-1, 0, 9), b.Set(4, 0, 9), b.Set(0, 4, 9);
    for (BYTE v : b.bytes) EXPECT_EQ(v, 0);
    EXPECT_EQ(b.At(-1, 0), 0u);
    EXPECT_EQ(b.At(0, 99), 0u);
}

TEST(Raster, MaskPicksForegroundAndBackgroundRops) {
    Bits dst(8, 1, BMF_8BPP), src(8, 1, BMF_8BPP), mask(8, 1, BMF_1BPP);
    for (LONG x = 0; x < 8; ++x) dst.Set(x, 0, 0x11), src.Set(x, 0, 0x80 + x);
    // The highest bit is the leftmost pixel, so pixels 0, 2 and 3 are foreground.
    mask.bytes[0] = 0b10110000;
    Source s{&src.so, {0, 0}, {}};
    Mask m{&mask.so, {0, 0}};
    // Foreground copies the source, background keeps the destination.
    ASSERT_TRUE(Blt(dst.so, {0, 0, 8, 1}, {}, &s, &m, nullptr, 0xAACC));
    // The low byte of the ROP4, 0xCC, applies where the mask is 1, and the high byte, 0xAA, where
    // it is 0.
    ULONG expect[8] = {0x80, 0x11, 0x82, 0x83, 0x11, 0x11, 0x11, 0x11};
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(dst.At(x, 0), expect[x]) << x;
}

TEST(Raster, ClipRectanglesAndTheBitmapEdgeLimitTheBlit) {
    Bits dst(10, 10, BMF_8BPP);
    // With no pattern bitmap, the second member is the solid colour to paint.
    Pattern solid{nullptr, 5, {}, {}};
    // The second rectangle reaches past the 10 by 10 bitmap and is cut to 8..10 both ways, so each
    // rectangle leaves 4 painted pixels.
    RECTL clip[] = {{0, 0, 2, 2}, {8, 8, 20, 20}};
    ASSERT_TRUE(Blt(dst.so, {-5, -5, 50, 50}, clip, nullptr, nullptr, &solid, 0xF0F0));
    int painted = 0;
    for (LONG y = 0; y < 10; ++y)
        for (LONG x = 0; x < 10; ++x) painted += dst.At(x, y) == 5;
    EXPECT_EQ(painted, 4 + 4);
    EXPECT_EQ(dst.At(9, 9), 5u);
    EXPECT_EQ(dst.At(5, 5), 0u);
}

TEST(Raster, OverlappingBlitWithinOneBitmapReadsTheOldBits) {
    for (int direction : {1, -1}) {
        Bits b(10, 1, BMF_8BPP);
        for (LONG x = 0; x < 10; ++x) b.Set(x, 0, x);
        // Copies two pixels to the right, then two to the left, as each direction goes wrong under
        // a different copying order. Going right, a plain left-to-right copy would reread its own
        // output and repeat 0, 1; pixel 9 must receive the old 7.
        Source s{&b.so, {direction > 0 ? 0 : 2, 0}, {}};
        RECTL to = direction > 0 ? RECTL{2, 0, 10, 1} : RECTL{0, 0, 8, 1};
        ASSERT_TRUE(Blt(b.so, to, {}, &s, nullptr, nullptr, 0xCCCC));
        for (LONG x = to.left; x < to.right; ++x) EXPECT_EQ(b.At(x, 0), ULONG(x - 2 * direction)) << x;
    }
}

TEST(Raster, SourceIsTranslatedIntoTheDestinationFormat) {
    Bits src(2, 1, BMF_1BPP), dst(2, 1, BMF_32BPP);
    src.Set(1, 0, 1);
    // The function maps source pixel values to destination ones before the ROP is applied; the
    // other blits leave it empty and use the values directly.
    Source s{&src.so, {0, 0}, [](ULONG v) { return v ? 0x00FF0000u : 0x000000FFu; }};
    ASSERT_TRUE(Blt(dst.so, {0, 0, 2, 1}, {}, &s, nullptr, nullptr, 0xCCCC));
    EXPECT_EQ(dst.At(0, 0), 0x000000FFu);
    EXPECT_EQ(dst.At(1, 0), 0x00FF0000u);
}

TEST(Raster, UnreadableOperandsFail) {
    Bits dst(2, 2, BMF_8BPP);
    SURFOBJ device{};
    device.iType = STYPE_DEVICE;
    device.iBitmapFormat = BMF_8BPP;
    device.sizlBitmap = {2, 2};
    Source s{&device, {0, 0}, {}};
    // Code 0 needs no source or pattern, so the refusal can only come from the device destination.
    EXPECT_FALSE(Blt(device, {0, 0, 1, 1}, {}, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(Blt(dst.so, {0, 0, 1, 1}, {}, &s, nullptr, nullptr, 0xCCCC));
    // A mask must have one bit per pixel. The two halves of 0xAA00 differ, so the mask is really
    // needed here.
    Bits wideMask(2, 2, BMF_8BPP);
    Mask m{&wideMask.so, {0, 0}};
    EXPECT_FALSE(Blt(dst.so, {0, 0, 1, 1}, {}, nullptr, &m, nullptr, 0xAA00));
    // A source the ROP never reads is not looked at.
    EXPECT_TRUE(Blt(dst.so, {0, 0, 1, 1}, {}, &s, nullptr, nullptr, 0xFFFF));
    EXPECT_EQ(dst.At(0, 0), 0xFFu);
}

TEST(Raster, StretchSamplesMirrorsAndCombines) {
    Bits src(4, 1, BMF_8BPP);
    for (LONG x = 0; x < 4; ++x) src.Set(x, 0, 10 + x);
    // Swapping left and right in either rectangle mirrors the result. Nearest samples at pixel
    // centres: halving 4 pixels to 2, pixel 0 has its centre at 0.5 * 2 = 1, so it takes source
    // pixel 1 with value 11. And and Or instead combine both source pixels that fall on one
    // destination pixel.
    struct Case {
        RECTL dst;
        RECTL from;
        StretchMode mode;
        std::vector<ULONG> expect;
    } cases[] = {
        {{0, 0, 8, 1}, {0, 0, 4, 1}, StretchMode::Nearest, {10, 10, 11, 11, 12, 12, 13, 13}},
        {{0, 0, 4, 1}, {4, 0, 0, 1}, StretchMode::Nearest, {13, 12, 11, 10}},
        {{4, 0, 0, 1}, {0, 0, 4, 1}, StretchMode::Nearest, {13, 12, 11, 10}},
        {{0, 0, 2, 1}, {0, 0, 4, 1}, StretchMode::And, {10 & 11, 12 & 13}},
        {{0, 0, 2, 1}, {0, 0, 4, 1}, StretchMode::Or, {10 | 11, 12 | 13}},
        {{0, 0, 2, 1}, {0, 0, 4, 1}, StretchMode::Nearest, {11, 13}},
    };
    for (const Case& c : cases) {
        Bits dst(8, 1, BMF_8BPP);
        StretchSource s;
        s.so = &src.so;
        s.rect = c.from;
        ASSERT_TRUE(StretchBlt(dst.so, c.dst, {}, s, nullptr, nullptr, 0xCCCC, c.mode));
        for (size_t x = 0; x < c.expect.size(); ++x) EXPECT_EQ(dst.At(LONG(x), 0), c.expect[x]) << x;
    }
}

TEST(Raster, HalftoneStretchAveragesColours) {
    Bits src(2, 2, BMF_32BPP), dst(1, 1, BMF_32BPP);
    src.Set(0, 0, 0x000000), src.Set(1, 0, 0xFFFFFF), src.Set(0, 1, 0x0000FF), src.Set(1, 1, 0x0000FF);
    StretchSource s;
    s.so = &src.so;
    s.rect = {0, 0, 2, 2};
    // Averaging works on separate colour channels, so pixels are converted to RGB and back; here
    // the values already are RGB and pass unchanged.
    s.toRgb = s.fromRgb = [](ULONG v) { return v; };
    ASSERT_TRUE(StretchBlt(dst.so, {0, 0, 1, 1}, {}, s, nullptr, nullptr, 0xCCCC, StretchMode::Average));
    // 765 / 4 = 191.25 gives 0xBF, and 255 / 4 = 63.75 gives 0x40, where truncation would give
    // 0x3F.
    EXPECT_EQ(dst.At(0, 0), 0x4040BFu);  // red (0+255+255+255)/4, green and blue 255/4, rounded
}

}  // namespace
}  // namespace gdi::raster
