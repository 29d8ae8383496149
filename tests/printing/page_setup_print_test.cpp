// The Page Setup page's settings printed: a scripted user sets up the
// document sheet an application opens (DocumentPropertiesW with prompt,
// input and output buffers), the application prints marked pages with the
// record it got back through ZUD1K, the spooler, "KORV Monitor", the
// engine and the port monitor, and the simulated printer's page images
// show the layout the page promised.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../driver/ui/src/page_setup_ids.h"
#include "print_road_fixture.h"
#include "imaging/bitmap1.h"
#include "korv/driver_devmode.h"
#include "langmon/engine_node.h"
#include "langmon/korv_monitor.h"
#include "plat/clock.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "portmon/port_monitor.h"
#include "plat/machine.h"
#include "printersim/printer.h"
#include "streamcheck/stream_check.h"
#include "testsupport/test_machine.h"
#include "win/prsht.h"
#include "windows.h"

namespace {

using print_road::kPrinter;

class PageSetupPrint : public print_road::PrintRoadTest {
protected:
    // The document sheet as the application opens it; `use` works the Page
    // Setup page, then OK. Answers the record handed back.
    DRIVER_DEVMODE AskUser(const std::function<void(HWND page)>& use) {
        return AskUserOnSheet([&](HWND sheet) { use(script::CurrentPage(sheet)); });
    }

    // Prints `pages` pages with the record; page n carries n black squares
    // of `side` inches in a row. Answers the printer's new page images.
    std::vector<korv::imaging::Bitmap1> Print(const DRIVER_DEVMODE& dm, int pages, double side) {
        const size_t before = printer_->PrintedPages().size();
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) return {};
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        const int s = static_cast<int>(side * dpi), gap = dpi / 2;
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Marked pages";
        EXPECT_GT(StartDocW(dc, &doc), 0);
        for (int n = 1; n <= pages; ++n) {
            EXPECT_GT(StartPage(dc), 0);
            for (int i = 0; i < n; ++i) PatBlt(dc, dpi + i * (s + gap), dpi, s, s, BLACKNESS);
            EXPECT_GT(EndPage(dc), 0);
        }
        EXPECT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        EXPECT_TRUE(plat::spooler::WaitIdle(600000));
        std::vector<korv::imaging::Bitmap1> images;
        const auto printed = printer_->PrintedPages();
        for (size_t i = before; i < printed.size(); ++i) images.push_back(printed[i].OnPaper());
        return images;
    }

};

struct Box {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;  // inclusive
    bool Empty() const { return left > right; }
};

