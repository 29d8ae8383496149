// The engine's main road against the printer simulator: pages written
// through the entry table reach the printer, whose decoded images equal the
// job stream's sheets; printer conditions become status records and the
// job resumes from the right page once they clear.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "plat/faults.h"
#include "page.h"
#include "protocol.h"
#include "testsupport/stream_builder.h"

namespace {

using engine_test::EngineTest;
using korv::portmon::PortMonitor;
using korv::printersim::Printer;
using korv::testsupport::Bytes;
using korv::testsupport::Line;
using korv::testsupport::SetupSpec;
using korv::testsupport::StreamBuilder;

struct Record {
    DWORD printerStatus = 0, jobStatus = 0, total = 0, started = 0, printed = 0, jobId = 0, phase = 0;
    std::u16string document, machine;
    DWORD size = 0;
    std::u16string user, notify;
    std::vector<DWORD> sourcePapers;
    std::vector<std::u16string> sourceNames;
};

class JobTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        plat::clock::SetScale(100.0);
        current_ = this;
    }
    void TearDown() override {
        EngineTest::TearDown();
        current_ = nullptr;
    }

    static BOOL WINAPI Callback(DWORD, EMON_STATUS* s) {
        Record r;
        r.printerStatus = s->dwPrinterStatus;
        r.jobStatus = s->dwJobStatus;
        r.total = s->dwTotalPages;
        r.started = s->dwPagesStarted;
        r.printed = s->dwPagesPrinted;
        r.jobId = s->dwJobId;
        r.phase = s->dwPagePhase;
        r.document = s->pszDocument ? s->pszDocument : u"";
        r.machine = s->pszMachine ? s->pszMachine : u"";
        r.size = s->cbSize;
        r.user = s->pszUser ? s->pszUser : u"";
        r.notify = s->pszNotifyName ? s->pszNotifyName : u"";
        for (DWORD i = 0; i < s->cSources; ++i) {
            r.sourcePapers.push_back(s->pdwSourcePaper[i]);
            r.sourceNames.push_back(s->ppszSourcePaperName[i] ? s->ppszSourcePaperName[i] : u"");
        }
        {
            std::lock_guard lock(current_->mutex_);
            current_->records_.push_back(r);
        }
        // A held callback stands for a slow status window; the record it was
        // handed must not change under it meanwhile.
        if (current_->hold_ && (r.printerStatus & current_->holdOn_)) {
            current_->holding_ = true;
            while (current_->hold_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (s->dwPrinterStatus != r.printerStatus || s->dwJobStatus != r.jobStatus) current_->changedUnderUs_ = true;
            current_->holding_ = false;
        }
        return TRUE;
    }

    HANDLE Start(DWORD type = 4) {
        port_ = &AddPort(type);
        printer_ = printers_.back().get();
        HANDLE engine = nullptr;
        EXPECT_TRUE(emon_.pfnOpen(engine_test::kPort, port_->Handle(), &PortMonitor::Functions(), &engine, 7,
                                  Callback, engine_test::kPrinter));
        current_engine_ = Engine(engine);
        return engine;
    }

    // Sheet n: a diagonal and the page number in the first byte.
    static std::vector<Line> Rows(int n) {
        std::vector<Line> rows(kRows, Line(kBpl, 0));
        for (size_t y = 0; y < kRows; ++y) {
            rows[y][(y / 8) % kBpl] = BYTE(0x80 >> (y % 8));
            rows[y][0] |= BYTE(n);
        }
        return rows;
    }
    static SetupSpec Spec() {
        SetupSpec s;
        s.bytesPerLine = kBpl;
        s.lines = kRows + 3;
        s.paperWidth = kBpl * 8;
        s.paperHeight = 200;  // portrait: sent as it is
        return s;
    }
    static Bytes PageBytes(int n, int32_t paper = 9) {
        StreamBuilder b;
        b.Sheet(paper, Spec(), Rows(n));
        return b.bytes;
    }
    static std::vector<BYTE> Expected(int n) {
        std::vector<BYTE> bits;
        for (const Line& row : Rows(n)) bits.insert(bits.end(), row.begin(), row.end());
        bits.resize(bits.size() + 3 * kBpl, 0);
        return bits;
    }

    bool BeginJob(HANDLE engine, DWORD announced) {
        if (!emon_.pfnStartDoc(engine, nullptr, 42, 1, nullptr)) return false;
        StreamBuilder header;
        header.JobHeader();
        JOB_INFO_2W info{};
        info.JobId = 42;
        info.pMachineName = machine_;
        info.pDocument = document_;
        info.pUserName = user_;
        info.pNotifyName = user_;
        return emon_.pfnJobInfo(engine, announced, reinterpret_cast<LPBYTE>(&info), header.bytes.data());
    }
    bool WritePage(HANDLE engine, const Bytes& page) {
        auto* memory = static_cast<BYTE*>(
            emon_.pfnAllocPageMemory(engine, nullptr, page.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!memory) return false;
        std::memcpy(memory, page.data(), page.size());
        if (emon_.pfnWritePage(engine, memory, DWORD(page.size()))) return true;
        emon_.pfnFreePageMemory(engine, memory, 0, MEM_RELEASE);
        return false;
    }

    // Waits (real time, bounded) for a condition that the engine reaches.
    static bool Eventually(const std::function<bool()>& condition, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }
    bool Reported(const std::function<bool(const Record&)>& match) {
        return Eventually([&] {
            std::lock_guard lock(mutex_);
            for (const Record& r : records_)
                if (match(r)) return true;
            return false;
        });
    }
    bool ReportedPrinterBit(DWORD bit) {
        const bool seen = Reported([&](const Record& r) { return (r.printerStatus & bit) != 0; });
        if (!seen) ADD_FAILURE() << std::hex << "last record " << Last().printerStatus << " " << Last().jobStatus
                                 << " engine " << current_engine_->printerStatus << " " << current_engine_->jobStatus
                                 << " phase " << current_engine_->trace.dwPhase;
        return seen;
    }
    Record Last() {
        std::lock_guard lock(mutex_);
        return records_.empty() ? Record{} : records_.back();
    }
    void ExpectPrinted(const std::vector<int>& sheets) {
        const auto printed = printer_->PrintedPages();
        std::string got = "printed sheet@page:";  // the sheet number sits in the first byte
        for (const auto& pg : printed)
            got += " " + std::to_string(pg.raster.bits.empty() ? -1 : pg.raster.bits[0] & 0x7F) + "@" +
                   std::to_string(pg.jobPage);
        ASSERT_EQ(printed.size(), sheets.size()) << got;
        for (size_t i = 0; i < sheets.size(); ++i) {
            EXPECT_EQ(printed[i].raster.bits, Expected(sheets[i])) << "page " << i + 1;
            EXPECT_EQ(printed[i].jobPage, i + 1);
        }
        EXPECT_TRUE(printer_->ProtocolNotes().empty()) << printer_->ProtocolNotes().front();
    }

    // Waits until the engine has asked the printer's extended status n more times.
    void WaitStatusRounds(size_t n) {
        auto rounds = [&] {
            const auto log = printer_->CommandLog();
            return size_t(std::count(log.begin(), log.end(), PCMD_GET_EXT_STATUS));
        };
        const size_t target = rounds() + n;
        EXPECT_TRUE(Eventually([&] { return rounds() >= target; }));
    }

    static constexpr size_t kBpl = 8, kRows = 20;
    static inline JobTest* current_ = nullptr;
    char16_t machine_[16] = u"\\\\HOST";
    char16_t document_[16] = u"Report";
    char16_t user_[16] = u"ann";
    EMON_ENGINE* current_engine_ = nullptr;
    PortMonitor* port_ = nullptr;
    Printer* printer_ = nullptr;
    std::mutex mutex_;
    std::vector<Record> records_;
    std::atomic<bool> hold_{false}, holding_{false}, changedUnderUs_{false};
    std::atomic<DWORD> holdOn_{0};  // the callback holds the first record with one of these bits
};

TEST_F(JobTest, ThreePageJobPrintsWholeOnEveryPortType) {
    for (DWORD type : {4u, 1u, 2u, 3u}) {
        SCOPED_TRACE(type);
        records_.clear();
        HANDLE engine = Start(type);
        ASSERT_TRUE(BeginJob(engine, 3));
        for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
        ASSERT_TRUE(emon_.pfnEndDoc(engine));
        ExpectPrinted({1, 2, 3});
        EXPECT_TRUE(Reported([](const Record& r) {
            return (r.jobStatus & EMON_JS_COMPLETED) && r.printed == 3 && r.total == 3 && r.jobId == 42 &&
                   r.document == u"Report" && r.machine == u"\\\\HOST";
        }));
        EXPECT_EQ(Engine(engine)->job.dwQueued, 0u);
        EXPECT_TRUE(emon_.pfnClose(engine));
    }
}

// The first page is reported accepted (page phase 1, nothing started or
// printed yet) before the printer images it: through counter A, or on a
// network port through the release of the held page. The printer warms up
// meanwhile, so the page stays accepted until that record came. Imaging
// makes the phase 2 for the rest of the job.
TEST_F(JobTest, TheFirstPageIsReportedAcceptedBeforeItIsImaged) {
    for (DWORD type : {4u, 3u}) {
        SCOPED_TRACE(type);
        records_.clear();
        HANDLE engine = Start(type);
        printer_->SetWarmingUp(true);
        ASSERT_TRUE(BeginJob(engine, 2));
        for (int n = 1; n <= 2; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
        EXPECT_TRUE(Reported([](const Record& r) {
            return r.phase == 1 && r.started == 0 && r.printed == 0 && (r.jobStatus & EMON_JS_PRINTING);
        }));
        printer_->SetWarmingUp(false);
        // The document is still open, so the job is printing until its end
        // whenever the poll that sees the imaging comes.
        EXPECT_TRUE(Reported([](const Record& r) { return r.started && (r.jobStatus & EMON_JS_PRINTING); }));
        ASSERT_TRUE(emon_.pfnEndDoc(engine));
        ExpectPrinted({1, 2});
        {
            std::lock_guard lock(mutex_);
            for (const Record& r : records_) {
                if (r.started && (r.jobStatus & EMON_JS_PRINTING)) {
                    EXPECT_EQ(r.phase, 2u) << r.started << " started";
                }
            }
        }
        EXPECT_TRUE(emon_.pfnClose(engine));
    }
}

TEST_F(JobTest, FourthWriteWaitsForTheFirstPageToBeDelivered) {
    HANDLE engine = Start();
    printer_->SetPaperJam(true);  // nothing is delivered until it clears
    ASSERT_TRUE(BeginJob(engine, 4));
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
    std::atomic<bool> fourthDone{false};
    std::thread writer([&] {
        EXPECT_TRUE(WritePage(engine, PageBytes(4)));
        fourthDone = true;
    });
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_PAPER_JAM));
    EXPECT_FALSE(fourthDone);
    EXPECT_EQ(Engine(engine)->job.dwQueued, 3u);
    printer_->SetPaperJam(false);
    writer.join();
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    ExpectPrinted({1, 2, 3, 4});
}

