// The command line, the product test, the port kind and the settings keys.
#include "psw_machine.h"

namespace {

using namespace psw_test;

// A command line and what ParsePswCommandLine must make of it: the returned mode and the two texts
// left in the caller's buffers.
struct ParseCase {
    std::u16string line;
    PswStartMode mode;
    std::u16string printer, port;
};

// Mode 0 means that nothing usable was asked for; !D with a name gives 1, !L 2 and !S 3. Even a
// refused line can leave a name behind, as the case with '!' inside the name shows.
TEST_F(PswMachineTest, CommandLinesGiveTheirModesAndNames) {
    const std::u16string exe = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUDPSWK.EXE";
    // Both are longer than the buffers, so the cases that use them must come back cut to 259 and
    // 79 characters, leaving room for the terminator.
    const std::u16string longName(300, u'n'), longPort(100, u'p');
    const ParseCase cases[] = {
        {u"", 0, u"", u""},
        {exe, 0, u"", u""},
        {exe + u"!S", 0, u"", u""},  // no blank after the path
        {exe + u" !X", 0, u"", u""},
        {exe + u" !S", 3, u"", u""},
        {exe + u" !L", 2, u"", u""},
        {exe + u" !s", 0, u"", u""},  // upper case only
        {exe + u" !", 0, u"", u""},
        {exe + u" !D", 0, u"", u""},
        {exe + u" !D   ", 0, u"", u""},
        {exe + u" !DPrinter A !PUSB001", 1, u"Printer A", u"USB001"},
        {exe + u" !PLPT2: !DPrinter A", 1, u"Printer A", u"LPT2: "},  // a port keeps its blanks
        {exe + u" !D   Spaced Name    !PLPT1:  ", 1, u"Spaced Name", u"LPT1:  "},
        {exe + u" !DX !L", 2, u"X", u""},  // a later !L wins
        {exe + u" !DX   !PY", 1, u"X", u"Y"},
        {exe + u" !DSales!Floor !PLPT1:", 0, u"Sales", u""},  // the '!' cuts the name
        {exe + u" !D" + longName + u" !PLPT1:", 1, std::u16string(259, u'n'), u"LPT1:"},
        {exe + u" !DP !P" + longPort, 1, u"P", std::u16string(79, u'p')},
        // Without !P the port comes from a product printer, else stays empty.
        {exe + u" !DOffice Laser", 1, u"Office Laser", u"LPT1:"},
        {exe + u" !DPlain", 1, u"Plain", u""},
        {exe + u" !DNo Such Printer", 1, u"No Such Printer", u""},
    };
    for (const ParseCase& c : cases) {
        WCHAR printer[PSW_PRINTER_CCH], port[PSW_PORT_CCH];
        // Filled buffers expose a parser that returns without writing: the cases that expect an
        // empty text would then read '#' characters.
        std::fill(std::begin(printer), std::end(printer), u'#');
        std::fill(std::begin(port), std::end(port), u'#');
        EXPECT_EQ(ParsePswCommandLine(c.line.c_str(), printer, port), c.mode) << Narrow(c.line);
        EXPECT_EQ(std::u16string(printer), c.printer) << Narrow(c.line);
        EXPECT_EQ(std::u16string(port), c.port) << Narrow(c.line);
    }
}

// !N gives mode 4 on Windows 5.0 and 5.1 but 0 on 6.0, so the answer depends on the version set
// before each call. The two buffers are not looked at.
TEST_F(PswMachineTest, RestartOfConnectionsBelongsToOlderWindowsOnly) {
    const struct {
        std::string version;
        PswStartMode mode;
    } cases[] = {{"5.0.2195", 4}, {"5.1.2600", 4}, {"6.0.6000", 0}};
    for (const auto& c : cases) {
        SetVersion(c.version);
        WCHAR printer[PSW_PRINTER_CCH], port[PSW_PORT_CCH];
        EXPECT_EQ(ParsePswCommandLine(u"ZUDPSWK.EXE !N", printer, port), c.mode) << c.version;
    }
}

TEST_F(PswMachineTest, ProductPrintersAreTheMonitorsOrTheModelsWithoutOne) {
    const struct {
        const char16_t* printer;
        BOOL product;
    } cases[] = {{u"Office Laser", TRUE}, {u"Tarnel Big", TRUE},  {u"Tarnel Small", TRUE},     {u"Desk A20", TRUE},
                 {u"Monitored", TRUE},    {u"Plain", FALSE},      {u"Borrowed Name", FALSE}};
    for (const auto& c : cases) {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(c.printer), &h, nullptr)) << Narrow(c.printer);
        EXPECT_EQ(IsProductPrinter(h), c.product) << Narrow(c.printer);
        ClosePrinter(h);
    }
    // Another monitor with a model's own name is refused too.
    korv::testsupport::DriverSpec d;
    // Office Laser passed in the table above; installing its driver again under the same name with
    // a different monitor must turn that answer round, although the model's name is unchanged.
    d.name = u"Velto QMT-A10";
    d.monitor = u"Other Monitor";
    ASSERT_TRUE(machine_.InstallDriver(d)) << machine_.Error();
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &h, nullptr));
    EXPECT_FALSE(IsProductPrinter(h));
    ClosePrinter(h);

    // Office Laser is missing from the expected list because of the driver installed just before;
    // Plain and Borrowed Name were refused from the start.
    std::vector<std::u16string> names;
    for (const ProductPrinter& p : EnumProductPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS))
        names.push_back(p.name);
    // In the spooler's enumeration order.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Desk A20", u"Monitored", u"Tarnel Big", u"Tarnel Small"}));
    EXPECT_TRUE(IsSecondModelGroupDriver(u"Velto QMT-A20"));
    EXPECT_TRUE(IsSecondModelGroupDriver(u"Velto Tarnel QMT-B30"));
    EXPECT_FALSE(IsSecondModelGroupDriver(u"Velto QMT-A10"));
}

