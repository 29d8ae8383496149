// GetDateFormat / GetTimeFormat: Windows' date and time pictures.
#include <cstring>
#include <string>
#include <vector>

#include "locale_data.h"
#include "text_internal.h"
#include "time_internal.h"
#include "win/locale.h"
#include "win/string.h"
#include "win/time.h"

namespace {

// A picture split into elements (a letter repeated) and literal text.
struct Token {
    char16_t letter;  // 0 for literal text
    size_t count;
    // Filled only when letter is 0. Parse merges neighbouring literal characters into one token,
    // so quoted and unquoted text can share it.
    std::u16string text;
};

// Letters not in the given set count as literal text, and the match is case sensitive. For dates,
// "dd' de 'MMMM" becomes d with count 2, the text " de ", then M with count 4.
std::vector<Token> Parse(const std::u16string& picture, const std::u16string& letters) {
    std::vector<Token> out;
    auto literal = [&](char16_t c) {
        // Opens a new literal token only at the start or right after an element; otherwise the
        // character joins the token already at the back.
        if (out.empty() || out.back().letter != 0) out.push_back({0, 0, {}});
        out.back().text += c;
    };
    for (size_t i = 0; i < picture.size();) {
        char16_t c = picture[i];
        if (c == u'\'') {
            // Quoted text; '' inside or outside quotes is one quote.
            ++i;
            if (i < picture.size() && picture[i] == u'\'') {
                literal(u'\'');
                ++i;
                continue;
            }
            // A picture that ends before the closing quote is no error: the rest of it is taken as
            // literal text.
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    // The doubled quote must be tested before the closing one: 'o''clock' gives
                    // o'clock, whereas treating its second quote as the end would cut the text
                    // after the o.
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        literal(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal(picture[i++]);
            }
            continue;
        }
        if (letters.find(c) != std::u16string::npos) {
            size_t n = 0;
            while (i < picture.size() && picture[i] == c) ++n, ++i;
            // The run was taken to its full length, so the count alone later chooses between
            // number, short name and full name.
            out.push_back({c, n, {}});
            continue;
        }
        literal(c);
        ++i;
    }
    return out;
}

// Drops the elements `drop` says, with the literal text that joins each to
// the element before it (or, for a leading element, to the one after).
template <class Drop>
std::vector<Token> Remove(const std::vector<Token>& in, Drop drop) {
    std::vector<Token> out;
    bool droppedLeading = false;
    for (const Token& t : in) {
        // Literals already kept are popped back to the previous element, so the separator goes
        // with its element. Dropping s from "h:mm:ss tt" removes the second colon and leaves "h:mm
        // tt".
        if (t.letter && drop(t)) {
            while (!out.empty() && out.back().letter == 0) out.pop_back();
            if (out.empty()) droppedLeading = true;
            continue;
        }
        // With nothing kept yet there is no earlier separator to remove, so the one that follows
        // goes instead: "tt h:mm" without its marker becomes "h:mm", with no leading space.
        if (t.letter == 0 && droppedLeading && out.empty()) continue;
        droppedLeading = false;
        out.push_back(t);
    }
    return out;
}

// The loop runs at least once, so zero gives "0" and not an empty string. minDigits only pads and
// never cuts: 5 with two digits gives "05", 123 stays "123".
std::u16string Number(unsigned v, size_t minDigits) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    while (s.size() < minDigits) s.insert(s.begin(), u'0');
    return s;
}

