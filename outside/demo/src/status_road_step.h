// The demo's step for the status road inside the status window.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"

namespace korv::demo {

// Runs the status window of `printer` through a job's states (ready, the
// first page, paper out, a jam, paused, completed) and a second job whose
// jam pops the hidden window up, with the built presentation library; the
// records come as the status manager sends them. PNGs of each state go to `out`.
void ShowStatusRoad(const std::filesystem::path& out, const std::string& builtPmn, const std::u16string& printer,
                    const std::u16string& port, Report& report);

}  // namespace korv::demo
