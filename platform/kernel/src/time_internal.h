// Calendar arithmetic shared by the kernel's time and locale functions.
#pragma once

#include <cstdint>

#include "win/time.h"
#include "win/types.h"

namespace plat::timeconv {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerDay = 86400ULL * 1000 * kTicksPerMs;

// The calendar fields are checked (Gregorian, 1601..30827, day within
// the month, 24-hour time); the day of the week is ignored.
bool IsValidDate(int year, int month, int day);
bool ToFileTime(const SYSTEMTIME& st, uint64_t& ft);
// Fills every field including the day of the week. Fails above
// 0x7FFFFFFFFFFFFFFF as Windows does.
bool ToSystemTime(uint64_t ft, SYSTEMTIME& st);
// 0 = Sunday.
int DayOfWeek(int year, int month, int day);
// The machine's zone as Windows reports it.
TIME_ZONE_INFORMATION MachineZone();
// The zone's offset in 100 ns units (local = UTC - offset) at `t`, which
// is UTC when `isUtc`, else local time.
int64_t BiasAt(const TIME_ZONE_INFORMATION& tz, uint64_t t, bool isUtc);
bool IsDaylightNow(const TIME_ZONE_INFORMATION& tz);
// The machine's offset in force now.
int64_t LocalBias100ns();

}  // namespace plat::timeconv
