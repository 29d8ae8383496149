// Locale values: English (United States), English (United Kingdom),
// Japanese and the invariant locale, with the user's overrides from the
// machine's regional settings.
#include <cstring>
#include <map>

#include "locale_data.h"
#include "plat/locale_settings.h"
#include "text_internal.h"
#include "win/string.h"

namespace plat::localedata {
namespace {

using Table = std::map<LCTYPE, std::u16string>;

// Relies on the day and month constants in the Windows header being consecutive: LOCALE_SDAYNAME1
// + 6 is LOCALE_SDAYNAME7, so index 6 lands on Sunday. The arrays must hold 7 and 12 entries,
// because a parameter written as an array does not enforce its length.
void Names(Table& t, const char16_t* const days[7], const char16_t* const shortDays[7],
           const char16_t* const months[12], const char16_t* const shortMonths[12]) {
    // Day 1 is Monday.
    for (int i = 0; i < 7; ++i) {
        t[LOCALE_SDAYNAME1 + i] = days[i];
        t[LOCALE_SABBREVDAYNAME1 + i] = shortDays[i];
    }
    for (int i = 0; i < 12; ++i) {
        t[LOCALE_SMONTHNAME1 + i] = months[i];
        t[LOCALE_SABBREVMONTHNAME1 + i] = shortMonths[i];
    }
    // The thirteenth-month constants lie outside the run of twelve, so the loop cannot reach them.
    // Their entries make a query succeed instead of ending in ERROR_INVALID_FLAGS.
    t[LOCALE_SMONTHNAME13] = u"";
    t[LOCALE_SABBREVMONTHNAME13] = u"";
}

// The base of the other three tables, which copy it and replace what differs. A type added here is
// known to all of them at once, with the US value until they override it.
Table EnglishUs() {
    static const char16_t* const days[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                           u"Friday", u"Saturday", u"Sunday"};
    static const char16_t* const shortDays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
    static const char16_t* const months[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                             u"July",    u"August",   u"September", u"October", u"November", u"December"};
    static const char16_t* const shortMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    // Some facts are stored twice, as a picture and as a numeric code, and have to change
    // together: M/d/yyyy goes with LOCALE_IDATE 0 (month first) and with leading-zero codes of 0.
    // LOCALE_IFIRSTDAYOFWEEK counts from 0 for Monday, so 6 is Sunday.
    Table t = {
        {LOCALE_ILANGUAGE, u"0409"},
        {LOCALE_SLANGUAGE, u"English (United States)"},
        {LOCALE_SENGLANGUAGE, u"English"},
        {LOCALE_SABBREVLANGNAME, u"ENU"},
        {LOCALE_SNATIVELANGNAME, u"English"},
        {LOCALE_ICOUNTRY, u"1"},
        {LOCALE_SCOUNTRY, u"United States"},
        {LOCALE_SENGCOUNTRY, u"United States"},
        {LOCALE_SABBREVCTRYNAME, u"USA"},
        {LOCALE_SNATIVECTRYNAME, u"United States"},
        {LOCALE_IDEFAULTLANGUAGE, u"0409"},
        {LOCALE_IDEFAULTCOUNTRY, u"1"},
        {LOCALE_IDEFAULTCODEPAGE, u"437"},
        {LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
        {LOCALE_IDEFAULTMACCODEPAGE, u"10000"},
        {LOCALE_SLIST, u","},
        {LOCALE_IMEASURE, u"1"},
        {LOCALE_SDECIMAL, u"."},
        {LOCALE_STHOUSAND, u","},
        {LOCALE_SGROUPING, u"3;0"},
        {LOCALE_IDIGITS, u"2"},
        {LOCALE_ILZERO, u"1"},
        {LOCALE_INEGNUMBER, u"1"},
        {LOCALE_SNATIVEDIGITS, u"0123456789"},
        {LOCALE_SCURRENCY, u"$"},
        {LOCALE_SINTLSYMBOL, u"USD"},
        {LOCALE_SMONDECIMALSEP, u"."},
        {LOCALE_SMONTHOUSANDSEP, u","},
        {LOCALE_SMONGROUPING, u"3;0"},
        {LOCALE_ICURRDIGITS, u"2"},
        {LOCALE_IINTLCURRDIGITS, u"2"},
        {LOCALE_ICURRENCY, u"0"},
        {LOCALE_INEGCURR, u"0"},
        {LOCALE_SDATE, u"/"},
        {LOCALE_STIME, u":"},
        {LOCALE_SSHORTDATE, u"M/d/yyyy"},
        {LOCALE_SLONGDATE, u"dddd, MMMM dd, yyyy"},
        {LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
        {LOCALE_SYEARMONTH, u"MMMM, yyyy"},
        {LOCALE_IDATE, u"0"},
        {LOCALE_ILDATE, u"0"},
        {LOCALE_ITIME, u"0"},
        {LOCALE_ITIMEMARKPOSN, u"0"},
        {LOCALE_ICENTURY, u"1"},
        {LOCALE_ITLZERO, u"0"},
        {LOCALE_IDAYLZERO, u"0"},
        {LOCALE_IMONLZERO, u"0"},
        {LOCALE_S1159, u"AM"},
        {LOCALE_S2359, u"PM"},
        {LOCALE_ICALENDARTYPE, u"1"},
        {LOCALE_IOPTIONALCALENDAR, u"0"},
        {LOCALE_IFIRSTDAYOFWEEK, u"6"},
        {LOCALE_IFIRSTWEEKOFYEAR, u"0"},
        {LOCALE_SPOSITIVESIGN, u""},
        {LOCALE_SNEGATIVESIGN, u"-"},
        {LOCALE_IPOSSIGNPOSN, u"3"},
        {LOCALE_INEGSIGNPOSN, u"0"},
        {LOCALE_IPAPERSIZE, u"1"},
        {LOCALE_SISO639LANGNAME, u"en"},
        {LOCALE_SISO3166CTRYNAME, u"US"},
        {LOCALE_SNAME, u"en-US"},
    };
    Names(t, days, shortDays, months, shortMonths);
    return t;
}

// Keeps the US day and month names, so Names is not called again. The picture dd/MM/yyyy is
// matched by LOCALE_IDATE 1 and day and month leading-zero codes of 1, HH:mm:ss by LOCALE_ITIME 1
// and LOCALE_ITLZERO 1.
Table EnglishUk() {
    Table t = EnglishUs();
    // Assigning through t[k] replaces the inherited entry, where insert would keep the US one.
    for (auto& [k, v] : Table{
             {LOCALE_ILANGUAGE, u"0809"},
             {LOCALE_SLANGUAGE, u"English (United Kingdom)"},
             {LOCALE_SABBREVLANGNAME, u"ENG"},
             {LOCALE_ICOUNTRY, u"44"},
             {LOCALE_SCOUNTRY, u"United Kingdom"},
             {LOCALE_SENGCOUNTRY, u"United Kingdom"},
             {LOCALE_SABBREVCTRYNAME, u"GBR"},
             {LOCALE_SNATIVECTRYNAME, u"United Kingdom"},
             {LOCALE_IDEFAULTLANGUAGE, u"0809"},
             {LOCALE_IDEFAULTCOUNTRY, u"44"},
             {LOCALE_IDEFAULTCODEPAGE, u"850"},
             {LOCALE_IMEASURE, u"0"},
             {LOCALE_SCURRENCY, u"\u00a3"},
             {LOCALE_SINTLSYMBOL, u"GBP"},
             {LOCALE_INEGCURR, u"1"},
             {LOCALE_SSHORTDATE, u"dd/MM/yyyy"},
             {LOCALE_SLONGDATE, u"dd MMMM yyyy"},
             {LOCALE_STIMEFORMAT, u"HH:mm:ss"},
             {LOCALE_SYEARMONTH, u"MMMM yyyy"},
             {LOCALE_IDATE, u"1"},
             {LOCALE_ILDATE, u"1"},
             {LOCALE_ITIME, u"1"},
             {LOCALE_ITLZERO, u"1"},
             {LOCALE_IDAYLZERO, u"1"},
             {LOCALE_IMONLZERO, u"1"},
             {LOCALE_IFIRSTDAYOFWEEK, u"0"},
             {LOCALE_IFIRSTWEEKOFYEAR, u"2"},
             {LOCALE_IPAPERSIZE, u"9"},
             {LOCALE_SISO3166CTRYNAME, u"GB"},
             {LOCALE_SNAME, u"en-GB"},
         })
        t[k] = v;
    return t;
}

Table Japanese() {
    static const char16_t* const days[] = {u"\u6708\u66dc\u65e5", u"\u706b\u66dc\u65e5", u"\u6c34\u66dc\u65e5",
                                           u"\u6728\u66dc\u65e5", u"\u91d1\u66dc\u65e5", u"\u571f\u66dc\u65e5",
                                           u"\u65e5\u66dc\u65e5"};
    static const char16_t* const shortDays[] = {u"\u6708", u"\u706b", u"\u6c34", u"\u6728",
                                                u"\u91d1", u"\u571f", u"\u65e5"};
    static const char16_t* const months[] = {u"1\u6708", u"2\u6708", u"3\u6708",  u"4\u6708",  u"5\u6708",  u"6\u6708",
                                             u"7\u6708", u"8\u6708", u"9\u6708", u"10\u6708", u"11\u6708", u"12\u6708"};
    static const char16_t* const shortMonths[] = {u"1", u"2", u"3", u"4", u"5", u"6",
                                                  u"7", u"8", u"9", u"10", u"11", u"12"};
    Table t = EnglishUs();
    // Apostrophes in the date pictures mark literal text that is not read as a field. The yen has
    // no minor unit, hence LOCALE_ICURRDIGITS 0. LOCALE_ITLZERO keeps the US 0, which fits the
    // single H of H:mm:ss.
    for (auto& [k, v] : Table{
             {LOCALE_ILANGUAGE, u"0411"},
             {LOCALE_SLANGUAGE, u"Japanese"},
             {LOCALE_SENGLANGUAGE, u"Japanese"},
             {LOCALE_SABBREVLANGNAME, u"JPN"},
             {LOCALE_SNATIVELANGNAME, u"\u65e5\u672c\u8a9e"},
             {LOCALE_ICOUNTRY, u"81"},
             {LOCALE_SCOUNTRY, u"Japan"},
             {LOCALE_SENGCOUNTRY, u"Japan"},
             {LOCALE_SABBREVCTRYNAME, u"JPN"},
             {LOCALE_SNATIVECTRYNAME, u"\u65e5\u672c"},
             {LOCALE_IDEFAULTLANGUAGE, u"0411"},
             {LOCALE_IDEFAULTCOUNTRY, u"81"},
             {LOCALE_IDEFAULTCODEPAGE, u"932"},
             {LOCALE_IDEFAULTANSICODEPAGE, u"932"},
             {LOCALE_IMEASURE, u"0"},
             {LOCALE_SCURRENCY, u"\u00a5"},
             {LOCALE_SINTLSYMBOL, u"JPY"},
             {LOCALE_ICURRDIGITS, u"0"},
             {LOCALE_SSHORTDATE, u"yyyy/MM/dd"},
             {LOCALE_SLONGDATE, u"yyyy'\u5e74'M'\u6708'd'\u65e5'"},
             {LOCALE_STIMEFORMAT, u"H:mm:ss"},
             {LOCALE_SYEARMONTH, u"yyyy'\u5e74'M'\u6708'"},
             {LOCALE_IDATE, u"2"},
             {LOCALE_ILDATE, u"2"},
             {LOCALE_ITIME, u"1"},
             {LOCALE_IDAYLZERO, u"1"},
             {LOCALE_IMONLZERO, u"1"},
             {LOCALE_S1159, u"\u5348\u524d"},
             {LOCALE_S2359, u"\u5348\u5f8c"},
             {LOCALE_IPAPERSIZE, u"9"},
             {LOCALE_SISO639LANGNAME, u"ja"},
             {LOCALE_SISO3166CTRYNAME, u"JP"},
             {LOCALE_SNAME, u"ja-JP"},
         })
        t[k] = v;
    // Replaces the English names that came with the copied table; without this call Japanese
    // queries would return Monday or January.
    Names(t, days, shortDays, months, shortMonths);
    return t;
}

Table Invariant() {
    Table t = EnglishUs();
    for (auto& [k, v] : Table{
             {LOCALE_ILANGUAGE, u"007f"},
             {LOCALE_SLANGUAGE, u"Invariant Language (Invariant Country)"},
             {LOCALE_SENGLANGUAGE, u"Invariant Language"},
             {LOCALE_SABBREVLANGNAME, u"IVL"},
             {LOCALE_SNATIVELANGNAME, u"Invariant Language"},
             {LOCALE_SCOUNTRY, u"Invariant Country"},
             {LOCALE_SENGCOUNTRY, u"Invariant Country"},
             {LOCALE_SABBREVCTRYNAME, u"IVC"},
             {LOCALE_SNATIVECTRYNAME, u"Invariant Country"},
             {LOCALE_IDEFAULTLANGUAGE, u"0409"},
             {LOCALE_IMEASURE, u"0"},
             {LOCALE_SCURRENCY, u"\u00a4"},
             {LOCALE_SINTLSYMBOL, u"XDR"},
             {LOCALE_SSHORTDATE, u"MM/dd/yyyy"},
             {LOCALE_SLONGDATE, u"dddd, dd MMMM yyyy"},
             {LOCALE_STIMEFORMAT, u"HH:mm:ss"},
             {LOCALE_SYEARMONTH, u"yyyy MMMM"},
             {LOCALE_ITIME, u"1"},
             {LOCALE_ITLZERO, u"1"},
             {LOCALE_IDAYLZERO, u"1"},
             {LOCALE_IMONLZERO, u"1"},
             {LOCALE_IFIRSTDAYOFWEEK, u"0"},
             {LOCALE_IPAPERSIZE, u"9"},
             {LOCALE_SISO639LANGNAME, u"iv"},
             {LOCALE_SISO3166CTRYNAME, u"IV"},
             {LOCALE_SNAME, u""},
         })
        t[k] = v;
    return t;
}

const Table* Find(LCID lcid) {
    // Built once on first use and never changed or freed, so the pointers returned stay valid
    // until the process ends. Keys are full ids: 0x0009 finds nothing here until Resolve has
    // turned it into 0x0409.
    static const auto* tables = new std::map<LCID, Table>{
        {0x0409, EnglishUs()},
        {0x0809, EnglishUk()},
        {0x0411, Japanese()},
        {0x007F, Invariant()},
    };
    auto it = tables->find(lcid);
    return it == tables->end() ? nullptr : &it->second;
}

}  // namespace

// Gives nothing for an id with a sort order or for a language without a table, including a default
// from the settings that has none. A result therefore names an entry that the table look-up finds.
std::optional<Resolved> Resolve(LCID lcid) {
    plat::locale::Settings s = plat::locale::Current();
    // Only the default sort order exists.
    if (SORTIDFROMLCID(lcid) != 0) return std::nullopt;
    LANGID lang = LANGIDFROMLCID(lcid);
    Resolved r{lang, false};
    if (lang == LOCALE_NEUTRAL || lang == LOCALE_USER_DEFAULT || lang == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)) {
        r = {s.userLcid, true};
    } else if (lang == LOCALE_SYSTEM_DEFAULT || lang == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)) {
        // The overrides belong to the user's locale, so the system default gets them just when
        // both are the same.
        r = {s.systemLcid, s.systemLcid == s.userLcid};
    } else {
        // A bare language gets its default sublanguage: 0x0009 becomes 0x0409 and 0x0011 becomes
        // 0x0411. The invariant id 0x007F also has sublanguage 0 and must be left alone, because
        // 0x047F has no table.
        if (SUBLANGID(lang) == SUBLANG_NEUTRAL && lang != LOCALE_INVARIANT)
            lang = MAKELANGID(PRIMARYLANGID(lang), SUBLANG_DEFAULT);
        // Naming the user's own locale outright brings the overrides too: with user locale 0x0411,
        // id 0x0411 gets them and 0x0409 does not.
        r = {lang, lang == LANGIDFROMLCID(s.userLcid)};
    }
    if (!Find(r.lcid)) return std::nullopt;
    return r;
}

// The table is asked first, so an override counts just for a type the table knows; one stored for
// another type is not returned.
std::optional<std::u16string> Value(const Resolved& locale, LCTYPE type, bool useOverrides) {
    const Table* t = Find(locale.lcid);
    if (!t) return std::nullopt;
    auto it = t->find(type);
    if (it == t->end()) return std::nullopt;
    if (useOverrides && locale.userOverrides) {
        plat::locale::Settings s = plat::locale::Current();
        auto o = s.userOverrides.find(type);
        if (o != s.userOverrides.end()) return o->second;
    }
    return it->second;
}

// Overrides are left out, so a user's changed value cannot alter the encoding. Digits are folded
// left to right: "932" gives 9, 93, 932.
UINT AnsiCodePage(const Resolved& locale) {
    auto v = Value(locale, LOCALE_IDEFAULTANSICODEPAGE, false);
    UINT cp = 0;
    for (char16_t c : v.value_or(u"1252")) cp = cp * 10 + static_cast<UINT>(c - u'0');
    return cp;
}

}  // namespace plat::localedata

