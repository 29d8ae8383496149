// Bitmaps as applications really send them, printed through the whole road:
// 16- and 32-bit bitmaps with bit fields of every kind print as the memory
// DC draws them, and a run-length coded bitmap prints as the same bitmap
// written plainly. Each bitmap is printed beside a plain 24-bit (or 8-bit)
// twin at the same phase of the dither matrix: their dots must match.
#include <cstdlib>

#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class BitmapPrint : public print_road::PrintRoadTest {};

constexpr int kW = 64, kH = 32;      // source pixels
constexpr int kScale = 2;            // printed twice their size
// Each print covers 128 x 64 dots, so the twin starts 192 dots after its partner ends and the rows
// stand 32 dots apart. Keep kTwin a multiple of the dither matrix's period, or equal pixels would
// fall on different thresholds and the dots would no longer match.
constexpr int kLeft = 160, kTwin = 320, kTop = 160, kStep = 96;  // multiples of 16 dots

using Bytes = std::vector<BYTE>;

// A bitmap info block: header, then colours or masks.
Bytes Info(LONG width, LONG height, WORD bpp, DWORD compression, const std::vector<DWORD>& extra, DWORD sizeImage = 0) {
    Bytes info(sizeof(BITMAPINFOHEADER) + extra.size() * 4);
    BITMAPINFOHEADER h{sizeof h, width, height, 1, bpp, compression, sizeImage, 0, 0, 0, 0};
    // A zero colour count on an 8-bit bitmap means a full table of 256 entries, which would run
    // past the few given here. Masks are not colours, so for 16 and 32 bits the count stays 0.
    if (bpp <= 8) h.biClrUsed = DWORD(extra.size());
    std::memcpy(info.data(), &h, sizeof h);
    if (!extra.empty()) std::memcpy(info.data() + sizeof h, extra.data(), extra.size() * 4);
    return info;
}

struct Masks {
    const char* name;
    WORD bpp;
    DWORD red, green, blue;
};

// Scales 0-255 to the field's full range, rounding to nearest, and moves it into place. Value 128
// with mask 0x7C00: shift 10, max 31, (128 * 31 + 127) / 255 = 16, giving 0x4000. The mask must be
// one unbroken run of bits and not zero, since the loop looks for its lowest set bit.
DWORD ToField(int value, DWORD mask) {
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint64_t max = mask >> shift;
    return DWORD((uint64_t(value) * max + 127) / 255) << shift;
}

// A picture of colours and greys in the masks' fields, bottom-up.
Bytes FieldBits(const Masks& m) {
    // Rows are padded to whole 32-bit words: 128 bytes at 16 bits, 256 at 32.
    const size_t stride = ((size_t(kW) * m.bpp + 31) / 32) * 4;
    Bytes bits(stride * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Red rises across the row, while green and blue also change with y and wrap past 255,
            // so swapped or shifted fields change the picture.
            const int r = (x * 4) & 255, g = (y * 8 + x) & 255, b = ((x + y) * 5) & 255;
            const DWORD v = ToField(r, m.red) | ToField(g, m.green) | ToField(b, m.blue);
            // Copies the low bpp / 8 bytes of v, which relies on little-endian order.
            std::memcpy(bits.data() + size_t(y) * stride + size_t(x) * (m.bpp / 8), &v, m.bpp / 8);
        }
    return bits;
}

