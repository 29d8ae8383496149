// Text helpers of the machine code: UTF-8/UTF-16, case folding and the
// system code page (through the kernel's text functions), wildcards and the
// buffer protocols of the name and folder functions.
#include <cstring>

#include "machine_internal.h"
#include "text_internal.h"
#include "win/string.h"
#include "win/error.h"

namespace plat::machine::detail {

std::u16string Utf8ToUtf16(std::string_view text, bool* ok) { return plat::text::FromUtf8(text, ok); }

std::string Utf16ToUtf8(std::u16string_view text, bool* ok) { return plat::text::ToUtf8(text, ok); }

char16_t FoldChar(char16_t c) { return plat::text::ToUpper(c); }

// Folding replaces each UTF-16 unit in place, so the result is as long as the input.
std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = FoldChar(c);
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so texts of different length can't be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

// Orders by the first differing folded unit. When one text is a prefix of the other, the shorter
// comes first: "ab" against "ABC" gives -1.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldChar(a[i]), y = FoldChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// For "a*bc" against "abbc", the star first takes nothing, "c" then fails on the second "b", and
// the retry with the star taking one "b" matches.
bool MatchFrom(std::u16string_view p, std::u16string_view n) {
    // Iterative '*' matching with one backtrack point.
    size_t pi = 0, ni = 0, star = std::u16string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || FoldChar(p[pi]) == FoldChar(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u16string_view::npos) {
            // Lets the latest star swallow one more unit and retries what follows it. Earlier
            // stars need no retry, since a later star can absorb whatever they would have taken.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    // The name is used up here, so anything but stars left in the pattern is a mismatch: "a?"
    // refuses "a".
    return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*.*" || pattern == u"*") return true;
    // "name." asks for names without an extension.
    if (pattern.size() > 1 && pattern.back() == u'.' && pattern != u"..") {
        // A name with a dot must match the pattern's final dot literally, while "." and ".." count
        // as having no extension. So "*." accepts "README" and "..", but refuses "a.txt".
        if (name.find(u'.') != std::u16string_view::npos && name != u"." && name != u"..") {
            return MatchFrom(pattern, name);
        }
        return MatchFrom(pattern.substr(0, pattern.size() - 1), name);
    }
    // "*.ext" style patterns ending in ".*" also match names without a dot.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        name.find(u'.') == std::u16string_view::npos) {
        // "read*.*" is tried as "read*" here and so finds "README".
        return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
    }
    return MatchFrom(pattern, name);
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
    // Too small a buffer stays untouched and the answer counts the terminator; success answers the
    // length without it. For "C:\" a size of 3 returns 4, and a size of 4 returns 3.
    // GetFullPathNameW relies on this difference to detect success.
    if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

// Same protocol as CopyOut, counted in bytes of the converted text.
DWORD CopyOutA(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::u16string Wide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace plat::machine::detail

namespace plat::machine {

std::u16string FromAnsi(const char* text, size_t length) {
    if (!text) return u"";
    return plat::text::Widen(CP_ACP, std::string_view(text, length));
}

// The null check comes first because strlen needs a real string.
std::u16string FromAnsi(const char* text) { return text ? FromAnsi(text, std::strlen(text)) : u""; }

std::string ToAnsi(const std::u16string& text) { return plat::text::Narrow(CP_ACP, text); }

}  // namespace plat::machine
