// A fresh machine with a printer of ours whose port is a simulated printer
// behind the port monitor stand-in, and "KORV Monitor" registered with the
// spooler in this process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "langmon/korv_monitor.h"
#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "testsupport/stream_builder.h"
#include "windows.h"

namespace langmon_test {

inline constexpr char16_t kPrinter[] = u"Velto QMT-A20";
inline constexpr char16_t kDriver[] = u"Velto QMT-A20";
// The port is attached, added to the spooler and named by the printer under this one constant, and
// TearDown detaches it by the same name.
inline constexpr char16_t kPort[] = u"USB001";
inline constexpr char16_t kPortMonitor[] = u"KORV Sim Port";

// SetUp prepares only the empty machine. A test calls Install for a printer handle, then hands
// that handle to Print and JobStatus.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-langmon-XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array; each test
        // gets a folder of its own.
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        plat::faults::DisarmAll();
        plat::spooler::ResetForTests();
        // TearDown sets the scale back to 1.0, so that a later test does not inherit it.
        plat::clock::SetScale(50.0);
    }
    // The order matters: the spooler finishes and closes its ports while the port object still
    // exists, because handles given out are plain pointers to it.
    void TearDown() override {
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();  // closes the monitor's ports
        korv::langmon::SetEngineSource(nullptr);
        korv::langmon::SetStatusObserver(nullptr);
        // port_ is null when the test never called Install.
        if (port_) korv::portmon::PortMonitor::Detach(kPort);
        // The port goes before the printer, since it keeps a reference to it.
        port_.reset();
        printer_.reset();
        plat::clock::SetScale(1.0);
        plat::faults::DisarmAll();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        plat::machine::Reload();
    }

    // The printer, its driver naming `monitor`, and its port on a simulator.
    HANDLE Install(const char16_t* monitor = korv::langmon::kMonitorName, DWORD portType = 4) {
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        options.timing.pageIntervalMs = 500;
        printer_ = std::make_unique<korv::printersim::Printer>(options);
        korv::portmon::PortConfig config;
        config.type = portType;
        port_ = std::make_unique<korv::portmon::PortMonitor>(*printer_, config);
        // The table's OpenPort finds a port only by an attached name, so this comes before the
        // spooler is told of the port.
        korv::portmon::PortMonitor::Attach(kPort, *port_);
        plat::spooler::RegisterMonitor(kPortMonitor, korv::portmon::PortMonitor::Functions());
        plat::spooler::RegisterMonitor(korv::langmon::kMonitorName, korv::langmon::MonitorTable());
        EXPECT_EQ(plat::spooler::AddMonitorPort(kPortMonitor, kPort, PORT_TYPE_WRITE | PORT_TYPE_READ),
                  DWORD(ERROR_SUCCESS));

        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(kDriver);
        info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        // A test can pass another name, or null, to install a driver that does not name the
        // monitor registered above.
        info.pMonitorName = const_cast<LPWSTR>(monitor);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a
        // failure Install goes on and may return a null handle.
        EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        PRINTER_INFO_2W p{};
        p.pPrinterName = const_cast<LPWSTR>(kPrinter);
        p.pPortName = const_cast<LPWSTR>(kPort);
        p.pDriverName = const_cast<LPWSTR>(kDriver);
        p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        EXPECT_NE(h, nullptr) << GetLastError();
        return h;
    }

    // Spools a job of `pages` pages, writing the stream in pieces of `piece`.
    static DWORD Print(HANDLE h, const korv::testsupport::Bytes& stream, DWORD pages, size_t piece = 777) {
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"Road test"), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        EXPECT_NE(job, 0u);
        // The page calls carry no data and all come before the first write, so the page count is
        // the caller's and need not match the stream.
        for (DWORD i = 0; i < pages; ++i) {
            StartPagePrinter(h);
            EndPagePrinter(h);
        }
        // The last piece is the remainder: 2000 bytes at the default 777 go as 777, 777 and 446. A
        // piece of 0 would never advance.
        for (size_t at = 0; at < stream.size(); at += piece) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(std::min(piece, stream.size() - at));
            EXPECT_TRUE(WritePrinter(h, const_cast<uint8_t*>(stream.data() + at), n, &written));
        }
        EXPECT_TRUE(EndDocPrinter(h));
        return job;
    }

    // The job's status, or nullopt when it left the queue.
    static std::optional<DWORD> JobStatus(HANDLE h, DWORD job) {
        BYTE buffer[2048];
        DWORD needed = 0;
        if (!GetJobW(h, job, 1, buffer, sizeof buffer, &needed)) return std::nullopt;
        return reinterpret_cast<JOB_INFO_1W*>(buffer)->Status;
    }

    // A small valid job: A4 at 300 dpi, `sheets` sheets with a few marks.
    static korv::testsupport::Bytes SmallJob(size_t sheets) {
        korv::testsupport::SetupSpec s;
        s.bytesPerLine = 16;
        s.lines = 40;
        s.paperWidth = 140;
        s.paperHeight = 60;
        s.left = 4;
        const korv::testsupport::Line blank(16, 0);
        std::vector<std::vector<korv::testsupport::Line>> rows(sheets, std::vector<korv::testsupport::Line>(37, blank));
        // Each row gets one four-pixel mark, moving a byte to the right per row and wrapping after
        // 12: on sheet 0, row 13 marks byte 1, on sheet 1 byte 2. The shift by sheet makes
        // neighbouring sheets differ.
        for (size_t i = 0; i < sheets; ++i)
            for (size_t y = 0; y < 37; ++y) rows[i][y][(y + i) % 12] = 0xF0;
        return korv::testsupport::OneJob(256, s, rows);
    }

    std::string root_;
    std::unique_ptr<korv::printersim::Printer> printer_;
    // Declared after printer_, so that default destruction also drops the port first.
    std::unique_ptr<korv::portmon::PortMonitor> port_;
};

}  // namespace langmon_test
