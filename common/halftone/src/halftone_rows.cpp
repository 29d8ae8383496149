// The row routines.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The carry chain of a block of up to 16 chunks, each chunk in a lane of
// its own, all lanes stepping together. The carry shrinks what it brings
// along by w3 / 16 at most (three quarters with the shipped table) each
// pixel, so two chains started apart soon agree: a lane starts kWarmUp
// pixels before its chunk from the carry a fresh row would have there and
// has usually reached the true carry when its chunk begins. Nothing is
// taken on trust: each lane's first carry is checked against the true one
// the lane before it ends with, and where they differ the lane is run
// again, one pixel at a time, until it agrees with what the lane had (from
// there on the lane is right, as each carry follows from the one before).
// The output is that of the serial chain bit for bit, whatever the data.
constexpr long kLanes = 16;
constexpr long kWarmUp = 32;
constexpr long kBlock = kLanes * kChunk;

#if defined(__SSE2__)
// Eight 16-bit values in the opposite order.
inline __m128i Reverse8(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
}

// An 8 x 8 block of 16-bit values turned over: row i of the source (8
// values from src + i x srcStride) becomes column i of the destination.
// An 8 x 8 block of 16-bit values turned over: row i of the source (8
// values from src + i x srcStride) becomes column i, handed to sink(i, v).
template <typename Sink>
[[gnu::always_inline]] inline void Transpose8x8(const int16_t* src, long srcStride, const Sink& sink) {
    __m128i a[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStride));
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
    const __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
    const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
    sink(0, _mm_unpacklo_epi64(c0, c4));
    sink(1, _mm_unpackhi_epi64(c0, c4));
    sink(2, _mm_unpacklo_epi64(c1, c5));
    sink(3, _mm_unpackhi_epi64(c1, c5));
    sink(4, _mm_unpacklo_epi64(c2, c6));
    sink(5, _mm_unpackhi_epi64(c2, c6));
    sink(6, _mm_unpacklo_epi64(c3, c7));
    sink(7, _mm_unpackhi_epi64(c3, c7));
}

[[gnu::always_inline]] inline void Transpose8x8(const int16_t* src, long srcStride, int16_t* dst, long dstStride) {
    Transpose8x8(src, srcStride, [&](int i, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), v); });
}
#else
inline void Transpose8x8(const int16_t* src, long srcStride, int16_t* dst, long dstStride) {
    for (long i = 0; i < 8; ++i)
        for (long j = 0; j < 8; ++j) dst[j * dstStride + i] = src[i * srcStride + j];
}
#endif

class CarryLanes {
public:
    // Steps a lane runs: its warm-up and its chunk, in whole blocks of 8.
    static constexpr long kSteps = kWarmUp + kChunk;
    static constexpr long kRows = (kSteps + 1 + 7) / 8 * 8;
    // Work values the lanes read from the block at base: positions
    // base - kWarmUp on, row order.
    static constexpr long kValues = (kLanes - 1) * kChunk + kRows;

