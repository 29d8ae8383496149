// Text as applications send it: turned along a font's escapement, stretched
// or condensed by its width, symbol fonts drawing their codes as Greek and
// mathematical signs, and code pages by character set. Drawn into memory
// DCs and read back as ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "canvas.h"
#include "plat/gdi.h"
#include "windows.h"
#include "wmf_writer.h"

namespace {

constexpr int kSide = 600, kRef = 300;

// The ink's box relative to a reference point; right and bottom exclusive.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Box&) const = default;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "{" << b.left << "," << b.top << "," << b.right << "," << b.bottom << "}";
}

bool Ink(const Canvas& c, int x, int y) { return c.At(x, y) != RGB(255, 255, 255); }

Box InkBox(const Canvas& c, int refX = kRef, int refY = kRef) {
    Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (Ink(c, x, y))
                b = {std::min(b.left, x - refX), std::min(b.top, y - refY), std::max(b.right, x - refX + 1),
                     std::max(b.bottom, y - refY + 1)};
    return b;
}

struct FontSpec {
    int height = -48, width = 0, escapement = 0, orientation = 0;
    const char16_t* face = u"Arial";
    BYTE charset = DEFAULT_CHARSET;
    BYTE pitchAndFamily = 0;
};

HFONT Make(const FontSpec& f) {
    return CreateFontW(f.height, f.width, f.escapement, f.orientation, FW_NORMAL, FALSE, FALSE, FALSE, f.charset, 0, 0,
                       0, f.pitchAndFamily, f.face);
}

// Text at the reference point on its baseline, transparent.
void Write(Canvas& c, const FontSpec& f, const std::u16string& text, int mode = GM_COMPATIBLE) {
    HFONT font = Make(f);
    HGDIOBJ old = SelectObject(c.dc, font);
    SetGraphicsMode(c.dc, mode);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextAlign(c.dc, TA_BASELINE);
    EXPECT_TRUE(TextOutW(c.dc, kRef, kRef, text.c_str(), int(text.size())));
    SelectObject(c.dc, old);
    DeleteObject(font);
}

SIZE Extent(HDC dc, const FontSpec& f, const std::u16string& text) {
    HFONT font = Make(f);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE s{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s));
    SelectObject(dc, old);
    DeleteObject(font);
    return s;
}

TEXTMETRICW Metrics(HDC dc, const FontSpec& f) {
    HFONT font = Make(f);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    SelectObject(dc, old);
    DeleteObject(font);
    return tm;
}

// Every ink pixel of the upright string, its centre turned counter-
// clockwise (as seen) about the reference point: the box a turned string
// must cover.
Box TurnedInk(const Canvas& upright, int tenths) {
    const double a = tenths * M_PI / 1800.0, c = std::cos(a), s = std::sin(a);
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (int y = 0; y < upright.height; ++y)
        for (int x = 0; x < upright.width; ++x)
            if (Ink(upright, x, y)) {
                const double u = x + 0.5 - kRef, v = y + 0.5 - kRef;
                const double tx = u * c + v * s, ty = -u * s + v * c;
                l = std::min(l, tx), t = std::min(t, ty), r = std::max(r, tx), b = std::max(b, ty);
            }
    return {int(std::floor(l)), int(std::floor(t)), int(std::ceil(r)), int(std::ceil(b))};
}

// A quarter turn counter-clockwise of a box of pixels, n times.
Box Quarter(Box b, int n) {
    for (int i = 0; i < n; ++i) b = {b.top, -b.right, b.bottom, -b.left};
    return b;
}

