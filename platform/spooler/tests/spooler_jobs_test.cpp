// Jobs, the print path through the monitors, and the driver's printer
// events.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "plat/clock.h"
#include "plat/modules.h"
#include "spooler_fixture.h"
#include "spooler_internal.h"

namespace korv_test {
namespace {

// A port monitor that keeps what each document sends, and a language
// monitor in front of it that passes data through and answers printer-data
// queries, as the stand-in language monitor does.
struct Recorder {
    // Guards the log, the data and the two write flags, which the print thread changes. Tests read
    // them without it only once the spooler has gone idle.
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<BYTE> data;
    DWORD maxWrite = 0xFFFFFFFF;  // the port takes at most this much per call
    MONITOR portMonitor{};         // what the language monitor was given
    bool gotPortMonitor = false;
    DWORD endDocError = 0;         // EndDocPort fails with this when set
    // A write held inside the port until released.
    std::condition_variable changed;
    // The test sets holdWrites and PmWrite sets inWrite, both under lock. changed is signalled
    // when a write enters the port and when the test lets it go.
    bool holdWrites = false, inWrite = false;
    void Log(std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
};
// The monitor functions get no context argument, so they reach the running test's recorder through
// this pointer.
Recorder* g_rec = nullptr;

// The handle is a fixed non-null value that the other Pm functions ignore; all state is in the
// recorder.
BOOL WINAPI PmOpenPort(LPWSTR, PHANDLE h) {
    g_rec->Log("pm open");
    *h = reinterpret_cast<HANDLE>(0x11);
    return TRUE;
}
BOOL WINAPI PmStartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    g_rec->Log("pm start");
    return TRUE;
}
// Takes the lock itself and leaves no entry in calls. The expected call lists therefore hold
// however many pieces the spooler sends, and Log, which takes the same non-recursive mutex, is not
// entered with the lock held.
BOOL WINAPI PmWrite(HANDLE, LPBYTE data, DWORD size, LPDWORD written) {
    std::unique_lock<std::mutex> guard(g_rec->lock);
    g_rec->inWrite = true;
    g_rec->changed.notify_all();
    // The wait gives up the lock while it sleeps, so the test can see inWrite and clear
    // holdWrites. With holdWrites false it returns at once.
    g_rec->changed.wait(guard, [] { return !g_rec->holdWrites; });
    g_rec->inWrite = false;
    *written = std::min(size, g_rec->maxWrite);
    // Keeps only what the port accepted. With maxWrite at 4099, a write of 10000 bytes records and
    // reports 4099, and the sender has to offer the other 5901 again.
    g_rec->data.insert(g_rec->data.end(), data, data + *written);
    return TRUE;
}
BOOL WINAPI PmEndDoc(HANDLE) {
    g_rec->Log("pm end");
    // The call is already logged at this point, so a failing end still shows in the call list.
    if (!g_rec->endDocError) return TRUE;
    SetLastError(g_rec->endDocError);
    return FALSE;
}
BOOL WINAPI PmClose(HANDLE) {
    g_rec->Log("pm close");
    return TRUE;
}

// The open port as the language monitor sees it: a copy of the port monitor's function table and
// the handle that monitor gave out. Its address serves as the language monitor's own handle, and
// the Lm functions pass nextPort on, not the handle they were called with.
struct LmPort {
    MONITOR next;
    HANDLE nextPort;
};
// There is a single instance, so a second open would overwrite the first; the tests open one port
// at a time through the language monitor.
LmPort g_lmPort;

// Opens the port monitor's port beneath its own. It logs before it forwards, which is why "lm
// open" comes ahead of "pm open" in the expected lists.
BOOL WINAPI LmOpenPortEx(LPWSTR port, LPWSTR printer, PHANDLE h, MONITOR* portMonitor) {
    g_rec->Log("lm open " + std::string(port, port + std::char_traits<char16_t>::length(port)));
    // Without a port monitor there is nothing to pass the data to, so the open fails.
    if (!portMonitor) return FALSE;
    // The table is copied, so later calls do not depend on how long the caller's structure lives.
    g_lmPort.next = *portMonitor;
    if (!g_lmPort.next.pfnOpenPort(port, &g_lmPort.nextPort)) return FALSE;
    *h = reinterpret_cast<HANDLE>(&g_lmPort);
    return TRUE;
}
BOOL WINAPI LmStartDoc(HANDLE h, LPWSTR printer, DWORD job, DWORD level, LPBYTE info) {
    g_rec->Log("lm start");
    auto* p = reinterpret_cast<LmPort*>(h);
    return p->next.pfnStartDocPort(p->nextPort, printer, job, level, info);
}
// Not logged, like PmWrite. A short count from the port goes back unchanged, so the resending is
// left to the caller.
BOOL WINAPI LmWrite(HANDLE h, LPBYTE data, DWORD size, LPDWORD written) {
    auto* p = reinterpret_cast<LmPort*>(h);
    return p->next.pfnWritePort(p->nextPort, data, size, written);
}
BOOL WINAPI LmEndDoc(HANDLE h) {
    g_rec->Log("lm end");
    auto* p = reinterpret_cast<LmPort*>(h);
    return p->next.pfnEndDocPort(p->nextPort);
}
BOOL WINAPI LmClose(HANDLE h) {
    g_rec->Log("lm close");
    auto* p = reinterpret_cast<LmPort*>(h);
    return p->next.pfnClosePort(p->nextPort);
}
// Answers two names under control 0, one with no data and one with 32 bytes, and refuses the rest
// with ERROR_FILE_NOT_FOUND. Sizes are in bytes, although out is a wide-character pointer.
BOOL WINAPI LmGetData(HANDLE, DWORD control, LPWSTR name, LPWSTR, DWORD, LPWSTR out, DWORD outSize,
                      LPDWORD returned) {
    std::u16string value = name ? name : u"";
    if (control == 0 && value == u"GetStatus:Office Laser") {
        *returned = 0;
        return TRUE;
    }
    if (control == 0 && value == u"EnumSources") {
        *returned = 32;
        // A buffer that is too small still gets TRUE, with the size needed and nothing copied. The
        // test expects the spooler to turn this into ERROR_MORE_DATA for its caller.
        if (outSize < 32) return TRUE;
        // Eight DWORDs make the 32 bytes reported above. The test looks for the 9 at index 3 to
        // see that the record came through.
        DWORD record[8] = {32, 4, 0, 9, 2100, 2970, 0, 0};
        std::memcpy(out, record, 32);
        return TRUE;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

// Puts the recording port monitor behind the port TEST1:, so a test can compare the bytes given to
// WritePrinter with those that reach the port. A language monitor in between is optional: a test
// registers it and names it in the driver.
class PrintPathTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        // Set before the monitor is registered, since every Pm function that logs or writes goes
        // through this pointer.
        g_rec = &rec_;
        MONITOR pm{};
        pm.pfnOpenPort = PmOpenPort;
        pm.pfnStartDocPort = PmStartDoc;
        pm.pfnWritePort = PmWrite;
        pm.pfnEndDocPort = PmEndDoc;
        pm.pfnClosePort = PmClose;
        plat::spooler::RegisterMonitor(u"Test Port Monitor", pm);
        // The port is added under the monitor's name, so the monitor has to be registered first.
        ASSERT_EQ(plat::spooler::AddMonitorPort(u"Test Port Monitor", u"TEST1:", PORT_TYPE_WRITE), DWORD(ERROR_SUCCESS));
    }
    void TearDown() override {
        // The base class goes first: until it has waited for printing and reset the spooler, a
        // monitor function may still be called and needs g_rec.
        SpoolerTest::TearDown();
        g_rec = nullptr;
    }
    // Fills in pfnOpenPortEx where the port monitor has pfnOpenPort, because a language monitor is
    // handed the port monitor to work through. The name registered here is the one a test must
    // give to AddDriver.
    static void RegisterLanguageMonitor() {
        MONITOR lm{};
        lm.pfnOpenPortEx = LmOpenPortEx;
        lm.pfnStartDocPort = LmStartDoc;
        lm.pfnWritePort = LmWrite;
        lm.pfnEndDocPort = LmEndDoc;
        lm.pfnClosePort = LmClose;
        lm.pfnGetPrinterDataFromPort = LmGetData;
        plat::spooler::RegisterMonitor(u"KORV Monitor", lm);
    }
    // Returns the new job's number, or 0 when the document could not be started.
    static DWORD StartDoc(HANDLE h, const char16_t* name = u"Report") {
        DOC_INFO_1W doc{const_cast<LPWSTR>(name), nullptr, const_cast<LPWSTR>(u"RAW")};
        return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    }
    static std::vector<BYTE> Pattern(size_t size) {
        std::vector<BYTE> data(size);
        // The first term alone repeats every 256 bytes; adding i / 251 shifts later stretches, so
        // lost or swapped blocks show up. Byte 0 is 0, while byte 4096 is 28672 + 16, which leaves
        // 16 in a byte.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
        return data;
    }
    // Asks for the size first, then fetches up to 100 jobs from the front of the queue. The
    // strings in the returned entries point into storage, so they are good only while storage
    // lives and until the next call that reuses it. A failed call gives an empty list.
    static std::vector<JOB_INFO_2W> Jobs(HANDLE h, std::vector<BYTE>& storage) {
        DWORD needed = 0, count = 0;
        EnumJobsW(h, 0, 100, 2, nullptr, 0, &needed, &count);
        // The extra byte keeps storage from being empty when no job is queued and needed is 0.
        storage.assign(needed + 1, 0);
        if (!EnumJobsW(h, 0, 100, 2, storage.data(), needed, &needed, &count)) return {};
        auto* jobs = reinterpret_cast<JOB_INFO_2W*>(storage.data());
        return std::vector<JOB_INFO_2W>(jobs, jobs + count);
    }
    std::string SpoolFolder() const { return root_ + "/drive_c/WINDOWS/system32/spool/PRINTERS"; }
    // Counts 0 when the folder does not exist: opening it sets ec, and the loop never starts.
    size_t SpoolFiles() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(SpoolFolder(), ec); !ec && it != decltype(it)(); ++it) ++n;
        return n;
    }
    Recorder rec_;
};

