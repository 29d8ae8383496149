// The setting checks on a machine: the port against the parallel-port
// device map, the port selection list and its OK, the port driver service
// with each field of its configuration, the language monitor and the
// driver's registration values.
#include <algorithm>
#include <functional>
#include <vector>

#include "dialogs.h"
#include "plat/handles.h"
#include "resource.h"
#include "trsk_test_support.h"
#include "win/service.h"

namespace trsk_test {
namespace {

// Runs the port, port driver, language monitor and driver value checks of TroubleShooterApp on a
// test machine, together with their repairs and the port selection dialog. Most tests bring the
// registry, ports or service into a known state, change one thing and compare what the check
// returns; where there is a repair, they run it and check again. SetDeviceMap and
// SetLocalMonitorCompliant write two registry inputs of the port rules. SettingChecks keeps one
// app for a whole test, so a loop has to set the app's fields anew for each case, and PortDriver
// adds the installed service.
void SetDeviceMap(std::initializer_list<int> lpts) {
    // Old entries have to go first: after {1, 3}, a call with {1, 2} would otherwise leave LPT3 in
    // the map.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\PARALLEL PORTS");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\PARALLEL PORTS", 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (int n : lpts) {
        // Device names count from 0 and LPT names from 1, so n = 3 gives \Device\Parallel2 with
        // the data \DosDevices\LPT3. The single digit limits n to 1 through 9.
        std::u16string name = u"\\Device\\Parallel" + std::u16string(1, char16_t(u'0' + n - 1));
        std::u16string data = u"\\DosDevices\\LPT" + std::u16string(1, char16_t(u'0' + n));
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       DWORD((data.size() + 1) * 2));
    }
    RegCloseKey(key);
}

// Turns the mark on by writing the value and off by deleting it, so a test can switch it back and
// forth between cases.
void SetLocalMonitorCompliant(bool compliant) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"System\\CurrentControlSet\\control\\Print\\Monitors\\Local Port", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD three = 3;
    if (compliant)
        RegSetValueExW(key, u"KORVCompliant", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three),
                       4);
    else
        RegDeleteValueW(key, u"KORVCompliant");
    RegCloseKey(key);
}

class SettingChecks : public TroubleShooterMachine {
  protected:
    // The base sets up first, so that PreparePaths runs on the finished machine. The first driver
    // is a default that tests for another model overwrite.
    void SetUp() override {
        TroubleShooterMachine::SetUp();
        app_.PreparePaths();
        lstrcpynW(app_.szDriverName, kDriverGroup1, MAX_PATH);
    }
    TroubleShooterApp app_;
};

// The port has to suit the driver: USB001 passes with the second driver and fails with the first,
// and USB000 fails even with the second. A plain LPT port passes if the device map names it, so
// with {1, 3} LPT2: fails, while LPT_USB1 and LPT-USB2 pass without an entry. KORV1: passes with
// the compliant mark set.
TEST_F(SettingChecks, PortCases) {
    SetDeviceMap({1, 3});
    struct Case {
        LPCWSTR driver;
        const char16_t* port;
        BOOL compliant;
        int passes;
    } const cases[] = {
        {kDriverGroup2, u"USB001", FALSE, 1},   {kDriverGroup1, u"USB001", FALSE, 0},
        {kDriverGroup2, u"USB000", FALSE, 0},   {kDriverGroup1, u"LPT1:", FALSE, 1},
        {kDriverGroup1, u"LPT2:", FALSE, 0},    {kDriverGroup1, u"LPT3:", FALSE, 1},
        {kDriverGroup1, u"LPT_USB1", FALSE, 1}, {kDriverGroup2, u"LPT-USB2", FALSE, 1},
        {kDriverGroup1, u"FILE:", FALSE, 0},    {kDriverGroup1, u"KORV1:", TRUE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.port) + " " + Narrow(c.driver));
        lstrcpynW(app_.szDriverName, c.driver, MAX_PATH);
        app_.strPortName = c.port;
        app_.bCompliantPort = c.compliant;
        // The app is shared by the loop, so a mark left by LPT2: would show up in the cases after
        // it.
        app_.bPortMissingFromDeviceMap = FALSE;
        EXPECT_EQ(app_.CheckPort(), c.passes);
        // In this table LPT2: is the one failing port whose name starts with LPT. The other
        // failures, such as USB000 and FILE:, must leave the mark FALSE.
        bool lptOutOfMap = c.passes == 0 && std::u16string(c.port).find(u"LPT") == 0;
        EXPECT_EQ(app_.bPortMissingFromDeviceMap, lptOutOfMap ? TRUE : FALSE);
    }
    // LPT2 once the device map names it.
    SetDeviceMap({1, 2});
    app_.strPortName = u"LPT2:";
    EXPECT_EQ(app_.CheckPort(), 1);
}

