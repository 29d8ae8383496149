// A job's fixed cost and a job end to end. A machine like the demo's: the
// package's printer "Velto QMT-A20" on a simulated printer behind the port
// monitor, "KORV Monitor" and the engine. The sample document of the demo
// is printed and waited for until the spooler is idle again (application,
// spooler, monitor, engine, printer), against a text sheet measured on the
// same printer in the same run. bench/README.md explains the figures.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "support/keep_modules.h"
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
// Processor time of the calling thread so far, in ms: the application's
// and the driver's work (the driver codes on this thread too unless its
// worker is turned on), without the threads of the spooler, monitor, engine
// and printer, which run the platform's clock a thousand times fast.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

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
        options.keepPrintedPages = false;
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
        const korv::bench::KeptModules kept(machine_.Root());
        machine_.TearDown(0);
        kept.Restore();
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
double TextSheetMs(double* cpuMs = nullptr) {
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    if (!dc) return 0;
    DOCINFOW doc{sizeof(DOCINFOW), u"Text sheets", nullptr, nullptr, 0};
    std::vector<double> times;
    if (StartDocW(dc, &doc) > 0) {
        const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
        double cpuStart = 0;
        for (int i = 0; i < 8; ++i) {
            if (i == 1) cpuStart = CpuMs();
            const auto start = Clock::now();
            StartPage(dc);
            korv::bench::TextPage(dc, width, height);
            EndPage(dc);
            if (i > 0) times.push_back(Ms(start));
        }
        if (cpuMs) *cpuMs = (CpuMs() - cpuStart) / 7;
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

// The process's resident set now and its peak, in MB (/proc/self/status).
double StatusMB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atof(line + length + 1);
    std::fclose(f);
    return kb < 0 ? -1 : kb / 1024.0;
}
// The peak starts again from the resident set now.
void ResetPeakRss() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A job of `pages` text pages at the printer's own settings, end to end:
// the application's side until EndDoc returns, then the spooler, monitor,
// engine and printer until the spooler is idle. The peak resident set over
// the whole job (from the resident set before it) is what a long job must
// keep flat.
struct JobFigures {
    const char* failed = nullptr;
    double appMs = 0, appCpuMs = 0, totalMs = 0;
    double heapAfterEndDocMB = 0, rssAfterEndDocMB = 0, heapDrainedMB = 0, rssDrainedMB = 0, peakRssMB = 0;
    double heapAtPage10 = 0, heapAtEnd = 0;
};

JobFigures PrintTextJob(int pages) {
    JobFigures f;
    ResetPeakRss();
    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    DOCINFOW doc{sizeof(DOCINFOW), u"Text job", nullptr, nullptr, 0};
    if (!dc || StartDocW(dc, &doc) <= 0) {
        if (dc) DeleteDC(dc);
        f.failed = "cannot start the job";
        return f;
    }
    const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
    for (int page = 1; page <= pages && !f.failed; ++page) {
        if (StartPage(dc) <= 0) f.failed = "StartPage failed";
        korv::bench::TextPage(dc, width, height);
        if (!f.failed && EndPage(dc) <= 0) f.failed = "EndPage failed";
        if (page == 10) f.heapAtPage10 = static_cast<double>(korv::bench::HeapInUse());
    }
    f.heapAtEnd = static_cast<double>(korv::bench::HeapInUse());
    if (!f.failed && EndDoc(dc) <= 0) f.failed = "EndDoc failed";
    DeleteDC(dc);
    f.appMs = Ms(start);
    f.appCpuMs = CpuMs() - cpuStart;
    f.heapAfterEndDocMB = static_cast<double>(korv::bench::HeapInUse()) / (1 << 20);
    f.rssAfterEndDocMB = StatusMB("VmRSS");
    if (!f.failed && !plat::spooler::WaitIdle(kIdleTimeoutMs)) f.failed = "the job did not finish";
    f.totalMs = Ms(start);
    f.heapDrainedMB = static_cast<double>(korv::bench::HeapInUse()) / (1 << 20);
    f.rssDrainedMB = StatusMB("VmRSS");
    f.peakRssMB = StatusMB("VmHWM");
    return f;
}

// The driver's side of a one-page text job (CreateDC until EndDoc has
// returned) against a text sheet on the same printer, and what is left in
// the heap and resident after EndDoc and after the road has drained.
void OnePageJob(benchmark::State& state) {
    std::vector<double> app, text, appCpu, textCpu;
    JobFigures last;
    for (auto _ : state) {
        // The text sheet by turns with the job, so a busy machine moves both.
        state.PauseTiming();
        double cpu = 0;
        text.push_back(TextSheetMs(&cpu));
        textCpu.push_back(cpu);
        state.ResumeTiming();
        last = PrintTextJob(1);
        if (last.failed || text.back() <= 0) {
            state.SkipWithError(last.failed ? last.failed : "cannot print a text sheet");
            return;
        }
        state.SetIterationTime(last.appMs / 1e3);
        app.push_back(last.appMs);
        appCpu.push_back(last.appCpuMs);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double appMs = median(app), textMs = median(text);
    const double appCpuMs = median(appCpu), textCpuMs = median(textCpu);
    state.counters["app_cpu_ms"] = appCpuMs;
    state.counters["text_cpu_ms"] = textCpuMs;
    state.counters["x_text_cpu"] = appCpuMs / textCpuMs;
    state.counters["app_ms"] = appMs;
    state.counters["text_ms"] = textMs;
    state.counters["x_text"] = appMs / textMs;
    state.counters["heap_MB_after_EndDoc"] = last.heapAfterEndDocMB;
    state.counters["rss_MB_after_EndDoc"] = last.rssAfterEndDocMB;
    state.counters["heap_MB_drained"] = last.heapDrainedMB;
    state.counters["rss_MB_drained"] = last.rssDrainedMB;
}

// A long text job end to end, once: its peak resident set, what is left
// after it, and what a page leaves in the heap while the job is spooled
// (after page 10 to the last).
double g_tenPagePeakMB = 0;

void LongJob(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    JobFigures f;
    for (auto _ : state) {
        f = PrintTextJob(pages);
        if (f.failed) {
            state.SkipWithError(f.failed);
            return;
        }
        state.SetIterationTime(f.totalMs / 1e3);
    }
    state.counters["peak_rss_MB"] = f.peakRssMB;
    if (pages == 10) g_tenPagePeakMB = f.peakRssMB;
    if (pages > 10 && g_tenPagePeakMB > 0) state.counters["peak_x_10_pages"] = f.peakRssMB / g_tenPagePeakMB;
    state.counters["rss_MB_drained"] = f.rssDrainedMB;
    state.counters["heap_MB_drained"] = f.heapDrainedMB;
    if (pages > 10) state.counters["heap_KB_per_page"] = (f.heapAtEnd - f.heapAtPage10) / 1024.0 / (pages - 10);
    state.counters["ms_per_page"] = f.totalMs / pages;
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
    benchmark::RegisterBenchmark("one_page_job", OnePageJob)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
    // The short job first: the long one's peak is measured against it.
    benchmark::RegisterBenchmark("long_job", LongJob)
        ->Arg(10)
        ->Arg(1000)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    road.reset();
    return 0;
}
