// ZUDPSWK as real processes of a machine whose spooler service runs the
// language monitor, the real status manager and the engine, with two
// product printers on simulated ports: the status manager's start, the
// single-instance rule, the launcher, the tray, "&Terminate" and the exit
// item, and a status manager library that lacks a function. The launcher
// run in a user's session (session 1) starts the tray and windows there
// that take their status through the RPC server program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "menu_picture.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "psw.h"
#include "session_support.h"
#include "testsupport/service_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using psw_session::CameThroughRpc;
using psw_session::RpcServerListens;

// Polls a condition that other processes make true (20 s at most).
void WaitUntil(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "condition never came true";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

constexpr char16_t kFirst[] = u"Laser One";
constexpr char16_t kSecond[] = u"R&D Laser";
constexpr char16_t kFolder[] = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";

std::string PictureDir() {
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// The status windows of a printer (all of them for an empty name), in
// every process of the machine.
std::vector<HWND> Windows(const std::u16string& printer) {
    std::vector<HWND> out;
    for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, PSW_WINDOW_CLASS, printer.empty() ? nullptr : printer.c_str()));)
        out.push_back(h);
    return out;
}

// The running ZUDPSWK processes of the machine at `root`, whoever started
// them (the launcher's children are nobody's to wait for).
std::set<DWORD> PswProcesses(const std::string& root) {
    std::set<DWORD> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec) continue;  // ended, or a zombie
        const std::string path = exe.string();
        if (path.rfind(root + "/", 0) == 0 && exe.filename() == "ZUDPSWK.EXE") out.insert(DWORD(std::stoul(name)));
    }
    return out;
}

// The ZUDPSWK processes of the machine that run in `session`.
std::set<DWORD> InSession(const std::string& root, DWORD session) {
    std::set<DWORD> out;
    for (DWORD pid : PswProcesses(root)) {
        DWORD in = 0;
        std::u16string user;
        if (plat::broker::IdentifyProcess(pid, in, user) && in == session) out.insert(pid);
    }
    return out;
}

