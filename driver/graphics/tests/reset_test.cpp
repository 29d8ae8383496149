// A settings change between pages: the document goes on in the new instance.
#include "driver_fixture.h"
#include "korv/settings.h"

using drvtest::DriverTest;

namespace {

// Plays the engine's part in a reset by hand: the old instance stays enabled while the new one is
// enabled, Reset hands over between them, and the test disables both. One spooler job, job_,
// serves the whole test.
class ResetTest : public DriverTest {
protected:
    // Each call enables a separate instance from fresh defaults, so two calls with different
    // copies give an old and a new instance whose settings can be told apart.
    PDEV* EnableCopies(SHORT copies, DWORD appFlags, SHORT collate = 0) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmCopies = copies;
        dm.dmPublic.dmCollate = collate;
        dm.dmPrivate.dwAppFlags = appFlags;
        return Enable(&dm.dmPublic);
    }
    BOOL Reset(PDEV* oldPdev, PDEV* newPdev) {
        return Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(reinterpret_cast<DHPDEV>(oldPdev),
                                                         reinterpret_cast<DHPDEV>(newPdev));
    }
    // Serves DrvStartPage and DrvSendPage alike; of the surface only dhpdev is set, the rest stays
    // zero.
    BOOL Call(PFN_DrvStartPage fn, PDEV* p) {
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        return fn(&so);
    }
    void TearDown() override {
        // The job hangs on the fixture's printer_, so it is aborted before the base teardown runs.
        if (job_) AbortPrinter(printer_);
        DriverTest::TearDown();
    }
    BOOL StartDoc(PDEV* p) {
        // The driver writes the document to the spooler: a job must be open.
        if (!job_) {
            DOC_INFO_1W info{const_cast<LPWSTR>(u"doc"), nullptr, nullptr};
            // job_ stays set even after EndDoc, so StartDoc on a second instance goes on in the
            // same job instead of opening another.
            job_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
        }
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        return Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(&so, const_cast<LPWSTR>(u"doc"), 7);
    }
    BOOL EndDoc(PDEV* p) {
        SURFOBJ so{};
        so.dhpdev = reinterpret_cast<DHPDEV>(p);
        return Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(&so, 0);
    }
    DWORD job_ = 0;
};

TEST_F(ResetTest, OutsideADocumentTheNewInstanceStartsAfresh) {
    PDEV* a = EnableCopies(2, 0);
    PDEV* b = EnableCopies(3, 0);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(Reset(a, b));
    // Neither instance had started a document, so b has no state bits set and its copies are its
    // own.
    EXPECT_EQ(b->dwState, 0u);
    EXPECT_EQ(b->wCopies, 3);
    Disable(a);
    Disable(b);
}

TEST_F(ResetTest, BetweenPagesTheDocumentContinuesInTheNewInstance) {
    // Counted before the first Enable, so the equal count at the end covers both instances and the
    // document.
    const size_t heapBefore = plat::memory::LiveHeapBlocksAll();
    PDEV* a = EnableCopies(2, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(StartDoc(a));
    auto startPage = Fn<PFN_DrvStartPage>(INDEX_DrvStartPage);
    auto sendPage = Fn<PFN_DrvSendPage>(INDEX_DrvSendPage);
    ASSERT_TRUE(Call(startPage, a));
    ASSERT_TRUE(Call(sendPage, a));
    const DWORD pages = a->cPagesStarted;
    EXPECT_EQ(pages, 1u);

    PDEV* b = EnableCopies(3, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(Reset(a, b));
    // The count goes along: a started page 1, StartDoc on b leaves it at 1, and b's own page makes
    // it 2.
    EXPECT_EQ(b->cPagesStarted, pages);
    EXPECT_EQ(b->dwState & (PDEV_DOC_STARTED | PDEV_RESET_CONTINUES), PDEV_DOC_STARTED | PDEV_RESET_CONTINUES);
    EXPECT_EQ(b->wCopies, 3);  // the new settings hold
    // a is disabled while the document is still open on b, so by then it must have given up the
    // store and the stream.
    EXPECT_EQ(a->pResourceStore, nullptr);
    EXPECT_EQ(a->pJobStream, nullptr);
    Disable(a);

    // The engine starts the document again on the new instance: it goes on.
    ASSERT_TRUE(StartDoc(b));
    EXPECT_EQ(b->cPagesStarted, pages);
    ASSERT_TRUE(Call(startPage, b));
    ASSERT_TRUE(Call(sendPage, b));
    EXPECT_EQ(b->cPagesStarted, pages + 1);
    ASSERT_TRUE(EndDoc(b));
    EXPECT_EQ(b->dwState & (PDEV_DOC_STARTED | PDEV_RESET_CONTINUES), 0u);
    Disable(b);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBefore);
}

TEST_F(ResetTest, CopiesKeptOnlyWhenTheApplicationAsks) {
    for (DWORD flags : {0u, APPFLAG_KEEP_COPIES_ON_RESET}) {
        PDEV* a = EnableCopies(2, flags);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(StartDoc(a));
        PDEV* b = EnableCopies(5, flags);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(Reset(a, b));
        // With flags 0, b keeps its own 5; with APPFLAG_KEEP_COPIES_ON_RESET it takes the 2 of a.
        EXPECT_EQ(b->wCopies, flags ? 2 : 5) << flags;
        Disable(a);
        Disable(b);
    }
}

TEST_F(ResetTest, InvalidInstancesAreRefused) {
    PDEV* a = EnableCopies(1, 0);
    ASSERT_NE(a, nullptr);
    // Cleared first, so that an error left from earlier cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(Reset(a, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Reset(nullptr, a));
    Disable(a);
}

}  // namespace
