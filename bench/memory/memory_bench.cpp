// The platform's global memory, call patterns of the print road: fixed
// blocks made and freed (band rasters, record blocks), the renderer's
// moveable blocks (made, locked, found again by address, freed) and its
// lock and unlock around every call, among thousands of live blocks as a
// hatch chart holds them; and blocks of a private heap, as the driver's. "x_malloc" is an iteration's time in malloc and
// free pairs of about the same size, measured alone by the same thread in
// the same run; "ns_per_call" the iteration's time over its calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "windows.h"

namespace {

constexpr SIZE_T kBytes = 96;
constexpr int kLiveBlocks = 4000;

// Nanoseconds of one malloc and free pair, best of three runs.
double MallocPairNs() {
    constexpr int kPairs = 200000;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPairs; ++i) {
            void* p = std::malloc(kBytes + (i & 15));
            benchmark::DoNotOptimize(p);
            std::free(p);
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / kPairs);
    }
    return best;
}

// Live blocks the calls find theirs among; released at the end.
struct LiveBlocks {
    std::vector<HGLOBAL> blocks;
    LiveBlocks() {
        for (int i = 0; i < kLiveBlocks; ++i) blocks.push_back(GlobalAlloc(i % 2 ? GHND : GPTR, 64 + i % 200));
    }
    ~LiveBlocks() {
        for (HGLOBAL h : blocks) GlobalFree(h);
    }
};

// Times the loop itself, so that every thread's ratio is its own.
class Timed {
public:
    explicit Timed(int callsPerIteration) : calls_(callsPerIteration), baseline_(MallocPairNs()) {}
    void Start() { start_ = std::chrono::steady_clock::now(); }
    void Report(benchmark::State& state) {
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start_;
        const double perIteration = took.count() / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["malloc_ns"] = benchmark::Counter(baseline_, benchmark::Counter::kAvgThreads);
        state.counters["x_malloc"] = benchmark::Counter(perIteration / baseline_, benchmark::Counter::kAvgThreads);
        state.counters["ns_per_call"] = benchmark::Counter(perIteration / calls_, benchmark::Counter::kAvgThreads);
    }

private:
    int calls_;
    double baseline_;
    std::chrono::steady_clock::time_point start_;
};

void BM_FixedAllocFree(benchmark::State& state) {
    LiveBlocks live;
    Timed timed(2);
    int i = 0;
    timed.Start();
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GMEM_FIXED, kBytes + (i++ & 15));
        benchmark::DoNotOptimize(h);
        GlobalFree(h);
    }
    timed.Report(state);
}

// REAlloc and REFree of the renderer.
void BM_MoveableRoundTrip(benchmark::State& state) {
    LiveBlocks live;
    Timed timed(5);
    int i = 0;
    timed.Start();
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GHND & ~GMEM_ZEROINIT, kBytes + (i++ & 15));
        void* p = GlobalLock(h);
        benchmark::DoNotOptimize(p);
        HGLOBAL again = GlobalHandle(p);
        GlobalUnlock(again);
        GlobalFree(again);
    }
    timed.Report(state);
}

// The renderer's handle, locked and unlocked around each of its calls.
void BM_LockUnlock(benchmark::State& state) {
    LiveBlocks live;
    HGLOBAL h = GlobalAlloc(GHND, 256);
    Timed timed(2);
    timed.Start();
    for (auto _ : state) {
        void* p = GlobalLock(h);
        benchmark::DoNotOptimize(p);
        GlobalUnlock(h);
    }
    timed.Report(state);
    GlobalFree(h);
}

// Two threads at once, each on blocks of its own (drawing and band coding).
void BM_FixedAllocFreeTwoThreads(benchmark::State& state) {
    static LiveBlocks* live = nullptr;
    if (state.thread_index() == 0) live = new LiveBlocks;
    Timed timed(3);
    int i = 0;
    timed.Start();
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GMEM_FIXED, kBytes + (i++ & 15));
        void* p = GlobalLock(h);
        benchmark::DoNotOptimize(p);
        GlobalFree(h);
    }
    timed.Report(state);
    if (state.thread_index() == 0) {
        delete live;
        live = nullptr;
    }
}

// The driver's own heap (one per printer DC): its record arrays.
void BM_HeapAllocFree(benchmark::State& state) {
    HANDLE heap = HeapCreate(0, 8192, 0);
    std::vector<void*> live;
    for (int i = 0; i < kLiveBlocks; ++i) live.push_back(HeapAlloc(heap, 0, 64 + i % 200));
    Timed timed(2);
    int i = 0;
    timed.Start();
    for (auto _ : state) {
        void* p = HeapAlloc(heap, 0, kBytes + (i++ & 15));
        benchmark::DoNotOptimize(p);
        HeapFree(heap, 0, p);
    }
    timed.Report(state);
    HeapDestroy(heap);
}

// The renderer's handle locked and unlocked on one thread while the other
// makes and frees moveable blocks (early renderings on the worker).
void BM_LockUnlockBesideChurn(benchmark::State& state) {
    static HGLOBAL shared = nullptr;
    if (state.thread_index() == 0) shared = GlobalAlloc(GHND, 256);
    Timed timed(2);
    int i = 0;
    timed.Start();
    for (auto _ : state) {
        if (state.thread_index() == 0) {
            void* p = GlobalLock(shared);
            benchmark::DoNotOptimize(p);
            GlobalUnlock(shared);
        } else {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kBytes + (i++ & 15));
            GlobalFree(h);
        }
    }
    timed.Report(state);
    if (state.thread_index() == 0) GlobalFree(shared);
}

BENCHMARK(BM_FixedAllocFree);
BENCHMARK(BM_HeapAllocFree);
BENCHMARK(BM_MoveableRoundTrip);
BENCHMARK(BM_LockUnlock);
BENCHMARK(BM_FixedAllocFreeTwoThreads)->Threads(2)->UseRealTime();
BENCHMARK(BM_LockUnlockBesideChurn)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
