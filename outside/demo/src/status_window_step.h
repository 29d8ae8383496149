// The demo's step for the status window program's window and menus.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"

namespace korv::demo {

// Draws the status window of `printer` (a product printer of the machine)
// with the built presentation library and status manager into PNG files
// in `out`.
void ShowStatusWindow(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                      const std::u16string& printer, const std::u16string& port, Report& report);

// The status window of `printer`, shown, with its fourteen functions bound
// from the built libraries (installed into the machine's system folder);
// false with the reason when a function is missing or the window could
// not be made. CloseStatusWindow ends it.
bool OpenStatusWindow(const std::string& builtPmn, const std::string& builtSmk, const std::u16string& printer,
                      const std::u16string& port, std::string& why);
void CloseStatusWindow();

// OpenStatusWindow for a step of the report: false, with the step reported
// as not yet there (a library not built) or failed, when there is no window.
bool OpenStatusWindowForStep(const std::string& step, const std::string& builtPmn, const std::string& builtSmk,
                             const std::u16string& printer, const std::u16string& port, Report& report);

}  // namespace korv::demo
