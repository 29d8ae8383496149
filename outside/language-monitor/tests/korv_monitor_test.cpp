// "KORV Monitor" in the spooler's print path, against a recording engine
// table: call order, the job's information, refused pages, "GetStatus",
// and the control thread's cancellations.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "langmon/stream_splitter.h"
#include "monitor_fixture.h"

using namespace langmon_test;
using korv::testsupport::Bytes;

namespace {

// One engine that records its calls. WritePage can be made to refuse a
// page or to hold the caller until the job is cancelled.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::vector<Bytes> pages;
    std::u16string docName, jobDocument, openPrinter, openPort;
    DWORD jobId = 0, announced = 0xFFFF, headerOp = 0;
    int refusePage = -1;  // 0-based
    bool holdPages = false;
    bool cancelled = false;
    int writes = 0;
    std::vector<void*> live;  // page buffers handed out and not freed or taken

    void Log(std::string s) {
        std::lock_guard lock(m);
        calls.push_back(std::move(s));
        cv.notify_all();
    }
    bool WaitFor(const std::string& call) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }
};
Recorder* g_rec = nullptr;
HANDLE const kEngine = reinterpret_cast<HANDLE>(0xE1);

EMON_FUNCTIONS FakeTable() {
    EMON_FUNCTIONS f{};
    f.dwSize = sizeof f;
    f.pfnClose = [](HANDLE) -> BOOL {
        // As the engine does: callers waiting inside it return.
        std::lock_guard lock(g_rec->m);
        g_rec->calls.push_back("close");
        g_rec->cancelled = true;
        g_rec->cv.notify_all();
        return TRUE;
    };
    f.pfnStartDoc = [](HANDLE e, LPCWSTR, DWORD job, DWORD level, LPBYTE info) -> BOOL {
        EXPECT_EQ(e, kEngine);
        EXPECT_EQ(level, 1u);
        g_rec->jobId = job;
        if (info) g_rec->docName = reinterpret_cast<DOC_INFO_1W*>(info)->pDocName;
        g_rec->Log("startdoc");
        return TRUE;
    };
    f.pfnJobInfo = [](HANDLE, DWORD pages, LPBYTE jobInfo, LPBYTE header) -> BOOL {
        g_rec->announced = pages;
        if (jobInfo) g_rec->jobDocument = reinterpret_cast<JOB_INFO_2W*>(jobInfo)->pDocument;
        if (header) g_rec->headerOp = header[0] | header[1] << 8;
        g_rec->Log("jobinfo");
        return TRUE;
    };
    f.pfnAllocPageMemory = [](HANDLE, LPVOID, SIZE_T size, DWORD, DWORD) -> LPVOID {
        void* p = ::operator new(size);
        std::lock_guard lock(g_rec->m);
        g_rec->live.push_back(p);
        return p;
    };
    f.pfnFreePageMemory = [](HANDLE, LPVOID p, SIZE_T, DWORD) -> BOOL {
        g_rec->Log("free");
        std::lock_guard lock(g_rec->m);
        std::erase(g_rec->live, p);
        ::operator delete(p);
        return TRUE;
    };
    f.pfnWritePage = [](HANDLE, LPVOID page, DWORD size) -> BOOL {
        std::unique_lock lock(g_rec->m);
        const int n = g_rec->writes++;
        g_rec->calls.push_back("write");
        g_rec->cv.notify_all();
        if (n == g_rec->refusePage) {
            SetLastError(EMON_ERR_BAD_DATA);
            return FALSE;
        }
        if (g_rec->holdPages) g_rec->cv.wait(lock, [] { return g_rec->cancelled; });
        // Taken: the buffer is the engine's now.
        g_rec->pages.emplace_back(static_cast<uint8_t*>(page), static_cast<uint8_t*>(page) + size);
        std::erase(g_rec->live, page);
        ::operator delete(page);
        return TRUE;
    };
    f.pfnEndDoc = [](HANDLE) -> BOOL {
        g_rec->Log("enddoc");
        return TRUE;
    };
    f.pfnControl = [](HANDLE, DWORD code, DWORD) -> BOOL {
        if (code == EMON_CTL_CANCEL) {
            std::lock_guard lock(g_rec->m);
            g_rec->cancelled = true;
            g_rec->calls.push_back("cancel");
            g_rec->cv.notify_all();
        }
        return TRUE;
    };
    f.pfnGetData = [](HANDLE, DWORD id, LPCWSTR name, LPWSTR, DWORD, LPWSTR out, DWORD outSize,
                      LPDWORD returned) -> BOOL {
        if (id != 0 || std::u16string(name) != u"EnumSources") {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        *returned = 8;
        if (outSize >= 8) std::memcpy(out, "SOURCES!", 8);
        return TRUE;
    };
    f.pfnSetPrinterName = [](HANDLE, LPCWSTR) -> BOOL { return TRUE; };
    return f;
}

class FakeSource : public korv::langmon::EngineSource {
public:
    EMON_FUNCTIONS table = FakeTable();
    korv::langmon::StatusSink sink;

    bool OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE, const MONITOR& portTable,
                     korv::langmon::EngineNode& node) override {
        EXPECT_NE(portTable.pfnWritePort, nullptr);
        g_rec->openPrinter = printer;
        g_rec->openPort = port;
        g_rec->Log("open");
        node.engine = kEngine;
        node.functions = &table;
        return true;
    }
    void ClosePort(const std::u16string&) override { table.pfnClose(kEngine); }
    void SetStatusSink(korv::langmon::StatusSink s) override { sink = std::move(s); }
};

