// The demo's step for the status window's dialogs: korv-demo-psw-dialogs
// carries the status window program's resources and answers one line.
#include "psw_dialogs_step.h"

#include <cstdio>

namespace korv::demo {

void ShowStatusWindowDialogs(Report& report, const std::filesystem::path& out, const std::string& builtPmn) {
    const char* step = "status window dialogs";
    if (builtPmn.empty()) {
        report.NotYet(step, "ZUD1PMN.DLL is not built");
        return;
    }
    const std::string command = std::string(KORV_DEMO_PSW_DIALOGS) + " '" + out.string() + "' '" + builtPmn + "' '" +
                                KORV_SETUP_DATA_DIR "/ZUDZWAV.BIN'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        report.Failed(step, "cannot start korv-demo-psw-dialogs");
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
        report.Failed(step, line.empty() ? "korv-demo-psw-dialogs said nothing" : line.substr(line.find(' ') + 1));
}

}  // namespace korv::demo
