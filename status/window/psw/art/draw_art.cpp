// Draws the status window program's own pictures at build time:
//   psw_art <output folder>
// palette601.bmp: a 16-colour strip whose colour table is the palette the
// window realises before it draws its pictures; tray501.ico: the tray's
// printer with a status light, in 16 and 32 pixels. Our own drawings.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};
// The classic 16 colours: the window's pictures use no others.
constexpr Rgb kColours[16] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
enum : uint8_t { Black = 0, DarkGreen = 2, Navy = 4, Teal = 6, Silver = 7, Grey = 8, Green = 10, Yellow = 11,
                 Magenta = 13, White = 15 };

using Image = std::vector<std::vector<uint8_t>>;  // [y][x], top row first

void Put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

void Header(std::vector<uint8_t>& b, int w, int h, int bits, uint32_t bytes) {
    Put32(b, 40), Put32(b, uint32_t(w)), Put32(b, uint32_t(h)), Put16(b, 1), Put16(b, uint16_t(bits));
    Put32(b, 0), Put32(b, bytes), Put32(b, 2835), Put32(b, 2835), Put32(b, 16), Put32(b, 0);
    for (const Rgb& c : kColours) b.push_back(c.b), b.push_back(c.g), b.push_back(c.r), b.push_back(0);
}

// Rows bottom-up, padded to four bytes; 4 or 1 bits a pixel.
void Rows(std::vector<uint8_t>& b, const Image& img, int bits, uint8_t (*pick)(uint8_t)) {
    const int w = int(img[0].size()), stride = (w * bits + 31) / 32 * 4;
    for (int y = int(img.size()) - 1; y >= 0; y--) {
        std::vector<uint8_t> row(size_t(stride), 0);
        for (int x = 0; x < w; x++) {
            const uint8_t v = pick(img[size_t(y)][size_t(x)]);
            if (bits == 4) row[size_t(x / 2)] |= uint8_t(v << (x % 2 ? 0 : 4));
            else if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        b.insert(b.end(), row.begin(), row.end());
    }
}

bool Write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// One band of each colour, 4 pixels wide.
std::vector<uint8_t> PaletteStrip() {
    Image img(8, std::vector<uint8_t>(64));
    for (auto& row : img)
        for (size_t x = 0; x < row.size(); x++) row[x] = uint8_t(x / 4);
    std::vector<uint8_t> dib;
    Header(dib, 64, 8, 4, 32 * 8);
    Rows(dib, img, 4, [](uint8_t v) { return v; });
    std::vector<uint8_t> file{'B', 'M'};
    Put32(file, uint32_t(14 + dib.size())), Put32(file, 0), Put32(file, 14 + 40 + 64);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

void Box(Image& img, int s, int x0, int y0, int x1, int y1, uint8_t c) {
    // Coordinates on a 32-pixel grid, scaled to the icon's size.
    x0 = x0 * s / 32, y0 = y0 * s / 32, x1 = (x1 + 1) * s / 32 - 1, y1 = (y1 + 1) * s / 32 - 1;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (x >= 0 && y >= 0 && x < s && y < s) img[size_t(y)][size_t(x)] = c;
}

// A desk printer seen from the front: a sheet in its feeder, the body, the
// output slot and a green status light.
Image TrayPrinter(int s) {
    Image img(size_t(s), std::vector<uint8_t>(size_t(s), Magenta));
    Box(img, s, 9, 2, 23, 13, White);  // sheet
    Box(img, s, 9, 2, 23, 2, Grey);
    Box(img, s, 11, 6, 21, 6, Silver), Box(img, s, 11, 9, 19, 9, Silver);
    Box(img, s, 2, 12, 29, 27, Black);  // outline
    Box(img, s, 3, 13, 28, 26, Silver);
    Box(img, s, 3, 13, 28, 15, White);
    Box(img, s, 6, 19, 25, 21, Grey);  // output slot
    Box(img, s, 7, 20, 24, 20, Black);
    Box(img, s, 3, 24, 28, 26, Teal);  // base
    Box(img, s, 22, 16, 25, 17, Green);  // status light
    Box(img, s, 5, 16, 8, 17, Navy);
    return img;
}

std::vector<uint8_t> IconFile(const std::vector<int>& sizes) {
    std::vector<std::vector<uint8_t>> images;
    for (int s : sizes) {
        Image img = TrayPrinter(s);
        std::vector<uint8_t> b;
        const uint32_t colourBytes = uint32_t((s * 4 + 31) / 32 * 4 * s), maskBytes = uint32_t((s + 31) / 32 * 4 * s);
        Header(b, s, 2 * s, 4, colourBytes + maskBytes);
        Rows(b, img, 4, [](uint8_t v) { return v == Magenta ? uint8_t(Black) : v; });
        Rows(b, img, 1, [](uint8_t v) { return uint8_t(v == Magenta); });
        images.push_back(std::move(b));
    }
    std::vector<uint8_t> file;
    Put16(file, 0), Put16(file, 1), Put16(file, uint16_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); i++) {
        file.push_back(uint8_t(sizes[i])), file.push_back(uint8_t(sizes[i])), file.push_back(16), file.push_back(0);
        Put16(file, 1), Put16(file, 4), Put32(file, uint32_t(images[i].size())), Put32(file, offset);
        offset += uint32_t(images[i].size());
    }
    for (auto& img : images) file.insert(file.end(), img.begin(), img.end());
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: psw_art <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const bool ok = Write(out / "palette601.bmp", PaletteStrip()) && Write(out / "tray501.ico", IconFile({16, 32}));
    if (!ok) std::fprintf(stderr, "psw_art: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