TEST_F(PswMachineTest, PortKindsFollowTheirNamesRedirectionsAndMonitors) {
    const struct {
        const char16_t* port;
        BOOL usb;
    } usb[] = {{u"USB001", TRUE},    {u"USB120", TRUE},   {u"USB000", FALSE},   {u"USB01", FALSE},
               {u"USB0001", FALSE},  {u"usb001", FALSE},  {u"LPT-USB1", TRUE},  {u"LPT_USB", TRUE},
               {u"LPT1:", FALSE},    {u"", FALSE}};
    // USB needs capitals and exactly three digits that are not all 0; the LPT-USB and LPT_USB
    // forms count as well.
    for (const auto& c : usb) EXPECT_EQ(IsUsbPort(c.port), c.usb) << Narrow(c.port);

    // A network port monitor that says it speaks the product's status.
    HKEY key = nullptr;
    const std::u16string monitors = u"System\\CurrentControlSet\\control\\Print\\Monitors\\";
    // The port is a subkey of its monitor's key, while the KORVCompliant value set below sits on
    // the monitor's key itself, so the kind has to be found from the port up to its monitor.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (monitors + u"Net Port\\IP_10.0.0.5").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (monitors + u"Net Port").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD three = 3;
    RegSetValueExW(key, u"KORVCompliant", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4);
    RegCloseKey(key);
    // This monitor gets no KORVCompliant value, so its port must come out as remote although it is
    // registered in the same way.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (monitors + u"Plain Net\\IP_10.0.0.6").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // LPT2: is remembered as a connection to a server's printer.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Network\\Persistent\\LPT2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string remote = u"\\\\SERVER\\Laser";
    // The size counts bytes with the terminator: 14 characters give (14 + 1) * 2 = 30.
    RegSetValueExW(key, u"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(remote.c_str()),
                   DWORD((remote.size() + 1) * 2));
    RegCloseKey(key);

    // The printer's name counts as well as the port: LPT1: is local for Office Laser but remote
    // for a printer whose name starts with a server. LPT2: is remote through the connection stored
    // above, and LPT4: is remote without one, unlike LPT3:.
    const struct {
        const char16_t* printer;
        const char16_t* port;
        DWORD kind;
    } kinds[] = {
        {u"Office Laser", u"LPT1:", PSW_PORT_LOCAL},   {u"Office Laser", u"LPT3:", PSW_PORT_LOCAL},
        {u"Office Laser", u"USB001", PSW_PORT_LOCAL},  {u"Office Laser", u"LPT2:", PSW_PORT_REMOTE},
        {u"Office Laser", u"LPT4:", PSW_PORT_REMOTE},  {u"\\\\SERVER\\Laser", u"LPT1:", PSW_PORT_REMOTE},
        {u"Office Laser", u"\\\\SERVER\\Laser", PSW_PORT_REMOTE},
        {u"Office Laser", u"IP_10.0.0.5", PSW_PORT_COMPLIANT},
        {u"Office Laser", u"IP_10.0.0.6", PSW_PORT_REMOTE},
    };
    for (const auto& c : kinds)
        EXPECT_EQ(GetPortKind(c.printer, c.port), c.kind) << Narrow(c.printer) << " on " << Narrow(c.port);
}

