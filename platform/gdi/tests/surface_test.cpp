/*
 * Exercises the engine's surfaces and palettes through their handles. A surface is created, locked
 * to reach its SURFOBJ, checked or erased, then unlocked and deleted; bitmap surfaces have bits to
 * erase, while the device surface has none. Palettes are looked up by handle and paired in an
 * XlateObj, whose XLATEOBJ then answers colour and palette queries. Refused arguments and handles
 * already deleted are tested beside the working paths.
 */
#include <gtest/gtest.h>

#include "engine.h"

namespace {

// Strides are rounded up to four bytes: 13 pixels at 1 bpp need 2 bytes and get 4, and 3 pixels at
// 24 bpp need 9 and get 12. The erased rectangle starts at pixel 1, so from 8 bpp up the first
// byte belongs to pixel 0 and stays zero.
TEST(EngSurface, BitmapLayoutAndErase) {
    const struct {
        ULONG format;
        LONG width;
        LONG stride;
        ULONG color;
        BYTE firstByte;
    } cases[] = {
        {BMF_1BPP, 13, 4, 1, 0x70},      // pixels 1..3 of the first byte
        {BMF_4BPP, 5, 4, 0x9, 0x09},     // pixel 1 is the low nibble
        {BMF_8BPP, 5, 8, 0x42, 0x00},
        {BMF_24BPP, 3, 12, 0x112233, 0x00},
        {BMF_32BPP, 2, 8, 0xAABBCCDD, 0x00},
    };
    for (const auto& c : cases) {
        for (FLONG fl : {FLONG(0), FLONG(BMF_TOPDOWN)}) {
            // A width of 0 bytes and null bits leave the stride and the memory to the engine.
            HBITMAP bm = EngCreateBitmap({c.width, 3}, 0, c.format, fl, nullptr);
            ASSERT_NE(bm, nullptr);
            SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bm));
            ASSERT_NE(so, nullptr);
            EXPECT_EQ(so->iType, STYPE_BITMAP);
            EXPECT_EQ(so->lDelta, fl ? c.stride : -c.stride);
            EXPECT_EQ(so->cjBits, ULONG(3 * c.stride));
            // Bottom-up bitmaps start their first scan at the end of the bits.
            EXPECT_EQ(static_cast<BYTE*>(so->pvScan0),
                      static_cast<BYTE*>(so->pvBits) + (fl ? 0 : 2 * c.stride));
            // Right and bottom are exclusive, so this covers pixels 1 to 3 of the top scan; the 32
            // bpp bitmap, only two pixels wide, has just pixel 1 of them.
            RECTL r{1, 0, 4, 1};
            ASSERT_TRUE(EngEraseSurface(so, &r, c.color));
            // pvScan0 is the top scan in both layouts, and adding the signed lDelta reaches the
            // scan below it.
            auto* row0 = static_cast<BYTE*>(so->pvScan0);
            EXPECT_EQ(row0[0], c.firstByte) << c.format;
            ULONG bpp = gdi::eng::BitsPerPixel(c.format);
            if (bpp >= 8) {
                // Pixel 1 holds the colour low byte first: 0x112233 is stored as 33 22 11.
                for (ULONG i = 0; i < bpp / 8; ++i) EXPECT_EQ(row0[bpp / 8 + i], BYTE(c.color >> (8 * i)));
            }
            // The next scan line is untouched; erasing past the edges is cut.
            for (LONG i = 0; i < c.stride; ++i) EXPECT_EQ(row0[so->lDelta + i], 0);
            RECTL all{-5, -5, 1000, 1000};
            EXPECT_TRUE(EngEraseSurface(so, &all, 0));
            EngUnlockSurface(so);
            EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(bm)));
        }
    }
}

