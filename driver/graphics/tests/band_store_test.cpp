// The band store: id windows and their moves, early rendering into kept
// rasters, the final rendering and the exact sheet, checked by decoding
// what reaches the job stream.
#include <gtest/gtest.h>

#include <functional>

#include "brush.h"
#include "plat/memory.h"
#include "output_fixture.h"

namespace graphics_test {
namespace {

TEST(BandStoreIds, HalftoneRecordIndex) {
    struct Case {
        WORD id, index;
    } const cases[] = {
        {0x8000, 1},   {0x8005, 6},   {0x8006, 0},   {0x8100, 7},   {0x8140, 71},  {0x8141, 0},
        {0x8300, 7},   {0x8400, 263}, {0x8401, 0},   {0x0100, 7},   {0x0003, 4},   {0x81FF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HalftoneRecordIndex(c.id), c.index) << std::hex << c.id;
}

// A document's worth of band store on the recording writer.
class BandStoreTest : public OutputTest {
protected:
    void TearDown() override {
        if (list_) BandList::Destroy(list_);
        if (store_) ResourceStore::Destroy(store_);
        if (stream_) JobStream::Destroy(stream_);
        OutputTest::TearDown();
    }

    void Open(const SHEET_INFO& sheet) {
        sheet_ = sheet;
        stream_ = NewStream();
        ASSERT_NE(stream_, nullptr);
        store_ = ResourceStore::Create(pdev_.get(), stream_, sheet.wResolution == 600 ? 80 : 20);
        ASSERT_NE(store_, nullptr);
        ASSERT_TRUE(stream_->WriteJobHeader({1, 0, 1, 0}));
    }
    void StartSheet() {
        ASSERT_TRUE(stream_->WritePageHeader(sheet_));
        ASSERT_TRUE(stream_->WritePageSetup(sheet_));
        ASSERT_TRUE(stream_->WritePageDataBegin());
        list_ = BandList::Create(store_, GeometryOf(sheet_));
        ASSERT_NE(list_, nullptr);
        pdev_->pBandList = list_;
    }
    BOOL EndSheet() {
        BOOL ok = list_->FlushSheet();
        flushError_ = ok ? 0 : GetLastError();
        BandList::Destroy(list_);
        list_ = nullptr;
        pdev_->pBandList = nullptr;
        stream_->WritePageDataEnd();
        stream_->WritePageEnd(pdev_->bOutOfMemory);
        ++pdev_->cPagesStarted;
        return ok;
    }
    korv::streamcheck::Report Finish() {
        stream_->WriteJobEnd();
        ResourceStore::Destroy(store_);
        store_ = nullptr;
        EXPECT_TRUE(JobStream::Destroy(stream_));
        stream_ = nullptr;
        return Check(recorder_.bytes);
    }

    // A black rectangle, rows top..bottom-1 and columns left..right-1,
    // recorded into every band it crosses.
    void FillRect(LONG top, LONG left, LONG bottom, LONG right, WORD pattern = RPL_PATTERN_BLACK) {
        for (WORD band = list_->BandOfRow(top); band <= list_->BandOfRow(bottom - 1); ++band) {
            RplBlock* block = list_->GetBandBlockFor(band, 64);
            ASSERT_NE(block, nullptr);
            LONG t = std::max<LONG>(top, block->FirstRow()), b = std::min<LONG>(bottom, block->LastRow() + 1);
            ASSERT_TRUE(block->SetRopAndPattern(0xF0, pattern));
            ASSERT_TRUE(block->Rect(t, left, b, right));
        }
    }

    static size_t InkIn(const korv::imaging::Bitmap1& r, LONG top, LONG left, LONG bottom, LONG right) {
        size_t n = 0;
        for (LONG y = top; y < bottom; ++y)
            for (LONG x = left; x < right; ++x) n += r.Get(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        return n;
    }

    SHEET_INFO sheet_{};
    DWORD flushError_ = 0;
    TestPdev pdev_;
    JobStream* stream_ = nullptr;
    ResourceStore* store_ = nullptr;
    BandList* list_ = nullptr;
};

class BandStoreNoRendererTest : public BandStoreTest {
protected:
    void SetUp() override {
        withRenderer_ = false;
        BandStoreTest::SetUp();
    }
};

TEST_F(BandStoreTest, FirstWindowAndFirstIdByResolution) {
    struct Case {
        WORD dpi, windowLast, firstId;
    } const cases[] = {{600, 79, 80}, {300, 19, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        ResourceStore* store = ResourceStore::Create(pdev_.get(), nullptr, c.dpi == 600 ? 80 : 20);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->WindowFirst(), 0);
        EXPECT_EQ(store->WindowLast(), c.windowLast);
        BYTE pattern[128] = {0xAA};
        EXPECT_EQ(store->AddPattern(pattern), c.firstId);
        EXPECT_EQ(store->AddPattern(pattern), c.firstId + 1);  // every brush gets a new id
        ResourceStore::Destroy(store);
    }
}

TEST_F(BandStoreTest, BuiltinPatternsAreKeptGreysMadeOncePerStore) {
    ResourceStore* store = ResourceStore::Create(pdev_.get(), nullptr, 20);
    ASSERT_NE(store, nullptr);
    struct Case {
        WORD brush, id;
    } const cases[] = {
        {0x8100, 0x8100}, {0x8140, 0x8140}, {0x81FF, 0x81FF}, {0x8300, 0x8100}, {0x8400, 0x8140},
        {0x0123, 0x0123}, {0x8120, 20},     {0x8321, 21},     {0x8120, 20},     {0x8002, 22},
    };
    for (const Case& c : cases) EXPECT_EQ(store->GetBuiltinPattern(c.brush), c.id) << std::hex << c.brush;
    // The pattern is the halftone record of the id.
    HRE_PART parts[RPL_PART_COUNT];
    ASSERT_EQ(store->Item(20)->Serialize(parts), 134u);
    EXPECT_EQ(parts[1].pData[0], HalftoneRecordIndex(0x8120));
    ResourceStore::Destroy(store);
}

TEST_F(BandStoreTest, SheetWithoutDrawingIsBlankBandsAndTail) {
    struct Case {
        Paper paper;
        WORD dpi;
        size_t bands;
    } const cases[] = {{kLetter, 600, 62}, {kA4, 300, 17}, {kPostcard, 300, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paper.code << " at " << c.dpi);
        recorder_ = {};
        Open(SheetOf(c.paper, c.dpi));
        StartSheet();
        EXPECT_EQ(list_->BandCount(), c.bands);
        EXPECT_TRUE(EndSheet());
        auto report = Finish();
        ASSERT_TRUE(report.ok) << report.fault->Text();
        ASSERT_EQ(report.sheets.size(), 1u);
        const auto& s = report.sheets[0];
        EXPECT_TRUE(s.geometryChecked);
        EXPECT_EQ(s.linesDecoded, sheet_.wLineCount + 3u);
        EXPECT_EQ(s.bandPackets, c.bands + 2);  // every band, the tail, "@B"
        EXPECT_EQ(s.raster.InkCount(), 0u);
    }
}

TEST_F(BandStoreTest, DrawnBandsDecodeToTheirPixelsWithAnExactLastBand) {
    for (WORD dpi : {300, 600}) {
        SCOPED_TRACE(dpi);
        recorder_ = {};
        Open(SheetOf(kLetter, dpi));
        StartSheet();
        WORD h = sheet_.wLineCount;
        FillRect(100, 10, 400, 90);          // across band boundaries
        FillRect(h - 5, 200, h, 260);        // the last rows of the last band
        FillRect(0, sheet_.wLineWidth - 7, 3, sheet_.wLineWidth + 1);  // the right edge
        EXPECT_TRUE(EndSheet());
        auto report = Finish();
        ASSERT_TRUE(report.ok) << report.fault->Text();
        const auto& r = report.sheets[0].raster;
        EXPECT_EQ(InkIn(r, 100, 10, 400, 90), 300u * 80u);
        EXPECT_EQ(InkIn(r, h - 5, 200, h, 260), 5u * 60u);
        EXPECT_EQ(InkIn(r, 0, sheet_.wLineWidth - 7, 3, sheet_.wLineWidth + 1), 3u * 8u);
        EXPECT_EQ(r.InkCount(), 300u * 80u + 5u * 60u + 3u * 8u);
    }
}

// Rendering a band early and drawing on gives the pixels of one pass.
TEST_F(BandStoreTest, EarlyRenderingThenFinalEqualsOnePass) {
    auto draw = [&](bool early) -> korv::imaging::Bitmap1 {
        recorder_ = {};
        Open(SheetOf(kA4, 600));
        StartSheet();
        BYTE grey[128];
        for (int i = 0; i < 128; ++i) grey[i] = (i / 4) % 2 ? 0xAA : 0x55;
        WORD id = store_->AddPattern(grey);
        FillRect(10, 10, 300, 500, id);
        if (early) {
            for (WORD band = 0; band < 3; ++band) EXPECT_NE(list_->RenderBandBlock(band, FALSE), nullptr);
        }
        FillRect(50, 200, 250, 700);  // over the earlier drawing
        if (early) {
            EXPECT_NE(list_->RenderBandBlock(1, FALSE), nullptr);  // twice
        }
        EXPECT_TRUE(EndSheet());
        auto report = Finish();
        EXPECT_TRUE(report.ok) << report.fault->Text();
        return report.sheets.empty() ? korv::imaging::Bitmap1{} : report.sheets[0].raster;
    };
    korv::imaging::Bitmap1 once = draw(false), twice = draw(true);
    EXPECT_GT(once.InkCount(), 0u);
    EXPECT_EQ(once.bits, twice.bits);
}

// A finished sheet's blocks hand the room their streams grew to on to the
// next sheet's blocks; the sheets come out the same, and everything kept
// goes with the resources (a reset) and with the store.
TEST_F(BandStoreTest, NextSheetStartsWithTheRoomTheLastOneGrewTo) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    Open(SheetOf(kLetter, 600));
    auto drawSheet = [&] {
        StartSheet();
        // Many small records in the first bands: their streams grow.
        for (LONG i = 0; i < 3000; ++i) FillRect(i % 300, (i * 7) % 4000, i % 300 + 1, (i * 7) % 4000 + 3);
        const WORD room = list_->FindBandBlock(0)->Stream(RPL_STREAM8).Capacity();
        EXPECT_TRUE(EndSheet());
        return room;
    };
    const WORD first = drawSheet();
    EXPECT_EQ(store_->SpareBlocks(), 3);  // bands 0 to 2 were drawn
    StartSheet();
    RplBlock* block = list_->GetBandBlock(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Stream(RPL_STREAM8).Count(), 0);
    EXPECT_GE(block->Stream(RPL_STREAM8).Capacity(), first);
    EXPECT_EQ(store_->SpareBlocks(), 2);
    EXPECT_TRUE(EndSheet());
    drawSheet();
    EXPECT_EQ(store_->SpareBlocks(), 3);
    store_->ReleaseResources(TRUE);  // as a settings reset does before the store changes hands
    EXPECT_EQ(store_->SpareBlocks(), 0);
    drawSheet();
    EXPECT_EQ(store_->SpareBlocks(), 3);
    auto report = Finish();  // the store goes, and what it kept with it
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 4u);
    EXPECT_GT(report.sheets[0].raster.InkCount(), 0u);
    EXPECT_EQ(report.sheets[2].raster.bits, report.sheets[0].raster.bits);
    EXPECT_EQ(report.sheets[3].raster.bits, report.sheets[0].raster.bits);
    EXPECT_EQ(report.sheets[1].raster.InkCount(), 0u);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

// Every band's queue holds the sheet's resources again, and the bytes of
// those a band rendered with are reused for the next band's copies: 32
// patterns of one size (pattern k inks the whole rows y mod 32 = k), each
// over a column across several bands, rendered early band by band, drawn
// on and rendered again; every column shows its own pattern's rows and
// nothing else, and the stream leaves no global memory behind.
TEST_F(BandStoreTest, ResourcesQueuedForEveryBandKeepTheirOwnBytes) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    Open(SheetOf(kLetter, 600));
    StartSheet();
    constexpr int kPatterns = 32;
    WORD ids[kPatterns];
    for (int k = 0; k < kPatterns; ++k) {
        BYTE rows[128] = {};
        std::fill(rows + 4 * k, rows + 4 * k + 4, BYTE{0xFF});
        ids[k] = store_->AddPattern(rows);
        ASSERT_NE(ids[k], 0) << k;
    }
    auto column = [](int k) { return std::make_pair(LONG{20 + 30 * k}, LONG{40 + 30 * k}); };
    for (int k = 0; k < kPatterns; ++k) FillRect(10 + 7 * k, column(k).first, 400 + 7 * k, column(k).second, ids[k]);
    for (WORD band = 0; band < 4; ++band) EXPECT_NE(list_->RenderBandBlock(band, FALSE), nullptr);
    for (int k = 0; k < kPatterns; k += 3) FillRect(300, column(k).first, 700, column(k).second, ids[k]);
    for (WORD band = 2; band < 6; ++band) EXPECT_NE(list_->RenderBandBlock(band, FALSE), nullptr);
    EXPECT_TRUE(EndSheet());
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    const auto& r = report.sheets[0].raster;
    size_t total = 0;
    for (int k = 0; k < kPatterns; ++k) {
        const LONG bottom = k % 3 == 0 ? 700 : 400 + 7 * k;
        size_t rows = 0;
        for (LONG y = 10 + 7 * k; y < bottom; ++y) {
            const bool inked = y % 32 == k;
            rows += inked;
            ASSERT_EQ(InkIn(r, y, column(k).first, y + 1, column(k).second), inked ? 20u : 0u) << "pattern " << k << " row " << y;
        }
        total += rows * 20;
    }
    EXPECT_EQ(r.InkCount(), total);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

// A band rendered early and not drawn into again is written from its kept
// raster; one that was drawn into again is rendered again.
TEST_F(BandStoreTest, UnchangedBandIsWrittenFromItsKeptRaster) {
    Open(SheetOf(kPostcard, 600));
    StartSheet();
    FillRect(5, 5, 20, 20);
    RplBlock* fresh = list_->RenderBandBlock(0, FALSE);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(list_->RenderBandBlock(0, FALSE), fresh);  // unchanged: the same block stays
    EXPECT_NE(stream_->BandAt(0).raster.bmBits, nullptr);
    const WORD bands = list_->BandCount();
    EXPECT_TRUE(EndSheet());
    // The stream's counters tell the same story: one early rendering (its
    // record block the only write), the kept raster coded again, every
    // other band and the tail white, every line of the sheet coded once.
    const JS_COUNTERS c = stream_->counters;
    EXPECT_EQ(c.cEarlyRenders, 1u);
    EXPECT_EQ(c.cFinalRenders, 0u);
    EXPECT_EQ(c.cRepeatBands, 1u);
    EXPECT_EQ(c.cBlankBands, bands - 1u + 1u);
    EXPECT_EQ(c.cRendererWrites, 1u);
    EXPECT_EQ(c.cbRaw, ULONGLONG(JobLineBytes(sheet_.wLineWidth)) * (sheet_.wLineCount + 3u));
    EXPECT_GT(c.cbCoded, 0u);
    EXPECT_LT(c.cbCoded, c.cbRaw / 10);
    EXPECT_EQ(c.cbWritten, recorder_.bytes.size());
    EXPECT_EQ(c.nsRender + c.nsCompress + c.nsWrite, 0u);  // not timed unless asked
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 15u * 15u);
}

TEST_F(BandStoreTest, NextSheetMovesTheWindowPastBackgroundsAndRestartsNearTheLimit) {
    Open(SheetOf(kPostcard, 300));  // 7 bands, first window 0..19
    StartSheet();
    FillRect(0, 0, 10, 10);
    ASSERT_NE(list_->RenderBandBlock(0, FALSE), nullptr);  // band 0 gets a background at id 0
    EXPECT_NE(store_->Item(0), nullptr);
    EXPECT_TRUE(EndSheet());

    StartSheet();  // the window still holds the background: it moves to fresh ids
    EXPECT_EQ(store_->WindowFirst(), 20);
    EXPECT_EQ(store_->WindowLast(), 26);
    EXPECT_EQ(store_->NextFreeId(), 27);
    EXPECT_TRUE(EndSheet());

    StartSheet();  // nothing rendered early: the window stays
    EXPECT_EQ(store_->WindowFirst(), 20);
    BYTE pattern[128] = {};
    while (store_->NextFreeId() < 2042) ASSERT_NE(store_->AddPattern(pattern), RS_NO_RESOURCE);
    FillRect(0, 0, 10, 10);
    ASSERT_NE(list_->RenderBandBlock(0, FALSE), nullptr);
    EXPECT_TRUE(EndSheet());

    StartSheet();  // 2042 + 7 would pass the limit: everything goes, the window restarts at 0
    EXPECT_EQ(store_->WindowFirst(), 0);
    EXPECT_EQ(store_->WindowLast(), 6);
    EXPECT_EQ(store_->NextFreeId(), 7);
    for (WORD id = 0; id < RS_ITEM_SLOTS; ++id) EXPECT_EQ(store_->Item(id), nullptr) << id;
    EXPECT_TRUE(EndSheet());
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    EXPECT_EQ(report.sheets.size(), 4u);
}

// The walk over occupied slots sees what a scan of every slot sees, across
// the 64-slot words, window moves and releases, also while the walk itself
// empties or fills slots ahead of it.
TEST_F(BandStoreTest, ItemWalkMatchesAScanOfEverySlot) {
    auto scanned = [&] {
        std::vector<WORD> ids;
        for (WORD id = 0; id < RS_ITEM_SLOTS; ++id)
            if (store_->Item(id)) ids.push_back(id);
        return ids;
    };
    auto walked = [&] {
        std::vector<WORD> ids;
        store_->ForEachItem([&](WORD id) {
            DisplayListObject* item = store_->Item(id);
            EXPECT_NE(item, nullptr) << id;
            if (item) {
                EXPECT_EQ(store_->ItemSerial(id), item->wSheetSerial) << id;
            }
            ids.push_back(id);
        });
        return ids;
    };
    Open(SheetOf(kPostcard, 300));  // 7 bands, first window 0..19
    StartSheet();
    BYTE pattern[128] = {};
    struct Step {
        const char* what;
        std::function<void()> run;
    } const steps[] = {
        {"empty store", [] {}},
        {"patterns up to 63", [&] { while (store_->NextFreeId() < 64) store_->AddPattern(pattern); }},
        {"patterns across 64 and 128",
         [&] { while (store_->NextFreeId() < 130) store_->AddPattern(pattern); }},
        {"released 63, 64, 127", [&] {
             store_->ReleaseResource(63), store_->ReleaseResource(64), store_->ReleaseResource(127);
         }},
        {"backgrounds of two bands", [&] {
             FillRect(0, 0, 10, 10), FillRect(300, 0, 310, 10);
             list_->RenderBandBlock(0, FALSE), list_->RenderBandBlock(1, FALSE);
         }},
        {"patterns up to the last id", [&] {
             while (store_->NextFreeId() < RS_ID_LIMIT - 1) store_->AddPattern(pattern);
         }},
        {"ids ran out: backgrounds moved to 0", [&] { store_->AddPattern(pattern), store_->AddPattern(pattern); }},
        {"a grey made", [&] { store_->GetBuiltinPattern(0x8120); }},
        {"next sheet", [&] { EndSheet(), StartSheet(); }},
        {"the grey of the last sheet used again", [&] { store_->GetBuiltinPattern(0x8120); }},
    };
    // The items of this sheet outside the window, asked for this sheet and
    // for one begun a page earlier.
    auto sheetScanned = [&](WORD first, WORD now) {
        std::vector<WORD> ids;
        for (WORD id = 0; id < RS_ITEM_SLOTS; ++id)
            if (store_->Item(id) && !store_->InWindow(id) &&
                static_cast<WORD>(store_->ItemSerial(id) - first) <= static_cast<WORD>(now - first))
                ids.push_back(id);
        return ids;
    };
    auto sheetWalked = [&](WORD first, WORD now) {
        std::vector<WORD> ids;
        store_->ForEachSheetItem(first, now, [&](WORD id) { ids.push_back(id); });
        return ids;
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(walked(), scanned()) << step.what;
        // Asked with the same sheet every step: kept up to date as slots change.
        const WORD now = static_cast<WORD>(pdev_->cPagesStarted);
        EXPECT_EQ(sheetWalked(list_->SheetSerial(), now), sheetScanned(list_->SheetSerial(), now)) << step.what;
    }
    const WORD now = static_cast<WORD>(pdev_->cPagesStarted), earlier = static_cast<WORD>(list_->SheetSerial() - 1);
    EXPECT_FALSE(sheetScanned(earlier, now).empty());
    EXPECT_EQ(sheetWalked(earlier, now), sheetScanned(earlier, now));
    EXPECT_FALSE(scanned().empty());

    // Slots emptied ahead of the walk are skipped, slots filled ahead are seen.
    while (store_->NextFreeId() < 200) store_->AddPattern(pattern);
    const std::vector<WORD> before = scanned();
    ASSERT_GE(before.size(), 4u);
    std::vector<WORD> seen;
    WORD added = 0;
    store_->ForEachItem([&](WORD id) {
        seen.push_back(id);
        if (id == before[0]) {
            store_->ReleaseResource(before[2]);
            added = store_->AddPattern(pattern);
        }
    });
    std::vector<WORD> expected = before;
    expected.erase(expected.begin() + 2);
    expected.push_back(added);
    EXPECT_GT(added, before.back());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(walked(), scanned());
    EXPECT_TRUE(EndSheet());
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
}

// Running out of ids renders every band early, keeps only the backgrounds
// (moved to the start of the table) and loses no pixel.
TEST_F(BandStoreTest, IdsRunningOutFlushAllAndMoveBackgroundsToZero) {
    Open(SheetOf(kPostcard, 300));
    StartSheet();  // window 0..19: the first sheet keeps it
    BYTE pattern[128];
    std::memset(pattern, 0xFF, sizeof pattern);
    // Move the window away from 0 first: a rendered band, then a new sheet.
    FillRect(0, 0, 4, 4);
    ASSERT_NE(list_->RenderBandBlock(0, FALSE), nullptr);
    EXPECT_TRUE(EndSheet());
    StartSheet();
    ASSERT_EQ(store_->WindowFirst(), 20);

    WORD first = store_->AddPattern(pattern);
    FillRect(30, 30, 40, 40, first);
    FillRect(500, 30, 600, 40, first);  // band 2
    while (store_->NextFreeId() < RS_ID_LIMIT) ASSERT_NE(store_->AddPattern(pattern), RS_NO_RESOURCE);
    WORD id = store_->AddPattern(pattern);  // would be 2047
    EXPECT_EQ(id, 7);                        // bands = 7
    EXPECT_EQ(store_->WindowFirst(), 0);
    EXPECT_EQ(store_->WindowLast(), 6);
    EXPECT_NE(store_->Item(0), nullptr);     // band 0's background, moved
    EXPECT_NE(store_->Item(2), nullptr);     // band 2's
    EXPECT_EQ(store_->Item(first), nullptr); // released
    FillRect(35, 60, 45, 70, id);
    EXPECT_TRUE(EndSheet());
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    const auto& r = report.sheets[1].raster;
    EXPECT_EQ(InkIn(r, 30, 30, 40, 40), 100u);
    EXPECT_EQ(InkIn(r, 500, 30, 600, 40), 1000u);
    EXPECT_EQ(InkIn(r, 35, 60, 45, 70), 100u);
    EXPECT_EQ(r.InkCount(), 1200u);
}

TEST_F(BandStoreNoRendererTest, DrawnSheetWithoutRendererIsWellFormedAndReported) {
    Open(SheetOf(kLetter, 600));
    StartSheet();
    FillRect(100, 100, 200, 200);
    EXPECT_FALSE(EndSheet());
    EXPECT_EQ(flushError_, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    EXPECT_EQ(report.sheets[0].linesDecoded, sheet_.wLineCount + 3u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 0u);
}

// Out of memory while recording: the sheet's lines are still all there and
// the page end carries the mark; the flush reports the loss.
TEST_F(BandStoreTest, OutOfMemorySheetKeepsItsLines) {
    Open(SheetOf(kA4, 300));
    StartSheet();
    FillRect(10, 10, 500, 100);
    pdev_->bOutOfMemory = 1;
    EXPECT_FALSE(EndSheet());
    EXPECT_EQ(flushError_, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    pdev_->bOutOfMemory = 0;
    auto report = Finish();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    EXPECT_TRUE(report.sheets[0].outOfMemory);
    EXPECT_EQ(report.sheets[0].linesDecoded, sheet_.wLineCount + 3u);
    EXPECT_TRUE(report.notes.empty());
}

TEST_F(BandStoreTest, WriteFailureDuringFlushIsReportedAndStopsTheOutput) {
    recorder_.failAt = 1;
    Open(SheetOf(kLetter, 600));
    StartSheet();
    FillRect(0, 0, 2000, 3000);  // enough band data to need the writer
    EXPECT_FALSE(EndSheet());
    EXPECT_TRUE(stream_->Failed());
    size_t calls = recorder_.calls.size();
    stream_->WriteJobEnd();
    ResourceStore::Destroy(store_);
    store_ = nullptr;
    EXPECT_FALSE(JobStream::Destroy(stream_));
    stream_ = nullptr;
    EXPECT_EQ(recorder_.calls.size(), calls);
}

}  // namespace
}  // namespace graphics_test