namespace {

// Request bits that share the LCTYPE with the type number. They must be stripped before the table
// look-up, which would otherwise miss.
constexpr LCTYPE kTypeFlags = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER | LOCALE_RETURN_GENITIVE_NAMES;

// The types whose text may be returned as a DWORD. Text such as the grouping "3;0" is left out, so
// LOCALE_RETURN_NUMBER on it is refused; a new numeric type must be entered here as well as in the
// tables.
bool IsNumeric(LCTYPE type) {
    switch (type) {
        case LOCALE_ILANGUAGE: case LOCALE_ICOUNTRY: case LOCALE_IDEFAULTLANGUAGE: case LOCALE_IDEFAULTCOUNTRY:
        case LOCALE_IDEFAULTCODEPAGE: case LOCALE_IDEFAULTANSICODEPAGE: case LOCALE_IDEFAULTMACCODEPAGE:
        case LOCALE_IMEASURE: case LOCALE_IDIGITS: case LOCALE_ILZERO: case LOCALE_INEGNUMBER:
        case LOCALE_ICURRDIGITS: case LOCALE_IINTLCURRDIGITS: case LOCALE_ICURRENCY: case LOCALE_INEGCURR:
        case LOCALE_IDATE: case LOCALE_ILDATE: case LOCALE_ITIME: case LOCALE_ITIMEMARKPOSN:
        case LOCALE_ICENTURY: case LOCALE_ITLZERO: case LOCALE_IDAYLZERO: case LOCALE_IMONLZERO:
        case LOCALE_ICALENDARTYPE: case LOCALE_IOPTIONALCALENDAR: case LOCALE_IFIRSTDAYOFWEEK:
        case LOCALE_IFIRSTWEEKOFYEAR: case LOCALE_IPOSSIGNPOSN: case LOCALE_INEGSIGNPOSN: case LOCALE_IPAPERSIZE:
            return true;
        default:
            return false;
    }
}

// The value and how the caller wants it, or 0 with the last error set.
struct Lookup {
    std::u16string text;
    bool asNumber = false;
    DWORD number = 0;
    UINT ansiCodePage = 1252;
};

// An unknown locale gives ERROR_INVALID_PARAMETER, an unknown type ERROR_INVALID_FLAGS. On failure
// out may already hold the text, so callers must go by the result.
bool Find(LCID Locale, LCTYPE LCType, Lookup& out) {
    LCTYPE type = LCType & ~kTypeFlags;
    auto locale = plat::localedata::Resolve(Locale);
    if (!locale) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto value = plat::localedata::Value(*locale, type, (LCType & LOCALE_NOUSEROVERRIDE) == 0);
    if (!value) {
        SetLastError(ERROR_INVALID_FLAGS);
        return false;
    }
    out.text = *value;
    // Without LOCALE_USE_CP_ACP the locale's own page counts, so Japanese text is encoded in 932
    // even where GetACP differs.
    out.ansiCodePage = (LCType & LOCALE_USE_CP_ACP) ? GetACP() : plat::localedata::AnsiCodePage(*locale);
    if (LCType & LOCALE_RETURN_NUMBER) {
        if (!IsNumeric(type)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return false;
        }
        // Language ids are hexadecimal, every other number decimal.
        unsigned base = (type == LOCALE_ILANGUAGE || type == LOCALE_IDEFAULTLANGUAGE) ? 16 : 10;
        DWORD n = 0;
        // An override can be free text, so parsing ends at the first character that is no digit of
        // the base and keeps what was read. "0411" in base 16 gives 1041. A negative difference
        // wraps to a huge unsigned value and so fails the same test.
        for (char16_t c : out.text) {
            unsigned digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
            if (digit >= base) break;
            n = n * base + digit;
        }
        out.asNumber = true;
        out.number = n;
    }
    return true;
}

// Capacity 0 is a size query: dest is not touched and the needed count is returned. Otherwise the
// data is copied whole or not at all. units and capacity both count elements of unitSize bytes.
int Copy(const void* data, int units, void* dest, int capacity, size_t unitSize) {
    if (capacity == 0) return units;
    if (capacity < units) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, data, static_cast<size_t>(units) * unitSize);
    return units;
}

}  // namespace

