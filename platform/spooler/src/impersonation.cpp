// Who the spooler acts for on this thread: the process's user, or the
// client of the service whose request the thread serves; and the switch to
// the spooler's own identity that driver code asks for.
#include <map>
#include <mutex>

#include "plat/machine.h"
#include "spooler_internal.h"

namespace plat::spooler {
namespace detail {
namespace {

thread_local std::optional<Caller> t_client;

std::mutex g_tokensLock;
std::map<uintptr_t, std::optional<Caller>> g_tokens;
uintptr_t g_nextToken = 0x70000000;

}  // namespace

Caller CurrentCaller() {
    if (t_client) return *t_client;
    return Caller{plat::machine::CurrentUser(), plat::machine::IsAdministrator(), {}};
}

ClientScope::ClientScope(const Caller& client) : previous_(t_client) { t_client = client; }
ClientScope::~ClientScope() { t_client = previous_; }

}  // namespace detail

HANDLE RevertToSelf() {
    std::lock_guard<std::mutex> guard(detail::g_tokensLock);
    const uintptr_t token = detail::g_nextToken;
    detail::g_nextToken += 4;
    detail::g_tokens[token] = detail::t_client;
    detail::t_client.reset();
    return reinterpret_cast<HANDLE>(token);
}

bool ImpersonateClient(HANDLE token) {
    std::lock_guard<std::mutex> guard(detail::g_tokensLock);
    auto it = detail::g_tokens.find(reinterpret_cast<uintptr_t>(token));
    if (it == detail::g_tokens.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    detail::t_client = it->second;
    detail::g_tokens.erase(it);
    return true;
}

}  // namespace plat::spooler
