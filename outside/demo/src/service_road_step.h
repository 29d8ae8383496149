// The demo's step for the status road with real processes.
#pragma once

#include <filesystem>

#include "demo.h"

namespace korv::demo {

// Runs korv-demo-service-road on a machine of its own: the spooler service,
// the session 1 window and the RPC server program as processes, the
// console window and the application in the helper. PNGs of both windows
// at each state go to `out`.
void ShowServiceRoad(Report& report, const std::filesystem::path& out);

}  // namespace korv::demo
