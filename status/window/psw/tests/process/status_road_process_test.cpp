// The status road end to end: a spooler service runs the language monitor,
// the real status manager, the engine and a simulated printer behind the
// port monitor stand-in; this process is the printer's status window in the
// spooler's session (as on XP), bound to the installed ZUD1PMN.DLL and
// ZUDSMK.DLL, and prints multi-page jobs through the spooler. The printer
// is changed through the simulator's named events: paper out and in, a jam
// at a definite page, the jam cleared. A second window of the printer runs
// in a user's session (session 1) in a process of its own and follows the
// same jobs through the RPC server program and mailslots.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "plat/user.h"
#include "psw.h"
#include "pump_until.h"
#include "session_support.h"
#include "streamcheck/stream_check.h"
#include "testsupport/stream_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using psw_session::CameThroughRpc;
using psw_session::RpcServerListens;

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

// `codes` contain `wanted` in this order.
bool InOrder(const std::vector<DWORD>& codes, const std::vector<DWORD>& wanted) {
    size_t at = 0;
    for (DWORD code : codes)
        if (at < wanted.size() && code == wanted[at]) ++at;
    return at == wanted.size();
}

// The codes this process's window showed contain `wanted` in this order.
bool SawInOrder(const std::vector<DWORD>& wanted) {
    std::vector<DWORD> codes;
    for (const Seen& s : g_seen) codes.push_back(s.code);
    return InOrder(codes, wanted);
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

// The printer's window in session 1 as a user, in a process of its own
// (psw_session_peer): what it shows comes back as lines, read by a thread
// that wakes this process's window for each, so that waiting on it keeps
// this window's messages running.
class SessionWindow {
public:
    struct State {
        DWORD code;
        bool shown;
        int autoHide;
    };

    bool Start(const std::string& root, const std::u16string& printer, const std::u16string& port, HWND wake) {
        int in[2], out[2];
        if (::pipe(in) || ::pipe(out)) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = KORV_SESSION_PEER, name(printer.begin(), printer.end());
        std::string portName(port.begin(), port.end());
        char* argv[] = {program.data(), name.data(), portName.data(), nullptr};
        std::vector<std::string> env = psw_session::UserSessionEnvironment(root);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const bool ok = posix_spawn(&pid_, KORV_SESSION_PEER, &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        reader_ = std::thread([this, fd = out[0], wake] {
            std::string line;
            char c;
            while (::read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                {
                    std::lock_guard guard(lock_);
                    lines_.push_back(line);
                }
                line.clear();
                PostMessageW(wake, WM_NULL, 0, 0);
            }
            ::close(fd);
            std::lock_guard guard(lock_);
            ended_ = true;
        });
        return ok;
    }

    void Tell(const std::string& command) {
        const std::string text = command + "\n";
        if (in_ < 0) return;
        EXPECT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size()));
    }

    // The states it reported so far, in order, and its other lines.
    std::vector<State> States() {
        std::lock_guard guard(lock_);
        std::vector<State> out;
        for (const std::string& l : lines_) {
            unsigned code = 0;
            int shown = 0, autoHide = 0;
            if (std::sscanf(l.c_str(), "state %u %d %d", &code, &shown, &autoHide) == 3)
                out.push_back({DWORD(code), shown != 0, autoHide});
        }
        return out;
    }
    bool Saw(const std::string& line) {
        std::lock_guard guard(lock_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    size_t Count(const std::string& line) {
        std::lock_guard guard(lock_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }
    bool Ended() {
        std::lock_guard guard(lock_);
        return ended_;
    }
    std::string Trace() {
        std::string out;
        for (const State& s : States())
            out += std::to_string(s.code) + (s.shown ? "+" : "-") + std::to_string(s.autoHide) + " ";
        return out;
    }

    void End() {
        if (in_ >= 0) ::close(in_);  // closes the window, which ends the process
        in_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }
    ~SessionWindow() { End(); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// The lines "C:\KORVSIM\<port>.pages" of the simulated printer: the digest
// of each page it delivered, in order.
std::vector<std::string> DeliveredPages(const std::u16string& port) {
    std::vector<std::string> out;
    const auto folder = plat::machine::MapPath(u"C:\\KORVSIM");
    if (!folder) return out;
    std::ifstream in(*folder + "/" + std::string(port.begin(), port.end()) + ".pages");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, jobPage, digest, width, height, ink;
        if (fields >> number >> jobPage >> digest >> width >> height >> ink)
            out.push_back(digest + " " + width + "x" + height + " " + ink);
    }
    return out;
}

// A raster as the simulator's page lines give it.
std::string DigestText(const korv::imaging::Bitmap1& raster) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : raster.bits) h = (h ^ b) * 1099511628211ull;
    char text[80];
    std::snprintf(text, sizeof text, "%016llx %ux%u %zu", static_cast<unsigned long long>(h), unsigned(raster.width),
                  unsigned(raster.height), raster.InkCount());
    return text;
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
        for (const char* file : {ZUDMONK_PATH, ZUDSMK_PATH, KORVSIMP_PATH, ZUD1PMN_PATH, ZUDRPCSK_PATH})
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
        AskStatus();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 20000 && !StatusManagerWindow(); ++i) Sleep(10);
        ASSERT_NE(StatusManagerWindow(), nullptr);
        OpenWindow();
    }

    void TearDown() override {
        PswWindow& w = Win();
        PswProcess& p = Psw();
        if (w.main && IsWindow(w.main)) DestroyWindow(w.main);
        // The window's end posts WM_QUIT: the next test's pump must not see it.
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
        }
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
        session_.End();
        // The service ends without its monitor's clean-up: its RPC server
        // program is told to end as the status manager would.
        if (HANDLE terminate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")) {
            SetEvent(terminate);
            CloseHandle(terminate);
        }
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
    // The same for a condition that no message of this process announces:
    // a thread timer wakes the pump to look again.
    static bool PumpPolling(const std::function<bool()>& condition) {
        const UINT_PTR look = SetTimer(nullptr, 0, 20, nullptr);
        const bool ok = PumpUntil(condition);
        KillTimer(nullptr, look);
        return ok;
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

    // A status request: the language monitor makes a fresh report.
    static void AskStatus() {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) << GetLastError();
        std::u16string value = u"GetStatus:" + std::u16string(kPrinter);
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
        ClosePrinter(h);
    }



    // A job of distinct pages (each its own pattern; another `variant`
    // gives other patterns), as one spooler page per sheet; the stream's
    // sheets, decoded, are returned.
    static std::vector<std::string> PrintDistinct(const std::u16string& document, size_t sheets, size_t variant = 0) {
        std::vector<uint8_t> all;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) << GetLastError();
        std::u16string name = document, type = u"RAW";
        DOC_INFO_1W doc{name.data(), nullptr, type.data()};
        EXPECT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
        // Paper taller than wide: the engine sends the page unturned.
        const korv::testsupport::SetupSpec spec = korv::testsupport::SheetSpec(64, 500, false, 0x11);
        for (size_t sheet = 0; sheet < sheets; ++sheet) {
            std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
            for (size_t y = 0; y < rows.size(); ++y)
                rows[y][(y + 5 * sheet + 3 * variant) % spec.bytesPerLine] = uint8_t(0x80 | (sheet + 1));
            korv::testsupport::StreamBuilder b;
            if (sheet == 0) b.JobHeader();
            b.Sheet(9, spec, rows);
            if (sheet + 1 == sheets) b.JobEnd();
            all.insert(all.end(), b.bytes.begin(), b.bytes.end());
            EXPECT_TRUE(StartPagePrinter(h));
            DWORD written = 0;
            EXPECT_TRUE(WritePrinter(h, b.bytes.data(), DWORD(b.bytes.size()), &written));
            EndPagePrinter(h);
        }
        EXPECT_TRUE(EndDocPrinter(h));
        ClosePrinter(h);
        // Small sheets, not the paper table's: only the stream's form is checked.
        korv::streamcheck::CheckOptions options;
        options.paperTable = false;
        const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(all.data(), all.size(), options);
        EXPECT_TRUE(checked.ok) << (checked.fault ? checked.fault->Text() : "");
        std::vector<std::string> digests;
        for (const auto& s : checked.sheets) digests.push_back(DigestText(s.raster));
        return digests;
    }

    std::string root_;
    pid_t service_ = -1;
    SessionWindow session_;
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
    // A page that jammed reaches the paper once, when it is printed again:
    // the printer delivered the two jobs' nine pages, no more, no fewer.
    EXPECT_EQ(DeliveredPages(kPort).size(), 9u);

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

