// CString: the framework's UTF-16 string. Out-of-range positions and
// counts clamp instead of failing; Format has no length limit.
#pragma once

#include <string>
#include <type_traits>

#include "windows.h"

// A CString passed through "..." (wsprintfW, say) would hand over the
// object, not its text: programs that use the framework get an error
// there and pass (LPCWSTR)text instead. CString::Format takes CStrings.
// Each compiler names that error its own way.
#if defined(__clang__)
#pragma clang diagnostic error "-Wnon-pod-varargs"
#else
#pragma GCC diagnostic error "-Wconditionally-supported"
#endif

class CString {
  public:
    CString() = default;
    CString(LPCWSTR text) : s_(text ? text : u"") {}
    CString(LPCWSTR text, int length);
    explicit CString(WCHAR ch, int repeat = 1)
        : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCWSTR text) {
        s_ = text ? text : u"";
        return *this;
    }
    CString& operator=(WCHAR ch) {
        s_.assign(1, ch);
        return *this;
    }

    operator LPCWSTR() const { return s_.c_str(); }

    int GetLength() const { return static_cast<int>(s_.size()); }
    BOOL IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    // The character at a position; 0 outside the string.
    WCHAR GetAt(int index) const;
    void SetAt(int index, WCHAR ch);

    // A buffer of at least `minLength` characters plus the terminator,
    // holding the text so far; ReleaseBuffer sets the length (-1: up to the
    // first null).
    LPWSTR GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    CString& operator+=(const CString& other) {
        s_ += other.s_;
        return *this;
    }
    CString& operator+=(LPCWSTR text) {
        if (text) s_ += text;
        return *this;
    }
    CString& operator+=(WCHAR ch) {
        s_ += ch;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, LPCWSTR b) { return CString(a.s_ + (b ? b : u"")); }
    friend CString operator+(LPCWSTR a, const CString& b) { return CString((a ? a : u"") + b.s_); }
    friend CString operator+(const CString& a, WCHAR b) { return CString(a.s_ + b); }
    friend CString operator+(WCHAR a, const CString& b) {
        return CString(std::u16string(1, a) + b.s_);
    }

    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.s_ == (b ? b : u""); }
    friend bool operator==(LPCWSTR a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
    friend bool operator!=(LPCWSTR a, const CString& b) { return !(b == a); }

    // The string with this id from the resource module; FALSE (and empty)
    // when there is none.
    BOOL LoadString(UINT id);

    // printf rules (flags - + blank 0 #, width, precision, '*', conversions
    // d i u x X c s p %, prefixes h l ll I64; %s is wide, %S narrow).
    // CString arguments may be passed for %s directly.
    template <class... Args>
    void Format(LPCWSTR format, const Args&... args) {
        FormatRaw(format, Pass(args)...);
    }
    template <class... Args>
    void Format(UINT formatId, const Args&... args) {
        CString format;
        format.LoadString(formatId);
        FormatRaw(format.s_.c_str(), Pass(args)...);
    }
    // A message text with inserts %1..%99 (FormatMessageW with the
    // arguments in order).
    template <class... Args>
    void FormatMessage(LPCWSTR format, const Args&... args) {
        FormatMessageRaw(format, Pass(args)...);
    }
    template <class... Args>
    void FormatMessage(UINT formatId, const Args&... args) {
        CString format;
        format.LoadString(formatId);
        FormatMessageRaw(format.s_.c_str(), Pass(args)...);
    }

    // Searches; -1 when not found. A start outside the string finds nothing.
    int Find(WCHAR ch, int start = 0) const;
    int Find(LPCWSTR text, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    // Replaces every `from` by `to`; answers how many.
    int Replace(WCHAR from, WCHAR to);
    // Compares ignoring case as lstrcmpiW does: <0, 0, >0.
    int CompareNoCase(LPCWSTR text) const { return lstrcmpiW(s_.c_str(), text ? text : u""); }
    int Compare(LPCWSTR text) const { return lstrcmpW(s_.c_str(), text ? text : u""); }

    const std::u16string& str() const { return s_; }

  private:
    explicit CString(std::u16string s) : s_(std::move(s)) {}

    static LPCWSTR Pass(const CString& s) { return s.s_.c_str(); }
    template <class T>
    static const T& Pass(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>,
                      "only plain values and strings can be formatted");
        return v;
    }
    void FormatRaw(LPCWSTR format, ...);
    void FormatMessageRaw(LPCWSTR format, ...);

    std::u16string s_;
};
