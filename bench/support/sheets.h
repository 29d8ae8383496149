// The sheets the print benchmarks draw, each one logical page on a DC of
// width x height dots, the same in every run (the generators and seeds are
// our own). The stream digest tests print them too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows.h"

namespace korv::bench {

using Draw = std::function<void(HDC dc, int width, int height)>;

// A small generator of our own, so that every run draws the same.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

inline void BlankPage(HDC, int, int) {}

// About 5000 glyphs: 60 lines of 84 characters in a 10-point face (the size
// follows the page, so a pages-per-sheet page looks the same).
inline const std::u16string kTextLine =
    u"The quick brown fox jumps over the lazy dog; 0123456789 sheets, bands and glyphs ok.";
inline int TextSize(int height) { return height / 76; }          // the face's em height in dots
inline int TextStep(int height) { return (height - 2 * TextSize(height)) / 60; }

inline void TextPage(HDC dc, int width, int height) {
    const std::u16string& kLine = kTextLine;
    const int size = TextSize(height);
    HFONT font = CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0);
    const int step = TextStep(height);
    for (int line = 0; line < 60; ++line)
        TextOutW(dc, width / 20, size + line * step, kLine.c_str(), static_cast<int>(kLine.size()));
    SelectObject(dc, old);
    DeleteObject(font);
}


// 10 000 lines, most of them crossing several bands, in four pen widths,
// then 1000 rectangles in 16 greys.
// The vector sheet's shapes, drawn by VectorPage and written as PostScript
// by the peer benchmark. Pens: 0 is the one-dot pen, else pen * width / 2000
// dots wide; greys: i * 16 in each of red, green and blue.
struct VectorShapes {
    struct Line {
        int x0, y0, x1, y1, pen;
    };
    struct Box {
        int left, top, right, bottom, grey;
    };
    std::vector<Line> lines;
    std::vector<Box> boxes;
};

inline VectorShapes VectorSheet(int width, int height) {
    VectorShapes shapes;
    Lcg rng{7};
    for (int i = 0; i < 10000; ++i) {
        const int x = rng.Below(width), y = rng.Below(height);
        // The offsets are drawn y first: the order the first version of
        // this sheet drew them in, so the sheet stays the same.
        const int dy = rng.Below(height / 3), dx = rng.Below(width / 3);
        shapes.lines.push_back({x, y, std::clamp(x + dx - width / 6, 0, width - 1),
                                std::clamp(y + dy - height / 6, 0, height - 1), i / 2500});
    }
    for (int i = 0; i < 1000; ++i) {
        const int x = rng.Below(width * 7 / 8), y = rng.Below(height * 7 / 8);
        const int h = rng.Below(height / 12), w = rng.Below(width / 10);
        shapes.boxes.push_back({x, y, x + width / 40 + w, y + height / 60 + h, i % 16});
    }
    return shapes;
}

inline void VectorPage(HDC dc, int width, int height) {
    const VectorShapes shapes = VectorSheet(width, height);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HPEN pens[4];
    for (int i = 0; i < 4; ++i) pens[i] = CreatePen(PS_SOLID, i * width / 2000, 0);
    int pen = -1;
    for (const auto& line : shapes.lines) {
        if (line.pen != pen) SelectObject(dc, pens[pen = line.pen]);
        MoveToEx(dc, line.x0, line.y0, nullptr);
        LineTo(dc, line.x1, line.y1);
    }
    SelectObject(dc, GetStockObject(NULL_PEN));
    HBRUSH greys[16];
    for (int i = 0; i < 16; ++i) greys[i] = CreateSolidBrush(RGB(i * 16, i * 16, i * 16));
    HGDIOBJ oldBrush = SelectObject(dc, greys[0]);
    for (const auto& box : shapes.boxes) {
        SelectObject(dc, greys[box.grey]);
        Rectangle(dc, box.left, box.top, box.right, box.bottom);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HBRUSH b : greys) DeleteObject(b);
    for (HPEN p : pens) DeleteObject(p);
}

// A bar chart of 2200 bars, each with a hatch brush of its own colour:
// every realized brush is a new pattern, so the ids run out (2047) and the
// sheet's bands are rendered early at least once.
struct HatchBar {
    int left, top, right, bottom;
    int style;           // HS_HORIZONTAL .. HS_DIAGCROSS
    BYTE red, green, blue;
};

inline std::vector<HatchBar> HatchBars(int width, int height) {
    constexpr int kColumns = 40, kRows = 55;
    const int cellW = width / kColumns, cellH = height / kRows;
    std::vector<HatchBar> bars;
    int n = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column, ++n) {
            const int x = column * cellW, y = row * cellH;
            const int bar = cellH / 4 + (n * 37) % (cellH * 3 / 4);
            bars.push_back({x + cellW / 8, y + cellH - bar, x + cellW * 7 / 8, y + cellH, n % 6,
                            static_cast<BYTE>(n % 251), static_cast<BYTE>((n * 7) % 253),
                            static_cast<BYTE>((n * 13) % 255)});
        }
    }
    return bars;
}

inline void HatchChart(HDC dc, int width, int height) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    for (const HatchBar& bar : HatchBars(width, height)) {
        HBRUSH hatch = CreateHatchBrush(bar.style, RGB(bar.red, bar.green, bar.blue));
        SelectObject(dc, hatch);
        Rectangle(dc, bar.left, bar.top, bar.right, bar.bottom);
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(hatch);
    }
    // Axes.
    MoveToEx(dc, 0, height - 1, nullptr);
    LineTo(dc, width - 1, height - 1);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 0, height - 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// A photograph of 1200 x 1600 24-bit pixels (soft gradients, a few round
// objects, fine texture and grain) stretched over the whole page.
struct Photo {
    static constexpr int kWidth = 1200, kHeight = 1600;
    BITMAPINFO info{};
    std::vector<BYTE> bits;
    Photo() {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        const int stride = (kWidth * 3 + 3) & ~3;
        bits.assign(static_cast<size_t>(stride) * kHeight, 0);
        Lcg rng{11};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                double v = 0.55 + 0.35 * std::sin(x * 0.004) * std::cos(y * 0.003);
                const double dx = x - kWidth * 0.4, dy = y - kHeight * 0.6;
                if (dx * dx + dy * dy < 300.0 * 300.0) v = 0.2 + 0.6 * std::sqrt(dx * dx + dy * dy) / 300.0;
                v += 0.05 * std::sin(x * 0.15 + y * 0.05) + (rng.Below(21) - 10) / 400.0;
                const int g = std::clamp(static_cast<int>(v * 255.0), 0, 255);
                BYTE* p = &bits[static_cast<size_t>(y) * stride + x * 3];
                p[0] = static_cast<BYTE>(g * 0.8);  // blue
                p[1] = static_cast<BYTE>(g);
                p[2] = static_cast<BYTE>(std::min(255, g + 20));
            }
        }
    }
};

inline void PhotoPage(HDC dc, int width, int height) {
    static const Photo photo;
    StretchDIBits(dc, 0, 0, width, height, 0, 0, Photo::kWidth, Photo::kHeight, photo.bits.data(), &photo.info,
                  DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace korv::bench
