// Memory DCs, DIB sections and the software raster behind them: pixel
// layouts of every depth, drawing, blits between DCs with their colour
// rules, stretch modes, masks, DIB reading and writing, DCs over a
// caller's raster.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat/faults.h"
#include "plat/gdi.h"
#include "windows.h"

namespace {

// A DIB section selected into its own memory DC.
struct DibDc {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // Points into the section's own pixel memory, so it is valid until the bitmap is deleted. It
    // stays null when the section could not be made, so tests check the bitmap before they touch
    // the bits.
    BYTE* bits = nullptr;
    // Bytes from one row to the next, rounded up to a multiple of four as DIB rows are: 8 pixels
    // at 1 bit give (8 + 31) / 32 = 1 word, 4 bytes; 3 pixels at 24 bits give 103 / 32 = 3 words,
    // 12 bytes.
    int width, height, stride;
    // Colours and masks are both written directly behind the header, so a caller passes one or the
    // other, not both. Any masks switch the header to BI_BITFIELDS, and a top-down section is
    // asked for with a negative height.
    DibDc(int w, int h, int bpp, std::vector<RGBQUAD> colours = {}, std::vector<DWORD> masks = {}, bool topDown = false)
        : width(w), height(h), stride(((w * bpp + 31) / 32) * 4) {
        // Zeroed room for the largest table, 256 entries of four bytes, so that a table shorter
        // than the depth allows is followed by zeros and not by stray memory.
        std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
        auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
        bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, WORD(bpp),
                          DWORD(masks.empty() ? BI_RGB : BI_BITFIELDS), 0, 0, 0, DWORD(colours.size()), 0};
        if (!colours.empty()) std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), colours.data(), colours.size() * 4);
        if (!masks.empty()) std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), masks.data(), masks.size() * 4);
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<BYTE*>(p);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    ~DibDc() {
        // The DC goes first, so the bitmap is no longer selected anywhere when it is deleted.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // A row as the DIB lies in memory: bottom-up unless made top-down.
    BYTE* Row(int y, bool topDown = false) { return bits + size_t(topDown ? y : height - 1 - y) * stride; }
    ULONG At32(int x, int y) {
        ULONG v;
        std::memcpy(&v, Row(y) + 4 * x, 4);
        return v;
    }
};

const std::vector<RGBQUAD> kBlackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// Right and bottom edges are exclusive, so {1, 0, 2, 1} covers exactly pixel (1, 0). The brush is
// handed to FillRect and not selected into the DC, which is why it can be deleted straight after.
BOOL Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    BOOL ok = FillRect(dc, &r, b);
    DeleteObject(b);
    return ok;
}

// Sets one pixel through GDI, then checks the raw bytes, the colour read back and the description
// of the bitmap. Using the second pixel rather than the first also catches a wrong bit, nibble or
// byte order within the row.
TEST(MemoryDc, EveryDepthKeepsItsPixelsWhereADibHasThem) {
    // Pixel (1, 0), the top row: in a bottom-up DIB the last row in memory.
    const std::vector<RGBQUAD> sixteen = [] {
        std::vector<RGBQUAD> c(16, RGBQUAD{0, 0, 0, 0});
        // RGBQUAD lists blue first, so red is the third member. Entry 9 is the one match in an
        // otherwise black table, and the 4-bit case expects that index in the pixel.
        c[9] = {0, 0, 255, 0};  // red
        return c;
    }();
    struct Case {
        const char* what;
        int bpp;
        std::vector<RGBQUAD> colours;
        std::vector<DWORD> masks;
        // The values follow from pixel 1 being red. At 1 bit it is the second highest bit, 0x40;
        // at 4 bits the low half of the first byte, 0x09; at 16 bits bytes 2 and 3, low byte
        // first, so 0x7C00 reads 00 7C and 0xF800 reads 00 F8; at 24 bits bytes 3 to 5 in the
        // order blue, green, red.
        std::vector<BYTE> top;  // the first bytes of the top row
    } cases[] = {
        {"1 bit, red is nearer black, here entry 1", 1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, {}, {0x40}},
        {"4 bits, red in the table", 4, sixteen, {}, {0x09}},
        {"8 bits", 8, {{0, 0, 0, 0}, {0, 0, 255, 0}}, {}, {0x00, 0x01}},
        {"16 bits 5-5-5", 16, {}, {}, {0x00, 0x00, 0x00, 0x7C}},
        {"16 bits 5-6-5", 16, {}, {0xF800, 0x07E0, 0x001F}, {0x00, 0x00, 0x00, 0xF8}},
        {"24 bits", 24, {}, {}, {0, 0, 0, 0x00, 0x00, 0xFF}},
        {"32 bits", 32, {}, {}, {0, 0, 0, 0, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        DibDc d(8, 2, c.bpp, c.colours, c.masks);
        ASSERT_NE(d.bitmap, nullptr) << c.what;
        ASSERT_TRUE(Fill(d.dc, {1, 0, 2, 1}, RGB(255, 0, 0))) << c.what;
        EXPECT_EQ(std::vector<BYTE>(d.Row(0), d.Row(0) + c.top.size()), c.top) << c.what;
        // Compares the whole stride, padding included, and so relies on a new section starting out
        // zeroed. A fill that landed on the wrong row of the bottom-up layout would show here.
        for (int i = 0; i < d.stride; ++i) ASSERT_EQ(d.Row(1)[i], 0) << c.what << ": the bottom row stays";
        COLORREF back = GetPixel(d.dc, 1, 0);
        // The 1-bit DIB can answer only a colour from its table. Red is 255 away from black in one
        // channel but from white in two, so it was stored as the black entry and reads back as
        // black.
        EXPECT_EQ(back, c.bpp == 1 ? RGB(0, 0, 0) : RGB(255, 0, 0)) << c.what;
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(d.bitmap, sizeof(ds), &ds), int(sizeof(DIBSECTION))) << c.what;
        EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bpp);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, d.stride);
        EXPECT_EQ(ds.dsBm.bmBits, d.bits);
        EXPECT_EQ(ds.dsBmih.biHeight, 2);
        if (!c.masks.empty()) {
            EXPECT_EQ(ds.dsBitfields[0], 0xF800u);
        }
    }
}

