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

#include "dc.h"
#include "engine.h"
#include "job_stream.h"
#include "korv/driver_devmode.h"
#include "korv/models.h"
#include "korv/settings.h"
#include "pdev.h"
#include "testsupport/test_machine.h"
#include "support/heap_peak.h"
#include "support/text_sheet.h"
#include "support/touch_baseline.h"
#include "windows.h"

namespace {

using korv::bench::TextPage;
using korv::bench::TouchSeconds;

constexpr const char16_t* kPrinter = u"Bench Laser";

struct Paper {
    const char* name;
    SHORT code;
    const char16_t* form;
};
constexpr Paper kLetter{"Letter", DMPAPER_LETTER, u"Letter"};
constexpr Paper kA4{"A4", DMPAPER_A4, u"A4"};

// What a sheet is printed with.
struct Setup {
    int dpi = 600;
    Paper paper = kLetter;
    SHORT halftoning = 1;  // 0 Smooth, 1 Pattern 1, 2 Pattern 2
    SHORT nupIndex = 0;    // 0, 1, 2, 3, 4: 1, 2, 4, 8, 9 pages per sheet
};

int PagesPerSheet(SHORT nupIndex) {
    static constexpr int kPages[] = {1, 2, 4, 8, 9};
    return kPages[nupIndex];
}

// A document open on a printer DC with the settings of a Setup.
class Document {
public:
    ~Document() { Close(); }

    bool Open(const Setup& setup, std::string* error) {
        // A first DC loads the driver, whose defaults the settings start from.
        HDC probe = korv::testsupport::TestMachine::CreatePrinterDC(kPrinter);
        if (!probe) return Fail(error, "no printer DC");
        DRIVER_DEVMODE dm{};
        const BOOL filled = FillDefaultDevmode(GetModuleHandleW(u"ZUD1K.DLL"), &dm, KORV_MODEL_A10,
                                               setup.paper.code == DMPAPER_A4);
        DeleteDC(probe);
        if (!filled) return Fail(error, "no default settings");
        DEVMODEW& pub = dm.dmPublic;
        pub.dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_ORIENTATION | DM_FORMNAME;
        pub.dmPaperSize = setup.paper.code;
        std::memset(pub.dmFormName, 0, sizeof pub.dmFormName);
        std::char_traits<char16_t>::copy(pub.dmFormName, setup.paper.form,
                                         std::char_traits<char16_t>::length(setup.paper.form));
        pub.dmPrintQuality = pub.dmYResolution = static_cast<SHORT>(setup.dpi);
        pub.dmOrientation = DMORIENT_PORTRAIT;
        dm.dmPrivate.wHalftoning = setup.halftoning;
        dm.dmPrivate.wPagesPerSheet = setup.nupIndex;
        dc_ = korv::testsupport::TestMachine::CreatePrinterDC(kPrinter, &pub);
        if (!dc_) return Fail(error, "no printer DC with the settings");
        width_ = GetDeviceCaps(dc_, HORZRES);
        height_ = GetDeviceCaps(dc_, VERTRES);
        DOCINFOW doc{sizeof(DOCINFOW), u"Benchmark", nullptr, nullptr, 0};
        if (StartDocW(dc_, &doc) <= 0) return Fail(error, "StartDoc failed");
        started_ = true;
        auto dc = gdi::FindDc(dc_);
        PDEV* pdev = dc && dc->instance ? reinterpret_cast<PDEV*>(dc->instance->device->dhpdev) : nullptr;
        stream_ = pdev ? pdev->pJobStream : nullptr;
        if (!stream_) return Fail(error, "the driver has no job stream");
        if (!stream_->HasRenderer()) return Fail(error, "the driver found no renderer");
        stream_->bTimed = TRUE;
        return true;
    }

    void Close() {
        if (dc_) {
            if (started_) AbortDoc(dc_);  // the spool file goes with the job
            DeleteDC(dc_);
        }
        dc_ = nullptr;
        started_ = false;
        stream_ = nullptr;
    }

    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const JS_COUNTERS& Counters() const { return stream_->counters; }

private:
    static bool Fail(std::string* error, const char* what) {
        *error = what;
        return false;
    }

