// The print road on the application's side: sheets drawn through a printer
// DC of the built graphics driver on a simulated machine, recorded into
// bands, rendered by the renderer, coded and written to the spooler. Every
// workload is made here (no outside data) at 600 and 300 dpi on Letter and
// A4. Per sheet: the time of each stage (the job stream's own counters),
// raw and coded bytes, early renderings, repeated bands, renderer writes,
// the peak of the heap above its level at the start, and the time as a
// multiple of touching the sheet's raster once (write and compare),
// measured in the same run.
// bench/README.md explains the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "support/bench_document.h"
#include "support/heap_peak.h"
#include "support/keep_modules.h"
#include "support/sample_sheet.h"
#include "support/sheets.h"
#include "support/touch_baseline.h"
#include "windows.h"

namespace {

using namespace korv::bench;

// ---------------------------------------------------------------------------

// Bytes of a sheet's raster at a resolution and paper: the lines the sheet
// carries (printable height and the 3-line tail) of whole 32-bit words.
size_t SheetRasterBytes(const Setup& setup) {
    static std::map<std::pair<int, int>, size_t> known;
    auto key = std::make_pair(setup.dpi, static_cast<int>(setup.paper.code));
    if (auto it = known.find(key); it != known.end()) return it->second;
    Setup plain = setup;
    plain.nupIndex = 0;
    Document doc;
    std::string error;
    if (!doc.Open(plain, &error)) return 0;
    const size_t bytes = static_cast<size_t>((doc.Width() + 31) / 32 * 4) * static_cast<size_t>(doc.Height() + 3);
    known[key] = bytes;
    return bytes;
}

// The process's minor page faults (fresh memory touched) and processor
// time (every thread) so far.
double MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Goals: a time per sheet, or for the blank sheet a multiple of the baseline.
struct Goal {
    double ms = 0;
    double xBaseline = 0;
};

void PrintSheets(benchmark::State& state, Setup setup, Draw draw, Goal goal) {
    const size_t rasterBytes = SheetRasterBytes(setup);
    Document doc;
    std::string error;
    if (!rasterBytes || !doc.Open(setup, &error)) {
        state.SkipWithError(error.empty() ? "cannot open a document" : error.c_str());
        return;
    }
    const double baseline = TouchSeconds(rasterBytes);
    const int pages = PagesPerSheet(setup.nupIndex);
    HDC dc = doc.Dc();

    // One sheet before the clock runs: fonts, halftone tables and the
    // renderer are warm, as they are from a document's second sheet on.
    for (int p = 0; p < pages; ++p) {
        StartPage(dc);
        draw(dc, doc.Width(), doc.Height());
        EndPage(dc);
    }
    // The stream of a second sheet, as every timed one: its digest must stay
    // the same through any speed work (the label shows it).
    ResetStreamDigest();
    doc.Digest(true);
    for (int p = 0; p < pages; ++p) {
        StartPage(dc);
        draw(dc, doc.Width(), doc.Height());
        EndPage(dc);
    }
    doc.Digest(false);
    char label[40];
    std::snprintf(label, sizeof label, "stream %016llx", static_cast<unsigned long long>(StreamDigest()));
    state.SetLabel(label);
    const JS_COUNTERS before = doc.Counters();
    const long long heapAtStart = korv::bench::HeapInUse();
    korv::bench::ResetHeapPeak();
    bool failed = false;
    const double faultsAtStart = MinorFaults();
    const double cpuAtStart = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int p = 0; p < pages; ++p) {
            failed |= StartPage(dc) <= 0;
            draw(dc, doc.Width(), doc.Height());
            failed |= EndPage(dc) <= 0;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double faults = MinorFaults() - faultsAtStart, cpuMs = CpuMs() - cpuAtStart;
    const double peakMB = static_cast<double>(korv::bench::HeapPeak() - heapAtStart) / (1024.0 * 1024.0);
    if (failed) {
        state.SkipWithError("a page failed");
        return;
    }
    const JS_COUNTERS& after = doc.Counters();
    const double sheets = static_cast<double>(state.iterations());
    auto perSheet = [&](double total) { return total / sheets; };
    const double totalMs = elapsed * 1e3 / sheets;
    const double renderMs = perSheet(static_cast<double>(after.nsRender - before.nsRender)) / 1e6;
    const double compressMs = perSheet(static_cast<double>(after.nsCompress - before.nsCompress)) / 1e6;
    const double writeMs = perSheet(static_cast<double>(after.nsWrite - before.nsWrite)) / 1e6;
    const double workerMs = perSheet(static_cast<double>(after.nsWorker - before.nsWorker)) / 1e6;
    const double waitMs = perSheet(static_cast<double>(after.nsWaited - before.nsWaited)) / 1e6;
    // Recording is the rest of the drawing thread's time: drawing through
    // the engine and the driver, and the band store's own work. Band work
    // done on the driver's worker thread is not the drawing thread's, its
    // waits for the worker are.
    state.counters["record_ms"] = totalMs - (renderMs + compressMs - workerMs) - writeMs - waitMs;
    state.counters["worker_ms"] = workerMs;
    state.counters["wait_ms"] = waitMs;
    state.counters["render_ms"] = renderMs;
    state.counters["compress_ms"] = compressMs;
    state.counters["write_ms"] = writeMs;
    state.counters["total_ms"] = totalMs;
    state.counters["raw_KB"] = perSheet(static_cast<double>(after.cbRaw - before.cbRaw)) / 1024;
    state.counters["coded_KB"] = perSheet(static_cast<double>(after.cbCoded - before.cbCoded)) / 1024;
    state.counters["early"] = perSheet(after.cEarlyRenders - before.cEarlyRenders);
    state.counters["repeat"] = perSheet(after.cRepeatBands - before.cRepeatBands);
    state.counters["hre_writes"] = perSheet(after.cRendererWrites - before.cRendererWrites);
    state.counters["peak_MB"] = peakMB;
    state.counters["cpu_ms"] = perSheet(cpuMs);
    state.counters["minflt"] = perSheet(faults);
    state.counters["baseline_us"] = baseline * 1e6;
    state.counters["x_baseline"] = totalMs / 1e3 / baseline;
    // At most 1 when the goal is met.
    if (goal.ms > 0) state.counters["of_goal"] = totalMs / goal.ms;
    if (goal.xBaseline > 0) state.counters["of_goal"] = totalMs / 1e3 / baseline / goal.xBaseline;
}

// A text sheet's time on the printer with these settings, measured here:
// the median of seven sheets after a warm one, on a document of its own.
double TextSheetMs(const Setup& setup) {
    Document doc;
    std::string error;
    if (!doc.Open(setup, &error)) return 0;
    HDC dc = doc.Dc();
    std::vector<double> times;
    for (int i = 0; i < 8; ++i) {
        const auto start = std::chrono::steady_clock::now();
        StartPage(dc);
        TextPage(dc, doc.Width(), doc.Height());
        EndPage(dc);
        if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Opening a document as an application does: a DC to read the driver's
// defaults, the DC with the settings, StartDoc. Closing it (AbortDoc,
// DeleteDC) is off the clock. Against a text sheet measured in the same
// run: opening should cost no more than printing one.
void OpenDocument(benchmark::State& state, Setup setup) {
    const double textMs = TextSheetMs(setup);
    if (textMs <= 0) {
        state.SkipWithError("cannot print a text sheet");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        Document doc;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool opened = doc.Open(setup, &error);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!opened) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        doc.Close();
    }
    const double openMs = total * 1e3 / static_cast<double>(state.iterations());
    state.counters["open_ms"] = openMs;
    state.counters["text_ms"] = textMs;
    state.counters["x_text"] = openMs / textMs;
    state.counters["of_goal"] = openMs / textMs;  // at most one text sheet
}

void TouchRaster(benchmark::State& state, Setup setup) {
    const size_t bytes = SheetRasterBytes(setup);
    if (!bytes) {
        state.SkipWithError("cannot open a document");
        return;
    }
    for (auto _ : state) state.SetIterationTime(TouchSeconds(bytes, 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["raw_KB"] = static_cast<double>(bytes) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    korv::testsupport::TestMachine machine;
    if (!MakeBenchMachine(machine, "bench_print_road")) return 1;

    struct Workload {
        const char* name;
        Draw draw;
        SHORT halftoning;
        SHORT nupIndex;
        Goal goal;
    };
    const Workload workloads[] = {
        {"blank", BlankPage, 1, 0, {0, 10}},
        {"text", TextPage, 1, 0, {30, 0}},
        {"vector", VectorPage, 1, 0, {30, 0}},
        {"hatch_chart", HatchChart, 1, 0, {}},
        {"photo_smooth", PhotoPage, 0, 0, {60, 0}},
        {"photo_pattern1", PhotoPage, 1, 0, {60, 0}},
        {"photo_pattern2", PhotoPage, 2, 0, {60, 0}},
        {"text_4up", TextPage, 1, 2, {}},
        {"text_9up", TextPage, 1, 4, {}},
        {"sample_page", SamplePage, 1, 0, {}},  // the demo's page (its goal is against the peer)
    };
    for (const Paper& paper : {kLetter, kA4}) {
        Setup s;
        s.paper = paper;
        benchmark::RegisterBenchmark((std::string("document_open/600dpi/") + paper.name).c_str(), OpenDocument, s)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int dpi : {600, 300}) {
        for (const Paper& paper : {kLetter, kA4}) {
            const std::string suffix = "/" + std::to_string(dpi) + "dpi/" + paper.name;
            Setup base;
            base.dpi = dpi;
            base.paper = paper;
            benchmark::RegisterBenchmark(("touch_raster" + suffix).c_str(), TouchRaster, base)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
            for (const Workload& w : workloads) {
                Setup s = base;
                s.halftoning = w.halftoning;
                s.nupIndex = w.nupIndex;
                benchmark::RegisterBenchmark((std::string(w.name) + suffix).c_str(), PrintSheets, s, w.draw, w.goal)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const korv::bench::KeptModules kept(machine.Root());
    machine.TearDown(0);
    kept.Restore();
    return 0;
}
