// ZUD1UNIK run in this process with the scripted user on a machine with
// the product installed: the checks that stop it (each changing nothing),
// the confirmation dialog, the wait window and the whole removal up to the
// restart that applies what was left for it. Pictures of dialog 106 and the
// wait window go to $KORV_PICTURE_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/sessions.h"
#include "plat/spooler.h"
#include "product_machine.h"
#include "resource.h"
#include "testsupport/machine_snapshot.h"
#include "uninstaller.h"

namespace {

namespace script = plat::user::script;
using korv::testsupport::Describe;
using korv::testsupport::Diff;
using korv::testsupport::TakeSnapshot;
using uninstall_test::ProductMachine;

// Without KORV_PICTURE_DIR no picture is taken and the test goes on. A picture that can't be saved
// is a non-fatal failure, so the callbacks that call this still reach their click.
void Picture(HWND window, const char* name) {
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(window, std::string(dir) + "/" + name));
    }
}

// Box types are compared as whole values, so these two flags are part of every expected type
// below.
constexpr UINT kOnTop = MB_SETFOREGROUND | MB_TOPMOST;
const std::u16string kTitle = u"Velto KORV Uninstallation";

// Each test runs the uninstaller in this process, which blocks until it is done. The answers of
// the user must therefore be queued in the script before RunUninstaller is called, and the boxes
// it showed are read back afterwards.
class Uninstaller : public ::testing::Test {
protected:
    void SetUp() override {
        script::Reset();
        ASSERT_TRUE(machine_.Create("korv-uninstall")) << machine_.Machine().Error();
    }
    // A test can leave KORV_USER changed. The administrator is put back and reloaded before the
    // machine is torn down, so neither the teardown nor the next test runs as another user.
    void TearDown() override {
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        machine_.TearDown();
        script::Reset();
    }
    // Gives the texts in the order the boxes were shown. Comparing the whole list also catches a
    // box too many or one missing.
    static std::vector<std::u16string> Texts() {
        std::vector<std::u16string> out;
        for (const auto& b : script::MessageBoxes()) out.push_back(b.text);
        return out;
    }
    ProductMachine machine_;
};

// A job held on the paused printer, not yet printed.
void HoldJob() {
    HANDLE printer = nullptr;
    // Pausing a printer needs administer access to it, which a handle opened with default access
    // need not have.
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    // An ASSERT leaves only this function. The calling case would go on without a job and then
    // fail on its expected texts.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &printer, &access));
    // The pause has to come before the job. On a running printer the four bytes could be printed
    // before the uninstaller looks for jobs.
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Letter"), nullptr, const_cast<LPWSTR>(u"RAW")};
    ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
    DWORD written = 0;
    WritePrinter(printer, const_cast<char*>("page"), 4, &written);
    // Ending the document completes the spooling. The job then stays in the queue because the
    // printer is paused, and closing the handle doesn't remove it.
    EndDocPrinter(printer);
    ClosePrinter(printer);
}

