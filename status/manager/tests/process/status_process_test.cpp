// The status manager inside a spooler-like process (this test) with the
// real engine on a simulated printer, and a status window in another
// process of the machine that registers with "SMWindow" and receives the
// engine's reports.
#include <filesystem>
#include <fstream>

#include "broker_fixture.h"
#include "plat/clock.h"
#include "plat/modules.h"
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

// The folder of the machine's disk that holds the driver files.
fs::path DriverFolder(const std::string& root) {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(fs::path(root) / "drive_c", ec))
        if (e.is_directory() && e.path().filename() == "3" && e.path().parent_path().filename() == "w32x86")
            return e.path();
    return {};
}

class StatusProcessTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        plat::clock::SetScale(20.0);
        // The engine and the peer, which stands in for the status window
        // program, where the status manager loads and starts them.
        const fs::path drivers = DriverFolder(root_);
        ASSERT_FALSE(drivers.empty());
        fs::copy_file(ZUD1EMN_PATH, drivers / "ZUD1EMN.DLL");
        fs::copy_file(KORV_BROKER_PEER, drivers / "ZUDPSWK.EXE");
        sm_process_test::AddProductPrinter(kPrinter, kPort);
    }
    void TearDown() override {
        plat::clock::SetScale(1.0);
        plat::registry::Disconnect();
        ::unsetenv("KORV_USER");
        BrokerTest::TearDown();
    }
};

TEST_F(StatusProcessTest, AnotherProcesssRegisteredWindowReceivesTheEnginesReports) {
    ASSERT_TRUE(SmSpl_Init(nullptr));
    // The status window program was started for the spooler's printers.
    const fs::path started = fs::path(root_) / "drive_c" / "psw-started.txt";
    WaitUntil([&] { return fs::exists(started) && fs::file_size(started) > 0; });
    std::ifstream in(started);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("\\spool\\drivers\\w32x86\\3\\ZUDPSWK.EXE !S"), std::string::npos) << line;

    korv::printersim::PrinterOptions options;
    options.model = korv::printersim::Model::QmtA20;
    korv::printersim::Printer printer(options);
    korv::portmon::PortConfig config;
    config.type = 4;
    korv::portmon::PortMonitor port(printer, config);
    SM_ENGINE_NODE* node = nullptr;
    ASSERT_TRUE(SmSpl_OpenPrinter(kPrinter, kPort, port.Handle(), &korv::portmon::PortMonitor::Functions(), &node));
    // Let the engine report before the window comes: it must get that at once.
    WaitUntil([&] { return !korv::sm::CopyBlob(node).empty(); });

    Peer peer = Peer::Start({"window", "Velto QMT-A20", "USB001"});
    line = peer.Line();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line;
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(line.substr(7))));
    line = peer.Line();
    ASSERT_EQ(line.rfind("status ", 0), 0u) << line;  // during the registration
    EXPECT_NE(line.find("QMT-A20"), std::string::npos) << line;
    EXPECT_EQ(peer.Line(), "registered");

    // A change at the printer reaches the other process.
    printer.SetCoverOpen(true);
    for (line = peer.Line(); line.rfind("status ", 0) == 0; line = peer.Line()) {
        const DWORD status = std::stoul(line.substr(line.find(' ', 7) + 1, 8), nullptr, 16);
        if (status & 0x00400000) break;  // CoverOpen
    }
    ASSERT_EQ(line.rfind("status ", 0), 0u) << line;

    EXPECT_TRUE(SmSpl_ClosePort(kPort));
    for (line = peer.Line(); line.rfind("status ", 0) == 0;) line = peer.Line();
    EXPECT_EQ(line, "port-closed");

    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Exit(), 0);
    EXPECT_TRUE(SmSpl_Terminate());
}

}  // namespace
