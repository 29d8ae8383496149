// Text in a printer DC against the recording test driver: underline and
// strike-out as extra rectangles, and glyph outlines filled through the
// driver when its glyph mode asks for paths.
#include <cstdio>

#include "printer_fixture.h"

namespace gdi_test {
namespace {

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
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
};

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
    const size_t open = log[0].find('['), close = log[0].find(']');
    ASSERT_NE(open, std::string::npos) << log[0];
    std::string points = log[0].substr(open + 1, close - open - 1);
    int x = 0, y = 0, read = 0, count = 0;
    for (const char* p = points.c_str(); std::sscanf(p, "%d,%d%n", &x, &y, &read) == 2; p += read) {
        ++count;
        EXPECT_GE(x, 300) << points;
        EXPECT_LE(x, 300 + 20) << points;
        EXPECT_LE(y, 200) << points;
        EXPECT_GE(y, 200 - 45) << points;
    }
    EXPECT_GE(count, 4) << log[0];

    // Bits stay the answer for drivers that want them.
    gdifake::Cfg().glyphMode = FO_GLYPHBITS;
    ASSERT_TRUE(TextOutW(dc_, 100, 200, u"ll", 2));
    log = Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("TextOut n=2 ", 0), 0u) << log[0];
}

}  // namespace
}  // namespace gdi_test
