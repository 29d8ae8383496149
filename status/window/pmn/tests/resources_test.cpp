// The library's resources: every bitmap and icon the displays and the tool
// bar name, their sizes, depths and transparent colour; the menu; the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pmn_library.h"

namespace {

using pmn_test::LoadText;
using pmn_test::Pmn;

// Checks the resources inside the loaded module. Bitmaps and icons are parsed from their raw
// bytes, so sizes, depths and palettes are seen as stored, before any drawing code converts them;
// ReadDib fills a Dib for the bitmap test, and the icon test walks the group directory to its
// images. The menu and the strings go through the ordinary Windows loaders and are compared with
// tables.
struct Dib {
    LONG width = 0, height = 0;
    WORD bits = 0;
    std::vector<RGBQUAD> palette;
};

// Returns false for a missing resource, one shorter than its header, or one too short for its
// palette and rows. In the last case the size fields of out are already set, so they count only
// after true.
bool ReadDib(HMODULE m, WORD id, Dib& out) {
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), RT_BITMAP);
    if (!r) return false;
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(m, r)));
    const DWORD size = SizeofResource(m, r);
    BITMAPINFOHEADER h;
    if (!p || size < sizeof h) return false;
    std::memcpy(&h, p, sizeof h);
    out.width = h.biWidth;
    out.height = h.biHeight;
    out.bits = h.biBitCount;
    // A zero biClrUsed means the full palette for the depth: 16 entries at 4 bits, 256 at 8.
    // Deeper images then have none.
    const DWORD colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    // Rows are padded to whole 32-bit units. A 129 pixel row at 4 bits is 516 bits, which rounds
    // up to 17 units or 68 bytes.
    const DWORD stride = (DWORD(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    // The height may be negative for a top-down bitmap, so its absolute value is used. This test
    // must come before the palette copy, which relies on those bytes being there.
    if (size < h.biSize + colours * 4 + stride * DWORD(std::abs(h.biHeight))) return false;
    out.palette.resize(colours);
    std::memcpy(out.palette.data(), p + h.biSize, colours * 4);
    return true;
}

// Proves just that the palette holds the transparent colour. Whether drawing leaves it out is
// checked by the sheet tests.
bool HasMagenta(const std::vector<RGBQUAD>& palette) {
    for (const RGBQUAD& q : palette)
        if (q.rgbRed == 255 && q.rgbGreen == 0 && q.rgbBlue == 255) return true;
    return false;
}

class ResourcesTest : public ::testing::Test {
protected:
    // A null module would make FindResourceW search the test program itself, so the tests stop
    // here.
    void SetUp() override { ASSERT_NE(Pmn().module, nullptr); }
};

TEST_F(ResourcesTest, BitmapsHaveTheirSizesDepthsAndMagenta) {
    const struct {
        WORD id;
        LONG width, height;  // 0: any size that fits the animation area from its offset
        LONG x, y;           // where the window draws it
    } cases[] = {
        {210, 0, 0, 55, 22}, {211, 0, 0, 48, 42}, {212, 0, 0, 30, 64}, {213, 0, 0, 30, 50}, {214, 0, 0, 32, 21},
        {215, 0, 0, 40, 21}, {218, 48, 16, 0, 0},  {301, 129, 126, 0, 0}, {302, 129, 126, 0, 0},
        {303, 129, 126, 0, 0}, {304, 129, 126, 0, 0}, {305, 129, 126, 0, 0}, {307, 129, 126, 0, 0},
        {311, 129, 126, 0, 0}, {312, 129, 126, 0, 0}, {313, 129, 126, 0, 0}, {314, 129, 126, 0, 0},
        {315, 129, 126, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Dib dib;
        ASSERT_TRUE(ReadDib(Pmn().module, c.id, dib));
        EXPECT_TRUE(dib.bits == 4 || dib.bits == 8) << dib.bits;
        EXPECT_TRUE(HasMagenta(dib.palette));
        // A fixed size must match exactly. Otherwise the picture must end inside the 129 by 126
        // area from its offset: picture 210 at 55, 22 may be at most 74 wide and 104 high.
        if (c.width) {
            EXPECT_EQ(dib.width, c.width);
            EXPECT_EQ(dib.height, c.height);
        } else {
            EXPECT_GT(dib.width, 0);
            EXPECT_GT(dib.height, 0);
            EXPECT_LE(c.x + dib.width, 129);
            EXPECT_LE(c.y + dib.height, 126);
        }
    }
    Dib none;
    EXPECT_FALSE(ReadDib(Pmn().module, 306, none));  // there is no picture 306
}

TEST_F(ResourcesTest, IconsHaveBothSizesWithMagentaInTheirPalette) {
    for (WORD id = 400; id <= 405; id++) {
        SCOPED_TRACE(id);
        const HMODULE m = Pmn().module;
        HRSRC group = FindResourceW(m, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
        ASSERT_NE(group, nullptr);
        const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(m, group)));
        // The directory is a 6 byte header followed by 14 bytes for each image, 34 bytes for two.
        // This and the count check below keep the loop's reads inside it.
        ASSERT_GE(SizeofResource(m, group), 6u + 2 * 14);
        ASSERT_EQ(dir[4] | dir[5] << 8, 2);
        std::vector<int> sizes;
        for (int i = 0; i < 2; i++) {
            // In an entry, bytes 0 and 1 are width and height, 6 and 7 the bit depth, and 12 and
            // 13 the id of the RT_ICON resource, with the low byte first.
            const BYTE* e = dir + 6 + 14 * i;
            sizes.push_back(e[0]);
            EXPECT_EQ(e[0], e[1]);
            const WORD bits = WORD(e[6] | e[7] << 8);
            EXPECT_TRUE(bits == 4 || bits == 8);
            HRSRC image = FindResourceW(m, MAKEINTRESOURCEW(e[12] | e[13] << 8), RT_ICON);
            ASSERT_NE(image, nullptr);
            const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(m, image)));
            BITMAPINFOHEADER h;
            std::memcpy(&h, p, sizeof h);
            EXPECT_EQ(h.biWidth, e[0]);
            // An icon's header counts the colour image and the mask stacked on it, so a 32 pixel
            // icon states 64.
            EXPECT_EQ(h.biHeight, 2 * e[0]);
            EXPECT_EQ(h.biBitCount, bits);
            std::vector<RGBQUAD> palette(h.biClrUsed ? h.biClrUsed : 1u << bits);
            std::memcpy(palette.data(), p + h.biSize, palette.size() * 4);
            EXPECT_TRUE(HasMagenta(palette));
        }
        // The order counts too: the large image comes first in the directory.
        EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
        // Loaded without LR_SHARED, both icons belong to the test and must be destroyed.
        HICON big = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
        HICON small = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
        EXPECT_NE(big, nullptr);
        EXPECT_NE(small, nullptr);
        DestroyIcon(big);
        DestroyIcon(small);
    }
}

