// The engine manager's entry table and the records that cross it: what the
// status manager sees of an engine.
#pragma once

#include <cstddef>

#include "korv/monitor_contract.h"
#include "windows.h"

// Engine error codes (the thread's last error); all others are system codes.
inline constexpr DWORD EMON_ERR_PRINTER = 0x20000000;  // + the printer's status byte
inline constexpr DWORD EMON_ERR_READ = 0x20000000;     // trace code of a failed read
inline constexpr DWORD EMON_ERR_WRITE = 0x20000001;    // trace code of a failed write
inline constexpr DWORD EMON_ERR_DOC_OPEN = 0x20000002;
inline constexpr DWORD EMON_ERR_NO_DOC = 0x20000003;
inline constexpr DWORD EMON_ERR_BAD_DATA = 0x20000004;
inline constexpr DWORD EMON_ERR_PORT_UNSUPPORTED = 0x20000005;
inline constexpr DWORD EMON_ERR_PORT_DATA = 0x20000006;
inline constexpr DWORD EMON_ERR_DEVICE_ID = 0x20000007;
inline constexpr DWORD EMON_ERR_BAD_REPLY = 0x20000008;
inline constexpr DWORD EMON_ERR_SHORT_TRANSFER = 0x20000009;
inline constexpr DWORD EMON_ERR_CANCELLED = 0x2000000A;
inline constexpr DWORD EMON_ERR_UNSUPPORTED = 0x2000000B;

// EMON_Control codes.
inline constexpr DWORD EMON_CTL_CANCEL = 0x800;
inline constexpr DWORD EMON_CTL_PAUSE = 0x801;
inline constexpr DWORD EMON_CTL_RESUME = 0x802;
inline constexpr DWORD EMON_CTL_FORCE = 0x803;
inline constexpr DWORD EMON_CTL_CLEANING = 0x805;
inline constexpr DWORD EMON_CTL_STATUS_SENSE = 0x806;
inline constexpr DWORD EMON_CTL_PORT_MODE = 0x807;

// The status record handed to the status callback. It lives in memory only:
// native pointers, cbSize is our record's size.
struct EMON_STATUS {
    DWORD cbSize;
    DWORD dwPrinterStatus;
    DWORD dwJobStatus;
    DWORD reserved12;
    DWORD reserved16;
    LPWSTR pszDeviceId;
    DWORD dwModelInfo1;
    DWORD dwModelInfo2;
    DWORD dwSourceIndex;
    DWORD dwSourceParam;
    DWORD cSources;
    DWORD* pdwSourcePaper;
    LPWSTR* ppszSourcePaperName;
    DWORD dwJobId;
    DWORD dwTotalPages;
    DWORD dwPagesStarted;
    DWORD dwPagesPrinted;
    DWORD dwPagePhase;
    DWORD dwJobOverheadMs;
    DWORD dwPageTimeMs;
    LONG dwPageTimeAdjustMs;  // may be negative
    DWORD dwPaperSize;
    LPWSTR pszPaperName;
    LPWSTR pszMachine;
    LPWSTR pszUser;
    LPWSTR pszDocument;
    LPWSTR pszNotifyName;
    DWORD reserved[4];
};

typedef BOOL(WINAPI* EMON_STATUS_CALLBACK)(DWORD context, EMON_STATUS* status);

typedef BOOL(WINAPI* PFN_EMON_OPEN)(LPCWSTR portName, HANDLE port, const MONITOR* monitor, HANDLE* engine,
                                    DWORD context, EMON_STATUS_CALLBACK callback, LPCWSTR printerName);
typedef BOOL(WINAPI* PFN_EMON_CLOSE)(HANDLE engine);
typedef BOOL(WINAPI* PFN_EMON_STARTDOC)(HANDLE engine, LPCWSTR printerName, DWORD jobId, DWORD level,
                                        LPBYTE docInfo);
typedef BOOL(WINAPI* PFN_EMON_ENDDOC)(HANDLE engine);
typedef BOOL(WINAPI* PFN_EMON_WRITEPAGE)(HANDLE engine, LPVOID page, DWORD size);
typedef BOOL(WINAPI* PFN_EMON_CONTROL)(HANDLE engine, DWORD code, DWORD value);
typedef BOOL(WINAPI* PFN_EMON_JOBINFO)(HANDLE engine, DWORD pages, LPBYTE jobInfo2, LPBYTE jobHeader);
typedef BOOL(WINAPI* PFN_EMON_READ)(HANDLE engine, LPBYTE buffer, DWORD size, LPDWORD read);
typedef BOOL(WINAPI* PFN_EMON_GETDATA)(HANDLE engine, DWORD controlId, LPCWSTR valueName, LPWSTR in, DWORD inSize,
                                       LPWSTR out, DWORD outSize, LPDWORD returned);
typedef LPVOID(WINAPI* PFN_EMON_ALLOCPAGEMEMORY)(HANDLE engine, LPVOID address, SIZE_T size, DWORD type,
                                                 DWORD protect);
typedef BOOL(WINAPI* PFN_EMON_FREEPAGEMEMORY)(HANDLE engine, LPVOID address, SIZE_T size, DWORD freeType);
typedef BOOL(WINAPI* PFN_EMON_SETPRINTERNAME)(HANDLE engine, LPCWSTR printerName);

// Filled by EMON_Init; dwSize is our record's size.
struct EMON_FUNCTIONS {
    DWORD dwSize;
    PFN_EMON_OPEN pfnOpen;
    PFN_EMON_CLOSE pfnClose;
    PFN_EMON_STARTDOC pfnStartDoc;
    PFN_EMON_ENDDOC pfnEndDoc;
    PFN_EMON_WRITEPAGE pfnWritePage;
    PFN_EMON_CONTROL pfnControl;
    PFN_EMON_JOBINFO pfnJobInfo;
    PFN_EMON_READ pfnRead;
    PFN_EMON_GETDATA pfnGetData;
    PFN_EMON_ALLOCPAGEMEMORY pfnAllocPageMemory;
    PFN_EMON_FREEPAGEMEMORY pfnFreePageMemory;
    PFN_EMON_SETPRINTERNAME pfnSetPrinterName;
};

typedef BOOL(WINAPI* PFN_EMON_INIT)(LPCWSTR monitorKeyPath, EMON_FUNCTIONS* functions);
