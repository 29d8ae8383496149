// DrvConvertDevMode: the spooler's conversion entry.
#include "korv/settings_spooler.h"
#include "plat/export.h"
#include "ui_module.h"

KORV_EXPORT BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                          PLONG pcbNeeded, DWORD fMode) {
    int result = ConvertDevmodeBySize(pPrinterName, pdmIn, pdmOut, pcbNeeded, fMode,
                                      g_DriverVersionTable);
    if (result == 2 && fMode == CDM_DRIVER_DEFAULT) {
        result = 0;
        // The size queries on the way leave their own errors behind; a
        // conversion that succeeds leaves the caller's last error as it was.
        const DWORD error = GetLastError();
        HANDLE printer = nullptr;
        if (OpenPrinterW(pPrinterName, &printer, nullptr)) {
            auto* info = reinterpret_cast<PDRIVER_INFO_2W>(AllocPrinterDriverInfo(printer, 2));
            if (info) {
                FillDefaultDevmode(UiModule(), reinterpret_cast<PDRIVER_DEVMODE>(pdmOut), info->pName,
                                   IsMetricLocale());
                LocalFree(info);
                result = 1;
            }
            ClosePrinter(printer);
        }
        if (result == 1) SetLastError(error);
    } else if (result == 2) {
        // A mode we do not know is the caller's error, not a silent no.
        SetLastError(ERROR_INVALID_PARAMETER);
        result = 0;
    }
    return result == 1;
}
