// The registry's 8-bit functions. Names and string data are converted
// through the system code page; string values stay UTF-16 in the store.
// The conversion here covers the single-byte default code page 1252 until
// the kernel's code-page functions are shared with the registry.
#include <string>

#include "registry_store.h"
#include "win/registry.h"

using namespace plat::registry::detail;

namespace {

// Code page 1252 at 0x80..0x9F; the rest of the page is Latin-1. The five
// unassigned bytes map to the control characters of the same number.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t CharToWide(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : char16_t(c); }

char WideToChar(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    for (int i = 0; i < 32; ++i) {
        if (kHigh1252[i] == c) return char(0x80 + i);
    }
    return '?';  // no such character in the code page
}

std::u16string ToWide(std::string_view text) {
    std::u16string out(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) out[i] = CharToWide(static_cast<unsigned char>(text[i]));
    return out;
}

std::string ToAnsi(std::u16string_view text) {
    std::string out(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) out[i] = WideToChar(text[i]);
    return out;
}

std::string_view ViewA(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// String data as stored (UTF-16, little-endian) to the code page, unit by
// unit, so embedded and missing terminators come through as they are.
std::vector<BYTE> DataToAnsi(const std::vector<BYTE>& data) {
    std::vector<BYTE> out(data.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = BYTE(WideToChar(char16_t(data[2 * i] | (data[2 * i + 1] << 8))));
    return out;
}

std::vector<BYTE> DataToWide(const BYTE* data, DWORD size) {
    std::vector<BYTE> out(size_t(size) * 2);
    for (DWORD i = 0; i < size; ++i) {
        char16_t c = CharToWide(data[i]);
        out[2 * i] = BYTE(c & 0xFF);
        out[2 * i + 1] = BYTE(c >> 8);
    }
    return out;
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, ToWide(ViewA(lpSubKey)), samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                            const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return CreateKey(hKey, ToWide(lpSubKey), ToWide(ViewA(lpClass)), dwOptions, samDesired, phkResult,
                     lpdwDisposition);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRecord value;
    LONG rc = QueryValue(hKey, ToWide(ViewA(lpValueName)), &value);
    if (rc != ERROR_SUCCESS) return rc;
    if (IsStringType(value.type)) value.data = DataToAnsi(value.data);
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!IsStringType(dwType) || !lpData) return SetValue(hKey, ToWide(ViewA(lpValueName)), dwType, lpData, cbData);
    std::vector<BYTE> wide = DataToWide(lpData, cbData);
    return SetValue(hKey, ToWide(ViewA(lpValueName)), dwType, wide.data(), DWORD(wide.size()));
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, ToWide(ViewA(lpValueName))); }

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, ToWide(lpSubKey));
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    SubkeyRecord key;
    LONG rc = EnumKey(hKey, dwIndex, &key);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = CopyName<char>(ToAnsi(key.name), lpName, lpcchName)) != ERROR_SUCCESS) return rc;
    std::string cls = ToAnsi(key.cls);
    if (lpClass) {
        if ((rc = CopyName<char>(cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return rc;
    } else if (lpcchClass) {
        *lpcchClass = DWORD(cls.size());
    }
    SetTime(lpftLastWriteTime, key.writeTime);
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRecord value;
    LONG rc = EnumValue(hKey, dwIndex, &value);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = CopyName<char>(ToAnsi(value.name), lpValueName, lpcchValueName)) != ERROR_SUCCESS) return rc;
    if (IsStringType(value.type)) value.data = DataToAnsi(value.data);
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}
