// The Quality page, About and the halftone preview: the page in the
// document sheet an application opens through the spooler, used by the
// scripted user (edits as typed, slider keys, buttons, the preview's
// pixels, help, read-only), and the preview's rendering and the page's
// number rules on their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../src/halftone_image.h"
#include "../src/page_setup.h"
#include "../src/quality.h"
#include "halftone/halftone.h"
#include "plat/scripted_user.h"
#include "sheet_machine.h"

namespace script = plat::user::script;

namespace {

const char16_t kPrinter[] = u"Office Laser";
// Index of the Quality tab as the script counts pages. Reactivate leaves for page 0 and comes back
// here, so this must stay different from 0.
constexpr int kQualityPage = 2;

// The page keeps its settings pointer in DWLP_USER. The tests read and write through it while the
// sheet is open, so they see what a control has just stored, before OK or Cancel.
PPAGE_SETTINGS Settings(HWND page) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(page, DWLP_USER)); }
HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

// ---- The number rules -----------------------------------------------------------

TEST(QualityValues, ShownAndStored) {
    // Storing halves the shown value towards zero and adds 50: 5 gives 50 + 2 = 52, -5 gives 48.
    // Showing doubles the distance from 50, so 52 comes back as 4 and 79 comes back as 78. Odd
    // values therefore lose one step on the round trip, and 1 and -1 both end at 0.
    struct Case {
        int shown, stored, shownAgain;
    } cases[] = {
        {5, 52, 4}, {-5, 48, -4}, {80, 90, 80}, {-80, 10, -80}, {0, 50, 0}, {1, 50, 0}, {-1, 50, 0}, {79, 89, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(StoredFromShown(c.shown), c.stored);
        EXPECT_EQ(ShownFromStored(c.stored), c.shownAgain);
    }
}

TEST(QualityValues, FilterSignedNumber) {
    // The answer is 0 for empty text, 1 for text taken as it stands and -1 for text that had to be
    // changed. A lone minus and leading zeros count as unchanged, so a user can be halfway through
    // typing a number.
    struct Case {
        std::u16string text, result;
        int answer;
    } cases[] = {
        {u"", u"", 0},
        {u"-", u"-", 1},
        {u"1a", u"1", -1},
        {u"-85", u"-80", -1},
        {u"85", u"80", -1},
        {u"5-", u"5", -1},
        {u"--5", u"-5", -1},
        {u"12345678901234567890", u"80", -1},
        {u"-99999999999999999999", u"-80", -1},
        {u"-80", u"-80", 1},
        {u"42", u"42", 1},
        {u"007", u"007", 1},
        {u" 7", u"7", -1},
        {u"\uFF15", u"", -1},  // a full-width digit is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // Filled with a non-zero pattern first, so a result written without its terminator would
        // not compare equal by luck. The array has one element more than the size passed to the
        // filter.
        WCHAR result[SIGNED_NUMBER_CHARS + 1];
        std::memset(result, 0x55, sizeof result);
        EXPECT_EQ(FilterSignedNumber(c.text.c_str(), result, SIGNED_NUMBER_CHARS, SHOWN_MAX, SHOWN_MIN), c.answer);
        EXPECT_EQ(std::u16string(result), c.result);
    }
}

// ---- The preview's rendering -------------------------------------------------------

TEST(HalftonePreview, ContrastTable) {
    // With level 128, contrast 25 halves the distance from 128 and contrast 75 doubles it: grey
    // 100 becomes 128 - 14 = 114 or 128 - 56 = 72. Contrast 0 flattens every listed grey to the
    // level. Contrast 100 splits at the level, but black stays black at level 0 and white stays
    // white at level 256.
    struct Case {
        int level, contrast;
        std::vector<std::pair<int, int>> entries;  // grey -> mapped
    } cases[] = {
        {128, 0, {{0, 128}, {100, 128}, {255, 128}}},
        {128, 25, {{0, 64}, {100, 114}, {128, 128}, {200, 164}, {255, 192}}},
        {128, 75, {{0, 0}, {100, 72}, {128, 128}, {160, 192}, {255, 255}}},
        {64, 25, {{0, 0}, {10, 5}, {200, 100}, {255, 128}}},
        {192, 75, {{0, 0}, {100, 0}, {200, 145}, {254, 253}, {255, 255}}},
        {128, 100, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {0, 100, {{0, 0}, {1, 255}}},
        {256, 100, {{0, 0}, {254, 0}, {255, 255}}},
        {160, 100, {{159, 0}, {160, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " contrast " << c.contrast);
        BYTE table[256];
        // Asserted, because the table is uninitialised until the call fills it and the comparisons
        // below would read garbage after a refusal.
        ASSERT_TRUE(BuildContrastTable(table, c.level, c.contrast));
        for (auto [grey, mapped] : c.entries) EXPECT_EQ(table[grey], mapped) << grey;
    }
    // Level 128 with contrast 50 is the neutral pair: the function answers false and leaves the
    // caller's buffer alone, which the filler 7 shows. A caller must not use the table after that
    // answer.
    BYTE untouched[256];
    std::memset(untouched, 7, sizeof untouched);
    EXPECT_FALSE(BuildContrastTable(untouched, 128, 50));
    EXPECT_EQ(untouched[0], 7);
}

// A 24-bit bottom-up picture of flat greys, one grey per row (top row first).
std::vector<BYTE> FlatPicture(int width, const std::vector<BYTE>& rows, int bitCount = 24) {
    const int height = static_cast<int>(rows.size());
    // DIB rows are padded to four bytes: 10 pixels need 30 bytes and take 32. The layout is always
    // that of 24-bit pixels; bitCount changes the header alone, which is how a picture with an
    // unsupported depth is made.
    const int stride = (width * 3 + 3) / 4 * 4;
    std::vector<BYTE> dib(40 + static_cast<size_t>(stride * height), 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitCount);
    std::memcpy(dib.data(), &h, sizeof h);
    // Row 0 of the argument is the top of the picture and so goes last in memory, as a positive
    // biHeight means bottom-up. With four rows, y = 0 lands at offset 40 + 3 * stride. The padding
    // bytes keep their zero.
    for (int y = 0; y < height; ++y)
        std::memset(dib.data() + 40 + static_cast<size_t>((height - 1 - y) * stride), rows[static_cast<size_t>(y)],
                    static_cast<size_t>(width * 3));
    return dib;
}

// What one call to RenderHalftoneBits gave back. After a refusal, bits still has its full 4096
// bytes, so look at ok before comparing them.
struct Rendered {
    bool ok = false;
    LONG width = 0, height = 0;
    std::vector<BYTE> bits;
};

// The seed is taken by value, so each call begins from the same generator state and the advanced
// state is dropped. Tests that need the generator to go on call RenderHalftoneBits themselves.
Rendered Render(const std::vector<BYTE>& dib, int halftoning, int brightness = 50, int contrast = 50,
                DWORD seed = 1) {
    Rendered r;
    // The buffer is larger than these pictures need and is filled with 0xEE, a pattern that bytes
    // left unwritten inside the picture would keep and so show in a comparison.
    r.bits.assign(4096, 0xEE);
    r.ok = RenderHalftoneBits(dib.data(), static_cast<DWORD>(dib.size()), halftoning, brightness, contrast, &seed,
                              r.bits.data(), r.bits.size(), &r.width, &r.height);
    // Cut to the rows really produced, so that comparing whole vectors also checks the size: a 10
    // by 4 picture leaves 2 * 4 = 8 bytes.
    if (r.ok) r.bits.resize(static_cast<size_t>(HalftoneRowBytes(r.width) * r.height));
    return r;
}

TEST(HalftonePreview, PatternRowsOfFlatGreys) {
    // Grey 128 becomes 127 (30 + 59 + 11 per cent, truncated): marked where
    // 127 is below the threshold. 10 pixels wide: 2 bytes a row, the six
    // bits past the width white (1).
    struct Case {
        // The expected bytes run from the top row down, two to a row. In 0x00, 0x3F the ten
        // leading bits are 0, so the whole row is black, and the last six bits are the white
        // filling.
        const char* name;
        int halftoning;
        std::vector<BYTE> greys;
        std::vector<BYTE> bits;  // 1 = white
    } cases[] = {
        {"Pattern 2, rows 0-3", HALFTONE_PATTERN2, {128, 128, 128, 128},
         {0x00, 0x3F, 0x3C, 0x3F, 0x7E, 0x7F, 0x7E, 0x7F}},
        {"Pattern 1, rows 0-3", HALFTONE_PATTERN1, {128, 128, 128, 128},
         {0xC3, 0xFF, 0xC3, 0xFF, 0x3C, 0x3F, 0x3C, 0x3F}},
        {"white and black", HALFTONE_PATTERN2, {255, 0}, {0xFF, 0xFF, 0x00, 0x3F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = Render(FlatPicture(10, c.greys), c.halftoning);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, 10);
        EXPECT_EQ(r.height, static_cast<LONG>(c.greys.size()));
        EXPECT_EQ(r.bits, c.bits);
    }
}

TEST(HalftonePreview, BrightnessAndContrastMoveTheTones) {
    // One flat row of grey 128 in Pattern 2: brighter marks fewer pixels,
    // full contrast at the standard level marks none of grey 128.
    auto marked = [](const Rendered& r) {
        // Counts the black pixels of the first row only. The leftmost pixel is the highest bit of
        // a byte, so x = 10 is tested with 0x80 >> 2 in byte 1. Stopping at the width keeps
        // filling bits out of the count.
        int n = 0;
        for (LONG x = 0; x < r.width; ++x) n += !(r.bits[static_cast<size_t>(x / 8)] & (0x80 >> (x % 8)));
        return n;
    };
    // 16 by 8 pixels of one grey, so a total of 128 means every pixel is black and 0 means none
    // is. The width fills two whole bytes.
    const std::vector<BYTE> dib = FlatPicture(16, {128, 128, 128, 128, 128, 128, 128, 128});
    auto total = [&](int brightness, int contrast) {
        const Rendered r = Render(dib, HALFTONE_PATTERN2, brightness, contrast);
        int n = 0;
        for (LONG y = 0; y < r.height; ++y) {
            // The copy keeps the width and drops the rows above y from its bits, so the row-0
            // counter sees row y.
            Rendered row = r;
            row.bits.assign(r.bits.begin() + y * HalftoneRowBytes(r.width), r.bits.end());
            n += marked(row);
        }
        return n;
    };
    // The order is strict on both sides: going from 50 to 30 must add black pixels and going to 70
    // must remove some, so a brightness that is ignored fails here.
    EXPECT_GT(total(30, 50), total(50, 50));
    EXPECT_GT(total(50, 50), total(70, 50));
    EXPECT_EQ(total(50, 100), 128);  // full contrast: 127 is at the pivot, black
    EXPECT_EQ(total(90, 50), 0);     // level 230 pushes 128 to white
    EXPECT_EQ(total(10, 50), 128);   // level 26 pushes it to black
}

// The library's own sample (bitmap 208) through the three halftonings.
std::vector<BYTE> LibrarySample() {
    // Loaded as a data file, so the library's resources can be read without running its code. The
    // empty u"" in front joins with the narrow path literal and makes the whole a UTF-16 string.
    HMODULE module = LoadLibraryExW(u"" KORV_UI_LIBRARY_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr);
    // Type 2 is the standard bitmap resource. Its data starts at the bitmap header with no file
    // header before it, the same layout FlatPicture builds.
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(IDB_HALFTONE_SAMPLE), MAKEINTRESOURCEW(2));
    // EXPECT rather than ASSERT, since gtest's fatal checks need a function that returns void. The
    // missing resource is handled by returning an empty vector, which the caller's size check then
    // reports.
    EXPECT_NE(res, nullptr);
    if (!res) return {};
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    // The bytes are copied out before FreeLibrary, because the locked pointer leads into the
    // loaded module and is not valid after it.
    std::vector<BYTE> out(p, p + SizeofResource(module, res));
    FreeLibrary(module);
    return out;
}

// Xor, then multiply, with unsigned wrap-around at 64 bits. The start value and the multiplier are
// part of the frozen hashes below: changing either one changes all three expected values.
uint64_t Fnv(const std::vector<BYTE>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (BYTE b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(HalftonePreview, SampleRendersAsFrozen) {
    const std::vector<BYTE> sample = LibrarySample();
    // 114 pixels of three bytes are 342, padded to 344 a row, times 142 rows, after a 40-byte
    // header. An empty sample from a failed load stops the test here.
    ASSERT_GE(sample.size(), 40u + 344u * 142u);
    struct Case {
        const char* name;
        int halftoning;
        uint64_t hash;
    } cases[] = {
        {"Pattern 1", HALFTONE_PATTERN1, 0xb475a95b2f4136d0ull},
        {"Pattern 2", HALFTONE_PATTERN2, 0xca25da7e702f948cull},
        {"Smooth, seed 1", HALFTONE_SMOOTH, 0x9fbbf2df6e26b6cdull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the call may move it on. The Smooth hash holds for a
        // generator that starts at 1.
        DWORD seed = 1;
        std::vector<BYTE> bits(static_cast<size_t>(HalftoneRowBytes(114) * 142));
        LONG w = 0, h = 0;
        ASSERT_TRUE(RenderHalftoneBits(sample.data(), static_cast<DWORD>(sample.size()), c.halftoning, 50, 50, &seed,
                                       bits.data(), bits.size(), &w, &h));
        EXPECT_EQ(w, 114);
        EXPECT_EQ(h, 142);
        // On a mismatch the real hash is printed in hex, in the same form as the table, so an
        // intended change of the rendering can be carried over from the log.
        EXPECT_EQ(Fnv(bits), c.hash) << std::hex << Fnv(bits);
    }
    // Two renders of Smooth go on with the generator: the dots lie
    // elsewhere, the tone stays.
    DWORD seed = 1;
    std::vector<BYTE> first(static_cast<size_t>(HalftoneRowBytes(114) * 142)), second(first.size());
    // The seed is shared by this call and the next, so the second picture starts where the first
    // left the generator. The null pointers also show that a caller who doesn't want the size may
    // leave it out.
    ASSERT_TRUE(RenderHalftoneBits(sample.data(), static_cast<DWORD>(sample.size()), HALFTONE_SMOOTH, 50, 50, &seed,
                                   first.data(), first.size(), nullptr, nullptr));
    ASSERT_TRUE(RenderHalftoneBits(sample.data(), static_cast<DWORD>(sample.size()), HALFTONE_SMOOTH, 50, 50, &seed,
                                   second.data(), second.size(), nullptr, nullptr));
    EXPECT_NE(first, second);
    auto whites = [](const std::vector<BYTE>& bits) {
        int n = 0;
        for (BYTE b : bits) n += __builtin_popcount(b);
        return n;
    };
    // The counts may differ by a fiftieth, two per cent. The filling bits at the row ends are
    // counted too, in both pictures.
    EXPECT_NEAR(whites(first), whites(second), whites(first) / 50);
}

TEST(HalftonePreview, ResourcesThatRenderNothing) {
    // Takes the picture by value, so the good one stays as it was for the next case. The offsets
    // used are those of the bitmap header: 0 for its size, 4 for the width and 8 for the height.
    auto patched = [](std::vector<BYTE> dib, size_t at, DWORD value, size_t bytes) {
        std::memcpy(dib.data() + at, &value, bytes);
        return dib;
    };
    // Two rows of 32 bytes after a 40-byte header make 104 bytes. A header size of 400 thus points
    // past the end, and dropping a single byte is enough to make the last stored row incomplete.
    const std::vector<BYTE> good = FlatPicture(10, {128, 128});
    struct Case {
        const char* name;
        std::vector<BYTE> dib;
    } cases[] = {
        {"8 bits per pixel", FlatPicture(10, {128, 128}, 8)},
        {"a header of 39 bytes", patched(good, 0, 39, 4)},
        {"a header longer than the resource", patched(good, 0, 400, 4)},
        {"pixels past the end", std::vector<BYTE>(good.begin(), good.end() - 1)},
        {"zero width", patched(good, 4, 0, 4)},
        {"zero height", patched(good, 8, 0, 4)},
        {"shorter than a header", std::vector<BYTE>(good.begin(), good.begin() + 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Render(c.dib, HALFTONE_PATTERN1).ok);
        DWORD seed = 0;
        // The bitmap-making function must refuse the same input as the bit renderer, answering
        // null instead of false.
        EXPECT_EQ(RenderHalftonePreview(c.dib.data(), static_cast<DWORD>(c.dib.size()), 1, 50, 50, &seed), nullptr);
    }
    // Shows that the picture the cases were derived from does render, so each refusal above comes
    // from its one change.
    EXPECT_TRUE(Render(good, HALFTONE_PATTERN1).ok);
    // A halftoning of none of the three leaves every row blank (white).
    const Rendered blank = Render(good, 3);
    // An unknown halftoning is no failure at this level: the call succeeds and gives white rows.
    // The preview control is stricter and answers -1 to the same value 3, see
    // PreviewSettersAnswerAndRefuse.
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(blank.bits, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(QualityValues, TonerDensitySteps) {
    // From position 1 on, the density is 16 * position - 1, so 3 gives 47; position 0 gives 0.
    // Each of the five pairs must convert both ways.
    struct Case {
        int position, density;
    } steps[] = {{0, 0}, {1, 15}, {2, 31}, {3, 47}, {4, 63}};
    for (const Case& c : steps) {
        EXPECT_EQ(DensityFromPosition(c.position), c.density);
        EXPECT_EQ(PositionFromDensity(c.density), c.position);
    }
    // A density that isn't one of the five steps is not rounded to the nearest one. Even 1, right
    // beside 0, goes to the middle position 2, and a position out of range gives 31, the density
    // of that same middle.
    for (int odd : {-1, 1, 30, 64, 255}) EXPECT_EQ(PositionFromDensity(odd), 2) << odd;
    for (int outside : {-1, 5, 100}) EXPECT_EQ(DensityFromPosition(outside), 31) << outside;
}

// The library with the signature of its fixed version block wiped.
std::string CopyWithoutVersion() {
    std::ifstream in(KORV_UI_LIBRARY_PATH, std::ios::binary);
    // The extra parentheses keep this a variable; without them the line would be read as the
    // declaration of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature 0xFEEF04BD as it lies in a little-endian file. ReadFileVersion has to turn
    // down a block without it.
    const char signature[4] = {char(0xBD), char(0x04), char(0xEF), char(0xFE)};
    const std::u16string key = u"VS_VERSION_INFO";
    // The key is stored in the library as UTF-16, so the search compares its raw bytes: 15
    // characters, 30 bytes, without the terminator.
    const char* k = reinterpret_cast<const char*>(key.data());
    const auto at = std::search(bytes.begin(), bytes.end(), k, k + key.size() * 2);
    if (at == bytes.end()) return {};
    // The search stops 64 bytes after the start of the key, so the same four bytes elsewhere in
    // the library are left alone. The 30-byte key, its terminator and the alignment put the
    // signature about 34 bytes in, well inside that window.
    const auto sig = std::search(at, std::min(at + 64, bytes.end()), signature, signature + 4);
    if (sig == std::min(at + 64, bytes.end())) return {};
    std::fill(sig, sig + 4, 0);
    char name[] = "/tmp/korv-ui-noversion-XXXXXX";
    // mkstemp replaces the X's in name and creates the file, which reserves the name. The
    // descriptor isn't needed, as the stream opens the file again by its path.
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An empty string stands for failure here as in the exits above. On success the stream is
    // closed on leaving the function, so the caller gets a finished file, and it is the caller's
    // task to delete it.
    return out ? name : std::string();
}

TEST(QualityValues, LibraryVersion) {
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(ReadFileVersion(u"" KORV_UI_LIBRARY_PATH, &ms, &ls));
    WCHAR text[48];
    FormatVersionText(TRUE, ms, ls, text, 48);
    EXPECT_EQ(std::u16string(text), u"1.20.3.045");
    // FALSE stands for a version that could not be read; the two numbers are zero here and the
    // text is the word About shows in that case.
    FormatVersionText(FALSE, 0, 0, text, 48);
    EXPECT_EQ(std::u16string(text), u"Unknown");
    // A copy whose version block is damaged has none.
    const std::string copy = CopyWithoutVersion();
    ASSERT_FALSE(copy.empty());
    // Set to 9 beforehand, so the zeros expected below prove that a failed read clears both
    // outputs instead of leaving them as they were.
    ms = ls = 9;
    EXPECT_FALSE(ReadFileVersion(std::u16string(copy.begin(), copy.end()).c_str(), &ms, &ls));
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(ls, 0u);
    std::remove(copy.c_str());
}

// ---- The page in the sheet -----------------------------------------------------------

class QualityPageTest : public SheetMachineTest {
protected:
    // One machine serves the whole suite, so it is created once and not for each test. A test that
    // changed the printer's stored settings would be seen by the tests after it.
    static void SetUpTestSuite() { CreateMachine("korv-ui-quality"); }

    // Opens the sheet on the Quality page, lets use act on it and ends it with the given button.
    // The settings come back in out. extraMode adds flags to the call, for example
    // DM_NOPERMISSION. An ASSERT inside use leaves only that callback, not the test around it.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK, DWORD extraMode = 0) {
        return OpenSheet(in, out, kQualityPage, use, button, extraMode);
    }
    // For tests that look at the page alone: starts from the current settings, ends with Cancel
    // and drops the result.
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL);
    }
};

// The page shown again: another tab and back.
void Reactivate(HWND sheet) {
    ASSERT_TRUE(script::ActivatePage(sheet, 0));
    ASSERT_TRUE(script::ActivatePage(sheet, kQualityPage));
}

void Repaint(HWND window) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }

TEST_F(QualityPageTest, TypedValuesAreFilteredStoredAndShownAgain) {
    struct Case {
        const char* name;
        int edit;
        std::u16string text, shown;
        bool beep;
        // Both follow the number as typed, not as stored: 5 stores 52, which would read back as 4,
        // yet the slider stands at 5 until the page is shown again.
        int stored, position;  // the slider and the up-down follow the shown value
    } cases[] = {
        {"5 is stored as 52", IDC_BRIGHTNESS, u"5", u"5", false, 52, 5},
        {"-5 is stored as 48", IDC_BRIGHTNESS, u"-5", u"-5", false, 48, -5},
        {"-85 is held to -80", IDC_BRIGHTNESS, u"-85", u"-80", true, 10, -80},
        {"1a drops the letter", IDC_CONTRAST, u"1a", u"1", true, 50, 1},
        {"a lone minus counts as 0", IDC_CONTRAST, u"-", u"-", false, 50, 0},
        {"empty becomes 0", IDC_CONTRAST, u"", u"0", false, 50, 0},
        {"80", IDC_CONTRAST, u"80", u"80", false, 90, 80},
        {"99 is held to 80", IDC_CONTRAST, u"99", u"80", true, 90, 80},
    };
    WithPage([&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Puts every case on the same footing, with a value none of them expects. The beeps
            // are counted after this, so the setup cannot add to the number compared below.
            SetDlgItemTextW(page, c.edit, u"20");
            const size_t beeps = script::Beeps().size();
            SetDlgItemTextW(page, c.edit, c.text.c_str());
            // The filter answers empty text with empty text, so the 0 shown for an emptied edit is
            // put there by the page. A lone minus is left in place and counts as 0.
            EXPECT_EQ(script::Text(Item(page, c.edit)), c.shown);
            EXPECT_EQ(script::Beeps().size() > beeps, c.beep);
            if (c.beep) {
                // Looked at only after a beep, since back() on an empty list is undefined.
                EXPECT_EQ(script::Beeps().back(), UINT(MB_ICONEXCLAMATION));
            }
            EXPECT_EQ(c.edit == IDC_BRIGHTNESS ? ps->quality.wBrightness : ps->quality.wContrast, c.stored);
            const int slider = c.edit == IDC_BRIGHTNESS ? IDC_BRIGHTNESS_SLIDER : IDC_CONTRAST_SLIDER;
            const int spin = c.edit == IDC_BRIGHTNESS ? IDC_BRIGHTNESS_SPIN : IDC_CONTRAST_SPIN;
            EXPECT_EQ(SendDlgItemMessageW(page, slider, TBM_GETPOS, 0, 0), c.position);
            // The up-down returns its position as an unsigned low word. The cast to SHORT brings
            // the sign back: 0xFFB0 is -80.
            EXPECT_EQ(static_cast<SHORT>(LOWORD(SendDlgItemMessageW(page, spin, UDM_GETPOS, 0, 0))), c.position);
        }
        // Coming back shows what is stored: 52 is 4.
        SetDlgItemTextW(page, IDC_BRIGHTNESS, u"5");
        // 5 was stored as 50 + 2, and (52 - 50) * 2 shows 4. Showing the page must not store anew,
        // so the setting is still 52 afterwards.
        Reactivate(sheet);
        EXPECT_EQ(script::Text(Item(page, IDC_BRIGHTNESS)), u"4");
        EXPECT_EQ(ps->quality.wBrightness, 52);
    });
}

TEST_F(QualityPageTest, SliderKeysAndWheel) {
    // Up, Down, Page Up, Page Down and the wheel must leave the slider at 0; Left and Right move
    // it by one.
    struct Case {
        const char* name;
        std::function<void(HWND slider)> act;
        int position;  // from 0
        std::u16string shown;
    } cases[] = {
        {"Page Up", [](HWND) { script::PressKey(VK_PRIOR); }, 0, u"0"},
        {"Page Down", [](HWND) { script::PressKey(VK_NEXT); }, 0, u"0"},
        {"Up", [](HWND) { script::PressKey(VK_UP); }, 0, u"0"},
        {"Down", [](HWND) { script::PressKey(VK_DOWN); }, 0, u"0"},
        {"the wheel", [](HWND slider) { script::Wheel(slider, 2); }, 0, u"0"},
        {"Right", [](HWND) { script::PressKey(VK_RIGHT); }, 1, u"1"},
        {"Left", [](HWND) { script::PressKey(VK_LEFT); }, -1, u"-1"},
    };
    WithPage([&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        for (int id : {IDC_BRIGHTNESS_SLIDER, IDC_CONTRAST_SLIDER}) {
            HWND slider = Item(page, id);
            const int edit = id == IDC_BRIGHTNESS_SLIDER ? IDC_BRIGHTNESS : IDC_CONTRAST;
            // A reference into the page's live settings, so the check after each key reads the
            // value of that moment.
            SHORT& stored = id == IDC_BRIGHTNESS_SLIDER ? ps->quality.wBrightness : ps->quality.wContrast;
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // Typing 0 brings the slider back to 0 as well, so a step from the case before
                // does not carry over.
                SetDlgItemTextW(page, edit, u"0");
                // The key presses name no window and go to the one with the focus, so the slider
                // needs it before each act.
                SetFocus(slider);
                c.act(slider);
                // Lets the posted messages be handled, so that the edit and the setting have
                // caught up with the slider before they are read.
                script::Pump();
                EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), c.position);
                EXPECT_EQ(script::Text(Item(page, edit)), c.shown);
                // A step to 1 or -1 still stores 50, because halving drops it. The position and
                // the text are what show that the key worked.
                EXPECT_EQ(stored, StoredFromShown(c.position));
            }
        }
        (void)sheet;
    });
}

TEST_F(QualityPageTest, DraggingTheSliderAndTheArrows) {
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_TRUE(script::DragTrackbar(Item(page, IDC_CONTRAST_SLIDER), 40));
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_CONTRAST)), u"40");
        // 40 on the slider is stored as 50 + 40 / 2 = 70.
        EXPECT_EQ(ps->quality.wContrast, 70);
        // The down arrow, starting from brightness 0. The text and the slider go to -1 while the
        // setting stays 50, as -1 / 2 is 0.
        ASSERT_TRUE(script::ClickArrow(Item(page, IDC_BRIGHTNESS_SPIN), false));
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_BRIGHTNESS)), u"-1");
        EXPECT_EQ(ps->quality.wBrightness, 50);
        EXPECT_EQ(SendDlgItemMessageW(page, IDC_BRIGHTNESS_SLIDER, TBM_GETPOS, 0, 0), -1);
    });
}

