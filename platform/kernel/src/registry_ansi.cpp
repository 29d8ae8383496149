// The registry's 8-bit functions. Names and string data are converted
// through the system code page; string values stay UTF-16 in the store.
#include <string>

#include "registry_store.h"
#include "text_internal.h"
#include "win/registry.h"
#include "win/string.h"

using namespace plat::registry::detail;

namespace {

std::u16string ToWide(std::string_view text) { return plat::text::Widen(CP_ACP, text); }

std::string ToAnsi(std::u16string_view text) { return plat::text::Narrow(CP_ACP, text); }

// A null pointer becomes an empty view, because building a string_view from null is undefined. A
// null value name therefore addresses the same value as an empty name.
std::string_view ViewA(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// String data as stored (UTF-16, little-endian) to the code page and back,
// unit by unit, so embedded and missing terminators come through as they are.
std::vector<BYTE> DataToAnsi(const std::vector<BYTE>& data) {
    // Two bytes make one unit, so an odd last byte is left out: 5 bytes give 2 units.
    std::u16string text(data.size() / 2, 0);
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    std::string bytes = ToAnsi(text);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

std::vector<BYTE> DataToWide(const BYTE* data, DWORD size) {
    // The explicit size keeps embedded zeros in the text. The four bytes of "abc" with its
    // terminator become eight.
    std::u16string text = ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> out(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = BYTE(text[i] & 0xFF);
        out[2 * i + 1] = BYTE(text[i] >> 8);
    }
    return out;
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    // A null or empty subkey has no path components, so the result is a second handle to hKey
    // itself, with the access asked for here.
    return OpenKey(hKey, ToWide(ViewA(lpSubKey)), samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                            const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    // Null is refused here, unlike in RegOpenKeyExA. An empty string passes and opens hKey itself.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return CreateKey(hKey, ToWide(lpSubKey), ToWide(ViewA(lpClass)), dwOptions, samDesired, phkResult,
                     lpdwDisposition);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    // A buffer without a size could not be bounded. A size without a buffer is accepted.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRecord value;
    LONG rc = QueryValue(hKey, ToWide(ViewA(lpValueName)), &value);
    if (rc != ERROR_SUCCESS) return rc;
    // Converted before the copy, so that CopyData works with the size in code page bytes: a stored
    // "abc" with terminator is 8 bytes and becomes 4.
    if (IsStringType(value.type)) value.data = DataToAnsi(value.data);
    // Set before the copy, so the caller learns the type even when CopyData returns an error.
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Other types are stored byte for byte. Null data also goes straight through, since it cannot
    // be converted; SetValue answers ERROR_NOACCESS if cbData is not zero.
    if (!IsStringType(dwType) || !lpData) return SetValue(hKey, ToWide(ViewA(lpValueName)), dwType, lpData, cbData);
    std::vector<BYTE> wide = DataToWide(lpData, cbData);
    // The size passed on is that of the converted data, not cbData.
    return SetValue(hKey, ToWide(ViewA(lpValueName)), dwType, wide.data(), DWORD(wide.size()));
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, ToWide(ViewA(lpValueName))); }

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // Only null is refused. An empty string names hKey itself, which DeleteKey then removes if it
    // is neither protected nor has subkeys.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, ToWide(lpSubKey));
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    // lpcchClass may come without lpClass, to ask for the class length alone.
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    SubkeyRecord key;
    LONG rc = EnumKey(hKey, dwIndex, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // The name goes first: if it cannot be copied, class and time stay unwritten.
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
    // If the name cannot be copied, type and data outputs are left untouched, and the caller can
    // repeat the same index.
    if ((rc = CopyName<char>(ToAnsi(value.name), lpValueName, lpcchValueName)) != ERROR_SUCCESS) return rc;
    if (IsStringType(value.type)) value.data = DataToAnsi(value.data);
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}
