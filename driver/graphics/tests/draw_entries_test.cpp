// The drawing entries of the loaded library, driven through the graphics
// engine stand-in: brushes realized on demand, instances checked first.
#include <algorithm>
#include <cstring>
#include <functional>

#include "brush.h"
#include "driver_fixture.h"

namespace {

using gdi::eng::BrushObj;
using gdi::eng::EngBrush;
using gdi::eng::PathObj;
using gdi::eng::PathStore;

class DrawEntriesTest : public drvtest::DriverTest {
protected:
    // Fills in only the instance, device, type and 1-bit format, and goes through no engine call,
    // so there is nothing to delete. The surface points at p, so use it only before Disable(p).
    SURFOBJ SurfaceOf(PDEV* p) {
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        so.hdev = hdev_;
        so.iType = STYPE_DEVICE;
        so.iBitmapFormat = BMF_1BPP;
        return so;
    }
    // The instance's own pattern of a halftone record.
    static const BYTE* Record(const PDEV* p, DWORD index) {
        // Each record starts with a 6-byte header, so the result points at the 128 pattern bytes
        // behind it. The index is not checked; pass only records the instance's data holds.
        return p->pHalftoneData + index * HALFTONE_RECORD_SIZE + 6;
    }
    static std::vector<BYTE> Mixed(const BYTE* mask, const BYTE* ink, const BYTE* space) {
        std::vector<BYTE> out(128);
        // Chooses bit by bit: a 1 in the mask takes the ink bit, a 0 the space bit. With mask
        // 0xF0, ink 0xAA and space 0x55 the byte is 0xA0 | 0x05 = 0xA5. The cast drops the high
        // bits that ~ sets after promotion to int.
        for (int i = 0; i < 128; ++i) out[i] = BYTE((mask[i] & ink[i]) | (~mask[i] & space[i]));
        return out;
    }
};

TEST_F(DrawEntriesTest, HatchBrushIsRealizedThroughTheEngineWithTheInstancesPatterns) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    SURFOBJ so = SurfaceOf(p);
    BrushObj brush(EngBrush::Hatched(HS_DIAGCROSS, 0x000000), &so, 0x000000, 0x0000FF, true);
    // Asking for the realized brush is what makes the engine call the driver's realize entry, so a
    // null here means that entry refused.
    auto* rb = static_cast<REALIZED_BRUSH*>(BRUSHOBJ_pvGetRbrush(brush.get()));
    ASSERT_NE(rb, nullptr);
    // HS_DIAGCROSS is 5, while its cell lies in record 6 of the halftone data: the hatch records
    // start at 1, one past the hatch value.
    EXPECT_EQ(rb->wId, 0x8005);
    EXPECT_EQ(rb->dwHatch, ULONG(HS_DIAGCROSS));
    EXPECT_EQ(rb->dwTwo1, 2u);
    EXPECT_EQ(rb->dwTwo2, 2u);
    // 600 dpi: black lines (record 263) over the red background's grey.
    DRAW_CONTEXT ctx;
    // The expected grey must be worked out with the brightness the instance used, or another
    // record would be picked below.
    ctx.wBrightness256 = p->wBrightness256;
    // Grey 256 gives record 7 (white) and grey 0 gives record 263 (black). The cap at 256 keeps
    // the index from sliding down into the hatch records.
    const DWORD red = 263 - std::min<LONG>(PatternColourGrey(ctx, 0x0000FF), 256);
    EXPECT_EQ(std::vector<BYTE>(rb->abPattern, rb->abPattern + 128),
              Mixed(Record(p, 6), Record(p, 263), Record(p, red)));
    Disable(p);
}