TEST_F(QualityPageTest, ButtonsStoreAndRestoreDefaultsKeepsMoreOptions) {
    DRIVER_DEVMODE in = Current(), out{};
    const LONG answer = WithPage(in, out, [&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_TRUE(script::Click(Item(page, IDC_300_DPI)));
        EXPECT_EQ(ps->quality.wResolution, 300);
        ASSERT_TRUE(script::Click(Item(page, IDC_SMOOTH)));
        EXPECT_EQ(ps->quality.wHalftoning, HALFTONE_SMOOTH);
        ASSERT_TRUE(script::Click(Item(page, IDC_PATTERN2)));
        EXPECT_EQ(ps->quality.wHalftoning, HALFTONE_PATTERN2);
        SetDlgItemTextW(page, IDC_BRIGHTNESS, u"20");
        SetDlgItemTextW(page, IDC_CONTRAST, u"-30");
        // Written straight into the settings, as this value belongs to More Options and has no
        // control on this page. It must outlive Restore Defaults and reach the application with
        // OK.
        ps->quality.wTonerDensity = 47;
        ASSERT_TRUE(script::Click(Item(page, IDC_QUALITY_DEFAULTS)));
        EXPECT_EQ(ps->quality.wResolution, 600);
        EXPECT_EQ(ps->quality.wHalftoning, HALFTONE_PATTERN1);
        EXPECT_EQ(ps->quality.wBrightness, 50);
        EXPECT_EQ(ps->quality.wContrast, 50);
        EXPECT_EQ(ps->quality.wTonerDensity, 47);
        EXPECT_TRUE(script::Checked(Item(page, IDC_600_DPI)));
        EXPECT_TRUE(script::Checked(Item(page, IDC_PATTERN1)));
        EXPECT_EQ(script::Text(Item(page, IDC_BRIGHTNESS)), u"0");
        EXPECT_EQ(script::Text(Item(page, IDC_CONTRAST)), u"0");
        // Then the choices that go back to the application.
        ASSERT_TRUE(script::Click(Item(page, IDC_300_DPI)));
        // Chosen after Restore Defaults, which would have reset them. Brightness 20 returns as 50
        // + 10 = 60.
        ASSERT_TRUE(script::Click(Item(page, IDC_SMOOTH)));
        SetDlgItemTextW(page, IDC_BRIGHTNESS, u"20");
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out.dmPublic.dmPrintQuality, 300);
    EXPECT_EQ(out.dmPrivate.wHalftoning, HALFTONE_SMOOTH);
    EXPECT_EQ(out.dmPrivate.wBrightness, 60);
    EXPECT_EQ(out.dmPrivate.wTonerDensity, 47);
}

namespace {

// A pixel of the preview control.
COLORREF Pixel(HWND preview, LONG x, LONG y) { return script::PixelAt(preview, POINT{x, y}); }

}  // namespace

TEST_F(QualityPageTest, PreviewPixels) {
    WithPage([&](HWND, HWND page) {
        HWND preview = Item(page, IDC_HALFTONE_IMAGE);
        RECT client;
        GetClientRect(preview, &client);
        // The frame is 127 by 154 and the badge hangs out past its lower right corner; the control
        // must have room for both, or the points read below would lie outside it.
        ASSERT_GE(client.right, 160);
        ASSERT_GE(client.bottom, 180);
        Repaint(preview);
        const LONG w = client.right, h = client.bottom;
        // The frame is centred and then moved up by 7. The badge is 47 square, centred and moved
        // right by 53 and down by 64. The halvings are integer divisions, each done on its own, so
        // keep them as they are: joining them can shift a position by one pixel.
        const LONG frameLeft = w / 2 - 127 / 2, frameTop = h / 2 - 154 / 2 - 7;
        const LONG badgeLeft = w / 2 - 47 / 2 + 53, badgeTop = h / 2 - 47 / 2 + 64;
        const COLORREF cyan = RGB(0, 255, 255), white = RGB(255, 255, 255);
        // The background: cyan diagonals x + y = 3 + 4j, white between.
        EXPECT_EQ(Pixel(preview, 3, 0), cyan);
        EXPECT_EQ(Pixel(preview, 2, 1), cyan);
        EXPECT_EQ(Pixel(preview, 5, 2), cyan);
        EXPECT_EQ(Pixel(preview, 1, 1), white);
        // The hatch must reach the right edge. In row 1 the sum x + y is w there, so the expected
        // colour depends on the control's width.
        EXPECT_EQ(Pixel(preview, w - 1, 1), (w - 1 + 1) % 4 == 3 ? cyan : white);
        // The frame's outline at its top left, its mount beside it.
        EXPECT_EQ(Pixel(preview, frameLeft, frameTop), RGB(96, 96, 96));
        EXPECT_EQ(Pixel(preview, frameLeft + 2, frameTop + 2), RGB(236, 230, 214));
        // The picture inside the frame: only black and white.
        int black = 0, whites = 0;
        // The picture is 114 by 142 and starts 5 pixels inside the frame. Every third pixel each
        // way gives 38 * 48 = 1824 samples, enough to require more than 200 of both colours.
        for (LONG y = frameTop + 5; y < frameTop + 5 + 142; y += 3)
            for (LONG x = frameLeft + 5; x < frameLeft + 5 + 114; x += 3) {
                const COLORREF c = Pixel(preview, x, y);
                if (c == 0) ++black;
                else if (c == white) ++whites;
                else if (!(x >= badgeLeft && y >= badgeTop)) ADD_FAILURE() << "grey pixel at " << x << "," << y;
            }
        EXPECT_GT(black, 200);
        EXPECT_GT(whites, 200);
        // The badge: 600 dpi in blue, the hatch round its corners through the mask.
        const LONG cx = badgeLeft + 23, cy = badgeTop + 23;
        // 15 pixels left of the badge's centre lies on its plain ground, clear of the digits, so
        // the colour tells which resolution is shown.
        EXPECT_EQ(Pixel(preview, cx - 15, cy), RGB(32, 80, 200));
        EXPECT_EQ(Pixel(preview, badgeLeft + 12, badgeTop + 10), white);  // a stroke of its digits
        ASSERT_TRUE(script::Click(Item(page, IDC_300_DPI)));
        // Read right after the click and without a forced repaint: the control has to redraw its
        // badge on its own. The second reading checks that a full repaint agrees.
        EXPECT_EQ(Pixel(preview, cx - 15, cy), RGB(190, 40, 40));
        Repaint(preview);
        EXPECT_EQ(Pixel(preview, cx - 15, cy), RGB(190, 40, 40));
        ASSERT_TRUE(script::Click(Item(page, IDC_600_DPI)));
        EXPECT_EQ(Pixel(preview, cx - 15, cy), RGB(32, 80, 200));
        // The corner lies outside the round badge, so the hatch must show through. Which of the
        // two colours falls there depends on the control's size, so either is accepted.
        const COLORREF corner = Pixel(preview, badgeLeft, badgeTop);
        EXPECT_TRUE(corner == cyan || corner == white) << std::hex << corner;
    });
}

TEST_F(QualityPageTest, PreviewSettersAnswerAndRefuse) {
    WithPage([&](HWND, HWND page) {
        HWND preview = Item(page, IDC_HALFTONE_IMAGE);
        SendMessageW(preview, HIM_SEED, 0, 7);
        ASSERT_TRUE(script::Click(Item(page, IDC_PATTERN2)));
        // One snapshot per picture: a snapshot per pixel made this test slow.
        RECT wr;
        ASSERT_TRUE(GetWindowRect(preview, &wr));
        POINT origin{0, 0};
        // The snapshot starts at the window's corner, while the points below count from the client
        // area. The distance between the two corners is added to each point, so a border doesn't
        // shift the samples.
        ClientToScreen(preview, &origin);
        auto picture = [&] {
            const plat::user::Picture shown = script::Painted(preview);
            std::vector<COLORREF> p;
            // 65 rows of 50 points from the middle of the control, 3250 colours in a fixed order,
            // so two pictures can be compared as vectors.
            for (LONG y = 20; y < 150; y += 2)
                for (LONG x = 30; x < 130; x += 2)
                    p.push_back(shown.At(origin.x - wr.left + x, origin.y - wr.top + y));
            return p;
        };
        const std::vector<COLORREF> before = picture();
        struct Case {
            UINT msg;
            LPARAM value;
            LRESULT answer;
        } cases[] = {
            {HIM_SET_HALFTONING, 3, -1},  {HIM_SET_HALFTONING, -1, -1}, {HIM_SET_BRIGHTNESS, 101, -1},
            {HIM_SET_CONTRAST, -1, -1},   {HIM_SET_RESOLUTION, 2, -1},  {HIM_SET_HALFTONING, 2, 2},
            {HIM_SET_BRIGHTNESS, 50, 50}, {HIM_SET_RESOLUTION, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.msg << " " << c.value);
            EXPECT_EQ(SendMessageW(preview, c.msg, 1, c.value), c.answer);
        }
        EXPECT_EQ(picture(), before);
        // A brighter picture has fewer black pixels.
        auto blacks = [&] {
            int n = 0;
            for (COLORREF c : picture()) n += c == 0;
            return n;
        };
        const int standard = blacks();
        SetDlgItemTextW(page, IDC_BRIGHTNESS, u"40");
        EXPECT_LT(blacks(), standard);
        // Two Smooth pictures differ; a seeded one repeats.
        ASSERT_TRUE(script::Click(Item(page, IDC_SMOOTH)));
        const std::vector<COLORREF> smooth1 = picture();
        // Choosing Smooth again, though it is already chosen, must render anew. The generator has
        // moved on since, so the dots fall elsewhere.
        SendMessageW(preview, HIM_SET_HALFTONING, 1, HALFTONE_SMOOTH);
        EXPECT_NE(picture(), smooth1);
        // The seed has to be set before each render, because the render uses it up. Doing the pair
        // of calls twice with the same 99 must give the same picture.
        SendMessageW(preview, HIM_SEED, 0, 99);
        SendMessageW(preview, HIM_SET_HALFTONING, 1, HALFTONE_SMOOTH);
        const std::vector<COLORREF> seeded = picture();
        SendMessageW(preview, HIM_SEED, 0, 99);
        SendMessageW(preview, HIM_SET_HALFTONING, 1, HALFTONE_SMOOTH);
        EXPECT_EQ(picture(), seeded);
    });
}

TEST_F(QualityPageTest, Pictures) {
    struct Case {
        const char* file;
        int halftoning;
        const char16_t* brightness;
        bool dpi300;
    } cases[] = {
        {"quality-pattern1.png", IDC_PATTERN1, u"0", false},
        {"quality-pattern2.png", IDC_PATTERN2, u"0", false},
        {"quality-smooth.png", IDC_SMOOTH, u"0", false},
        {"quality-300dpi.png", IDC_PATTERN1, u"0", true},
        {"quality-brightness-minus40.png", IDC_PATTERN2, u"-40", false},
        {"quality-brightness-plus40.png", IDC_PATTERN2, u"40", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WithPage([&](HWND sheet, HWND page) {
            // Seeded before the halftoning is clicked, since the click renders. Otherwise the dots
            // of the Smooth picture could differ from run to run.
            SendMessageW(Item(page, IDC_HALFTONE_IMAGE), HIM_SEED, 0, 5);
            ASSERT_TRUE(script::Click(Item(page, c.halftoning)));
            if (c.dpi300) {
                ASSERT_TRUE(script::Click(Item(page, IDC_300_DPI)));
            }
            SetDlgItemTextW(page, IDC_BRIGHTNESS, c.brightness);
            Repaint(sheet);
            SaveSheetPicture(sheet, c.file);
        });
    }
}

TEST_F(QualityPageTest, AboutShowsTheLibraryVersion) {
    WithPage([&](HWND, HWND page) {
        std::u16string version, title;
        // Registered before the click that opens the dialog. About is modal, so the click returns
        // only after the dialog has ended, and a script set up later would never run in time. The
        // texts are copied out here because the dialog's windows are gone by the checks below.
        script::Then([&](HWND dialog) {
            version = script::Text(GetDlgItem(dialog, IDC_ABOUT_VERSION));
            title = script::Text(dialog);
            EXPECT_EQ(script::Text(GetDlgItem(dialog, IDC_ABOUT_RESERVED)), u"All Rights Reserved.");
            SaveSheetPicture(dialog, "about.png");
            ASSERT_TRUE(script::Click(GetDlgItem(dialog, IDC_ABOUT_OK)));
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_ABOUT)));
        EXPECT_EQ(version, u"1.20.3.045");
        EXPECT_EQ(title, u"About");
        // Escape ends it too.
        script::Then([](HWND) { script::PressKey(VK_ESCAPE); });
        ASSERT_TRUE(script::Click(Item(page, IDC_ABOUT)));
    });
}

TEST_F(QualityPageTest, ContextHelp) {
    // The last two numbers are the pair handed to the help system: a control id and its topic.
    // Neighbours may share a topic, as the brightness up-down and its icon share 1904.
    struct Case {
        int control;
        DWORD id, help;
    } cases[] = {
        {IDC_PROFILE, 1002, 1001},         {IDC_PROFILE_ADD, 1003, 1002},     {IDC_PROFILE_EDIT, 1004, 1003},
        {IDC_SETTINGS_ICON, 1006, 1006},   {IDC_HALFTONE_IMAGE, 1006, 1006}, {IDC_VIEW_SETTINGS, 1010, 1007},
        {IDC_300_DPI, 1453, 1902},         {IDC_HALFTONING_LABEL, 1455, 1903}, {IDC_SMOOTH, 1458, 1903},
        {IDC_BRIGHTNESS_SPIN, 1465, 1904}, {IDC_BRIGHTNESS_LOW_ICON, 1461, 1904}, {IDC_CONTRAST, 1471, 1905},
        {IDC_ABOUT, 1475, 1906},           {IDC_MORE_OPTIONS, 1476, 1907},    {IDC_QUALITY_DEFAULTS, 1477, 1908},
    };
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_NE(ps->pszHelpFile, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.control);
            SendMessageW(page, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Item(page, c.control)), 0);
            // Asserted, since back() on an empty list is undefined.
            ASSERT_FALSE(script::HelpCalls().empty());
            const auto call = script::HelpCalls().back();
            EXPECT_EQ(call.command, UINT(HELP_CONTEXTMENU));
            EXPECT_EQ(call.file, std::u16string(ps->pszHelpFile));
            EXPECT_EQ(call.contextPairs, (std::vector<DWORD>{c.id, c.help}));
        }
        // The same control can lead to different topics on the two ways in: the preview and the
        // settings icon both give topic 1006 through the context menu, but 1901 and 1005 through
        // WM_HELP.
        for (auto [control, help] : {std::pair{IDC_HALFTONE_IMAGE, 1901}, {IDC_SETTINGS_ICON, 1005}, {IDC_600_DPI, 1902}}) {
            // The context id in the structure is 0, so the page has to find the topic from the
            // control.
            HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, control, Item(page, control), 0, {0, 0}};
            SendMessageW(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            EXPECT_EQ(script::HelpCalls().back().command, UINT(HELP_CONTEXTPOPUP));
            EXPECT_EQ(script::HelpCalls().back().data, ULONG_PTR(help)) << control;
        }
        RECT r;
        GetWindowRect(Item(page, IDC_MORE_OPTIONS), &r);
        // A point 3 pixels inside the More Options button, in the page's client coordinates. The
        // message goes to the page itself, which must work out which control lies under it.
        POINT pt{r.left + 3, r.top + 3};
        ScreenToClient(page, &pt);
        SendMessageW(page, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
        EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{1476, 1907}));
    });
}

