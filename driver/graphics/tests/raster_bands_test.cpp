// The blit entries on a sheet's real band store: black-and-white bitmaps
// land as bitmap records and resources in the bands they cross, colour
// bitmaps are halftoned by the driver when it is asked to, and the engine's
// halftoned copy comes back with the raster operation of the blit.
#include <gtest/gtest.h>

#include "band_store.h"
#include "displaylist/testing.h"
#include "drv_entries.h"
#include "engine.h"
#include "output_fixture.h"

namespace graphics_test {
namespace {

using Kind = dltest::Record::Kind;

class RasterBandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine knows the instance as a device whose copies are the
        // driver's own, so a blit the engine halftones comes back here.
        device_ = std::make_shared<gdi::eng::Device>();
        device_->dhpdev = reinterpret_cast<DHPDEV>(pdev_.get());
        device_->fn[INDEX_DrvCopyBits] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&DrvCopyBits));
        device_->fn[INDEX_DrvBitBlt] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&DrvBitBlt));
        hdev_ = gdi::eng::RegisterDevice(device_);
        Open();
    }
    void TearDown() override {
        Close();
        gdi::eng::UnregisterDevice(hdev_);
    }

    // A fresh document store and sheet.
    void Open() {
        PDEV* p = pdev_.get();
        p->wOutputCx = 999;
        p->wOutputCy = 1499;
        p->wOutputLength = 1499;
        p->outputPaper.printableWidth = 999;
        p->outputPaper.printableHeight = 1499;
        p->wHalftoning = 1;
        p->wBrightness256 = 128;
        p->wContrast = 50;
        p->bPendingRop3 = PDEV_NO_PENDING_ROP3;
        p->wPendingBrush = PDEV_NO_PENDING_BRUSH;
        store_ = ResourceStore::Create(p, nullptr, 80);
        ASSERT_NE(store_, nullptr);
        list_ = BandList::Create(store_, BAND_GEOMETRY{1499, 104, 999});
        ASSERT_NE(list_, nullptr);
        p->pResourceStore = store_;
        p->pBandList = list_;
        so_.dhpdev = reinterpret_cast<DHPDEV>(p);
        so_.hdev = hdev_;
        so_.sizlBitmap = {999, 1499};
        so_.iType = STYPE_DEVICE;
        so_.iBitmapFormat = BMF_1BPP;
    }
    void Close() {
        pdev_->pBandList = nullptr;
        pdev_->pResourceStore = nullptr;
        if (list_) BandList::Destroy(list_);
        if (store_) ResourceStore::Destroy(store_);
        list_ = nullptr;
        store_ = nullptr;
    }

    // Every record of every band. Reading a block ends it: read once, after
    // the drawing.
    std::vector<std::pair<WORD, dltest::Record>> Records() {
        std::vector<std::pair<WORD, dltest::Record>> out;
        for (WORD b = 0; b < list_->BandCount(); ++b) {
            RplBlock* block = list_->FindBandBlock(b);
            if (!block) continue;
            HRE_PART parts[4];
            block->Serialize(parts);
            auto d = dltest::Disassemble(parts, 4);
            EXPECT_TRUE(d.ok) << d.error;
            for (auto& r : d.records) out.push_back({b, r});
        }
        return out;
    }

    TestPdev pdev_;
    std::shared_ptr<gdi::eng::Device> device_;
    HDEV hdev_ = nullptr;
    ResourceStore* store_ = nullptr;
    BandList* list_ = nullptr;
    SURFOBJ so_{};
};

// A black-and-white source as the engine hands it over (set bits white).
struct Mono {
    std::vector<BYTE> bits;
    SURFOBJ so{};
    ULONG colours[2] = {0x000000, 0xFFFFFF};
    XLATEOBJ xo{};
    Mono(LONG cx, LONG cy) : bits(size_t(((cx + 31) / 32) * 4) * cy, 0) {
        so.iType = STYPE_BITMAP;
        so.iBitmapFormat = BMF_1BPP;
        so.sizlBitmap = {cx, cy};
        so.lDelta = ((cx + 31) / 32) * 4;
        so.pvScan0 = so.pvBits = bits.data();
        xo.flXlate = XO_TABLE;
        xo.cEntries = 2;
        xo.pulXlate = colours;
    }
};

