// Icons: made from bitmaps, resources and the system's own, drawn with
// their mask and image into memory DCs and printer DCs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "canvas.h"
#include "plat/handles.h"
#include "printer_fixture.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace {

// Builds icons by several routes and checks them by the pixels they leave. Most tests fill a blue
// canvas, draw an icon at a known place and read points on both sides of each expected edge, so a
// wrong size, offset or mask shows as a wrong colour. Blue showing through means transparent. The
// image loading tests also check that bad data gives a null handle and the right last error.
// Ownership matters throughout: icons made, copied or loaded unshared are the test's to destroy,
// while those from LoadIconW are shared and outlive DestroyIcon. The printer test compares the
// recorded driver calls instead of pixels.
constexpr COLORREF kRed = RGB(200, 0, 0), kGreen = RGB(0, 160, 0), kBlue = RGB(0, 0, 255);

// A 4 x 4 icon from bitmaps: opaque red left half, transparent right half
// (mask 1, image black), as icon files hold them.
HICON RedLeftHalf() {
    // Rows of a 1-bit bitmap are padded to 16 bits, hence two bytes each, and the high bit is the
    // leftmost pixel: 0x30 is 0011 0000.
    const BYTE maskRows[4][2] = {{0x30, 0}, {0x30, 0}, {0x30, 0}, {0x30, 0}};  // columns 2, 3 set
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, maskRows);
    HBITMAP color = CreateBitmap(4, 4, 1, 32, nullptr);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, color);
    HBRUSH red = CreateSolidBrush(kRed);
    // FillRect leaves out the right and bottom edges, so this covers columns 0 and 1 of rows 0 to
    // 3.
    RECT left{0, 0, 2, 4};
    FillRect(mem, &left, red);
    DeleteObject(red);
    // The bitmap has to leave the DC first, so that it is selected nowhere when the icon is made
    // from it and when it is deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    // TRUE makes it an icon rather than a cursor, so the two hotspot zeros carry no meaning.
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // The icon keeps its own copies.
    DeleteObject(mask);
    DeleteObject(color);
    // The caller owns the handle and ends it with DestroyIcon.
    return icon;
}

TEST(Icon, MaskAndImageDrawnByTheFlagsAskedFor) {
    HICON icon = RedLeftHalf();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(GetObjectType(icon), 0u);  // not a graphics object
    Canvas c(16, 16, kBlue);
    // The mask is ANDed onto the canvas, then the image is XORed. On the left, blue AND 0 is
    // black, and black XOR red is red; on the right, blue AND 1 stays blue, and XOR black changes
    // nothing. The mask alone stops after the first step, and the image alone is copied over, so
    // its black right half shows.
    const struct {
        const char* what;
        UINT flags;
        COLORREF left, right;
    } cases[] = {
        {"normal", DI_NORMAL, kRed, kBlue},
        {"mask only", DI_MASK, RGB(0, 0, 0), kBlue},
        {"image only", DI_IMAGE, kRed, RGB(0, 0, 0)},
    };
    for (const auto& k : cases) {
        c.Fill(kBlue);
        // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size, so it covers x 2 to
        // 5 and y 3 to 6. The points below are corners of the two halves, then one pixel outside
        // to the left and one below.
        ASSERT_TRUE(DrawIconEx(c.dc, 2, 3, icon, 0, 0, 0, nullptr, k.flags)) << k.what;
        EXPECT_EQ(c.At(2, 3), k.left) << k.what;
        EXPECT_EQ(c.At(3, 6), k.left) << k.what;
        EXPECT_EQ(c.At(4, 3), k.right) << k.what;
        EXPECT_EQ(c.At(5, 6), k.right) << k.what;
        EXPECT_EQ(c.At(1, 3), kBlue) << k.what;
        EXPECT_EQ(c.At(2, 7), kBlue) << k.what;
    }
    // Sizes: stretched to 8 x 8; DrawIcon draws the system's 32 x 32.
    c.Fill(kBlue);
    ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL));
    // At 8 x 8 the halves meet between x 3 and x 4.
    EXPECT_EQ(c.At(3, 7), kRed);
    EXPECT_EQ(c.At(4, 7), kBlue);
    c.Fill(kBlue);
    ASSERT_TRUE(DrawIcon(c.dc, 0, 0, icon));
    // At 32 x 32 the red half is x 0 to 15, which fills the whole 16 x 16 canvas; its last pixel
    // proves the stretch.
    EXPECT_EQ(c.At(15, 15), kRed);
    // The DC's colours are its own again afterwards.
    SetTextColor(c.dc, RGB(1, 2, 3));
    // Blitting a 1-bit mask goes through the DC's text and background colours, so a draw that
    // changes them must put them back.
    ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetTextColor(c.dc), RGB(1, 2, 3));

    ICONINFO ii{};
    // GetIconInfo hands out new bitmaps that belong to the caller, hence the two deletes below.
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    EXPECT_TRUE(ii.fIcon);
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(ii.hbmMask, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    ASSERT_TRUE(GetObjectW(ii.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmHeight, 4);
    DeleteObject(ii.hbmMask);
    DeleteObject(ii.hbmColor);

    HICON copy = CopyIcon(icon);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, icon);
    EXPECT_TRUE(DestroyIcon(icon));
    // Cleared so that the code read afterwards can only come from the draw with the dead handle.
    SetLastError(0);
    EXPECT_FALSE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_FALSE(DestroyIcon(icon));
    c.Fill(kBlue);
    EXPECT_TRUE(DrawIconEx(c.dc, 0, 0, copy, 0, 0, 0, nullptr, DI_NORMAL));  // the copy lives on
    EXPECT_EQ(c.At(0, 0), kRed);
    EXPECT_TRUE(DestroyIcon(copy));
}