TEST_F(PrintPathTest, JobWrittenInOddChunksArrivesWhole) {
    AddDriver();
    HANDLE h = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(h, nullptr);
    const auto data = Pattern(300000);
    rec_.maxWrite = 4099;  // a port that takes odd amounts at a time
    DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    // One round of these sizes is 169644 bytes, so the document takes fourteen writes: the whole
    // round, six more that bring it to 239297, and a last one cut to 60703.
    const size_t chunks[] = {1, 7, 13, 4093, 65537, 2, 99991};
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i) {
        // Pages open before writes 0, 3, 6, 9 and 12 and close after 2, 5, 8 and 11. The fifth is
        // still open when the document ends, so an unclosed page must not hold the job back.
        if (i % 3 == 0) {
            ASSERT_TRUE(StartPagePrinter(h));
        }
        DWORD size = static_cast<DWORD>(std::min(chunks[i % std::size(chunks)], data.size() - done)), written = 0;
        ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data() + done), size, &written));
        ASSERT_EQ(written, size);
        done += written;
        if (i % 3 == 2) {
            ASSERT_TRUE(EndPagePrinter(h));
        }
    }
    std::vector<BYTE> storage;
    // Listed before EndDocPrinter, while the job is sure to be in the queue and still spooling.
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].JobId, job);
    EXPECT_EQ(jobs[0].Status & JOB_STATUS_SPOOLING, DWORD(JOB_STATUS_SPOOLING));
    EXPECT_EQ(jobs[0].Size, data.size());
    EXPECT_EQ(std::u16string(jobs[0].pUserName), u"Administrator");
    EXPECT_EQ(std::u16string(jobs[0].pDocument), u"Report");
    // A job of this computer carries its name, as the job lists show it.
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(computer, &length));
    ASSERT_NE(jobs[0].pMachineName, nullptr);
    EXPECT_EQ(std::u16string(jobs[0].pMachineName), u"\\\\" + std::u16string(computer));
    EXPECT_GT(jobs[0].TotalPages, 1u);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_TRUE(rec_.data == data) << "arrived " << rec_.data.size() << " of " << data.size();
    EXPECT_EQ(Jobs(h, storage).size(), 0u);  // printed jobs leave the queue
    EXPECT_EQ(SpoolFiles(), 0u);
    // One start and one end, although the port took at least 74 writes of up to 4099 bytes. There
    // is no "pm close", because the port stays open after the job.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"pm open", "pm start", "pm end"}));
    ClosePrinter(h);
}

