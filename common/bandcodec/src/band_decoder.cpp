// The band decoder: a byte-at-a-time state machine, so that codes and lines
// may continue across packets, with every code checked against the line end
// before it touches the line buffer. A code whose bytes are all at hand is
// decoded in one step; the state machine takes the codes that a piece of
// data cuts.
#include "bandcodec/band_compression.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

enum : BYTE {
    kExpectCode = 0,    // a primary code
    kExpectSubCode,     // the byte after a long prefix
    kExpectRunValue,    // the data byte of a run
    kExpectLiteral,     // literal bytes
    kBroken,            // bad data was read
};

// What one code does, in order: skip, write 0x43 bytes, write a run (its
// value still to come), then copy literal bytes.
struct CodeAction {
    DWORD skip = 0;
    DWORD implicit = 0;
    bool hasRun = false;  // a data byte follows, even for a run of length 0
    DWORD run = 0;
    DWORD literal = 0;
};

CodeAction DecodeSubCode(DWORD s, DWORD n) {
    CodeAction a;
    const DWORD h = (s >> 3) & 7;
    const DWORD l = s & 7;
    if (s < 0x40) {
        a.skip = l;
        a.literal = h + n;
    } else if (s < 0x80) {
        a.skip = l;
        a.hasRun = true;
        a.run = h + n;
    } else if (s < 0xC0) {
        if (n != 0 && h == 1) {
            a.implicit = 1;
        } else {
            a.hasRun = true;
            a.run = h;
        }
        a.literal = l + n;
    } else {
        const DWORD hh = h + n;
        if (n == 0 && hh == 0) {
            a.skip = l;
        } else if (n == 0 && hh == 1 && l != 0) {
            a.implicit = 1;
            a.literal = l;
        } else if (l == 0) {
            a.implicit = hh;
        } else {
            a.hasRun = true;
            a.run = hh;
            a.literal = l;
        }
    }
    return a;
}

// Bytes [pos, pos + n) of the line as far as they fall in the kept window.
struct Span {
    DWORD begin, end;
};
inline Span Clip(const BAND_DECODER* pbd, DWORD pos, DWORD n) {
    return {pos > pbd->dwFirst ? pos : pbd->dwFirst, pos + n < pbd->dwEnd ? pos + n : pbd->dwEnd};
}

// Short fills and copies without a library call: most runs and literals are
// a few bytes long. Overlapping stores cover every length from 1 to 16.
inline void FillBytes(BYTE* to, BYTE v, DWORD n) {
    if (n > 16) {
        std::memset(to, v, n);
        return;
    }
    const uint64_t x = 0x0101010101010101ull * v;
    if (n >= 8) {
        std::memcpy(to, &x, 8);
        std::memcpy(to + n - 8, &x, 8);
    } else if (n >= 4) {
        std::memcpy(to, &x, 4);
        std::memcpy(to + n - 4, &x, 4);
    } else if (n >= 2) {
        std::memcpy(to, &x, 2);
        std::memcpy(to + n - 2, &x, 2);
    } else if (n == 1) {
        *to = v;
    }
}
inline void CopyBytes(BYTE* to, const BYTE* from, DWORD n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, from, 2);
        std::memcpy(&b, from + n - 2, 2);
        std::memcpy(to, &a, 2);
        std::memcpy(to + n - 2, &b, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

// Writes n bytes of value v from line position pos (inside the window only).
inline void Fill(const BAND_DECODER* pbd, DWORD pos, BYTE v, DWORD n) {
    const Span s = Clip(pbd, pos, n);
    if (s.begin < s.end) FillBytes(pbd->pLine + (s.begin - pbd->dwFirst), v, s.end - s.begin);
}
// Copies n literal bytes to line position pos (inside the window only).
inline void Copy(const BAND_DECODER* pbd, DWORD pos, const BYTE* from, DWORD n) {
    const Span s = Clip(pbd, pos, n);
    if (s.begin < s.end) CopyBytes(pbd->pLine + (s.begin - pbd->dwFirst), from + (s.begin - pos), s.end - s.begin);
}

// The longest code: prefix, sub-code, run value and 255 literal bytes.
constexpr DWORD kLongestCode = 3 + BC_MAX_RUN;

// Starts a code: checks that it stays inside the line, then does what needs
// no data bytes.
bool BeginCode(BAND_DECODER* pbd, const CodeAction& a) {
    const DWORD room = pbd->cbLine - pbd->dwPosition;
    const unsigned long long span =
        static_cast<unsigned long long>(a.skip) + a.implicit + a.run + a.literal;
    if (span > room) return false;
    pbd->dwPosition += a.skip;
    Fill(pbd, pbd->dwPosition, BC_IMPLICIT_BYTE, a.implicit);
    pbd->dwPosition += a.implicit;
    pbd->cRun = a.run;
    pbd->cLiteral = a.literal;
    if (a.hasRun) {
        pbd->bState = kExpectRunValue;
    } else if (a.literal != 0) {
        pbd->bState = kExpectLiteral;
    } else {
        pbd->bState = kExpectCode;
    }
    return true;
}

}  // namespace

