// Curved shapes in memory DCs: pies, chords, arcs and rounded rectangles
// cover the pixels they should, in both arc directions.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "windows.h"

namespace {

// A white 40 x 40 memory DC over a 32-bit DIB, black brush, no pen.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    const DWORD* bits = nullptr;
    Canvas() {
        // The negative height makes the DIB top-down, so row y starts at bits[y * 40], which is
        // how Ink indexes it.
        BITMAPINFO bmi{{sizeof(BITMAPINFOHEADER), 40, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<const DWORD*>(p);
        SelectObject(dc, bitmap);
        // Zero pixels count as ink, so the canvas has to start white for the probes that expect
        // none to mean anything.
        PatBlt(dc, 0, 0, 40, 40, WHITENESS);
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        SelectObject(dc, GetStockObject(NULL_PEN));
    }
    ~Canvas() {
        // The DC goes first, since a bitmap cannot be deleted while it is still selected into a
        // DC.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The mask drops the unused high byte, and only pure black counts. A point outside the canvas
    // reads as no ink.
    bool Ink(int x, int y) const { return x >= 0 && x < 40 && y >= 0 && y < 40 && (bits[y * 40 + x] & 0xFFFFFF) == 0; }
};

struct Probe {
    int x, y;
    bool ink;
};

// Each case draws in a box centred near (20, 20), with radials through (40, 20) on the right and
// (20, 0) at the top. The chord between those points is the line x - y = 20: (33, 7) gives 26 and
// lies beyond it, while (24, 16) gives 8 and would be inked by a pie but not by a chord.
TEST(Shapes, PiesChordsArcsAndRoundedCornersCoverTheirPixels) {
    struct Case {
        const char* what;
        std::function<BOOL(HDC)> draw;
        std::vector<Probe> probes;
    } cases[] = {
        {"pie, counter-clockwise from the right to the top: the top-right quarter",
         [](HDC dc) { return Pie(dc, 0, 0, 41, 41, 40, 20, 20, 0); },
         {{30, 10, true}, {22, 3, true}, {10, 10, false}, {10, 30, false}, {30, 30, false}, {38, 2, false}}},
        {"pie, clockwise between the same points: three quarters",
         [](HDC dc) { return SetArcDirection(dc, AD_CLOCKWISE) && Pie(dc, 0, 0, 41, 41, 40, 20, 20, 0); },
         {{30, 10, false}, {10, 10, true}, {10, 30, true}, {30, 30, true}}},
        {"chord of the top-right quarter: only the part beyond the chord",
         [](HDC dc) { return Chord(dc, 0, 0, 41, 41, 40, 20, 20, 0); },
         {{33, 7, true}, {24, 16, false}, {10, 10, false}}},
        {"start and end on one line: the whole ellipse",
         [](HDC dc) { return Pie(dc, 0, 0, 41, 41, 40, 20, 40, 20); },
         {{30, 10, true}, {10, 10, true}, {10, 30, true}, {30, 30, true}, {1, 1, false}}},
        {"arc of the top half with a pen: its outline only",
         [](HDC dc) {
             // Canvas selects a null pen, with which the arc would leave no ink.
             SelectObject(dc, GetStockObject(BLACK_PEN));
             return Arc(dc, 0, 0, 41, 41, 40, 20, 0, 20);
         },
         {{20, 0, true}, {20, 10, false}, {20, 39, false}, {0, 18, true}, {0, 22, false}}},
        {"rounded rectangle: corners cut, edges and middle filled",
         [](HDC dc) { return RoundRect(dc, 0, 0, 41, 41, 20, 20); },
         {{1, 1, false}, {2, 2, false}, {38, 38, false}, {20, 0, true}, {0, 20, true}, {20, 20, true}, {5, 5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh canvas for each case keeps one case's arc direction, pen and ink from reaching
        // the next.
        Canvas canvas;
        ASSERT_TRUE(c.draw(canvas.dc));
        for (const Probe& p : c.probes) EXPECT_EQ(canvas.Ink(p.x, p.y), p.ink) << p.x << "," << p.y;
    }
}

// In a path bracket the shapes become figures: an arc stays open, the
// others close, so filling the path fills the pie.
TEST(Shapes, ShapesInAPathBecomeItsFigures) {
    Canvas canvas;
    ASSERT_TRUE(BeginPath(canvas.dc));
    // Inside the bracket the pie is recorded rather than painted; the ink probed below comes from
    // FillPath, which uses the canvas's black brush.
    ASSERT_TRUE(Pie(canvas.dc, 0, 0, 41, 41, 40, 20, 20, 0));
    ASSERT_TRUE(EndPath(canvas.dc));
    ASSERT_TRUE(FillPath(canvas.dc));
    EXPECT_TRUE(canvas.Ink(30, 10));
    EXPECT_FALSE(canvas.Ink(10, 30));
}

}  // namespace
