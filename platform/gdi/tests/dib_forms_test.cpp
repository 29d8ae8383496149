// Bitmaps with the old 12-byte header and run-length coded bitmaps: the
// coded rows expand as written, a bad run ends the decoding at what was
// valid, and every road that takes a DIB (StretchDIBits, SetDIBitsToDevice,
// CreateDIBitmap, DIB pattern brushes, metafile records) draws them as the
// same bitmap written plainly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dib_plain.h"
#include "windows.h"
#include "wmf_writer.h"

namespace {

using Bytes = std::vector<BYTE>;

// The expanded rows of a coded bitmap, bottom row first, one value a pixel;
// the buffer is framed by guard bytes that must stay.
std::vector<std::string> Expand(const Bytes& coded, UINT bpp, LONG width, LONG height, size_t* read = nullptr) {
    const size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
    Bytes out(stride * size_t(height) + 16, 0xEE);
    std::fill(out.begin() + 8, out.end() - 8, 0);
    // The coded bytes in a buffer of their own size, so a read past them is
    // caught by the sanitizer.
    std::vector<BYTE> exact(coded);
    const size_t n = gdi::ExpandRle(exact.data(), exact.size(), bpp, width, height, stride, out.data() + 8);
    if (read) *read = n;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 0xEE);
        EXPECT_EQ(out[out.size() - 1 - i], 0xEE);
    }
    std::vector<std::string> rows;
    for (LONG y = 0; y < height; ++y) {
        std::string row;
        for (LONG x = 0; x < width; ++x) {
            const BYTE* r = out.data() + 8 + size_t(y) * stride;
            const int v = bpp == 8 ? r[x] : (x & 1 ? r[x / 2] & 15 : r[x / 2] >> 4);
            row += char(v < 10 ? '0' + v : 'a' + v - 10);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(RunLengthRows, CodedRowsExpandAsWritten) {
    struct Case {
        const char* name;
        UINT bpp;
        Bytes coded;
        std::vector<std::string> rows;  // bottom row first
    } cases[] = {
        {"runs and end of line", 8, {3, 1, 1, 2, 0, 0, 4, 5, 0, 1}, {"1112", "5555", "0000"}},
        {"end of bitmap stops", 8, {4, 7, 0, 1, 4, 9}, {"7777", "0000"}},
        {"delta right and up", 8, {1, 3, 0, 2, 2, 1, 1, 4, 0, 1}, {"3000", "0004"}},
        {"absolute run padded to a word", 8, {0, 3, 6, 7, 8, 0, 1, 9, 0, 1}, {"6789", "0000"}},
        {"absolute run, even", 8, {0, 4, 1, 2, 3, 4, 0, 1}, {"1234"}},
        {"RLE4 runs alternate the two colours", 4, {5, 0x12, 0, 0, 2, 0x33, 0, 1}, {"12121", "33000"}},
        {"RLE4 absolute run of nibbles, padded", 4, {0, 3, 0xAB, 0xC0, 2, 0x55, 0, 1}, {"abc55"}},
        {"no end of bitmap: the data's end ends it", 8, {2, 4}, {"44", "00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Expand(c.coded, c.bpp, LONG(c.rows[0].size()), LONG(c.rows.size())), c.rows);
    }
}

// A run that leaves its row or the bitmap, or data cut short, ends the
// decoding: what came before stays, nothing is written outside the rows.
TEST(RunLengthRows, BadRunsStopAtWhatIsValid) {
    struct Case {
        const char* name;
        Bytes coded;
        std::vector<std::string> rows;
    } cases[] = {
        {"run past the row's end", {2, 1, 5, 2, 0, 0, 3, 3}, {"1122", "0000"}},
        {"absolute run past the row's end", {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 1, 9}, {"1234", "0000"}},
        {"delta past the right edge", {1, 1, 0, 2, 9, 0, 1, 2}, {"1000", "0000"}},
        {"delta past the top", {1, 1, 0, 2, 0, 5, 1, 2}, {"1000", "0000"}},
        {"rows past the top", {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}, {"1111", "2222"}},
        {"absolute run cut short", {1, 1, 0, 5, 7, 8}, {"1780", "0000"}},
        {"delta cut short", {1, 1, 0, 2, 1}, {"1000", "0000"}},
        {"a lone byte", {4}, {"0000", "0000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t read = 0;
        EXPECT_EQ(Expand(c.coded, 8, LONG(c.rows[0].size()), LONG(c.rows.size()), &read), c.rows);
        EXPECT_LE(read, c.coded.size());
    }
}

// ---- The roads --------------------------------------------------------------

// A memory DC over a 32-bit DIB section, white.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    DWORD* pixels = nullptr;
    int width, height;
    Canvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        pixels = static_cast<DWORD*>(p);
        std::memset(pixels, 0xFF, size_t(w) * size_t(h) * 4);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    std::vector<DWORD> Pixels() const { return std::vector<DWORD>(pixels, pixels + size_t(width) * height); }
};

// A 6 x 4 picture of four colours, as a plain 8-bit DIB, an RLE8 DIB, an
// RLE4 DIB and old-header DIBs of 1, 4, 8 and 24 bits.
constexpr int kW = 6, kH = 4;
const BYTE kPicture[kH][kW] = {{0, 1, 1, 2, 2, 3}, {3, 3, 3, 3, 0, 0}, {1, 2, 1, 2, 1, 2}, {0, 0, 0, 0, 0, 3}};  // top row first
const RGBQUAD kColours[4] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 200, 0}, {40, 160, 80, 0}};

Bytes InfoDib(DWORD compression, WORD bpp, const Bytes& bits, int colours) {
    BITMAPINFOHEADER h{sizeof h, kW, kH, 1, bpp, compression, DWORD(bits.size()), 0, 0, DWORD(colours), 0};
    Bytes dib(sizeof h + size_t(colours) * 4);
    std::memcpy(dib.data(), &h, sizeof h);
    for (int i = 0; i < colours; ++i) std::memcpy(dib.data() + sizeof h + i * 4, &kColours[i % 4], 4);
    dib.insert(dib.end(), bits.begin(), bits.end());
    return dib;
}

Bytes PlainDib8() {
    Bytes bits;
    for (int y = kH - 1; y >= 0; --y) {
        for (int x = 0; x < kW; ++x) bits.push_back(kPicture[y][x]);
        bits.insert(bits.end(), {0, 0});  // rows of 8 bytes
    }
    return InfoDib(BI_RGB, 8, bits, 4);
}

Bytes Rle8Dib() {
    // Bottom row first: absolute, runs, a delta over the white, runs.
    const Bytes bits = {5, 0, 1, 3, 0, 0,                             // 000003
                        0, 6, 1, 2, 1, 2, 1, 2, 0, 0,                 // 121212
                        4, 3, 0, 2, 2, 0, 0, 0,                       // 3333 then a delta over two white pixels
                        1, 0, 2, 1, 2, 2, 1, 3, 0, 0, 0, 1};           // 011223
    return InfoDib(BI_RLE8, 8, bits, 4);
}

Bytes Rle4Dib() {
    const Bytes bits = {5, 0x00, 1, 0x33, 0, 0,  // 000003
                        6, 0x12, 0, 0,           // 121212
                        4, 0x33, 2, 0x00, 0, 0,  // 333300
                        0, 6, 0x01, 0x12, 0x23, 0, 0, 0, 0, 1};  // 011223, absolute, padded
    return InfoDib(BI_RLE4, 4, bits, 4);
}

Bytes CoreDib(WORD bpp) {
    BITMAPCOREHEADER h{sizeof h, kW, kH, 1, bpp};
    Bytes dib(sizeof h);
    std::memcpy(dib.data(), &h, sizeof h);
    if (bpp <= 8)
        for (int i = 0; i < (1 << bpp); ++i) {
            const RGBQUAD& q = kColours[i % 4];
            dib.insert(dib.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
        }
    const size_t stride = ((size_t(kW) * bpp + 31) / 32) * 4;
    for (int y = kH - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < kW; ++x) {
            const BYTE v = kPicture[y][x];
            switch (bpp) {
                case 1: row[x / 8] |= BYTE((v & 1) << (7 - x % 8)); break;  // colours 0 and 1 only, below
                case 4: row[x / 2] |= BYTE(x & 1 ? v : v << 4); break;
                case 8: row[x] = v; break;
                default: row[3 * x] = kColours[v].rgbBlue, row[3 * x + 1] = kColours[v].rgbGreen, row[3 * x + 2] = kColours[v].rgbRed;
            }
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return dib;
}

// The same picture for a 1-bit old header: two colours, so values & 1.
Bytes PlainDib1() {
    Bytes bits;
    for (int y = kH - 1; y >= 0; --y) {
        BYTE b = 0;
        for (int x = 0; x < kW; ++x) b |= BYTE((kPicture[y][x] & 1) << (7 - x));
        bits.insert(bits.end(), {b, 0, 0, 0});
    }
    return InfoDib(BI_RGB, 1, bits, 2);
}

const BITMAPINFO* Info(const Bytes& dib) { return reinterpret_cast<const BITMAPINFO*>(dib.data()); }

size_t HeadBytes(const Bytes& dib) { return gdi::DibHeadBytes(dib.data(), dib.size()); }

// The picture drawn 4 times its size through StretchDIBits.
std::vector<DWORD> Stretched(const Bytes& dib) {
    Canvas c(kW * 4, kH * 4);
    const int lines = StretchDIBits(c.dc, 0, 0, kW * 4, kH * 4, 0, 0, kW, kH, dib.data() + HeadBytes(dib), Info(dib),
                                    DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(lines, kH);
    return c.Pixels();
}

TEST(DibForms, OldHeadersAndCodedRowsStretchAsThePlainBitmap) {
    const std::vector<DWORD> plain8 = Stretched(PlainDib8());
    const std::vector<DWORD> plain1 = Stretched(PlainDib1());
    struct Case {
        const char* name;
        Bytes dib;
        const std::vector<DWORD>& expected;
    } cases[] = {
        {"RLE8", Rle8Dib(), plain8},         {"RLE4", Rle4Dib(), plain8},
        {"old header, 1 bit", CoreDib(1), plain1}, {"old header, 4 bits", CoreDib(4), plain8},
        {"old header, 8 bits", CoreDib(8), plain8}, {"old header, 24 bits", CoreDib(24), plain8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stretched(c.dib), c.expected);
    }
}

TEST(DibForms, EveryRoadTakesThem) {
    const Bytes plain = PlainDib8();
    for (const Bytes& dib : {Rle8Dib(), CoreDib(8)}) {
        const BYTE* bits = dib.data() + HeadBytes(dib);
        // SetDIBitsToDevice.
        Canvas a(kW, kH), b(kW, kH);
        EXPECT_EQ(SetDIBitsToDevice(a.dc, 0, 0, kW, kH, 0, 0, 0, kH, bits, Info(dib), DIB_RGB_COLORS), kH);
        SetDIBitsToDevice(b.dc, 0, 0, kW, kH, 0, 0, 0, kH, plain.data() + HeadBytes(plain), Info(plain), DIB_RGB_COLORS);
        EXPECT_EQ(a.Pixels(), b.Pixels());

        // CreateDIBitmap, a 32-bit bitmap when no DC is given.
        HBITMAP bitmap = CreateDIBitmap(nullptr, reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), CBM_INIT, bits,
                                        Info(dib), DIB_RGB_COLORS);
        ASSERT_NE(bitmap, nullptr);
        Canvas from(kW, kH);
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(from.dc, 0, 0, kW, kH, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(bitmap);
        EXPECT_EQ(from.Pixels(), b.Pixels());

        // A DIB pattern brush (a packed DIB) fills as the plain one does.
        Canvas pa(12, 8), pb(12, 8);
        HBRUSH coded = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
        HBRUSH plainBrush = CreateDIBPatternBrushPt(plain.data(), DIB_RGB_COLORS);
        ASSERT_NE(coded, nullptr);
        RECT r{0, 0, 12, 8};
        FillRect(pa.dc, &r, coded);
        FillRect(pb.dc, &r, plainBrush);
        DeleteObject(coded);
        DeleteObject(plainBrush);
        EXPECT_EQ(pa.Pixels(), pb.Pixels());
    }
}

// A metafile's bitmap records carry old headers and coded rows too; coded
// rows are read no further than their record, whatever their size says.
TEST(DibForms, MetafileRecordsPlayThem) {
    auto record = [](const Bytes& dib) {
        // META_STRETCHDIB: rop, usage, source h, w, y, x, destination h, w, y, x, DIB.
        Words params = {WORD(SRCCOPY & 0xFFFF), WORD(SRCCOPY >> 16), DIB_RGB_COLORS, kH, kW, 0, 0,
                        kH * 2, kW * 2, 0, 0};
        Wmf w;
        w.Rec(META_STRETCHDIB, params + AsWords(dib.data(), dib.size()));
        return w.Bytes();
    };
    auto play = [](const std::vector<BYTE>& bytes) {
        Canvas c(kW * 2, kH * 2);
        HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
        EXPECT_NE(mf, nullptr);
        if (mf) {
            EXPECT_TRUE(PlayMetaFile(c.dc, mf));
            DeleteMetaFile(mf);
        }
        return c.Pixels();
    };
    const std::vector<DWORD> plain = play(record(PlainDib8()));
    Bytes overstated = Rle8Dib();
    const DWORD huge = 0x7FFFFFF0;  // a size far past the record
    std::memcpy(overstated.data() + offsetof(BITMAPINFOHEADER, biSizeImage), &huge, 4);
    Bytes unstated = Rle8Dib();
    std::memset(unstated.data() + offsetof(BITMAPINFOHEADER, biSizeImage), 0, 4);
    for (const Bytes& dib : {Rle8Dib(), Rle4Dib(), CoreDib(4), CoreDib(24), overstated, unstated})
        EXPECT_EQ(play(record(dib)), plain);
}

TEST(DibForms, HeadersThatCannotBeReadDrawNothing) {
    struct Case {
        const char* name;
        Bytes dib;
    } cases[] = {
        {"RLE8 with 4 bits", [] { Bytes d = Rle8Dib(); d[14] = 4; return d; }()},
        {"RLE8 top-down", [] { Bytes d = Rle8Dib(); const LONG h = -kH; std::memcpy(d.data() + 8, &h, 4); return d; }()},
        {"RLE8 of no stated size", [] { Bytes d = Rle8Dib(); std::memset(d.data() + 20, 0, 4); return d; }()},
        {"RLE8 far too large", [] { Bytes d = Rle8Dib(); const LONG w = 0x10000; std::memcpy(d.data() + 4, &w, 4);
                                     const LONG h = 0x10000; std::memcpy(d.data() + 8, &h, 4); return d; }()},
        {"old header, 16 bits", [] { Bytes d = CoreDib(8); d[10] = 16; return d; }()},
        {"old header, 2 planes", [] { Bytes d = CoreDib(8); d[8] = 2; return d; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(kW, kH);
        SetLastError(0);
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, kW, kH, 0, 0, kW, kH, c.dib.data() + HeadBytes(c.dib), Info(c.dib),
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
        for (DWORD p : canvas.Pixels()) ASSERT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
    }
}

}  // namespace
