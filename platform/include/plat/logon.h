// A user's logon to the simulated machine (shell): what Windows starts when
// someone logs on. korv-machine logon and tests call it.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace plat::machine {

struct LogonStart {
    std::string source;          // "HKLM RunOnce", "HKLM Run", "HKCU Run", "HKCU RunOnce",
                                 // "Common Startup", "Startup"
    std::u16string name;         // the value's or the shortcut's name
    std::u16string commandLine;  // as started
    DWORD error = 0;             // 0: started
    DWORD processId = 0;
    HANDLE process = nullptr;    // the caller's to wait on and close (null when it failed)
};

// Logs the user on to the session (recorded, so WTSQueryUserToken finds
// the user and the session is at the console) and starts, as that user in
// that session: the values of HKLM RunOnce (deleted before any of them
// starts), of HKLM Run, of the user's HKCU Run and HKCU RunOnce (deleted
// likewise), then the shortcuts of the common and the user's Startup
// folder, in name order. Answers what was started, in that order. The
// process takes the user's identity while it reads the user's keys, so it
// is for the machine's tools and for tests, not for programs of the
// machine. error: ERROR_SUCCESS, or ERROR_NO_SUCH_USER for a stranger.
std::vector<LogonStart> Logon(const std::u16string& user, DWORD session, DWORD* error = nullptr);

}  // namespace plat::machine
