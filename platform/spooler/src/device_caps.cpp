// DeviceCapabilitiesW: runs in the calling process, like the document
// property functions: the printer's driver names its user-interface
// library, which is loaded for the call and asked through its
// DrvDeviceCapabilities entry.
#include <vector>

#include "win/module.h"
#include "win/spool.h"

// Weak for the same reason as in jobs.cpp: on a kernel without module
// functions there is no driver library to ask.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) __attribute__((weak));
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) __attribute__((weak));
BOOL WINAPI FreeLibrary(HMODULE hLibModule) __attribute__((weak));

namespace {

// The level-2 driver information of an open printer; empty on failure
// (last error set).
std::vector<BYTE> DriverInfo2(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (!needed) return {};
    std::vector<BYTE> info(needed);
    if (!GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed)) return {};
    return info;
}

}  // namespace

int WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                               const DEVMODEW* pDevMode) {
    (void)pPort;  // the printer's own port is what counts
    if (!pDevice || !*pDevice) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!LoadLibraryW || !GetProcAddress || !FreeLibrary) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return -1;
    }
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(pDevice), &printer, &defaults)) return -1;

    int answer = -1;
    const std::vector<BYTE> info = DriverInfo2(printer);
    const auto* driver = info.empty() ? nullptr : reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
    if (!driver) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    } else if (!driver->pConfigFile || !*driver->pConfigFile) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    } else if (HMODULE library = LoadLibraryW(driver->pConfigFile)) {
        auto entry = reinterpret_cast<PFN_DrvDeviceCapabilities>(GetProcAddress(library, "DrvDeviceCapabilities"));
        if (entry) {
            SetLastError(ERROR_SUCCESS);
            // The driver's DWORD answer carries -1 as 0xFFFFFFFF.
            answer = static_cast<int>(entry(printer, const_cast<LPWSTR>(pDevice), fwCapability, pOutput,
                                            const_cast<DEVMODEW*>(pDevMode)));
        } else {
            SetLastError(ERROR_PROC_NOT_FOUND);
        }
        const DWORD error = GetLastError();
        FreeLibrary(library);
        SetLastError(error);
    }
    const DWORD error = GetLastError();
    ClosePrinter(printer);
    SetLastError(error);
    return answer;
}
