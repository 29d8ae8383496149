// The engine's page transforms on a full 600-dpi Letter page (608 bytes by
// 6362 lines, coded by the package's band coder): the quarter turn, the
// line-pair OR and the 2x2 reduction, each with the whole work buffer and
// with a sixteenth of it, as multiples of touching the page's raster once.
// The page is parsed before each run, off the clock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bandcodec/band_compression.h"
#include "engine.h"
#include "page.h"
#include "plat/registry.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "support/keep_modules.h"
#include "support/touch_baseline.h"
#include "testsupport/stream_builder.h"
#include "testsupport/test_machine.h"
#include "windows.h"

// Times three engine calls that rewrite a parsed page, all on one engine that main opens and
// shares with the benchmark functions through g_setup. Opening it also draws, codes and packs the
// test page once into a byte stream. Each timed iteration copies that stream into fresh memory,
// has the engine parse it, clocks a single transform, digests the resulting buffer and frees the
// page, so no transform sees another's output. The runs differ in the transform and in the work
// memory ceiling set on the engine, and report their time both in milliseconds and relative to a
// raster touch measured in the same run.
extern "C" BOOL WINAPI EMON_Init(LPCWSTR, EMON_FUNCTIONS* functions);

namespace {

using korv::testsupport::Bytes;

constexpr uint16_t kBytesPerLine = 608;  // Letter's printable width at 600 dpi
constexpr uint16_t kLines = 6362;        // its printable height and the 3-line tail
constexpr uint16_t kBandRows = 104;

// A page of text at the top, a dithered photograph in the middle and rules
// below, white margins around.
std::vector<BYTE> PageRaster() {
    std::vector<BYTE> rows(size_t(kBytesPerLine) * kLines, 0);
    std::mt19937 rng(3);
    // The last row drawn is 6158, which leaves 200 white rows above and 203 below. The generators
    // have fixed seeds, so each run of the program codes the same raster and the digests stay
    // comparable.
    for (size_t y = 200; y + 3 < kLines - 200; ++y) {
        BYTE* line = &rows[y * kBytesPerLine];
        if (y < kLines / 3) {
            if (y % 100 >= 70) continue;  // between text lines
            // Within a block of 100 rows the seed repeats every seven rows, which makes those rows
            // identical: 200 and 207 both give 2 * 131 + 4 = 266.
            std::mt19937 glyphs(uint32_t(y / 100 * 131 + y % 7));  // neighbouring rows share strokes
            for (size_t x = 30; x < kBytesPerLine - 30u; ++x)
                if (glyphs() % 5 == 0) line[x] = BYTE(glyphs());
        } else if (y < kLines * 2 / 3) {
            for (size_t x = 30; x < kBytesPerLine - 30u; ++x) {
                // Out of 256, the chance of a set bit rises from 39 at x = 30 (4800 / 608 = 7) to
                // 183 at x = 577.
                const unsigned density = 32 + unsigned(x * 160 / kBytesPerLine);
                BYTE b = 0;
                for (int bit = 0; bit < 8; ++bit) b = BYTE((b << 1) | ((rng() & 255) < density));
                line[x] = b;
            }
        } else if (y % 60 < 4) {
            std::memset(line + 30, 0xFF, kBytesPerLine - 60u);
        }
    }
    return rows;
}

// The context must be the vector given to InitBandCompression. Each payload is copied into an
// element of its own, because PageBytes later writes one band packet per payload.
BOOL CollectPayload(void* context, const BYTE* payload, DWORD length) {
    static_cast<std::vector<Bytes>*>(context)->emplace_back(payload, payload + length);
    return TRUE;
}

// The page as the graphics driver writes it: page header, setup, the bands
// coded by the package's coder, "@B", data end and page end.
Bytes PageBytes() {
    const std::vector<BYTE> raster = PageRaster();
    std::vector<Bytes> payloads;
    auto coder = std::make_unique<BAND_COMPRESSION>();
    InitBandCompression(coder.get(), CollectPayload, &payloads);
    // 61 full bands cover 6344 lines, and a last one takes the remaining 18.
    for (uint16_t first = 0; first < kLines; first += kBandRows) {
        const uint16_t count = uint16_t(std::min<int>(kBandRows, kLines - first));
        CompressBand(coder.get(), &raster[size_t(first) * kBytesPerLine], kBytesPerLine, count);
    }
    korv::testsupport::SetupSpec setup;
    setup.resolution = 0x11;
    setup.bytesPerLine = kBytesPerLine;
    setup.lines = kLines;
    setup.left = setup.top = 100;
    // 8.5 by 11 inches at 600 dpi. The raster is 4864 dots wide, so with the left offset of 100 it
    // ends at 4964, inside the paper.
    setup.paperWidth = 5100;
    setup.paperHeight = 6600;
    korv::testsupport::StreamBuilder b;
    b.PageHeader(1, u"Letter");
    b.PageSetup(setup);
    b.Packet(0xD0A1);
    for (const Bytes& p : payloads) b.Band(p);
    b.Band({0x40, 0x42});
    b.Packet(0xD0A2);
    b.PageEnd();
    return b.bytes;
}

// An engine opened on a simulated printer whose port never starts a
// document: only its page code runs.
class EngineSetup {
public:
    bool Open() {
        if (!machine_.Create("korv-bench-engine")) return Fail(machine_.Error());
        if (!EMON_Init(nullptr, &emon_)) return Fail("EMON_Init failed");
        HKEY key = nullptr;
        const std::u16string path = u"System\\CurrentControlSet\\control\\Print\\Printers\\Bench Laser";
        const std::u16string driver = u"Velto QMT-A20";
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return Fail("no printer key");
        // The size of a REG_SZ value is in bytes and includes the terminating null: 13 characters
        // give (13 + 1) * 2 = 28. The key must be named after the printer that pfnOpen is given
        // below.
        RegSetValueExW(key, u"Printer Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                       DWORD((driver.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        printer_ = std::make_unique<korv::printersim::Printer>(options);
        korv::portmon::PortConfig config;
        config.type = 4;
        port_ = std::make_unique<korv::portmon::PortMonitor>(*printer_, config);
        // Set before the engine opens, so that it meets the refusal from its first attempt on.
        port_->FailNext(korv::portmon::Call::StartDocPort, ERROR_BUSY, 1000000);
        HANDLE engine = nullptr;
        if (!emon_.pfnOpen(u"USB001", port_->Handle(), &korv::portmon::PortMonitor::Functions(), &engine, 1, nullptr,
                           u"Bench Laser"))
            return Fail("the engine did not open: error " + std::to_string(GetLastError()));
        engine_ = static_cast<EMON_ENGINE*>(engine);
        page_ = PageBytes();
        return true;
    }
    // Takes things down in reverse order of use: the engine was opened on the port's handle, and
    // the port monitor was built on a reference to the printer. The kept modules are taken from
    // the machine's root, so that has to happen before TearDown. main also calls this after a
    // failed Open, when the pointers may still be null.
    void Close() {
        EmonCloseAll();
        port_.reset();
        printer_.reset();
        const korv::bench::KeptModules kept(machine_.Root());
        machine_.TearDown(0);
        kept.Restore();
    }

    // A parsed copy of the page; null on failure.
    EMON_PAGE* NewPage() {
        auto* memory =
            static_cast<LPBYTE>(VirtualAlloc(nullptr, page_.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!memory) return nullptr;
        std::memcpy(memory, page_.data(), page_.size());
        EMON_PAGE* page = EmonCreatePage(engine_, memory, DWORD(page_.size()));
        if (!page || !EmonParsePageBuffer(engine_, page)) {
            // MEM_RELEASE requires a size of 0 and frees the whole reservation.
            VirtualFree(memory, 0, MEM_RELEASE);
            if (page) EmonFreePageObject(page);
            return nullptr;
        }
        return page;
    }
    void FreePage(EMON_PAGE* page) {
        // The buffer goes first because its address is read from the page object. It is the page's
        // current buffer, which after a transform need not be the one NewPage allocated.
        EmonFreePageMemory(engine_, page->pBuffer);
        EmonFreePageObject(page);
    }

    EMON_ENGINE* Engine() const { return engine_; }
    size_t CodedBytes() const { return page_.size(); }
    const std::string& Error() const { return error_; }

private:
    bool Fail(std::string what) {
        error_ = std::move(what);
        return false;
    }
    korv::testsupport::TestMachine machine_;
    EMON_FUNCTIONS emon_{};
    std::unique_ptr<korv::printersim::Printer> printer_;
    std::unique_ptr<korv::portmon::PortMonitor> port_;
    EMON_ENGINE* engine_ = nullptr;
    // The coded stream, built once by Open. NewPage only copies from it, so every iteration starts
    // from the same bytes.
    Bytes page_;
    std::string error_;
};

// Not owned: points to main's EngineSetup while the benchmarks run. Run uses it without a null
// check.
EngineSetup* g_setup = nullptr;

enum class Transform { QuarterTurn, PairOr, Reduce };

// The work buffer each transform asks for, rounded to 4096 as the engine does.
SIZE_T IdealWorkBuffer(Transform t) {
    uint64_t bytes = 0;
    if (t == Transform::QuarterTurn) {
        // W is the line width in dots, 608 * 8 = 4864. L is the line count rounded up to a
        // multiple of 32, in bytes: 6368 / 8 = 796.
        const uint64_t W = uint64_t(kBytesPerLine) * 8, L = (kLines + 31u) / 32 * 32 / 8;
        bytes = W * 2 * L;
    } else {
        bytes = uint64_t(kLines) * kBytesPerLine;
    }
    // The quarter turn needs 4864 * 2 * 796 = 7743488 bytes, which rounds up to 1891 blocks of
    // 4096. The other two need 3868096 bytes, or 945 blocks.
    return SIZE_T((bytes + 4095) / 4096 * 4096);
}

// A divisor of 1 sets the ceiling to 0. With 16, the quarter turn's 1891 blocks become 118.2,
// rounded up to 119 (487424 bytes), and the other transforms' 945 become 60.
void Run(benchmark::State& state, Transform transform, int grantDivisor) {
    EMON_ENGINE* engine = g_setup->Engine();
    const size_t rasterBytes = size_t(kBytesPerLine) * kLines;
    const double baseline = korv::bench::TouchSeconds(rasterBytes);
    // The engine's smallest grant is the sixteenth rounded up to whole pages.
    engine->cbWorkCeiling =
        grantDivisor > 1 ? (IdealWorkBuffer(transform) / grantDivisor + 4095) / 4096 * 4096 : 0;
    double seconds = 0;
    size_t outBytes = 0;
    uint32_t digest = 0;
    for (auto _ : state) {
        EMON_PAGE* page = g_setup->NewPage();
        if (!page) {
            state.SkipWithError("the page did not parse");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const BOOL ok = transform == Transform::QuarterTurn ? EmonQuarterTurn(engine, page)
                        : transform == Transform::PairOr    ? EmonPairOr(engine, page)
                                                            : EmonReduce(engine, page);
        // The clock stops before the digest and the freeing, so neither counts towards the
        // transform.
        const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(each);
        seconds += each;
        // Read after the transform, so this is the size of the new page. Only the last iteration's
        // size and digest are reported.
        outBytes = page->cbBuffer;
        digest = 2166136261u;  // FNV-1a of the new page's bytes: must not change with speed work
        for (DWORD i = 0; i < page->cbBuffer; ++i) digest = (digest ^ page->pBuffer[i]) * 16777619u;
        g_setup->FreePage(page);
        if (!ok) {
            state.SkipWithError(("the transform failed: error " + std::to_string(GetLastError())).c_str());
            break;
        }
    }
    // The engine outlives this run, so the ceiling must not stay behind on it.
    engine->cbWorkCeiling = 0;
    if (state.iterations() == 0) return;
    const double perPage = seconds / double(state.iterations());
    state.counters["ms"] = perPage * 1e3;
    state.counters["baseline_us"] = baseline * 1e6;
    state.counters["x_baseline"] = perPage / baseline;
    state.counters["coded_in_KB"] = double(g_setup->CodedBytes()) / 1024;
    state.counters["coded_out_KB"] = double(outBytes) / 1024;
    // A double holds any 32-bit value exactly, so the digest survives the conversion.
    state.counters["out_digest"] = double(digest);
    // A share of the target time: 10 ms per page gives 0.5, and anything above 1 misses the goal.
    if (transform == Transform::QuarterTurn) state.counters["of_goal"] = perPage * 1e3 / 20.0;  // 20 ms
}

void TouchPage(benchmark::State& state) {
    const size_t bytes = size_t(kBytesPerLine) * kLines;
    for (auto _ : state) state.SetIterationTime(korv::bench::TouchSeconds(bytes, 1));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Nothing has been opened yet, so this exit needs no Close.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    EngineSetup setup;
    if (!setup.Open()) {
        std::fprintf(stderr, "bench_engine: %s\n", setup.Error().c_str());
        setup.Close();
        return 1;
    }
    g_setup = &setup;
    benchmark::RegisterBenchmark("touch_raster/600dpi/Letter", TouchPage)->UseManualTime()->Unit(benchmark::kMicrosecond);
    const struct {
        const char* name;
        Transform transform;
    } transforms[] = {{"quarter_turn", Transform::QuarterTurn},
                      {"pair_or", Transform::PairOr},
                      {"reduce_2x2", Transform::Reduce}};
    for (const auto& t : transforms) {
        // Gives six benchmarks, with names such as "pair_or/600dpi/Letter/sixteenth".
        for (int divisor : {1, 16}) {
            const std::string name =
                std::string(t.name) + "/600dpi/Letter/" + (divisor == 1 ? "full_memory" : "sixteenth");
            benchmark::RegisterBenchmark(name.c_str(), Run, t.transform, divisor)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before Close, which destroys the port and printer behind the shared setup.
    g_setup = nullptr;
    setup.Close();
    return 0;
}
