// Printing with an overlay: an application prints through the platform's
// printer DCs, the graphics driver ZUD1K and the library's document
// events; the job stream the driver spooled is decoded into the sheets
// the printer prints, and the overlay is found on them where it belongs.
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "overlay_fixture.h"
#include "imaging/bitmap1.h"
#include "streamcheck/stream_check.h"

using namespace overlaytest;

namespace {

namespace sc = korv::streamcheck;

class OverlayPrint : public OverlayMachine {
protected:

    DRIVER_DEVMODE Printing(SHORT pagesPerSheet) {
        DRIVER_DEVMODE dm{};
        LONG size = DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &dm.dmPublic, nullptr,
                                        DM_OUT_BUFFER);
        EXPECT_EQ(size, IDOK);
        dm.dmPublic.dmPrintQuality = dm.dmPublic.dmYResolution = 600;
        dm.dmPrivate.wPagesPerSheet = pagesPerSheet;
        return dm;
    }

    // Prints `pages` pages, each with a black box 2 x 1 inches at 4.5 inches
    // from the left and 1 inch from the top of the paper, and answers the
    // decoded job.
    sc::Report PrintDocument(DRIVER_DEVMODE dm, int pages, void (*extra)(HDC, int) = nullptr) {
        // The job waits in the paused queue, so its spool file can be read.
        EXPECT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) return {};
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Overlay document";
        const int job = StartDocW(dc, &doc);
        EXPECT_GT(job, 0);
        for (int page = 0; page < pages; ++page) {
            EXPECT_GT(StartPage(dc), 0);
            RECT box{dpi * 9 / 2 - ox, dpi - oy, dpi * 13 / 2 - ox, dpi * 2 - oy};
            FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            if (extra) extra(dc, dpi);
            EXPECT_GT(EndPage(dc), 0);
        }
        EXPECT_GT(EndDoc(dc), 0);
        EXPECT_TRUE(DeleteDC(dc));
        sc::Report report = HeldJob(job);
        // The printed sheets as pictures.
        if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
            for (const sc::Sheet& sheet : report.sheets)
                korv::imaging::WritePng(sheet.OnPaper(), std::string(dir) + "/" +
                                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                             "-sheet" + std::to_string(sheet.index) + ".png");
        return report;
    }
};

bool Ink(const korv::imaging::Bitmap1& b, int x, int y) { return b.Get(uint32_t(x), uint32_t(y)); }

// The first ink from `from` stepping by `step` along a row or a column.
int FirstInkInRow(const korv::imaging::Bitmap1& b, int y, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int x = from; x != to; x += step)
        if (Ink(b, x, y)) return x;
    return -1;
}
int FirstInkInColumn(const korv::imaging::Bitmap1& b, int x, int from, int to) {
    for (int y = from; y != to; ++y)
        if (Ink(b, x, y)) return y;
    return -1;
}

TEST_F(OverlayPrint, AForegroundBitmapLiesAnInchFromTheEdgesOfEveryPage) {
    // The sample bitmap of 300 x 150 pixels, 3.00 inches wide: 1800 x 900.
    const auto path = PutFile("frame.bmp", samples::FramedBitmap(1, 300, 150, 6));
    StoreOverlay(1, 1, 600, 600, 1800, 900, path);
    const sc::Report report = PrintDocument(Printing(0), 3);
    ASSERT_EQ(report.sheets.size(), 3u);
    for (const sc::Sheet& sheet : report.sheets) {
        SCOPED_TRACE(sheet.index);
        ASSERT_EQ(sheet.dpi, 600u);
        const auto page = sheet.OnPaper();
        EXPECT_NEAR(FirstInkInRow(page, 1050, 0, 1000), 600, 2);     // left edge
        EXPECT_NEAR(FirstInkInRow(page, 1050, 2650, 2000), 2399, 2);  // right edge
        EXPECT_NEAR(FirstInkInColumn(page, 1000, 0, 1000), 600, 2);   // top edge
        EXPECT_NEAR(FirstInkInColumn(page, 1000, 1000, 1600) , 1464, 2);  // bottom edge's inner side
        EXPECT_FALSE(Ink(page, 1000, 1000));  // inside the frame: white
        // The application's box beside it.
        EXPECT_TRUE(Ink(page, 3000, 900));
        EXPECT_EQ(FirstInkInRow(page, 900, 2500, 3400), 2700);
    }
}

TEST_F(OverlayPrint, ABackgroundMetafileOnTwoPagesPerSheet) {
    // 3 x 1.5 inches at 1440 units per inch, placed at 1 inch, 3 inches wide.
    const auto path = PutFile("frame.apm", samples::FramedMetafile(4320, 2160, 72, 1440));
    StoreOverlay(1, 0, 600, 600, 1800, 900, path);
    DRIVER_DEVMODE dm = Printing(1);
    const SHORT S = GetNupReductionScale(UiModule(), &dm);
    ASSERT_LT(S, 100);
    const sc::Report report = PrintDocument(dm, 2);
    ASSERT_EQ(report.sheets.size(), 1u);
    const auto sheet = report.sheets[0].OnPaper();
    // Two frames on the sheet, each reduced with its page and turned with
    // its cell: the 3-inch side of each runs down the sheet.
    const int expected = 1800 * S / 100;
    std::vector<std::pair<int, int>> frames;  // (x, y) of each run's top
    for (uint32_t x = 0; x < sheet.width && frames.size() < 4; ++x) {
        int run = 0;
        for (uint32_t y = 0; y <= sheet.height; ++y) {
            if (y < sheet.height && Ink(sheet, int(x), int(y))) {
                ++run;
                continue;
            }
            if (run >= expected - 3 && run <= expected + 3) {
                const int top = int(y) - run;
                bool known = false;
                for (auto& f : frames)
                    known = known || (std::abs(f.second - top) < 10 && std::abs(int(x) - f.first) < 700);
                if (!known) frames.push_back({int(x), top});
            }
            run = 0;
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    // Each page's box lies beside its frame, drawn over the background.
    for (const auto& f : frames) {
        const int boxX = f.first + 900 * S / 100 / 2, boxY = f.second - 600 * S / 100;
        EXPECT_TRUE(Ink(sheet, boxX, boxY)) << boxX << ", " << boxY;
    }
}

TEST_F(OverlayPrint, AFlaggedProgramPrintsGreyTextBlack) {
    auto greyText = [](HDC dc, int dpi) {
        HFONT font = CreateFontW(-dpi / 2, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, RGB(160, 160, 160));
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, dpi, dpi * 3, u"IIIIIIII", 8);
        SelectObject(dc, old);
        DeleteObject(font);
    };
    // Ink in the text's area with and without the flag; no overlay.
    auto inkOfText = [&](DWORD flags) {
        RunAsFlaggedApp(flags);
        const sc::Report report = PrintDocument(Printing(0), 1, greyText);
        if (report.sheets.empty()) return 0.0;
        const auto page = report.sheets[0].OnPaper();
        size_t ink = 0, all = 0;
        for (int y = 1800; y < 2100; ++y)
            for (int x = 600; x < 2600; ++x) {
                ++all;
                ink += Ink(page, x, y);
            }
        return double(ink) / double(all);
    };
    const double halftoned = inkOfText(0), black = inkOfText(APPFLAG_BLACK_TEXT);
    EXPECT_GT(halftoned, 0.0);
    EXPECT_GT(black, halftoned * 1.5) << halftoned << " against " << black;
}

}  // namespace
