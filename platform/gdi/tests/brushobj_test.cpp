/*
 * Checks how a brush object obtains, caches and drops the driver's realisation of a brush. A fake
 * driver callback is registered through a device table and reached through the target surface's
 * hdev. It logs each accepted call in a global list and stores the same record in memory allocated
 * through the brush object. Tests can therefore compare the call count, which shows cache hits,
 * with the pointer handed back. The fixture resets the shared log and the failure switch before
 * each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine.h"

namespace {

using gdi::eng::BrushObj;
using gdi::eng::EngBrush;

// A driver whose DrvRealizeBrush records what it was given.
struct Realized {
    ULONG hatch;
    // Colour translation entries 0 and 1, in that order. For a hatch, entry 0 is the background,
    // so fore holds the background and back the hatch colour. For a monochrome pattern, entry 0 is
    // the text colour.
    ULONG fore, back;
    // First byte of the pattern's first scan, or 0 when no pattern surface is passed.
    BYTE row0;
};
std::vector<Realized> g_calls;
bool g_fail = false;

BOOL WINAPI RecordingRealizeBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*,
                                  XLATEOBJ* pxlo, ULONG iHatch) {
    // Refuses before anything is logged, so a failed call does not count in g_calls.
    if (g_fail) return FALSE;
    // The translation may offer no vector; each entry is then looked up by index instead.
    ULONG* vector = XLATEOBJ_piVector(pxlo);
    Realized r{iHatch, vector ? vector[0] : XLATEOBJ_iXlate(pxlo, 0),
               vector ? vector[1] : XLATEOBJ_iXlate(pxlo, 1),
               pattern ? static_cast<BYTE*>(pattern->pvScan0)[0] : BYTE(0)};
    g_calls.push_back(r);
    // The record must live in memory allocated through the brush object, because that pointer is
    // what BRUSHOBJ_pvGetRbrush later returns.
    auto* mem = static_cast<Realized*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(Realized)));
    if (!mem) return FALSE;
    *mem = r;
    return TRUE;
}

class BrushObjTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_fail = false;
        auto device = std::make_shared<gdi::eng::Device>();
        DRVFN fns[] = {{INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&RecordingRealizeBrush))}};
        DRVENABLEDATA ded{DDI_DRIVER_VERSION_NT5, 1, fns};
        device->SetTable(ded);
        hdev_ = gdi::eng::RegisterDevice(device);
        // The rest of the surface stays zero; hdev alone ties the target to the recording driver.
        surface_.hdev = hdev_;
    }
    void TearDown() override { gdi::eng::UnregisterDevice(hdev_); }

    HDEV hdev_{};
    SURFOBJ surface_{};
};

TEST_F(BrushObjTest, RealisedOnDemandAndCachedPerColoursAndMix) {
    auto hatch = EngBrush::Hatched(HS_CROSS, 0x0000FF);
    ASSERT_TRUE(hatch);
    {
        BrushObj bo(hatch, &surface_, 0, 0xFFFFFF, true);
        EXPECT_EQ(bo.get()->iSolidColor, 0xFFFFFFFFu);
        EXPECT_EQ(bo.get()->pvRbrush, nullptr);
        EXPECT_TRUE(g_calls.empty());  // nothing until the driver asks
        auto* r = static_cast<Realized*>(BRUSHOBJ_pvGetRbrush(bo.get()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(bo.get()->pvRbrush, r);
        EXPECT_EQ(r->hatch, ULONG(HS_CROSS));
        EXPECT_EQ(r->fore, 0xFFFFFFu);  // entry 0: the background between the lines
        EXPECT_EQ(r->back, 0x0000FFu);  // entry 1: the hatch colour
        EXPECT_EQ(BRUSHOBJ_pvGetRbrush(bo.get()), r);
        EXPECT_EQ(g_calls.size(), 1u);
    }
    // The same brush with the same colours and mix reuses the realisation.
    {
        // The text colour differs from the first use (0x123456 against 0), yet no new call is
        // expected: a hatch carries its own colour, so the text colour must not split the cache.
        BrushObj again(hatch, &surface_, 0x123456, 0xFFFFFF, true);
        EXPECT_NE(BRUSHOBJ_pvGetRbrush(again.get()), nullptr);
        EXPECT_EQ(g_calls.size(), 1u);
    }
    // Another background colour, or a transparent background, is a new one.
    const struct {
        ULONG back;
        bool opaque;
    } variants[] = {{0x00FF00, true}, {0xFFFFFF, false}};
    for (const auto& v : variants) {
        // Each variant must add exactly one call: 1 to 2 for the new background, then 2 to 3 for
        // the transparent mix.
        size_t before = g_calls.size();
        BrushObj bo(hatch, &surface_, 0, v.back, v.opaque);
        auto* r = static_cast<Realized*>(BRUSHOBJ_pvGetRbrush(bo.get()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(g_calls.size(), before + 1);
    }
    // ...which is then cached too.
    BrushObj transparent(hatch, &surface_, 0, 0x00FF00, false);
    // Transparent with 0x00FF00 was not requested before, only transparent with 0xFFFFFF. The
    // count staying at 3 shows that the background colour is ignored when the mix is transparent.
    BRUSHOBJ_pvGetRbrush(transparent.get());
    EXPECT_EQ(g_calls.size(), 3u);
}

// A kept brush object lent to one brush after another shows each as a
// brush object made for it does: a realisation or a pending allocation of
// the loan before never shows through; given back, a driver cannot use it.
TEST_F(BrushObjTest, KeptBrushLentInTurnShowsWhatAFreshOneShows) {
    auto cross = EngBrush::Hatched(HS_CROSS, 0x0000FF), diag = EngBrush::Hatched(HS_FDIAGONAL, 0x00FF00);
    ASSERT_TRUE(cross && diag);
    const struct {
        std::shared_ptr<EngBrush> brush;
        ULONG fore, back;
        bool opaque, realise;
    } loans[] = {
        {cross, 0, 0xFFFFFF, true, true},        {EngBrush::Solid(0x808080), 0, 0, false, false},
        {diag, 0, 0xFFFFFF, false, true},        {cross, 0, 0x00FF00, true, true},
        {nullptr, 0, 0, false, false},           {cross, 0, 0x00FF00, true, false},
        {EngBrush::Solid(0x123456), 1, 2, true, false},
    };
    // Starts with no brush and is reused for every loan, while a fresh object is built beside it
    // for comparison.
    BrushObj kept;
    for (size_t i = 0; i < std::size(loans); ++i) {
        const auto& l = loans[i];
        BrushObj fresh(l.brush, &surface_, l.fore, l.back, l.opaque);
        kept.Lend(l.brush, &surface_, l.fore, l.back, l.opaque);
        EXPECT_EQ(kept.get()->iSolidColor, fresh.get()->iSolidColor) << i;
        EXPECT_EQ(kept.get()->flColorType, fresh.get()->flColorType) << i;
        // Must be null even for loan 5, which repeats the brush and colours realised in loan 3: a
        // cached realisation appears only once it is asked for.
        EXPECT_EQ(kept.get()->pvRbrush, nullptr) << i;
        EXPECT_TRUE(kept.key() == fresh.key()) << i;
        if (l.realise) {
            // The fresh object asks first, so the kept one must find the same pointer in the
            // brush's cache.
            void* want = BRUSHOBJ_pvGetRbrush(fresh.get());
            EXPECT_EQ(BRUSHOBJ_pvGetRbrush(kept.get()), want) << i;  // the brush's one realisation
            EXPECT_NE(want, nullptr) << i;
        } else if (l.brush) {
            // Left pending by the driver: dropped with the loan.
            EXPECT_NE(BRUSHOBJ_pvAllocRbrush(kept.get(), 16), nullptr) << i;
        }
        kept.GiveBack();
        EXPECT_EQ(kept.get()->pvRbrush, nullptr) << i;
        EXPECT_EQ(gdi::eng::LookupBrush(kept.get()), nullptr) << i;
        EXPECT_EQ(BRUSHOBJ_pvGetRbrush(kept.get()), nullptr) << i;
        EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(kept.get(), 16), nullptr) << i;
    }
}

TEST_F(BrushObjTest, MonochromePatternTakesTextAndBackgroundColours) {
    SIZEL size{8, 8};
    HBITMAP bm = EngCreateBitmap(size, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    auto pattern = gdi::eng::LookupSurface(reinterpret_cast<HSURF>(bm));
    static_cast<BYTE*>(pattern->so.pvScan0)[0] = 0xA5;
    auto brush = EngBrush::FromPattern(pattern, nullptr);
    // The handle goes before either realisation is requested, yet row0 must still read 0xA5, so
    // the brush has to keep the pattern's bits available.
    EngDeleteSurface(reinterpret_cast<HSURF>(bm));
    // Unlike a hatch, a monochrome pattern uses the text colour, so two text colours on one brush
    // need two realisations.
    BrushObj red(brush, &surface_, 0x0000FF, 0xFFFFFF, true);
    BrushObj blue(brush, &surface_, 0xFF0000, 0xFFFFFF, true);
    auto* r1 = static_cast<Realized*>(BRUSHOBJ_pvGetRbrush(red.get()));
    auto* r2 = static_cast<Realized*>(BRUSHOBJ_pvGetRbrush(blue.get()));
    ASSERT_TRUE(r1 && r2);
    EXPECT_NE(r1, r2);
    // A pattern brush is reported with HS_DDI_MAX, a value that EngBrush::Hatched rejects as a
    // style.
    EXPECT_EQ(r1->hatch, ULONG(HS_DDI_MAX));
    EXPECT_EQ(r1->row0, 0xA5);
    EXPECT_EQ(r1->fore, 0x0000FFu);
    EXPECT_EQ(r2->fore, 0xFF0000u);
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(BrushObjTest, HatchCellsReachTheDriver) {
    // Expected first byte of each cell. The crossed styles combine their parts: HS_CROSS is 0x00 |
    // 0x08 and HS_DIAGCROSS is 0x80 | 0x01.
    const struct {
        ULONG style;
        BYTE row0;
    } cases[] = {{HS_HORIZONTAL, 0x00}, {HS_VERTICAL, 0x08}, {HS_FDIAGONAL, 0x80},
                 {HS_BDIAGONAL, 0x01}, {HS_CROSS, 0x08}, {HS_DIAGCROSS, 0x81}};
    for (const auto& c : cases) {
        BrushObj bo(EngBrush::Hatched(c.style, 0), &surface_, 0, 0xFFFFFF, true);
        auto* r = static_cast<Realized*>(BRUSHOBJ_pvGetRbrush(bo.get()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->row0, c.row0) << c.style;
    }
    EXPECT_EQ(EngBrush::Hatched(HS_DDI_MAX, 0), nullptr);
}

TEST_F(BrushObjTest, SolidFailedAndForeignBrushes) {
    BrushObj solid(EngBrush::Solid(0x808080), &surface_, 0, 0xFFFFFF, true);
    EXPECT_EQ(solid.get()->iSolidColor, 0x808080u);
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(solid.get()), 0x808080u);
    // A solid brush is described by its colour alone, so the driver is not called.
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid.get()), nullptr);
    EXPECT_TRUE(g_calls.empty());

    // A refused realisation is not kept: the next request asks again.
    auto hatch = EngBrush::Hatched(HS_VERTICAL, 0);
    g_fail = true;
    {
        BrushObj bo(hatch, &surface_, 0, 0xFFFFFF, true);
        EXPECT_EQ(BRUSHOBJ_pvGetRbrush(bo.get()), nullptr);
        EXPECT_EQ(bo.get()->pvRbrush, nullptr);
    }
    g_fail = false;
    BrushObj bo(hatch, &surface_, 0, 0xFFFFFF, true);
    EXPECT_NE(BRUSHOBJ_pvGetRbrush(bo.get()), nullptr);
    // One, not two: the refused call returned before logging.
    EXPECT_EQ(g_calls.size(), 1u);

    // Built by hand rather than by a BrushObj, so the engine has no brush to find behind it and
    // both calls must fail.
    BRUSHOBJ foreign{0xFFFFFFFF, nullptr, 0};
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(&foreign), nullptr);
    EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(&foreign, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A target without a driver that realises brushes gives none.
    SURFOBJ bare{};
    // This hatch already has a realisation for the same colours and mix on surface_, but it must
    // not be handed to a target with no device.
    BrushObj orphan(hatch, &bare, 0, 0xFFFFFF, true);
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(orphan.get()), nullptr);
}

}  // namespace
