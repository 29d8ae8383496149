// The display sheet draws what the library describes: background styles,
// pictures with magenta left out, frames and the finished-page overlay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pmn_library.h"
#include "sheet.h"

namespace {

using pmn_test::Pmn;

// Draws displays through the sheet code and checks the resulting pixels. DrawCode fills a Shot
// with a window and its picture, and an Area then reads that picture in coordinates relative to
// one rectangle of the client area. The constants repeat the animation area of the library's
// layout. The last test runs DrawAll over the whole set and checks the files it writes.
constexpr LONG kAreaX = 290, kAreaY = 16, kAreaW = 129, kAreaH = 126;

// Holds a reference, so the Shot must outlive it. At adds the client offset and the area's corner
// to reach picture coordinates.
struct Area {
    const pmn_sheet::Shot& shot;
    LONG x0, y0;
    DWORD At(LONG x, LONG y) const { return shot.picture.At(shot.clientX + x0 + x, shot.clientY + y0 + y); }
    int Count(DWORD colour, LONG x = 0, LONG y = 0, LONG w = kAreaW, LONG h = kAreaH) const {
        int n = 0;
        for (LONG j = y; j < y + h; j++)
            for (LONG i = x; i < x + w; i++) n += At(i, j) == colour;
        return n;
    }
};

constexpr DWORD kMagenta = RGB(255, 0, 255), kBody = RGB(214, 218, 226), kCheck = RGB(30, 170, 60);

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Pmn().module, nullptr); }
    // Releases the window even when an ASSERT leaves the test early.
    void TearDown() override {
        if (shot_.window) DestroyWindow(shot_.window);
    }
    pmn_sheet::Shot shot_;
};

TEST_F(SheetTest, BackgroundsAndTransparentPictures) {
    // Codes 300 and 408 blend from top to bottom in bands of 3 rows, 42 in the area. The middle
    // row, 126 / 2 = 63, is in band 21 of 0 to 41, so red for code 300 is 4 + 188 * 21 / 41 = 100.
    // Code 401 has equal ends around a grey middle, so it is no such blend.
    const struct {
        DWORD code;
        DWORD top, middle, bottom;  // left column of the animation area
    } cases[] = {
        {300, RGB(4, 129, 129), RGB(100, 161, 161), RGB(192, 192, 192)},  // row 63 opens band 21
        {408, RGB(255, 131, 0), RGB(255, 194, 0), RGB(255, 255, 0)},
        {401, RGB(186, 3, 3), RGB(128, 128, 128), RGB(186, 3, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        pmn_sheet::Shot shot;
        ASSERT_TRUE(pmn_sheet::DrawCode(Pmn().module, c.code, shot));
        Area area{shot, kAreaX, kAreaY};
        EXPECT_EQ(area.At(0, 0), c.top);
        EXPECT_EQ(area.At(0, kAreaH / 2), c.middle);
        EXPECT_EQ(area.At(0, kAreaH - 1), c.bottom);
        EXPECT_EQ(area.Count(kMagenta), 0);  // the transparent colour never shows
        EXPECT_GT(area.Count(kBody), 500);   // the printer is there
        DestroyWindow(shot.window);
    }
}

TEST_F(SheetTest, OverlayAfterPrintedPagesAndEveryFrame) {
    ASSERT_TRUE(pmn_sheet::DrawCode(Pmn().module, 301, shot_));
    Area area{shot_, kAreaX, kAreaY};
    EXPECT_GT(area.Count(kCheck, 40, 21, 50, 30), 50);  // the finished-page overlay at (40, 21)
    DestroyWindow(shot_.window);
    // Forgets the destroyed window, so TearDown cannot destroy it a second time if the next draw
    // fails.
    shot_ = {};

    ASSERT_TRUE(pmn_sheet::DrawCode(Pmn().module, 200, shot_));
    Area plain{shot_, kAreaX, kAreaY};
    // The same rectangle that held the overlay for code 301 must have none of its colour here.
    EXPECT_EQ(plain.Count(kCheck, 40, 21, 50, 30), 0);
    // Five cells, each the picture with one frame: no two alike, none
    // equal to the picture alone, none showing magenta.
    std::vector<std::vector<DWORD>> cells;
    for (LONG i = 0; i < 5; i++) {
        // The cells lie in a row below the display, 129 + 16 = 145 pixels apart, so the fifth
        // starts at x = 592.
        Area cell{shot_, 12 + i * (kAreaW + 16), 176};
        EXPECT_EQ(cell.Count(kMagenta), 0) << i;
        std::vector<DWORD> px;
        for (LONG y = 0; y < kAreaH; y++)
            for (LONG x = 0; x < kAreaW; x++) px.push_back(cell.At(x, y));
        cells.push_back(std::move(px));
    }
    std::vector<DWORD> picture;
    for (LONG y = 0; y < kAreaH; y++)
        for (LONG x = 0; x < kAreaW; x++) picture.push_back(plain.At(x, y));
    for (size_t i = 0; i < cells.size(); i++) {
        EXPECT_NE(cells[i], picture) << i;
        // Starting at i + 1 compares each pair once and never a cell with itself.
        for (size_t k = i + 1; k < cells.size(); k++) EXPECT_NE(cells[i], cells[k]) << i << " " << k;
    }
}

TEST_F(SheetTest, EveryCodeIsSavedWithAContactSheet) {
    // The process id keeps test programs running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pmn-sheet-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const pmn_sheet::Result r = pmn_sheet::DrawAll(Pmn().module, dir.string());
    EXPECT_EQ(r.error, "");
    // Must stop the test on a wrong count, since entries 10 and 17 are indexed below.
    ASSERT_EQ(r.codes.size(), 36u);
    for (const auto& d : r.codes) EXPECT_GT(std::filesystem::file_size(dir / d.file), 1000u) << d.file;
    EXPECT_EQ(r.codes[17].code, 406u);
    EXPECT_EQ(r.codes[17].title, "Change paper to A4");
    EXPECT_EQ(r.codes[10].sound, "PrintComplete");
    EXPECT_TRUE(std::filesystem::exists(dir / r.contactSheet));
    // The copies are made before the temporary directory is removed, and overwriting lets a
    // repeated run use the same target.
    if (const char* pictures = std::getenv("KORV_PICTURE_DIR")) {
        for (const auto& d : r.codes)
            std::filesystem::copy_file(dir / d.file, std::filesystem::path(pictures) / d.file,
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir / r.contactSheet, std::filesystem::path(pictures) / r.contactSheet,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
