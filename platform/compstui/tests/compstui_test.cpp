// COMPSTUI.DLL loaded by name, as a printer driver's user interface loads
// it, driving a sheet function of ours through the reasons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "page_ids.h"
#include "plat/scripted_user.h"
#include "testsupport/test_machine.h"
#include "windows.h"
#include "win/compstui.h"
#include "win/prsht.h"

namespace script = plat::user::script;

namespace {

// What the fake driver does and saw.
struct Driver {
    // Set up by the test.
    LONG initAnswer = 1;
    // With 0, INIT still answers success but the sheet has no pages; the library then sends
    // DESTROY(0) and returns an error.
    int pagesToAdd = 2;
    // When false, the pages accept PSN_APPLY without calling back, so the library has to deliver
    // the result under the sheet's own handle.
    bool pagesSetResultOnApply = true;
    // Seen.
    std::vector<std::string> reasons;  // "INIT", "HEADER", "RESULT(page,1)", "RESULT(sheet,0)", "DESTROY(1)"
    HANDLE sheetHandle = nullptr;
    PFNCOMPROPSHEET callback = nullptr;
    std::vector<LONG_PTR> pageHandles;
    std::vector<PSPINFO> pageInfos;  // what each page found after its record
    // 99 is neither CPSUI_CANCEL (0) nor CPSUI_OK (1), so a DESTROY that never came cannot pass
    // for a real result.
    ULONG_PTR resultAtDestroy = 99;
    // A refusal is 0, so starting from -1 makes a call that was never made fail the checks.
    LONG_PTR badAdd = -1, badHandle = -1;
};
// The callbacks below reach the test's data through this pointer. SetUp aims it at the fixture's
// driver_, and it has to stay set for as long as a sheet can run.
Driver* g_driver = nullptr;

INT_PTR CALLBACK DriverPage(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        PSPINFO info;
        // The information starts dwSize bytes after the start of the record, wherever the record's
        // own size puts it; memcpy makes its alignment irrelevant.
        std::memcpy(&info, reinterpret_cast<const BYTE*>(psp) + psp->dwSize, sizeof info);
        g_driver->pageInfos.push_back(info);
        // The window remembers its position in pageInfos, which follows the order in which pages
        // are made: the first one made gets 0, the second 1.
        SetWindowLongPtrW(page, DWLP_USER, static_cast<LONG_PTR>(g_driver->pageInfos.size() - 1));
        return TRUE;
    }
    if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
        if (g_driver->pagesSetResultOnApply) {
            const PSPINFO& info = g_driver->pageInfos[static_cast<size_t>(GetWindowLongPtrW(page, DWLP_USER))];
            // This re-enters SheetFunction with SET_RESULT before it returns. The page handle
            // given here arrives there as hSetResult, and the library notes that a result was
            // told, so it adds none of its own after OK.
            info.pfnComPropSheet(info.hComPropSheet, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(info.hCPSUIPage),
                                 CPSUI_OK);
        }
        // The return value of a dialog procedure only says that the message was handled; the
        // answer to the notification travels in DWLP_MSGRESULT.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
    }
    return FALSE;
}

