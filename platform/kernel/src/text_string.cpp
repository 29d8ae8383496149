// UTF-16 and 8-bit string functions, case mapping, Windows' string order
// and MulDiv.
#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include <locale.h>

#include "text_internal.h"
#include "win/string.h"

namespace {

// Implements the Windows string functions for UTF-16 and for the system code page, plus MulDiv.
// Case mapping goes one UTF-16 unit at a time through ToUpper and ToLower, which use a shared
// C.UTF-8 locale or a small built-in fallback. Comparison turns both strings into keys of weighted
// elements and compares these level by level. The 8-bit comparison and case functions widen their
// text and use the same code. The case functions also accept a character in place of a pointer,
// recognised by a value below 0x10000.
bool IsSingleChar(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

}  // namespace

namespace plat::text {

// Created on the first call and kept for the life of the process, so callers must not free it. A
// failure is kept too: later calls return null without trying again. Only character classification
// is taken from C.UTF-8.
locale_t UnicodeLocale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool IsCombining(WCHAR c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x3099 || c == 0x309A;
}

// Case mapping comes from the C library's Unicode tables; the fallback
// covers ASCII and Latin-1.
WCHAR ToUpper(WCHAR c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
    // Half of a surrogate pair is no character by itself and passes unchanged, so pairs survive a
    // unit-by-unit mapping.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (c == 0x00DF) return c;  // no single-unit upper case
    if (locale_t l = UnicodeLocale()) {
        wint_t u = towupper_l(c, l);
        // A result that needs more than one unit would not fit the return type, so the character
        // is then kept as it is.
        return u <= 0xFFFF ? static_cast<WCHAR>(u) : c;
    }
    // Lower case lies 32 above upper case in Latin-1. 0xF7 is the division sign, not a letter, and
    // 0xFF has its upper case outside Latin-1.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
}

WCHAR ToLower(WCHAR c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (locale_t l = UnicodeLocale()) {
        wint_t u = towlower_l(c, l);
        return u <= 0xFFFF ? static_cast<WCHAR>(u) : c;
    }
    // The reverse of the fallback in ToUpper; 0xD7 is the multiplication sign and has no case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<WCHAR>(c + 32);
    if (c == 0x178) return 0xFF;
    return c;
}

namespace {

// One collation element: primary (what the character is), diacritic,
// tertiary (case and width).
struct Element {
    // Compared first, over the whole string; the other two fields matter only when all primaries
    // and the lengths agree.
    uint32_t primary;
    uint8_t diacritic;
    uint8_t tertiary;  // bit 0: upper case, bit 1: full width
};

// Word-sort groups, in order.
constexpr uint32_t kSpace = 0x10000;
// The gaps of 0x10000 hold the largest offset a UTF-16 unit can add, so the groups cannot overlap.
constexpr uint32_t kPunct = 0x20000;
constexpr uint32_t kDigit = 0x30000;
constexpr uint32_t kLetter = 0x40000;
constexpr uint32_t kOther = 0x50000;

// Windows orders ASCII punctuation like this, with the arithmetic
// symbols after the rest.
constexpr char16_t kPunctOrder[] = u"!\"#$%&()*,./:;?@[\\]^_`{|}~+<=>";

// Latin-1 letters: base letter and diacritic class (0 = none).
struct Latin1 {
    char base;
    uint8_t mark;
};
// 0xC0..0xFF, upper and lower share rows; '\0' marks non-letters.
constexpr Latin1 kLatin1[64] = {
    {'A', 1}, {'A', 2}, {'A', 3}, {'A', 4}, {'A', 5}, {'A', 6}, {'\0', 0}, {'C', 7},  // C0-C7 (C6 expands)
    {'E', 1}, {'E', 2}, {'E', 3}, {'E', 5}, {'I', 1}, {'I', 2}, {'I', 3}, {'I', 5},   // C8-CF
    {'D', 8}, {'N', 4}, {'O', 1}, {'O', 2}, {'O', 3}, {'O', 4}, {'O', 5}, {'\0', 0},  // D0-D7
    {'O', 9}, {'U', 1}, {'U', 2}, {'U', 3}, {'U', 5}, {'Y', 2}, {'\0', 0}, {'\0', 0}, // D8-DF (DE thorn, DF expands)
    {'A', 1}, {'A', 2}, {'A', 3}, {'A', 4}, {'A', 5}, {'A', 6}, {'\0', 0}, {'C', 7},  // E0-E7
    {'E', 1}, {'E', 2}, {'E', 3}, {'E', 5}, {'I', 1}, {'I', 2}, {'I', 3}, {'I', 5},   // E8-EF
    {'D', 8}, {'N', 4}, {'O', 1}, {'O', 2}, {'O', 3}, {'O', 4}, {'O', 5}, {'\0', 0},  // F0-F7
    {'O', 9}, {'U', 1}, {'U', 2}, {'U', 3}, {'U', 5}, {'Y', 2}, {'\0', 0}, {'Y', 5},  // F8-FF
};

// These characters get no element. MakeKey records them with their position, and Compare looks at
// them only when all else is equal.
bool IsSpecial(char16_t c) {
    return c == u'\'' || c == u'-' || c == 0x00AD || c == 0x2010 || c == 0x2011 || c == 0xFF07 || c == 0xFF0D;
}

// Control and zero-width characters leave no trace in the key, so strings that differ only in them
// compare equal. Tab to carriage return are excluded because they sort as spaces.
bool IsIgnorable(char16_t c) {
    return (c < 0x20 && !(c >= 0x09 && c <= 0x0D)) || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
           (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

// Expects an upper-case ASCII letter. Letters lie 4 apart: A is 0x40000, B is 0x40004, and thorn
// follows Z at 0x40068.
void Letter(std::vector<Element>& out, char16_t upper, uint8_t mark, uint8_t tertiary) {
    out.push_back({kLetter + static_cast<uint32_t>(upper - u'A') * 4, mark, tertiary});
}

// Appends the weights of one unit, usually one element but two for characters that expand. The
// order of the tests matters: full-width forms are folded to ASCII first so that the ASCII
// branches below handle them and keep only the width bit.
void Elements(char16_t c, std::vector<Element>& out) {
    uint8_t width = 0;
    // Full-width ASCII weighs as ASCII with a width difference.
    if (c >= 0xFF01 && c <= 0xFF5E) {
        c = static_cast<char16_t>(c - 0xFF01 + 0x21);
        width = 2;
    } else if (c == 0x3000) {
        c = u' ';
        width = 2;
    }
    if (c >= u'a' && c <= u'z') return Letter(out, static_cast<char16_t>(c - 32), 0, width);
    if (c >= u'A' && c <= u'Z') return Letter(out, c, 0, width | 1);
    if (c >= u'0' && c <= u'9') {
        out.push_back({kDigit + static_cast<uint32_t>(c - u'0'), 0, width});
        return;
    }
    if (c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r') {
        out.push_back({kSpace + c, 0, 0});
        return;
    }
    if (c == u' ' || c == 0xA0) {
        // A no-break space shares the primary of a space and differs only at the last level, with
        // the same weight as the ideographic space.
        out.push_back({kSpace + 0x20, 0, static_cast<uint8_t>(width | (c == 0xA0 ? 2 : 0))});
        return;
    }
    if (c < 0x80) {
        for (size_t i = 0; kPunctOrder[i]; ++i)
            if (kPunctOrder[i] == c) {
                out.push_back({kPunct + static_cast<uint32_t>(i), 0, width});
                return;
            }
    }
    // The upper-case half of the range is 0xC0 to 0xDF, which gives the case bit for most of the
    // branches below.
    if (c >= 0xC0 && c <= 0xFF) {
        uint8_t upper = c < 0xE0 ? 1 : 0;
        switch (c) {
            case 0xC6:
            case 0xE6:  // ae
                // The ligature gets exactly the elements of its two letters, so 0xC6 and "AE"
                // compare as equal.
                Letter(out, u'A', 0, upper);
                Letter(out, u'E', 0, upper);
                return;
            case 0xDF:  // sharp s
                // Written as two lower-case letters, although its code lies in the upper-case
                // half: it compares equal to "ss".
                Letter(out, u'S', 0, 0);
                Letter(out, u'S', 0, 0);
                return;
            case 0xDE:
            case 0xFE:  // thorn, after z
                out.push_back({kLetter + 26 * 4, 0, upper});
                return;
            default:
                break;
        }
        const Latin1& l = kLatin1[c - 0xC0];
        // An accented letter keeps its base letter's primary: 0xE9 becomes E with mark 2 and is
        // told from a plain e only by the diacritic. The two arithmetic signs have no base and
        // fall through to the last group.
        if (l.base) return Letter(out, static_cast<char16_t>(l.base), l.mark, upper);
    }
    if (c >= 0xA1 && c <= 0xBF) {
        // The offset 0x100 puts these signs after the ASCII punctuation, whose weights are small
        // table indexes.
        out.push_back({kPunct + 0x100 + c, 0, 0});
        return;
    }
    if (c == 0x152 || c == 0x153) {  // oe
        uint8_t upper = c == 0x152;
        Letter(out, u'O', 0, upper);
        Letter(out, u'E', 0, upper);
        return;
    }
    // Taking the upper case as primary gives both cases of a letter the same weight; the case bit
    // is set when lowering changes the character. Units of a surrogate pair are weighed
    // separately.
    out.push_back({kOther + ToUpper(c), 0, static_cast<uint8_t>(ToLower(c) != c ? 1 : 0)});
}

struct Key {
    std::vector<Element> elements;
    // Pairs of position and character. The position is the number of elements before the
    // character, not its index in the string.
    std::vector<std::pair<size_t, char16_t>> specials;
};

Key MakeKey(std::u16string_view s) {
    Key k;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (IsSpecial(c))
            k.specials.emplace_back(k.elements.size(), c);
        else if (!IsIgnorable(c))
            Elements(c, k.elements);
    }
    return k;
}

// Compares instead of subtracting, since the difference of unsigned weights or sizes would wrap.
template <class T>
int Sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Each level runs over the whole string before the next one starts. "ab" sorts after "Aa" because
// b outweighs a, whatever the case; "a" sorts before "A" only because nothing earlier differs.
int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    Key ka = MakeKey(a), kb = MakeKey(b);
    size_t n = std::min(ka.elements.size(), kb.elements.size());
    for (size_t i = 0; i < n; ++i)
        if (int r = Sign(ka.elements[i].primary, kb.elements[i].primary)) return r;
    // With equal primaries so far, the shorter key sorts first. Past this point both keys have n
    // elements, so the later loops cover them completely.
    if (int r = Sign(ka.elements.size(), kb.elements.size())) return r;
    for (size_t i = 0; i < n; ++i)
        if (int r = Sign(ka.elements[i].diacritic, kb.elements[i].diacritic)) return r;
    // Ignoring case drops bit 0 but keeps the width bit: a full-width A still differs from a plain
    // one.
    uint8_t mask = ignoreCase ? 2 : 3;
    for (size_t i = 0; i < n; ++i)
        if (int r = Sign(ka.elements[i].tertiary & mask, kb.elements[i].tertiary & mask)) return r;
    // Hyphens and apostrophes decide last: fewer sorts first.
    if (int r = Sign(ka.specials.size(), kb.specials.size())) return r;
    for (size_t i = 0; i < ka.specials.size(); ++i) {
        // The operands are swapped on purpose, so the string with the earlier special sorts later:
        // "a-bc" has it at 1, "ab-c" at 2, and "a-bc" comes after.
        if (int r = Sign(kb.specials[i].first, ka.specials[i].first)) return r;
        if (int r = Sign(ka.specials[i].second, kb.specials[i].second)) return r;
    }
    return 0;
}

}  // namespace plat::text

// ---- UTF-16 strings ----

int WINAPI lstrlenW(LPCWSTR lpString) {
    if (!lpString) return 0;
    int n = 0;
    while (lpString[n]) ++n;
    return n;
}

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    LPWSTR d = lpString1;
    // The terminator is copied before the test ends the loop. The destination must have room for
    // it; no size is checked.
    while ((*d++ = *lpString2++) != 0) {
    }
    return lpString1;
}

namespace {
// At most max - 1 characters and always a terminator; nothing for max <= 0.
template <class Ch>
Ch* CopyN(Ch* dest, const Ch* src, int max) {
    if (!dest || !src) return nullptr;
    if (max <= 0) return dest;
    // With max 4, "abcdef" becomes "abc" and a terminator; with max 1 only the terminator is
    // written. The rest of the buffer is not filled.
    int i = 0;
    for (; i < max - 1 && src[i]; ++i) dest[i] = src[i];
    dest[i] = 0;
    return dest;
}
}  // namespace

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    return CopyN(lpString1, lpString2, iMaxLength);
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    // The caller's buffer must hold both strings and one terminator.
    lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
    return lpString1;
}

