// DeviceCapabilitiesW: runs in the calling process, like the document
// property functions: the printer's driver names its user-interface
// library, which is loaded for the call and asked through its
// DrvDeviceCapabilities entry.
#include "driver_ui.h"

using plat::spooler::detail::DriverUi;

int WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                               const DEVMODEW* pDevMode) {
    (void)pPort;  // the printer's own port is what counts
    if (!pDevice || !*pDevice) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(pDevice), &printer, &defaults)) return -1;

    int answer = -1;
    {
        DriverUi ui(printer);
        if (auto entry = ui.Entry<PFN_DrvDeviceCapabilities>("DrvDeviceCapabilities")) {
            SetLastError(ERROR_SUCCESS);
            // The driver's DWORD answer carries -1 as 0xFFFFFFFF.
            answer = static_cast<int>(entry(printer, const_cast<LPWSTR>(pDevice), fwCapability, pOutput,
                                            const_cast<DEVMODEW*>(pDevMode)));
        }
    }
    const DWORD error = GetLastError();
    ClosePrinter(printer);
    SetLastError(error);
    return answer;
}