// What a program run as "User" in session 1 printed, and its exit code.
struct UserRun {
    int code = -1;
    std::vector<std::string> lines;
};
// Runs `argv` as a program of the machine at `root` in session 1; its
// output is read when `capture` (a program whose children outlive it
// would hold the output open: theirs is not read).
UserRun RunAsUser(const std::string& root, std::vector<std::string> argv, bool capture) {
    UserRun run;
    int out[2] = {-1, -1};
    if (capture && ::pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    }
    std::vector<std::string> env = psw_session::UserSessionEnvironment(root);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        ::close(out[1]);
        std::string line;
        char c;
        while (started && ::read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
            } else {
                run.lines.push_back(line);
                line.clear();
            }
        }
        ::close(out[0]);
    }
    int status = 0;
    if (started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

DWORD ProcessOf(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

class PswProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-psw-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        // The windows' waits (500 ms steps, the 3 s for a first status) go faster.
        korv::testsupport::SetMachineEnvironment(KORV_BROKER_PROGRAM, "10");
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        korv::testsupport::UseMachine(root_);
        for (const char* file : {ZUDMONK_PATH, ZUDSMK_PATH, KORVSIMP_PATH, ZUDRPCSK_PATH})
            ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(file)) << file;
        const auto drivers = plat::machine::MapPath(kFolder);
        ASSERT_TRUE(drivers);
        drivers_ = *drivers;
        fs::create_directories(drivers_);
        for (auto [from, to] : {std::pair{ZUD1EMN_PATH, "ZUD1EMN.DLL"}, std::pair{ZUDSMK_PATH, "ZUDSMK.DLL"},
                                std::pair{ZUD1PMN_PATH, "ZUD1PMN.DLL"}, std::pair{ZUDPSWK_PATH, "ZUDPSWK.EXE"}})
            fs::copy_file(from, drivers_ + "/" + to, fs::copy_options::overwrite_existing);
        ASSERT_EQ(korv::testsupport::InstallProduct({u"USB001", u"USB002"}), "");
        ASSERT_EQ(korv::testsupport::AddProductPrinter(kFirst, u"USB001"), "");
        ASSERT_EQ(korv::testsupport::AddProductPrinter(kSecond, u"USB002"), "");
        ASSERT_EQ(service_.Start(KORV_SPOOLSV, root_), "");
        // A status request opens the port: the monitor comes up, and with it
        // the status manager, which starts "!S": one window per printer.
        for (const char16_t* printer : {kFirst, kSecond}) {
            HANDLE h = nullptr;
            ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr)) << GetLastError();
            std::u16string value = u"GetStatus:" + std::u16string(printer);
            DWORD type = 0, needed = 0;
            GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
            ClosePrinter(h);
        }
        WaitUntil([] { return Windows(kFirst).size() == 1 && Windows(kSecond).size() == 1; });
    }

    void TearDown() override {
        // A window a late start opens after the first close is closed too:
        // every ZUDPSWK of the machine must be gone, or it would outlive
        // the test holding its output open.
        // Windows of session 1 cannot be reached from here: its tray's exit
        // item ends them.
        if (!InSession(root_, 1).empty()) RunAsUser(root_, {KORV_SESSION_PEER, "exit-all"}, true);
        std::set<HWND> asked;
        WaitUntil([&] {
            for (HWND w : Windows(u""))
                if (asked.insert(w).second) PostMessageW(w, WM_PSW_CLOSE, 0, 0);
            return Windows(u"").empty() && PswProcesses(root_).empty();
        });
        for (pid_t left : PswProcesses(root_)) ::kill(left, SIGKILL);
        for (HANDLE h : processes_) {
            WaitForSingleObject(h, 30000);
            CloseHandle(h);
        }
        // The service ends without its monitor's clean-up: its RPC server
        // program is told to end as the status manager would.
        if (HANDLE terminate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")) {
            SetEvent(terminate);
            CloseHandle(terminate);
        }
        service_.Stop();
        if (HasFailure()) std::cerr << "spoolsv.log:\n" << service_.Log() << "\n";
        korv::testsupport::LeaveMachine();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }


    // ZUDPSWK from a folder of the machine with switches; its process.
    HANDLE Start(const std::u16string& switches, const std::u16string& folder = kFolder) {
        std::u16string line = folder + u"ZUDPSWK.EXE" + (switches.empty() ? u"" : u" " + switches);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << GetLastError();
        if (!pi.hProcess) return nullptr;
        CloseHandle(pi.hThread);
        processes_.push_back(pi.hProcess);
        return pi.hProcess;
    }

    // The exit code once the process has ended (the platform clock's time).
    static DWORD ExitCode(HANDLE process) {
        EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        DWORD code = 0xFFFF;
        GetExitCodeProcess(process, &code);
        return code;
    }



    std::string root_, drivers_;
    korv::testsupport::SpoolerService service_;
    std::vector<HANDLE> processes_;
};

TEST_F(PswProcessTest, SecondStartsLeaveOneWindowPerPrinter) {
    const DWORD first = ProcessOf(Windows(kFirst)[0]), second = ProcessOf(Windows(kSecond)[0]);
    EXPECT_NE(first, second);
    EXPECT_EQ(GetWindowLongPtrW(Windows(kFirst)[0], GWLP_USERDATA), 0);
    // The spooler's start again, and two starts of one printer at once.
    EXPECT_EQ(ExitCode(Start(u"!S")), 0u);
    HANDLE a = Start(u"!DLaser One !PUSB001"), b = Start(u"!DLaser One !PUSB001");
    EXPECT_EQ(ExitCode(a), 0u);
    EXPECT_EQ(ExitCode(b), 0u);
    // The "!S" start's own windows end as well (its processes are gone, not
    // merely not yet shown); the first windows stay.
    WaitUntil([&] { return PswProcesses(root_) == std::set<DWORD>{first, second}; });
    ASSERT_EQ(Windows(kFirst).size(), 1u);
    ASSERT_EQ(Windows(kSecond).size(), 1u);
    EXPECT_EQ(ProcessOf(Windows(kFirst)[0]), first);
    EXPECT_EQ(ProcessOf(Windows(kSecond)[0]), second);
}

