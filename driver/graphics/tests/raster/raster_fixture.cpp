/*
 * Stands in for the services a bitmap draw needs and turns what was recorded back into a picture.
 * FakeBands hands itself to the drawing code through ctx, which points into the object, so it has
 * to stay where it was built. Blocks and bitmap resources collect by band; they can be read as
 * records or bytes, or run through the HRE renderer band by band into one Image. Image::Diff then
 * shows where two pictures part. The bitmap helpers own their bits and lend them out through a
 * SURFOBJ.
 */
#include "raster_fixture.h"

#include <algorithm>
#include <sstream>

namespace rastertest {

// Returns an empty string for equal images. Otherwise it prints up to 9 rows of 25 dots around the
// first difference, cut at the image edges, with both pictures side by side.
std::string Image::Diff(const Image& expected) const {
    if (w != expected.w || h != expected.h) return "sizes differ";
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            if (Get(x, y) != expected.Get(x, y)) {
                std::ostringstream os;
                os << "first difference at (" << x << ", " << y << "): got " << Get(x, y) << "\n got / expected:\n";
                for (LONG yy = std::max<LONG>(0, y - 4); yy < std::min<LONG>(h, y + 5); ++yy) {
                    for (LONG xx = std::max<LONG>(0, x - 12); xx < std::min<LONG>(w, x + 13); ++xx)
                        os << (Get(xx, yy) ? '#' : '.');
                    os << "   ";
                    for (LONG xx = std::max<LONG>(0, x - 12); xx < std::min<LONG>(w, x + 13); ++xx)
                        os << (expected.Get(xx, yy) ? '#' : '.');
                    os << "\n";
                }
                return os.str();
            }
    return "";
}

// Blocks and resources are owned here. The host's map is emptied once its blocks are destroyed, so
// no dead pointers are left in it when the host itself goes.
FakeBands::~FakeBands() {
    for (auto& [band, list] : renewed)
        for (RplBlock* b : list) DisplayListObject::Destroy(b);
    for (auto& [band, b] : host.bands) DisplayListObject::Destroy(b);
    host.bands.clear();
    for (BitmapResource* r : resources) DisplayListObject::Destroy(r);
}

FakeBands::FakeBands(const SheetSpec& s) : sheet(s) {
    ctx.host = &host;
    ctx.bands = this;
    ctx.resources = this;
    ctx.wResolution = s.wResolution;
    ctx.wBrightness256 = s.wBrightness256;
    ctx.wContrast = s.wContrast;
    ctx.bSheetLandscape = s.bSheetLandscape;
    ctx.lOutputCx = s.lOutputCx;
    ctx.lOutputCy = s.lOutputCy;
    ctx.rclPage = {0, 0, s.lPageCx, s.lPageCy};
    ctx.dwAppFlags = s.dwAppFlags;
    ctx.wHalftoning = s.wHalftoning;
    ctx.bModelGroup1 = s.bModelGroup1;
}

// Gives the band's current block, or a new one when there is none or it has no room for extra
// bytes. Null means a band off the sheet or a failed creation. Full blocks go to renewed in order,
// so those lists are older than the block in host.bands.
RplBlock* FakeBands::BlockFor(LONG band, DWORD extra) {
    if (band < 0 || band >= sheet.BandCount()) return nullptr;
    const WORD b = static_cast<WORD>(band);
    auto it = host.bands.find(b);
    if (it != host.bands.end()) {
        if (!RplBlock::IsFullFor(it->second, extra)) return it->second;
        // Full: kept aside as the band store renders it early.
        renewed[b].push_back(it->second);
        host.bands.erase(it);
    }
    RplBlock* block = RplBlock::Create(&host, b, sheet.wBandHeight, sheet.wPageRows);
    if (!block) return nullptr;
    block->SetPlacement(sheet.wPlaceFlags, sheet.sXOffset, sheet.sYOffset);
    host.bands[b] = block;
    return block;
}

// Reports a flush on every flushEvery-th call, with 3 on calls 3, 6 and 9, but discards nothing.
// Zero turns this off, and the test for it also prevents a division by zero.
BOOL FakeBands::EnsureRoom(DWORD) {
    ++roomCalls;
    if (flushEvery && roomCalls % flushEvery == 0) {
        ++flushes;
        return TRUE;
    }
    return FALSE;
}

BitmapResource* FakeBands::AddBitmap(BYTE k, WORD width, WORD rows, WORD band) {
    BitmapResource* r = BitmapResource::Create(&host, k, width, rows, band, nextId);
    if (!r) return nullptr;
    // The id moves on after a successful creation, so a failure leaves no gap in the numbering.
    ++nextId;
    resources.push_back(r);
    return r;
}

std::vector<dltest::Record> FakeBands::Records(WORD band) {
    std::vector<dltest::Record> out;
    // Indexing adds an empty list for a band not seen before, which is why the reading methods are
    // not const. Renewed blocks come first to keep the drawing order.
    std::vector<RplBlock*> list = renewed[band];
    if (host.bands.count(band)) list.push_back(host.bands[band]);
    for (RplBlock* b : list) {
        HRE_PART parts[4];
        b->Serialize(parts);
        dltest::Disassembly d = dltest::Disassemble(parts, 4);
        EXPECT_TRUE(d.ok) << d.error;
        out.insert(out.end(), d.records.begin(), d.records.end());
    }
    return out;
}

std::vector<dltest::Record> FakeBands::AllRecords() {
    std::vector<dltest::Record> out;
    for (LONG b = 0; b < sheet.BandCount(); ++b) {
        auto r = Records(static_cast<WORD>(b));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

size_t FakeBands::CountKind(dltest::Record::Kind kind) {
    auto all = AllRecords();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const dltest::Record& r) { return r.kind == kind; }));
}

