// The band decoder: a byte-at-a-time state machine, so that codes and lines
// may continue across packets, with every code checked against the line end
// before it touches the line buffer.
#include "bandcodec/band_compression.h"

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

// Starts a code: checks that it stays inside the line, then does what needs
// no data bytes.
bool BeginCode(BAND_DECODER* pbd, const CodeAction& a) {
    const DWORD room = pbd->cbLine - pbd->dwPosition;
    const unsigned long long span =
        static_cast<unsigned long long>(a.skip) + a.implicit + a.run + a.literal;
    if (span > room) return false;
    pbd->dwPosition += a.skip;
    std::memset(pbd->pLine + pbd->dwPosition, BC_IMPLICIT_BYTE, a.implicit);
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
    std::memset(pbd, 0, sizeof(*pbd));
    pbd->pLine = pLineBuffer;
    pbd->cbLine = cbLine;
    pbd->bState = kExpectCode;
    if (cbLine != 0) std::memset(pLineBuffer, 0, cbLine);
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

    while (i < cbData) {
        const BYTE c = pData[i++];
        switch (pbd->bState) {
        case kExpectCode:
            if (c == BC_PAD) {
                continue;
            } else if (c == BC_SAME_LINE) {
                pbd->dwPosition = pbd->cbLine;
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
            std::memset(pbd->pLine + pbd->dwPosition, c, pbd->cRun);
            pbd->dwPosition += pbd->cRun;
            pbd->cRun = 0;
            pbd->bState = pbd->cLiteral != 0 ? kExpectLiteral : kExpectCode;
            break;
        case kExpectLiteral: {
            // Copy as much of the literal as this piece of data holds.
            DWORD count = pbd->cLiteral;
            if (count > cbData - i + 1) count = cbData - i + 1;
            std::memcpy(pbd->pLine + pbd->dwPosition, pData + i - 1, count);
            pbd->dwPosition += count;
            pbd->cLiteral -= count;
            i += count - 1;
            if (pbd->cLiteral == 0) pbd->bState = kExpectCode;
            break;
        }
        default:
            return finish(BC_DECODE_BAD_DATA);
        }

        // A line is complete once the code that reaches its end is read whole.
        if (pbd->bState == kExpectCode && pbd->dwPosition == pbd->cbLine) {
            pbd->dwPosition = 0;
            const DWORD line = pbd->cLines++;
            if (pfnSink != nullptr && !pfnSink(pContext, line, pbd->pLine, pbd->cbLine)) {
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
