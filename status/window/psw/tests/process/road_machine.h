// A machine for the status road end to end: a spooler service runs the
// language monitor, the real status manager, the engine and a simulated
// printer behind the port monitor stand-in; the test's own process is the
// printer's status window in the spooler's session (as on XP), bound to the
// installed ZUD1PMN.DLL and ZUDSMK.DLL, and prints multi-page jobs through
// the spooler. The printer is changed through the simulator's named events.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/user.h"
#include "psw.h"
#include "pump_until.h"
#include "testsupport/stream_builder.h"

extern char** environ;

namespace road_machine {

namespace fs = std::filesystem;

inline constexpr char16_t kDriver[] = u"Velto QMT-A20";
inline constexpr char16_t kPrinter[] = u"Road Laser";
inline constexpr char16_t kPort[] = u"USB001";
inline constexpr char16_t kFolder[] = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";

inline std::string PictureDir() {
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// Sets one of the simulator's named events ("PaperOut", "JamAtNextPage", ...).
inline void Fire(const char16_t* event) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, (u"Global\\KorvSim." + std::u16string(event)).c_str());
    ASSERT_NE(e, nullptr) << "simulator event";
    SetEvent(e);
    CloseHandle(e);
}

class RoadMachine : public ::testing::Test {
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
        BeforeWindow();
        if (HasFatalFailure()) return;
        OpenWindow();
    }

    void TearDown() override {
        PswWindow& w = Win();
        PswProcess& p = Psw();
        if (w.main && IsWindow(w.main)) DestroyWindow(w.main);
        // The window's WM_QUIT would end the next test's first wait.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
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

    // What the machine needs before the window opens (settings, schemes).
    virtual void BeforeWindow() {}
    // Called with the window made, before the status client opens: a
    // test's own view of the window's messages goes in here.
    virtual void WindowMade(HWND) {}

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
        WindowMade(w.main);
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

}  // namespace road_machine