int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lookup v;
    if (!Find(Locale, LCType, v)) return 0;
    // A DWORD is 4 bytes or 2 WCHARs, so the count is 2 here and 4 in the A form, and no
    // terminator is added.
    if (v.asNumber) return Copy(&v.number, 2, lpLCData, cchData, sizeof(WCHAR));
    // The count includes the terminating zero: "USD" needs 4.
    return Copy(v.text.c_str(), static_cast<int>(v.text.size()) + 1, lpLCData, cchData, sizeof(WCHAR));
}

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lookup v;
    if (!Find(Locale, LCType, v)) return 0;
    if (v.asNumber) return Copy(&v.number, 4, lpLCData, cchData, 1);
    // The length is known only after conversion: in code page 932 the three characters of the
    // Japanese native language name take 2 bytes each, so the call returns 7 where the W form
    // returns 4.
    std::string text = plat::text::Narrow(v.ansiCodePage, v.text);
    return Copy(text.c_str(), static_cast<int>(text.size()) + 1, lpLCData, cchData, 1);
}

LCID WINAPI GetUserDefaultLCID(void) { return plat::locale::Current().userLcid; }
LCID WINAPI GetSystemDefaultLCID(void) { return plat::locale::Current().systemLcid; }
LANGID WINAPI GetUserDefaultLangID(void) { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID WINAPI GetSystemDefaultLangID(void) { return LANGIDFROMLCID(GetSystemDefaultLCID()); }
LANGID WINAPI GetUserDefaultUILanguage(void) { return GetUserDefaultLangID(); }
LANGID WINAPI GetSystemDefaultUILanguage(void) { return GetSystemDefaultLangID(); }
// No locale is kept per thread, so each thread sees the user default and follows a change of it.
LCID WINAPI GetThreadLocale(void) { return GetUserDefaultLCID(); }

BOOL WINAPI IsValidLocale(LCID Locale, DWORD dwFlags) {
    // Resolve would accept these default ids, so they are turned away first. Neutral ids such as
    // 0x0009 still go through Resolve and count as valid.
    if (Locale == LOCALE_NEUTRAL || Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT) return FALSE;
    return plat::localedata::Resolve(Locale) ? TRUE : FALSE;
}
