// The demo's step for the status window's Status Options, Port Setting and
// About dialogs.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"

namespace korv::demo {

// Runs korv-demo-psw-dialogs on the demo's machine with the built
// presentation library; its PNG files land in `out`.
void ShowStatusWindowDialogs(Report& report, const std::filesystem::path& out, const std::string& builtPmn);

}  // namespace korv::demo
