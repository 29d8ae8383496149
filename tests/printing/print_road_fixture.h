// The print road of the document settings: a machine with the package's
// printer "Velto QMT-A20" on a simulated printer behind the port monitor,
// "KORV Monitor" and the engine; a scripted user answers the document sheet
// an application opens, and the spooler keeps printed jobs so their streams
// can be read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"
#include "korv/driver_devmode.h"
#include "langmon/engine_node.h"
#include "langmon/korv_monitor.h"
#include "plat/clock.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "portmon/port_monitor.h"
#include "plat/machine.h"
#include "printersim/printer.h"
#include "streamcheck/stream_check.h"
#include "testsupport/test_machine.h"
#include "win/prsht.h"
#include "windows.h"

namespace script = plat::user::script;

namespace print_road {

constexpr char16_t kPrinter[] = u"Velto QMT-A20";
constexpr char16_t kPort[] = u"USB001";
constexpr char16_t kPortMonitor[] = u"KORV Sim Port";

// Documents whose pages tell themselves apart on paper: page n carries a
// black bar half an inch high, n inches from the top.
inline void DrawBarPage(HDC dc, int dpi, int n) {
    RECT bar{dpi, n * dpi, 2 * dpi, n * dpi + dpi / 2};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// A document of `pages` bar pages drawn through the printer's DC; `dpi`
// gets the DC's dots per inch.
inline void PrintBarPages(int pages, int& dpi) {
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    dpi = GetDeviceCaps(dc, LOGPIXELSX);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Bar pages";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    for (int n = 1; n <= pages; ++n) {
        ASSERT_GT(StartPage(dc), 0);
        DrawBarPage(dc, dpi, n);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
}

// The bar a printed page carries among pages 1..pages: the n whose place is
// inked, 0 for none or more than one.
inline int BarOf(const korv::imaging::Bitmap1& paper, int dpi, int pages) {
    int found = 0;
    for (int n = 1; n <= pages; ++n) {
        const uint32_t x = static_cast<uint32_t>(dpi + dpi / 2), y = static_cast<uint32_t>(n * dpi + dpi / 4);
        if (y < paper.height && paper.Get(x, y)) {
            if (found) return 0;
            found = n;
        }
    }
    return found;
}

class PrintRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        script::Reset();
        ASSERT_TRUE(machine_.Create("korv-print-road")) << machine_.Error();
        plat::clock::SetScale(50.0);
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        options.timing.pageIntervalMs = 500;
        printer_ = std::make_unique<korv::printersim::Printer>(options);
        korv::portmon::PortConfig config;
        config.type = 4;
        port_ = std::make_unique<korv::portmon::PortMonitor>(*printer_, config);
        korv::portmon::PortMonitor::Attach(kPort, *port_);
        plat::spooler::RegisterMonitor(kPortMonitor, korv::portmon::PortMonitor::Functions());
        plat::spooler::RegisterMonitor(korv::langmon::kMonitorName, korv::langmon::MonitorTable());
        ASSERT_EQ(plat::spooler::AddMonitorPort(kPortMonitor, kPort, PORT_TYPE_WRITE | PORT_TYPE_READ),
                  DWORD(ERROR_SUCCESS));
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(ZUD1EMN_PATH));
        source_ = MakeEngineSource();
        korv::langmon::SetEngineSource(source_.get());

        korv::testsupport::DriverSpec driver = korv::testsupport::PackageDriver(ZUD1K_PATH, ZUDRENN_PATH);
        driver.files.emplace_back(ZUD1UIK_PATH, "ZUD1UIK.DLL");
        driver.name = kPrinter;
        driver.monitor = korv::langmon::kMonitorName;
        ASSERT_TRUE(machine_.InstallDriver(driver)) << machine_.Error();
        ASSERT_TRUE(machine_.AddPrinter({kPrinter, kPrinter, kPort})) << machine_.Error();
        // Printed jobs stay, so their job streams can be read back.
        HANDLE h = machine_.OpenPrinter(kPrinter);
        ASSERT_NE(h, nullptr);
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
        reinterpret_cast<PRINTER_INFO_2W*>(info.data())->Attributes |= PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
        ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }

    // How the language monitor reaches the engine; a test may watch the
    // engine's entries through a source of its own.
    virtual std::unique_ptr<korv::langmon::EngineSource> MakeEngineSource() {
        return std::make_unique<korv::langmon::DirectEngineSource>();
    }

    // The job stream of the newest job, as the spooler keeps it.
    std::vector<uint8_t> NewestJobStream() {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        DWORD needed = 0, count = 0, newest = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> jobs(needed + 1);
        if (needed && EnumJobsW(h, 0, 100, 1, jobs.data(), needed, &needed, &count))
            for (DWORD i = 0; i < count; ++i)
                newest = std::max(newest, reinterpret_cast<const JOB_INFO_1W*>(jobs.data())[i].JobId);
        ClosePrinter(h);
        char name[32];
        std::snprintf(name, sizeof name, "%05u.SPL", newest);
        const std::u16string path =
            plat::machine::SystemDirectory() + u"\\spool\\PRINTERS\\" + std::u16string(name, name + std::strlen(name));
        std::ifstream in(plat::machine::MapPath(path).value_or(""), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void TearDown() override {
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();  // closes the monitor's ports and with them the engine
        korv::langmon::SetEngineSource(nullptr);
        korv::portmon::PortMonitor::Detach(kPort);
        port_.reset();
        printer_.reset();
        source_.reset();
        plat::clock::SetScale(1.0);
        machine_.TearDown();
        script::Reset();
    }

    // The document sheet as the application opens it; `use` works the sheet,
    // then OK. Answers the record handed back.
    DRIVER_DEVMODE AskUserOnSheet(const std::function<void(HWND sheet)>& use) {
        HANDLE h = machine_.OpenPrinter(kPrinter);
        EXPECT_NE(h, nullptr);
        DRIVER_DEVMODE in{}, out{};
        EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(kPrinter), &in.dmPublic, nullptr, DM_OUT_BUFFER),
                  IDOK);
        script::Then([&](HWND sheet) {
            use(sheet);
            EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_OK));
        });
        EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                                      DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER),
                  IDOK);
        ClosePrinter(h);
        return out;
    }

    korv::testsupport::TestMachine machine_;
    std::unique_ptr<korv::printersim::Printer> printer_;
    std::unique_ptr<korv::portmon::PortMonitor> port_;
    std::unique_ptr<korv::langmon::EngineSource> source_;
};

}  // namespace print_road
