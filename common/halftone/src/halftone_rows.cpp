// The row routines.
#include <algorithm>

#include "halftone/halftone.h"

namespace {

// Brings the new bits of the row's first and last byte together with the
// old bits outside the row, which must survive.
void MergeEdges(BYTE* pOut, DWORD cbRow, BYTE oldFirst, BYTE oldLast, const HALFTONE_ROW_CONTEXT* c) {
    pOut[0] = static_cast<BYTE>((pOut[0] | c->bHeadFillMask) & (c->bHeadKeepMask | oldFirst));
    pOut[cbRow - 1] = static_cast<BYTE>((pOut[cbRow - 1] | c->bTailFillMask) & (c->bTailKeepMask | oldLast));
}

// The tone-mapped grey of every pixel plus the error carried from the row
// above. Pure black and pure white take no error, so they stay solid.
void FillWorkRow(const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* c) {
    const DWORD pixels = c->cbRow * 8;
    const SHORT* error = c->pErrorRow + 1;
    for (DWORD k = 0; k < pixels; ++k) {
        const BYTE grey = pGrey[k];
        const int v = c->pToneTable[grey] + error[k];
        BYTE work;
        if (grey == 0 || v < 0) {
            work = 0;
        } else if (grey == 255 || v >= 255) {
            work = 255;
        } else {
            work = static_cast<BYTE>(v);
        }
        c->pWorkRow[k] = work;
    }
    std::fill(c->pErrorRow + 1, c->pErrorRow + 1 + pixels, SHORT{0});
}

// A share of the error: f x w sixteenths, rounded down after adding 7.
inline int Share(int f, BYTE w) { return (f * w + 7) >> 4; }

inline void Add(SHORT& entry, int share) { entry = static_cast<SHORT>(entry + share); }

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

void DiffuseRowForward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    const DWORD n = pContext->cbRow;
    if (n == 0) return;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    FillWorkRow(pGrey, pContext);

    SHORT* error = pContext->pErrorRow + 1;  // error[-1] and error[8n] are the guards
    const BYTE* weights = pContext->pWeights;
    const BYTE* w = weights + WeightStart(startOffset);
    int e = 0;
    for (DWORD i = 0; i < n; ++i) {
        BYTE bits = 0;
        for (DWORD x = 0; x < 8; ++x, w += 4) {
            const DWORD k = 8 * i + x;
            e += pContext->pWorkRow[k];
            const bool marked = e < 128;
            const int f = marked ? e : e - 255;
            Add(error[static_cast<long>(k) - 1], Share(f, w[0]));
            Add(error[k + 1], Share(f, w[1]));
            Add(error[k], Share(f, w[2]));
            e = Share(f, w[3]);
            bits = static_cast<BYTE>((bits << 1) | (marked ? 1 : 0));
        }
        pOut[i] = bits;
        if (w == weights + HT_WEIGHTS_BYTES) w = weights;
    }
    MergeEdges(pOut, n, oldFirst, oldLast, pContext);
}

void DiffuseRowBackward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext) {
    const DWORD n = pContext->cbRow;
    if (n == 0) return;
    const BYTE oldFirst = pOut[0];
    const BYTE oldLast = pOut[n - 1];
    FillWorkRow(pGrey, pContext);

    SHORT* error = pContext->pErrorRow + 1;
    const BYTE* weights = pContext->pWeights;
    const BYTE* w = weights + WeightStart(startOffset);
    int e = 0;
    for (DWORD i = n; i-- > 0;) {
        BYTE bits = 0;
        for (DWORD x = 8; x-- > 0; w += 4) {
            const DWORD k = 8 * i + x;
            e += pContext->pWorkRow[k];
            const bool marked = e < 128;
            const int f = marked ? e : e - 255;
            // Behind is to the right in this direction.
            Add(error[k + 1], Share(f, w[0]));
            Add(error[static_cast<long>(k) - 1], Share(f, w[1]));
            Add(error[k], Share(f, w[2]));
            e = Share(f, w[3]);
            bits = static_cast<BYTE>((bits >> 1) | (marked ? 0x80 : 0));
        }
        pOut[i] = bits;
        if (w == weights + HT_WEIGHTS_BYTES) w = weights;
    }
    MergeEdges(pOut, n, oldFirst, oldLast, pContext);
}
