// Device capabilities: what the spooler's DeviceCapabilities asks the
// library, answered from a settings record built fresh for each call.
#pragma once

#include "korv/settings.h"
#include "windows.h"

// Field widths of the lists handed to callers, in characters.
#define CAPS_PAPER_NAME_CHARS 64
#define CAPS_BIN_NAME_CHARS 24

#define IDS_BIN_TRAY 5105  // "Tray"
#define CAPS_BIN_CODE 4     // the one bin, as dmDefaultSource names it

// Copies at most 13 paper list entries into whichever outputs are given:
// names into 64-character fields, codes as 16-bit words, sizes as
// (width, height) pairs of 32-bit values in 0.1 mm. Answers the count.
DWORD GetPaperListCaps(const PAPER_LIST_ENTRY* pList, DWORD count, LPWSTR pNames, PWORD pCodes, PPOINT pSizes);
// Smallest (DC_MINEXTENT) or largest (DC_MAXEXTENT) width and height of the
// list in 0.1 mm, at most 32767 each: height in the high word, width in the
// low word.
DWORD GetPaperExtent(const PAPER_LIST_ENTRY* pList, DWORD count, WORD capability);
DWORD GetBinNames(LPWSTR pOutput);
DWORD GetBins(PWORD pOutput);
DWORD GetResolutionList(PLONG pOutput);