TEST(TurnedText, InkFollowsTheEscapement) {
    const std::u16string text = u"Hg";
    Canvas upright(kSide, kSide);
    Write(upright, {}, text);
    const Box base = InkBox(upright);
    // Upright, the ink starts at the pen and rises above the baseline, the
    // g's tail below it.
    EXPECT_GE(base.left, 0);
    EXPECT_LT(base.left, 8);
    EXPECT_LT(base.top, -25);
    EXPECT_GT(base.bottom, 5);

    const struct {
        int escapement;
        Box expected;
        int tolerance;  // pixels; quarter turns move the very same pixels
    } cases[] = {
        {0, base, 0},
        {900, Quarter(base, 1), 0},  // runs up the page
        {1800, Quarter(base, 2), 0},
        {2700, Quarter(base, 3), 0},  // runs down the page
        {300, TurnedInk(upright, 300), 2},
        {-3300, TurnedInk(upright, 300), 2},  // the same angle, given the other way round
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escapement);
        Canvas canvas(kSide, kSide);
        FontSpec f;
        f.escapement = f.orientation = c.escapement;
        Write(canvas, f, text);
        const Box got = InkBox(canvas);
        EXPECT_NEAR(got.left, c.expected.left, c.tolerance) << got;
        EXPECT_NEAR(got.top, c.expected.top, c.tolerance) << got;
        EXPECT_NEAR(got.right, c.expected.right, c.tolerance) << got;
        EXPECT_NEAR(got.bottom, c.expected.bottom, c.tolerance) << got;
    }
}

// In the compatible mode the escapement turns the glyphs whatever the
// orientation says; in the advanced mode the orientation does, so glyphs
// may stand upright on a rising baseline.
TEST(TurnedText, OrientationByGraphicsMode) {
    const std::u16string text = u"HHHH";
    Canvas turned(kSide, kSide), oneH(kSide, kSide);
    FontSpec f;
    f.escapement = f.orientation = 900;
    Write(turned, f, text);
    Write(oneH, {}, u"H");
    const Box turnedBox = InkBox(turned), h = InkBox(oneH);
    const SIZE extent = Extent(turned.dc, {}, text);

    const struct {
        int mode, escapement, orientation;
        bool uprightGlyphs;
    } cases[] = {
        {GM_COMPATIBLE, 900, 0, false},
        {GM_COMPATIBLE, 900, 2700, false},
        {GM_ADVANCED, 900, 900, false},
        {GM_ADVANCED, 900, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.escapement << " " << c.orientation);
        Canvas canvas(kSide, kSide);
        FontSpec spec;
        spec.escapement = c.escapement;
        spec.orientation = c.orientation;
        Write(canvas, spec, text, c.mode);
        const Box got = InkBox(canvas);
        if (!c.uprightGlyphs) {
            EXPECT_EQ(got, turnedBox);
            continue;
        }
        // Upright H's stacked up the page from the reference point: as
        // wide as one H, as tall as the string is long.
        EXPECT_EQ(got.Width(), h.Width());
        EXPECT_NEAR(got.Height(), extent.cx, h.Width() + 2);
        EXPECT_LE(got.bottom, 1);
    }
}

