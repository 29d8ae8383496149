// Adding a printer installs the product: on a clean machine the setup
// program adds the driver and the printer, the spooler service sends the
// printer's INITIALIZE event to the user-interface library, which runs the
// setup library inside the service. Windows XP and Vista, a user logged
// on; and a setup that must wait for an uninstallation leaves nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "plat/handles.h"
#include "windows.h"
#include "setupcheck/setup_check.h"

namespace {

using namespace korv::setupcheck;

class SetupRoadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-setup-road-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        road_.machineRoot = folder;
        road_.vista = GetParam();
        road_.spoolerProgram = KORV_SPOOLSV;
        road_.package = {
            {"ZUD1UIK.DLL", KORV_PKG_UI},     {"ZUD1SETK.DLL", KORV_PKG_SETUP}, {"ZUD1SETN.EXE", KORV_PKG_SETN},
            {"ZUD1UMN.dll", KORV_PKG_UMN},    {"ZUDLPTN.SYS", KORV_PKG_LPT},    {"ZUDMONK.DLL", KORV_PKG_MON},
            {"ZUDSMK.DLL", KORV_PKG_SMK},     {"ZUD1EMN.DLL", KORV_PKG_EMN},    {"ZUDPSWK.EXE", KORV_PKG_STATUS},
        };
        for (const char* f : {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT", "ZUDZWAV.BIN"})
            road_.package[f] = std::string(KORV_SETUP_DATA_DIR) + "/" + f;
        // The program that reads the package's files for ZUD1SETK.DLL's
        // file list: stand-ins for what is not built in this tree.
        stub_ = road_.machineRoot + "-stub";
        std::filesystem::create_directories(stub_);
        for (const char* f : {"ZUDRPCSK.EXE"}) {
            std::ofstream(stub_ + "/" + f) << "stand-in";
            road_.package[f] = stub_ + "/" + f;
        }
        expected_.printer = road_.printer;
        expected_.driver = road_.model;
        expected_.user = road_.user;
        expected_.session = road_.vista ? 1 : 0;
    }
    void TearDown() override {
        EndRoad(road_);
        std::error_code ec;
        std::filesystem::remove_all(stub_, ec);
    }
    Road road_;
    Expectation expected_;
    std::string stub_;
};

TEST_P(SetupRoadTest, AddingAPrinterInstallsTheProduct) {
    // The status window's stand-in sets this event once it has started.
    HANDLE started = nullptr;
    road_.beforeSetup = [&] { started = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvStatusStandIn"); };
    const RoadResult result = RunSetupProgram(road_);
    ASSERT_TRUE(result.ran) << result.error;
    EXPECT_EQ(result.exitCode, 0u);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0) << "the status window did not start";
    CloseHandle(started);
    const auto findings = CheckInstallation(expected_);
    EXPECT_TRUE(AllOk(findings)) << Text(findings);
}

TEST_P(SetupRoadTest, ASetupThatMustWaitForAnUninstallationLeavesNothing) {
    // The uninstaller deletes itself at the next restart: the setup refuses
    // (message 405), rolls back, and the spooler's AddPrinterW fails.
    road_.beforeSetup = [] {
        const std::u16string list =
            std::u16string(u"\\??\\C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UNIK.EXE") + u'\0' + u'\0';
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                       DWORD(list.size() * 2));
        RegCloseKey(key);
    };
    const RoadResult result = RunSetupProgram(road_);
    ASSERT_TRUE(result.ran) << result.error;
    EXPECT_NE(result.exitCode, 0u);
    const auto findings = CheckRolledBack(expected_);
    EXPECT_TRUE(AllOk(findings)) << Text(findings);
}

INSTANTIATE_TEST_SUITE_P(Windows, SetupRoadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Vista" : "XP"; });

}  // namespace