    // Carries of pixels base to base + count - 1 (count at most kBlock),
    // eIn the true carry at base. fill(p, n, out) gives the work values of
    // pixels p to p + n - 1 (7 where there is no pixel). w3 and w3x255
    // hold w3 and 255 x w3 of a lane's steps, from its first on.
    // The block's results come in pass order: each pixel's f (its carry,
    // less 255 unless marked) and its marks eight to a byte, the first
    // pixel in bit 7 when firstHigh, else in bit 0.
    template <typename Fill>
    void Run(long base, long count, int eIn, const Fill& fill, const int16_t* w3, const int16_t* w3x255, bool firstHigh) {
        w3_ = w3;
        w3x255_ = w3x255;
        active_ = (count + kChunk - 1) / kChunk;
        f_[0] = base == 0 ? 0 : f_[kBlock];
        f_[1] = base == 0 ? 0 : f_[kBlock + 1];
        // Lane k starts kWarmUp pixels before its chunk: row order to lane
        // order, eight lanes by eight steps at a time.
        fill(base - kWarmUp, kValues, values_);
        for (long k = 0; k < kLanes; k += 8)
            for (long t = 0; t < kRows; t += 8) Transpose8x8(values_ + k * kChunk + t, kChunk, ahead_ + t * kLanes + k, kLanes);
        int16_t start[kLanes];
        for (long k = 0; k < kLanes; ++k) start[k] = static_cast<int16_t>(k == 0 ? eIn : ahead_[k] >> 4);
        RunLanes(start);
        // Each lane checked against the end of the one before it.
        for (long k = 1; k < active_; ++k) {
            int16_t x = carry_[kChunk * kLanes + k - 1];
            for (long t = 0; carry_[t * kLanes + k] != x; ++t) {
                carry_[t * kLanes + k] = x;
                if (t == kChunk) break;
                x = Step(x, kWarmUp + t, ahead_[(kWarmUp + t + 1) * kLanes + k]);
            }
        }
        next_ = carry_[kChunk * kLanes + active_ - 1];
        // Back to pass order, marked or not.
#if defined(__SSE2__)
        const __m128i half = _mm_set1_epi16(128), white = _mm_set1_epi16(255);
        for (long k = 0; k < kLanes; k += 8)
            for (long t = 0; t < kChunk; t += 8)
                Transpose8x8(carry_ + t * kLanes + k, kLanes, [&](int i, __m128i carry) {
                    const long at = (k + i) * kChunk + t;
                    const __m128i marked = _mm_cmplt_epi16(carry, half);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(f_ + 2 + at), _mm_sub_epi16(carry, _mm_andnot_si128(marked, white)));
                    const __m128i ordered = firstHigh ? Reverse8(marked) : marked;
                    marks_[at / 8] = static_cast<BYTE>(_mm_movemask_epi8(_mm_packs_epi16(ordered, ordered)));
                });
#else
        for (long k = 0; k < kLanes; k += 8)
            for (long t = 0; t < kChunk; t += 8) Transpose8x8(carry_ + t * kLanes + k, kLanes, f_ + 2 + k * kChunk + t, kChunk);
        for (long at = 0; at < kBlock; at += 8) {
            BYTE bits = 0;
            for (long x = 0; x < 8; ++x) {
                int16_t& f = f_[2 + at + x];
                const bool marked = f < 128;
                bits |= static_cast<BYTE>(marked ? (firstHigh ? 0x80 >> x : 1 << x) : 0);
                f = static_cast<int16_t>(f - (marked ? 0 : 255));
            }
            marks_[at / 8] = bits;
        }
#endif
    }
    // f of the block's pixels from two before its start (0 before the
    // row), and their marks, in pass order.
    const int16_t* F() const { return f_; }
    const BYTE* Marks() const { return marks_; }
    // The true carry after the block.
    int Next() const { return next_; }

private:
    // The carry after a pixel carrying e at step t, the next work value given.
    int16_t Step(int e, long t, int ahead) const {
        return static_cast<int16_t>((e * w3_[t] + ahead - (e >= 128 ? w3x255_[t] : 0)) >> 4);
    }
    // All lanes from their first carries; the first lane keeps its carry
    // through the others' warm-up.
    void RunLanes(const int16_t* start) {
#if defined(__SSE2__)
        __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
        __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 8));
        const __m128i half = _mm_set1_epi16(127);
        const __m128i holdFirst = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
        auto step = [&](__m128i e, long t, const int16_t* ahead) {
            const __m128i product = _mm_mullo_epi16(e, _mm_set1_epi16(w3_[t]));
            const __m128i unmarked = _mm_and_si128(_mm_cmpgt_epi16(e, half), _mm_set1_epi16(w3x255_[t]));
            const __m128i sum = _mm_sub_epi16(_mm_add_epi16(product, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead))), unmarked);
            return _mm_srai_epi16(sum, 4);
        };
        for (long t = 0; t < kWarmUp; ++t) {
            const int16_t* ahead = ahead_ + (t + 1) * kLanes;
            const __m128i n0 = step(e0, t, ahead);
            e0 = _mm_or_si128(_mm_and_si128(holdFirst, e0), _mm_andnot_si128(holdFirst, n0));
            e1 = step(e1, t, ahead + 8);
        }
        for (long t = 0;; ++t) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(carry_ + t * kLanes), e0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(carry_ + t * kLanes + 8), e1);
            if (t == kChunk) break;
            const int16_t* ahead = ahead_ + (kWarmUp + t + 1) * kLanes;
            e0 = step(e0, kWarmUp + t, ahead);
            e1 = step(e1, kWarmUp + t, ahead + 8);
        }
