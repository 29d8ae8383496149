// The service control manager (kernel): opening the manager and a service,
// a service's status, configuration and control, creating and deleting
// services and locking the database. Services are the keys below
// HKLM\System\CurrentControlSet\Services that carry a DWORD "Type"; the
// manager keeps those keys as the mirror of what it was told.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/file.h"
#include "win/registry.h"

// Handles to the manager and to a service share one pointer type, so the compiler cannot catch one
// passed for the other. The pointed-to struct is left undefined, which keeps callers from looking
// inside.
typedef struct SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;

// Manager rights.
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
// 0x003F is the sum of the six manager bits above, 0x01 to 0x20. A new manager right needs its bit
// added here, or holders of full access would lack it.
#define SC_MANAGER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x003F)

#define SERVICES_ACTIVE_DATABASEW u"ServicesActive"
#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

// Service rights.
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
// 0x01FF covers the nine service bits from 0x0001 to 0x0100.
#define SERVICE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x01FF)

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
// A modifier, combined with one of the two process types: an interactive service with its own
// process is 0x110. Compare types by mask rather than by equality.
#define SERVICE_INTERACTIVE_PROCESS 0x00000100
#define SERVICE_DRIVER (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER | 0x00000008)
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
// Works out to 0x30 | 0x0B | 0x100 = 0x13B.
#define SERVICE_TYPE_ALL (SERVICE_WIN32 | SERVICE_DRIVER | SERVICE_INTERACTIVE_PROCESS)

// The state filter of EnumServicesStatus.
#define SERVICE_ACTIVE 0x00000001
#define SERVICE_INACTIVE 0x00000002
// Both filter bits together. The filter values are separate from the current states below: 1 means
// active here but SERVICE_STOPPED there.
#define SERVICE_STATE_ALL 0x00000003

// "Leave as it is" for ChangeServiceConfig's numbers.
#define SERVICE_NO_CHANGE 0xFFFFFFFF

// Start types and error control.
#define SERVICE_BOOT_START 0x00000000
// Zero is a real start type (SERVICE_BOOT_START) and a real error control, so zero cannot stand
// for "not given"; SERVICE_NO_CHANGE fills that role.
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_ERROR_SEVERE 0x00000002
#define SERVICE_ERROR_CRITICAL 0x00000003

// Current states.
#define SERVICE_STOPPED 0x00000001
// States are consecutive numbers, so test them with ==. A bit test would take SERVICE_STOP_PENDING
// (3) for SERVICE_STOPPED (1).
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

// These are bits, unlike the control codes below. One bit admits both pause and continue, so a
// control code cannot be used directly as a mask on dwControlsAccepted.
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004

// Controls.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    // Holds ERROR_SERVICE_SPECIFIC_ERROR when the real code is in dwServiceSpecificExitCode;
    // otherwise that second field carries no meaning.
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    // Counts up during a pending state to show progress; dwWaitHint gives the expected
    // milliseconds until the next change.
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;
// Seven 4-byte fields. The record is filled in the caller's memory, so a size change would break
// the layout both sides rely on.
static_assert(sizeof(SERVICE_STATUS) == 28);

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject);

// A service's configuration; the strings follow the record in the
// caller's buffer. Dependencies are a double-terminated list, groups
// with a leading '+'.
typedef struct _QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    // The string pointers lead into the caller's buffer, so they die with it and are not freed one
    // by one.
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    // For example, "A", zero, "+B", zero, zero names service A and group B. Reading it as a plain
    // string would stop after "A".
    LPWSTR lpDependencies;
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
} QUERY_SERVICE_CONFIGW, *LPQUERY_SERVICE_CONFIGW;

typedef struct _ENUM_SERVICE_STATUSW {
    LPWSTR lpServiceName;
    LPWSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
} ENUM_SERVICE_STATUSW, *LPENUM_SERVICE_STATUSW;

// A plain void pointer, so a service handle converts to it without a compiler message. Pass
// UnlockServiceDatabase just what LockServiceDatabase returned.
typedef LPVOID SC_LOCK;

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR lpPassword);
BOOL WINAPI DeleteService(SC_HANDLE hService);
BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
// cbBufSize counts bytes and must cover the record plus its strings. Callers usually ask with a
// size of 0 first, then allocate what pcbBytesNeeded reports.
BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded);
// SERVICE_NO_CHANGE keeps one of the three numbers; a NULL string keeps that string. An empty
// string is a new value, not "keep".
BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                 LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR lpPassword,
                                 LPCWSTR lpDisplayName);
// lpResumeHandle carries the position between calls when the buffer is too small: start it at 0
// and pass it back unchanged.
BOOL WINAPI EnumServicesStatusW(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                                LPENUM_SERVICE_STATUSW lpServices, DWORD cbBufSize, LPDWORD pcbBytesNeeded,
                                LPDWORD lpServicesReturned, LPDWORD lpResumeHandle);
SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE hSCManager);
BOOL WINAPI UnlockServiceDatabase(SC_LOCK ScLock);
