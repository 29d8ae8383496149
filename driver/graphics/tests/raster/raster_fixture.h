// A sheet for the raster drawing tests: band blocks and bitmap resources
// kept in memory as the band store would keep them, read back record by
// record, and painted by the renderer into one sheet image.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "displaylist/testing.h"
#include "renderer/zudrenn.h"

namespace rastertest {

using Bytes = std::vector<BYTE>;

// The sheet image: 1 = ink.
struct Image {
    LONG w = 0, h = 0;
    std::vector<BYTE> px;
    Image(LONG width, LONG height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
    bool Get(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < w && y < h && px[size_t(y) * w + x]; }
    void Set(LONG x, LONG y, bool v = true) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = v;
    }
    long Ink() const {
        long n = 0;
        for (BYTE b : px) n += b;
        return n;
    }
    bool operator==(const Image& o) const { return w == o.w && h == o.h && px == o.px; }
    // The first difference, with a picture of the region around it.
    std::string Diff(const Image& expected) const;
};

// The geometry of a test sheet, in sheet dots.
struct SheetSpec {
    WORD wBandHeight = 104;
    WORD wPageRows = 0;      // rows the bands hold
    LONG lOutputCx = 0, lOutputCy = 0;
    LONG lPageCx = 0, lPageCy = 0;  // the page rectangle (0, 0, lPageCx, lPageCy)
    BOOL bSheetLandscape = FALSE;
    WORD wPlaceFlags = 0;
    SHORT sXOffset = 0, sYOffset = 0;
    DWORD dwAppFlags = 0;
    WORD wResolution = 600;
    WORD wHalftoning = 1;
    SHORT wBrightness256 = 128;
    SHORT wContrast = 50;
    BOOL bModelGroup1 = FALSE;
    LONG BandCount() const { return (wPageRows + wBandHeight - 1) / wBandHeight; }
};

// The sheet's bands and the document's resources kept in memory as the
// band store keeps them, with the drawing context over them (ctx).
class FakeBands : public BandTarget, public DocumentResources {
public:
    explicit FakeBands(const SheetSpec& s);
    ~FakeBands() override;

    RplBlock* BlockFor(LONG band, DWORD extra) override;
    LONG BandCount() const override { return sheet.BandCount(); }
    WORD BandHeight() const override { return sheet.wBandHeight; }
    WORD PageHeight() const override { return sheet.wPageRows; }
    WORD PlaceFlags() const override { return sheet.wPlaceFlags; }
    SHORT XOffset() const override { return sheet.sXOffset; }
    SHORT YOffset() const override { return sheet.sYOffset; }
    SHORT* CarryRow(DWORD entries) override {
        if (carry.size() < entries) carry.assign(entries, 0);
        return carry.data();
    }
    LastBitmap& Last() override { return last; }

    WORD AddPattern(const BYTE*) override { return 0; }
    WORD GetBuiltinPattern(WORD id) override { return id; }
    BOOL EnsureRoom(DWORD ids) override;
    BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band) override;
    DWORD NextRandom() override {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    }

    // Every record of a band, blocks rendered early first.
    std::vector<dltest::Record> Records(WORD band);
    std::vector<dltest::Record> AllRecords();
    size_t CountKind(dltest::Record::Kind kind);
    // The sheet as the renderer paints it.
    Image Render();
    // Every byte handed to the renderer: each band's blocks (rendered early
    // first) as serialized, then each bitmap resource. Serializing ends the
    // blocks: call it once, when drawing is done.
    Bytes Serialized();

    SheetSpec sheet;
    dltest::FakeHost host;
    DRAW_CONTEXT ctx;
    std::map<WORD, std::vector<RplBlock*>> renewed;
    std::vector<BitmapResource*> resources;
    WORD nextId = 100;
    int flushes = 0;
    int flushEvery = 0;    // EnsureRoom answers TRUE (a flush) every n-th call when set
    int roomCalls = 0;
    DWORD seed = 1;
    std::vector<SHORT> carry;
    LastBitmap last;
};

// A sheet of the given size at 600 dpi (band height 104) or 300 dpi (208).
SheetSpec Sheet(LONG cx, LONG cy, WORD dpi = 600, BOOL landscape = FALSE);

// A 1-bit source bitmap with its rows kept here.
struct MonoBitmap {
    LONG cx, cy, stride;
    Bytes bits;
    SURFOBJ so{};
    MonoBitmap(LONG width, LONG height);
    bool Get(LONG x, LONG y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
    void Set(LONG x, LONG y, bool v);
    MonoSource Source() const { return MonoSource::Of(&so); }
};

// A source bitmap of 4 to 32 bits per pixel (BGR byte order for 24/32).
struct ColourBitmap {
    LONG cx, cy, stride;
    DWORD bpp;
    Bytes bits;
    SURFOBJ so{};
    ColourBitmap(LONG width, LONG height, DWORD bitsPerPixel);
    void SetRgb(LONG x, LONG y, BYTE r, BYTE g, BYTE b);  // 24/32 bits
    void SetIndex(LONG x, LONG y, DWORD value);           // 1/4/8/16 bits
};

// A translation with a colour table (XO_TABLE).
struct Table {
    std::vector<ULONG> colours;
    XLATEOBJ xo{};
    explicit Table(std::vector<ULONG> c) : colours(std::move(c)) {
        xo.flXlate = XO_TABLE;
        xo.cEntries = static_cast<ULONG>(colours.size());
        xo.pulXlate = colours.data();
    }
};

inline CLIPOBJ RectClip(RECTL r) {
    CLIPOBJ co{};
    co.iDComplexity = DC_RECT;
    co.rclBounds = r;
    return co;
}

}  // namespace rastertest
