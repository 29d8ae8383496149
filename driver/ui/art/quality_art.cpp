// The Finishing and Quality pages' pictures: slider end icons, the collate
// pictures with their masks and shadows, the halftone preview's sample,
// frame and resolution badges. Drawn from shapes and gradients here, so the
// artwork is ours and reproducible byte for byte.
#include "quality_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kOutline{96, 96, 96};
constexpr Rgb kShadowGrey{128, 128, 128};
constexpr Rgb kBlue{32, 80, 200};
constexpr Rgb kRed{190, 40, 40};
constexpr Rgb kSun{250, 200, 30};
constexpr Rgb kPaperLine{150, 150, 150};

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// A picture of any size with a transparency mark per pixel.
class Picture {
public:
    Picture(int w, int h, Rgb background = kBlack) : w_(w), h_(h), px_(size_t(w * h), background), opaque_(size_t(w * h)) {}

    int W() const { return w_; }
    int H() const { return h_; }
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        px_[size_t(y * w_ + x)] = c;
        opaque_[size_t(y * w_ + x)] = true;
    }
    Rgb At(int x, int y) const { return px_[size_t(y * w_ + x)]; }
    bool Opaque(int x, int y) const { return opaque_[size_t(y * w_ + x)]; }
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
    void Disc(double cx, double cy, double r, Rgb c) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, c);
    }
    // A 3 x 5 glyph ('0'-'9', 'D', 'P', 'I'), each dot `scale` pixels square.
    void Glyph(int x, int y, char ch, int scale, Rgb c) {
        static const std::array<const char*, 10> kDigits = {
            "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
            "111100111001111", "111100111101111", "111001001010010", "111101111101111", "111101111001111"};
        const char* glyph = ch >= '0' && ch <= '9' ? kDigits[size_t(ch - '0')]
                            : ch == 'D'            ? "110101101101110"
                            : ch == 'P'            ? "110101110100100"
                                                   : "111010010010111";
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row * 3 + col] == '1')
                    Fill(x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1, c);
    }
    void Text(int x, int y, const char* s, int scale, Rgb c) {
        for (; *s; ++s, x += 4 * scale) Glyph(x, y, *s, scale, c);
    }

private:
    int w_, h_;
    std::vector<Rgb> px_;
    std::vector<bool> opaque_;
};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void InfoHeader(std::vector<uint8_t>& b, int w, int h, uint32_t imageBytes) {
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, imageBytes);
    Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);
}

uint32_t Stride(int w) { return uint32_t((w * 3 + 3) / 4 * 4); }

// Bottom-up 24-bit rows, each padded to 4 bytes.
void Rows(std::vector<uint8_t>& b, const Picture& p, bool clearTransparent) {
    for (int y = p.H() - 1; y >= 0; --y) {
        uint32_t n = 0;
        for (int x = 0; x < p.W(); ++x, n += 3) {
            const Rgb c = clearTransparent && !p.Opaque(x, y) ? kBlack : p.At(x, y);
            b.push_back(c.b), b.push_back(c.g), b.push_back(c.r);
        }
        for (; n % 4; ++n) b.push_back(0);
    }
}

std::vector<uint8_t> Bitmap(const Picture& p) {
    const uint32_t image = Stride(p.W()) * uint32_t(p.H());
    std::vector<uint8_t> b{'B', 'M'};
    Put32(b, 14 + 40 + image);
    Put32(b, 0);
    Put32(b, 14 + 40);
    InfoHeader(b, p.W(), p.H(), image);
    Rows(b, p, false);
    return b;
}