// Conditions during a job: each is reported and the job resumes from the
// first page not delivered, with nothing lost or printed twice. Each is
// raised twice: once in the middle of the third page, between its data
// begin and its bands, and once when the first sheet comes out (the pages
// behind it anywhere between the wire and the paper path, as load decides).
TEST_F(JobTest, ConditionsDuringAJobAreReportedAndTheJobResumes) {
    struct Case {
        const char* name;
        DWORD bit;
        std::function<void(Printer&, bool)> set;
    };
    const Case cases[] = {
        {"jam", EMON_PS_PAPER_JAM, [](Printer& p, bool on) { p.SetPaperJam(on); }},
        {"cover", EMON_PS_COVER_OPEN, [](Printer& p, bool on) { p.SetCoverOpen(on); }},
        {"cartridge", EMON_PS_NO_CARTRIDGE, [](Printer& p, bool on) { p.SetCartridge(!on); }},
        {"no paper", EMON_PS_ADD_PAPER, [](Printer& p, bool on) { p.SetPaperPresent(0, !on); }},
        {"service", EMON_PS_SERVICE_ERROR, [](Printer& p, bool on) { p.SetServiceCall(on, 1u << 12); }},
        {"broken replies", EMON_PS_PRINTER_COMM_ERROR,
         [](Printer& p, bool on) {
             if (on) p.InjectReplyShape(0, {.truncateTo = -1, .lengthField = 3}, 20);  // heals by itself
         }},
    };
    for (const bool midPage : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (midPage ? " mid-page" : " after the first sheet"));
            records_.clear();
            HANDLE engine = Start();
            ASSERT_TRUE(BeginJob(engine, 4));
            if (midPage) {
                printer_->AtPacket(korv::printersim::kPageDataBegin, 3, [&] { c.set(*printer_, true); });
                for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
                ASSERT_TRUE(ReportedPrinterBit(c.bit));
                c.set(*printer_, false);
                ASSERT_TRUE(WritePage(engine, PageBytes(4)));
            } else {
                for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
                ASSERT_TRUE(Eventually([&] { return printer_->PrintedPages().size() >= 1; }));
                c.set(*printer_, true);
                // The last page goes in while the condition lasts, so that a
                // page is always waiting for it, however late this thread runs.
                ASSERT_TRUE(WritePage(engine, PageBytes(4)));
                ASSERT_TRUE(ReportedPrinterBit(c.bit));
                c.set(*printer_, false);
            }
            ASSERT_TRUE(emon_.pfnEndDoc(engine));
            ExpectPrinted({1, 2, 3, 4});
            // Records arrive on their own thread: the one after the clear may
            // still be on its way when the job ends.
            EXPECT_TRUE(Eventually([&] { return !(Last().printerStatus & c.bit); }))
                << std::hex << "still shown: " << Last().printerStatus;
            EXPECT_TRUE(Reported([](const Record& r) { return (r.jobStatus & EMON_JS_COMPLETED) && r.printed == 4; }));
            EXPECT_TRUE(emon_.pfnClose(engine));
        }
    }
}

