// The Quality and Finishing pages' settings printed: a scripted user
// chooses resolution, halftoning, brightness, toner density and saver,
// the paper mismatch box and collation in the document sheet; the
// application prints a grey photograph with the record it got back
// through ZUD1K and the whole road; the job stream and the simulated
// printer's pages carry what the user chose.
#include <cmath>

#include "../../driver/ui/src/page_setup_ids.h"
#include "../../driver/ui/src/quality_ids.h"
#include "korv/job_stream.h"
#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class QualityPrint : public print_road::PrintRoadTest {};

// A photograph-like 24-bit picture: a shaded ball over a grey ramp.
std::vector<BYTE> GreyPhotograph(int width, int height, BITMAPINFO& info) {
    info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    const int stride = (width * 3 + 3) / 4 * 4;
    std::vector<BYTE> bits(static_cast<size_t>(stride * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / (width / 3.0), dy = (y - height / 2.0) / (height / 3.0);
            const double d = dx * dx + dy * dy;
            double v = 255.0 * x / width;
            if (d < 1) v = 40 + 180 * (1 - d);
            BYTE* p = bits.data() + static_cast<size_t>(y * stride + x * 3);
            p[0] = p[1] = p[2] = static_cast<BYTE>(v);
        }
    return bits;
}

TEST_F(QualityPrint, ChoicesOfQualityAndFinishingReachThePrinter) {
    const DRIVER_DEVMODE dm = AskUserOnSheet([](HWND sheet) {
        HWND setup = script::CurrentPage(sheet);
        SetDlgItemTextW(setup, IDC_COPIES, u"3");
        // Quality: 300 dpi, Pattern 2, brightness 20; More Options: Dark [+1] with Toner Saver.
        ASSERT_TRUE(script::ActivatePage(sheet, 2));
        HWND quality = script::CurrentPage(sheet);
        ASSERT_TRUE(script::Click(GetDlgItem(quality, IDC_300_DPI)));
        ASSERT_TRUE(script::Click(GetDlgItem(quality, IDC_PATTERN2)));
        SetDlgItemTextW(quality, IDC_BRIGHTNESS, u"20");
        script::Then([](HWND dialog) {
            EXPECT_TRUE(script::DragTrackbar(GetDlgItem(dialog, IDC_DENSITY_SLIDER), 3));
            EXPECT_TRUE(script::Click(GetDlgItem(dialog, IDC_TONER_SAVER)));
            EXPECT_TRUE(script::Click(GetDlgItem(dialog, IDC_MORE_OPTIONS_OK)));
        });
        ASSERT_TRUE(script::Click(GetDlgItem(quality, IDC_MORE_OPTIONS)));
        // Finishing: print even on a paper mismatch; Collate off.
        ASSERT_TRUE(script::ActivatePage(sheet, 1));
        HWND finishing = script::CurrentPage(sheet);
        script::Then([](HWND dialog) {
            EXPECT_TRUE(script::Click(GetDlgItem(dialog, IDC_NO_PAPER_CHECK)));
            EXPECT_TRUE(script::Click(GetDlgItem(dialog, IDC_PREFERENCES_OK)));
        });
        ASSERT_TRUE(script::Click(GetDlgItem(finishing, IDC_PREFERENCES)));
        if (script::Checked(GetDlgItem(finishing, IDC_COLLATE))) {
            ASSERT_TRUE(script::Click(GetDlgItem(finishing, IDC_COLLATE)));
        }
    });
    EXPECT_EQ(dm.dmPublic.dmPrintQuality, 300);
    EXPECT_EQ(dm.dmPublic.dmCopies, 3);
    EXPECT_EQ(dm.dmPublic.dmCollate, DMCOLLATE_FALSE);
    EXPECT_EQ(dm.dmPrivate.wHalftoning, 2);
    EXPECT_EQ(dm.dmPrivate.wBrightness, 60);
    EXPECT_EQ(dm.dmPrivate.wTonerDensity, 47);
    EXPECT_EQ(dm.dmPrivate.dwTonerSaver, 1u);
    EXPECT_EQ(dm.dmPrivate.dwNoPaperCheck, 1u);

    // The page is Letter; the tray holds A4: a paper mismatch the job
    // prints through without waiting.
    const size_t before = printer_->PrintedPages().size();
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
    ASSERT_NE(dc, nullptr) << GetLastError();
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    EXPECT_EQ(dpi, 300);
    BITMAPINFO info;
    const std::vector<BYTE> photo = GreyPhotograph(240, 180, info);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Grey photograph";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_GT(StretchDIBits(dc, dpi, dpi, 6 * dpi, 9 * dpi / 2, 0, 0, 240, 180, photo.data(), &info, DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));

    const std::vector<uint8_t> stream = NewestJobStream();
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
    ASSERT_EQ(checked.jobHeaders.size(), 1u);
    EXPECT_EQ(checked.jobHeaders[0].collate, 0);
    EXPECT_EQ(checked.jobHeaders[0].copies, 3);
    EXPECT_TRUE(checked.jobHeaders[0].flags & JHF_NO_PAPER_CHECK);
    ASSERT_FALSE(checked.sheets.empty());
    for (const auto& sheet : checked.sheets) {
        EXPECT_EQ(sheet.setup.resolution, 0);  // the 300-dpi code
        EXPECT_EQ(sheet.setup.tonerDensity, 47);
        EXPECT_EQ(sheet.setup.tonerSaver, 1);
        EXPECT_EQ(sheet.dpi, 300u);
    }

    const auto printed = printer_->PrintedPages();
    ASSERT_GT(printed.size(), before);
    for (size_t i = before; i < printed.size(); ++i) {
        const auto& page = printed[i];
        EXPECT_EQ(page.setup.resolution, 0);
        EXPECT_EQ(page.setup.tonerDensity, 47);
        EXPECT_EQ(page.setup.tonerSaver, 1);
        const korv::imaging::Bitmap1 paper = page.OnPaper();
        // A Letter page at 300 dpi: 2550 dots wide.
        EXPECT_NEAR(static_cast<double>(paper.width), 2550.0, 40.0);
        // The photograph is halftoned: its middle has ink and paper both.
        int ink = 0, all = 0;
        for (uint32_t y = 2 * 300; y < 4 * 300; y += 3)
            for (uint32_t x = 2 * 300; x < 5 * 300; x += 3, ++all) ink += paper.Get(x, y) ? 1 : 0;
        EXPECT_GT(ink, all / 10);
        EXPECT_LT(ink, all * 9 / 10);
        if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
            korv::imaging::WritePng(paper, std::string(dir) + "/quality-print-" + std::to_string(i - before + 1) + ".png");
    }
}

}  // namespace
