// Text in a printer DC against the recording test driver: underline and
// strike-out as extra rectangles, and glyph outlines filled through the
// driver when its glyph mode asks for paths.
#include <cmath>
#include <cstdio>
#include <set>

#include "dc.h"
#include "printer_fixture.h"

namespace gdi_test {
namespace {

// The glyph handles of every string the driver is handed, with each
// glyph's pen position and its advance as the font's glyph data gives it.
PFN_DrvTextOut g_driverTextOut = nullptr;
std::vector<HGLYPH> g_handles;
std::vector<std::pair<LONG, LONG>> g_penAndAdvance;

BOOL WINAPI HandleSpy(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque,
                      BRUSHOBJ* fore, BRUSHOBJ* back, POINTL* org, MIX mix) {
    ULONG count = 0;
    GLYPHPOS* pos = nullptr;
    STROBJ_vEnumStart(pstro);
    STROBJ_bEnum(pstro, &count, &pos);
    for (ULONG i = 0; i < count; ++i) {
        g_handles.push_back(pos[i].hg);
        HGLYPH hg = pos[i].hg;
        GLYPHDATA* gd = nullptr;
        const bool data = FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1 && gd;
        g_penAndAdvance.push_back({pos[i].ptl.x, data ? (gd->fxD + 8) >> 4 : -1});
    }
    return g_driverTextOut(pso, pstro, pfo, pco, extra, opaque, fore, back, org, mix);
}

class TextTest : public PrinterTest {
protected:
    void Open() {
        dc_ = Create();
        ASSERT_NE(dc_, nullptr);
        DOCINFOW doc{sizeof(DOCINFOW), u"Text", nullptr, nullptr, 0};
        ASSERT_GT(StartDocW(dc_, &doc), 0);
        ASSERT_GT(StartPage(dc_), 0);
        SetTextAlign(dc_, TA_BASELINE);
        SetBkMode(dc_, TRANSPARENT);
        Take();
    }
    void TearDown() override {
        if (dc_) DeleteDC(dc_);
        if (font_) DeleteObject(font_);
        PrinterTest::TearDown();
    }
    void Font(const char16_t* face, BOOL underline, BOOL strikeOut) {
        HFONT font = CreateFontW(-50, 0, 0, 0, FW_NORMAL, 0, underline, strikeOut, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        ASSERT_NE(font, nullptr);
        SelectObject(dc_, font);
        if (font_) DeleteObject(font_);
        font_ = font;
    }
    static std::vector<RECTL> Extras(const std::string& line) {
        std::vector<RECTL> out;
        for (size_t at = line.find(" extra="); at != std::string::npos; at = line.find(" extra=", at + 1)) {
            RECTL r{};
            EXPECT_EQ(std::sscanf(line.c_str() + at, " extra=%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom), 4);
            out.push_back(r);
        }
        return out;
    }
    // The points of a logged path, between its brackets.
    static std::vector<POINT> PathPoints(const std::string& line) {
        std::vector<POINT> out;
        const size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) return out;
        const std::string points = line.substr(open + 1, close - open - 1);
        int x = 0, y = 0, read = 0;
        for (const char* p = points.c_str(); std::sscanf(p, "%d,%d%n", &x, &y, &read) == 2; p += read)
            out.push_back({x, y});
        return out;
    }
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
};

// The glyph bits a driver gets follow the font, size and turn selected
// now, however often glyphs were asked for before (the engine keeps what
// it made per font and size), also in a second document.
TEST_F(TextTest, GlyphBitsFollowTheSelectedFontSizeAndTurn) {
    struct Case {
        int height, escapement;
    } const cases[] = {{50, 0}, {100, 0}, {50, 0}, {50, 900}, {100, 900}, {100, 0}, {50, 0}};
    auto glyph = [](const std::string& line) {
        SIZE size{};
        const size_t at = line.find(" glyph=");
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos) {
            EXPECT_EQ(std::sscanf(line.c_str() + at, " glyph=%dx%d", &size.cx, &size.cy), 2);
        }
        return size;
    };
    std::vector<SIZE> first;
    for (int document = 0; document < 2; ++document) {
        if (dc_) DeleteDC(dc_), dc_ = nullptr;
        Open();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            HFONT font = CreateFontW(-c.height, 0, c.escapement, c.escapement, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0,
                                     0, 0, 0, u"Arial");
            ASSERT_NE(font, nullptr);
            SelectObject(dc_, font);
            if (font_) DeleteObject(font_);
            font_ = font;
            for (int again = 0; again < 3; ++again) ASSERT_TRUE(TextOutW(dc_, 300, 300, u"H", 1));
            Lines log = Take();
            ASSERT_EQ(log.size(), 3u);
            const SIZE size = glyph(log[0]);
            for (const std::string& line : log) EXPECT_EQ(glyph(line).cx, size.cx) << line;
            if (document == 0)
                first.push_back(size);
            else
                EXPECT_TRUE(size.cx == first[i].cx && size.cy == first[i].cy) << "case " << i << " in the second document";
        }
    }
    // Same font and size, same bits; twice the size, about twice the glyph;
    // a quarter turn swaps its sides.
    EXPECT_TRUE(first[0].cx == first[2].cx && first[0].cy == first[2].cy);
    EXPECT_TRUE(first[1].cx == first[5].cx && first[1].cy == first[5].cy);
    EXPECT_GT(first[1].cy, first[0].cy * 3 / 2);
    EXPECT_TRUE(first[3].cx == first[0].cy && first[3].cy == first[0].cx);
    EXPECT_TRUE(first[4].cx == first[1].cy && first[4].cy == first[1].cx);
}

// One LOGFONTW drawn under another scale is another font: the glyph bits
// follow the DC's mapping, back and forth, however often the same font
// was asked for before.
TEST_F(TextTest, GlyphBitsFollowTheMappingOfTheSameFont) {
    Open();
    Font(u"Arial", FALSE, FALSE);
    auto glyphHeight = [&] {
        EXPECT_TRUE(TextOutW(dc_, 300, 300, u"H", 1));
        Lines log = Take();
        int w = 0, h = 0;
        EXPECT_EQ(log.size(), 1u);
        if (log.empty() || log[0].find(" glyph=") == std::string::npos) return 0;
        EXPECT_EQ(std::sscanf(log[0].c_str() + log[0].find(" glyph="), " glyph=%dx%d", &w, &h), 2) << log[0];
        return h;
    };
    const int plain = glyphHeight();
    ASSERT_GT(plain, 10);
    EXPECT_EQ(glyphHeight(), plain);
    SetMapMode(dc_, MM_ANISOTROPIC);
    SetWindowExtEx(dc_, 1, 1, nullptr);
    SetViewportExtEx(dc_, 2, 2, nullptr);
    const int doubled = glyphHeight();
    EXPECT_NEAR(doubled, 2 * plain, 3);
    EXPECT_EQ(glyphHeight(), doubled);
    SetMapMode(dc_, MM_TEXT);
    EXPECT_EQ(glyphHeight(), plain);
}

TEST_F(TextTest, UnderlineAndStrikeOutArriveAsExtraRectangles) {
    Open();
    const struct {
        BOOL underline, strikeOut;
        size_t extras;
    } cases[] = {{FALSE, FALSE, 0}, {TRUE, FALSE, 1}, {FALSE, TRUE, 1}, {TRUE, TRUE, 2}};
    for (const auto& c : cases) {
        Font(u"Arial", c.underline, c.strikeOut);
        SIZE extent{};
        ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"Hello", 5, &extent));
        ASSERT_TRUE(TextOutW(dc_, 100, 200, u"Hello", 5));
        Lines log = Take();
        ASSERT_EQ(log.size(), 1u);
        std::vector<RECTL> extras = Extras(log[0]);
        ASSERT_EQ(extras.size(), c.extras) << log[0];
        for (size_t i = 0; i < extras.size(); ++i) {
            const RECTL& r = extras[i];
            // As wide as the text, at least one pixel high.
            EXPECT_EQ(r.left, 100) << log[0];
            EXPECT_EQ(r.right, 100 + extent.cx) << log[0];
            EXPECT_GT(r.bottom, r.top) << log[0];
            const bool underline = c.underline && i == 0;
            if (underline) {
                EXPECT_GE(r.top, 200) << log[0];  // below the baseline
                EXPECT_LT(r.top, 215) << log[0];
            } else {
                EXPECT_LE(r.bottom, 200) << log[0];  // through the letters, above the baseline
                EXPECT_GT(r.top, 200 - 35) << log[0];
            }
        }
    }
}

