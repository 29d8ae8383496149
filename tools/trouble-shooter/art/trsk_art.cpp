// Draws the trouble shooter's application icon (a printer under a
// magnifying glass) and writes it as trsk.ico for the resource script.
// A build-time host tool: trsk_art OUT_DIR. Each pixel is decided by a
// small function of its position, so the picture is ours and the same on
// every build.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Pixel {
    uint8_t r = 0, g = 0, b = 0;
    bool opaque = false;
};

Pixel Colour(uint8_t r, uint8_t g, uint8_t b) { return Pixel{r, g, b, true}; }

bool Inside(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }

// The picture, pixel by pixel, top row first.
Pixel At(int x, int y) {
    // The magnifying glass: a ring at (20, 19), a handle to the lower right.
    int dx = x - 20, dy = y - 19, d2 = dx * dx + dy * dy;
    if (d2 <= 49 && d2 >= 25) return Colour(24, 24, 32);
    if (d2 < 25) return Colour(176, 216, 248);
    if (x - y == 0 && x >= 25 && x <= 30) return Colour(96, 56, 24);
    if ((x - y == 1 || x - y == -1) && x >= 25 && x <= 30) return Colour(96, 56, 24);
    // The sheet coming out of the printer, with two lines of text.
    if (Inside(x, y, 7, 2, 20, 10)) {
        if (x == 7 || x == 20 || y == 2) return Colour(0, 0, 0);
        if ((y == 5 || y == 7) && x >= 9 && x <= 18) return Colour(64, 64, 64);
        return Colour(255, 255, 255);
    }
    // The printer's body with its outline, paper slot and a green lamp.
    if (Inside(x, y, 2, 11, 25, 24)) {
        if (x == 2 || x == 25 || y == 11 || y == 24) return Colour(0, 0, 0);
        if (y == 14 && x >= 6 && x <= 21) return Colour(40, 40, 48);
        if (Inside(x, y, 5, 19, 7, 21)) return Colour(40, 176, 64);
        return Colour(176, 176, 188);
    }
    return Pixel{};
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One 32 x 32 image of 24 bits with its transparency mask.
std::vector<uint8_t> IconBytes() {
    const uint32_t colourRow = kSize * 3, maskRow = 4;
    const uint32_t image = (colourRow + maskRow) * kSize;
    std::vector<uint8_t> b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 1);  // reserved, type icon, one image
    b.push_back(kSize);
    b.push_back(kSize);
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 40 + image);
    Put32(b, 6 + 16);
    Put32(b, 40);  // the image's bitmap header: the height counts colour and mask
    Put32(b, kSize);
    Put32(b, kSize * 2);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, image);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    for (int y = kSize - 1; y >= 0; --y)  // bottom row first
        for (int x = 0; x < kSize; ++x) {
            Pixel p = At(x, y);
            b.push_back(p.b);
            b.push_back(p.g);
            b.push_back(p.r);
        }
    for (int y = kSize - 1; y >= 0; --y) {
        uint32_t bits = 0;  // set: transparent
        for (int x = 0; x < kSize; ++x)
            if (!At(x, y).opaque) bits |= 0x80000000u >> x;
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trsk_art OUT_DIR\n");
        return 2;
    }
    std::string path = std::string(argv[1]) + "/trsk.ico";
    std::vector<uint8_t> bytes = IconBytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
