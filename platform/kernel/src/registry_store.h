// The registry's store: keys and values in the machine's SQLite database,
// and the process's table of open keys. The API files turn these answers
// into the Windows buffer protocols.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"

namespace plat::registry::detail {

// Windows-like case folding of UTF-16 text, one code unit at a time, so a
// folded name keeps its length.
char16_t FoldUnit(char16_t c);
std::u16string Fold(std::u16string_view text);

// UTF-16 <-> UTF-8 that keeps unpaired surrogates (encoded as three bytes),
// so every registry name round-trips.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Text of a possibly null Windows string.
inline std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

struct ValueRecord {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct SubkeyRecord {
    std::u16string name;
    std::u16string cls;
    uint64_t writeTime = 0;
};

struct KeyInfo {
    std::u16string cls;
    DWORD subkeys = 0;
    DWORD maxSubkeyLen = 0;  // characters, no terminator
    DWORD maxClassLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;  // bytes
    uint64_t writeTime = 0;
};

// Every call answers ERROR_SUCCESS or the Windows error code.
LONG OpenKey(HKEY parent, std::u16string_view subkey, REGSAM sam, HKEY* result);
LONG CreateKey(HKEY parent, std::u16string_view subkey, std::u16string_view cls, DWORD options, REGSAM sam,
               HKEY* result, DWORD* disposition);
LONG CloseKey(HKEY key);
LONG FlushKey(HKEY key);
LONG QueryValue(HKEY key, std::u16string_view name, ValueRecord* out);
LONG SetValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
LONG DeleteValue(HKEY key, std::u16string_view name);
LONG DeleteKey(HKEY key, std::u16string_view subkey);
LONG EnumKey(HKEY key, DWORD index, SubkeyRecord* out);
LONG EnumValue(HKEY key, DWORD index, ValueRecord* out);
LONG QueryInfo(HKEY key, KeyInfo* out);

bool IsPredefined(HKEY key);

// The size-query protocol of value data: no buffer gives the size; a short
// buffer gives ERROR_MORE_DATA with the size needed; else the bytes.
inline LONG CopyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size) {
    auto need = DWORD(data.size());
    if (!size) return ERROR_SUCCESS;
    if (buffer) {
        if (*size < need) {
            *size = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(buffer, data.data(), need);
    }
    *size = need;
    return ERROR_SUCCESS;
}

// Names: the buffer's count includes room for the terminator; on success
// the count becomes the length without it. A short buffer leaves the count
// alone and answers ERROR_MORE_DATA, as the enumeration functions do.
template <class Char>
LONG CopyName(std::basic_string_view<Char> name, Char* buffer, LPDWORD count) {
    if (*count <= name.size()) return ERROR_MORE_DATA;
    if (!name.empty()) std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
    buffer[name.size()] = 0;
    *count = DWORD(name.size());
    return ERROR_SUCCESS;
}

inline void SetTime(PFILETIME out, uint64_t time) {
    if (!out) return;
    out->dwLowDateTime = DWORD(time);
    out->dwHighDateTime = DWORD(time >> 32);
}

inline bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace plat::registry::detail