TEST_F(QualityPageTest, ReadOnlyPageAndMoreOptions) {
    // Control ids as plain numbers, among them the profile buttons 1002 to 1004, 300 dpi as 1453
    // and Restore Defaults as 1477. Renumbering a control in the resources means changing this
    // list too.
    const int disabled[] = {1452, 1453, 1456, 1457, 1458, 1462, 1464, 1465, 1469, 1471,
                            1472, 1477, 1002, 1003, 1004, 1001, 1451, 1455, 1460, 1467};
    const int moreOptionsDisabled[] = {1553, 1556, 1558, 1560, 1562, 1563, 1550};
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(
        in, out,
        [&](HWND sheet, HWND page) {
            PPAGE_SETTINGS ps = Settings(page);
            EXPECT_FALSE(ps->bPermission);
            EXPECT_EQ(ps->quality.bMoreOptionsReadOnly, 1u);
            for (int id : disabled) EXPECT_FALSE(script::Enabled(Item(page, id))) << id;
            // What only shows something stays usable without permission. More Options still opens,
            // and its own controls are then disabled inside.
            for (int id : {IDC_VIEW_SETTINGS, IDC_ABOUT, IDC_MORE_OPTIONS}) {
                EXPECT_TRUE(script::Enabled(Item(page, id))) << id;
            }
            SaveSheetPicture(sheet, "quality-read-only.png");
            script::Then([&](HWND dialog) {
                for (int id : moreOptionsDisabled) EXPECT_FALSE(script::Enabled(GetDlgItem(dialog, id))) << id;
                // Cancel has to stay enabled in the read-only dialog, and the script uses it to
                // get out.
                EXPECT_TRUE(script::Enabled(GetDlgItem(dialog, IDC_MORE_OPTIONS_CANCEL)));
                ASSERT_TRUE(script::Click(GetDlgItem(dialog, IDC_MORE_OPTIONS_CANCEL)));
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_MORE_OPTIONS)));
        },
        PSBTN_CANCEL, DM_NOPERMISSION);
}

