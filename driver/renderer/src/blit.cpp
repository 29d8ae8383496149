// Raster operations and blits. Every area fill and bitmap goes through
// RP_BITMAP1TO1, which clips to the band and evaluates the prepared ROP3 on
// whole bytes. The 256 operations are instantiated at build time, one row
// routine each; nothing is generated at run time.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "renderer_internal.h"

namespace {

// Bit (4P + 2S + D) of OP, for eight pixels at once.
template <unsigned OP>
inline BYTE Eval(BYTE p, BYTE s, BYTE d) {
    unsigned r = 0;
    const unsigned P = p, S = s, D = d, nP = ~P, nS = ~S, nD = ~D;
    if constexpr (OP & 0x01) r |= nP & nS & nD;
    if constexpr (OP & 0x02) r |= nP & nS & D;
    if constexpr (OP & 0x04) r |= nP & S & nD;
    if constexpr (OP & 0x08) r |= nP & S & D;
    if constexpr (OP & 0x10) r |= P & nS & nD;
    if constexpr (OP & 0x20) r |= P & nS & D;
    if constexpr (OP & 0x40) r |= P & S & nD;
    if constexpr (OP & 0x80) r |= P & S & D;
    return static_cast<BYTE>(r);
}

// One destination row, bytes j0 .. j1; pattern and source are indexed by
// the same byte numbers. m0 / m1 select the pixels of the edge bytes.
using RowFn = void (*)(BYTE* dst, const BYTE* pat, const BYTE* src, LONG j0, LONG j1, BYTE m0, BYTE m1);

template <unsigned OP>
void RowOp(BYTE* dst, const BYTE* pat, const BYTE* src, LONG j0, LONG j1, BYTE m0, BYTE m1) {
    if (j0 == j1) {
        const BYTE m = m0 & m1;
        dst[j0] = static_cast<BYTE>((dst[j0] & ~m) | (Eval<OP>(pat[j0], src[j0], dst[j0]) & m));
        return;
    }
    dst[j0] = static_cast<BYTE>((dst[j0] & ~m0) | (Eval<OP>(pat[j0], src[j0], dst[j0]) & m0));
    for (LONG j = j0 + 1; j < j1; ++j) dst[j] = Eval<OP>(pat[j], src[j], dst[j]);
    dst[j1] = static_cast<BYTE>((dst[j1] & ~m1) | (Eval<OP>(pat[j1], src[j1], dst[j1]) & m1));
}

template <size_t... I>
constexpr std::array<RowFn, 256> MakeRowTable(std::index_sequence<I...>) {
    return {&RowOp<I>...};
}

constexpr std::array<RowFn, 256> kRowOps = MakeRowTable(std::make_index_sequence<256>{});

bool UsesPattern(BYTE op) { return (op >> 4) != (op & 0x0F); }
bool UsesSource(BYTE op) { return ((op >> 2) & 0x33) != (op & 0x33); }

// Eight source bits starting at bit b of a row; bits outside the row are 0.
inline BYTE FetchBits(const BYTE* row, LONG stride, LONG b) {
    const LONG i = b >> 3;  // floor, also for negative b
    const int shift = static_cast<int>(b & 7);
    const unsigned hi = (i >= 0 && i < stride) ? row[i] : 0;
    if (shift == 0) return static_cast<BYTE>(hi);
    const unsigned lo = (i + 1 >= 0 && i + 1 < stride) ? row[i + 1] : 0;
    return static_cast<BYTE>((hi << shift) | (lo >> (8 - shift)));
}

// Bytes j0 .. j1 of the aligned row from source byte j + shift, as
// FetchBits at a whole-byte offset gives them: bytes outside the row are 0.
inline void CopyWholeBytes(BYTE* aligned, const BYTE* row, LONG stride, LONG j0, LONG j1, LONG shift) {
    const LONG from = std::max(j0, -shift), to = std::min(j1, stride - 1 - shift);
    if (from > to) {
        std::memset(aligned + j0, 0, static_cast<size_t>(j1 - j0 + 1));
        return;
    }
    if (from > j0) std::memset(aligned + j0, 0, static_cast<size_t>(from - j0));
    std::memcpy(aligned + from, row + from + shift, static_cast<size_t>(to - from + 1));
    if (to < j1) std::memset(aligned + to + 1, 0, static_cast<size_t>(j1 - to));
}

// Expanded pattern rows: row r byte j = pattern byte (r, j mod 4), so the
// row routines index pattern and band with the same byte number.
const BYTE* ExpandedPattern(const BYTE* pattern) {
    HRE_WORK_AREA* work = lpgREState->lpWork;
    if (!work->bPatternValid || pattern != lpgREState->abPattern) {
        for (DWORD r = 0; r < PATTERN_ROWS; ++r) {
            BYTE* row = work->pbPattern + r * work->cbRow;
            const BYTE* bytes = pattern + r * PATTERN_ROW_BYTES;
            DWORD j = 0;
            for (; j + PATTERN_ROW_BYTES <= work->cbRow; j += PATTERN_ROW_BYTES) std::memcpy(row + j, bytes, PATTERN_ROW_BYTES);
            for (; j < work->cbRow; ++j) row[j] = bytes[j & 3];
        }
        // Only the current pattern's expansion is kept between calls.
        work->bPatternValid = pattern == lpgREState->abPattern;
    }
    return work->pbPattern;
}

}  // namespace

