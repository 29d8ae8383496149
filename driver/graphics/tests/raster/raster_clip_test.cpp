// Bitmaps through complex clip regions as the graphics engine hands them
// over: only the region's dots are drawn, and Smooth gives way to Pattern 1.
#include "engine.h"
#include "raster_fixture.h"

using namespace rastertest;

namespace {

// An L-shaped region: two rectangles joined.
gdi::Region LShape() {
    return gdi::Region::Combine(gdi::Region::FromRect({10, 10, 60, 30}), gdi::Region::FromRect({10, 30, 30, 140}),
                                gdi::RegionOp::Or);
}

Image RegionImage(const SheetSpec& s, const gdi::Region& r, const RECTL& within) {
    Image img(s.lOutputCx + 1, s.wPageRows);
    for (LONG y = within.top; y < within.bottom; ++y)
        for (LONG x = within.left; x < within.right; ++x)
            if (r.Contains(x, y)) img.Set(x, y);
    return img;
}

}  // namespace

TEST(ComplexClip, MonoBitmapOnlyInsideTheRegion) {
    SheetSpec s = Sheet(200, 300);
    FakeBands bands(s);
    MonoBitmap m(100, 200);  // all bits clear: black everywhere
    gdi::eng::ClipObj clip;
    const RECTL target{0, 0, 100, 200};
    clip.Set(LShape(), target);
    ASSERT_EQ(clip.get()->iDComplexity, DC_COMPLEX);
    RasterBrush brush(RPL_PATTERN_BLACK);
    ASSERT_TRUE(CutMonoBitmap(bands.ctx, m.Source(), clip.get(), target, {0, 0}, brush, 0xCC, TRUE));
    Image got = bands.Render();
    Image want = RegionImage(s, LShape(), target);
    EXPECT_TRUE(got == want) << got.Diff(want);
}

TEST(ComplexClip, ColourBitmapPiecesUsePattern1InsteadOfSmooth) {
    SheetSpec s = Sheet(200, 300);
    s.wHalftoning = 0;
    ColourBitmap bm(50, 140, 24);
    std::fill(bm.bits.begin(), bm.bits.end(), BYTE{140});
    const RECTL target{10, 10, 60, 150};
    gdi::eng::ClipObj clip;
    clip.Set(LShape(), target);
    FakeBands bands(s);
    RasterBrush brush(RPL_PATTERN_BLACK);
    ASSERT_TRUE(DrawColourBitmap(bands.ctx, &bm.so, clip.get(), nullptr, target, {0, 0, 50, 140}, brush, 0xCC));
    Image got = bands.Render();
    // Pattern 1 at 600 dpi over the whole target, then kept inside the region.
    SheetSpec p = s;
    p.wHalftoning = 1;
    FakeBands whole(p);
    ASSERT_TRUE(DrawColourBitmap(whole.ctx, &bm.so, nullptr, nullptr, target, {0, 0, 50, 140}, brush, 0xCC));
    Image all = whole.Render();
    Image want(all.w, all.h);
    for (LONG y = 0; y < all.h; ++y)
        for (LONG x = 0; x < all.w; ++x)
            if (all.Get(x, y) && LShape().Contains(x, y)) want.Set(x, y);
    EXPECT_GT(want.Ink(), 100);
    EXPECT_TRUE(got == want) << got.Diff(want);
}
