// Calls both SmRpc procedures on a server over one protocol sequence:
//   smrpc_test_client PROTSEQ SERVER ENDPOINT SHARE
// prints "listening STATUS", then "job RESULT" and "poll RESULT" (or
// "raised CODE" for a call that failed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/machine.h"
#include "smrpc/smrpc.h"

// The RPC stubs take and release their memory through this pair, which the program itself must
// supply. Both sides have to stay on the same heap, here malloc and free.
void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace {
// Widens byte by byte without a code page, so only ASCII arguments come through unchanged.
std::u16string Wide(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    std::u16string protseq = Wide(argv[1]), server = Wide(argv[2]), endpoint = Wide(argv[3]), share = Wide(argv[4]);
    std::u16string computer = plat::machine::Current().computerName;
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = RpcStringBindingComposeW(nullptr, protseq.data(), server.data(), endpoint.data(), nullptr, &text);
    if (st == RPC_S_OK) st = RpcBindingFromStringBindingW(text, &b);
    // The binding handle does not refer to this text, so it can go at once, whether or not the
    // binding succeeded.
    RpcStringFreeW(&text);
    // The test server's callback turns away callers below connect level or with another service
    // than WINNT. The null identity means the process's own logon.
    if (st == RPC_S_OK)
        st = RpcBindingSetAuthInfoW(b, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr, RPC_C_AUTHZ_NONE);
    if (st != RPC_S_OK) {
        std::printf("binding %d\n", int(st));
        return 1;
    }
    std::printf("listening %d\n", int(RpcMgmtIsServerListening(b)));
    // Each call has its own guarded block, so a failed job request still lets the poll run. The
    // exit code stays 0 either way, and only the printed line tells.
    RpcTryExcept {
        std::printf("job %d\n", int(SmRpc_JobRequest(b, 2049, 0, share.data(), computer.data())));
    }
    RpcExcept(1) {
        std::printf("raised %lu\n", static_cast<unsigned long>(RpcExceptionCode()));
    }
    RpcEndExcept
    RpcTryExcept {
        std::printf("poll %d\n", int(SmRpc_PollStatus(b, 3, LONG(plat::machine::CurrentSession()), share.data(),
                                                      computer.data())));
    }
    RpcExcept(1) {
        std::printf("raised %lu\n", static_cast<unsigned long>(RpcExceptionCode()));
    }
    RpcEndExcept
    RpcBindingFree(&b);
    return 0;
}
