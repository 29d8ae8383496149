// Tick count, sleeping, system and local time on the platform clock.
// Local time is UTC minus the machine's time-zone bias; daylight saving
// rules are not applied.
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
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 1970 -> 1601 epoch
}

void CivilFromDays(int64_t days1601, int64_t& y, unsigned& m, unsigned& d) {
    int64_t z = days1601 - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool IsValidDate(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

bool ToFileTime(const SYSTEMTIME& st, uint64_t& ft) {
    if (!IsValidDate(st.wYear, st.wMonth, st.wDay) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    uint64_t days = static_cast<uint64_t>(DaysFromCivil(st.wYear, st.wMonth, st.wDay));
    uint64_t ms = ((st.wHour * 60ULL + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    ft = days * kTicksPerDay + ms * kTicksPerMs;
    return true;
}

bool ToSystemTime(uint64_t ft, SYSTEMTIME& st) {
    if (ft > 0x7FFFFFFFFFFFFFFFULL) return false;
    int64_t days = static_cast<int64_t>(ft / kTicksPerDay);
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

int DayOfWeek(int year, int month, int day) {
    return static_cast<int>((DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 1) % 7);
}

int64_t LocalBias100ns() {
    return static_cast<int64_t>(plat::locale::Current().timeZone.bias) * 60 * 1000 * static_cast<int64_t>(kTicksPerMs);
}

}  // namespace plat::timeconv

namespace {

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
    out = in - static_cast<uint64_t>(minus);
    return true;
}

LONG ZoneBiasMinutes(const TIME_ZONE_INFORMATION& tz) {
    // A zone with rules is in standard time here; without rules only
    // Bias counts.
    return tz.Bias + (tz.StandardDate.wMonth != 0 ? tz.StandardBias : 0);
}

}  // namespace

DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(plat::clock::TickCount()); }
ULONGLONG WINAPI GetTickCount64(void) { return plat::clock::TickCount(); }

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

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (lpSystemTimeAsFileTime) Put(plat::clock::NowFileTime(), lpSystemTimeAsFileTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime) plat::timeconv::ToSystemTime(plat::clock::NowFileTime(), *lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    uint64_t local;
    if (lpSystemTime && Shift(plat::clock::NowFileTime(), plat::timeconv::LocalBias100ns(), local))
        plat::timeconv::ToSystemTime(local, *lpSystemTime);
}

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
    if (!lpFileTime || !lpLocalFileTime || !Shift(Get(lpFileTime), plat::timeconv::LocalBias100ns(), out))
        return Fail(ERROR_INVALID_PARAMETER);
    Put(out, lpLocalFileTime);
    return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    uint64_t out;
    if (!lpLocalFileTime || !lpFileTime || !Shift(Get(lpLocalFileTime), -plat::timeconv::LocalBias100ns(), out))
        return Fail(ERROR_INVALID_PARAMETER);
    Put(out, lpFileTime);
    return TRUE;
}

namespace {
BOOL ConvertWithZone(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* in, LPSYSTEMTIME out, int direction) {
    if (!in || !out) return Fail(ERROR_INVALID_PARAMETER);
    TIME_ZONE_INFORMATION current;
    if (!tz) {
        GetTimeZoneInformation(&current);
        tz = &current;
    }
    uint64_t ft, shifted;
    int64_t bias = static_cast<int64_t>(ZoneBiasMinutes(*tz)) * 60 * 1000 * static_cast<int64_t>(plat::timeconv::kTicksPerMs);
    if (!plat::timeconv::ToFileTime(*in, ft) || !Shift(ft, direction * bias, shifted) ||
        !plat::timeconv::ToSystemTime(shifted, *out))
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
    plat::locale::TimeZone zone = plat::locale::Current().timeZone;
    TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
    tz = TIME_ZONE_INFORMATION{};
    tz.Bias = zone.bias;
    tz.StandardBias = zone.standardBias;
    tz.DaylightBias = zone.daylightBias;
    auto copy = [](const std::u16string& from, WCHAR (&to)[32]) {
        size_t n = std::min<size_t>(from.size(), 31);
        std::copy_n(from.data(), n, to);
        to[n] = 0;
    };
    copy(zone.standardName, tz.StandardName);
    copy(zone.daylightName, tz.DaylightName);
    return TIME_ZONE_ID_UNKNOWN;
}

LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    uint64_t a = Get(lpFileTime1), b = Get(lpFileTime2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) return Fail(ERROR_INVALID_PARAMETER);
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(plat::clock::NowUs() * 10);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) return Fail(ERROR_INVALID_PARAMETER);
    lpFrequency->QuadPart = 10000000;
    return TRUE;
}
