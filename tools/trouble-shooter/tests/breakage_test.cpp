// The trouble shooter on a machine the setup installed: the setup program
// adds the printer through the spooler service, which runs the setup
// library; then one breakage of the installation, and the trouble shooter
// run by the scripted user: its fault dialog (a picture), the exact log,
// the state after the repair, and a second run after the offered restart
// that finds nothing the repair covered.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "dialogs.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/sessions.h"
#include "plat/spooler.h"
#include "resource.h"
#include "setupcheck/built_package.h"
#include "setupcheck/setup_check.h"
#include "trsk_test_support.h"
#include "win/service.h"
#include "win/shell.h"

namespace trsk_test {
namespace {

using korv::setupcheck::Road;

// Any failed step, opening the manager, opening the service or querying it, gives false just as a
// stopped service does. A false result therefore doesn't tell a deleted service from a stopped
// one. The state is read only after a successful query.
bool TervaneRunning() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"Tervane", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    bool running =
        service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return running;
}

// The printer's name here, "Office Laser", is also the one the scripted user chooses and
// RepointPrinter opens, so the three must change together. The log lines below name the driver
// instead.
const std::u16string kPrinterKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser";
const std::u16string kDriverKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT "
    u"x86\\Drivers\\Version-3\\Velto QMT-A10";

// What a correct installation logs, line by line (after the header).
const char* const kPort = "Velto QMT-A10 is connected to LPT1:.\r\n";
const char* const kFiles = "All files are expected versions.\r\n";
const char* const kRegistry = "Registry settings are correct.\r\n";
const char* const kPortDriver = "Tervane device driver settings are correct.\r\n";
const char* const kMonitor = "Velto Ostrelle language monitor is installed.\r\n";
const char* const kDriver = "Velto QMT-A10 printer driver settings are correct.\r\n";
const char* const kStatus = "Velto Ostrelle Status Window is installed.\r\n";
const char* const kProperties = "\"Velto QMT-A10\" Printer Properties settings are correct.\r\n";
const char* const kFolder = "Velto KORV Tools program folder settings are correct.\r\n";
const char* const kComplete = "Trouble shooting is complete.\r\n";
const char* const kCorrect = "Velto QMT-A10 on LPT1:[local] settings are correct.\r\n";
const char* const kIncorrect = "Velto QMT-A10 on LPT1:[local] settings are incorrect.\r\n";

// The order is the order of the log, with the files line in front. Tests that replace a line rely
// on each constant being in here, and the mismatch test relies on kFiles starting at position 0.
std::string CleanBody() {
    return std::string(kFiles) + kPort + kRegistry + kPortDriver + kMonitor + kDriver + kStatus +
           kProperties + kFolder + kComplete + kCorrect;
}

// Every test gets a newly installed machine in its own temporary folder, so a breakage can't reach
// the next test. A failed ASSERT in SetUp skips the test's body, but TearDown still runs.
class Breakage : public ::testing::Test {
  protected:
    void SetUp() override {
        script::Reset();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/korv-trsk-breakage-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        road_.machineRoot = folder;
        road_.user.clear();  // nobody logged on: no status window to wait for
        road_.spoolerProgram = KORV_SPOOLSV;
        // The package, with stand-ins for the files not built for it, so
        // that the data file's list is complete.
        stub_ = road_.machineRoot + "-stub";
        road_.package = korv::setupcheck::BuiltPackage(stub_);
        auto result = korv::setupcheck::RunSetupProgram(road_);
        ASSERT_TRUE(result.ran) << result.error;
        ASSERT_EQ(result.exitCode, 0u);
        // The files the setup leaves for the status window's sounds; the
        // data file lists them too.
        ASSERT_TRUE(TervaneRunning());
    }
    void TearDown() override {
        // Steps left over mean that an expected dialog never came, which the log alone might not
        // show. The script is then reset so that nothing queued reaches the next test.
        EXPECT_EQ(script::PendingSteps(), 0u);
        EXPECT_TRUE(script::GaveUpOn().empty());
        script::Reset();
        korv::setupcheck::EndRoad(road_);
        std::error_code ec;
        // The error_code form keeps a failed deletion from throwing out of the teardown.
        std::filesystem::remove_all(stub_, ec);
    }

