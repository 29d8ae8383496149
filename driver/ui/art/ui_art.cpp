// Draws the user-interface library's own icons and bitmaps and writes them
// as .ico and .bmp files for its resource script. A build-time host tool:
//
//   korv_ui_art OUT_DIR
//
// Every picture is drawn here from rectangles, lines and a small digit
// font, so the artwork is ours and reproducible byte for byte.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kLine{128, 128, 128};
constexpr Rgb kLight{224, 224, 224};
constexpr Rgb kBody{176, 176, 184};
constexpr Rgb kDark{88, 88, 96};
constexpr Rgb kBlue{32, 80, 200};
constexpr Rgb kGreen{40, 170, 60};

// A square picture with a transparency mask.
class Canvas {
public:
    explicit Canvas(int size) : size_(size), px_(size * size, kBlack), opaque_(size * size, false) {}

    int Size() const { return size_; }
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= size_ || y >= size_) return;
        px_[y * size_ + x] = c;
        opaque_[y * size_ + x] = true;
    }
    Rgb At(int x, int y) const { return px_[y * size_ + x]; }
    bool Opaque(int x, int y) const { return opaque_[y * size_ + x]; }

    // Inclusive corners.
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    void Frame(int x0, int y0, int x1, int y1, Rgb c) {
        for (int x = x0; x <= x1; ++x) Set(x, y0, c), Set(x, y1, c);
        for (int y = y0; y <= y1; ++y) Set(x0, y, c), Set(x1, y, c);
    }
    void Line(int x0, int y0, int x1, int y1, Rgb c) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // A sheet of paper: white, outlined, with a shadow on the right and below.
    void Paper(int x0, int y0, int x1, int y1) {
        Fill(x0 + 1, y1 + 1, x1 + 1, y1 + 1, kLine);
        Fill(x1 + 1, y0 + 1, x1 + 1, y1 + 1, kLine);
        Fill(x0, y0, x1, y1, kWhite);
        Frame(x0, y0, x1, y1, kInk);
    }
    // Lines of text on a sheet, every 3 pixels, with word gaps.
    void TextLines(int x0, int y0, int x1, int y1) {
        int row = 0;
        for (int y = y0; y <= y1; y += 3, ++row)
            for (int x = x0; x <= x1; ++x)
                if ((x - x0 + row * 3) % 7 != 5) Set(x, y, kLine);
    }
    // A digit of a 3 x 5 font, each dot `scale` pixels square.
    void Digit(int x, int y, int digit, int scale, Rgb c) {
        static const std::array<const char*, 10> kFont = {
            "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
            "111100111001111", "111100111101111", "111001001010010", "111101111101111", "111101111001111"};
        const char* glyph = kFont[static_cast<size_t>(digit)];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row * 3 + col] == '1') Fill(x + col * scale, y + row * scale, x + col * scale + scale - 1,
                                                       y + row * scale + scale - 1, c);
    }

private:
    int size_;
    std::vector<Rgb> px_;
    std::vector<bool> opaque_;
};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void InfoHeader(std::vector<uint8_t>& b, int width, int height, uint32_t imageBytes) {
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);   // planes
    Put16(b, 24);  // bits per pixel
    Put32(b, 0);   // BI_RGB
    Put32(b, imageBytes);
    Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);
}

// Bottom-up 24-bit rows, each padded to 4 bytes.
void ColourRows(std::vector<uint8_t>& b, const Canvas& c, bool maskedBlack) {
    const int n = c.Size();
    for (int y = n - 1; y >= 0; --y) {
        size_t row = 0;
        for (int x = 0; x < n; ++x, row += 3) {
            const Rgb p = maskedBlack && !c.Opaque(x, y) ? kBlack : c.At(x, y);
            b.push_back(p.b), b.push_back(p.g), b.push_back(p.r);
        }
        for (; row % 4; ++row) b.push_back(0);
    }
}

// One 24-bit image with its mask (1 = transparent).
std::vector<uint8_t> IconFile(const Canvas& c) {
    const int n = c.Size();
    const uint32_t colourStride = static_cast<uint32_t>((n * 3 + 3) / 4 * 4);
    const uint32_t maskStride = static_cast<uint32_t>((n + 31) / 32 * 4);
    const uint32_t imageBytes = (colourStride + maskStride) * static_cast<uint32_t>(n);
    std::vector<uint8_t> b;
    Put16(b, 0), Put16(b, 1), Put16(b, 1);
    b.push_back(static_cast<uint8_t>(n)), b.push_back(static_cast<uint8_t>(n));
    b.push_back(0), b.push_back(0);
    Put16(b, 1), Put16(b, 24);
    Put32(b, 40 + imageBytes);
    Put32(b, 22);
    InfoHeader(b, n, n * 2, imageBytes);
    ColourRows(b, c, true);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < n; ++x)
            if (!c.Opaque(x, y)) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

std::vector<uint8_t> BitmapFile(const Canvas& c) {
    const int n = c.Size();
    const uint32_t stride = static_cast<uint32_t>((n * 3 + 3) / 4 * 4), imageBytes = stride * static_cast<uint32_t>(n);
    std::vector<uint8_t> b{'B', 'M'};
    Put32(b, 14 + 40 + imageBytes);
    Put32(b, 0);
    Put32(b, 14 + 40);
    InfoHeader(b, n, n, imageBytes);
    ColourRows(b, c, false);
    return b;
}

// ---- The pictures ----

