// The machine of the user-interface library's fuzz targets: made once per
// process with the built library installed as the configuration file of
// the printer "Office Laser", which stays open, as does the library.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/test_machine.h"
#include "windows.h"

namespace uifuzz {

inline constexpr const char16_t* kPrinter = u"Office Laser";

inline HANDLE Printer() {
    static HANDLE printer = [] {
        static korv::testsupport::TestMachine machine;
        korv::testsupport::DriverSpec driver;
        driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        if (!machine.CreateWithPrinter("korv-fuzz-ui", driver)) {
            std::fprintf(stderr, "cannot make the machine: %s\n", machine.Error().c_str());
            std::abort();
        }
        unsetenv("KORV_DLL_PATH");
        // The installed library stays loaded for the whole run, as in a
        // spooler that keeps a driver it used (the libFuzzer programs also
        // unload no library at all: fuzz/keep_loaded.cpp).
        WCHAR folder[MAX_PATH] = {};
        DWORD needed = 0;
        if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed) ||
            !LoadLibraryW((std::u16string(folder) + u"\\3\\ZUD1UIK.DLL").c_str())) {
            std::fprintf(stderr, "cannot load the installed library\n");
            std::abort();
        }
        HANDLE h = machine.OpenPrinter();
        if (!h) std::abort();
        std::atexit([] { machine.TearDown(0); });
        return h;
    }();
    return printer;
}

}  // namespace uifuzz
