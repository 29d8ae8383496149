// A job's fixed cost and a job end to end. A machine like the demo's: the
// package's printer "Velto QMT-A20" on a simulated printer behind the port
// monitor, "KORV Monitor" and the engine. The sample document of the demo
// is printed and waited for until the spooler is idle again (application,
// spooler, monitor, engine, printer), against a text sheet measured on the
// same printer in the same run. bench/README.md explains the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo.h"
#include "langmon/engine_node.h"
#include "langmon/korv_monitor.h"
#include "plat/clock.h"
#include "plat/modules.h"
#include "plat/spooler.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "support/heap_peak.h"
#include "support/sheets.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace {

constexpr char16_t kPrinter[] = u"Velto QMT-A20";
constexpr char16_t kPort[] = u"USB001";
constexpr char16_t kPortMonitor[] = u"KORV Sim Port";
constexpr DWORD kIdleTimeoutMs = 600000000;  // platform time: ten minutes at the scale used

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The machine, the simulated printer and the road to it.
class Road {
public:
    bool Build(std::string* error) {
        if (!machine_.Create("korv-bench-job")) return Fail(error, machine_.Error());
        plat::clock::SetScale(1000.0);  // the printer's mechanics are not what is measured
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        options.keepImages = false;
        options.keepCommandLog = false;
        printer_ = std::make_unique<korv::printersim::Printer>(options);
        korv::portmon::PortConfig config;
        config.type = 4;
        config.keepCalls = false;
        port_ = std::make_unique<korv::portmon::PortMonitor>(*printer_, config);
        korv::portmon::PortMonitor::Attach(kPort, *port_);
        plat::spooler::RegisterMonitor(kPortMonitor, korv::portmon::PortMonitor::Functions());
        plat::spooler::RegisterMonitor(korv::langmon::kMonitorName, korv::langmon::MonitorTable());
        if (plat::spooler::AddMonitorPort(kPortMonitor, kPort, PORT_TYPE_WRITE | PORT_TYPE_READ) != ERROR_SUCCESS)
            return Fail(error, "AddMonitorPort failed");
        if (!plat::modules::InstallIntoSystemFolder(ZUD1EMN_PATH)) return Fail(error, "cannot install the engine");
        source_ = std::make_unique<korv::langmon::DirectEngineSource>();
        korv::langmon::SetEngineSource(source_.get());
        korv::testsupport::DriverSpec driver = korv::testsupport::PackageDriver(ZUD1K_PATH, ZUDRENN_PATH);
        driver.files.emplace_back(ZUD1UIK_PATH, "ZUD1UIK.DLL");
        driver.name = kPrinter;
        driver.monitor = korv::langmon::kMonitorName;
        if (!machine_.InstallDriver(driver) || !machine_.AddPrinter({kPrinter, kPrinter, kPort}))
            return Fail(error, machine_.Error());
        return true;
    }
    ~Road() {
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();  // closes the monitor's ports and with them the engine
        korv::langmon::SetEngineSource(nullptr);
        korv::portmon::PortMonitor::Detach(kPort);
        port_.reset();
        printer_.reset();
        source_.reset();
        plat::clock::SetScale(1.0);
        machine_.TearDown(0);
    }
    korv::printersim::Printer& Printer() { return *printer_; }

private:
    static bool Fail(std::string* error, std::string what) {
        *error = std::move(what);
        return false;
    }
    korv::testsupport::TestMachine machine_;
    std::unique_ptr<korv::printersim::Printer> printer_;
    std::unique_ptr<korv::portmon::PortMonitor> port_;
    std::unique_ptr<korv::langmon::EngineSource> source_;
};

// A text sheet on the printer at its own settings: the median of seven
// sheets after a warm one. The document is aborted, so nothing prints.
double TextSheetMs() {
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    if (!dc) return 0;
    DOCINFOW doc{sizeof(DOCINFOW), u"Text sheets", nullptr, nullptr, 0};
    std::vector<double> times;
    if (StartDocW(dc, &doc) > 0) {
        const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
        for (int i = 0; i < 8; ++i) {
            const auto start = Clock::now();
            StartPage(dc);
            korv::bench::TextPage(dc, width, height);
            EndPage(dc);
            if (i > 0) times.push_back(Ms(start));
        }
        AbortDoc(dc);
    }
    DeleteDC(dc);
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The demo's one-page job, from CreateDC until the spooler is idle again.
void DemoJob(benchmark::State& state) {
    const double textMs = TextSheetMs();
    if (textMs <= 0) {
        state.SkipWithError("cannot print a text sheet");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        std::string reason;
        const auto start = Clock::now();
        const auto result = korv::demo::PrintSampleDocument(kPrinter, reason);
        const bool idle = plat::spooler::WaitIdle(kIdleTimeoutMs);
        const double ms = Ms(start);
        if (result != korv::demo::PrintResult::Printed || !idle) {
            state.SkipWithError(reason.empty() ? "the job did not finish" : reason.c_str());
            return;
        }
        state.SetIterationTime(ms / 1e3);
        total += ms;
    }
    const double jobMs = total / static_cast<double>(state.iterations());
    state.counters["job_ms"] = jobMs;
    state.counters["text_ms"] = textMs;
    state.counters["x_text"] = jobMs / textMs;
}

// A 100-page text job end to end, once per iteration: the heap in use
// after the 10th and after the 100th page (the spooler idle each time, the
// printer done with them) gives what a page leaves behind.
void LongJob(benchmark::State& state) {
    constexpr int kPages = 100, kSettled = 10;
    double perPageKB = 0, jobMs = 0;
    for (auto _ : state) {
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
        DOCINFOW doc{sizeof(DOCINFOW), u"Long job", nullptr, nullptr, 0};
        if (!dc || StartDocW(dc, &doc) <= 0) {
            state.SkipWithError("cannot start the job");
            if (dc) DeleteDC(dc);
            return;
        }
        const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
        long long settled = 0;
        const auto start = Clock::now();
        const char* failed = nullptr;
        for (int page = 1; page <= kPages && !failed; ++page) {
            if (StartPage(dc) <= 0) failed = "StartPage failed";
            korv::bench::TextPage(dc, width, height);
            if (!failed && EndPage(dc) <= 0) failed = "EndPage failed";
            if (page == kSettled) settled = korv::bench::HeapInUse();
        }
        const long long atEnd = korv::bench::HeapInUse();
        if (!failed && EndDoc(dc) <= 0) failed = "EndDoc failed";
        DeleteDC(dc);
        if (!failed && !plat::spooler::WaitIdle(kIdleTimeoutMs)) failed = "the job did not finish";
        jobMs = Ms(start);
        if (failed) {
            state.SkipWithError(failed);
            return;
        }
        state.SetIterationTime(jobMs / 1e3);
        perPageKB = static_cast<double>(atEnd - settled) / 1024.0 / (kPages - kSettled);
    }
    state.counters["heap_KB_per_page"] = perPageKB;
    state.counters["ms_per_page"] = jobMs / kPages;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto road = std::make_unique<Road>();
    std::string error;
    if (!road->Build(&error)) {
        std::fprintf(stderr, "bench_job: %s\n", error.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("demo_job", DemoJob)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("long_job/100_pages", LongJob)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    road.reset();
    return 0;
}
