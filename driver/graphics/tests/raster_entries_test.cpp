// The blit and text entries of the loaded library, driven as the engine
// drives them: instances checked first, the glyph mode, reads back from the
// device surface, and calls outside a sheet.
#include <functional>

#include "driver_fixture.h"

namespace {

// Fixture for the entries of the loaded driver. Its two helpers return engine surface descriptors
// by value, with the fields they don't set left zero; the descriptors only point at the instance
// and at bits_, and own neither.
class RasterEntriesTest : public drvtest::DriverTest {
protected:
    // An entry gets from the surface to its instance through dhpdev, so p must still be enabled
    // when the result is used: after Disable(p) the descriptor dangles.
    SURFOBJ SurfaceOf(PDEV* p) {
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        so.hdev = hdev_;
        so.iType = STYPE_DEVICE;
        so.iBitmapFormat = BMF_1BPP;
        return so;
    }
    // A one-row 8-dot 1-bit source over bits_.
    SURFOBJ Source() {
        SURFOBJ src{};
        src.iType = STYPE_BITMAP;
        src.iBitmapFormat = BMF_1BPP;
        src.sizlBitmap = {8, 1};
        src.pvScan0 = src.pvBits = bits_;
        // Rows of a 1-bit engine bitmap are padded to 32 bits: 8 dots fill one byte, yet the row
        // step is 4, which is also the size of bits_.
        src.lDelta = 4;
        return src;
    }
    // Shared by every descriptor Source() returns, so writing here changes them all.
    BYTE bits_[4] = {};
};

TEST_F(RasterEntriesTest, EntriesCheckTheInstanceFirst) {
    // Says it is a device surface but leaves dhpdev null, so there is no instance behind it.
    SURFOBJ bogus{};
    bogus.iType = STYPE_DEVICE;
    SURFOBJ src = Source();
    RECTL r{0, 0, 8, 1};
    POINTL pt{0, 0};
    BRUSHOBJ black{0, nullptr, 0};
    STROBJ str{};
    FONTOBJ font{};
    // The entries have different signatures; wrapping each call in a lambda lets one loop check
    // them all. The lambdas capture by reference, so the locals above must outlive the table.
    struct Entry {
        const char* name;
        std::function<BOOL()> call;
    } entries[] = {
        {"bitblt", [&] { return Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(&bogus, &src, nullptr, nullptr, nullptr, &r, &pt,
                                                                   nullptr, &black, nullptr, 0xCCCC); }},
        {"copybits", [&] { return Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits)(&bogus, &src, nullptr, nullptr, &r, &pt); }},
        {"stretchblt", [&] { return Fn<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt)(&bogus, &src, nullptr, nullptr, nullptr,
                                                                               nullptr, nullptr, &r, &r, nullptr,
                                                                               HALFTONE); }},
        {"stretchbltrop", [&] { return Fn<PFN_DrvStretchBltROP>(INDEX_DrvStretchBltROP)(
                                    &bogus, &src, nullptr, nullptr, nullptr, nullptr, nullptr, &r, &r, nullptr,
                                    HALFTONE, &black, 0xCCCC); }},
        {"textout", [&] { return Fn<PFN_DrvTextOut>(INDEX_DrvTextOut)(&bogus, &str, &font, nullptr, nullptr, nullptr,
                                                                      &black, nullptr, nullptr, 0x0D0D); }},
        {"textout without a string", [&] { return Fn<PFN_DrvTextOut>(INDEX_DrvTextOut)(
                                               &bogus, nullptr, &font, nullptr, nullptr, nullptr, &black, nullptr,
                                               nullptr, 0x0D0D); }},
    };
    for (auto& e : entries) {
        // Cleared before each call, so that an error code left by the previous entry can't satisfy
        // the check below.
        SetLastError(0);
        EXPECT_FALSE(e.call()) << e.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << e.name;
    }
}

