// The Page Setup page in the document sheet an application opens through
// the spooler (the library installed as the printer's configuration file),
// used by the scripted user: its controls, their states, the edits as
// typed, the layout preview's pixels, View Settings and context help.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/page_setup.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "testsupport/test_machine.h"

namespace script = plat::user::script;

namespace {

const char16_t kPrinter[] = u"Office Laser";

std::string PictureDir() {
    const char* dir = std::getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

void SavePicture(HWND window, const std::string& name) {
    const std::string dir = PictureDir();
    if (!dir.empty()) {
        EXPECT_TRUE(plat::user::SavePicture(window, dir + "/" + name));
    }
}

class PageSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        machine_ = new korv::testsupport::TestMachine;
        korv::testsupport::DriverSpec driver;
        driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        ASSERT_TRUE(machine_->CreateWithPrinter("korv-ui-page", driver)) << machine_->Error();
        unsetenv("KORV_DLL_PATH");
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
    }
    void SetUp() override {
        script::Reset();
        printer_ = machine_->OpenPrinter();
        ASSERT_NE(printer_, nullptr) << machine_->Error();
    }
    void TearDown() override {
        if (printer_) ClosePrinter(printer_);
        script::Reset();
    }

    // The printer's record as an application first asks for it.
    DRIVER_DEVMODE Current() {
        DRIVER_DEVMODE dm{};
        EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &dm.dmPublic, nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
        return dm;
    }
    // Opens the sheet on `in`, runs `use` on the Page Setup page, then
    // presses the sheet button `button`; answers the sheet's result and
    // leaves the record handed back in `out`.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK) {
        script::Then([&, button](HWND sheet) {
            use(sheet, script::CurrentPage(sheet));
            script::PressSheetButton(sheet, button);
        });
        return DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                                   DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    }
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL);
    }

    HANDLE printer_ = nullptr;
    static korv::testsupport::TestMachine* machine_;
};
korv::testsupport::TestMachine* PageSetupTest::machine_ = nullptr;

PPAGE_SETTINGS Settings(HWND page) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(page, DWLP_USER)); }
HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

TEST_F(PageSetupTest, DefaultPagePicture) {
    WithPage([](HWND sheet, HWND page) {
        SavePicture(sheet, "page-setup-default.png");
        EXPECT_NE(Settings(page), nullptr);
        EXPECT_EQ(script::Text(Item(page, IDC_PAPER_LINE)), u"Letter->Letter [Scaling : Auto]");
    });
}

}  // namespace
