// The driver's own halftoning of colour and grey bitmaps: every pixel to an
// 8-bit grey with brightness and contrast, scaled by replication and
// dropping, turned for a sheet used in landscape, dithered row by row and
// handed to the bands as 1-bit rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap_rows.h"
#include "bitmaps.h"
#include "brush.h"
#include "halftone/halftone.h"
#include "korv/printer_data.h"
#include "lines.h"

using raster::RowEmitter;

namespace {

// Percentages that lift dark and middle greys for Smooth, indexed by the value.
const WORD kTonePercent[256] = {
    0,   256, 291, 297, 299, 299, 299, 299, 299, 299, 299, 299, 299, 299, 298, 298,
    297, 296, 296, 295, 295, 294, 293, 292, 291, 289, 287, 285, 280, 276, 272, 265,
    253, 243, 234, 224, 215, 210, 204, 200, 194, 191, 186, 181, 177, 174, 170, 167,
    163, 160, 157, 153, 149, 144, 140, 137, 134, 132, 129, 127, 124, 122, 120, 118,
    116, 114, 113, 112, 110, 108, 107, 105, 104, 102, 100, 99,  97,  96,  94,  93,
    91,  89,  87,  86,  85,  83,  82,  80,  79,  77,  76,  74,  72,  70,  69,  68,
    66,  65,  64,  63,  62,  61,  60,  59,  58,  58,  57,  56,  55,  54,  53,  52,
    51,  50,  50,  49,  48,  47,  46,  45,  44,  43,  42,  41,  41,  40,  39,  39,
    38,  38,  37,  36,  36,  35,  35,  34,  34,  33,  32,  32,  31,  31,  30,  30,
    29,  28,  28,  27,  27,  26,  26,  25,  25,  24,  24,  23,  23,  22,  22,  21,
    21,  20,  20,  19,  19,  19,  18,  18,  18,  17,  17,  17,  16,  16,  16,  16,
    15,  15,  15,  14,  14,  14,  14,  13,  13,  13,  13,  12,  12,  12,  12,  11,
    11,  11,  11,  11,  10,  10,  10,  10,  10,  10,  10,  10,  9,   9,   9,   9,
    9,   9,   9,   9,   9,   8,   8,   8,   8,   8,   8,   8,   8,   7,   7,   7,
    7,   7,   7,   7,   6,   6,   6,   6,   6,   5,   5,   5,   5,   5,   4,   4,
    4,   4,   4,   3,   3,   3,   3,   2,   2,   2,   1,   1,   1,   0,   0,   0,
};

// First rows of the 600-dpi matrices: Pattern 1 group 1 and 2, Pattern 2
// group 1 and 2.
const BYTE kMatrixFirstRows[4][16] = {
    {212, 162, 27, 14, 4, 38, 138, 199, 210, 161, 27, 13, 3, 37, 137, 197},
    {35, 140, 80, 6, 33, 136, 77, 4, 34, 139, 79, 6, 32, 136, 76, 3},
    {8, 25, 46, 94, 98, 35, 16, 2, 7, 24, 45, 93, 97, 35, 15, 1},
    {14, 46, 78, 126, 130, 62, 30, 2, 13, 45, 77, 125, 129, 61, 29, 1},
};

// Sums are formed as int and limited here before they are narrowed, so a lift below 0 or above 255
// saturates instead of wrapping round.
BYTE Clamp255(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// The 16 x 16 tile of a matrix: an 8 x 8 cell whose first row is given,
// the rest of its thresholds spread evenly and placed by distance from the
// cell's lowest threshold (so the cell grows as its first row does), then
// repeated with the small offsets the given first row shows.
void BuildMatrix600(BYTE* out, const BYTE* firstRow, int high) {
    // Works in 64 levels, 2, 6, 10 up to 254. Each given value of row 0 uses up the nearest free
    // level, and the other 56 levels go to rows 1 to 7, so the cell's thresholds stay spread over
    // the whole range.
    int cell[8][8];
    bool used[64] = {};
    int centre = 0;
    for (int c = 0; c < 8; ++c) {
        cell[0][c] = firstRow[c];
        if (firstRow[c] < firstRow[centre]) centre = c;
        int best = -1;
        // The strict comparison lets the lower level win a tie: 212 lies 2 away from both 210 and
        // 214 and takes 210 (n = 52).
        for (int n = 0; n < 64; ++n)
            if (!used[n] && (best < 0 || std::abs(2 + 4 * n - firstRow[c]) < std::abs(2 + 4 * best - firstRow[c])))
                best = n;
        used[best] = true;
    }
    // Gathered in ascending order, which lets the sorted cells below simply take them one by one.
    std::array<int, 56> values{};
    for (int n = 0, i = 0; n < 64; ++n)
        if (!used[n]) values[i++] = 2 + 4 * n;
    std::array<std::pair<int, int>, 56> cells{};  // (distance, index)
    for (int r = 1, i = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c, ++i) {
            // Distances wrap round the cell's edges because the tile repeats: with the centre in
            // column 4, row 7 is 1 away and column 0 is 4 away. Equal distances are settled by the
            // cell index, so the result is the same on every run.
            const int dr = std::min(r, 8 - r), dc = std::min(std::abs(c - centre), 8 - std::abs(c - centre));
            cells[i] = {dr * dr + dc * dc, r * 8 + c};
        }
    std::stable_sort(cells.begin(), cells.end());
    for (int i = 0; i < 56; ++i) cell[cells[i].second / 8][cells[i].second % 8] = values[i];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int c = x % 8;
            // Makes output row 0 equal to the 16 given values: with 212 and 210 in columns 0 and
            // 8, the offset there is 2 and 212 - 2 = 210. The lower eight rows are one less again,
            // and the clamp keeps every threshold at 1 or above.
            const int offset = (x >= 8 ? firstRow[c] - firstRow[8 + c] : 0) + (y >= 8 ? 1 : 0);
            out[y * 16 + x] = static_cast<BYTE>(std::clamp(cell[y % 8][c] - offset, 1, high));
        }
}

// The order of m follows kMatrixFirstRows, and DitherMatrix600 computes its index from that order,
// so the two must change together.
struct Matrices600 {
    BYTE m[4][256];
    Matrices600() {
        for (int i = 0; i < 4; ++i) BuildMatrix600(m[i], kMatrixFirstRows[i], i == 3 ? 255 : 254);
    }
};

// Zero marks a format that is not handled here, such as the run-length ones. Callers must test for
// it before they use the result as a pixel size.
DWORD BitsOf(ULONG format) {
    switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
    }
}

}  // namespace