    HDC dc_ = nullptr;
    bool started_ = false;
    JobStream* stream_ = nullptr;
    int width_ = 0, height_ = 0;
};

// ---------------------------------------------------------------------------
// Workloads: each draws one logical page on a DC of width x height dots.

using Draw = std::function<void(HDC dc, int width, int height)>;

// A small generator of our own, so that every run draws the same.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

void BlankPage(HDC, int, int) {}

// 10 000 lines, most of them crossing several bands, in four pen widths,
// then 1000 rectangles in 16 greys.
void VectorPage(HDC dc, int width, int height) {
    Lcg rng{7};
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HPEN pens[4];
    for (int i = 0; i < 4; ++i) pens[i] = CreatePen(PS_SOLID, i * width / 2000, 0);
    for (int i = 0; i < 10000; ++i) {
        if (i % 2500 == 0) SelectObject(dc, pens[i / 2500]);
        const int x = rng.Below(width), y = rng.Below(height);
        MoveToEx(dc, x, y, nullptr);
        LineTo(dc, std::clamp(x + rng.Below(width / 3) - width / 6, 0, width - 1),
               std::clamp(y + rng.Below(height / 3) - height / 6, 0, height - 1));
    }
    SelectObject(dc, GetStockObject(NULL_PEN));
    HBRUSH greys[16];
    for (int i = 0; i < 16; ++i) greys[i] = CreateSolidBrush(RGB(i * 16, i * 16, i * 16));
    HGDIOBJ oldBrush = SelectObject(dc, greys[0]);
    for (int i = 0; i < 1000; ++i) {
        SelectObject(dc, greys[i % 16]);
        const int x = rng.Below(width * 7 / 8), y = rng.Below(height * 7 / 8);
        Rectangle(dc, x, y, x + width / 40 + rng.Below(width / 10), y + height / 60 + rng.Below(height / 12));
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HBRUSH b : greys) DeleteObject(b);
    for (HPEN p : pens) DeleteObject(p);
}

// A bar chart of 2200 bars, each with a hatch brush of its own colour:
// every realized brush is a new pattern, so the ids run out (2047) and the
// sheet's bands are rendered early at least once.
void HatchChart(HDC dc, int width, int height) {
    constexpr int kColumns = 40, kRows = 55;
    const int cellW = width / kColumns, cellH = height / kRows;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    int n = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column, ++n) {
            HBRUSH hatch = CreateHatchBrush(n % 6, RGB(n % 251, (n * 7) % 253, (n * 13) % 255));
            SelectObject(dc, hatch);
            const int x = column * cellW, y = row * cellH;
            const int bar = cellH / 4 + (n * 37) % (cellH * 3 / 4);
            Rectangle(dc, x + cellW / 8, y + cellH - bar, x + cellW * 7 / 8, y + cellH);
            SelectObject(dc, GetStockObject(WHITE_BRUSH));
            DeleteObject(hatch);
        }
    }
    // Axes.
    MoveToEx(dc, 0, height - 1, nullptr);
    LineTo(dc, width - 1, height - 1);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 0, height - 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// A photograph of 1200 x 1600 24-bit pixels (soft gradients, a few round
// objects, fine texture and grain) stretched over the whole page.
struct Photo {
    static constexpr int kWidth = 1200, kHeight = 1600;
    BITMAPINFO info{};
    std::vector<BYTE> bits;
    Photo() {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        const int stride = (kWidth * 3 + 3) & ~3;
        bits.assign(static_cast<size_t>(stride) * kHeight, 0);
        Lcg rng{11};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                double v = 0.55 + 0.35 * std::sin(x * 0.004) * std::cos(y * 0.003);
                const double dx = x - kWidth * 0.4, dy = y - kHeight * 0.6;
                if (dx * dx + dy * dy < 300.0 * 300.0) v = 0.2 + 0.6 * std::sqrt(dx * dx + dy * dy) / 300.0;
                v += 0.05 * std::sin(x * 0.15 + y * 0.05) + (rng.Below(21) - 10) / 400.0;
                const int g = std::clamp(static_cast<int>(v * 255.0), 0, 255);
                BYTE* p = &bits[static_cast<size_t>(y) * stride + x * 3];
                p[0] = static_cast<BYTE>(g * 0.8);  // blue
                p[1] = static_cast<BYTE>(g);
                p[2] = static_cast<BYTE>(std::min(255, g + 20));
            }
        }
    }
};

void PhotoPage(HDC dc, int width, int height) {
    static const Photo photo;
    StretchDIBits(dc, 0, 0, width, height, 0, 0, Photo::kWidth, Photo::kHeight, photo.bits.data(), &photo.info,
                  DIB_RGB_COLORS, SRCCOPY);
}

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
    const JS_COUNTERS before = doc.Counters();
    const long long heapAtStart = korv::bench::HeapInUse();
    korv::bench::ResetHeapPeak();
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int p = 0; p < pages; ++p) {
            failed |= StartPage(dc) <= 0;
            draw(dc, doc.Width(), doc.Height());
            failed |= EndPage(dc) <= 0;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    // Recording is the rest: drawing through the engine and the driver,
    // and the band store's own work.
    state.counters["record_ms"] = totalMs - renderMs - compressMs - writeMs;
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
    korv::testsupport::PrinterSpec printer;
    printer.name = kPrinter;
    if (!machine.CreateWithPrinter("korv-bench", korv::testsupport::PackageDriver(ZUD1K_PATH, ZUDRENN_PATH),
                                   printer)) {
        std::fprintf(stderr, "bench_print_road: %s\n", machine.Error().c_str());
        return 1;
    }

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
    machine.TearDown(0);
    return 0;
}