TEST(MemoryDc, ObjectsDescribeThemselvesAndRefuseSmallBuffers) {
    HBITMAP b = CreateBitmap(10, 3, 1, 1, nullptr);
    BITMAP bm{};
    // With no buffer the call answers the size it would need; with one that is too small, as in
    // the 4-byte call below, it answers 0.
    EXPECT_EQ(GetObjectW(b, 0, nullptr), int(sizeof(BITMAP)));
    EXPECT_EQ(GetObjectW(b, sizeof(bm), &bm), int(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 10);
    // Ten pixels at 1 bit fit in 2 bytes. A DIB row of the same width would take 4, so the stride
    // of DibDc does not apply to bitmaps from CreateBitmap.
    EXPECT_EQ(bm.bmWidthBytes, 2);  // device bitmaps: whole 16-bit words
    EXPECT_EQ(bm.bmBits, nullptr);
    EXPECT_EQ(GetObjectW(b, 4, &bm), 0);
    LOGFONTW lf{};
    HFONT f = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    EXPECT_EQ(GetObjectW(f, sizeof(lf), &lf), int(sizeof(LOGFONTW)));
    EXPECT_EQ(lf.lfHeight, -12);
    // A number that no create call returned stands for a bad handle and must give 0, not a crash.
    EXPECT_EQ(GetObjectW(reinterpret_cast<HANDLE>(uintptr_t(0x1234)), sizeof(lf), &lf), 0);
    DeleteObject(f);
    DeleteObject(b);
}

// Each header breaks one rule: a depth of 3 bits, a width of 0, a row size too large to make,
// three colours where 1 bit allows two, run-length data, a header size below BITMAPINFOHEADER, and
// bit fields whose masks are zero.
TEST(MemoryDc, BadDibHeadersMakeNoSection) {
    struct Case {
        const char* what;
        BITMAPINFOHEADER h;
    } cases[] = {
        {"bit count", {sizeof(BITMAPINFOHEADER), 4, 4, 1, 3, BI_RGB, 0, 0, 0, 0, 0}},
        {"width", {sizeof(BITMAPINFOHEADER), 0, 4, 1, 8, BI_RGB, 0, 0, 0, 0, 0}},
        {"huge", {sizeof(BITMAPINFOHEADER), 0x7FFFFFFF, 4, 1, 8, BI_RGB, 0, 0, 0, 0, 0}},
        {"colours", {sizeof(BITMAPINFOHEADER), 4, 4, 1, 1, BI_RGB, 0, 0, 0, 3, 0}},
        {"compressed", {sizeof(BITMAPINFOHEADER), 4, 4, 1, 8, BI_RLE8, 0, 0, 0, 0, 0}},
        {"header", {12, 4, 4, 1, 8, BI_RGB, 0, 0, 0, 0, 0}},
        {"empty masks", {sizeof(BITMAPINFOHEADER), 4, 4, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The zeroed space behind the header keeps any read of a colour table or masks inside the
        // buffer. It also supplies the three zero masks of the last case.
        std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 1024, 0);
        std::memcpy(info.data(), &c.h, sizeof(c.h));
        // Starts as a non-null value so that the check below proves the failing call cleared the
        // pointer, not merely left it alone.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0),
                  nullptr)
            << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
}

TEST(MemoryDc, ShapesLinesAndTextLandOnTheBitmap) {
    DibDc d(40, 30, 32);
    Fill(d.dc, {0, 0, 40, 30}, RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    SelectObject(d.dc, pen);
    SelectObject(d.dc, brush);
    // Right and bottom are exclusive here too: the figure covers x 2 to 11 and y 2 to 9, so (11,
    // 9) is its last outline pixel and (12, 10) is still white.
    ASSERT_TRUE(Rectangle(d.dc, 2, 2, 12, 10));
    EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(255, 0, 0));    // outline
    EXPECT_EQ(GetPixel(d.dc, 11, 9), RGB(255, 0, 0));   // last pixel inside
    EXPECT_EQ(GetPixel(d.dc, 6, 6), RGB(0, 0, 255));    // interior
    EXPECT_EQ(GetPixel(d.dc, 12, 10), RGB(255, 255, 255));
    MoveToEx(d.dc, 0, 20, nullptr);
    ASSERT_TRUE(LineTo(d.dc, 10, 20));
    EXPECT_EQ(GetPixel(d.dc, 0, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 9, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 10, 20), RGB(255, 255, 255));  // the end pixel is not drawn
    // An XOR pen drawn twice leaves nothing.
    SetROP2(d.dc, R2_XORPEN);
    MoveToEx(d.dc, 0, 25, nullptr);
    LineTo(d.dc, 20, 25);
    // White XOR the red pen clears the red channel and keeps the others, giving (0, 255, 255). The
    // same XOR again brings white back.
    EXPECT_EQ(GetPixel(d.dc, 5, 25), RGB(0, 255, 255));
    // The first LineTo left the current position at (20, 25), so it has to be set back for the
    // second line to cover the same pixels.
    MoveToEx(d.dc, 0, 25, nullptr);
    LineTo(d.dc, 20, 25);
    EXPECT_EQ(GetPixel(d.dc, 5, 25), RGB(255, 255, 255));
    SetROP2(d.dc, R2_COPYPEN);

    // Text: ink in the text colour inside the extent, nothing outside.
    SetTextColor(d.dc, RGB(0, 128, 0));
    SetBkMode(d.dc, TRANSPARENT);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(d.dc, u"Hi", 2, &size));
    // Wipes the shapes drawn above, so that in the scan below a pixel is either text ink or white.
    Fill(d.dc, {0, 0, 40, 30}, RGB(255, 255, 255));
    ASSERT_TRUE(TextOutW(d.dc, 4, 4, u"Hi", 2));
    int ink = 0, outside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            COLORREF c = GetPixel(d.dc, x, y);
            bool in = x >= 4 && x < 4 + size.cx && y >= 4 && y < 4 + size.cy;
            // Any third colour fails, so this also pins down that glyph edges are not blended with
            // the background.
            if (c == RGB(0, 128, 0)) (in ? ink : outside)++;
            else EXPECT_EQ(c, RGB(255, 255, 255));
        }
    EXPECT_GT(ink, 10);
    EXPECT_EQ(outside, 0);
    DeleteObject(pen);
    DeleteObject(brush);
}

