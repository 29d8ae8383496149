// Draws the setup library's icon (resource 109): an opened carton with a
// green arrow going into it, at 32 and 16 pixels, as a 24-bit ICO file.
// Run at build time:  draw_setup_icon <output file>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Paints the picture twice on square canvases and packs both into one icon file. Draw lays shapes
// over each other on a Canvas, later ones covering earlier ones. Image turns the finished canvas
// into a bitmap with a transparency mask, and main writes the directory followed by both images.
// The colour kNone links the steps: pixels still holding it after drawing become transparent.
struct Rgb {
    uint8_t r, g, b;
};
// Marks an unpainted pixel, so no drawing colour may have this value; it would turn into a hole.
constexpr Rgb kNone{255, 0, 255};
constexpr Rgb kOutline{64, 40, 16};
constexpr Rgb kCarton{205, 150, 80};
constexpr Rgb kCartonShade{160, 110, 50};
constexpr Rgb kFlap{225, 180, 110};
constexpr Rgb kArrow{30, 150, 40};
constexpr Rgb kArrowEdge{10, 80, 20};

struct Canvas {
    int size;
    std::vector<Rgb> px;
    explicit Canvas(int s) : size(s), px(size_t(s * s), kNone) {}
    void Set(int x, int y, Rgb c) {
        // Drops points outside the canvas, so shapes may run over the edge without harm.
        if (x >= 0 && y >= 0 && x < size && y < size) px[size_t(y * size + x)] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    void Frame(int x0, int y0, int x1, int y1, Rgb c) {
        for (int x = x0; x <= x1; ++x) Set(x, y0, c), Set(x, y1, c);
        for (int y = y0; y <= y1; ++y) Set(x0, y, c), Set(x1, y, c);
    }
};

// Drawn on a 32-grid; k scales it down for the small icon.
Canvas Draw(int size) {
    Canvas c(size);
    // Integer division rounds down: at size 16, 27 becomes 13 and 5 becomes 2.
    auto s = [&](int v) { return v * size / 32; };
    // The carton.
    c.Fill(s(4), s(16), s(27), s(30), kCarton);
    c.Fill(s(4), s(16), s(7), s(30), kCartonShade);
    c.Frame(s(4), s(16), s(27), s(30), kOutline);
    // Its open flaps.
    for (int i = 0; i <= s(5); ++i) {
        // Goes up one row per step and shifts outwards by one pixel every second step, which makes
        // the flaps lean away from the opening.
        c.Fill(s(4) - i / 2, s(16) - i, s(11) - i / 2, s(16) - i, kFlap);
        c.Fill(s(20) + i / 2, s(16) - i, s(27) + i / 2, s(16) - i, kFlap);
    }
    // The arrow into it: a shaft and a head.
    c.Fill(s(13), s(1), s(18), s(14), kArrow);
    // Each row loses a pixel on both sides. At size 32 the head runs from columns 8 to 23 down to
    // 15 to 16.
    for (int i = 0; i <= s(7); ++i) c.Fill(s(8) + i, s(14) + i, s(23) - i, s(14) + i, kArrow);
    c.Frame(s(13), s(1), s(18), s(1), kArrowEdge);
    for (int y = s(1); y <= s(14); ++y) c.Set(s(13), y, kArrowEdge), c.Set(s(18), y, kArrowEdge);
    for (int i = 0; i <= s(7); ++i) c.Set(s(8) + i, s(14) + i, kArrowEdge), c.Set(s(23) - i, s(14) + i, kArrowEdge);
    return c;
}

void U16(std::vector<uint8_t>& out, uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }
void U32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// BITMAPINFOHEADER (height doubled), 24-bit rows bottom-up, then the mask
// (1 where the picture has no colour).
std::vector<uint8_t> Image(const Canvas& c) {
    const int w = c.size;
    // Rows are padded to four bytes. Width 16 gives 48 colour bytes and 4 mask bytes, of which 2
    // carry pixels.
    const uint32_t stride = uint32_t((w * 3 + 3) / 4 * 4), maskStride = uint32_t((w + 31) / 32 * 4);
    std::vector<uint8_t> img;
    U32(img, 40), U32(img, uint32_t(w)), U32(img, uint32_t(2 * w)), U16(img, 1), U16(img, 24), U32(img, 0);
    U32(img, (stride + maskStride) * uint32_t(w)), U32(img, 0), U32(img, 0), U32(img, 0), U32(img, 0);
    for (int y = w - 1; y >= 0; --y) {
        size_t start = img.size();
        for (int x = 0; x < w; ++x) {
            Rgb p = c.px[size_t(y * w + x)];
            // Transparent pixels need black here: the mask keeps the background and the colour is
            // then combined by XOR, so other values would tint it.
            if (p.r == kNone.r && p.g == kNone.g && p.b == kNone.b) p = {0, 0, 0};
            img.push_back(p.b), img.push_back(p.g), img.push_back(p.r);
        }
        img.resize(start + stride, 0);
    }
    for (int y = w - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < w; ++x) {
            const Rgb p = c.px[size_t(y * w + x)];
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (p.r == kNone.r && p.g == kNone.g && p.b == kNone.b) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        img.insert(img.end(), row.begin(), row.end());
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_setup_icon <output.ico>\n");
        return 2;
    }
    const std::vector<uint8_t> images[2] = {Image(Draw(32)), Image(Draw(16))};
    const int sizes[2] = {32, 16};
    std::vector<uint8_t> file;
    U16(file, 0), U16(file, 1), U16(file, 2);
    // The first image follows the 6-byte header and two 16-byte entries, at 38. It takes 40 + 32 *
    // (96 + 4) = 3240 bytes, so the second starts at 3278.
    uint32_t offset = 6 + 16 * 2;
    for (int i = 0; i < 2; ++i) {
        file.push_back(uint8_t(sizes[i])), file.push_back(uint8_t(sizes[i])), file.push_back(0), file.push_back(0);
        U16(file, 1), U16(file, 24), U32(file, uint32_t(images[i].size())), U32(file, offset);
        offset += uint32_t(images[i].size());
    }
    for (const auto& img : images) file.insert(file.end(), img.begin(), img.end());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return out ? 0 : 1;
}