TEST_F(QualityPageTest, ControlsNeitherOverlapNorLeaveTheirDialogs) {
    WithPage([&](HWND, HWND page) {
        ExpectTidyDialog(page, "Quality");
        // Each dialog needs its own script, registered just before the click that opens it. Escape
        // must come last in it, as the dialog has to be open while it is measured.
        script::Then([&](HWND dialog) {
            ExpectTidyDialog(dialog, "About");
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_ABOUT)));
        script::Then([&](HWND dialog) {
            ExpectTidyDialog(dialog, "More Options");
            SaveSheetPicture(dialog, "more-options.png");
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_MORE_OPTIONS)));
    });
}

// A printer whose user-interface library is a copy without a readable
// version: About says "Unknown".
class UnversionedLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The copy must exist before the machine is made, because the driver's file list names it
        // as the source. Its path is kept so that the file can be deleted at the end.
        copy_ = new std::string(CopyWithoutVersion());
        ASSERT_FALSE(copy_->empty());
        machine_ = new korv::testsupport::TestMachine;
        korv::testsupport::DriverSpec driver;
        driver.files.emplace_back(*copy_, "ZUD1UIK.DLL");
        ASSERT_TRUE(machine_->CreateWithPrinter("korv-ui-noversion", driver)) << machine_->Error();
        unsetenv("KORV_DLL_PATH");
    }
    static void TearDownTestSuite() {
        // The machine goes first, as its driver was set up from the copy. Deleting a null pointer
        // does nothing, so this also holds when the setup stopped early; the copy's path is
        // checked because it is dereferenced.
        delete machine_;
        if (copy_) std::remove(copy_->c_str());
        delete copy_;
        // Back to null, so a repeated run of the suite starts from the same state.
        machine_ = nullptr;
        copy_ = nullptr;
    }
    static inline korv::testsupport::TestMachine* machine_ = nullptr;
    static inline std::string* copy_ = nullptr;
};

