// Pictures of bitmaps and memory DCs: decoded back, every pixel has the
// colour drawn, whatever the bitmap's depth and row order; the file's
// layout is fixed.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "plat/gdi.h"
#include "windows.h"

namespace {

// A decoded picture, top row first, with three bytes a pixel in the order red, green, blue and no
// padding between rows.
struct Decoded {
    int width = 0, height = 0;
    std::vector<BYTE> rgb;
    // The caller must keep x and y inside the picture, since nothing is checked here.
    COLORREF At(int x, int y) const {
        const BYTE* p = &rgb[(size_t(y) * width + x) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

// Reads the file through libpng's simplified interface, independently of the encoder under test;
// false means that libpng rejected the data.
bool Decode(const std::vector<BYTE>& png, Decoded& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // The format is chosen after the header is read and before the pixels are, so libpng converts
    // whatever is stored to 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width), out.height = int(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// Makes a DIB section with the given depth and colour table. A negative h gives top-down rows, and
// colours may hold at most the 256 entries that info has room for.
HBITMAP Dib(int w, int h, int bpp, const std::vector<RGBQUAD>& colours, void** bits = nullptr) {
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, WORD(bpp), BI_RGB, 0, 0, 0, DWORD(colours.size()), 0};
    if (!colours.empty()) std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), colours.data(), colours.size() * 4);
    void* p = nullptr;
    // The call needs somewhere to return the pixel address, so a local pointer stands in when the
    // caller passes none.
    return CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, bits ? bits : &p, nullptr, 0);
}

void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Draws the same asymmetric marks at each depth, so a flipped or mirrored picture fails at the
// corners.
TEST(Picture, EveryDepthAndRowOrderDecodesToTheColoursDrawn) {
    const std::vector<RGBQUAD> blackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Blue, green, red, reserved.
    const std::vector<RGBQUAD> fourColours = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}};
    const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), grey = RGB(128, 128, 128);
    // Grey 128 is 128 away from black but 127 from white in each channel, hence white in the
    // palette cases. With five bits it becomes level 16 of 31, and 16 * 255 / 31 gives 131.
    struct Case {
        int bpp, height;  // a negative height: top-down rows
        std::vector<RGBQUAD> colours;
        COLORREF red, blue, grey;  // as the bitmap keeps them
    } cases[] = {
        {1, 3, blackWhite, 0, 0, 0xFFFFFF},
        {1, -3, blackWhite, 0, 0, 0xFFFFFF},
        {4, 3, fourColours, red, blue, 0xFFFFFF},  // grey: white is the nearest entry
        {8, -3, fourColours, red, blue, 0xFFFFFF},
        {16, 3, {}, red, blue, RGB(131, 131, 131)},  // five bits a channel
        {24, 3, {}, red, blue, grey},
        {32, -3, {}, red, blue, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits, height " << c.height);
        HBITMAP bitmap = Dib(6, c.height, c.bpp, c.colours);
        ASSERT_NE(bitmap, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        // Paints all pixels first, so those without a mark have a known colour.
        Fill(dc, {0, 0, 6, 3}, RGB(255, 255, 255));
        // The right and bottom edges are excluded, so columns 1 and 2 of rows 0 and 1 turn red.
        Fill(dc, {1, 0, 3, 2}, red);    // top rows, left
        SetPixel(dc, 5, 2, blue);       // bottom-right corner
        SetPixel(dc, 0, 2, grey);       // bottom-left corner
        // The picture must be the same whether asked for by the DC or by the bitmap selected into
        // it.
        for (HGDIOBJ h : {HGDIOBJ(dc), HGDIOBJ(bitmap)}) {
            Decoded d;
            ASSERT_TRUE(Decode(plat::gdi::EncodePng(h), d));
            ASSERT_EQ(d.width, 6);
            ASSERT_EQ(d.height, 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 6; ++x) {
                    COLORREF want = 0xFFFFFF;
                    if (x >= 1 && x < 3 && y < 2) want = c.red;
                    if (x == 5 && y == 2) want = c.blue;
                    if (x == 0 && y == 2) want = c.grey;
                    EXPECT_EQ(d.At(x, y), want) << "pixel " << x << "," << y;
                }
        }
        // The DC goes first, because a bitmap still selected into a DC cannot be deleted.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

TEST(Picture, MonochromeBitmapsAndCallerRastersKeepTheirPixels) {
    // A device bitmap of 1 bit: 0 black, 1 white, whichever DC holds it.
    const BYTE rows[2 * 2] = {0xA0, 0x00, 0x5F, 0xFF};  // 1010...., 0101....
    // Rows are padded to 16 bits, so four pixels take two bytes; the low half of 0x5F and the 0xFF
    // lie beyond the width and must not show.
    HBITMAP mono = CreateBitmap(4, 2, 1, 1, rows);
    Decoded d;
    ASSERT_TRUE(Decode(plat::gdi::EncodePng(mono), d));
    const COLORREF w = 0xFFFFFF;
    const COLORREF monoWant[2][4] = {{w, 0, w, 0}, {0, w, 0, w}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At(x, y), monoWant[y][x]) << x << "," << y;
    DeleteObject(mono);

    // A window's raster: blue in the low byte, top row first, rows padded.
    std::vector<DWORD> raster = {0x00FF0000, 0x0000FF00, 0xDEAD, 0x000000FF, 0x00102030, 0xDEAD};
    // Rows are 12 bytes apart while two pixels take 8, so each 0xDEAD is padding that must be
    // skipped.
    HDC dc = plat::gdi::CreateRasterDC(raster.data(), 2, 2, 12);
    ASSERT_TRUE(Decode(plat::gdi::EncodePng(dc), d));
    ASSERT_EQ(d.width, 2);
    EXPECT_EQ(d.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(d.At(1, 0), RGB(0, 255, 0));
    EXPECT_EQ(d.At(0, 1), RGB(0, 0, 255));
    // The raster keeps red in the high colour byte and COLORREF in the low one, so 0x00102030 has
    // to come back as 0x302010.
    EXPECT_EQ(d.At(1, 1), RGB(0x10, 0x20, 0x30));
    DeleteDC(dc);
}

// The fixed layout: signature, IHDR of 8-bit RGB, then image data only, so
// nothing that changes between runs (time, text) ever enters the file.
TEST(Picture, SamePixelsGiveTheSameBytesInAFixedLayout) {
    std::vector<DWORD> raster = {0x00FFFFFF, 0x00000000, 0x00000000};
    HDC dc = plat::gdi::CreateRasterDC(raster.data(), 3, 1, 12);
    std::vector<BYTE> png = plat::gdi::EncodePng(dc);
    // Encoding the unchanged raster twice has to give identical bytes.
    EXPECT_EQ(plat::gdi::EncodePng(dc), png);
    DeleteDC(dc);
    const BYTE head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',   // signature
                         0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 3,   // width 3
                         0, 0, 0, 1, 8, 2, 0, 0, 0,                     // height 1, 8-bit RGB
                         0x94, 0x82, 0x83, 0xE3};                       // CRC
    // Ensures that there are enough bytes for the range copied on the next line.
    ASSERT_GT(png.size(), sizeof(head));
    EXPECT_EQ(std::vector<BYTE>(png.begin(), png.begin() + sizeof(head)), std::vector<BYTE>(std::begin(head), std::end(head)));
    std::vector<std::string> chunks;
    // Walks the chunks from behind the 8-byte signature. Each takes 4 bytes of length, 4 of type,
    // the data and 4 of CRC, so IHDR with 13 data bytes leads from 8 to 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        // Chunk lengths are stored with the high byte first.
        size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(Picture, OtherHandlesAndUnwritableFilesFailLeavingNothing) {
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    HBITMAP gone = CreateBitmap(2, 2, 1, 1, nullptr);
    DeleteObject(gone);
    // Covers no handle, a live handle of the wrong kind, and a bitmap that has already been
    // deleted.
    for (HGDIOBJ h : {HGDIOBJ(nullptr), HGDIOBJ(pen), HGDIOBJ(gone)}) {
        SetLastError(0);
        EXPECT_TRUE(plat::gdi::EncodePng(h).empty());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    DeleteObject(pen);

    HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, nullptr);
    // The process id keeps test processes running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("korv_picture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "p.png").string();
    ASSERT_TRUE(plat::gdi::WritePng(bitmap, path));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<BYTE> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, plat::gdi::EncodePng(bitmap));

    // The directory in between is never created, so the file cannot be opened for writing.
    std::string nowhere = (dir / "missing" / "p.png").string();
    SetLastError(0);
    EXPECT_FALSE(plat::gdi::WritePng(bitmap, nowhere));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    DeleteObject(bitmap);
    std::filesystem::remove_all(dir);
}

}  // namespace