// The tables are built on the first call and shared from then on. Modes 1 and 2 select the pair
// and the group selects within it: mode 2 without group 1 gives index 3. Other modes have no
// matrix and get null.
const BYTE* DitherMatrix600(WORD mode, BOOL group1) {
    static const Matrices600 tables;
    if (mode != 1 && mode != 2) return nullptr;
    return tables.m[(mode - 1) * 2 + (group1 ? 0 : 1)];
}

// Brightness 128 adds nothing, so the curve alone acts: 16 becomes 16 + 47 = 63 and 128 becomes
// 128 + 48 = 176. Every step away from 128 moves the result by 2.
BYTE ToneCurve(BYTE v, SHORT brightness256) {
    return Clamp255(v + v * kTonePercent[v] / 100 + 2 * brightness256 - 256);
}

// Fills a 256-entry grey table that stretches or squeezes greys around a pivot. FALSE means
// contrast 50, which changes nothing: the table is then left unwritten and must not be read.
BOOL BuildContrastLookup(BYTE* lookup, SHORT contrast, SHORT brightness256, BOOL paletteRule) {
    if (contrast == 50) return FALSE;
    // The pivot is the grey that contrast leaves alone. It moves with the brightness: 128 at
    // brightness 128, 0 at 64 and below, 255 from 192 on.
    const int pivot = std::clamp(2 * brightness256 - 128, 0, 255);
    if (contrast == 100) {
        // Full contrast is a plain threshold, handled apart because 100 - contrast would be a zero
        // divisor below. Brightness 128 gives threshold 127, so 128 and up turn white. At
        // brightness 256 the threshold is 255, which no grey exceeds, and the extra test keeps
        // pure white white.
        const int threshold = brightness256 == 0 ? 0 : static_cast<BYTE>(brightness256 - 1);
        for (int g = 0; g < 256; ++g) lookup[g] = (g > threshold || (g == 255 && threshold == 255)) ? 255 : 0;
        return TRUE;
    }
    // k / 50 is the slope around the pivot. Contrast 75 gives 2500 / 25 = 100, a slope of 2.
    // Contrast 25 gives k = 25, half the slope, but under the palette rule 2500 / 75, about 33, so
    // palettes are flattened less than direct colours.
    const int k = (paletteRule || contrast > 50) ? MulDiv16Round(50, 50, 100 - contrast) : contrast;
    for (int g = 0; g < 256; ++g) {
        // Both sides scale a distance that is not negative, so rounding is symmetrical about the
        // pivot.
        const int v = g > pivot ? pivot + MulDiv16Round(g - pivot, k, 50) : pivot - MulDiv16Round(pivot - g, k, 50);
        lookup[g] = Clamp255(v);
    }
    return TRUE;
}

