// The conversion worker behind DrvConvertDevMode.
#include <cstring>

#include "korv/settings.h"
#include "windows.h"

// Converts a settings record between layouts according to fMode and reports the size through
// pcbNeeded, which holds the buffer size on entry. CDM_CONVERT takes the target shape from the
// output header, while CDM_CONVERT351 stamps that header itself; both leave the copying to
// CopyDevmodeParts and return 1. A return of 2 means that no record was written here, and 0 comes
// with a last error.
int ConvertDevmodeBySize(LPCWSTR pPrinterName, const DEVMODEW* pdmIn, PDEVMODEW pdmOut,
                         PLONG pcbNeeded, DWORD fMode, const WORD* pVersionTable) {
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    switch (fMode) {
        case CDM_CONVERT: {
            // The output header must fit in the buffer the caller says it has.
            if (!pdmOut || *pcbNeeded < DEVMODE_MIN_PUBLIC_SIZE) break;
            const LONG total = LONG(pdmOut->dmSize) + pdmOut->dmDriverExtra;
            if (*pcbNeeded < total || CopyDevmodeParts(pdmIn, pdmOut) <= 0) break;
            *pcbNeeded = total;
            return 1;
        }
        case CDM_CONVERT351: {
            const LONG needed = DEVMODE_351_PUBLIC_SIZE + pVersionTable[3];
            if (pdmOut && *pcbNeeded >= needed) {
                // The header is stamped before the copy because CopyDevmodeParts reads the
                // target's shape from it and keeps its sizes and driver version.
                std::memset(pdmOut, 0, size_t(needed));
                pdmOut->dmSpecVersion = DEVMODE_351_SPEC_VERSION;
                pdmOut->dmSize = DEVMODE_351_PUBLIC_SIZE;
                pdmOut->dmDriverVersion = pVersionTable[2];
                pdmOut->dmDriverExtra = pVersionTable[3];
                if (CopyDevmodeParts(pdmIn, pdmOut) <= 0) break;
                *pcbNeeded = needed;
                return 1;
            }
            *pcbNeeded = needed;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        case CDM_DRIVER_DEFAULT: {
            const LONG needed = DRIVER_DEVMODE_PUBLIC_SIZE + pVersionTable[1];
            // The caller's size is compared before the next statement replaces it with the
            // required one.
            const bool room = pdmOut && *pcbNeeded >= needed;
            *pcbNeeded = needed;
            if (room) return 2;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        default:
            return 2;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}
