// korv-demo-trsk OUT_DIR: the demo's trouble shooter step in a process of
// its own (the demo's process carries another program's resources). It
// prints one line for the demo's report: "done DETAIL" or "failed DETAIL".
//
// The program's own application object runs first, as a user would start it; the demo's spooler lives inside the
// demo process rather than as a service, which the program's first check
// reports. Then an object whose checks answer from a table (as the
// trouble shooter's tests do) walks the start dialog, a run without faults
// saved as the day's log, a run with faults through the fault dialogs and
// the restart offer; the remaining family members are shown one by one.
// Last, on a machine the setup program installed through the spooler
// service, two real faults (the parallel port service stopped, the
// printer's bidirectional support off) are found and repaired by the
// program's own object, and a second run after the restart finds nothing.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs.h"
#include "plat/handles.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "plat/machine.h"
#include "plat/sessions.h"
#include "resource.h"
#include "setupcheck/built_package.h"
#include "setupcheck/setup_check.h"
#include "trouble_shooter.h"

#include "win/service.h"

namespace {

namespace script = plat::user::script;


// Checks that answer faults from a table; every repair succeeds.
class TableTroubleShooter : public TroubleShooterApp {
public:
    bool faults = false;
    int IsSpoolerRunning() override { return 1; }
    int CheckPort() override { return faults ? 0 : 1; }
    int CheckSoundScheme() override { return faults ? 1 : 0; }
    int CheckLanguageMonitor() override { return faults ? 256 : 0; }
    int CheckDriverValues() override { return faults ? 0x10 : 0; }
    int CheckStartupShortcut() override { return faults ? 0 : 1; }
    int CheckBidiEnabled() override { return faults ? 0 : 1; }
    int CheckHoldMismatchedOff() override { return faults ? 0 : 1; }
    int CheckProgramGroup() override { return faults ? 0 : 1; }
    // The checks a demo printer without the setup's installation would
    // fail: answered as on a correct installation.
    int CheckDataFilePresent() override { return 1; }
    int LoadFileConfigSection() override { return 1; }
    int CheckAppInfo() override { return 1; }
    int CheckPortDriverService() override { return 0; }
    int CheckGroupShortcut(LPCWSTR) override { return 1; }
    int CheckPrintServer() override { return 1; }
    int CheckNetworkShare() override { return 1; }
    int FixRegistrySettings(int) override { return 1; }
    int FixLanguageMonitor(int) override { return 1; }
    int EnableBidi() override { return 1; }
};

std::string ReadAll(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(h);
    bytes.resize(read);
    return bytes;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

constexpr char16_t kPrinterName[] = u"Velto QMT-A20";

std::string Clean(std::string log) {
    for (auto& c : log)
        if (c == '\r') c = ' ';
    return log;
}

// The setup program installs the product on a fresh machine; the parallel
// port service is stopped and the printer's bidirectional support turned
// off; the program's own object finds both and repairs them; after the
// offered restart a second run finds nothing. Its report text.
std::string RealFaults(const std::function<void(HWND, const std::string&)>& save,
                       const std::function<void(int, const char*)>& press, const std::filesystem::path& out) {
    char folder[] = "/tmp/korv-demo-trsk-XXXXXX";
    if (!::mkdtemp(folder)) return "real faults: no machine folder";
    korv::setupcheck::Road road;
    road.machineRoot = folder;
    road.user.clear();
    road.spoolerProgram = KORV_SPOOLSV;
    const std::string stub = road.machineRoot + "-stub";
    road.package = korv::setupcheck::BuiltPackage(stub);
    auto end = [&](const std::string& text) {
        korv::setupcheck::EndRoad(road);
        std::error_code ec;
        std::filesystem::remove_all(stub, ec);
        return text;
    };
    auto installed = korv::setupcheck::RunSetupProgram(road);
    if (!installed.ran || installed.exitCode != 0) return end("real faults: the setup did not install the printer");

    // The two faults.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"Tervane", SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status{};
    bool stopped = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    const std::u16string printerKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser";
    HKEY key = nullptr;
    DWORD attributes = 0, size = sizeof attributes;
    bool bidiOff = RegOpenKeyExW(HKEY_LOCAL_MACHINE, printerKey.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS &&
                   RegQueryValueExW(key, u"Attributes", nullptr, nullptr, reinterpret_cast<BYTE*>(&attributes), &size) ==
                       ERROR_SUCCESS;
    if (bidiOff) {
        attributes &= ~0x800u;
        bidiOff = RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes), 4) ==
                  ERROR_SUCCESS;
    }
    if (key) RegCloseKey(key);
    if (!stopped || !bidiOff) return end("real faults: could not break the installation");

    std::u16string saved[2];
    for (int run = 0; run < 2; ++run) {
        TroubleShooterApp own;
        own.PreparePaths();
        script::Then([&](HWND start) {
            script::Choose(GetDlgItem(start, IDC_PRINTER_LIST), u"Office Laser");
            script::Click(GetDlgItem(start, IDC_START_YES));
        });
        if (run == 0) {
            press(IDC_PORT_DRIVER_YES, "trsk-real-151-port-driver-stopped.png");
            press(IDC_BIDI_YES, "trsk-real-144-bidi-disabled.png");
        }
        script::Then([&, run](HWND result) {
            saved[run] = script::Text(GetDlgItem(result, IDC_FILE_NAME));
            save(result, run == 0 ? "trsk-real-129-result-repaired.png" : "trsk-real-129-result-second-run.png");
            script::Click(GetDlgItem(result, IDOK));
        });
        if (run == 0) press(IDC_RESTART_WINDOWS, "trsk-real-135-restart.png");
        own.RunChecks();
        if (run == 0) {
            if (!plat::machine::PendingExit()) return end("real faults: the offered restart was not asked for");
            if (DWORD rc = plat::machine::Restart())
                return end("real faults: the restart failed with error " + std::to_string(rc));
        }
    }
    const std::string first = ReadAll(saved[0]), second = ReadAll(saved[1]);
    std::ofstream(out / "trouble-shooter-real.log", std::ios::binary) << first;
    std::ofstream(out / "trouble-shooter-real-second-run.log", std::ios::binary) << second;
    bool found = first.find("ERROR:Tervane device driver is stopped.-- FIXED") != std::string::npos &&
                 first.find("is disabled.-- FIXED") != std::string::npos;
    bool clean = second.find("ERROR") == std::string::npos && second.find("settings are correct.") != std::string::npos;
    if (!found || !clean)
        return end("real faults: the run found " + Clean(first) + " then " + Clean(second));
    return end("on a machine the setup installed, the parallel port service stopped and bidirectional support off "
               "were found and repaired (trouble-shooter-real.log), a second run after the restart found no fault "
               "(trouble-shooter-real-second-run.log)");
}

// The step; its report line.
std::string Run(const std::filesystem::path& out) {
    std::vector<std::string> pictures;
    auto save = [&](HWND window, const std::string& file) {
        if (plat::user::SavePicture(window, (out / file).string())) pictures.push_back(file);
    };
    auto press = [&](int button, const char* picture) {
        script::Then([=, &save](HWND top) {
            if (picture) save(top, picture);
            script::Click(GetDlgItem(top, button));
        });
    };
    script::Reset();
    // Every message box the program shows is drawn too.
    script::SaveMessageBoxPictures(out.string(), "trsk-box");
    const auto keepBoxPictures = [&] {
        for (const auto& b : script::MessageBoxes())
            if (!b.picture.empty()) pictures.push_back(b.picture);
    };

    // 1. The program's own object: its spooler check looks for the service.
    std::string first;
    {
        TroubleShooterApp own;
        own.PreparePaths();
        script::Then([&](HWND top) {
            first = Narrow(script::Text(GetWindow(top, GW_CHILD)));
            save(top, "trsk-133-spooler-stopped.png");
            script::Click(GetDlgItem(top, IDOK));
        });
        own.RunChecks();
    }

    // 2. A run without faults, saved under the day's first free name. The
    // dialogs work on the program's one application object, so each run's
    // object goes before the next is made.
    std::u16string saved;
    std::string log;
    {
    TableTroubleShooter app;
    app.PreparePaths();
    script::Then([&](HWND start) {
        script::Choose(GetDlgItem(start, IDC_PRINTER_LIST), kPrinterName);
        save(start, "trsk-102-start.png");
        script::Click(GetDlgItem(start, IDC_START_YES));
    });
    script::Then([&](HWND result) {
        saved = script::Text(GetDlgItem(result, IDC_FILE_NAME));
        save(result, "trsk-129-result.png");
        // A name longer than a path may be is refused with a message box;
        // then the offered name is saved.
        const std::u16string tooLong = u"C:\\" + std::u16string(300, u'L') + u".LOG";
        SetDlgItemTextW(result, IDC_FILE_NAME, tooLong.c_str());
        script::Click(GetDlgItem(result, IDOK));
        SetDlgItemTextW(result, IDC_FILE_NAME, saved.c_str());
        script::Click(GetDlgItem(result, IDOK));
    });
    app.RunChecks();
    log = ReadAll(saved);
    if (!log.empty()) std::ofstream(out / "trouble-shooter.log", std::ios::binary) << log;
    }

    // 3. A run with faults: the port (and the port selection behind its
    // Yes), the sound scheme, the monitor, the driver, the status window,
    // both attributes, the program folder; the save fails once; the restart
    // offer.
    bool stuck = false;
    {
        TableTroubleShooter faulty;
        faulty.faults = true;
        faulty.PreparePaths();
        std::u16string held = std::u16string(faulty.szTempLogPath);
        held = held.substr(0, held.rfind(u'\\') + 1) + u"held.LOG";
        HANDLE holder = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        script::Then([&](HWND start) {
            script::Choose(GetDlgItem(start, IDC_PRINTER_LIST), kPrinterName);
            script::Click(GetDlgItem(start, IDC_START_YES));
        });
        press(IDC_PORT_YES, "trsk-138-port-problem.png");
        press(IDCANCEL, "trsk-137-port-select.png");
        press(IDC_PORT_NO, nullptr);
        press(IDC_REGFIX_YES, "trsk-158-registry-fix.png");
        press(IDC_MONITOR_YES, "trsk-141-monitor-missing.png");
        press(IDC_DRIVER_NO, "trsk-142-driver-settings.png");
        press(IDC_STATUS_NO, "trsk-143-status-window-missing.png");
        press(IDC_BIDI_YES, "trsk-144-bidi-disabled.png");
        press(IDC_HOLD_NO, "trsk-160-hold-mismatched.png");
        press(IDC_FOLDER_NO, "trsk-146-program-folder-missing.png");
        script::AnswerFileDialog(held);
        script::Then([&](HWND result) {
            script::Click(GetDlgItem(result, IDC_CHANGE_FILE_NAME));
            save(result, "trsk-129-result-faults.png");
            script::Click(GetDlgItem(result, IDOK));
        });
        press(IDC_WRITE_BACK, "trsk-134-write-failed.png");
        script::Then([&](HWND result) {
            CloseHandle(holder);
            holder = INVALID_HANDLE_VALUE;
            script::Click(GetDlgItem(result, IDOK));
        });
        press(IDC_RETURN_TO_WINDOWS, "trsk-135-restart.png");
        faulty.RunChecks();
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        std::string faultLog = ReadAll(held);
        if (!faultLog.empty()) std::ofstream(out / "trouble-shooter-faults.log", std::ios::binary) << faultLog;
        DeleteFileW(held.c_str());

        // 4. The members a run on this printer does not reach.
        ::lstrcpynW(faulty.szNetworkPath, u"\\\\SERVER\\laser", MAX_PATH);
        faulty.strPortName = u"\\\\SERVER\\laser";
        faulty.nLptNumber = 0;
        struct Member {
            const char* picture;
            std::function<std::unique_ptr<ProblemDialog>()> make;
            int button;
        } members[] = {
            {"trsk-136-file-missing.png",
             [] {
                 auto d = std::make_unique<FileMissingDialog>();
                 d->m_text = u"C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUDPSWK.EXE";
                 return std::unique_ptr<ProblemDialog>(std::move(d));
             },
             IDC_FILE_MISSING_CONTINUE},
            {"trsk-148-folder-item-missing.png",
             [] {
                 auto d = std::make_unique<FolderItemMissingDialog>();
                 d->m_text = u"Status Window";
                 return std::unique_ptr<ProblemDialog>(std::move(d));
             },
             IDC_ITEM_NO},
            {"trsk-150-file-mismatch.png",
             [] {
                 auto d = std::make_unique<FileMismatchDialog>();
                 d->m_message = u"C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUD1K.DLL is an unexpected version.";
                 d->m_currentLabel.LoadString(IDS_LABEL_CURRENT_VERSION);
                 d->m_currentValue = u"1.00.0.001";
                 d->m_expectedLabel.LoadString(IDS_LABEL_EXPECTED_VERSION);
                 d->m_expectedValue = u"1.0.0.2";
                 return std::unique_ptr<ProblemDialog>(std::move(d));
             },
             IDC_MISMATCH_CONTINUE},
            {"trsk-151-port-driver.png",
             [] {
                 auto d = std::make_unique<PortDriverDialog>();
                 d->m_text = u"Tervane device driver is stopped.";
                 return std::unique_ptr<ProblemDialog>(std::move(d));
             },
             IDC_PORT_DRIVER_NO},
            {"trsk-152-unexpected-error.png", [] { return std::unique_ptr<ProblemDialog>(new UnexpectedErrorDialog); },
             IDC_UNEXPECTED_EXIT},
            {"trsk-153-no-authority.png", [] { return std::unique_ptr<ProblemDialog>(new NoAuthorityDialog); },
             IDC_AUTHORITY_CONTINUE},
            {"trsk-154-print-server-error.png", [] { return std::unique_ptr<ProblemDialog>(new PrintServerErrorDialog); },
             IDC_SERVER_CONTINUE},
            {"trsk-155-network-printer-error.png",
             [] { return std::unique_ptr<ProblemDialog>(new NetworkPrinterErrorDialog); }, IDC_NETPRINTER_CONTINUE},
            {"trsk-159-registry-reinstall.png", [] { return std::unique_ptr<ProblemDialog>(new RegistryReinstallDialog); },
             IDC_REGREINSTALL_CONTINUE},
        };
        for (const Member& m : members) {
            press(m.button, m.picture);
            m.make()->DoModal();
        }
        for (auto [idd, file] : {std::pair<UINT, const char*>{IDD_WAIT, "trsk-147-wait.png"},
                                 std::pair<UINT, const char*>{IDD_NETWORK_WAIT, "trsk-149-network-wait.png"}}) {
            CDialog wait;
            if (!wait.Create(idd)) continue;
            wait.ShowWindow(SW_SHOW);
            wait.UpdateWindow();
            save(wait.m_hWnd, file);
            wait.DestroyWindow();
        }
    stuck = script::PendingSteps() != 0 || !script::GaveUpOn().empty();
    keepBoxPictures();
    script::Reset();
    script::SaveMessageBoxPictures(out.string(), "trsk-real-box");
    }
    // The dialogs work on the program's one application object: the
    // table's object is gone before the program's own comes.

    // 5. Real faults on a machine the setup installed.
    std::string real = RealFaults(save, press, out);
    keepBoxPictures();

    if (log.empty() || stuck)
        return std::string("failed ") +
               (log.empty() ? "the run without faults saved no log" : "a dialog did not come as expected");
    std::string detail = "the program's own object: \"" + first +
                         "\" (the demo's spooler runs in its own process, not as a service); with checks answering "
                         "from a table, a run without faults saved " +
                         Narrow(saved) + " (trouble-shooter.log), a run with faults went through the fault dialogs "
                         "and the restart offer (trouble-shooter-faults.log); " +
                         std::to_string(pictures.size()) + " pictures:";
    detail = real + "; " + detail;
    for (const auto& p : pictures) detail += " " + p;
    return "done " + detail;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korv-demo-trsk OUT_DIR\n");
        return 2;
    }
    std::string line = Run(argv[1]);
    std::printf("%s\n", line.c_str());
    return line.rfind("done", 0) == 0 ? 0 : 1;
}