class KorvMonitorTest : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        g_rec = &rec_;
        korv::langmon::SetEngineSource(&source_);
    }
    void TearDown() override {
        {
            std::lock_guard lock(rec_.m);
            rec_.cancelled = true;  // let a held writer go
            rec_.cv.notify_all();
        }
        MonitorTest::TearDown();
        EXPECT_TRUE(rec_.live.empty()) << "page buffers leaked";
        g_rec = nullptr;
    }
    // The stream's pages as the monitor should cut them.
    static std::vector<Bytes> PagesOf(const Bytes& stream) {
        std::vector<Bytes> pages;
        korv::langmon::StreamSplitter splitter({[](const uint8_t*, size_t) { return true; },
                                                [&](const uint8_t* p, size_t n) {
                                                    pages.emplace_back(p, p + n);
                                                    return true;
                                                },
                                                nullptr});
        splitter.Feed(stream.data(), stream.size());
        return pages;
    }
    Recorder rec_;
    FakeSource source_;
};

TEST_F(KorvMonitorTest, JobReachesTheEngineInOrderWithItsInformation) {
    HANDLE h = Install();
    const Bytes stream = SmallJob(3);
    const DWORD job = Print(h, stream, 3);
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(JobStatus(h, job), std::nullopt) << "the job should have printed and left the queue";
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"open", "startdoc", "jobinfo", "write", "write", "write",
                                                   "enddoc"}));
    EXPECT_EQ(rec_.openPrinter, kPrinter);
    EXPECT_EQ(rec_.openPort, kPort);
    EXPECT_EQ(rec_.jobId, job);
    EXPECT_EQ(rec_.docName, u"Road test");
    EXPECT_EQ(rec_.jobDocument, u"Road test");
    EXPECT_EQ(rec_.announced, 3u);  // the spooler's page count
    EXPECT_EQ(rec_.headerOp, 1u);
    EXPECT_EQ(rec_.pages, PagesOf(stream));

    korv::langmon::DocumentReport report;
    ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
    EXPECT_TRUE(report.ended);
    EXPECT_EQ(report.jobId, job);
    EXPECT_EQ(report.pagesWritten, 3u);
    EXPECT_EQ(report.pagesRefused, 0u);

    // The port stays open between jobs and closes (with the engine) when
    // the printer goes.
    ASSERT_TRUE(DeletePrinter(h));
    EXPECT_EQ(rec_.calls.back(), "close");
    ClosePrinter(h);
}

// A refused page is freed by the monitor and the job ends in error rather
// than looking printed; a malformed stream does the same.
TEST_F(KorvMonitorTest, RefusedPageOrMalformedStreamLeavesTheJobInError) {
    HANDLE h = Install();
    rec_.refusePage = 1;
    DWORD job = Print(h, SmallJob(3), 3, 1 << 20);
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    auto status = JobStatus(h, job);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status & JOB_STATUS_ERROR);
    korv::langmon::DocumentReport report;
    ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
    EXPECT_EQ(report.pagesRefused, 1u);
    EXPECT_EQ(report.refusalError, EMON_ERR_BAD_DATA);
    EXPECT_TRUE(report.ended) << "the engine's document is ended all the same";
    EXPECT_EQ(rec_.calls.back(), "enddoc");
    EXPECT_NE(std::find(rec_.calls.begin(), rec_.calls.end(), "free"), rec_.calls.end());

    Bytes broken = SmallJob(1);
    broken[2] = 3;  // the job header's length below its record header
    job = Print(h, broken, 1);
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    status = JobStatus(h, job);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status & JOB_STATUS_ERROR);
    ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
    EXPECT_FALSE(report.streamError.empty());
    ClosePrinter(h);
}