    // One run of the trouble shooter by the scripted user: the start
    // dialog's Yes, the steps given, the result dialog's OK (saving), and,
    // when offered, the restart. The saved log's body after its header.
    std::string Run(const std::function<void()>& faultSteps, bool restartOffered = false,
                    const std::string& portText = "LPT1:[local]") {
        // A new object for each run starts with clear result flags and default fields.
        // PreparePaths is called by hand because this road goes straight to RunChecks and not
        // through InitInstance.
        TroubleShooterApp app;
        app.PreparePaths();
        StartFacts facts;
        // From here to the restart button the answers are only queued, in the order in which the
        // dialogs will appear. RunChecks below opens the dialogs and uses them up, so a step
        // queued after it would stay pending.
        ChooseAndStart(u"Office Laser", facts);
        faultSteps();
        std::u16string saved;
        SaveResult(saved);
        if (restartOffered) Press(IDC_RESTART_WINDOWS);
        app.RunChecks();
        EXPECT_EQ(script::PendingSteps(), 0u);
        flags_ = app.bResultFlags;
        std::string log = ReadBytes(saved);
        // Headers gives several acceptable headers. The first one that the log starts with is cut
        // off, so callers compare only the body. When none fits, the test fails and the whole log
        // is returned, which makes the caller's comparison show it too.
        for (const auto& header : Headers("Velto QMT-A10", portText, facts))
            if (log.compare(0, header.size(), header) == 0) return log.substr(header.size());
        ADD_FAILURE() << "unexpected header: " << log;
        return log;
    }
    // The restart the second run follows.
    void Restart() {
        // The exit must still be pending from a run that pressed the restart button. An ASSERT
        // leaves only this helper, so the calling test goes on after a failure here.
        ASSERT_TRUE(plat::machine::PendingExit());
        ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    }

    Road road_;
    std::string stub_;
    // Copied from the application object at the end of Run, because that object is gone when Run
    // returns.
    BYTE flags_ = 0;
};

TEST_F(Breakage, TheInstalledMachineHasNoFault) {
    EXPECT_EQ(Run([] {}), CleanBody());
    EXPECT_EQ(flags_, RESULT_COMPLETED);
}

TEST_F(Breakage, TheProgramsOwnRunSavesTheExactLogAsTheDaysFirstName) {
    // Constructing the object is enough for AfxWinMain to find it and call its InitInstance. This
    // test therefore covers the paths, the start and the exit code that Run bypasses.
    TroubleShooterApp app;  // the program's own object: every check as built
    StartFacts facts;
    ChooseAndStart(u"Office Laser", facts, "trsk-milestone-start.png");
    std::u16string saved;
    SaveResult(saved, "trsk-milestone-result.png");
    EXPECT_EQ(AfxWinMain(), 0);

    WCHAR date[16] = {};
    // The saved log is named by the date and a two-digit number. On 5 March 2007 the date gives
    // "070305" and the first log is "07030500.LOG".
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, nullptr, u"yyMMdd", date, 16);
    EXPECT_EQ(Narrow(saved), Narrow(LogDirectory()) + Narrow(date) + "00.LOG");
    std::string log = ReadBytes(saved);
    bool matched = false;
    // The whole log has to equal one header plus the clean body, so extra text at the end fails
    // too, and matched stays true once one header fits.
    for (const auto& header : Headers("Velto QMT-A10", "LPT1:[local]", facts))
        matched |= log == header + CleanBody();
    EXPECT_TRUE(matched) << log;
    EXPECT_EQ(app.bResultFlags, RESULT_COMPLETED);
    // The working log must be gone once the result has been saved.
    EXPECT_FALSE(FileThere(app.szTempLogPath));
    EXPECT_EQ(Narrow(app.m_pszHelpFilePath),
              "C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1.HLP");

