// The Quality page's halftone preview against paper: for each choice of
// halftoning, brightness and toner density a scripted user makes on the
// page, the preview's grey steps are read off the control, the application
// prints the preview's own sample picture with the record the sheet handed
// back, through ZUD1K, the spooler, "KORV Monitor", the engine and the
// simulated printer, and the printed grey steps carry as much ink as the
// preview's.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../../driver/ui/src/quality_ids.h"
#include "plat/user.h"
#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class HalftonePreviewPrint : public print_road::PrintRoadTest {};

// The sample picture: 114 x 142, its eight grey steps in rows 122-141, step
// k in the columns whose x * 8 / 114 is k. The last two steps lie under the
// preview's resolution badge; the first six are compared, each over 8 x 16
// pixels inside it: whole periods of the 8 x 8 dither matrices, whatever
// their phase.
constexpr int kWidth = 114, kHeight = 142, kSteps = 6, kWindowTop = 124, kWindowRows = 16;
int WindowLeft(int k) { return (k * kWidth + 7) / 8 + 3; }

// Ink share of each step's window, `inked(x, y)` in picture pixels times
// `scale`.
template <typename Inked>
std::vector<double> StepCoverage(Inked inked, int scale) {
    std::vector<double> out;
    for (int k = 0; k < kSteps; ++k) {
        size_t ink = 0, all = 0;
        for (int y = kWindowTop * scale; y < (kWindowTop + kWindowRows) * scale; ++y)
            for (int x = WindowLeft(k) * scale; x < (WindowLeft(k) + 8) * scale; ++x, ++all)
                ink += inked(x, y) ? 1 : 0;
        out.push_back(double(ink) / double(all));
    }
    return out;
}

// Smooth prints each grey lighter than it came by the printer's tone
// curve, v x T[v] / 100, which makes up for the spread of the printer's
// lone dots; the preview shows the grey as it came. T at the steps' greys:
int ToneLift(int grey) {
    static const std::pair<int, int> kPercent[] = {{0, 0}, {36, 215}, {73, 102}, {109, 54}, {146, 28}, {182, 14}};
    for (const auto& [v, t] : kPercent)
        if (v == grey) return v * t / 100;
    ADD_FAILURE() << "no tone for grey " << grey;
    return 0;
}

// The preview as the control shows it: the picture at the frame's corner
// plus 5, the frame centred and raised 7 pixels.
std::vector<double> PreviewCoverage(HWND preview) {
    RECT client;
    GetClientRect(preview, &client);
    const LONG left = client.right / 2 - 127 / 2 + 5, top = client.bottom / 2 - 154 / 2 - 7 + 5;
    RECT window;
    GetWindowRect(preview, &window);
    POINT origin{0, 0};
    ClientToScreen(preview, &origin);
    const plat::user::Picture shown = plat::user::Snapshot(preview);
    const LONG dx = origin.x - window.left + left, dy = origin.y - window.top + top;
    return StepCoverage([&](int x, int y) { return (shown.At(dx + x, dy + y) & 0xFFFFFF) == 0; }, 1);
}