// The list and CheckPort have to agree, or the dialog would offer a port that fails the check
// afterwards. The printer itself sits on LPT2:, which the device map lacks, so even its current
// port is left out.
TEST_F(SettingChecks, TheSelectionListHoldsExactlyThePortsThatPass) {
    SetDeviceMap({1, 3});
    for (const char16_t* port :
         {u"LPT2:", u"LPT3:", u"USB001", u"USB000", u"USBPRN01", u"\\\\SRV\\share", u"KORV1:"})
        AddLocalPort(port);
    AddPrinter(u"Office Laser", u"LPT2:");
    app_.strPrinterName = u"Office Laser";
    struct Case {
        LPCWSTR driver;
        bool compliant;
        std::vector<std::string> listed;
    } const cases[] = {
        {kDriverGroup1, false, {"LPT1:", "LPT3:"}},
        {kDriverGroup2, false, {"LPT1:", "LPT3:", "USB001", "USBPRN01"}},
        {kDriverGroup2,
         true,
         {"FILE:", "KORV1:", "LPT1:", "LPT3:", "USB001", "USB000", "USBPRN01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.driver) + (c.compliant ? " compliant" : ""));
        SetLocalMonitorCompliant(c.compliant);
        lstrcpynW(app_.szDriverName, c.driver, MAX_PATH);
        std::vector<std::string> listed;
        // Runs while DoModal is waiting, so the captured references are still valid. The items
        // have to be copied before Cancel closes the window, and the first entry is expected to be
        // selected without any choice by the user.
        script::Then([&](HWND dlg) {
            for (const auto& item : script::Items(GetDlgItem(dlg, IDC_PORT_LIST)))
                listed.push_back(Narrow(item));
            EXPECT_EQ(script::Selection(GetDlgItem(dlg, IDC_PORT_LIST)), 0);
            EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDOK)));
            script::Click(GetDlgItem(dlg, IDCANCEL));
        });
        PortSelectDialog select;
        EXPECT_EQ(select.DoModal(), IDCANCEL);
        // Without the mark the list is compared exactly, order included. With it, the test looks
        // for the named ports and lets others stand beside them.
        if (!c.compliant) {
            EXPECT_EQ(listed, c.listed);
        } else {
            // Every port of the compliant monitor but the network path.
            for (const auto& p : c.listed)
                EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end()) << p;
            EXPECT_EQ(std::find(listed.begin(), listed.end(), "\\\\SRV\\share"), listed.end());
            EXPECT_EQ(std::find(listed.begin(), listed.end(), "LPT2:"), listed.end());
        }
        // Every LPT port listed passes the port check; every other fails.
        for (const char16_t* lpt : {u"LPT1:", u"LPT2:", u"LPT3:"}) {
            app_.strPortName = lpt;
            // With the mark off the device map decides for these ports: LPT1: and LPT3: must give
            // 1 and LPT2: must give 0 in each round.
            app_.bCompliantPort = FALSE;
            bool inList = std::find(listed.begin(), listed.end(), Narrow(lpt)) != listed.end();
            EXPECT_EQ(app_.CheckPort(), inList ? 1 : 0) << Narrow(lpt);
        }
    }
}