TEST(PrinterHours, MinutesUntilTheyOpen) {
    using plat::spooler::detail::MinutesUntilHours;
    // All four values are minutes. minute is the time of day asked about, and wait is how long
    // from then until the printer opens.
    const struct {
        DWORD start, until, minute, wait;
    } cases[] = {
        {0, 0, 700, 0},            // equal: always open
        {540, 540, 100, 0},
        {540, 1020, 540, 0},       // 9:00-17:00, opens at its start
        {540, 1020, 1019, 0},
        {540, 1020, 1020, 960},    // closed at its end, opens tomorrow at 9
        {540, 1020, 100, 440},
        {1320, 360, 1320, 0},      // 22:00-6:00 runs past midnight
        {1320, 360, 0, 0},
        {1320, 360, 359, 0},
        {1320, 360, 360, 960},
        {1320, 360, 1319, 1},
        {1440 + 60, 120, 60, 0},   // stored values beyond a day count modulo a day
        {60, 120, 1439, 61},
    };
    // While closed, the wait runs to the next start, across midnight if need be. For 540 to 1020,
    // minute 100 waits 540 - 100 = 440, and minute 1020 waits the 420 left of the day plus 540,
    // which is 960. For 60 to 120, minute 1439 waits 1 + 60 = 61.
    for (const auto& c : cases)
        EXPECT_EQ(MinutesUntilHours(c.start, c.until, c.minute), c.wait)
            << c.start << "-" << c.until << " at " << c.minute;
}

TEST_F(PrintPathTest, JobOutsideThePrintersHoursWaitsForThem) {
    AddDriver();
    HANDLE h = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(h, nullptr);
    // Reads the whole level 2 record, changes the two times and writes it back, so the printer's
    // other settings stay as they were. A failed ASSERT in here leaves only the lambda; the test
    // itself runs on.
    auto setHours = [&](DWORD start, DWORD until) {
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        p2->StartTime = start;
        p2->UntilTime = until;
        ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
    };
    // Hours that open an hour from now and close an hour later: the
    // job is kept, whole, and nothing reaches the port.
    const DWORD now = DWORD(plat::clock::NowFileTime() / 600000000 % 1440);
    // A file time counts steps of 100 nanoseconds, so 600000000 of them are a minute, and the
    // remainder by 1440 is the minute of the day. The hours may cross midnight: at minute 1400
    // they open at 20 and close at 80.
    setHours((now + 60) % 1440, (now + 120) % 1440);
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    const auto data = Pattern(1000);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data()), DWORD(data.size()), &written));
    ASSERT_TRUE(EndDocPrinter(h));
    // A job that waits for its hours does not count as work in progress, so the wait ends with the
    // job still queued.
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    std::vector<BYTE> storage;
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].JobId, job);
    // The job is neither printing nor in error: being outside the hours is not a failure.
    EXPECT_EQ(jobs[0].Status & (JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_ERROR), 0u);
    EXPECT_TRUE(rec_.data.empty());
    EXPECT_TRUE(rec_.calls.empty());

    // Hours that hold the present minute let it print.
    setHours((now + 1440 - 60) % 1440, (now + 60) % 1440);
    // The change of hours alone has to set the waiting job going; the test neither resumes the
    // printer nor sends another job.
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, data);
    EXPECT_EQ(Jobs(h, storage).size(), 0u);
    ClosePrinter(h);
}

