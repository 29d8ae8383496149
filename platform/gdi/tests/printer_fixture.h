// A fresh machine per test with the recording test driver installed for
// one printer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "recorder.h"
#include "windows.h"

namespace gdi_test {

using Lines = std::vector<std::string>;

class PrinterTest : public ::testing::Test {
public:
    static constexpr const char16_t* kPrinter = u"Test Printer";

protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-gdi-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        plat::spooler::ResetForTests();
        gdifake::Cfg() = {};
        Install(u"FAKEDRV.DLL", u"FAKEUI.DLL");
        gdifake::TakeLog();
    }

    void TearDown() override {
        plat::spooler::WaitIdle(5000);
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        plat::machine::Reload();
    }

    // Copies the test libraries into the driver folder and installs the
    // driver (again, when called again) and the printer.
    void Install(const char16_t* driverFile, const char16_t* uiFile) {
        auto folder = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        for (const char* file : {"FAKEDRV.DLL", "FAKEUI.DLL"})
            std::filesystem::copy_file(std::string(GDI_FAKE_DIR) + "/" + file, *folder + "/" + file,
                                       std::filesystem::copy_options::skip_existing);
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(u"Test Driver");
        info.pDriverPath = const_cast<LPWSTR>(driverFile);
        info.pDataFile = const_cast<LPWSTR>(u"TEST.DAT");
        info.pConfigFile = const_cast<LPWSTR>(uiFile);
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        if (printerAdded_) return;
        printerAdded_ = true;
        PRINTER_INFO_2W printer{};
        printer.pPrinterName = const_cast<LPWSTR>(kPrinter);
        printer.pPortName = const_cast<LPWSTR>(u"LPT1:");
        printer.pDriverName = const_cast<LPWSTR>(u"Test Driver");
        printer.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }

    static HDC Create(const DEVMODEW* dm = nullptr) { return CreateDCW(u"WINSPOOL", kPrinter, nullptr, dm); }

    static bool DriverLoaded() { return GetModuleHandleW(u"FAKEDRV.DLL") != nullptr; }

    static Lines Take() { return gdifake::TakeLog(); }

    std::string root_;
    bool printerAdded_ = false;
};

}  // namespace gdi_test
