// The kernel's printf: wsprintfW / wsprintfA (the small printf of the
// Windows user library: no floating point, no '*' widths, output stops at
// 1024 characters including the terminator) and the C dialect that
// FormatMessageW's inserts and the application framework's CString use.
#include <algorithm>
#include <cstring>
#include <string>

#include "plat/text_format.h"
#include "text_internal.h"
#include "win/string.h"

namespace {

using plat::text::PrintfArgs;
using plat::text::PrintfRules;

// Expands printf-style formats for UTF-16 and 8-bit output through one template. The five-argument
// Format walks the format string, pulls values from PrintfArgs in the order the conversions name
// them, builds a body and sign or base prefix, and passes both to Emit, which pads them into a
// Sink. The Sink holds the output limit, so text past it is dropped while parsing goes on. The
// wsprintf entry points use the Windows rules and a fixed limit; FormatPrintf lets its caller
// choose rules and limit.
constexpr size_t kLimit = 1024;

// Appends to a string the caller owns. The count n is kept apart from out.size() because out may
// already hold text, and the limit applies only to what this call adds.
template <class Ch>
struct Sink {
    std::basic_string<Ch>& out;
    size_t limit;
    size_t n = 0;
    void Put(Ch c) {
        if (n < limit) {
            out.push_back(c);
            ++n;
        }
    }
    void Put(const Ch* s, size_t len) {
        for (size_t i = 0; i < len; ++i) Put(s[i]);
    }
    void Pad(Ch c, size_t count) {
        for (size_t i = 0; i < count; ++i) Put(c);
    }
};

// What was parsed between the percent sign and the type letter. A precision of -1 means none was
// given, which differs from 0: "%d" prints 0 as "0", "%.0d" prints it as nothing.
struct Conversion {
    bool left = false, zero = false, alt = false, plus = false, blank = false;
    size_t width = 0;
    int precision = -1;
    enum { None, Short, Long, Wide, Long64 } size = None;

    // Whether a character or string argument is wide: the form's own width
    // unless the conversion is upper case (%C, %S) or a prefix says which.
    bool WideArgument(bool wideForm, bool upperCase) const {
        // A prefix wins over the letter's case: in the narrow form %S reads a wide string, but %hS
        // a narrow one.
        if (size == Short) return false;
        if (size == Long || size == Wide) return true;
        return upperCase ? !wideForm : wideForm;
    }
};

// A string argument as the output character type. `max` counts the
// argument's own units, as printf's precision does; a double-byte
// character is never cut.
std::u16string AsOut(char16_t, const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) {
        size_t len = plat::text::CharBytes(CP_ACP, s + n);
        if (n + len > max) break;
        n += len;
    }
    return plat::text::Widen(CP_ACP, {s, n});
}
std::u16string AsOut(char16_t, const char16_t* s, size_t max) {
    // The bound is tested before the unit is read, so an argument with a precision needs no
    // terminator within that many units. The %c case relies on this when it passes a single unit.
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return std::u16string(s, n);
}
std::string AsOut(char, const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return std::string(s, n);
}
std::string AsOut(char, const char16_t* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return plat::text::Narrow(CP_ACP, {s, n});
}

// Spaces go before the prefix but zeros after it, so a sign or 0x stays in front: -42 with "%08d"
// has prefix "-", body "42" and five zeros between them, giving "-0000042". Left alignment
// overrides zero padding.
template <class Ch>
void Emit(Sink<Ch>& sink, const Conversion& conv, const std::basic_string<Ch>& body, const std::basic_string<Ch>& prefix,
          bool zeroPad) {
    size_t len = body.size() + prefix.size();
    size_t pad = conv.width > len ? conv.width - len : 0;
    if (!conv.left && !zeroPad) sink.Pad(Ch(' '), pad);
    sink.Put(prefix.data(), prefix.size());
    if (!conv.left && zeroPad) sink.Pad(Ch('0'), pad);
    sink.Put(body.data(), body.size());
    if (conv.left) sink.Pad(Ch(' '), pad);
}

