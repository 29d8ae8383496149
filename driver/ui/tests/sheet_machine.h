// A machine for a suite of sheet tests: the built library installed as the
// configuration file of the printer "Office Laser", the printer opened for
// each test and the scripted user reset around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "korv/driver_devmode.h"
#include "plat/scripted_user.h"
#include "testsupport/test_machine.h"
#include "win/prsht.h"
#include "windows.h"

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

    // The printer's record as an application first asks for it.
    DRIVER_DEVMODE Current() {
        DRIVER_DEVMODE dm{};
        EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kSheetPrinter), &dm.dmPublic, nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
        return dm;
    }
    // Opens the sheet on `in`, runs `use` on the Page Setup page, then
    // presses the sheet button `button`; answers the sheet's result and
    // leaves the record handed back in `out`.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK) {
        plat::user::script::Then([&, button](HWND sheet) {
            use(sheet, plat::user::script::CurrentPage(sheet));
            plat::user::script::PressSheetButton(sheet, button);
        });
        return DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kSheetPrinter), &out.dmPublic, &in.dmPublic,
                                   DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    }
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL);
    }

    static constexpr const char16_t* kSheetPrinter = u"Office Laser";
    HANDLE printer_ = nullptr;
    static inline korv::testsupport::TestMachine* machine_ = nullptr;
};
