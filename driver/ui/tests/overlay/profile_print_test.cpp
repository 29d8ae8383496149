// A profile on the print road: stored from one sheet through Add Profile,
// chosen in another sheet's Profile box, and the document printed with
// that sheet's settings through the graphics driver comes out 2-up.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "../../src/page_setup_ids.h"
#include "../../src/profile.h"
#include "../../src/profile_ids.h"
#include "imaging/bitmap1.h"
#include "overlay_fixture.h"
#include "plat/scripted_user.h"
#include "streamcheck/stream_check.h"
#include "win/prsht.h"

namespace {

using namespace overlaytest;
namespace sc = korv::streamcheck;
namespace script = plat::user::script;

// Separate areas of ink, counted on a grid of 8 x 8 dot cells.
int InkBlobs(const korv::imaging::Bitmap1& b) {
    const uint32_t w = b.width / 8 + 1, h = b.height / 8 + 1;
    std::vector<uint8_t> grid(size_t(w) * h, 0);
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            if (b.Get(x, y)) grid[size_t(y / 8) * w + x / 8] = 1;
    int blobs = 0;
    std::vector<size_t> stack;
    for (size_t start = 0; start < grid.size(); ++start) {
        if (grid[start] != 1) continue;
        ++blobs;
        stack.push_back(start);
        grid[start] = 2;
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            const uint32_t x = uint32_t(at % w), y = uint32_t(at / w);
            const size_t next[4] = {x > 0 ? at - 1 : at, x + 1 < w ? at + 1 : at, y > 0 ? at - w : at,
                                    y + 1 < h ? at + w : at};
            for (size_t n : next)
                if (grid[n] == 1) {
                    grid[n] = 2;
                    stack.push_back(n);
                }
        }
    }
    return blobs;
}

class ProfilePrint : public OverlayMachine {
protected:
    // Opens the sheet on `in`, runs `use` on Page Setup and presses OK.
    DRIVER_DEVMODE WithSheet(DRIVER_DEVMODE in, const std::function<void(HWND page)>& use) {
        script::Then([&](HWND sheet) {
            use(script::CurrentPage(sheet));
            script::PressSheetButton(sheet, PSBTN_OK);
        });
        DRIVER_DEVMODE out{};
        EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                                      DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER),
                  IDOK);
        return out;
    }
    DRIVER_DEVMODE Current() {
        DRIVER_DEVMODE dm{};
        EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &dm.dmPublic, nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
        return dm;
    }
    // Prints `pages` pages, each with a black inch square at 1 inch from
    // the top left of the paper; the decoded job.
    sc::Report Print(DRIVER_DEVMODE dm, int pages, const std::string& name) {
        EXPECT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        EXPECT_NE(dc, nullptr);
        if (!dc) return {};
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Profile document";
        const int job = StartDocW(dc, &doc);
        for (int page = 0; page < pages; ++page) {
            StartPage(dc);
            RECT box{dpi - ox, dpi - oy, 2 * dpi - ox, 2 * dpi - oy};
            FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EndPage(dc);
        }
        EndDoc(dc);
        DeleteDC(dc);
        sc::Report report = HeldJob(job);
        if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
            for (const sc::Sheet& sheet : report.sheets)
                korv::imaging::WritePng(sheet.OnPaper(),
                                        std::string(dir) + "/" + name + "-sheet" + std::to_string(sheet.index) + ".png");
        return report;
    }
};

TEST_F(ProfilePrint, TwoUpChosenInAnotherSheetPrintsTwoPagesOnEachSheet) {
    script::Reset();
    WithSheet(Current(), [](HWND page) {
        script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), u"2 Pages per Sheet");
        script::Then([](HWND dlg) {
            SetDlgItemTextW(dlg, IDC_ADD_NAME, u"Two up");
            script::Click(GetDlgItem(dlg, IDC_ADD_OK));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
    });

    // The other sheet starts on A4 and one page per sheet.
    DRIVER_DEVMODE a4 = Current();
    a4.dmPublic.dmPaperSize = DMPAPER_A4;
    a4.dmPrivate.wPagesPerSheet = 0;
    DRIVER_DEVMODE chosen = WithSheet(a4, [](HWND page) {
        const HWND box = GetDlgItem(page, IDC_PROFILE);
        ASSERT_EQ(script::Items(box).size(), 1u);
        script::Choose(box, 0);
    });
    EXPECT_EQ(chosen.dmPublic.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(chosen.dmPrivate.wPagesPerSheet, 1);

    const sc::Report one = Print(a4, 2, "profile-one-up");
    EXPECT_EQ(one.sheets.size(), 2u);
    const sc::Report two = Print(chosen, 2, "profile-two-up");
    ASSERT_EQ(two.sheets.size(), 1u);
    // Both squares, reduced, are on the one sheet.
    EXPECT_EQ(InkBlobs(two.sheets[0].OnPaper()), 2);
    ASSERT_FALSE(one.sheets.empty());
    EXPECT_EQ(InkBlobs(one.sheets[0].OnPaper()), 1);
}

}  // namespace
