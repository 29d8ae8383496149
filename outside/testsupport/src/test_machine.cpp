/*
 * Builds a throwaway Windows-like machine in a temporary folder, puts printer drivers and printers
 * on it, and loads driver libraries directly. Create has to succeed first; InstallDriver then
 * copies files and registers the driver, and AddPrinter names that driver. The steps that can fail
 * return false, or null from OpenPrinter, and leave the reason in error_. A non-empty root_ marks
 * a machine that TearDown still has to remove. DriverLibrary stands apart: it loads a built driver
 * file and holds its function table until Unload.
 */
#include "testsupport/test_machine.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "halftone_data/halftone_data.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"

namespace korv::testsupport {

namespace {

// One code unit per byte with no UTF-8 decoding, so names and paths passed here need to be ASCII.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// For error texts: a code unit outside ASCII becomes '?', so a surrogate pair gives two.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The pointer is borrowed: the string must outlive the call that uses it. An empty string becomes
// null, which marks the member as not given.
LPWSTR Text(const std::u16string& s) { return s.empty() ? nullptr : const_cast<LPWSTR>(s.c_str()); }

}  // namespace

DriverSpec PackageDriver(const std::string& builtDriver, const std::string& builtRenderer) {
    DriverSpec spec;
    spec.files.emplace_back(builtDriver, "ZUD1K.DLL");
    if (!builtRenderer.empty()) spec.files.emplace_back(builtRenderer, "ZUDRENN.DLL");
    spec.halftoneData = true;
    return spec;
}

// Returns false so that a caller can record the reason and leave in one statement. Success doesn't
// clear error_, so it means something only after a failure.
bool TestMachine::Fail(std::string what) {
    error_ = std::move(what);
    return false;
}

bool TestMachine::Create(const std::string& prefix) { return Create(prefix, plat::machine::Options{}); }

bool TestMachine::Create(const std::string& prefix, const plat::machine::Options& options) {
    // A second Create on the same object removes the former machine first; otherwise its folder
    // would be left behind when root_ is overwritten.
    TearDown();
    std::string folder = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(folder.data())) return Fail("cannot make a temporary folder for " + prefix);
    // mkdtemp has replaced the X's in place, so this is the real name. Set before the remaining
    // steps, so that if one fails TearDown still finds the half-made machine.
    root_ = folder;
    std::string error;
    if (!plat::machine::Create(root_, options, &error)) return Fail("machine: " + error);
    ::setenv("KORV_MACHINE", root_.c_str(), 1);
    ::setenv("KORV_USER", "Administrator", 1);
    plat::machine::Reload();
    plat::spooler::ResetForTests();
    if (plat::machine::PrepareHardware() != ERROR_SUCCESS) return Fail("cannot lay out the machine's hardware");
    // The common property sheet library, as Windows has it in every machine.
    if (!plat::modules::InstallIntoSystemFolder(KORV_COMPSTUI_DLL)) return Fail("cannot install COMPSTUI.DLL");
    return true;
}

std::u16string TestMachine::DriverFolder() const {
    WCHAR dir[MAX_PATH] = {};
    DWORD needed = 0;
    // The size is in bytes, not characters.
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof(dir), &needed))
        return {};
    const std::u16string folder = std::u16string(dir) + u"\\3";
    // Parent first, since CreateDirectoryW makes one level only. The results are ignored because
    // on later calls both folders already exist.
    CreateDirectoryW(dir, nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + u"\\";
}

std::string TestMachine::DriverFolderPath() const {
    const std::u16string folder = DriverFolder();
    if (folder.empty()) return {};
    // Drops the closing backslash, so "...\3\" is mapped as "...\3".
    auto path = plat::machine::MapPath(folder.substr(0, folder.size() - 1));
    return path ? *path : std::string();
}