namespace {
// With one null the result is -1 or 1, with two nulls 0; a null is thus distinct from an empty
// string.
int CompareW(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
    // NULL sorts before every string, as on Windows.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return plat::text::Compare(std::u16string_view(a), std::u16string_view(b), ignoreCase);
}
}  // namespace

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) { return CompareW(lpString1, lpString2, false); }
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) { return CompareW(lpString1, lpString2, true); }

// ---- 8-bit strings (system code page) ----

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    // The length includes the terminator, and memmove allows the two strings to overlap.
    std::memmove(lpString1, lpString2, std::strlen(lpString2) + 1);
    return lpString1;
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    return CopyN(lpString1, lpString2, iMaxLength);
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    // This must come before the strlen below, which does not accept null, unlike lstrlenA.
    if (!lpString1 || !lpString2) return nullptr;
    lstrcpyA(lpString1 + std::strlen(lpString1), lpString2);
    return lpString1;
}

namespace {
int CompareA(LPCSTR a, LPCSTR b, bool ignoreCase) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return plat::text::Compare(plat::text::Widen(CP_ACP, a), plat::text::Widen(CP_ACP, b), ignoreCase);
}
}  // namespace

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) { return CompareA(lpString1, lpString2, false); }
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) { return CompareA(lpString1, lpString2, true); }