TEST_F(PswProcessTest, TwoInstancesStartedTogetherGiveOneWindow) {
    // "&Terminate" ends the first printer's process; the other stays.
    HWND old = Windows(kFirst)[0];
    PostMessageW(old, WM_SYSCOMMAND, PSW_CMD_TERMINATE, 0);
    WaitUntil([] { return Windows(kFirst).empty(); });
    EXPECT_EQ(Windows(kSecond).size(), 1u);

    HANDLE a = Start(u"!DLaser One !PUSB001"), b = Start(u"!DLaser One !PUSB001");
    HANDLE both[2] = {a, b};
    const DWORD ended = WaitForMultipleObjects(2, both, FALSE, 120000);
    ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
    DWORD code = 0xFFFF;
    GetExitCodeProcess(both[ended - WAIT_OBJECT_0], &code);
    EXPECT_EQ(code, 0u);
    HANDLE survivor = both[1 - (ended - WAIT_OBJECT_0)];
    WaitUntil([] { return Windows(kFirst).size() == 1; });
    EXPECT_EQ(WaitForSingleObject(survivor, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ProcessOf(Windows(kFirst)[0]), GetProcessId(survivor));
}

TEST_F(PswProcessTest, ACopyDataWhoseWParamIs1027EndsTheLoopAtOnce) {
    // One of the first printer's windows in a process of this test's own.
    PostMessageW(Windows(kFirst)[0], WM_SYSCOMMAND, PSW_CMD_TERMINATE, 0);
    WaitUntil([] { return Windows(kFirst).empty(); });
    HANDLE own = Start(u"!DLaser One !PUSB001");
    WaitUntil([&] {
        const auto w = Windows(kFirst);
        return w.size() == 1 && ProcessOf(w[0]) == GetProcessId(own);
    });
    // Sent from this process, of the window's session, as WM_PSW_CLOSE may be.
    std::vector<BYTE> junk(64, 0xEE);
    COPYDATASTRUCT cds{SMCD_STATUS, DWORD(junk.size()), junk.data()};
    EXPECT_EQ(SendMessageW(Windows(kFirst)[0], WM_COPYDATA, PSW_COPYDATA_QUIT, reinterpret_cast<LPARAM>(&cds)), 0);
    EXPECT_EQ(ExitCode(own), 0u);
    WaitUntil([] { return Windows(kFirst).empty(); });
    EXPECT_EQ(Windows(kSecond).size(), 1u);  // the other printer's window goes on
}

TEST_F(PswProcessTest, AnInstanceStartedWhileTheOldWindowClosesWaitsThenOpens) {
    HWND old = Windows(kFirst)[0];
    const DWORD oldProcess = ProcessOf(old);
    // The old window takes 3 s (platform time) to close without a first status.
    PostMessageW(old, WM_PSW_CLOSE, 0, 0);
    // Started once the old window is closing (its user data 1): a start that
    // still finds it open ends at once, however soon the close would come.
    WaitUntil([&] { return !IsWindow(old) || GetWindowLongPtrW(old, GWLP_USERDATA) == 1; });
    HANDLE fresh = Start(u"!DLaser One !PUSB001");
    WaitUntil([&] {
        const auto w = Windows(kFirst);
        return w.size() == 1 && ProcessOf(w[0]) == GetProcessId(fresh);
    });
    EXPECT_NE(GetProcessId(fresh), oldProcess);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST_F(PswProcessTest, TheLauncherStartsTheTrayWhoseExitItemEndsEveryWindow) {
    for (HWND w : Windows(u"")) PostMessageW(w, WM_SYSCOMMAND, PSW_CMD_TERMINATE, 0);
    WaitUntil([] { return Windows(u"").empty(); });
    EXPECT_EQ(ExitCode(Start(u"")), 0u);
    WaitUntil([] {
        return FindWindowW(PSW_TRAY_CLASS, nullptr) && Windows(kFirst).size() == 1 && Windows(kSecond).size() == 1;
    });
    HWND tray = FindWindowW(PSW_TRAY_CLASS, nullptr);
    const auto icons = plat::user::script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, tray);
    EXPECT_EQ(icons[0].id, 1001u);
    EXPECT_EQ(icons[0].callbackMessage, WM_PSW_TRAY_NOTIFY);
    EXPECT_EQ(icons[0].tip, u"Printer Status Window");
    // A second tray only asks the first to show its icon again.
    EXPECT_EQ(ExitCode(Start(u"!L")), 0u);
    EXPECT_EQ(FindWindowW(PSW_TRAY_CLASS, nullptr), tray);
    // The exit item closes every window, then the tray.
    PostMessageW(tray, WM_COMMAND, IDC_TRAY_EXIT_ALL, 0);
    WaitUntil([] { return Windows(u"").empty() && !FindWindowW(PSW_TRAY_CLASS, nullptr); });
    WaitUntil([] { return plat::user::script::TrayIcons().empty(); });
}

TEST_F(PswProcessTest, TheTraysMenusListThePrintersAndExitAll) {
    plat::user::script::Reset();
    HWND tray = CreateTrayWindow(GetModuleHandleW(nullptr));
    ASSERT_NE(tray, nullptr);
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    };
    // The left button lists the product printers, "&" doubled.
    ASSERT_TRUE(plat::user::script::ClickTrayIcon(tray, 1001, plat::user::script::TrayButton::Left));
    pump();
    // The right button offers the exit item only.
    ASSERT_TRUE(plat::user::script::ClickTrayIcon(tray, 1001, plat::user::script::TrayButton::Right));
    pump();
    const auto menus = plat::user::script::PopupMenus();
    ASSERT_EQ(menus.size(), 2u);
    using Items = std::vector<std::pair<UINT, std::u16string>>;
    EXPECT_EQ(menus[0], (Items{{8000, u"Laser One"}, {8001, u"R&&D Laser"}}));
    EXPECT_EQ(menus[1], (Items{{9000, u"Exits all printers' Printer Status Windows"}}));
    if (!PictureDir().empty()) {
        HMENU printers = CreatePopupMenu();
        AddProductPrinterItems(printers, IDC_TRAY_FIRST_PRINTER);
        EXPECT_TRUE(psw_pictures::SaveMenuPicture(printers, PictureDir() + "/psw-tray-printers.png"));
        DestroyMenu(printers);
        HMENU exitAll = CreatePopupMenu();
        AppendMenuW(exitAll, MF_STRING, IDC_TRAY_EXIT_ALL, u"Exits all printers' Printer Status Windows");
        EXPECT_TRUE(psw_pictures::SaveMenuPicture(exitAll, PictureDir() + "/psw-tray-exit.png"));
        DestroyMenu(exitAll);
    }
    // The exit item ends every status window and the tray.
    plat::user::script::AnswerPopupMenu(IDC_TRAY_EXIT_ALL);
    ASSERT_TRUE(plat::user::script::ClickTrayIcon(tray, 1001, plat::user::script::TrayButton::Right));
    pump();
    EXPECT_FALSE(IsWindow(tray));
    WaitUntil([] { return Windows(u"").empty(); });
}

