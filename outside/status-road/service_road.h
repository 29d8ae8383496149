// A machine for the status road with real processes: a spooler service runs
// the language monitor, the status manager, the engine and a simulated
// printer behind the simulator's port monitor (KORVSIMP.DLL, which notes
// every page it delivered in "C:\KORVSIM\<port>.pages"); the calling
// process plays the application that prints and may open the printer's
// status window in the spooler's session. Used by the status window's
// process tests and by the demo.
#pragma once

#include <string>
#include <vector>

#include "testsupport/service_machine.h"
#include "windows.h"

namespace psw_road {

inline constexpr char16_t kPrinter[] = u"Road Laser";
inline constexpr char16_t kPort[] = u"USB001";

// Where the built files of the road are.
struct RoadFiles {
    std::string monitor;        // ZUDMONK.DLL
    std::string statusManager;  // ZUDSMK.DLL
    std::string engine;         // ZUD1EMN.DLL
    std::string simulatorPort;  // KORVSIMP.DLL
    std::string presentation;   // ZUD1PMN.DLL
    std::string rpcServer;      // ZUDRPCSK.EXE; empty: none installed
    std::string spooler;        // korv-spoolsv
    std::string broker;         // korv-broker
};

// The road's machine at `root` (a new folder): this process is made its
// administrator in the spooler's session, with the time scale given; the
// libraries are installed (the status window's into the system folder, as
// this process is not in the driver folder; no ZUDPSWK.EXE, so the status
// manager starts no windows of its own), the monitors, the port, the driver
// and the printer are added. False with the reason when a step failed.
bool BuildRoadMachine(const std::string& root, const RoadFiles& files, double timeScale, std::string* error);

// Asks the language monitor for a fresh report of the printer; the first
// request opens the port, which loads the status manager.
bool AskStatus(const std::u16string& printer);

// Ends the service (and the RPC server program the status manager
// started), forgets the machine and removes its folder. The service's log
// is returned when `keepLog`. The service is started with
// korv::testsupport::SpoolerService.
std::string EndRoadMachine(const std::string& root, korv::testsupport::SpoolerService& service, bool keepLog = false);

// Sets one of the simulator's named events ("PaperOut", "JamAtNextPage", ...)
// and waits until the printers have taken it; false when there is no
// simulator or it did not take it in time.
bool Fire(const char16_t* event);

// A job of `sheets` small, distinct pages (another `variant` gives other
// patterns), one spooler page per sheet; the stream's sheets, decoded, as
// the simulator's page lines give them ("digest WxH ink"). Empty with the
// reason when printing or the stream's check failed. `jobId` gets the job.
// The pages' headers ask for `paper` (a DEVMODE paper code; 9 is A4).
std::vector<std::string> PrintDistinct(const std::u16string& printer, const std::u16string& document, size_t sheets,
                                       size_t variant, std::string* error, DWORD* jobId = nullptr, int32_t paper = 9);

// The pages the simulated printer behind `port` delivered, in order, as
// "digest WxH ink".
std::vector<std::string> DeliveredPages(const std::u16string& port);

}  // namespace psw_road