#else
        for (long k = 0; k < kLanes; ++k) {
            int16_t e = start[k];
            for (long t = 0; t < kWarmUp; ++t)
                if (k != 0) e = Step(e, t, ahead_[(t + 1) * kLanes + k]);
            for (long t = 0;; ++t) {
                carry_[t * kLanes + k] = e;
                if (t == kChunk) break;
                e = Step(e, kWarmUp + t, ahead_[(kWarmUp + t + 1) * kLanes + k]);
            }
        }
#endif
    }

    int16_t values_[kValues];
    int16_t ahead_[kRows * kLanes];  // work values by step, the lanes across
    int16_t carry_[(kChunk + 1) * kLanes];
    int16_t f_[kBlock + 2];
    BYTE marks_[kBlock / 8];
    const int16_t* w3_ = nullptr;
    const int16_t* w3x255_ = nullptr;
    long active_ = 0;
    int next_ = 0;
};

// What a row needs from the weight and tone tables, worked out once for
// as long as they stay the same (a page's rows all share them): each
// quantity of the quadruples laid out over three passes through the table,
// so that a row starting anywhere in it reads on without wrapping, and the
// tone table as 16 x work + 7 values. Kept per thread and checked against
// the tables' bytes on every row, so a table changed in place is seen.
struct DiffusionTables {
    static constexpr long kSpan = 3 * kChunk;
    BYTE weights[HT_WEIGHTS_BYTES];
    BYTE tone[256];
    bool valid = false;
    bool small = false;  // every w3 at most 16: the carry fits 16 bits
    int shift = 256;     // what the tone table adds between black and white; 256: not a shift
    int16_t tone16s[256];
    int16_t w0[kSpan], w1[kSpan], w2[kSpan], w3Small[kSpan], w3x255Small[kSpan];
    int w3[kSpan], w3x255[kSpan];
};

