// The 8-bit form of enumerating a printer's printer data: value names and
// string data in the system code page, sizes in converted bytes.
#pragma once

#include "win/types.h"

// As EnumPrinterDataW: index 0 with both buffer sizes 0 answers the
// largest name and data (converted) with ERROR_MORE_DATA; an index past
// the last value answers ERROR_NO_MORE_ITEMS (259).
DWORD WINAPI EnumPrinterDataA(HANDLE hPrinter, DWORD dwIndex, LPSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData, LPDWORD pcbData);
