// A page the engine refuses, on the whole road (application, spooler,
// language monitor, engine, port monitor, printer simulator): memory kept
// refused while one page of a six-page document is taken in, or one page of
// the job stream broken. Whichever page it is, that page never reaches the
// paper, the others reach it once, the engine's status never says
// "completed" but aborted, and the spooler's queue keeps the job in error
// with the failure's text.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "langmon/stream_splitter.h"
#include "plat/faults.h"
#include "print_road_fixture.h"

namespace {

using print_road::kPrinter;

constexpr int kPages = 6;
// The engine's job status bits as its reports carry them.
constexpr DWORD kJobCompleted = 1u << 1, kJobAborted = 1u << 2;

// The engine of the road, with its page entry watched: the n-th page
// written finds heap memory refused for good while it is taken in.
class RefusingSource : public korv::langmon::EngineSource {
public:
    RefusingSource() { current_ = this; }
    ~RefusingSource() override { current_ = nullptr; }

    bool OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                     const MONITOR& portTable, korv::langmon::EngineNode& node) override {
        if (!inner_.OpenPrinter(printer, port, portHandle, portTable, node)) return false;
        real_ = *node.functions;
        hooked_ = real_;
        hooked_.pfnWritePage = WritePage;
        node.functions = &hooked_;
        return true;
    }
    void ClosePort(const std::u16string& port) override { inner_.ClosePort(port); }
    void SetStatusSink(korv::langmon::StatusSink sink) override { inner_.SetStatusSink(std::move(sink)); }

    void RefuseMemoryAt(int page) {
        written_ = 0;
        refuseAt_ = page;
    }

private:
    static BOOL WINAPI WritePage(HANDLE engine, LPVOID buffer, DWORD size) {
        RefusingSource& self = *current_;
        const bool refuse = ++self.written_ == self.refuseAt_;
        if (refuse) plat::faults::Arm(plat::faults::Kind::Heap, 1, 1000000);
        const BOOL taken = self.real_.pfnWritePage(engine, buffer, size);
        const DWORD error = GetLastError();
        if (refuse) plat::faults::DisarmAll();
        SetLastError(error);
        return taken;
    }

    static inline RefusingSource* current_ = nullptr;
    korv::langmon::DirectEngineSource inner_;
    EMON_FUNCTIONS real_{}, hooked_{};
    int written_ = 0, refuseAt_ = 0;
};

class RefusedPagePrint : public print_road::PrintRoadTest {
protected:
    std::unique_ptr<korv::langmon::EngineSource> MakeEngineSource() override {
        auto source = std::make_unique<RefusingSource>();
        refusing_ = source.get();
        return source;
    }
    void SetUp() override {
        print_road::PrintRoadTest::SetUp();
        korv::langmon::SetStatusObserver([this](const std::u16string&, const korv::langmon::StatusSnapshot& s, bool) {
            std::lock_guard lock(mutex_);
            jobStatus_.emplace_back(s.jobId, s.jobStatus);
            changed_.notify_all();
        });
    }
    void TearDown() override {
        plat::faults::DisarmAll();
        korv::langmon::SetStatusObserver(nullptr);
        print_road::PrintRoadTest::TearDown();
    }

    // Six pages drawn through the printer's DC: page n carries a bar n
    // inches from the top.
    void PrintSixPages() { print_road::PrintBarPages(kPages, dpi_); }

