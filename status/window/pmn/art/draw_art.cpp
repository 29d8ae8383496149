// Draws the pictures, animation frames, tool bar strip and icons of ZUD1PMN
// into palettised BMP and ICO files. Run at build time:
//   pmn_art <output folder>
// Every picture is our own drawing made of simple shapes. Magenta
// (255, 0, 255) is the transparent colour of every picture and frame; the
// icons turn it into their mask. The tool bar strip uses the classic button
// grey as its background, which the tool bar shows as the button face.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The palette. The first 16 colours are also the icons' palette.
enum Colour : uint8_t {
    Magenta,  // transparent
    Black,
    White,
    Grey,      // 192: the tool bar's button face
    MidGrey,   // 128
    DarkGrey,  // 64
    Body,
    Shade,
    Red,
    Yellow,
    Green,
    Blue,
    DarkRed,
    Orange,
    LightBlue,
    Slate,
    Pcb,
    Gold,
    Cream,
    Ink,
    Cable,
    Pale,
    kColours
};

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kPalette[kColours] = {
    {255, 0, 255},   {0, 0, 0},       {255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {64, 64, 64},
    {214, 218, 226}, {150, 156, 172}, {220, 32, 32},   {255, 214, 0},   {30, 170, 60},   {40, 90, 210},
    {140, 0, 0},     {255, 140, 0},   {160, 200, 245}, {56, 62, 80},    {24, 110, 56},   {214, 176, 58},
    {255, 250, 215}, {110, 112, 124}, {60, 70, 110},   {234, 237, 242},
};
constexpr int kIconColours = 16;

// An indexed drawing surface. Coordinates of the drawing calls are
// multiplied by `scale` / 32, so one drawing serves a 32 and a 16 pixel icon.
class Canvas {
public:
    Canvas(int w, int h, uint8_t fill, int scale = 32) : w_(w), h_(h), scale_(scale), px_(size_t(w) * h, fill) {}
    int Width() const { return w_; }
    int Height() const { return h_; }
    uint8_t At(int x, int y) const { return px_[size_t(y) * w_ + x]; }

    void Set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[size_t(y) * w_ + x] = c;
    }
    // Filled rectangle, corners inclusive.
    void Box(int x0, int y0, int x1, int y1, uint8_t c) {
        x0 = S(x0), y0 = S(y0), x1 = S1(x1), y1 = S1(y1);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) Set(x, y, c);
    }
    void Frame(int x0, int y0, int x1, int y1, uint8_t c) {
        Line(x0, y0, x1, y0, c), Line(x1, y0, x1, y1, c), Line(x1, y1, x0, y1, c), Line(x0, y1, x0, y0, c);
    }
    void FramedBox(int x0, int y0, int x1, int y1, uint8_t fill, uint8_t edge) {
        Box(x0, y0, x1, y1, fill);
        Frame(x0, y0, x1, y1, edge);
    }
    // A line `width` pixels wide (in output pixels).
    void Line(int x0, int y0, int x1, int y1, uint8_t c, int width = 1) {
        x0 = S(x0), y0 = S(y0), x1 = S(x1), y1 = S(y1);
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            for (int i = 0; i < width; i++)
                for (int j = 0; j < width; j++) Set(x0 + i - width / 2, y0 + j - width / 2, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // Filled polygon by the even-odd rule at pixel centres, then its outline.
    void Polygon(std::vector<std::pair<int, int>> pts, uint8_t fill, int edge = -1) {
        std::vector<std::pair<double, double>> p;
        for (auto& [x, y] : pts) p.emplace_back(S(x), S(y));
        for (int y = 0; y < h_; y++) {
            std::vector<double> xs;
            const double cy = y + 0.5;
            for (size_t i = 0; i < p.size(); i++) {
                auto [ax, ay] = p[i];
                auto [bx, by] = p[(i + 1) % p.size()];
                if ((ay <= cy && by > cy) || (by <= cy && ay > cy)) xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
            }
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2)
                for (int x = int(std::ceil(xs[i] - 0.5)); x + 0.5 <= xs[i + 1]; x++) Set(x, y, fill);
        }
        if (edge >= 0)
            for (size_t i = 0; i < pts.size(); i++) {
                auto [ax, ay] = pts[i];
                auto [bx, by] = pts[(i + 1) % pts.size()];
                Line(ax, ay, bx, by, uint8_t(edge));
            }
    }
    // Filled ellipse in the box (x0, y0)-(x1, y1), optionally outlined.
    void Ellipse(int x0, int y0, int x1, int y1, uint8_t fill, int edge = -1) {
        const double X0 = S(x0), Y0 = S(y0), X1 = S1(x1) + 1, Y1 = S1(y1) + 1;
        const double cx = (X0 + X1) / 2, cy = (Y0 + Y1) / 2, rx = (X1 - X0) / 2, ry = (Y1 - Y0) / 2;
        for (int y = int(Y0); y < int(Y1); y++)
            for (int x = int(X0); x < int(X1); x++) {
                const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry, d = u * u + v * v;
                if (d <= 1.0) {
                    const double ex = 1.0 / rx, ey = 1.0 / ry;  // about one pixel of rim
                    const bool rim = edge >= 0 && (std::pow(std::abs(u) + ex, 2) + v * v > 1.0 ||
                                                   u * u + std::pow(std::abs(v) + ey, 2) > 1.0);
                    Set(x, y, rim ? uint8_t(edge) : fill);
                }
            }
    }
    // Copies another canvas at (x, y), leaving out its magenta.
    void Paste(const Canvas& other, int x, int y) {
        for (int j = 0; j < other.h_; j++)
            for (int i = 0; i < other.w_; i++)
                if (other.At(i, j) != Magenta) Set(x + i, y + j, other.At(i, j));
    }

private:
    int S(int v) const { return v * scale_ / 32; }
    // The last pixel a 32-based end covers.
    int S1(int v) const { return scale_ == 32 ? v : (v + 1) * scale_ / 32 - 1; }
    int w_, h_, scale_;
    std::vector<uint8_t> px_;
};