// Between a colour and a monochrome DC, SRCCOPY converts by the text and background colours of the
// colour DC, whichever side it is on. The test goes one way, changes those colours, and copies the
// result back.
TEST(MemoryDc, BlitsFollowTheMonochromeColourRules) {
    DibDc colour(4, 1, 32);
    HDC mono = CreateCompatibleDC(nullptr);
    HBITMAP mbits = CreateBitmap(4, 1, 1, 1, nullptr);
    SelectObject(mono, mbits);
    // Colour to monochrome: the source DC's background colour is white.
    Fill(colour.dc, {0, 0, 4, 1}, RGB(10, 20, 30));
    Fill(colour.dc, {1, 0, 2, 1}, RGB(200, 0, 0));
    // Pixels equal to this colour become 1 and others 0, so the row 10,20,30 / red / 10,20,30 /
    // 10,20,30 turns into the bits 1 0 1 1.
    SetBkColor(colour.dc, RGB(10, 20, 30));
    ASSERT_TRUE(BitBlt(mono, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(mono, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mono, 1, 0), RGB(0, 0, 0));
    // Monochrome to colour: 0 takes the target's text colour, 1 its background.
    SetTextColor(colour.dc, RGB(1, 2, 3));
    SetBkColor(colour.dc, RGB(4, 5, 6));
    // The bits 1 0 1 1 now pick between the two new colours, so pixel 0 gets the background (4, 5,
    // 6) and pixel 1 the text colour (1, 2, 3).
    ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 4, 1, mono, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(colour.dc, 0, 0), RGB(4, 5, 6));
    EXPECT_EQ(GetPixel(colour.dc, 1, 0), RGB(1, 2, 3));
    DeleteDC(mono);
    DeleteObject(mbits);
}

