// Minimal machine identity until the simulated machine lands: everything
// comes from the environment.
#include <cstdlib>

#include "plat/machine.h"

namespace plat::machine {

// An unset variable gives an empty root. Trailing slashes go, so "/srv/m//" becomes "/srv/m", but
// a lone "/" stays.
std::string Root() {
    const char* env = std::getenv("KORV_MACHINE");
    std::string root = env ? env : "";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::u16string CurrentUser() {
    const char* env = std::getenv("KORV_USER");
    std::string user = env && *env ? env : "Administrator";
    return std::u16string(user.begin(), user.end());
}

DWORD CurrentSession() {
    const char* env = std::getenv("KORV_SESSION");
    // Text that doesn't start with a number parses as 0, the same as an unset variable.
    return env ? static_cast<DWORD>(std::strtoul(env, nullptr, 10)) : 0;
}

// The comparison is case-sensitive. An unset or empty KORV_USER counts as administrator through
// CurrentUser's default.
bool IsAdministrator() { return CurrentUser() == u"Administrator"; }

std::optional<std::string> MapPath(const std::u16string&) { return std::nullopt; }

}  // namespace plat::machine
