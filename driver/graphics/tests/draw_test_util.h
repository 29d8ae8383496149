// Stand-ins for the sheet's bands and the document's resources, a small
// halftone data entry, and the renderer run over what was recorded, so the
// drawing code's records and the dots they print can both be checked.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brush.h"
#include "displaylist/testing.h"
#include "draw_context.h"
#include "renderer/zudrenn.h"

namespace drawtest {

using Dot = std::pair<LONG, LONG>;  // x, y on the sheet
using Dots = std::set<Dot>;

struct BlockDeleter {
    void operator()(DisplayListObject* o) const { DisplayListObject::Destroy(o); }
};
using BlockPtr = std::unique_ptr<RplBlock, BlockDeleter>;

// The bands of one sheet. A block that fills up is kept aside (as the band
// store renders it early) and a fresh one follows; the band's blocks run in
// that order.
class FakeBands : public BandTarget {
public:
    FakeBands(dltest::FakeHost& host, WORD bandHeight, WORD pageHeight)
        : host_(host), bandHeight_(bandHeight), pageHeight_(pageHeight),
          blocks_((pageHeight + bandHeight - 1) / bandHeight) {}

    RplBlock* BlockFor(LONG band, DWORD extra) override {
        if (band < 0 || band >= BandCount()) return nullptr;
        auto& list = blocks_[band];
        if (list.empty() || RplBlock::IsFullFor(list.back().get(), extra)) {
            list.emplace_back(RplBlock::Create(&host_, static_cast<WORD>(band), bandHeight_, pageHeight_));
            ++replaced;
        }
        RplBlock* b = list.back().get();
        if (b) b->SetPlacement(flags, xOffset, yOffset);
        return b;
    }
    LONG BandCount() const override { return static_cast<LONG>(blocks_.size()); }
    WORD BandHeight() const override { return bandHeight_; }
    WORD PageHeight() const override { return pageHeight_; }
    WORD PlaceFlags() const override { return flags; }
    SHORT XOffset() const override { return xOffset; }
    SHORT YOffset() const override { return yOffset; }
    LastBitmap& Last() override { return last_; }
    SHORT* CarryRow(DWORD entries) override {
        if (carry_.size() < entries) carry_.assign(entries, 0);
        return carry_.data();
    }

    std::vector<BlockPtr>& BlocksOf(LONG band) { return blocks_[band]; }

    // The records of every block of the band, in order (serializes them).
    std::vector<dltest::Record> Records(LONG band);
    // Bands that received any block.
    std::vector<LONG> UsedBands() const;

    WORD flags = 0;
    SHORT xOffset = 0, yOffset = 0;
    int replaced = 0;

private:
    dltest::FakeHost& host_;
    WORD bandHeight_, pageHeight_;
    std::vector<std::vector<BlockPtr>> blocks_;
    LastBitmap last_;
    std::vector<SHORT> carry_;
};

// A resource table: built-in white, black and hollow kept, other grey and
// hatch ids made once from the halftone entry, realized patterns added.
class FakeResources : public DocumentResources {
public:
    explicit FakeResources(const DRAW_CONTEXT* ctx) : ctx_(ctx) {}
    WORD AddPattern(const BYTE* pattern) override {
        const WORD id = next_++;
        patterns[id].assign(pattern, pattern + 128);
        ++added;
        return id;
    }
    WORD GetBuiltinPattern(WORD id) override {
        if (!(id & 0x8000) || id == 0x8100 || id == 0x8140 || id == 0x81FF) return id;
        if (id == 0x8300) return 0x8100;
        if (id == 0x8400) return 0x8140;
        auto it = made_.find(id);
        if (it != made_.end()) return it->second;
        const BYTE* p = HalftonePattern(*ctx_, HalftoneRecordIndex(id));
        if (!p) return 0;
        const WORD rid = AddPattern(p);
        made_[id] = rid;
        return rid;
    }
    BOOL EnsureRoom(DWORD) override { return FALSE; }
    BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band) override {
        BitmapResource* r = BitmapResource::Create(ctx_->host, k, width, rows, band, next_);
        if (!r) return nullptr;
        ++next_;
        bitmaps.emplace_back(r);
        return r;
    }
    DWORD NextRandom() override { return 0; }
    std::map<WORD, std::vector<BYTE>> patterns;
    std::vector<std::unique_ptr<BitmapResource, BlockDeleter>> bitmaps;
    int added = 0;

private:
    const DRAW_CONTEXT* ctx_;
    WORD next_ = 80;
    std::map<WORD, WORD> made_;
};

// A halftone data entry: hatch records 1-6 (1 = line) and grey records that
// darken one dot at a time from white (record 7) to black.
std::vector<BYTE> MakeHalftoneEntry(WORD resolution);
// Hatch cell rows (8 x 8, 1 = line) as the synthetic entry uses them.
extern const BYTE kHatchCells[6][8];

// The usual test set-up: 600 dpi, a portrait sheet of pageWidth x pageHeight
// dots, bands of bandHeight rows.
struct Sheet {
    Sheet(WORD resolution = 600, WORD bandHeight = 104, LONG pageWidth = 1000, WORD pageHeight = 400)
        : halftone(MakeHalftoneEntry(resolution)), bands(host, bandHeight, pageHeight), resources(&ctx),
          width(pageWidth) {
        ctx.host = &host;
        ctx.bands = &bands;
        ctx.resources = &resources;
        ctx.pHalftone = halftone.data();
        ctx.cbHalftone = static_cast<DWORD>(halftone.size());
        ctx.wResolution = resolution;
        ctx.rclPage = {0, 0, pageWidth, pageHeight};
        ctx.lOutputCy = pageHeight;
        ctx.dwStyleDenominator = resolution / 25;
    }
    // The sheet's dots as the renderer paints the recorded bands.
    Dots Render();

    dltest::FakeHost host;
    std::vector<BYTE> halftone;
    FakeBands bands;
    DRAW_CONTEXT ctx;
    FakeResources resources;
    LONG width;
};

// Line attributes of a cosmetic styled pen: dash, gap (style units).
struct Style {
    FLOAT_LONG units[2];
    LINEATTRS la{};
    Style(LONG dash, LONG gap) {
        units[0].l = dash, units[1].l = gap;
        la.fl = LA_STYLED;
        la.cstyle = 2;
        la.pstyle = units;
    }
};

// Dots of a pattern tiled from the sheet origin over a rectangle.
Dots PatternDots(const std::vector<BYTE>& pattern, const RECTL& r);
Dots RectDots(const RECTL& r);
std::string Picture(const Dots& dots, const RECTL& window);

}  // namespace drawtest
