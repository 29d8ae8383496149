// A fresh machine per test with one driver and one printer installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/faults.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

namespace korv_test {

// Gives every test a spooler with a machine folder of its own under /tmp. The environment names
// that folder and the acting user, and SetUp sets both before it resets the spooler. TearDown lets
// printing finish and drops the spooler's state before it removes the folder. The helpers fill in
// the Win32 structures; a printer names its driver, so tests call AddDriver before AddPrinter.
class SpoolerTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kDriver = u"Test Laser";
    static constexpr const char16_t* kPrinter = u"Office Laser";

    void SetUp() override {
        char folder[] = "/tmp/korv-spooler-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::faults::DisarmAll();
        plat::spooler::ResetForTests();
    }
    void TearDown() override {
        // Printing runs on a thread of its own, so a job still under way could touch the folder
        // and the state being taken down.
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();
        plat::faults::DisarmAll();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
    }

    static void BecomeUser(const char* user) { setenv("KORV_USER", user, 1); }

    static void AddDriver(const char16_t* name = kDriver, const char16_t* monitor = nullptr) {
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(name);
        info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        info.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        // Two names, each closed by a null; the literal's own terminator adds the second null that
        // ends the list.
        info.pDependentFiles = const_cast<LPWSTR>(u"A.DLL\0B.HLP\0");
        info.pMonitorName = const_cast<LPWSTR>(monitor);
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }

    static HANDLE AddPrinter(const char16_t* name = kPrinter, const char16_t* port = u"LPT1:",
                             const char16_t* driver = kDriver, DWORD attributes = 0) {
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(name);
        info.pPortName = const_cast<LPWSTR>(port);
        info.pDriverName = const_cast<LPWSTR>(driver);
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        info.Attributes = attributes;
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    }

    static HANDLE Open(const char16_t* name, ACCESS_MASK access) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        HANDLE h = nullptr;
        // Failure comes back as null, with the reason left in GetLastError.
        if (!OpenPrinterW(const_cast<LPWSTR>(name), &h, &defaults)) return nullptr;
        return h;
    }

    std::string root_;
};

}  // namespace korv_test
