// INTERIM: the library's version until the Quality page's code brings its
// own GetLibraryVersion; this file goes when that lands.
#include "profile.h"

BOOL GetLibraryVersion(DWORD* pMostSignificant, DWORD* pLeastSignificant) {
    *pMostSignificant = *pLeastSignificant = 0;
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(UiModule(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size) return FALSE;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block) return FALSE;
    BOOL ok = FALSE;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (GetFileVersionInfoW(path, 0, size, block) &&
        VerQueryValueW(block, u"\\", reinterpret_cast<LPVOID*>(&info), &infoSize) && info && infoSize) {
        *pMostSignificant = info->dwFileVersionMS;
        *pLeastSignificant = info->dwFileVersionLS;
        ok = TRUE;
    }
    HeapFree(GetProcessHeap(), 0, block);
    return ok;
}
