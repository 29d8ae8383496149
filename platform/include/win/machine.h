// Version, computer and user names, system folders, environment, command
// line, extended memory status (kernel).
#pragma once

#include <cstddef>

#include "win/types.h"
#include "win/error.h"

// 64 bits, so that memory sizes of 4 GiB and more fit.
typedef ULONGLONG DWORDLONG;

typedef struct _OSVERSIONINFOW {
    // The caller sets this before the call; it tells the plain record (276 bytes) from the
    // extended one (284).
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    // The first six members repeat OSVERSIONINFOW at the same offsets, which lets a caller pass
    // this record to GetVersionExW through a cast. Keep the two in step.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

// Five DWORDs and 128 two-byte characters make 20 + 256 = 276; the extended tail adds 8. The ANSI
// pair below has one-byte characters: 20 + 128 = 148, then 156.
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
static_assert(offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276);
static_assert(offsetof(OSVERSIONINFOEXW, wProductType) == 282);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
// Product types are compared whole, not tested as bits: 3 would match both 1 and 2 under &.
#define VER_NT_SERVER 0x0000003
// Suite values, in contrast, are bits of wSuiteMask and can occur together.
#define VER_SUITE_SMALLBUSINESS 0x00000001
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_TERMINAL 0x00000010
#define VER_SUITE_PERSONAL 0x00000200
#define VER_SUITE_SINGLEUSERTS 0x00000100

// Without the terminating null, so a buffer needs MAX_COMPUTERNAME_LENGTH + 1 characters; the same
// goes for UNLEN.
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

typedef struct _MEMORYSTATUSEX {
    // To be set to sizeof(MEMORYSTATUSEX), 64, before calling GlobalMemoryStatusEx.
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// The processor and memory layout; dwNumberOfProcessors counts the
// processors this process may run on.
typedef struct _SYSTEM_INFO {
    // The architecture overlays the low half of the older dwOemId.
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    // One bit for each processor, so it can describe 64 at most.
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    // Reservations start on multiples of this, which is coarser than dwPageSize; the two are not
    // interchangeable.
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
// The union and the page size take 8 bytes, three 8-byte members bring it to 32, and the last 16
// hold three DWORDs and two WORDs.
static_assert(sizeof(SYSTEM_INFO) == 48);
static_assert(offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 32);

#define PROCESSOR_ARCHITECTURE_AMD64 9
// Decimal 8664, not hexadecimal.
#define PROCESSOR_AMD_X8664 8664

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// Packs the version into one number: major in the lowest byte, minor in the next. Version 5.1 has
// the low word 0x0105, so comparing it unsplit orders versions wrongly.
DWORD WINAPI GetVersion(void);

// nSize goes in as the buffer's room in characters, not bytes, and comes back changed, so set it
// again before each call.
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

// By the Win32 convention the answer is the length without the null, or the size needed with the
// null when the buffer is too small. An answer of uSize or more therefore means that nothing
// usable was written.
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
// The length comes before the buffer here, the other way round from the folder calls above.
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// The process's Windows environment: the machine's variables (SystemRoot,
// windir, TEMP, TMP, USERPROFILE, ALLUSERSPROFILE, COMPUTERNAME, USERNAME,
// ...) plus what the process sets. Names compare case-insensitively.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A null lpValue removes the variable, which differs from setting it to an empty string.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
// The count answered includes the terminating null, while GetEnvironmentVariableW leaves it out on
// success.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

LPWSTR WINAPI GetCommandLineW(void);
LPSTR WINAPI GetCommandLineA(void);

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