// ---- Files ------------------------------------------------------------------

void Put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

void InfoHeader(std::vector<uint8_t>& b, int w, int h, int bits, int colours, uint32_t imageBytes) {
    Put32(b, 40), Put32(b, uint32_t(w)), Put32(b, uint32_t(h)), Put16(b, 1), Put16(b, uint16_t(bits));
    Put32(b, 0), Put32(b, imageBytes), Put32(b, 2835), Put32(b, 2835), Put32(b, uint32_t(colours)), Put32(b, 0);
}
void ColourTable(std::vector<uint8_t>& b, int colours) {
    for (int i = 0; i < colours; i++) {
        const Rgb& c = kPalette[i];
        b.push_back(c.b), b.push_back(c.g), b.push_back(c.r), b.push_back(0);
    }
}
// Rows bottom-up, each padded to four bytes.
void Pixels(std::vector<uint8_t>& b, const Canvas& c, int bits, const std::function<uint8_t(int, int)>& index) {
    const int stride = (c.Width() * bits + 31) / 32 * 4;
    for (int y = c.Height() - 1; y >= 0; y--) {
        std::vector<uint8_t> row(size_t(stride), 0);
        for (int x = 0; x < c.Width(); x++) {
            const uint8_t v = index(x, y);
            if (bits == 8) row[size_t(x)] = v;
            else if (bits == 4) row[size_t(x / 2)] |= uint8_t(v << (x % 2 ? 0 : 4));
            else if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        b.insert(b.end(), row.begin(), row.end());
    }
}

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// An 8-bit bitmap file with the whole palette.
std::vector<uint8_t> BitmapFile(const Canvas& c) {
    std::vector<uint8_t> dib;
    const int stride = (c.Width() + 3) / 4 * 4;
    InfoHeader(dib, c.Width(), c.Height(), 8, kColours, uint32_t(stride * c.Height()));
    ColourTable(dib, kColours);
    Pixels(dib, c, 8, [&](int x, int y) { return c.At(x, y); });
    std::vector<uint8_t> file;
    file.push_back('B'), file.push_back('M');
    Put32(file, uint32_t(14 + dib.size())), Put32(file, 0), Put32(file, 14 + 40 + 4 * kColours);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// A 4-bit icon image: colour rows, then the mask (1 where magenta was,
// and black below it so the screen shows through unchanged).
std::vector<uint8_t> IconImage(const Canvas& c) {
    std::vector<uint8_t> img;
    const int w = c.Width(), h = c.Height();
    const int xorBytes = (w * 4 + 31) / 32 * 4 * h, andBytes = (w + 31) / 32 * 4 * h;
    InfoHeader(img, w, 2 * h, 4, kIconColours, uint32_t(xorBytes + andBytes));
    ColourTable(img, kIconColours);
    Pixels(img, c, 4, [&](int x, int y) { return c.At(x, y) == Magenta ? uint8_t(Black) : c.At(x, y); });
    Pixels(img, c, 1, [&](int x, int y) { return uint8_t(c.At(x, y) == Magenta); });
    return img;
}

std::vector<uint8_t> IconFile(const std::vector<Canvas>& sizes) {
    std::vector<std::vector<uint8_t>> images;
    for (const Canvas& c : sizes) images.push_back(IconImage(c));
    std::vector<uint8_t> file;
    Put16(file, 0), Put16(file, 1), Put16(file, uint16_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); i++) {
        file.push_back(uint8_t(sizes[i].Width())), file.push_back(uint8_t(sizes[i].Height()));
        file.push_back(kIconColours), file.push_back(0);
        Put16(file, 1), Put16(file, 4), Put32(file, uint32_t(images[i].size())), Put32(file, offset);
        offset += uint32_t(images[i].size());
    }
    for (auto& img : images) file.insert(file.end(), img.begin(), img.end());
    return file;
}

// ---- The printer and its troubles (129 x 126 animation area) --------------------

constexpr int kW = 129, kH = 126;

enum PrinterLook { Closed = 0, CoverUp = 1, TrayOut = 2 };

// The printer seen from the front and a little above: a rear paper feeder,
// the top with its output tray, the front slot where sheets come out, a
// paper cassette and a small control panel.
void Printer(Canvas& c, int look) {
    c.Ellipse(10, 98, 118, 112, Shade);  // shadow on the desk
    if (look & CoverUp) {
        // The lid stands open behind the body, showing the inside.
        c.Polygon({{24, 46}, {104, 46}, {112, 12}, {34, 12}}, Body, Slate);
        c.Polygon({{30, 42}, {98, 42}, {104, 18}, {38, 18}}, Pale, Shade);
        c.Box(28, 40, 100, 50, DarkGrey);  // the open body
        c.Box(34, 42, 94, 46, Slate);
    } else {
        c.Polygon({{54, 38}, {98, 38}, {106, 12}, {62, 12}}, Grey, Slate);  // rear feeder
        c.Polygon({{58, 34}, {94, 34}, {100, 16}, {64, 16}}, Shade);
        c.Polygon({{16, 46}, {112, 46}, {104, 36}, {24, 36}}, Pale, Slate);  // top
        c.Box(34, 39, 92, 44, Shade);                                       // output tray
        c.Line(34, 39, 92, 39, Slate);
    }
    c.FramedBox(16, 46, 112, 102, Body, Slate);
    c.Box(17, 98, 111, 101, Shade);  // foot
    c.Box(28, 62, 100, 66, Slate);   // front slot
    c.Line(28, 67, 100, 67, Pale);
    if (look & TrayOut) {
        c.FramedBox(20, 86, 108, 110, Pale, Slate);  // pulled-out cassette, empty
        c.FramedBox(26, 90, 102, 106, White, Shade);
        c.Box(56, 108, 72, 110, Slate);
    } else {
        c.FramedBox(24, 82, 104, 97, Shade, Slate);  // cassette
        c.Box(56, 88, 72, 91, Slate);                // handle
    }
    c.FramedBox(88, 50, 108, 58, Pale, Slate);  // control panel
    c.Ellipse(91, 52, 95, 56, Green);
    c.Box(99, 53, 105, 55, MidGrey);
}

// A sheet with text lines, as a parallelogram leaning by `lean` pixels.
void Sheet(Canvas& c, int x0, int y0, int x1, int y1, int lean, bool printed) {
    c.Polygon({{x0 + lean, y0}, {x1 + lean, y0}, {x1, y1}, {x0, y1}}, White, MidGrey);
    if (!printed) return;
    for (int y = y0 + 3; y + 2 < y1; y += 3) {
        const int shift = lean * (y1 - y) / std::max(1, y1 - y0);
        c.Line(x0 + 4 + shift, y, x1 - 6 + shift - (y % 2) * 6, y, Ink);
    }
}

// A thick arrow from (x0, y0) to (x1, y1) with its head at the end.
void Arrow(Canvas& c, int x0, int y0, int x1, int y1, uint8_t colour) {
    c.Line(x0, y0, x1, y1, colour, 3);
    const double a = std::atan2(y1 - y0, x1 - x0), l = 8;
    auto pt = [&](double da) {
        return std::make_pair(int(std::lround(x1 - l * std::cos(a + da))), int(std::lround(y1 - l * std::sin(a + da))));
    };
    c.Polygon({{x1, y1}, pt(0.5), pt(-0.5)}, colour);
}

// A red cross in a white disc: something is wrong.
void Warning(Canvas& c, int x, int y) {
    c.Ellipse(x, y, x + 22, y + 22, Red, DarkRed);
    c.Line(x + 6, y + 6, x + 16, y + 16, White, 3);
    c.Line(x + 16, y + 6, x + 6, y + 16, White, 3);
}

// A yellow triangle with an exclamation mark.
void Caution(Canvas& c, int x, int y, int s = 24) {
    c.Polygon({{x + s / 2, y}, {x + s, y + s - 2}, {x, y + s - 2}}, Yellow, Black);
    c.Box(x + s / 2 - 1, y + s / 4 + 1, x + s / 2 + 1, y + s * 2 / 3 - 1, Black);
    c.Box(x + s / 2 - 1, y + s * 3 / 4 - 1, x + s / 2 + 1, y + s * 3 / 4 + 1, Black);
}

// A crumpled sheet: a zigzag outline filled white with creases.
void Crumple(Canvas& c, int x, int y) {
    c.Polygon({{x, y + 8}, {x + 8, y}, {x + 14, y + 6}, {x + 22, y - 2}, {x + 30, y + 6}, {x + 36, y + 2}, {x + 34, y + 14},
               {x + 26, y + 12}, {x + 20, y + 20}, {x + 12, y + 14}, {x + 4, y + 18}},
              White, MidGrey);
    c.Line(x + 8, y + 4, x + 12, y + 14, Shade);
    c.Line(x + 22, y + 2, x + 20, y + 18, Shade);
    c.Line(x + 28, y + 8, x + 34, y + 6, Shade);
}

Canvas PicturePrinter() {
    Canvas c(kW, kH, Magenta);
    Printer(c, Closed);
    return c;
}

Canvas PictureChangePaper() {
    Canvas c(kW, kH, Magenta);
    Printer(c, Closed);
    Sheet(c, 8, 70, 40, 94, 4, false);  // the sheet that is loaded
    Sheet(c, 88, 66, 122, 92, 4, false);  // the sheet asked for
    c.Box(96, 74, 112, 84, LightBlue);
    Arrow(c, 40, 60, 84, 60, Blue);
    Arrow(c, 88, 100, 44, 100, Blue);
    return c;
}

Canvas PictureEmptyTray() {
    Canvas c(kW, kH, Magenta);
    Printer(c, TrayOut);
    Arrow(c, 64, 8, 64, 30, Blue);  // paper goes in here
    Sheet(c, 46, 0, 82, 8, 0, false);
    Caution(c, 4, 4);
    return c;
}

Canvas PictureCoverOpen() {
    Canvas c(kW, kH, Magenta);
    Printer(c, CoverUp);
    Arrow(c, 118, 16, 114, 44, Orange);  // close it
    return c;
}

// The toner cartridge lifted out above the open printer.
Canvas PictureCartridge() {
    Canvas c(kW, kH, Magenta);
    Printer(c, CoverUp);
    c.Polygon({{22, 20}, {96, 20}, {102, 28}, {96, 36}, {22, 36}, {16, 28}}, DarkGrey, Black);
    c.Box(24, 23, 94, 25, MidGrey);  // a highlight along its length
    c.Box(40, 30, 78, 33, Orange);   // the label
    Arrow(c, 60, 2, 60, 17, Blue);
    Caution(c, 100, 0);
    return c;
}

// The printer, its cable and the plug that is not in.
Canvas PictureCable() {
    Canvas c(kW, kH, Magenta);
    Printer(c, Closed);
    c.Line(112, 80, 120, 80, Cable, 3);
    c.Line(120, 80, 122, 112, Cable, 3);
    c.Line(122, 112, 90, 120, Cable, 3);
    c.Line(90, 120, 40, 116, Cable, 3);
    c.FramedBox(20, 110, 40, 122, MidGrey, Black);  // the plug
    c.Box(14, 113, 20, 119, Gold);
    Warning(c, 2, 84);
    return c;
}

// A memory module: board, chips and contacts.
Canvas PictureMemory() {
    Canvas c(kW, kH, Magenta);
    c.Polygon({{8, 50}, {120, 34}, {124, 70}, {12, 86}}, Pcb, Black);
    for (int i = 0; i < 4; i++) {
        const int x = 20 + i * 24, y = 50 - i * 3;
        c.Polygon({{x, y + 2}, {x + 18, y}, {x + 20, y + 16}, {x + 2, y + 18}}, DarkGrey, Black);
    }
    for (int i = 0; i < 26; i++) {
        const int x = 16 + i * 4;
        const int y = 79 - (i * 4 * 16) / 112;
        c.Line(x, y, x + 1, y + 4, Gold, 2);
    }
    Warning(c, 98, 84);
    return c;
}

// A network adapter box with its socket, lights and cable.
Canvas PictureNetwork() {
    Canvas c(kW, kH, Magenta);
    c.Ellipse(10, 86, 100, 98, Shade);
    c.Polygon({{14, 56}, {86, 56}, {98, 44}, {26, 44}}, Pale, Slate);
    c.FramedBox(14, 56, 86, 92, Body, Slate);
    c.FramedBox(24, 64, 44, 80, DarkGrey, Black);  // socket
    c.Box(29, 76, 39, 80, Black);
    c.Ellipse(58, 66, 64, 72, Green);
    c.Ellipse(70, 66, 76, 72, Orange);
    c.Line(34, 84, 34, 110, Blue, 3);
    c.Line(34, 110, 118, 112, Blue, 3);
    Warning(c, 96, 20);
    return c;
}

// A page with a smudged, broken print.
Canvas PictureSpoiledPage() {
    Canvas c(kW, kH, Magenta);
    c.Polygon({{30, 10}, {88, 10}, {100, 22}, {100, 116}, {30, 116}}, White, MidGrey);
    c.Polygon({{88, 10}, {88, 22}, {100, 22}}, Pale, MidGrey);
    for (int y = 24; y < 108; y += 7) {
        const int gap = (y / 7) % 3;
        c.Line(38, y, 60 - gap * 4, y, Ink, 2);
        c.Line(66 - gap * 2, y, 92, y, Ink, 2);
    }
    c.Ellipse(44, 50, 84, 74, DarkGrey);  // the smudge
    c.Ellipse(52, 56, 72, 68, Black);
    Warning(c, 88, 88);
    return c;
}

Canvas PictureJam() {
    Canvas c(kW, kH, Magenta);
    Printer(c, Closed);
    Crumple(c, 46, 56);
    c.Line(40, 74, 50, 70, Red, 2);
    c.Line(80, 72, 90, 76, Red, 2);
    Caution(c, 2, 8);
    return c;
}

Canvas PictureJamCoverOpen() {
    Canvas c(kW, kH, Magenta);
    Printer(c, CoverUp);
    Crumple(c, 44, 30);
    Arrow(c, 64, 30, 64, 4, Blue);  // pull it out upwards
    return c;
}

// ---- Animation frames: a sheet's way through the printer ------------------------

Canvas Frame210() {  // lying in the rear feeder
    Canvas c(44, 18, Magenta);
    Sheet(c, 2, 0, 36, 16, 6, false);
    return c;
}
Canvas Frame211() {  // drawn in under the top
    Canvas c(48, 8, Magenta);
    c.FramedBox(6, 0, 46, 6, White, MidGrey);
    c.Line(8, 3, 40, 3, Shade);
    c.Line(0, 1, 3, 1, Blue);  // it moves forward
    c.Line(0, 5, 3, 5, Blue);
    return c;
}
Canvas Frame212() {  // its edge leaving the front slot
    Canvas c(70, 10, Magenta);
    c.Polygon({{2, 0}, {68, 0}, {66, 8}, {4, 8}}, White, MidGrey);
    c.Line(8, 3, 58, 3, Ink);
    return c;
}
Canvas Frame213() {  // turning up in front of the printer
    Canvas c(70, 16, Magenta);
    c.Polygon({{6, 0}, {64, 0}, {68, 14}, {2, 14}}, White, MidGrey);
    c.Line(10, 4, 56, 4, Ink);
    c.Line(10, 8, 44, 8, Ink);
    return c;
}
Canvas Frame214() {  // printed, lying in the output tray
    Canvas c(62, 18, Magenta);
    Sheet(c, 2, 2, 56, 16, 4, true);
    return c;
}

// The finished pages: a small stack with a check mark.
Canvas OverlayPageDone() {
    Canvas c(50, 30, Magenta);
    Sheet(c, 8, 10, 40, 22, 2, false);
    Sheet(c, 4, 14, 36, 26, 2, true);
    c.Ellipse(30, 0, 48, 18, Green, DarkGrey);
    c.Line(34, 9, 38, 13, White, 2);
    c.Line(38, 13, 44, 5, White, 2);
    return c;
}

// ---- Tool bar strip: pause, resume, delete ------------------------------------

Canvas ToolbarStrip() {
    Canvas c(48, 16, Grey);
    c.Box(4, 3, 6, 12, Black);  // pause
    c.Box(9, 3, 11, 12, Black);
    c.Polygon({{21, 2}, {21, 14}, {28, 8}}, Green, Black);  // resume
    c.Line(36, 4, 43, 11, Red, 2);  // delete
    c.Line(43, 4, 36, 11, Red, 2);
    return c;
}

// ---- Icons: a small printer with a sign on it -------------------------------------

void IconPrinter(Canvas& c, bool grey) {
    const uint8_t body = grey ? Grey : Body, edge = grey ? MidGrey : Slate;
    c.FramedBox(8, 2, 23, 10, White, edge);  // paper
    c.Line(11, 5, 20, 5, edge);
    c.Polygon({{4, 13}, {27, 13}, {24, 9}, {7, 9}}, body, edge);
    c.FramedBox(2, 13, 29, 25, body, edge);
    c.Box(6, 17, 25, 18, edge);  // slot
    c.Box(22, 21, 25, 22, grey ? MidGrey : Green);
}

Canvas IconReady(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, false);
    c.Ellipse(17, 17, 31, 31, Green, Black);
    c.Line(20, 24, 23, 27, White, s == 32 ? 2 : 1);
    c.Line(23, 27, 28, 20, White, s == 32 ? 2 : 1);
    return c;
}
Canvas IconPaused(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, false);
    c.Ellipse(17, 17, 31, 31, Yellow, Black);
    c.Box(21, 20, 22, 27, Black);
    c.Box(26, 20, 27, 27, Black);
    return c;
}
Canvas IconAttention(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, false);
    c.Polygon({{24, 14}, {31, 30}, {16, 30}}, Yellow, Black);
    c.Box(23, 19, 24, 25, Black);
    c.Box(23, 27, 24, 28, Black);
    return c;
}
Canvas IconUnavailable(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, true);
    c.Ellipse(16, 16, 31, 31, White, Red);
    c.Line(19, 28, 28, 19, Red, s == 32 ? 2 : 1);
    return c;
}
Canvas IconSpare(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, false);
    c.Ellipse(17, 17, 31, 31, Blue, Black);
    c.Box(23, 20, 25, 21, White);  // an "i"
    c.Box(23, 23, 25, 28, White);
    return c;
}
Canvas IconService(int s) {
    Canvas c(s, s, Magenta, s);
    IconPrinter(c, false);
    c.Ellipse(16, 16, 31, 31, Red, DarkRed);
    c.Line(20, 28, 26, 22, White, s == 32 ? 3 : 1);  // a spanner
    c.Ellipse(24, 18, 29, 23, White);
    c.Box(26, 19, 27, 20, Red);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pmn_art <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    bool ok = true;
    auto bmp = [&](const char* name, const Canvas& c) { ok = Write(out / name, BitmapFile(c)) && ok; };
    auto ico = [&](const char* name, Canvas (*draw)(int)) { ok = Write(out / name, IconFile({draw(32), draw(16)})) && ok; };

    bmp("frame210.bmp", Frame210());
    bmp("frame211.bmp", Frame211());
    bmp("frame212.bmp", Frame212());
    bmp("frame213.bmp", Frame213());
    bmp("frame214.bmp", Frame214());
    bmp("pagedone215.bmp", OverlayPageDone());
    bmp("toolbar218.bmp", ToolbarStrip());
    bmp("printer301.bmp", PicturePrinter());
    bmp("changepaper302.bmp", PictureChangePaper());
    bmp("emptytray303.bmp", PictureEmptyTray());
    bmp("coveropen304.bmp", PictureCoverOpen());
    bmp("cartridge305.bmp", PictureCartridge());
    bmp("cable307.bmp", PictureCable());
    bmp("memory311.bmp", PictureMemory());
    bmp("network312.bmp", PictureNetwork());
    bmp("spoiled313.bmp", PictureSpoiledPage());
    bmp("jam314.bmp", PictureJam());
    bmp("jamcover315.bmp", PictureJamCoverOpen());
    ico("ready400.ico", IconReady);
    ico("paused401.ico", IconPaused);
    ico("attention402.ico", IconAttention);
    ico("unavailable403.ico", IconUnavailable);
    ico("spare404.ico", IconSpare);
    ico("service405.ico", IconService);
    if (!ok) std::fprintf(stderr, "pmn_art: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