// Every case gets a machine of its own, and the state before and after the run is compared.
// RunUninstaller returns 0 in each of them, so the boxes and the comparison are what tell the
// cases apart.
TEST_F(Uninstaller, EachCheckThatStopsItChangesNothing) {
    struct Case {
        const char* name;
        bool printers;                  // the whole product, or its files only
        // Runs after the first snapshot. Whatever it changes on the machine must be put back
        // before the second one or be covered by the ignored patterns, or it counts as a change
        // made by the uninstaller.
        std::function<void(ProductMachine&)> arrange;
        // Queues the clicks and answers before the run; it is empty where the only box has just an
        // OK button.
        std::function<void()> user;     // what the user does
        std::vector<std::u16string> texts;
        // Compared only if a box is expected, which is why the row for Cancel in dialog 106, with
        // no texts, can hold 0.
        UINT type;                      // of the last box
    };
    // Only the row without a product printer installs the files alone. The uninstaller then asks
    // with a Yes/No box instead of dialog 106, so that row answers a message box while the Cancel
    // and job rows click a button in the dialog.
    const Case cases[] = {
        {"not an administrator", true,
         [](ProductMachine&) {
             ::setenv("KORV_USER", "User", 1);
             plat::machine::Reload();
         },
         [] {}, {u"Administrative privilege required to run this program."}, MB_OK | MB_ICONHAND | kOnTop},
        {"spooler stopped", true, [](ProductMachine& m) { m.StopSpooler(); }, [] {},
         {u"Spooler service is not running.\nStart Spooler service or restart Windows."}, MB_OK | MB_ICONHAND | kOnTop},
        {"no product printer, 202 No", false, [](ProductMachine&) {}, [] { script::AnswerMessageBox(IDNO); },
         {u"This application will remove the Velto KORV software from your computer.\nAre you sure you want to "
          u"proceed?"},
         MB_YESNO | kOnTop},
        {"dialog 106 Cancel", true, [](ProductMachine&) {},
         [] { script::Then([](HWND top) { script::Click(GetDlgItem(top, IDCANCEL)); }); }, {}, 0},
        {"a job not yet printed", true, [](ProductMachine&) { HoldJob(); },
         [] { script::Then([](HWND top) { script::Click(GetDlgItem(top, IDOK)); }); },
         {u"The Uninstallation program has detected your printer(s) has some print jobs left.\nPlease finish all "
          u"print jobs, and run this program again."},
         MB_OK | MB_ICONHAND | kOnTop},
        {"a second copy", true,
         [](ProductMachine&) { ASSERT_NE(CreateMutexW(nullptr, FALSE, u"ZUD1UNI"), nullptr); }, [] {},
         {u"Velto KORV Uninstallation program is already active."}, MB_OK | MB_ICONHAND | kOnTop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the boxes and answers of the case before; otherwise its texts would be counted in
        // this one.
        script::Reset();
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        ASSERT_TRUE(machine_.Create("korv-uninstall")) << machine_.Machine().Error();
        if (c.printers) {
            machine_.InstallProduct(KORV_SETUP_DATA_DIR);
        } else {
            machine_.InstallFiles(KORV_SETUP_DATA_DIR);
        }
        // Taken after the installation, so that the product itself isn't reported as a change.
        const auto before = TakeSnapshot();
        c.arrange(machine_);
        c.user();
        EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr)), 0);
        EXPECT_EQ(Texts(), c.texts);
        // Calling back() on an empty list is undefined, and the Cancel case shows no box.
        if (!c.texts.empty()) {
            EXPECT_EQ(script::MessageBoxes().back().caption, kTitle);
            EXPECT_EQ(script::MessageBoxes().back().type, c.type);
        }
        ::setenv("KORV_USER", "Administrator", 1);
        // The second snapshot is taken as the same user as the first, so the case that switches to
        // User doesn't differ for that reason alone.
        plat::machine::Reload();
        // The held job is the only thing the case itself added.
        auto changes = Diff(before, TakeSnapshot(), {"file C:\\WINDOWS\\system32\\spool\\PRINTERS\\*",
                                                     "value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\*"});
        EXPECT_TRUE(changes.empty()) << Describe(changes);
        EXPECT_FALSE(plat::machine::PendingExit());
        // The next case creates the machine again. After the last case the fixture calls TearDown
        // once more, so the call has to stand being repeated.
        machine_.TearDown();
    }
}

// The counterpart of the held job above: a job still listed but with the printed status must not
// count as work left. The test first proves that such a job exists, then that the removal goes
// through.
TEST_F(Uninstaller, AJobMarkedPrintedDoesNotStopIt) {
    ProductMachine::AddFilePort();
    machine_.InstallProduct(KORV_SETUP_DATA_DIR, u"FILE1:");
    HANDLE printer = machine_.Machine().OpenPrinter(u"Office Laser");
    ASSERT_NE(printer, nullptr);
    DWORD needed = 0;
    // The first call has no buffer and serves only to get the size in needed.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, info.data(), needed, &needed));
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // The attribute is changed in place. The strings of the structure point into the same buffer,
    // so info has to live until SetPrinterW has returned.
    p2->Attributes |= PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
    ASSERT_TRUE(SetPrinterW(printer, 2, info.data(), 0)) << GetLastError();
    ClosePrinter(printer);
    ASSERT_TRUE(ProductMachine::PrintPage(u"Office Laser"));
    // Until the page is through, the job is an unprinted one and would rightly stop the
    // uninstaller.
    ASSERT_TRUE(plat::spooler::WaitIdle(30000));
    ASSERT_TRUE(ProductPrinterHasUnprintedJob() == false);
    // The kept job is listed, marked printed.
    printer = machine_.Machine().OpenPrinter(u"Office Laser");
    DWORD jobs = 0;
    EnumJobsW(printer, 0, 512, 1, nullptr, 0, &needed, &jobs);
    std::vector<BYTE> list(needed);
    // A needed of 0 means that no job is listed; the test then stops here instead of reading an
    // empty buffer below.
    ASSERT_TRUE(needed && EnumJobsW(printer, 0, 512, 1, list.data(), needed, &needed, &jobs));
    ASSERT_EQ(jobs, 1u);
    EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(list.data())->Status & JOB_STATUS_PRINTED);
    ClosePrinter(printer);

    // The answers follow the order of the run: OK in dialog 106, then Cancel in the box that
    // offers the restart. The notice that comes after it is the second box, index 1.
    script::Then([](HWND top) { script::Click(GetDlgItem(top, IDOK)); });
    script::AnswerMessageBox(IDCANCEL);
    EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr)), 0);
    ASSERT_EQ(script::MessageBoxes().size(), 2u);
    EXPECT_EQ(script::MessageBoxes()[1].text, u"To reinstall Velto KORV printer, you must restart your computer.");
    EXPECT_EQ(machine_.Machine().OpenPrinter(u"Office Laser"), nullptr);
}

