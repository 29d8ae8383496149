// The Overlay dialog's choices on paper: a scripted user opens the document
// sheet an application shows, presses Overlay on Page Setup, browses to a
// bitmap or a metafile, sets its place and size and whether it lies behind
// or over the page, and presses OK; the application prints three pages with
// the record the sheet handed back, through ZUD1K, the spooler, "KORV
// Monitor", the engine and the simulated printer. Every printed page carries
// the overlay where and as large as the user asked, behind or over what the
// application drew.
#include "../../driver/ui/src/overlay_forms_ids.h"
#include "../../driver/ui/src/page_setup_ids.h"
#include "overlaysamples/overlay_samples.h"
#include "print_road_fixture.h"

#include <algorithm>
#include <filesystem>

#include "plat/user.h"

namespace {

using print_road::kPrinter;
namespace samples = korv::overlaysamples;

class OverlayDialogPrint : public print_road::PrintRoadTest {
protected:
    // A file on the machine's disk under C:\OVERLAYS; its Windows path.
    static std::u16string PutFile(const std::string& name, const samples::Bytes& bytes) {
        const auto folder = plat::machine::MapPath(u"C:\\OVERLAYS");
        EXPECT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        EXPECT_TRUE(samples::WriteSample(*folder + "/" + name, bytes));
        return u"C:\\OVERLAYS\\" + std::u16string(name.begin(), name.end());
    }
    // Types into an edit and moves on, so the dialog commits it.
    static void Enter(HWND dlg, int id, std::u16string_view text) {
        SetFocus(GetDlgItem(dlg, id));
        SendDlgItemMessageW(dlg, id, EM_SETSEL, 0, -1);
        script::Type(text);
        script::Pump();
        script::Click(GetDlgItem(dlg, IDC_OVL_PREVIEW_BUTTON));
        script::Pump();
    }
};

// The application's page: a black box right of the overlay, and a white
// patch painted over the overlay's left edge (it hides an overlay drawn
// behind the page; one drawn over the page covers it).
struct Drawing {
    RECT box, patch;  // paper dots
};

Drawing DrawPage(HDC dc, const RECT& overlay) {
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
    const LONG h = overlay.bottom - overlay.top;
    Drawing d;
    d.box = {overlay.right + dpi / 2, overlay.top, overlay.right + dpi, overlay.top + dpi / 2};
    d.patch = {overlay.left - dpi / 4, overlay.top + h / 4, overlay.left + dpi / 2, overlay.top + 3 * h / 4};
    EXPECT_TRUE(PatBlt(dc, d.box.left - ox, d.box.top - oy, d.box.right - d.box.left, d.box.bottom - d.box.top,
                       BLACKNESS));
    EXPECT_TRUE(PatBlt(dc, d.patch.left - ox, d.patch.top - oy, d.patch.right - d.patch.left,
                       d.patch.bottom - d.patch.top, WHITENESS));
    return d;
}

int FirstInkInRow(const korv::imaging::Bitmap1& b, int y, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int x = from; x != to; x += step)
        if (b.Get(uint32_t(x), uint32_t(y))) return x;
    return -1;
}
int FirstInkInColumn(const korv::imaging::Bitmap1& b, int x, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int y = from; y != to; y += step)
        if (b.Get(uint32_t(x), uint32_t(y))) return y;
    return -1;
}