std::vector<uint8_t> Icon(const Picture& p) {
    const int n = p.W();
    const uint32_t maskStride = uint32_t((n + 31) / 32 * 4);
    const uint32_t image = (Stride(n) + maskStride) * uint32_t(n);
    std::vector<uint8_t> b;
    Put16(b, 0), Put16(b, 1), Put16(b, 1);
    b.push_back(uint8_t(n)), b.push_back(uint8_t(n)), b.push_back(0), b.push_back(0);
    Put16(b, 1), Put16(b, 24);
    Put32(b, 40 + image);
    Put32(b, 22);
    InfoHeader(b, n, n * 2, image);
    Rows(b, p, true);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < n; ++x)
            if (!p.Opaque(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// ---- Slider end icons ----

Picture SunIcon(bool bright) {
    Picture p(32, 32);
    const Rgb body = bright ? kSun : Rgb{120, 110, 80};
    const int rays = bright ? 13 : 10;
    for (int i = 0; i < 8; ++i) {
        const double a = i * 3.14159265 / 4;
        p.Line(16 + int(std::lround(8 * std::cos(a))), 16 + int(std::lround(8 * std::sin(a))),
               16 + int(std::lround(rays * std::cos(a))), 16 + int(std::lround(rays * std::sin(a))), body);
    }
    p.Disc(16, 16, bright ? 6.5 : 5.5, body);
    return p;
}

Picture ContrastIcon(bool high) {
    Picture p(32, 32);
    p.Fill(3, 5, 15, 26, high ? kBlack : Rgb{120, 120, 120});
    p.Fill(16, 5, 28, 26, high ? kWhite : Rgb{168, 168, 168});
    p.Frame(3, 5, 28, 26, kOutline);
    return p;
}

// A printed page, lightly or darkly toned.
Picture DensityIcon(bool dark) {
    Picture p(32, 32);
    p.Fill(8, 3, 26, 29, kShadowGrey);
    p.Fill(6, 1, 24, 27, kWhite);
    p.Frame(6, 1, 24, 27, kInk);
    const Rgb tone = dark ? Rgb{20, 20, 20} : Rgb{190, 190, 190};
    for (int y = 5; y <= 23; y += 3) p.Fill(9, y, 21, y + 1, tone);
    return p;
}

// ---- Collate pictures ----

struct CollateSet {
    Picture picture, mask, shadow;
};

// Stacks of pages, front page first in each stack; back pages peek out
// up and to the right with their numbers.
CollateSet Collate(const std::vector<std::vector<char>>& stacks, int pageW, int pageH, int pitch, int top) {
    const int w = 42, h = 35, step = 4;
    CollateSet s{Picture(w, h, kBlack), Picture(w, h, kWhite), Picture(w, h, kBlack)};
    std::vector<std::array<int, 2>> corners;
    for (size_t i = 0; i < stacks.size(); ++i) {
        const int n = int(stacks[i].size());
        for (int k = n - 1; k >= 0; --k) {  // back to front
            const int x = int(i) * pitch + k * step, y = top + (n - 1 - k) * step;
            s.picture.Fill(x, y, x + pageW - 1, y + pageH - 1, kWhite);
            s.picture.Frame(x, y, x + pageW - 1, y + pageH - 1, kInk);
            s.picture.Glyph(x + pageW - 4, y + 2, stacks[i][size_t(k)], 1, kBlue);
            if (k == 0)
                for (int ly = y + 9; ly < y + pageH - 2; ly += 2) s.picture.Fill(x + 2, ly, x + pageW - 6, ly, kPaperLine);
            s.mask.Fill(x, y, x + pageW - 1, y + pageH - 1, kBlack);
            corners.push_back({x, y});
        }
    }
    // The shadow: each page's outline moved 2 down and right, where no page lies.
    for (const auto& c : corners)
        for (int y = c[1] + 2; y <= c[1] + pageH + 1; ++y)
            for (int x = c[0] + 2; x <= c[0] + pageW + 1; ++x)
                if (x < w && y < h && s.mask.At(x, y) == kWhite) s.shadow.Set(x, y, kWhite);
    return s;
}

// ---- The halftone preview's pictures ----

Picture Sample() {
    const int w = 114, h = 142;
    Picture p(w, h);
    // Sky: a smooth vertical gradient.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < w; ++x)
            p.Set(x, y, Rgb{Clamp(150 + y * 1.4), Clamp(180 + y), Clamp(235 + y * 0.3)});
    // A hill in soft greens.
    for (int x = 0; x < w; ++x) {
        const int ridge = 52 + int(std::lround(8 * std::sin(x / 14.0)));
        for (int y = ridge; y < 70; ++y) p.Set(x, y, Rgb{Clamp(70 + (y - ridge) * 3), Clamp(140 + (y - ridge) * 2), 60});
    }
    // A lit sphere: smooth shading from highlight to core shadow.
    const double cx = 38, cy = 32, r = 24;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - cx) / r, dy = (y - cy) / r, d2 = dx * dx + dy * dy;
            if (d2 > 1) continue;
            const double nz = std::sqrt(1 - d2);
            const double light = std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * nz);
            const double v = 40 + 215 * light;
            p.Set(x, y, Rgb{Clamp(v), Clamp(v * 0.85), Clamp(v * 0.7)});
        }
    // Fine lines: 1-pixel lines at widening gaps, and a fan of thin rays.
    p.Fill(0, 70, w - 1, 99, kWhite);
    for (int x = 2, gap = 1; x < 56; x += gap + 1, gap = gap % 4 + 1) p.Line(x, 72, x, 97, kBlack);
    for (int i = 0; i <= 10; ++i) p.Line(84, 98, 58 + i * 5, 72, kBlack);
    // A grey ramp from black to white, and eight steps.
    for (int y = 100; y < 122; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = Clamp(x * 255.0 / (w - 1));
            p.Set(x, y, Rgb{v, v, v});
        }
    for (int y = 122; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = Clamp((x * 8 / w) * 255.0 / 7);
            p.Set(x, y, Rgb{v, v, v});
        }
    return p;
}

