// The row routines.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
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
    // The tables and count in locals: a byte written to pGrey could alias
    // the context, which would otherwise be read again for every pixel.
    const BYTE* const blue = pContext->pBlueGrey;
    const BYTE* const green = pContext->pGreenGrey;
    const BYTE* const red = pContext->pRedGrey;
    const DWORD count = pContext->cPixels;
    for (DWORD x = 0; x < count; ++x, pSource += step)
        pGrey[x] = static_cast<BYTE>(blue[pSource[0]] + green[pSource[1]] + red[pSource[2]]);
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

#if defined(__SSE2__)
namespace {

// Each byte with its bits in the opposite order.
constexpr auto kBitsReversed = [] {
    std::array<BYTE, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit)) table[static_cast<size_t>(b)] |= static_cast<BYTE>(0x80 >> bit);
    return table;
}();

// The row's whole byte pairs (16 pixels against the 16 thresholds a
// step): a pixel is marked where its grey is below its threshold, that is
// where the larger of the two is not the grey; a byte's first pixel is its
// highest bit. Returns the bytes done.
DWORD DitherBytePairs(BYTE* pOut, const BYTE* pGrey, DWORD n, __m128i thresholds) {
    DWORD i = 0;
    for (; i + 2 <= n; i += 2, pGrey += 16) {
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pGrey));
        const unsigned light = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(grey, thresholds), grey)));
        const unsigned marked = ~light & 0xFFFF;
        pOut[i] = kBitsReversed[marked & 0xFF];
        pOut[i + 1] = kBitsReversed[marked >> 8];
    }
    return i;
}

}  // namespace
#endif

void DitherRowOrdered(BYTE* pOut, const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* pContext) {
    const DWORD n = pContext->cbRow;
    if (n == 0) return;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    const BYTE* thresholds = pContext->pMatrixRow;
    DWORD i = 0;
#if defined(__SSE2__)
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(thresholds));
    i = DitherBytePairs(pOut, pGrey, n, _mm_unpacklo_epi64(eight, eight));
    pGrey += static_cast<size_t>(i) * 8;
#endif
    for (; i < n; ++i, pGrey += 8) {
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
    DWORD i = 0;
#if defined(__SSE2__)
    // A byte pair takes the matrix row once.
    i = DitherBytePairs(pOut, pGrey, n, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pContext->pMatrixRow)));
    pGrey += static_cast<size_t>(i) * 8;
#endif
    for (; i < n; ++i, pGrey += 8) {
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
constexpr long kWarmUp = 32;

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

// The same code twice: built for the processors the package targets, and
// for those with 256-bit vector instructions (AVX2), chosen at run time.
// The second runs 32 lanes a block, sixteen to a register, and makes work
// values and sums sixteen at a time; the rest is the same code in fewer
// instructions (three-operand forms). Both compute the same integers, so
// the bytes are the same either way.
namespace plain {
#include "diffusion_kernel.inc"
}  // namespace plain

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KORV_WIDE_DIFFUSION 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define KORV_DIFFUSION_256 1
namespace wide {
#include "diffusion_kernel.inc"
}  // namespace wide
#undef KORV_DIFFUSION_256
#pragma GCC pop_options
#endif

std::atomic<bool> g_wideAllowed{true};

#if defined(KORV_WIDE_DIFFUSION)
bool UseWide() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has && g_wideAllowed.load(std::memory_order_relaxed);
}
#endif

template <bool kForward>
void Diffuse(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* c) {
    if (c->cbRow == 0) return;
    const DiffusionTables& tables = TablesFor(c);
#if defined(KORV_WIDE_DIFFUSION)
    if (UseWide()) {
        wide::Diffuse<kForward>(pOut, pGrey, startOffset, c, tables);
        return;
    }
#endif
    plain::Diffuse<kForward>(pOut, pGrey, startOffset, c, tables);
}

}  // namespace

void DiffuseRowForward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<true>(pOut, pGrey, startOffset, pContext);
}

void DiffuseRowBackward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    Diffuse<false>(pOut, pGrey, startOffset, pContext);
}


BOOL AllowWideDiffusion(BOOL allow) {
    return g_wideAllowed.exchange(allow != FALSE) ? TRUE : FALSE;
}