TEST(MemoryDc, BlitRopsMixSourcePatternAndDestination) {
    DibDc src(8, 1, 32), dst0(8, 1, 32);
    // Gives the eight pixels different colours, for example (30, 225, 7) at x = 1, so that a
    // shifted or repeated source pixel shows up.
    for (int x = 0; x < 8; ++x) SetPixel(src.dc, x, 0, RGB(x * 30, 255 - x * 30, x * 7));
    struct Case {
        DWORD rop;
        COLORREF dst, pattern;
        // Works out the result on whole COLORREF values. That is enough because these operations
        // act bit by bit, so the channel order does not matter; the 0xFFFFFF mask drops the high
        // byte that ~ would set.
        COLORREF (*expect)(COLORREF s, COLORREF d, COLORREF p);
    } cases[] = {
        {SRCCOPY, RGB(9, 9, 9), 0, [](COLORREF s, COLORREF, COLORREF) { return s; }},
        {SRCAND, RGB(0xF0, 0x0F, 0x55), 0, [](COLORREF s, COLORREF d, COLORREF) { return s & d; }},
        {SRCINVERT, RGB(0xF0, 0x0F, 0x55), 0, [](COLORREF s, COLORREF d, COLORREF) { return (s ^ d) & 0xFFFFFF; }},
        {NOTSRCCOPY, 0, 0, [](COLORREF s, COLORREF, COLORREF) { return ~s & 0xFFFFFF; }},
        {MERGECOPY, 0, RGB(0x0F, 0xF0, 0x3C), [](COLORREF s, COLORREF, COLORREF p) { return s & p; }},
        {0x00E20746, RGB(0x11, 0x22, 0x33), RGB(0xAA, 0x55, 0xFF),  // DSPDxax: where S, P; else D
         [](COLORREF s, COLORREF d, COLORREF p) { return ((s & p) | (~s & d)) & 0xFFFFFF; }},
    };
    for (const Case& c : cases) {
        // The previous case changed these pixels, so the destination is filled again before each
        // operation.
        Fill(dst0.dc, {0, 0, 8, 1}, c.dst);
        HBRUSH b = CreateSolidBrush(c.pattern);
        // The selected brush is the pattern operand of the blit. The old brush is put back
        // afterwards so that this one is not selected when it is deleted.
        HGDIOBJ old = SelectObject(dst0.dc, b);
        ASSERT_TRUE(BitBlt(dst0.dc, 0, 0, 8, 1, src.dc, 0, 0, c.rop));
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(GetPixel(dst0.dc, x, 0), c.expect(GetPixel(src.dc, x, 0), c.dst, c.pattern))
                << std::hex << c.rop << " at " << x;
        SelectObject(dst0.dc, old);
        DeleteObject(b);
    }
    // A blit within one DC reads the bits as they were.
    for (int x = 0; x < 8; ++x) SetPixel(dst0.dc, x, 0, RGB(x, 0, 0));
    // Source and destination overlap by one pixel. Copying in place from left to right would
    // spread pixel 0 over the whole row; the expected result is the old row moved right, x - 1 at
    // x.
    ASSERT_TRUE(BitBlt(dst0.dc, 1, 0, 7, 1, dst0.dc, 0, 0, SRCCOPY));
    for (int x = 1; x < 8; ++x) EXPECT_EQ(GetPixel(dst0.dc, x, 0), RGB(x - 1, 0, 0));
}

