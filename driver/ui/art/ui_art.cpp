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

#include "art_picture.h"
#include "quality_art.h"

namespace {

using art::Rgb;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kLine{128, 128, 128};
constexpr Rgb kLight{224, 224, 224};
constexpr Rgb kBody{176, 176, 184};
constexpr Rgb kDark{88, 88, 96};
constexpr Rgb kBlue{32, 80, 200};
constexpr Rgb kGreen{40, 170, 60};

// A square picture with a transparency mask.
class Canvas : public art::Picture {
public:
    explicit Canvas(int size) : Picture(size, size) {}

    int Size() const { return W(); }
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
    // A digit of the 3 x 5 font, each dot `scale` pixels square.
    void Digit(int x, int y, int digit, int scale, Rgb c) { Glyph(x, y, static_cast<char>('0' + digit), scale, c); }
};

std::vector<uint8_t> IconFile(const Canvas& c) { return art::Icon(c); }
std::vector<uint8_t> BitmapFile(const Canvas& c) { return art::Bitmap(c); }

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
    ok = WriteQualityArt(dir) && ok;
    return ok ? 0 : 1;
}
