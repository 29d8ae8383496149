// Document and page calls through the driver's entry table on a printer of
// a test machine: the record order of whole jobs with 1 to 9 pages per
// sheet, the overlay's second start, a reset inside a sheet, failures, and
// the sheets decoded by the outside stream checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "band_store.h"
#include "doc_page.h"
#include "driver_fixture.h"
#include "job_stream.h"
#include "streamcheck/stream_check.h"

namespace drvtest {
namespace {

class DocPageTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        if (HasFatalFailure()) return;
        InstallRenderer();
        PDEV* p = Enable();
        ASSERT_NE(p, nullptr);
        defaults_ = p->dm;
        Disable(p);
    }
    void TearDown() override {
        for (PDEV* p : live_) Disable(p);
        // The job is only read here: dropping it keeps the despooler out of the way.
        DropJob();
        DriverTest::TearDown();
    }

    void InstallRenderer() {
        std::ifstream in(ZUDRENN_PATH, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        const std::u16string path = DriverFolder() + u"ZUDRENN.DLL";
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        CloseHandle(f);
    }
    void RemoveRenderer() { ASSERT_TRUE(DeleteFileW((DriverFolder() + u"ZUDRENN.DLL").c_str())); }

    // An instance with pages per sheet (layout code 0-4), a resolution and
    // the overlay mark.
    PDEV* Instance(SHORT nupCode = 0, SHORT dpi = 600, BYTE overlay = 0, SHORT copies = 1) {
        DRIVER_DEVMODE dm = defaults_;
        dm.dmPrivate.wPagesPerSheet = nupCode;
        dm.dmPrivate.bOverlay = overlay;
        dm.dmPublic.dmPrintQuality = dpi;
        dm.dmPublic.dmYResolution = dpi;
        dm.dmPublic.dmCopies = copies;
        dm.dmPublic.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION | DM_COPIES;
        PDEV* p = Enable(&dm.dmPublic);
        if (p) live_.push_back(p);
        return p;
    }

    void BeginJob() {
        DropJob();
        DOC_INFO_1W info{const_cast<LPWSTR>(u"Test"), nullptr, nullptr};
        job_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(job_, 0u);
        jobOpen_ = true;
    }
    // The spooler job goes, whether still written or ended and held.
    void DropJob() {
        if (jobOpen_) AbortPrinter(printer_);
        if (jobHeld_) SetJobW(printer_, job_, 0, nullptr, JOB_CONTROL_DELETE);
        jobOpen_ = jobHeld_ = false;
    }
    // Bytes the driver has written to the current job so far, as the
    // spooler counts them.
    DWORD SpooledSize() {
        DWORD needed = 0;
        GetJobW(printer_, job_, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (!needed || !GetJobW(printer_, job_, 2, buffer.data(), needed, &needed)) {
            ADD_FAILURE() << "no job " << job_;
            return 0;
        }
        return reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Size;
    }
    // What the driver wrote to the current job: the spooler's document ends
    // (the spool file holds every byte from then), held in the paused queue.
    std::vector<BYTE> Spooled() {
        if (jobOpen_) {
            EXPECT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
            EXPECT_TRUE(EndDocPrinter(printer_));
            jobOpen_ = false;
            jobHeld_ = true;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/%05u.SPL", static_cast<unsigned>(job_));
        std::ifstream in(root_ + "/drive_c/WINDOWS/system32/spool/PRINTERS" + name, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    korv::streamcheck::Report Checked() {
        std::vector<BYTE> bytes = Spooled();
        return korv::streamcheck::CheckStream(bytes.data(), bytes.size());
    }

    // A started document on a new instance, inside a spooler job.
    PDEV* Document(SHORT nupCode, SHORT dpi, BYTE overlay = 0) {
        PDEV* p = Instance(nupCode, dpi, overlay);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        BeginJob();
        EXPECT_TRUE(StartDoc(p));
        return p;
    }

    BOOL StartDoc(PDEV* p) { return Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(Surface(p), const_cast<LPWSTR>(u"Doc"), 1); }
    BOOL StartPage(PDEV* p) { return Fn<PFN_DrvStartPage>(INDEX_DrvStartPage)(Surface(p)); }
    BOOL SendPage(PDEV* p) { return Fn<PFN_DrvSendPage>(INDEX_DrvSendPage)(Surface(p)); }
    BOOL EndDoc(PDEV* p) { return Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(Surface(p), 0); }
    SURFOBJ* Surface(PDEV* p) {
        surface_ = SURFOBJ{};
        surface_.dhpdev = reinterpret_cast<DHPDEV>(p);
        return &surface_;
    }

    // A black square of side n at page position (x, y), recorded as the
    // drawing calls do: into every band it crosses on the sheet.
    void Square(PDEV* p, LONG x, LONG y, LONG n) {
        BandList* list = p->pBandList;
        ASSERT_NE(list, nullptr);
        LONG top = list->PlacedY(y);
        if (top < 0) {
            // Cells that layouts turn on the sheet have their pages above it.
            y -= top;
            top = 0;
        }
        LONG bottom = top + n;
        for (WORD band = list->BandOfRow(top); band <= list->BandOfRow(bottom - 1); ++band) {
            RplBlock* block = list->GetBandBlockFor(band, 64);
            ASSERT_NE(block, nullptr);
            LONG t = std::max<LONG>(top, block->FirstRow()), b = std::min<LONG>(bottom, block->LastRow() + 1);
            LONG shift = top - y;  // the block adds the placement itself
            ASSERT_TRUE(block->SetRopAndPattern(0xF0, RPL_PATTERN_BLACK));
            ASSERT_TRUE(block->Rect(t - shift, x, b - shift, x + n));
        }
    }

    // A document of `pages` pages, each with one square.
    void PrintPages(PDEV* p, int pages, LONG n = 10) {
        for (int i = 0; i < pages; ++i) {
            ASSERT_TRUE(StartPage(p));
            Square(p, 40, 40, n);
            ASSERT_TRUE(SendPage(p));
        }
    }

    DRIVER_DEVMODE defaults_{};
    std::vector<PDEV*> live_;
    bool jobOpen_ = false;
    bool jobHeld_ = false;  // ended and waiting in the paused queue
    DWORD job_ = 0;
    SURFOBJ surface_{};
};

// Every layout and both resolutions: one job header, ceil(pages / per
// sheet) sheets of exactly the announced lines, each page's square on its
// own cell.
TEST_F(DocPageTest, WholeJobsWithPagesPerSheet) {
    struct Case {
        SHORT nupCode, dpi;
        int pages;
        std::vector<size_t> cellsPerSheet;
        bool countInk;  // cells of layouts turned on the sheet are placed in turned coordinates
    } const cases[] = {
        {0, 600, 3, {1, 1, 1}, true}, {0, 300, 1, {1}, true},          {1, 600, 3, {2, 1}, false},
        {2, 600, 6, {4, 2}, true},    {2, 300, 4, {4}, true},          {3, 300, 9, {8, 1}, false},
        {4, 600, 9, {9}, true},       {4, 300, 5, {5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.nupCode << " at " << c.dpi << ", " << c.pages << " pages");
        PDEV* p = Instance(c.nupCode, c.dpi);
        ASSERT_NE(p, nullptr);
        BeginJob();
        ASSERT_TRUE(StartDoc(p));
        PrintPages(p, c.pages);
        ASSERT_TRUE(EndDoc(p));
        EXPECT_EQ(p->pJobStream, nullptr);
        EXPECT_EQ(p->pResourceStore, nullptr);
        auto report = Checked();
        ASSERT_TRUE(report.ok) << report.fault->Text();
        ASSERT_EQ(report.jobHeaders.size(), 1u);
        EXPECT_EQ(report.jobHeaders[0].flags & JHF_NUP, c.nupCode ? JHF_NUP : 0u);
        ASSERT_EQ(report.sheets.size(), c.cellsPerSheet.size());
        for (size_t i = 0; i < report.sheets.size(); ++i) {
            const auto& s = report.sheets[i];
            EXPECT_EQ(s.dpi, static_cast<uint32_t>(c.dpi));
            EXPECT_EQ(s.linesDecoded, s.setup.lines);
            if (c.countInk) {
                EXPECT_EQ(s.raster.InkCount(), 100u * c.cellsPerSheet[i]) << "sheet " << i;
            }
        }
    }
}

TEST_F(DocPageTest, OverlaysSecondStartBelongsToTheSamePage) {
    PDEV* p = Document(0, 300, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->bOverlay, 1);
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(StartPage(p));  // the overlay's document event
        Square(p, 10, 10, 5);
        ASSERT_TRUE(StartPage(p));  // the application's own start
        Square(p, 30, 30, 5);
        ASSERT_TRUE(SendPage(p));
    }
    // A third consecutive start opens nothing new.
    ASSERT_TRUE(StartPage(p));
    ASSERT_TRUE(StartPage(p));
    ASSERT_TRUE(StartPage(p));
    ASSERT_TRUE(SendPage(p));
    ASSERT_TRUE(EndDoc(p));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 3u);
    EXPECT_EQ(report.jobHeaders[0].flags & JHF_OVERLAY, JHF_OVERLAY);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 50u);
    EXPECT_EQ(report.sheets[2].raster.InkCount(), 0u);
}

// Without the overlay a repeated start is ignored only while the page is
// open: no page is lost.
TEST_F(DocPageTest, RepeatedStartWithoutOverlayLosesNoPage) {
    PDEV* p = Document(0, 300);
    ASSERT_NE(p, nullptr);
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(StartPage(p));
        ASSERT_TRUE(StartPage(p));
        ASSERT_TRUE(SendPage(p));
    }
    ASSERT_TRUE(EndDoc(p));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    EXPECT_EQ(report.sheets.size(), 3u);
}

TEST_F(DocPageTest, SendWithoutStartStillCountsThePage) {
    PDEV* p = Document(2, 300);  // 4 per sheet
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(SendPage(p));  // no sheet open: it starts one, cell 1 stays empty
    PrintPages(p, 3);          // cells 2-4: the sheet is complete
    EXPECT_EQ(p->pBandList, nullptr);
    ASSERT_TRUE(StartPage(p));
    ASSERT_TRUE(SendPage(p));
    ASSERT_TRUE(SendPage(p));  // an empty cell of the open sheet
    ASSERT_TRUE(EndDoc(p));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 2u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 300u);
}

// A reset between page 1 and page 2 of a 4-per-sheet document writes sheet
// 1 with one cell; page 2 starts a new sheet on the new instance.
TEST_F(DocPageTest, ResetInsideASheetWritesItAndGoesOn) {
    PDEV* p = Document(2, 600);  // one copy
    ASSERT_NE(p, nullptr);
    PrintPages(p, 1);
    PDEV* q = Instance(2, 600, 0, 2);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(reinterpret_cast<DHPDEV>(p), reinterpret_cast<DHPDEV>(q)));
    EXPECT_EQ(p->pJobStream, nullptr);
    EXPECT_NE(q->pJobStream, nullptr);
    ASSERT_TRUE(StartDoc(q));  // the document goes on
    PrintPages(q, 3);
    ASSERT_TRUE(EndDoc(q));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 2u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 100u);
    EXPECT_EQ(report.sheets[1].raster.InkCount(), 300u);
    ASSERT_EQ(report.jobHeaders.size(), 2u);  // the copies changed
    EXPECT_EQ(report.jobHeaders[1].copies, 2);
    EXPECT_GT(report.jobHeaders[1].offset, report.sheets[0].offset);
    EXPECT_LT(report.jobHeaders[1].offset, report.sheets[1].offset);
}

