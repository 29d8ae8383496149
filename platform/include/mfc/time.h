// CTime and CTimeSpan: instants in seconds since 1970 (UTC), shown and
// built in the machine's local time through the platform's time zone.
#pragma once

#include <ctime>

#include "mfc/cstring.h"

class CTimeSpan {
  public:
    CTimeSpan() = default;
    CTimeSpan(time_t seconds) : span_(seconds) {}
    CTimeSpan(LONG days, int hours, int minutes, int seconds)
        : span_(((static_cast<time_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}
    time_t GetTotalSeconds() const { return span_; }
    friend bool operator==(CTimeSpan a, CTimeSpan b) { return a.span_ == b.span_; }
    friend auto operator<=>(CTimeSpan a, CTimeSpan b) { return a.span_ <=> b.span_; }

  private:
    time_t span_ = 0;
};

class CTime {
  public:
    CTime() = default;
    CTime(time_t t) : t_(t) {}
    // A local time of the machine. nDST: -1 the zone's rules decide, 0
    // standard time, > 0 daylight time. An impossible date gives 0.
    CTime(int year, int month, int day, int hour, int minute, int second, int nDST = -1);
    // A file time (UTC, 100 ns since 1601).
    CTime(const FILETIME& ft);
    static CTime GetCurrentTime();

    time_t GetTime() const { return t_; }
    // Local time: %Y %m %d %H %M %S %y %% (anything else is copied).
    CString Format(LPCWSTR format) const;
    int GetYear() const { return Local().wYear; }
    int GetMonth() const { return Local().wMonth; }
    int GetDay() const { return Local().wDay; }
    int GetHour() const { return Local().wHour; }
    int GetMinute() const { return Local().wMinute; }
    int GetSecond() const { return Local().wSecond; }

    friend bool operator==(CTime a, CTime b) { return a.t_ == b.t_; }
    friend auto operator<=>(CTime a, CTime b) { return a.t_ <=> b.t_; }
    friend CTime operator+(CTime t, CTimeSpan s) { return CTime(t.t_ + s.GetTotalSeconds()); }
    friend CTime operator-(CTime t, CTimeSpan s) { return CTime(t.t_ - s.GetTotalSeconds()); }
    friend CTimeSpan operator-(CTime a, CTime b) { return CTimeSpan(a.t_ - b.t_); }
    CTime& operator+=(CTimeSpan s) {
        t_ += s.GetTotalSeconds();
        return *this;
    }
    CTime& operator-=(CTimeSpan s) {
        t_ -= s.GetTotalSeconds();
        return *this;
    }

  private:
    SYSTEMTIME Local() const;
    time_t t_ = 0;
};
