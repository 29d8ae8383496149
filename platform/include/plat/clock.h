// The platform clock. Every tick count, sleep, wait time-out and timer goes
// through it. A time scale (simulated milliseconds per real millisecond)
// lets tests run the package's multi-second waits quickly; it comes from
// KORV_TIME_SCALE at start and can be changed by tests.
#pragma once

#include <chrono>
#include <cstdint>

#include "win/types.h"

namespace plat::clock {

void SetScale(double simulatedPerReal);
double Scale();

// Simulated milliseconds since the clock's epoch (process start), monotonic.
uint64_t NowMs();

// The real steady-clock instant by which a wait of `ms` simulated
// milliseconds from now ends. INFINITE gives time_point::max().
std::chrono::steady_clock::time_point Deadline(DWORD ms);

// Simulated wall time as 100 ns intervals since 1601-01-01 UTC: the real
// wall time at process start plus the scaled elapsed time, plus an offset
// that tests can set.
uint64_t NowFileTime();
void SetWallOffset(int64_t offset100ns);

// Simulated microseconds since the clock's epoch, monotonic (for the
// performance counter).
uint64_t NowUs();

// The tick count (GetTickCount) is the simulated milliseconds plus a
// start value, one hour by default. Tests move it, e.g. near the 32-bit
// wrap; it advances from `ticks` from now on.
void SetTickCountStart(uint64_t ticks);
uint64_t TickCount();

}  // namespace plat::clock
