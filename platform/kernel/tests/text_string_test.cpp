/*
 * Checks the Win32 string compare, copy, case, stepping, wsprintf and MulDiv calls against fixed
 * expected results, edge cases included. Many tests walk a table of inputs and outcomes, and
 * buffer tests first fill the array with a marker character so that a stray write shows up. The
 * wsprintf tests mostly go through two small wrappers that format into a local buffer and also
 * check the returned length. The code page is state shared outside the call arguments, so a test
 * that sets it must reset it before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "plat/locale_settings.h"
#include "windows.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, because callers may rely only on the sign of lstrcmp
// results, not on their size.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Makes a narrow, printable form for failure messages. Each UTF-16 unit from 0x80 up becomes one
// '#', so the length is kept but different non-ASCII characters look alike.
std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int ignoreCase;  // expected sign of lstrcmpiW
    int withCase;    // expected sign of lstrcmpW
};

// Where Windows' word sort differs from code-point order.
const CompareCase kCompareCases[] = {
    {u"abc", u"ABC", 0, -1},            // lower case first when case counts
    {u"a", u"B", -1, -1},               // letters before case
    {u"A", u"b", -1, -1},
    {u"a_b", u"aab", -1, -1},           // '_' (0x5F) sorts before letters
    {u"_z", u"A", -1, -1},
    {u"[", u"a", -1, -1},
    {u"1", u"a", -1, -1},               // digits before letters
    {u"!", u"0", -1, -1},               // punctuation before digits
    {u" ", u"!", -1, -1},               // space before punctuation
    {u"~", u"0", -1, -1},
    {u"file10", u"file9", -1, -1},      // no numeric sort
    {u"ab", u"abc", -1, -1},            // a prefix first
    {u"", u"a", -1, -1},
    {u"a-c", u"ab", 1, 1},              // the hyphen weighs nothing at first
    {u"coop", u"co-op", -1, -1},        // ... and decides only a tie
    {u"it's", u"its", 1, 1},
    {u"\u00e9", u"f", -1, -1},          // e-acute sorts with e
    {u"r\u00e9sum\u00e9", u"resume", 1, 1},
    {u"\u00c4b", u"ac", -1, -1},
    {u"\u00c4\u00d6\u00dc", u"\u00e4\u00f6\u00fc", 0, 1},
    {u"\u00e6", u"ae", 0, 0},           // ligature expands
    {u"Stra\u00dfe", u"STRASSE", 0, -1},
    {u"\uff21", u"a", 1, 1},            // full width differs by width only
    {u"\uff21", u"b", -1, -1},
};

// Each pair is also compared the other way round and must give the negated sign. An expected 0
// therefore has to hold in both directions.
TEST(StringCompare, WordSortOrderTable) {
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
        EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.ignoreCase);
        EXPECT_EQ(Sign(lstrcmpiW(c.b, c.a)), -c.ignoreCase);
        EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.withCase);
        EXPECT_EQ(Sign(lstrcmpW(c.b, c.a)), -c.withCase);
    }
}

TEST(StringCompare, SortsAListAsWindowsDoes) {
    std::vector<std::u16string> names = {u"Zeta", u"alpha", u"_hidden", u"Beta", u"2nd", u"beta", u"al-pha", u"10"};
    // std::sort needs a consistent strict ordering, so this also relies on lstrcmpW never
    // contradicting itself between pairs.
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return lstrcmpW(a.c_str(), b.c_str()) < 0; });
    // "10" precedes "2nd" because digits compare one by one. "alpha" precedes "al-pha" because the
    // hyphen counts only once the letters tie, and "beta" precedes "Beta" by the case rule.
    const std::vector<std::u16string> expected = {u"_hidden", u"10", u"2nd", u"alpha", u"al-pha", u"beta", u"Beta", u"Zeta"};
    EXPECT_EQ(names, expected);
}

TEST(StringCompare, NullSortsFirstAndEightBitFormsAgree) {
    EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
    // Null is not treated as an empty string: it ranks below one, and equals only another null.
    EXPECT_LT(lstrcmpiW(nullptr, u""), 0);
    EXPECT_GT(lstrcmpW(u"", nullptr), 0);
    EXPECT_EQ(lstrcmpiA("Hello_World", "HELLO_world"), 0);
    EXPECT_LT(lstrcmpiA("a_b", "AAB"), 0);
    EXPECT_LT(lstrcmpA("abc", "ABC"), 0);
    EXPECT_EQ(lstrcmpiA("\xc9t\xe9", "\xe9T\xc9"), 0);  // code page 1252 accents
}

struct CopyCase {
    const char16_t* src;
    int max;
    const char16_t* expected;  // nullptr: buffer untouched
};

// The limit counts the terminator: "hello" with 5 keeps four characters, and with 1 leaves an
// empty string. Zero or a negative limit writes nothing, yet the destination is still returned.
TEST(StringCopy, LstrcpynTruncatesAndTerminates) {
    const CopyCase cases[] = {
        {u"hello", 10, u"hello"}, {u"hello", 6, u"hello"}, {u"hello", 5, u"hell"},
        {u"hello", 1, u""},       {u"hello", 0, nullptr},  {u"hello", -3, nullptr},
        {u"", 4, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        WCHAR buf[16];
        std::fill(std::begin(buf), std::end(buf), u'X');
        EXPECT_EQ(lstrcpynW(buf, c.src, c.max), buf);
        // No terminator was written in this case, so reading the buffer as a string would run past
        // its end.
        if (!c.expected) {
            EXPECT_EQ(buf[0], u'X');
            continue;
        }
        EXPECT_EQ(std::u16string(buf), c.expected);
        size_t len = std::char_traits<char16_t>::length(c.expected);
        // This is the first cell after the terminator. For "hell" it is buf[5], which must keep
        // its marker, so padding the rest with zeros as strncpy does would fail here.
        EXPECT_EQ(buf[len + 1], u'X') << "wrote past the terminator";
    }
    char a[8];
    std::fill(std::begin(a), std::end(a), 'X');
    lstrcpynA(a, "abcdef", 4);
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(a[4], 'X');
}

TEST(StringCopy, CopyConcatLengthAndNullArguments) {
    WCHAR buf[32];
    EXPECT_EQ(lstrcpyW(buf, u"LPT"), buf);
    EXPECT_EQ(lstrcatW(buf, u"1:"), buf);
    EXPECT_EQ(std::u16string(buf), u"LPT1:");
    EXPECT_EQ(lstrlenW(buf), 5);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    // A null on either side makes the call return null instead of the destination.
    EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
    EXPECT_EQ(lstrcatW(buf, nullptr), nullptr);
    char a[16];
    lstrcpyA(a, "ZUD");
    lstrcatA(a, "1K");
    EXPECT_STREQ(a, "ZUD1K");
    EXPECT_EQ(lstrlenA(a), 5);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST(CharCase, StringAndSingleCharacterForms) {
    // Case mapping is one unit to one unit, so the length never changes. The result may still
    // leave Latin-1: U+00FF goes up to U+0178.
    struct Case {
        const char16_t* in;
        const char16_t* upper;
        const char16_t* lower;
    } cases[] = {
        {u"Velto qmt-a10", u"VELTO QMT-A10", u"velto qmt-a10"},
        {u"stra\u00dfe", u"STRA\u00dfE", u"stra\u00dfe"},  // no expansion
        {u"\u00ff\u00e9", u"\u0178\u00c9", u"\u00ff\u00e9"},
        {u"\uff41\u0434", u"\uff21\u0414", u"\uff41\u0434"},
        {u"\u3042 1_", u"\u3042 1_", u"\u3042 1_"},
    };
    for (const auto& c : cases) {
        // The conversion writes in place, so it needs mutable copies rather than the literals.
        std::u16string up = c.in, low = c.in;
        EXPECT_EQ(CharUpperW(up.data()), up.data());
        CharLowerW(low.data());
        EXPECT_EQ(up, c.upper);
        EXPECT_EQ(low, c.lower);
    }
    // CharUpperW and CharLowerW take a lone character in the low 16 bits of the pointer, with the
    // rest zero, and return the result the same way. These values are compared and must never be
    // dereferenced.
    auto single = [](WCHAR c) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)); };
    EXPECT_EQ(CharUpperW(single(u'q')), single(u'Q'));
    EXPECT_EQ(CharLowerW(single(u'\u00c9')), single(u'\u00e9'));

    WCHAR buf[] = u"abc\0def";
    // The five units are a, b, c, the null and d, so only "d" changes after the null and "ef"
    // stays lower case.
    EXPECT_EQ(CharUpperBuffW(buf, 5), 5u);  // runs over the embedded terminator
    EXPECT_EQ(std::u16string(buf, 7), std::u16string(u"ABC\0Def", 7));

    char a[] = "caf\xe9!";
    CharUpperA(a);
    EXPECT_STREQ(a, "CAF\xc9!");
    EXPECT_TRUE(IsCharUpperW(u'A'));
    EXPECT_FALSE(IsCharUpperW(u'1'));
    EXPECT_TRUE(IsCharAlphaW(u'\u00e9'));
    EXPECT_FALSE(IsCharAlphaW(u'_'));
}

TEST(CharNext, StepsOverCombiningMarksAndStopsAtTheEnd) {
    const WCHAR* s = u"e\u0301!D";
    const WCHAR* p = CharNextW(s);
    // The base letter and its combining accent count as one step, though they take two units.
    EXPECT_EQ(p, s + 2);
    p = CharNextW(p);
    EXPECT_EQ(*p, u'D');
    // The inner call moves from 'D' to the terminator and the outer one must stay there.
    p = CharNextW(CharNextW(p));
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(CharNextW(p), p);
    EXPECT_EQ(CharPrevW(s, s + 2), s);
    EXPECT_EQ(CharPrevW(s, s), s);
}

TEST(CharNext, EightBitFollowsTheDoubleByteCodePage) {
    // The checks below use EXPECT, which carries on after a failure, so Reset is still reached. An
    // ASSERT would return early and leave code page 932 set for later tests.
    plat::locale::Settings settings;
    settings.codePage = 932;
    plat::locale::Set(settings);
    // The literal is split because a hex escape takes in all following hex digits, and 'a' is one.
    // The steps land on offsets 2, 3 and 4.
    const char s[] = "\x82\xa0" "a\x82";  // a lead byte before the terminator stays one byte
    EXPECT_EQ(CharNextA(s), s + 2);
    EXPECT_EQ(CharNextA(s + 2), s + 3);
    EXPECT_EQ(CharNextA(s + 3), s + 4);
    EXPECT_EQ(CharNextA(s + 4), s + 4);
    plat::locale::Reset();
}

// ---- wsprintf ----

template <class... Args>
std::u16string W(const WCHAR* fmt, Args... args) {
    // Larger than the 1024 characters wsprintf writes at most, so no format can overrun it.
    WCHAR buf[1100];
    int n = wsprintfW(buf, fmt, args...);
    EXPECT_EQ(n, lstrlenW(buf));
    return buf;
}

// The arguments go on to a variadic call, so each one's type must suit its specifier; a mismatch
// is misread, not converted.
template <class... Args>
std::string A(const char* fmt, Args... args) {
    char buf[1100];
    int n = wsprintfA(buf, fmt, args...);
    EXPECT_EQ(n, lstrlenA(buf));
    return buf;
}

TEST(Wsprintf, FormatsThePackageUses) {
    const LONG negative = -7;
    const DWORD all = 0xFFFFFFFFu;
    // Some results need working out. %hd keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464. A
    // zero-padded width includes the sign, giving "-0005", while a precision such as %2.2d pads
    // the digits. The # flag adds no prefix to zero, and an unknown specifier loses only its '%'.
    struct Case {
        std::u16string got;
        std::u16string expected;
    } cases[] = {
        {W(u"%d", -5), u"-5"},
        {W(u"%i|%u", 42, -1), u"42|4294967295"},
        {W(u"%x %X", 255, 255), u"ff FF"},
        {W(u"%08X-%08X", 0xBEEF, -1), u"0000BEEF-FFFFFFFF"},
        {W(u"XSN_WORK_EV_%08lx", 0x1234ABu), u"XSN_WORK_EV_001234ab"},
        {W(u"%02d", 7), u"07"},
        {W(u"%02d", 123), u"123"},
        {W(u"%05d", -5), u"-0005"},
        {W(u"%-4d|", 5), u"5   |"},
        {W(u"%d.%2.2d.%d.%3.3d", 1, 2, 3, 4), u"1.02.3.004"},
        {W(u"%d.%02d.%01d.%03d", 2, 5, 0, 17), u"2.05.0.017"},
        {W(u"%ld %lu", negative, all), u"-7 4294967295"},
        {W(u"%s [%d%%]", u"ZUD1K.DLL", 50), u"ZUD1K.DLL [50%]"},
        {W(u"%s=%s %s=%d", u"a", u"b", u"c", 3), u"a=b c=3"},
        {W(u"%ls|%S|%hs", u"wide", "narrow", "h"), u"wide|narrow|h"},
        {W(u"%5s|%-5s|%.2s", u"ab", u"cd", u"efgh"), u"   ab|cd   |ef"},
        {W(u"%c%c", u'O', u'\u00e9'), u"O\u00e9"},
        {W(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
        {W(u"%#x %#X %#x", 255, 171, 0), u"0xff 0XAB 0"},
        {W(u"%I64d %I64u", -5000000000LL, 10000000000ULL), u"-5000000000 10000000000"},
        {W(u"%hd %hu", 70000, -1), u"4464 65535"},
        {W(u"%s%s0%1d.LOG", u"C:\\", u"ZUD", 3), u"C:\\ZUD03.LOG"},
        {W(u"%s%s%2d.LOG", u"", u"Z", 3), u"Z 3.LOG"},
        {W(u"100%"), u"100"},  // a lone '%' at the end is dropped
        {W(u"%y"), u"y"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), Show(c.expected));
}

TEST(Wsprintf, StopsAt1024CharactersIncludingTheTerminator) {
    std::u16string longText(2000, u'x');
    WCHAR buf[1100];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // The count leaves out the terminator: '<' and 1022 x's make 1023, so the closing '>' is never
    // written.
    EXPECT_EQ(wsprintfW(buf, u"<%s>", longText.c_str()), 1023);
    EXPECT_EQ(buf[0], u'<');
    EXPECT_EQ(buf[1022], u'x');
    EXPECT_EQ(buf[1023], 0);
    EXPECT_EQ(buf[1024], u'#');

    char a[1100];
    std::fill(std::begin(a), std::end(a), '#');
    // Padding counts towards the limit too, so the output ends before the digit is reached.
    EXPECT_EQ(wsprintfA(a, "%2000d", 1), 1023);
    EXPECT_EQ(a[1023], 0);
    EXPECT_EQ(a[1024], '#');
}

TEST(Wsprintf, EightBitFormConvertsWideArgumentsThroughTheCodePage) {
    EXPECT_EQ(A("%s:%d", "LPT", 1), "LPT:1");
    // %S means the opposite width to the function's own: wide here, narrow in the wide form.
    EXPECT_EQ(A("%S|%ls", u"caf\u00e9", u"\u20ac"), "caf\xe9|\x80");
    EXPECT_EQ(A("%C", u'\u00e9'), "\xe9");
    EXPECT_EQ(A("%08X", 0xABCDu), "0000ABCD");
    // A narrow argument with a precision never loses half a character.
    plat::locale::Settings settings;
    settings.codePage = 932;
    plat::locale::Set(settings);
    // The precision counts bytes. Two characters would need four, so with three only the first
    // two-byte character is converted.
    EXPECT_EQ(W(u"%.3S", "\x82\xa0\x82\xa2"), u"\u3042");
    plat::locale::Reset();
}

// ---- MulDiv ----

TEST(MulDivTest, RoundsHalfAwayFromZeroAndFailsAsWindowsDoes) {
    // Exact halves move away from zero: 5 * 1 / -2 is -2.5 and gives -3, and 25 / 2 gives 13. A
    // zero divisor or a result outside int returns -1, which is also a valid quotient, so -1 alone
    // does not prove failure. Only the final result has to fit: 0x40000000 * 4 is 2^32, but
    // dividing by 8 brings it back to 2^29.
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {1, 1, 2, 1},     {-1, 1, 2, -1},   {3, 1, 2, 2},    {-3, 1, 2, -2},  {5, 1, -2, -3},
        {-5, -5, 2, 13},  {-5, 5, -2, 13},  {1, 1, 3, 0},    {2, 1, 3, 1},    {-2, 1, 3, -1},
        {100, 256, 200, 128},  // brightness 50
        {50, 50, 40, 63},      // 62.5
        {1000, 100, 254, 394}, // 393.7
        {10, 1, 0, -1},   {0, 5, 0, -1},
        {INT_MAX, 2, 1, -1},   // does not fit
        {INT_MIN, 1, -1, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN},
        {0x40000000, 4, 8, 0x20000000},  // needs the 64-bit product
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
