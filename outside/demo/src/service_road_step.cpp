// The demo's step for the status road with real processes: the helper
// carries the status window program's resources, runs the road on a machine
// of its own and answers one line.
#include "service_road_step.h"

namespace korv::demo {

void ShowServiceRoad(Report& report, const std::filesystem::path& out) {
    // The helper makes a machine of its own and works on it as the
    // administrator at its console, as the machine tool would: it must
    // not inherit the demo's machine, whose broker would take it for a
    // program of that machine started without a ticket (a guest).
    const std::string command = "env -u KORV_MACHINE -u KORV_LAUNCH_TICKET " + std::string(KORV_DEMO_SERVICE_ROAD) +
                                " '" + out.string() + "'";
    ReportFromProgram(report, "status road through the spooler service, two sessions", command,
                      "korv-demo-service-road");
}

}  // namespace korv::demo
