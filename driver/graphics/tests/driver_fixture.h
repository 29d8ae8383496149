// A fresh machine with one printer of the driver, the halftone data files
// beside the driver's data file, the built library loaded as the engine
// loads it (the shared test machine), and a device registered with the
// graphics engine stand-in.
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
#include "testsupport/test_machine.h"
#include "windows.h"

namespace drvtest {

// Widens char by char without decoding, so it is right for ASCII text only.
inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Calls of a failure-injection kind that fn makes.
template <class F>
uint32_t CountCalls(plat::faults::Kind kind, F fn) {
    // The failure is set so far off that fn never meets it. What is left of the countdown is then
    // used up by hand: if fn made 3 calls, left ends at 999997 and the result is 3. fn must make
    // fewer than kFar calls.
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

    // Runs in dependency order: the machine, its printer and data files, then the library, then
    // the device built on the library's table. An ASSERT that fails here skips the test body, yet
    // TearDown still runs, which is why it tests the handles. An ASSERT in a helper leaves only
    // that helper.
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("korv-zud1k")) << machine_.Error();
        root_ = machine_.Root();
        AddPrinter(kPrinter, KORV_MODEL_A10);
        printer_ = machine_.OpenPrinter(kPrinter);
        ASSERT_NE(printer_, nullptr) << machine_.Error();
        // Both groups' files are written, so a test can take one away and see which one an
        // instance needs.
        WriteHalftoneFile(outside::halftone_data::Group::Group1,
                          outside::halftone_data::Build(outside::halftone_data::Group::Group1));
        WriteHalftoneFile(outside::halftone_data::Group::Other,
                          outside::halftone_data::Build(outside::halftone_data::Group::Other));

        std::string error;
        ASSERT_TRUE(driver_.Load(ZUD1K_PATH, &error)) << error;
        module_ = driver_.Module();
        enableDriver_ = driver_.EnableDriver();
        disableDriver_ = driver_.DisableDriver();
        device_ = std::make_shared<gdi::eng::Device>();
        device_->SetTable(driver_.Table());
        hdev_ = gdi::eng::RegisterDevice(device_);
    }

    void TearDown() override {
        // Comes first, so that a failure still armed by a test that stopped early cannot hit the
        // clean-up.
        plat::faults::DisarmAll();
        if (hdev_) gdi::eng::UnregisterDevice(hdev_);
        // Only after the device is gone, since its table points into the library.
        driver_.Unload();
        if (printer_) ClosePrinter(printer_);
        machine_.TearDown(0);
    }

    void AddPrinter(const char16_t* name, const char16_t* driverName) {
        korv::testsupport::DriverSpec driver;
        // The driver has to be installed before a printer can name it.
        driver.name = driverName;
        ASSERT_TRUE(machine_.InstallDriver(driver)) << machine_.Error();
        ASSERT_TRUE(machine_.AddPrinter({name, driverName, u"LPT1:"})) << machine_.Error();
    }

    std::u16string DriverFolder() {
        std::u16string folder = machine_.DriverFolder();
        // ASSERT needs a void function, so a missing folder is reported here and the empty string
        // still goes back to the caller.
        EXPECT_FALSE(folder.empty());
        return folder;
    }

    void WriteHalftoneFile(outside::halftone_data::Group group, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(machine_.WriteDriverFile(outside::halftone_data::FileName(group), bytes)) << machine_.Error();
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
        // Filled with a non-null marker, so the nulls checked after the call must have been
        // written by the driver.
        for (auto& p : patterns) p = reinterpret_cast<HSURF>(0x1234);
        // Callers that do not care about the device data get local buffers, so the driver is
        // handed full-size ones either way. Without a printer argument the fixture's own printer
        // is used.
        DHPDEV dh = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
            pdm, nullptr, 6, patterns, sizeof(GDIINFO), reinterpret_cast<ULONG*>(gi ? gi : &localGi),
            sizeof(DEVINFO), di ? di : &localDi, hdev_, const_cast<LPWSTR>(deviceName),
            printer ? printer : printer_);
        // The pattern slots are only checked for an instance that was made; a refusal promises
        // nothing about them.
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

    // Members are destroyed in reverse order, so the device goes before the library and the
    // library before the machine.
    korv::testsupport::TestMachine machine_;
    korv::testsupport::DriverLibrary driver_;
    std::string root_;
    HANDLE printer_ = nullptr;
    HMODULE module_ = nullptr;
    // The raw entries, for tests that enable the driver themselves instead of using the table
    // loaded in SetUp.
    PFN_DrvEnableDriver enableDriver_ = nullptr;
    PFN_DrvDisableDriver disableDriver_ = nullptr;
    std::shared_ptr<gdi::eng::Device> device_;
    HDEV hdev_ = nullptr;
};

}  // namespace drvtest
