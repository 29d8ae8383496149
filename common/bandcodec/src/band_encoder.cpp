// The band encoder: line coding, payload framing, blank bands.
#include "bandcodec/band_compression.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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

DWORD CompressLine(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut, DWORD cbOut) {
    CodeWriter out(pOut, cbOut);
    DWORD p = 0;
    while (p < cbLine) {
        // 1. Bytes equal to the previous line: skip codes, the rest (0-7)
        //    rides on the next code.
        DWORD b = 0;
        if (pPrevious != nullptr) {
            b = CountSame(pLine, pPrevious, p, cbLine);
            p += b;
            if (p == cbLine) {
                out.Put(BC_SAME_LINE);
                break;
            }
            while (b > 7) {
                const DWORD units = std::min<DWORD>(b / 8, 31);
                out.Put(0x80 + units);
                b -= 8 * units;
            }
        }

        // 2. A run of at least two equal bytes.
        if (p + 1 < cbLine && pLine[p] == pLine[p + 1]) {
            const BYTE v = pLine[p];
            const DWORD j = RunLength(pLine, p, 2, BC_MAX_RUN, cbLine);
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
            if (b == 0) L = FindLiteralRun(pLine, pPrevious, cbLine, p, j < 8 ? BC_MAX_RUN : 7);
            if (L > 7) {
                out.Put(0xA0 + L / 8);
                out.Put(0x40 + 8 * j + (L & 7));
                out.Put(v);
            } else if (L >= 1 && j >= 8) {
                out.Put(0xA0 + j / 8);
                out.Put(8 * (j & 7) + L);
                out.Put(v);
            } else if (L >= 1) {
                out.Put(0xC0 + 8 * j + L);
                out.Put(v);
            } else if (j >= 8) {
                out.Put(0xA0 + j / 8);
                out.Put(0x80 + 8 * (j & 7) + b);
                out.Put(v);
            } else {
                out.Put(0x40 + 8 * j + b);
                out.Put(v);
            }
            out.PutLiteral(pLine, p, L, cbLine);
            p += L;
            continue;
        }

        // 3. A literal, or a single 0x43 with the literal behind it.
        if (pLine[p] != BC_IMPLICIT_BYTE) {
            // Never empty here: p starts no run and differs from the
            // previous line.
            const DWORD L = std::max<DWORD>(1, FindLiteralRun(pLine, pPrevious, cbLine, p, BC_MAX_RUN));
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
        const DWORD n = FindLiteralRun(pLine, pPrevious, cbLine, p + 1, BC_MAX_RUN);
        if (n < 8) {
            out.Put(0xC8 + n);
        } else {
            out.Put(0xA0 + n / 8);
            out.Put(0x48 + (n & 7));
        }
        out.PutLiteral(pLine, p + 1, n, cbLine);
        p += 1 + n;
    }
    return out.Result();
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
        DWORD coded = CompressLine(line, previous, cbLine, pbc->abBuffer + pbc->cbPayload, PayloadRoom(pbc));
        if (coded == 0 && pbc->cbPayload > 1) {
            // The line does not fit behind the lines already in the payload:
            // close it early rather than grow a packet past what the engine
            // can merge.
            if (!FlushPayload(pbc)) return FALSE;
            coded = CompressLine(line, previous, cbLine, pbc->abBuffer + pbc->cbPayload, PayloadRoom(pbc));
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
    for (DWORD line = 1; line < cLines; ++line) {
        pbc->abBuffer[pbc->cbPayload++] = BC_SAME_LINE;
        if (!EndLine(pbc)) return FALSE;
    }
    return FlushPayload(pbc);
}
