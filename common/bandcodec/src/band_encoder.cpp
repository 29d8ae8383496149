// The band encoder: line coding, payload framing, blank bands.
#include "bandcodec/band_compression.h"
#include "bandcodec/band_encoder_paths.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Writes codes into a fixed window; once a byte does not fit it writes
// nothing more and the line is reported as not fitting.
class CodeWriter {
public:
    CodeWriter(BYTE* out, DWORD capacity) : out_(out), capacity_(capacity) {}

    void Put(DWORD code) {
        if (used_ < capacity_) {
            out_[used_++] = static_cast<BYTE>(code);
        } else {
            overflow_ = true;
        }
    }
    void Put(const BYTE* bytes, DWORD count) {
        if (count > capacity_ - used_) {
            overflow_ = true;
            return;
        }
        std::memcpy(out_ + used_, bytes, count);
        used_ += count;
    }
    // Put(bytes, count) for bytes at `at` of a line of cbLine bytes: a short
    // literal (most of text's) goes as one 16-byte copy where both the line
    // and the window have 16 bytes there; the bytes past count are written
    // over by the next code or lie past the result.
    void PutLiteral(const BYTE* line, DWORD at, DWORD count, DWORD cbLine) {
        if (count <= 16 && at + 16 <= cbLine && capacity_ - used_ >= 16) {
            BYTE chunk[16];
            std::memcpy(chunk, line + at, 16);
            std::memcpy(out_ + used_, chunk, 16);
            used_ += count;
            return;
        }
        Put(line + at, count);
    }
    void PutIf(DWORD code, bool put) {
        if (put) Put(code);
    }
    void PutShortLiteral(const BYTE* line, DWORD at, DWORD count, DWORD cbLine) {
        PutLiteral(line, at, count, cbLine);
    }
    DWORD Result() const { return overflow_ ? 0 : used_; }

private:
    BYTE* out_;
    DWORD capacity_;
    DWORD used_ = 0;
    bool overflow_ = false;
};

// Closes the open payload: pad to even length, hand it over, open the next.
BOOL FlushPayload(BAND_COMPRESSION* pbc) {
    if (pbc->cbPayload % 2 != 0) pbc->abBuffer[pbc->cbPayload++] = BC_PAD;
    BOOL ok = pbc->pfnWritePayload(pbc->pWriterContext, pbc->abBuffer, pbc->cbPayload);
    pbc->abBuffer[0] = BC_PAD;
    pbc->cbPayload = 1;
    return ok;
}

// After every line: a payload that has reached its closing size is written.
// The band's end writes the open payload whatever it holds, so a band whose
// last line closed a payload ends with a payload of pads only.
BOOL EndLine(BAND_COMPRESSION* pbc) {
    return pbc->cbPayload >= BC_PAYLOAD_CLOSE ? FlushPayload(pbc) : TRUE;
}

// Room for one more line in the open payload, keeping a byte for the pad.
DWORD PayloadRoom(const BAND_COMPRESSION* pbc) { return BC_MAX_PAYLOAD - 1 - pbc->cbPayload; }

}  // namespace

void InitBandCompression(BAND_COMPRESSION* pbc, BC_PAYLOAD_WRITER pfnWrite, void* pContext) {
    pbc->pfnWritePayload = pfnWrite;
    pbc->pWriterContext = pContext;
    pbc->abBuffer[0] = BC_PAD;
    pbc->cbPayload = 1;
}

namespace {

// The number of bytes from `from` on (up to `end`) that equal the previous
// line's: sixteen at a time, then eight, then one.
DWORD CountSame(const BYTE* pLine, const BYTE* pPrevious, DWORD from, DWORD end) {
    DWORD p = from;
#if defined(__SSE2__)
    for (; p + 16 <= end; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLine + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPrevious + p));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
        if (differ != 0) return p + static_cast<DWORD>(std::countr_zero(differ)) - from;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; p + 8 <= end; p += 8) {
            uint64_t x, y;
            std::memcpy(&x, pLine + p, 8);
            std::memcpy(&y, pPrevious + p, 8);
            if (x != y) return p + DWORD(std::countr_zero(x ^ y) / 8) - from;
        }
    }
    while (p < end && pLine[p] == pPrevious[p]) ++p;
    return p - from;
}

// The length of the run of pLine[p]'s value that starts at p (at least
// `known`, which the caller has seen), at most `limit` bytes and never past
// `end`: eight bytes at a time.
DWORD RunLength(const BYTE* pLine, DWORD p, DWORD known, DWORD limit, DWORD end) {
    const BYTE v = pLine[p];
    DWORD j = known;
    const DWORD stop = std::min(limit, end - p);
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t all = 0x0101010101010101ull * v;
        for (; j + 8 <= stop; j += 8) {
            uint64_t x;
            std::memcpy(&x, pLine + p + j, 8);
            if (x != all) return j + DWORD(std::countr_zero(x ^ all) / 8);
        }
    }
    while (j < stop && pLine[p + j] == v) ++j;
    return j;
}

#if defined(__SSE2__)
// From literal position i = 8 on, where every rule looks at two bytes ahead
// that exist, the stopping rules hold for 16 positions at once. Returns the
// first position (counted from a) at or after i where the literal stops, or
// the first position where fewer than 18 bytes of the line are left.
DWORD ScanLiteral(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, DWORD a, DWORD i, DWORD cbMax) {
    const __m128i implicit = _mm_set1_epi8(static_cast<char>(BC_IMPLICIT_BYTE));
    for (; i < cbMax && a + i + 18 <= cbLine; i += 16) {
        const BYTE* at = pLine + a + i;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i n2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const __m128i next1Same = _mm_cmpeq_epi8(n1, c);
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(c, implicit), _mm_and_si128(next1Same, _mm_cmpeq_epi8(n2, c)));
        if (pPrevious != nullptr) {
            const BYTE* above = pPrevious + a + i;
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 1));
            const __m128i worthSkipping = _mm_or_si128(_mm_cmpeq_epi8(n1, p1), _mm_cmpeq_epi8(n1, n2));
            stop = _mm_or_si128(stop, _mm_and_si128(_mm_cmpeq_epi8(c, p0), worthSkipping));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return i + static_cast<DWORD>(std::countr_zero(mask));
    }
    return i;
}
#endif

}  // namespace