// On a turned baseline the underline and an opaque background turn with
// the text: a quarter turn up the page puts the underline right of the
// pen (below the baseline, as seen from the text) and the background band
// over the string's length.
TEST(TurnedText, UnderlineAndBackgroundTurnWithTheBaseline) {
    const std::u16string text = u"Underlined";
    Canvas probe(kSide, kSide);
    const SIZE extent = Extent(probe.dc, {}, text);
    const TEXTMETRICW tm = Metrics(probe.dc, {});
    for (int escapement : {0, 900, 2700}) {
        SCOPED_TRACE(escapement);
        Canvas plain(kSide, kSide), lined(kSide, kSide), opaque(kSide, kSide);
        FontSpec f;
        f.escapement = f.orientation = escapement;
        Write(plain, f, text);
        HFONT font = CreateFontW(f.height, 0, escapement, escapement, FW_NORMAL, FALSE, TRUE, FALSE, DEFAULT_CHARSET, 0,
                                 0, 0, 0, u"Arial");
        SelectObject(lined.dc, font);
        SetBkMode(lined.dc, TRANSPARENT);
        SetTextAlign(lined.dc, TA_BASELINE);
        ASSERT_TRUE(TextOutW(lined.dc, kRef, kRef, text.c_str(), int(text.size())));
        SelectObject(lined.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
        // The underline: the ink the plain string lacks.
        Box line{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (Ink(lined, x, y) && !Ink(plain, x, y))
                    line = {std::min(line.left, x - kRef), std::min(line.top, y - kRef),
                            std::max(line.right, x - kRef + 1), std::max(line.bottom, y - kRef + 1)};
        const Box along = escapement == 0 ? Box{0, 1, extent.cx, 8}
                          : escapement == 900 ? Box{1, -extent.cx, 8, 0}
                                              : Box{-8, 0, -1, extent.cx};
        EXPECT_NEAR(line.left, along.left, 7) << line;
        EXPECT_NEAR(line.top, along.top, 7) << line;
        EXPECT_NEAR(line.right, along.right, 7) << line;
        EXPECT_NEAR(line.bottom, along.bottom, 7) << line;

        // An opaque background covers the string's length by its height.
        font = Make(f);
        SelectObject(opaque.dc, font);
        SetBkMode(opaque.dc, OPAQUE);
        SetBkColor(opaque.dc, RGB(0, 0, 255));
        SetTextAlign(opaque.dc, TA_BASELINE);
        ASSERT_TRUE(TextOutW(opaque.dc, kRef, kRef, text.c_str(), int(text.size())));
        SelectObject(opaque.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
        const int band = opaque.Count(RGB(0, 0, 255), kSide, kSide) + opaque.Count(RGB(0, 0, 0), kSide, kSide);
        EXPECT_NEAR(band, extent.cx * tm.tmHeight, extent.cx * tm.tmHeight / 50);
    }
}

// A turned string measures along its baseline: the extent is the upright
// one, and the current position moves along the baseline by it.
TEST(TurnedText, ExtentsRunAlongTheBaseline) {
    Canvas c(kSide, kSide);
    const std::u16string text = u"Extent along the baseline";
    const SIZE upright = Extent(c.dc, {}, text);
    ASSERT_GT(upright.cx, 200);
    for (int escapement : {300, 900, 1800, 2700, 3599}) {
        SCOPED_TRACE(escapement);
        FontSpec f;
        f.escapement = f.orientation = escapement;
        const SIZE turned = Extent(c.dc, f, text);
        EXPECT_EQ(turned.cx, upright.cx);
        EXPECT_EQ(turned.cy, upright.cy);
    }
    const struct {
        int escapement;
        POINT moved;
    } cases[] = {{900, {0, -upright.cx}}, {1800, {-upright.cx, 0}}, {2700, {0, upright.cx}},
                 {300, {LONG(std::lround(upright.cx * std::cos(M_PI / 6))), -LONG(std::lround(upright.cx * std::sin(M_PI / 6)))}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.escapement);
        FontSpec f;
        f.escapement = f.orientation = k.escapement;
        HFONT font = Make(f);
        HGDIOBJ old = SelectObject(c.dc, font);
        SetTextAlign(c.dc, TA_UPDATECP | TA_BASELINE);
        MoveToEx(c.dc, kRef, kRef, nullptr);
        ASSERT_TRUE(TextOutW(c.dc, 0, 0, text.c_str(), int(text.size())));
        POINT at{};
        ASSERT_TRUE(GetCurrentPositionEx(c.dc, &at));
        EXPECT_EQ(at.x, kRef + k.moved.x);
        EXPECT_EQ(at.y, kRef + k.moved.y);
        SelectObject(c.dc, old);
        DeleteObject(font);
    }
}

// A font's width is its average character width: a condensed and a
// stretched font measure and draw in proportion, their height unchanged;
// in a scaled mapping the width is in logical units as the height is.
TEST(FontWidth, ExtentsAndInkScaleWithTheWidth) {
    const std::u16string text = u"Condensed and stretched";
    Canvas natural(kSide * 3, kSide);
    const TEXTMETRICW plain = Metrics(natural.dc, {});
    const SIZE plainExtent = Extent(natural.dc, {}, text);
    Write(natural, {}, text);
    const Box plainInk = InkBox(natural);
    ASSERT_GT(plain.tmAveCharWidth, 10);

    const struct {
        const char* name;
        int width;  // pixels
    } cases[] = {
        {"condensed to 0.4", int(plain.tmAveCharWidth * 2 / 5)},
        {"condensed to 0.7", int(plain.tmAveCharWidth * 7 / 10)},
        {"as it is", int(plain.tmAveCharWidth)},
        {"stretched to 1.5", int(plain.tmAveCharWidth * 3 / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FontSpec f;
        f.width = c.width;
        Canvas canvas(kSide * 3, kSide);
        const TEXTMETRICW tm = Metrics(canvas.dc, f);
        const SIZE extent = Extent(canvas.dc, f, text);
        const double ratio = double(c.width) / plain.tmAveCharWidth;
        EXPECT_NEAR(tm.tmAveCharWidth, c.width, 1);
        EXPECT_EQ(tm.tmHeight, plain.tmHeight);
        EXPECT_EQ(extent.cy, plainExtent.cy);
        EXPECT_NEAR(extent.cx, plainExtent.cx * ratio, plainExtent.cx * 0.03 + 3);
        Write(canvas, f, text);
        const Box ink = InkBox(canvas);
        EXPECT_NEAR(ink.Width(), plainInk.Width() * ratio, plainInk.Width() * 0.03 + 3);
        EXPECT_NEAR(ink.Height(), plainInk.Height(), 1);
    }

    // A condensed face in a drawing's units: 20 logical units a pixel,
    // height 3478 and width 1345 logical.
    Canvas mapped(kSide * 2, kSide);
    SetMapMode(mapped.dc, MM_ANISOTROPIC);
    SetWindowExtEx(mapped.dc, 20, 20, nullptr);
    SetViewportExtEx(mapped.dc, 1, 1, nullptr);
    FontSpec tall;
    tall.height = 3478;
    FontSpec condensed = tall;
    condensed.width = 1345;
    const TEXTMETRICW tallTm = Metrics(mapped.dc, tall), condensedTm = Metrics(mapped.dc, condensed);
    EXPECT_NEAR(condensedTm.tmAveCharWidth, 1345, 20);
    EXPECT_NEAR(condensedTm.tmHeight, tallTm.tmHeight, 20);
    const SIZE wide = Extent(mapped.dc, tall, text), narrow = Extent(mapped.dc, condensed, text);
    EXPECT_NEAR(narrow.cx, wide.cx * 1345.0 / tallTm.tmAveCharWidth, wide.cx * 0.03 + 3);
}

// Every code of the symbol encoding names a character the symbol face
// draws, and comes back from it.
TEST(SymbolFont, CodeTableRoundTrips) {
    int mapped = 0;
    for (int code = 0; code < 0x100; ++code) {
        const char16_t u = plat::gdi::SymbolToUnicode(BYTE(code));
        if (!u) continue;
        ++mapped;
        SCOPED_TRACE(code);
        const BYTE back = plat::gdi::UnicodeToSymbol(u);
        // The sans-serif registered, copyright and trademark signs draw as
        // the serif ones and give back those codes.
        EXPECT_EQ(back, code >= 0xE2 && code <= 0xE4 ? code - 0x10 : code);
    }
    EXPECT_EQ(mapped, 0x7F - 0x20 + (0xFF - 0xA0) - 1);  // all but 0x7F, 0x80..0x9F, 0xF0, 0xFF
    EXPECT_EQ(plat::gdi::SymbolToUnicode(0x1F), 0);
    EXPECT_EQ(plat::gdi::UnicodeToSymbol(u'\u4E00'), 0);
    EXPECT_EQ(plat::gdi::UnicodeToSymbol(0), 0);
}

// A symbol font draws each code as the DejaVu face draws its Unicode
// character: the very same ink, for every mapped code and in both ways
// applications address it (the byte's value and U+F000 on). The .notdef
// box of an unmapped code is not such ink.
TEST(SymbolFont, EveryCodeDrawsItsCharacter) {
    auto ink = [](const FontSpec& f, char16_t ch) {
        Canvas c(120, 120);
        HFONT font = Make(f);
        HGDIOBJ old = SelectObject(c.dc, font);
        SetBkMode(c.dc, TRANSPARENT);
        SetTextAlign(c.dc, TA_BASELINE);
        TextOutW(c.dc, 30, 80, &ch, 1);
        SelectObject(c.dc, old);
        DeleteObject(font);
        std::vector<bool> bits;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) bits.push_back(Ink(c, x, y));
        return bits;
    };
    FontSpec symbol, byCharset, unicode;
    symbol.height = byCharset.height = unicode.height = -40;
    symbol.face = u"Symbol";
    byCharset.face = u"Arial";
    byCharset.charset = SYMBOL_CHARSET;
    unicode.face = u"DejaVu Sans";
    const auto notdef = ink(unicode, u'\uE000');
    for (int code = 0x21; code < 0x100; ++code) {
        const char16_t u = plat::gdi::SymbolToUnicode(BYTE(code));
        if (!u) continue;
        SCOPED_TRACE(code);
        const auto expected = ink(unicode, u);
        EXPECT_NE(expected, notdef);
        EXPECT_EQ(ink(symbol, char16_t(code)), expected);
        EXPECT_EQ(ink(symbol, char16_t(0xF000 + code)), expected);
        if (code == 0x61 || code == 0xD7) {
            EXPECT_EQ(ink(byCharset, char16_t(code)), expected);
        }
    }
}

// Face names become the DejaVu face most alike; a name without a
// substitute falls back by pitch, then family, and always draws.
TEST(FontMapper, SubstitutesAndFallbacks) {
    Canvas c(kSide, kSide);
    FontSpec arial;
    const SIZE arialExtent = Extent(c.dc, arial, u"Mapped faces");
    const struct {
        const char16_t* face;
        BYTE pitchAndFamily, charset;
        BYTE family;
        bool fixedPitch;
        BYTE tmCharset;
    } cases[] = {
        {u"Arial", 0, DEFAULT_CHARSET, FF_SWISS, false, DEFAULT_CHARSET},
        {u"Helvetica", 0, ANSI_CHARSET, FF_SWISS, false, ANSI_CHARSET},
        {u"Times New Roman", 0, DEFAULT_CHARSET, FF_ROMAN, false, DEFAULT_CHARSET},
        {u"Courier New", 0, DEFAULT_CHARSET, FF_MODERN, true, DEFAULT_CHARSET},
        {u"Consolas", 0, DEFAULT_CHARSET, FF_MODERN, true, DEFAULT_CHARSET},
        {u"Symbol", 0, DEFAULT_CHARSET, FF_DECORATIVE, false, SYMBOL_CHARSET},
        {u"Times New Roman", 0, SYMBOL_CHARSET, FF_DECORATIVE, false, SYMBOL_CHARSET},
        {u"Arial Narrow", 0, DEFAULT_CHARSET, FF_SWISS, false, DEFAULT_CHARSET},
        {u"No Such Face", FIXED_PITCH | FF_SWISS, DEFAULT_CHARSET, FF_MODERN, true, DEFAULT_CHARSET},
        {u"No Such Face", VARIABLE_PITCH | FF_MODERN, DEFAULT_CHARSET, FF_MODERN, true, DEFAULT_CHARSET},
        {u"No Such Face", VARIABLE_PITCH | FF_ROMAN, DEFAULT_CHARSET, FF_ROMAN, false, DEFAULT_CHARSET},
        {u"No Such Face", FF_SCRIPT, DEFAULT_CHARSET, FF_ROMAN, false, DEFAULT_CHARSET},
        {u"No Such Face", 0, GREEK_CHARSET, FF_SWISS, false, GREEK_CHARSET},
        {u"", 0, DEFAULT_CHARSET, FF_SWISS, false, DEFAULT_CHARSET},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.face, k.face + std::char_traits<char16_t>::length(k.face)) + " " +
                     std::to_string(k.pitchAndFamily));
        FontSpec f;
        f.face = k.face;
        f.pitchAndFamily = k.pitchAndFamily;
        f.charset = k.charset;
        const TEXTMETRICW tm = Metrics(c.dc, f);
        EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, k.family);
        EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, k.fixedPitch);
        EXPECT_EQ(tm.tmCharSet, k.tmCharset);
        Canvas page(kSide, kSide);
        Write(page, f, u"Mapped faces");
        EXPECT_GT(InkBox(page).Width(), 50);
    }
    // Arial Narrow is DejaVu's condensed face: narrower than the face it
    // is condensed from (Arial itself has a face of its own metrics).
    FontSpec narrow, dejaVu;
    narrow.face = u"Arial Narrow";
    dejaVu.face = u"DejaVu Sans";
    EXPECT_LT(Extent(c.dc, narrow, u"Mapped faces").cx, Extent(c.dc, dejaVu, u"Mapped faces").cx * 95 / 100);
    EXPECT_LT(arialExtent.cx, Extent(c.dc, dejaVu, u"Mapped faces").cx);
}

