// The engine's blit services: on engine bitmaps through the software
// raster, on a driver's device surface through a 1-bit temporary handed to
// the driver's DrvCopyBits (or DrvBitBlt when an operation is left).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine.h"

namespace {

using gdi::Region;
using gdi::RegionOp;
using gdi::eng::ClipObj;
using gdi::eng::XlateObj;

// What a driver was handed: the rectangle, the source's bits as 0/1 dots
// and its translation.
struct Handed {
    // Set when the driver was asked to copy from a surface that is no engine bitmap. Only the
    // rectangle and source point are filled in then; the dots, size, translation and operation
    // keep their defaults.
    bool fromDevice = false;
    RECTL rect{};
    POINTL src{};
    LONG cx = 0, cy = 0;
    std::vector<int> dots;  // row by row, 1 = set bit
    std::vector<ULONG> xlate;
    ROP4 rop4 = 0;
    // There is no range check, so tests confirm cx or the rectangle's size before asking for dots.
    bool Dot(LONG x, LONG y) const { return dots[size_t(y) * cx + x]; }
    // The dots are 0 or 1, so their sum is the number of set bits.
    long Set() const {
        long n = 0;
        for (int d : dots) n += d;
        return n;
    }
};
std::vector<Handed> g_handed;

// Copies the whole source, not just the part inside the rectangle, since the surface and
// translation belong to the caller and may be gone once the driver returns. The source must be a
// 1-bit bitmap.
void Record(SURFOBJ* src, XLATEOBJ* pxlo, RECTL* rect, POINTL* pt, ROP4 rop4) {
    Handed h;
    h.rect = *rect;
    h.src = *pt;
    h.rop4 = rop4;
    h.cx = src->sizlBitmap.cx;
    h.cy = src->sizlBitmap.cy;
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by 5.
    // Rows are found through lDelta from pvScan0, so padding between them does not matter.
    for (LONG y = 0; y < h.cy; ++y)
        for (LONG x = 0; x < h.cx; ++x)
            h.dots.push_back((static_cast<BYTE*>(src->pvScan0)[y * src->lDelta + x / 8] >> (7 - x % 8)) & 1);
    // Without a translation table the list stays empty, which a test can tell apart from a
    // black-and-white table.
    if (pxlo && pxlo->pulXlate) h.xlate.assign(pxlo->pulXlate, pxlo->pulXlate + pxlo->cEntries);
    g_handed.push_back(std::move(h));
}

// A printer driver's copy: reading back from its surface gives white.
BOOL WINAPI DrvCopyBitsStandIn(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ*, XLATEOBJ* pxlo, RECTL* rect, POINTL* pt) {
    // This is the read-back direction, from device to bitmap. The device surface has no bits to
    // record, so the call itself is noted and the destination filled.
    if (src->iType != STYPE_BITMAP) {
        RECTL all{0, 0, dst->sizlBitmap.cx, dst->sizlBitmap.cy};
        Handed h;
        h.fromDevice = true;
        h.rect = *rect;
        h.src = *pt;
        g_handed.push_back(h);
        // All bits set means white in the 1-bit bitmap. The whole destination is erased, whatever
        // rectangle was asked for.
        return EngEraseSurface(dst, &all, 0xFFFFFFFF);
    }
    // DrvCopyBits receives no operation, so the plain source copy code is recorded in its place.
    Record(src, pxlo, rect, pt, 0xCCCC);
    return TRUE;
}

// Only records, and draws nothing; the tests judge the arguments. It reads the source without
// checking for null, so it suits only operations that have one.
BOOL WINAPI DrvBitBltStandIn(SURFOBJ*, SURFOBJ* src, SURFOBJ*, CLIPOBJ*, XLATEOBJ* pxlo, RECTL* rect, POINTL* pt,
                             POINTL*, BRUSHOBJ*, POINTL*, ROP4 rop4) {
    Record(src, pxlo, rect, pt, rop4);
    return TRUE;
}

// Gives each test a registered device with two driver functions and a locked 100 by 100 device
// surface in 1 bit per pixel. The stretch hook is claimed as well, but the table holds only the
// copy and blit entries, so whatever a stretch produces shows up through those two.
class EngBltTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_handed.clear();
        device_ = std::make_shared<gdi::eng::Device>();
        // The cast goes by way of void (*)() because the function's real type and PFN have
        // different signatures.
        device_->fn[INDEX_DrvCopyBits] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&DrvCopyBitsStandIn));
        device_->fn[INDEX_DrvBitBlt] = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&DrvBitBltStandIn));
        hdev_ = gdi::eng::RegisterDevice(device_);
        hsurf_ = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x77), {100, 100}, BMF_1BPP);
        // A failed assertion here keeps the test body from running with an unusable surface.
        ASSERT_TRUE(EngAssociateSurface(hsurf_, hdev_, HOOK_BITBLT | HOOK_COPYBITS | HOOK_STRETCHBLT));
        surface_ = EngLockSurface(hsurf_);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the lock goes before the surface, and the surface before the
        // device it is associated with.
        EngUnlockSurface(surface_);
        EngDeleteSurface(hsurf_);
        gdi::eng::UnregisterDevice(hdev_);
    }

    // An engine bitmap kept for the test.
    SURFOBJ* Bitmap(LONG cx, LONG cy, ULONG format) {
        // With a width of 0 and no bits given, the engine picks the row length and allocates the
        // memory, so code here has to go by lDelta. Tests count on new bitmaps being all zero.
        HBITMAP h = EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
        bitmaps_.push_back(gdi::eng::LookupSurface(reinterpret_cast<HSURF>(h)));
        // The pointer leads into the Surface, which the shared pointer in bitmaps_ keeps alive.
        // Growing that vector moves only the shared pointers, so SURFOBJs returned earlier stay
        // valid.
        return &bitmaps_.back()->so;
    }
    // Fills columns x0 up to but not including x1 in every row; a negative x1 means the right
    // edge. The colour has red in its low byte while 24-bit pixels store blue first, so 0x0000FF
    // is written as 00 00 FF, which is red.
    static void Fill24(SURFOBJ* so, ULONG rgb, LONG x0 = 0, LONG x1 = -1) {
        if (x1 < 0) x1 = so->sizlBitmap.cx;
        for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
            for (LONG x = x0; x < x1; ++x) {
                BYTE* p = static_cast<BYTE*>(so->pvScan0) + y * so->lDelta + 3 * x;
                p[0] = BYTE(rgb >> 16), p[1] = BYTE(rgb >> 8), p[2] = BYTE(rgb);
            }
    }
    static bool Bit(SURFOBJ* so, LONG x, LONG y) {
        return (static_cast<BYTE*>(so->pvScan0)[y * so->lDelta + x / 8] >> (7 - x % 8)) & 1;
    }

    std::shared_ptr<gdi::eng::Device> device_;
    HDEV hdev_ = nullptr;
    HSURF hsurf_ = nullptr;
    SURFOBJ* surface_ = nullptr;
    std::vector<std::shared_ptr<gdi::eng::Surface>> bitmaps_;
};