DWORD FindLiteralRun(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, DWORD a, DWORD cbMax) {
    DWORD i = 0;
#if defined(__SSE2__)
    // Most literals of text end within their first few bytes: the first 16
    // positions at once, each with the rule of its place (the first byte, a
    // byte before the eighth, a later one).
    if (cbMax > 0 && a + 18 <= cbLine) {
        const BYTE* at = pLine + a;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i n2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const __m128i first = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m128i below8 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m128i next1Same = _mm_cmpeq_epi8(n1, c);
        // A run ahead: two equal bytes for the first position, three later.
        const __m128i run = _mm_and_si128(next1Same, _mm_or_si128(first, _mm_cmpeq_epi8(n2, c)));
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(BC_IMPLICIT_BYTE))), run);
        if (pPrevious != nullptr) {
            const BYTE* above = pPrevious + a;
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 1));
            const __m128i worthSkipping =
                _mm_or_si128(below8, _mm_or_si128(_mm_cmpeq_epi8(n1, p1), _mm_cmpeq_epi8(n1, n2)));
            stop = _mm_or_si128(stop, _mm_and_si128(_mm_cmpeq_epi8(c, p0), worthSkipping));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return std::min<DWORD>(static_cast<DWORD>(std::countr_zero(mask)), cbMax);
        if (cbMax <= 16) return cbMax;
        i = ScanLiteral(pLine, pPrevious, cbLine, a, 16, cbMax);
        if (i >= cbMax) return cbMax;
        if (a + i + 18 <= cbLine) return i;  // a rule stopped it
        // else the line's last bytes, one at a time below
    }
#endif
    for (; a + i < cbLine && i < cbMax; ++i) {
#if defined(__SSE2__)
        if (i == 8 && a + i + 18 <= cbLine) {
            i = ScanLiteral(pLine, pPrevious, cbLine, a, i, cbMax);
            if (i >= cbMax) return cbMax;
            if (a + i + 18 <= cbLine) return i;  // a rule stopped it
            if (a + i >= cbLine) break;
        }
#endif
        const DWORD at = a + i;
        const BYTE c = pLine[at];
        const bool has1 = at + 1 < cbLine;
        const bool has2 = at + 2 < cbLine;
        if (c == BC_IMPLICIT_BYTE) break;
        if (i == 0 && has1 && pLine[at + 1] == c) break;
        if (i > 0 && has2 && pLine[at + 1] == c && pLine[at + 2] == c) break;
        // A byte the previous line already has ends the literal when skipping
        // it (and what follows) is cheaper than sending it.
        if (pPrevious != nullptr && c == pPrevious[at]) {
            if (i < 8) break;
            if (at == cbLine - 1) break;
            if (has1 && pLine[at + 1] == pPrevious[at + 1]) break;
            if (has2 && pLine[at + 1] == pLine[at + 2]) break;
        }
    }
    return i;
}

namespace {

// The masked line coder. Every question the codes ask of a byte (equal to
// the previous line's? to the next byte? a 0x43? where does a literal
// stop?) is answered for the whole line at once as bit masks, one bit per
// byte (bit x of word x / 64), so finding the end of a skip, a run or a
// literal is a scan for the next set bit rather than a loop over bytes.
constexpr DWORD kMaskWords = BC_MASKED_LINE_MAX / 64 + 1;  // one spare word of zeros

struct LineMasks {
    DWORD cbLine;
    bool hasRules;                // early and late are filled in
    uint64_t same[kMaskWords];    // the byte equals the previous line's (none without one)
    uint64_t next[kMaskWords];    // the byte equals the next one
    uint64_t implicit[kMaskWords];  // the byte is 0x43
    uint64_t differ[kMaskWords];  // not same, inside the line
    uint64_t starts[kMaskWords];  // the first byte of a differing stretch
    uint64_t trouble[kMaskWords]; // a stretch through it is not one plain literal: a 0x43, a
                                  // run at a stretch's first byte, a run of three later on
    uint64_t early[kMaskWords];   // a literal stops before it in its places 1 to 7
    uint64_t late[kMaskWords];    // ... in its places 8 on
};

// The raw masks of bytes [from, cbLine), one byte at a time: same as the
// previous line, same as the next byte, 0x43. The words must be zero there.
void MarkBytes(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, DWORD from, uint64_t* same, uint64_t* next,
               uint64_t* implicit) {
    for (DWORD x = from; x < cbLine; ++x) {
        const uint64_t bit = uint64_t{1} << (x & 63);
        if (pPrevious != nullptr && pLine[x] == pPrevious[x]) same[x >> 6] |= bit;
        if (x + 1 < cbLine && pLine[x] == pLine[x + 1]) next[x >> 6] |= bit;
        if (pLine[x] == BC_IMPLICIT_BYTE) implicit[x >> 6] |= bit;
    }
}

// The three raw masks of 64 bytes.
struct MaskWords {
    uint64_t same, next, implicit;
};

// ORs the bits into a mask from bit x on (x + count within the line's
// words and the spare one).
inline void OrBits(uint64_t* mask, DWORD x, uint64_t bits) {
    const DWORD k = x >> 6, s = x & 63;
    mask[k] |= bits << s;
    if (s != 0) mask[k + 1] |= bits >> (64 - s);
}

// Eight bytes at a time: a zero byte of a ^ b is an equal byte. The exact
// test (no carries between bytes) gives 0x80 in each byte that is zero.
inline uint64_t ZeroBytes(uint64_t v) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}
// The high bit of each byte gathered into eight bits.
inline uint64_t GatherHighBits(uint64_t v) { return ((v >> 7) * 0x0102040810204080ull) >> 56; }

