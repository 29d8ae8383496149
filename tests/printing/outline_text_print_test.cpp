// Letters too large for glyph bitmaps reach the driver as outlines, which
// the engine fills for it through the call's whole clip: printed through
// ZUD1K and the whole road, text drawn through an elliptic clip region
// keeps exactly its ink inside the ellipse, cut along the curve and not
// along the region's bounding box.
#include <cmath>
#include <cstdlib>

#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class OutlineTextPrint : public print_road::PrintRoadTest {
protected:
    // "WM" at 2400 pixels to the em, through `clip` if given; the sheet's
    // raster decoded from the job stream.
    korv::imaging::Bitmap1 Print(HRGN clip) {
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) return {};
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Large letters";
        EXPECT_GT(StartDocW(dc, &doc), 0);
        EXPECT_GT(StartPage(dc), 0);
        if (clip) SelectClipRgn(dc, clip);
        SetBkMode(dc, TRANSPARENT);
        SetTextAlign(dc, TA_BASELINE);
        HFONT font = CreateFontW(-2400, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Times New Roman");
        HGDIOBJ old = SelectObject(dc, font);
        EXPECT_TRUE(TextOutW(dc, 100, 2300, u"WM", 2));
        SelectObject(dc, old);
        DeleteObject(font);
        EXPECT_GT(EndPage(dc), 0);
        EXPECT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        EXPECT_TRUE(plat::spooler::WaitIdle(600000));
        const std::vector<uint8_t> stream = NewestJobStream();
        const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
        EXPECT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
        if (!checked.ok || checked.sheets.size() != 1) return {};
        return checked.sheets[0].raster;
    }
};

TEST_F(OutlineTextPrint, AnEllipticClipCutsTheLettersAlongItsCurve) {
    const korv::imaging::Bitmap1 whole = Print(nullptr);
    ASSERT_GT(whole.width, 0u);
    // An ellipse inscribed in the letters' ink box.
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    for (uint32_t y = 0; y < whole.height; ++y)
        for (uint32_t x = 0; x < whole.width; ++x)
            if (whole.Get(x, y))
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
    ASSERT_LT(left, right);
    ASSERT_GT(right - left, 2000u);  // the letters are that large
    std::vector<POINT> ellipse;
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0, rx = (right - left) / 2.0,
                 ry = (bottom - top) / 2.0;
    for (int i = 0; i < 96; ++i) {
        const double a = 2 * 3.14159265358979 * i / 96;
        ellipse.push_back({LONG(std::lround(cx + rx * std::cos(a))), LONG(std::lround(cy + ry * std::sin(a)))});
    }
    HRGN region = CreatePolygonRgn(ellipse.data(), int(ellipse.size()), ALTERNATE);
    ASSERT_NE(region, nullptr);

    const korv::imaging::Bitmap1 cut = Print(region);
    ASSERT_EQ(cut.width, whole.width);
    ASSERT_EQ(cut.height, whole.height);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        korv::imaging::WritePng(whole, std::string(dir) + "/outline-text-whole.png");
        korv::imaging::WritePng(cut, std::string(dir) + "/outline-text-elliptic-clip.png");
    }
    size_t inside = 0, outsideButInBox = 0, differ = 0;
    for (uint32_t y = 0; y < whole.height; ++y)
        for (uint32_t x = 0; x < whole.width; ++x) {
            const bool in = PtInRegion(region, LONG(x), LONG(y));
            const bool ink = whole.Get(x, y);
            inside += ink && in;
            outsideButInBox += ink && !in;
            differ += cut.Get(x, y) != (ink && in);
        }
    EXPECT_GT(inside, 100000u);
    EXPECT_GT(outsideButInBox, 1000u);  // a bounding-box cut would have kept these
    EXPECT_EQ(differ, 0u);
    DeleteObject(region);
}

}  // namespace