    // The program's mapping lives as long as its process: a second copy
    // started now ends at once with exit code 1.
    int status = std::system(KORV_TROUBLE_SHOOTER);
    // system returns a wait status and not the exit code. WEXITSTATUS has a meaning only after
    // WIFEXITED has said that the process ended by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// ---- One breakage a row ----

const std::string kReinstall =
    "Velto QMT-A10 on LPT1:[local] settings are incorrect.Install the Velto QMT-A10 again.\r\n";

// Presses a button of the dialog on top, leaving its picture.
std::function<void()> Answer(std::vector<std::pair<int, std::string>> presses) {
    // The list is captured by value because the closure outlives the argument, and a row whose
    // fault stays calls the same closure again for its second run.
    return [presses] {
        for (const auto& [button, picture] : presses)
            Press(button, picture.empty() ? nullptr : picture.c_str());
    };
}

// One breakage with all that is expected of it. Rows are filled by position, so a new field
// belongs at the end with a default, or every row has to change.
struct Row {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> steps;
    std::string body;  // after the header
    bool restartOffered;
    std::function<void()> repaired;  // checks the state after the run
    std::string portText = "LPT1:[local]";
    // The default says that the repair holds. A row whose fault can't be repaired sets this to its
    // own body, and that difference also makes the second run answer the fault dialog again.
    std::string secondBody = CleanBody();
};

// The log and the registry values carry this lower-case spelling, while the help file path is
// expected with DRIVERS\W32X86. The comparisons are case-sensitive, so the two can't share one
// constant.
std::string W32_3() { return "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3"; }

void StopTervane() {
    WithTervane([](SC_HANDLE s) {
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    });
}

// SERVICE_NO_CHANGE and null arguments leave a setting as it is, so each caller spoils just one.
// The dependencies are a list of strings ended by an empty one, where a leading '+' marks a
// load-order group.
void ChangeTervane(DWORD start, LPCWSTR path, LPCWSTR deps) {
    WithTervane([&](SC_HANDLE s) {
        EXPECT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, path,
                                         nullptr, nullptr, deps, nullptr, nullptr, nullptr))
            << GetLastError();
    });
}

void RemoveValue(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Reads the printer's whole level 2 record, changes the port and writes the record back, so the
// other settings stay as the setup made them. The record's pointers lead into the buffer, which
// must live until SetPrinterW returns.
void RepointPrinter(LPCWSTR port) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &printer, &all));
    BYTE buffer[8192];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterW(printer, 2, buffer, sizeof buffer, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    info->pPortName = const_cast<LPWSTR>(port);
    // A null descriptor tells SetPrinterW to leave the printer's security as it is.
    info->pSecurityDescriptor = nullptr;
    EXPECT_TRUE(SetPrinterW(printer, 2, buffer, 0)) << GetLastError();
    ClosePrinter(printer);
}

std::string PrinterPort() {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &printer, nullptr)) return "<none>";
    BYTE buffer[8192];
    DWORD needed = 0;
    std::string port = GetPrinterW(printer, 2, buffer, sizeof buffer, &needed)
                           ? Narrow(reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pPortName)
                           : "<none>";
    ClosePrinter(printer);
    return port;
}

std::u16string StartupLink() {
    return SpecialFolder(CSIDL_COMMON_STARTUP) + u"\\Printer Status Window.LNK";
}
std::u16string GroupFolder() {
    return SpecialFolder(CSIDL_COMMON_PROGRAMS) + u"\\Velto KORV Tools";
}

const std::u16string kScheme = u"SOFTWARE\\Velto\\KORV\\SOUND\\Standard";
const std::u16string kAppPath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE";
const std::u16string kMonitorKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor";

// Takes the message without its line end: "Tervane device driver is stopped." becomes
// "ERROR:Tervane device driver is stopped.-- FIXED" and one line end. The constants above already
// end in one and don't fit here.
std::string Fixed(const std::string& line) { return "ERROR:" + line + "-- FIXED\r\n"; }

