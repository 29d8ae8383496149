// Text helpers the network area shares: names compare without case the
// way computer names, protocol sequences and share names do (ASCII).
#pragma once

#include <string>

#include "win/types.h"

namespace plat::net_text {

inline char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

inline std::u16string UpperText(std::u16string s) {
    for (auto& c : s) c = Upper(c);
    return s;
}

inline bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// A NUL-terminated argument as a string (null: empty).
inline std::u16string Text(const WCHAR* s) {
    std::u16string t;
    if (s)
        while (*s) t += *s++;
    return t;
}

}  // namespace plat::net_text
