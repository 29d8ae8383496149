// "SMWindow" takes messages from any process of the machine, so it asks the
// window system who sent each one: registrations only for the sender's own
// window and session, unregistrations only from the registered window's
// process, job requests as the sender's user may make them, remote requests
// and polls only from the RPC server program the manager started.
#include <filesystem>

#include "broker_fixture.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "product_printer.h"
#include "sm_state.h"

namespace {

namespace fs = std::filesystem;
using namespace broker_test;

constexpr char16_t kPrinter[] = u"Velto QMT-A20";
constexpr char16_t kPort[] = u"USB001";

std::vector<DWORD> g_cancelled;
std::mutex g_cancelledLock;

std::vector<DWORD> Cancelled() {
    std::lock_guard lock(g_cancelledLock);
    return g_cancelled;
}

// The engine controls "SMWindow" carried out, in order; each goes on to
// the real engine.
std::vector<DWORD> g_controls;
PFN_EMON_CONTROL g_engineControl = nullptr;
BOOL WINAPI RecordControl(HANDLE engine, DWORD code, DWORD value) {
    {
        std::lock_guard lock(g_cancelledLock);
        g_controls.push_back(code);
    }
    return g_engineControl(engine, code, value);
}
std::vector<DWORD> Controls() {
    std::lock_guard lock(g_cancelledLock);
    return g_controls;
}

class SenderTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        plat::clock::SetScale(20.0);
        const auto drivers = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3");
        ASSERT_TRUE(drivers);
        fs::create_directories(*drivers);
        fs::copy_file(ZUD1EMN_PATH, *drivers + "/ZUD1EMN.DLL");
        sm_process_test::AddProductPrinter(kPrinter, kPort);
        {
            std::lock_guard lock(g_cancelledLock);
            g_cancelled.clear();
            g_controls.clear();
        }
        static const SM_SPL_CALLBACKS callbacks = {
            [](DWORD job) -> BOOL {
                std::lock_guard lock(g_cancelledLock);
                g_cancelled.push_back(job);
                return TRUE;
            },
            [](LPCWSTR) -> BOOL { return TRUE; },
            [](LPCWSTR, LPCWSTR) -> BOOL { return TRUE; },
        };
        ASSERT_TRUE(SmSpl_Init(&callbacks));
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        printer_ = std::make_unique<korv::printersim::Printer>(options);
        korv::portmon::PortConfig config;
        config.type = 4;
        port_ = std::make_unique<korv::portmon::PortMonitor>(*printer_, config);
        SM_ENGINE_NODE* node = nullptr;
        ASSERT_TRUE(SmSpl_OpenPrinter(kPrinter, kPort, port_->Handle(), &korv::portmon::PortMonitor::Functions(), &node));
        std::lock_guard lock(korv::sm::S().lock);
        g_engineControl = node->Functions.pfnControl;
        node->Functions.pfnControl = RecordControl;
    }
    void TearDown() override {
        SmSpl_Terminate();
        port_.reset();
        printer_.reset();
        plat::clock::SetScale(1.0);
        plat::registry::Disconnect();
        ::unsetenv("KORV_USER");
        BrokerTest::TearDown();
    }

    // A one-shot peer as `user` in `session`: its answer from "SMWindow".
    static std::string Ask(const std::vector<std::string>& args, const std::string& user = "Administrator",
                           DWORD session = 0) {
        Peer peer = Peer::Start(args, {"KORV_USER=" + user, "KORV_SESSION=" + std::to_string(session)});
        const std::string line = peer.Line();
        EXPECT_EQ(peer.Exit(), 0) << args[0];
        return line;
    }
    static HWND Registered() {
        std::lock_guard lock(korv::sm::S().lock);
        korv::sm::SM_PRINTER_RECORD* record = korv::sm::FindPrinter(kPrinter);
        return record ? record->hWindow : nullptr;
    }

    std::unique_ptr<korv::printersim::Printer> printer_;
    std::unique_ptr<korv::portmon::PortMonitor> port_;
};