TEST_F(PrintPathTest, InjectedWriteFailureAndShortWrite) {
    AddDriver();
    // Printed jobs are kept, because the last check reads the status of the finished job.
    HANDLE h = AddPrinter(kPrinter, u"TEST1:", kDriver, PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(StartDoc(h), 0u);
    BYTE data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 99 cannot be a count for ten bytes, so the 0 below proves that the failing call stored it.
    DWORD written = 99;
    // The second argument picks the call to hit, counted from here: 1 is the very next write.
    plat::faults::Arm(plat::faults::Kind::WritePrinter, 1);
    EXPECT_FALSE(WritePrinter(h, data, 10, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
    plat::faults::Arm(plat::faults::Kind::WritePrinterShort, 1);
    ASSERT_TRUE(WritePrinter(h, data, 10, &written));
    // A short write takes half of what was offered, 5 of the 10 bytes, and still returns TRUE.
    EXPECT_EQ(written, 5u);
    // The caller sends the rest, and the job holds each byte once.
    ASSERT_TRUE(WritePrinter(h, data + written, 10 - written, &written));
    // The arguments were read while written was still 5, so bytes 5 to 9 went out; the call then
    // stored its own count, again 5.
    EXPECT_EQ(written, 5u);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, std::vector<BYTE>(data, data + 10));
    std::vector<BYTE> storage;
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 1u);
    // The whole status is compared, so any other bit left over from the injected failures would
    // show.
    EXPECT_EQ(jobs[0].Status, DWORD(JOB_STATUS_PRINTED));
    ClosePrinter(h);
}

TEST_F(PrintPathTest, JobControlPauseResumeDeleteAndOwnership) {
    AddDriver();
    HANDLE h = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(h, nullptr);
    // With the printer paused, both jobs stay queued while the test works on them.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    // The user is switched before the printer is opened and the document started, so that the job
    // belongs to "User".
    BecomeUser("User");
    HANDLE user = Open(kPrinter, PRINTER_ACCESS_USE);
    ASSERT_NE(user, nullptr);
    DWORD mine = StartDoc(user, u"Mine");
    BYTE byte = 'u';
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(user, &byte, 1, &written));
    ASSERT_TRUE(EndDocPrinter(user));
    BecomeUser("Administrator");
    DWORD theirs = StartDoc(h, u"Theirs");
    byte = 'a';
    ASSERT_TRUE(WritePrinter(h, &byte, 1, &written));
    ASSERT_TRUE(EndDocPrinter(h));

    BecomeUser("User");
    // The standard user may not touch the administrator's job. An unknown number, tried below,
    // gets a different error, which tells "not yours" from "no such job".
    EXPECT_FALSE(SetJobW(user, theirs, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetJobW(user, mine, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_FALSE(SetJobW(user, 12345, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    BecomeUser("Administrator");
    std::vector<BYTE> storage;
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].JobId, mine);
    EXPECT_EQ(jobs[0].Position, 1u);
    EXPECT_EQ(jobs[0].Status, DWORD(JOB_STATUS_PAUSED));
    EXPECT_EQ(std::u16string(jobs[0].pUserName), u"User");
    // The printer itself is paused, yet this job's status is 0: the printer's pause does not show
    // in its jobs.
    EXPECT_EQ(jobs[1].Status, 0u);

    // The printer resumes: only the job that is not paused prints.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, std::vector<BYTE>{'a'});
    // An administrator may control anyone's job.
    ASSERT_TRUE(SetJobW(h, mine, 0, nullptr, JOB_CONTROL_RESUME));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, (std::vector<BYTE>{'a', 'u'}));

    // Deleting a queued job drops it and its spool file.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD gone = StartDoc(h, u"Gone");
    // The document ends without a single write, and even an empty job has a spool file, which the
    // count below relies on.
    ASSERT_TRUE(EndDocPrinter(h));
    EXPECT_EQ(SpoolFiles(), 1u);
    ASSERT_TRUE(SetJobW(h, gone, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(Jobs(h, storage).size(), 0u);
    EXPECT_EQ(SpoolFiles(), 0u);
    // So does an aborted document.
    ASSERT_NE(StartDoc(h), 0u);
    ASSERT_TRUE(AbortPrinter(h));
    EXPECT_EQ(SpoolFiles(), 0u);
    // Aborting ends the document, so the handle has none open to write to.
    EXPECT_FALSE(WritePrinter(h, &byte, 1, &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
    ClosePrinter(user);
    ClosePrinter(h);
}

TEST_F(PrintPathTest, LanguageMonitorCarriesJobsAndAnswersUnstoredPrinterData) {
    RegisterLanguageMonitor();
    // The driver carries the language monitor's name, and that is what puts it in the path of this
    // printer's jobs.
    AddDriver(kDriver, u"KORV Monitor");
    HANDLE h = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(StartDoc(h), 0u);
    const auto data = Pattern(1000);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data()), 1000, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, data);
    // Each call passes the language monitor before the port monitor. The open comes first and only
    // once, and no close follows the job.
    EXPECT_EQ(rec_.calls,
              (std::vector<std::string>{"lm open TEST1:", "pm open", "lm start", "pm start", "lm end", "pm end"}));

    // Names without a stored value go to the language monitor.
    DWORD type = 0, needed = 99;
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"GetStatus:Office Laser"), &type, nullptr, 0, &needed),
              DWORD(ERROR_SUCCESS));
    // An answer of no bytes is a success even with no buffer, and needed is set to 0 in place of
    // the 99.
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"EnumSources"), &type, nullptr, 0, &needed),
              DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 32u);
    DWORD record[8] = {};
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"EnumSources"), &type, reinterpret_cast<LPBYTE>(record), 32,
                              &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(record[3], 9u);
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Unknown"), &type, nullptr, 0, &needed),
              DWORD(ERROR_FILE_NOT_FOUND));
    // A stored value wins over the monitor.
    BYTE stored[2] = {1, 2};
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"EnumSources"), REG_BINARY, stored, 2), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"EnumSources"), &type, nullptr, 0, &needed),
              DWORD(ERROR_MORE_DATA));
    // The size is now that of the two stored bytes; had the monitor been asked, it would be 32.
    EXPECT_EQ(needed, 2u);
    // The port stays open between jobs and closes with the printer.
    ASSERT_TRUE(DeletePrinter(h));
    // The language monitor passes the close on, so the port monitor's entry is the last one.
    EXPECT_EQ(rec_.calls.back(), "pm close");
    ClosePrinter(h);
}

TEST_F(PrintPathTest, FailedEndOfDocumentLeavesTheJobInError) {
    AddDriver();
    HANDLE h = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(h, nullptr);
    // Set before the document starts, so the print thread finds it in place when it ends the
    // document at the port.
    rec_.endDocError = ERROR_NOT_READY;  // the port could not deliver what it buffered
    ASSERT_NE(StartDoc(h), 0u);
    DWORD written = 0;
    std::vector<BYTE> data = Pattern(100);
    ASSERT_TRUE(WritePrinter(h, data.data(), 100, &written));
    // Succeeds although the port will fail: this call ends the spooling, and the failure belongs
    // to the printing and shows only in the job's status.
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    std::vector<BYTE> storage;
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 1u);
    // Both bits are masked, so the check also requires that the job is not marked as printed. Its
    // spool file stays too, so no data is lost.
    EXPECT_EQ(jobs[0].Status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTED), DWORD(JOB_STATUS_ERROR));
    EXPECT_EQ(SpoolFiles(), 1u);
    ClosePrinter(h);
}