// Another host prints through the same printer in the middle of a job: its
// job starts once each page of ours in turn is all in the printer. While it
// runs the counters show its pages; ours went on underneath and are shown
// again afterwards, more than one step on. Every page prints once and the
// job ends.
TEST_F(JobTest, AnotherHostsJobInTheMiddleOfAJobIsFollowedThrough) {
    for (DWORD type : {4u, 1u, 3u}) {
        for (uint32_t position = 1; position <= 6; ++position) {
            SCOPED_TRACE("port type " + std::to_string(type) + ", other job after page " + std::to_string(position));
            records_.clear();
            HANDLE engine = Start(type);
            ASSERT_TRUE(BeginJob(engine, 6));
            printer_->AtPacket(korv::printersim::kPageDataEnd, position, [&] {
                printer_->StartOtherHostJob({u"\\\\OTHERPC", u"bob", u"Minutes", 3});
            });
            for (int n = 1; n <= 6; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
            ASSERT_TRUE(emon_.pfnEndDoc(engine));
            ExpectPrinted({1, 2, 3, 4, 5, 6});
            EXPECT_TRUE(Reported([](const Record& r) {
                return (r.jobStatus & EMON_JS_COMPLETED) && r.printed == 6 && r.total == 6;
            }));
            EXPECT_TRUE(emon_.pfnClose(engine));
        }
    }
}

// Heap memory refused while a page is taken in, at each page of a six-page
// job. Once: the page waits for memory and goes; every page prints once and
// the job completes. For good: the page is refused once no queued page can
// give memory back; the pages before it print once and the job ends
// aborted, never completed.
TEST_F(JobTest, PageRefusedForMemoryIsRetriedOrTheJobEndsAborted) {
    struct FaultGuard {
        ~FaultGuard() { plat::faults::DisarmAll(); }
    } guard;
    for (const bool lasting : {false, true}) {
        for (int refused = 1; refused <= 6; ++refused) {
            SCOPED_TRACE(std::string(lasting ? "memory refused for good" : "memory refused once") + " at page " +
                         std::to_string(refused));
            records_.clear();
            HANDLE engine = Start();
            ASSERT_TRUE(BeginJob(engine, 6));
            std::vector<int> written;
            for (int n = 1; n <= 6; ++n) {
                const Bytes page = PageBytes(n);
                auto* memory = static_cast<BYTE*>(
                    emon_.pfnAllocPageMemory(engine, nullptr, page.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
                ASSERT_NE(memory, nullptr);
                std::memcpy(memory, page.data(), page.size());
                if (n == refused) plat::faults::Arm(plat::faults::Kind::Heap, 1, lasting ? 1000000 : 1);
                const BOOL taken = emon_.pfnWritePage(engine, memory, DWORD(page.size()));
                const DWORD error = GetLastError();
                plat::faults::DisarmAll();
                if (!taken) {
                    EXPECT_TRUE(lasting);
                    EXPECT_EQ(error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
                    emon_.pfnFreePageMemory(engine, memory, 0, MEM_RELEASE);
                    break;  // the language monitor sends nothing more of the document
                }
                written.push_back(n);
            }
            ASSERT_TRUE(emon_.pfnEndDoc(engine));
            if (!lasting) {
                ExpectPrinted({1, 2, 3, 4, 5, 6});
                EXPECT_TRUE(Reported([](const Record& r) { return (r.jobStatus & EMON_JS_COMPLETED) && r.printed == 6; }));
            } else {
                ExpectPrinted(written);
                EXPECT_TRUE(Reported([](const Record& r) { return (r.jobStatus & EMON_JS_ABORTED) != 0; }));
                std::lock_guard lock(mutex_);
                for (const Record& r : records_) EXPECT_FALSE(r.jobStatus & EMON_JS_COMPLETED);
            }
            EXPECT_TRUE(emon_.pfnClose(engine));
        }
    }
}

// A broken page at each place of a six-page job: it is refused as bad
// data, the pages around it print once, and the job ends aborted, never
// completed. The same for the only page of a one-page job.
TEST_F(JobTest, BrokenPageEndsTheJobAborted) {
    struct Case {
        int pages, broken;
    };
    std::vector<Case> cases;
    for (int broken = 1; broken <= 6; ++broken) cases.push_back({6, broken});
    cases.push_back({1, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.broken) + " of " + std::to_string(c.pages) + " broken");
        records_.clear();
        HANDLE engine = Start();
        ASSERT_TRUE(BeginJob(engine, DWORD(c.pages)));
        std::vector<int> written;
        for (int n = 1; n <= c.pages; ++n) {
            Bytes page = PageBytes(n);
            if (n == c.broken) page[84] = 0;  // no copies
            auto* memory = static_cast<BYTE*>(
                emon_.pfnAllocPageMemory(engine, nullptr, page.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            ASSERT_NE(memory, nullptr);
            std::memcpy(memory, page.data(), page.size());
            const BOOL taken = emon_.pfnWritePage(engine, memory, DWORD(page.size()));
            const DWORD error = GetLastError();
            EXPECT_EQ(taken != FALSE, n != c.broken);
            if (!taken) {
                EXPECT_EQ(error, EMON_ERR_BAD_DATA);
                emon_.pfnFreePageMemory(engine, memory, 0, MEM_RELEASE);
                continue;  // the language monitor goes on with the next page
            }
            written.push_back(n);
        }
        ASSERT_TRUE(emon_.pfnEndDoc(engine));
        ExpectPrinted(written);
        EXPECT_TRUE(Reported([](const Record& r) { return (r.jobStatus & EMON_JS_ABORTED) != 0; }));
        {
            std::lock_guard lock(mutex_);
            for (const Record& r : records_) EXPECT_FALSE(r.jobStatus & EMON_JS_COMPLETED);
        }
        EXPECT_TRUE(emon_.pfnClose(engine));
    }
}

TEST_F(JobTest, PrinterConditionsBecomeStatusBits) {
    struct Case {
        const char* name;
        DWORD bits;
        std::function<void(Printer&, bool)> set;
    };
    const Case cases[] = {
        {"jam", EMON_PS_PAPER_JAM, [](Printer& p, bool on) { p.SetPaperJam(on); }},
        {"cover", EMON_PS_COVER_OPEN, [](Printer& p, bool on) { p.SetCoverOpen(on); }},
        {"cartridge", EMON_PS_NO_CARTRIDGE, [](Printer& p, bool on) { p.SetCartridge(!on); }},
        {"no paper", EMON_PS_NO_PAPER, [](Printer& p, bool on) { p.SetPaperPresent(0, !on); }},
        {"service call", EMON_PS_SERVICE_ERROR | (1u << 8) | (1u << 10),
         [](Printer& p, bool on) { p.SetServiceCall(on, (1u << 12) | (1u << 10)); }},
        {"busy", EMON_PS_PRINTER_BUSY, [](Printer& p, bool on) { p.SetBusyForOtherHost(on); }},
    };
    HANDLE engine = Start();
    ASSERT_TRUE(Reported([](const Record& r) { return r.printerStatus == 0; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*printer_, true);
        EXPECT_TRUE(Reported([&](const Record& r) { return (r.printerStatus & c.bits) == c.bits; }));
        c.set(*printer_, false);
        EXPECT_TRUE(Eventually([&] { return Last().printerStatus == 0; }));
    }
    EXPECT_TRUE(emon_.pfnClose(engine));
}

// While the callback is busy the record it holds stays as it was, and
// what happens meanwhile comes as one record with the latest state: a jam
// that came and went while nobody could be told is never reported.
TEST_F(JobTest, RecordsCoalesceWhileTheCallbackIsBusy) {
    HANDLE engine = Start();
    ASSERT_TRUE(Reported([](const Record& r) { return r.printerStatus == 0; }));
    holdOn_ = EMON_PS_COVER_OPEN;
    hold_ = true;
    printer_->SetCoverOpen(true);
    ASSERT_TRUE(Eventually([&] { return holding_.load(); }));
    printer_->SetPaperJam(true);
    WaitStatusRounds(3);
    printer_->SetPaperJam(false);
    printer_->SetCoverOpen(false);
    printer_->SetCartridge(false);
    WaitStatusRounds(3);
    size_t heldRecords;
    {
        std::lock_guard lock(mutex_);
        heldRecords = records_.size();
    }
    hold_ = false;
    EXPECT_TRUE(Eventually([&] {
        const Record r = Last();
        return (r.printerStatus & EMON_PS_NO_CARTRIDGE) && !(r.printerStatus & EMON_PS_COVER_OPEN);
    }));
    EXPECT_FALSE(changedUnderUs_);
    std::lock_guard lock(mutex_);
    ASSERT_GT(records_.size(), heldRecords);
    EXPECT_TRUE(records_[heldRecords - 1].printerStatus & EMON_PS_COVER_OPEN);
    for (const Record& r : records_) EXPECT_FALSE(r.printerStatus & EMON_PS_PAPER_JAM) << std::hex << r.printerStatus;
    // The state that ended the wait came at once, not one record per change.
    EXPECT_LE(records_.size() - heldRecords, 2u);
    EXPECT_TRUE(emon_.pfnClose(engine));
}

// The record names the job's machine, user, document and notify name, and
// what paper each source holds.
TEST_F(JobTest, StatusRecordCarriesTheJobsStringsAndTheSourcesPapers) {
    HANDLE engine = Start();
    printer_->LoadPaper(1, {true, 13, 2550, 3300, true});  // Letter in the second source
    ASSERT_TRUE(BeginJob(engine, 1));
    ASSERT_TRUE(WritePage(engine, PageBytes(1)));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    // A change of paper alone makes no record; it comes with the job's next one.
    auto ofTheJob = [](const Record& x) {
        return x.document == u"Report" && x.sourceNames.size() >= 2 && x.sourceNames[1] == u"Letter";
    };
    ASSERT_TRUE(Reported(ofTheJob));
    Record r;
    {
        std::lock_guard lock(mutex_);
        r = *std::find_if(records_.begin(), records_.end(), ofTheJob);
    }
    EXPECT_EQ(r.size, sizeof(EMON_STATUS));
    EXPECT_EQ(r.machine, u"\\\\HOST");
    EXPECT_EQ(r.user, u"ann");
    EXPECT_EQ(r.notify, u"ann");
    EXPECT_EQ(r.jobId, 42u);
    ASSERT_GE(r.sourceNames.size(), 2u);
    EXPECT_EQ(r.sourcePapers[0], 9u);
    EXPECT_EQ(r.sourceNames[0], u"A4");
    EXPECT_EQ(r.sourcePapers[1], 1u);
    EXPECT_EQ(r.sourceNames[1], u"Letter");
    EXPECT_TRUE(emon_.pfnClose(engine));
}

TEST_F(JobTest, CancelWhileWaitingForPaperEndsTheJob) {
    HANDLE engine = Start();
    printer_->SetPaperPresent(0, false);
    ASSERT_TRUE(BeginJob(engine, 2));
    ASSERT_TRUE(WritePage(engine, PageBytes(1)));
    ASSERT_TRUE(WritePage(engine, PageBytes(2)));
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_ADD_PAPER));
    EXPECT_FALSE(Last().printerStatus & EMON_PS_NO_PAPER);  // never while printing
    ASSERT_TRUE(emon_.pfnControl(engine, EMON_CTL_CANCEL, 0));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    EXPECT_TRUE(Reported([](const Record& r) { return (r.jobStatus & EMON_JS_ABORTED) != 0; }));
    EXPECT_EQ(Engine(engine)->job.dwQueued, 0u);
    EXPECT_TRUE(printer_->PrintedPages().empty());
    // Pages written after the cancel are taken and dropped.
    EXPECT_TRUE(emon_.pfnClose(engine));
}

TEST_F(JobTest, PauseHoldsTheJobPastThePaperAndResumeFinishesIt) {
    HANDLE engine = Start();
    printer_->SetPaperPresent(0, false);
    ASSERT_TRUE(BeginJob(engine, 2));
    ASSERT_TRUE(WritePage(engine, PageBytes(1)));
    ASSERT_TRUE(WritePage(engine, PageBytes(2)));
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_ADD_PAPER));
    ASSERT_TRUE(emon_.pfnControl(engine, EMON_CTL_PAUSE, 0));
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_PAUSE));
    // Paper back while paused: the want of paper goes, the pause stays.
    printer_->SetPaperPresent(0, true);
    ASSERT_TRUE(Reported([](const Record& r) {
        return (r.printerStatus & EMON_PS_PAUSE) && !(r.printerStatus & EMON_PS_ADD_PAPER);
    }));
    EXPECT_TRUE(printer_->PrintedPages().empty());
    EXPECT_EQ(Engine(engine)->job.dwQueued, 2u);
    ASSERT_TRUE(emon_.pfnControl(engine, EMON_CTL_RESUME, 0));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    ExpectPrinted({1, 2});
    EXPECT_TRUE(Eventually([&] { return !(Last().printerStatus & EMON_PS_PAUSE); }));
    // Resume with nothing to resume changes nothing.
    EXPECT_TRUE(emon_.pfnControl(engine, EMON_CTL_RESUME, 0));
    EXPECT_FALSE(Engine(engine)->jobStatus & EMON_JS_RESUME_REQUEST);
}