// The table is built anew for the count, for each test name and for each test, also when no
// machine is set up. Whatever touches the machine must therefore stay inside the closures, which
// run only in the test's body.
std::vector<Row> Rows() {
    const std::string clean = CleanBody();
    auto without = [](std::string body, const char* line) {
        body.erase(body.find(line), std::string(line).size());
        return body;
    };
    // The line must occur in the body: when find fails, replace throws out_of_range. Replacing the
    // same line twice therefore doesn't work.
    auto replace = [](std::string body, const char* line, const std::string& with) {
        body.replace(body.find(line), std::string(line).size(), with);
        return body;
    };
    // A run that found a fault ends with the incorrect line even when the repair succeeded. The
    // correct line comes back only in the second run.
    auto incorrect = [&](std::string body) { return replace(body, kCorrect, kIncorrect); };
    std::vector<Row> rows;
    // Without the data file the log has no registry, status window or program folder line, so this
    // body is put together by hand instead of being derived from the clean one.
    rows.push_back({"DataFileGone",
                    [] { EXPECT_TRUE(DeleteFileW((DriverDir() + u"\\ZUD1INFK.DAT").c_str())); },
                    Answer({{IDC_FILE_MISSING_CONTINUE, "trsk-break-136-data-file.png"}}),
                    "ERROR:" + W32_3() + "\\ZUD1INFK.DAT is missing.\r\n" + kPort + kPortDriver +
                        kMonitor + kDriver + kProperties + kComplete + kReinstall,
                    false, [] {}});
    rows.back().secondBody = rows.back().body;
    rows.push_back(
        {"ListedFileGone", [] { EXPECT_TRUE(DeleteFileW(u"C:\\WINDOWS\\system32\\ZUDSMK.DLL")); },
         Answer({{IDC_FILE_MISSING_CONTINUE, "trsk-break-136-listed-file.png"}}),
         replace(clean, kFiles, "ERROR:C:\\WINDOWS\\system32\\ZUDSMK.DLL is missing.\r\n")
             .substr(0),
         false, [] {}});
    // The other checks still log their clean lines after a missing file. Only the result line
    // changes, to the one that asks for a new installation.
    rows.back().body = replace(rows.back().body, kCorrect, kReinstall);
    rows.back().secondBody = rows.back().body;
    // The result line and the header keep LPT2:, the port the run started with, although the
    // repair has moved the printer to LPT1:. The second run then expects the default port text.
    rows.push_back({"PortOutOfTheDeviceMap", [] { RepointPrinter(u"LPT2:"); },
                    Answer({{IDC_PORT_YES, "trsk-break-138-port.png"}}),
                    std::string(kFiles) + Fixed("Velto QMT-A10 is connected to LPT2:.") +
                        kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
                        kFolder + kComplete +
                        "Velto QMT-A10 on LPT2:[local] settings are incorrect.\r\n",
                    false, [] { EXPECT_EQ(PrinterPort(), "LPT1:"); }, "LPT2:[local]"});
    {
        // The port list behind Yes: LPT1: chosen.
        auto steps = rows.back().steps;
        // The first answer is kept by copy, since the assignment replaces the function it came
        // from. Yes on the fault dialog opens the port list, so its step has to be queued second.
        rows.back().steps = [steps] {
            steps();
            script::Then([](HWND dlg) {
                // The list must offer LPT1: alone. The LPT2: the printer was moved to may not
                // appear as a choice.
                EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_PORT_LIST)),
                          std::vector<std::u16string>{u"LPT1:"});
                SavePicture(dlg, "trsk-break-137-port-select.png");
                script::Click(GetDlgItem(dlg, IDOK));
            });
        };
    }
    rows.push_back({"AppInfoGone",
                    [] { RemoveValue(kPrinterKey + u"\\PrinterDriverData", u"APPINFO"); },
                    Answer({{IDC_REGREINSTALL_CONTINUE, "trsk-break-159-appinfo.png"}}),
                    replace(replace(clean, kRegistry, "ERROR:Registry settings are incorrect.\r\n"),
                            kCorrect, kReinstall),
                    false, [] {}});
    rows.back().secondBody = rows.back().body;
    // Two faults of one check share one dialog and one log line, so a single Yes has to repair
    // both. The null value name means the key's default value.
    rows.push_back({"SoundAndAppPathChanged",
                    [] {
                        SetText(kScheme, u"PaperJam", u"C:\\WINDOWS\\Media\\ding.wav");
                        SetText(kAppPath, nullptr, u"C:\\Program Files\\ZUDPSWK.EXE");
                    },
                    Answer({{IDC_REGFIX_YES, "trsk-break-158-registry.png"}}),
                    incorrect(replace(clean, kRegistry, Fixed("Registry settings are incorrect."))),
                    false,
                    [] {
                        EXPECT_EQ(GetText(kScheme, u"PaperJam"), W32_3() + "\\ZUDJAM.WAV");
                        EXPECT_EQ(GetText(kAppPath, nullptr), W32_3() + "\\ZUDPSWK.EXE");
                    }});
    // The port driver's faults differ only in the breakage and the message. A service that starts
    // on demand is reported as disabled, although it could still be started.
    struct ServiceRow {
        const char* name;
        std::function<void()> breakIt;
        const char* message;
    } const services[] = {
        {"TervaneStopped", [] { StopTervane(); }, "Tervane device driver is stopped."},
        {"TervaneDemandStart", [] { ChangeTervane(SERVICE_DEMAND_START, nullptr, nullptr); },
         "Tervane device driver is disabled."},
        {"TervaneWrongImagePath",
         [] {
             ChangeTervane(SERVICE_NO_CHANGE, u"C:\\WINDOWS\\system32\\drivers\\PARPORT.SYS",
                           nullptr);
         },
         "Tervane device driver settings are incorrect."},
        {"TervaneWrongDependency",
         [] { ChangeTervane(SERVICE_NO_CHANGE, nullptr, u"Serial\0+Parallel arbitrator\0"); },
         "Tervane device driver settings are incorrect."},
        {"TervaneDeleted",
         [] {
             // Windows removes a deleted service only once it has stopped and its handles are
             // closed, so it is stopped first and the machine restarted before the checks run. The
             // message is the settings one: PORT_DRIVER_MISSING, 0x3F4, contains neither the
             // stopped bit 0x1000 nor the disabled bit 0x2000.
             StopTervane();
             WithTervane([](SC_HANDLE s) { EXPECT_TRUE(DeleteService(s)); });
             ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
         },
         "Tervane device driver settings are incorrect."},
    };
    for (const ServiceRow& r : services) {
        std::string picture = std::string("trsk-break-151-") + r.name + ".png";
        // The closures are copied into the row, so they outlive the local table. The service must
        // be running again before the restart, as the check on it comes first.
        rows.push_back({r.name, r.breakIt, Answer({{IDC_PORT_DRIVER_YES, picture}}),
                        incorrect(replace(clean, kPortDriver, Fixed(r.message))), true,
                        [] { EXPECT_TRUE(TervaneRunning()); }});
    }
    rows.push_back({"MonitorDriverWrong", [] { SetText(kMonitorKey, u"Driver", u"LOCALMON.DLL"); },
                    Answer({{IDC_MONITOR_YES, "trsk-break-141-monitor.png"}}),
                    incorrect(replace(clean, kMonitor,
                                      Fixed("Velto Ostrelle language monitor is not installed."))),
                    true, [] { EXPECT_EQ(GetText(kMonitorKey, u"Driver"), "ZUDMONK.DLL"); }});
    rows.push_back(
        {"DriverHelpFileAndMonitorWrong",
         [] {
             SetText(kDriverKey, u"Help File", u"ZUD1A.HLP");
             SetText(kDriverKey, u"Monitor", u"Local Port");
         },
         Answer({{IDC_DRIVER_YES, "trsk-break-142-driver.png"}}),
         incorrect(replace(clean, kDriver,
                           Fixed("Velto QMT-A10 printer driver settings are incorrect."))),
         true,
         [] {
             EXPECT_EQ(GetText(kDriverKey, u"Help File"), "ZUD1.HLP");
             EXPECT_EQ(GetText(kDriverKey, u"Monitor"), "KORV Monitor");
         }});
    rows.push_back({"StartupShortcutGone", [] { EXPECT_TRUE(DeleteFileW(StartupLink().c_str())); },
                    Answer({{IDC_STATUS_YES, "trsk-break-143-startup.png"}}),
                    incorrect(replace(clean, kStatus,
                                      Fixed("Velto Ostrelle Status Window is not installed."))),
                    true, [] { EXPECT_TRUE(FileThere(StartupLink())); }});
    rows.push_back(
        {"BidiOff",
         [] {
             // Clears one bit and keeps the others: 0x840 becomes 0x40. The next row does the
             // reverse with 0x80, and both faults take the place of the same printer properties
             // line.
             SetDword(kPrinterKey, u"Attributes", GetDword(kPrinterKey, u"Attributes") & ~0x800u);
         },
         Answer({{IDC_BIDI_YES, "trsk-break-144-bidi.png"}}),
         incorrect(replace(
             clean, kProperties,
             Fixed("The Bi-directional support setting for \"Velto QMT-A10\" is disabled."))),
         true, [] { EXPECT_TRUE(GetDword(kPrinterKey, u"Attributes") & 0x800u); }});
    rows.push_back(
        {"HoldMismatchedOn",
         [] { SetDword(kPrinterKey, u"Attributes", GetDword(kPrinterKey, u"Attributes") | 0x80u); },
         Answer({{IDC_HOLD_YES, "trsk-break-160-hold.png"}}),
         incorrect(replace(
             clean, kProperties,
             Fixed("The \"Hold mismatched documents\" setting for \"Velto QMT-A10\" is enabled."))),
         true, [] { EXPECT_FALSE(GetDword(kPrinterKey, u"Attributes") & 0x80u); }});
    rows.push_back(
        {"GroupLinkGone",
         [] { EXPECT_TRUE(DeleteFileW((GroupFolder() + u"\\Trouble Shooter.LNK").c_str())); },
         Answer({{IDC_ITEM_YES, "trsk-break-148-item.png"}}),
         incorrect(replace(clean, kFolder,
                           Fixed("\"Trouble Shooter\" program folder item does not exist."))),
         false, [] { EXPECT_TRUE(FileThere(GroupFolder() + u"\\Trouble Shooter.LNK")); }});
    // Making the folder again doesn't bring back its links. The checks after it find all four
    // missing, so one breakage needs five answers and logs five lines, in this order.
    rows.push_back(
        {"ProgramFolderGone",
         [] {
             // The folder still holds its links, so it is removed with its contents, through the
             // machine's directory on the host.
             std::filesystem::remove_all(
                 plat::machine::Root() +
                 "/drive_c/Documents and Settings/All Users/Start Menu/Programs/Velto KORV Tools");
         },
         Answer({{IDC_FOLDER_YES, "trsk-break-146-folder.png"},
                 {IDC_ITEM_YES, ""},
                 {IDC_ITEM_YES, ""},
                 {IDC_ITEM_YES, ""},
                 {IDC_ITEM_YES, ""}}),
         incorrect(
             replace(clean, kFolder,
                     Fixed("Velto KORV Tools program folder does not exist.") +
                         Fixed("\"Printer Status Window\" program folder item does not exist.") +
                         Fixed("\"Trouble Shooter\" program folder item does not exist.") +
                         Fixed("\"Application Flag Editor\" program folder item does not exist.") +
                         Fixed("\"Uninstall\" program folder item does not exist."))),
         false,
         [] {
             for (LPCWSTR link : {u"\\Printer Status Window.LNK", u"\\Trouble Shooter.LNK",
                                  u"\\Application Flag Editor.LNK", u"\\Uninstall.LNK"})
                 EXPECT_TRUE(FileThere(GroupFolder() + link)) << Narrow(link);
         }});
    (void)without;
    return rows;
}