// The marker bytes make the split into objects and bands part of the comparison. An object that
// serializes to nothing adds no marker.
Bytes FakeBands::Serialized() {
    Bytes out;
    auto add = [&out](DisplayListObject* object) {
        HRE_PART parts[RPL_PART_COUNT];
        if (object->Serialize(parts) == 0) return;
        for (DWORD i = 0; i < object->wPartCount; ++i) out.insert(out.end(), parts[i].pData, parts[i].pData + parts[i].wLength);
        out.push_back(0xEE);  // object boundary
    };
    for (LONG band = 0; band < sheet.BandCount(); ++band) {
        const WORD b = static_cast<WORD>(band);
        for (RplBlock* block : renewed[b]) add(block);
        if (host.bands.count(b)) add(host.bands[b]);
        out.push_back(0xBB);  // band boundary
    }
    for (BitmapResource* r : resources) add(r);
    return out;
}

Image FakeBands::Render() {
    const LONG width = sheet.lOutputCx + 1;
    Image image(width, sheet.wPageRows);
    // Rows are padded to 16 bits: 200 dots take (215 / 16) x 2 = 26 bytes.
    const LONG stride = ((width + 15) / 16) * 2;
    for (LONG band = 0; band < sheet.BandCount(); ++band) {
        std::vector<RplBlock*> list = renewed[static_cast<WORD>(band)];
        if (host.bands.count(static_cast<WORD>(band))) list.push_back(host.bands[static_cast<WORD>(band)]);
        if (list.empty()) continue;
        const LONG first = band * sheet.wBandHeight;
        // The last band may be shorter: 300 rows in bands of 104 give 104, 104 and 92.
        const LONG rows = std::min<LONG>(sheet.wBandHeight, sheet.wPageRows - first);
        Bytes bits(static_cast<size_t>(stride) * rows, 0);
        BITMAP bm{};
        bm.bmWidth = width;
        bm.bmHeight = rows;
        bm.bmWidthBytes = stride;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        bm.bmBits = bits.data();
        HANDLE h = hHREOpen(HRE_OPEN_FLAGS);
        EXPECT_NE(h, nullptr);
        // The band's bitmaps are written before its blocks, so that they are there when a block
        // draws with them.
        for (BitmapResource* r : resources) {
            if (r->wBand != band) continue;
            HRE_PART parts[4];
            DWORD n = r->Serialize(parts);
            EXPECT_GT(n, 0u);
            EXPECT_EQ(uiHREWrite(h, parts, 2), HRE_OK);
        }
        for (RplBlock* b : list) {
            HRE_PART parts[4];
            b->Serialize(parts);
            EXPECT_EQ(uiHREWrite(h, parts, 4), HRE_OK);
            DWORD rect[4];
            // Each block runs as soon as it is written, into the same bits, so later blocks draw
            // over earlier ones.
            EXPECT_EQ(uiHREExecute(h, &bm, rect), HRE_EXECUTED);
        }
        uiHREClose(h);
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = 0; x < width; ++x)
                if ((bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1) image.Set(x, first + y);
    }
    return image;
}

