// "KORV Monitor" bound to the engine, through the status manager ZUDSMK.DLL
// and through the engine library itself: the engine's file name rule, the
// printers that get an engine, and a job spooled on a printer of ours going
// through monitor, engine and port monitor to the simulator.
#include <filesystem>

#include "monitor_fixture.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "streamcheck/stream_check.h"

using namespace langmon_test;
using korv::testsupport::Bytes;

namespace {

TEST(EngineLibraryName, LetterBeforeTheFirstDotGivesWayToEmn) {
    const struct {
        std::u16string driver, engine;
    } cases[] = {
        {u"ZUD1K.DLL", u"ZUD1EMN.DLL"},
        {u"zud1k.dll", u"zud1EMN.DLL"},
        {u"ZUD1K.X.DLL", u"ZUD1EMN.DLL"},
        {u"K.DLL", u"EMN.DLL"},
        {u"NODOT", u""},
        {u".DLL", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korv::langmon::EngineLibraryName(c.driver), c.engine)
            << std::string(c.driver.begin(), c.driver.end());
}

enum class Binding { StatusManager, Direct };

class EngineRoadTest : public MonitorTest, public ::testing::WithParamInterface<Binding> {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(ZUD1EMN_DIR "/ZUD1EMN.DLL"));
        if (GetParam() == Binding::StatusManager) {
            ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(ZUDSMK_PATH));
            // The status manager loads the engine from the driver directory.
            const auto drivers = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3");
            ASSERT_TRUE(drivers);
            std::filesystem::create_directories(*drivers);
            std::filesystem::copy_file(ZUD1EMN_DIR "/ZUD1EMN.DLL", *drivers + "/ZUD1EMN.DLL",
                                       std::filesystem::copy_options::overwrite_existing);
            source_ = std::make_unique<korv::langmon::StatusManagerSource>(korv::langmon::Callbacks());
            ASSERT_TRUE(static_cast<korv::langmon::StatusManagerSource&>(*source_).Loaded());
        } else {
            source_ = std::make_unique<korv::langmon::DirectEngineSource>();
        }
        korv::langmon::SetEngineSource(source_.get());
    }
    void TearDown() override {
        // The spooler's ports close before their engine source goes.
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();
        korv::langmon::SetEngineSource(nullptr);
        source_.reset();
        MonitorTest::TearDown();
    }
    // A4 at 300 dpi with a frame and a diagonal, `sheets` times.
    static Bytes A4Job(size_t sheets) {
        auto g = korv::streamcheck::TableGeometry(9, 300, false);
        EXPECT_TRUE(g.has_value());
        korv::testsupport::SetupSpec s;
        s.left = g->left;
        s.top = g->top;
        s.bytesPerLine = g->bytesPerLine;
        s.lines = g->lines;
        s.paperWidth = g->paperWidth;
        s.paperHeight = g->paperHeight;
        const size_t rows = g->lines - 3u, width = g->rasterWidth;
        std::vector<korv::testsupport::Line> sheet(rows, korv::testsupport::Line(g->bytesPerLine, 0));
        auto ink = [&](size_t x, size_t y) { sheet[y][x / 8] |= uint8_t(0x80 >> (x % 8)); };
        for (size_t x = 100; x < width - 100; ++x) ink(x, 100), ink(x, rows - 100);
        for (size_t y = 100; y < rows - 100; ++y) ink(100, y), ink(width - 101, y), ink(100 + (y - 100) / 2, y);
        return korv::testsupport::OneJob(9, s, std::vector<std::vector<korv::testsupport::Line>>(sheets, sheet));
    }
    std::unique_ptr<korv::langmon::EngineSource> source_;
};

INSTANTIATE_TEST_SUITE_P(Bindings, EngineRoadTest, ::testing::Values(Binding::StatusManager, Binding::Direct),
                         [](const auto& info) {
                             return info.param == Binding::StatusManager ? "StatusManager" : "Direct";
                         });

TEST_P(EngineRoadTest, OnlyPrintersWhoseDriverNamesTheMonitorGetAnEngine) {
    HANDLE h = Install(u"Another Monitor");
    korv::langmon::EngineNode node;
    EXPECT_FALSE(source_->OpenPrinter(kPrinter, kPort, port_->Handle(), korv::portmon::PortMonitor::Functions(), node));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_FALSE(source_->OpenPrinter(u"No Such Printer", kPort, port_->Handle(),
                                     korv::portmon::PortMonitor::Functions(), node));
    EXPECT_EQ(node.engine, nullptr);
    ClosePrinter(h);
}

TEST_P(EngineRoadTest, SpooledJobGoesThroughMonitorEngineAndPortToTheSimulator) {
    HANDLE h = Install();
    const Bytes stream = A4Job(2);
    const auto checked = korv::streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(checked.ok) << checked.fault->Text();
    const DWORD job = Print(h, stream, 2, 4096);
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));

    // The engine was opened on the port monitor's port: it asked the type.
    bool askedType = false;
    for (const auto& call : port_->Calls())
        askedType |= call.call == korv::portmon::Call::GetPrinterDataFromPort && call.controlId == PORTCTL_GET_PORT_TYPE;
    EXPECT_TRUE(askedType);
    korv::langmon::DocumentReport report;
    ASSERT_TRUE(korv::langmon::LastDocument(kPrinter, report));
    EXPECT_TRUE(report.ended);
    EXPECT_EQ(report.jobId, job);
    EXPECT_TRUE(report.streamError.empty()) << report.streamError;

    if (report.refusalError == ERROR_CALL_NOT_IMPLEMENTED) {
        // The engine takes documents but not pages yet: the road ends at
        // its page entry, and the job must not look printed.
        EXPECT_EQ(report.pagesRefused, 2u);
        auto status = JobStatus(h, job);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(*status & JOB_STATUS_ERROR);
        EXPECT_TRUE(printer_->PrintedPages().empty());
    } else {
        EXPECT_EQ(report.refusalError, 0u);
        EXPECT_EQ(report.pagesWritten, 2u);
        EXPECT_EQ(JobStatus(h, job), std::nullopt);
        const auto printed = printer_->PrintedPages();
        ASSERT_EQ(printed.size(), 2u);
        for (size_t i = 0; i < printed.size(); ++i)
            EXPECT_EQ(printed[i].raster.bits, checked.sheets[i].raster.bits) << "sheet " << i;
        EXPECT_TRUE(printer_->ProtocolNotes().empty()) << printer_->ProtocolNotes()[0];
    }
    ClosePrinter(h);
}

}  // namespace