DWORD MarkPortable(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, uint64_t* same, uint64_t* next,
                   uint64_t* implicit) {
    const DWORD words = (cbLine + 63) / 64;
    std::memset(same, 0, words * 8);
    std::memset(next, 0, words * 8);
    std::memset(implicit, 0, words * 8);
    DWORD x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t all43 = 0x0101010101010101ull * BC_IMPLICIT_BYTE;
        for (; x + 9 <= cbLine; x += 8) {
            uint64_t c, n;
            std::memcpy(&c, pLine + x, 8);
            std::memcpy(&n, pLine + x + 1, 8);
            const unsigned shift = x & 63;
            if (pPrevious != nullptr) {
                uint64_t p;
                std::memcpy(&p, pPrevious + x, 8);
                same[x >> 6] |= GatherHighBits(ZeroBytes(c ^ p)) << shift;
            }
            next[x >> 6] |= GatherHighBits(ZeroBytes(c ^ n)) << shift;
            implicit[x >> 6] |= GatherHighBits(ZeroBytes(c ^ all43)) << shift;
        }
        // The last eight places before the line's last byte once more.
        if (cbLine >= 9 && x < cbLine - 1) {
            const DWORD at = cbLine - 9;
            uint64_t c, n;
            std::memcpy(&c, pLine + at, 8);
            std::memcpy(&n, pLine + at + 1, 8);
            if (pPrevious != nullptr) {
                uint64_t p;
                std::memcpy(&p, pPrevious + at, 8);
                OrBits(same, at, GatherHighBits(ZeroBytes(c ^ p)));
            }
            OrBits(next, at, GatherHighBits(ZeroBytes(c ^ n)));
            OrBits(implicit, at, GatherHighBits(ZeroBytes(c ^ all43)));
            x = cbLine - 1;
        }
    }
    return x;
}

#if defined(__SSE2__)
// The rest of a line from x on, 16 bytes at a time; the last 16 places
// before the line's last byte once more (already marked places get the
// same bits again), so only the last byte is left for MarkBytes.
DWORD MarkSse2From(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, DWORD x, uint64_t* same, uint64_t* next,
                   uint64_t* implicit) {
    if (cbLine < 17) return x;
    const __m128i all43 = _mm_set1_epi8(static_cast<char>(BC_IMPLICIT_BYTE));
    auto chunk = [&](DWORD at) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLine + at));
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLine + at + 1));
        if (pPrevious != nullptr) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pPrevious + at));
            OrBits(same, at, static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, p))));
        }
        OrBits(next, at, static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, n))));
        OrBits(implicit, at, static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, all43))));
    };
    for (; x + 17 <= cbLine; x += 16) chunk(x);
    if (x < cbLine - 1) chunk(cbLine - 17);
    return cbLine - 1;
}

// The masks of the 64 bytes from `at` on (the line has at + 65 bytes).
inline MaskWords Sse2Block(const BYTE* pLine, const BYTE* pPrevious, DWORD at) {
    auto equal = [](const BYTE* a, const BYTE* b) {
        uint64_t word = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * i));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
            word |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(u, v)))} << (16 * i);
        }
        return word;
    };
    static constexpr BYTE kAll43[64] = {
        0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43,
        0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43,
        0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43,
        0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43};
    static_assert(BC_IMPLICIT_BYTE == 0x43);
    return {pPrevious != nullptr ? equal(pLine + at, pPrevious + at) : 0, equal(pLine + at, pLine + at + 1),
            equal(pLine + at, kAll43)};
}

// Marks whole words, 64 bytes (and the one after them) at a time with
// Block; then the 64 places before the line's last byte once more, so only
// that byte is left for MarkBytes. Inlined into each path's marker, so the
// block is compiled for that path's instructions.
template <MaskWords (*Block)(const BYTE*, const BYTE*, DWORD)>
__attribute__((always_inline)) inline DWORD MarkInBlocks(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine,
                                                         uint64_t* same, uint64_t* next, uint64_t* implicit) {
    DWORD x = 0;
    for (; x + 65 <= cbLine; x += 64) {
        const MaskWords w = Block(pLine, pPrevious, x);
        same[x >> 6] = w.same;
        next[x >> 6] = w.next;
        implicit[x >> 6] = w.implicit;
    }
    if (cbLine >= 65) {
        if (x < cbLine - 1) {
            const MaskWords w = Block(pLine, pPrevious, cbLine - 65);
            OrBits(same, cbLine - 65, w.same);
            OrBits(next, cbLine - 65, w.next);
            OrBits(implicit, cbLine - 65, w.implicit);
        }
        return cbLine - 1;
    }
    return MarkSse2From(pLine, pPrevious, cbLine, x, same, next, implicit);
}

DWORD MarkSse2(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, uint64_t* same, uint64_t* next,
               uint64_t* implicit) {
    return MarkInBlocks<Sse2Block>(pLine, pPrevious, cbLine, same, next, implicit);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define BC_HAVE_AVX2_PATH 1
// One bit per byte where a and b are equal.
__attribute__((target("avx2"), always_inline)) inline uint64_t Avx2Equal(__m256i a, __m256i b) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

// The masks of the 64 bytes from `at` on (the line has at + 65 bytes).
__attribute__((target("avx2"))) inline MaskWords Avx2Block(const BYTE* pLine, const BYTE* pPrevious, DWORD at) {
    const __m256i all43 = _mm256_set1_epi8(static_cast<char>(BC_IMPLICIT_BYTE));
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLine + at));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLine + at + 32));
    const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLine + at + 1));
    const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLine + at + 33));
    MaskWords w{0, Avx2Equal(c0, n0) | Avx2Equal(c1, n1) << 32, Avx2Equal(c0, all43) | Avx2Equal(c1, all43) << 32};
    if (pPrevious != nullptr) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pPrevious + at));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pPrevious + at + 32));
        w.same = Avx2Equal(c0, p0) | Avx2Equal(c1, p1) << 32;
    }
    return w;
}
__attribute__((target("avx2"))) DWORD MarkAvx2(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine,
                                               uint64_t* same, uint64_t* next, uint64_t* implicit) {
    return MarkInBlocks<Avx2Block>(pLine, pPrevious, cbLine, same, next, implicit);
}
#endif

using MarkFn = DWORD (*)(const BYTE*, const BYTE*, DWORD, uint64_t*, uint64_t*, uint64_t*);

MarkFn MarkerOf(BC_SCAN_PATH path) {
    switch (path) {
#if defined(BC_HAVE_AVX2_PATH)
    case BC_SCAN_AVX2:
    case BC_SCAN_AVX512: return MarkAvx2;
#endif
#if defined(__SSE2__)
    case BC_SCAN_SSE2: return MarkSse2;
#endif
    default: return MarkPortable;
    }
}