// Returns the length including the terminating null, so "14:05" needs 6. A capacity of 0 is a size
// query and out is not touched, which lets it be null.
int Output(const std::u16string& text, LPWSTR out, int capacity) {
    int need = static_cast<int>(text.size()) + 1;
    if (capacity == 0) return need;
    if (capacity < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // need counts the terminator, which c_str() supplies, so one copy also ends the string.
    std::memcpy(out, text.c_str(), static_cast<size_t>(need) * sizeof(WCHAR));
    return need;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// A value the locale lacks becomes an empty string, so formatting goes on with nothing in that
// place.
std::u16string Get(const plat::localedata::Resolved& locale, LCTYPE type, bool overrides) {
    return plat::localedata::Value(locale, type, overrides).value_or(u"");
}

// Formats into `result`; 0 on success, else the error.
DWORD FormatDate(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, const WCHAR* lpFormat, std::u16string& result) {
    constexpr DWORD kAllowed = DATE_SHORTDATE | DATE_LONGDATE | DATE_USE_ALT_CALENDAR | DATE_YEARMONTH |
                               DATE_LTRREADING | DATE_RTLREADING | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    DWORD kinds = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
    // kinds & (kinds - 1) clears the lowest set bit, so it is nonzero when two or more kinds are
    // given: bits 1 and 2 make 3, and 3 & 2 is 2. A kind chooses a locale picture, so it can't be
    // combined with the caller's own.
    if ((dwFlags & ~kAllowed) || (kinds & (kinds - 1)) || (lpFormat && kinds) ||
        (dwFlags & DATE_LTRREADING && dwFlags & DATE_RTLREADING))
        return ERROR_INVALID_FLAGS;
    auto locale = plat::localedata::Resolve(Locale);
    if (!locale) return ERROR_INVALID_PARAMETER;
    SYSTEMTIME date;
    if (lpDate)
        date = *lpDate;
    else
        GetLocalTime(&date);
    // Must come before the day and month lookups below, which use these fields to compute name
    // indexes.
    if (!plat::timeconv::IsValidDate(date.wYear, date.wMonth, date.wDay)) return ERROR_INVALID_PARAMETER;
    bool overrides = (dwFlags & LOCALE_NOUSEROVERRIDE) == 0;
    std::u16string picture;
    // With neither a picture nor a kind flag, the short date picture is used.
    if (lpFormat)
        picture = lpFormat;
    else
        picture = Get(*locale, kinds == DATE_LONGDATE ? LOCALE_SLONGDATE
                               : kinds == DATE_YEARMONTH ? LOCALE_SYEARMONTH
                                                         : LOCALE_SSHORTDATE,
                      overrides);
    // Monday is day name 1; wDayOfWeek counts from Sunday = 0.
    int dow = plat::timeconv::DayOfWeek(date.wYear, date.wMonth, date.wDay);
    // Turns Sunday = 0 into Monday = 0: Sunday gives 6 and reaches day name 7, Monday gives 0. The
    // day comes from the date itself, so a wrong wDayOfWeek from the caller has no effect.
    LCTYPE dayIndex = static_cast<LCTYPE>((dow + 6) % 7);
    result.clear();
    for (const Token& t : Parse(picture, u"dMyg")) {
        switch (t.letter) {
            case 0:
                result += t.text;
                break;
            case u'd':
                // One or two letters print the number, three the short name, four or more the full
                // name.
                if (t.count <= 2)
                    result += Number(date.wDay, t.count);
                else
                    result += Get(*locale, (t.count == 3 ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1) + dayIndex, overrides);
                break;
            case u'M':
                // The month name constants are consecutive, so March adds 2 to the first one.
                if (t.count <= 2)
                    result += Number(date.wMonth, t.count);
                else
                    result += Get(*locale,
                                  (t.count == 3 ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1) + date.wMonth - 1u,
                                  overrides);
                break;
            case u'y':
                // For 2005, y gives "5", yy gives "05", and three or more letters give "2005".
                if (t.count <= 2)
                    result += Number(date.wYear % 100u, t.count);
                else
                    result += Number(date.wYear, 1);
                break;
            case u'g':
                result += u"A.D.";
                break;
        }
    }
    return 0;
}

DWORD FormatTime(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, const WCHAR* lpFormat, std::u16string& result) {
    constexpr DWORD kAllowed = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                               LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    // LOCALE_NOUSEROVERRIDE is refused along with a caller's picture, unlike in FormatDate.
    if ((dwFlags & ~kAllowed) || (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE))) return ERROR_INVALID_FLAGS;
    auto locale = plat::localedata::Resolve(Locale);
    if (!locale) return ERROR_INVALID_PARAMETER;
    SYSTEMTIME time;
    if (lpTime)
        time = *lpTime;
    else
        GetLocalTime(&time);
    // Only the time fields are checked; the date part of the structure is ignored.
    if (time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999)
        return ERROR_INVALID_PARAMETER;
    bool overrides = (dwFlags & LOCALE_NOUSEROVERRIDE) == 0;
    std::u16string picture = lpFormat ? std::u16string(lpFormat) : Get(*locale, LOCALE_STIMEFORMAT, overrides);
    std::vector<Token> tokens = Parse(picture, u"hHmst");
    // The flags work on tokens, so they apply to a caller's picture as well as the locale's.
    // Quoted letters are literal tokens and stay unless they join a dropped element.
    tokens = Remove(tokens, [&](const Token& t) {
        if ((dwFlags & TIME_NOMINUTESORSECONDS) && (t.letter == u'm' || t.letter == u's')) return true;
        if ((dwFlags & TIME_NOSECONDS) && t.letter == u's') return true;
        if ((dwFlags & TIME_NOTIMEMARKER) && t.letter == u't') return true;
        return false;
    });
    // Midnight (hour 0) takes the morning marker and noon (hour 12) the afternoon one.
    std::u16string marker = Get(*locale, time.wHour < 12 ? LOCALE_S1159 : LOCALE_S2359, overrides);
    bool force24 = (dwFlags & TIME_FORCE24HOURFORMAT) != 0;
    result.clear();
    for (const Token& t : tokens) {
        // Longer runs print like double letters, so "hhh" gives the same as "hh".
        size_t width = std::min<size_t>(t.count, 2);
        switch (t.letter) {
            case 0:
                result += t.text;
                break;
            case u'h':
                // On the 12-hour clock both 0 and 12 print as 12, and 13 prints as 1. Forcing 24
                // hours makes h print the same hour as H.
                result += Number(force24 ? time.wHour : (time.wHour % 12 == 0 ? 12u : time.wHour % 12u), width);
                break;
            case u'H':
                result += Number(time.wHour, width);
                break;
            case u'm':
                result += Number(time.wMinute, width);
                break;
            case u's':
                result += Number(time.wSecond, width);
                break;
            case u't':
                result += t.count == 1 ? marker.substr(0, 1) : marker;
                break;
        }
    }
    return 0;
}

int OutputA(const plat::localedata::Resolved& locale, DWORD dwFlags, const std::u16string& text, LPSTR out,
            int capacity) {
    // WideFormat uses the same choice for a resolved locale, so picture and result share one code
    // page.
    UINT cp = (dwFlags & LOCALE_USE_CP_ACP) ? GetACP() : plat::localedata::AnsiCodePage(locale);
    std::string bytes = plat::text::Narrow(cp, text);
    // Counted in bytes after conversion, which can exceed the number of characters in a multi-byte
    // code page.
    int need = static_cast<int>(bytes.size()) + 1;
    if (capacity == 0) return need;
    if (capacity < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, bytes.c_str(), static_cast<size_t>(need));
    return need;
}

// A null picture gives an empty string that the callers ignore: they test lpFormat again and pass
// null on, so the locale's picture is used.
std::optional<std::u16string> WideFormat(LCID Locale, DWORD dwFlags, LPCSTR lpFormat) {
    if (!lpFormat) return std::u16string();
    auto locale = plat::localedata::Resolve(Locale);
    // An unresolved locale is not reported here. The system code page stands in, and the formatter
    // that runs next rejects the locale.
    UINT cp = (!locale || (dwFlags & LOCALE_USE_CP_ACP)) ? GetACP() : plat::localedata::AnsiCodePage(*locale);
    return plat::text::Widen(cp, lpFormat);
}

}  // namespace

