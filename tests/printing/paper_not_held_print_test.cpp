// Paper the printer does not hold: a Letter document drawn through the
// printer's DC reaches the simulated printer, whose tray holds A4. The
// engine stops before the first page and reports that the paper must be
// changed, naming Letter as the page's paper. Taking the A4 out and putting
// Letter in prints the document on Letter; a second Letter document,
// cancelled while it waits, ends with nothing printed. The test waits on
// the engine's reports and the spooler's queue.
#include <condition_variable>
#include <mutex>

#include "print_road_fixture.h"

namespace {

using namespace print_road;

constexpr DWORD kChangePaper = 1u << 18;
constexpr auto kGuard = std::chrono::minutes(5);  // only a road that stopped reaches it

class PaperNotHeldPrint : public PrintRoadTest {
protected:
    void SetUp() override {
        PrintRoadTest::SetUp();
        if (HasFatalFailure()) return;
        source_->SetStatusSink([this](const std::u16string&, const EMON_STATUS& s) {
            std::lock_guard lock(mu_);
            printerStatus_ = s.dwPrinterStatus;
            paper_ = s.dwPaperSize;
            changed_.notify_all();
        });
    }
    void TearDown() override {
        source_->SetStatusSink(nullptr);
        PrintRoadTest::TearDown();
    }

    // Waits for the engine's report that the page's paper must be changed.
    bool WaitForChangePaper() {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kGuard, [this] { return (printerStatus_ & kChangePaper) != 0; });
    }

    // A one-page Letter document with the bar of page 1; its job id.
    DWORD PrintLetter(const char16_t* name, int& dpi) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        EXPECT_NE(h, nullptr);
        std::u16string printer = kPrinter;
        const LONG size = DocumentPropertiesW(nullptr, h, printer.data(), nullptr, nullptr, 0);
        std::vector<BYTE> dm(size > 0 ? size_t(size) : sizeof(DEVMODEW));
        auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
        EXPECT_EQ(DocumentPropertiesW(nullptr, h, printer.data(), devmode, nullptr, DM_OUT_BUFFER), IDOK);
        devmode->dmPaperSize = DMPAPER_LETTER;
        devmode->dmFields |= DM_PAPERSIZE;
        EXPECT_EQ(DocumentPropertiesW(nullptr, h, printer.data(), devmode, devmode, DM_IN_BUFFER | DM_OUT_BUFFER),
                  IDOK);
        ClosePrinter(h);
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, devmode);
        EXPECT_NE(dc, nullptr) << GetLastError();
        if (!dc) return 0;
        dpi = GetDeviceCaps(dc, LOGPIXELSX);
        DOCINFOW doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = name;
        const int job = StartDocW(dc, &doc);
        EXPECT_GT(job, 0);
        EXPECT_GT(StartPage(dc), 0);
        DrawBarPage(dc, dpi, 1);
        EXPECT_GT(EndPage(dc), 0);
        EXPECT_GT(EndDoc(dc), 0);
        DeleteDC(dc);
        return DWORD(std::max(job, 0));
    }

    std::mutex mu_;
    std::condition_variable changed_;
    DWORD printerStatus_ = 0, paper_ = 0;
};

TEST_F(PaperNotHeldPrint, ALetterJobWaitsForLetterAndPrintsOnItOrIsCancelled) {
    int dpi = 0;
    // The tray holds A4: the job stops before its first page, asking for Letter.
    const DWORD first = PrintLetter(u"Letter memo", dpi);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(WaitForChangePaper());
    {
        std::lock_guard lock(mu_);
        EXPECT_EQ(paper_, DWORD(DMPAPER_LETTER));
    }
    EXPECT_TRUE(printer_->PrintedPages().empty());

    // The A4 taken out and Letter put in: the engine sees the tray empty,
    // then holding Letter.
    korv::printersim::PaperLoad letter;
    letter.printerCode = 13;  // Letter in the printer's numbering
    letter.width = 2550;
    letter.height = 3300;
    printer_->ChangePaper(0, letter);
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));
    auto pages = printer_->PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].setup.printerPaperCode, 13);
    EXPECT_EQ(BarOf(pages[0].OnPaper(), dpi, 1), 1);
    {
        std::lock_guard lock(mu_);
        EXPECT_EQ(printerStatus_ & kChangePaper, 0u);
    }

    // A4 back in the tray; the next Letter document waits again and is
    // cancelled from the queue: nothing more comes out, the job is gone.
    printer_->LoadPaper(0, korv::printersim::PaperLoad{});
    {
        std::lock_guard lock(mu_);
        printerStatus_ = 0;
    }
    const DWORD second = PrintLetter(u"Second memo", dpi);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(WaitForChangePaper());
    HANDLE h = machine_.OpenPrinter(kPrinter);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(SetJobW(h, second, 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(h, second, 1, nullptr, 0, &needed));
    ClosePrinter(h);
    EXPECT_EQ(printer_->PrintedPages().size(), 1u);
}

}  // namespace
