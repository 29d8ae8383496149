// Pictures: a bitmap's pixels as a PNG file, for people to look at what was
// drawn and for tests to compare it. The bytes depend only on the pixels.
#include <png.h>

#include <cstdio>
#include <mutex>

#include "dc.h"
#include "plat/gdi.h"
#include "rop3.h"

namespace gdi {

namespace {

// RGB rows of a bitmap, top row first (3 bytes a pixel, red first).
std::vector<BYTE> RgbRows(const BitmapObject& b) {
    const SURFOBJ& so = b.surface->so;
    const size_t w = size_t(so.sizlBitmap.cx), h = size_t(so.sizlBitmap.cy);
    // A bitmap without a palette is read as monochrome: value 0 becomes black and 1 white.
    eng::Palette mono;
    mono.mode = PAL_INDEXED;
    mono.colors = {0x000000, 0xFFFFFF};
    const eng::Palette& pal = b.palette ? *b.palette : mono;
    std::vector<BYTE> rgb(w * h * 3);
    BYTE* out = rgb.data();
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // The RGB value holds red in its low byte, so 0x0000FF is written as FF 00 00.
            ULONG c = eng::PaletteToRgb(pal, raster::ReadPixel(so, LONG(x), LONG(y)));
            *out++ = BYTE(c), *out++ = BYTE(c >> 8), *out++ = BYTE(c >> 16);
        }
    return rgb;
}

// libpng delivers its output in pieces; the io pointer is the vector that Encode gave to
// png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

std::vector<BYTE> Encode(const std::vector<BYTE>& rgb, png_uint_32 w, png_uint_32 h) {
    std::vector<BYTE> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back to this test, so one exit frees the structs and drops what
    // was written so far. An empty result means failure.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, AppendToVector, NoFlush);
    // Level and filters are set here because they decide which bytes the same pixels turn into.
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // Rows follow each other without padding: at width 5, row 2 starts at byte 2 * 5 * 3 = 30.
    for (png_uint_32 y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t(y) * w * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The pixels of the bitmap or the DC's bitmap, read under the lock of the
// DC that draws on it.
std::optional<std::vector<BYTE>> PixelsOf(HGDIOBJ h, SIZEL& size) {
    std::shared_ptr<BitmapObject> bitmap;
    // The handle is tried as a DC first and as a bitmap second. Only a raster DC has pixels to
    // read, so a printer DC gives nothing.
    std::shared_ptr<Dc> dc = FindDc(static_cast<HDC>(h));
    if (dc) {
        std::lock_guard guard(dc->lock);
        if (!dc->raster || !dc->bitmap) return std::nullopt;
        bitmap = dc->bitmap;
    } else {
        bitmap = FindObjectAs<BitmapObject>(h, OBJ_BITMAP);
        if (!bitmap) return std::nullopt;
        if (bitmap->selectedInto) dc = FindDc(bitmap->selectedInto);
    }
    // Without a DC there is nothing to lock. Otherwise size and pixels are read under one hold, so
    // they belong to the same state.
    std::unique_lock<std::recursive_mutex> guard;
    if (dc) guard = std::unique_lock(dc->lock);
    size = bitmap->surface->so.sizlBitmap;
    return RgbRows(*bitmap);
}

}  // namespace

}  // namespace gdi

namespace plat::gdi {

std::vector<BYTE> EncodePng(HGDIOBJ bitmapOrDc) {
    SIZEL size{};
    auto rgb = ::gdi::PixelsOf(bitmapOrDc, size);
    if (!rgb) return SetLastError(ERROR_INVALID_HANDLE), std::vector<BYTE>{};
    auto png = ::gdi::Encode(*rgb, png_uint_32(size.cx), png_uint_32(size.cy));
    // A finished PNG holds at least its signature, so empty bytes mean that encoding failed.
    if (png.empty()) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return png;
}

BOOL WritePng(HGDIOBJ bitmapOrDc, const std::string& hostPath) {
    std::vector<BYTE> png = EncodePng(bitmapOrDc);
    if (png.empty()) return FALSE;
    FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f) return SetLastError(ERROR_WRITE_FAULT), FALSE;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The file is closed even after a short write, and a failing close counts too, since buffered
    // bytes may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A partial file is removed so that it is not taken for a picture.
        std::remove(hostPath.c_str());
        return SetLastError(ERROR_WRITE_FAULT), FALSE;
    }
    return TRUE;
}

}  // namespace plat::gdi