BOOL RP_PrepareWorkArea(HRE_RENDER_STATE* state, DWORD bytesPerRow) {
    HRE_WORK_AREA* work = state->lpWork;
    const DWORD need = bytesPerRow + PATTERN_ROW_BYTES;
    if (work->cbRow >= need) return TRUE;
    auto* pattern = static_cast<BYTE*>(REAlloc(static_cast<size_t>(need) * PATTERN_ROWS));
    auto* source = static_cast<BYTE*>(REAlloc(need));
    if (!pattern || !source) {
        REFree(pattern);
        REFree(source);
        return FALSE;
    }
    REFree(work->pbPattern);
    REFree(work->pbSource);
    work->pbPattern = pattern;
    work->pbSource = source;
    work->cbRow = need;
    work->bPatternValid = FALSE;
    return TRUE;
}

void RP_PatternChanged() {
    if (lpgREState && lpgREState->lpWork) lpgREState->lpWork->bPatternValid = FALSE;
}

void RP_BITMAP1TO1(LONG k, LONG y, LONG x, LONG words, LONG rows, LONG width, const BYTE* source,
                   const BYTE* pattern, BYTE op) {
    // 32-bit clipping: every position a record can carry is handled.
    LONG left = x, right = x + width, top = y, bottom = y + rows;
    if (right <= 0 || bottom <= 0 || left >= PRT_Max_X || top >= PRT_Max_Y) return;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > PRT_Max_X) right = PRT_Max_X;
    if (bottom > PRT_Max_Y) bottom = PRT_Max_Y;
    if (right <= left || bottom <= top) return;

    // Without a source, the source counts as no ink.
    if (!source && UsesSource(op)) {
        const BYTE s0 = op & 0x33;
        op = static_cast<BYTE>(s0 | (s0 << 2));
    }
    const bool withSource = source && UsesSource(op);
    const bool withPattern = UsesPattern(op);
    HRE_WORK_AREA* work = lpgREState->lpWork;
    const BYTE* expanded = withPattern ? ExpandedPattern(pattern) : work->pbPattern;
    BYTE* aligned = work->pbSource;

    const LONG j0 = left >> 3, j1 = (right - 1) >> 3;
    const BYTE m0 = static_cast<BYTE>(0xFF >> (left & 7));
    const BYTE m1 = static_cast<BYTE>(0xFF << (7 - ((right - 1) & 7)));
    const LONG stride = words * 4;
    const RowFn fn = kRowOps[op];
    // Source bits that start on a byte boundary (a band's own background,
    // most glyphs and bitmaps) are copied whole.
    const bool byteAligned = ((k - x) & 7) == 0;
    for (LONG py = top; py < bottom; ++py) {
        BYTE* dst = PRT_FrameStart + static_cast<size_t>(py) * PRT_BytesPerScanLine;
        const BYTE* pat = expanded + ((static_cast<DWORD>(py) + uiRP_PatternPhase) & 31) * work->cbRow;
        if (withSource) {
            const BYTE* srow = source + static_cast<size_t>(py - y) * stride;
            if (byteAligned)
                CopyWholeBytes(aligned, srow, stride, j0, j1, (k - x) >> 3);
            else
                for (LONG j = j0; j <= j1; ++j) aligned[j] = FetchBits(srow, stride, k + 8 * j - x);
        }
        fn(dst, pat, aligned, j0, j1, m0, m1);
    }
}

DWORD RP_BITMAPV(LONG y, LONG x, LONG k, LONG n, const BYTE* bytes) {
    if (n <= 0) return 0;
    if (x >= 0 && x < PRT_Max_X) {
        const BYTE mask = static_cast<BYTE>(0x80 >> (x & 7));
        for (LONG j = 0; j < n; ++j) {
            const LONG py = y - j;
            if (py < 0 || py >= PRT_Max_Y) continue;
            const LONG b = k + j;
            BYTE& d = PRT_FrameStart[static_cast<size_t>(py) * PRT_BytesPerScanLine + (x >> 3)];
            if ((bytes[b >> 3] >> (7 - (b & 7))) & 1)
                d |= mask;
            else
                d &= static_cast<BYTE>(~mask);
        }
    }
    return static_cast<DWORD>((k + n + 7) / 8);
}