TEST_F(TextTest, GlyphOutlinesAreFilledAtTheirPositionsWhenTheDriverAsksForPaths) {
    gdifake::Cfg().glyphMode = FO_PATHOBJ;
    Open();
    Font(u"Arial", TRUE, FALSE);
    ASSERT_TRUE(TextOutW(dc_, 100, 200, u"ll", 2));
    Lines log = Take();
    ASSERT_EQ(log.size(), 2u);
    // Two stems, each a closed figure standing on the baseline at its pen
    // position, filled in one path; then the text call with no glyphs
    // draws only the underline.
    EXPECT_EQ(log[0].rfind("FillPath figs=2 ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("color=000000"), std::string::npos) << log[0];
    EXPECT_EQ(log[1].rfind("TextOut n=0 opaque=none", 0), 0u) << log[1];
    EXPECT_EQ(Extras(log[1]).size(), 1u) << log[1];

    // A one-glyph path shows its points: all on or above the baseline,
    // right of the pen.
    ASSERT_TRUE(TextOutW(dc_, 300, 200, u"l", 1));
    log = Take();
    ASSERT_EQ(log.size(), 2u);
    const std::vector<POINT> points = PathPoints(log[0]);
    for (const POINT& p : points) {
        EXPECT_GE(p.x, 300) << log[0];
        EXPECT_LE(p.x, 300 + 20) << log[0];
        EXPECT_LE(p.y, 200) << log[0];
        EXPECT_GE(p.y, 200 - 45) << log[0];
    }
    EXPECT_GE(points.size(), 4u) << log[0];

    // Bits stay the answer for drivers that want them.
    gdifake::Cfg().glyphMode = FO_GLYPHBITS;
    ASSERT_TRUE(TextOutW(dc_, 100, 200, u"ll", 2));
    log = Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("TextOut n=2 ", 0), 0u) << log[0];
}

// A turned string reaches the driver as the engine hands it over: each
// glyph already turned, at its own position on the slanted baseline, the
// positions one advance apart along it, without default placement. Turned
// underlines are painted by the engine, not sent as rectangles.
TEST_F(TextTest, TurnedStringsArriveGlyphByGlyph) {
    Open();
    Font(u"Arial", FALSE, FALSE);
    SIZE one{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"H", 1, &one));
    ASSERT_TRUE(TextOutW(dc_, 400, 400, u"HHH", 3));
    Lines log = Take();
    ASSERT_EQ(log.size(), 1u);
    int gw = 0, gh = 0;
    ASSERT_EQ(std::sscanf(log[0].c_str() + log[0].find(" glyph="), " glyph=%dx%d", &gw, &gh), 2) << log[0];
    const LONG a = one.cx;  // one advance
    const struct {
        int escapement;
        POINT step;
        bool swapped;  // the glyph's sides swap
        unsigned accel;
    } cases[] = {
        {0, {a, 0}, false, SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL},
        {900, {0, -a}, true, SO_VERTICAL | SO_REVERSED},
        {1800, {-a, 0}, false, SO_HORIZONTAL | SO_REVERSED},
        {2700, {0, a}, true, SO_VERTICAL},
        {300, {LONG(std::lround(a * std::cos(M_PI / 6))), -LONG(std::lround(a * std::sin(M_PI / 6)))}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escapement);
        HFONT font = CreateFontW(-50, 0, c.escapement, c.escapement, FW_NORMAL, 0, TRUE, 0, DEFAULT_CHARSET, 0, 0, 0,
                                 0, u"Arial");
        SelectObject(dc_, font);
        if (font_) DeleteObject(font_);
        font_ = font;
        ASSERT_TRUE(TextOutW(dc_, 400, 400, u"HHH", 3));
        log = Take();
        ASSERT_GE(log.size(), 1u);
        ASSERT_EQ(log[0].rfind("TextOut n=3 ", 0), 0u) << log[0];
        POINT p[3]{};
        ASSERT_EQ(std::sscanf(log[0].c_str(), "TextOut n=3 %d,%d %d,%d %d,%d", &p[0].x, &p[0].y, &p[1].x, &p[1].y,
                              &p[2].x, &p[2].y),
                  6)
            << log[0];
        EXPECT_EQ(p[0].x, 400);
        EXPECT_EQ(p[0].y, 400);
        for (int i = 1; i < 3; ++i) {
            EXPECT_NEAR(p[i].x - p[0].x, i * c.step.x, 1) << log[0];
            EXPECT_NEAR(p[i].y - p[0].y, i * c.step.y, 1) << log[0];
        }
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(log[0].c_str() + log[0].find(" glyph="), " glyph=%dx%d", &w, &h), 2) << log[0];
        if (c.escapement % 900 == 0) {
            EXPECT_EQ(w, c.swapped ? gh : gw) << log[0];
            EXPECT_EQ(h, c.swapped ? gw : gh) << log[0];
        } else {
            EXPECT_GT(w, gw) << log[0];  // a slanted H takes a wider box
        }
        unsigned accel = 0;
        ASSERT_EQ(std::sscanf(log[0].c_str() + log[0].find(" accel="), " accel=%X", &accel), 1) << log[0];
        EXPECT_EQ(accel, c.accel);
        EXPECT_EQ(accel & SO_MAXEXT_EQUAL_BM_SIDE, 0u);
        // The underline: a rectangle for upright text, painted by the
        // engine along a turned baseline.
        if (c.escapement == 0) {
            EXPECT_EQ(Extras(log[0]).size(), 1u) << log[0];
            EXPECT_EQ(log.size(), 1u);
        } else {
            EXPECT_TRUE(Extras(log[0]).empty()) << log[0];
            EXPECT_EQ(log.size(), 2u);
        }
    }
}

