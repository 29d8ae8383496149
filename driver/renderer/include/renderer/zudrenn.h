// The renderer's entry points (ZUDRENN.DLL) as the graphics driver binds
// them by name, and the records that cross the library boundary with them.
// Record bytes and part descriptors are those of displaylist/rpl_format.h.
#pragma once

#include "displaylist/rpl_format.h"
#include "win/gdi.h"
#include "win/types.h"

// Results of the entry points.
enum : UINT {
    HRE_OK = 0,        // write, delete, close
    HRE_EXECUTED = 1,  // execute
    HRE_FAILED = 3,    // every failure
};

// Directory sizes: ids 0..2047 are the caller's resources, ids 0x8000 + i
// (i < 512) the renderer's built-in patterns.
constexpr WORD HRE_RESOURCE_SLOTS = 2048;
constexpr WORD HRE_BUILTIN_SLOTS = 512;

// The flags the graphics driver opens its handles with.
constexpr WORD HRE_OPEN_FLAGS = 5;

// One slot of a resource directory; an empty slot has no descriptors.
typedef struct _HRE_RESDIR_SLOT {
    DWORD dwReserved;
    DWORD cParts;
    HRE_PART* pParts;
} HRE_RESDIR_SLOT, *PHRE_RESDIR_SLOT;

// One queued record block.
typedef struct _HRE_RPL_NODE {
    struct _HRE_RPL_NODE* pNext;
    HRE_PART* pParts;
    DWORD cParts;
} HRE_RPL_NODE, *PHRE_RPL_NODE;

// The band rectangle that execution reports: left, top, right, bottom.
typedef DWORD HRE_BAND_RECT[4];

typedef HANDLE(WINAPI* PFN_hHREOpen)(WORD wFlags);
typedef UINT(WINAPI* PFN_uiHREWrite)(HANDLE hRE, const HRE_PART* pParts, DWORD cParts);
typedef UINT(WINAPI* PFN_uiHREExecute)(HANDLE hRE, const BITMAP* pBand, DWORD* pBandRect);
typedef UINT(WINAPI* PFN_uiHREExecuteRPL)(HANDLE hRE, HRE_RESDIR_SLOT* pResDir, HRE_RPL_NODE* pFirst,
                                          const BITMAP* pBand);
typedef UINT(WINAPI* PFN_uiHREDelete)(HANDLE hRE, DWORD dwId);
typedef UINT(WINAPI* PFN_uiHREClose)(HANDLE hRE);

extern "C" {
HANDLE WINAPI hHREOpen(WORD wFlags);
UINT WINAPI uiHREWrite(HANDLE hRE, const HRE_PART* pParts, DWORD cParts);
UINT WINAPI uiHREExecute(HANDLE hRE, const BITMAP* pBand, DWORD* pBandRect);
UINT WINAPI uiHREExecuteRPL(HANDLE hRE, HRE_RESDIR_SLOT* pResDir, HRE_RPL_NODE* pFirst, const BITMAP* pBand);
UINT WINAPI uiHREDelete(HANDLE hRE, DWORD dwId);
UINT WINAPI uiHREClose(HANDLE hRE);
}