TEST_F(PrintPathTest, PortOfADeletedPrinterClosesOnlyAfterTheWriteInsideIt) {
    AddDriver();
    HANDLE h = AddPrinter(kPrinter, u"TEST1:", kDriver, 0);
    ASSERT_NE(h, nullptr);
    {
        std::lock_guard<std::mutex> guard(rec_.lock);
        // Set before the document starts; otherwise its first write could pass through the port
        // before the hold took effect.
        rec_.holdWrites = true;
    }
    ASSERT_NE(StartDoc(h), 0u);
    DWORD written = 0;
    std::vector<BYTE> data = Pattern(300);
    ASSERT_TRUE(WritePrinter(h, data.data(), 300, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    {
        std::unique_lock<std::mutex> guard(rec_.lock);
        // Waits until the print thread is really inside PmWrite. Without this, the printer could
        // be deleted before the write began, and the test would prove nothing.
        ASSERT_TRUE(rec_.changed.wait_for(guard, std::chrono::seconds(20), [&] { return rec_.inWrite; }));
    }
    ASSERT_TRUE(DeletePrinter(h));  // the print thread is inside WritePort now
    // Copies the log under the lock, because the print thread is still running and may add to it.
    auto calls = [&] {
        std::lock_guard<std::mutex> guard(rec_.lock);
        return rec_.calls;
    };
    for (const auto& call : calls()) EXPECT_NE(call, "pm close") << "closed under a running write";
    {
        std::lock_guard<std::mutex> guard(rec_.lock);
        rec_.holdWrites = false;
        // Wakes PmWrite, which looks at holdWrites again once this block has released the lock.
        rec_.changed.notify_all();
    }
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    const auto after = calls();
    ASSERT_GE(after.size(), 2u);
    // The interrupted document is still ended at the port, and only then is the port closed.
    EXPECT_EQ(after[after.size() - 2], "pm end");
    EXPECT_EQ(after.back(), "pm close");
    // Both the deletion and the end of the job could close the port; it has to happen exactly
    // once.
    EXPECT_EQ(std::count(after.begin(), after.end(), "pm close"), 1);
    ClosePrinter(h);
}

TEST_F(PrintPathTest, NoMonitorForThePortKeepsTheJobInError) {
    AddDriver();
    // The fixture's monitor serves only TEST1:, so LPT1: has none to carry the job.
    HANDLE h = AddPrinter(kPrinter, u"LPT1:");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(StartDoc(h), 0u);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    std::vector<BYTE> storage;
    auto jobs = Jobs(h, storage);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].Status & JOB_STATUS_ERROR, DWORD(JOB_STATUS_ERROR));
    EXPECT_EQ(SpoolFiles(), 1u);  // nothing lost
    ClosePrinter(h);
}

// ---- printer events ----------------------------------------------------------------

struct EventLog {
    std::vector<std::string> events;
    // The printer's attributes as read from inside the initialise event; stays 0 if that read
    // fails.
    DWORD seenFromInside = 0;
};
// The driver's entry points have no context argument either, so the test sets this before the
// driver is used and clears it at its end.
EventLog* g_events = nullptr;

// Calls the spooler again before it returns, so a test would hang if the spooler kept a lock that
// these calls need while it runs the event.
BOOL WINAPI TestPrinterEvent(LPWSTR printer, INT event, DWORD flags, LPARAM) {
    // Logged ahead of any work, so "event 4" stands before "data still there".
    g_events->events.push_back("event " + std::to_string(event));
    if (event == PRINTER_EVENT_INITIALIZE) {
        // The driver writes its default printer data through the spooler,
        // from inside the event.
        HANDLE h = nullptr;
        // Full access is asked for because the event stores printer data.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (!OpenPrinterW(printer, &h, &defaults)) return FALSE;
        DWORD value = 0x1234;
        SetPrinterDataW(h, const_cast<LPWSTR>(u"Initialised"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4);
        BYTE buffer[1024];
        DWORD needed = 0;
        if (GetPrinterW(h, 2, buffer, sizeof buffer, &needed))
            g_events->seenFromInside = reinterpret_cast<PRINTER_INFO_2W*>(buffer)->Attributes;
        ClosePrinter(h);
    }
    if (event == PRINTER_EVENT_DELETE) {
        // The printer and its data are still there while it is deleted.
        HANDLE h = nullptr;
        if (OpenPrinterW(printer, &h, nullptr)) {
            DWORD type = 0, value = 0, needed = 0;
            // The value read here was stored by the initialise event, so the entry appears only if
            // that data has outlived the start of the deletion.
            if (GetPrinterDataW(h, const_cast<LPWSTR>(u"Initialised"), &type, reinterpret_cast<LPBYTE>(&value), 4,
                                &needed) == ERROR_SUCCESS)
                g_events->events.push_back("data still there");
            ClosePrinter(h);
        }
    }
    return TRUE;
}

// Logs the level and the printer's name, narrowed character by character, which suits the plain
// ASCII names used here.
BOOL WINAPI TestUpgrade(DWORD level, LPBYTE info) {
    auto* upgrade = reinterpret_cast<DRIVER_UPGRADE_INFO_1*>(info);
    g_events->events.push_back("upgrade level " + std::to_string(level) + " " +
                               std::string(upgrade->pPrinterName,
                                           upgrade->pPrinterName + std::char_traits<char16_t>::length(upgrade->pPrinterName)));
    return TRUE;
}

TEST_F(SpoolerTest, PrinterEventsCallBackIntoTheSpooler) {
    EventLog log;
    g_events = &log;
    std::vector<std::u16string> loaded;
    // Takes the place of loading the driver's file: it notes the path asked for and hands out the
    // two test functions. It holds loaded by reference, a local of this test.
    plat::spooler::SetDriverLoader([&](const std::u16string& file, plat::spooler::DriverEntries& out) {
        loaded.push_back(file);
        out.printerEvent = TestPrinterEvent;
        out.upgradePrinter = TestUpgrade;
        return true;
    });
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    // Adding the printer sends one event, the initialise event, numbered 3. The comparison covers
    // the whole list, so a repeated event would fail it.
    ASSERT_EQ(log.events, std::vector<std::string>{"event 3"});
    EXPECT_EQ(log.seenFromInside & PRINTER_ATTRIBUTE_LOCAL, DWORD(PRINTER_ATTRIBUTE_LOCAL));
    ASSERT_FALSE(loaded.empty());
    // This is the configuration file that AddDriver named, with the full path in the folder for
    // version 3 drivers. The events are therefore looked up in that file, not in the driver file.
    EXPECT_EQ(loaded[0], u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1UIK.DLL");
    DWORD type = 0, value = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Initialised"), &type, reinterpret_cast<LPBYTE>(&value), 4,
                              &needed),
              DWORD(ERROR_SUCCESS));
    // The value stored from inside the event can be read from outside it, so the event worked on
    // the real printer.
    EXPECT_EQ(value, 0x1234u);

    // Installing the driver again upgrades its printers.
    AddDriver();
    EXPECT_EQ(log.events.back(), "upgrade level 1 Office Laser");
    ASSERT_TRUE(DeletePrinter(h));
    // The delete event is numbered 4. It comes while the printer can still be opened, as the entry
    // after it shows.
    EXPECT_EQ(log.events[log.events.size() - 2], "event 4");
    EXPECT_EQ(log.events.back(), "data still there");
    ClosePrinter(h);
    g_events = nullptr;
}

}  // namespace
}  // namespace korv_test

