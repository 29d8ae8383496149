// The spooler's own interface for the rest of the platform, the outside
// stand-ins and tests: monitors plugging into the print path, the driver
// library seam, and waiting for the queue. See docs/platform-spooler.md.
#pragma once

#include <functional>
#include <string>

#include "win/spool.h"

namespace plat::spooler {

// Monitors. A monitor is known by the name under which it is installed
// (Print\Monitors\<name>). Registering its function table makes the
// spooler call it in this process: a port monitor for the ports it owns,
// a language monitor for printers whose driver names it. The table is
// copied. Registering a name again replaces the table. A language monitor
// is driven through pfnOpenPortEx (port, printer, the port monitor's
// table); a port monitor through pfnOpenPort.
void RegisterMonitor(const std::u16string& name, const MONITOR& table);
void UnregisterMonitor(const std::u16string& name);

// Ports that a port monitor owns are kept as keys under
// Print\Monitors\<monitor>\Ports\<port>; this adds one (as the system,
// whatever the caller). ERROR_SUCCESS or the registry's error.
DWORD AddMonitorPort(const std::u16string& monitor, const std::u16string& port, DWORD portType);

// The driver's user-interface library: loads the "Configuration File" of a
// driver (a full Windows path) and answers its entries the spooler calls
// (any may be null: the spooler then goes on without asking). The default loader is the platform's LoadLibraryW and
// GetProcAddress once those are there; tests may set their own.
struct DriverEntries {
    PFN_DrvPrinterEvent printerEvent = nullptr;
    PFN_DrvUpgradePrinter upgradePrinter = nullptr;
    PFN_DevQueryPrintEx queryPrint = nullptr;       // before a job of a holding printer is printed
    PFN_DrvConvertDevMode convertDevMode = nullptr;  // settings between a server's printer and a connection
};
using DriverLoader = std::function<bool(const std::u16string& configFile, DriverEntries& out)>;
void SetDriverLoader(DriverLoader loader);  // empty: back to the default

// When printers are added, deleted or set, or the user's connections
// change, the spooler broadcasts WM_WININICHANGE with the section name
// ("devices") to the session's top-level windows, giving up after
// timeoutMs. The window system sets this hook so that the process's own
// windows hear it too (SendMessageTimeoutW to HWND_BROADCAST); without it
// only other processes' windows get it, through the broker.
using DevicesHook = std::function<void(const char16_t* section, DWORD timeoutMs)>;
void SetDevicesHook(DevicesHook hook);

// The spooler service is a process of its own on the machine; it marks
// itself when it starts, so that driver code loaded into it can tell where
// it runs. False in every other process; ResetForTests clears the mark.
void MarkSpoolerProcess(bool spooler = true);
bool IsSpoolerProcess();

// The spooler service of the machine at `root` (the program korv-spoolsv):
// marks this process the spooler process, listens on <root>/run/spoolsv.sock
// and serves the queue, the print path and the printer events to the
// machine's other processes until SIGTERM or SIGINT. Writes one byte to
// readyFd (when >= 0) once it listens. Answers the exit code: 0 after a
// stop, 1 when it cannot listen (another service runs, no machine).
int RunService(const std::string& root, int readyFd = -1);

// Installs the service into the current machine: the built program as
// C:\WINDOWS\system32\spoolsv.exe and the auto-start service "Spooler"
// (System\CurrentControlSet\Services\Spooler), so that the machine starts
// it when it restarts. ERROR_SUCCESS or the Windows error.
DWORD InstallService(const std::string& builtProgram);

// Code running inside the spooler (a driver's printer event) acts for the
// client that caused it. RevertToSelf answers a token for that and makes
// the thread act as the spooler itself (the process's user);
// ImpersonateClient(token) goes back and frees the token (false with
// ERROR_INVALID_HANDLE for a token not given, or given back, already).
// SPOOLSS.DLL exports them as RevertToPrinterSelf and
// ImpersonatePrinterClient.
HANDLE RevertToSelf();
bool ImpersonateClient(HANDLE token);

// Whether the calling thread's spooler calls go to the machine's service
// (false in the service itself, and where no service runs: then the
// process keeps its own queue, as unit tests do). KORV_SPOOLER=off keeps
// a process's queue its own even while a service runs.
bool UsesService();

// Blocks until no finished job waits to be printed and none is printing,
// or until the given simulated milliseconds passed. True when idle.
bool WaitIdle(DWORD timeoutMs);

// Drops the process's spooler state (open handles, jobs held in memory,
// registered monitors, open monitor ports) for tests that switch machines.
void ResetForTests();

}  // namespace plat::spooler
