// The demo's look at the document sheet's Page Setup page and View Settings.
#pragma once

#include <filesystem>

#include "demo.h"

namespace korv::demo {

// Opens the printer's document sheet as an application would and leaves
// pictures of the Page Setup page in several states and of View Settings
// on each tab in `out`.
void ShowPageSetup(Report& report, const std::filesystem::path& out);

}  // namespace korv::demo
