// DocumentPropertiesW and PrinterProperties: the caller's process loads the
// printer driver's user-interface library ("Configuration File") and asks
// it for settings, through the common property sheet library when a sheet
// is wanted. Nothing here is sent to the spooler service: sheets belong to
// the application's process.
#include <string>
#include <vector>

#include "driver_ui.h"
#include "spooler_internal.h"
#include "win/compstui.h"
#include "win/module.h"
#include "win/user_styles.h"

using namespace plat::spooler::detail;

namespace {

// The common property sheet library runs the driver's sheet function; the
// answer is CPSUI_OK, CPSUI_CANCEL or negative.
LONG RunSheet(HWND owner, PFNPROPSHEETUI function, LPARAM param) {
    HMODULE library = LoadLibraryA("compstui.dll");
    if (!library) return -1;
    auto entry = reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(GetProcAddress(library, "CommonPropertySheetUIW"));
    LONG answer = -1;
    if (entry) {
        DWORD result = CPSUI_CANCEL;
        answer = entry(owner, function, param, &result);
        if (answer >= 0) answer = static_cast<LONG>(result);
    } else {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    FreeLibrary(library);
    return answer;
}

bool ValidPrinter(HANDLE printer) {
    Handle handle;
    if (!GetHandle(printer, handle)) return false;
    if (handle.server) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode) {
    if (!ValidPrinter(hPrinter)) return -1;
    DriverUi ui(hPrinter);
    if (!ui.Loaded()) return -1;
    auto sheets = ui.Entry<PFNPROPSHEETUI>("DrvDocumentPropertySheets");
    if (!sheets) {
        // A driver of the older kind answers by itself.
        auto legacy = ui.Entry<PFN_DrvDocumentProperties>("DrvDocumentProperties");
        if (!legacy) return -1;
        return legacy(hWnd, hPrinter, pDeviceName, pDevModeOutput, pDevModeInput, fMode);
    }
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = hPrinter;
    header.pszPrinterName = pDeviceName;
    header.pdmIn = pDevModeInput;
    header.pdmOut = pDevModeOutput;
    header.fMode = fMode;
    // The size a caller must give: asked with no mode or no output.
    if (fMode == 0 || !pDevModeOutput) {
        header.fMode = 0;
        header.pdmOut = nullptr;
        LONG answer = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
        return answer > 0 ? static_cast<LONG>(header.cbOut) : -1;
    }
    if (fMode & DM_PROMPT) {
        LONG answer = RunSheet(hWnd, sheets, reinterpret_cast<LPARAM>(&header));
        if (answer < 0) return -1;
        return answer == CPSUI_CANCEL ? IDCANCEL : IDOK;
    }
    return sheets(nullptr, reinterpret_cast<LPARAM>(&header)) > 0 ? IDOK : -1;
}

BOOL WINAPI PrinterProperties(HWND hWnd, HANDLE hPrinter) {
    if (!ValidPrinter(hPrinter)) return FALSE;
    Handle handle;
    GetHandle(hPrinter, handle);
    DriverUi ui(hPrinter);
    if (!ui.Loaded()) return FALSE;
    auto sheets = ui.Entry<PFNPROPSHEETUI>("DrvDevicePropertySheets");
    if (!sheets) {
        auto legacy = ui.Entry<PFN_PrinterProperties>("PrinterProperties");
        if (!legacy) return FALSE;
        return legacy(hWnd, hPrinter);
    }
    std::u16string name = handle.printer;
    DEVICEPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.Flags = (handle.access & PRINTER_ACCESS_ADMINISTER) ? 0 : DPS_NOPERMISSION;
    header.hPrinter = hPrinter;
    header.pszPrinterName = name.data();
    return RunSheet(hWnd, sheets, reinterpret_cast<LPARAM>(&header)) >= 0;
}
