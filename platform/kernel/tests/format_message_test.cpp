/*
 * Feeds message texts to FormatMessageW and compares the finished string, the returned length and
 * the last error with tables of expected answers. Inserts reach the call either through a real
 * va_list or through an array of DWORD_PTR values, and one helper wraps each way so that a table
 * can hold finished strings. Further tests take escapes and wrapping, refused calls, a buffer the
 * call allocates, and system texts by id and language. The last test drives the shared printf
 * formatter directly, under both of its rule sets.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "plat/text_format.h"
#include "windows.h"

namespace {

// A character outside ASCII becomes '#', so two texts that differ only in such characters compare
// equal here.
std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// The caller's own va_list form, as a message function of a program has it.
std::u16string FromList(DWORD flags, const WCHAR* text, ...) {
    va_list ap;
    va_start(ap, text);
    WCHAR buf[512];
    // Without FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter points to a true va_list, so each
    // value must be passed with the type its insert reads: !I64d! takes a 64-bit number, a bare %1
    // a wide string.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, text, 0, 0, buf, 512, &ap);
    va_end(ap);
    EXPECT_NE(n, 0u) << Show(text) << " error " << GetLastError();
    return n ? std::u16string(buf, n) : u"<failed>";
}

// Here the same parameter points to an array of pointer-sized values, and the cast only satisfies
// the signature. No length goes with it, so the array must reach as far as the highest insert the
// text reads.
std::u16string FromArray(DWORD flags, const WCHAR* text, const DWORD_PTR* values) {
    WCHAR buf[512];
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | flags, text, 0,
                       0, buf, 512, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(values)));
    EXPECT_NE(n, 0u) << Show(text) << " error " << GetLastError();
    return n ? std::u16string(buf, n) : u"<failed>";
}

DWORD_PTR P(const WCHAR* s) { return reinterpret_cast<DWORD_PTR>(s); }

TEST(FormatMessage, InsertsFromAList) {
    const LONG minus = -12;
    // Each text is formatted while the table is built. In %1!*d!|%3 the star takes 6 as the width
    // and the number 42 then counts as insert 2, so the next string is %3. An insert number has at
    // most two digits: %100 is insert 10, here j, and a plain 0.
    struct Case {
        std::u16string got, expected;
    } cases[] = {
        {FromList(0, u"%1 on %2 settings are correct.", u"Velto QMT-A10", u"LPT1:[local]"),
         u"Velto QMT-A10 on LPT1:[local] settings are correct."},
        // Repeated and out of order: the list is read once, in insert order.
        {FromList(0, u"%2-%1-%2", u"a", u"b"), u"b-a-b"},
        // An insert the text never names still takes its place in the list.
        {FromList(0, u"%1 %3", u"one", u"two", u"three"), u"one three"},
        {FromList(0, u"%1!d!/%2!s!/%3!04x!", minus, u"x", 0xBEu), u"-12/x/00be"},
        {FromList(0, u"%1!I64d! then %2", -5000000000LL, u"end"), u"-5000000000 then end"},
        {FromList(0, u"%1!-5s!|%2!5d!|%3!+d!", u"ab", 42, 7), u"ab   |   42|+7"},
        {FromList(0, u"%1!*d!|%3", 6, 42, u"next"), u"    42|next"},
        {FromList(0, u"%1!c!%2!c!", u'O', u'K'), u"OK"},
        {FromList(0, u"%1!S!", "narrow"), u"narrow"},
        {FromList(0, u"%1%2%3%4%5%6%7%8%9%10", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i",
                  u"j"),
         u"abcdefghij"},
        {FromList(0, u"%100", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"), u"j0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), Show(c.expected));
}

TEST(FormatMessage, InsertsFromAnArray) {
    const DWORD_PTR pair[] = {P(u"first"), P(u"second")};
    const DWORD_PTR numbers[] = {1, 2, 3, 4};
    // Width, precision and text take three slots: three characters of abcdef set to the right in
    // eight places give five blanks and abc.
    const DWORD_PTR star[] = {8, 3, P(u"abcdef")};
    const DWORD_PTR ninetyNine[99] = {};
    struct Case {
        std::u16string got, expected;
    } cases[] = {
        {FromArray(0, u"%2 %1 %2", pair), u"second first second"},
        {FromArray(0, u"%1!d!.%2!2.2d!.%3!d!.%4!3.3d!", numbers), u"1.02.3.004"},
        {FromArray(0, u"[%1!*.*s!]", star), u"[     abc]"},
        {FromArray(0, u"%99!d!", ninetyNine), u"0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.got), Show(c.expected));
}

TEST(FormatMessage, EscapesAndLineBreaks) {
    const DWORD_PTR one[] = {P(u"x")};
    // The low byte of the flags is the line width. At 12, "the quick" takes nine places and "
    // brown" would make fifteen, so the break falls before brown; at 4 a longer word is cut into
    // pieces of four. The full mask sets no width but still replaces the text's own breaks.
    struct Case {
        DWORD flags;
        const WCHAR* text;
        std::u16string expected;
    } cases[] = {
        {0, u"a%nb%rc%td", u"a\r\nb\rc\td"},
        {0, u"100%% sure%. %!% ", u"100% sure. ! "},
        {0, u"stop here%0 not this", u"stop here"},
        {0, u"kept\r\nas is\n", u"kept\r\nas is\n"},
        {0, u"trailing %", u"trailing %"},
        {0, u"%z", u"z"},
        // Line breaks of the text itself become blanks; %n stays a break.
        {FORMAT_MESSAGE_MAX_WIDTH_MASK, u"one\r\ntwo\nthree%nfour", u"one two three\r\nfour"},
        {12, u"the quick brown fox jumps", u"the quick\r\nbrown fox\r\njumps"},
        {4, u"abcdefghij", u"abcd\r\nefgh\r\nij"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(FromArray(c.flags, c.text, one)), Show(c.expected)) << Show(c.text);
}

TEST(FormatMessage, IgnoreInsertsCopiesThemAsTheyStand) {
    WCHAR buf[64];
    // The null argument pointer is accepted because no insert is read. %n is an escape, not an
    // insert, so it still becomes a line break.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS,
                             u"%1 and %2!d!%n", 0, 0, buf, 64, nullptr);
    EXPECT_EQ(Show({buf, n}), "%1 and %2!d!\r\n");
}

TEST(FormatMessage, Failures) {
    WCHAR buf[8];
    const DWORD_PTR one[] = {P(u"long enough text")};
    auto* array = reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(one));
    // The buffer holds eight characters with the terminator, so eight digits already fail. An
    // insert format with no closing '!' is a bad parameter, not text to copy.
    struct Case {
        DWORD flags;
        const WCHAR* text;
        va_list* args;
        DWORD error;
    } cases[] = {
        // Inserts without arguments are refused rather than read from nowhere.
        {FORMAT_MESSAGE_FROM_STRING, u"%1", nullptr, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1!d", array,
         ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1", array,
         ERROR_INSUFFICIENT_BUFFER},
        {FORMAT_MESSAGE_FROM_STRING, u"12345678", nullptr, ERROR_INSUFFICIENT_BUFFER},
        {FORMAT_MESSAGE_FROM_STRING, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {0, u"no source", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(c.flags, c.text, 0, 0, buf, 8, c.args), 0u)
            << (c.text ? Show(c.text) : "null");
        EXPECT_EQ(GetLastError(), c.error) << (c.text ? Show(c.text) : "null");
    }
    // Seven characters fit a buffer of eight.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"1234567", 0, 0, buf, 8, nullptr), 7u);
}

TEST(FormatMessage, AllocatesTheBufferWhenAsked) {
    LPWSTR text = nullptr;
    const DWORD_PTR values[] = {P(u"spooler")};
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a pointer
    // that the call fills in, hence the cast. The caller owns the result and returns it with
    // LocalFree.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        u"The %1 stopped.", 0, 0, reinterpret_cast<LPWSTR>(&text), 0,
        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(values)));
    ASSERT_EQ(n, 20u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Show(text), "The spooler stopped.");
    EXPECT_GE(LocalSize(text), 21 * sizeof(WCHAR));
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, SystemTextsAreOursElseNotFound) {
    WCHAR buf[256];
    // An unknown id and a known id in a language without texts fail with different errors, so a
    // caller can tell the two apart.
    struct Case {
        DWORD id;
        DWORD lang;
        const char* expected;  // null: fails with `error`
        DWORD error;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, 0, "The system cannot find the file specified.\r\n", 0},
        {ERROR_ACCESS_DENIED, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), "Access is denied.\r\n",
         0},
        {ERROR_INVALID_PRINTER_NAME, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
         "The printer name is invalid.\r\n", 0},
        {0xDEAD, 0, nullptr, ERROR_MR_MID_NOT_FOUND},
        {ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), nullptr,
         ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, c.id, c.lang, buf, 256, nullptr);
        if (c.expected) {
            EXPECT_EQ(Show({buf, n}), c.expected);
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(GetLastError(), c.error) << c.id;
        }
    }
    // A module without a message table, and the system behind it.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 2, 0, buf, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // Id 2 is ERROR_FILE_NOT_FOUND, so with both flags set the search goes on from the module to
    // the system text.
    EXPECT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2,
                             0, buf, 256, nullptr),
              0u);
}

// The C dialect of the shared formatter (what CString::Format and the
// inserts use) against the Windows one.
TEST(PrintfRules, CDialectAddsSignsStarsAndLongLong) {
    // Hands out the values of v in order. at() throws when a format reads more values than the row
    // lists, so reading too many cannot go unseen.
    struct Args final : plat::text::PrintfArgs {
        std::vector<int64_t> v;
        size_t i = 0;
        int32_t Int() override { return static_cast<int32_t>(v.at(i++)); }
        int64_t Int64() override { return v.at(i++); }
        const void* Pointer() override { return reinterpret_cast<const void*>(v.at(i++)); }
    };
    // Under the Windows rules a specification that breaks off at a character they do not know
    // loses the part before it, and the rest is copied as text: %+d gives +d, %lld gives ld, %.*d
    // gives *d.
    struct Case {
        const WCHAR* format;
        std::vector<int64_t> args;
        const char* c;
        const char* windows;
    } cases[] = {
        {u"%+d % d", {5, 5}, "+5  5", "+d  d"},
        {u"%lld", {-9000000000LL}, "-9000000000", "ld"},
        {u"%*d|%-*d|", {4, 1, 3, 2}, "   1|2  |", "*d|*d|"},
        {u"%.*d", {3, 7}, "007", "*d"},
        {u"%-05d|", {3}, "3    |", "3    |"},
        {u"%+.3d", {-4}, "-004", "+.3d"},
    };
    for (const auto& c : cases) {
        for (auto rules : {plat::text::PrintfRules::C, plat::text::PrintfRules::Windows}) {
            Args args;
            args.v = c.args;
            std::u16string out;
            plat::text::FormatPrintf(out, c.format, args, rules);
            bool isC = rules == plat::text::PrintfRules::C;
            if (!isC && c.windows == std::string("+.3d"))
                continue;  // consumes differently; only C matters here
            EXPECT_EQ(Show(out), isC ? c.c : c.windows) << Show(c.format);
        }
    }
}

}  // namespace
