// A fresh machine with one printer of the driver, the halftone data files
// beside the driver's data file, the built library loaded as the engine
// loads it, and a device registered with the graphics engine stand-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drv_entries.h"
#include "engine.h"
#include "halftone_data/halftone_data.h"
#include "korv/settings.h"
#include "pdev.h"
#include "plat/faults.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/memory.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

namespace drvtest {

inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Calls of a failure-injection kind that fn makes.
template <class F>
uint32_t CountCalls(plat::faults::Kind kind, F fn) {
    constexpr uint32_t kFar = 1000000;
    plat::faults::Arm(kind, kFar);
    fn();
    uint32_t left = 1;
    while (!plat::faults::ShouldFail(kind)) ++left;
    plat::faults::DisarmAll();
    return kFar - left;
}

class DriverTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kPrinter = u"Office Laser";

    void SetUp() override {
        char folder[] = "/tmp/korv-zud1k-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        ASSERT_TRUE(plat::machine::Create(root_, {}));
        setenv("KORV_MACHINE", root_.c_str(), 1);
        plat::machine::Reload();
        setenv("KORV_USER", "Administrator", 1);
        plat::spooler::ResetForTests();
        AddPrinter(kPrinter, KORV_MODEL_A10);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &defaults));
        WriteHalftoneFile(outside::halftone_data::Group::Group1,
                          outside::halftone_data::Build(outside::halftone_data::Group::Group1));
        WriteHalftoneFile(outside::halftone_data::Group::Other,
                          outside::halftone_data::Build(outside::halftone_data::Group::Other));

        module_ = LoadLibraryW(Widen(ZUD1K_PATH).c_str());
        ASSERT_NE(module_, nullptr) << "cannot load " << ZUD1K_PATH;
        enableDriver_ = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
        disableDriver_ = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module_, "DrvDisableDriver"));
        ASSERT_NE(enableDriver_, nullptr);
        ASSERT_NE(disableDriver_, nullptr);
        DRVENABLEDATA data{};
        ASSERT_TRUE(enableDriver_(DDI_DRIVER_VERSION_NT4, sizeof(data), &data));
        device_ = std::make_shared<gdi::eng::Device>();
        device_->SetTable(data);
        hdev_ = gdi::eng::RegisterDevice(device_);
    }

    void TearDown() override {
        plat::faults::DisarmAll();
        if (hdev_) gdi::eng::UnregisterDevice(hdev_);
        if (disableDriver_) disableDriver_();
        if (module_) FreeLibrary(module_);
        if (printer_) ClosePrinter(printer_);
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        plat::machine::Reload();
    }

    void AddPrinter(const char16_t* name, const char16_t* driverName) {
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(driverName);
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)));
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(name);
        info.pPortName = const_cast<LPWSTR>(u"LPT1:");
        info.pDriverName = const_cast<LPWSTR>(driverName);
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(added, nullptr);
        ClosePrinter(added);
    }

    std::u16string DriverFolder() {
        WCHAR dir[MAX_PATH] = {};
        DWORD needed = 0;
        EXPECT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof(dir),
                                               &needed));
        std::u16string folder = std::u16string(dir) + u"\\3";
        CreateDirectoryW(dir, nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder + u"\\";
    }

    void WriteHalftoneFile(outside::halftone_data::Group group, const std::vector<uint8_t>& bytes) {
        const std::u16string path = DriverFolder() + Widen(outside::halftone_data::FileName(group));
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        CloseHandle(f);
    }

    void SetPrinterData(const char16_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), type,
                                  static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  DWORD(ERROR_SUCCESS));
    }

    // An instance as the engine makes one; null when the driver declines.
    PDEV* Enable(DEVMODEW* pdm = nullptr, GDIINFO* gi = nullptr, DEVINFO* di = nullptr,
                 const char16_t* deviceName = KORV_MODEL_A10, HANDLE printer = nullptr) {
        GDIINFO localGi{};
        DEVINFO localDi{};
        HSURF patterns[6];
        for (auto& p : patterns) p = reinterpret_cast<HSURF>(0x1234);
        DHPDEV dh = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
            pdm, nullptr, 6, patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(gi ? gi : &localGi),
            sizeof(DEVINFO), di ? di : &localDi, hdev_, const_cast<LPWSTR>(deviceName),
            printer ? printer : printer_);
        if (dh) {
            for (auto& p : patterns) EXPECT_EQ(p, nullptr);
        }
        return reinterpret_cast<PDEV*>(dh);
    }
    void Disable(PDEV* p) { Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(reinterpret_cast<DHPDEV>(p)); }

    template <class F>
    F Fn(ULONG index) {
        return device_->Fn<F>(index);
    }

    // A whole settings record with the defaults, as an application holds it.
    DRIVER_DEVMODE Defaults() {
        DRIVER_DEVMODE dm;
        FillDefaultDevmode(module_, &dm, KORV_MODEL_A10, TRUE);
        return dm;
    }

    std::string root_;
    HANDLE printer_ = nullptr;
    HMODULE module_ = nullptr;
    PFN_DrvEnableDriver enableDriver_ = nullptr;
    PFN_DrvDisableDriver disableDriver_ = nullptr;
    std::shared_ptr<gdi::eng::Device> device_;
    HDEV hdev_ = nullptr;
};

}  // namespace drvtest
