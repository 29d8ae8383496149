// CAPSUI.DLL, a driver user-interface library for the DeviceCapabilitiesW
// tests: its answer and output tell what it was called with, so nothing
// has to outlive the call (the library is freed after each one).
#include <cstring>
#include <string>

#include "plat/export.h"
#include "windows.h"

// Answer: capability x 1000 + 100 when an output was given + the given
// settings' copies. Output: the printer's name as the handle tells it, a
// bar, the device name.
KORV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, PVOID pvOutput,
                                               PDEVMODEW pDevMode) {
    if (iDevCap == 0) return DWORD(-1);
    if (pvOutput) {
        std::u16string text = u"?";
        DWORD needed = 0;
        GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
        std::string buffer(needed, '\0');
        if (needed && GetPrinterW(hPrinter, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed))
            text = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pPrinterName;
        text += u"|";
        text += pDeviceName ? pDeviceName : u"";
        std::memcpy(pvOutput, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    }
    return DWORD(iDevCap) * 1000 + (pvOutput ? 100 : 0) + (pDevMode ? DWORD(pDevMode->dmCopies) : 0);
}