// OK has to change two things together: the printer's port in the spooler and the fields in which
// the app describes that port. The dialog is not handed the app, yet its results are expected in
// app_. The choices cover a plain LPT port, an LPT port redirected to a share and a USB port.
TEST_F(SettingChecks, OkRepointsThePrinterAndReclassifiesThePort) {
    SetDeviceMap({1, 3});
    AddLocalPort(u"LPT3:");
    AddLocalPort(u"USB001");
    AddPrinter(u"Office Laser", u"LPT2:");
    // LPT3 is remembered as a redirection of the user.
    HKEY persistent = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Network\\Persistent\\LPT3", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &persistent, nullptr),
              ERROR_SUCCESS);
    const std::u16string remote = u"\\\\SRV\\laser";
    RegSetValueExW(persistent, u"RemotePath", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(remote.c_str()), DWORD((remote.size() + 1) * 2));
    RegCloseKey(persistent);

    struct Case {
        LPCWSTR driver;
        const char16_t* choose;
        int lpt;
        BOOL network, usb, compliant;
        const char* networkPath;
    } const cases[] = {
        {kDriverGroup1, u"LPT1:", 1, FALSE, FALSE, FALSE, ""},
        {kDriverGroup1, u"LPT3:", 3, TRUE, FALSE, FALSE, "\\\\SRV\\laser"},
        {kDriverGroup2, u"USB001", 0, FALSE, TRUE, FALSE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.choose));
        lstrcpynW(app_.szDriverName, c.driver, MAX_PATH);
        app_.strPrinterName = u"Office Laser";
        app_.strPortName = u"LPT2:";
        app_.szNetworkPath[0] = 0;
        // Starts out TRUE, so the FALSE expected afterwards proves that the port was classified
        // anew. The network path is emptied above for a similar reason, as the LPT3 case fills it.
        app_.bOtherPort = TRUE;
        script::Then([&](HWND dlg) {
            EXPECT_TRUE(script::Choose(GetDlgItem(dlg, IDC_PORT_LIST), c.choose));
            if (c.lpt == 3) SavePicture(dlg, "trsk-137-port-select.png");
            script::Click(GetDlgItem(dlg, IDOK));
        });
        PortSelectDialog select;
        EXPECT_EQ(select.DoModal(), IDOK);
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &printer, nullptr));
        BYTE buffer[4096];
        DWORD needed = 0;
        // The buffer receives the structure and the strings it points to, so the port name can
        // still be read after the handle is closed. If 4096 bytes were too few, the call would
        // fail and stop the test.
        ASSERT_TRUE(GetPrinterW(printer, 2, buffer, sizeof buffer, &needed));
        ClosePrinter(printer);
        EXPECT_EQ(Narrow(reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pPortName), Narrow(c.choose));
        EXPECT_EQ(Narrow(app_.strPortName), Narrow(c.choose));
        EXPECT_EQ(Narrow(app_.strPreviousPortName), "LPT2:");
        EXPECT_EQ(app_.nLptNumber, c.lpt);
        EXPECT_EQ(app_.bNetworkPrinter, c.network);
        EXPECT_EQ(app_.bLptRedirected, c.network);
        EXPECT_EQ(app_.bUsbPort, c.usb);
        EXPECT_EQ(app_.bCompliantPort, c.compliant);
        EXPECT_EQ(app_.bOtherPort, FALSE);
        EXPECT_EQ(Narrow(app_.szNetworkPath), c.networkPath);
        // Back for the next case.
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &printer, &all));
        // The structure read above is written back with the port changed, so the printer's other
        // settings keep their values. Its strings still lie in buffer, which must not be reused
        // before SetPrinterW.
        reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pPortName = const_cast<LPWSTR>(u"LPT2:");
        // A null descriptor makes SetPrinterW leave the printer's security as it is.
        reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pSecurityDescriptor = nullptr;
        EXPECT_TRUE(SetPrinterW(printer, 2, buffer, 0));
        ClosePrinter(printer);
    }

    // A printer the spooler does not know: nothing of the trouble shooter's
    // own port state changes.
    app_.strPrinterName = u"Gone";
    app_.strPortName = u"LPT2:";
    // The loop has left LPT2: here. Emptying the field makes a write by the refused dialog
    // visible, which the same value would hide.
    app_.strPreviousPortName = u"";
    Press(IDOK);
    PortSelectDialog refused;
    EXPECT_EQ(refused.DoModal(), kPortChangeRefused);
    EXPECT_EQ(Narrow(app_.strPortName), "LPT2:");
    EXPECT_EQ(Narrow(app_.strPreviousPortName), "");
}

