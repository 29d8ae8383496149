// What the rest of the kernel asks of tokens: whether the process's token
// has a privilege switched on, and tokens of a logged-on user for the
// session functions.
#pragma once

#include <string>

#include "win/types.h"

namespace plat::security {

bool ProcessPrivilegeEnabled(const char16_t* privilegeName);

// A primary token of the user in the session (a new handle), with the
// privileges the user's group gives.
HANDLE NewUserToken(const std::u16string& user, DWORD session);

// The user and session of a token handle; false for any other handle.
bool TokenIdentity(HANDLE token, std::u16string& user, DWORD& session);

}  // namespace plat::security
