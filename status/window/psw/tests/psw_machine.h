// A machine for the status window program's tests: product and other
// printers installed through the spooler API, run in this process.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "plat/machine.h"
#include "psw.h"
#include "testsupport/test_machine.h"

namespace psw_test {

struct PrinterCase {
    const char16_t* printer;
    const char16_t* driver;
    const char16_t* monitor;  // null: none
    const char16_t* port;
};

// Drivers and printers for the product test: the monitor name, a missing
// monitor with every model, another monitor with a model's name.
inline constexpr PrinterCase kPrinters[] = {
    {u"Office Laser", u"Velto QMT-A10", nullptr, u"LPT1:"},
    {u"Tarnel Big", u"Velto Tarnel QMT-C40", nullptr, u"LPT1:"},
    {u"Tarnel Small", u"Velto Tarnel QMT-B30", nullptr, u"LPT1:"},
    {u"Desk A20", u"Velto QMT-A20", nullptr, u"LPT1:"},
    {u"Monitored", u"Some Laser", u"KORV Monitor", u"LPT1:"},
    {u"Plain", u"Plain Laser", nullptr, u"LPT1:"},
    {u"Borrowed Name", u"Velto QMT-A10 Clone", u"Other Monitor", u"LPT1:"},
};

class PswMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("psw-test")) << machine_.Error();
        for (const PrinterCase& c : kPrinters) {
            if (!driversDone_.insert(c.driver).second) continue;
            korv::testsupport::DriverSpec d;
            d.name = c.driver;
            d.monitor = c.monitor ? c.monitor : u"";
            ASSERT_TRUE(machine_.InstallDriver(d)) << machine_.Error();
        }
        for (const PrinterCase& c : kPrinters) ASSERT_TRUE(machine_.AddPrinter({c.printer, c.driver, c.port})) << machine_.Error();
    }
    void TearDown() override { machine_.TearDown(); }

    // Changes the machine's Windows version ("6.0.6000" for Vista).
    void SetVersion(const std::string& version) {
        const std::string path = machine_.Root() + "/machine.ini";
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), out, line;
        std::istringstream lines(text);
        while (std::getline(lines, line)) out += (line.rfind("Version=", 0) == 0 ? "Version=" + version : line) + "\n";
        std::ofstream(path, std::ios::trunc) << out;
        plat::machine::Reload();
    }

    korv::testsupport::TestMachine machine_;
    std::set<std::u16string> driversDone_;
};

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace psw_test