// ---- acting for a client ------------------------------------------------------------

namespace korv_test {
namespace {

TEST_F(SpoolerTest, DriverCodeRevertsToTheSpoolerAndBackToTheClient) {
    AddDriver();
    HANDLE printer = AddPrinter();
    ASSERT_NE(printer, nullptr);
    // The printer was made as the administrator; the handle goes now, so every open below is a
    // fresh access check.
    ClosePrinter(printer);
    // The library has to be in the system folder before LoadLibraryW can find it by its bare name.
    ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_SPOOLSS_DLL));
    HMODULE spoolss = LoadLibraryW(u"spoolss.dll");
    ASSERT_NE(spoolss, nullptr);
    // Both functions are looked up by name at run time, as driver code that links to the library
    // would reach them.
    auto revert = reinterpret_cast<HANDLE(WINAPI*)()>(GetProcAddress(spoolss, "RevertToPrinterSelf"));
    auto impersonate = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(GetProcAddress(spoolss, "ImpersonatePrinterClient"));
    ASSERT_TRUE(revert && impersonate);

    // The spooler (this process, an administrator) serves a standard user.
    plat::spooler::detail::ClientScope client({u"User", false, {}});
    // Within the client scope the opens are judged as the standard user, who may not have full
    // access.
    EXPECT_EQ(Open(kPrinter, PRINTER_ALL_ACCESS), nullptr);
    // The token stands for the client that was set aside; handing it to ImpersonatePrinterClient
    // below brings that client back.
    HANDLE token = revert();
    ASSERT_NE(token, nullptr);
    HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
    EXPECT_NE(h, nullptr);  // as the spooler itself
    if (h) ClosePrinter(h);
    ASSERT_TRUE(impersonate(token));
    EXPECT_EQ(Open(kPrinter, PRINTER_ALL_ACCESS), nullptr);  // the client again
    EXPECT_FALSE(impersonate(token));                        // a token goes back once
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    FreeLibrary(spoolss);
}

// ---- the spool file as WritePrinter leaves it ------------------------------------

class SpoolWriteTest : public PrintPathTest {
protected:
    // The file is named after the job number, padded to five digits: job 7 gives 00007.SPL. The
    // longest 32-bit number has ten digits, which the buffer holds.
    std::string SpoolPath(DWORD job) const {
        char name[32];
        std::snprintf(name, sizeof name, "/%05u.SPL", static_cast<unsigned>(job));
        return SpoolFolder() + name;
    }
    // A missing file reads as empty, so a comparison with expected bytes fails rather than throws.
    static std::vector<BYTE> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Descriptors of this process open on the file.
    static size_t OpenOn(const std::string& path) {
        std::error_code ec;
        // The links under /proc name resolved paths, so the path is resolved the same way. The
        // weak form also accepts a file that is already gone.
        const auto target = std::filesystem::weakly_canonical(path, ec);
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != decltype(it)(); ++it) {
            std::error_code e;
            const auto link = std::filesystem::read_symlink(it->path(), e);
            // Linux adds " (deleted)" to the link of an open file that has been removed, which is
            // how a descriptor left over from a deleted job is found. Links that cannot be read
            // are skipped.
            if (!e && (link == target || link.string() == target.string() + " (deleted)")) ++n;
        }
        return n;
    }
    // A printer that holds its jobs, so that the spool files stay to be read.
    HANDLE HeldPrinter() {
        AddDriver();
        HANDLE h = AddPrinter(kPrinter, u"TEST1:");
        // Paused before any job exists, so none can begin to print.
        if (h) SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE);
        return h;
    }
};

// Whatever the sizes of the writes, the job's size counts every byte once
// WritePrinter has returned, the spool file never holds more than was
// written, and once the document has ended it holds every byte, each once
// and in order.
TEST_F(SpoolWriteTest, SpoolFileHoldsEveryByteOnceTheDocumentEnds) {
    HANDLE h = HeldPrinter();
    ASSERT_NE(h, nullptr);
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    const auto data = Pattern(600000);
    // Sizes around the pieces the file is written in, and many writes of
    // the driver's buffer in a row.
    std::vector<DWORD> sizes = {1, 0, 4096, 4096, 3, 4095, 4097, 65536, 0, 2, 8192, 77777, 65535, 65537, 131072};
    // The sizes above add up to 430039 bytes and these twenty to 81920, 511959 in all, which stays
    // within the 600000 of the pattern.
    sizes.insert(sizes.end(), 20, 4096);
    size_t done = 0;
    std::vector<BYTE> storage;
    for (DWORD size : sizes) {
        SCOPED_TRACE(testing::Message() << "after " << done << " bytes, a write of " << size);
        ASSERT_LE(done + size, data.size());
        DWORD written = 99;
        ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data() + done), size, &written));
        ASSERT_EQ(written, size);
        done += size;
        // Read in the middle of the document, when some bytes may not be in the file yet. What is
        // there has to be the front part of the data; the length check comes first so that the
        // comparison stays within the pattern.
        const auto file = Read(SpoolPath(job));
        ASSERT_LE(file.size(), done);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), data.begin()));
        auto jobs = Jobs(h, storage);
        ASSERT_EQ(jobs.size(), 1u);
        // The job's size counts all bytes accepted so far, even those the file does not hold yet.
        EXPECT_EQ(jobs[0].Size, done);
    }
    ASSERT_TRUE(EndDocPrinter(h));
    EXPECT_EQ(Read(SpoolPath(job)), std::vector<BYTE>(data.begin(), data.begin() + done));
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    EXPECT_EQ(rec_.data, std::vector<BYTE>(data.begin(), data.begin() + done));
    ClosePrinter(h);
}

