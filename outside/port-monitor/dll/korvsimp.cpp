// KORVSIMP.DLL: the port monitor stand-in as a spooler service loads an
// installed port monitor, with a simulated Velto QMT-A20 behind each of
// the ports USB001 to USB004. A test outside the spooler's process changes
// every printer through named events of the machine ("Global\KorvSim." and
// the name): "CoverOpen"/"CoverClosed", "PaperJam"/"JamCleared",
// "PaperOut"/"PaperIn" (the tray, source 0), "WarmingUp"/"WarmedUp" (pages
// are accepted, none imaged until warm: a page stays accepted for as long
// as a test needs to see it so), "JamAtNextPage" (the jam comes when the
// next page's setup arrives: at a definite point of a job), and
// "LetterIn"/"A4In" (the tray's paper changed to Letter or back to A4: the
// tray shows empty to the next status read, then holds the new paper).
// Once a change is applied to every printer, "Global\KorvSim.Applied" is
// set, so a test that fires several changes has them applied in its order.
// Every page a printer delivers is written down as one line of
// "C:\KORVSIM\<port>.pages" in the machine: its number over the printer's
// life, the job's page counter, a digest of its raster and the raster's
// width, height and ink pixels, so that a test
// outside the service counts what reached the paper.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/export.h"
#include "plat/machine.h"
#include "portmon/port_monitor.h"
#include "windows.h"

namespace {

struct SimulatedPort {
    std::unique_ptr<korv::printersim::Printer> printer;
    std::unique_ptr<korv::portmon::PortMonitor> port;
};

std::vector<SimulatedPort>& Ports() {
    static auto* ports = new std::vector<SimulatedPort>;  // lives as long as the spooler holds its handles
    return *ports;
}

struct SimEvent {
    const char16_t* name;
    void (*apply)(korv::printersim::Printer& printer);
};

constexpr SimEvent kEvents[] = {
    {u"Global\\KorvSim.CoverOpen", [](korv::printersim::Printer& p) { p.SetCoverOpen(true); }},
    {u"Global\\KorvSim.CoverClosed", [](korv::printersim::Printer& p) { p.SetCoverOpen(false); }},
    {u"Global\\KorvSim.PaperJam", [](korv::printersim::Printer& p) { p.SetPaperJam(true); }},
    {u"Global\\KorvSim.JamCleared", [](korv::printersim::Printer& p) { p.SetPaperJam(false); }},
    {u"Global\\KorvSim.PaperOut", [](korv::printersim::Printer& p) { p.SetPaperPresent(0, false); }},
    {u"Global\\KorvSim.PaperIn", [](korv::printersim::Printer& p) { p.SetPaperPresent(0, true); }},
    {u"Global\\KorvSim.WarmingUp", [](korv::printersim::Printer& p) { p.SetWarmingUp(true); }},
    {u"Global\\KorvSim.WarmedUp", [](korv::printersim::Printer& p) { p.SetWarmingUp(false); }},
    {u"Global\\KorvSim.JamAtNextPage",
     [](korv::printersim::Printer& p) { p.AtPacket(korv::printersim::kPageSetup, 1, [&p] { p.SetPaperJam(true); }); }},
    {u"Global\\KorvSim.LetterIn",
     [](korv::printersim::Printer& p) {
         korv::printersim::PaperLoad letter;
         letter.printerCode = 13;  // Letter in the printer's numbering
         letter.width = 2550;
         letter.height = 3300;
         p.ChangePaper(0, letter);
     }},
    {u"Global\\KorvSim.A4In", [](korv::printersim::Printer& p) { p.ChangePaper(0, korv::printersim::PaperLoad{}); }},
};
constexpr size_t kEventCount = sizeof kEvents / sizeof kEvents[0];

// FNV-1a over the raster's bytes, as the demo's page sink takes it.
uint64_t RasterDigest(const korv::imaging::Bitmap1& raster) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : raster.bits) h = (h ^ b) * 1099511628211ull;
    return h;
}

void WritePageLine(const std::u16string& port, const korv::printersim::PrintedPage& page) {
    static std::mutex lock;
    const auto folder = plat::machine::MapPath(u"C:\\KORVSIM");
    if (!folder) return;
    std::string name;
    for (char16_t c : port) name += char(c);
    char line[160];
    std::snprintf(line, sizeof line, "%u %u %016llx %u %u %zu\n", unsigned(page.number), unsigned(page.jobPage),
                  static_cast<unsigned long long>(RasterDigest(page.raster)), unsigned(page.raster.width),
                  unsigned(page.raster.height), page.raster.InkCount());
    std::lock_guard guard(lock);
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    std::ofstream(*folder + "/" + name + ".pages", std::ios::app) << line;
}

void WatchEvents() {
    HANDLE events[kEventCount] = {};
    const HANDLE applied = CreateEventW(nullptr, FALSE, FALSE, u"Global\\KorvSim.Applied");
    if (!applied) return;
    for (size_t i = 0; i < kEventCount; ++i)
        if (!(events[i] = CreateEventW(nullptr, FALSE, FALSE, kEvents[i].name))) return;
    for (;;) {
        const DWORD which = WaitForMultipleObjects(DWORD(kEventCount), events, FALSE, INFINITE);
        if (which >= WAIT_OBJECT_0 + kEventCount) return;
        for (auto& p : Ports()) kEvents[which - WAIT_OBJECT_0].apply(*p.printer);
        SetEvent(applied);
    }
}

}  // namespace

KORV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    static MONITOREX table = [] {
        for (const char16_t* name : {u"USB001", u"USB002", u"USB003", u"USB004"}) {
            korv::printersim::PrinterOptions options;
            options.model = korv::printersim::Model::QmtA20;
            options.keepImages = false;
            options.onDelivered = [port = std::u16string(name)](const korv::printersim::PrintedPage& page) {
                WritePageLine(port, page);
            };
            SimulatedPort p;
            p.printer = std::make_unique<korv::printersim::Printer>(options);
            korv::portmon::PortConfig config;
            config.type = 4;  // USB: replies polled with ReadPort
            p.port = std::make_unique<korv::portmon::PortMonitor>(*p.printer, config);
            korv::portmon::PortMonitor::Attach(name, *p.port);
            Ports().push_back(std::move(p));
        }
        std::thread(WatchEvents).detach();
        return MONITOREX{sizeof(MONITOR), korv::portmon::PortMonitor::Functions()};
    }();
    return &table;
}