TEST(EngSurface, DeviceSurfaceAssociationAndBadHandles) {
    auto device = std::make_shared<gdi::eng::Device>();
    // An arbitrary value, used here only to see that the surface reports its device's dhpdev.
    device->dhpdev = reinterpret_cast<DHPDEV>(0x1234);
    HDEV hdev = gdi::eng::RegisterDevice(device);

    HSURF hs = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x99), {4960, 7015}, BMF_1BPP);
    ASSERT_NE(hs, nullptr);
    EXPECT_TRUE(EngAssociateSurface(hs, hdev, HOOK_BITBLT | HOOK_STROKEPATH | HOOK_PAINT));
    SURFOBJ* so = EngLockSurface(hs);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->iType, STYPE_DEVICE);
    EXPECT_EQ(so->dhpdev, device->dhpdev);
    EXPECT_EQ(so->hdev, hdev);
    EXPECT_EQ(so->pvBits, nullptr);
    EXPECT_EQ(gdi::eng::LookupSurface(hs)->hooks, FLONG(HOOK_BITBLT | HOOK_STROKEPATH | HOOK_PAINT));
    RECTL r{0, 0, 1, 1};
    EXPECT_FALSE(EngEraseSurface(so, &r, 0));  // no bits to erase
    EngUnlockSurface(so);

    // The surface is still alive here, so these two refusals are due to the flags and the null
    // device, not to the handle.
    EXPECT_FALSE(EngAssociateSurface(hs, hdev, 0x80000000));
    EXPECT_FALSE(EngAssociateSurface(hs, nullptr, 0));
    EXPECT_TRUE(EngDeleteSurface(hs));
    // Once deleted, the handle must fail everywhere: a second delete, a lock and an association.
    EXPECT_FALSE(EngDeleteSurface(hs));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(EngLockSurface(hs), nullptr);
    EXPECT_FALSE(EngAssociateSurface(hs, hdev, 0));

    // An empty size, a format with no plain pixel layout and a negative width must each yield no
    // handle.
    EXPECT_EQ(EngCreateDeviceSurface(nullptr, {0, 10}, BMF_1BPP), nullptr);
    EXPECT_EQ(EngCreateBitmap({10, 10}, 0, BMF_JPEG, 0, nullptr), nullptr);
    EXPECT_EQ(EngCreateBitmap({-1, 10}, 0, BMF_8BPP, 0, nullptr), nullptr);
    gdi::eng::UnregisterDevice(hdev);
}

TEST(EngSurface, HandlesAreNeverReused) {
    HSURF a = EngCreateDeviceSurface(nullptr, {1, 1}, BMF_1BPP);
    // Deleting the first surface before creating the second gives the engine the chance to hand
    // out the same value again, which it must not do.
    EngDeleteSurface(a);
    HSURF b = EngCreateDeviceSurface(nullptr, {1, 1}, BMF_1BPP);
    EXPECT_NE(a, b);
    // Handles must also fit in 32 bits, even where pointers are wider.
    EXPECT_LE(reinterpret_cast<uintptr_t>(b), 0xFFFFFFFFu);
    EngDeleteSurface(b);
}

