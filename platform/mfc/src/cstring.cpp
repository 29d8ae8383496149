// CString: positions clamp, Format shares the kernel's printf (C rules,
// no length limit), FormatMessage goes through FormatMessageW.
#include "mfc/cstring.h"

#include <algorithm>
#include <cstdarg>

#include "mfc/app.h"
#include "plat/text_format.h"

// Stops at the length or at a terminator, whichever comes first: "abcdef" with 3 gives "abc", "ab"
// with 5 gives "ab". The length is tested first, so an unterminated buffer isn't read past it.
CString::CString(LPCWSTR text, int length) {
    if (!text || length <= 0) return;
    size_t n = 0;
    while (n < static_cast<size_t>(length) && text[n]) ++n;
    s_.assign(text, n);
}

WCHAR CString::GetAt(int index) const {
    return index >= 0 && index < GetLength() ? s_[static_cast<size_t>(index)] : WCHAR(0);
}

// A position outside the text is ignored; the string never grows here.
void CString::SetAt(int index, WCHAR ch) {
    if (index >= 0 && index < GetLength()) s_[static_cast<size_t>(index)] = ch;
}

// Only grows the string. Until ReleaseBuffer the length includes the zero padding, and the pointer
// holds until the string is next changed.
LPWSTR CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength), u'\0');
    return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
    size_t n = s_.size();
    // A negative length means up to the first null: after GetBuffer(10) and writing "abc" the
    // string shrinks to 3. Otherwise the length is capped at the buffer's size.
    if (newLength < 0)
        n = std::min(n, std::char_traits<char16_t>::length(s_.c_str()));
    else
        n = std::min(n, static_cast<size_t>(newLength));
    s_.resize(n);
}

BOOL CString::LoadString(UINT id) {
    const WCHAR* text = nullptr;
    // With a size of 0 LoadStringW stores a pointer to the resource itself instead of copying.
    // That text isn't terminated, so the returned length is needed.
    int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (!text) {
        s_.clear();
        return FALSE;
    }
    s_.assign(text, static_cast<size_t>(length));
    return TRUE;
}

void CString::FormatRaw(LPCWSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    // Built apart from s_, because an argument may point into this very string.
    std::u16string out;
    {
        // The inner block ends the wrapper's life before va_end.
        plat::text::VaListArgs args(ap);
        plat::text::FormatPrintf(out, format, args, plat::text::PrintfRules::C);
    }
    va_end(ap);
    s_ = std::move(out);
}

void CString::FormatMessageRaw(LPCWSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    LPWSTR text = nullptr;
    // ALLOCATE_BUFFER makes the function allocate the text and store its address, hence the cast
    // of &text and the LocalFree below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, format, 0,
                             0, reinterpret_cast<LPWSTR>(&text), 0, &ap);
    va_end(ap);
    if (n && text)
        s_.assign(text, n);
    else
        s_.clear();
    if (text) LocalFree(text);
}

int CString::Find(WCHAR ch, int start) const {
    if (start < 0) start = 0;
    if (start >= GetLength()) return -1;
    size_t at = s_.find(ch, static_cast<size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCWSTR text, int start) const {
    if (!text) return -1;
    if (start < 0) start = 0;
    // A start equal to the length is allowed, unlike for a single character, so an empty text is
    // found at the end.
    if (start > GetLength()) return -1;
    size_t at = s_.find(text, static_cast<size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const {
    size_t at = s_.rfind(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(s_.substr(0, static_cast<size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    // first is clamped before count, so the space left can't be negative: "hello" with 3 and 10
    // gives "lo". The overload above relies on this when it passes the whole length.
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(s_.substr(s_.size() - static_cast<size_t>(count)));
}

int CString::Replace(WCHAR from, WCHAR to) {
    int n = 0;
    // Returns 0 even if the character occurs, since nothing would change.
    if (from == to) return 0;
    for (auto& c : s_)
        if (c == from) c = to, ++n;
    return n;
}