LONG CALLBACK SheetFunction(PPROPSHEETUI_INFO info, LPARAM lParam) {
    Driver& d = *g_driver;
    EXPECT_EQ(info->cbSize, sizeof(PROPSHEETUI_INFO));
    // Run passes 1234, and the library keeps it in lParamInit for every reason, not just for INIT.
    EXPECT_EQ(info->lParamInit, 1234);
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            d.reasons.push_back("INIT");
            d.sheetHandle = info->hComPropSheet;
            d.callback = info->pfnComPropSheet;
            // A record that is too short, and a handle that is not a sheet.
            PROPSHEETPAGEW shortPage{};
            // 8 bytes is below PROPSHEETPAGEW_V1_SIZE, so the library answers 0 before copying
            // anything and the page list stays empty.
            shortPage.dwSize = 8;
            d.badAdd = d.callback(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                  reinterpret_cast<LPARAM>(&shortPage), 0);
            // The library looks the value up among its open sheets before using it as a pointer,
            // so this made-up handle is never followed.
            d.badHandle = d.callback(reinterpret_cast<HANDLE>(0x1234), CPSFUNC_GET_PAGECOUNT, 0, 0);
            // The pages go in before initAnswer is returned, so a failing INIT with two pages also
            // leaves the library two page handles to destroy.
            for (int i = 0; i < d.pagesToAdd; i++) {
                PROPSHEETPAGEW p{};
                p.dwSize = sizeof p;
                p.pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_GENERAL : IDD_PAGE_PAPER);
                p.pfnDlgProc = DriverPage;
                p.lParam = i;
                // p dies at the end of each turn, which works because the library copies the
                // record during the call. The answer is the handle the page later finds as
                // hCPSUIPage.
                LONG_PTR h = d.callback(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&p), 0);
                EXPECT_NE(h, 0);
                d.pageHandles.push_back(h);
            }
            // The value 77 is looked for again at GET_INFO_HEADER, which shows that the same info
            // record is kept between reasons.
            if (d.initAnswer > 0) info->UserData = 77;
            info->Result = 0;
            return d.initAnswer;
        }
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            d.reasons.push_back("HEADER");
            EXPECT_EQ(info->UserData, 77u);
            auto* h = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam);
            // Static because the library reads pTitle after this function has returned.
            static WCHAR title[] = u"Office Laser";
            h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
            h->pTitle = title;
            h->IconID = 101;
            return 1;
        }
        case PROPSHEETUI_REASON_SET_RESULT: {
            auto* r = reinterpret_cast<PSETRESULT_INFO>(lParam);
            EXPECT_EQ(r->cbSize, sizeof(SETRESULT_INFO));
            // A result sent by the library itself carries the sheet handle; one sent through
            // CPSFUNC_SET_RESULT carries whatever handle the page gave.
            std::string who = r->hSetResult == d.sheetHandle ? "sheet" : "page";
            d.reasons.push_back("RESULT(" + who + "," + std::to_string(r->Result) + ")");
            // The library answers its caller with info->Result as it stands after this. Without
            // the store, INIT's 0 would remain and an OK would come back as CPSUI_CANCEL.
            info->Result = static_cast<ULONG_PTR>(r->Result);
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY:
            d.reasons.push_back("DESTROY(" + std::to_string(lParam) + ")");
            d.resultAtDestroy = info->Result;
            return 1;
    }
    return -1;
}