// A spool file that cannot take the bytes (the disk full), whether when a
// piece is written during the document or at its end: the call that finds
// it fails, every later write fails, the document's end fails and the job
// goes with its file, nothing of it printed.
TEST_F(SpoolWriteTest, ASpoolFileThatCannotTakeTheBytesLosesTheJobAndSaysSo) {
    struct Case {
        const char* name;
        DWORD firstWrite;  // the size of the writes before the failing one
        int failingCall;   // 1-based among ten writes; 0: EndDocPrinter finds it
    };
    // Sixteen writes of 4096 fill a piece of 65536 bytes, and the seventeenth runs into the
    // failure. A write of 70000 is larger than a piece and fails at once. Ten writes of 100 never
    // fill one, so only the document's end finds out.
    const Case cases[] = {
        {"a write of the driver's buffer", 4096, 17},  // sixteen fill a piece
        {"a write larger than a piece", 70000, 1},
        {"the document's end", 100, 0},
    };
    HANDLE h = HeldPrinter();
    ASSERT_NE(h, nullptr);
    const auto data = Pattern(700000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.data.clear();
        const DWORD job = StartDoc(h);
        ASSERT_NE(job, 0u);
        // Only one failure is armed, yet every later write and the document's end must fail too:
        // the job has to remember it.
        plat::faults::Arm(plat::faults::Kind::SpoolFile, 1);
        // Goes two calls past the failing one, so 19 for the first case and 3 for the second, to
        // see that the error persists.
        const int calls = c.failingCall ? c.failingCall + 2 : 10;
        for (int call = 1; call <= calls; ++call) {
            DWORD written = 99;
            const BOOL ok = WritePrinter(h, const_cast<BYTE*>(data.data()), c.firstWrite, &written);
            if (c.failingCall && call >= c.failingCall) {
                EXPECT_FALSE(ok) << "call " << call;
                EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL)) << "call " << call;
                EXPECT_EQ(written, 0u);
            } else {
                EXPECT_TRUE(ok) << "call " << call;
            }
        }
        // The end reports the full disk in each case, even where a write has already done so.
        EXPECT_FALSE(EndDocPrinter(h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
        plat::faults::DisarmAll();
        std::vector<BYTE> storage;
        EXPECT_TRUE(Jobs(h, storage).empty());
        EXPECT_FALSE(std::filesystem::exists(SpoolPath(job)));
        // The document is over either way: the handle starts the next.
        DWORD written = 0;
        EXPECT_FALSE(WritePrinter(h, const_cast<BYTE*>(data.data()), 10, &written));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
    }
    // The queue goes on: the next document prints whole.
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data()), 5000, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    // The data was last cleared for the third case, so these 5000 bytes alone show that nothing of
    // the three lost jobs reached the port after the resume.
    EXPECT_EQ(rec_.data, std::vector<BYTE>(data.begin(), data.begin() + 5000));
    ClosePrinter(h);
}