const DiffusionTables& TablesFor(const HALFTONE_ROW_CONTEXT* c) {
    thread_local DiffusionTables t;
    if (t.valid && std::memcmp(t.weights, c->pWeights, HT_WEIGHTS_BYTES) == 0 &&
        std::memcmp(t.tone, c->pToneTable, sizeof t.tone) == 0)
        return t;
    std::memcpy(t.weights, c->pWeights, HT_WEIGHTS_BYTES);
    std::memcpy(t.tone, c->pToneTable, sizeof t.tone);
    t.small = true;
    for (long i = 0; i < DiffusionTables::kSpan; ++i) {
        const BYTE* q = t.weights + 4 * (i % kChunk);
        t.w0[i] = q[0], t.w1[i] = q[1], t.w2[i] = q[2], t.w3[i] = q[3], t.w3x255[i] = 255 * q[3];
        t.w3Small[i] = static_cast<int16_t>(q[3]);
        t.w3x255Small[i] = static_cast<int16_t>(255 * q[3]);
        t.small &= q[3] <= 16;
    }
    // 16 x work + 7 = the clamp of 16 x tone + 7 + 16 x error to 7-4087.
    // An error beyond 256 either way gives 7 or 4087 whatever the tone, so
    // it is clamped there first and the sum fits 16 bits; black and white
    // lie far enough outside that the one clamp gives them their fixed
    // work values whatever error lies above them.
    for (int g = 0; g < 256; ++g) t.tone16s[g] = static_cast<int16_t>(16 * t.tone[g] + 7);
    t.tone16s[0] = -16384;
    t.tone16s[255] = 16384;
    // A tone table that only shifts the greys between black and white (the
    // driver's is one step darker) is applied by arithmetic, eight pixels
    // at a time.
    int shift = t.tone[1] - 1;
    bool shifts = true;
    for (int g = 2; g < 255; ++g) shifts &= t.tone[g] - g == shift;
    t.shift = shifts ? shift : 256;
    t.valid = true;
    return t;
}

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
void DiffuseRow(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* c, const DiffusionTables& tables) {
    const DWORD n = c->cbRow;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    const long pixels = 8L * n;
    SHORT* const error = c->pErrorRow + 1;  // error[-1] and error[8n] are the guards
    auto entry = [pixels](long m) { return kForward ? m : pixels - 1 - m; };

    const int16_t* const tone16s = tables.tone16s;
    auto value = [&](long m) {
        const long at = entry(m);
        return std::clamp(tone16s[pGrey[at]] + 16 * std::clamp<int>(error[at], -256, 256), 7, 16 * 255 + 7);
    };
    const int shift = tables.shift;
    auto fill = [&](long p, long count, int16_t* out) {
        const long from = std::clamp(-p, 0L, count), to = std::clamp(pixels - p, from, count);
        std::fill(out, out + from, int16_t{7});
        long q = from;
#if defined(__SSE2__)
        const __m128i lowE = _mm_set1_epi16(-256), highE = _mm_set1_epi16(256);
        const __m128i lowV = _mm_set1_epi16(7), highV = _mm_set1_epi16(16 * 255 + 7);
        const __m128i zero = _mm_setzero_si128(), white = _mm_set1_epi16(255), offset = _mm_set1_epi16(static_cast<int16_t>(16 * shift + 7));
        const __m128i blackWork = _mm_set1_epi16(-16384), whiteWork = _mm_set1_epi16(16384);
        // Eight entries from at on, in pass order.
        auto load = [](const SHORT* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return kForward ? v : Reverse8(v);
        };
        if (shift != 256) {
            // Sixteen at a time: 16 x work + 7 is 16 x (tone + error,
            // clamped to 0-255) + 7, and the saturating add and the pack
            // to bytes do the clamp (a tone of 0-255 plus any 16-bit error
            // saturates only beyond it); black and white are then set on
            // the bytes.
            const __m128i shift16 = _mm_set1_epi16(static_cast<int16_t>(shift)), ones = _mm_set1_epi8(-1);
            for (; q + 16 <= to; q += 16) {
                const long at = kForward ? p + q : entry(p + q + 15);  // the lowest entry of the sixteen
                const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pGrey + at));
                const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(error + at));
                const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(error + at + 8));
                const __m128i lo = _mm_adds_epi16(_mm_add_epi16(_mm_unpacklo_epi8(g8, zero), shift16), e0);
                const __m128i hi = _mm_adds_epi16(_mm_add_epi16(_mm_unpackhi_epi8(g8, zero), shift16), e1);
                __m128i work = _mm_packus_epi16(lo, hi);
                work = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(g8, zero), work), _mm_cmpeq_epi8(g8, ones));
                const __m128i a = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(work, zero), 4), lowV);
                const __m128i b = _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(work, zero), 4), lowV);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), kForward ? a : Reverse8(b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q + 8), kForward ? b : Reverse8(a));
            }
            for (; q + 8 <= to; q += 8) {
                const long at = kForward ? p + q : entry(p + q + 7);
                __m128i g = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pGrey + at)), zero);
                if constexpr (!kForward) g = Reverse8(g);
                const __m128i black = _mm_cmpeq_epi16(g, zero), whitePixel = _mm_cmpeq_epi16(g, white);
                __m128i tone = _mm_add_epi16(_mm_slli_epi16(g, 4), offset);
                tone = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(black, whitePixel), tone),
                                    _mm_or_si128(_mm_and_si128(black, blackWork), _mm_and_si128(whitePixel, whiteWork)));
                const __m128i err = _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(load(error + at), lowE), highE), 4);
                const __m128i v = _mm_add_epi16(tone, err);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), _mm_min_epi16(_mm_max_epi16(v, lowV), highV));
            }
        } else {
            for (long k = q; k < to; ++k) out[k] = tone16s[pGrey[entry(p + k)]];
            for (; q + 8 <= to; q += 8) {
                const __m128i err = load(error + (kForward ? p + q : entry(p + q + 7)));
                __m128i* at = reinterpret_cast<__m128i*>(out + q);
                const __m128i v = _mm_add_epi16(_mm_loadu_si128(at), _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(err, lowE), highE), 4));
                _mm_storeu_si128(at, _mm_min_epi16(_mm_max_epi16(v, lowV), highV));
            }
        }
