// CTime: seconds since 1970 (UTC); local times go through the machine's
// time zone (the platform's, never the C library's TZ).
#include "mfc/time.h"

namespace {

constexpr int64_t kEpochTicks = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
constexpr int64_t kTicksPerSecond = 10000000;

time_t FromTicks(int64_t ticks) {
    int64_t d = ticks - kEpochTicks;
    int64_t s = d / kTicksPerSecond;
    // Division rounds toward zero, so times before 1970 need a step back: -15000000 ticks give -1
    // with a remainder and become -2, while 15000000 give 1.
    if (d % kTicksPerSecond < 0) --s;  // whole seconds toward the past
    return static_cast<time_t>(s);
}

time_t FromFileTime(const FILETIME& ft) {
    return FromTicks(
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

FILETIME ToFileTime(time_t t) {
    uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(t) * kTicksPerSecond + kEpochTicks);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

// nDST picks the bias: negative lets the machine's zone rules decide for that date, 0 forces
// standard time and a positive value forces daylight time.
CTime::CTime(int year, int month, int day, int hour, int minute, int second, int nDST) {
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME asGiven;
    // The checks read the int values because the casts to WORD wrap: year -63510 would otherwise
    // pass as 2026. SystemTimeToFileTime then rejects dates such as 30 February.
    if (year < 1601 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0 ||
        !::SystemTimeToFileTime(&local, &asGiven))
        return;  // not a time: 0
    if (nDST < 0) {
        SYSTEMTIME utc;
        FILETIME ft;
        if (::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
            ::SystemTimeToFileTime(&utc, &ft))
            t_ = FromFileTime(ft);
        return;
    }
    TIME_ZONE_INFORMATION tz{};
    ::GetTimeZoneInformation(&tz);
    // Minutes to add to get UTC. With Bias 300 and DaylightBias -60, noon given as daylight time
    // becomes 16:00 UTC.
    LONG bias = tz.Bias + (nDST > 0 ? tz.DaylightBias : tz.StandardBias);
    t_ = FromFileTime(asGiven) + static_cast<time_t>(bias) * 60;
}

CTime::CTime(const FILETIME& ft) : t_(FromFileTime(ft)) {}

CTime CTime::GetCurrentTime() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return CTime(now);
}

// A time that can't be converted gives a structure of zeros, which Format then prints as zeros.
SYSTEMTIME CTime::Local() const {
    FILETIME ft = ToFileTime(t_);
    SYSTEMTIME utc{}, local{};
    if (!::FileTimeToSystemTime(&ft, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return {};
    return local;
}

// Handles a fixed set of numeric fields: "%d.%m.%y" on 4 July 2026 gives "04.07.26". A null format
// gives an empty string.
CString CTime::Format(LPCWSTR format) const {
    SYSTEMTIME t = Local();
    CString out;
    for (const WCHAR* p = format; p && *p; ++p) {
        // A percent sign at the very end has no code after it and is copied as it is.
        if (*p != u'%' || !p[1]) {
            out += *p;
            continue;
        }
        // The fields, two digits each but the whole year.
        const struct {
            WCHAR code;
            int value;
        } fields[] = {{u'Y', t.wYear}, {u'y', t.wYear % 100}, {u'm', t.wMonth}, {u'd', t.wDay},
                      {u'H', t.wHour}, {u'M', t.wMinute},     {u'S', t.wSecond}};
        WCHAR code = *++p;
        CString part;
        for (const auto& f : fields)
            if (f.code == code) part.Format(code == u'Y' ? u"%04d" : u"%02d", f.value);
        // A known field always yields digits, so an empty part means the code matched none. "%%"
        // then becomes "%", and "%q" stays "%q".
        if (!part.IsEmpty()) {
            out += part;
            continue;
        }
        out += u'%';
        if (code != u'%') out += code;  // not a field: copied
    }
    return out;
}
