/*
 * Checks the platform's Win32 locale, date, time and character-type calls against exact strings,
 * counts and error codes. Tests on the Locale fixture may first replace the simulated regional
 * settings; they then read text back through small wrappers that turn a failed call into a marker
 * string, or call the API directly where the count or the last error matters. The settings outlive
 * a single call, so the fixture resets them after each test. The StringType tests change no
 * settings and use no fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plat/locale_settings.h"
#include "windows.h"

namespace {

// A machine with given regional settings; defaults again afterwards.
class Locale : public ::testing::Test {
protected:
    // Starts from a fresh Settings object, so nothing from an earlier call carries over. The map
    // is keyed by the plain LCTYPE, without flag bits, and holds the value as text, even for
    // numeric types such as LOCALE_IMEASURE.
    void Use(LCID user, LCID system, std::map<DWORD, std::u16string> overrides = {}) {
        plat::locale::Settings s;
        s.userLcid = user;
        s.systemLcid = system;
        s.userOverrides = std::move(overrides);
        plat::locale::Set(s);
    }
    // Runs after a failed test too, so one test's locale cannot leak into the next in the same
    // process.
    void TearDown() override { plat::locale::Reset(); }

    // The count from GetLocaleInfoW includes the terminating null, hence n - 1. Zero means failure
    // and gives a marker, which keeps it apart from an empty value, where the count would be 1.
    static std::u16string Info(LCID lcid, LCTYPE type) {
        WCHAR buf[128];
        int n = GetLocaleInfoW(lcid, type, buf, 128);
        return n ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<failed>";
    }
    // A null picture asks for the locale's own format, which the flags select. The date is a
    // reference, so tests of a null date have to call the API directly.
    static std::u16string Date(LCID lcid, DWORD flags, const SYSTEMTIME& st, const WCHAR* picture) {
        WCHAR buf[128];
        int n = GetDateFormatW(lcid, flags, &st, picture, buf, 128);
        return n ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<failed>";
    }
    static std::u16string Time(LCID lcid, DWORD flags, const SYSTEMTIME& st, const WCHAR* picture) {
        WCHAR buf[128];
        int n = GetTimeFormatW(lcid, flags, &st, picture, buf, 128);
        return n ? std::u16string(buf, static_cast<size_t>(n - 1)) : u"<failed>";
    }
};

// Keeps failure messages readable. Each unit outside ASCII becomes '#', so two different Japanese
// strings of equal length would look the same; tests that expect such text compare the UTF-16
// strings themselves.
std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// Does no range check, because some tests need an impossible date or hour. The weekday stored is
// Saturday, so getting "Thursday" for 5 March 2026 shows that the field was ignored.
SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
    st.wDayOfWeek = 6;  // wrong on purpose: the functions work it out
    return st;
}

TEST_F(Locale, DefaultMachineIsEnglishUnitedStates) {
    EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
    struct Case {
        LCTYPE type;
        const char16_t* value;
    } cases[] = {
        {LOCALE_IMEASURE, u"1"},          {LOCALE_SSHORTDATE, u"M/d/yyyy"}, {LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
        {LOCALE_SDATE, u"/"},             {LOCALE_STIME, u":"},             {LOCALE_IDATE, u"0"},
        {LOCALE_ITIME, u"0"},             {LOCALE_SDECIMAL, u"."},          {LOCALE_STHOUSAND, u","},
        {LOCALE_SLANGUAGE, u"English (United States)"},                    {LOCALE_S2359, u"PM"},
        {LOCALE_SDAYNAME1, u"Monday"},    {LOCALE_SABBREVMONTHNAME12, u"Dec"},
        {LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
    };
    // All four identifiers must lead to the same locale on a default machine: the two default
    // aliases, the explicit LCID and the neutral one.
    for (LCID lcid : {LCID(LOCALE_USER_DEFAULT), LCID(LOCALE_SYSTEM_DEFAULT), LCID(0x0409), LCID(LOCALE_NEUTRAL)})
        for (const auto& c : cases) EXPECT_EQ(Info(lcid, c.type), c.value) << lcid << " " << c.type;
}

TEST_F(Locale, OtherLocalesAndTheMetricQuestion) {
    // User (British English) and system (Japanese) differ from each other and from the defaults,
    // so a lookup that mixed them up would show.
    Use(0x0809, 0x0411);
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IMEASURE), u"0");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), u"dd/MM/yyyy");
    EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE), u"yyyy/MM/dd");
    EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_IMEASURE), u"0");
    // An explicit LCID is answered from its own data, though neither the user nor the system uses
    // it here.
    EXPECT_EQ(Info(0x0409, LOCALE_IMEASURE), u"1");
    // A language without a sublanguage must resolve to that language's default locale, here
    // Japanese with code page 932.
    EXPECT_EQ(Info(MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL), LOCALE_IDEFAULTANSICODEPAGE), u"932");
    EXPECT_EQ(Info(LOCALE_INVARIANT, LOCALE_IMEASURE), u"0");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0809);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
}

TEST_F(Locale, UserOverridesApplyToTheUserLocaleOnly) {
    Use(0x0409, 0x0411, {{LOCALE_IMEASURE, u"0"}, {LOCALE_STIMEFORMAT, u"HH:mm"}});
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IMEASURE), u"0");
    // Overrides follow the locale, not the alias: 0x0409 is the user's locale, so naming it
    // outright gives the overridden value too.
    EXPECT_EQ(Info(0x0409, LOCALE_IMEASURE), u"0");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_NOUSEROVERRIDE), u"1");
    EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_STIMEFORMAT), u"H:mm:ss");
    // The user's time format is what a formatted time follows.
    EXPECT_EQ(Time(LOCALE_USER_DEFAULT, 0, At(2026, 1, 1, 14, 5, 9), nullptr), u"14:05");
    EXPECT_EQ(Time(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, At(2026, 1, 1, 14, 5, 9), nullptr), u"2:05:09 PM");
}

TEST_F(Locale, SizeQueryShortBufferNumbersAndErrors) {
    // Eight characters of "M/d/yyyy" plus the terminating null.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, nullptr, 0), 9);
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    DWORD number = 0;
    // The buffer receives a DWORD instead of text, but its size is still counted in WCHARs: 4
    // bytes are 2 units, both passed in and returned.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&number), 2),
              2);
    EXPECT_EQ(number, 1u);
    // The text form of LOCALE_ILANGUAGE is hexadecimal, so "0409" has to come back as 0x0409
    // (1033), not as decimal 409.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&number), 2),
              2);
    EXPECT_EQ(number, 0x0409u);

    WCHAR buf[32];
    struct Case {
        const char* what;
        // Each call is kept as a lambda so that the loop can clear the last error right before
        // running it.
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"unknown type", [&] { return GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x7777, buf, 32); }, ERROR_INVALID_FLAGS},
        {"number of a text", [&] { return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE | LOCALE_RETURN_NUMBER, buf, 32); },
         ERROR_INVALID_FLAGS},
        {"unknown locale", [&] { return GetLocaleInfoW(0x0425, LOCALE_IMEASURE, buf, 32); }, ERROR_INVALID_PARAMETER},
        {"negative size", [&] { return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, -1); },
         ERROR_INVALID_PARAMETER},
        {"null buffer", [&] { return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, nullptr, 5); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a code left by the previous case could satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(IsValidLocale(0x0411, LCID_SUPPORTED));
    EXPECT_FALSE(IsValidLocale(0x0425, LCID_SUPPORTED));
}

TEST_F(Locale, EightBitValuesUseTheLocalesCodePage) {
    Use(0x0411, 0x0411);
    char buf[16];
    // Two characters of two bytes each in code page 932, plus the null: the A function counts
    // bytes.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_S1159, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "\x8c\xdf\x91\x4f");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "0");
    // On a 1252 machine LOCALE_USE_CP_ACP cannot show the text.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_S1159 | LOCALE_USE_CP_ACP, buf, sizeof buf), 3);
    // One question mark per character that has no mapping, so the count above is 2 plus the null.
    EXPECT_STREQ(buf, "??");
    DWORD number = 0;
    // Here the size is in bytes, so the same DWORD counts as 4, where GetLocaleInfoW reports 2.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPSTR>(&number), 4),
              4);
    EXPECT_EQ(number, 932u);
}

TEST_F(Locale, DatePictures) {
    const SYSTEMTIME thursday = At(2026, 3, 5);
    // A year whose last two digits start with zero tells y from yy: 2005 gives "5" and "05".
    const SYSTEMTIME early = At(2005, 11, 23);
    // The length of a run of letters picks the form, and more than four y's still give the
    // four-digit year. Quoted text is copied as it is, a doubled quote yields one quote both
    // inside and outside quoted text, and an unclosed quote runs to the end.
    struct Case {
        const SYSTEMTIME* date;
        const char16_t* picture;
        const char16_t* expected;
    } cases[] = {
        {&thursday, u"d/M/y", u"5/3/26"},
        {&thursday, u"dd/MM/yy", u"05/03/26"},
        {&early, u"y yy yyyy", u"5 05 2005"},
        {&thursday, u"yyyyy", u"2026"},
        {&thursday, u"ddd, MMM d", u"Thu, Mar 5"},
        {&thursday, u"dddd MMMM", u"Thursday March"},
        {&early, u"dddd", u"Wednesday"},
        {&thursday, u"'Day' d 'of' MMMM", u"Day 5 of March"},
        {&thursday, u"d'' MM", u"5' 03"},
        {&thursday, u"'it''s' d", u"it's 5"},
        {&thursday, u"gg yyyy", u"A.D. 2026"},
        {&thursday, u"[d-M]", u"[5-3]"},
        {&thursday, u"'unterminated", u"unterminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(Date(LOCALE_USER_DEFAULT, 0, *c.date, c.picture)), Show(c.expected));
}

TEST_F(Locale, DateFormatsOfTheLocales) {
    const SYSTEMTIME date = At(2026, 3, 5);
    EXPECT_EQ(Date(0x0409, DATE_SHORTDATE, date, nullptr), u"3/5/2026");
    EXPECT_EQ(Date(0x0409, DATE_LONGDATE, date, nullptr), u"Thursday, March 05, 2026");
    EXPECT_EQ(Date(0x0409, DATE_YEARMONTH, date, nullptr), u"March, 2026");
    // With neither a kind nor a picture, the short date is used.
    EXPECT_EQ(Date(0x0409, 0, date, nullptr), u"3/5/2026");
    EXPECT_EQ(Date(0x0809, DATE_SHORTDATE, date, nullptr), u"05/03/2026");
    EXPECT_EQ(Date(0x0411, DATE_SHORTDATE, date, nullptr), u"2026/03/05");
    EXPECT_EQ(Date(0x0411, DATE_LONGDATE, date, nullptr), u"2026\u5e743\u67085\u65e5");
    // Day names come from the locale passed in, not from the user's, which is US English here.
    EXPECT_EQ(Date(0x0411, 0, date, u"dddd"), u"\u6728\u66dc\u65e5");
}

TEST_F(Locale, TimePicturesAndFlags) {
    const SYSTEMTIME afternoon = At(2026, 1, 1, 13, 7, 9);
    // Hour 0 and hour 12 both show as 12 on the 12-hour clock; only the marker, AM or PM, tells
    // them apart.
    const SYSTEMTIME midnight = At(2026, 1, 1, 0, 5, 0);
    const SYSTEMTIME noon = At(2026, 1, 1, 12, 0, 0);
    // The flags also cut fields out of a picture the caller gives, together with the separators or
    // quoted text next to them. In the last case the seconds, the quoted words and the marker all
    // go, so "h:mm:ss' o''clock' tt" leaves "1:07".
    struct Case {
        const SYSTEMTIME* time;
        DWORD flags;
        const char16_t* picture;
        const char16_t* expected;
    } cases[] = {
        {&afternoon, 0, u"h:mm:ss tt", u"1:07:09 PM"},
        {&afternoon, 0, u"hh:mm t", u"01:07 P"},
        {&afternoon, 0, u"H:m:s", u"13:7:9"},
        {&afternoon, 0, u"HH'h'mm", u"13h07"},
        {&midnight, 0, u"h:mm tt", u"12:05 AM"},
        {&midnight, 0, u"HH:mm", u"00:05"},
        {&noon, 0, u"h tt", u"12 PM"},
        {&afternoon, TIME_NOSECONDS, nullptr, u"1:07 PM"},
        {&afternoon, TIME_NOSECONDS, u"HH:mm:ss", u"13:07"},
        {&afternoon, TIME_NOMINUTESORSECONDS, nullptr, u"1 PM"},
        {&afternoon, TIME_NOTIMEMARKER, nullptr, u"1:07:09"},
        {&afternoon, TIME_NOTIMEMARKER, u"tt h:mm", u"1:07"},
        {&afternoon, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, nullptr, u"13:07:09"},
        {&afternoon, TIME_NOSECONDS | TIME_NOTIMEMARKER, u"h:mm:ss' o''clock' tt", u"1:07"},
    };
    // Show cannot take a null picture, so the message prints "default" for it.
    for (const auto& c : cases)
        EXPECT_EQ(Show(Time(0x0409, c.flags, *c.time, c.picture)), Show(c.expected))
            << (c.picture ? Show(c.picture) : "default") << " flags " << c.flags;
    EXPECT_EQ(Time(0x0411, 0, afternoon, nullptr), u"13:07:09");
    EXPECT_EQ(Time(0x0411, 0, afternoon, u"tt h:mm"), u"\u5348\u5f8c 1:07");
}

TEST_F(Locale, FormatErrorsAndSizes) {
    const SYSTEMTIME good = At(2026, 3, 5, 10, 0, 0);
    // Day 30 is within the range of a day field, so only a check against the month's length
    // catches this date.
    const SYSTEMTIME badDate = At(2026, 2, 30);
    const SYSTEMTIME badTime = At(2026, 3, 5, 24, 0, 0);
    WCHAR buf[64];
    // A picture excludes flags that concern the locale's own formats, such as DATE_SHORTDATE or
    // LOCALE_NOUSEROVERRIDE; combining them is a flags error, not a parameter error.
    struct Case {
        const char* what;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"date out of range", [&] { return GetDateFormatW(0x0409, 0, &badDate, nullptr, buf, 64); },
         ERROR_INVALID_PARAMETER},
        {"picture and a kind", [&] { return GetDateFormatW(0x0409, DATE_SHORTDATE, &good, u"d", buf, 64); },
         ERROR_INVALID_FLAGS},
        {"two kinds", [&] { return GetDateFormatW(0x0409, DATE_SHORTDATE | DATE_LONGDATE, &good, nullptr, buf, 64); },
         ERROR_INVALID_FLAGS},
        {"unknown date flag", [&] { return GetDateFormatW(0x0409, 0x1000, &good, nullptr, buf, 64); }, ERROR_INVALID_FLAGS},
        {"unknown locale", [&] { return GetDateFormatW(0x0425, 0, &good, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
        {"short buffer", [&] { return GetDateFormatW(0x0409, DATE_LONGDATE, &good, nullptr, buf, 5); },
         ERROR_INSUFFICIENT_BUFFER},
        {"hour 24", [&] { return GetTimeFormatW(0x0409, 0, &badTime, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
        {"picture without overrides",
         [&] { return GetTimeFormatW(0x0409, LOCALE_NOUSEROVERRIDE, &good, u"HH", buf, 64); }, ERROR_INVALID_FLAGS},
        {"short time buffer", [&] { return GetTimeFormatW(0x0409, 0, &good, nullptr, buf, 3); },
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // "Thursday, March 05, 2026" has 24 characters, plus the null.
    EXPECT_EQ(GetDateFormatW(0x0409, DATE_LONGDATE, &good, nullptr, nullptr, 0), 25);
    // "10:00:00 AM" has 11 characters, plus the null.
    EXPECT_EQ(GetTimeFormatW(0x0409, 0, &good, nullptr, nullptr, 0), 12);
    // Without a date or time the current local one is used.
    EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buf, 64), 0);
    // The text depends on the clock, so only success can be checked.
    EXPECT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buf, 64), 0);
    char a[32];
    EXPECT_EQ(GetDateFormatA(0x0409, 0, &good, "yyyy-MM-dd", a, sizeof a), 11);
    EXPECT_STREQ(a, "2026-03-05");
    EXPECT_EQ(GetTimeFormatA(0x0411, 0, &good, nullptr, a, sizeof a), 9);
    EXPECT_STREQ(a, "10:00:00");
}

// Bits under Has must all be set and bits under Lacks must all be clear. A bit named in neither is
// not checked, so 0 means no expectation.
struct TypeCase {
    char16_t c;
    WORD type1Has, type1Lacks;
    WORD type3Has, type3Lacks;
};

TEST(StringType, ClassesOfCharacters) {
    const TypeCase cases[] = {
        {u'5', C1_DIGIT | C1_XDIGIT, C1_ALPHA | C1_PUNCT, C3_HALFWIDTH, C3_FULLWIDTH},
        {u'\uff15', C1_DIGIT, C1_ALPHA, C3_FULLWIDTH, C3_HALFWIDTH},  // full-width 5
        {u'a', C1_ALPHA | C1_LOWER | C1_XDIGIT, C1_UPPER | C1_DIGIT, C3_ALPHA | C3_HALFWIDTH, C3_FULLWIDTH},
        {u'Z', C1_ALPHA | C1_UPPER, C1_LOWER | C1_XDIGIT, C3_ALPHA, 0},
        {u'\u00e9', C1_ALPHA | C1_LOWER, C1_DIGIT, C3_ALPHA, C3_FULLWIDTH},
        {u' ', C1_SPACE | C1_BLANK, C1_PUNCT, C3_HALFWIDTH, 0},
        {u'\t', C1_SPACE | C1_BLANK | C1_CNTRL, 0, 0, 0},
        {u'\n', C1_SPACE | C1_CNTRL, C1_BLANK, 0, 0},
        {u'!', C1_PUNCT, C1_ALPHA, C3_SYMBOL | C3_HALFWIDTH, 0},
        {u'\u00b2', C1_DIGIT | C1_PUNCT, C1_ALPHA, 0, 0},  // superscript two
        {u'\u0663', C1_DIGIT, C1_ALPHA, 0, 0},            // Arabic-Indic three
        {u'\u3042', C1_ALPHA, C1_DIGIT, C3_HIRAGANA | C3_FULLWIDTH | C3_ALPHA, C3_KATAKANA | C3_HALFWIDTH},
        {u'\u30a2', C1_ALPHA, 0, C3_KATAKANA | C3_FULLWIDTH, C3_HIRAGANA | C3_HALFWIDTH},
        {u'\uff71', C1_ALPHA, 0, C3_KATAKANA | C3_HALFWIDTH, C3_FULLWIDTH},
        {u'\u6f22', C1_ALPHA, 0, C3_IDEOGRAPH | C3_FULLWIDTH | C3_ALPHA, C3_HALFWIDTH},
        {u'\u3000', C1_SPACE | C1_BLANK, 0, C3_FULLWIDTH, 0},
        {u'\u0301', 0, C1_ALPHA, C3_NONSPACING | C3_DIACRITIC, 0},
        {u'\xd800', 0, C1_ALPHA, C3_HIGHSURROGATE, 0},
    };
    for (const auto& c : cases) {
        // The cast makes the trace show the character's code as a number.
        SCOPED_TRACE(static_cast<int>(c.c));
        WORD t1 = 0, t3 = 0;
        // The character stands alone without a terminator, so the length must be given as 1; -1
        // would read on past it.
        ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, &c.c, 1, &t1));
        ASSERT_TRUE(GetStringTypeExW(LOCALE_USER_DEFAULT, CT_CTYPE3, &c.c, 1, &t3));
        // Comparing with the whole mask requires every bit; a plain non-zero test would pass with
        // just one of them.
        EXPECT_EQ(t1 & c.type1Has, c.type1Has);
        EXPECT_EQ(t1 & c.type1Lacks, 0);
        EXPECT_EQ(t3 & c.type3Has, c.type3Has);
        EXPECT_EQ(t3 & c.type3Lacks, 0);
    }
    WORD t2[4];
    // CT_CTYPE2 gives one value per character, not a set of bits, so the results are compared for
    // equality.
    ASSERT_TRUE(GetStringTypeW(CT_CTYPE2, u"a1 +", 4, t2));
    EXPECT_EQ(t2[0], C2_LEFTTORIGHT);
    EXPECT_EQ(t2[1], C2_EUROPENUMBER);
    EXPECT_EQ(t2[2], C2_WHITESPACE);
    EXPECT_EQ(t2[3], C2_EUROPESEPARATOR);
}

// Digits-only text as a dialog checks it: half-width digits pass,
// full-width ones are digits but not accepted.
bool IsHalfWidthDigits(const std::u16string& text) {
    // Empty text passes, and returning here also avoids a length of 0, which GetStringTypeW
    // rejects.
    if (text.empty()) return true;
    // One entry per UTF-16 unit, starting at zero: if the first call wrote nothing, no unit would
    // count as a digit and the text would be refused.
    std::vector<WORD> t1(text.size()), t3(text.size());
    GetStringTypeW(CT_CTYPE1, text.c_str(), static_cast<int>(text.size()), t1.data());
    GetStringTypeW(CT_CTYPE3, text.c_str(), static_cast<int>(text.size()), t3.data());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(t1[i] & C1_DIGIT) || (t3[i] & C3_FULLWIDTH)) return false;
    return true;
}

TEST(StringType, DigitTextAndTerminatedInput) {
    EXPECT_TRUE(IsHalfWidthDigits(u"0123456789"));
    EXPECT_FALSE(IsHalfWidthDigits(u"12\uff13"));
    EXPECT_FALSE(IsHalfWidthDigits(u"12a"));
    EXPECT_FALSE(IsHalfWidthDigits(u"1 2"));

    // -1: the terminator is classified too, and nothing beyond it.
    WORD types[5] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, u"12", -1, types));
    EXPECT_TRUE(types[1] & C1_DIGIT);
    EXPECT_EQ(types[2], C1_CNTRL | C1_DEFINED);
    EXPECT_EQ(types[3], 0xEEEE);

    SetLastError(0);
    // The CT_CTYPE values select one table per call and cannot be combined.
    EXPECT_FALSE(GetStringTypeW(CT_CTYPE1 | CT_CTYPE3, u"1", 1, types));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    // No reset is needed before this call, as the code left by the one above differs from the one
    // expected here.
    EXPECT_FALSE(GetStringTypeW(CT_CTYPE1, nullptr, 1, types));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetStringTypeW(CT_CTYPE1, u"1", 0, types));
}

}  // namespace
