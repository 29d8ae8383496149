// Band compression speed on a text-like and a photo-like band, against a
// memcpy of the same bytes measured in the same run ("x_memcpy" is the time
// of one compression in copies of the band).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bandcodec/band_compression.h"

namespace {

constexpr DWORD kWidth = 640;  // bytes per line: a letter-wide band at 600 dpi
constexpr DWORD kRows = 128;

std::vector<BYTE> TextBand() {
    std::vector<BYTE> band(kWidth * kRows, 0);
    std::mt19937 rng(1);
    for (DWORD y = 0; y < kRows; ++y) {
        if (y % 40 >= 30) continue;  // space between text lines
        std::mt19937 glyphs(y / 40 * 131 + y % 4);  // neighbouring rows share strokes
        for (DWORD x = 0; x < kWidth; ++x) {
            if (glyphs() % 6 == 0) band[y * kWidth + x] = static_cast<BYTE>(glyphs());
        }
    }
    return band;
}

std::vector<BYTE> PhotoBand() {
    // Dithered tones: every bit set with a probability that drifts across
    // the band, so hardly two neighbouring bytes are alike.
    std::vector<BYTE> band(kWidth * kRows);
    std::mt19937 rng(2);
    for (DWORD y = 0; y < kRows; ++y) {
        for (DWORD x = 0; x < kWidth; ++x) {
            const unsigned density = 16 + (x * 224) / kWidth;
            BYTE b = 0;
            for (int bit = 0; bit < 8; ++bit) b = static_cast<BYTE>((b << 1) | ((rng() & 255) < density));
            band[y * kWidth + x] = b;
        }
    }
    return band;
}

BOOL CountPayload(void* context, const BYTE*, DWORD length) {
    *static_cast<size_t*>(context) += length;
    return TRUE;
}

double SecondsPerCopy(const std::vector<BYTE>& band) {
    std::vector<BYTE> target(band.size());
    const int copies = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(target.data(), band.data(), band.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / copies;
}

void Compress(benchmark::State& state, const std::vector<BYTE>& band) {
    auto bc = std::make_unique<BAND_COMPRESSION>();
    size_t coded = 0;
    InitBandCompression(bc.get(), CountPayload, &coded);
    const double copy = SecondsPerCopy(band);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        coded = 0;
        CompressBand(bc.get(), band.data(), kWidth, kRows);
        benchmark::DoNotOptimize(coded);
    }
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(band.size()));
    state.counters["coded_ratio"] = static_cast<double>(coded) / static_cast<double>(band.size());
    state.counters["x_memcpy"] = each / copy;
}

void Copy(benchmark::State& state, const std::vector<BYTE>& band) {
    std::vector<BYTE> target(band.size());
    for (auto _ : state) {
        std::memcpy(target.data(), band.data(), band.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(band.size()));
}

const std::vector<BYTE> kText = TextBand();
const std::vector<BYTE> kPhoto = PhotoBand();

void BM_MemcpyText(benchmark::State& s) { Copy(s, kText); }
void BM_CompressBandText(benchmark::State& s) { Compress(s, kText); }
void BM_MemcpyPhoto(benchmark::State& s) { Copy(s, kPhoto); }
void BM_CompressBandPhoto(benchmark::State& s) { Compress(s, kPhoto); }

BENCHMARK(BM_MemcpyText);
BENCHMARK(BM_CompressBandText);
BENCHMARK(BM_MemcpyPhoto);
BENCHMARK(BM_CompressBandPhoto);

}  // namespace

BENCHMARK_MAIN();
