// A memory DC over a 32-bit top-down DIB section, filled with one colour.
// Pixels are read from the bits, whatever mapping the DC has.
#pragma once

#include "windows.h"

struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    const DWORD* bits = nullptr;
    int width, height;
    Canvas(int w, int h, COLORREF background = RGB(255, 255, 255)) : width(w), height(h) {
        BITMAPINFO bmi{{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<const DWORD*>(p);
        SelectObject(dc, bitmap);
        Fill(background);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    void Fill(COLORREF colour) {
        HBRUSH b = CreateSolidBrush(colour);
        RECT r{0, 0, width, height};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    COLORREF At(int x, int y) const {
        DWORD v = bits[y * width + x];  // blue in the low byte
        return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
    }
    int Count(COLORREF c, int w, int h) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += At(x, y) == c;
        return n;
    }
};
