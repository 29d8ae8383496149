// The row routines.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "halftone/halftone.h"

namespace {

// Brings the new bits of the row's first and last byte together with the
// old bits outside the row, which must survive.
void MergeEdges(BYTE* pOut, DWORD cbRow, BYTE oldFirst, BYTE oldLast, const HALFTONE_ROW_CONTEXT* c) {
    pOut[0] = static_cast<BYTE>((pOut[0] | c->bHeadFillMask) & (c->bHeadKeepMask | oldFirst));
    pOut[cbRow - 1] = static_cast<BYTE>((pOut[cbRow - 1] | c->bTailFillMask) & (c->bTailKeepMask | oldLast));
}

// A start offset inside the table on a whole output byte's quadruples.
DWORD WeightStart(DWORD startOffset) {
    return (startOffset % HT_WEIGHTS_BYTES) / HT_WEIGHTS_PER_BYTE * HT_WEIGHTS_PER_BYTE;
}

}  // namespace

void BuildGreyTables(BYTE* pTables, INT level) {
    level = std::clamp(level, 0, 256);
    BYTE* red = pTables;
    BYTE* green = pTables + HT_GREY_TABLE_SIZE;
    BYTE* blue = pTables + 2 * HT_GREY_TABLE_SIZE;
    for (int i = 0; i < 256; ++i) {
        const int a = std::clamp(i + 2 * level - 256, 0, 255);
        // The extra 1 keeps white at 255 (77 + 150 + 28).
        red[i] = static_cast<BYTE>(a * 30 / 100 + (a == 255 ? 1 : 0));
        green[i] = static_cast<BYTE>(a * 59 / 100);
        blue[i] = static_cast<BYTE>(a * 11 / 100);
    }
}

BOOL ConvertRowToGrey(BYTE* pGrey, const BYTE* pSource, const HALFTONE_ROW_CONTEXT* pContext) {
    DWORD step;
    if (pContext->cSourceBits == 24) {
        step = 3;
    } else if (pContext->cSourceBits == 32) {
        step = 4;
    } else {
        return FALSE;
    }
    for (DWORD x = 0; x < pContext->cPixels; ++x, pSource += step) {
        pGrey[x] = static_cast<BYTE>(pContext->pBlueGrey[pSource[0]] + pContext->pGreenGrey[pSource[1]] +
                                     pContext->pRedGrey[pSource[2]]);
    }
    return TRUE;
}

void SetRowEdgeMasks(HALFTONE_ROW_CONTEXT* pContext, DWORD headBits, DWORD tailBits) {
    // Counts above 7 protect the whole byte.
    const DWORD h = std::min<DWORD>(headBits, 8);
    const DWORD t = std::min<DWORD>(tailBits, 8);
    pContext->bHeadKeepMask = static_cast<BYTE>(0xFFu >> h);
    pContext->bTailKeepMask = static_cast<BYTE>((0xFFu << t) & 0xFF);
    pContext->bHeadFillMask = static_cast<BYTE>(~pContext->bHeadKeepMask);
    pContext->bTailFillMask = static_cast<BYTE>(~pContext->bTailKeepMask);
}

void DitherRowOrdered(BYTE* pOut, const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* pContext) {
    const DWORD n = pContext->cbRow;
    if (n == 0) return;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    const BYTE* thresholds = pContext->pMatrixRow;
    for (DWORD i = 0; i < n; ++i, pGrey += 8) {
        BYTE bits = 0;
        for (DWORD x = 0; x < 8; ++x) bits = static_cast<BYTE>((bits << 1) | (pGrey[x] < thresholds[x] ? 1 : 0));
        pOut[i] = bits;
    }
    MergeEdges(pOut, n, oldFirst, oldLast, pContext);
}

void DitherRowOrdered16(BYTE* pOut, const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* pContext) {
    const DWORD n = pContext->cbRow;
    if (n == 0) return;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    for (DWORD i = 0; i < n; ++i, pGrey += 8) {
        const BYTE* thresholds = pContext->pMatrixRow + (i & 1) * 8;
        BYTE bits = 0;
        for (DWORD x = 0; x < 8; ++x) bits = static_cast<BYTE>((bits << 1) | (pGrey[x] < thresholds[x] ? 1 : 0));
        pOut[i] = bits;
    }
    MergeEdges(pOut, n, oldFirst, oldLast, pContext);
}

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Pixels per pass through the weight table (25 output bytes).
constexpr long kChunk = HT_WEIGHTS_BYTES / 4;

