// The installation's milestone check: what a complete setup of a printer
// leaves on a machine (files, registry values, printer data, the running
// port service, shortcuts, the status window started for the user), looked
// at through the machine's own functions; and the road that gets there:
// a clean machine whose spooler service adds the printer for the setup
// program ZUD1SETN.EXE.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "windows.h"

namespace korv::setupcheck {

struct Finding {
    std::string what;
    bool ok = false;
    std::string detail;
};

struct Expectation {
    std::u16string printer;
    std::u16string driver;
    // The user whose session should show the status window, and that
    // session; empty user: nobody is logged on (no status window expected).
    std::u16string user;
    DWORD session = 0;
    // The status window's stand-in notes its starts here (C:\ path).
    std::u16string statusLog = u"C:\\WINDOWS\\Temp\\status-starts.txt";
};

// Everything a complete installation leaves. Every finding is listed, the
// faults with their details.
std::vector<Finding> CheckInstallation(const Expectation& expected);
// What a roll-back leaves: neither the printer nor its driver.
std::vector<Finding> CheckRolledBack(const Expectation& expected);
bool AllOk(const std::vector<Finding>& findings);
std::string Text(const std::vector<Finding>& findings);

// ---- The road ----

struct Road {
    std::string machineRoot;             // an empty folder (or one to create)
    bool vista = false;                  // Windows 6.0 instead of 5.1
    std::u16string user = u"User";       // logged on before the setup; empty: nobody
    std::map<std::string, std::string> package;  // file name in the package -> built file (Linux path)
    std::string spoolerProgram;          // the built korv-spoolsv
    std::u16string model = u"Velto QMT-A10";
    std::u16string printer = u"Office Laser";
    std::u16string port = u"LPT1:";
    // Runs on the new machine just before the setup program (a test's
    // arrangement).
    std::function<void()> beforeSetup;
};

// Creates the machine (KORV_MACHINE and KORV_USER of this process point at
// it afterwards), installs its spooler service, puts the package into
// C:\KORV\PACKAGE, logs the user on and runs ZUD1SETN.EXE /INSTALL as the
// administrator, waiting for it. The setup program's exit code (0: the
// printer was added), or a Win32 error of the road itself in `error`.
struct RoadResult {
    bool ran = false;
    DWORD exitCode = 0;
    std::string error;
};
RoadResult RunSetupProgram(const Road& road);
// Runs ZUD1SETN.EXE /INSTALL once more on the machine RunSetupProgram made
// (its package and spooler service as they are now).
RoadResult RunSetupProgramAgain(const Road& road);

// Stops the machine's spooler service and removes the machine.
void EndRoad(const Road& road);

}  // namespace korv::setupcheck