// What a memory DC makes of a bitmap: its pixels as a 24-bit bitmap.
Bytes AsMemoryDcDraws(const Bytes& info, const Bytes& bits) {
    // The positive height makes the section bottom-up, the same layout the twin's 24-bit header
    // describes, so the copied bytes serve as its bits unchanged.
    BITMAPINFO out{{sizeof(BITMAPINFOHEADER), kW, kH, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
    void* pixels = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &out, DIB_RGB_COLORS, &pixels, nullptr, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, section);
    EXPECT_EQ(StretchDIBits(memory, 0, 0, kW, kH, 0, 0, kW, kH, bits.data(),
                            reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY),
              kH);
    const size_t stride = ((size_t(kW) * 24 + 31) / 32) * 4;
    // The section owns the pixels, so they are copied out before it is deleted. The DC goes first
    // because a bitmap still selected into one cannot be deleted.
    Bytes copy(static_cast<BYTE*>(pixels), static_cast<BYTE*>(pixels) + stride * kH);
    DeleteDC(memory);
    DeleteObject(section);
    return copy;
}

// An 8-bit picture of four greys and its run-length coding.
const std::vector<DWORD> kGreys = {0xFFFFFF, 0x000000, 0x808080, 0xC0C0C0};
Bytes PlainPicture() {
    Bytes bits(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) bits[size_t(y) * kW + x] = BYTE((x / 8 + y / 8) % 4);
    return bits;
}
Bytes CodedPicture() {
    Bytes coded;
    const Bytes plain = PlainPicture();
    for (int y = 0; y < kH; ++y) {
        // Each tile is 8 pixels wide, so a run of 8 never crosses a change of colour. The pair 0,
        // 0 ends a row and 0, 1 ends the bitmap, 578 bytes in all.
        for (int x = 0; x < kW; x += 8) coded.insert(coded.end(), {8, plain[size_t(y) * kW + x]});
        coded.insert(coded.end(), {0, 0});
    }
    coded.insert(coded.end(), {0, 1});
    return coded;
}

struct Pair {
    std::string name;
    Bytes info, bits, twinInfo, twinBits;
};

TEST_F(BitmapPrint, BitFieldAndCodedBitmapsPrintAsTheirPlainTwins) {
    // The set covers fields narrower than 8 bits, fields wider than 8 bits, unused top bits, and
    // red and blue exchanged.
    const Masks masks[] = {
        {"16 bits 5-5-5", 16, 0x7C00, 0x03E0, 0x001F},
        {"16 bits 5-6-5", 16, 0xF800, 0x07E0, 0x001F},
        {"16 bits 4-4-4", 16, 0x0F00, 0x00F0, 0x000F},
        {"32 bits 8-8-8", 32, 0x00FF0000, 0x0000FF00, 0x000000FF},
        {"32 bits 8-8-8, red low", 32, 0x000000FF, 0x0000FF00, 0x00FF0000},
        {"32 bits 10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF},
        {"32 bits 11-11-10", 32, 0xFFE00000, 0x001FFC00, 0x000003FF},
    };
    std::vector<Pair> pairs;
    const Bytes twin24 = Info(kW, kH, 24, BI_RGB, {});
    for (const Masks& m : masks) {
        Pair p{m.name, Info(kW, kH, m.bpp, BI_BITFIELDS, {m.red, m.green, m.blue}), FieldBits(m), twin24, {}};
        p.twinBits = AsMemoryDcDraws(p.info, p.bits);
        pairs.push_back(std::move(p));
    }
    const Bytes coded = CodedPicture();
    // A compressed bitmap must state its size in bytes in the header. This twin is written
    // directly, without the memory DC.
    pairs.push_back({"RLE8", Info(kW, kH, 8, BI_RLE8, kGreys, DWORD(coded.size())), coded,
                     Info(kW, kH, 8, BI_RGB, kGreys), PlainPicture()});

    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Bitmaps";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        const int y = kTop + int(i) * kStep;
        EXPECT_EQ(StretchDIBits(dc, kLeft, y, kW * kScale, kH * kScale, 0, 0, kW, kH, p.bits.data(),
                                reinterpret_cast<const BITMAPINFO*>(p.info.data()), DIB_RGB_COLORS, SRCCOPY),
                  kH)
            << p.name;
        EXPECT_EQ(StretchDIBits(dc, kLeft + kTwin, y, kW * kScale, kH * kScale, 0, 0, kW, kH, p.twinBits.data(),
                                reinterpret_cast<const BITMAPINFO*>(p.twinInfo.data()), DIB_RGB_COLORS, SRCCOPY),
                  kH)
            << p.name;
    }
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    // The job goes on after EndDoc returns, so its stream is read only once the spooler is idle.
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));

    const std::vector<uint8_t> stream = NewestJobStream();
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
    ASSERT_EQ(checked.sheets.size(), 1u);
    const korv::imaging::Bitmap1& printed = checked.sheets[0].raster;
    if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
        korv::imaging::WritePng(checked.sheets[0].OnPaper(), std::string(dir) + "/bitmaps-printed.png");

    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i].name);
        const uint32_t top = uint32_t(kTop + int(i) * kStep);
        // Two blank areas would match as well, so the ink is counted beside the differences. Of
        // 8192 dots, more than 1024 and fewer than 7168 must be black.
        size_t ink = 0, differ = 0;
        for (uint32_t y = top; y < top + kH * kScale; ++y)
            for (uint32_t x = kLeft; x < uint32_t(kLeft + kW * kScale); ++x) {
                ink += printed.Get(x, y);
                // The twin's dot lies on the same row, kTwin dots to the right.
                differ += printed.Get(x, y) != printed.Get(x + kTwin, y);
            }
        const size_t area = size_t(kW) * kScale * kH * kScale;
        EXPECT_GT(ink, area / 8);  // a picture, neither blank
        EXPECT_LT(ink, area * 7 / 8);  // nor black
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace
