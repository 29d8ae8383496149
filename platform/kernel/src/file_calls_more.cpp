// File calls of the 8-bit programs (names in the system code page) and
// the old free-space question.
#include <algorithm>
#include <cstdint>

#include "plat/machine.h"
#include "win/file.h"

// Converts 8-bit names to UTF-16 and leaves the work to the wide calls, MoveFileExW and
// GetDiskFreeSpaceExW, whose result and last error go back to the caller. A null name is passed on
// as null and not as an empty string, because the wide calls give null a meaning of its own.
// GetDiskFreeSpaceW goes the other way round: it takes byte counts from GetDiskFreeSpaceExW and
// expresses them in clusters of a fixed size.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string from = plat::machine::FromAnsi(lpExistingFileName);
    // A null target stays null: it deletes at the restart.
    const std::u16string to =
        lpNewFileName ? plat::machine::FromAnsi(lpNewFileName) : std::u16string();
    return MoveFileExW(from.c_str(), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    const std::u16string name =
        lpDirectoryName ? plat::machine::FromAnsi(lpDirectoryName) : std::u16string();
    return GetDiskFreeSpaceExW(lpDirectoryName ? name.c_str() : nullptr,
                               lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes,
                               lpTotalNumberOfFreeBytes);
}

BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
    ULARGE_INTEGER freeBytes{}, totalBytes{};
    // A null root is replaced here because GetDiskFreeSpaceExW would read null as the current
    // directory, not as the root.
    if (!GetDiskFreeSpaceExW(lpRootPathName ? lpRootPathName : u"\\", nullptr, &totalBytes,
                             &freeBytes))
        return FALSE;
    constexpr DWORD kSectors = 8, kSectorBytes = 512, kCluster = kSectors * kSectorBytes;
    // Rounds down to whole clusters and caps the count, since the results are 32-bit: 1 GiB gives
    // 262144 clusters of 4096 bytes, while 16 TiB would be 4294967296 and is reported as
    // 4294967295.
    auto clusters = [](uint64_t bytes) {
        return static_cast<DWORD>(std::min<uint64_t>(bytes / kCluster, 0xFFFFFFFFu));
    };
    if (lpSectorsPerCluster) *lpSectorsPerCluster = kSectors;
    if (lpBytesPerSector) *lpBytesPerSector = kSectorBytes;
    if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clusters(freeBytes.QuadPart);
    if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clusters(totalBytes.QuadPart);
    return TRUE;
}
