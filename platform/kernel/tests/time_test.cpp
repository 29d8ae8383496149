/*
 * Checks conversions between calendar dates, file times and local times, then the simulated clock
 * behind tick counts, sleeping and the wall time. Small helpers turn dates and 64-bit tick values
 * into Windows structures and back, so that tables of cases can be written as plain numbers.
 * Conversion tests given an explicit zone need no setup, while tests that pass a null zone read
 * the process-wide locale settings. Those settings, the clock scale, the tick start and the wall
 * offset are shared by the whole process, so fixtures or the tests themselves must put them back,
 * or later tests would run on a changed machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "plat/clock.h"
#include "plat/locale_settings.h"
#include "windows.h"

namespace {

// The weekday stays 0 whatever the date is, so a value built here must not be used to check
// wDayOfWeek.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s, st.wMilliseconds = ms;
    return st;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Value(const FILETIME& ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME Ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Leaves out wDayOfWeek on purpose: expected values come from St, which doesn't compute it. Tests
// that care about the weekday compare it separately.
bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// Each case goes to a file time and back. 1970-01-01 is 134774 days after 1601-01-01, and 134774 *
// 86400 seconds * 10000000 gives 116444736000000000. The first and last rows are the ends of the
// accepted range.
TEST(FileTimes, ConvertBothWaysWithTheDayOfTheWeek) {
    struct Case {
        SYSTEMTIME st;
        uint64_t ft;
        WORD dayOfWeek;
    } cases[] = {
        {St(1601, 1, 1), 0, 1},
        {St(1970, 1, 1), 116444736000000000ULL, 4},
        {St(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ULL, 2},
        {St(2026, 12, 16, 23, 30), 134419374000000000ULL, 3},
        {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.wYear);
        SYSTEMTIME in = c.st;
        // None of the cases falls on a Saturday, so 6 is wrong for each of them. The weekday that
        // comes back must therefore be computed from the date, not carried through.
        in.wDayOfWeek = 6;  // ignored on the way in
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
        EXPECT_EQ(Value(ft), c.ft);
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_TRUE(Same(back, c.st));
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
}

// Each entry breaks one limit: month, day, hour, minute, second, millisecond or year. 1900 is no
// leap year because it divides by 100 but not by 400, and the years 1600 and 30828 lie just
// outside the range.
TEST(FileTimes, RejectInvalidDatesAndValues) {
    const SYSTEMTIME bad[] = {
        St(2026, 13, 1), St(2026, 0, 1),     St(2026, 2, 29), St(1900, 2, 29), St(2026, 4, 31),
        St(2026, 1, 0),  St(2026, 1, 1, 24), St(2026, 1, 1, 0, 60), St(2026, 1, 1, 0, 0, 60),
        St(2026, 1, 1, 0, 0, 0, 1000), St(1600, 12, 31), St(30828, 1, 1),
    };
    for (const auto& st : bad) {
        FILETIME ft{};
        // Cleared on each pass, so an error code left by the previous entry can't satisfy the
        // check below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The counterpart of 1900 above: 2000 divides by 400, so it has a 29th of February.
    SYSTEMTIME leap = St(2000, 2, 29);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    // The smallest value with the top bit set, which would be negative as a signed 64-bit number.
    FILETIME tooLarge = Ft(0x8000000000000000ULL);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

// The last two pairs differ in both halves, in opposite directions. 0x100000000 has high 1 and low
// 0, 0xFFFFFFFF has high 0 and the largest low, so a comparison that looked at the low half first
// would get the sign wrong.
TEST(FileTimes, CompareFileTimeOrdersBothHalves) {
    struct Case {
        uint64_t a, b;
        LONG expected;
    } cases[] = {
        {1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {0x100000000ULL, 0xFFFFFFFFULL, 1}, {0x1FFFFFFFFULL, 0x200000000ULL, -1},
    };
    for (const auto& c : cases) {
        FILETIME a = Ft(c.a), b = Ft(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.expected);
    }
}

// A machine in a given time zone, put back to UTC afterwards.
class LocalTime : public ::testing::Test {
protected:
    // Starts from the current settings, so fields other than the bias and the two names keep their
    // values. Inside this fixture's tests the name Zone means this method and hides the free
    // function further down.
    void Zone(LONG bias, const char16_t* name) {
        plat::locale::Settings s = plat::locale::Current();
        s.timeZone.bias = bias;
        s.timeZone.standardName = name;
        s.timeZone.daylightName = name;
        plat::locale::Set(s);
    }
    void TearDown() override { plat::locale::Reset(); }
};

// The bias is in minutes and is subtracted: 23:30 minus -540 minutes is 08:30 on the next day,
// which moves the weekday from Wednesday to Thursday.
TEST_F(LocalTime, LocalIsUtcMinusTheBias) {
    Zone(-540, u"Tokyo Standard Time");
    SYSTEMTIME utc = St(2026, 12, 16, 23, 30), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    EXPECT_TRUE(Same(local, St(2026, 12, 17, 8, 30)));
    EXPECT_EQ(local.wDayOfWeek, 4);

    FILETIME ft, lft, back;
    SystemTimeToFileTime(&utc, &ft);
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
    // Nine hours in 100 ns units, 324000000000. The subtraction is unsigned, so it needs local
    // time to be ahead of UTC.
    EXPECT_EQ(Value(lft) - Value(ft), 9ULL * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
    EXPECT_EQ(Value(back), Value(ft));

    SYSTEMTIME again;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &again));
    EXPECT_TRUE(Same(again, utc));

    TIME_ZONE_INFORMATION tz;
    // UNKNOWN is the answer for a zone without daylight saving dates.
    EXPECT_EQ(GetTimeZoneInformation(&tz), static_cast<DWORD>(TIME_ZONE_ID_UNKNOWN));
    EXPECT_EQ(tz.Bias, -540);
    EXPECT_EQ(std::u16string(tz.StandardName), u"Tokyo Standard Time");

    // The running clock follows: local minus system time is the bias.
    FILETIME now, localNow;
    GetSystemTimeAsFileTime(&now);
    FileTimeToLocalFileTime(&now, &localNow);
    SYSTEMTIME sys, loc;
    GetSystemTime(&sys);
    GetLocalTime(&loc);
    FILETIME fs, fl;
    SystemTimeToFileTime(&sys, &fs);
    SystemTimeToFileTime(&loc, &fl);
    // The two clocks are read one after the other, so they can't agree exactly; the tolerance of
    // 600000000 units is one minute. The signed cast keeps a negative difference from turning into
    // a huge positive one.
    int64_t diff = static_cast<int64_t>(Value(fl) - Value(fs));
    EXPECT_NEAR(static_cast<double>(diff), 9.0 * 3600 * 10000000, 600000000.0);
}

// The zone passed in is used instead of the machine's: 02:00 on New Year's Day minus 300 minutes
// is 21:00 on the last day of the year before.
TEST_F(LocalTime, AnExplicitZoneAndTheDateLine) {
    TIME_ZONE_INFORMATION newYork{};
    newYork.Bias = 300;
    SYSTEMTIME utc = St(2027, 1, 1, 2, 0), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&newYork, &utc, &local));
    EXPECT_TRUE(Same(local, St(2026, 12, 31, 21, 0)));
    // Out of range after the shift fails instead of wrapping.
    Zone(60, u"West");
    // Local time is one hour behind UTC here, so file time 0 would become a moment before 1601,
    // which a file time can't hold.
    FILETIME zero = Ft(0), out;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(&zero, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SYSTEMTIME bad = St(2026, 2, 30);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
}

// Builds a yearly rule, not a date: wYear stays 0 and wDay counts which Sunday of the month is
// meant. Rule(3, 2, 2) is the second Sunday of March at 02:00.
SYSTEMTIME Rule(WORD month, WORD nth, WORD hour) {
    SYSTEMTIME r{};
    r.wMonth = month;
    r.wDay = nth;  // 5 = the last one
    r.wDayOfWeek = 0;  // Sunday
    r.wHour = hour;
    return r;
}

// DaylightBias is added to the bias during the season, so 300 becomes 240 minutes. StandardBias
// stays 0. The daylight rule comes first in the parameters.
TIME_ZONE_INFORMATION Zone(LONG bias, SYSTEMTIME daylight, SYSTEMTIME standard) {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = bias;
    tz.DaylightBias = -60;
    tz.DaylightDate = daylight;
    tz.StandardDate = standard;
    return tz;
}

// Most rows come in pairs one minute apart, the last minute before a change and the first one
// after it. That catches a rule applied on the wrong Sunday or in the wrong hour.
TEST(DaylightSaving, RulesMoveTheBiasAtTheRightInstants) {
    // A rule's hour is wall time as it runs before the change. Spring starts at 02:00 with bias
    // 300, which is 07:00 UTC; autumn ends at 02:00 with bias 240, which is 06:00 UTC.
    const TIME_ZONE_INFORMATION eastern = Zone(300, Rule(3, 2, 2), Rule(11, 1, 2));
    const TIME_ZONE_INFORMATION central = Zone(-60, Rule(3, 5, 2), Rule(10, 5, 3));
    // Daylight time starts in October and ends in April, so the season runs across New Year and
    // January lies inside it.
    const TIME_ZONE_INFORMATION sydney = Zone(-600, Rule(10, 1, 2), Rule(4, 1, 3));
    struct Case {
        const TIME_ZONE_INFORMATION* zone;
        SYSTEMTIME utc;
        SYSTEMTIME local;
    } cases[] = {
        {&eastern, St(2026, 1, 15, 12), St(2026, 1, 15, 7)},
        {&eastern, St(2026, 7, 4, 16), St(2026, 7, 4, 12)},
        {&eastern, St(2026, 3, 8, 6, 59), St(2026, 3, 8, 1, 59)},   // second Sunday of March
        {&eastern, St(2026, 3, 8, 7, 0), St(2026, 3, 8, 3, 0)},
        {&eastern, St(2026, 11, 1, 5, 59), St(2026, 11, 1, 1, 59)},  // first Sunday of November
        {&eastern, St(2026, 11, 1, 6, 0), St(2026, 11, 1, 1, 0)},
        {&central, St(2026, 3, 29, 0, 59), St(2026, 3, 29, 1, 59)},  // last Sunday of March
        {&central, St(2026, 3, 29, 1, 0), St(2026, 3, 29, 3, 0)},
        {&central, St(2026, 10, 25, 0, 59), St(2026, 10, 25, 2, 59)},
        {&central, St(2026, 10, 25, 1, 0), St(2026, 10, 25, 2, 0)},
        {&sydney, St(2026, 1, 10, 0), St(2026, 1, 10, 11)},  // southern summer
        {&sydney, St(2026, 7, 1, 0), St(2026, 7, 1, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone->Bias << " " << c.utc.wMonth << "/" << c.utc.wDay << " "
                                        << c.utc.wHour << ":" << c.utc.wMinute);
        SYSTEMTIME local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(c.zone, &c.utc, &local));
        EXPECT_TRUE(Same(local, c.local));
    }
    // And back, away from the ambiguous hour.
    SYSTEMTIME utc, summer = St(2026, 7, 4, 12), winter = St(2026, 1, 15, 7);
    // The bias is picked by the local date: noon in July plus 240 minutes is 16:00 UTC, 07:00 in
    // January plus 300 minutes is 12:00 UTC.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&eastern, &summer, &utc));
    EXPECT_TRUE(Same(utc, St(2026, 7, 4, 16)));
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&eastern, &winter, &utc));
    EXPECT_TRUE(Same(utc, St(2026, 1, 15, 12)));
}

// Tests below change the process-wide clock; each restores it.
class TickClock : public ::testing::Test {
protected:
    void SetUp() override { scale_ = plat::clock::Scale(); }
    // Runs after a failed assertion too. The tick start goes back to one hour in milliseconds,
    // which the uptime test at the end relies on. The wall offset is not handled here; the test
    // that moves it resets it.
    void TearDown() override {
        plat::clock::SetScale(scale_);
        plat::clock::SetTickCountStart(3600 * 1000);
    }
    double scale_ = 1;
};

TEST_F(TickClock, TickCountWrapsAfter32Bits) {
    // Five real seconds before the wrap, then fast forward across it.
    plat::clock::SetScale(1);
    // Computed in 64 bits: 4294967295 - 5000 = 4294962295. The scale was set to 1 first, so that
    // the count hardly moves between this call and the readings below.
    plat::clock::SetTickCountStart(0xFFFFFFFFull - 5000);
    DWORD before = GetTickCount();
    ULONGLONG before64 = GetTickCount64();
    EXPECT_GE(before, 0xFFFFFFFFu - 5000);
    plat::clock::SetScale(1000);
    // Ten simulated seconds take about ten real milliseconds at this scale. The count passes
    // 4294967296, so a start of 4294962295 ends near 4999, and the unsigned difference is still
    // 10000.
    Sleep(10000);
    DWORD after = GetTickCount();
    EXPECT_LT(after, before) << "the 32-bit count wrapped";
    EXPECT_GE(static_cast<DWORD>(after - before), 10000u) << "unsigned difference spans the wrap";
    EXPECT_GT(GetTickCount64(), 0xFFFFFFFFull);
    EXPECT_GE(GetTickCount64() - before64, 10000u);
}

// One sleep is measured with the tick count, the performance counter and the real steady clock.
// The first two must advance by the simulated time, while the real clock shows only a small part
// of it.
TEST_F(TickClock, SleepHonoursTheTimeScale) {
    plat::clock::SetScale(1000);  // one simulated second per real millisecond
    LARGE_INTEGER freq, q0, q1;
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_EQ(freq.QuadPart, 10000000);
    QueryPerformanceCounter(&q0);
    DWORD t0 = GetTickCount();
    auto real0 = std::chrono::steady_clock::now();
    Sleep(5000);
    auto realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real0).count();
    QueryPerformanceCounter(&q1);
    EXPECT_GE(GetTickCount() - t0, 5000u);
    // At 10000000 counts a second, five simulated seconds are at least 50000000 counts.
    EXPECT_GE(q1.QuadPart - q0.QuadPart, 5 * freq.QuadPart);
    EXPECT_LT(realMs, 2500.0) << "slept in real rather than simulated time";
    // 0 means the time ran out, with no completion routine cutting the wait short.
    EXPECT_EQ(SleepEx(10, TRUE), 0u);
}

TEST_F(TickClock, MachineZoneReportsTheSeasonOfTheClock) {
    plat::locale::Settings s;
    s.timeZone.bias = 300;
    s.timeZone.daylightBias = -60;
    s.timeZone.standardName = u"Eastern Standard Time";
    s.timeZone.daylightName = u"Eastern Daylight Time";
    s.timeZone.daylightDate = Rule(3, 2, 2);
    s.timeZone.standardDate = Rule(11, 1, 2);
    plat::locale::Set(s);
    // Put the wall clock on a summer day.
    plat::clock::SetWallOffset(0);
    FILETIME now, summer;
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME july = St(2026, 7, 4, 16);
    SystemTimeToFileTime(&july, &summer);
    // The offset is in 100 ns units and was set to 0 before reading the clock, so the plain
    // difference lands on the summer day. It's signed because the target may lie in the past.
    plat::clock::SetWallOffset(static_cast<int64_t>(Value(summer) - Value(now)));

    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), static_cast<DWORD>(TIME_ZONE_ID_DAYLIGHT));
    EXPECT_EQ(std::u16string(tz.DaylightName), u"Eastern Daylight Time");
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    SYSTEMTIME local;
    GetLocalTime(&local);
    // The daylight bias is 300 - 60 = 240 minutes, so 16:00 UTC is noon.
    EXPECT_EQ(local.wHour, 12);  // within the same minute or so of 16:00 UTC
    FILETIME ft, lft;
    SYSTEMTIME january = St(2026, 1, 15, 12);
    SystemTimeToFileTime(&january, &ft);
    // The clock stands in July, so January's noon is shifted by 240 minutes to 08:00. Converting
    // with the date's own rule would take off 300 minutes and give 07:00.
    FileTimeToLocalFileTime(&ft, &lft);  // the bias of now, as on Windows
    EXPECT_EQ(Value(ft) - Value(lft), 4ULL * 3600 * 10000000);

    // The fixture's TearDown restores neither of these two, so they are put back here.
    plat::clock::SetWallOffset(0);
    plat::locale::Reset();
}

// Holds for the default start and also after other tests of this fixture, because TearDown sets
// the same hour again.
TEST_F(TickClock, DefaultTickCountIsAnUptimeNotZero) {
    EXPECT_GE(GetTickCount(), 3600u * 1000u);
}

}  // namespace