TEST_F(StatusRoadProcessTest, AWindowInAUserSessionFollowsTheSameJobThroughRpcAndMailslotsAndEveryPagePrintsOnce) {
    PswWindow& w = Win();
    ASSERT_EQ(w.display.dwCode, 300u) << Trace();
    // The second window makes itself known through the RPC server program,
    // which listens a moment after the status manager started it.
    ASSERT_TRUE(PumpPolling([] { return RpcServerListens(); }));
    ASSERT_TRUE(session_.Start(root_, kPrinter, kPort, w.main));
    ASSERT_TRUE(PumpUntil([&] { return session_.Saw("window") || session_.Ended(); }));
    ASSERT_FALSE(session_.Ended());
    // Hidden, it does not poll: it is known to the status manager once its
    // session's registration came through the RPC server program (the
    // answer is left under the printer's name); every later report reaches
    // it by mailslot.
    ASSERT_TRUE(PumpPolling([] { return CameThroughRpc(kPrinter); }));
    session_.Tell("state");
    ASSERT_TRUE(PumpUntil([&] { return !session_.States().empty() || session_.Ended(); }));
    ASSERT_FALSE(session_.States().empty());
    EXPECT_FALSE(session_.States().back().shown) << session_.Trace();
    const auto lastShown = [&](DWORD code) {
        const auto states = session_.States();
        return !states.empty() && states.back().code == code && states.back().shown;
    };
    const auto saveBoth = [&](const std::string& name) {
        Save("psw-road-console-" + name);
        if (PictureDir().empty()) return;
        const size_t before = session_.Count("saved 1");
        session_.Tell("save " + PictureDir() + "/psw-road-session1-" + name);
        EXPECT_TRUE(PumpUntil([&] { return session_.Count("saved 1") > before || session_.Ended(); }));
        EXPECT_GT(session_.Count("saved 1"), before) << name;
    };

    // Paper out before a job of six distinct pages: both windows pop up
    // with "Add Paper" for the same job.
    Fire(u"PaperOut");
    const std::vector<std::string> sheets = PrintDistinct(u"Shared report", 6);
    ASSERT_EQ(sheets.size(), 6u);
    ASSERT_TRUE(PumpUntil([&] {
        return (w.display.dwCode == 408 && IsWindowVisible(w.main) && lastShown(408)) || session_.Ended();
    })) << Trace() << " / session 1: " << session_.Trace();
    EXPECT_EQ(std::u16string(w.road.document), u"Shared report");
    saveBoth("add-paper.png");

    // Paper added; the next page jams: both show the jam.
    const auto bothAt = [&](DWORD code) {
        return [&, code] {
            const auto states = session_.States();
            return (w.display.dwCode == code && !states.empty() && states.back().code == code) || session_.Ended();
        };
    };
    Fire(u"JamAtNextPage");
    Fire(u"PaperIn");
    ASSERT_TRUE(PumpUntil(bothAt(402))) << Trace() << " / session 1: " << session_.Trace();
    saveBoth("paper-jam.png");

    // Cleared: the job goes on by itself to its end.
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil(bothAt(301))) << Trace() << " / session 1: " << session_.Trace();
    saveBoth("complete.png");
    EXPECT_TRUE(SawInOrder({408, 402, 200, 301})) << Trace();
    const auto sessionCodes = [&](size_t from) {
        std::vector<DWORD> codes;
        const auto states = session_.States();
        for (size_t i = from; i < states.size(); ++i) codes.push_back(states[i].code);
        return codes;
    };
    EXPECT_TRUE(InOrder(sessionCodes(0), {408, 402, 200, 301})) << session_.Trace();
    EXPECT_EQ(reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())->dwPagesPrinted, 6u);

    // A second job, cancelled with Delete in the first window while it
    // prints: both windows see it stop.
    g_seen.clear();
    const size_t seenBefore = session_.States().size();
    const std::vector<std::string> cancelled = PrintDistinct(u"Cancelled report", 10, 1);
    ASSERT_EQ(cancelled.size(), 10u);
    ASSERT_TRUE(PumpUntil([&] {
        return (w.display.dwCode == 200 && std::u16string(w.road.document) == u"Cancelled report") || session_.Ended();
    })) << Trace();
    JobCommand(PSW_CMD_DELETE);
    ASSERT_TRUE(PumpUntil(bothAt(302))) << Trace() << " / session 1: " << session_.Trace();
    // "Stopping" (204) shows only when a record of the cancel reaches the
    // window before the job's end; an abort that ends first goes from 200
    // straight to 302, so only the order around it is certain.
    EXPECT_TRUE(SawInOrder({200, 302})) << Trace();
    EXPECT_TRUE(InOrder(sessionCodes(seenBefore), {200, 302})) << session_.Trace();
    saveBoth("cancelled.png");

    // At the printer: every page of the first job once, each equal to its
    // sheet of the decoded job stream, in order; of the cancelled job only
    // pages that came before the cancel, none twice.
    const std::vector<std::string> delivered = DeliveredPages(kPort);
    ASSERT_GE(delivered.size(), sheets.size());
    EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.begin() + sheets.size()), sheets);
    const std::vector<std::string> rest(delivered.begin() + sheets.size(), delivered.end());
    ASSERT_LT(rest.size(), cancelled.size());
    EXPECT_EQ(rest, std::vector<std::string>(cancelled.begin(), cancelled.begin() + rest.size()));
}

}  // namespace
