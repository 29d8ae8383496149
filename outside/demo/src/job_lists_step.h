// The demo's step for the status window's job lists.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"

namespace korv::demo {

// The job lists with real jobs of `printer`: the waiting jobs the
// job-watching thread lists (two of them paused from the window, then all
// deleted from it), the printed ones in the history; both tabs as PNG files
// in `out`.
void ShowJobLists(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                  const std::u16string& printer, const std::u16string& port, Report& report);

}  // namespace korv::demo