TEST_F(EngBltTest, HalftoneStretchReachesTheDriverAsBlackAndWhiteDots) {
    const struct {
        ULONG rgb;
        long minSet, maxSet;  // of 14 x 14 = 196 dots (set = white)
    } cases[] = {
        {0xFFFFFF, 196, 196},
        {0x000000, 0, 0},
        {0x808080, 80, 116},  // about half
        {0x0000FF, 30, 70},   // red is a dark grey
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so without this the count of one call would fail from the
        // second case on.
        g_handed.clear();
        SURFOBJ* src = Bitmap(4, 4, BMF_24BPP);
        Fill24(src, c.rgb);
        ClipObj clip;
        // The drawing is 10..26 by 20..36 and the clip starts at 12,22, so what remains is 12..26
        // by 22..36, the 14 by 14 dots counted above.
        clip.Set(Region::FromRect({12, 22, 100, 100}), {10, 20, 26, 36});
        RECTL dst{10, 20, 26, 36}, srcRect{0, 0, 4, 4};
        ASSERT_TRUE(EngStretchBlt(surface_, src, nullptr, clip.get(), nullptr, nullptr, nullptr, &dst, &srcRect,
                                  nullptr, HALFTONE));
        ASSERT_EQ(g_handed.size(), 1u);
        const Handed& h = g_handed[0];
        // Only the visible part, with a black-and-white translation.
        EXPECT_EQ(h.rect.left, 12);
        EXPECT_EQ(h.rect.top, 22);
        EXPECT_EQ(h.rect.right, 26);
        EXPECT_EQ(h.rect.bottom, 36);
        EXPECT_EQ(h.cx, 14);
        EXPECT_EQ(h.cy, 14);
        // A clear bit stands for black and a set bit for white, which is why counting set bits
        // measures brightness.
        EXPECT_EQ(h.xlate, (std::vector<ULONG>{0x000000, 0xFFFFFF}));
        // The exact pattern is left open and only the density is checked: the grey may have 41 to
        // 59 percent of its dots set, the red 15 to 36 percent.
        EXPECT_GE(h.Set(), c.minSet) << std::hex << c.rgb;
        EXPECT_LE(h.Set(), c.maxSet) << std::hex << c.rgb;
    }
}