Box InkBox(const korv::imaging::Bitmap1& b, uint32_t top, uint32_t bottom) {
    Box box;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            if (b.Get(x, y)) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Squares in a band of rows: the runs of ink along the middle row of its
// ink (the squares of a page lie in one row).
int Squares(const korv::imaging::Bitmap1& b, uint32_t top, uint32_t bottom) {
    const Box box = InkBox(b, top, bottom);
    if (box.Empty()) return 0;
    const uint32_t y = (box.top + box.bottom) / 2;
    int runs = 0;
    bool in = false;
    for (uint32_t x = 0; x < b.width; ++x) {
        const bool ink = b.Get(x, y);
        if (ink && !in) ++runs;
        in = ink;
    }
    return runs;
}

TEST_F(PageSetupPrint, TwoPagesPerSheetBottomToTopTwoCopies) {
    const DRIVER_DEVMODE dm = AskUser([](HWND page) {
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"A4"));
        SetDlgItemTextW(page, IDC_COPIES, u"2");
        ASSERT_TRUE(script::Click(GetDlgItem(page, IDC_LANDSCAPE)));
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), u"2 Pages per Sheet"));
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_ORDER), 1));  // "Bottom to Top"
    });
    EXPECT_EQ(dm.dmPublic.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(dm.dmPublic.dmCopies, 2);
    EXPECT_EQ(dm.dmPublic.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(dm.dmPrivate.wPagesPerSheet, 1);
    EXPECT_EQ(dm.dmPrivate.wOrder2Up, 1);

    const auto sheets = Print(dm, 4, 1.0);
    // The job asks for 2 copies of 2 sheets.
    const std::vector<uint8_t> stream = NewestJobStream();
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
    ASSERT_EQ(checked.jobHeaders.size(), 1u);
    EXPECT_EQ(checked.jobHeaders[0].copies, 2);
    EXPECT_EQ(checked.sheets.size(), 2u);
    // Uncollated: each sheet twice in a row, 2 sheets x 2 copies.
    ASSERT_EQ(sheets.size(), 4u);
    std::vector<std::pair<int, int>> cells;  // squares in the (top, bottom) halves
    for (size_t i = 0; i < sheets.size(); ++i) {
        const auto& b = sheets[i];
        if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
            korv::imaging::WritePng(b, std::string(dir) + "/page-setup-print-2up-" + std::to_string(i + 1) + ".png");
        EXPECT_GT(b.height, b.width);  // the sheet lies portrait
        cells.emplace_back(Squares(b, 0, b.height / 2), Squares(b, b.height / 2, b.height));
    }
    // Bottom to top: the first page of each sheet in its lower cell.
    const std::pair<int, int> first{2, 1}, second{4, 3};
    const std::vector<std::pair<int, int>> expected{first, first, second, second};
    EXPECT_EQ(cells, expected);
}

// Collated copies come out as whole runs of the document.
TEST_F(PageSetupPrint, CollatedCopiesPrintTheDocumentAgain) {
    const DRIVER_DEVMODE asked = AskUser([](HWND page) {
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"A4"));  // the paper the tray holds
        SetDlgItemTextW(page, IDC_COPIES, u"3");
    });
    ASSERT_EQ(asked.dmPublic.dmCopies, 3);
    DRIVER_DEVMODE dm = asked;
    dm.dmPublic.dmCollate = DMCOLLATE_TRUE;
    const auto sheets = Print(dm, 2, 0.5);
    ASSERT_EQ(sheets.size(), 6u);
    std::vector<int> squares;
    for (const auto& b : sheets) squares.push_back(Squares(b, 0, b.height));
    EXPECT_EQ(squares, (std::vector<int>{1, 2, 1, 2, 1, 2}));
}

TEST_F(PageSetupPrint, OutputSizeScalesThePage) {
    const DRIVER_DEVMODE plain = AskUser([](HWND page) {
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"A4"));
    });
    const DRIVER_DEVMODE scaled = AskUser([](HWND page) {
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"A4"));
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_OUTPUT_SIZE), u"Letter"));
        EXPECT_EQ(script::Text(GetDlgItem(page, IDC_PAPER_LINE)), u"A4->Letter [Scaling : Auto]");
    });
    EXPECT_EQ(scaled.dmPrivate.dwFitToOutputSize, 1u);
    EXPECT_EQ(scaled.dmPrivate.wOutputPaperIndex, 0);
    const auto full = Print(plain, 1, 2.0);
    // Letter in the tray for the scaled page.
    korv::printersim::PaperLoad letter;
    letter.printerCode = 13;  // Letter in the printer's numbering
    letter.width = 2550;
    letter.height = 3300;
    printer_->LoadPaper(0, letter);
    const auto small = Print(scaled, 1, 2.0);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(small.size(), 1u);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
        korv::imaging::WritePng(small[0], std::string(dir) + "/page-setup-print-93.png");
    const Box a = InkBox(full[0], 0, full[0].height), b = InkBox(small[0], 0, small[0].height);
    ASSERT_FALSE(a.Empty());
    ASSERT_FALSE(b.Empty());
    const double ratio = double(b.right - b.left + 1) / double(a.right - a.left + 1);
    EXPECT_NEAR(ratio, 0.93, 0.01);
    EXPECT_NEAR(double(b.bottom - b.top + 1) / double(a.bottom - a.top + 1), 0.93, 0.01);
}

}  // namespace
