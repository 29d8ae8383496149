// A machine for a suite of sheet tests: the built library installed as the
// configuration file of the printer "Office Laser", the printer opened for
// each test and the scripted user reset around it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korv/driver_devmode.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "testsupport/test_machine.h"
#include "win/prsht.h"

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
    // Opens the document sheet on `in` at page `pageIndex`, runs `use`, then
    // presses the sheet button `button`; answers the sheet's result and
    // leaves the record handed back in `out`.
    LONG OpenSheet(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, int pageIndex,
                   const std::function<void(HWND sheet, HWND page)>& use, int button = PSBTN_OK, DWORD extraMode = 0) {
        plat::user::script::Then([&, button, pageIndex](HWND sheet) {
            if (pageIndex) {
                EXPECT_TRUE(plat::user::script::ActivatePage(sheet, pageIndex));
            }
            use(sheet, plat::user::script::CurrentPage(sheet));
            plat::user::script::PressSheetButton(sheet, button);
        });
        return DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kSheetPrinter), &out.dmPublic, &in.dmPublic,
                                   DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER | extraMode);
    }

    static constexpr const char16_t* kSheetPrinter = u"Office Laser";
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
