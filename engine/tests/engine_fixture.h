// A fresh machine with one printer of ours, a simulated printer behind the
// port monitor stand-in, and the engine's entry table.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine.h"
#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/handles.h"
#include "plat/registry.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "windows.h"

extern "C" BOOL WINAPI EMON_Init(LPCWSTR, EMON_FUNCTIONS* functions);

namespace engine_test {

inline constexpr char16_t kPrinter[] = u"KORV Test Printer";
inline constexpr char16_t kPort[] = u"USB001";

class EngineTest : public ::testing::Test {
protected:
    // KORV_MACHINE names a fresh folder before the engine entry runs and before SetDriver writes
    // the first registry value. An ASSERT that fails here keeps the test body from running.
    void SetUp() override {
        char folder[] = "/tmp/korv-engine-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::faults::DisarmAll();
        plat::clock::SetScale(50.0);
        ASSERT_TRUE(EMON_Init(nullptr, &emon_));
        SetDriver(kPrinter, u"Velto QMT-A20");
        baseHandles_ = plat::OpenHandleCount();
    }
    // Engines go first because they were opened on the ports, and ports go before the printers
    // they were built on. The registry is disconnected before the temporary folder is removed. A
    // test may therefore return early with engines still open.
    void TearDown() override {
        EmonCloseAll();
        ports_.clear();
        printers_.clear();
        plat::faults::DisarmAll();
        plat::clock::SetScale(1.0);
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
    }

    static void SetDriver(const char16_t* printer, const char16_t* driver) {
        std::u16string path = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
        path += printer;
        // The size counts bytes and includes the terminating null: "Velto QMT-A20" has 13
        // characters, so (13 + 1) * 2 = 28.
        SetValue(path, u"Printer Driver", REG_SZ, driver,
                 DWORD((std::char_traits<char16_t>::length(driver) + 1) * sizeof(WCHAR)));
    }

    // Creates the key when it is missing. Type and size are passed on unchecked, so a test can
    // store a value of the wrong type or length. A failed ASSERT leaves only this helper; the
    // calling test runs on.
    static void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data,
                         DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // A missing key, a missing value and a value of another type give false; *value counts only
    // when the result is true.
    static bool GetDword(const std::u16string& path, const char16_t* name, DWORD* value) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD size = 4, type = 0;
        const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && type == REG_DWORD;
    }

    // A port of the type in front of a new simulated printer.
    korv::portmon::PortMonitor& AddPort(DWORD type, korv::printersim::Model model = korv::printersim::Model::QmtA20) {
        korv::printersim::PrinterOptions options;
        options.model = model;
        printers_.push_back(std::make_unique<korv::printersim::Printer>(options));
        korv::portmon::PortConfig config;
        config.type = type;
        // The vectors hold pointers, so the returned reference and the port's printer stay where
        // they are when later calls make the vectors grow.
        ports_.push_back(std::make_unique<korv::portmon::PortMonitor>(*printers_.back(), config));
        return *ports_.back();
    }

    HANDLE Open(korv::portmon::PortMonitor& port, DWORD context = 1, const char16_t* printer = kPrinter) {
        HANDLE engine = nullptr;
        if (!emon_.pfnOpen(kPort, port.Handle(), &korv::portmon::PortMonitor::Functions(), &engine, context, nullptr,
                           printer))
            return nullptr;
        return engine;
    }

    // The handle is the engine's own address: the cast checks nothing, and the pointer is valid
    // only until the engine is closed.
    static EMON_ENGINE* Engine(HANDLE h) { return static_cast<EMON_ENGINE*>(h); }

    EMON_FUNCTIONS emon_{};
    size_t baseHandles_ = 0;
    std::string root_;
    // Declared ahead of ports_, so that implicit destruction, which runs in reverse order, also
    // drops ports before printers.
    std::vector<std::unique_ptr<korv::printersim::Printer>> printers_;
    std::vector<std::unique_ptr<korv::portmon::PortMonitor>> ports_;
};

}  // namespace engine_test
