// A fresh simulated machine in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "windows.h"

namespace korv_machine_test {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { MakeMachine(options()); }

    void TearDown() override {
        ::unsetenv("KORV_MACHINE");
        ::unsetenv("KORV_USER");
        plat::machine::Reload();
        // What the test started may still be ending, writing into the folder.
        plat::machine::EndProcesses(root_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    virtual plat::machine::Options options() { return {}; }

    // Replaces the machine of the test, if it has one, and removes the old folder.
    void MakeMachine(const plat::machine::Options& o) {
        if (!root_.empty()) {
            plat::machine::EndProcesses(root_);
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            root_.clear();
        }
        char templ[] = "/tmp/korv-machine-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, o, &error)) << error;
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        ::unsetenv("KORV_USER");
        plat::machine::Reload();
        ASSERT_EQ(plat::machine::PrepareHardware(), DWORD(ERROR_SUCCESS));
    }

    void RunAs(const char* user) {
        ::setenv("KORV_USER", user, 1);
        plat::machine::Reload();
    }

    // The Linux path of a Windows-relative path under drive_c ("WINDOWS/x").
    std::string Linux(const std::string& rel) const { return root_ + "/drive_c/" + rel; }

    void WriteLinux(const std::string& rel, const std::string& data) {
        std::ofstream out(Linux(rel), std::ios::binary);
        out << data;
    }

    std::string ReadLinux(const std::string& rel) {
        std::ifstream in(Linux(rel), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Creates a file through the platform with the given content.
    void MakeFile(const std::u16string& path, const std::string& data = "data") {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
        CloseHandle(h);
    }

    std::string root_;
};

// This process runs on KORVPC; SERVER is another machine of its network
// folder, made for each test.
class NetworkMachineTest : public MachineTest {
protected:
    plat::machine::Options options() override {
        char templ[] = "/tmp/korv-net-XXXXXX";
        EXPECT_NE(::mkdtemp(templ), nullptr);
        net_ = templ;
        plat::machine::Options o;
        o.network = net_;
        return o;
    }

    void SetUp() override {
        MachineTest::SetUp();
        server_ = net_ + "/server";
        plat::machine::Options o;
        o.computerName = u"SERVER";
        o.network = net_;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(server_, o, &error)) << error;
    }

    void TearDown() override {
        MachineTest::TearDown();
        plat::registry::Disconnect();
        std::error_code ec;
        std::filesystem::remove_all(net_, ec);
    }

    // Runs `what` as a process of the machine at `root` would.
    void On(const std::string& root, const std::function<void()>& what) {
        plat::registry::Disconnect();
        ::setenv("KORV_MACHINE", root.c_str(), 1);
        plat::machine::Reload();
        what();
        plat::registry::Disconnect();
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        plat::machine::Reload();
    }

    std::string net_;
    std::string server_;
};

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A service key as an installer writes one (below the Services key of
// HKLM, with its DWORD Type).
inline void AddServiceKey(const char16_t* name, DWORD type) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(u"System\\CurrentControlSet\\Services\\") + name;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace korv_machine_test