// A listed file older than its entry, one second out of its time window,
// of another size: the data file's entry for the port driver in the
// drivers folder is rewritten to say so, one at a time.
TEST_F(Breakage, AListedFileOlderOutOfTimeOrOfAnotherSize) {
    const std::u16string dataFile = DriverDir() + u"\\ZUD1INFK.DAT";
    const std::string shipped = ReadBytes(dataFile);
    const std::string line = "ZUDLPTN.SYS = 1,0,0,W32_3,DRV,W32_3,0,00:00:00,2007/01/01,0.0.0.0";
    // Each case below starts again from the shipped text, so this one check makes the later find
    // valid for all of them.
    ASSERT_NE(shipped.find(line), std::string::npos);
    const std::u16string path = u"C:\\WINDOWS\\system32\\drivers\\ZUDLPTN.SYS";
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), status));
    const std::string stamp = Narrow(status.m_mtime.Format(u"%Y/%m/%d %H:%M:%S"));
    const std::string size = std::to_string(status.m_size);
    // Each case spoils one property and leaves the other two matching the file. The offset 90001
    // is 25 hours, 90000 seconds, plus one: a file stamped 2007/01/01 00:00:00 gets an entry of
    // 2007/01/02 01:00:01.
    struct Case {
        const char* what;
        const char* version;
        time_t offset;
        int sizeDelta;
        const char* picture;
    } const cases[] = {
        {"older", "1.0.0.4", 0, 0, "trsk-break-150-version.png"},
        {"time stamp 90001 s off", "1.0.0.3", 90001, 0, "trsk-break-150-time-stamp.png"},
        {"other size", "1.0.0.3", 0, 1, "trsk-break-150-size.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CTime when = status.m_mtime + CTimeSpan(c.offset);
        const std::string date = Narrow(when.Format(u"%Y/%m/%d")),
                          time = Narrow(when.Format(u"%H:%M:%S"));
        const std::string entrySize = std::to_string(status.m_size + c.sizeDelta);
        std::string data = shipped;
        // The entry holds the time before the date, while the report below prints the date first.
        // The replacement covers the whole line, its folder fields included.
        data.replace(
            data.find(line), line.size(),
            "ZUDLPTN.SYS = 1,0,0,DRV,0,0," + entrySize + "," + time + "," + date + "," + c.version);
        // CREATE_ALWAYS empties the file first, so no tail of a longer earlier text remains. The
        // handle shares nothing and must be closed before the run, which has to read the file.
        HANDLE h =
            CreateFileW(dataFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr);
        CloseHandle(h);

        const std::string report =
            "ERROR:" + Narrow(path) + "\r\n" +
            "current version=1.00.0.003 current time stamp=" + stamp + " current size=" + size +
            "\r\n" + "expected version=" + c.version + " expected time stamp=" + date + " " + time +
            " expected size=" + entrySize + "\r\n";
        std::string body = CleanBody();
        body.replace(0, std::string(kFiles).size(), report);
        body.replace(body.find(kCorrect), std::string(kCorrect).size(), kReinstall);
        EXPECT_EQ(Run(Answer({{IDC_MISMATCH_CONTINUE, c.picture}})), body);
        // The flags add up to 1 + 2 + 8 = 11. The network flag, 4, must stay clear.
        EXPECT_EQ(flags_, RESULT_COMPLETED | RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL);
    }
}

