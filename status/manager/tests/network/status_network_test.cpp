// Status across two computers of one network, with real processes: on
// PRINTSRV the spooler service runs "KORV Monitor", which loads the status
// manager ZUDSMK.DLL and the engine, with simulated printers behind an
// installed port monitor; status windows of the spooler's session register
// there. Status windows' mailslot receivers run on DESK and in session 1
// of PRINTSRV. Printers are renamed, moved, shared and unshared through the
// spooler's API, and the network loses, repeats and holds back datagrams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "plat/broker.h"
#include "broker_fixture.h"
#include "korv/status_manager.h"
#include "plat/handles.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/rpc.h"
#include "plat/spooler.h"
#include "testsupport/service_machine.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
namespace testsupport = korv::testsupport;
using broker_test::Peer;

constexpr char16_t kPrinter[] = u"Velto QMT-A20";
constexpr char16_t kBackOffice[] = u"Back Office";
constexpr DWORD kCoverOpen = 0x00400000;

// A 32-bit field of a blob given as hex.
DWORD Field(const std::string& hex, size_t offset) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | DWORD(std::stoul(hex.substr(2 * offset + 2 * i, 2), nullptr, 16));
    return v;
}
// The printer status word of a blob given as hex.
DWORD PrinterStatus(const std::string& hex) { return Field(hex, 4); }

// Lines of a peer, read as they come; the statuses kept in order.
struct Watched {
    Peer peer;
    std::vector<std::string> statuses;
    std::vector<std::string> other;
    int in = -1;  // a driven peer's standard input

    // A command to a driven peer.
    void Tell(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in, text.data(), text.size()), ssize_t(text.size()));
    }
    // The next line that is neither a status nor a state (kept meanwhile).
    std::string Reply() {
        std::string reply;
        Until([&](const std::string& l) {
            if (l.rfind("status ", 0) == 0 || l.rfind("state ", 0) == 0) return false;
            reply = l;
            return true;
        });
        return reply;
    }

    // Reads until a line satisfies `done`; false when the peer fell silent.
    bool Until(const std::function<bool(const std::string&)>& done) {
        for (;;) {
            const std::string line = peer.Line();
            if (line.empty()) return false;
            if (line.rfind("status ", 0) == 0)
                statuses.push_back(line.substr(7));
            else
                other.push_back(line);
            if (done(line)) return true;
        }
    }
    bool UntilStatus(const std::function<bool(const std::string& hex)>& done) {
        return Until([&](const std::string& l) { return l.rfind("status ", 0) == 0 && done(l.substr(7)); });
    }
    bool UntilLine(const std::string& wanted) {
        return Until([&](const std::string& l) { return l == wanted; });
    }
    void End() {
        if (in >= 0) ::close(in);
        ::kill(peer.pid, SIGTERM);
        peer.Exit();
    }
};

class StatusNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-smnet-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        top_ = folder;
        server_ = top_ + "/printsrv";
        desk_ = top_ + "/desk";
        // The engines' polling second and the spooler's waits go faster in
        // every process of both machines.
        testsupport::SetMachineEnvironment(KORV_BROKER_PROGRAM, "10");
        for (const auto& [root, name] : {std::pair{server_, u"PRINTSRV"}, std::pair{desk_, u"DESK"}}) {
            plat::machine::Options options;
            options.computerName = name;
            options.network = top_ + "/net";
            std::string error;
            ASSERT_TRUE(plat::machine::Create(root, options, &error)) << error;
        }
        testsupport::UseMachine(server_);
        for (const char* file : {ZUDMONK_PATH, ZUDSMK_PATH, KORVSIMP_PATH, ZUDRPCSK_PATH})
            ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(file)) << file;
        // Status windows on DESK load the status manager from its system folder.
        {
            const std::string system = desk_ + "/drive_c/WINDOWS/system32";
            fs::create_directories(system);
            fs::copy_file(ZUDSMK_PATH, system + "/ZUDSMK.DLL", fs::copy_options::overwrite_existing);
        }
        // The engine and the status window program, where the status
        // manager loads and starts them.
        const auto drivers = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3");
        ASSERT_TRUE(drivers);
        fs::create_directories(*drivers);
        fs::copy_file(ZUD1EMN_PATH, *drivers + "/ZUD1EMN.DLL");
        fs::copy_file(KORV_BROKER_PEER, *drivers + "/ZUDPSWK.EXE");

        ASSERT_EQ(testsupport::InstallProduct({u"USB001", u"USB002", u"USB003"}), "");
        ASSERT_EQ(testsupport::AddProductPrinter(kPrinter, u"USB001", u"laser", PRINTER_ATTRIBUTE_SHARED), "");
        ASSERT_EQ(testsupport::AddProductPrinter(kBackOffice, u"USB002"), "");
        // The shared printer broadcasts every report.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV\\Velto QMT-A20\\OPTION", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD push = 0;
        RegSetValueExW(key, u"PollingMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&push), 4);
        RegCloseKey(key);
        ASSERT_EQ(service_.Start(KORV_SPOOLSV, server_), "");
    }

    void TearDown() override {
        for (auto& w : watched_) w->End();
        watched_.clear();
        // The service is ended without its monitor's clean-up: its RPC
        // server program is told to end as the status manager would.
        if (HANDLE terminate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")) {
            SetEvent(terminate);
            CloseHandle(terminate);
            broker_test::WaitUntil([&] { return RpcServerPid() == 0; });
        }
        service_.Stop();
        if (HasFailure()) std::cerr << "spoolsv.log:\n" << service_.Log() << "\n";
        testsupport::LeaveMachine();
        std::error_code ec;
        fs::remove_all(top_, ec);
    }

    // A peer on PRINTSRV (session 0 unless given) or on DESK.
    Watched& Start(const std::vector<std::string>& args, bool onDesk, DWORD session = 0) {
        std::vector<std::string> env = {"KORV_MACHINE=" + (onDesk ? desk_ : server_),
                                        "KORV_SESSION=" + std::to_string(session)};
        watched_.push_back(std::make_unique<Watched>(Watched{Peer::Start(args, env), {}, {}}));
        return *watched_.back();
    }
    // A status window's process (sm_net_peer psw) as `user` in `session`,
    // taking commands on its standard input.
    Watched& Driven(bool onDesk, DWORD session, const std::string& user) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = KORV_BROKER_PEER, mode = "psw";
        char* argv[] = {program.data(), mode.data(), nullptr};
        std::vector<std::string> env = {"KORV_MACHINE=" + (onDesk ? desk_ : server_),
                                        "KORV_SESSION=" + std::to_string(session), "KORV_USER=" + user};
        plat::broker::AddLaunchTicket(env);  // started through the door, as the machine tool would
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KORV_MACHINE=", 0) && std::string(*e).rfind("KORV_SESSION=", 0) &&
                std::string(*e).rfind("KORV_USER=", 0))
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        broker_test::Peer peer;
        EXPECT_EQ(posix_spawn(&peer.pid, KORV_BROKER_PEER, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        peer.out = out[0];
        watched_.push_back(std::make_unique<Watched>(Watched{peer, {}, {}, in[1]}));
        EXPECT_EQ(watched_.back()->peer.Line(), "ready");
        return *watched_.back();
    }

    Watched& Receiver(const std::string& share, bool onDesk, DWORD session = 0) {
        Watched& w = Start({"receive", "PRINTSRV", share, std::to_string(session)}, onDesk, session);
        EXPECT_EQ(w.peer.Line(), "ready");
        return w;
    }

    // The language monitor is asked for a fresh status: the spooler opens
    // the printer's port, the monitor its engine through the status manager.
    static void AskStatus(const std::u16string& printer) {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) << GetLastError();
        std::u16string value = u"GetStatus:" + printer;
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
        ClosePrinter(h);
    }

    // The jobs in a printer's queue.
    static DWORD Jobs(const std::u16string& printer) {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return DWORD(-1);
        DWORD needed = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (needed) EnumJobsW(h, 0, 100, 1, buffer.data(), needed, &needed, &count);
        ClosePrinter(h);
        return count;
    }

    static bool WindowHandleWritten() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD value = 0, size = 4, type = 0;
        const bool ok = RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                         &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }

    // Changes a printer through SetPrinterW level 2, as the printers
    // folder does.
    static void SetPrinter(const std::u16string& printer, const std::function<void(PRINTER_INFO_2W&)>& change) {
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &all)) << GetLastError();
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed)) << GetLastError();
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        change(*info);
        EXPECT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }

    static void Cover(bool open) {
        HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                              open ? u"Global\\KorvSim.CoverOpen" : u"Global\\KorvSim.CoverClosed");
        ASSERT_NE(e, nullptr);
        SetEvent(e);
        CloseHandle(e);
    }

    static bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
        size_t at = 0;
        for (const auto& s : whole)
            if (at < part.size() && s == part[at]) ++at;
        return at == part.size();
    }

    // The process of PRINTSRV's RPC server program, 0 while none runs.
    pid_t RpcServerPid() const {
        const std::string program = server_ + "/drive_c/WINDOWS/system32/ZUDRPCSK.EXE";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(e.path() / "cmdline");
            std::string first;
            std::getline(in, first, '\0');
            if (first == program) {
                std::ifstream stat(e.path() / "stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const size_t close = text.rfind(')');
                if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z')
                    return std::stoi(name);
            }
        }
        return 0;
    }
    // What a client sees of the RPC server program: no endpoint (1722),
    // held but not listening (1715), listening (0).
    static RPC_STATUS ServerListening() {
        RPC_WSTR text = nullptr;
        RPC_BINDING_HANDLE binding = nullptr;
        RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"), const_cast<RPC_WSTR>(u"PRINTSRV"),
                                 const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr, &text);
        RpcBindingFromStringBindingW(text, &binding);
        RpcStringFreeW(&text);
        const RPC_STATUS status = RpcMgmtIsServerListening(binding);
        RpcBindingFree(&binding);
        return status;
    }
    static void WaitListening(RPC_STATUS wanted) {
        broker_test::WaitUntil([&] { return ServerListening() == wanted; });
    }

    std::string top_, server_, desk_;
    testsupport::SpoolerService service_;
    std::vector<std::unique_ptr<Watched>> watched_;
};