int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                          int cchDate) {
    // A null buffer is accepted only with a size of 0, the query for the needed length.
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string text;
    if (DWORD error = FormatDate(Locale, dwFlags, lpDate, lpFormat, text)) return Fail(error);
    return Output(text, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                          int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string text;
    if (DWORD error = FormatTime(Locale, dwFlags, lpTime, lpFormat, text)) return Fail(error);
    return Output(text, lpTimeStr, cchTime);
}

int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                          int cchDate) {
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) return Fail(ERROR_INVALID_PARAMETER);
    auto format = WideFormat(Locale, dwFlags, lpFormat);
    std::u16string text;
    // The pointer belongs to format, which has to stay alive until FormatDate returns.
    if (DWORD error = FormatDate(Locale, dwFlags, lpDate, lpFormat ? format->c_str() : nullptr, text))
        return Fail(error);
    // Resolve can be dereferenced directly because FormatDate has already failed for a locale that
    // does not resolve.
    return OutputA(*plat::localedata::Resolve(Locale), dwFlags, text, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                          int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) return Fail(ERROR_INVALID_PARAMETER);
    auto format = WideFormat(Locale, dwFlags, lpFormat);
    std::u16string text;
    if (DWORD error = FormatTime(Locale, dwFlags, lpTime, lpFormat ? format->c_str() : nullptr, text))
        return Fail(error);
    // As in GetDateFormatA, a successful FormatTime proves that the locale resolves.
    return OutputA(*plat::localedata::Resolve(Locale), dwFlags, text, lpTimeStr, cchTime);
}
