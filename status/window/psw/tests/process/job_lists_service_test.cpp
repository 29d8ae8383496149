// The waiting-job list and its commands against the real spooler service
// (korv-spoolsv in a process of its own): the job-watching thread follows
// the queue through change notifications, printed jobs stay out of the
// list, the selection outlives a refresh, the commands reach the spooler
// (also from a user who may not administer the printer), and a thread that
// could not start watching is started again by the watchdog.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "../job_window.h"
#include "korv/driver_devmode.h"
#include "plat/clock.h"
#include "plat/modules.h"
#include "peer_process.h"
#include "plat/spooler.h"
#include "testsupport/test_machine.h"


namespace {

using namespace job_test;

constexpr char16_t kPrinter[] = u"Office Laser";

// Runs a program to its end with extra environment entries; its output.
std::string Peer(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = spooler_test::Spawn(program, args, env, out[1], -1);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The driver's record with the overlay on and 2 pages per sheet.
std::vector<BYTE> OverlayTwoUp() {
    std::vector<BYTE> b(DRIVER_DEVMODE_SIZE, 0);
    auto* dm = reinterpret_cast<DRIVER_DEVMODE*>(b.data());
    lstrcpynW(dm->dmPublic.dmDeviceName, kPrinter, 32);
    dm->dmPublic.dmSize = DRIVER_DEVMODE_PUBLIC_SIZE;
    dm->dmPublic.dmDriverExtra = DRIVER_DEVMODE_PRIVATE_SIZE;
    dm->dmPrivate.dwSignature = DEVMODE_PRIVATE_SIGNATURE;
    dm->dmPrivate.wPagesPerSheet = 1;
    dm->dmPrivate.bOverlay = 1;
    return b;
}

class JobListServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("psw-jobs")) << machine_.Error();
        root_ = machine_.Root();
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_FILE_PORT));
        StartService();
        ASSERT_GT(service_, 0);
        ASSERT_TRUE(plat::spooler::UsesService());
        std::u16string name = u"File Port", env = u"Windows NT x86", dll = u"FILEPORT.DLL";
        MONITOR_INFO_2W monitor{name.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
        ASSERT_EQ(plat::spooler::AddMonitorPort(u"File Port", u"FILE1:", PORT_TYPE_WRITE), DWORD(ERROR_SUCCESS));
        korv::testsupport::DriverSpec driver;
        driver.dataFile = u"ZUD1K.DLL";
        driver.monitor = name;
        ASSERT_TRUE(machine_.InstallDriver(driver)) << machine_.Error();
        ASSERT_TRUE(machine_.AddPrinter({kPrinter, driver.name, u"FILE1:"})) << machine_.Error();
        SetPrinter(OverlayTwoUp(), PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
        Pause(true);
        plat::clock::SetScale(1000.0);  // the window's wait for a first status at its end
        CreateJobWindow(kPrinter, ZUD1PMN_PATH);
    }

    void TearDown() override {
        DestroyJobWindow();
        plat::clock::SetScale(1.0);
        if (service_ > 0) {
            ::kill(service_, SIGTERM);
            ::waitpid(service_, nullptr, 0);
        }
        if (HasFailure()) {
            std::ifstream log(root_ + "/run/spoolsv.log");
            std::cerr << "spoolsv.log:\n" << log.rdbuf() << "\n";
        }
        machine_.TearDown(0);
    }

    void StartService() {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        service_ = spooler_test::Spawn(KORV_SPOOLSV, {"--ready-fd", "3"}, {}, -1, ready[1]);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        ASSERT_TRUE(::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1);
        ::close(ready[0]);
    }

    static HANDLE Admin() {
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all)) << GetLastError();
        return h;
    }

    static void SetPrinter(std::vector<BYTE> devMode, DWORD attributes) {
        HANDLE h = Admin();
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        info->pDevMode = reinterpret_cast<LPDEVMODEW>(devMode.data());
        info->Attributes |= attributes;
        ASSERT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }

    static void Pause(bool on) {
        HANDLE h = Admin();
        ASSERT_TRUE(SetPrinterW(h, 0, nullptr, on ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME));
        ClosePrinter(h);
    }

    // A job of this process (the administrator) with its pages; its id.
    static DWORD Print(const std::u16string& document, int pages) {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr));
        std::u16string name = document;
        DOC_INFO_1W doc{name.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        EXPECT_NE(job, 0u) << GetLastError();
        for (int i = 0; i < pages; ++i) {
            StartPagePrinter(h);
            DWORD written = 0;
            WritePrinter(h, const_cast<char*>("page"), 4, &written);
            EndPagePrinter(h);
        }
        EXPECT_TRUE(EndDocPrinter(h));
        ClosePrinter(h);
        return job;
    }

    static DWORD JobStatus(DWORD id) {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr));
        DWORD needed = 0, status = 0xFFFFFFFF;
        GetJobW(h, id, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (needed && GetJobW(h, id, 2, buffer.data(), needed, &needed))
            status = reinterpret_cast<JOB_INFO_2W*>(buffer.data())->Status;
        ClosePrinter(h);
        return status;
    }

    static std::vector<DWORD> ListedIds() {
        std::vector<DWORD> ids;
        if (const WaitingJobTable* t = CurrentWaitingRows())
            for (const auto& row : t->rows) ids.push_back(row.info.JobId);
        return ids;
    }

    // The window's messages until the condition holds. The guard runs on the
    // platform clock, a thousand times fast here: a minute of real time, for
    // the spooler service's notifications on a busy machine.
    static bool PumpUntil(const std::function<bool()>& condition) {
        return psw_pictures::PumpUntil(Win().main, condition, 60u * 1000u * 1000u);
    }

    // Waits until the list shows these jobs, each written whole.
    static bool Listed(const std::vector<DWORD>& ids) {
        return PumpUntil([&] {
            const WaitingJobTable* t = CurrentWaitingRows();
            if (ListedIds() != ids) return false;
            for (const auto& row : t->rows)
                if (row.info.Status & JOB_STATUS_SPOOLING) return false;
            return true;
        });
    }

    // Watching starts on the window's printer handle.
    static void Watch() {
        PRINTER_DEFAULTSW none{};
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &none));
        Psw().printer = h;
        ASSERT_TRUE(StartJobWatch());
    }

    korv::testsupport::TestMachine machine_;
    std::string root_;
    pid_t service_ = -1;
};

