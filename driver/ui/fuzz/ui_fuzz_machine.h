// The machine of the user-interface library's fuzz targets: made once per
// process with the built library installed as the configuration file of
// the printer "Office Laser", which stays open.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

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
        HANDLE h = machine.OpenPrinter();
        if (!h) std::abort();
        std::atexit([] { machine.TearDown(0); });
        return h;
    }();
    return printer;
}

}  // namespace uifuzz