Canvas SheetIcon() {  // a printer with a sheet coming out
    Canvas c(32);
    c.Paper(9, 2, 22, 13);
    c.TextLines(11, 5, 20, 11);
    c.Fill(2, 12, 29, 25, kBody);
    c.Frame(2, 12, 29, 25, kDark);
    c.Fill(6, 16, 25, 17, kDark);  // the paper slot
    c.Fill(24, 21, 26, 22, kGreen);
    c.Fill(4, 26, 27, 28, kDark);  // the feet
    c.Paper(7, 18, 24, 23);
    return c;
}

void VerticalArrow(Canvas& c, int x, int y0, int y1) {
    c.Line(x, y0, x, y1, kBlue);
    c.Line(x - 2, y0 + 2, x, y0, kBlue), c.Line(x + 2, y0 + 2, x, y0, kBlue);
    c.Line(x - 2, y1 - 2, x, y1, kBlue), c.Line(x + 2, y1 - 2, x, y1, kBlue);
}

Canvas PageSizeIcon() {  // a page with its height marked
    Canvas c(32);
    c.Paper(5, 2, 22, 29);
    c.TextLines(8, 6, 19, 26);
    VerticalArrow(c, 27, 2, 29);
    return c;
}

Canvas OutputSizeIcon() {  // a large page put onto a smaller one
    Canvas c(32);
    c.Paper(2, 1, 19, 24);
    c.TextLines(4, 4, 17, 21);
    c.Paper(15, 13, 28, 30);
    c.TextLines(17, 16, 26, 27);
    c.Line(9, 27, 13, 27, kBlue);
    c.Line(11, 25, 13, 27, kBlue), c.Line(11, 29, 13, 27, kBlue);
    return c;
}

Canvas PortraitIcon() {
    Canvas c(32);
    c.Paper(7, 2, 24, 29);
    c.Digit(10, 5, 1, 2, kBlue);  // the page's number at its head
    c.TextLines(10, 17, 21, 26);
    return c;
}

Canvas LandscapeIcon() {
    Canvas c(32);
    c.Paper(2, 7, 29, 24);
    c.Digit(5, 10, 1, 2, kBlue);
    c.TextLines(13, 11, 26, 21);
    return c;
}

// Small numbered pages in two rows: the order in which copies come out.
Canvas CollateIcon(const std::array<int, 6>& digits) {
    Canvas c(32);
    for (int i = 0; i < 6; ++i) {
        const int x = 1 + (i % 3) * 10, y = 2 + (i / 3) * 15;
        c.Paper(x, y, x + 8, y + 12);
        c.Digit(x + 3, y + 4, digits[static_cast<size_t>(i)], 1, kInk);
    }
    return c;
}

// A sheet with numbered cells, columns x rows, in the order given.
Canvas OrderIcon(int columns, int rows, const std::vector<int>& digits) {
    Canvas c(32);
    const int w = columns > rows ? 29 : 21, h = columns > rows ? 21 : 29;
    const int x0 = (31 - w) / 2, y0 = (31 - h) / 2;
    c.Paper(x0, y0, x0 + w - 1, y0 + h - 1);
    const int cw = (w - 3) / columns, ch = (h - 3) / rows;
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < columns; ++col) {
            const int x = x0 + 2 + col * cw, y = y0 + 2 + r * ch;
            c.Fill(x, y, x + cw - 2, y + ch - 2, kLight);
            const int d = digits[static_cast<size_t>(r * columns + col)];
            const int scale = ch >= 13 && cw >= 9 ? 2 : 1;
            c.Digit(x + (cw - 1 - 3 * scale) / 2, y + (ch - 1 - 5 * scale) / 2, d, scale, kBlue);
        }
    return c;
}

// Bitmap 206: one row of "words" repeated; the preview fills thin strips
// with it, so each strip reads as a line of text.
Canvas TextLineBitmap() {
    Canvas c(8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) c.Set(x, y, x == 4 || x == 7 ? kWhite : Rgb{64, 64, 64});
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korv_ui_art OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "korv_ui_art: cannot write %s/%s\n", dir.c_str(), name.c_str());
            ok = false;
        }
    };
    write("sheet.ico", IconFile(SheetIcon()));
    write("page_size.ico", IconFile(PageSizeIcon()));
    write("output_size.ico", IconFile(OutputSizeIcon()));
    write("landscape.ico", IconFile(LandscapeIcon()));
    write("portrait.ico", IconFile(PortraitIcon()));
    write("collate_on.ico", IconFile(CollateIcon({1, 2, 3, 1, 2, 3})));
    write("collate_off.ico", IconFile(CollateIcon({1, 1, 2, 2, 3, 3})));
    write("order_left_right.ico", IconFile(OrderIcon(2, 1, {1, 2})));
    write("order_right_left.ico", IconFile(OrderIcon(2, 1, {2, 1})));
    write("order_top_bottom.ico", IconFile(OrderIcon(1, 2, {1, 2})));
    write("order_bottom_top.ico", IconFile(OrderIcon(1, 2, {2, 1})));
    write("order_across_left.ico", IconFile(OrderIcon(2, 2, {1, 2, 3, 4})));
    write("order_down_left.ico", IconFile(OrderIcon(2, 2, {1, 3, 2, 4})));
    write("order_across_right.ico", IconFile(OrderIcon(2, 2, {2, 1, 4, 3})));
    write("order_down_right.ico", IconFile(OrderIcon(2, 2, {3, 1, 4, 2})));
    write("text_lines.bmp", BitmapFile(TextLineBitmap()));
    return ok ? 0 : 1;
}