TEST_F(OverlayDialogPrint, TheOverlayChosenInTheDialogIsOnEveryPrintedPage) {
    struct Case {
        const char* name;
        std::string file;
        samples::Bytes bytes;
        DWORD filterIndex;  // the file dialog's filter the user picked
        bool foreground;
        // What the user types (inches); the size edit not typed in follows
        // the other by the file's proportions.
        const char16_t *left, *top, *width, *height;
        RECT expected;  // the overlay on paper, 1/600 inch
        int frame;      // its frame's thickness there
    } cases[] = {
        // 300 x 150 pixels at 96 dpi: 1875 x 937 standard, 3 inches wide
        // keeps 2:1.
        {"bitmap over the page", "frame.bmp", samples::FramedBitmap(1, 300, 150, 6), 2, true, u"1.00", u"1.00",
         u"3.00", nullptr, {600, 600, 2400, 1500}, 36},
        // A window of 4320 x 2160 (1/600 inch), 2 inches high keeps 2:1.
        {"metafile behind the page", "frame.wmf", samples::FramedMetafile(4320, 2160, 288), 1, false, u"1.50",
         u"5.00", nullptr, u"2.00", {900, 3000, 3300, 4200}, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = PutFile(c.file, c.bytes);
        script::AnswerFileDialog(path, c.filterIndex);
        // The spooler keeps printed jobs, so after the first document OK asks
        // whether to change the overlay while jobs are there: OK.
        const bool jobsThere = &c != &cases[0];
        if (jobsThere) script::AnswerMessageBox(IDOK);
        const DRIVER_DEVMODE dm = AskUserOnSheet([&](HWND sheet) {
            HWND page = script::CurrentPage(sheet);
            ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"A4"));  // the paper the tray holds
            script::Then([&](HWND dlg) {
                EXPECT_EQ(script::Text(dlg), u"Overlay");
                EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_OVL_BROWSE)));
                EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_OVL_FILE)), path);
                EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_OVL_INCHES)));
                EXPECT_TRUE(script::Click(GetDlgItem(dlg, c.foreground ? IDC_OVL_FOREGROUND : IDC_OVL_BACKGROUND)));
                Enter(dlg, IDC_OVL_LEFT, c.left);
                Enter(dlg, IDC_OVL_TOP, c.top);
                if (c.width) Enter(dlg, IDC_OVL_WIDTH, c.width);
                if (c.height) Enter(dlg, IDC_OVL_HEIGHT, c.height);
                if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
                    plat::user::SavePicture(dlg, std::string(dir) + "/overlay-dialog-print-" + c.file + ".png");
                EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_OVL_OK)));
            });
            ASSERT_TRUE(script::Click(GetDlgItem(page, IDC_OVERLAY)));
        });
        EXPECT_EQ(dm.dmPublic.dmPaperSize, DMPAPER_A4);
        ASSERT_EQ(script::FileDialogs().size(), 1u);
        ASSERT_EQ(script::MessageBoxes().size(), jobsThere ? 1u : 0u);
        if (jobsThere) {
            EXPECT_EQ(script::MessageBoxes()[0].text,
                      u"Printing... \nChanging overlay information can affect printout. \nProceed?");
        }

        // The application prints three pages.
        const size_t before = printer_->PrintedPages().size();
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        ASSERT_NE(dc, nullptr) << GetLastError();
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        auto dots = [&](LONG v) { return LONG(v * dpi / 600); };
        const RECT overlay{dots(c.expected.left), dots(c.expected.top), dots(c.expected.right),
                           dots(c.expected.bottom)};
        const int frame = c.frame * dpi / 600;
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Three pages with an overlay";
        ASSERT_GT(StartDocW(dc, &doc), 0);
        Drawing drawn{};
        for (int n = 1; n <= 3; ++n) {
            ASSERT_GT(StartPage(dc), 0);
            drawn = DrawPage(dc, overlay);
            ASSERT_GT(EndPage(dc), 0);
        }
        ASSERT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        ASSERT_TRUE(plat::spooler::WaitIdle(600000));

        const auto printed = printer_->PrintedPages();
        ASSERT_EQ(printed.size(), before + 3);
        for (size_t i = before; i < printed.size(); ++i) {
            SCOPED_TRACE(i - before + 1);
            const korv::imaging::Bitmap1 paper = printed[i].OnPaper();
            if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
                korv::imaging::WritePng(paper, std::string(dir) + "/overlay-dialog-print-" + c.file + "-" +
                                                   std::to_string(i - before + 1) + ".png");
            const LONG w = overlay.right - overlay.left, h = overlay.bottom - overlay.top;
            // The frame's outer edges, along a row between the patch and the
            // bottom bar (the metafile's diagonal runs to the right there)
            // and a column clear of the picture's middle.
            const int row = overlay.bottom - frame - (h / 4 - frame) / 2, column = overlay.left + w / 8;
            EXPECT_NEAR(FirstInkInRow(paper, row, 0, overlay.left + w / 2), overlay.left, 3);
            EXPECT_NEAR(FirstInkInRow(paper, row, drawn.box.left - 2, overlay.left + w / 2), overlay.right - 1, 3);
            EXPECT_NEAR(FirstInkInColumn(paper, column, 0, overlay.top + h / 2), overlay.top, 3);
            EXPECT_NEAR(FirstInkInColumn(paper, column, overlay.bottom + dpi / 2, overlay.top + h / 2),
                        overlay.bottom - 1, 3);
            // The left bar is as thick as the frame at this size.
            int white = std::max(FirstInkInRow(paper, row, 0, overlay.left + w / 2), 0);
            const int barStart = white;
            while (white < overlay.left + w / 2 && paper.Get(uint32_t(white), uint32_t(row))) ++white;
            EXPECT_NEAR(white - barStart, frame, 3);
            // The application's box is there.
            EXPECT_TRUE(paper.Get(uint32_t(drawn.box.left + 10), uint32_t(drawn.box.top + 10)));
            // Under the white patch: the left bar shows when the overlay lies
            // over the page, and is gone when it lies behind.
            const uint32_t bx = uint32_t(overlay.left + frame / 2);
            const uint32_t by = uint32_t((drawn.patch.top + drawn.patch.bottom) / 2);
            EXPECT_EQ(paper.Get(bx, by), c.foreground);
            // Outside the patch the bar is there either way.
            EXPECT_TRUE(paper.Get(bx, uint32_t(row)));
        }
        script::Reset();
    }
}

}  // namespace
