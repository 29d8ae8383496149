// The machine's logons and the end of its Windows session, for whoever
// runs the machine (korv-machine, tests).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace plat::machine {

// The account services run as; it may do what administrators may, and
// ask for users' tokens.
bool IsLocalSystem();

// Records that the user logged on to the session (the latest logon is at
// the console) and answers whether the user is one of the machine's.
bool RecordLogon(const std::u16string& user, DWORD session);
// The user logged on to a session, if any.
std::optional<std::u16string> LoggedOnUser(DWORD session);

// The request ExitWindowsEx recorded and not yet carried out.
struct ExitRequest {
    UINT flags = 0;
    DWORD reason = 0;
    std::u16string user;
    DWORD processId = 0;
};
std::optional<ExitRequest> PendingExit();
void ClearPendingExit();  // Restart does it

}  // namespace plat::machine