// Fills the masks of a line of cbLine <= BC_MASKED_LINE_MAX bytes.
void BuildMasks(MarkFn mark, const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, LineMasks& m) {
    const DWORD words = (cbLine + 63) / 64;
    m.cbLine = cbLine;
    m.hasRules = false;
    // The markers store every word but the last two, which they OR into;
    // one spare word of zeros behind the line's words lets every shift read
    // "the next byte".
    for (DWORD k = words >= 2 ? words - 2 : 0; k <= words; ++k) m.same[k] = m.next[k] = m.implicit[k] = 0;
    const DWORD done = mark(pLine, pPrevious, cbLine, m.same, m.next, m.implicit);
    MarkBytes(pLine, pPrevious, cbLine, done, m.same, m.next, m.implicit);
    // Nothing past the line's end differs.
    const uint64_t lastWord = (cbLine & 63) != 0 ? (uint64_t{1} << (cbLine & 63)) - 1 : ~uint64_t{0};
    uint64_t carry = 0;  // the byte before the word differs
    for (DWORD k = 0; k < words; ++k) {
        const uint64_t d = ~m.same[k] & (k + 1 == words ? lastWord : ~uint64_t{0});
        const uint64_t starts = d & ~((d << 1) | carry);
        carry = d >> 63;
        const uint64_t n = m.next[k], n1 = (n >> 1) | (m.next[k + 1] << 63);  // bit x: next at x + 1
        m.differ[k] = d;
        m.starts[k] = starts;
        m.trouble[k] = m.implicit[k] | (n & (starts | n1));
    }
    m.differ[words] = m.starts[words] = m.trouble[words] = 0;
}

// The literal rules, for the codes other than short stretches: a byte c at
// x stops a literal when it is a 0x43 or a run of three starts there; or it
// is as the previous line's, which in places 8 on also needs the line's end,
// a next byte as the previous line's, or a pair behind it.
void BuildRules(LineMasks& m) {
    if (m.hasRules) return;
    m.hasRules = true;
    const DWORD words = (m.cbLine + 63) / 64;
    const DWORD lastWord = (m.cbLine - 1) / 64;
    const uint64_t lastBit = uint64_t{1} << ((m.cbLine - 1) & 63);
    for (DWORD k = 0; k < words; ++k) {
        const uint64_t s = m.same[k], e = m.next[k];
        const uint64_t s1 = (s >> 1) | (m.same[k + 1] << 63);  // bit x: same at x + 1
        const uint64_t e1 = (e >> 1) | (m.next[k + 1] << 63);
        const uint64_t end = k == lastWord ? lastBit : 0;
        const uint64_t stops = m.implicit[k] | (e & e1);
        m.early[k] = stops | s;
        m.late[k] = stops | (s & (s1 | e1 | end));
    }
    m.early[words] = m.late[words] = 0;
}

// 64 mask bits from bit x on (x inside the line), without a branch.
inline uint64_t BitsFrom(const uint64_t* mask, DWORD x) {
    const DWORD k = x >> 6, s = x & 63;
    return (mask[k] >> s) | ((mask[k + 1] << 1) << (63 - s));
}

// The first set bit at or after x (inside the line), or `end` when there is
// none before it: the 64 bits from x at once (most skips and runs end
// there), then whole words.
inline DWORD FirstSet(const uint64_t* mask, DWORD x, DWORD end) {
    const uint64_t w = BitsFrom(mask, x);
    if (w != 0) return std::min<DWORD>(x + static_cast<DWORD>(std::countr_zero(w)), end);
    // The bits of word x / 64 + 1 below x + 64 were clear in w.
    for (DWORD k = (x >> 6) + 1; k * 64 < end; ++k)
        if (mask[k] != 0) return std::min<DWORD>(k * 64 + static_cast<DWORD>(std::countr_zero(mask[k])), end);
    return end;
}

inline DWORD FirstClear(const uint64_t* mask, DWORD x, DWORD end) {
    const uint64_t w = ~BitsFrom(mask, x);
    if (w != 0) return std::min<DWORD>(x + static_cast<DWORD>(std::countr_zero(w)), end);
    for (DWORD k = (x >> 6) + 1; k * 64 < end; ++k)
        if (~mask[k] != 0) return std::min<DWORD>(k * 64 + static_cast<DWORD>(std::countr_zero(~mask[k])), end);
    return end;
}

// FindLiteralRun from the masks.
inline DWORD MaskedLiteral(const LineMasks& m, DWORD cbLine, DWORD a, DWORD cbMax) {
    if (a >= cbLine) return 0;
    const DWORD limit = std::min(cbMax, cbLine - a);
    // The first place also stops before a pair; places 1-7 by the early
    // rules, the rest by the late ones.
    const uint64_t stops =
        (BitsFrom(m.early, a) & 0xFF) | (BitsFrom(m.late, a) & ~uint64_t{0xFF}) | (BitsFrom(m.next, a) & 1);
    if (stops != 0) return std::min<DWORD>(static_cast<DWORD>(std::countr_zero(stops)), limit);
    if (limit <= 64) return limit;
    return FirstSet(m.late, a + 64, a + limit) - a;
}

// Codes go straight into the output: unchecked where the window has room
// for the longest line and a 16-byte copy past it, checked otherwise.
class FreeWriter {
public:
    FreeWriter(BYTE* out, DWORD) : out_(out), at_(out) {}
    void Put(DWORD code) { *at_++ = static_cast<BYTE>(code); }
    void PutIf(DWORD code, bool put) {
        *at_ = static_cast<BYTE>(code);
        at_ += put ? 1 : 0;
    }
    void PutLiteral(const BYTE* line, DWORD at, DWORD count, DWORD cbLine) {
        if (at + ((count + 15) & ~15u) <= cbLine) {
            for (DWORD k = 0; k < count; k += 16) {
                BYTE chunk[16];
                std::memcpy(chunk, line + at + k, 16);
                std::memcpy(at_ + k, chunk, 16);
            }
        } else {
            std::memcpy(at_, line + at, count);
        }
        at_ += count;
    }
    // At most 7 bytes: one 8-byte copy where the line has them.
    void PutShortLiteral(const BYTE* line, DWORD at, DWORD count, DWORD cbLine) {
        if (at + 8 <= cbLine) {
            BYTE chunk[8];
            std::memcpy(chunk, line + at, 8);
            std::memcpy(at_, chunk, 8);
        } else {
            std::memcpy(at_, line + at, count);
        }
        at_ += count;
    }
    DWORD Result() const { return static_cast<DWORD>(at_ - out_); }
    // For codes stored by the caller.
    BYTE* At() const { return at_; }
    void Advance(DWORD count) { at_ += count; }

private:
    BYTE* out_;
    BYTE* at_;
};

