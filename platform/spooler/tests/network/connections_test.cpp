// Connections across two machines of one network, with real processes:
// PRINTSRV shares printers and runs its spooler service; this process is a
// client on DESK, whose own spooler service sends the driver's connection
// events (EVENTUI.DLL logs them). A window of another process on DESK
// hears the "devices" broadcast.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../peer_process.h"
#include "broker_fixture.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "service_wire.h"
#include "windows.h"

namespace {

namespace wire = plat::spooler::wire;
using broker_test::Peer;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string Sz(HKEY root, const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    WCHAR buffer[256] = {};
    DWORD size = sizeof buffer, type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

class ConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-connections-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        top_ = folder;
        server_ = top_ + "/printsrv";
        client_ = top_ + "/desk";
        ::setenv("KORV_BROKER", KORV_BROKER_PROGRAM, 1);
        ::setenv("KORV_USER", "Administrator", 1);
        for (const auto& [root, name] : {std::pair{server_, u"PRINTSRV"}, std::pair{client_, u"DESK"}}) {
            plat::machine::Options options;
            options.computerName = name;
            options.network = top_ + "/net";
            std::string error;
            ASSERT_TRUE(plat::machine::Create(root, options, &error)) << error;
        }

        // The server: a printer shared as "laser" (its driver's monitor takes
        // the jobs), one not shared, one shared whose driver only it has.
        Use(server_);
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_FILE_PORT));
        std::u16string monitor = u"File Port", env = u"Windows NT x86", dll = u"FILEPORT.DLL";
        MONITOR_INFO_2W info{monitor.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        ASSERT_EQ(plat::spooler::AddMonitorPort(monitor, u"FILE1:", PORT_TYPE_WRITE), DWORD(ERROR_SUCCESS));
        InstallDriver(u"Test Laser", monitor.c_str());
        InstallDriver(u"Only There", monitor.c_str());
        HANDLE laser = AddPrinter(u"Office Laser", u"laser", u"Test Laser", PRINTER_ATTRIBUTE_SHARED);
        ASSERT_NE(laser, nullptr) << GetLastError();
        DWORD tray = 7;
        ASSERT_EQ(SetPrinterDataW(laser, const_cast<LPWSTR>(u"Tray"), REG_DWORD, reinterpret_cast<LPBYTE>(&tray), 4),
                  DWORD(ERROR_SUCCESS));
        ClosePrinter(laser);
        ClosePrinter(AddPrinter(u"Private", u"", u"Test Laser", 0));
        ClosePrinter(AddPrinter(u"Elsewhere", u"elsewhere", u"Only There", PRINTER_ATTRIBUTE_SHARED));
        serverService_ = StartService(server_);
        ASSERT_GT(serverService_, 0);

        // The client: the same driver installed, and its own spooler.
        Use(client_);
        InstallDriver(u"Test Laser", nullptr);
        clientService_ = StartService(client_);
        ASSERT_GT(clientService_, 0);
        ASSERT_TRUE(plat::spooler::UsesService());
    }

    void TearDown() override {
        for (pid_t* service : {&clientService_, &serverService_}) {
            if (*service <= 0) continue;
            ::kill(*service, SIGTERM);
            ::waitpid(*service, nullptr, 0);
        }
        if (HasFailure())
            for (const auto& root : {server_, client_}) {
                std::ifstream log(root + "/run/spoolsv.log");
                std::cerr << root << " spoolsv.log:\n" << log.rdbuf() << "\n";
            }
        plat::clock::SetScale(1);
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        ::unsetenv("KORV_MACHINE");
        ::unsetenv("KORV_USER");
        plat::machine::Reload();
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }

    // This process becomes a process of the machine at `root`.
    static void Use(const std::string& root) {
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        ::setenv("KORV_MACHINE", root.c_str(), 1);
        plat::machine::Reload();
        plat::spooler::ResetForTests();
    }

    // EVENTUI.DLL is the driver's user-interface library.
    static void InstallDriver(const char16_t* name, const char16_t* monitor) {
        auto folder = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        std::filesystem::copy_file(KORV_EVENT_UI, *folder + "/EVENTUI.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(name);
        info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        info.pConfigFile = const_cast<LPWSTR>(u"EVENTUI.DLL");
        info.pMonitorName = const_cast<LPWSTR>(monitor);
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }

    static HANDLE AddPrinter(const char16_t* name, const char16_t* share, const char16_t* driver, DWORD attributes) {
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(name);
        info.pShareName = const_cast<LPWSTR>(share);
        info.pPortName = const_cast<LPWSTR>(u"FILE1:");
        info.pDriverName = const_cast<LPWSTR>(driver);
        info.Attributes = attributes;
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    }

    // A machine's spooler service, once it listens; -1 when it did not come up.
    static pid_t StartService(const std::string& root) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t pid = spooler_test::Spawn(KORV_SPOOLSV, {root, "--ready-fd", "3"}, {}, -1, ready[1]);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        const bool up = ::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (up) return pid;
        ::waitpid(pid, nullptr, 0);
        return -1;
    }

    // Runs spooler_peer, a process of this computer started as such, to its
    // end; its output line.
    static std::string PeerLine(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = spooler_test::Spawn(KORV_SPOOLER_PEER, args, env, out[1], -1);
        ::close(out[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::string top_, server_, client_;
    pid_t serverService_ = -1, clientService_ = -1;
};

TEST_F(ConnectionsTest, ClientConnectsPrintsThroughTheServersQueueAndDisconnects) {
    // What the server does not share, a driver the client lacks, a computer
    // that is not on the network: no connection.
    struct Refused {
        const char16_t* name;
        DWORD error;
    } refused[] = {{u"\\\\PRINTSRV\\Private", ERROR_INVALID_PRINTER_NAME},
                   {u"\\\\PRINTSRV\\elsewhere", ERROR_UNKNOWN_PRINTER_DRIVER},
                   {u"\\\\NOBODY\\laser", ERROR_INVALID_PRINTER_NAME}};
    for (const auto& r : refused) {
        EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(r.name)));
        EXPECT_EQ(GetLastError(), r.error);
    }
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"))) << GetLastError();
    // The client's spooler told the driver, which read the server's printer
    // data through the connection from inside the event.
    const std::string events = client_ + "/events.log";
    const std::string added = "event " + std::to_string(PRINTER_EVENT_ADD_CONNECTION) +
                              " \\\\PRINTSRV\\laser tray 7 quiet in the spooler";
    EXPECT_EQ(Lines(events), std::vector<std::string>{added});
    EXPECT_EQ(Sz(HKEY_CURRENT_USER, u"Printers\\Connections\\,,PRINTSRV,laser", u"Server"), u"\\\\PRINTSRV");

    BYTE buffer[4096];
    DWORD needed = 0, count = 0;
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer, sizeof buffer, &needed, &count));
    ASSERT_EQ(count, 1u);
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    EXPECT_EQ(std::u16string(p2->pPrinterName), u"\\\\PRINTSRV\\Office Laser");
    EXPECT_EQ(std::u16string(p2->pServerName), u"\\\\PRINTSRV");
    EXPECT_EQ(std::u16string(p2->pShareName), u"laser");
    EXPECT_EQ(std::u16string(p2->pPortName), u"FILE1:");
    EXPECT_EQ(std::u16string(p2->pDriverName), u"Test Laser");
    EXPECT_EQ(p2->Attributes, DWORD(PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_SHARED));

    // Another computer's user administers nothing there.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"), &h, &all));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // A job of a process of this computer goes into the server's queue as
    // that computer's user's, and the server's monitor prints it.
    const std::string printed = PeerLine({"printinfo", "\\\\PRINTSRV\\laser", "from the desk"});
    const auto space = printed.find(' ');
    ASSERT_NE(space, std::string::npos) << printed;
    EXPECT_EQ(printed.substr(space), " \\\\DESK Administrator");
    const std::string file = server_ + "/printed-" + printed.substr(0, space) + ".bin";
    EXPECT_TRUE(spooler_test::Eventually([&] { return ReadFile(file) == "from the desk"; }, 20));
    // A standard user of this computer is that computer's user there.
    const std::string standard = PeerLine({"printinfo", "\\\\PRINTSRV\\laser", "mine"}, {"KORV_USER=User"});
    EXPECT_NE(standard.find(" \\\\DESK User"), std::string::npos) << standard;

    // Printer data comes from the server: stored values from its registry,
    // and what its language monitor answers inside its spooler.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"), &h, nullptr)) << GetLastError();
    DWORD type = 0, value = 0;
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Tray"), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(value, 7u);
    ClosePrinter(h);
    EXPECT_EQ(PeerLine({"data", "\\\\PRINTSRV\\laser", "Pid"}), std::to_string(serverService_));

    // The server's own handle answers its values.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\printsrv"), &h, nullptr)) << GetLastError();
    WCHAR name[32] = {};
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"DNSMachineName"), &type, reinterpret_cast<LPBYTE>(name),
                              sizeof name, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(name), u"PRINTSRV");
    ClosePrinter(h);

    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\printsrv\\LASER")));
    const std::string deleted = "event " + std::to_string(PRINTER_EVENT_DELETE_CONNECTION) +
                                " \\\\PRINTSRV\\laser tray 7 quiet in the spooler";
    EXPECT_EQ(Lines(events), (std::vector<std::string>{added, deleted}));
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer, sizeof buffer, &needed, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(ConnectionsTest, AConnectionWhoseServerPrinterChangedIsRefreshedOnceWhenOpened) {
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"))) << GetLastError();
    const std::string events = client_ + "/events.log";
    // What the connection saw is kept beside it: an 8-byte digest.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Printers\\Connections\\,,PRINTSRV,laser", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"CacheStamp", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 8u);
    auto opened = [] {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"\\\\printsrv\\laser"), &h, nullptr)) return false;
        ClosePrinter(h);
        return true;
    };
    // Nothing changed on the server: nothing to refresh.
    ASSERT_TRUE(opened());
    EXPECT_EQ(Lines(events).size(), 1u);

    // The server's administrator changes the printer's data.
    Use(server_);
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE laser = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &laser, &all)) << GetLastError();
    DWORD tray = 9;
    ASSERT_EQ(SetPrinterDataW(laser, const_cast<LPWSTR>(u"Tray"), REG_DWORD, reinterpret_cast<LPBYTE>(&tray), 4),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(laser);
    Use(client_);

    // The next open refreshes the connection, and the driver, reading the
    // printer again from inside the event, sees the new value; later opens
    // find it current.
    ASSERT_TRUE(opened());
    ASSERT_TRUE(opened());
    const std::string refreshed = "event " + std::to_string(PRINTER_EVENT_CACHE_REFRESH) +
                                  " \\\\PRINTSRV\\laser tray 9 quiet in the spooler";
    const auto lines = Lines(events);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], refreshed);
}

