// Shared pieces of the renderer tests: a band bitmap with guard bytes and
// padding that must never change, a handle that closes itself, hand-made
// record blocks for what the driver's encoder refuses to write, and the
// per-pixel reference that every drawing is compared with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "displaylist/display_list.h"
#include "displaylist/testing.h"
#include "renderer/zudrenn.h"

namespace rtest {

using Bytes = std::vector<BYTE>;

// A band bitmap. Each row carries two spare bytes beyond the pixels and
// the whole is framed by guard bytes; Intact() checks that none of them,
// nor the unused bits of each row's last pixel byte, changed. A band of
// rows without spare bytes ends its memory with its last row, so that a
// read past it shows under valgrind or the address sanitizer.
class Band {
public:
    static constexpr size_t kGuard = 64;
    static constexpr BYTE kGuardByte = 0xA5;

    // spare: bytes at least beyond each row's pixels (0: rows end with
    // their pixels, or one byte after when that keeps them even).
    Band(LONG width, LONG height, LONG spare = 2) : w(width), h(height), tail(spare == 0 ? 0 : kGuard) {
        stride = ((width + 7) / 8 + spare + 1) & ~1;  // even, as bitmaps keep their rows
        mem.assign(kGuard + static_cast<size_t>(stride) * height + tail, kGuardByte);
        Clear();
        bm.bmType = 0;
        bm.bmWidth = w;
        bm.bmHeight = h;
        bm.bmWidthBytes = stride;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        bm.bmBits = Bits();
    }

    BYTE* Bits() { return mem.data() + kGuard; }
    const BITMAP* Bitmap() const { return &bm; }
    LONG Width() const { return w; }
    LONG Height() const { return h; }

    // Pixels to 0 (or 1), padding to its marker.
    void Clear(bool ink = false) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < stride * 8; ++x) PutRaw(x, y, x < w ? ink : PadBit(x, y));
    }
    void Randomize(std::mt19937& rng) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) Set(x, y, rng() & 1);
    }
    bool Get(LONG x, LONG y) const { return (mem[Index(x, y)] >> (7 - (x & 7))) & 1; }
    void Set(LONG x, LONG y, bool ink) { PutRaw(x, y, ink); }

    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (mem[i] != kGuardByte) return false;
        for (size_t i = 0; i < tail; ++i)
            if (mem[mem.size() - 1 - i] != kGuardByte) return false;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = w; x < stride * 8; ++x)
                if (Get(x, y) != PadBit(x, y)) return false;
        return true;
    }

    std::vector<bool> Pixels() const {
        std::vector<bool> out;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) out.push_back(Get(x, y));
        return out;
    }

    // Rows as text ('#' ink, '.' none) for failure messages.
    std::string Picture() const {
        std::string s;
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) s += Get(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }

private:
    size_t Index(LONG x, LONG y) const { return kGuard + static_cast<size_t>(y) * stride + (x >> 3); }
    static bool PadBit(LONG x, LONG y) { return ((x + y) % 3) == 0; }
    void PutRaw(LONG x, LONG y, bool v) {
        BYTE& b = mem[Index(x, y)];
        const BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
        b = v ? (b | m) : (b & ~m);
    }

    LONG w, h, stride;
    size_t tail;  // guard bytes after the last row
    Bytes mem;
    BITMAP bm{};
};

// The same pixels as a plain array, drawn by the tests' own rules.
class Reference {
public:
    explicit Reference(const Band& band) : w(band.Width()), h(band.Height()), px(band.Pixels()) {}
    bool Get(LONG x, LONG y) const { return px[static_cast<size_t>(y) * w + x]; }
    void Set(LONG x, LONG y, bool v) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = v;
    }
    bool In(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    const std::vector<bool>& Pixels() const { return px; }
    LONG w, h;

private:
    std::vector<bool> px;
};

// A ROP3 code applied as written: operands and result in the polarity
// where 1 is white, bit (4P + 2S + D) of the code. Arguments are ink bits.
inline bool Rop3Ink(BYTE rop, bool p, bool s, bool d) {
    const int index = (!p ? 4 : 0) + (!s ? 2 : 0) + (!d ? 1 : 0);
    return !((rop >> index) & 1);
}

// Pattern bit for a page pixel: row (page row mod 32), column (x mod 32).
inline bool PatternBit(const BYTE* pattern, LONG x, LONG pageRow) {
    const LONG r = ((pageRow % 32) + 32) % 32, c = ((x % 32) + 32) % 32;
    return (pattern[r * 4 + c / 8] >> (7 - (c % 8))) & 1;
}

inline bool SourceBit(const BYTE* row, LONG bit) { return (row[bit / 8] >> (7 - (bit % 8))) & 1; }

