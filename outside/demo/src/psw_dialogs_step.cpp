// The demo's step for the status window's dialogs: korv-demo-psw-dialogs
// carries the status window program's resources and answers one line.
#include "psw_dialogs_step.h"

namespace korv::demo {

void ShowStatusWindowDialogs(Report& report, const std::filesystem::path& out, const std::string& builtPmn) {
    const char* step = "status window dialogs";
    if (builtPmn.empty()) {
        report.NotYet(step, "ZUD1PMN.DLL is not built");
        return;
    }
    const std::string command = std::string(KORV_DEMO_PSW_DIALOGS) + " '" + out.string() + "' '" + builtPmn + "' '" +
                                KORV_SETUP_DATA_DIR "/ZUDZWAV.BIN'";
    ReportFromProgram(report, step, command, "korv-demo-psw-dialogs");
}

}  // namespace korv::demo
