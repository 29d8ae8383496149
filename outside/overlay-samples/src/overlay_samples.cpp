#include "overlaysamples/overlay_samples.h"

#include <fstream>

namespace korv::overlaysamples {

namespace {

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

bool Ink(int x, int y, int w, int h, int t) {
    if (x < t || y < t || x >= w - t || y >= h - t) return true;
    return x >= (w - t) / 2 && x < (w + t) / 2 && y >= (h - t) / 2 && y < (h + t) / 2;
}

// One metafile record: size in words, function, parameter words.
void Record(Bytes& b, uint16_t function, std::initializer_list<uint16_t> params) {
    Put32(b, uint32_t(3 + params.size()));
    Put16(b, function);
    for (uint16_t p : params) Put16(b, p);
}

}  // namespace

Bytes FramedBitmap(int bitsPerPixel, int width, int height, int thickness, int32_t pelsPerMetre) {
    const int colours = bitsPerPixel == 1 ? 2 : bitsPerPixel == 8 ? 256 : 0;
    const uint32_t stride = uint32_t((width * bitsPerPixel + 31) / 32 * 4);
    const uint32_t offBits = 14 + 40 + uint32_t(colours) * 4;
    Bytes b;
    // BITMAPFILEHEADER
    Put16(b, 0x4D42);
    Put32(b, offBits + stride * uint32_t(height));
    Put32(b, 0);
    Put32(b, offBits);
    // BITMAPINFOHEADER
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(bitsPerPixel));
    Put32(b, 0);  // BI_RGB
    Put32(b, stride * uint32_t(height));
    Put32(b, uint32_t(pelsPerMetre));
    Put32(b, uint32_t(pelsPerMetre));
    Put32(b, 0);  // all colours of the depth
    Put32(b, 0);
    // Colour table: black first, white last; greys between for 8 bits.
    for (int i = 0; i < colours; ++i) {
        const uint8_t v = uint8_t(i * 255 / (colours - 1));
        b.insert(b.end(), {v, v, v, 0});
    }
    for (int row = height - 1; row >= 0; --row) {  // bottom-up
        Bytes line(stride, 0);
        for (int x = 0; x < width; ++x) {
            const bool ink = Ink(x, row, width, height, thickness);
            switch (bitsPerPixel) {
                case 1:
                    if (!ink) line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                    break;
                case 8: line[size_t(x)] = ink ? 0 : 255; break;
                default:
                    for (int c = 0; c < 3; ++c) line[size_t(x) * 3 + size_t(c)] = ink ? 0 : 255;
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

Bytes FramedMetafile(int width, int height, int thickness, int unitsPerInch) {
    Bytes body;
    const uint16_t w = uint16_t(width), h = uint16_t(height), t = uint16_t(thickness);
    Record(body, 0x020B, {0, 0});  // META_SETWINDOWORG (y, x)
    Record(body, 0x020C, {h, w});  // META_SETWINDOWEXT (y, x)
    // A solid black brush and a black pen of width t.
    Record(body, 0x02FC, {0, 0, 0, 0});  // META_CREATEBRUSHINDIRECT: style, colour (2 words), hatch
    Record(body, 0x012D, {0});           // META_SELECTOBJECT
    Record(body, 0x02FA, {0, t, 0, 0, 0});  // META_CREATEPENINDIRECT: style, width (x, y), colour
    Record(body, 0x012D, {1});
    // META_PATBLT with PATCOPY: rop (2 words), height, width, y, x.
    auto bar = [&](uint16_t x, uint16_t y, uint16_t bw, uint16_t bh) {
        Record(body, 0x061D, {0x0021, 0x00F0, bh, bw, y, x});
    };
    bar(0, 0, w, t);
    bar(0, uint16_t(h - t), w, t);
    bar(0, 0, t, h);
    bar(uint16_t(w - t), 0, t, h);
    Record(body, 0x0214, {t, t});  // META_MOVETO (y, x)
    Record(body, 0x0213, {uint16_t(h - t), uint16_t(w - t)});  // META_LINETO
    Record(body, 0x01F0, {0});  // META_DELETEOBJECT
    Record(body, 0x01F0, {1});
    Record(body, 0x0000, {});  // META_EOF

    Bytes b;
    if (unitsPerInch) {
        const size_t at = b.size();
        Put32(b, kPlaceableKey);
        Put16(b, 0);  // handle
        Put16(b, 0);  // box: left, top, right, bottom
        Put16(b, 0);
        Put16(b, w);
        Put16(b, h);
        Put16(b, uint32_t(unitsPerInch));
        Put32(b, 0);
        uint16_t sum = 0;
        for (size_t i = at; i < at + 20; i += 2) sum ^= uint16_t(b[i] | b[i + 1] << 8);
        Put16(b, sum);
    }
    const size_t header = b.size();
    Put16(b, 1);      // in memory
    Put16(b, 9);      // header words
    Put16(b, 0x300);  // version
    Put32(b, 0);      // size in words, below
    Put16(b, 2);      // objects
    Put32(b, 6);      // largest record in words
    Put16(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    Set32(b, header + 6, uint32_t((b.size() - header) / 2));
    return b;
}

Bytes NotAnOverlay() {
    const std::string text = "Overlay notes\r\nThis file is neither a bitmap nor a metafile.\r\n";
    return Bytes(text.begin(), text.end());
}

bool WriteSample(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace korv::overlaysamples
