// The user-interface library ("Configuration File") of a printer's driver,
// loaded into the calling process for one call: document properties, printer
// properties and device capabilities are all answered there.
#pragma once

#include <vector>

#include "win/module.h"
#include "win/spool.h"

namespace plat::spooler::detail {

class DriverUi {
public:
    // On failure Loaded() is false and the last error says why.
    explicit DriverUi(HANDLE printer) {
        DWORD needed = 0;
        SetLastError(ERROR_SUCCESS);
        GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
        if (!needed || !GetPrinterDriverW(printer, nullptr, 3, buffer.data(), needed, &needed)) {
            if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
            return;
        }
        if (!info->pConfigFile || !*info->pConfigFile) {
            SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
            return;
        }
        module_ = LoadLibraryW(info->pConfigFile);
    }
    // Unloading keeps the last error the call left.
    ~DriverUi() {
        if (!module_) return;
        const DWORD error = GetLastError();
        FreeLibrary(module_);
        SetLastError(error);
    }
    DriverUi(const DriverUi&) = delete;
    DriverUi& operator=(const DriverUi&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    // The library's entry of that name; null when the library is missing
    // (its error kept) or lacks the entry (ERROR_PROC_NOT_FOUND).
    template <typename F>
    F Entry(const char* name) const {
        if (!module_) return nullptr;
        F entry = reinterpret_cast<F>(GetProcAddress(module_, name));
        if (!entry) SetLastError(ERROR_PROC_NOT_FOUND);
        return entry;
    }

private:
    HMODULE module_ = nullptr;
};

}  // namespace plat::spooler::detail