// Prepares all that ConvertLineToGrey needs for one source format. Up to 8 bits the whole result
// lies in the palette, contrast included; deeper formats get channel tables, whose three values
// are added, plus a contrast table when bContrast is set. FALSE means an unknown format or an
// indexed bitmap without a usable colour table.
BOOL BuildGreyMap(GreyMap& map, ULONG format, XLATEOBJ* xlate, SHORT brightness256, SHORT contrast, BOOL smooth) {
    map.cBits = BitsOf(format);
    if (map.cBits == 0) return FALSE;
    const int lift = 2 * brightness256 - 256;
    // The tone curve already includes the brightness, so the lift is added only on the other
    // branch.
    auto channel = [&](ULONG v) { return smooth ? ToneCurve(static_cast<BYTE>(v), brightness256) : Clamp255(int(v) + lift); };
    if (map.cBits <= 8) {
        if (!xlate || !(xlate->flXlate & XO_TABLE) || xlate->cEntries == 0) return FALSE;
        const ULONG* table = xlate->pulXlate ? xlate->pulXlate : XLATEOBJ_piVector(xlate);
        // The table holds red in the lowest byte, then green, then blue.
        if (!table) return FALSE;
        // Only the entries present are read; values beyond them print white.
        const DWORD n = std::min<DWORD>(xlate->cEntries, 1u << map.cBits);
        std::fill(std::begin(map.palette), std::end(map.palette), BYTE{255});
        for (DWORD i = 0; i < n; ++i) {
            const ULONG c = table[i];
            const int r = channel(c & 0xFF), g = channel((c >> 8) & 0xFF), b = channel((c >> 16) & 0xFF);
            // The weights add up to 100, so the sum of three values up to 255 still fits a byte.
            map.palette[i] = static_cast<BYTE>((r * 30 + g * 59 + b * 11) / 100);
        }
        BYTE lookup[256];
        // Only the n entries just computed pass through the contrast, so the white filling behind
        // them stays 255 whatever the setting.
        if (BuildContrastLookup(lookup, contrast, brightness256, TRUE))
            for (DWORD i = 0; i < n; ++i) map.palette[i] = lookup[map.palette[i]];
        return TRUE;
    }
    // Channel tables: the shared grey tables at the brightness, or for
    // Smooth at an unchanged level read through the tone curve.
    BYTE tables[3 * HT_GREY_TABLE_SIZE];
    // Smooth asks for the tables at the neutral 128 because the tone curve applies the brightness
    // when the index is formed. Passing brightness256 here as well would count it twice.
    BuildGreyTables(tables, smooth ? 128 : brightness256);
    for (int i = 0; i < 256; ++i) {
        const int a = smooth ? ToneCurve(static_cast<BYTE>(i), brightness256) : i;
        map.red[i] = tables[a];
        map.green[i] = tables[HT_GREY_TABLE_SIZE + a];
        map.blue[i] = tables[2 * HT_GREY_TABLE_SIZE + a];
    }
    map.bContrast = BuildContrastLookup(map.contrast, contrast, brightness256, FALSE);
    // A map may be filled more than once, and ConvertLineToGrey picks its path by these two
    // members, so remains of an earlier bitmap must go.
    map.word16.clear();
    map.bFields = FALSE;
    ULONG masks[3] = {};
    if (map.cBits == 32 && xlate && !(xlate->flXlate & XO_TRIVIAL) && (xlate->iSrcType & PAL_BITFIELDS) &&
        XLATEOBJ_cGetPalette(xlate, XO_SRCBITFIELDS, 3, masks) == 3 && masks[0] && masks[1] && masks[2]) {
        // The source's own fields, each channel scaled to 0..255 as the
        // engine scales them when it draws the bitmap itself.
        map.bFields = TRUE;
        // The masks were tested to be non-zero, without which the shift loop would not end and the
        // later division by fieldMax would fail. A mask of 0x3FF00000 gives shift 20 and maximum
        // 1023.
        for (int c = 0; c < 3; ++c) {
            DWORD shift = 0;
            while (!((masks[c] >> shift) & 1)) ++shift;
            map.fieldMask[c] = masks[c];
            map.fieldShift[c] = shift;
            map.fieldMax[c] = masks[c] >> shift;
        }
    }
    if (map.cBits == 16 && xlate && !(xlate->flXlate & XO_TRIVIAL) && (xlate->iSrcType & PAL_BITFIELDS)) {
        // The source's own bit fields, as the engine translates them.
        map.word16.resize(65536);
        for (ULONG v = 0; v < 65536; ++v) {
            const ULONG c = XLATEOBJ_iXlate(xlate, v);
            BYTE g = static_cast<BYTE>(map.red[c & 0xFF] + map.green[(c >> 8) & 0xFF] + map.blue[(c >> 16) & 0xFF]);
            map.word16[v] = map.bContrast ? map.contrast[g] : g;
        }
    }
    return TRUE;
}