TEST_F(JobTest, PaperMismatchWaitsForForce) {
    HANDLE engine = Start();
    ASSERT_TRUE(BeginJob(engine, 2));
    ASSERT_TRUE(WritePage(engine, PageBytes(1, 1)));  // Letter; A4 is loaded
    ASSERT_TRUE(WritePage(engine, PageBytes(2, 1)));
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_CHANGE_PAPER));
    EXPECT_TRUE(printer_->PrintedPages().empty());
    ASSERT_TRUE(emon_.pfnControl(engine, EMON_CTL_FORCE, 0));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    const auto printed = printer_->PrintedPages();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].setup.printerFlags & 1, 1);  // sent without the printer's own check
}

TEST_F(JobTest, JobTotalIsThePagesWritten) {
    HANDLE engine = Start();
    // Written before the job information: taken and dropped.
    ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    EXPECT_TRUE(WritePage(engine, PageBytes(9)));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    EXPECT_TRUE(printer_->PrintedPages().empty());
    // Announced 5, written 2: the job still completes.
    ASSERT_TRUE(BeginJob(engine, 5));
    ASSERT_TRUE(WritePage(engine, PageBytes(1)));
    ASSERT_TRUE(WritePage(engine, PageBytes(2)));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    ExpectPrinted({1, 2});
    // A job without pages is done at once and leaves nothing for the next.
    ASSERT_TRUE(BeginJob(engine, 0));
    ASSERT_TRUE(emon_.pfnEndDoc(engine));
    EXPECT_EQ(Engine(engine)->job.pJobHeader, nullptr);
    EXPECT_FALSE(Engine(engine)->jobStatus & EMON_JS_JOB_REQUESTED);
}

