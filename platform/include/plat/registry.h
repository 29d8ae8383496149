// The registry's own interface for the rest of the platform: the machine's
// restart and tools, and tests that switch machines.
#pragma once

#include <string>

#include "win/types.h"

namespace plat::registry {

// The database file of the machine at `root` (empty: the process's machine).
std::string DatabasePath(const std::string& root = {});

// Drops every volatile key (and its values) of the machine at `root`
// (empty: the process's machine), as a restart of the machine does.
// Answers ERROR_SUCCESS or the Windows error.
LONG DropVolatileKeys(const std::string& root = {});

// Closes the process's connection to the registry database; the next
// registry call opens it again. Open HKEYs stay valid while the process's
// machine stays the same. For tests that remove a machine's folder.
void Disconnect();

}  // namespace plat::registry