TEST(EngPalette, CreateDeleteAndTranslate) {
    // Red is in the low byte, so the last entry, 0x0000FF, is red.
    ULONG colors[] = {0x000000, 0xFFFFFF, 0x0000FF};
    HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 3, colors, 0, 0, 0);
    HPALETTE rgb = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    HPALETTE b565 = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
    ASSERT_TRUE(indexed && rgb && bgr && b565);
    using gdi::eng::LookupPalette;
    using gdi::eng::XlateObj;

    // A zeroed XLATEOBJ that no XlateObj made; palette queries on it must answer 0.
    XLATEOBJ foreign0{};
    XlateObj toRgb(LookupPalette(indexed), LookupPalette(rgb));
    EXPECT_EQ(toRgb.get()->flXlate & XO_TABLE, ULONG(XO_TABLE));
    ULONG* v = XLATEOBJ_piVector(toRgb.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[1], 0xFFFFFFu);
    EXPECT_EQ(v[2], 0x0000FFu);  // an RGB palette keeps red in the low byte
    EXPECT_EQ(XLATEOBJ_iXlate(toRgb.get(), 2), 0x0000FFu);
    XlateObj toBgr(LookupPalette(indexed), LookupPalette(bgr));
    EXPECT_EQ(XLATEOBJ_iXlate(toBgr.get(), 2), 0xFF0000u);  // a BGR palette has blue there
    EXPECT_EQ(XLATEOBJ_iXlate(toRgb.get(), 7), 0u);  // outside the table

    XlateObj toIndexed(LookupPalette(rgb), LookupPalette(indexed));
    EXPECT_EQ(XLATEOBJ_piVector(toIndexed.get()), nullptr);
    // 0x0000F0 is 15 away from the red entry in one channel but 240 away from black.
    EXPECT_EQ(XLATEOBJ_iXlate(toIndexed.get(), 0x0000F0), 2u);  // nearest: red
    EXPECT_EQ(XLATEOBJ_iXlate(toIndexed.get(), 0xE0E0E0), 1u);

    XlateObj to565(LookupPalette(rgb), LookupPalette(b565));
    // Full red fills the top five bits, 31 << 11 = 0xF800, and full blue the low five, 0x001F.
    EXPECT_EQ(XLATEOBJ_iXlate(to565.get(), 0x0000FF), 0xF800u);
    EXPECT_EQ(XLATEOBJ_iXlate(to565.get(), 0xFF0000), 0x001Fu);

    // The palettes behind a translation: the source's masks, the table.
    ULONG masks[3] = {};
    EXPECT_EQ(XLATEOBJ_cGetPalette(to565.get(), XO_DESTBITFIELDS, 3, masks), 3u);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
    XlateObj from565(LookupPalette(b565), LookupPalette(rgb));
    EXPECT_EQ(XLATEOBJ_cGetPalette(from565.get(), XO_SRCBITFIELDS, 3, masks), 3u);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(XLATEOBJ_cGetPalette(from565.get(), XO_SRCBITFIELDS, 2, masks), 0u);  // no room
    EXPECT_EQ(XLATEOBJ_cGetPalette(toBgr.get(), XO_DESTBITFIELDS, 3, masks), 3u);
    EXPECT_EQ(masks[0], 0xFF0000u);  // red where a BGR palette keeps it
    EXPECT_EQ(XLATEOBJ_cGetPalette(toRgb.get(), XO_SRCBITFIELDS, 3, masks), 0u);  // indexed: no masks
    ULONG table[4] = {};
    // With no buffer the call only reports the number of entries; with room for four it still
    // returns the three that exist.
    EXPECT_EQ(XLATEOBJ_cGetPalette(toRgb.get(), XO_SRCPALETTE, 0, nullptr), 3u);
    EXPECT_EQ(XLATEOBJ_cGetPalette(toRgb.get(), XO_SRCPALETTE, 4, table), 3u);
    EXPECT_EQ(table[2], 0x0000FFu);
    EXPECT_EQ(XLATEOBJ_cGetPalette(&foreign0, XO_SRCPALETTE, 4, table), 0u);

    // Equal source and destination make the translation trivial, so colours pass unchanged, as
    // they do with a null XLATEOBJ.
    XlateObj same(LookupPalette(rgb), LookupPalette(rgb));
    EXPECT_TRUE(same.get()->flXlate & XO_TRIVIAL);
    EXPECT_EQ(XLATEOBJ_iXlate(same.get(), 0x123456), 0x123456u);
    EXPECT_EQ(XLATEOBJ_iXlate(nullptr, 0x123456), 0x123456u);
    XLATEOBJ foreign{};
    EXPECT_EQ(XLATEOBJ_piVector(&foreign), nullptr);

    // An indexed palette needs colours and a bitfield palette a nonzero red mask; an unsupported
    // mode is refused too.
    EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0, 0x07E0, 0x1F), nullptr);
    EXPECT_EQ(EngCreatePalette(0x80, 0, nullptr, 0, 0, 0), nullptr);
    for (HPALETTE p : {indexed, rgb, bgr, b565}) EXPECT_TRUE(EngDeletePalette(p));
    EXPECT_FALSE(EngDeletePalette(rgb));
}

}  // namespace
