// Sample overlay files as a user would pick them in the Overlay dialog,
// written byte by byte (little-endian) so that tests know every byte:
// a black frame on white as a Windows bitmap of 1, 8 or 24 bits, the same
// frame as a Windows metafile with or without the placeable header, and a
// file that is neither.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korv::overlaysamples {

using Bytes = std::vector<uint8_t>;

// A bottom-up bitmap, width x height pixels, white with a black frame
// `thickness` pixels wide along its edges and a black dot of thickness
// pixels square at its centre. 0 pixels per metre leaves the resolution
// out of the header.
Bytes FramedBitmap(int bitsPerPixel, int width, int height, int thickness, int32_t pelsPerMetre = 0);

// A metafile whose window is width x height logical units: a black frame
// of `thickness` units along its edges, drawn as four pattern fills, and
// one diagonal line. With unitsPerInch non-zero the 22-byte placeable
// header comes first, its box (0, 0, width, height) in those units.
Bytes FramedMetafile(int width, int height, int thickness, int unitsPerInch = 0);

// Bytes that are neither a bitmap nor a metafile: a text file.
Bytes NotAnOverlay();

// The key that opens a placeable metafile.
inline constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;

// Writes the bytes to a file; false when it cannot be written whole.
bool WriteSample(const std::string& path, const Bytes& bytes);

}  // namespace korv::overlaysamples
