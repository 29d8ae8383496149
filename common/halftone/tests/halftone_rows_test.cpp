// The row routines: rows worked by hand, edge masks, density, mirror
// symmetry of the two diffusion passes, the diffusion against a plain
// pixel-by-pixel model of its rules, and no writes past a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "halftone/halftone.h"

namespace {

using Bytes = std::vector<BYTE>;
using Errors = std::vector<SHORT>;

// The tables and rows one image needs, for rows of cbRow bytes. Every buffer
// has exactly its documented size, so the sanitizer sees any stray access.
struct Image {
    explicit Image(DWORD cbRow)
        : weights(DiffusionWeights, DiffusionWeights + HT_WEIGHTS_BYTES),
          work(cbRow * 8),
          tone(256),
          error(cbRow * 8 + 2, 0) {
        for (int i = 0; i < 256; ++i) tone[i] = static_cast<BYTE>(i);
        ctx.cbRow = cbRow;
        ctx.pWeights = weights.data();
        ctx.pWorkRow = work.data();
        ctx.pToneTable = tone.data();
        ctx.pErrorRow = error.data();
        ctx.pMatrixRow = DitherMatrixPattern1;
        SetRowEdgeMasks(&ctx, 0, 0);
    }
    Bytes weights, work, tone;
    Errors error;
    HALFTONE_ROW_CONTEXT ctx{};
};

// An output row inside guard bytes.
struct GuardedRow {
    explicit GuardedRow(DWORD cbRow, BYTE fill = 0) : bytes(cbRow + 2 * kGuard, 0xEE) {
        std::fill(bytes.begin() + kGuard, bytes.end() - kGuard, fill);
    }
    BYTE* row() { return bytes.data() + kGuard; }
    Bytes Row() const { return Bytes(bytes.begin() + kGuard, bytes.end() - kGuard); }
    bool GuardsIntact() const {
        return std::all_of(bytes.begin(), bytes.begin() + kGuard, [](BYTE b) { return b == 0xEE; }) &&
               std::all_of(bytes.end() - kGuard, bytes.end(), [](BYTE b) { return b == 0xEE; });
    }
    static constexpr size_t kGuard = 16;
    Bytes bytes;
};

int Ink(const Bytes& row) {
    int n = 0;
    for (BYTE b : row) n += std::popcount(static_cast<unsigned>(b));
    return n;
}

TEST(SetRowEdgeMasks, MasksForHeadAndTailBits) {
    struct Case {
        DWORD head, tail;
        BYTE headKeep, tailKeep, headFill, tailFill;
    };
    const Case cases[] = {
        {0, 0, 0xFF, 0xFF, 0x00, 0x00}, {3, 5, 0x1F, 0xE0, 0xE0, 0x1F}, {7, 1, 0x01, 0xFE, 0xFE, 0x01},
        {1, 7, 0x7F, 0x80, 0x80, 0x7F}, {8, 9, 0x00, 0x00, 0xFF, 0xFF}, {100, 0, 0x00, 0xFF, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        HALFTONE_ROW_CONTEXT ctx{};
        SetRowEdgeMasks(&ctx, c.head, c.tail);
        EXPECT_EQ(ctx.bHeadKeepMask, c.headKeep) << c.head;
        EXPECT_EQ(ctx.bTailKeepMask, c.tailKeep) << c.tail;
        EXPECT_EQ(ctx.bHeadFillMask, c.headFill) << c.head;
        EXPECT_EQ(ctx.bTailFillMask, c.tailFill) << c.tail;
    }
}

TEST(DitherRowOrdered, GreysAgainstThresholds) {
    struct Case {
        const BYTE* matrix;
        DWORD row;
        Bytes grey;
        BYTE expected;
    };
    const Case cases[] = {
        // Row 0 of Pattern 1: 23 63 207 231 251 191 87 31; a pixel is marked
        // only when its grey is strictly below the threshold.
        {DitherMatrixPattern1, 0, {10, 70, 200, 230, 255, 100, 90, 30}, 0xB5},
        {DitherMatrixPattern1, 0, {0, 40, 80, 120, 160, 200, 240, 255}, 0xF8},
        // Row 3 of Pattern 2: 151 87 39 3 15 31 79 143.
        {DitherMatrixPattern2, 3, {150, 87, 38, 3, 14, 32, 0, 255}, 0xAA},
        {DitherMatrixPattern2, 3, {2, 2, 2, 2, 2, 2, 2, 2}, 0xFF},
        {DitherMatrixPattern2, 3, {3, 3, 3, 3, 3, 3, 3, 3}, 0xEF},
    };
    for (const Case& c : cases) {
        Image img(2);
        img.ctx.pMatrixRow = c.matrix + 8 * c.row;
        Bytes grey = c.grey;
        grey.insert(grey.end(), c.grey.begin(), c.grey.end());  // thresholds restart with every byte
        GuardedRow out(2);
        DitherRowOrdered(out.row(), grey.data(), &img.ctx);
        EXPECT_EQ(out.Row(), (Bytes{c.expected, c.expected}));
        EXPECT_TRUE(out.GuardsIntact());
    }
}

TEST(DitherRowOrdered, FlatGreyMarksTheThresholdsAboveIt) {
    // Over one 8 x 8 cell a flat grey g marks the cell's thresholds above g:
    // 64 - (g + 1) / 4 of the 4k + 3 values.
    for (const BYTE* matrix : {DitherMatrixPattern1, DitherMatrixPattern2}) {
        for (int g = 0; g < 256; ++g) {
            Image img(1);
            const Bytes grey(8, static_cast<BYTE>(g));
            int ink = 0;
            for (int y = 0; y < 8; ++y) {
                img.ctx.pMatrixRow = matrix + 8 * y;
                Bytes out(1);
                DitherRowOrdered(out.data(), grey.data(), &img.ctx);
                ink += Ink(out);
            }
            ASSERT_EQ(ink, 64 - (g + 1) / 4) << g;
        }
    }
}

TEST(DitherRowOrdered16, ThresholdsServeBytePairsAndEdgesSurvive) {
    // 16 thresholds: the first 8 for even bytes, the next 8 for odd ones;
    // an odd last byte takes the first 8 again.
    BYTE matrixRow[16];
    for (int i = 0; i < 8; ++i) matrixRow[i] = 100, matrixRow[8 + i] = 200;
    Image img(3);
    img.ctx.pMatrixRow = matrixRow;
    SetRowEdgeMasks(&img.ctx, 2, 3);
    const Bytes grey(24, 150);  // marked only where the threshold is 200
    GuardedRow out(3, 0xFF);
    DitherRowOrdered16(out.row(), grey.data(), &img.ctx);
    // Byte 0: thresholds 100 -> no marks, but its 2 head bits keep their old ones.
    // Byte 1: thresholds 200 -> all marked. Byte 2: 100 again, 3 tail bits kept.
    EXPECT_EQ(out.Row(), (Bytes{0xC0, 0xFF, 0x07}));
    EXPECT_TRUE(out.GuardsIntact());
}

TEST(OrderedDither, EveryPixelAgainstItsThresholdAtEveryLength) {
    // Rows of 1 to 40 bytes of random greys and thresholds (the extremes
    // included), with and without head and tail bits: pixel x is marked
    // exactly when its grey is below threshold x % 8 of the 8 x 8 matrix's
    // row (the 8 after them are not its) or x % 16 of the 16 x 16 one's, and
    // the bits outside the row keep what was there.
    struct Routine {
        void (*dither)(BYTE*, const BYTE*, const HALFTONE_ROW_CONTEXT*);
        DWORD period;
    };
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Routine& r : {Routine{DitherRowOrdered, 8}, Routine{DitherRowOrdered16, 16}}) {
        for (DWORD cbRow = 1; cbRow <= 40; ++cbRow) {
            for (const auto& [head, tail] : {std::pair<DWORD, DWORD>{0, 0}, {3, 5}}) {
                BYTE matrixRow[16];
                for (BYTE& t : matrixRow) t = static_cast<BYTE>(byte(rng));
                matrixRow[0] = 0, matrixRow[r.period - 1] = 255;
                Bytes grey(cbRow * 8);
                for (BYTE& g : grey) g = static_cast<BYTE>(byte(rng));
                grey[0] = 255;
                Image img(cbRow);
                img.ctx.pMatrixRow = matrixRow;
                SetRowEdgeMasks(&img.ctx, head, tail);
                GuardedRow out(cbRow, 0xA5);
                r.dither(out.row(), grey.data(), &img.ctx);
                const Bytes row = out.Row();
                for (DWORD x = 0; x < cbRow * 8; ++x) {
                    const bool outside = x < head || x >= cbRow * 8 - tail;
                    const bool expected =
                        outside ? ((0xA5 >> (7 - x % 8)) & 1) != 0 : grey[x] < matrixRow[x % r.period];
                    ASSERT_EQ(((row[x / 8] >> (7 - x % 8)) & 1) != 0, expected)
                        << "period " << r.period << ", cbRow " << cbRow << ", pixel " << x;
                }
                EXPECT_TRUE(out.GuardsIntact()) << cbRow;
            }
        }
    }
}

// Runs one routine on a prepared output row.
enum class Routine { Ordered, Forward, Backward };

void RunRoutine(Routine r, Image& img, BYTE* out, const Bytes& grey, DWORD start = 0) {
    switch (r) {
    case Routine::Ordered: DitherRowOrdered(out, grey.data(), &img.ctx); break;
    case Routine::Forward: DiffuseRowForward(out, grey.data(), start, &img.ctx); break;
    case Routine::Backward: DiffuseRowBackward(out, grey.data(), start, &img.ctx); break;
    }
}

TEST(RowEdges, BitsOutsideTheRowSurviveInEveryRoutine) {
    struct Case {
        DWORD cbRow, head, tail;
        Bytes before;      // the bytes already there
        Bytes afterBlack;  // a black row merged in
        Bytes afterWhite;  // a white row merged in
    };
    const Case cases[] = {
        // 10 pixels from bit 3 of the first byte: 3 head bits and 3 pad bits.
        {2, 3, 3, {0xA5, 0x5A}, {0xBF, 0xFA}, {0xA0, 0x02}},
        // 3 pixels inside one byte.
        {1, 2, 3, {0x81}, {0xB9}, {0x81}},
        // 13 pixels: 3 pad bits in the last of two bytes.
        {2, 0, 3, {0x00, 0x07}, {0xFF, 0xFF}, {0x00, 0x07}},
        {2, 0, 3, {0xFF, 0x00}, {0xFF, 0xF8}, {0x00, 0x00}},
        {3, 0, 7, {0x00, 0x00, 0x55}, {0xFF, 0xFF, 0xD5}, {0x00, 0x00, 0x55}},
    };
    for (Routine r : {Routine::Ordered, Routine::Forward, Routine::Backward}) {
        for (const Case& c : cases) {
            for (BYTE grey : {BYTE{0}, BYTE{255}}) {
                Image img(c.cbRow);
                SetRowEdgeMasks(&img.ctx, c.head, c.tail);
                GuardedRow out(c.cbRow);
                std::copy(c.before.begin(), c.before.end(), out.row());
                RunRoutine(r, img, out.row(), Bytes(c.cbRow * 8, grey));
                EXPECT_EQ(out.Row(), grey == 0 ? c.afterBlack : c.afterWhite)
                    << static_cast<int>(r) << " " << c.cbRow << "/" << c.head << "/" << c.tail << " grey " << int(grey);
                EXPECT_TRUE(out.GuardsIntact());
            }
        }
    }
}

TEST(RowEdges, EmptyRowTouchesNothing) {
    for (Routine r : {Routine::Ordered, Routine::Forward, Routine::Backward}) {
        Image img(0);
        SetRowEdgeMasks(&img.ctx, 3, 3);
        GuardedRow out(0);
        RunRoutine(r, img, out.row(), Bytes{});
        EXPECT_TRUE(out.GuardsIntact()) << static_cast<int>(r);
        EXPECT_EQ(img.error, Errors(2, 0));
    }
}

TEST(Diffusion, RowWorkedByHand) {
    // Grey 100 over 8 pixels, weights from offset 0: (2,2,2,10) (3,1,2,10)
    // (3,1,5,7) (4,0,3,9) (2,2,3,9) (2,2,8,4) (4,0,2,10) (2,2,8,4).
    // Pixel 0: e = 100 < 128, marked, f = 100; shares (200+7)>>4 = 12 to
    // the pixels below-behind, below-ahead and below, carry (1000+7)>>4 = 62.
    // Pixel 1: e = 162, unmarked, f = -93; shares -17, -6, -12, carry -58. ...
    Image img(1);
    const Bytes grey(8, 100);
    Bytes out(1);
    DiffuseRowForward(out.data(), grey.data(), 0, &img.ctx);
    EXPECT_EQ(out[0], 0xB6);
    EXPECT_EQ(img.error, (Errors{12, -5, 8, 36, 14, -11, 42, 9, -43, -11}));

    // The next row starts from that error (the guards only collect).
    DiffuseRowForward(out.data(), grey.data(), 0, &img.ctx);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(img.error, (Errors{24, -5, 16, -8, -11, -7, -24, 13, 55, 3}));

    // Backward over a flat row is the mirror image.
    Image back(1);
    DiffuseRowBackward(out.data(), grey.data(), 0, &back.ctx);
    EXPECT_EQ(out[0], 0x6D);
    EXPECT_EQ(back.error, (Errors{-11, -43, 9, 42, -11, 14, 36, 8, -5, 12}));
}

TEST(Diffusion, RampFromTheLastQuadruplesBothWays) {
    const Bytes grey = {0, 30, 60, 90, 120, 150, 180, 210, 240, 255, 200, 128, 64, 32, 16, 255};
    Image fwd(2);
    Bytes out(2);
    DiffuseRowForward(out.data(), grey.data(), 768, &fwd.ctx);
    EXPECT_EQ(out, (Bytes{0xF4, 0x1E}));
    EXPECT_EQ(fwd.error, (Errors{0, 6, 27, 36, 22, 20, 30, -20, -19, -17, -21, 0, 29, 34, 74, 20, 13, 3}));
    Image back(2);
    DiffuseRowBackward(out.data(), grey.data(), 768, &back.ctx);
    EXPECT_EQ(out, (Bytes{0xF4, 0x0E}));
    EXPECT_EQ(back.error, (Errors{4, 15, 20, 55, 16, -10, -7, -6, -31, -13, -17, -52, -44, 10, 21, 15, 3, 0}));
}

TEST(Diffusion, StartOffsetWrapsAtTheTableEnd) {
    // From offset 768 the first byte uses the last 8 quadruples and the
    // second byte the first 8: the same as offset 0 in a table turned by
    // 768 bytes.
    std::mt19937 rng(5);
    Bytes grey(24);
    for (BYTE& g : grey) g = static_cast<BYTE>(rng());
    Image a(3), b(3);
    std::rotate(b.weights.begin(), b.weights.begin() + 768, b.weights.end());
    Bytes outA(3), outB(3);
    DiffuseRowForward(outA.data(), grey.data(), 768, &a.ctx);
    DiffuseRowForward(outB.data(), grey.data(), 0, &b.ctx);
    EXPECT_EQ(outA, outB);
    EXPECT_EQ(a.error, b.error);

    // Offsets outside the table or between quadruple groups are brought
    // onto a group inside it.
    const std::pair<DWORD, DWORD> same[] = {{800, 0}, {832, 32}, {33, 32}, {799, 768}, {0xFFFFFFFF, 64}};
    for (auto [given, used] : same) {
        Image x(3), y(3);
        Bytes ox(3), oy(3);
        DiffuseRowBackward(ox.data(), grey.data(), given, &x.ctx);
        DiffuseRowBackward(oy.data(), grey.data(), used, &y.ctx);
        EXPECT_EQ(ox, oy) << given;
        EXPECT_EQ(x.error, y.error) << given;
    }
}

BYTE Reverse(BYTE b) {
    BYTE r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<BYTE>((r << 1) | ((b >> i) & 1));
    return r;
}

TEST(Diffusion, BackwardIsForwardMirrored) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        const DWORD n = 1 + rng() % 6;
        Bytes grey(n * 8);
        for (BYTE& g : grey) g = static_cast<BYTE>(rng() % 4 == 0 ? (rng() % 2) * 255 : rng());
        Image fwd(n), back(n);
        for (SHORT& e : back.error) e = static_cast<SHORT>(static_cast<int>(rng() % 201) - 100);
        std::reverse_copy(back.error.begin(), back.error.end(), fwd.error.begin());
        const DWORD start = 32 * (rng() % 25);