TEST_F(UnversionedLibraryTest, AboutSaysUnknown) {
    // Clears what earlier tests left in the script. This suite has its own fixture, so the test
    // does so itself, here and at the end.
    script::Reset();
    HANDLE printer = machine_->OpenPrinter();
    ASSERT_NE(printer, nullptr);
    DRIVER_DEVMODE in{}, out{};
    // Without DM_IN_PROMPT no sheet opens; the call only fills in the printer's settings, which
    // the second call then takes as its input.
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(kPrinter), &in.dmPublic, nullptr, DM_OUT_BUFFER),
              IDOK);
    std::u16string version;
    script::Then([&](HWND sheet) {
        ASSERT_TRUE(script::ActivatePage(sheet, kQualityPage));
        // The inner script is registered from the outer one, while the sheet is open and before
        // About is clicked. Escape ends About, the click returns, and Cancel then ends the sheet,
        // which lets the DocumentPropertiesW call below return.
        script::Then([&](HWND dialog) {
            version = script::Text(GetDlgItem(dialog, IDC_ABOUT_VERSION));
            SaveSheetPicture(dialog, "about-unknown.png");
            script::PressKey(VK_ESCAPE);
        });
        script::Click(GetDlgItem(script::CurrentPage(sheet), IDC_ABOUT));
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    // Blocks until the outer script has pressed Cancel. Its answer isn't used: what the test wants
    // is the text picked up on the way, checked after the printer is closed.
    DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                        DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    ClosePrinter(printer);
    script::Reset();
    EXPECT_EQ(version, u"Unknown");
}

}  // namespace