TEST_F(JobListServiceTest, WaitingJobsAreListedAndPrintedOnesAreNot) {
    // One job prints while the printer runs and is kept as printed.
    Pause(false);
    const DWORD printed = Print(u"Already printed", 1);
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    ASSERT_NE(JobStatus(printed) & JOB_STATUS_PRINTED, 0u);
    Pause(true);
    const DWORD first = Print(u"Quarterly report", 10);
    Watch();
    // Jobs already there are listed when watching starts.
    ASSERT_TRUE(Listed({first}));
    const DWORD second = Print(u"Minutes", 3);
    ASSERT_TRUE(Listed({first, second}));
    const auto cells = WaitingCells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0][0], u"Quarterly report");
    EXPECT_EQ(cells[0][1], u"Waiting");
    EXPECT_EQ(cells[0][2], u"Administrator");
    // Overlay on a RAW job with 2 pages per sheet: 10 pages, 3 sheets.
    EXPECT_EQ(cells[0][3], u"3");
    EXPECT_FALSE(cells[0][4].empty());
    EXPECT_EQ(cells[1][0], u"Minutes");
    EXPECT_EQ(cells[1][3], u"1");
    ASSERT_TRUE(plat::user::script::ChooseTab(Win().tab, 2));
    ASSERT_TRUE(plat::user::script::ClickItem(Win().waiting, 0));
    SavePicture("psw-window-waiting-jobs.png");
}

