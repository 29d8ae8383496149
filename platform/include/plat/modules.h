// The platform's own view of loaded modules, for other platform areas (the
// window system finds dialog templates through a module handle) and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win/types.h"

namespace plat::modules {

// The module that holds a code or data address (a library that needs its
// own handle without an entry routine); nullptr when none does.
HMODULE ModuleFromAddress(const void* address);

// The Linux file a module was loaded from.
std::optional<std::string> LinuxPath(HMODULE module);

// Copies a built file into the machine's system folder
// (<root>/drive_c/WINDOWS/system32), keeping its file name; false when the
// machine root is unknown or the copy fails.
bool InstallIntoSystemFolder(const std::string& builtFile);

// A step run once when the process ends (exit, or a return from main),
// before the loaded libraries are told (DLL_PROCESS_DETACH) and before the
// exit handlers registered until now: a platform area stops its own
// threads here, so that none runs on inside a library or over objects the
// exit is tearing down. Steps run in the order they were added, each once.
// Adding a step again moves the moment to after every handler registered
// since (objects made in between die after the steps too).
void AtProcessEnd(void (*step)());

}  // namespace plat::modules