// Compares a band with the reference and prints the first difference.
inline ::testing::AssertionResult SamePixels(const Band& band, const Reference& ref) {
    for (LONG y = 0; y < ref.h; ++y)
        for (LONG x = 0; x < ref.w; ++x)
            if (band.Get(x, y) != ref.Get(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << band.Get(x, y) << ", expected " << ref.Get(x, y)
                       << "\n" << band.Picture();
    if (!band.Intact()) return ::testing::AssertionFailure() << "wrote outside the band";
    return ::testing::AssertionSuccess();
}

// A renderer handle for one test.
class Handle {
public:
    Handle() : h(hHREOpen(HRE_OPEN_FLAGS)) {}
    ~Handle() {
        if (h) uiHREClose(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h; }
    HANDLE release() {
        HANDLE r = h;
        h = nullptr;
        return r;
    }

    UINT Write(const HRE_PART* parts, DWORD count) { return uiHREWrite(h, parts, count); }
    UINT Execute(Band& band, DWORD* rect = nullptr) {
        DWORD local[4];
        return uiHREExecute(h, band.Bitmap(), rect ? rect : local);
    }

private:
    HANDLE h;
};

// A pattern resource as the driver hands it over (two parts).
struct Pattern {
    BYTE header[6];
    BYTE bits[128];
    HRE_PART parts[2];

    Pattern(DWORD id, const BYTE* pattern) {
        PutBE32(header, id);
        PutBE16(header + 4, HRE_RES_PATTERN);
        std::memcpy(bits, pattern, sizeof bits);
        parts[0] = {0, 6, header};
        parts[1] = {0, 128, bits};
    }
    UINT WriteTo(Handle& h) { return h.Write(parts, 2); }
};

// A bitmap resource as the driver hands it over (header and rows).
struct BitmapRes {
    BYTE header[12];
    Bytes rows;
    HRE_PART parts[2];

    BitmapRes(DWORD id, BYTE k, WORD width, WORD nrows, const Bytes& data) : rows(data) {
        PutBE32(header, id);
        PutBE16(header + 4, HRE_RES_BITMAP);
        header[6] = RES_BITMAP_MARK;
        header[7] = k;
        PutBE16(header + 8, nrows);
        PutBE16(header + 10, width);
        parts[0] = {0, 12, header};
        parts[1] = {0, static_cast<WORD>(rows.size()), rows.data()};
    }
    UINT WriteTo(Handle& h) { return h.Write(parts, 2); }
};

// A record block put together byte by byte, for records the driver's
// encoder never writes (rows outside the band, unknown codes, short
// streams).
struct RawBlock {
    WORD firstRow = 0, lastRow = 0;
    Bytes s32, s16, s8;
    // Set to give the header other counts than the streams' sizes.
    int count32 = -1, count16 = -1, count8 = -1;

    RawBlock(WORD first = 0, WORD last = 0) : firstRow(first), lastRow(last) {}

    RawBlock& Op(BYTE op) { return s8.push_back(op), *this; }
    RawBlock& B(BYTE v) { return s8.push_back(v), *this; }
    RawBlock& W(LONG v) {
        s16.push_back(static_cast<BYTE>(v >> 8));
        s16.push_back(static_cast<BYTE>(v));
        return *this;
    }
    RawBlock& D(DWORD v) {
        for (int i = 3; i >= 0; --i) s32.push_back(static_cast<BYTE>(v >> (8 * i)));
        return *this;
    }

    Bytes Header() const {
        Bytes h(16);
        PutBE32(h.data(), RPL_BLOCK_ID);
        PutBE16(h.data() + 4, HRE_RPL);
        PutBE16(h.data() + 6, firstRow);
        PutBE16(h.data() + 8, lastRow);
        PutBE16(h.data() + 10, static_cast<WORD>(count32 >= 0 ? count32 : s32.size() / 4));
        PutBE16(h.data() + 12, static_cast<WORD>(count16 >= 0 ? count16 : s16.size() / 2));
        PutBE16(h.data() + 14, static_cast<WORD>(count8 >= 0 ? count8 : s8.size()));
        return h;
    }

    // The block as four parts; the bytes live in this object.
    const HRE_PART* Parts() {
        header = Header();
        parts[0] = {0, 16, header.data()};
        parts[1] = {0, static_cast<WORD>(s32.size()), s32.data()};
        parts[2] = {0, static_cast<WORD>(s16.size()), s16.data()};
        parts[3] = {0, static_cast<WORD>(s8.size()), s8.data()};
        return parts;
    }
    // The block as one part.
    const HRE_PART* OnePart() {
        one = Header();
        one.insert(one.end(), s32.begin(), s32.end());
        one.insert(one.end(), s16.begin(), s16.end());
        one.insert(one.end(), s8.begin(), s8.end());
        parts[0] = {0, static_cast<WORD>(one.size()), one.data()};
        return parts;
    }
    UINT WriteTo(Handle& h) { return h.Write(Parts(), 4); }

    Bytes header, one;
    HRE_PART parts[4];
};

struct ObjectDeleter {
    void operator()(DisplayListObject* o) const { DisplayListObject::Destroy(o); }
};

// A driver-made record block for one band.
class DriverBlock {
public:
    DriverBlock(WORD band, WORD bandHeight, WORD pageHeight = 6600)
        : block(RplBlock::Create(&host, band, bandHeight, pageHeight)) {}
    RplBlock* operator->() { return block.get(); }
    RplBlock& operator*() { return *block; }
    // Serializes and queues the block on the handle.
    UINT WriteTo(Handle& h) {
        DWORD total = block->Serialize(parts);
        EXPECT_NE(total, 0u);
        return h.Write(parts, RPL_PART_COUNT);
    }

    dltest::FakeHost host;
    std::unique_ptr<RplBlock, ObjectDeleter> block;
    HRE_PART parts[RPL_PART_COUNT];
};

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (BYTE& x : b) x = static_cast<BYTE>(rng());
    return b;
}

}  // namespace rtest