TEST_F(HalftonePreviewPrint, PrintedGreyStepsCarryThePreviewsInk) {
    struct Case {
        const char* name;
        int halftoning;            // radio button
        const char16_t* brightness;  // typed, shown value
        int density;               // More Options slider position, -1 untouched
        double tolerance;          // ink share
    } cases[] = {
        // An ordered matrix gives exactly its share of thresholds; one grey
        // level of rounding is one threshold in 64.
        {"Pattern 1", IDC_PATTERN1, u"0", -1, 0.02},
        {"Pattern 2", IDC_PATTERN2, u"0", -1, 0.02},
        {"Pattern 1, brightness -40", IDC_PATTERN1, u"-40", -1, 0.02},
        {"Pattern 1, brightness +40", IDC_PATTERN1, u"40", -1, 0.02},
        {"Pattern 2, brightness -40", IDC_PATTERN2, u"-40", -1, 0.02},
        // Error diffusion over 128 pixels of the preview, started at random.
        {"Smooth", IDC_SMOOTH, u"0", -1, 0.05},
        {"Smooth, brightness -40", IDC_SMOOTH, u"-40", -1, 0.05},
        {"Smooth, brightness +40", IDC_SMOOTH, u"40", -1, 0.05},
        // Toner density is the printer's: it reaches the printer and the
        // dots stay as the preview shows them.
        {"Pattern 2, darkest toner", IDC_PATTERN2, u"0", 6, 0.02},
    };
    // The picture the preview shows, from the library's resources.
    const std::u16string library = plat::machine::SystemDirectory() + u"\\spool\\DRIVERS\\W32X86\\3\\ZUD1UIK.DLL";
    HMODULE ui = LoadLibraryW(library.c_str());
    ASSERT_NE(ui, nullptr) << GetLastError();
    HRSRC found = FindResourceW(ui, MAKEINTRESOURCEW(IDB_HALFTONE_SAMPLE), MAKEINTRESOURCEW(2));  // RT_BITMAP
    ASSERT_NE(found, nullptr);
    const auto* packed = static_cast<const BYTE*>(LockResource(LoadResource(ui, found)));
    ASSERT_NE(packed, nullptr);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(packed);
    ASSERT_EQ(info->bmiHeader.biWidth, kWidth);
    ASSERT_EQ(info->bmiHeader.biHeight, kHeight);
    ASSERT_EQ(info->bmiHeader.biBitCount, 24);
    const BYTE* pixels = packed + info->bmiHeader.biSize;
    // Each step's grey, from the picture's bottom-up rows.
    std::vector<int> greys;
    const size_t stride = (kWidth * 3 + 3) / 4 * 4;
    for (int k = 0; k < kSteps; ++k)
        greys.push_back(pixels[size_t(kHeight - 1 - kWindowTop) * stride + size_t(WindowLeft(k)) * 3]);

    // The tray holds the default paper, Letter.
    korv::printersim::PaperLoad letter;
    letter.printerCode = 13;  // Letter in the printer's numbering
    letter.width = 2550;
    letter.height = 3300;
    printer_->LoadPaper(0, letter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> preview;
        const DRIVER_DEVMODE dm = AskUserOnSheet([&](HWND sheet) {
            ASSERT_TRUE(script::ActivatePage(sheet, 2));
            HWND page = script::CurrentPage(sheet);
            // 300 dpi: the printer's dots are the preview's pixels, dithered
            // with the same 8 x 8 matrices.
            ASSERT_TRUE(script::Click(GetDlgItem(page, IDC_300_DPI)));
            ASSERT_TRUE(script::Click(GetDlgItem(page, c.halftoning)));
            SetDlgItemTextW(page, IDC_BRIGHTNESS, c.brightness);
            if (c.density >= 0) {
                script::Then([&](HWND dialog) {
                    EXPECT_TRUE(script::DragTrackbar(GetDlgItem(dialog, IDC_DENSITY_SLIDER), c.density));
                    EXPECT_TRUE(script::Click(GetDlgItem(dialog, IDC_MORE_OPTIONS_OK)));
                });
                ASSERT_TRUE(script::Click(GetDlgItem(page, IDC_MORE_OPTIONS)));
            }
            HWND image = GetDlgItem(page, IDC_HALFTONE_IMAGE);
            if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
                plat::user::SavePicture(image, std::string(dir) + "/halftone-preview-print-" + c.name + "-preview.png");
            preview = PreviewCoverage(image);
        });
        ASSERT_EQ(preview.size(), size_t(kSteps));

        // The sample, eight times its size at 300 dpi, an inch from the
        // paper's corner.
        const size_t before = printer_->PrintedPages().size();
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        ASSERT_NE(dc, nullptr) << GetLastError();
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ASSERT_EQ(dpi, 300);
        constexpr int kScale = 8;
        const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Halftone sample";
        ASSERT_GT(StartDocW(dc, &doc), 0);
        ASSERT_GT(StartPage(dc), 0);
        EXPECT_EQ(StretchDIBits(dc, dpi - ox, dpi - oy, kWidth * kScale, kHeight * kScale, 0, 0, kWidth, kHeight,
                                pixels, info, DIB_RGB_COLORS, SRCCOPY),
                  kHeight);
        ASSERT_GT(EndPage(dc), 0);
        ASSERT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        ASSERT_TRUE(plat::spooler::WaitIdle(600000));
        const auto printed = printer_->PrintedPages();
        ASSERT_EQ(printed.size(), before + 1);
        if (c.density >= 0) {
            EXPECT_EQ(printed.back().setup.tonerDensity, dm.dmPrivate.wTonerDensity);
        }
        const korv::imaging::Bitmap1 paper = printed.back().OnPaper();
        if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
            korv::imaging::WritePng(paper, std::string(dir) + "/halftone-preview-print-" + c.name + "-paper.png");
        const std::vector<double> onPaper = StepCoverage(
            [&](int x, int y) { return paper.Get(uint32_t(dpi + x), uint32_t(dpi + y)); }, kScale);

        std::string table;
        for (int k = 0; k < kSteps; ++k) {
            char line[96];
            std::snprintf(line, sizeof line, "step %d: preview %.3f, paper %.3f\n", k, preview[k], onPaper[k]);
            table += line;
        }
        SCOPED_TRACE(table);
        // Smooth: the preview shows the step's grey after the brightness
        // (v + 2 x level - 256, held to 0-255), the paper that grey lifted by
        // the tone curve; both from the same grey.
        const int level = (2 * dm.dmPrivate.wBrightness * 256 + 100) / 200;
        auto share = [](int grey) { return 1.0 - std::clamp(grey, 0, 255) / 255.0; };
        for (int k = 0; k < kSteps; ++k) {
            SCOPED_TRACE(testing::Message() << "step " << k << ", grey " << greys[k]);
            if (c.halftoning != IDC_SMOOTH) {
                EXPECT_NEAR(onPaper[k], preview[k], c.tolerance);
                continue;
            }
            const int grey = greys[k] + 2 * level - 256;
            EXPECT_NEAR(preview[k], share(grey), c.tolerance);
            EXPECT_NEAR(onPaper[k], share(grey + ToneLift(greys[k])), c.tolerance);
        }
        script::Reset();
    }
    FreeLibrary(ui);
}

}  // namespace
