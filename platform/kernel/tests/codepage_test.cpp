/*
 * Tests conversion between 8-bit text and UTF-16, along with the functions that describe code
 * pages. Two helpers do each conversion the way a caller would, first asking for the size and then
 * filling a buffer of exactly that size, so most cases check both calls. Single-byte, double-byte
 * and UTF-8 pages are covered with good text, short buffers, cut or malformed input and bad
 * arguments. The system code page is a process-wide setting, so the fixture resets it after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "plat/locale_settings.h"
#include "windows.h"

namespace {

// Runs each test on a machine with the given system code page and puts
// the defaults back afterwards.
class CodePage : public ::testing::Test {
protected:
    // Starts from the current settings, so that only the code page changes.
    void UseCodePage(UINT cp) {
        plat::locale::Settings s = plat::locale::Current();
        s.codePage = cp;
        plat::locale::Set(s);
    }
    void TearDown() override { plat::locale::Reset(); }
};

std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    // The length is passed explicitly, so no terminator is counted and zero bytes inside the text
    // would be converted too. A failed or empty conversion gives 0, and the helper returns an
    // empty string.
    int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    }
    return out;
}

std::string ToBytes(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr, const char* def = nullptr) {
    // `usedDefault` goes to both calls, so the caller sees what the filling call left there, or
    // the size query if that gave 0.
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, def, usedDefault);
    std::string out(static_cast<size_t>(n), '\0');
    if (n) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, def, usedDefault),
                  n);
    }
    return out;
}

struct RoundTrip {
    UINT cp;
    std::string bytes;
    std::u16string text;
};

TEST_F(CodePage, RoundTripsBothWays) {
    const RoundTrip cases[] = {
        {1252, "Caf\xe9 \x80 \x9f", u"Caf\u00e9 \u20ac \u0178"},
        {1252, "\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},  // the holes map to C1 controls
        {932, "\x82\xa0\x8a\xbf\x8e\x9a", u"\u3042\u6f22\u5b57"},
        {932, "\xb1\xdd", u"\uff71\uff9d"},                       // half-width katakana: one byte each
        {932, "C:\\\x81\x5f", u"C:\\\uff3c"},                     // 0x5C stays a backslash
        {932, "\x87\x40", u"\u2460"},                             // vendor row
        {CP_UTF8, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
        {437, "\x82\xe1", u"\u00e9\u00df"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
        // Starts as TRUE, so the check below passes only if the conversion really writes FALSE.
        BOOL used = TRUE;
        // UTF-8 refuses a pointer for the flag, so it gets null.
        EXPECT_EQ(ToBytes(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes);
        if (c.cp != CP_UTF8) {
            EXPECT_FALSE(used);
        }
    }
}

TEST_F(CodePage, SizeQueryCountsTheTerminatorOfATerminatedString) {
    // A length of -1 includes the terminator: three characters here, and 1 + 2 + 1 = 4 bytes in
    // the other direction.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "a\x82\xa0", -1, nullptr, 0), 3);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, nullptr, 0, nullptr, nullptr), 4);
    char buf[8];
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, buf, sizeof buf, nullptr, nullptr), 4);
    EXPECT_STREQ(buf, "a\x82\xa0");
}

TEST_F(CodePage, ShortBufferKeepsDoubleByteCharactersWhole) {
    // "a" + two double-byte characters needs 5 bytes; 4 fit "a" and one
    // whole character, never the lead byte of the second.
    char buf[8];
    // The filler shows which bytes were written; the '#' expected at the end proves that no half
    // character was stored.
    std::fill(std::begin(buf), std::end(buf), '#');
    SetLastError(0);
    // The call reports 0 although the characters that fit are already in the buffer.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"a\u3042\u3044", 3, buf, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buf, 4), "a\x82\xa0#");

    WCHAR wbuf[4] = {u'#', u'#', u'#', u'#'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xa0\x82\xa2\x82\xa4", 6, wbuf, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(wbuf[2], u'#');
}

TEST_F(CodePage, InputCutInsideADoubleByteCharacter) {
    // A lead byte without its trail byte is one undefined character.
    EXPECT_EQ(ToWide(932, "a\x82"), u"a\u30fb");
    // ... and never swallows the terminator or a byte that cannot trail.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82", -1, nullptr, 0), 2);
    // The literal is split because a hex escape takes in all the hex digits that follow, so
    // "\x821" would be a single escape. The digit 1 cannot be a trail byte and is kept as a
    // character of its own.
    EXPECT_EQ(ToWide(932, "\x82" "1"), u"\u30fb1");
    // An undefined pair of lead and trail byte is one character.
    EXPECT_EQ(ToWide(932, "\x85\x40z"), u"\u30fbz");
    SetLastError(0);
    WCHAR w[4];
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x82", 2, w, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePage, DefaultCharacterAndItsFlag) {
    BOOL used = FALSE;
    // Each character that the page lacks gets its own default, hence two question marks.
    EXPECT_EQ(ToBytes(1252, u"a\u65e5\u672c", &used), "a??");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToBytes(1252, u"x\u3042", &used, "*"), "x*");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToBytes(1252, u"\U0001F600", &used), "?");  // one default for a surrogate pair
    EXPECT_EQ(ToBytes(932, u"\u00e9", &used, "\x81\x45"), "\x81\x45");  // a double-byte default
    // The flag is still TRUE from the calls above, so this also shows that a conversion without
    // loss clears it.
    EXPECT_EQ(ToBytes(1252, u"plain", &used), "plain");
    EXPECT_FALSE(used);

    // UTF-8 takes neither a default character nor the flag.
    char buf[8];
    SetLastError(0);
    // The text itself is fine; the call fails only because of the flag pointer.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buf, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A lone surrogate is written as U+FFFD, which takes three bytes in UTF-8.
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(1, u'\xd800')), "\xef\xbf\xbd");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xd800", 1, buf, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePage, BadUtf8BecomesReplacementCharacters) {
    // Split for the same reason as above: b is a hex digit. The stray byte and the cut sequence at
    // the end give one replacement each.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xff" "b\xc3"), u"a\ufffdb\ufffd");
    EXPECT_EQ(ToWide(CP_UTF8, "\xc0\xaf"), u"\ufffd");  // overlong
    WCHAR w[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, w, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePage, RejectsBadArguments) {
    WCHAR w[4];
    char b[4];
    // The call is stored as a function so that it runs inside the loop, after the last error has
    // been cleared. Otherwise the error of one case could make the next one pass.
    struct Case {
        const char* what;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, w, 4); }, ERROR_INVALID_PARAMETER},
        {"empty source", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, w, 4); }, ERROR_INVALID_PARAMETER},
        {"length -2", [&] { return MultiByteToWideChar(1252, 0, "abc", -2, w, 4); }, ERROR_INVALID_PARAMETER},
        {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "abc", 3, w, 4); }, ERROR_INVALID_PARAMETER},
        {"unknown flag", [&] { return MultiByteToWideChar(1252, 0x100, "abc", 3, w, 4); }, ERROR_INVALID_FLAGS},
        {"utf-8 flag", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, w, 4); }, ERROR_INVALID_FLAGS},
        {"null wide source", [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, b, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"negative size", [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, b, -1, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"null output", [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, nullptr, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"unknown wide flag", [&] { return WideCharToMultiByte(1252, 0x8000, u"abc", 3, b, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(932));
    EXPECT_TRUE(IsValidCodePage(CP_UTF8));
}

TEST_F(CodePage, LeadBytesAndCodePageInformation) {
    EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x82));
    EXPECT_TRUE(IsDBCSLeadByteEx(932, 0xE0));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 'A'));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xB1));  // half-width katakana
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x82));
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(932, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    EXPECT_EQ(info.DefaultChar[0], '?');
    // Lead bytes are listed as pairs of first and last value, closed by two zeros: 0x81 to 0x9F
    // and 0xE0 to 0xFC. That leaves out 0xB1, which is a character by itself.
    const BYTE lead[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    EXPECT_EQ(std::basic_string<BYTE>(info.LeadByte, 6), std::basic_string<BYTE>(lead, 6));
    ASSERT_TRUE(GetCPInfo(1252, &info));
    EXPECT_EQ(info.MaxCharSize, 1u);
    EXPECT_EQ(info.LeadByte[0], 0);
}

TEST_F(CodePage, SystemCodePageIsAMachineSetting) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_FALSE(IsDBCSLeadByte(0x82));
    // The same two bytes are two characters under 1252 and a single one under 932 below, which
    // shows that CP_ACP follows the setting.
    EXPECT_EQ(ToWide(CP_ACP, "\x82\xa0"), u"\u201a\u00a0");

    UseCodePage(932);
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_EQ(ToWide(CP_ACP, "\x82\xa0"), u"\u3042");
    EXPECT_EQ(ToBytes(CP_OEMCP, u"\u3042"), "\x82\xa0");
    // The 8-bit string functions follow.
    EXPECT_EQ(lstrcmpiA("\x82\xa0", "\x82\xa0"), 0);
    char a[8];
    // %S in the 8-bit function takes wide text and converts it with the system code page, here to
    // two bytes and an x.
    wsprintfA(a, "%S", u"\u3042x");
    EXPECT_STREQ(a, "\x82\xa0x");
}

TEST_F(CodePage, EnvironmentChoosesTheCodePageAtStart) {
    struct Case {
        const char* value;
        // The whole value must be a number: "932x" falls back to 1252 just as "abc" and an empty
        // value do.
        UINT expected;
    } cases[] = {{"932", 932}, {"1252", 1252}, {"abc", 1252}, {"932x", 1252}, {"", 1252}};
    for (const auto& c : cases) {
        setenv("KORV_CODEPAGE", c.value, 1);
        // Reset reads the variable again, so it has to come after setenv.
        plat::locale::Reset();
        EXPECT_EQ(GetACP(), c.expected) << c.value;
    }
    // Removed before the last Reset, so that later tests start from the default page again.
    unsetenv("KORV_CODEPAGE");
    plat::locale::Reset();
    EXPECT_EQ(GetACP(), 1252u);
}

}  // namespace
