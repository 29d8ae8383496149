// A clean machine with the product's driver and one printer, the setup
// data files in the driver folder, and the library's strings; what the
// setup library's tests arrange and look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "setup_library.h"
#include "setup_machine.h"

namespace setup_test {

namespace script = plat::user::script;

inline constexpr const char16_t* kPrinter = u"Office Laser";
inline constexpr const char16_t* kDriver = u"Velto QMT-A10";

class SetupLibraryTest : public SetupMachine {
protected:
    void SetUp() override {
        SetupMachine::SetUp();
        StartClean();
    }

    void TearDown() override {
        plat::faults::DisarmAll();
        script::Reset();
        plat::clock::SetScale(1.0);
        plat::spooler::ResetForTests();
        SetupMachine::TearDown();
    }

    // The machine of a new test: spooler state dropped, the library's
    // strings from this program, waits a hundred times faster.
    void StartClean() {
        plat::spooler::ResetForTests();
        script::Reset();
        plat::clock::SetScale(100.0);
        SetSetupModule(GetModuleHandleW(nullptr));
    }

    // The driver (its files are names only here: nothing loads them) and
    // the printer, as the setup program leaves them.
    void InstallPrinter(const char16_t* printer = kPrinter, const char16_t* driver = kDriver) {
        const std::u16string folder = DriverFolder();
        for (const char16_t* f : {u"ZUD1K.DLL", u"ZUD1UIK.DLL", u"ZUD1K.DAT"}) WriteBytes(folder + u"\\" + f, "file");
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(driver);
        info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
        info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        info.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
        AddPrinterOnly(printer, driver);
    }

    void AddPrinterOnly(const char16_t* printer, const char16_t* driver = kDriver) {
        PRINTER_INFO_2W p{};
        p.pPrinterName = const_cast<LPWSTR>(printer);
        p.pPortName = const_cast<LPWSTR>(u"LPT1:");
        p.pDriverName = const_cast<LPWSTR>(driver);
        p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }

    // The shipped data files and sound archive, and stand-ins for the
    // files the installation copies out of the driver folder.
    void InstallDataFiles() {
        const std::u16string folder = DriverFolder();
        for (const char* f : {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT", "ZUDZWAV.BIN"})
            std::filesystem::copy_file(std::string(KORV_SETUP_DATA_DIR) + "/" + f,
                                       Linux("WINDOWS/system32/spool/drivers/w32x86/3/") + f,
                                       std::filesystem::copy_options::overwrite_existing);
        for (const char16_t* f : {u"ZUDLPTN.SYS", u"ZUDMONK.DLL", u"ZUDSMK.DLL", u"ZUD1EMN.DLL", u"ZUDRPCSK.EXE"})
            WriteBytes(folder + u"\\" + f, "part of the package");
    }

    // The status window's stand-in as ZUDPSWK.EXE in the driver folder.
    void InstallStatusStandIn() {
        std::filesystem::copy_file(KORV_STATUS_STAND_IN, Linux("WINDOWS/system32/spool/drivers/w32x86/3/ZUDPSWK.EXE"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    bool PrinterExists(const char16_t* name = kPrinter) {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr)) return false;
        ClosePrinter(h);
        return true;
    }

    static std::u16string DriverKey(const char16_t* driver = kDriver) {
        return std::u16string(kDriversKey) + driver;
    }

    static bool KeyExists(HKEY root, const std::u16string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // A value as text ("<missing>" when absent): strings as they are,
    // DWORDs in hexadecimal, anything else as bytes.
    static std::string Value(HKEY root, const std::u16string& path, const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
        BYTE data[4096] = {};
        DWORD size = sizeof(data) - 2, type = 0;
        const LONG rc = RegQueryValueExW(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return "<missing>";
        if (type == REG_DWORD) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%X", *reinterpret_cast<DWORD*>(data));
            return text;
        }
        if (type == REG_SZ || type == REG_EXPAND_SZ) return Narrow(reinterpret_cast<const char16_t*>(data));
        return std::string(reinterpret_cast<char*>(data), size);
    }

    // The messages shown so far, as "text|caption|type".
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& m : script::MessageBoxes()) {
            char type[16];
            std::snprintf(type, sizeof type, "%X", m.type);
            out.push_back(Narrow(m.text) + "|" + Narrow(m.caption) + "|" + type);
        }
        return out;
    }
};

}  // namespace setup_test
