// The demo's look at the document sheet's Page Setup page and View Settings.
#pragma once

#include <filesystem>
#include <functional>

#include "demo.h"

namespace korv::demo {

// Opens the printer's document sheet as an application would and leaves
// pictures of the Page Setup page in several states and of View Settings
// on each tab in `out`.
void ShowPageSetup(Report& report, const std::filesystem::path& out);

// Opens the printer's document sheet as an application would (prompt,
// input and output records) and runs `use` on it; `use` closes the sheet.
// Reports a failure under `step` and answers false when the sheet did not
// open.
bool WithDocumentSheet(Report& report, const char* step, const std::function<void(HWND sheet)>& use);

}  // namespace korv::demo
