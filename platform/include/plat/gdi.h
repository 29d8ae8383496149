// The graphics engine's own interfaces, beside the Windows functions of
// win/gdi.h: DCs over a caller's raster and pictures of bitmaps.
#pragma once

#include <string>

#include "win/types.h"

namespace plat::gdi {

// A DC that draws with the engine's software raster into a raster the
// caller owns: `height` rows of `width` 32-bit pixels, top row first,
// `stride` bytes apart, each pixel blue | green << 8 | red << 16 (as a
// 32-bit DIB). The raster must outlive the DC; DeleteDC frees only the DC.
// No bitmap can be selected into it. Null with ERROR_INVALID_PARAMETER
// for no bits, an empty size or a stride below width * 4.
HDC CreateRasterDC(void* bits, LONG width, LONG height, LONG stride);

}  // namespace plat::gdi
