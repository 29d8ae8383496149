// The demo's look at the trouble shooter ZUD1TRSK.
#pragma once

#include <filesystem>

#include "demo.h"

namespace korv::demo {

// Runs the trouble shooter's application object on the demo's machine,
// driven by the scripted user, and leaves pictures of its start dialog,
// result dialog, write-failed dialog and every fault dialog in `out`, with
// the log a run saved.
void ShowTroubleShooter(Report& report, const std::filesystem::path& out);

}  // namespace korv::demo
