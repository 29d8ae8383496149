// The status road end to end: a spooler service runs the language monitor,
// the real status manager, the engine and a simulated printer behind the
// port monitor stand-in; this process is the printer's status window in the
// spooler's session (as on XP), bound to the installed ZUD1PMN.DLL and
// ZUDSMK.DLL, and prints multi-page jobs through the spooler. The printer
// is changed through the simulator's named events: paper out and in, a jam
// at a definite page, the jam cleared.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "plat/user.h"
#include "psw.h"
#include "pump_until.h"
#include "testsupport/stream_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char16_t kDriver[] = u"Velto QMT-A20";
constexpr char16_t kPrinter[] = u"Road Laser";
constexpr char16_t kPort[] = u"USB001";
constexpr char16_t kFolder[] = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";

std::string PictureDir() {
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// What the window showed after each status message: the display code and
// whether the window was shown.
struct Seen {
    DWORD code;
    bool visible;
    int autoHide;
};
std::vector<Seen> g_seen;
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if (msg == WM_COPYDATA && IsWindow(hwnd)) {
        const Seen now{Win().display.dwCode, IsWindowVisible(hwnd) != FALSE, Win().autoHide};
        if (g_seen.empty() || g_seen.back().code != now.code || g_seen.back().visible != now.visible)
            g_seen.push_back(now);
    }
    return r;
}

// The codes seen, in order, contain `wanted` in this order.
bool SawInOrder(const std::vector<DWORD>& wanted) {
    size_t at = 0;
    for (const Seen& s : g_seen)
        if (at < wanted.size() && s.code == wanted[at]) ++at;
    return at == wanted.size();
}

std::string Trace() {
    std::string out;
    for (const Seen& s : g_seen)
        out += std::to_string(s.code) + (s.visible ? "+" : "-") + std::to_string(s.autoHide) + " ";
    return out;
}

void Fire(const char16_t* event) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, (u"Global\\KorvSim." + std::u16string(event)).c_str());
    ASSERT_NE(e, nullptr) << "simulator event";
    SetEvent(e);
    CloseHandle(e);
}

class StatusRoadProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-road-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        ::setenv("KORV_BROKER", KORV_BROKER_PROGRAM, 1);
        ::setenv("KORV_USER", "Administrator", 1);
        ::unsetenv("KORV_SESSION");
        ::setenv("KORV_TIME_SCALE", "10", 1);
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        plat::machine::Reload();
        plat::spooler::ResetForTests();
        // The status window's libraries come from the system folder here:
        // this process is not in the driver folder.
        for (const char* file : {ZUDMONK_PATH, ZUDSMK_PATH, KORVSIMP_PATH, ZUD1PMN_PATH})
            ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(file)) << file;
        const auto drivers = plat::machine::MapPath(kFolder);
        ASSERT_TRUE(drivers);
        fs::create_directories(*drivers);
        // No ZUDPSWK.EXE there: the status manager starts no windows of its own.
        for (auto [from, to] : {std::pair{ZUD1EMN_PATH, "ZUD1EMN.DLL"}, std::pair{ZUDSMK_PATH, "ZUDSMK.DLL"},
                                std::pair{ZUD1PMN_PATH, "ZUD1PMN.DLL"}})
            fs::copy_file(from, *drivers + "/" + to, fs::copy_options::overwrite_existing);
        for (auto [name, dll] : {std::pair{u"KORV Monitor", u"ZUDMONK.DLL"}, std::pair{u"KORV Sim Port", u"KORVSIMP.DLL"}}) {
            std::u16string monitor = name, env = u"Windows NT x86", file = dll;
            MONITOR_INFO_2W info{monitor.data(), env.data(), file.data()};
            ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        }
        ASSERT_EQ(plat::spooler::AddMonitorPort(u"KORV Sim Port", kPort, PORT_TYPE_WRITE | PORT_TYPE_READ),
                  DWORD(ERROR_SUCCESS));
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(kDriver);
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pConfigFile = const_cast<LPWSTR>(u"NOUI.DLL");
        driver.pMonitorName = const_cast<LPWSTR>(u"KORV Monitor");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(kPrinter);
        info.pPortName = const_cast<LPWSTR>(kPort);
        info.pDriverName = const_cast<LPWSTR>(kDriver);
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        info.pDatatype = const_cast<LPWSTR>(u"RAW");
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(added, nullptr) << GetLastError();
        ClosePrinter(added);
        StartService();
        if (HasFatalFailure()) return;
        // A status request opens the port: the monitor loads the status manager.
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) << GetLastError();
        std::u16string value = u"GetStatus:" + std::u16string(kPrinter);
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
        ClosePrinter(h);
        for (int i = 0; i < 20000 && !StatusManagerWindow(); ++i) Sleep(10);
        ASSERT_NE(StatusManagerWindow(), nullptr);
        OpenWindow();
    }

    void TearDown() override {
        PswWindow& w = Win();
        PswProcess& p = Psw();
        if (w.main && IsWindow(w.main)) DestroyWindow(w.main);
        if (p.watchThread) {
            SetEvent(p.watch.hStopEvent);
            WaitForSingleObject(p.watchThread, INFINITE);
            CloseHandle(p.watchThread);
            CloseHandle(p.watch.hStopEvent);
        }
        if (p.printer) ClosePrinter(p.printer);
        p.watchThread = nullptr;
        p.watch = JOB_WATCH_PARAMS{};
        p.printer = nullptr;
        p.client = nullptr;
        Win() = PswWindow{};
        g_seen.clear();
        if (service_ > 0) {
            ::kill(service_, SIGTERM);
            ::waitpid(service_, nullptr, 0);
        }
        if (HasFailure()) {
            std::ifstream log(root_ + "/run/spoolsv.log");
            std::cerr << "spoolsv.log:\n" << log.rdbuf() << "\n";
        }
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        ::unsetenv("KORV_MACHINE");
        ::unsetenv("KORV_USER");
        ::unsetenv("KORV_TIME_SCALE");
        plat::machine::Reload();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void StartService() {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        std::string program = KORV_SPOOLSV, root = root_, fd = "--ready-fd", three = "3";
        char* argv[] = {program.data(), root.data(), fd.data(), three.data(), nullptr};
        ASSERT_EQ(posix_spawn(&service_, KORV_SPOOLSV, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        ASSERT_TRUE(::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1);
        ::close(ready[0]);
        ASSERT_TRUE(plat::spooler::UsesService());
    }

    // The printer's window as the per-printer process opens it: the bound
    // libraries, the window, the status client and the first status.
    void OpenWindow() {
        PswProcess& p = Psw();
        Win() = PswWindow{};
        lstrcpynW(p.printerName, kPrinter, int(PSW_PRINTER_CCH));
        lstrcpynW(p.portName, kPort, int(PSW_PORT_CCH));
        InitCommonControls();
        ASSERT_TRUE(BindLibraries(GetModuleHandleW(nullptr)));
        ASSERT_NE(CreatePswWindow(GetModuleHandleW(nullptr)), nullptr);
        PswWindow& w = Win();
        g_windowProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w.main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
        UpdateJobControls(true, true);
        ASSERT_TRUE(p.fn.OpenPrinter(w.main, p.printerName, p.portName, &p.client));
        if (w.record.empty() && p.fn.GetPrinterStatus(p.client, TRUE) == 0) ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
        p.fn.JobRequest(p.client, SM_REQ_REGISTER_SESSION, 0);
        ASSERT_TRUE(PumpUntil([&] { return !w.record.empty(); })) << "no first status";
    }

    // Runs the window's messages until the condition holds; false when a
    // long platform-clock guard came first.
    static bool PumpUntil(const std::function<bool()>& condition) {
        return psw_pictures::PumpUntil(Win().main, condition, 300000);
    }

    // A job of `sheets` small A4 pages through the spooler, one spooler page each.
    static void Print(const std::u16string& document, size_t sheets) {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) << GetLastError();
        std::u16string name = document, type = u"RAW";
        DOC_INFO_1W doc{name.data(), nullptr, type.data()};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
        korv::testsupport::SetupSpec spec;
        spec.resolution = 0x11;
        spec.bytesPerLine = 64;
        spec.lines = 403;
        spec.paperWidth = 512;
        spec.paperHeight = 400;
        std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
        for (size_t y = 0; y < rows.size(); ++y) rows[y][y % spec.bytesPerLine] = 0x81;
        for (size_t sheet = 0; sheet < sheets; ++sheet) {
            korv::testsupport::StreamBuilder b;
            if (sheet == 0) b.JobHeader();
            b.Sheet(9, spec, rows);
            if (sheet + 1 == sheets) b.JobEnd();
            ASSERT_TRUE(StartPagePrinter(h));
            DWORD written = 0;
            ASSERT_TRUE(WritePrinter(h, b.bytes.data(), DWORD(b.bytes.size()), &written));
            EXPECT_EQ(written, DWORD(b.bytes.size()));
            EndPagePrinter(h);
        }
        ASSERT_TRUE(EndDocPrinter(h));
        ClosePrinter(h);
    }

    static void Save(const std::string& name) {
        if (PictureDir().empty()) return;
        EXPECT_TRUE(plat::user::SavePicture(Win().main, PictureDir() + "/" + name)) << name;
    }

    std::string root_;
    pid_t service_ = -1;
};

TEST_F(StatusRoadProcessTest, JobsThroughPaperOutJamPauseAndCompletionThenAJamPopsAHiddenWindowThenARename) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    ASSERT_EQ(w.display.dwCode, 300u) << Trace();
    EXPECT_FALSE(IsWindowVisible(w.main));
    const auto record = [&] { return reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()); };

    // Job 1 ("Showing" 0), six pages, the tray empty: the job waits for paper.
    Fire(u"PaperOut");
    Print(u"Road report", 6);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 408 && IsWindowVisible(w.main); })) << Trace();
    EXPECT_EQ(std::u16string(w.road.document), u"Road report");
    EXPECT_EQ(w.road.totalPages, 6u);
    Save("psw-road-add-paper.png");

    // Paper added: the job goes on by itself, until the next page jams.
    Fire(u"JamAtNextPage");
    Fire(u"PaperIn");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    Save("psw-road-paper-jam.png");

    // The user pauses while the jam lasts; once it is cleared, the job stays paused.
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_PAUSE, 0));
    ASSERT_TRUE(PumpUntil([&] { return record()->dwPrinterStatus & PSW_PS_PAUSE; })) << Trace();
    EXPECT_EQ(w.display.dwCode, 402u);
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 202; })) << Trace();
    EXPECT_FALSE(w.timer[PSW_TIMER_3] || w.timer[PSW_TIMER_4]);
    Save("psw-road-paused.png");

    // Resumed, the job completes.
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_RESUME, 0));
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    EXPECT_TRUE(SawInOrder({408, 402, 202, 200, 301})) << Trace();
    EXPECT_EQ(record()->dwPagesPrinted, 6u);
    EXPECT_TRUE(w.timer[PSW_TIMER_CLEANING_BLOCK]);
    // A window that popped up for the job hides with its end; one that
    // popped up for an error hides when the error clears.
    EXPECT_TRUE(!IsWindowVisible(w.main) || w.autoHide == 3) << Trace();
    if (IsWindowVisible(w.main)) Save("psw-road-completed.png");

    // Job 2 ("Showing" 1, the window hidden): no pop-up for the job, one for
    // the jam at its first page, hidden again once the jam is cleared.
    ShowWindow(w.main, SW_HIDE);
    w.showing = 1;
    g_seen.clear();
    Fire(u"JamAtNextPage");
    Print(u"Second report", 3);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    EXPECT_EQ(w.autoHide, 3);
    for (const Seen& s : g_seen) EXPECT_TRUE(s.code == 402 || !s.visible) << Trace();
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(w.main); })) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    EXPECT_FALSE(IsWindowVisible(w.main));
    EXPECT_EQ(std::u16string(w.road.document), u"Second report");
    EXPECT_EQ(record()->dwPagesPrinted, 3u);

    // Renamed through the spooler: the same window takes the new name and
    // its status client follows; the printer's reports still come.
    {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all));
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
        reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPrinterName = const_cast<LPWSTR>(u"Road Laser Upstairs");
        EXPECT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }
    const auto title = [&] {
        WCHAR text[PSW_TITLE_CCH] = {};
        GetWindowTextW(w.main, text, int(PSW_TITLE_CCH));
        return std::u16string(text);
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == u"Road Laser Upstairs"; })) << Trace();
    EXPECT_EQ(std::u16string(p.printerName), u"Road Laser Upstairs");
    Fire(u"CoverOpen");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 503; })) << Trace();
    Fire(u"CoverClosed");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 300; })) << Trace();
}

}  // namespace
