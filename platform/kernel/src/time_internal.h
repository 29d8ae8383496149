// Calendar arithmetic shared by the kernel's time and locale functions.
#pragma once

#include <cstdint>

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
// The machine's local-time offset in 100 ns units (local = UTC - offset).
int64_t LocalBias100ns();

}  // namespace plat::timeconv