// Unpacks one line of source pixels, one byte each up to 8 bits and whole pixels above. A step of
// 0 reads along the scan line; otherwise the column `first` is read, step bytes further per pixel,
// and step may be negative for a bottom-up bitmap.
void ReadSourceLine(BYTE* out, const BYTE* src, DWORD bitsPerPixel, LONG step, DWORD length, DWORD first) {
    if (step == 0 && bitsPerPixel >= 8) {  // whole bytes along one scan line
        const DWORD bytes = bitsPerPixel / 8;
        std::memcpy(out, src + static_cast<size_t>(first) * bytes, static_cast<size_t>(length) * bytes);
        return;
    }
    for (DWORD i = 0; i < length; ++i) {
        const BYTE* p = src + static_cast<ptrdiff_t>(step) * i;
        // Down a column the position within the scan line is fixed and p moves; along a line it is
        // the other way round.
        const DWORD pos = step ? first : first + i;
        switch (bitsPerPixel) {
        // The leftmost pixel is in the highest bit: position 10 is bit 5 of byte 1. With 4 bits
        // the even positions are in the high half of the byte.
        case 1: out[i] = (p[pos / 8] >> (7 - pos % 8)) & 1; break;
        case 4: out[i] = (pos & 1) ? (p[pos / 2] & 0x0F) : (p[pos / 2] >> 4); break;
        case 8: out[i] = p[pos]; break;
        default: {
            const DWORD bytes = bitsPerPixel / 8;
            std::memcpy(out + i * bytes, p + pos * bytes, bytes);
            break;
        }
        }
    }
}

void ConvertLineToGrey(BYTE* grey, const BYTE* pixels, DWORD length, const GreyMap& map) {
    if (map.cBits <= 8) {
        for (DWORD i = 0; i < length; ++i) grey[i] = map.palette[pixels[i]];
        return;
    }
    if (map.cBits == 16) {
        for (DWORD i = 0; i < length; ++i) {
            // Put together byte by byte, low byte first, so the buffer needs no alignment.
            const WORD v = static_cast<WORD>(pixels[2 * i] | (pixels[2 * i + 1] << 8));
            if (!map.word16.empty()) {
                grey[i] = map.word16[v];
                continue;
            }
            // Each 5-bit field is stretched to the full range: 31 becomes 255 and 16 becomes 131.
            const int r = ((v >> 10) & 31) * 255 / 31, g = ((v >> 5) & 31) * 255 / 31, b = (v & 31) * 255 / 31;
            grey[i] = static_cast<BYTE>(map.red[r] + map.green[g] + map.blue[b]);
            if (map.bContrast) grey[i] = map.contrast[grey[i]];
        }
        return;
    }
    if (map.bFields) {
        auto channel = [&map](DWORD v, int c) {
            // The product is taken in 64 bits because a wide field times 255 can exceed 32 bits.
            // Each field ends at 255 whatever its width.
            return static_cast<BYTE>(uint64_t((v & map.fieldMask[c]) >> map.fieldShift[c]) * 255 / map.fieldMax[c]);
        };
        for (DWORD i = 0; i < length; ++i) {
            const BYTE* p = pixels + 4 * i;
            const DWORD v = DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
            const BYTE g = static_cast<BYTE>(map.red[channel(v, 0)] + map.green[channel(v, 1)] + map.blue[channel(v, 2)]);
            grey[i] = map.bContrast ? map.contrast[g] : g;
        }
        return;
    }
    // 24 and 32 bits: the shared row conversion, then the contrast.
    HALFTONE_ROW_CONTEXT ctx{};
    ctx.cPixels = length;
    ctx.pRedGrey = map.red;
    ctx.pGreenGrey = map.green;
    ctx.pBlueGrey = map.blue;
    ctx.cSourceBits = map.cBits;
    if (!ConvertRowToGrey(grey, pixels, &ctx)) return;
    if (map.bContrast)
        for (DWORD i = 0; i < length; ++i) grey[i] = map.contrast[grey[i]];
}

