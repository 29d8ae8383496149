// This test program, copied into the machine as C:\APPS\app.exe and running
// as it (its resources give it version 2.0), with the given application
// flags in the printer's flag table.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "korv/printer_data.h"
#include "plat/machine.h"
#include "windows.h"

// Makes the driver see this process as a program with chosen flags: it stores a one-entry
// application list, the list's byte length and the flag record as printer data, then copies the
// running executable and points KORV_PROGRAM_PATH at the copy. The length counts the terminator:
// 10 characters give (10 + 1) * 2 = 22 bytes. A later call replaces the flags but keeps the
// existing copy. A failed ASSERT leaves only this helper, so the calling test goes on.
inline void RunAsFlaggedApp(HANDLE printer, DWORD flags) {
    const std::u16string text = u"01APP.EXE;";
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO"), REG_SZ,
                              reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                              DWORD(text.size() + 1) * 2),
              DWORD(ERROR_SUCCESS));
    DWORD size = DWORD(text.size() + 1) * 2;
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"APPINFO-SIZE"), REG_DWORD,
                              reinterpret_cast<LPBYTE>(&size), sizeof size),
              DWORD(ERROR_SUCCESS));
    APP_FLAG_RECORD record{0x20000, 0, flags};
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"APP-APP.EXE-01"), REG_BINARY,
                              reinterpret_cast<LPBYTE>(&record), sizeof record),
              DWORD(ERROR_SUCCESS));
    const auto folder = plat::machine::MapPath(u"C:\\APPS");
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    std::error_code ec;
    std::filesystem::copy_file("/proc/self/exe", *folder + "/app.exe", std::filesystem::copy_options::skip_existing,
                               ec);
    ASSERT_FALSE(ec) << ec.message();
    setenv("KORV_PROGRAM_PATH", "C:\\APPS\\app.exe", 1);
}
