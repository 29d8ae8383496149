// What the job stream's files share (job_stream.cpp, job_stream_bands.cpp,
// job_stream_worker.cpp): fixed memory and the sizes of records and rasters.
#pragma once

#include "job_stream.h"

#include "plat/handles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

// Bytes of the first part of each kind of flattened block.
inline DWORD FirstPartLength(WORD kind) {
    switch (kind) {
    case HRE_RES_FONT: return sizeof(RES_FONT_HEADER);
    case HRE_RES_PATTERN: return sizeof(RES_PATTERN_HEADER);
    case HRE_RES_BITMAP: return sizeof(RES_BITMAP_HEADER);
    case HRE_RPL: return sizeof(RPL_HEADER);
    default: return 0;
    }
}

inline void* AllocFixed(SIZE_T bytes) { return reinterpret_cast<void*>(GlobalAlloc(GPTR, bytes)); }
// For a block whose every byte is written before it is read: not cleared.
inline void* AllocFixedUncleared(SIZE_T bytes) { return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED, bytes)); }
inline void FreeFixed(void* p) {
    if (p) GlobalFree(reinterpret_cast<HGLOBAL>(p));
}

// Whole 32-bit words covering the pixels: the band raster's row length.
inline DWORD RasterRowBytes(DWORD width) { return (width + 31) / 32 * 4; }
inline DWORD RasterBytes(const BITMAP& raster) {
    return static_cast<DWORD>(raster.bmWidthBytes) * static_cast<DWORD>(raster.bmHeight);
}

}  // namespace