TEST_F(StatusNetworkTest, StatusReachesOtherComputersAndSessionsThroughEveryChange) {
    // Receivers before anything reports: on DESK for the shared printer,
    // in session 1 of PRINTSRV for the printer that is not shared.
    Watched& desk = Receiver("laser", true);
    Watched& session1 = Receiver("Back Office", false, 1);

    // The ports open; "SMWindow" comes up inside the spooler.
    AskStatus(kPrinter);
    AskStatus(kBackOffice);
    broker_test::WaitUntil([] { return WindowHandleWritten(); });
    Watched& window = Start({"window", "Velto QMT-A20", "USB001"}, false);
    ASSERT_TRUE(window.UntilLine("registered"));
    Watched& backWindow = Start({"window", "Back Office", "USB002"}, false);
    ASSERT_TRUE(backWindow.UntilLine("registered"));
    // Session 1's status window is known to the server as it makes itself
    // known: by a poll through the RPC server program.
    WaitListening(RPC_S_OK);
    {
        Watched& poll = Start({"poll", "PRINTSRV", "Back Office", "1"}, false, 1);
        EXPECT_EQ(poll.peer.Line(), "poll 1");
    }
    ASSERT_TRUE(session1.UntilStatus([](const std::string&) { return true; }));

    // The cover opens: every report of the shared printer reaches DESK as
    // the server made it; the other printer's reach session 1.
    Cover(true);
    ASSERT_TRUE(window.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kCoverOpen; }));
    ASSERT_TRUE(backWindow.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kCoverOpen; }));
    ASSERT_TRUE(desk.UntilStatus([&](const std::string& hex) { return hex == window.statuses.back(); }));
    EXPECT_TRUE(IsSubsequence(window.statuses, desk.statuses));
    ASSERT_TRUE(session1.UntilStatus([&](const std::string& hex) { return hex == backWindow.statuses.back(); }));
    EXPECT_TRUE(IsSubsequence(backWindow.statuses, session1.statuses));

    // The network loses, repeats and holds back datagrams: whatever DESK
    // hands its window is a blob the server made, and the last one wins.
    ASSERT_TRUE(plat::network::InjectFaults(top_ + "/net", {3, 3, 3, 20}));
    for (bool open : {false, true, false, true, false}) {
        Cover(open);
        ASSERT_TRUE(window.UntilStatus([&](const std::string& hex) { return bool(PrinterStatus(hex) & kCoverOpen) == open; }));
    }
    ASSERT_TRUE(plat::network::InjectFaults(top_ + "/net", {}));
    Cover(true);
    ASSERT_TRUE(window.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kCoverOpen; }));
    ASSERT_TRUE(desk.UntilStatus([&](const std::string& hex) { return hex == window.statuses.back(); }));
    const std::set<std::string> made(window.statuses.begin(), window.statuses.end());
    for (const auto& s : desk.statuses) EXPECT_TRUE(made.count(s)) << "a blob the server never made: " << s.substr(0, 64);

    // Renamed through the spooler: the registered window hears the new
    // name; the engine goes on under it and its reports still reach DESK.
    SetPrinter(kPrinter, [](PRINTER_INFO_2W& info) { info.pPrinterName = const_cast<LPWSTR>(u"Velto Front"); });
    ASSERT_TRUE(window.UntilLine("renamed Velto Front"));
    Cover(false);
    ASSERT_TRUE(window.UntilStatus([](const std::string& hex) { return !(PrinterStatus(hex) & kCoverOpen); }));
    ASSERT_TRUE(desk.UntilStatus([&](const std::string& hex) { return hex == window.statuses.back(); }));

    // Shared under another name: the old share's receivers hear the server
    // is not ready, the new share's get the last status at once.
    Watched& laser2 = Receiver("laser2", true);
    SetPrinter(u"Velto Front", [](PRINTER_INFO_2W& info) { info.pShareName = const_cast<LPWSTR>(u"laser2"); });
    ASSERT_TRUE(desk.UntilLine("state 3"));
    ASSERT_TRUE(laser2.UntilStatus([](const std::string&) { return true; }));
    // Unshared, then shared again under a third name.
    SetPrinter(u"Velto Front", [](PRINTER_INFO_2W& info) { info.Attributes &= ~PRINTER_ATTRIBUTE_SHARED; });
    ASSERT_TRUE(laser2.UntilLine("state 3"));
    Watched& laser3 = Receiver("laser3", true);
    SetPrinter(u"Velto Front", [](PRINTER_INFO_2W& info) {
        info.Attributes |= PRINTER_ATTRIBUTE_SHARED;
        info.pShareName = const_cast<LPWSTR>(u"laser3");
    });
    ASSERT_TRUE(laser3.UntilStatus([](const std::string&) { return true; }));

    // Moved to another port: its status window is told to close and a new
    // one starts for the new port.
    SetPrinter(u"Velto Front", [](PRINTER_INFO_2W& info) { info.pPortName = const_cast<LPWSTR>(u"USB003"); });
    ASSERT_TRUE(window.UntilLine("close"));
    const std::string started = server_ + "/drive_c/psw-started.txt";
    broker_test::WaitUntil([&] {
        std::ifstream in(started);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("ZUDPSWK.EXE !DVelto Front !PUSB003") != std::string::npos;
    });

    // Deleted: its window is told, and so are the share's receivers.
    {
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Velto Front"), &h, &all)) << GetLastError();
        EXPECT_TRUE(DeletePrinter(h)) << GetLastError();
        ClosePrinter(h);
    }
    ASSERT_TRUE(window.UntilLine("removed"));
    ASSERT_TRUE(laser3.UntilLine("state 3"));
}

