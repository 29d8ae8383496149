// The application flag table of one load and the match against a program.
#include <cstring>

#include "korv/settings.h"
#include "windows.h"

BOOL AddAppFlagEntry(PAPP_FLAG_TABLE pTable, LPCWSTR pName, const APP_FLAG_RECORD* pRecord) {
    if (pTable->dwCount == pTable->dwCapacity) {
        // Room grows 8, 16, 32, so the ninth entry is the first to need a larger block. That may
        // move the entries, so pointers into pEntries must not be kept across an add.
        const DWORD capacity = pTable->dwCapacity ? pTable->dwCapacity * 2 : 8;
        void* grown =
            pTable->pEntries
                ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, pTable->pEntries,
                              sizeof(APP_FLAG_ENTRY) * capacity)
                : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(APP_FLAG_ENTRY) * capacity);
        // A failed HeapReAlloc leaves the old block valid, and the table still points to it with
        // its count unchanged.
        if (!grown) return FALSE;
        pTable->pEntries = static_cast<PAPP_FLAG_ENTRY>(grown);
        pTable->dwCapacity = capacity;
    }
    APP_FLAG_ENTRY& e = pTable->pEntries[pTable->dwCount++];
    CopyStringN(e.szName, pName, APP_FLAG_NAME_CHARS + 1);
    e.dwVersionHigh = pRecord->dwFileVersionMS;
    e.dwVersionLow = pRecord->dwFileVersionLS;
    e.dwFlags = pRecord->dwFlags;
    return TRUE;
}

void FreeAppFlagTable(PAPP_FLAG_TABLE pTable) {
    if (pTable->pEntries) HeapFree(GetProcessHeap(), 0, pTable->pEntries);
    pTable->pEntries = nullptr;
    pTable->dwCount = pTable->dwCapacity = 0;
}

DWORD MatchApplicationFlags(const APP_FLAG_TABLE* pTable, LPCWSTR pFileName, DWORD dwVersionHigh,
                            DWORD dwVersionLow) {
    DWORD flags = 0;
    for (DWORD i = 0; i < pTable->dwCount; ++i) {
        const APP_FLAG_ENTRY& e = pTable->pEntries[i];
        if (lstrcmpiW(e.szName, pFileName) != 0) continue;
        if (e.dwVersionHigh == dwVersionHigh && e.dwVersionLow == dwVersionLow) {
            // A toggle entry flips its bits, so a flag set by an earlier entry is cleared again;
            // the order of entries therefore matters.
            if (e.dwFlags & APPFLAG_TOGGLE)
                flags ^= e.dwFlags;
            else
                flags |= e.dwFlags;
        } else if (e.dwVersionHigh > dwVersionHigh ||
                   (e.dwVersionHigh == dwVersionHigh && e.dwVersionLow > dwVersionLow)) {
            // An entry also covers older versions of its program: one for 2.0 applies to 1.5,
            // while one for 1.0 adds nothing. Toggle entries are ORed here too.
            flags |= e.dwFlags;
        }
    }
    return flags;
}