// Skip codes for b bytes as the previous line; returns the 0-7 left over
// for the next code.
template <class Writer>
inline DWORD PutSkip(Writer& out, DWORD b) {
    while (b > 255) {
        out.Put(0x80 + 31);
        b -= 8 * 31;
    }
    // One skip code when eight or more are left, without a branch.
    out.PutIf(0x80 + b / 8, b > 7);
    return b & 7;
}

// A stretch at q that opens with a run of another value than 0x43, behind
// a skip from p that leaves bytes over: no literal is counted behind the
// run, so it codes as the skip and the run. Returns where the line goes on
// from, or 0 when the stretch is not one of those (the rules' work).
template <class Writer>
inline DWORD PutRunBehindSkip(const LineMasks& m, const BYTE* pLine, DWORD cbLine, DWORD p, DWORD q, Writer& out) {
    const BYTE v = pLine[q];
    if (((m.next[q >> 6] >> (q & 63)) & 1) == 0 || v == BC_IMPLICIT_BYTE || ((q - p) & 7) == 0) return 0;
    const DWORD j = std::min<DWORD>(FirstClear(m.next, q, cbLine) - q + 1, BC_MAX_RUN);
    const DWORD b = PutSkip(out, q - p);
    if (j >= 8) {
        out.Put(0xA0 + j / 8);
        out.Put(0x80 + 8 * (j & 7) + b);
    } else {
        out.Put(0x40 + 8 * j + b);
    }
    out.Put(v);
    return q + j;
}

// Text's common case, stretch after stretch: from p (which no differing
// stretch covers but at its start), every stretch of 1 to 7 differing bytes
// with no 0x43 and no run in it codes as the skip before it and a literal of
// exactly the stretch (a literal stops at a byte as the previous line before
// its eighth place, and at the line's end); a stretch that opens with a run
// of another value than 0x43, behind a skip that leaves bytes over, codes as
// that run (no literal follows a run then). The stretches come from their
// start bits, so one does not wait on the last. Returns where the first
// other stretch's skip starts (or where such a run ended inside a stretch),
// or cbLine when the line is complete (with 0x41 when its end is as the
// previous line's).
template <class Writer>
DWORD CodeShortStretches(const LineMasks& m, const BYTE* pLine, DWORD cbLine, DWORD p, Writer& out) {
    const DWORD words = (cbLine + 63) / 64;
    for (;;) {
        DWORD k = p >> 6;
        // Inside a stretch, not at its start: the rules' work.
        if (((m.differ[k] & ~m.starts[k]) >> (p & 63) & 1) != 0) return p;
        // The words at hand held here: the codes written through a byte
        // pointer would otherwise make every mask be read again.
        uint64_t differ0 = m.differ[k], differ1 = m.differ[k + 1];
        uint64_t trouble0 = m.trouble[k], trouble1 = m.trouble[k + 1];
        uint64_t w = m.starts[k] & (~uint64_t{0} << (p & 63));
        for (;;) {
            while (w == 0) {
                if (++k >= words) {
                    if (p < cbLine) out.Put(BC_SAME_LINE);
                    return cbLine;
                }
                differ0 = differ1;
                differ1 = m.differ[k + 1];
                trouble0 = trouble1;
                trouble1 = m.trouble[k + 1];
                w = m.starts[k];
            }
            const DWORD s = static_cast<DWORD>(std::countr_zero(w));
            const DWORD q = k * 64 + s;
            // 64 bits from q on, as BitsFrom.
            const uint64_t differ = (differ0 >> s) | ((differ1 << 1) << (63 - s));
            if ((differ & 0xFF) == 0xFF) return p;  // eight or more
            const uint64_t stretch = (differ ^ (differ + 1)) >> 1;
            if ((((trouble0 >> s) | ((trouble1 << 1) << (63 - s))) & stretch) == 0) {
                const DWORD d = static_cast<DWORD>(std::countr_one(differ));
                const DWORD b = PutSkip(out, q - p);
                out.Put(8 * d + b);
                out.PutShortLiteral(pLine, q, d, cbLine);
                p = q + d;
                w &= w - 1;
                continue;
            }
            const DWORD after = PutRunBehindSkip(m, pLine, cbLine, p, q, out);
            if (after == 0) return p;
            p = after;
            if (p >= cbLine) return cbLine;
            break;  // on from p, which may lie in another word
        }
    }
}

#if defined(BC_HAVE_AVX2_PATH)
#define BC_HAVE_AVX512_PATH 1
#define BC_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