// A mount around the picture with a drop shadow to the right and below.
Picture Frame() {
    const int w = 127, h = 154;
    Picture p(w, h, kWhite);
    p.Fill(0, 0, w - 1, h - 1, kWhite);
    p.Fill(3, 3, w - 1, h - 1, kShadowGrey);
    p.Fill(0, 0, w - 4, h - 4, Rgb{236, 230, 214});
    p.Frame(0, 0, w - 4, h - 4, kOutline);
    // A bevel: light on the top and left edges, dark on the others.
    p.Line(1, 1, w - 5, 1, kWhite), p.Line(1, 1, 1, h - 5, kWhite);
    p.Line(2, h - 5, w - 5, h - 5, Rgb{180, 172, 150}), p.Line(w - 5, 2, w - 5, h - 5, Rgb{180, 172, 150});
    // The window the picture shows in (114 x 142 at 5, 5), with a thin edge.
    p.Frame(4, 4, 119, 147, kOutline);
    p.Fill(5, 5, 118, 146, kWhite);
    return p;
}

Picture Badge(const char* digits, Rgb colour) {
    Picture p(47, 47, kBlack);
    p.Disc(23, 23, 22.5, kWhite);
    p.Disc(23, 23, 20.5, colour);
    p.Text(12, 10, digits, 2, kWhite);
    p.Text(18, 30, "DPI", 1, kWhite);
    return p;
}

Picture BadgeMask() {
    Picture p(47, 47, kWhite);
    p.Disc(23, 23, 22.5, kBlack);
    return p;
}

}  // namespace

bool WriteQualityArt(const std::string& dir) {
    bool ok = true;
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ok = ok && bool(out);
    };
    write("brightness_low.ico", Icon(SunIcon(false)));
    write("brightness_high.ico", Icon(SunIcon(true)));
    write("contrast_low.ico", Icon(ContrastIcon(false)));
    write("contrast_high.ico", Icon(ContrastIcon(true)));
    write("density_light.ico", Icon(DensityIcon(false)));
    write("density_dark.ico", Icon(DensityIcon(true)));
    const CollateSet collated = Collate({{'1', '2', '3'}, {'1', '2', '3'}}, 13, 19, 21, 4);
    write("collated.bmp", Bitmap(collated.picture));
    write("collated_mask.bmp", Bitmap(collated.mask));
    write("collated_shadow.bmp", Bitmap(collated.shadow));
    const CollateSet uncollated = Collate({{'1', '1'}, {'2', '2'}, {'3', '3'}}, 9, 19, 14, 8);
    write("uncollated.bmp", Bitmap(uncollated.picture));
    write("uncollated_mask.bmp", Bitmap(uncollated.mask));
    write("uncollated_shadow.bmp", Bitmap(uncollated.shadow));
    write("halftone_sample.bmp", Bitmap(Sample()));
    write("halftone_frame.bmp", Bitmap(Frame()));
    write("badge_600.bmp", Bitmap(Badge("600", kBlue)));
    write("badge_300.bmp", Bitmap(Badge("300", kRed)));
    write("badge_mask.bmp", Bitmap(BadgeMask()));
    return ok;
}