// Gives the source pixel for each target pixel in [first, end), counted from the target's start.
// An empty or out-of-range window yields FALSE and an empty map.
BOOL BuildScaleMap(std::vector<LONG>& map, LONG srcSize, LONG dstSize, LONG first, LONG end, BOOL mirror) {
    map.clear();
    if (srcSize <= 0 || dstSize <= 0 || first < 0 || end > dstSize || first >= end) return FALSE;
    const long long S = srcSize, D = dstSize;
    map.reserve(static_cast<size_t>(end - first));
    for (LONG d = first; d < end; ++d) {
        // Mirroring turns the index within the whole target, not the window, so a clipped piece
        // shows the same pixels as the full bitmap would. The arithmetic is 64-bit because the
        // products can exceed a LONG.
        const long long dd = mirror ? D - 1 - d : d;
        // Enlarging: the source pixel whose share holds dd. Reducing: the
        // first source pixel of dd's group.
        const long long i = D >= S ? ((dd + 1) * S + D - 1) / D - 1 : (dd * S + D - 1) / D;
        // Enlarging 2 to 5 gives 0, 0, 1, 1, 1; reducing 5 to 2 gives 0 and 3. Equal sizes give
        // each pixel itself, and i stays within 0 to S - 1.
        map.push_back(static_cast<LONG>(i));
    }
    return TRUE;
}

// Finds where each new source column starts in the scaled line, for the fast path of ScaleLine. An
// empty result means the pixel loop must do the work: short lines, mirrored ones, and reductions
// that skip columns.
std::vector<LONG> ScaleRuns(const LONG* columns, LONG width) {
    std::vector<LONG> starts;
    if (width < 16) return starts;
    starts.push_back(0);
    for (LONG j = 1; j < width; ++j) {
        const LONG step = columns[j] - columns[j - 1];
        // A run longer than 8 could not be filled by one 8-byte store. Steps of exactly 1 between
        // runs also guarantee that run r shows source column columns[0] + r, which ScaleLine
        // relies on.
        if (step < 0 || step > 1 || (step == 0 && j - starts.back() >= 8)) return {};
        if (step == 1) starts.push_back(j);
    }
    return starts;
}

void ScaleLine(BYTE* line, const BYTE* grey, const LONG* columns, LONG first, LONG width, const std::vector<LONG>& runs) {
    // Each run is one 8-byte store of its grey: the next run's store
    // overwrites what reaches past it. The runs within 8 bytes of the
    // line's end go byte by byte, so nothing past the line is touched.
    LONG j = 0;
    if (!runs.empty()) {
        const BYTE* source = grey + (columns[0] - first);
        for (size_t r = 0; r < runs.size() && runs[r] + 8 <= width; ++r) {
            // The multiplication copies the grey into all eight bytes, 0x41 becoming
            // 0x4141414141414141, so byte order does not matter.
            const uint64_t eight = 0x0101010101010101u * source[r];
            std::memcpy(line + runs[r], &eight, sizeof eight);
            j = runs[r];
        }
    }
    // Starts again at the last stored run, not behind it, because that store may have run over
    // into the next run and no later store has put it right.
    for (; j < width; ++j) line[j] = grey[columns[j] - first];
}

namespace {

// Decides whether a Smooth bitmap continues the error row of the one drawn
// just above it, and records it as the last one.
BOOL ContinuesLastBitmap(BandTarget& bands, LONG x, LONG top, LONG width, LONG height) {
    // The bitmap must have the same left edge and width and start where the last one ended: after
    // rows 100 to 149, the next has to begin at 150. Single rows may also follow one another
    // upwards. The record is updated in either case, so this must be called once per bitmap.
    LAST_BITMAP& last = bands.Last();
    const BOOL continues = last.bValid && last.x == x && last.width == width &&
                           (top == last.top + last.height || (height == 1 && last.height == 1 && top == last.top - 1));
    last.bValid = TRUE;
    last.x = x, last.top = top, last.width = width, last.height = height;
    return continues;
}

// The work buffers of one bitmap.
struct Work {
    // The halftone context keeps raw pointers into work, tone and ownErrors, so these must not be
    // resized once it is set up.
    std::vector<BYTE> pixels, grey, line, out, work, tone;
    std::vector<SHORT> ownErrors;
};

}  // namespace