// Byte lanes: each lane's own number; each lane's lower neighbour; pairs
// of lanes i of two vectors side by side (a and 64 + i from b).
alignas(64) constexpr BYTE kLanes[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
alignas(64) constexpr BYTE kLaneBelow[64] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
alignas(64) constexpr BYTE kPairs[64] = {
    0,  64, 1,  65, 2,  66, 3,  67, 4,  68, 5,  69, 6,  70, 7,  71, 8,  72, 9,  73, 10, 74,
    11, 75, 12, 76, 13, 77, 14, 78, 15, 79, 16, 80, 17, 81, 18, 82, 19, 83, 20, 84, 21, 85,
    22, 86, 23, 87, 24, 88, 25, 89, 26, 90, 27, 91, 28, 92, 29, 93, 30, 94, 31, 95};

// CodeShortStretches a mask word at a time: the stretches that start in
// the word before the first that is long, has trouble or runs into the
// next word are coded side by side (each one's skip and code byte from its
// start, end and gap; the literal bytes gathered) and laid out in one
// store: the literal bytes where the mask of the stretches, with the gaps
// before them squeezed to their one or two code bytes, puts them, the
// codes in the rest. That first other stretch goes alone, as
// CodeShortStretches codes it, and the word goes on behind it.
BC_AVX512_TARGET DWORD CodeShortStretchesAvx512(const LineMasks& m, const BYTE* pLine, DWORD cbLine, DWORD p,
                                                FreeWriter& out) {
    const DWORD words = (cbLine + 63) / 64;
    const __m512i lanes = _mm512_load_si512(kLanes), below = _mm512_load_si512(kLaneBelow),
                  pairs = _mm512_load_si512(kPairs);
    DWORD k = p >> 6;
    for (;;) {
        if (k >= words) {
            if (p < cbLine) out.Put(BC_SAME_LINE);
            return cbLine;
        }
        const DWORD base = k * 64;
        const uint64_t from = p > base ? ~uint64_t{0} << (p - base) : ~uint64_t{0};  // p is below base + 64
        uint64_t starts = m.starts[k] & from;
        if (starts == 0) {
            ++k;
            continue;
        }
        uint64_t differ = m.differ[k] & from;
        uint64_t eight = differ & (differ >> 1);
        eight &= eight >> 2;
        eight &= eight >> 4;  // bit x: x to x + 7 differ
        const uint64_t other = eight | (m.trouble[k] & differ) | ((differ & (m.differ[k + 1] << 63)));
        if (other != 0) {
            // Up to the start of the stretch that holds the first such bit.
            const int x = std::countr_zero(other);
            const uint64_t upTo = x == 63 ? ~uint64_t{0} : (uint64_t{2} << x) - 1;
            const uint64_t before = (uint64_t{1} << (63 - std::countl_zero(starts & upTo))) - 1;
            starts &= before;
            differ &= before;
        }
        if (starts != 0) {
            DWORD gap = base + static_cast<DWORD>(std::countr_zero(starts)) - p;
            const uint64_t same = ~differ;
            uint64_t clear = same & (same << 1);
            clear &= clear << 2;
            clear &= clear << 4;  // bit x: x - 7 to x as the line above
            const uint64_t later = starts & (starts - 1);
            const uint64_t skipped = later & (clear << 1);  // a later stretch with 8 or more before it
            // The stretches' bytes and, before each later one, the bytes
            // that its code bytes take the place of.
            const uint64_t kept = differ | (later >> 1) | (skipped >> 2);
            const DWORD firstCodes = gap > 7 ? 2 : 1;
            const DWORD total = static_cast<DWORD>(std::popcount(kept)) + firstCodes;
            if (total <= 64) {
                while (gap > 255) {
                    out.Put(0x80 + 31);
                    gap -= 8 * 31;
                }
                const uint64_t ends = differ & ~(differ >> 1);
                const __m512i s = _mm512_maskz_compress_epi8(starts, lanes);
                const __m512i e = _mm512_maskz_compress_epi8(ends, lanes);
                const __m512i d = _mm512_add_epi8(_mm512_sub_epi8(e, s), _mm512_set1_epi8(1));
                __m512i gaps = _mm512_sub_epi8(
                    _mm512_sub_epi8(s, _mm512_maskz_permutexvar_epi8(~uint64_t{0}, below, e)), _mm512_set1_epi8(1));
                gaps = _mm512_mask_mov_epi8(gaps, 1, _mm512_set1_epi8(static_cast<char>(gap)));
                const __m512i skip = _mm512_or_si512(
                    _mm512_and_si512(_mm512_srli_epi16(gaps, 3), _mm512_set1_epi8(0x1F)),
                    _mm512_set1_epi8(static_cast<char>(0x80)));
                const __m512i code = _mm512_add_epi8(
                    _mm512_and_si512(_mm512_slli_epi16(d, 3), _mm512_set1_epi8(static_cast<char>(0xF8))),
                    _mm512_and_si512(gaps, _mm512_set1_epi8(7)));
                const DWORD count = static_cast<DWORD>(std::popcount(starts));  // 32 at most
                const uint64_t withSkip = _pext_u64(skipped, starts) | (firstCodes - 1);
                const uint64_t codeLanes = _pdep_u64(withSkip, 0x5555555555555555ull) |
                                           _pdep_u64((uint64_t{1} << count) - 1, 0xAAAAAAAAAAAAAAAAull);
                const __m512i codes =
                    _mm512_maskz_compress_epi8(codeLanes, _mm512_permutex2var_epi8(skip, pairs, code));
                const DWORD avail = cbLine - base;
                const __m512i bytes =
                    _mm512_maskz_loadu_epi8(avail >= 64 ? ~uint64_t{0} : (uint64_t{1} << avail) - 1, pLine + base);
                const uint64_t literal = _pext_u64(differ, kept) << firstCodes;
                const __m512i all = _mm512_mask_expand_epi8(
                    _mm512_maskz_expand_epi8(literal, _mm512_maskz_compress_epi8(differ, bytes)), ~literal, codes);
                _mm512_mask_storeu_epi8(out.At(), total == 64 ? ~uint64_t{0} : (uint64_t{1} << total) - 1, all);
                out.Advance(total);
                p = base + 64 - static_cast<DWORD>(std::countl_zero(ends));
                if (other == 0) ++k;
                continue;
            }
        }
        // The next stretch alone, as CodeShortStretches codes it.
        const DWORD s = static_cast<DWORD>(std::countr_zero(m.starts[k] & from));
        const DWORD q = base + s;
        const uint64_t run = (m.differ[k] >> s) | ((m.differ[k + 1] << 1) << (63 - s));
        if ((run & 0xFF) == 0xFF) return p;
        const uint64_t stretch = (run ^ (run + 1)) >> 1;
        if ((((m.trouble[k] >> s) | ((m.trouble[k + 1] << 1) << (63 - s))) & stretch) == 0) {
            const DWORD d = static_cast<DWORD>(std::countr_one(run));
            const DWORD b = PutSkip(out, q - p);
            out.Put(8 * d + b);
            out.PutShortLiteral(pLine, q, d, cbLine);
            p = q + d;
            k = p >> 6;
            continue;
        }
        const DWORD after = PutRunBehindSkip(m, pLine, cbLine, p, q, out);
        if (after == 0) return p;
        p = after;
        if (p >= cbLine) return cbLine;
        k = p >> 6;
        if (((m.differ[k] & ~m.starts[k]) >> (p & 63) & 1) != 0) return p;
    }
}
#endif

// The choice of codes, for a line of cbLine bytes: Scan answers where
// stretches as the line above end, whether a run starts at p and how long
// it is, and how long the literal from a is.
template <class Scan, class Writer>
DWORD CodeLine(Scan& scan, const BYTE* pLine, bool hasPrevious, DWORD cbLine, Writer& out) {
    DWORD p = 0;
    while (p < cbLine) {
        // 1. Bytes equal to the previous line: skip codes, the rest (0-7)
        //    rides on the next code.
        DWORD b = 0;
        if (hasPrevious) {
            p = scan.ShortStretches(p, out);
            if (p >= cbLine) break;
            const DWORD q = scan.SameUntil(p);
            b = q - p;
            p = q;
            if (p == cbLine) {
                out.Put(BC_SAME_LINE);
                break;
            }
            b = PutSkip(out, b);
        }

        // 2. A run of at least two equal bytes.
        if (scan.RunAt(p)) {
            const BYTE v = pLine[p];
            const DWORD j = scan.RunLength(p);
            p += j;
            if (v == BC_IMPLICIT_BYTE) {
                if (b != 0) out.Put(0xC0 + b);
                if (j < 8) {
                    out.Put(0xC0 + 8 * j);
                } else {
                    out.Put(0xA0 + j / 8);
                    out.Put(8 * (j & 7));
                }
                continue;
            }
            DWORD L = 0;
            if (b == 0) L = scan.Literal(p, j < 8 ? BC_MAX_RUN : 7);
            if (L > 7) {
                out.Put(0xA0 + L / 8);
                out.Put(0x40 + 8 * j + (L & 7));
            } else if (L >= 1 && j >= 8) {
                out.Put(0xA0 + j / 8);
                out.Put(8 * (j & 7) + L);
            } else if (L >= 1) {
                out.Put(0xC0 + 8 * j + L);
            } else if (j >= 8) {
                out.Put(0xA0 + j / 8);
                out.Put(0x80 + 8 * (j & 7) + b);
            } else {
                out.Put(0x40 + 8 * j + b);
            }
            out.Put(v);
            if (L != 0) out.PutLiteral(pLine, p, L, cbLine);
            p += L;
            continue;
        }

        // 3. A literal, or a single 0x43 with the literal behind it.
        if (pLine[p] != BC_IMPLICIT_BYTE) {
            // Never empty here: p starts no run and differs from the
            // previous line.
            const DWORD L = std::max<DWORD>(1, scan.Literal(p, BC_MAX_RUN));
            if (L < 8) {
                out.Put(8 * L + b);
            } else {
                out.Put(0xA0 + L / 8);
                out.Put(0xC0 + 8 * (L & 7) + b);
            }
            out.PutLiteral(pLine, p, L, cbLine);
            p += L;
            continue;
        }
        if (b != 0) out.Put(0xC0 + b);
        const DWORD n = scan.Literal(p + 1, BC_MAX_RUN);
        if (n < 8) {
            out.Put(0xC8 + n);
        } else {
            out.Put(0xA0 + n / 8);
            out.Put(0x48 + (n & 7));
        }
        if (n != 0) out.PutLiteral(pLine, p + 1, n, cbLine);
        p += 1 + n;
    }
    return out.Result();
}

// The answers from the line's masks.
class MaskScan {
public:
    MaskScan(LineMasks& m, const BYTE* pLine, bool hasPrevious, bool wordsAtOnce)
        : m_(m), line_(pLine), wordsAtOnce_(wordsAtOnce) {
        if (!hasPrevious) BuildRules(m_);
    }
    // Short stretches in one go where p starts one or lies as the line
    // above; the rules for whatever they leave.
    template <class Writer>
    DWORD ShortStretches(DWORD p, Writer& out) {
        if (((m_.differ[p >> 6] & ~m_.starts[p >> 6]) >> (p & 63) & 1) == 0) {
#if defined(BC_HAVE_AVX512_PATH)
            if constexpr (std::is_same_v<Writer, FreeWriter>) {
                p = wordsAtOnce_ ? CodeShortStretchesAvx512(m_, line_, m_.cbLine, p, out)
                                 : CodeShortStretches(m_, line_, m_.cbLine, p, out);
            } else {
                p = CodeShortStretches(m_, line_, m_.cbLine, p, out);
            }
#else
            p = CodeShortStretches(m_, line_, m_.cbLine, p, out);
#endif
            if (p >= m_.cbLine) return p;
        }
        BuildRules(m_);
        return p;
    }
    DWORD SameUntil(DWORD p) const { return FirstSet(m_.differ, p, m_.cbLine); }
    bool RunAt(DWORD p) const { return (m_.next[p >> 6] >> (p & 63)) & 1; }
    // The run ends at the first byte unlike its next (the line's last byte
    // has none).
    DWORD RunLength(DWORD p) const {
        return std::min<DWORD>(FirstClear(m_.next, p, m_.cbLine) - p + 1, BC_MAX_RUN);
    }
    DWORD Literal(DWORD a, DWORD cbMax) const { return MaskedLiteral(m_, m_.cbLine, a, cbMax); }

private:
    LineMasks& m_;
    const BYTE* line_;
    bool wordsAtOnce_;  // the vector path's stretch coder (its writer only)
};

// The answers from scans that stop at every code: for lines wider than the
// masks take.
class WideScan {
public:
    WideScan(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine)
        : line_(pLine), previous_(pPrevious), cbLine_(cbLine) {}
    template <class Writer>
    DWORD ShortStretches(DWORD p, Writer&) const {
        return p;
    }
    DWORD SameUntil(DWORD p) const { return p + CountSame(line_, previous_, p, cbLine_); }
    bool RunAt(DWORD p) const { return p + 1 < cbLine_ && line_[p] == line_[p + 1]; }
    DWORD RunLength(DWORD p) const { return ::RunLength(line_, p, 2, BC_MAX_RUN, cbLine_); }
    DWORD Literal(DWORD a, DWORD cbMax) const { return FindLiteralRun(line_, previous_, cbLine_, a, cbMax); }

private:
    const BYTE* line_;
    const BYTE* previous_;
    DWORD cbLine_;
};

template <class Scan>
DWORD CodeInto(Scan& scan, const BYTE* pLine, bool hasPrevious, DWORD cbLine, BYTE* pOut, DWORD cbOut) {
    if (cbOut >= BcMaxCodedLine(cbLine) + 16) {
        FreeWriter out(pOut, cbOut);
        return CodeLine(scan, pLine, hasPrevious, cbLine, out);
    }
    CodeWriter out(pOut, cbOut);
    return CodeLine(scan, pLine, hasPrevious, cbLine, out);
}

// A scan path's marker, and whether it codes stretches a mask word at a time.
struct ScanPath {
    MarkFn mark;
    bool wordsAtOnce;
};

ScanPath ScanPathOf(BC_SCAN_PATH path) { return {MarkerOf(path), path == BC_SCAN_AVX512}; }

// sameKnown: the caller has compared the line with the one above already.
DWORD CompressLineWith(ScanPath path, const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut,
                       DWORD cbOut, bool sameKnown = false) {
    if (cbLine == 0) return 0;
    // A line as the one above is one code; no masks needed.
    if (pPrevious != nullptr && !sameKnown && std::memcmp(pLine, pPrevious, cbLine) == 0) {
        if (cbOut == 0) return 0;
        pOut[0] = BC_SAME_LINE;
        return 1;
    }
    if (cbLine > BC_MASKED_LINE_MAX) {
        WideScan scan(pLine, pPrevious, cbLine);
        return CodeInto(scan, pLine, pPrevious != nullptr, cbLine, pOut, cbOut);
    }
    LineMasks m;
    BuildMasks(path.mark, pLine, pPrevious, cbLine, m);
    MaskScan scan(m, pLine, pPrevious != nullptr, path.wordsAtOnce);
    return CodeInto(scan, pLine, pPrevious != nullptr, cbLine, pOut, cbOut);
}

bool CpuHasAvx2() {
#if defined(BC_HAVE_AVX2_PATH)
    // The library's static initialisers may run before the runtime's own.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool CpuHasAvx512() {
#if defined(BC_HAVE_AVX512_PATH)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("lzcnt") && CpuHasAvx2();
#else
    return false;
#endif
}

BC_SCAN_PATH PickScanPath() {
    if (CpuHasAvx512()) return BC_SCAN_AVX512;
    if (CpuHasAvx2()) return BC_SCAN_AVX2;
#if defined(__SSE2__)
    return BC_SCAN_SSE2;
#else
    return BC_SCAN_PORTABLE;
#endif
}

const ScanPath kDefaultPath = ScanPathOf(PickScanPath());

}  // namespace

