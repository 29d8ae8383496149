// The demo's trouble shooter step: korv-demo-trsk runs it on the demo's
// machine (its environment names the machine) and answers one line.
#include "trouble_shooter_step.h"

#include <cstdio>
#include <string>

namespace korv::demo {

void ShowTroubleShooter(Report& report, const std::filesystem::path& out) {
    const char* step = "trouble shooter";
    std::string command = std::string(KORV_DEMO_TRSK) + " '" + out.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        report.Failed(step, "cannot start korv-demo-trsk");
        return;
    }
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
    ::pclose(pipe);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("done ", 0) == 0)
        report.Done(step, line.substr(5));
    else
        report.Failed(step, line.empty() ? "korv-demo-trsk said nothing" : line.substr(line.find(' ') + 1));
}

}  // namespace korv::demo
