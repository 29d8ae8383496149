// The road from a clean machine back to a clean machine: snapshot, install
// (as the setup leaves the product) with a connection, one page printed
// through the real spooler service, the uninstaller run with the scripted
// user (dialog 106 OK, 204 OK), the restart that applies the pending
// deletions, a logon, and the difference against the first snapshot, which
// is empty but for the allow-list.
#include <gtest/gtest.h>

#include "plat/logon.h"
#include <filesystem>

#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/sessions.h"
#include "plat/spooler.h"
#include "product_machine.h"
#include "testsupport/machine_snapshot.h"
#include "uninstaller.h"

namespace {

namespace script = plat::user::script;
using korv::testsupport::Describe;
using korv::testsupport::Diff;
using korv::testsupport::StandardAllowList;
using korv::testsupport::TakeSnapshot;
using uninstall_test::ProductMachine;

// What the uninstaller leaves by design: the empty maker key above the
// product's key, and the users' own profile items (only the running user's
// profile selections go).
korv::testsupport::AllowList Allowed() {
    auto list = StandardAllowList();
    list.push_back("key HKLM\\Software\\Velto");
    list.push_back("key HKU\\*\\Software\\Velto*");
    list.push_back("value HKU\\*\\Software\\Velto*");
    return list;
}

TEST(UninstallMilestone, CleanMachineInstallPrintUninstallRestartLogonIsCleanAgain) {
    script::Reset();
    ProductMachine machine;
    ASSERT_TRUE(machine.Create("korv-milestone")) << machine.Machine().Error();
    // A printer at the end of a port: each document lands in a file of the
    // machine's folder (outside drive C:). It belongs to the machine.
    ProductMachine::AddFilePort();
    const auto clean = TakeSnapshot();

    machine.InstallProduct(KORV_SETUP_DATA_DIR, u"FILE1:");
    // One page, printed and gone from the queue.
    ASSERT_TRUE(ProductMachine::PrintPage(u"Office Laser")) << GetLastError();
    ASSERT_TRUE(plat::spooler::WaitIdle(30000));
    EXPECT_TRUE(std::filesystem::exists(plat::machine::Root() + "/printed-1.bin"));

    // Started from the uninstall entry: the program is the installed one.
    const std::string own = uninstall_test::Narrow(ProductMachine::W32_3()) + "\\ZUD1UNIK.EXE";
    ::setenv("KORV_PROGRAM_PATH", own.c_str(), 1);
    script::Then([](HWND top) { script::Click(GetDlgItem(top, IDOK)); });
    script::AnswerMessageBox(IDOK);
    EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr)), 0);
    ::unsetenv("KORV_PROGRAM_PATH");
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    ASSERT_TRUE(plat::machine::PendingExit()) << uninstall_test::Narrow(script::MessageBoxes()[0].text);

    // Before the restart: only the files left for it and the list naming them.
    const auto beforeRestart = Diff(clean, TakeSnapshot(), Allowed());
    std::vector<std::string> left;
    for (const auto& change : beforeRestart) left.push_back(std::string(1, change.kind) + " " + change.entry);
    EXPECT_EQ(left, (std::vector<std::string>{
                        "+ file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1SETK.DLL",
                        "+ file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UIK.DLL",
                        "+ file C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1UNIK.EXE",
                        "+ value HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\PendingFileRenameOperations",
                    }))
        << Describe(beforeRestart);

    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    DWORD error = 0;
    for (auto& start : plat::machine::Logon(u"Administrator", 0, &error)) {
        ADD_FAILURE() << "the logon started " << uninstall_test::Narrow(start.name);
        if (start.process) CloseHandle(start.process);
    }
    EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
    const auto after = Diff(clean, TakeSnapshot(), Allowed());
    EXPECT_TRUE(after.empty()) << Describe(after);
    script::Reset();
}

}  // namespace
