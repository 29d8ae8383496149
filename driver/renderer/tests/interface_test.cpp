// The renderer's entry points: exports, handle checks, resource slots, the
// block queue, results and memory.
#include <dlfcn.h>

#include <map>
#include <memory>
#include <vector>

#include "plat/faults.h"
#include "plat/memory.h"
#include "render_test_util.h"
#include "win/memory.h"

namespace {

using namespace rtest;

const Bytes kInk(128, 0xFF);
const BYTE* const kAllInk = kInk.data();

// Vertical stripes: columns 0-7 of every 16 inked.
Bytes Stripes() {
    Bytes p(128);
    for (size_t i = 0; i < 128; i += 2) p[i] = 0xFF;
    return p;
}

// A block that selects a resource and fills the whole band with it.
RawBlock FillWith(DWORD id, WORD bandHeight, WORD width, BYTE rop = 0xF0) {
    RawBlock b(0, bandHeight - 1);
    b.Op(RPL_SET_ROP).B(rop);
    b.Op(RPL_SELECT_ID16).W(id);
    b.Op(RPL_SET_Y).W(0).Op(RPL_SET_X).W(0);
    b.Op(RPL_RECT16).W(bandHeight).W(width);
    b.Op(RPL_END);
    return b;
}

TEST(RendererExports, ExactlyTheSixEntryPointsLeaveTheLibrary) {
    void* lib = dlopen(ZUDRENN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"hHREOpen", "uiHREWrite", "uiHREExecute", "uiHREExecuteRPL", "uiHREDelete", "uiHREClose"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char* name : {"DoRPL", "RP_NewRop", "RP_BITMAP1TO1", "lpgREState", "PRT_Max_X", "_Z5DoRPLP11_HRE_HANDLEPK13_HRE_RPL_NODE"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

TEST(RendererHandles, EveryExportRefusesWhatIsNotALiveHandle) {
    // A global block that holds its own value first, as a handle does, but
    // that the renderer never made.
    HGLOBAL foreign = GlobalAlloc(GHND, 256);
    *static_cast<HGLOBAL*>(GlobalLock(foreign)) = foreign;
    GlobalUnlock(foreign);
    HANDLE closed = hHREOpen(HRE_OPEN_FLAGS);
    ASSERT_EQ(uiHREClose(closed), HRE_OK);

    Band band(64, 8);
    HRE_RESDIR_SLOT dir[HRE_RESOURCE_SLOTS] = {};
    Pattern pattern(5, kAllInk);
    DWORD rect[4];
    for (HANDLE bad : {HANDLE{nullptr}, reinterpret_cast<HANDLE>(0x1234), closed, HANDLE{foreign}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(uiHREWrite(bad, pattern.parts, 2), HRE_FAILED);
        EXPECT_EQ(uiHREDelete(bad, 5), HRE_FAILED);
        EXPECT_EQ(uiHREExecute(bad, band.Bitmap(), rect), HRE_FAILED);
        EXPECT_EQ(uiHREExecuteRPL(bad, dir, nullptr, band.Bitmap()), HRE_FAILED);
        EXPECT_EQ(uiHREClose(bad), HRE_FAILED);
    }
    // The foreign block is untouched and still the caller's.
    EXPECT_EQ(*static_cast<HGLOBAL*>(GlobalLock(foreign)), foreign);
    GlobalUnlock(foreign);
    EXPECT_EQ(GlobalFree(foreign), nullptr);
}

TEST(RendererHandles, OpenUndoesEverythingWhenAnAllocationFails) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    HANDLE h = nullptr;
    int n = 1;
    for (; n < 50 && !h; ++n) {
        plat::faults::Arm(plat::faults::Kind::Global, n);
        h = hHREOpen(HRE_OPEN_FLAGS);
        plat::faults::DisarmAll();
        if (!h) {
            EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before) << "failing allocation " << n;
        }
    }
    ASSERT_NE(h, nullptr);
    EXPECT_GT(n, 2);  // the handle and at least one of its parts were tried
    EXPECT_EQ(uiHREClose(h), HRE_OK);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

TEST(RendererHandles, CloseFreesResourcesQueueAndState) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    {
        Handle h;
        Pattern p(7, kAllInk);
        ASSERT_EQ(p.WriteTo(h), HRE_OK);
        ASSERT_EQ(p.WriteTo(h), HRE_OK);  // replaces the first copy
        RawBlock b = FillWith(7, 4, 16);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);  // queued, never executed
        Band band(16, 4);
        RawBlock c = FillWith(7, 4, 16);
        ASSERT_EQ(c.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);  // grows the work area
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
    }
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

TEST(RendererResources, IdsUpTo2047AndTheHandleSurvivesARefusal) {
    Handle h;
    Band band(32, 4);
    struct Case {
        DWORD id;
        UINT write, del;
    } cases[] = {{0, HRE_OK, HRE_OK}, {2047, HRE_OK, HRE_OK}, {2048, HRE_FAILED, HRE_FAILED},
                 {0xFFFF, HRE_FAILED, HRE_FAILED}, {0x80000000u, HRE_FAILED, HRE_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Pattern p(c.id, kAllInk);
        EXPECT_EQ(p.WriteTo(h), c.write);
        if (c.write == HRE_OK) {
            band.Clear();
            RawBlock b = FillWith(c.id, 4, 32);
            ASSERT_EQ(b.WriteTo(h), HRE_OK);
            ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
            EXPECT_TRUE(band.Get(31, 3));
        }
        EXPECT_EQ(uiHREDelete(h.get(), c.id), c.del);
    }
    // A deleted id no longer selects: the block ends before it draws.
    band.Clear();
    RawBlock b = FillWith(2047, 4, 32);
    ASSERT_EQ(b.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_FALSE(band.Get(0, 0));
}

TEST(RendererResources, WritingAnIdAgainReplacesIt) {
    Handle h;
    Band band(32, 2);
    Pattern first(9, kAllInk);
    const Bytes stripes = Stripes();
    Pattern second(9, stripes.data());
    ASSERT_EQ(first.WriteTo(h), HRE_OK);
    ASSERT_EQ(second.WriteTo(h), HRE_OK);
    RawBlock b = FillWith(9, 2, 32);
    ASSERT_EQ(b.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    for (LONG x = 0; x < 32; ++x) EXPECT_EQ(band.Get(x, 0), (x % 16) < 8) << x;
}

TEST(RendererResources, ResourcesWrittenAgainAndAgainEachKeepTheirLatest) {
    // A driver writes every resource of a sheet again for each band. Two
    // slots take turns, their patterns in one, two or three parts (a third
    // part is ignored), so that a replacement's descriptors are copied into
    // a smaller, an equal and a larger array than the one before; after
    // every write each slot still draws its own latest pattern.
    const size_t before = plat::memory::LiveGlobalBlocks();
    {
        Handle h;
        struct Written {
            DWORD id;
            DWORD parts;
            int stripe;  // inked columns of every 16: 0 to stripe - 1
        };
        const Written writes[] = {{3, 2, 8},  {5, 2, 4},  {3, 1, 2},  {5, 3, 16}, {3, 3, 6},  {5, 1, 1},
                                  {3, 2, 12}, {3, 1, 3},  {5, 2, 10}, {5, 3, 5},  {3, 3, 9},  {5, 2, 7}};
        std::map<DWORD, int> latest;
        // The bytes stay alive for the whole test: the renderer keeps descriptors, not copies.
        std::vector<std::unique_ptr<Bytes>> keep;
        for (const Written& w : writes) {
            SCOPED_TRACE(testing::Message() << "slot " << w.id << " in " << w.parts << " parts, stripe " << w.stripe);
            auto bytes = std::make_unique<Bytes>(6 + 128);
            PutBE32(bytes->data(), w.id);
            PutBE16(bytes->data() + 4, HRE_RES_PATTERN);
            for (size_t row = 0; row < 64; ++row) {
                const unsigned ink = w.stripe >= 16 ? 0xFFFF : ~(0xFFFFu >> w.stripe) & 0xFFFF;
                (*bytes)[6 + 2 * row] = static_cast<BYTE>(ink >> 8);
                (*bytes)[6 + 2 * row + 1] = static_cast<BYTE>(ink);
            }
            HRE_PART parts[3] = {{0, 6, bytes->data()}, {0, 128, bytes->data() + 6}, {0, 4, bytes->data()}};
            if (w.parts == 1) parts[0].wLength = 6 + 128;
            keep.push_back(std::move(bytes));
            ASSERT_EQ(h.Write(parts, w.parts), HRE_OK);
            latest[w.id] = w.stripe;
            for (const auto& [id, stripe] : latest) {
                Band band(32, 2);
                RawBlock b = FillWith(id, 2, 32);
                ASSERT_EQ(b.WriteTo(h), HRE_OK);
                ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
                for (LONG x = 0; x < 32; ++x) ASSERT_EQ(band.Get(x, 1), (x % 16) < stripe) << "slot " << id << " x " << x;
            }
        }
    }
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

TEST(RendererResources, BuiltInPatterns) {
    struct Case {
        WORD id;
        bool selects;
        bool ink;  // what pattern copy (0xF0) leaves on an inked band
    } cases[] = {
        {RPL_PATTERN_WHITE, true, false}, {RPL_PATTERN_BLACK, true, true},
        {RPL_PATTERN_HOLLOW, true, true},  // hollow: 0xF0 becomes "leave the destination"
        {0x8101, false, true}, {0x813F, false, true}, {0x8000, false, true}, {0x8005, false, true},
        {0x8200, false, true}, {0xFFFF, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Handle h;
        // A failed selection ends the block: the fill after it (ROP 0x00
        // inks whatever the pattern) does not run.
        Band band(16, 2);
        RawBlock b(0, 1);
        b.Op(RPL_SELECT_ID16).W(c.id).Op(RPL_SET_ROP).B(0x00).Op(RPL_RECT8).B(2).B(16).Op(RPL_END);
        ASSERT_EQ(b.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        EXPECT_EQ(band.Get(12, 1), c.selects);
        if (!c.selects) continue;
        // Pattern copy over ink shows the pattern itself.
        band.Clear(true);
        RawBlock d(0, 1);
        d.Op(RPL_SELECT_ID16).W(c.id).Op(RPL_SET_ROP).B(0xF0).Op(RPL_RECT8).B(2).B(16).Op(RPL_END);
        ASSERT_EQ(d.WriteTo(h), HRE_OK);
        ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
        EXPECT_EQ(band.Get(3, 1), c.ink);
        EXPECT_TRUE(band.Intact());
    }
}

TEST(RendererResources, MalformedResourcesAreRefused) {
    Handle h;
    BYTE header[12] = {};
    BYTE bytes[200] = {};
    auto pattern = [&](WORD len0, WORD len1, bool twoParts, const BYTE* data1) {
        PutBE32(header, 1);
        PutBE16(header + 4, HRE_RES_PATTERN);
        HRE_PART p[2] = {{0, len0, header}, {0, len1, data1}};
        return h.Write(p, twoParts ? 2 : 1);
    };
    EXPECT_EQ(pattern(6, 128, true, bytes), HRE_OK);
    EXPECT_EQ(pattern(6, 127, true, bytes), HRE_FAILED);     // pattern cut short
    EXPECT_EQ(pattern(6, 128, true, nullptr), HRE_FAILED);   // no bytes
    EXPECT_EQ(pattern(6, 0, false, nullptr), HRE_FAILED);    // one part without the pattern
    EXPECT_EQ(pattern(4, 128, true, bytes), HRE_FAILED);     // no kind word

    auto bitmap = [&](BYTE k, WORD rows, WORD width, WORD dataLen) {
        PutBE32(header, 2);
        PutBE16(header + 4, HRE_RES_BITMAP);
        header[6] = 0xFF;
        header[7] = k;
        PutBE16(header + 8, rows);
        PutBE16(header + 10, width);
        HRE_PART p[2] = {{0, 12, header}, {0, dataLen, bytes}};
        return h.Write(p, 2);
    };
    EXPECT_EQ(bitmap(0, 4, 32, 16), HRE_OK);
    EXPECT_EQ(bitmap(31, 4, 2, 32), HRE_OK);      // k + w = 33 bits: two words a row
    EXPECT_EQ(bitmap(31, 4, 2, 31), HRE_FAILED);  // last row short
    EXPECT_EQ(bitmap(32, 1, 1, 8), HRE_FAILED);   // k beyond 31
    EXPECT_EQ(bitmap(0, 100, 32, 200), HRE_FAILED);

    EXPECT_EQ(h.Write(nullptr, 1), HRE_FAILED);
    HRE_PART none{0, 0, nullptr};
    EXPECT_EQ(h.Write(&none, 1), HRE_FAILED);
    HRE_PART p0{0, 6, header};
    EXPECT_EQ(h.Write(&p0, 0), HRE_FAILED);
    // Unknown kinds are ignored without failing.
    PutBE16(header + 4, 9);
    EXPECT_EQ(h.Write(&p0, 1), HRE_OK);
}

TEST(RendererQueue, MalformedBlocksAreRefusedAndNothingIsQueued) {
    Handle h;
    RawBlock good(0, 3);
    good.Op(RPL_SET_Y).W(0).Op(RPL_RECT8).B(4).B(8).Op(RPL_END);
    const HRE_PART* parts = good.Parts();
    HRE_PART cut[4] = {parts[0], parts[1], parts[2], parts[3]};
    cut[0].wLength = 15;
    EXPECT_EQ(h.Write(cut, 4), HRE_FAILED);  // header cut short
    EXPECT_EQ(h.Write(parts, 2), HRE_FAILED);  // neither one part nor four
    EXPECT_EQ(h.Write(parts, 3), HRE_FAILED);
    HRE_PART nullStream[4] = {parts[0], parts[1], {0, 4, nullptr}, parts[3]};
    EXPECT_EQ(h.Write(nullStream, 4), HRE_FAILED);
    Band band(16, 4);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_EQ(band.Pixels(), Band(16, 4).Pixels());  // nothing was queued
}

TEST(RendererQueue, WriteFailsCleanlyWhenMemoryRunsOut) {
    Handle h;
    Pattern old(3, kAllInk);
    ASSERT_EQ(old.WriteTo(h), HRE_OK);
    const Bytes stripes = Stripes();
    Pattern replacement(3, stripes.data());
    plat::faults::Arm(plat::faults::Kind::Global, 1);
    EXPECT_EQ(replacement.WriteTo(h), HRE_FAILED);
    RawBlock b = FillWith(3, 2, 16);
    plat::faults::Arm(plat::faults::Kind::Global, 1);
    EXPECT_EQ(b.WriteTo(h), HRE_FAILED);  // the node
    plat::faults::Arm(plat::faults::Kind::Global, 2);
    EXPECT_EQ(b.WriteTo(h), HRE_FAILED);  // its descriptors
    plat::faults::DisarmAll();
    Band band(16, 2);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_FALSE(band.Get(0, 0));  // no failed write was queued
    // The old pattern is still in its slot.
    ASSERT_EQ(b.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_TRUE(band.Get(12, 1));
}

TEST(RendererExecute, ResultsBandRectangleAndQueueOrder) {
    Handle h;
    Band band(40, 10);
    DWORD rect[4] = {9, 9, 9, 9};
    // Nothing queued: nothing drawn, still executed.
    ASSERT_EQ(h.Execute(band, rect), HRE_EXECUTED);
    EXPECT_EQ(band.Pixels(), Band(40, 10).Pixels());

    // Two blocks run in the order written: the second clears what the
    // first inked, on the band whose first row the last block gives.
    RawBlock ink(300, 309), clear(300, 309);
    ink.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(300).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(10).B(40).Op(RPL_END);
    clear.Op(RPL_SELECT_ID16).W(RPL_PATTERN_WHITE).Op(RPL_SET_ROP).B(0xF0);
    clear.Op(RPL_SET_Y).W(305).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(5).B(40).Op(RPL_END);
    ASSERT_EQ(ink.WriteTo(h), HRE_OK);
    ASSERT_EQ(clear.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band, rect), HRE_EXECUTED);
    EXPECT_TRUE(band.Get(39, 4));
    EXPECT_FALSE(band.Get(0, 5));
    EXPECT_EQ(rect[0], 0u);
    EXPECT_EQ(rect[1], 300u);
    EXPECT_EQ(rect[2], 40u);
    EXPECT_EQ(rect[3], 310u);

    // The queue is empty afterwards.
    band.Clear();
    ASSERT_EQ(h.Execute(band, rect), HRE_EXECUTED);
    EXPECT_FALSE(band.Get(39, 4));
}

TEST(RendererExecute, BadBandBitmapsAreRefused) {
    Handle h;
    Band band(16, 4);
    DWORD rect[4];
    auto with = [&](auto change) {
        BITMAP bm = *band.Bitmap();
        change(bm);
        return uiHREExecute(h.get(), &bm, rect);
    };
    EXPECT_EQ(with([](BITMAP&) {}), HRE_EXECUTED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmBits = nullptr; }), HRE_FAILED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmBitsPixel = 8; }), HRE_FAILED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmPlanes = 2; }), HRE_FAILED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmWidth = 0; }), HRE_FAILED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmHeight = -4; }), HRE_FAILED);
    EXPECT_EQ(with([](BITMAP& b) { b.bmWidthBytes = 1; }), HRE_FAILED);  // rows narrower than the width
    EXPECT_EQ(with([](BITMAP& b) { b.bmWidth = 70000; }), HRE_FAILED);
    EXPECT_EQ(uiHREExecute(h.get(), nullptr, rect), HRE_FAILED);
    EXPECT_EQ(uiHREExecute(h.get(), band.Bitmap(), nullptr), HRE_FAILED);
}