// ---- characters ----

// A character is a base with its combining marks.
LPWSTR WINAPI CharNextW(LPCWSTR lpsz) {
    if (!lpsz) return nullptr;
    // At the terminator the pointer stays put, so a loop cannot run off the end.
    if (*lpsz == 0) return const_cast<LPWSTR>(lpsz);
    // The first unit is passed whatever it is, then the marks that follow. A surrogate pair takes
    // two calls.
    ++lpsz;
    while (*lpsz && plat::text::IsCombining(*lpsz)) ++lpsz;
    return const_cast<LPWSTR>(lpsz);
}

LPWSTR WINAPI CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent) {
    if (!lpszStart || !lpszCurrent) return nullptr;
    if (lpszCurrent <= lpszStart) return const_cast<LPWSTR>(lpszStart);
    // With e followed by 0x0301, a step back from behind the mark lands on the e. The search stops
    // at the start even if a mark stands there.
    --lpszCurrent;
    while (lpszCurrent > lpszStart && plat::text::IsCombining(*lpszCurrent)) --lpszCurrent;
    return const_cast<LPWSTR>(lpszCurrent);
}

LPSTR WINAPI CharNextA(LPCSTR lpsz) {
    if (!lpsz) return nullptr;
    return const_cast<LPSTR>(lpsz + plat::text::CharBytes(CP_ACP, lpsz));
}