TEST_F(JobListServiceTest, SelectionOutlivesARefreshAndTwoJobsArePaused) {
    PswWindow& w = Win();
    Watch();
    const DWORD a = Print(u"Alpha", 1), b = Print(u"Beta", 1);
    ASSERT_TRUE(Listed({a, b}));
    ASSERT_TRUE(plat::user::script::ChooseTab(w.tab, 2));
    ASSERT_TRUE(plat::user::script::ClickItem(w.waiting, 1));
    ASSERT_EQ(WaitingSelection().size(), 1u);
    EXPECT_EQ(WaitingSelection()[0].jobId, b);

    // A new job refreshes the list: Beta stays selected, nothing else is.
    const DWORD c = Print(u"Gamma", 1);
    ASSERT_TRUE(Listed({a, b, c}));
    EXPECT_EQ(plat::user::script::SelectedItems(w.waiting), std::vector<int>{1});
    ASSERT_EQ(WaitingSelection().size(), 1u);
    EXPECT_EQ(WaitingSelection()[0].jobId, b);
    EXPECT_EQ(w.waitingSelected, 1);

    // Alpha and Beta paused from the tool bar's command.
    ASSERT_TRUE(plat::user::script::ClickItem(w.waiting, 0, 0, plat::user::script::kControl));
    ASSERT_EQ(plat::user::script::SelectedItems(w.waiting), (std::vector<int>{0, 1}));
    SendMessageW(w.main, WM_COMMAND, PSW_CMD_PAUSE, 0);
    EXPECT_TRUE(plat::user::script::SelectedItems(w.waiting).empty());
    EXPECT_EQ(plat::user::script::FocusedItem(w.waiting), 0);
    EXPECT_TRUE(WaitingSelection().empty());
    EXPECT_NE(JobStatus(a) & JOB_STATUS_PAUSED, 0u);
    EXPECT_NE(JobStatus(b) & JOB_STATUS_PAUSED, 0u);
    EXPECT_EQ(JobStatus(c) & JOB_STATUS_PAUSED, 0u);
    ASSERT_TRUE(PumpUntil([&] {
        const auto cells = WaitingCells();
        return cells.size() == 3 && cells[0][1] == u"Paused" && cells[1][1] == u"Paused" && cells[2][1] == u"Waiting";
    }));

    // Resumed again, and one deleted.
    ASSERT_TRUE(plat::user::script::ClickItem(w.waiting, 0));
    SendMessageW(w.main, WM_COMMAND, PSW_CMD_RESUME, 0);
    EXPECT_EQ(JobStatus(a) & JOB_STATUS_PAUSED, 0u);
    ASSERT_TRUE(plat::user::script::ClickItem(w.waiting, 2));
    SendMessageW(w.main, WM_COMMAND, PSW_CMD_DELETE, 0);
    ASSERT_TRUE(Listed({a, b}));
    EXPECT_EQ(w.waitingSelected, 0);
}

TEST_F(JobListServiceTest, TheOwnerDeletesHisJobWithoutAdministering) {
    const std::string job = Peer(KORV_JOB_PEER, {"print", "Office Laser", "Mine", "2"}, {"KORV_USER=User"});
    ASSERT_EQ(job.find_first_not_of("0123456789"), std::string::npos) << job;
    const DWORD id = DWORD(std::stoul(job));
    const DWORD mine = Print(u"Administrator's", 1);
    // The user may not control the administrator's job, but his own.
    EXPECT_EQ(Peer(KORV_JOB_PEER, {"pause", "Office Laser", std::to_string(mine)}, {"KORV_USER=User"}), "0");
    EXPECT_EQ(JobStatus(mine) & JOB_STATUS_PAUSED, 0u);
    EXPECT_EQ(Peer(KORV_JOB_PEER, {"delete", "Office Laser", std::to_string(id)}, {"KORV_USER=User"}), "1");
    EXPECT_EQ(JobStatus(id), 0xFFFFFFFFu);
    // A job gone meanwhile is skipped.
    EXPECT_EQ(Peer(KORV_JOB_PEER, {"delete", "Office Laser", std::to_string(id)}, {"KORV_USER=User"}), "0");
}

TEST_F(JobListServiceTest, AThreadThatCouldNotWatchIsStartedAgain) {
    PswProcess& p = Psw();
    // A printer handle that is not one: watching cannot start.
    p.printer = reinterpret_cast<HANDLE>(uintptr_t(0xBAD0));
    ASSERT_TRUE(StartJobWatch());
    ASSERT_EQ(WaitForSingleObject(p.watchThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(p.watchThread, &code));
    EXPECT_EQ(code, 1u);
    p.printer = nullptr;  // not ours to close
    // The watchdog starts a new thread on a printer opened again.
    EXPECT_TRUE(RestartJobWatch());
    ASSERT_NE(p.printer, nullptr);
    ASSERT_TRUE(GetExitCodeThread(p.watchThread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    // A running thread is left alone.
    const HANDLE running = p.watchThread;
    EXPECT_FALSE(RestartJobWatch());
    EXPECT_EQ(p.watchThread, running);
    const DWORD id = Print(u"After the restart", 1);
    ASSERT_TRUE(Listed({id}));
    // Stopped, it ends with 0.
    SetEvent(p.watch.hStopEvent);
    ASSERT_EQ(WaitForSingleObject(p.watchThread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(p.watchThread, &code));
    EXPECT_EQ(code, 0u);
}

}  // namespace
