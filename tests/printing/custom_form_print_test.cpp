// A custom form on paper: an administrator adds a form to the spooler,
// binds it to "Form 2" in the printer's Select Forms page through Change
// Forms, an application's user chooses it on Page Setup, and the job prints
// through ZUD1K, the spooler, "KORV Monitor", the engine and the simulated
// printer: the job stream names the form's paper code and size, and the
// printer's sheet is the form's size.
#include "../../driver/ui/src/overlay_forms_ids.h"
#include "../../driver/ui/src/page_setup_ids.h"
#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class CustomFormPrint : public print_road::PrintRoadTest {};

// Dots of `mm` millimetres at `dpi`, rounded down as the page geometry is.
int Dots(int mm, int dpi) { return mm * dpi * 10 / 254; }

TEST_F(CustomFormPrint, AFormBoundInChangeFormsIsThePaperOfTheJob) {
    // The form the administrator adds: 200 x 250 mm with 6 mm margins.
    HANDLE h = machine_.OpenPrinter(kPrinter);
    ASSERT_NE(h, nullptr);
    std::u16string name = u"Label 200";
    FORM_INFO_1W form{FORM_USER, name.data(), {200000, 250000}, {6000, 6000, 194000, 244000}};
    ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form))) << GetLastError();

    // Printer Properties: choose "Form 2" in Select Forms, bind it in Change
    // Forms, OK.
    script::Then([](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_SF_LIST), u"Form 2"));
        script::Then([](HWND dlg) {
            EXPECT_EQ(script::Text(dlg), u"Change Forms");
            EXPECT_TRUE(script::Choose(GetDlgItem(dlg, IDC_CF_LIST), u"Label 200"));
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_CF_WIDTH)), u"20.00 cm");
            EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_CF_OK)));
        });
        ASSERT_TRUE(script::Click(GetDlgItem(page, IDC_SF_CHANGE)));
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_SF_LIST)),
                  (std::vector<std::u16string>{u"Form 1", u"Label 200", u"Form 3"}));
        EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_OK));
    });
    ASSERT_TRUE(PrinterProperties(nullptr, h));
    ClosePrinter(h);
    EXPECT_EQ(script::PendingSteps(), 0u);

    // The application's document sheet: the form is a paper of Page Setup.
    const DRIVER_DEVMODE dm = AskUserOnSheet([](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        ASSERT_TRUE(script::Choose(GetDlgItem(page, IDC_PAGE_SIZE), u"Label 200"));
    });
    EXPECT_EQ(dm.dmPublic.dmPaperSize, PAPER_CODE_FORM2);

    // The form is loaded in the tray, as for any paper the job asks for.
    korv::printersim::PaperLoad label;
    label.printerCode = 19;  // the printer's "User Defined"
    label.width = uint16_t(Dots(200, 300));
    label.height = uint16_t(Dots(250, 300));
    printer_->LoadPaper(0, label);

    const size_t before = printer_->PrintedPages().size();
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
    ASSERT_NE(dc, nullptr) << GetLastError();
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALWIDTH), Dots(200, dpi), 2);
    EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALHEIGHT), Dots(250, dpi), 2);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"On a label";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    // A box at the printable area's bottom right corner.
    const int right = GetDeviceCaps(dc, HORZRES), bottom = GetDeviceCaps(dc, VERTRES);
    ASSERT_TRUE(PatBlt(dc, right - dpi / 2, bottom - dpi / 2, dpi / 2, dpi / 2, BLACKNESS));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));

    // The job stream: the form's code and size.
    const std::vector<uint8_t> stream = NewestJobStream();
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "no stream");
    ASSERT_EQ(checked.sheets.size(), 1u);
    const auto& sheet = checked.sheets[0];
    EXPECT_EQ(sheet.paperCode, PAPER_CODE_FORM2);
    EXPECT_EQ(sheet.dpi, uint32_t(dpi));
    EXPECT_NEAR(sheet.setup.paperWidth, Dots(200, dpi), 2);
    EXPECT_NEAR(sheet.setup.paperHeight, Dots(250, dpi), 2);
    // The printable area: the form's 6 mm margins.
    EXPECT_NEAR(sheet.setup.left, Dots(6, dpi), 2);
    EXPECT_NEAR(sheet.setup.top, Dots(6, dpi), 2);

    // The printer's sheet: the form's size, printed without a paper
    // mismatch, the box in its corner.
    const auto printed = printer_->PrintedPages();
    ASSERT_EQ(printed.size(), before + 1);
    const auto& page = printed.back();
    EXPECT_EQ(page.setup.printerPaperCode, 19);
    const korv::imaging::Bitmap1 paper = page.OnPaper();
    if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
        korv::imaging::WritePng(paper, std::string(dir) + "/custom-form-print.png");
    EXPECT_NEAR(int(paper.width), Dots(200, dpi), 2);
    EXPECT_NEAR(int(paper.height), Dots(250, dpi), 2);
    const int margin = Dots(6, dpi);
    EXPECT_TRUE(paper.Get(uint32_t(int(paper.width) - margin - 10), uint32_t(int(paper.height) - margin - 10)));
    EXPECT_FALSE(paper.Get(uint32_t(int(paper.width) - margin + 10), uint32_t(int(paper.height) - margin + 10)));
}

}  // namespace
