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

#include "art_picture.h"

namespace {

using art::Picture;
using art::Rgb;
using art::kBlack;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kOutline{96, 96, 96};
constexpr Rgb kShadowGrey{128, 128, 128};
constexpr Rgb kBlue{32, 80, 200};
constexpr Rgb kRed{190, 40, 40};
constexpr Rgb kSun{250, 200, 30};
constexpr Rgb kPaperLine{150, 150, 150};

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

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
    write("brightness_low.ico", art::Icon(SunIcon(false)));
    write("brightness_high.ico", art::Icon(SunIcon(true)));
    write("contrast_low.ico", art::Icon(ContrastIcon(false)));
    write("contrast_high.ico", art::Icon(ContrastIcon(true)));
    write("density_light.ico", art::Icon(DensityIcon(false)));
    write("density_dark.ico", art::Icon(DensityIcon(true)));
    const CollateSet collated = Collate({{'1', '2', '3'}, {'1', '2', '3'}}, 13, 19, 21, 4);
    write("collated.bmp", art::Bitmap(collated.picture));
    write("collated_mask.bmp", art::Bitmap(collated.mask));
    write("collated_shadow.bmp", art::Bitmap(collated.shadow));
    const CollateSet uncollated = Collate({{'1', '1'}, {'2', '2'}, {'3', '3'}}, 9, 19, 14, 8);
    write("uncollated.bmp", art::Bitmap(uncollated.picture));
    write("uncollated_mask.bmp", art::Bitmap(uncollated.mask));
    write("uncollated_shadow.bmp", art::Bitmap(uncollated.shadow));
    write("halftone_sample.bmp", art::Bitmap(Sample()));
    write("halftone_frame.bmp", art::Bitmap(Frame()));
    write("badge_600.bmp", art::Bitmap(Badge("600", kBlue)));
    write("badge_300.bmp", art::Bitmap(Badge("300", kRed)));
    write("badge_mask.bmp", art::Bitmap(BadgeMask()));
    return ok;
}