TEST_F(ResourcesTest, MenuFiftyHasTheJobOptionsAndHelpPopups) {
    HMENU bar = LoadMenuW(Pmn().module, MAKEINTRESOURCEW(50));
    ASSERT_NE(bar, nullptr);
    auto text = [](HMENU m, UINT at) {
        // The zeroed buffer reads as an empty string when an item has no text, which is what the
        // separator rows expect.
        WCHAR buf[64] = {};
        GetMenuStringW(m, at, buf, 64, MF_BYPOSITION);
        return std::u16string(buf);
    };
    struct Item {
        UINT id;  // 0: separator
        const char16_t* text;
    };
    const struct {
        const char16_t* title;
        std::vector<Item> items;
    } popups[] = {
        {u"&Job", {{100, u"&Pause Job"}, {101, u"&Resume Job"}, {0, u""}, {103, u"&Delete Job"}}},
        {u"&Options", {{120, u"&Status Options..."}, {134, u"P&ort Setting..."}, {0, u""}, {104, u"&Cleaning"}}},
        {u"&Help", {{130, u"&Help Topics"}, {0, u""}, {133, u"&About..."}}},
    };
    // The loop indexes popups with the same count, so a different number of menus has to end the
    // test here.
    ASSERT_EQ(GetMenuItemCount(bar), 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(bar, UINT(i)), popups[i].title);
        HMENU sub = GetSubMenu(bar, i);
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(GetMenuItemCount(sub), int(popups[i].items.size()));
        for (size_t k = 0; k < popups[i].items.size(); k++) {
            const Item& want = popups[i].items[k];
            EXPECT_EQ(text(sub, UINT(k)), want.text);
            if (want.id) {
                EXPECT_EQ(GetMenuItemID(sub, int(k)), want.id);
                // For a missing item GetMenuState returns all bits set, so this fails then as well
                // as for a disabled item.
                EXPECT_EQ(GetMenuState(sub, want.id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), 0u);
            } else {
                // Separators have no command id to look up, so they are found by position.
                EXPECT_NE(GetMenuState(sub, UINT(k), MF_BYPOSITION) & MF_SEPARATOR, 0u);
            }
        }
    }
    // This menu was never attached to a window, so nothing else would release it.
    DestroyMenu(bar);
}

// The texts the window shows beside the display's: help texts of the menu,
// tool tips; and the one id that must not exist.
TEST_F(ResourcesTest, HelpAndToolTipTexts) {
    // These are the ids that the menu help and tool tip exports return, plus 5312. That text is
    // compared as stored, with its %s not filled in. LoadText gives an empty string for an absent
    // id, which is how the 5501 row passes.
    const struct {
        UINT id;
        const char16_t* text;
    } cases[] = {
        {5000, u"Controls print job."},
        {5001, u"Pauses job printing."},
        {5002, u"Resumes job printing."},
        {5003, u"Forces printing on wrong size paper."},
        {5004, u"Deletes the current print job."},
        {5005, u"Change status options and port settings."},
        {5006, u"Change status options."},
        {5007, u"Changes port settings."},
        {5008, u"Print cleaning page."},
        {5009, u"Get Help."},
        {5010, u"Search for a Help topic."},
        {5011, u"Displays information on the Printer Status Window."},
        {5012, u"Moves, resizes or closes the window."},
        {5013, u"Restores the window to normal size."},
        {5014, u"Changes the window position."},
        {5015, u"Changes the window size."},
        {5016, u"Minimizes the window."},
        {5017, u"Enlarges the active window to full size."},
        {5018, u"Closes the window."},
        {5019, u"Exits the application."},
        {5100, u"Pause Job"},
        {5101, u"Resume Job"},
        {5102, u"Force Job"},
        {5103, u"Delete Job"},
        {5312, u"Add %s Paper"},
        {5501, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LoadText(Pmn().module, c.id), c.text);
    }
}

}  // namespace
