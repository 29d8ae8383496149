// The demo's look at the document sheet's Quality and Finishing pages and
// their dialogs.
#pragma once

#include <filesystem>

#include "demo.h"

namespace korv::demo {

// Opens the printer's document sheet as an application would and leaves
// pictures of the Quality page (each halftoning, the 300-dpi badge,
// brightness -40 and +40), About, More Options, the Finishing page
// (collated and not) and Preferences in `out`.
void ShowQualityAndFinishing(Report& report, const std::filesystem::path& out);

}  // namespace korv::demo