TEST_F(DrawEntriesTest, MonochromePatternBrushTakesTheTextAndBackgroundColours) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    SURFOBJ so = SurfaceOf(p);
    HBITMAP bitmap = EngCreateBitmap({8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    ASSERT_NE(bitmap, nullptr);
    auto pattern = gdi::eng::LookupSurface(reinterpret_cast<HSURF>(bitmap));
    // Left and right halves differ and swap after four rows, so exchanged colours or shifted rows
    // show up. Black prints as 1, so row 0 is expected as 0x0F in all four bytes and row 4 as
    // 0xF0.
    const BYTE cell[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F};
    // Rows are stepped by lDelta because the engine chose the stride; the eight pixels of a row
    // sit in its first byte.
    for (int y = 0; y < 8; ++y) static_cast<BYTE*>(pattern->so.pvScan0)[y * pattern->so.lDelta] = cell[y];
    BrushObj brush(EngBrush::FromPattern(pattern, nullptr), &so, 0x000000, 0xFFFFFF, true);
    auto* rb = static_cast<REALIZED_BRUSH*>(BRUSHOBJ_pvGetRbrush(brush.get()));
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->wId, BRUSH_ID_PATTERN);
    // Bits 0 take the text colour (black), bits 1 the background (white).
    for (int r = 0; r < 32; ++r)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(rb->abPattern[r * 4 + b], BYTE(~cell[r % 8])) << r;
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
    Disable(p);
}

TEST_F(DrawEntriesTest, EntriesCheckTheInstanceFirst) {
    // With every field zero the surface names no instance. The path entries still get a real path,
    // brush and mix, so the surface is what they must refuse.
    SURFOBJ bogus{};
    PathStore store;
    store.MoveTo({0, 0});
    store.LineTo({160, 160});
    PathObj path(store, false);
    BRUSHOBJ black{0, nullptr, 0};
    const MIX mix = R2_COPYPEN | (R2_COPYPEN << 8);
    struct Entry { const char* name; std::function<BOOL()> call; } entries[] = {
        {"paint", [&] { return Fn<PFN_DrvPaint>(INDEX_DrvPaint)(&bogus, nullptr, &black, nullptr, mix); }},
        {"fill", [&] { return Fn<PFN_DrvFillPath>(INDEX_DrvFillPath)(&bogus, path.get(), nullptr, &black, nullptr, mix, 0); }},
        {"stroke", [&] { return Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(&bogus, path.get(), nullptr, nullptr, &black,
                                                                           nullptr, nullptr, mix); }},
        {"stroke and fill", [&] { return Fn<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath)(
                                      &bogus, path.get(), nullptr, nullptr, &black, nullptr, &black, nullptr, mix, 0); }},
        {"realize", [&] { return Fn<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush)(&black, &bogus, nullptr, nullptr,
                                                                                nullptr, 0); }},
    };
    for (auto& e : entries) {
        // Cleared before each call, so an error left by the previous entry cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_FALSE(e.call()) << e.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << e.name;
    }
}

TEST_F(DrawEntriesTest, PathCallsKeepTheirRasterOperationInTheInstance) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    SURFOBJ so = SurfaceOf(p);
    BRUSHOBJ black{0, nullptr, 0};
    // No sheet is being recorded: nothing is drawn, and nothing is claimed drawn.
    EXPECT_TRUE(Fn<PFN_DrvPaint>(INDEX_DrvPaint)(&so, nullptr, &black, nullptr, R2_XORPEN | (R2_NOP << 8)));
    // The foreground mix lands in the low byte and the background mix in the high one: R2_XORPEN
    // is 0x5A and R2_NOP is 0xAA. It is stored although nothing was drawn.
    EXPECT_EQ(p->dwCurrentRop4, 0xAA5Au);
    PathStore store;
    store.MoveTo({0, 0});
    // Path coordinates are in sixteenths of a dot, so this line runs to dot (100, 10).
    store.LineTo({1600, 160});
    PathObj line(store, false);
    EXPECT_FALSE(Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(&so, line.get(), nullptr, nullptr, &black, nullptr, nullptr,
                                                            R2_COPYPEN | (R2_COPYPEN << 8)));
    EXPECT_EQ(p->dwCurrentRop4, 0xF0F0u);
    // Shows that the stroke's FALSE does not come from a failed allocation.
    EXPECT_EQ(p->bOutOfMemory, 0u);
    Disable(p);
}

}  // namespace