namespace {
// In the character form the result comes back in the pointer value itself and no memory is
// touched. A null pointer counts as character 0 and returns null. A real string is changed in
// place.
template <WCHAR (*Map)(WCHAR)>
LPWSTR MapString(LPWSTR lpsz) {
    if (IsSingleChar(lpsz))
        return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(Map(static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(lpsz)))));
    for (LPWSTR p = lpsz; *p; ++p) *p = Map(*p);
    return lpsz;
}

template <WCHAR (*Map)(WCHAR)>
DWORD MapBuffer(LPWSTR lpsz, DWORD n) {
    if (!lpsz) return 0;
    // Runs over exactly n units and does not stop at a terminator.
    for (DWORD i = 0; i < n; ++i) lpsz[i] = Map(lpsz[i]);
    return n;
}

// 8-bit case mapping goes through UTF-16, character by character, so a
// double-byte character is never split or changed in length.
template <WCHAR (*Map)(WCHAR)>
LPSTR MapStringA(LPSTR lpsz) {
    if (IsSingleChar(lpsz)) {
        char c = static_cast<char>(reinterpret_cast<ULONG_PTR>(lpsz));
        std::string m = plat::text::Narrow(CP_ACP, std::u16string(1, Map(plat::text::Widen(CP_ACP, {&c, 1})[0])));
        // If the mapped character does not fit one byte, the original is returned. The unsigned
        // type keeps a byte such as 0xE9 from being sign-extended into the high bits of the
        // pointer value.
        unsigned char r = m.size() == 1 ? static_cast<unsigned char>(m[0]) : static_cast<unsigned char>(c);
        return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(r));
    }
    for (char* p = lpsz; *p;) {
        size_t n = plat::text::CharBytes(CP_ACP, p);
        std::u16string w = plat::text::Widen(CP_ACP, {p, n});
        for (auto& c : w) c = Map(c);
        std::string m = plat::text::Narrow(CP_ACP, w);
        // Written back only when the length is the same, as the string is changed in place. A '?'
        // is taken as a sign that the code page lacks the mapped character, and the original bytes
        // stay; a real '?' loses nothing by this.
        if (m.size() == n && m.find('?') == std::string::npos) std::memcpy(p, m.data(), n);
        p += n;
    }
    return lpsz;
}
}  // namespace

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return MapString<plat::text::ToUpper>(lpsz); }
LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return MapString<plat::text::ToLower>(lpsz); }
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) { return MapBuffer<plat::text::ToUpper>(lpsz, cchLength); }
DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) { return MapBuffer<plat::text::ToLower>(lpsz, cchLength); }
LPSTR WINAPI CharUpperA(LPSTR lpsz) { return MapStringA<plat::text::ToUpper>(lpsz); }
LPSTR WINAPI CharLowerA(LPSTR lpsz) { return MapStringA<plat::text::ToLower>(lpsz); }