// The same fault as a user without the right to repair it: Yes leads to
// IDD 153, the fault stays and is logged as not fixed.
TEST_F(Breakage, AUserWithoutRightsCannotRepair) {
    // The setting is spoiled while the user is still the administrator. The variable is changed
    // only afterwards, and each change of it is followed by a reload of the machine.
    SetDword(kPrinterKey, u"Attributes", GetDword(kPrinterKey, u"Attributes") & ~0x800u);
    ::setenv("KORV_USER", "User", 1);
    plat::machine::Reload();
    std::string body = CleanBody();
    body.replace(body.find(kProperties), std::string(kProperties).size(),
                 "ERROR:The Bi-directional support setting for \"Velto QMT-A10\" is disabled.-- "
                 "NOT FIXED\r\n");
    body.replace(body.find(kCorrect), std::string(kCorrect).size(), kIncorrect);
    EXPECT_EQ(Run(Answer({{IDC_BIDI_YES, ""},
                          {IDC_AUTHORITY_CONTINUE, "trsk-break-153-no-authority.png"}})),
              body);
    ::setenv("KORV_USER", "Administrator", 1);
    // The administrator is restored before the last check, and also for later tests, because the
    // environment belongs to the whole process.
    plat::machine::Reload();
    EXPECT_FALSE(GetDword(kPrinterKey, u"Attributes") & 0x800u);
}