BOOL BcScanPathAvailable(BC_SCAN_PATH path) {
    switch (path) {
    case BC_SCAN_PORTABLE: return TRUE;
#if defined(__SSE2__)
    case BC_SCAN_SSE2: return TRUE;
#endif
    case BC_SCAN_AVX2: return CpuHasAvx2() ? TRUE : FALSE;
    case BC_SCAN_AVX512: return CpuHasAvx512() ? TRUE : FALSE;
    default: return FALSE;
    }
}

BC_SCAN_PATH BcDefaultScanPath() { return PickScanPath(); }

DWORD CompressLineOnPath(BC_SCAN_PATH path, const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut,
                         DWORD cbOut) {
    return CompressLineWith(ScanPathOf(path), pLine, pPrevious, cbLine, pOut, cbOut);
}

DWORD CompressLine(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut, DWORD cbOut) {
    return CompressLineWith(kDefaultPath, pLine, pPrevious, cbLine, pOut, cbOut);
}

BOOL CompressBand(BAND_COMPRESSION* pbc, const BYTE* pRows, DWORD cbLine, DWORD cRows) {
    if (cbLine == 0 || cRows == 0) return TRUE;
    const BYTE* previous = nullptr;
    for (DWORD row = 0; row < cRows; ++row) {
        const BYTE* line = pRows + static_cast<size_t>(row) * cbLine;
        if (previous != nullptr && PayloadRoom(pbc) >= 1 && std::memcmp(line, previous, cbLine) == 0) {
            // A whole line as the one above, as CompressLine codes it.
            pbc->abBuffer[pbc->cbPayload++] = BC_SAME_LINE;
            if (!EndLine(pbc)) return FALSE;
            previous = line;
            continue;
        }
        // Compared above when the payload had room for a byte (it always has
        // after a flush).
        const bool compared = previous != nullptr && PayloadRoom(pbc) >= 1;
        DWORD coded = CompressLineWith(kDefaultPath, line, previous, cbLine, pbc->abBuffer + pbc->cbPayload,
                                       PayloadRoom(pbc), compared);
        if (coded == 0 && pbc->cbPayload > 1) {
            // The line does not fit behind the lines already in the payload:
            // close it early rather than grow a packet past what the engine
            // can merge.
            if (!FlushPayload(pbc)) return FALSE;
            coded = CompressLineWith(kDefaultPath, line, previous, cbLine, pbc->abBuffer + pbc->cbPayload,
                                     PayloadRoom(pbc), compared);
        }
        if (coded == 0) return FALSE;  // longer than any payload
        pbc->cbPayload += coded;
        if (!EndLine(pbc)) return FALSE;
        previous = line;
    }
    return FlushPayload(pbc);
}