template <class Ch>
size_t Format(std::basic_string<Ch>& out, const Ch* fmt, PrintfArgs& args, PrintfRules rules, size_t limit) {
    Sink<Ch> sink{out, limit};
    if (!fmt) return 0;
    const bool c = rules == PrintfRules::C;
    // A '*' (C only) takes the width or precision from the arguments.
    auto number = [&](const Ch*& p, int cap) {
        // Capping after each digit keeps the product within an int and still consumes the whole
        // number: with a cap of 1024, "99999" runs 9, 99, 999, 1024, 1024.
        int v = 0;
        while (*p >= Ch('0') && *p <= Ch('9')) v = std::min(v * 10 + (*p++ - Ch('0')), cap);
        return v;
    };
    for (const Ch* p = fmt; *p; ++p) {
        if (*p != Ch('%')) {
            sink.Put(*p);
            continue;
        }
        ++p;
        Conversion conv;
        // Under the Windows rules '+' and ' ' end the flags, so "%+d" prints "+d" and takes no
        // argument. A leading 0 is always a flag here, never part of the width.
        for (;; ++p) {
            if (*p == Ch('-'))
                conv.left = true;
            else if (*p == Ch('0'))
                conv.zero = true;
            else if (*p == Ch('#'))
                conv.alt = true;
            else if (c && *p == Ch('+'))
                conv.plus = true;
            else if (c && *p == Ch(' '))
                conv.blank = true;
            else
                break;
        }
        // Widths and precisions are capped so a format cannot ask for
        // unbounded padding.
        const int cap = c ? 0x10000 : static_cast<int>(kLimit);
        if (c && *p == Ch('*')) {
            ++p;
            int w = args.Int();
            // A negative width from the arguments means left alignment with its magnitude.
            // INT32_MIN has no positive counterpart in an int, so it goes straight to the cap.
            if (w < 0) conv.left = true, w = w == INT32_MIN ? cap : -w;
            conv.width = static_cast<size_t>(std::min(w, cap));
        } else {
            conv.width = static_cast<size_t>(number(p, cap));
        }
        if (*p == Ch('.')) {
            ++p;
            if (c && *p == Ch('*')) {
                ++p;
                int v = args.Int();
                // A negative precision from the arguments counts as not given.
                conv.precision = v < 0 ? -1 : std::min(v, cap);
            } else {
                // A dot without digits gives precision 0, so "%.s" prints an empty string.
                conv.precision = number(p, cap);
            }
        }
        // The double l must be tested before the single one, which would otherwise match its first
        // letter.
        if (c && p[0] == Ch('l') && p[1] == Ch('l')) {
            conv.size = Conversion::Long64, p += 2;
        } else if (*p == Ch('l')) {
            conv.size = Conversion::Long, ++p;
        } else if (*p == Ch('w')) {
            conv.size = Conversion::Wide, ++p;
        } else if (*p == Ch('h')) {
            conv.size = Conversion::Short, ++p;
        } else if (p[0] == Ch('I') && p[1] == Ch('6') && p[2] == Ch('4')) {
            conv.size = Conversion::Long64, p += 3;
        }
        Ch type = *p;
        // The format ended inside a conversion. Leaving the loop here keeps its ++p from stepping
        // over the terminator.
        if (type == 0) break;
        constexpr bool wideOut = sizeof(Ch) == 2;
        switch (type) {
            case Ch('%'):
                sink.Put(Ch('%'));
                break;
            case Ch('c'):
            case Ch('C'): {
                int v = args.Int();
                bool wideArg = conv.WideArgument(wideOut, type == Ch('C'));
                std::basic_string<Ch> body;
                if (wideArg) {
                    char16_t c16 = static_cast<char16_t>(v);
                    body = AsOut(Ch(), &c16, 1);
                    // AsOut stops at a zero unit and returns nothing, so a zero character is put
                    // back by hand and still takes one place in the output.
                    if (c16 == 0) body.assign(1, Ch(0));
                } else {
                    char c8 = static_cast<char>(v);
                    body = AsOut(Ch(), &c8, 1);
                    if (c8 == 0) body.assign(1, Ch(0));
                }
                Emit<Ch>(sink, conv, body, {}, false);
                break;
            }
            case Ch('s'):
            case Ch('S'): {
                bool wideArg = conv.WideArgument(wideOut, type == Ch('S'));
                size_t max = conv.precision >= 0 ? static_cast<size_t>(conv.precision) : SIZE_MAX;
                std::basic_string<Ch> body;
                if (wideArg) {
                    const char16_t* s = static_cast<const char16_t*>(args.Pointer());
                    body = AsOut(Ch(), s ? s : u"(null)", max);
                } else {
                    const char* s = static_cast<const char*>(args.Pointer());
                    body = AsOut(Ch(), s ? s : "(null)", max);
                }
                Emit<Ch>(sink, conv, body, {}, false);
                break;
            }
            case Ch('d'):
            case Ch('i'):
            case Ch('u'):
            case Ch('x'):
            case Ch('X'):
            case Ch('p'): {
                bool isSigned = type == Ch('d') || type == Ch('i');
                uint64_t magnitude;
                bool negative = false;
                if (type == Ch('p')) {
                    magnitude = reinterpret_cast<uintptr_t>(args.Pointer());
                    // Pointers print at full width with upper-case digits, 16 of them where a
                    // pointer has 8 bytes. A precision in the format is overwritten, and a null
                    // pointer comes out as all zeros.
                    conv.precision = static_cast<int>(sizeof(void*) * 2);
                } else if (conv.size == Conversion::Long64) {
                    int64_t v = args.Int64();
                    negative = isSigned && v < 0;
                    // Negating in unsigned arithmetic also gives the right magnitude for the
                    // smallest int64_t, whose negation would overflow as a signed value.
                    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                } else {
                    // LONG and DWORD are 32 bits, so 'l' reads an int too.
                    int v = args.Int();
                    // Only the low 16 bits count: 65535 prints as -1 with "%hd", and -1 as 65535
                    // with "%hu".
                    if (conv.size == Conversion::Short) v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
                    negative = isSigned && v < 0;
                    // Going through 32 bits keeps a negative int from being sign-extended to 64:
                    // -1 with "%x" prints eight f digits.
                    uint32_t u = static_cast<uint32_t>(v);
                    magnitude = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : u;
                }
                unsigned base = (type == Ch('d') || type == Ch('i') || type == Ch('u')) ? 10 : 16;
                const char* digits = (type == Ch('x')) ? "0123456789abcdef" : "0123456789ABCDEF";
                std::basic_string<Ch> body;
                // Digits are produced from the lowest up, hence the insertion at the front. Zero
                // yields no digits at all; the next two steps decide what it shows.
                for (uint64_t m = magnitude; m; m /= base) body.insert(body.begin(), Ch(digits[m % base]));
                if (conv.precision < 0 && body.empty()) body = Ch('0');
                // Precision is a minimum digit count and leaves the sign out: -42 with "%.5d"
                // becomes "-00042".
                if (conv.precision >= 0 && body.size() < static_cast<size_t>(conv.precision))
                    body.insert(0, static_cast<size_t>(conv.precision) - body.size(), Ch('0'));
                std::basic_string<Ch> prefix;
                if (negative)
                    prefix = Ch('-');
                else if (isSigned && conv.plus)
                    prefix = Ch('+');
                else if (isSigned && conv.blank)
                    prefix = Ch(' ');
                // Zero gets no base prefix. The prefix counts towards the width: 255 with "%#06x"
                // gives "0x00ff".
                if (conv.alt && base == 16 && magnitude != 0 && type != Ch('p')) {
                    prefix += Ch('0');
                    prefix += Ch(type == Ch('x') ? 'x' : 'X');
                }
                // A precision switches the 0 flag off, so the rest of the width is filled with
                // spaces.
                Emit<Ch>(sink, conv, body, prefix, conv.zero && conv.precision < 0);
                break;
            }
            default:
                // Not a conversion: the character stands for itself.
                sink.Put(type);
                break;
        }
    }
    return sink.n;
}

