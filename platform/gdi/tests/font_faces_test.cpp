// The faces that stand for the names documents use: the three core faces by
// metric-compatible faces (so a line keeps the width its application laid
// out), the dingbat faces by a face with their glyphs, and the faces
// DejaVu draws when those are not installed.
#include <gtest/gtest.h>

#include <string>

#include "font_map.h"
#include "plat/gdi.h"
#include "windows.h"

namespace {

LOGFONTW Font(const char16_t* face, LONG weight = FW_NORMAL, BYTE italic = 0, BYTE charset = DEFAULT_CHARSET) {
    LOGFONTW lf{};
    lf.lfHeight = -2048;  // an em of 2048 pixels: advances in the faces' own units
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfCharSet = charset;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return lf;
}

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Hides the faces beyond DejaVu for a scope.
struct WithoutExtraFaces {
    WithoutExtraFaces() { plat::gdi::HideExtraFontFaces(true); }
    ~WithoutExtraFaces() { plat::gdi::HideExtraFontFaces(false); }
};

TEST(FontFaces, NamesTakeTheirFacesAndFallBackWithoutThem) {
    struct Case {
        const char16_t* face;
        LONG weight;
        BYTE italic;
        const char* file;      // with every face installed
        const char* fallback;  // without the faces beyond DejaVu
    } cases[] = {
        {u"Arial", FW_NORMAL, 0, "LiberationSans-Regular.ttf", "DejaVuSans.ttf"},
        {u"arial", FW_BOLD, 1, "LiberationSans-BoldItalic.ttf", "DejaVuSans-BoldOblique.ttf"},
        {u"Times New Roman", FW_BOLD, 0, "LiberationSerif-Bold.ttf", "DejaVuSerif-Bold.ttf"},
        {u"Times New Roman", FW_NORMAL, 1, "LiberationSerif-Italic.ttf", "DejaVuSerif-Italic.ttf"},
        {u"Courier New", FW_NORMAL, 0, "LiberationMono-Regular.ttf", "DejaVuSansMono.ttf"},
        {u"Courier New", 600, 0, "LiberationMono-Bold.ttf", "DejaVuSansMono-Bold.ttf"},
        {u"Wingdings", FW_NORMAL, 0, "Symbola_hint.ttf", "DejaVuSans.ttf"},
        {u"Webdings", FW_BOLD, 0, "Symbola_hint.ttf", "DejaVuSans-Bold.ttf"},
        {u"Symbol", FW_NORMAL, 0, "DejaVuSans.ttf", "DejaVuSans.ttf"},
        {u"Tahoma", FW_NORMAL, 0, "DejaVuSans.ttf", "DejaVuSans.ttf"},
        {u"No Such Face", FW_NORMAL, 0, "DejaVuSans.ttf", "DejaVuSans.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const LOGFONTW lf = Font(c.face, c.weight, c.italic);
        EXPECT_EQ(Base(gdi::MapFace(lf).file), c.file);
        WithoutExtraFaces hidden;
        EXPECT_EQ(Base(gdi::MapFace(lf).file), c.fallback);
    }
    // Symbol text named in a core face is still symbol text.
    EXPECT_EQ(Base(gdi::MapFace(Font(u"Arial", FW_NORMAL, 0, SYMBOL_CHARSET)).file), "DejaVuSans.ttf");
}

// The advances an application measures in the real faces (units of a
// 2048 em) are what the engine lays out: lines keep their widths.
TEST(FontFaces, CoreFacesKeepTheirAdvanceWidths) {
    struct Case {
        const char16_t* face;
        LONG weight;
        const char16_t* text;
        LONG width;
    } cases[] = {
        {u"Arial", FW_NORMAL, u"a", 1139},
        {u"Arial", FW_NORMAL, u" ", 569},
        {u"Times New Roman", FW_NORMAL, u"a", 909},
        {u"Times New Roman", FW_NORMAL, u" ", 512},
        {u"Times New Roman", FW_BOLD, u"4", 1024},
        {u"Courier New", FW_NORMAL, u"m", 1229},
        {u"Courier New", FW_BOLD, u"W", 1229},
    };
    HDC dc = CreateCompatibleDC(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + 1));
        LOGFONTW lf = Font(c.face, c.weight);
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32W(dc, c.text, 1, &size));
        EXPECT_EQ(size.cx, c.width);
        {
            // DejaVu's advances are others: the fallback is a fallback.
            WithoutExtraFaces hidden;
            ASSERT_TRUE(GetTextExtentPoint32W(dc, c.text, 1, &size));
            EXPECT_NE(size.cx, c.width);
        }
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

TEST(FontFaces, DingbatFacesDrawTheirOwnGlyphs) {
    const auto wingdings = gdi::MapFace(Font(u"Wingdings"));
    EXPECT_TRUE(wingdings.symbol);
    EXPECT_EQ(wingdings.family, FF_DECORATIVE);
    struct Case {
        ULONG code, character;
    } cases[] = {
        {0x20, 0x20},      {0x22, 0x2702},    {0xF022, 0x2702}, {0x28, 0x1F57F}, {0x4A, 0x263A}, {0x51, 0x2708},
        {0x5E, 0x2648},    {0x69, 0x2653},    {0x6C, 0x25CF},   {0x81, 0x2460},  {0x8C, 0x2776}, {0x9F, 0x2022},
        {0xB7, 0x1F550},   {0xC2, 0x1F55B},   {0xEF, 0x21E6},   {0xFC, 0x2714},  {0xFE, 0x1F5F9},
        {0x7F, 0xFFFF},    {0xFF, 0xFFFF},    // empty codes: the missing-glyph box
        {0x263A, 0x263A},  // beyond the codes: as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(gdi::SymbolCharacter(c.code, gdi::SymbolEncoding::Wingdings), c.character) << std::hex << c.code;
    // The symbol encoding stays the symbol encoding; faces we have no
    // characters for draw boxes, not another encoding's letters.
    EXPECT_EQ(gdi::SymbolCharacter(0x61, gdi::SymbolEncoding::Symbol), 0x03B1u);
    EXPECT_EQ(gdi::SymbolCharacter(0x61, gdi::SymbolEncoding::Unmapped), 0xFFFFu);
    EXPECT_EQ(gdi::SymbolCharacter(0x61, gdi::SymbolEncoding::None), 0x61u);
    EXPECT_EQ(gdi::MapFace(Font(u"Webdings")).encoding, gdi::SymbolEncoding::Unmapped);
    EXPECT_EQ(gdi::MapFace(Font(u"Symbol")).encoding, gdi::SymbolEncoding::Symbol);
    EXPECT_EQ(gdi::MapFace(Font(u"Wingdings")).encoding, gdi::SymbolEncoding::Wingdings);

    // Drawn: the smiling face of Wingdings' J is neither the letter nor the
    // symbol encoding's theta-symbol, with and without Symbola.
    auto draw = [](const char16_t* face, BYTE charset) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, 64, 64, WHITENESS);
        HFONT font = CreateFontW(-48, 0, 0, 0, FW_NORMAL, 0, 0, 0, charset, 0, 0, 0, 0, face);
        SelectObject(dc, font);
        TextOutW(dc, 4, 4, u"J", 1);
        std::vector<DWORD> pixels(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + 64 * 64);
        DeleteDC(dc);
        DeleteObject(font);
        DeleteObject(bitmap);
        return pixels;
    };
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "without Symbola" : "with Symbola");
        plat::gdi::HideExtraFontFaces(hidden);
        const auto smile = draw(u"Wingdings", SYMBOL_CHARSET);
        size_t ink = 0;
        for (DWORD p : smile) ink += (p & 0xFFFFFF) != 0xFFFFFF;
        EXPECT_GT(ink, 100u);
        EXPECT_NE(smile, draw(u"Symbol", SYMBOL_CHARSET));
        EXPECT_NE(smile, draw(u"Tahoma", ANSI_CHARSET));
        // The name decides, whatever set the document asked for.
        EXPECT_EQ(smile, draw(u"Wingdings", ANSI_CHARSET));
    }
    plat::gdi::HideExtraFontFaces(false);
}

}  // namespace