// The DC's character set, and what single-byte text in a metafile reads
// as: the code page of the font's set, symbol codes for symbol fonts.
TEST(Charsets, MetafileTextReadsInTheFontsCodePage) {
    const struct {
        BYTE charset;
        const char* face;
        BYTE code;
        char16_t drawn;
        int dcCharset;
    } cases[] = {
        {DEFAULT_CHARSET, "Arial", 0xE1, u'\u00E1', ANSI_CHARSET},  // the machine's 1252
        {ANSI_CHARSET, "Arial", 0xE1, u'\u00E1', ANSI_CHARSET},
        {GREEK_CHARSET, "Arial", 0xE1, u'\u03B1', GREEK_CHARSET},
        {RUSSIAN_CHARSET, "Arial", 0xE1, u'\u0431', RUSSIAN_CHARSET},
        {EASTEUROPE_CHARSET, "Arial", 0xE8, u'\u010D', EASTEUROPE_CHARSET},
        {SYMBOL_CHARSET, "Arial", 0x61, u'\u03B1', SYMBOL_CHARSET},
        {DEFAULT_CHARSET, "Symbol", 0x44, u'\u0394', SYMBOL_CHARSET},
        {DEFAULT_CHARSET, "Symbol", 0xB6, u'\u2202', SYMBOL_CHARSET},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.charset) << " " << k.face << " " << int(k.code));
        const BYTE text[2] = {k.code, 0};
        Wmf w;
        w.Rec(META_CREATEFONTINDIRECT, FontParams(-40, 0, 0, 0, FW_NORMAL, k.charset, k.face))
            .Rec(META_SELECTOBJECT, {0})
            .Rec(META_SETBKMODE, {TRANSPARENT})
            .Rec(META_SETTEXTALIGN, {TA_BASELINE})
            .Rec(META_TEXTOUT, Words{1} + AsWords(text, 1) + Words{80, 30});
        const auto bytes = w.Bytes();
        HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
        ASSERT_NE(mf, nullptr);
        Canvas played(120, 120), expected(120, 120);
        ASSERT_TRUE(PlayMetaFile(played.dc, mf));
        DeleteMetaFile(mf);

        // Symbol codes are drawn by DejaVu Sans, letters by Arial's face.
        FontSpec f;
        f.height = -40;
        f.face = k.charset == SYMBOL_CHARSET || k.face[0] == 'S' ? u"DejaVu Sans" : u"Arial";
        HFONT font = Make(f);
        SelectObject(expected.dc, font);
        SetBkMode(expected.dc, TRANSPARENT);
        SetTextAlign(expected.dc, TA_BASELINE);
        TextOutW(expected.dc, 30, 80, &k.drawn, 1);
        SelectObject(expected.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
        EXPECT_EQ(InkBox(played, 0, 0), InkBox(expected, 0, 0));
        EXPECT_EQ(played.Count(RGB(0, 0, 0), 120, 120), expected.Count(RGB(0, 0, 0), 120, 120));

        FontSpec asked;
        asked.face = k.face[0] == 'S' ? u"Symbol" : u"Arial";
        asked.charset = k.charset;
        HFONT selected = Make(asked);
        SelectObject(played.dc, selected);
        EXPECT_EQ(GetTextCharset(played.dc), k.dcCharset);
        SelectObject(played.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(selected);
    }
    EXPECT_EQ(plat::gdi::CharsetCodePage(GREEK_CHARSET), 1253u);
    EXPECT_EQ(plat::gdi::CharsetCodePage(SYMBOL_CHARSET), UINT(CP_SYMBOL));
    EXPECT_EQ(plat::gdi::CharsetCodePage(DEFAULT_CHARSET), GetACP());
    EXPECT_EQ(plat::gdi::CharsetCodePage(OEM_CHARSET), GetOEMCP());
}

}  // namespace
