// Undoing a failed installation: the printer (or connection) goes, then
// its driver.
#include <vector>

#include "setup_library.h"

namespace {

// Whether any printer of this computer still names the driver.
bool DriverStillUsed(LPCWSTR driverName) {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
        return true;  // cannot tell: keep the driver's key
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pDriverName && lstrcmpiW(printers[i].pDriverName, driverName) == 0) return true;
    return false;
}

}  // namespace

void RollBackInstall(LPCWSTR printerName) {
    SetupState& s = Setup();
    if (s.local) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE printer = nullptr;
        if (OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) {
            DeletePrinter(printer);
            ClosePrinter(printer);
        }
    } else {
        DeletePrinterConnectionW(const_cast<LPWSTR>(printerName));
    }
    if (DeletePrinterDriverW(nullptr, const_cast<LPWSTR>(kEnvironment), s.driverName)) return;
    // The spooler keeps a driver that printers still use; its key goes only
    // when no printer names it, so other printers keep their driver.
    if (GetLastError() == ERROR_PRINTER_DRIVER_IN_USE || DriverStillUsed(s.driverName)) return;
    const std::u16string key = std::u16string(kDriversKey) + s.driverName;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}
