// The demo's look at user profiles: Add Profile, the Profile box, Edit
// Profile with a profile file.
#pragma once

#include <filesystem>

#include "demo.h"

namespace korv::demo {

// Opens the printer's document sheet, stores the profile "Two up" (2 pages
// per sheet) through Add Profile, opens a second sheet that chooses it from
// the Profile box, then Edit Profile exports it; pictures go to `out`.
void ShowProfiles(Report& report, const std::filesystem::path& out);

}  // namespace korv::demo
