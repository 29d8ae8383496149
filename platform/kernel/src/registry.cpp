// The registry's UTF-16 functions: argument checks and buffer protocols
// over the store.
#include "win/registry.h"

#include "registry_store.h"

using namespace plat::registry::detail;

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, View(lpSubKey), samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                            const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return CreateKey(hKey, lpSubKey, View(lpClass), dwOptions, samDesired, phkResult, lpdwDisposition);
}

LONG WINAPI RegCloseKey(HKEY hKey) { return CloseKey(hKey); }

LONG WINAPI RegFlushKey(HKEY hKey) { return FlushKey(hKey); }

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRecord value;
    LONG rc = QueryValue(hKey, View(lpValueName), &value);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    return SetValue(hKey, View(lpValueName), dwType, lpData, cbData);
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return DeleteValue(hKey, View(lpValueName)); }

LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey);
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    SubkeyRecord key;
    LONG rc = EnumKey(hKey, dwIndex, &key);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = CopyName<char16_t>(key.name, lpName, lpcchName)) != ERROR_SUCCESS) return rc;
    if (lpClass) {
        if ((rc = CopyName<char16_t>(key.cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return rc;
    } else if (lpcchClass) {
        *lpcchClass = DWORD(key.cls.size());
    }
    SetTime(lpftLastWriteTime, key.writeTime);
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRecord value;
    LONG rc = EnumValue(hKey, dwIndex, &value);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = CopyName<char16_t>(value.name, lpValueName, lpcchValueName)) != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                             PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG rc = QueryInfo(hKey, &info);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass) {
        if (*lpcchClass <= info.cls.size()) {
            *lpcchClass = DWORD(info.cls.size());
            return ERROR_MORE_DATA;
        }
        CopyName<char16_t>(info.cls, lpClass, lpcchClass);
    } else if (lpcchClass) {
        *lpcchClass = DWORD(info.cls.size());
    }
    if (lpcSubKeys) *lpcSubKeys = info.subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 20;  // a minimal descriptor; none is kept
    SetTime(lpftLastWriteTime, info.writeTime);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- older forms

LONG WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {  // the same handle comes back, as documented
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return OpenKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

LONG WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return CreateKey(hKey, View(lpSubKey), {}, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, phkResult, nullptr);
}

LONG WINAPI RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, PLONG lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    HKEY key = hKey;
    if (lpSubKey && *lpSubKey) {
        LONG rc = OpenKey(hKey, lpSubKey, KEY_QUERY_VALUE, &key);
        if (rc != ERROR_SUCCESS) return rc;
    }
    ValueRecord value;
    LONG rc = QueryValue(key, u"", &value);
    if (key != hKey) CloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) {  // a key without a default value reads as an empty string
        value.type = REG_SZ;
        value.data.assign(2, 0);
    } else if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = *lpcbData < 0 ? 0 : DWORD(*lpcbData);
    rc = CopyData(value.data, reinterpret_cast<LPBYTE>(lpData), &size);
    *lpcbData = LONG(size);
    return rc;
}

LONG WINAPI RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD) {
    if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
    HKEY key = hKey;
    if (lpSubKey && *lpSubKey) {
        LONG rc = CreateKey(hKey, lpSubKey, {}, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, &key, nullptr);
        if (rc != ERROR_SUCCESS) return rc;
    }
    // The size given is ignored: the string is stored with its terminator.
    std::u16string_view text(lpData);
    LONG rc = SetValue(key, u"", REG_SZ, reinterpret_cast<const BYTE*>(lpData), DWORD((text.size() + 1) * 2));
    if (key != hKey) CloseKey(key);
    return rc;
}

LONG WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
    DWORD count = cchName;
    return RegEnumKeyExW(hKey, dwIndex, lpName, &count, nullptr, nullptr, nullptr, nullptr);
}