TEST_F(EngBltTest, StretchScalesAndMirrorsBeforeHalftoning) {
    // Left half black, right half white, stretched four times.
    SURFOBJ* src = Bitmap(4, 2, BMF_24BPP);
    // Columns 0 and 1 stay at the zero they were created with, which is black.
    Fill24(src, 0xFFFFFF, 2, 4);
    for (bool mirrored : {false, true}) {
        g_handed.clear();
        // Mirroring is asked for by a destination whose left is greater than its right.
        RECTL dst = mirrored ? RECTL{16, 0, 0, 8} : RECTL{0, 0, 16, 8};
        RECTL srcRect{0, 0, 4, 2};
        ASSERT_TRUE(EngStretchBlt(surface_, src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &srcRect, nullptr,
                                  COLORONCOLOR));
        ASSERT_EQ(g_handed.size(), 1u);
        const Handed& h = g_handed[0];
        ASSERT_EQ(h.cx, 16);
        // Pure black and white leave nothing to dither, so every dot can be predicted. Source
        // column 2 begins at dot 8; mirrored, the white half comes first, so x = 3 is set there
        // and clear otherwise.
        for (LONG y = 0; y < 8; ++y)
            for (LONG x = 0; x < 16; ++x) EXPECT_EQ(h.Dot(x, y), (x >= 8) != mirrored) << x << "," << y;
    }
}

