// The demo's setup steps. Adding the printer runs the setup library (the
// user-interface library calls it at the printer's INITIALIZE event), so
// its files go into the driver folder first. Then the installation as a
// user meets it: on clean Windows XP and Vista machines, each with a user
// logged on, the setup program ZUD1SETN.EXE adds the printer through the
// spooler service and the milestone check looks at everything the setup
// left; and a picture of the setup's wait window.
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "demo.h"
#include "plat/handles.h"
#include "plat/user.h"
#include "setup_library.h"
#include "setupcheck/setup_check.h"

namespace fs = std::filesystem;

namespace korv::demo {
namespace {

constexpr const char* kSetupDataFiles[] = {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT",
                                           "ZUDZWAV.BIN"};
// The package as ZUD1SETN.EXE takes it from its folder.
constexpr const char* kPackageFiles[] = {"ZUD1K.DLL",   "ZUD1UIK.DLL",  "ZUDRENN.DLL",  "ZUD1EMN.DLL", "ZUDSMK.DLL",
                                         "ZUDRPCSK.EXE", "ZUDMONK.DLL", "ZUDLPTN.SYS",  "ZUD1PMN.DLL", "ZUD1SETK.DLL",
                                         "ZUD1SETN.EXE", "ZUD1UMN.dll", "ZUDPSWK.EXE",  "ZUD1UNIK.EXE", "ZUDONN.EXE",
                                         "ZUDAFEN.EXE",  "ZUD1TRSK.EXE"};

// Draws the wait window of the installation that just ran into a PNG.
bool PictureOfWaitWindow(const std::string& builtLibrary, const std::u16string& printer, const fs::path& png) {
    HMODULE library = LoadLibraryW(std::u16string(builtLibrary.begin(), builtLibrary.end()).c_str());
    if (!library) return false;
    SetSetupModule(library);
    ResetSetupState(printer.c_str(), TRUE);
    SetupProgressWindow window;
    bool saved = false;
    if (window.Create()) {
        window.Show();
        saved = plat::user::SavePicture(window.Window(), png.string());
        window.Destroy();
    }
    SetSetupModule(nullptr);
    FreeLibrary(library);
    return saved;
}

}  // namespace

void InstallSetupFiles(const std::string& driverFolder, const BuiltLookup& findBuilt, Report& report) {
    const char* step = "setup library";
    // The print machine's setup has nothing to do: the setup itself is
    // shown on machines of its own below (run inside this process, on the
    // print machine, it brings the engine's thread down as the language
    // monitor's port closes under it; left to the status manager's and the
    // engine's owners).
    std::error_code ec;
    fs::copy_file(KORV_SETUP_STAND_IN, fs::path(driverFolder) / "ZUD1SETK.DLL", fs::copy_options::overwrite_existing,
                  ec);
    if (ec)
        report.Failed(step, "cannot copy the setup stand-in: " + ec.message());
    else
        report.Done(step, "a setup with nothing to do beside ZUD1UIK.DLL on the print machine (the real one runs "
                          "below, through the spooler service)");
    (void)findBuilt;
}

void ShowSetupRoad(const fs::path& out, const BuiltLookup& findBuilt, Report& report) {
    using namespace korv::setupcheck;
    const auto spooler = findBuilt("korv-spoolsv");
    if (!spooler) {
        report.Failed("setup through the spooler", "korv-spoolsv was not built");
        return;
    }
    std::set<std::string> notBuilt;
    bool waitWindowDone = false;
    for (bool vista : {false, true}) {
        const std::string name = std::string("setup through the spooler, Windows ") + (vista ? "Vista" : "XP");
        char folder[] = "/tmp/korv-demo-setup-XXXXXX";
        if (!::mkdtemp(folder)) {
            report.Failed(name, "cannot make a temporary folder");
            continue;
        }
        Road road;
        road.machineRoot = folder;
        road.vista = vista;
        road.spoolerProgram = *spooler;
        for (const char* file : kPackageFiles) {
            if (auto built = findBuilt(file)) road.package[file] = *built;
            else notBuilt.insert(file);
        }
        // A stand-in that notes who started it plays the status window, so
        // the start for the user can be checked; the real window is shown by
        // the status window's own step.
        const bool statusStandIn = true;
        if (auto standIn = findBuilt("setup_status_stand_in")) road.package["ZUDPSWK.EXE"] = *standIn;
        for (const char* file : kSetupDataFiles) road.package[file] = std::string(KORV_SETUP_DATA_DIR) + "/" + file;

        HANDLE started = nullptr;
        road.beforeSetup = [&] { started = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvStatusStandIn"); };
        const RoadResult result = RunSetupProgram(road);
        if (!result.ran || result.exitCode != 0) {
            report.Failed(name, result.ran ? "ZUD1SETN.EXE ended with " + ErrorText(result.exitCode) : result.error);
        } else {
            if (started) WaitForSingleObject(started, 60000);
            Expectation expected;
            expected.printer = road.printer;
            expected.driver = road.model;
            expected.user = road.user;
            expected.session = vista ? 1 : 0;
            const auto findings = CheckInstallation(expected);
            size_t ok = 0, absent = 0;
            std::string faults;
            for (const Finding& f : findings) {
                if (f.ok) {
                    ++ok;
                    continue;
                }
                const std::string file = f.what.substr(f.what.rfind('\\') + 1);
                if (f.what.starts_with("file ") && notBuilt.count(file)) {
                    ++absent;
                    continue;
                }
                faults += (faults.empty() ? "" : "; ") + f.what + ": " + f.detail;
            }
            std::string detail = "ZUD1SETN.EXE added \"Office Laser\" (Velto QMT-A10); the spooler service ran the "
                                 "setup at the printer's INITIALIZE event; " +
                                 std::to_string(ok) + " of " + std::to_string(findings.size()) +
                                 " checks passed (files, registry values, printer data, the running service "
                                 "Tervane, shortcuts, the status window started as User in session " +
                                 std::to_string(expected.session) + ")";
            if (absent) detail += "; " + std::to_string(absent) + " file(s) not built yet";
            if (statusStandIn) detail += "; a stand-in played the status window";
            if (faults.empty())
                report.Done(name, detail);
            else
                report.Failed(name, detail + "; faults: " + faults);
            if (!vista && !waitWindowDone) {
                waitWindowDone = true;
                const fs::path png = out / "setup-wait-window.png";
                if (auto library = findBuilt("ZUD1SETK.DLL"); library && PictureOfWaitWindow(*library, road.printer, png))
                    report.Done("setup wait window", "setup-wait-window.png: \"Velto QMT-A10 Installation\" with "
                                                     "\"Initializing... Please wait!\"");
                else
                    report.Failed("setup wait window", "the window could not be drawn");
            }
        }
        if (started) CloseHandle(started);
        EndRoad(road);
    }
    if (!notBuilt.empty()) {
        std::string list;
        for (const auto& f : notBuilt) list += (list.empty() ? "" : ", ") + f;
        report.Note("Package files not built yet, so not installed by the setup: " + list + ".");
    }
}

}  // namespace korv::demo
