// A machine for a suite of sheet tests: the built library installed as the
// configuration file of the printer "Office Laser", the printer opened for
// each test and the scripted user reset around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "plat/scripted_user.h"
#include "testsupport/test_machine.h"

class SheetMachineTest : public ::testing::Test {
protected:
    static void CreateMachine(const char* prefix) {
        machine_ = new korv::testsupport::TestMachine;
        korv::testsupport::DriverSpec driver;
        driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        ASSERT_TRUE(machine_->CreateWithPrinter(prefix, driver)) << machine_->Error();
        unsetenv("KORV_DLL_PATH");
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
    }
    void SetUp() override {
        plat::user::script::Reset();
        printer_ = machine_->OpenPrinter();
        ASSERT_NE(printer_, nullptr) << machine_->Error();
    }
    void TearDown() override {
        if (printer_) ClosePrinter(printer_);
        printer_ = nullptr;
        plat::user::script::Reset();
    }

    HANDLE printer_ = nullptr;
    static inline korv::testsupport::TestMachine* machine_ = nullptr;
};
