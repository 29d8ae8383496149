// Settings functions that talk to the spooler: custom form names in printer
// data, the spooler's forms, the printer-wide record and the application
// flag table.
#pragma once

#include "korv/settings.h"
#include "win/spool.h"

// --- Custom forms ------------------------------------------------------
BOOL ReadCustomPaperName(HANDLE hPrinter, LPWSTR pBuffer, DWORD cbBuffer, int slot);
BOOL WriteCustomPaperName(HANDLE hPrinter, LPCWSTR pName, DWORD cbName, int slot);
BOOL SaveCustomFormNames(HANDLE hPrinter, const CUSTOM_FORM_SLOT* pSlots, int count);
BOOL IsValidCustomForm(HMODULE hModule, const FORM_INFO_1W* pForm);
// Level-1 forms in one block (free with FreeFormList).
PFORM_INFO_1W AllocFormList(HANDLE hPrinter, PDWORD pCount);
void FreeFormList(PFORM_INFO_1W pForms);
BOOL LoadCustomFormSlots(HMODULE hModule, HANDLE hPrinter, PCUSTOM_FORM_SLOT pSlots, int count,
                         BOOL bMetric);

// --- Printer-wide data -------------------------------------------------
#define PRINTER_DATA_PAIR_TT_FONT_SUB 0
#define PRINTER_DATA_PAIR_TRAY_FORM 1
#define PRINTER_DATA_PAIR_PRINTER_DATA 2

// Blocks answered here are freed with LocalFree.
LPBYTE ReadPrinterDataBlock(HANDLE hPrinter, PDWORD pcbSize, int pair);
BOOL WritePrinterDataBlock(HANDLE hPrinter, const void* pData, DWORD cbSize, int pair);
PPRINTER_DATA_RECORD GetPrinterDataRecord(HANDLE hPrinter);
PPRINTER_DATA_RECORD CreateDefaultPrinterData(HANDLE hPrinter);
BOOL SavePrinterData(HANDLE hPrinter, const PRINTER_DATA_RECORD* pRecord, DWORD cbSize);
LPBYTE AllocPrinterInfo(HANDLE hPrinter, DWORD level);
// The printer's stored settings record in a level-2 block of
// AllocPrinterInfo, when its size fields claim no more than the bytes the
// block holds after it; null otherwise (the driver's defaults stand).
const DEVMODEW* StoredDevmode(const BYTE* pPrinterInfo2);
LPBYTE AllocPrinterDriverInfo(HANDLE hPrinter, DWORD level);

// --- Application flags -------------------------------------------------
BOOL LoadAppFlagTable(HANDLE hPrinter, PAPP_FLAG_TABLE pTable);
BOOL GetApplicationFlags(HANDLE hPrinter, PDRIVER_DEVMODE pdm);
