// Halftoning row routines: 8-bit grey to 1-bit pixels (1 = marked, dark).
//
// A 24-bit to grey conversion through weight tables, the edge masks that
// keep the bits outside a row's first and last partial byte, ordered
// dithering with an 8 x 8 threshold matrix ("Pattern 1", "Pattern 2") and
// serpentine error diffusion with a table of varying weights ("Smooth").
// The routines allocate nothing: the caller owns every table and row.
#pragma once

#include "win/types.h"

inline constexpr DWORD HT_GREY_TABLE_SIZE = 256;      // entries of one grey table
inline constexpr DWORD HT_MATRIX_BYTES = 64;          // an 8 x 8 matrix, row by row
inline constexpr DWORD HT_WEIGHTS_BYTES = 800;        // 200 weight quadruples
inline constexpr DWORD HT_WEIGHTS_PER_BYTE = 32;      // 8 quadruples per output byte

// Thresholds by row (y mod 8) and column (x mod 8); a pixel is marked when
// its grey is below the threshold. Each holds every value 4k + 3 once.
extern const BYTE DitherMatrixPattern1[HT_MATRIX_BYTES];
extern const BYTE DitherMatrixPattern2[HT_MATRIX_BYTES];

// Quadruples (w0, w1, w2, w3), w0 + w1 = 4 and w2 + w3 = 12, in sixteenths:
// below-behind, below-ahead, directly below, next pixel of the row.
extern const BYTE DiffusionWeights[HT_WEIGHTS_BYTES];

// The state the row routines share; the caller fills it.
struct HALFTONE_ROW_CONTEXT {
    DWORD cbRow;              // bytes of the 1-bit output row; the routines write exactly these
    DWORD cPixels;            // source pixels ConvertRowToGrey converts
    const BYTE* pRedGrey;     // grey tables, 256 bytes each
    const BYTE* pGreenGrey;
    const BYTE* pBlueGrey;
    const BYTE* pWeights;     // copy of DiffusionWeights
    BYTE* pWorkRow;           // cbRow x 8 bytes (the diffusion now keeps its work values itself)
    const BYTE* pToneTable;   // 256 bytes, applied to grey before diffusion
    SHORT* pErrorRow;         // cbRow x 8 + 2 entries: a guard, one per pixel, a guard
    const BYTE* pMatrixRow;   // the 8 thresholds of the current matrix row
    DWORD cSourceBits;        // bits per source pixel: 24 or 32
    BYTE bHeadKeepMask;       // bits of the first byte that belong to the row
    BYTE bTailKeepMask;       // bits of the last byte that belong to the row
    BYTE bHeadFillMask;       // bits of the first byte before the row
    BYTE bTailFillMask;       // bits of the last byte after the row
};

// Three tables of 256 (red, green, blue, one after another) at pTables for a
// brightness level of 0-256 (128 = unchanged); white stays 255.
void BuildGreyTables(BYTE* pTables, INT level);

// cPixels source pixels (blue, green, red; 3 or 4 bytes each by cSourceBits)
// to grey bytes. FALSE, touching nothing, for another pixel size.
BOOL ConvertRowToGrey(BYTE* pGrey, const BYTE* pSource, const HALFTONE_ROW_CONTEXT* pContext);

// headBits: pixels before the row in its first byte; tailBits: pad pixels
// after it in its last byte (0-7; more protects the whole byte).
void SetRowEdgeMasks(HALFTONE_ROW_CONTEXT* pContext, DWORD headBits, DWORD tailBits);

// One row (cbRow x 8 grey values) against the context's matrix row.
void DitherRowOrdered(BYTE* pOut, const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* pContext);

// The same against a 16 x 16 matrix row (16 thresholds): the thresholds
// serve two output bytes and restart with every pair; an odd last byte
// uses the first 8. pMatrixRow points at the 16 thresholds.
void DitherRowOrdered16(BYTE* pOut, const BYTE* pGrey, const HALFTONE_ROW_CONTEXT* pContext);

// One row of error diffusion, left to right or right to left. startOffset is
// the byte offset into the weight table (a multiple of 32 below 800; other
// values are brought into that range). The error row carries into the next
// row. Grey 0 enters as black and 255 as white whatever error lies above.
void DiffuseRowForward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext);
void DiffuseRowBackward(BYTE* pOut, const BYTE* pGrey, DWORD startOffset, const HALFTONE_ROW_CONTEXT* pContext);

// The diffusion runs in 256-bit vector registers where the processor has
// them, with the same results. FALSE keeps it to the 128-bit form (the
// tests run both). Returns the previous setting.
BOOL AllowWideDiffusion(BOOL allow);