// The parameter is an index into Rows(), and each index runs as a test of its own with its own
// installation.
class BreakageRow : public Breakage, public ::testing::WithParamInterface<int> {};

TEST_P(BreakageRow, FoundRepairedAndGoneAtTheNextRun) {
    // A copy, because the vector that Rows() returns is gone at the end of this statement.
    const Row row = Rows()[GetParam()];
    row.breakIt();
    // The restart line comes after the result line and is added here, so a row's body must not
    // contain it.
    EXPECT_EQ(Run(row.steps, row.restartOffered, row.portText),
              row.body + (row.restartOffered ? "Restart Windows.\r\n" : ""));
    // The repaired state is checked before the restart, so the repair itself has to show and not
    // an effect of starting again.
    row.repaired();
    if (row.restartOffered) Restart();
    // Faults the trouble shooter cannot repair are found again.
    const bool again = row.secondBody != CleanBody();
    // The second run uses the defaults: no restart offered and LPT1: in the header. A row whose
    // fault stays must fit both.
    EXPECT_EQ(Run(again ? row.steps : [] {}), row.secondBody);
}

// The upper bound is exclusive and follows the table, so a new row is picked up by itself. Its
// name must be unique and consist of letters, digits or underscores, as it becomes part of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Rows, BreakageRow, ::testing::Range(0, int(Rows().size())),
                         [](const auto& info) { return std::string(Rows()[info.param].name); });

}  // namespace
}  // namespace trsk_test
