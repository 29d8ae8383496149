// The simulated machine the process runs in. Its root folder comes from
// KORV_MACHINE; the process's user and session from KORV_USER and
// KORV_SESSION (children inherit all three). The root holds drive_c/, the
// registry database, the machine's settings and its run-time sockets.
#pragma once

#include <optional>
#include <string>

#include "win/types.h"

namespace plat::machine {

// The machine's root folder (absolute, no trailing slash), or empty when
// KORV_MACHINE is not set.
std::string Root();

// The process's user name and session id.
std::u16string CurrentUser();
DWORD CurrentSession();

// Whether the process's user is an administrator of the machine.
bool IsAdministrator();

// Maps a Windows path ("C:\WINDOWS\system32\ZUD1K.DLL", relative paths
// against the current directory) to the Linux path under the root, matching
// existing components case-insensitively. Empty when the path is invalid or
// escapes the root.
std::optional<std::string> MapPath(const std::u16string& windowsPath);

}  // namespace plat::machine
