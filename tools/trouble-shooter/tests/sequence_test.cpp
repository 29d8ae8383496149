// The check sequence with checks answering faults from a table, driven by
// the scripted user through every dialog: the exact log bytes, the result
// flags, the repairs called and the restart offer.
#include "resource.h"
#include "trsk_test_support.h"

#include "plat/machine.h"
#include "plat/sessions.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace trsk_test {
namespace {

// Plays the check sequence from the start dialog to the saved log with a TableApp, whose checks
// answer from a table, so the tests pin the wording and order of the log. A test queues its button
// presses first, in the order in which the dialogs will open, then calls PreparePaths and
// RunChecks, which work through that queue. Run does this for one Case and compares the log,
// flags, repairs and restart mark, while tests that need another answer or model spell the steps
// out. The constants below are log lines from which the expected logs are put together.
const std::string kPort = "Velto QMT-A10 is connected to LPT1:.";
// This and the lines below bring their own CR LF. kPort is left open, because a passed check adds
// a plain line end and a declined one puts "-- NOT FIXED" before it.
const std::string kRegistry = "Registry settings are correct.\r\n";
const std::string kPortDriver = "Tervane device driver settings are correct.\r\n";
const std::string kMonitor = "Velto Ostrelle language monitor is installed.\r\n";
const std::string kDriver = "Velto QMT-A10 printer driver settings are correct.\r\n";
const std::string kStatus = "Velto Ostrelle Status Window is installed.\r\n";
const std::string kProperties = "\"Velto QMT-A10\" Printer Properties settings are correct.\r\n";
const std::string kFolder = "Velto KORV Tools program folder settings are correct.\r\n";
const std::string kComplete = "Trouble shooting is complete.\r\n";
const std::string kAborted = "Trouble shooting is aborted by user.\r\n";
const std::string kCorrect = "Velto QMT-A10 on LPT1:[local] settings are correct.\r\n";
const std::string kIncorrect = "Velto QMT-A10 on LPT1:[local] settings are incorrect.\r\n";
const std::string kReinstall =
    "Velto QMT-A10 on LPT1:[local] settings are incorrect.Install the Velto QMT-A10 again.\r\n";
constexpr int kOk = IDOK;  // the OK command instead of a button

// One row for Run: what the checks answer, what the user presses and what must come out. The rows
// are filled by position, so a new field belongs at the end with a default, like restart.
struct Case {
    const char* name;
    // Applied to a fresh set of answers, so a row names just the faults it wants. Answers such as
    // port, startup, hold or dataFile report a fault with 0, while monitor, driver, portDriver and
    // sound report one with a nonzero value.
    std::function<void(Answers&)> set;
    // Button ids for the dialogs of the checks, in the order in which they open. Run adds the
    // presses for the start, save and restart dialogs around them.
    std::vector<int> presses;
    std::string body;  // the log after its three header lines
    // The value adds up from bits: 1 goes with the line saying the run is complete, 2 with a local
    // fault, 4 with a network fault and 8 with the advice to install again. Missing application
    // flags answered with Continue thus give 1 + 2 + 8 = 11, and answered with Exit 2 + 8 = 10.
    BYTE flags;
    std::vector<std::string> repairs;
    // Makes Run press the return button in the restart offer and expect one more line at the end
    // of the log.
    bool restart = false;
};

class Sequence : public TroubleShooterMachine {
protected:
    // One run on "Office Laser" (LPT1:) with the answers of the case.
    void Run(const Case& c, const std::u16string& printer = u"Office Laser", const std::string& portText = "LPT1:[local]") {
        SCOPED_TRACE(c.name);
        TableApp app;
        c.set(app.answers);
        StartFacts facts;
        // Comes first in the queue, as the start dialog is the first to open. facts receives what
        // that dialog showed, which the header comparison below needs.
        ChooseAndStart(printer, facts);
        // No dialog is open yet: the presses wait until RunChecks brings them up. One press too
        // few or too many would shift the later answers onto the wrong dialog.
        for (int button : c.presses) {
            if (button == kOk)
                PressOk();
            else
                Press(button);
        }
        std::u16string saved;
        SaveResult(saved);
        // The offer comes after saving, so this press is queued last. Without an offer it would
        // have no dialog to answer, hence the condition.
        if (c.restart) Press(IDC_RETURN_TO_WINDOWS);
        app.PreparePaths();
        app.RunChecks();

        EXPECT_EQ(app.bResultFlags, c.flags);
        EXPECT_EQ(app.calls, c.repairs);
        EXPECT_EQ(app.bRestartNeeded != FALSE, c.restart);
        std::string log = ReadBytes(saved);
        std::string tail = c.body + (c.restart ? "Return to Windows.\r\n" : "");
        bool matched = false;
        // Headers can yield several acceptable headers, and the log must equal one of them plus
        // the tail in full. The line reads as matched |= (log == (header + tail)), so a later miss
        // does not undo a hit.
        for (const auto& header : Headers("Velto QMT-A10", portText, facts)) matched |= log == header + tail;
        EXPECT_TRUE(matched) << log;
        EXPECT_FALSE(FileThere(app.szTempLogPath));
        script::Reset();
    }
};

// Each row is a full run through one way of answering. A successful repair ends the error line
// with FIXED, a declined or failed one with NOT FIXED, and Exit in the fault dialog leaves the
// line bare and leads straight to the aborted line and the verdict. A repaired fault still counts:
// the verdict stays incorrect and bit 2 stays set.
TEST_F(Sequence, EachFaultDialogAnswerGivesItsLogFlagsAndRestartMark) {
    AddPrinter(u"Office Laser", u"LPT1:");
    const std::string tailOk = kMonitor + kDriver + kStatus + kProperties + kFolder;
    // Three kinds of row are easy to misread. The port driver mask 0x1000 | 0x2000 | 0x24 = 0x3024
    // opens three dialogs but makes four repair calls, as 0x2000 is followed by a second call with
    // 0x8. A missing data file logs its error ahead of the port line, and the registry, Status
    // Window and program folder lines drop out. Exit from the file walk gives flags 0 and the
    // verdict correct, although the run was aborted.
    Case cases[] = {
        {"no faults", [](Answers&) {}, {}, kPort + "\r\n" + kRegistry + kPortDriver + tailOk + kComplete + kCorrect, 1, {}},
        {"port: No", [](Answers& a) { a.port = 0; }, {IDC_PORT_NO},
         "ERROR:" + kPort + "-- NOT FIXED\r\n" + kRegistry + kPortDriver + tailOk + kComplete + kIncorrect, 3, {}},
        {"port: Exit", [](Answers& a) { a.port = 0; }, {IDC_PORT_EXIT},
         "ERROR:" + kPort + "\r\n" + kAborted + kIncorrect, 2, {}},
        {"port: Yes without rights, Continue", [](Answers& a) { a.port = 0, a.administrator = 0; },
         {IDC_PORT_YES, IDC_AUTHORITY_CONTINUE},
         "ERROR:" + kPort + "-- NOT FIXED\r\n" + kRegistry + kPortDriver + tailOk + kComplete + kIncorrect, 3, {}},
        {"monitor: Yes, repaired", [](Answers& a) { a.monitor = 256; }, {IDC_MONITOR_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + "ERROR:Velto Ostrelle language monitor is not installed.-- FIXED\r\n" +
             kDriver + kStatus + kProperties + kFolder + kComplete + kIncorrect,
         3, {"monitor 0x100"}, true},
        {"monitor: Yes, the repair fails", [](Answers& a) { a.monitor = 256, a.repair = 0; }, {IDC_MONITOR_YES},
         kPort + "\r\n" + kRegistry + kPortDriver +
             "ERROR:Velto Ostrelle language monitor is not installed.-- NOT FIXED\r\n" + kDriver + kStatus +
             kProperties + kFolder + kComplete + kIncorrect,
         3, {"monitor 0x100"}},
        {"monitor: the OK command counts as No", [](Answers& a) { a.monitor = 256; }, {kOk},
         kPort + "\r\n" + kRegistry + kPortDriver +
             "ERROR:Velto Ostrelle language monitor is not installed.-- NOT FIXED\r\n" + kDriver + kStatus +
             kProperties + kFolder + kComplete + kIncorrect,
         3, {}},
        {"monitor: Yes without rights, Exit", [](Answers& a) { a.monitor = 256, a.administrator = 0; },
         {IDC_MONITOR_YES, IDC_AUTHORITY_EXIT},
         kPort + "\r\n" + kRegistry + kPortDriver +
             "ERROR:Velto Ostrelle language monitor is not installed.-- NOT FIXED\r\n" + kAborted + kIncorrect,
         2, {}},
        {"port driver: three faults, each repaired", [](Answers& a) { a.portDriver = 0x1000 | 0x2000 | 0x24; },
         {IDC_PORT_DRIVER_YES, IDC_PORT_DRIVER_YES, IDC_PORT_DRIVER_YES},
         kPort + "\r\n" + kRegistry + "ERROR:Tervane device driver is stopped.-- FIXED\r\n" +
             "ERROR:Tervane device driver is disabled.-- FIXED\r\n" +
             "ERROR:Tervane device driver settings are incorrect.-- FIXED\r\n" + tailOk + kComplete + kIncorrect,
         3, {"port-driver 0x1000", "port-driver 0x2000", "port-driver 0x8", "port-driver 0x24"}, true},
        {"port driver: Exit", [](Answers& a) { a.portDriver = 0x2000; }, {IDC_PORT_DRIVER_EXIT},
         kPort + "\r\n" + kRegistry + "ERROR:Tervane device driver is disabled.\r\n" + kAborted + kIncorrect, 2, {}},
        {"driver values: No", [](Answers& a) { a.driver = 0x11; }, {IDC_DRIVER_NO},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor +
             "ERROR:Velto QMT-A10 printer driver settings are incorrect.-- NOT FIXED\r\n" + kStatus + kProperties +
             kFolder + kComplete + kIncorrect,
         3, {}},
        {"driver values: Yes", [](Answers& a) { a.driver = 0x11; }, {IDC_DRIVER_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor +
             "ERROR:Velto QMT-A10 printer driver settings are incorrect.-- FIXED\r\n" + kStatus + kProperties +
             kFolder + kComplete + kIncorrect,
         3, {"driver 0x11"}, true},
        {"status window: Yes", [](Answers& a) { a.startup = 0; }, {IDC_STATUS_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver +
             "ERROR:Velto Ostrelle Status Window is not installed.-- FIXED\r\n" + kProperties + kFolder + kComplete +
             kIncorrect,
         3, {"startup 0"}, true},
        {"bidirectional Yes, hold No", [](Answers& a) { a.bidi = 0, a.hold = 0; }, {IDC_BIDI_YES, IDC_HOLD_NO},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus +
             "ERROR:The Bi-directional support setting for \"Velto QMT-A10\" is disabled.-- FIXED\r\n" +
             "ERROR:The \"Hold mismatched documents\" setting for \"Velto QMT-A10\" is enabled.-- NOT FIXED\r\n" +
             kFolder + kComplete + kIncorrect,
         3, {"bidi 0"}, true},
        {"hold: Yes", [](Answers& a) { a.hold = 0; }, {IDC_HOLD_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus +
             "ERROR:The \"Hold mismatched documents\" setting for \"Velto QMT-A10\" is enabled.-- FIXED\r\n" +
             kFolder + kComplete + kIncorrect,
         3, {"hold 0"}, true},
        {"application flags missing: Continue", [](Answers& a) { a.appInfo = 0; }, {IDC_REGREINSTALL_CONTINUE},
         kPort + "\r\n" + "ERROR:Registry settings are incorrect.\r\n" + kPortDriver + tailOk + kComplete + kReinstall,
         11, {}},
        {"application flags missing: Exit", [](Answers& a) { a.appInfo = 0; }, {IDC_REGREINSTALL_EXIT},
         kPort + "\r\n" + "ERROR:Registry settings are incorrect.\r\n" + kAborted + kReinstall, 10, {}},
        {"sound scheme: Yes, no restart", [](Answers& a) { a.sound = 3; }, {IDC_REGFIX_YES},
         kPort + "\r\n" + "ERROR:Registry settings are incorrect.-- FIXED\r\n" + kPortDriver + tailOk + kComplete +
             kIncorrect,
         3, {"registry 0x3"}},
        {"program folder: Yes makes it", [](Answers& a) { a.group = 0, a.groupAfterRepair = 1; }, {IDC_FOLDER_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
             "ERROR:Velto KORV Tools program folder does not exist.-- FIXED\r\n" + kComplete + kIncorrect,
         3, {}},
        {"program folder: Yes, still missing", [](Answers& a) { a.group = 0, a.groupAfterRepair = 0; },
         {IDC_FOLDER_YES},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
             "ERROR:Velto KORV Tools program folder does not exist.-- NOT FIXED\r\n" + kComplete + kIncorrect,
         3, {}},
        {"data file missing: later checks skipped", [](Answers& a) { a.dataFile = 0; }, {IDC_FILE_MISSING_CONTINUE},
         "ERROR:C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1INFK.DAT is missing.\r\n" + kPort + "\r\n" +
             kPortDriver + kMonitor + kDriver + kProperties + kComplete + kReinstall,
         11, {}},
        {"data file missing: Exit", [](Answers& a) { a.dataFile = 0; }, {IDC_FILE_MISSING_EXIT},
         "ERROR:C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1INFK.DAT is missing.\r\n" + kAborted +
             kReinstall,
         10, {}},
        {"file walk ends with Exit", [](Answers& a) { a.fileWalk = 0; }, {}, kAborted + kCorrect, 0, {}},
    };
    for (const Case& c : cases) Run(c);
}

// The log's header carries the free disk and memory the machine reports
// (its settings, not the host's), as the start dialog showed them.
TEST_F(Sequence, TheLogHeaderCarriesTheMachinesFreeDiskAndMemory) {
    const std::string ini = machine_.Root() + "/machine.ini";
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    std::string settings = text.str();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"FreeDiskMB=20480", "FreeDiskMB=7"},
                                   {"FreeMemoryMB=256", "FreeMemoryMB=3"}}) {
        const size_t at = settings.find(from);
        // Stops the test if the settings do not hold the expected default, since replace would
        // throw when given npos as its position.
        ASSERT_NE(at, std::string::npos) << from;
        settings.replace(at, from.size(), to);
    }
    // The temporary stream closes at the end of this statement, so the new text is in the file
    // before Reload is called.
    std::ofstream(ini, std::ios::trunc) << settings;
    plat::machine::Reload();
    AddPrinter(u"Office Laser", u"LPT1:");
    TableApp app;
    StartFacts facts;
    ChooseAndStart(u"Office Laser", facts);
    std::u16string saved;
    SaveResult(saved);
    app.PreparePaths();
    app.RunChecks();
    EXPECT_EQ(facts.disk, "7");
    // Memory is set in megabytes but shown in kilobytes: 3 * 1024 = 3072. Disk space stays in
    // megabytes, so its 7 appears unchanged.
    EXPECT_EQ(facts.memory, "3072");
    const std::string log = ReadBytes(saved);
    EXPECT_NE(log.find("\r\nFree Disk Space: 7MB\r\nFree Memory: 3072KB\r\n"), std::string::npos) << log;
    script::Reset();
}

// The lines missing from the expected logs show which checks a kind of port leaves out. USB drops
// the port driver line, FILE: keeps it but ignores the attribute answers, and a network path drops
// the port, port driver and printer properties lines and gains a network result.
TEST_F(Sequence, PortsDecideWhichChecksRun) {
    AddLocalPort(u"USB001");
    AddLocalPort(u"\\\\SRV\\share");
    AddPrinter(u"On USB", u"USB001", kDriverGroup2);
    AddPrinter(u"On File", u"FILE:");
    AddPrinter(u"On Share", u"\\\\SRV\\share");
    AddPrinter(u"Office Laser", u"LPT1:");

    // USB: no port driver check; FILE: no port driver... and no attribute checks.
    const std::string a20 = "Velto QMT-A20";
    // Run builds its headers for the Velto QMT-A10. This printer uses the other driver, so the
    // block below goes through the same steps with its own model name.
    Case usb{"USB port", [](Answers&) {}, {},
             a20 + " is connected to USB001.\r\n" + kRegistry + kMonitor + a20 +
                 " printer driver settings are correct.\r\n" + kStatus + "\"" + a20 +
                 "\" Printer Properties settings are correct.\r\n" + kFolder + kComplete + a20 +
                 " on USB001[local] settings are correct.\r\n",
             1, {}};
    {
        SCOPED_TRACE(usb.name);
        TableApp app;
        StartFacts facts;
        ChooseAndStart(u"On USB", facts);
        std::u16string saved;
        SaveResult(saved);
        app.PreparePaths();
        app.RunChecks();
        std::string log = ReadBytes(saved);
        bool matched = false;
        for (const auto& h : Headers(a20, "USB001[local]", facts)) matched |= log == h + usb.body;
        EXPECT_TRUE(matched) << log;
        script::Reset();
    }
    // Both attribute answers report a fault, yet no press is queued and no error is expected: had
    // those checks run, two dialogs would have opened. The port driver and properties lines are
    // still in the log.
    Run({"FILE: port skips the attribute checks", [](Answers& a) { a.bidi = 0, a.hold = 0; }, {},
         "Velto QMT-A10 is connected to FILE:.\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
             kFolder + kComplete + "Velto QMT-A10 on FILE:[local] settings are correct.\r\n",
         1, {}},
        u"On File", "FILE:[local]");
    // A network path: no port, port driver or attribute checks, but the
    // network checks; a server fault stops the share check.
    Run({"network path: server unreachable, Continue", [](Answers& a) { a.port = 0, a.portDriver = 0x1000, a.server = 0, a.share = 0; },
         {IDC_SERVER_CONTINUE},
         kRegistry + kMonitor + kDriver + kStatus + kFolder + "Network ERROR:Unable to access print server SRV.\r\n" +
             kComplete + "Velto QMT-A10 on \\\\SRV\\share network settings are incorrect.\r\n",
         5, {}},
        u"On Share", "\\\\SRV\\share");
    // Exit gives 4, the network bit without the bit for a complete run, where Continue in the case
    // above gives 4 + 1 = 5.
    Run({"network path: share missing, Exit", [](Answers& a) { a.share = 0; }, {IDC_NETPRINTER_EXIT},
         kRegistry + kMonitor + kDriver + kStatus + kFolder +
             "Network ERROR:Unable to access network printer \\\\SRV\\share.\r\n" + kAborted +
             "Velto QMT-A10 on \\\\SRV\\share network settings are incorrect.\r\n",
         4, {}},
        u"On Share", "\\\\SRV\\share");
    // Without a fault the verdict drops the word network, and for a network path neither verdict
    // carries the [local] mark.
    Run({"network path: all correct", [](Answers&) {}, {},
         kRegistry + kMonitor + kDriver + kStatus + kFolder + "All network settings are correct.\r\n" + kComplete +
             "Velto QMT-A10 on \\\\SRV\\share settings are correct.\r\n",
         1, {}},
        u"On Share", "\\\\SRV\\share");
}

// A missing item has a dialog and a log line of its own. With two of the three items missing, the
// line for correct folder settings is absent, and just the item answered with Yes appears among
// the repairs.
TEST_F(Sequence, GroupItemsFromTheDataFile) {
    AddPrinter(u"Office Laser", u"LPT1:");
    const char* data =
        "[KORV Groups]\r\nGroupName=Velto KORV Tools\r\nNumItems=3\r\n"
        "KORVItem1=ZUDPSWK.EXE,Status Window,@,@,0\r\n"
        "KORVItem2=ZUD1TRSK.EXE,Trouble Shooter,@,@,0\r\n"
        "KORVItem3=ZUDUNIN.EXE,Uninstall,/U,@,0\r\n";
    // strlen leaves out the terminating zero, so the file holds the text alone.
    ASSERT_TRUE(machine_.WriteDriverFile("ZUD1INFK.DAT", std::vector<uint8_t>(data, data + strlen(data))));
    Run({"two items missing: Yes, then No", [](Answers& a) { a.missingLinks = {u"Trouble Shooter", u"Uninstall"}; },
         {IDC_ITEM_YES, IDC_ITEM_NO},
         kPort + "\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
             "ERROR:\"Trouble Shooter\" program folder item does not exist.-- FIXED\r\n" +
             "ERROR:\"Uninstall\" program folder item does not exist.-- NOT FIXED\r\n" + kComplete + kIncorrect,
         3, {"item Trouble Shooter 0"}});
}

// With the spooler stopped, a single OK answers the whole run. No start dialog is expected, so
// nothing is chosen or saved, and the flags stay 0.
TEST_F(Sequence, SpoolerStoppedEndsWithoutLog) {
    AddPrinter(u"Office Laser", u"LPT1:");
    TableApp app;
    app.answers.spooler = 0;
    Press(IDOK);
    app.PreparePaths();
    app.RunChecks();
    EXPECT_FALSE(FileThere(app.szTempLogPath));
    EXPECT_EQ(app.bResultFlags, 0);
}

TEST_F(Sequence, NoAndEscInTheStartDialogLogNothing) {
    AddPrinter(u"Office Laser", u"LPT1:");
    for (bool esc : {false, true}) {
        TableApp app;
        // Esc is a key and has no button id, so the answer is a callback that receives the
        // dialog's window. It takes esc by value because it is called later, from within
        // RunChecks.
        script::Then([esc](HWND start) {
            if (esc)
                script::PressKey(VK_ESCAPE);
            else
                script::Click(GetDlgItem(start, IDC_START_NO));
        });
        app.PreparePaths();
        app.RunChecks();
        EXPECT_FALSE(FileThere(app.szTempLogPath));
        script::Reset();
    }
}

TEST_F(Sequence, RestartOfferAppendsTheChoiceAndAsksWindowsToRestart) {
    AddPrinter(u"Office Laser", u"LPT1:");
    TableApp app;
    // A fault whose repair succeeds by default and so leads to the restart offer.
    app.answers.monitor = 256;
    StartFacts facts;
    ChooseAndStart(u"Office Laser", facts);
    Press(IDC_MONITOR_YES);
    std::u16string saved;
    SaveResult(saved);
    Press(IDC_RESTART_WINDOWS);
    app.PreparePaths();
    app.RunChecks();
    std::string log = ReadBytes(saved);
    // Guards the subtraction below, which would wrap around for a shorter log. The expected ending
    // has 16 characters plus CR and LF, which makes 18.
    ASSERT_GE(log.size(), 18u);
    EXPECT_EQ(log.substr(log.size() - 18), "Restart Windows.\r\n");
    auto exit = plat::machine::PendingExit();
    ASSERT_TRUE(exit.has_value());
    // Taken back so that the pending restart does not outlive this test.
    plat::machine::ClearPendingExit();
}

}  // namespace
}  // namespace trsk_test

namespace trsk_test {
namespace {

// The line after the port line names the mode found in the registry. The values 1, 3 and 4 have
// texts of their own, 0 and 7 share the standard one, and without the value no line is written.
TEST_F(Sequence, PortModeLineFollowsThePassedPortCheck) {
    AddPrinter(u"Office Laser", u"LPT1:");
    struct Mode {
        int value;  // -1: no value
        std::string line;
    } modes[] = {{1, "Bi-directional\r\n"},
                 {3, "ECP without DMA\r\n"},
                 {4, "ECP with DMA\r\n"},
                 {0, "Standard parallel port\r\n"},
                 {7, "Standard parallel port\r\n"},
                 {-1, ""}};
    for (const Mode& m : modes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor\\LPT1:", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD value = static_cast<DWORD>(m.value);
        // The key lasts through the loop, so the row for no value has to delete the 7 that the row
        // before it wrote.
        if (m.value >= 0)
            RegSetValueExW(key, u"CurrentMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        else
            RegDeleteValueW(key, u"CurrentMode");
        RegCloseKey(key);
        const std::string rest = kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties + kFolder +
                                 kComplete + kCorrect;
        Run({"mode", [](Answers&) {}, {}, kPort + "\r\n" + m.line + rest, 1, {}});
        // A failed port check writes no mode line.
        Run({"mode after a fault", [](Answers& a) { a.port = 0; }, {IDC_PORT_NO},
             "ERROR:" + kPort + "-- NOT FIXED\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus +
                 kProperties + kFolder + kComplete + kIncorrect,
             3, {}});
    }
}

// Three presses for two dialogs: Yes opens the port list, Cancel brings the fault dialog back, and
// No then settles the fault. The log must show the error once, although its dialog was open twice.
TEST_F(Sequence, PortYesLeadsToThePortSelectionAndItsCancelBackToTheFault) {
    AddPrinter(u"Office Laser", u"LPT1:");
    Run({"port: Yes, Cancel, No", [](Answers& a) { a.port = 0; }, {IDC_PORT_YES, IDCANCEL, IDC_PORT_NO},
         "ERROR:" + kPort + "-- NOT FIXED\r\n" + kRegistry + kPortDriver + kMonitor + kDriver + kStatus + kProperties +
             kFolder + kComplete + kIncorrect,
         3, {}});
}

// The dialog puts dots in place of the WINDOWS folder, while the log keeps the full path. The
// second driver has its own data file, ZUD1AINK.DAT where the first has ZUD1INFK.DAT.
TEST_F(Sequence, DataFileDialogShowsTheShortenedPath) {
    AddPrinter(u"Office Laser", u"LPT1:", kDriverGroup2);
    TableApp app;
    app.answers.dataFile = 0;
    StartFacts facts;
    ChooseAndStart(u"Office Laser", facts);
    // Queued between the start and save answers, where this dialog opens. The text is read before
    // the click, which closes the window.
    script::Then([](HWND dlg) {
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(dlg, IDC_FILE_MISSING_TEXT))),
                  "C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUD1AINK.DAT is missing.");
        script::Click(GetDlgItem(dlg, IDC_FILE_MISSING_EXIT));
    });
    std::u16string saved;
    SaveResult(saved);
    app.PreparePaths();
    app.RunChecks();
    std::string log = ReadBytes(saved);
    EXPECT_NE(log.find("ERROR:C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUD1AINK.DAT is missing.\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace trsk_test