// Normalises both rectangles, cuts the target to what is visible, maps its rows and columns to
// source pixels and then makes one dithered row at a time. TRUE also covers bitmaps of which
// nothing is to be seen; FALSE is for unusable input, refused scalings and failed recording.
BOOL DrawColourBitmapPart(const DRAW_CONTEXT& dc, const SURFOBJ* src, XLATEOBJ* xlate, const RECTL& target,
                          const RECTL& source, const RECTL* clip, RasterBrush& brush, BYTE rop3, WORD mode,
                          BOOL whole) {
    if (!CanRecord(dc)) return FALSE;
    const DWORD bpp = src ? BitsOf(src->iBitmapFormat) : 0;
    if (bpp == 0 || !src->pvScan0) return FALSE;
    const LONG cx = src->sizlBitmap.cx, cy = src->sizlBitmap.cy;

    BOOL mirrorX = target.left > target.right, mirrorY = target.top > target.bottom;
    const RECTL t{std::min(target.left, target.right), std::min(target.top, target.bottom),
                  std::max(target.left, target.right), std::max(target.top, target.bottom)};
    RECTL s = source;
    // A swap in the source undoes a swap in the target: mirrored twice is not mirrored.
    if (s.left > s.right) std::swap(s.left, s.right), mirrorX = !mirrorX;
    if (s.top > s.bottom) std::swap(s.top, s.bottom), mirrorY = !mirrorY;
    // The source must lie inside the bitmap: nothing else is read.
    if (s.left < 0 || s.top < 0 || s.right > cx || s.bottom > cy) return FALSE;
    // An empty source width is widened to one pixel, to the left if possible: 10..10 becomes 9..10
    // and 0..0 becomes 0..1. This also keeps sW from being a zero divisor below.
    if (s.left == s.right) {
        if (s.left > 0) --s.left;
        else if (s.right < cx) ++s.right;
        else return TRUE;
    }
    if (s.top == s.bottom) {
        if (s.top > 0) --s.top;
        else if (s.bottom < cy) ++s.bottom;
        else return TRUE;
    }

    // Scaling is still worked out from the full target t; v only selects which part of it is
    // produced.
    RECTL v;
    v = t;
    if (!IntersectRects(&v, dc.rclPage)) return TRUE;
    if (clip && !IntersectRects(&v, *clip)) return TRUE;
    const LONG dW = t.right - t.left, dH = t.bottom - t.top, sW = s.right - s.left, sH = s.bottom - s.top;
    const LONG visW = v.right - v.left, visH = v.bottom - v.top;

    std::vector<LONG> colMap, rowMap;
    if (!BuildScaleMap(colMap, sW, dW, v.left - t.left, v.right - t.left, mirrorX) ||
        !BuildScaleMap(rowMap, sH, dH, v.top - t.top, v.bottom - t.top, mirrorY))
        return TRUE;
    // Source pixels whose share reaches into the visible window.
    auto cover = [](LONG S, LONG D, LONG a, LONG b) {
        return static_cast<LONG>((static_cast<long long>(b) * S + D - 1) / D - static_cast<long long>(a) * S / D);
    };
    // The smallest and largest entries are searched for because a mirrored map runs downwards.
    // Only this span of the source line is read and converted.
    const auto [colLo, colHi] = std::minmax_element(colMap.begin(), colMap.end());
    const auto [rowLo, rowHi] = std::minmax_element(rowMap.begin(), rowMap.end());
    const LONG colMin = *colLo, colSpan = *colHi - colMin + 1, rowMin = *rowLo, rowSpan = *rowHi - rowMin + 1;

    // Enlargements of 65536 times and reductions that would skip most of
    // the source are refused.
    if (dW / sW >= 65536 || dH / sH >= 65536) return FALSE;
    // Estimates the source pixels per output pixel from the visible part. A reduction by 15 both
    // ways gives 16 * 16 = 256 and is refused; by 14 it gives 225 and goes ahead.
    if ((dW < sW || dH < sH) &&
        (cover(sH, dH, v.top - t.top, v.bottom - t.top) / visH + 1) * (cover(sW, dW, v.left - t.left, v.right - t.left) / visW + 1) >= 256)
        return FALSE;

    const BOOL landscape = dc.bSheetLandscape;
    // On a landscape sheet a single page row becomes a single sheet column. As a plain copy it is
    // dithered as an upright row and drawn by DrawMonoColumn, not turned into many rows one dot
    // wide.
    const BOOL column = landscape && visH == 1 && rop3 == 0xCC && whole &&
                        !(dc.dwAppFlags & APPFLAG_ROTATE_THIN_BITMAPS);
    const BOOL turn = landscape && !column;
    const LONG H = dc.lOutputCy;
    // Output rows: upright the visible rows; turned the visible columns,
    // the rightmost first.
    const LONG outX = turn ? v.top : v.left;
    // Page column p lies on sheet row H - 1 - p. With H = 6600 and visible columns 100 to 299, the
    // output covers sheet rows 6300 to 6499, and column 299 comes first.
    const LONG outTop = turn ? H - v.right : v.top;
    const LONG outW = turn ? visH : visW;
    const LONG outRows = turn ? visW : visH;
    const std::vector<LONG>& inner = turn ? rowMap : colMap;
    const LONG innerMin = turn ? rowMin : colMin, innerSpan = turn ? rowSpan : colSpan;
    // Rows start on a byte boundary of the sheet, with k unused bits in front. For outX = 13 and
    // outW = 20, k is 5 and a row takes 4 bytes, leaving 7 unused bits at the end.
    const BYTE k = static_cast<BYTE>(outX & 7);
    const DWORD cbRow = (k + static_cast<DWORD>(outW) + 7) / 8;

    const BOOL smooth = mode == 0;
    GreyMap map;
    if (!BuildGreyMap(map, src->iBitmapFormat, xlate, dc.wBrightness256, dc.wContrast, smooth)) return FALSE;

    Work w;
    const DWORD pixelBytes = bpp <= 8 ? 1 : bpp / 8;
    w.pixels.resize(static_cast<size_t>(innerSpan) * pixelBytes);
    w.grey.resize(static_cast<size_t>(innerSpan));
    // One byte per output dot. The dots before k and past the width are never written again, so
    // they stay white for the dithering.
    w.line.assign(cbRow * 8, 255);
    w.out.assign(cbRow, 0);

    HALFTONE_ROW_CONTEXT ctx{};
    ctx.cbRow = cbRow;
    SetRowEdgeMasks(&ctx, k, cbRow * 8 - k - static_cast<DWORD>(outW));
    const BYTE* matrix = nullptr;
    DWORD matrixSize = 8;
    SHORT* errors = nullptr;
    if (smooth) {
        w.work.resize(cbRow * 8);
        w.tone.resize(256);
        for (int c = 0; c < 256; ++c) w.tone[c] = static_cast<BYTE>(c < 255 ? c + 1 : 255);
        ctx.pWeights = DiffusionWeights;
        ctx.pWorkRow = w.work.data();
        ctx.pToneTable = w.tone.data();
        const DWORD entries = cbRow * 8 + 2;
        // Upright bitmaps share the error row kept with the bands, so an image sent in strips
        // shows no seam: a continuing strip keeps the errors, any other starts from zero.
        // Landscape sheets, or a missing shared row, use a private row of zeros.
        if (!landscape) {
            const BOOL continues = ContinuesLastBitmap(*dc.bands, outX, outTop, outW, outRows);
            errors = dc.bands->CarryRow(entries);
            if (errors && !continues) std::fill(errors, errors + entries, SHORT{0});
        }
        if (!errors) {
            w.ownErrors.assign(entries, 0);
            errors = w.ownErrors.data();
        }
        ctx.pErrorRow = errors;
    } else if (dc.wResolution >= 600) {
        matrix = DitherMatrix600(mode, dc.bModelGroup1);
        matrixSize = 16;
    } else {
        matrix = mode == 2 ? DitherMatrixPattern2 : DitherMatrixPattern1;
    }
    // Reached with no matrix when the mode is neither 1 nor 2 at 600 dpi or more.
    if (!smooth && !matrix) return FALSE;

    const auto* scan0 = static_cast<const BYTE*>(src->pvScan0);
    const std::vector<LONG> runs = ScaleRuns(inner.data(), outW);
    // No source line has this index, so the first row is sure to be read.
    LONG converted = -1;
    // One output row: the source line (row or column) as grey, scaled,
    // placed at the bit offset and dithered into out.
    auto makeRow = [&](LONG i, LONG sheetRow, BYTE* out) {
        // Turned, output row 0 is the rightmost visible column, so colMap is walked from its end.
        const LONG outer = turn ? colMap[static_cast<size_t>(outRows - 1 - i)] : rowMap[static_cast<size_t>(i)];
        if (outer != converted) {
            // Turned, the line is source column `outer` read downwards from rowMin; upright, it is
            // source row `outer` read from colMin. The scan line offset is signed because lDelta
            // is negative for bottom-up bitmaps.
            const LONG sx = turn ? s.left + outer : s.left + colMin;
            const LONG sy = turn ? s.top + rowMin : s.top + outer;
            ReadSourceLine(w.pixels.data(), scan0 + static_cast<ptrdiff_t>(sy) * src->lDelta, bpp,
                           turn ? src->lDelta : 0, static_cast<DWORD>(innerSpan), static_cast<DWORD>(sx));
            ConvertLineToGrey(w.grey.data(), w.pixels.data(), static_cast<DWORD>(innerSpan), map);
            converted = outer;
            // The scaled line depends on the source line only: rows that
            // enlarge the same source line dither the same grey line.
            BYTE* line = w.line.data() + k;
            const BYTE* grey = w.grey.data();
            ScaleLine(line, grey, inner.data(), innerMin, outW, runs);
        }
        if (smooth) {
            // A random start among 25 places in the weights for every row, and the alternating
            // direction below, keep the error diffusion from forming regular trails.
            const DWORD start = (dc.resources->NextRandom() % 25) * HT_WEIGHTS_PER_BYTE;
            if (i % 2 == 0)
                DiffuseRowForward(out, w.line.data(), start, &ctx);
            else
                DiffuseRowBackward(out, w.line.data(), start, &ctx);
        } else {
            // Chosen by the sheet row, not the row within the bitmap, so the pattern runs on
            // across bitmaps and clip rectangles that touch. Row 35 of a 16-row matrix uses matrix
            // row 3, at offset 48.
            ctx.pMatrixRow = matrix + (static_cast<DWORD>(sheetRow) % matrixSize) * matrixSize;
            if (matrixSize == 16)
                DitherRowOrdered16(out, w.line.data(), &ctx);
            else
                DitherRowOrdered(out, w.line.data(), &ctx);
        }
    };

    if (column) {
        makeRow(0, v.top, w.out.data());
        return DrawMonoColumn(dc, w.out.data(), v.left, v.top, visW, k);
    }
    // Bitmaps narrower than 33 dots or of a single row go inline; the others become resources.
    const BOOL resource = !(outW < 33 || outRows == 1);
    RowEmitter emitter(dc, brush, rop3, k, outW, resource);
    // The emitter is given the byte boundary, not the first dot, since it skips the k bits itself.
    emitter.Begin(outX - k, outTop, outRows);
    // The rows must be made in order, since Smooth carries its errors from each to the next. Rows
    // the emitter drops are still dithered, which keeps the errors and directions in step.
    for (LONG i = 0; i < outRows; ++i) {
        BYTE* row = emitter.Next();
        if (!row) return FALSE;
        makeRow(i, outTop + i, row);
        if (!emitter.Commit() || dc.host->IsOutOfMemory()) return FALSE;
    }
    return TRUE;
}

