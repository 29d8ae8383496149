// The demo's trouble shooter step: korv-demo-trsk runs it on the demo's
// machine (its environment names the machine) and answers one line.
#include "trouble_shooter_step.h"

#include <string>

namespace korv::demo {

void ShowTroubleShooter(Report& report, const std::filesystem::path& out) {
    const char* step = "trouble shooter";
    ReportFromProgram(report, step, std::string(KORV_DEMO_TRSK) + " '" + out.string() + "'", "korv-demo-trsk");
}

}  // namespace korv::demo
