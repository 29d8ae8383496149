// A flag ticked in ZUDAFEN on paper: the application C:\APPS\app.exe (this
// program, with the editor's version 1.0.1.12) prints grey text; the
// administrator adds app.exe in the flag editor by browsing to it, ticks
// "20" (black text) and saves; the same program's next CreateDC prints the
// text black, through ZUD1K, the spooler, "KORV Monitor", the engine and the
// simulated printer. A later release of app.exe is not affected.
#include <filesystem>

#include "afe.h"
#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

class FlagEditorPrint : public print_road::PrintRoadTest {
protected:
    void TearDown() override {
        unsetenv("KORV_PROGRAM_PATH");
        Table() = EditorFlagTable{};
        PrintRoadTest::TearDown();
    }

    // A file of the machine as C:\APPS\<folder>\app.exe.
    static std::u16string PutProgram(const std::string& folder, const std::string& from) {
        const auto dir = plat::machine::MapPath(u"C:\\APPS\\" + std::u16string(folder.begin(), folder.end()));
        EXPECT_TRUE(dir);
        std::filesystem::create_directories(*dir);
        std::error_code ec;
        std::filesystem::copy_file(from, *dir + "/app.exe", std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        return u"C:\\APPS\\" + std::u16string(folder.begin(), folder.end()) + u"\\app.exe";
    }

    // This program, running as `program`, prints grey capitals with the
    // printer's default record; answers the printed page.
    korv::imaging::Bitmap1 PrintGreyText(const std::u16string& program, const DRIVER_DEVMODE& dm) {
        setenv("KORV_PROGRAM_PATH", std::string(program.begin(), program.end()).c_str(), 1);
        const size_t before = printer_->PrintedPages().size();
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) return {};
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = u"Grey text";
        EXPECT_GT(StartDocW(dc, &doc), 0);
        EXPECT_GT(StartPage(dc), 0);
        HFONT font = CreateFontW(-dpi / 2, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, RGB(160, 160, 160));
        SetBkMode(dc, TRANSPARENT);
        EXPECT_TRUE(TextOutW(dc, dpi, dpi, u"HIMMEL", 6));
        SelectObject(dc, old);
        DeleteObject(font);
        EXPECT_GT(EndPage(dc), 0);
        EXPECT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        unsetenv("KORV_PROGRAM_PATH");
        EXPECT_TRUE(plat::spooler::WaitIdle(600000));
        const auto printed = printer_->PrintedPages();
        EXPECT_EQ(printed.size(), before + 1);
        return printed.size() > before ? printed.back().OnPaper() : korv::imaging::Bitmap1{};
    }
};

TEST_F(FlagEditorPrint, AFlagTickedAndSavedChangesTheApplicationsNextPrint) {
    const std::u16string app = PutProgram("", "/proc/self/exe");
    // A later release: any file whose version is higher (the user-interface
    // library's 1.20) under the same name.
    const std::u16string later = PutProgram("NEXT", ZUD1UIK_PATH);
    HANDLE h = machine_.OpenPrinter(kPrinter);
    ASSERT_NE(h, nullptr);
    DRIVER_DEVMODE dm{};
    ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(kPrinter), &dm.dmPublic, nullptr, DM_OUT_BUFFER),
              IDOK);
    ClosePrinter(h);

    // The tray holds the default paper, Letter.
    korv::printersim::PaperLoad letter;
    letter.printerCode = 13;  // Letter in the printer's numbering
    letter.width = 2550;
    letter.height = 3300;
    printer_->LoadPaper(0, letter);
    const korv::imaging::Bitmap1 grey = PrintGreyText(app, dm);
    ASSERT_GT(grey.width, 0u);

    // The editor: New Application by browsing to app.exe, tick "20", Save.
    HWND editor = CreateEditorWindow(GetModuleHandleA(nullptr), nullptr, SW_SHOW);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(PumpEditor(editor));  // finds the printer and loads its table
    EXPECT_EQ(script::Items(GetDlgItem(editor, IDC_PRINTER_LIST)),
              (std::vector<std::u16string>{u"Velto QMT-A20;USB001;Velto QMT-A20"}));
    script::AnswerFileDialog(app);
    script::Then([](HWND dlg) { EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_BROWSE))); });
    script::Then([](HWND dlg) {
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_NAME)), u"app.exe");
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_MS)), u"00010000");
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_LS)), u"0001000C");
        EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDOK)));
    });
    ASSERT_TRUE(script::ChooseMenuItem(editor, IDM_NEW_APPLICATION));
    PumpEditor(editor);
    EXPECT_EQ(script::Items(GetDlgItem(editor, IDC_VERSION_LIST)),
              (std::vector<std::u16string>{u"00010000-0001000C"}));
    HWND blackText = GetDlgItem(editor, 801 + 19);  // "20": bit 19
    EXPECT_EQ(script::Text(blackText), u"20");
    ASSERT_TRUE(script::Click(blackText));
    PumpEditor(editor);
    script::AnswerMessageBox(IDOK);  // "Save changes to Registory?"
    ASSERT_TRUE(script::ChooseMenuItem(editor, IDM_SAVE));
    PumpEditor(editor);
    ASSERT_TRUE(script::ChooseMenuItem(editor, IDM_EXIT));
    EXPECT_FALSE(PumpEditor(editor));
    ASSERT_EQ(script::MessageBoxes().size(), 1u);  // nothing went wrong
    EXPECT_EQ(script::MessageBoxes()[0].text, u"Save changes to Registory?");

    // The same program prints the text black; its later release does not.
    const korv::imaging::Bitmap1 black = PrintGreyText(app, dm);
    const korv::imaging::Bitmap1 next = PrintGreyText(later, dm);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        korv::imaging::WritePng(grey, std::string(dir) + "/flag-editor-print-before.png");
        korv::imaging::WritePng(black, std::string(dir) + "/flag-editor-print-flagged.png");
        korv::imaging::WritePng(next, std::string(dir) + "/flag-editor-print-later-release.png");
    }
    ASSERT_EQ(black.width, grey.width);
    ASSERT_EQ(black.height, grey.height);
    // Black text inks every dot of the letters, halftoned grey text a part
    // of them: every grey dot is inked black, and there are many more.
    size_t greyOnly = 0;
    for (uint32_t y = 0; y < grey.height; ++y)
        for (uint32_t x = 0; x < grey.width; ++x) greyOnly += grey.Get(x, y) && !black.Get(x, y);
    EXPECT_EQ(greyOnly, 0u);
    const size_t greyInk = grey.InkCount(), blackInk = black.InkCount();
    EXPECT_GT(greyInk, 0u);
    EXPECT_GT(double(blackInk), 1.5 * double(greyInk)) << greyInk << " against " << blackInk;
    // The later release prints as before the flag.
    EXPECT_EQ(next.InkCount(), greyInk);
    EXPECT_TRUE(next.bits == grey.bits);
}

}  // namespace
