// Text printed through a printer DC of the built driver: the engine lays
// the string out and gives the glyph bits, the driver cuts them into the
// sheet's bands. The bands, painted by the renderer, must show exactly the
// engine's own raster of the same glyphs (turned on a sheet used in
// landscape), and the records carry the text raster operation of the
// text colour.
#include <map>

#include "band_store.h"
#include "dc.h"
#include "glyph_cache.h"
#include "displaylist/testing.h"
#include "driver_fixture.h"
#include "korv/printer_data.h"
#include "renderer/zudrenn.h"

namespace {

using Dot = std::pair<LONG, LONG>;  // x, y
using Dots = std::map<Dot, bool>;

// The real DrvTextOut, and the engine's raster of every string it is
// handed: each glyph's set bits at its position plus its origin.
PFN_DrvTextOut g_textOut = nullptr;
std::vector<Dot> g_engineDots;
std::vector<LONG> g_fontDpi;  // the resolution of the font of each string

BOOL WINAPI TextOutSpy(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque,
                       BRUSHOBJ* fore, BRUSHOBJ* back, POINTL* org, MIX mix) {
    ULONG count = 0;
    GLYPHPOS* pos = nullptr;
    STROBJ_vEnumStart(pstro);
    STROBJ_bEnum(pstro, &count, &pos);
    g_fontDpi.push_back(pfo->sizLogResPpi.cy);
    for (ULONG i = 0; i < count; ++i) {
        HGLYPH hg = pos[i].hg;
        GLYPHDATA* gd = nullptr;
        if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1) continue;
        const GLYPHBITS* gb = gd->gdf.pgb;
        if (!gb) continue;  // an outline only
        const LONG row = (gb->sizlBitmap.cx + 7) / 8;
        for (LONG y = 0; y < gb->sizlBitmap.cy; ++y)
            for (LONG x = 0; x < gb->sizlBitmap.cx; ++x)
                if ((gb->aj[y * row + x / 8] >> (7 - x % 8)) & 1)
                    g_engineDots.push_back({pos[i].ptl.x + gb->ptlOrigin.x + x, pos[i].ptl.y + gb->ptlOrigin.y + y});
    }
    return g_textOut(pso, pstro, pfo, pco, extra, opaque, fore, back, org, mix);
}