TEST_F(RasterBandsTest, BlackAndWhiteBitmapsAreCutIntoTheBandsTheyCross) {
    struct Case {
        LONG cx, cy, top;
        size_t inlineRecords, resourceRecords;
    } const cases[] = {
        {20, 500, 0, 5, 0},    // narrow: inline, one record per band
        {100, 500, 10, 0, 5},  // wide: one bitmap resource per band
        {100, 1, 700, 1, 0},
    };
    for (const Case& c : cases) {
        Close();
        Open();
        Mono m(c.cx, c.cy);
        RECTL target{40, c.top, 40 + c.cx, c.top + c.cy};
        POINTL src{0, 0};
        ASSERT_TRUE(DrvBitBlt(&so_, &m.so, nullptr, nullptr, &m.xo, &target, &src, nullptr, nullptr, nullptr, 0xCCCC));
        size_t inl = 0, res = 0;
        for (auto& [band, r] : Records()) {
            inl += r.kind == Kind::Bitmap;
            res += r.kind == Kind::BitmapCur;
            if (r.kind == Kind::Bitmap || r.kind == Kind::BitmapCur) {
                EXPECT_GE(r.y, band * 104);
                EXPECT_LT(r.y, (band + 1) * 104);
            }
        }
        EXPECT_EQ(inl, c.inlineRecords) << c.cx << " x " << c.cy;
        EXPECT_EQ(res, c.resourceRecords) << c.cx << " x " << c.cy;
        EXPECT_EQ(pdev_->dwCurrentRop4, 0xCCCCu);
    }
}

TEST_F(RasterBandsTest, EngineHalftonedCopyComesBackWithTheBlitsRasterOperation) {
    // The engine's copy of a colour blit: the pending operation and brush
    // are used once and reset.
    pdev_->bPendingRop3 = 0x88;
    pdev_->wPendingBrush = 0x8140;
    Mono m(16, 4);
    RECTL target{0, 0, 16, 4};
    POINTL src{0, 0};
    ASSERT_TRUE(DrvCopyBits(&so_, &m.so, nullptr, &m.xo, &target, &src));
    EXPECT_EQ(pdev_->bPendingRop3, PDEV_NO_PENDING_ROP3);
    EXPECT_EQ(pdev_->wPendingBrush, PDEV_NO_PENDING_BRUSH);
    bool sawBitmap = false;
    BYTE rop = RPL_START_ROP;
    for (auto& [band, r] : Records()) {
        if (r.kind == Kind::Rop || r.kind == Kind::RopSelect) rop = r.rop;
        if (r.kind == Kind::Bitmap) {
            sawBitmap = true;
            EXPECT_EQ(rop, 0x88);
        }
    }
    EXPECT_TRUE(sawBitmap);
}

