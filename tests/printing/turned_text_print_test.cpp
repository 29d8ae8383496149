// A drawing with turned and symbol text, as a chart or formula program
// writes it into a metafile, played into a printer DC of ZUD1K and printed
// through the whole road: the job stream, decoded, carries the ink exactly
// where a memory DC playing the same metafile puts it.
#include <cstdlib>

#include "plat/gdi.h"
#include "print_road_fixture.h"
#include "wmf_writer.h"

namespace {

using print_road::kPrinter;

class TurnedTextPrint : public print_road::PrintRoadTest {};

constexpr int kArea = 1400;  // pixels of the page the drawing covers

// A vertical axis label, a line at 30 degrees and a formula in the symbol
// font (Delta rho = mu dot varpi, a partial sign, an integral, alpha).
std::vector<BYTE> Drawing() {
    const char axis[] = "Pressure (kPa)";
    const char slanted[] = "Thirty degrees up";
    const BYTE formula[] = {0x44, 0x72, 0x20, 0x3D, 0x20, 0x6D, 0xD7, 0x76, 0x20, 0xB6, 0xF2, 0x61};
    auto text = [](const void* s, size_t n, short x, short y) {
        return Words{WORD(n)} + AsWords(s, n) + Words{WORD(y), WORD(x)};
    };
    Wmf w;
    w.Rec(META_SETBKMODE, {TRANSPARENT})
        .Rec(META_SETTEXTALIGN, {TA_BASELINE})
        .Rec(META_CREATEFONTINDIRECT, FontParams(-60, 0, 900, 900, FW_NORMAL, DEFAULT_CHARSET, "Arial"))
        .Rec(META_SELECTOBJECT, {0})
        .Rec(META_TEXTOUT, text(axis, sizeof axis - 1, 200, 1200))
        .Rec(META_CREATEFONTINDIRECT, FontParams(-60, 0, 300, 300, FW_BOLD, DEFAULT_CHARSET, "Times New Roman"))
        .Rec(META_SELECTOBJECT, {1})
        .Rec(META_DELETEOBJECT, {0})
        .Rec(META_TEXTOUT, text(slanted, sizeof slanted - 1, 400, 1200))
        .Rec(META_CREATEFONTINDIRECT, FontParams(-80, 0, 0, 0, FW_NORMAL, SYMBOL_CHARSET, "Symbol"))
        .Rec(META_SELECTOBJECT, {0})
        .Rec(META_DELETEOBJECT, {1})
        .Rec(META_TEXTOUT, text(formula, sizeof formula, 400, 300));
    return w.Bytes();
}

TEST_F(TurnedTextPrint, TurnedAndSymbolLinesPrintWhereTheMemoryDcPutsThem) {
    const std::vector<BYTE> bytes = Drawing();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    ASSERT_NE(mf, nullptr);

    // What the memory DC draws.
    BITMAPINFO bmi{{sizeof(BITMAPINFOHEADER), kArea, -kArea, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, bitmap);
    PatBlt(memory, 0, 0, kArea, kArea, WHITENESS);
    ASSERT_TRUE(PlayMetaFile(memory, mf));
    korv::imaging::Bitmap1 expected = korv::imaging::Bitmap1::Blank(kArea, kArea);
    for (int y = 0; y < kArea; ++y)
        for (int x = 0; x < kArea; ++x)
            if ((static_cast<const DWORD*>(bits)[size_t(y) * kArea + x] & 0xFFFFFF) != 0xFFFFFF)
                expected.Set(uint32_t(x), uint32_t(y), true);
    DeleteDC(memory);
    DeleteObject(bitmap);

    // The same drawing printed.
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Chart and formula";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_TRUE(PlayMetaFile(dc, mf));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    DeleteMetaFile(mf);
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));

    const std::vector<uint8_t> stream = NewestJobStream();
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
    ASSERT_EQ(checked.sheets.size(), 1u);
    const korv::imaging::Bitmap1& printed = checked.sheets[0].raster;
    ASSERT_GE(printed.width, uint32_t(kArea));
    ASSERT_GE(printed.height, uint32_t(kArea));
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        korv::imaging::WritePng(expected, std::string(dir) + "/turned-text-memory-dc.png");
        korv::imaging::WritePng(checked.sheets[0].OnPaper(), std::string(dir) + "/turned-text-printed.png");
    }

    // Every line has ink, and the printed sheet has the memory DC's ink,
    // pixel for pixel, and nothing else.
    struct Part {
        const char* name;
        uint32_t left, top, right, bottom;
    } parts[] = {{"vertical axis label", 100, 500, 300, 1300},
                 {"line at 30 degrees", 380, 700, 1300, 1300},
                 {"symbol line", 380, 150, 1300, 400}};
    for (const Part& p : parts) {
        SCOPED_TRACE(p.name);
        size_t ink = 0, same = 0;
        for (uint32_t y = p.top; y < p.bottom; ++y)
            for (uint32_t x = p.left; x < p.right; ++x) {
                ink += expected.Get(x, y);
                same += expected.Get(x, y) && printed.Get(x, y);
            }
        EXPECT_GT(ink, 1000u);
        EXPECT_EQ(same, ink);
    }
    size_t differ = 0;
    for (uint32_t y = 0; y < printed.height; ++y)
        for (uint32_t x = 0; x < printed.width; ++x)
            differ += printed.Get(x, y) != (x < uint32_t(kArea) && y < uint32_t(kArea) && expected.Get(x, y));
    EXPECT_EQ(differ, 0u);
}

}  // namespace
