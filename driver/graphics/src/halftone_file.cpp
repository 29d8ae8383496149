// The halftone data file beside the driver's data file: the entry for the
// instance's resolution and halftoning mode is copied into its heap.
#include <cstring>

#include "korv/models.h"
#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "pdev.h"

namespace {

// Indexes of 0 to 3 are valid, which is the range HalftoneEntryIndex yields.
constexpr DWORD kHeaderEntries = 4;

// Copies the bytes out because p need not be aligned for a DWORD. The caller has to make sure four
// bytes are there.
DWORD ReadDword(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

bool IsGroup1Name(LPCWSTR name) {
    if (!name || !*name) return false;
    for (LPCWSTR member : MODEL_GROUP_1)
        if (lstrcmpiW(name, member) == 0) return true;
    return false;
}

}  // namespace

// Mode 2 takes the odd entry of a resolution's pair: 600 with mode 2 gives 2 + 1 = 3, 300 with any
// other mode gives 0. A resolution other than 600 counts as 300.
DWORD HalftoneEntryIndex(SHORT resolution, SHORT halftoning) {
    return (resolution == 600 ? 2u : 0u) + (halftoning == 2 ? 1u : 0u);
}

// The outputs are set only on TRUE, and cbFile has to be the true size of the bytes at pFile.
BOOL FindHalftoneEntry(const BYTE* pFile, DWORD cbFile, DWORD index, DWORD minBytes, DWORD* pOffset,
                       DWORD* pSize) {
    if (!pFile || index >= kHeaderEntries) return FALSE;
    // Four leading bytes, then an offset and a size per entry: 36 bytes in all. Entry 3 has its
    // offset at 28 and its size at 32, so it ends exactly there.
    const DWORD headerBytes = 4 + 8 * kHeaderEntries;
    if (cbFile < headerBytes) return FALSE;
    const DWORD offset = ReadDword(pFile + 4 + 8 * index);
    const DWORD size = ReadDword(pFile + 8 + 8 * index);
    if (size == 0 || size < minBytes) return FALSE;
    // Both ends inside the file, without wrapping.
    if (offset > cbFile || size > cbFile - offset) return FALSE;
    *pOffset = offset;
    *pSize = size;
    return TRUE;
}

BOOL BuildDataFilePath(PDEV* ppdev, UINT stringId, LPCWSTR pSubPath, LPCWSTR pDataFile, LPWSTR pOut) {
    if (!pDataFile || !*pDataFile || !pOut) return FALSE;
    const int length = lstrlenW(pDataFile);
    // Finds the last backslash, so the folder is kept with its separator: for C:\d\x.dat cut is 4
    // and five characters are copied. A name without a folder is refused.
    int cut = -1;
    for (int i = 0; i < length; ++i)
        if (pDataFile[i] == u'\\') cut = i;
    if (cut < 0) return FALSE;
    WCHAR name[MAX_PATH] = {};
    if (LoadStringW(ppdev->hModule, stringId, name, MAX_PATH) <= 0) return FALSE;
    const int subLength = pSubPath ? lstrlenW(pSubPath) : 0;
    // Counts characters without the terminator; pOut must hold MAX_PATH of them.
    const int total = (cut + 1) + (subLength ? subLength + 1 : 0) + lstrlenW(name);
    if (total >= MAX_PATH) return FALSE;  // no room for the terminator
    int at = 0;
    for (int i = 0; i <= cut; ++i) pOut[at++] = pDataFile[i];
    if (subLength) {
        for (int i = 0; i < subLength; ++i) pOut[at++] = pSubPath[i];
        pOut[at++] = u'\\';
    }
    for (int i = 0; name[i]; ++i) pOut[at++] = name[i];
    pOut[at] = 0;
    return TRUE;
}

BOOL LoadHalftoneData(PDEV* ppdev) {
    auto* info = reinterpret_cast<DRIVER_INFO_2W*>(AllocPrinterDriverInfo(ppdev->hPrinter, 2));
    if (!info) return FALSE;
    const bool group1 = IsGroup1Name(ppdev->dm.dmPublic.dmDeviceName) || IsGroup1Name(info->pName);
    WCHAR path[MAX_PATH] = {};
    const BOOL built = BuildDataFilePath(
        ppdev, group1 ? IDS_HALFTONE_FILE_GROUP1 : IDS_HALFTONE_FILE_OTHER, nullptr, info->pDataFile, path);
    // The strings of info lie in the same allocation, so it can go only after the path is built.
    LocalFree(info);
    if (!built) return FALSE;

    // The least number of records the entry must hold for this resolution; a shorter table is
    // refused instead of being read past its end later.
    const DWORD records = ppdev->wResolution == 600 ? HALFTONE_RECORDS_600 : HALFTONE_RECORDS_300;
    const DWORD index = HalftoneEntryIndex(ppdev->wResolution, ppdev->wHalftoning);
    CRITICAL_SECTION* lock = HalftoneFileLock();
    if (lock) EnterCriticalSection(lock);
    BOOL ok = FALSE;
    void* view = nullptr;
    const BYTE* base = nullptr;
    DWORD cbFile = 0;
    if (MapFileReadOnly(path, &view, &base, &cbFile)) {
        DWORD offset = 0, size = 0;
        if (FindHalftoneEntry(base, cbFile, index, records * HALFTONE_RECORD_SIZE, &offset, &size)) {
            // Whole records only: readers index by record.
            const DWORD keep = size / HALFTONE_RECORD_SIZE * HALFTONE_RECORD_SIZE;
            auto* copy = static_cast<BYTE*>(ppdev->AllocZeroed(keep));
            if (copy) {
                std::memcpy(copy, base + offset, keep);
                // The old table goes only once the new one is complete, so a failed load leaves
                // the earlier data and its size in place.
                if (ppdev->pHalftoneData) ppdev->FreeHeap(ppdev->pHalftoneData);
                ppdev->pHalftoneData = copy;
                ppdev->cbHalftoneData = keep;
                ok = TRUE;
            }
        }
        UnmapViewOfFile(view);
    }
    if (lock) LeaveCriticalSection(lock);
    return ok;
}