TEST(MemoryDc, StretchModesDecideWhatShrinkingKeeps) {
    // A one-pixel black line on white, shrunk to a quarter: the pixel
    // kept for the first four is the third.
    DibDc src(8, 1, 32);
    Fill(src.dc, {0, 0, 8, 1}, RGB(255, 255, 255));
    SetPixel(src.dc, 1, 0, RGB(0, 0, 0));
    struct Case {
        int mode;
        COLORREF first;
    } cases[] = {
        {BLACKONWHITE, RGB(0, 0, 0)},
        {COLORONCOLOR, RGB(255, 255, 255)},
        {HALFTONE, RGB(191, 191, 191)},
    };
    for (const Case& c : cases) {
        DibDc dst(2, 1, 32);
        SetStretchBltMode(dst.dc, c.mode);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 8, 1, SRCCOPY));
        EXPECT_EQ(GetPixel(dst.dc, 0, 0), c.first) << "mode " << c.mode;
        EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(255, 255, 255)) << "mode " << c.mode;
    }
    // A negative width mirrors: from the right-most pixel (7) leftwards.
    DibDc wide(8, 1, 32);
    // Blue occurs nowhere in the source, so a target pixel the mirrored blit missed would stand
    // out.
    Fill(wide.dc, {0, 0, 8, 1}, RGB(0, 0, 255));
    // Starting at 7 with width -8 covers x 7 down to 0, so source pixel 0 lands on 7 and the black
    // pixel 1 on 6.
    ASSERT_TRUE(StretchBlt(wide.dc, 7, 0, -8, 1, src.dc, 0, 0, 8, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(wide.dc, 6, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(wide.dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(wide.dc, 7, 0), RGB(255, 255, 255));
}

TEST(MemoryDc, MaskBltPicksForegroundWhereTheMaskIsSet) {
    DibDc src(4, 1, 32), dst(4, 1, 32);
    Fill(src.dc, {0, 0, 4, 1}, RGB(1, 1, 1));
    Fill(dst.dc, {0, 0, 4, 1}, RGB(9, 9, 9));
    // The leftmost pixel is the highest bit. The second byte is there because rows given to
    // CreateBitmap are padded to 16 bits.
    BYTE maskBits[2] = {0xA0, 0};  // 1 0 1 0
    HBITMAP mask = CreateBitmap(4, 1, 1, 1, maskBits);
    // Where the mask is 1 the first operation copies the source; where it is 0 the second leaves
    // the destination as it was, hence the alternating 1s and 9s.
    ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
    COLORREF expect[4] = {RGB(1, 1, 1), RGB(9, 9, 9), RGB(1, 1, 1), RGB(9, 9, 9)};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dst.dc, x, 0), expect[x]) << x;
    // An 8-bit bitmap cannot serve as a mask, and the call must refuse it.
    HBITMAP colourMask = CreateBitmap(4, 1, 1, 8, nullptr);
    EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, colourMask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
    DeleteObject(mask);
    DeleteObject(colourMask);
}