class TextSheetTest : public drvtest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The printer DC loads the driver from the driver folder.
        auto folder = plat::machine::MapPath(DriverFolder());
        ASSERT_TRUE(folder);
        std::filesystem::copy_file(ZUD1K_PATH, *folder + "/ZUD1K.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
        g_engineDots.clear();
    }
    void TearDown() override {
        if (dc_) {
            AbortDoc(dc_);
            DeleteDC(dc_);
        }
        DriverTest::TearDown();
    }

    // A page of a fresh document, portrait or landscape; the instance.
    PDEV* Page(short orientation) {
        DEVMODEW dm{};
        dm.dmSize = sizeof(dm);
        dm.dmFields = DM_ORIENTATION;
        dm.dmOrientation = orientation;
        dc_ = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm);
        EXPECT_NE(dc_, nullptr) << GetLastError();
        if (!dc_) return nullptr;
        DOCINFOW doc{sizeof(DOCINFOW), u"Text", nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc_, &doc), 0);
        EXPECT_GT(StartPage(dc_), 0);
        auto dc = gdi::FindDc(dc_);
        auto& device = *dc->instance->device;
        g_textOut = device.Fn<PFN_DrvTextOut>(INDEX_DrvTextOut);
        device.fn[INDEX_DrvTextOut] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&TextOutSpy));
        SetBkMode(dc_, TRANSPARENT);
        SetTextAlign(dc_, TA_BASELINE);
        return reinterpret_cast<PDEV*>(device.dhpdev);
    }
    void Write(int x, int y, const char16_t* text, COLORREF colour = 0, int height = 48,
               const char16_t* face = u"Times New Roman", HDC on = nullptr) {
        HDC dc = on ? on : dc_;
        HFONT font = CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, colour);
        ASSERT_TRUE(TextOutW(dc, x, y, text, int(std::char_traits<char16_t>::length(text))));
        SelectObject(dc, old);
        DeleteObject(font);
    }

    // Every record of the sheet with its band. Reading ends the blocks:
    // read once, after the drawing.
    static std::vector<dltest::Record> Records(PDEV* p) {
        std::vector<dltest::Record> out;
        for (WORD b = 0; b < p->pBandList->BandCount(); ++b)
            if (RplBlock* block = p->pBandList->FindBandBlock(b)) {
                HRE_PART parts[RPL_PART_COUNT];
                block->Serialize(parts);
                auto d = dltest::Disassemble(parts, RPL_PART_COUNT);
                EXPECT_TRUE(d.ok) << d.error;
                out.insert(out.end(), d.records.begin(), d.records.end());
            }
        return out;
    }

    // The sheet's ink as the renderer paints the bands (with every
    // resource of the document).
    static std::vector<Dot> Painted(PDEV* p) {
        std::vector<Dot> dots;
        BandList* list = p->pBandList;
        const LONG width = list->LineWidth() + 1, stride = ((width + 15) / 16) * 2;
        for (WORD b = 0; b < list->BandCount(); ++b) {
            RplBlock* block = list->FindBandBlock(b);
            if (!block) continue;
            HANDLE h = hHREOpen(HRE_OPEN_FLAGS);
            EXPECT_NE(h, nullptr);
            for (WORD id = 0; id < RS_ITEM_SLOTS; ++id)
                if (DisplayListObject* item = p->pResourceStore->Item(id)) {
                    HRE_PART parts[RPL_PART_COUNT];
                    const DWORD n = item->Serialize(parts);
                    EXPECT_EQ(uiHREWrite(h, parts, n), HRE_OK);
                }
            HRE_PART parts[RPL_PART_COUNT];
            block->Serialize(parts);
            EXPECT_EQ(uiHREWrite(h, parts, RPL_PART_COUNT), HRE_OK);
            const LONG first = block->FirstRow(), rows = block->LastRow() - first + 1;
            std::vector<BYTE> bits(size_t(stride) * rows, 0);
            BITMAP bm{0, width, rows, stride, 1, 1, bits.data()};
            DWORD rect[4];
            EXPECT_EQ(uiHREExecute(h, &bm, rect), HRE_EXECUTED);
            uiHREClose(h);
            for (LONG y = 0; y < rows; ++y)
                for (LONG x = 0; x < width; ++x)
                    if ((bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1) dots.push_back({x, first + y});
        }
        std::sort(dots.begin(), dots.end());
        return dots;
    }

    HDC dc_ = nullptr;
};

