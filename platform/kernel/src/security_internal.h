// What the rest of the kernel asks of tokens: whether the process's token
// has a privilege switched on, and tokens of a logged-on user for the
// session functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace plat::security {

bool ProcessPrivilegeEnabled(const char16_t* privilegeName);

// A primary token of the user in the session (a new handle), with the
// privileges the user's group gives, issued by the broker: null with the
// broker's refusal in *error (ERROR_PRIVILEGE_NOT_HELD, ERROR_NO_SUCH_USER).
HANDLE NewUserToken(const std::u16string& user, DWORD session, DWORD* error = nullptr);

// Where a token came from: the broker's id of a user's token, or the
// process's own token.
struct TokenOrigin {
    bool issued = false;
    std::array<uint8_t, 16> brokerId{};
    bool ownProcess = false;
};

// The user and session of a token handle; false for any other handle.
bool TokenIdentity(HANDLE token, std::u16string& user, DWORD& session, TokenOrigin* origin = nullptr);

}  // namespace plat::security
