// The status manager between the language monitor and the engine, as an
// installed package has it.
#pragma once

#include <string>

#include "demo.h"

namespace korv::demo {

// Installs the built ZUDSMK.DLL into the machine's system folder, where the
// language monitor looks for it when it first opens the printer's port: the
// monitor then reaches the engine through it. Call before anything prints.
void InstallStatusManager(const std::string& builtSmk, Report& report);

// After a job printed: a status receiver registers for `printer` on `port`
// with the status manager's window ("SMWindow"), which hands it the
// engine's last status report; then a status request brings a fresh one
// the same way. Says what the reports carried. False when the status
// manager is not in use (the monitor's own status observer has them then).
bool ShowEngineStatusThroughStatusManager(const std::u16string& printer, const std::u16string& port,
                                          Report& report);

}  // namespace korv::demo
