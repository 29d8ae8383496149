// The printer events' work inside the user-interface library.
#pragma once

#include "windows.h"

// The setup library's export.
typedef BOOL(WINAPI* PFN_DoSetup)(LPCWSTR printerName, BOOL local);
// SPOOLSS.DLL's identity switch.
typedef HANDLE(WINAPI* PFN_RevertToPrinterSelf)();
typedef BOOL(WINAPI* PFN_ImpersonatePrinterClient)(HANDLE token);

// The work of one event (flags as the spooler gave them: with
// PRINTER_EVENT_FLAG_NO_UI messages take the setup's route to the user).
BOOL DispatchPrinterEvent(LPCWSTR printerName, INT event, DWORD flags);
// Loads ZUD1SETK.DLL from the driver folder "3" by its full path and runs
// DoSetup; a missing library or folder is reported (step 3 or 1).
BOOL RunSetupLibrary(LPCWSTR printerName, BOOL initialize, DWORD flags);
// Starts ZUD1SETN.EXE /UNINSTALL /ADDPRINTER (and /CLIENT for a
// connection) from the driver folder "3"; nothing waits for it.
BOOL StartSetupUninstall(LPCWSTR printerName, BOOL local);
// Writes the printer-wide record in the current version: an older record
// carries over what was stored of it, a newer one gives way to defaults.
BOOL UpgradePrinterData(HANDLE printer);
