// The sample page drawn straight into a 1-bit raster and written as a job
// stream by the small test writer, so the back half of the road can be
// shown while the graphics driver cannot print yet.
#include <cmath>

#include "demo.h"
#include "halftone/halftone.h"
#include "streamcheck/stream_check.h"
#include "testsupport/stream_builder.h"

namespace korv::demo {

namespace {

constexpr int32_t kPaperA4 = 9;
constexpr uint32_t kDpi = 300;

struct Canvas {
    imaging::Bitmap1& image;
    void Dot(int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < image.width && y < image.height)
            image.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), true);
    }
    void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) Dot(x, y);
    }
    void Box(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t weight) {
        Fill(x0, y0, x1, y0 + weight);
        Fill(x0, y1 - weight, x1, y1);
        Fill(x0, y0, x0 + weight, y1);
        Fill(x1 - weight, y0, x1, y1);
    }
    void Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t weight) {
        const int64_t steps = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
        for (int64_t i = 0; i <= steps; ++i) {
            const int64_t x = x0 + (x1 - x0) * i / std::max<int64_t>(steps, 1);
            const int64_t y = y0 + (y1 - y0) * i / std::max<int64_t>(steps, 1);
            Fill(x - weight / 2, y - weight / 2, x - weight / 2 + weight, y - weight / 2 + weight);
        }
    }
};

// A shaded sphere, halftoned with the package's ordered-dither matrix.
void Picture(Canvas& c, int64_t cx, int64_t cy, int64_t r) {
    for (int64_t y = cy - r; y < cy + r; ++y)
        for (int64_t x = cx - r; x < cx + r; ++x) {
            const double dx = double(x - cx) / double(r), dy = double(y - cy) / double(r);
            const double d2 = dx * dx + dy * dy;
            if (d2 >= 1.0) continue;
            const double nz = std::sqrt(1.0 - d2);
            const double light = std::clamp(0.15 + 0.85 * (-0.5 * dx - 0.5 * dy + 0.7 * nz), 0.0, 1.0);
            const auto grey = static_cast<BYTE>(light * 255.0);
            const BYTE threshold = DitherMatrixPattern1[(y & 7) * 8 + (x & 7)];
            if (grey < threshold) c.Dot(x, y);
        }
}

}  // namespace

std::vector<uint8_t> HandMadeSampleJob() {
    const auto g = streamcheck::TableGeometry(kPaperA4, kDpi, false);
    if (!g) return {};
    const uint32_t rows = g->lines - 3u;  // the writer adds a blank tail of three lines
    imaging::Bitmap1 sheet = imaging::Bitmap1::Blank(g->rasterWidth, rows, g->bytesPerLine);
    Canvas c{sheet};
    const int64_t w = g->rasterWidth, h = rows, m = 150;  // half-inch margin inside the printable area
    c.Box(m, m, w - m, h - m, 6);                       // page frame
    c.Fill(m, m + 240, w - m, m + 252);                 // heading rule
    for (int64_t i = 0; i < 8; ++i) c.Fill(m + 60, m + 60 + i * 20, m + 60 + 900 - i * 90, m + 68 + i * 20);
    // Boxes of growing line weight, the last one filled.
    for (int64_t i = 0; i < 5; ++i) {
        const int64_t x = m + 60 + i * 400, y = m + 360;
        if (i == 4)
            c.Fill(x, y, x + 330, y + 330);
        else
            c.Box(x, y, x + 330, y + 330, 1 + i * 4);
    }
    // Lines fanning out from a corner, thin to thick.
    for (int64_t i = 0; i <= 10; ++i) c.Line(m + 60, m + 900, m + 60 + 1000, m + 900 + i * 120, 1 + i / 3);
    Picture(c, w - m - 520, m + 1550, 420);
    // A ruler: a tick every 1/10 inch along the bottom.
    for (int64_t i = 0; m + 60 + i * 30 < w - m - 60; ++i)
        c.Fill(m + 60 + i * 30, h - m - 60 - (i % 10 == 0 ? 120 : i % 5 == 0 ? 80 : 40), m + 63 + i * 30, h - m - 60);

    testsupport::SetupSpec s;
    s.left = g->left;
    s.top = g->top;
    s.bytesPerLine = g->bytesPerLine;
    s.lines = g->lines;
    s.paperWidth = g->paperWidth;
    s.paperHeight = g->paperHeight;
    std::vector<testsupport::Line> lines(rows);
    for (uint32_t y = 0; y < rows; ++y) lines[y].assign(sheet.Row(y), sheet.Row(y) + g->bytesPerLine);
    testsupport::StreamBuilder b;
    b.JobHeader();
    b.PageHeader(kPaperA4, u"A4");
    b.PageSetup(s);
    b.SheetData(s, lines);
    b.PageEnd();
    b.JobEnd();
    return b.bytes;
}

}  // namespace korv::demo
