// GetStringTypeW: character classes. Letters, case and punctuation come
// from the C library's Unicode tables; digits, widths and the Japanese
// scripts are classified here as Windows does.
#include <cwctype>

#include "text_internal.h"
#include "win/locale.h"

namespace {

using plat::text::IsCombining;
using plat::text::UnicodeLocale;

// Both ends belong to the range.
bool In(WCHAR c, WCHAR lo, WCHAR hi) { return c >= lo && c <= hi; }

// Decimal digits: ASCII, full width, the superscripts of Latin-1, and the
// digit blocks of other scripts.
bool IsDigit(WCHAR c) {
    // Each entry is the zero of a run of ten: 0x0665 lies in 0x0660 to 0x0669 and is a digit.
    static constexpr WCHAR kZeros[] = {0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66,
                                       0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0,
                                       0x1810, 0xFF10};
    for (WCHAR zero : kZeros)
        if (In(c, zero, static_cast<WCHAR>(zero + 9))) return true;
    return c == 0x00B2 || c == 0x00B3 || c == 0x00B9;
}

// Includes the line breaks, which IsBlank leaves out: 0x0A is a space but not a blank, while 0x09
// and 0x20 are both.
bool IsSpace(WCHAR c) {
    return In(c, 0x09, 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || In(c, 0x2000, 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsBlank(WCHAR c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || In(c, 0x2000, 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The classes are flags and add up: A is upper case, a letter, a hexadecimal digit and defined,
// 0x381 together. Type2 and Type3 build on this result.
WORD Type1(WCHAR c) {
    locale_t l = UnicodeLocale();
    WORD t = 0;
    if (c < 0x20 || In(c, 0x7F, 0x9F)) t |= C1_CNTRL;
    if (IsSpace(c)) t |= C1_SPACE;
    if (IsBlank(c)) t |= C1_BLANK;
    if (IsDigit(c)) t |= C1_DIGIT;
    if (In(c, u'0', u'9') || In(c, u'A', u'F') || In(c, u'a', u'f')) t |= C1_XDIGIT;
    // Half of a surrogate pair is no character by itself, so the C library is not asked about it.
    if (In(c, 0xD800, 0xDFFF)) return t;
    if (l) {
        // Digits are kept out of the letters even where iswalpha_l accepts them.
        if (iswalpha_l(c, l) && !IsDigit(c)) t |= C1_ALPHA;
        if (iswupper_l(c, l)) t |= C1_UPPER;
        if (iswlower_l(c, l)) t |= C1_LOWER;
        if (iswpunct_l(c, l) && !(t & (C1_ALPHA | C1_SPACE)) && !In(c, 0xFF10, 0xFF19) && !In(c, u'0', u'9'))
            t |= C1_PUNCT;
        // Must come last: having any class makes a character defined, and so does being printable.
        if (t || iswprint_l(c, l)) t |= C1_DEFINED;
    } else if (c < 0x80) {
        if (In(c, u'A', u'Z')) t |= C1_ALPHA | C1_UPPER;
        if (In(c, u'a', u'z')) t |= C1_ALPHA | C1_LOWER;
        if (c > 0x20 && c < 0x7F && !(t & (C1_ALPHA | C1_DIGIT))) t |= C1_PUNCT;
        t |= C1_DEFINED;
    }
    return t;
}

// Direction classes exclude each other, so the first match wins and the order matters. A tab, a
// line feed and 0xA0 are spaces as well and must be caught before the test for C1_SPACE; likewise
// the signs and separators come before general punctuation.
WORD Type2(WCHAR c) {
    WORD t1 = Type1(c);
    if (In(c, u'0', u'9') || In(c, 0xFF10, 0xFF19) || c == 0xB2 || c == 0xB3 || c == 0xB9) return C2_EUROPENUMBER;
    if (In(c, 0x0660, 0x0669) || In(c, 0x06F0, 0x06F9)) return C2_ARABICNUMBER;
    if (c == u'+' || c == u'-' || c == 0xFF0B || c == 0xFF0D) return C2_EUROPESEPARATOR;
    if (c == u'#' || c == u'$' || c == u'%' || In(c, 0xA2, 0xA5) || c == 0xB0 || c == 0xB1 || In(c, 0x20A0, 0x20CF))
        return C2_EUROPETERMINATOR;
    if (c == u',' || c == u'.' || c == u'/' || c == u':' || c == 0xA0) return C2_COMMONSEPARATOR;
    if (c == u'\n' || c == u'\r' || In(c, 0x1C, 0x1E) || c == 0x85 || c == 0x2029) return C2_BLOCKSEPARATOR;
    if (c == u'\t' || c == 0x0B || c == 0x1F) return C2_SEGMENTSEPARATOR;
    if (t1 & C1_SPACE) return C2_WHITESPACE;
    // These ranges are right to left as a whole, but a position in them that is neither a letter
    // nor defined gets no direction. Their decimal digits were returned above.
    if (In(c, 0x0590, 0x08FF) || In(c, 0xFB1D, 0xFDFF) || In(c, 0xFE70, 0xFEFE))
        return (t1 & (C1_ALPHA | C1_DEFINED)) ? C2_RIGHTTOLEFT : C2_NOTAPPLICABLE;
    if (t1 & C1_ALPHA) return C2_LEFTTORIGHT;
    if (t1 & C1_PUNCT) return C2_OTHERNEUTRAL;
    return C2_NOTAPPLICABLE;
}

// Flags again, so script, width and kind combine: 0x30A2 is katakana and full width, 0xFF71
// katakana and half width.
WORD Type3(WCHAR c) {
    WORD t = 0;
    WORD t1 = Type1(c);
    // A surrogate gets its one flag and nothing else.
    if (In(c, 0xD800, 0xDBFF)) return C3_HIGHSURROGATE;
    if (In(c, 0xDC00, 0xDFFF)) return C3_LOWSURROGATE;
    if (IsCombining(c)) t |= C3_NONSPACING | C3_DIACRITIC;
    if (In(c, 0x3041, 0x3096) || In(c, 0x309D, 0x309F)) t |= C3_HIRAGANA;
    if (In(c, 0x30A1, 0x30FA) || In(c, 0x30FC, 0x30FF) || In(c, 0x31F0, 0x31FF) || In(c, 0xFF66, 0xFF9D))
        t |= C3_KATAKANA;
    if (In(c, 0x3400, 0x4DBF) || In(c, 0x4E00, 0x9FFF) || In(c, 0xF900, 0xFAFF) || In(c, 0x3005, 0x3007))
        t |= C3_IDEOGRAPH;
    // Width: ASCII and the half-width forms are narrow; the full-width
    // forms and the East Asian scripts are wide.
    if (In(c, 0x20, 0x7E) || In(c, 0xFF61, 0xFFDC) || In(c, 0xFFE8, 0xFFEE)) t |= C3_HALFWIDTH;
    if (In(c, 0xFF01, 0xFF60) || In(c, 0xFFE0, 0xFFE6) || In(c, 0x3000, 0x303F) || In(c, 0x3041, 0x30FF) ||
        In(c, 0x3100, 0x31FF) || In(c, 0x3400, 0x4DBF) || In(c, 0x4E00, 0x9FFF) || In(c, 0xAC00, 0xD7A3) ||
        In(c, 0xF900, 0xFAFF))
        t |= C3_FULLWIDTH;
    if ((t1 & C1_PUNCT) && !(t1 & C1_DIGIT)) t |= C3_SYMBOL;
    if (t1 & C1_ALPHA) t |= C3_ALPHA;
    if (c == 0x0640) t |= C3_KASHIDA;
    return t;
}

}  // namespace

// Writes one WORD for each character classified, so lpCharType needs that much room. All arguments
// are checked before anything is written.
BOOL WINAPI GetStringTypeW(DWORD dwInfoType, LPCWSTR lpSrcStr, int cchSrc, LPWORD lpCharType) {
    if (!lpSrcStr || !lpCharType || cchSrc == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The information types are alternatives, not flags: one function is chosen once and used for
    // the whole string.
    WORD (*classify)(WCHAR);
    switch (dwInfoType) {
        case CT_CTYPE1:
            classify = Type1;
            break;
        case CT_CTYPE2:
            classify = Type2;
            break;
        case CT_CTYPE3:
            classify = Type3;
            break;
        default:
            SetLastError(ERROR_INVALID_FLAGS);
            return FALSE;
    }
    size_t n;
    // A negative length means the string ends at its null: "ab" then gives n = 3 and fills three
    // entries.
    if (cchSrc < 0) {
        n = 0;
        while (lpSrcStr[n]) ++n;
        ++n;  // the terminator is classified too
    } else {
        n = static_cast<size_t>(cchSrc);
    }
    for (size_t i = 0; i < n; ++i) lpCharType[i] = classify(lpSrcStr[i]);
    return TRUE;
}

// The locale is ignored, as the classes here do not depend on it.
BOOL WINAPI GetStringTypeExW(LCID, DWORD dwInfoType, LPCWSTR lpSrcStr, int cchSrc, LPWORD lpCharType) {
    return GetStringTypeW(dwInfoType, lpSrcStr, cchSrc, lpCharType);
}