// ---- The port driver service ----

constexpr WCHAR kSetupDependencies[] = u"Parport\0+Parallel arbitrator\0";

class PortDriver : public SettingChecks {
  protected:
    // Puts an empty driver file where the service's image path will point, so that Install
    // registers and starts a service whose file exists.
    void SetUp() override {
        SettingChecks::SetUp();
        WCHAR system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        driverPath_ = std::u16string(system) + u"\\Drivers\\ZUDLPTN.SYS";
        HANDLE h =
            CreateFileW(driverPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    // The service as the setup leaves it, started.
    void Install() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // CheckPortDriverService has to answer 0 for these values, so changing one here breaks the
        // starting point of the tests below. The dependency list ends with an empty string, whose
        // zero comes from the literal itself, and the plus sign marks a load order group instead
        // of a service.
        SC_HANDLE service = CreateServiceW(
            manager, u"Tervane", u"Tervane", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
            SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, driverPath_.c_str(), u"Extended base",
            nullptr, kSetupDependencies, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        // Windows keeps a deleted service until its last handle is closed, so a handle left open
        // here would hinder the deletion at the end of a case.
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    bool Running() {
        bool running = false;
        WithTervane([&](SC_HANDLE s) {
            SERVICE_STATUS status{};
            running = QueryServiceStatus(s, &status) && status.dwCurrentState == SERVICE_RUNNING;
        });
        return running;
    }
    // The repairs the sequence runs for a mask, in its order; their answers.
    std::vector<int> RepairAsTheSequence(int mask) {
        std::vector<int> answers;
        if (mask & PORT_DRIVER_STOPPED)
            answers.push_back(app_.FixPortDriverService(PORT_DRIVER_STOPPED));
        // Two calls give one answer: the auto start repair is skipped if the first one fails, and
        // && reduces the result to 1 or 0, which the caller compares with 1.
        if (mask & PORT_DRIVER_DISABLED)
            answers.push_back(app_.FixPortDriverService(PORT_DRIVER_DISABLED) &&
                              app_.FixPortDriverService(PORT_DRIVER_FIX_AUTO_START));
        if (mask & PORT_DRIVER_CONFIG_BITS)
            answers.push_back(app_.FixPortDriverService(mask & PORT_DRIVER_CONFIG_BITS));
        return answers;
    }
    std::u16string driverPath_;
};

TEST_F(PortDriver, EachConfigurationFieldHasItsBitAndItsRepair) {
    // Builds a step that alters one field of the service's configuration. A null pointer or
    // SERVICE_NO_CHANGE leaves a field as it is, so the remaining argument decides what breaks.
    // The arguments are copied, because the step is called later through WithTervane.
    auto change = [](DWORD type, DWORD start, DWORD error, LPCWSTR path, LPCWSTR group,
                     LPCWSTR deps, LPCWSTR display) {
        return [=](SC_HANDLE s) {
            EXPECT_TRUE(ChangeServiceConfigW(s, type, start, error, path, group, nullptr, deps,
                                             nullptr, nullptr, display))
                << GetLastError();
        };
    };
    const DWORD K = SERVICE_NO_CHANGE;
    struct Case {
        const char* what;
        std::function<void(SC_HANDLE)> breakIt;
        // The change must raise exactly this mask. For the second dependency the list shrinks to
        // ParPort: 0x200 reports the missing group, and the absence of 0x100 shows that the first
        // name is compared without regard to letter case.
        int mask;
    } const cases[] = {
        {"type", change(SERVICE_FILE_SYSTEM_DRIVER, K, K, nullptr, nullptr, nullptr, nullptr), 0x4},
        {"error control", change(K, K, SERVICE_ERROR_NORMAL, nullptr, nullptr, nullptr, nullptr),
         0x10},
        {"image path",
         change(K, K, K, u"C:\\WINDOWS\\system32\\drivers\\OTHER.SYS", nullptr, nullptr, nullptr),
         0x20},
        {"load order group", change(K, K, K, nullptr, u"Base", nullptr, nullptr), 0x40},
        {"display name", change(K, K, K, nullptr, nullptr, nullptr, u"Parallel"), 0x80},
        {"first dependency",
         change(K, K, K, nullptr, nullptr, u"Serial\0+Parallel arbitrator\0", nullptr), 0x100},
        {"second dependency", change(K, K, K, nullptr, nullptr, u"ParPort\0", nullptr), 0x200},
        {"demand start", change(K, SERVICE_DEMAND_START, K, nullptr, nullptr, nullptr, nullptr),
         0x2000},
        {"stopped",
         [](SC_HANDLE s) {
             SERVICE_STATUS status{};
             EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
         },
         0x1000},
        {"deleted", [](SC_HANDLE s) { EXPECT_TRUE(DeleteService(s)); }, PORT_DRIVER_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install();
        // Unless the fresh service answers 0, a bit found later could not be put down to the
        // change.
        ASSERT_EQ(app_.CheckPortDriverService(), 0);
        WithTervane(c.breakIt);
        if (c.mask == PORT_DRIVER_MISSING)
            plat::machine::Restart();  // a deleted service goes at the restart
        EXPECT_EQ(app_.CheckPortDriverService(), c.mask);
        std::vector<int> answers = RepairAsTheSequence(c.mask);
        EXPECT_EQ(answers, std::vector<int>(answers.size(), 1));
        EXPECT_EQ(app_.CheckPortDriverService(), 0);
        // The configuration repairs leave a running service running; the
        // others start it.
        EXPECT_TRUE(Running());
        // Makes room for the next Install, since CreateServiceW fails while a service of that name
        // exists. The restart below completes the deletion.
        WithTervane([](SC_HANDLE s) {
            SERVICE_STATUS status{};
            ControlService(s, SERVICE_CONTROL_STOP, &status);
            DeleteService(s);
        });
        plat::machine::Restart();
    }
}

// A device switched off in the hardware profile is reported as disabled, as a wrong start type is.
// Here the service is stopped and set to demand start as well, and the disabled repair by itself
// has to put all three right.
TEST_F(PortDriver, ADisabledDeviceIsEnabledAgainByTheDisabledRepair) {
    Install();
    WithTervane([](SC_HANDLE s) {
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
        EXPECT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                         SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    });
    // The device of the started driver, disabled in the hardware profile.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"System\\CurrentControlSet\\Hardware "
                              u"Profiles\\Current\\System\\CurrentControlSet\\Enum\\"
                              u"Root\\LEGACY_TERVANE\\0000",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD disabled = 1;
    RegSetValueExW(key, u"CSConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&disabled),
                   4);

    EXPECT_EQ(app_.CheckPortDriverService(), PORT_DRIVER_STOPPED | PORT_DRIVER_DISABLED);
    // Starting alone cannot help a disabled device.
    EXPECT_EQ(app_.FixPortDriverService(PORT_DRIVER_STOPPED), 0);
    EXPECT_EQ(app_.FixPortDriverService(PORT_DRIVER_DISABLED), 1);
    // The 9 is neither the old flag nor the expected 0, so a query that writes nothing cannot pass
    // for a cleared flag.
    DWORD flags = 9, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"CSConfigFlags", nullptr, &type,
                               reinterpret_cast<BYTE*>(&flags), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(app_.CheckPortDriverService(), 0);
    EXPECT_TRUE(Running());
    // Masks that are not the sequence's do nothing.
    EXPECT_EQ(app_.FixPortDriverService(PORT_DRIVER_STOPPED | PORT_DRIVER_DISABLED), 0);
}

// ---- Language monitor and driver values ----

const std::u16string kMonitorKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor";

// The fault depends on the library name under the monitor's key, compared without regard to letter
// case. A missing key gives the same fault as a wrong name, and the repair has to mend both.
TEST_F(SettingChecks, LanguageMonitorRegistration) {
    struct Case {
        const char* what;
        LPCWSTR driver;  // null: no key
        int fault;
    } const cases[] = {{"as installed", u"ZUDMONK.DLL", 0},
                       {"other letter case", u"zudmonk.dll", 0},
                       {"another library", u"ZUDMON.DLL", LANGUAGE_MONITOR_FAULT},
                       {"no key", nullptr, LANGUAGE_MONITOR_FAULT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous case or its repair wrote; the case without a key depends on
        // this.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMonitorKey.c_str());
        if (c.driver) SetText(kMonitorKey, u"Driver", c.driver);
        EXPECT_EQ(app_.CheckLanguageMonitor(), c.fault);
        // Called with 0, the repair has nothing to do and answers 0, while a mended fault answers
        // 1.
        EXPECT_EQ(app_.FixLanguageMonitor(c.fault), c.fault ? 1 : 0);
        EXPECT_EQ(app_.CheckLanguageMonitor(), 0);
    }
}

// Each case alters one registration value, expects its bit and repairs from the mask found. Two
// cases expect 0: letter case does not matter, and the monitor of a connection is not held against
// it.
TEST_F(SettingChecks, DriverValueMaskAndItsRepair) {
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT "
        u"x86\\Drivers\\Version-3\\Velto QMT-A20";
    // The registration as AddPrinterDriverW leaves it, with the help file
    // and monitor the setup names.
    auto install = [&] {
        SetText(key, u"Configuration File", u"ZUD1UIK.DLL");
        SetText(key, u"Data File", u"ZUD1K.DLL");
        SetText(key, u"Driver", u"ZUD1K.DLL");
        SetText(key, u"Help File", u"ZUD1A.HLP");
        SetText(key, u"Monitor", u"KORV Monitor");
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h),
                  ERROR_SUCCESS);
        DWORD three = 3;
        RegSetValueExW(h, u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4);
        RegCloseKey(h);
    };
    lstrcpynW(app_.szDriverName, kDriverGroup2, MAX_PATH);
    install();
    ASSERT_EQ(app_.CheckDriverValues(), 0);
    struct Case {
        const char* what;
        LPCWSTR name;
        LPCWSTR text;  // null: deleted
        BOOL connection;
        int mask;
    } const cases[] = {
        {"configuration file", u"Configuration File", u"OTHER.DLL", FALSE, 0x1},
        {"data file deleted", u"Data File", nullptr, FALSE, 0x2},
        {"driver", u"Driver", u"ZUD1.DLL", FALSE, 0x8},
        {"help file of the other model", u"Help File", u"ZUD1.HLP", FALSE, 0x10},
        {"monitor", u"Monitor", u"Other Monitor", FALSE, 0x20},
        {"monitor of a connection", u"Monitor", u"Other Monitor", TRUE, 0},
        {"version as text", u"Version", u"3", FALSE, 0x40},
        {"letter case", u"Driver", u"zud1k.dll", FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.bConnection = c.connection;
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h),
                  ERROR_SUCCESS);
        // Text is written whatever the value's proper type, and that is what spoils Version: it
        // then holds the string 3 in place of the DWORD 3 and raises 0x40.
        if (c.text)
            RegSetValueExW(h, c.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.text),
                           DWORD((lstrlenW(c.text) + 1) * 2));
        else
            RegDeleteValueW(h, c.name);
        RegCloseKey(h);
        int mask = app_.CheckDriverValues();
        EXPECT_EQ(mask, c.mask);
        // Unlike the language monitor repair, this one answers 1 for a mask of 0 too, as the
        // connection and letter case rows show.
        EXPECT_EQ(app_.FixDriverValues(mask), 1);
        app_.bConnection = FALSE;
        // The connection case had mask 0, so Other Monitor is still registered. With bConnection
        // back at FALSE a second check would report it as 0x20, hence the condition.
        if (!c.connection) {
            EXPECT_EQ(app_.CheckDriverValues(), 0);
        }
        // Writes the full registration again, which also undoes the changes that gave mask 0 and
        // were not repaired.
        install();
    }
    // No key at all: every value, and the repair writes all six.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (key + u"\\Version-3").c_str());
    // This name has no registration, so the check answers -1, a mask with every bit set. Passing
    // that on makes the repair write the values, after which the check has to answer 0.
    lstrcpynW(app_.szDriverName, u"Velto QMT-A99", MAX_PATH);
    EXPECT_EQ(app_.CheckDriverValues(), -1);
    EXPECT_EQ(app_.FixDriverValues(-1), 1);
    EXPECT_EQ(app_.CheckDriverValues(), 0);
}

}  // namespace
}  // namespace trsk_test