TEST(RendererExecuteRPL, RunsTheCallersListWithItsDirectoryThenHasNone) {
    const size_t before = plat::memory::LiveGlobalBlocks();
  {
    Handle h;
    Pattern own(4, kAllInk);
    ASSERT_EQ(own.WriteTo(h), HRE_OK);  // freed when the handle gives up its directory

    const Bytes stripes = Stripes();
    Pattern theirs(4, stripes.data());
    std::vector<HRE_RESDIR_SLOT> dir(HRE_RESOURCE_SLOTS);
    dir[4] = {0, 2, theirs.parts};
    RawBlock top(0, 1), bottom(0, 1);
    top.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SELECT_ID8).B(4).Op(RPL_SET_Y).W(0).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(1).B(32).Op(RPL_END);
    bottom.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(1).Op(RPL_SET_X).W(0).Op(RPL_RECT8).B(1).B(32).Op(RPL_END);
    HRE_PART topParts[4], bottomParts[4];
    const HRE_PART* tp = top.Parts();
    std::copy(tp, tp + 4, topParts);
    const HRE_PART* bp = bottom.Parts();
    std::copy(bp, bp + 4, bottomParts);
    HRE_RPL_NODE second{nullptr, bottomParts, 4};
    HRE_RPL_NODE first{&second, topParts, 4};

    Band band(32, 2);
    ASSERT_EQ(uiHREExecuteRPL(h.get(), dir.data(), &first, band.Bitmap()), HRE_EXECUTED);
    for (LONG x = 0; x < 32; ++x) {
        EXPECT_EQ(band.Get(x, 0), (x % 16) < 8) << x;  // the caller's pattern
        EXPECT_TRUE(band.Get(x, 1));                   // each block starts from black
    }
    // The caller's list and directory are left as they were.
    EXPECT_EQ(first.pNext, &second);
    EXPECT_EQ(dir[4].pParts, theirs.parts);

    // Without a directory, resources are refused; blocks still run.
    EXPECT_EQ(own.WriteTo(h), HRE_FAILED);
    EXPECT_EQ(uiHREDelete(h.get(), 4), HRE_FAILED);
    band.Clear();
    ASSERT_EQ(bottom.WriteTo(h), HRE_OK);
    ASSERT_EQ(h.Execute(band), HRE_EXECUTED);
    EXPECT_TRUE(band.Get(0, 1));

    // A list that loops back runs each block once.
    second.pNext = &first;
    band.Clear(true);
    top.s8 = {RPL_SET_ROP, 0x55, RPL_SET_Y, RPL_SET_X, RPL_RECT8, 1, 32, RPL_END};  // invert row 0
    top.s16 = {0, 0, 0, 0};
    tp = top.Parts();
    std::copy(tp, tp + 4, topParts);
    bp = bottom.Parts();
    std::copy(bp, bp + 4, bottomParts);
    std::vector<HRE_RESDIR_SLOT> empty(HRE_RESOURCE_SLOTS);
    ASSERT_EQ(uiHREExecuteRPL(h.get(), empty.data(), &first, band.Bitmap()), HRE_EXECUTED);
    EXPECT_FALSE(band.Get(5, 0));  // inverted once, not twice

  }
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

}  // namespace