// A monochrome icon is one bitmap twice as high: the AND mask above the
// XOR image, so mask 1 with image 1 inverts what lies below.
TEST(Icon, MonochromeIconsInvertWhereMaskAndImageAreSet) {
    // Mask rows 0 and 1: x 0 set; image row 0: x 1 set, row 1: x 0 set.
    const BYTE rows[4][2] = {{0x80, 0}, {0x80, 0}, {0x40, 0}, {0x80, 0}};
    // Two pixels wide and four rows high gives a 2 x 2 icon: rows 0 and 1 are the mask, rows 2 and
    // 3 the image.
    HBITMAP both = CreateBitmap(1 + 1, 4, 1, 1, rows);
    ICONINFO ii{TRUE, 0, 0, both, nullptr};
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(both);
    ASSERT_NE(icon, nullptr);
    Canvas c(8, 8, kBlue);
    ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.At(0, 0), kBlue);               // mask 1, image 0: left as it was
    EXPECT_EQ(c.At(1, 0), RGB(255, 255, 255));  // mask 0, image 1: white
    EXPECT_EQ(c.At(0, 1), RGB(255, 255, 0));    // mask 1, image 1: blue inverted
    EXPECT_EQ(c.At(1, 1), RGB(0, 0, 0));        // mask 0, image 0: black
    DestroyIcon(icon);
    // The colour bitmap may be missing, as above, but the mask may not.
    ICONINFO none{TRUE, 0, 0, nullptr, nullptr};
    EXPECT_EQ(CreateIconIndirect(&none), nullptr);
    EXPECT_EQ(CreateIconIndirect(nullptr), nullptr);
}

TEST(Icon, ResourcesByIdAndByNameNearestTheSizeAsked) {
    HMODULE self = GetModuleHandleW(nullptr);
    Canvas c(40, 40, kBlue);
    // Size 20 lies 4 from the green 16 image and 12 from the red 32 one, so green is picked and
    // then stretched to 20. Size 0 goes with LR_DEFAULTSIZE, which gives 32. The two spellings of
    // the name show that case does not matter.
    const struct {
        const char* what;
        LPCWSTR name;
        int size;
        COLORREF color;
        LONG side;
    } cases[] = {
        {"id, small", MAKEINTRESOURCEW(7), 16, kGreen, 16},
        {"id, large", MAKEINTRESOURCEW(7), 32, kRed, 32},
        {"name, nearest to 20", u"mark", 20, kGreen, 20},
        {"name, default size", u"MARK", 0, kRed, 32},
    };
    for (const auto& k : cases) {
        HICON icon = static_cast<HICON>(
            LoadImageW(self, k.name, IMAGE_ICON, k.size, k.size, k.size ? 0 : LR_DEFAULTSIZE));
        ASSERT_NE(icon, nullptr) << k.what;
        c.Fill(kBlue);
        ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL)) << k.what;
        EXPECT_EQ(c.At(0, 0), k.color) << k.what;
        // The last opaque column on the bottom row: for side 20 that is (9, 19), while (10, 0) is
        // already transparent and (0, 20) lies below the icon.
        EXPECT_EQ(c.At(k.side / 2 - 1, k.side - 1), k.color) << k.what;
        EXPECT_EQ(c.At(k.side / 2, 0), kBlue) << k.what;  // the transparent half
        EXPECT_EQ(c.At(0, k.side), kBlue) << k.what;
        EXPECT_TRUE(DestroyIcon(icon));
    }
    // LoadIconW shares its icons: the same handle, which DestroyIcon leaves.
    HICON shared = LoadIconW(self, MAKEINTRESOURCEW(7));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(7)), shared);
    // Reports success even though the shared icon stays, which the next draw proves.
    EXPECT_TRUE(DestroyIcon(shared));
    EXPECT_TRUE(DrawIcon(c.dc, 0, 0, shared));
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(99)), nullptr);
    EXPECT_EQ(LoadIconW(self, u"NONE"), nullptr);
}