TEST_F(RasterEntriesTest, GlyphModeAsksForPathsOnlyForTrueTypeUnderTheFlag) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    auto mode = Fn<PFN_DrvGetGlyphMode>(INDEX_DrvGetGlyphMode);
    FONTOBJ trueType{};
    trueType.flFontType = FO_TYPE_TRUETYPE;
    FONTOBJ raster{};
    raster.flFontType = FO_TYPE_RASTER;
    // Has to run before the flag is set on p: the same font gives bitmaps here and paths two lines
    // down.
    EXPECT_EQ(mode(reinterpret_cast<DHPDEV>(p), &trueType), ULONG(FO_GLYPHBITS));
    p->dwAppFlags |= APPFLAG_TRUETYPE_AS_PATHS;
    EXPECT_EQ(mode(reinterpret_cast<DHPDEV>(p), &trueType), ULONG(FO_PATHOBJ));
    EXPECT_EQ(mode(reinterpret_cast<DHPDEV>(p), &raster), ULONG(FO_GLYPHBITS));
    // With no instance there are no flags to consult, and the answer is still glyph bitmaps rather
    // than an error.
    EXPECT_EQ(mode(nullptr, &trueType), ULONG(FO_GLYPHBITS));
    Disable(p);
}

TEST_F(RasterEntriesTest, ReadingBackFromTheDeviceGivesWhiteAndOnlyTheDeviceIsATarget) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    SURFOBJ device = SurfaceOf(p);
    HBITMAP bitmap = EngCreateBitmap({16, 4}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    ASSERT_NE(bitmap, nullptr);
    SURFOBJ* target = EngLockSurface(reinterpret_cast<HSURF>(bitmap));
    ASSERT_NE(target, nullptr);
    auto* bits = static_cast<BYTE*>(target->pvScan0);
    // 0x5A mixes set and clear bits, so a copy that writes nothing fails the checks below just as
    // one that writes black does. 16 dots are two bytes per row; lDelta steps over any padding.
    for (LONG y = 0; y < 4; ++y) bits[y * target->lDelta] = bits[y * target->lDelta + 1] = 0x5A;
    RECTL r{0, 0, 16, 4};
    POINTL pt{0, 0};
    auto copy = Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    // The device is the source this time. Set bits are white, so both bytes of each row must come
    // back as 0xFF.
    EXPECT_TRUE(copy(target, &device, nullptr, nullptr, &r, &pt));
    for (LONG y = 0; y < 4; ++y) {
        EXPECT_EQ(bits[y * target->lDelta], 0xFF) << y;
        EXPECT_EQ(bits[y * target->lDelta + 1], 0xFF) << y;
    }
    // A bitmap source into a bitmap target: not the driver's to draw.
    SetLastError(0);
    EXPECT_FALSE(copy(target, target, nullptr, nullptr, &r, &pt));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The lock goes before the bitmap; target and bits must not be used from here on.
    EngUnlockSurface(target);
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
    Disable(p);
}

TEST_F(RasterEntriesTest, OutsideASheetNothingIsDrawnAndNothingClaimed) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    // Unlike the bogus surface in the first test, this one carries an enabled instance, so a
    // missing instance can't explain the refusals below.
    SURFOBJ so = SurfaceOf(p);
    SURFOBJ src = Source();
    RECTL r{0, 0, 8, 1};
    POINTL pt{0, 0};
    EXPECT_FALSE(Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(&so, &src, nullptr, nullptr, nullptr, &r, &pt, nullptr, nullptr,
                                                    nullptr, 0xCCCC));
    // Operation 0x0000 paints black and needs neither source nor brush, so the null pointers are
    // no reason for it to fail.
    EXPECT_FALSE(Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(&so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                                                    nullptr, nullptr, 0x0000));
    // A pending operation or brush left behind by a refused blit would be picked up by a later
    // DrvCopyBits, so both must still hold their "none" values.
    EXPECT_EQ(p->bPendingRop3, PDEV_NO_PENDING_ROP3);
    EXPECT_EQ(p->wPendingBrush, PDEV_NO_PENDING_BRUSH);
    // The refusal must not be recorded as a memory failure.
    EXPECT_EQ(p->bOutOfMemory, 0u);
    Disable(p);
}

}  // namespace
