// The start dialog on a machine with printers on every kind of port: the
// list, the classification into the application's fields, the working log's
// header and the model's help file.
#include "dialogs.h"
#include "resource.h"
#include "trsk_test_support.h"

namespace trsk_test {
namespace {

// Runs the start dialog modally on a test machine and checks the fields it leaves in the
// application, the log it writes and the list it shows. A test adds its printers, constructs the
// application and prepares its paths, then queues steps with script::Then before DoModal, because
// the steps act on the dialog while that call blocks. The dialog is not handed the application
// object, yet its results are read from there.
class Start : public TroubleShooterMachine {};

// Without a line break, find gives npos and the whole text comes back, so ReadBytes' "<missing>"
// shows up intact in a failed comparison.
std::string FirstLine(const std::string& log) { return log.substr(0, log.find("\r\n")); }

TEST_F(Start, ClassifiesEachKindOfPort) {
    AddLocalPort(u"LPT_USB1");
    AddLocalPort(u"USB001");
    AddLocalPort(u"\\\\SRV\\share");
    // A port monitor that speaks the product's protocol: the local ports'
    // own monitor marked compliant.
    HKEY key = nullptr;
    // The key stays open through the loop below, since each row sets or deletes a value in it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Monitors\\Local Port", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A remembered redirection of LPT2 that is not connected now.
    HKEY persistent = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Network\\Persistent\\LPT2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &persistent, nullptr),
              ERROR_SUCCESS);
    const char16_t remote[] = u"\\\\SRV\\laser";
    // The size is in bytes and includes the terminator: 11 characters plus one, times two, is 24.
    RegSetValueExW(persistent, u"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(remote), sizeof(remote));
    RegCloseKey(persistent);

    // One printer and what choosing it must give. Rows are filled by position and BOOL is a plain
    // int, so a flag in the wrong column still compiles.
    struct Row {
        const char16_t* printer;
        const char16_t* port;
        const char16_t* driver;
        bool compliantMonitor;
        // The number in an "LPTn:" port, otherwise 0; LPT_USB1 also expects 0 although its name
        // starts with LPT.
        int lpt;
        // A redirected LPT port sets both network and redirected, while a port that is itself a
        // share path sets network alone.
        BOOL lptUsb, usb, other, compliant, network, redirected;
        // Compared only for rows with network set.
        const char* networkPath;
        const char* header;  // the first log line up to the date
        const char* help;
    } rows[] = {
        {u"P LPT1", u"LPT1:", kDriverGroup1, false, 1, 0, 0, 0, 0, 0, 0, "",
         "Velto QMT-A10 on LPT1:[local]", "ZUD1.HLP"},
        {u"P LPT2 remembered", u"LPT2:", kDriverGroup2, false, 2, 0, 0, 0, 0, 1, 1, "\\\\SRV\\laser",
         "Velto QMT-A20 on LPT2:[\\\\SRV\\laser]", "ZUD1A.HLP"},
        {u"P LPT_USB", u"LPT_USB1", kDriverGroup1, false, 0, 1, 0, 0, 0, 0, 0, "",
         "Velto QMT-A10 on LPT_USB1[local]", "ZUD1.HLP"},
        {u"P USB", u"USB001", kDriverGroup2, false, 0, 0, 1, 0, 0, 0, 0, "", "Velto QMT-A20 on USB001[local]",
         "ZUD1A.HLP"},
        {u"P share", u"\\\\SRV\\share", kDriverGroup1, false, 0, 0, 0, 0, 0, 1, 0, "\\\\SRV\\share",
         "Velto QMT-A10 on \\\\SRV\\share", "ZUD1.HLP"},
        {u"P file", u"FILE:", kDriverGroup1, false, 0, 0, 0, 1, 0, 0, 0, "", "Velto QMT-A10 on FILE:[local]",
         "ZUD1.HLP"},
        {u"P compliant", u"COM1:", kDriverGroup1, true, 0, 0, 0, 0, 1, 0, 0, "", "Velto QMT-A10 on COM1:[local]",
         "ZUD1.HLP"},
    };
    // All printers exist before the first dialog opens, so every row picks its own by name from
    // the same full list.
    for (const Row& r : rows) AddPrinter(r.printer, r.port, r.driver);
    for (const Row& r : rows) {
        SCOPED_TRACE(Narrow(r.printer));
        DWORD compliant = 3;
        // The mark belongs to the whole Local Port monitor, not to one port, so rows that expect
        // no compliance must run without it. Deleting it when it was never set fails harmlessly,
        // as the result is ignored.
        if (r.compliantMonitor)
            RegSetValueExW(key, u"KORVCompliant", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&compliant), 4);
        else
            RegDeleteValueW(key, u"KORVCompliant");
        // A new application and dialog per row keep one row's flags from satisfying the next.
        TableApp app;
        app.PreparePaths();
        StartDialog start;
        script::Then([&](HWND dlg) {
            EXPECT_TRUE(script::Choose(GetDlgItem(dlg, IDC_PRINTER_LIST), r.printer));
            EXPECT_TRUE(script::Click(GetDlgItem(dlg, IDC_START_YES)));
        });
        // Fatal on purpose: the checks below mean nothing unless the dialog was left through Yes.
        ASSERT_EQ(start.DoModal(), IDC_START_YES);
        EXPECT_EQ(start.m_lptNumber, r.lpt);
        EXPECT_EQ(Narrow(app.strPortName), Narrow(r.port));
        EXPECT_EQ(Narrow(app.strPrinterName), Narrow(r.printer));
        EXPECT_EQ(Narrow(app.szDriverName), Narrow(r.driver));
        EXPECT_EQ(app.bLptUsbPort, r.lptUsb);
        EXPECT_EQ(app.bUsbPort, r.usb);
        EXPECT_EQ(app.bOtherPort, r.other);
        EXPECT_EQ(app.bCompliantPort, r.compliant);
        EXPECT_EQ(app.bNetworkPrinter, r.network);
        EXPECT_EQ(app.bLptRedirected, r.redirected);
        // Holds for the two network rows as well: they are printers on a network port, not printer
        // connections.
        EXPECT_EQ(app.bConnection, FALSE);
        if (r.network) {
            EXPECT_EQ(Narrow(app.szNetworkPath), r.networkPath);
        }
        std::string first = FirstLine(ReadBytes(app.szTempLogPath));
        // Cuts the line before the date, which changes from run to run. For P LPT1 this leaves
        // "Velto QMT-A10 on LPT1:[local]".
        EXPECT_EQ(first.substr(0, first.find(" trouble shooting - ")), r.header);
        // The comparison is case sensitive, so the folder is spelled out here; DriverDir() returns
        // it in lower case and would not match.
        EXPECT_EQ(Narrow(app.m_pszHelpFilePath), "C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\" + std::string(r.help));
        script::Reset();
    }
    RegCloseKey(key);
}

TEST_F(Start, ListsOnlyTheProductsPrintersAndClassifiesOnEverySelection) {
    korv::testsupport::DriverSpec other;
    other.name = u"Some Other Printer";
    ASSERT_TRUE(machine_.InstallDriver(other)) << machine_.Error();
    AddPrinter(u"Zeta", u"LPT1:", kDriverGroup2);
    AddPrinter(u"Alpha", u"FILE:", kDriverGroup1);
    // Shares LPT1: with Zeta, so only the driver can be what keeps it out of the list.
    AddPrinter(u"Elsewhere", u"LPT1:", u"Some Other Printer");
    TableApp app;
    app.PreparePaths();
    StartDialog start;
    script::Then([&](HWND dlg) {
        HWND list = GetDlgItem(dlg, IDC_PRINTER_LIST);
        // Zeta was added first, so this also checks that the list is sorted by name.
        EXPECT_EQ(script::Items(list), (std::vector<std::u16string>{u"Alpha", u"Zeta"}));
        EXPECT_EQ(script::Selection(list), 0);
        EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDC_START_YES)));
        SavePicture(dlg, "trsk-102-start.png");
        EXPECT_TRUE(script::Choose(list, u"Zeta"));
        // Read while the dialog is still open: the fields must follow the selection without
        // waiting for Yes. Going from Zeta to Alpha also shows that bOtherPort is set anew each
        // time.
        EXPECT_EQ(Narrow(app.strPortName), "LPT1:");
        EXPECT_EQ(app.bOtherPort, FALSE);
        EXPECT_TRUE(script::Choose(list, u"Alpha"));
        EXPECT_EQ(Narrow(app.strPortName), "FILE:");
        EXPECT_EQ(app.bOtherPort, TRUE);
        script::PressKey(VK_F1);
        // The key press has to be handled before the next check, or an empty list of help calls
        // would prove nothing.
        script::Pump();
        EXPECT_TRUE(script::HelpCalls().empty());
        ShowWindow(dlg, SW_MINIMIZE);
        SavePicture(dlg, "trsk-102-start-minimised.png");
        // Windows asks a minimised window for its icon with this message; a zero answer would mean
        // the dialog supplies none.
        EXPECT_NE(SendMessageW(dlg, WM_QUERYDRAGICON, 0, 0), 0);
        ShowWindow(dlg, SW_RESTORE);
        script::Click(GetDlgItem(dlg, IDC_START_NO));
    });
    EXPECT_EQ(start.DoModal(), IDC_START_NO);
    EXPECT_FALSE(FileThere(app.szTempLogPath));  // nothing is written before Yes
}