// Settles the halftoning mode and splits the drawing by the clip. Indexed bitmaps without a colour
// table are refused before anything is recorded.
BOOL DrawColourBitmap(const DRAW_CONTEXT& ctx, const SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate,
                      const RECTL& target, const RECTL& source, RasterBrush& brush, BYTE rop3) {
    if (!src) return FALSE;
    const DWORD bpp = BitsOf(src->iBitmapFormat);
    if (bpp == 0 || (bpp <= 8 && (!xlate || !(xlate->flXlate & XO_TABLE)))) return FALSE;
    WORD mode = ctx.wHalftoning;
    if (mode == 0 && (ctx.dwAppFlags & APPFLAG_NO_SMOOTH_FOR_IMAGES)) mode = 1;
    std::vector<RECTL> rects;
    BOOL trivial = FALSE;
    if (!EnumClipRects(clip, rects, &trivial)) return FALSE;
    if (trivial) return DrawColourBitmapPart(ctx, src, xlate, target, source, nullptr, brush, rop3, mode, TRUE);
    if (clip->iDComplexity == DC_RECT)
        return DrawColourBitmapPart(ctx, src, xlate, target, source, &rects[0], brush, rop3, mode, TRUE);
    // Each rectangle is drawn as a bitmap of its own, and separate error diffusion would show at
    // their edges, so Smooth gives way to Pattern 1. Passing FALSE for `whole` also rules out the
    // single-column path.
    for (const RECTL& r : rects)
        if (!DrawColourBitmapPart(ctx, src, xlate, target, source, &r, brush, rop3, mode == 0 ? 1 : mode, FALSE))
            return FALSE;
    return TRUE;
}