// Without the locale only ASCII letters count; setting bit 32 folds upper case onto lower case.
BOOL WINAPI IsCharAlphaW(WCHAR ch) {
    locale_t l = plat::text::UnicodeLocale();
    return (l ? iswalpha_l(ch, l) : ((ch | 32) >= u'a' && (ch | 32) <= u'z')) ? TRUE : FALSE;
}
// The digits added here are only ASCII 0 to 9.
BOOL WINAPI IsCharAlphaNumericW(WCHAR ch) {
    return (IsCharAlphaW(ch) || (ch >= u'0' && ch <= u'9')) ? TRUE : FALSE;
}
// A character is upper case when lowering changes it, so digits and punctuation are neither upper
// nor lower case.
BOOL WINAPI IsCharUpperW(WCHAR ch) { return plat::text::ToLower(ch) != ch ? TRUE : FALSE; }
BOOL WINAPI IsCharLowerW(WCHAR ch) { return plat::text::ToUpper(ch) != ch ? TRUE : FALSE; }

// ---- MulDiv ----

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    // The error value -1 can also be a genuine result, so callers cannot tell the two apart by the
    // value alone.
    if (nDenominator == 0) return -1;
    // The product of two 32-bit values fits in 64 bits, so only the quotient needs a range check.
    int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    // Division cuts towards zero and the remainder shows whether to round: 5 * 1 / 2 gives 2
    // remainder 1 and becomes 3; -5 * 1 / 2 becomes -3. The direction comes from the operands'
    // signs because a quotient of 0, as for -1 * 1 / 2, has lost its own.
    int64_t q = product / nDenominator;
    int64_t r = product % nDenominator;
    // Half away from zero: |2r| >= |c| moves the quotient one step
    // further from zero, in the direction of the exact result.
    if (r != 0 && 2 * (r < 0 ? -r : r) >= (nDenominator < 0 ? -static_cast<int64_t>(nDenominator) : nDenominator))
        q += ((product < 0) != (nDenominator < 0)) ? -1 : 1;
    // Checked after rounding, since the rounding step itself can leave the 32-bit range.
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}