TEST_F(Start, WithoutAProductPrinterOnlyNoOrEscCloseIt) {
    AddPrinter(u"Elsewhere", u"LPT1:", kDriverGroup1);
    korv::testsupport::DriverSpec other;
    other.name = u"Some Other Printer";
    ASSERT_TRUE(machine_.InstallDriver(other)) << machine_.Error();
    // Move the only product printer to another driver.
    HANDLE printer = machine_.OpenPrinter(u"Elsewhere");
    ASSERT_TRUE(printer);
    DeletePrinter(printer);
    // A deleted printer goes away only when its last handle is closed, so this must come before
    // the dialog builds its list.
    ClosePrinter(printer);
    TableApp app;
    app.PreparePaths();
    StartDialog start;
    script::Then([](HWND dlg) {
        EXPECT_TRUE(script::Items(GetDlgItem(dlg, IDC_PRINTER_LIST)).empty());
        EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_START_YES)));
        SavePicture(dlg, "trsk-102-start-empty.png");
        // Enter would normally press the default button; with Yes disabled it must leave the
        // dialog open.
        script::PressKey(VK_RETURN);
    });
    // The second step meets the same dialog, which shows that Enter did not close it. Escape then
    // ends it with IDCANCEL rather than the No button's ID.
    script::Then([](HWND dlg) {
        EXPECT_TRUE(IsWindowVisible(dlg));
        script::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(start.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace trsk_test