class CompstuiTest : public ::testing::Test {
protected:
    // A machine, and this program installed on it: the library comes from
    // the machine's system folder, not from beside the test.
    static void SetUpTestSuite() {
        machine_ = new korv::testsupport::TestMachine;
        ASSERT_TRUE(machine_->Create("korv-compstui")) << machine_->Error();
        setenv("KORV_PROGRAM_PATH", "C:\\Program Files\\Sheets\\sheets.exe", 1);
        unsetenv("KORV_DLL_PATH");
    }
    static void TearDownTestSuite() {
        unsetenv("KORV_PROGRAM_PATH");
        delete machine_;
        machine_ = nullptr;
    }
    void SetUp() override {
        script::Reset();
        g_driver = &driver_;
        // Found by bare name, as the user-interface library asks for it.
        module_ = LoadLibraryA("compstui.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
        entry_ = reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(GetProcAddress(module_, "CommonPropertySheetUIW"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even when an ASSERT ended SetUp early, so module_ may still be null.
        if (module_) FreeLibrary(module_);
        script::Reset();
        g_driver = nullptr;
    }
    LONG Run(DWORD* result) { return entry_(nullptr, SheetFunction, 1234, result); }

    Driver driver_;
    HMODULE module_ = nullptr;
    PFNCOMMONPROPERTYSHEETUIW entry_ = nullptr;
    static korv::testsupport::TestMachine* machine_;
};
korv::testsupport::TestMachine* CompstuiTest::machine_ = nullptr;

TEST_F(CompstuiTest, TheLibraryComesFromTheMachinesSystemFolder) {
    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module_, path, MAX_PATH), 0u);
    EXPECT_EQ(lstrcmpiW(path, u"C:\\WINDOWS\\system32\\compstui.dll"), 0)
        << std::string(path, path + std::char_traits<char16_t>::length(path));
}

TEST_F(CompstuiTest, OkReachesTheSheetFunctionThroughThePagesApplying) {
    std::u16string caption;
    bool applyShown = true;
    script::Then([&](HWND sheet) {
        caption = script::Text(sheet);
        applyShown = GetDlgItem(sheet, ID_APPLY_NOW) != nullptr;
        // Only pages whose window was made hear PSN_APPLY. Without this visit there would be one
        // RESULT(page,1) and one PSPINFO instead of two.
        EXPECT_TRUE(script::ActivatePage(sheet, 1));
        EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_OK));
    });
    DWORD result = 99;
    EXPECT_EQ(Run(&result), CPSUI_OK);
    EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
    EXPECT_EQ(caption, u"Office Laser Properties");
    EXPECT_FALSE(applyShown);
    // Each page's apply re-entered the function; nothing more was added.
    EXPECT_EQ(driver_.reasons, (std::vector<std::string>{"INIT", "HEADER", "RESULT(page,1)", "RESULT(page,1)",
                                                        "DESTROY(1)"}));
    EXPECT_EQ(driver_.resultAtDestroy, static_cast<ULONG_PTR>(CPSUI_OK));
    // Every page found the library's information after its own record.
    ASSERT_EQ(driver_.pageInfos.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(driver_.pageInfos[i].cbSize, sizeof(PSPINFO));
        EXPECT_EQ(driver_.pageInfos[i].hComPropSheet, driver_.sheetHandle);
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(driver_.pageInfos[i].hCPSUIPage), driver_.pageHandles[i]);
        EXPECT_EQ(driver_.pageInfos[i].pfnComPropSheet, driver_.callback);
    }
    // Bad records and foreign handles are refused, not followed.
    EXPECT_EQ(driver_.badAdd, 0);
    EXPECT_EQ(driver_.badHandle, 0);
}

TEST_F(CompstuiTest, CancelStillDeliversTheResult) {
    // On Cancel the pages hear PSN_RESET and report nothing, so the single result, 0, comes from
    // the library under the sheet's handle.
    script::Then([&](HWND sheet) { EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_CANCEL)); });
    DWORD result = 99;
    EXPECT_EQ(Run(&result), CPSUI_CANCEL);
    EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
    EXPECT_EQ(driver_.reasons, (std::vector<std::string>{"INIT", "HEADER", "RESULT(sheet,0)", "DESTROY(0)"}));
    EXPECT_EQ(driver_.resultAtDestroy, static_cast<ULONG_PTR>(CPSUI_CANCEL));
}

TEST_F(CompstuiTest, OkFromPagesThatDoNotTellIsDeliveredOnce) {
    driver_.pagesSetResultOnApply = false;
    script::Then([&](HWND sheet) { script::PressSheetButton(sheet, PSBTN_OK); });
    DWORD result = 99;
    EXPECT_EQ(Run(&result), CPSUI_OK);
    EXPECT_EQ(driver_.reasons, (std::vector<std::string>{"INIT", "HEADER", "RESULT(sheet,1)", "DESTROY(1)"}));
}

TEST_F(CompstuiTest, SheetsThatCannotStart) {
    struct Case {
        const char* name;
        LONG initAnswer;
        int pages;
        std::vector<std::string> reasons;
    };
    std::vector<Case> cases{
        // A failed start has cleaned up itself: nothing more reaches it.
        {"init fails", -1, 2, {"INIT"}},
        {"no pages", 1, 0, {"INIT", "DESTROY(0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place drops what the case before recorded while g_driver keeps pointing at
        // the same object.
        driver_ = Driver{};
        driver_.initAnswer = c.initAnswer;
        driver_.pagesToAdd = c.pages;
        DWORD result = 99;
        // Failures are negative, and the library writes through pResult only for answers of 0 or
        // more, so 99 survives.
        EXPECT_LT(Run(&result), 0);
        EXPECT_EQ(result, 99u);  // untouched
        EXPECT_EQ(driver_.reasons, c.reasons);
    }
    EXPECT_EQ(entry_(nullptr, nullptr, 0, nullptr), ERR_CPSUI_GETLASTERROR);
}

}  // namespace
