// The uninstaller after a real installation: a clean machine, the setup
// program ZUD1SETN.EXE adding the printer through the spooler service (the
// setup library runs there at the printer's INITIALIZE event), then
// ZUD1UNIK with the scripted user. Until the restart the setup refuses to
// install again (message 405) and leaves no printer; after the restart
// and a logon the machine is as clean as before the setup.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "plat/handles.h"
#include "plat/logon.h"
#include "plat/machine.h"
#include "plat/sessions.h"
#include "plat/scripted_user.h"
#include "setupcheck/setup_check.h"
#include "testsupport/machine_snapshot.h"
#include "uninstaller.h"
#include "windows.h"

namespace {

namespace script = plat::user::script;
using namespace korv::setupcheck;
using korv::testsupport::Describe;
using korv::testsupport::Diff;
using korv::testsupport::MachineSnapshot;
using korv::testsupport::StandardAllowList;
using korv::testsupport::TakeSnapshot;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class UninstallAfterSetup : public ::testing::Test {
protected:
    void SetUp() override {
        script::Reset();
        char folder[] = "/tmp/korv-uninstall-road-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        road_.machineRoot = folder;
        road_.spoolerProgram = KORV_SPOOLSV;
        road_.package = {
            {"ZUD1UIK.DLL", KORV_PKG_UI},     {"ZUD1SETK.DLL", KORV_PKG_SETUP}, {"ZUD1SETN.EXE", KORV_PKG_SETN},
            {"ZUD1UMN.dll", KORV_PKG_UMN},    {"ZUDLPTN.SYS", KORV_PKG_LPT},    {"ZUDMONK.DLL", KORV_PKG_MON},
            {"ZUDSMK.DLL", KORV_PKG_SMK},     {"ZUD1EMN.DLL", KORV_PKG_EMN},    {"ZUDPSWK.EXE", KORV_PKG_STATUS},
            {"ZUD1UNIK.EXE", KORV_PKG_UNINSTALL}, {"ZUDONN.EXE", KORV_PKG_LOGON},
        };
        for (const char* f : {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT", "ZUDZWAV.BIN"})
            road_.package[f] = std::string(KORV_SETUP_DATA_DIR) + "/" + f;
        // Files of the package's list that this test does not need to run.
        stub_ = road_.machineRoot + "-stub";
        std::filesystem::create_directories(stub_);
        for (const char* f : {"ZUDRPCSK.EXE"}) {
            std::ofstream(stub_ + "/" + f) << "stand-in";
            road_.package[f] = stub_ + "/" + f;
        }
        expected_.printer = road_.printer;
        expected_.driver = road_.model;
        expected_.user = road_.user;
    }
    void TearDown() override {
        EndRoad(road_);
        std::error_code ec;
        std::filesystem::remove_all(stub_, ec);
        script::Reset();
    }

    Road road_;
    Expectation expected_;
    std::string stub_;
};

TEST_F(UninstallAfterSetup, SetupUninstallRefusedSetupRestartLogonIsCleanAgain) {
    MachineSnapshot clean;
    // The status window's stand-in sets this event once it has started.
    HANDLE started = nullptr;
    road_.beforeSetup = [&] {
        // The keys every Windows has before any product comes.
        for (LPCWSTR path : {u"System\\CurrentControlSet\\Services\\EventLog\\System",
                             u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3",
                             u"System\\CurrentControlSet\\Control\\Print\\Printers",
                             u"System\\CurrentControlSet\\Control\\Print\\Monitors",
                             u"System\\CurrentControlSet\\Control\\Session Manager",
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        HKEY user = nullptr;  // the user's own hive, as after a logon
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion", &user),
                  ERROR_SUCCESS);
        RegCloseKey(user);
        clean = TakeSnapshot();
        started = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvStatusStandIn");
    };
    const RoadResult installed = RunSetupProgram(road_);
    ASSERT_TRUE(installed.ran) << installed.error;
    ASSERT_EQ(installed.exitCode, 0u);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0) << "the status window did not start";
    CloseHandle(started);
    const auto findings = CheckInstallation(expected_);
    ASSERT_TRUE(AllOk(findings)) << Text(findings);

    // Started from the uninstall entry: the program is the installed one.
    WCHAR driverFolder[MAX_PATH] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driverFolder),
                                           sizeof driverFolder, &needed));
    const std::string own = Narrow(driverFolder) + "\\3\\ZUD1UNIK.EXE";
    ::setenv("KORV_PROGRAM_PATH", own.c_str(), 1);
    script::Then([](HWND top) { script::Click(GetDlgItem(top, IDOK)); });
    script::AnswerMessageBox(IDOK);
    EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr)), 0);
    ::unsetenv("KORV_PROGRAM_PATH");
    ASSERT_TRUE(plat::machine::PendingExit());
    script::Reset();

    // Before the restart a new installation is refused and rolled back:
    // no printer, no driver; what stays is only what the setup program
    // copied into the driver folder before it asked for the printer.
    const auto uninstalled = TakeSnapshot();
    road_.beforeSetup = nullptr;
    const RoadResult refused = RunSetupProgramAgain(road_);
    ASSERT_TRUE(refused.ran) << refused.error;
    EXPECT_NE(refused.exitCode, 0u);
    const auto rolledBack = CheckRolledBack(expected_);
    EXPECT_TRUE(AllOk(rolledBack)) << Text(rolledBack);
    auto allowed = StandardAllowList();
    allowed.push_back("key HKLM\\Software\\Velto");
    allowed.push_back("key HKU\\*\\Software\\Velto*");
    allowed.push_back("value HKU\\*\\Software\\Velto*");
    // The setup program's own log, and the status window stand-in's.
    allowed.push_back("file C:\\WINDOWS\\ZUD1SETN.LOG");
    allowed.push_back("file C:\\WINDOWS\\Temp\\status-starts.txt");
    // Files outside the package that the setup program stand-in brings:
    // itself and the user-mode driver library; they are its own to remove.
    allowed.push_back("file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1SETN.EXE");
    allowed.push_back("file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UMN.dll");
    auto copiedByTheRefusedSetup = allowed;
    copiedByTheRefusedSetup.push_back("file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\*");
    const auto refusal = Diff(uninstalled, TakeSnapshot(), copiedByTheRefusedSetup);
    EXPECT_TRUE(refusal.empty()) << Describe(refusal);
    for (const auto& change : Diff(uninstalled, TakeSnapshot(), allowed)) allowed.push_back(change.entry);

    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    DWORD error = 0;
    for (auto& start : plat::machine::Logon(u"Administrator", 0, &error)) {
        ADD_FAILURE() << "the logon started " << Narrow(start.name);
        if (start.process) CloseHandle(start.process);
    }
    EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
    const auto after = Diff(clean, TakeSnapshot(), allowed);
    EXPECT_TRUE(after.empty()) << Describe(after);
}

}  // namespace
