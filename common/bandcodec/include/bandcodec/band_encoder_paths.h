// The line coder's scan paths, for tests and benchmarks: the coder picks the
// widest one the processor has once; each of them codes every line the same.
#pragma once

#include "bandcodec/band_compression.h"

enum BC_SCAN_PATH {
    BC_SCAN_PORTABLE = 0,  // plain 64-bit words
    BC_SCAN_SSE2,          // 16 bytes at a time
    BC_SCAN_AVX2,          // 32 bytes at a time, where the processor has it
    BC_SCAN_AVX512,        // as AVX2, and text's short stretches coded 64 bytes at a time (AVX-512
                           // with byte compress and expand), where the processor has it
};

// TRUE when this build and processor can run the path.
BOOL BcScanPathAvailable(BC_SCAN_PATH path);

// The path CompressLine uses.
BC_SCAN_PATH BcDefaultScanPath();

// CompressLine through the given path (which must be available).
DWORD CompressLineOnPath(BC_SCAN_PATH path, const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut,
                         DWORD cbOut);

// Lines up to this many bytes are coded from masks of the whole line; wider
// ones (wider than any payload can take) stop at every code.
inline constexpr DWORD BC_MASKED_LINE_MAX = 16384;
static_assert(BC_MAX_LINE_BYTES <= BC_MASKED_LINE_MAX);