BOOL WriteBlankBand(BAND_COMPRESSION* pbc, DWORD cbLine, DWORD cLines) {
    if (cbLine == 0 || cLines == 0) return TRUE;
    CodeWriter out(pbc->abBuffer + pbc->cbPayload, PayloadRoom(pbc));
    for (DWORD whole = 0; whole < cbLine / BC_MAX_RUN; ++whole) {
        out.Put(0xBF);
        out.Put(0xB8);
        out.Put(0x00);
    }
    // A line that is a whole number of 255-byte runs is complete here; a
    // further code would open the next line (and, for a one-line band,
    // leave it unfinished).
    const DWORD r = cbLine % BC_MAX_RUN;
    if (r == 1) {
        out.Put(0x08);
        out.Put(0x00);
    } else if (r >= 2 && r <= 7) {
        out.Put(0x40 + 8 * r);
        out.Put(0x00);
    } else if (r >= 8) {
        out.Put(0xA0 + r / 8);
        out.Put(0x80 + 8 * (r & 7));
        out.Put(0x00);
    }
    DWORD coded = out.Result();
    if (coded == 0 && pbc->cbPayload > 1) {
        if (!FlushPayload(pbc)) return FALSE;
        return WriteBlankBand(pbc, cbLine, cLines);
    }
    if (coded == 0) return FALSE;
    pbc->cbPayload += coded;
    if (!EndLine(pbc)) return FALSE;
    // The other lines one byte each: as many at once as the payload takes
    // before the line that closes it.
    for (DWORD left = cLines - 1; left > 0;) {
        const DWORD n = std::min(left, BC_PAYLOAD_CLOSE - pbc->cbPayload);
        std::memset(pbc->abBuffer + pbc->cbPayload, BC_SAME_LINE, n);
        pbc->cbPayload += n;
        left -= n;
        if (!EndLine(pbc)) return FALSE;
    }
    return FlushPayload(pbc);
}
