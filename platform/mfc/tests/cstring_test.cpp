/*
 * Checks CString's formatting, resource loading, slicing, searching, editing and buffer access,
 * and FormatMessageW reading the program's own message table. Most tests fill a table of cases
 * whose results are computed as the table is built, then compare them in a loop. Results pass
 * through Show, which turns UTF-16 into plain characters that gtest can print. F and M wrap the
 * two formatting calls so that a case fits into one expression.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture_ids.h"
#include "mfc/mfc.h"

namespace {

// Null gives an empty string. A unit of 0x80 or more becomes '#', so a stray character shows up as
// a mismatch.
std::string Show(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '#';
    return out;
}

// Arguments go on by reference with their types intact, so CString objects, literals and WCHAR
// arrays can all be tried as %s.
template <class... Args>
CString F(LPCWSTR format, const Args&... args) {
    CString s;
    s.Format(format, args...);
    return s;
}

template <class... Args>
CString M(LPCWSTR format, const Args&... args) {
    CString s;
    s.FormatMessage(format, args...);
    return s;
}

// In %2.2d the precision is a minimum number of digits: 2 becomes 02, but 345 stays whole. %hd
// keeps the low 16 bits, so 70000 prints as 70000 - 65536 = 4464.
TEST(CStringFormat, PrintfRulesAsTheTroubleShooterUsesThem) {
    const CString dir = u"C:\\TEMP\\", day = u"261217";
    WCHAR driver[260] = u"Velto QMT-A10";
    const LONG freeMb = 1234;
    struct Case {
        CString got;
        const char* expected;
    } cases[] = {
        {F(u"%d.%2.2d.%d.%3.3d", 1, 2, 3, 4), "1.02.3.004"},
        {F(u"%d.%2.2d.%d.%3.3d", 12, 345, 0, 7), "12.345.0.007"},
        {F(u"%s%s0%1d.LOG", dir, day, 7), "C:\\TEMP\\26121707.LOG"},
        {F(u"%s%s%2d.LOG", dir, day, 42), "C:\\TEMP\\26121742.LOG"},
        {F(u"%s: %s%s", u"Free Disk Space", F(u"%ld", freeMb), u"MB"), "Free Disk Space: 1234MB"},
        {F(u"%s=%s %s=%s %s=%d", u"current version", u"1.02.3.004", u"current time stamp",
           u"2026/12/17 08:00:00", u"current size", 1024),
         "current version=1.02.3.004 current time stamp=2026/12/17 08:00:00 current size=1024"},
        {F(u"%s is missing.", driver), "Velto QMT-A10 is missing."},
        {F(u"LPT%d:", 2), "LPT2:"},
        {F(u"[%5s|%-5s|%.2s]", u"ab", u"cd", u"xyz"), "[   ab|cd   |xy]"},
        {F(u"%+d % d %05d %-4d| %x %X %#x %u", 3, 4, -42, 7, 255, 255, 255, -1),
         "+3  4 -0042 7   | ff FF 0xff 4294967295"},
        {F(u"%lld %hd %c%c %%", -9000000000LL, 70000, u'O', u'K'), "-9000000000 4464 OK %"},
        {F(u"%S", "narrow"), "narrow"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.expected);
}

// 3000 letters and two brackets make 3002 characters, so the closing bracket sits at index 3001. A
// fixed-size buffer would lose it.
TEST(CStringFormat, HasNoLengthLimit) {
    std::u16string longText(3000, u'x');
    CString s = F(u"<%s>", longText.c_str());
    EXPECT_EQ(s.GetLength(), 3002);
    EXPECT_EQ(s.GetAt(3001), u'>');
}

// Inserts go by number, not position, so one may repeat or stay unused. %1!d! carries a printf
// format for its argument; a bare %1 takes text.
TEST(CStringFormatMessage, InsertsInAnyOrder) {
    const CString port = u"LPT1:[local]";
    struct Case {
        CString got;
        const char* expected;
    } cases[] = {
        {M(u"%1 on %2 settings are correct.", u"Velto QMT-A10", port),
         "Velto QMT-A10 on LPT1:[local] settings are correct."},
        {M(u"%1 on %2 trouble shooting - %3 %4", u"D", u"P", u"12/17/2026", u"8:00:00 AM"),
         "D on P trouble shooting - 12/17/2026 8:00:00 AM"},
        {M(u"%2, %1, %2", u"a", u"b"), "b, a, b"},       // repeated
        {M(u"%1 and %3", u"a", u"b", u"c"), "a and c"},  // %2 given but not used
        {M(u"%1!d! of %2!d!", 3, 4), "3 of 4"},
        {M(u"100%% %1", u"done"), "100% done"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.expected);
}

TEST(CStringFormat, ByResourceId) {
    CString s;
    s.Format(IDS_INSTALL_AGAIN, u"Velto QMT-A10");
    EXPECT_EQ(Show(s), "Install the Velto QMT-A10 again.");
    s.FormatMessage(IDS_SETTINGS_CORRECT, u"Velto QMT-A10", u"LPT1:");
    EXPECT_EQ(Show(s), "Velto QMT-A10 on LPT1: settings are correct.");
    // LoadString returns the raw text, so the %s is still there.
    EXPECT_TRUE(s.LoadString(IDS_INSTALL_AGAIN));
    EXPECT_EQ(Show(s), "Install the %s again.");
    // An unknown id answers FALSE and also empties the string, so the text loaded before does not
    // linger.
    EXPECT_FALSE(s.LoadString(9999));
    EXPECT_TRUE(s.IsEmpty());
}

// The text has 17 characters. Mid(15, 10) is cut to the last two, a start of -3 counts as 0, and a
// negative count gives an empty string.
TEST(CString, PiecesClampOutOfRangeArguments) {
    const CString s = u"C:\\WINNT\\system32";
    struct Case {
        CString got;
        const char* expected;
    } cases[] = {
        {s.Left(2), "C:"},      {s.Left(-1), ""},      {s.Left(99), "C:\\WINNT\\system32"},
        {s.Mid(9), "system32"}, {s.Mid(99), ""},       {s.Mid(-3, 2), "C:"},
        {s.Mid(3, 5), "WINNT"}, {s.Mid(15, 10), "32"}, {s.Mid(3, -1), ""},
        {s.Right(2), "32"},     {s.Right(-2), ""},     {s.Right(50), "C:\\WINNT\\system32"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.expected);
    EXPECT_EQ(s.GetAt(0), u'C');
    // Reading before the start or at the length gives 0, not an error.
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(s.GetAt(s.GetLength()), 0);
}

// The two L's stand at 0 and 11, and USB at 4 and 15. A negative start counts as 0, one past the
// end finds nothing, and an empty search text is found at the start position itself.
TEST(CString, Searches) {
    const CString s = u"LPT_USB001 LPT-USB";
    struct Case {
        int got, expected;
    } cases[] = {
        {s.Find(u'L'), 0},          {s.Find(u'L', 1), 11},     {s.Find(u'L', 12), -1},
        {s.Find(u'L', -5), 0},      {s.Find(u'L', 99), -1},    {s.Find(u"USB"), 4},
        {s.Find(u"USB", 5), 15},    {s.Find(u"usb"), -1},      {s.Find(u"", 3), 3},
        {s.Find(u"X", 99), -1},     {s.ReverseFind(u'L'), 11}, {s.ReverseFind(u'#'), -1},
        {CString().Find(u'a'), -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(CString, EditingAndComparing) {
    CString s = u"C:\\a\\b";
    // Replace answers the number of characters changed.
    EXPECT_EQ(s.Replace(u'\\', u','), 2);
    EXPECT_EQ(Show(s), "C:,a,b");
    EXPECT_EQ(s.Replace(u'x', u'y'), 0);
    EXPECT_EQ(CString(u"LPT1:").CompareNoCase(u"lpt1:"), 0);
    // By raw code 'a' (97) comes after 'B' (66); only with case ignored does it come first.
    EXPECT_LT(CString(u"a").CompareNoCase(u"B"), 0);
    // Null compares like an empty string.
    EXPECT_GT(CString(u"b").CompareNoCase(nullptr), 0);

    CString t = u"ab";
    t += u"cd";
    t += u'e';
    t += CString(u"f");
    EXPECT_TRUE(t == u"abcdef");
    EXPECT_TRUE(u"x" + t + u'!' != t);
    EXPECT_EQ(Show(u"[" + t + u"]"), "[abcdef]");
    t.Empty();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(Show(CString(u'-', 3)), "---");
    EXPECT_EQ(Show(CString(nullptr)), "");
}

TEST(CString, BufferRoundTrip) {
    CString s = u"abc";
    // The pointer holds until ReleaseBuffer, which must follow before the string is used again.
    LPWSTR p = s.GetBuffer(260);
    EXPECT_EQ(p[0], u'a');  // the text so far stays
    lstrcpyW(p, u"C:\\WINDOWS\\TEMP\\");
    // Without an argument the new length is found from the terminator, so the buffer must hold
    // one.
    s.ReleaseBuffer();
    EXPECT_EQ(Show(s), "C:\\WINDOWS\\TEMP\\");
    p = s.GetBuffer(0);
    // 16 characters less one leaves 15, the length the clamped release below must keep.
    s.ReleaseBuffer(s.GetLength() - 1);  // drop the last backslash
    EXPECT_EQ(Show(s), "C:\\WINDOWS\\TEMP");
    s.GetBuffer(4);
    s.ReleaseBuffer(99);  // beyond the buffer: clamped
    EXPECT_EQ(s.GetLength(), 15);
}

}  // namespace

namespace {

TEST(FormatMessageFromModule, ReadsTheProgramsMessageTable) {
    WCHAR buf[128];
    const DWORD_PTR printer[] = {reinterpret_cast<DWORD_PTR>(u"Office Laser")};
    const DWORD_PTR number[] = {42};
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is read as an array of DWORD_PTR,
    // although its declared type is va_list*. A string insert is passed as its address.
    auto args = [](const DWORD_PTR* a) {
        return reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(a));
    };
    DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    DWORD n = FormatMessageW(flags, nullptr, 0x100, 0, buf, 128, args(printer));
    EXPECT_EQ(Show(CString(buf, static_cast<int>(n))), "The printer Office Laser is ready.\r\n");
    n = FormatMessageW(flags, nullptr, 0x101, 0, buf, 128, args(number));
    EXPECT_EQ(Show(CString(buf, static_cast<int>(n))), "Plain text 42.\r\n");
    // Cleared first, so the code checked below must come from this failing call.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(flags, nullptr, 0x102, 0, buf, 128, args(number)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The system's texts stand behind the module's.
    n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf,
                       128, args(number));
    EXPECT_EQ(Show(CString(buf, static_cast<int>(n))), "Access is denied.\r\n");
}

}  // namespace
