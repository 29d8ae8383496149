// The demo's uninstaller step: korv-demo-uninstall (beside the demo) runs
// ZUD1UNIK's code on a machine of its own, since the uninstaller has
// resources of its own; its one line of output is the step's result.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "demo.h"

namespace korv::demo {

void ShowUninstaller(Report& report, const std::filesystem::path& out) {
    const std::filesystem::path program = std::filesystem::path(KORV_DEMO_UNINSTALL);
    if (!std::filesystem::exists(program)) {
        report.NotYet("uninstaller", "korv-demo-uninstall was not built");
        return;
    }
    // It comes from outside this demo's machine: nothing of the demo's
    // machine may follow it there (it would be a stranger to that broker).
    const std::string command =
        "env -u KORV_MACHINE -u KORV_LAUNCH_TICKET '" + program.string() + "' '" + out.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        report.Failed("uninstaller", "korv-demo-uninstall did not start");
        return;
    }
    std::string line;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
    const int status = ::pclose(pipe);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.rfind("done: ", 0) == 0)
        report.Done("uninstaller", line.substr(6));
    else
        report.Failed("uninstaller", line.empty() ? "korv-demo-uninstall ended without a word" : line);
}

}  // namespace korv::demo