// wsprintf's form: into the caller's buffer, 1024 characters at most.
template <class Ch>
int Format(Ch* out, const Ch* fmt, va_list ap) {
    // The text is built completely before the buffer is touched, so an argument may point into the
    // output buffer itself. The buffer's size is not known here: the caller must provide room for
    // the result, up to 1024 characters with the terminator. A null format leaves an empty string.
    if (!out) return 0;
    std::basic_string<Ch> text;
    plat::text::VaListArgs args(ap);
    Format<Ch>(text, fmt, args, PrintfRules::Windows, kLimit - 1);
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<int>(text.size());
}

}  // namespace

// Appends to out and returns how many units were added, never more than limit. No terminator is
// counted or written as a character of its own.
size_t plat::text::FormatPrintf(std::u16string& out, const WCHAR* format, PrintfArgs& args, PrintfRules rules,
                                size_t limit) {
    return Format<WCHAR>(out, format, args, rules, limit);
}

// The output type is named explicitly, which picks the wide or narrow argument default for %s and
// %c.
int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) { return Format<WCHAR>(lpOut, lpFmt, arglist); }

int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
    va_list ap;
    va_start(ap, lpFmt);
    int n = Format<WCHAR>(lpOut, lpFmt, ap);
    va_end(ap);
    return n;
}

int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) { return Format<char>(lpOut, lpFmt, arglist); }

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
    va_list ap;
    va_start(ap, lpFmt);
    int n = Format<char>(lpOut, lpFmt, ap);
    va_end(ap);
    return n;
}