// Replaces a file of the same name, whereas InstallDriver keeps the one already there.
bool TestMachine::WriteDriverFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::u16string folder = DriverFolder();
    if (folder.empty()) return Fail("no driver folder");
    // Through the machine's file functions, so its rules on files in use hold.
    HANDLE f = CreateFileW((folder + Widen(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Fail("cannot create " + name + ": error " + std::to_string(GetLastError()));
    DWORD written = 0;
    const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    // A short write counts as a failure too.
    return ok && written == bytes.size() ? true : Fail("cannot write " + name);
}

bool TestMachine::InstallDriver(const DriverSpec& driver) {
    // A spec with neither files nor halftone data needs no folder and is only registered; the next
    // line can then tell this case from a folder that could not be had.
    const std::string folder = driver.files.empty() && !driver.halftoneData ? std::string() : DriverFolderPath();
    if (folder.empty() && (!driver.files.empty() || driver.halftoneData)) return Fail("no driver folder");
    for (const auto& [built, name] : driver.files) {
        // Without a name the built file keeps its own: "out/a.dll" becomes "a.dll" in the driver
        // folder.
        const std::string target =
            folder + "/" + (name.empty() ? std::filesystem::path(built).filename().string() : name);
        std::error_code ec;
        std::filesystem::copy_file(built, target, std::filesystem::copy_options::skip_existing, ec);
        if (ec) return Fail("cannot copy " + built + ": " + ec.message());
    }
    if (driver.halftoneData && !outside::halftone_data::WriteBoth(folder)) return Fail("cannot write halftone data");
    // The user-interface library runs the setup library when a printer is
    // added; a driver that brings the real one gets a setup with nothing
    // left to do, unless it brings its own.
    if (!folder.empty() && std::filesystem::exists(folder + "/ZUD1UIK.DLL")) {
        std::error_code ec;
        // Runs after the copy loop, so a setup library the driver brought is already in place and
        // skip_existing keeps it.
        std::filesystem::copy_file(KORV_SETUP_STAND_IN, folder + "/ZUD1SETK.DLL",
                                   std::filesystem::copy_options::skip_existing, ec);
        if (ec) return Fail("cannot copy the setup library: " + ec.message());
    }
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = Text(driver.name);
    info.pDriverPath = Text(driver.driverPath);
    info.pDataFile = Text(driver.dataFile);
    info.pConfigFile = Text(driver.configFile);
    info.pMonitorName = Text(driver.monitor);
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)))
        return Fail("AddPrinterDriverW " + Narrow(driver.name) + ": error " + std::to_string(GetLastError()));
    return true;
}

bool TestMachine::AddPrinter(const PrinterSpec& printer) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = Text(printer.name);
    info.pPortName = Text(printer.port);
    info.pDriverName = Text(printer.driver);
    info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) return Fail("AddPrinterW " + Narrow(printer.name) + ": error " + std::to_string(GetLastError()));
    // Closes only the handle; the printer itself stays installed.
    ClosePrinter(h);
    return true;
}

bool TestMachine::CreateWithPrinter(const std::string& prefix, const DriverSpec& driver, const PrinterSpec& printer) {
    return Create(prefix) && InstallDriver(driver) && AddPrinter(printer);
}

// The caller owns the handle and must close it with ClosePrinter.
HANDLE TestMachine::OpenPrinter(const std::u16string& name) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, &defaults)) {
        Fail("OpenPrinterW " + Narrow(name) + ": error " + std::to_string(GetLastError()));
        return nullptr;
    }
    return h;
}

// Does nothing without a machine, so repeated calls are harmless. Spooler, registry and processes
// are dealt with before the folder they may be using is deleted. A wait of 0 skips waiting for the
// spooler, and a failed removal is not reported.
void TestMachine::TearDown(DWORD spoolerWaitMs) {
    if (root_.empty()) return;
    if (spoolerWaitMs) plat::spooler::WaitIdle(spoolerWaitMs);
    plat::spooler::ResetForTests();
    plat::registry::Disconnect();
    plat::machine::EndProcesses(root_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root_.clear();
    ::unsetenv("KORV_MACHINE");
    ::unsetenv("KORV_USER");
    plat::machine::Reload();
}

bool DriverLibrary::Load(const std::string& builtFile, std::string* error) {
    Unload();
    module_ = LoadLibraryW(Widen(builtFile).c_str());
    if (!module_) {
        if (error) *error = "cannot load " + builtFile + ": error " + std::to_string(GetLastError());
        return false;
    }
    enable_ = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
    disable_ = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module_, "DrvDisableDriver"));
    table_ = {};
    // The driver is enabled only if both entry points exist, so one that was enabled can also be
    // disabled.
    if (!enable_ || !disable_ || !enable_(DDI_DRIVER_VERSION_NT4, sizeof(table_), &table_)) {
        if (error) *error = builtFile + " gives no driver table";
        // enabled_ is still false here, so this frees the library without calling
        // DrvDisableDriver.
        Unload();
        return false;
    }
    enabled_ = true;
    return true;
}

// Disables before freeing, while the driver's code is still mapped. Pointers taken from the table
// are dead afterwards.
void DriverLibrary::Unload() {
    if (enabled_ && disable_) disable_();
    enabled_ = false;
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    enable_ = nullptr;
    disable_ = nullptr;
    table_ = {};
}

}  // namespace korv::testsupport
