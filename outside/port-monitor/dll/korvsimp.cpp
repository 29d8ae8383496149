// KORVSIMP.DLL: the port monitor stand-in as a spooler service loads an
// installed port monitor, with a simulated Velto QMT-A20 behind each of
// the ports USB001 to USB004. A test outside the spooler's process changes
// the printers through named events of the machine: "Global\KorvSim.CoverOpen"
// and "Global\KorvSim.CoverClosed" open and close every printer's cover.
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

void WatchEvents() {
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, u"Global\\KorvSim.CoverOpen"),
                        CreateEventW(nullptr, FALSE, FALSE, u"Global\\KorvSim.CoverClosed")};
    if (!events[0] || !events[1]) return;
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (which > WAIT_OBJECT_0 + 1) return;
        for (auto& p : Ports()) p.printer->SetCoverOpen(which == WAIT_OBJECT_0);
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