        Bytes mirrored(grey.rbegin(), grey.rend());
        Bytes outF(n), outB(n);
        DiffuseRowForward(outF.data(), mirrored.data(), start, &fwd.ctx);
        DiffuseRowBackward(outB.data(), grey.data(), start, &back.ctx);
        for (DWORD i = 0; i < n; ++i) ASSERT_EQ(outB[i], Reverse(outF[n - 1 - i])) << round;
        ASSERT_EQ(back.error, Errors(fwd.error.rbegin(), fwd.error.rend())) << round;
    }
}

TEST(Diffusion, SolidBlackAndWhiteTakeNoErrorFromAbove) {
    struct Case {
        BYTE grey;
        SHORT above;
        bool marked;
    };
    const Case cases[] = {
        {0, 200, true},      // black stays black
        {255, -200, false},  // white stays white
        {10, 200, false},    // a dark grey takes the error
        {250, -200, true},
        {128, 0, false},
        {127, 0, true},
    };
    for (Routine r : {Routine::Forward, Routine::Backward}) {
        for (const Case& c : cases) {
            Image img(1);
            img.error[1] = img.error[8] = c.above;  // the first pixel of either pass
            Bytes out(1);
            RunRoutine(r, img, out.data(), Bytes(8, c.grey));
            const BYTE firstBit = r == Routine::Forward ? 0x80 : 0x01;
            EXPECT_EQ((out[0] & firstBit) != 0, c.marked) << int(c.grey) << " " << c.above;
        }
    }
    // With no error carried, an all-white row gives no dots and an
    // all-black row gives nothing but dots.
    Image img(1);
    Bytes out(1);
    DiffuseRowForward(out.data(), Bytes{255, 255, 255, 255, 255, 255, 255, 255}.data(), 0, &img.ctx);
    EXPECT_EQ(out[0], 0x00);
    DiffuseRowForward(out.data(), Bytes{0, 0, 0, 0, 0, 0, 0, 0}.data(), 0, &img.ctx);
    EXPECT_EQ(out[0], 0xFF);
}

