// The settings record's functions shared by the user-interface library and
// the graphics driver: defaults, validation and merge of a device mode from
// outside, conversion between record versions, the paper table and the
// custom forms, the application flag match and small text helpers.
//
// A device mode from outside is input: nothing here reads beyond its
// dmSize + dmDriverExtra bytes or writes into it.
#pragma once

#include "korv/driver_devmode.h"
#include "korv/paper_table.h"
#include "korv/printer_data.h"
#include "plat/devmode_bounds.h"
#include "win/types.h"

#define CDM_CONVERT 0x01
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// String ids of the library's string table used by the settings functions.
#define IDS_PAPER_LETTER 78
#define IDS_PAPER_A4 80
#define IDS_FORM1_PAPER 95  // "Form 1" as a paper name; 96, 97 follow
#define IDS_CUSTOM_FORM1 7000  // "Form 1" as a form name; 7001, 7002 follow

#define CUSTOM_FORM_NAME_CUT 30  // characters of a default form name

// Current driver version, current private size, 3.51 driver version and
// 3.51 private size, as the conversion worker takes them.
extern const WORD g_DriverVersionTable[4];

// --- Settings record ---------------------------------------------------
BOOL FillDefaultDevmode(HMODULE hModule, PDRIVER_DEVMODE pdm, LPCWSTR pDriverName, BOOL bMetric);
BOOL MergeDevmode(HMODULE hModule, PDRIVER_DEVMODE pdmCurrent, const DEVMODEW* pdmIn,
                  DWORD dwFlagSource);
BOOL IsMetricLocale(void);
WORD GetDevmodeSpecVersion(const DEVMODEW* pdm);
int CopyDevmodeParts(const DEVMODEW* pdmSource, PDEVMODEW pdmTarget);
BOOL CopyDevmodeToCaller(const DRIVER_DEVMODE* pdmDriver, const DEVMODEW* pdmIn, PDEVMODEW pdmOut);
// 0 failure (last error set), 1 done, 2 not handled here.
int ConvertDevmodeBySize(LPCWSTR pPrinterName, const DEVMODEW* pdmIn, PDEVMODEW pdmOut,
                         PLONG pcbNeeded, DWORD fMode, const WORD* pVersionTable);
SHORT ResolutionToDpi(SHORT printQuality);
void CopyStringN(LPWSTR pTarget, LPCWSTR pSource, int n);
LPWSTR AnsiToUnicodeString(LPWSTR pTarget, LPCSTR pSource, int n);
LPSTR UnicodeToAnsiString(LPSTR pTarget, LPCWSTR pSource, int n);
int MulDivInt(int a, int b, int c);

// Brings the fields of a private part that later serve as indexes, counts
// or divisors back into range; values in range stay as they are.
void SanitizeDevmodePrivate(HMODULE hModule, PDEVMODE_PRIVATE pPrivate, BOOL bMetric);

// --- Paper table and custom forms --------------------------------------
// Copies the paper-table resource of the module; FALSE when it is missing
// or shorter than the table.
BOOL LoadPaperTable(HMODULE hModule, PPAPER_TABLE pTable);
BOOL IsPaperSizeSupported(HMODULE hModule, PDRIVER_DEVMODE pdmCurrent, const DEVMODEW* pdmIn);
void SetDevmodePaperDimensions(HMODULE hModule, PDRIVER_DEVMODE pdm);
void SetPaperEntryFromSlot(PPAPER_TABLE_ENTRY pEntry, const CUSTOM_FORM_SLOT* pSlot);
// Slot index (0..2) of a form row, or -1 for a standard row.
int PaperEntryFormSlot(const PAPER_TABLE_ENTRY* pEntry);
// Thirteen entries in table order; free the block with LocalFree.
PPAPER_LIST_ENTRY BuildPaperList(HMODULE hModule, PDWORD pCount, const DRIVER_DEVMODE* pdm);
SHORT GetNupReductionScale(HMODULE hModule, const DRIVER_DEVMODE* pdm);
// Percent reduction for pages index 0..4 (1, 2, 4, 8, 9 per sheet) of a page
// whose printable width and height minus 1 and left and top margins are
// given in device dots (landscape already swapped). 100 for one page per
// sheet, an empty printable area, or margins that leave no cell.
SHORT NupReductionPercent(int w, int h, int L, int T, int pagesIndex, BOOL bLandscape);
BOOL LoadCustomFormName(HMODULE hModule, LPWSTR pBuffer, int cchBuffer, int slot);
BOOL GetCustomPaperValueName(LPWSTR pBuffer, int cchBuffer, int slot);
// The slot a new record carries before the spooler's forms are consulted.
void FillDefaultCustomFormSlot(HMODULE hModule, PCUSTOM_FORM_SLOT pSlot, int slot, BOOL bMetric);

// --- Application flags -------------------------------------------------
typedef struct _APP_FLAG_ENTRY {
    WCHAR szName[APP_FLAG_NAME_CHARS + 2];
    DWORD dwVersionHigh;
    DWORD dwVersionLow;
    DWORD dwFlags;
} APP_FLAG_ENTRY, *PAPP_FLAG_ENTRY;

// One load of the flag table; kept by the caller so that threads never
// share it.
typedef struct _APP_FLAG_TABLE {
    PAPP_FLAG_ENTRY pEntries;
    DWORD dwCount;
    DWORD dwCapacity;
} APP_FLAG_TABLE, *PAPP_FLAG_TABLE;

BOOL AddAppFlagEntry(PAPP_FLAG_TABLE pTable, LPCWSTR pName, const APP_FLAG_RECORD* pRecord);
void FreeAppFlagTable(PAPP_FLAG_TABLE pTable);
// Flags for a program of the given name and version (high, low halves).
DWORD MatchApplicationFlags(const APP_FLAG_TABLE* pTable, LPCWSTR pFileName, DWORD dwVersionHigh,
                            DWORD dwVersionLow);
