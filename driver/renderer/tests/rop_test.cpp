// Raster operations with a source: every ROP3 code over inline and
// resource bitmaps, at every bit offset, clipped at all four band edges,
// against the per-pixel reference.
#include "render_test_util.h"

namespace {

using namespace rtest;

struct Blit {
    LONG x, y;     // the record's X and Y (band terms); drawing starts at X + k
    LONG k, w, rows;
};

// Paints a blit the reference way: source bit b of a row lands on X + b.
void ReferenceBlit(Reference& ref, const Blit& b, const Bytes& rows, LONG stride, const BYTE* pattern, LONG first,
                   BYTE rop) {
    for (LONG r = 0; r < b.rows; ++r)
        for (LONG bit = b.k; bit < b.k + b.w; ++bit) {
            const LONG px = b.x + bit, py = b.y + r;
            if (!ref.In(px, py)) continue;
            const bool s = SourceBit(rows.data() + r * stride, bit);
            ref.Set(px, py, Rop3Ink(rop, PatternBit(pattern, px, first + py), s, ref.Get(px, py)));
        }
}

// Adds an inline bitmap record of b at page row first + b.y with random
// rows; answers the rows, and their stride in bytes.
Bytes AddBitmap(RawBlock& blk, const Blit& b, LONG first, std::mt19937& rng, LONG& stride) {
    const LONG words = (b.k + b.w + 31) / 32;
    stride = words * 4;
    Bytes rows = RandomBytes(rng, static_cast<size_t>(b.rows * stride));
    blk.Op(RPL_SET_Y).W(first + b.y).Op(RPL_SET_X).W(b.x);
    blk.Op(RPL_BITMAP).B(0).B(static_cast<BYTE>(b.k)).W(b.rows).W(b.w);
    for (size_t j = 0; j < rows.size(); j += 4) blk.D(GetBE32(rows.data() + j));
    return rows;
}

// A band of random pixels on page rows 0 .. height - 1, its reference and
// a block that selects the operation with the black pattern.
struct BlackScene {
    BlackScene(std::mt19937& rng, LONG width, LONG height, BYTE rop)
        : band(width, height), ref(Randomized(band, rng)), blk(0, static_cast<WORD>(height - 1)) {
        blk.Op(RPL_SET_ROP_SELECT_ID16).B(rop).W(RPL_PATTERN_BLACK);
    }
    static const Band& Randomized(Band& b, std::mt19937& rng) {
        b.Randomize(rng);
        return b;
    }
    Handle h;
    Band band;
    Reference ref;
    RawBlock blk;
};

TEST(RasterOperations, EveryRop3OverInlineBitmapsMatchesTheReference) {
    std::mt19937 rng(256);
    constexpr LONG kW = 45, kH = 9;
    for (int rop = 0; rop < 256; ++rop) {
        SCOPED_TRACE(rop);
        Handle h;
        const Bytes pattern = RandomBytes(rng, 128);
        Pattern res(21, pattern.data());
        ASSERT_EQ(res.WriteTo(h), HRE_OK);
        const WORD first = static_cast<WORD>(27 + rop);  // every pattern phase comes round
        Band band(kW, kH);
        band.Randomize(rng);
        Reference ref(band);
        RawBlock blk(first, first + kH - 1);
        blk.Op(RPL_SET_ROP_SELECT_ID16).B(static_cast<BYTE>(rop)).W(21);
        for (int i = 0; i < 4; ++i) {
            // Positions reach past every edge of the band.
            const Blit b{static_cast<LONG>(rng() % 70) - 20, static_cast<LONG>(rng() % 16) - 4,
                         static_cast<LONG>((rop + i * 7) % 32), 1 + static_cast<LONG>(rng() % 60),
                         1 + static_cast<LONG>(rng() % 6)};
            LONG stride;
            const Bytes rows = AddBitmap(blk, b, first, rng, stride);
            ReferenceBlit(ref, b, rows, stride, pattern.data(), first, static_cast<BYTE>(rop));
        }
        blk.Op(RPL_END);
        ASSERT_EQ(blk.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        ASSERT_TRUE(SamePixels(band, ref));
    }
}

// A bitmap resource drawn with 0x51 as the driver writes it, and the same
// resource as one part.
TEST(RasterOperations, BitmapResourcesDrawLikeInlineRows) {
    std::mt19937 rng(51);
    for (bool onePart : {false, true})
        for (BYTE k : {0, 5, 31}) {
            SCOPED_TRACE(::testing::Message() << int(k) << (onePart ? " one part" : " two parts"));
            Handle h;
            const WORD w = 37, nrows = 5;
            const LONG stride = static_cast<LONG>(BitmapStride(k, w));
            const Bytes rows = RandomBytes(rng, static_cast<size_t>(stride * nrows));
            BitmapRes res(300, k, w, nrows, rows);
            Bytes whole(12 + rows.size());
            std::memcpy(whole.data(), res.header, 12);
            std::memcpy(whole.data() + 12, rows.data(), rows.size());
            HRE_PART one{0, static_cast<WORD>(whole.size()), whole.data()};
            ASSERT_EQ(onePart ? h.Write(&one, 1) : res.WriteTo(h), HRE_OK);
            Band band(40, 8);
            band.Randomize(rng);
            Reference ref(band);
            DriverBlock d(1, 8);
            ASSERT_TRUE(d->SetRopAndPattern(0x66, RPL_PATTERN_BLACK));  // source XOR destination
            ASSERT_TRUE(d->DrawBitmapResource(-3, 10, 300));
            ASSERT_EQ(d.WriteTo(h), HRE_OK);
            ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
            const Bytes black(128, 0xFF);
            ReferenceBlit(ref, Blit{-3, 2, k, w, nrows}, rows, stride, black.data(), 8, 0x66);
            EXPECT_TRUE(SamePixels(band, ref));
        }
}

// Pattern rows follow page rows: band row 0 of a band starting at page row
// 104 uses pattern row 8.
TEST(RasterOperations, PatternsAreAlignedToThePage) {
    Bytes rowsPattern(128, 0);
    rowsPattern[8 * 4] = 0x80;  // only pattern row 8, column 0
    Handle h;
    Pattern res(22, rowsPattern.data());
    ASSERT_EQ(res.WriteTo(h), HRE_OK);
    RawBlock b(104, 111);
    b.Op(RPL_SET_ROP_SELECT_ID16).B(0xF0).W(22).Op(RPL_SET_Y).W(104).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(8).B(64).Op(RPL_END);
    Band band(64, 8);
    ASSERT_EQ(b.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 64; ++x) EXPECT_EQ(band.Get(x, y), y == 0 && x % 32 == 0) << x << ", " << y;
}

}  // namespace

// Source rows read at every bit offset against the band's bytes: narrow and
// wide bitmaps whose first or last source byte lies outside the row's
// bytes drawn, reaching past the band's left and right edges, with the
// source copy, text's OR (0x88 in this polarity) and AND.
TEST(RasterOperations, SourceRowsAtEveryBitOffsetAndWidth) {
    std::mt19937 rng(8);
    constexpr LONG kW = 150, kH = 6;
    for (BYTE rop : {BYTE{0xCC}, BYTE{0x88}, BYTE{0xEE}})
        for (LONG k : {0, 1, 7, 8, 13, 31})
            for (LONG x = -19; x <= 12; ++x) {
                SCOPED_TRACE(::testing::Message() << "rop " << int(rop) << " k " << k << " x " << x);
                BlackScene scene(rng, kW, kH, rop);
                auto& [h, band, ref, blk] = scene;
                const LONG widths[] = {1, 2, 9, 24, 41, 100, 160};
                for (LONG w : widths) {
                    // Most end inside the band; the widest run past its right edge.
                    const Blit b{x + (w < 100 ? 0 : 7 * (w / 40)), static_cast<LONG>(rng() % kH), k, w, 1};
                    LONG stride;
                    const Bytes rows = AddBitmap(blk, b, 0, rng, stride);
                    const Bytes black(128, 0xFF);
                    ReferenceBlit(ref, b, rows, stride, black.data(), 0, rop);
                }
                blk.Op(RPL_END);
                ASSERT_EQ(blk.WriteTo(h), HRE_OK);
                ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                ASSERT_TRUE(SamePixels(band, ref));
            }
}

// Blits no wider than eight band bytes are drawn a word a row: every width
// up to 64, every source bit offset and every position against the band's
// left and right edges (where the word would reach past the row, the bytes
// go the long way), for operations with source, pattern, both and neither;
// one to nine rows, so that the last rows, whose eight bytes would reach
// past the source's end, come after rows read whole.
TEST(RasterOperations, NarrowBlitsAtEveryOffsetWidthAndEdge) {
    std::mt19937 rng(64);
    constexpr LONG kW = 61, kH = 5;
    const LONG widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 48, 49, 55, 56, 57, 63, 64};
    for (BYTE rop : {BYTE{0xEE}, BYTE{0x88}, BYTE{0xCC}, BYTE{0xB8}, BYTE{0xF0}, BYTE{0x55}, BYTE{0x69}})
        for (LONG k = 0; k < 32; ++k) {
            Handle h;
            const Bytes pattern = RandomBytes(rng, 128);
            Pattern res(23, pattern.data());
            ASSERT_EQ(res.WriteTo(h), HRE_OK);
            for (LONG x = -12; x <= kW; ++x) {
                SCOPED_TRACE(::testing::Message() << "rop " << int(rop) << " k " << k << " x " << x);
                const WORD first = static_cast<WORD>(3 + x + k);  // pattern phases and columns vary
                Band band(kW, kH);
                band.Randomize(rng);
                Reference ref(band);
                RawBlock blk(first, first + kH - 1);
                blk.Op(RPL_SET_ROP_SELECT_ID16).B(rop).W(23);
                for (LONG w : widths) {
                    const LONG rowCounts[] = {3, 1, 9};
                    const Blit b{x - k, static_cast<LONG>(rng() % (kH + 2)) - 2, k, w, rowCounts[(w + k) % 3]};
                    LONG stride;
                    const Bytes rows = AddBitmap(blk, b, first, rng, stride);
                    ReferenceBlit(ref, b, rows, stride, pattern.data(), first, rop);
                }
                blk.Op(RPL_END);
                ASSERT_EQ(blk.WriteTo(h), HRE_OK);
                ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                ASSERT_TRUE(SamePixels(band, ref));
            }
        }
}