TEST(Diffusion, FlatGreyPrintsItsInkDensity) {
    // Serpentine over 64 rows of 128 pixels, new start offset per row: the
    // share of marked pixels follows the grey within 1.5 points.
    std::mt19937 rng(3);
    for (int g : {16, 32, 64, 128, 192, 224, 240}) {
        Image img(16);
        const Bytes grey(128, static_cast<BYTE>(g));
        int ink = 0;
        for (int y = 0; y < 64; ++y) {
            GuardedRow out(16);
            RunRoutine(y % 2 == 0 ? Routine::Forward : Routine::Backward, img, out.row(), grey, 32 * (rng() % 25));
            ASSERT_TRUE(out.GuardsIntact());
            ink += Ink(out.Row());
        }
        const double density = ink / (64.0 * 128.0);
        EXPECT_NEAR(density, (255 - g) / 255.0, 0.015) << g;
    }
}

// The diffusion rules taken one step at a time, as plainly as they read:
// work values from the error above, the error row cleared, then each
// pixel's shares added where they go. The routines work in chunks with
// the shares kept in registers; this is what they must match bit for bit.
void ModelDiffuse(bool forward, BYTE* out, const BYTE* grey, DWORD start, const HALFTONE_ROW_CONTEXT& c) {
    const long n = c.cbRow, pixels = 8 * n;
    if (n == 0) return;
    const BYTE oldFirst = out[0], oldLast = out[n - 1];
    SHORT* error = c.pErrorRow + 1;
    std::vector<int> work(pixels);
    for (long k = 0; k < pixels; ++k) {
        const int v = c.pToneTable[grey[k]] + error[k];
        work[k] = grey[k] == 0 ? 0 : grey[k] == 255 ? 255 : std::clamp(v, 0, 255);
    }
    std::fill(error, error + pixels, SHORT{0});
    auto add = [&](long k, int f, BYTE w) { error[k] = static_cast<SHORT>(error[k] + ((f * w + 7) >> 4)); };
    const long offset = start % HT_WEIGHTS_BYTES / 32 * 32;
    int e = 0;
    for (long m = 0; m < pixels; ++m) {
        const long k = forward ? m : pixels - 1 - m, behind = forward ? k - 1 : k + 1, ahead = forward ? k + 1 : k - 1;
        const BYTE* w = c.pWeights + (offset + 4 * m) % HT_WEIGHTS_BYTES;
        e += work[k];
        const bool marked = e < 128;
        const int f = marked ? e : e - 255;
        add(behind, f, w[0]);
        add(ahead, f, w[1]);
        add(k, f, w[2]);
        e = (f * w[3] + 7) >> 4;
        const BYTE bit = static_cast<BYTE>(0x80 >> (k % 8));
        out[k / 8] = static_cast<BYTE>(marked ? out[k / 8] | bit : out[k / 8] & ~bit);
    }
    out[0] = static_cast<BYTE>((out[0] | c.bHeadFillMask) & (c.bHeadKeepMask | oldFirst));
    out[n - 1] = static_cast<BYTE>((out[n - 1] | c.bTailFillMask) & (c.bTailKeepMask | oldLast));
}