TEST_F(PswMachineTest, SettingsLiveUnderThePrintersKeysWithTheirDefaults) {
    // The user key drops the leading backslashes and keeps the other as a level of its own, SERVER
    // then Printer; the machine key turns each backslash into a comma, so the whole name stays one
    // level.
    EXPECT_EQ(UserSettingsKey(u"\\\\SERVER\\Printer"), u"Software\\Velto\\KORV\\SERVER\\Printer\\PSW");
    EXPECT_EQ(MachineSettingsKey(u"\\\\SERVER\\Printer"), u"SOFTWARE\\Velto\\KORV\\,,SERVER,Printer\\PSW");
    EXPECT_EQ(UserSettingsKey(u"Office Laser"), u"Software\\Velto\\KORV\\Office Laser\\PSW");

    // A fresh user: (100, 100), not on top, popping up, all sounds, "Standard".
    const struct {
        const char16_t* value;
        DWORD defaultValue;
    } defaults[] = {{u"Left", 100},        {u"Top", 100},          {u"AlwaysOnTop", 0},
                    {u"Showing", 0},       {u"SoundMessage", 0},   {u"LastWindowState", 0},
                    {u"LastWindowVisiblity", 0}};
    // The default passed in is also the value expected, so this shows that the key holds no such
    // value yet.
    for (const auto& d : defaults)
        EXPECT_EQ(ReadUserSetting(u"\\\\SERVER\\Printer", d.value, d.defaultValue), d.defaultValue) << Narrow(d.value);
    // These two take no default from the caller; 1 and "Standard" come from the readers
    // themselves.
    EXPECT_EQ(ReadStatusSense(u"\\\\SERVER\\Printer"), 1u);
    EXPECT_EQ(ReadSoundScheme(u"\\\\SERVER\\Printer"), u"Standard");

    WriteUserSetting(u"\\\\SERVER\\Printer", u"Left", 321);
    WriteStatusSense(u"\\\\SERVER\\Printer", 0);
    EXPECT_EQ(ReadUserSetting(u"\\\\SERVER\\Printer", u"Left", 100), 321u);
    EXPECT_EQ(ReadStatusSense(u"\\\\SERVER\\Printer"), 0u);
    HKEY key = nullptr;
    // The keys are opened directly as well, since a reader and a writer that share a wrong path
    // would still agree with each other.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\SERVER\\Printer\\PSW", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, data = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Left", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV\\,,SERVER,Printer\\PSW", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // A value of the wrong size reads as the default.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, UserSettingsKey(u"Office Laser").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Two bytes where a DWORD is expected: the reader must give back 100 and not the 7 stored
    // here.
    const WORD shortValue = 7;
    RegSetValueExW(key, u"Top", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&shortValue), 2);
    RegCloseKey(key);
    EXPECT_EQ(ReadUserSetting(u"Office Laser", u"Top", 100), 100u);
}

}  // namespace
