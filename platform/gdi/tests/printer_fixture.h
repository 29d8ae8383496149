// A fresh machine per test (the shared test machine) with the recording
// test driver installed for one printer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "recorder.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace gdi_test {

using Lines = std::vector<std::string>;

class PrinterTest : public ::testing::Test {
public:
    static constexpr const char16_t* kPrinter = u"Test Printer";

protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("korv-gdi")) << machine_.Error();
        root_ = machine_.Root();
        gdifake::Cfg() = {};
        Install(u"FAKEDRV.DLL", u"FAKEUI.DLL");
        gdifake::TakeLog();
    }

    void TearDown() override { machine_.TearDown(); }

    // Copies the test libraries into the driver folder and installs the
    // driver (again, when called again) and the printer.
    void Install(const char16_t* driverFile, const char16_t* uiFile) {
        korv::testsupport::DriverSpec driver;
        driver.name = u"Test Driver";
        driver.driverPath = driverFile;
        driver.dataFile = u"TEST.DAT";
        driver.configFile = uiFile;
        for (const char* file : {"FAKEDRV.DLL", "FAKEUI.DLL"})
            driver.files.emplace_back(std::string(GDI_FAKE_DIR) + "/" + file, "");
        ASSERT_TRUE(machine_.InstallDriver(driver)) << machine_.Error();
        if (printerAdded_) return;
        printerAdded_ = true;
        ASSERT_TRUE(machine_.AddPrinter({kPrinter, u"Test Driver", u"LPT1:"})) << machine_.Error();
    }

    static HDC Create(const DEVMODEW* dm = nullptr) { return CreateDCW(u"WINSPOOL", kPrinter, nullptr, dm); }

    static bool DriverLoaded() { return GetModuleHandleW(u"FAKEDRV.DLL") != nullptr; }

    static Lines Take() { return gdifake::TakeLog(); }

    korv::testsupport::TestMachine machine_;
    std::string root_;
    bool printerAdded_ = false;
};

}  // namespace gdi_test
