// The demo's step for the status road inside the status window.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"
#include "printersim/printer.h"

namespace korv::demo {

// Opens the status window of `printer` through the built status manager and
// runs real jobs to `simulator` (the printer behind `port`): the tray
// empty, then filled; a jam at a page, a pause, the jam cleared, the job
// resumed and completed; a second job whose jam pops the hidden window up.
// PNGs of each state go to `out`.
void ShowStatusRoad(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                    const std::u16string& printer, const std::u16string& port, printersim::Printer& simulator,
                    Report& report);

}  // namespace korv::demo