// A string's glyph handles follow its characters however often the font
// was asked before (the font keeps the handles of the first characters):
// characters the face has give handles of their own, also where their
// codes agree in the low bits; each character alone in a font not used
// before, and the whole string three times in another, give the same
// handles, each glyph placed by the advance before it. Characters on both
// sides of those kept, a surrogate pair and characters the face lacks
// included.
TEST_F(TextTest, GlyphHandlesFollowTheCharactersHoweverOftenAsked) {
    Open();
    auto& device = *gdi::FindDc(dc_)->instance->device;
    g_driverTextOut = device.Fn<PFN_DrvTextOut>(INDEX_DrvTextOut);
    ASSERT_NE(g_driverTextOut, nullptr);
    device.fn[INDEX_DrvTextOut] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&HandleSpy));
    auto select = [&](int height) {
        HFONT font = CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        ASSERT_NE(font, nullptr);
        SelectObject(dc_, font);
        if (font_) DeleteObject(font_);
        font_ = font;
    };
    // Each character by itself (a pair stays one glyph).
    auto each = [&](const std::u16string& text) {
        g_handles.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] < 0xDC00;
            EXPECT_TRUE(TextOutW(dc_, 100, 100, text.c_str() + i, pair ? 2 : 1));
            if (pair) ++i;
        }
        return g_handles;
    };
    select(37);
    // A, and characters whose codes end in the same bits as A's.
    const std::u16string distinct = u"Aa z~\u00c1\u0141\u0441\u00e9\u0416\u20ac\u2013\ufb01";
    const std::vector<HGLYPH> own = each(distinct);
    ASSERT_EQ(own.size(), distinct.size());
    EXPECT_EQ(std::set<HGLYPH>(own.begin(), own.end()).size(), own.size());
    EXPECT_EQ(std::count(own.begin(), own.end(), HGLYPH{0}), 0);

    const std::u16string text = distinct + u"\u07ff\u0800\U0001D400\ue000Aa\u20ac\u0416\u0441";
    const std::vector<HGLYPH> alone = each(text);
    ASSERT_EQ(alone.size(), text.size() - 1);  // the pair is one glyph
    EXPECT_TRUE(std::equal(own.begin(), own.end(), alone.begin()));
    select(41);
    for (int again = 0; again < 3; ++again) {
        g_handles.clear();
        g_penAndAdvance.clear();
        ASSERT_TRUE(TextOutW(dc_, 100, 200, text.c_str(), int(text.size())));
        EXPECT_EQ(g_handles, alone) << "string " << again;
        // Each glyph starts where the one before ends by its own advance.
        ASSERT_EQ(g_penAndAdvance.size(), alone.size());
        for (size_t i = 1; i < g_penAndAdvance.size(); ++i)
            EXPECT_EQ(g_penAndAdvance[i].first - g_penAndAdvance[i - 1].first, g_penAndAdvance[i - 1].second)
                << "glyph " << i << " of string " << again;
    }
    device.fn[INDEX_DrvTextOut] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(g_driverTextOut));
    Take();
}

// Outlines of a turned font are turned too: a quarter turn lays the stem
// of an l along the baseline, left of its pen position.
TEST_F(TextTest, TurnedGlyphOutlinesLieAlongTheBaseline) {
    gdifake::Cfg().glyphMode = FO_PATHOBJ;
    Open();
    HFONT font = CreateFontW(-50, 0, 900, 900, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    SelectObject(dc_, font);
    font_ = font;
    ASSERT_TRUE(TextOutW(dc_, 300, 200, u"l", 1));
    Lines log = Take();
    ASSERT_EQ(log.size(), 2u);
    const std::vector<POINT> points = PathPoints(log[0]);
    for (const POINT& p : points) {
        EXPECT_LE(p.x, 300) << log[0];  // the letter's height now runs left of the pen
        EXPECT_GE(p.x, 300 - 45) << log[0];
        EXPECT_LE(p.y, 200) << log[0];  // its width up the page
        EXPECT_GE(p.y, 200 - 20) << log[0];
    }
    EXPECT_GE(points.size(), 4u) << log[0];
    gdifake::Cfg().glyphMode = FO_GLYPHBITS;
}

}  // namespace
}  // namespace gdi_test