    // A job stream sent to the spooler as it is.
    void PrintRaw(const std::vector<uint8_t>& stream) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        ASSERT_NE(h, nullptr);
        std::u16string name = u"Broken page", type = u"RAW";
        DOC_INFO_1W doc{name.data(), nullptr, type.data()};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(h, const_cast<uint8_t*>(stream.data()), DWORD(stream.size()), &written));
        ASSERT_EQ(written, stream.size());
        ASSERT_TRUE(EndDocPrinter(h));
        ClosePrinter(h);
    }

    // The newest job of the queue, as level 1 shows it.
    struct QueuedJob {
        DWORD id = 0, status = 0;
        std::u16string text;
    };
    QueuedJob NewestJob() {
        QueuedJob out;
        HANDLE h = machine_.OpenPrinter(kPrinter);
        DWORD needed = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> jobs(needed + 1);
        if (needed && EnumJobsW(h, 0, 100, 1, jobs.data(), needed, &needed, &count))
            for (DWORD i = 0; i < count; ++i) {
                const auto& job = reinterpret_cast<const JOB_INFO_1W*>(jobs.data())[i];
                if (job.JobId < out.id) continue;
                out.id = job.JobId;
                out.status = job.Status;
                out.text = job.pStatus ? job.pStatus : u"";
            }
        ClosePrinter(h);
        return out;
    }

    // Waits until the engine has reported the job aborted; no report of
    // the job may call it completed.
    void ExpectEngineAbortedNeverCompleted(DWORD job) {
        std::unique_lock lock(mutex_);
        const bool aborted = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(jobStatus_.begin(), jobStatus_.end(),
                               [&](const auto& r) { return r.first == job && (r.second & kJobAborted); });
        });
        EXPECT_TRUE(aborted) << "the engine never reported the job aborted";
        for (const auto& [id, status] : jobStatus_)
            EXPECT_FALSE(id == job && (status & kJobCompleted)) << "a report said completed";
    }

    // What reached the paper since `before`: every page but `lost`, once each.
    void ExpectPrintedAllBut(size_t before, int lost) {
        const auto printed = printer_->PrintedPages();
        korv::langmon::DocumentReport report;
        ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
        EXPECT_EQ(report.pagesRefused, 1u);
        EXPECT_EQ(printed.size() - before, size_t(report.pagesWritten)) << "pages the engine took reach the paper";
        std::vector<int> bars;
        for (size_t i = before; i < printed.size(); ++i) bars.push_back(print_road::BarOf(printed[i].OnPaper(), dpi_, kPages));
        std::vector<int> expected;
        for (int n = 1; n <= kPages; ++n)
            if (n != lost) expected.push_back(n);
        // The pages the engine took before the refusal all come first, in order.
        ASSERT_LE(bars.size(), expected.size());
        EXPECT_TRUE(std::equal(bars.begin(), bars.end(), expected.begin())) << "printed bars differ";
        EXPECT_EQ(std::count(bars.begin(), bars.end(), lost), 0) << "the refused page was printed";
        EXPECT_GE(bars.size(), size_t(lost - 1)) << "a page before the refused one is missing";
        EXPECT_TRUE(printer_->ProtocolNotes().empty()) << printer_->ProtocolNotes().front();
    }

    RefusingSource* refusing_ = nullptr;  // the fixture's engine source
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<DWORD, DWORD>> jobStatus_;  // job id, job status
    int dpi_ = 600;
};

TEST_F(RefusedPagePrint, MemoryRefusedForAPageLeavesTheJobInError) {
    for (int refused = 1; refused <= kPages; ++refused) {
        SCOPED_TRACE("memory refused for good at page " + std::to_string(refused));
        const size_t before = printer_->PrintedPages().size();
        refusing_->RefuseMemoryAt(refused);
        PrintSixPages();
        ASSERT_TRUE(plat::spooler::WaitIdle(600000));

        const QueuedJob job = NewestJob();
        EXPECT_TRUE(job.status & JOB_STATUS_ERROR) << std::hex << job.status;
        EXPECT_FALSE(job.status & JOB_STATUS_PRINTED) << std::hex << job.status;
        EXPECT_EQ(job.text, u"Not enough storage is available to process this command.");
        ExpectEngineAbortedNeverCompleted(job.id);
        ExpectPrintedAllBut(before, refused);
    }
    // Memory refused nowhere: the same document completes.
    refusing_->RefuseMemoryAt(0);
    const size_t before = printer_->PrintedPages().size();
    PrintSixPages();
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));
    EXPECT_EQ(printer_->PrintedPages().size() - before, size_t(kPages));
    const QueuedJob job = NewestJob();
    EXPECT_TRUE(job.status & JOB_STATUS_PRINTED) << std::hex << job.status;
    EXPECT_FALSE(job.status & JOB_STATUS_ERROR) << std::hex << job.status;
}

TEST_F(RefusedPagePrint, BrokenPageInTheStreamLeavesTheJobInError) {
    // The document's own stream, as the spooler kept it once printed.
    PrintSixPages();
    ASSERT_TRUE(plat::spooler::WaitIdle(600000));
    const std::vector<uint8_t> stream = NewestJobStream();
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<uint8_t>> pages;
    korv::langmon::StreamSplitter splitter({[](const uint8_t*, size_t) { return true; },
                                            [&](const uint8_t* p, size_t n) {
                                                pages.emplace_back(p, p + n);
                                                return true;
                                            },
                                            nullptr});
    ASSERT_TRUE(splitter.Feed(stream.data(), stream.size())) << splitter.Error();
    ASSERT_EQ(pages.size(), size_t(kPages));

    for (int broken = 1; broken <= kPages; ++broken) {
        SCOPED_TRACE("page " + std::to_string(broken) + " broken");
        std::vector<uint8_t> bad = stream;
        const auto& page = pages[size_t(broken - 1)];
        const auto at = std::search(bad.begin(), bad.end(), page.begin(), page.end());
        ASSERT_NE(at, bad.end());
        ASSERT_GT(page.size(), 88u);
        std::fill(at + 84, at + 88, uint8_t(0));  // the page asks for no copies
        const size_t before = printer_->PrintedPages().size();
        PrintRaw(bad);
        ASSERT_TRUE(plat::spooler::WaitIdle(600000));

        const QueuedJob job = NewestJob();
        EXPECT_TRUE(job.status & JOB_STATUS_ERROR) << std::hex << job.status;
        EXPECT_FALSE(job.status & JOB_STATUS_PRINTED) << std::hex << job.status;
        EXPECT_EQ(job.text, u"The data is invalid.");
        ExpectEngineAbortedNeverCompleted(job.id);
        ExpectPrintedAllBut(before, broken);
    }
}

}  // namespace
