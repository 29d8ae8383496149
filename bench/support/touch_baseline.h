// What every print-road figure is compared with: touching a sheet's raster
// once (writing every byte and comparing it with a second copy) at memory
// speed, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace korv::bench {

// Seconds to write `bytes` bytes and compare them with another buffer: the
// best of `rounds` (the buffers stay allocated and touched between rounds,
// so only the memory traffic is timed).
inline double TouchSeconds(size_t bytes, int rounds = 15) {
    static std::vector<unsigned char> raster, expected;
    if (raster.size() < bytes) {
        raster.assign(bytes, 0);
        expected.assign(bytes, 0x5A);
    }
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memset(raster.data(), 0x5A, bytes);
        benchmark::ClobberMemory();
        int same = std::memcmp(raster.data(), expected.data(), bytes);
        benchmark::DoNotOptimize(same);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::memset(raster.data(), 0, 64);  // the next round writes again
    }
    return best;
}

}  // namespace korv::bench