// The program's own folder comes first when it loads its libraries by name.
TEST_F(PswProcessTest, AStatusManagerWithoutOneFunctionEndsWithOne) {
    for (HWND w : Windows(kFirst)) PostMessageW(w, WM_SYSCOMMAND, PSW_CMD_TERMINATE, 0);
    WaitUntil([] { return Windows(kFirst).empty(); });
    const struct {
        const char* folder;
        std::vector<std::pair<const char*, const char*>> files;
    } cases[] = {
        {"brokensmk", {{ZUDPSWK_PATH, "ZUDPSWK.EXE"}, {ZUD1PMN_PATH, "ZUD1PMN.DLL"}, {BROKEN_SMK_PATH, "ZUDSMK.DLL"}}},
    };
    for (const auto& c : cases) {
        const std::u16string windowsFolder = u"C:\\" + std::u16string(c.folder, c.folder + strlen(c.folder)) + u"\\";
        const auto linux = plat::machine::MapPath(windowsFolder);
        ASSERT_TRUE(linux);
        fs::create_directories(*linux);
        for (auto [from, to] : c.files) fs::copy_file(from, *linux + "/" + to, fs::copy_options::overwrite_existing);
        EXPECT_EQ(ExitCode(Start(u"!DLaser One !PUSB001", windowsFolder)), 1u) << c.folder;
        EXPECT_TRUE(Windows(kFirst).empty()) << c.folder;
    }
    // A printer that is not there, or not of this product, ends quietly.
    EXPECT_EQ(ExitCode(Start(u"!DNo Such Printer !PUSB001")), 0u);
}