TEST_F(ConnectionsTest, TheConnectionsCopyOfThePrinterDataFollowsTheServer) {
    const std::u16string cache =
        u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print Services\\Servers\\"
        u"PRINTSRV\\Printers\\laser";
    auto tray = [&]() -> long {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (cache + u"\\PrinterDriverData").c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return -1;
        DWORD value = 0, size = sizeof value, type = 0;
        const LONG rc = RegQueryValueExW(key, u"Tray", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && type == REG_DWORD ? long(value) : -2;
    };
    EXPECT_EQ(tray(), -1);
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"))) << GetLastError();
    EXPECT_EQ(tray(), 7);

    Use(server_);
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE laser = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &laser, &all)) << GetLastError();
    DWORD nine = 9;
    ASSERT_EQ(SetPrinterDataW(laser, const_cast<LPWSTR>(u"Tray"), REG_DWORD, reinterpret_cast<LPBYTE>(&nine), 4),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(laser);
    Use(client_);
    EXPECT_EQ(tray(), 7);  // until the connection is used again
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"), &h, nullptr));
    ClosePrinter(h);
    EXPECT_EQ(tray(), 9);

    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser")));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, cache.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(ConnectionsTest, ServerServesAnotherComputersUserOnlyItsOwnJobsOnSharedPrinters) {
    const std::string socket = server_ + "/run/spoolsv.sock";
    // Who the server takes a process of this computer for: a standard user.
    EXPECT_EQ(PeerLine({"rawwho", socket}), "Administrator 0");
    const std::string denied = std::to_string(ERROR_ACCESS_DENIED);
    struct Case {
        const char* what;
        std::vector<std::string> request;  // op and string fields
        std::string status;
    } cases[] = {
        {"purging a queue", {std::to_string(wire::kPurgeJobs), "Office Laser"}, denied},
        {"closing its ports", {std::to_string(wire::kClosePrinterPorts), "Office Laser"}, denied},
        {"renaming a queue", {std::to_string(wire::kRenameJobs), "Office Laser", "Mine"}, denied},
        {"a job on a printer not shared", {std::to_string(wire::kStartJob), "Private", "Doc", ""}, denied},
        {"the jobs of a printer not shared", {std::to_string(wire::kJobsOf), "Private", "u64:0"}, denied},
        {"the jobs of a shared printer", {std::to_string(wire::kJobsOf), "Office Laser", "u64:0"}, "0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"raw", socket};
        args.insert(args.end(), c.request.begin(), c.request.end());
        EXPECT_EQ(PeerLine(args), c.status) << c.what;
    }
}

// A caller of another computer is who its own computer's broker says,
// whatever its environment claims: a standard user who names an
// administrator is still the standard user, for who it is and for whose job
// it prints.
TEST_F(ConnectionsTest, ACallerOfAnotherComputerIsWhoItsBrokerSaysNotWhatItClaims) {
    const std::string socket = server_ + "/run/spoolsv.sock";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string expected;  // the answer, or (printinfo) what follows the job id
    } cases[] = {
        {"a standard user", {"rawwho", socket}, {"KORV_USER=User"}, "User 0"},
        {"a standard user claiming an administrator", {"claim", "Administrator", "rawwho", socket}, {"KORV_USER=User"},
         "User 0"},
        {"an administrator claiming a standard user", {"claim", "User", "rawwho", socket}, {}, "Administrator 0"},
        {"printing while claiming an administrator",
         {"claim", "Administrator", "printinfo", "\\\\PRINTSRV\\laser", "claimed"},
         {"KORV_USER=User"},
         " \\\\DESK User"},
    };
    for (const auto& c : cases) {
        const std::string line = PeerLine(c.args, c.env);
        if (c.args.size() > 2 && c.args[2] == "printinfo") {
            const auto space = line.find(' ');
            ASSERT_NE(space, std::string::npos) << c.what << ": " << line;
            EXPECT_EQ(line.substr(space), c.expected) << c.what;
        } else {
            EXPECT_EQ(line, c.expected) << c.what;
        }
    }
}

TEST_F(ConnectionsTest, DevicesBroadcastReachesAnotherProcessesWindowAndAStoppedOneHoldsNothingUp) {
    Peer window = Peer::Start({"window", "KorvStatusClass", "Status"});
    const std::string shown = window.Line();
    ASSERT_EQ(shown.rfind("window ", 0), 0u) << shown;
    const HWND status = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(shown.substr(7))));
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser")));
    EXPECT_EQ(window.Line(), "setting devices 0");
    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser")));
    EXPECT_EQ(window.Line(), "setting devices 0");

    // A window that does not answer: the change is made all the same, and
    // the window hears of it once it runs again.
    plat::clock::SetScale(20);
    ASSERT_EQ(::kill(window.pid, SIGSTOP), 0);
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser")));
    ASSERT_EQ(::kill(window.pid, SIGCONT), 0);
    EXPECT_EQ(window.Line(), "setting devices 0");
    ASSERT_TRUE(plat::broker::PostToWindow(status, WM_CLOSE, 0, 0));
    EXPECT_EQ(window.Line(), "closed 0");
    EXPECT_EQ(window.Exit(), 0);
}

}  // namespace