// The diffusion is built for two instruction sets and takes the wider one
// where the processor has it; the comparisons with the plain rules run
// with each (the 128-bit form also where the wider one exists).
class DiffusionBuilds : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { previous_ = AllowWideDiffusion(GetParam() ? TRUE : FALSE); }
    void TearDown() override { AllowWideDiffusion(previous_); }

private:
    BOOL previous_ = TRUE;
};

INSTANTIATE_TEST_SUITE_P(Builds, DiffusionBuilds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Narrow"; });

TEST_P(DiffusionBuilds, MatchesThePlainRulesOverManyRows) {
    // Widths around the 25-byte pass through the weight table and the
    // 400-byte block (800 in the 256-bit build) whose carries are taken in
    // lanes side by side (one lane, a block and a byte, a lane of a single
    // byte, three blocks), serpentine and one-way runs, carried errors up
    // to the 16-bit limits, solid black and white, middle greys (where a
    // lane's warm-up most often misses the true carry and the lane is run
    // again), tone tables that shift the greys and one that does not,
    // other weight tables, edge masks and start offsets anywhere.
    enum class Greys { Photo, Flat, Solid, Extremes, Middle };
    enum class Carried { None, Small, Huge };
    struct Case {
        DWORD cbRow;
        Greys greys;
        Carried carried;
        int tone;            // 0 none, 1 the driver's (one step darker), 2 a curve, 3 one step lighter
        int weights;         // 0 the table, 1 other quadruples with its sums, 2 carries up to 20/16
        int direction;       // 0 serpentine, 1 forward only, -1 backward only
    };
    const Case cases[] = {
        {1, Greys::Photo, Carried::None, 0, 0, 0},
        {3, Greys::Extremes, Carried::Huge, 0, 0, 0},
        {24, Greys::Photo, Carried::Small, 1, 0, 0},
        {25, Greys::Photo, Carried::None, 1, 0, 1},
        {26, Greys::Solid, Carried::Huge, 0, 1, -1},
        {49, Greys::Flat, Carried::Small, 2, 1, 0},
        {50, Greys::Photo, Carried::Huge, 1, 0, 0},
        {51, Greys::Extremes, Carried::Small, 0, 1, 1},
        {77, Greys::Photo, Carried::None, 2, 1, -1},
        {600, Greys::Photo, Carried::Small, 1, 0, 0},
        {2, Greys::Extremes, Carried::Huge, 0, 2, 0},
        {52, Greys::Photo, Carried::Small, 1, 2, 0},
        {400, Greys::Middle, Carried::None, 1, 0, 0},
        {401, Greys::Photo, Carried::Small, 1, 0, 0},
        {401, Greys::Middle, Carried::Small, 0, 1, 0},
        {426, Greys::Extremes, Carried::Huge, 1, 0, 1},
        {425, Greys::Middle, Carried::None, 1, 0, -1},
        {801, Greys::Photo, Carried::Huge, 2, 0, 0},
        {638, Greys::Middle, Carried::Small, 1, 0, 0},
        {27, Greys::Middle, Carried::None, 2, 0, 0},
        // Greys and errors at the clamps through the sixteen-wide work
        // values, at odd widths and every tone that is a shift, both ways.
        {5, Greys::Extremes, Carried::Huge, 1, 0, -1},
        {13, Greys::Extremes, Carried::Huge, 0, 0, 0},
        {27, Greys::Extremes, Carried::Huge, 3, 0, 0},
        {7, Greys::Middle, Carried::Small, 1, 0, -1},
        {402, Greys::Extremes, Carried::Huge, 1, 0, 0},
        {403, Greys::Photo, Carried::Huge, 3, 0, 0},
        // The 256-bit build's block of 32 lanes: exactly one, one less a
        // byte, one and a half (its second block within the first sixteen
        // lanes) and two and a byte.
        {800, Greys::Photo, Carried::Small, 1, 0, 0},
        {799, Greys::Middle, Carried::None, 1, 0, -1},
        {1201, Greys::Photo, Carried::Small, 1, 0, 0},
        {1601, Greys::Middle, Carried::Small, 1, 0, 1},
        // Rows of exactly one and two registers of sums, whose last
        // sums must not reach back over the guard.
        {1, Greys::Extremes, Carried::Huge, 1, 0, 0},
        {2, Greys::Photo, Carried::Huge, 1, 0, 0},
        {3, Greys::Photo, Carried::Small, 1, 0, 0},
    };
    std::mt19937 rng(29);
    for (const Case& c : cases) {
        const DWORD n = c.cbRow;
        Image fast(n), model(n);
        for (Image* img : {&fast, &model}) {
            for (int i = 0; i < 256 && c.tone != 0; ++i)
                img->tone[i] = static_cast<BYTE>(c.tone == 1   ? std::min(i + 1, 255)
                                                 : c.tone == 3 ? std::max(i - 1, 0)
                                                               : 255 * std::pow(i / 255.0, 0.7));
        }
        if (c.weights != 0) {
            // Outside the stated sums a carry may grow; the routines then
            // work in wider numbers and must still agree.
            for (DWORD q = 0; q < HT_WEIGHTS_BYTES; q += 4) {
                const BYTE w0 = static_cast<BYTE>(rng() % 5), w2 = static_cast<BYTE>(rng() % 13);
                const BYTE w3 = static_cast<BYTE>(c.weights == 2 ? 12 + rng() % 9 : 12 - w2);
                const BYTE quad[4] = {w0, static_cast<BYTE>(4 - w0), w2, w3};
                std::copy(quad, quad + 4, fast.weights.begin() + q);
                std::copy(quad, quad + 4, model.weights.begin() + q);
            }
        }
        for (size_t i = 0; i < fast.error.size(); ++i) {
            const auto r = rng();
            fast.error[i] = model.error[i] = static_cast<SHORT>(
                c.carried == Carried::None    ? 0
                : c.carried == Carried::Small ? static_cast<int>(r % 301) - 150
                : r % 3 == 0                  ? (r & 8 ? 32767 : -32768)
                                              : static_cast<int>(r % 65536) - 32768);
        }
        const DWORD head = rng() % 8, tail = rng() % 8;
        SetRowEdgeMasks(&fast.ctx, head, tail);
        SetRowEdgeMasks(&model.ctx, head, tail);
        GuardedRow outFast(n);
        Bytes outModel(n);
        for (DWORD i = 0; i < n; ++i) outFast.row()[i] = outModel[i] = static_cast<BYTE>(rng());

        Bytes grey(n * 8);
        for (int y = 0; y < 12; ++y) {
            for (DWORD k = 0; k < grey.size(); ++k) {
                const auto r = rng();
                switch (c.greys) {
                case Greys::Photo: grey[k] = static_cast<BYTE>(128 + 100 * std::sin(k * 0.01 + y) + r % 16 - 8); break;
                case Greys::Flat: grey[k] = static_cast<BYTE>(y * 21); break;
                case Greys::Solid: grey[k] = (k / 8 + y) % 2 ? 0 : 255; break;
                case Greys::Extremes: grey[k] = std::array<BYTE, 6>{0, 1, 127, 128, 254, 255}[r % 6]; break;
                case Greys::Middle: grey[k] = static_cast<BYTE>(126 + (k / 1000 + y) % 3 + (r % 8 == 0 ? r % 3 : 0)); break;
                }
            }
            const bool forward = c.direction == 0 ? y % 2 == 0 : c.direction > 0;
            const DWORD start = y % 4 == 3 ? static_cast<DWORD>(rng()) : 32 * (rng() % 25);
            RunRoutine(forward ? Routine::Forward : Routine::Backward, fast, outFast.row(), grey, start);
            ModelDiffuse(forward, outModel.data(), grey.data(), start, model.ctx);
            const std::string where = "width " + std::to_string(n) + " row " + std::to_string(y);
            ASSERT_EQ(outFast.Row(), outModel) << where;
            ASSERT_EQ(fast.error, model.error) << where;
            ASSERT_TRUE(outFast.GuardsIntact()) << where;
        }
    }
}

TEST_P(DiffusionBuilds, TablesChangedInPlaceBetweenRowsAreFollowed) {
    // What the routines work out from the weight and tone tables is kept
    // from row to row; a table rewritten in the same buffer (or another
    // context's tables) must be used from the next row on. Each step
    // rewrites one table, then both kinds of pass run on it.
    enum class Change { None, ToneDarker, ToneCurve, ToneIdentity, WeightsOther, WeightsLarge, WeightsShipped, OtherImage };
    const Change steps[] = {Change::None,         Change::ToneDarker,   Change::WeightsOther, Change::ToneCurve,
                            Change::WeightsLarge, Change::OtherImage,   Change::ToneIdentity, Change::WeightsShipped,
                            Change::OtherImage,   Change::ToneDarker};
    const DWORD n = 410;  // a block of lanes and some
    Image fast(n), model(n), other(n), otherModel(n);
    std::mt19937 rng(71);
    for (Image* img : {&other, &otherModel})
        for (int i = 0; i < 256; ++i) img->tone[i] = static_cast<BYTE>(255 - (255 - i) * 7 / 8);
    Bytes grey(n * 8);
    Bytes outModel(n), outOtherModel(n);
    GuardedRow outFast(n), outOther(n);
    int row = 0;
    for (Change change : steps) {
        for (Image* img : {&fast, &model}) {
            std::mt19937 same(static_cast<unsigned>(row));  // the same rewrite for both
            switch (change) {
            case Change::None:
            case Change::OtherImage: break;
            case Change::ToneDarker:
                for (int i = 0; i < 256; ++i) img->tone[i] = static_cast<BYTE>(std::min(i + 1, 255));
                break;
            case Change::ToneCurve:
                for (int i = 0; i < 256; ++i) img->tone[i] = static_cast<BYTE>(255 * std::pow(i / 255.0, 1.4));
                break;
            case Change::ToneIdentity:
                for (int i = 0; i < 256; ++i) img->tone[i] = static_cast<BYTE>(i);
                break;
            case Change::WeightsOther:
            case Change::WeightsLarge:
                for (DWORD q = 0; q < HT_WEIGHTS_BYTES; q += 4) {
                    const BYTE w0 = static_cast<BYTE>(same() % 5), w2 = static_cast<BYTE>(same() % 13);
                    const BYTE w3 = static_cast<BYTE>(change == Change::WeightsLarge ? 12 + same() % 9 : 12 - w2);
                    const BYTE quad[4] = {w0, static_cast<BYTE>(4 - w0), w2, w3};
                    std::copy(quad, quad + 4, img->weights.begin() + q);
                }
                break;
            case Change::WeightsShipped:
                std::copy(DiffusionWeights, DiffusionWeights + HT_WEIGHTS_BYTES, img->weights.begin());
                break;
            }
        }
        for (int pass = 0; pass < 2; ++pass, ++row) {
            for (DWORD k = 0; k < grey.size(); ++k)
                grey[k] = static_cast<BYTE>(128 + 110 * std::sin(k * 0.013 + row) + rng() % 16 - 8);
            const bool forward = pass == 0;
            const DWORD start = 32 * (rng() % 25);
            const std::string where = "row " + std::to_string(row);
            if (change == Change::OtherImage) {
                RunRoutine(forward ? Routine::Forward : Routine::Backward, other, outOther.row(), grey, start);
                ModelDiffuse(forward, outOtherModel.data(), grey.data(), start, otherModel.ctx);
                ASSERT_EQ(outOther.Row(), outOtherModel) << where;
                ASSERT_EQ(other.error, otherModel.error) << where;
            }
            RunRoutine(forward ? Routine::Forward : Routine::Backward, fast, outFast.row(), grey, start);
            ModelDiffuse(forward, outModel.data(), grey.data(), start, model.ctx);
            ASSERT_EQ(outFast.Row(), outModel) << where;
            ASSERT_EQ(fast.error, model.error) << where;
            ASSERT_TRUE(outFast.GuardsIntact()) << where;
        }
    }
}

TEST(Diffusion, WhiteAndBlackIgnoreEvenTheLargestCarriedError) {
    // However far the error above runs, a white pixel enters as 255 and a
    // black one as 0 (a white pixel under a large negative error printed
    // black when the error was tested before the grey).
    for (Routine r : {Routine::Forward, Routine::Backward}) {
        Image img(1);
        std::fill(img.error.begin(), img.error.end(), SHORT{-32768});
        Bytes out(1);
        RunRoutine(r, img, out.data(), Bytes(8, 255));
        EXPECT_EQ(out[0], 0x00) << static_cast<int>(r);
        Image dark(1);
        std::fill(dark.error.begin(), dark.error.end(), SHORT{32767});
        RunRoutine(r, dark, out.data(), Bytes(8, 0));
        EXPECT_EQ(out[0], 0xFF) << static_cast<int>(r);
    }
}

}  // namespace