// The total the records carry once the document ends: an over-announced
// job that ends normally is as long as what was written (so it completes);
// one cancelled before its end keeps the announced length, even when only
// a few of its pages reached the engine.
TEST_F(JobTest, JobTotalAtTheEndOfTheDocument) {
    struct Case {
        const char* name;
        DWORD announced;
        int written;
        bool cancel;
        DWORD total;
        // The total when the engine ends the cancelled job before the
        // document's end reaches it: a job of unknown length still has none.
        DWORD totalIfEndedFirst;
        DWORD ending;  // the job-status bit of the job's last record
    };
    const Case cases[] = {
        {"over-announced, ended", 10, 3, false, 3, 3, EMON_JS_COMPLETED},
        {"over-announced, cancelled", 10, 3, true, 10, 10, EMON_JS_ABORTED},
        {"unknown length, cancelled", 0, 2, true, 2, 0, EMON_JS_ABORTED},
        {"exact, cancelled", 2, 2, true, 2, 2, EMON_JS_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records_.clear();
        HANDLE engine = Start();
        // No paper: nothing is delivered until the test lets it.
        printer_->SetPaperPresent(0, false);
        ASSERT_TRUE(BeginJob(engine, c.announced));
        for (int n = 1; n <= c.written; ++n) ASSERT_TRUE(WritePage(engine, PageBytes(n)));
        ASSERT_TRUE(ReportedPrinterBit(EMON_PS_ADD_PAPER));
        if (c.cancel) {
            ASSERT_TRUE(emon_.pfnControl(engine, EMON_CTL_CANCEL, 0));
        } else {
            printer_->SetPaperPresent(0, true);
        }
        ASSERT_TRUE(emon_.pfnEndDoc(engine));
        ASSERT_TRUE(Reported([&](const Record& r) { return (r.jobStatus & c.ending) != 0; }));
        {
            std::lock_guard lock(mutex_);
            for (const Record& r : records_)
                if (r.jobStatus & (EMON_JS_ABORTED | EMON_JS_COMPLETED)) {
                    EXPECT_TRUE(r.total == c.total || r.total == c.totalIfEndedFirst) << r.total;
                    EXPECT_LE(r.printed, r.total);
                }
        }
        EXPECT_EQ(printer_->PrintedPages().size(), c.cancel ? 0u : size_t(c.written));
        EXPECT_TRUE(emon_.pfnClose(engine));
    }
}

TEST_F(JobTest, CleaningIsRefusedWithTheCoverOpen) {
    HANDLE engine = Start();
    printer_->SetCoverOpen(true);
    ASSERT_TRUE(ReportedPrinterBit(EMON_PS_COVER_OPEN));
    EXPECT_TRUE(emon_.pfnControl(engine, EMON_CTL_CLEANING, 0));
    EXPECT_FALSE(Engine(engine)->jobStatus & EMON_JS_CLEANING_REQUEST);
    printer_->SetCoverOpen(false);
    ASSERT_TRUE(Eventually([&] { return !(Last().printerStatus & EMON_PS_COVER_OPEN); }));
    EXPECT_TRUE(emon_.pfnControl(engine, EMON_CTL_CLEANING, 0));
    EXPECT_TRUE(Eventually([&] { return printer_->State().cleanings == 1; }));
    EXPECT_TRUE(ReportedPrinterBit(EMON_PS_CLEANING));
}

TEST_F(JobTest, SourcesRecordComesFromThePaperInformation) {
    HANDLE engine = Start();
    ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    BYTE out[32] = {};
    DWORD count = 0;
    ASSERT_TRUE(emon_.pfnGetData(engine, 0, u"EnumSources", nullptr, 0, reinterpret_cast<LPWSTR>(out), sizeof out,
                                 &count));
    const BYTE golden[32] = {32, 0, 0, 0, 4, 0, 0, 0, 0x70, 0, 0, 0, 9, 0, 0, 0,
                             0xB0, 0x09, 0, 0, 0xB4, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(0, std::memcmp(out, golden, 32));
}

}  // namespace
