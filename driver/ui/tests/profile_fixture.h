// The profile items of the sheet machine's printer, emptied between tests.
#pragma once

#include <functional>
#include <string>

#include "../src/profile.h"
#include "korv/driver_devmode.h"
#include "sheet_machine.h"
#include "win/prsht.h"
#include "windows.h"

inline std::u16string ProfileKeyPath(const char16_t* printer = u"Office Laser") {
    WCHAR path[MAX_PATH + 64] = {};
    BuildProfileKeyPath(printer, path, MAX_PATH + 64);
    return path;
}

// Deletes every profile item of the current user and frees the lock.
inline void ClearProfileItems() {
    const std::u16string keyPath = ProfileKeyPath();
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_CURRENT_USER, keyPath.c_str(), &key) == ERROR_SUCCESS) {
        WCHAR item[16];
        for (int n = 0; n < PROFILE_MAX; ++n) {
            wsprintfW(item, u"PRESET_%02d", n);
            RegDeleteKeyW(key, item);
        }
        for (const char16_t* name : {u"PRESET_INFO", u"PRESET_SELECT", u"PRESET_INDEX", u"PRESET_DIR"})
            RegDeleteKeyW(key, name);
        RegCloseKey(key);
    }
    ReleaseProfileLock(keyPath.c_str());
}

// A sheet machine whose tests start with no profiles stored.
class ProfileSheetTest : public SheetMachineTest {
protected:
    void SetUp() override {
        SheetMachineTest::SetUp();
        ClearProfileItems();
    }
    // The sheet on `in` with `use` run on Page Setup, closed by `button`.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK) {
        return OpenSheet(in, out, 0, use, button);
    }
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL);
    }
};
