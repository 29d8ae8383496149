// Band compression speed on a text-like and a photo-like band, against a
// memcpy of the same bytes measured in the same run ("x_memcpy" is the time
// of one compression in copies of the band).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// A page of text as the driver's bands carry it: 60 lines of 84 glyphs of a
// 10-point face at 600 dpi (stems, bars, diagonals and bowls about 7 dots thick, at
// any bit offset), coded in bands of kRows lines.
constexpr DWORD kPageRows = 6600;

std::vector<BYTE> GlyphPage() {
    constexpr int em = 83, xHeight = 44, cap = 60, stroke = 7;
    struct Glyph {
        int width;
        std::vector<uint64_t> rows;  // em rows, bit 63 the leftmost dot
    };
    std::mt19937 rng(4);
    std::vector<Glyph> glyphs(48);
    for (Glyph& g : glyphs) {
        g.width = 22 + static_cast<int>(rng() % 28);
        g.rows.assign(em, 0);
        const int top = cap - (rng() % 2 == 0 ? xHeight : cap);  // x-height or tall
        const int bottom = cap + (rng() % 5 == 0 ? em - cap : 0);  // a descender now and then
        auto dot = [&](int x, int y) {
            if (x >= 0 && x < g.width && y >= 0 && y < em) g.rows[y] |= uint64_t{1} << (63 - x);
        };
        const int stems = 1 + static_cast<int>(rng() % 2);
        for (int s = 0; s < stems; ++s) {
            const int x0 = static_cast<int>(rng() % static_cast<unsigned>(g.width - stroke));
            for (int y = top; y < bottom; ++y)
                for (int x = x0; x < x0 + stroke; ++x) dot(x, y);
        }
        if (rng() % 2 == 0) {  // a bar
            const int y0 = top + static_cast<int>(rng() % static_cast<unsigned>(bottom - top - stroke));
            for (int y = y0; y < y0 + stroke - 1; ++y)
                for (int x = 0; x < g.width; ++x) dot(x, y);
        }
        if (rng() % 3 != 0) {  // a diagonal
            const int x0 = static_cast<int>(rng() % static_cast<unsigned>(g.width - stroke));
            const int x1 = static_cast<int>(rng() % static_cast<unsigned>(g.width - stroke));
            for (int y = top; y < bottom; ++y) {
                const int xs = x0 + (x1 - x0) * (y - top) / std::max(1, bottom - top - 1);
                for (int x = xs; x < xs + stroke + 1; ++x) dot(x, y);
            }
        }
        if (rng() % 3 != 0) {  // a bowl
            const double cx = g.width / 2.0, cy = cap - xHeight / 2.0, rx = g.width / 2.0, ry = xHeight / 2.0;
            for (int y = 0; y < em; ++y)
                for (int x = 0; x < g.width; ++x) {
                    const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                    const double r = dx * dx + dy * dy;
                    const double ir = (x + 0.5 - cx) * (x + 0.5 - cx) / ((rx - stroke) * (rx - stroke)) +
                                      (y + 0.5 - cy) * (y + 0.5 - cy) / ((ry - stroke) * (ry - stroke));
                    if (r <= 1.0 && ir > 1.0) dot(x, y);
                }
        }
    }
    std::vector<BYTE> page(static_cast<size_t>(kWidth) * kPageRows, 0);
    const int step = 107;
    for (int line = 0; line < 60; ++line) {
        int x = 260;
        for (int c = 0; c < 84; ++c) {
            if (rng() % 6 == 0) {  // a space
                x += 23;
                continue;
            }
            const Glyph& g = glyphs[rng() % glyphs.size()];
            for (int y = 0; y < em; ++y) {
                const uint64_t bits = g.rows[static_cast<size_t>(y)];
                if (bits == 0) continue;
                BYTE* row = page.data() + static_cast<size_t>(em + line * step + y) * kWidth;
                for (int b = 0; b < g.width; ++b)
                    if (bits >> (63 - b) & 1) row[(x + b) / 8] |= static_cast<BYTE>(0x80 >> ((x + b) % 8));
            }
            x += g.width + 5;
        }
    }
    return page;
}

BOOL CountPayload(void* context, const BYTE*, DWORD length) {
    *static_cast<size_t*>(context) += length;
    return TRUE;
}

double SecondsPerCopy(const std::vector<BYTE>& band) {
    std::vector<BYTE> target(band.size());
    const int copies = static_cast<int>(std::max<size_t>(20, (size_t{160} << 20) / band.size()));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(target.data(), band.data(), band.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / copies;
}

// Codes the rows in bands of kRows lines (a band: one call), as the driver
// codes a sheet.
void Compress(benchmark::State& state, const std::vector<BYTE>& rows) {
    auto bc = std::make_unique<BAND_COMPRESSION>();
    size_t coded = 0;
    InitBandCompression(bc.get(), CountPayload, &coded);
    const DWORD lines = static_cast<DWORD>(rows.size() / kWidth);
    const double copy = SecondsPerCopy(rows);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        coded = 0;
        for (DWORD row = 0; row < lines; row += kRows)
            CompressBand(bc.get(), rows.data() + static_cast<size_t>(row) * kWidth, kWidth,
                         std::min(kRows, lines - row));
        benchmark::DoNotOptimize(coded);
    }
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rows.size()));
    state.counters["coded_ratio"] = static_cast<double>(coded) / static_cast<double>(rows.size());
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
const std::vector<BYTE> kGlyphs = GlyphPage();

void BM_MemcpyText(benchmark::State& s) { Copy(s, kText); }
void BM_CompressBandText(benchmark::State& s) { Compress(s, kText); }
void BM_MemcpyPhoto(benchmark::State& s) { Copy(s, kPhoto); }
void BM_CompressBandPhoto(benchmark::State& s) { Compress(s, kPhoto); }
void BM_CompressGlyphPage(benchmark::State& s) { Compress(s, kGlyphs); }

BENCHMARK(BM_MemcpyText);
BENCHMARK(BM_CompressBandText);
BENCHMARK(BM_MemcpyPhoto);
BENCHMARK(BM_CompressBandPhoto);
BENCHMARK(BM_CompressGlyphPage);

}  // namespace

BENCHMARK_MAIN();