TEST_F(Uninstaller, WithoutProductPrintersYesStillRemovesFilesKeysAndService) {
    machine_.InstallFiles(KORV_SETUP_DATA_DIR);
    // A settings key for a printer that isn't installed. It shows that the whole KORV key goes,
    // not just the parts that belong to present printers.
    ProductMachine::Key(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Office Laser", u"Left", u"1");
    script::AnswerMessageBox(IDYES);
    // Two answers serve three boxes, as the last one has only an OK button.
    script::AnswerMessageBox(IDCANCEL);  // 204: no restart now
    EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr)), 0);
    const auto boxes = script::MessageBoxes();
    // Fatal, because the lines below index up to boxes[2].
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text,
              u"The Uninstaller has finished removing the Velto KORV software. \n\nRestart your computer to make the "
              u"new setup active. \n\nClick on OK to restart.");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING | kOnTop));
    EXPECT_EQ(boxes[2].text, u"To reinstall Velto KORV printer, you must restart your computer.");
    EXPECT_EQ(boxes[2].type, static_cast<UINT>(MB_OK | MB_ICONWARNING | kOnTop));
    // Cancel must not leave a restart request behind, although the files and keys are already
    // gone.
    EXPECT_FALSE(plat::machine::PendingExit());
    EXPECT_FALSE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"));
    EXPECT_FALSE(ProductMachine::Exists(ProductMachine::W32_3() + u"\\ZUD1K.DLL"));
    EXPECT_FALSE(ProductMachine::Exists(ProductMachine::SystemDirectory() + u"\\ZUDMONK.DLL"));
}

