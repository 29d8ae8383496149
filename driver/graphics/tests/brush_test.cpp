/*
 * Checks how colours, hatches and pattern surfaces become halftone patterns and resource ids. The
 * early cases pin down the arithmetic: colour to grey level, grey level to id, id to record in the
 * halftone table. The RealizeBrush cases then run whole 8 x 8 cells through colour translation and
 * compare the resulting 32 x 32 bitmap byte by byte. The last case goes through the resource
 * store, which hands back ids instead of bits. Expected bitmaps use set bits for black, and a
 * drawing context supplies resolution, brightness, contrast, orientation and background mode.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "brush.h"
#include "draw_test_util.h"
#include "engine.h"

namespace {

using drawtest::Sheet;
using gdi::eng::XlateObj;

// Maps a 0 to 100 setting onto 0 to 256, truncating: 50 gives 128, the neutral value, and 90 gives
// 46080 / 200 = 230.
SHORT Brightness256(int brightness) { return SHORT(brightness * 2 * 256 / 200); }

TEST(GreyLevels, SolidBrushesByColourBrightnessContrastAndResolution) {
    // At 600 the id is 0x8300 plus the distance of the grey from 256; at 300 it is 0x8100 plus a
    // quarter of that. Red's grey 76 is 180 away: 0x83B4, or 45 steps and 0x812D. White at 255 is
    // the exception, landing on the base id itself. Contrast scales the distance from the pivot
    // 128: at 75, grey 150 doubles its 22 to 44 and becomes 172; at 25, grey 200 halves its 72 to
    // 36 and becomes 164.
    struct Case { ULONG colour; int brightness, contrast; WORD resolution; WORD id; } cases[] = {
        {0xFFFFFF, 50, 50, 600, 0x8300}, {0xFFFFFF, 50, 50, 300, 0x8100},
        {0x000000, 50, 50, 600, 0x8400}, {0x000000, 50, 50, 300, 0x8140},
        {0x808080, 50, 50, 600, 0x8380}, {0x808080, 50, 50, 300, 0x8120},
        {0x808080, 90, 50, 600, 0x8300},  // lightened to white
        {0x0000FF, 50, 50, 600, 0x83B4}, {0x0000FF, 50, 50, 300, 0x812D},  // red: 76
        {0x808080, 50, 100, 600, 0x8300}, {0x7F7F7F, 50, 100, 600, 0x8400},  // contrast 100 splits at 127
        {0x202020, 50, 0, 600, 0x8380},   // no contrast: every grey is the pivot
        {0x969696, 50, 75, 600, 0x8354}, {0x969696, 50, 75, 300, 0x8115},  // 150 stretched to 172
        {0xC8C8C8, 50, 25, 600, 0x835C},  // 200 pulled to 164
        {0x808080, 0, 50, 600, 0x8400},   // darkest brightness
        {0xFEFEFE, 0, 100, 600, 0x8400},
        {0x000000, 100, 100, 600, 0x8300},  // both 255: stays white
    };
    for (const auto& c : cases) {
        DRAW_CONTEXT ctx;
        ctx.wResolution = c.resolution;
        ctx.wBrightness256 = Brightness256(c.brightness);
        ctx.wContrast = SHORT(c.contrast);
        EXPECT_EQ(SolidGreyId(ctx, c.colour), c.id)
            << std::hex << c.colour << std::dec << " b" << c.brightness << " c" << c.contrast << " " << c.resolution;
    }
}

// The same mid grey at brightness 90 turns white as a brush but keeps 0x8380 as a pen, so the two
// paths must not be merged.
TEST(GreyLevels, PensIgnoreBrightnessAndContrast) {
    DRAW_CONTEXT ctx;
    ctx.wBrightness256 = Brightness256(90);
    ctx.wContrast = 100;
    EXPECT_EQ(SolidPenGreyId(ctx, 0x808080), 0x8380);
    EXPECT_EQ(SolidPenGreyId(ctx, 0xFFFFFF), 0x8300);
    EXPECT_EQ(SolidPenGreyId(ctx, 0x000000), 0x8400);
    // Grey 254 is 2 away from 256, and a plain division by 4 would give step 0, which is white.
    // The expected 0x8101 keeps near-white pens visible.
    ctx.wResolution = 300;
    EXPECT_EQ(SolidPenGreyId(ctx, 0xFEFEFE), 0x8101);  // 254: the lightest grey that still prints
}

// Pattern greys run from 0 to 256, so white lies one above the byte range. The record is 7 plus
// the distance from 256, quartered at 300: black is 7 + 256 = 263 or 7 + 64 = 71. Red comes to 77
// here against 76 for a solid brush, so the two conversions are not interchangeable.
TEST(GreyLevels, PatternColoursAddBrightnessPerChannelAndWhiteStaysWhite) {
    DRAW_CONTEXT ctx;
    EXPECT_EQ(PatternColourGrey(ctx, 0xFFFFFF), 256);
    EXPECT_EQ(PatternGreyRecord(ctx, 256), 7u);
    EXPECT_EQ(PatternColourGrey(ctx, 0x000000), 0);
    EXPECT_EQ(PatternGreyRecord(ctx, 0), 263u);
    EXPECT_EQ(PatternColourGrey(ctx, 0x0000FF), 77);  // red at 255 counts one more
    ctx.wResolution = 300;
    EXPECT_EQ(PatternGreyRecord(ctx, 256), 7u);
    EXPECT_EQ(PatternGreyRecord(ctx, 0), 71u);
    EXPECT_EQ(GetColourChannel(0xFFFFFF, 1), 0xFF);
    // Channels count from 1 at the low byte, which holds red, so channel 3 is the top byte of the
    // colour.
    EXPECT_EQ(GetColourChannel(0x123456, 3), 0x12);
}

TEST(MulDiv16Round, RoundsWithTheProductsSignAndSaturates) {
    // Halves round away from zero: 25 / 10 gives 3 and -21 / 2 gives -11. A zero divisor saturates
    // by the sign of the product, with a zero product counted as positive. The negative limit is
    // -32767, not -32768.
    struct Case { SHORT a, b, c, r; } cases[] = {
        {50, 50, 25, 100}, {5, 5, 10, 3}, {-7, 3, 2, -11}, {7, 3, 2, 11},
        {1, 1, 0, 32767}, {-1, 1, 0, -32767}, {300, 300, 1, 32767}, {-300, 300, 1, -32767},
        {0, 5, 0, 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(MulDiv16Round(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(HalftoneRecordIndex, HatchesThenGreysFromWhite) {
    // Record 0 is the answer for ids outside the known ranges. Hatches take records 1 to 6, with
    // or without the 0x8000 bit, and both grey ranges start at record 7. The ends are inclusive:
    // 0x8140 still maps to 71, while 0x8141 falls out.
    struct Case { WORD id; WORD index; } cases[] = {
        {0x8000, 1}, {0x8005, 6}, {0x8006, 0}, {0x0003, 4}, {0x7FFF, 0}, {0x8100, 7},
        {0x8140, 71}, {0x8141, 0}, {0x81FF, 0}, {0x8300, 7}, {0x8400, 263}, {0x8401, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HalftoneRecordIndex(c.id), c.index) << std::hex << c.id;
}

// A 1-bit 8 x 8 surface over our own bytes.
struct MonoSurface {
    BYTE rows[8][4] = {};
    SURFOBJ so{};
    // The size and format are only what the surface claims; the buffer stays 8 rows of 4 bytes,
    // each cell byte first in its row. The surface points into this object's own rows, so a copy
    // would still refer to the original.
    MonoSurface(const BYTE cell[8], LONG w = 8, LONG h = 8, ULONG format = BMF_1BPP) {
        for (int i = 0; i < 8; ++i) rows[i][0] = cell[i];
        so.iType = STYPE_BITMAP;
        so.iBitmapFormat = format;
        so.sizlBitmap = {w, h};
        so.pvScan0 = rows;
        so.lDelta = 4;
    }
};

// Repeats an 8 x 8 cell over 32 x 32 pixels: 4 equal bytes per row, with the rows repeating every
// 8.
std::vector<BYTE> Tiled(const BYTE cell[8]) {
    std::vector<BYTE> out(128);
    for (int r = 0; r < 32; ++r) std::memset(&out[r * 4], cell[r % 8], 4);
    return out;
}

std::vector<BYTE> PatternOf(const REALIZED_BRUSH& rb) { return {rb.abPattern, rb.abPattern + 128}; }

// The engine's translation of a hatch: entry 1 the lines, entry 0 the
// spaces, whatever the pattern surface it hands over holds.
TEST(RealizeBrush, HatchLinesTakeEntryOneAndSpacesEntryZero) {
    Sheet sheet;
    BYTE inverted[8];
    for (int i = 0; i < 8; ++i) inverted[i] = BYTE(~drawtest::kHatchCells[0][i]);
    MonoSurface oneLines(drawtest::kHatchCells[0]), zeroLines(inverted);
    XlateObj blackLines({0xFFFFFF, 0x000000}), whiteLines({0x000000, 0xFFFFFF});
    std::vector<BYTE> negative = Tiled(drawtest::kHatchCells[0]);
    for (BYTE& v : negative) v = BYTE(~v);
    const struct {
        SURFOBJ* cell;
        XlateObj* xlate;
        std::vector<BYTE> want;
    } cases[] = {
        {&oneLines.so, &blackLines, Tiled(drawtest::kHatchCells[0])},
        {&zeroLines.so, &blackLines, Tiled(drawtest::kHatchCells[0])},
        {nullptr, &blackLines, Tiled(drawtest::kHatchCells[0])},
        {&oneLines.so, &whiteLines, negative},
    };
    for (const auto& c : cases) {
        REALIZED_BRUSH rb;
        ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_HORIZONTAL, c.cell, c.xlate->get(), &rb));
        EXPECT_EQ(rb.wId, 0x8000);
        EXPECT_EQ(rb.dwHatch, ULONG(HS_HORIZONTAL));
        EXPECT_EQ(PatternOf(rb), c.want);
    }
}

// A quarter turn swaps horizontal with vertical and the two diagonals with each other; both
// crosses look the same and keep their ids. The id and the bits must change together, so the
// expected cell is looked up through the turned id.
TEST(RealizeBrush, HatchesTurnOnLandscapeSheets) {
    const WORD turned[6] = {0x8001, 0x8000, 0x8003, 0x8002, 0x8004, 0x8005};
    Sheet sheet;
    sheet.ctx.bSheetLandscape = TRUE;
    XlateObj blackOnWhite({0x000000, 0xFFFFFF});
    for (ULONG hatch = 0; hatch < 6; ++hatch) {
        REALIZED_BRUSH rb;
        ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, hatch, nullptr, blackOnWhite.get(), &rb));
        EXPECT_EQ(rb.wId, turned[hatch]);
        // Without the engine's cell the lines take index 1: here white on black.
        std::vector<BYTE> want = Tiled(drawtest::kHatchCells[turned[hatch] - 0x8000]);
        for (BYTE& v : want) v = BYTE(~v);
        EXPECT_EQ(PatternOf(rb), want) << hatch;
    }
}

TEST(RealizeBrush, HatchSpacesStayWhiteWhenTheBackgroundIsLeftAlone) {
    Sheet sheet;
    MonoSurface cell(drawtest::kHatchCells[1]);  // 1-bit lines: hatch colour at index 1
    XlateObj redBackground({0x0000FF, 0x000000});
    REALIZED_BRUSH opaque, transparent;
    // 0xF0 paints the background and 0xAA leaves the destination as it is, so the red entry counts
    // only in the first call.
    sheet.ctx.bBackgroundRop = 0xF0;
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_VERTICAL, &cell.so, redBackground.get(), &opaque));
    sheet.ctx.bBackgroundRop = 0xAA;
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_VERTICAL, &cell.so, redBackground.get(), &transparent));
    EXPECT_EQ(PatternOf(transparent), Tiled(drawtest::kHatchCells[1]));
    const BYTE* red = HalftonePattern(sheet.ctx, PatternGreyRecord(sheet.ctx, PatternColourGrey(sheet.ctx, 0x0000FF)));
    const std::vector<BYTE> lines = Tiled(drawtest::kHatchCells[1]);
    // Black lines set all their bits, so OR-ing them with the red halftone describes the whole
    // bitmap: solid lines, with record 7 + 256 - 77 = 186 in the spaces.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(opaque.abPattern[i], BYTE(lines[i] | red[i])) << i;
}

TEST(RealizeBrush, MonochromePatternMixesItsTwoColoursAndTurnsOnLandscape) {
    // The cell has no symmetry, so a turn in the wrong direction would show. Bit (1,1) moves to
    // row 6, column 1, giving 0x40; bits (0,0) and (1,0) meet in row 7 as 0xC0.
    const BYTE cell[8] = {0x80, 0xC0, 0, 0, 0, 0, 0, 0x01};
    MonoSurface pattern(cell);
    XlateObj inkOnOnes({0xFFFFFF, 0x000000});
    Sheet sheet;
    REALIZED_BRUSH rb;
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, &pattern.so, inkOnOnes.get(), &rb));
    EXPECT_EQ(rb.wId, BRUSH_ID_PATTERN);
    EXPECT_EQ(PatternOf(rb), Tiled(cell));

    sheet.ctx.bSheetLandscape = TRUE;
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, &pattern.so, inkOnOnes.get(), &rb));
    // Row r, column c moves to row 7 - c, column r.
    const BYTE turned[8] = {0x01, 0, 0, 0, 0, 0, 0x40, 0xC0};
    EXPECT_EQ(PatternOf(rb), Tiled(turned));
}

TEST(RealizeBrush, ColourPatternIsThresholdedAtTheBrightness) {
    BYTE pixels[8][24];
    std::memset(pixels, 0xFF, sizeof pixels);
    std::memset(&pixels[2][3 * 5], 0x00, 3);         // black dot at row 2, column 5
    std::memset(&pixels[6][0], 0x70, 3);             // grey 112: below 128
    std::memset(&pixels[7][3], 0x90, 3);             // grey 144: above
    SURFOBJ so{};
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = BMF_24BPP;
    so.sizlBitmap = {8, 8};
    so.pvScan0 = pixels;
    so.lDelta = 24;
    Sheet sheet;
    REALIZED_BRUSH rb;
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, &so, nullptr, &rb));
    // A set bit marks a pixel darker than 128. Column 5 is 0x80 >> 5 = 0x04, and the grey 144 in
    // row 7 leaves no bit.
    const BYTE cell[8] = {0, 0, 0x04, 0, 0, 0, 0x80, 0};
    EXPECT_EQ(PatternOf(rb), Tiled(cell));

    // With colours still to translate it is read as a monochrome pattern:
    // the first byte of each row is the mask, mixed from entries 1 and 0.
    XlateObj inkOnOnes({0xFFFFFF, 0x000000});
    ASSERT_TRUE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, &so, inkOnOnes.get(), &rb));
    // Row 2 stays 0xFF because its black dot starts at byte 15, and row 7 because its grey starts
    // at byte 3; only row 6 has a changed first byte.
    const BYTE firstBytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0xFF};
    EXPECT_EQ(PatternOf(rb), Tiled(firstBytes));
}

TEST(RealizeBrush, PatternSurfacesAreCheckedBeforeTheyAreRead) {
    const BYTE cell[8] = {0xFF};
    Sheet sheet;
    XlateObj x({0, 0xFFFFFF});
    // Each surface breaks one condition: width, depth, missing bits or 24-bit size. The last
    // claims 16 x 16 pixels over a 32-byte buffer, so it has to be refused before any pixel is
    // read.
    MonoSurface small(cell, 4, 8), eightBit(cell, 8, 8, BMF_8BPP), noBits(cell);
    noBits.so.pvScan0 = nullptr;
    MonoSurface wide24(cell, 16, 16, BMF_24BPP);
    REALIZED_BRUSH rb;
    for (SURFOBJ* so : {&small.so, &eightBit.so, &noBits.so, &wide24.so, static_cast<SURFOBJ*>(nullptr)})
        EXPECT_FALSE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, so, x.get(), &rb));
    // A damaged (short) halftone entry realizes nothing either.
    sheet.ctx.cbHalftone = 100 * kHalftoneRecordBytes;
    MonoSurface ok(cell);
    EXPECT_FALSE(RealizeBrushPattern(sheet.ctx, HS_DDI_MAX, &ok.so, x.get(), &rb));
    EXPECT_FALSE(RealizeBrushPattern(sheet.ctx, HS_CROSS, nullptr, x.get(), &rb));
}

TEST(BrushResources, SolidColoursResolveThroughTheStore) {
    Sheet sheet;
    // White and black resolve to fixed ids, while the grey needs a pattern made for it. Mid grey
    // is 128 away from 256, so the stored bits are record 7 + 128.
    BRUSHOBJ white{0xFFFFFF, nullptr, 0}, black{0, nullptr, 0}, grey{0x808080, nullptr, 0};
    EXPECT_EQ(GetBrushResource(sheet.ctx, &white), RPL_PATTERN_WHITE);
    EXPECT_EQ(GetBrushResource(sheet.ctx, &black), RPL_PATTERN_BLACK);
    const WORD id = GetBrushResource(sheet.ctx, &grey);
    EXPECT_EQ(id, 80);
    EXPECT_EQ(GetBrushResource(sheet.ctx, &grey), id);  // made once
    EXPECT_EQ(sheet.resources.patterns[id],
              std::vector<BYTE>(HalftonePattern(sheet.ctx, 7 + 128), HalftonePattern(sheet.ctx, 7 + 128) + 128));
    // The pen shares the brush's resource because both reach the same grey under this sheet's
    // settings.
    EXPECT_EQ(GetPenResource(sheet.ctx, &grey), id);
    // 0xFFFFFFFF in place of a colour marks a brush that is not solid.
    BRUSHOBJ patternPen{0xFFFFFFFF, nullptr, 0};
    EXPECT_EQ(GetPenResource(sheet.ctx, &patternPen), RPL_PATTERN_BLACK);  // pens of patterns draw black
}

}  // namespace
