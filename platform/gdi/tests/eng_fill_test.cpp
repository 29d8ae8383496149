// EngFillPath: a driver hands a path back and the engine fills it on its
// bitmap, by the fill mode, inside the clip, with the mix.
#include <gtest/gtest.h>

#include "engine.h"

namespace {

using gdi::Region;
using gdi::eng::ClipObj;
using gdi::eng::PathObj;
using gdi::eng::PathStore;

POINTFIX Px(LONG x, LONG y) { return {x * 16, y * 16}; }

struct OneBit {
    std::shared_ptr<gdi::eng::Surface> surface;
    OneBit() {
        HBITMAP h = EngCreateBitmap({32, 16}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
        surface = gdi::eng::LookupSurface(reinterpret_cast<HSURF>(h));
        EngDeleteSurface(reinterpret_cast<HSURF>(h));
    }
    SURFOBJ* so() { return &surface->so; }
    bool Bit(LONG x, LONG y) { return (static_cast<BYTE*>(so()->pvScan0)[y * so()->lDelta + x / 8] >> (7 - x % 8)) & 1; }
};

TEST(EngFillPath, FillsByTheFillModeInsideTheClipWithTheMix) {
    // Two overlapping squares drawn the same way round: their overlap is
    // inside by winding, outside by alternate.
    PathStore store;
    for (LONG x0 : {0, 4}) {
        store.MoveTo(Px(x0, 0));
        store.LineTo(Px(x0 + 8, 0));
        store.LineTo(Px(x0 + 8, 8));
        store.LineTo(Px(x0, 8));
        store.CloseFigure();
    }
    PathObj path(store, true);
    BRUSHOBJ ink{1, nullptr, 0};
    struct Case {
        FLONG mode;
        bool overlap;
    } cases[] = {{FP_ALTERNATEMODE, false}, {FP_WINDINGMODE, true}};
    for (const Case& c : cases) {
        OneBit b;
        ASSERT_TRUE(EngFillPath(b.so(), path.get(), nullptr, &ink, nullptr, 0x0D0D, c.mode));
        EXPECT_TRUE(b.Bit(1, 1));
        EXPECT_TRUE(b.Bit(10, 7));
        EXPECT_EQ(b.Bit(6, 4), c.overlap);
        EXPECT_FALSE(b.Bit(12, 4));
        EXPECT_FALSE(b.Bit(1, 8));
    }

    // Clipped to columns 2..5, inverting (R2_NOT) what is there.
    OneBit b;
    ClipObj clip;
    RECTL cut{2, 0, 6, 16};
    clip.Set(Region::FromRect(cut), RECTL{0, 0, 32, 16});
    ASSERT_TRUE(EngFillPath(b.so(), path.get(), clip.get(), &ink, nullptr, 0x0606, FP_WINDINGMODE));
    EXPECT_FALSE(b.Bit(1, 1));
    EXPECT_TRUE(b.Bit(2, 1));
    EXPECT_TRUE(b.Bit(5, 7));
    EXPECT_FALSE(b.Bit(6, 1));
    ASSERT_TRUE(EngFillPath(b.so(), path.get(), clip.get(), &ink, nullptr, 0x0606, FP_WINDINGMODE));
    EXPECT_FALSE(b.Bit(2, 1));  // inverted back

    // Records the engine never made are refused.
    PATHOBJ foreign{};
    EXPECT_FALSE(EngFillPath(b.so(), &foreign, nullptr, &ink, nullptr, 0x0D0D, FP_WINDINGMODE));
    EXPECT_FALSE(EngFillPath(nullptr, path.get(), nullptr, &ink, nullptr, 0x0D0D, FP_WINDINGMODE));
}

}  // namespace