#endif
        for (; q < to; ++q) {
            out[q] = static_cast<int16_t>(value(p + q));
        }
        std::fill(out + to, out + count, int16_t{7});
    };

    // The quadruples of one chunk, from two pixels before its start.
    const long first = static_cast<long>(WeightStart(startOffset) / 4);
    const long from = first + kChunk - 2;
    const int16_t *const w0 = tables.w0 + from, *const w1 = tables.w1 + from, *const w2 = tables.w2 + from;
    const int *const w3 = tables.w3 + from, *const w3x255 = tables.w3x255 + from;

    // f of the chunk's pixels from two before its start (a pixel before the
    // row gives 0, and a share of 0 is 0); then the new entries.
    Lane f[kChunk + 2] = {0, 0};
    Lane sums[kChunk];
    // The sum before the shift fits the lane too, so it is taken there.
    auto share = [](Lane f, int16_t w) { return static_cast<Lane>(static_cast<Lane>(f * w + 7) >> 4); };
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
    // 16-bit lanes take the carry chain of a whole block at once (below).
    constexpr bool kLaneChain = std::is_same_v<Lane, int16_t>;
    CarryLanes lanes;
    const long laneFirst = (first + kChunk - kWarmUp) % kChunk;  // table entry of a lane's first step
    for (long base = 0; base < pixels; base += kChunk) {
        const long count = std::min(kChunk, pixels - base);
        const bool lastChunk = base + count == pixels;
        const Lane* fp = f;  // f from two pixels before the chunk
        if constexpr (kLaneChain) {
            if (base % kBlock == 0) {
                const long blockPixels = std::min(kBlock, pixels - base);
                lanes.Run(base, blockPixels, e, fill, tables.w3Small + laneFirst, tables.w3x255Small + laneFirst, kForward);
                e = lanes.Next();
                // The block's output bytes at once (whole bytes: rows and
                // blocks are both multiples of 8 pixels).
                const BYTE* bytes = lanes.Marks();
                if constexpr (kForward) {
                    std::memcpy(pOut + base / 8, bytes, static_cast<size_t>(blockPixels / 8));
                } else {
                    BYTE* to = pOut + (n - 1 - base / 8);
                    for (long i = 0; i < blockPixels / 8; ++i) to[-i] = bytes[i];
                }
            }
            fp = lanes.F() + base % kBlock;
        } else {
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
        }
        // Entries base - 1 to base + count - 2: entry base - 1 + j takes
        // the sum of position j.
        auto sum = [&](long j) {
            return static_cast<Lane>(share(fp[j], w1[j]) + share(fp[j + 1], w2[j + 1]) + share(fp[j + 2], w0[j + 2]));
        };
        if (base == 0) {
            error[entry(-1)] = static_cast<SHORT>(error[entry(-1)] + sum(0));  // the guard collects
        } else {
            error[entry(base - 1)] = static_cast<SHORT>(sum(0));
        }
        SHORT* const to = error + entry(base);  // entries base to base + count - 2
        long j = 1;
        if constexpr (kLaneChain) {
#if defined(__SSE2__)
            // Eight sums at a time, straight into the error row.
            const __m128i seven = _mm_set1_epi16(7);
            auto shares = [&](const int16_t* f, const int16_t* w) {
                const __m128i product = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)),
                                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
                return _mm_srai_epi16(_mm_add_epi16(product, seven), 4);
            };
            for (; j + 8 <= count; j += 8) {
                const __m128i v = _mm_add_epi16(_mm_add_epi16(shares(fp + j, w1 + j), shares(fp + j + 1, w2 + j + 1)),
                                                shares(fp + j + 2, w0 + j + 2));
                if constexpr (kForward)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j - 1), v);
                else
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 1 - j - 7), Reverse8(v));
            }
#endif
        } else {
            for (long k = 1; k < count; ++k) sums[k] = sum(k);
            for (; j < count; ++j) to[kForward ? j - 1 : 1 - j] = static_cast<SHORT>(sums[j]);
        }
        for (; j < count; ++j) to[kForward ? j - 1 : 1 - j] = static_cast<SHORT>(sum(j));
        if (lastChunk) {
            // The last pixel's entry and the guard past it.
            error[entry(pixels - 1)] =
                static_cast<SHORT>(share(fp[count], w1[count]) + share(fp[count + 1], w2[count + 1]));
            error[entry(pixels)] = static_cast<SHORT>(error[entry(pixels)] + share(fp[count + 1], w1[count + 1]));
        } else {
            f[0] = f[count], f[1] = f[count + 1];
        }
    }
    MergeEdges(pOut, n, oldFirst, oldLast, c);
}

template <bool kForward>
void Diffuse(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* c) {
    if (c->cbRow == 0) return;
    const DiffusionTables& tables = TablesFor(c);
    if (tables.small)
        DiffuseRow<kForward, int16_t>(pOut, pGrey, startOffset, c, tables);
    else
        DiffuseRow<kForward, int>(pOut, pGrey, startOffset, c, tables);
}

}  // namespace

void DiffuseRowForward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<true>(pOut, pGrey, startOffset, pContext);
}

void DiffuseRowBackward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<false>(pOut, pGrey, startOffset, pContext);
}
