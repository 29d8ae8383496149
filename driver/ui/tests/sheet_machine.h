// A machine for a suite of sheet tests: the built library installed as the
// configuration file of the printer "Office Laser", the printer opened for
// each test and the scripted user reset around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "plat/scripted_user.h"
#include "plat/user.h"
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

// A window as a PNG under $KORV_PICTURE_DIR, when it is set.
inline void SaveSheetPicture(HWND window, const std::string& name) {
    const char* dir = std::getenv("KORV_PICTURE_DIR");
    if (dir && *dir) {
        EXPECT_TRUE(plat::user::SavePicture(window, std::string(dir) + "/" + name)) << name;
    }
}

// Every visible child lies inside its parent's client area and clear of
// its visible siblings.
inline void ExpectTidyDialog(HWND parent, const char* what) {
    SCOPED_TRACE(what);
    RECT client;
    GetClientRect(parent, &client);
    std::vector<std::pair<int, RECT>> shown;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << GetDlgCtrlID(c) << " leaves its window";
        for (const auto& [id, o] : shown)
            EXPECT_FALSE(r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom)
                << GetDlgCtrlID(c) << " overlaps " << id;
        shown.emplace_back(GetDlgCtrlID(c), r);
    }
    EXPECT_FALSE(shown.empty());
}
