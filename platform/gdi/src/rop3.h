// The software raster: raster operations of three (ROP3) and two (ROP2)
// operands evaluated from their truth tables, pixel access to engine
// bitmaps of every plain format, and the blits that memory DCs and the
// engine's services run on bitmaps. Nothing here generates code at run
// time: a ROP3 code is its own truth table.
#pragma once

#include <functional>
#include <span>

#include "win/ddi.h"

namespace gdi::raster {

// Bit (P << 2 | S << 1 | D) of a ROP3 code is the result for that
// combination of pattern, source and destination bits; the function
// applies the table to every bit of the words at once.
ULONG Rop3(BYTE rop3, ULONG p, ULONG s, ULONG d);
// R2_BLACK (1) ... R2_WHITE (16); anything else leaves the destination.
ULONG Rop2(int rop2, ULONG p, ULONG d);
// The ROP3 that does what a ROP2 does with the pattern as its pen.
BYTE Rop2ToRop3(int rop2);

constexpr bool ReadsSource(BYTE rop3) { return ((rop3 >> 2) ^ rop3) & 0x33; }
constexpr bool ReadsPattern(BYTE rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }
constexpr bool ReadsDest(BYTE rop3) { return ((rop3 >> 1) ^ rop3) & 0x55; }
constexpr bool Rop4ReadsSource(ROP4 r) { return ReadsSource(BYTE(r)) || ReadsSource(BYTE(r >> 8)); }
constexpr bool Rop4ReadsPattern(ROP4 r) { return ReadsPattern(BYTE(r)) || ReadsPattern(BYTE(r >> 8)); }

// ---- Pixels of engine bitmaps --------------------------------------------

// Bits per pixel of BMF_1BPP ... BMF_32BPP; 0 for anything else.
ULONG FormatBits(ULONG iFormat);
// A bitmap the raster can draw on: a plain format with bits.
bool Drawable(const SURFOBJ& so);
// A pixel value as it lies in the row: 1-bit rows most significant bit
// leftmost, 4-bit rows high nibble first, wider pixels little-endian
// (24-bit: blue | green << 8 | red << 16). Outside the bitmap: 0 / nothing.
ULONG ReadPixel(const SURFOBJ& so, LONG x, LONG y);
void WritePixel(SURFOBJ& so, LONG x, LONG y, ULONG value);

// ---- Blits -------------------------------------------------------------------

// A pixel value of one format turned into another (a palette translation).
using Translate = std::function<ULONG(ULONG)>;

struct Source {
    const SURFOBJ* so = nullptr;
    POINTL origin{};       // source pixel under the destination rectangle's top-left
    Translate translate;   // source value to destination value; empty: as is
};

struct Pattern {
    const SURFOBJ* so = nullptr;  // null: a solid colour
    ULONG solid = 0;              // destination value of a solid pattern
    Translate translate;          // pattern value to destination value
    POINTL origin{};              // destination point where the pattern's (0, 0) lies
    bool zeroLeaves = false;      // pattern pixels of value 0 leave the destination (hatch gaps)
};

// A 1-bit mask: where its bit is 1 the ROP4's low byte applies (the
// foreground), where 0 its high byte.
struct Mask {
    const SURFOBJ* so = nullptr;
    POINTL origin{};
};

// Runs the ROP4 over `rect` of the destination, cut to the destination and
// to the clip rectangles (none given: no clip). Source, mask and pattern
// are read only where the ROP needs them; a missing one reads as 0. The
// source may be the destination itself, overlapping or not. Fails (FALSE)
// on a destination or operand the raster cannot read.
bool Blt(SURFOBJ& dst, const RECTL& rect, std::span<const RECTL> clip, const Source* src, const Mask* mask,
         const Pattern* pat, ROP4 rop4);

// How a stretch resamples the source (the stretch modes' values).
enum class StretchMode : int {
    And = 1,       // BLACKONWHITE: pixels dropped are ANDed into the kept ones
    Or = 2,        // WHITEONBLACK: ORed
    Nearest = 3,   // COLORONCOLOR: the pixel under each destination pixel's centre
    Average = 4,   // HALFTONE: the mean colour of the source area (needs the RGB functions)
};

struct StretchSource : Source {
    RECTL rect{};          // source rectangle; inverted against the destination: mirrored
    Translate toRgb;       // for Average: source value to 0x00BBGGRR
    Translate fromRgb;     // for Average: 0x00BBGGRR to destination value
};

// The source rectangle resampled into the destination rectangle (either
// may be inverted, which mirrors), then blitted with the ROP4 as Blt does.
bool StretchBlt(SURFOBJ& dst, const RECTL& dstRect, std::span<const RECTL> clip, const StretchSource& src,
                const Mask* mask, const Pattern* pat, ROP4 rop4, StretchMode mode);

}  // namespace gdi::raster