// An icon file read from the machine's disk: the image nearest the size
// asked; a missing file and one cut inside its image fail.
TEST(Icon, IconFilesLoadFromTheMachinesDisk) {
    korv::testsupport::TestMachine machine;
    ASSERT_TRUE(machine.Create("korv-icon-file")) << machine.Error();
    std::ifstream in(ICON_FIXTURE, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture that could not be opened gives an empty vector, and the size less one used below
    // would then wrap round to a huge number.
    ASSERT_GT(bytes.size(), 100u);
    // True only if the file was created and took all the bytes, so a short write can't pass for a
    // good file.
    auto write = [](const char16_t* path, const char* data, size_t size) {
        HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        const bool ok = f != INVALID_HANDLE_VALUE && WriteFile(f, data, DWORD(size), &done, nullptr) && done == size;
        CloseHandle(f);
        return ok;
    };
    ASSERT_TRUE(write(u"C:\\mark.ico", bytes.data(), bytes.size()));
    // One byte less cuts the end of the file, which the 32 x 32 load below must notice.
    ASSERT_TRUE(write(u"C:\\cut.ico", bytes.data(), bytes.size() - 1));

    Canvas c(40, 40, kBlue);
    const struct {
        int size;
        COLORREF color;
    } cases[] = {{16, kGreen}, {32, kRed}};
    for (const auto& k : cases) {
        HICON icon = static_cast<HICON>(LoadImageW(nullptr, u"C:\\mark.ico", IMAGE_ICON, k.size, k.size, LR_LOADFROMFILE));
        ASSERT_NE(icon, nullptr) << k.size;
        c.Fill(kBlue);
        ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(c.At(0, k.size - 1), k.color) << k.size;
        EXPECT_EQ(c.At(k.size / 2, 0), kBlue) << k.size;  // the transparent half
        EXPECT_EQ(c.At(0, k.size), kBlue) << k.size;
        EXPECT_TRUE(DestroyIcon(icon));
    }
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\none.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\cut.ico", IMAGE_ICON, 32, 32, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

// Icon images are checked whole before anything is read.
TEST(Icon, MalformedImagesAreRefused) {
    // Builds header, palette, image rows and mask rows, with both kinds of row padded to 4 bytes.
    // The header's height counts image and mask together, so the rows are h / 2. For 8 x 16 at 4
    // bits: 40 + 16 * 4 + 8 * (4 + 4) = 168 bytes.
    auto image = [](LONG w, LONG h, WORD bpp) {
        BITMAPINFOHEADER bih{sizeof(BITMAPINFOHEADER), w, h, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
        std::vector<BYTE> b(sizeof bih);
        std::memcpy(b.data(), &bih, sizeof bih);
        size_t colors = bpp <= 8 ? size_t(1) << bpp : 0;
        size_t rows = size_t(h / 2);
        b.resize(b.size() + colors * 4 + rows * (((size_t(w) * bpp + 31) / 32) * 4 + ((size_t(w) + 31) / 32) * 4), 0xFF);
        return b;
    };
    // The well-formed image must load, or the refusals below would prove nothing. The temporary
    // behind data() lives until the whole call has ended.
    ASSERT_NE(CreateIconFromResourceEx(image(8, 16, 4).data(), DWORD(image(8, 16, 4).size()), TRUE, 0x30000, 0, 0, 0),
              nullptr);
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"cut short", [&] { auto b = image(8, 16, 24); b.resize(b.size() - 1); return b; }()},
        {"no bit count", image(8, 16, 3)},
        {"odd height", image(8, 15, 24)},
        {"no width", image(0, 16, 24)},
        {"header only", [&] { auto b = image(8, 16, 24); b.resize(40); return b; }()},
        {"too short for a header", {40, 0, 0, 0}},
        {"a PNG image", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16,
                         8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"colours beyond the depth", [&] {
             auto b = image(8, 16, 4);
             // Four bits can index 16 colours, so 17 is one too many.
             reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biClrUsed = 17;
             return b;
         }()},
    };
    for (const auto& k : cases) {
        SetLastError(0);
        // The call takes a pointer to non-const bytes and the cases are const, so it gets a copy.
        auto bytes = k.bytes;
        EXPECT_EQ(CreateIconFromResourceEx(bytes.data(), DWORD(bytes.size()), TRUE, 0x30000, 0, 0, 0), nullptr)
            << k.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << k.what;
    }
    // A directory naming no image.
    BYTE emptyDir[6] = {0, 0, 1, 0, 0, 0};
    EXPECT_EQ(LookupIconIdFromDirectoryEx(emptyDir, TRUE, 32, 32, 0), 0);
}

TEST(Icon, SystemIconsAreDrawnAndShared) {
    const struct {
        LPCWSTR id;
        POINT at;
        COLORREF color;
    } cases[] = {
        {IDI_HAND, {8, 16}, RGB(224, 32, 32)},
        {IDI_EXCLAMATION, {10, 27}, RGB(255, 224, 0)},
        {IDI_ASTERISK, {6, 16}, RGB(255, 255, 255)},
        {IDI_QUESTION, {6, 16}, RGB(255, 255, 255)},
        {IDI_APPLICATION, {16, 6}, RGB(10, 36, 106)},
        {IDI_WINLOGO, {6, 6}, RGB(224, 32, 32)},
    };
    Canvas c(32, 32, kBlue);
    for (const auto& k : cases) {
        HICON icon = LoadIconW(nullptr, k.id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(LoadIconW(nullptr, k.id), icon);
        EXPECT_TRUE(DestroyIcon(icon));  // shared: still there
        c.Fill(kBlue);
        ASSERT_TRUE(DrawIcon(c.dc, 0, 0, icon));
        // The ids are small integers in pointer form, so the message prints the number rather than
        // reading it as text.
        EXPECT_EQ(c.At(k.at.x, k.at.y), k.color) << reinterpret_cast<uintptr_t>(k.id);
        EXPECT_EQ(c.At(0, 31), kBlue) << reinterpret_cast<uintptr_t>(k.id);  // a transparent corner
    }
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(32600)), nullptr);
}