// A bitmap's rows are read a word at a time as far as the memory its
// stream lies in reaches: as the last record of a block in four parts (the
// 32-bit part ends with its rows, so the last rows are read byte by byte;
// valgrind sees any read past it) and of a block in one part (the other
// streams follow the rows), every width to five band words and first bit,
// the text operation and the copy: the same pixels as the rules give.
TEST(RasterOperations, RowsReadAsFarAsTheirStreamReaches) {
    std::mt19937 rng(4);
    constexpr LONG kW = 190, kH = 12;
    for (BYTE rop : {BYTE{0x88}, BYTE{0xCC}})
        for (bool onePart : {false, true})
            for (LONG k = 0; k < 32; k += 3)
                for (LONG w = 1; w <= 170; w += w < 70 ? 1 : 3) {
                    SCOPED_TRACE(::testing::Message() << "rop " << int(rop) << (onePart ? " one part" : " four parts")
                                                      << " k " << k << " w " << w);
                    BlackScene scene(rng, kW, kH, rop);
                    auto& [h, band, ref, blk] = scene;
                    const Blit b{static_cast<LONG>(rng() % 20) - 4, static_cast<LONG>(rng() % 4), k, w,
                                 1 + static_cast<LONG>(rng() % 8)};
                    LONG stride;
                    const Bytes rows = AddBitmap(blk, b, 0, rng, stride);
                    blk.Op(RPL_END);
                    blk.s32.shrink_to_fit();  // the part's memory ends with its rows
                    const Bytes black(128, 0xFF);
                    ReferenceBlit(ref, b, rows, stride, black.data(), 0, rop);
                    ASSERT_EQ(onePart ? h.Write(blk.OnePart(), 1) : blk.WriteTo(h), HRE_OK);
                    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                    ASSERT_TRUE(SamePixels(band, ref));
                }
}