TEST_F(EngBltTest, OperationsOnTheDeviceAreLeftToTheDriverOrDrawnOnWhatItGivesBack) {
    SURFOBJ* src = Bitmap(8, 8, BMF_24BPP);  // black
    RECTL dst{0, 0, 8, 8}, srcRect{0, 0, 8, 8};
    // A stretch with an operation: the halftoned dots go to DrvBitBlt.
    ASSERT_TRUE(EngStretchBltROP(surface_, src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &srcRect, nullptr,
                                 HALFTONE, nullptr, 0x8888));
    ASSERT_EQ(g_handed.size(), 1u);
    // The operation must arrive unchanged. 0x8888 combines source and destination with AND, which
    // needs the destination's pixels, so a plain copy could not express it.
    EXPECT_EQ(g_handed[0].rop4, 0x8888u);
    EXPECT_EQ(g_handed[0].Set(), 0);

    // A masked copy: the destination is read back (white), the source goes
    // where the mask is set.
    g_handed.clear();
    SURFOBJ* mono = Bitmap(8, 8, BMF_1BPP);  // all 0: black through the table
    SURFOBJ* mask = Bitmap(8, 8, BMF_1BPP);
    // Sets the four leftmost dots of each row and leaves the other four clear.
    for (LONG y = 0; y < 8; ++y) static_cast<BYTE*>(mask->pvScan0)[y * mask->lDelta] = 0xF0;
    XlateObj blackWhite(std::vector<ULONG>{0x000000, 0xFFFFFF});
    // Placed away from the origin so that the read-back's source point can be told apart from a
    // zero default.
    RECTL at{20, 30, 28, 38};
    POINTL zero{0, 0};
    ASSERT_TRUE(EngBitBlt(surface_, mono, mask, nullptr, blackWhite.get(), &at, &zero, &zero, nullptr, nullptr,
                          0xAACC));
    // The low byte of 0xAACC applies where the mask is set and copies the source; the high byte
    // applies where it is clear and keeps the destination. Keeping it means knowing it, hence one
    // call to read the surface and a second to write the result.
    ASSERT_EQ(g_handed.size(), 2u);
    EXPECT_TRUE(g_handed[0].fromDevice);
    EXPECT_EQ(g_handed[0].src.x, 20);
    EXPECT_EQ(g_handed[0].src.y, 30);
    const Handed& back = g_handed[1];
    EXPECT_EQ(back.rect.left, 20);
    // Dots 0 to 3 took the black source through the mask, and dots 4 to 7 kept the white that was
    // read back.
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(back.Dot(x, 3), x >= 4) << x;

    // A copy onto the device is the driver's own.
    g_handed.clear();
    ASSERT_TRUE(EngCopyBits(surface_, mono, nullptr, blackWhite.get(), &at, &zero));
    // A plain copy needs nothing from the destination, so there is no read-back in front of it.
    ASSERT_EQ(g_handed.size(), 1u);
    EXPECT_EQ(g_handed[0].rect.left, 20);
}

TEST_F(EngBltTest, BitmapsBlitThroughTheClipAndTheTranslation) {
    SURFOBJ* dst = Bitmap(32, 8, BMF_1BPP);
    SURFOBJ* src = Bitmap(32, 8, BMF_8BPP);
    std::memset(src->pvBits, 3, src->cjBits);
    XlateObj table(std::vector<ULONG>{0, 0, 0, 1});  // index 3 becomes a set bit
    ClipObj clip;
    clip.Set(Region::Combine(Region::FromRect({0, 0, 4, 8}), Region::FromRect({10, 2, 12, 4}), RegionOp::Or),
             {0, 0, 32, 8});
    // Two separate blocks are visible, and this makes sure that the blit really runs through a
    // complex clip.
    ASSERT_EQ(clip.get()->iDComplexity, DC_COMPLEX);
    RECTL all{0, 0, 32, 8};
    POINTL zero{0, 0};
    ASSERT_TRUE(EngBitBlt(dst, src, nullptr, clip.get(), table.get(), &all, &zero, nullptr, nullptr, nullptr, 0xCCCC));
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 32; ++x)
            EXPECT_EQ(Bit(dst, x, y), x < 4 || (x >= 10 && x < 12 && y >= 2 && y < 4)) << x << "," << y;

    // A brush fill with a solid colour in the bitmap's own values.
    BRUSHOBJ white{1, nullptr, 0};
    // 0xF0F0 uses the brush alone, so source, mask and translation can all be null. The right edge
    // is exclusive: dot 23 is filled, and dot 24 stays clear, as the clipped blit above left it.
    RECTL block{16, 0, 24, 8};
    ASSERT_TRUE(EngBitBlt(dst, nullptr, nullptr, nullptr, nullptr, &block, nullptr, nullptr, &white, nullptr, 0xF0F0));
    EXPECT_TRUE(Bit(dst, 16, 0));
    EXPECT_TRUE(Bit(dst, 23, 7));
    EXPECT_FALSE(Bit(dst, 24, 7));

    // A halftone stretch into a 1-bit bitmap dithers; copies between
    // bitmaps run the raster.
    SURFOBJ* grey = Bitmap(2, 2, BMF_24BPP);
    Fill24(grey, 0x808080);
    SURFOBJ* half = Bitmap(16, 16, BMF_1BPP);
    RECTL whole{0, 0, 16, 16}, two{0, 0, 2, 2};
    ASSERT_TRUE(EngStretchBlt(half, grey, nullptr, nullptr, nullptr, nullptr, nullptr, &whole, &two, nullptr, HALFTONE));
    long set = 0;
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 16; ++x) set += Bit(half, x, y);
    // Half of the 256 dots would be 128, and the bounds allow 27 either way.
    EXPECT_GT(set, 100);
    EXPECT_LT(set, 156);
    SURFOBJ* copy = Bitmap(16, 16, BMF_1BPP);
    ASSERT_TRUE(EngCopyBits(copy, half, nullptr, nullptr, &whole, &zero));
    // The comparison covers the whole buffers, including any bytes past the 16 dots of a row.
    EXPECT_EQ(std::memcmp(copy->pvBits, half->pvBits, half->cjBits), 0);
}

