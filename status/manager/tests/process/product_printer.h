// A product printer as the spooler's registry records it, for the tests in
// which this process is the spooler: its key, its driver naming "KORV
// Monitor" and the driver file whose engine library the manager loads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sm_state.h"

namespace sm_process_test {

inline void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The printer on `port`, its driver named after it.
inline void AddProductPrinter(const std::u16string& printer, const std::u16string& port) {
    const std::u16string printerKey = std::u16string(korv::sm::kPrintersKey) + printer;
    SetText(printerKey, u"Name", printer);
    SetText(printerKey, u"Port", port);
    SetText(printerKey, u"Printer Driver", printer);
    SetText(std::u16string(korv::sm::kDriversKey) + printer, u"Monitor", u"KORV Monitor");
    SetText(std::u16string(korv::sm::kDriversKey) + printer, u"Driver", u"ZUD1K.DLL");
}

}  // namespace sm_process_test
