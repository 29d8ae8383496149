// Text metrics: what GetTextMetricsW answers agrees with how text is laid
// out, follows the font's kind and the DC's mapping.
#include <gtest/gtest.h>

#include "windows.h"

namespace {

struct MemDc {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = nullptr;
    ~MemDc() {
        DeleteDC(dc);
        if (font) DeleteObject(font);
    }
    void Use(int height, const char16_t* face, int weight = FW_NORMAL, BOOL italic = FALSE) {
        font = CreateFontW(height, 0, 0, 0, weight, italic, TRUE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        SelectObject(dc, font);
    }
};

TEST(TextMetrics, AgreeWithLayoutAndTellTheFontsKind) {
    struct Case {
        const char16_t* face;
        bool fixedPitch;
        BYTE family;
    } cases[] = {{u"Courier New", true, FF_MODERN}, {u"Arial", false, FF_SWISS}, {u"Times New Roman", false, FF_ROMAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)));
        MemDc m;
        m.Use(-20, c.face, FW_BOLD, TRUE);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(m.dc, &tm));
        SIZE extent{};
        ASSERT_TRUE(GetTextExtentPoint32W(m.dc, u"W", 1, &extent));
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        EXPECT_EQ(tm.tmHeight, extent.cy);
        EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 20);  // the em asked for
        EXPECT_GT(tm.tmAscent, tm.tmDescent);
        EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        if (c.fixedPitch) {
            EXPECT_EQ(tm.tmAveCharWidth, extent.cx);
        }
        // The low bit set means a variable pitch.
        EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixedPitch);
        EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, c.family);
        EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
        EXPECT_EQ(tm.tmWeight, FW_BOLD);
        EXPECT_EQ(tm.tmItalic, 0xFF);
        EXPECT_EQ(tm.tmUnderlined, 0xFF);
        EXPECT_EQ(tm.tmStruckOut, 0);
        EXPECT_EQ(tm.tmCharSet, DEFAULT_CHARSET);
        EXPECT_LE(tm.tmFirstChar, u' ');
        EXPECT_GE(tm.tmLastChar, u'\u00FF');
        EXPECT_EQ(tm.tmBreakChar, u' ');
    }
}

// In a mapping of two logical units to a pixel, the same font (a cell of
// 24 logical units: 12 pixels) answers its metrics in logical units.
TEST(TextMetrics, AnswerInLogicalUnits) {
    MemDc pixels, logical;
    pixels.Use(12, u"Arial");
    logical.Use(24, u"Arial");
    SetMapMode(logical.dc, MM_ANISOTROPIC);
    SetWindowExtEx(logical.dc, 200, 200, nullptr);
    SetViewportExtEx(logical.dc, 100, 100, nullptr);
    TEXTMETRICW a{}, b{};
    ASSERT_TRUE(GetTextMetricsW(pixels.dc, &a));
    ASSERT_TRUE(GetTextMetricsW(logical.dc, &b));
    EXPECT_EQ(b.tmAscent, 2 * a.tmAscent);
    EXPECT_EQ(b.tmDescent, 2 * a.tmDescent);
    EXPECT_EQ(b.tmAveCharWidth, 2 * a.tmAveCharWidth);
    EXPECT_FALSE(GetTextMetricsW(pixels.dc, nullptr));
    EXPECT_FALSE(GetTextMetricsW(nullptr, &a));
}

}  // namespace