// The milestone of the RPC road: the print server's spooler starts its RPC
// server program; status windows on DESK (session 1) and in session 1 of
// PRINTSRV open the shared and the unshared printer through ZUDSMK.DLL,
// get their status by polling and by push, and pause, resume and cancel
// jobs over RPC, which PRINTSRV's engine carries out.
TEST_F(StatusNetworkTest, StatusWindowsOfOtherComputersAndSessionsWorkThroughTheRpcServerProgram) {
    constexpr DWORD kPaused = 0x1;     // printer status: paused
    constexpr DWORD kPrinting = 0x8;   // job status: printing
    // The ports open; "SMWindow" comes up and starts the server program,
    // which listens 5 s later for the shared printer.
    AskStatus(kPrinter);
    AskStatus(kBackOffice);
    broker_test::WaitUntil([] { return WindowHandleWritten(); });
    broker_test::WaitUntil([&] { return RpcServerPid() != 0; });
    const pid_t server = RpcServerPid();
    WaitListening(RPC_S_OK);
    // The spooler's session has its status windows registered.
    Watched& window = Start({"window", "Velto QMT-A20", "USB001"}, false);
    ASSERT_TRUE(window.UntilLine("registered"));
    Watched& backWindow = Start({"window", "Back Office", "USB002"}, false);
    ASSERT_TRUE(backWindow.UntilLine("registered"));

    // DESK, push mode: the poll at the open brings the last status, a
    // change at the printer comes by broadcast.
    // The options are the machine's: DESK's administrator sets them.
    Watched& deskAdmin = Driven(true, 0, "Administrator");
    deskAdmin.Tell("option \\\\PRINTSRV\\laser PollingMode 0");
    ASSERT_EQ(deskAdmin.Reply(), "ok");
    Watched& desk = Driven(true, 1, "User");
    desk.Tell("open \\\\PRINTSRV\\laser -");
    ASSERT_EQ(desk.Reply(), "open 1");
    ASSERT_TRUE(desk.UntilStatus([](const std::string&) { return true; }));
    Cover(true);
    ASSERT_TRUE(desk.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kCoverOpen; }));
    Cover(false);
    ASSERT_TRUE(desk.UntilStatus([](const std::string& hex) { return !(PrinterStatus(hex) & kCoverOpen); }));

    // A job of DESK's user: paused, resumed and cancelled over RPC.
    desk.Tell("print \\\\PRINTSRV\\laser 40");
    const std::string printed = desk.Reply();
    ASSERT_EQ(printed.rfind("printed ", 0), 0u) << printed;
    const DWORD job = DWORD(std::stoul(printed.substr(8)));
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(desk.UntilStatus([](const std::string& hex) { return Field(hex, 8) & kPrinting; }));
    desk.Tell("job 2049 0");
    ASSERT_EQ(desk.Reply(), "job 1");
    ASSERT_TRUE(desk.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kPaused; }));
    desk.Tell("job 2050 0");
    ASSERT_EQ(desk.Reply(), "job 1");
    ASSERT_TRUE(desk.UntilStatus([](const std::string& hex) { return !(PrinterStatus(hex) & kPaused); }));
    // Session 1 of PRINTSRV has a user of the same name, but not the job's
    // computer: the job is not theirs to cancel.
    Watched& local = Driven(false, 1, "User");
    local.Tell("open \\\\PRINTSRV\\laser -");
    ASSERT_EQ(local.Reply(), "open 1");
    local.Tell("job 2048 " + std::to_string(job));
    EXPECT_EQ(local.Reply(), "job 0");
    // Nor to pause or clean while it prints: the same rights as a cancel.
    for (const char* request : {"job 2049 0", "job 2053 0"}) {
        local.Tell(request);
        EXPECT_EQ(local.Reply(), "job 0") << request;
    }
    local.Tell("close");
    EXPECT_EQ(local.Reply(), "closed");
    desk.Tell("job 2048 " + std::to_string(job));
    ASSERT_EQ(desk.Reply(), "job 1");
    broker_test::WaitUntil([&] { return Jobs(kPrinter) == 0; });

    // Polling mode: nothing comes until the window asks for polls.
    desk.Tell("close");
    ASSERT_EQ(desk.Reply(), "closed");
    deskAdmin.Tell("option \\\\PRINTSRV\\laser PollingMode 1");
    ASSERT_EQ(deskAdmin.Reply(), "ok");
    deskAdmin.Tell("option \\\\PRINTSRV\\laser PollingInterval1 500");
    ASSERT_EQ(deskAdmin.Reply(), "ok");
    desk.Tell("open \\\\PRINTSRV\\laser -");
    ASSERT_EQ(desk.Reply(), "open 1");
    const size_t before = desk.statuses.size();
    desk.Tell("start");
    ASSERT_EQ(desk.Reply(), "ok");
    ASSERT_TRUE(desk.UntilStatus([](const std::string&) { return true; }));
    EXPECT_GT(desk.statuses.size(), before);

    // Session 1 of PRINTSRV, the printer that is not shared, polling: its
    // first poll brings the status; its own job is paused, resumed and
    // cancelled.
    Watched& office = Driven(false, 1, "User");
    office.Tell("open Back|Office -");
    ASSERT_EQ(office.Reply(), "open 1");
    office.Tell("start");
    ASSERT_EQ(office.Reply(), "ok");
    ASSERT_TRUE(office.UntilStatus([](const std::string&) { return true; }));
    office.Tell("print Back|Office 40");
    const std::string officePrinted = office.Reply();
    ASSERT_EQ(officePrinted.rfind("printed ", 0), 0u) << officePrinted;
    const DWORD officeJob = DWORD(std::stoul(officePrinted.substr(8)));
    ASSERT_TRUE(office.UntilStatus([](const std::string& hex) { return Field(hex, 8) & kPrinting; }));
    office.Tell("job 2049 0");
    ASSERT_EQ(office.Reply(), "job 1");
    ASSERT_TRUE(office.UntilStatus([](const std::string& hex) { return PrinterStatus(hex) & kPaused; }));
    office.Tell("job 2050 0");
    ASSERT_EQ(office.Reply(), "job 1");
    ASSERT_TRUE(office.UntilStatus([](const std::string& hex) { return !(PrinterStatus(hex) & kPaused); }));
    office.Tell("job 2048 " + std::to_string(officeJob));
    ASSERT_EQ(office.Reply(), "job 1");
    broker_test::WaitUntil([&] { return Jobs(kBackOffice) == 0; });
    // From DESK the printer that is not shared cannot be reached by name.
    desk.Tell("close");
    ASSERT_EQ(desk.Reply(), "closed");
    desk.Tell("open \\\\PRINTSRV\\Back|Office -");
    ASSERT_EQ(desk.Reply(), "open 1");
    desk.Tell("job 2050 0");
    EXPECT_EQ(desk.Reply(), "job 0");

    // A share the server does not know: the poll answers 0.
    {
        Watched& poll = Start({"poll", "PRINTSRV", "Nobody", "0"}, true);
        EXPECT_EQ(poll.peer.Line(), "poll 0");
    }
    // A caller polls for its own session only: DESK's peer in session 0
    // naming session 1 there gets nothing.
    {
        Watched& own = Start({"poll", "PRINTSRV", "laser", "0"}, true);
        EXPECT_EQ(own.peer.Line(), "poll 1");
        Watched& other = Start({"poll", "PRINTSRV", "laser", "1"}, true);
        EXPECT_EQ(other.peer.Line(), "poll 0");
    }

    // No share left: the server program stops listening but keeps its
    // endpoints.
    SetPrinter(kPrinter, [](PRINTER_INFO_2W& info) { info.Attributes &= ~PRINTER_ATTRIBUTE_SHARED; });
    WaitListening(RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcServerPid(), server);
    // A server program that died is started again when the tray asks. The
    // spooler, which started it, knows of its end once it reaped it: a
    // program merely killed may still look alive to the manager.
    const HWND manager = FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME);
    ::kill(server, SIGKILL);
    broker_test::WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(server)); });
    ASSERT_TRUE(PostMessageW(manager, WM_SM_START_RPC, 0, 0));
    broker_test::WaitUntil([&] { return RpcServerPid() != 0; });
    EXPECT_NE(RpcServerPid(), server);
    // Told to stop by the tray, it ends.
    ASSERT_TRUE(PostMessageW(manager, WM_SM_STOP_RPC, 0, 0));
    broker_test::WaitUntil([&] { return RpcServerPid() == 0; });
    EXPECT_EQ(ServerListening(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