// lOutputCx and lOutputCy are one less than the size asked for, and Render adds the one back to
// the width. Landscape swaps the page sides: 300 x 400 gives a page of 399 x 299.
SheetSpec Sheet(LONG cx, LONG cy, WORD dpi, BOOL landscape) {
    SheetSpec s;
    s.wResolution = dpi;
    s.wBandHeight = dpi >= 600 ? 104 : 208;
    s.lOutputCx = cx - 1;
    s.lOutputCy = cy - 1;
    s.wPageRows = static_cast<WORD>(cy);
    s.bSheetLandscape = landscape;
    s.lPageCx = landscape ? s.lOutputCy : s.lOutputCx;
    s.lPageCy = landscape ? s.lOutputCx : s.lOutputCy;
    s.wHalftoning = 1;
    return s;
}

// Rows are padded to 32 bits, 16 bytes for 100 dots. The bits start at zero, and the first row in
// memory is the top one, as pvScan0 equals pvBits and lDelta is positive.
MonoBitmap::MonoBitmap(LONG width, LONG height) : cx(width), cy(height), stride(((width + 31) / 32) * 4) {
    bits.assign(static_cast<size_t>(stride) * height, 0);
    so.sizlBitmap = {width, height};
    so.iBitmapFormat = BMF_1BPP;
    so.pvBits = so.pvScan0 = bits.data();
    so.lDelta = stride;
    so.cjBits = static_cast<ULONG>(bits.size());
}

void MonoBitmap::Set(LONG x, LONG y, bool v) {
    BYTE& b = bits[size_t(y) * stride + x / 8];
    const BYTE m = static_cast<BYTE>(0x80 >> (x % 8));
    b = v ? (b | m) : (b & ~m);
}

// 37 pixels at 24 bits need 111 bytes and get a stride of 112. Zeroed bits mean black at 24 bits
// and index 0 in an indexed bitmap.
ColourBitmap::ColourBitmap(LONG width, LONG height, DWORD bitsPerPixel)
    : cx(width), cy(height), stride(static_cast<LONG>(((width * bitsPerPixel + 31) / 32) * 4)), bpp(bitsPerPixel) {
    bits.assign(static_cast<size_t>(stride) * height, 0);
    so.sizlBitmap = {width, height};
    so.iBitmapFormat = bpp == 1 ? BMF_1BPP : bpp == 4 ? BMF_4BPP : bpp == 8 ? BMF_8BPP
                     : bpp == 16 ? BMF_16BPP : bpp == 24 ? BMF_24BPP : BMF_32BPP;
    so.pvBits = so.pvScan0 = bits.data();
    so.lDelta = stride;
}

// Fits 24 and 32 bits, where a pixel has at least three bytes, stored blue first.
void ColourBitmap::SetRgb(LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
    BYTE* p = bits.data() + size_t(y) * stride + size_t(x) * (bpp / 8);
    p[0] = b, p[1] = g, p[2] = r;
}

// Pixels sharing a byte are kept: at 4 bits an even x replaces the high half and an odd x the low
// half. Depths of 24 and 32 have no case and change nothing.
void ColourBitmap::SetIndex(LONG x, LONG y, DWORD value) {
    BYTE* row = bits.data() + size_t(y) * stride;
    switch (bpp) {
    case 1: row[x / 8] = static_cast<BYTE>((row[x / 8] & ~(0x80 >> (x % 8))) | ((value & 1) << (7 - x % 8))); break;
    case 4: row[x / 2] = static_cast<BYTE>(x % 2 ? (row[x / 2] & 0xF0) | (value & 15) : (row[x / 2] & 0x0F) | (value << 4)); break;
    case 8: row[x] = static_cast<BYTE>(value); break;
    case 16: row[2 * x] = static_cast<BYTE>(value), row[2 * x + 1] = static_cast<BYTE>(value >> 8); break;
    }
}

}  // namespace rastertest