TEST_F(SenderTest, RegistrationsAreTakenOnlyForTheSendersOwnWindowAndSession) {
    // A status window of the spooler's session registers for itself.
    Peer window = Peer::Start({"window", "Velto QMT-A20", "USB001"});
    std::string line = window.Line();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line;
    const std::string handle = line.substr(7);
    const HWND registered = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(handle)));
    for (line = window.Line(); line != "registered" && !line.empty();) line = window.Line();
    ASSERT_EQ(Registered(), registered);

    const struct {
        const char* what;
        std::vector<std::string> args;
        DWORD session;
    } forged[] = {
        {"another process's window", {"register", "0", "Velto QMT-A20", "USB002", handle}, 0},
        {"a session not its own", {"register", "1", "Velto QMT-A20", "USB002"}, 0},
        {"another process's unregistration", {"unregister", "Velto QMT-A20"}, 0},
    };
    for (const auto& f : forged) {
        EXPECT_EQ(Ask(f.args, "Administrator", f.session), "answer 0") << f.what;
        std::lock_guard lock(korv::sm::S().lock);
        const auto* record = korv::sm::FindPrinter(kPrinter);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->hWindow, registered) << f.what;
        EXPECT_EQ(record->registeredPort, kPort) << f.what;
    }
    // Another process may register its own window for its own session.
    EXPECT_EQ(Ask({"register", "0", "Velto QMT-A20", "USB001"}, "User", 0), "answer 0");
    EXPECT_NE(Registered(), registered);
    EXPECT_NE(Registered(), nullptr);
    ::kill(window.pid, SIGTERM);
    window.Exit();
}

TEST_F(SenderTest, JobRequestsAreCarriedOutAsTheSendersUserMayMakeThem) {
    Peer window = Peer::Start({"window", "Velto QMT-A20", "USB001"});
    for (std::string line = window.Line(); line != "registered";) {
        ASSERT_FALSE(line.empty());
        line = window.Line();
    }
    const auto request = [](DWORD code, DWORD value) {
        return std::vector<std::string>{"send", "1", std::to_string(code), std::to_string(value), "Velto QMT-A20"};
    };
    // A request the sender's user may not make answers access denied (5);
    // a message that is no request of anyone's answers 0.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* user;
        DWORD session;
        const char* answer;
        std::vector<DWORD> cancelled;  // all cancels so far
        std::vector<DWORD> controls;   // all engine controls so far
    } cases[] = {
        {"a cancel of another user's job", request(2048, 41), "User", 0, "answer 5", {}, {}},
        {"a pause with no job of the user's being printed", request(2049, 0), "User", 0, "answer 5", {}, {}},
        {"a resume by a standard user", request(2050, 0), "User", 0, "answer 5", {}, {}},
        {"a force by a standard user", request(2051, 0), "User", 0, "answer 5", {}, {}},
        {"a cleaning by a standard user", request(2053, 0), "User", 0, "answer 5", {}, {}},
        {"a cancel by an administrator", request(2048, 42), "Administrator", 0, "answer 0", {42}, {2048}},
        {"a pause by an administrator", request(2049, 0), "Administrator", 0, "answer 0", {42}, {2048, 2049}},
        {"a cleaning by an administrator", request(2053, 0), "Administrator", 0, "answer 0", {42},
         {2048, 2049, 2053}},
        {"a code outside the requests", request(2056, 43), "Administrator", 0, "answer 0", {42}, {2048, 2049, 2053}},
        {"a code of nobody's", request(2047, 43), "Administrator", 0, "answer 0", {42}, {2048, 2049, 2053}},
        {"another session's registration", request(2062, 5), "User", 0, "answer 5", {42}, {2048, 2049, 2053}},
        {"a remote request not from the server program", {"send", "5", "2048", "44", "Velto QMT-A20"},
         "Administrator", 0, "answer 0", {42}, {2048, 2049, 2053}},
        {"a remote poll not from the server program", {"send", "6", "0", "7", "Velto QMT-A20", "DESK"},
         "Administrator", 0, "answer 0", {42}, {2048, 2049, 2053}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.args, c.user, c.session), c.answer) << c.what;
        EXPECT_EQ(Cancelled(), c.cancelled) << c.what;
        EXPECT_EQ(Controls(), c.controls) << c.what;
        // Neither the registration of a session not the sender's nor a
        // poll that did not come through the server made a client record.
        for (DWORD session : {5u, 7u}) EXPECT_EQ(korv::sm::FindClient(kPrinter, session), nullptr) << c.what;
    }
    ::kill(window.pid, SIGTERM);
    window.Exit();
}

}  // namespace
