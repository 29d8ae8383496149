// A simulated machine whose spooler runs as a service process with the
// product installed as a package installs it: the language monitor
// "KORV Monitor", the simulated printers' port monitor "KORV Sim Port"
// with its ports, and the product's driver. The common start of the tests
// that meet the real spooler service, status manager and engine in real
// processes. Header only: the tests that use it link the platform anyway.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

extern char** environ;

namespace korv::testsupport {

inline constexpr char16_t kProductDriver[] = u"Velto QMT-A20";
inline constexpr char16_t kProductMonitor[] = u"KORV Monitor";
inline constexpr char16_t kSimPortMonitor[] = u"KORV Sim Port";

// This process works on the machine at `root` from now on; nothing of the
// spooler or registry of the one before stays with it.
inline void UseMachine(const std::string& root) {
    plat::spooler::ResetForTests();
    plat::registry::Disconnect();
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    plat::machine::Reload();
    plat::spooler::ResetForTests();
}

// Lets go of the machine (and the user and time scale set for it).
inline void LeaveMachine() {
    plat::spooler::ResetForTests();
    plat::registry::Disconnect();
    ::unsetenv("KORV_MACHINE");
    ::unsetenv("KORV_USER");
    ::unsetenv("KORV_TIME_SCALE");
    plat::machine::Reload();
}

// What every process of the machine inherits: the broker program, the
// administrator as user, no session of its own (the spooler's), and
// `timeScale` times faster waits.
inline void SetMachineEnvironment(const char* brokerProgram, const char* timeScale) {
    ::setenv("KORV_BROKER", brokerProgram, 1);
    ::setenv("KORV_USER", "Administrator", 1);
    ::unsetenv("KORV_SESSION");
    ::setenv("KORV_TIME_SCALE", timeScale, 1);
}

// Registers the two monitors (their libraries already in the system
// folder), `ports` on the simulated port monitor and the product's driver
// with its language monitor. Empty when all went well, else what failed.
inline std::string InstallProduct(const std::vector<std::u16string>& ports) {
    for (auto [name, dll] : {std::pair{kProductMonitor, u"ZUDMONK.DLL"}, std::pair{kSimPortMonitor, u"KORVSIMP.DLL"}}) {
        std::u16string monitor = name, env = u"Windows NT x86", file = dll;
        MONITOR_INFO_2W info{monitor.data(), env.data(), file.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)))
            return "AddMonitorW " + std::string(file.begin(), file.end()) + ": " + std::to_string(GetLastError());
    }
    for (const auto& port : ports)
        if (const DWORD rc = plat::spooler::AddMonitorPort(kSimPortMonitor, port, PORT_TYPE_WRITE | PORT_TYPE_READ))
            return "AddMonitorPort " + std::string(port.begin(), port.end()) + ": " + std::to_string(rc);
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<LPWSTR>(kProductDriver);
    driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
    driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DLL");
    driver.pConfigFile = const_cast<LPWSTR>(u"NOUI.DLL");
    driver.pMonitorName = const_cast<LPWSTR>(kProductMonitor);
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)))
        return "AddPrinterDriverW: " + std::to_string(GetLastError());
    return {};
}

// A printer of the product's driver on `port`; empty when it was added.
inline std::string AddProductPrinter(const char16_t* name, const char16_t* port, const char16_t* share = nullptr,
                                     DWORD attributes = 0) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(name);
    info.pShareName = const_cast<LPWSTR>(share);
    info.pPortName = const_cast<LPWSTR>(port);
    info.pDriverName = const_cast<LPWSTR>(kProductDriver);
    info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    info.pDatatype = const_cast<LPWSTR>(u"RAW");
    info.Attributes = attributes;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) return "AddPrinterW: " + std::to_string(GetLastError());
    ClosePrinter(h);
    return {};
}

// The machine's spooler service as a process of its own. This process's
// spooler calls go to it once it runs.
class SpoolerService {
public:
    SpoolerService() = default;
    SpoolerService(const SpoolerService&) = delete;
    SpoolerService& operator=(const SpoolerService&) = delete;
    ~SpoolerService() { Stop(); }

    // Starts `program` for the machine at `root` and waits (20 s at most)
    // for the byte it writes once it serves. Empty when it serves.
    std::string Start(const std::string& program, const std::string& root) {
        root_ = root;
        int ready[2];
        if (::pipe(ready) != 0) return "pipe";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        std::string path = program, dir = root, fd = "--ready-fd", three = "3";
        char* argv[] = {path.data(), dir.data(), fd.data(), three.data(), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(ready[0]);
            return "posix_spawn " + program + ": " + std::to_string(spawned);
        }
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        const bool served = ::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!served) return "the spooler service never said it was ready";
        if (!plat::spooler::UsesService()) return "this process does not use the spooler service";
        return {};
    }

    // Ends the service (its clean-up is not waited for beyond its exit).
    // One stuck in a job that cannot go on is killed after a while rather
    // than waited for without end.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) ::usleep(50000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // What the service wrote to its log, for a failed test's output.
    std::string Log() const {
        std::ifstream in(root_ + "/run/spoolsv.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string root_;
};

}  // namespace korv::testsupport
