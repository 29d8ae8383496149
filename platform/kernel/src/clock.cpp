/*
 * Keeps a simulated clock that runs at an adjustable multiple of real time. Milliseconds,
 * microseconds, file time and tick count all derive from one locked pair of anchors, one real and
 * one simulated, so they advance together. The wall offset shifts only the file time and the tick
 * offset only the tick count. Deadline goes the other way and turns a simulated wait into a real
 * time point.
 */
#include "plat/clock.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace plat::clock {
namespace {

using steady = std::chrono::steady_clock;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// The simulated time advances at `scale` times real time. A change of scale
// re-anchors, so simulated time stays continuous and monotonic.
struct State {
    std::mutex lock;
    steady::time_point anchorReal;
    double anchorSimMs = 0;
    double scale = 1.0;
    uint64_t wallAtStart = 0;
    std::atomic<int64_t> wallOffset{0};

    State() {
        anchorReal = steady::now();
        // Text that is not a number parses as 0 and leaves the scale at 1.
        if (const char* env = std::getenv("KORV_TIME_SCALE")) {
            double v = std::atof(env);
            if (v > 0) scale = v;
        }
        auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        wallAtStart = kUnixEpochAsFileTime +
                      static_cast<uint64_t>(
                          std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count()) *
                          10;
    }

    double SimMsLocked(steady::time_point now) const {
        double realMs = std::chrono::duration<double, std::milli>(now - anchorReal).count();
        return anchorSimMs + realMs * scale;
    }
};

State& state() {
    static State* s = new State;
    return *s;
}

}  // namespace

void SetScale(double simulatedPerReal) {
    // Written as a negation so that NaN is refused too.
    if (!(simulatedPerReal > 0)) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto now = steady::now();
    // Must be computed with the old scale. After 1000 real ms at scale 1 the anchor becomes 1000;
    // at scale 10, 100 ms later the clock reads 2000.
    s.anchorSimMs = s.SimMsLocked(now);
    s.anchorReal = now;
    s.scale = simulatedPerReal;
}

double Scale() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.scale;
}

uint64_t NowMs() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<uint64_t>(s.SimMsLocked(steady::now()));
}

steady::time_point Deadline(DWORD ms) {
    if (ms == 0xFFFFFFFFu) return steady::time_point::max();
    // Taken once: a later SetScale does not move a deadline already handed out.
    double scale = Scale();
    auto real = std::chrono::duration<double, std::milli>(ms / scale);
    return steady::now() + std::chrono::duration_cast<steady::duration>(real);
}

uint64_t NowFileTime() {
    State& s = state();
    double simMs;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        simMs = s.SimMsLocked(steady::now());
    }
    // One millisecond is 10000 units of 100 ns.
    return s.wallAtStart + static_cast<uint64_t>(simMs * 10000.0) + s.wallOffset.load();
}

void SetWallOffset(int64_t offset100ns) { state().wallOffset = offset100ns; }

uint64_t NowUs() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<uint64_t>(s.SimMsLocked(steady::now()) * 1000.0);
}

namespace {
// Ticks minus simulated milliseconds. A machine has been up for a while
// when the package starts; a count near zero would hide wrap-around and
// "time since" faults.
std::atomic<int64_t> g_tickOffset{3600 * 1000};
}  // namespace

void SetTickCountStart(uint64_t ticks) {
    // Stores the distance to the current simulated time, so TickCount reads the given value now
    // and counts on from there.
    g_tickOffset = static_cast<int64_t>(ticks) - static_cast<int64_t>(NowMs());
}

uint64_t TickCount() { return static_cast<uint64_t>(static_cast<int64_t>(NowMs()) + g_tickOffset.load()); }

}  // namespace plat::clock
