// The logon clean-up on a machine with product printers, a connection and
// another driver's printer: run in this process as an administrator, and as
// the real program started by a standard user's logon.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/logon.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "testsupport/test_machine.h"
#include "zudon.h"

namespace {

using korv::testsupport::DriverSpec;
using korv::testsupport::PrinterSpec;

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void MakeKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    DWORD one = 1;
    RegSetValueExA(key, "1234", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
}

const std::string kOverPid = "Software\\Velto\\KORV\\OverPID";
std::string Lock(const std::string& keyName) { return "SOFTWARE\\VELTO\\KORV\\" + keyName + "\\PROFILE\\PRESET_PERMISSION"; }
std::string Selection(const std::string& keyName) { return "SOFTWARE\\VELTO\\KORV\\" + keyName + "\\PROFILE\\PRESET_SELECT"; }

class LogonCleanUp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("korv-zudon")) << machine_.Error();
        // Product printers under drivers written in any letter case, a shared
        // one reached through a connection, and another driver's printer.
        for (const char16_t* driver : {u"Velto QMT-A20", u"Velto Tarnel QMT-B30", u"Other Laser"}) {
            DriverSpec d;
            d.name = driver;
            ASSERT_TRUE(machine_.InstallDriver(d)) << machine_.Error();
        }
        AddPrinter(u"Office Laser", u"velto qmt-a20", nullptr);  // as the user typed it
        AddPrinter(u"Back Room", u"Velto Tarnel QMT-B30", u"backroom");
        AddPrinter(u"Plain", u"Other Laser", nullptr);
        ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\backroom"))) << GetLastError();
        for (const char* name : {"Office Laser", "Back Room", ",,KORVPC,Back Room", ",,KORVPC,backroom", "Plain"}) {
            MakeKey(HKEY_LOCAL_MACHINE, Lock(name));
            MakeKey(HKEY_LOCAL_MACHINE, Selection(name));
        }
        MakeKey(HKEY_CURRENT_USER, kOverPid);
    }
    void AddPrinter(const char16_t* name, const char16_t* driver, const char16_t* share) {
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(name);
        info.pPortName = const_cast<LPWSTR>(u"LPT1:");
        info.pDriverName = const_cast<LPWSTR>(driver);
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        if (share) {
            info.pShareName = const_cast<LPWSTR>(share);
            info.Attributes = PRINTER_ATTRIBUTE_SHARED;
        }
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }
    // The connection's listed name: two backslashes, server, backslash, name.
    static std::string ConnectionKeyName() {
        DWORD needed = 0, count = 0;
        EnumPrintersA(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed + 1);
        if (!needed || !EnumPrintersA(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed, &needed, &count) ||
            count != 1)
            return {};
        std::string name = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data())->pPrinterName;
        for (char& c : name)
            if (c == '\\') c = ',';
        return name;
    }

    korv::testsupport::TestMachine machine_;
};

TEST_F(LogonCleanUp, AnAdministratorsLogonRemovesRecordsAndTheProductPrintersLocks) {
    const std::string connection = ConnectionKeyName();
    ASSERT_EQ(connection.rfind(",,KORVPC,", 0), 0u) << connection;
    EXPECT_EQ(RunLogonCleanUp(), 0);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOverPid));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Velto\\KORV"));
    struct Case {
        std::string key;
        bool lockStays;
    };
    const Case cases[] = {
        {"Office Laser", false},
        {"Back Room", false},
        {connection, false},  // the connection's three backslashes turned into commas
        {"Plain", true},      // another driver's printer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, Lock(c.key)), c.lockStays);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Selection(c.key)));  // other profile items stay
    }
    // Nothing left to do: a second run changes nothing and still answers 0.
    EXPECT_EQ(RunLogonCleanUp(), 0);
}

TEST_F(LogonCleanUp, AStandardUsersLogonRunsTheProgramAndKeepsTheLocks) {
    // As the setup registers it: ZUDONN.EXE in the driver folder, HKLM Run "ZUDON".
    const std::string folder = machine_.DriverFolderPath();
    ASSERT_FALSE(folder.empty());
    std::filesystem::copy_file(KORV_ZUDONN, folder + "/ZUDONN.EXE");
    const std::u16string program = machine_.DriverFolder() + u"ZUDONN.EXE";
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(run, u"ZUDON", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                             DWORD((program.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(run);
    // The standard user's own overlay records, written as that user.
    ::setenv("KORV_USER", "User", 1);
    plat::machine::Reload();
    MakeKey(HKEY_CURRENT_USER, kOverPid);
    ::setenv("KORV_USER", "Administrator", 1);
    plat::machine::Reload();

    DWORD error = 0;
    const auto started = plat::machine::Logon(u"User", 1, &error);
    ASSERT_EQ(error, DWORD(ERROR_SUCCESS));
    bool ran = false;
    for (const auto& s : started) {
        if (s.name != u"ZUDON") {
            if (s.process) CloseHandle(s.process);
            continue;
        }
        ASSERT_EQ(s.error, DWORD(ERROR_SUCCESS));
        ASSERT_EQ(WaitForSingleObject(s.process, 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(s.process, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(s.process);
        ran = true;
    }
    ASSERT_TRUE(ran);
    // The user's own records went; HKLM was not the user's to change.
    ::setenv("KORV_USER", "User", 1);
    plat::machine::Reload();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOverPid));
    ::setenv("KORV_USER", "Administrator", 1);
    plat::machine::Reload();
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kOverPid));  // the administrator's stay
    for (const char* name : {"Office Laser", "Back Room"}) EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Lock(name))) << name;
}

}  // namespace
