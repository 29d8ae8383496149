// Serves SmRpc on ncacn_ip_tcp "1000", ncacn_np "\pipe\ZUD1" and
// ncacn_nb_nb "100" with a trivial manager: a job request answers 1 for
// a known share, a poll answers 1 for a known share and a sequence below
// 10. It refuses callers without authentication, prints one line per call
// ("job|poll A B SHARE COMPUTER by CALLERCOMPUTER\USER session S") and
// stops when its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "plat/rpc.h"
#include "smrpc/smrpc.h"

void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

BYTE Record(const char* name, handle_t call, LONG a, LONG b, WCHAR* share, WCHAR* computer) {
    plat::rpc::Identity who;
    plat::rpc::CallerIdentity(call, who);
    std::printf("%s %d %d %s %s by %s\\%s session %u\n", name, a, b, Narrow(share).c_str(), Narrow(computer).c_str(),
                Narrow(who.computer).c_str(), Narrow(who.user).c_str(), unsigned(who.session));
    std::fflush(stdout);
    return std::u16string(share) == u"Office" ? 1 : 0;
}

RPC_STATUS RPC_ENTRY Authenticated(RPC_IF_HANDLE, void* call) {
    ULONG level = 0, service = 0;
    if (RpcBindingInqAuthClientW(call, nullptr, nullptr, &level, &service, nullptr) != RPC_S_OK ||
        level < RPC_C_AUTHN_LEVEL_CONNECT || service != RPC_C_AUTHN_WINNT)
        return RPC_S_ACCESS_DENIED;
    return RPC_S_OK;
}

}  // namespace

BYTE SmRpc_JobRequest(handle_t h, LONG code, LONG value, WCHAR* share, WCHAR* computer) {
    return Record("job", h, code, value, share, computer);
}

BYTE SmRpc_PollStatus(handle_t h, LONG sequence, LONG session, WCHAR* share, WCHAR* computer) {
    BYTE known = Record("poll", h, sequence, session, share, computer);
    return known && sequence < 10 ? 1 : 0;
}

int main() {
    RPC_STATUS st = RPC_S_OK;
    const std::pair<const char16_t*, const char16_t*> endpoints[] = {
        {u"ncacn_nb_nb", u"100"}, {u"ncacn_ip_tcp", u"1000"}, {u"ncacn_np", u"\\pipe\\ZUD1"}};
    for (const auto& [protseq, endpoint] : endpoints)
        if (st == RPC_S_OK)
            st = RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(protseq), 1, const_cast<RPC_WSTR>(endpoint), nullptr);
    if (st == RPC_S_OK) st = RpcServerRegisterIfEx(SmRpc_v1_0_s_ifspec, nullptr, nullptr, 0, 1, Authenticated);
    // Listening before "ready", so a client that asks at once finds it so.
    if (st == RPC_S_OK) st = RpcServerListen(1, 1, 1);
    std::thread listener;
    if (st == RPC_S_OK) listener = std::thread([] { RpcMgmtWaitServerListen(); });
    std::printf("ready %d\n", int(st));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (listener.joinable()) {
        RpcMgmtStopServerListening(nullptr);
        listener.join();
    }
    return st == RPC_S_OK ? 0 : 1;
}
