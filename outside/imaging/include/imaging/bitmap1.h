// A 1-bit image as printers see it: rows of bytes, bit 7 of a byte is the
// leftmost pixel, 1 = ink. Rows may be wider than the image (padding bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korv::imaging {

struct Bitmap1 {
    uint32_t width = 0;   // pixels
    uint32_t height = 0;  // rows
    uint32_t stride = 0;  // bytes per row, at least (width + 7) / 8
    std::vector<uint8_t> bits;

    // A white image; stride 0 means the smallest one.
    static Bitmap1 Blank(uint32_t width, uint32_t height, uint32_t stride = 0);

    uint8_t* Row(uint32_t y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(uint32_t y) const { return bits.data() + static_cast<size_t>(y) * stride; }
    bool Get(uint32_t x, uint32_t y) const;
    void Set(uint32_t x, uint32_t y, bool ink);
    size_t InkCount() const;  // ink pixels inside the width
};

// Copies `src` onto `dst` with its top left corner at (x, y); what falls
// outside `dst` is cut off. Ink is ORed in.
void Blit(Bitmap1& dst, const Bitmap1& src, int64_t x, int64_t y);

// Encoded files. Pixels beyond the width are never written.
std::vector<uint8_t> EncodePbm(const Bitmap1& image);
std::vector<uint8_t> EncodePng(const Bitmap1& image);  // empty on failure

// Writes the file; false with a message in `error` on failure.
bool WritePbm(const Bitmap1& image, const std::string& path, std::string* error = nullptr);
bool WritePng(const Bitmap1& image, const std::string& path, std::string* error = nullptr);

// Reads a binary PBM (P4) as written by EncodePbm; false on malformed data.
bool DecodePbm(const uint8_t* data, size_t size, Bitmap1& out);
// Reads a PNG of any colour type: pixels darker than middle grey are ink.
// False on malformed data or an image of more than 2^28 pixels.
bool DecodePng(const uint8_t* data, size_t size, Bitmap1& out);

}  // namespace korv::imaging
