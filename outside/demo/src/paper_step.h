// The demo's step for a job on paper the printer does not hold.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"
#include "printersim/printer.h"

namespace korv::demo {

// Letter jobs on the demo's printer, whose tray holds A4: the status window
// pops up naming the paper to put in; Letter put in, the first job prints;
// the second is cancelled from the window. Pictures in `out`.
void ShowPaperNotHeld(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                      const std::u16string& printer, const std::u16string& port, printersim::Printer& simulator,
                      Report& report);

}  // namespace korv::demo