TEST_F(RasterBandsTest, ColourBitmapsAreHalftonedByTheDriverWhenAsked) {
    std::vector<BYTE> bits(size_t(40) * 3 * 30, 0);  // black, 24 bits
    SURFOBJ colour{};
    colour.iType = STYPE_BITMAP;
    colour.iBitmapFormat = BMF_24BPP;
    colour.sizlBitmap = {40, 30};
    colour.lDelta = 120;
    colour.pvScan0 = colour.pvBits = bits.data();
    RECTL target{100, 100, 140, 130};
    POINTL src{0, 0};
    // Without the driver's halftoning the engine halftones it and comes
    // back through DrvCopyBits with the blit's operation, used once.
    pdev_->dwHalftone = 0;
    ASSERT_TRUE(DrvBitBlt(&so_, &colour, nullptr, nullptr, nullptr, &target, &src, nullptr, nullptr, nullptr, 0x8888));
    EXPECT_EQ(pdev_->bPendingRop3, PDEV_NO_PENDING_ROP3);
    EXPECT_EQ(pdev_->wPendingBrush, PDEV_NO_PENDING_BRUSH);
    {
        size_t engineBitmaps = 0;
        BYTE rop = RPL_START_ROP;
        for (auto& [band, r] : Records()) {
            if (r.kind == Kind::Rop || r.kind == Kind::RopSelect) rop = r.rop;
            if (r.kind == Kind::Bitmap || r.kind == Kind::BitmapCur) {
                ++engineBitmaps;
                EXPECT_EQ(rop, 0x88);
            }
        }
        EXPECT_EQ(engineBitmaps, 2u);  // rows 100-103 and 104-129
    }
    Close();
    Open();
    pdev_->dwHalftone = 1;
    ASSERT_TRUE(DrvBitBlt(&so_, &colour, nullptr, nullptr, nullptr, &target, &src, nullptr, nullptr, nullptr, 0xCCCC));
    size_t bitmaps = 0;
    for (auto& [band, r] : Records()) bitmaps += r.kind == Kind::BitmapCur;
    EXPECT_EQ(bitmaps, 2u);  // rows 100-103 and 104-129
    // Stretched by DrvStretchBlt over the same two bands.
    Close();
    Open();
    RECTL big{100, 90, 180, 150};
    RECTL whole{0, 0, 40, 30};
    ASSERT_TRUE(DrvStretchBlt(&so_, &colour, nullptr, nullptr, nullptr, nullptr, nullptr, &big, &whole, nullptr,
                              HALFTONE)) << pdev_->bOutOfMemory;
    bitmaps = 0;
    for (auto& [band, r] : Records()) bitmaps += r.kind == Kind::BitmapCur;
    EXPECT_EQ(bitmaps, 2u);
}

TEST_F(RasterBandsTest, NoOperationDrawsNothingAndASourceOperationNeedsASource) {
    Mono m(8, 8);
    RECTL target{0, 0, 8, 8};
    POINTL src{0, 0};
    EXPECT_TRUE(DrvBitBlt(&so_, &m.so, nullptr, nullptr, &m.xo, &target, &src, nullptr, nullptr, nullptr, 0xAAAA));
    EXPECT_FALSE(DrvBitBlt(&so_, nullptr, nullptr, nullptr, nullptr, &target, nullptr, nullptr, nullptr, nullptr,
                           0xCCCC));
    EXPECT_TRUE(Records().empty());
}

TEST_F(RasterBandsTest, MaskedBlitGoesThroughTheEngineAndComesBackAsACopy) {
    // Black source, mask set on the left half: the engine draws the masked
    // copy on white and hands it back as one black-and-white copy.
    Mono m(16, 4);
    Mono mask(16, 4);
    for (LONG y = 0; y < 4; ++y) mask.bits[size_t(y) * mask.so.lDelta] = 0xFF;
    RECTL target{200, 50, 216, 54};
    POINTL zero{0, 0};
    ASSERT_TRUE(DrvBitBlt(&so_, &m.so, &mask.so, nullptr, &m.xo, &target, &zero, &zero, nullptr, nullptr, 0xAACC));
    size_t bitmaps = 0;
    BYTE rop = RPL_START_ROP;
    for (auto& [band, r] : Records()) {
        if (r.kind == Kind::Rop || r.kind == Kind::RopSelect) rop = r.rop;
        if (r.kind == Kind::Bitmap) {
            ++bitmaps;
            EXPECT_EQ(rop, 0xCC);
            EXPECT_EQ(r.x, 200);
            ASSERT_GE(r.data.size(), 2u);
            // Ink (set bits) on the left half only.
            EXPECT_EQ(r.data[0], 0xFF);
            EXPECT_EQ(r.data[1], 0x00);
        }
    }
    EXPECT_EQ(bitmaps, 1u);
}

}  // namespace
}  // namespace graphics_test