TEST_F(Uninstaller, TheWholeRemovalThenTheRestart) {
    machine_.InstallProduct(KORV_SETUP_DATA_DIR);
    std::vector<std::u16string> listed;
    // Called while RunUninstaller is still busy. The list has to be read before the click on OK
    // closes the dialog; it is compared after the run.
    script::Then([&](HWND top) {
        EXPECT_EQ(script::Text(top), kTitle);
        EXPECT_NE(SendMessageW(top, WM_GETICON, ICON_BIG, 0), 0);
        listed = script::Items(GetDlgItem(top, IDC_PRINTER_LIST));
        Picture(top, "uninstall-106-confirm.png");
        script::Click(GetDlgItem(top, IDOK));
    });
    script::AnswerMessageBox(IDOK);  // 204: restart
    // The checks inside the callback would pass unnoticed if it were never called, so the flag is
    // tested after the run.
    bool shown = false;
    UninstallObserver observer;
    observer.waitWindowShown = [&](HWND window) {
        shown = true;
        EXPECT_TRUE(script::Visible(window));
        EXPECT_EQ(script::Text(window), kTitle);
        RECT r;
        GetWindowRect(window, &r);
        EXPECT_GT(r.right - r.left, 0);
        // The window is centred across the screen: with a screen of 1024 and a window of 300 its
        // left edge must be (1024 - 300) / 2 = 362.
        EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2, r.left);
        Picture(window, "uninstall-wait-window.png");
    };
    EXPECT_EQ(RunUninstaller(GetModuleHandleW(nullptr), &observer), 0);
    EXPECT_TRUE(shown);
    // The local printer and the connection to it, both with the monitor.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"Office Laser", u"\\\\KORVPC\\Office Laser"}));
    // Just the restart question. The notice about reinstalling belongs to the answer Cancel and
    // must not follow OK.
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    ASSERT_TRUE(plat::machine::PendingExit());

    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
    EXPECT_EQ(count, 0u);
    WCHAR device[64] = {};
    // If the entry is gone the call gives "none", so a removed default printer and one changed to
    // another both pass.
    GetProfileStringW(u"windows", u"device", u"none", device, 64);
    EXPECT_EQ(std::u16string(device).find(u"Office Laser"), std::u16string::npos);
    const std::u16string w32 = ProductMachine::SystemDirectory() + u"\\Spool\\Drivers\\w32x86";
    // Checked before the restart: these must be gone at once, unlike the two libraries further
    // down.
    for (const std::u16string& gone :
         {ProductMachine::W32_3() + u"\\ZUD1K.DLL", ProductMachine::W32_3() + u"\\ZUD1INFK.DAT",
          ProductMachine::W32_3() + u"\\ZUD1.GID", ProductMachine::SystemDirectory() + u"\\ZUDMONK.DLL",
          ProductMachine::SystemDirectory() + u"\\drivers\\ZUDLPTN.SYS", w32 + u"\\VeltoQMT_A20AC2D",
          ProductMachine::Folder(CSIDL_COMMON_PROGRAMS) + u"\\Velto KORV Tools",
          ProductMachine::Folder(CSIDL_COMMON_DESKTOPDIRECTORY) + u"\\Uninstall.LNK",
          ProductMachine::Folder(CSIDL_COMMON_STARTUP) + u"\\Printer Status Window.LNK"})
        EXPECT_FALSE(ProductMachine::Exists(gone)) << uninstall_test::Narrow(gone);
    // The key of the Tervane service itself isn't in this list; it is checked after the restart.
    for (const std::u16string& key :
         {std::u16string(u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor"),
          std::u16string(u"Software\\Velto\\KORV"),
          std::u16string(u"Software\\MICROSOFT\\WINDOWS\\CurrentVersion\\Uninstall\\Velto QMT-A10"),
          std::u16string(u"System\\CurrentControlSet\\Services\\EventLog\\System\\Tervane"),
          std::u16string(u"System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\"
                         u"Root\\LEGACY_TERVANE")})
        EXPECT_FALSE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, key)) << uninstall_test::Narrow(key);
    EXPECT_FALSE(ProductMachine::KeyExists(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\Office Laser\\PROFILE\\PRESET_SELECT"));
    // The loaded libraries wait for the restart, also where they are missing.
    EXPECT_TRUE(ProductMachine::Exists(ProductMachine::W32_3() + u"\\ZUD1UIK.DLL"));
    HKEY session = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                            &session),
              ERROR_SUCCESS);
    WCHAR pending[8192] = {};
    // Four bytes, two characters, are held back from the zeroed buffer. The data therefore ends in
    // two zeros even if the stored value lacks them, and the loop below can't run past the end.
    DWORD size = sizeof(pending) - 4, type = 0;
    ASSERT_EQ(RegQueryValueExW(session, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(pending),
                               &size),
              ERROR_SUCCESS);
    RegCloseKey(session);
    std::vector<std::u16string> deletions;
    for (LPCWSTR p = pending; *p;) {
        const std::u16string from = p;
        p += from.size() + 1;
        const std::u16string to = p;  // empty: a deletion
        p += to.size() + 1;
        // Renames are passed over, and a file queued more than once counts once, at its first
        // place. The comparison below depends on that order.
        if (to.empty() && std::find(deletions.begin(), deletions.end(), from) == deletions.end())
            deletions.push_back(from);
    }
    EXPECT_EQ(deletions, (std::vector<std::u16string>{u"\\??\\" + ProductMachine::W32_3() + u"\\ZUD1UIK.DLL",
                                                      u"\\??\\" + ProductMachine::W32_3() + u"\\ZUD1SETK.DLL"}));

    // Carries out the pending operations. What still existed before this call must be gone after
    // it, which is the proof that the queued entries were usable.
    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(ProductMachine::Exists(ProductMachine::W32_3() + u"\\ZUD1UIK.DLL"));
    EXPECT_FALSE(ProductMachine::Exists(ProductMachine::W32_3() + u"\\ZUD1SETK.DLL"));
    EXPECT_FALSE(ProductMachine::KeyExists(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Tervane"));
}

}  // namespace
