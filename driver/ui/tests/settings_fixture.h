// The built user-interface library, loaded for its resources, and the
// machine's measure setting for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korv/settings.h"
#include "plat/locale_settings.h"
#include "windows.h"

// Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
inline std::u16string Widen(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string path = Widen(KORV_UI_LIBRARY_PATH);
        // Maps the library as data, so its resources can be read without running its code.
        module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "cannot load " << KORV_UI_LIBRARY_PATH;
    }
    void TearDown() override {
        // Null when the load in SetUp failed, since TearDown still runs after a fatal failure
        // there.
        if (module_) FreeLibrary(module_);
        plat::locale::Reset();
    }
    static void SetMeasure(const char16_t* value) {
        // Starts from the current settings, so other overrides last until TearDown resets them
        // all.
        plat::locale::Settings s = plat::locale::Current();
        s.userOverrides[LOCALE_IMEASURE] = value;
        plat::locale::Set(s);
    }
    DRIVER_DEVMODE Defaults(bool metric) {
        DRIVER_DEVMODE dm;
        FillDefaultDevmode(module_, &dm, u"Velto QMT-A10", metric);
        return dm;
    }
    HMODULE module_ = nullptr;
};