TEST_F(KorvMonitorTest, GetStatusIsAnsweredWithAReportOthersGoToTheEngine) {
    HANDLE h = Install();
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<DWORD, bool>> seen;  // printer status, answer
    korv::langmon::SetStatusObserver([&](const std::u16string& printer, const korv::langmon::StatusSnapshot& s,
                                         bool answer) {
        EXPECT_EQ(printer, kPrinter);
        std::lock_guard lock(m);
        seen.emplace_back(s.printerStatus, answer);
        cv.notify_all();
    });
    // Waits for an answer carrying the printer status.
    auto waitAnswer = [&](DWORD printerStatus) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(seen.begin(), seen.end(), std::make_pair(printerStatus, true)) != seen.end();
        });
    };
    DWORD type = 0, needed = 99;
    // Before the engine reported, the request is taken; the engine's next
    // report (or the one it makes meanwhile) answers it.
    std::u16string name = std::u16string(u"GetStatus:") + kPrinter;
    ASSERT_EQ(GetPrinterDataW(h, name.data(), &type, nullptr, 0, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(needed, 0u);
    ASSERT_TRUE(source_.sink) << "the monitor gave the source no status sink";
    EMON_STATUS status{};
    status.cbSize = sizeof status;
    status.dwPrinterStatus = 0x40;
    source_.sink(kPrinter, status);
    ASSERT_TRUE(waitAnswer(0x40));
    // Once there is a report, a request is answered with the latest one.
    status.dwPrinterStatus = 0x80;
    source_.sink(kPrinter, status);
    name = std::u16string(u"getstatus:") + u"VELTO QMT-A20";
    ASSERT_EQ(GetPrinterDataW(h, name.data(), &type, nullptr, 0, &needed), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(waitAnswer(0x80));
    korv::langmon::StatusSnapshot last;
    ASSERT_TRUE(korv::langmon::LastStatus(u"velto qmt-a20", last));
    EXPECT_EQ(last.printerStatus, 0x80u);
    // Another printer's name is not ours to answer.
    name = u"GetStatus:Some Other Printer";
    EXPECT_EQ(GetPrinterDataW(h, name.data(), &type, nullptr, 0, &needed), DWORD(ERROR_INVALID_PRINTER_NAME));
    // Other names are the engine's.
    BYTE out[8] = {};
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"EnumSources"), &type, out, 8, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::memcmp(out, "SOURCES!", 8), 0);
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Nothing"), &type, out, 8, &needed),
              DWORD(ERROR_FILE_NOT_FOUND));
    ClosePrinter(h);
}

// The spooler's thread is blocked in the engine (its queue is full) when
// the job is deleted: the control thread cancels the engine's job.
TEST_F(KorvMonitorTest, DeletingTheSpoolerJobCancelsTheEnginesJob) {
    HANDLE h = Install();
    rec_.holdPages = true;
    const DWORD job = Print(h, SmallJob(2), 2);
    ASSERT_TRUE(rec_.WaitFor("write"));
    ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
    ASSERT_TRUE(rec_.WaitFor("cancel"));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(JobStatus(h, job), std::nullopt);
    korv::langmon::DocumentReport report;
    ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(rec_.calls.back(), "enddoc");
    ClosePrinter(h);
}

// The status side cancels through the monitor's callback: the spooler's
// job is deleted, and with it the engine's.
TEST_F(KorvMonitorTest, CancelCallbackDeletesTheSpoolerJob) {
    HANDLE h = Install();
    rec_.holdPages = true;
    const DWORD job = Print(h, SmallJob(2), 2);
    ASSERT_TRUE(rec_.WaitFor("write"));
    EXPECT_FALSE(korv::langmon::Callbacks().pfnCancelJob(job + 100));
    EXPECT_TRUE(korv::langmon::Callbacks().pfnCancelJob(job));
    ASSERT_TRUE(rec_.WaitFor("cancel"));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(JobStatus(h, job), std::nullopt);
    ClosePrinter(h);
}

// The printer goes while the spooler's thread waits inside the engine: the
// port closes the engine, the waiting call comes back, nothing is used
// after it was freed.
TEST_F(KorvMonitorTest, PrinterDeletedWhileAPageWaitsInTheEngine) {
    HANDLE h = Install();
    rec_.holdPages = true;
    Print(h, SmallJob(2), 2);
    ASSERT_TRUE(rec_.WaitFor("write"));
    ASSERT_TRUE(DeletePrinter(h));
    ASSERT_TRUE(rec_.WaitFor("close"));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    ClosePrinter(h);
}

}  // namespace