TEST(MemoryDc, DibBitsGoInAndComeBackOut) {
    // A 3 x 2 24-bit DIB, bottom-up: rows padded to 12 bytes.
    BITMAPINFO bmi{{sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
    const BYTE in[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    // Serves as a 32-bit reference for CreateCompatibleBitmap. A fresh memory DC holds a
    // monochrome bitmap and would give a 1-bit one.
    DibDc screen(1, 1, 32);
    HBITMAP b = CreateCompatibleBitmap(screen.dc, 3, 2);
    BITMAP bm{};
    GetObjectW(b, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(SetDIBits(screen.dc, b, 0, 2, in, &bmi, DIB_RGB_COLORS), 2);
    BYTE out[24] = {};
    EXPECT_EQ(GetDIBits(screen.dc, b, 0, 2, out, &bmi, DIB_RGB_COLORS), 2);
    // The round trip passes through 32 bits per pixel without loss. The padding bytes are compared
    // as well, and they are zero on both sides.
    EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);
    // The bottom scan line comes first: blue 1, green 2, red 3 is the lower-left pixel.
    HDC mem = CreateCompatibleDC(screen.dc);
    SelectObject(mem, b);
    EXPECT_EQ(GetPixel(mem, 0, 1), RGB(3, 2, 1));
    // The description alone, then a 1-bit copy with its table.
    BITMAPINFO query{{sizeof(BITMAPINFOHEADER), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}};
    // No bits and a bit count of 0 ask just for the description. The image size it reports is 3
    // pixels * 4 bytes * 2 rows = 24.
    EXPECT_EQ(GetDIBits(screen.dc, b, 0, 0, nullptr, &query, DIB_RGB_COLORS), 1);
    EXPECT_EQ(query.bmiHeader.biWidth, 3);
    EXPECT_EQ(query.bmiHeader.biBitCount, 32);
    EXPECT_EQ(query.bmiHeader.biSizeImage, 24u);
    // BITMAPINFO itself has room for one colour, and a 1-bit DIB needs two. GetDIBits writes the
    // table here, so the space must follow the header directly.
    struct {
        BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 3, 2, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
        RGBQUAD table[2];
    } one;
    SetPixel(mem, 0, 0, RGB(255, 255, 255));
    SetPixel(mem, 1, 0, RGB(0, 0, 0));
    BYTE rows[8] = {};
    EXPECT_EQ(GetDIBits(screen.dc, b, 0, 2, rows, reinterpret_cast<BITMAPINFO*>(&one), DIB_RGB_COLORS), 2);
    EXPECT_EQ(one.table[1].rgbRed, 255);
    // Rows are 4 bytes long, so the top row starts at byte 4. The mask looks at the first two
    // pixels, white then black, which are the bits 1 0.
    EXPECT_EQ(rows[4] & 0xC0, 0x80);  // the top row is the second scan line
    DeleteDC(mem);
    DeleteObject(b);
}

TEST(MemoryDc, DibsDrawnToTheDeviceAnswerTheirScanLines) {
    DibDc d(4, 4, 32);
    // A 4 x 4 8-bit DIB whose value is its row from the bottom.
    struct {
        BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 4, 4, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
        RGBQUAD c[4] = {{0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 30, 0}, {0, 0, 40, 0}};
    } info;
    const BYTE rows[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    EXPECT_EQ(StretchDIBits(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, rows, bmi, DIB_RGB_COLORS, SRCCOPY), 4);
    // Device row y shows DIB row 3 - y, whose red is 10 * (3 - y + 1): 40 at the top, 10 at the
    // bottom.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(GetPixel(d.dc, 0, y), RGB(40 - 10 * y, 0, 0));
    // Part of the DIB drawn still answers all its scan lines.
    EXPECT_EQ(StretchDIBits(d.dc, 0, 0, 4, 4, 0, 0, 4, 2, rows, bmi, DIB_RGB_COLORS, SRCCOPY), 4);
    EXPECT_EQ(GetPixel(d.dc, 0, 0), RGB(20, 0, 0));
    // Only scan lines 2 and 3 supplied: they land on the top two rows.
    Fill(d.dc, {0, 0, 4, 4}, RGB(0, 0, 0));
    EXPECT_EQ(SetDIBitsToDevice(d.dc, 0, 0, 4, 4, 0, 0, 2, 2, rows + 8, bmi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetPixel(d.dc, 0, 0), RGB(40, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 0, 1), RGB(30, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 0, 2), RGB(0, 0, 0));
}

// An injected failure draws nothing and answers 0; the calls before and
// after it draw as usual.
TEST(MemoryDc, AnInjectedStretchFailureDrawsNothing) {
    DibDc d(4, 4, 32);
    struct {
        BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 4, 4, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
        RGBQUAD c[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } info;
    const BYTE rows[16] = {};  // black everywhere
    auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    Fill(d.dc, {0, 0, 4, 4}, RGB(255, 255, 255));
    // The count picks the second call from here on. The three calls below draw one column each, so
    // the failed one can be told apart by its column staying white.
    plat::faults::Arm(plat::faults::Kind::StretchDIBits, 2);
    EXPECT_EQ(StretchDIBits(d.dc, 0, 0, 1, 4, 0, 0, 1, 4, rows, bmi, DIB_RGB_COLORS, SRCCOPY), 4);
    EXPECT_EQ(StretchDIBits(d.dc, 1, 0, 1, 4, 1, 0, 1, 4, rows, bmi, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(d.dc, 2, 0, 1, 4, 2, 0, 1, 4, rows, bmi, DIB_RGB_COLORS, SRCCOPY), 4);
    // Faults outlive this test's objects, so they must be cleared before it ends. The checks in
    // between are EXPECTs, which let a failing run still get here.
    plat::faults::DisarmAll();
    EXPECT_EQ(GetPixel(d.dc, 0, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 1, 1), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(d.dc, 2, 1), RGB(0, 0, 0));
    EXPECT_STREQ(plat::faults::Name(plat::faults::Kind::StretchDIBits), "stretch_dibits");
}

TEST(MemoryDc, StretchedDibsReadTheirRowsInEitherOrderFromAnyAddress) {
    // Aligned bits are read where they lie, others through a copy; rows
    // bottom-up or top-down, drawn upright and mirrored, all alike.
    struct Case {
        LONG height;   // 4: bottom-up, -4: top-down
        size_t offset;  // from a 4-byte boundary
        bool mirror;
    };
    const Case cases[] = {{4, 0, false}, {-4, 0, false}, {4, 1, false}, {-4, 2, false}, {4, 0, true}, {-4, 0, true}};
    for (const Case& c : cases) {
        DibDc d(4, 4, 32);
        struct {
            BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 4, 0, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
            RGBQUAD c[4] = {{0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 30, 0}, {0, 0, 40, 0}};
        } info;
        info.h.biHeight = c.height;
        // 16 bytes of pixels plus slack for the offset. The fixed alignment makes the offset alone
        // decide whether the bits lie on a 4-byte boundary.
        alignas(4) BYTE store[20] = {};
        BYTE* bits = store + c.offset;
        for (int i = 0; i < 16; ++i) bits[i] = static_cast<BYTE>(i / 4);  // stored row number
        auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
        // A mirrored drawing starts at the last device row with a negative height, so it covers
        // the same four rows from 3 up to 0.
        const int top = c.mirror ? 3 : 0, height = c.mirror ? -4 : 4;
        EXPECT_EQ(StretchDIBits(d.dc, 0, top, 4, height, 0, 0, 4, 4, bits, bmi, DIB_RGB_COLORS, SRCCOPY), 4);
        for (int y = 0; y < 4; ++y) {
            const int drawn = c.mirror ? 3 - y : y;     // the picture row shown on device row y
            // Turns a picture row into its place in memory. For a bottom-up DIB drawn upright,
            // device row 0 is stored row 3, red 40; mirrored, it is picture row 3, stored row 0,
            // red 10.
            const int stored = c.height > 0 ? 3 - drawn : drawn;
            EXPECT_EQ(GetPixel(d.dc, 0, y), RGB(10 + 10 * stored, 0, 0)) << c.height << " " << c.offset << " " << y;
        }
        for (int i = 0; i < 16; ++i) ASSERT_EQ(bits[i], i / 4);  // the caller's bits untouched
    }
}

TEST(MemoryDc, FramesAndFocusRectangles) {
    DibDc d(6, 6, 32);
    Fill(d.dc, {0, 0, 6, 6}, RGB(255, 255, 255));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{1, 1, 5, 5};
    // The frame is one pixel wide and lies inside the rectangle, on pixels 1 to 4, so (2, 2)
    // within and (5, 5) outside stay white.
    ASSERT_TRUE(FrameRect(d.dc, &r, red));
    EXPECT_EQ(GetPixel(d.dc, 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 4, 4), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(d.dc, 5, 5), RGB(255, 255, 255));
    Fill(d.dc, {0, 0, 6, 6}, RGB(255, 255, 255));
    ASSERT_TRUE(DrawFocusRect(d.dc, &r));
    int dark = 0;
    // Counts dark pixels along the top edge instead of naming them, so the test does not depend on
    // which pixel the dotted pattern starts with.
    for (int x = 1; x < 5; ++x) dark += GetPixel(d.dc, x, 1) == RGB(0, 0, 0);
    EXPECT_EQ(dark, 2);  // every other pixel
    EXPECT_EQ(GetPixel(d.dc, 2, 2), RGB(255, 255, 255));
    // The focus rectangle is drawn with XOR, so a second call with the same rectangle must restore
    // the whole bitmap.
    ASSERT_TRUE(DrawFocusRect(d.dc, &r));
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y) EXPECT_EQ(GetPixel(d.dc, x, y), RGB(255, 255, 255));
    DeleteObject(red);
}

TEST(MemoryDc, HatchesKeepTheirGapsInTransparentMode) {
    DibDc d(8, 8, 32);
    Fill(d.dc, {0, 0, 8, 8}, RGB(0, 255, 0));
    HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, RGB(255, 0, 0));
    SetBkMode(d.dc, TRANSPARENT);
    RECT all{0, 0, 8, 8};
    FillRect(d.dc, &all, hatch);
    int red = 0, green = 0;
    // Walks down one column through a full 8-pixel period of the hatch: one row is the line, and
    // the seven gaps must still show the green below.
    for (int y = 0; y < 8; ++y) (GetPixel(d.dc, 0, y) == RGB(255, 0, 0) ? red : green)++;
    EXPECT_EQ(red, 1);
    EXPECT_EQ(green, 7);
    SetBkMode(d.dc, OPAQUE);
    SetBkColor(d.dc, RGB(0, 0, 255));
    FillRect(d.dc, &all, hatch);
    // In opaque mode the gaps take the background colour. With one line in eight rows, at least
    // one of the first two rows is a gap, whichever row the line falls on.
    EXPECT_EQ(GetPixel(d.dc, 0, 0) == RGB(0, 0, 255) || GetPixel(d.dc, 0, 1) == RGB(0, 0, 255), true);
    DeleteObject(hatch);
}

TEST(MemoryDc, ABitmapLivesInOneDcAtATime) {
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetObjectType(a), DWORD(OBJ_MEMDC));
    HBITMAP bm = CreateBitmap(2, 2, 1, 1, nullptr);
    HGDIOBJ first = SelectObject(a, bm);
    ASSERT_NE(first, nullptr);  // the default one-pixel bitmap
    // The refused selection answers null, and the bitmap stays where it was, in the first DC.
    EXPECT_EQ(SelectObject(b, bm), nullptr);
    EXPECT_EQ(GetCurrentObject(a, OBJ_BITMAP), bm);
    // Selecting the default bitmap back in is what frees this one for another DC.
    EXPECT_EQ(SelectObject(a, first), bm);
    EXPECT_NE(SelectObject(b, bm), nullptr);
    DeleteDC(b);
    EXPECT_NE(SelectObject(a, bm), nullptr);  // free again once its DC is gone
    // Memory DCs have no printer.
    DOCINFOW doc{sizeof(DOCINFOW), u"x", nullptr, nullptr, 0};
    EXPECT_LE(StartDocW(a, &doc), 0);
    EXPECT_EQ(GetDeviceCaps(a, LOGPIXELSX), 96);
    DeleteDC(a);
    DeleteObject(bm);
    // The handle was deleted just above, so a second deletion must report failure.
    EXPECT_FALSE(DeleteDC(a));
}

TEST(RasterDc, DrawsIntoTheCallersPixels) {
    // Five values per row for a DC four pixels wide. The filler value shows which pixels the
    // drawing left alone, the spare column included.
    std::vector<ULONG> pixels(5 * 3, 0xDEADBEEF);
    const LONG stride = 5 * 4;
    HDC dc = plat::gdi::CreateRasterDC(pixels.data(), 4, 3, stride);  // one spare pixel per row
    ASSERT_NE(dc, nullptr);
    RECT r{1, 1, 3, 2};
    HBRUSH b = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    ASSERT_TRUE(FillRect(dc, &r, b));
    // Pixel (x, y) is at y * 5 + x. COLORREF has red in its low byte, memory has blue there, so
    // the colour reads as 0x123456. The mask leaves the fourth byte out of the comparison.
    EXPECT_EQ(pixels[1 * 5 + 1] & 0xFFFFFF, 0x123456u);  // blue in the low byte
    EXPECT_EQ(pixels[1 * 5 + 2] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(pixels[1 * 5 + 3], 0xDEADBEEFu);
    EXPECT_EQ(pixels[4], 0xDEADBEEFu);  // beyond the width
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0x12, 0x34, 0x56));
    HBITMAP bm = CreateBitmap(2, 2, 1, 1, nullptr);
    // This DC is bound to the caller's raster, so another bitmap cannot be selected in its place.
    EXPECT_EQ(SelectObject(dc, bm), nullptr);
    EXPECT_TRUE(DeleteDC(dc));
    // The pixels belong to the caller and keep the drawing after the DC is gone.
    EXPECT_EQ(pixels[1 * 5 + 1] & 0xFFFFFF, 0x123456u);
    // Four pixels of four bytes need a stride of at least 16, so 8 is refused, as are missing
    // pixels below.
    EXPECT_EQ(plat::gdi::CreateRasterDC(pixels.data(), 4, 3, 8), nullptr);
    EXPECT_EQ(plat::gdi::CreateRasterDC(nullptr, 4, 3, 16), nullptr);
    DeleteObject(b);
    DeleteObject(bm);
}

TEST(Palettes, KeepTheirEntriesAndChangeNothing) {
    LOGPALETTE lp{0x300, 1, {{1, 2, 3, 0}}};
    HPALETTE pal = CreatePalette(&lp);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_NE(SelectPalette(dc, pal, FALSE), nullptr);
    // Realizing maps no entries and answers 0, yet the palette still returns the entry it was
    // created with.
    EXPECT_EQ(RealizePalette(dc), 0u);
    PALETTEENTRY e{};
    EXPECT_EQ(GetPaletteEntries(pal, 0, 1, &e), 1u);
    EXPECT_EQ(e.peGreen, 2);
    DeleteDC(dc);
    DeleteObject(pal);
}

}  // namespace