// An allocation that fails while a sheet is recorded: the sheet goes out
// with its lines white and the out-of-memory flag, the call that ends it
// (the sheet's last send, or the document's end) answers FALSE with
// ERROR_NOT_ENOUGH_MEMORY, and the next sheet prints whole.
TEST_F(DocPageTest, OutOfMemoryWhileRecordingFailsTheCallThatEndsTheSheet) {
    struct Case {
        const char* name;
        SHORT nupCode;
        int pagesBeforeEnd;  // pages sent on the failed sheet before the one that ends it
        bool endedByEndDoc;
    };
    const Case cases[] = {
        {"one page per sheet", 0, 0, false},
        {"two per sheet, the failure on the first page", 1, 1, false},
        {"two per sheet, the document ends the sheet", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDEV* p = Document(c.nupCode, 300);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(StartPage(p));
        Square(p, 10, 10, 10);
        // A band not used yet needs a new block, whose streams come from the heap.
        plat::faults::Arm(plat::faults::Kind::Heap, 1);
        p->pBandList->GetBandBlockFor(p->pBandList->BandCount() - 1, 64);
        plat::faults::DisarmAll();
        ASSERT_EQ(p->bOutOfMemory, 1u);
        for (int i = 0; i < c.pagesBeforeEnd; ++i) {
            EXPECT_TRUE(SendPage(p));  // the sheet waits for its next page
            EXPECT_NE(p->pBandList, nullptr);
            ASSERT_TRUE(StartPage(p));
        }
        size_t sheets = 1;
        if (c.endedByEndDoc) {
            ASSERT_TRUE(SendPage(p));
            EXPECT_FALSE(EndDoc(p));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
        } else {
            SetLastError(0);
            EXPECT_FALSE(SendPage(p));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
            EXPECT_EQ(p->pBandList, nullptr);
            PrintPages(p, c.nupCode ? 2 : 1);  // the next sheet is whole again
            ASSERT_TRUE(EndDoc(p));
            sheets = 2;
        }
        auto report = Checked();
        ASSERT_TRUE(report.ok) << report.fault->Text();
        ASSERT_EQ(report.sheets.size(), sheets);
        EXPECT_TRUE(report.sheets[0].outOfMemory);
        EXPECT_EQ(report.sheets[0].linesDecoded, report.sheets[0].setup.lines);
        EXPECT_EQ(report.sheets[0].raster.InkCount(), 0u);
        if (sheets == 2) {
            EXPECT_FALSE(report.sheets[1].outOfMemory);
            EXPECT_GT(report.sheets[1].raster.InkCount(), 0u);
        }
    }
}

// A failed write: the page and document calls answer FALSE, nothing more
// goes out, and the document's teardown still completes.
TEST_F(DocPageTest, WriteFailureIsNeverReportedAsSuccess) {
    PDEV* p = Document(0, 300);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(StartPage(p));
    Square(p, 0, 0, 2000);
    plat::faults::Arm(plat::faults::Kind::WritePrinter, 1);
    EXPECT_FALSE(SendPage(p));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    EXPECT_EQ(p->pBandList, nullptr);
    const DWORD written = SpooledSize();
    EXPECT_FALSE(StartPage(p));
    EXPECT_FALSE(EndDoc(p));
    EXPECT_EQ(p->pJobStream, nullptr);
    EXPECT_EQ(p->pResourceStore, nullptr);
    EXPECT_EQ(p->dwState & PDEV_DOC_STARTED, 0u);
    EXPECT_EQ(SpooledSize(), written);
    EXPECT_EQ(Spooled().size(), written);
}

TEST_F(DocPageTest, MissingRendererGivesBlankSheetsAndReportsThem) {
    RemoveRenderer();
    PDEV* p = Document(0, 600);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(StartPage(p));
    Square(p, 10, 10, 10);
    EXPECT_FALSE(SendPage(p));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    ASSERT_TRUE(StartPage(p));  // a page with nothing drawn needs no renderer
    EXPECT_TRUE(SendPage(p));
    EXPECT_TRUE(EndDoc(p));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 2u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 0u);
}

TEST_F(DocPageTest, PageCallsWithoutADocumentWriteNothing) {
    PDEV* p = Instance(0, 300);
    BeginJob();
    EXPECT_FALSE(StartPage(p));
    EXPECT_FALSE(SendPage(p));
    EXPECT_FALSE(EndDoc(p));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SpooledSize(), 0u);
    EXPECT_TRUE(Spooled().empty());
    EXPECT_FALSE(Fn<PFN_DrvSendPage>(INDEX_DrvSendPage)(nullptr));
}

// A page started and never sent before the end of the document is
// written too, so the stream never ends inside a sheet.
TEST_F(DocPageTest, EndOfDocumentWritesAPageLeftOpen) {
    PDEV* p = Document(0, 300);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(StartPage(p));
    Square(p, 5, 5, 10);
    ASSERT_TRUE(EndDoc(p));
    auto report = Checked();
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 1u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 100u);
}

}  // namespace
}  // namespace drvtest
