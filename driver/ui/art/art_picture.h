// A picture of any size with a transparency mark per pixel, and its
// writers as a 24-bit bitmap file and as a one-image icon file with its
// mask: the artwork tool's drawing surface.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace art {

// Keeps a picture's pixels row by row from the top in two parallel arrays, colour and opaque mark.
// After construction only Set writes them, so every drawing method clips to the picture and marks
// what it touches. Bitmap and Icon then serialise a finished picture into bytes in memory, where
// the order of the append calls is the file's layout. Bitmap ignores the marks; Icon turns them
// into black pixels and mask bits.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBlack{0, 0, 0};

// A picture of any size with a transparency mark per pixel.
class Picture {
public:
    // The background gives colour only: untouched pixels show in Bitmap but stay transparent in
    // Icon.
    Picture(int w, int h, Rgb background = kBlack) : w_(w), h_(h), px_(size_t(w * h), background), opaque_(size_t(w * h)) {}

    int W() const { return w_; }
    int H() const { return h_; }
    void Set(int x, int y, Rgb c) {
        // Without this test x == w_ would land in column 0 of the next row.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        px_[size_t(y * w_ + x)] = c;
        opaque_[size_t(y * w_ + x)] = true;
    }
    // Unlike Set, the readers check no bounds; callers must pass a position inside the picture.
    Rgb At(int x, int y) const { return px_[size_t(y * w_ + x)]; }
    bool Opaque(int x, int y) const { return opaque_[size_t(y * w_ + x)]; }
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        // Both corners are included, so 3 to 15 paints 13 columns; a reversed range paints
        // nothing.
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
            // Both tests use the same e2, so one pass can step diagonally. From (0, 0) to (3, 1)
            // this sets (0, 0), (1, 0), (2, 1), (3, 1).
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
        // Any character without a shape of its own is drawn as 'I'.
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
        // Three dots and a blank one make the advance of 4 * scale.
        for (; *s; ++s, x += 4 * scale) Glyph(x, y, *s, scale, c);
    }

private:
    int w_, h_;
    std::vector<Rgb> px_;
    std::vector<bool> opaque_;
};

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The fields must total 40 bytes, since both writers count on that size.
inline void InfoHeader(std::vector<uint8_t>& b, int w, int h, uint32_t imageBytes) {
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, imageBytes);
    Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);
}

// Must agree with the padding in Rows: width 13 gives 39 bytes, rounded up to 40.
inline uint32_t Stride(int w) { return uint32_t((w * 3 + 3) / 4 * 4); }

// Bottom-up 24-bit rows, each padded to 4 bytes.
inline void Rows(std::vector<uint8_t>& b, const Picture& p, bool clearTransparent) {
    for (int y = p.H() - 1; y >= 0; --y) {
        uint32_t n = 0;
        for (int x = 0; x < p.W(); ++x, n += 3) {
            // Icon drawing combines colour with the screen where the mask is set, so anything but
            // black would show there.
            const Rgb c = clearTransparent && !p.Opaque(x, y) ? kBlack : p.At(x, y);
            b.push_back(c.b), b.push_back(c.g), b.push_back(c.r);
        }
        for (; n % 4; ++n) b.push_back(0);
    }
}

inline std::vector<uint8_t> Bitmap(const Picture& p) {
    const uint32_t image = Stride(p.W()) * uint32_t(p.H());
    std::vector<uint8_t> b{'B', 'M'};
    Put32(b, 14 + 40 + image);
    Put32(b, 0);
    Put32(b, 14 + 40);
    InfoHeader(b, p.W(), p.H(), image);
    Rows(b, p, false);
    return b;
}

inline std::vector<uint8_t> Icon(const Picture& p) {
    // The width serves as the height too, so the picture must be square.
    const int n = p.W();
    const uint32_t maskStride = uint32_t((n + 31) / 32 * 4);
    const uint32_t image = (Stride(n) + maskStride) * uint32_t(n);
    std::vector<uint8_t> b;
    Put16(b, 0), Put16(b, 1), Put16(b, 1);
    b.push_back(uint8_t(n)), b.push_back(uint8_t(n)), b.push_back(0), b.push_back(0);
    Put16(b, 1), Put16(b, 24);
    Put32(b, 40 + image);
    // The image starts after the 6-byte header and one 16-byte directory entry.
    Put32(b, 22);
    // The height is doubled because the mask rows follow the colour rows.
    InfoHeader(b, n, n * 2, image);
    Rows(b, p, true);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        // A set bit means transparent, leftmost pixel highest: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < n; ++x)
            if (!p.Opaque(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

}  // namespace art