TEST_F(EngBltTest, BadRequestsFailClearly) {
    SURFOBJ* bm = Bitmap(8, 8, BMF_1BPP);
    SURFOBJ* src = Bitmap(4, 4, BMF_24BPP);
    // The source is 4 by 4, so the first of these source rectangles runs two pixels over its right
    // and bottom edges, while the second fits exactly.
    RECTL r{0, 0, 8, 8}, outside{2, 2, 6, 6}, inside{0, 0, 4, 4};
    POINTL zero{0, 0};
    CLIPOBJ odd{};
    // No clip complexity has this value.
    odd.iDComplexity = 7;
    CLIPOBJ foreignComplex{};
    // It claims to be complex, but no ClipObj holds the rectangles that would have to be
    // enumerated.
    foreignComplex.iDComplexity = DC_COMPLEX;
    auto noCopy = std::make_shared<gdi::eng::Device>();
    HDEV bare = gdi::eng::RegisterDevice(noCopy);
    HSURF bareSurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x78), {50, 50}, BMF_1BPP);
    // This device has neither driver functions nor hooks, so there is nothing a stretch could hand
    // its dots to.
    ASSERT_TRUE(EngAssociateSurface(bareSurf, bare, 0));
    SURFOBJ* bareSo = EngLockSurface(bareSurf);
    const struct {
        const char* what;
        // Stored as a callable so that the request runs inside the loop, after the last error has
        // been reset. The lambdas capture by reference, so the locals above must outlive the
        // table.
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"no target", [&] { return EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                                             nullptr, nullptr, 0x0000); }, ERROR_INVALID_PARAMETER},
        {"source operation without a source",
         [&] { return EngBitBlt(bm, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr,
                                0xCCCC); }, ERROR_INVALID_PARAMETER},
        {"unknown clip",
         [&] { return EngBitBlt(bm, nullptr, nullptr, &odd, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"complex clip the engine did not make",
         [&] { return EngBitBlt(bm, nullptr, nullptr, &foreignComplex, nullptr, &r, nullptr, nullptr, nullptr,
                                nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {"source rectangle outside the source",
         [&] { return EngStretchBlt(bm, src, nullptr, nullptr, nullptr, nullptr, nullptr, &r, &outside, nullptr,
                                    HALFTONE); }, ERROR_INVALID_PARAMETER},
        {"a device without a copy",
         [&] { return EngStretchBlt(bareSo, src, nullptr, nullptr, nullptr, nullptr, nullptr, &r, &inside, nullptr,
                                    HALFTONE); }, ERROR_NOT_SUPPORTED},
        {"a scaled mask",
         [&] { return EngStretchBlt(bm, src, bm, nullptr, nullptr, nullptr, nullptr, &r, &inside, &zero,
                                    HALFTONE); }, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        // Otherwise an error left by the previous case could pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The fixture knows only its own surface and device, so the second pair is released here,
    // again with the surface before the device.
    EngUnlockSurface(bareSo);
    EngDeleteSurface(bareSurf);
    gdi::eng::UnregisterDevice(bare);
}

}  // namespace
