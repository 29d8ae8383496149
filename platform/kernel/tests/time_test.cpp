#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "plat/clock.h"
#include "plat/locale_settings.h"
#include "windows.h"

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s, st.wMilliseconds = ms;
    return st;
}

uint64_t Value(const FILETIME& ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME Ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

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

TEST(FileTimes, RejectInvalidDatesAndValues) {
    const SYSTEMTIME bad[] = {
        St(2026, 13, 1), St(2026, 0, 1),     St(2026, 2, 29), St(1900, 2, 29), St(2026, 4, 31),
        St(2026, 1, 0),  St(2026, 1, 1, 24), St(2026, 1, 1, 0, 60), St(2026, 1, 1, 0, 0, 60),
        St(2026, 1, 1, 0, 0, 0, 1000), St(1600, 12, 31), St(30828, 1, 1),
    };
    for (const auto& st : bad) {
        FILETIME ft{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME leap = St(2000, 2, 29);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    FILETIME tooLarge = Ft(0x8000000000000000ULL);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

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
    void Zone(LONG bias, const char16_t* name) {
        plat::locale::Settings s = plat::locale::Current();
        s.timeZone.bias = bias;
        s.timeZone.standardName = name;
        s.timeZone.daylightName = name;
        plat::locale::Set(s);
    }
    void TearDown() override { plat::locale::Reset(); }
};

TEST_F(LocalTime, LocalIsUtcMinusTheBias) {
    Zone(-540, u"Tokyo Standard Time");
    SYSTEMTIME utc = St(2026, 12, 16, 23, 30), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    EXPECT_TRUE(Same(local, St(2026, 12, 17, 8, 30)));
    EXPECT_EQ(local.wDayOfWeek, 4);

    FILETIME ft, lft, back;
    SystemTimeToFileTime(&utc, &ft);
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
    EXPECT_EQ(Value(lft) - Value(ft), 9ULL * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
    EXPECT_EQ(Value(back), Value(ft));

    SYSTEMTIME again;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &again));
    EXPECT_TRUE(Same(again, utc));

    TIME_ZONE_INFORMATION tz;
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
    int64_t diff = static_cast<int64_t>(Value(fl) - Value(fs));
    EXPECT_NEAR(static_cast<double>(diff), 9.0 * 3600 * 10000000, 600000000.0);
}

TEST_F(LocalTime, AnExplicitZoneAndTheDateLine) {
    TIME_ZONE_INFORMATION newYork{};
    newYork.Bias = 300;
    SYSTEMTIME utc = St(2027, 1, 1, 2, 0), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&newYork, &utc, &local));
    EXPECT_TRUE(Same(local, St(2026, 12, 31, 21, 0)));
    // Out of range after the shift fails instead of wrapping.
    Zone(60, u"West");
    FILETIME zero = Ft(0), out;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(&zero, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SYSTEMTIME bad = St(2026, 2, 30);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
}

// Tests below change the process-wide clock; each restores it.
class TickClock : public ::testing::Test {
protected:
    void SetUp() override { scale_ = plat::clock::Scale(); }
    void TearDown() override {
        plat::clock::SetScale(scale_);
        plat::clock::SetTickCountStart(3600 * 1000);
    }
    double scale_ = 1;
};

TEST_F(TickClock, TickCountWrapsAfter32Bits) {
    plat::clock::SetScale(1000);
    plat::clock::SetTickCountStart(0xFFFFFFFFull - 200);
    DWORD before = GetTickCount();
    ULONGLONG before64 = GetTickCount64();
    EXPECT_GE(before, 0xFFFFFFFFu - 200);
    Sleep(1000);
    DWORD after = GetTickCount();
    EXPECT_LT(after, before) << "the 32-bit count wrapped";
    EXPECT_GE(static_cast<DWORD>(after - before), 1000u) << "unsigned difference spans the wrap";
    EXPECT_GT(GetTickCount64(), 0xFFFFFFFFull);
    EXPECT_GE(GetTickCount64() - before64, 1000u);
}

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
    EXPECT_GE(q1.QuadPart - q0.QuadPart, 5 * freq.QuadPart);
    EXPECT_LT(realMs, 2500.0) << "slept in real rather than simulated time";
    EXPECT_EQ(SleepEx(10, TRUE), 0u);
}

TEST_F(TickClock, DefaultTickCountIsAnUptimeNotZero) {
    EXPECT_GE(GetTickCount(), 3600u * 1000u);
}

}  // namespace
