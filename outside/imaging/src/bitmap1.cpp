/*
 * Stores 1-bit images in padded rows and turns them into PBM and PNG bytes and back. Both encoders
 * take their rows through CopyRowMasked, which drops the stride padding and clears the bits beyond
 * the width, so stray ink there never reaches a file. The decoders build their result with Blank
 * and touch the caller's image only once the input has passed their checks. PNG stores black as 0,
 * so ink is inverted there, while PBM keeps it as 1.
 */
#include "imaging/bitmap1.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace korv::imaging {

Bitmap1 Bitmap1::Blank(uint32_t width, uint32_t height, uint32_t stride) {
    Bitmap1 b;
    b.width = width;
    b.height = height;
    // A stride too small for the width is raised, so a row can hold all its pixels: width 10 needs
    // at least 2 bytes.
    b.stride = std::max(stride, (width + 7) / 8);
    b.bits.assign(static_cast<size_t>(b.stride) * height, 0);
    return b;
}

bool Bitmap1::Get(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) return false;
    return (Row(y)[x / 8] >> (7 - x % 8)) & 1;
}

void Bitmap1::Set(uint32_t x, uint32_t y, bool ink) {
    if (x >= width || y >= height) return;
    // Bit 7 is the leftmost pixel, so x = 10 is byte 1 with mask 0x80 >> 2 = 0x20.
    uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
    if (ink) {
        Row(y)[x / 8] |= mask;
    } else {
        Row(y)[x / 8] &= static_cast<uint8_t>(~mask);
    }
}

size_t Bitmap1::InkCount() const {
    size_t n = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = Row(y);
        uint32_t full = width / 8;
        for (uint32_t i = 0; i < full; ++i) n += static_cast<size_t>(__builtin_popcount(row[i]));
        if (width % 8) {
            // Counts only the pixels of the last, partly used byte: width 10 leaves 2 of them,
            // mask 0xC0. With a width divisible by 8 there is no such byte, and row[full] would
            // lie beyond the pixels.
            uint8_t mask = static_cast<uint8_t>(0xFF << (8 - width % 8));
            n += static_cast<size_t>(__builtin_popcount(row[full] & mask));
        }
    }
    return n;
}

void Blit(Bitmap1& dst, const Bitmap1& src, int64_t x, int64_t y) {
    // Pixel by pixel is plenty for page-sized images written once per page.
    for (uint32_t sy = 0; sy < src.height; ++sy) {
        // Signed 64-bit sums let a negative corner work without wrapping: y = -1 puts source row 1
        // on row 0.
        int64_t dy = y + sy;
        if (dy < 0 || dy >= dst.height) continue;
        const uint8_t* row = src.Row(sy);
        for (uint32_t sx = 0; sx < src.width; ++sx) {
            // White source pixels are skipped, so ink already in dst stays.
            if (!((row[sx / 8] >> (7 - sx % 8)) & 1)) continue;
            int64_t dx = x + sx;
            if (dx < 0 || dx >= dst.width) continue;
            dst.Set(static_cast<uint32_t>(dx), static_cast<uint32_t>(dy), true);
        }
    }
}

namespace {

// The row's bytes with the bits beyond the width cleared.
void CopyRowMasked(const Bitmap1& image, uint32_t y, uint8_t* out) {
    uint32_t bytes = (image.width + 7) / 8;
    std::memcpy(out, image.Row(y), bytes);
    // The cast keeps the low byte of the shifted mask. At width 0 the test fails, which also keeps
    // out[bytes - 1] from reaching before the buffer.
    if (image.width % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - image.width % 8));
}

bool WriteFile(const std::vector<uint8_t>& data, const std::string& path, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f) f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

// libpng hands over the file in many pieces; each is appended to the vector registered with
// png_set_write_fn.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flush, but a null callback would make libpng use its own, which takes the vector
// for a stdio stream.
void PngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePbm(const Bitmap1& image) {
    std::string head = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    uint32_t bytes = (image.width + 7) / 8;
    std::vector<uint8_t> out(head.begin(), head.end());
    size_t start = out.size();
    out.resize(start + static_cast<size_t>(bytes) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) CopyRowMasked(image, y, out.data() + start + static_cast<size_t>(y) * bytes);
    return out;
}

std::vector<uint8_t> EncodePng(const Bitmap1& image) {
    std::vector<uint8_t> out;
    if (image.width == 0 || image.height == 0) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // Made before setjmp, so a jump back on error does not skip its destructor.
    std::vector<uint8_t> row((image.width + 7) / 8);
    // A libpng error during writing comes back here; the partial bytes are dropped and the caller
    // gets an empty vector.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
    // Grey 1-bit: 0 is black, so ink bits are inverted on the way out.
    png_set_IHDR(png, info, image.width, image.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y) {
        CopyRowMasked(image, y, row.data());
        // Inverting after the mask turns the unused bits to 1, which is white.
        for (auto& b : row) b = static_cast<uint8_t>(~b);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool WritePbm(const Bitmap1& image, const std::string& path, std::string* error) {
    return WriteFile(EncodePbm(image), path, error);
}

bool WritePng(const Bitmap1& image, const std::string& path, std::string* error) {
    std::vector<uint8_t> data = EncodePng(image);
    // Returning before WriteFile leaves an existing file at the path untouched.
    if (data.empty()) {
        if (error) *error = "cannot encode an empty image as PNG";
        return false;
    }
    return WriteFile(data, path, error);
}

bool DecodePng(const uint8_t* data, size_t size, Bitmap1& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!data || !png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_GRAY;
    // Checked before the grey buffer is allocated, and in 64 bits because the product of two
    // 32-bit sides can wrap.
    if (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height > (uint64_t(1) << 28)) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the y * width + x index below relies on.
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    Bitmap1 result = Bitmap1::Blank(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (grey[size_t(y) * image.width + x] < 128) result.Set(x, y, true);
    out = std::move(result);
    return true;
}

bool DecodePbm(const uint8_t* data, size_t size, Bitmap1& out) {
    size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < size && (data[pos] == ' ' || data[pos] == '\n' || data[pos] == '\r' || data[pos] == '\t')) ++pos;
    };
    auto number = [&](uint32_t& v) {
        skipSpace();
        if (pos >= size || data[pos] < '0' || data[pos] > '9') return false;
        uint64_t n = 0;
        while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
            n = n * 10 + static_cast<uint64_t>(data[pos++] - '0');
            // Testing after each digit stops long numbers before they can wrap; the limit also
            // keeps w + 7 below from overflowing.
            if (n > 0xFFFFFF) return false;
        }
        v = static_cast<uint32_t>(n);
        return true;
    };
    if (size < 2 || data[0] != 'P' || data[1] != '4') return false;
    pos = 2;
    uint32_t w = 0, h = 0;
    if (!number(w) || !number(h)) return false;
    if (pos >= size) return false;
    ++pos;  // the single white-space byte before the raster
    uint32_t bytes = (w + 7) / 8;
    // The raster must fit exactly, so both missing and trailing bytes are refused: 10 by 3 needs 2
    // * 3 = 6 bytes.
    if (size - pos != static_cast<size_t>(bytes) * h) return false;
    out = Bitmap1::Blank(w, h);
    // Blank gives a stride equal to bytes here, so whole rows are copied. Padding bits set in the
    // file come along, but Get and InkCount ignore them.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(out.Row(y), data + pos + static_cast<size_t>(y) * bytes, bytes);
    return true;
}

}  // namespace korv::imaging