// Both passes. Pixels are numbered m in the order the pass takes them;
// pixel m sits at error entry m forward and 8n - 1 - m backward, and in
// that order both passes send w0 to m - 1, w2 to m and w1 to m + 1.
//
// The row goes in chunks of one pass through the table, so every chunk
// takes the same quadruples. In each chunk a serial loop runs the carry
// from pixel to pixel, the one step that cannot run in parallel: the next
// pixel's value is (e x w3 + 7 - (unmarked ? 255 x w3 : 0) + 16 x its
// work) >> 4, its work plus the rounded share of f, so the chain is one
// multiply, one add and one shift. It reads each work value from the
// error row above before anything overwrites it. Loops free of
// dependencies from pixel to pixel then pack the marks into bytes and sum
// the three shares every entry gets. An entry is final only once the pixel after it is taken, so
// each chunk writes the entries from the one before it to its last but one.
//
// Lane is the type that loop computes in. With w3 at most 16 the carry
// never grows: e stays within -127 to 382, f within -127 to 127 and every
// f x w within 16 bits, so 16-bit lanes give the exact sums (eight to a
// vector register). Other tables take int.
template <bool kForward, typename Lane>
void DiffuseRow(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* c) {
    const DWORD n = c->cbRow;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    const long pixels = 8L * n;
    SHORT* const error = c->pErrorRow + 1;  // error[-1] and error[8n] are the guards
    auto entry = [pixels](long m) { return kForward ? m : pixels - 1 - m; };

    // 16 x work + 7 = the clamp of 16 x tone + 7 + 16 x error to 7-4087.
    // Black and white pushed far outside that, so that the one clamp gives
    // them their fixed work values whatever error lies above them.
    int tone16[256];
    for (int g = 0; g < 256; ++g) tone16[g] = 16 * c->pToneTable[g] + 7;
    tone16[0] = -(1 << 24);
    tone16[255] = 1 << 24;
    auto value = [&](long m) {
        const long at = entry(m);
        return std::clamp(tone16[pGrey[at]] + 16 * error[at], 7, 16 * 255 + 7);
    };

    // The quadruples of one chunk, from two pixels before its start.
    Lane w0[kChunk + 2], w1[kChunk + 2], w2[kChunk + 2];
    int w3[kChunk + 2], w3x255[kChunk + 2];
    const long first = static_cast<long>(WeightStart(startOffset) / 4);
    for (long j = 0; j < kChunk + 2; ++j) {
        const BYTE* q = c->pWeights + 4 * ((first + j - 2 + kChunk) % kChunk);
        w0[j] = q[0], w1[j] = q[1], w2[j] = q[2], w3[j] = q[3], w3x255[j] = 255 * q[3];
    }

    // f of the chunk's pixels from two before its start (a pixel before the
    // row gives 0, and a share of 0 is 0); then the new entries.
    Lane f[kChunk + 2] = {0, 0};
    Lane sums[kChunk];
    // The sum before the shift fits the lane too, so it is taken there.
    auto share = [](Lane f, Lane w) { return static_cast<Lane>(static_cast<Lane>(f * w + 7) >> 4); };
    int e = value(0) >> 4;  // the first pixel: its work, no carry
    BYTE marks[kChunk];
    // The pixels of one output byte from chunk position j; only the row's
    // last byte has a pixel with nothing ahead of it.
    auto byte = [&](long base, long j, bool lastByte) {
        for (long x = j; x < j + 8; ++x) {
            const int ahead = !lastByte || base + x + 1 < pixels ? value(base + x + 1) : 7;
            const int aheadUnmarked = ahead - w3x255[x + 2];
            f[x + 2] = static_cast<Lane>(e);
            e = (e * w3[x + 2] + (e < 128 ? ahead : aheadUnmarked)) >> 4;
        }
    };
    for (long base = 0; base < pixels; base += kChunk) {
        const long count = std::min(kChunk, pixels - base);
        const bool lastChunk = base + count == pixels;
        const long plain = lastChunk ? count - 8 : count;
        for (long j = 0; j < plain; j += 8) byte(base, j, false);
        if (lastChunk) byte(base, plain, true);
        for (long j = 0; j < count; ++j) {
            const bool marked = f[j + 2] < 128;
            marks[j] = marked;
            f[j + 2] = static_cast<Lane>(f[j + 2] - (marked ? 0 : 255));
        }
        // Eight marks (bytes of 0 or 1) to the bits of an output byte with
        // one multiply: the first pixel taken becomes bit 7 forward, bit 0
        // backward.
        for (long j = 0; j < count; j += 8) {
            uint64_t eight;
            std::memcpy(&eight, marks + j, sizeof eight);
            const long at = (base + j) / 8;
            constexpr uint64_t spread = kForward == kLittleEndian ? 0x8040201008040201u : 0x0102040810204080u;
            pOut[kForward ? at : n - 1 - at] = static_cast<BYTE>((eight * spread) >> 56);
        }
        // Entries base - 1 to base + count - 2.
        for (long j = 0; j < count; ++j)
            sums[j] = static_cast<Lane>(share(f[j], w1[j]) + share(f[j + 1], w2[j + 1]) + share(f[j + 2], w0[j + 2]));
        if (base == 0) {
            error[entry(-1)] = static_cast<SHORT>(error[entry(-1)] + sums[0]);  // the guard collects
        } else {
            error[entry(base - 1)] = static_cast<SHORT>(sums[0]);
        }
        SHORT* const to = error + entry(base);  // entries base to base + count - 2
        for (long j = 1; j < count; ++j) to[kForward ? j - 1 : 1 - j] = static_cast<SHORT>(sums[j]);
        if (lastChunk) {
            // The last pixel's entry and the guard past it.
            error[entry(pixels - 1)] =
                static_cast<SHORT>(share(f[count], w1[count]) + share(f[count + 1], w2[count + 1]));
            error[entry(pixels)] = static_cast<SHORT>(error[entry(pixels)] + share(f[count + 1], w1[count + 1]));
        } else {
            f[0] = f[count], f[1] = f[count + 1];
        }
    }
    MergeEdges(pOut, n, oldFirst, oldLast, c);
}

template <bool kForward>
void Diffuse(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* c) {
    if (c->cbRow == 0) return;
    bool small = true;
    for (DWORD i = 3; i < HT_WEIGHTS_BYTES; i += 4) small &= c->pWeights[i] <= 16;
    if (small)
        DiffuseRow<kForward, int16_t>(pOut, pGrey, startOffset, c);
    else
        DiffuseRow<kForward, int>(pOut, pGrey, startOffset, c);
}

}  // namespace

void DiffuseRowForward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<true>(pOut, pGrey, startOffset, pContext);
}

void DiffuseRowBackward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<false>(pOut, pGrey, startOffset, pContext);
}
