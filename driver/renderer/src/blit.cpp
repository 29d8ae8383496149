// Raster operations and blits. Every area fill and bitmap goes through
// RP_BITMAP1TO1, which clips to the band and evaluates the prepared ROP3 on
// whole bytes. The 256 operations are instantiated at build time, one row
// routine each; nothing is generated at run time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "renderer_internal.h"

namespace {

// Bit (4P + 2S + D) of OP, for eight pixels at once. The table is split
// on P, then S, then D at compile time, so each operation comes down to
// the few terms it depends on (0xF0 is the pattern itself, 0xCC the source).
template <unsigned BITS2, typename T>
inline T EvalD(T d) {
    if constexpr (BITS2 == 0) return 0;
    else if constexpr (BITS2 == 3) return static_cast<T>(~T{0});
    else if constexpr (BITS2 == 2) return d;
    else return static_cast<T>(~d);
}

template <unsigned BITS4, typename T>
inline T EvalSD(T s, T d) {
    constexpr unsigned s0 = BITS4 & 3, s1 = (BITS4 >> 2) & 3;
    if constexpr (s0 == s1) return EvalD<s0>(d);
    else return static_cast<T>((s & EvalD<s1>(d)) | (~s & EvalD<s0>(d)));
}

template <unsigned OP, typename T>
inline T EvalWord(T p, T s, T d) {
    constexpr unsigned p0 = OP & 0x0F, p1 = OP >> 4;
    if constexpr (p0 == p1) return EvalSD<p0>(s, d);
    else return static_cast<T>((p & EvalSD<p1>(s, d)) | (~p & EvalSD<p0>(s, d)));
}

template <unsigned OP>
inline BYTE Eval(BYTE p, BYTE s, BYTE d) {
    return static_cast<BYTE>(EvalWord<OP, unsigned>(p, s, d));
}

// One destination row: bytes 0 .. last of dst, pat and src (each already
// at the row's first byte; they never overlap). m0 / m1 select the pixels
// of the first and last byte.
using RowFn = void (*)(BYTE* dst, const BYTE* pat, const BYTE* src, LONG last, BYTE m0, BYTE m1);

template <unsigned OP>
void RowOp(BYTE* __restrict dst, const BYTE* __restrict pat, const BYTE* __restrict src, LONG last, BYTE m0,
           BYTE m1) {
    if (last == 0) {
        const BYTE m = m0 & m1;
        dst[0] = static_cast<BYTE>((dst[0] & ~m) | (Eval<OP>(pat[0], src[0], dst[0]) & m));
        return;
    }
    dst[0] = static_cast<BYTE>((dst[0] & ~m0) | (Eval<OP>(pat[0], src[0], dst[0]) & m0));
    for (LONG j = 1; j < last; ++j) dst[j] = Eval<OP>(pat[j], src[j], dst[j]);
    dst[last] = static_cast<BYTE>((dst[last] & ~m1) | (Eval<OP>(pat[last], src[last], dst[last]) & m1));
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

// Bytes j0 .. j1 of aligned rows, byte j = FetchBits(row, stride,
// offset + 8 j) for an offset that is no whole byte. Where each byte's two
// source bytes lie is the same for every row of a blit, so it is worked
// out once: the bytes whose two source bytes both lie in the row are read
// without checks, the few at the row's ends with them.
class ShiftedFetch {
public:
    ShiftedFetch(LONG stride, LONG j0, LONG j1, LONG offset)
        : stride_(stride), j0_(j0), j1_(j1), offset_(offset), q_(offset >> 3), shift_(static_cast<int>(offset & 7)) {
        from_ = std::max(j0, -q_);  // floor division above, also for a negative offset
        to_ = std::min(j1, stride - 2 - q_);
        if (from_ > j1 + 1) from_ = j1 + 1;
    }
    void Row(BYTE* aligned, const BYTE* row) const {
        LONG j = j0_;
        for (; j < from_; ++j) aligned[j] = FetchBits(row, stride_, offset_ + 8 * j);
        const BYTE* in = row + q_;
        for (; j <= to_; ++j)
            aligned[j] = static_cast<BYTE>((static_cast<unsigned>(in[j]) << shift_) | (in[j + 1] >> (8 - shift_)));
        for (; j <= j1_; ++j) aligned[j] = FetchBits(row, stride_, offset_ + 8 * j);
    }

private:
    LONG stride_, j0_, j1_, offset_, q_;
    int shift_;
    LONG from_, to_;
};

// Expanded pattern rows: row r byte j = pattern byte (r, j mod 4), so the
// row routines index pattern and band with the same byte number. A row is
// filled only over the bytes blits have needed since the pattern changed
// (bytes alFirst .. alLast): a band full of small fills in turning greys
// would otherwise expand every row across the band at each change.
void ForgetExpansion(HRE_WORK_AREA* work) {
    for (DWORD r = 0; r < PATTERN_ROWS; ++r) work->alFirst[r] = 0, work->alLast[r] = -1;
}

// A blit's pattern: the kept rows serve while it is the current pattern
// and unchanged; otherwise they start empty.
void UsePattern(HRE_WORK_AREA* work, const BYTE* pattern) {
    if (work->bPatternValid && pattern == lpgREState->abPattern) return;
    ForgetExpansion(work);
    // Only the current pattern's expansion is kept between calls.
    work->bPatternValid = pattern == lpgREState->abPattern;
}

// Row r of the expanded pattern, holding at least bytes j0 .. j1.
inline const BYTE* PatternRow(HRE_WORK_AREA* work, const BYTE* pattern, DWORD r, LONG j0, LONG j1) {
    BYTE* row = work->pbPattern + r * work->cbRow;
    LONG& first = work->alFirst[r];
    LONG& last = work->alLast[r];
    if (j0 >= first && j1 <= last) return row;
    const BYTE* bytes = pattern + r * PATTERN_ROW_BYTES;
    static_assert(PATTERN_ROW_BYTES == 4);
    // The row's four bytes whole, from the multiple of four at or below
    // from: what this writes past to is the pattern as well, and lies in
    // the row (which has four bytes beyond the band's).
    auto fill = [&](LONG from, LONG to) {
        for (LONG j = from & ~LONG{3}; j <= to; j += 4) std::memcpy(row + j, bytes, 4);
    };
    if (first > last) {
        fill(j0, j1);
        first = j0, last = j1;
        return row;
    }
    if (j0 < first) fill(j0, first - 1), first = j0;
    if (j1 > last) fill(last + 1, j1), last = j1;
    return row;
}

// Blits whose drawn bytes fit one 64-bit word (glyphs are most of them):
// each row is one word of source bits shifted into place, one of pattern
// and one of the band, combined whole. The first band byte is bit 63.
struct NarrowBlit {
    BYTE* dst;          // first drawn band byte of the first row
    const BYTE* src;    // the first row's source bytes, or null
    const BYTE* srcEnd; // the end of the source rows
    uint64_t keep;      // the bits of bytes lo .. hi, loaded with lo on top
    LONG stride;        // source bytes a row
    LONG lo, hi;        // source bytes read, within the row
    int at;             // bit of byte lo once shifted into place, from bit 63
    uint64_t mask;      // band bits drawn
    const BYTE* pattern;
    DWORD patternRow;   // pattern row of the first row
    int turn;           // first band byte's column in the pattern, in bits
    LONG rows;
};

inline uint64_t LoadBE64(const BYTE* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline void StoreBE64(BYTE* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Rows [from, to) of a narrow blit. kWhole: each row's eight bytes from lo
// lie within what may be read; kRight: the source word moves right (at >= 0).
template <unsigned OP, bool kWhole, bool kRight>
void NarrowRowRange(const NarrowBlit& blit, LONG from, LONG to) {
    constexpr bool kPattern = (OP >> 4) != (OP & 0x0F);
    constexpr bool kSource = ((OP >> 2) & 0x33) != (OP & 0x33);
    // In locals: the band stores below could, for all the compiler knows,
    // change the blit's fields or the band's pitch.
    const NarrowBlit b = blit;
    const size_t pitch = PRT_BytesPerScanLine;
    BYTE* dst = b.dst + static_cast<size_t>(from) * pitch;
    const BYTE* srow = kSource ? b.src + static_cast<ptrdiff_t>(from) * b.stride : nullptr;
    const int at = kRight ? b.at : -b.at;
    // Bytes lo .. hi of a row with byte lo on top; eight at once while they
    // lie within what may be read (the bytes past hi are masked off).
    auto load = [&b](const BYTE* row) {
        if constexpr (kWhole) {
            return LoadBE64(row + b.lo);
        } else {
            uint64_t w = 0;
            for (LONG i = b.lo; i <= b.hi; ++i) w |= static_cast<uint64_t>(row[i]) << (56 - 8 * (i - b.lo));
            return w;
        }
    };
    if constexpr (OP == 0xEE) {
        // Source OR band, text's operation: the drawn source bits are ORed
        // into the band bytes as they lie in memory, with one mask for the
        // source bytes read and the band bits drawn.
        const uint64_t m = b.mask & (kRight ? b.keep >> at : b.keep << at);
        for (LONG r = from; r < to; ++r, dst += pitch, srow += b.stride) {
            const uint64_t w = load(srow);
            uint64_t v;
            std::memcpy(&v, dst, sizeof v);
            v |= __builtin_bswap64((kRight ? w >> at : w << at) & m);
            std::memcpy(dst, &v, sizeof v);
        }
        return;
    }
    DWORD pr = (b.patternRow + static_cast<DWORD>(from)) & static_cast<DWORD>(PATTERN_ROWS - 1);
    for (LONG r = from; r < to; ++r, dst += pitch) {
        uint64_t s = 0, p = 0;
        if constexpr (kSource) {
            // Byte lo at bit 63 - at; a negative at drops bits left of the drawn bytes.
            const uint64_t w = load(srow) & b.keep;
            s = kRight ? w >> at : w << at;
            srow += b.stride;
        }
        if constexpr (kPattern) {
            uint32_t q;
            std::memcpy(&q, b.pattern + pr * PATTERN_ROW_BYTES, sizeof q);
            q = __builtin_bswap32(q);
            if (b.turn) q = (q << b.turn) | (q >> (32 - b.turn));
            p = (static_cast<uint64_t>(q) << 32) | q;
            pr = (pr + 1) & static_cast<DWORD>(PATTERN_ROWS - 1);
        }
        const uint64_t d = LoadBE64(dst);
        StoreBE64(dst, (d & ~b.mask) | (EvalWord<OP, uint64_t>(p, s, d) & b.mask));
    }
}

template <unsigned OP>
void NarrowRows(const NarrowBlit& b) {
    constexpr bool kSource = ((OP >> 2) & 0x33) != (OP & 0x33);
    // The rows read eight bytes at once come first: only the last few rows
    // of a source can reach past what may be read from byte lo. Each part
    // runs without asking again per row.
    LONG whole = b.rows;
    if constexpr (kSource) {
        const ptrdiff_t room = b.srcEnd - (b.src + b.lo + 8);  // of the first row
        if (room < 0)
            whole = 0;
        else if (b.stride > 0 && room < static_cast<ptrdiff_t>(b.rows - 1) * b.stride)
            whole = static_cast<LONG>(room / b.stride + 1);
    }
    if (b.at >= 0) {
        NarrowRowRange<OP, true, true>(b, 0, whole);
        NarrowRowRange<OP, false, true>(b, whole, b.rows);
    } else {
        NarrowRowRange<OP, true, false>(b, 0, whole);
        NarrowRowRange<OP, false, false>(b, whole, b.rows);
    }
}

// Source OR band (text's operation) for blits up to four band words wide,
// glyphs too wide for one: each band word of a row ORs in the 64 source
// bits under it, read as an unaligned word and the byte after it, shifted
// into place. a and e: the first and last band bit drawn, counted from the
// top of the first word; b0: the source bit under that word's first bit.
// FALSE, having drawn nothing, when the words would reach past the band's
// row or a source row's reads past what may be read.
bool WideOrRows(BYTE* dst, size_t room, const BYTE* srow, LONG stride, LONG rows, LONG b0, LONG a, LONG e,
                const BYTE* readable) {
    const LONG words = e / 64 + 1;
    if (words > 4 || static_cast<size_t>(8 * words) > room || rows <= 0) return false;
    const LONG lastStart = b0 + 64 * (words - 1);
    const LONG reach = lastStart >= 0 ? (lastStart >> 3) + 9 : 8;  // bytes read from a row's start
    const BYTE* lastRow = srow + static_cast<ptrdiff_t>(rows - 1) * stride;
    if (!readable || !std::less_equal<>()(lastRow + reach, readable)) return false;
    uint64_t mask[4];
    LONG at[4];
    int shift[4];
    for (LONG c = 0; c < words; ++c) {
        const LONG lo = std::max<LONG>(a - 64 * c, 0), hi = std::min<LONG>(e - 64 * c, 63);
        mask[c] = (~uint64_t{0} >> lo) & (~uint64_t{0} << (63 - hi));
        const LONG sb = b0 + 64 * c;  // negative only for the first word, by less than a byte
        at[c] = sb >= 0 ? sb >> 3 : 0;
        shift[c] = static_cast<int>(sb >= 0 ? sb & 7 : sb);
    }
    const size_t pitch = PRT_BytesPerScanLine;
    for (LONG r = 0; r < rows; ++r, dst += pitch, srow += stride) {
        for (LONG c = 0; c < words; ++c) {
            const BYTE* in = srow + at[c];
            const int sh = shift[c];
            // Bits before the row's first are never drawn: a word starting
            // there moves right instead.
            const uint64_t w = sh >= 0 ? (LoadBE64(in) << sh) | (in[8] >> (8 - sh)) : LoadBE64(in) >> -sh;
            uint64_t v;
            std::memcpy(&v, dst + 8 * c, sizeof v);
            v |= __builtin_bswap64(w & mask[c]);
            std::memcpy(dst + 8 * c, &v, sizeof v);
        }
    }
    return true;
}

// Source OR band, text's operation, for a blit whose band bytes and the
// source bytes under them each fit a word (most glyphs), straight from
// the clipped blit without the general blit's set-up: each row's source
// word shifted into place and ORed into the band word as it lies. FALSE
// when the blit is not such a one; then nothing is drawn.
bool NarrowOrBlit(LONG k, LONG y, LONG x, LONG stride, LONG rows, LONG left, LONG right, LONG top, LONG bottom,
                  const BYTE* source, const BYTE* readable) {
    const LONG j0 = left >> 3, last = ((right - 1) >> 3) - j0;
    const size_t pitch = PRT_BytesPerScanLine;
    if (last >= 8 || static_cast<size_t>(j0) + 8 > pitch) return false;
    const LONG b0 = (k - x) + 8 * j0;  // source bit under the first band byte's first pixel
    const LONG qa = b0 >> 3, qb = (b0 + 8 * last + 7) >> 3;
    if (qb - qa >= 8) return false;
    const LONG lo = std::max<LONG>(qa, 0), hi = std::min<LONG>(qb, stride - 1);
    if (hi < lo) return true;  // no source byte under the drawn bits: ORing nothing
    // Byte lo lands at bit 63 - at: right by at, or left by -at.
    const int at = static_cast<int>(8 * lo - b0), right1 = at > 0 ? at : 0, left1 = at < 0 ? -at : 0;
    const uint64_t keep = ~uint64_t{0} << (64 - 8 * (hi - lo + 1));
    const uint64_t m = (~uint64_t{0} >> (left & 7)) & (~uint64_t{0} << (63 - (8 * last + ((right - 1) & 7)))) &
                       ((keep >> right1) << left1);
    const BYTE* srow = source + static_cast<ptrdiff_t>(top - y) * stride + lo;
    BYTE* dst = PRT_FrameStart + static_cast<size_t>(top) * pitch + j0;
    const LONG n = bottom - top;
    // Rows whose eight bytes from lo lie in what may be read come first.
    const BYTE* rowsEnd = source + static_cast<size_t>(rows) * stride;
    const ptrdiff_t room = (std::greater<>()(readable, rowsEnd) ? readable : rowsEnd) - (srow + 8);
    LONG whole = n;
    if (room < 0)
        whole = 0;
    else if (stride > 0 && room < static_cast<ptrdiff_t>(n - 1) * stride)
        whole = static_cast<LONG>(room / stride + 1);
    auto put = [&](uint64_t w) {
        uint64_t v;
        std::memcpy(&v, dst, sizeof v);
        v |= __builtin_bswap64(((w >> right1) << left1) & m);
        std::memcpy(dst, &v, sizeof v);
    };
    LONG r = 0;
    for (; r < whole; ++r, srow += stride, dst += pitch) put(LoadBE64(srow));
    for (; r < n; ++r, srow += stride, dst += pitch) {
        uint64_t w = 0;
        for (LONG i = 0; i <= hi - lo; ++i) w |= static_cast<uint64_t>(srow[i]) << (56 - 8 * i);
        put(w);
    }
    return true;
}

using NarrowFn = void (*)(const NarrowBlit&);

template <size_t... I>
constexpr std::array<NarrowFn, 256> MakeNarrowTable(std::index_sequence<I...>) {
    return {&NarrowRows<I>...};
}

constexpr std::array<NarrowFn, 256> kNarrowOps = MakeNarrowTable(std::make_index_sequence<256>{});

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
    work->bSolidKnown = FALSE;
    ForgetExpansion(work);
    return TRUE;
}

void RP_PatternChanged() {
    if (lpgREState && lpgREState->lpWork) lpgREState->lpWork->bPatternValid = lpgREState->lpWork->bSolidKnown = FALSE;
}

void RP_BITMAP1TO1(LONG k, LONG y, LONG x, LONG words, LONG rows, LONG width, const BYTE* source,
                   const BYTE* pattern, BYTE op, const BYTE* readable) {
    // 32-bit clipping: every position a record can carry is handled.
    LONG left = x, right = x + width, top = y, bottom = y + rows;
    if (right <= 0 || bottom <= 0 || left >= PRT_Max_X || top >= PRT_Max_Y) return;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > PRT_Max_X) right = PRT_Max_X;
    if (bottom > PRT_Max_Y) bottom = PRT_Max_Y;
    if (right <= left || bottom <= top) return;

    if (op == 0xEE && source &&
        NarrowOrBlit(k, y, x, words * 4, rows, left, right, top, bottom, source, readable))
        return;
    // Without a source, the source counts as no ink.
    if (!source && UsesSource(op)) {
        const BYTE s0 = op & 0x33;
        op = static_cast<BYTE>(s0 | (s0 << 2));
    }
    const bool withSource = source && UsesSource(op);
    const bool withPattern = UsesPattern(op);
    HRE_WORK_AREA* work = lpgREState->lpWork;
    if (withPattern) UsePattern(work, pattern);
    BYTE* aligned = work->pbSource;

    const LONG j0 = left >> 3, j1 = (right - 1) >> 3;
    const BYTE m0 = static_cast<BYTE>(0xFF >> (left & 7));
    const BYTE m1 = static_cast<BYTE>(0xFF << (7 - ((right - 1) & 7)));
    const LONG stride = words * 4;
    const RowFn fn = kRowOps[op];
    const LONG last = j1 - j0;
    if (last < 8 && static_cast<DWORD>(j0) + 8 <= PRT_BytesPerScanLine) {
        const LONG b0 = (k - x) + 8 * j0;  // source bit under the first band byte's first pixel
        const LONG qa = b0 >> 3, qb = (b0 + 8 * (last + 1) - 1) >> 3;
        if (!withSource || qb - qa < 8) {
            NarrowBlit b{};
            b.dst = PRT_FrameStart + static_cast<size_t>(top) * PRT_BytesPerScanLine + j0;
            if (withSource) {
                b.stride = words * 4;
                b.src = source + static_cast<size_t>(top - y) * b.stride;
                b.lo = std::max<LONG>(qa, 0);
                b.hi = std::min<LONG>(qb, b.stride - 1);
                const BYTE* rowsEnd = source + static_cast<size_t>(rows) * b.stride;
                b.srcEnd = std::greater<>()(readable, rowsEnd) ? readable : rowsEnd;
                if (b.hi < b.lo) {
                    b.lo = 0, b.hi = -1, b.at = 0, b.keep = 0;
                } else {
                    b.at = static_cast<int>(8 * b.lo - b0);
                    b.keep = ~uint64_t{0} << (64 - 8 * (b.hi - b.lo + 1));
                }
            }
            // Band bits of the first to the last pixel, the first byte's first pixel on top.
            b.mask = (~uint64_t{0} >> (left & 7)) & (~uint64_t{0} << (63 - (8 * last + ((right - 1) & 7))));
            b.pattern = pattern;
            b.patternRow = (static_cast<DWORD>(top) + uiRP_PatternPhase) & static_cast<DWORD>(PATTERN_ROWS - 1);
            b.turn = 8 * static_cast<int>(j0 & 3);
            b.rows = bottom - top;
            kNarrowOps[op](b);
            return;
        }
    }
    if (op == 0xEE && withSource) {
        BYTE* first = PRT_FrameStart + static_cast<size_t>(top) * PRT_BytesPerScanLine + j0;
        const LONG e = 8 * last + ((right - 1) & 7);
        if (WideOrRows(first, PRT_BytesPerScanLine - static_cast<size_t>(j0), source + static_cast<size_t>(top - y) * stride,
                       stride, bottom - top, (k - x) + 8 * j0, left & 7, e, readable))
            return;
    }
    const DWORD cbPattern = work->cbRow;
    // Source bits that start on a byte boundary (a band's own background,
    // most glyphs and bitmaps) are read in place when the row covers the
    // bytes drawn, else copied whole.
    const bool byteAligned = ((k - x) & 7) == 0;
    const LONG shift = (k - x) >> 3;
    const bool inPlace = byteAligned && j0 + shift >= 0 && j1 + shift < stride;
    const ShiftedFetch shifted(stride, j0, j1, k - x);
    BYTE* dst = PRT_FrameStart + static_cast<size_t>(top) * PRT_BytesPerScanLine + j0;
    for (LONG py = top; py < bottom; ++py, dst += PRT_BytesPerScanLine) {
        const DWORD patternRow = (static_cast<DWORD>(py) + uiRP_PatternPhase) & 31;
        const BYTE* pat = (withPattern ? PatternRow(work, pattern, patternRow, j0, j1)
                                       : work->pbPattern + patternRow * cbPattern) + j0;
        const BYTE* src = aligned + j0;
        if (withSource) {
            const BYTE* srow = source + static_cast<size_t>(py - y) * stride;
            if (inPlace)
                src = srow + (j0 + shift);
            else if (byteAligned)
                CopyWholeBytes(aligned, srow, stride, j0, j1, shift);
            else
                shifted.Row(aligned, srow);
        }
        fn(dst, pat, src, last, m0, m1);
    }
}

void RP_FillSpan(LONG x, LONG y, LONG width) {
    // RP_BITMAP1TO1 for one row of the current pattern without a source,
    // without its set-up for sources and many rows: spans are most of
    // what filled lines and polygons draw.
    if (y < 0 || y >= PRT_Max_Y) return;
    const LONG left = std::max<LONG>(x, 0), right = std::min<LONG>(x + width, PRT_Max_X);
    if (right <= left) return;
    BYTE op = ubRP_Rop;
    if (UsesSource(op)) {
        const BYTE s0 = op & 0x33;
        op = static_cast<BYTE>(s0 | (s0 << 2));
    }
    HRE_WORK_AREA* work = lpgREState->lpWork;
    const LONG j0 = left >> 3, j1 = (right - 1) >> 3;
    const DWORD patternRow = (static_cast<DWORD>(y) + uiRP_PatternPhase) & 31;
    const BYTE* pat;
    if (UsesPattern(op)) {
        UsePattern(work, lpgREState->abPattern);
        pat = PatternRow(work, lpgREState->abPattern, patternRow, j0, j1);
    } else {
        pat = work->pbPattern + patternRow * work->cbRow;
    }
    BYTE* dst = PRT_FrameStart + static_cast<size_t>(y) * PRT_BytesPerScanLine + j0;
    kRowOps[op](dst, pat + j0, work->pbSource + j0, j1 - j0, static_cast<BYTE>(0xFF >> (left & 7)),
                static_cast<BYTE>(0xFF << (7 - ((right - 1) & 7))));
}

void RP_BeginSpans(RP_SPAN_FILL* fill) {
    // What RP_FillSpan works out for every span.
    BYTE op = ubRP_Rop;
    if (UsesSource(op)) {
        const BYTE s0 = op & 0x33;
        op = static_cast<BYTE>(s0 | (s0 << 2));
    }
    HRE_WORK_AREA* work = lpgREState->lpWork;
    fill->pbFrame = PRT_FrameStart;
    fill->cbStride = PRT_BytesPerScanLine;
    fill->lMaxX = PRT_Max_X;
    fill->lMaxY = PRT_Max_Y;
    fill->uiPhase = uiRP_PatternPhase;
    fill->fn = kRowOps[op];
    fill->work = work;
    fill->pbPattern = nullptr;
    fill->bSolid = false;
    fill->bSolidByte = 0;
    if (UsesPattern(op)) {
        UsePattern(work, lpgREState->abPattern);
        fill->pbPattern = lpgREState->abPattern;
        if (op == 0xF0) {
            if (!work->bSolidKnown) {
                const BYTE* p = lpgREState->abPattern;
                work->bSolid = std::all_of(p, p + PATTERN_BYTES, [&](BYTE b) { return b == p[0]; });
                work->bSolidByte = p[0];
                work->bSolidKnown = TRUE;
            }
            fill->bSolid = work->bSolid;
            fill->bSolidByte = work->bSolidByte;
        }
    }
}

const BYTE* RP_SPAN_FILL::RP_ExpandPatternRow(HRE_WORK_AREA* work, const BYTE* pattern, DWORD row, LONG j0,
                                              LONG j1) {
    return PatternRow(work, pattern, row, j0, j1);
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
