// Tick count, sleeping, system and local time on the platform clock.
// Local time is UTC minus the machine's time-zone bias, with the zone's
// daylight saving rules when it has them.
#include <algorithm>
#include <thread>

#include "plat/clock.h"
#include "plat/locale_settings.h"
#include "time_internal.h"
#include "win/time.h"

namespace plat::timeconv {
namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so a leap day is the last day of its year and needs no
    // special case. January and February go to the year before. 1601-01-01 becomes y = 1600, era =
    // 4, yoe = 0 and doy = 306.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in a 400-year cycle. 719468 moves the zero day from 0000-03-01
    // to 1970-01-01, and 134774 moves it on to 1601. For 1601-01-01 that is 4 * 146097 + 306 -
    // 719468 + 134774 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 1970 -> 1601 epoch
}

// Undoes DaysFromCivil step by step, so the two must keep the same constants and the same year
// starting in March.
void CivilFromDays(int64_t days1601, int64_t& y, unsigned& m, unsigned& d) {
    int64_t z = days1601 - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take the leap days out before dividing by 365. The last day of a cycle,
    // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399; without them it would give 400, a year
    // outside the cycle.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March-based year before, so they move on to the
    // next civil year.
    y += m <= 2;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool IsValidDate(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into kDays below.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

bool ToFileTime(const SYSTEMTIME& st, uint64_t& ft) {
    if (!IsValidDate(st.wYear, st.wMonth, st.wDay) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    // The cast to unsigned loses nothing, because a date that passed the check is never before
    // 1601-01-01, which is day 0.
    uint64_t days = static_cast<uint64_t>(DaysFromCivil(st.wYear, st.wMonth, st.wDay));
    // 60ULL makes the whole sum 64-bit. 23:59:59.999 gives 86399999 ms, one less than a full day.
    uint64_t ms = ((st.wHour * 60ULL + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    ft = days * kTicksPerDay + ms * kTicksPerMs;
    return true;
}

bool ToSystemTime(uint64_t ft, SYSTEMTIME& st) {
    if (ft > 0x7FFFFFFFFFFFFFFFULL) return false;
    int64_t days = static_cast<int64_t>(ft / kTicksPerDay);
    // Ticks below a millisecond are dropped, so a file time that goes through SYSTEMTIME and back
    // can come out up to 9999 ticks smaller.
    uint64_t ms = (ft % kTicksPerDay) / kTicksPerMs;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(ms / 3600000);
    st.wMinute = static_cast<WORD>(ms / 60000 % 60);
    st.wSecond = static_cast<WORD>(ms / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
    return true;
}

// The date is not checked here and should lie in 1601 or later, as % keeps the sign of a negative
// day count. 1601-01-07 is day 6, and (6 + 1) % 7 = 0, a Sunday.
int DayOfWeek(int year, int month, int day) {
    return static_cast<int>((DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 1) % 7);
}

namespace {

constexpr int64_t kTicksPerMinute = 60LL * 1000 * kTicksPerMs;

// Both switches are needed to bound a daylight period. With either month 0, BiasAt uses the plain
// Bias and InDaylight answers false.
bool HasRules(const TIME_ZONE_INFORMATION& tz) { return tz.StandardDate.wMonth != 0 && tz.DaylightDate.wMonth != 0; }

// The local instant at which a rule switches in `year`: the n-th
// (5 = last) given weekday of the month, or a fixed date when the rule
// carries a year.
bool Transition(const SYSTEMTIME& rule, int year, uint64_t& local) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = rule.wMonth;
    st.wHour = rule.wHour;
    st.wMinute = rule.wMinute;
    st.wSecond = rule.wSecond;
    if (rule.wYear != 0) {
        st.wDay = rule.wDay;
    } else {
        int first = DayOfWeek(year, rule.wMonth, 1);
        // The + 7 keeps the remainder from going negative, and a wDay of 0 counts as 1. For the
        // last Sunday of March 2021 the 1st is a Monday, so the first Sunday is the 7th, and 7 + 4
        // * 7 = 35; the loop below steps back to the 28th.
        int day = 1 + (rule.wDayOfWeek - first + 7) % 7 + (std::max<int>(rule.wDay, 1) - 1) * 7;
        while (day > 28 && !IsValidDate(year, rule.wMonth, day)) day -= 7;
        st.wDay = static_cast<WORD>(day);
    }
    if (st.wHour > 23) st.wHour = 23;  // "24:00" style rules end the day
    return ToFileTime(st, local);
}

// Whether `t` (UTC when `isUtc`, else local time) falls in daylight time.
bool InDaylight(const TIME_ZONE_INFORMATION& tz, uint64_t t, bool isUtc) {
    if (!HasRules(tz)) return false;
    SYSTEMTIME when;
    // Only picks the year whose switches apply, so the plain Bias is close enough. The subtraction
    // is modular: a negative Bias adds, and a `t` smaller than the bias wraps above the limit of
    // ToSystemTime, which ends in standard time.
    uint64_t approxLocal = isUtc ? t - static_cast<uint64_t>(static_cast<int64_t>(tz.Bias) * kTicksPerMinute) : t;
    if (!ToSystemTime(approxLocal, when)) return false;
    // Local times are compared with the switch times as they stand. An hour that occurs twice when
    // daylight time ends lies before `end` and so counts as daylight time.
    uint64_t start, end;
    if (!Transition(tz.DaylightDate, when.wYear, start) || !Transition(tz.StandardDate, when.wYear, end)) return false;
    // Daylight time starts at a standard-time instant and ends at a
    // daylight-time one.
    if (isUtc) {
        // Each switch is turned into UTC with the bias in force just before it. With Bias 300 and
        // DaylightBias -60, a start at 02:00 becomes 07:00 UTC and an end at 02:00 becomes 06:00
        // UTC.
        start += static_cast<uint64_t>(static_cast<int64_t>(tz.Bias + tz.StandardBias) * kTicksPerMinute);
        end += static_cast<uint64_t>(static_cast<int64_t>(tz.Bias + tz.DaylightBias) * kTicksPerMinute);
    }
    // Southern zones have daylight time across the turn of the year.
    return start < end ? (t >= start && t < end) : (t >= start || t < end);
}

}  // namespace

TIME_ZONE_INFORMATION MachineZone() {
    plat::locale::TimeZone zone = plat::locale::Current().timeZone;
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = zone.bias;
    tz.StandardBias = zone.standardBias;
    tz.DaylightBias = zone.daylightBias;
    tz.StandardDate = zone.standardDate;
    tz.DaylightDate = zone.daylightDate;
    auto copy = [](const std::u16string& from, WCHAR (&to)[32]) {
        // The target holds 32 characters, so a longer name is cut to 31 to leave room for the
        // terminator.
        size_t n = std::min<size_t>(from.size(), 31);
        std::copy_n(from.data(), n, to);
        to[n] = 0;
    };
    copy(zone.standardName, tz.StandardName);
    copy(zone.daylightName, tz.DaylightName);
    return tz;
}

// With Bias -60 and DaylightBias -60, an instant in daylight time gives -120 minutes, which puts
// local time two hours ahead of UTC. StandardBias counts only in a zone that has rules.
int64_t BiasAt(const TIME_ZONE_INFORMATION& tz, uint64_t t, bool isUtc) {
    LONG minutes = tz.Bias;
    if (HasRules(tz)) minutes += InDaylight(tz, t, isUtc) ? tz.DaylightBias : tz.StandardBias;
    return static_cast<int64_t>(minutes) * kTicksPerMinute;
}

bool IsDaylightNow(const TIME_ZONE_INFORMATION& tz) { return InDaylight(tz, plat::clock::NowFileTime(), true); }

// Like Windows, the file-time conversions use the bias in force now, not
// the one of the converted instant.
int64_t LocalBias100ns() { return BiasAt(MachineZone(), plat::clock::NowFileTime(), true); }

}  // namespace plat::timeconv

namespace {

// The high half is widened before the shift, which would otherwise be done in 32 bits. Joining the
// halves also avoids reading a FILETIME, aligned to 4 bytes only, as a 64-bit integer.
uint64_t Get(const FILETIME* ft) { return static_cast<uint64_t>(ft->dwHighDateTime) << 32 | ft->dwLowDateTime; }

void Put(uint64_t v, FILETIME* ft) {
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Local = UTC - bias, refusing results outside the file-time range.
bool Shift(uint64_t in, int64_t minus, uint64_t& out) {
    if (minus > 0 && in < static_cast<uint64_t>(minus)) return false;
    if (minus < 0 && in + static_cast<uint64_t>(-minus) > 0x7FFFFFFFFFFFFFFFULL) return false;
    // A negative `minus` is added through modular arithmetic: -36000000000 moves the time one hour
    // forward. `out` is written only on success.
    out = in - static_cast<uint64_t>(minus);
    return true;
}

}  // namespace

// Keeps the low 32 bits, so the count goes back to 0 after 0xFFFFFFFF. An unsigned difference of
// two counts stays right across one such wrap; GetTickCount64 carries on.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(plat::clock::TickCount()); }
ULONGLONG WINAPI GetTickCount64(void) { return plat::clock::TickCount(); }

// Waits for a deadline of the platform clock, so a sleep follows the clock's scale. Zero only
// gives up the rest of the time slice.
void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_until(plat::clock::Deadline(dwMilliseconds));
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL) {
    Sleep(dwMilliseconds);
    return 0;
}

// There is no result to report a failure with, so a null pointer is ignored here and in the two
// functions below.
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (lpSystemTimeAsFileTime) Put(plat::clock::NowFileTime(), lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime) plat::timeconv::ToSystemTime(plat::clock::NowFileTime(), *lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    uint64_t local;
    // The null test comes first, and `local` is read only after Shift has set it. If the shift
    // fails, the caller's structure stays as it was.
    if (lpSystemTime && Shift(plat::clock::NowFileTime(), plat::timeconv::LocalBias100ns(), local))
        plat::timeconv::ToSystemTime(local, *lpSystemTime);
}

// The result goes through a local variable, so *lpFileTime is untouched when the call fails.
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    uint64_t ft;
    if (!lpSystemTime || !lpFileTime || !plat::timeconv::ToFileTime(*lpSystemTime, ft))
        return Fail(ERROR_INVALID_PARAMETER);
    Put(ft, lpFileTime);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime || !plat::timeconv::ToSystemTime(Get(lpFileTime), *lpSystemTime))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    uint64_t out;
    // The bias of the present moment is used: in a zone with Bias -60 and DaylightBias -60, a
    // January time converted in July moves by two hours, not one.
    if (!lpFileTime || !lpLocalFileTime || !Shift(Get(lpFileTime), plat::timeconv::LocalBias100ns(), out))
        return Fail(ERROR_INVALID_PARAMETER);
    Put(out, lpLocalFileTime);
    return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    uint64_t out;
    // The same bias with its sign turned round, so this undoes FileTimeToLocalFileTime exactly as
    // long as the bias in force has not changed between the two calls.
    if (!lpLocalFileTime || !lpFileTime || !Shift(Get(lpLocalFileTime), -plat::timeconv::LocalBias100ns(), out))
        return Fail(ERROR_INVALID_PARAMETER);
    Put(out, lpFileTime);
    return TRUE;
}

namespace {
// UTC to local (direction 1) or back (-1) with the bias the zone has at
// that instant.
BOOL ConvertWithZone(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* in, LPSYSTEMTIME out, int direction) {
    if (!in || !out) return Fail(ERROR_INVALID_PARAMETER);
    TIME_ZONE_INFORMATION machine;
    if (!tz) {
        // `machine` is declared outside this block because `tz` points to it until the function
        // ends.
        machine = plat::timeconv::MachineZone();
        tz = &machine;
    }
    uint64_t ft, shifted;
    // All of `in` is read here, before `out` is written, so a caller may pass the same structure
    // for both.
    if (!plat::timeconv::ToFileTime(*in, ft)) return Fail(ERROR_INVALID_PARAMETER);
    // The direction also tells BiasAt which kind of time `ft` is. Going back to UTC with a bias of
    // 300 minutes, Shift subtracts -300 and so adds five hours.
    int64_t bias = plat::timeconv::BiasAt(*tz, ft, direction > 0);
    if (!Shift(ft, direction * bias, shifted) || !plat::timeconv::ToSystemTime(shifted, *out))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}
}  // namespace

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
    return ConvertWithZone(lpTimeZoneInformation, lpUniversalTime, lpLocalTime, 1);
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime) {
    return ConvertWithZone(lpTimeZoneInformation, lpLocalTime, lpUniversalTime, -1);
}

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
    if (!lpTimeZoneInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    *lpTimeZoneInformation = plat::timeconv::MachineZone();
    const TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
    // The structure is already filled at this point, so a caller gets the zone's bias and names
    // even with TIME_ZONE_ID_UNKNOWN.
    if (tz.StandardDate.wMonth == 0 || tz.DaylightDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
    return plat::timeconv::IsDaylightNow(tz) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Compares the joined 64-bit values, since their difference need not fit a LONG. Both pointers
// must be valid.
LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    uint64_t a = Get(lpFileTime1), b = Get(lpFileTime2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) return Fail(ERROR_INVALID_PARAMETER);
    // The factor 10 and the frequency below belong together and must change together: 1500000 us
    // become 15000000 counts, which at 10000000 a second is 1.5 s.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(plat::clock::NowUs() * 10);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) return Fail(ERROR_INVALID_PARAMETER);
    lpFrequency->QuadPart = 10000000;
    return TRUE;
}