TEST_F(TextSheetTest, BandsShowTheEnginesGlyphsUprightClippedAndTurned) {
    const struct {
        const char* what;
        short orientation;
        int x, y;
    } cases[] = {
        {"upright", DMORIENT_PORTRAIT, 200, 300},
        {"cut at the page's left edge", DMORIENT_PORTRAIT, -17, 300},
        {"turned on a sheet used in landscape", DMORIENT_LANDSCAPE, 300, 200},
    };
    for (const auto& c : cases) {
        g_engineDots.clear();
        PDEV* p = Page(c.orientation);
        ASSERT_NE(p, nullptr) << c.what;
        Write(c.x, c.y, u"Korv: glyphs, bands & sheets");
        ASSERT_FALSE(g_engineDots.empty()) << c.what;
        // The engine's dots on the page, placed on the sheet as the driver
        // places pages: a quarter turn when the sheet lies in landscape.
        std::vector<Dot> expected;
        for (const Dot& d : g_engineDots) {
            if (d.first < 0 || d.second < 0) continue;  // off the page
            expected.push_back(p->bSheetLandscape ? Dot{d.second, p->wOutputCy - 1 - d.first} : d);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_GT(expected.size(), 1000u) << c.what;
        EXPECT_EQ(p->bSheetLandscape, c.orientation == DMORIENT_LANDSCAPE) << c.what;
        const std::vector<Dot> painted = Painted(p);
        EXPECT_EQ(painted.size(), expected.size()) << c.what;
        EXPECT_TRUE(painted == expected) << c.what;
        AbortDoc(dc_);
        DeleteDC(dc_);
        dc_ = nullptr;
    }
}

// The instance keeps the glyphs it drew, per font: strings in one font
// after another (more fonts than it keeps at once, and more than the engine
// keeps open, so a font comes back as a new font object), each font's
// strings again later, show exactly the engine's glyphs.
TEST_F(TextSheetTest, KeptGlyphsFollowTheFont) {
    PDEV* p = Page(DMORIENT_PORTRAIT);
    ASSERT_NE(p, nullptr);
    struct Line {
        int height;
        const char16_t* face;
    };
    std::vector<Line> lines = {{48, u"Times New Roman"}, {30, u"Times New Roman"}, {48, u"Arial"},
                               {48, u"Times New Roman"}, {20, u"Arial"},           {60, u"Times New Roman"},
                               {36, u"Courier New"},     {30, u"Times New Roman"}, {48, u"Arial"}};
    for (int h = 21; h < 40; ++h) lines.push_back({h, u"Arial"});  // the engine's open fonts go round
    lines.push_back({48, u"Times New Roman"});
    lines.push_back({30, u"Times New Roman"});
    int y = 100;
    for (const Line& l : lines) {
        y += l.height * 3 / 2;
        Write(150, y, u"Kept glyphs: same again, and again.", 0, l.height, l.face);
    }
    ASSERT_NE(p->pGlyphCache, nullptr);
    EXPECT_GT(p->pGlyphCache->Bytes(), 0u);
    std::vector<Dot> expected(g_engineDots.begin(), g_engineDots.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_GT(expected.size(), 20000u);
    const std::vector<Dot> painted = Painted(p);
    EXPECT_EQ(painted.size(), expected.size());
    EXPECT_TRUE(painted == expected);
}

// One font drawn in turn in DCs of 600 and 300 dpi is each time a font of
// that DC's resolution, and the 600-dpi sheet shows exactly the engine's
// glyphs of its own strings.
TEST_F(TextSheetTest, OneFontInDcsOfTwoResolutionsInTurn) {
    PDEV* fine = Page(DMORIENT_PORTRAIT);
    ASSERT_NE(fine, nullptr);
    ASSERT_EQ(fine->wResolution, 600);
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPrintQuality = dm.dmYResolution = 300;
    HDC coarseDc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm);
    ASSERT_NE(coarseDc, nullptr);
    DOCINFOW doc{sizeof(DOCINFOW), u"Coarse", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(coarseDc, &doc), 0);
    ASSERT_GT(StartPage(coarseDc), 0);
    auto& device = *gdi::FindDc(coarseDc)->instance->device;
    device.fn[INDEX_DrvTextOut] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&TextOutSpy));
    SetBkMode(coarseDc, TRANSPARENT);
    SetTextAlign(coarseDc, TA_BASELINE);
    EXPECT_EQ(reinterpret_cast<PDEV*>(device.dhpdev)->wResolution, 300);
    std::vector<Dot> fineDots;
    g_fontDpi.clear();
    for (int round = 0; round < 3; ++round) {
        g_engineDots.clear();
        Write(200, 300 + 150 * round, u"Same font, two sheets");
        fineDots.insert(fineDots.end(), g_engineDots.begin(), g_engineDots.end());
        Write(200, 300 + 150 * round, u"Same font, two sheets", 0, 48, u"Times New Roman", coarseDc);
    }
    EXPECT_EQ(g_fontDpi, (std::vector<LONG>{600, 300, 600, 300, 600, 300}));
    std::sort(fineDots.begin(), fineDots.end());
    EXPECT_GT(fineDots.size(), 1000u);
    EXPECT_TRUE(Painted(fine) == fineDots);
    AbortDoc(coarseDc);
    DeleteDC(coarseDc);
}

TEST_F(TextSheetTest, TextRasterOperationFollowsTheColour) {
    const struct {
        const char* what;
        COLORREF colour;
        bool blackText;
        BYTE rop;
    } cases[] = {
        {"black", 0x000000, false, 0x88},
        {"white", 0xFFFFFF, false, 0xBB},
        {"red", 0x0000FF, false, 0xB8},
        {"red under the black-text flag", 0x0000FF, true, 0x88},
    };
    for (const auto& c : cases) {
        PDEV* p = Page(DMORIENT_PORTRAIT);
        ASSERT_NE(p, nullptr) << c.what;
        if (c.blackText) p->dwAppFlags |= APPFLAG_BLACK_TEXT;
        Write(200, 300, u"Ab", c.colour);
        BYTE rop = RPL_START_ROP;
        size_t glyphs = 0;
        for (const auto& r : Records(p)) {
            if (r.kind == dltest::Record::Rop || r.kind == dltest::Record::RopSelect) rop = r.rop;
            if (r.kind == dltest::Record::Bitmap || r.kind == dltest::Record::BitmapCur) {
                ++glyphs;
                EXPECT_EQ(rop, c.rop) << c.what;
            }
        }
        EXPECT_GE(glyphs, 2u) << c.what;
        AbortDoc(dc_);
        DeleteDC(dc_);
        dc_ = nullptr;
    }
}

}  // namespace
