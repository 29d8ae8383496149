// One simulated machine with a printer on it, for tests and benchmarks: a
// fresh machine in a temporary folder (the process's KORV_MACHINE and
// KORV_USER point at it), a printer driver's files in the driver folder
// "3", the driver and a printer installed through the spooler API, a
// printer DC or a loaded driver library on it, and a tear-down that leaves
// nothing behind. Plain C++: gtest fixtures assert on the bool answers and
// print Error(); benchmarks stop on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plat/machine.h"
#include "windows.h"

namespace korv::testsupport {

// A printer driver as AddPrinterDriverW (level 3) installs it.
struct DriverSpec {
    std::u16string name = u"Velto QMT-A10";
    std::u16string driverPath = u"ZUD1K.DLL";
    std::u16string dataFile = u"ZUD1K.DAT";
    std::u16string configFile = u"ZUD1UIK.DLL";
    std::u16string monitor;  // empty: none
    // Built files copied into the driver folder "3" first: (Linux path,
    // file name there; empty keeps the built file's name). Files already
    // there are kept.
    std::vector<std::pair<std::string, std::string>> files;
    // The halftone data files beside the driver, as the setup leaves them.
    bool halftoneData = false;
};

// A printer as AddPrinterW (level 2) adds it.
struct PrinterSpec {
    std::u16string name = u"Office Laser";
    std::u16string driver = u"Velto QMT-A10";
    std::u16string port = u"LPT1:";
};

// The package's printer: its graphics driver (and, when given, the
// renderer) from the build tree, the halftone data files, the driver
// "Velto QMT-A10" and the printer "Office Laser" on LPT1:.
DriverSpec PackageDriver(const std::string& builtDriver, const std::string& builtRenderer = {});

class TestMachine {
public:
    TestMachine() = default;
    ~TestMachine() { TearDown(); }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // A fresh machine in /tmp/<prefix>-XXXXXX, the process's user
    // Administrator, the spooler's state of an earlier machine dropped;
    // its system folder holds COMPSTUI.DLL as built.
    bool Create(const std::string& prefix);
    // The same with the machine's own options (computer name, network).
    bool Create(const std::string& prefix, const plat::machine::Options& options);
    // Copies the driver's files and installs the driver (again, when called
    // again: a reinstall replaces the files it names).
    bool InstallDriver(const DriverSpec& driver);
    bool AddPrinter(const PrinterSpec& printer = {});
    // Create, InstallDriver and AddPrinter in one.
    bool CreateWithPrinter(const std::string& prefix, const DriverSpec& driver, const PrinterSpec& printer = {});

    // The printer, opened with PRINTER_ALL_ACCESS; null on failure.
    HANDLE OpenPrinter(const std::u16string& name = PrinterSpec().name);
    // A printer DC of the platform's graphics engine; null on failure (the
    // caller links the graphics area, which this header's inline code
    // calls). DeleteDC ends it.
    static HDC CreatePrinterDC(const std::u16string& name = PrinterSpec().name, const DEVMODEW* devmode = nullptr) {
        return CreateDCW(u"WINSPOOL", name.c_str(), nullptr, devmode);
    }

    // Waits (spooler time) until the spooler has printed what it holds,
    // drops the spooler's state, disconnects the registry, removes the
    // folder and unsets the machine. Does nothing when no machine is up.
    void TearDown(DWORD spoolerWaitMs = 5000);

    const std::string& Root() const { return root_; }
    // The driver folder "3" as a Windows path with a trailing backslash,
    // and as a Linux path; created when missing.
    std::u16string DriverFolder() const;
    std::string DriverFolderPath() const;
    // Writes a file into the driver folder "3".
    bool WriteDriverFile(const std::string& name, const std::vector<uint8_t>& bytes);
    const std::string& Error() const { return error_; }

private:
    bool Fail(std::string what);

    std::string root_;
    std::string error_;
};

// A printer graphics driver library loaded as the graphics engine loads it:
// LoadLibraryW, then DrvEnableDriver for its function table.
class DriverLibrary {
public:
    DriverLibrary() = default;
    ~DriverLibrary() { Unload(); }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool Load(const std::string& builtFile, std::string* error = nullptr);
    // DrvDisableDriver, then FreeLibrary.
    void Unload();

    HMODULE Module() const { return module_; }
    const DRVENABLEDATA& Table() const { return table_; }
    PFN_DrvEnableDriver EnableDriver() const { return enable_; }
    PFN_DrvDisableDriver DisableDriver() const { return disable_; }

private:
    HMODULE module_ = nullptr;
    PFN_DrvEnableDriver enable_ = nullptr;
    PFN_DrvDisableDriver disable_ = nullptr;
    DRVENABLEDATA table_{};
    bool enabled_ = false;
};

}  // namespace korv::testsupport
