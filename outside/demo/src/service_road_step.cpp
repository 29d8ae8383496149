// The demo's step for the status road with real processes: the helper
// carries the status window program's resources, runs the road on a machine
// of its own and answers one line.
#include "service_road_step.h"

namespace korv::demo {

void ShowServiceRoad(Report& report, const std::filesystem::path& out) {
    const std::string command = std::string(KORV_DEMO_SERVICE_ROAD) + " '" + out.string() + "'";
    ReportFromProgram(report, "status road through the spooler service, two sessions", command,
                      "korv-demo-service-road");
}

}  // namespace korv::demo