// Adds nothing to the base fixture but a suite name for this file.
class IconPrinterTest : public gdi_test::PrinterTest {};

// In a printer DC the mask and the image reach the driver as two blits.
TEST_F(IconPrinterTest, IconsReachTheDriverAsMaskAndImageBlits) {
    HDC dc = Create();
    ASSERT_NE(dc, nullptr);
    DOCINFOW doc{sizeof(DOCINFOW), u"Icons", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    // Drops what starting the document and page recorded, so the next Take holds the icon's calls
    // alone.
    Take();
    HICON icon = RedLeftHalf();
    ASSERT_TRUE(DrawIconEx(dc, 10, 20, icon, 0, 0, 0, nullptr, DI_NORMAL));
    // The box is 10 + 4 by 20 + 4. Rop 8888 is source AND destination, for the mask, and 6666 is
    // source XOR destination, for the image; the mask must come first to blacken the opaque
    // pixels.
    EXPECT_EQ(Take(), (gdi_test::Lines{"BitBlt 10,20,14,24 src=4x4@0,0 clip=trivial color=FFFFFF rop=8888",
                                       "BitBlt 10,20,14,24 src=4x4@0,0 clip=trivial color=FFFFFF rop=6666"}));
    // The image alone needs no combining with the page, so one stretched copy from 4 x 4 to 8 x 8
    // is expected.
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, 8, 8, 0, nullptr, DI_IMAGE));
    EXPECT_EQ(Take(), (gdi_test::Lines{"StretchBlt 0,0,8,8 from 0,0,4,4 fmt=6 clip=trivial mode=1"}));
    DestroyIcon(icon);
    EndDoc(dc);
    DeleteDC(dc);
}

}  // namespace
