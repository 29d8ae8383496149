// A fresh machine whose registry holds printers as the spooler keeps them,
// the real engine library in the system folder, and simulated printers
// behind the port monitor stand-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "sm_state.h"
#include "windows.h"

namespace sm_test {

// Gives each test a machine of its own in a temporary folder and takes it away again afterwards.
// The free helpers write and read that machine's registry, and AddPrinter builds on them to record
// a printer with its driver. A test adds its printers before Init if the start-up scan is to find
// them, then makes a port with AddPort and passes it to Open, which hands the port's handle and
// function table to the status manager. The manager's callbacks write into one log shared by the
// whole process, which SetUp empties. TearDown stops the manager before it destroys the ports and
// printers.
inline constexpr char16_t kPrinter[] = u"Velto QMT-A20";
inline constexpr char16_t kDriver[] = u"Velto QMT-A20";
inline constexpr char16_t kPort[] = u"USB001";
inline constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
inline constexpr char16_t kDriversKey[] =
    u"System\\CurrentControlSet\\control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";

// Creates the key if it is missing. A failed ASSERT leaves only this function, so the caller runs
// on with the failure recorded.
inline void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}
inline void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    // The size is in bytes and includes the terminator: "USB001" gives (6 + 1) * 2 = 14.
    SetValue(path, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(WCHAR)));
}
inline void SetDword(const std::u16string& path, const char16_t* name, DWORD value) {
    SetValue(path, name, REG_DWORD, &value, sizeof value);
}
// False for a missing key, a missing value or a size other than 4. The type is not compared, so
// four bytes of REG_BINARY are accepted as well.
inline bool GetDword(const std::u16string& path, const char16_t* name, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 4, type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && size == 4;
}

// What the language monitor's callbacks were called with.
struct CallbackLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void Add(std::string call) {
        std::lock_guard l(lock);
        calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can compare it while callbacks may still add
    // to the log.
    std::vector<std::string> Calls() {
        std::lock_guard l(lock);
        return calls;
    }
};
// Lives as long as the process, so entries of one test would show up in the next without the clear
// in SetUp.
inline CallbackLog& Log() {
    static CallbackLog log;
    return log;
}
// Keeps only the low byte of each character, which is enough for the ASCII names used here. A null
// pointer gives an empty string.
inline std::string Narrow(LPCWSTR text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(char(*text));
    return out;
}
// The entries are plain function pointers and can carry no context, which is why they reach the
// log through Log(). The table is static, so the pointer given to SmSpl_Init stays valid.
inline const SM_SPL_CALLBACKS& Callbacks() {
    static const SM_SPL_CALLBACKS callbacks = {
        [](DWORD job) -> BOOL {
            Log().Add("cancel " + std::to_string(job));
            return TRUE;
        },
        [](LPCWSTR printer) -> BOOL {
            Log().Add("removed " + Narrow(printer));
            return TRUE;
        },
        [](LPCWSTR oldName, LPCWSTR newName) -> BOOL {
            Log().Add("renamed " + Narrow(oldName) + " " + Narrow(newName));
            return TRUE;
        },
    };
    return callbacks;
}

class StatusManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char folder[] = "/tmp/korv-sm-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        // The variables must be set before this call, and the machine created before InstallEngine
        // maps a path on it.
        plat::machine::Reload();
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        plat::faults::DisarmAll();
        plat::clock::SetScale(50.0);
        InstallEngine();
        Log().calls.clear();
    }
    void TearDown() override {
        // Comes first, while the ports that the engines were opened on still exist. A test that
        // calls SmSpl_Terminate itself resets the flag so that it is not called again here.
        if (initialised_) SmSpl_Terminate();
        // Each port was built on a reference to its printer, so the ports go before the printers.
        ports_.clear();
        printers_.clear();
        plat::clock::SetScale(1.0);
        plat::faults::DisarmAll();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
        plat::machine::Reload();
    }

    // A printer of `driver` on `port` as the spooler records it; the driver
    // names `monitor` and has `driverFile` as its driver.
    static void AddPrinter(const std::u16string& printer, const std::u16string& port = kPort,
                           const std::u16string& driver = kDriver, const std::u16string& monitor = u"KORV Monitor",
                           const std::u16string& driverFile = u"ZUD1K.DLL") {
        const std::u16string key = kPrintersKey + printer;
        SetText(key, u"Name", printer);
        SetText(key, u"Port", port);
        SetText(key, u"Printer Driver", driver);
        SetDword(key, u"Status", 0);
        SetDword(key, u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
        // These two values belong to the driver, not the printer: printers added with the same
        // driver share them, and the last call's monitor and file hold for them all.
        SetText(kDriversKey + driver, u"Monitor", monitor);
        SetText(kDriversKey + driver, u"Driver", driverFile);
    }

    // The engine library where the status manager loads it from: the
    // driver directory.
    static void InstallEngine() {
        const auto folder = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        std::filesystem::copy_file(ZUD1EMN_PATH, *folder + "/ZUD1EMN.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void Init() {
        ASSERT_TRUE(SmSpl_Init(&Callbacks()));
        // Reached only when the ASSERT above passed, so TearDown does not terminate a manager that
        // failed to start.
        initialised_ = true;
    }

    // A simulated printer behind a port of the port monitor stand-in.
    korv::portmon::PortMonitor& AddPort(DWORD type = 4) {
        korv::printersim::PrinterOptions options;
        options.model = korv::printersim::Model::QmtA20;
        printers_.push_back(std::make_unique<korv::printersim::Printer>(options));
        korv::portmon::PortConfig config;
        config.type = type;
        ports_.push_back(std::make_unique<korv::portmon::PortMonitor>(*printers_.back(), config));
        // The vector holds pointers, so this reference stays good when later calls add more ports.
        return *ports_.back();
    }

    // Serves as a count of engine openings: the tests expect one such query for each engine opened
    // on the port.
    static size_t PortTypeQueries(korv::portmon::PortMonitor& port) {
        size_t n = 0;
        for (const auto& call : port.Calls())
            n += call.call == korv::portmon::Call::GetPrinterDataFromPort && call.controlId == PORTCTL_GET_PORT_TYPE;
        return n;
    }

    SM_ENGINE_NODE* Open(korv::portmon::PortMonitor& port, const char16_t* printer = kPrinter,
                         const char16_t* portName = kPort) {
        // On failure the caller gets null and can still read the reason with GetLastError.
        SM_ENGINE_NODE* node = nullptr;
        if (!SmSpl_OpenPrinter(printer, portName, port.Handle(), &korv::portmon::PortMonitor::Functions(), &node))
            return nullptr;
        return node;
    }

    std::string root_;
    bool initialised_ = false;
    std::vector<std::unique_ptr<korv::printersim::Printer>> printers_;
    std::vector<std::unique_ptr<korv::portmon::PortMonitor>> ports_;
};

}  // namespace sm_test
