// Mapping a whole file read-only.
#include "pdev.h"
#include "plat/handles.h"

BOOL MapFileReadOnly(LPCWSTR pPath, void** ppView, const BYTE** ppBase, DWORD* pcbSize) {
    if (!pPath || !ppView || !ppBase) return FALSE;
    *ppView = nullptr;
    *ppBase = nullptr;
    HANDLE file = CreateFileW(pPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // INVALID_FILE_SIZE is also a possible low half of a real size, so only the last error tells a
    // failure apart.
    if (pcbSize) {
        DWORD high = 0;
        const DWORD low = GetFileSize(file, &high);
        // A file of 4 GB or more is no file this driver reads.
        if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) {
            CloseHandle(file);
            return FALSE;
        }
        *pcbSize = low;
    }
    // An empty file ends here: Windows makes no mapping of zero length, so the answer is FALSE.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return FALSE;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The view keeps the mapping alive after both handles are closed. The caller ends it by
    // unmapping *ppView.
    CloseHandle(mapping);
    if (!view) return FALSE;
    *ppView = view;
    *ppBase = static_cast<const BYTE*>(view);
    return TRUE;
}