void InitBandDecoder(BAND_DECODER* pbd, BYTE* pLineBuffer, DWORD cbLine) {
    InitBandWindowDecoder(pbd, pLineBuffer, cbLine, 0, cbLine);
}

void InitBandWindowDecoder(BAND_DECODER* pbd, BYTE* pWindow, DWORD cbLine, DWORD dwFirst, DWORD dwEnd) {
    std::memset(pbd, 0, sizeof(*pbd));
    pbd->pLine = pWindow;
    pbd->cbLine = cbLine;
    pbd->dwFirst = dwFirst;
    pbd->dwEnd = dwEnd;
    pbd->bState = kExpectCode;
    if (dwEnd > dwFirst) std::memset(pWindow, 0, dwEnd - dwFirst);
}

BOOL BandDecoderAtLineStart(const BAND_DECODER* pbd) {
    return pbd->bState == kExpectCode && pbd->dwPosition == 0;
}

BC_DECODE_STATUS DecodeBandData(BAND_DECODER* pbd, const BYTE* pData, DWORD cbData, DWORD* pcbUsed,
                                BC_LINE_SINK pfnSink, void* pContext) {
    DWORD i = 0;
    auto finish = [&](BC_DECODE_STATUS status) {
        if (pcbUsed != nullptr) *pcbUsed = i;
        if (status == BC_DECODE_BAD_DATA) pbd->bState = kBroken;  // stays broken
        return status;
    };
    // Lines of no bytes cannot be coded at all.
    if (pbd->bState == kBroken || (pbd->cbLine == 0 && cbData != 0)) return finish(BC_DECODE_BAD_DATA);

    const DWORD cbLine = pbd->cbLine;
    const DWORD lineEnd = pbd->fEndAtWindow && pbd->dwEnd != 0 ? pbd->dwEnd : cbLine;
    while (i < cbData) {
        if (pbd->bState == kExpectCode && cbData - i >= kLongestCode) {
            // The whole code is at hand: decode it in one step.
            const BYTE c = pData[i++];
            if (c == BC_PAD) continue;
            if (c == BC_END_OF_PAGE) return finish(BC_DECODE_END_OF_PAGE);
            DWORD position = pbd->dwPosition;
            if (c == BC_SAME_LINE) {
                position = cbLine;
            } else {
                CodeAction a;
                if (c >= 0x80 && c <= 0x9F) {
                    a.skip = 8 * (c & 0x1F);
                } else if (c >= 0xA0 && c <= 0xBF) {
                    a = DecodeSubCode(pData[i++] ^ 0xC0u, 8 * (c & 0x1F));
                } else {
                    a = DecodeSubCode(c, 0);
                }
                // Each part is at most 255 bytes: the sum cannot wrap.
                if (a.skip + a.implicit + a.run + a.literal > cbLine - position) return finish(BC_DECODE_BAD_DATA);
                position += a.skip;
                if (a.implicit != 0) {
                    Fill(pbd, position, BC_IMPLICIT_BYTE, a.implicit);
                    position += a.implicit;
                }
                if (a.hasRun) {
                    Fill(pbd, position, pData[i++], a.run);
                    position += a.run;
                }
                if (a.literal != 0) {
                    Copy(pbd, position, pData + i, a.literal);
                    position += a.literal;
                    i += a.literal;
                }
            }
            pbd->dwPosition = position;
        } else {
            const BYTE c = pData[i++];
            switch (pbd->bState) {
            case kExpectCode:
                if (c == BC_PAD) {
                    continue;
                } else if (c == BC_SAME_LINE) {
                    pbd->dwPosition = cbLine;
                } else if (c == BC_END_OF_PAGE) {
                    return finish(BC_DECODE_END_OF_PAGE);
                } else if (c >= 0x80 && c <= 0x9F) {
                    CodeAction skip;
                    skip.skip = 8 * (c & 0x1F);
                    if (!BeginCode(pbd, skip)) return finish(BC_DECODE_BAD_DATA);
                } else if (c >= 0xA0 && c <= 0xBF) {
                    pbd->cPrefix = 8 * (c & 0x1F);
                    pbd->bState = kExpectSubCode;
                    continue;
                } else if (!BeginCode(pbd, DecodeSubCode(c, 0))) {
                    return finish(BC_DECODE_BAD_DATA);
                }
                break;
            case kExpectSubCode:
                if (!BeginCode(pbd, DecodeSubCode(c ^ 0xC0u, pbd->cPrefix))) return finish(BC_DECODE_BAD_DATA);
                break;
            case kExpectRunValue:
                Fill(pbd, pbd->dwPosition, c, pbd->cRun);
                pbd->dwPosition += pbd->cRun;
                pbd->cRun = 0;
                pbd->bState = pbd->cLiteral != 0 ? kExpectLiteral : kExpectCode;
                break;
            case kExpectLiteral: {
                // Copy as much of the literal as this piece of data holds.
                DWORD count = pbd->cLiteral;
                if (count > cbData - i + 1) count = cbData - i + 1;
                Copy(pbd, pbd->dwPosition, pData + i - 1, count);
                pbd->dwPosition += count;
                pbd->cLiteral -= count;
                i += count - 1;
                if (pbd->cLiteral == 0) pbd->bState = kExpectCode;
                break;
            }
            default:
                return finish(BC_DECODE_BAD_DATA);
            }
        }

        // A line is complete once the code that reaches its end is read whole.
        if (pbd->bState == kExpectCode && pbd->dwPosition >= lineEnd) {
            pbd->dwPosition = 0;
            const DWORD line = pbd->cLines++;
            if (pfnSink != nullptr && !pfnSink(pContext, line, pbd->pLine, pbd->dwEnd - pbd->dwFirst)) {
                return finish(BC_DECODE_STOPPED);
            }
        }
    }
    return finish(BC_DECODE_NEED_DATA);
}

namespace {

struct CopyLines {
    BYTE* out;
    DWORD wanted;
};

BOOL CopyLine(void* pContext, DWORD dwLine, const BYTE* pLine, DWORD cbLine) {
    auto* copy = static_cast<CopyLines*>(pContext);
    std::memcpy(copy->out + static_cast<size_t>(dwLine) * cbLine, pLine, cbLine);
    return dwLine + 1 < copy->wanted;
}

}  // namespace

BOOL DecodeBand(const BYTE* pData, DWORD cbData, DWORD cbLine, DWORD cLines, BYTE* pOut) {
    if (cLines == 0) return TRUE;
    if (cbLine == 0) return FALSE;
    std::unique_ptr<BYTE[]> line(new (std::nothrow) BYTE[cbLine]);
    if (!line) return FALSE;
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.get(), cbLine);
    CopyLines copy{pOut, cLines};
    return DecodeBandData(&decoder, pData, cbData, nullptr, CopyLine, &copy) == BC_DECODE_STOPPED;
}
