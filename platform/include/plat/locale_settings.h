// The machine's regional settings: system code page, locales, user
// overrides of locale values and the time zone. Defaults are an English
// (United States) machine in UTC with code page 1252; KORV_CODEPAGE
// overrides the code page at start. The machine loads its settings file
// into this object; tests set it directly.
#pragma once

#include <map>
#include <string>

#include "win/types.h"

namespace plat::locale {

struct TimeZone {
    // Minutes: UTC = local time + bias (+ standardBias or daylightBias
    // when the zone has daylight saving rules).
    LONG bias = 0;
    LONG standardBias = 0;
    LONG daylightBias = 0;
    std::u16string standardName = u"Coordinated Universal Time";
    std::u16string daylightName = u"Coordinated Universal Time";
    // Daylight saving rules as in TIME_ZONE_INFORMATION: wMonth 0 means
    // none; otherwise the wDay-th (5 = last) wDayOfWeek of wMonth at
    // wHour:wMinute local time, every year.
    SYSTEMTIME standardDate{};
    SYSTEMTIME daylightDate{};
};

struct Settings {
    UINT codePage = 1252;     // the system ("ANSI") code page
    UINT oemCodePage = 0;     // 0: follows the system code page (437, or 932)
    LCID userLcid = 0x0409;   // en-US
    LCID systemLcid = 0x0409;
    // Values the user changed in the control panel for the user locale,
    // keyed by LCTYPE (LOCALE_SSHORTDATE, LOCALE_IMEASURE, ...).
    std::map<DWORD, std::u16string> userOverrides;
    TimeZone timeZone;
};

// The settings in force.
Settings Current();
void Set(const Settings& settings);
// Back to the defaults (and KORV_CODEPAGE).
void Reset();

// Cheap reads for hot paths.
UINT SystemCodePage();
UINT OemCodePage();

}  // namespace plat::locale