// The setup's start in a user's session: the launcher without switches
// starts the tray and one process per product printer there, beside the
// spooler's windows of session 0. Those windows register their session
// through the RPC server program, which is how their status reaches them
// by mailslot. A second start leaves one window per printer; the tray's
// exit item ends the session's windows and leaves the spooler's.
TEST_F(PswProcessTest, TheLauncherInAUserSessionStartsTheTrayAndOneWindowPerPrinterThatRegisterThroughRpc) {
    // The status manager's start of the windows ends once it has started
    // them: what stays is one window process per printer.
    std::set<DWORD> console;
    WaitUntil([&] {
        console = PswProcesses(root_);
        return console.size() == 2;
    });
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(InSession(root_, 0), console);
    EXPECT_FALSE(CameThroughRpc(kFirst) || CameThroughRpc(kSecond));
    WaitUntil([] { return RpcServerListens(); });

    EXPECT_EQ(RunAsUser(root_, {drivers_ + "/ZUDPSWK.EXE"}, false).code, 0);
    WaitUntil([&] { return InSession(root_, 1).size() == 3 && CameThroughRpc(kFirst) && CameThroughRpc(kSecond); });
    const std::set<DWORD> user = InSession(root_, 1);
    std::vector<std::string> seen = RunAsUser(root_, {KORV_SESSION_PEER, "windows"}, true).lines;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"tray 1", "window Laser One", "window R&D Laser"}));

    // A second start: its tray and windows find the first ones and end.
    EXPECT_EQ(RunAsUser(root_, {drivers_ + "/ZUDPSWK.EXE"}, false).code, 0);
    std::set<DWORD> all = console;
    all.insert(user.begin(), user.end());
    WaitUntil([&] { return PswProcesses(root_) == all; });
    seen = RunAsUser(root_, {KORV_SESSION_PEER, "windows"}, true).lines;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"tray 1", "window Laser One", "window R&D Laser"}));
    // The spooler's session still has its own window per printer.
    EXPECT_EQ(Windows(kFirst).size(), 1u);
    EXPECT_EQ(Windows(kSecond).size(), 1u);

    // The session's exit item ends its windows and its tray only.
    EXPECT_EQ(RunAsUser(root_, {KORV_SESSION_PEER, "exit-all"}, true).lines, std::vector<std::string>{"posted 1"});
    WaitUntil([&] { return PswProcesses(root_) == console; });
    EXPECT_EQ(Windows(kFirst).size(), 1u);
    EXPECT_EQ(Windows(kSecond).size(), 1u);
}

}  // namespace
