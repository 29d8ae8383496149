// Pointer shapes. The headless screen draws no pointer, so a system shape
// is only a handle that window classes keep.
#include "windows.h"

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    const auto id = reinterpret_cast<ULONG_PTR>(lpCursorName);
    if (hInstance || id < 32512 || id > 32651) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Far above the GDI's and the user area's own handle values.
    return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(0x7C000000u + id));
}