// Two documents spooled at once, their writes interleaved: each spool file
// holds its own bytes only, and each prints whole.
TEST_F(SpoolWriteTest, TwoJobsInterleavedKeepTheirOwnBytes) {
    HANDLE a = HeldPrinter();
    ASSERT_NE(a, nullptr);
    // A second handle is needed, because each one carries a single document at a time.
    HANDLE b = Open(kPrinter, PRINTER_ACCESS_USE);
    ASSERT_NE(b, nullptr);
    const DWORD jobA = StartDoc(a, u"A");
    const DWORD jobB = StartDoc(b, u"B");
    ASSERT_NE(jobA, 0u);
    ASSERT_NE(jobB, 0u);
    ASSERT_NE(jobA, jobB);
    const auto dataA = Pattern(50000);
    std::vector<BYTE> dataB(30000);
    // A different formula from Pattern, so bytes that land in the wrong file show: this one starts
    // with 0xA5, the other with 0.
    for (size_t i = 0; i < dataB.size(); ++i) dataB[i] = static_cast<BYTE>(0xA5 ^ (i * 13));
    size_t doneA = 0, doneB = 0;
    // The first document takes thirteen rounds, the last with 782 bytes, and the second takes 31,
    // the last with 30. From the fourteenth round on the first handle writes 0 bytes, which must
    // succeed and change nothing.
    for (int round = 0; doneA < dataA.size() || doneB < dataB.size(); ++round) {
        DWORD written = 0;
        const DWORD sizeA = static_cast<DWORD>(std::min<size_t>(4096 + round, dataA.size() - doneA));
        ASSERT_TRUE(WritePrinter(a, const_cast<BYTE*>(dataA.data() + doneA), sizeA, &written));
        doneA += written;
        const DWORD sizeB = static_cast<DWORD>(std::min<size_t>(999, dataB.size() - doneB));
        ASSERT_TRUE(WritePrinter(b, dataB.data() + doneB, sizeB, &written));
        doneB += written;
    }
    ASSERT_TRUE(EndDocPrinter(a));
    ASSERT_TRUE(EndDocPrinter(b));
    EXPECT_EQ(Read(SpoolPath(jobA)), dataA);
    EXPECT_EQ(Read(SpoolPath(jobB)), dataB);
    // Once their documents have ended, neither file may be held open in this process, although
    // both jobs are still waiting to print.
    EXPECT_EQ(OpenOn(SpoolPath(jobA)), 0u);
    EXPECT_EQ(OpenOn(SpoolPath(jobB)), 0u);
    ASSERT_TRUE(SetPrinterW(a, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(plat::spooler::WaitIdle(20000));
    // The jobs print one after the other in the order they were started, so the port sees all of
    // the first and then all of the second.
    std::vector<BYTE> both = dataA;
    both.insert(both.end(), dataB.begin(), dataB.end());
    EXPECT_EQ(rec_.data, both);
    ClosePrinter(b);
    ClosePrinter(a);
}

// How a document being written can end: each leaves the job's bytes as
// written, later writes failing the stated way, and no descriptor of the
// spool file open in the writer.
TEST_F(SpoolWriteTest, DocumentEndedMidJob) {
    enum class End { EndDoc, ClosePrinter, DeleteJob, Abort };
    struct Case {
        const char* name;
        End end;
        DWORD writeError;  // of a WritePrinter after it
        bool prints;       // the job's bytes reach the port
    };
    const Case cases[] = {
        {"EndDocPrinter", End::EndDoc, ERROR_SPL_NO_STARTDOC, true},
        {"ClosePrinter", End::ClosePrinter, ERROR_INVALID_HANDLE, true},
        {"the job deleted", End::DeleteJob, ERROR_PRINT_CANCELLED, false},
        {"AbortPrinter", End::Abort, ERROR_SPL_NO_STARTDOC, false},
    };
    // HeldPrinter is not used here: each case pauses the printer for itself, because the one
    // before it has resumed it.
    AddDriver();
    HANDLE admin = AddPrinter(kPrinter, u"TEST1:");
    ASSERT_NE(admin, nullptr);
    const auto data = Pattern(10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.data.clear();
        ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
        HANDLE h = Open(kPrinter, PRINTER_ACCESS_USE);
        ASSERT_NE(h, nullptr);
        const DWORD job = StartDoc(h);
        ASSERT_NE(job, 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data()), 4096, &written));
        // The second write brings the job to 4096 + 5904 = 10000 bytes, the whole pattern.
        ASSERT_TRUE(WritePrinter(h, const_cast<BYTE*>(data.data() + 4096), 5904, &written));
        switch (c.end) {
        case End::EndDoc:
            ASSERT_TRUE(EndDocPrinter(h));
            break;
        case End::ClosePrinter:
            ASSERT_TRUE(ClosePrinter(h));
            break;
        case End::DeleteJob:
            // Deleted through the other handle, so the writer learns of it only from its next
            // write, which reports the job as cancelled.
            ASSERT_TRUE(SetJobW(admin, job, 0, nullptr, JOB_CONTROL_DELETE));
            break;
        case End::Abort:
            ASSERT_TRUE(AbortPrinter(h));
            break;
        }
        written = 99;
        EXPECT_FALSE(WritePrinter(h, const_cast<BYTE*>(data.data()), 10, &written));
        EXPECT_EQ(GetLastError(), c.writeError);
        // A closed handle is refused as such, and the test makes no claim about written in that
        // case.
        if (c.end != End::ClosePrinter) {
            EXPECT_EQ(written, 0u);
        }
        // Closing the handle lets go of what is left (a deleted job too).
        if (c.end != End::ClosePrinter) ClosePrinter(h);
        EXPECT_EQ(OpenOn(SpoolPath(job)), 0u);
        ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_RESUME));
        ASSERT_TRUE(plat::spooler::WaitIdle(20000));
        // A closed handle ends the document just as EndDocPrinter does, so both print all 10000
        // bytes; a deleted or aborted job sends none.
        EXPECT_EQ(rec_.data, c.prints ? data : std::vector<BYTE>{});
        EXPECT_EQ(SpoolFiles(), 0u);
    }
    ClosePrinter(admin);
}

// An injected failure fails the write it hits with nothing of it in the
// spool file; a short write spools the first half only. The writes around
// it go through whole.
TEST_F(SpoolWriteTest, InjectedFaultsLeaveTheSpoolFileAsTheCallerWasTold) {
    struct Case {
        const char* name;
        plat::faults::Kind kind;
        uint32_t nth;        // the faulty call among three writes of 100
        BOOL ok;             // what that call returns
        DWORD written;       // and says it wrote
    };
    const Case cases[] = {
        {"first write fails", plat::faults::Kind::WritePrinter, 1, FALSE, 0},
        {"third write fails", plat::faults::Kind::WritePrinter, 3, FALSE, 0},
        {"second write short", plat::faults::Kind::WritePrinterShort, 2, TRUE, 50},
    };
    HANDLE h = HeldPrinter();
    ASSERT_NE(h, nullptr);
    const auto data = Pattern(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD job = StartDoc(h);
        ASSERT_NE(job, 0u);
        // Counted from here, so the writes of earlier cases do not matter: 3 hits the last of the
        // three writes below.
        plat::faults::Arm(c.kind, c.nth);
        std::vector<BYTE> expect;
        for (uint32_t call = 1; call <= 3; ++call) {
            const BYTE* chunk = data.data() + (call - 1) * 100;
            DWORD written = 99;
            const BOOL ok = WritePrinter(h, const_cast<BYTE*>(chunk), 100, &written);
            if (call == c.nth) {
                EXPECT_EQ(ok, c.ok);
                EXPECT_EQ(written, c.written);
                if (!ok) {
                    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
                }
            } else {
                EXPECT_TRUE(ok);
                EXPECT_EQ(written, 100u);
            }
            // Builds the file from the counts the caller was given; a failed write adds nothing.
            // With the second write short, it is bytes 0 to 149 and 200 to 299, 250 in all, since
            // this test does not send the missing half again.
            expect.insert(expect.end(), chunk, chunk + written);
        }
        ASSERT_TRUE(EndDocPrinter(h));
        EXPECT_EQ(Read(SpoolPath(job)), expect);
        // The printer is held, so the job would otherwise stay queued into the next case.
        ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
    }
    ClosePrinter(h);
}

}  // namespace
}  // namespace korv_test
