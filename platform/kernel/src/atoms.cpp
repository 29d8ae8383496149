// The local atom table: strings (compared without case) under numbers from
// 0xC000, each with its count of adds; "#n" and numbers below 0xC000 are
// integer atoms that need no table.
#include <map>
#include <mutex>
#include <string>

#include "machine_internal.h"
#include "win/atom.h"
#include "win/error.h"
#include "win/resource.h"

namespace {

constexpr ATOM kFirstStringAtom = 0xC000;

struct Entry {
    std::u16string name;
    unsigned refs = 0;
};

struct Table {
    std::mutex mu;
    std::map<ATOM, Entry> atoms;
};
Table& T() {
    static Table* t = new Table;
    return *t;
}

// An integer atom's value (0 when the text is not one).
ATOM IntegerAtom(LPCWSTR text) {
    if (IS_INTRESOURCE(text)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(text));
    if (text[0] != u'#') return 0;
    unsigned value = 0;
    for (const char16_t* p = text + 1; *p; ++p) {
        if (*p < u'0' || *p > u'9' || value > 0xFFFF) return 0;
        value = value * 10 + unsigned(*p - u'0');
    }
    return value > 0 && value < kFirstStringAtom ? ATOM(value) : 0;
}

ATOM Find(Table& t, const std::u16string& name) {
    for (const auto& [atom, entry] : t.atoms)
        if (plat::machine::detail::EqualNoCase(entry.name, name)) return atom;
    return 0;
}

}  // namespace

ATOM WINAPI AddAtomW(LPCWSTR lpString) {
    if (!lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (ATOM integer = IntegerAtom(lpString)) return integer;
    const std::u16string name(lpString);
    if (name.empty() || name.size() > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Table& t = T();
    std::lock_guard lock(t.mu);
    if (ATOM atom = Find(t, name)) {
        ++t.atoms[atom].refs;
        return atom;
    }
    for (unsigned atom = kFirstStringAtom; atom <= 0xFFFF; ++atom)
        if (!t.atoms.count(ATOM(atom))) {
            t.atoms[ATOM(atom)] = Entry{name, 1};
            return ATOM(atom);
        }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

ATOM WINAPI FindAtomW(LPCWSTR lpString) {
    if (!lpString) return 0;
    if (ATOM integer = IntegerAtom(lpString)) return integer;
    Table& t = T();
    std::lock_guard lock(t.mu);
    if (ATOM atom = Find(t, lpString)) return atom;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

UINT WINAPI GetAtomNameW(ATOM nAtom, LPWSTR lpBuffer, int nSize) {
    if (!lpBuffer || nSize <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name;
    if (nAtom > 0 && nAtom < kFirstStringAtom) {
        const std::string digits = "#" + std::to_string(nAtom);
        name.assign(digits.begin(), digits.end());
    } else {
        Table& t = T();
        std::lock_guard lock(t.mu);
        auto it = t.atoms.find(nAtom);
        if (it == t.atoms.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        name = it->second.name;
    }
    // Cut to fit, as Windows does.
    const size_t n = std::min<size_t>(name.size(), size_t(nSize) - 1);
    name.copy(lpBuffer, n);
    lpBuffer[n] = 0;
    return static_cast<UINT>(n);
}

ATOM WINAPI DeleteAtom(ATOM nAtom) {
    if (nAtom > 0 && nAtom < kFirstStringAtom) return 0;
    Table& t = T();
    std::lock_guard lock(t.mu);
    auto it = t.atoms.find(nAtom);
    if (it == t.atoms.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nAtom;
    }
    if (--it->second.refs == 0) t.atoms.erase(it);
    return 0;
}
