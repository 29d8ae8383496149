// KORVSIMP.DLL: the port monitor stand-in as a spooler service loads an
// installed port monitor, with a simulated Velto QMT-A20 behind each of
// the ports USB001 to USB004. A test outside the spooler's process changes
// every printer through named events of the machine ("Global\KorvSim." and
// the name): "CoverOpen"/"CoverClosed", "PaperJam"/"JamCleared",
// "PaperOut"/"PaperIn" (the tray, source 0) and "JamAtNextPage" (the jam
// comes when the next page's setup arrives: at a definite point of a job).
#include <memory>
#include <thread>
#include <vector>

#include "plat/export.h"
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
    {u"Global\\KorvSim.JamAtNextPage",
     [](korv::printersim::Printer& p) { p.AtPacket(korv::printersim::kPageSetup, 1, [&p] { p.SetPaperJam(true); }); }},
};
constexpr size_t kEventCount = sizeof kEvents / sizeof kEvents[0];

void WatchEvents() {
    HANDLE events[kEventCount] = {};
    for (size_t i = 0; i < kEventCount; ++i)
        if (!(events[i] = CreateEventW(nullptr, FALSE, FALSE, kEvents[i].name))) return;
    for (;;) {
        const DWORD which = WaitForMultipleObjects(DWORD(kEventCount), events, FALSE, INFINITE);
        if (which >= WAIT_OBJECT_0 + kEventCount) return;
        for (auto& p : Ports()) kEvents[which - WAIT_OBJECT_0].apply(*p.printer);
    }
}

}  // namespace

KORV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    static MONITOREX table = [] {
        for (const char16_t* name : {u"USB001", u"USB002", u"USB003", u"USB004"}) {
            korv::printersim::PrinterOptions options;
            options.model = korv::printersim::Model::QmtA20;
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
